// The compatible layout (-c), end to end: the heading, the Japanese date
// line, the sender, title, file and prompt lines, and the trailer lines.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "test_support.h"

namespace {

// A text of the given length whose line ends mix CR LF and lone LF, so that
// any translation during the copy shows.
std::string mixed_text(size_t length)
{
    // The three pieces are 6, 5 and 3 bytes long, so the pattern repeats every 14 bytes and mixes
    // CR LF, a lone LF and bytes above 0x7F. The loop stops at or past the wanted length and the
    // resize cuts the excess: for 87 bytes, six rounds give 84, the next "line\r\n" makes 90, and
    // the cut leaves "lin" at the end. A text may thus end without a line feed, even in the middle
    // of a piece.
    std::string text;
    for (size_t i = 0; text.size() < length; i++)
        text += i % 3 == 0 ? "line\r\n" : i % 3 == 1 ? "lone\n" : "\xE6\x97\xA5";
    text.resize(length);
    return text;
}

// A base of 345 records: record 12 and record 13 as the examples of the layout
// show them, the others logically deleted placeholders.
std::vector<Message> meeting_base()
{
    // Placeholders carry the logically deleted mark, so they only serve to bring the record count
    // to 345, which the date and prompt lines show.
    std::vector<Message> messages(345);
    for (Message &m : messages)
        m.fields.flags = logically_deleted_flag;

    // Records are numbered from 1 on the command line, so index 11 is record 12.
    RecordFields &a = messages[11].fields;
    a.year = 96;
    a.month = 11;
    a.day = 20;
    // Weekdays count from 0 for 日, so 3 gives 水.
    a.weekday = 3;
    a.hour = 21;
    a.minute = 7;
    a.second = 2;
    a.flags = binary_flag;
    a.user_id = "USR00123";
    a.handle = "NightOwl";
    // A positive number here puts "Res>#7 " in front of the title.
    a.reply_to = 7;
    a.title = "Meeting notes";
    a.binary_name = "DATA.LZH";
    a.download_count = 3;
    messages[11].text = mixed_text(1234);
    // The expected file line shows the length of this data, 512; no size is set by hand.
    messages[11].binary = std::string(512, 'b');

    RecordFields &b = messages[12].fields;
    // The date line prints the year without its hundreds, so 103 comes out as 3.
    b.year = 103;
    b.month = 1;
    b.day = 9;
    b.weekday = 4;
    b.hour = 8;
    b.minute = 30;
    b.second = 0;
    // Both marks together print as " *D*" after the date; the runs that list this record pass -D.
    b.flags = logically_deleted_flag | physically_deleted_flag;
    b.user_id = "USR00456";
    b.handle = "Moonlit";
    // Zero means no reply, so the title line gets no "Res>#" part. The "Re:" in the title is plain
    // title text.
    b.reply_to = 0;
    b.title = "Re: Meeting notes";
    messages[12].text = mixed_text(87);
    return messages;
}

// Expected texts are kept in UTF-8 with LF and go through sjis() and then crlf() before comparing.
// The numbers come from meeting_base(): record 12 of 345, a text of 1234 bytes and an attachment
// of 512.
const char first_header[] =
    ">>> MAIN.IDX, MAIN.BBS\n"
    "[12/345] 96年11月20日(水) 21時7分2秒\n"
    "from USR00123[NightOwl] (1234byte)\n"
    "Title:Res>#7 Meeting notes\n"
    "File:DATA.LZH Size:512byte 転送:3\n"
    "[1~345]/Command?(?:Help):\n";

// The two hint lines appear only for a message with an attachment. The empty line at the end
// belongs to the trailer.
const char first_trailer[] =
    "---< メッセージ終了 >---\n"
    "このメッセージには,バイナリファイルが登録されてます.\n"
    " 'DOW' コマンドでダウンロードが出来ます.\n"
    "\n";

const char second_header[] =
    ">>> MAIN.IDX, MAIN.BBS\n"
    "[13/345] 3年1月9日(木) 8時30分0秒 *D*\n"
    "from USR00456[Moonlit] (87byte)\n"
    "Title:Re: Meeting notes\n"
    "[1~345]/Command?(?:Help):\n";

const char plain_trailer[] =
    "---< メッセージ終了 >---\n"
    "\n";

// Googletest builds a new fixture object for each test, so each one works on its own directory and
// base.
class MeetingBase : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running against a base that was not
    // written.
    void SetUp() override { ASSERT_TRUE(write_base(dir / "MAIN", build_base(meeting_base()))); }

