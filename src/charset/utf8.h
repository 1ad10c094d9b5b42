// UTF-8 as RFC 3629 defines it: the one decoder of characters, the test for
// control characters, and the one writer of the contents of JSON strings.
#ifndef QUASTORN_CHARSET_UTF8_H
#define QUASTORN_CHARSET_UTF8_H

#include <cstddef>
#include <cstdint>

#include "charset/json_bytes.h"
#include "charset/swar.h"

// Returns the length (1 to 4) of the well-formed UTF-8 character at the start of the bytes and sets
// *code to it, or 0 when they begin with none: overlong forms, surrogates and code points beyond
// U+10FFFF are no characters.
inline size_t utf8_decode(const unsigned char *bytes, size_t size, uint32_t *code)
{
    if (size == 0)
        return 0;
    unsigned char b = bytes[0];
    if (b < 0x80) {
        *code = b;
        return 1;
    }
    size_t length;
    uint32_t c, least;
    if (b >= 0xC2 && b <= 0xDF)
        length = 2, c = b & 0x1F, least = 0x80;
    else if (b >= 0xE0 && b <= 0xEF)
        length = 3, c = b & 0x0F, least = 0x800;
    else if (b >= 0xF0 && b <= 0xF4)
        length = 4, c = b & 0x07, least = 0x10000;
    else
        return 0;
    if (size < length)
        return 0;
    for (size_t i = 1; i < length; i++) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (bytes[i] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *code = c;
    return length;
}

// Returns the length of the well-formed UTF-8 character at the start of the bytes (1 to 4), or 0 when they begin with none.
inline size_t utf8_character_length(const unsigned char *bytes, size_t size)
{
    uint32_t code;
    return utf8_decode(bytes, size, &code);
}

// Decodes the character at text[*at] (before size) and moves *at past it; a byte that begins no character
// is U+FFFD and moves *at by one.
inline uint32_t utf8_next(const char *text, size_t size, size_t *at)
{
    uint32_t code;
    size_t length = utf8_decode(reinterpret_cast<const unsigned char *>(text) + *at, size - *at, &code);
    if (length == 0) {
        *at += 1;
        return 0xFFFD;
    }
    *at += length;
    return code;
}

// Returns how many bytes the control character at p takes: 1 for a C0 control or DEL, 2 for the UTF-8
// form of a C1 control (U+0080 to U+009F), 0 when none begins at p; end bounds the bytes.
inline size_t control_length(const unsigned char *p, const unsigned char *end)
{
    if (*p < 0x20 || *p == 0x7F)
        return 1;
    return *p == 0xC2 && end - p >= 2 && p[1] >= 0x80 && p[1] <= 0x9F ? 2 : 0;
}

// The replacement character U+FFFD in UTF-8.
const char utf8_replacement[] = "\xEF\xBF\xBD";

// The two sets of escapes of a JSON string: the data's, for files that other programs read, and the
// pages', for the literals of a page's scripts.
enum JsonEscapes {
    json_data_escapes,             // C0 controls as \n, \t ... or \u00XX, DEL and C1 controls as \u00XX
    json_page_escapes,             // every C0 control as \u00XX; DEL and C1 controls as they are
};

// Hands put(data, size) the inside of a JSON string that holds the UTF-8 text: quotes, backslashes and
// the controls of the set escaped, U+2028 and U+2029 too (so that the string is a JavaScript literal as
// well), and each byte that begins no character as U+FFFD.
template <class Put>
void json_string_body(const char *data, size_t size, Put put, JsonEscapes escapes = json_data_escapes)
{
    const bool page = escapes == json_page_escapes;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *end = p + size;
    while (p < end) {
        // Whole words of eight plain ASCII bytes pass without a look at each byte.
        const unsigned char *run = p;
        for (;;) {
            while (end - p >= 8 && ((swar_load(p) & swar_highs) | swar_json_special(swar_load(p))) == 0)
                p += 8;
            if (p == end)
                break;
            if (*p < 0x80) {
                if (json_special_ascii(*p) && !(page && *p == 0x7F))
                    break;
                p++;
                continue;
            }
            uint32_t code;
            size_t length = utf8_decode(p, static_cast<size_t>(end - p), &code);
            if (length == 0 || (code <= 0x9F && !page) || code == 0x2028 || code == 0x2029)
                break;
            p += length;
        }
        if (p > run)
            put(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
        if (p == end)
            break;
        char escape[8];
        if (*p < 0x80) {
            if (page && *p < 0x20) {
                static const char hex[] = "0123456789abcdef";
                const char control[] = {'\\', 'u', '0', '0', hex[*p >> 4], hex[*p & 0xF]};
                put(control, sizeof control);
            } else {
                put(escape, json_escape_byte(*p, escape));
            }
            p++;
            continue;
        }
        uint32_t code;
        size_t length = utf8_decode(p, static_cast<size_t>(end - p), &code);
        if (length == 0) {
            put(utf8_replacement, 3);
            p++;
        } else if (code <= 0x9F) {
            put(escape, json_escape_byte(static_cast<unsigned char>(code), escape));
            p += length;
        } else {
            put(code == 0x2028 ? "\\u2028" : "\\u2029", 6);
            p += length;
        }
    }
}

#endif
