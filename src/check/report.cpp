// The report: problem lines in text or JSON Lines, the runs of records that
// share a text line, the counts, the summary and what to do next.
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "charset/utf8.h"
#include "check/report.h"
#include "util/platform.h"

// Turns findings into output and counts them by problem code, the index of the names, groups,
// pending slots and advice. In JSON a finding is written at once. In text it waits in a pending
// slot until report_record_done, which joins equal findings of consecutive records into one line.
// Callers open the report, begin a base, report each record's findings followed by
// report_record_done, and end with the summary. Output goes through the writing switch, which
// silences orphans in a quiet run, and first_field places the commas between JSON members.
const char *const problem_names[problem_code_count] = {
    "partial_record", "beyond_32767", "text_past_end", "attachment_past_end", "overlap",
    "invalid_date", "reply_missing", "reply_forward", "attachment_name", "attachment_flag",
    "unknown_flags", "not_cp932", "orphan",
};

Finding make_finding(ProblemCode code, uint64_t record, bool deleted, bool flags_known)
{
    Finding finding;
    // Zeroes what a code does not set: add_to_group adds offsets, lengths and counts for any code,
    // and the encoding check counts up from zero.
    memset(&finding, 0, sizeof finding);
    finding.code = code;
    finding.record = record;
    finding.deleted = deleted;
    finding.flags_known = flags_known;
    return finding;
}

// Sets what lasts for the whole run; report_begin_base must follow before any finding, since it
// sets the counts and groups.
void report_open(Report *report, int fd, bool json, bool quiet)
{
    output_open(&report->out, fd, "standard output");
    report->json = json;
    report->quiet = quiet;
    report->writing = true;
    report->reported_base = false;
}

// Resets the counts and drops open groups without writing them, so the lines of the base before
// must be closed first, as report_summary does. A null heading leaves out both the text heading
// and the JSON "base" member.
void report_begin_base(Report *report, uint64_t records, uint64_t bbs_length, bool orphans_saved,
                       const char *heading)
{
    report->first_field = true;
    for (uint64_t &count : report->counts)
        count = 0;
    report->deleted_problems = 0;
    report->records = records;
    report->bbs_length = bbs_length;
    report->orphans_saved = orphans_saved;
    report->heading = heading;
    for (int code = 0; code < problem_code_count; code++) {
        report->has_pending[code] = false;
        report->groups[code].open = false;
    }
    // The blank line stands between two bases and not before the first, hence reported_base is set
    // only after this.
    if (heading != nullptr && !report->json)
        report_format(report, "%sbase: %s\n", report->reported_base ? "\n" : "", heading);
    report->reported_base = true;
}

// Starts a JSON object, with the base's name first in a run of several bases.
static void report_object(Report *report)
{
    report_text(report, "{");
    if (report->heading != nullptr) {
        report_text(report, "\"base\":");
        report_string(report, report->heading, strlen(report->heading));
        report_text(report, ",");
    }
}

void report_flush(Report *report)
{
    output_flush(&report->out);
}

// Drops the bytes while writing is off, so callers can build a line without asking whether it is
// shown.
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
    // Formatted output goes straight to output_vprintf and not through report_bytes, so it needs
    // its own test of the switch.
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

// Writes the comma before the member, not after it, so no one needs to know which member is the
// last. Whoever opens an object by hand must set first_field to true, or to false when it has
// already written a member.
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