    RunResult run(const std::vector<std::string> &args)
    {
        RunOptions options;
        // Running inside the directory lets the tests name the base as plain MAIN, and the heading
        // then shows the names without a path.
        options.cwd = dir.path;
        return run_quastorn(args, options);
    }

    TempDir dir;
};

TEST_F(MeetingBase, FirstExampleWithAttachment)
{
    RunResult r = run({"-c", "12", "MAIN"});
    // The text stands outside crlf() and sjis(): it must arrive byte for byte as stored, while the
    // lines around it are converted.
    EXPECT_EQ(r, (RunResult{crlf(sjis(first_header)) + mixed_text(1234) + crlf(sjis(first_trailer)), "", 0}));
}

TEST_F(MeetingBase, SecondExampleDeletedWithoutAttachment)
{
    RunResult r = run({"-c", "-D", "13", "MAIN"});
    EXPECT_EQ(r, (RunResult{crlf(sjis(second_header)) + mixed_text(87) + crlf(sjis(plain_trailer)), "", 0}));
}

TEST_F(MeetingBase, BothExamplesInOneRunRepeatTheHeading)
{
    RunResult r = run({"-cD", "12-13", "MAIN"});
    EXPECT_EQ(r, (RunResult{crlf(sjis(first_header)) + mixed_text(1234) + crlf(sjis(first_trailer)) +
                                crlf(sjis(second_header)) + mixed_text(87) + crlf(sjis(plain_trailer)),
                            "",
                            0}));
}

TEST_F(MeetingBase, TitlesOnlyEndEachMessageWithThePromptLine)
{
    // The script order decides the output order, so record 13 comes before 12. With -t neither
    // text nor trailer follows, and the next heading comes right after the prompt line.
    RunResult r = run({"-c", "-t", "-D", "13,12", "MAIN"});
    EXPECT_EQ(r, (RunResult{crlf(sjis(std::string(second_header) + first_header)), "", 0}));
}

TEST_F(MeetingBase, NoTextOutputWritesNothing)
{
    // The range and -D take in all 345 records, so the empty output is due to -n and not to an
    // empty selection.
    RunResult r = run({"-c", "-n", "-D", "1-", "MAIN"});
    EXPECT_EQ(r, (RunResult{"", "", 0}));
}

// One record changed from a plain message; the header lines it must give.
struct HeaderCase {
    // Also used as the googletest test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    RecordFields fields;
    std::string expected;   // UTF-8, LF line ends; converted before comparing
};

RecordFields plain_fields()
{
    // Flags, reply number and attachment fields stay at their defaults; the plain case expects no
    // deletion mark, no "Res>#" and no file line from them.
    RecordFields f;
    f.year = 96;
    f.month = 2;
    f.day = 3;
    f.weekday = 6;
    f.hour = 4;
    f.minute = 5;
    f.second = 6;
    f.user_id = "ID";
    f.handle = "HN";
    f.title = "T";
    return f;
}

// The header lines of record 1 of 1 for the plain message with one date line,
// sender line and title line replaced.
std::string header_of(const std::string &date, const std::string &sender = "from ID[HN] (0byte)",
                      const std::string &title = "Title:T", const std::string &file = "")
{
    // A file line must bring its own line feed, unlike the other parts, so that the empty default
    // adds no blank line. The heading and "[1/1]" fit only a base named M with a single record.
    return ">>> M.IDX, M.BBS\n[1/1] " + date + "\n" + sender + "\n" + title + "\n" + file + "[1~1]/Command?(?:Help):\n";
}

