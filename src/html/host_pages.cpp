// The pages of a host site: the index of its boards with their figures, and
// the search page that searches every board's index in turn.  They share the
// boards' frame, policy, style sheet and words; every name is escaped as the
// board pages escape it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/dates.h"
#include "html/site.h"
#include "util/platform.h"

// Writes one new file of the site; false with the error set when it cannot.
static bool write_host_file(const std::string &root, const std::string &name, const std::string &data,
                            std::string *error)
{
    std::string path = root + "/" + name;
    bool taken;
    int fd = create_exclusive(path.c_str(), &taken);
    bool written = fd >= 0 && write_fully(fd, data.data(), data.size()) == data.size();
    if (fd >= 0 && close_file(fd) != 0)
        written = false;
    if (!written)
        *error = "cannot write " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
    return written;
}

// A whole host page around the inner HTML of its main.
static std::string host_page(const HtmlHost *host, const std::string &relative, const char *page_title,
                             const char *policy, const std::string &main)
{
    std::string out;
    std::string title = page_title;
    std::string none;
    const HtmlStrings *words = html_strings(host->language);
    const char *const links[][2] = {{"index.html", words->host_nav_boards}, {"search.html", words->nav_search}};
    PageFrame frame = {"", policy, none, title, host->title, links, sizeof links / sizeof links[0], relative, words};
    page_start(&out, frame);
    out.append(main);
    out.append("</main>\n<footer>\n<p>");
    text(&out, host->title);
    out.append("</p>\n</footer>\n</body>\n</html>\n");
    return out;
}

// A board's first or last posting, YYYY-MM-DD, in the date form of the host's language.
static void posting_date(std::string *out, const HtmlStrings *words, const std::string &day)
{
    int year, month, date;
    char end;
    if (std::sscanf(day.c_str(), "%d-%d-%d%c", &year, &month, &date, &end) != 3 || month < 1 || month > 12) {
        out->append(words->undated);
        return;
    }
    append_form(out, words->date_form, year, month, date, words->weekdays[weekday_of(year, month, date)]);
}

// The table of the boards: each name links to its archive.
static std::string boards_table(const HtmlHost *host)
{
    const HtmlStrings *words = html_strings(host->language);
    std::string out = "<h1>" + std::string(words->host_boards_heading) + "</h1>\n";
    if (host->boards.empty())
        return out + "<p>" + words->host_no_board + "</p>\n";
    const char *const headings[] = {words->summary_board, words->summary_messages,    words->summary_threads,
                                    words->summary_first, words->summary_last,        words->summary_attachments,
                                    nullptr};
    table_start(&out, headings, "boards");
    for (const HtmlHostBoard &board : host->boards) {
        const HtmlBoardFigures &f = board.figures;
        out.append("<tr><th scope=\"row\"><a href=\"");
        html_escape_url_segment(&out, board.dir.data(), board.dir.size());
        out.append("/index.html\">");
        text(&out, board.name);
        out.append("</a></th><td>");
        number(&out, static_cast<int64_t>(f.messages));
        out.append("</td><td>");
        number(&out, static_cast<int64_t>(f.threads));
        out.append("</td><td>");
        posting_date(&out, words, f.first_posting);
        out.append("</td><td>");
        posting_date(&out, words, f.last_posting);
        out.append("</td><td>");
        number(&out, static_cast<int64_t>(f.attachments));
        out.append("</td></tr>\n");
    }
    table_end(&out);
    return out;
}

// The search page's main: the form, the text without JavaScript, and each board's index as its
// own search page names it, for the script to search one after the other.
static std::string host_search(const HtmlHost *host)
{
    const HtmlStrings *words = html_strings(host->language);
    std::string out = search_page_form(*words->search);
    out.append("<p id=\"search-nojs\">");
    out.append(words->host_search_nojs_html);
    out.append("</p>\n"
               "<div id=\"search-results\" class=\"search-results\" aria-live=\"polite\"></div>\n"
               "<ul id=\"search-boards\" hidden>\n");
    for (const HtmlHostBoard &board : host->boards) {
        out.append("<li data-dir=\"");
        html_escape_url_segment(&out, board.dir.data(), board.dir.size());
        out.append("\" data-shard-bits=\"");
        number(&out, board.figures.search_shard_bits);
        out.append("\" data-text-firsts=\"");
        for (size_t i = 0; i < board.figures.search_text_firsts.size(); i++) {
            if (i > 0)
                out.push_back(' ');
            number(&out, board.figures.search_text_firsts[i]);
        }
        out.append("\">");
        text(&out, board.name);
        out.append("</li>\n");
    }
    out.append("</ul>\n<script src=\"search.js\"></script>\n");
    return out;
}

bool write_host_pages(const std::string &root, const HtmlHost *host, std::string *error)
{
    // A static host reads the _headers at the site's root only: the boards' attachments are one level down.
    return write_host_file(root, "style.css", html_style_sheet, error) &&
           write_host_file(root, "icon.svg", html_icon, error) &&
           write_host_file(root, "_headers", headers_file_text("/*/files/*/*"), error) &&
           write_host_file(root, "search.js", std::string(search_script, search_script_size), error) &&
           write_host_file(root, "index.html", host_page(host, "index.html", "", csp, boards_table(host)), error) &&
           write_host_file(root, "search.html",
                           host_page(host, "search.html", html_strings(host->language)->search->heading,
                                     search_page_policy, host_search(host)),
                           error);
}
