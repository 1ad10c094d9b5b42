// The search against a plain substring scan of the same normalised texts, the
// snippets, and quastorn-search end to end.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "normalize/normalize.h"
#include "search/search.h"
#include "sqlite_support.h"

namespace {

// Characters that repeat often enough for terms of every length to hit, with half-width forms, a
// sound mark that joins the letter before it, and cases: 東 京 オ フ 会 カ タ ｶ ﾀ ﾞ ガ a A b ｂ
const std::vector<std::string> alphabet = {
    "\xE6\x9D\xB1", "\xE4\xBA\xAC", "\xE3\x82\xAA", "\xE3\x83\x95", "\xE4\xBC\x9A", "\xE3\x82\xAB",
    "\xE3\x82\xBF", "\xEF\xBD\xB6", "\xEF\xBE\x80", "\xEF\xBE\x9E", "\xE3\x82\xAC", "a", "A", "b",
    "\xEF\xBD\x82", " ", "\r\n"};

std::string random_text(std::mt19937 *random, size_t most)
{
    std::string text;
    size_t length = std::uniform_int_distribution<size_t>(0, most)(*random);
    for (size_t i = 0; i < length; i++)
        text += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(*random)];
    return text;
}

// Two boards of random messages, and the normalised columns of each message by board and number.
struct Corpus {
    TempDir dir;
    std::string db;
    std::vector<std::pair<std::string, TestMessage>> messages;
};

Corpus *corpus;

class SearchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        corpus = new Corpus;
        corpus->db = corpus->dir / "search.db";
        std::mt19937 random(20261220);
        for (const char *label : {"ONE", "TWO"}) {
            std::vector<TestMessage> messages;
            for (int32_t number = 1; number <= 150; number++) {
                messages.push_back(test_message(number, random_text(&random, 8), "U", random_text(&random, 3), "", 0,
                                                random_text(&random, 80)));
                corpus->messages.emplace_back(label, messages.back());
            }
            ASSERT_EQ(write_board(corpus->db, {label}, messages, 13), "");
        }
    }
    static void TearDownTestSuite() { delete corpus; }
};

bool collect(void *sink, const SearchHit &hit)
{
    static_cast<std::vector<std::string> *>(sink)->push_back(hit.board + ":" + std::to_string(hit.number));
    return true;
}

