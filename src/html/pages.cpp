// The pages of the archive: the board's front page, the thread, date, author
// and attachment indexes, one page per thread with every text, a permalink
// page per message, the attachments themselves, the stylesheet and the
// headers file for static hosts.  Every piece of stored data reaches a page
// through the escaping functions of its context.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/dates.h"
#include "html/html.h"
#include "util/platform.h"

// The thread that writes whole pages to their files while the next ones are built, so that the
// system calls of tens of thousands of small files are no part of building them.
struct PageWriter {
    // The writer thread builds its paths from this copy and needs nothing from the Site.
    std::string root;
    // Runs run_page_writer; stop_page_writer joins it before the PageWriter is deleted.
    std::thread thread;
    // Guards queue, queued_bytes, closed and error while the thread runs. The writing of a file
    // happens without it.
    std::mutex mutex;
    std::condition_variable work;  // a page waits, or the writer is to end
    std::condition_variable room;  // half the queue's limit is free, or a page failed
    std::deque<std::pair<std::string, std::string>> queue;   // relative path, contents
    // Sum of the lengths of the contents handed over and not yet dealt with. The page being
    // written still counts, though it has left the queue.
    size_t queued_bytes = 0;
    // Asks the thread to end, but it first empties the queue.
    bool closed = false;
    std::string error;             // the first failure; nothing more is written after it
};

