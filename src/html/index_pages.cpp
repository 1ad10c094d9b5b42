// The indexes: the board's front page, the threads, the dates, the authors,
// the attachments and the search page.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

#include "html/site.h"
#include "normalize/normalize.h"

// Builds a board's index pages from the gathered messages and the relations worked out between
// them. A page goes through page_open, page_head, HTML appended to its out, and page_foot;
// table_start and table_end bracket the rows in between. The thread and author lists are cut into
// numbered pages through start_index_page, while the month, undated and author pages share
// message_table. Author pages are written in steps: author_pages_start groups the messages by
// author, and that grouping has to exist before write_author_indexes or write_author_pages runs.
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

// Closes the body and table that table_start left open; the caller's rows must be complete by
// then.
void table_end(std::string *out)
{
    out->append("</tbody>\n</table>\n");
}

// Starts inside a cell the caller has already opened and closes the last cell itself, so a row
// needs one <td> before the call and none after it. The link is built from page->prefix because
// pages in different directories may share these cells.
void thread_cells(std::string *out, const Page *page, const Site *site, const SiteMessage &first, int32_t size)
{
    out->append("<a href=\"");
    out->append(page->prefix);
    out->append("t/");
    number(out, first.number);
    out->append(".html\">");
    title_text(out, site, first);
    out->append("</a>");
    deleted_mark(out, site, first);
    out->append("</td><td>");
    handle_text(out, site, first);
    out->append("</td><td class=\"count\">");
    number(out, size);
    out->append("</td>");
}

namespace {

// A table of messages, one row each: number, title, the author where with_author, and date.
void message_table(Page *page, const Site *site, const MessageRelations *relations, const std::vector<int32_t> &indexes,
                   bool with_author)
{
    const HtmlStrings *words = site->strings;
    // The list ends at its first null: with an author it has four columns, without one the date
    // moves up to third place and the null after it stops table_start.
    const char *const headings[] = {words->column_number, words->column_title,
                                    with_author ? words->column_author : words->column_posted,
                                    with_author ? words->column_posted : nullptr, nullptr};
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
        deleted_mark(&out, site, m);
        if (with_author) {
            out.append("</td><td><a href=\"");
            out.append(page->prefix);
            out.append("authors/");
            // Links by the author's number, which is also the name write_author_pages gives that
            // author's page.
            number(&out, relations->author_of[i]);
            out.append(".html\">");
            handle_text(&out, site, m);
            out.append("</a>");
        }
        out.append("</td><td class=\"date\">");
        date_text(&out, site, m);
        out.append("</td></tr>\n");
        // Checked after a whole row, so a table of many messages is passed on in portions instead
        // of gathering in memory until the page ends.
        if (out.size() >= page_flush_size)
            page_flush(page);
    }
    table_end(&out);
}

// Starts page p of an index of pages pages named by name in dir: its heading (the word, or the
// page form with the page's number) and, when there are several, the links to every page.
void start_index_page(Page *page, Site *site, const std::string &dir, std::string (*name)(size_t), size_t p,
                      size_t pages, const char *word, const char *page_form, const char *pages_label)
{
    // p counts from 0, while the heading and the links show p + 1. The links use name(q) without
    // dir, which works because the pages of one index lie in the same directory.
    page_open(page, site, dir + name(p));
    std::string heading = word;
    // A lone page keeps the plain word as its heading and gets no page links; with several, the
    // form replaces the word, so p = 1 is headed as page 2.
    if (pages > 1) {
        heading.clear();
        append_form(&heading, page_form, static_cast<int>(p + 1));
    }
    page_head(page, heading);
    std::string &out = page->out;
    out.append("<h1>" + heading + "</h1>\n");
    if (pages <= 1)
        return;
    out.append("<nav class=\"pages\" aria-label=\"" + std::string(pages_label) + "\">\n<ul>\n");
    for (size_t q = 0; q < pages; q++) {
        out.append("<li><a href=\"" + name(q) + "\"");
        if (q == p)
            out.append(" aria-current=\"page\"");
        out.append(">" + number_text(static_cast<int64_t>(q + 1)) + "</a></li>\n");
    }
    out.append("</ul>\n</nav>\n");
}

}  // namespace

