// The indexes: the board's front page, the threads, the dates, the authors,
// the attachments and the search page.
#include <cstdio>
#include <map>

#include "html/site.h"

namespace {

void table_start(std::string *out, const char *const *headings, const char *class_name)
{
    out->append("<table class=\"");
    out->append(class_name);
    out->append("\">\n<thead>\n<tr>");
    for (const char *const *h = headings; *h != nullptr; h++) {
        out->append("<th scope=\"col\">");
        out->append(*h);
        out->append("</th>");
    }
    out->append("</tr>\n</thead>\n<tbody>\n");
}

void table_end(std::string *out)
{
    out->append("</tbody>\n</table>\n");
}

// A table of messages, one row each: number, title, author and date.
void message_table(Page *page, const Site *site, const MessageRelations *relations, const std::vector<int32_t> &indexes)
{
    static const char *const headings[] = {"#", "Title", "Author", "Posted", nullptr};
    std::string &out = page->out;
    table_start(&out, headings, "messages");
    for (int32_t i : indexes) {
        const SiteMessage &m = site->messages[i];
        out.append("<tr><td class=\"number\">");
        number(&out, m.number);
        out.append("</td><td><a href=\"");
        message_href(&out, page, site, relations, i);
        out.append("\">");
        title_text(&out, site, m);
        out.append("</a>");
        deleted_mark(&out, m);
        out.append("</td><td><a href=\"");
        out.append(page->prefix);
        out.append("authors/");
        number(&out, relations->author_of[i]);
        out.append(".html\">");
        handle_text(&out, site, m);
        out.append("</a></td><td class=\"date\">");
        date_text(&out, m);
        out.append("</td></tr>\n");
        if (out.size() >= page_flush_size)
            page_flush(page);
    }
    table_end(&out);
}

}  // namespace

void write_front_page(Site *site, const MessageRelations *relations)
{
    Page page;
    page_open(&page, site, "index.html");
    page_head(&page, std::string());
    std::string &out = page.out;
    out.append("<h1>");
    text(&out, site->title);
    out.append("</h1>\n");
    int32_t first = -1, last = -1;
    size_t attachments = 0;
    for (size_t i = 0; i < site->messages.size(); i++) {
        const SiteMessage &m = site->messages[i];
        attachments += (m.flags & message_attachment) != 0;
        if (!(m.flags & message_valid_date))
            continue;
        if (first < 0 || date_before(m, site->messages[first]))
            first = static_cast<int32_t>(i);
        if (last < 0 || date_before(site->messages[last], m))
            last = static_cast<int32_t>(i);
    }
    out.append("<dl class=\"summary\">\n<dt>Board</dt><dd>");
    text(&out, site->board);
    out.append("</dd>\n<dt>Messages</dt><dd>");
    number(&out, static_cast<int64_t>(site->messages.size()));
    out.append("</dd>\n<dt>Threads</dt><dd>");
    number(&out, static_cast<int64_t>(relations->threads.size()));
    out.append("</dd>\n<dt>Attachments</dt><dd>");
    number(&out, static_cast<int64_t>(attachments));
    out.append("</dd>\n");
    if (first >= 0) {
        out.append("<dt>First posting</dt><dd>");
        date_text(&out, site->messages[first]);
        out.append("</dd>\n<dt>Last posting</dt><dd>");
        date_text(&out, site->messages[last]);
        out.append("</dd>\n");
    }
    out.append("</dl>\n<h2>Indexes</h2>\n<ul class=\"indexes\">\n"
               "<li><a href=\"threads/index.html\">Threads</a>, in the order of their first message</li>\n"
               "<li><a href=\"dates/index.html\">Dates</a>, by year and month</li>\n"
               "<li><a href=\"authors/index.html\">Authors</a>, by handle and user ID</li>\n"
               "<li><a href=\"files/index.html\">Attachments</a></li>\n</ul>\n");
    page_foot(&page);
}

