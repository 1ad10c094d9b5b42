// quastorn-export -F html over an archive it wrote before: the run rewrites
// only the files whose bytes change, each renamed into place whole, restores
// what was edited or removed by hand, removes what it no longer writes, and
// after a run killed at any point the next run leaves the archive equal, byte
// for byte, to one built afresh.  At sampled moments of an update, every link
// of every page a reader can reach resolves to a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export_support.h"
#include "test_support.h"

namespace {

RunResult run_export(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
{
    RunOptions options;
    options.env = env;
    std::vector<std::string> words = {"-F", "html", "-q", "--board", "B"};
    words.insert(words.end(), args.begin(), args.end());
    return run_command(HTML_EXPORT_BINARY, words, options);
}

// The environment that preloads the library of chosen calls, under AddressSanitizer too.
std::vector<std::string> preloaded(std::vector<std::string> env)
{
    env.push_back("LD_PRELOAD=" SIGNAL_AT_CALL);
    const char *asan = getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
    return env;
}

Message message(int n, uint16_t reply_to, const std::string &text)
{
    Message m;
    m.fields.title = "Message " + std::to_string(n);
    m.fields.handle = "H" + std::to_string(n % 5);
    m.fields.user_id = "U" + std::to_string(n % 5);
    m.fields.year = 97;
    m.fields.month = static_cast<uint8_t>(1 + n % 4);
    m.fields.day = static_cast<uint8_t>(1 + n % 28);
    m.fields.reply_to = reply_to;
    m.text = text;
    return m;
}

// A board of the given number of messages in threads of three, with a text and a binary attachment.
std::vector<Message> board(int count)
{
    std::vector<Message> messages;
    for (int n = 1; n <= count; n++) {
        uint16_t parent = static_cast<uint16_t>(n % 3 == 1 ? 0 : n - 1);
        messages.push_back(message(n, parent, "Text of message " + std::to_string(n) + ".\r\nSecond line.\r\n"));
    }
    messages[3] = with_attachment(messages[3], "NOTES.TXT", "Plain notes.\r\n");
    messages[6] = with_attachment(messages[6], "TOOL.LZH", std::string("-lh5-\x00\x01\x02", 8));
    return messages;
}

// Every file under the directory with its inode and modification time, one a line; the record of
// what the files were made from, which the next run reads, is left out (it holds inodes and times).
std::string inodes_and_times(const std::string &dir)
{
    return run_command("/bin/sh", {"-c", "cd \"$1\" && find . -type f ! -path ./.quastorn-state -printf '%P %i %T@\\n' | LC_ALL=C sort", "sh",
                                   dir})
        .out;
}

// The files whose inode or time differ between two listings of inodes_and_times.
std::set<std::string> touched(const std::string &before, const std::string &after)
{
    std::map<std::string, std::string> old;
    for (size_t start = 0, end; start < before.size(); start = end + 1) {
        end = before.find('\n', start);
        std::string line = before.substr(start, end - start);
        old[line.substr(0, line.find(' '))] = line;
    }
    std::set<std::string> result;
    for (size_t start = 0, end; start < after.size(); start = end + 1) {
        end = after.find('\n', start);
        std::string line = after.substr(start, end - start);
        auto found = old.find(line.substr(0, line.find(' ')));
        if (found == old.end() || found->second != line)
            result.insert(line.substr(0, line.find(' ')));
    }
    return result;
}

// Expects the archive to equal one built afresh from the base, every file byte for byte but the record
// of inodes and times, and nothing more.
void expect_as_built_afresh(const std::string &site, const std::string &base, const std::string &scratch)
{
    std::string fresh = scratch + "/fresh";
    run_command("/bin/rm", {"-rf", fresh});
    ASSERT_EQ(run_export({"-o", fresh, base}), (RunResult{"", "", 0}));
    RunResult diff = run_command("/usr/bin/diff", {"-r", "-x", ".quastorn-state", fresh, site});
    EXPECT_EQ(diff.out, "");
    EXPECT_EQ(diff.status, 0);
    run_command("/bin/rm", {"-rf", fresh});
}

TEST(ArchiveUpdate, AnUnchangedBoardLeavesEveryFileAsItWas)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base(board(30))));
    ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
    std::string before = inodes_and_times(dir / "site");
    sleep(1);  // a rewritten file would show a later time
    ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
    EXPECT_EQ(inodes_and_times(dir / "site"), before);
    EXPECT_EQ(run_command("/bin/sh", {"-c", "cd \"$1\" && ls -A", "sh", dir.path}).out, "B.BBS\nB.IDX\nsite\n");
}