// One pass over the messages fills three arrays that run parallel to relations->threads. first and
// last hold message indexes, not message numbers, and stay -1 for a thread without a valid date,
// so callers must test them before use.
void thread_figures(const Site *site, const MessageRelations *relations, ThreadFigures *figures)
{
    size_t count = relations->threads.size();
    figures->sizes.assign(count, 0);
    figures->first.assign(count, -1);
    figures->last.assign(count, -1);
    for (size_t i = 0; i < site->messages.size(); i++) {
        int32_t t = relations->thread_of[i];
        const SiteMessage &m = site->messages[i];
        // Counted before the date test, so undated messages add to the size although they cannot
        // be the first or last.
        figures->sizes[t]++;
        if (!(m.flags & message_valid_date))
            continue;
        if (figures->first[t] < 0 || date_before(m, site->messages[figures->first[t]]))
            figures->first[t] = static_cast<int32_t>(i);
        if (figures->last[t] < 0 || date_before(site->messages[figures->last[t]], m))
            figures->last[t] = static_cast<int32_t>(i);
    }
}

void write_thread_indexes(Site *site, const MessageRelations *relations)
{
    size_t count = relations->threads.size();
    ThreadFigures figures;
    thread_figures(site, relations, &figures);
    const std::vector<int32_t> &sizes = figures.sizes, &first = figures.first, &last = figures.last;
    // Rounds up, so one thread more than threads_per_page makes two pages. Without threads one
    // page with an empty table is still written, so a link to the index has a target.
    size_t pages = count == 0 ? 1 : (count + threads_per_page - 1) / threads_per_page;
    const HtmlStrings *words = site->strings;
    const char *const headings[] = {words->column_number, words->column_title, words->column_first_author,
                                    words->column_count, words->column_first, words->column_last, nullptr};
    for (size_t p = 0; p < pages; p++) {
        Page page;
        start_index_page(&page, site, "threads/", threads_page_name, p, pages, words->threads_heading,
                         words->threads_page_form, words->threads_pages_label);
        std::string &out = page.out;
        table_start(&out, headings, "threads");
        for (size_t t = p * threads_per_page; t < count && t < (p + 1) * threads_per_page; t++) {
            int32_t root = relations->threads[t];
            const SiteMessage &m = site->messages[root];
            out.append("<tr><td class=\"number\">");
            number(&out, m.number);
            out.append("</td><td>");
            // Fills the cell opened just above and two more: title, first author and message
            // count. It closes the last of them, so the next append opens a new cell.
            thread_cells(&out, &page, site, m, sizes[t]);
            out.append("<td class=\"date\">");
            // A thread with no dated message has -1 here and falls back to its root, which keeps
            // the index into messages valid.
            date_text(&out, site, site->messages[first[t] >= 0 ? first[t] : root]);
            out.append("</td><td class=\"date\">");
            date_text(&out, site, site->messages[last[t] >= 0 ? last[t] : root]);
            out.append("</td></tr>\n");
        }
        table_end(&out);
        page_foot(&page);
    }
}

namespace {

// The name of a month's page: YYYY-MM.html, the month as years since 1900 * 12 + month 0-11.
std::string month_page_name(int month)
{
    // 24 bytes hold the name for whatever int is passed: the largest gives a nine-digit year and
    // 17 characters in all, plus the NUL. Month 1142 gives 1142 / 12 = 95 and 1142 % 12 = 2, so
    // 1995-03.html.
    char name[24];
    snprintf(name, sizeof name, "%04d-%02d.html", 1900 + month / 12, month % 12 + 1);
    return name;
}

}  // namespace

