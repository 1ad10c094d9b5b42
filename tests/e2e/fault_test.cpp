// Faults end to end: output that cannot be written, a damaged message base,
// unusable target directories, script files that cannot be read or hold
// control bytes, and memory running out.  Every run must end with its proper
// status and messages and leave the message base as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "numbered_base.h"
#include "test_support.h"

namespace {

const char abnormal_termination[] = "\r\nAbnormal program termination\r\n";

// The attachment line of the standard layout.
std::string attachment_line(const std::string &name, uint32_t size)
{
    char line[128];
    snprintf(line, sizeof line, "BIN: %-13s %10lubytes  DL: %5d\r\n", name.c_str(), static_cast<unsigned long>(size),
             0);
    return line;
}

// Numbered messages 1 to count, each with attached data DATAn.BIN of a few bytes and a stored time.
std::vector<Message> messages_with_data(int count)
{
    std::vector<Message> messages = numbered_messages(count);
    for (int n = 1; n <= count; n++) {
        Message &m = messages[static_cast<size_t>(n - 1)];
        m.fields.flags = binary_flag;
        m.fields.binary_name = "DATA" + std::to_string(n) + ".BIN";
        m.fields.binary_time = 1000000000u + static_cast<uint32_t>(n);
        m.binary = "data of message " + std::to_string(n);
    }
    return messages;
}

// A base written into a fresh directory, checked to be unchanged at the end of the test.
class FaultBase : public testing::Test {
protected:
    TempDir dir;
    BaseBytes base;
    bool written = false;

    void write(const BaseBytes &bytes)
    {
        base = bytes;
        ASSERT_TRUE(write_base(dir / "MAIN", base));
        written = true;
    }

    RunResult run(const std::vector<std::string> &args, RunOptions options = RunOptions())
    {
        options.cwd = dir.path;
        return run_quastorn(args, options);
    }

    void TearDown() override
    {
        if (!written)
            return;
        EXPECT_TRUE(read_file(dir / "MAIN.IDX") == base.idx) << "the IDX file changed";
        EXPECT_TRUE(read_file(dir / "MAIN.BBS") == base.bbs) << "the BBS file changed";
    }

