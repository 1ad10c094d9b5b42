// The pieces of the web archive: escaping for each context, URLs in texts,
// quote lines and their folding, threads by reply, and attachment names.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "html/html.h"
#include "html/site.h"

namespace {

// Checks the exact output of the functions that build the archive's HTML, using tables of inputs
// beside expected results. Most groups pair a case struct with a fixture, a TEST_P body and an
// instantiation whose last argument turns the case's name field into the test's name, so names
// within a table have to differ and hold only letters and digits. The text tests feed input
// through a start, put, end sequence in pieces of many sizes, and small helpers assemble the
// expected markup. The later tests cover printf forms, installed MIME tables, the month chart,
// image headers and the state file table. The constant here is U+FFFD in UTF-8, which the expected
// results hold where a byte or character may not be shown.
const std::string fffd = "\xEF\xBF\xBD";

// ---- Escaping ----------------------------------------------------------------------

struct EscapeCase {
    const char *name;
    std::string input;
    std::string text;        // as element text
    std::string attribute;   // as an attribute value
    std::string segment;     // as a URL path segment
};

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, EachContextEscapesItsOwnBytes)
{
    const EscapeCase &c = GetParam();
    std::string text, attribute, segment;
    // Data and size are passed rather than a C string, so the case with a NUL in the middle
    // reaches the functions whole.
    html_escape_text(&text, c.input.data(), c.input.size());
    html_escape_attribute(&attribute, c.input.data(), c.input.size());
    html_escape_url_segment(&segment, c.input.data(), c.input.size());
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(attribute, c.attribute);
    EXPECT_EQ(segment, c.segment);
}

// The three contexts differ on purpose. Element text keeps both kinds of quote, tab and line feed;
// an attribute value escapes the quotes and replaces tab and line feed; a path segment
// percent-encodes the raw bytes, so broken UTF-8 passes through it as %FF and the like.
// Replacement goes by byte for invalid UTF-8, where six bad bytes give six U+FFFD, but by
// character for valid noncharacters, where ten bytes give three. The NUL case states its length of
// 6, because a string built from the bare literal would end after the first letter.
INSTANTIATE_TEST_SUITE_P(
    Hostile, EscapeTest,
    ::testing::Values(
        EscapeCase{"Plain", "TOOL.LZH", "TOOL.LZH", "TOOL.LZH", "TOOL.LZH"},
        EscapeCase{"ScriptElement", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
                   "&lt;script&gt;alert(1)&lt;/script&gt;", "%3Cscript%3Ealert%281%29%3C%2Fscript%3E"},
        EscapeCase{"AttributeBreakout", "\"><img src=x onerror=alert(1)>",
                   "\"&gt;&lt;img src=x onerror=alert(1)&gt;", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;",
                   "%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E"},
        EscapeCase{"SingleQuote", "' onmouseover='x", "' onmouseover='x", "&#39; onmouseover=&#39;x",
                   "%27%20onmouseover%3D%27x"},
        EscapeCase{"JavascriptUrl", "javascript:alert(1)", "javascript:alert(1)", "javascript:alert(1)",
                   "javascript%3Aalert%281%29"},
        EscapeCase{"Textarea", "</textarea>", "&lt;/textarea&gt;", "&lt;/textarea&gt;", "%3C%2Ftextarea%3E"},
        EscapeCase{"CommentOpenAndClose", "<!-- -->", "&lt;!-- --&gt;", "&lt;!-- --&gt;", "%3C%21--%20--%3E"},
        EscapeCase{"BaseElement", "<base href=//x>", "&lt;base href=//x&gt;", "&lt;base href=//x&gt;",
                   "%3Cbase%20href%3D%2F%2Fx%3E"},
        EscapeCase{"Ampersand", "&amp;&#60;", "&amp;amp;&amp;#60;", "&amp;amp;&amp;#60;", "%26amp%3B%26%2360%3B"},
        EscapeCase{"NulAndControls", std::string("a\0b\x01\x1B\x7F", 6), "a" + fffd + "b" + fffd + fffd + fffd,
                   "a" + fffd + "b" + fffd + fffd + fffd, "a%00b%01%1B%7F"},
        EscapeCase{"TabAndLineFeedStayInText", "a\tb\nc", "a\tb\nc", "a" + fffd + "b" + fffd + "c", "a%09b%0Ac"},
        EscapeCase{"CarriageReturn", "a\rb", "a" + fffd + "b", "a" + fffd + "b", "a%0Db"},
        EscapeCase{"C1Controls", "\xC2\x80\xC2\x85\xC2\x9F\xC2\xA0", fffd + fffd + fffd + "\xC2\xA0",
                   fffd + fffd + fffd + "\xC2\xA0", "%C2%80%C2%85%C2%9F%C2%A0"},
        EscapeCase{"Japanese", "\xE6\x97\xA5\xEF\xBC\x9E", "\xE6\x97\xA5\xEF\xBC\x9E", "\xE6\x97\xA5\xEF\xBC\x9E",
                   "%E6%97%A5%EF%BC%9E"},  // 日＞
        EscapeCase{"BytesThatAreNoUtf8", "\xFF\xC0\xAF\xED\xA0\x80", fffd + fffd + fffd + fffd + fffd + fffd,
                   fffd + fffd + fffd + fffd + fffd + fffd, "%FF%C0%AF%ED%A0%80"},
        EscapeCase{"CutCharacterAtTheEnd", "a\xE6\x97", "a" + fffd + fffd, "a" + fffd + fffd, "a%E6%97"},
        EscapeCase{"Noncharacters", "\xEF\xBF\xBE\xEF\xB7\x90\xF4\x8F\xBF\xBF", fffd + fffd + fffd,
                   fffd + fffd + fffd, "%EF%BF%BE%EF%B7%90%F4%8F%BF%BF"},
        EscapeCase{"Empty", "", "", "", ""}),
    [](const ::testing::TestParamInfo<EscapeCase> &info) { return std::string(info.param.name); });

