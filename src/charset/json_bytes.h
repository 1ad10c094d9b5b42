// The ASCII bytes that a JSON string never holds unescaped, and their escapes.
#ifndef QUASTORN_CHARSET_JSON_BYTES_H
#define QUASTORN_CHARSET_JSON_BYTES_H

#include <cstddef>

#include "charset/swar.h"

// Returns whether the ASCII byte must be escaped in a JSON string: a control character, a quote, a backslash or DEL.
inline bool json_special_ascii(unsigned char byte)
{
    return byte < 0x20 || byte == '"' || byte == '\\' || byte == 0x7F;
}

// Returns nonzero when one of the eight bytes is an ASCII byte that a JSON string escapes.
inline uint64_t swar_json_special(uint64_t x)
{
    return swar_has_below(x, 0x20) | swar_has_byte(x, '"') | swar_has_byte(x, '\\') | swar_has_byte(x, 0x7F);
}

// Writes the JSON escape of one byte that json_special_ascii names into out; returns its length.
size_t json_escape_byte(unsigned char byte, char *out);

#endif
