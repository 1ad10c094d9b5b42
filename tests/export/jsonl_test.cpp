// quastorn-export -F jsonl end to end: the output parsed with Python's json
// module and compared field by field with the fixture, the exact bytes of a
// line, the warnings for damaged records, selection and texts across chunks.
#include <gtest/gtest.h>

#include <regex>

#include "board_fixture.h"
#include "export_support.h"

namespace {

// Builds small message bases in temporary directories, exports them and checks the result in two
// ways. Runs over the seven-message board go through checked(), which hands back the JSON as plain
// text with one field a line. Tests that care about raw bytes run the exporter directly and look
// at its standard output, diagnostics and exit status. SetUp writes the board before the body of
// each test on this fixture, and the selection cases inherit that, while the name and chunk tests
// write bases of their own. Expected diagnostics end in a summary line whose byte count must agree
// with what was written.
class JsonlExport : public ::testing::Test {
protected:
    TempDir dir;
    // Must stay declared after dir, since members are initialised in order of declaration and this
    // path is made from dir.
    std::string base = dir / "MAIN";
    void SetUp() override { ASSERT_TRUE(write_base(base, build_base(board_messages()))); }

    // The optional run receives the exporter's own result, for tests that also compare its
    // diagnostics.
    std::string checked(const std::vector<std::string> &args, RunResult *run = nullptr)
    {
        return export_and_check(dir, "jsonl", args, run);
    }
};

// Warnings come in record order, and the CP932 count follows once at the end. The attachment of
// record 6 is looked for right behind its text: 2147483647 + 10 = 2147483657. The three replaced
// sequences are all in record 5, one in the handle and two in the text.
const std::string warnings =
    "quastorn-export: warning: record 5: the stored posting time 96 13 40 9 25 61 61 is no valid date and time\n"
    "quastorn-export: warning: record 6: the text is cut short: 0 of 10 bytes from offset 2147483647 could be read\n"
    "quastorn-export: warning: record 6: the attachment is cut short: 0 of 100 bytes from offset 2147483657 could be "
    "read\n"
    "quastorn-export: warning: record 7: the text is cut short: 9 of 4294967295 bytes from offset 124 could be read\n"
    "quastorn-export: warning: 3 byte sequences that are no CP932 became U+FFFD, the first in record 5\n";

// text_length is the length stored in the record, not that of the UTF-8 output: the first text
// takes 41 bytes in CP932, and records 6 and 7 keep their stored 10 and 4294967295 although fewer
// bytes could be read. A posting time that is no date gives a null posted, while posted_fields
// still shows the raw numbers. The weekday is not held against the date: record 4 stores 0 for a
// Monday and still gets a posted time.
TEST_F(JsonlExport, EveryMessageParsesAndMatchesTheFixture)
{
    RunResult r;
    std::string shown_text = checked({"--deleted", "all", base}, &r);
    EXPECT_EQ(shown_text,
              "#1\n"
              "title: ボード開設のお知らせ\n"
              "user_id: SYSOP\n"
              "handle: シスオペ\n"
              "posted: 1996-04-01T09:00:00+09:00\n"
              "posted_fields: 96 4 1 1 9 0 0\n"
              "deleted: -\n"
              "reply_to: null\n"
              "thread: 1\n"
              "text_length: 41\n"
              "text: " + shown("本日開設しました。\r\n\"引用\" と \\ と\tタブ\r\n") + "\n"
              "attachment: null\n"
              "#2\n"
              "title: Re: ボード開設のお知らせ\n"
              "user_id: USR00123\n"
              "handle: NightOwl\n"
              "posted: 1996-04-02T21:15:30+09:00\n"
              "posted_fields: 96 4 2 2 21 15 30\n"
              "deleted: -\n"
              "reply_to: 1\n"
              "thread: 1\n"
              "text_length: 39\n"
              "text: " + shown("～＼―①≒ⅰ纊\r\nFrom here\r\n>From there\n") + "\n"
              "attachment: null\n"
              "#3\n"
              "title: ツール公開\n"
              "user_id: USR00456\n"
              "handle: Moonlit\n"
              "posted: 1997-02-28T23:59:59+09:00\n"
              "posted_fields: 97 2 28 5 23 59 59\n"
              "deleted: logical\n"
              "reply_to: null\n"
              "thread: 3\n"
              "text_length: 5\n"
              "text: LZH\\x0d\\x0a\n"
              "attachment: name=..\\\\BIN\\\\T.LZH size=16 downloads=65535 time=1997-02-28T15:59:59Z\n"
              "#4\n"
              "title: SPAM\n"
              "user_id: USR00789\n"
              "handle: Spammer\n"
              "posted: 1996-01-01T00:00:00+09:00\n"
              "posted_fields: 96 1 1 0 0 0 0\n"
              "deleted: logical physical\n"
              "reply_to: null\n"
              "thread: 4\n"
              "text_length: 5\n"
              "text: buy\\x0d\\x0a\n"
              "attachment: null\n"
              "#5\n"
              "title: 日付なし\n"
              "user_id: A B\n"
              "handle: ABCDEFGHIJKLMNOPQRS\xEF\xBF\xBD\n"
              "posted: null\n"
              "posted_fields: 96 13 40 9 25 61 61\n"
              "deleted: -\n"
              "reply_to: null\n"
              "thread: 5\n"
              "text_length: 18\n"
              "text: bad \xEF\xBF\xBD and \xEF\xBF\xBD@ bytes\n"
              "attachment: null\n"
              "#6\n"
              "title: Lost\n"
              "user_id: USR00001\n"
              "handle: \n"
              "posted: 1996-01-01T00:00:00+09:00\n"
              "posted_fields: 96 1 1 0 0 0 0\n"
              "deleted: -\n"
              "reply_to: null\n"
              "thread: 6\n"
              "text_length: 10\n"
              "text: \n"
              "attachment: name=LOST.BIN size=100 downloads=0 time=null\n"
              "#7\n"
              "title: Huge\n"
              "user_id: USR00002\n"
              "handle: \n"
              "posted: 1996-01-01T00:00:00+09:00\n"
              "posted_fields: 96 1 1 0 0 0 0\n"
              "deleted: -\n"
              "reply_to: null\n"
              "thread: 7\n"
              "text_length: 4294967295\n"
              "text: only this\n"
              "attachment: null\n");
    // Message 2 answers message 1 and shares its thread, so seven messages make six threads. The
    // attachments are those of records 3 and 6, the latter counted although none of its bytes
    // could be read.
    EXPECT_EQ(r.err, warnings + export_summary("7 messages, 6 threads, 2 attachments; 7 lines, ", read_file(dir / "out.jsonl").size()));
}

TEST_F(JsonlExport, ALineIsExactlyTheCompactObject)
{
    // Message 3 has the logical deletion mark, which a default run leaves out. The offset only
    // labels the posting time, whose clock stays at 23:59:59; the attachment's time is given in
    // UTC and does not change with it.
    RunResult r = run_quastorn_export({"--deleted", "logical", "-s", "3", "--utc-offset", "-0330", base});
    EXPECT_EQ(r, (RunResult{"{\"board\":\"MAIN.33547d09\",\"number\":3,\"title\":\"ツール公開\",\"user_id\":\"USR00456\",\"handle\":\"Moonlit\","
                            "\"posted\":\"1997-02-28T23:59:59-03:30\",\"posted_fields\":[97,2,28,5,23,59,59],"
                            "\"deleted\":{\"logical\":true,\"physical\":false},\"reply_to\":null,\"thread\":3,"
                            "\"text_length\":5,\"text\":\"LZH\\r\\n\",\"attachment\":{\"name\":\"..\\\\BIN\\\\T.LZH\","
                            "\"size\":16,\"download_count\":65535,\"time\":\"1997-02-28T15:59:59Z\"}}\n",
                            "quastorn-export: 1 message, 1 thread, 1 attachment; 1 line, 383 bytes written in #.## s\n",
                            0}));
}

TEST(JsonlNames, TheNameFieldOfAMessageWithoutAttachmentIsIgnored)
{
    TempDir dir;
    std::vector<Message> m(2);
    // If this name were converted, the warning below would count more than one sequence and name
    // record 1.
    m[0].fields.binary_name = "\x80\x80";    // no attachment flag: never read
    m[1].fields.flags = binary_flag;
    // 0x81 is a lead byte, but '/' is no valid trail byte, so only 0x81 is replaced and the slash
    // survives. The file is then saved under the part after the last separator, B.C.
    m[1].fields.binary_name = "A\\\x81/B.C";  // the slash after the lead byte separates once converted
    m[1].binary = "x";
    ASSERT_TRUE(write_base(dir / "N", build_base(m)));
    TempDir files;
    RunResult r = run_quastorn_export({"-a", files.path, dir / "N"});
    EXPECT_NE(r.out.find("\"attachment\":{\"name\":\"A\\\\\xEF\xBF\xBD/B.C\","), std::string::npos) << r.out;
    EXPECT_EQ(read_file(files / "B.C"), "x");
    // The byte total covers saved attachment files too, hence one more than the JSON for the
    // single byte "x".
    EXPECT_EQ(r.err, "quastorn-export: warning: 1 byte sequences that are no CP932 became U+FFFD, the first in record 2\n" +
                         export_summary("2 messages, 2 threads, 1 attachment; 2 lines, 1 attachment file, ", r.out.size() + 1));
    EXPECT_EQ(r.status, 0);
}

struct Selection {
    std::vector<std::string> args;
    // In the order of output, with a number repeated if it is selected twice.
    std::vector<int> numbers;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one from JsonlExport.
class JsonlSelection : public JsonlExport, public ::testing::WithParamInterface<Selection> {};

TEST_P(JsonlSelection, WritesTheSelectedMessagesInScriptOrder)
{
    std::vector<std::string> args = GetParam().args;
    args.push_back(base);
    std::string text = checked(args);
    std::vector<int> numbers;
    // Matches only a line that is wholly a record number. Line ends inside a text are shown as
    // \x0d\x0a, so message content cannot start such a line.
    std::regex number_line("(^|\n)#([0-9]+)\n");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number_line); it != std::sregex_iterator(); ++it)
        numbers.push_back(std::stoi((*it)[2]));
    EXPECT_EQ(numbers, GetParam().numbers);
}

