// Hostile surroundings end to end: closed standard descriptors, a file-size
// limit, a file swapped for a link after its close, an IDX or BBS file
// that is no regular file, and a system that refuses the in-kernel copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "numbered_base.h"
#include "test_support.h"

namespace {

Message with_data(int number, const std::string &name, const std::string &data, uint32_t time = 0)
{
    Message m = numbered_messages(number).back();
    m.fields.flags = binary_flag;
    m.fields.binary_name = name;
    m.fields.binary_time = time;
    m.binary = data;
    return m;
}

std::string data_of(size_t length, unsigned seed)
{
    std::string data(length, '\0');
    for (size_t i = 0; i < length; i++)
        data[i] = static_cast<char>((i * 13 + i / 253 + seed) & 0xFF);
    return data;
}

std::string write_error(const std::string &path)
{
    return error_prefix + sjis("バイナリデータファイル ") + path + crlf(sjis(" に書き込めません。\n"));
}

std::string taken_warning(const std::string &path)
{
    return warning_prefix + sjis("バイナリデータファイル ") + path + crlf(sjis(" の同名ファイルがあります。\n"));
}

// With descriptors 0 to 2 closed, no file the program opens may take their
// place: the name-taken warning must not land in the second data file.
class ClosedDescriptors : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ClosedDescriptors, DataFilesHoldTheirDataAlone)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base({with_data(1, "A.BIN", data_of(100, 1)),
                                                      with_data(2, "A.BIN", data_of(200, 2))})));
    RunOptions options;
    options.cwd = dir.path;
    options.closed_descriptors = {0, 1, 2};
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"-b", "1-", "MAIN"});
    RunResult r = run_quastorn(args, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "A.BIN"), data_of(100, 1));
    EXPECT_EQ(read_file(dir / "A.000"), data_of(200, 2));
}

INSTANTIATE_TEST_SUITE_P(Outputs, ClosedDescriptors,
                         testing::Values(std::vector<std::string>{"-n"}, std::vector<std::string>{"-t"},
                                         std::vector<std::string>{}));

// A binary data file that cannot be written in full is an error naming it;
// the cut file is removed and no later message is reached.
struct WriteFailureCase {
    const char *name;
    std::vector<std::string> existing;  // files made in out/ beforehand
    std::string failed;                 // the file the error names, under the working directory
    std::string err_before;             // diagnostics before the error
};

void PrintTo(const WriteFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class DataFileWriteFailure : public testing::TestWithParam<WriteFailureCase> {};

TEST_P(DataFileWriteFailure, IsReportedAndTheFileRemoved)
{
    const WriteFailureCase &c = GetParam();
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    for (const std::string &name : c.existing)
        ASSERT_TRUE(write_file(dir / ("out/" + name), "old"));
    ASSERT_TRUE(write_base(dir / "MAIN", build_base({with_data(1, "S.BIN", data_of(100, 1), 1000000000),
                                                      with_data(2, "A.BIN", data_of(30000, 2), 1000000000),
                                                      with_data(3, "B.BIN", data_of(10, 3))})));
    RunOptions options;
    options.cwd = dir.path;
    options.file_size_limit = 20000;
    RunResult r = run_quastorn({"-n", "-b", "-p", "out", "1-", "MAIN"}, options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err_before + write_error(c.failed));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / c.failed), "<missing>");
    EXPECT_EQ(read_file(dir / "out/B.BIN"), "<missing>");
    EXPECT_EQ(read_file(dir / "out/S.BIN"), data_of(100, 1));
    for (const std::string &name : c.existing)
        EXPECT_EQ(read_file(dir / ("out/" + name)), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Table, DataFileWriteFailure,
    testing::Values(WriteFailureCase{"FreeName", {}, "out/A.BIN", ""},
                    WriteFailureCase{"SuffixedName", {"A.BIN"}, "out/A.000", taken_warning("out/A.BIN")}),
    [](const testing::TestParamInfo<WriteFailureCase> &info) { return std::string(info.param.name); });