namespace {

// Thrown when a file of the site cannot be written; the site's error says why.
struct WriteFailure {};

// The policy each page carries in its head unless the caller of page_head passes another.
// headers_file repeats it with frame-ancestors added, which browsers ignore in a meta element, so
// a change here belongs there too.
const char csp[] = "default-src 'none'; style-src 'self'; img-src 'self'; base-uri 'none'; form-action 'self'";
// The thread at position t, from 0, is listed on index page t / threads_per_page, and the thread
// pages link back by the same division.
const size_t threads_per_page = 200;
// Replies deeper than this are shown at this depth, so that a long chain of answers does not nest
// its lists without end.
const int outline_depth_limit = 32;
// Callers that add text in a loop call page_flush once this much is held. For a page without an
// open file that call does nothing until page_hold_limit is reached, so this size sets the pace of
// writing only after that.
const size_t page_flush_size = 65536;
// Bytes of texts that may wait for the search index before the pages wait for it.
const size_t search_queue_limit = 32u << 20;
// A page up to this long is built whole in memory and handed to the page writer.
const size_t page_hold_limit = 1u << 20;
// Bytes of pages that may wait for the page writer before the pages wait for it.
const size_t writer_queue_limit = 32u << 20;

// Must be called right after the failing system call, since the reason is taken from errno. The
// exception unwinds to write_site, which does the cleaning up.
[[noreturn]] void fail(Site *site, const std::string &what, const std::string &path)
{
    site->error = what + " " + path + ": " + std::strerror(errno);
    throw WriteFailure();
}

void make_dir(Site *site, const std::string &relative)
{
    if (make_directory((site->root + "/" + relative).c_str(), true) != 0)
        fail(site, "cannot create the directory", site->root + "/" + relative);
}

// Returns a descriptor that the caller must close, or throws. The flag that create_exclusive fills
// in is not looked at, as any failure ends the export.
int create_file(Site *site, const std::string &relative)
{
    bool taken;
    int fd = create_exclusive((site->root + "/" + relative).c_str(), &taken);
    if (fd < 0)
        fail(site, "cannot create", site->root + "/" + relative);
    return fd;
}

// A short count is a failure like any other, so the callers need not handle partial writes.
void write_or_fail(Site *site, int fd, const std::string &data, const std::string &relative)
{
    if (write_fully(fd, data.data(), data.size()) != data.size())
        fail(site, "cannot write", site->root + "/" + relative);
}

// Closing is checked because an error of earlier writes may be reported only here.
void close_or_fail(Site *site, int fd, const std::string &relative)
{
    if (close_file(fd) != 0)
        fail(site, "cannot close", site->root + "/" + relative);
}

// Writes one whole file; returns why it cannot, or an empty text.
std::string write_page_file(const std::string &path, const std::string &data)
{
    // Runs on the writer thread, where an exception that left the thread's function would end the
    // program. So the reason travels back as text, and run_page_writer keeps it for the main
    // thread.
    bool taken;
    int fd = create_exclusive(path.c_str(), &taken);
    if (fd < 0)
        return "cannot create " + path + ": " + std::strerror(errno);
    if (write_fully(fd, data.data(), data.size()) != data.size()) {
        // The reason is put together before the file is closed, since closing may change errno.
        std::string why = "cannot write " + path + ": " + std::strerror(errno);
        close_file(fd);
        return why;
    }
    if (close_file(fd) != 0)
        return "cannot close " + path + ": " + std::strerror(errno);
    return std::string();
}

// The loop of the writer thread: wait for a page, take it out under the lock, write it without the
// lock, then account for it. It ends when the writer is closed and the queue is empty, so pages
// handed over before the closing are still dealt with.
void run_page_writer(PageWriter *writer)
{
    std::unique_lock<std::mutex> lock(writer->mutex);
    for (;;) {
        writer->work.wait(lock, [writer] { return writer->closed || !writer->queue.empty(); });
        // The wait ends with an empty queue in one case, when the writer has been closed.
        if (writer->queue.empty())
            return;
        std::pair<std::string, std::string> file = std::move(writer->queue.front());
        writer->queue.pop_front();
        // After a failure the remaining pages are taken out and dropped, not written, so that the
        // queue still empties and the thread can end.
        bool failed = !writer->error.empty();
        // The lock is released during the slow file calls, so that the main thread can go on
        // queueing pages.
        lock.unlock();
        std::string why = failed ? std::string() : write_page_file(writer->root + "/" + file.first, file.second);
        lock.lock();
        // The contents are not changed by the writing, so their size is the same number that
        // hand_to_writer added.
        writer->queued_bytes -= file.second.size();
        if (!why.empty() && writer->error.empty())
            writer->error = why;
        // A failure must wake the waiting side as well. Otherwise hand_to_writer would go on
        // waiting for room although it should stop at the error.
        if (!writer->error.empty() || writer->queued_bytes <= writer_queue_limit / 2)
            writer->room.notify_all();
    }
}

// Ends the page writer once it has written every page handed over; fails the site when one could not be.
void stop_page_writer(Site *site)
{
    // A second call finds no writer and returns. write_site relies on this when a failure has
    // already stopped the writer and its catch block stops it again.
    PageWriter *writer = site->page_writer;
    if (writer == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(writer->mutex);
        // The flag is set under the mutex, so the thread cannot miss it between testing its
        // condition and going to sleep.
        writer->closed = true;
        writer->work.notify_all();
    }
    writer->thread.join();
    // The text is copied because the writer that holds it is deleted next.
    std::string error = writer->error;
    delete writer;
    // Cleared before the throw, so that no later call reaches the deleted writer; page_close
    // without a writer creates the file itself.
    site->page_writer = nullptr;
    if (!error.empty()) {
        site->error = error;
        throw WriteFailure();
    }
}

// Hands a whole page to the writer, waiting while too much waits already.
void hand_to_writer(Site *site, const std::string &relative, std::string *data)
{
    PageWriter *writer = site->page_writer;
    std::unique_lock<std::mutex> lock(writer->mutex);
    // Once the queue is full the pages wait until half of it is written, not once for every page.
    if (writer->queued_bytes > writer_queue_limit)
        writer->room.wait(lock, [writer] { return !writer->error.empty() || writer->queued_bytes <= writer_queue_limit / 2; });
    if (!writer->error.empty()) {
        // The lock must go first: stop_page_writer takes the same mutex and joins a thread that
        // needs it. As the error is set, that call throws, so the lines below do not run with a
        // deleted writer.
        lock.unlock();
        stop_page_writer(site);
    }
    // The size is counted before the move, which leaves the string without its contents.
    writer->queued_bytes += data->size();
    writer->queue.emplace_back(relative, std::move(*data));
    data->clear();
    writer->work.notify_one();
}

// One file of the site being written: held whole while it is small, then written through a buffer.
struct Page {
    // A page goes through page_open, page_head, the caller's text with page_flush in between, and
    // page_foot, which closes it. Several pages may be open at once, as each has its own buffer
    // and descriptor.
    Site *site;
    // The path from the site's root. It also decides the prefix and which link of the navigation
    // is marked as current.
    std::string relative;
    int fd;                        // -1 while the page is held
    std::string out;
    const char *prefix;            // from the page to the root: "" or "../"
};

// Writes what the page holds once it is too long to hold whole.
void page_flush(Page *page)
{
    // A page starts without a file. Below page_hold_limit this call leaves it held, so page_close
    // can hand it over whole; at the limit the file is created, and from then on each call writes
    // what is held.
    if (page->fd < 0) {
        if (page->out.size() < page_hold_limit)
            return;
        page->fd = create_file(page->site, page->relative);
    }
    write_or_fail(page->site, page->fd, page->out, page->relative);
    page->out.clear();
}

void page_open(Page *page, Site *site, const std::string &relative)
{
    page->site = site;
    page->relative = relative;
    page->fd = -1;
    page->out.clear();
    // Pages lie in the root or one directory below it, so one step up is enough: "index.html" gets
    // "" and "t/12.html" gets "../".
    page->prefix = relative.find('/') == std::string::npos ? "" : "../";
}

void page_close(Page *page)
{
    // A page that was never flushed to a file goes to the writer thread whole. Once a page has a
    // file of its own, its end must be written here too, to keep its parts in order.
    if (page->fd < 0 && page->site->page_writer != nullptr) {
        hand_to_writer(page->site, page->relative, &page->out);
        return;
    }
    // Reached without a file when no writer is running: the page is then created and written on
    // the calling thread.
    if (page->fd < 0)
        page->fd = create_file(page->site, page->relative);
    write_or_fail(page->site, page->fd, page->out, page->relative);
    page->out.clear();
    close_or_fail(page->site, page->fd, page->relative);
}

void write_whole_file(Site *site, const std::string &relative, const std::string &data)
{
    Page page;
    page_open(&page, site, relative);
    page.out = data;
    page_close(&page);
}

// ---- Message fields ----------------------------------------------------------

const char *title_of(const Site *site, const SiteMessage &m)
{
    // The pool holds four texts for each message, each ended by a zero byte: title, handle, user
    // ID, stored name. With strings at 100 and "Hello", "bob", "B01" and "a.lzh", they start at
    // 100, 106, 110 and 114. The pointers lead into the pool and do not outlive a change of it.
    return site->pool.data() + m.strings;
}

const char *handle_of(const Site *site, const SiteMessage &m)
{
    // Each of these functions steps over the text before it, so an empty field still needs its
    // zero byte or the later ones would shift.
    const char *p = title_of(site, m);
    return p + std::strlen(p) + 1;
}

const char *user_id_of(const Site *site, const SiteMessage &m)
{
    const char *p = handle_of(site, m);
    return p + std::strlen(p) + 1;
}

const char *stored_name_of(const Site *site, const SiteMessage &m)
{
    const char *p = user_id_of(site, m);
    return p + std::strlen(p) + 1;
}

void text(std::string *out, const char *data)
{
    // Needs a text ended by a zero byte. The other overload takes the length from the string.
    html_escape_text(out, data, std::strlen(data));
}

void text(std::string *out, const std::string &data)
{
    html_escape_text(out, data.data(), data.size());
}

// The title as element text; an empty one is named as such.
void title_text(std::string *out, const Site *site, const SiteMessage &m)
{
    const char *title = title_of(site, m);
    text(out, title[0] != '\0' ? title : "(no title)");
}

void handle_text(std::string *out, const Site *site, const SiteMessage &m)
{
    const char *handle = handle_of(site, m);
    text(out, handle[0] != '\0' ? handle : "(no handle)");
}

void number(std::string *out, int64_t value)
{
    // The longest 64-bit value, the lowest negative one, takes 20 characters and the zero byte, so
    // 24 are enough.
    char digits[24];
    snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
    out->append(digits);
}

std::string number_text(int64_t value)
{
    std::string out;
    number(&out, value);
    return out;
}

// The posting date as YYYY-MM-DD, or "undated".
void date_text(std::string *out, const SiteMessage &m)
{
    // The posted fields are used after this test of the flag, since without it they need not form
    // a date.
    if (!(m.flags & message_valid_date)) {
        out->append("undated");
        return;
    }
    char buffer[16];
    // Years count from 1900 and months from 0: 95, 0, 17 becomes 1995-01-17.
    snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", 1900 + m.posted[0], m.posted[1] + 1, m.posted[2]);
    out->append(buffer);
}

// The posting time as a time element with the zone, or "undated".
void time_element(std::string *out, const Site *site, const SiteMessage &m)
{
    if (!(m.flags & message_valid_date)) {
        out->append("<span class=\"undated\">undated</span>");
        return;
    }
    // A struct tm counts years and months in the same way as posted, so the fields are copied
    // without the corrections that date_text makes.
    struct tm posted = {};
    posted.tm_year = m.posted[0];
    posted.tm_mon = m.posted[1];
    posted.tm_mday = m.posted[2];
    posted.tm_hour = m.posted[3];
    posted.tm_min = m.posted[4];
    posted.tm_sec = m.posted[5];
    char iso[40];
    format_iso_local(&posted, site->utc_offset_minutes, iso, sizeof iso);
    char buffer[128];
    // The visible date is the first ten characters of the stamp, so it cannot differ from the
    // datetime attribute. weekday_of is given the full year and the month from 1.
    snprintf(buffer, sizeof buffer, "<time datetime=\"%s\">%.10s %s %02d:%02d:%02d</time>", iso, iso,
             english_weekday_name(weekday_of(1900 + m.posted[0], m.posted[1] + 1, m.posted[2])), m.posted[3], m.posted[4],
             m.posted[5]);
    out->append(buffer);
}

// Seconds since 1970 UTC in the board's zone as YYYY-MM-DD HH:MM.
std::string local_time_text(const Site *site, uint32_t seconds)
{
    int64_t local = static_cast<int64_t>(seconds) + site->utc_offset_minutes * 60;
    // Rounds down for times before 1970 too, where plain division would round towards zero. With 0
    // seconds and a zone of -300 minutes, local is -18000, days is -1 and rest is 68400, which
    // gives 1969-12-31 19:00.
    int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    int64_t rest = local - days * 86400;
    // Days to a civil date, by eras of 400 years from 0000-03-01.
    int64_t z = days + 719468;
    // 719468 days lie between 0000-03-01 and 1970-01-01, and an era of 400 years has 146097 days.
    // For day 0 this gives era 4 and day 135080 within it. The subtraction before dividing keeps
    // negative eras rounded down.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. For day 135080 of the era this is (135080 -
    // 92 + 3 - 0) / 365, which is year 369, and the next line gives day 306 of that year.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // With the year starting in March, the leap day comes last and five months from March hold 153
    // days. Day 306 gives month 10 and, on the next line, day 1.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March year before, so they add one: 369 + 4 * 400 + 1 is
    // 1970.
    int64_t year = yoe + era * 400 + (month <= 2);
    char buffer[48];
    snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld %02lld:%02lld", static_cast<long long>(year),
             static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
             static_cast<long long>(rest / 60 % 60));
    return buffer;
}

