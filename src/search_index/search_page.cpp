// search.html: the form, the text for browsers without JavaScript, and the
// place of the results with what search.js needs to know about the shards.
#include <cstdio>

#include "search_index/search_index.h"

// The default of 'none' leaves scripts, styles and images from the page's own origin alone, and
// inline script is refused; so the shard data reaches search.js through data attributes.
// search_write_page puts this inside a double-quoted attribute as it stands, so it must hold no
// double quote.
const char search_page_policy[] =
    "default-src 'none'; style-src 'self'; img-src 'self'; base-uri 'none'; form-action 'self'; "
    "script-src 'self'";

const SearchPageTexts search_page_english = {
    "Search", "Words to find", "Search",
    "Search needs JavaScript, which this browser does not run for this page. "
    "The messages are listed by <a href=\"threads/index.html\">thread</a>, "
    "<a href=\"dates/index.html\">date</a> and <a href=\"authors/index.html\">author</a>.",
};

// The texts go in unescaped, so they must already be valid HTML.
std::string search_page_form(const SearchPageTexts &texts)
{
    return std::string("<h1>") + texts.heading + "</h1>\n"
           "<form id=\"search-form\" class=\"search-form\" action=\"search.html\" method=\"get\" role=\"search\" "
           "hidden>\n"
           "<label for=\"search-q\">" + texts.label + "</label>\n"
           "<input id=\"search-q\" name=\"q\" type=\"search\" required>\n"
           "<button type=\"submit\">" + texts.button + "</button>\n"
           "</form>\n";
}

std::string search_page_main(const SearchIndex *index, const SearchPageTexts &texts)
{
    // search_update_load finds this list by its attribute name and reads it back: ascending
    // numbers with one space between, as many as there are text shards. Firsts of 1, 480 and 1033
    // give "1 480 1033", which puts message 500 in shard 1; an index without text shards gives an
    // empty list.
    std::string firsts;
    for (uint32_t n : index->summary.text_firsts) {
        if (!firsts.empty())
            firsts.push_back(' ');
        firsts.append(std::to_string(n));
    }
    // The script element comes last, so the form and the results' place are already parsed when it
    // runs.
    std::string main =
        search_page_form(texts) + "<p id=\"search-nojs\">" + texts.no_script_html + "</p>\n"
        "<div id=\"search-results\" class=\"search-results\" data-shard-bits=\"" +
        std::to_string(index->summary.shard_bits) + "\" data-text-firsts=\"" + firsts +
        "\" aria-live=\"polite\"></div>\n"
        "<script src=\"search.js\"></script>\n";
    return main;
}

bool search_write_page(const SearchIndex *index, const char *dir, const char *title)
{
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    page.append(search_page_policy);
    page.append("\">\n<title>");
    // Going byte by byte is right for UTF-8, as no byte of a multibyte character equals one of
    // these three.
    for (const char *p = title; *p != '\0'; p++) {
        switch (*p) {
        case '&': page.append("&amp;"); break;
        case '<': page.append("&lt;"); break;
        case '>': page.append("&gt;"); break;
        default: page.push_back(*p);
        }
    }
    page.append("</title>\n</head>\n<body>\n<main>\n");
    page.append(search_page_main(index));
    page.append("</main>\n</body>\n</html>\n");
    std::string path = std::string(dir) + "/search.html";
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool ok = fwrite(page.data(), 1, page.size(), file) == page.size();
    // fclose comes first so that the file is closed even after a short write; it also reports
    // buffered bytes that could not be written.
    return fclose(file) == 0 && ok;
}
