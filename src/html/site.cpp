// The site as a whole: the fields of its messages, the threads and authors
// of the board, and the order in which every page and file is written.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "base/dates.h"
#include "html/site.h"
#include "util/platform.h"
#include "util/progress.h"

// Bytes of texts (with their normal forms) that may wait for the search index before the pages wait
// for it, and of postings the index holds before it writes a run to a temporary file.  With the page
// writer's queue and the fixed tables they keep the archive's memory under 64 MiB besides the texts.
static const size_t search_queue_limit = 8u << 20;
// The thread pages after which the memory the pages freed is given back.
static const size_t release_threads = 250;
static const size_t search_postings_budget = 16u << 20;

const char *title_of(const Site *site, const SiteMessage &m)
{
    return site->pool.data() + m.strings;
}

const char *handle_of(const Site *site, const SiteMessage &m)
{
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
    text(out, title[0] != '\0' ? title : site->strings->no_title);
}

void handle_text(std::string *out, const Site *site, const SiteMessage &m)
{
    const char *handle = handle_of(site, m);
    text(out, handle[0] != '\0' ? handle : site->strings->no_handle);
}

void number(std::string *out, int64_t value)
{
    // A page holds a number in every link: written here digit by digit rather than through printf.
    char digits[24];
    char *end = digits + sizeof digits, *p = end;
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    out->append(p, static_cast<size_t>(end - p));
}

std::string number_text(int64_t value)
{
    std::string out;
    number(&out, value);
    return out;
}

void date_text(std::string *out, const Site *site, const SiteMessage &m)
{
    if (!(m.flags & message_valid_date)) {
        out->append(site->strings->undated);
        return;
    }
    int year = 1900 + m.posted[0], month = m.posted[1] + 1, day = m.posted[2];
    append_form(out, site->strings->date_form, year, month, day, site->strings->weekdays[weekday_of(year, month, day)]);
}

void time_element(std::string *out, const Site *site, const SiteMessage &m)
{
    if (!(m.flags & message_valid_date)) {
        out->append("<span class=\"undated\">");
        out->append(site->strings->undated);
        out->append("</span>");
        return;
    }
    struct tm posted = {};
    posted.tm_year = m.posted[0];
    posted.tm_mon = m.posted[1];
    posted.tm_mday = m.posted[2];
    posted.tm_hour = m.posted[3];
    posted.tm_min = m.posted[4];
    posted.tm_sec = m.posted[5];
    char iso[40];
    format_iso_local(&posted, site->utc_offset_minutes, iso, sizeof iso);
    int year = 1900 + m.posted[0], month = m.posted[1] + 1, day = m.posted[2];
    out->append("<time datetime=\"");
    out->append(iso);
    out->append("\">");
    append_form(out, site->strings->time_form, year, month, day, site->strings->weekdays[weekday_of(year, month, day)],
                m.posted[3], m.posted[4], m.posted[5]);
    out->append("</time>");
}

std::string month_text(const Site *site, int month)
{
    std::string out;
    append_form(&out, site->strings->month_form, 1900 + month / 12, month % 12 + 1);
    return out;
}

std::string local_date_text(const Site *site, uint32_t seconds)
{
    int64_t local = static_cast<int64_t>(seconds) + site->utc_offset_minutes * 60;
    int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    // Days to a civil date, by eras of 400 years from 0000-03-01.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2);
    std::string out;
    int y = static_cast<int>(year), mo = static_cast<int>(month), d = static_cast<int>(day);
    append_form(&out, site->strings->date_form, y, mo, d, site->strings->weekdays[weekday_of(y, mo, d)]);
    return out;
}

bool date_before(const SiteMessage &a, const SiteMessage &b)
{
    return std::memcmp(a.posted, b.posted, sizeof a.posted) < 0;
}

void deleted_mark(std::string *out, const Site *site, const SiteMessage &m)
{
    if (!(m.flags & (message_physically_deleted | message_logically_deleted)))
        return;
    out->append(" <span class=\"deleted\">");
    out->append(m.flags & message_physically_deleted ? site->strings->deleted_removed : site->strings->deleted);
    out->append("</span>");
}

// ---- The structure of the board -------------------------------------------------

