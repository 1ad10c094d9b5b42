// CP932 to UTF-8 on long texts: runs of ASCII, of double-byte characters and
// of line ends in every alignment and cut into pieces of every small size,
// and the CR of quastorn -u's line ends across the program's text and names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset/charset.h"
#include "cli/cli.h"

namespace {

// A piece of text whose conversion does not depend on what comes around it.
struct Fragment {
    const char *cp932;
    const char *utf8;
    uint64_t replaced;
};

const Fragment fragments[] = {
    {"a", "a", 0},
    {"The quick brown fox", "The quick brown fox", 0},
    {"0123456789abcdefghij", "0123456789abcdefghij", 0},
    {"\x82\xA0", "\xE3\x81\x82", 0},                                   // あ
    {"\x8A\xBF\x8E\x9A", "\xE6\xBC\xA2\xE5\xAD\x97", 0},               // 漢字
    {"\x81\x98", "\xC2\xA7", 0},                                       // §, two bytes of UTF-8
    {"\x81\x4E", "\xC2\xA8", 0},                                       // ¨, a second byte that is ASCII
    {"\xB1", "\xEF\xBD\xB1", 0},                                       // halfwidth ｱ
    {"\r\n", "\r\n", 0},
    {"\r", "\r", 0},
    {"\n", "\n", 0},
    {"\"\\\t\x01", "\"\\\t\x01", 0},
    {"\x80", "\xEF\xBF\xBD", 1},
    {"\x85\x40", "\xEF\xBF\xBD@", 1},                                  // unassigned, the ASCII byte read again
    {"\x85\x9F", "\xEF\xBF\xBD", 1},                                   // unassigned pair
    {"\x82\r", "\xEF\xBF\xBD\r", 1},
};

// Which fragments a text is made of, and how often each comes up.
struct TextMix {
    const char *name;
    std::vector<int> weights;  // one per fragment
};

struct Text {
    std::string cp932;
    std::string utf8;
    uint64_t replaced = 0;
};

// Builds about 10,000 bytes from the mix, always the same for the same mix.
Text build_text(const TextMix &mix)
{
    std::vector<size_t> pool;
    for (size_t f = 0; f < mix.weights.size(); f++)
        for (int w = 0; w < mix.weights[f]; w++)
            pool.push_back(f);
    Text text;
    uint32_t state = 12345;
    while (text.cp932.size() < 10000) {
        state = state * 1103515245u + 12345u;
        const Fragment &f = fragments[pool[(state >> 16) % pool.size()]];
        text.cp932 += f.cp932;
        text.utf8 += f.utf8;
        text.replaced += f.replaced;
    }
    return text;
}

void append(void *sink, const char *data, size_t size)
{
    static_cast<std::string *>(sink)->append(data, size);
}

// Converts the bytes fed in pieces of the size.
std::string convert_pieces(const std::string &cp932, size_t piece, bool escape_json, uint64_t *replaced)
{
    TextConverter converter;
    converter_start(&converter, escape_json);
    std::string out;
    for (size_t at = 0; at < cp932.size(); at += piece)
        converter_put(&converter, cp932.data() + at, std::min(piece, cp932.size() - at), append, &out);
    converter_end(&converter, append, &out);
    *replaced = converter.replaced;
    return out;
}

std::string stream_out;

void append_stream(const char *data, size_t size)
{
    stream_out.append(data, size);
}

// What quastorn -u writes for the pieces, each the program's text or a name, and then drained.
std::string stream_pieces(const std::vector<std::pair<TextKind, std::string>> &pieces)
{
    stream_out.clear();
    EXPECT_TRUE(start_utf8_output());
    set_stream_filter(nullptr);
    for (const auto &p : pieces)
        utf8_stream_filter.put(standard_output_stream, p.first, p.second.data(), p.second.size(), append_stream);
    utf8_stream_filter.drain(standard_output_stream, append_stream);
    return stream_out;
}

std::string without_cr_before_lf(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

class ConverterRuns : public ::testing::TestWithParam<TextMix> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(cp932_init()); }
};

const size_t piece_sizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 4095, 4096, 4097, 100000};

TEST_P(ConverterRuns, GivesEveryFragmentsOwnFormInPiecesOfEverySize)
{
    Text text = build_text(GetParam());
    for (size_t piece : piece_sizes) {
        uint64_t replaced = 0;
        EXPECT_EQ(convert_pieces(text.cp932, piece, false, &replaced), text.utf8) << "pieces of " << piece;
        EXPECT_EQ(replaced, text.replaced) << "pieces of " << piece;
    }
}

