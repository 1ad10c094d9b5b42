// The IDX file's shape and the checks of each index record, which also
// collect the spans of the BBS file that the records claim.
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "base/binary_files.h"
#include "charset/charset.h"
#include "check/run.h"
#include "util/platform.h"

namespace {

// Records that quastorn's 16-bit record numbers reach.
const uint64_t quastorn_last_record = 32767;

// The flag bits that carry a meaning.
const uint32_t known_flags = flag_logically_deleted | flag_physically_deleted | flag_has_binary;

// Records read from the IDX file at once.
const size_t records_per_read = copy_buffer_size / index_record_size;

// One record under check.
struct RecordCheck {
    uint64_t number;
    bool deleted;
    uint32_t flags;
    MessageHeader header;
};

void discard(void *, const char *, size_t) {}

// Returns the reason of a failed read: the system's, or the file's end when the file shrank.
const char *read_failure()
{
    return errno != 0 ? strerror(errno) : "the file ended early";
}

void begin(CheckRun *run, ProblemCode code, const RecordCheck *record)
{
    begin_record_problem(run->report, code, record->number, record->deleted, true);
}

// The text or the attachment needs bytes beyond the end of the BBS file.
void report_past_end(CheckRun *run, const RecordCheck *record, ProblemCode code, uint64_t offset, uint64_t length)
{
    Report *report = run->report;
    begin(run, code, record);
    if (report->json) {
        report_number(report, "offset", offset);
        report_number(report, "length", length);
        report_number(report, "available", offset < run->bbs_length ? run->bbs_length - offset : 0);
        report_number(report, "bbs_length", run->bbs_length);
    } else {
        report_format(report, "the %s needs %" PRIu64 " bytes at offset %" PRIu64 "; the BBS file ends at %" PRIu64,
                      code == problem_text_past_end ? "text" : "attachment", length, offset, run->bbs_length);
    }
    end_problem(report);
}

void check_date(CheckRun *run, const RecordCheck *record)
{
    const struct tm *t = &record->header.posted;
    unsigned fields = invalid_date_fields(t);
    if (fields == 0)
        return;
    static const char *const field_names[] = {"month", "day", "hour", "minute", "second"};
    Report *report = run->report;
    begin(run, problem_invalid_date, record);
    if (report->json) {
        report_number(report, "year", static_cast<uint64_t>(1900 + t->tm_year));
        report_number(report, "month", static_cast<uint64_t>(t->tm_mon + 1));
        report_number(report, "day", static_cast<uint64_t>(t->tm_mday));
        report_number(report, "hour", static_cast<uint64_t>(t->tm_hour));
        report_number(report, "minute", static_cast<uint64_t>(t->tm_min));
        report_number(report, "second", static_cast<uint64_t>(t->tm_sec));
        report_member(report, "fields");
        report_text(report, "[");
    } else {
        report_format(report, "%04d-%02d-%02d %02d:%02d:%02d (", 1900 + t->tm_year, t->tm_mon + 1, t->tm_mday,
                      t->tm_hour, t->tm_min, t->tm_sec);
    }
    const char *separator = "";
    for (unsigned i = 0; i < 5; i++) {
        if ((fields & (1u << i)) == 0)
            continue;
        report_format(report, report->json ? "%s\"%s\"" : "%s%s", separator, field_names[i]);
        separator = report->json ? "," : ", ";
    }
    report_text(report, report->json ? "]" : " out of range)");
    end_problem(report);
}

void check_reply(CheckRun *run, const RecordCheck *record)
{
    int reply_to = record->header.reply_to;
    if (reply_to == 0)
        return;
    Report *report = run->report;
    if (reply_to < 0 || static_cast<uint64_t>(reply_to) > run->records) {
        begin(run, problem_reply_missing, record);
        if (report->json) {
            report_member(report, "reply_to");
            report_format(report, "%d", reply_to);
            report_number(report, "records", run->records);
        } else {
            report_format(report, "it answers record %d; the base has %" PRIu64 " record%s", reply_to, run->records,
                          run->records == 1 ? "" : "s");
        }
        end_problem(report);
    } else if (static_cast<uint64_t>(reply_to) >= record->number) {
        begin(run, problem_reply_forward, record);
        if (report->json)
            report_number(report, "reply_to", static_cast<uint64_t>(reply_to));
        else
            report_format(report, "it answers record %d, which is not an earlier record", reply_to);
        end_problem(report);
    }
}

// Appends the attachment name, converted to UTF-8 and quoted.
void report_name(Report *report, const char *utf8)
{
    report_string(report, utf8, strlen(utf8));
}

void check_attachment_name(CheckRun *run, const RecordCheck *record)
{
    const char *name = record->header.binary_name;
    const char *component = last_name_component(name);
    bool drive = ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':';
    bool path = component != name && !(drive && component == name + 2);
    bool empty = *component == '\0';
    char utf8[field_utf8_size];
    uint64_t replaced = 0;
    convert_field(name, utf8, &replaced);
    if (!drive && !path && !empty && replaced == 0)
        return;

    Report *report = run->report;
    begin(run, problem_attachment_name, record);
    if (report->json) {
        report_member(report, "name");
        report_name(report, utf8);
        report_member(report, "reasons");
        report_text(report, "[");
    } else {
        report_name(report, utf8);
        report_text(report, " (");
    }
    const char *const reasons[] = {"empty", "drive", "path", "not_cp932"};
    const bool present[] = {empty, drive, path, replaced > 0};
    const char *separator = "";
    for (int i = 0; i < 4; i++) {
        if (!present[i])
            continue;
        report_format(report, report->json ? "%s\"%s\"" : "%s%s", separator, reasons[i]);
        separator = report->json ? "," : ", ";
    }
    report_text(report, report->json ? "]" : ")");
    end_problem(report);
}

void check_attachment_flag(CheckRun *run, const RecordCheck *record)
{
    const MessageHeader *h = &record->header;
    bool named = h->binary_name[0] != '\0';
    bool sized = h->binary_size > 0;
    if (h->has_binary ? sized || named : !sized && !named)
        return;
    char utf8[field_utf8_size];
    uint64_t ignored = 0;
    convert_field(h->binary_name, utf8, &ignored);
    Report *report = run->report;
    begin(run, problem_attachment_flag, record);
    if (report->json) {
        report_member(report, "flag");
        report_text(report, h->has_binary ? "true" : "false");
        report_number(report, "size", h->binary_size);
        report_member(report, "name");
        report_name(report, utf8);
    } else if (h->has_binary) {
        report_text(report, "the attachment flag with neither a size nor a name");
    } else {
        if (sized)
            report_format(report, "a size of %" PRIu32 " bytes%s", h->binary_size, named ? " and " : "");
        if (named) {
            report_text(report, "the name ");
            report_name(report, utf8);
        }
        report_text(report, " without the attachment flag");
    }
    end_problem(report);
}

void check_flags(CheckRun *run, const RecordCheck *record)
{
    uint32_t unknown = record->flags & ~known_flags;
    if (unknown == 0)
        return;
    Report *report = run->report;
    begin(run, problem_unknown_flags, record);
    if (report->json) {
        report_number(report, "flags", record->flags);
        report_number(report, "unknown", unknown);
    } else {
        report_format(report, "the flags 0x%04" PRIx32 " hold the unknown bits 0x%04" PRIx32, record->flags, unknown);
    }
    end_problem(report);
}

// Returns the byte sequences of the text that are no CP932, as far as the BBS file holds the text.
uint64_t text_replacements(CheckRun *run, const MessageHeader *h)
{
    uint64_t offset = h->text_offset;
    uint64_t length = h->text_length;
    if (offset >= run->bbs_length)
        return 0;
    if (length > run->bbs_length - offset)
        length = run->bbs_length - offset;
    TextConverter converter;
    converter_start(&converter, false);
    read_bbs(run, offset, length,
             [&](const char *data, size_t size) { converter_put(&converter, data, size, discard, nullptr); });
    converter_end(&converter, discard, nullptr);
    return converter.replaced;
}

void check_encoding(CheckRun *run, const RecordCheck *record)
{
    const MessageHeader *h = &record->header;
    const char *const names[] = {"title", "user_id", "handle", "text"};
    const char *const fields[] = {h->title, h->user_id, h->handle};
    uint64_t counts[4] = {};
    char utf8[field_utf8_size];
    for (int i = 0; i < 3; i++)
        convert_field(fields[i], utf8, &counts[i]);
    counts[3] = text_replacements(run, h);
    if ((counts[0] | counts[1] | counts[2] | counts[3]) == 0)
        return;
    Report *report = run->report;
    begin(run, problem_not_cp932, record);
    const char *separator = "";
    for (int i = 0; i < 4; i++) {
        if (report->json) {
            report_number(report, names[i], counts[i]);
        } else if (counts[i] > 0) {
            report_format(report, "%s%s %" PRIu64, separator, names[i], counts[i]);
            separator = ", ";
        }
    }
    end_problem(report);
}

void check_record(CheckRun *run, uint64_t number, const unsigned char *bytes)
{
    RecordCheck record;
    record.number = number;
    decode_record(bytes, &record.header);
    record.flags = decode_le(bytes + flags_offset, 2);
    const MessageHeader *h = &record.header;
    record.deleted = h->logically_deleted || h->physically_deleted;

    uint64_t text_end = static_cast<uint64_t>(h->text_offset) + h->text_length;
    uint64_t attachment_length = h->has_binary ? h->binary_size : 0;
    if (h->text_length > 0 && text_end > run->bbs_length)
        report_past_end(run, &record, problem_text_past_end, h->text_offset, h->text_length);
    if (attachment_length > 0 && text_end + attachment_length > run->bbs_length)
        report_past_end(run, &record, problem_attachment_past_end, text_end, attachment_length);
    check_date(run, &record);
    check_reply(run, &record);
    // A flag with neither a size nor a name is one fault, the flag's.
    if (h->has_binary && (h->binary_size > 0 || h->binary_name[0] != '\0'))
        check_attachment_name(run, &record);
    check_attachment_flag(run, &record);
    check_flags(run, &record);
    check_encoding(run, &record);

    if (text_end + attachment_length > h->text_offset)
        run->spans[run->span_count++] = Span{h->text_offset, text_end + attachment_length,
                                             static_cast<uint32_t>(number), record.deleted};
}

}  // namespace