// Standard output that reaches the file-size limit keeps its own rule: what
// fits is written, nothing is reported, and the run ends with status 0.
TEST(FileSizeLimit, StandardOutputEndsQuietly)
{
    TempDir dir;
    std::vector<Message> messages = numbered_messages(3);
    messages[1].text = data_of(40000, 4);
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(messages)));
    RunOptions options;
    options.cwd = dir.path;
    RunResult whole = run_quastorn({"1-", "MAIN"}, options);
    ASSERT_EQ(whole.status, 0);
    ASSERT_GT(whole.out.size(), 30000u);
    options.stdout_path = dir / "dump.txt";
    options.file_size_limit = 30000;
    RunResult r = run_quastorn({"1-", "MAIN"}, options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "dump.txt"), whole.out.substr(0, 30000));
}

// The times of a binary data file are set before it is closed: a hard link
// put in its place right after the close keeps the times of its own file.
TEST(FileTimes, AreNotSetThroughTheNameAfterTheClose)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "victim", "someone else's file"));
    struct timespec victim_times[2] = {{1234567890, 0}, {1234567890, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "victim").c_str(), victim_times, 0), 0);
    ASSERT_TRUE(write_base(dir / "MAIN", build_base({with_data(1, "A.BIN", data_of(100, 1), 1000000000)})));
    RunOptions options;
    options.cwd = dir.path;
    options.env = {"LD_PRELOAD=" QUASTORN_SWAP_ON_CLOSE, "QUASTORN_SWAP_NAME=A.BIN",
                   "QUASTORN_SWAP_VICTIM=" + (dir / "victim")};
    RunResult r = run_quastorn({"-n", "-b", "1-", "MAIN"}, options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The times first: reading the file may move its access time.
    struct stat st;
    ASSERT_EQ(stat((dir / "victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_atim.tv_sec, 1234567890);
    EXPECT_EQ(read_file(dir / "A.BIN"), "someone else's file") << "the file was not swapped";
}

// An IDX or BBS file that is no regular file cannot be opened: a FIFO
// without a writer does not hold the run up, a pipe is not read as an empty
// index, and a device is not read as a base.
enum class Stand { fifo, dev_zero, stdin_pipe };

struct NotRegularCase {
    const char *name;
    bool idx;  // the IDX file stands in, else the BBS file
    Stand stand;
};

void PrintTo(const NotRegularCase &c, std::ostream *os)
{
    *os << c.name;
}

class NotRegularBaseFile : public testing::TestWithParam<NotRegularCase> {};

TEST_P(NotRegularBaseFile, CannotBeOpened)
{
    const NotRegularCase &c = GetParam();
    TempDir dir;
    BaseBytes base = build_base(numbered_messages(2));
    ASSERT_TRUE(write_base(dir / "MAIN", base));
    std::string name;
    RunOptions options;
    options.cwd = dir.path;
    options.time_limit = 20;
    if (c.stand == Stand::fifo) {
        name = "PIPE";
        ASSERT_EQ(mkfifo((dir / name).c_str(), 0644), 0);
    } else if (c.stand == Stand::dev_zero) {
        name = "/dev/zero";
    } else {
        name = "/dev/stdin";
        options.stdin_text = c.idx ? base.idx : base.bbs;
    }
    RunResult r = run_quastorn({"-I", c.idx ? name : "MAIN.IDX", "-B", c.idx ? "MAIN.BBS" : name, "1-"}, options);
    EXPECT_EQ(r.out, c.idx ? "" : numbered_header(1, 2) + crlf("-- \b\n"));
    EXPECT_EQ(r.err, cannot_open(c.idx ? "IDX" : "BBS", name));
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, NotRegularBaseFile,
                         testing::Values(NotRegularCase{"IdxFifo", true, Stand::fifo},
                                         NotRegularCase{"IdxDevZero", true, Stand::dev_zero},
                                         NotRegularCase{"IdxPipe", true, Stand::stdin_pipe},
                                         NotRegularCase{"BbsFifo", false, Stand::fifo},
                                         NotRegularCase{"BbsDevZero", false, Stand::dev_zero},
                                         NotRegularCase{"BbsPipe", false, Stand::stdin_pipe}),
                         [](const testing::TestParamInfo<NotRegularCase> &info) { return std::string(info.param.name); });

// A script file still comes from a pipe as well as from a file.
TEST(NotRegularScriptFile, IsReadFromAPipe)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(numbered_messages(2))));
    RunOptions options;
    options.cwd = dir.path;
    options.stdin_text = "2\n";
    RunResult r = run_quastorn({"-t", "-f", "/dev/stdin", "MAIN"}, options);
    EXPECT_EQ(r.out, numbered_headers({2}, 2));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// The in-kernel copy refused or stopped in every way the system can (through a
// preloaded library): the chunked copy takes over and the files, the
// messages and the status are the same as with the system's own call, for
// whole, cut and unwritable data.
const uint32_t stored_time = 1000000000;

// How the calls of the in-kernel copy behave under the preloaded library ("" = the system's own
// calls): those that read from the BBS file, or ("-out") those that write the target.
const char *const faults[] = {"",        "EXDEV",      "ENOSYS",  "EINVAL",   "EOPNOTSUPP", "EIO",
                              "zero",    "partial",    "EINVAL-out", "EIO-out", "zero-out",   "partial-out"};

struct CopyRun {
    RunResult result;
    std::vector<std::string> calls;  // the lengths asked of the in-kernel copy's reads, one per call
};

CopyRun extract(const TempDir &dir, const std::string &fault, long file_size_limit = 0)
{
    RunOptions options;
    options.cwd = dir.path;
    options.file_size_limit = file_size_limit;
    options.env = {"LD_PRELOAD=" QUASTORN_COPY_RANGE_FAULT, "QUASTORN_COPY_LOG=" + (dir / "calls")};
    if (!fault.empty())
        options.env.push_back("QUASTORN_COPY_FAULT=" + fault);
    CopyRun run;
    run.result = run_quastorn({"-n", "-b", "-p", "out", "1-", "MAIN"}, options);
    std::string log = read_file(dir / "calls");
    for (size_t start = 0, end; log != "<missing>" && (end = log.find('\n', start)) != std::string::npos; start = end + 1)
        run.calls.push_back(log.substr(start, end - start));
    return run;
}

time_t modification_time(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

class KernelCopy : public testing::TestWithParam<const char *> {};

// Sizes around the chunk of 16,384 bytes, an empty file, and a last message
// whose data the BBS file holds only 32,868 of 40,000 bytes of: that copy
// keeps its two whole chunks and gets no stored time.
TEST_P(KernelCopy, GivesTheChunkedCopysFiles)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    struct Case {
        const char *name;
        std::string data;
    };
    const Case cases[] = {{"A.BIN", pattern_bytes(40000, 1)}, {"B.BIN", pattern_bytes(16384, 2)}, {"C.BIN", pattern_bytes(16385, 3)},
                          {"D.BIN", pattern_bytes(1, 4)},     {"E.BIN", ""},               {"F.BIN", pattern_bytes(16383, 5)},
                          {"G.BIN", pattern_bytes(1300000, 7)}};
    std::vector<Message> messages;
    for (const Case &c : cases)
        messages.push_back(with_data(static_cast<int>(messages.size()) + 1, c.name, c.data, stored_time));
    Message cut = with_data(static_cast<int>(messages.size()) + 1, "CUT.BIN", pattern_bytes(32768 + 100, 6), stored_time);
    cut.fields.binary_size = 40000;
    cut.keep_binary_size = true;
    messages.push_back(cut);
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(messages)));

    CopyRun run = extract(dir, GetParam());
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, "");
    for (const Case &c : cases) {
        std::string path = dir / (std::string("out/") + c.name);
        EXPECT_EQ(modification_time(path), stored_time) << c.name;
        EXPECT_TRUE(read_file(path) == c.data) << c.name << " differs";
    }
    std::string cut_path = dir / "out/CUT.BIN";
    EXPECT_NE(modification_time(cut_path), stored_time);
    EXPECT_TRUE(read_file(cut_path) == pattern_bytes(32768, 6)) << "CUT.BIN holds " << read_file(cut_path).size() << " bytes";

    // The system's own calls read each non-empty file in one call, but the
    // large one in rounds of half the pipe, and the cut one up to its last
    // whole chunk; a system without the call is asked once.
    if (std::string(GetParam()).empty()) {
        EXPECT_EQ(run.calls, (std::vector<std::string>{"40000", "16384", "16385", "1", "16383", "524288", "524288",
                                                       "251424", "32768"}));
    } else if (std::string(GetParam()) == "ENOSYS") {
        EXPECT_EQ(run.calls, std::vector<std::string>{"40000"});
    }
}

