// A base of more records than a 16-bit number counts: quastorn-export walks
// every one of them, and quastorn itself still stops at its highest number.
#include <algorithm>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export_support.h"

namespace {

const int record_total = 70000;

// Message n is titled by its number and holds a one-byte text, so that the
// base stays small (9 MB of index) however many records it has.
class LargeBase : public ::testing::Test {
protected:
    static TempDir *dir;
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        std::vector<Message> messages(record_total);
        for (int n = 1; n <= record_total; n++) {
            Message &m = messages[static_cast<size_t>(n - 1)];
            m.fields.title = std::to_string(n);
            m.fields.user_id = "U";
            m.text = "x";
        }
        ASSERT_TRUE(write_base(*dir / "MAIN", build_base(messages)));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
};

TempDir *LargeBase::dir = nullptr;

std::string json_line(int number)
{
    std::string n = std::to_string(number);
    return "{\"board\":\"MAIN.d58b6d63\",\"number\":" + n + ",\"title\":\"" + n +
           "\",\"user_id\":\"U\",\"handle\":\"\",\"posted\":\"1996-01-01T00:00:00+09:00\","
           "\"posted_fields\":[96,1,1,0,0,0,0],\"deleted\":{\"logical\":false,\"physical\":false},"
           "\"reply_to\":null,\"thread\":" + n + ",\"text_length\":1,\"text\":\"x\",\"attachment\":null}\n";
}

struct LargeSelection {
    std::vector<std::string> script;   // the -s words, none for every record
    std::vector<std::pair<int, int>> runs;  // the numbers written, as runs first to last
};

void PrintTo(const LargeSelection &s, std::ostream *os)
{
    *os << testing::PrintToString(s.script);
}

class LargeBaseSelection : public LargeBase, public testing::WithParamInterface<LargeSelection> {};

TEST_P(LargeBaseSelection, WritesEveryRecordOfTheSelection)
{
    std::vector<std::string> args = GetParam().script;
    args.push_back(*dir / "MAIN");
    RunResult r = run_quastorn_export(args);
    std::string expected;
    for (auto run : GetParam().runs)
        for (int n = run.first; n <= run.second; n++)
            expected += json_line(n);
    // Compared whole, but shown only where it first differs: the output is 16 MB.
    size_t differ = 0;
    while (differ < r.out.size() && differ < expected.size() && r.out[differ] == expected[differ])
        differ++;
    EXPECT_TRUE(r.out == expected) << "first difference at byte " << differ << ": "
                                   << r.out.substr(differ > 100 ? differ - 100 : 0, 300);
    size_t lines = static_cast<size_t>(std::count(expected.begin(), expected.end(), '\n'));
    EXPECT_EQ(r.err, export_summary(counted(lines, "message") + ", " + counted(lines, "thread") + ", 0 attachments; " + counted(lines, "line") + ", ",
                                    expected.size()));
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, LargeBaseSelection,
    testing::Values(LargeSelection{{}, {{1, record_total}}},
                    LargeSelection{{"-s", "32760-"}, {{32760, record_total}}},
                    LargeSelection{{"-s", "32767-32768,69999-70001,1"}, {{32767, 32768}, {69999, 70000}, {1, 1}}},
                    LargeSelection{{"-s", "65535-65537"}, {{65535, 65537}}},
                    LargeSelection{{"-s", "70001-"}, {}},
                    LargeSelection{{"-s", "4294967295"}, {}}));

TEST_F(LargeBase, JsonOfEveryRecordParses)
{
    std::string out = *dir / "all.jsonl";
    RunResult r = run_quastorn_export({"-o", out, *dir / "MAIN"});
    ASSERT_EQ(r.status, 0) << r.err;
    RunResult c = run_checker("check_jsonl.py", out);
    ASSERT_EQ(c.status, 0) << c.err;
    size_t records = 0;
    for (size_t at = c.out.find('#'); at != std::string::npos; at = c.out.find("\n#", at + 1))
        records++;
    EXPECT_EQ(records, static_cast<size_t>(record_total));
    EXPECT_NE(c.out.find("#70000\ntitle: 70000\n"), std::string::npos);
}

TEST_F(LargeBase, MailMessagesCarryTheWholeNumber)
{
    RunResult r = run_quastorn_export({"-F", "mbox", "-s", "70000", *dir / "MAIN"});
    EXPECT_EQ(r.out,
              "From U@board.invalid Sun Dec 31 15:00:00 1995\n"
              "Message-ID: <70000.MAIN.d58b6d63@quastorn.invalid>\n"
              "Date: Mon, 01 Jan 1996 00:00:00 +0900\n"
              "From: U@board.invalid\n"
              "Subject: =?UTF-8?B?NzAwMDA=?=\n"
              "X-Quastorn-Number: 70000\n"
              "MIME-Version: 1.0\n"
              "Content-Type: text/plain; charset=UTF-8\n"
              "Content-Transfer-Encoding: 8bit\n"
              "\n"
              "x\n"
              "\n");
    EXPECT_EQ(r.err, export_summary("1 message, 1 thread, 0 attachments; ", r.out.size()));
    EXPECT_EQ(r.status, 0);
}

// quastorn keeps its 16-bit numbers on the same base: an open end stops at
// 32767, and every header shows that count.
TEST_F(LargeBase, QuastornStillStopsAtItsHighestNumber)
{
    RunResult r = run_quastorn({"-t", "32766-", *dir / "MAIN"});
    std::string expected;
    for (int n : {32766, 32767}) {
        char line[128];
        snprintf(line, sizeof line, "[%5d/32767] %-51s          \r\n", n, std::to_string(n).c_str());
        expected += crlf("== \b\n") + line +
                    sjis("U         :                      1996-01-01(日) 00:00:00          1bytes    \r\n");
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
