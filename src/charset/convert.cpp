// CP932 to UTF-8.  iconv(3) decides every mapping: at start every single
// byte and every pair of a lead byte and a second byte is converted once
// with it, and texts then go through the resulting tables, which keeps a
// long text's conversion a table walk.  A byte that starts no character, a
// lead byte whose second byte cannot follow it, and a pair that CP932
// leaves unassigned each become one U+FFFD.  When the byte after a lead
// byte is ASCII and the pair means nothing, only the lead byte is lost and
// the ASCII byte is read as a character of its own.
#include <cerrno>
#include <cstring>
#include <iconv.h>

#include "charset/charset.h"
#include "charset/json_bytes.h"

namespace {

// Marks in the single-byte table; any other value is a code point.
const uint32_t no_character = 0xFFFFFFFF;
const uint32_t lead_byte = 0xFFFFFFFE;

const uint32_t replacement_character = 0xFFFD;

uint32_t single_table[256];
// Whether every ASCII byte converts to itself, as it does in CP932.
bool ascii_is_itself = false;
// Row of each lead byte in pair_table, -1 for other bytes.
int16_t lead_row[256];
const int max_lead_rows = 128;
uint32_t pair_table[max_lead_rows][256];

// The UTF-8 form of a character of the Basic Multilingual Plane, laid out
// so that the text loop copies all four bytes at once and keeps the length.
struct Utf8Char {
    char bytes[3];
    unsigned char length;          // 0: no character
};

// The same tables with each character's UTF-8 form, for the text loop.
Utf8Char single_utf8[256];
Utf8Char pair_utf8[max_lead_rows][256];
Utf8Char replacement_utf8;
// Whether every character outside ASCII converts to a character that JSON
// leaves unescaped (none below U+00A0), so that a converter may escape JSON.
bool json_safe = false;

// Converts the bytes with the descriptor; returns the code point, or
// no_character, or lead_byte when iconv waits for more.
uint32_t convert_once(iconv_t cd, const char *bytes, size_t size)
{
    char in[2];
    memcpy(in, bytes, size);
    char out[8];
    char *in_p = in;
    size_t in_left = size;
    char *out_p = out;
    size_t out_left = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(cd, &in_p, &in_left, &out_p, &out_left);
    if (r == static_cast<size_t>(-1))
        return errno == EINVAL ? lead_byte : no_character;
    size_t n = sizeof out - out_left;
    if (in_left != 0 || n != 4)
        return no_character;
    uint32_t code = 0;
    for (size_t i = 0; i < 4; i++)
        code = code << 8 | static_cast<unsigned char>(out[i]);
    return code;
}

// Appends the UTF-8 form of a code point; returns its length.
size_t put_utf8(uint32_t code, char *out)
{
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | code >> 6);
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | code >> 12);
        out[1] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | code >> 18);
    out[1] = static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

// Returns the UTF-8 form of a code point of the Basic Multilingual Plane; length 0 for no character.
Utf8Char pack_utf8(uint32_t code)
{
    Utf8Char c = {};
    if (code == no_character || code == lead_byte || code > 0xFFFF)
        return c;
    char bytes[4];
    c.length = static_cast<unsigned char>(put_utf8(code, bytes));
    memcpy(c.bytes, bytes, c.length);
    return c;
}

// Converts the bytes into out (room for 6 bytes per input byte plus 4),
// JSON-escaping ASCII when asked; a lead byte at the very end is left for the
// caller.  Returns the bytes written.
size_t convert_span(const unsigned char *in, size_t size, bool escape_json, char *out, size_t *used,
                    uint64_t *replaced)
{
    size_t n = 0;
    size_t i = 0;
    while (i < size) {
        unsigned char b = in[i];
        if (b < 0x80 && ascii_is_itself) {
            // A run of ASCII moves at once, eight bytes at a time where it can.
            size_t run = i;
            if (escape_json) {
                while (size - run >= 8 && ((swar_load(in + run) & swar_highs) | swar_json_special(swar_load(in + run))) == 0)
                    run += 8;
                while (run < size && in[run] < 0x80 && !json_special_ascii(in[run]))
                    run++;
            } else {
                while (size - run >= 8 && (swar_load(in + run) & swar_highs) == 0)
                    run += 8;
                while (run < size && in[run] < 0x80)
                    run++;
            }
            memcpy(out + n, in + i, run - i);
            n += run - i;
            i = run;
            if (escape_json && i < size && json_special_ascii(in[i])) {
                n += json_escape_byte(in[i], out + n);
                i++;
            }
            continue;
        }
        // A run of ordinary double-byte characters, without the checks of the general case.
        size_t run_start = i;
        while (i + 1 < size) {
            int16_t row = lead_row[in[i]];
            if (row < 0)
                break;
            const Utf8Char &pair = pair_utf8[row][in[i + 1]];
            if (pair.length == 0)
                break;
            memcpy(out + n, &pair, 4);  // the length byte lands beyond the character
            n += pair.length;
            i += 2;
        }
        if (i != run_start)
            continue;
        Utf8Char packed;
        if (single_table[b] == lead_byte) {
            if (i + 1 == size)
                break;
            packed = pair_utf8[lead_row[b]][in[i + 1]];
            if (packed.length != 0) {
                i += 2;
            } else {
                // An ASCII byte after the lead byte is read again as a character of its own.
                i += in[i + 1] < 0x80 ? 1 : 2;
                packed = replacement_utf8;
                (*replaced)++;
            }
        } else {
            i++;
            packed = single_utf8[b];
            if (packed.length == 0) {
                packed = replacement_utf8;
                (*replaced)++;
            }
        }
        memcpy(out + n, &packed, 4);
        n += packed.length;
    }
    *used = i;
    return n;
}

}  // namespace