static void build_relations(const Site *site, MessageRelations *relations)
{
    size_t n = site->messages.size();
    std::vector<uint32_t> numbers(n);
    std::vector<int32_t> replies(n);
    for (size_t i = 0; i < n; i++) {
        numbers[i] = static_cast<uint32_t>(site->messages[i].number);
        replies[i] = site->messages[i].reply_to;
    }
    relations->parent = thread_parents(site->threads, numbers, replies);
    relations->root.assign(n, -1);
    relations->first_child.assign(n, -1);
    relations->next_sibling.assign(n, -1);
    relations->thread_of.assign(n, -1);
    std::vector<int32_t> last_child(n, -1);
    for (size_t i = 0; i < n; i++) {
        int32_t p = relations->parent[i];
        int32_t self = static_cast<int32_t>(i);
        if (p < 0) {
            relations->root[i] = self;
            relations->thread_of[i] = static_cast<int32_t>(relations->threads.size());
            relations->threads.push_back(self);
            continue;
        }
        relations->root[i] = relations->root[p];
        relations->thread_of[i] = relations->thread_of[p];
        if (last_child[p] < 0)
            relations->first_child[p] = self;
        else
            relations->next_sibling[last_child[p]] = self;
        last_child[p] = self;
    }
    std::map<std::pair<std::string, std::string>, int32_t> authors;
    relations->author_of.assign(n, 0);
    relations->author_first.assign(1, -1);
    for (size_t i = 0; i < n; i++) {
        const SiteMessage &m = site->messages[i];
        auto key = std::make_pair(std::string(user_id_of(site, m)), std::string(handle_of(site, m)));
        auto found = authors.find(key);
        if (found == authors.end()) {
            found = authors.emplace(key, static_cast<int32_t>(relations->author_first.size())).first;
            relations->author_first.push_back(static_cast<int32_t>(i));
        }
        relations->author_of[i] = found->second;
    }
}

// Returns the thread's messages in outline order, each with its depth, going down the replies without recursion.
int32_t find_message(const Site *site, int32_t wanted)
{
    auto found = std::lower_bound(site->messages.begin(), site->messages.end(), wanted,
                                  [](const SiteMessage &m, int32_t n) { return m.number < n; });
    return found != site->messages.end() && found->number == wanted ? static_cast<int32_t>(found - site->messages.begin())
                                                                    : -1;
}

std::vector<std::pair<int32_t, int>> outline_of(const MessageRelations *relations, int32_t root)
{
    std::vector<std::pair<int32_t, int>> order;
    std::vector<std::pair<int32_t, int>> stack;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
        std::pair<int32_t, int> top = stack.back();
        stack.pop_back();
        order.push_back(top);
        if (relations->next_sibling[top.first] >= 0 && top.first != root)
            stack.emplace_back(relations->next_sibling[top.first], top.second);
        if (relations->first_child[top.first] >= 0)
            stack.emplace_back(relations->first_child[top.first], top.second + 1);
    }
    return order;
}

std::string headers_file_text(const char *files)
{
    return std::string("/*\n"
                       "  Content-Security-Policy: default-src 'none'; style-src 'self'; img-src 'self'; base-uri 'none'; "
                       "form-action 'self'; frame-ancestors 'none'\n"
                       "  X-Content-Type-Options: nosniff\n") +
           files +
           "\n"
           "  Content-Disposition: attachment\n"
           "  Content-Security-Policy: default-src 'none'; sandbox\n";
}


// Apache's settings for the attachments, where the server reads them (AllowOverride FileInfo): every
// file is a download of bytes that no handler runs; the index of attachments stays a page.
static const char files_htaccess[] =
    "# Every attachment is sent as bytes to save: no type to show it by, no handler to run it.\n"
    "ForceType application/octet-stream\n"
    "SetHandler none\n"
    "RemoveHandler .php .phtml .php3 .php4 .php5 .php7 .php8 .phar .pht .cgi .fcgi .pl .py .rb .sh .asp .aspx "
    ".jsp .shtml .shtm .stm\n"
    "<FilesMatch \".\">\n"
    "    ForceType application/octet-stream\n"
    "    SetHandler none\n"
    "</FilesMatch>\n"
    "<IfModule mod_headers.c>\n"
    "    Header set Content-Disposition attachment\n"
    "    Header set X-Content-Type-Options nosniff\n"
    "    Header set Content-Security-Policy \"default-src 'none'; sandbox\"\n"
    "</IfModule>\n"
    "<Files \"index.html\">\n"
    "    ForceType text/html\n"
    "    <IfModule mod_headers.c>\n"
    "        Header unset Content-Disposition\n"
    "        Header set Content-Security-Policy \"default-src 'none'; style-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'\"\n"
    "    </IfModule>\n"
    "</Files>\n";