// ---- URLs in texts -----------------------------------------------------------------------

struct UrlCase {
    const char *name;
    std::string text;
    // Length in bytes of the URL that starts at the first byte of text, or 0 when none starts
    // there.
    size_t length;
};

class UrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlTest, TakesTheUrlAndNoMore)
{
    const UrlCase &c = GetParam();
    EXPECT_EQ(html_url_length(c.text.data(), c.text.size()), c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UrlTest,
    ::testing::Values(UrlCase{"Http", "http://example.jp/a?b=1&c=2#d", 29},
                      UrlCase{"Https", "https://example.jp/", 19},
                      UrlCase{"Ftp", "ftp://ftp.example.jp/pub/x.lzh", 30},
                      UrlCase{"SchemeInCapitals", "HTTP://EXAMPLE.JP/", 18},
                      UrlCase{"SentenceFullStop", "http://example.jp/a.", 19},
                      UrlCase{"ClosingParenthesisOfTheSentence", "http://example.jp/a)", 19},
                      UrlCase{"ParenthesesOfTheUrl", "http://example.jp/a_(b)", 23},
                      UrlCase{"EndsAtJapanese", "http://example.jp/\xE3\x81\x82", 18},
                      UrlCase{"EndsAtQuoteAndAngle", "http://x.jp/\"><script>", 12},
                      UrlCase{"EndsAtSpace", "http://x.jp/ a", 12},
                      UrlCase{"SchemeAlone", "http://", 0},
                      UrlCase{"SchemeAndPunctuation", "http://.", 0},
                      UrlCase{"Javascript", "javascript:alert(1)", 0},
                      UrlCase{"Data", "data:text/html,<script>", 0},
                      UrlCase{"Mailto", "mailto:a@example.jp", 0},
                      UrlCase{"NoUrl", "hello", 0}),
    [](const ::testing::TestParamInfo<UrlCase> &info) { return std::string(info.param.name); });

// ---- Texts ---------------------------------------------------------------------------------

struct TextCase {
    const char *name;
    std::string utf8;
    std::string html;
};

// Renders the text given in pieces of at most chunk bytes, each piece whole characters.
std::string render(const std::string &utf8, size_t chunk, HtmlLanguage language = html_japanese)
{
    std::string out;
    HtmlText text;
    html_text_start(&text, &out, language);
    size_t i = 0;
    while (i < utf8.size()) {
        size_t end = std::min(utf8.size(), i + chunk);
        // The end moves forward over continuation bytes (10xxxxxx), so a piece can be longer than
        // chunk: with chunk 1 a three-byte character is put as 3 bytes. Chunk has to be at least
        // 1, or the loop would stand still at the first character.
        while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
            end++;
        html_text_put(&text, utf8.data() + i, end - i);
        i = end;
    }
    // Only this call tells the renderer that no more text follows. The last line may lack a line
    // feed and a quote run may still be open, so the closing tags can be relied on only after it.
    html_text_end(&text);
    return out;
}

std::string lines(const std::string &line, int count)
{
    std::string out;
    for (int i = 0; i < count; i++)
        out += line;
    return out;
}

class TextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextTest, GivesTheSameMarkupForEveryChunkSize)
{
    const TextCase &c = GetParam();
    // Chunk 1 puts the CR and LF of one line end in separate calls, and the largest size hands
    // over the whole text at once. The upper bound of size + 1 also gives an empty text one pass,
    // in which nothing is put between start and end.
    for (size_t chunk = 1; chunk <= c.utf8.size() + 1; chunk++)
        ASSERT_EQ(render(c.utf8, chunk), c.html) << "chunks of " << chunk;
}

// What one "> q" line becomes, whether its input ended in CR LF or in LF alone.
const std::string q = "&gt; q\n";
// The start of a folded run of that many lines: its summary says how many it hides.
std::string fold(int count)
{
    // The Japanese summary, since render uses Japanese unless told otherwise; fold(11) reads "引用
    // 11 行". It leaves four elements open after the summary is closed, down to the pre, for the
    // quoted lines to follow.
    return "<details class=\"quote\"><summary>\xE5\xBC\x95\xE7\x94\xA8 " + std::to_string(count) +  // 引用
           " \xE8\xA1\x8C</summary><blockquote><pre>";                                          // 行
}
// Closes what fold() opened, innermost element first, so an expected folded run is fold(n), then
// the n lines, then this.
const std::string folded_end = "</pre></blockquote></details>";
// A run of lines that are no quote, and a quote block, each in its pre.
std::string plain(const std::string &html)
{
    return "<pre>" + html + "</pre>";
}
std::string quote(const std::string &html)
{
    return "<blockquote><pre>" + html + "</pre></blockquote>";
}
// Begins with the quote that ends the href value and closes the tag, so an expected link is the
// opening of the anchor, the escaped URL, this, the URL again and the end tag.
const std::string link_attributes = "\" rel=\"nofollow noopener noreferrer\">";