HeaderCase header_case(const char *name, void (*change)(RecordFields &), const std::string &expected)
{
    // The change is applied to a fresh copy of the plain fields, so a case differs from the plain
    // message only in what its function sets. Functions without captures are needed, since the
    // parameter is a plain function pointer.
    HeaderCase c{name, plain_fields(), expected};
    change(c.fields);
    return c;
}

const std::string plain_date = "96年2月3日(土) 4時5分6秒";

std::vector<HeaderCase> header_cases()
{
    // Limits worth knowing: 0xFFEC sets all bits but 0x01, 0x02 and 0x10 and must still print no
    // mark and no file line. Years lose their hundreds (255 gives 55), weekdays above 6 print as
    // two question marks, and reply numbers from 0x8000 on are left out, as negative 16-bit values
    // would be. The backslash in "?\?" keeps two question marks and the closing parenthesis from
    // being read as a trigraph.
    return {
        header_case("Plain", [](RecordFields &) {}, header_of(plain_date)),
        header_case("LogicallyDeleted", [](RecordFields &f) { f.flags = logically_deleted_flag; },
                    header_of(plain_date + " *D")),
        header_case("OnlyPhysicallyDeleted", [](RecordFields &f) { f.flags = physically_deleted_flag; },
                    header_of(plain_date + "*")),
        header_case("BothDeleted",
                    [](RecordFields &f) { f.flags = logically_deleted_flag | physically_deleted_flag; },
                    header_of(plain_date + " *D*")),
        header_case("UninterpretedFlagBitsMarkNothing", [](RecordFields &f) { f.flags = 0xFFEC; },
                    header_of(plain_date)),
        header_case("Year100IsZero", [](RecordFields &f) { f.year = 100; },
                    header_of("0年2月3日(土) 4時5分6秒")),
        header_case("Year103IsThree", [](RecordFields &f) { f.year = 103; },
                    header_of("3年2月3日(土) 4時5分6秒")),
        header_case("Year99", [](RecordFields &f) { f.year = 99; }, header_of("99年2月3日(土) 4時5分6秒")),
        header_case("Year255", [](RecordFields &f) { f.year = 255; }, header_of("55年2月3日(土) 4時5分6秒")),
        header_case("AllZeroNoLeadingZeros",
                    [](RecordFields &f) {
                        // Zeros must print as a single digit, with no padding and no empty place.
                        // The month stays 1 here, as month 0 has its place in the next case.
                        f.year = 0;
                        f.month = 1;
                        f.day = 0;
                        f.weekday = 0;
                        f.hour = 0;
                        f.minute = 0;
                        f.second = 0;
                    },
                    header_of("0年1月0日(日) 0時0分0秒")),
        header_case("StoredValuesUnchecked",
                    [](RecordFields &f) {
                        // Values no calendar knows are printed as they are stored, not corrected
                        // or refused. The weekday keeps its plain value, so 土 remains.
                        f.month = 0;
                        f.day = 255;
                        f.hour = 99;
                        f.minute = 255;
                        f.second = 61;
                    },
                    header_of("96年0月255日(土) 99時255分61秒")),
        header_case("Weekday7", [](RecordFields &f) { f.weekday = 7; }, header_of("96年2月3日(?\?) 4時5分6秒")),
        header_case("Weekday255", [](RecordFields &f) { f.weekday = 255; },
                    header_of("96年2月3日(?\?) 4時5分6秒")),
        header_case("Weekday0", [](RecordFields &f) { f.weekday = 0; }, header_of("96年2月3日(日) 4時5分6秒")),
        header_case("ReplyToOne", [](RecordFields &f) { f.reply_to = 1; },
                    header_of(plain_date, "from ID[HN] (0byte)", "Title:Res>#1 T")),
        header_case("ReplyToMaximum", [](RecordFields &f) { f.reply_to = 0x7FFF; },
                    header_of(plain_date, "from ID[HN] (0byte)", "Title:Res>#32767 T")),
        header_case("ReplyTo0x8000IsLeftOut", [](RecordFields &f) { f.reply_to = 0x8000; }, header_of(plain_date)),
        header_case("ReplyTo0xFFFFIsLeftOut", [](RecordFields &f) { f.reply_to = 0xFFFF; }, header_of(plain_date)),
        header_case("EmptyStrings",
                    [](RecordFields &f) {
                        // The fixed parts stay when the strings are empty: the brackets after
                        // "from " and the bare "Title:".
                        f.user_id = "";
                        f.handle = "";
                        f.title = "";
                    },
                    header_of(plain_date, "from [] (0byte)", "Title:")),
        header_case("FullWidthFields",
                    [](RecordFields &f) {
                        // Strings of 10, 20 and 51 bytes must come out whole, with nothing lost at
                        // the end and nothing of a neighbouring field added.
                        f.user_id = "0123456789";
                        f.handle = "ABCDEFGHIJKLMNOPQRST";
                        f.title = std::string(51, 'T');
                    },
                    header_of(plain_date, "from 0123456789[ABCDEFGHIJKLMNOPQRST] (0byte)",
                              "Title:" + std::string(51, 'T'))),
        header_case("LineFeedInTitleBecomesCrLf", [](RecordFields &f) { f.title = "A\nB"; },
                    header_of(plain_date, "from ID[HN] (0byte)", "Title:A\nB")),
        header_case("AttachmentNumbersAtTheirLimits",
                    [](RecordFields &f) {
                        f.flags = binary_flag;
                        f.binary_name = "ABCDEFGH.LZH!";
                        // The size prints as an unsigned 32-bit number, but the download count as
                        // a signed 16-bit one, so 0xFFFF comes out as -1.
                        f.binary_size = 4294967295u;
                        f.download_count = 0xFFFF;
                    },
                    header_of(plain_date, "from ID[HN] (0byte)", "Title:T",
                              "File:ABCDEFGH.LZH! Size:4294967295byte 転送:-1\n")),
        header_case("AttachmentWithEmptyNameAndZeroSize",
                    [](RecordFields &f) {
                        // The flag alone brings the file line, even without a name or data; the
                        // empty name leaves "File:" followed directly by the space before "Size:".
                        f.flags = binary_flag;
                        // The largest count that still prints as a positive number.
                        f.download_count = 0x7FFF;
                    },
                    header_of(plain_date, "from ID[HN] (0byte)", "Title:T", "File: Size:0byte 転送:32767\n")),
    };
}

class CompatibleHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(CompatibleHeader, WritesTheHeaderLines)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "M", build_base({Message{GetParam().fields, "", ""}})));
    RunOptions options;
    options.cwd = dir.path;
    // -t limits the output to the header lines, and -D lets the cases with deletion marks through.
    RunResult r = run_quastorn({"-c", "-t", "-D", "1", "M"}, options);
    EXPECT_EQ(r, (RunResult{crlf(sjis(GetParam().expected)), "", 0}));
}

INSTANTIATE_TEST_SUITE_P(Fields, CompatibleHeader, ::testing::ValuesIn(header_cases()),
                         [](const ::testing::TestParamInfo<HeaderCase> &info) { return info.param.name; });

// Runs -c over a base of the messages in a fresh directory and returns the output.
RunResult run_compatible(const std::vector<Message> &messages, const std::vector<std::string> &args)
{
    // Callers must name the base M in their arguments and pass -c themselves.
    TempDir dir;
    // The ASSERT macros work only in functions returning void, so a failure is thrown instead,
    // which googletest reports as a failed test.
    if (!write_base(dir / "M", build_base(messages)))
        throw std::runtime_error("cannot write the base");
    RunOptions options;
    options.cwd = dir.path;
    return run_quastorn(args, options);
}

Message message_with_text(const std::string &text)
{
    Message m;
    m.fields = plain_fields();
    m.text = text;
    return m;
}

// Text lengths around the 16-bit and the copy-buffer boundaries are written in full.
class CompatibleTextLength : public ::testing::TestWithParam<size_t> {};