// The board's counts and the dates of its first and last posting, for a host's index.
static void count_figures(Site *site, const MessageRelations *relations)
{
    HtmlBoardFigures &f = site->figures;
    f.messages = site->messages.size();
    f.threads = relations->threads.size();
    const SiteMessage *first = nullptr, *last = nullptr;
    for (const SiteMessage &m : site->messages) {
        if (m.flags & message_attachment)
            f.attachments++;
        if (!(m.flags & message_valid_date))
            continue;
        if (first == nullptr || date_before(m, *first))
            first = &m;
        if (last == nullptr || date_before(*last, m))
            last = &m;
    }
    if (first != nullptr) {
        // The host's index is in English for now: its dates take the English form.
        const HtmlStrings *english = html_strings(html_english);
        append_form(&f.first_posting, english->date_form, 1900 + first->posted[0], first->posted[1] + 1, first->posted[2], "");
        append_form(&f.last_posting, english->date_form, 1900 + last->posted[0], last->posted[1] + 1, last->posted[2], "");
    }
}

// The search index's files go where the pages go, and as they do.
namespace {

// The search index's file being written into the site.
struct SearchSinkFile {
    const Site *site;
    SiteFile file;
};

bool open_search_file(void *context, const std::string &relative, std::string *error)
{
    SearchSinkFile *s = static_cast<SearchSinkFile *>(context);
    site_expect_search_file(s->site, relative);
    s->file = SiteFile();
    if (site_file_open(&s->file, s->site, relative))
        return true;
    *error = s->file.error;
    return false;
}

bool put_search_file(void *context, const char *data, size_t size, std::string *error)
{
    SearchSinkFile *s = static_cast<SearchSinkFile *>(context);
    if (site_file_put(&s->file, data, size))
        return true;
    *error = s->file.error;
    return false;
}

bool close_search_file(void *context, std::string *error)
{
    SearchSinkFile *s = static_cast<SearchSinkFile *>(context);
    if (site_file_close(&s->file, 0))
        return true;
    *error = s->file.error;
    return false;
}

void drop_search_file(void *context)
{
    site_file_drop(&static_cast<SearchSinkFile *>(context)->file);
}

const SearchFileSink search_sink = {open_search_file, put_search_file, close_search_file, drop_search_file};

// What the update of the search index joins once the index of the changed messages is ended.
struct IndexUpdate {
    Site *site;
    SearchUpdate old;
    std::vector<uint32_t> dropped;
    SearchMemoryFiles changes;
    SearchSinkFile *file;
};

bool keep_search_file(void *context, const std::string &relative, std::string *error);

// Writes the updated index into the site, on the thread that ended the index of the changed messages.
bool write_updated_index(void *context)
{
    IndexUpdate *u = static_cast<IndexUpdate *>(context);
    SearchIndex whole;
    whole.sink = &search_sink;
    whole.sink_context = u->file;
    // The join comes while the last pages are written: what the pages before it freed is given back first.
    release_free_memory();
    bool written = search_update_write(&whole, &u->old, u->dropped, u->changes, keep_search_file, u->site);
    u->site->search.summary = whole.summary;
    if (!written)
        u->site->search.error = whole.error;
    search_update_free(&u->old);
    return written;
}

// Keeps a text shard of the old index that its update does not change.
bool keep_search_file(void *context, const std::string &relative, std::string *error)
{
    Site *site = static_cast<Site *>(context);
    if (site_keep_search_file(site, relative))
        return true;
    *error = "the record does not name " + site->root + "/" + relative;
    return false;
}

}  // namespace

