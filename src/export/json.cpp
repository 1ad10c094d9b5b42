// JSON string escapes of UTF-8 text: the ASCII bytes that JSON escapes, and
// the C1 control characters, whose UTF-8 form begins with 0xC2.
#include "export/json.h"

#include "charset/json_bytes.h"
#include "charset/swar.h"

// Bytes that never pass a JSON string unescaped; 0xC2 only begins a C1
// control character when the next byte is 0x80 to 0x9F.
struct JsonBytes {
    bool special[256];
    JsonBytes() : special()
    {
        for (int b = 0; b < 0x80; b++)
            special[b] = json_special_ascii(static_cast<unsigned char>(b));
        special[0xC2] = true;
    }
};
static const JsonBytes json_bytes;

void json_escape(Output *out, const char *data, size_t size)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *end = p + size;
    while (p < end) {
        const unsigned char *run = p;
        // Whole words of eight plain bytes pass without a look at each byte;
        // a word with a byte below 0x20 or a special one is looked at bytewise.
        while (end - p >= 8 && (swar_json_special(swar_load(p)) | swar_has_byte(swar_load(p), 0xC2)) == 0)
            p += 8;
        while (p < end && !json_bytes.special[*p])
            p++;
        output_write(out, run, static_cast<size_t>(p - run));
        if (p == end)
            break;
        unsigned char b = *p;
        bool c1 = b == 0xC2 && p + 1 < end && p[1] >= 0x80 && p[1] <= 0x9F;
        if (b == 0xC2 && !c1) {
            output_write(out, p, 1);
            p++;
            continue;
        }
        char escape[8];
        size_t length = json_escape_byte(c1 ? p[1] : b, escape);
        output_write(out, escape, length);
        p += c1 ? 2 : 1;
    }
}
