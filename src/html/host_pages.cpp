// The pages of a host site: the index of its boards with their figures, and
// the search page that searches every board's index in turn.  They share the
// boards' frame, policy and style sheet; every name is escaped as the board
// pages escape it.
#include <cerrno>
#include <cstring>

#include "html/site.h"
#include "util/platform.h"

// The links of every host page, from the site's root.
static const char *const host_links[][2] = {{"index.html", "Boards"}, {"search.html", "Search"}};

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
    // The host's pages are in English for now; each board's pages are in the language of the run.
    PageFrame frame = {"", policy, none, title, host->title, host_links, sizeof host_links / sizeof host_links[0],
                       relative, html_strings(html_english)};
    page_start(&out, frame);
    out.append(main);
    out.append("</main>\n<footer>\n<p>");
    text(&out, host->title);
    out.append("</p>\n</footer>\n</body>\n</html>\n");
    return out;
}

// The table of the boards: each name links to its archive.
static std::string boards_table(const HtmlHost *host)
{
    std::string out = "<h1>Boards</h1>\n";
    if (host->boards.empty())
        return out + "<p>No board is in this archive.</p>\n";
    out.append("<table class=\"boards\">\n<thead>\n<tr><th scope=\"col\">Board</th><th scope=\"col\">Messages</th>"
               "<th scope=\"col\">Threads</th><th scope=\"col\">First posting</th><th scope=\"col\">Last posting</th>"
               "<th scope=\"col\">Attachments</th></tr>\n</thead>\n<tbody>\n");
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
        text(&out, f.first_posting.empty() ? "undated" : f.first_posting);
        out.append("</td><td>");
        text(&out, f.last_posting.empty() ? "undated" : f.last_posting);
        out.append("</td><td>");
        number(&out, static_cast<int64_t>(f.attachments));
        out.append("</td></tr>\n");
    }
    out.append("</tbody>\n</table>\n");
    return out;
}

// The search page's main: the form, the text without JavaScript, and each board's index as its
// own search page names it, for the script to search one after the other.
static std::string host_search(const HtmlHost *host)
{
    std::string out = search_page_form();
    out.append("<p id=\"search-nojs\">Search needs JavaScript, which this browser does not run for this page. "
               "Each board of the <a href=\"index.html\">index</a> lists its messages by thread, date and "
               "author.</p>\n"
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
                           host_page(host, "search.html", "Search", search_page_policy, host_search(host)), error);
}
