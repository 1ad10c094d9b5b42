// quastorn-export: the message base as JSON Lines or as an mbox of mail
// messages, with every text converted from CP932 to UTF-8.  One record is in
// memory at a time; texts and attachments pass through in fixed chunks.
#ifndef QUASTORN_EXPORT_H
#define QUASTORN_EXPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/base.h"
#include "base/walk.h"
#include "charset/charset.h"

// ---- Command line and settings -------------------------------------------

// The two output formats.
enum ExportFormat { format_jsonl, format_mbox };

// The program's option values and file names, filled once from the command line.
struct ExportSettings {
    ExportFormat format;
    const char *output_name;       // null: standard output
    DeletedMode deleted;
    int utc_offset_minutes;        // the board's local time zone, east of UTC
    const char *attachment_dir;    // null: attachments are not written to files
    char *idx_name;
    char *bbs_name;
    char *base_label;              // the base's name as it appears in Message-IDs
    RangeList ranges;              // the -s scripts, with 32-bit numbers
};

// Outcome of reading the command line.
enum CommandOutcome { command_run, command_done, command_usage_error };

// Reads the command line into the settings; prints --help and --version itself.
CommandOutcome parse_export_command(int argc, char **argv, ExportSettings *settings);

// Parses a time-zone offset of the form +HHMM or -HHMM into minutes; false when it is malformed.
bool parse_utc_offset(const char *text, int *minutes);

// Derives the IDX and BBS names and the Message-ID label from a base name or an IDX or BBS path.
void derive_base_names(const char *base, ExportSettings *settings);

// Runs quastorn-export on its command-line words and returns the exit status.
int run_export(int argc, char **argv);

// ---- Diagnostics -----------------------------------------------------------

// Writes "quastorn-export: " and the formatted message with a line feed to standard error.
void export_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes "quastorn-export: warning: " and the formatted message with a line feed to standard error.
void export_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes "quastorn-export: " and the message, then ends the program with status 1.
[[noreturn]] void export_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Output ------------------------------------------------------------------

// Size of the output buffer.
const size_t output_buffer_size = 65536;

// A buffered byte stream on a descriptor; a failed write ends the program.
struct Output {
    int fd;
    const char *name;              // named in the error message
    size_t used;
    char buffer[output_buffer_size];
};

// Prepares the output on an open descriptor.
void output_open(Output *out, int fd, const char *name);

// Appends bytes that do not fit in the buffer: flushes it first, and writes large blocks directly.
void output_write_slow(Output *out, const void *data, size_t size);

// Appends bytes to the output; inline, since the writers call it for every few bytes.
inline void output_write(Output *out, const void *data, size_t size)
{
    if (size <= output_buffer_size - out->used) {
        std::memcpy(out->buffer + out->used, data, size);
        out->used += size;
        return;
    }
    output_write_slow(out, data, size);
}

// Appends a NUL-terminated text to the output.
void output_text(Output *out, const char *text);