// Message 3 is deleted logically and message 4 also physically, so "logical" adds just 3 and "all"
// adds both. Scripts keep their order and repetitions: "4,1-2;3" gives 4, 1, 2, 3. Numbers past
// the last message select nothing without an error, and so does a script holding only a comment,
// unlike a run without -s.
INSTANTIATE_TEST_SUITE_P(
    Scripts, JsonlSelection,
    ::testing::Values(Selection{{}, {1, 2, 5, 6, 7}}, Selection{{"--deleted", "none"}, {1, 2, 5, 6, 7}},
                      Selection{{"--deleted", "logical"}, {1, 2, 3, 5, 6, 7}},
                      Selection{{"--deleted", "all"}, {1, 2, 3, 4, 5, 6, 7}},
                      Selection{{"--deleted=all", "-s", "4,1-2;3"}, {4, 1, 2, 3}},
                      Selection{{"-s", "2", "-s", "1,1"}, {2, 1, 1}}, Selection{{"-s", "6-"}, {6, 7}},
                      Selection{{"--select=100-"}, {}}, Selection{{"-s", "# nothing"}, {}},
                      Selection{{"-s", "32767"}, {}}));

// Texts around the 16,384-byte chunk: a double-byte character across the
// boundary stays whole, a lead byte that ends the text becomes U+FFFD.
struct ChunkCase {
    std::string text;
    // Compared with the raw JSON between the quotes, so it has to be written with JSON escapes in
    // place.
    std::string utf8;
    const char *err;
};

class JsonlChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(JsonlChunks, TextsCrossTheChunkBoundaryIntact)
{
    TempDir dir;
    std::vector<Message> messages(1);
    messages[0].text = GetParam().text;
    ASSERT_TRUE(write_base(dir / "B", build_base(messages)));
    RunResult r = run_quastorn_export({dir / "B"});
    std::string head = "\"text_length\":" + std::to_string(GetParam().text.size()) + ",\"text\":\"";
    size_t start = r.out.find(head);
    ASSERT_NE(start, std::string::npos);
    start += head.size();
    // Quotes inside the text are escaped and the last one is followed by the closing quote, so the
    // first quote, comma and "attachment" in a row mark the end of the text.
    EXPECT_EQ(r.out.substr(start, r.out.find("\",\"attachment\"") - start), GetParam().utf8);
    EXPECT_EQ(r.err, GetParam().err + export_summary("1 message, 1 thread, 0 attachments; 1 line, ", r.out.size()));
    EXPECT_EQ(r.status, 0);
}

// Two bytes short of a chunk: a double-byte character added here just fits, and with one more 'a'
// its lead byte is byte 16,384 and its trail byte opens the next chunk.
const std::string a16382(16382, 'a');
const char *const no_warning = "";
const char *const one_replaced =
    "quastorn-export: warning: 1 byte sequences that are no CP932 became U+FFFD, the first in record 1\n";

// A lead byte held over from a full chunk must be settled by what follows: a trail byte completes
// it, while a line feed or the end of the text turns it into U+FFFD, the line feed itself being
// kept. The "b" stands in a literal of its own because the hex escape before it would otherwise
// take it in as a digit.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, JsonlChunks,
    ::testing::Values(ChunkCase{a16382 + "\x82\xA0", a16382 + "\xE3\x81\x82", no_warning},             // 16,384
                      ChunkCase{a16382 + "a\x82\xA0", a16382 + "a\xE3\x81\x82", no_warning},           // 16,385
                      ChunkCase{a16382 + "a\x82\xA0" + "b", a16382 + "a\xE3\x81\x82" + "b", no_warning},
                      ChunkCase{a16382 + "a\x82", a16382 + "a\xEF\xBF\xBD", one_replaced},             // 16,384
                      ChunkCase{a16382 + "\x82", a16382 + "\xEF\xBF\xBD", one_replaced},               // 16,383
                      ChunkCase{a16382 + "a\x82\n", a16382 + "a\xEF\xBF\xBD\\n", one_replaced},        // 16,385
                      ChunkCase{std::string(40000, '"'), [] {
                                    // Each quote doubles when escaped, so 40,000 stored bytes
                                    // become 80,000 in the output, over several chunks.
                                    std::string s;
                                    for (int i = 0; i < 40000; i++)
                                        s += "\\\"";
                                    return s;
                                }(), no_warning}));

}  // namespace
