// The one UTF-8 decoder, the control test and the JSON string writer that
// every program shares.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "charset/utf8.h"

namespace {

// Runs tables of byte strings through the UTF-8, control and JSON functions and compares lengths,
// code points or output text with the values listed beside them. Inputs are held as std::string
// and passed with a size or an end pointer, so a NUL counts as data and a cut sequence really ends
// where the row ends. Failures in the table loops print the row's bytes. The tests share no
// changing state and can run in any order.
struct DecodeCase {
    std::string bytes;
    size_t length;                 // 0: no character
    // Not compared when length is 0; those rows hold 0 only as a filler.
    uint32_t code;
};

// The boundaries of RFC 3629's table, and each way a sequence can be no character.
const DecodeCase decode_cases[] = {
    {"A", 1, 0x41},
    {std::string(1, '\0'), 1, 0},
    {"\x7F", 1, 0x7F},
    {"\xC2\x80", 2, 0x80},
    {"\xDF\xBF", 2, 0x7FF},
    {"\xE0\xA0\x80", 3, 0x800},
    {"\xE3\x81\x82", 3, 0x3042},
    {"\xED\x9F\xBF", 3, 0xD7FF},
    {"\xEF\xBF\xBF", 3, 0xFFFF},
    {"\xF0\x90\x80\x80", 4, 0x10000},
    {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
    {"\x80", 0, 0},                     // a lone continuation byte
    {"\xC0\x80", 0, 0},                 // overlong NUL
    {"\xC1\xBF", 0, 0},                 // overlong
    {"\xE0\x9F\xBF", 0, 0},             // overlong
    {"\xF0\x8F\xBF\xBF", 0, 0},         // overlong
    {"\xED\xA0\x80", 0, 0},             // a surrogate
    {"\xF4\x90\x80\x80", 0, 0},         // past U+10FFFF
    {"\xF5\x80\x80\x80", 0, 0},
    {"\xFF", 0, 0},
    {"\xE3\x81", 0, 0},                 // cut short
    {"\xE3\x41\x82", 0, 0},             // an ASCII byte inside
};

TEST(Utf8Decode, FollowsTheTableOfWellFormedSequences)
{
    for (const DecodeCase &c : decode_cases) {
        // No row expects this value, so a decoder that returns a length without storing a code
        // fails, even on the NUL row, whose code is 0.
        uint32_t code = 0xDEAD;
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(c.bytes.data());
        EXPECT_EQ(utf8_decode(bytes, c.bytes.size(), &code), c.length) << testing::PrintToString(c.bytes);
        EXPECT_EQ(utf8_character_length(bytes, c.bytes.size()), c.length) << testing::PrintToString(c.bytes);
        if (c.length > 0) {
            EXPECT_EQ(code, c.code) << testing::PrintToString(c.bytes);
        }
        // No decoding looks past the bytes it is given.
        if (c.length > 1) {
            // The dropped byte is still in memory behind the shortened size: E3 81 82 given as two
            // bytes must yield 0, while a read past the size would find all three.
            EXPECT_EQ(utf8_character_length(bytes, c.length - 1), 0u) << testing::PrintToString(c.bytes);
        }
    }
}

TEST(Utf8Next, TurnsEachByteThatBeginsNoCharacterIntoOneReplacement)
{
    // The literal is split because b is a hex digit and would otherwise join the \x81 escape.
    std::string text = "a\xE3\x81\x82\xE3\x81" "b\xFF";
    std::vector<uint32_t> codes;
    // The loop relies on utf8_next moving the offset forward on every call, bad bytes included.
    for (size_t at = 0; at < text.size();)
        codes.push_back(utf8_next(text.data(), text.size(), &at));
    // E3 81 is cut short by b, so each of its two bytes gives its own U+FFFD and b survives as
    // itself.
    EXPECT_EQ(codes, (std::vector<uint32_t>{'a', 0x3042, 0xFFFD, 0xFFFD, 'b', 0xFFFD}));
}

TEST(ControlLength, NamesC0ControlsDelAndTheUtf8OfC1Controls)
{
    // After C2, only 80 to 9F make a control: C2 9F gives 2, C2 A0 gives 0, and so does a C2 with
    // nothing behind it.
    struct Case {
        std::string bytes;
        size_t length;
    } cases[] = {
        {std::string(1, '\0'), 1}, {"\x1F", 1}, {"\x7F", 1}, {" ", 0},     {"~", 0},
        {"\xC2\x80", 2},           {"\xC2\x9F", 2}, {"\xC2\xA0", 0},       {"\xC2", 0},
        {"\xC3\x80", 0},           {"\xE3\x81\x82", 0},
    };
    for (const Case &c : cases) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(c.bytes.data());
        EXPECT_EQ(control_length(p, p + c.bytes.size()), c.length) << testing::PrintToString(c.bytes);
    }
}

std::string body(const std::string &text, JsonEscapes escapes)
{
    std::string out;
    // The writer hands its output over in pieces, which are joined here in the order they arrive.
    json_string_body(text.data(), text.size(), [&out](const char *piece, size_t size) { out.append(piece, size); },
                     escapes);
    return out;
}

struct JsonCase {
    std::string text;
    std::string data;              // with json_data_escapes
    std::string page;              // with json_page_escapes
};

// The last row puts the quote at offset 8, just behind a full group of eight plain bytes.
const JsonCase json_cases[] = {
    {"plain text that runs past one word of eight", "plain text that runs past one word of eight",
     "plain text that runs past one word of eight"},
    {"a\"b\\c", "a\\\"b\\\\c", "a\\\"b\\\\c"},
    {"\n\r\t\b\f", "\\n\\r\\t\\b\\f", "\\u000a\\u000d\\u0009\\u0008\\u000c"},
    {std::string("\0\x01\x1F", 3), "\\u0000\\u0001\\u001f", "\\u0000\\u0001\\u001f"},
    {"\x7F", "\\u007f", "\x7F"},
    {"\xC2\x85\xC2\x9F", "\\u0085\\u009f", "\xC2\x85\xC2\x9F"},
    {"\xC2\xA0\xE3\x81\x82\xF0\x9F\x98\x80", "\xC2\xA0\xE3\x81\x82\xF0\x9F\x98\x80", "\xC2\xA0\xE3\x81\x82\xF0\x9F\x98\x80"},
    {"\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029", "\\u2028\\u2029"},
    {"a\xFF" "b\xE3\x81", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"12345678\"12345678", "12345678\\\"12345678", "12345678\\\"12345678"},
};

TEST(JsonStringBody, EscapesEachSetAsItsReadersNeed)
{
    for (const JsonCase &c : json_cases) {
        EXPECT_EQ(body(c.text, json_data_escapes), c.data) << testing::PrintToString(c.text);
        EXPECT_EQ(body(c.text, json_page_escapes), c.page) << testing::PrintToString(c.text);
    }
}

}  // namespace
