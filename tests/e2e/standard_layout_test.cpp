// The standard layout, end to end: fixed columns, marks, and the text copy.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Record 12 of a base of 345 records, the others empty placeholders.
std::vector<Message> meeting_base()
{
    std::vector<Message> messages(345);
    // Every record is marked deleted first, and record 12 gets its own flags further down, so it
    // is the only one that passes without -d or -D.
    for (Message &m : messages)
        m.fields.flags = logically_deleted_flag;
    // Records are numbered from 1, so record 12 is at index 11.
    Message &m = messages[11];
    m.fields.title = "Meeting notes";
    m.fields.reply_to = 7;
    m.fields.user_id = "USR00123";
    m.fields.handle = "NightOwl";
    // The year counts from 1900, so 96 is written as 1996. The weekday counts from Sunday as 0, so
    // 3 below gives 水.
    m.fields.year = 96;
    m.fields.month = 11;
    m.fields.day = 20;
    m.fields.weekday = 3;
    m.fields.hour = 21;
    m.fields.minute = 7;
    m.fields.second = 2;
    m.fields.flags = binary_flag;
    m.fields.binary_name = "DATA.LZH";
    m.fields.download_count = 3;
    m.text = std::string(1234, 'x');
    // binary_size is not set here; the 512 in the expected BIN line is the length of this string.
    m.binary = std::string(512, 'b');
    return messages;
}

TEST(StandardLayout, MeetingNotesExample)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(meeting_base())));
    RunResult r = run_quastorn({"12", dir / "MAIN"});
    // The header is written here in UTF-8 with LF ends, then turned into Shift-JIS and CR LF. The
    // column widths hold for the Shift-JIS bytes, where 水 takes two bytes and not three. The text
    // is added outside crlf because the program copies it unchanged.
    std::string expected = crlf(sjis("== \b\n"
                                     "[   12/  345] Meeting notes                                       RE:     7\n"
                                     "USR00123  : NightOwl             1996-11-20(水) 21:07:02       1234bytes    \n"
                                     "BIN: DATA.LZH             512bytes  DL:     3\n"
                                     "-- \b\n")) +
                           std::string(1234, 'x');
    EXPECT_EQ(r, (RunResult{expected, "", 0}));
}

// The same message with no reply, both deletion marks and no attached data.
TEST(StandardLayout, MeetingNotesVariantWithoutReplyOrAttachment)
{
    std::vector<Message> messages = meeting_base();
    Message &m = messages[11];
    // A reply number of 0 leaves the ten reply columns blank, so the title line keeps its length.
    m.fields.reply_to = 0;
    // Assigning the flags also drops binary_flag. The data's name and download count stay set, so
    // the BIN line must depend on the flag and not on those fields.
    m.fields.flags = logically_deleted_flag | physically_deleted_flag;
    // The 86 letters and the line feed make the 87 bytes shown in the header. The line feed counts
    // as one byte and stays a bare LF in the output.
    m.text = std::string(86, 'y') + "\n";
    m.binary.clear();
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(messages)));
    // Without -D the record would be passed over, because it is marked as physically deleted.
    RunResult r = run_quastorn({"-D", "12", dir / "MAIN"});
    std::string expected = crlf(sjis("== \b\n"
                                     "[   12/  345] Meeting notes                                                \n"
                                     "USR00123  : NightOwl             1996-11-20(水) 21:07:02         87bytes *D*\n"
                                     "-- \b\n")) +
                           std::string(86, 'y') + "\n";
    EXPECT_EQ(r, (RunResult{expected, "", 0}));
}

// One record of a one-record base, changed from a plain message, and the header
// lines (UTF-8, LF ends) that the program must write for it.
struct HeaderCase {
    const char *name;
    // Takes both the fields and the message, because the text and the attached data are members of
    // the message and not of its fields. As a plain function pointer it accepts only lambdas that
    // capture nothing.
    void (*change)(RecordFields &fields, Message &message);
    std::vector<std::string> options;
    // Holds only the title line, the author line and, where there is one, the BIN line. The test
    // adds the separators around them.
    const char *header;
};