// A change made by hand in the archive, by a shell command run in it.
struct HandChange {
    const char *name;
    const char *command;
};

std::ostream &operator<<(std::ostream &out, const HandChange &c)
{
    return out << c.name;
}

class HandChanged : public ::testing::TestWithParam<HandChange> {};

TEST_P(HandChanged, TheNextRunRestoresTheArchiveAndTouchesNothingElse)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base(board(30))));
    ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
    ASSERT_EQ(run_command("/bin/sh", {"-c", std::string("cd \"$1\" && ") + GetParam().command, "sh", dir / "site"})
                  .status,
              0);
    std::string before = inodes_and_times(dir / "site");
    ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
    std::set<std::string> changed = touched(before, inodes_and_times(dir / "site"));
    expect_as_built_afresh(dir / "site", dir / "B", dir.path);
    // Only what the hand changed was written again.
    EXPECT_LE(changed.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandChanged,
    ::testing::Values(HandChange{"edited", "sed -i 's/Message 5/Massage 5/' t/4.html"},
                      HandChange{"edited_same_size_and_time", "touch -r t/4.html /tmp/.qs-ref-$$ && "
                                                              "sed -i 's/Message 5/Massage 5/' t/4.html && "
                                                              "touch -r /tmp/.qs-ref-$$ t/4.html && rm /tmp/.qs-ref-$$"},
                      HandChange{"truncated", ": > index.html"},
                      HandChange{"lengthened", "echo more >> threads/index.html"},
                      HandChange{"removed", "rm m/2.html"},
                      HandChange{"removed_directory", "rm -r files/7"},
                      HandChange{"attachment_touched", "touch files/7/TOOL.LZH"},
                      HandChange{"replaced_by_link", "rm t/1.html && ln -s ../index.html t/1.html"},
                      HandChange{"added_file", "echo stray > t/stray.html"},
                      HandChange{"added_directory", "mkdir -p extra/deep && echo x > extra/deep/x.html"},
                      HandChange{"temporary_left", "echo half > t/.1.html.new-7"}));

// A change of the base between two runs.
struct BaseChange {
    const char *name;
    void (*apply)(std::vector<Message> *messages);
};

std::ostream &operator<<(std::ostream &out, const BaseChange &c)
{
    return out << c.name;
}

class BaseChanged : public ::testing::TestWithParam<BaseChange> {};

