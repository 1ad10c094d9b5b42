// The thread pages, one per thread with every text, and the permalink page
// of every message; the texts go to the search index on the way.
#include <algorithm>
#include <cstring>

#include "html/site.h"
#include "util/platform.h"

// A reply nested deeper than this is listed at this depth, as a sibling: one at depth 40 stands
// beside those at depth 32. Only the outline is capped; the articles are not nested at all.
static const int outline_depth_limit = 32;

namespace {

// The link is an anchor alone, so it works only on the page that holds the article with the id "m"
// and that number, which write_article gives it.
void outline_entry(std::string *out, const Site *site, int32_t i, bool current)
{
    const SiteMessage &m = site->messages[i];
    out->append("<a href=\"#m");
    number(out, m.number);
    out->append(current ? "\" aria-current=\"page\">#" : "\">#");
    number(out, m.number);
    out->append(" ");
    title_text(out, site, m);
    out->append("</a> <span class=\"by\">");
    handle_text(out, site, m);
    out->append("</span>");
    deleted_mark(out, site, m);
}

// Takes message indexes with their depths, each parent before its replies, and needs at least one
// entry. An item is left open after its link, so that the list of its replies can go inside it;
// the next entry, or the end, closes it.
void write_outline(Page *page, const Site *site, const std::vector<std::pair<int32_t, int>> &order)
{
    std::string &out = page->out;
    out.append("<nav class=\"outline\" aria-label=\"");
    out.append(page->site->strings->outline_label);
    out.append("\">\n<ol>\n");
    int depth = 0;
    bool first = true;
    for (const auto &entry : order) {
        int wanted = std::min(entry.second, outline_depth_limit);
        if (!first) {
            // One list is opened per step, so a depth may exceed the one before it by one at most.
            // For depths 0, 1, 2, 0 two lists are opened, and the last entry first closes its
            // predecessor's item, then both lists, each with the item around it.
            if (wanted > depth) {
                out.append("\n<ol>\n");
                depth++;
            } else {
                out.append("</li>\n");
                for (; depth > wanted; depth--)
                    out.append("</ol>\n</li>\n");
            }
        }
        out.append("<li>");
        outline_entry(&out, site, entry.first, first);
        first = false;
    }
    out.append("</li>\n");
    // Closes what the last entry left open: after one at depth 2, two inner lists and their items,
    // before the outermost list.
    for (; depth > 0; depth--)
        out.append("</ol>\n</li>\n");
    out.append("</ol>\n</nav>\n");
}

// A link to another message of the archive from a thread page: on the same page by its anchor alone.
void thread_link(std::string *out, const Site *site, const MessageRelations *relations, int32_t from, int32_t to,
                 const char *rel)
{
    out->append("<a href=\"");
    // A thread's page is named after the number of its first message, and thread pages share a
    // directory. A link to message 12 in the thread begun by 7 is "7.html#m12" from another thread
    // and "#m12" from within it.
    if (relations->root[from] != relations->root[to]) {
        number(out, site->messages[relations->root[to]].number);
        out->append(".html");
    }
    out->append("#m");
    number(out, site->messages[to].number);
    out->append("\"");
    if (rel != nullptr) {
        out->append(" rel=\"");
        out->append(rel);
        out->append("\"");
    }
    out->append(">#");
    number(out, site->messages[to].number);
    out->append("</a>");
}

}  // namespace

// Fails the site with the search index's error, once its feed has ended.
void search_failed(Site *site)
{
    search_feed_stop(site->search_feed);
    // With the feed null, search_add returns at once for the messages that may still come.
    site->search_feed = nullptr;
    fail_because(site, "cannot write the search index: " + site->search.error);
}