bool date_before(const SiteMessage &a, const SiteMessage &b)
{
    // Compares byte by byte in the order year, month, day, hour, minute, second. This is date
    // order as long as every field of posted is a single unsigned byte. Callers test
    // message_valid_date first.
    return std::memcmp(a.posted, b.posted, sizeof a.posted) < 0;
}

void deleted_mark(std::string *out, const SiteMessage &m)
{
    // Physical deletion is tested first, so a message with both flags gets the stronger wording
    // alone.
    if (m.flags & message_physically_deleted)
        out->append(" <span class=\"deleted\">deleted and removed</span>");
    else if (m.flags & message_logically_deleted)
        out->append(" <span class=\"deleted\">deleted</span>");
}

// ---- The structure of the board -------------------------------------------------

struct Structure {
    // This and the next five vectors hold positions in site->messages or in threads, not message
    // numbers. They are worth something only while the messages keep their order. A message that
    // starts a thread has -1 here.
    std::vector<int32_t> parent;
    std::vector<int32_t> root;
    // The replies of a message form a list: first_child leads to the first, next_sibling from each
    // to the next, and -1 ends it.
    std::vector<int32_t> first_child;
    std::vector<int32_t> next_sibling;
    std::vector<int32_t> threads;          // the index of each thread's first message, ascending
    std::vector<int32_t> thread_of;        // the position of each message's thread in threads
    // The numbers name the files under authors/, and they follow the order in which the authors
    // first appear.
    std::vector<int32_t> author_of;        // the number of each message's author, from 1
    std::vector<int32_t> author_first;     // the first message of each author (index 0 unused)
};

// Fills the links between messages in one pass and the author numbers in a second. The messages
// must already be sorted and free of duplicates, and s must be new, since threads is added to
// without being cleared.
void build_structure(const Site *site, Structure *s)
{
    size_t n = site->messages.size();
    std::vector<uint32_t> numbers(n);
    std::vector<int32_t> replies(n);
    for (size_t i = 0; i < n; i++) {
        numbers[i] = static_cast<uint32_t>(site->messages[i].number);
        replies[i] = site->messages[i].reply_to;
    }
    s->parent = thread_parents(site->threads, numbers, replies);
    s->root.assign(n, -1);
    s->first_child.assign(n, -1);
    s->next_sibling.assign(n, -1);
    s->thread_of.assign(n, -1);
    std::vector<int32_t> last_child(n, -1);
    for (size_t i = 0; i < n; i++) {
        // A reply takes its root and thread from its parent, so the parent must have been handled
        // already, that is, come earlier in the messages.
        int32_t p = s->parent[i];
        int32_t self = static_cast<int32_t>(i);
        if (p < 0) {
            s->root[i] = self;
            s->thread_of[i] = static_cast<int32_t>(s->threads.size());
            s->threads.push_back(self);
            continue;
        }
        s->root[i] = s->root[p];
        s->thread_of[i] = s->thread_of[p];
        // last_child remembers the end of each parent's list, so a reply is added without walking
        // it, and the replies stay in ascending order.
        if (last_child[p] < 0)
            s->first_child[p] = self;
        else
            s->next_sibling[last_child[p]] = self;
        last_child[p] = self;
    }
    std::map<std::pair<std::string, std::string>, int32_t> authors;
    s->author_of.assign(n, 0);
    s->author_first.assign(1, -1);
    for (size_t i = 0; i < n; i++) {
        const SiteMessage &m = site->messages[i];
        // An author is a pair of user ID and handle: the same handle under another user ID is
        // another author, and so is a user who changed the handle.
        auto key = std::make_pair(std::string(user_id_of(site, m)), std::string(handle_of(site, m)));
        auto found = authors.find(key);
        if (found == authors.end()) {
            // The number is the size of author_first before the entry is added. Slot 0 is filled
            // from the start, so the first author gets 1.
            found = authors.emplace(key, static_cast<int32_t>(s->author_first.size())).first;
            s->author_first.push_back(static_cast<int32_t>(i));
        }
        s->author_of[i] = found->second;
    }
}

// Returns the thread's messages in outline order, each with its depth, going down the replies without recursion.
std::vector<std::pair<int32_t, int>> outline_of(const Structure *s, int32_t root)
{
    // The sibling is put on the stack before the child, so the child comes off first and a whole
    // branch is finished before the next. If 0 has the replies 1 and 2, and 1 has the reply 3, the
    // order is 0, 1, 3, 2 with the depths 0, 1, 2, 1.
    std::vector<std::pair<int32_t, int>> order;
    std::vector<std::pair<int32_t, int>> stack;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
        std::pair<int32_t, int> top = stack.back();
        stack.pop_back();
        order.push_back(top);
        if (s->next_sibling[top.first] >= 0 && top.first != root)
            stack.emplace_back(s->next_sibling[top.first], top.second);
        if (s->first_child[top.first] >= 0)
            stack.emplace_back(s->first_child[top.first], top.second + 1);
    }
    return order;
}

// ---- Page frame --------------------------------------------------------------------

void page_head(Page *page, const std::string &page_title, const std::string &extra_head = std::string(),
               const char *policy = csp)
{
    // page_title and extra_head go in as markup, so callers must have escaped any stored text in
    // them. The site's title is escaped here.
    Site *site = page->site;
    std::string &out = page->out;
    const char *up = page->prefix;
    out.append("<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
               "<meta http-equiv=\"Content-Security-Policy\" content=\"");
    out.append(policy);
    out.append("\">\n");
    out.append(extra_head);
    out.append("<title>");
    if (!page_title.empty()) {
        out.append(page_title);
        out.append(" \xE2\x80\x93 ");  // U+2013 EN DASH
    }
    text(&out, site->title);
    out.append("</title>\n<link rel=\"stylesheet\" href=\"");
    out.append(up);
    out.append("style.css\">\n</head>\n<body>\n<a class=\"skip\" href=\"#main\">Skip to the content</a>\n"
               "<header>\n<p class=\"site\"><a href=\"");
    out.append(up);
    out.append("index.html\">");
    text(&out, site->title);
    out.append("</a></p>\n<nav aria-label=\"Indexes\">\n<ul>\n");
    static const char *const links[][2] = {{"threads/index.html", "Threads"}, {"dates/index.html", "Dates"},
                                           {"authors/index.html", "Authors"}, {"files/index.html", "Attachments"},
                                           {"search.html", "Search"}};
    for (const auto &link : links) {
        out.append("<li><a href=\"");
        out.append(up);
        out.append(link[0]);
        out.append("\"");
        // The whole path is compared, so threads/index.html marks its link as current while
        // threads/2.html marks none.
        if (page->relative == link[0])
            out.append(" aria-current=\"page\"");
        out.append(">");
        out.append(link[1]);
        out.append("</a></li>\n");
    }
    out.append("</ul>\n</nav>\n</header>\n<main id=\"main\">\n");
}