TEST_P(BaseChanged, TheUpdateEqualsAFreshBuildAndRewritesOnlyWhatDiffers)
{
    TempDir dir;
    std::vector<Message> messages = board(30);
    ASSERT_TRUE(write_base(dir / "B", build_base(messages)));
    ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
    ASSERT_EQ(run_command("/bin/cp", {"-a", dir / "site", dir / "old"}).status, 0);
    std::string before = inodes_and_times(dir / "site");
    GetParam().apply(&messages);
    ASSERT_TRUE(write_base(dir / "B", build_base(messages)));
    ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
    expect_as_built_afresh(dir / "site", dir / "B", dir.path);
    // A file was written again exactly when its bytes changed.
    std::set<std::string> rewritten = touched(before, inodes_and_times(dir / "site"));
    RunResult diff = run_command("/bin/sh", {"-c", "diff -rq -x .quastorn-state \"$1\" \"$2\" | sed -n \"s|^Files $1/\\([^ ]*\\) and .*|\\1|p\"",
                                             "sh", dir / "old", dir / "site"});
    std::set<std::string> differing;
    for (size_t start = 0, end; start < diff.out.size(); start = end + 1) {
        end = diff.out.find('\n', start);
        differing.insert(diff.out.substr(start, end - start));
    }
    std::set<std::string> rewritten_existing;
    for (const std::string &path : rewritten)
        if (read_file(dir / "old/" + path) != "<missing>")
            rewritten_existing.insert(path);
    EXPECT_EQ(rewritten_existing, differing);
    EXPECT_FALSE(differing.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BaseChanged,
    ::testing::Values(
        BaseChange{"one_deleted", [](std::vector<Message> *m) { (*m)[10].fields.flags |= logically_deleted_flag; }},
        BaseChange{"appended", [](std::vector<Message> *m) {
                       for (int n = 31; n <= 40; n++)
                           m->push_back(message(n, static_cast<uint16_t>(n % 2 == 0 ? 2 : 0), "New.\r\n"));
                   }},
        BaseChange{"attachment_changed", [](std::vector<Message> *m) { (*m)[6].binary[5] = 'X'; }},
        BaseChange{"truncated_base", [](std::vector<Message> *m) { m->resize(20); }},
        // What the pages of other threads show of a thread (its first title) and of a message (its place).
        BaseChange{"thread_title_changed", [](std::vector<Message> *m) { (*m)[9].fields.title = "Renamed"; }},
        BaseChange{"text_changed_same_length", [](std::vector<Message> *m) { (*m)[14].text[0] = 't'; }},
        BaseChange{"reply_moved", [](std::vector<Message> *m) { (*m)[20].fields.reply_to = 5; }},
        BaseChange{"author_changed", [](std::vector<Message> *m) { (*m)[2].fields.handle = "Newcomer"; }},
        BaseChange{"thread_split", [](std::vector<Message> *m) { (*m)[11].fields.reply_to = 0; }},
        BaseChange{"first_removed", [](std::vector<Message> *m) { m->erase(m->begin()); }}));

// The paths under the directory that the run of the export opened, but the marker; the environment
// of the run comes from preloaded().
std::set<std::string> opened_in(const std::string &log, const std::string &dir)
{
    std::string text = read_file(log);
    std::set<std::string> result;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        std::string path = text.substr(start, end - start);
        if (path.compare(0, dir.size() + 1, dir + "/") == 0 && path != dir + "/.quastorn-archive")
            result.insert(path.substr(dir.size() + 1));
    }
    return result;
}

// What an update of board(30) opens when no page is to be made again.
std::set<std::string> attachments_and_record()
{
    return {".quastorn-state", "files/4/NOTES.TXT", "files/7/TOOL.LZH", "listings/7.html", "text/4.html"};
}

TEST(ArchiveUpdate, AnUnchangedBoardIsNeitherBuiltNorReadAgain)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base(board(30))));
    ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
    RunResult r = run_export({"-o", dir / "site", dir / "B"}, preloaded({"QUASTORN_OPEN_LOG=" + (dir / "opened")}));
    ASSERT_EQ(r, (RunResult{"", "", 0}));
    // The record of what the files were made from is read; no page, shard or index is.  The attachments,
    // whose bytes are read anyway, are compared with the pages made from them.
    EXPECT_EQ(opened_in(dir / "opened", dir / "site"), attachments_and_record());
}

