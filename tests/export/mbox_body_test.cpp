// The mbox bodies of quastorn-export as mail programs read them back: line
// ends, mboxrd quoting after a lone CR, the choice between 8-bit and
// quoted-printable, and header values without control characters.  Python's
// mailbox module and email parser do the reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <random>

#include "export/mail.h"
#include "util/output.h"
#include "export_support.h"

namespace {

Message plain(const std::string &text)
{
    Message m;
    m.fields.title = "t";
    m.fields.user_id = "U";
    m.text = text;
    return m;
}

// The body of the one message of an mbox, after its header.
std::string body_of(const std::string &mbox)
{
    size_t start = mbox.find("\n\n");
    return start == std::string::npos ? "<no body>" : mbox.substr(start + 2);
}

// The value of a header line of the message, or "<none>".
std::string header_of(const std::string &mbox, const std::string &name)
{
    size_t at = mbox.find("\n" + name + ": ");
    if (at == std::string::npos || at > mbox.find("\n\n"))
        return "<none>";
    at += name.size() + 3;
    return mbox.substr(at, mbox.find('\n', at) - at);
}

struct BodyCase {
    const char *name;
    std::string text;
    std::string body;
};

std::ostream &operator<<(std::ostream &os, const BodyCase &c)
{
    return os << c.name;
}

class LoneCarriageReturns : public ::testing::TestWithParam<BodyCase> {};

// A lone CR ends a line even when the next line begins with bytes that could be a From line.
TEST_P(LoneCarriageReturns, EndALineOfTheirOwn)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base({plain(GetParam().text)})));
    RunResult r = run_quastorn_export({"-F", "mbox", dir / "B"});
    EXPECT_EQ(body_of(r.out), GetParam().body);
    EXPECT_EQ(r.err, export_summary("1 message, 1 thread, 0 attachments; ", r.out.size()));
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Texts, LoneCarriageReturns,
                         ::testing::Values(BodyCase{"quote_then_lf", "a\r>\nFrom x\r\n", "a\n>\n>From x\n\n"},
                                           BodyCase{"part_of_from", "a\rFr\nom y\r\n", "a\nFr\nom y\n\n"},
                                           BodyCase{"whole_from", "a\rFrom \nb\r\n", "a\n>From \nb\n\n"}));

// Whether a stored text goes out 8-bit or quoted-printable, and the UTF-8 text the parser gives back.
struct EncodingCase {
    const char *name;
    std::string stored;
    const char *encoding;
    std::string utf8;              // empty: the stored text is ASCII and comes back normalised
};

std::ostream &operator<<(std::ostream &os, const EncodingCase &c)
{
    return os << c.name;
}

class BodyEncodings : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(BodyEncodings, EightBitOnlyForLinesUpTo998OctetsWithoutControls)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base({plain(GetParam().stored)})));
    RunResult r = run_quastorn_export({"-F", "mbox", dir / "B"});
    EXPECT_EQ(header_of(r.out, "Content-Transfer-Encoding"), GetParam().encoding);
    std::string body = body_of(r.out);
    size_t longest = 0;
    for (size_t start = 0, end; start < body.size(); start = end + 1) {
        end = body.find('\n', start);
        longest = std::max(longest, end - start);
    }
    EXPECT_LE(longest, 998u);
    std::string checked = export_and_check(dir, "mbox", {dir / "B"});
    size_t at = checked.find("\ntext: ");
    ASSERT_NE(at, std::string::npos);
    at += 7;
    std::string utf8 = GetParam().utf8.empty() ? line_ends_normalised(GetParam().stored) : GetParam().utf8;
    EXPECT_EQ(checked.substr(at, checked.find('\n', at) - at), shown(utf8));
}

const std::string x998(998, 'x');