void page_foot(Page *page)
{
    // Closes the elements that page_head opened and then the page, so nothing may be added after
    // it.
    page->out.append("</main>\n<footer>\n<p>");
    text(&page->out, page->site->board);
    page->out.append("</p>\n</footer>\n</body>\n</html>\n");
    page_close(page);
}

// The link from a page to a message on its thread's page.
void message_href(std::string *out, const Page *page, const Site *site, const Structure *s, int32_t i)
{
    // Needs page_open to have set the prefix. For message 15 in the thread that starts with 12, a
    // page one directory down gets "../t/12.html#m15".
    out->append(page->prefix);
    out->append("t/");
    number(out, site->messages[s->root[i]].number);
    out->append(".html#m");
    number(out, site->messages[i].number);
}

// ---- Attachments ------------------------------------------------------------------

bool starts_with(const char *data, size_t size, const char *magic, size_t length)
{
    // The length is tested before the bytes, so a file shorter than the signature does not match
    // and nothing past its end is compared. The length is passed in because a signature is
    // compared as bytes, not as a text.
    return size >= length && std::memcmp(data, magic, length) == 0;
}

// Goes by the first bytes, not by the name. The data must therefore start at the beginning of the
// attachment.
bool is_image(const char *data, size_t size)
{
    return starts_with(data, size, "GIF87a", 6) || starts_with(data, size, "GIF89a", 6) ||
           starts_with(data, size, "\xFF\xD8\xFF", 3) || starts_with(data, size, "\x89PNG\r\n\x1A\n", 8) ||
           starts_with(data, size, "BM", 2);
}

// Takes the name that html_attachment_name made and looks at its last four characters with ASCII
// letters in lower case, so README.TXT counts. A name shorter than four characters has no such
// ending.
bool has_text_extension(const std::string &name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char &c : tail)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return tail == ".txt" || tail == ".doc";
}

// Where the UTF-8 copy of a text attachment goes, and whether its bytes are still text.
struct Utf8Copy {
    Site *site;
    // Stays -1 when the attachment gets no copy, which is how write_attachment knows whether there
    // is one to finish.
    int fd;
    std::string relative;
    // Converted text not yet written. utf8_copy_put empties it at page_flush_size, and
    // write_attachment must write the rest before it closes the file.
    std::string out;
};

void utf8_copy_put(void *sink, const char *data, size_t size)
{
    Utf8Copy *copy = static_cast<Utf8Copy *>(sink);
    copy->out.append(data, size);
    if (copy->out.size() >= page_flush_size) {
        write_or_fail(copy->site, copy->fd, copy->out, copy->relative);
        copy->out.clear();
    }
}

// Returns whether the bytes hold no control but TAB, LF, FF, CR and the end-of-file mark.
bool looks_like_text(const char *data, size_t size)
{
    // Bytes from 0x80 up pass, so text in a multi-byte encoding is not turned away here; whether
    // it converts is left to the converter's count of replacements. No bytes at all count as text.
    for (size_t i = 0; i < size; i++) {
        unsigned char b = static_cast<unsigned char>(data[i]);
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\f' && b != '\r' && b != 0x1A) || b == 0x7F)
            return false;
    }
    return true;
}

// Copies an attachment from the BBS file to files/<number>/ on the calling thread, with a UTF-8
// copy beside it for text. It sets the flags for image, copy and shortness that attachment_block
// reads, so it has to run before the thread pages are written.
void write_attachment(Site *site, SiteMessage &m, std::vector<char> &buffer)
{
    std::string dir = "files/" + number_text(m.number);
    std::string name = html_attachment_name(stored_name_of(site, m));
    std::string relative = dir + "/" + name;
    make_dir(site, dir);
    int fd = create_file(site, relative);
    Utf8Copy copy = {site, -1, relative + ".utf8.txt", std::string()};
    // The extension opens the attempt, and each piece read may end it. An empty attachment gets no
    // copy.
    bool text_so_far = has_text_extension(name) && m.attachment_size > 0;
    TextConverter converter;
    if (text_so_far) {
        copy.fd = create_file(site, copy.relative);
        converter_start(&converter, false);
    }
    uint64_t done = 0;
    while (done < m.attachment_size) {
        uint64_t remaining = m.attachment_size - done;
        // The comparison is made in 64 bits and the narrowing cast follows it, so a remainder too
        // large for size_t is not cut off.
        size_t chunk = remaining < buffer.size() ? static_cast<size_t>(remaining) : buffer.size();
        size_t got = read_at(site->bbs_fd, buffer.data(), chunk, m.attachment_offset + done);
        // The signature is looked for in the first piece alone, since later pieces do not start at
        // the beginning of the file.
        if (done == 0 && is_image(buffer.data(), got))
            m.flags |= message_attachment_image;
        if (got > 0 && write_fully(fd, buffer.data(), got) != got)
            fail(site, "cannot write", site->root + "/" + relative);
        if (text_so_far) {
            // Once a piece holds a forbidden control, text_so_far stays false and the later pieces
            // are not converted. The copy begun so far is removed below.
            text_so_far = looks_like_text(buffer.data(), got);
            converter_put(&converter, buffer.data(), got, utf8_copy_put, &copy);
        }
        done += got;
        // A short read means that the board holds no more here. Leaving the loop with done below
        // the size is what marks the attachment as short.
        if (got < chunk)
            break;
    }
    // The time goes on the open file, so that nothing put in its place by name is touched.
    if (done == m.attachment_size && m.attachment_time != 0)
        set_file_times(fd, m.attachment_time);
    close_or_fail(site, fd, relative);
    if (copy.fd >= 0) {
        // The converter may still put out text at its end, so the last of the buffer is written
        // after this call and not before.
        converter_end(&converter, utf8_copy_put, &copy);
        write_or_fail(site, copy.fd, copy.out, copy.relative);
        close_or_fail(site, copy.fd, copy.relative);
        // The copy stays if it stands for the whole attachment: text throughout, no character
        // replaced, nothing missing. Otherwise the file, which had to be created before this was
        // known, is removed.
        if (text_so_far && converter.replaced == 0 && done == m.attachment_size)
            m.flags |= message_attachment_utf8;
        else if (remove_entry((site->root + "/" + copy.relative).c_str()) != 0)
            fail(site, "cannot remove", site->root + "/" + copy.relative);
    }
    if (done < m.attachment_size) {
        m.flags |= message_attachment_short;
        // An image that is cut short keeps its download link, but without this flag
        // attachment_block does not show it in the page.
        m.flags &= static_cast<uint16_t>(~message_attachment_image);
        site->warnings.push_back("record " + number_text(m.number) + ": the attachment is cut short: " +
                                 number_text(static_cast<int64_t>(done)) + " of " + number_text(m.attachment_size) +
                                 " bytes from offset " + number_text(static_cast<int64_t>(m.attachment_offset)) +
                                 " could be read");
    }
}

