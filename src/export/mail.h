// The parts of a mail message: body text with mboxrd quoting, RFC 2047
// encoded words, RFC 2231 parameter values and the sender's local part.
#ifndef QUASTORN_EXPORT_MAIL_H
#define QUASTORN_EXPORT_MAIL_H

#include <cstddef>
#include <cstdint>

#include "charset/charset.h"
#include "export/base64.h"
#include "util/output.h"

// A mail body's text on its way out: line ends become LF, and with
// quote_from the lines that match >*From are quoted with one more '>' (mboxrd).
struct MailText {
    Utf8Sink put;
    void *sink;
    bool quote_from;
    bool after_cr;
    bool line_start;
    bool ends_with_lf;
    bool empty;
    uint64_t quote_depth;          // '>' bytes held back at the start of the line
    int from_matched;              // bytes of "From " held back after them
};

// Starts a mail text that goes to the sink, quoted when quote_from is set.
void mail_text_start_sink(MailText *text, Utf8Sink put, void *sink, bool quote_from);

// Starts a mail text that goes to the encoder, or quoted to the output when the encoder is null.
void mail_text_start(MailText *text, Output *out, Base64Encoder *encoder);

// Takes more UTF-8 text (a Utf8Sink for the converter).
void mail_text_put(void *text, const char *data, size_t size);

// Releases what is held back and ends the last line with LF.
void mail_text_end(MailText *text);

// The longest line, in octets without its LF, that an 8-bit body may hold (RFC 5322).
const uint64_t mail_line_limit = 998;

// What a body's lines hold, measured on the text as it would go out 8-bit.
struct BodyScan {
    bool line_start;
    uint64_t line_length;
    uint64_t longest_line;
    bool has_control;              // NUL or a C0 control other than TAB
};

// Starts a scan.
void body_scan_start(BodyScan *scan);

// Takes more of the text as mail_text gives it out (a Utf8Sink).
void body_scan_put(void *scan, const char *data, size_t size);

// Returns whether the scanned text can go out as 8-bit text; else it goes quoted-printable.
bool body_scan_fits_8bit(const BodyScan *scan);

// What the stored CP932 text's lines hold, for a quick answer before any conversion.
struct StoredScan {
    uint64_t line_length;
    uint64_t longest_line;
    bool has_control;
};

// Starts a scan of stored bytes.
void stored_scan_start(StoredScan *scan);

// Takes more stored bytes, whose lines end at CR, LF or CR LF (a ByteSink).
void stored_scan_put(void *scan, const char *data, size_t size);

// How a body goes out, or that the converted text must decide.
enum BodyEncoding { body_8bit, body_quoted_printable, body_undecided };

// Decides from the stored bytes where they suffice: a byte of CP932 gives at
// least one and at most three octets of UTF-8, and a control stays itself.
BodyEncoding stored_scan_encoding(const StoredScan *scan);

// Quoted-printable (RFC 2045) with LF line ends and lines of at most 76
// characters; a line never begins with a raw 'F' or '>', so that no line of
// the body looks like a From line or a quoted one to an mbox reader.
struct QuotedPrintable {
    Output *out;
    int column;
    char held;                     // a space or tab that is encoded when the line ends after it, or 0
};

// Starts a quoted-printable body on the output.
void qp_start(QuotedPrintable *qp, Output *out);

// Encodes more text whose line ends are LF (a Utf8Sink).
void qp_put(void *qp, const char *data, size_t size);

// Ends the body; the text given ends with LF or is empty.
void qp_end(QuotedPrintable *qp);

// Room for a converted field made safe for a header: every control character may become three bytes.
const size_t header_value_size = 3 * field_utf8_size;

// Copies the UTF-8 field text into out (header_value_size bytes) with every C0
// and C1 control character and DEL replaced by U+FFFD, which no header carries.
void replace_controls(const char *utf8, char *out);

// Appends an unstructured header value as RFC 2047 encoded words, folded between words.
void write_encoded_words(Output *out, const char *utf8);

// Appends an RFC 2231 extended parameter value (charset, empty language, percent-encoded).
void write_rfc2231_value(Output *out, const char *utf8);

// Writes the local part of user_id@board.invalid: the ID as a dot-atom, else as an ASCII quoted string.
void write_local_part(Output *out, const char *utf8);

// Returns whether the text is a non-empty RFC 5322 dot-atom.
bool is_dot_atom(const char *text);

#endif
