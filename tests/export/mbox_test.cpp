// quastorn-export -F mbox end to end: every message read back with Python's
// mailbox module and email parser, and compared with the fixture: senders,
// subjects, dates, texts, threading headers and attachment bytes.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "export_support.h"

namespace {

// Runs the exporter on small bases written to a temporary directory and compares what comes out
// with literal expectations. Two tests go through checked_mbox, which returns a text listing of
// the messages as read back from the mbox. The other two call run_quastorn_export and look at the
// raw output, where quoting, encoded words and separators are still visible. A test must write its
// base before it runs the exporter, and its directory also receives the output file. fnv1a
// condenses an attachment too long to list, so that its hash can stand in the expected text.
std::string checked_mbox(const TempDir &dir, const std::vector<std::string> &args, RunResult *run = nullptr)
{
    return export_and_check(dir, "mbox", args, run);
}

TEST(MboxExport, EveryMessageParsesAndMatchesTheFixture)
{
    TempDir dir;
    // The tests assert that the base was written, since without its files the later comparisons
    // would only report confusing follow-on failures.
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(board_messages())));
    RunResult r;
    // This call must come before the check of r, which it fills through the pointer. The from_line
    // times are UTC while the dates keep the +0900 offset, so 00:00:00 and 09:00:00 in message 1
    // are the same moment. Message 5 has no valid date: its from_line falls back to the start of
    // 1970, the date is absent and the seven stored fields are kept in a header of their own.
    // Messages 3 and 4 are marked deleted and are listed because of --deleted all.
    EXPECT_EQ(checked_mbox(dir, {"--deleted", "all", dir / "MAIN"}, &r),
              "#1\n"
              "from_line: SYSOP@board.invalid Mon Apr  1 00:00:00 1996\n"
              "message-id: <1.MAIN.33547d09@quastorn.invalid>\n"
              "date: Mon, 01 Apr 1996 09:00:00 +0900 = 1996-04-01T09:00:00+09:00\n"
              "from: シスオペ <SYSOP@board.invalid>\n"
              "subject: ボード開設のお知らせ\n"
              "content-type: text/plain\n"
              "text: " + shown("本日開設しました。\n\"引用\" と \\ と\tタブ\n") + "\n"
              "#2\n"
              "from_line: USR00123@board.invalid Tue Apr  2 12:15:30 1996\n"
              "message-id: <2.MAIN.33547d09@quastorn.invalid>\n"
              "date: Tue, 02 Apr 1996 21:15:30 +0900 = 1996-04-02T21:15:30+09:00\n"
              "from: NightOwl <USR00123@board.invalid>\n"
              "subject: Re: ボード開設のお知らせ\n"
              "in-reply-to: <1.MAIN.33547d09@quastorn.invalid>\n"
              "references: <1.MAIN.33547d09@quastorn.invalid>\n"
              "content-type: text/plain\n"
              "text: " + shown("～＼―①≒ⅰ纊\nFrom here\n>From there\n") + "\n"
              "#3\n"
              "from_line: USR00456@board.invalid Fri Feb 28 14:59:59 1997\n"
              "message-id: <3.MAIN.33547d09@quastorn.invalid>\n"
              "date: Fri, 28 Feb 1997 23:59:59 +0900 = 1997-02-28T23:59:59+09:00\n"
              "from: Moonlit <USR00456@board.invalid>\n"
              "subject: ツール公開\n"
              "x-quastorn-deleted: logical\n"
              "content-type: multipart/mixed\n"
              "text: LZH\\x0a\n"
              "attachment: application/octet-stream filename=T.LZH\n"
              "attachment-date: Fri, 28 Feb 1997 15:59:59 +0000\n"
              "attachment-downloads: 65535\n"
              "attachment-bytes: 2d6c68352d00ff1a0d0a46726f6d2078\n"
              "#4\n"
              "from_line: USR00789@board.invalid Sun Dec 31 15:00:00 1995\n"
              "message-id: <4.MAIN.33547d09@quastorn.invalid>\n"
              "date: Mon, 01 Jan 1996 00:00:00 +0900 = 1996-01-01T00:00:00+09:00\n"
              "from: Spammer <USR00789@board.invalid>\n"
              "subject: SPAM\n"
              "x-quastorn-deleted: logical, physical\n"
              "content-type: text/plain\n"
              "text: buy\\x0a\n"
              "#5\n"
              "from_line: unknown@board.invalid Thu Jan  1 00:00:00 1970\n"
              "message-id: <5.MAIN.33547d09@quastorn.invalid>\n"
              "date: -\n"
              "from: ABCDEFGHIJKLMNOPQRS\xEF\xBF\xBD <\"A B\"@board.invalid>\n"
              "subject: 日付なし\n"
              "x-quastorn-posted-fields: 96 13 40 9 25 61 61\n"
              "content-type: text/plain\n"
              "text: bad \xEF\xBF\xBD and \xEF\xBF\xBD@ bytes\\x0a\n"
              "#6\n"
              "from_line: USR00001@board.invalid Sun Dec 31 15:00:00 1995\n"
              "message-id: <6.MAIN.33547d09@quastorn.invalid>\n"
              "date: Mon, 01 Jan 1996 00:00:00 +0900 = 1996-01-01T00:00:00+09:00\n"
              "from:  <USR00001@board.invalid>\n"
              "subject: Lost\n"
              "content-type: multipart/mixed\n"
              "text: \n"
              "attachment: application/octet-stream filename=LOST.BIN\n"
              "attachment-downloads: 0\n"
              "attachment-bytes: \n"
              "#7\n"
              "from_line: USR00002@board.invalid Sun Dec 31 15:00:00 1995\n"
              "message-id: <7.MAIN.33547d09@quastorn.invalid>\n"
              "date: Mon, 01 Jan 1996 00:00:00 +0900 = 1996-01-01T00:00:00+09:00\n"
              "from:  <USR00002@board.invalid>\n"
              "subject: Huge\n"
              "content-type: text/plain\n"
              "text: only this\\x0a\n");
    // The counts follow from the fixture: seven messages make six threads because only message 2
    // is a reply, and message 6 counts as an attachment although none of its bytes could be read.
    // The three replaced sequences are one in the sender of record 5 and two in its text. In
    // record 6 the attachment starts where the text should end, at 2147483647 + 10 = 2147483657.
    // The byte total is read from out.mbox, which exists only after the export above.
    EXPECT_EQ(r.err,
              "quastorn-export: warning: record 5: the stored posting time 96 13 40 9 25 61 61 is no valid date and "
              "time\n"
              "quastorn-export: warning: record 6: the text is cut short: 0 of 10 bytes from offset 2147483647 could "
              "be read\n"
              "quastorn-export: warning: record 6: the attachment is cut short: 0 of 100 bytes from offset 2147483657 "
              "could be read\n"
              "quastorn-export: warning: record 7: the text is cut short: 9 of 4294967295 bytes from offset 124 could "
              "be read\n"
              "quastorn-export: warning: 3 byte sequences that are no CP932 became U+FFFD, the first in record 5\n" +
                  export_summary("7 messages, 6 threads, 2 attachments; ", read_file(dir / "out.mbox").size()));
}