// Keeps two pages open at a time: the index, which gathers its links throughout, and the page of
// the month being written. The map's order gives the months by date, and messages within a month
// keep their order in site->messages.
void write_date_indexes(Site *site, const MessageRelations *relations)
{
    const HtmlStrings *words = site->strings;
    std::map<int, std::vector<int32_t>> months;   // years since 1900 * 12 + month; -1: undated
    for (size_t i = 0; i < site->messages.size(); i++) {
        const SiteMessage &m = site->messages[i];
        // posted[0] is years since 1900 and posted[1] the month from 0, so March 1995 gives 95 *
        // 12 + 2 = 1142. Neighbouring months differ by 1 even across a new year, which makes the
        // map's order chronological.
        int key = m.flags & message_valid_date ? m.posted[0] * 12 + m.posted[1] : -1;
        months[key].push_back(static_cast<int32_t>(i));
    }
    Page index;
    page_open(&index, site, "dates/index.html");
    page_head(&index, words->dates_heading);
    index.out.append("<h1>" + std::string(words->dates_heading) + "</h1>\n");
    // -1 means that no year's list is open yet; the closing tags here and after the loop depend on
    // it.
    int year = -1;
    for (auto month = months.begin(); month != months.end(); ++month) {
        if (month->first < 0)
            continue;
        int y = 1900 + month->first / 12;
        if (y != year) {
            if (year >= 0)
                index.out.append("</ul>\n");
            // The year's total stands in its heading, ahead of its months, so it is summed from
            // the whole map before the first of them is listed.
            size_t in_year = 0;
            for (const auto &other : months)
                if (other.first >= 0 && 1900 + other.first / 12 == y)
                    in_year += other.second.size();
            index.out.append("<h2>" + number_text(y) + " <span class=\"count\">(" +
                             number_text(static_cast<int64_t>(in_year)) + ")</span></h2>\n<ul class=\"months\">\n");
            year = y;
        }
        std::string name = month_page_name(month->first), label = month_text(site, month->first);
        index.out.append("<li><a href=\"" + name + "\">" + label + "</a> <span class=\"count\">(" +
                         number_text(static_cast<int64_t>(month->second.size())) + ")</span></li>\n");
        Page page;
        page_open(&page, site, "dates/" + name);
        page_head(&page, label);
        page.out.append("<h1>" + label + "</h1>\n");
        // The months before and after that have messages.
        auto before = month, after = std::next(month);
        // The undated group sorts ahead of the months, so the step back must also check the key,
        // or the first month would link to it as a previous month. The test against begin comes
        // first because stepping back from begin is undefined. Months without messages have no
        // entry, so both links pass over gaps.
        bool has_before = before != months.begin() && (--before)->first >= 0;
        bool has_after = after != months.end();
        if (has_before || has_after) {
            page.out.append("<nav class=\"pager\" aria-label=\"" + std::string(words->month_pager_label) + "\">\n<ul>\n");
            if (has_before)
                page.out.append("<li>" + std::string(words->previous_month) + ": <a href=\"" +
                                month_page_name(before->first) + "\" rel=\"prev\">" + month_text(site, before->first) +
                                "</a></li>\n");
            if (has_after)
                page.out.append("<li>" + std::string(words->next_month) + ": <a href=\"" +
                                month_page_name(after->first) + "\" rel=\"next\">" + month_text(site, after->first) +
                                "</a></li>\n");
            page.out.append("</ul>\n</nav>\n");
        }
        message_table(&page, site, relations, month->second, true);
        page_foot(&page);
    }
    // Closes the list of the last year; with no dated message none was opened.
    if (year >= 0)
        index.out.append("</ul>\n");
    // The key -1 sorts first but is handled last, which puts the undated messages below the years.
    // Without any, neither the heading nor undated.html is written.
    auto undated = months.find(-1);
    if (undated != months.end()) {
        index.out.append("<h2>" + std::string(words->undated_heading) + " <span class=\"count\">(" +
                         number_text(static_cast<int64_t>(undated->second.size())) +
                         ")</span></h2>\n<ul class=\"months\">\n<li><a href=\"undated.html\">" + words->undated_link +
                         "</a></li>\n</ul>\n");
        Page page;
        page_open(&page, site, "dates/undated.html");
        page_head(&page, words->undated_heading);
        page.out.append("<h1>" + std::string(words->undated_heading) + "</h1>\n");
        message_table(&page, site, relations, undated->second, true);
        page_foot(&page);
    }
    page_foot(&index);
}

