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
// How many bytes may lead a pair; a further lead byte starts no character.
const int max_lead_bytes = 128;

// The UTF-8 form of a character of the Basic Multilingual Plane, laid out
// so that the text loop copies all four bytes at once and keeps the length.
struct Utf8Char {
    char bytes[3];
    unsigned char length;          // 0: no character
};

Utf8Char single_utf8[256];
Utf8Char replacement_utf8;

// The text loop's table, one entry for every two bytes, indexed by the two
// bytes read as one native 16-bit word: the UTF-8 form of the character
// they start (three bytes, padded) and, in the fourth byte, its length and
// its kind.  An entry of neither kind is left to the careful path: no
// character, a lead byte without its pair.  An entry is copied whole, so
// the bytes of the word are in memory order; info_shift finds the fourth.
uint32_t pair_entries[65536];
const int info_shift = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 24 : 0;
const int length_shift = info_shift + 6;                  // the top two bits
const uint32_t entry_pair = 0x08u << info_shift;          // a character of both bytes
const uint32_t entry_single = 0x04u << info_shift;        // a character of the first byte
const uint32_t entry_json_special = 0x02u << info_shift;  // the same, but an ASCII byte JSON escapes
const uint32_t entry_cr_lf = 0x01u << info_shift;         // the CR of a CR LF

// Where CR LF is in pair_entries, and the entry that reads it as one LF.
unsigned cr_lf_index;
uint32_t lf_pair_entry;

// Returns the index in pair_entries of the two bytes at p.
inline unsigned pair_index(const unsigned char *p)
{
    uint16_t word;
    memcpy(&word, p, 2);
    return word;
}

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

// Returns the table entry for a character of the kind (one of the entry_ bits) or for none.
uint32_t make_entry(Utf8Char c, uint32_t kind)
{
    unsigned char bytes[4];
    memcpy(bytes, c.bytes, 3);
    bytes[3] = static_cast<unsigned char>(c.length == 0 ? 0 : c.length << 6 | kind >> info_shift);
    uint32_t entry;
    memcpy(&entry, bytes, 4);
    return entry;
}

// Returns the entry of the two bytes at p for the double-byte loops: CR LF, when
// CRs are dropped, is a character of two bytes, an LF.
template <bool unix_lines>
inline uint32_t pair_entry(const unsigned char *p)
{
    unsigned index = pair_index(p);
    uint32_t entry = pair_entries[index];
    return unix_lines && index == cr_lf_index ? lf_pair_entry : entry;
}

// Appends the character of a table entry; returns its length.
inline size_t put_entry(uint32_t entry, char *out)
{
    memcpy(out, &entry, 4);  // the fourth byte lands beyond the character
    return entry >> length_shift & 3;
}

