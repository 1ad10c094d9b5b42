// The database written through the store, read back with Python's sqlite3 and
// the sqlite3 shell: every row, the threads, attachments in every chunk size,
// hostile text, boards side by side and replaced, and runs that fail.
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "charset/charset.h"
#include "sqlite_support.h"

namespace {

// A CP932 field as the export converts it.
std::string from_cp932(const std::string &bytes)
{
    // The result is read back up to its first NUL, and the count of replaced characters is
    // dropped.
    char out[field_utf8_size];
    uint64_t replaced = 0;
    convert_field(bytes.c_str(), out, &replaced);
    return out;
}

// The lines the checker prints ahead of the rows. ChunkTest compares them as part of the whole
// output and checked_rows as a prefix, so a change to the definition of messages_fts must be
// repeated here.
const char *const checks_ok =
    "integrity_check: ok\n"
    "fts integrity-check: ok\n"
    "grams integrity-check: ok\n"
    "fts: CREATE VIRTUAL TABLE messages_fts USING fts5(title, handle, text, content=\"messages\","
    " content_rowid=\"id\", tokenize=\"trigram\")\n";

// A board of replies: 2 and 3 answer 1 and 2; 4 answers a number not in the board; 5 answers a later one.
std::vector<TestMessage> thread_board()
{
    std::vector<TestMessage> messages = {
        // "\xB6\xC0\xB6\xC5" is ｶﾀｶﾅ in half-width katakana; the handle is 管理
        test_message(1, from_cp932("\xB6\xC0\xB6\xC5"), "SYSOP", "\xE7\xAE\xA1\xE7\x90\x86",
                     "1996-11-20T21:07:01+09:00", 0, "first line\r\nsecond\r\n"),
        test_message(2, "Re: one", "USER1", "h", "1996-11-21T08:00:02+09:00", 1, "a reply"),
        test_message(3, "Re: Re: one", "USER2", "h", "", 2, "deeper"),
        test_message(4, "lost parent", "USER1", "h", "1996-11-22T08:00:04+09:00", 9, ""),
        test_message(5, "forward", "USER2", "h", "1996-11-23T08:00:05+09:00", 6, "x"),
    };
    // Indexes are one below the message numbers: messages[2] is message 3, messages[3] is message
    // 4 and messages[1] is message 2.
    messages[2].logically_deleted = true;
    messages[2].replaced = 2;
    messages[3].physically_deleted = true;
    messages[1].has_attachment = true;
    // Multiplying by 7 and keeping the low byte gives each of the 256 byte values once before the
    // pattern repeats: byte 0 is 0, byte 36 is 252 and byte 37 is 259 - 256 = 3. The data
    // therefore holds NULs and bytes above 127, which a path that treats it as text would damage.
    std::string data;
    for (int i = 0; i < 300; i++)
        data.push_back(static_cast<char>(i * 7));
    messages[1].attachment = {"DATA.LZH", "A:\\DATA.LZH", data, "1996-11-21T00:00:00Z"};
    return messages;
}

// The rows expected for thread_board. A reply joins the thread of its parent one level deeper, so
// 3 sits at depth 2 in the thread of 1. The board holds neither 9 nor 6, so messages 4 and 5 keep
// their reply_to but have no parent and start threads of their own. text_length counts bytes, line
// ends included: 10 + 2 + 6 + 2 = 20 for message 1. Control characters appear escaped, which keeps
// each message on one line.
const char *const thread_rows =
    "board 1 TEST TEST.IDX TEST.BBS +0900 5 quastorn-export test\n"
    "message TEST:1 title=\uFF76\uFF80\uFF76\uFF85 user_id=SYSOP handle=\xE7\xAE\xA1\xE7\x90\x86"
    " posted=1996-11-20T21:07:01+09:00 fields=[96,11,20,3,21,7,1] deleted=0/0 reply_to=null parent=null"
    " thread=TEST:1 depth=0 text_length=20 replaced=0 text=first line\\x0d\\x0asecond\\x0d\\x0a\n"
    "message TEST:2 title=Re: one user_id=USER1 handle=h posted=1996-11-21T08:00:02+09:00"
    " fields=[96,11,20,3,21,7,2] deleted=0/0 reply_to=1 parent=TEST:1 thread=TEST:1 depth=1 text_length=7"
    " replaced=0 text=a reply\n"
    "message TEST:3 title=Re: Re: one user_id=USER2 handle=h posted=null fields=[96,11,20,3,21,7,3] deleted=1/0"
    " reply_to=2 parent=TEST:2 thread=TEST:1 depth=2 text_length=6 replaced=2 text=deeper\n"
    "message TEST:4 title=lost parent user_id=USER1 handle=h posted=1996-11-22T08:00:04+09:00"
    " fields=[96,11,20,3,21,7,4] deleted=0/1 reply_to=9 parent=null thread=TEST:4 depth=0 text_length=0"
    " replaced=0 text=\n"
    "message TEST:5 title=forward user_id=USER2 handle=h posted=1996-11-23T08:00:05+09:00"
    " fields=[96,11,20,3,21,7,5] deleted=0/0 reply_to=6 parent=null thread=TEST:5 depth=0 text_length=1"
    " replaced=0 text=x\n";

// The parameter is the chunk size handed to write_board.
class ChunkTest : public ::testing::TestWithParam<size_t> {
protected:
    // Runs once, ahead of the suite's tests, because thread_board converts the title of message 1
    // from CP932 and the expected rows contain the converted text.
    static void SetUpTestSuite() { ASSERT_TRUE(cp932_init()); }
};

// The expected output is the same for every chunk size, so a cut in the middle of a character, a
// line end or the data must leave no trace in the rows or the digest.
TEST_P(ChunkTest, StoresEveryRowAndTheAttachmentBytes)
{
    TempDir dir;
    ASSERT_EQ(write_board(dir / "a.db", {"TEST"}, thread_board(), GetParam()), "");
    RunResult r = run_sqlite_checker(dir / "a.db");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The stored name is shown as hex bytes: 41 3a 5c is "A:\", followed by DATA.LZH. The first
    // digest belongs to the data read back and the second is the stored one; they must agree.
    EXPECT_EQ(r.out, std::string(checks_ok) + thread_rows +
                         "attachment TEST:2 name=DATA.LZH stored_name=x'413a5c444154412e4c5a48' size=300"
                         " modified=1996-11-21T00:00:00Z data=300 bytes sha256 "
                         "9a76b8af8f16f19d60de2b3999c22f9d10be4395c90ea3bfc5eb6cd6254243af"
                         " sha256=9a76b8af8f16f19d60de2b3999c22f9d10be4395c90ea3bfc5eb6cd6254243af\n");
}

// One byte at a time, a size that cuts every text and the data unevenly, and everything in one chunk.
INSTANTIATE_TEST_SUITE_P(Sizes, ChunkTest, ::testing::Values(1, 7, 299, 300, 4096));

}  // namespace