// Pins what a parser would hide: the order of the headers, the form of the encoded words, the
// quoting of From lines and the blank line that ends the message.
TEST(MboxExport, APlainMessageIsExactlyTheseBytes)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(board_messages())));
    RunResult r = run_quastorn_export({"-F", "mbox", "-s", "2", "--utc-offset", "+0000", dir / "MAIN.IDX"});
    // With +0000 the stored clock time 21:15:30 stays and only its zone changes, so the From line
    // no longer shows the 12:15:30 of the test above. Body lines that start with From, even behind
    // existing > signs, gain one more >, which lets a reader undo the quoting exactly. The reply
    // headers name message 1 although -s 2 leaves it out. The 518 counts UTF-8 bytes, not
    // characters: the first body line has 7 characters but 21 bytes.
    EXPECT_EQ(r, (RunResult{"From USR00123@board.invalid Tue Apr  2 21:15:30 1996\n"
                            "Message-ID: <2.MAIN.33547d09@quastorn.invalid>\n"
                            "Date: Tue, 02 Apr 1996 21:15:30 +0000\n"
                            "From: =?UTF-8?B?TmlnaHRPd2w=?= <USR00123@board.invalid>\n"
                            "Subject: =?UTF-8?B?UmU6IOODnOODvOODiemWi+ioreOBruOBiuefpeOCieOBmw==?=\n"
                            "In-Reply-To: <1.MAIN.33547d09@quastorn.invalid>\n"
                            "References: <1.MAIN.33547d09@quastorn.invalid>\n"
                            "X-Quastorn-Number: 2\n"
                            "MIME-Version: 1.0\n"
                            "Content-Type: text/plain; charset=UTF-8\n"
                            "Content-Transfer-Encoding: 8bit\n"
                            "\n"
                            "～＼―①≒ⅰ纊\n"
                            ">From here\n"
                            ">>From there\n"
                            "\n",
                            "quastorn-export: 1 message, 1 thread, 0 attachments; 518 bytes written in #.## s\n",
                            0}));
}

// 64-bit FNV-1a: each byte is XORed in before the multiplication, and overflow wraps modulo 2^64,
// which is well defined for uint64_t. Empty data yields the start value.
uint64_t fnv1a(const std::string &data)
{
    uint64_t h = 0xCBF29CE484222325ull;
    // The cast matters where char is signed: a byte 0xFF would otherwise extend to 64 one bits and
    // change the whole hash.
    for (char c : data)
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    return h;
}

