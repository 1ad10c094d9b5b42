// A hangup, an interrupt or a termination signal during quastorn-export -F html,
// sent at chosen calls by a preloaded library: the run removes what it made and
// ends by the signal, leaving beside the archive nothing but the archive, old or
// new.  A later run removes the staging and old directories a killed run left.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export_support.h"
#include "test_support.h"

namespace {

// The environment that preloads the library, under AddressSanitizer too (whose runtime must otherwise come first).
std::vector<std::string> preloaded(std::vector<std::string> env)
{
    env.push_back("LD_PRELOAD=" SIGNAL_AT_CALL);
    const char *asan = getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
    return env;
}

RunResult run_export(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
{
    RunOptions options;
    options.env = env;
    std::vector<std::string> words = {"-F", "html"};
    words.insert(words.end(), args.begin(), args.end());
    return summary_time_masked(run_command(HTML_EXPORT_BINARY, words, options));
}

// The names in the directory, hidden ones too, sorted, one a line.
std::string names_in(const std::string &dir)
{
    return run_command("/bin/sh", {"-c", "cd \"$1\" && LC_ALL=C ls -A", "sh", dir}).out;
}

// A board of 20 threads of three messages each: enough files that a signal can come in the middle.
std::vector<Message> board()
{
    std::vector<Message> messages;
    for (int i = 0; i < 60; i++) {
        Message m;
        m.fields.title = "Message " + std::to_string(i + 1);
        m.fields.handle = "H" + std::to_string(i % 7);
        m.fields.month = 3;
        m.fields.reply_to = static_cast<uint16_t>(i % 3 == 0 ? 0 : i);
        m.text = "Text of message " + std::to_string(i + 1) + ".\r\n";
        messages.push_back(m);
    }
    return messages;
}

std::string title_of_archive(const std::string &site)
{
    std::string index = read_file(site + "/index.html");
    size_t start = index.find("<h1>");
    size_t end = index.find("</h1>");
    return start == std::string::npos || end == std::string::npos ? "" : index.substr(start + 4, end - start - 4);
}

// Where the signal comes, and which archive is in place after it.
struct SignalCase {
    const char *at;                // the call, as QUASTORN_SIGNAL_AT names it
    bool over_archive;             // an archive stands in DIR, which the run updates
    bool new_in_place;             // the signal came once the new archive was in place
    int signal_number;
};

std::ostream &operator<<(std::ostream &out, const SignalCase &c)
{
    return out << c.at << (c.over_archive ? " (update)" : "") << " signal " << c.signal_number;
}

// The files and directories under the directory, with the names of temporary files kept.
std::string tree_of(const std::string &dir)
{
    return run_command("/bin/sh", {"-c", "cd \"$1\" && find . -mindepth 1 -printf '%y %P\\n' | LC_ALL=C sort",
                                   "sh", dir})
        .out;
}

class SignalDuringArchive : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalDuringArchive, RemovesWhatTheRunMadeAndEndsByTheSignal)
{
    const SignalCase &c = GetParam();
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base(board())));
    std::string before;
    if (c.over_archive) {
        ASSERT_EQ(run_export({"--title", "Old", "-o", dir / "site", dir / "B"}).status, 0);
        before = tree_of(dir / "site");
    }
    std::vector<std::string> env = {"QUASTORN_SIGNAL_AT=" + std::string(c.at),
                                    "QUASTORN_SIGNAL=" + std::to_string(c.signal_number)};
    RunResult r = run_export({"--title", "New", "-o", dir / "site", dir / "B"}, preloaded(env));
    EXPECT_EQ(r, (RunResult{"", "", 128 + c.signal_number}));
    bool site = c.over_archive || c.new_in_place;
    EXPECT_EQ(names_in(dir.path), site ? "B.BBS\nB.IDX\nsite\n" : "B.BBS\nB.IDX\n");
    if (site) {
        EXPECT_EQ(title_of_archive(dir / "site"), c.new_in_place ? "New" : "Old");
    }
    // Every page changes with the title, so an update leaves the same files, each old or new, and no temporary.
    if (c.over_archive) {
        EXPECT_EQ(tree_of(dir / "site"), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignalDuringArchive,
    ::testing::Values(SignalCase{"create:1", false, false, SIGTERM},    // the marker of the staging directory
                      SignalCase{"create:3", false, false, SIGINT},     // the first pages
                      SignalCase{"create:60", false, false, SIGHUP},   // pages, with every thread at work
                      SignalCase{"create:60", false, false, SIGTERM},
                      SignalCase{"rename", false, true, SIGINT},         // the staging directory put in place
                      SignalCase{"rename", false, true, SIGTERM},
                      SignalCase{"create:1", true, false, SIGTERM},     // the first temporary file of an update
                      SignalCase{"create:60", true, false, SIGHUP},     // temporaries, with every thread at work
                      SignalCase{"create:60", true, false, SIGINT},
                      SignalCase{"file-rename:1", true, false, SIGTERM},   // the renames into place
                      SignalCase{"file-rename:40", true, false, SIGHUP}));

TEST(SignalDuringArchive, AHangupIgnoredFromTheStartStaysIgnored)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base(board())));
    RunOptions options;
    // The shell passes the library on to the export alone: a sanitized library cannot load into the shell.
    options.env = preloaded({"QUASTORN_SIGNAL_AT=create:60", "QUASTORN_SIGNAL=1"});
    options.env.push_back("QUASTORN_PRELOAD=" SIGNAL_AT_CALL);
    options.env.push_back("LD_PRELOAD");
    const char *script = "trap '' HUP; export LD_PRELOAD=\"$QUASTORN_PRELOAD\"; exec \"$0\" \"$@\"";
    RunResult r = summary_time_masked(run_command("/bin/sh", {"-c", script, HTML_EXPORT_BINARY, "-F", "html",
                                                              "--title", "New", "-o", dir / "site", dir / "B"},
                                                  options));
    EXPECT_EQ(r, (RunResult{"", archive_summary("60 messages, 20 threads, 0 attachments", dir / "site"), 0}));
    EXPECT_EQ(names_in(dir.path), "B.BBS\nB.IDX\nsite\n");
    EXPECT_EQ(title_of_archive(dir / "site"), "New");
}

