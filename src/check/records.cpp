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
    // Counted from 1, as reply_to counts records.
    uint64_t number;
    bool deleted;
    // The raw 16 bits as stored, kept beside the decoded header so that check_flags can see bits
    // without a meaning.
    uint32_t flags;
    MessageHeader header;
};

// Takes the converter's output where only its count of replaced sequences matters.
void discard(void *, const char *, size_t) {}

// Returns the reason of a failed read: the system's, or the file's end when the file shrank.
const char *read_failure()
{
    // Works only if the caller sets errno to 0 before the read; otherwise an older error would be
    // given as the reason for a short read.
    return errno != 0 ? strerror(errno) : "the file ended early";
}

// Passes flags_known as true, since the record's flags were read; the IDX findings in
// check_records pass false.
Finding finding(ProblemCode code, const RecordCheck *record)
{
    return make_finding(code, record->number, record->deleted, true);
}

// The text or the attachment needs bytes beyond the end of the BBS file.
void report_past_end(CheckRun *run, const RecordCheck *record, ProblemCode code, uint64_t offset, uint64_t length)
{
    Finding f = finding(code, record);
    f.offset = offset;
    f.length = length;
    report_finding(run->report, &f);
}

void check_date(CheckRun *run, const RecordCheck *record)
{
    unsigned fields = invalid_date_fields(&record->header.posted);
    if (fields == 0)
        return;
    Finding f = finding(problem_invalid_date, record);
    f.posted = record->header.posted;
    f.bits = fields;
    report_finding(run->report, &f);
}

// In a base of 10 records, record 5 answering 12 is reply_missing, while answering 7 or itself is
// reply_forward; answering 3 is fine and 0 means no answer. The negative test comes first because
// the cast would turn a negative number into a huge one.
void check_reply(CheckRun *run, const RecordCheck *record)
{
    int reply_to = record->header.reply_to;
    if (reply_to == 0)
        return;
    ProblemCode code;
    if (reply_to < 0 || static_cast<uint64_t>(reply_to) > run->records)
        code = problem_reply_missing;
    else if (static_cast<uint64_t>(reply_to) >= record->number)
        code = problem_reply_forward;
    else
        return;
    Finding f = finding(code, record);
    f.reply_to = reply_to;
    report_finding(run->report, &f);
}

void check_attachment_name(CheckRun *run, const RecordCheck *record)
{
    const char *name = record->header.binary_name;
    const char *component = last_name_component(name);
    // The letter test guards name[1]: an empty name stops at name[0].
    bool drive = ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':';
    // A component that starts right after the drive letter and colon, as in C:A.TXT, counts as a
    // drive without a path.
    bool path = component != name && !(drive && component == name + 2);
    bool empty = *component == '\0';
    Finding f = finding(problem_attachment_name, record);
    uint64_t replaced = 0;
    convert_field(name, f.name, &replaced);
    f.bits = (empty ? name_empty : 0) | (drive ? name_drive : 0) | (path ? name_path : 0) |
             (replaced > 0 ? name_not_cp932 : 0);
    if (f.bits != 0)
        report_finding(run->report, &f);
}

// Flag and contents must agree: a set flag needs a size or a name, a clear one needs both absent.
// Size and name go into the finding for the report to show.
void check_attachment_flag(CheckRun *run, const RecordCheck *record)
{
    const MessageHeader *h = &record->header;
    bool named = h->binary_name[0] != '\0';
    bool sized = h->binary_size > 0;
    if (h->has_binary ? sized || named : !sized && !named)
        return;
    Finding f = finding(problem_attachment_flag, record);
    uint64_t ignored = 0;
    convert_field(h->binary_name, f.name, &ignored);
    f.flag = h->has_binary;
    f.size = h->binary_size;
    report_finding(run->report, &f);
}

void check_flags(CheckRun *run, const RecordCheck *record)
{
    uint32_t unknown = record->flags & ~known_flags;
    if (unknown == 0)
        return;
    Finding f = finding(problem_unknown_flags, record);
    f.flags = record->flags;
    f.unknown = unknown;
    report_finding(run->report, &f);
}

