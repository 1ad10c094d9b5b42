// The search normalisation: compatibility forms, case, the characters where
// case folding and the browser's lower case part, and bytes that are no UTF-8.
#include <gtest/gtest.h>

#include "normalize/normalize.h"

namespace {

struct Normalisation {
    const char *name;
    std::string text;
    std::string normalized;
};

class NormalizeTest : public ::testing::TestWithParam<Normalisation> {};

TEST_P(NormalizeTest, GivesTheSearchForm)
{
    const Normalisation &c = GetParam();
    EXPECT_EQ(normalize_text(c.text.data(), c.text.size()), c.normalized);
}

TEST_P(NormalizeTest, IsIdempotent)
{
    std::string once = normalize_text(GetParam().text);
    EXPECT_EQ(normalize_text(once), once);
}

// Every text of the table alone and all of them in a row, where each meets the end of another.
std::vector<std::string> texts_and_their_row(const std::string &text);

// Cut at each place where the normal form is said to split, the two sides normalise to the whole.
TEST_P(NormalizeTest, SplitsWhereItSays)
{
    for (const std::string &text : texts_and_their_row(GetParam().text)) {
        std::string whole = normalize_text(text);
        int breaks = 0;
        for (size_t at = 0; at < text.size(); breaks++) {
            at = next_normalization_break(text.data(), text.size(), at);
            ASSERT_LE(at, text.size());
            EXPECT_EQ(normalize_text(text.substr(0, at)) + normalize_text(text.substr(at)), whole) << at;
        }
        EXPECT_LE(breaks, static_cast<int>(text.size()));
    }
}

// The places lead from the normal form back to the stored text: each stretch between two
// normalises to the stretch between them in the normal form.
TEST_P(NormalizeTest, PlacesLeadBack)
{
    for (const std::string &text : texts_and_their_row(GetParam().text)) {
        std::string out = "before";
        std::vector<NormalPlace> places;
        append_normalized_places(text.data(), text.size(), &out, &places);
        EXPECT_EQ(out, "before" + normalize_text(text));
        ASSERT_FALSE(places.empty());
        EXPECT_EQ(places.front().stored, 0u);
        EXPECT_EQ(places.front().normalized, 6u);
        EXPECT_EQ(places.back().stored, text.size());
        EXPECT_EQ(places.back().normalized, out.size());
        for (size_t i = 1; i < places.size(); i++) {
            ASSERT_LT(places[i - 1].stored, places[i].stored);
            EXPECT_EQ(normalize_text(text.substr(places[i - 1].stored, places[i].stored - places[i - 1].stored)),
                      out.substr(places[i - 1].normalized, places[i].normalized - places[i - 1].normalized));
        }
    }
}

const std::vector<Normalisation> normalisations = {
        Normalisation{"Empty", "", ""},
        // ｶﾀｶﾅ -> カタカナ
        Normalisation{"HalfWidthKatakana", "\uFF76\uFF80\uFF76\uFF85", "\u30AB\u30BF\u30AB\u30CA"},
        // ｶﾞｯｺｳ -> ガッコウ: the sound mark joins the letter before it
        Normalisation{"HalfWidthVoicedMark", "\uFF76\uFF9E\uFF6F\uFF7A\uFF73", "\u30AC\u30C3\u30B3\u30A6"},
        // ＡＢＣ -> abc
        Normalisation{"FullWidthLatin", "\uFF21\uFF22\uFF23", "abc"},
        // ０１２ -> 012
        Normalisation{"FullWidthDigits", "\uFF10\uFF11\uFF12", "012"},
        Normalisation{"AsciiCase", "Hello, World", "hello, world"},
        // ㈱ -> (株), ㍿ -> 株式会社
        Normalisation{"SquaredWords", "\u3231\u337F", "(\u682A)\u682A\u5F0F\u4F1A\u793E"},
        // 　 (ideographic space) -> space
        Normalisation{"IdeographicSpace", "a\u3000b", "a b"},
        // ｧ -> ァ; full-width ！ -> !
        Normalisation{"SmallKanaAndPunctuation", "\uFF67\uFF01", "\u30A1!"},
        // e + combining acute -> é; É -> é
        Normalisation{"Composition", "e\u0301\u00C9", "\u00E9\u00E9"},
        // A mark after letters that need no change on their own: カ + combining sound mark -> ガ
        Normalisation{"MarkAfterKana", "\u6771\u30AB\u3099\u6771", "\u6771\u30AC\u6771"},
        Normalisation{"MarkAfterAscii", "xE\u0301y", "x\u00E9y"},
        // Marks in the wrong order are put in order and composed: a + cedilla... + ring
        Normalisation{"MarksReordered", "A\u030A\u0327", "\u00E5\u0327"},
        // Hangul composes by rule: 가 + final ㄱ -> 각
        Normalisation{"Hangul", "\uAC00\u11A8 \u1100\u1161", "\uAC01 \uAC00"},
        // ß stays ß, as in the browser's lower case (case folding would give ss)
        Normalisation{"SharpS", "Stra\u00DFe", "stra\u00DFe"},
        // İ -> i + combining dot above, the one lower case form longer than its letter
        Normalisation{"CapitalIWithDot", "\u0130", "i\u0307"},
        // Σ and ς both -> σ, whatever follows
        Normalisation{"Sigma", "\u039F\u0394\u039F\u03A3 \u03BF\u03B4\u03BF\u03C2", "\u03BF\u03B4\u03BF\u03C3 \u03BF\u03B4\u03BF\u03C3"},
        // Kanji, hiragana and full-width katakana are already normal
        Normalisation{"Japanese", "\u6771\u4EAC\u306E\u30AA\u30D5\u4F1A", "\u6771\u4EAC\u306E\u30AA\u30D5\u4F1A"},
        Normalisation{"LineEndsKept", "A\r\nB\n", "a\r\nb\n"},
        Normalisation{"NulKept", std::string("a\0B", 3), std::string("a\0b", 3)},
        // a stray continuation byte and a cut three-byte sequence
        Normalisation{"InvalidBytes", "A\x80" "B\xE3\x81", "a\uFFFDb\uFFFD\uFFFD"},
        // U+FFFD itself passes through; an unassigned code point too
        Normalisation{"Unassigned", "\uFFFD\U000E0080", "\uFFFD\U000E0080"}};

std::vector<std::string> texts_and_their_row(const std::string &text)
{
    std::string row;
    for (const Normalisation &n : normalisations)
        row += n.text;
    return {text, row};
}

INSTANTIATE_TEST_SUITE_P(Texts, NormalizeTest, ::testing::ValuesIn(normalisations),
                         [](const ::testing::TestParamInfo<Normalisation> &info) { return std::string(info.param.name); });

struct Split {
    const char *name;
    std::string text;
    std::vector<int32_t> points;
};

class CodePointTest : public ::testing::TestWithParam<Split> {};

TEST_P(CodePointTest, SplitsAndCounts)
{
    const Split &c = GetParam();
    EXPECT_EQ(utf8_code_points(c.text.data(), c.text.size()), c.points);
    EXPECT_EQ(utf8_length(c.text.data(), c.text.size()), c.points.size());
    std::string back;
    for (int32_t point : c.points)
        append_utf8(point, &back);
    if (c.text.find('\x80') == std::string::npos) {
        EXPECT_EQ(back, c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CodePointTest,
    ::testing::Values(Split{"Empty", "", {}}, Split{"Ascii", "ab", {'a', 'b'}},
                      Split{"EveryLength", "a\u00E9\u6771\U0001F600", {'a', 0xE9, 0x6771, 0x1F600}},
                      Split{"StrayByte", "a\x80", {'a', 0xFFFD}}),
    [](const ::testing::TestParamInfo<Split> &info) { return std::string(info.param.name); });

}  // namespace
