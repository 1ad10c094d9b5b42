// The pieces of both formats: JSON escapes, base64, mboxrd quoting and line
// ends, header encodings and the dates.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>

#include "export/base64.h"
#include "export/command.h"
#include "base/dates.h"
#include "export/json.h"
#include "export/mail.h"
#include "util/output.h"

namespace {

// An Output whose bytes the test reads back.
struct Capture {
    // The temporary file is declared before the Output, so it is already open when the constructor
    // hands over its descriptor. It vanishes when the destructor closes it.
    FILE *file = tmpfile();
    std::unique_ptr<Output> out{new Output};
    Capture() { output_open(out.get(), fileno(file), "capture"); }
    ~Capture() { fclose(file); }
    std::string text()
    {
        // The Output works on the descriptor and not through the FILE, so its pending bytes must
        // be flushed before the stream is rewound and read.
        output_flush(out.get());
        std::string bytes;
        rewind(file);
        char buffer[4096];
        size_t n;
        // Appending by count and not as a C string keeps zero bytes, which some of the tests
        // write.
        while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.append(buffer, n);
        return bytes;
    }
};

TEST(JsonEscape, EscapesQuotesBackslashesAndEveryControlCharacter)
{
    Capture c;
    // The explicit length 13 covers the literal up to \x7f, and the zero byte is added separately.
    // C2 85 is U+0085, a control character that must be escaped, while its neighbour in kind C2 A0
    // is U+00A0, a no-break space that must pass through.
    std::string in = std::string("a\"b\\c\n\r\t\b\f\x01\x1f\x7f", 13) + std::string(1, '\0') + "\xC2\x85\xC2\xA0\xE3\x81\x82";
    json_escape(c.out.get(), in.data(), in.size());
    EXPECT_EQ(c.text(), "a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u001f\\u007f\\u0000\\u0085\xC2\xA0\xE3\x81\x82");
}

// Encodes the data in calls of at most piece bytes, which must not be 0 or the loop would not
// advance. Pieces that are no multiple of 3 make the encoder carry leftover bytes from one call to
// the next.
std::string base64_of(const std::string &data, size_t piece)
{
    Capture c;
    Base64Encoder encoder;
    base64_start(&encoder, c.out.get());
    for (size_t i = 0; i < data.size(); i += piece)
        base64_put(&encoder, data.data() + i, std::min(piece, data.size() - i));
    base64_end(&encoder);
    return c.text();
}

// The padding is written by base64_end, once it is known that no more bytes follow: one leftover
// byte gives "==", two give "=". Empty input gives no output at all, not even a line end.
TEST(Base64, MatchesTheStandardVectorsFedInAnyPieces)
{
    const char *vectors[][2] = {{"", ""},           {"f", "Zg==\n"},         {"fo", "Zm8=\n"},
                                {"foo", "Zm9v\n"}, {"foob", "Zm9vYg==\n"}, {"fooba", "Zm9vYmE=\n"},
                                {"foobar", "Zm9vYmFy\n"}};
    for (auto &v : vectors)
        for (size_t piece : {1, 2, 3, 100})
            EXPECT_EQ(base64_of(v[0], piece), v[1]) << v[0] << " in pieces of " << piece;
}

TEST(Base64, BreaksLinesAtSeventySixCharacters)
{
    std::string line(76, 'A');
    // 57 bytes fill one line exactly; 58 begin a second.
    EXPECT_EQ(base64_of(std::string(57, '\0'), 5), line + "\n");
    // The arithmetic: 57 bytes are 19 groups of three, hence 19 * 4 = 76 characters. The 58th byte
    // stands alone on the next line as "AA==". With 114 bytes both lines are full, and no empty
    // line may follow the second.
    EXPECT_EQ(base64_of(std::string(58, '\0'), 7), line + "\nAA==\n");
    EXPECT_EQ(base64_of(std::string(114, '\0'), 1), line + "\n" + line + "\n");
}

// Input and expected output, shared by the mboxrd and the quoted-printable suites.
struct MailCase {
    std::string in;
    std::string out;
};

// The null third argument means there is no base64 encoder: the text goes straight to the Output
// and lines are quoted.
std::string mail_text_of(const std::string &in, size_t piece)
{
    Capture c;
    MailText text;
    mail_text_start(&text, c.out.get(), nullptr);
    for (size_t i = 0; i < in.size(); i += piece)
        mail_text_put(&text, in.data() + i, std::min(piece, in.size() - i));
    mail_text_end(&text);
    return c.text();
}

class MailTextTest : public ::testing::TestWithParam<MailCase> {};

// Small pieces split "From " and CR LF between calls, so the result must not depend on what a
// single call can see.
TEST_P(MailTextTest, QuotesFromLinesAndEndsLinesWithLf)
{
    for (size_t piece : {1, 2, 3, 1000})
        EXPECT_EQ(mail_text_of(GetParam().in, piece), GetParam().out) << "pieces of " << piece;
}

// A line gets one more '>' when it starts with any number of '>' followed by "From " with its
// space: ">>From d" becomes ">>>From d", while "From" alone and "Fromage" stay as they are. CR LF,
// a lone CR and a lone LF each end one line, and a last line without an end is given one.
INSTANTIATE_TEST_SUITE_P(
    Mboxrd, MailTextTest,
    ::testing::Values(MailCase{"", ""}, MailCase{"From here\r\n", ">From here\n"},
                      MailCase{"a\r\nFrom b\r\n>From c\r\n>>From d", "a\n>From b\n>>From c\n>>>From d\n"},
                      MailCase{"From", "From\n"}, MailCase{"From\r\nFromage\n", "From\nFromage\n"},
                      MailCase{" From x\n", " From x\n"}, MailCase{">>>\n>x\n", ">>>\n>x\n"},
                      MailCase{">Fro\n", ">Fro\n"}, MailCase{"a>From b", "a>From b\n"},
                      MailCase{"lone\rcr\r\rend", "lone\ncr\n\nend\n"}, MailCase{"\r\n\r\n", "\n\n"},
                      MailCase{"\n\rFrom x", "\n\n>From x\n"}, MailCase{"From ", ">From \n"},
                      // A lone CR before bytes held back at a line start still ends its line alone.
                      MailCase{"a\r>\nFrom x\r\n", "a\n>\n>From x\n"}, MailCase{"a\rFr\nom y\r\n", "a\nFr\nom y\n"},
                      MailCase{"a\rFrom \nb\r\n", "a\n>From \nb\n"}, MailCase{"\r>>\n", "\n>>\n"},
                      MailCase{"\rF\r\n", "\nF\n"}));

// With an encoder the text skips the quoting, since no encoded line can begin with "From ", but CR
// LF still becomes LF before it is encoded.
TEST(MailText, ABase64BodyIsNotQuoted)
{
    Capture c;
    Base64Encoder encoder;
    base64_start(&encoder, c.out.get());
    MailText text;
    mail_text_start(&text, c.out.get(), &encoder);
    mail_text_put(&text, "From x\r\n", 8);
    // The text must be ended before the encoder, because text held back until now still has to go
    // through it.
    mail_text_end(&text);
    base64_end(&encoder);
    EXPECT_EQ(c.text(), "RnJvbSB4Cg==\n");  // "From x\n"
}

// Feeds the quoted-printable encoder piece by piece, so that trailing blanks, line starts and the
// line length have to be remembered between calls.
std::string quoted_printable_of(const std::string &in, size_t piece)
{
    Capture c;
    QuotedPrintable qp;
    qp_start(&qp, c.out.get());
    for (size_t i = 0; i < in.size(); i += piece)
        qp_put(&qp, in.data() + i, std::min(piece, in.size() - i));
    qp_end(&qp);
    return c.text();
}

class QuotedPrintableTest : public ::testing::TestWithParam<MailCase> {};

TEST_P(QuotedPrintableTest, EncodesControlsLongLinesAndLineStarts)
{
    for (size_t piece : {1, 2, 3, 1000})
        EXPECT_EQ(quoted_printable_of(GetParam().in, piece), GetParam().out) << "pieces of " << piece;
}

// A line holds at most 76 characters including the '=' of a soft break: 75 letters fit, and a 76th
// moves to the next line. An escape is not split: after 74 letters "=01" would reach 77, so the
// break comes first. Blanks are escaped just before a line end, where they could be lost in
// transit.
INSTANTIATE_TEST_SUITE_P(
    Rfc2045, QuotedPrintableTest,
    ::testing::Values(MailCase{"", ""}, MailCase{std::string("a\0b\x01\x7f\n", 6), "a=00b=01=7F\n"},
                      MailCase{"x=y\n", "x=3Dy\n"}, MailCase{"\xE3\x81\x82\n", "=E3=81=82\n"},
                      MailCase{"a \n\t\n \tb\n", "a=20\n=09\n \tb\n"},
                      // No line begins with a raw 'F' or '>', after a soft break either.
                      MailCase{"From x\n>From y\nxFrom\n", "=46rom x\n=3EFrom y\nxFrom\n"},
                      MailCase{std::string(75, 'a') + "\n", std::string(75, 'a') + "\n"},
                      MailCase{std::string(76, 'a') + "\n", std::string(75, 'a') + "=\na\n"},
                      MailCase{std::string(75, 'a') + "From\n", std::string(75, 'a') + "=\n=46rom\n"},
                      MailCase{std::string(74, 'a') + "\x01\n", std::string(74, 'a') + "=\n=01\n"},
                      MailCase{std::string(75, 'a') + " b\n", std::string(75, 'a') + "=\n b\n"},
                      MailCase{std::string(74, 'a') + " \n", std::string(74, 'a') + "=\n=20\n"}));

TEST(BodyScan, EightBitHoldsLinesUpTo998OctetsAndNoControlButTab)
{
    struct ScanCase {
        std::string text;
        bool fits;
    };
    // The line end does not count towards the 998 octets, and each LF starts the count afresh, so
    // two lines of 998 fit while a single one of 999 does not. One control character other than
    // tab or line end is enough to refuse the body.
    for (const ScanCase &c : {ScanCase{"", true}, ScanCase{std::string(998, 'x') + "\n", true},
                              ScanCase{std::string(999, 'x'), false}, ScanCase{"a\tb\n", true},
                              ScanCase{std::string("a\0b", 3), false}, ScanCase{"a\x1b]0;x\x07\n", false},
                              ScanCase{"a\x1f", false}, ScanCase{std::string(998, 'x') + "\n" + std::string(998, 'y'), true}}) {
        BodyScan scan;
        body_scan_start(&scan);
        body_scan_put(&scan, c.text.data(), c.text.size());
        EXPECT_EQ(body_scan_fits_8bit(&scan), c.fits) << c.text.size() << " bytes";
    }
}

TEST(HeaderValues, ControlCharactersOfEveryKindBecomeReplacementCharacters)
{
    char out[header_value_size];
    // Eight controls go in and eight replacement characters come out. The two-byte C1 controls, C2
    // 80 to C2 9F, count as one each. Tab is replaced as well, although a body may keep it.
    replace_controls("a\x01\r\n\t\x1f\x7f\xC2\x80\xC2\x9F\xC2\xA0\xE3\x81\x82z", out);
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(std::string(out), "a" + fffd + fffd + fffd + fffd + fffd + fffd + fffd + fffd + "\xC2\xA0\xE3\x81\x82z");
    // The worst case for the output buffer: a field of the greatest length made of one-byte
    // controls grows to three bytes for each, and must still fit in header_value_size with its
    // terminator.
    std::string longest(field_utf8_size - 1, '\x1b');
    replace_controls(longest.c_str(), out);
    EXPECT_EQ(strlen(out), 3 * longest.size());
}

TEST(HeaderValues, EncodedWordsHoldWholeCharactersAndFold)
{
    Capture c;
    // 14 hiragana are 42 bytes: 13 fit one word of at most 39 bytes.
    std::string text;
    for (int i = 0; i < 14; i++)
        text += "\xE3\x81\x82";
    // A word of 13 characters is 39 bytes, or 52 in base64, and 64 with its "=?UTF-8?B?" and "?=".
    // The 14th character starts a new word on a folded line. Splitting inside a character would
    // leave two words that cannot be decoded separately.
    write_encoded_words(c.out.get(), text.c_str());
    EXPECT_EQ(c.text(), "=?UTF-8?B?44GC44GC44GC44GC44GC44GC44GC44GC44GC44GC44GC44GC44GC?=\n =?UTF-8?B?44GC?=");
}

TEST(HeaderValues, Rfc2231EncodesEverythingButAttributeCharacters)
{
    Capture c;
    // The characters '%', '*' and the single quote have a meaning of their own in this syntax, so
    // they are encoded along with the space, the brackets, the double quote and the non-ASCII
    // bytes. Letters and the dot stay.
    write_rfc2231_value(c.out.get(), "a b%*'\"(\xE3\x81\x82).LZH");
    EXPECT_EQ(c.text(), "UTF-8''a%20b%25%2A%27%22%28%E3%81%82%29.LZH");
}

TEST(HeaderValues, LocalPartsThatAreNoDotAtomAreQuoted)
{
    // An empty part, a leading or doubled dot and a space each force quotes. Inside them a quote
    // or backslash takes a backslash, and control or non-ASCII bytes become %XX, so '%' itself
    // turns into %25 there. Unquoted, as in "50%", it stays.
    const char *cases[][2] = {{"USR00123", "USR00123"}, {"a.b", "a.b"},         {"", "\"\""},
                              {".a", "\".a\""},         {"a..b", "\"a..b\""},   {"a b", "\"a b\""},
                              {"q\"\\", "\"q\\\"\\\\\""}, {"\xE3\x81\x82", "\"%E3%81%82\""},
                              {"a\nb%", "\"a%0Ab%25\""}, {"50%", "50%"}};
    for (auto &k : cases) {
        Capture c;
        write_local_part(c.out.get(), k[0]);
        EXPECT_EQ(c.text(), k[1]) << k[0];
    }
}

// Takes the year as years since 1900 and the month from 1. Nothing is checked, so month 0 becomes
// tm_mon -1 and month 13 becomes 12, which lets the tests hand impossible dates to the validity
// check.
struct tm posted(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = year;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// Takes the struct by value because the result of posted() is a temporary, whose address cannot be
// taken directly.
bool valid(struct tm t)
{
    return posted_is_valid(&t);
}

// The leap day separates 2000, divisible by 400, from 1900, which is not. A month of 0, a day of 0
// and a second of 60 are refused too.
TEST(Dates, OnlyRealDatesAndTimesAreValid)
{
    EXPECT_TRUE(valid(posted(96, 2, 29, 23, 59, 59)));
    EXPECT_TRUE(valid(posted(100, 2, 29, 0, 0, 0)));   // 2000
    EXPECT_FALSE(valid(posted(0, 2, 29, 0, 0, 0)));    // 1900
    EXPECT_FALSE(valid(posted(97, 2, 29, 0, 0, 0)));
    EXPECT_FALSE(valid(posted(96, 0, 1, 0, 0, 0)));
    EXPECT_FALSE(valid(posted(96, 13, 1, 0, 0, 0)));
    EXPECT_FALSE(valid(posted(96, 4, 31, 0, 0, 0)));
    EXPECT_FALSE(valid(posted(96, 4, 0, 0, 0, 0)));
    EXPECT_FALSE(valid(posted(96, 4, 1, 24, 0, 0)));
    EXPECT_FALSE(valid(posted(96, 4, 1, 0, 60, 0)));
    EXPECT_FALSE(valid(posted(96, 4, 1, 0, 0, 60)));
}

TEST(Dates, FormatsWithTheOffsetAndInUtc)
{
    char text[64];
    struct tm t = posted(96, 11, 20, 21, 7, 2);
    t.tm_wday = 6;  // a wrong stored weekday: the date decides
    // The offset is in minutes and is merely appended: the clock time stays 21:07:02 whatever the
    // zone.
    format_iso_local(&t, 9 * 60, text, sizeof text);
    EXPECT_STREQ(text, "1996-11-20T21:07:02+09:00");
    format_iso_local(&t, -(3 * 60 + 30), text, sizeof text);
    EXPECT_STREQ(text, "1996-11-20T21:07:02-03:30");
    format_rfc5322(&t, 9 * 60, text, sizeof text);
    EXPECT_STREQ(text, "Wed, 20 Nov 1996 21:07:02 +0900");
    // Here the offset is subtracted, since this format carries no zone and is given in UTC:
    // 21:07:02 less nine hours is 12:07:02.
    format_from_line_time(&t, 9 * 60, text, sizeof text);
    EXPECT_STREQ(text, "Wed Nov 20 12:07:02 1996");
    // The earliest year, 0 for 1900: taking off nine hours crosses into 1899, so the conversion
    // must cope with times before 1970 and before the first storable year.
    struct tm early = posted(0, 1, 1, 3, 0, 0);
    format_from_line_time(&early, 9 * 60, text, sizeof text);
    EXPECT_STREQ(text, "Sun Dec 31 18:00:00 1899");
    // 255 is the greatest year a one-byte field can hold, which makes 2155.
    struct tm late = posted(255, 12, 31, 23, 59, 59);
    format_rfc5322(&late, 0, text, sizeof text);
    EXPECT_STREQ(text, "Wed, 31 Dec 2155 23:59:59 +0000");
    format_iso_utc(0, text, sizeof text);
    EXPECT_STREQ(text, "1970-01-01T00:00:00Z");
    // The greatest unsigned 32-bit time; read as signed it would land just before 1970.
    format_iso_utc(UINT32_MAX, text, sizeof text);
    EXPECT_STREQ(text, "2106-02-07T06:28:15Z");
    format_rfc5322_utc(951782400, text, sizeof text);
    EXPECT_STREQ(text, "Tue, 29 Feb 2000 00:00:00 +0000");
}

TEST(Offsets, AcceptOnlySignedFourDigitsWithOrWithoutAColon)
{
    struct Good {
        const char *text;
        int minutes;
    };
    for (Good good : {Good{"+0900", 540}, Good{"-0330", -210}, Good{"-0000", 0}, Good{"+2359", 1439},
                      Good{"+09:00", 540}, Good{"-03:30", -210}, Good{"+00:00", 0}, Good{"-23:59", -1439}}) {
        // Starts at a value no offset can have, so the cases that expect 0 show that the parser
        // really stored a result.
        int minutes = 12345;
        EXPECT_TRUE(parse_utc_offset(good.text, &minutes)) << good.text;
        EXPECT_EQ(minutes, good.minutes) << good.text;
    }
    int minutes = 0;
    // Hours stop at 23 and minutes at 59, the sign is required, and a colon may stand just once,
    // between the two pairs of digits. Text left over after a good offset, as in "+0900:", spoils
    // it.
    for (const char *bad : {"0900", "+900", "+2400", "+0960", "+09000", "", "+", "Z", "+09a0", "09:00", "+24:00",
                            "+09:60", "+9:00", "+09:0", "+09:000", "+09-00", "+0900:", "+09::0", "+0:900", "+09:a0"})
        EXPECT_FALSE(parse_utc_offset(bad, &minutes)) << bad;
}

}  // namespace
