// The command line that quastorn-export, quastorn-check and quastorn-search
// share: usage errors in one wording, --help and --version that fail with
// status 2 when they cannot be written, and standard descriptors that may
// start closed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "check_support.h"
#include "export_support.h"
#include "sqlite_support.h"

namespace {

// The three programs are driven through one table of function pointers, so that the same
// expectations can be put to each of them. A test picks a program from the table or by name, runs
// it with arguments and options, and compares the result, which holds standard output, standard
// error and the exit status. Where the right output is not spelled out, a first run under plain
// conditions supplies it, and its status is checked before other runs are compared with it.
typedef RunResult (*Runner)(const std::vector<std::string> &args, const RunOptions &options);

struct Program {
    // Also the prefix expected on each error and warning the program prints.
    std::string name;
    // Default arguments do not carry over to a function pointer, so calls through it must pass the
    // options even when they are plain.
    Runner run;
};

const Program programs[] = {
    {"quastorn-export", run_quastorn_export},
    {"quastorn-check", run_quastorn_check},
    {"quastorn-search", run_quastorn_search},
};

// The reference points into the static table, so callers may keep it. An unknown name throws,
// which fails the test instead of running the wrong program.
const Program &program(const std::string &name)
{
    for (const Program &p : programs)
        if (p.name == name)
            return p;
    throw std::invalid_argument(name);
}

TEST(FrontEnd, HelpAndVersionThatCannotBeWrittenEndWithStatusTwo)
{
    RunOptions full;
    // On Linux, writes to this device fail with "No space left on device". The output is small
    // enough to sit in a buffer, so the error may show only when that is flushed.
    full.stdout_path = "/dev/full";
    for (const Program &p : programs) {
        for (const char *word : {"--help", "-h", "--version", "-V"}) {
            EXPECT_EQ(p.run({word}, full),
                      (RunResult{"", p.name + ": cannot write standard output: No space left on device\n", 2}))
                << p.name << " " << word;
            // The same words with a working output must succeed and print something; otherwise the
            // failure above would prove nothing about writing.
            RunResult shown = p.run({word}, RunOptions());
            EXPECT_EQ(shown.status, 0) << p.name << " " << word;
            EXPECT_NE(shown.out, "") << p.name << " " << word;
        }
    }
}

struct UsageCase {
    std::string program;
    std::vector<std::string> args;
    // Only the part between the program's name and the hint, which the test adds around it.
    std::string message;
};

// The operands name no existing files, so the usage error has to come before any attempt to open
// them. Where an argument is missing, the option stands last, after the operands, so nothing
// follows that could be taken for it. The board label holds an escape sequence, and the message
// must show its control bytes as \x1b and \x07 instead of sending them to the terminal.
const UsageCase usage_cases[] = {
    {"quastorn-export", {"--bogus", "B"}, "unrecognized option '--bogus'"},
    {"quastorn-check", {"--bogus", "B"}, "unrecognized option '--bogus'"},
    {"quastorn-search", {"--bogus", "x.db", "t"}, "unrecognized option '--bogus'"},
    {"quastorn-export", {"-x", "B"}, "invalid option -- 'x'"},
    {"quastorn-check", {"-x", "B"}, "invalid option -- 'x'"},
    {"quastorn-search", {"-x", "x.db", "t"}, "invalid option -- 'x'"},
    {"quastorn-check", {"--json=x", "B"}, "option '--json' doesn't allow an argument"},
    {"quastorn-search", {"--json=x", "x.db", "t"}, "option '--json' doesn't allow an argument"},
    {"quastorn-search", {"--version=1"}, "option '--version' doesn't allow an argument"},
    {"quastorn-export", {"B", "-o"}, "option requires an argument -- 'o'"},
    {"quastorn-search", {"x.db", "t", "-b"}, "option requires an argument -- 'b'"},
    {"quastorn-check", {"B", "--orphans"}, "option '--orphans' requires an argument"},
    {"quastorn-search", {"x.db", "t", "--board"}, "option '--board' requires an argument"},
    {"quastorn-export", {"--board", "\x1B]0;x\x07", "B"},
     "invalid board label '\\x1b]0;x\\x07' (letters, digits, inner dots and !#$%&'*+-/=?^_`{|}~)"},
};

TEST(FrontEnd, UsageErrorsAreWordedAlikeWithTheHintAndStatusTwo)
{
    for (const UsageCase &c : usage_cases) {
        const Program &p = program(c.program);
        EXPECT_EQ(p.run(c.args, RunOptions()),
                  (RunResult{"", p.name + ": " + c.message + "\nTry '" + p.name + " --help' for more information.\n", 2}))
            << testing::PrintToString(c.args);
    }
}

// A program started with standard output closed writes where /dev/null would take it.
TEST(FrontEnd, ClosedStandardDescriptorsAreNoError)
{
    TempDir dir;
    Message message;
    message.fields.title = "front";
    message.fields.handle = "end";
    message.text = "hello\r\n";
    ASSERT_TRUE(write_base(dir / "MAIN", build_base({message})));
    ASSERT_EQ(run_quastorn_export({"-F", "sqlite", "-o", dir / "main.db", dir / "MAIN"}).status, 0);
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"quastorn-export", {dir / "MAIN"}},
        {"quastorn-check", {dir / "MAIN"}},
        {"quastorn-search", {dir / "main.db", "hello"}},
    };
    for (const auto &run : runs) {
        const Program &p = program(run.first);
        RunOptions null_output;
        null_output.stdout_path = "/dev/null";
        RunResult expected = p.run(run.second, null_output);
        // Status 2 marks an error. Without this check, runs that all failed in the same way would
        // count as equal.
        ASSERT_NE(expected.status, 2) << p.name << ": " << expected.err;
        // A newly opened file gets the lowest free descriptor. With 1 closed, or 0 and 1, a file
        // the program opens could become its standard output and receive the report.
        for (std::vector<int> closed : {std::vector<int>{1}, std::vector<int>{0, 1}}) {
            RunOptions options;
            options.closed_descriptors = closed;
            EXPECT_EQ(p.run(run.second, options), expected) << p.name;
        }
    }
}