TEST(ArchiveUpdate, OneDeletedFlagBuildsOnlyThePagesThatShowIt)
{
    TempDir dir;
    std::vector<Message> messages = board(30);
    ASSERT_TRUE(write_base(dir / "B", build_base(messages)));
    // The deleted message stays in the archive, marked.
    ASSERT_EQ(run_export({"--deleted", "all", "-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
    messages[10].fields.flags |= logically_deleted_flag;
    ASSERT_TRUE(write_base(dir / "B", build_base(messages)));
    RunResult r = run_export({"--deleted", "all", "-o", dir / "site", dir / "B"}, preloaded({"QUASTORN_OPEN_LOG=" + (dir / "opened")}));
    ASSERT_EQ(r, (RunResult{"", "", 0}));
    std::set<std::string> opened = opened_in(dir / "opened", dir / "site");
    // Message 11's thread page and its author's are made again, with the indexes; its permalink, the other
    // threads, the other authors and the search index (which no flag reaches) are not.
    for (const char *page : {"t/10.html", "authors/1.html", "dates/index.html", "threads/index.html"})
        EXPECT_EQ(opened.count(page), 1u) << page;
    for (const char *page : {"t/7.html", "t/13.html", "m/11.html", "authors/2.html", "search.html", "search.js"})
        EXPECT_EQ(opened.count(page), 0u) << page;
}

// A record of what the files were made from that the next run must not trust, made by hand as above.
class UntrustedRecord : public ::testing::TestWithParam<HandChange> {};

TEST_P(UntrustedRecord, TheRunComparesEveryFileAndLeavesTheArchiveAsBuiltAfresh)
{
    TempDir dir;
    std::vector<Message> messages = board(30);
    ASSERT_TRUE(write_base(dir / "B", build_base(messages)));
    ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
    std::vector<Message> other = board(12);
    for (Message &m : other)
        m.text = "Another board.\r\n";
    ASSERT_TRUE(write_base(dir / "O", build_base(other)));
    ASSERT_EQ(run_command(HTML_EXPORT_BINARY, {"-F", "html", "-q", "--board", "O", "-o", dir / "other", dir / "O"}).status,
              0);
    // The base changes too, so that a record trusted where it should not be would keep a stale page.
    messages[9].fields.title = "Renamed";
    messages[14].text[0] = 't';
    ASSERT_TRUE(write_base(dir / "B", build_base(messages)));
    ASSERT_EQ(run_command("/bin/sh", {"-c", std::string("cd \"$1\" && ") + GetParam().command, "sh", dir / "site"})
                  .status,
              0);
    std::string before = inodes_and_times(dir / "site");
    ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
    expect_as_built_afresh(dir / "site", dir / "B", dir.path);
    // What did not change keeps its inode and time even so.
    EXPECT_EQ(touched(before, inodes_and_times(dir / "site")).count("m/1.html"), 0u);
    // The record written now is trusted by the run after it.
    ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}, preloaded({"QUASTORN_OPEN_LOG=" + (dir / "opened")})),
              (RunResult{"", "", 0}));
    EXPECT_EQ(opened_in(dir / "opened", dir / "site"), attachments_and_record());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UntrustedRecord,
    ::testing::Values(HandChange{"missing", "rm .quastorn-state"},
                      HandChange{"cut_short", "head -c 900 .quastorn-state > r && mv r .quastorn-state"},
                      HandChange{"one_digit_changed", "sed -i '7s/ 1/ 2/' .quastorn-state"},
                      HandChange{"another_archives", "cp ../other/.quastorn-state ."},
                      HandChange{"empty", ": > .quastorn-state"},
                      HandChange{"a_directory", "rm .quastorn-state && mkdir .quastorn-state"},
                      HandChange{"left_by_a_killed_run", "echo half > .quastorn-state.a1b2c3"}));