// A file that cannot be written in full is an error naming it, and the cut
// file is removed, however far the in-kernel copy came.
TEST_P(KernelCopy, WriteFailureRemovesTheFile)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    ASSERT_TRUE(write_base(dir / "MAIN", build_base({with_data(1, "S.BIN", pattern_bytes(100, 1), stored_time),
                                                      with_data(2, "A.BIN", pattern_bytes(30000, 2), stored_time),
                                                      with_data(3, "B.BIN", pattern_bytes(10, 3), stored_time)})));
    CopyRun run = extract(dir, GetParam(), 20000);
    EXPECT_EQ(run.result.err,
              error_prefix + sjis("バイナリデータファイル ") + "out/A.BIN" + crlf(sjis(" に書き込めません。\n")));
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(read_file(dir / "out/A.BIN"), "<missing>");
    EXPECT_EQ(read_file(dir / "out/B.BIN"), "<missing>");
    EXPECT_EQ(read_file(dir / "out/S.BIN"), pattern_bytes(100, 1));
}

// The BBS file and the binary data files on two file systems, which the
// in-kernel copy crosses (its read asked once for each whole file): the same
// bytes and times.  Skipped where /dev/shm is missing or on the same file
// system as the temporary directory.
TEST(KernelCopyAcross, FileSystemsGivesTheSameFiles)
{
    TempDir dir;
    const char *saved = getenv("TMPDIR");
    std::string saved_value = saved != nullptr ? saved : "";
    setenv("TMPDIR", "/dev/shm", 1);
    TempDir other;
    if (saved != nullptr)
        setenv("TMPDIR", saved_value.c_str(), 1);
    else
        unsetenv("TMPDIR");
    struct stat here, there;
    if (stat(dir.path.c_str(), &here) != 0 || stat(other.path.c_str(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    ASSERT_EQ(symlink(other.path.c_str(), (dir / "out").c_str()), 0);
    ASSERT_TRUE(write_base(dir / "MAIN", build_base({with_data(1, "A.BIN", pattern_bytes(100000, 1), stored_time),
                                                      with_data(2, "B.BIN", pattern_bytes(16385, 2), stored_time)})));
    CopyRun run = extract(dir, "");
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.calls, (std::vector<std::string>{"100000", "16385"}));
    EXPECT_TRUE(read_file(other / "A.BIN") == pattern_bytes(100000, 1)) << "A.BIN differs";
    EXPECT_TRUE(read_file(other / "B.BIN") == pattern_bytes(16385, 2)) << "B.BIN differs";
    EXPECT_EQ(modification_time(other / "A.BIN"), stored_time);
    EXPECT_EQ(modification_time(other / "B.BIN"), stored_time);
}

INSTANTIATE_TEST_SUITE_P(Faults, KernelCopy, testing::ValuesIn(faults),
                         [](const testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param[0] == '\0' ? "SystemCall" : info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