namespace {

// A text on its way both into the page and, whole, to the search index.
struct TextTee {
    HtmlText html;
    std::string text;
};

// A sink for convert_text; it must be given a TextTee. Each piece goes to the page as HTML and is
// also kept unescaped for the index.
void tee_put(void *sink, const char *data, size_t size)
{
    TextTee *tee = static_cast<TextTee *>(sink);
    html_text_put(&tee->html, data, size);
    tee->text.append(data, size);
}

// Whether the search index takes the message of that index: every one, but on an update of the
// index only those it does not hold as they are.
bool search_wants(const Site *site, size_t i)
{
    // An empty search_wanted stands for no selection at all, not for a selection of nothing.
    return site->search_wanted.empty() || site->search_wanted[i];
}

// Hands the message with its text and the first message of its thread to the search index's feed.
void search_add(Site *site, const SiteMessage &m, int32_t thread, std::string *text)
{
    // The message's index is worked out from its address, so m must be the element in
    // site->messages itself; a copy would give a meaningless index.
    if (site->search_feed == nullptr || site_failed(site) ||
        !search_wants(site, static_cast<size_t>(&m - site->messages.data())))
        return;
    std::string date;
    date_text(&date, site, m);
    if (!search_feed_message(site->search_feed, static_cast<uint32_t>(m.number), static_cast<uint32_t>(thread), title_of(site, m), handle_of(site, m),
                             user_id_of(site, m), date, text))
        search_failed(site);
}

// Counts what the conversion of the message's text replaced, and warns of a text cut short.
void account_text(Site *site, const SiteMessage &m, const TextNote &note)
{
    if (note.replaced > 0) {
        site->text_replaced += note.replaced;
        // Messages come in thread order, not by number, so the lowest number is kept: 9 followed
        // by 4 leaves 4. Zero means none so far.
        if (site->first_text_replaced == 0 || m.number < site->first_text_replaced)
            site->first_text_replaced = m.number;
    }
    if (note.done < m.text_length)
        site->warnings.push_back("record " + number_text(m.number) + ": the text is cut short: " +
                                 number_text(static_cast<int64_t>(note.done)) + " of " + number_text(m.text_length) +
                                 " bytes from offset " + number_text(m.text_offset) + " could be read");
}

// Converts the message's text from the BBS file to put, flushing the page (when there is one) as it
// grows; counts and notes what the conversion found.  Returns the bytes that could be read.
uint64_t convert_text(Site *site, const SiteMessage &m, std::vector<char> &buffer, Utf8Sink put, void *sink,
                      Page *page)
{
    // One converter serves the whole text, so its state carries over from one chunk to the next.
    TextConverter converter;
    converter_start(&converter, false);
    uint64_t done = 0;
    while (done < m.text_length) {
        uint64_t remaining = m.text_length - done;
        // Compared in 64 bits before narrowing. With a buffer of 4096 bytes, a text of 10000 is
        // read as 4096, 4096 and 1808. The buffer must not be empty, or the loop would not
        // advance.
        size_t chunk = remaining < buffer.size() ? static_cast<size_t>(remaining) : buffer.size();
        size_t got = read_at(site->bbs_fd, buffer.data(), chunk, static_cast<uint64_t>(m.text_offset) + done);
        converter_put(&converter, buffer.data(), got, put, sink);
        // Flushing inside the text too keeps a single long message from piling up in memory.
        if (page != nullptr && page->out.size() >= page_flush_size)
            page_flush(page);
        done += got;
        // A short read ends the text; done then stays below text_length, which is what brings on
        // the warning and the notice in the page.
        if (got < chunk)
            break;
    }
    // Has to come before the count is read, as it still takes the sink and can have output of its
    // own.
    converter_end(&converter, put, sink);
    TextNote note;
    note.replaced = converter.replaced;
    note.done = done;
    account_text(site, m, note);
    // Only texts with something to report are noted, so replay_note takes a message without a note
    // as one that had nothing to count.
    if (note.replaced > 0 || done < m.text_length)
        site_state_note(site, m.number, note);
    return done;
}

// Streams a message's text from the BBS file into the page and its lines into the search index.
void write_text(Page *page, Site *site, const SiteMessage &m, int32_t thread, std::vector<char> &buffer)
{
    std::string &out = page->out;
    out.append("<div class=\"text\">");
    TextTee tee;
    HtmlText &text_state = tee.html;
    html_text_start(&text_state, &out, site->language);
    uint64_t done = convert_text(site, m, buffer, tee_put, &tee, page);
    // Ends the HTML of the text before the closing tag and the notice are appended to the same
    // string.
    html_text_end(&text_state);
    // A text cut short is still handed over, with the part that could be read.
    search_add(site, m, thread, &tee.text);
    out.append("</div>\n");
    if (done < m.text_length) {
        out.append("<p class=\"notice\">");
        append_form(&out, site->strings->text_cut_form, static_cast<long long>(done),
                    static_cast<long long>(m.text_length));
        out.append("</p>\n");
    }
}

// The sink for a text that goes to the search index alone, without a page.
void append_text(void *sink, const char *data, size_t size)
{
    static_cast<std::string *>(sink)->append(data, size);
}

void write_article(Page *page, Site *site, const MessageRelations *relations, int32_t i, std::vector<char> &buffer)
{
    const SiteMessage &m = site->messages[i];
    const HtmlStrings *words = site->strings;
    std::string &out = page->out;
    out.append("<article id=\"m");
    number(&out, m.number);
    // Both strings begin by closing the quote of the id attribute; either kind of deletion gives
    // the class.
    out.append(m.flags & (message_logically_deleted | message_physically_deleted) ? "\" class=\"deleted\">\n"
                                                                                    : "\">\n");
    out.append("<h2><span class=\"number\">#");
    number(&out, m.number);
    out.append("</span> ");
    title_text(&out, site, m);
    out.append("</h2>\n<p class=\"meta\"><a class=\"author\" href=\"../authors/");
    number(&out, relations->author_of[i]);
    out.append(".html\">");
    handle_text(&out, site, m);
    out.append("</a>");
    if (user_id_of(site, m)[0] != '\0') {
        out.append(" <span class=\"user-id\">");
        text(&out, user_id_of(site, m));
        out.append("</span>");
    }
    out.append(" \xC2\xB7 ");  // U+00B7 MIDDLE DOT
    time_element(&out, site, m);
    out.append(" \xC2\xB7 <span class=\"length\">");
    number(&out, m.text_length);
    out.append(words->bytes);
    out.append("</span>");
    deleted_mark(&out, site, m);
    out.append("</p>\n");
    // A message whose parent is not the one it answers says what it answers: a later message, or one left out.
    bool answers_parent = relations->parent[i] >= 0 && site->messages[relations->parent[i]].number == m.reply_to;
    // If message 5 answers 9 and 9 is in the archive, the line links to it; if it answers 3 and 3
    // is not found, the line has a plain "#3", as there is nothing to link to.
    if (m.reply_to > 0 && !answers_parent) {
        int32_t later = find_message(site, m.reply_to);
        out.append("<p class=\"orphan\">");
        out.append(words->answers_before);
        if (later >= 0) {
            // A reply to a later message cannot be one; the thread starts here and points there.
            thread_link(&out, site, relations, i, later, nullptr);
            out.append(words->answers_later);
        } else {
            out.append("#");
            number(&out, m.reply_to);
            out.append(words->answers_missing);
        }
        out.append("</p>\n");
    }
    write_text(page, site, m, site->messages[relations->root[i]].number, buffer);
    if (m.flags & message_attachment)
        attachment_block(page, site, m);
    out.append("<ul class=\"links\">\n");
    if (relations->parent[i] >= 0) {
        out.append("<li>");
        // The parent can be a message other than the one answered, and then it is only called an
        // earlier one of the thread.
        out.append(answers_parent ? words->answers : words->earlier_in_thread);
        thread_link(&out, site, relations, i, relations->parent[i], nullptr);
        out.append("</li>\n");
    }
    if (relations->first_child[i] >= 0) {
        out.append("<li>");
        out.append(words->replies);
        // Replies form a chain: the first child, then each next sibling, until a negative index.
        for (int32_t c = relations->first_child[i]; c >= 0; c = relations->next_sibling[c]) {
            out.append(" ");
            thread_link(&out, site, relations, i, c, nullptr);
        }
        out.append("</li>\n");
    }
    // Previous and next go by position in the whole archive, not in the thread, so these links
    // often lead to another thread's page.
    if (i > 0) {
        out.append("<li>");
        out.append(words->previous_message);
        thread_link(&out, site, relations, i, i - 1, "prev");
        out.append("</li>\n");
    }
    if (static_cast<size_t>(i) + 1 < site->messages.size()) {
        out.append("<li>");
        out.append(words->next_message);
        thread_link(&out, site, relations, i, i + 1, "next");
        out.append("</li>\n");
    }
    out.append("<li><a href=\"../m/");
    number(&out, m.number);
    out.append(".html\">");
    out.append(words->permalink);
    out.append("</a></li>\n</ul>\n</article>\n");
}

void thread_pager_link(std::string *out, const Site *site, int32_t root, const char *label, const char *rel)
{
    out->append("<li>");
    out->append(label);
    out->append(": <a href=\"");
    number(out, site->messages[root].number);
    out->append(".html\" rel=\"");
    out->append(rel);
    out->append("\">");
    title_text(out, site, site->messages[root]);
    out->append("</a></li>\n");
}

}  // namespace

