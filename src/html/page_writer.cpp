// The writing of the site's files: whole small pages handed to a writer
// thread, long ones written through a buffer, and the frame every page shares.
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "html/site.h"
#include "util/platform.h"

// The thread that writes whole pages to their files while the next ones are built, so that the
// system calls of tens of thousands of small files are no part of building them.
// A page up to this long is built whole in memory and handed to the page writer.
static const size_t page_hold_limit = 1u << 20;
// Bytes of pages that may wait for a page writer before the pages wait for it, counted as the
// memory their strings hold, which is up to twice their length.
static const size_t writer_queue_limit = (4u << 20) / page_writer_count;
// A writer that waits is woken once this many pages, or bytes of them, wait for it, not for every page.
static const size_t writer_wake_pages = 16;
static const size_t writer_wake_bytes = 256u << 10;

void fail(Site *site, const std::string &what, const std::string &path)
{
    fail_because(site, what + " " + path + ": " + std::strerror(errno));
}

bool site_failed(const Site *site)
{
    return site->failed.load(std::memory_order_acquire);
}

void fail_because(Site *site, const std::string &why)
{
    // The first reason stays, whichever thread gives it.
    std::lock_guard<std::mutex> hold(site->error_mutex);
    if (site->error.empty()) {
        site->error = why;
        site->failed.store(true, std::memory_order_release);
    }
}

bool make_dir(Site *site, const std::string &relative, bool may_exist)
{
    if (site_failed(site))
        return false;
    if (site->update != nullptr) {
        std::lock_guard<std::mutex> hold(site->update->mutex);
        name_table_put(&site->update->produced, relative) = true;
    }
    if (make_directory((site->root + "/" + relative).c_str(), site->update == nullptr && !may_exist) == 0)
        return true;
    fail(site, "cannot create the directory", site->root + "/" + relative);
    return false;
}

void run_page_writer(PageWriter *writer)
{
    std::unique_lock<std::mutex> lock(writer->mutex);
    for (;;) {
        writer->work.wait(lock, [writer] { return writer->closed || !writer->queue.empty(); });
        if (writer->queue.empty())
            return;
        std::pair<std::string, std::string> file = std::move(writer->queue.front());
        writer->queue.pop_front();
        bool failed = !writer->error.empty();
        lock.unlock();
        std::string why;
        if (!failed)
            put_site_file(writer->site, file.first, file.second, &why);
        lock.lock();
        writer->queued_bytes -= file.second.capacity();
        if (!why.empty() && writer->error.empty())
            writer->error = why;
        if (!writer->error.empty() || writer->queued_bytes <= writer_queue_limit / 2)
            writer->room.notify_all();
    }
}

// Ends the page writers once they have written every page handed over; fails the site when one could not be.
void stop_page_writer(Site *site)
{
    for (PageWriter *&writer : site->page_writers) {
        if (writer == nullptr)
            continue;
        {
            std::lock_guard<std::mutex> lock(writer->mutex);
            writer->closed = true;
            writer->work.notify_all();
        }
        writer->thread.join();
        if (!writer->error.empty())
            fail_because(site, writer->error);
        delete writer;
        writer = nullptr;
    }
}

void start_page_writer(Site *site)
{
    for (PageWriter *&writer : site->page_writers) {
        writer = new PageWriter;
        writer->site = site;
        writer->thread = std::thread(run_page_writer, writer);
    }
}

// The writer of a page: the permalinks and the author pages, the most numerous small files, go to
// the second, the thread pages and the rest to the first.
static PageWriter *writer_of(Site *site, const std::string &relative)
{
    bool second = relative.compare(0, 2, "m/") == 0 || relative.compare(0, 8, "authors/") == 0;
    return site->page_writers[second ? 1 : 0];
}

// Hands a whole page to its writer, waiting while too much waits already.
static void hand_to_writer(Site *site, const std::string &relative, std::string *data)
{
    PageWriter *writer = writer_of(site, relative);
    std::unique_lock<std::mutex> lock(writer->mutex);
    // Once the queue is full the pages wait until half of it is written, not once for every page.
    if (writer->queued_bytes > writer_queue_limit) {
        writer->work.notify_one();
        writer->room.wait(lock, [writer] { return !writer->error.empty() || writer->queued_bytes <= writer_queue_limit / 2; });
    }
    if (!writer->error.empty()) {
        fail_because(site, writer->error);
        data->clear();
        return;
    }
    writer->queue.emplace_back(relative, std::move(*data));
    writer->queued_bytes += writer->queue.back().second.capacity();
    data->clear();
    if (writer->queue.size() >= writer_wake_pages || writer->queued_bytes >= writer_wake_bytes)
        writer->work.notify_one();
}


// Writes what the page holds once it is too long to hold whole.
void page_flush(Page *page)
{
    if (site_failed(page->site)) {
        page->out.clear();
        return;
    }
    if (!page->streamed) {
        if (page->out.size() < page_hold_limit)
            return;
        page->streamed = true;
        if (!site_file_open(&page->file, page->site, page->relative))
            fail_because(page->site, page->file.error);
    }
    if (!site_failed(page->site) && !site_file_put(&page->file, page->out.data(), page->out.size()))
        fail_because(page->site, page->file.error);
    page->out.clear();
}

