// Range scripts: parsing into the range list, the invalid-script message,
// and the lines of a script file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "test_support.h"
#include "util/memory.h"

namespace {

using Ranges = std::vector<std::pair<int, int>>;

// Copies the global list into pairs that googletest can compare and print. With a count of 0 the
// loop never touches the storage pointer, which may be null.
Ranges stored_ranges()
{
    Ranges ranges;
    for (int32_t i = 0; i < range_list.count; i++)
        ranges.emplace_back(range_list.ranges[i].first, range_list.ranges[i].last);
    return ranges;
}

struct ScriptCase {
    std::string text;
    int status;     // 0 valid, 1 invalid
    Ranges stored;  // what the list holds afterwards, for an invalid script too
};

// Prints the script text in the test name's place, so that a failing row shows itself.
void PrintTo(const ScriptCase &c, std::ostream *os)
{
    *os << testing::PrintToString(c.text);
}

class ParseScript : public testing::TestWithParam<ScriptCase> {};

TEST_P(ParseScript, StatusAndStoredRanges)
{
    const ScriptCase &c = GetParam();
    // parse_script adds to a global list, so the ranges of the previous row have to go first.
    reset_program_state();
    EXPECT_EQ(parse_script(c.text.c_str()), c.status);
    EXPECT_EQ(stored_ranges(), c.stored);
    EXPECT_LE(range_list.count, range_list.capacity);
}

// The last number an open range such as 5- reaches, equal to the highest int16_t.
const int open_end = 32767;

// A blank between two numbers works like a hyphen, and # ends the script. A trailing separator is
// accepted, a leading or doubled one is not. Each range is stored as soon as it has been read, so
// an error further on leaves it in the list: 5-6-7 stores 5 to 6 and then fails at the second
// hyphen. In 1--2 the part 1- already counts as an open range. A reversed pair like 7-3 is refused
// before anything is stored.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseScript,
    testing::Values(
        ScriptCase{"", 0, {}},
        ScriptCase{"  \t ", 0, {}},
        ScriptCase{"# 1-3", 0, {}},
        ScriptCase{"1-3 # all of it", 0, {{1, 3}}},
        ScriptCase{"5-#1-3", 0, {{5, open_end}}},
        ScriptCase{"5", 0, {{5, 5}}},
        ScriptCase{"5-", 0, {{5, open_end}}},
        ScriptCase{"-5", 0, {{1, 5}}},
        ScriptCase{"-", 0, {{1, open_end}}},
        ScriptCase{"3 - 7", 0, {{3, 7}}},
        ScriptCase{"3 7", 0, {{3, 7}}},
        ScriptCase{"7-3", 1, {}},
        ScriptCase{"7 3", 1, {}},
        ScriptCase{"1,2;3", 0, {{1, 1}, {2, 2}, {3, 3}}},
        ScriptCase{"1,", 0, {{1, 1}}},
        ScriptCase{",1", 1, {}},
        ScriptCase{"1,,2", 1, {{1, 1}}},
        ScriptCase{"1, ,2", 1, {{1, 1}}},
        ScriptCase{"0", 1, {}},
        ScriptCase{"0-5", 1, {}},
        ScriptCase{"5-0", 1, {}},
        ScriptCase{"-0", 1, {}},
        ScriptCase{"007", 0, {{7, 7}}},
        ScriptCase{"+5", 1, {}},
        ScriptCase{"5+", 1, {{5, 5}}},
        ScriptCase{"5x", 1, {{5, 5}}},
        ScriptCase{"5-6-7", 1, {{5, 6}}},
        ScriptCase{"5 6 7", 1, {{5, 6}}},
        ScriptCase{"1--2", 1, {{1, open_end}}},
        ScriptCase{"1-3,2-4", 0, {{1, 3}, {2, 4}}},
        // Every byte from 0x09 to 0x0D is a blank, the line feed of a script-file line included.
        ScriptCase{"\v1\f-\r3\n", 0, {{1, 3}}},
        ScriptCase{"\t5 ,\t6\n", 0, {{5, 5}, {6, 6}}},
        ScriptCase{"5 5", 0, {{5, 5}}},
        ScriptCase{"1,#2", 0, {{1, 1}}},
        ScriptCase{"1 ; ; 2", 1, {{1, 1}}},
        ScriptCase{"5\x82\x54", 1, {{5, 5}}},
        ScriptCase{"\x82\x54", 1, {}}));