std::vector<std::string> search(const std::vector<std::string> &terms, const char *board,
                                SearchOrder order = search_by_number)
{
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(corpus->db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> hits;
    std::string error;
    SearchQuery query;
    query.terms = terms;
    query.board = board;
    query.order = order;
    uint64_t total = 0;
    EXPECT_TRUE(search_messages(db, query, collect, &hits, &total, &error)) << error;
    EXPECT_EQ(total, hits.size());
    sqlite3_close(db);
    return hits;
}

std::vector<std::string> scan(const std::vector<std::string> &terms, const char *board)
{
    std::vector<std::string> hits;
    for (const auto &entry : corpus->messages) {
        if (board != nullptr && entry.first != board)
            continue;
        const TestMessage &m = entry.second;
        std::string columns[3] = {normalize_text(m.title), normalize_text(m.handle), normalize_text(m.text)};
        bool all = true;
        for (const std::string &term : terms)
            all = all && std::any_of(columns, columns + 3,
                                     [&term](const std::string &c) { return c.find(term) != std::string::npos; });
        if (all)
            hits.push_back(entry.first + ":" + std::to_string(m.number));
    }
    return hits;
}

// A normalised text of the corpus with at least the code points.
std::vector<int32_t> random_text_points(std::mt19937 *random, size_t length)
{
    for (;;) {
        const TestMessage &m =
            corpus->messages[std::uniform_int_distribution<size_t>(0, corpus->messages.size() - 1)(*random)].second;
        std::string text = normalize_text(m.text);
        std::vector<int32_t> points = utf8_code_points(text.data(), text.size());
        if (points.size() >= length)
            return points;
    }
}

// A term of the length in code points, cut from the text so that it hits.
std::string term_of_length(std::mt19937 *random, const std::vector<int32_t> &points, size_t length)
{
    size_t start = std::uniform_int_distribution<size_t>(0, points.size() - length)(*random);
    std::string term;
    for (size_t i = start; i < start + length; i++)
        append_utf8(points[i], &term);
    return term;
}

// The lengths of the terms of one query.
struct Query {
    const char *name;
    std::vector<size_t> lengths;
};

class SearchScanTest : public SearchTest, public ::testing::WithParamInterface<Query> {};

TEST_P(SearchScanTest, FindsWhatASubstringScanFinds)
{
    std::mt19937 random(static_cast<unsigned>(GetParam().lengths.size() * 100 + GetParam().lengths[0]));
    int hits = 0;
    for (int round = 0; round < 40; round++) {
        // Even rounds cut every term from one text, odd rounds each from a text of its own.
        std::vector<std::string> terms;
        size_t longest = *std::max_element(GetParam().lengths.begin(), GetParam().lengths.end());
        std::vector<int32_t> points = random_text_points(&random, longest);
        for (size_t length : GetParam().lengths) {
            if (round % 2 == 1)
                points = random_text_points(&random, length);
            terms.push_back(term_of_length(&random, points, length));
        }
        const char *board = round % 4 == 3 ? "TWO" : nullptr;
        std::vector<std::string> expected = scan(terms, board);
        EXPECT_EQ(search(terms, board), expected) << terms[0];
        // The relevance order holds the same hits.
        std::vector<std::string> ranked = search(terms, board, search_by_relevance);
        std::sort(ranked.begin(), ranked.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ranked, expected) << terms[0];
        hits += !expected.empty();
    }
    EXPECT_GT(hits, 10);     // the queries are no empty formality
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, SearchScanTest,
    ::testing::Values(Query{"One", {1}}, Query{"Two", {2}}, Query{"Three", {3}}, Query{"Ten", {10}},
                      Query{"OneAndThree", {1, 3}}, Query{"TwoAndTwo", {2, 2}}, Query{"ThreeAndTen", {3, 10}},
                      Query{"TwoAndFour", {2, 4}}),
    [](const ::testing::TestParamInfo<Query> &info) { return std::string(info.param.name); });

// Number order walks the boards' labels while the indexes give ids: here the board written first, and so
// of the lower ids, sorts last, and each board's numbers run against its ids.  Terms held by many messages
// (read from the indexes as the walk goes) and by a few (looked up and sorted), alone and with a pair,
// give every window of the order a scan gives, and the count of all.
TEST(SearchNumberOrderTest, WindowsFollowTheLabelsAndNumbersNotTheIds)
{
    TempDir dir;
    std::string db_path = dir / "order.db";
    std::vector<std::string> order;            // "label:number" holding 東京, in label and number order
    std::vector<std::string> rare;             // those holding 大阪 as well
    for (const char *label : {"ZED", "ALPHA"}) {
        std::vector<TestMessage> messages;
        for (int32_t number = 90; number >= 1; number--) {
            bool dense = number % 3 != 0, few = dense && number % 40 == 7;
            std::string text = std::string(dense ? "\u6771\u4EAC\u90FD" : "\u6A2A\u6D5C");
            if (few)
                text += "\u5927\u962A";
            messages.push_back(test_message(number, "t", "U", "h", "", 0, text));
        }
        ASSERT_EQ(write_board(db_path, {label}, messages), "");
    }
    for (const char *label : {"ALPHA", "ZED"})
        for (int32_t number = 1; number <= 90; number++)
            if (number % 3 != 0) {
                order.push_back(std::string(label) + ":" + std::to_string(number));
                if (number % 40 == 7)
                    rare.push_back(order.back());
            }
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    struct Case {
        std::vector<std::string> terms;
        const std::vector<std::string> *expected;
    };
    for (const Case &c : {Case{{"\u6771\u4EAC\u90FD"}, &order}, Case{{"\u6771\u4EAC"}, &order},
                          Case{{"\u6771\u4EAC\u90FD", "\u4EAC"}, &order},
                          Case{{"\u5927\u962A", "\u6771\u4EAC\u90FD"}, &rare}, Case{{"\u5927\u962A"}, &rare}}) {
        for (uint64_t offset : {0, 5, 100}) {
            for (uint64_t limit : {uint64_t{1}, uint64_t{7}, UINT64_MAX}) {
                SearchQuery query;
                query.terms = c.terms;
                query.order = search_by_number;
                query.offset = offset;
                query.limit = limit;
                std::vector<std::string> hits;
                uint64_t total = 0;
                std::string error;
                ASSERT_TRUE(search_messages(db, query, collect, &hits, &total, &error)) << error;
                size_t from = std::min<size_t>(offset, c.expected->size());
                size_t to = c.expected->size();
                if (limit != UINT64_MAX)
                    to = std::min<size_t>(from + limit, to);
                EXPECT_EQ(hits, std::vector<std::string>(c.expected->begin() + static_cast<long>(from),
                                                         c.expected->begin() + static_cast<long>(to)))
                    << c.terms[0] << " offset " << offset << " limit " << limit;
                EXPECT_EQ(total, c.expected->size()) << c.terms[0];
            }
        }
    }
    sqlite3_close(db);
}

// The search form of a column as the indexes hold it, and its length in code points.
std::string search_form(const std::string &stored)
{
    std::string form = normalize_text(stored);
    nul_as_space(&form);
    return form;
}

size_t code_points(const std::string &text)
{
    return utf8_length(text.data(), text.size());
}

size_t occurrences(const std::string &text, const std::string &term)
{
    size_t count = 0;
    for (size_t at = text.find(term); at != std::string::npos; at = text.find(term, at + 1))
        count++;
    return count;
}

// The relevance order as the manual page states it, worked out from the texts: BM25 with k1 1.2 and
// b 0.75 over the message's trigrams against their mean over the hits; a term of three or more
// characters counts each occurrence, five times in the title, a shorter one once; each term weighted
// by its inverse document frequency when there are several; ties in board and number order.
std::vector<std::string> ranked_scan(const std::vector<std::string> &terms, const char *board)
{
    std::vector<std::string> keys = scan(terms, board);
    std::vector<double> weights(terms.size(), 1.0);
    if (terms.size() > 1)
        for (size_t i = 0; i < terms.size(); i++) {
            double n = static_cast<double>(scan({terms[i]}, nullptr).size());
            double total = static_cast<double>(corpus->messages.size());
            weights[i] = std::log(1.0 + (total - n + 0.5) / (n + 0.5));
        }
    std::vector<double> lengths;
    std::vector<std::vector<double>> frequencies;
    for (const auto &entry : corpus->messages) {
        const TestMessage &m = entry.second;
        if (std::find(keys.begin(), keys.end(), entry.first + ":" + std::to_string(m.number)) == keys.end())
            continue;
        std::string columns[3] = {search_form(m.title), search_form(m.handle), search_form(m.text)};
        double length = 0;
        for (const std::string &column : columns)
            length += static_cast<double>(std::max<size_t>(code_points(column), 2) - 2);
        lengths.push_back(length);
        frequencies.emplace_back();
        for (const std::string &term : terms)
            frequencies.back().push_back(
                code_points(term) < 3 ? 1.0
                                      : 5.0 * static_cast<double>(occurrences(columns[0], term)) +
                                            static_cast<double>(occurrences(columns[1], term)) +
                                            static_cast<double>(occurrences(columns[2], term)));
    }
    double mean = 0;
    for (double length : lengths)
        mean += length;
    mean = std::max(mean / static_cast<double>(std::max<size_t>(keys.size(), 1)), 1.0);
    std::vector<std::pair<double, std::string>> scored;
    for (size_t h = 0; h < keys.size(); h++) {
        double norm = 1.2 * (1.0 - 0.75 + 0.75 * lengths[h] / mean), score = 0;
        for (size_t i = 0; i < terms.size(); i++) {
            double f = frequencies[h][i];
            score += weights[i] * f * (1.2 + 1.0) / (f + norm);
        }
        scored.emplace_back(score, keys[h]);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const std::pair<double, std::string> &a, const std::pair<double, std::string> &b) {
                         return a.first > b.first;
                     });
    std::vector<std::string> ranked;
    for (const auto &entry : scored)
        ranked.push_back(entry.second);
    return ranked;
}