// A base copied off DOS media in lower case, named in any case or by its directory.
TEST(FrontEnd, BaseOperandsFindNamesInAnyCaseAndInADirectory)
{
    TempDir dir;
    Message message;
    message.fields.title = "case";
    message.text = "hello\r\n";
    ASSERT_EQ(mkdir((dir / "host").c_str(), 0755), 0);
    ASSERT_TRUE(write_base(dir / "host/sample", build_base({message})));
    // write_base gives the files upper-case extensions, so they are renamed to make the whole name
    // lower case. The test needs a file system that tells case apart.
    ASSERT_EQ(rename((dir / "host/sample.IDX").c_str(), (dir / "host/sample.idx").c_str()), 0);
    ASSERT_EQ(rename((dir / "host/sample.BBS").c_str(), (dir / "host/sample.bbs").c_str()), 0);
    for (const char *name : {"quastorn-export", "quastorn-check"}) {
        const Program &p = program(name);
        // The run with the exact name is the yardstick for the other spellings.
        RunResult exact = p.run({dir / "host/sample.idx"}, RunOptions());
        ASSERT_NE(exact.status, 2) << name << ": " << exact.err;
        for (const std::string &operand : {dir / "host/SAMPLE", dir / "host/Sample.IDX", dir / "host", dir / "host/"})
            EXPECT_EQ(p.run({operand}, RunOptions()), exact) << name << " " << operand;
    }

    // A lone file beside the base is skipped with a warning.
    ASSERT_TRUE(write_file(dir / "host/LONE.BBS", ""));
    for (const char *name : {"quastorn-export", "quastorn-check"}) {
        const Program &p = program(name);
        RunResult exact = p.run({dir / "host/sample.idx"}, RunOptions());
        RunResult r = p.run({dir / "host"}, RunOptions());
        EXPECT_EQ(r.out, exact.out) << name;
        // The warning comes before whatever the base itself causes, and neither the output nor the
        // status changes.
        EXPECT_EQ(r.err, p.name + ": warning: " + (dir / "host/LONE.BBS") + " has no IDX file beside it: skipped\n" +
                             exact.err)
            << name;
        EXPECT_EQ(r.status, exact.status) << name;
    }

    // Two names that differ only in case are an error, in a directory as well.
    ASSERT_TRUE(write_file(dir / "host/Sample.Idx", ""));
    // A second, complete base lies in the directory, yet the expected output is empty: the clash
    // stops the run before this base is reported or exported.
    ASSERT_TRUE(write_file(dir / "host/other.idx", ""));
    ASSERT_TRUE(write_file(dir / "host/other.bbs", ""));
    for (const char *name : {"quastorn-export", "quastorn-check"}) {
        const Program &p = program(name);
        // The capital S sorts before the small one in byte order, and the message must name the
        // files in that order whatever order the directory lists them in.
        std::string both = (dir / "host/Sample.Idx") + " and " + (dir / "host/sample.idx");
        EXPECT_EQ(p.run({dir / "host/SAMPLE"}, RunOptions()),
                  (RunResult{"", p.name + ": " + both + " differ only in case: rename one of them\n", 2}))
            << name;
        EXPECT_EQ(p.run({dir / "host"}, RunOptions()),
                  (RunResult{"", p.name + ": " + both + " differ only in case: rename one of them\n", 2}))
            << name;
        // The file is removed and written again with the same name and no content, so the next
        // program meets the same clash.
        ASSERT_EQ(remove((dir / "host/Sample.Idx").c_str()), 0);
        ASSERT_TRUE(write_file(dir / "host/Sample.Idx", ""));
    }
}

}  // namespace