// The limit for folding lies between 10 and 11 lines. An empty line splits a run: six quote lines,
// an empty one and six more stay open, although twelve in one run would fold. CR LF becomes LF,
// while a CR without LF becomes U+FFFD. A URL is a link only where no word runs into it, and its
// "&" is escaped both in the href and in the visible text; the full stop after it stays outside
// the link.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextTest,
    ::testing::Values(
        TextCase{"CrLfAndLf", "a\r\nb\nc\r\n", plain("a\nb\nc\n")},
        TextCase{"NoLineEndAtTheEnd", "a\r\nb", plain("a\nb")},
        TextCase{"CarriageReturnOfItsOwn", "a\rb\r", plain("a" + fffd + "b" + fffd)},
        TextCase{"ControlsAndEndOfFileMark", std::string("a\0b\x1A\x1B\t", 6),
                 plain("a" + fffd + "b" + fffd + fffd + "\t")},
        TextCase{"MarkupIsText", "<script>alert(1)</script><!--\r\n",
                 plain("&lt;script&gt;alert(1)&lt;/script&gt;&lt;!--\n")},
        TextCase{"PreEndInTheTextIsText", "</pre><script>x</script>\n", plain("&lt;/pre&gt;&lt;script&gt;x&lt;/script&gt;\n")},
        TextCase{"QuoteLine", "a\r\n> q\r\nb\r\n", plain("a\n") + quote(q) + plain("b\n")},
        TextCase{"FullwidthQuoteLine", "\xEF\xBC\x9Eq\n", quote("\xEF\xBC\x9Eq\n")},  // ＞q
        TextCase{"QuoteSignLaterInTheLineIsNoQuote", "a > b\n", plain("a &gt; b\n")},
        TextCase{"QuoteAtTheEndWithoutLineEnd", "> q", quote("&gt; q")},
        TextCase{"TenQuoteLinesStayOpen", lines("> q\r\n", 10) + "b\n", quote(lines(q, 10)) + plain("b\n")},
        TextCase{"ElevenQuoteLinesAreFolded", lines("> q\r\n", 11) + "b\n",
                 fold(11) + lines(q, 11) + folded_end + plain("b\n")},
        TextCase{"FoldedRunAtTheEnd", lines("> q\n", 12), fold(12) + lines(q, 12) + folded_end},
        TextCase{"TwoFoldedRunsCountTheirOwnLines", lines("> q\n", 11) + "b\n" + lines("> q\n", 250),
                 fold(11) + lines(q, 11) + folded_end + plain("b\n") + fold(250) + lines(q, 250) + folded_end},
        TextCase{"AnEmptyLineEndsARun", lines("> q\n", 6) + "\n" + lines("> q\n", 6),
                 quote(lines(q, 6)) + plain("\n\n") + quote(lines(q, 6))},
        // The parser drops a line feed right after <pre>: an empty first line of a run is written twice.
        TextCase{"AnEmptyFirstLineStays", "\n\nb\n", plain("\n\n\nb\n")},
        TextCase{"AnEmptyFirstLineAfterAQuoteStays", "> q\n\n", quote(q) + plain("\n\n")},
        TextCase{"NoTextNoPre", "", ""},
        TextCase{"UrlBecomesALink", "see http://example.jp/a&b. ok\n",
                 plain("see <a href=\"http://example.jp/a&amp;b" + link_attributes +
                       "http://example.jp/a&amp;b</a>. ok\n")},
        TextCase{"UrlInAQuote", "> ftp://x.jp/f\n",
                 quote("&gt; <a href=\"ftp://x.jp/f" + link_attributes + "ftp://x.jp/f</a>\n")},
        TextCase{"UrlGluedToAWordIsNoLink", "xhttp://x.jp/\n", plain("xhttp://x.jp/\n")},
        TextCase{"JavascriptIsNoLink", "javascript:alert(1) <a href=\"javascript:x\">\n",
                 plain("javascript:alert(1) &lt;a href=\"javascript:x\"&gt;\n")},
        TextCase{"QuoteOfAttributeBreakout", "\"><img src=x onerror=alert(1)>\n",
                 plain("\"&gt;&lt;img src=x onerror=alert(1)&gt;\n")}),
    [](const ::testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

// The conversions of a printf form, such as "d d d s " for "%d年%d月%d日(%s)".
std::string conversions(const char *form)
{
    std::string out;
    for (const char *p = form; *p != '\0'; p++) {
        if (*p != '%')
            continue;
        p++;
        // The test for the end of the string has to come first: strchr also finds the terminating
        // NUL of its set, so without it the loop would run on past the end of the form.
        while (*p != '\0' && std::strchr("0123456789-+ #.", *p) != nullptr)
            p++;
        // Length modifiers are kept because they change the size of the value that is read: "%lld"
        // gives "lld " and "%d" gives "d ", so a translation that swaps one for the other fails.
        while (*p == 'l' || *p == 'z' || *p == 'h')
            out.push_back(*p++);
        if (*p == '\0' || *p == '%')
            continue;
        out.push_back(*p);
        out.push_back(' ');
    }
    return out;
}

// The page code fills each form with the same values whatever the language: a translation that takes
// other values, or none, would print garbage or read past them.
TEST(Strings, EachFormTakesTheSameValuesInBothLanguages)
{
    struct Form {
        const char *name;
        // A pointer to member, so that one row of the table reads the same field from the strings
        // of either language.
        const char *HtmlStrings::*field;
        const char *wanted;
    };
    // The order of the conversions matters as much as their number: "s lld llu " and "lld llu s "
    // take the same types but would read each other's arguments wrongly. The date form is not
    // listed, because its languages may differ after the first three values; it is checked by its
    // beginning below.
    const Form forms[] = {
        {"time_form", &HtmlStrings::time_form, "d d d s d d d "},
        {"month_form", &HtmlStrings::month_form, "d d "},
        {"threads_page_form", &HtmlStrings::threads_page_form, "d "},
        {"authors_page_form", &HtmlStrings::authors_page_form, "d "},
        {"text_cut_form", &HtmlStrings::text_cut_form, "lld lld "},
        {"quote_fold_form", &HtmlStrings::quote_fold_form, "d "},
        {"listing_members_one", &HtmlStrings::listing_members_one, "s llu "},
        {"listing_members_many", &HtmlStrings::listing_members_many, "s llu "},
        {"listing_damaged_form", &HtmlStrings::listing_damaged_form, "s lld llu "},
        {"listing_damaged_empty_form", &HtmlStrings::listing_damaged_empty_form, "s lld llu "},
        {"listing_bound_form", &HtmlStrings::listing_bound_form, "lld llu s "},
        {"listing_bound_members", &HtmlStrings::listing_bound_members, "llu "},
        {"listing_bound_names", &HtmlStrings::listing_bound_names, "llu "},
        {"listing_bound_reads", &HtmlStrings::listing_bound_reads, "llu "},
        // A text shown as it is holds no conversion.
        {"listing_not_archive", &HtmlStrings::listing_not_archive, ""},
        {"host_no_board", &HtmlStrings::host_no_board, ""},
    };
    for (HtmlLanguage language : {html_japanese, html_english}) {
        const HtmlStrings *words = html_strings(language);
        for (const Form &f : forms) {
            // A missing string ends the whole test here, before conversions() would read through a
            // null pointer.
            ASSERT_NE(words->*f.field, nullptr) << f.name;
            EXPECT_EQ(conversions(words->*f.field), f.wanted) << f.name << " " << words->lang;
        }
        // The date form may leave the weekday out, as the English one does, but takes the date first.
        EXPECT_EQ(conversions(words->date_form).compare(0, 6, "d d d "), 0) << words->lang;
    }
}

TEST(FoldedQuotes, SayHowManyLinesTheyHideInEnglishToo)
{
    // Thirteen lines are over the folding limit of ten, and pieces of 7 bytes cut the 4-byte lines
    // at changing places, so the count in the summary must not depend on how the text arrives.
    EXPECT_EQ(render(lines("> q\n", 13) + "b\n", 7, html_english),
              "<details class=\"quote\"><summary>13 quoted lines</summary><blockquote><pre>" + lines(q, 13) +
                  folded_end + plain("b\n"));
}

TEST(LongLines, AQuoteLineLongerThanAPieceStaysOneQuote)
{
    // The rest of a line longer than html_line_piece does not begin with a quote sign itself. It
    // still has to stay in the blockquote, so the quote state must last until the line feed and
    // not just until the end of a piece.
    std::string line = "> " + std::string(html_line_piece + 100, 'a') + "\n";
    EXPECT_EQ(render(line + "b\n", 16384), quote("&gt; " + std::string(html_line_piece + 100, 'a') + "\n") + plain("b\n"));
}

TEST(LongLines, AHugeQuoteRunIsShownUnfoldedRatherThanHeld)
{
    // Twelve lines would normally be folded, but at an eighth of html_held_limit each they exceed
    // the limit by about half. The summary stands before the lines and counts them, so folding
    // requires the run to be held until its end; beyond the limit it is written as an open quote
    // instead.
    std::string line = "> " + std::string(html_held_limit / 8, 'a') + "\n";
    std::string out = render(lines(line, 12), 65536);
    // The lengths 17 and 19 are those of the opening and closing tags compared. Checking the two
    // ends and the absence of a details element avoids building the huge expected text.
    EXPECT_EQ(out.compare(0, 17, "<blockquote><pre>"), 0);
    EXPECT_EQ(out.find("<details"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 19), "</pre></blockquote>");
}

TEST(LongLines, ALongLineIsNeverCutInsideACharacter)
{
    std::string line;
    while (line.size() < html_line_piece * 2)
        line += "\xE3\x81\x82";  // あ
    // Characters of three bytes and pieces grown from 7 to 9 bytes mean that render() itself cuts
    // no character. A cut made at html_line_piece inside the renderer would leave broken UTF-8,
    // which shows up as U+FFFD and breaks the equality.
    EXPECT_EQ(render(line, 7), plain(line));
}

// ---- Attachment names ----------------------------------------------------------------------

struct NameCase {
    const char *name;
    std::string stored;
    std::string written;
};

class NameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTest, NothingRunnableAndNothingOutsideItsDirectory)
{
    const NameCase &c = GetParam();
    EXPECT_EQ(html_attachment_name(c.stored.c_str()), c.written);
}

