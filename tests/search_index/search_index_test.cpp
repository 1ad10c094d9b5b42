// The search index: the posting code, the keys of a line, the shard hash,
// JavaScript strings, and the writer's shards, which must not depend on the
// memory budget nor on the order in which messages come.
#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "line_shard_reader.h"
#include "search_index/search_index.h"
#include "test_support.h"

namespace {

// ---- Posting code -------------------------------------------------------------

struct CodeCase {
    std::vector<uint32_t> numbers;
    const char *code;
};

class PostingCode : public testing::TestWithParam<CodeCase> {};

TEST_P(PostingCode, EncodesAndDecodes)
{
    std::string code;
    encode_postings(GetParam().numbers, &code);
    EXPECT_EQ(code, GetParam().code);
    std::vector<uint32_t> back;
    ASSERT_TRUE(decode_postings(code.data(), code.size(), &back));
    EXPECT_EQ(back, GetParam().numbers);
}

// A digit holds 5 bits, low bits first; 32 and above means another digit follows.
// Three or more numbers in a row after a number are a difference 0 and their count.
INSTANTIATE_TEST_SUITE_P(Table, PostingCode, testing::Values(
    CodeCase{{}, ""},
    CodeCase{{1}, "B"},
    CodeCase{{31}, "f"},
    CodeCase{{32}, "gB"},
    CodeCase{{1, 2, 3}, "BBB"},
    CodeCase{{1023}, "_f"},
    CodeCase{{1024}, "ggB"},
    CodeCase{{32767}, "__f"},
    CodeCase{{32768}, "gggB"},
    CodeCase{{search_max_number}, "____D"},
    CodeCase{{5, 37, 38}, "FgBB"},
    CodeCase{{1, 2, 3, 4}, "BAD"},
    CodeCase{{7, 8, 9, 10, 12, 13, 14, 20}, "HADCBBG"},
    CodeCase{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
              29, 30, 31, 32, 33, 34},
             "BAhB"},
    CodeCase{{search_max_number - 3, search_max_number - 2, search_max_number - 1, search_max_number}, "8___DAD"}));

// A key's message numbers, then a full stop and the line shards of its buckets, each once, plus one.
TEST(PostingCode, PutsTheLineShardsAfterAFullStop)
{
    struct Case {
        std::vector<uint32_t> numbers;
        int line_shard_bits;
        const char *code;
    };
    const uint32_t mark = search_bucket_mark;
    for (const Case &c : std::vector<Case>{
             {{1, 2}, 16, "BB"},
             {{3, mark}, 16, "D.B"},
             {{3, mark}, 0, "D.B"},
             {{3, mark + 1, mark + 2, mark + 3, mark + 4}, 16, "D.CAD"},
             {{3, mark + 1, mark + 2, mark + 3, mark + 4}, 15, "D.BBB"},
             {{3, mark + 1, mark + 2, mark + 3, mark + 4}, 0, "D.B"},
             {{mark + 0x1234, mark + 0x9FFF}, 4, ".CI"},
             {{mark + 65535}, 16, ".gggC"}}) {
        std::string code;
        encode_key_postings(c.numbers, c.line_shard_bits, &code);
        EXPECT_EQ(code, c.code) << c.line_shard_bits;
    }
}

class MalformedCode : public testing::TestWithParam<const char *> {};

TEST_P(MalformedCode, IsRefused)
{
    std::string code = GetParam();
    std::vector<uint32_t> numbers;
    EXPECT_FALSE(decode_postings(code.data(), code.size(), &numbers));
}

// A run before any number, a run without its count or of none, a run past the last number the index
// holds, a digit that goes on at the end, bytes outside the digits, and a number past 32 bits.
INSTANTIATE_TEST_SUITE_P(Table, MalformedCode,
                         testing::Values("A", "AB", "BA", "BAA", "BA____D", "g", "Bgg", "B!", "B=", "B g",
                                         "_______B"));

// ---- Keys -----------------------------------------------------------------------

struct KeyCase {
    const char *line;
    std::vector<const char *> keys;  // each key's characters in UTF-8
};

class LineKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(LineKeys, AreEveryCharacterPairAndTriple)
{
    std::string line = GetParam().line;
    std::vector<uint64_t> keys;
    line_keys(line.data(), line.size(), &keys);
    std::vector<std::string> texts;
    for (uint64_t key : keys) {
        std::string text;
        append_key_text(key, &text);
        texts.push_back(text);
    }
    EXPECT_EQ(texts, std::vector<std::string>(GetParam().keys.begin(), GetParam().keys.end()));
}

