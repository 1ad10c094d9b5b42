// quastorn-check at a terminal: the progress of the records on standard
// error, cleared before the report reaches the same terminal, and nothing of
// it in a pipe unless asked for.  Standard error is a pseudo-terminal here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_support.h"
#include "export_support.h"

namespace {

struct CheckTerminalCase {
    const char *name;
    std::vector<std::string> args;   // before the base
    bool report_on_terminal;         // standard output on the same terminal, or in a file
    std::string progress;            // progress_shown of the terminal before the report, if it is there
};

class CheckAtATerminal : public ::testing::TestWithParam<CheckTerminalCase> {};

TEST_P(CheckAtATerminal, ShowsTheRecordsThenTheReport)
{
    TempDir dir;
    std::vector<Message> m(3);
    m[1].fields.month = 13;   // one problem, so that the report has a line besides the summary
    ASSERT_TRUE(write_base(dir / "B", build_base(m)));
    std::vector<std::string> args = GetParam().args;
    args.push_back(dir / "B");
    RunResult plain = run_quastorn_check(args);
    ASSERT_EQ(plain.status, 1) << plain.err;
    RunResult r = run_in_terminal(quastorn_check_path(), args, GetParam().report_on_terminal ? "" : dir / "report");
    EXPECT_EQ(r.status, 1);
    if (GetParam().report_on_terminal) {
        EXPECT_EQ(progress_shown(r.out), GetParam().progress + plain.out);
    } else {
        EXPECT_EQ(progress_shown(r.out), GetParam().progress);
        EXPECT_EQ(read_file(dir / "report"), plain.out);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, CheckAtATerminal,
    ::testing::Values(CheckTerminalCase{"report_in_a_file", {}, false, "[quastorn-check: 3 records]<clear>"},
                      CheckTerminalCase{"report_on_the_terminal", {}, true, "[quastorn-check: 3 records]<clear>"},
                      CheckTerminalCase{"json", {"--json"}, true, "[quastorn-check: 3 records]<clear>"},
                      CheckTerminalCase{"no_progress", {"--no-progress"}, true, ""},
                      CheckTerminalCase{"no_progress_quiet", {"-q", "--no-progress"}, false, ""}),
    [](const ::testing::TestParamInfo<CheckTerminalCase> &info) { return std::string(info.param.name); });

TEST(CheckProgress, GoesIntoAPipeOnlyWhenAskedFor)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base(std::vector<Message>(2))));
    RunResult plain = run_quastorn_check({dir / "B"});
    EXPECT_EQ(plain, (RunResult{"summary: 2 records, no problems, 0 orphan bytes\n", "", 0}));
    RunResult forced = run_quastorn_check({"--progress", dir / "B"});
    EXPECT_EQ(progress_shown(forced.err), "[quastorn-check: 2 records]<clear>");
    EXPECT_EQ(forced.out, plain.out);
}

}  // namespace
