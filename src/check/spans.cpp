// The walk through the BBS file in offset order: where two records claim the
// same bytes, and the spans that no record claims (orphans), which are
// measured, previewed and, when asked, written to files of their own.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>

#include "charset/charset.h"
#include "base/binary_files.h"
#include "check/run.h"
#include "util/memory.h"
#include "util/platform.h"

namespace {

// The preview is the span's first line, up to this many characters.
const size_t preview_characters = 80;
// A character takes at most two bytes of CP932, so this many bytes always give the whole preview.
const size_t preview_bytes = 2 * preview_characters;

bool span_before(const Span &a, const Span &b)
{
    return a.start != b.start ? a.start < b.start : a.record < b.record;
}

// Collects converted UTF-8 in a buffer of fixed size.
struct Utf8Buffer {
    char bytes[preview_bytes * 3 + 8];
    size_t size;
};

void append_utf8(void *sink, const char *data, size_t size)
{
    Utf8Buffer *buffer = static_cast<Utf8Buffer *>(sink);
    size_t room = sizeof buffer->bytes - buffer->size;
    size_t take = size < room ? size : room;
    memcpy(buffer->bytes + buffer->size, data, take);
    buffer->size += take;
}

// Returns the length of the first characters of UTF-8 text, at most limit of them.
size_t utf8_prefix(const char *text, size_t size, size_t limit)
{
    size_t characters = 0;
    for (size_t i = 0; i < size; i++) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (characters == limit)
            return i;
        characters++;
    }
    return size;
}

// Appends thousandths as a decimal fraction in its shortest form with at least one decimal (1.0, 0.5, 0.985),
// which is also how Python's json writes the number back.
void report_ratio(Report *report, uint64_t thousandths)
{
    char digits[8];
    snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(thousandths % 1000));
    size_t length = 3;
    while (length > 1 && digits[length - 1] == '0')
        length--;
    digits[length] = '\0';
    report_format(report, "%u.%s", static_cast<unsigned>(thousandths / 1000), digits);
}

void report_overlap(CheckRun *run, const Span *span, const Span *other, uint64_t length)
{
    Finding f = make_finding(problem_overlap, span->record, span->deleted != 0, true);
    f.other_record = other->record;
    f.other_deleted = other->deleted != 0;
    f.offset = span->start;
    f.length = length;
    report_finding(run->report, &f);
    report_record_done(run->report);
}

// One file that --orphans writes for a span: its raw bytes, or their UTF-8 form.
struct OrphanFile {
    std::string path;
    int fd;                        // -1 when not created, or given up after a failure
    bool complete;                 // written whole and closed
};

// Creates the orphan file for the offset new, never through an existing entry
// or link: at orphan-OFFSET and the extension, else at the first free one of
// .000 to .999 in place of the extension; a failure is reported.
void create_orphan_file(CheckRun *run, uint64_t offset, const char *extension, OrphanFile *file)
{
    char name[48];
    snprintf(name, sizeof name, "orphan-%" PRIu64 "%s", offset, extension);
    char *built = binary_file_path(run->orphan_dir, name);
    FreeFile created;
    errno = 0;
    FreeFileResult result = create_free_file(built, &created);
    int error = errno;
    if (result == free_file_all_taken)
        check_message("cannot create %s: it and the names up to .999 exist", built);
    else if (result == free_file_failed)
        check_message("cannot create %s: %s", created.name, strerror(error));
    file->path = created.name;
    file->fd = result == free_file_created ? created.fd : -1;
    file->complete = false;
    if (file->fd < 0)
        run->orphan_write_failed = true;
    xfree(created.name);
    xfree(built);
}

// Gives the file up after a failed write or close: no cut copy may pass for a whole one.
void remove_orphan_file(CheckRun *run, OrphanFile *file, const char *action, int error)
{
    remove_entry(file->path.c_str());
    check_message("cannot %s %s: %s; the partial file is removed", action, file->path.c_str(), strerror(error));
    file->fd = -1;
    run->orphan_write_failed = true;
}

void write_orphan_file(CheckRun *run, OrphanFile *file, const char *data, size_t size)
{
    if (file->fd < 0)
        return;
    errno = 0;
    if (write_fully(file->fd, data, size) == size)
        return;
    int error = errno != 0 ? errno : ENOSPC;
    close_file(file->fd);
    remove_orphan_file(run, file, "write", error);
}

void close_orphan_file(CheckRun *run, OrphanFile *file)
{
    if (file->fd < 0)
        return;
    errno = 0;
    if (close_file(file->fd) != 0) {
        remove_orphan_file(run, file, "close", errno != 0 ? errno : EIO);
        return;
    }
    file->fd = -1;
    file->complete = true;
}