namespace {

const char *plural(uint64_t count)
{
    return count == 1 ? "" : "s";
}

// Appends the words as a list: "a, b" in text, "a","b" inside a JSON array.
void report_words(Report *report, const char *const *words, unsigned bits, int count)
{
    const char *separator = "";
    for (int i = 0; i < count; i++) {
        if ((bits & (1u << i)) == 0)
            continue;
        // With bits 0 and 2 of the date words set, JSON gets "month","hour" and text gets month,
        // hour. The separator starts empty and is set after the first word written, so skipped
        // words leave no stray comma.
        report_format(report, report->json ? "%s\"%s\"" : "%s%s", separator, words[i]);
        separator = report->json ? "," : ", ";
    }
}

// Appends a JSON member whose value is the array of the words.
void report_word_array(Report *report, const char *name, const char *const *words, unsigned bits, int count)
{
    report_member(report, name);
    report_text(report, "[");
    report_words(report, words, bits, count);
    report_text(report, "]");
}

// Bit i of a finding's bits selects word i, and counts[i] belongs to encoded field i, so these
// orders must follow the date_ and name_ bits and the order in which check_encoding fills the
// counts.
const char *const date_field_names[] = {"month", "day", "hour", "minute", "second"};
const char *const name_reason_names[] = {"empty", "drive", "path", "not_cp932"};
const char *const encoded_field_names[] = {"title", "user_id", "handle", "text"};

// Serves the text lines as well as JSON: the name comes quoted and escaped, so a line break in a
// stored name cannot split a report line.
void report_name(Report *report, const char *utf8)
{
    report_string(report, utf8, strlen(utf8));
}

// Appends the members of a finding's JSON detail.
void report_json_detail(Report *report, const Finding *f)
{
    switch (f->code) {
    case problem_partial_record: report_number(report, "bytes", f->length); break;
    case problem_beyond_32767: report_number(report, "count", f->length); break;
    case problem_text_past_end:
    case problem_attachment_past_end:
        report_number(report, "offset", f->offset);
        report_number(report, "length", f->length);
        // How many bytes the file holds from the offset on: with 1000 bytes, offset 900 gives 100
        // and offset 1200 gives 0, where a plain subtraction would wrap.
        report_number(report, "available", f->offset < report->bbs_length ? report->bbs_length - f->offset : 0);
        report_number(report, "bbs_length", report->bbs_length);
        break;
    case problem_overlap:
        report_number(report, "other_record", f->other_record);
        report_member(report, "other_deleted");
        report_text(report, f->other_deleted ? "true" : "false");
        report_number(report, "offset", f->offset);
        report_number(report, "length", f->length);
        break;
    case problem_invalid_date: {
        const struct tm *t = &f->posted;
        // struct tm counts years from 1900 and months from 0, so both are shifted back to calendar
        // numbers; an invalid month is shown as it was stored.
        report_number(report, "year", static_cast<uint64_t>(1900 + t->tm_year));
        report_number(report, "month", static_cast<uint64_t>(t->tm_mon + 1));
        report_number(report, "day", static_cast<uint64_t>(t->tm_mday));
        report_number(report, "hour", static_cast<uint64_t>(t->tm_hour));
        report_number(report, "minute", static_cast<uint64_t>(t->tm_min));
        report_number(report, "second", static_cast<uint64_t>(t->tm_sec));
        report_word_array(report, "fields", date_field_names, f->bits, 5);
        break;
    }
    case problem_reply_missing:
    case problem_reply_forward:
        report_member(report, "reply_to");
        // Printed as a signed number, unlike the members written by report_number, because a
        // missing target can be negative.
        report_format(report, "%d", f->reply_to);
        // The size of the base explains a missing target; a forward one exists, so the size would
        // say nothing.
        if (f->code == problem_reply_missing)
            report_number(report, "records", report->records);
        break;
    case problem_attachment_name:
        report_member(report, "name");
        report_name(report, f->name);
        report_word_array(report, "reasons", name_reason_names, f->bits, 4);
        break;
    case problem_attachment_flag:
        report_member(report, "flag");
        report_text(report, f->flag ? "true" : "false");
        report_number(report, "size", f->size);
        report_member(report, "name");
        report_name(report, f->name);
        break;
    case problem_unknown_flags:
        report_number(report, "flags", f->flags);
        report_number(report, "unknown", f->unknown);
        break;
    case problem_not_cp932:
        for (int i = 0; i < encoded_field_count; i++)
            report_number(report, encoded_field_names[i], f->counts[i]);
        break;
    default: break;
    }
}

void report_json_finding(Report *report, const Finding *f)
{
    report_object(report);
    report_format(report, "\"record\":%" PRIu64 ",\"problem\":\"%s\"", f->record, problem_names[f->code]);
    if (f->flags_known)
        report_format(report, ",\"deleted\":%s", f->deleted ? "true" : "false");
    report_text(report, ",\"detail\":{");
    // The detail object has just been opened, so its first member must come without a comma.
    report->first_field = true;
    report_json_detail(report, f);
    report_text(report, "}}\n");
}

// Appends the byte sequences that are no CP932, field by field, leaving out the fields without any.
void report_encoded_counts(Report *report, const uint64_t *counts)
{
    const char *separator = "";
    for (int i = 0; i < encoded_field_count; i++) {
        if (counts[i] == 0)
            continue;
        report_format(report, "%s%s %" PRIu64, separator, encoded_field_names[i], counts[i]);
        separator = ", ";
    }
}

// Appends what the text line says of a group, which holds one record or a run of them.
void report_text_detail(Report *report, const FindingGroup *g)
{
    const Finding *f = &g->first;
    // A group's first finding stays as it was; last moves on. Where several records share the
    // line, the low, high and counts of the group replace the first record's own numbers.
    bool several = g->last > f->record;
    switch (f->code) {
    case problem_partial_record:
        report_format(report, "the IDX file ends in %" PRIu64 " bytes of an incomplete record", f->length);
        break;
    case problem_beyond_32767:
        report_format(report, "%" PRIu64 " record%s past record 32767, which quastorn cannot reach", f->length,
                      f->length == 1 ? " lies" : "s lie");
        break;
    case problem_text_past_end:
    case problem_attachment_past_end: {
        const char *what = f->code == problem_text_past_end ? "text" : "attachment";
        // Suppose the BBS file has 1100 bytes and two records need 1000 to 1200 and 1200 to 1500.
        // Then high is 1500, and the line says that the file ends 400 bytes early, at 1100. A
        // single record shows its own length and offset.
        if (several)
            report_format(report, "the BBS file ends %" PRIu64 " bytes early, at %" PRIu64 "; the %ss need bytes up "
                          "to offset %" PRIu64, g->high - report->bbs_length, report->bbs_length, what, g->high);
        else
            report_format(report, "the %s needs %" PRIu64 " bytes at offset %" PRIu64 "; the BBS file ends at %" PRIu64,
                          what, f->length, f->offset, report->bbs_length);
        break;
    }
    case problem_overlap:
        // For a run, the range goes from the lowest offset to the highest end, so it may include
        // bytes between the overlaps that are not shared.
        if (several)
            report_format(report, "their bytes between offsets %" PRIu64 " and %" PRIu64 " also belong to record %" PRIu64
                          "%s", g->low, g->high, f->other_record, f->other_deleted ? " (deleted)" : "");
        else
            report_format(report, "%" PRIu64 " byte%s at offset %" PRIu64 " also belong%s to record %" PRIu64 "%s",
                          f->length, plural(f->length), f->offset, f->length == 1 ? "s" : "", f->other_record,
                          f->other_deleted ? " (deleted)" : "");
        break;
    case problem_invalid_date: {
        const struct tm *t = &f->posted;
        report_format(report, "%04d-%02d-%02d %02d:%02d:%02d (", 1900 + t->tm_year, t->tm_mon + 1, t->tm_mday,
                      t->tm_hour, t->tm_min, t->tm_sec);
        report_words(report, date_field_names, f->bits, 5);
        report_text(report, " out of range)");
        break;
    }
    case problem_reply_missing:
        report_format(report, "%s record %d; the base has %" PRIu64 " record%s", several ? "they answer" : "it answers",
                      f->reply_to, report->records, plural(report->records));
        break;
    case problem_reply_forward:
        report_format(report, "%s record %d, which is not an earlier record", several ? "they answer" : "it answers",
                      f->reply_to);
        break;
    case problem_attachment_name:
        report_name(report, f->name);
        report_text(report, " (");
        report_words(report, name_reason_names, f->bits, 4);
        report_text(report, ")");
        break;
    case problem_attachment_flag:
        // The check reports a set flag only when size and name are both absent, so there is
        // nothing more to show.
        if (f->flag) {
            report_text(report, "the attachment flag with neither a size nor a name");
            break;
        }
        // The two parts join when both are there: a size of 120 bytes and the name "A.TXT" without
        // the attachment flag.
        if (f->size > 0)
            report_format(report, "a size of %" PRIu32 " bytes%s", f->size, f->name[0] != '\0' ? " and " : "");
        if (f->name[0] != '\0') {
            report_text(report, "the name ");
            report_name(report, f->name);
        }
        report_text(report, " without the attachment flag");
        break;
    case problem_unknown_flags:
        report_format(report, "the flags 0x%04" PRIx32 " hold the unknown bits 0x%04" PRIx32, f->flags, f->unknown);
        break;
    // A run shows the sums over its records.
    case problem_not_cp932: report_encoded_counts(report, several ? g->counts : f->counts); break;
    default: break;
    }
}

// Writes a group's text line: "record N (deleted): code: ..." or "records N-M (K deleted): code: ...".
void write_group(Report *report, FindingGroup *g)
{
    const Finding *f = &g->first;
    if (g->last == f->record) {
        report_format(report, "record %" PRIu64 "%s: ", f->record, f->deleted ? " (deleted)" : "");
    } else {
        // Records 5 to 9 are 5 records: with 5 deleted the line says "(all deleted)", with 2 "(2
        // deleted)" and with none nothing.
        uint64_t count = g->last - f->record + 1;
        report_format(report, "records %" PRIu64 "-%" PRIu64, f->record, g->last);
        if (g->deleted == count)
            report_text(report, " (all deleted)");
        else if (g->deleted > 0)
            report_format(report, " (%" PRIu64 " deleted)", g->deleted);
        report_text(report, ": ");
    }
    report_format(report, "%s: ", problem_names[f->code]);
    report_text_detail(report, g);
    report_text(report, "\n");
    // Closing the group here makes a second call of report_close_lines write nothing, and lets the
    // next finding of this code start a new line.
    g->open = false;
}

// Returns whether the two findings of one code have the same cause, so that consecutive records share a line.
bool same_cause(const Finding *a, const Finding *b)
{
    switch (a->code) {
    // A cut file is one cause for all the records past its end, so their offsets and lengths may
    // differ.
    case problem_text_past_end:
    case problem_attachment_past_end: return true;
    // Which record is overlapped decides; the offsets may differ and are merged into low and high.
    case problem_overlap: return a->other_record == b->other_record;
    case problem_invalid_date:
        return a->posted.tm_year == b->posted.tm_year && a->posted.tm_mon == b->posted.tm_mon &&
               a->posted.tm_mday == b->posted.tm_mday && a->posted.tm_hour == b->posted.tm_hour &&
               a->posted.tm_min == b->posted.tm_min && a->posted.tm_sec == b->posted.tm_sec;
    case problem_reply_missing:
    case problem_reply_forward: return a->reply_to == b->reply_to;
    case problem_attachment_name: return a->bits == b->bits && strcmp(a->name, b->name) == 0;
    case problem_attachment_flag: return a->flag == b->flag && a->size == b->size && strcmp(a->name, b->name) == 0;
    case problem_unknown_flags: return a->flags == b->flags;
    case problem_not_cp932:
        // Compares which fields have bad sequences, not how many: title 2 and title 5 share a
        // line, title 2 and text 2 do not.
        for (int i = 0; i < encoded_field_count; i++)
            if ((a->counts[i] == 0) != (b->counts[i] == 0))
                return false;
        return true;
    default: return false;
    }
}

// Needs the very next record: when 7 and 9 have the same finding and 8 does not, two lines result.
bool continues(const FindingGroup *g, const Finding *f)
{
    return g->open && f->record == g->last + 1 && same_cause(&g->first, f);
}

// Adds the finding to its group, which it continues or starts.
void add_to_group(FindingGroup *g, const Finding *f)
{
    // The first finding sets low to its own offset and high to 0, so the code below, which runs
    // for the first finding as for later ones, settles both bounds.
    if (!g->open) {
        g->open = true;
        g->first = *f;
        g->deleted = 0;
        g->low = f->offset;
        g->high = 0;
        for (uint64_t &count : g->counts)
            count = 0;
    }
    g->last = f->record;
    g->deleted += f->deleted ? 1 : 0;
    // For 1000+200 and then 1200+300, low stays 1000 while high goes from 1200 to 1500. For codes
    // without an offset these stay 0 and are not shown.
    uint64_t end = f->offset + f->length;
    if (f->offset < g->low)
        g->low = f->offset;
    if (end > g->high)
        g->high = end;
    // The sums start from 0 in a new group and include its first record.
    for (int i = 0; i < encoded_field_count; i++)
        g->counts[i] += f->counts[i];
}

// What to do about each problem found, with the options that do it.
const char *const advice[problem_code_count] = {
    "the IDX file's last record is incomplete; quastorn-export reads the whole records before it",
    "quastorn reaches records 1 to 32767 only; quastorn-export reads every record (-s 32768- for the rest)",
    "the BBS file was cut short; quastorn-export writes what it holds of each text and warns of each cut; "
    "look for a longer copy of the BBS file",
    "the BBS file was cut short; quastorn-export -a DIR writes what it holds of each attachment and warns of "
    "each cut",
    "two records claim the same bytes, often a deleted message and the one written over it; export with "
    "--deleted all to see both",
    "quastorn-export warns of each, writes no posting time and keeps the stored fields",
    "quastorn-export starts a thread at each message that answers a record the base does not have",
    "quastorn-export starts a thread at each message that answers a later record",
    "quastorn-export -a DIR names each file after the last part of the stored name, inside DIR",
    "quastorn-export goes by the attachment flag alone",
    "quastorn-export ignores the bits without a meaning",
    "quastorn-export writes U+FFFD for each byte sequence that is no CP932; the texts may be damaged or in "
    "another encoding",
    "recover the lost texts with --orphans DIR, which writes each span raw and converted to UTF-8",
};

const char orphans_saved_advice[] = "the --orphans directory holds the spans, raw (.bin) and converted to UTF-8 (.utf8.txt)";

// Appends the advice as the JSON member or the text line of the kind.
void report_advice(Report *report, const char *kind, const char *text)
{
    if (report->json) {
        report_member(report, kind);
        report_string(report, text, strlen(text));
    } else {
        report_format(report, "next: %s: %s\n", kind, text);
    }
}

// Goes by the counts, so the advice also comes in a quiet run, where no finding was written.
void report_all_advice(Report *report)
{
    for (int code = 0; code < problem_code_count; code++) {
        if (report->counts[code] == 0)
            continue;
        report_advice(report, problem_names[code],
                      code == problem_orphan && report->orphans_saved ? orphans_saved_advice : advice[code]);
    }
    if (report->deleted_problems > 0) {
        // Enough for the fixed words, about 100 characters, and a count of up to 20 digits.
        char text[160];
        snprintf(text, sizeof text, "%" PRIu64 " problem%s in deleted records, which quastorn-export leaves out; "
                 "--deleted all exports them too", report->deleted_problems, report->deleted_problems == 1 ? " is" : "s are");
        report_advice(report, "deleted", text);
    }
}

}  // namespace

