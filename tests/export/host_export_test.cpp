// quastorn-export on several bases and on a host's directory: the streams of
// jsonl and mbox are the bases' own exports one after the other, an mbox
// directory gets one file per base, and a base that cannot be read, or that
// repeats an earlier base's label, is left out with status 2.
#include <sys/stat.h>

#include <algorithm>
#include <dirent.h>

#include <gtest/gtest.h>

#include "export_support.h"
#include "host_fixture.h"

namespace {

class HostExport : public ::testing::Test {
protected:
    TempDir dir;
    std::string host = dir / "host";
    void SetUp() override
    {
        ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
        ASSERT_TRUE(write_host(host));
    }
    // The lone BBS file's warning, which every run on the directory gives first.
    std::string lone_warning() const
    {
        return "quastorn-export: warning: " + host + "/notes.bbs has no IDX file beside it: skipped\n";
    }
    // What the run of each board on its own writes to standard output, one after the other.
    std::string each_alone(const std::vector<std::string> &words) const
    {
        std::string joined;
        for (const HostBoard &board : host_boards()) {
            std::vector<std::string> args = words;
            args.push_back(host + "/" + board.name);
            RunResult r = run_quastorn_export(args);
            EXPECT_EQ(r.status, 0) << board.name << r.err;
            joined += r.out;
        }
        return joined;
    }
};

// The entries of a directory, sorted.
std::vector<std::string> entries(const std::string &path)
{
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    if (d == nullptr)
        return names;
    while (dirent *e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The undated message of sub1 warns under the board's name.
const char undated_warning[] =
    "quastorn-export: warning: sub1: record 2: the stored posting time 96 13 2 0 12 0 0 is no valid date and time\n";

TEST_F(HostExport, AStreamHoldsEveryBoardInTheDirectorysOrder)
{
    for (const char *format : {"jsonl", "mbox"}) {
        std::string alone = each_alone({"-F", format});
        EXPECT_EQ(run_quastorn_export({"-q", "-F", format, host}), (RunResult{alone, lone_warning() + undated_warning, 0}))
            << format;
        // Operands in any order are taken in that order; a base named twice is left out the second time.
        RunResult r = run_quastorn_export({"-F", format, host + "/main", host + "/CHAT", host + "/main"});
        std::string main_alone = run_quastorn_export({"-F", format, host + "/main"}).out;
        std::string chat_alone = run_quastorn_export({"-F", format, host + "/chat"}).out;
        EXPECT_EQ(r.out, main_alone + chat_alone) << format;
        EXPECT_EQ(r.status, 2) << format;
        EXPECT_NE(r.err.find("quastorn-export: main: the board label main."), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" is an earlier base's; the base is left out (export it on its own)\n"),
                  std::string::npos)
            << r.err;
    }
    // Every record names its board, and the three boards' labels differ.
    // The summary counts every board of the run.
    RunResult whole = run_quastorn_export({"-o", dir / "host.jsonl", host});
    ASSERT_EQ(whole.status, 0);
    std::string summary = whole.err.substr(whole.err.rfind("quastorn-export: "));
    EXPECT_EQ(summary.rfind("quastorn-export: 7 messages, 3 threads, 1 attachment; 7 lines, ", 0), 0u) << summary;
    const std::string tail = " bytes written in #.## s\n";
    EXPECT_EQ(summary.substr(summary.size() - std::min(summary.size(), tail.size())), tail) << summary;
    EXPECT_EQ(run_python("import json, sys\n"
                         "boards = [json.loads(line)['board'] for line in open(sys.argv[1])]\n"
                         "print(' '.join(b.split('.')[0] + ':' + str(boards.count(b)) for b in sorted(set(boards))))\n",
                         {dir / "host.jsonl"}),
              (RunResult{"chat:2 main:3 sub1:2\n", "", 0}));
}

TEST_F(HostExport, AnMboxDirectoryGetsOneFilePerBase)
{
    std::string out = dir / "mail";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    EXPECT_EQ(run_quastorn_export({"-q", "-F", "mbox", "-o", out, host}),
              (RunResult{"", lone_warning() + undated_warning, 0}));
    EXPECT_EQ(entries(out), (std::vector<std::string>{"chat.mbox", "main.mbox", "sub1.mbox"}));
    for (const HostBoard &board : host_boards())
        EXPECT_EQ(read_file(out + "/" + board.name + ".mbox"),
                  run_quastorn_export({"-F", "mbox", host + "/" + board.name}).out)
            << board.name;
    // Python's mailbox reads each file, and every Message-ID of the host is unique.
    EXPECT_EQ(run_python("import mailbox, sys, glob\n"
                         "ids = [m['Message-ID'] for f in sorted(glob.glob(sys.argv[1] + '/*.mbox'))"
                         " for m in mailbox.mbox(f)]\n"
                         "print(len(ids), len(set(ids)))\n",
                         {out}),
              (RunResult{"7 7\n", "", 0}));
    // Two bases of one name in two directories: the second file takes a suffix.
    std::string other = dir / "other";
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    ASSERT_TRUE(write_base(other + "/MAIN", build_base(host_messages(host_boards()[0]))));
    EXPECT_EQ(run_quastorn_export({"-q", "-F", "mbox", "-o", out, host + "/main", other + "/MAIN"}),
              (RunResult{"", "", 0}));
    EXPECT_EQ(entries(out), (std::vector<std::string>{"MAIN-2.mbox", "chat.mbox", "main.mbox", "sub1.mbox"}));
    EXPECT_EQ(read_file(out + "/MAIN-2.mbox"), run_quastorn_export({"-F", "mbox", other + "/MAIN"}).out);
}

TEST_F(HostExport, ABaseThatCannotBeOpenedIsLeftOutAndTheOthersAreWritten)
{
    // broken's BBS file is a directory.
    ASSERT_TRUE(write_file(dir / "broken.IDX", ""));
    ASSERT_EQ(mkdir((dir / "broken.BBS").c_str(), 0755), 0);
    std::string chat = host + "/chat", main = host + "/main";
    std::string expected = run_quastorn_export({chat}).out + run_quastorn_export({main}).out;
    RunResult r = run_quastorn_export({"-q", chat, dir / "broken", main});
    EXPECT_EQ(r, (RunResult{expected,
                            "quastorn-export: broken: cannot open the BBS file " + (dir / "broken.BBS") +
                                ": Is a directory; the base is left out\n",
                            2}));
    // On its own, it ends the run as before.
    EXPECT_EQ(run_quastorn_export({"-q", dir / "broken"}),
              (RunResult{"", "quastorn-export: cannot open the BBS file " + (dir / "broken.BBS") + ": Is a directory\n",
                         2}));
}

}  // namespace