bool write_site(Site *site)
{
    std::vector<SiteMessage> &messages = site->messages;
    std::stable_sort(messages.begin(), messages.end(),
                     [](const SiteMessage &a, const SiteMessage &b) { return a.number < b.number; });
    messages.erase(std::unique(messages.begin(), messages.end(),
                               [](const SiteMessage &a, const SiteMessage &b) { return a.number == b.number; }),
                   messages.end());
    MessageRelations relations;
    build_relations(site, &relations);
    site->thread_count = relations.threads.size();
    count_figures(site, &relations);
    static const char *const dirs[] = {"threads", "t", "m", "dates", "authors", "files", "text", "search"};
    for (const char *dir : dirs)
        make_dir(site, dir);
    if (site_failed(site))
        return false;
    site_state_begin(site);
    start_page_writer(site);
    std::vector<char> buffer(copy_buffer_size);
    for (size_t i = 0; i < messages.size(); i++)
        if ((messages[i].flags & message_attachment) && !site_failed(site))
            write_attachment(site, &relations, static_cast<int32_t>(i), buffer);
    // What each file is made from decides which files are kept as the run before left them: the pages
    // of their own digest one by one, the other pages and the search index each as a whole.
    if (!site_failed(site))
        site_state_start(site, &relations, buffer);
    bool others_kept = site_keeps_all(site, 'o');
    bool index_kept = site_keeps_all(site, 's');
    if (!others_kept) {
        write_whole_file(site, "style.css", html_style_sheet);
        write_whole_file(site, "icon.svg", html_icon);
        write_front_page(site, &relations);
        write_thread_indexes(site, &relations);
    }
    SearchSinkFile search_file = {site, SiteFile()};
    // When few of the messages the index takes changed, an index of those alone is built in memory
    // and joined with the old one's files at the end.
    std::vector<std::string> index_names;
    IndexUpdate index_update{site, SearchUpdate(), {}, SearchMemoryFiles(), &search_file};
    bool index_updated = !index_kept && !site_failed(site) &&
                         site_search_changes(site, &index_update.dropped, &site->search_wanted, &index_names) &&
                         search_update_load(&index_update.old, site->root.c_str(), index_names);
    if (!index_updated)
        site->search_wanted.clear();
    site->search.sink = index_updated ? &search_memory_sink : &search_sink;
    site->search.sink_context = index_updated ? static_cast<void *>(&index_update.changes) : &search_file;
    // A fresh index writes its text and result shards on a thread of their own, as a file of their own.
    SearchSinkFile record_file = {site, SiteFile()};
    site->search.records_sink_context = index_updated ? nullptr : &record_file;
    site->search.memory_budget = search_postings_budget;
    if (!index_kept && !site_failed(site) && !search_index_begin(&site->search, site->root.c_str()))
        search_failed(site);
    if (!site_failed(site)) {
        if (!index_kept)
            site->search_feed = search_feed_start(&site->search, search_queue_limit);
        if (index_updated)
            search_feed_then(site->search_feed, write_updated_index, &index_update);
        // The permalinks and the author pages, made from the messages' heads alone, are built on a thread
        // of their own while this one builds the thread pages: they go to a page writer of their own,
        // which thereby creates its small files beside the thread pages rather than after them.
        AuthorPages author_pages;
        author_pages_start(&author_pages, site, &relations);
        auto side_pages = [site, &relations, &author_pages]() {
            const std::vector<SiteMessage> &all = site->messages;
            size_t authors = author_count(&relations);
            for (size_t i = 0; i < all.size() && !site_failed(site); i++) {
                if (site->state == nullptr ||
                    !site_keeps(site, "m/" + number_text(all[i].number) + ".html",
                                permalink_digest(site, &relations, static_cast<int32_t>(i))))
                    write_permalink(site, &relations, static_cast<int32_t>(i));
                write_author_pages(site, &relations, &author_pages, (i + 1) * authors / all.size());
            }
            write_author_pages(site, &relations, &author_pages, authors);
        };
        std::thread side;
        try {
            side = std::thread(side_pages);
        } catch (const std::system_error &) {
            // Without a thread of their own they are built after the thread pages.
        }
        progress_stage("messages on pages", messages.size());
        for (size_t t = 0; t < relations.threads.size() && !site_failed(site); t++) {
            const SiteMessage &first = messages[relations.threads[t]];
            if (site->state == nullptr || !site_keeps(site, "t/" + number_text(first.number) + ".html",
                                                      thread_page_digest(site, &relations, t)))
                write_thread_page(site, &relations, t, buffer);
            else if (site->search_feed != nullptr)
                feed_thread_texts(site, &relations, t, buffer);
            else
                replay_thread_notes(site, &relations, t);
            // The record's and an update's tables of files grow between the pages' buffers, and the pages
            // of the thread beside this one come from a heap of its own, so that what the pages free is left
            // in pieces the heap does not give back by itself; it is given back as it goes.
            if (t % release_threads == release_threads - 1)
                release_free_memory();
            progress_update((t + 1) * messages.size() / relations.threads.size());
        }
        progress_stage("writing the indexes", 0);
        if (site->search_feed != nullptr)
            search_feed_finish(site->search_feed);
        release_free_memory();
        if (!others_kept)
            write_date_indexes(site, &relations);
        if (side.joinable())
            side.join();
        else
            side_pages();
        if (!others_kept) {
            write_author_indexes(site, &relations, &author_pages);
            write_file_index(site, &relations);
        }
    }
    if (site->search_feed != nullptr) {
        bool indexed = search_feed_stop(site->search_feed);
        site->search_feed = nullptr;
        if (!indexed)
            search_failed(site);
    }
    search_update_free(&index_update.old);
    if (!index_kept) {
        site_expect_search_file(site, "search.html");
        write_search_page(site);
        site->figures.search_shard_bits = site->search.summary.shard_bits;
        site->figures.search_text_firsts = site->search.summary.text_firsts;
    }
    if (!others_kept) {
        write_whole_file(site, "_headers", headers_file_text("/files/*/*"));
        write_whole_file(site, "files/.htaccess", files_htaccess);
    }
    stop_page_writer(site);
    progress_end();
    if (!site_failed(site))
        return true;
    search_index_abort(&site->search);
    return false;
}
