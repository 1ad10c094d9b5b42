// JSON string escapes of single ASCII bytes.
#include "charset/json_bytes.h"

size_t json_escape_byte(unsigned char byte, char *out)
{
    static const char hex[] = "0123456789abcdef";
    out[0] = '\\';
    switch (byte) {
    case '"': out[1] = '"'; return 2;
    case '\\': out[1] = '\\'; return 2;
    case '\n': out[1] = 'n'; return 2;
    case '\r': out[1] = 'r'; return 2;
    case '\t': out[1] = 't'; return 2;
    case '\b': out[1] = 'b'; return 2;
    case '\f': out[1] = 'f'; return 2;
    default:
        out[1] = 'u';
        out[2] = '0';
        out[3] = '0';
        out[4] = hex[byte >> 4];
        out[5] = hex[byte & 0xF];
        return 6;
    }
}
