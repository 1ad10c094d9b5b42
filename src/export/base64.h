// Base64 (RFC 2045) fed in pieces, for mail bodies and encoded words.
#ifndef QUASTORN_EXPORT_BASE64_H
#define QUASTORN_EXPORT_BASE64_H

#include <cstddef>

#include "util/output.h"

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

// Takes more bytes for the encoder given as sink (a ByteSink of the writers).
void base64_sink(void *encoder, const char *data, size_t size);

// Writes the padding and ends the last line.
void base64_end(Base64Encoder *encoder);

// Appends the bytes as one run of base64 with its padding and no line break, as an encoded word holds it.
void base64_word(Output *out, const char *data, size_t size);

#endif
