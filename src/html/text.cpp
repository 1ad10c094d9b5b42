// A message text as page markup: escaped line by line, quote lines set apart
// in blocks, a run of more than html_fold_after quote lines folded, and the
// http, https and ftp URLs made links.  Nothing else in a text becomes markup.
// Each run of lines is a <pre> of its own, in its quote block or not, so that
// its line breaks and spaces are the text's own in every browser, text
// browsers and readers without the style sheet too.
#include <cstring>

#include "html/strings.h"

static bool is_alnum(unsigned char b)
{
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

// Bytes a URL in a text may hold: the unreserved and reserved characters and '%'.
static bool is_url_byte(unsigned char b)
{
    return is_alnum(b) || (b != 0 && std::strchr("-._~:/?#[]@!$&'()*+,;=%", b) != nullptr);
}

static bool starts_with_ignoring_case(const char *data, size_t size, const char *prefix)
{
    size_t n = std::strlen(prefix);
    if (size < n)
        return false;
    for (size_t i = 0; i < n; i++) {
        char c = data[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        if (c != prefix[i])
            return false;
    }
    return true;
}

size_t html_url_length(const char *data, size_t size)
{
    static const char *const schemes[] = {"http://", "https://", "ftp://"};
    size_t start = 0;
    for (const char *scheme : schemes)
        if (starts_with_ignoring_case(data, size, scheme))
            start = std::strlen(scheme);
    if (start == 0)
        return 0;
    size_t end = start;
    int open_parens = 0;
    while (end < size && is_url_byte(static_cast<unsigned char>(data[end]))) {
        open_parens += data[end] == '(' ? 1 : data[end] == ')' ? -1 : 0;
        end++;
    }
    // Punctuation that ends a sentence is not part of the URL before it, nor an unmatched parenthesis.
    while (end > start) {
        char last = data[end - 1];
        if (last == ')' && open_parens < 0) {
            open_parens++;
            end--;
        } else if (std::strchr(".,;:!?'", last) != nullptr) {
            end--;
        } else {
            break;
        }
    }
    return end > start ? end : 0;
}

// Returns where the scheme of a URL whose "://" is at colon starts, or colon when no scheme ends there.
static size_t scheme_start(const char *data, size_t colon)
{
    static const char *const schemes[] = {"https", "http", "ftp"};
    for (const char *scheme : schemes) {
        size_t n = std::strlen(scheme);
        if (colon >= n && starts_with_ignoring_case(data + colon - n, n, scheme))
            return colon - n;
    }
    return colon;
}

// Appends one piece of a line: element text, with every URL in it a link.
static void append_linked(std::string *out, const char *data, size_t size)
{
    size_t done = 0, from = 0;
    while (from + 3 <= size) {
        // A colon is rare in most texts, so looking for one alone is quicker than for the three bytes.
        const void *found = std::memchr(data + from, ':', size - from - 2);
        if (found == nullptr)
            break;
        size_t colon = static_cast<size_t>(static_cast<const char *>(found) - data);
        if (data[colon + 1] != '/' || data[colon + 2] != '/') {
            from = colon + 1;
            continue;
        }
        size_t start = scheme_start(data, colon);
        size_t length = 0;
        if (start < colon && start >= done && (start == 0 || !is_alnum(static_cast<unsigned char>(data[start - 1]))))
            length = html_url_length(data + start, size - start);
        if (length == 0) {
            from = colon + 1;
            continue;
        }
        html_escape_text(out, data + done, start - done);
        out->append("<a href=\"");
        html_escape_attribute(out, data + start, length);
        out->append("\" rel=\"nofollow noopener noreferrer\">");
        html_escape_text(out, data + start, length);
        out->append("</a>");
        done = from = start + length;
    }
    html_escape_text(out, data + done, size - done);
}

enum QuoteState { quote_none, quote_holding, quote_open };

// Ends a run of quote lines: held lines are shown, folded with their number when there are more than
// html_fold_after of them; an open block is closed.
static void close_quote(HtmlText *text)
{
    switch (text->quote_state) {
    case quote_holding:
        if (text->held_lines > html_fold_after) {
            text->out->append("<details class=\"quote\"><summary>");
            append_form(text->out, html_strings(text->language)->quote_fold_form, text->held_lines);
            text->out->append("</summary><blockquote><pre>");
            text->out->append(text->held);
            text->out->append("</pre></blockquote></details>");
        } else {
            text->out->append("<blockquote><pre>");
            text->out->append(text->held);
            text->out->append("</pre></blockquote>");
        }
        text->held.clear();
        break;
    case quote_open:
        text->out->append("</pre></blockquote>");
        break;
    }
    text->quote_state = quote_none;
    text->held_lines = 0;
}

// Ends the <pre> of lines that are no quote, if one is open.
static void close_plain(HtmlText *text)
{
    if (text->plain_open)
        text->out->append("</pre>");
    text->plain_open = false;
}

static bool is_quote_start(const char *line, size_t size)
{
    return (size > 0 && line[0] == '>') || (size >= 3 && std::memcmp(line, "\xEF\xBC\x9E", 3) == 0);  // U+FF1E ＞
}

// Sends a piece of a line on its way, the whole rest of the line when ends_line.
static void route_piece(HtmlText *text, const char *line, size_t size, bool ends_line)
{
    if (text->line_started) {
        text->line_is_quote = is_quote_start(line, size);
        if (!text->line_is_quote) {
            close_quote(text);
            if (!text->plain_open) {
                // The parser drops a line feed that comes first in a <pre>: an empty first line gets another.
                text->out->append(size == 0 && ends_line ? "<pre>\n" : "<pre>");
                text->plain_open = true;
            }
        } else {
            close_plain(text);
            if (text->quote_state == quote_none)
                text->quote_state = quote_holding;
            text->held_lines++;
        }
    }
    std::string *target = text->quote_state == quote_holding ? &text->held : text->out;
    append_linked(target, line, size);
    if (ends_line)
        target->push_back('\n');
    if (text->quote_state == quote_holding && text->held.size() > html_held_limit) {
        text->out->append("<blockquote><pre>");
        text->out->append(text->held);
        text->held.clear();
        text->quote_state = quote_open;
    }
    text->line_started = ends_line;
}

// Sends the line buffer on its way: the whole rest of a line when ends_line, else a piece of it.
static void route_line(HtmlText *text, bool ends_line)
{
    route_piece(text, text->line.data(), text->line.size(), ends_line);
    text->line.clear();
}

void html_text_start(HtmlText *text, std::string *out, HtmlLanguage language)
{
    text->out = out;
    text->language = language;
    text->line.clear();
    text->line_started = true;
    text->line_is_quote = false;
    text->after_cr = false;
    text->plain_open = false;
    text->quote_state = quote_none;
    text->held_lines = 0;
    text->held.clear();
}

void html_text_put(void *sink, const char *data, size_t size)
{
    HtmlText *text = static_cast<HtmlText *>(sink);
    size_t i = 0;
    while (i < size) {
        if (text->after_cr) {
            text->after_cr = false;
            if (data[i] != '\n')
                text->line.push_back('\r');   // a CR of its own is a control, shown as such
        }
        if (text->line.size() >= html_line_piece) {
            route_line(text, false);
            continue;
        }
        size_t limit = size - i < html_line_piece - text->line.size() ? size : i + (html_line_piece - text->line.size());
        const void *lf = std::memchr(data + i, '\n', limit - i);
        size_t end = lf != nullptr ? static_cast<size_t>(static_cast<const char *>(lf) - data) : limit;
        const void *cr = std::memchr(data + i, '\r', end - i);
        if (cr != nullptr)
            end = static_cast<size_t>(static_cast<const char *>(cr) - data);
        if (end == limit && limit < size) {
            // The piece is full: it ends before the character that would not fit whole.
            size_t cut = end;
            while (cut > i && (static_cast<unsigned char>(data[cut]) & 0xC0) == 0x80)
                cut--;
            if (cut == i && text->line.empty())
                cut = end;
            text->line.append(data + i, cut - i);
            i = cut;
            route_line(text, false);
            continue;
        }
        // A whole line in the data, ended by LF or CR LF, goes on its way from there.
        size_t ending = 0;
        if (end < size && data[end] == '\n')
            ending = 1;
        else if (end + 1 < size && data[end] == '\r' && data[end + 1] == '\n')
            ending = 2;
        if (text->line.empty() && ending > 0) {
            route_piece(text, data + i, end - i, true);
            i = end + ending;
            continue;
        }
        text->line.append(data + i, end - i);
        i = end;
        if (i < size) {
            if (data[i] == '\n')
                route_line(text, true);
            else
                text->after_cr = true;
            i++;
        }
    }
}

void html_text_end(HtmlText *text)
{
    if (text->after_cr) {
        text->line.push_back('\r');
        text->after_cr = false;
    }
    if (!text->line.empty() || !text->line_started)
        route_line(text, false);
    close_plain(text);
    close_quote(text);
}
