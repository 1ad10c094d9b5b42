// quastorn -u end to end: both streams in UTF-8 with Unix line ends, texts
// that are no CP932 or that a chunk boundary cuts, the diagnostics, the
// command-line words and binary data file names in UTF-8, --help and --version.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cwchar>
#include <dirent.h>
#include <iconv.h>
#include <set>
#include <sys/stat.h>

#include "numbered_base.h"
#include "test_support.h"

namespace {

// Valid CP932 as UTF-8, converted by the C library's iconv on its own.
std::string utf8(const std::string &cp932)
{
    iconv_t cd = iconv_open("UTF-8", "CP932");
    std::string out(cp932.size() * 3 + 1, '\0');
    char *in = const_cast<char *>(cp932.data());
    size_t in_left = cp932.size();
    char *to = &out[0];
    size_t out_left = out.size();
    size_t r = iconv(cd, &in, &in_left, &to, &out_left);
    iconv_close(cd);
    EXPECT_NE(r, static_cast<size_t>(-1)) << "no valid CP932";
    out.resize(out.size() - out_left);
    return out;
}

// The text with every CR LF as LF.
std::string unix_lines(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

// What a run without -u writes, as the UTF-8 text that -u writes for it.
std::string as_utf8_mode(const std::string &output)
{
    return unix_lines(utf8(output));
}

const std::string fffd = "\xEF\xBF\xBD";

// The sample base, read without and with -u: the same text, converted and with Unix line ends.
struct SampleCase {
    const char *name;
    std::vector<std::string> options;  // without -u
    std::vector<std::string> utf8_options;
};

void PrintTo(const SampleCase &c, std::ostream *os) { *os << c.name; }

class SampleBase : public testing::TestWithParam<SampleCase> {};

TEST_P(SampleBase, ConvertsTheWholeOutput)
{
    std::vector<std::string> plain_words = GetParam().options;
    std::vector<std::string> utf8_words = GetParam().utf8_options;
    for (const char *word : {"-D", "1-", QUASTORN_SAMPLE_BASE}) {
        plain_words.push_back(word);
        utf8_words.push_back(word);
    }
    RunResult plain = run_quastorn(plain_words);
    ASSERT_EQ(plain.status, 0);
    ASSERT_NE(plain.out.find('\x82'), std::string::npos) << "the sample holds Japanese text";
    EXPECT_EQ(run_quastorn(utf8_words), (RunResult{as_utf8_mode(plain.out), "", 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SampleBase,
    testing::Values(SampleCase{"Standard", {}, {"-u"}}, SampleCase{"Compatible", {"-c"}, {"-c", "-u"}},
                    SampleCase{"TitlesOnly", {"-t"}, {"-tu"}}, SampleCase{"CompatibleTitles", {"-ct"}, {"-uct"}}));

// The compatible layout's heading names the files as the user gave them.
TEST(Utf8Compatible, HeadingNamesTheFilesInUtf8)
{
    TempDir dir;
    BaseBytes base = build_base(numbered_messages(2));
    ASSERT_TRUE(write_base(dir / "B", base));
    ASSERT_TRUE(write_base(dir / "ベース", base));
    RunResult plain = run_quastorn({"-c", "1-", dir / "B"});
    ASSERT_EQ(plain.status, 0);
    std::string expected = as_utf8_mode(plain.out);
    const std::string from = dir / "B.";
    const std::string to = dir / "ベース.";
    size_t replaced = 0;
    for (size_t at = 0; (at = expected.find(from, at)) != std::string::npos; at += to.size(), replaced++)
        expected.replace(at, from.size(), to);
    EXPECT_EQ(replaced, 4u);
    EXPECT_EQ(run_quastorn({"-c", "-u", "1-", dir / "ベース"}), (RunResult{expected, "", 0}));
}

// One message whose text is the given bytes, read with -u.
RunResult run_text(const TempDir &dir, const std::string &text, std::vector<std::string> words = {"-u"})
{
    std::vector<Message> messages = numbered_messages(2);
    messages[0].text = text;
    EXPECT_TRUE(write_base(dir / "MAIN", build_base(messages)));
    words.push_back("1-2");
    words.push_back(dir / "MAIN");
    return run_quastorn(words);
}

// A text's bytes and the UTF-8 that -u writes for them.
struct TextCase {
    const char *name;
    std::string text;
    std::string utf8;
};

void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

class Utf8Text : public testing::TestWithParam<TextCase> {};

// The layout's lines before and after the text come out converted as ever.
TEST_P(Utf8Text, ConvertsTheText)
{
    const TextCase &c = GetParam();
    TempDir dir;
    std::string expected = as_utf8_mode(numbered_header(1, 2, 0, static_cast<long long>(c.text.size())) +
                                        crlf("-- \b\n")) +
                           c.utf8 + as_utf8_mode(numbered_block(2, 2));
    RunResult r = run_text(dir, c.text);
    EXPECT_EQ(r, (RunResult{expected, "", 0}));
}

const std::string a16383(16383, 'a');

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Text,
    testing::Values(
        TextCase{"LineEnds", "one\r\ntwo\nthree\rfour\r\r\n", "one\ntwo\nthree\rfour\r\n"},
        TextCase{"InvalidSequences", "A\x80" "B\x85\x40" "C\xFF\x82\xA0\r\n", "A" + fffd + "B" + fffd + "@C" + fffd + "\xE3\x81\x82\n"},
        TextCase{"LeadByteAtTheEnd", "abc\x82", "abc" + fffd},
        TextCase{"LeadByteBeforeCrLf", "abc\x82\r\n", "abc" + fffd + "\n"},
        TextCase{"CharacterAcrossTheChunkBoundary", a16383 + "\x82\xA0" "\r\n", a16383 + "\xE3\x81\x82\n"},
        TextCase{"CrLfAcrossTheChunkBoundary", a16383 + "\r\n", a16383 + "\n"},
        TextCase{"LoneCrAtTheChunkBoundary", a16383 + "\rx", a16383 + "\rx"},
        TextCase{"LeadByteEndsTheLastChunk", a16383 + "\x82", a16383 + fffd},
        TextCase{"NulAndControls", std::string("a\0\x1A\b", 4), std::string("a\0\x1A\b", 4)}));

// The column test's message: its title, posted 1996-01-01 (a Sunday), by SYSOP.
Message titled(const std::string &title)
{
    Message m;
    m.fields.title = title;
    m.fields.user_id = "SYSOP";
    m.fields.handle = sjis("管理人");
    m.text = "x\r\n";
    return m;
}

// The display width of UTF-8 text, as the C library's wcwidth counts it.
int display_width(const std::string &text)
{
    const char *saved = setlocale(LC_CTYPE, nullptr);
    std::string old = saved == nullptr ? "C" : saved;
    EXPECT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    std::wstring wide(text.size() + 1, L'\0');
    size_t n = mbstowcs(&wide[0], text.c_str(), wide.size());
    EXPECT_NE(n, static_cast<size_t>(-1)) << "no valid UTF-8";
    int width = wcswidth(wide.c_str(), n);
    setlocale(LC_CTYPE, old.c_str());
    return width;
}

// On a terminal, written at once: double-byte, half-width katakana and
// ASCII titles keep the columns, as do a title cut in its last character.
TEST(Utf8Columns, StayAlignedOnATerminal)
{
    TempDir dir;
    std::vector<Message> messages = {titled(sjis("ボード開設のお知らせ")), titled(sjis("ｼｽｵﾍﾟからのお知らせ")),
                                     titled("ASCII title"), titled(sjis("全角文字だけで二十六文字ある長い題名をここに書いておく")),
                                     titled(sjis("ﾊﾝｶｸｶﾀｶﾅﾀﾞｹﾃﾞｺﾞｼﾞｭｳｲﾁﾊﾞｲﾄﾉﾀｲﾄﾙｦｺｺﾆｶｲﾃｵｸﾖｺﾚﾃﾞｲｲ"))};
    messages[1].fields.reply_to = 1;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(messages)));
    RunOptions terminal;
    terminal.stdout_to_terminal = true;
    RunResult r = run_quastorn({"-tu", "1-", dir / "MAIN"}, terminal);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.err, "");
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf; (lf = r.out.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.push_back(r.out.substr(start, lf - start));
    ASSERT_EQ(lines.size(), 15u) << r.out;
    EXPECT_EQ(lines[1], "[    1/    5] " + utf8(sjis("ボード開設のお知らせ")) + std::string(31, ' ') + std::string(10, ' '));
    EXPECT_EQ(lines[4], "[    2/    5] " + utf8(sjis("ｼｽｵﾍﾟからのお知らせ")) + std::string(32, ' ') + " RE:     1");
    EXPECT_EQ(lines[2], "SYSOP     : " + utf8(sjis("管理人")) + std::string(14, ' ') + " 1996-01-01(" +
                            utf8(sjis("日")) + ") 00:00:00          3bytes    ");
    // The ASCII title's line is as wide as it is long; the author lines are the layout's 76 columns.
    const int title_width = static_cast<int>(lines[7].size());
    const int author_width = 76;
    EXPECT_EQ(title_width, 75);
    for (size_t i = 0; i < lines.size(); i += 3) {
        EXPECT_EQ(display_width(lines[i + 1]), title_width) << lines[i + 1];
        EXPECT_EQ(display_width(lines[i + 2]), author_width) << lines[i + 2];
    }
}

// Diagnostics under -u: UTF-8 with Unix line ends, names as the user gave
// them; an error met before the scanner reaches -u is written as ever.
struct DiagnosticCase {
    const char *name;
    std::vector<std::string> words;
    std::string err;   // UTF-8; "@" stands for the test's directory, a leading "$0" for word 0
    std::string out;
};

void PrintTo(const DiagnosticCase &c, std::ostream *os) { *os << c.name; }

std::string utf8_usage() { return as_utf8_mode(usage_text()); }

class Utf8Diagnostics : public testing::TestWithParam<DiagnosticCase> {};

TEST_P(Utf8Diagnostics, AreUtf8)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(numbered_messages(1))));
    ASSERT_TRUE(write_file(dir / "スクリプト.txt", "1\n\n2-x\n"));
    std::vector<std::string> words;
    for (const std::string &w : GetParam().words)
        words.push_back(w[0] == '@' ? dir.path + w.substr(1) : w);
    std::string err = GetParam().err;
    for (size_t at; (at = err.find('@')) != std::string::npos;)
        err.replace(at, 1, dir.path);
    if (err.compare(0, 2, "$0") == 0)
        err.replace(0, 2, quastorn_path());
    RunResult r = run_quastorn(words);
    EXPECT_EQ(r, (RunResult{GetParam().out, err, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Utf8Diagnostics,
    testing::Values(
        DiagnosticCase{"IdxOpenError", {"-u", "1-", "NOPE"}, "quastorn: Error: IDXファイル NOPE.IDX がオープンできません。\n", ""},
        DiagnosticCase{"Utf8NameInTheError", {"-u", "1-", "@/ベース"},
                       "quastorn: Error: IDXファイル @/ベース.IDX がオープンできません。\n", ""},
        DiagnosticCase{"InvalidUtf8InTheName", {"1-", "A\xFF\xE3\x81", "-u"},
                       "quastorn: Error: IDXファイル A" + fffd + fffd + fffd + ".IDX がオープンできません。\n", ""},
        DiagnosticCase{"BbsOpenError", {"-u", "-I", "@/MAIN.IDX", "-B", "@/なし.BBS", "1"},
                       "quastorn: Error: BBSファイル @/なし.BBS がオープンできません。\n",
                       as_utf8_mode(numbered_header(1, 1) + crlf("-- \b\n"))},
        DiagnosticCase{"InvalidScript", {"-u", "1-x", "MAIN"}, "Error: スクリプトが不正です。\n", ""},
        DiagnosticCase{"InvalidScriptLine", {"-u", "-f", "@/スクリプト.txt", "MAIN"},
                       "@/スクリプト.txt: 3: Error: スクリプトが不正です。\n", ""},
        DiagnosticCase{"ScriptFileOpenError", {"-uf", "無い.txt", "MAIN"},
                       "quastorn: Error: スクリプトファイル 無い.txt がオープンできません。\n", ""},
        DiagnosticCase{"NoScript", {"-u"}, "quastorn: Error: スクリプトがありません。\n" + utf8_usage(), ""},
        DiagnosticCase{"UnknownLetterAfterU", {"-ux", "1-", "MAIN"}, "$0: unrecognized option '-x'\n" + utf8_usage(), ""},
        DiagnosticCase{"LetterBeyondAscii", {"-u\xB1", "1-", "MAIN"},
                       "$0: unrecognized option '-ｱ'\n" + utf8_usage(), ""},
        DiagnosticCase{"MissingArgument", {"1-", "-u", "-p"},
                       "$0: option '-p' requires an argument\n" + utf8_usage(), ""}));

// The same diagnostic before and after -u: a word the scanner has not reached
// changes nothing, so the first run's report is the old bytes exactly.
TEST(Utf8Diagnostics, EarlierErrorStaysShiftJis)
{
    RunResult r = run_quastorn({"-x", "-u", "1-", "MAIN"});
    EXPECT_EQ(r, (RunResult{"", quastorn_path() + ": unrecognized option '-x'\r\n" + usage_text(), 1}));
}

// Under -u every backslash of -I, -B and -p is a separator, -u standing before or after them.
struct BackslashCase {
    const char *name;
    std::vector<std::string> words;
    std::string err;
};

void PrintTo(const BackslashCase &c, std::ostream *os) { *os << c.name; }

class Utf8Backslash : public testing::TestWithParam<BackslashCase> {};

TEST_P(Utf8Backslash, SeparatesEverywhere)
{
    EXPECT_EQ(run_quastorn(GetParam().words), (RunResult{"", GetParam().err, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Words, Utf8Backslash,
    testing::Values(
        BackslashCase{"IdxName", {"-u", "-I", "A:\\BBS\\表\\MAIN.IDX", "1"},
                      "quastorn: Error: IDXファイル A:/BBS/表/MAIN.IDX がオープンできません。\n"},
        BackslashCase{"ShiftJisSecondByteBeforeU", {"-I", "X\x95\\Y\\Z", "-u", "1"},
                      "quastorn: Error: IDXファイル X" + fffd + "/Y/Z がオープンできません。\n"},
        BackslashCase{"BbsNameGivesTheIdxName", {"-B", "D\\表.BBS", "1", "-u"},
                      "quastorn: Error: IDXファイル D/表.IDX がオープンできません。\n"},
        BackslashCase{"WithoutUTheSecondByteStays", {"-I", "X\x95\\Y\\Z", "1"},
                      error_prefix + sjis("IDXファイル ") + "X\x95\\Y/Z" + crlf(sjis(" がオープンできません。\n"))}));

// Names in a directory, sorted.
std::set<std::string> names_in(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

Message with_binary(const std::string &stored_name, const std::string &data)
{
    Message m;
    m.fields.flags = binary_flag;
    m.fields.binary_name = stored_name;
    m.text = "t\r\n";
    m.binary = data;
    return m;
}

// -u -b names the files in UTF-8; a taken name gets its suffix and the
// warning names the UTF-8 path; -p's backslashes all separate.
TEST(Utf8BinaryFiles, AreNamedInUtf8)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "out/sub").c_str(), 0755), 0);
    std::vector<Message> messages = {with_binary(sjis("表示.LZH"), "one"), with_binary(sjis("\\旧\\表示.LZH"), "two"),
                                     with_binary(sjis("ｶﾅ.TXT"), "three"), with_binary("\x85\\X.BIN", "four"),
                                     with_binary(sjis("ﾌｧｲﾙ"), "five"), with_binary(sjis("ﾌｧｲﾙ"), "six")};
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(messages)));
    RunResult r = run_quastorn({"-unb", "-p", dir / "out\\sub\\", "1-", dir / "MAIN"});
    std::string taken = "quastorn: Warning: バイナリデータファイル " + dir.path + "/out/sub/";
    EXPECT_EQ(r, (RunResult{"", taken + "表示.LZH の同名ファイルがあります。\n" + taken + "ﾌｧｲﾙ の同名ファイルがあります。\n", 0}));
    EXPECT_EQ(names_in(dir / "out/sub"), (std::set<std::string>{"表示.LZH", "表示.000", "ｶﾅ.TXT", "X.BIN", "ﾌｧｲﾙ", "ﾌｧｲﾙ.000"}));
    EXPECT_EQ(read_file(dir / "out/sub/表示.LZH"), "one");
    EXPECT_EQ(read_file(dir / "out/sub/表示.000"), "two");
    EXPECT_EQ(read_file(dir / "out/sub/X.BIN"), "four");
    EXPECT_EQ(read_file(dir / "out/sub/ﾌｧｲﾙ.000"), "six");
}