// The relevance order from the indexes' counts and row sizes is the one the texts give, for terms that
// are confirmed (a space, a line break) and terms the indexes answer alone, of both lengths, together.
TEST_F(SearchTest, RanksAsTheTextsSay)
{
    std::mt19937 random(7);
    int ranked = 0;
    for (const std::vector<size_t> &lengths :
         std::vector<std::vector<size_t>>{{1}, {2}, {3}, {4}, {6}, {1, 3}, {3, 4}, {2, 5}, {3, 3, 1}}) {
        for (int round = 0; round < 12; round++) {
            std::vector<std::string> terms;
            for (size_t length : lengths)
                terms.push_back(term_of_length(&random, random_text_points(&random, length), length));
            const char *board = round % 3 == 2 ? "ONE" : nullptr;
            std::vector<std::string> expected = ranked_scan(terms, board);
            EXPECT_EQ(search(terms, board, search_by_relevance), expected) << terms[0] << " (" << terms.size() << ")";
            ranked += expected.size() > 3;
        }
    }
    EXPECT_GT(ranked, 40);
}

bool collect_whole(void *sink, const SearchHit &hit)
{
    static_cast<std::vector<std::string> *>(sink)->push_back(hit.board + ":" + std::to_string(hit.number) + " " +
                                                             hit.title + " " + hit.snippet);
    return true;
}