// gtest prints the parameter with this when a case fails, so the report shows the case's name
// instead of its raw bytes.
std::ostream &operator<<(std::ostream &os, const HeaderCase &c)
{
    return os << c.name;
}

class StandardHeader : public testing::TestWithParam<HeaderCase> {};

// Builds a plain message, lets the case change it, and expects the case's header lines between the
// two separators, followed by the message's own text. A case therefore states only what differs
// from the plain message, and fields it leaves alone keep the values set here or the defaults of
// RecordFields.
TEST_P(StandardHeader, WritesFixedColumns)
{
    const HeaderCase &c = GetParam();
    Message m;
    m.fields.title = "Edge";
    m.fields.user_id = "EDGE0001";
    m.fields.handle = "Tester";
    m.fields.weekday = 1;
    m.fields.hour = 12;
    m.fields.minute = 34;
    m.fields.second = 56;
    // Both arguments refer to the same message. The change comes after the plain values so that it
    // can override them, and before build_base, which turns the message into the file's bytes.
    c.change(m.fields, m);
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base({m})));
    std::vector<std::string> args = c.options;
    args.push_back("1");
    args.push_back(dir / "MAIN");
    RunResult r = run_quastorn(args);
    // The std::string around the separator is needed because two char pointers cannot be added.
    // m.text stays outside the conversion, so even the text of 1234567 bytes is compared byte for
    // byte.
    EXPECT_EQ(r, (RunResult{crlf(sjis(std::string("== \b\n") + c.header + "-- \b\n")) + m.text, "", 0}));
}