TEST(ArchiveUpdate, AKeptPageWarnsAndCountsAsItsFirstRunDid)
{
    TempDir dir;
    std::vector<Message> messages = board(30);
    messages[4].text = "Bad \x81\x20 byte and \xFF more.\r\n";
    messages[29].fields.text_length = 500;   // the text runs past the end of the BBS file
    messages[29].keep_text_length = true;
    ASSERT_TRUE(write_base(dir / "B", build_base(messages)));
    std::vector<std::string> args = {"-F", "html", "--board", "B", "-o", dir / "site", dir / "B"};
    RunResult first = summary_time_masked(run_command(HTML_EXPORT_BINARY, args));
    ASSERT_EQ(first.status, 0);
    ASSERT_NE(first.err.find("cut short"), std::string::npos) << first.err;
    ASSERT_NE(first.err.find("U+FFFD"), std::string::npos) << first.err;
    // Unchanged, then with the search index to build again (a new message) but the two pages kept.
    EXPECT_EQ(summary_time_masked(run_command(HTML_EXPORT_BINARY, args)), first);
    messages.push_back(message(31, 0, "New.\r\n"));
    ASSERT_TRUE(write_base(dir / "B", build_base(messages)));
    RunResult appended = summary_time_masked(run_command(HTML_EXPORT_BINARY, args));
    ASSERT_EQ(run_command("/bin/rm", {"-rf", dir / "site"}).status, 0);
    EXPECT_EQ(appended, summary_time_masked(run_command(HTML_EXPORT_BINARY, args)));
}

TEST(ArchiveUpdate, AnArchiveOfAnotherBoardIsUpdatedToThisOne)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base(board(30))));
    std::vector<Message> other = board(12);
    for (Message &m : other)
        m.text = "Another board.\r\n";
    ASSERT_TRUE(write_base(dir / "O", build_base(other)));
    ASSERT_EQ(run_command(HTML_EXPORT_BINARY, {"-F", "html", "-q", "--board", "O", "-o", dir / "site", dir / "O"}).status,
              0);
    EXPECT_NE(read_file(dir / "site/.quastorn-archive").find("board O "), std::string::npos);
    ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
    EXPECT_NE(read_file(dir / "site/.quastorn-archive").find("board B "), std::string::npos);
    expect_as_built_afresh(dir / "site", dir / "B", dir.path);
}

TEST(ArchiveUpdate, AnArchiveAnotherRunIsUpdatingIsLeftAlone)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base(board(30))));
    ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
    std::string before = inodes_and_times(dir / "site");
    int fd = open((dir / "site/.quastorn-archive").c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(write_base(dir / "B", build_base(board(40))));
    RunResult r = run_export({"-o", dir / "site", dir / "B"});
    close(fd);
    EXPECT_EQ(r, (RunResult{"", "quastorn-export: " + (dir / "site") +
                                    " is being written by another run (its .quastorn-archive is locked); run again "
                                    "once that run has ended\n",
                            2}));
    EXPECT_EQ(inodes_and_times(dir / "site"), before);
}

// The board before an update, and after: messages appended, one deleted, an attachment added and the last cut off.
std::vector<Message> board_after()
{
    std::vector<Message> messages = board(30);
    messages.resize(27);
    messages[10].fields.flags |= logically_deleted_flag;
    messages[12] = with_attachment(messages[12], "NEW.GIF", "GIF89a and more");
    for (int n = 28; n <= 45; n++)
        messages.push_back(message(n, static_cast<uint16_t>(n % 3 == 0 ? 0 : n - 20), "Later.\r\n"));
    return messages;
}

TEST(ArchiveUpdate, AKilledUpdateIsCompletedByTheNextRun)
{
    // A SIGKILL at a temporary file's creation, and at renames into place early, midway and late.
    for (const char *at : {"create:1", "create:25", "file-rename:1", "file-rename:12", "file-rename:30",
                           "file-rename:42"}) {
        SCOPED_TRACE(at);
        TempDir dir;
        ASSERT_TRUE(write_base(dir / "B", build_base(board(30))));
        ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
        ASSERT_TRUE(write_base(dir / "B", build_base(board_after())));
        RunResult killed = run_export({"-o", dir / "site", dir / "B"},
                                      preloaded({"QUASTORN_SIGNAL_AT=" + std::string(at), "QUASTORN_SIGNAL=9"}));
        EXPECT_EQ(killed.status, 128 + SIGKILL);
        ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
        expect_as_built_afresh(dir / "site", dir / "B", dir.path);
    }
}