void report_finding(Report *report, const Finding *finding)
{
    // Counting comes before the quiet test, so the summary and the total are the same in a quiet
    // run.
    report->counts[finding->code]++;
    report->deleted_problems += finding->deleted ? 1 : 0;
    if (report->quiet)
        return;
    if (report->json) {
        report_json_finding(report, finding);
        return;
    }
    // The slot holds one finding of a code, so report_record_done must run before the next finding
    // of the same code; another one would replace this in the text while both are counted.
    report->pending[finding->code] = *finding;
    report->has_pending[finding->code] = true;
}

// If records 7 and 8 both answer the missing record 9000 and record 9 has no problem, the call
// after record 9 writes "records 7-8: reply_missing: ...". So the checks call this for records
// without findings too. In JSON or quiet mode nothing is pending and no group is open, so it does
// nothing.
void report_record_done(Report *report)
{
    // First every line that the record ends, so that the lines come in the order of their last records.
    for (int code = 0; code < problem_code_count; code++) {
        FindingGroup *g = &report->groups[code];
        // has_pending must be tested first: the slot keeps its old finding after use, and
        // continues would read that.
        if (g->open && !(report->has_pending[code] && continues(g, &report->pending[code])))
            write_group(report, g);
    }
    // A second pass, because add_to_group expects a group that the finding continues or one that
    // is closed; the loop above has made sure of that.
    for (int code = 0; code < problem_code_count; code++) {
        if (!report->has_pending[code])
            continue;
        add_to_group(&report->groups[code], &report->pending[code]);
        report->has_pending[code] = false;
    }
}

