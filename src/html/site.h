// The web archive while it is written, shared by the files that write its
// pages: the messages as the archive keeps them, the threads and authors of
// the board, the page writer and the frame and fields every page shows.
// Every piece of stored data reaches a page through the escaping functions
// of its context.
#ifndef QUASTORN_HTML_SITE_H
#define QUASTORN_HTML_SITE_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <thread>
#include <utility>
#include <vector>

#include "html/html.h"
#include "html/strings.h"
#include "search_index/search_index.h"
#include "util/platform.h"

// One message as the archive keeps it while the pages wait: a few dozen bytes and its strings.
struct SiteMessage {
    int32_t number;
    int32_t reply_to;              // 0: none
    uint32_t text_offset;
    uint32_t text_length;
    uint64_t attachment_offset;
    uint32_t attachment_size;
    uint32_t attachment_time;
    uint32_t strings;              // title, handle, user ID and attachment name in the pool, each NUL-terminated
    uint8_t posted[6];             // years since 1900, month 0-11, day, hour, minute, second
    uint16_t flags;
    uint16_t image_width;          // the attachment's size as an image, when message_attachment_image is set
    uint16_t image_height;
};

// Bits of a SiteMessage's flags; the attachment bits are found while the attachment is written.
enum SiteMessageFlag {
    message_valid_date = 1,
    message_logically_deleted = 2,
    message_physically_deleted = 4,
    message_attachment = 8,
    message_attachment_image = 16,   // an image whose header gives its size
    message_attachment_text = 32,    // text, with a page of its own
    message_attachment_short = 64,
    message_attachment_listing = 1 << 12,   // an LZH or ZIP attachment with its listing page
};

struct SearchFeed;
struct Site;
struct SiteState;
struct MessageRelations;

// Names relative to the site's root, each with an entry, held compactly for the tens of thousands of
// files of an archive: the names in one string, a row for each name in the order they came, and an
// open-addressed index of the rows.
template <typename Entry>
struct NameTable {
    struct Row {
        uint32_t name_at;
        uint32_t name_size;
        Entry entry;
    };
    std::string names;
    std::vector<Row> rows;
    std::vector<uint32_t> slots;   // a row's number plus one, 0 for none; a power of two, more than twice the rows
};

// The name of one of the table's rows.
template <typename Entry>
std::string_view name_table_name(const NameTable<Entry> &table, const typename NameTable<Entry>::Row &row)
{
    return std::string_view(table.names.data() + row.name_at, row.name_size);
}

// The slot of the name in the index: the one that holds it, or the empty one where it would go.
template <typename Entry>
size_t name_table_slot(const NameTable<Entry> &table, std::string_view name)
{
    size_t mask = table.slots.size() - 1;
    for (size_t at = std::hash<std::string_view>()(name) & mask;; at = (at + 1) & mask) {
        uint32_t row = table.slots[at];
        if (row == 0 || name_table_name(table, table.rows[row - 1]) == name)
            return at;
    }
}

// Builds the index again, when it must grow, with room for more than twice the count of rows.
template <typename Entry>
void name_table_index(NameTable<Entry> *table, size_t count)
{
    size_t size = 16;
    while (size <= 2 * count)
        size *= 2;
    if (size <= table->slots.size())
        return;
    table->slots.assign(size, 0);
    for (size_t k = 0; k < table->rows.size(); k++)
        table->slots[name_table_slot(*table, name_table_name(*table, table->rows[k]))] = static_cast<uint32_t>(k + 1);
}

// The entry of the name, or null when the table has none.
template <typename Entry>
const Entry *name_table_find(const NameTable<Entry> &table, std::string_view name)
{
    if (table.slots.empty())
        return nullptr;
    uint32_t row = table.slots[name_table_slot(table, name)];
    return row == 0 ? nullptr : &table.rows[row - 1].entry;
}

