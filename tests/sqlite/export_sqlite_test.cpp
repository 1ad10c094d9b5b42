// quastorn-export -F sqlite end to end: every row read back with Python's
// sqlite3 against the JSON Lines export of the same base and selection, the
// attachment data against the files of quastorn -b, boards side by side and
// replaced, hostile text, and runs that fail leaving the database as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "../export/board_fixture.h"
#include "../export/host_fixture.h"
#include "export_support.h"
#include "sqlite_support.h"

namespace {

const std::string hint = "Try 'quastorn-export --help' for more information.\n";

// Runs check_export_rows.py: the board of the database against the JSON Lines and quastorn -b's files.
RunResult check_rows(const std::string &db, const std::string &label, const std::string &jsonl,
                     const std::string &binaries, bool no_data = false)
{
    std::vector<std::string> words = {"-B", std::string(QUASTORN_SQLITE_CHECKERS) + "/check_export_rows.py", db, label,
                                      jsonl, binaries};
    if (no_data)
        words.push_back("--no-data");
    return run_command(QUASTORN_PYTHON3, words);
}

// The checker's lines for a board that matches: the checks, the board row and the counts.
std::string rows_match(const std::string &board_row, int messages, int attachments)
{
    return "integrity_check: ok\n"
           "messages_fts integrity-check: ok\n"
           "message_grams integrity-check: ok\n"
           "board " + board_row + "\n"
           "messages: " + std::to_string(messages) + " compared, attachments: " + std::to_string(attachments) +
           " compared\n";
}

// Writes every attachment of records 1 to count with quastorn -n -b -D into binaries/N, one directory each.
void extract_attachments(const std::string &base, int count, const std::string &binaries)
{
    ASSERT_EQ(mkdir(binaries.c_str(), 0755), 0);
    for (int n = 1; n <= count; n++) {
        std::string folder = binaries + "/" + std::to_string(n);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        RunResult r = run_quastorn({"-n", "-b", "-D", "-p", folder, std::to_string(n), base});
        ASSERT_EQ(r.status, 0) << r.err;
    }
}

// Quotes, a NUL, SQL and characters that the normalisation changes, in every field that takes text.
std::vector<Message> hostile_messages()
{
    std::vector<Message> m(4);
    m[0].fields.title = "'); DROP TABLE messages; --";
    m[0].fields.user_id = "O'Brien";
    m[0].fields.handle = "\"q\" \\ %s";
    m[0].text = std::string("a\0b ' \" ; DROP TABLE boards;\r\n", 30) + sjis("ｶﾀｶﾅ ＡＢＣ カタカナ");
    m[1].fields.title = sjis("Re: ｶﾀｶﾅ");
    m[1].fields.user_id = "U";
    m[1].fields.reply_to = 1;
    m[1].fields.flags = binary_flag;
    m[1].fields.binary_name = "A:\\'X\".BIN";
    m[1].fields.binary_time = 1;
    m[1].binary = std::string("\0'); DROP TABLE attachments; --\0", 32);
    m[1].text = sjis("返信") + std::string(1, '\0') + sjis("です");
    m[2].fields.title = "Re: Re:";
    m[2].fields.reply_to = 2;
    m[2].text = "depth two";
    m[3].fields.title = "self";
    m[3].fields.reply_to = 4;
    return m;
}

// One round trip: a base, the export's words for both formats, and what the checker prints.
struct RoundTrip {
    std::string name;
    std::function<std::vector<Message>()> messages;   // null: the sample base
    std::vector<std::string> args;
    std::string label;
    std::string board_row;                            // with "BASE" for the base name
    int messages_compared;
    int attachments_compared;
};

void PrintTo(const RoundTrip &c, std::ostream *os)
{
    *os << c.name;
}

class ExportRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Takes the last line, the summary, off the run's standard error and returns it.
std::string take_summary(RunResult *run)
{
    size_t start = run->err.rfind('\n', run->err.size() < 2 ? 0 : run->err.size() - 2);
    start = start == std::string::npos ? 0 : start + 1;
    std::string line = run->err.substr(start);
    run->err.erase(start);
    return line;
}

// The summary of an export of one board into a new database, with the counts read back from its rows
// by the sqlite3 shell and the file's size from the file system.
std::string summary_from_rows(const std::string &db)
{
    RunResult counts = run_sqlite_shell(db, "SELECT (SELECT count(*) FROM messages), "
                                            "(SELECT count(DISTINCT thread_id) FROM messages), "
                                            "(SELECT count(*) FROM attachments);\n");
    unsigned long long messages = 0, threads = 0, attachments = 0;
    if (sscanf(counts.out.c_str(), "%llu|%llu|%llu", &messages, &threads, &attachments) != 3)
        return "unreadable counts: " + counts.out + counts.err;
    struct stat st;
    if (stat(db.c_str(), &st) != 0)
        return "no database";
    return sqlite_summary(counted(messages, "message") + ", " + counted(threads, "thread") + ", " +
                              counted(attachments, "attachment") + "; " + counted(1 + messages + attachments, "row"),
                          static_cast<uint64_t>(st.st_size));
}

TEST_P(ExportRoundTrip, EveryRowAsTheJsonLinesAndEveryAttachmentAsQuastornWritesIt)
{
    const RoundTrip &c = GetParam();
    TempDir dir;
    std::string base = QUASTORN_SAMPLE_BASE;
    int records = 12;
    if (c.messages) {
        base = dir / "MAIN";
        std::vector<Message> messages = c.messages();
        records = static_cast<int>(messages.size());
        ASSERT_TRUE(write_base(base, build_base(messages)));
    }
    std::vector<std::string> jsonl_args = {"-o", dir / "out.jsonl"};
    std::vector<std::string> sqlite_args = {"-F", "sqlite", "-o", dir / "out.db"};
    bool no_data = false;
    for (const std::string &word : c.args) {
        if (word == "--no-attachment-data")
            no_data = true;
        else
            jsonl_args.push_back(word);
        sqlite_args.push_back(word);
    }
    jsonl_args.push_back(base);
    sqlite_args.push_back(base);
    RunResult jsonl = run_quastorn_export(jsonl_args);
    RunResult sqlite = run_quastorn_export(sqlite_args);
    // Both formats warn alike, and neither writes to standard output; each summary says what it wrote.
    std::string jsonl_summary = take_summary(&jsonl), database_summary = take_summary(&sqlite);
    EXPECT_EQ(sqlite, jsonl);
    EXPECT_EQ(sqlite.status, 0) << sqlite.err;
    EXPECT_EQ(database_summary, summary_from_rows(dir / "out.db"));
    std::string lines = read_file(dir / "out.jsonl");
    size_t line_count = static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n'));
    EXPECT_EQ(jsonl_summary.substr(jsonl_summary.find(';')),
              export_summary("; " + counted(line_count, "line") + ", ", lines.size()).substr(17));
    extract_attachments(base, records, dir / "bin");
    std::string board_row = c.board_row;
    for (size_t at; (at = board_row.find("BASE")) != std::string::npos;)
        board_row.replace(at, 4, base.substr(base.rfind('/') + 1));
    EXPECT_EQ(check_rows(dir / "out.db", c.label, dir / "out.jsonl", dir / "bin", no_data),
              (RunResult{rows_match(board_row, c.messages_compared, c.attachments_compared), "", 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Bases, ExportRoundTrip,
    ::testing::Values(
        // Deleted messages, an invalid date, a text and an attachment past the end of the BBS file,
        // a text length of 4 GiB - 1.
        RoundTrip{"board_all", board_messages, {"--deleted", "all", "--board", "B1"}, "B1",
                  "B1 BASE.IDX BASE.BBS +0900 7 quastorn-export 1.1", 7, 2},
        RoundTrip{"board_selected", board_messages,
                  {"-s", "3,1-2,2", "--deleted", "logical", "--utc-offset", "-0330"}, "MAIN.33547d09",
                  "MAIN.33547d09 BASE.IDX BASE.BBS -0330 7 quastorn-export 1.1", 3, 1},
        RoundTrip{"board_no_data", board_messages, {"--deleted=all", "--no-attachment-data", "--board=B"}, "B",
                  "B BASE.IDX BASE.BBS +0900 7 quastorn-export 1.1", 7, 2},
        RoundTrip{"hostile", hostile_messages, {"--board", "H"}, "H", "H BASE.IDX BASE.BBS +0900 4 quastorn-export 1.1",
                  4, 1},
        RoundTrip{"sample", nullptr, {}, "SAMPLE.33547d09",
                  "SAMPLE.33547d09 BASE.IDX BASE.BBS +0900 12 quastorn-export 1.1", 10, 2},
        RoundTrip{"sample_deleted", nullptr, {"--deleted", "all", "--board", "S", "--utc-offset", "+0000"}, "S",
                  "S BASE.IDX BASE.BBS +0000 12 quastorn-export 1.1", 12, 2}),
    [](const ::testing::TestParamInfo<RoundTrip> &info) { return info.param.name; });

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

TEST(ExportSqlite, HostileTextIsStoredExactly)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(hostile_messages())));
    RunResult r = run_quastorn_export({"-F", "sqlite", "-o", dir / "h.db", "--board", "x'||'y", dir / "MAIN"});
    ASSERT_EQ(r, (RunResult{"", summary_from_rows(dir / "h.db"), 0}));
    RunResult shell = run_sqlite_shell(dir / "h.db",
                                       "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;\n"
                                       "SELECT label FROM boards;\n"
                                       "SELECT number, title, user_id, handle, hex(text) FROM messages ORDER BY number;\n"
                                       "SELECT name, hex(stored_name), hex(data) FROM attachments;\n");
    // ｶﾀｶﾅ ＡＢＣ カタカナ in UTF-8, as CP932 gives it.
    std::string kana = "\uFF76\uFF80\uFF76\uFF85 \uFF21\uFF22\uFF23 \u30AB\u30BF\u30AB\u30CA";
    EXPECT_EQ(shell, (RunResult{"attachments\nboards\nmessage_grams\nmessage_grams_config\nmessage_grams_data\n"
                                "message_grams_docsize\nmessage_grams_idx\nmessages\nmessages_fts\n"
                                "messages_fts_config\nmessages_fts_data\nmessages_fts_docsize\nmessages_fts_idx\n"
                                "x'||'y\n"
                                "1|'); DROP TABLE messages; --|O'Brien|\"q\" \\ %s|" +
                                    hex(std::string("a\0b ' \" ; DROP TABLE boards;\r\n", 30) + kana) + "\n"
                                "2|Re: \uFF76\uFF80\uFF76\uFF85|U||" +
                                    hex("\u8FD4\u4FE1" + std::string(1, '\0') + "\u3067\u3059") + "\n"
                                "3|Re: Re:|||" + hex("depth two") + "\n"
                                "4|self|||\n"
                                "A:\\'X\".BIN|" + hex("A:\\'X\".BIN") + "|" +
                                    hex(std::string("\0'); DROP TABLE attachments; --\0", 32)) + "\n",
                                "", 0}));
}

// Messages that the indexes of a new database, built beside its rows, deal out to more than one
// part each: words shared across them, a NUL, characters that the normalisation changes, and replies
// to an earlier message, to a later one and to one the base lacks.
std::vector<Message> dealt_messages()
{
    const char *words[] = {"議事録", "ｶﾀｶﾅ", "ＡＢＣ", "会合", "定例会", "ありがとう", "Owl"};
    std::vector<Message> m(75);
    for (size_t i = 0; i < m.size(); i++) {
        m[i].fields.title = sjis(words[i % 7]) + " " + std::to_string(i + 1);
        m[i].fields.handle = i % 3 ? "Owl" : sjis("ﾌｸﾛｳ");
        m[i].fields.user_id = "U" + std::to_string(i % 5);
        m[i].text = sjis(words[i * 3 % 7]) + std::string(1, '\0') + sjis(words[(i + 1) % 7]) + "\r\n" +
                    std::string(i * 37 % 300, static_cast<char>('x' + i % 3));
        int number = static_cast<int>(i) + 1;
        m[i].fields.reply_to = number % 4 == 2 ? number - 1 : number % 9 == 0 ? number + 3 : number == 20 ? 500 : 0;
    }
    return m;
}

// Compares two databases with Python's sqlite3: the rows, every entry of both search indexes (by
// FTS5's own vocabulary tables), their row sizes and totals, and the declarations; then the checks.
const char databases_compared[] =
    "import sqlite3, sys\n"
    "a, b = (sqlite3.connect(path) for path in sys.argv[1:3])\n"
    "for db in (a, b):\n"
    "    db.execute(\"CREATE VIRTUAL TABLE temp.trigrams USING fts5vocab(main, 'messages_fts', 'instance')\")\n"
    "    db.execute(\"CREATE VIRTUAL TABLE temp.grams USING fts5vocab(main, 'message_grams', 'instance')\")\n"
    "checks = [('rows', 'SELECT * FROM messages ORDER BY id'),\n"
    "          ('trigram entries', 'SELECT * FROM temp.trigrams ORDER BY term, doc, col, offset'),\n"
    "          ('gram entries', 'SELECT term, doc FROM temp.grams ORDER BY term, doc'),\n"
    "          ('trigram row sizes', 'SELECT * FROM messages_fts_docsize ORDER BY id'),\n"
    "          ('gram row sizes', 'SELECT * FROM message_grams_docsize ORDER BY id'),\n"
    "          ('trigram totals', 'SELECT block FROM messages_fts_data WHERE id = 1'),\n"
    "          ('gram totals', 'SELECT block FROM message_grams_data WHERE id = 1'),\n"
    "          ('schema', 'SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name')]\n"
    "for name, sql in checks:\n"
    "    x, y = a.execute(sql).fetchall(), b.execute(sql).fetchall()\n"
    "    print(name + ':', 'empty' if not x else 'same' if x == y else 'different')\n"
    "for db in (a, b):\n"
    "    db.execute(\"INSERT INTO messages_fts(messages_fts) VALUES('integrity-check')\")\n"
    "    db.execute(\"INSERT INTO message_grams(message_grams) VALUES('integrity-check')\")\n"
    "    print(db.execute('PRAGMA integrity_check').fetchone()[0], db.execute('PRAGMA journal_mode').fetchone()[0])\n"
    "print('free pages of the new one:', a.execute('PRAGMA freelist_count').fetchone()[0])\n";

// A new database, whose indexes are built beside its rows and copied in, holds what the same base
// gives a database indexed within its own file (an empty file exported into in place), entry for
// entry; the scratch files are gone, and the searches answer alike.
TEST(ExportSqlite, ANewDatabaseIndexedBesideItsRowsHoldsWhatOneIndexedInPlaceDoes)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(dealt_messages())));
    ASSERT_TRUE(write_file(dir / "in_place.db", ""));
    for (const char *name : {"new.db", "in_place.db"})
        ASSERT_EQ(run_quastorn_export({"--quiet", "-F", "sqlite", "-o", dir / name, dir / "MAIN"}),
                  (RunResult{"", "", 0}));
    EXPECT_EQ(directory_names(dir.path), (std::vector<std::string>{"MAIN.BBS", "MAIN.IDX", "in_place.db", "new.db"}));
    EXPECT_EQ(run_command(QUASTORN_PYTHON3, {"-c", databases_compared, dir / "new.db", dir / "in_place.db"}),
              (RunResult{"rows: same\ntrigram entries: same\ngram entries: same\ntrigram row sizes: same\n"
                         "gram row sizes: same\ntrigram totals: same\ngram totals: same\nschema: same\n"
                         "ok wal\nok wal\nfree pages of the new one: 0\n",
                         "", 0}));
    for (std::vector<std::string> terms : {std::vector<std::string>{"議事録"}, {"議"}, {"ｶﾀｶﾅ"}, {"abc", "会合"},
                                           {"owl"}, {"xx"}, {"フクロウ"}}) {
        std::vector<std::string> on_new = terms, on_in_place = terms;
        on_new.insert(on_new.begin(), dir / "new.db");
        on_in_place.insert(on_in_place.begin(), dir / "in_place.db");
        RunResult in_place = run_quastorn_search(on_in_place);
        EXPECT_EQ(in_place.status, 0) << terms[0];
        EXPECT_EQ(run_quastorn_search(on_new), in_place) << terms[0];
    }
}