namespace {

// Reads in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string, so the tests for a missing file use read_file and its "<missing>" instead.
std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keeps the board and message lines in their order and drops the check results and attachment
// lines, so that tests of the rows need not repeat them.
std::string message_lines(const std::string &checker_output)
{
    std::string lines;
    size_t at = 0;
    while (at < checker_output.size()) {
        size_t end = checker_output.find('\n', at);
        // The + 1 takes the newline along, so the kept lines join into text that compares directly
        // with the expected literals.
        std::string line = checker_output.substr(at, end - at + 1);
        if (line.compare(0, 8, "message ") == 0 || line.compare(0, 6, "board ") == 0)
            lines += line;
        at = end + 1;
    }
    return lines;
}

// Runs the checker on the database, expects every integrity check to pass, and returns the board and message lines.
std::string checked_rows(const std::string &db)
{
    // The checks are EXPECT and not ASSERT because a googletest ASSERT returns without a value,
    // which a function returning a string cannot do. After a failed check the caller still gets
    // whatever rows were printed.
    RunResult r = run_sqlite_checker(db);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, std::string(checks_ok).size()), checks_ok);
    return message_lines(r.out);
}

// Quotes and statement ends would break SQL put together from strings, "?1 :name @x $y" are the
// forms of SQLite's parameters, and % and _ are the wildcards of LIKE. All must come back as plain
// text, also in the label, which is part of the file names and of each message's reference.
TEST(StoreTest, StoresHostileTextExactly)
{
    TempDir dir;
    // The length is given because the literal holds a NUL: without it the string would end after
    // "a". The 8 bytes are a, NUL, b, ', ", \, % and _, which the checker shows with the NUL as
    // \x00 and the backslash doubled.
    std::string nul_text("a\0b'\"\\%_", 8);
    std::vector<TestMessage> messages = {
        test_message(1, "'); DROP TABLE messages; --", "\"x\"", "Robert'); DROP TABLE boards;--", "", 0, nul_text),
        test_message(2, "?1 :name @x $y", "%", "_", "", 0, std::string("\0", 1)),
    };
    ASSERT_EQ(write_board(dir / "h.db", {"O'Brien\"; DROP TABLE boards; --"}, messages), "");
    EXPECT_EQ(checked_rows(dir / "h.db"),
              "board 1 O'Brien\"; DROP TABLE boards; -- O'Brien\"; DROP TABLE boards; --.IDX"
              " O'Brien\"; DROP TABLE boards; --.BBS +0900 2 quastorn-export test\n"
              "message O'Brien\"; DROP TABLE boards; --:1 title='); DROP TABLE messages; -- user_id=\"x\""
              " handle=Robert'); DROP TABLE boards;-- posted=null fields=[96,11,20,3,21,7,1] deleted=0/0"
              " reply_to=null parent=null thread=O'Brien\"; DROP TABLE boards; --:1 depth=0 text_length=8"
              " replaced=0 text=a\\x00b'\"\\\\%_\n"
              "message O'Brien\"; DROP TABLE boards; --:2 title=?1 :name @x $y user_id=% handle=_ posted=null"
              " fields=[96,11,20,3,21,7,2] deleted=0/0 reply_to=null parent=null"
              " thread=O'Brien\"; DROP TABLE boards; --:2 depth=0 text_length=1 replaced=0 text=\\x00\n");
    // The text after the NUL is searchable too.
    RunResult s = run_quastorn_search({dir / "h.db", "b'\"\\%"});
    EXPECT_EQ(s.status, 0) << s.err;
}