// One byte at a time, every character goes through the careful path; the
// JSON form in larger pieces must not differ from that.
TEST_P(ConverterRuns, EscapesJsonAlikeInPiecesOfEverySize)
{
    ASSERT_TRUE(cp932_json_safe());
    Text text = build_text(GetParam());
    uint64_t one_replaced = 0;
    std::string one_at_a_time = convert_pieces(text.cp932, 1, true, &one_replaced);
    EXPECT_EQ(one_replaced, text.replaced);
    EXPECT_EQ(one_at_a_time.find('\r'), std::string::npos);
    for (size_t piece : piece_sizes) {
        uint64_t replaced = 0;
        EXPECT_EQ(convert_pieces(text.cp932, piece, true, &replaced), one_at_a_time) << "pieces of " << piece;
        EXPECT_EQ(replaced, text.replaced) << "pieces of " << piece;
    }
}

TEST_P(ConverterRuns, StreamDropsTheCrOfEachCrLfInPiecesOfEverySize)
{
    Text text = build_text(GetParam());
    std::string expected = without_cr_before_lf(text.utf8);
    for (size_t piece : piece_sizes) {
        std::vector<std::pair<TextKind, std::string>> pieces;
        for (size_t at = 0; at < text.cp932.size(); at += piece)
            pieces.emplace_back(program_text, text.cp932.substr(at, piece));
        EXPECT_EQ(stream_pieces(pieces), expected) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, ConverterRuns,
    ::testing::Values(
        //                    a  fox 0-j  あ 漢字 §  ¨  ｱ CRLF CR LF json 80 8540 859F 82CR
        TextMix{"MostlyDoubleByte", {1, 1, 0, 20, 20, 2, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0}},
        TextMix{"MostlyAscii", {5, 10, 10, 1, 1, 0, 0, 0, 2, 0, 0, 1, 0, 0, 0, 0}},
        TextMix{"ShortLines", {3, 1, 0, 3, 3, 0, 0, 1, 10, 3, 3, 1, 0, 0, 0, 0}},
        TextMix{"BrokenBytes", {3, 0, 1, 3, 3, 1, 1, 1, 3, 2, 2, 2, 3, 3, 3, 3}}),
    [](const ::testing::TestParamInfo<TextMix> &info) { return std::string(info.param.name); });

// A CR at the end of one piece and LF at the start of the next are one line
// end, whether each piece is the program's text or a name.
struct PieceCase {
    const char *name;
    std::vector<std::pair<TextKind, std::string>> pieces;
    std::string utf8;
};

class StreamPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(StreamPieces, JoinsLineEndsAcrossPieces)
{
    EXPECT_EQ(stream_pieces(GetParam().pieces), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamPieces,
    ::testing::Values(
        PieceCase{"TextCrThenNameLf", {{program_text, "a\r"}, {name_text, "\nb"}}, "a\nb"},
        PieceCase{"NameCrThenTextLf", {{name_text, "a\r"}, {program_text, "\nb"}}, "a\nb"},
        PieceCase{"TextCrThenName", {{program_text, "a\r"}, {name_text, "b"}}, "a\rb"},
        PieceCase{"NameCrThenText", {{name_text, "a\r"}, {program_text, "\x82\xA0"}}, "a\r\xE3\x81\x82"},
        PieceCase{"TextCrAcrossAnEmptyName", {{program_text, "\r"}, {name_text, ""}, {program_text, "\n"}}, "\n"},
        PieceCase{"TextCrAtTheEnd", {{program_text, "a\r"}}, "a\r"},
        PieceCase{"NameCrAtTheEnd", {{name_text, "a\r"}}, "a\r"},
        PieceCase{"LeadByteBeforeAName", {{program_text, "\x82"}, {name_text, "b"}}, "\xEF\xBF\xBD" "b"},
        PieceCase{"CrThenLeadByteAcrossPieces", {{program_text, "\r"}, {program_text, "\x82"}, {program_text, "\xA0\r"},
                                                 {program_text, "\n"}}, "\r\xE3\x81\x82\n"}),
    [](const ::testing::TestParamInfo<PieceCase> &info) { return std::string(info.param.name); });

}  // namespace
