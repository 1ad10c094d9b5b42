// A property of the mail bodies: for random texts made of the bytes that
// matter to mboxrd (From, '>', CR, LF) and to quoted-printable (controls,
// blanks, '=', long lines), the body read back by Python's mailbox module
// (with mboxrd's quoting undone) and email parser is the text with its line
// ends normalised, whatever the size of the chunks the text arrived in.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>

#include "export/mail.h"
#include "util/output.h"
#include "export_support.h"

namespace {

// Reads the mbox and prints every message's decoded body in hex, one a line.
const char read_back[] =
    "import email, email.policy, mailbox, re, sys\n"
    "box = mailbox.mbox(sys.argv[1], create=False)\n"
    "for key in range(len(box)):\n"
    "    raw = re.sub(rb'(?m)^>(>*From )', rb'\\1', box.get_bytes(key))\n"
    "    message = email.message_from_bytes(raw, policy=email.policy.default)\n"
    "    if message.defects:\n"
    "        sys.exit('message %d: %r' % (key + 1, message.defects))\n"
    "    print(message.get_payload(decode=True).hex())\n";

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

// Random texts of pieces that make and break From lines, quoting and line ends.
std::vector<std::string> random_texts(bool with_controls, size_t count)
{
    std::vector<std::string> pieces = {"From ", "From", "Fr", "om ", ">", ">>", "\r", "\n", "\r\n", "a", " ",
                                       "\xE3\x81\x82"};
    if (with_controls)
        pieces.insert(pieces.end(), {std::string(1, '\0'), "\t", "=", "\x1b", " \r\n", std::string(80, 'w'),
                                     std::string(74, 'v')});
    std::mt19937 random(with_controls ? 20261220u : 19961120u);
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; i++) {
        std::string text;
        size_t length = random() % 12;
        for (size_t j = 0; j < length; j++)
            text += pieces[random() % pieces.size()];
        texts.push_back(text);
    }
    return texts;
}

void mbox_sink(void *out, const char *data, size_t size)
{
    output_write(static_cast<Output *>(out), data, size);
}

// Writes the text as one message's body, fed in chunks of the size.
void write_message(Output *out, const std::string &text, size_t chunk, bool quoted_printable)
{
    output_text(out, "From x@board.invalid Thu Jan  1 00:00:00 1970\nMIME-Version: 1.0\n"
                     "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: ");
    output_text(out, quoted_printable ? "quoted-printable\n\n" : "8bit\n\n");
    MailText mail;
    QuotedPrintable qp;
    qp_start(&qp, out);
    if (quoted_printable)
        mail_text_start_sink(&mail, qp_put, &qp, false);
    else
        mail_text_start_sink(&mail, mbox_sink, out, true);
    for (size_t i = 0; i < text.size(); i += chunk)
        mail_text_put(&mail, text.data() + i, std::min(chunk, text.size() - i));
    mail_text_end(&mail);
    if (quoted_printable)
        qp_end(&qp);
    output_text(out, "\n");
}

class MailTextProperty : public ::testing::TestWithParam<bool> {};

TEST_P(MailTextProperty, ThePythonReaderGetsTheTextBackAtEveryChunkSize)
{
    bool quoted_printable = GetParam();
    TempDir dir;
    std::string path = dir / "property.mbox";
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::unique_ptr<Output> out(new Output);
    output_open(out.get(), fileno(file), "property.mbox");
    std::string expected;
    for (const std::string &text : random_texts(quoted_printable, 150)) {
        for (size_t chunk = 1; chunk <= text.size() + 1; chunk++) {
            write_message(out.get(), text, chunk, quoted_printable);
            expected += hex(line_ends_normalised(text)) + "\n";
        }
    }
    output_flush(out.get());
    ASSERT_EQ(fclose(file), 0);
    RunResult r = run_python(read_back, {path});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == expected) << "the first differing line: "
                                   << std::mismatch(r.out.begin(), r.out.end(), expected.begin(), expected.end())
                                              .first - r.out.begin();
}

INSTANTIATE_TEST_SUITE_P(Encodings, MailTextProperty, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "QuotedPrintable" : "EightBit";
                         });

}  // namespace