// Windows of the relevance order, whose hits are read again, put together give the whole order, whose
// hits keep what the confirmation found; the count is every hit's in each window.
TEST_F(SearchTest, WindowsMakeUpTheWholeOrder)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(corpus->db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    for (const std::vector<std::string> &terms : std::vector<std::vector<std::string>>{
             {"a"}, {"\xE6\x9D\xB1"}, {"a", "\xE3\x82\xAB"}, {"ab"}}) {
        SearchQuery query;
        query.terms = terms;
        std::vector<std::string> whole, windows;
        uint64_t total = 0, window_total = 0;
        std::string error;
        ASSERT_TRUE(search_messages(db, query, collect_whole, &whole, &total, &error)) << error;
        EXPECT_EQ(total, whole.size());
        EXPECT_GT(total, 20u) << terms[0];
        query.limit = 7;
        for (query.offset = 0; query.offset < total + 7; query.offset += 7) {
            ASSERT_TRUE(search_messages(db, query, collect_whole, &windows, &window_total, &error)) << error;
            EXPECT_EQ(window_total, total);
        }
        EXPECT_EQ(windows, whole) << terms[0];
    }
    sqlite3_close(db);
}

// Terms the texts may not hold, in their raw form: half-width and upper case find their normal forms.
TEST_F(SearchTest, NormalisesTheTermsAsTheTexts)
{
    for (const std::string raw : {"\xEF\xBD\xB6\xEF\xBE\x9E", "AB", "\xEF\xBD\xB6\xEF\xBE\x80\xEF\xBE\x9E",
                                  "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBD\x82", "zz"}) {
        std::vector<std::string> terms = {normalize_text(raw)};
        EXPECT_EQ(search(terms, nullptr), scan(terms, nullptr)) << raw;
    }
}

struct Snippet {
    const char *name;
    std::string text;
    std::vector<std::string> terms;
    size_t context;
    std::string snippet;
};

class SnippetTest : public ::testing::TestWithParam<Snippet> {};