// Hands converted UTF-8 text to an orphan file.
struct Utf8FileSink {
    CheckRun *run;
    OrphanFile *file;
};

void put_utf8_file(void *sink, const char *data, size_t size)
{
    Utf8FileSink *target = static_cast<Utf8FileSink *>(sink);
    write_orphan_file(target->run, target->file, data, size);
}

void report_orphan(CheckRun *run, uint64_t offset, uint64_t length)
{
    run->orphan_bytes += length;
    OrphanFile raw = {std::string(), -1, false};
    OrphanFile text = {std::string(), -1, false};
    if (run->orphan_dir != nullptr) {
        create_orphan_file(run, offset, ".bin", &raw);
        create_orphan_file(run, offset, ".utf8.txt", &text);
    }
    Utf8FileSink text_sink = {run, &text};

    // One conversion gives the share of CP932 and the UTF-8 file.
    TextConverter converter;
    converter_start(&converter, false);
    char first_line[preview_bytes];
    size_t first_line_size = 0;
    bool line_ended = false;
    read_bbs(run, offset, length, [&](const char *data, size_t size) {
        converter_put(&converter, data, size, put_utf8_file, &text_sink);
        for (size_t i = 0; i < size && !line_ended && first_line_size < preview_bytes; i++) {
            line_ended = data[i] == '\r' || data[i] == '\n' || data[i] == '\0';
            if (!line_ended)
                first_line[first_line_size++] = data[i];
        }
        write_orphan_file(run, &raw, data, size);
    });
    converter_end(&converter, put_utf8_file, &text_sink);
    close_orphan_file(run, &raw);
    close_orphan_file(run, &text);

    static Utf8Buffer preview;
    preview.size = 0;
    TextConverter line_converter;
    converter_start(&line_converter, false);
    converter_put(&line_converter, first_line, first_line_size, append_utf8, &preview);
    converter_end(&line_converter, append_utf8, &preview);
    size_t preview_size = utf8_prefix(preview.bytes, preview.size, preview_characters);

    // Thousandths of the bytes outside sequences that are no CP932, each such sequence taken as one byte, rounded down.
    uint64_t good = converter.replaced < length ? length - converter.replaced : 0;
    uint64_t thousandths = good / length * 1000 + good % length * 1000 / length;

    Report *report = run->report;
    begin_orphan(report);
    if (report->json) {
        report_number(report, "offset", offset);
        report_number(report, "length", length);
        report_member(report, "cp932_ratio");
        report_ratio(report, thousandths);
        report_member(report, "preview");
        report_string(report, preview.bytes, preview_size);
        if (raw.complete) {
            report_member(report, "file");
            report_string(report, raw.path.data(), raw.path.size());
        }
        if (text.complete) {
            report_member(report, "utf8_file");
            report_string(report, text.path.data(), text.path.size());
        }
    } else {
        report_format(report, "%" PRIu64 " byte%s at offset %" PRIu64 ", %" PRIu64 ".%" PRIu64 "%% CP932, first line ",
                      length, length == 1 ? "" : "s", offset, thousandths / 10, thousandths % 10);
        report_string(report, preview.bytes, preview_size);
        if (raw.complete) {
            report_text(report, "; written to ");
            report_bytes(report, raw.path.data(), raw.path.size());
        }
        if (text.complete) {
            report_text(report, raw.complete ? ", as UTF-8 to " : "; written as UTF-8 to ");
            report_bytes(report, text.path.data(), text.path.size());
        }
    }
    end_orphan(report);
}

}  // namespace

void check_spans(CheckRun *run)
{
    Span *spans = run->spans;
    std::sort(spans, spans + run->span_count, span_before);
    uint64_t file_end = run->bbs_length;
    uint64_t covered = 0;                 // every byte before this one belongs to a record
    const Span *reach = nullptr;          // of the spans so far, the one that ends last
    for (uint64_t i = 0; i < run->span_count; i++) {
        const Span *span = &spans[i];
        uint64_t start = std::min(span->start, file_end);
        if (start > covered)
            report_orphan(run, covered, start - covered);
        covered = std::max(covered, std::min(span->end, file_end));
        if (reach != nullptr && span->start < reach->end)
            report_overlap(run, span, reach, std::min(span->end, reach->end) - span->start);
        if (reach == nullptr || span->end > reach->end)
            reach = span;
    }
    if (covered < file_end)
        report_orphan(run, covered, file_end - covered);
}