    time_t modification_time(const std::string &name)
    {
        struct stat st = {};
        EXPECT_EQ(stat((dir / name).c_str(), &st), 0) << name;
        return st.st_mtime;
    }
};

// Where standard output goes when it cannot take anything.
enum class Sink { full_device, closed_pipe };

struct LostOutputCase {
    const char *name;
    Sink sink;
    bool remove_bbs;            // the BBS file is missing
    std::string expected_err;   // what standard error must hold
    int status;
};

void PrintTo(const LostOutputCase &c, std::ostream *os)
{
    *os << c.name;
}

class LostOutput : public FaultBase, public testing::WithParamInterface<LostOutputCase> {};

// Standard output that takes nothing changes neither the messages on
// standard error nor the exit status: a later error is still reported.
TEST_P(LostOutput, ReportsAndStatusAsUsual)
{
    const LostOutputCase &c = GetParam();
    write(build_base(messages_with_data(3)));
    ASSERT_TRUE(write_file(dir / "plain", "a regular file"));
    if (c.remove_bbs) {
        ASSERT_EQ(unlink((dir / "MAIN.BBS").c_str()), 0);
        base.bbs = "<missing>";
    }
    RunOptions options;
    if (c.sink == Sink::full_device)
        options.stdout_path = "/dev/full";
    else
        options.stdout_to_closed_pipe = true;
    RunResult r = run({"-b", "-p", "plain", "-c", "1-", "MAIN"}, options);
    EXPECT_EQ(r, (RunResult{"", c.expected_err, c.status}));
}

std::string data_file_error(const std::string &path)
{
    return error_prefix + sjis("バイナリデータファイル ") + path + crlf(sjis(" がオープンできません。\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LostOutput,
    testing::Values(
        LostOutputCase{"FullDeviceThenDataFileError", Sink::full_device, false, data_file_error("plain/DATA1.BIN"), 1},
        LostOutputCase{"ClosedPipeThenDataFileError", Sink::closed_pipe, false, data_file_error("plain/DATA1.BIN"), 1},
        LostOutputCase{"FullDeviceThenBbsError", Sink::full_device, true, cannot_open("BBS", "MAIN.BBS"), 1},
        LostOutputCase{"ClosedPipeThenBbsError", Sink::closed_pipe, true, cannot_open("BBS", "MAIN.BBS"), 1}),
    [](const testing::TestParamInfo<LostOutputCase> &info) { return std::string(info.param.name); });

// Replaces the first occurrence of from by to.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

struct HugeLengthCase {
    const char *name;
    std::vector<std::string> options;
    std::string stated;  // how the layout shows the stored length 4294967295
    std::string zero;    // how it shows a length of 0
};

void PrintTo(const HugeLengthCase &c, std::ostream *os)
{
    *os << c.name;
}

class HugeTextLength : public FaultBase, public testing::WithParamInterface<HugeLengthCase> {};

// A text length of 4294967295 over a BBS file of a few bytes copies nothing:
// the first chunk comes short.  The output is that of an empty text but for
// the stated length, and the message after it comes out whole.
TEST_P(HugeTextLength, CopiesNothingAndGoesOn)
{
    const HugeLengthCase &c = GetParam();
    std::vector<Message> messages = numbered_messages(2);
    messages[0].fields.text_length = 4294967295u;
    messages[0].keep_text_length = true;
    write(build_base(messages));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"1-", "MAIN"});
    RunResult huge = run(args);

    // The same base with a text length of 0 in the first record, in a directory of its own.
    TempDir other;
    BaseBytes empty_base = base;
    empty_base.idx.replace(95, 4, 4, '\0');
    ASSERT_TRUE(write_base(other / "MAIN", empty_base));
    RunOptions options;
    options.cwd = other.path;
    RunResult reference = run_quastorn(args, options);

    EXPECT_EQ(huge.err, "");
    EXPECT_EQ(huge.status, 0);
    ASSERT_EQ(reference.status, 0);
    EXPECT_EQ(replaced(huge.out, c.stated, c.zero), reference.out);
    EXPECT_NE(reference.out.find(numbered_text(2)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HugeTextLength,
    testing::Values(HugeLengthCase{"Standard", {}, "4294967295bytes", "         0bytes"},
                    HugeLengthCase{"Compatible", {"-c"}, "(4294967295byte)", "(0byte)"}),
    [](const testing::TestParamInfo<HugeLengthCase> &info) { return std::string(info.param.name); });

// A base damaged at both ends: the BBS file ends inside the second message's
// text and the IDX file inside a fourth record.  The first message comes out
// whole; the second and third get their header lines and no text, and empty
// binary data files without the stored time; the partial record is never
// counted; nothing is reported.
TEST_F(FaultBase, BaseCutShortAtBothEnds)
{
    BaseBytes whole = build_base(messages_with_data(3));
    const size_t second_text = whole.bbs.find(numbered_text(2));
    ASSERT_NE(second_text, std::string::npos);
    BaseBytes cut = whole;
    cut.bbs.resize(second_text + 5);
    cut.idx += build_base(messages_with_data(4)).idx.substr(3 * 128, 77);
    write(cut);
    ASSERT_EQ(mkdir((dir / "OUT").c_str(), 0755), 0);
    RunResult r = run({"-b", "-p", "OUT", "1-", "MAIN"});

    std::string expected;
    for (int n = 1; n <= 3; n++) {
        std::string data = "data of message " + std::to_string(n);
        expected += numbered_header(n, 3) + attachment_line("DATA" + std::to_string(n) + ".BIN",
                                                            static_cast<uint32_t>(data.size()));
        expected += crlf("-- \b\n");
        if (n == 1)
            expected += numbered_text(1);
    }
    EXPECT_EQ(r, (RunResult{expected, "", 0}));
    EXPECT_EQ(read_file(dir / "OUT/DATA1.BIN"), "data of message 1");
    EXPECT_EQ(modification_time("OUT/DATA1.BIN"), 1000000001);
    for (int n = 2; n <= 3; n++) {
        std::string name = "OUT/DATA" + std::to_string(n) + ".BIN";
        EXPECT_EQ(read_file(dir / name), "") << name;
        EXPECT_NE(modification_time(name), 1000000000 + n) << name;
    }
}

// A BBS file that is a directory cannot be opened; the body separator line
// before the copy stays in the output.
TEST_F(FaultBase, BbsFileThatIsADirectory)
{
    write(build_base(numbered_messages(2)));
    ASSERT_EQ(unlink((dir / "MAIN.BBS").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "MAIN.BBS").c_str(), 0755), 0);
    base.bbs = read_file(dir / "MAIN.BBS");
    RunResult r = run({"1-", "MAIN"});
    EXPECT_EQ(r, (RunResult{numbered_header(1, 2) + crlf("-- \b\n"), cannot_open("BBS", "MAIN.BBS"), 1}));
}

struct BadDirectoryCase {
    const char *name;
    std::string dir;  // the -p argument
};

void PrintTo(const BadDirectoryCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnusableDirectory : public FaultBase, public testing::WithParamInterface<BadDirectoryCase> {};

// When the first binary data file cannot be created the run ends with status
// 1, and the text written before it, still in the output buffer, is flushed.
TEST_P(UnusableDirectory, FlushesTheTextBeforeTheError)
{
    write(build_base(messages_with_data(2)));
    ASSERT_TRUE(write_file(dir / "plain", "a regular file"));
    RunResult r = run({"-b", "-p", GetParam().dir, "-c", "-t", "1-", "MAIN"});
    std::string expected = crlf(sjis(">>> MAIN.IDX, MAIN.BBS\n"
                                     "[1/2] 96年1月1日(日) 0時0分0秒\n"
                                     "from SYSOP[Admin] (" +
                                     std::to_string(numbered_text(1).size()) +
                                     "byte)\n"
                                     "Title:1\n"
                                     "File:DATA1.BIN Size:17byte 転送:0\n"
                                     "[1~2]/Command?(?:Help):\n"));
    EXPECT_EQ(r, (RunResult{expected, data_file_error(GetParam().dir + "/DATA1.BIN"), 1}));
    EXPECT_EQ(read_file(dir / "plain"), "a regular file");
}

INSTANTIATE_TEST_SUITE_P(Directories, UnusableDirectory,
                         testing::Values(BadDirectoryCase{"RegularFile", "plain"},
                                         BadDirectoryCase{"MissingDirectory", "missing"}),
                         [](const testing::TestParamInfo<BadDirectoryCase> &info) { return info.param.name; });

// A script file that opens but fails on reading reads as ending there: no
// range, nothing written, status 0.  Reading a process's own memory at
// offset 0 fails, since nothing is mapped there.
TEST_F(FaultBase, ScriptFileReadErrorEndsTheScript)
{
    write(build_base(numbered_messages(3)));
    RunResult r = run({"-f", "/proc/self/mem", "MAIN"});
    EXPECT_EQ(r, (RunResult{"", "", 0}));
}

// A script file without read permission cannot be opened.
TEST_F(FaultBase, ScriptFileWithoutReadPermission)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions are not enforced for this user (root)";
    write(build_base(numbered_messages(3)));
    ASSERT_TRUE(write_file(dir / "LIST.TXT", "1-3\n"));
    ASSERT_EQ(chmod((dir / "LIST.TXT").c_str(), 0), 0);
    RunResult r = run({"-f", "LIST.TXT", "MAIN"});
    EXPECT_EQ(r, (RunResult{"", cannot_open("スクリプト", "LIST.TXT"), 1}));
}

struct ControlBytesCase {
    const char *name;
    std::string bytes;
    std::vector<int> messages;
    int invalid_line;  // 0 when the file is valid
};

void PrintTo(const ControlBytesCase &c, std::ostream *os)
{
    *os << c.name;
}

class ScriptControlBytes : public FaultBase, public testing::WithParamInterface<ControlBytesCase> {};

// Script files that mix 0x1A, NUL and CR bytes: a CR is dropped wherever it
// stands, a NUL ends the script of its line but not the line, and 0x1A ends
// the file, also in the middle of a line and after a NUL.
TEST_P(ScriptControlBytes, SelectsAndCountsLines)
{
    const ControlBytesCase &c = GetParam();
    write(build_base(numbered_messages(12)));
    ASSERT_TRUE(write_file(dir / "LIST.TXT", c.bytes));
    RunResult r = run({"-t", "-f", "LIST.TXT", "MAIN"});
    EXPECT_EQ(r, (RunResult{numbered_headers(c.invalid_line == 0 ? c.messages : std::vector<int>{}, 12),
                            c.invalid_line == 0 ? "" : "LIST.TXT: " + std::to_string(c.invalid_line) + ": " +
                                invalid_script(),
                            c.invalid_line == 0 ? 0 : 1}));
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptControlBytes,
    testing::Values(
        ControlBytesCase{"EndByteAfterNul", "1\0\x1a"s "7-3\n2\n", {1}, 0},
        ControlBytesCase{"CrInsideNumberAndBeforeNul", "1\r1\r\0junk\r\n2\n"s, {11, 2}, 0},
        ControlBytesCase{"NulFirstMakesAnEmptyScript", "\0" "7-3\r\n3\r\n"s, {3}, 0},
        ControlBytesCase{"EndByteInsideLine", "4-5\r\n6\x1a" "7-3\n"s, {4, 5, 6}, 0},
        ControlBytesCase{"EndByteFirst", "\x1a" "1\n"s, {}, 0},
        ControlBytesCase{"OnlyCrBytes", "\r\r\r"s, {}, 0},
        ControlBytesCase{"InvalidLineCountedAfterControlBytes", "\r\n\0\n\r\0\r\n1-\r\0\n9-8\r\n"s, {}, 5},
        ControlBytesCase{"CrBetweenRangeAndComma", "1\r,\r2\0,x\n"s, {1, 2}, 0},
        ControlBytesCase{"NulHidesInvalidTail", "3\0\x1b\xff-x\n\r\x1a"s, {3}, 0}),
    [](const testing::TestParamInfo<ControlBytesCase> &info) { return std::string(info.param.name); });

// Memory runs out under an address-space limit.
class MemoryExhaustion : public FaultBase {
protected:
    void SetUp() override
    {
        if (under_address_sanitizer)
            GTEST_SKIP() << address_limit_skip;
    }

    RunResult run_limited(const std::vector<std::string> &args, long limit)
    {
        RunOptions options;
        options.memory_limit = limit;
        return run(args, options);
    }
};

// A script line of 8 MiB fits under a 16 MiB limit; the same line holding
// 4 Mi ranges needs 16 MiB more for the range list, which cannot grow: the
// run ends with status 3 and the notice alone, before anything is written.
TEST_F(MemoryExhaustion, RangeListCannotGrow)
{
    write(build_base(numbered_messages(3)));
    const size_t ranges = 4u << 20;
    ASSERT_TRUE(write_file(dir / "BLANKS.TXT", std::string(2 * ranges - 1, ' ') + "1\n"));
    std::string many;
    many.reserve(2 * ranges + 1);
    for (size_t i = 0; i < ranges; i++)
        many += "1,";
    many += "\n";
    ASSERT_TRUE(write_file(dir / "MANY.TXT", many));

    RunResult fits = run_limited({"-t", "-f", "BLANKS.TXT", "MAIN"}, 16L << 20);
    EXPECT_EQ(fits, (RunResult{numbered_headers({1}, 3), "", 0}));

    RunResult r = run_limited({"-t", "-f", "MANY.TXT", "MAIN"}, 16L << 20);
    EXPECT_EQ(r, (RunResult{"", abnormal_termination, 3}));
}

// With -t the header lines of both messages are collected in the output
// buffer before the second message's binary data file is looked at.  The -p
// argument is 130,000 bytes long, so building the path takes a block of that
// size.  Just below the lowest limit at which the run gets past that block
// (to the report that so long a path cannot be created, status 1), the run
// ends with status 3, the notice alone on standard error, and the buffered
// header lines lost.  A second run under the same limit, with a short -p and
// an ignored word of the same length in its place, shows that everything up
// to the path fits: it writes the headers and the file and ends with status 0.
TEST_F(MemoryExhaustion, BufferedOutputIsNotFlushed)
{
    std::vector<Message> messages = numbered_messages(2);
    messages[1].fields.flags = binary_flag;
    messages[1].fields.binary_name = "DATA.BIN";
    messages[1].binary = "data";
    write(build_base(messages));
    ASSERT_EQ(mkdir((dir / "OUT").c_str(), 0755), 0);
    const std::string long_word(130000, 'd');
    const std::vector<std::string> long_path = {"-t", "-b", "-p", long_word, "1-", "MAIN"};
    const std::vector<std::string> short_path = {"-t", "-b", "-p", "OUT", "1-", "MAIN", long_word};
    const std::string headers = numbered_headers({1, 2}, 2) + attachment_line("DATA.BIN", 4);
    const std::string error_start = error_prefix + sjis("バイナリデータファイル ");

    auto reaches_report = [&](long limit) {
        RunResult r = run_limited(long_path, limit);
        return r.status == 1 && r.err.compare(0, error_start.size(), error_start) == 0;
    };
    long low = 1L << 20, high = 256L << 20;
    ASSERT_TRUE(reaches_report(high));
    ASSERT_FALSE(reaches_report(low));
    while (high - low > 4096) {
        long middle = (low + high) / 2 / 4096 * 4096;
        (reaches_report(middle) ? high : low) = middle;
    }
    EXPECT_EQ(run_limited(long_path, high).out, headers);

    long exhausted = 0;
    RunResult r;
    for (long limit = high - 4096; limit > high - (512L << 10); limit -= 4096) {
        r = run_limited(long_path, limit);
        if (r.status == 3) {
            exhausted = limit;
            break;
        }
    }
    ASSERT_NE(exhausted, 0) << "no limit below " << high << " exhausted the memory";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, abnormal_termination);

    RunResult control = run_limited(short_path, exhausted);
    EXPECT_EQ(control, (RunResult{headers, "", 0}));
    EXPECT_EQ(read_file(dir / "OUT/DATA.BIN"), "data");
}

}  // namespace
