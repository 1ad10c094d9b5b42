// Keys, the shard hash, the posting code and JavaScript strings: the parts of
// the index that search.js must read exactly as they are written here.
#include "search_index/search_index.h"

#include <algorithm>
#include <cstring>

namespace {

const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of a posting digit, or -1.
int digit_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

void append_utf8(uint32_t c, std::string *out)
{
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The 32-bit hash of a run of bytes.
uint32_t text_hash(const char *text, size_t size)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; i++) {
        h ^= static_cast<unsigned char>(text[i]);
        h *= 16777619u;
    }
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

}  // namespace

void line_keys(const char *line, size_t size, std::vector<uint64_t> *keys)
{
    for_each_key(line, size, [keys](uint64_t key) { keys->push_back(key); });
}

uint32_t key_hash(uint64_t key)
{
    uint32_t first = static_cast<uint32_t>((key >> 21) & 0x1FFFFF);
    uint32_t second = static_cast<uint32_t>(key & 0x1FFFFF);
    if (key & triple_key_mark) {
        // The first and the last character fold into one; the middle one is moved above every pair's second.
        uint32_t head = static_cast<uint32_t>((key >> 42) & 0x1FFFFF);
        uint32_t last = second;
        second = first | 0x400000u;
        first = (head * 0x27D4EB2Fu) ^ last;
    }
    uint32_t h = first * 0x9E3779B1u;
    h ^= second;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

uint32_t line_hash(const char *line, size_t size)
{
    uint32_t h = text_hash(line, size);
    // Lines that differ only in a number at their end (numbered titles, user IDs) take the top bits of
    // their hash from what comes before it, so that a term they share names a few line shards, not all.
    size_t stem = size;
    while (stem > 0 && line[stem - 1] >= '0' && line[stem - 1] <= '9')
        stem--;
    if (stem < size && stem >= line_stem_min_bytes)
        h = (text_hash(line, stem) & ~line_stem_spread) | (h & line_stem_spread);
    return h;
}

void append_key_text(uint64_t key, std::string *out)
{
    if (key & triple_key_mark)
        append_utf8(static_cast<uint32_t>((key >> 42) & 0x1FFFFF), out);
    append_utf8(static_cast<uint32_t>((key >> 21) & 0x1FFFFF), out);
    uint32_t second = static_cast<uint32_t>(key & 0x1FFFFF);
    if (second != single_character_mark)
        append_utf8(second, out);
}

namespace {

void append_varint(uint32_t v, std::string *out)
{
    while (v >= 32) {
        out->push_back(digits[32 | (v & 31)]);
        v >>= 5;
    }
    out->push_back(digits[v]);
}

// Reads the varint at *at, as append_varint writes it, and moves past it; false when a byte is no digit
// of the code, or the text ends inside the varint or holds more than seven digits of it.
bool read_varint(const char *text, size_t size, size_t *at, uint64_t *value)
{
    *value = 0;
    for (int shift = 0; *at < size && shift <= 30; shift += 5) {
        int d = digit_value(static_cast<unsigned char>(text[(*at)++]));
        if (d < 0)
            return false;
        *value |= static_cast<uint64_t>(d & 31) << shift;
        if (d < 32)
            return true;
    }
    return false;
}

}  // namespace

void encode_postings(const std::vector<uint32_t> &numbers, std::string *out)
{
    uint32_t previous = 0;
    for (size_t i = 0; i < numbers.size();) {
        append_varint(numbers[i] - previous, out);
        previous = numbers[i++];
        size_t run = 0;
        while (i + run < numbers.size() && numbers[i + run] == previous + run + 1)
            run++;
        if (run >= 3) {
            append_varint(0, out);
            append_varint(static_cast<uint32_t>(run), out);
            previous += static_cast<uint32_t>(run);
            i += run;
        }
    }
}

void encode_key_postings(const std::vector<uint32_t> &numbers, int line_shard_bits, std::string *out)
{
    auto buckets = std::lower_bound(numbers.begin(), numbers.end(), search_bucket_mark);
    if (buckets == numbers.end()) {
        encode_postings(numbers, out);
        return;
    }
    encode_postings(std::vector<uint32_t>(numbers.begin(), buckets), out);
    std::vector<uint32_t> plus_one;
    for (auto b = buckets; b != numbers.end(); ++b) {
        uint32_t shard = shard_of((*b - search_bucket_mark) << 16, line_shard_bits) + 1;
        if (plus_one.empty() || plus_one.back() != shard)
            plus_one.push_back(shard);
    }
    out->push_back('.');
    encode_postings(plus_one, out);
}

bool decode_postings(const char *text, size_t size, std::vector<uint32_t> *numbers)
{
    uint64_t previous = 0, value = 0;
    bool run = false;  // the value is the count of a run
    for (size_t i = 0; i < size;) {
        if (!read_varint(text, size, &i, &value))
            return false;
        if (run) {
            // A run reaches no number the index could hold, so that a short code cannot ask for billions.
            if (value == 0 || previous + value > search_max_number)
                return false;
            for (uint64_t k = 0; k < value; k++)
                numbers->push_back(static_cast<uint32_t>(++previous));
            run = false;
        } else if (value == 0) {
            // A run follows a number.
            if (previous == 0)
                return false;
            run = true;
        } else {
            if (previous + value > UINT32_MAX)
                return false;
            previous += value;
            numbers->push_back(static_cast<uint32_t>(previous));
        }
    }
    return !run;
}

namespace {

// Returns the bytes that the line shares with the line before it, whole characters alone, and sets
// *units to their length in UTF-16 code units.
size_t line_shared_prefix(const char *before, size_t before_size, const char *line, size_t size, uint32_t *units)
{
    size_t at = 0;
    *units = 0;
    while (at < size && at < before_size) {
        size_t here = at, there = at;
        uint32_t c = utf8_next(line, size, &here);
        if (utf8_next(before, before_size, &there) != c || here != there ||
            memcmp(line + at, before + at, here - at) != 0)
            break;
        *units += c >= 0x10000 ? 2 : 1;
        at = here;
    }
    return at;
}

}  // namespace

std::string line_shard_start(uint32_t s)
{
    return line_shard_head + std::to_string(s) + ",[\n";
}

size_t append_line_entry_head(const char *before, size_t before_size, const char *line, size_t size,
                              const char *code, size_t code_size, std::string *out)
{
    uint32_t units = 0;
    size_t shared = before == nullptr ? 0 : line_shared_prefix(before, before_size, line, size, &units);
    out->push_back('"');
    append_varint(units, out);
    out->append(code, code_size);
    out->push_back(' ');
    return shared;
}

bool read_line_code_head(const char *code, size_t size, size_t *at, uint32_t *units)
{
    uint64_t value = 0;
    if (!read_varint(code, size, at, &value) || value > UINT32_MAX)
        return false;
    *units = static_cast<uint32_t>(value);
    return true;
}

void append_js_string(const char *text, size_t size, std::string *out)
{
    out->push_back('"');
    append_js_string_body(text, size, out);
    out->push_back('"');
}

void append_shard_key(uint64_t key, std::string *out)
{
    std::string text;
    append_key_text(key, &text);
    append_js_string_body(text.data(), text.size(), out);
    if (!(key & triple_key_mark))
        out->append("\\n");
    if ((key & 0x1FFFFF) == single_character_mark)
        out->append("\\n");
}

void append_js_string_body(const char *text, size_t size, std::string *out)
{
    json_string_body(text, size, [out](const char *piece, size_t length) { out->append(piece, length); },
                     json_page_escapes);
}