// A bound above the highest message number is refused, however many digits it has.
INSTANTIATE_TEST_SUITE_P(
    Bounds, ParseScript,
    testing::Values(
        ScriptCase{"32767", 0, {{32767, 32767}}},
        ScriptCase{"32767-", 0, {{32767, 32767}}},
        ScriptCase{"-32767", 0, {{1, 32767}}},
        ScriptCase{"1-32767", 0, {{1, 32767}}},
        ScriptCase{"000000000000000000032767", 0, {{32767, 32767}}},
        ScriptCase{"32768", 1, {}},
        ScriptCase{"1-32768", 1, {}},
        ScriptCase{"-32768", 1, {}},
        ScriptCase{"32768-", 1, {}},
        ScriptCase{"65535", 1, {}},
        ScriptCase{"65536", 1, {}},
        ScriptCase{"65537", 1, {}},
        ScriptCase{"1-65537", 1, {}},
        ScriptCase{"4294967296", 1, {}},
        ScriptCase{"4294967297", 1, {}},
        ScriptCase{"1-4294967297", 1, {}},
        ScriptCase{"99999999999999999999", 1, {}},
        ScriptCase{"2,99999999999999999999", 1, {{2, 2}}}));

TEST(ParseScript, ScriptsAddToTheSameListWithoutSorting)
{
    reset_program_state();
    EXPECT_EQ(parse_script("10-12\n"), 0);
    EXPECT_EQ(parse_script("# nothing\n"), 0);
    EXPECT_EQ(parse_script("1-2\n"), 0);
    // The ranges stay in the order of reading, and the comment line between them adds nothing and
    // breaks nothing.
    EXPECT_EQ(stored_ranges(), (Ranges{{10, 12}, {1, 2}}));
}

TEST(ParseScript, NoStorageBeforeTheFirstElement)
{
    reset_program_state();
    // The range behind the # must not be seen, or storage would be allocated for it.
    EXPECT_EQ(parse_script("   # 1-3"), 0);
    EXPECT_EQ(parse_script(""), 0);
    EXPECT_EQ(range_list.ranges, nullptr);
    EXPECT_EQ(range_list.capacity, 0);
}

TEST(ParseScript, StorageGrowsBy128Ranges)
{
    reset_program_state();
    ASSERT_EQ(parse_script("1"), 0);
    EXPECT_EQ(range_list.capacity, 128);
    // Adds 127 ranges to the first, which fills the 128 places exactly without growing. The next
    // range is the one that needs a second block.
    for (int i = 2; i <= 128; i++)
        ASSERT_EQ(parse_script("2"), 0);
    EXPECT_EQ(range_list.capacity, 128);
    ASSERT_EQ(parse_script("3"), 0);
    EXPECT_EQ(range_list.count, 129);
    EXPECT_EQ(range_list.capacity, 256);
}

TEST(ParseScript, FortyThousandRangesAreAllStored)
{
    reset_program_state();
    // More ranges than an int16_t can count, so a 16-bit counter anywhere on the way would
    // overflow.
    const int total = 40000;
    for (int i = 0; i < total; i++) {
        // The remainder keeps every number between 1 and 32767: after 32767 the next line holds 1
        // again.
        std::string line = std::to_string(i % 32767 + 1) + "\n";
        ASSERT_EQ(parse_script(line.c_str()), 0) << "line " << i + 1;
    }
    ASSERT_EQ(range_list.count, total);
    shrink_to_fit(&range_list);
    // Growing in steps of 128 had left 313 * 128 = 40064 places, 64 of them unused.
    EXPECT_EQ(range_list.capacity, total);
    for (int i = 0; i < total; i++) {
        int number = i % 32767 + 1;
        ASSERT_EQ(range_list.ranges[i].first, number) << "range " << i;
        ASSERT_EQ(range_list.ranges[i].last, number) << "range " << i;
    }
}

TEST(ShrinkToFit, KeepsTheRangesAndFitsTheCount)
{
    reset_program_state();
    ASSERT_EQ(parse_script("1-3,5,9-"), 0);
    shrink_to_fit(&range_list);
    // Three ranges had taken a block of 128. Shrinking may move the storage, so pointers into the
    // list from before the call must not be used after it.
    EXPECT_EQ(range_list.capacity, 3);
    EXPECT_EQ(stored_ranges(), (Ranges{{1, 3}, {5, 5}, {9, open_end}}));
}

