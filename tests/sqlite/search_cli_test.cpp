// quastorn-search end to end: hits as lines of tab-separated fields or of
// JSON in relevance or number order, windows of them, the count on standard
// error, boards by label or base name, the exit status of hits and misses,
// usage errors and unreadable files.
#include <fstream>

#include <gtest/gtest.h>

#include "sqlite_support.h"

namespace {

const std::string hint = "Try 'quastorn-search --help' for more information.\n";

// Two boards: MAIN with a half-width title and a title holding a tab, SUB with one message.
TempDir *dir;

class SearchCommandTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        // ｶﾀｶﾅ; 管理; 東京のオフ会 CR LF ＡＢＣ; オフ会 ok
        std::vector<TestMessage> main = {
            test_message(1, "\uFF76\uFF80\uFF76\uFF85", "SYSOP", "\u7BA1\u7406", "1996-11-20T21:07:01+09:00", 0,
                         "\u6771\u4EAC\u306E\u30AA\u30D5\u4F1A\r\n\uFF21\uFF22\uFF23"),
            test_message(2, "Re:\ttab", "USER1", "h", "", 1, "\u30AA\u30D5\u4F1A ok"),
        };
        ASSERT_EQ(write_board(*dir / "search.db", {"MAIN"}, main), "");
        ASSERT_EQ(write_board(*dir / "search.db", {"SUB"},
                              {test_message(1, "sub", "U", "h", "1997-01-02T03:04:05+09:00", 0, "\u6771\u4EAC")}),
                  "");
        // A host of three boards whose labels carry a digest; two share the base name SUB.  In CHAT:
        // a handle in half-width katakana, a NUL in a text, and 雨 in a title, a short text and a long one.
        std::string host = *dir / "host.db";
        std::vector<TestMessage> chat = {
            test_message(1, "evening", "U1", "NightOwl\uFF7B\uFF9D", "1997-01-01T00:00:00+09:00", 0,
                         "line one\r\nNightOwl\uFF7B\uFF9D here\r\nline three"),
            test_message(2, "nul", "U2", "h", "1997-01-02T00:00:00+09:00", 0, std::string("NUL[\0]", 6)),
            test_message(3, "\u96E8", "U3", "h", "1997-01-03T00:00:00+09:00", 0, "today"),
            test_message(4, "short", "U4", "h", "1997-01-04T00:00:00+09:00", 0, "\u96E8"),
            test_message(5, "long", "U5", "h", "1997-01-05T00:00:00+09:00", 0,
                         std::string(200, 'x') + "\u96E8" + std::string(200, 'y')),
        };
        ASSERT_EQ(write_board(host, {"CHAT.0000aaaa", false, "C:\\HOST\\chat.idx"}, chat), "");
        ASSERT_EQ(write_board(host, {"SUB.1111bbbb", false, "a/SUB.IDX"}, {test_message(1, "s", "U", "h", "", 0, "x")}),
                  "");
        ASSERT_EQ(write_board(host, {"SUB.2222cccc", false, "b/sub.idx"}, {test_message(1, "s", "U", "h", "", 0, "x")}),
                  "");
        std::ofstream(*dir / "notes.txt") << "a text file, long enough to be taken for no database at all\n";
    }
    static void TearDownTestSuite() { delete dir; }
};

struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

