// Standard output that cannot be written, and the message base left as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "numbered_base.h"
#include "test_support.h"

namespace {

// Ten messages, the fourth with a text of several chunks and attached data.
std::vector<Message> busy_messages()
{
    std::vector<Message> messages = numbered_messages(10);
    // Index 3 is message 4, since the numbering starts at 1. The long text and the attached data
    // make a run over the whole base write far more than the short numbered texts would.
    Message &m = messages[3];
    m.text = std::string(40000, 'w');
    m.fields.flags = binary_flag;
    m.fields.binary_name = "DATA.BIN";
    m.fields.binary_time = 1000000000;
    m.binary = std::string(20000, 'b');
    return messages;
}

// With closed_pipe true the program's output goes to a closed pipe; with false it goes to
// /dev/full, where a write fails for lack of space.
struct SinkCase {
    const char *name;
    std::vector<std::string> args;
    bool closed_pipe;
};

std::ostream &operator<<(std::ostream &os, const SinkCase &c)
{
    return os << c.name;
}

class UnwritableOutput : public testing::TestWithParam<SinkCase> {};

// A failed write to standard output is not reported and the run ends with status 0.
TEST_P(UnwritableOutput, EndsQuietlyWithStatusZero)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(busy_messages())));
    RunOptions options;
    options.cwd = dir.path;
    // The two sinks fail differently: a pipe without a reader can raise SIGPIPE, which by default
    // kills the process, while /dev/full only returns an error. Status 0 must come out of both.
    if (GetParam().closed_pipe)
        options.stdout_to_closed_pipe = true;
    else
        options.stdout_path = "/dev/full";
    RunResult r = run_quastorn(GetParam().args, options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, UnwritableOutput,
                         testing::Values(SinkCase{"AllToClosedPipe", {"1-", "MAIN"}, true},
                                         SinkCase{"TitlesToClosedPipe", {"-t", "1-", "MAIN"}, true},
                                         SinkCase{"OneMessageToClosedPipe", {"1", "MAIN"}, true},
                                         SinkCase{"AllToFullDevice", {"1-", "MAIN"}, false},
                                         SinkCase{"TitlesToFullDevice", {"-t", "1-", "MAIN"}, false},
                                         SinkCase{"OneMessageToFullDevice", {"1", "MAIN"}, false}),
                         [](const testing::TestParamInfo<SinkCase> &info) { return std::string(info.param.name); });

// A closed output does not stop the run: the attached data is still written.
TEST(UnwritableOutput, BinaryDataStillWritten)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(busy_messages())));
    RunOptions options;
    options.cwd = dir.path;
    options.stdout_to_closed_pipe = true;
    RunResult r = run_quastorn({"-b", "1-", "MAIN"}, options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "DATA.BIN"), std::string(20000, 'b'));
}

// The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value. If stat fails, the zeroed structure gives time 0, which differs from the past time set
// below, so the caller's comparison fails too.
struct timespec modification_time(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

// No run changes a byte or the modification time of the IDX and BBS files.
TEST(MessageBase, IsNeverChanged)
{
    TempDir dir;
    BaseBytes base = build_base(busy_messages());
    ASSERT_TRUE(write_base(dir / "MAIN", base));
    ASSERT_EQ(mkdir((dir / "OUT").c_str(), 0755), 0);
    // utimensat takes the access time first and the modification time second. Both are set after
    // the files are written, because writing would move the modification time to the present.
    const struct timespec past[2] = {{978307200, 0}, {978307200, 0}};
    for (const char *name : {"MAIN.IDX", "MAIN.BBS"})
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), past, 0), 0);
    // The runs cover the output options, data written into OUT, and each file named alone. The
    // descending range 3-1 is an invalid script, so a run that ends in an error is covered too.
    const std::vector<std::vector<std::string>> runs = {
        {"1-", "MAIN"},          {"-D", "-t", "1-", "MAIN"}, {"-n", "1-", "MAIN"},
        {"-c", "1-", "MAIN"},    {"-b", "-p", "OUT", "1-", "MAIN"}, {"-I", "MAIN.IDX", "3-1"},
        {"-B", "MAIN.BBS", "1-"}};
    RunOptions options;
    options.cwd = dir.path;
    for (const std::vector<std::string> &args : runs)
        run_quastorn(args, options);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both binary files, as EXPECT_EQ
    // would.
    EXPECT_TRUE(read_file(dir / "MAIN.IDX") == base.idx);
    EXPECT_TRUE(read_file(dir / "MAIN.BBS") == base.bbs);
    for (const char *name : {"MAIN.IDX", "MAIN.BBS"}) {
        struct timespec after = modification_time(dir / name);
        EXPECT_EQ(after.tv_sec, past[1].tv_sec) << name;
        EXPECT_EQ(after.tv_nsec, past[1].tv_nsec) << name;
    }
}

}  // namespace
