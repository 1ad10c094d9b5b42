// One run of quastorn-check: its settings, the open base, and the two passes
// over it: the records in their order, then the BBS file in offset order.
#ifndef QUASTORN_CHECK_RUN_H
#define QUASTORN_CHECK_RUN_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "base/base.h"
#include "base/dates.h"
#include "check/report.h"
#include "util/progress.h"

// ---- Settings ------------------------------------------------------------------

// The option values and file names, filled once from the command line.
struct CheckSettings {
    bool json;
    bool quiet;
    const char *orphan_dir;        // null: orphan spans are only reported
    ProgressChoice progress;       // --progress, --no-progress, or as standard error is a terminal
    std::vector<BaseFileNames> bases;  // the bases to check, in order
    bool headed;                   // each report is headed by its base's name (several bases)
};

// Writes "quastorn-check: " and the formatted message with a line feed to standard error.
void check_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- The run -------------------------------------------------------------------

// The bytes of the BBS file that one record claims: its text and, with the
// attachment flag, the attachment after it.  Only records that claim bytes have one.
struct Span {
    uint64_t start;
    uint64_t end;
    uint32_t record;
    uint32_t deleted;
};

// The open base and the state of one run.
struct CheckRun {
    const CheckSettings *settings;
    const BaseFileNames *base;
    const char *orphan_dir;        // where this base's orphan spans go, or null
    Report *report;
    int idx;
    int bbs;
    uint64_t idx_length;
    uint64_t bbs_length;
    uint64_t records;              // whole records in the IDX file
    Span *spans;                   // room for one span per record
    uint64_t span_count;
    char *buffer;                  // copy_buffer_size bytes for texts and orphan spans
    uint64_t orphan_bytes;
    bool orphan_write_failed;
};

// Writes the message, flushes the report and ends the program with status 2.
[[noreturn]] void check_fatal(CheckRun *run, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Reads size bytes (at most copy_buffer_size) at the offset of the BBS file
// into the run's buffer; a read that comes short inside the file is fatal.
void read_bbs_chunk(CheckRun *run, uint64_t offset, size_t size);

// Reads length bytes from the offset of the BBS file chunk by chunk and hands
// each chunk to the consumer; the bytes must lie inside the file.
template <typename Consumer>
void read_bbs(CheckRun *run, uint64_t offset, uint64_t length, Consumer consume)
{
    for (uint64_t done = 0; done < length;) {
        uint64_t remaining = length - done;
        size_t chunk = remaining < copy_buffer_size ? static_cast<size_t>(remaining) : copy_buffer_size;
        read_bbs_chunk(run, offset + done, chunk);
        consume(run->buffer, chunk);
        done += chunk;
    }
}

// Reports the IDX file's shape, then checks every record in order and collects the spans.
void check_records(CheckRun *run);

// Sorts the spans and walks the BBS file in offset order, reporting overlaps and orphans.
void check_spans(CheckRun *run);

#endif
