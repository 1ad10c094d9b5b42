// quastorn-check's command line: help and version, usage errors and bases
// that cannot be read (status 2), the forms of BASE, a report that cannot be
// written, and a base that is never changed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "check_support.h"

namespace {

// Follows usage errors only; a base that cannot be opened also ends with status 2 but gets no
// hint.
const std::string hint = "Try 'quastorn-check --help' for more information.\n";

TEST(CheckCommandLine, HelpAndVersionGoToStandardOutput)
{
    // "--he" checks that a long option may be shortened as long as it stays unambiguous.
    for (const char *word : {"-h", "--help", "--he"}) {
        RunResult r = run_quastorn_check({word});
        // rfind with position 0 can match only at the start, which makes it a test for a prefix.
        EXPECT_EQ(r.out.rfind("Usage: quastorn-check [OPTION]... BASE...\n", 0), 0u) << word;
        EXPECT_NE(r.out.find("\n      --orphans=DIR    write each span"), std::string::npos);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    // -V takes precedence over the operand: the version line is the whole output, with no report
    // on MAIN.
    RunResult r = run_quastorn_check({"-V", "MAIN"});
    EXPECT_EQ(r.out, "quastorn-check (quastorn) 1.1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// The message is kept without the program's name and the hint, which the test adds around it.
struct UsageError {
    std::vector<std::string> args;
    std::string message;
};

class CheckUsageErrors : public ::testing::TestWithParam<UsageError> {};

TEST_P(CheckUsageErrors, ExitWithStatusTwoAndAHint)
{
    RunResult r = run_quastorn_check(GetParam().args);
    EXPECT_EQ(r.err, "quastorn-check: " + GetParam().message + "\n" + hint);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
}

// No file A is needed, because the words are judged before a base is opened. An option after the
// operand is still taken as an option, as "A", "--orphans" shows. An empty directory after
// "--orphans=" is told apart from a missing argument, and in "-qz" the error names the letter at
// fault, not the whole word.
INSTANTIATE_TEST_SUITE_P(
    Words, CheckUsageErrors,
    ::testing::Values(UsageError{{}, "missing BASE operand"}, UsageError{{"-q", "--json"}, "missing BASE operand"},
UsageError{{"-x", "A"}, "invalid option -- 'x'"},
                      UsageError{{"--bogus", "A"}, "unrecognized option '--bogus'"},
                      UsageError{{"A", "--orphans"}, "option '--orphans' requires an argument"},
                      UsageError{{"--orphans=", "A"}, "the --orphans directory is empty"},
                      UsageError{{"--json=yes", "A"}, "option '--json' doesn't allow an argument"},
                      UsageError{{"-qz", "A"}, "invalid option -- 'z'"}));

Message message(const std::string &text)
{
    Message m;
    m.text = text;
    return m;
}

class CheckFiles : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override
    {
        Message damaged = message("text");
        damaged.fields.month = 13;
        ASSERT_TRUE(write_base(dir / "MAIN", build_base({message("hello\r\n"), damaged})));
    }
};

// The advice is spelled out here instead of being built with next_lines, so this text pins its
// exact wording. One base alone has no heading.
const char damaged_report[] =
    "record 2: invalid_date: 1996-13-01 00:00:00 (month out of range)\n"
    "summary: 2 records, 1 problem (invalid_date 1), 0 orphan bytes\n"
    "next: invalid_date: quastorn-export warns of each, writes no posting time and keeps the stored fields\n";

TEST_F(CheckFiles, BaseMayNameEitherFileOrTheBase)
{
    // The order of the names matters: the fourth pass renames both files to lower-case extensions,
    // so the first three names run against MAIN.IDX and MAIN.BBS and the last two against MAIN.idx
    // and MAIN.bbs.
    for (const char *name : {"MAIN", "MAIN.IDX", "MAIN.BBS", "MAIN.bbs", "MAIN.idx"}) {
        if (std::string(name) == "MAIN.bbs") {
            ASSERT_EQ(rename((dir / "MAIN.IDX").c_str(), (dir / "MAIN.idx").c_str()), 0);
            ASSERT_EQ(rename((dir / "MAIN.BBS").c_str(), (dir / "MAIN.bbs").c_str()), 0);
        }
        RunResult r = run_quastorn_check({dir / name});
        EXPECT_EQ(r.out, damaged_report) << name;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.status, 1) << name;
    }
}

TEST_F(CheckFiles, AnUnreadableBaseIsStatusTwoBeforeAnyReport)
{
    RunResult r = run_quastorn_check({dir / "NONE"});
    EXPECT_EQ(r.err, "quastorn-check: cannot open the BBS file " + (dir / "NONE.BBS") + ": No such file or directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
    // With the IDX file moved away the BBS file still opens, so the error now names the other
    // file.
    ASSERT_EQ(rename((dir / "MAIN.IDX").c_str(), (dir / "OTHER.IDX").c_str()), 0);
    r = run_quastorn_check({"--orphans", dir / "out", dir / "MAIN"});
    EXPECT_EQ(r.err, "quastorn-check: cannot open the IDX file " + (dir / "MAIN.IDX") + ": No such file or directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
    // The orphans directory must not exist yet: it may be made only once both files of the base
    // are open.
    EXPECT_EQ(read_file(dir / "out"), "<missing>");
    // The name is free because of the rename above. Linux lets a directory be opened for reading,
    // so a successful open is not enough to accept the IDX file; the failure is still worded as
    // one of opening.
    ASSERT_EQ(mkdir((dir / "MAIN.IDX").c_str(), 0755), 0);
    r = run_quastorn_check({dir / "MAIN"});
    EXPECT_EQ(r.err, "quastorn-check: cannot open the IDX file " + (dir / "MAIN.IDX") + ": Is a directory\n");
    EXPECT_EQ(r.status, 2);
}

TEST_F(CheckFiles, AReportThatCannotBeWrittenIsStatusTwo)
{
    RunOptions full;
    // Every write to /dev/full fails with ENOSPC. Buffered output meets that only when it is
    // flushed, so the result of the final flush has to count too. Status 2 replaces the 1 that the
    // bad date would give.
    full.stdout_path = "/dev/full";
    RunResult r = run_quastorn_check({dir / "MAIN"}, full);
    EXPECT_EQ(r.err, "quastorn-check: cannot write standard output: No space left on device\n");
    EXPECT_EQ(r.status, 2);

    RunOptions closed;
    // Writing to a pipe without a reader raises SIGPIPE, which kills a process by default; the
    // message can appear only if the signal is kept from doing so and the write returns EPIPE.
    closed.stdout_to_closed_pipe = true;
    r = run_quastorn_check({"--json", dir / "MAIN"}, closed);
    EXPECT_EQ(r.err, "quastorn-check: cannot write standard output: Broken pipe\n");
    EXPECT_EQ(r.status, 2);
}

// An IDX file of the length, all of it a hole; false where the file system has no room for such a file.
bool sparse_index(const std::string &path, off_t length)
{
    // truncate needs an existing file, so an empty one is written first, which also discards the
    // index from SetUp. The added length reads as zeros and takes no disk blocks.
    return write_file(path, "") && truncate(path.c_str(), length) == 0;
}

TEST_F(CheckFiles, MemoryForTheRecordsRunsOutWithStatusThree)
{
    // The address sanitizer reserves far more address space than the limit allows, so such a build
    // could not run under it.
    if (under_address_sanitizer)
        GTEST_SKIP() << address_limit_skip;
    // 200,000,000 records need more than the 512 MiB the run may take.
    if (!sparse_index(dir / "MAIN.IDX", off_t{200000000} * 128))
        GTEST_SKIP() << "no sparse file of 25.6 GB here";
    RunOptions limited;
    // 512 << 20 is 536,870,912 bytes, under 3 for each of the 200,000,000 records. The index
    // length is computed in off_t because 200,000,000 * 128 overflows an int.
    limited.memory_limit = 512L << 20;
    RunResult r = run_quastorn_check({dir / "MAIN"}, limited);
    // This message stands alone, without the program's name in front, and status 3 keeps running
    // out of memory apart from a base that cannot be read.
    EXPECT_EQ(r.err, "\r\nAbnormal program termination\r\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 3);
}

TEST_F(CheckFiles, MoreRecordsThanThirtyTwoBitsCountIsStatusTwo)
{
    // 2^32 records of 128 bytes make 2^39 bytes, which is one record more than the 4294967295
    // allowed. The expected status is 2 and not 3, so the count must be refused before memory for
    // the records is asked for.
    if (!sparse_index(dir / "MAIN.IDX", (off_t{1} << 32) * 128))
        GTEST_SKIP() << "no sparse file of 512 GiB here";
    RunResult r = run_quastorn_check({dir / "MAIN"});
    EXPECT_EQ(r.err, "quastorn-check: the IDX file " + (dir / "MAIN.IDX") + " holds more than 4294967295 records\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
}

TEST_F(CheckFiles, TheBaseIsNeverChanged)
{
    // Orphan files written next to the base, with the base's own names nearby.
    BaseBytes base = without_records(build_base({message("kept"), message("lost\r\n")}), {1});
    // Replaces the base from SetUp; the bytes stay in base for the comparison after the run.
    ASSERT_TRUE(write_base(dir / "MAIN", base));
    // The directory already exists and is accepted. With one base the files go straight into it,
    // not into a subdirectory named after the base as in a run over several.
    RunResult r = run_quastorn_check({"--orphans", dir.path, dir / "MAIN.IDX"});
    EXPECT_EQ(r.out, "orphan: 6 bytes at offset 4, 100.0% CP932, first line \"lost\"; written to " +
                         (dir / "orphan-4.bin") + ", as UTF-8 to " + (dir / "orphan-4.utf8.txt") + "\nsummary: 1 record, 1 problem (orphan 1), 6 orphan bytes\n"
                         "next: orphan: the --orphans directory holds the spans, raw (.bin) and converted to UTF-8 "
                         "(.utf8.txt)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "MAIN.IDX"), base.idx);
    EXPECT_EQ(read_file(dir / "MAIN.BBS"), base.bbs);
    EXPECT_EQ(read_file(dir / "orphan-4.bin"), "lost\r\n");
}

}  // namespace