void write_thread_indexes(Site *site, const MessageRelations *relations)
{
    size_t count = relations->threads.size();
    std::vector<int32_t> sizes(count, 0), first(count, -1), last(count, -1);
    for (size_t i = 0; i < site->messages.size(); i++) {
        int32_t t = relations->thread_of[i];
        const SiteMessage &m = site->messages[i];
        sizes[t]++;
        if (!(m.flags & message_valid_date))
            continue;
        if (first[t] < 0 || date_before(m, site->messages[first[t]]))
            first[t] = static_cast<int32_t>(i);
        if (last[t] < 0 || date_before(site->messages[last[t]], m))
            last[t] = static_cast<int32_t>(i);
    }
    size_t pages = count == 0 ? 1 : (count + threads_per_page - 1) / threads_per_page;
    static const char *const headings[] = {"#", "Title", "First author", "Messages", "First", "Last", nullptr};
    for (size_t p = 0; p < pages; p++) {
        Page page;
        page_open(&page, site, "threads/" + threads_page_name(p));
        std::string heading = pages == 1 ? "Threads" : "Threads, page " + number_text(static_cast<int64_t>(p + 1));
        page_head(&page, heading);
        std::string &out = page.out;
        out.append("<h1>" + heading + "</h1>\n");
        if (pages > 1) {
            out.append("<nav class=\"pages\" aria-label=\"Pages of threads\">\n<ul>\n");
            for (size_t q = 0; q < pages; q++) {
                out.append("<li><a href=\"" + threads_page_name(q) + "\"");
                if (q == p)
                    out.append(" aria-current=\"page\"");
                out.append(">" + number_text(static_cast<int64_t>(q + 1)) + "</a></li>\n");
            }
            out.append("</ul>\n</nav>\n");
        }
        table_start(&out, headings, "threads");
        for (size_t t = p * threads_per_page; t < count && t < (p + 1) * threads_per_page; t++) {
            int32_t root = relations->threads[t];
            const SiteMessage &m = site->messages[root];
            out.append("<tr><td class=\"number\">");
            number(&out, m.number);
            out.append("</td><td><a href=\"../t/");
            number(&out, m.number);
            out.append(".html\">");
            title_text(&out, site, m);
            out.append("</a>");
            deleted_mark(&out, m);
            out.append("</td><td>");
            handle_text(&out, site, m);
            out.append("</td><td class=\"count\">");
            number(&out, sizes[t]);
            out.append("</td><td class=\"date\">");
            if (first[t] >= 0)
                date_text(&out, site->messages[first[t]]);
            else
                out.append("undated");
            out.append("</td><td class=\"date\">");
            if (last[t] >= 0)
                date_text(&out, site->messages[last[t]]);
            else
                out.append("undated");
            out.append("</td></tr>\n");
        }
        table_end(&out);
        page_foot(&page);
    }
}

void write_date_indexes(Site *site, const MessageRelations *relations)
{
    std::map<int, std::vector<int32_t>> months;   // years since 1900 * 12 + month; -1: undated
    for (size_t i = 0; i < site->messages.size(); i++) {
        const SiteMessage &m = site->messages[i];
        int key = m.flags & message_valid_date ? m.posted[0] * 12 + m.posted[1] : -1;
        months[key].push_back(static_cast<int32_t>(i));
    }
    Page index;
    page_open(&index, site, "dates/index.html");
    page_head(&index, "Dates");
    index.out.append("<h1>Dates</h1>\n");
    int year = -1;
    for (const auto &month : months) {
        if (month.first < 0)
            continue;
        int y = 1900 + month.first / 12;
        if (y != year) {
            if (year >= 0)
                index.out.append("</ul>\n");
            size_t in_year = 0;
            for (const auto &other : months)
                if (other.first >= 0 && 1900 + other.first / 12 == y)
                    in_year += other.second.size();
            index.out.append("<h2>" + number_text(y) + " <span class=\"count\">(" +
                             number_text(static_cast<int64_t>(in_year)) + ")</span></h2>\n<ul class=\"months\">\n");
            year = y;
        }
        char name[16];
        snprintf(name, sizeof name, "%04d-%02d", y, month.first % 12 + 1);
        index.out.append("<li><a href=\"" + std::string(name) + ".html\">" + name + "</a> <span class=\"count\">(" +
                         number_text(static_cast<int64_t>(month.second.size())) + ")</span></li>\n");
        Page page;
        page_open(&page, site, "dates/" + std::string(name) + ".html");
        page_head(&page, name);
        page.out.append("<h1>" + std::string(name) + "</h1>\n");
        message_table(&page, site, relations, month.second);
        page_foot(&page);
    }
    if (year >= 0)
        index.out.append("</ul>\n");
    auto undated = months.find(-1);
    if (undated != months.end()) {
        index.out.append("<h2>Undated <span class=\"count\">(" +
                         number_text(static_cast<int64_t>(undated->second.size())) +
                         ")</span></h2>\n<ul class=\"months\">\n<li><a href=\"undated.html\">Messages with no valid "
                         "date</a></li>\n</ul>\n");
        Page page;
        page_open(&page, site, "dates/undated.html");
        page_head(&page, "Undated");
        page.out.append("<h1>Undated</h1>\n");
        message_table(&page, site, relations, undated->second);
        page_foot(&page);
    }
    page_foot(&index);
}

