// CP932 to UTF-8: field conversion and a streaming text converter that keeps
// a lead byte split across two chunks for the next one.  Every mapping is the
// C library's iconv(3); a byte sequence that is no CP932 becomes U+FFFD.
#ifndef QUASTORN_CHARSET_H
#define QUASTORN_CHARSET_H

#include <cstddef>
#include <cstdint>

#include "charset/utf8.h"

// Builds the conversion tables with iconv(3); false when iconv knows no CP932.
bool cp932_init();

// The state of one text's conversion.
struct TextConverter {
    bool escape_json;              // output is the inside of a JSON string
    bool unix_lines;               // each CR LF becomes LF (set after converter_start, never with escape_json)
    bool has_carry;                // a lead byte ended the previous chunk
    unsigned char carry;
    uint64_t replaced;             // byte sequences that became U+FFFD
};

// Where converted UTF-8 goes: always whole characters.
typedef void (*Utf8Sink)(void *sink, const char *data, size_t size);

// Returns whether no CP932 character outside ASCII converts to a character
// that JSON escapes, so that a converter may escape JSON itself.
bool cp932_json_safe();

// Starts a conversion; with escape_json (only when cp932_json_safe()) the output is JSON-escaped.
void converter_start(TextConverter *converter, bool escape_json);

// Converts one chunk of CP932 bytes, keeping a lead byte (with unix_lines, a CR) at its end for the next chunk.
void converter_put(TextConverter *converter, const char *data, size_t size, Utf8Sink put, void *sink);

// Ends a conversion: a lead byte left over becomes U+FFFD, a CR stays a CR.
void converter_end(TextConverter *converter, Utf8Sink put, void *sink);

// Room for the UTF-8 form of a field of up to 51 CP932 bytes (the title, an
// index record's longest text field), each of which may become 4 bytes.
const size_t field_utf8_size = 4 * 51 + 1;

// Converts a NUL-terminated field into out (field_utf8_size bytes) and adds its U+FFFD count to replaced.
size_t convert_field(const char *field, char *out, uint64_t *replaced);

#endif