// Ends the open groups where no further record will. Pending findings are not included, so
// report_record_done must have run for the last record.
void report_close_lines(Report *report)
{
    for (FindingGroup &g : report->groups)
        if (g.open)
            write_group(report, &g);
}

// Starts an orphan's line, to which the caller appends until end_orphan. The record lines are
// closed first, so that none is written after the orphans it came before, and while writing is
// still on.
void begin_orphan(Report *report)
{
    report_close_lines(report);
    report->counts[problem_orphan]++;
    // From here to end_orphan a quiet run drops what the caller appends; the orphan is already
    // counted.
    report->writing = !report->quiet;
    if (report->json) {
        report_object(report);
        report_text(report, "\"problem\":\"orphan\"");
        // "problem" is already in the object, so the next member needs a comma.
        report->first_field = false;
    } else {
        report_text(report, "orphan: ");
    }
}

void end_orphan(Report *report)
{
    report_text(report, report->json ? "}\n" : "\n");
    // Without this, the output after a quiet run's orphans would be lost as well.
    report->writing = true;
}

// Adds up all codes, orphans included, since begin_orphan counts them in the same array.
uint64_t report_problem_total(const Report *report)
{
    uint64_t total = 0;
    for (uint64_t count : report->counts)
        total += count;
    return total;
}

