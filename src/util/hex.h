// Bytes written as lower-case hexadecimal digits, as the digests of texts, pages and boards are stored.
#ifndef QUASTORN_UTIL_HEX_H
#define QUASTORN_UTIL_HEX_H

#include <cstddef>
#include <string>

// Writes two lower-case hexadecimal digits for each of the size bytes to out (2 * size characters, no NUL).
inline void write_lower_hex(const void *bytes, size_t size, char *out)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < size; i++) {
        *out++ = digits[b[i] >> 4];
        *out++ = digits[b[i] & 15];
    }
}

// Returns the size bytes as lower-case hexadecimal digits, two for each.
inline std::string lower_hex(const void *bytes, size_t size)
{
    std::string out(2 * size, '0');
    write_lower_hex(bytes, size, &out[0]);
    return out;
}

#endif