void write_author_indexes(Site *site, const MessageRelations *relations)
{
    size_t authors = relations->author_first.size() - 1;
    std::vector<std::vector<int32_t>> messages(authors + 1);
    for (size_t i = 0; i < site->messages.size(); i++)
        messages[relations->author_of[i]].push_back(static_cast<int32_t>(i));
    Page index;
    page_open(&index, site, "authors/index.html");
    page_head(&index, "Authors");
    index.out.append("<h1>Authors</h1>\n");
    static const char *const headings[] = {"Handle", "User ID", "Messages", nullptr};
    table_start(&index.out, headings, "authors");
    for (size_t a = 1; a <= authors; a++) {
        const SiteMessage &m = site->messages[relations->author_first[a]];
        std::string heading;
        handle_text(&heading, site, m);
        if (user_id_of(site, m)[0] != '\0') {
            heading.append(" (");
            text(&heading, user_id_of(site, m));
            heading.append(")");
        }
        index.out.append("<tr><td><a href=\"" + number_text(static_cast<int64_t>(a)) + ".html\">");
        handle_text(&index.out, site, m);
        index.out.append("</a></td><td>");
        text(&index.out, user_id_of(site, m));
        index.out.append("</td><td class=\"count\">" + number_text(static_cast<int64_t>(messages[a].size())) +
                         "</td></tr>\n");
        Page page;
        page_open(&page, site, "authors/" + number_text(static_cast<int64_t>(a)) + ".html");
        page_head(&page, heading);
        page.out.append("<h1>" + heading + "</h1>\n");
        message_table(&page, site, relations, messages[a]);
        page_foot(&page);
    }
    table_end(&index.out);
    page_foot(&index);
}

void write_file_index(Site *site, const MessageRelations *relations)
{
    Page page;
    page_open(&page, site, "files/index.html");
    page_head(&page, "Attachments");
    std::string &out = page.out;
    out.append("<h1>Attachments</h1>\n");
    static const char *const headings[] = {"Message", "Name", "Size (bytes)", "Date", nullptr};
    table_start(&out, headings, "files");
    for (size_t i = 0; i < site->messages.size(); i++) {
        const SiteMessage &m = site->messages[i];
        if (!(m.flags & message_attachment))
            continue;
        std::string name = html_attachment_name(stored_name_of(site, m));
        out.append("<tr><td class=\"number\"><a href=\"");
        message_href(&out, &page, site, relations, static_cast<int32_t>(i));
        out.append("\">#");
        number(&out, m.number);
        out.append("</a></td><td><a href=\"");
        number(&out, m.number);
        out.append("/");
        html_escape_url_segment(&out, name.data(), name.size());
        out.append("\" download>");
        text(&out, name);
        out.append("</a>");
        deleted_mark(&out, m);
        out.append("</td><td class=\"count\">");
        number(&out, m.attachment_size);
        out.append("</td><td class=\"date\">");
        out.append(m.attachment_time != 0 ? local_time_text(site, m.attachment_time) : std::string("no time stamp"));
        out.append("</td></tr>\n");
    }
    table_end(&out);
    page_foot(&page);
}

void write_search_page(Site *site)
{
    Page page;
    page_open(&page, site, "search.html");
    page_head(&page, "Search", std::string(), search_page_policy);
    page.out.append(search_page_main(&site->search));
    page_foot(&page);
}