TEST(ArchiveUpdate, AKilledUpdateIsUndoneByARunOfTheBaseBefore)
{
    // The record of the run before names files the killed run replaced: they must be made again, not kept.
    for (const char *at : {"file-rename:5", "file-rename:20", "file-rename:40"}) {
        SCOPED_TRACE(at);
        TempDir dir;
        ASSERT_TRUE(write_base(dir / "B", build_base(board(30))));
        ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
        ASSERT_TRUE(write_base(dir / "B", build_base(board_after())));
        RunResult killed = run_export({"-o", dir / "site", dir / "B"},
                                      preloaded({"QUASTORN_SIGNAL_AT=" + std::string(at), "QUASTORN_SIGNAL=9"}));
        EXPECT_EQ(killed.status, 128 + SIGKILL);
        ASSERT_TRUE(write_base(dir / "B", build_base(board(30))));
        ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
        expect_as_built_afresh(dir / "site", dir / "B", dir.path);
    }
}

TEST(ArchiveUpdate, EveryLinkResolvesAtEveryMomentOfAnUpdate)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base(board(30))));
    ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
    ASSERT_TRUE(write_base(dir / "B", build_base(board_after())));
    ASSERT_EQ(mkdir((dir / "moments").c_str(), 0755), 0);
    RunResult r = run_export({"-o", dir / "site", dir / "B"},
                             preloaded({"QUASTORN_SNAPSHOT_FROM=" + (dir / "site"),
                                        "QUASTORN_SNAPSHOT_TO=" + (dir / "moments"), "QUASTORN_SNAPSHOT_EVERY=4"}));
    ASSERT_EQ(r, (RunResult{"", "", 0}));
    // The moments themselves are no archive the checker would pass whole: new pages not yet linked
    // from any may link to each other before both are in place.  The last moment is the finished one.
    std::string moments = run_command("/bin/sh", {"-c", "ls \"$1\" | sort -n", "sh", dir / "moments"}).out;
    ASSERT_GE(std::count(moments.begin(), moments.end(), '\n'), 8) << moments;
    for (size_t start = 0, end; start < moments.size(); start = end + 1) {
        end = moments.find('\n', start);
        std::string moment = dir / "moments/" + moments.substr(start, end - start);
        SCOPED_TRACE(moment);
        RunResult crawl = run_command(HTML_PYTHON3, {HTML_CHECKER, "reachable", moment});
        EXPECT_EQ(crawl, (RunResult{"", "", 0}));
    }
}

// ---- The search index, updated rather than built whole -------------------------------

// A board of long texts, so that the search index has several text shards of 1 MiB.
std::vector<Message> long_board(int count)
{
    std::vector<Message> messages;
    for (int n = 1; n <= count; n++) {
        std::string text;
        for (int line = 0; line < 800; line++)
            text += "Line " + std::to_string(line) + " of message " + std::to_string(n) + ", word" +
                    std::to_string(line % 37) + ".\r\n";
        messages.push_back(message(n, static_cast<uint16_t>(n % 3 == 1 ? 0 : n - 1), text));
    }
    return messages;
}

// The text shards of the search index under the directory.
std::set<std::string> text_shards(const std::string &site)
{
    std::string names = run_command("/bin/sh", {"-c", "cd \"$1\" && ls search/t*.js", "sh", site}).out;
    std::set<std::string> out;
    for (size_t start = 0, end; start < names.size(); start = end + 1) {
        end = names.find('\n', start);
        out.insert(names.substr(start, end - start));
    }
    return out;
}

struct IndexChange {
    const char *name;
    const char *hand;                              // a shell command run in the archive first, or ""
    void (*apply)(std::vector<Message> *messages);
    std::vector<const char *> unopened;            // files of the index the update neither reads nor writes
};

std::ostream &operator<<(std::ostream &out, const IndexChange &c)
{
    return out << c.name;
}