// Columns: title line 1-13 numbers, 15-65 title, 66-75 reply; author line 58-67
// text length, 73-75 and 76 the deletion marks.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, StandardHeader,
    testing::Values(
        HeaderCase{"NoReplyAndEmptyText", [](RecordFields &, Message &) {}, {},
                   "[    1/    1] Edge                                                         \n"
                   "EDGE0001  : Tester               1996-01-01(月) 12:34:56          0bytes    \n"},
        HeaderCase{"ReplyToSeven", [](RecordFields &f, Message &) { f.reply_to = 7; }, {},
                   "[    1/    1] Edge                                                RE:     7\n"
                   "EDGE0001  : Tester               1996-01-01(月) 12:34:56          0bytes    \n"},
        HeaderCase{"ReplyToHighestNumber", [](RecordFields &f, Message &) { f.reply_to = 32767; }, {},
                   "[    1/    1] Edge                                                RE: 32767\n"
                   "EDGE0001  : Tester               1996-01-01(月) 12:34:56          0bytes    \n"},
        HeaderCase{"ReplyToNegative32768IsBlank", [](RecordFields &f, Message &) { f.reply_to = 0x8000; }, {},
                   "[    1/    1] Edge                                                         \n"
                   "EDGE0001  : Tester               1996-01-01(月) 12:34:56          0bytes    \n"},
        HeaderCase{"ReplyToNegativeOneIsBlank", [](RecordFields &f, Message &) { f.reply_to = 0xFFFF; }, {},
                   "[    1/    1] Edge                                                         \n"
                   "EDGE0001  : Tester               1996-01-01(月) 12:34:56          0bytes    \n"},
        HeaderCase{"TitleOf51Bytes",
                   [](RecordFields &f, Message &) {
                       // The 26 capitals and 25 small letters fill the title column exactly. The
                       // blank before RE: is the first of the ten reply columns, so title and
                       // reply never touch.
                       f.title = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxy";
                       f.reply_to = 7;
                   },
                   {},
                   "[    1/    1] ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxy RE:     7\n"
                   "EDGE0001  : Tester               1996-01-01(月) 12:34:56          0bytes    \n"},
        // Twenty bytes of Shift-JIS take 31 spaces to fill 51 bytes.
        HeaderCase{"ShiftJisTitlePaddedToBytes", [](RecordFields &f, Message &) { f.title = sjis("会議の議事録について"); },
                   {},
                   "[    1/    1] 会議の議事録について                                         \n"
                   "EDGE0001  : Tester               1996-01-01(月) 12:34:56          0bytes    \n"},
        // The line feed counts as one byte of the 51 and leaves as CR LF.
        // Byte 51 follows the title field; it is never part of the title.
        HeaderCase{"TitleOf51BytesBeforeUnusedBytes",
                   [](RecordFields &f, Message &) {
                       f.title = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxy";
                       // A title of 51 bytes leaves no room for a NUL in its field. A reader that
                       // went on looking for one would take in this 0xFF, and the title line would
                       // no longer match.
                       f.unused_byte = 0xFF;
                       f.unused_tail = 0xFFFFFFFF;
                   },
                   {},
                   "[    1/    1] ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxy          \n"
                   "EDGE0001  : Tester               1996-01-01(月) 12:34:56          0bytes    \n"},
        HeaderCase{"TextFieldsEndAtNul",
                   [](RecordFields &f, Message &) {
                       // The lengths are given explicitly because a string built from a bare
                       // literal would end at the first NUL and the bytes after it would never
                       // reach the record. Here AB is shown and CD is not.
                       f.title = std::string("AB\0CD", 5);
                       f.user_id = std::string("U1\0X", 4);
                       // The NUL comes first, so the handle counts as empty and its 20 columns are
                       // blank, although HANDLE is stored behind it.
                       f.handle = std::string("\0HANDLE", 7);
                   },
                   {},
                   "[    1/    1] AB                                                           \n"
                   "U1        :                      1996-01-01(月) 12:34:56          0bytes    \n"},
        HeaderCase{"LineFeedInTitle", [](RecordFields &f, Message &) { f.title = "Line1\nLine2"; }, {},
                   "[    1/    1] Line1\nLine2                                                  \n"
                   "EDGE0001  : Tester               1996-01-01(月) 12:34:56          0bytes    \n"},
        HeaderCase{"EmptyTextFields",
                   [](RecordFields &f, Message &) {
                       // These replace the plain message's values. Empty fields are still padded
                       // to full width, so the colon, the date and the length stay in their
                       // columns.
                       f.title = "";
                       f.user_id = "";
                       f.handle = "";
                   },
                   {},
                   "[    1/    1]                                                              \n"
                   "          :                      1996-01-01(月) 12:34:56          0bytes    \n"},
        HeaderCase{"FullUserIdAndHandle",
                   [](RecordFields &f, Message &) {
                       // Ten and twenty bytes fill both columns: the colon follows the user ID
                       // directly, and a single blank parts the handle from the date.
                       f.user_id = "ABCDEFGHIJ";
                       f.handle = "12345678901234567890";
                   },
                   {},
                   "[    1/    1] Edge                                                         \n"
                   "ABCDEFGHIJ: 12345678901234567890 1996-01-01(月) 12:34:56          0bytes    \n"},
        HeaderCase{"WeekdaySevenIsUnknown", [](RecordFields &f, Message &) { f.weekday = 7; }, {},
                   "[    1/    1] Edge                                                         \n"
                   "EDGE0001  : Tester               1996-01-01(?" "?) 12:34:56          0bytes    \n"},
        HeaderCase{"Weekday255IsUnknown", [](RecordFields &f, Message &) { f.weekday = 255; }, {},
                   "[    1/    1] Edge                                                         \n"
                   "EDGE0001  : Tester               1996-01-01(?" "?) 12:34:56          0bytes    \n"},
        HeaderCase{"Year2003AndLeadingZeros",
                   [](RecordFields &f, Message &) {
                       // 1900 + 103 gives 2003, so the year is not cut to two digits. The month,
                       // day, hour, minute and second below have one digit each and must be
                       // written with a leading zero.
                       f.year = 103;
                       f.month = 1;
                       f.day = 9;
                       f.weekday = 4;
                       f.hour = 8;
                       f.minute = 5;
                       f.second = 3;
                   },
                   {},
                   "[    1/    1] Edge                                                         \n"
                   "EDGE0001  : Tester               2003-01-09(木) 08:05:03          0bytes    \n"},
        HeaderCase{"LastSecondOfTheYear",
                   [](RecordFields &f, Message &) {
                       // The year is left at its default and comes out as 1996. The day name 土
                       // follows from the stored weekday 6 and is not worked out from the date.
                       f.month = 12;
                       f.day = 31;
                       f.weekday = 6;
                       f.hour = 23;
                       f.minute = 59;
                       f.second = 59;
                   },
                   {},
                   "[    1/    1] Edge                                                         \n"
                   "EDGE0001  : Tester               1996-12-31(土) 23:59:59          0bytes    \n"},
        // Date bytes are written as stored; values too wide push the line to the right.
        HeaderCase{"DateBytesOutOfRange",
                   [](RecordFields &f, Message &) {
                       // 1900 + 255 gives 2155, which still fits four digits. The day and the
                       // hour, both 255, each take three digits where two are planned, so the text
                       // length and the marks move two columns to the right. The 99 minutes and 60
                       // seconds fit and pass without a range check.
                       f.year = 255;
                       f.month = 0;
                       f.day = 255;
                       f.weekday = 0;
                       f.hour = 255;
                       f.minute = 99;
                       f.second = 60;
                   },
                   {},
                   "[    1/    1] Edge                                                         \n"
                   "EDGE0001  : Tester               2155-00-255(日) 255:99:60          0bytes    \n"},
        HeaderCase{"Year2000",
                   [](RecordFields &f, Message &) {
                       // 1900 + 100 gives 2000, the first year for which the stored value needs
                       // three digits.
                       f.year = 100;
                       f.weekday = 6;
                   },
                   {},
                   "[    1/    1] Edge                                                         \n"
                   "EDGE0001  : Tester               2000-01-01(土) 12:34:56          0bytes    \n"},
        HeaderCase{"AllThreeFlagBits",
                   [](RecordFields &f, Message &m) {
                       // 0x0013 is 16 + 2 + 1, bits 4, 1 and 0. Both deletion marks and the BIN
                       // line must appear together, and -D is needed to see the record at all.
                       f.flags = 0x0013;
                       f.binary_name = "ALL.BIN";
                       m.binary = "xyz";
                   },
                   {"-D"},
                   "[    1/    1] Edge                                                         \n"
                   "EDGE0001  : Tester               1996-01-01(月) 12:34:56          0bytes *D*\n"
                   "BIN: ALL.BIN                3bytes  DL:     0\n"},
        // Only bits 0, 1 and 4 of the flags mean anything.
        HeaderCase{"OtherFlagBitsIgnored",
                   [](RecordFields &f, Message &m) {
                       // 0xFFEC is 0xFFFF less 0x0013, so it sets every bit except the three that
                       // count. The record passes without -D, carries no marks and gets no BIN
                       // line, although a data name and data are present.
                       f.flags = 0xFFEC;
                       f.binary_name = "NONE.BIN";
                       m.binary = "xyz";
                   },
                   {},
                   "[    1/    1] Edge                                                         \n"
                   "EDGE0001  : Tester               1996-01-01(月) 12:34:56          0bytes    \n"},
        HeaderCase{"OnlyPhysicallyDeleted", [](RecordFields &f, Message &) { f.flags = physically_deleted_flag; },
                   {"-D"},
                   "[    1/    1] Edge                                                         \n"
                   "EDGE0001  : Tester               1996-01-01(月) 12:34:56          0bytes   *\n"},
        HeaderCase{"OnlyLogicallyDeleted", [](RecordFields &f, Message &) { f.flags = logically_deleted_flag; },
                   {"-d"},
                   "[    1/    1] Edge                                                         \n"
                   "EDGE0001  : Tester               1996-01-01(月) 12:34:56          0bytes *D \n"},
        HeaderCase{"TextLengthColumn", [](RecordFields &, Message &m) { m.text = std::string(1234567, 't'); }, {},
                   "[    1/    1] Edge                                                         \n"
                   "EDGE0001  : Tester               1996-01-01(月) 12:34:56    1234567bytes    \n"},
        HeaderCase{"DownloadCount65535IsMinusOne",
                   [](RecordFields &f, Message &m) {
                       f.flags = binary_flag;
                       f.binary_name = "X.LZH";
                       // The count is shown as a signed 16-bit number: 65535 - 65536 = -1.
                       f.download_count = 65535;
                       m.binary = "BINDATA";
                   },
                   {},
                   "[    1/    1] Edge                                                         \n"
                   "EDGE0001  : Tester               1996-01-01(月) 12:34:56          0bytes    \n"
                   "BIN: X.LZH                  7bytes  DL:    -1\n"},
        HeaderCase{"DownloadCount32768OverflowsItsField",
                   [](RecordFields &f, Message &m) {
                       f.flags = binary_flag;
                       f.binary_name = "X.LZH";
                       // 32768 - 65536 = -32768 needs six characters where the column has five, so
                       // the line grows by one byte instead of losing a digit.
                       f.download_count = 32768;
                       m.binary = "BINDATA";
                   },
                   {},
                   "[    1/    1] Edge                                                         \n"
                   "EDGE0001  : Tester               1996-01-01(月) 12:34:56          0bytes    \n"
                   "BIN: X.LZH                  7bytes  DL: -32768\n"},
        HeaderCase{"FullBinaryNameAndLargestSize",
                   [](RecordFields &f, Message &) {
                       f.flags = binary_flag;
                       // The name's 13 bytes and the size's ten digits fill both columns, leaving
                       // the single blank between them.
                       f.binary_name = "ABCDEFGH.LZH1";
                       // The size is set directly, with no data behind it. That is enough here
                       // because without -b only the header shows it. The ten digits also show
                       // that it is written as unsigned; a signed 32-bit reading would give -1.
                       f.binary_size = 4294967295u;
                   },
                   {},
                   "[    1/    1] Edge                                                         \n"
                   "EDGE0001  : Tester               1996-01-01(月) 12:34:56          0bytes    \n"
                   "BIN: ABCDEFGH.LZH1 4294967295bytes  DL:     0\n"}),
    [](const testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.name); });