void read_bbs_chunk(CheckRun *run, uint64_t offset, size_t size)
{
    errno = 0;
    if (read_at(run->bbs, run->buffer, size, offset) != size)
        check_fatal(run, "cannot read the BBS file %s: %s", run->settings->bbs_name.c_str(), read_failure());
}

void check_records(CheckRun *run)
{
    Report *report = run->report;
    uint64_t left_over = run->idx_length % index_record_size;
    if (left_over != 0) {
        begin_record_problem(report, problem_partial_record, run->records + 1, false, false);
        if (report->json)
            report_number(report, "bytes", left_over);
        else
            report_format(report, "the IDX file ends in %" PRIu64 " bytes of an incomplete record", left_over);
        end_problem(report);
    }
    if (run->records > quastorn_last_record) {
        uint64_t beyond = run->records - quastorn_last_record;
        begin_record_problem(report, problem_beyond_32767, quastorn_last_record + 1, false, false);
        if (report->json)
            report_number(report, "count", beyond);
        else
            report_format(report, "%" PRIu64 " record%s past record 32767, which quastorn cannot reach", beyond,
                          beyond == 1 ? " lies" : "s lie");
        end_problem(report);
    }

    static unsigned char chunk[records_per_read * index_record_size];
    for (uint64_t first = 0; first < run->records; first += records_per_read) {
        uint64_t remaining = run->records - first;
        size_t count = remaining < records_per_read ? static_cast<size_t>(remaining) : records_per_read;
        size_t size = count * index_record_size;
        errno = 0;
        if (read_at(run->idx, chunk, size, first * index_record_size) != size)
            check_fatal(run, "cannot read the IDX file %s: %s", run->settings->idx_name.c_str(), read_failure());
        for (size_t i = 0; i < count; i++)
            check_record(run, first + i + 1, chunk + i * index_record_size);
    }
}
