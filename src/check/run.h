// One run of quastorn-check: its settings, its report with the problem codes
// and counts, the open base, and the two passes over it: the records in their
// order, then the BBS file in offset order.
#ifndef QUASTORN_CHECK_RUN_H
#define QUASTORN_CHECK_RUN_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "base/base.h"
#include "base/dates.h"
#include "util/output.h"

// ---- Settings ------------------------------------------------------------------

// The option values and file names, filled once from the command line.
struct CheckSettings {
    bool json;
    bool quiet;
    const char *orphan_dir;        // null: orphan spans are only reported
    std::string idx_name;
    std::string bbs_name;
};

// Writes "quastorn-check: " and the formatted message with a line feed to standard error.
void check_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Report ----------------------------------------------------------------------

// The problems, in the order of their counts in the summary.
enum ProblemCode {
    problem_partial_record,
    problem_beyond_32767,
    problem_text_past_end,
    problem_attachment_past_end,
    problem_overlap,
    problem_invalid_date,
    problem_reply_missing,
    problem_reply_forward,
    problem_attachment_name,
    problem_attachment_flag,
    problem_unknown_flags,
    problem_not_cp932,
    problem_orphan,
    problem_code_count
};

// The stable word of each problem code.
extern const char *const problem_names[problem_code_count];

// The report on standard output: one line per problem, then the summary.
// A failed write is remembered in the output and ends the writing; the run then ends with status 2.
struct Report {
    Output out;
    bool json;
    bool quiet;                    // only the summary is written
    bool writing;                  // the line being built is written (false under quiet)
    bool first_field;              // no JSON member yet inside the current object
    uint64_t counts[problem_code_count];
};

// Prepares the report on the descriptor.
void report_open(Report *report, int fd, bool json, bool quiet);

// Appends bytes to the line being built.
void report_bytes(Report *report, const char *data, size_t size);

// Appends a NUL-terminated text.
void report_text(Report *report, const char *text);

// Appends formatted text.
void report_format(Report *report, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Appends a UTF-8 text as a quoted JSON string (the text form quotes names and previews the same way).
void report_string(Report *report, const char *text, size_t size);

// Appends a JSON member name (with the comma before it when one is due).
void report_member(Report *report, const char *name);

// Appends a JSON member with an unsigned number.
void report_number(Report *report, const char *name, uint64_t value);

// Counts a problem of a record and starts its line: "record N (deleted): code: "
// or {"record":N,"problem":"code","deleted":false,"detail":{ ; the deleted
// mark is left out where the record's flags are not known.
void begin_record_problem(Report *report, ProblemCode code, uint64_t record, bool deleted, bool flags_known);

// Counts an orphan span and starts its line: "orphan: " or {"problem":"orphan", .
void begin_orphan(Report *report);

// Ends a problem's line: closes the detail object in JSON.
void end_problem(Report *report);

// Ends an orphan's line.
void end_orphan(Report *report);

// Writes the summary line.
void report_summary(Report *report, uint64_t records, uint64_t orphan_bytes);

// Returns the number of problems counted.
uint64_t report_problem_total(const Report *report);

// Sends the buffered bytes to the descriptor.
void report_flush(Report *report);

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