// Several rules act on one name. Slashes, backslashes, controls and a leading dot become "_", so
// "../../x" gives "_._.._x" and then ".bin" for want of a known extension. A handler's extension
// loses its dot wherever it stands: "X.PHP.TXT" becomes "X_PHP.TXT". A Windows device is
// recognised by the part before the first dot, without trailing spaces, and gets "_" in front. The
// suffix .bin is appended and never replaces anything, so the old extension remains readable. A
// two-byte C1 control gives one "_", not two.
INSTANTIATE_TEST_SUITE_P(
    Names, NameTest,
    ::testing::Values(NameCase{"Archive", "TOOL.LZH", "TOOL.LZH"},
                      NameCase{"Image", "PIC.GIF", "PIC.GIF"},
                      NameCase{"Executable", "GAME.EXE", "GAME.EXE"},
                      NameCase{"Html", "x.html", "x.html.bin"},
                      NameCase{"HtmlInCapitals", "X.HTM", "X.HTM.bin"},
                      NameCase{"Svg", "x.svg", "x.svg.bin"},
                      NameCase{"Script", "x.js", "x.js.bin"},
                      NameCase{"Php", "index.php", "index_php.bin"},
                      NameCase{"ServerConfig", ".htaccess", "_htaccess.bin"},
                      NameCase{"LeadingDotOfAnInertName", ".x.txt", "_x.txt"},
                      NameCase{"ParentDirectories", "../../x", "_._.._x.bin"},
                      NameCase{"Backslashes", "..\\..\\x.zip", "_._.._x.zip"},
                      NameCase{"Empty", "", "attachment.bin"},
                      NameCase{"NoExtension", "README", "README.bin"},
                      NameCase{"TrailingDot", "x.", "x..bin"},
                      NameCase{"Controls", "a\x01\x1B\x7F.txt", "a___.txt"},
                      NameCase{"C1Control", "a\xC2\x85.txt", "a_.txt"},
                      NameCase{"ControlAfterTheExtension", "x.txt\x01", "x.txt_.bin"},
                      NameCase{"Japanese", "\xE8\xAA\xAD\xE3\x82\x81.txt", "\xE8\xAA\xAD\xE3\x82\x81.txt"},  // 読め
                      // Types the servers' tables do not know are sent for the browser to guess.
                      NameCase{"Dat", "DATA.DAT", "DATA.DAT.bin"},
                      NameCase{"Pi", "PIC.PI", "PIC.PI.bin"},
                      NameCase{"Mki", "PIC.MKI", "PIC.MKI.bin"},
                      NameCase{"Arc", "OLD.ARC", "OLD.ARC.bin"},
                      NameCase{"Zoo", "OLD.ZOO", "OLD.ZOO.bin"},
                      NameCase{"Arj", "OLD.ARJ", "OLD.ARJ.bin"},
                      NameCase{"Mod", "SONG.MOD", "SONG.MOD.bin"},   // Debian's table says application/xml-dtd
                      NameCase{"Mag", "PIC.MAG", "PIC.MAG"},
                      // Windows devices, whatever the case and extension.
                      NameCase{"Con", "CON", "_CON.bin"},
                      NameCase{"NulTxt", "NUL.TXT", "_NUL.TXT"},
                      NameCase{"AuxLzh", "aux.lzh", "_aux.lzh"},
                      NameCase{"Prn", "Prn.Zip", "_Prn.Zip"},
                      NameCase{"Com1", "COM1", "_COM1.bin"},
                      NameCase{"Lpt9TarGz", "lpt9.tar.gz", "_lpt9.tar.gz"},
                      NameCase{"DeviceBeforeSpaces", "CON  .TXT", "_CON  .TXT"},
                      NameCase{"Com0IsNoDevice", "COM0.TXT", "COM0.TXT"},
                      NameCase{"LongerStemIsNoDevice", "CONSOLE.TXT", "CONSOLE.TXT"},
                      NameCase{"DeviceInsideIsNoDevice", "X.CON.TXT", "X.CON.TXT"},
                      // A handler's extension inside the name.
                      NameCase{"InnerPhp", "X.PHP.TXT", "X_PHP.TXT"},
                      NameCase{"InnerCgi", "a.cgi.lzh", "a_cgi.lzh"},
                      NameCase{"InnerPerl", "b.Pl.zip", "b_Pl.zip"},
                      NameCase{"TwoInner", "c.asp.jsp.gif", "c_asp_jsp.gif"},
                      NameCase{"Shtml", "x.shtml", "x_shtml.bin"},
                      NameCase{"InnerNonHandler", "x.tar.gz", "x.tar.gz"}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

// The inert extensions against the type tables of Debian (Apache reads /etc/mime.types) and nginx.
std::map<std::string, std::string> read_type_table(const std::string &path, bool nginx)
{
    // Stays empty when the file cannot be opened, since the first getline then fails; the caller
    // takes an empty table as a reason to skip.
    std::map<std::string, std::string> types;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string type, extension;
        words >> type;
        // Drops the lines of the nginx file that are not entries, such as "types {" and the
        // closing brace: a MIME type always has a slash.
        if (nginx && type.find('/') == std::string::npos)
            continue;
        while (words >> extension) {
            // In the nginx file a semicolon ends an entry and sticks to its last extension, so
            // "shtml;" is stored as "shtml". A semicolon standing alone becomes empty here and is
            // dropped below.
            if (!extension.empty() && extension.back() == ';')
                extension.pop_back();
            // An extension listed twice keeps the type of its later line.
            if (!extension.empty())
                types[extension] = type;
        }
    }
    return types;
}

// Whether a browser may show a response of the type as a page, or run something in it.
bool page_type(const std::string &type)
{
    // Matched anywhere in the type, so "xml" catches image/svg+xml and "script" catches
    // application/javascript. This also takes in harmless types such as application/postscript;
    // the error falls on the side of calling a type a page.
    static const char *const words[] = {"html", "xml", "script", "pdf", "flash", "xsl", "x-mimearchive"};
    for (const char *word : words)
        if (type.find(word) != std::string::npos)
            return true;
    // Of the text types only text/plain, spelled exactly so, counts as no page; text/css, for
    // example, does count as one.
    return (type.compare(0, 5, "text/") == 0 && type != "text/plain") || type.compare(0, 10, "multipart/") == 0 ||
           type.compare(0, 8, "message/") == 0;
}

TEST(NameTable, AnExtensionIsKeptOnlyWhereTheServersSendItAsNoPage)
{
    std::map<std::string, std::string> debian = read_type_table("/etc/mime.types", false);
    std::map<std::string, std::string> nginx = read_type_table("/etc/nginx/mime.types", true);
    // The result depends on the packages of the machine. Without both tables the test is skipped,
    // not passed, because an empty table would make the loop at the end check nothing.
    if (debian.empty() || nginx.empty())
        GTEST_SKIP() << "no /etc/mime.types or /etc/nginx/mime.types (packages media-types and nginx)";
    size_t count;
    const char *const *inert = html_inert_extensions(&count);
    for (size_t i = 0; i < count; i++) {
        SCOPED_TRACE(inert[i]);
        // An inert extension has to be in the Debian table, since an unknown one is sent without a
        // type and left to the browser's guess. Stopping here also keeps the lookups below from
        // adding an empty entry to the map.
        ASSERT_EQ(debian.count(inert[i]), 1u);
        EXPECT_FALSE(page_type(debian[inert[i]])) << debian[inert[i]];
        // The nginx table may lack an inert extension; only a type that it does give is judged.
        if (nginx.count(inert[i]) != 0) {
            EXPECT_FALSE(page_type(nginx[inert[i]])) << nginx[inert[i]];
        }
    }
    // Every extension that either table sends as a page gets .bin.
    for (const auto *table : {&debian, &nginx})
        for (const auto &entry : *table)
            if (page_type(entry.second)) {
                // Only the last four characters are compared, because the part before them may
                // change too: "x.html" becomes "x.html.bin", but "x.php" becomes "x_php.bin".
                std::string written = html_attachment_name(("x." + entry.first).c_str());
                EXPECT_EQ(written.substr(written.size() - 4), ".bin") << entry.first << " " << entry.second;
            }
}

}  // namespace

