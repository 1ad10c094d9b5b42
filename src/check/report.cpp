// The report: problem lines in text or JSON Lines, the counts, the summary.
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "charset/utf8.h"
#include "check/run.h"
#include "util/platform.h"

const char *const problem_names[problem_code_count] = {
    "partial_record", "beyond_32767", "text_past_end", "attachment_past_end", "overlap",
    "invalid_date", "reply_missing", "reply_forward", "attachment_name", "attachment_flag",
    "unknown_flags", "not_cp932", "orphan",
};

void report_open(Report *report, int fd, bool json, bool quiet)
{
    output_open(&report->out, fd, "standard output");
    report->json = json;
    report->quiet = quiet;
    report->writing = true;
    report->first_field = true;
    for (uint64_t &count : report->counts)
        count = 0;
}

void report_flush(Report *report)
{
    output_flush(&report->out);
}

void report_bytes(Report *report, const char *data, size_t size)
{
    if (report->writing)
        output_write(&report->out, data, size);
}

void report_text(Report *report, const char *text)
{
    report_bytes(report, text, strlen(text));
}

void report_format(Report *report, const char *format, ...)
{
    if (!report->writing)
        return;
    va_list args;
    va_start(args, format);
    output_vprintf(&report->out, format, args);
    va_end(args);
}

void report_string(Report *report, const char *text, size_t size)
{
    report_bytes(report, "\"", 1);
    json_string_body(text, size, [report](const char *piece, size_t length) { report_bytes(report, piece, length); });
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
