// The parts of a mail message: body text with mboxrd quoting, RFC 2047
// encoded words, RFC 2231 parameter values and the sender's local part.
#ifndef QUASTORN_EXPORT_MAIL_H
#define QUASTORN_EXPORT_MAIL_H

#include <cstddef>
#include <cstdint>

#include "export/base64.h"
#include "export/output.h"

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

#endif
