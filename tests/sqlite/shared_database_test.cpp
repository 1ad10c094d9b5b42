// A database that other programs use while quastorn-export writes it: two
// first exports into one new file, quastorn-search during an export, a
// database that a crashed writer left behind, and exports started with a
// hangup ignored, as nohup starts them.  Each run is held at a known point
// with SIGSTOP, so no test depends on timing.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base_builder.h"
#include "export_support.h"
#include "sqlite_support.h"

namespace {

// 3,000 messages of 4,000 bytes: a run long enough to be held while it writes.
void write_big_base(const std::string &base)
{
    std::vector<Message> messages(3000);
    for (size_t i = 0; i < messages.size(); i++) {
        messages[i].fields.title = "message " + std::to_string(i + 1);
        messages[i].text = std::string(4000, static_cast<char>('a' + i % 26));
    }
    ASSERT_TRUE(write_base(base, build_base(messages)));
}

int64_t file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Whether the directory holds a name beginning with the prefix.
bool holds_name_with_prefix(const std::string &dir, const std::string &prefix)
{
    for (const std::string &name : directory_names(dir))
        if (name.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

// The sample's first message, as quastorn-search shows it for 開設.
const std::string sample_hit = "SAMPLE.33547d09\t1\t1996-04-01T09:00:00+09:00\tボード開設のお知らせ\t"
                               "本日、当ボードを«開設»しました。  どうぞよろしくお願いします…\n";

// How the first of two first exports ends once the second has put its database in place.
struct SecondWins {
    std::string name;
    int signal_number;             // sent to the first run while it is held; 0: none
    std::string err;               // DB stands for the database
};

void PrintTo(const SecondWins &c, std::ostream *os)
{
    *os << c.name;
}

class TwoFirstExports : public ::testing::TestWithParam<SecondWins> {};

// The first run has begun a new database when the second, started later, finishes one: the second's
// database stays exactly as it wrote it, and the first removes only its own file.
TEST_P(TwoFirstExports, TheLaterDatabaseStaysWhole)
{
    const SecondWins &c = GetParam();
    TempDir dir;
    write_big_base(dir / "BIG");
    std::string db = dir / "new.db";
    BackgroundExport first;
    ASSERT_TRUE(start_export(&first, {"--quiet", "-F", "sqlite", "-o", db, "--board", "BIG", dir / "BIG"}, dir / "first.err"));
    bool writing = wait_until([&] { return holds_name_with_prefix(dir.path, ".new.db."); });
    kill(first.pid, SIGSTOP);
    EXPECT_TRUE(writing) << "the first run never began its database";
    EXPECT_EQ(run_quastorn_export({"--quiet", "-F", "sqlite", "-o", db, QUASTORN_SAMPLE_BASE}), (RunResult{"", "", 0}));
    std::string second = read_file(db);
    if (c.signal_number != 0)
        kill(first.pid, c.signal_number);
    kill(first.pid, SIGCONT);
    std::string err = c.err;
    err.replace(err.find("DB"), 2, db);
    EXPECT_EQ(finish_export(&first), (RunResult{"", err, 2}));
    EXPECT_TRUE(read_file(db) == second) << "the second run's database changed";
    EXPECT_EQ(directory_names(dir.path), (std::vector<std::string>{"BIG.BBS", "BIG.IDX", "first.err", "new.db"}));
    EXPECT_EQ(run_quastorn_search({db, "開設"}), (RunResult{sample_hit, "1 hit\n", 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TwoFirstExports,
    ::testing::Values(SecondWins{"completed", 0,
                                 "quastorn-export: cannot write the database DB: another run created it while this"
                                 " one was writing; nothing of this run is in it: export again to add the board\n"},
                      SecondWins{"terminated", SIGTERM,
                                 "quastorn-export: cannot write the database DB: interrupted\n"}),
    [](const ::testing::TestParamInfo<SecondWins> &info) { return info.param.name; });

// quastorn-search reads the database as it was while an export, held after it has written 4 MiB of
// its transaction, waits; once the export ends, the database file alone holds both boards.
TEST(SharedDatabase, SearchReadsWhileAnExportWrites)
{
    TempDir dir;
    write_big_base(dir / "BIG");
    std::string db = dir / "host.db";
    ASSERT_EQ(run_quastorn_export({"--quiet", "-F", "sqlite", "-o", db, QUASTORN_SAMPLE_BASE}).status, 0);
    int64_t before = file_size(db);
    BackgroundExport run;
    ASSERT_TRUE(start_export(&run, {"--quiet", "-F", "sqlite", "-o", db, "--board", "BIG", dir / "BIG"}, dir / "run.err"));
    // Written to the log, or, in a database without one, to the database itself.
    bool written = wait_until([&] { return file_size(db + "-wal") > (4 << 20) || file_size(db) > before + (4 << 20); });
    kill(run.pid, SIGSTOP);
    EXPECT_TRUE(written) << "the export never wrote 4 MiB";
    EXPECT_EQ(run_quastorn_search({db, "開設"}), (RunResult{sample_hit, "1 hit\n", 0}));
    EXPECT_EQ(run_quastorn_search({db, "--board", "BIG", "message"}), (RunResult{"", "quastorn-search: " + db + ": no board 'BIG'; the database has SAMPLE.33547d09\n", 2}));
    kill(run.pid, SIGCONT);
    EXPECT_EQ(finish_export(&run), (RunResult{"", "", 0}));
    EXPECT_EQ(directory_names(dir.path), (std::vector<std::string>{"BIG.BBS", "BIG.IDX", "host.db", "run.err"}));
    ASSERT_TRUE(write_file(dir / "copy.db", read_file(db)));
    EXPECT_EQ(run_sqlite_shell(dir / "copy.db", "PRAGMA integrity_check;\n"
                                                "SELECT b.label, count(*) FROM messages m JOIN boards b ON b.id = m.board_id"
                                                " GROUP BY b.label ORDER BY b.label;\n"),
              (RunResult{"ok\nBIG|3000\nSAMPLE.33547d09|10\n", "", 0}));
}

// A program that was writing the database in the older journal mode ended in the middle: the
// journal it left must be rolled back, which a reader cannot do.  The message says what to do, and
// doing it repairs the database.
TEST(SharedDatabase, ADatabaseLeftMidWriteIsExplained)
{
    TempDir dir;
    std::string db = dir / "host.db";
    ASSERT_EQ(run_quastorn_export({"--quiet", "-F", "sqlite", "-o", db, QUASTORN_SAMPLE_BASE}).status, 0);
    static const char crash[] =
        "import os, sqlite3, sys\n"
        "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
        "db.execute('PRAGMA journal_mode = DELETE')\n"
        "db.execute('PRAGMA cache_size = 1')\n"
        "db.execute('BEGIN IMMEDIATE')\n"
        "db.execute('UPDATE messages SET text = text || ?', ('x' * 100000,))\n"
        "os._exit(0)\n";
    ASSERT_EQ(run_python(crash, {db}), (RunResult{"", "", 0}));
    ASSERT_GT(file_size(db + "-journal"), 0);
    EXPECT_EQ(run_quastorn_search({db, "開設"}),
              (RunResult{"",
                         "quastorn-search: " + db + ": a program that was writing the database ended before it"
                         " finished, and the database must be repaired before it can be read: open it once with write"
                         " access, for example with 'sqlite3 " + db + " \"PRAGMA quick_check\"', or export a board"
                         " into it again\n",
                         2}));
    EXPECT_EQ(run_sqlite_shell(db, "PRAGMA quick_check;\n"), (RunResult{"ok\n", "", 0}));
    EXPECT_EQ(run_quastorn_search({db, "開設"}), (RunResult{sample_hit, "1 hit\n", 0}));
}

// Where the index of the log cannot be created, as on read-only media, the message says what to do,
// and doing it (a copy in the rollback journal) gives a database that needs no such file.
TEST(SharedDatabase, AMissingLogIndexIsExplained)
{
    TempDir dir;
    std::string db = dir / "host.db";
    ASSERT_EQ(run_quastorn_export({"--quiet", "-F", "sqlite", "-o", db, QUASTORN_SAMPLE_BASE}).status, 0);
    ASSERT_EQ(symlink("/nonexistent/host.db-shm", (db + "-shm").c_str()), 0);
    EXPECT_EQ(run_quastorn_search({db, "開設"}),
              (RunResult{"",
                         "quastorn-search: " + db + ": cannot open " + db + "-shm, which SQLite needs beside a database"
                         " in WAL mode: search it where its directory is writable, or switch a copy to the rollback"
                         " journal with 'sqlite3 COPY \"PRAGMA journal_mode = DELETE\"' for read-only media\n",
                         2}));
    ASSERT_TRUE(write_file(dir / "copy.db", read_file(db)));
    EXPECT_EQ(run_sqlite_shell(dir / "copy.db", "PRAGMA journal_mode = DELETE;\n"), (RunResult{"delete\n", "", 0}));
    ASSERT_EQ(symlink("/nonexistent/copy.db-shm", (dir / "copy.db-shm").c_str()), 0);
    EXPECT_EQ(run_quastorn_search({dir / "copy.db", "開設"}), (RunResult{sample_hit, "1 hit\n", 0}));
}

// An export started with SIGHUP ignored, held while it writes and sent a hangup, completes.
struct Hangup {
    std::string name;
    std::vector<std::string> args;   // OUT stands for the output
    std::string output;
    bool existing;                   // the output exists before the run
};

void PrintTo(const Hangup &c, std::ostream *os)
{
    *os << c.name;
}

class IgnoredHangup : public ::testing::TestWithParam<Hangup> {};

TEST_P(IgnoredHangup, TheRunCompletes)
{
    const Hangup &c = GetParam();
    TempDir dir;
    write_big_base(dir / "BIG");
    std::string out = dir / c.output;
    if (c.existing) {
        ASSERT_EQ(run_quastorn_export({"--quiet", "-F", "sqlite", "-o", out, QUASTORN_SAMPLE_BASE}).status, 0);
    }
    std::vector<std::string> args;
    for (const std::string &word : c.args)
        args.push_back(word == "OUT" ? out : word);
    args.push_back(dir / "BIG");
    BackgroundExport run;
    ASSERT_TRUE(start_export(&run, args, dir / "run.err", true));
    struct stat st;
    bool writing = wait_until([&] {
        return stat((out + "-wal").c_str(), &st) == 0 || holds_name_with_prefix(dir.path, "." + c.output + ".");
    });
    kill(run.pid, SIGSTOP);
    EXPECT_TRUE(writing) << "the run never began to write";
    kill(run.pid, SIGHUP);
    kill(run.pid, SIGCONT);
    EXPECT_EQ(finish_export(&run), (RunResult{"", "", 0}));
    static const char count[] =
        "import json, sqlite3, sys\n"
        "if sys.argv[1].endswith('.db'):\n"
        "    db = sqlite3.connect(sys.argv[1])\n"
        "    print(db.execute(\"SELECT count(*) FROM messages m JOIN boards b ON b.id = m.board_id"
        " WHERE b.label = 'BIG'\").fetchone()[0])\n"
        "else:\n"
        "    print(sum(1 for line in open(sys.argv[1], encoding='utf-8') if json.loads(line)))\n";
    EXPECT_EQ(run_python(count, {out}), (RunResult{"3000\n", "", 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, IgnoredHangup,
    ::testing::Values(Hangup{"new_database", {"--quiet", "-F", "sqlite", "-o", "OUT", "--board", "BIG"}, "new.db", false},
                      Hangup{"database_in_place", {"--quiet", "-F", "sqlite", "-o", "OUT", "--board", "BIG"}, "host.db", true},
                      Hangup{"jsonl_file", {"--quiet", "-o", "OUT"}, "out.jsonl", false}),
    [](const ::testing::TestParamInfo<Hangup> &info) { return info.param.name; });

}  // namespace