std::string threads_page_name(size_t page)
{
    // Page 0 is "index.html" and page 1 is "2.html"; there is no "1.html".
    return page == 0 ? "index.html" : number_text(static_cast<int64_t>(page + 1)) + ".html";
}

void write_thread_page(Site *site, const MessageRelations *relations, size_t t, std::vector<char> &buffer)
{
    int32_t root = relations->threads[t];
    const SiteMessage &first = site->messages[root];
    Page page;
    page_open(&page, site, "t/" + number_text(first.number) + ".html");
    std::string heading;
    title_text(&heading, site, first);
    page_head(&page, heading);
    // The same order serves the count, the outline and the articles, so the outline's links follow
    // the articles down the page.
    std::vector<std::pair<int32_t, int>> order = outline_of(relations, root);
    page.out.append("<h1>");
    page.out.append(heading);
    page.out.append("</h1>\n<p class=\"thread-size\">");
    number(&page.out, static_cast<int64_t>(order.size()));
    page.out.append(order.size() == 1 ? site->strings->message_count_one : site->strings->message_count_many);
    page.out.append("</p>\n");
    write_outline(&page, site, order);
    for (const auto &entry : order) {
        // After a failure no more articles are written, but the page still gets its pager and
        // foot.
        if (site_failed(site))
            break;
        write_article(&page, site, relations, entry.first, buffer);
        if (page.out.size() >= page_flush_size)
            page_flush(&page);
    }
    const HtmlStrings *words = site->strings;
    page.out.append("<nav class=\"pager\" aria-label=\"" + std::string(words->other_threads_label) + "\">\n<ul>\n");
    if (t > 0)
        thread_pager_link(&page.out, site, relations->threads[t - 1], words->previous_thread, "prev");
    if (t + 1 < relations->threads.size())
        thread_pager_link(&page.out, site, relations->threads[t + 1], words->next_thread, "next");
    page.out.append("<li><a href=\"../threads/");
    // The link leads to the list page holding this thread: at 50 threads a page, thread index 120
    // is on page 2, "3.html".
    page.out.append(threads_page_name(t / threads_per_page));
    page.out.append("\">" + std::string(words->all_threads) + "</a></li>\n</ul>\n</nav>\n");
    page_foot(&page);
}