// The weekday byte picks the day name, Sunday first.
TEST(StandardLayout, WeekdayNames)
{
    std::vector<Message> messages(7);
    for (int i = 0; i < 7; i++) {
        // Days 7 to 13 are paired with weekdays 0 to 6, so each line tests one name.
        messages[static_cast<size_t>(i)].fields.day = static_cast<uint8_t>(7 + i);
        messages[static_cast<size_t>(i)].fields.weekday = static_cast<uint8_t>(i);
    }
    TempDir dir;
    // Only the IDX file is written, since -t needs nothing from the BBS file.
    ASSERT_TRUE(write_file(dir / "MAIN.IDX", build_base(messages).idx));
    RunResult r = run_quastorn({"-t", "1-", dir / "MAIN"});
    const char *names[7] = {"日", "月", "火", "水", "木", "金", "土"};
    std::string expected;
    // The 62 blanks are one after the bracket, 51 for the empty title and 10 for the missing
    // reply. The day needs its zero added by hand up to 9: i = 2 gives 09, i = 3 gives 10.
    for (int i = 0; i < 7; i++)
        expected += crlf(sjis("== \b\n[    " + std::to_string(i + 1) + "/    7]" + std::string(62, ' ') +
                              "\n          :                      1996-01-" + (i + 7 < 10 ? "0" : "") +
                              std::to_string(i + 7) + "(" + names[i] + ") 00:00:00          0bytes    \n"));
    EXPECT_EQ(r, (RunResult{expected, "", 0}));
}

