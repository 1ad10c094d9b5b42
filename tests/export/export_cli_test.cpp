// quastorn-export's command line: help and version, usage errors with exit
// status 2, file errors with status 2, the forms of BASE and -o.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "board_fixture.h"
#include "export_support.h"

namespace {

// Follows the message of every usage error. The parameterised test below adds it after a newline,
// so the messages in the table carry neither this line nor a final newline.
const std::string hint = "Try 'quastorn-export --help' for more information.\n";

// The help text is checked only by its first line and one option line, so the rest may be reworded
// freely; the version output is compared whole and has to be updated with the version.
TEST(ExportCommandLine, HelpAndVersionGoToStandardOutput)
{
    // "--he" relies on long options being accepted by an unambiguous prefix. Another long option
    // beginning with "he" would make it ambiguous and fail this case.
    for (const char *word : {"-h", "--help", "--he"}) {
        RunResult r = run_quastorn_export({word});
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(r.out.rfind("Usage: quastorn-export [OPTION]... BASE...\n", 0), 0u) << word;
        EXPECT_NE(r.out.find("  -F, --format=FORMAT      jsonl (the default), mbox, sqlite or html\n"), std::string::npos);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    // No base MAIN is created here. Status 0 with empty standard error shows that -V ends the run
    // before its operand is opened.
    RunResult r = run_quastorn_export({"-V", "MAIN"});
    EXPECT_EQ(r, (RunResult{"quastorn-export (quastorn) 1.1\n", "", 0}));
}

std::string board_hint(const std::string &label)
{
    return "invalid board label '" + label + "' (letters, digits, inner dots and !#$%&'*+-/=?^_`{|}~)";
}

std::string offset_hint(const std::string &offset)
{
    return "invalid time-zone offset '" + offset + "' (+HHMM, -HHMM, +HH:MM or -HH:MM)";
}

// The words exclude the program name; the message is what stands between "quastorn-export: " and
// the newline before the hint.
struct UsageError {
    std::vector<std::string> args;
    std::string message;
};

// Sets up no files, so operands such as A and B are bare words. The expected messages therefore
// require the command line to be judged before any base is opened; otherwise a missing IDX file
// would be reported instead.
class ExportUsageErrors : public ::testing::TestWithParam<UsageError> {};

TEST_P(ExportUsageErrors, ExitWithStatusTwoAndAHint)
{
    RunResult r = run_quastorn_export(GetParam().args);
    // For the words -s 0 A, standard error must be "quastorn-export: invalid script '0'", a
    // newline, then the hint, with nothing on standard output.
    EXPECT_EQ(r, (RunResult{"", "quastorn-export: " + GetParam().message + "\n" + hint, 2}));
}

// Without a name generator the cases are numbered by position, so inserting one in the middle
// renames those after it. 4294967296 is 2^32, one more than 32 unsigned bits hold. "--board="
// gives an empty label, which is judged as a label, while a final "--board" has no argument at
// all. Cases such as A -o show that options are still recognised after an operand.
INSTANTIATE_TEST_SUITE_P(
    Words, ExportUsageErrors,
    ::testing::Values(UsageError{{}, "missing BASE operand"}, UsageError{{"-s", "1"}, "missing BASE operand"},
                      UsageError{{"--board", "X", "A", "B"},
                                 "--board labels one board: with several bases each board takes its default label"},
                      UsageError{{"-F", "xml", "A"}, "invalid format 'xml' (jsonl, mbox, sqlite or html)"},
                      UsageError{{"--format=JSONL", "A"}, "invalid format 'JSONL' (jsonl, mbox, sqlite or html)"},
                      UsageError{{"--deleted", "some", "A"}, "invalid value 'some' for --deleted (none, logical or all)"},
                      UsageError{{"--utc-offset", "+09:0", "A"}, offset_hint("+09:0")},
                      UsageError{{"--utc-offset", "+09-00", "A"}, offset_hint("+09-00")},
                      UsageError{{"--utc-offset=9", "A"}, offset_hint("9")},
                      UsageError{{"-s", "5-3", "A"}, "invalid script '5-3'"},
                      UsageError{{"-s", "0", "A"}, "invalid script '0'"},
                      UsageError{{"-s", "4294967296", "A"}, "invalid script '4294967296'"},
                      UsageError{{"-x", "A"}, "invalid option -- 'x'"},
                      UsageError{{"--bogus", "A"}, "unrecognized option '--bogus'"},
                      UsageError{{"A", "-o"}, "option requires an argument -- 'o'"},
                      UsageError{{"A", "--output"}, "option '--output' requires an argument"},
                      UsageError{{"A", "--help=yes"}, "option '--help' doesn't allow an argument"},
                      UsageError{{"--board", "my board", "A"}, board_hint("my board")},
                      UsageError{{"--board=", "A"}, board_hint("")},
                      UsageError{{"--board", "a..b", "A"}, board_hint("a..b")},
                      UsageError{{"--board", "x@y", "A"}, board_hint("x@y")},
                      UsageError{{"A", "--board"}, "option '--board' requires an argument"},
                      UsageError{{"-F", "sqlite", "A"}, "the format 'sqlite' needs -o FILE"},
                      UsageError{{"--no-attachment-data", "-o", "x", "A"}, "--no-attachment-data applies to -F sqlite only"},
                      UsageError{{"-F", "sqlite", "-o", "x.db", "--no-attachment-data=1", "A"},
                                 "option '--no-attachment-data' doesn't allow an argument"},
                      UsageError{{"-F", "html", "A"}, "-F html needs -o DIR, the archive's directory"},
                      UsageError{{"-F", "html", "-o", "D", "-a", "X", "A"},
                                 "-a does not go with -F html: the archive holds the attachments"},
                      UsageError{{"-F", "html", "-o", "D", "A", "--title"}, "option '--title' requires an argument"},
                      UsageError{{"-F", "html", "-o", "D", "--lang", "de", "A"},
                                 "invalid language 'de' for --lang (ja or en)"},
                      UsageError{{"-F", "html", "-o", "D", "--lang=", "A"}, "invalid language '' for --lang (ja or en)"},
                      UsageError{{"-F", "html", "-o", "D", "--lang", "JA", "A"},
                                 "invalid language 'JA' for --lang (ja or en)"}));

// GoogleTest builds a new fixture for each test, so a test may rename or replace the files of its
// base without disturbing the others.
class ExportFiles : public ::testing::Test {
protected:
    TempDir dir;
    // A fatal failure in SetUp keeps the test body from running on a base that was not written.
    void SetUp() override { ASSERT_TRUE(write_base(dir / "MAIN", build_base(board_messages()))); }
};

TEST_F(ExportFiles, BaseMayNameEitherFileOrTheBase)
{
    RunResult by_base = run_quastorn_export({"-s", "1", dir / "MAIN"});
    ASSERT_EQ(by_base.status, 0);
    // MAIN.idx has to come last: its turn renames both files to lower case, after which the
    // upper-case names are gone. Both are renamed so that the partner must be found by its
    // lower-case extension too.
    for (const char *name : {"MAIN.IDX", "MAIN.BBS", "MAIN.idx"}) {
        if (std::string(name) == "MAIN.idx") {
            ASSERT_EQ(rename((dir / "MAIN.IDX").c_str(), (dir / "MAIN.idx").c_str()), 0);
            ASSERT_EQ(rename((dir / "MAIN.BBS").c_str(), (dir / "MAIN.bbs").c_str()), 0);
        }
        RunResult r = run_quastorn_export({dir / name, "-s", "1"});
        EXPECT_EQ(r.out, by_base.out) << name;
        EXPECT_EQ(r.status, 0) << name;
    }
}

TEST_F(ExportFiles, MissingFilesAreErrorsBeforeAnyOutput)
{
    // A base that is missing altogether is reported by its IDX file, as quastorn reports it.
    RunResult r = run_quastorn_export({"-o", dir / "out", dir / "NONE"});
    EXPECT_EQ(r.err, "quastorn-export: cannot open the IDX file " + (dir / "NONE.IDX") + ": No such file or directory\n");
    EXPECT_EQ(r.status, 2);
    // "<missing>" is what read_file gives for an absent file: the output must not even be created
    // when a base fails to open.
    EXPECT_EQ(read_file(dir / "out"), "<missing>");
    // An empty IDX file is enough to move the failure on to the BBS file, which shows that the IDX
    // file is opened first.
    ASSERT_TRUE(write_file(dir / "NONE.IDX", ""));
    r = run_quastorn_export({"-o", dir / "out", dir / "NONE"});
    EXPECT_EQ(r.err, "quastorn-export: cannot open the BBS file " + (dir / "NONE.BBS") + ": No such file or directory\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(dir / "out"), "<missing>");
    // This leaves MAIN.BBS without its partner and also frees the name MAIN.IDX for the directory
    // made below; mkdir would fail if the file were still there.
    ASSERT_EQ(rename((dir / "MAIN.IDX").c_str(), (dir / "OTHER.IDX").c_str()), 0);
    r = run_quastorn_export({dir / "MAIN"});
    EXPECT_EQ(r, (RunResult{"",
                            "quastorn-export: cannot open the IDX file " + (dir / "MAIN.IDX") +
                                ": No such file or directory\n",
                            2}));
    ASSERT_EQ(mkdir((dir / "MAIN.IDX").c_str(), 0755), 0);
    r = run_quastorn_export({dir / "MAIN"});
    EXPECT_EQ(r.err, "quastorn-export: cannot open the IDX file " + (dir / "MAIN.IDX") + ": Is a directory\n");
    EXPECT_EQ(r.status, 2);
}

// A name from the command line may hold any bytes: those that begin no UTF-8
// character reach standard error as \xNN, whole characters as they are.
TEST_F(ExportFiles, BytesOfANameThatAreNoUtf8AreShownEscaped)
{
    // Traced through: FF begins no character and becomes \xff; E3 81 82 is a whole character and
    // stays; E3 81 is cut short by the "-", so both bytes are escaped; 1B, the escape control
    // character, is shown as \x1b although it is valid UTF-8 by itself.
    RunResult r = run_quastorn_export({dir / "\xFF\xE3\x81\x82\xE3\x81-\x1B"});
    EXPECT_EQ(r, (RunResult{"",
                            "quastorn-export: cannot open the IDX file " + (dir / "\\xff\xE3\x81\x82\\xe3\\x81-\\x1b") +
                                ".IDX: No such file or directory\n",
                            2}));
}

TEST_F(ExportFiles, OutputGoesToTheFileOrFailsWithStatusTwo)
{
    RunResult to_stdout = run_quastorn_export({"-F", "mbox", dir / "MAIN"});
    RunResult to_file = run_quastorn_export({"-F", "mbox", "-o", dir / "out", dir / "MAIN"});
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(to_file.status, 0);
    EXPECT_EQ(read_file(dir / "out"), to_stdout.out);

    // Only the file itself may be created by -o: the missing parent directories are an error.
    RunResult r = run_quastorn_export({"-o", dir / "no/such/dir", dir / "MAIN"});
    EXPECT_EQ(r.err, "quastorn-export: cannot create " + (dir / "no/such/dir") + ": No such file or directory\n");
    EXPECT_EQ(r.status, 2);

    RunOptions full;
    // On Linux /dev/full can be opened, but each write to it fails for lack of space. The
    // comparison below is exact, so it also requires that exporting message 1 alone gives no
    // warnings.
    full.stdout_path = "/dev/full";
    r = run_quastorn_export({"-s", "1", dir / "MAIN"}, full);
    EXPECT_EQ(r.err, "quastorn-export: cannot write standard output: No space left on device\n");
    EXPECT_EQ(r.status, 2);

    // The reader of a pipe that has gone chose to stop: status 2, and no message beyond the run's warnings.
    RunOptions closed;
    closed.stdout_to_closed_pipe = true;
    r = run_quastorn_export({dir / "MAIN"}, closed);
    std::string warnings = run_quastorn_export({dir / "MAIN"}).err;
    // The full run's standard error is cut before its line on the 3 byte sequences, so the
    // interrupted run must give the warnings ahead of that line and nothing from there on.
    EXPECT_EQ(r.err, warnings.substr(0, warnings.find("quastorn-export: warning: 3 byte sequences")));
    EXPECT_EQ(r.err.find("Broken pipe"), std::string::npos);
    EXPECT_EQ(r.status, 2);
}

TEST_F(ExportFiles, TheBaseIsNotChanged)
{
    for (const char *name : {"MAIN.IDX", "MAIN.BBS"}) {
        std::string before = read_file(dir / name);
        // The output must be recognised as an input before it is opened for writing, since
        // truncating it would destroy the base. Comparing the bytes afterwards catches a refusal
        // that comes too late.
        RunResult r = run_quastorn_export({"-o", dir / name, dir / "MAIN"});
        EXPECT_EQ(r.err, "quastorn-export: the output " + (dir / name) + " is a file of the message base\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(read_file(dir / name), before);
    }
    std::string idx = read_file(dir / "MAIN.IDX");
    std::string bbs = read_file(dir / "MAIN.BBS");
    // Attachments are directed into the directory that holds the base, where a careless write
    // could hit its files. The run's own result is ignored; only the unchanged bytes of both files
    // count.
    run_quastorn_export({"-F", "mbox", "--deleted", "all", "-a", dir.path, dir / "MAIN"});
    EXPECT_EQ(read_file(dir / "MAIN.IDX"), idx);
    EXPECT_EQ(read_file(dir / "MAIN.BBS"), bbs);
}

}  // namespace
