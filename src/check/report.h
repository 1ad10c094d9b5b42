// quastorn-check's report: the problem codes, what a check finds in one
// record, and the lines on standard output that say it, in text (where a run
// of records with the same problem and cause shares one line) or JSON Lines
// (one object per record), then the summary with what to do next.
#ifndef QUASTORN_CHECK_REPORT_H
#define QUASTORN_CHECK_REPORT_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "charset/charset.h"
#include "util/output.h"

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

// The fields of a record that not_cp932 counts, in their order.
enum { encoded_title, encoded_user_id, encoded_handle, encoded_text, encoded_field_count };

// Why an attachment name is reported, as bits.
enum NameReason { name_empty = 1, name_drive = 2, name_path = 4, name_not_cp932 = 8 };

// One problem of one record as a check finds it; each code uses the members named beside them.
struct Finding {
    ProblemCode code;
    uint64_t record;
    bool flags_known;              // false for the problems of the IDX file as a whole
    bool deleted;
    uint64_t offset;               // text_past_end, attachment_past_end, overlap: the first byte concerned
    uint64_t length;               // those three: the bytes concerned; partial_record: the bytes left over;
                                   // beyond_32767: the records past 32767
    uint64_t other_record;         // overlap: the record that also claims the bytes
    bool other_deleted;
    struct tm posted;              // invalid_date: the stored fields
    unsigned bits;                 // invalid_date: the DateField bits out of range; attachment_name: NameReason bits
    int reply_to;                  // reply_missing, reply_forward
    bool flag;                     // attachment_flag: the attachment flag
    uint32_t size;                 // attachment_flag: the stored size
    uint32_t flags;                // unknown_flags: all the flags
    uint32_t unknown;              // unknown_flags: the bits without a meaning
    uint64_t counts[encoded_field_count];  // not_cp932: the byte sequences that are no CP932, by field
    char name[field_utf8_size];    // attachment_name, attachment_flag: the name in UTF-8
};

// Returns a finding of the code for the record with every other member empty.
Finding make_finding(ProblemCode code, uint64_t record, bool deleted, bool flags_known);

// The records of one text line while it may still grow.
struct FindingGroup {
    bool open;
    Finding first;                 // the finding of the first record, shown alone when the line holds one
    uint64_t last;                 // the last record on the line
    uint64_t deleted;              // how many of its records are deleted
    uint64_t low;                  // past end and overlap: the least first byte and the greatest end of the bytes
    uint64_t high;
    uint64_t counts[encoded_field_count];  // not_cp932: the sums
};

// The report on standard output.  A failed write is remembered in the output
// and ends the writing; the run then ends with status 2.
struct Report {
    Output out;
    bool json;
    bool quiet;                    // only the summary is written
    bool writing;                  // the line being built is written (false under quiet)
    bool first_field;              // no JSON member yet inside the current object
    uint64_t counts[problem_code_count];
    uint64_t deleted_problems;     // problems of records marked deleted
    uint64_t records;              // whole records in the IDX file
    uint64_t bbs_length;           // where the BBS file ends
    bool orphans_saved;            // --orphans writes the orphan spans to files
    const char *heading;           // the base's name in a run of several, or null
    bool reported_base;            // a base's report has been written in this run
    Finding pending[problem_code_count];   // the findings of the record under check
    bool has_pending[problem_code_count];
    FindingGroup groups[problem_code_count];
};

// Prepares the report on the descriptor, for one base or several.
void report_open(Report *report, int fd, bool json, bool quiet);

// Starts the report of a base of the records and the BBS file's length.  With
// a heading (a run of several bases) the text report begins with "base: NAME"
// after a blank line between reports, and every JSON object with "base":NAME.
void report_begin_base(Report *report, uint64_t records, uint64_t bbs_length, bool orphans_saved,
                       const char *heading);

// Appends bytes to the output.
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

// Counts a problem of the record under check (at most one of each code a
// record); in JSON its line is written now, in text it waits for report_record_done.
void report_finding(Report *report, const Finding *finding);

// Ends the record under check: in text, the lines of the records before it
// that it does not continue are written, in the order of the codes, and its
// findings start or extend lines.
void report_record_done(Report *report);

// Writes every text line still open; the next finding starts a line of its own.
void report_close_lines(Report *report);

// Counts an orphan span and starts its line: "orphan: " or {"problem":"orphan", .
// The lines still open are written first.
void begin_orphan(Report *report);

// Ends an orphan's line.
void end_orphan(Report *report);

// Writes the summary: the counts, then a line of what to do next for each problem found.
void report_summary(Report *report, uint64_t records, uint64_t orphan_bytes);

// Returns the number of problems counted.
uint64_t report_problem_total(const Report *report);

// Sends the buffered bytes to the descriptor.
void report_flush(Report *report);

#endif