// A text without a final line feed runs straight into the next header separator,
// and the lines written after a text end in CR LF again.
TEST(StandardLayout, TextWithoutFinalLineFeedRunsIntoNextHeader)
{
    std::vector<Message> messages(2);
    messages[0].fields.title = "First";
    // These 11 bytes end without a line feed, and the program must not add one.
    messages[0].text = "no line end";
    messages[1].fields.title = "Second";
    messages[1].text = "last\n";
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(messages)));
    RunResult r = run_quastorn({"1-2", dir / "MAIN"});
    // Each header is converted separately and each text is added as it is, so the output holds "no
    // line end== " on one line. The second text keeps its bare LF, while the header lines before
    // it end in CR LF.
    std::string expected =
        crlf(sjis("== \b\n"
                  "[    1/    2] First                                                        \n"
                  "          :                      1996-01-01(日) 00:00:00         11bytes    \n"
                  "-- \b\n")) +
        "no line end" +
        crlf(sjis("== \b\n"
                  "[    2/    2] Second                                                       \n"
                  "          :                      1996-01-01(日) 00:00:00          5bytes    \n"
                  "-- \b\n")) +
        "last\n";
    EXPECT_EQ(r, (RunResult{expected, "", 0}));
}

// -t writes only the header blocks, attachment lines included; -n writes nothing.
// The BBS file is left out: neither option reads it.
struct TitleCase {
    std::vector<std::string> options;
    // True when the header blocks are expected, false when the output must be empty.
    bool headers;
};