std::string repeated(const std::string &piece, int count)
{
    std::string out;
    for (int i = 0; i < count; i++)
        out += piece;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BodyEncodings,
    ::testing::Values(
        EncodingCase{"empty", "", "8bit", ""}, EncodingCase{"line_of_998", x998 + "\r\n", "8bit", ""},
        EncodingCase{"line_of_999", x998 + "x\r\n", "quoted-printable", ""},
        EncodingCase{"last_line_of_999_without_end", "a\r\n" + x998 + "x", "quoted-printable", ""},
        // A From line gains its '>' before it is measured.
        EncodingCase{"from_line_of_997", "From " + std::string(992, 'x') + "\r\n", "8bit", ""},
        EncodingCase{"from_line_of_998", "From " + std::string(993, 'x') + "\r\n", "quoted-printable", ""},
        // Octets count, not characters: 333 hiragana are 999 octets of UTF-8.
        EncodingCase{"kana_of_998_octets", sjis(repeated("あ", 332)) + "xx", "8bit", repeated("あ", 332) + "xx\n"},
        EncodingCase{"kana_of_999_octets", sjis(repeated("あ", 333)), "quoted-printable", repeated("あ", 333) + "\n"},
        // One stored byte of halfwidth katakana is three octets of UTF-8.
        EncodingCase{"halfwidth_kana_of_332", std::string(332, '\xB1'), "8bit", repeated("ｱ", 332) + "\n"},
        EncodingCase{"halfwidth_kana_of_333", std::string(333, '\xB1'), "quoted-printable", repeated("ｱ", 333) + "\n"},
        EncodingCase{"halfwidth_kana_of_332_and_2", std::string(332, '\xB1') + "xx", "8bit",
                     repeated("ｱ", 332) + "xx\n"},
        EncodingCase{"tab", "a\tb\r\n", "8bit", ""},
        EncodingCase{"nul", std::string("a\0b\r\n", 5), "quoted-printable", ""},
        EncodingCase{"escape", "\x1b]0;pwn\x07\r\n", "quoted-printable", ""},
        EncodingCase{"form_feed_and_trailing_blank", "page\x0c \r\n", "quoted-printable", ""},
        EncodingCase{"from_lines_in_qp", "\x01\r\n>From a\r\nFrom b\r\n>>From c", "quoted-printable", ""}));

// Returns the lines of the checker's output that begin with one of the prefixes.
std::string lines_with(const std::string &shown_output, const std::vector<std::string> &prefixes)
{
    std::string out;
    for (size_t start = 0, end; start < shown_output.size(); start = end + 1) {
        end = shown_output.find('\n', start);
        std::string line = shown_output.substr(start, end + 1 - start);
        for (const std::string &prefix : prefixes)
            if (line.compare(0, prefix.size(), prefix) == 0)
                out += line;
    }
    return out;
}

// Control characters in stored fields never reach a header: they become
// U+FFFD there, JSON keeps them escaped, and diagnostics show them as \xNN.
TEST(HeaderValues, ControlCharactersBecomeReplacementCharacters)
{
    TempDir dir;
    std::vector<Message> m(2);
    for (Message &one : m) {
        one.fields.title = "\x1b]0;pwn\x07";
        one.fields.user_id = "a\x01" "b";
        one.fields.handle = "\r\nX: y";
        one.fields.flags = binary_flag;
        one.fields.binary_name = "\x1b[2J\x7f.BIN";
        one.text = "t\r\n";
        one.binary = "data";
    }
    ASSERT_TRUE(write_base(dir / "B", build_base(m)));
    const std::string fffd = "\xEF\xBF\xBD";
    RunResult run;
    std::string checked = export_and_check(dir, "mbox", {"-s", "1", dir / "B"}, &run);
    EXPECT_EQ(lines_with(checked, {"from:", "subject:", "attachment:"}),
              "from: " + fffd + fffd + "X: y <a%EF%BF%BDb@board.invalid>\n"
              "subject: " + fffd + "]0;pwn" + fffd + "\n"
              "attachment: application/octet-stream filename=" + fffd + "[2J" + fffd + ".BIN\n");
    std::string mbox = read_file(dir / "out.mbox");
    std::string head = mbox.substr(0, mbox.find("\n\n"));
    for (char c : head)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << static_cast<int>(static_cast<unsigned char>(c));

    // JSON keeps the exact text; the warning shows the name's control bytes.
    std::string files = dir / "files";
    checked = export_and_check(dir, "jsonl", {"-a", files, dir / "B"}, &run);
    EXPECT_EQ(lines_with(checked, {"title:", "user_id:", "handle:", "attachment:"}),
              "title: \\x1b]0;pwn\\x07\nuser_id: a\\x01b\nhandle: \\x0d\\x0aX: y\n"
              "attachment: name=\\x1b[2J\\x7f.BIN size=4 downloads=0 time=null saved_as=\\x1b[2J\\x7f.BIN\n"
              "title: \\x1b]0;pwn\\x07\nuser_id: a\\x01b\nhandle: \\x0d\\x0aX: y\n"
              "attachment: name=\\x1b[2J\\x7f.BIN size=4 downloads=0 time=null saved_as=\\x1b[2J\\x7f.000\n");
    EXPECT_EQ(run.err, "quastorn-export: warning: record 2: the attachment file " + files +
                           "/\\x1b[2J\\x7f.BIN exists; this one is written as " + files + "/\\x1b[2J\\x7f.000\n" +
                           export_summary("2 messages, 2 threads, 2 attachments; 2 lines, 2 attachment files, ",
                                          read_file(dir / "out.jsonl").size() + 8));
}

}  // namespace