// Three runs write into one file: ALPHA, BETA, then ALPHA again with other messages. The last run
// must replace the rows of ALPHA alone and leave BETA's row and id as they were.
TEST(StoreTest, KeepsOtherBoardsAndReplacesTheBoardOfTheLabel)
{
    TempDir dir;
    std::string db = dir / "two.db";
    ASSERT_EQ(write_board(db, {"ALPHA"}, {test_message(1, "old alpha", "U", "h", "", 0, "\xE6\x9D\xB1\xE4\xBA\xAC old")}),
              "");
    ASSERT_EQ(write_board(db, {"BETA"}, {test_message(1, "beta", "U", "h", "", 0, "\xE6\x9D\xB1\xE4\xBA\xAC beta")}),
              "");
    // Message 2 answers message 1 of the same run, so its parent must be the new row and not the
    // one being replaced. Its text is two characters of 3 bytes each and 4 more bytes, hence
    // text_length=10 below.
    std::vector<TestMessage> again = {test_message(1, "new alpha", "U", "h", "", 0, "fresh"),
                                      test_message(2, "Re: new", "U", "h", "", 1, "\xE6\x9D\xB1\xE4\xBA\xAC new")};
    ASSERT_EQ(write_board(db, {"ALPHA"}, again), "");
    // ALPHA keeps its id; its first rows are gone, and so are their search terms (below).
    EXPECT_EQ(checked_rows(db),
              "board 1 ALPHA ALPHA.IDX ALPHA.BBS +0900 2 quastorn-export test\n"
              "board 2 BETA BETA.IDX BETA.BBS +0900 1 quastorn-export test\n"
              "message ALPHA:1 title=new alpha user_id=U handle=h posted=null fields=[96,11,20,3,21,7,1]"
              " deleted=0/0 reply_to=null parent=null thread=ALPHA:1 depth=0 text_length=5 replaced=0 text=fresh\n"
              "message ALPHA:2 title=Re: new user_id=U handle=h posted=null fields=[96,11,20,3,21,7,2]"
              " deleted=0/0 reply_to=1 parent=ALPHA:1 thread=ALPHA:1 depth=1 text_length=10 replaced=0"
              " text=\xE6\x9D\xB1\xE4\xBA\xAC new\n"
              "message BETA:1 title=beta user_id=U handle=h posted=null fields=[96,11,20,3,21,7,1]"
              " deleted=0/0 reply_to=null parent=null thread=BETA:1 depth=0 text_length=11 replaced=0"
              " text=\xE6\x9D\xB1\xE4\xBA\xAC beta\n");
    // 東京: the two-character table; "old": the trigram index.
    RunResult s = run_quastorn_search({"--order=number", db, "\xE6\x9D\xB1\xE4\xBA\xAC"});
    // In number order the first hit is ALPHA's message 2, since the new message 1 holds only
    // "fresh". The 8 characters compared are the label, the number and their two tabs.
    EXPECT_EQ(s.out.substr(0, 8), "ALPHA\t2\t");
    EXPECT_NE(s.out.find("\nBETA\t1\t"), std::string::npos);
    // Status 1 means no hit. Only the replaced ALPHA rows contained "old", so a hit here would
    // come from terms left behind in one of the indexes; the two lengths reach one index each.
    EXPECT_EQ(run_quastorn_search({db, "old"}).status, 1);
    EXPECT_EQ(run_quastorn_search({db, "ol"}).status, 1);
}