// The same, to be changed in place.
template <typename Entry>
Entry *name_table_find(NameTable<Entry> *table, std::string_view name)
{
    return const_cast<Entry *>(name_table_find(*static_cast<const NameTable<Entry> *>(table), name));
}

// The entry of the name, added as a default entry when the table has none; valid until the next addition.
template <typename Entry>
Entry &name_table_put(NameTable<Entry> *table, std::string_view name)
{
    name_table_index(table, table->rows.size() + 1);
    size_t at = name_table_slot(*table, name);
    if (table->slots[at] == 0) {
        table->rows.push_back(typename NameTable<Entry>::Row{static_cast<uint32_t>(table->names.size()),
                                                             static_cast<uint32_t>(name.size()), Entry()});
        table->names.append(name.data(), name.size());
        table->slots[at] = static_cast<uint32_t>(table->rows.size());
    }
    return table->rows[table->slots[at] - 1].entry;
}

// Makes room for the count of names of about 24 bytes, so that the table does not grow in steps.
template <typename Entry>
void name_table_reserve(NameTable<Entry> *table, size_t count)
{
    table->rows.reserve(count);
    table->names.reserve(count * 24);
    name_table_index(table, count);
}

// Empties the table and lets go of its memory.
template <typename Entry>
void name_table_clear(NameTable<Entry> *table)
{
    std::string().swap(table->names);
    std::vector<typename NameTable<Entry>::Row>().swap(table->rows);
    std::vector<uint32_t>().swap(table->slots);
}

// An update of an archive in place: what the run produces, and the new and changed files that wait,
// each under a temporary name beside its own, to be renamed over it in an order that keeps every
// link resolving: new files, then changed pages, then the indexes.  Every thread that writes
// files shares it under its mutex.
struct SiteUpdate {
    // A file written whole beside its name, waiting for its rename: its name in waiting_names and the
    // serial number of its temporary file.
    struct Waiting {
        size_t name_at;
        uint32_t name_size;
        uint32_t serial;
    };
    std::mutex mutex;
    NameTable<bool> produced;      // every file and directory of the run, true while it stays produced
    std::unordered_set<std::string> temporaries;   // paths of the temporary files being written
    std::string waiting_names;     // the relative names of the waiting files, one after the other
    std::vector<Waiting> waiting[3];   // by the order of their renames
    size_t renamed[3] = {0, 0, 0};     // of each wave's waiting files, how many are in place
    uint64_t unchanged = 0;        // files whose bytes were already there
    uint64_t written = 0;          // files new or changed, renamed into place
    uint64_t removed = 0;          // entries the run no longer produces, removed
    std::atomic<bool> stopping{false};   // a signal's cleanup is waiting for the mutex: no more renames
};

// One file of the site written in pieces.  On a first build it is created at once; on an update
// its bytes are compared with the file that stands there, and only once they differ are they
// written, to a temporary file beside it, which then waits for its rename.
struct SiteFile {
    const Site *site = nullptr;
    std::string relative;
    std::string path;              // the final name in the site's root
    std::string temporary;         // on an update, where the new bytes go once they differ; empty before
    uint32_t serial = 0;           // the serial number in the temporary's name
    int fd = -1;                   // the file being written; -1 before it is needed
    int old_fd = -1;               // on an update, the file that stands at the name; -1: none
    int64_t old_size = -1;
    int64_t old_modified = 0;
    bool existed = false;          // an entry stood at the name
    bool differs = false;          // the bytes so far differ from the standing file's
    uint64_t size = 0;             // bytes put so far
    std::vector<char> compare;     // the standing file's bytes being compared
    std::string error;             // why the file failed
};

// Starts the file at the path relative to the site's root; false with file->error set when it cannot.
bool site_file_open(SiteFile *file, const Site *site, const std::string &relative);

// Puts more bytes; false with file->error set when they cannot be written.
bool site_file_put(SiteFile *file, const char *data, size_t size);