TEST_P(SnippetTest, MarksEveryTermAroundTheFirst)
{
    const Snippet &c = GetParam();
    EXPECT_EQ(make_snippet(c.text, c.terms, c.context), c.snippet);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SnippetTest,
    ::testing::Values(
        Snippet{"Whole", "abc", {"b"}, 5, "a\u00ABb\u00BBc"},
        Snippet{"CutBothSides", "0123456789", {"5"}, 2, "\u202634\u00AB5\u00BB67\u2026"},
        // Context counts characters, not bytes.
        Snippet{"Japanese", "\u6771\u4EAC\u306E\u30AA\u30D5\u4F1A", {"\u30AA\u30D5"}, 1,
                "\u2026\u306E\u00AB\u30AA\u30D5\u00BB\u4F1A"},
        Snippet{"EveryTermAndOccurrence", "ab ab cd", {"ab", "cd"}, 10, "\u00ABab\u00BB \u00ABab\u00BB \u00ABcd\u00BB"},
        Snippet{"LongestAtAPlace", "abcd", {"ab", "abc"}, 10, "\u00ABabc\u00BBd"},
        Snippet{"LineBreaksAsSpaces", "a\r\nb\tc", {"b"}, 10, "a  \u00ABb\u00BB c"},
        // An occurrence that the window cuts stays unmarked.
        Snippet{"CutOccurrence", "xyz---ab---xyz", {"ab", "xyz"}, 4, "\u2026z---\u00ABab\u00BB---x\u2026"},
        // The stored characters are shown and marked, found through their normal forms: ｶﾀｶﾅ, ｶﾞｯｺｳ, ＡＢＣ.
        Snippet{"HalfWidth", "\uFF76\uFF80\uFF76\uFF85", {"\u30AB\u30BF"}, 10, "\u00AB\uFF76\uFF80\u00BB\uFF76\uFF85"},
        Snippet{"SoundMarkWithItsLetter", "\uFF76\uFF9E\uFF6F\uFF7A\uFF73", {"\u30AC"}, 10,
                "\u00AB\uFF76\uFF9E\u00BB\uFF6F\uFF7A\uFF73"},
        Snippet{"Case", "NightOwl\uFF7B\uFF9D!", {"owl\u30B5\u30F3"}, 10, "Night\u00ABOwl\uFF7B\uFF9D\u00BB!"},
        Snippet{"ContextInStoredCharacters", "\uFF21\uFF22\uFF23def", {"d"}, 2, "\u2026\uFF22\uFF23\u00ABd\u00BBef"},
        // A term inside the normal form of one character marks the character: ㍿ is 株式会社.
        Snippet{"PartOfACharacter", "a\u337Fb", {"\u5F0F\u4F1A"}, 10, "a\u00AB\u337F\u00BBb"},
        Snippet{"LineSeparatorsAsSpaces", "a\u2028b\u0085c\u2029", {"b"}, 10, "a \u00ABb\u00BB c "},
        Snippet{"NulAsSpace", std::string("NUL[\0]", 6), {"[ ]"}, 10, "NUL\u00AB[ ]\u00BB"},
        // Far into a long text, past the first chunks of its normal form.
        Snippet{"FarIn", std::string(200000, 'X') + "\uFF76\uFF80" + std::string(100, 'Y'), {"\u30AB\u30BF"}, 3,
                "\u2026XXX\u00AB\uFF76\uFF80\u00BBYYY\u2026"},
        // The window reaches back over the start of the chunk of 1 KiB that holds the match (each chunk
        // begins after an ASCII byte at least 1,024 bytes on); marks that meet are one.
        Snippet{"AcrossAChunkStart", std::string(1027, 'X') + "\uFF76\uFF80" + std::string(70000, 'Y'),
                {"\u30AB\u30BF", "xx"}, 5, "\u2026\u00ABXXXXX\uFF76\uFF80\u00BBYYYYY\u2026"},
        // A term across the end of one chunk of the search form and the start of the next.
        Snippet{"TermAcrossChunks", std::string(1024, 'X') + "AB" + std::string(70000, 'c'), {"ab"}, 2,
                "\u2026XX\u00ABAB\u00BBcc\u2026"},
        Snippet{"NoTermShowsTheStart", "ABCDEFG", {"zz"}, 3, "ABC\u2026"}),
    [](const ::testing::TestParamInfo<Snippet> &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The characters whose terms the indexes answer exactly, in number order, without confirming the
// candidates: for each of them that is its own search form, alone (the table of pairs) and between two
// x (the trigram index), the count of hits is that of a scan over one message for every character of
// the Basic Multilingual Plane, each between two x.  A character that the tokenizers fold onto one of
// them would add its message to the count.
TEST(SearchExactTest, TheIndexesAnswerTheirCharactersExactly)
{
    TempDir dir;
    std::vector<TestMessage> messages;
    std::map<std::string, uint64_t> holding;     // messages whose search form holds each character and trigram
    for (int32_t point = 1; point < 0x10000; point++) {
        if (point >= 0xD800 && point <= 0xDFFF)
            continue;
        std::string text = "x";
        append_utf8(point, &text);
        text += "x";
        messages.push_back(test_message(static_cast<int32_t>(messages.size() + 1), "", "U", "", "", 0, text));
        std::string form = normalize_text(text);
        nul_as_space(&form);
        std::vector<int32_t> points = utf8_code_points(form.data(), form.size());
        std::set<std::string> pieces;
        for (size_t i = 0; i < points.size(); i++) {
            std::string piece;
            for (size_t j = i; j < points.size() && j < i + 3; j++) {
                append_utf8(points[j], &piece);
                if (j == i || j == i + 2)
                    pieces.insert(piece);
            }
        }
        for (const std::string &piece : pieces)
            holding[piece]++;
    }
    ASSERT_EQ(write_board(dir / "plane.db", {"PLANE"}, messages), "");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir / "plane.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::pair<int32_t, int32_t>> ranges = {{0x21, 0x7E}, {0x3000, 0x30FF}, {0x4E00, 0x9FFF}};
    int checked = 0;
    for (const auto &range : ranges) {
        for (int32_t point = range.first; point <= range.second; point++) {
            std::string one;
            append_utf8(point, &one);
            if (normalize_text(one) != one)
                continue;
            for (const std::string &term : {one, "x" + one + "x"}) {
                SearchQuery query;
                query.terms = {term};
                query.order = search_by_number;
                query.limit = 0;
                uint64_t total = 0;
                std::string error;
                ASSERT_TRUE(search_messages(db, query, collect, nullptr, &total, &error)) << error;
                EXPECT_EQ(total, holding[term]) << "U+" << std::hex << point;
                checked++;
            }
        }
    }
    EXPECT_GT(checked, 40000);
    // A space, in the trigram index only: every character whose search form is a space (a NUL, U+3000,
    // U+00A0, ...) finds its message, and nothing else does.
    SearchQuery query;
    query.terms = {"x x"};
    query.order = search_by_number;
    query.limit = 0;
    uint64_t total = 0;
    std::string error;
    ASSERT_TRUE(search_messages(db, query, collect, nullptr, &total, &error)) << error;
    EXPECT_EQ(total, holding["x x"]);
    EXPECT_GT(total, 10u);
    sqlite3_close(db);
}

}  // namespace

namespace {

// The search form of a text made as a snippet makes it: the stretches of code points with search forms
// of their own as append_simple_stretch gives them, the rest normalised from one break to the next.
void search_form_in_stretches(const std::string &text, std::string *form, std::vector<NormalPlace> *places)
{
    places->push_back(NormalPlace{0, 0});
    for (size_t at = 0; at < text.size();) {
        size_t simple = append_simple_stretch(text.data(), text.size(), at, form, places);
        if (simple == text.size())
            break;
        size_t next = next_normalization_break(text.data(), text.size(), simple);
        size_t first = places->size();
        append_normalized_places(text.data() + simple, next - simple, form, places);
        places->erase(places->begin() + static_cast<long>(first));
        for (size_t i = first; i < places->size(); i++)
            (*places)[i].stored += simple;
        at = next;
    }
}

// Every character of the Basic Multilingual Plane after and before neighbours that compose with what
// comes before them or join it (sound marks whole and half-width, an accent, Hangul jamo, a voiced kana,
// a capital, a NUL): made in stretches, the search form and its places are those of the whole text.
TEST(SearchFormTest, StretchesGiveTheWholeTextsForm)
{
    const std::vector<std::string> before = {"", "\u304B", "\uFF76", "A", "\u1100"};
    const std::vector<std::string> after = {"",       "a",      "\u3099", "\uFF9E", "\u0301",
                                            "\u1161", "\u304C", "\uFF76", std::string(1, '\0')};
    size_t stretched = 0;
    for (int32_t point = 1; point < 0x10000; point++) {
        if (point >= 0xD800 && point <= 0xDFFF)
            continue;
        for (const std::string &left : before) {
            for (const std::string &right : after) {
                std::string text = left;
                append_utf8(point, &text);
                text += right;
                std::string whole, form;
                std::vector<NormalPlace> whole_places, places;
                append_normalized_places(text.data(), text.size(), &whole, &whole_places);
                search_form_in_stretches(text, &form, &places);
                ASSERT_EQ(form, whole) << "U+" << std::hex << point << " in " << text;
                ASSERT_EQ(places.size(), whole_places.size()) << "U+" << std::hex << point << " in " << text;
                for (size_t i = 0; i < places.size(); i++) {
                    ASSERT_EQ(places[i].stored, whole_places[i].stored) << "U+" << std::hex << point << " in " << text;
                    ASSERT_EQ(places[i].normalized, whole_places[i].normalized) << "U+" << std::hex << point;
                }
                std::string ignored;
                if (append_simple_stretch(text.data(), text.size(), 0, &ignored, nullptr) > left.size())
                    stretched++;
            }
        }
    }
    // Most characters take the quick way: the kana, the ideographs, the half-width forms.
    EXPECT_GT(stretched, 200000u);
}

}  // namespace

namespace {

bool collect_snippets(void *sink, const SearchHit &hit)
{
    static_cast<std::map<int64_t, std::string> *>(sink)->emplace(hit.number, hit.snippet);
    return true;
}

// A search reads of a long text only what the snippet of its first term needs: the snippets of terms
// that lie before, across and after the first bytes read, amid half-width katakana whose sound marks
// join the letter before them, or only in the title, are those of the whole text, in both orders.
TEST(SearchSnippetTest, AsIfTheWholeTextWereRead)
{
    // ｶﾞｯｺｳ東京, a line break; then the term at each offset in bytes, and more of the same after it.
    const std::string unit = "\uFF76\uFF9E\uFF6F\uFF7A\uFF73\u6771\u4EAC\r\n";
    auto filler = [&unit](size_t bytes) {
        std::string text;
        while (text.size() < bytes)
            text += text.size() % 7 == 3 ? std::string("x") : unit;
        return text;
    };
    struct Text {
        std::string title, text;
    };
    std::vector<Text> texts;
    for (size_t offset : {0, 300, 1500, 1790, 1900, 1990, 2000, 2020, 2030, 2040, 2048, 2100, 5000, 70000})
        for (const char *term : {"\u8B70\u4E8B\u9332", "\uFF76\uFF9E\u6771"})   // 議事録; ｶﾞ東, whose normal form is ガ東
            texts.push_back(Text{"t", filler(offset) + term + filler(3000)});
    texts.push_back(Text{"\u8B70\u4E8B\u9332 \uFF76\uFF9E\u6771 in the title", filler(9000)});
    texts.push_back(Text{"empty", ""});
    TempDir dir;
    std::vector<TestMessage> messages;
    for (const Text &t : texts)
        messages.push_back(test_message(static_cast<int32_t>(messages.size() + 1), t.title, "U", "h", "", 0, t.text));
    ASSERT_EQ(write_board(dir / "long.db", {"LONG"}, messages), "");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir / "long.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    for (const std::vector<std::string> &terms : std::vector<std::vector<std::string>>{
             {"\u8B70\u4E8B\u9332"}, {normalize_text("\uFF76\uFF9E\u6771")}, {"\u6771\u4EAC"}, {"\u30AC"}}) {
        for (SearchOrder order : {search_by_number, search_by_relevance}) {
            SearchQuery query;
            query.terms = terms;
            query.order = order;
            std::map<int64_t, std::string> snippets;
            uint64_t total = 0;
            std::string error;
            ASSERT_TRUE(search_messages(db, query, collect_snippets, &snippets, &total, &error)) << error;
            int checked = 0;
            for (const TestMessage &m : messages) {
                bool in_text = normalize_text(m.text).find(terms[0]) != std::string::npos;
                bool in_title = normalize_text(m.title).find(terms[0]) != std::string::npos;
                if (!in_text && !in_title)
                    continue;
                ASSERT_EQ(snippets.count(m.number), 1u) << m.number;
                EXPECT_EQ(snippets[m.number], make_snippet(in_text ? m.text : m.title, terms, 20))
                    << terms[0] << " in message " << m.number << " (order " << order << ")";
                checked++;
            }
            EXPECT_EQ(static_cast<uint64_t>(checked), total);
            EXPECT_GT(checked, 1);
        }
    }
    sqlite3_close(db);
}

}  // namespace