TEST_P(CompatibleTextLength, SenderLineAndTextInFull)
{
    size_t length = GetParam();
    std::string text = mixed_text(length);
    RunResult r = run_compatible({message_with_text(text)}, {"-c", "1", "M"});
    // The length must print as an unsigned number wider than 16 bits: 32768 may not turn negative,
    // and 70000 cut to 16 bits would show as 4464.
    std::string sender = "from ID[HN] (" + std::to_string(length) + "byte)";
    EXPECT_EQ(r, (RunResult{crlf(sjis(header_of(plain_date, sender))) + text + crlf(sjis(plain_trailer)), "", 0}));
}

// 16384 is the copy-buffer boundary, 32768 the first value beyond a signed 16-bit number and 65536
// the first beyond an unsigned one; each is tried with its neighbours or the value just below.
// Length 0 puts the trailer right after the prompt line.
INSTANTIATE_TEST_SUITE_P(Lengths, CompatibleTextLength,
                         ::testing::Values(0, 1, 16383, 16384, 16385, 32767, 32768, 32769, 65535, 65536, 70000));

TEST(CompatibleLayout, LargestStoredTextLengthIsWrittenInFull)
{
    Message m = message_with_text("");
    // The record claims the largest 32-bit length though the text is empty; keep_text_length makes
    // the set value stand. With -t no text is copied, so only the printed number is tested.
    m.fields.text_length = 4294967295u;
    m.keep_text_length = true;
    RunResult r = run_compatible({m}, {"-c", "-t", "1", "M"});
    EXPECT_EQ(r.out, crlf(sjis(header_of(plain_date, "from ID[HN] (4294967295byte)"))));
    EXPECT_EQ(r.status, 0);
}

TEST(CompatibleLayout, TextWithoutFinalLineFeedRunsIntoTheEndLine)
{
    RunResult r = run_compatible({message_with_text("first\r\nlast")}, {"-c", "1", "M"});
    // The 11 bytes are 5, 2 and 4. No line end is added after the text, so the end line continues
    // the line that holds "last".
    EXPECT_EQ(r.out, crlf(sjis(header_of(plain_date, "from ID[HN] (11byte)"))) + "first\r\nlast" +
                         crlf(sjis(plain_trailer)));
    EXPECT_EQ(r.status, 0);
}

TEST(CompatibleLayout, TextCutShortByTheBbsEndIsFollowedByTheTrailer)
{
    Message m = message_with_text("short");
    // The sender line shows this stored length, not the 5 bytes that are there. The shortfall is
    // no error: standard error stays empty and the status is 0.
    m.fields.text_length = 20000;
    m.keep_text_length = true;
    RunResult r = run_compatible({m}, {"-c", "1", "M"});
    // The copy moves whole chunks only, so nothing of the 5 bytes arrives.
    EXPECT_EQ(r, (RunResult{crlf(sjis(header_of(plain_date, "from ID[HN] (20000byte)"))) + crlf(sjis(plain_trailer)),
                            "",
                            0}));
}

TEST(CompatibleLayout, MissingBbsFileStopsAfterTheHeaderLines)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "M", build_base({message_with_text("abc")})));
    // Header lines need only the IDX file, so they are already written when opening the BBS file
    // fails. No trailer follows and the run ends with status 1.
    ASSERT_EQ(remove((dir / "M.BBS").c_str()), 0);
    RunOptions options;
    options.cwd = dir.path;
    RunResult r = run_quastorn({"-c", "1", "M"}, options);
    EXPECT_EQ(r, (RunResult{crlf(sjis(header_of(plain_date, "from ID[HN] (3byte)"))),
                            error_prefix + crlf(sjis("BBSファイル M.BBS がオープンできません。\n")),
                            1}));
}

