// quastorn-export after a fatal error in the middle of a run: -o FILE is left
// as it was, with no partial or temporary file behind; standard output and
// other outputs that cannot be taken back hold every finished record and
// nothing of the one that failed.  And a run that succeeds replaces FILE.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "export_support.h"

namespace {

const int failing_record = 150;

// 160 messages of 1000-byte texts (more than one output buffer before the
// failing one); the attachment of message 150 cannot be created, since its
// name and every suffix up to .999 are taken in the directory.
class FailingRun : public ::testing::Test {
protected:
    TempDir dir;
    std::string files;
    void SetUp() override
    {
        std::vector<Message> m(160);
        for (size_t i = 0; i < m.size(); i++) {
            m[i].fields.title = "message " + std::to_string(i + 1);
            m[i].fields.user_id = "U" + std::to_string(i + 1);
            m[i].text = std::string(998, static_cast<char>('a' + i % 26)) + "\r\n";
        }
        m[failing_record - 1].fields.flags = binary_flag;
        m[failing_record - 1].fields.binary_name = "X.BIN";
        m[failing_record - 1].binary = "data";
        ASSERT_TRUE(write_base(dir / "MAIN", build_base(m)));
        files = dir / "files";
        ASSERT_EQ(mkdir(files.c_str(), 0755), 0);
        ASSERT_TRUE(write_file(files + "/X.BIN", ""));
        for (int i = 0; i < 1000; i++) {
            char name[16];
            snprintf(name, sizeof name, "/X.%03d", i);
            ASSERT_TRUE(write_file(files + name, ""));
        }
    }
    std::string failure() const
    {
        return "quastorn-export: record " + std::to_string(failing_record) + ": cannot create the attachment file " +
               files + "/X.BIN: it and the names up to .999 exist\n";
    }
    // The names in the directory of the base.
    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        DIR *d = opendir(dir.path.c_str());
        for (struct dirent *e; d != nullptr && (e = readdir(d)) != nullptr;)
            names.insert(e->d_name);
        if (d != nullptr)
            closedir(d);
        return names;
    }
};

class FailingRunFormats : public FailingRun, public ::testing::WithParamInterface<const char *> {};

TEST_P(FailingRunFormats, AnExistingFileIsLeftAsItWas)
{
    std::set<std::string> before = entries();
    ASSERT_TRUE(write_file(dir / "keep.out", "the previous export\n"));
    RunResult r = run_quastorn_export({"-F", GetParam(), "-o", dir / "keep.out", "-a", files, dir / "MAIN"});
    EXPECT_EQ(r.err, failure());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(dir / "keep.out"), "the previous export\n");

    // A file that did not exist is not there afterwards, and no temporary file is left.
    r = run_quastorn_export({"-F", GetParam(), "-o", dir / "new.out", "-a", files, dir / "MAIN"});
    EXPECT_EQ(r.err, failure());
    EXPECT_EQ(r.status, 2);
    before.insert("keep.out");
    EXPECT_EQ(entries(), before);
}

TEST_P(FailingRunFormats, ALinkedFileStaysAsItWasAndALink)
{
    ASSERT_TRUE(write_file(dir / "real.out", "the previous export\n"));
    ASSERT_EQ(symlink("real.out", (dir / "link.out").c_str()), 0);
    RunResult r = run_quastorn_export({"-F", GetParam(), "-o", dir / "link.out", "-a", files, dir / "MAIN"});
    EXPECT_EQ(r.err, failure());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(dir / "real.out"), "the previous export\n");

    // On success the file behind the link is replaced and the link stays.
    r = run_quastorn_export({"-F", GetParam(), "-s", "1-3", "-o", dir / "link.out", dir / "MAIN"});
    EXPECT_EQ(r.status, 0);
    struct stat st;
    ASSERT_EQ(lstat((dir / "link.out").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(dir / "real.out"), run_quastorn_export({"-F", GetParam(), "-s", "1-3", dir / "MAIN"}).out);
}