// Replaces every NAME in the text with the value.
std::string with(std::string text, const std::string &name, const std::string &value)
{
    for (size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += value.size())
        text.replace(at, name.size(), value);
    return text;
}

TEST(ExportSqlite, BoardsSideBySideAndOneReplacedByItsReExport)
{
    TempDir dir;
    std::string main_base = dir / "MAIN";
    std::string sample = QUASTORN_SAMPLE_BASE;
    ASSERT_TRUE(write_base(main_base, build_base(board_messages())));
    extract_attachments(main_base, 7, dir / "bin-main");
    extract_attachments(sample, 12, dir / "bin-sample");
    std::string db = dir / "host.db";
    auto both = [&](std::vector<std::string> args, const std::string &jsonl) {
        std::vector<std::string> to_db = {"-F", "sqlite", "-o", db};
        to_db.insert(to_db.end(), args.begin(), args.end());
        ASSERT_EQ(run_quastorn_export(to_db).status, 0);
        args.insert(args.begin(), {"-o", jsonl});
        ASSERT_EQ(run_quastorn_export(args).status, 0);
    };
    both({"--deleted", "all", main_base}, dir / "main.jsonl");
    both({sample}, dir / "sample.jsonl");
    const std::string main_row = "MAIN.33547d09 MAIN.IDX MAIN.BBS +0900 7 quastorn-export 1.1";
    const std::string sample_row = "SAMPLE.33547d09 SAMPLE.IDX SAMPLE.BBS +0900 12 quastorn-export 1.1";
    EXPECT_EQ(check_rows(db, "MAIN.33547d09", dir / "main.jsonl", dir / "bin-main"),
              (RunResult{rows_match(main_row, 7, 2), "", 0}));
    EXPECT_EQ(check_rows(db, "SAMPLE.33547d09", dir / "sample.jsonl", dir / "bin-sample"),
              (RunResult{rows_match(sample_row, 10, 2), "", 0}));

    // The second export of MAIN, by the same default label, replaces all its rows and keeps its id.
    both({"-s", "1-2", main_base}, dir / "main-1-2.jsonl");
    EXPECT_EQ(check_rows(db, "MAIN.33547d09", dir / "main-1-2.jsonl", dir / "bin-main"),
              (RunResult{rows_match(main_row, 2, 0), "", 0}));
    EXPECT_EQ(check_rows(db, "SAMPLE.33547d09", dir / "sample.jsonl", dir / "bin-sample"),
              (RunResult{rows_match(sample_row, 10, 2), "", 0}));
    EXPECT_EQ(run_sqlite_shell(db, "SELECT id, label FROM boards ORDER BY id;\n"
                                   "SELECT count(*) FROM messages;\n"
                                   "SELECT count(*) FROM attachments;\n"),
              (RunResult{"1|MAIN.33547d09\n2|SAMPLE.33547d09\n12\n2\n", "", 0}));
    // Both indexes cover both boards, and nothing of the rows replaced: a term of two characters and
    // one of five, which MAIN's message 3 held.
    EXPECT_EQ(run_quastorn_search({"--order=number", db, "開設"}),
              (RunResult{"MAIN.33547d09\t1\t1996-04-01T09:00:00+09:00\tボード開設のお知らせ\t"
                         "本日«開設»しました。  \"引用\" と \\ と タブ…\n"
                         "MAIN.33547d09\t2\t1996-04-02T21:15:30+09:00\tRe: ボード開設のお知らせ\t"
                         "Re: ボード«開設»のお知らせ\n"
                         "SAMPLE.33547d09\t1\t1996-04-01T09:00:00+09:00\tボード開設のお知らせ\t"
                         "本日、当ボードを«開設»しました。  どうぞよろしくお願いします…\n",
                         "3 hits\n", 0}));
    EXPECT_EQ(run_quastorn_search({"--order=number", db, "ツール公開"}),
              (RunResult{"SAMPLE.33547d09\t7\t1996-06-15T20:00:00+09:00\tツール公開します\t«ツール公開»します\n"
                         "SAMPLE.33547d09\t8\t1996-06-16T08:30:00+09:00\tRe: ツール公開します\t"
                         "Re: «ツール公開»します\n",
                         "2 hits\n", 0}));
    EXPECT_EQ(run_quastorn_search({db, "spam"}), (RunResult{"", "0 hits\n", 1}));
}

