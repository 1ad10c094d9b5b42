// Writes the vectors that search.js is checked against (check_vectors.js):
// posting lists with their code, the codes of triples that name line shards,
// malformed codes, the keys of lines, the hash and shards of keys, and
// JavaScript string literals.
//
//   search_vectors OUT.json
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "normalize/normalize.h"
#include "search_index/search_index.h"

namespace {

// Appends a whole literal, quotes included, to what is already there. The same writer serves for
// the index's files and for this JSON, so its literals have to be valid in both.
void json_string(const std::string &text, std::string *out)
{
    append_js_string(text.data(), text.size(), out);
}

// Writes {7, 700} as [7,700] and an empty list as [].
void json_numbers(const std::vector<uint32_t> &numbers, std::string *out)
{
    out->push_back('[');
    for (size_t i = 0; i < numbers.size(); i++)
        out->append((i ? "," : "") + std::to_string(numbers[i]));
    out->push_back(']');
}

// Ends the program with status 1. The output file is opened only at the very end, so a failed
// check leaves no partly written vectors behind.
[[noreturn]] void fail(const char *why)
{
    fprintf(stderr, "search_vectors: %s\n", why);
    exit(1);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        fail("usage: search_vectors OUT.json");
    // The single numbers stand on both sides of 32, 1024 and 32768, the powers of two with
    // exponents 5, 10 and 15. The list that ends in 1119 has the same edges as gaps: after 30 come
    // 1, 31, 1, 32 and 1024. The rest mix runs of neighbours with jumps.
    std::vector<std::vector<uint32_t>> lists = {
        {1}, {31}, {32}, {33}, {1, 2, 3}, {1023}, {1024}, {32767}, {32768},
        {search_max_number}, {1, search_max_number}, {30, 31, 62, 63, 95, 1119},
        {1, 2, 3, 4}, {7, 8, 9, 10, 12, 13, 14, 20}, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
        23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40},
    };
    // A fixed start, so each run writes the same vectors.
    uint64_t state = 14;
    for (uint32_t gap_limit : {2u, 40u, 2000u, 100000u}) {
        std::vector<uint32_t> list;
        uint32_t n = 0;
        for (int i = 0; i < 200; i++) {
            // A linear congruential step; the unsigned product wraps at 64 bits, which is well
            // defined.
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // Takes the upper bits, as the low bits of such a generator repeat after short
            // periods. Adding 1 keeps the numbers strictly ascending: a limit of 2 gives gaps of 1
            // or 2. Even 200 gaps of 100000 reach only 20 million, far from overflowing 32 bits.
            n += 1 + static_cast<uint32_t>((state >> 33) % gap_limit);
            if (n > search_max_number)
                break;
            list.push_back(n);
        }
        lists.push_back(list);
    }
    std::string out = "{\n\"postings\": [\n";
    for (size_t i = 0; i < lists.size(); i++) {
        std::string code;
        encode_postings(lists[i], &code);
        std::vector<uint32_t> back;
        // The code must survive its own decoder before it is handed to the JavaScript side as a
        // reference.
        if (!decode_postings(code.data(), code.size(), &back) || back != lists[i])
            fail("a posting list does not decode to itself");
        out.append(i ? ",\n" : "");
        out.append("{\"numbers\": ");
        json_numbers(lists[i], &out);
        out.append(", \"code\": ");
        json_string(code, &out);
        out.append("}");
    }
    // A triple's list: message numbers, then line buckets, which its code names by their line shards.
    out.append("\n],\n\"key_codes\": [\n");
    // Values below the mark are message numbers, and those from it on are line buckets, so in an
    // ascending list the numbers come first. The last list below has no buckets at all.
    const uint32_t mark = search_bucket_mark;
    std::vector<std::vector<uint32_t>> key_lists = {
        {1, 2, 3, 4, 9, mark, mark + 1, mark + 2, mark + 0x8000, mark + 0xFFFF},
        {search_max_number, mark + 0x1234},
        {7, 700, 7000},
    };
    bool first = true;
    for (const std::vector<uint32_t> &list : key_lists) {
        for (int bits : {0, 1, 6, 12}) {
            std::string code;
            encode_key_postings(list, bits, &code);
            std::vector<uint32_t> numbers, line_shards;
            for (uint32_t n : list) {
                // Works out the expected answer apart from the encoder. A bucket is the upper 16
                // bits of a hash, so it is shifted back into place before shard_of is asked.
                // Several buckets may fall in one shard, which is listed once: with bits 0 the
                // five buckets of the first list give one entry. Only the last entry is compared,
                // so equal shards must come next to each other.
                if (n < mark)
                    numbers.push_back(n);
                else if (line_shards.empty() || line_shards.back() != shard_of((n - mark) << 16, bits))
                    line_shards.push_back(shard_of((n - mark) << 16, bits));
            }
            out.append(first ? "" : ",\n");
            // A flag rather than an index decides on the comma, because two nested loops write
            // into one array.
            first = false;
            out.append("{\"code\": ");
            json_string(code, &out);
            out.append(", \"numbers\": ");
            json_numbers(numbers, &out);
            out.append(", \"line_shards\": ");
            json_numbers(line_shards, &out);
            out.append("}");
        }
    }
    out.append("\n],\n\"malformed\": [");
    const char *malformed[] = {"A", "AB", "BAA", "BA____D", "g", "gg", "BA", "B!", "B=", "____________B", "B g"};
    for (size_t i = 0; i < sizeof malformed / sizeof *malformed; i++) {
        std::string code = malformed[i];
        std::vector<uint32_t> back;
        // Each string must be refused here too, so that both decoders agree on what is malformed.
        if (decode_postings(code.data(), code.size(), &back))
            fail("a malformed posting code decodes");
        out.append(i ? ", " : "");
        json_string(code, &out);
    }
    out.append("],\n\"normalized\": [\n");
    // Texts whose normal form differs between NFKC with lower case alone and the index's normalisation.
    const char *texts_to_normalize[] = {"ΟΔΟΣ", "ὀδός", "ΣΑΣσας", "ς", "ｶﾀｶﾅ", "ｶﾞｲﾄﾞ", "ＡＢＣ",
                                        "㍻", "Ⅻ", "ﬁ", "İstanbul", "ǅ", ""};
    for (size_t i = 0; i < sizeof texts_to_normalize / sizeof *texts_to_normalize; i++) {
        std::string text = texts_to_normalize[i];
        out.append(i ? ",\n" : "");
        out.append("{\"text\": ");
        json_string(text, &out);
        out.append(", \"normalized\": ");
        json_string(normalize_text(text), &out);
        out.append("}");
    }
    out.append("\n],\n\"lines\": [\n");
    // Covers the empty line, lines of one and two characters, repeated sequences, characters
    // beyond the BMP, halfwidth kana, and characters that need escapes, newlines among them.
    const char *lines[] = {"", "a", "ab", "aaa", "abab", "日本語", "ｶﾞカ", "😀x😀",
                           "a\"b\\c", "tab\there", "\xE2\x80\xA8", "カタカナ かな", "a\nb", "\n\nx\n"};
    // Gathers the keys of all these lines, to which the loops below add more, for the sections on
    // hashes and shards.
    std::vector<uint64_t> all_keys;
    for (size_t i = 0; i < sizeof lines / sizeof *lines; i++) {
        std::vector<uint64_t> keys;
        line_keys(lines[i], std::string(lines[i]).size(), &keys);
        all_keys.insert(all_keys.end(), keys.begin(), keys.end());
        out.append(i ? ",\n" : "");
        out.append("{\"line\": ");
        json_string(lines[i], &out);
        out.append(", \"keys\": [");
        for (size_t k = 0; k < keys.size(); k++) {
            std::string text;
            append_key_text(keys[k], &text);
            out.append(k ? ", " : "");
            json_string(text, &out);
        }
        out.append("]}");
    }
    // A grid of pairs: 37 values of c by 8 of d, 296 keys in all.
    for (uint32_t c = 0x3000; c < 0x3100; c += 7)
        for (uint32_t d = 0x20; d < 0x7F; d += 13)
            all_keys.push_back(search_key(c, d));
    // Keys of a single character have the mark in the second place. The values run from 1 to the
    // last code point, 0x10FFFF.
    for (uint32_t c : {0x1u, 0x7Fu, 0xFFu, 0x4E00u, 0xFFFDu, 0x1F600u, 0x10FFFFu})
        all_keys.push_back(search_key(c, single_character_mark));
    // Eighteen triples. The third character is the first with its lowest bit flipped, 0x40 for
    // 0x41, so it stays within the range of code points.
    for (uint32_t c : {0x1u, 0x41u, 0x3042u, 0x4E00u, 0x1F600u, 0x10FFFFu})
        for (uint32_t d : {0x20u, 0x3093u, 0x10FFFFu})
            all_keys.push_back(search_triple_key(c, d, c ^ 1));
    out.append("\n],\n\"shards\": [\n");
    for (size_t i = 0; i < all_keys.size(); i++) {
        std::string text;
        append_key_text(all_keys[i], &text);
        uint32_t hash = key_hash(all_keys[i]);
        out.append(i ? ",\n" : "");
        out.append("{\"key\": ");
        json_string(text, &out);
        out.append(", \"hash\": " + std::to_string(hash) + ", \"shards\": [");
        // Lists the shard of the key for each number of bits from 0 up to and including the
        // maximum.
        for (int bits = 0; bits <= search_max_shard_bits; bits++)
            out.append((bits ? "," : "") + std::to_string(shard_of(hash, bits)));
        out.append("]}");
    }
    // One posting shard's key string and codes, with the keys and codes they stand for.
    std::string keys_body, codes_body, entries;
    std::set<uint64_t> in_shard;  // a shard holds each key once
    // Takes every 37th key. The three strings grow together in this loop, so the key, the code and
    // the entry at one position belong together; the skip of a repeated key must therefore come
    // before any of them is touched.
    for (size_t i = 0; i < all_keys.size(); i += 37) {
        if (!in_shard.insert(all_keys[i]).second)
            continue;
        // Two numbers made from the position, 38 and 77 for i = 37, so each key has a code tied to
        // its place.
        std::vector<uint32_t> numbers = {static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i + 40)};
        std::string code, text;
        encode_postings(numbers, &code);
        append_shard_key(all_keys[i], &keys_body);
        // Each code is followed by a space, the last one too.
        codes_body.append(code + " ");
        append_key_text(all_keys[i], &text);
        entries.append(entries.empty() ? "[" : ", [");
        json_string(text, &entries);
        entries.append(", ");
        json_string(code, &entries);
        entries.append("]");
    }
    out.append("\n],\n\"shard\": {\"keys\": ");
    // The quotes go inside the JSON string, so the reader gets the source of a string literal and
    // has to evaluate it to reach the keys.
    json_string("\"" + keys_body + "\"", &out);
    out.append(", \"codes\": ");
    json_string("\"" + codes_body + "\"", &out);
    out.append(", \"entries\": [" + entries + "]},\n\"literals\": [\n");
    const char *texts[] = {"", "plain", "\"quoted\"", "back\\slash", "\x01\x1f\x7f", "line\nfeed",
                           "\xE2\x80\xA8\xE2\x80\xA9", "</script>", "日本語", "\xFF\xFEx"};
    for (size_t i = 0; i < sizeof texts / sizeof *texts; i++) {
        // The text is encoded twice: once into the literal, and once more to carry that literal's
        // source within the JSON. The word plain becomes "plain", and then "\"plain\"".
        std::string literal;
        json_string(texts[i], &literal);
        out.append(i ? ",\n" : "");
        out.append("{\"literal\": ");
        json_string(literal, &out);
        out.append(", \"text\": ");
        json_string(texts[i], &out);
        out.append("}");
    }
    // A line shard written by the index, its lines with their codes: lines that share prefixes of
    // characters in and beyond the BMP, two of them apart in the low surrogate alone, and escapes.
    out.append("\n],\n\"line_shard\": {\"file\": ");
    const char *shard_lines[] = {"\xF0\x9F\x98\x80\xF0\x9F\x98\x81tail", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80tail",
                                 "\xF0\x9F\x98\x80\xF0\x9F\x98\x80tall", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80tallest",
                                 "\xE8\xAD\xB0\xE4\xBA\x8B\xE9\x8C\xB2\xE3\x82\x92", "\xE8\xAD\xB0\xE4\xBA\x8B\xE9\x8C\xB2 #12",
                                 "\xE8\xAD\xB0\xE4\xBA\x8B\xE9\x8C\xB2 #7", "say \"hi\" \\ now", "say \"hi\" \\ \xE2\x80\xA8x",
                                 "usr01234", "usr0123", "usr01235", "\xEF\xBD\xB6\xEF\xBE\x9E\xEF\xBD\xB2\xEF\xBE\x84\xEF\xBE\x9E"};
    {
        SearchMemoryFiles files;
        SearchIndex index;
        index.sink = &search_memory_sink;
        index.sink_context = &files;
        // Large enough for all these lines to fit in one shard, which is checked after the index
        // is ended.
        index.line_shard_target = 1u << 20;
        std::vector<std::pair<std::string, std::string>> expected;
        if (!search_index_begin(&index, "site"))
            fail(index.error.c_str());
        uint32_t number = 0;
        for (const char *line : shard_lines) {
            SearchFields fields{"", "", "", "", "", "", ""};
            std::string code;
            // The number is raised before it is used, so messages count from 1. Each line is
            // distinct and in a message of its own, so its expected code is that of a list of one
            // number.
            encode_postings({++number}, &code);
            expected.emplace_back(line, code);
            // The message must be added before its line. The line is given as its own normalised
            // form, so the shard depends on nothing from normalize_text.
            if (!search_index_add(&index, number, fields) ||
                !search_index_line(&index, line, strlen(line), line, strlen(line)))
                fail(index.error.c_str());
        }
        if (!search_index_end(&index) || index.summary.line_shard_bits != 0)
            fail("the line shard cannot be written");
        // Orders the pairs by the bytes of their lines; as no line occurs twice, the codes never
        // decide.
        std::sort(expected.begin(), expected.end());
        json_string(files.files["search/l000.js"], &out);
        // Lines and codes alternate in one flat array, not in pairs.
        out.append(", \"lines\": [");
        for (size_t i = 0; i < expected.size(); i++) {
            out.append(i ? ", " : "");
            json_string(expected[i].first, &out);
            out.append(", ");
            json_string(expected[i].second, &out);
        }
        out.append("]}\n}\n");
    }
    FILE *file = fopen(argv[1], "wb");
    // The close is checked as well, because buffered bytes may reach the disk only then and a full
    // disk would otherwise go unnoticed.
    if (file == nullptr || fwrite(out.data(), 1, out.size(), file) != out.size() || fclose(file) != 0)
        fail("cannot write the vectors");
    return 0;
}