// Standard error interleaves with the buffered standard output as it does without -u.
TEST(Utf8BinaryFiles, KeepTheOrderOfBothStreams)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base({with_binary("A.BIN", "1"), with_binary("A.BIN", "2")})));
    RunOptions together;
    together.stderr_to_stdout = true;
    together.cwd = dir.path;
    RunResult plain = run_quastorn({"-b", "1-", "MAIN"}, together);
    ASSERT_EQ(plain.status, 0);
    ASSERT_NE(plain.out.find(sjis("同名")), std::string::npos);
    ASSERT_EQ(remove((dir / "A.BIN").c_str()), 0);
    ASSERT_EQ(remove((dir / "A.000").c_str()), 0);
    EXPECT_EQ(run_quastorn({"-b", "-u", "1-", "MAIN"}, together), (RunResult{as_utf8_mode(plain.out), "", 0}));
}

// --help and --version as the only word: on standard output, in UTF-8.
struct InfoCase {
    const char *name;
    std::vector<std::string> words;
    RunResult result;
};

void PrintTo(const InfoCase &c, std::ostream *os) { *os << c.name; }

class Utf8Info : public testing::TestWithParam<InfoCase> {};

TEST_P(Utf8Info, WritesTheInformation)
{
    EXPECT_EQ(run_quastorn(GetParam().words), GetParam().result);
}