void page_open(Page *page, Site *site, const std::string &relative)
{
    page->site = site;
    page->relative = relative;
    page->streamed = false;
    page->out.clear();
    page->prefix = relative.find('/') == std::string::npos ? "" : "../";
}

void page_close(Page *page)
{
    Site *site = page->site;
    if (!site_failed(site) && !page->streamed && site->page_writers[0] != nullptr) {
        hand_to_writer(site, page->relative, &page->out);
        return;
    }
    if (!site_failed(site) && !page->streamed) {
        std::string why;
        if (!put_site_file(site, page->relative, page->out, &why))
            fail_because(site, why);
    } else if (!site_failed(site)) {
        if (!site_file_put(&page->file, page->out.data(), page->out.size()) || !site_file_close(&page->file, 0))
            fail_because(site, page->file.error);
    }
    if (page->streamed && site_failed(site))
        site_file_drop(&page->file);
    page->streamed = false;
    page->out.clear();
}

void write_whole_file(Site *site, const std::string &relative, const std::string &data)
{
    Page page;
    page_open(&page, site, relative);
    page.out = data;
    page_close(&page);
}

// ---- Page frame --------------------------------------------------------------------

void page_start(std::string *out, const PageFrame &frame)
{
    const char *up = frame.prefix;
    const HtmlStrings *words = frame.words;
    out->append("<!DOCTYPE html>\n<html lang=\"");
    out->append(words->lang);
    out->append("\">\n<head>\n<meta charset=\"utf-8\">\n"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                "<meta http-equiv=\"Content-Security-Policy\" content=\"");
    out->append(frame.policy);
    out->append("\">\n");
    out->append(frame.extra_head);
    std::string name;
    if (!frame.page_title.empty()) {
        name = frame.page_title;
        name.append(" \xE2\x80\x93 ");  // U+2013 EN DASH
    }
    text(&name, frame.site_title);
    out->append("<title>");
    out->append(name);
    // Search engines show the description under the link; the title, quoted for the attribute, says it.
    out->append("</title>\n<meta name=\"description\" content=\"");
    for (char c : name)
        out->append(c == '"' ? std::string("&quot;") : std::string(1, c));
    out->append("\">\n<link rel=\"icon\" href=\"");
    out->append(up);
    out->append("icon.svg\">\n<link rel=\"stylesheet\" href=\"");
    out->append(up);
    out->append("style.css\">\n</head>\n<body>\n<a class=\"skip\" href=\"#main\">");
    out->append(words->skip_link);
    out->append("</a>\n<header>\n<p class=\"site\"><a href=\"");
    out->append(up);
    out->append("index.html\">");
    text(out, frame.site_title);
    out->append("</a></p>\n<nav aria-label=\"");
    out->append(words->nav_label);
    out->append("\">\n<ul>\n");
    for (size_t i = 0; i < frame.link_count; i++) {
        out->append("<li><a href=\"");
        out->append(up);
        out->append(frame.links[i][0]);
        out->append("\"");
        if (frame.relative == frame.links[i][0])
            out->append(" aria-current=\"page\"");
        out->append(">");
        out->append(frame.links[i][1]);
        out->append("</a></li>\n");
    }
    out->append("</ul>\n</nav>\n<form class=\"site-search\" action=\"");
    out->append(up);
    out->append("search.html\" method=\"get\" role=\"search\" aria-label=\"");
    out->append(words->search_box_label);
    out->append("\">\n<label for=\"site-q\">");
    out->append(words->search_box_field);
    out->append("</label>\n<input id=\"site-q\" name=\"q\" type=\"search\">\n<button type=\"submit\">");
    out->append(words->search_button);
    out->append("</button>\n</form>\n</header>\n<main id=\"main\">\n");
}

void page_head(Page *page, const std::string &page_title, const std::string &extra_head,
               const char *policy)
{
    // A board of a host site links to the host's index last.
    const HtmlStrings *words = page->site->strings;
    const char *const links[][2] = {{"threads/index.html", words->nav_threads}, {"dates/index.html", words->nav_dates},
                                    {"authors/index.html", words->nav_authors}, {"files/index.html", words->nav_files},
                                    {"search.html", words->nav_search},         {"../index.html", words->nav_all_boards}};
    size_t count = sizeof links / sizeof links[0] - (page->site->in_host ? 0 : 1);
    PageFrame frame = {page->prefix, policy, extra_head, page_title, page->site->title, links, count, page->relative,
                       words};
    page_start(&page->out, frame);
}

void page_foot(Page *page)
{
    page->out.append("</main>\n<footer>\n<p>");
    text(&page->out, page->site->board);
    page->out.append("</p>\n</footer>\n</body>\n</html>\n");
    page_close(page);
}

// The link from a page to a message on its thread's page.
void message_href(std::string *out, const Page *page, const Site *site, const MessageRelations *relations, int32_t i)
{
    out->append(page->prefix);
    out->append("t/");
    number(out, site->messages[relations->root[i]].number);
    out->append(".html#m");
    number(out, site->messages[i].number);
}