void write_permalink(Site *site, const MessageRelations *relations, int32_t i)
{
    const SiteMessage &m = site->messages[i];
    Page page;
    page_open(&page, site, "m/" + number_text(m.number) + ".html");
    std::string target;
    message_href(&target, &page, site, relations, i);
    std::string heading = "#" + number_text(m.number) + " ";
    title_text(&heading, site, m);
    // The refresh leads to the message in its thread at once; the link in the body serves where it
    // is not followed.
    page_head(&page, heading, "<meta http-equiv=\"refresh\" content=\"0; url=" + target + "\">\n");
    page.out.append("<h1>");
    page.out.append(heading);
    page.out.append("</h1>\n<p>" + std::string(site->strings->permalink_text) + "<a href=\"");
    page.out.append(target);
    page.out.append("\">");
    page.out.append(heading);
    page.out.append("</a></p>\n");
    page_foot(&page);
}

namespace {

// Counts again what the run before found in the message's text.
void replay_note(Site *site, const SiteMessage &m)
{
    const TextNote *note = site_state_old_note(site, m.number);
    if (note == nullptr)
        return;
    account_text(site, m, *note);
    // Noted again for this run, so that the note is not lost to the next one when the text is not
    // read.
    site_state_note(site, m.number, *note);
}

}  // namespace

// Feeds a thread's texts to the search index without writing its page. Texts the index does not
// want are not read; their old notes are replayed, so the counts and warnings still cover them.
void feed_thread_texts(Site *site, const MessageRelations *relations, size_t t, std::vector<char> &buffer)
{
    int32_t root = relations->threads[t];
    for (const auto &entry : outline_of(relations, root)) {
        if (site_failed(site))
            break;
        const SiteMessage &m = site->messages[entry.first];
        if (!search_wants(site, static_cast<size_t>(entry.first))) {
            replay_note(site, m);
            continue;
        }
        std::string text;
        convert_text(site, m, buffer, append_text, &text, nullptr);
        search_add(site, m, site->messages[root].number, &text);
    }
}

// For a thread whose texts are neither converted nor fed: only the counts and warnings of the run
// before are carried over.
void replay_thread_notes(Site *site, const MessageRelations *relations, size_t t)
{
    for (const auto &entry : outline_of(relations, relations->threads[t]))
        replay_note(site, site->messages[entry.first]);
}