// A directory beside the archive as a killed run may leave it, and whether the next run removes it.
struct Leftover {
    const char *name;
    bool marker;                   // holds the archive's marker
    bool locked;                   // a run still holds the marker's lock
    bool removed;
};

TEST(StaleDirectories, TheNextRunRemovesWhatAKilledRunOfItsOwnArchiveLeft)
{
    static const Leftover leftovers[] = {
        {".site.staging-a1B2c3", true, false, true},
        {".site.old-Zz9Yy8", true, false, true},
        {".site.staging-q7Q7q7", true, true, false},    // another run is writing it
        {".site.staging-n0mark", false, false, false},  // not written by this program
        {".site.staging-toolong1", true, false, false},
        {".other.staging-a1B2c3", true, false, false},  // another archive's
    };
    for (bool archive_exists : {true, false}) {
        SCOPED_TRACE(archive_exists ? "over an archive" : "into a new directory");
        TempDir dir;
        ASSERT_TRUE(write_base(dir / "B", build_base(board())));
        if (archive_exists) {
            ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}).status, 0);
        }
        std::vector<int> locks;
        for (const Leftover &l : leftovers) {
            std::string path = dir / l.name;
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            ASSERT_EQ(mkdir((path + "/t").c_str(), 0755), 0);
            ASSERT_TRUE(write_file(path + "/t/1.html", "a page"));
            if (l.marker) {
                ASSERT_TRUE(write_file(path + "/.quastorn-archive", "marker"));
            }
            if (l.locked) {
                int fd = open((path + "/.quastorn-archive").c_str(), O_RDONLY);
                ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
                locks.push_back(fd);
            }
        }
        RunResult r = run_export({"-o", dir / "site", dir / "B"});
        EXPECT_EQ(r, (RunResult{"", archive_summary("60 messages, 20 threads, 0 attachments", dir / "site"), 0}));
        for (int fd : locks)
            close(fd);
        std::string expected;
        std::vector<std::string> kept = {"B.BBS", "B.IDX", "site"};
        for (const Leftover &l : leftovers)
            if (!l.removed)
                kept.push_back(l.name);
        std::sort(kept.begin(), kept.end());
        for (const std::string &name : kept)
            expected += name + "\n";
        EXPECT_EQ(names_in(dir.path), expected);
    }
}

}  // namespace