TEST(ShrinkToFit, EmptyListSucceeds)
{
    reset_program_state();
    // There is no storage yet, and asking for a size of zero must not be taken for a failed
    // allocation.
    shrink_to_fit(&range_list);
    EXPECT_EQ(range_list.count, 0);
    EXPECT_EQ(range_list.capacity, 0);

    // A list of only comments and blank lines has no storage to shrink either.
    reset_program_state();
    ASSERT_EQ(parse_script("# none\n"), 0);
    shrink_to_fit(&range_list);
    EXPECT_EQ(range_list.count, 0);
}

TEST(ReportScriptError, WritesTheMessageOnlyForStatus1)
{
    // Each capture covers one call, so the silence for status 0 is checked apart from the message
    // for status 1.
    testing::internal::CaptureStderr();
    report_script_error(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    report_script_error(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), crlf(sjis("Error: スクリプトが不正です。\n")));
}

TEST(SkipBlanks, StopsAtTheFirstOtherByte)
{
    const char text[] = " \t\n\v\f\rX";
    // Six blanks come before the X, and the result is a pointer into the same text, not a copy.
    EXPECT_EQ(skip_blanks(text), text + 6);
    const char blanks[] = "  ";
    // The terminating NUL is no blank, so the scan stops there and cannot leave the string.
    EXPECT_EQ(skip_blanks(blanks), blanks + 2);
    // 0xA0 is a space in some single-byte character sets, but here it must stop the scan like any
    // other byte.
    const char high[] = "\xa0 ";
    EXPECT_EQ(skip_blanks(high), high);
}

// Reads every line of a file with the given bytes as a script file is read.
// A line is kept with the bytes up to the NUL that read_line put after it, so
// a NUL from inside the file shows too; the length is taken from the expected line.
class ReadLine : public testing::Test {
protected:
    TempDir dir;

    std::vector<std::string> read_all(const std::string &bytes, const std::vector<size_t> &lengths)
    {
        std::string path = dir / "script.txt";
        // EXPECT is used throughout, because a function that returns a value cannot contain an
        // ASSERT.
        EXPECT_TRUE(write_file(path, bytes));
        TextInput input;
        EXPECT_TRUE(text_open(&input, path.c_str()));
        std::vector<std::string> lines;
        for (size_t n = 0;; n++) {
            char *line = read_line(&input);
            if (line == nullptr)
                break;
            // A NUL inside the line would make strlen stop too early, so the expected length is
            // used when the caller gives one.
            size_t length = n < lengths.size() ? lengths[n] : strlen(line);
            EXPECT_EQ(line[length], '\0');
            lines.emplace_back(line, length);
            // Every line is handed over to the caller, who has to free it with xfree.
            xfree(line);
        }
        EXPECT_EQ(text_close(&input), 0);
        return lines;
    }

    // For files without inner NULs; with no lengths given, each line is measured by strlen.
    std::vector<std::string> read_all(const std::string &bytes)
    {
        return read_all(bytes, {});
    }
};

TEST_F(ReadLine, EmptyFileGivesNoLine)
{
    EXPECT_EQ(read_all(""), std::vector<std::string>{});
}

TEST_F(ReadLine, KeepsTheLineFeedAndDropsCarriageReturns)
{
    EXPECT_EQ(read_all("1-3\r\n4\r\n\r\n5\n"), (std::vector<std::string>{"1-3\n", "4\n", "\n", "5\n"}));
    // Carriage returns are dropped wherever they stand, not only in front of a line feed, so 1 and
    // 2 join to 12.
    EXPECT_EQ(read_all("1\r2\r\r\n"), (std::vector<std::string>{"12\n"}));
}

TEST_F(ReadLine, LastLineWithoutLineFeed)
{
    // The missing line feed is not added, so callers cannot rely on every line ending in one.
    EXPECT_EQ(read_all("1\n2-3"), (std::vector<std::string>{"1\n", "2-3"}));
}

