// What quastorn-export shows at a terminal: the progress of each stage on
// standard error, cleared before anything else reaches the terminal, and the
// summary that ends every run; and nothing of the progress where nobody
// watches, unless asked for.  Standard error is a pseudo-terminal here.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "export_support.h"

namespace {

// Three messages, the second an answer to the first, the third with an attachment.
std::vector<Message> three_messages()
{
    std::vector<Message> m(3);
    m[0].fields.title = "first";
    m[0].text = "one\r\n";
    m[1].fields.title = "Re: first";
    m[1].fields.reply_to = 1;
    m[1].text = "two\r\n";
    m[2].fields.title = "file";
    m[2].fields.flags = binary_flag;
    m[2].fields.binary_name = "F.BIN";
    m[2].binary = "data";
    m[2].text = "three\r\n";
    return m;
}

struct TerminalCase {
    const char *name;
    std::vector<std::string> args;      // before -o and the base; -o OUT is added unless the format is jsonl on the terminal
    std::string shown;                  // progress_shown of the terminal; OUT stands for the output's path
};

class ExportAtATerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(ExportAtATerminal, ShowsTheStagesThenTheSummary)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base(three_messages())));
    std::vector<std::string> args = GetParam().args;
    std::string out = dir / "out";
    args.insert(args.end(), {"-o", out, dir / "B"});
    RunResult r = summary_time_masked(run_in_terminal(quastorn_export_path(), args, dir / "stdout"));
    r.err = r.out;
    r = summary_time_masked(r);
    std::string expected = GetParam().shown;
    for (size_t at; (at = expected.find("SITE")) != std::string::npos;)
        expected.replace(at, 4, archive_summary("3 messages, 2 threads, 1 attachment", out).substr(17));
    for (size_t at; (at = expected.find("FILE")) != std::string::npos;)
        expected.replace(at, 4, grouped(read_file(out).size()));
    EXPECT_EQ(progress_shown(r.err), expected);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "stdout"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ExportAtATerminal,
    ::testing::Values(
        TerminalCase{"jsonl", {},
                     "[quastorn-export: 3 records]<clear>"
                     "quastorn-export: 3 messages, 2 threads, 1 attachment; 3 lines, FILE bytes written in #.## s\n"},
        TerminalCase{"mbox", {"-F", "mbox"},
                     "[quastorn-export: 3 records]<clear>"
                     "quastorn-export: 3 messages, 2 threads, 1 attachment; FILE bytes written in #.## s\n"},
        TerminalCase{"sqlite", {"-F", "sqlite"},
                     "[quastorn-export: 3 records]<clear>[quastorn-export: threading the messages]"
                     "[quastorn-export: 3 messages indexed]"
                     "[quastorn-export: merging the search indexes]<clear>"
                     "quastorn-export: 3 messages, 2 threads, 1 attachment; 5 rows written in #.## s; "
                     "the database is FILE bytes\n"},
        TerminalCase{"html", {"-F", "html"},
                     "[quastorn-export: 3 records]<clear>[quastorn-export: 3 messages on pages]"
                     "[quastorn-export: writing the indexes]<clear>"
                     "quastorn-export: SITE"},
        // The summary alone, or nothing at all.
        TerminalCase{"no_progress", {"--no-progress"},
                     "quastorn-export: 3 messages, 2 threads, 1 attachment; 3 lines, FILE bytes written in #.## s\n"},
        TerminalCase{"quiet", {"-q"}, ""},
        TerminalCase{"quiet_with_progress", {"--quiet", "--progress"}, "[quastorn-export: 3 records]<clear>"},
        // The last word of the two counts.
        TerminalCase{"progress_then_no_progress", {"--progress", "--no-progress", "--quiet"}, ""}),
    [](const ::testing::TestParamInfo<TerminalCase> &info) { return std::string(info.param.name); });

// Into a pipe the progress goes only when asked for, and is then drawn and cleared as on a
// terminal; a warning clears it first.
TEST(ExportProgress, GoesIntoAPipeOnlyWhenAskedFor)
{
    TempDir dir;
    std::vector<Message> m = three_messages();
    m[1].fields.month = 13;
    ASSERT_TRUE(write_base(dir / "B", build_base(m)));
    RunResult quiet = run_quastorn_export({"-o", dir / "out", dir / "B"});
    EXPECT_EQ(quiet.err.find('\r'), std::string::npos);
    EXPECT_EQ(quiet.err.rfind("quastorn-export: warning: record 2: the stored posting time ", 0), 0u) << quiet.err;
    RunResult forced = run_quastorn_export({"--progress", "-o", dir / "out", dir / "B"});
    EXPECT_EQ(progress_shown(forced.err), "[quastorn-export: 3 records]<clear>" + quiet.err);
    EXPECT_EQ(forced.status, 0);
}

// With standard output on the same terminal, the line is cleared before the records come, and
// nothing of it is left inside them.
TEST(ExportProgress, LeavesTheRecordsOnTheTerminalWhole)
{
    TempDir dir;
    std::vector<Message> m = three_messages();
    m[0].text = std::string(70000, 'a');   // larger than the output buffer: written during the walk
    ASSERT_TRUE(write_base(dir / "B", build_base(m)));
    RunResult plain = run_quastorn_export({"--no-progress", dir / "B"});
    RunResult r = run_in_terminal(quastorn_export_path(), {dir / "B"});
    EXPECT_EQ(r.status, 0);
    std::string shown = progress_shown(r.out);
    EXPECT_EQ(shown.rfind("[quastorn-export: 3 records]<clear>{\"board\":\"B.1d30a6df\",\"number\":1,", 0), 0u) << shown;
    // Taken out, the progress leaves exactly the records and then the summary.
    RunResult rest;
    rest.err = std::regex_replace(shown, std::regex("\\[quastorn-export: [0-9a-z ]*\\]|<clear>"), "");
    EXPECT_EQ(summary_time_masked(rest).err, plain.out + plain.err);
}

}  // namespace