// How a run into an existing database fails.
struct Failure {
    const char *name;
    std::vector<TestMessage> messages;
    // False ends the run without a commit although its messages are good, which is the RolledBack
    // case.
    bool commit;
    // What write_board must return; empty where the run is rolled back without an error.
    const char *error;
};

// Five bytes of data against a declared size of 4. In chunks of 2, as FailureTest writes them, the
// first two chunks fill the size exactly and the last byte goes beyond it.
std::vector<TestMessage> overrun()
{
    TestMessage m = test_message(1, "t", "U", "h", "", 0, "text");
    m.has_attachment = true;
    m.attachment = {"A.BIN", "A.BIN", "12345", "", 4};
    return {m};
}

// The board the database holds, one title changed, one attachment's data changed in place and one
// message left out, then an attachment that overruns its size.
std::vector<TestMessage> update_then_overrun()
{
    // The overrun has to come last, so that the store has already received the changes before it
    // and has something to undo. Flipping one bit turns byte 10 from 70 into 71 and keeps the
    // length, so only the content tells the two versions apart. Erasing index 3 leaves out message
    // 4, and 6 is a number the board does not use yet.
    std::vector<TestMessage> m = thread_board();
    m[0].title = "changed";
    m[1].attachment.data[10] ^= 1;
    m.erase(m.begin() + 3);
    TestMessage last = overrun()[0];
    last.number = 6;
    m.push_back(last);
    return m;
}

// Each failure runs twice: against a database that already holds the board, and against a path
// where no file exists.
class FailureTest : public ::testing::TestWithParam<Failure> {};

// The whole file is compared and not just its rows, so even a change that no query would show
// fails the test.
TEST_P(FailureTest, LeavesTheDatabaseAsItWas)
{
    TempDir dir;
    std::string db = dir / "keep.db";
    ASSERT_EQ(write_board(db, {"ALPHA"}, thread_board()), "");
    std::string before = file_bytes(db);
    const Failure &c = GetParam();
    EXPECT_EQ(write_board(db, {"ALPHA"}, c.messages, 2, c.commit), c.error);
    // EXPECT_EQ would print both databases when they differ; comparing inside EXPECT_TRUE keeps
    // the binary data out of the report.
    EXPECT_TRUE(file_bytes(db) == before);
    // A rollback journal left beside the database could be played back into it by the next program
    // that opens it.
    EXPECT_EQ(read_file(db + "-journal"), "<missing>");
}

// Where the run itself created the database, failing must leave neither the file nor its journal,
// so that a later run starts from nothing instead of from an empty or partial database.
TEST_P(FailureTest, RemovesTheFileItCreated)
{
    TempDir dir;
    const Failure &c = GetParam();
    EXPECT_EQ(write_board(dir / "new.db", {"ALPHA"}, c.messages, 2, c.commit), c.error);
    EXPECT_EQ(read_file(dir / "new.db"), "<missing>");
    EXPECT_EQ(read_file(dir / "new.db-journal"), "<missing>");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FailureTest,
    ::testing::Values(Failure{"RolledBack", {test_message(1, "t", "U", "h", "", 0, "text")}, false, ""},
                      Failure{"MoreDataThanTheSize", overrun(), true, "more attachment data than its size for message 1"},
                      Failure{"AfterUpdates", update_then_overrun(), true,
                              "more attachment data than its size for message 6"}),
    [](const ::testing::TestParamInfo<Failure> &info) { return std::string(info.param.name); });