// Standard output, and a FILE that is no regular file, receive the finished
// records whole, then the message; nothing of record 150 comes out.
TEST_P(FailingRunFormats, OutputThatCannotBeTakenBackEndsAfterTheLastFinishedRecord)
{
    std::string finished = run_quastorn_export({"-F", GetParam(), "-s", "1-149", dir / "MAIN"}).out;
    ASSERT_GT(finished.size(), 150000u);
    for (const std::vector<std::string> &output : {std::vector<std::string>{}, {"-o", "-"}, {"-o", "/dev/stdout"}}) {
        std::vector<std::string> args = {"-F", GetParam(), "-a", files};
        args.insert(args.end(), output.begin(), output.end());
        args.push_back(dir / "MAIN");
        RunResult r = run_quastorn_export(args);
        EXPECT_EQ(r.err, failure());
        EXPECT_TRUE(r.out == finished) << r.out.size() << " bytes instead of " << finished.size();
        EXPECT_EQ(r.status, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FailingRunFormats, ::testing::Values("jsonl", "mbox"));

// A successful run puts a new file in FILE's place, with the permissions that
// a newly created FILE gets (0666 less the umask), and leaves nothing else.
TEST_F(FailingRun, ASuccessfulRunReplacesTheFileWithANewOne)
{
    std::set<std::string> before = entries();
    ASSERT_TRUE(write_file(dir / "out.jsonl", std::string(500000, 'x')));
    ASSERT_EQ(chmod((dir / "out.jsonl").c_str(), 0600), 0);
    mode_t previous = umask(027);
    RunResult r = run_quastorn_export({"-s", "1-2", "-o", dir / "out.jsonl", dir / "MAIN"});
    RunResult fresh = run_quastorn_export({"-s", "1-2", "-o", dir / "fresh.jsonl", dir / "MAIN"});
    umask(previous);
    EXPECT_EQ(r.err, export_summary("2 messages, 2 threads, 0 attachments; 2 lines, ", read_file(dir / "out.jsonl").size()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "out.jsonl"), run_quastorn_export({"-s", "1-2", dir / "MAIN"}).out);
    EXPECT_EQ(read_file(dir / "fresh.jsonl"), read_file(dir / "out.jsonl"));
    struct stat st;
    ASSERT_EQ(stat((dir / "out.jsonl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(stat((dir / "fresh.jsonl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    before.insert({"out.jsonl", "fresh.jsonl"});
    EXPECT_EQ(entries(), before);

    // A FILE that is no regular file is written directly, as before.
    r = run_quastorn_export({"-s", "1-2", "-o", "/dev/null", dir / "MAIN"});
    EXPECT_EQ(r.err, export_summary("2 messages, 2 threads, 0 attachments; 2 lines, ", read_file(dir / "out.jsonl").size()));
    EXPECT_EQ(r.status, 0);
}

// A write that fails on the way (a file-size limit of 10240 bytes, SIGXFSZ
// ignored) leaves FILE as it was, and its new file is gone.
TEST_F(FailingRun, AFailedWriteLeavesTheFileAsItWas)
{
    ASSERT_TRUE(write_file(dir / "keep.out", "the previous export\n"));
    std::set<std::string> before = entries();
    RunResult r = run_command("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 20; exec \"$0\" \"$@\"", quastorn_export_path(),
                                          "-o", dir / "keep.out", dir / "MAIN"});
    EXPECT_EQ(r.err, "quastorn-export: cannot write " + (dir / "keep.out") + ": File too large\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(dir / "keep.out"), "the previous export\n");
    EXPECT_EQ(entries(), before);
}

// Where no new file can be created beside a writable FILE, FILE is written directly.
TEST_F(FailingRun, AFileInAReadOnlyDirectoryIsWrittenDirectly)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions are not enforced for this user (root)";
    std::string locked = dir / "locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(locked + "/out.jsonl", "old"));
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    RunResult r = run_quastorn_export({"-s", "1", "-o", locked + "/out.jsonl", dir / "MAIN"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(locked + "/out.jsonl"), run_quastorn_export({"-s", "1", dir / "MAIN"}).out);
    r = run_quastorn_export({"-s", "1", "-o", locked + "/new.jsonl", dir / "MAIN"});
    EXPECT_EQ(r.err, "quastorn-export: cannot create " + locked + "/new.jsonl: Permission denied\n");
    EXPECT_EQ(r.status, 2);
    chmod(locked.c_str(), 0755);
}

// A run ended by a termination signal leaves FILE as it was and removes its
// new file; a dangling link stays dangling, with no file where it points.
// The base holds ten attachments of 4 GiB - 1 in a sparse BBS file, which the
// JSON export reads through for seconds; the signal comes as soon as the new
// file is there.
TEST_F(FailingRun, ARunEndedByASignalLeavesNoNewFileBehind)
{
    TempDir base;
    std::vector<Message> m(10);
    for (Message &one : m) {
        one.fields.flags = binary_flag;
        one.fields.binary_name = "BIG.BIN";
        one.fields.binary_size = 0xFFFFFFFF;
        one.keep_binary_size = true;
        one.keep_offset = true;
    }
    ASSERT_TRUE(write_file(base / "BIG.IDX", build_base(m).idx));
    ASSERT_TRUE(write_file(base / "BIG.BBS", ""));
    ASSERT_EQ(truncate((base / "BIG.BBS").c_str(), 0xFFFFFFFFll), 0);
    ASSERT_TRUE(write_file(dir / "keep.out", "the previous export\n"));
    ASSERT_EQ(symlink("missing.out", (dir / "dangling.out").c_str()), 0);
    struct Case {
        const char *output;
        int signal;
    } cases[] = {{"keep.out", SIGTERM}, {"keep.out", SIGINT}, {"dangling.out", SIGINT}, {"dangling.out", SIGHUP}};
    for (const Case &c : cases) {
        std::set<std::string> before = entries();
        std::string program = quastorn_export_path(), out = dir / c.output, idx = base / "BIG";
        char *argv[] = {&program[0], const_cast<char *>("-o"), &out[0], &idx[0], nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        bool seen = false;
        for (int i = 0; i < 5000 && !seen; i++) {
            seen = entries().size() > before.size();
            if (!seen)
                usleep(1000);
        }
        kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(seen) << c.output;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.output << " " << status;
        EXPECT_EQ(entries(), before) << c.output;
    }
    EXPECT_EQ(read_file(dir / "keep.out"), "the previous export\n");
    EXPECT_EQ(read_file(dir / "missing.out"), "<missing>");
    // A run that succeeds creates the file the link points to, and the link stays.
    ASSERT_EQ(run_quastorn_export({"-s", "1", "-o", dir / "dangling.out", dir / "MAIN"}).status, 0);
    EXPECT_EQ(read_file(dir / "missing.out"), run_quastorn_export({"-s", "1", dir / "MAIN"}).out);
    struct stat st;
    EXPECT_TRUE(lstat((dir / "dangling.out").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
}

bool under_address_sanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// A record too large for the memory there is: the export's own message and
// status 3, after the finished records.
TEST(ExportMemory, ExhaustedMemoryEndsWithStatusThreeAfterTheFinishedRecords)
{
    if (under_address_sanitizer())
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit set here";
    TempDir dir;
    std::vector<Message> m(2);
    m[0].fields.title = "small";
    m[0].text = "fits\r\n";
    m[1].fields.title = "huge";
    m[1].text = std::string(48 * 1024 * 1024, 'h');
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(m)));
    std::string first = run_quastorn_export({"-s", "1", dir / "MAIN"}).out;
    RunOptions options;
    options.memory_limit = 64L * 1024 * 1024;
    RunResult r = run_quastorn_export({dir / "MAIN"}, options);
    EXPECT_EQ(r.err, "quastorn-export: memory exhausted\n");
    EXPECT_EQ(r.out, first);
    EXPECT_EQ(r.status, 3);
}

}  // namespace