class IndexChanged : public ::testing::TestWithParam<IndexChange> {};

// The update joins the old shards with the changed messages' and leaves the archive as a fresh build
// would, the text shards before the change unread; a shard changed by hand makes it build the index whole.
TEST_P(IndexChanged, TheArchiveEqualsAFreshBuild)
{
    const IndexChange &c = GetParam();
    TempDir dir;
    std::vector<Message> messages = long_board(60);
    ASSERT_TRUE(write_base(dir / "B", build_base(messages)));
    ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
    ASSERT_GE(text_shards(dir / "site").size(), 3u);
    if (*c.hand != '\0') {
        ASSERT_EQ(run_command("/bin/sh", {"-c", std::string("cd \"$1\" && ") + c.hand, "sh", dir / "site"}).status, 0);
    }
    c.apply(&messages);
    ASSERT_TRUE(write_base(dir / "B", build_base(messages)));
    RunResult r = run_export({"-o", dir / "site", dir / "B"}, preloaded({"QUASTORN_OPEN_LOG=" + (dir / "opened")}));
    ASSERT_EQ(r, (RunResult{"", "", 0}));
    std::set<std::string> opened = opened_in(dir / "opened", dir / "site");
    for (const char *file : c.unopened)
        EXPECT_EQ(opened.count(file), 0u) << file;
    expect_as_built_afresh(dir / "site", dir / "B", dir.path);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IndexChanged,
    ::testing::Values(
        IndexChange{"appended", "",
                    [](std::vector<Message> *m) {
                        for (int n = 61; n <= 70; n++)
                            m->push_back(message(n, 0, "New message " + std::to_string(n) + ".\r\n"));
                    },
                    {"search/t000.js", "search/t001.js", "t/1.html", "m/1.html"}},
        IndexChange{"changed_in_the_first_shard", "",
                    [](std::vector<Message> *m) { (*m)[2].text[0] = 'l'; },
                    {"search/t001.js", "search/t002.js"}},
        IndexChange{"removed_at_the_end", "", [](std::vector<Message> *m) { m->resize(55); },
                    {"search/t000.js", "search/t001.js"}},
        IndexChange{"title_changed", "", [](std::vector<Message> *m) { (*m)[40].fields.title = "Renamed"; },
                    {"search/t000.js"}},
        IndexChange{"text_shard_edited_by_hand", "sed -i 's/word1/wort1/' search/t001.js",
                    [](std::vector<Message> *m) { m->push_back(message(61, 0, "Late.\r\n")); }, {}},
        IndexChange{"line_shard_removed_by_hand", "rm search/l000.js",
                    [](std::vector<Message> *m) { m->push_back(message(61, 0, "Late.\r\n")); }, {}}));

// A SIGKILL while the shards of an updated index are put in place leaves shards of both versions; the
// record still names the old ones, so the next run sees which were replaced and builds the index whole
// (or, when none was, updates it again).
TEST(ArchiveUpdate, AKilledIndexUpdateIsCompletedByTheNextRun)
{
    for (const char *at : {"create:1", "file-rename:3", "file-rename:12", "file-rename:20"}) {
        SCOPED_TRACE(at);
        TempDir dir;
        std::vector<Message> messages = long_board(60);
        ASSERT_TRUE(write_base(dir / "B", build_base(messages)));
        ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
        for (int n = 61; n <= 66; n++)
            messages.push_back(message(n, 0, "New message " + std::to_string(n) + ".\r\n"));
        ASSERT_TRUE(write_base(dir / "B", build_base(messages)));
        RunResult killed = run_export({"-o", dir / "site", dir / "B"},
                                      preloaded({"QUASTORN_SIGNAL_AT=" + std::string(at), "QUASTORN_SIGNAL=9"}));
        EXPECT_EQ(killed.status, 128 + SIGKILL);
        ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}), (RunResult{"", "", 0}));
        expect_as_built_afresh(dir / "site", dir / "B", dir.path);
    }
}

}  // namespace
