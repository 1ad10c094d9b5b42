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
    char out[field_utf8_size];
    uint64_t replaced = 0;
    convert_field(bytes.c_str(), out, &replaced);
    return out;
}

const char *const checks_ok =
    "integrity_check: ok\n"
    "fts integrity-check: ok\n"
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
    messages[2].logically_deleted = true;
    messages[2].replaced = 2;
    messages[3].physically_deleted = true;
    messages[1].has_attachment = true;
    std::string data;
    for (int i = 0; i < 300; i++)
        data.push_back(static_cast<char>(i * 7));
    messages[1].attachment = {"DATA.LZH", "A:\\DATA.LZH", data, "1996-11-21T00:00:00Z"};
    return messages;
}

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

class ChunkTest : public ::testing::TestWithParam<size_t> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(cp932_init()); }
};

TEST_P(ChunkTest, StoresEveryRowAndTheAttachmentBytes)
{
    TempDir dir;
    ASSERT_EQ(write_board(dir / "a.db", {"TEST"}, thread_board(), GetParam()), "");
    RunResult r = run_sqlite_checker(dir / "a.db");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(checks_ok) + thread_rows +
                         "attachment TEST:2 name=DATA.LZH stored_name=x'413a5c444154412e4c5a48' size=300"
                         " modified=1996-11-21T00:00:00Z data=300 bytes sha256 "
                         "9a76b8af8f16f19d60de2b3999c22f9d10be4395c90ea3bfc5eb6cd6254243af"
                         " sha256=9a76b8af8f16f19d60de2b3999c22f9d10be4395c90ea3bfc5eb6cd6254243af\n"
                         "grams: 119 of messages not in the board: 0\n");
}

// One byte at a time, a size that cuts every text and the data unevenly, and everything in one chunk.
INSTANTIATE_TEST_SUITE_P(Sizes, ChunkTest, ::testing::Values(1, 7, 299, 300, 4096));

}  // namespace
