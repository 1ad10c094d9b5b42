// The database in the generic tools its users already have: Debian's
// sqlite-utils and the sqlite3 shell count every table, find what the stock
// tokenizers can find, copy the database through a dump, and a database of
// the first schema is upgraded by the next export into it.
#include <gtest/gtest.h>

#include "export_support.h"
#include "sqlite_support.h"

namespace {

// Each test builds its own database in a fresh TempDir, so no state passes from one to another and
// they can run in any order. The path is the same throughout: quastorn-export, or a Python script
// for the old schemas, makes the database, an outside program reads it, and a RunResult of stdout,
// stderr and exit status is compared with the expected one. The upgrade tests run the export a
// second time over a database that already holds a board, then question the result through several
// tools. Expected counts and message numbers are tied to the sample base, so a change to that base
// changes them.
RunResult run_sqlite_utils(const std::vector<std::string> &args)
{
    return run_command(QUASTORN_SQLITE_UTILS, args);
}

// The line goes to sh as one word and is parsed there, so pipes work, and the caller has to quote
// any path it puts into the line.
RunResult run_shell_line(const std::string &line)
{
    return run_command("/bin/sh", {"-c", line});
}

// Every table with its count, the views too, as sqlite-utils shows the sample's database.
TEST(GenericTools, SqliteUtilsCountsEveryTableAndView)
{
    TempDir dir;
    std::string db = dir / "a.db";
    // Comparing the whole RunResult also proves that --quiet leaves stdout and stderr empty. The
    // parentheses around RunResult{...} are needed because the preprocessor would otherwise split
    // the macro's arguments at the commas inside the braces.
    ASSERT_EQ(run_quastorn_export({"--quiet", "-F", "sqlite", "-o", db, QUASTORN_SAMPLE_BASE}), (RunResult{"", "", 0}));
    // The shadow tables are part of the expectation, so a change to the FTS5 options or to the way
    // rows are written can alter this list. Neither index has a _content table: messages_fts takes
    // its text from messages and message_grams keeps none. The _docsize tables have one row per
    // indexed message, 10 here. FTS5 keeps its format version as a row of _config, and a stored
    // setting such as rank adds another, hence 2 rows against 1.
    EXPECT_EQ(run_sqlite_utils({"tables", "--counts", db}),
              (RunResult{"[{\"table\": \"boards\", \"count\": 1},\n"
                         " {\"table\": \"messages\", \"count\": 10},\n"
                         " {\"table\": \"attachments\", \"count\": 2},\n"
                         " {\"table\": \"messages_fts\", \"count\": 10},\n"
                         " {\"table\": \"messages_fts_data\", \"count\": 4},\n"
                         " {\"table\": \"messages_fts_idx\", \"count\": 2},\n"
                         " {\"table\": \"messages_fts_docsize\", \"count\": 10},\n"
                         " {\"table\": \"messages_fts_config\", \"count\": 2},\n"
                         " {\"table\": \"message_grams\", \"count\": 10},\n"
                         " {\"table\": \"message_grams_data\", \"count\": 3},\n"
                         " {\"table\": \"message_grams_idx\", \"count\": 1},\n"
                         " {\"table\": \"message_grams_docsize\", \"count\": 10},\n"
                         " {\"table\": \"message_grams_config\", \"count\": 1}]\n",
                         "", 0}));
    // The two search views are counted without a MATCH, which makes SQLite scan the full-text
    // tables behind them. They give 10 rows because the join by rowid yields one row per indexed
    // message; threads groups the same 10 messages into 7.
    EXPECT_EQ(run_sqlite_utils({"views", "--counts", db}),
              (RunResult{"[{\"view\": \"threads\", \"count\": 7},\n"
                         " {\"view\": \"message_search\", \"count\": 10},\n"
                         " {\"view\": \"short_term_search\", \"count\": 10}]\n",
                         "", 0}));
}

// A search as a generic tool makes it, and what it finds in the sample.
struct GenericSearch {
    // Becomes the last part of the test's name, so it has to be unique in the list and made of
    // letters, digits and underscores only.
    std::string name;
    std::vector<std::string> args;   // sqlite-utils's words, DB for the database
    // The exact JSON on stdout with its final newline; a search without hits still prints "[]\n".
    std::string out;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GenericSearch. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const GenericSearch &c, std::ostream *os)
{
    *os << c.name;
}

class GenericSearchTest : public ::testing::TestWithParam<GenericSearch> {};

// Runs once for each entry of the Terms list below, and exports the sample anew each time.
TEST_P(GenericSearchTest, FindsWhatTheManualPageSays)
{
    const GenericSearch &c = GetParam();
    TempDir dir;
    std::string db = dir / "a.db";
    ASSERT_EQ(run_quastorn_export({"--quiet", "-F", "sqlite", "-o", db, QUASTORN_SAMPLE_BASE}).status, 0);
    std::vector<std::string> args;
    // The database path is known only at run time, while the cases are fixed beforehand, so the
    // placeholder is exchanged here. Only a word that is exactly DB is replaced; a query that
    // merely contains these letters passes unchanged.
    for (const std::string &word : c.args)
        args.push_back(word == "DB" ? db : word);
    // Finding nothing is a success too: the cases that expect "[]\n" also expect status 0 and an
    // empty stderr.
    EXPECT_EQ(run_sqlite_utils(args), (RunResult{c.out, "", 0}));
}

// Datasette's _search runs the query of the datasette_* cases.
const char datasette_query[] =
    "select number from messages where rowid in (select rowid from messages_fts where messages_fts match :term)"
    " order by number";

// The cases differ in one point at a time. The katakana term of search_three has three characters
// and so makes exactly one trigram. Its half-width spelling also has three, so search_half_width
// fails on the form of the characters and not on the length. The two characters of search_two make
// no trigram at all, and view_two finds the same term through the other index. The datasette cases
// carry inner double quotes because the term reaches MATCH as an FTS5 string. Non-ASCII output is
// expected as JSON escapes, hence the doubled backslashes in view_two.
INSTANTIATE_TEST_SUITE_P(
    Terms, GenericSearchTest,
    ::testing::Values(
        // Three or more characters, in the normal form: the stock trigram index finds them.
        GenericSearch{"search_three", {"search", "DB", "messages", "\u30C4\u30FC\u30EB", "-c", "number"},
                      "[{\"number\": 7},\n {\"number\": 8}]\n"},
        GenericSearch{"datasette_three", {"query", "DB", datasette_query, "-p", "term", "\"\u30C4\u30FC\u30EB\""},
                      "[{\"number\": 7},\n {\"number\": 8}]\n"},
        // Not in the normal form (half-width katakana): only quastorn-search normalises a term.
        GenericSearch{"search_half_width", {"search", "DB", "messages", "\uFF82\uFF70\uFF99", "-c", "number"}, "[]\n"},
        // One or two characters: no trigram, so no stock tokenizer finds them ...
        GenericSearch{"search_two", {"search", "DB", "messages", "\u958B\u8A2D", "-c", "number"}, "[]\n"},
        GenericSearch{"datasette_two", {"query", "DB", datasette_query, "-p", "term", "\"\u958B\u8A2D\""}, "[]\n"},
        // ... and the view of the short terms does, given the plain term.
        GenericSearch{"view_two",
                      {"query", "DB", "select number, title from short_term_search where query match :term order by number",
                       "-p", "term", "\u958B\u8A2D"},
                      "[{\"number\": 1, \"title\": \"\\u30dc\\u30fc\\u30c9\\u958b\\u8a2d\\u306e\\u304a\\u77e5\\u3089\\u305b\"}]\n"},
        GenericSearch{"view_one",
                      {"query", "DB", "select number from short_term_search where query match :term order by number",
                       "-p", "term", "\u5E74"},
                      "[{\"number\": 2},\n {\"number\": 11},\n {\"number\": 12}]\n"},
        GenericSearch{"view_three",
                      {"query", "DB", "select number from message_search where query match :term order by rank",
                       "-p", "term", "\u30C4\u30FC\u30EB"},
                      "[{\"number\": 7},\n {\"number\": 8}]\n"}),
    [](const ::testing::TestParamInfo<GenericSearch> &info) { return info.param.name; });

// The sqlite3 shell's dump read into a new database by the shell is a database quastorn-search reads
// as the original, its indexes whole.
TEST(GenericTools, ADumpMakesAWorkingCopy)
{
    TempDir dir;
    std::string db = dir / "a.db";
    // With --deleted all the sample gives 12 messages, against 10 in the default export, so the
    // copy is tested with the deleted ones as well.
    ASSERT_EQ(run_quastorn_export({"--quiet", "-F", "sqlite", "-o", db, "--deleted", "all", QUASTORN_SAMPLE_BASE}).status, 0);
    std::string shell = QUASTORN_SQLITE3_SHELL;
    // The operator / binds tighter than +, so dir / "copy.db" is a complete path before the quotes
    // are joined to it. The status of a pipe is that of its last command, here the shell that
    // reads the dump; a complaint of the dumping shell shows up in the shared stderr, which has to
    // be empty.
    ASSERT_EQ(run_shell_line(shell + " '" + db + "' .dump | " + shell + " '" + dir / "copy.db" + "'"),
              (RunResult{"", "", 0}));
    EXPECT_EQ(run_sqlite_shell(dir / "copy.db", "PRAGMA integrity_check;\n"
                                                "INSERT INTO messages_fts(messages_fts) VALUES('integrity-check');\n"
                                                "INSERT INTO message_grams(message_grams) VALUES('integrity-check');\n"
                                                "SELECT count(*) FROM messages;\n"),
              (RunResult{"ok\n12\n", "", 0}));
    // The first element spells out its type because the element type of the list is deduced from
    // it; the plain braces after it are then converted. The terms cover one, two and more
    // characters, half-width katakana, Latin letters, and two terms in one search.
    for (std::vector<std::string> terms : {std::vector<std::string>{"\u958B\u8A2D"}, {"\uFF82\uFF70\uFF99", "\u516C\u958B"},
                                           {"\u5E74"}, {"nightowl"}, {"\u6CE8\u610F"}}) {
        std::vector<std::string> on_copy = terms, on_original = terms;
        // quastorn-search takes the database as its first argument and the terms after it.
        on_copy.insert(on_copy.begin(), dir / "copy.db");
        on_original.insert(on_original.begin(), db);
        RunResult original = run_quastorn_search(on_original);
        // Checked before the comparison because two searches that failed in the same way would
        // also be equal.
        EXPECT_EQ(original.status, 0) << terms[0];
        EXPECT_EQ(run_quastorn_search(on_copy), original) << terms[0];
    }
}

// The schema of the first version, as its export created it.
const char first_schema[] =
    "CREATE TABLE IF NOT EXISTS boards(id INTEGER PRIMARY KEY, label TEXT UNIQUE NOT NULL, idx_name TEXT,"
    " bbs_name TEXT, utc_offset TEXT, record_count INTEGER, exported_by TEXT);\n"
    "CREATE TABLE IF NOT EXISTS messages(id INTEGER PRIMARY KEY, board_id INTEGER NOT NULL REFERENCES boards(id),"
    " number INTEGER NOT NULL, title TEXT, user_id TEXT, handle TEXT, posted TEXT, posted_fields TEXT,"
    " logically_deleted INTEGER, physically_deleted INTEGER, reply_to INTEGER,"
    " parent_id INTEGER REFERENCES messages(id), thread_id INTEGER, thread_depth INTEGER, text TEXT,"
    " text_length INTEGER, replaced INTEGER, UNIQUE(board_id, number));\n"
    "CREATE TABLE IF NOT EXISTS attachments(message_id INTEGER PRIMARY KEY REFERENCES messages(id), name TEXT,"
    " stored_name BLOB, size INTEGER, modified TEXT, data BLOB, sha256 TEXT);\n"
    "CREATE INDEX IF NOT EXISTS messages_board_posted ON messages(board_id, posted);\n"
    "CREATE INDEX IF NOT EXISTS messages_thread ON messages(thread_id);\n"
    "CREATE INDEX IF NOT EXISTS messages_user ON messages(user_id);\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(title, handle, text, content=\"messages\","
    " content_rowid=\"id\", tokenize=\"trigram\");\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS message_grams USING fts5(grams, content='', columnsize=0, detail=none,"
    " tokenize=\"unicode61 remove_diacritics 0 categories 'L* M* N* P* S* Z* C*' separators ' '\");\n"
    "CREATE VIEW IF NOT EXISTS threads AS SELECT m.thread_id AS thread_id, b.label AS board,"
    " f.number AS first_number, f.title AS title, count(*) AS messages, min(m.posted) AS first_posted,"
    " max(m.posted) AS last_posted FROM messages m JOIN messages f ON f.id = m.thread_id"
    " JOIN boards b ON b.id = m.board_id GROUP BY m.thread_id;\n"
    "CREATE VIEW IF NOT EXISTS message_search AS SELECT messages_fts AS query, b.label AS board,"
    " m.number AS number, m.title AS title, m.handle AS handle, m.posted AS posted,"
    " snippet(messages_fts, -1, '[', ']', '\xE2\x80\xA6', 16) AS snippet, messages_fts.rank AS rank"
    " FROM messages_fts JOIN messages m ON m.id = messages_fts.rowid JOIN boards b ON b.id = m.board_id;\n"
    "INSERT INTO messages_fts(messages_fts, rank) VALUES('rank', 'bm25(5.0, 1.0, 1.0)');\n";


// Builds a database of the first schema with a board OLD of one message and its index entries, as
// that version's export left it.
const char first_database[] =
    "import sqlite3, sys\n"
    "db = sqlite3.connect(sys.argv[1])\n"
    "db.executescript(sys.argv[2])\n"
    "db.execute(\"INSERT INTO boards VALUES(1, 'OLD', 'OLD.IDX', 'OLD.BBS', '+0900', 1, 'quastorn-export 1.1')\")\n"
    "title, text = '\u96E8\u306E\u65E5', '\u6771\u4EAC\u306F\u96E8'\n"
    "db.execute(\"INSERT INTO messages(id, board_id, number, title, user_id, handle, posted, posted_fields,\"\n"
    "           \" logically_deleted, physically_deleted, thread_id, thread_depth, text, text_length, replaced)\"\n"
    "           \" VALUES(1, 1, 1, ?, 'U', 'h', '1996-05-01T10:00:00+09:00', '[96,5,1,3,10,0,0]', 0, 0, 1, 0,\"\n"
    "           \" ?, 12, 0)\", (title, text))\n"
    "db.execute('INSERT INTO messages_fts(rowid, title, handle, text) VALUES(1, ?, ?, ?)', (title, 'h', text))\n"
    "grams = []\n"
    "for column in (title, 'h', text):\n"
    "    for i, c in enumerate(column):\n"
    "        grams += [c] + ([column[i:i + 2]] if i + 1 < len(column) else [])\n"
    "db.execute('INSERT INTO message_grams(rowid, grams) VALUES(1, ?)', (' '.join(dict.fromkeys(grams)),))\n"
    "db.commit()\n";

// The order matters: the failing count has to be seen before the export, since the same command
// succeeds afterwards. One old message and the sample's 10 then have to live side by side in the
// upgraded database.
TEST(GenericTools, TheNextExportUpgradesADatabaseOfTheFirstSchema)
{
    TempDir dir;
    std::string db = dir / "old.db";
    // The script receives the path as argv[1] and the schema as argv[2], so it serves both old
    // schemas. Its message has a text of 4 characters, 12 bytes in UTF-8, which is the 12 stored
    // as text_length. Its grams are the single characters and the pairs of neighbours, without
    // repeats: a title of three characters gives three singles and two pairs.
    ASSERT_EQ(run_python(first_database, {db, first_schema}), (RunResult{"", "", 0}));
    // The fault of the first schema: its table of short terms cannot be counted.
    RunResult counts = run_sqlite_utils({"tables", "--counts", db});
    // The first schema declares message_grams with content='' and columnsize=0, so FTS5 stores
    // neither the rows nor their sizes and has no list of rowids to walk through. This confirms
    // that the database built above really has the old form.
    EXPECT_EQ(counts.status, 1);
    // Only the part of the message that names the table and the cause is looked for, so the
    // wording around it may vary.
    EXPECT_NE(counts.err.find("message_grams: table does not support scanning"), std::string::npos) << counts.err;

    ASSERT_EQ(run_quastorn_export({"--quiet", "-F", "sqlite", "-o", db, QUASTORN_SAMPLE_BASE}), (RunResult{"", "", 0}));
    // The stored statement has lost columnsize=0, which shows that message_grams was made anew and
    // not just filled further; SQLite keeps the text of a virtual table without IF NOT EXISTS. The
    // 11 rows are 1 old message and 10 of the sample. The last query finds number 1 by a single
    // character that only the old message has, so its entry is in the new index too.
    EXPECT_EQ(run_sqlite_shell(db, "PRAGMA user_version;\n"
                                   "PRAGMA journal_mode;\n"
                                   "SELECT sql FROM sqlite_master WHERE name = 'message_grams';\n"
                                   "SELECT count(*) FROM message_grams;\n"
                                   "SELECT label FROM boards ORDER BY id;\n"
                                   "INSERT INTO messages_fts(messages_fts) VALUES('integrity-check');\n"
                                   "INSERT INTO message_grams(message_grams) VALUES('integrity-check');\n"
                                   "SELECT number FROM short_term_search WHERE query MATCH '\u96E8';\n"),
              (RunResult{"2\nwal\n"
                         "CREATE VIRTUAL TABLE message_grams USING fts5(grams, content='', detail=none,"
                         " tokenize=\"unicode61 remove_diacritics 0 categories 'L* M* N* P* S* Z* C*' separators ' '\")\n"
                         "11\nOLD\nSAMPLE.33547d09\n1\n",
                         "", 0}));
    // The term stands in both the title and the text, yet the message is one hit. The title is
    // printed as it is, the match in the text is marked, and the count goes to stderr.
    EXPECT_EQ(run_quastorn_search({db, "\u96E8"}),
              (RunResult{"OLD\t1\t1996-05-01T10:00:00+09:00\t\u96E8\u306E\u65E5\t\u6771\u4EAC\u306F\u00AB\u96E8\u00BB\n", "1 hit\n", 0}));
    // This term is in the title of the sample's message 1, so the search is also tried on a row
    // that came with the upgrading export.
    EXPECT_EQ(run_quastorn_search({db, "\u958B\u8A2D"}).status, 0);
    // The same command that ended with status 1 before the export.
    EXPECT_EQ(run_sqlite_utils({"tables", "--counts", db}).status, 0);
}

// The schema of the second version, as its export created it: no digest of the texts, the text
// before the columns that follow it.
const char second_schema[] =
    "CREATE TABLE IF NOT EXISTS boards(id INTEGER PRIMARY KEY, label TEXT UNIQUE NOT NULL, idx_name TEXT,"
    " bbs_name TEXT, utc_offset TEXT, record_count INTEGER, exported_by TEXT);\n"
    "CREATE TABLE IF NOT EXISTS messages(id INTEGER PRIMARY KEY, board_id INTEGER NOT NULL REFERENCES boards(id),"
    " number INTEGER NOT NULL, title TEXT, user_id TEXT, handle TEXT, posted TEXT, posted_fields TEXT,"
    " logically_deleted INTEGER, physically_deleted INTEGER, reply_to INTEGER,"
    " parent_id INTEGER REFERENCES messages(id), thread_id INTEGER, thread_depth INTEGER, text TEXT,"
    " text_length INTEGER, replaced INTEGER, UNIQUE(board_id, number));\n"
    "CREATE TABLE IF NOT EXISTS attachments(message_id INTEGER PRIMARY KEY REFERENCES messages(id), name TEXT,"
    " stored_name BLOB, size INTEGER, modified TEXT, data BLOB, sha256 TEXT);\n"
    "CREATE INDEX IF NOT EXISTS messages_board_posted ON messages(board_id, posted);\n"
    "CREATE INDEX IF NOT EXISTS messages_thread ON messages(thread_id);\n"
    "CREATE INDEX IF NOT EXISTS messages_user ON messages(user_id);\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(title, handle, text, content=\"messages\","
    " content_rowid=\"id\", tokenize=\"trigram\");\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS message_grams USING fts5(grams, content='', detail=none,"
    " tokenize=\"unicode61 remove_diacritics 0 categories 'L* M* N* P* S* Z* C*' separators ' '\");\n"
    "CREATE VIEW IF NOT EXISTS threads AS SELECT m.thread_id AS thread_id, b.label AS board,"
    " f.number AS first_number, f.title AS title, count(*) AS messages, min(m.posted) AS first_posted,"
    " max(m.posted) AS last_posted FROM messages m JOIN messages f ON f.id = m.thread_id"
    " JOIN boards b ON b.id = m.board_id GROUP BY m.thread_id;\n"
    "CREATE VIEW IF NOT EXISTS message_search AS SELECT messages_fts AS query, b.label AS board,"
    " m.number AS number, m.title AS title, m.handle AS handle, m.posted AS posted,"
    " snippet(messages_fts, -1, '[', ']', '\xE2\x80\xA6', 16) AS snippet, messages_fts.rank AS rank"
    " FROM messages_fts JOIN messages m ON m.id = messages_fts.rowid JOIN boards b ON b.id = m.board_id;\n"
    "CREATE VIEW IF NOT EXISTS short_term_search AS SELECT message_grams AS query, b.label AS board,"
    " m.number AS number, m.title AS title, m.handle AS handle, m.posted AS posted"
    " FROM message_grams JOIN messages m ON m.id = message_grams.rowid JOIN boards b ON b.id = m.board_id;\n"
    "INSERT INTO messages_fts(messages_fts, rank) VALUES('rank', 'bm25(5.0, 1.0, 1.0)');\n"
    "PRAGMA user_version = 1;\n";

// Prints the rows of messages and how many of them hold the SHA-256 of their text as hashlib computes it.
const char digests_checked[] =
    "import hashlib, sqlite3, sys\n"
    "rows = sqlite3.connect(sys.argv[1]).execute('SELECT text, text_sha256 FROM messages').fetchall()\n"
    "print(len(rows), sum(hashlib.sha256(t.encode()).hexdigest() == d for t, d in rows))\n";

// Here the columns of messages change as well, so the test looks at the table's layout, the
// digests and both indexes, and at a further export that should find nothing left to do.
TEST(GenericTools, TheNextExportUpgradesADatabaseOfTheSecondSchema)
{
    TempDir dir;
    std::string db = dir / "v1.db";
    // The same script fits because it names the columns of messages that it fills, and this schema
    // has them all.
    ASSERT_EQ(run_python(first_database, {db, second_schema}), (RunResult{"", "", 0}));
    // Makes sure that the upgrade starts from version 1, which the last statement of second_schema
    // sets; the first schema sets none and so stays at SQLite's default of 0.
    ASSERT_EQ(run_sqlite_shell(db, "PRAGMA user_version;\n"), (RunResult{"1\n", "", 0}));

    ASSERT_EQ(run_quastorn_export({"--quiet", "-F", "sqlite", "-o", db, QUASTORN_SAMPLE_BASE}), (RunResult{"", "", 0}));
    // The column list is checked in order: text now comes last, after text_length, replaced and
    // the new text_sha256. Adding a column with ALTER TABLE could not give this, as it only
    // appends and would leave text where it was. The last two queries reach the old message
    // through each index in turn, by one character in the short-term view and by a three-character
    // term in the trigram index.
    EXPECT_EQ(run_sqlite_shell(db, "PRAGMA user_version;\n"
                                   "SELECT group_concat(name, ' ') FROM pragma_table_info('messages');\n"
                                   "PRAGMA integrity_check;\n"
                                   "INSERT INTO messages_fts(messages_fts) VALUES('integrity-check');\n"
                                   "INSERT INTO message_grams(message_grams) VALUES('integrity-check');\n"
                                   "SELECT count(*) FROM message_grams;\n"
                                   "SELECT label FROM boards ORDER BY id;\n"
                                   "SELECT number FROM short_term_search WHERE query MATCH '\u96E8';\n"
                                   "SELECT board, number FROM message_search WHERE query MATCH '\u6771\u4EAC\u306F';\n"),
              (RunResult{"2\n"
                         "id board_id number title user_id handle posted posted_fields logically_deleted"
                         " physically_deleted reply_to parent_id thread_id thread_depth text_length replaced"
                         " text_sha256 text\n"
                         "ok\n11\nOLD\nSAMPLE.33547d09\n1\nOLD|1\n",
                         "", 0}));
    // The first number is the count of rows, 1 old and 10 new, the second the count of matching
    // digests. The old message had no digest before, so the upgrade has to compute it: left empty,
    // it would give "11 10".
    EXPECT_EQ(run_python(digests_checked, {db}), (RunResult{"11 11\n", "", 0}));
    EXPECT_EQ(run_quastorn_search({db, "\u96E8"}),
              (RunResult{"OLD\t1\t1996-05-01T10:00:00+09:00\t\u96E8\u306E\u65E5\t\u6771\u4EAC\u306F\u00AB\u96E8\u00BB\n", "1 hit\n", 0}));
    EXPECT_EQ(run_sqlite_utils({"tables", "--counts", db}).status, 0);
    // Upgraded, the database is left as it is by the next export of the same base.
    std::string upgraded = read_file(db);
    // The file is read before and after this export. SQLite moves the write-ahead log into the
    // main file when the last connection closes, so comparing that one file shows committed
    // changes.
    ASSERT_EQ(run_quastorn_export({"--quiet", "-F", "sqlite", "-o", db, QUASTORN_SAMPLE_BASE}), (RunResult{"", "", 0}));
    // EXPECT_TRUE on the comparison keeps a failure short; EXPECT_EQ would print both binary
    // files.
    EXPECT_TRUE(read_file(db) == upgraded);
}

// A database from a later export, whose schema this one does not know, is refused and left as it is.
TEST(GenericTools, ALaterSchemaIsRefused)
{
    TempDir dir;
    std::string db = dir / "later.db";
    ASSERT_EQ(run_quastorn_export({"--quiet", "-F", "sqlite", "-o", db, QUASTORN_SAMPLE_BASE}).status, 0);
    // Only the number is changed, while the tables remain those this export has just written, so
    // the refusal can rest on nothing but user_version.
    ASSERT_EQ(run_sqlite_shell(db, "PRAGMA user_version = 7;\n"), (RunResult{"", "", 0}));
    std::string before = read_file(db);
    // The error appears in spite of --quiet, on stderr, with exit status 2. The text contains both
    // version numbers, so the expected message has to change when the export's own schema version
    // is raised.
    EXPECT_EQ(run_quastorn_export({"--quiet", "-F", "sqlite", "-o", db, QUASTORN_SAMPLE_BASE}),
              (RunResult{"", "quastorn-export: cannot write the database " + db +
                                 ": the database has schema version 7, from a later quastorn-export; this one writes"
                                 " version 2: export with the later version\n",
                         2}));
    EXPECT_TRUE(read_file(db) == before);
}

}  // namespace