bool cp932_init()
{
    iconv_t cd = iconv_open("UCS-4BE", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    int rows = 0;
    for (int b = 0; b < 256; b++) {
        char byte = static_cast<char>(b);
        single_table[b] = b == 0 ? 0 : convert_once(cd, &byte, 1);
        lead_row[b] = -1;
        if (single_table[b] == lead_byte) {
            if (rows == max_lead_rows) {
                single_table[b] = no_character;
                continue;
            }
            lead_row[b] = static_cast<int16_t>(rows);
            for (int t = 0; t < 256; t++) {
                char pair[2] = {byte, static_cast<char>(t)};
                uint32_t code = convert_once(cd, pair, 2);
                pair_table[rows][t] = code == lead_byte ? no_character : code;
            }
            rows++;
        }
    }
    iconv_close(cd);
    for (int b = 0; b < 256; b++) {
        single_utf8[b] = pack_utf8(single_table[b]);
        if (lead_row[b] >= 0)
            for (int t = 0; t < 256; t++)
                pair_utf8[lead_row[b]][t] = pack_utf8(pair_table[lead_row[b]][t]);
    }
    replacement_utf8 = pack_utf8(replacement_character);
    json_safe = true;
    for (int b = 0x80; b < 256; b++) {
        if (single_table[b] < 0xA0)
            json_safe = false;
        if (lead_row[b] >= 0)
            for (int t = 0; t < 256; t++)
                if (pair_table[lead_row[b]][t] < 0xA0)
                    json_safe = false;
    }
    ascii_is_itself = true;
    for (uint32_t b = 0; b < 0x80; b++)
        ascii_is_itself = ascii_is_itself && single_table[b] == b;
    return true;
}

bool cp932_json_safe()
{
    return json_safe;
}

void converter_start(TextConverter *converter, bool escape_json)
{
    converter->escape_json = escape_json;
    converter->has_carry = false;
    converter->carry = 0;
    converter->replaced = 0;
}

void converter_put(TextConverter *converter, const char *data, size_t size, Utf8Sink put, void *sink)
{
    // Each piece of input gives at most 6 bytes of output per byte (a JSON \u escape).
    const size_t piece = 4096;
    char out[6 * piece + 8];
    const unsigned char *in = reinterpret_cast<const unsigned char *>(data);
    if (converter->has_carry && size > 0) {
        unsigned char pair[2] = {converter->carry, in[0]};
        size_t used;
        size_t n = convert_span(pair, 2, converter->escape_json, out, &used, &converter->replaced);
        converter->has_carry = false;
        put(sink, out, n);
        in += used - 1;
        size -= used - 1;
    }
    while (size > 0) {
        size_t take = size < piece ? size : piece;
        size_t used;
        size_t n = convert_span(in, take, converter->escape_json, out, &used, &converter->replaced);
        if (n > 0)
            put(sink, out, n);
        if (used < take && used + 1 == size) {
            converter->has_carry = true;
            converter->carry = in[used];
            return;
        }
        in += used;
        size -= used;
    }
}

void converter_end(TextConverter *converter, Utf8Sink put, void *sink)
{
    if (!converter->has_carry)
        return;
    char out[4];
    put(sink, out, put_utf8(replacement_character, out));
    converter->replaced++;
    converter->has_carry = false;
}

size_t convert_field(const char *field, char *out, uint64_t *replaced)
{
    size_t size = strlen(field);
    size_t used;
    size_t n = convert_span(reinterpret_cast<const unsigned char *>(field), size, false, out, &used, replaced);
    if (used < size) {
        n += put_utf8(replacement_character, out + n);
        (*replaced)++;
    }
    out[n] = '\0';
    return n;
}