// Python's sqlite3 with a MATCH of each index: the numbers a term finds, one line for each index.
const char python_match[] =
    "import sqlite3, sys\n"
    "db = sqlite3.connect(sys.argv[1])\n"
    "for view in ('message_search', 'short_term_search'):\n"
    "    print(view, [n for (n,) in db.execute('SELECT number FROM %s WHERE query MATCH ? ORDER BY number' % view,\n"
    "                                         ('\"%s\"' % sys.argv[2],))])\n";

// The base exported again into its database: unchanged, the file is left as it is; changed, the
// board's rows are those of its JSON Lines and the search finds what the base now holds.
TEST(ExportSqlite, AnExportIntoTheBoardsDatabaseUpdatesIt)
{
    TempDir dir;
    std::string base = dir / "MAIN", db = dir / "u.db";
    ASSERT_TRUE(write_base(base, build_base(board_messages())));
    std::vector<std::string> args = {"-F", "sqlite", "--deleted", "all", "--board", "MAIN", "-o", db, base};
    RunResult first = run_quastorn_export(args);
    ASSERT_EQ(first.status, 0) << first.err;
    std::string bytes = read_file(db);
    struct stat was, is;
    ASSERT_EQ(stat(db.c_str(), &was), 0);
    // The second run says that it changed nothing; all else it prints is the first run's.
    RunResult unchanged = first;
    size_t said = unchanged.err.rfind(" written in #.## s");
    ASSERT_NE(said, std::string::npos);
    unchanged.err.replace(said, 18, ", none changed, in #.## s");
    EXPECT_EQ(run_quastorn_export(args), unchanged);
    EXPECT_TRUE(read_file(db) == bytes);
    ASSERT_EQ(stat(db.c_str(), &is), 0);
    EXPECT_EQ(is.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
    EXPECT_EQ(read_file(db + "-wal"), "<missing>");

    // A handle and a flag changed, the last record gone.
    std::vector<Message> changed = board_messages();
    changed[1].fields.handle = "EarlyBird";
    changed[0].fields.flags |= logically_deleted_flag;
    changed.pop_back();
    ASSERT_TRUE(write_base(base, build_base(changed)));
    RunResult again = run_quastorn_export(args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.substr(again.err.rfind("quastorn-export: ")), summary_from_rows(db));
    ASSERT_EQ(run_quastorn_export({"--deleted", "all", "--board", "MAIN", "-o", dir / "main.jsonl", base}).status, 0);
    extract_attachments(base, 6, dir / "bin");
    EXPECT_EQ(check_rows(db, "MAIN", dir / "main.jsonl", dir / "bin"),
              (RunResult{rows_match("MAIN MAIN.IDX MAIN.BBS +0900 6 quastorn-export 1.1", 6, 2), "", 0}));
    EXPECT_EQ(run_quastorn_search({db, "EarlyBird"}).out.substr(0, 7), "MAIN\t2\t");
    EXPECT_EQ(run_quastorn_search({db, "NightOwl"}), (RunResult{"", "0 hits\n", 1}));
    EXPECT_EQ(run_quastorn_search({db, "Huge"}), (RunResult{"", "0 hits\n", 1}));
    EXPECT_EQ(run_python(python_match, {db, "earlybird"}),
              (RunResult{"message_search [2]\nshort_term_search []\n", "", 0}));
    EXPECT_EQ(run_python(python_match, {db, "nightowl"}), (RunResult{"message_search []\nshort_term_search []\n", "", 0}));
    // Two characters of the old handle and of the new one, through the table of short terms.
    EXPECT_EQ(run_python(python_match, {db, "ow"}), (RunResult{"message_search []\nshort_term_search []\n", "", 0}));
    EXPECT_EQ(run_python(python_match, {db, "yb"}), (RunResult{"message_search []\nshort_term_search [2]\n", "", 0}));
}

// board_messages' records with, before its damaged ones, a text of 1.5 MiB and a short one; the
// changed base has other texts in records 1, 3 (deleted, with an attachment), 5 (more bytes that
// are no CP932), 6 and 7, the lengths of 1, 3, 6 and 7 as they were.
std::vector<Message> walked_messages(bool changed)
{
    std::vector<Message> m = board_messages();
    Message long_one, short_one;
    long_one.fields.title = "long";
    long_one.text = std::string(3 << 19, 'k') + (changed ? "B" : "A");
    short_one.fields.title = "short";
    short_one.fields.reply_to = 1;
    short_one.text = changed ? "after, changed" : "after, as was!";
    m.insert(m.begin() + 5, {long_one, short_one});
    if (changed) {
        m[0].text = sjis("昨日開設しました。\r\n\"引用\" と \\ と\tタブ\r\n");
        m[2].text = "LZX\r\n";
        m[4].text = "bad \x80\x80 and \x85\x40 bytes";
    }
    return m;
}

class UpdatedExport : public ::testing::TestWithParam<std::vector<std::string>> {};

// A changed base exported into the database of its earlier self: every warning that a new database of it
// brings, in the same order, and the rows of that database; then once more, nothing changed.
TEST_P(UpdatedExport, WarnsAndWritesAsANewExport)
{
    TempDir dir;
    std::string base = dir / "MAIN";
    std::vector<std::string> args = {"-F", "sqlite", "--board", "W"};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    args.push_back(base);
    auto into = [&args](const std::string &db) {
        std::vector<std::string> words = args;
        words.insert(words.end() - 1, {"-o", db});
        return run_quastorn_export(words);
    };
    ASSERT_TRUE(write_base(base, build_base(walked_messages(false))));
    ASSERT_EQ(into(dir / "up.db").status, 0);
    ASSERT_TRUE(write_base(base, build_base(walked_messages(true))));
    RunResult updated = into(dir / "up.db");
    RunResult fresh = into(dir / "fresh.db");
    std::string updated_summary = take_summary(&updated), fresh_summary = take_summary(&fresh);
    EXPECT_EQ(updated, fresh);
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(updated_summary.substr(0, updated_summary.find(" written")),
              fresh_summary.substr(0, fresh_summary.find(" written")));
    EXPECT_EQ(run_sqlite_checker(dir / "up.db"), run_sqlite_checker(dir / "fresh.db"));
    std::string bytes = read_file(dir / "up.db");
    RunResult again = into(dir / "up.db");
    std::string again_summary = take_summary(&again);
    EXPECT_EQ(again, fresh);
    EXPECT_NE(again_summary.find(", none changed, in "), std::string::npos) << again_summary;
    EXPECT_TRUE(read_file(dir / "up.db") == bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Selections, UpdatedExport,
    ::testing::Values(std::vector<std::string>{"--deleted", "all"},
                      std::vector<std::string>{"--deleted", "none", "-s", "6-,1-3"},
                      // Numbers named twice, ranges out of order, one past the end.
                      std::vector<std::string>{"--deleted", "logical", "-s", "3-7,2-5,1,40-50"}),
    [](const ::testing::TestParamInfo<std::vector<std::string>> &info) {
        return std::to_string(info.index);
    });

// A base whose second message has an attachment of 1 MiB.
std::vector<Message> large_attachment_messages()
{
    std::vector<Message> m(2);
    m[0].fields.title = "first";
    m[0].text = "text";
    m[1].fields.title = "large";
    m[1].fields.flags = binary_flag;
    m[1].fields.binary_name = "BIG.BIN";
    for (int i = 0; i < (1 << 20); i++)
        m[1].binary.push_back(static_cast<char>(i * 131 % 251));
    return m;
}

// A run that fails: what is done to the directory before it, its words, and its message.
struct Failure {
    std::string name;
    std::function<void(const TempDir &dir, const std::string &db)> damage;   // may be null
    std::vector<std::string> args;   // DIR stands for the directory
    std::string err;                 // DIR and DB stand for the directory and the database
    long file_size_limit;            // bytes, 0: none
    bool new_file_too;               // also run against a database that does not exist yet
};

void PrintTo(const Failure &f, std::ostream *os)
{
    *os << f.name;
}

// Runs quastorn-export with the words, its files limited in size and SIGXFSZ ignored, so that a write
// beyond the limit fails with EFBIG.
RunResult run_export_limited(long limit, const std::vector<std::string> &args)
{
    static const char wrapper[] =
        "import os, resource, signal, sys\n"
        "limit = int(sys.argv[1])\n"
        "if limit > 0:\n"
        "    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))\n"
        "    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "os.execv(sys.argv[2], sys.argv[2:])\n";
    std::vector<std::string> words = {"-c", wrapper, std::to_string(limit), QUASTORN_EXPORT_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    return run_command(QUASTORN_PYTHON3, words);
}

class FailedExport : public ::testing::TestWithParam<Failure> {};

TEST_P(FailedExport, LeavesTheDatabaseAsItWasAndRemovesANewOne)
{
    const Failure &f = GetParam();
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(large_attachment_messages())));
    std::string db = dir / "host.db";
    ASSERT_EQ(run_quastorn_export({"-F", "sqlite", "-o", db, QUASTORN_SAMPLE_BASE}).status, 0);
    if (f.damage)
        f.damage(dir, db);
    std::string before = read_file(db);
    for (bool new_file : {false, true}) {
        if (new_file && !f.new_file_too)
            continue;
        std::string target = new_file ? dir / "new.db" : db;
        std::vector<std::string> args = {"-F", "sqlite", "-o", target};
        for (const std::string &word : f.args)
            args.push_back(with(word, "DIR", dir.path));
        args.push_back(dir / "MAIN");
        RunResult r = run_export_limited(f.file_size_limit, args);
        EXPECT_EQ(r, (RunResult{"", with(with(f.err, "DIR", dir.path), "DB", target), 2})) << new_file;
        struct stat st;
        if (new_file)
            EXPECT_NE(stat(target.c_str(), &st), 0) << "the new database is left behind";
        else
            EXPECT_TRUE(read_file(target) == before) << "the database changed";
        EXPECT_NE(stat((target + "-journal").c_str(), &st), 0) << "a journal is left behind";
        EXPECT_NE(stat((target + "-wal").c_str(), &st), 0) << "a log is left behind";
        for (const std::string &name : directory_names(dir.path))
            EXPECT_NE(name.compare(0, 8, ".new.db."), 0) << "the new database's file is left behind";
    }
    if (f.damage)
        return;
    // The database is whole: it still holds the one board, and its checks pass.
    ASSERT_EQ(run_quastorn_export({"-o", dir / "sample.jsonl", QUASTORN_SAMPLE_BASE}).status, 0);
    extract_attachments(QUASTORN_SAMPLE_BASE, 12, dir / "bin");
    EXPECT_EQ(check_rows(db, "SAMPLE.33547d09", dir / "sample.jsonl", dir / "bin"),
              (RunResult{rows_match("SAMPLE.33547d09 SAMPLE.IDX SAMPLE.BBS +0900 12 quastorn-export 1.1", 10, 2),
                         "", 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedExport,
    ::testing::Values(
        Failure{"bbs_is_a_directory",
                [](const TempDir &dir, const std::string &) {
                    ASSERT_EQ(std::remove((dir / "MAIN.BBS").c_str()), 0);
                    ASSERT_EQ(mkdir((dir / "MAIN.BBS").c_str(), 0755), 0);
                },
                {}, "quastorn-export: cannot open the BBS file DIR/MAIN.BBS: Is a directory\n", 0, true},
        // Fails after the first message is written, through the exit of export_fatal.
        Failure{"attachment_file_cannot_be_created",
                [](const TempDir &dir, const std::string &) {
                    // The attachment's name and every suffix are taken.
                    ASSERT_EQ(mkdir((dir / "taken").c_str(), 0755), 0);
                    ASSERT_TRUE(write_file(dir / "taken/BIG.BIN", ""));
                    for (int i = 0; i < 1000; i++) {
                        char suffix[8];
                        snprintf(suffix, sizeof suffix, ".%03d", i);
                        ASSERT_TRUE(write_file(dir / ("taken/BIG" + std::string(suffix)), ""));
                    }
                },
                {"-a", "DIR/taken"},
                "quastorn-export: record 2: cannot create the attachment file DIR/taken/BIG.BIN: it and the names"
                " up to .999 exist\n",
                0, true},
        Failure{"file_size_limit", nullptr, {}, "quastorn-export: cannot write the database DB: cannot commit the database: disk I/O error\n", 256 * 1024,
                true},
        Failure{"not_a_database",
                [](const TempDir &, const std::string &db) { ASSERT_TRUE(write_file(db, "{\"number\":1}\n")); },
                {}, "quastorn-export: cannot write the database DB: cannot begin the transaction: file is not a"
                    " database\n",
                0, false}),
    [](const ::testing::TestParamInfo<Failure> &info) { return info.param.name; });

// Whether a run into the database is writing: the log of a database updated in place exists, or the
// file beside the name that a new database is written in.
bool export_writing(const std::string &dir, const std::string &db)
{
    struct stat st;
    if (stat((db + "-wal").c_str(), &st) == 0)
        return true;
    std::string prefix = "." + db.substr(db.rfind('/') + 1) + ".";
    for (const std::string &name : directory_names(dir))
        if (name.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

// Runs quastorn-export -F sqlite into the database, sends it the signal as soon as it writes, and
// returns its standard error and exit status.
RunResult export_and_signal(const TempDir &dir, const std::string &db, int signal_number)
{
    BackgroundExport run;
    if (!start_export(&run, {"-F", "sqlite", "-o", db, "--board", "BIG", dir / "BIG"}, dir / "signal.err"))
        return RunResult();
    EXPECT_TRUE(wait_until([&] { return export_writing(dir.path, db); }));
    kill(run.pid, signal_number);
    return finish_export(&run);
}

// Messages titled "message N", each text text_size bytes of one letter, the letters in turn.
static std::vector<Message> numbered_messages(size_t count, size_t text_size)
{
    std::vector<Message> messages(count);
    for (size_t i = 0; i < messages.size(); i++) {
        messages[i].fields.title = "message " + std::to_string(i + 1);
        messages[i].text = std::string(text_size, static_cast<char>('a' + i % 26));
    }
    return messages;
}

// Checks that the run into the database ended by its signal, with status 2 and the message that says so.
static void expect_interrupted(const RunResult &r, const std::string &db)
{
    std::string prefix = "quastorn-export: cannot write the database " + db + ": ";
    EXPECT_EQ(r.err.compare(0, prefix.size(), prefix), 0) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), size_t(12))), "interrupted\n") << r.err;
    EXPECT_EQ(r.status, 2);
}

class InterruptedExport : public ::testing::TestWithParam<int> {};

TEST_P(InterruptedExport, RollsBackAndRemovesANewDatabase)
{
    TempDir dir;
    std::vector<Message> messages = numbered_messages(3000, 4000);
    ASSERT_TRUE(write_base(dir / "BIG", build_base(messages)));
    std::string db = dir / "host.db";
    ASSERT_EQ(run_quastorn_export({"-F", "sqlite", "-o", db, QUASTORN_SAMPLE_BASE}).status, 0);
    std::string before = read_file(db);
    for (const std::string &target : {db, dir / "new.db"}) {
        expect_interrupted(export_and_signal(dir, target, GetParam()), target);
        struct stat st;
        if (target == db)
            EXPECT_TRUE(read_file(db) == before) << "the database changed";
        else
            EXPECT_NE(stat(target.c_str(), &st), 0) << "the new database is left behind";
        EXPECT_EQ(directory_names(dir.path),
                  (std::vector<std::string>{"BIG.BBS", "BIG.IDX", "host.db", "signal.err"}));
    }
}

// An update of the board, its texts being hashed ahead by threads of the run when the signal comes:
// more messages than they hash before they wait for the run to take them.
TEST_P(InterruptedExport, RollsBackAnUpdateOfTheBoard)
{
    TempDir dir;
    std::vector<Message> messages = numbered_messages(8000, 1000);
    ASSERT_TRUE(write_base(dir / "BIG", build_base(messages)));
    std::string db = dir / "host.db";
    ASSERT_EQ(run_quastorn_export({"--quiet", "-F", "sqlite", "-o", db, "--board", "BIG", dir / "BIG"}),
              (RunResult{"", "", 0}));
    // Every text changed, so that the update rewrites every row and makes the indexes anew.
    for (Message &m : messages)
        m.text[0] = '#';
    ASSERT_TRUE(write_base(dir / "BIG", build_base(messages)));
    std::string before = read_file(db);
    expect_interrupted(export_and_signal(dir, db, GetParam()), db);
    EXPECT_TRUE(read_file(db) == before) << "the database changed";
    EXPECT_EQ(directory_names(dir.path), (std::vector<std::string>{"BIG.BBS", "BIG.IDX", "host.db", "signal.err"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedExport, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

// A host's directory becomes one board per base, each found by its own word.
TEST(ExportSqliteHost, EveryBaseOfADirectoryBecomesItsOwnBoard)
{
    TempDir dir;
    std::string host = dir / "host";
    ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
    ASSERT_TRUE(write_host(host));
    std::string db = dir / "host.db";
    RunResult r = run_quastorn_export({"-F", "sqlite", "-o", db, host});
    EXPECT_EQ(r.status, 0) << r.err;
    RunResult boards = run_sqlite_shell(db, "SELECT b.label, count(m.id) FROM boards b JOIN messages m"
                                            " ON m.board_id = b.id GROUP BY b.id ORDER BY b.id;\n"
                                            "SELECT count(*) FROM attachments;\n");
    EXPECT_EQ(boards.status, 0) << boards.err;
    std::vector<std::string> labels;
    for (const HostBoard &board : host_boards()) {
        std::string jsonl = run_quastorn_export({host + "/" + board.name}).out;
        size_t start = jsonl.find("\"board\":\"") + 9;
        labels.push_back(jsonl.substr(start, jsonl.find('"', start) - start));
    }
    EXPECT_EQ(boards.out, labels[0] + "|2\n" + labels[1] + "|3\n" + labels[2] + "|2\n1\n");
    for (size_t i = 0; i < host_boards().size(); i++) {
        RunResult found = run_quastorn_search({db, host_boards()[i].word});
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_EQ(found.out.compare(0, labels[i].size() + 1, labels[i] + "\t"), 0) << found.out;
    }
}

// A board that fails is rolled back; those before it stay committed, those after it and the
// boards the database held are untouched, and the status is 2.
TEST(ExportSqliteHost, AFailingBoardLeavesTheOthersAsTheyWere)
{
    TempDir dir;
    std::vector<Message> small(1);
    small[0].fields.title = "small";
    small[0].text = "text";
    ASSERT_TRUE(write_base(dir / "A", build_base(small)));
    ASSERT_TRUE(write_base(dir / "B", build_base(large_attachment_messages())));
    ASSERT_TRUE(write_base(dir / "C", build_base(small)));
    std::string db = dir / "host.db";
    ASSERT_EQ(run_quastorn_export({"-F", "sqlite", "-o", db, QUASTORN_SAMPLE_BASE}).status, 0);
    RunResult r = run_export_limited(256 * 1024, {"-q", "-F", "sqlite", "-o", db, dir / "A", dir / "B", dir / "C"});
    EXPECT_EQ(r, (RunResult{"", "quastorn-export: B: cannot write the database " + db +
                                    ": cannot commit the database: disk I/O error\n",
                            2}));
    EXPECT_EQ(run_sqlite_shell(db, "SELECT b.label, count(m.id) FROM boards b LEFT JOIN messages m"
                                   " ON m.board_id = b.id GROUP BY b.id ORDER BY b.id;\n"),
              (RunResult{"SAMPLE.33547d09|10\nA.3e41a118|1\n", "", 0}));
}

}  // namespace