namespace {

// A hit as the caller sees it, every field, the score to the last bit.
std::string hit_line(const SearchHit &hit)
{
    char score[40];
    snprintf(score, sizeof score, "%.17g", hit.score);
    return hit.board + "\t" + std::to_string(hit.number) + "\t" + (hit.has_posted ? hit.posted : "(null)") + "\t" +
           hit.title + "\t" + hit.snippet + "\t" + score;
}

struct Lines {
    std::vector<std::string> lines;
    size_t stop_after = SIZE_MAX;          // the sink stops after this many
};

bool collect_lines(void *sink, const SearchHit &hit)
{
    Lines *lines = static_cast<Lines *>(sink);
    lines->lines.push_back(hit_line(hit));
    return lines->lines.size() < lines->stop_after;
}

// Two boards, the one written first sorting last, of texts that hold 議事録 at their start, past the first
// 2 KiB read, far on, amid half-width katakana with sound marks, or only in the title; some without it, some
// empty; 会合 in a few; and one text of 1.5 MiB whose 議事録 lies at its end.
class SearchThreadsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        db_path = *dir / "threads.db";
        // ｶﾞｯｺｳ横浜, a line break and an x: no term in it.
        auto filler = [](size_t bytes) {
            std::string text;
            while (text.size() < bytes)
                text += "\uFF76\uFF9E\uFF6F\uFF7A\uFF73\u6A2A\u6D5C\r\nx";
            return text;
        };
        const std::string term = "\u8B70\u4E8B\u9332", tokyo = "\u6771\u4EAC", meeting = "\u4F1A\u5408";
        for (const char *label : {"ZED", "ALPHA"}) {
            std::vector<TestMessage> messages;
            for (int32_t number = 1; number <= 700; number++) {
                std::string title = "t" + std::to_string(number), text;
                switch (number % 7) {
                case 0: text = "\u4F1A\u8B70\u306E" + term + "\u3067\u3059\u3002" + tokyo; break;
                case 1: text = filler(2100) + term + tokyo; break;
                case 2: text = filler(5000) + term; break;
                case 3: title = term + " " + title; text = number % 2 ? tokyo : "\u672C\u6587"; break;
                case 4: text = tokyo + filler(300); break;
                case 5: text = "\uFF76\uFF9E\uFF6F\uFF7A\uFF73" + term + "\uFF83\uFF9E\uFF7D " + tokyo; break;
                default: break;
                }
                if (number % 50 == 1)
                    text += meeting;
                if (std::string(label) == "ALPHA" && number == 3)
                    text = filler(3 << 19) + term;
                messages.push_back(test_message(number, title, "U", "h",
                                                number % 3 ? "1997-01-02T03:04:05+09:00" : "", 0, text));
            }
            ASSERT_EQ(write_board(db_path, {label}, messages, 1 << 16), "");
        }
    }
    static void TearDownTestSuite() { delete dir; }

    // The hits of the query made on the threads asked for, from snippets on threaded_hits on.
    static Lines run(SearchQuery query, int threads, uint64_t *threaded, size_t stop_after = SIZE_MAX)
    {
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        query.snippet_threads = threads;
        query.threaded_hits = 1;
        query.threaded = threaded;
        Lines lines;
        lines.stop_after = stop_after;
        uint64_t total = 0;
        std::string error;
        EXPECT_TRUE(search_messages(db, query, collect_lines, &lines, &total, &error)) << error;
        lines.lines.push_back(std::to_string(total) + " hits");
        sqlite3_close(db);
        return lines;
    }

    static TempDir *dir;
    static std::string db_path;
};

