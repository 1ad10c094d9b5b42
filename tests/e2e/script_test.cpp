// Range scripts end to end: which messages a script selects and in what
// order, read from the command line or from a script file, over a base of ten
// messages titled by their numbers, with -t so that each gives its header.
#include <gtest/gtest.h>

#include "numbered_base.h"
#include "test_support.h"

namespace {

const int base_size = 10;

// The script is invalid when valid is false; then messages is empty.
struct ScriptCase {
    std::string script;
    bool valid;
    std::vector<int> messages;
};

ScriptCase selects(const std::string &script, std::vector<int> messages)
{
    return ScriptCase{script, true, std::move(messages)};
}

ScriptCase invalid(const std::string &script)
{
    return ScriptCase{script, false, {}};
}

std::ostream &operator<<(std::ostream &os, const ScriptCase &c)
{
    return os << '"' << c.script << '"';
}

struct ScriptBase {
    TempDir dir;
    ScriptBase()
    {
        EXPECT_TRUE(write_base(dir / "MAIN", build_base(numbered_messages(base_size))));
    }
    RunResult run(std::vector<std::string> args) const
    {
        args.insert(args.begin(), "-t");
        args.push_back("MAIN");
        return run_in(dir, args);
    }
};

class CommandLineScript : public testing::TestWithParam<ScriptCase> {};

TEST_P(CommandLineScript, SelectsMessagesInScriptOrder)
{
    const ScriptCase &c = GetParam();
    ScriptBase base;
    RunResult r = base.run({"--", c.script});
    EXPECT_EQ(r, (RunResult{numbered_headers(c.messages, base_size),
                            c.valid ? "" : invalid_script(),
                            c.valid ? 0 : 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineScript,
    testing::Values(
        selects("", {}), selects("   ", {}), selects("# 1-3", {}), selects("1-3 # all of it", {1, 2, 3}),
        selects("5-#1-3", {5, 6, 7, 8, 9, 10}), selects("5", {5}), selects("5-", {5, 6, 7, 8, 9, 10}),
        selects("-5", {1, 2, 3, 4, 5}), selects("-", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), selects("3 - 7", {3, 4, 5, 6, 7}),
        selects("3 7", {3, 4, 5, 6, 7}), invalid("7-3"), invalid("7 3"), selects("1,2;3", {1, 2, 3}),
        selects("1,", {1}), invalid(",1"), invalid("1,,2"), invalid("1, ,2"), invalid("0"), invalid("0-5"),
        invalid("5-0"), invalid("-0"), selects("007", {7}), invalid("+5"), invalid("5+"), invalid("5x"),
        invalid("5-6-7"), invalid("5 6 7"), invalid("1--2"), selects("1-3,2-4", {1, 2, 3, 2, 3, 4}),
        selects("3-5,1", {3, 4, 5, 1}), selects("\t1\v-\f3\r\n", {1, 2, 3}), selects("9 , 2 ; 10", {9, 2, 10}),
        // Ranges read before a bad element are never processed.
        invalid("1,7-3"), invalid("2,x"), invalid(sjis("１")),
        // The highest message number is 32767; a larger written number is invalid
        // however it would wrap in 16 or 32 bits.
        selects("32767", {}), selects("10-32767", {10}), selects("1-32767", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
        invalid("32768"), invalid("1-32768"), invalid("32768-"), invalid("65537"), invalid("1-65537"),
        invalid("4294967297"), invalid("1-4294967297"), invalid("99999999999999999999"),
        selects("00000000000000000000000010", {10})));

// Script files: every line is a script; the file is read as text, CR bytes
// dropped and 0x1A ending it.  invalid_line is 0 when the file is valid.
struct FileCase {
    const char *name;
    std::string bytes;
    std::vector<int> messages;
    int invalid_line;
};

std::ostream &operator<<(std::ostream &os, const FileCase &c)
{
    return os << c.name;
}

class ScriptFile : public testing::TestWithParam<FileCase> {};

TEST_P(ScriptFile, SelectsMessagesOfEveryLine)
{
    const FileCase &c = GetParam();
    ScriptBase base;
    ASSERT_TRUE(write_file(base.dir / "LIST.TXT", c.bytes));
    RunResult r = base.run({"-f", "LIST.TXT"});
    EXPECT_EQ(r, (RunResult{numbered_headers(c.messages, base_size),
                            c.invalid_line == 0 ? "" : "LIST.TXT: " + std::to_string(c.invalid_line) + ": " +
                                invalid_script(),
                            c.invalid_line == 0 ? 0 : 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptFile,
    testing::Values(
        FileCase{"LinesInFileOrder", "10-12\n1-2\n", {10, 1, 2}, 0},
        FileCase{"CrLfLineEnds", "3\r\n1-2\r\n", {3, 1, 2}, 0},
        // Dropping the CR joins the digits into 10, where a blank would have made 1 to 0.
        FileCase{"CarriageReturnDropped", "1\r0\n", {10}, 0},
        FileCase{"LastLineWithoutLineFeed", "1\n2", {1, 2}, 0},
        FileCase{"EndOfFileByte", "2\n\x1a" "5\n", {2}, 0},
        FileCase{"EndOfFileByteHidesInvalidLine", "1\n\x1a" "7-3\n", {1}, 0},
        FileCase{"NulEndsLineScript", std::string("4\0 9\n6\n", 7), {4, 6}, 0},
        // Read whole: cut at 1024 bytes, it would read as 5 and then -6.
        FileCase{"LineLongerThan1024Bytes", std::string(1023, ' ') + "5-6\n", {5, 6}, 0},
        FileCase{"OnlyBlankAndCommentLines", "\n   \n# 1-3\n\r\n", {}, 0},
        FileCase{"EmptyFile", "", {}, 0},
        FileCase{"InvalidThirdLine", "1\n2\n7-3\n4\n", {}, 3},
        FileCase{"BlankAndCommentLinesAreCounted", "\n# one\n\n0\n", {}, 4},
        FileCase{"InvalidLineAfterCrLf", "1\r\n7-3\r\n", {}, 2}),
    [](const testing::TestParamInfo<FileCase> &info) { return std::string(info.param.name); });

// A script file of 40,000 one-number lines gives 40,000 ranges, all processed in order.
TEST(ScriptFile, FortyThousandRanges)
{
    ScriptBase base;
    std::string lines;
    std::vector<int> messages;
    for (int i = 0; i < 40000; i++) {
        int n = i % base_size + 1;
        lines += std::to_string(n) + "\n";
        messages.push_back(n);
    }
    ASSERT_TRUE(write_file(base.dir / "LIST.TXT", lines));
    RunResult r = base.run({"-f", "LIST.TXT"});
    EXPECT_TRUE(r.out == numbered_headers(messages, base_size)) << "output of " << r.out.size() << " bytes differs";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
