// CP932 to UTF-8: the characters on which converters disagree, the bytes that
// are no character, and texts that arrive cut into chunks anywhere.
#include <gtest/gtest.h>

#include "charset/charset.h"
#include "cli/cli.h"

namespace {

// Runs each row's CP932 bytes through three routes, the TextConverter, the stream filter of
// quastorn -u and convert_field, and expects the same characters from each, apart from the CR of a
// CR LF, which the stream drops. The first two routes are fed in two pieces cut at every position,
// so anything lost between calls shows as a difference. The tests after the table cover long
// input, JSON escapes and a full title field. cp932_init must succeed before any conversion: the
// suite calls it once, the standalone tests each call it themselves.
struct Conversion {
    const char *name;
    // A std::string because some rows hold NUL bytes, which would end a plain C string early.
    std::string cp932;
    std::string utf8;
    uint64_t replaced;
};

// The converter hands its output here piece by piece; sink must be the std::string whose address
// went in with the call.
void append(void *sink, const char *data, size_t size)
{
    static_cast<std::string *>(sink)->append(data, size);
}

// Converts the bytes fed in two pieces, cut at the position.
std::string convert_cut(const std::string &cp932, size_t cut, uint64_t *replaced, bool escape_json = false)
{
    TextConverter converter;
    converter_start(&converter, escape_json);
    std::string out;
    // A cut at 0 makes this piece empty and a cut at the full size empties the next one, so empty
    // input is covered too.
    converter_put(&converter, cp932.data(), cut, append, &out);
    converter_put(&converter, cp932.data() + cut, cp932.size() - cut, append, &out);
    // A lead byte still waiting for its partner becomes a replacement here, as in "ab\x82", so the
    // count is read only afterwards.
    converter_end(&converter, append, &out);
    *replaced = converter.replaced;
    return out;
}

class ConverterTest : public ::testing::TestWithParam<Conversion> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(cp932_init()); }
};

TEST_P(ConverterTest, GivesTheSameAtEveryCut)
{
    const Conversion &c = GetParam();
    // The bound is inclusive: the two bytes of an n-byte row with n = 2 are cut at 0, 1 and 2, and
    // cut 1 parts a lead byte from its second byte.
    for (size_t cut = 0; cut <= c.cp932.size(); cut++) {
        uint64_t replaced = 0;
        EXPECT_EQ(convert_cut(c.cp932, cut, &replaced), c.utf8) << "cut at " << cut;
        EXPECT_EQ(replaced, c.replaced) << "cut at " << cut;
    }
}

// A global because the stream's callback has no sink argument; stream_cut empties it before each
// use.
std::string stream_out;

void append_stream(const char *data, size_t size)
{
    stream_out.append(data, size);
}

// What quastorn -u writes for the bytes fed in two pieces, cut at the position, and then drained.
std::string stream_cut(const std::string &cp932, size_t cut)
{
    stream_out.clear();
    EXPECT_TRUE(start_utf8_output());
    set_stream_filter(nullptr);
    utf8_stream_filter.put(standard_output_stream, program_text, cp932.data(), cut, append_stream);
    utf8_stream_filter.put(standard_output_stream, program_text, cp932.data() + cut, cp932.size() - cut, append_stream);
    // Whether a last CR belongs to a CR LF is settled only when no more bytes come, so the output
    // is complete only after the drain.
    utf8_stream_filter.drain(standard_output_stream, append_stream);
    return stream_out;
}

// The stream of quastorn -u gives the converter's text, with every CR LF as LF, at every cut.
TEST_P(ConverterTest, StreamGivesTheSameAtEveryCut)
{
    const Conversion &c = GetParam();
    // Only the CR directly before an LF goes: "a\r\n\r\rb\r\r\n\n\r" becomes "a\n\r\rb\r\n\n\r".
    std::string expected;
    for (size_t i = 0; i < c.utf8.size(); i++)
        if (!(c.utf8[i] == '\r' && i + 1 < c.utf8.size() && c.utf8[i + 1] == '\n'))
            expected += c.utf8[i];
    for (size_t cut = 0; cut <= c.cp932.size(); cut++)
        EXPECT_EQ(stream_cut(c.cp932, cut), expected) << "cut at " << cut;
}

TEST_P(ConverterTest, FieldsConvertAlike)
{
    const Conversion &c = GetParam();
    // convert_field gets a C string, which a NUL would cut short, so rows with one are passed
    // over.
    if (c.cp932.find('\0') != std::string::npos)
        return;
    char out[field_utf8_size * 4];
    uint64_t replaced = 0;
    size_t n = convert_field(c.cp932.c_str(), out, &replaced);
    EXPECT_EQ(std::string(out, n), c.utf8);
    EXPECT_EQ(replaced, c.replaced);
}

// U+FFFD, which stands in for bytes that are no character; a std::string so that the rows can join
// it to literals with +.
const std::string fffd = "\xEF\xBF\xBD";