class TitlesAndNoText : public testing::TestWithParam<TitleCase> {};

TEST_P(TitlesAndNoText, WritesHeadersOrNothing)
{
    std::vector<Message> messages(2);
    messages[0].fields.title = "Plain";
    messages[0].text = "plain text\n";
    messages[1].fields.title = "With data";
    // The second message has attached data, so its header block also needs the BIN line, with the
    // size taken from the ten digits below.
    messages[1].fields.flags = binary_flag;
    messages[1].fields.binary_name = "D.BIN";
    messages[1].fields.download_count = 12;
    messages[1].text = "see the data\n";
    messages[1].binary = "0123456789";
    TempDir dir;
    // With the BBS file absent, a run that tried to open it would end in an error and fail the
    // comparison. The text lengths 11 and 13 in the headers must therefore come from the IDX
    // records.
    ASSERT_TRUE(write_file(dir / "MAIN.IDX", build_base(messages).idx));
    std::vector<std::string> args = GetParam().options;
    args.push_back("1-");
    args.push_back(dir / "MAIN");
    RunResult r = run_quastorn(args);
    std::string headers =
        crlf(sjis("== \b\n"
                  "[    1/    2] Plain                                                        \n"
                  "          :                      1996-01-01(日) 00:00:00         11bytes    \n"
                  "== \b\n"
                  "[    2/    2] With data                                                    \n"
                  "          :                      1996-01-01(日) 00:00:00         13bytes    \n"
                  "BIN: D.BIN                 10bytes  DL:    12\n"));
    EXPECT_EQ(r, (RunResult{GetParam().headers ? headers : "", "", 0}));
}

// -n wins over -t, whether the two are given as separate arguments or joined in one.
INSTANTIATE_TEST_SUITE_P(Options, TitlesAndNoText,
                         testing::Values(TitleCase{{"-t"}, true}, TitleCase{{"-n"}, false},
                                         TitleCase{{"-n", "-t"}, false}, TitleCase{{"-tn"}, false}));

}  // namespace