namespace {

// ---- The chart of messages per month ---------------------------------------------------------

TEST(MonthChart, FitsTheBoardsLifeIntoItsWidthWithABarForEveryMonthThatHasMessages)
{
    struct ChartCase {
        size_t months;
        // The slot shrinks as the board's life grows: 1 and 30 months get 16 units each (44 + 480
        // + 30 = 554), 100 months get 8 and 1000 months get 1. A bar is one unit narrower than its
        // slot but at least 1 wide, hence 15, 15, 7 and 1 in the expected bars.
        int width;                 // 44 + months * slot + 30
        const char *first_bar;     // the first month holds 4 messages, the most
        // Null where the labels are not compared, as for the 1000 months.
        const char *years;         // the year labels, side by side
    };
    const ChartCase cases[] = {
        {1, 90, "<rect class=\"b\" x=\"44\" y=\"12\" width=\"15\" height=\"160\"/>", "1996"},
        {30, 554, "<rect class=\"b\" x=\"44\" y=\"12\" width=\"15\" height=\"160\"/>", "1996 1997 1998"},
        {100, 874, "<rect class=\"b\" x=\"44\" y=\"12\" width=\"7\" height=\"160\"/>", "1996 1997 1998 1999 2000 2001 2002 2003 2004"},
        {1000, 1074, "<rect class=\"b\" x=\"44\" y=\"12\" width=\"1\" height=\"160\"/>", nullptr},
    };
    for (const ChartCase &c : cases) {
        MonthCounts counts;
        // Months are numbered from January 1900 as 0, so 1155 is year 96, month index 3. Thirty
        // months from there end in September 1998, which is why that case expects three year
        // labels.
        counts.first_month = 96 * 12 + 3;   // 1996-04
        counts.counts.assign(c.months, 0);
        counts.counts[0] = 4;
        // Adds rather than assigns, because with a single month the first and the last are the
        // same element: it then holds 5, is still the highest and fills the full 160. In the other
        // cases the last month holds 1 beside the 4 of the first.
        counts.counts[c.months - 1] += 1;
        int width = 0, height = 0;
        std::string svg = month_chart_svg(counts, &width, &height);
        EXPECT_EQ(width, c.width) << c.months;
        EXPECT_EQ(height, 194) << c.months;
        EXPECT_NE(svg.find(c.first_bar), std::string::npos) << c.months;
        size_t bars = 0;
        for (size_t at = svg.find("<rect class=\"b\""); at != std::string::npos; at = svg.find("<rect class=\"b\"", at + 1))
            bars++;
        // The months between the first and the last hold no messages and must draw no bar, so even
        // 1000 months give two.
        EXPECT_EQ(bars, c.months == 1 ? 1u : 2u) << c.months;
        // One message of four still shows: a bar a quarter high, rounded up.
        if (c.months > 1) {
            EXPECT_NE(svg.find("height=\"40\"/>"), std::string::npos) << c.months;
        }
        std::string years;
        // Year labels are found by their baseline: the pattern is 8 characters long and the four
        // digits of the year follow it directly. Moving the labels in the chart means changing
        // this string.
        for (size_t at = svg.find("y=\"187\">"); at != std::string::npos; at = svg.find("y=\"187\">", at + 1))
            years += (years.empty() ? "" : " ") + svg.substr(at + 8, 4);
        if (c.years != nullptr) {
            EXPECT_EQ(years, c.years) << c.months;
        }
        EXPECT_EQ(svg.find("<script"), std::string::npos);
        EXPECT_EQ(svg.find("href"), std::string::npos);
        // A second call with the same counts must give the same bytes, so the chart may depend on
        // nothing but its input.
        EXPECT_EQ(month_chart_svg(counts, &width, &height), svg);
    }
}

}  // namespace