// Appends formatted text to the output.
void output_printf(Output *out, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Sends the buffered bytes to the descriptor.
void output_flush(Output *out);

// ---- Dates ------------------------------------------------------------------

// Returns whether the stored posting fields form a real date and time.
bool posted_is_valid(const struct tm *posted);

// Returns the days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

// Writes the posting time as ISO 8601 with the offset, e.g. 1996-11-20T21:07:02+09:00.
void format_iso_local(const struct tm *posted, int offset_minutes, char *out, size_t size);

// Writes the posting time as an RFC 5322 date, e.g. Wed, 20 Nov 1996 21:07:02 +0900.
void format_rfc5322(const struct tm *posted, int offset_minutes, char *out, size_t size);

// Writes the posting time converted to UTC in the asctime form of an mbox From line.
void format_from_line_time(const struct tm *posted, int offset_minutes, char *out, size_t size);

// Writes seconds since 1970 as an RFC 5322 date in UTC, e.g. Wed, 20 Nov 1996 12:07:02 +0000.
void format_rfc5322_utc(uint32_t seconds, char *out, size_t size);

// Writes seconds since 1970 as ISO 8601 UTC, e.g. 1996-11-20T12:07:02Z.
void format_iso_utc(uint32_t seconds, char *out, size_t size);

// ---- Writers -----------------------------------------------------------------

// Appends UTF-8 as the inside of a JSON string: quotes, backslashes and every control character escaped.
void json_escape(Output *out, const char *data, size_t size);

// Base64 with lines of 76 characters, fed in pieces.
struct Base64Encoder {
    Output *out;
    unsigned char pending[3];
    int pending_count;
    int line_length;
};

// Starts a base64 body on the output.
void base64_start(Base64Encoder *encoder, Output *out);

// Encodes more bytes.
void base64_put(Base64Encoder *encoder, const char *data, size_t size);

// Writes the padding and ends the last line.
void base64_end(Base64Encoder *encoder);

// A mail body's text on its way out: line ends become LF, and with no encoder
// the lines that match >*From are quoted with one more '>' (mboxrd).
struct MailText {
    Output *out;
    Base64Encoder *encoder;        // null: 8-bit text with quoting
    bool after_cr;
    bool line_start;
    bool ends_with_lf;
    bool empty;
    uint64_t quote_depth;          // '>' bytes held back at the start of the line
    int from_matched;              // bytes of "From " held back after them
};

// Starts a mail text that goes to the encoder, or quoted to the output when the encoder is null.
void mail_text_start(MailText *text, Output *out, Base64Encoder *encoder);

// Takes more UTF-8 text (a Utf8Sink for the converter).
void mail_text_put(void *text, const char *data, size_t size);

// Releases what is held back and ends the last line with LF.
void mail_text_end(MailText *text);

// Appends an unstructured header value as RFC 2047 encoded words, folded between words.
void write_encoded_words(Output *out, const char *utf8);

// Appends an RFC 2231 extended parameter value (charset, empty language, percent-encoded).
void write_rfc2231_value(Output *out, const char *utf8);

// Writes the local part of user_id@board.invalid: the ID as a dot-atom, else as an ASCII quoted string.
void write_local_part(Output *out, const char *utf8);

// Returns whether the text is a non-empty RFC 5322 dot-atom.
bool is_dot_atom(const char *text);

// ---- Records -------------------------------------------------------------------

// What the writers know of one selected message beyond its header.
struct ExportRecord {
    uint32_t number;
    const MessageHeader *header;
    char title[field_utf8_size];
    char user_id[field_utf8_size];
    char handle[field_utf8_size];
    char binary_name[field_utf8_size];   // the stored name, whole
    char file_name[field_utf8_size];     // its last component, as quastorn -b names the file
    bool posted_valid;
    uint64_t replaced;                   // U+FFFD substitutions in this record so far
};

// The open files and state of one run.
struct ExportRun {
    const ExportSettings *settings;
    Output *out;
    FILE *idx;
    int bbs;
    char *buffer;                        // copy_buffer_size bytes
    uint64_t replaced_total;
    uint32_t first_replaced_record;      // 0: none yet
};

// Fills the record's converted fields from the header.
void prepare_record(ExportRecord *record, uint32_t number, const MessageHeader *header);

// Streams the message text through the converter (JSON-escaping when asked) to the sink; warns when it is cut short.
void stream_text(ExportRun *run, ExportRecord *record, bool escape_json, Utf8Sink put, void *sink);

// Streams the attachment to the sink (may be null) and, with -a, to its file; warns when it is cut short.
void stream_attachment(ExportRun *run, const ExportRecord *record, Base64Encoder *encoder);

// Writes one message as a line of JSON.
void write_jsonl_record(ExportRun *run, ExportRecord *record);

// Writes one message to the mbox.
void write_mbox_record(ExportRun *run, ExportRecord *record);

// Writes the selected messages of the base in script order.
void export_ranges(ExportRun *run);

#endif