void report_summary(Report *report, uint64_t records, uint64_t orphan_bytes)
{
    // Closes the record lines, so the summary follows them. Writing is switched on because a quiet
    // run still shows the summary and the advice.
    report_close_lines(report);
    report->writing = true;
    uint64_t total = report_problem_total(report);
    if (report->json) {
        report_object(report);
        report_format(report, "\"summary\":{\"records\":%" PRIu64 ",\"problems\":{", records);
        report->first_field = true;
        // JSON lists every code, zeros too, so that the members are the same for each base; the
        // text below names just the codes found.
        for (int code = 0; code < problem_code_count; code++)
            report_number(report, problem_names[code], report->counts[code]);
        // The first brace closes "problems"; the three at the end close "next", "summary" and the
        // line's object. Since "next" is a new object, first_field is set again.
        report_format(report, "},\"orphan_bytes\":%" PRIu64 ",\"next\":{", orphan_bytes);
        report->first_field = true;
        report_all_advice(report);
        report_text(report, "}}}\n");
        return;
    }
    report_format(report, "summary: %" PRIu64 " record%s, ", records, plural(records));
    if (total == 0) {
        report_text(report, "no problems");
    } else {
        report_format(report, "%" PRIu64 " problem%s (", total, plural(total));
        const char *separator = "";
        for (int code = 0; code < problem_code_count; code++) {
            if (report->counts[code] == 0)
                continue;
            report_format(report, "%s%s %" PRIu64, separator, problem_names[code], report->counts[code]);
            separator = ", ";
        }
        report_text(report, ")");
    }
    // Orphan bytes stand outside the brackets: they measure the spans, whose number is already
    // among the problems.
    report_format(report, ", %" PRIu64 " orphan byte%s\n", orphan_bytes, plural(orphan_bytes));
    report_all_advice(report);
}