// The attachment's block in its article: the download link, the UTF-8 copy and the inline image.
void attachment_block(Page *page, const Site *site, const SiteMessage &m)
{
    std::string &out = page->out;
    std::string name = html_attachment_name(stored_name_of(site, m));
    // One address serves the link, the copy and the image. For readme.txt of message 42 on a
    // thread page it is "../files/42/readme.txt", and the copy adds ".utf8.txt", the ending under
    // which write_attachment stores it.
    std::string href = std::string(page->prefix) + "files/" + number_text(m.number) + "/";
    html_escape_url_segment(&href, name.data(), name.size());
    out.append("<div class=\"attachment\">\n<p>Attachment: <a href=\"");
    out.append(href);
    out.append("\" download>");
    text(&out, name);
    out.append("</a> <span class=\"size\">");
    number(&out, m.attachment_size);
    out.append(" bytes</span>");
    // The name on disk may have been changed for the file system or given another extension, so
    // the stored one is shown when the two differ.
    if (name != stored_name_of(site, m)) {
        out.append(" <span class=\"stored\">(stored as ");
        text(&out, stored_name_of(site, m));
        out.append(")</span>");
    }
    if (m.flags & message_attachment_utf8) {
        out.append(" <a href=\"");
        out.append(href);
        out.append(".utf8.txt\" download>UTF-8</a>");
    }
    if (m.flags & message_attachment_short)
        out.append(" <span class=\"notice\">incomplete: the board holds less than this</span>");
    out.append("</p>\n");
    if (m.flags & message_attachment_image) {
        out.append("<p class=\"image\"><img src=\"");
        out.append(href);
        out.append("\" alt=\"");
        html_escape_attribute(&out, name.data(), name.size());
        out.append("\" loading=\"lazy\"></p>\n");
    }
    out.append("</div>\n");
}

// ---- Thread pages ------------------------------------------------------------------

void outline_entry(std::string *out, const Site *site, int32_t i, bool current)
{
    // The link is an anchor on the same page, which works because the outline holds the messages
    // of one thread, and each has its article there.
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
    deleted_mark(out, m);
}

void write_outline(Page *page, const Site *site, const std::vector<std::pair<int32_t, int>> &order)
{
    std::string &out = page->out;
    // Each list item is left open until the next entry shows whether a nested list belongs inside
    // it. The variable depth counts the nested lists that are open.
    out.append("<nav class=\"outline\" aria-label=\"Outline of the thread\">\n<ol>\n");
    int depth = 0;
    bool first = true;
    for (const auto &entry : order) {
        int wanted = std::min(entry.second, outline_depth_limit);
        if (!first) {
            // In outline order an entry is at most one level deeper than the one before it, so
            // opening one list is enough.
            if (wanted > depth) {
                out.append("\n<ol>\n");
                depth++;
            } else {
                out.append("</li>\n");
                // Going up closes one list and the item around it for each level: from depth 3 to
                // 1 this runs twice. At the same depth it does not run, and the line above has
                // closed the item.
                for (; depth > wanted; depth--)
                    out.append("</ol>\n</li>\n");
            }
        }
        out.append("<li>");
        // The first entry is the message that starts the thread, and it is the one marked as the
        // current page.
        outline_entry(&out, site, entry.first, first);
        first = false;
    }
    out.append("</li>\n");
    // Closes the nested lists still open after the last entry, so that the outer list below closes
    // at depth 0.
    for (; depth > 0; depth--)
        out.append("</ol>\n</li>\n");
    out.append("</ol>\n</nav>\n");
}

