// The report: problem lines in text or JSON Lines, the counts, the summary.
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "charset/json_bytes.h"
#include "check/parts.h"
#include "util/platform.h"

const char *const problem_names[problem_code_count] = {
    "partial_record", "beyond_32767", "text_past_end", "attachment_past_end", "overlap",
    "invalid_date", "reply_missing", "reply_forward", "attachment_name", "attachment_flag",
    "unknown_flags", "not_cp932", "orphan",
};

void report_open(Report *report, int fd, bool json, bool quiet)
{
    report->fd = fd;
    report->json = json;
    report->quiet = quiet;
    report->writing = true;
    report->failed = false;
    report->error = 0;
    report->first_field = true;
    for (uint64_t &count : report->counts)
        count = 0;
    report->used = 0;
}

void report_flush(Report *report)
{
    if (report->used == 0 || report->failed) {
        report->used = 0;
        return;
    }
    errno = 0;
    if (write_fully(report->fd, report->buffer, report->used) != report->used) {
        report->failed = true;
        report->error = errno != 0 ? errno : ENOSPC;
    }
    report->used = 0;
}

void report_bytes(Report *report, const char *data, size_t size)
{
    if (!report->writing)
        return;
    while (size > 0) {
        if (report->used == report_buffer_size)
            report_flush(report);
        size_t room = report_buffer_size - report->used;
        size_t take = size < room ? size : room;
        memcpy(report->buffer + report->used, data, take);
        report->used += take;
        data += take;
        size -= take;
    }
}

void report_text(Report *report, const char *text)
{
    report_bytes(report, text, strlen(text));
}

void report_format(Report *report, const char *format, ...)
{
    if (!report->writing)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0)
        report_bytes(report, text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

void report_string(Report *report, const char *text, size_t size)
{
    report_bytes(report, "\"", 1);
    size_t run = 0;
    for (size_t i = 0; i < size; i++) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if (!json_special_ascii(byte))
            continue;
        report_bytes(report, text + run, i - run);
        char escape[8];
        report_bytes(report, escape, json_escape_byte(byte, escape));
        run = i + 1;
    }
    report_bytes(report, text + run, size - run);
    report_bytes(report, "\"", 1);
}

void report_member(Report *report, const char *name)
{
    if (!report->first_field)
        report_bytes(report, ",", 1);
    report->first_field = false;
    report_format(report, "\"%s\":", name);
}

void report_number(Report *report, const char *name, uint64_t value)
{
    report_member(report, name);
    report_format(report, "%" PRIu64, value);
}

// Counts the problem and decides whether its line is written.
static void count_problem(Report *report, ProblemCode code)
{
    report->counts[code]++;
    report->writing = !report->quiet;
}

void begin_record_problem(Report *report, ProblemCode code, uint64_t record, bool deleted, bool flags_known)
{
    count_problem(report, code);
    if (report->json) {
        report_format(report, "{\"record\":%" PRIu64 ",\"problem\":\"%s\"", record, problem_names[code]);
        if (flags_known)
            report_format(report, ",\"deleted\":%s", deleted ? "true" : "false");
        report_text(report, ",\"detail\":{");
        report->first_field = true;
    } else {
        report_format(report, "record %" PRIu64 "%s: %s: ", record, deleted ? " (deleted)" : "", problem_names[code]);
    }
}

void begin_orphan(Report *report)
{
    count_problem(report, problem_orphan);
    if (report->json) {
        report_text(report, "{\"problem\":\"orphan\"");
        report->first_field = false;
    } else {
        report_text(report, "orphan: ");
    }
}

void end_problem(Report *report)
{
    report_text(report, report->json ? "}}\n" : "\n");
    report->writing = true;
}

void end_orphan(Report *report)
{
    report_text(report, report->json ? "}\n" : "\n");
    report->writing = true;
}

uint64_t report_problem_total(const Report *report)
{
    uint64_t total = 0;
    for (uint64_t count : report->counts)
        total += count;
    return total;
}

void report_summary(Report *report, uint64_t records, uint64_t orphan_bytes)
{
    report->writing = true;
    if (report->json) {
        report_format(report, "{\"summary\":{\"records\":%" PRIu64 ",\"problems\":{", records);
        report->first_field = true;
        for (int code = 0; code < problem_code_count; code++)
            report_number(report, problem_names[code], report->counts[code]);
        report_format(report, "},\"orphan_bytes\":%" PRIu64 "}}\n", orphan_bytes);
        return;
    }
    uint64_t total = report_problem_total(report);
    report_format(report, "summary: %" PRIu64 " record%s, ", records, records == 1 ? "" : "s");
    if (total == 0) {
        report_text(report, "no problems");
    } else {
        report_format(report, "%" PRIu64 " problem%s (", total, total == 1 ? "" : "s");
        const char *separator = "";
        for (int code = 0; code < problem_code_count; code++) {
            if (report->counts[code] == 0)
                continue;
            report_format(report, "%s%s %" PRIu64, separator, problem_names[code], report->counts[code]);
            separator = ", ";
        }
        report_text(report, ")");
    }
    report_format(report, ", %" PRIu64 " orphan byte%s\n", orphan_bytes, orphan_bytes == 1 ? "" : "s");
}