const char help_text[] =
    "quastorn [options] [script] [IDX/BBS-file]\n"
    "options:\n"
    "    -f script-file  スクリプトファイルの指定\n"
    "    -t              テキストデータ出力のとき、タイトルのみを出力する\n"
    "    -n              テキストデータを出力しない\n"
    "    -b              バイナリデータファイルを作成する\n"
    "    -p bindat-dir   バイナリデータファイルを作成するディレクトリの指定\n"
    "    -d              論理削除データを処理する\n"
    "    -D              論理/物理削除データを処理する\n"
    "    -I IDX-file     IDXファイルの指定\n"
    "    -B BBS-file     BBSファイルの指定\n"
    "    -c              テキストデータの形式を「Zantor」互換にする\n"
    "    -u              入出力の文字コードをUTF-8にする\n"
    "    --help          この説明を表示する\n"
    "    --version       バージョンを表示する\n"
    "script:\n"
    "    n1[-][n2][,script...]   n1番からn2番のデータを処理する\n";

INSTANTIATE_TEST_SUITE_P(
    Words, Utf8Info,
    testing::Values(InfoCase{"Help", {"--help"}, RunResult{help_text, "", 0}},
                    InfoCase{"Version", {"--version"}, RunResult{"quastorn 1.1\n", "", 0}},
                    InfoCase{"HelpAmongOtherWords", {"--help", "1-"},
                             RunResult{"", quastorn_path() + ": unrecognized option '--'\r\n" + usage_text(), 1}}));

}  // namespace