namespace {

using namespace std::string_literals;

// ---- The size of an image from its header ----------------------------------------------------

struct ImageCase {
    const char *name;
    std::string bytes;
    bool taken;
    uint32_t width, height;
};

// The s suffix keeps the NUL bytes, which would end a string made from a bare literal. These are
// the start marker and a complete APP0 segment whose length field, 0x10, counts itself and the 14
// bytes after it, so the next marker follows directly.
const std::string jfif = "\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0"s;
// JPEG stores the height before the width, high byte first: 01 E0 is 480 and 02 80 is 640. A
// reader that swaps the two fails on these unequal sides.
const std::string frame = "\xFF\xC0\0\x11\x08\x01\xE0\x02\x80\x03\x01\x22\0\x02\x11\x01\x03\x11\x01"s;  // 640x480
// The 14-byte file header of a BMP. Each case appends the header that follows it, which starts
// with its own length and so decides how the sides are stored.
const std::string bmp_head = "BM\x36\0\0\0\0\0\0\0\x36\0\0\0"s;

class ImageSizeTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageSizeTest, ReadsTheSidesOrRefusesTheHeader)
{
    const ImageCase &c = GetParam();
    ImageSize size = {0, 0};
    EXPECT_EQ(html_image_size(c.bytes.data(), c.bytes.size(), &size), c.taken);
    if (c.taken) {
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
    }
    // Every shorter prefix of a header that parses either gives the same size or none.
    for (size_t n = 0; n < c.bytes.size(); n++) {
        // The copy is exactly n bytes long, so a read past n leaves the allocated block, where a
        // memory checker can report it, instead of finding the rest of the header in c.bytes. With
        // n of 0 the pointer may be null.
        std::vector<char> prefix(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        ImageSize part = {0, 0};
        // Refused cases have 0 for both sides, so a prefix of one that was taken with real sides
        // fails here as well.
        if (html_image_size(prefix.data(), n, &part)) {
            EXPECT_EQ(part.width, c.width) << n;
            EXPECT_EQ(part.height, c.height) << n;
        }
    }
}

// Byte order differs by format: GIF and BMP store the low byte first, so 40 01 is 320, while PNG
// and JPEG store the high byte first. A BMP header of 0x28 bytes has 32-bit sides, and a height of
// -8 means rows from the top and gives 8, while a negative width is refused; one of 0x0C bytes has
// 16-bit sides. A PNG width of 65536 is refused, as is any zero side. For JPEG, a table segment
// (C4) must be stepped over although its marker lies near those of frames, and a scan before any
// frame ends the search.
INSTANTIATE_TEST_SUITE_P(
    Images, ImageSizeTest,
    ::testing::Values(
        ImageCase{"Gif89a", "GIF89a\x40\x01\xF0\x00\x80\0\0"s, true, 320, 240},
        ImageCase{"Gif87a", "GIF87a\x01\0\x01\0"s, true, 1, 1},
        ImageCase{"GifCutShort", "GIF89a\x40\x01\xF0"s, false, 0, 0},
        ImageCase{"GifOfNoWidth", "GIF89a\0\0\xF0\0"s, false, 0, 0},
        ImageCase{"Png", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\x02\x80\0\0\x01\xE0\x08\x02\0\0\0"s, true, 640, 480},
        ImageCase{"PngWithoutIhdrFirst", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDX\0\0\x02\x80\0\0\x01\xE0"s, false, 0, 0},
        ImageCase{"PngTooWide", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\x01\0\0\0\0\x01\xE0"s, false, 0, 0},
        ImageCase{"PngCutShort", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\x02"s, false, 0, 0},
        ImageCase{"BmpWindows", bmp_head + "\x28\0\0\0\x10\0\0\0\x08\0\0\0"s, true, 16, 8},
        ImageCase{"BmpTopDown", bmp_head + "\x28\0\0\0\x10\0\0\0\xF8\xFF\xFF\xFF"s, true, 16, 8},
        ImageCase{"BmpOs2", bmp_head + "\x0C\0\0\0\x20\0\x10\0"s, true, 32, 16},
        ImageCase{"BmpNegativeWidth", bmp_head + "\x28\0\0\0\xF0\xFF\xFF\xFF\x08\0\0\0"s, false, 0, 0},
        ImageCase{"BmpUnknownHeader", bmp_head + "\x10\0\0\0\x10\0\0\0\x08\0\0\0"s, false, 0, 0},
        ImageCase{"BmpIsTwoLettersOnly", "BM"s, false, 0, 0},
        ImageCase{"JpegAfterApp0", jfif + frame, true, 640, 480},
        ImageCase{"JpegWithFillBytes", jfif + "\xFF\xFF" + frame, true, 640, 480},
        ImageCase{"JpegProgressive", jfif + "\xFF\xC2" + frame.substr(2), true, 640, 480},
        ImageCase{"JpegTablesAreNoFrame", jfif + "\xFF\xC4\0\x07\0\0\0\0\0"s + frame, true, 640, 480},
        ImageCase{"JpegScanBeforeAFrame", jfif + "\xFF\xDA\0\x08\x01\xE0\x02\x80\0\0"s, false, 0, 0},
        ImageCase{"JpegSegmentBeyondTheBytes", "\xFF\xD8\xFF\xE1\xFF\xFF"s + frame, false, 0, 0},
        ImageCase{"JpegBrokenMarker", "\xFF\xD8\x00\xC0"s + frame, false, 0, 0},
        ImageCase{"JpegFrameOfZeroHeight", jfif + "\xFF\xC0\0\x11\x08\0\0\x02\x80"s, false, 0, 0},
        ImageCase{"NoImage", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s, false, 0, 0},
        ImageCase{"Empty", ""s, false, 0, 0}),
    [](const ::testing::TestParamInfo<ImageCase> &info) { return std::string(info.param.name); });

// The record's table of files against a map: every name keeps its own entry while the table grows
// from empty, past what was reserved and after it is emptied; names that are prefixes of others,
// and the empty name, are names of their own.
TEST(StateFileTable, EachNameKeepsItsOwnEntryAsTheTableGrows)
{
    // Both starting sizes are far below the number of names, so the table has to grow in either
    // case.
    for (size_t reserved : {size_t(0), size_t(100)}) {
        StateFiles table;
        name_table_reserve(&table, reserved);
        std::map<std::string, int64_t> model;
        std::vector<std::string> names = {"", "a", "ab", "abc", "t/1.html", "t/1.html.new", std::string(300, 'x')};
        // Gives each of the three directories the numbers 0 to 999. "t/1.html" is in the list
        // above too and so comes up twice: the second put overwrites its size, in the table and
        // the model alike, and 3007 names make 3006 entries.
        for (int k = 0; k < 3000; k++)
            names.push_back((k % 3 == 0 ? "m/" : k % 3 == 1 ? "t/" : "authors/") + std::to_string(k / 3) + ".html");
        for (size_t k = 0; k < names.size(); k++) {
            name_table_put(&table, names[k]).identity.size = static_cast<int64_t>(k);
            model[names[k]] = static_cast<int64_t>(k);
            // A name put again is the same entry, not a second one.
            if (k % 7 == 0) {
                // Since k / 2 is never greater than k, the name has been put already, and the put
                // must return its entry with the size intact, not a fresh one.
                EXPECT_EQ(name_table_put(&table, names[k / 2]).identity.size, model[names[k / 2]]);
            }
        }
        // Stops at a wrong number of rows: a name stored twice would be hidden in the map built
        // from the rows below.
        ASSERT_EQ(table.rows.size(), model.size());
        for (const auto &entry : model) {
            const StateEntry *found = name_table_find(table, entry.first);
            ASSERT_NE(found, nullptr) << entry.first;
            EXPECT_EQ(found->identity.size, entry.second) << entry.first;
        }
        // Near misses of stored names: one letter longer than "abc", one shorter than "t/1.html",
        // the number after the last one stored, and a directory without a file.
        for (const char *absent : {"b", "abcd", "t/1.htm", "m/1000.html", "authors/"})
            EXPECT_EQ(name_table_find(table, absent), nullptr) << absent;
        // Collected into a map because the order of the rows is not part of what is checked, only
        // that each holds the right name and size.
        std::map<std::string, int64_t> listed;
        for (const StateFiles::Row &row : table.rows)
            listed[std::string(name_table_name(table, row))] = row.entry.identity.size;
        EXPECT_EQ(listed, model);
        name_table_clear(&table);
        EXPECT_EQ(name_table_find(table, "a"), nullptr);
        // After clearing, the table has to take names again, and the single row at the end shows
        // that none of the earlier ones came back when it was refilled.
        name_table_put(&table, "a").kind = 's';
        ASSERT_NE(name_table_find(table, "a"), nullptr);
        EXPECT_EQ(name_table_find(table, "a")->kind, 's');
        EXPECT_EQ(table.rows.size(), 1u);
    }
}

}  // namespace