// Ends the file, its modification time set to the seconds since 1970 unless they are 0; false with
// file->error set when it cannot be written.  A file already as it should be is left untouched.
bool site_file_close(SiteFile *file, uint32_t modified);

// Drops the file: what it wrote goes, and an update no longer counts it as produced.
void site_file_drop(SiteFile *file);

// Writes one whole file; false with *error set when it cannot.  Safe from any thread.
bool put_site_file(const Site *site, const std::string &relative, const std::string &data, std::string *error);

// Renames the waiting files into place in their order, then removes what the update did not produce
// (the temporaries of killed runs with it); false with the site's error set when it cannot.
bool finish_update(Site *site, const char *marker);

// Removes the temporary files that wait beside the files of the root: the update will not be finished.
void drop_update(SiteUpdate *update, const std::string &root);

// Removes the temporary files of the update of the root not yet renamed into place; the caller holds
// the update's mutex.
void remove_update_temporaries(SiteUpdate *update, const std::string &root);

// A thread that writes whole pages to their files while the next ones are built, so that the
// system calls of tens of thousands of small files are no part of building them.
struct PageWriter {
    const Site *site;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable work;  // a page waits, or the writer is to end
    std::condition_variable room;  // half the queue's limit is free, or a page failed
    std::deque<std::pair<std::string, std::string>> queue;   // relative path, contents
    size_t queued_bytes = 0;
    bool closed = false;
    std::string error;             // the first failure; nothing more is written after it
};

// The page writers. Each creates the files of directories of its own: a directory takes one new
// entry at a time, two directories take theirs at once.
const size_t page_writer_count = 2;

// Everything the pages are written from.
struct Site {
    std::string root;              // the directory the pages go into
    int bbs_fd;
    std::string title;
    std::string board;
    int utc_offset_minutes;
    const ThreadTable *threads = nullptr;   // as in HtmlOptions
    bool in_host = false;          // as in HtmlOptions
    HtmlLanguage language = html_japanese;
    const HtmlStrings *strings = html_strings(html_japanese);   // the words of the pages
    std::vector<SiteMessage> messages;
    std::string pool;
    std::string error;             // why writing failed: set through fail_because alone
    std::mutex error_mutex;        // guards error while more than one thread may set it
    std::atomic<bool> failed{false};     // error is set
    std::vector<std::string> warnings;
    uint64_t text_replaced = 0;
    int32_t first_text_replaced = 0;
    size_t thread_count = 0;       // the threads, counted once the messages are threaded
    SearchIndex search;            // filled while the thread pages are written
    SearchFeed *search_feed = nullptr;   // the threads that fill it
    std::vector<bool> search_wanted;     // on an update of the index, by message index, those it takes; empty: all
    PageWriter *page_writers[page_writer_count] = {};  // the threads that write the pages built whole
    HtmlBoardFigures figures;      // filled by write_site
    SiteUpdate *update = nullptr;   // an archive updated in place; null: a first build into an empty root
    SiteState *state = nullptr;     // what each file is made from, kept for the next run; null: none is kept
};

// ---- What each file is made from ------------------------------------------------------

// The name, in the root, of the record of what each file was made from and what it was when written.
const char site_state_name[] = ".quastorn-state";

// A digest of what a file is made from: the first 16 bytes of a SHA-256.
struct InputDigest {
    unsigned char bytes[16] = {};
};

bool operator==(const InputDigest &a, const InputDigest &b);
inline bool operator!=(const InputDigest &a, const InputDigest &b)
{
    return !(a == b);
}

// What the conversion of a message's text found: the byte sequences it replaced, and how much of
// the text could be read; replayed when the text's page is kept.
struct TextNote {
    uint64_t replaced = 0;
    uint64_t done = 0;
};

// One file of the record: its kind ('o' made from the whole board, 's' from what the search index
// sees, 'p' a page of its own digest), what it was made from and what it was when written.
// (The fields go from the widest, so that the tables of tens of thousands of them waste no padding.)
struct StateEntry {
    FileIdentity identity;         // size -1: not known yet
    InputDigest digest;
    char kind = 'o';
    bool standing = false;         // of the record read: the file at the name is still the one it names
};