TEST(CompatibleLayout, AttachmentWithoutTextGetsBothHintLines)
{
    Message m = message_with_text("");
    m.fields.flags = binary_flag;
    m.fields.binary_name = "X.BIN";
    m.binary = "data";
    RunResult r = run_compatible({m}, {"-c", "1", "M"});
    // With an empty text the trailer follows the prompt line at once.
    EXPECT_EQ(r.out, crlf(sjis(header_of(plain_date, "from ID[HN] (0byte)", "Title:T",
                                         "File:X.BIN Size:4byte 転送:0\n") +
                               first_trailer)));
    EXPECT_EQ(r.status, 0);
}

// The heading shows the names exactly as the program opens them, for every message.
TEST(CompatibleLayout, HeadingShowsTheNamesAsOpenedForEveryMessage)
{
    TempDir dir;
    // Here "A:" is an ordinary directory name. Each mkdir makes one level, so the outer directory
    // has to come first.
    ASSERT_EQ(mkdir((dir / "A:").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "A:/X").c_str(), 0755), 0);
    // Both texts are 5 bytes long, so one expected block fits both messages apart from the record
    // number.
    std::vector<Message> messages = {message_with_text("one\r\n"), message_with_text("two\r\n")};
    ASSERT_TRUE(write_base(dir / "A:/X/M", build_base(messages)));
    RunOptions options;
    options.cwd = dir.path;
    RunResult r = run_quastorn({"-c", "-I", "A:\\X\\M.IDX", "1-"}, options);
    // The percent sign holds the place of the record number and must occur only once in the block.
    // The backslashes given to -I show as slashes, and the BBS name is derived from the converted
    // IDX name.
    std::string block = ">>> A:/X/M.IDX, A:/X/M.BBS\n"
                        "[%/2] 96年2月3日(土) 4時5分6秒\n"
                        "from ID[HN] (5byte)\n"
                        "Title:T\n"
                        "[1~2]/Command?(?:Help):\n";
    std::string first = block, second = block;
    first.replace(first.find('%'), 1, "1");
    second.replace(second.find('%'), 1, "2");
    EXPECT_EQ(r, (RunResult{crlf(sjis(first)) + "one\r\n" + crlf(sjis(plain_trailer)) + crlf(sjis(second)) + "two\r\n" +
                                crlf(sjis(plain_trailer)),
                            "",
                            0}));
}

TEST(CompatibleLayout, HeadingWithBothNamesGivenSeparately)
{
    TempDir dir;
    BaseBytes base = build_base({message_with_text("")});
    ASSERT_TRUE(write_file(dir / "IX.DAT", base.idx));
    ASSERT_TRUE(write_file(dir / "BX.DAT", base.bbs));
    RunOptions options;
    options.cwd = dir.path;
    // The BBS name is given first and attached to its letter, yet the heading still lists the IDX
    // name first.
    RunResult r = run_quastorn({"-c", "-t", "-BBX.DAT", "-I", "IX.DAT", "1"}, options);
    std::string expected = header_of(plain_date);
    // Only the first line up to its line feed is replaced, so the line feed itself stays.
    expected.replace(0, expected.find('\n'), ">>> IX.DAT, BX.DAT");
    EXPECT_EQ(r.out, crlf(sjis(expected)));
    EXPECT_EQ(r.status, 0);
}

// The record count of the date and prompt lines is the count at the moment
// the range is walked; the largest count is written without grouping.
TEST(CompatibleLayout, LargestRecordCount)
{
    // 32767 is the largest signed 16-bit number.
    std::vector<Message> messages(32767);
    for (Message &m : messages)
        m.fields.flags = logically_deleted_flag;
    // Replacing all the fields also drops the deleted mark set in the loop, so the last record is
    // listed without -D.
    messages.back().fields = plain_fields();
    RunResult r = run_compatible(messages, {"-c", "-t", "32767", "M"});
    std::string expected = header_of(plain_date);
    // Both searched parts are 5 characters long, the count given to replace(). They differ in
    // their middle character, so neither search can hit the other's place.
    expected.replace(expected.find("[1/1]"), 5, "[32767/32767]");
    expected.replace(expected.find("[1~1]"), 5, "[1~32767]");
    EXPECT_EQ(r.out, crlf(sjis(expected)));
    EXPECT_EQ(r.status, 0);
}

}  // namespace