// Returns author numbers in display order, built from sort keys so that each handle is normalized
// once and not at every comparison.
std::vector<int32_t> authors_in_order(const Site *site, const MessageRelations *relations)
{
    // Authors are numbered from 1 and slot 0 of author_first is no author. The vector must hold
    // that slot even when there are no authors, or the subtraction wraps around.
    size_t authors = relations->author_first.size() - 1;
    std::vector<std::pair<std::string, int32_t>> keys;
    keys.reserve(authors);
    for (size_t a = 1; a <= authors; a++) {
        const SiteMessage &m = site->messages[relations->author_first[a]];
        const char *handle = handle_of(site, m), *user_id = user_id_of(site, m);
        // The search form of the handle, then the handle and the user ID as stored, each ended by a NUL.
        std::string key = normalize_text(handle, std::strlen(handle));
        // NUL sorts below every other byte, so a handle comes before a longer one that begins with
        // it, and the end of one field cannot run into the start of the next.
        key.push_back('\0');
        key.append(handle);
        key.push_back('\0');
        key.append(user_id);
        keys.emplace_back(std::move(key), static_cast<int32_t>(a));
    }
    // Pairs compare the key first and the author's number second, so equal keys still come out in
    // a fixed order.
    std::sort(keys.begin(), keys.end());
    std::vector<int32_t> order;
    order.reserve(authors);
    for (const auto &key : keys)
        order.push_back(key.second);
    return order;
}

// Page 0 is index.html and page 1 is index-2.html. The prefix keeps these names apart from the
// authors' own pages in the same directory, which are a bare number such as 2.html.
std::string authors_page_name(size_t page)
{
    return page == 0 ? "index.html" : "index-" + number_text(static_cast<int64_t>(page + 1)) + ".html";
}

// The messages of each author by the author's number, in the order of their numbers.
static std::vector<std::vector<int32_t>> messages_by_author(const Site *site, const MessageRelations *relations)
{
    // Sized like author_first, so an author's number is the index without any shift.
    std::vector<std::vector<int32_t>> messages(relations->author_first.size());
    for (size_t i = 0; i < site->messages.size(); i++)
        messages[relations->author_of[i]].push_back(static_cast<int32_t>(i));
    return messages;
}

// Takes its counts from author_pages->messages, so author_pages_start must have run first; it does
// not matter how many author pages are written by then.
void write_author_indexes(Site *site, const MessageRelations *relations, const AuthorPages *author_pages)
{
    const HtmlStrings *words = site->strings;
    size_t authors = author_count(relations);
    const std::vector<std::vector<int32_t>> &messages = author_pages->messages;
    std::vector<int32_t> order = authors_in_order(site, relations);
    size_t pages = authors == 0 ? 1 : (authors + authors_per_page - 1) / authors_per_page;
    const char *const headings[] = {words->column_handle, words->column_user_id, words->column_count, nullptr};
    for (size_t p = 0; p < pages; p++) {
        Page index;
        start_index_page(&index, site, "authors/", authors_page_name, p, pages, words->authors_heading,
                         words->authors_page_form, words->authors_pages_label);
        table_start(&index.out, headings, "authors");
        for (size_t k = p * authors_per_page; k < authors && k < (p + 1) * authors_per_page; k++) {
            // k is the place in the sorted list and a the author's number. Links and counts go by
            // a, so the sort order has no effect on page names.
            int32_t a = order[k];
            const SiteMessage &m = site->messages[relations->author_first[a]];
            index.out.append("<tr><td><a href=\"" + number_text(a) + ".html\">");
            handle_text(&index.out, site, m);
            index.out.append("</a></td><td>");
            text(&index.out, user_id_of(site, m));
            index.out.append("</td><td class=\"count\">" + number_text(static_cast<int64_t>(messages[a].size())) +
                             "</td></tr>\n");
        }
        table_end(&index.out);
        page_foot(&index);
    }
}

// Groups the messages once for the index and the author pages, and sets the progress count that
// write_author_pages resumes from.
void author_pages_start(AuthorPages *pages, const Site *site, const MessageRelations *relations)
{
    pages->messages = messages_by_author(site, relations);
    pages->written = 0;
}

