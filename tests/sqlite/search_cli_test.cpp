// quastorn-search end to end: hits as lines of tab-separated fields or of
// JSON, the exit status of hits and misses, usage errors and unreadable files.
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
        // カタカ finds the half-width title; the snippet shows the normalised title.
        Case{"HalfWidthTitle", {"search.db", "\u30AB\u30BF\u30AB"},
             "MAIN\t1\t1996-11-20T21:07:01+09:00\t\uFF76\uFF80\uFF76\uFF85\t\u00AB\u30AB\u30BF\u30AB\u00BB\u30CA\n", "",
             0},
        // 東京: a two-character term, in both boards, in board order.
        Case{"TwoCharactersInTwoBoards", {"search.db", "\u6771\u4EAC"},
             "MAIN\t1\t1996-11-20T21:07:01+09:00\t\uFF76\uFF80\uFF76\uFF85\t\u00AB\u6771\u4EAC\u00BB"
             "\u306E\u30AA\u30D5\u4F1A  abc\n"
             "SUB\t1\t1997-01-02T03:04:05+09:00\tsub\t\u00AB\u6771\u4EAC\u00BB\n",
             "", 0},
        Case{"Board", {"--board", "SUB", "search.db", "\u6771\u4EAC"},
             "SUB\t1\t1997-01-02T03:04:05+09:00\tsub\t\u00AB\u6771\u4EAC\u00BB\n", "", 0},
        Case{"BoardAfterTheTerms", {"search.db", "\u6771\u4EAC", "-b", "SUB"},
             "SUB\t1\t1997-01-02T03:04:05+09:00\tsub\t\u00AB\u6771\u4EAC\u00BB\n", "", 0},
        // オフ会 and OK: both terms marked; no posting time; the tab of the title as a space.
        Case{"TwoTerms", {"search.db", "\u30AA\u30D5\u4F1A", "OK"},
             "MAIN\t2\t\tRe: tab\t\u00AB\u30AA\u30D5\u4F1A\u00BB \u00ABok\u00BB\n", "", 0},
        // ＡＢＣ as JSON: the title exact, its tab escaped.
        Case{"Json", {"--json", "search.db", "\uFF21\uFF22\uFF23"},
             "{\"board\":\"MAIN\",\"number\":1,\"posted\":\"1996-11-20T21:07:01+09:00\",\"title\":\"\uFF76\uFF80\uFF76"
             "\uFF85\",\"snippet\":\"\u6771\u4EAC\u306E\u30AA\u30D5\u4F1A  \u00ABabc\u00BB\"}\n",
             "", 0},
        Case{"JsonNullTime", {"-j", "search.db", "ok"},
             "{\"board\":\"MAIN\",\"number\":2,\"posted\":null,\"title\":\"Re:\\ttab\",\"snippet\":\"\u30AA\u30D5\u4F1A \u00ABok\u00BB\"}\n",
             "", 0},
        Case{"NoHit", {"search.db", "zzz"}, "", "", 1},
        Case{"TermInNoSingleColumn", {"search.db", "subu"}, "", "", 1},
        Case{"UnknownBoard", {"--board=NOPE", "search.db", "x"}, "", "quastorn-search: search.db: no board 'NOPE'\n", 2},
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
        // After --, a term may begin with a dash.
        Case{"DashTerm", {"search.db", "--", "-x"}, "", "", 1},
        Case{"Version", {"--version"}, "quastorn-search (quastorn) 1.1\n", "", 0}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST_F(SearchCommandTest, HelpGoesToStandardOutput)
{
    RunResult r = run_quastorn_search({"--help"});
    EXPECT_EQ(r.out.rfind("Usage: quastorn-search [OPTION]... FILE.db TERM...\n", 0), 0u);
    EXPECT_NE(r.out.find("  -b, --board=LABEL   search only the board of this label\n"), std::string::npos);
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
