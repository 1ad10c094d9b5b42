// The command line end to end: its failures and their messages, where the IDX
// and BBS names come from, and options standing anywhere among the words.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "numbered_base.h"
#include "test_support.h"

namespace {

std::string banner()
{
    return "QUASTORN version 1.1 Copyright (C) 2026 the quastorn developers \r\n";
}

std::string scanner_message(const std::string &text)
{
    return quastorn_path() + ": " + text + "\r\n";
}

std::string reported(const std::string &utf8_message)
{
    return error_prefix + crlf(sjis(utf8_message + "\n"));
}

// A working directory holding the base MAIN of ten numbered messages, the
// script file LIST.TXT (messages 2 and 1) and BAD.TXT, whose third line is invalid.
struct CommandLineDir {
    TempDir dir;
    CommandLineDir()
    {
        EXPECT_TRUE(write_base(dir / "MAIN", build_base(numbered_messages(10))));
        EXPECT_TRUE(write_file(dir / "LIST.TXT", "2\n1\n"));
        EXPECT_TRUE(write_file(dir / "BAD.TXT", "1\n# two\n7-3\n4\n"));
        EXPECT_TRUE(write_file(dir / "100%s%d.TXT", "x\n"));
        EXPECT_EQ(mkdir((dir / "SCRIPTS").c_str(), 0755), 0);
    }
    RunResult run(const std::vector<std::string> &args) const
    {
        return run_in(dir, args);
    }
};

struct FailureCase {
    const char *name;
    std::vector<std::string> args;
    std::string (*err)();
};

std::ostream &operator<<(std::ostream &os, const FailureCase &c)
{
    return os << c.name;
}

class CommandLineFailure : public testing::TestWithParam<FailureCase> {};

// Every failure ends with status 1 before anything reaches standard output.
TEST_P(CommandLineFailure, ReportsAndEndsWithStatusOne)
{
    CommandLineDir dir;
    RunResult r = dir.run(GetParam().args);
    EXPECT_EQ(r, (RunResult{"", GetParam().err(), 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineFailure,
    testing::Values(
        FailureCase{"NoWords", {}, [] { return banner() + usage_text(); }},
        FailureCase{"UnrecognizedOption",
                    {"-x", "1", "MAIN"},
                    [] { return scanner_message("unrecognized option '-x'") + usage_text(); }},
        FailureCase{"UnrecognizedLetterInGroup",
                    {"1", "-tx", "MAIN"},
                    [] { return scanner_message("unrecognized option '-x'") + usage_text(); }},
        FailureCase{"QuestionMarkIsNoOption",
                    {"-?", "1", "MAIN"},
                    [] { return scanner_message("unrecognized option '-?'") + usage_text(); }},
        FailureCase{"ColonIsNoOption",
                    {"-:", "1", "MAIN"},
                    [] { return scanner_message("unrecognized option '-:'") + usage_text(); }},
        FailureCase{"HyphenAfterFlag",
                    {"-t-", "1", "MAIN"},
                    [] { return scanner_message("unrecognized option '--'") + usage_text(); }},
        // Without the word of two hyphens a script that begins with a hyphen reads as options.
        FailureCase{"ScriptWithLeadingHyphenReadAsOptions",
                    {"-5", "MAIN"},
                    [] { return scanner_message("unrecognized option '-5'") + usage_text(); }},
        FailureCase{"MissingArgumentAtTheEnd",
                    {"1", "MAIN", "-f"},
                    [] { return scanner_message("option '-f' requires an argument") + usage_text(); }},
        FailureCase{"MissingIdxArgument",
                    {"1", "-I"},
                    [] { return scanner_message("option '-I' requires an argument") + usage_text(); }},
        FailureCase{"OnlyOptions", {"-t"}, [] { return reported("スクリプトがありません。") + usage_text(); }},
        FailureCase{"OnlyTheEndOfOptions",
                    {"-t", "--"},
                    [] { return reported("スクリプトがありません。") + usage_text(); }},
        FailureCase{"InvalidScript", {"7-3", "MAIN"}, [] { return invalid_script(); }},
        FailureCase{"InvalidScriptAfterOptions", {"-t", "1,,2", "MAIN"}, [] { return invalid_script(); }},
        FailureCase{"ScriptFileMissing",
                    {"-f", "NOFILE.TXT", "MAIN"},
                    [] { return cannot_open("スクリプト", "NOFILE.TXT"); }},
        // The word after -f is its argument even when it looks like an option.
        FailureCase{"ScriptFileNamedLikeAnOption",
                    {"-f", "-t", "MAIN"},
                    [] { return cannot_open("スクリプト", "-t"); }},
        // -ft takes t as the name of the script file.
        FailureCase{"ArgumentRightAfterLetter", {"-ft", "MAIN"}, [] { return cannot_open("スクリプト", "t"); }},
        FailureCase{"ScriptFileIsADirectory",
                    {"-f", "SCRIPTS", "MAIN"},
                    [] { return cannot_open("スクリプト", "SCRIPTS"); }},
        // The name is an argument of the message, never part of its format.
        FailureCase{"ScriptFileNameWithPercentSigns",
                    {"-f", "100%s%d.TXT", "MAIN"},
                    [] { return "100%s%d.TXT: 1: " + invalid_script(); }},
        FailureCase{"InvalidThirdLineOfScriptFile",
                    {"-f", "BAD.TXT", "MAIN"},
                    [] { return "BAD.TXT: 3: " + invalid_script(); }},
        FailureCase{"NoNames",
                    {"1-5"},
                    [] { return reported("IDX/BBSファイルの指定がありません。") + usage_text(); }},
        FailureCase{"NoNamesWithScriptFile",
                    {"-f", "LIST.TXT"},
                    [] { return reported("IDX/BBSファイルの指定がありません。") + usage_text(); }}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// The scanner names the program by word 0, the reports by the fixed name.
TEST(CommandLine, ProgramStartedUnderAnotherName)
{
    TempDir dir;
    ASSERT_EQ(symlink(quastorn_path().c_str(), (dir / "renamed").c_str()), 0);
    RunOptions options;
    options.cwd = dir.path;
    RunResult r = run_command("./renamed", {"1", "-x"}, options);
    EXPECT_EQ(r, (RunResult{"", "./renamed: unrecognized option '-x'\r\n" + usage_text(), 1}));
    r = run_command("./renamed", {"-t"}, options);
    EXPECT_EQ(r, (RunResult{"", reported("スクリプトがありません。") + usage_text(), 1}));
}

// A script line too long for the memory there is ends the run with status 3
// and the notice written straight to standard error.
TEST(CommandLine, ExhaustedMemoryEndsWithStatusThree)
{
    if (under_address_sanitizer)
        GTEST_SKIP() << address_limit_skip;
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "HUGE.TXT", std::string(100 * 1024 * 1024, ' ')));
    ASSERT_TRUE(write_file(dir / "MAIN.IDX", ""));
    RunOptions options;
    options.cwd = dir.path;
    options.memory_limit = 64L * 1024 * 1024;
    RunResult r = run_quastorn({"-f", "HUGE.TXT", "MAIN"}, options);
    EXPECT_EQ(r, (RunResult{"", "\r\nAbnormal program termination\r\n", 3}));
}

// The names come out in the BBS open error: the IDX file is placed where the
// derived IDX name points, holding one message, and the BBS file is left out.
struct NameCase {
    const char *name;
    std::vector<std::string> args;
    std::string idx_name;
    std::string bbs_name;
};

std::ostream &operator<<(std::ostream &os, const NameCase &c)
{
    return os << c.name;
}

class NameDerivation : public testing::TestWithParam<NameCase> {};

TEST_P(NameDerivation, OpensTheDerivedFiles)
{
    const NameCase &c = GetParam();
    TempDir dir;
    std::string idx = c.idx_name;
    for (size_t slash = idx.find('/'); slash != std::string::npos; slash = idx.find('/', slash + 1))
        ASSERT_EQ(mkdir((dir / idx.substr(0, slash)).c_str(), 0755), 0);
    ASSERT_TRUE(write_file(dir / idx, build_base(numbered_messages(1)).idx));
    ASSERT_TRUE(write_file(dir / "LIST.TXT", "1\n"));
    ASSERT_TRUE(write_file(dir / "OTHER.IDX", build_base(numbered_messages(3)).idx));
    RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r, (RunResult{numbered_header(1, 1) + crlf("-- \b\n"), cannot_open("BBS", c.bbs_name), 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameDerivation,
    testing::Values(
        NameCase{"BackslashesBecomeSlashes", {"-I", "A:\\BBS\\MAIN.IDX", "1-5"}, "A:/BBS/MAIN.IDX", "A:/BBS/MAIN.BBS"},
        NameCase{"IdxFromBbs", {"-B", "NEWS.BBS", "1"}, "NEWS.IDX", "NEWS.BBS"},
        NameCase{"BothNamesGiven", {"-I", "NEWS.IDX", "-B", "DATA\\MSG.TXT", "1"}, "NEWS.IDX", "DATA/MSG.TXT"},
        NameCase{"BbsFromIdxWithoutExtension", {"-I", "NEWS", "1"}, "NEWS", "NEWS.BBS"},
        NameCase{"BbsFromIdxInDirectoryWithDot", {"-I", "V1.0/NEWS", "1"}, "V1.0/NEWS", "V1.0/NEWS.BBS"},
        NameCase{"BaseNameBeatsOptions",
                 {"-I", "OTHER.IDX", "-B", "OTHER.BBS", "1-5", "MAIN"},
                 "MAIN.IDX",
                 "MAIN.BBS"},
        NameCase{"BaseNameKeepsItsExtension", {"1", "MAIN.IDX"}, "MAIN.IDX.IDX", "MAIN.IDX.BBS"},
        NameCase{"BaseNameKeepsItsBackslashes", {"1", "DIR\\MAIN"}, "DIR\\MAIN.IDX", "DIR\\MAIN.BBS"},
        NameCase{"ScriptFileLeavesThePositionalWordAsBaseName", {"-f", "LIST.TXT", "MAIN"}, "MAIN.IDX", "MAIN.BBS"},
        // With -f the first positional word is the base name, wherever the option stands.
        NameCase{"ScriptFileAfterPositionalWords", {"1-5", "MAIN", "-f", "LIST.TXT"}, "1-5.IDX", "1-5.BBS"},
        NameCase{"ThirdPositionalWordIgnored", {"1", "MAIN", "EXTRA"}, "MAIN.IDX", "MAIN.BBS"},
        NameCase{"ScriptWithLeadingHyphenAfterEndOfOptions", {"--", "-5", "MAIN"}, "MAIN.IDX", "MAIN.BBS"},
        NameCase{"BaseNameWithLeadingHyphenAfterEndOfOptions", {"1", "--", "-3", "MAIN"}, "-3.IDX", "-3.BBS"},
        // 表 is 0x95 0x5C: its second byte is no backslash and stays, the real one becomes a slash.
        NameCase{"DoubleByteCharacterKeepsItsSecondByte",
                 {"-I", sjis("表示") + "\\MAIN.IDX", "1"},
                 sjis("表示") + "/MAIN.IDX",
                 sjis("表示") + "/MAIN.BBS"},
        NameCase{"DoubleByteCharacterInBbsArgument",
                 {"-B", sjis("表") + "\\MAIN.BBS", "1"},
                 sjis("表") + "/MAIN.IDX",
                 sjis("表") + "/MAIN.BBS"}),
    [](const testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

// The IDX name shows in the IDX open error as it was derived.
TEST(NameDerivation, IdxOpenErrorNamesTheConvertedPath)
{
    TempDir dir;
    RunResult r = run_in(dir, {"-I", "A:\\BBS\\MAIN.IDX", "1-5"});
    EXPECT_EQ(r, (RunResult{"", cannot_open("IDX", "A:/BBS/MAIN.IDX"), 1}));
}

// Standard error is a text stream: a line feed inside a file name leaves as CR LF.
TEST(NameDerivation, LineFeedInNameLeavesAsCrLf)
{
    TempDir dir;
    RunResult r = run_in(dir, {"1", "NEW\nS"});
    EXPECT_EQ(r, (RunResult{"", cannot_open("IDX", "NEW\r\nS.IDX"), 1}));
}

// Options stand anywhere among the words; the positional words keep their order.
struct ScanCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<int> messages;
    bool titles_only;
};

std::ostream &operator<<(std::ostream &os, const ScanCase &c)
{
    return os << c.name;
}

class OptionPlacement : public testing::TestWithParam<ScanCase> {};

TEST_P(OptionPlacement, SelectsTheMessages)
{
    const ScanCase &c = GetParam();
    CommandLineDir dir;
    RunResult r = dir.run(c.args);
    EXPECT_EQ(r, (RunResult{c.titles_only ? numbered_headers(c.messages, 10) : numbered_blocks(c.messages, 10),
                            "",
                            0}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionPlacement,
    testing::Values(
        ScanCase{"FlagFirst", {"-t", "1-3", "MAIN"}, {1, 2, 3}, true},
        ScanCase{"FlagBetween", {"1-3", "-t", "MAIN"}, {1, 2, 3}, true},
        ScanCase{"FlagLast", {"1-3", "MAIN", "-t"}, {1, 2, 3}, true},
        ScanCase{"ArgumentInNextWord", {"-f", "LIST.TXT", "MAIN"}, {2, 1}, false},
        ScanCase{"ArgumentInSameWord", {"-fLIST.TXT", "MAIN"}, {2, 1}, false},
        ScanCase{"ArgumentAfterGroupedFlag", {"-tfLIST.TXT", "MAIN"}, {2, 1}, true},
        ScanCase{"ScriptFileAfterBaseName", {"MAIN", "-f", "LIST.TXT"}, {2, 1}, false},
        ScanCase{"OptionArgumentIsNoPositionalWord", {"1-3", "-I", "X.IDX", "MAIN"}, {1, 2, 3}, false},
        ScanCase{"NamesFromIdxOption", {"-I", "MAIN.IDX", "2"}, {2}, false},
        ScanCase{"NamesFromAttachedIdxArgument", {"-IMAIN.IDX", "2"}, {2}, false},
        ScanCase{"NamesFromBbsOptionAfterScript", {"2", "-BMAIN.BBS"}, {2}, false},
        ScanCase{"LaterIdxOptionWins", {"-I", "X.IDX", "-t", "2", "-I", "MAIN.IDX"}, {2}, true},
        ScanCase{"LaterScriptFileWins", {"-f", "NOFILE.TXT", "-f", "LIST.TXT", "MAIN"}, {2, 1}, false},
        ScanCase{"ScriptWithLeadingHyphen", {"--", "-5", "MAIN"}, {1, 2, 3, 4, 5}, false},
        ScanCase{"WordsAfterEndOfOptions", {"-t", "3-4", "--", "MAIN"}, {3, 4}, true},
        ScanCase{"SingleHyphenIsAScript", {"-", "MAIN", "-t"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true}),
    [](const testing::TestParamInfo<ScanCase> &info) { return std::string(info.param.name); });

}  // namespace
