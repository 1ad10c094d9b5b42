// The copy of message texts end to end: texts around the 16,384-byte chunk
// size pass byte for byte, a BBS file that ends early cuts the copy without a
// message, and a BBS file that cannot be opened ends the run.
#include <gtest/gtest.h>

#include "numbered_base.h"
#include "test_support.h"

namespace {

// A text of every byte value, line feeds, CR, 0x1A and NUL included, in an
// order that does not repeat at the chunk size.
std::string all_bytes_text(size_t size)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; i++)
        text[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    return text;
}

class TextSize : public testing::TestWithParam<size_t> {};

// The text of message 1 is copied exactly; message 2's lines after it end in CR LF again.
TEST_P(TextSize, CopiesTheTextExactly)
{
    std::vector<Message> messages = numbered_messages(2);
    messages[0].text = all_bytes_text(GetParam());
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(messages)));
    RunResult r = run_in(dir, {"1-2", "MAIN"});
    std::string expected = numbered_header(1, 2, 0, static_cast<long long>(GetParam())) + crlf("-- \b\n") +
                           messages[0].text + numbered_block(2, 2);
    EXPECT_TRUE(r.out == expected) << "output of " << r.out.size() << " bytes, expected " << expected.size();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TextSize, testing::Values(1, 1023, 1024, 1025, 16383, 16384, 16385, 32768, 40000));

// The record states a longer text than the BBS file holds: only whole chunks
// that could be read are written, and nothing is reported.
struct ShortCase {
    uint32_t stored_length;
    size_t available;
    size_t written;
};

std::ostream &operator<<(std::ostream &os, const ShortCase &c)
{
    return os << c.stored_length << " stored, " << c.available << " in the file";
}

class ShortBbsFile : public testing::TestWithParam<ShortCase> {};

TEST_P(ShortBbsFile, DropsTheShortChunk)
{
    const ShortCase &c = GetParam();
    std::vector<Message> messages = numbered_messages(2);
    messages[0].text = all_bytes_text(c.available);
    messages[0].fields.text_length = c.stored_length;
    messages[0].keep_text_length = true;
    messages[1].text = "";
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(messages)));
    RunResult r = run_in(dir, {"1-2", "MAIN"});
    std::string expected = numbered_header(1, 2, 0, c.stored_length) + crlf("-- \b\n") +
                           messages[0].text.substr(0, c.written) + numbered_header(2, 2, 0, 0) + crlf("-- \b\n");
    EXPECT_TRUE(r.out == expected) << "output of " << r.out.size() << " bytes, expected " << expected.size();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ShortBbsFile,
                         testing::Values(ShortCase{40000, 32868, 32768}, ShortCase{40000, 32768, 32768},
                                         ShortCase{40000, 16384, 16384}, ShortCase{16385, 16384, 16384},
                                         ShortCase{16384, 16383, 0}, ShortCase{100, 50, 0},
                                         ShortCase{4294967295u, 40000, 32768}));

class OffsetPastEnd : public testing::TestWithParam<uint32_t> {};

// A text that begins at or past the end of the BBS file writes nothing.
TEST_P(OffsetPastEnd, WritesNothing)
{
    std::vector<Message> messages = numbered_messages(2);
    size_t bbs_size = messages[0].text.size() + messages[1].text.size();
    messages[1].fields.text_offset = static_cast<uint32_t>(bbs_size) + GetParam();
    messages[1].keep_offset = true;
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(messages)));
    RunResult r = run_in(dir, {"2,1", "MAIN"});
    EXPECT_EQ(r, (RunResult{numbered_header(2, 2) + crlf("-- \b\n") + numbered_block(1, 2), "", 0}));
}

INSTANTIATE_TEST_SUITE_P(Distances, OffsetPastEnd, testing::Values(0u, 1u, 1000u, 0xFFFFFFFFu - 40u));

class MissingBbsFile : public testing::TestWithParam<size_t> {};

// The BBS file is opened for every text, an empty one too; the body separator
// line stays in the output and no later message follows.
TEST_P(MissingBbsFile, EndsAfterTheBodySeparator)
{
    std::vector<Message> messages = numbered_messages(2);
    messages[0].text = std::string(GetParam(), 'x');
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "MAIN.IDX", build_base(messages).idx));
    RunResult r = run_in(dir, {"1-2", "MAIN"});
    EXPECT_EQ(r, (RunResult{numbered_header(1, 2, 0, static_cast<long long>(GetParam())) + crlf("-- \b\n"),
                            cannot_open("BBS", "MAIN.BBS"),
                            1}));
}

INSTANTIATE_TEST_SUITE_P(TextLengths, MissingBbsFile, testing::Values(0, 5));

// Line ends and the end-of-file byte inside a text pass unchanged, while the
// program's own lines before and after it end in CR LF.
TEST(TextCopy, LineEndBytesPassUnchanged)
{
    std::vector<Message> messages = numbered_messages(2);
    messages[0].text = "lone LF\nCR LF\r\nlone CR\rEOF byte \x1a still text\n\n\r";
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(messages)));
    RunResult r = run_in(dir, {"1-2", "MAIN"});
    std::string expected = numbered_header(1, 2, 0, static_cast<long long>(messages[0].text.size())) +
                           crlf("-- \b\n") + "lone LF\nCR LF\r\nlone CR\rEOF byte \x1a still text\n\n\r" +
                           numbered_block(2, 2);
    EXPECT_EQ(r, (RunResult{expected, "", 0}));
}

// Texts are found by their offsets, not by their order in the BBS file.
TEST(TextCopy, ReadsEachTextAtItsOffset)
{
    std::vector<Message> messages = numbered_messages(3);
    std::string bbs = "first;second;third";
    const uint32_t offsets[3] = {13, 0, 6};
    const uint32_t lengths[3] = {5, 5, 7};
    for (int i = 0; i < 3; i++) {
        RecordFields &f = messages[static_cast<size_t>(i)].fields;
        f.text_offset = offsets[i];
        f.text_length = lengths[i];
        messages[static_cast<size_t>(i)].text.clear();
        messages[static_cast<size_t>(i)].keep_offset = true;
        messages[static_cast<size_t>(i)].keep_text_length = true;
    }
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "MAIN.IDX", build_base(messages).idx));
    ASSERT_TRUE(write_file(dir / "MAIN.BBS", bbs));
    RunResult r = run_in(dir, {"1-", "MAIN"});
    std::string expected = numbered_header(1, 3, 0, 5) + crlf("-- \b\n") + "third" + numbered_header(2, 3, 0, 5) +
                           crlf("-- \b\n") + "first" + numbered_header(3, 3, 0, 7) + crlf("-- \b\n") + "second;";
    EXPECT_EQ(r, (RunResult{expected, "", 0}));
}

// Without bodies the BBS file is never opened, so its absence goes unnoticed.
TEST(TextCopy, TitlesOnlyNeedsNoBbsFile)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "MAIN.IDX", build_base(numbered_messages(2)).idx));
    RunResult r = run_in(dir, {"-t", "1-", "MAIN"});
    EXPECT_EQ(r, (RunResult{numbered_headers({1, 2}, 2), "", 0}));
}

}  // namespace