// A link to another message of the archive from a thread page: on the same page by its anchor alone.
void thread_link(std::string *out, const Site *site, const Structure *s, int32_t from, int32_t to, const char *rel)
{
    out->append("<a href=\"");
    // Thread pages lie side by side in t/, so a file name without a directory is enough: "#m15"
    // within the thread, "12.html#m15" to another one.
    if (s->root[from] != s->root[to]) {
        number(out, site->messages[s->root[to]].number);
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

// Fails the site with the search index's error, once its feed has ended.
[[noreturn]] void search_failed(Site *site)
{
    search_feed_stop(site->search_feed);
    // Cleared so that the catch block of write_site does not hand the ended feed to
    // search_feed_stop a second time.
    site->search_feed = nullptr;
    site->error = "cannot write the search index: " + site->search.error;
    throw WriteFailure();
}

// A text on its way both into the page and, whole, to the search index.
struct TextTee {
    HtmlText html;
    std::string text;
};

void tee_put(void *sink, const char *data, size_t size)
{
    // Both sides get the same converted pieces, so the search index holds the text that the page
    // shows, before any escaping.
    TextTee *tee = static_cast<TextTee *>(sink);
    html_text_put(&tee->html, data, size);
    tee->text.append(data, size);
}

// Hands the message with its text to the search index's feed.
void search_add(Site *site, const SiteMessage &m, std::string *text)
{
    // An undated message goes to the index with the word "undated" as its date, as in the tables.
    std::string date;
    date_text(&date, m);
    if (!search_feed_message(site->search_feed, static_cast<uint32_t>(m.number), title_of(site, m), handle_of(site, m),
                             user_id_of(site, m), date, text))
        search_failed(site);
}

// Streams a message's text from the BBS file into the page and its lines into the search index.
void write_text(Page *page, Site *site, const SiteMessage &m, std::vector<char> &buffer)
{
    std::string &out = page->out;
    out.append("<div class=\"text\">");
    TextConverter converter;
    converter_start(&converter, false);
    TextTee tee;
    HtmlText &text_state = tee.html;
    // The HTML state writes into the page's own buffer. page_flush may empty that string between
    // pieces, but it stays the same string.
    html_text_start(&text_state, &out);
    uint64_t done = 0;
    while (done < m.text_length) {
        uint64_t remaining = m.text_length - done;
        size_t chunk = remaining < buffer.size() ? static_cast<size_t>(remaining) : buffer.size();
        // Text is read in pieces of the buffer's size and may be split inside a character; the
        // converter is kept over the pieces so that it can carry on.
        size_t got = read_at(site->bbs_fd, buffer.data(), chunk, static_cast<uint64_t>(m.text_offset) + done);
        converter_put(&converter, buffer.data(), got, tee_put, &tee);
        // The whole text still gathers in tee.text for the index. Only the page's side of it is
        // written out early.
        if (out.size() >= page_flush_size)
            page_flush(page);
        done += got;
        if (got < chunk)
            break;
    }
    // The end of the conversion may still put text through tee_put, so it comes before the HTML
    // text is ended and before the index gets the text.
    converter_end(&converter, tee_put, &tee);
    if (converter.replaced > 0) {
        site->text_replaced += converter.replaced;
        // Threads are written one after another, not in the order of message numbers, so the
        // lowest number has to be sought by comparison. 0 means that none has been found.
        if (site->first_text_replaced == 0 || m.number < site->first_text_replaced)
            site->first_text_replaced = m.number;
    }
    html_text_end(&text_state);
    // Each message is handed to the index here once, since each belongs to one thread and
    // write_article runs once for each entry of its outline.
    search_add(site, m, &tee.text);
    out.append("</div>\n");
    if (done < m.text_length) {
        out.append("<p class=\"notice\">The text is cut short: ");
        number(&out, static_cast<int64_t>(done));
        out.append(" of ");
        number(&out, m.text_length);
        out.append(" bytes could be read.</p>\n");
        site->warnings.push_back("record " + number_text(m.number) + ": the text is cut short: " +
                                 number_text(static_cast<int64_t>(done)) + " of " + number_text(m.text_length) +
                                 " bytes from offset " + number_text(m.text_offset) + " could be read");
    }
}

// Returns the index of the message of that number, or -1.
int32_t find_message(const Site *site, int32_t wanted)
{
    // A binary search, which needs the ascending numbers without duplicates that write_site sets
    // up.
    auto found = std::lower_bound(site->messages.begin(), site->messages.end(), wanted,
                                  [](const SiteMessage &m, int32_t n) { return m.number < n; });
    return found != site->messages.end() && found->number == wanted ? static_cast<int32_t>(found - site->messages.begin())
                                                                    : -1;
}

// Writes one message with its text, attachment and links. Links within the thread come from the
// Structure, while Previous and Next are the neighbours in message order and may lead to another
// thread.
void write_article(Page *page, Site *site, const Structure *s, int32_t i, std::vector<char> &buffer)
{
    const SiteMessage &m = site->messages[i];
    std::string &out = page->out;
    out.append("<article id=\"m");
    number(&out, m.number);
    out.append(m.flags & (message_logically_deleted | message_physically_deleted) ? "\" class=\"deleted\">\n"
                                                                                    : "\">\n");
    out.append("<h2><span class=\"number\">#");
    number(&out, m.number);
    out.append("</span> ");
    title_text(&out, site, m);
    out.append("</h2>\n<p class=\"meta\"><a class=\"author\" href=\"../authors/");
    number(&out, s->author_of[i]);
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
    out.append(" bytes</span>");
    deleted_mark(&out, m);
    out.append("</p>\n");
    // A message whose parent is not the one it answers says what it answers: a later message, or one left out.
    bool answers_parent = s->parent[i] >= 0 && site->messages[s->parent[i]].number == m.reply_to;
    // If a message answers 90, which is not in the archive, and was placed under 40, this line
    // names #90 as missing and the list below says "Earlier in the thread" with a link to #40. A
    // reply_to of 0 or less means that it answers nothing.
    if (m.reply_to > 0 && !answers_parent) {
        int32_t later = find_message(site, m.reply_to);
        out.append("<p class=\"orphan\">answers ");
        if (later >= 0) {
            // A reply to a later message cannot be one; the thread starts here and points there.
            thread_link(&out, site, s, i, later, nullptr);
            out.append(", a later message</p>\n");
        } else {
            out.append("#");
            number(&out, m.reply_to);
            out.append(", not in this archive</p>\n");
        }
    }
    write_text(page, site, m, buffer);
    if (m.flags & message_attachment)
        attachment_block(page, site, m);
    out.append("<ul class=\"links\">\n");
    if (s->parent[i] >= 0) {
        // The wording depends on whether the parent in the thread is the message this one names as
        // its target.
        out.append(answers_parent ? "<li>Answers " : "<li>Earlier in the thread: ");
        thread_link(&out, site, s, i, s->parent[i], nullptr);
        out.append("</li>\n");
    }
    if (s->first_child[i] >= 0) {
        out.append("<li>Replies:");
        // Follows the list that build_structure made, so the replies appear in ascending order.
        for (int32_t c = s->first_child[i]; c >= 0; c = s->next_sibling[c]) {
            out.append(" ");
            thread_link(&out, site, s, i, c, nullptr);
        }
        out.append("</li>\n");
    }
    if (i > 0) {
        out.append("<li>Previous: ");
        // These neighbours are positions in site->messages, so the chain runs through the whole
        // board and not through the outline.
        thread_link(&out, site, s, i, i - 1, "prev");
        out.append("</li>\n");
    }
    if (static_cast<size_t>(i) + 1 < site->messages.size()) {
        out.append("<li>Next: ");
        thread_link(&out, site, s, i, i + 1, "next");
        out.append("</li>\n");
    }
    out.append("<li><a href=\"../m/");
    number(&out, m.number);
    out.append(".html\">Permalink</a></li>\n</ul>\n</article>\n");
}

// Links by the bare file name, which works from another page in t/. The title is escaped by
// title_text, while label and rel go in as they are.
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

// The page at position 0 is the directory's index.html, and the others carry their number counted
// from 1, so position 1 is 2.html. The links between pages and the page names both come from here.
std::string threads_page_name(size_t page)
{
    return page == 0 ? "index.html" : number_text(static_cast<int64_t>(page + 1)) + ".html";
}

// Writes the outline and then each article in the same order, so the outline reads like the page.
// Each article reads its text from the BBS file into the shared buffer, and a long thread is
// written out along the way.
void write_thread_page(Site *site, const Structure *s, size_t t, std::vector<char> &buffer)
{
    int32_t root = s->threads[t];
    // The page is named after the thread's first message, which is the number that message_href
    // and thread_link use to find it.
    const SiteMessage &first = site->messages[root];
    Page page;
    page_open(&page, site, "t/" + number_text(first.number) + ".html");
    std::string heading;
    title_text(&heading, site, first);
    page_head(&page, heading);
    std::vector<std::pair<int32_t, int>> order = outline_of(s, root);
    page.out.append("<h1>");
    page.out.append(heading);
    page.out.append("</h1>\n<p class=\"thread-size\">");
    number(&page.out, static_cast<int64_t>(order.size()));
    page.out.append(order.size() == 1 ? " message</p>\n" : " messages</p>\n");
    write_outline(&page, site, order);
    for (const auto &entry : order) {
        write_article(&page, site, s, entry.first, buffer);
        // Tested after each article as well, since many short messages can fill the page without
        // one text reaching the limit in write_text.
        if (page.out.size() >= page_flush_size)
            page_flush(&page);
    }
    page.out.append("<nav class=\"pager\" aria-label=\"Other threads\">\n<ul>\n");
    if (t > 0)
        thread_pager_link(&page.out, site, s->threads[t - 1], "Previous thread", "prev");
    if (t + 1 < s->threads.size())
        thread_pager_link(&page.out, site, s->threads[t + 1], "Next thread", "next");
    page.out.append("<li><a href=\"../threads/");
    // Leads back to the index page that lists this thread: thread 450, counted from 0, is on page
    // 450 / 200 = 2, which is 3.html.
    page.out.append(threads_page_name(t / threads_per_page));
    page.out.append("\">All threads</a></li>\n</ul>\n</nav>\n");
    page_foot(&page);
}

// Writes a small page at a fixed address for the message, which sends the browser on to its place
// in the thread. The visible link serves where the refresh is not followed.
void write_permalink(Site *site, const Structure *s, int32_t i)
{
    const SiteMessage &m = site->messages[i];
    Page page;
    page_open(&page, site, "m/" + number_text(m.number) + ".html");
    std::string target;
    // The page must be open first, because the link starts with its prefix; from m/ this gives
    // "../t/".
    message_href(&target, &page, site, s, i);
    std::string heading = "#" + number_text(m.number) + " ";
    title_text(&heading, site, m);
    page_head(&page, heading, "<meta http-equiv=\"refresh\" content=\"0; url=" + target + "\">\n");
    page.out.append("<h1>");
    page.out.append(heading);
    page.out.append("</h1>\n<p>This message is on the page of its thread: <a href=\"");
    page.out.append(target);
    page.out.append("\">");
    page.out.append(heading);
    page.out.append("</a></p>\n");
    page_foot(&page);
}

// ---- Indexes ------------------------------------------------------------------------

void table_start(std::string *out, const char *const *headings, const char *class_name)
{
    // The headings end with a null pointer, without which the loop would run past the array. They
    // and the class name go in as markup, unescaped.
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
    // Closes what table_start opened; the rows in between are written by the caller.
    out->append("</tbody>\n</table>\n");
}

// A table of messages, one row each: number, title, author and date.
void message_table(Page *page, const Site *site, const Structure *s, const std::vector<int32_t> &indexes)
{
    static const char *const headings[] = {"#", "Title", "Author", "Posted", nullptr};
    // The rows keep the order of the indexes given. Callers gather these by walking the messages
    // upwards, so the rows follow the message numbers.
    std::string &out = page->out;
    table_start(&out, headings, "messages");
    for (int32_t i : indexes) {
        const SiteMessage &m = site->messages[i];
        out.append("<tr><td class=\"number\">");
        number(&out, m.number);
        out.append("</td><td><a href=\"");
        message_href(&out, page, site, s, i);
        out.append("\">");
        title_text(&out, site, m);
        out.append("</a>");
        deleted_mark(&out, m);
        out.append("</td><td><a href=\"");
        out.append(page->prefix);
        out.append("authors/");
        number(&out, s->author_of[i]);
        out.append(".html\">");
        handle_text(&out, site, m);
        out.append("</a></td><td class=\"date\">");
        date_text(&out, m);
        out.append("</td></tr>\n");
        // A month or an author may have very many messages, so the table is written out as it
        // grows.
        if (out.size() >= page_flush_size)
            page_flush(page);
    }
    table_end(&out);
}

void write_front_page(Site *site, const Structure *s)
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
        // Attachments are counted before the date is looked at, so those of undated messages count
        // too.
        attachments += (m.flags & message_attachment) != 0;
        if (!(m.flags & message_valid_date))
            continue;
        // Both comparisons are strict, so among equal dates the message with the lowest number
        // stays. The first dated message sets both positions, which is why testing first is enough
        // below.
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
    number(&out, static_cast<int64_t>(s->threads.size()));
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

// Gathers the size and the dates of every thread in one pass over the messages, then writes the
// index in pages of threads_per_page. Dates come from the dated messages alone, and a thread with
// none keeps -1 and is shown as undated.
void write_thread_indexes(Site *site, const Structure *s)
{
    size_t count = s->threads.size();
    std::vector<int32_t> sizes(count, 0), first(count, -1), last(count, -1);
    for (size_t i = 0; i < site->messages.size(); i++) {
        int32_t t = s->thread_of[i];
        const SiteMessage &m = site->messages[i];
        sizes[t]++;
        if (!(m.flags & message_valid_date))
            continue;
        if (first[t] < 0 || date_before(m, site->messages[first[t]]))
            first[t] = static_cast<int32_t>(i);
        if (last[t] < 0 || date_before(site->messages[last[t]], m))
            last[t] = static_cast<int32_t>(i);
    }
    // Rounds up: 400 threads take 2 pages and 401 take 3. An empty board still gets one page,
    // because the navigation links to threads/index.html.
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
                // The index pages share one directory, so the bare names are enough.
                out.append("<li><a href=\"" + threads_page_name(q) + "\"");
                if (q == p)
                    out.append(" aria-current=\"page\"");
                out.append(">" + number_text(static_cast<int64_t>(q + 1)) + "</a></li>\n");
            }
            out.append("</ul>\n</nav>\n");
        }
        table_start(&out, headings, "threads");
        // Page p covers the positions from p * 200 to below (p + 1) * 200, and the last page ends
        // at the count.
        for (size_t t = p * threads_per_page; t < count && t < (p + 1) * threads_per_page; t++) {
            int32_t root = s->threads[t];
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

// Groups the messages by month and writes a page for each while the index page stays open beside
// it. The index must be closed last, since each month adds its line to it.
void write_date_indexes(Site *site, const Structure *s)
{
    std::map<int, std::vector<int32_t>> months;   // years since 1900 * 12 + month; -1: undated
    for (size_t i = 0; i < site->messages.size(); i++) {
        const SiteMessage &m = site->messages[i];
        // January 1995 has the key 95 * 12 + 0 = 1140, and below 1900 + 1140 / 12 gives 1995 and
        // 1140 % 12 + 1 gives month 1. The map keeps the months in calendar order.
        int key = m.flags & message_valid_date ? m.posted[0] * 12 + m.posted[1] : -1;
        months[key].push_back(static_cast<int32_t>(i));
    }
    Page index;
    page_open(&index, site, "dates/index.html");
    page_head(&index, "Dates");
    index.out.append("<h1>Dates</h1>\n");
    int year = -1;
    for (const auto &month : months) {
        // The key -1 sorts first in the map, but undated messages belong at the end, so they are
        // skipped here and added after the loop.
        if (month.first < 0)
            continue;
        int y = 1900 + month.first / 12;
        if (y != year) {
            // A list is open whenever a year has been started, so it is closed before the next
            // heading and once more after the loop.
            if (year >= 0)
                index.out.append("</ul>\n");
            // The heading stands before its months and gives their sum, so the map is searched for
            // the year's other months in advance.
            size_t in_year = 0;
            for (const auto &other : months)
                if (other.first >= 0 && 1900 + other.first / 12 == y)
                    in_year += other.second.size();
            index.out.append("<h2>" + number_text(y) + " <span class=\"count\">(" +
                             number_text(static_cast<int64_t>(in_year)) + ")</span></h2>\n<ul class=\"months\">\n");
            year = y;
        }
        char name[16];
        // The name serves as the file name, the link and the heading; it holds digits and a
        // hyphen, so it needs no escaping.
        snprintf(name, sizeof name, "%04d-%02d", y, month.first % 12 + 1);
        index.out.append("<li><a href=\"" + std::string(name) + ".html\">" + name + "</a> <span class=\"count\">(" +
                         number_text(static_cast<int64_t>(month.second.size())) + ")</span></li>\n");
        Page page;
        page_open(&page, site, "dates/" + std::string(name) + ".html");
        page_head(&page, name);
        page.out.append("<h1>" + std::string(name) + "</h1>\n");
        message_table(&page, site, s, month.second);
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
        message_table(&page, site, s, undated->second);
        page_foot(&page);
    }
    page_foot(&index);
}

// Writes one page for each author number together with the author's row in the index. Each file is
// named by the number that write_article and message_table use in their links.
void write_author_indexes(Site *site, const Structure *s)
{
    // Slot 0 of author_first is unused, so there is one author fewer than slots and the loop
    // starts at 1.
    size_t authors = s->author_first.size() - 1;
    std::vector<std::vector<int32_t>> messages(authors + 1);
    for (size_t i = 0; i < site->messages.size(); i++)
        messages[s->author_of[i]].push_back(static_cast<int32_t>(i));
    Page index;
    page_open(&index, site, "authors/index.html");
    page_head(&index, "Authors");
    index.out.append("<h1>Authors</h1>\n");
    static const char *const headings[] = {"Handle", "User ID", "Messages", nullptr};
    table_start(&index.out, headings, "authors");
    for (size_t a = 1; a <= authors; a++) {
        // The author's first message stands for the rest, because messages with one author number
        // have the same user ID and handle.
        const SiteMessage &m = site->messages[s->author_first[a]];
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
        message_table(&page, site, s, messages[a]);
        page_foot(&page);
    }
    table_end(&index.out);
    page_foot(&index);
}

// Lists the attachments in message order. The links have no prefix because the page lies in
// files/, beside the numbered directories that write_attachment made.
void write_file_index(Site *site, const Structure *s)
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
        // The name must be made in the same way as in write_attachment, or the link would miss the
        // file.
        std::string name = html_attachment_name(stored_name_of(site, m));
        out.append("<tr><td class=\"number\"><a href=\"");
        message_href(&out, &page, site, s, static_cast<int32_t>(i));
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
        // A time of 0 means that there is none, which is also why write_attachment leaves the
        // file's time alone then.
        out.append(m.attachment_time != 0 ? local_time_text(site, m.attachment_time) : std::string("no time stamp"));
        out.append("</td></tr>\n");
    }
    table_end(&out);
    page_foot(&page);
}