// Converts the bytes into out (room for 6 bytes per input byte plus 4),
// JSON-escaping ASCII or dropping the CR of each CR LF when asked; a lead byte
// (or, dropping CRs, a CR) at the very end is left for the caller.  Returns
// the bytes written.  Runs of one kind go through loops
// whose step does not depend on what the table says, so that the next
// lookups need not wait for this one.
template <bool escape_json, bool unix_lines>
size_t convert_bytes(const unsigned char *in, size_t size, char *out, size_t *used, uint64_t *replaced)
{
    const uint32_t plain_single =
        entry_single | (escape_json ? 0 : entry_json_special) | (escape_json || unix_lines ? 0 : entry_cr_lf);
    size_t n = 0;
    size_t i = 0;
    while (i < size) {
        size_t start = i;
        // A run of double-byte characters, two at a time where it can.
        while (size - i >= 4) {
            uint32_t first = pair_entry<unix_lines>(in + i);
            uint32_t second = pair_entry<unix_lines>(in + i + 2);
            if ((first & second & entry_pair) == 0)
                break;
            n += put_entry(first, out + n);
            n += put_entry(second, out + n);
            i += 4;
        }
        while (i + 1 < size) {
            uint32_t entry = pair_entry<unix_lines>(in + i);
            if ((entry & entry_pair) == 0)
                break;
            n += put_entry(entry, out + n);
            i += 2;
        }
        // A run of single-byte characters: ASCII eight bytes at once.
        if (ascii_is_itself)
            while (size - i >= 8) {
                uint64_t word = swar_load(in + i);
                if ((word & swar_highs) != 0 || (escape_json && swar_json_special(word) != 0) ||
                    (unix_lines && swar_has_byte(word, '\r') != 0))
                    break;
                memcpy(out + n, in + i, 8);
                n += 8;
                i += 8;
            }
        while (i + 1 < size) {
            uint32_t entry = pair_entries[pair_index(in + i)];
            if ((entry & plain_single) == 0)
                break;
            n += put_entry(entry, out + n);
            i++;
        }
        if (i != start)
            continue;
        // The careful path: the last byte, an ASCII byte JSON escapes, a
        // lead byte without its pair, and bytes that start no character.
        unsigned char b = in[i];
        if (escape_json && b < 0x80 && ascii_is_itself && json_special_ascii(b)) {
            n += json_escape_byte(b, out + n);
            i++;
            continue;
        }
        if (unix_lines && b == '\r' && i + 1 == size)
            break;
        Utf8Char packed;
        if (single_table[b] == lead_byte) {
            if (i + 1 == size)
                break;
            // A pair that is a character went through the loop above.
            // An ASCII byte after the lead byte is read again as a character of its own.
            i += in[i + 1] < 0x80 ? 1 : 2;
            packed = replacement_utf8;
            (*replaced)++;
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

size_t convert_span(const unsigned char *in, size_t size, const TextConverter *converter, char *out, size_t *used,
                    uint64_t *replaced)
{
    if (converter->escape_json)
        return convert_bytes<true, false>(in, size, out, used, replaced);
    if (converter->unix_lines)
        return convert_bytes<false, true>(in, size, out, used, replaced);
    return convert_bytes<false, false>(in, size, out, used, replaced);
}

}  // namespace

bool cp932_init()
{
    iconv_t cd = iconv_open("UCS-4BE", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    int leads = 0;
    json_safe = true;
    for (int b = 0; b < 256; b++) {
        char byte = static_cast<char>(b);
        single_table[b] = b == 0 ? 0 : convert_once(cd, &byte, 1);
        if (single_table[b] == lead_byte && ++leads > max_lead_bytes)
            single_table[b] = no_character;
        single_utf8[b] = pack_utf8(single_table[b]);
        if (single_table[b] != lead_byte && b >= 0x80 && single_table[b] < 0xA0)
            json_safe = false;
    }
    ascii_is_itself = true;
    for (uint32_t b = 0; b < 0x80; b++)
        ascii_is_itself = ascii_is_itself && single_table[b] == b;
    for (int b = 0; b < 256; b++) {
        if (single_table[b] != lead_byte) {
            bool json_special = b < 0x80 && ascii_is_itself && json_special_ascii(static_cast<unsigned char>(b));
            uint32_t entry = make_entry(single_utf8[b], json_special ? entry_json_special : entry_single);
            for (int t = 0; t < 256; t++) {
                unsigned char bytes[2] = {static_cast<unsigned char>(b), static_cast<unsigned char>(t)};
                bool cr_lf = b == '\r' && t == '\n';
                pair_entries[pair_index(bytes)] = cr_lf ? make_entry(single_utf8[b], entry_cr_lf) : entry;
            }
            continue;
        }
        for (int t = 0; t < 256; t++) {
            char pair[2] = {static_cast<char>(b), static_cast<char>(t)};
            uint32_t code = convert_once(cd, pair, 2);
            if (code == lead_byte)
                code = no_character;
            if (code < 0xA0)
                json_safe = false;
            unsigned char bytes[2] = {static_cast<unsigned char>(b), static_cast<unsigned char>(t)};
            pair_entries[pair_index(bytes)] = make_entry(pack_utf8(code), entry_pair);
        }
    }
    iconv_close(cd);
    const unsigned char cr_lf[2] = {'\r', '\n'};
    cr_lf_index = pair_index(cr_lf);
    lf_pair_entry = make_entry(single_utf8[static_cast<unsigned char>('\n')], entry_pair);
    replacement_utf8 = pack_utf8(replacement_character);
    return true;
}

bool cp932_json_safe()
{
    return json_safe;
}

void converter_start(TextConverter *converter, bool escape_json)
{
    converter->escape_json = escape_json;
    converter->unix_lines = false;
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
        size_t n = convert_span(pair, 2, converter, out, &used, &converter->replaced);
        converter->has_carry = false;
        put(sink, out, n);
        in += used - 1;
        size -= used - 1;
    }
    while (size > 0) {
        size_t take = size < piece ? size : piece;
        size_t used;
        size_t n = convert_span(in, take, converter, out, &used, &converter->replaced);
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
    converter->has_carry = false;
    if (converter->carry == '\r') {
        put(sink, "\r", 1);
        return;
    }
    char out[4];
    put(sink, out, put_utf8(replacement_character, out));
    converter->replaced++;
}

size_t convert_field(const char *field, char *out, uint64_t *replaced)
{
    size_t size = strlen(field);
    size_t used;
    size_t n = convert_bytes<false, false>(reinterpret_cast<const unsigned char *>(field), size, out, &used, replaced);
    if (used < size) {
        n += put_utf8(replacement_character, out + n);
        (*replaced)++;
    }
    out[n] = '\0';
    return n;
}