TEST(StoreTest, RefusesAFileThatIsNoDatabaseAndLeavesIt)
{
    TempDir dir;
    std::string path = dir / "notes.db";
    { std::ofstream(path) << "not a database at all, but a longer text than SQLite's header needs to see it\n"; }
    // The temporary stream has been destroyed by now, so its text is flushed and this read sees
    // all of it.
    std::string before = file_bytes(path);
    // The error comes from beginning the transaction and not from opening, because SQLite does not
    // read a file's header until the first access. The second path below fails earlier, as its
    // directory does not exist, and gives the system's message.
    EXPECT_EQ(write_board(path, {"ALPHA"}, thread_board()), "cannot begin the transaction: file is not a database");
    EXPECT_EQ(file_bytes(path), before);
    EXPECT_EQ(write_board(dir / "no/such/dir.db", {"ALPHA"}, thread_board()),
              "cannot create it: No such file or directory");
}

// What an attachment keeps of its data.
struct Kept {
    const char *name;
    // Leaves out only the bytes: the size and the digest are still stored, as MetadataOnly shows.
    bool no_attachment_data;
    std::string data;
    // -1 declares nothing, and the size is then the length of the data: 3 for "abc", 0 for no
    // data. Another value is stored as given, even where fewer bytes came.
    int64_t declared_size;
    const char *shown;
};

class AttachmentTest : public ::testing::TestWithParam<Kept> {};

// Writes one message with one attachment in chunks of 2, so "abc" arrives as two bytes and then
// one, and compares only the attachment line of the checker's output.
TEST_P(AttachmentTest, KeepsWhatCame)
{
    const Kept &c = GetParam();
    TempDir dir;
    TestMessage m = test_message(1, "t", "U", "h", "", 0, "");
    m.has_attachment = true;
    m.attachment = {"E.TXT", "E.TXT", c.data, "", c.declared_size};
    TestBoard board = {"B", c.no_attachment_data};
    ASSERT_EQ(write_board(dir / "a.db", board, {m}, 2), "");
    RunResult r = run_sqlite_checker(dir / "a.db");
    size_t at = r.out.find("attachment ");
    // This must stop the test: substr throws when it starts at npos.
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at, r.out.find('\n', at) + 1 - at), c.shown);
}

// These are macros because the expected lines are joined from adjacent string literals, which a
// constant could not be part of.
#define ABC_SHA256 "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
#define EMPTY_SHA256 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"