// Uses a policy of its own in place of the common one. The main part is made from the state of the
// search index, so write_site calls this after the feed has ended.
void write_search_page(Site *site)
{
    Page page;
    page_open(&page, site, "search.html");
    page_head(&page, "Search", std::string(), search_page_policy);
    page.out.append(search_page_main(&site->search));
    page_foot(&page);
}

// The second pattern matches files two levels down, such as files/42/a.txt, but not
// files/index.html, which must open as a page. An attachment is offered for saving when its
// address is opened, while an img element can still show it.
const char headers_file[] =
    "/*\n"
    "  Content-Security-Policy: default-src 'none'; style-src 'self'; img-src 'self'; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'none'\n"
    "  X-Content-Type-Options: nosniff\n"
    "/files/*/*\n"
    "  Content-Disposition: attachment\n"
    "  Content-Security-Policy: default-src 'none'; sandbox\n";

const char marker_text[] = "This directory is a web archive of a board written by quastorn-export.\n"
                           "quastorn-export replaces it whole when it writes the archive again.\n";

}  // namespace

// Writes the whole site and returns false with site->error set when a file cannot be written. The
// order matters: the messages are sorted before positions are taken, the directories are made
// before files, the attachments come before the pages that read their flags, and the search page
// follows the index.
bool write_site(Site *site)
{
    try {
        std::vector<SiteMessage> &messages = site->messages;
        // The sort is stable and unique keeps the first of equal numbers, so of two records with
        // one number the one that came first stays. This must come before build_structure, whose
        // vectors hold positions.
        std::stable_sort(messages.begin(), messages.end(),
                         [](const SiteMessage &a, const SiteMessage &b) { return a.number < b.number; });
        messages.erase(std::unique(messages.begin(), messages.end(),
                                   [](const SiteMessage &a, const SiteMessage &b) { return a.number == b.number; }),
                       messages.end());
        Structure s;
        build_structure(site, &s);
        static const char *const dirs[] = {"threads", "t", "m", "dates", "authors", "files"};
        for (const char *dir : dirs)
            make_dir(site, dir);
        // The writer starts once the directories exist, so the pages it is given can be created in
        // them.
        site->page_writer = new PageWriter;
        site->page_writer->root = site->root;
        site->page_writer->thread = std::thread(run_page_writer, site->page_writer);
        std::vector<char> buffer(copy_buffer_size);
        // Attachments come first because write_attachment sets the flags by which the thread pages
        // show images, UTF-8 copies and incomplete files.
        for (SiteMessage &m : messages)
            if (m.flags & message_attachment)
                write_attachment(site, m, buffer);
        write_whole_file(site, "style.css", html_style_sheet);
        write_front_page(site, &s);
        write_thread_indexes(site, &s);
        if (!search_index_begin(&site->search, site->root.c_str()))
            search_failed(site);
        // The feed has to run before the first thread page, since write_text hands every message
        // to it.
        site->search_feed = search_feed_start(&site->search, search_queue_limit);
        // The permalinks go out in step with the thread pages, so that the page writer, which creates
        // the small files, keeps pace with the pages rather than catching up with them at the end.
        size_t permalinks = 0;
        // After each thread the permalinks are brought up to the same share of the messages. With
        // 10 messages in 4 threads, the count due after each is 2, 5, 7 and 10, so the last thread
        // brings it to the full number.
        for (size_t t = 0; t < s.threads.size(); t++) {
            write_thread_page(site, &s, t, buffer);
            for (size_t due = (t + 1) * messages.size() / s.threads.size(); permalinks < due; permalinks++)
                write_permalink(site, &s, static_cast<int32_t>(permalinks));
        }
        // The thread pages were the last to add texts, so the feed is told to finish here, and the
        // remaining indexes are written before its result is asked for.
        search_feed_finish(site->search_feed);
        for (; permalinks < messages.size(); permalinks++)
            write_permalink(site, &s, static_cast<int32_t>(permalinks));
        write_date_indexes(site, &s);
        write_author_indexes(site, &s);
        write_file_index(site, &s);
        // The result is taken before the search page is made, so a failed index stops the export
        // before a page is built on it.
        bool indexed = search_feed_stop(site->search_feed);
        site->search_feed = nullptr;
        if (!indexed)
            search_failed(site);
        write_search_page(site);
        write_whole_file(site, "_headers", headers_file);
        // Queued last, so the writer comes to it after the pages handed over before it and drops
        // it if one of them failed.
        write_whole_file(site, ".quastorn-archive", marker_text);
        // Waits for the queue to be written. A failure of the writer is thrown here, so success is
        // returned once its pages are on disk.
        stop_page_writer(site);
        return true;
    } catch (const WriteFailure &) {
        try {
            // This throws again if the writer failed too. The inner catch takes that, so the
            // search index is still ended and the function returns false.
            stop_page_writer(site);
        } catch (const WriteFailure &) {
        }
        search_feed_stop(site->search_feed);
        site->search_feed = nullptr;
        // Comes after the feed has been stopped, so the feed is no longer at work on the index
        // that is given up.
        search_index_abort(&site->search);
        return false;
    }
}