TEST_F(ReadLine, ControlZEndsTheInput)
{
    // The literal is split because a hex escape takes all the hex digits that follow, so the 2
    // would otherwise become part of it.
    EXPECT_EQ(read_all("1\n\x1A" "2\n"), (std::vector<std::string>{"1\n"}));
    // Text before the control byte still counts as a line, without a line feed. When the byte
    // comes first, there is no line at all.
    EXPECT_EQ(read_all("1\x1A" "2\n3\n"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(read_all("\x1A" "1\n"), std::vector<std::string>{});
}

TEST_F(ReadLine, NulInsideALineEndsItsScript)
{
    // Six bytes with the NUL in second place. The x behind it would make the script invalid if it
    // were parsed.
    std::string line("5\0x,7\n", 6);
    EXPECT_EQ(read_all(line + "8\n", {line.size()}), (std::vector<std::string>{line, "8\n"}));

    std::string path = dir / "nul.txt";
    ASSERT_TRUE(write_file(path, line));
    TextInput input;
    ASSERT_TRUE(text_open(&input, path.c_str()));
    char *read = read_line(&input);
    ASSERT_NE(read, nullptr);
    reset_program_state();
    // The line arrives whole, but the parser treats it as a C string and ends at the NUL, so the 7
    // is dropped without an error.
    EXPECT_EQ(parse_script(read), 0);
    EXPECT_EQ(stored_ranges(), (Ranges{{5, 5}}));
    xfree(read);
    text_close(&input);
}

// Takes only the parameter interface, since ReadLine already derives from testing::Test.
class ReadLongLine : public ReadLine, public testing::WithParamInterface<size_t> {};

TEST_P(ReadLongLine, IsReadWhole)
{
    // The line has the given length, its line feed included, then one short line follows.
    size_t length = GetParam();
    // One byte shorter than asked, because the line feed added below completes the length.
    std::string line(length - 1, 'x');
    line[0] = '1';
    line += '\n';
    EXPECT_EQ(read_all(line + "2\n"), (std::vector<std::string>{line, "2\n"}));
    // Without its line feed, as the last line of the file.
    std::string last = line.substr(0, length - 1);
    EXPECT_EQ(read_all("3\n" + last), (std::vector<std::string>{"3\n", last}));
}

// The lengths lie on and next to 1024 and 2048, where an off-by-one in joining the pieces of a
// long line would show, and 5000 needs several such steps.
INSTANTIATE_TEST_SUITE_P(Lengths, ReadLongLine, testing::Values(1023, 1024, 1025, 2048, 2049, 5000));

TEST_F(ReadLine, LongScriptLineParsesWhole)
{
    std::string text;
    for (int n = 1; n <= 600; n++)
        text += std::to_string(n) + ",";
    text += "601\r\n";
    // The text comes to 2297 bytes: 18 for the one-digit numbers with their commas, 270 for two
    // digits, 2004 for three and 5 for the last number with its line end. The check keeps the test
    // meaningful if the loop is changed.
    ASSERT_GT(text.size(), 2048u);
    std::vector<std::string> lines = read_all(text + "5-\n");
    ASSERT_EQ(lines.size(), 2u);
    reset_program_state();
    for (const std::string &line : lines)
        ASSERT_EQ(parse_script(line.c_str()), 0);
    ASSERT_EQ(range_list.count, 602);
    EXPECT_EQ(range_list.ranges[0].first, 1);
    // Index 600 holds number 601, the last of the long line; index 601 comes from the second line.
    EXPECT_EQ(range_list.ranges[600].last, 601);
    EXPECT_EQ(range_list.ranges[601].first, 5);
    EXPECT_EQ(range_list.ranges[601].last, open_end);
}

TEST_F(ReadLine, CrLfFileParsesLikeLfFile)
{
    const std::string lf = "10-12\n# note\n\n1-2;7\n";
    std::string crlf_text = crlf(lf);
    reset_program_state();
    for (const std::string &line : read_all(lf))
        ASSERT_EQ(parse_script(line.c_str()), 0);
    // A copy of the values, so it outlives the reset that empties the list before the second file.
    Ranges from_lf = stored_ranges();
    reset_program_state();
    for (const std::string &line : read_all(crlf_text))
        ASSERT_EQ(parse_script(line.c_str()), 0);
    EXPECT_EQ(stored_ranges(), from_lf);
    // Equal results alone could also mean that both lists are wrong in the same way, so one is
    // compared with the known ranges too.
    EXPECT_EQ(from_lf, (Ranges{{10, 12}, {1, 2}, {7, 7}}));
}

}  // namespace