// An unassigned pair counts as one replacement, but an ASCII second byte is read again: 85 40
// gives U+FFFD and "@", 85 9F gives U+FFFD alone. Literals such as "\x85\x9F" "A" are split
// because a hex escape would take the A as a further digit, and rows with a NUL give their length
// explicitly.
INSTANTIATE_TEST_SUITE_P(
    Cp932, ConverterTest,
    ::testing::Values(
        Conversion{"WaveDashIsFullwidthTilde", "\x81\x60", "\xEF\xBD\x9E", 0},              // U+FF5E
        Conversion{"BackslashCharacterIsFullwidth", "\x81\x5F", "\xEF\xBC\xBC", 0},         // U+FF3C
        Conversion{"DashIsHorizontalBar", "\x81\x5C", "\xE2\x80\x95", 0},                   // U+2015
        Conversion{"CentAndNotAreFullwidth", "\x81\x91\x81\xCA", "\xEF\xBF\xA0\xEF\xBF\xA2", 0},
        Conversion{"NecCircledOne", "\x87\x40", "\xE2\x91\xA0", 0},                         // U+2460
        Conversion{"NecNearlyEqual", "\x87\x90", "\xE2\x89\x92", 0},                        // U+2252
        Conversion{"IbmSmallRomanOne", "\xFA\x40", "\xE2\x85\xB0", 0},                      // U+2170
        Conversion{"NecSelectedIbmKanji", "\xED\x40", "\xE7\xBA\x8A", 0},                   // U+7E8A
        Conversion{"UserDefinedAreaIsPrivateUse", "\xF0\x40", "\xEE\x80\x80", 0},           // U+E000
        Conversion{"YenAndOverlineBytesStayAscii", "\\~", "\\~", 0},
        Conversion{"HalfwidthKatakana", "\xA1\xB1\xDF", "\xEF\xBD\xA1\xEF\xBD\xB1\xEF\xBE\x9F", 0},
        Conversion{"Hiragana", "\x82\xA0\x82\xF1", "\xE3\x81\x82\xE3\x82\x93", 0},
        Conversion{"NulAndControlsPass", std::string("a\0\x1A\r\n", 5), std::string("a\0\x1A\r\n", 5), 0},
        Conversion{"BytesThatStartNothing", "\x80\xA0\xFD\xFE\xFF", fffd + fffd + fffd + fffd + fffd, 5},
        Conversion{"UnassignedPairWithAsciiSecondByte", "\x85\x40", fffd + "@", 1},
        Conversion{"UnassignedPairIsOneCharacter", "\x85\x9F" "A", fffd + "A", 1},
        Conversion{"LeadByteBeforeSpace", "\x81 x", fffd + " x", 1},
        Conversion{"LeadByteBeforeSlashFreesTheSlash", "\x81/x", fffd + "/x", 1},
        Conversion{"LeadByteAtTheEnd", "ab\x82", "ab" + fffd, 1},
        Conversion{"TwoLeadBytesAtTheEnd", "\x82\x82", "\xEF\xBD\x82", 0},                  // a pair: U+FF42
        Conversion{"LineEndsAndLoneCarriageReturns", "a\r\n\r\rb\r\r\n\n\r", "a\r\n\r\rb\r\r\n\n\r", 0},
        Conversion{"LeadByteBeforeCarriageReturn", "\x82\r\n", fffd + "\r\n", 1},
        Conversion{"LeadByteBeforeNul", std::string("\x82\0z", 3), fffd + std::string("\0z", 2), 1}),
    [](const ::testing::TestParamInfo<Conversion> &info) { return std::string(info.param.name); });

TEST(ConverterChunks, ADoubleByteCharacterAcrossManyPiecesStaysWhole)
{
    ASSERT_TRUE(cp932_init());
    // 10,000 hiragana fed one byte at a time: every second call ends on a lead byte.
    std::string cp932;
    std::string utf8;
    for (int i = 0; i < 10000; i++) {
        cp932 += "\x82\xA0";
        utf8 += "\xE3\x81\x82";
    }
    TextConverter converter;
    converter_start(&converter, false);
    std::string out;
    // c holds another byte on the next pass, so the converter has to keep the lead byte itself,
    // not its address.
    for (char c : cp932)
        converter_put(&converter, &c, 1, append, &out);
    converter_end(&converter, append, &out);
    EXPECT_EQ(out, utf8);
    EXPECT_EQ(converter.replaced, 0u);
}

TEST(ConverterChunks, EscapesJsonItselfAtEveryCut)
{
    ASSERT_TRUE(cp932_init());
    ASSERT_TRUE(cp932_json_safe());
    // The length 14 takes in the NUL written at the end of the first literal. The three
    // replacements are 80, 81 before a space, and the 82 that ends the text; the space after 81
    // must survive.
    std::string cp932 = std::string("\"q\" \\ \x82\xA0\r\n\t\x01\x7f\0", 14) + "0123456789abcdef\x80\x81 A\x82";
    std::string json = "\\\"q\\\" \\\\ \xE3\x81\x82\\r\\n\\t\\u0001\\u007f\\u00000123456789abcdef" + fffd + fffd + " A" + fffd;
    for (size_t cut = 0; cut <= cp932.size(); cut++) {
        uint64_t replaced = 0;
        EXPECT_EQ(convert_cut(cp932, cut, &replaced, true), json) << "cut at " << cut;
        EXPECT_EQ(replaced, 3u);
    }
}

// One byte growing to three is the largest growth CP932 has, so a title full of B1 needs 3 *
// title_size bytes, the most a title can take in a field_utf8_size buffer.
TEST(ConverterChunks, AFullTitleFieldOfHalfwidthKatakanaFits)
{
    ASSERT_TRUE(cp932_init());
    std::string title(title_size, '\xB1');
    char out[field_utf8_size];
    uint64_t replaced = 0;
    size_t n = convert_field(title.c_str(), out, &replaced);
    EXPECT_EQ(n, 3u * title_size);
    EXPECT_EQ(replaced, 0u);
}

}  // namespace