TempDir *SearchThreadsTest::dir;
std::string SearchThreadsTest::db_path;

// Snippets made by one or three other threads give the very hits, fields and count of this thread alone:
// every hit printed (the walk of many candidates, the lookup of a few), windows of the relevance order,
// and a sink that stops early.
TEST_F(SearchThreadsTest, GiveWhatOneThreadGives)
{
    const std::string term = "\u8B70\u4E8B\u9332", tokyo = "\u6771\u4EAC", meeting = "\u4F1A\u5408";
    struct Window {
        uint64_t offset, limit;
    };
    for (const std::vector<std::string> &terms : std::vector<std::vector<std::string>>{
             {term}, {tokyo}, {term, tokyo}, {meeting}, {term, meeting}}) {
        for (SearchOrder order : {search_by_number, search_by_relevance}) {
            for (Window window : {Window{0, UINT64_MAX}, Window{150, UINT64_MAX}, Window{0, 300}, Window{700, 600}}) {
                SearchQuery query;
                query.terms = terms;
                query.order = order;
                query.offset = window.offset;
                query.limit = window.limit;
                uint64_t threaded = 0;
                Lines alone = run(query, 0, &threaded);
                EXPECT_EQ(threaded, 0u);
                for (int threads : {1, 3}) {
                    std::string name = terms[0] + (terms.size() > 1 ? " " + terms[1] : "") + " order " +
                                       std::to_string(order) + " offset " + std::to_string(window.offset) +
                                       " threads " + std::to_string(threads);
                    Lines beside = run(query, threads, &threaded);
                    EXPECT_EQ(beside.lines, alone.lines) << name;
                    // Number order with a limit stays on one thread, and so does a window with nothing in it.
                    bool printed = alone.lines.size() > 1;
                    bool expected = printed && (order == search_by_relevance || window.limit == UINT64_MAX);
                    EXPECT_EQ(threaded > 0, expected) << name;
                }
            }
        }
    }
    for (SearchOrder order : {search_by_number, search_by_relevance}) {
        SearchQuery query;
        query.terms = {term};
        query.order = order;
        uint64_t threaded = 0;
        Lines alone = run(query, 0, &threaded, 10), beside = run(query, 3, &threaded, 10);
        EXPECT_EQ(beside.lines, alone.lines) << order;
        EXPECT_EQ(beside.lines.size(), 11u);
    }
}