// Fewer bytes than declared is no error, unlike the overrun in FailureTest: CutShort commits, and
// its null digest marks the data as incomplete. The stored name 45 2e 54 58 54 is E.TXT.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AttachmentTest,
    ::testing::Values(
        Kept{"Whole", false, "abc", -1,
             "attachment B:1 name=E.TXT stored_name=x'452e545854' size=3 modified=null data=3 bytes sha256 " ABC_SHA256
             " sha256=" ABC_SHA256 "\n"},
        // Cut short: the bytes that came, no digest, the size of the index record.
        Kept{"CutShort", false, "abc", 10,
             "attachment B:1 name=E.TXT stored_name=x'452e545854' size=10 modified=null data=3 bytes sha256 " ABC_SHA256
             " sha256=null\n"},
        Kept{"MetadataOnly", true, "abc", -1,
             "attachment B:1 name=E.TXT stored_name=x'452e545854' size=3 modified=null data=null sha256=" ABC_SHA256
             "\n"},
        Kept{"Empty", false, "", -1,
             "attachment B:1 name=E.TXT stored_name=x'452e545854' size=0 modified=null data=0 bytes sha256 "
             EMPTY_SHA256 " sha256=" EMPTY_SHA256 "\n"}),
    [](const ::testing::TestParamInfo<Kept> &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The views and both search tables as the sqlite3 shell shows them, with the queries of the manual page.
TEST(StoreShellTest, ViewsAndSearchTables)
{
    // ChunkTest's setup does not run for this suite, and the first title needs the conversion, so
    // the test calls it itself and can run alone.
    ASSERT_TRUE(cp932_init());
    TempDir dir;
    ASSERT_EQ(write_board(dir / "v.db", {"TEST"}, thread_board()), "");
    RunResult r = run_sqlite_shell(
        dir / "v.db",
        "SELECT thread_id, board, first_number, title, messages, first_posted, last_posted FROM threads"
        " ORDER BY board, first_number;\n"
        // カタカ: the index holds the normalised title, the snippet shows the stored one.
        "SELECT board, number, title, handle, posted, snippet FROM message_search"
        " WHERE query MATCH '\"\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\"' ORDER BY rank;\n"
        "SELECT b.label, m.number FROM message_grams g JOIN messages m ON m.id = g.rowid"
        " JOIN boards b ON b.id = m.board_id WHERE message_grams MATCH '\"ly\"' ORDER BY b.label, m.number;\n"
        "SELECT count(*) FROM message_grams WHERE message_grams MATCH '\"x\"';\n"
        // A space and a letter, as the gram table holds them: Re: one, Re: Re: one.
        "SELECT rowid FROM message_grams WHERE message_grams MATCH '\"\xEF\xB7\x90o\"' ORDER BY rowid;\n");
    EXPECT_EQ(r.err, "");
    // The thread of message 1 has three messages, but its last date is that of message 2, because
    // message 3 has no posting time. The brackets in the snippet mark the match. "ly" is found
    // only in "a reply". Of the last three lines, 1 is the count for "x", the text of message 5,
    // and 2 and 3 are the rows of the last query.
    EXPECT_EQ(r.out,
              "1|TEST|1|\uFF76\uFF80\uFF76\uFF85|3|1996-11-20T21:07:01+09:00|1996-11-21T08:00:02+09:00\n"
              "4|TEST|4|lost parent|1|1996-11-22T08:00:04+09:00|1996-11-22T08:00:04+09:00\n"
              "5|TEST|5|forward|1|1996-11-23T08:00:05+09:00|1996-11-23T08:00:05+09:00\n"
              "TEST|1|\uFF76\uFF80\uFF76\uFF85|\u7BA1\u7406|1996-11-20T21:07:01+09:00|[\uFF76\uFF80\uFF76]\uFF85\n"
              "TEST|2\n"
              "1\n"
              "2\n"
              "3\n");
}

}  // namespace

namespace {

// A selection that names a message twice writes it once: the first copy stays, the second and its attachment go.
TEST(StoreTest, WritesARepeatedNumberOnce)
{
    TempDir dir;
    // The second copy differs in title and text and brings an attachment, so anything taken from
    // it would show in the rows or as an attachment line.
    TestMessage again = test_message(1, "second copy", "U", "h", "", 0, "two");
    again.has_attachment = true;
    again.attachment = {"A.BIN", "A.BIN", "data", ""};
    ASSERT_EQ(write_board(dir / "r.db", {"R"},
                          {test_message(1, "first copy", "U", "h", "", 0, "one"), again,
                           test_message(2, "next", "U", "h", "", 1, "three")}),
              "");
    // The board line says 3, the number of messages handed over, although two rows are stored.
    // Message 2 still finds its parent, the first copy.
    EXPECT_EQ(checked_rows(dir / "r.db"),
              "board 1 R R.IDX R.BBS +0900 3 quastorn-export test\n"
              "message R:1 title=first copy user_id=U handle=h posted=null fields=[96,11,20,3,21,7,1] deleted=0/0"
              " reply_to=null parent=null thread=R:1 depth=0 text_length=3 replaced=0 text=one\n"
              "message R:2 title=next user_id=U handle=h posted=null fields=[96,11,20,3,21,7,2] deleted=0/0"
              " reply_to=1 parent=R:1 thread=R:1 depth=1 text_length=5 replaced=0 text=three\n");
    // checked_rows drops attachment lines, so the full output is searched: the attachment of the
    // skipped copy must not end up with the first one.
    EXPECT_EQ(run_sqlite_checker(dir / "r.db").out.find("attachment "), std::string::npos);
}

}  // namespace