INSTANTIATE_TEST_SUITE_P(Table, LineKeys, testing::Values(
    KeyCase{"", {}},
    KeyCase{"a", {"a"}},
    KeyCase{"abc", {"a", "b", "ab", "c", "bc", "abc"}},
    KeyCase{"abcd", {"a", "b", "ab", "c", "bc", "abc", "d", "cd", "bcd"}},
    KeyCase{"aa", {"a", "a", "aa"}},
    // 日本
    KeyCase{"\xE6\x97\xA5\xE6\x9C\xAC", {"\xE6\x97\xA5", "\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"}},
    // U+1F600 and x: four bytes are one character
    KeyCase{"\xF0\x9F\x98\x80x", {"\xF0\x9F\x98\x80", "x", "\xF0\x9F\x98\x80x"}},
    // A cut character, a stray continuation byte, an overlong form, a surrogate: U+FFFD for each byte
    KeyCase{"\xE6\x97", {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"}},
    KeyCase{"\xC0\xAF", {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"}},
    KeyCase{"\xED\xA0\x80", {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD",
                             "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}));

// ---- Shards ---------------------------------------------------------------------

// The writer groups postings by the top 16 bits of the hash and cuts the shards out of
// those groups, so every shard count must take the top bits.
TEST(ShardAssignment, TakesTheTopBitsOfTheHash)
{
    for (uint32_t c = 0x3040; c < 0x30A0; c++) {
        uint32_t hash = key_hash(search_key(c, 0x30A2));
        for (int bits = 0; bits <= search_max_shard_bits; bits++) {
            EXPECT_LT(shard_of(hash, bits), 1u << bits);
            EXPECT_EQ(shard_of(hash, bits), (hash >> 16) >> (16 - bits));
        }
    }
}

// Keys of one script, which differ in a few low bits, spread evenly over the shards.
TEST(ShardAssignment, SpreadsNeighbouringKeys)
{
    const int bits = 6;
    std::vector<int> counts(1 << bits);
    int keys = 0;
    for (uint32_t c = 0x3041; c < 0x3097; c++)
        for (uint32_t d = 0x3041; d < 0x3097; d++, keys++)
            counts[shard_of(key_hash(search_key(c, d)), bits)]++;
    for (uint32_t c = 0x4E00; c < 0x4E00 + 2000; c++, keys++)
        counts[shard_of(key_hash(search_key(c, single_character_mark)), bits)]++;
    double mean = static_cast<double>(keys) / counts.size();
    for (int count : counts) {
        EXPECT_GT(count, mean * 0.8);
        EXPECT_LT(count, mean * 1.2);
    }
}

// Lines that differ only in their closing number (numbered titles, user IDs) lie in an eighth of the
// line shards, so that a term they share names those; other lines, and numbers with too short a stem,
// spread over all of them.
TEST(ShardAssignment, NumberedLinesShareAnEighthOfTheLineShards)
{
    const int bits = 6;
    struct Group {
        std::string stem;
        bool placed;       // whether the stem places the line
        size_t most;       // most line shards the group's 2,000 lines may take
    };
    const Group groups[] = {
        {"\xE5\xAE\x9A\xE4\xBE\x8B\xE4\xBC\x9A #", true, 8},  // a Japanese title and a number
        {"usr", true, 8},
        {"ab", false, 64},        // too short a stem: spread as any line
        {"", false, 64},          // digits alone
        {"usr", false, 64},       // digits inside a line, not at its end
    };
    for (size_t g = 0; g < sizeof groups / sizeof groups[0]; g++) {
        std::set<uint32_t> shards;
        for (int n = 0; n < 2000; n++) {
            std::string line = groups[g].stem + std::to_string(10000 + n) + (g == 4 ? "x" : "");
            shards.insert(shard_of(line_hash(line.data(), line.size()), bits));
        }
        if (groups[g].placed)
            EXPECT_LE(shards.size(), groups[g].most) << g;
        else
            EXPECT_GT(shards.size(), 56u) << g;
    }
    // Within its eighth a group still spreads: its lines take every shard of it.
    std::set<uint32_t> shards;
    for (int n = 0; n < 2000; n++) {
        std::string line = "usr" + std::to_string(n);
        shards.insert(shard_of(line_hash(line.data(), line.size()), bits));
    }
    EXPECT_EQ(shards.size(), 8u);
}

// ---- JavaScript strings -----------------------------------------------------------

struct StringCase {
    std::string text;
    const char *literal;
};

class JsString : public testing::TestWithParam<StringCase> {};

TEST_P(JsString, IsQuotedAndEscaped)
{
    std::string out;
    append_js_string(GetParam().text.data(), GetParam().text.size(), &out);
    EXPECT_EQ(out, GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(Table, JsString, testing::Values(
    StringCase{"", "\"\""},
    StringCase{"a\"b\\c", "\"a\\\"b\\\\c\""},
    StringCase{std::string("\x00\x1f\n", 3), "\"\\u0000\\u001f\\u000a\""},
    StringCase{"\x7f</script>", "\"\x7f</script>\""},
    StringCase{"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
    // あ stays; a byte that begins no character becomes U+FFFD
    StringCase{"\xE3\x81\x82\xFF", "\"\xE3\x81\x82\xEF\xBF\xBD\""}));

// ---- The writer -------------------------------------------------------------------

struct TableMessage {
    uint32_t number;
    const char *title, *handle, *user_id, *date;
    std::vector<const char *> lines;  // already normal except where upper case is
};

// Lower-cases ASCII: the stand-in for the caller's normalisation.
std::string lower(const char *text)
{
    std::string out = text;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

const std::vector<TableMessage> board = {
    {3, "Meeting notes", "taro", "ABC01", "1996-11-20 21:07", {"Minutes attached.", "", "See you"}},
    {1, "", "hanako", "abc02", "1996-11-19 08:00", {}},
    // 本日の会合 / 次回
    {7, "\xE6\x9C\xAC\xE6\x97\xA5", "jiro", "XYZ", "1996-12-01 10:00",
     {"\xE6\x9C\xAC\xE6\x97\xA5\xE3\x81\xAE\xE4\xBC\x9A\xE5\x90\x88", "\xE6\xAC\xA1\xE5\x9B\x9E"}},
    {4, "<script>", "\"q\"", "u\\1", "bad date", {"a\tb", "</script>"}},
    {search_max_number, "last", "z", "z", "2000-01-01 00:00", {"end"}},
};

// Adds the messages in the given order, each with its lines; the normal form lower-cases ASCII.
bool add_board(SearchIndex *index, const std::vector<TableMessage> &messages)
{
    for (const TableMessage &m : messages) {
        std::string title = lower(m.title), handle = lower(m.handle), user = lower(m.user_id);
        SearchFields fields{m.title, m.handle, m.user_id, m.date, title.c_str(), handle.c_str(), user.c_str()};
        if (!search_index_add(index, m.number, fields))
            return false;
        for (const char *line : m.lines) {
            std::string normal = lower(line);
            if (!search_index_line(index, line, strlen(line), normal.data(), normal.size()))
                return false;
        }
    }
    return true;
}

// The inside of a JavaScript string as the index writes it, unescaped.
std::string unescape(const std::string &body)
{
    std::string out;
    for (size_t i = 0; i < body.size(); i++) {
        if (body[i] != '\\') {
            out.push_back(body[i]);
        } else if (body[++i] == 'n') {
            out.push_back('\n');
        } else if (body[i] == 'u') {
            unsigned c = static_cast<unsigned>(std::stoul(body.substr(i + 1, 4), nullptr, 16));
            i += 4;
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {  // U+2028 and U+2029
                out.push_back(static_cast<char>(0xE0 | (c >> 12)));
                out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        } else {
            out.push_back(body[i]);
        }
    }
    return out;
}

// The keys of a posting shard with their codes.
std::map<std::string, std::string> read_posting_shard(const std::string &file)
{
    std::map<std::string, std::string> out;
    size_t keys_at = file.find(",\"") + 2, middle = file.find("\",\n\""), end = file.rfind("\",\n");
    if (keys_at < 2 || middle == std::string::npos || end == std::string::npos)
        return out;
    std::string keys = unescape(file.substr(keys_at, middle - keys_at));
    std::string codes = file.substr(middle + 4, end - middle - 4);
    size_t at = 0, code_at = 0;
    while (at < keys.size()) {
        std::string key;
        for (int k = 0; k < 3; k++) {
            size_t start = at;
            if (utf8_next(keys.data(), keys.size(), &at) != '\n')
                key.append(keys, start, at - start);
        }
        size_t space = codes.find(' ', code_at);
        out[key] = codes.substr(code_at, space - code_at);
        code_at = space + 1;
    }
    return out;
}

// Every file the index wrote, by name.
std::map<std::string, std::string> index_files(const TempDir &dir, const SearchIndex &index)
{
    std::map<std::string, std::string> files;
    files["search.js"] = read_file(dir / "search.js");
    char name[32];
    for (uint32_t s = 0; s < (1u << index.summary.shard_bits); s++) {
        snprintf(name, sizeof name, "search/%03u.js", s);
        files[name] = read_file(dir / name);
    }
    for (uint32_t s = 0; s < (1u << index.summary.line_shard_bits); s++) {
        snprintf(name, sizeof name, "search/l%03u.js", s);
        files[name] = read_file(dir / name);
    }
    for (size_t s = 0; s < index.summary.text_firsts.size(); s++) {
        snprintf(name, sizeof name, "search/t%03zu.js", s);
        files[name] = read_file(dir / name);
    }
    for (const auto &entry : std::filesystem::directory_iterator(dir / "search"))
        if (entry.path().filename().string()[0] == 'r')
            files["search/" + entry.path().filename().string()] = read_file(entry.path());
    return files;
}

struct BuildCase {
    const char *name;
    size_t memory_budget;
    size_t posting_shard_target;
    size_t text_shard_target;
    bool shuffled;
    size_t line_shard_target = 32u << 10;
};

class IndexBuild : public testing::TestWithParam<BuildCase> {};

// Spilling every message to a run of its own, many small shards and any order of the
// messages give the same index as one run in memory with the messages in number order.
TEST_P(IndexBuild, GivesTheSameShardsAsOneRunInOrder)
{
    std::vector<TableMessage> sorted = board;
    std::sort(sorted.begin(), sorted.end(),
              [](const TableMessage &a, const TableMessage &b) { return a.number < b.number; });
    const BuildCase &c = GetParam();

    auto build = [](const TempDir &dir, SearchIndex *index, const std::vector<TableMessage> &messages) {
        ASSERT_TRUE(search_index_begin(index, dir.path.c_str())) << index->error;
        ASSERT_TRUE(add_board(index, messages)) << index->error;
        ASSERT_TRUE(search_index_end(index)) << index->error;
    };
    TempDir reference_dir, dir;
    SearchIndex reference;
    reference.posting_shard_target = c.posting_shard_target;
    reference.text_shard_target = c.text_shard_target;
    reference.line_shard_target = c.line_shard_target;
    build(reference_dir, &reference, sorted);

    SearchIndex index;
    index.memory_budget = c.memory_budget;
    index.posting_shard_target = c.posting_shard_target;
    index.text_shard_target = c.text_shard_target;
    index.line_shard_target = c.line_shard_target;
    std::vector<TableMessage> order = c.shuffled ? board : sorted;
    build(dir, &index, order);

    EXPECT_EQ(index.summary.shard_bits, reference.summary.shard_bits);
    // However small the target, there are at most 4096 posting shards; a target of 0 makes
    // shards until each holds less than one byte's share, which here means some empty ones.
    EXPECT_LE(index.summary.shard_bits, search_max_shard_bits);
    if (c.posting_shard_target == 0) {
        EXPECT_GE(index.summary.shard_bits, 8);
    }
    EXPECT_EQ(index.summary.text_firsts, reference.summary.text_firsts);
    EXPECT_EQ(index.summary.line_shard_bits, reference.summary.line_shard_bits);
    EXPECT_EQ(index.summary.lines, reference.summary.lines);
    EXPECT_EQ(index_files(dir, index), index_files(reference_dir, reference));
    EXPECT_EQ(index.summary.postings, reference.summary.postings);
}

INSTANTIATE_TEST_SUITE_P(Table, IndexBuild, testing::Values(
    BuildCase{"one_run_per_message", 1, 256u << 10, 1u << 20, false},
    BuildCase{"shuffled", 64u << 20, 256u << 10, 1u << 20, true},
    BuildCase{"shuffled_small_runs_and_shards", 100, 64, 1, true},
    BuildCase{"one_text_shard_per_message", 64u << 20, 256u << 10, 1, true},
    BuildCase{"most_posting_shards", 100, 0, 1u << 20, true},
    BuildCase{"most_line_shards", 100, 256u << 10, 1u << 20, true, 0}),
    [](const testing::TestParamInfo<BuildCase> &info) { return std::string(info.param.name); });

// A board of many messages whose lines come from a few words, so that most keys and many lines
// are held by messages all over the range of numbers, with gaps between the numbers.
std::vector<TableMessage> generated_board(std::vector<std::string> *storage)
{
    const char *words[] = {"\xE8\xAD\xB0\xE4\xBA\x8B", "Notes", "abcd", "\xE3\x81\x82", "x", "meeting", "12"};
    std::mt19937 random(7);
    storage->reserve(4000);
    std::vector<TableMessage> out;
    for (uint32_t n = 10; n <= 1200; n += 1 + random() % 3) {
        TableMessage m{n, "", "h", "", "1996-01-01 00:00", {}};
        storage->push_back("title " + std::to_string(n % 40));
        m.title = storage->back().c_str();
        storage->push_back("usr" + std::to_string(n % 97));
        m.user_id = storage->back().c_str();
        for (int l = 0, lines = 1 + random() % 4; l < lines; l++) {
            std::string line;
            for (int w = 0, count = 1 + random() % 3; w < count; w++)
                line += words[random() % 7];
            storage->push_back(line);
            m.lines.push_back(storage->back().c_str());
        }
        out.push_back(m);
    }
    return out;
}

struct AdderCase {
    const char *name;
    int adders;
    size_t memory_budget;
};

class IndexAdders : public testing::TestWithParam<AdderCase> {};

// Messages dealt out in turn to adders on threads of their own, each spilling runs of its own,
// give the index that one adder writes with the messages in number order.
TEST_P(IndexAdders, GiveTheSameShardsAsOneInOrder)
{
    std::vector<std::string> storage;
    std::vector<TableMessage> messages = generated_board(&storage);
    messages.insert(messages.end(), board.begin(), board.end());
    std::vector<TableMessage> sorted = messages;
    std::sort(sorted.begin(), sorted.end(),
              [](const TableMessage &a, const TableMessage &b) { return a.number < b.number; });
    std::shuffle(messages.begin(), messages.end(), std::mt19937(11));
    const AdderCase &c = GetParam();

    TempDir reference_dir, dir;
    SearchIndex reference;
    reference.text_shard_target = 4096;
    reference.result_shard_target = 512;
    ASSERT_TRUE(search_index_begin(&reference, reference_dir.path.c_str())) << reference.error;
    ASSERT_TRUE(add_board(&reference, sorted)) << reference.error;
    ASSERT_TRUE(search_index_end(&reference)) << reference.error;

    SearchIndex index;
    index.text_shard_target = 4096;
    index.result_shard_target = 512;
    index.memory_budget = c.memory_budget;
    ASSERT_TRUE(search_index_begin(&index, dir.path.c_str())) << index.error;
    std::vector<SearchAdder *> adders;
    for (int i = 0; i < c.adders; i++) {
        adders.push_back(search_index_adder(&index));
        ASSERT_NE(adders.back(), nullptr) << index.error;
    }
    std::vector<std::thread> threads;
    std::vector<int> failures(c.adders, 0);
    for (int i = 0; i < c.adders; i++)
        threads.emplace_back([&, i] {
            for (size_t k = i; k < messages.size(); k += c.adders) {
                const TableMessage &m = messages[k];
                std::string title = lower(m.title), handle = lower(m.handle), user = lower(m.user_id);
                SearchFields fields{m.title, m.handle, m.user_id, m.date, title.c_str(), handle.c_str(), user.c_str()};
                bool ok = search_adder_add(adders[i], m.number, fields);
                for (const char *line : m.lines) {
                    std::string normal = lower(line);
                    ok = ok && search_adder_line(adders[i], line, strlen(line), normal.data(), normal.size());
                }
                failures[i] += !ok;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(std::count(failures.begin(), failures.end(), 0), c.adders) << index.error;
    ASSERT_TRUE(search_index_end(&index)) << index.error;

    EXPECT_EQ(index.summary.messages, reference.summary.messages);
    EXPECT_EQ(index.summary.postings, reference.summary.postings);
    EXPECT_EQ(index.summary.text_firsts, reference.summary.text_firsts);
    EXPECT_GT(index.summary.text_firsts.size(), 4u);
    EXPECT_EQ(index_files(dir, index), index_files(reference_dir, reference));
}

INSTANTIATE_TEST_SUITE_P(Table, IndexAdders, testing::Values(
    AdderCase{"one_adder_many_runs", 1, 2000},
    AdderCase{"four_adders_in_memory", 4, 64u << 20},
    AdderCase{"four_adders_many_runs", 4, 8000},
    AdderCase{"seven_adders_a_run_per_message", 7, 1}),
    [](const testing::TestParamInfo<AdderCase> &info) { return std::string(info.param.name); });

// A sink that gathers the files in memory and refuses to open one of them.
struct RefusingFiles {
    SearchMemoryFiles files;
    std::string refused;
};

bool refusing_open(void *context, const std::string &relative, std::string *error)
{
    RefusingFiles *r = static_cast<RefusingFiles *>(context);
    if (relative == r->refused) {
        *error = "cannot create " + relative;
        return false;
    }
    return search_memory_sink.open(&r->files, relative, error);
}

bool refusing_put(void *context, const char *data, size_t size, std::string *error)
{
    return search_memory_sink.put(&static_cast<RefusingFiles *>(context)->files, data, size, error);
}

bool refusing_close(void *context, std::string *error)
{
    return search_memory_sink.close(&static_cast<RefusingFiles *>(context)->files, error);
}

void refusing_drop(void *context)
{
    search_memory_sink.drop(&static_cast<RefusingFiles *>(context)->files);
}

const SearchFileSink refusing_sink = {refusing_open, refusing_put, refusing_close, refusing_drop};

// Builds the generated board and the table's, shuffled, with small text and result shards.
bool build_mixed_board(SearchIndex *index, const char *dir)
{
    std::vector<std::string> storage;
    std::vector<TableMessage> messages = generated_board(&storage);
    messages.insert(messages.end(), board.begin(), board.end());
    std::shuffle(messages.begin(), messages.end(), std::mt19937(5));
    index->text_shard_target = 4096;
    index->result_shard_target = 512;
    index->memory_budget = 8000;
    return search_index_begin(index, dir) && add_board(index, messages) && search_index_end(index);
}

// Through a sink, with one context or with a second one for the text and result shards, the index
// holds the files it writes into a directory, and the second context takes those shards alone.
TEST(IndexSinks, TakeTheFilesOfTheDirectory)
{
    TempDir dir;
    SearchIndex reference;
    ASSERT_TRUE(build_mixed_board(&reference, dir.path.c_str())) << reference.error;
    std::map<std::string, std::string> expected = index_files(dir, reference);
    ASSERT_GT(reference.summary.text_firsts.size(), 4u);

    RefusingFiles alone;
    SearchIndex one;
    one.sink = &refusing_sink;
    one.sink_context = &alone;
    ASSERT_TRUE(build_mixed_board(&one, dir.path.c_str())) << one.error;
    EXPECT_EQ(alone.files.files, expected);

    RefusingFiles others, records;
    SearchIndex two;
    two.sink = &refusing_sink;
    two.sink_context = &others;
    two.records_sink_context = &records;
    ASSERT_TRUE(build_mixed_board(&two, dir.path.c_str())) << two.error;
    for (const auto &file : records.files.files)
        EXPECT_TRUE(file.first.compare(0, 8, "search/t") == 0 || file.first.compare(0, 8, "search/r") == 0)
            << file.first;
    EXPECT_EQ(records.files.files.size(), reference.summary.text_firsts.size() + reference.summary.result_shards);
    std::map<std::string, std::string> both = others.files.files;
    both.insert(records.files.files.begin(), records.files.files.end());
    EXPECT_EQ(both.size(), others.files.files.size() + records.files.files.size());
    EXPECT_EQ(both, expected);
    EXPECT_EQ(two.summary.text_firsts, reference.summary.text_firsts);
    EXPECT_EQ(two.summary.text_bytes, reference.summary.text_bytes);
    EXPECT_EQ(two.summary.result_bytes, reference.summary.result_bytes);
    EXPECT_EQ(two.summary.posting_bytes, reference.summary.posting_bytes);
}

// A file that one context cannot take fails the index with its reason, whichever thread writes it,
// and leaves no part of that file behind.
TEST(IndexSinks, AFileRefusedFailsTheIndex)
{
    struct Case {
        const char *file;
        bool in_records;
    };
    const Case cases[] = {
        {"search/t002.js", true}, {"search/r000.js", true}, {"search/000.js", false}, {"search/l000.js", false},
        {"search.js", false},
    };
    for (const Case &c : cases) {
        TempDir dir;
        RefusingFiles others, records;
        (c.in_records ? records : others).refused = c.file;
        SearchIndex index;
        index.sink = &refusing_sink;
        index.sink_context = &others;
        index.records_sink_context = &records;
        EXPECT_FALSE(build_mixed_board(&index, dir.path.c_str())) << c.file;
        EXPECT_EQ(index.error, std::string("cannot create ") + c.file);
        EXPECT_EQ(index.work, nullptr);
        EXPECT_EQ(others.files.files.count(c.file) + records.files.files.count(c.file), 0u) << c.file;
    }
}

// A message added twice, by two adders, is refused.
TEST(IndexWriter, RefusesAMessageTwiceOverTwoAdders)
{
    TempDir dir;
    SearchIndex index;
    ASSERT_TRUE(search_index_begin(&index, dir.path.c_str()));
    SearchAdder *first = search_index_adder(&index), *second = search_index_adder(&index);
    SearchFields fields{"t", "h", "u", "d", "t", "h", "u"};
    EXPECT_TRUE(search_adder_add(first, 5, fields));
    EXPECT_FALSE(search_adder_add(second, 5, fields));
    EXPECT_EQ(index.error, "message 5 is added twice");
    EXPECT_FALSE(search_adder_add(second, 6, fields));
    EXPECT_FALSE(search_index_end(&index));
}

// The postings are exactly the messages whose normalised fields and lines hold each key,
// and the text shards begin where the target cuts them.
TEST(IndexWriter, PostsEveryKeyOfEveryFieldAndLine)
{
    TempDir dir;
    SearchIndex index;
    index.text_shard_target = 1;
    ASSERT_TRUE(search_index_begin(&index, dir.path.c_str())) << index.error;
    ASSERT_TRUE(add_board(&index, board)) << index.error;
    ASSERT_TRUE(search_index_end(&index)) << index.error;

    std::map<uint64_t, std::set<uint32_t>> expected;
    for (const TableMessage &m : board) {
        std::vector<uint64_t> keys;
        std::vector<const char *> texts = {m.title, m.handle, m.user_id};
        texts.insert(texts.end(), m.lines.begin(), m.lines.end());
        for (const char *text : texts) {
            std::string normal = lower(text);
            line_keys(normal.data(), normal.size(), &keys);
        }
        for (uint64_t key : keys)
            expected[key].insert(m.number);
    }
    uint64_t postings = 0;
    for (const auto &entry : expected)
        postings += entry.second.size();
    EXPECT_EQ(index.summary.keys, expected.size());
    EXPECT_EQ(index.summary.postings, postings);
    EXPECT_EQ(index.summary.text_firsts, (std::vector<uint32_t>{1, 3, 4, 7, search_max_number}));

    // The one shard holds each key with its list: "<s" is only in the title of 4, 本日 only in 7,
    // "e" in 3 and in the last message (the date is never searched), and the quotation mark
    // of 4's handle, alone and before q.
    std::map<std::string, std::string> shard = read_posting_shard(read_file(dir / "search/000.js"));
    EXPECT_EQ(shard.size(), expected.size());
    for (const auto &entry : std::vector<std::pair<std::string, std::vector<uint32_t>>>{
             {"<s", {4}}, {"\xE6\x9C\xAC\xE6\x97\xA5", {7}}, {"e", {3, search_max_number}}, {"\"", {4}},
             {"\"q", {4}}}) {
        std::string code;
        encode_postings(entry.second, &code);
        EXPECT_EQ(shard[entry.first], code) << entry.first;
    }
    std::string text = read_file(dir / "search/t002.js");
    EXPECT_EQ(text, "searchText(2,[\n[4,\"<script>\",\"\\\"q\\\"\",\"u\\\\1\",\"bad date\",0,0,0,\"a\\u0009b\","
                    "\"</script>\"],\n]);\n");
}

// The line shards hold every normalised line and field of four characters or more once, in the
// shard of its hash, with the messages that hold it, and each triple's code ends with the line shards
// (each plus one) of the lines it is in; shorter lines are left out, since their terms are keys.
TEST(IndexWriter, KeepsEachLongLineOnceWithItsMessages)
{
    const std::vector<TableMessage> messages = {
        {5, "Same Line", "ab", "x", "d", {"same line", "short", "abc", "same line"}},
        {2, "other", "ab", "x", "d", {"Same line", "SHORT"}},
        {9, "", "ab", "x", "d", {"same linen"}},
    };
    for (size_t budget : {size_t{1}, size_t{64} << 20}) {
        TempDir dir;
        SearchIndex index;
        index.memory_budget = budget;
        index.line_shard_target = 0;
        ASSERT_TRUE(search_index_begin(&index, dir.path.c_str())) << index.error;
        ASSERT_TRUE(add_board(&index, messages)) << index.error;
        ASSERT_TRUE(search_index_end(&index)) << index.error;

        const std::map<std::string, std::string> expected = {
            {"same line", "CD"}, {"short", "CD"}, {"other", "C"}, {"same linen", "J"}};
        std::map<std::string, std::string> found;
        int bits = index.summary.line_shard_bits;
        // A target of 0 cuts shards until each holds less than one byte's share: some are empty.
        EXPECT_GE(bits, 5);
        for (uint32_t s = 0; s < (1u << bits); s++) {
            char name[32];
            snprintf(name, sizeof name, "search/l%03u.js", s);
            uint32_t shard = 0;
            std::vector<std::pair<std::string, std::string>> entries;
            ASSERT_TRUE(read_line_shard(read_file(dir / name), &shard, &entries)) << name;
            EXPECT_EQ(shard, s);
            for (const auto &entry : entries) {
                EXPECT_EQ(shard_of(line_hash(entry.first.data(), entry.first.size()), bits), s) << entry.first;
                EXPECT_TRUE(found.insert(entry).second) << entry.first;
            }
        }
        EXPECT_EQ(found, expected);
        EXPECT_EQ(index.summary.lines, expected.size());

        // "e l" is in "same line" and "same linen"; "abc" is three characters, so no line of its own.
        std::set<uint32_t> line_shards;
        for (const char *line : {"same line", "same linen"})
            line_shards.insert(shard_of(line_hash(line, strlen(line)), bits) + 1);
        std::vector<uint32_t> plus_one(line_shards.begin(), line_shards.end());
        std::string code = "CDE.";
        encode_postings(plus_one, &code);
        std::map<std::string, std::string> keys;
        for (uint32_t s = 0; s < (1u << index.summary.shard_bits); s++) {
            char name[32];
            snprintf(name, sizeof name, "search/%03u.js", s);
            std::map<std::string, std::string> shard = read_posting_shard(read_file(dir / name));
            keys.insert(shard.begin(), shard.end());
        }
        EXPECT_EQ(keys["e l"], code);
        EXPECT_EQ(keys["abc"], "F");
    }
}

// A line shard holds its lines in the order of their bytes, whatever the order of the messages and
// the budget, each written as the UTF-16 code units it shares with the line before, its code, a space
// and the rest: the units of whole characters alone, so that two characters beyond the BMP with
// the same high surrogate share nothing, and the stem rule leaves numbered lines in one shard.
TEST(IndexWriter, WritesEachLineShardInTheOrderOfItsLinesSharingTheirPrefixes)
{
    const std::vector<TableMessage> messages = {
        {6, "", "ab", "x", "d", {"\xF0\x9F\x98\x80\xF0\x9F\x98\x81xy"}},  // U+1F600 U+1F601 xy
        {3, "", "ab", "x", "d", {"\xE5\xAE\x9A\xE4\xBE\x8B\xE4\xBC\x9A #12"}},  // 定例会 #12
        {1, "", "ab", "x", "d", {"usr01234"}},
        {5, "", "ab", "x", "d", {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80" "ab"}},  // U+1F600 U+1F600 ab
        {2, "", "ab", "x", "d", {"usr0125"}},
        {4, "", "ab", "x", "d", {"\xE5\xAE\x9A\xE4\xBE\x8B\xE4\xBC\x9A #3", "usr0125"}},
    };
    const std::string expected =
        "searchSortedLines(0,[\n"
        "\"AB usr01234\","
        "\"GCC 5\","
        "\"AD \xE5\xAE\x9A\xE4\xBE\x8B\xE4\xBC\x9A #12\","
        "\"FE 3\","
        "\"AF \xF0\x9F\x98\x80\xF0\x9F\x98\x80" "ab\","
        "\"CG \xF0\x9F\x98\x81xy\","
        "]);\n";
    for (size_t budget : {size_t{1}, size_t{64} << 20}) {
        for (bool reversed : {false, true}) {
            std::vector<TableMessage> order = messages;
            if (reversed)
                std::reverse(order.begin(), order.end());
            TempDir dir;
            SearchIndex index;
            index.memory_budget = budget;
            ASSERT_TRUE(search_index_begin(&index, dir.path.c_str())) << index.error;
            ASSERT_TRUE(add_board(&index, order)) << index.error;
            ASSERT_TRUE(search_index_end(&index)) << index.error;
            ASSERT_EQ(index.summary.line_shard_bits, 0);
            EXPECT_EQ(read_file(dir / "search/l000.js"), expected) << budget << reversed;
            EXPECT_EQ(index.summary.line_bytes, expected.size());
            EXPECT_EQ(index.summary.lines, 6u);
        }
    }
}

struct RefusalCase {
    const char *name;
    std::vector<uint32_t> numbers;
    bool line_first;
};

class IndexRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(IndexRefusal, SaysWhy)
{
    TempDir dir;
    SearchIndex index;
    ASSERT_TRUE(search_index_begin(&index, dir.path.c_str()));
    SearchFields fields{"t", "h", "u", "d", "t", "h", "u"};
    bool ok = true;
    if (GetParam().line_first)
        ok = search_index_line(&index, "x", 1, "x", 1);
    for (uint32_t n : GetParam().numbers)
        ok = ok && search_index_add(&index, n, fields);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(index.error.empty());
    search_index_abort(&index);
    EXPECT_EQ(index.work, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, IndexRefusal, testing::Values(
    RefusalCase{"number_zero", {0}, false},
    RefusalCase{"number_past_the_largest", {search_max_number + 1}, false},
    RefusalCase{"number_twice", {5, 9, 5}, false},
    RefusalCase{"line_before_any_message", {1}, true}),
    [](const testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

TEST(IndexWriter, RefusesADirectoryThatDoesNotExist)
{
    TempDir dir;
    SearchIndex index;
    EXPECT_FALSE(search_index_begin(&index, (dir / "missing").c_str()));
    EXPECT_NE(index.error.find("missing/search"), std::string::npos) << index.error;
    search_index_abort(&index);
}

// A line longer than the pieces the writer escapes it in and longer than a batch of the key thread,
// with characters of one to four bytes and a byte that is no UTF-8 astride every piece boundary:
// its record and its entry in the line shards are the line escaped whole, and its keys are those
// of the whole line.
TEST(IndexWriter, ALongLineIsWrittenAndKeyedAsAWhole)
{
    // Characters drawn at random, so that nearly every pair and triple is in the line once.
    std::mt19937 random(7);
    std::string line;
    while (line.size() < (600u << 10)) {
        uint32_t pick = random() % 4000;
        switch (pick % 5) {
        case 0:
            line += static_cast<char>(pick % 2 ? 'A' + pick % 26 : '"');
            break;
        case 1:
            line += {static_cast<char>(0xD0 | (pick >> 6 & 3)), static_cast<char>(0x80 | (pick & 0x3F))};
            break;
        case 2:
            line += {'\xE4', static_cast<char>(0xB8 | (pick >> 6 & 7)), static_cast<char>(0x80 | (pick & 0x3F))};
            break;
        case 3:
            line += {'\xF0', '\xA0', static_cast<char>(0x80 | (pick >> 6 & 0x3F)), static_cast<char>(0x80 | (pick & 0x3F))};
            break;
        default:
            line += pick % 3 ? "\xFF" : "\xE6\x97";  // no UTF-8: a byte that begins none, a cut character
        }
    }
    std::string normal = lower(line.c_str());
    TempDir dir;
    SearchIndex index;
    index.posting_shard_target = 1u << 30;
    ASSERT_TRUE(search_index_begin(&index, dir.path.c_str())) << index.error;
    SearchFields fields{"t", "h", "u", "d", "t", "h", "u"};
    ASSERT_TRUE(search_index_add(&index, 1, fields)) << index.error;
    ASSERT_TRUE(search_index_line(&index, line.data(), line.size(), normal.data(), normal.size())) << index.error;
    ASSERT_TRUE(search_index_line(&index, normal.data(), normal.size(), normal.data(), normal.size())) << index.error;
    ASSERT_TRUE(search_index_end(&index)) << index.error;

    std::string record = "searchText(0,[\n[1,\"t\",\"h\",\"u\",\"d\",0,0,0,[";
    append_js_string(normal.data(), normal.size(), &record);
    record += ",";
    append_js_string(line.data(), line.size(), &record);
    record += "],";
    append_js_string(normal.data(), normal.size(), &record);
    record += "],\n]);\n";
    EXPECT_TRUE(read_file(dir / "search/t000.js") == record);
    // The result shard holds the record without its lines.
    EXPECT_EQ(read_file(dir / "search/r000.js"), "searchResults(0,[\n[1,\"t\",\"h\",\"u\",\"d\",0,0,0],\n]);\n");

    std::vector<uint64_t> keys;
    for (const char *field : {"t", "h", "u"})
        line_keys(field, 1, &keys);
    line_keys(normal.data(), normal.size(), &keys);
    // Every key names message 1; each triple, the line shard of the line as well.
    std::string one, triple;
    encode_postings({1}, &one);
    encode_key_postings({1, search_bucket_mark + (line_hash(normal.data(), normal.size()) >> 16)},
                        index.summary.line_shard_bits, &triple);
    std::map<std::string, std::string> expected;
    for (uint64_t key : keys) {
        std::string text;
        append_key_text(key, &text);
        expected[text] = key & triple_key_mark ? triple : one;
    }
    ASSERT_EQ(index.summary.shard_bits, 0);
    EXPECT_TRUE(read_posting_shard(read_file(dir / "search/000.js")) == expected);
    EXPECT_EQ(index.summary.keys, expected.size());
    // The line shards hold the line once, escaped whole, sharing nothing with a line before it.
    std::string lines, entry;
    char name[32];
    for (uint32_t s = 0; s < (1u << index.summary.line_shard_bits); s++) {
        snprintf(name, sizeof name, "search/l%03u.js", s);
        lines += read_file(dir / name);
    }
    entry = "\"A";
    encode_postings({1}, &entry);
    entry += " ";
    append_js_string_body(normal.data(), normal.size(), &entry);
    entry += "\",";
    EXPECT_NE(lines.find(entry), std::string::npos);
    EXPECT_EQ(index.summary.lines, 1u);
}

// An empty board still gives a page whose script finds nothing.
TEST(IndexWriter, WritesAnEmptyIndex)
{
    TempDir dir;
    SearchIndex index;
    ASSERT_TRUE(search_index_begin(&index, dir.path.c_str()));
    ASSERT_TRUE(search_index_end(&index)) << index.error;
    EXPECT_EQ(index.summary.shard_bits, 0);
    EXPECT_EQ(read_file(dir / "search/000.js"), "searchPostings(0,\"\",\n\"\",\n0,0,0);\n");
    EXPECT_EQ(index.summary.result_shards, 0u);
    EXPECT_EQ(read_file(dir / "search/l000.js"), "searchSortedLines(0,[\n]);\n");
    EXPECT_TRUE(index.summary.text_firsts.empty());
    EXPECT_EQ(read_file(dir / "search.js"), std::string(search_script, search_script_size));
    EXPECT_NE(search_page_main(&index).find("data-text-firsts=\"\""), std::string::npos);
}

}  // namespace

// A result shard spans the fewest bits of a message number that give it the target at the
// messages' mean density: one number a shard for no target, one shard for all when the target is
// more than they hold; each shard named by its number's bits above the span.
TEST(IndexWriter, CutsTheResultShardsByNumber)
{
    struct Case {
        size_t target;
        int span_bits;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {0, 0, {"r003.js", "r1000.js", "r4194303.js"}},
        // Three records of 96 bytes in all over 4,194,301 numbers: 2^16 numbers hold 1.5 bytes on average.
        {1, 16, {"r000.js", "r063.js"}},
        {1u << 30, 22, {"r000.js"}},
        // And 2^21 numbers hold 48 bytes.
        {40, 21, {"r000.js", "r001.js"}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        SearchIndex index;
        index.result_shard_target = c.target;
        ASSERT_TRUE(search_index_begin(&index, dir.path.c_str()));
        SearchFields fields{"t", "h", "u", "d", "t", "h", "u"};
        for (uint32_t number : {1000u, 3u, search_max_number})
            ASSERT_TRUE(search_index_add(&index, number, fields)) << index.error;
        ASSERT_TRUE(search_index_end(&index)) << index.error;
        EXPECT_EQ(index.summary.result_span_bits, c.span_bits) << c.target;
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir / "search"))
            if (entry.path().filename().string()[0] == 'r')
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.target;
        EXPECT_EQ(index.summary.result_shards, c.names.size());
    }
}