// The files of a record by their names.
typedef NameTable<StateEntry> StateFiles;

// The record of what each file of the site is made from, read from the run before and written for the next.
struct SiteState {
    InputDigest config;            // the program and the options every page shows
    std::vector<InputDigest> texts;      // by message index: the text's bytes
    std::vector<InputDigest> messages;   // by message index: everything of the message a page may show
    InputDigest all;               // every message and how the messages relate
    InputDigest search;            // everything the search index sees
    bool loaded = false;           // the run before left a whole record of this program and these options
    uint64_t old_size = 0;         // that record's bytes
    InputDigest old_digest;        // the digest on its last line, of every byte before that line
    InputDigest old_all, old_search;
    StateFiles old_files;
    std::unordered_map<int32_t, TextNote> old_notes;
    std::vector<InputDigest> indexed;    // by message index: what the search index takes of the message
    std::unordered_map<int32_t, InputDigest> old_indexed;   // the record's, by message number
    std::mutex mutex;              // guards what follows, which every thread that closes files adds to
    StateFiles files;              // this run's
    std::map<int32_t, TextNote> notes;   // this run's, for the texts that had something to note
    uint64_t state_size = 0;       // the bytes of the record now in place
};

// Starts the record of the site, unless it is a board of a host site or the program cannot be told
// from another build of it; call before the first file is written.
void site_state_begin(Site *site);

// Works out the digests of the site's messages (reading every text) and, on an update, reads the
// record the run before left; call once the attachments are written.  A record that is missing,
// damaged or of another program or other options is ignored: every file is then made and compared.
void site_state_start(Site *site, const MessageRelations *relations, std::vector<char> &buffer);

// Whether the file, a page of the digest, is kept as the run before wrote it: its digest is the
// record's and the file is still what was written then.  Either way the file counts as produced.
bool site_keeps(Site *site, const std::string &relative, const InputDigest &digest);

// Whether every file of the kind ('o' or 's') is kept: the kind's digest is the record's and every
// such file is still what was written then; the files then count as produced.
bool site_keeps_all(Site *site, char kind);

// Whether the search index can be updated rather than built whole: the record names the index's
// files, each still as written, and the changes are few.  Then *dropped gets the numbers the old
// index holds of messages gone or changed (ascending), *wanted by message index the messages the
// index takes anew, and *names the index's files of the record.
bool site_search_changes(Site *site, std::vector<uint32_t> *dropped, std::vector<bool> *wanted,
                         std::vector<std::string> *names);

// Keeps a file of the search index as the run before wrote it; false when the record has no such file standing.
bool site_keep_search_file(Site *site, const std::string &relative);

// Marks the file about to be made as one of the search index's.
void site_expect_search_file(const Site *site, const std::string &relative);

// Notes what the file at the relative path is once it is in place (null state: nothing is noted).
void site_state_written(const Site *site, const std::string &relative, const FileIdentity &identity);

// Notes what a text's conversion found, when it found anything.
void site_state_note(Site *site, int32_t number, const TextNote &note);

// The note the run before left for the message's text, or null.
const TextNote *site_state_old_note(const Site *site, int32_t number);

// Writes the record for the next run beside the files, replacing the old one unless it is the same;
// false with the site's error set when it cannot.
bool site_state_finish(Site *site);

// Adds up the regular files of the root and their bytes from what the run put in place and kept;
// false when it does not know every file (no record).  On a first build the marker, which the run
// writes before the record begins, is not among them.
bool site_state_usage(const Site *site, uint64_t *files, uint64_t *bytes);

// The digests of the pages that have one of their own.
InputDigest thread_page_digest(const Site *site, const MessageRelations *relations, size_t t);
InputDigest permalink_digest(const Site *site, const MessageRelations *relations, int32_t i);
InputDigest author_page_digest(const Site *site, const MessageRelations *relations, int32_t author,
                               const std::vector<int32_t> &indexes);

