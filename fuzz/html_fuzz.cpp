// Fuzz target of the web archive's text markup and escaping.  The input is
// one byte that sets a chunk size and the bytes of a message text, which go
// through the CP932 converter into the text markup, and as a whole through
// each escaping function.  Whatever the bytes, the markup must be valid UTF-8
// with no raw control but TAB and LF, every '<' must start one of the few
// tags the markup writes, attribute values must stay inside their quotes,
// quote blocks must nest properly with every line inside a pre, and the
// markup must not depend on how the text is cut into chunks.
#include <cstring>
#include <string>
#include <strings.h>

#include "fuzz_support.h"
#include "html/html.h"

namespace {

void append(void *sink, const char *data, size_t size)
{
    html_text_put(sink, data, size);
}

std::string markup(const std::string &cp932, size_t chunk)
{
    std::string out;
    HtmlText text;
    html_text_start(&text, &out);
    TextConverter converter;
    converter_start(&converter, false);
    for (size_t i = 0; i < cp932.size(); i += chunk)
        converter_put(&converter, cp932.data() + i, std::min(chunk, cp932.size() - i), append, &text);
    converter_end(&converter, append, &text);
    html_text_end(&text);
    return out;
}

// Checks that the bytes are UTF-8 with no control but TAB and LF.
void check_characters(const std::string &s, const char *what)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
    for (size_t i = 0; i < s.size();) {
        unsigned char b = p[i];
        size_t n = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            fuzz_failf("%s: no UTF-8 at byte %zu", what, i);
        for (size_t k = 1; k < n; k++)
            if ((p[i + k] & 0xC0) != 0x80)
                fuzz_failf("%s: no UTF-8 at byte %zu", what, i);
        if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F || (b == 0xC2 && p[i + 1] < 0xA0))
            fuzz_failf("%s: raw control at byte %zu", what, i);
        i += n;
    }
}

const char *const tags[] = {
    "<blockquote>", "</blockquote>", "<details class=\"quote\">", "</details>",
    "</summary>", "<summary>", "</a>", "<pre>", "</pre>",
};

// Checks that every tag of the markup is one the text markup writes, and that quote blocks nest.
void check_tags(const std::string &s)
{
    int blockquotes = 0, details = 0, pres = 0;
    bool summary = false;
    for (size_t i = s.find('<'); i != std::string::npos; i = s.find('<', i + 1)) {
        // Text, a line end above all, stands only inside a pre (or a fold's summary): between blocks it
        // would be a line of its own.
        size_t last_end = s.rfind('>', i);
        if (pres == 0 && !summary && i > 0 && last_end != std::string::npos && last_end + 1 < i)
            fuzz_failf("text outside a pre at byte %zu", last_end + 1);
        if (s.compare(i, 9, "<a href=\"") == 0) {
            size_t end = s.find('"', i + 9);
            if (end == std::string::npos)
                fuzz_fail("an unclosed href");
            std::string url = s.substr(i + 9, end - i - 9);
            if (url.find_first_of("<> '\"") != std::string::npos)
                fuzz_failf("a URL that leaves its attribute: %s", url.c_str());
            if (strncasecmp(url.c_str(), "http://", 7) != 0 && strncasecmp(url.c_str(), "https://", 8) != 0 &&
                strncasecmp(url.c_str(), "ftp://", 6) != 0)
                fuzz_failf("a link that is no http, https or ftp: %s", url.c_str());
            if (s.compare(end, 37, "\" rel=\"nofollow noopener noreferrer\">") != 0)
                fuzz_fail("a link without its rel");
            continue;
        }
        bool known = false;
        for (const char *tag : tags)
            if (s.compare(i, std::strlen(tag), tag) == 0)
                known = true;
        if (!known)
            fuzz_failf("a tag the markup never writes at byte %zu", i);
        blockquotes += s.compare(i, 12, "<blockquote>") == 0 ? 1 : s.compare(i, 13, "</blockquote>") == 0 ? -1 : 0;
        details += s.compare(i, 8, "<details") == 0 ? 1 : s.compare(i, 10, "</details>") == 0 ? -1 : 0;
        if (blockquotes < 0 || blockquotes > 1 || details < 0 || details > 1)
            fuzz_fail("quote blocks do not nest");
        summary = s.compare(i, 9, "<summary>") == 0 ? true : s.compare(i, 10, "</summary>") == 0 ? false : summary;
        pres += s.compare(i, 5, "<pre>") == 0 ? 1 : s.compare(i, 6, "</pre>") == 0 ? -1 : 0;
        if (pres < 0 || pres > 1 || (pres == 1 && s.compare(i, 11, "<blockquote") == 0) ||
            (pres == 1 && s.compare(i, 8, "<details") == 0))
            fuzz_fail("a pre that does not nest");
    }
    if (blockquotes != 0 || details != 0)
        fuzz_fail("a quote block is left open");
    if (pres != 0)
        fuzz_fail("a pre is left open");
    if (!s.empty() && (s.front() != '<' || s.back() != '>'))
        fuzz_fail("text before the first pre or after the last");
}

}  // namespace

void fuzz_target_init()
{
    if (!cp932_init())
        fuzz_fail("iconv knows no CP932");
}

void fuzz_target_run(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    size_t chunk = data[0] % 17 + 1;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string whole = markup(text, text.size() + 1);
    check_characters(whole, "markup");
    check_tags(whole);
    if (markup(text, chunk) != whole)
        fuzz_failf("the markup differs in chunks of %zu", chunk);
    std::string escaped;
    html_escape_text(&escaped, text.data(), text.size());
    check_characters(escaped, "text");
    if (escaped.find_first_of("<>") != std::string::npos)
        fuzz_fail("element text holds < or >");
    escaped.clear();
    html_escape_attribute(&escaped, text.data(), text.size());
    check_characters(escaped, "attribute");
    if (escaped.find_first_of("<>\"'\t\n") != std::string::npos)
        fuzz_fail("an attribute value holds a quote, angle bracket or line end");
    escaped.clear();
    html_escape_url_segment(&escaped, text.data(), text.size());
    for (char c : escaped)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("-._~%", c)))
            fuzz_failf("a URL segment holds %c", c);
}