// Returns the byte sequences of the text that are no CP932, as far as the BBS file holds the text.
uint64_t text_replacements(CheckRun *run, const MessageHeader *h)
{
    uint64_t offset = h->text_offset;
    uint64_t length = h->text_length;
    // Without this return, the subtraction below would wrap for an offset past the end.
    if (offset >= run->bbs_length)
        return 0;
    // With a BBS file of 1000 bytes, a text of 300 bytes at offset 900 is cut to 100;
    // report_past_end tells of the missing rest.
    if (length > run->bbs_length - offset)
        length = run->bbs_length - offset;
    // One converter takes all the pieces, because a two-byte character can lie across two reads.
    TextConverter converter;
    converter_start(&converter, false);
    read_bbs(run, offset, length,
             [&](const char *data, size_t size) { converter_put(&converter, data, size, discard, nullptr); });
    converter_end(&converter, discard, nullptr);
    return converter.replaced;
}

// Gathers the counts of the three header fields and the text in one finding, so a record gives at
// most one not_cp932. The order of the fields must match encoded_field_names in the report.
void check_encoding(CheckRun *run, const RecordCheck *record)
{
    const MessageHeader *h = &record->header;
    const char *const fields[] = {h->title, h->user_id, h->handle};
    Finding f = finding(problem_not_cp932, record);
    char utf8[field_utf8_size];
    for (int i = 0; i < 3; i++)
        convert_field(fields[i], utf8, &f.counts[i]);
    f.counts[encoded_text] = text_replacements(run, h);
    if ((f.counts[0] | f.counts[1] | f.counts[2] | f.counts[3]) != 0)
        report_finding(run->report, &f);
}

void check_record(CheckRun *run, uint64_t number, const unsigned char *bytes)
{
    RecordCheck record;
    record.number = number;
    decode_record(bytes, &record.header);
    record.flags = decode_le(bytes + flags_offset, 2);
    const MessageHeader *h = &record.header;
    record.deleted = h->logically_deleted || h->physically_deleted;

    // The sum is made in 64 bits, so a large offset plus a length does not wrap at 32 bits. The
    // attachment starts where the text ends, so text_end is its offset as well.
    uint64_t text_end = static_cast<uint64_t>(h->text_offset) + h->text_length;
    // A size stored without the flag claims no bytes of the BBS file; check_attachment_flag
    // reports it instead.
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
    // Must follow the record's last finding: this is where the report decides which text lines go
    // on and which end.
    report_record_done(run->report);

    // A record without text and attachment claims no span. The end is exclusive: a text of 200
    // bytes at 1000 with an attachment of 50 gives 1000 to 1250. The span array needs room for one
    // entry per record.
    if (text_end + attachment_length > h->text_offset)
        run->spans[run->span_count++] = Span{h->text_offset, text_end + attachment_length,
                                             static_cast<uint32_t>(number), record.deleted};
}

}  // namespace

// Fills run->buffer from its start, so size must not exceed the buffer. A short read ends in
// check_fatal, with errno cleared first for read_failure.
void read_bbs_chunk(CheckRun *run, uint64_t offset, size_t size)
{
    errno = 0;
    if (read_at(run->bbs, run->buffer, size, offset) != size)
        check_fatal(run, "cannot read the BBS file %s: %s", run->base->bbs.c_str(), read_failure());
}

void check_records(CheckRun *run)
{
    uint64_t left_over = run->idx_length % index_record_size;
    if (left_over != 0) {
        // The incomplete record is named by the number it would have had, one past the last whole
        // record. Its flags are not known, so JSON leaves out "deleted".
        Finding f = make_finding(problem_partial_record, run->records + 1, false, false);
        f.length = left_over;
        report_finding(run->report, &f);
        report_record_done(run->report);
    }
    if (run->records > quastorn_last_record) {
        // A base of 32770 records is reported once, at record 32768 with a count of 3.
        Finding f = make_finding(problem_beyond_32767, quastorn_last_record + 1, false, false);
        f.length = run->records - quastorn_last_record;
        report_finding(run->report, &f);
        report_record_done(run->report);
    }

    static unsigned char chunk[records_per_read * index_record_size];
    for (uint64_t first = 0; first < run->records; first += records_per_read) {
        uint64_t remaining = run->records - first;
        // The last read is shorter unless the records fill it exactly; the size test below would
        // otherwise take the file's end for a failure.
        size_t count = remaining < records_per_read ? static_cast<size_t>(remaining) : records_per_read;
        size_t size = count * index_record_size;
        errno = 0;
        if (read_at(run->idx, chunk, size, first * index_record_size) != size)
            check_fatal(run, "cannot read the IDX file %s: %s", run->base->idx.c_str(), read_failure());
        for (size_t i = 0; i < count; i++)
            check_record(run, first + i + 1, chunk + i * index_record_size);
        progress_update(first + count);
    }
    // Writes the runs that the last records left open, which no later record would end.
    report_close_lines(run->report);
}