// Starts the threads that normalise the messages handed to them and add them to the begun index, each
// through an adder of its own.
SearchFeed *search_feed_start(SearchIndex *index, size_t queue_limit);

// Hands over a message's number, the first message of its thread, its fields as shown, its date and its
// whole UTF-8 text (taken from *text); waits while more than the queue limit of texts wait.  False once
// the index has failed.
bool search_feed_message(SearchFeed *feed, uint32_t number, uint32_t thread, const char *title, const char *handle,
                         const char *user_id, const std::string &date, std::string *text);

// Has the thread that ends the index then call then(context), which returns false with the index's
// error set when it fails, while the pages go on; call before search_feed_finish.
void search_feed_then(SearchFeed *feed, bool (*then)(void *context), void *context);

// Tells the threads that no more messages come: they end the index (search_index_end) once it has added them.
void search_feed_finish(SearchFeed *feed);

// Waits for the threads to add every message handed over (and to end the index when told to finish),
// ends it and releases the feed (null: none); false when the index failed, with the index's error set.
bool search_feed_stop(SearchFeed *feed);

// The archive's one stylesheet, style.css.
extern const char html_style_sheet[];
// The archive's icon, icon.svg, which every page names so that browsers ask for no other.
extern const char html_icon[];

// Writes every page, attachment and file of the site into its root; false with the error set when it cannot.
bool write_site(Site *site);

// The _headers file of a site for static hosts that read one: every page's policy, and the attachments
// (the pattern files, such as /files/*/*) as downloads.
std::string headers_file_text(const char *files);

// Writes the index, search page, script and style sheet of a host site into root; false with the error set.
bool write_host_pages(const std::string &root, const HtmlHost *host, std::string *error);


// ---- Writing the files ------------------------------------------------------------

const char csp[] = "default-src 'none'; style-src 'self'; img-src 'self'; base-uri 'none'; form-action 'self'";
const size_t threads_per_page = 200;
const size_t authors_per_page = 500;
const size_t page_flush_size = 65536;

// A site that has failed stays failed: its error holds the first failure, and every later step
// that would write to it does nothing, so that the steps are checked where they end.

// Fails the site, unless it has failed already: its error becomes what, the path and errno's text.
void fail(Site *site, const std::string &what, const std::string &path);

// Returns whether the site has failed.
bool site_failed(const Site *site);

// Creates the directory of the site (which may exist already when may_exist is set, or on an update);
// false when the site has failed or fails now.
bool make_dir(Site *site, const std::string &relative, bool may_exist = false);

// Fails the site with the reason, unless it has failed already.
void fail_because(Site *site, const std::string &why);

// A page writer's thread: writes the pages handed over until it is closed.
void run_page_writer(PageWriter *writer);

// Starts the page writers of the site.
void start_page_writer(Site *site);

// Ends the page writers once they have written every page handed over; fails the site when one could not be.
void stop_page_writer(Site *site);

// One file of the site being written: held whole while it is small, then written through a buffer.
struct Page {
    Site *site;
    std::string relative;
    bool streamed;                 // written through file; false while the page is held
    SiteFile file;
    std::string out;
    const char *prefix;            // from the page to the root: "" or "../"
};

// Writes what the page holds once it is too long to hold whole.
void page_flush(Page *page);

// Starts the page at the path relative to the site's root.
void page_open(Page *page, Site *site, const std::string &relative);

// Ends the page: hands it whole to the page writer or writes and closes its file; on a failed site, drops it.
void page_close(Page *page);

// Writes one whole file of the site.
void write_whole_file(Site *site, const std::string &relative, const std::string &data);