class SearchCommandCase : public SearchCommandTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SearchCommandCase, PrintsExactly)
{
    RunOptions options;
    options.cwd = dir->path;
    RunResult r = run_quastorn_search(GetParam().args, options);
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(r.status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SearchCommandCase,
    ::testing::Values(
        // カタカ finds the half-width title; the snippet marks the stored characters.
        Case{"HalfWidthTitle", {"search.db", "\u30AB\u30BF\u30AB"},
             "MAIN\t1\t1996-11-20T21:07:01+09:00\t\uFF76\uFF80\uFF76\uFF85\t\u00AB\uFF76\uFF80\uFF76\u00BB\uFF85\n",
             "1 hit\n", 0},
        // 東京: a two-character term, in both boards; the shorter text ranks first.
        Case{"TwoCharactersInTwoBoards", {"search.db", "\u6771\u4EAC"},
             "SUB\t1\t1997-01-02T03:04:05+09:00\tsub\t\u00AB\u6771\u4EAC\u00BB\n"
             "MAIN\t1\t1996-11-20T21:07:01+09:00\t\uFF76\uFF80\uFF76\uFF85\t\u00AB\u6771\u4EAC\u00BB"
             "\u306E\u30AA\u30D5\u4F1A  \uFF21\uFF22\uFF23\n",
             "2 hits\n", 0},
        Case{"NumberOrder", {"--order=number", "search.db", "\u6771\u4EAC"},
             "MAIN\t1\t1996-11-20T21:07:01+09:00\t\uFF76\uFF80\uFF76\uFF85\t\u00AB\u6771\u4EAC\u00BB"
             "\u306E\u30AA\u30D5\u4F1A  \uFF21\uFF22\uFF23\n"
             "SUB\t1\t1997-01-02T03:04:05+09:00\tsub\t\u00AB\u6771\u4EAC\u00BB\n",
             "2 hits\n", 0},
        Case{"Board", {"--board", "SUB", "search.db", "\u6771\u4EAC"},
             "SUB\t1\t1997-01-02T03:04:05+09:00\tsub\t\u00AB\u6771\u4EAC\u00BB\n", "1 hit\n", 0},
        Case{"BoardAfterTheTerms", {"search.db", "\u6771\u4EAC", "-b", "SUB"},
             "SUB\t1\t1997-01-02T03:04:05+09:00\tsub\t\u00AB\u6771\u4EAC\u00BB\n", "1 hit\n", 0},
        // オフ会 and OK: both terms marked; no posting time; the tab of the title as a space.
        Case{"TwoTerms", {"search.db", "\u30AA\u30D5\u4F1A", "OK"},
             "MAIN\t2\t\tRe: tab\t\u00AB\u30AA\u30D5\u4F1A\u00BB \u00ABok\u00BB\n", "1 hit\n", 0},
        // ＡＢＣ as JSON: the title exact, its tab escaped; the snippet's line break as spaces.
        Case{"Json", {"--json", "search.db", "abc"},
             "{\"board\":\"MAIN\",\"number\":1,\"posted\":\"1996-11-20T21:07:01+09:00\",\"title\":\"\uFF76\uFF80\uFF76"
             "\uFF85\",\"snippet\":\"\u6771\u4EAC\u306E\u30AA\u30D5\u4F1A  \u00AB\uFF21\uFF22\uFF23\u00BB\"}\n",
             "1 hit\n", 0},
        Case{"JsonNullTime", {"-j", "search.db", "ok"},
             "{\"board\":\"MAIN\",\"number\":2,\"posted\":null,\"title\":\"Re:\\ttab\",\"snippet\":\"\u30AA\u30D5\u4F1A \u00ABok\u00BB\"}\n",
             "1 hit\n", 0},
        Case{"NoHit", {"search.db", "zzz"}, "", "0 hits\n", 1},
        Case{"TermInNoSingleColumn", {"search.db", "subu"}, "", "0 hits\n", 1},
        // nightowlサン, the search form of NightOwlｻﾝ, finds the text; the snippet shows the stored text.
        Case{"StoredText", {"host.db", "nightowl\u30B5\u30F3"},
             "CHAT.0000aaaa\t1\t1997-01-01T00:00:00+09:00\tevening\tline one  \u00ABNightOwl\uFF7B\uFF9D\u00BB here  "
             "line three\n",
             "1 hit\n", 0},
        // A NUL is a space to the index and to the confirmation alike, for trigrams and pairs.
        Case{"NulAsSpace", {"host.db", "NUL[ ]"}, "CHAT.0000aaaa\t2\t1997-01-02T00:00:00+09:00\tnul\t\u00ABNUL[ ]\u00BB\n",
             "1 hit\n", 0},
        Case{"NulAsSpaceInAPair", {"host.db", "[ "}, "CHAT.0000aaaa\t2\t1997-01-02T00:00:00+09:00\tnul\tNUL\u00AB[ \u00BB]\n",
             "1 hit\n", 0},
        // 雨, a single character, counts once wherever it is: the two short messages (in board and number
        // order) before the long one.
        Case{"Relevance", {"host.db", "\u96E8"},
             "CHAT.0000aaaa\t3\t1997-01-03T00:00:00+09:00\t\u96E8\t\u00AB\u96E8\u00BB\n"
             "CHAT.0000aaaa\t4\t1997-01-04T00:00:00+09:00\tshort\t\u00AB\u96E8\u00BB\n"
             "CHAT.0000aaaa\t5\t1997-01-05T00:00:00+09:00\tlong\t\u2026xxxxxxxxxxxxxxxxxxxx\u00AB\u96E8\u00BB"
             "yyyyyyyyyyyyyyyyyyyy\u2026\n",
             "3 hits\n", 0},
        Case{"Limit", {"--limit=1", "host.db", "\u96E8"},
             "CHAT.0000aaaa\t3\t1997-01-03T00:00:00+09:00\t\u96E8\t\u00AB\u96E8\u00BB\n", "3 hits\n", 0},
        Case{"OffsetAndLimit", {"--offset", "1", "-n", "1", "host.db", "\u96E8"},
             "CHAT.0000aaaa\t4\t1997-01-04T00:00:00+09:00\tshort\t\u00AB\u96E8\u00BB\n", "3 hits\n", 0},
        Case{"OffsetInNumberOrder", {"--offset=2", "--order", "number", "host.db", "\u96E8"},
             "CHAT.0000aaaa\t5\t1997-01-05T00:00:00+09:00\tlong\t\u2026xxxxxxxxxxxxxxxxxxxx\u00AB\u96E8\u00BB"
             "yyyyyyyyyyyyyyyyyyyy\u2026\n",
             "3 hits\n", 0},
        Case{"OffsetPastTheEnd", {"--offset=3", "host.db", "\u96E8"}, "", "3 hits\n", 0},
        Case{"LimitZero", {"--limit=0", "host.db", "\u96E8"}, "", "3 hits\n", 0},
        // A board by its base name, in any case, when one board has it.
        Case{"BoardByBaseName", {"-b", "chat", "--limit=1", "host.db", "\u96E8"},
             "CHAT.0000aaaa\t3\t1997-01-03T00:00:00+09:00\t\u96E8\t\u00AB\u96E8\u00BB\n", "3 hits\n", 0},
        Case{"BoardByLabel", {"-b", "SUB.2222cccc", "host.db", "x"}, "SUB.2222cccc\t1\t\ts\t\u00ABx\u00BB\n", "1 hit\n", 0},
        Case{"BaseNameOfTwoBoards", {"-b", "SUB", "host.db", "x"}, "",
             "quastorn-search: host.db: 'SUB' is the base name of several boards: SUB.1111bbbb, SUB.2222cccc; "
             "give one of their labels\n",
             2},
        Case{"UnknownBoard", {"--board=NOPE", "search.db", "x"}, "",
             "quastorn-search: search.db: no board 'NOPE'; the database has MAIN, SUB\n", 2},
        Case{"UnknownBoardOfAHost", {"--board=MAIN", "host.db", "x"}, "",
             "quastorn-search: host.db: no board 'MAIN'; the database has CHAT.0000aaaa, SUB.1111bbbb, SUB.2222cccc\n",
             2},
        Case{"NoSuchFile", {"missing.db", "x"}, "", "quastorn-search: missing.db: unable to open database file\n", 2},
        Case{"NotADatabase", {"notes.txt", "x"}, "", "quastorn-search: notes.txt: file is not a database\n", 2},
        Case{"NoArguments", {}, "", "quastorn-search: missing database file\n" + hint, 2},
        Case{"NoTerm", {"search.db"}, "", "quastorn-search: missing search term\n" + hint, 2},
        Case{"EmptyTerm", {"search.db", "x", ""}, "", "quastorn-search: empty search term\n" + hint, 2},
        Case{"UnknownOption", {"--frobnicate", "search.db", "x"}, "",
             "quastorn-search: unrecognized option '--frobnicate'\n" + hint, 2},
        Case{"InvalidOption", {"-x", "search.db", "x"}, "", "quastorn-search: invalid option -- 'x'\n" + hint, 2},
        Case{"BoardWithoutLabel", {"search.db", "x", "--board"}, "",
             "quastorn-search: option '--board' requires an argument\n" + hint, 2},
        Case{"ShortBoardWithoutLabel", {"search.db", "x", "-b"}, "",
             "quastorn-search: option requires an argument -- 'b'\n" + hint, 2},
        Case{"InvalidLimit", {"--limit=ten", "search.db", "x"}, "", "quastorn-search: invalid limit 'ten'\n" + hint, 2},
        Case{"NegativeOffset", {"--offset=-1", "search.db", "x"}, "", "quastorn-search: invalid offset '-1'\n" + hint,
             2},
        Case{"LimitTooLarge", {"-n", "99999999999999999999", "search.db", "x"}, "",
             "quastorn-search: invalid limit '99999999999999999999'\n" + hint, 2},
        Case{"InvalidOrder", {"--order=date", "search.db", "x"}, "",
             "quastorn-search: invalid order 'date' (relevance or number)\n" + hint, 2},
        // After --, a term may begin with a dash.
        Case{"DashTerm", {"search.db", "--", "-x"}, "", "0 hits\n", 1},
        Case{"Version", {"--version"}, "quastorn-search (quastorn) 1.1\n", "", 0}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST_F(SearchCommandTest, HelpGoesToStandardOutput)
{
    RunResult r = run_quastorn_search({"--help"});
    EXPECT_EQ(r.out.rfind("Usage: quastorn-search [OPTION]... FILE.db TERM...\n", 0), 0u);
    EXPECT_NE(r.out.find("  -n, --limit=N       print at most N hits\n"), std::string::npos);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(SearchCommandTest, AWriteErrorEndsWithStatusTwo)
{
    RunOptions options;
    options.stdout_path = "/dev/full";
    RunResult r = run_quastorn_search({*dir / "search.db", "\u6771\u4EAC"}, options);
    EXPECT_EQ(r.err, "quastorn-search: cannot write standard output: No space left on device\n");
    EXPECT_EQ(r.status, 2);
}

}  // namespace

namespace {

// Many hits of large texts need room for about one text: the keys are sorted, and each text is
// fetched and confirmed alone.  Twelve texts of 4 MiB under an address-space limit of 64 MiB
// (before, every hit entered the sorter with its whole text).
TEST(SearchMemoryTest, ManyLargeHitsNeedRoomForOneText)
{
    if (under_address_sanitizer)
        GTEST_SKIP() << address_limit_skip;
    TempDir dir;
    std::string text = std::string(2 << 20, 'x') + "needle" + std::string(2 << 20, 'y');
    std::vector<TestMessage> messages;
    for (int32_t number = 1; number <= 12; number++)
        messages.push_back(test_message(number, "big", "U", "h", "", 0, text));
    ASSERT_EQ(write_board(dir / "big.db", {"BIG"}, messages, 1 << 20), "");
    RunOptions options;
    options.memory_limit = 64L << 20;
    std::string line = "\tbig\t\u2026" + std::string(20, 'x') + "\u00ABneedle\u00BB" + std::string(20, 'y') + "\u2026\n";
    for (const char *order : {"--order=relevance", "--order=number"}) {
        std::string out;
        for (int number = 1; number <= 12; number++)
            out += "BIG\t" + std::to_string(number) + "\t" + line;
        EXPECT_EQ(run_quastorn_search({order, dir / "big.db", "needle"}, options), (RunResult{out, "12 hits\n", 0}))
            << order;
    }
}

}  // namespace

namespace {

// In relevance order every hit's printed fields are kept from the walk while they come to at most 16 MiB;
// past that the hits are read again once the order is known.  Titles of 3 MiB, seven hits: the lines are
// those of the hits read again, for a term the indexes answer exactly and for one that is confirmed.
TEST(SearchMemoryTest, FieldsPastTheBudgetAreReadAgain)
{
    TempDir dir;
    std::string title = "needle" + std::string(3 << 20, 'z');
    std::vector<TestMessage> messages;
    for (int32_t number = 1; number <= 7; number++)
        messages.push_back(test_message(number, title, "U", "h", "", 0, "a needle here"));
    ASSERT_EQ(write_board(dir / "wide.db", {"WIDE"}, messages, 1 << 20), "");
    for (const char *term : {"needle", "NEEDLE"}) {
        std::string out;
        for (int number = 1; number <= 7; number++)
            out += "WIDE\t" + std::to_string(number) + "\t\t" + title + "\ta \u00ABneedle\u00BB here\n";
        EXPECT_EQ(run_quastorn_search({dir / "wide.db", term}), (RunResult{out, "7 hits\n", 0})) << term;
    }
}

}  // namespace

namespace {

// Past a thousand hits printed, the snippets are made on other threads: the lines come exactly in the
// order and form of one thread's, every hit printed in both orders and a wide window of the relevance
// order, and a full disk or a closed pipe still ends the run with status 2.  Texts of five lengths, the
// term after 0 to 2,800 bytes; the shorter ranks first, and one length keeps number order.
TEST(SearchManyHitsTest, PrintInOrderBesideOtherThreads)
{
    TempDir dir;
    std::vector<TestMessage> messages;
    std::vector<std::string> lines(1501);
    for (int32_t number = 1; number <= 1500; number++) {
        size_t before = static_cast<size_t>(number % 5) * 700;
        messages.push_back(test_message(number, "t" + std::to_string(number), "U", "h", "", 0,
                                        std::string(before, 'x') + "needle" + std::string(30, 'y')));
        lines[static_cast<size_t>(number)] = "MANY\t" + std::to_string(number) + "\t\tt" + std::to_string(number) +
                                             "\t" + (before > 0 ? "\u2026" + std::string(20, 'x') : "") +
                                             "\u00ABneedle\u00BB" + std::string(20, 'y') + "\u2026\n";
    }
    ASSERT_EQ(write_board(dir / "many.db", {"MANY"}, messages, 1 << 16), "");
    std::string by_number, by_relevance, window;
    for (size_t number = 1; number <= 1500; number++)
        by_number += lines[number];
    std::vector<size_t> ranked;
    for (size_t length = 0; length < 5; length++)
        for (size_t number = 1; number <= 1500; number++)
            if (number % 5 == length)
                ranked.push_back(number);
    for (size_t i = 0; i < ranked.size(); i++) {
        by_relevance += lines[ranked[i]];
        if (i >= 100 && i < 1200)
            window += lines[ranked[i]];
    }
    EXPECT_EQ(run_quastorn_search({"--order=number", dir / "many.db", "needle"}), (RunResult{by_number, "1500 hits\n", 0}));
    EXPECT_EQ(run_quastorn_search({dir / "many.db", "needle"}), (RunResult{by_relevance, "1500 hits\n", 0}));
    EXPECT_EQ(run_quastorn_search({"--offset=100", "--limit=1100", dir / "many.db", "needle"}),
              (RunResult{window, "1500 hits\n", 0}));
    for (const char *order : {"--order=number", "--order=relevance"}) {
        RunOptions full;
        full.stdout_path = "/dev/full";
        EXPECT_EQ(run_quastorn_search({order, dir / "many.db", "needle"}, full),
                  (RunResult{"", "quastorn-search: cannot write standard output: No space left on device\n", 2}))
            << order;
        RunOptions closed;
        closed.stdout_to_closed_pipe = true;
        EXPECT_EQ(run_quastorn_search({order, dir / "many.db", "needle"}, closed),
                  (RunResult{"", "quastorn-search: cannot write standard output: Broken pipe\n", 2}))
            << order;
    }
}

}  // namespace