// A commit between the start of the other threads' transactions and the new one of the search makes the
// search start again alone, in the database as the commit left it; without one, the threads make the snippets.
TEST_F(SearchThreadsTest, ACommitWhileTheThreadsBeginIsSeenWhole)
{
    struct Writer {
        std::string path;
        int commits = 0;
    };
    auto commit = [](void *data) {
        Writer *writer = static_cast<Writer *>(data);
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(writer->path.c_str(), &db), SQLITE_OK);
        char *message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, "UPDATE messages SET title = title || ' (changed)' WHERE number = 7", nullptr,
                               nullptr, &message),
                  SQLITE_OK)
            << (message != nullptr ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
        writer->commits++;
    };
    for (SearchOrder order : {search_by_number, search_by_relevance}) {
        TempDir copy;
        std::string path = copy / "copy.db";
        {
            std::ifstream in(db_path, std::ios::binary);
            std::ofstream(path, std::ios::binary) << in.rdbuf();
        }
        SearchQuery query;
        query.terms = {"\u8B70\u4E8B\u9332"};
        query.order = order;
        Writer writer{path};
        query.workers_begun = +commit;
        query.workers_begun_data = &writer;
        uint64_t threaded = 1;
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        query.snippet_threads = 2;
        query.threaded_hits = 1;
        query.threaded = &threaded;
        Lines lines;
        uint64_t total = 0;
        std::string error;
        ASSERT_TRUE(search_messages(db, query, collect_lines, &lines, &total, &error)) << error;
        sqlite3_close(db);
        EXPECT_EQ(writer.commits, 1);
        EXPECT_EQ(threaded, 0u) << order;
        size_t changed = 0;
        for (const std::string &line : lines.lines)
            changed += line.find("\tt7 (changed)\t") != std::string::npos ? 1 : 0;
        EXPECT_EQ(changed, 2u) << order;   // message 7 of each board
        query.workers_begun = nullptr;
        EXPECT_EQ(run(query, 2, &threaded).lines.size(), lines.lines.size() + 1);
    }
}

}  // namespace