// What the top of a page shows: its policy, title and the site's heading with its links.
struct PageFrame {
    const char *prefix;            // from the page to the site's root: "" or "../"
    const char *policy;
    const std::string &extra_head;
    const std::string &page_title; // markup; empty: the site's title alone
    const std::string &site_title; // UTF-8 text
    const char *const (*links)[2]; // each a path from the root and its text
    size_t link_count;
    const std::string &relative;   // the page's path from the root, whose link is marked current
    const HtmlStrings *words;      // the language of the frame
};

// Appends a page's start: its head, the site's heading and the links, up to the opening of main.
void page_start(std::string *out, const PageFrame &frame);

// Starts the page: its head with the policy and the title, the site's heading and the index links.
void page_head(Page *page, const std::string &page_title, const std::string &extra_head = std::string(),
               const char *policy = csp);

// Ends the page with the board's footer and closes it.
void page_foot(Page *page);

// ---- Message fields ----------------------------------------------------------

// The message's title, handle, user ID and stored attachment name in the site's pool.
const char *title_of(const Site *site, const SiteMessage &m);
const char *handle_of(const Site *site, const SiteMessage &m);
const char *user_id_of(const Site *site, const SiteMessage &m);
const char *stored_name_of(const Site *site, const SiteMessage &m);

// Appends UTF-8 as element text.
void text(std::string *out, const char *data);
void text(std::string *out, const std::string &data);

// The title as element text; an empty one is named as such.
void title_text(std::string *out, const Site *site, const SiteMessage &m);

// The handle as element text; an empty one is named as such.
void handle_text(std::string *out, const Site *site, const SiteMessage &m);

// Appends the number in decimal.
void number(std::string *out, int64_t value);

// Returns the number in decimal.
std::string number_text(int64_t value);

// The posting date in the site's date form, or the word for undated.
void date_text(std::string *out, const Site *site, const SiteMessage &m);

// The posting time as a time element with the zone in the site's time form, or the word for undated.
void time_element(std::string *out, const Site *site, const SiteMessage &m);

// The day of seconds since 1970 UTC in the board's zone, in the site's date form.
std::string local_date_text(const Site *site, uint32_t seconds);

// The month, years since 1900 * 12 + month 0-11, in the site's month form.
std::string month_text(const Site *site, int month);

// Returns whether a was posted before b by their stored fields.
bool date_before(const SiteMessage &a, const SiteMessage &b);

// Appends the mark of a deleted message, if it is one.
void deleted_mark(std::string *out, const Site *site, const SiteMessage &m);

// ---- The structure of the board -------------------------------------------------

// Who answers whom and who wrote what: the replies as a tree of threads, and the authors, by the messages' indexes.
struct MessageRelations {
    std::vector<int32_t> parent;
    std::vector<int32_t> root;
    std::vector<int32_t> first_child;
    std::vector<int32_t> next_sibling;
    std::vector<int32_t> threads;          // the index of each thread's first message, ascending
    std::vector<int32_t> thread_of;        // the position of each message's thread in threads
    std::vector<int32_t> author_of;        // the number of each message's author, from 1
    std::vector<int32_t> author_first;     // the first message of each author (index 0 unused)
};

// Returns the index of the message of that number, or -1 when the site has none.
int32_t find_message(const Site *site, int32_t wanted);

// Returns the thread's messages in outline order, each with its depth, going down the replies without recursion.
std::vector<std::pair<int32_t, int>> outline_of(const MessageRelations *relations, int32_t root);

// The link from a page to a message on its thread's page.
void message_href(std::string *out, const Page *page, const Site *site, const MessageRelations *relations, int32_t i);

// ---- The pages ---------------------------------------------------------------------

// Writes the attachment of message i under its archive name and, when it is text, its page text/N.html
// (the converted text in <pre>, linked to the message); sets its attachment flags.
void write_attachment(Site *site, const MessageRelations *relations, int32_t i, std::vector<char> &buffer);

// The attachment's block in its article: the download link, the link to the text's page and the inline image.
void attachment_block(Page *page, const Site *site, const SiteMessage &m);

