// The shared string, file name and storage helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base_builder.h"
#include "util/memory.h"
#include "util/sjis.h"

namespace {

// A writable NUL-terminated copy of the bytes; the bytes may hold NULs of their own.
std::vector<char> writable(const std::string &bytes)
{
    std::vector<char> text(bytes.begin(), bytes.end());
    text.push_back('\0');
    return text;
}

// Offset of the position in the text, or -1 for null.
long offset_in(const std::vector<char> &text, const char *position)
{
    return position == nullptr ? -1 : static_cast<long>(position - text.data());
}

struct StrchrCase {
    std::string text;
    int byte;
    long expected;  // offset of the match, -1 for none
};

void PrintTo(const StrchrCase &c, std::ostream *os)
{
    *os << testing::PrintToString(c.text) << " for " << c.byte;
}

class SjisStrchr : public testing::TestWithParam<StrchrCase> {};

TEST_P(SjisStrchr, FindsOnlySingleByteOccurrences)
{
    const StrchrCase &c = GetParam();
    std::vector<char> text = writable(c.text);
    EXPECT_EQ(offset_in(text, sjis_strchr(text.data(), c.byte)), c.expected);
}

// 表 is 0x95 0x5C: its second byte is the backslash.  あ is 0x82 0xA0.
INSTANTIATE_TEST_SUITE_P(
    Table, SjisStrchr,
    testing::Values(
        StrchrCase{"ABC", 'B', 1},
        StrchrCase{"ABC", 'D', -1},
        StrchrCase{"\x95\x5C", '\\', -1},
        StrchrCase{"\x95\x5C\\", '\\', 2},
        StrchrCase{"\\\x95\x5C", '\\', 0},
        StrchrCase{"A\x95\x5C", 0x95, -1},
        StrchrCase{"\x82\xA0x", 'x', 2},
        StrchrCase{"\x82\xA0x", 0xA0, -1},
        // Lead bytes run from 0x81 to 0x9F and from 0xE0 to 0xFC; the bytes around
        // those bounds, half-width katakana included, are single bytes.
        StrchrCase{"\x80\\", '\\', 1},
        StrchrCase{"\x81\\", '\\', -1},
        StrchrCase{"\x9F\\", '\\', -1},
        StrchrCase{"\xA0\\", '\\', 1},
        StrchrCase{"\xB1\\", '\\', 1},
        StrchrCase{"\xB1\\", 0xB1, 0},
        StrchrCase{"\xDF\\", '\\', 1},
        StrchrCase{"\xE0\\", '\\', -1},
        StrchrCase{"\xFC\\", '\\', -1},
        StrchrCase{"\xFD\\", '\\', 1},
        // A lead byte right before the end: the search stops at the terminating NUL
        // and never looks at what lies behind it.
        StrchrCase{"AB\x95", 'B', 1},
        StrchrCase{"AB\x95", 0x95, -1},
        StrchrCase{std::string("\x95\0\\", 3), '\\', -1},
        StrchrCase{std::string("A\x95\0B", 4), 'B', -1},
        // NUL is found at the end of the text.
        StrchrCase{"", '\0', 0},
        StrchrCase{"abc", '\0', 3},
        StrchrCase{"A\x95", '\0', 2},
        StrchrCase{"\x95\x5C", '\0', 2}));

TEST(SjisReplaceChar, ReplacesOnlyTheFirstOccurrence)
{
    std::vector<char> text = writable("a\\b\\c");
    EXPECT_EQ(offset_in(text, sjis_replace_char(text.data(), '\\', '/')), 1);
    EXPECT_STREQ(text.data(), "a/b\\c");
}

TEST(SjisReplaceChar, LeavesTheTextAloneWhenNothingMatches)
{
    std::vector<char> text = writable("\x95\x5C" "abc");
    EXPECT_EQ(sjis_replace_char(text.data(), '\\', '/'), nullptr);
    EXPECT_STREQ(text.data(), "\x95\x5C" "abc");
}

struct ReplaceAllCase {
    std::string text;
    int from;
    int to;
    std::string expected;
};

void PrintTo(const ReplaceAllCase &c, std::ostream *os)
{
    *os << testing::PrintToString(c.text) << " " << c.from << " to " << c.to;
}

class SjisReplaceAll : public testing::TestWithParam<ReplaceAllCase> {};

TEST_P(SjisReplaceAll, ReplacesEverySingleByteOccurrence)
{
    const ReplaceAllCase &c = GetParam();
    std::vector<char> text = writable(c.text);
    EXPECT_EQ(sjis_replace_all(text.data(), c.from, c.to), text.data());
    EXPECT_EQ(std::string(text.data()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SjisReplaceAll,
    testing::Values(
        ReplaceAllCase{"C:\\DIR\\SUB\\", '\\', '/', "C:/DIR/SUB/"},
        ReplaceAllCase{sjis("C:\\表\\十\\"), '\\', '/', sjis("C:/表/十/")},
        ReplaceAllCase{sjis("表示"), '\\', '/', sjis("表示")},
        ReplaceAllCase{"", '\\', '/', ""},
        // Each search starts behind the byte just replaced: a byte replaced by itself
        // ends the walk, and a replacement that is a lead byte does not swallow the
        // next occurrence.
        ReplaceAllCase{"aaa", 'a', 'a', "aaa"},
        ReplaceAllCase{"\\\\x", '\\', 0x81, "\x81\x81x"},
        ReplaceAllCase{"x\\\x95", '\\', '/', "x/\x95"}));

TEST(SjisHelpers, ReplaceAllOnThePathOfAnArgument)
{
    // The path D:\表\A.IDX keeps the backslash byte inside 表.
    std::vector<char> text = writable(sjis("D:\\表\\A.IDX"));
    sjis_replace_all(text.data(), '\\', '/');
    EXPECT_EQ(std::string(text.data()), "D:/\x95\x5C/A.IDX");
}

struct ExtensionCase {
    std::string path;
    long expected;  // offset of the dot, -1 for none
};

void PrintTo(const ExtensionCase &c, std::ostream *os)
{
    *os << testing::PrintToString(c.path);
}

class FindExtension : public testing::TestWithParam<ExtensionCase> {};

TEST_P(FindExtension, FindsTheDotOfTheLastComponent)
{
    const ExtensionCase &c = GetParam();
    std::vector<char> path = writable(c.path);
    EXPECT_EQ(offset_in(path, find_extension(path.data())), c.expected);
    EXPECT_EQ(std::string(path.data()), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FindExtension,
    testing::Values(
        ExtensionCase{"", -1},
        ExtensionCase{"MAIN", -1},
        ExtensionCase{"MAIN.IDX", 4},
        ExtensionCase{"MAIN.", 4},
        ExtensionCase{"A.B.C", 3},
        ExtensionCase{".profile", 0},
        ExtensionCase{".", -1},
        ExtensionCase{"..", -1},
        ExtensionCase{"...", 2},
        ExtensionCase{".x.", 2},
        // A drive prefix is an ASCII letter and a colon at the start of a path without "/".
        ExtensionCase{"A:", -1},
        ExtensionCase{"A:MAIN", -1},
        ExtensionCase{"A:MAIN.BBS", 6},
        ExtensionCase{"A:.IDX", 2},
        ExtensionCase{"A:.", -1},
        ExtensionCase{"z:..", -1},
        ExtensionCase{"1:.", 2},
        ExtensionCase{"@:.", 2},
        ExtensionCase{"[:.", 2},
        ExtensionCase{"`:.", 2},
        ExtensionCase{"{:.", 2},
        ExtensionCase{"/x/a:.", 5},
        // Only "/" separates components.
        ExtensionCase{"DIR.X/MAIN", -1},
        ExtensionCase{"DIR.X/MAIN.IDX", 10},
        ExtensionCase{"DIR.X/", -1},
        ExtensionCase{"DIR.X/.", -1},
        ExtensionCase{"DIR.X/..", -1},
        ExtensionCase{"DIR/.IDX", 4},
        ExtensionCase{"A:DIR.X/MAIN", -1},
        ExtensionCase{"DIR.X\\MAIN", 3}));

struct SetExtensionCase {
    std::string path;
    std::string extension;
    std::string expected;
};

void PrintTo(const SetExtensionCase &c, std::ostream *os)
{
    *os << testing::PrintToString(c.path) << " with " << c.extension;
}

class SetExtension : public testing::TestWithParam<SetExtensionCase> {};

TEST_P(SetExtension, ReplacesOrAppends)
{
    const SetExtensionCase &c = GetParam();
    // Callers give the path exactly the room of both lengths plus one.
    size_t room = c.path.size() + c.extension.size() + 1;
    char *path = static_cast<char *>(xmalloc(room));
    memcpy(path, c.path.c_str(), c.path.size() + 1);
    set_extension(path, c.extension.c_str());
    EXPECT_EQ(std::string(path), c.expected);
    xfree(path);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetExtension,
    testing::Values(
        SetExtensionCase{"MAIN", ".IDX", "MAIN.IDX"},
        SetExtensionCase{"MAIN.TXT", ".IDX", "MAIN.IDX"},
        SetExtensionCase{"MAIN.", ".BBS", "MAIN.BBS"},
        SetExtensionCase{"MAIN.EXTENSION", ".I", "MAIN.I"},
        SetExtensionCase{"A.B.C", ".D", "A.B.D"},
        SetExtensionCase{"", ".IDX", ".IDX"},
        SetExtensionCase{".profile", ".IDX", ".IDX"},
        SetExtensionCase{".", ".IDX", "..IDX"},
        SetExtensionCase{"..", ".IDX", "...IDX"},
        SetExtensionCase{"A:", ".IDX", "A:.IDX"},
        SetExtensionCase{"A:.", ".IDX", "A:..IDX"},
        SetExtensionCase{"A:B.TXT", ".BBS", "A:B.BBS"},
        SetExtensionCase{"DIR.X/MAIN", ".IDX", "DIR.X/MAIN.IDX"},
        SetExtensionCase{"DIR.X/..", ".IDX", "DIR.X/...IDX"},
        SetExtensionCase{"DIR.X\\MAIN", ".IDX", "DIR.IDX"}));

TEST(DupString, MakesAnIndependentCopy)
{
    for (const std::string &text : {std::string(), std::string("MAIN.IDX"), sjis("表示 \\ テスト")}) {
        char *copy = dup_string(text.c_str());
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, text.c_str());
        EXPECT_EQ(std::string(copy), text);
        EXPECT_EQ(strlen(copy), text.size());
        xfree(copy);
    }
}

TEST(Storage, ReallocOfNullWithSizeZeroGivesAValidBlock)
{
    void *block = xrealloc(nullptr, 0);
    EXPECT_NE(block, nullptr);
    // The empty block can grow like any other.
    block = xrealloc(block, 4);
    ASSERT_NE(block, nullptr);
    memcpy(block, "abc", 4);
    xfree(block);
}

TEST(Storage, ReallocKeepsTheContents)
{
    char *block = static_cast<char *>(xrealloc(nullptr, 3));
    memcpy(block, "xyz", 3);
    block = static_cast<char *>(xrealloc(block, 100000));
    EXPECT_EQ(std::string(block, 3), "xyz");
    block = static_cast<char *>(xrealloc(block, 2));
    EXPECT_EQ(std::string(block, 2), "xy");
    xfree(block);
    xfree(nullptr);
}

TEST(StorageDeathTest, ExhaustedMemoryEndsWithStatus3)
{
    volatile size_t huge = SIZE_MAX;
    EXPECT_EXIT(xmalloc(huge), testing::ExitedWithCode(3), "\r\nAbnormal program termination\r\n");
    EXPECT_EXIT(xrealloc(xmalloc(1), huge), testing::ExitedWithCode(3), "Abnormal program termination");
}

}  // namespace