size_t author_count(const MessageRelations *relations)
{
    return relations->author_first.size() - 1;
}

// due is a running total, not the size of a batch: with written at 4 and due at 10, this call
// handles authors 5 to 10. A due beyond the author count stops at the last author, and a due
// already reached does nothing. After a failure of the site no further page is begun.
void write_author_pages(Site *site, const MessageRelations *relations, AuthorPages *pages, size_t due)
{
    const std::vector<std::vector<int32_t>> &messages = pages->messages;
    for (; pages->written < due && pages->written < author_count(relations) && !site_failed(site); pages->written++) {
        size_t a = pages->written + 1;
        std::string relative = "authors/" + number_text(static_cast<int64_t>(a)) + ".html";
        // With an earlier state at hand, a page whose digest site_keeps accepts is not written
        // again. The continue still advances written, so a kept page counts as done.
        if (site->state != nullptr &&
            site_keeps(site, relative, author_page_digest(site, relations, static_cast<int32_t>(a), messages[a])))
            continue;
        const SiteMessage &m = site->messages[relations->author_first[a]];
        // Built as finished HTML, so it goes into the h1 as it is; escaping it again would show
        // the entities. The parentheses are left out when the user ID is empty.
        std::string heading;
        handle_text(&heading, site, m);
        if (user_id_of(site, m)[0] != '\0') {
            heading.append(" (");
            text(&heading, user_id_of(site, m));
            heading.append(")");
        }
        Page page;
        page_open(&page, site, relative);
        page_head(&page, heading);
        page.out.append("<h1>" + heading + "</h1>\n");
        // The author column is dropped because every row here has the author named in the heading.
        message_table(&page, site, relations, messages[a], false);
        page_foot(&page);
    }
}

// Lists messages with an attachment in the order of site->messages. The table is written with its
// headings even when there are none.
void write_file_index(Site *site, const MessageRelations *relations)
{
    const HtmlStrings *words = site->strings;
    Page page;
    page_open(&page, site, "files/index.html");
    page_head(&page, words->files_heading);
    std::string &out = page.out;
    out.append("<h1>" + std::string(words->files_heading) + "</h1>\n");
    const char *const headings[] = {words->column_message, words->column_name, words->column_size, words->column_date,
                                    nullptr};
    table_start(&out, headings, "files");
    for (size_t i = 0; i < site->messages.size(); i++) {
        const SiteMessage &m = site->messages[i];
        if (!(m.flags & message_attachment))
            continue;
        // The link must name the file as it was written, so the stored name goes through
        // html_attachment_name and not straight into the page.
        std::string name = html_attachment_name(stored_name_of(site, m));
        out.append("<tr><td class=\"number\"><a href=\"");
        message_href(&out, &page, site, relations, static_cast<int32_t>(i));
        out.append("\">#");
        number(&out, m.number);
        // The target is relative to files/, as number/name; the number keeps equal names from
        // different messages apart. The name is percent-encoded in the link but escaped as text
        // where it is shown.
        out.append("</a></td><td><a href=\"");
        number(&out, m.number);
        out.append("/");
        html_escape_url_segment(&out, name.data(), name.size());
        out.append("\" download>");
        text(&out, name);
        out.append("</a>");
        deleted_mark(&out, site, m);
        out.append("</td><td class=\"count\">");
        number(&out, m.attachment_size);
        out.append("</td><td class=\"date\">");
        // A time of 0 means that none was stored, so words take its place instead of a date in
        // 1970.
        out.append(m.attachment_time != 0 ? local_date_text(site, m.attachment_time) : std::string(words->no_time_stamp));
        out.append("</td></tr>\n");
    }
    table_end(&out);
    page_foot(&page);
}

// Builds the page from site->search as it stands at the call, so the search index must be complete
// by then. Unlike the other indexes, it passes its own policy to page_head.
void write_search_page(Site *site)
{
    Page page;
    page_open(&page, site, "search.html");
    page_head(&page, site->strings->search->heading, std::string(), search_page_policy);
    page.out.append(search_page_main(&site->search, *site->strings->search));
    page_foot(&page);
}