// Ends the search index's feed and fails the site with the index's error.
void search_failed(Site *site);

// The name of a page of the thread index, counted from 0.
std::string threads_page_name(size_t page);

// Writes the page of the thread, handing its texts to the search index.
void write_thread_page(Site *site, const MessageRelations *relations, size_t t, std::vector<char> &buffer);

// Hands the texts of the thread to the search index as its page would, for a page that is kept.
void feed_thread_texts(Site *site, const MessageRelations *relations, size_t t, std::vector<char> &buffer);

// Counts again what the run before found in the texts of a thread whose page is kept.
void replay_thread_notes(Site *site, const MessageRelations *relations, size_t t);

// Writes the permalink page of the message, which sends the reader to its thread.
void write_permalink(Site *site, const MessageRelations *relations, int32_t i);

// The size of each thread and its first and last dated message (-1: none), by the thread's position.
struct ThreadFigures {
    std::vector<int32_t> sizes, first, last;
};

// Counts the threads' messages and finds their first and last postings.
void thread_figures(const Site *site, const MessageRelations *relations, ThreadFigures *figures);

// Starts a table of the class with a row of column headings, the list ended by null.
void table_start(std::string *out, const char *const *headings, const char *class_name);

// Ends the table table_start began.
void table_end(std::string *out);

// A thread's row from inside its title's cell: the title linked to the thread's page, the first author and the
// number of messages, each cell closed.
void thread_cells(std::string *out, const Page *page, const Site *site, const SiteMessage &first, int32_t size);

// The messages of each month from the first dated month of the board to the last, none left out.
struct MonthCounts {
    int first_month = 0;             // years since 1900 * 12 + month 0-11
    std::vector<uint32_t> counts;    // empty: no message has a valid date
};

// Counts the dated messages of each month.
MonthCounts month_counts(const Site *site);

// The bar chart of the counts as a whole SVG file: no script, no outside reference, the same bytes for the
// same counts; *width and *height get its size in pixels.
std::string month_chart_svg(const MonthCounts &counts, int *width, int *height);

// The threads of the front page: the most recent by their last posting, newest first, then the undated.
std::vector<int32_t> recent_threads(const Site *site, const ThreadFigures &figures, size_t limit);

// Writes the board's front page and its chart.
void write_front_page(Site *site, const MessageRelations *relations);

// Writes the pages of the thread index.
void write_thread_indexes(Site *site, const MessageRelations *relations);

// Writes the index of dates and a page for each month.
void write_date_indexes(Site *site, const MessageRelations *relations);

// Returns the authors' numbers in the order of the index: by the handle's search form (NFKC, lower case)
// in code point order, then by the handle as stored, then by the user ID, both bytewise.
std::vector<int32_t> authors_in_order(const Site *site, const MessageRelations *relations);

// The name of a page of the authors index, counted from 0.
std::string authors_page_name(size_t page);


// The pages of the authors, written a few at a time beside the thread pages so that the page writer
// creates their files while the thread pages are built.
struct AuthorPages {
    std::vector<std::vector<int32_t>> messages;  // each author's messages, by author number
    size_t written = 0;                          // the authors, from the first, whose pages are written or kept
};

// Gathers each author's messages for the author pages to come.
void author_pages_start(AuthorPages *pages, const Site *site, const MessageRelations *relations);

// The number of authors, whose pages are numbered from 1.
size_t author_count(const MessageRelations *relations);

// Writes the index of authors, authors_per_page a page.
void write_author_indexes(Site *site, const MessageRelations *relations, const AuthorPages *author_pages);

// Writes the pages of the authors after those written, up to the first due of them, but those the site keeps.
void write_author_pages(Site *site, const MessageRelations *relations, AuthorPages *pages, size_t due);

// Writes the index of attachments.
void write_file_index(Site *site, const MessageRelations *relations);

// Writes the search page.
void write_search_page(Site *site);

#endif