// Long fields fold into several encoded words; a thread of replies carries
// its parents; a 40,000-byte attachment crosses three chunks intact.
TEST(MboxExport, LongFieldsThreadsAndLargeAttachmentsSurviveTheParser)
{
    TempDir dir;
    std::vector<Message> m(3);
    m[0].fields.title = std::string(51, '\xB1');                 // 51 halfwidth katakana: 153 bytes of UTF-8
    m[0].fields.handle = sjis("とても長いハンドル名");       // 10 characters: the whole field
    m[0].fields.user_id = "a.b-c_d";
    m[0].text = "From the start\r\n\r\nFrom\r\n";
    // A title that already looks like an encoded word must come back literally instead of being
    // decoded by the parser.
    m[1].fields.title = "=?UTF-8?B?AA==?= is no encoded word";
    m[1].fields.user_id = "USR2";
    m[1].fields.reply_to = 1;
    m[1].fields.flags = binary_flag;
    m[1].fields.binary_name = sjis("データ.BIN");
    // The term i / 256 shifts each block of 256 bytes by one, so byte 0 is 0 and byte 256 is 1. No
    // two blocks are equal within 40,000 bytes, so lost, repeated or swapped blocks change the
    // hash.
    for (int i = 0; i < 40000; i++)
        m[1].binary += static_cast<char>((i * 7 + i / 256) & 0xFF);
    m[2].fields.title = "Re: Re:";
    // This id is not ASCII: the From line falls back to unknown, while the From header carries its
    // UTF-8 bytes percent-encoded, three for each character.
    m[2].fields.user_id = sjis("ユーザ");
    m[2].fields.reply_to = 2;
    ASSERT_TRUE(write_base(dir / "T", build_base(m)));
    char hash[32];
    // Sixteen digits with leading zeros, to match the form in the listing; the buffer has room for
    // them and the terminating null.
    snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(m[1].binary)));
    std::string katakana;
    for (int i = 0; i < 51; i++)
        katakana += "ｱ";
    // Message 3 answers 2, which answers 1, so its references list the chain from the oldest down
    // while in-reply-to names only the direct parent. Message 2 has no text but is still
    // multipart, with an empty text part before the attachment.
    EXPECT_EQ(checked_mbox(dir, {dir / "T"}),
              "#1\n"
              "from_line: a.b-c_d@board.invalid Sun Dec 31 15:00:00 1995\n"
              "message-id: <1.T.36335244@quastorn.invalid>\n"
              "date: Mon, 01 Jan 1996 00:00:00 +0900 = 1996-01-01T00:00:00+09:00\n"
              "from: とても長いハンドル名 <a.b-c_d@board.invalid>\n"
              "subject: " + katakana + "\n"
              "content-type: text/plain\n"
              "text: From the start\\x0a\\x0aFrom\\x0a\n"
              "#2\n"
              "from_line: USR2@board.invalid Sun Dec 31 15:00:00 1995\n"
              "message-id: <2.T.36335244@quastorn.invalid>\n"
              "date: Mon, 01 Jan 1996 00:00:00 +0900 = 1996-01-01T00:00:00+09:00\n"
              "from:  <USR2@board.invalid>\n"
              "subject: =?UTF-8?B?AA==?= is no encoded word\n"
              "in-reply-to: <1.T.36335244@quastorn.invalid>\n"
              "references: <1.T.36335244@quastorn.invalid>\n"
              "content-type: multipart/mixed\n"
              "text: \n"
              "attachment: application/octet-stream filename=データ.BIN\n"
              "attachment-downloads: 0\n"
              "attachment-bytes: 40000 fnv1a=" + std::string(hash) + "\n"
              "#3\n"
              "from_line: unknown@board.invalid Sun Dec 31 15:00:00 1995\n"
              "message-id: <3.T.36335244@quastorn.invalid>\n"
              "date: Mon, 01 Jan 1996 00:00:00 +0900 = 1996-01-01T00:00:00+09:00\n"
              // Written as a quoted string; the parser drops quotes that an atom does not need.
              "from:  <%E3%83%A6%E3%83%BC%E3%82%B6@board.invalid>\n"
              "subject: Re: Re:\n"
              "in-reply-to: <2.T.36335244@quastorn.invalid>\n"
              "references: <1.T.36335244@quastorn.invalid> <2.T.36335244@quastorn.invalid>\n"
              "content-type: text/plain\n"
              "text: \n");
}

// The base's name goes into Message-IDs with what a Message-ID cannot hold replaced.
TEST(MboxExport, MessageIdsCarryTheBaseNameMadeSafe)
{
    TempDir dir;
    std::vector<Message> m(1);
    m[0].fields.title = "x";
    ASSERT_TRUE(write_base(dir / "my board.v2", build_base(m)));
    // Only the final .BBS is taken off the name; the .v2 belongs to the base and stays in the
    // Message-ID, where the space becomes an underscore.
    RunResult r = run_quastorn_export({"-F", "mbox", dir / "my board.v2.BBS"});
    EXPECT_NE(r.out.find("Message-ID: <1.my_board.v2.6b0fb476@quastorn.invalid>\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
    // The lower-case extension names my board.v2.idx, which is not there: its only case variant is taken.
    EXPECT_EQ(run_quastorn_export({"-F", "mbox", dir / "my board.v2.bbs"}), r);
}

}  // namespace
