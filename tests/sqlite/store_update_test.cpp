// A board written again through the store into the database that holds it:
// nothing is written when nothing differs, and one change rewrites its row
// alone, with its search entries, as a new database of the changed board
// would hold it.
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "sqlite_support.h"

namespace {

std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Threads, flags, a NUL in a text, an attachment whole and one cut short; each message has a word
// of its own for the search.
std::vector<TestMessage> base_board()
{
    std::vector<TestMessage> m = {
        test_message(1, "lantern festival", "SYSOP", "host", "1996-04-01T09:00:00+09:00", 0, "the agenda\r\n"),
        test_message(2, "Re: lantern festival", "USER1", "h", "1996-04-02T09:00:00+09:00", 1, "a reply"),
        test_message(3, "Re: Re: lantern", "USER2", "h", "", 2, std::string("hidden\0after", 12)),
        test_message(4, "cut short", "USER1", "h", "1996-04-04T09:00:00+09:00", 0, "tail"),
        // 予報, a term of two characters for the table of short terms
        test_message(5, "\xE4\xBA\x88\xE5\xA0\xB1", "USER2", "h", "1996-04-05T09:00:00+09:00", 0, "weather is fine"),
    };
    m[2].logically_deleted = true;
    m[2].replaced = 1;
    m[1].has_attachment = true;
    for (int i = 0; i < 300; i++)
        m[1].attachment.data.push_back(static_cast<char>(i * 7));
    m[1].attachment.name = "DATA.LZH";
    m[1].attachment.stored_name = "A:\\DATA.LZH";
    m[1].attachment.modified = "1996-04-02T00:00:00Z";
    m[3].has_attachment = true;
    m[3].attachment = {"E.TXT", "E.TXT", "abc", "", 10};
    return m;
}

// Every column of every row, one line each, beginning with m or a and the message's number.
std::set<std::string> row_lines(const std::string &db)
{
    RunResult r = run_sqlite_shell(
        db, "SELECT 'm ' || number, id, quote(title), quote(user_id), quote(handle), quote(posted), posted_fields,"
            " logically_deleted, physically_deleted, quote(reply_to), quote(parent_id), thread_id, thread_depth,"
            " hex(text), text_length, replaced, text_sha256 FROM messages;\n"
            "SELECT 'a ' || m.number, quote(a.name), quote(a.stored_name), a.size, quote(a.modified),"
            " quote(a.data), quote(a.sha256) FROM attachments a JOIN messages m ON m.id = a.message_id;\n"
            "SELECT 'b', * FROM boards;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> lines;
    for (size_t at = 0, end; at < r.out.size(); at = end + 1) {
        end = r.out.find('\n', at);
        lines.insert(r.out.substr(at, end - at));
    }
    return lines;
}

// The rows whose lines differ between two snapshots, as b (the board), "m 2" or "a 2", in order, comma-separated.
std::string changed_rows(const std::set<std::string> &before, const std::set<std::string> &after)
{
    std::set<std::string> keys;
    for (const auto *one : {&before, &after})
        for (const std::string &line : *one)
            if ((one == &before ? after : before).count(line) == 0)
                keys.insert(line.substr(0, line.find('|')));
    std::string shown;
    for (const std::string &key : keys)
        shown += (shown.empty() ? "" : ",") + key;
    return shown;
}

// A board written twice unchanged.
struct Unchanged {
    const char *name;
    bool no_attachment_data;
    std::function<std::vector<TestMessage>()> messages;
    int64_t rows;                  // the messages the board holds
};

class UnchangedTest : public ::testing::TestWithParam<Unchanged> {};

// Writes the board twice, the second time with the texts' digests first when asked.
void expect_unchanged(const Unchanged &c, bool digest_first)
{
    TempDir dir;
    std::string db = dir / "same.db";
    ASSERT_EQ(write_board(db, {"OTHER"}, {test_message(1, "other", "U", "h", "", 0, "another board")}), "");
    TestBoard board = {"MAIN", c.no_attachment_data};
    ASSERT_EQ(write_board(db, board, c.messages()), "");
    board.digest_first = digest_first;
    std::string before = file_bytes(db);
    struct stat was;
    ASSERT_EQ(stat(db.c_str(), &was), 0);
    StoreCounts counts = {};
    ASSERT_EQ(write_board(db, board, c.messages(), 7, true, &counts), "");
    EXPECT_EQ(counts.changes, 0);
    EXPECT_EQ(counts.messages, c.rows);
    EXPECT_TRUE(file_bytes(db) == before);
    struct stat is;
    ASSERT_EQ(stat(db.c_str(), &is), 0);
    EXPECT_EQ(is.st_mtim.tv_sec, was.st_mtim.tv_sec);
    EXPECT_EQ(is.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
    EXPECT_EQ(read_file(db + "-wal"), "<missing>");
}

TEST_P(UnchangedTest, WritesNothing)
{
    expect_unchanged(GetParam(), false);
}

// Each row settled by its text's digest, the text never sent.
TEST_P(UnchangedTest, WritesNothingWhenTheDigestsComeFirst)
{
    expect_unchanged(GetParam(), true);
}

std::vector<TestMessage> with_repeated_number()
{
    std::vector<TestMessage> m = base_board();
    m.push_back(test_message(2, "a second copy", "U", "h", "", 0, "dropped"));
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, UnchangedTest,
    ::testing::Values(Unchanged{"WithData", false, base_board, 5}, Unchanged{"MetadataOnly", true, base_board, 5},
                      Unchanged{"RepeatedNumber", false, with_repeated_number, 5}),
    [](const ::testing::TestParamInfo<Unchanged> &info) { return std::string(info.param.name); });

// One change to the board, the rows it must rewrite, a term it takes away from the search and one
// it brings (either may be empty), and the changes SQLite counts: -1 when the search entries change,
// as FTS5's own writes of them count too.
struct Change {
    const char *name;
    std::function<void(std::vector<TestMessage> *)> edit;
    const char *rows;
    const char *old_term;
    const char *new_term;
    int64_t changes = -1;
};

void PrintTo(const Change &c, std::ostream *os)
{
    *os << c.name;
}

class ChangeTest : public ::testing::TestWithParam<Change> {};

// Whether a term finds anything, through quastorn-search and through each index's own MATCH in the shell.
void expect_found(const std::string &db, const std::string &term, bool found)
{
    RunResult search = run_quastorn_search({db, term});
    EXPECT_EQ(search.status, found ? 0 : 1) << term << ": " << search.out << search.err;
    size_t characters = 0;
    for (char byte : term)
        characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    bool short_term = characters < 3;
    RunResult match = run_sqlite_shell(db, short_term ? "SELECT count(*) FROM message_grams WHERE message_grams MATCH '\"" +
                                                            term + "\"';\n"
                                                      : "SELECT count(*) FROM message_search WHERE query MATCH '\"" +
                                                            term + "\"';\n");
    EXPECT_EQ(match, (RunResult{found ? "1\n" : "0\n", "", 0})) << term;
}

// Writes the board, then the changed board, with the texts' digests first when asked.
void expect_change(const Change &c, bool digest_first)
{
    TempDir dir;
    std::string db = dir / "up.db";
    ASSERT_EQ(write_board(db, {"MAIN"}, base_board()), "");
    std::set<std::string> before = row_lines(db);
    std::vector<TestMessage> changed = base_board();
    c.edit(&changed);
    StoreCounts counts = {};
    TestBoard board = {"MAIN"};
    board.digest_first = digest_first;
    ASSERT_EQ(write_board(db, board, changed, 7, true, &counts), "");
    EXPECT_GT(counts.changes, 0);
    if (c.changes >= 0) {
        EXPECT_EQ(counts.changes, c.changes);
    }
    EXPECT_EQ(changed_rows(before, row_lines(db)), c.rows);
    // Every row, attachment and thread as a new database of the changed board has them, and both
    // search indexes whole.
    ASSERT_EQ(write_board(dir / "fresh.db", {"MAIN"}, changed), "");
    RunResult updated = run_sqlite_checker(db);
    EXPECT_EQ(updated.err, "");
    EXPECT_EQ(updated, run_sqlite_checker(dir / "fresh.db"));
    EXPECT_NE(updated.out.find("fts integrity-check: ok\ngrams integrity-check: ok\n"), std::string::npos) << updated.out;
    if (*c.old_term != '\0')
        expect_found(db, c.old_term, false);
    if (*c.new_term != '\0')
        expect_found(db, c.new_term, true);
    // And the next run with the same board writes nothing.
    std::string bytes = file_bytes(db);
    ASSERT_EQ(write_board(db, board, changed, 4096, true, &counts), "");
    EXPECT_EQ(counts.changes, 0);
    EXPECT_TRUE(file_bytes(db) == bytes);
}

TEST_P(ChangeTest, RewritesItsRowsAloneAsANewDatabaseHoldsThem)
{
    expect_change(GetParam(), false);
}

// A row that differs asks for its text after its digest; one that does not is settled without it.
TEST_P(ChangeTest, RewritesTheSameRowsWhenTheDigestsComeFirst)
{
    expect_change(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeTest,
    ::testing::Values(
        Change{"Title", [](std::vector<TestMessage> *m) { (*m)[4].title = "drizzle"; }, "m 5", "\xE4\xBA\x88\xE5\xA0\xB1", "drizzle"},
        Change{"Text", [](std::vector<TestMessage> *m) { (*m)[4].text = "weather is mild"; }, "m 5", "fine", "mild"},
        Change{"TextAfterANul",
               [](std::vector<TestMessage> *m) { (*m)[2].text = std::string("hidden\0other", 12); }, "m 3", "after",
               "other"},
        Change{"Handle", [](std::vector<TestMessage> *m) { (*m)[0].handle = "kestrel"; }, "m 1", "host", "kestrel"},
        // Not indexed: the row changes, the search entries stay.
        Change{"DeletedFlag", [](std::vector<TestMessage> *m) { (*m)[4].logically_deleted = true; }, "m 5", "", "", 1},
        Change{"Posted", [](std::vector<TestMessage> *m) { (*m)[4].posted = ""; }, "m 5", "", "", 1},
        // A long text, whose statements are made anew after it.
        Change{"LongText",
               [](std::vector<TestMessage> *m) {
                   std::string text;
                   while (text.size() < (3 << 19))
                       text += "kite ";
                   (*m)[4].text = text + "mild";
               },
               "m 5", "fine", "mild"},
        // A new parent moves the reply and its own reply.
        Change{"ReplyTo", [](std::vector<TestMessage> *m) { (*m)[1].reply_to = 5; }, "m 2,m 3", "", "", 3},
        Change{"AttachmentByte", [](std::vector<TestMessage> *m) { (*m)[1].attachment.data[299] ^= 1; }, "a 2", "",
               "", 1},
        Change{"AttachmentFirstByte", [](std::vector<TestMessage> *m) { (*m)[1].attachment.data[0] ^= 1; }, "a 2",
               "", "", 1},
        Change{"AttachmentLonger", [](std::vector<TestMessage> *m) { (*m)[1].attachment.data += "more"; }, "a 2", "",
               "", 3},
        Change{"AttachmentShorter", [](std::vector<TestMessage> *m) { (*m)[1].attachment.data.resize(100); }, "a 2",
               "", "", 3},
        Change{"AttachmentName", [](std::vector<TestMessage> *m) { (*m)[1].attachment.name = "DATA2.LZH"; }, "a 2",
               "", "", 1},
        Change{"AttachmentCutShortNowWhole",
               [](std::vector<TestMessage> *m) { (*m)[3].attachment.data = "abcdefghij"; }, "a 4", "", "", 2},
        Change{"AttachmentNowCutShort",
               [](std::vector<TestMessage> *m) { (*m)[1].attachment.declared_size = 400; }, "a 2", "", "", 2},
        Change{"AttachmentRemoved", [](std::vector<TestMessage> *m) { (*m)[1].has_attachment = false; }, "a 2", "",
               "", 1},
        Change{"AttachmentAdded",
               [](std::vector<TestMessage> *m) {
                   (*m)[4].has_attachment = true;
                   (*m)[4].attachment = {"NEW.BIN", "NEW.BIN", "new data", ""};
               },
               "a 5", "", "", 2},
        // The first message goes: its replies start threads of their own.
        Change{"RootRemoved", [](std::vector<TestMessage> *m) { m->erase(m->begin()); }, "b,m 1,m 2,m 3", "host", ""},
        Change{"LastRemoved", [](std::vector<TestMessage> *m) { m->pop_back(); }, "b,m 5", "fine", ""},
        Change{"Appended",
               [](std::vector<TestMessage> *m) {
                   m->push_back(test_message(6, "Re: weather", "U", "h", "", 5, "quartz"));
               },
               "b,m 6", "", "quartz"}),
    [](const ::testing::TestParamInfo<Change> &info) { return std::string(info.param.name); });

// A board of many messages of which a share changes: a few rows have their search entries removed one
// by one; past a share of the database, the indexes are made anew instead.  Either way the
// database is the one a new export of the changed board makes.
std::vector<TestMessage> numbered_board(int messages, int changed)
{
    std::vector<TestMessage> board;
    for (int n = 1; n <= messages; n++)
        board.push_back(test_message(n, (n <= changed ? "heron " : "egret ") + std::to_string(n), "U", "h", "",
                                     n > 1 ? n / 2 : 0, "text " + std::to_string(n)));
    return board;
}

TEST(StoreUpdateTest, ManyChangedRowsAsFewOnes)
{
    for (int changed : {10, 150}) {
        TempDir dir;
        std::string db = dir / "many.db";
        ASSERT_EQ(write_board(db, {"MAIN"}, numbered_board(200, 0)), "");
        ASSERT_EQ(write_board(db, {"MAIN"}, numbered_board(200, changed)), "");
        ASSERT_EQ(write_board(dir / "fresh.db", {"MAIN"}, numbered_board(200, changed)), "");
        EXPECT_EQ(run_sqlite_checker(db), run_sqlite_checker(dir / "fresh.db")) << changed;
        EXPECT_EQ(run_sqlite_shell(db, "SELECT count(*) FROM message_search WHERE query MATCH 'heron';\n"
                                       "SELECT count(*) FROM message_search WHERE query MATCH 'egret';\n"
                                       "SELECT count(*) FROM message_grams WHERE message_grams MATCH '\"he\"';\n"),
                  (RunResult{std::to_string(changed) + "\n" + std::to_string(200 - changed) + "\n" +
                                 std::to_string(changed) + "\n",
                             "", 0}));
    }
}

// A board written with its attachments' data, then with their metadata only, then with the data again.
TEST(StoreUpdateTest, AttachmentDataComesAndGoesWithTheBoardsChoice)
{
    TempDir dir;
    std::string db = dir / "kinds.db";
    ASSERT_EQ(write_board(db, {"MAIN"}, base_board()), "");
    for (bool no_data : {true, false}) {
        ASSERT_EQ(write_board(db, {"MAIN", no_data}, base_board()), "");
        ASSERT_EQ(write_board(dir / (no_data ? "meta.db" : "data.db"), {"MAIN", no_data}, base_board()), "");
        EXPECT_EQ(run_sqlite_checker(db), run_sqlite_checker(dir / (no_data ? "meta.db" : "data.db"))) << no_data;
    }
}

}  // namespace
