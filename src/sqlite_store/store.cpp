// The database side of the export: schema, each message compared with the row
// the board may hold and written only where it differs, attachments through
// incremental BLOB I/O, threads and search entries at the end.
#include "sqlite_store/sqlite_store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nettle/sha2.h>
#include <sqlite3.h>

#include "normalize/normalize.h"
#include "util/hex.h"
#include "util/memory.h"
#include "util/platform.h"
#include "util/progress.h"

// The columns of the messages table.  The text comes last: a long one continues on overflow pages,
// which SQLite must read through to reach any column after it, so that a run comparing the other
// fields and the text's digest reads a row's first page alone.
#define MESSAGES_COLUMNS                                                                                     \
    "(id INTEGER PRIMARY KEY, board_id INTEGER NOT NULL REFERENCES boards(id),"                               \
    " number INTEGER NOT NULL, title TEXT, user_id TEXT, handle TEXT, posted TEXT, posted_fields TEXT,"       \
    " logically_deleted INTEGER, physically_deleted INTEGER, reply_to INTEGER,"                               \
    " parent_id INTEGER REFERENCES messages(id), thread_id INTEGER, thread_depth INTEGER,"                    \
    " text_length INTEGER, replaced INTEGER, text_sha256 TEXT, text TEXT, UNIQUE(board_id, number))"

// The trigram index holds the normalised title, handle and text; the columns themselves come from messages.
#define TRIGRAM_COLUMNS                                                                                      \
    " USING fts5(title, handle, text, content=\"messages\", content_rowid=\"id\", tokenize=\"trigram\")"

// Every character and every pair of adjacent characters of the normalised title, handle and text,
// one token each, a space within as U+FDD0: the terms too short for the trigram index.
#define GRAM_COLUMNS                                                                                         \
    " USING fts5(grams, content='', detail=none,"                                                            \
    " tokenize=\"unicode61 remove_diacritics 0 categories 'L* M* N* P* S* Z* C*' separators ' '\")"

#define TABLES_SQL                                                                                           \
    "CREATE TABLE IF NOT EXISTS boards(id INTEGER PRIMARY KEY, label TEXT UNIQUE NOT NULL, idx_name TEXT,"   \
    " bbs_name TEXT, utc_offset TEXT, record_count INTEGER, exported_by TEXT);\n"                             \
    "CREATE TABLE IF NOT EXISTS messages" MESSAGES_COLUMNS ";\n"                                             \
    "CREATE TABLE IF NOT EXISTS attachments(message_id INTEGER PRIMARY KEY REFERENCES messages(id), name TEXT," \
    " stored_name BLOB, size INTEGER, modified TEXT, data BLOB, sha256 TEXT);\n"

// A new database gets these once its rows are in: made from the sorted rows, their pages come out
// full, where rows inserted one by one leave about a third of each page empty.
static const char indexes_sql[] =
    "CREATE INDEX IF NOT EXISTS messages_board_posted ON messages(board_id, posted);\n"
    "CREATE INDEX IF NOT EXISTS messages_thread ON messages(thread_id);\n"
    "CREATE INDEX IF NOT EXISTS messages_user ON messages(user_id);\n";

static const char search_sql[] =
    "CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts" TRIGRAM_COLUMNS ";\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS message_grams" GRAM_COLUMNS ";\n"
    "CREATE VIEW IF NOT EXISTS threads AS SELECT m.thread_id AS thread_id, b.label AS board,"
    " f.number AS first_number, f.title AS title, count(*) AS messages, min(m.posted) AS first_posted,"
    " max(m.posted) AS last_posted FROM messages m JOIN messages f ON f.id = m.thread_id"
    " JOIN boards b ON b.id = m.board_id GROUP BY m.thread_id;\n"
    "CREATE VIEW IF NOT EXISTS message_search AS SELECT messages_fts AS query, b.label AS board,"
    " m.number AS number, m.title AS title, m.handle AS handle, m.posted AS posted,"
    " snippet(messages_fts, -1, '[', ']', '\xE2\x80\xA6', 16) AS snippet, messages_fts.rank AS rank"   // U+2026
    " FROM messages_fts JOIN messages m ON m.id = messages_fts.rowid JOIN boards b ON b.id = m.board_id;\n"
    // The same for terms of one or two characters; the table of short terms keeps no text for a snippet.
    "CREATE VIEW IF NOT EXISTS short_term_search AS SELECT message_grams AS query, b.label AS board,"
    " m.number AS number, m.title AS title, m.handle AS handle, m.posted AS posted"
    " FROM message_grams JOIN messages m ON m.id = message_grams.rowid JOIN boards b ON b.id = m.board_id;\n"
    "INSERT INTO messages_fts(messages_fts, rank) VALUES('rank', 'bm25(5.0, 1.0, 1.0)');\n"
    "PRAGMA user_version = 2;\n";

static const std::string schema_sql = std::string(TABLES_SQL) + indexes_sql + search_sql;

// The version of the schema above, kept in the database's user_version.  Version 0, the first,
// declared the table of short terms without its row sizes, so that no generic tool could scan or
// count it, and had no view for short terms.  Version 1 kept no digest of a message's text, so that
// a run had to rewrite every row to be sure of it, and had the text before other columns.
//
// A run removes a message's entries from both search indexes with their normalised columns as it
// computes them now, which must be the values they were indexed with: a change to the normalisation
// or to the search form is a new version, whose upgrade rebuilds the indexes.  A new Unicode version
// of the normaliser's library cannot change them, as normalisation and case folding are stable for
// assigned characters and the converted texts hold none that CP932 does not map.
static const int schema_version = 2;

// How the attachment being written meets the row it may already have.
enum class AttachmentRow {
    fresh,                         // a row of its own, written whole
    compared,                      // the stored row, its data compared as it comes and written from the first difference
};

struct IndexBuild;

// A row's links to its parent and thread: its id, its parent's (0: none), its thread's first message's, its depth.
struct ThreadLink {
    int64_t id;
    int64_t parent_id;
    int64_t thread_id;
    int depth;
};

// One message's place in its thread, as stored and as the thread rule gives it.
struct ThreadEntry {
    int64_t id;
    int64_t number;
    int32_t reply_to;
    int64_t parent_id;             // 0: none
    int64_t thread_id;
    int depth;
    int64_t stored_parent_id, stored_thread_id, stored_depth;   // -1: null (the parent: 0)
};

struct Store {
    sqlite3 *db;
    std::string path;
    std::string temporary;         // a new database, written under this name beside path; empty: in place
    bool failed;
    std::atomic<bool> interrupted;   // lock-free, so that a signal handler may set it
    std::string error;
    int64_t board_id;
    bool no_attachment_data;
    const ThreadTable *threads;    // the board's, or null
    bool rebuild_index;            // the search indexes are made anew from every row at the close
    bool index_was_empty;          // so the close merges them into one segment each
    int64_t database_rows;         // the messages of every board when the run began
    int64_t rows_unindexed;        // stored rows whose search entries this run has removed
    IndexBuild *build;             // a new database's indexes, built beside its rows; null: at the close
    bool indexes_at_close;         // a new database's indexes of messages are made once its rows are in
    int64_t last_new_id;           // the row this run inserted last, or 0
    std::unordered_map<uint32_t, ThreadLink> links;   // a new database's rows by number, as guessed when inserted
    sqlite3_stmt *insert_message;
    sqlite3_stmt *insert_attachment;
    sqlite3_stmt *set_sha256;
    sqlite3_stmt *read_message;    // a stored row's fields, to compare
    sqlite3_stmt *update_message;
    std::unordered_map<uint32_t, int64_t> stored;   // the board's rows when the run began: number to id
    std::unordered_set<uint32_t> numbers;   // written in this run
    std::vector<int64_t> unindexed;         // rows written or changed whose search entries are still to come
    // The rows of the numbers written with their links as stored, kept over a board that held rows, so
    // that the close need not read them all again; a new board's are read at the close, as the memory
    // of building its indexes peaks while its rows are written.
    bool keeps_written;
    std::vector<ThreadEntry> written;
    // The message being written.
    bool in_message;
    bool skipping;                 // a number written before: this copy and its attachment are dropped
    uint32_t number;
    std::string title, user_id, handle, posted, posted_fields;
    bool has_posted;
    bool logically_deleted, physically_deleted;
    int32_t reply_to;
    uint32_t text_length;
    std::string text;
    int64_t message_id;            // the last row written, 0 when none may take an attachment
    int64_t unclaimed_attachment;  // a stored message whose stored attachment this run has not met yet, or 0
    // The attachment being written.
    bool in_attachment;
    AttachmentRow attachment_row;
    sqlite3_blob *blob;
    bool blob_writable;
    uint64_t attachment_size;
    uint64_t attachment_written;
    uint64_t stored_data_size;     // a compared row's data, in bytes
    bool has_stored_sha256;
    std::string stored_sha256;
    std::vector<char> stored_chunk;
    sha256_ctx sha;
    StoreCounts counts;            // the threads are counted as they are built
};

// The store that store_interrupt reaches: set when a store opens, cleared before it is taken apart.
// A signal handler runs between two steps of the program, so it sees the store whole or not at all.
static Store *volatile interruptible_store = nullptr;

static void copy_error(const std::string &text, char *error, size_t error_size)
{
    if (error_size > 0)
        snprintf(error, error_size, "%s", text.c_str());
}

// Records the first failure with SQLite's message; returns false for the caller to pass on.
static bool fail(Store *store, const char *what)
{
    if (!store->failed) {
        store->failed = true;
        store->error = std::string(what) + ": " + sqlite3_errmsg(store->db);
    }
    return false;
}

static bool fail_with(Store *store, const std::string &message)
{
    if (!store->failed) {
        store->failed = true;
        store->error = message;
    }
    return false;
}

// Steps a statement that returns no rows and resets it for the next use.
static bool step_done(Store *store, sqlite3_stmt *statement, const char *what)
{
    int status = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return status == SQLITE_DONE || fail(store, what);
}

static sqlite3_stmt *prepare(Store *store, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(store->db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        fail(store, "cannot prepare a statement");
        return nullptr;
    }
    return statement;
}

// Runs one statement with an integer parameter ?1 (or none).
static bool run_with_id(Store *store, const char *sql, int64_t id, const char *what)
{
    sqlite3_stmt *statement = prepare(store, sql);
    if (statement == nullptr)
        return false;
    sqlite3_bind_int64(statement, 1, id);
    bool done = step_done(store, statement, what);
    sqlite3_finalize(statement);
    return done;
}

static bool run(Store *store, const char *sql, const char *what)
{
    return sqlite3_exec(store->db, sql, nullptr, nullptr, nullptr) == SQLITE_OK || fail(store, what);
}

static void bind_text(sqlite3_stmt *statement, int index, const std::string &text)
{
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// Packs a character, or a character and the one after it, into one key; never 0, as the search form holds no NUL.
static uint64_t gram_key(int32_t first, int32_t second)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(first)) << 32 | static_cast<uint32_t>(second);
}

static const int32_t no_second = -1;

// A space within a gram, which the tokenizer takes for the end of a token.
static const int32_t gram_space = 0xFDD0;

// The distinct grams of one message, in the order first seen: an open-addressing table of keys,
// kept at most half full, so that each gram costs one probe instead of a place in a sort.
struct GramSet {
    std::vector<uint64_t> slots;   // 0: empty; the size is a power of two
    std::vector<uint64_t> keys;
};

// Empties the set; the tables of a long text are given back rather than kept for the next message.
static void gram_set_clear(GramSet *set)
{
    if (set->slots.size() > 1024)
        std::vector<uint64_t>().swap(set->slots);
    set->slots.assign(1024, 0);
    if (set->keys.capacity() > 4096)
        std::vector<uint64_t>().swap(set->keys);
    set->keys.clear();
}

static void gram_set_place(GramSet *set, uint64_t key)
{
    size_t mask = set->slots.size() - 1;
    size_t at = static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
    while (set->slots[at] != 0 && set->slots[at] != key)
        at = (at + 1) & mask;
    set->slots[at] = key;
}

static void gram_set_add(GramSet *set, uint64_t key)
{
    size_t mask = set->slots.size() - 1;
    size_t at = static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
    while (set->slots[at] != 0) {
        if (set->slots[at] == key)
            return;
        at = (at + 1) & mask;
    }
    set->slots[at] = key;
    set->keys.push_back(key);
    if (2 * set->keys.size() > set->slots.size()) {
        set->slots.assign(2 * set->slots.size(), 0);
        for (uint64_t k : set->keys)
            gram_set_place(set, k);
    }
}

// Adds the characters and pairs of one normalised column, decoded as they come so that a long text
// costs no more memory than its distinct grams.
static void collect_grams(const std::string &normalized, GramSet *set)
{
    bool has_previous = false;
    int32_t previous = 0;
    for (size_t at = 0; at < normalized.size();) {
        int32_t point = utf8_next_code_point(normalized.data(), normalized.size(), &at);
        if (point == ' ')
            point = gram_space;
        if (has_previous)
            gram_set_add(set, gram_key(previous, point));
        gram_set_add(set, gram_key(point, no_second));
        previous = point;
        has_previous = true;
    }
}

// The grams of the set as the table of short terms takes them, separated by spaces.
static void write_grams(const GramSet *set, std::string *grams)
{
    grams->clear();
    for (uint64_t key : set->keys) {
        if (!grams->empty())
            grams->push_back(' ');
        append_utf8(static_cast<int32_t>(key >> 32), grams);
        int32_t second = static_cast<int32_t>(static_cast<uint32_t>(key));
        if (second != no_second)
            append_utf8(second, grams);
    }
}

// The grams of a message's three columns in the search form, as the table of short terms takes them.
static void message_grams(const std::string columns[3], GramSet *set, std::string *grams)
{
    gram_set_clear(set);
    for (int i = 0; i < 3; i++)
        collect_grams(columns[i], set);
    write_grams(set, grams);
    gram_set_clear(set);
}

// Bytes of a text above which its buffers are given back once it is written.
static const size_t large_text = 1 << 20;

// ---- Search entries ---------------------------------------------------------------------

static const char read_columns_sql[] = "SELECT title, handle, text FROM messages WHERE id = ?1";

// The normalised form of a text column, read from SQLite's own copy.
static std::string normalized_column(sqlite3_stmt *statement, int column)
{
    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return text == nullptr ? std::string() : normalize_text(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

// The statements that add the entries of rows to both search indexes, or remove them, and what they reuse.
struct IndexWriter {
    sqlite3_stmt *read = nullptr;
    sqlite3_stmt *trigrams = nullptr;
    sqlite3_stmt *grams = nullptr;
    bool remove = false;
    GramSet set;
    std::string columns[3], gram_text;
};

// Prepares the statements; removing takes the indexed values, which an external-content and a
// contentless table need to find the entries.
static bool index_writer_open(Store *store, bool remove, IndexWriter *writer)
{
    writer->remove = remove;
    writer->read = prepare(store, read_columns_sql);
    writer->trigrams = prepare(store, remove ? "INSERT INTO messages_fts(messages_fts, rowid, title, handle, text)"
                                               " VALUES('delete', ?1, ?2, ?3, ?4)"
                                             : "INSERT INTO messages_fts(rowid, title, handle, text) VALUES(?1, ?2, ?3, ?4)");
    writer->grams = prepare(store, remove ? "INSERT INTO message_grams(message_grams, rowid, grams) VALUES('delete', ?1, ?2)"
                                          : "INSERT INTO message_grams(rowid, grams) VALUES(?1, ?2)");
    return writer->read != nullptr && writer->trigrams != nullptr && writer->grams != nullptr;
}

static void index_writer_close(IndexWriter *writer)
{
    sqlite3_finalize(writer->read);
    sqlite3_finalize(writer->trigrams);
    sqlite3_finalize(writer->grams);
    writer->read = writer->trigrams = writer->grams = nullptr;
}

// Adds or removes the search entries of one row from its stored title, handle and text, each column
// normalised once for both indexes, SQLite's copy of a long text released once it is normalised.
static bool index_row(Store *store, IndexWriter *w, int64_t id)
{
    for (std::string &column : w->columns)
        std::string().swap(column);   // the last message's columns go before this one's come
    sqlite3_bind_int64(w->read, 1, id);
    if (sqlite3_step(w->read) != SQLITE_ROW) {
        sqlite3_reset(w->read);
        return fail(store, "cannot read the messages");
    }
    for (int i = 0; i < 3; i++)
        w->columns[i] = normalized_column(w->read, i);
    bool large = static_cast<size_t>(sqlite3_column_bytes(w->read, 2)) > large_text;
    sqlite3_reset(w->read);
    if (large) {
        // SQLite keeps its copy of the text for the statement's next use: a new statement lets it go.
        sqlite3_finalize(w->read);
        w->read = prepare(store, read_columns_sql);
        if (w->read == nullptr)
            return false;
    }
    for (std::string &column : w->columns)
        nul_as_space(&column);
    // The grams go first and are let go before the trigram index takes the text, which costs
    // FTS5 a few bytes per character of a long one.
    message_grams(w->columns, &w->set, &w->gram_text);
    sqlite3_bind_int64(w->grams, 1, id);
    bind_text(w->grams, 2, w->gram_text);
    if (!step_done(store, w->grams, "cannot write the short terms' index"))
        return false;
    if (w->gram_text.capacity() > 4096)
        std::string().swap(w->gram_text);
    sqlite3_bind_int64(w->trigrams, 1, id);
    for (int i = 0; i < 3; i++)
        bind_text(w->trigrams, i + 2, w->columns[i]);
    return step_done(store, w->trigrams, "cannot write the search index");
}

// Removing a row's entries costs about as much as adding them: once more than this share of the
// database's rows (and more than a few) would lose theirs, both indexes are made anew at the close
// instead, which costs one pass over every row however many changed.
static const int64_t rebuild_share = 8;
static const int64_t rebuild_minimum = 64;

// Whether the indexes are made anew at the close, counting more stored rows whose entries must go.
static bool rebuilds_index(Store *store, int64_t more)
{
    store->rows_unindexed += more;
    if (!store->rebuild_index && store->rows_unindexed > rebuild_minimum &&
        store->rows_unindexed > store->database_rows / rebuild_share) {
        store->rebuild_index = store->index_was_empty = true;
        std::vector<int64_t>().swap(store->unindexed);
    }
    return store->rebuild_index;
}

// Removes the search entries of a stored row before the row changes or goes; nothing when the
// indexes are made anew at the close anyway.
static bool unindex_row(Store *store, int64_t id)
{
    if (rebuilds_index(store, 1))
        return true;
    IndexWriter writer;
    bool done = index_writer_open(store, true, &writer) && index_row(store, &writer, id);
    index_writer_close(&writer);
    return done;
}

// ---- A new database's indexes, built beside its rows ------------------------------------

static bool stopped(Store *store);

// The search indexes of a new database are built while its rows are written, by threads of their
// own, and copied in at the close.  One thread brings each message into the search form; each
// index is built in parts, the messages dealt out to them in turns of a few, each part by a thread
// in a scratch database beside the database, merged there into one segment.  The copy sets the
// parts' segments side by side in the one index, as FTS5 keeps the segments it writes itself.
// Built in a file of its own, an index reaches the database without the free pages that merging
// it there would leave.
enum IndexKind { gram_index, trigram_index, index_kinds };

// The parts of an index of the kind: the trigrams cost FTS5 about twice what the grams do, and take
// three threads to their two.  The copy rewrites the record of an index's segments; a later library,
// whose FTS5 may record them in a layout of its own, builds each index in one part, copied whole.
static int parts_of(int kind)
{
    if (sqlite3_libversion_number() >= 3042000)
        return 1;
    return kind == trigram_index ? 3 : 2;
}

// Messages dealt to one part before the next one's turn.
static const uint64_t part_turn = 16;

// One message on its way to the parts: its columns as stored, then in the search form.
struct IndexItem {
    int64_t id;
    uint64_t sequence;             // its place in the order the messages came
    std::string columns[3];
    size_t cost;                   // bytes it counts for in the queue
    int users;                     // parts still to take it
};

// One part of an index and the thread that builds it.
struct IndexPart {
    int kind = gram_index;
    std::string path;              // its scratch database
    std::deque<std::shared_ptr<IndexItem>> waiting;
    std::thread thread;
    bool done = false;
};

struct IndexBuild {
    std::mutex mutex;
    std::condition_variable changed;          // anything below changed
    std::deque<std::shared_ptr<IndexItem>> to_normalize;
    int counts[index_kinds] = {};  // the parts of each kind
    std::vector<IndexPart> parts;  // those of the grams first
    std::thread normalizer;
    size_t queued = 0;             // bytes of the messages not yet in both indexes
    uint64_t handed = 0;           // messages handed over
    uint64_t trigrams_added = 0;
    bool closed = false;           // no more messages come
    bool finishing = false;        // closed to be committed: each part merges its index and commits
    bool normalized_all = false;   // the normalising thread has handed on every message
    std::atomic<bool> stopping{false};         // abandoned: the threads stop at their next step
    const std::atomic<bool> *interrupted = nullptr;   // the store's
    bool failed = false;
    std::string error;             // the first failure
};

// Bytes of queued messages past which the writing of rows waits for the builders.
static const size_t build_queue_limit = 4 << 20;

static const char *const index_tables[index_kinds] = {"message_grams", "messages_fts"};
static const char *const index_columns[index_kinds] = {GRAM_COLUMNS, TRIGRAM_COLUMNS};
static const char *const index_inserts[index_kinds] = {
    "INSERT INTO message_grams(rowid, grams) VALUES(?1, ?2)",
    "INSERT INTO messages_fts(rowid, title, handle, text) VALUES(?1, ?2, ?3, ?4)"};

// Stops a part's running statement once the run is abandoned or interrupted.
static int part_should_stop(void *context)
{
    const IndexBuild *build = static_cast<const IndexBuild *>(context);
    return build->stopping || (build->interrupted != nullptr && *build->interrupted) ? 1 : 0;
}

// Opens a part's scratch database, with neither journal nor syncs (the file is thrown away), and
// creates its table, which merges no segments until the end.  The trigram index takes 2 MiB of
// terms between flushes, half the segments to merge at the cost of that memory.  Index pages
// of 4,030 bytes fill four of the database's pages of 1 KiB each; FTS5's 4,050 would take a fifth.
static bool open_part(IndexBuild *build, const IndexPart *part, sqlite3 **db, sqlite3_stmt **insert)
{
    if (sqlite3_open_v2(part->path.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return false;
    sqlite3_progress_handler(*db, 10000, part_should_stop, build);
    std::string table = index_tables[part->kind];
    std::string set = "INSERT INTO " + table + "(" + table + ", rank) VALUES";
    std::string sql = "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -1024; BEGIN;"
                      "CREATE VIRTUAL TABLE " + table + index_columns[part->kind] + ";" +
                      set + "('automerge', 0);" + set + "('crisismerge', 1000);" + set + "('pgsz', 4030);";
    if (part->kind == trigram_index)
        sql += set + "('hashsize', 2097152);";
    return sqlite3_exec(*db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(*db, index_inserts[part->kind], -1, insert, nullptr) == SQLITE_OK;
}

// Brings each message into the search form and deals it to a part of each index.
static void run_normalizer(IndexBuild *build)
{
    std::unique_lock<std::mutex> lock(build->mutex);
    for (;;) {
        build->changed.wait(lock, [build] {
            return build->failed || build->stopping || build->closed || !build->to_normalize.empty();
        });
        if (build->failed || build->stopping || build->to_normalize.empty())
            break;
        std::shared_ptr<IndexItem> item = std::move(build->to_normalize.front());
        build->to_normalize.pop_front();
        lock.unlock();
        for (std::string &column : item->columns) {
            column = normalize_text(column);
            nul_as_space(&column);
        }
        uint64_t turn = item->sequence / part_turn;
        lock.lock();
        for (int kind = 0, first = 0; kind < index_kinds; first += build->counts[kind++])
            build->parts[static_cast<size_t>(first) + turn % static_cast<uint64_t>(build->counts[kind])]
                .waiting.push_back(item);
        build->changed.notify_all();
    }
    build->normalized_all = true;
    build->changed.notify_all();
}

static void run_part(IndexBuild *build, IndexPart *part)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    bool ok = open_part(build, part, &db, &insert);
    std::string error = ok ? "" : db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    GramSet set;
    std::string grams;
    std::unique_lock<std::mutex> lock(build->mutex);
    while (ok) {
        build->changed.wait(lock, [build, part] {
            return build->failed || build->stopping || !part->waiting.empty() || build->normalized_all;
        });
        if (build->failed || build->stopping || part->waiting.empty())
            break;
        std::shared_ptr<IndexItem> item = std::move(part->waiting.front());
        part->waiting.pop_front();
        lock.unlock();
        sqlite3_bind_int64(insert, 1, item->id);
        if (part->kind == gram_index) {
            message_grams(item->columns, &set, &grams);
            bind_text(insert, 2, grams);
        } else {
            for (int i = 0; i < 3; i++)
                bind_text(insert, i + 2, item->columns[i]);
        }
        int status = sqlite3_step(insert);
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
        ok = status == SQLITE_DONE;
        if (!ok)
            error = sqlite3_errmsg(db);
        if (grams.capacity() > 4096)
            std::string().swap(grams);
        lock.lock();
        if (--item->users == 0)
            build->queued -= item->cost;
        if (part->kind == trigram_index)
            build->trigrams_added++;
        build->changed.notify_all();
        lock.unlock();
        item.reset();              // a long text goes before the part waits for the next message
        lock.lock();
    }
    bool merge = ok && build->finishing && !build->failed && !build->stopping;
    lock.unlock();
    sqlite3_finalize(insert);
    if (merge) {
        std::string table = index_tables[part->kind];
        std::string sql = "INSERT INTO " + table + "(" + table + ") VALUES('optimize'); COMMIT;";
        ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok)
            error = sqlite3_errmsg(db);
    }
    if (db != nullptr && sqlite3_close(db) != SQLITE_OK && ok) {
        ok = false;
        error = "cannot close it";
    }
    lock.lock();
    if (!ok && build->interrupted != nullptr && *build->interrupted) {
        // The store reports the interruption itself; the other threads stop too.
        build->stopping = true;
    } else if (!ok && !build->failed && !build->stopping) {
        build->failed = true;
        build->error = part->path + ": " + error;
    }
    part->done = true;
    build->changed.notify_all();
}

// Starts the threads that build a new database's indexes, the parts' files named after the database's own.
static void start_builders(Store *store)
{
    IndexBuild *build = new IndexBuild;
    build->interrupted = &store->interrupted;
    for (int kind = 0; kind < index_kinds; kind++) {
        build->counts[kind] = parts_of(kind);
        for (int i = 0; i < build->counts[kind]; i++) {
            IndexPart part;
            part.kind = kind;
            part.path = store->temporary + (kind == gram_index ? "-grams" : "-trigrams") + std::to_string(i);
            build->parts.push_back(std::move(part));
        }
    }
    store->build = build;
    build->normalizer = std::thread(run_normalizer, build);
    for (IndexPart &part : build->parts)
        part.thread = std::thread(run_part, build, &part);
}

// Hands the message just written to the builders, its text taken from the store; waits while
// too much is queued.
static bool hand_to_builders(Store *store)
{
    IndexBuild *build = store->build;
    std::shared_ptr<IndexItem> item = std::make_shared<IndexItem>();
    item->id = store->message_id;
    item->columns[0] = store->title;
    item->columns[1] = store->handle;
    item->columns[2].swap(store->text);
    // The columns and their search forms, about as long.
    item->cost = 2 * (item->columns[0].size() + item->columns[1].size() + item->columns[2].size()) + 256;
    item->users = index_kinds;
    std::unique_lock<std::mutex> lock(build->mutex);
    if (build->queued > build_queue_limit)
        build->changed.wait(lock, [build] {
            return build->failed || build->stopping || build->queued <= build_queue_limit / 2;
        });
    if (stopped(store))
        return false;
    if (build->failed || build->stopping)
        return fail_with(store, "cannot build the search index: " + build->error);
    item->sequence = build->handed++;
    build->queued += item->cost;
    build->to_normalize.push_back(std::move(item));
    build->changed.notify_all();
    return true;
}

// Waits for the builders to end; true when each part committed its index.
static bool stop_builders(IndexBuild *build, bool finish)
{
    {
        std::lock_guard<std::mutex> lock(build->mutex);
        build->closed = true;
        build->finishing = finish;
        if (!finish)
            build->stopping = true;
        build->changed.notify_all();
    }
    if (build->normalizer.joinable())
        build->normalizer.join();
    for (IndexPart &part : build->parts)
        if (part.thread.joinable())
            part.thread.join();
    return !build->failed;
}

static void remove_builder_files(IndexBuild *build)
{
    for (const IndexPart &part : build->parts)
        for (const char *suffix : {"", "-journal"})
            remove_entry((part.path + suffix).c_str());
}

// The shadow tables of an index that hold its entries; its configuration stays the database's own.
static const char *const entry_tables[] = {"_data", "_idx", "_docsize"};

// The rows of an index's data that hold its totals and the record of its segments; a segment's
// pages and their index have ids of the segment's number shifted by 37 bits.
static const int64_t averages_row = 1;
static const int64_t structure_row = 10;
static const int segment_shift = 37;

// Reads one of SQLite's variable-length integers; false when the bytes end first.
static bool read_varint(const std::string &bytes, size_t *at, uint64_t *value)
{
    uint64_t v = 0;
    for (int i = 0; i < 9; i++) {
        if (*at >= bytes.size())
            return false;
        uint8_t byte = static_cast<uint8_t>(bytes[(*at)++]);
        if (i == 8) {
            *value = v << 8 | byte;
            return true;
        }
        v = v << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0)
            break;
    }
    *value = v;
    return true;
}

static void write_varint(uint64_t value, std::string *out)
{
    uint8_t bytes[9];
    int count = 0;
    if (value >> 56 != 0) {
        bytes[8] = static_cast<uint8_t>(value);
        value >>= 8;
        for (int i = 7; i >= 0; i--, value >>= 7)
            bytes[i] = static_cast<uint8_t>((value & 0x7F) | 0x80);
        count = 9;
    } else {
        uint8_t reversed[9];
        do {
            reversed[count++] = static_cast<uint8_t>((value & 0x7F) | 0x80);
            value >>= 7;
        } while (value != 0);
        reversed[0] &= 0x7F;
        for (int i = 0; i < count; i++)
            bytes[i] = reversed[count - 1 - i];
    }
    out->append(reinterpret_cast<const char *>(bytes), static_cast<size_t>(count));
}

// One segment of an index as its record of segments lists it.
struct Segment {
    uint64_t level, id, first_page, last_page;
};

// Reads an index's record of segments: a 4-byte cookie, the counts of levels, segments and writes,
// then each level's merge count and segments.  False for a record of any other layout.
static bool read_segments(const std::string &record, uint64_t *writes, std::vector<Segment> *segments)
{
    size_t at = 4;
    uint64_t levels, count;
    if (record.size() < 4 || record.compare(0, 4, std::string("\xFF\x00\x00\x01", 4)) == 0 ||
        !read_varint(record, &at, &levels) || !read_varint(record, &at, &count) || !read_varint(record, &at, writes))
        return false;
    for (uint64_t level = 0; level < levels; level++) {
        uint64_t merging, in_level;
        if (!read_varint(record, &at, &merging) || !read_varint(record, &at, &in_level) || in_level > count)
            return false;
        for (uint64_t i = 0; i < in_level; i++) {
            Segment segment = {level, 0, 0, 0};
            if (!read_varint(record, &at, &segment.id) || !read_varint(record, &at, &segment.first_page) ||
                !read_varint(record, &at, &segment.last_page))
                return false;
            segments->push_back(segment);
        }
    }
    return at == record.size();
}

// Returns the block of a row of an index's data, empty when there is none.
static bool read_block(Store *store, const std::string &table, int64_t id, std::string *block)
{
    sqlite3_stmt *read = prepare(store, ("SELECT block FROM " + table + " WHERE id = ?1").c_str());
    if (read == nullptr)
        return false;
    sqlite3_bind_int64(read, 1, id);
    int status = sqlite3_step(read);
    block->clear();
    if (status == SQLITE_ROW && sqlite3_column_bytes(read, 0) > 0)
        block->assign(static_cast<const char *>(sqlite3_column_blob(read, 0)),
                      static_cast<size_t>(sqlite3_column_bytes(read, 0)));
    sqlite3_finalize(read);
    return status == SQLITE_ROW || status == SQLITE_DONE || fail(store, "cannot read the built search index");
}

// Runs a statement of integer parameters.
static bool run_with_ids(Store *store, const std::string &sql, std::initializer_list<int64_t> ids)
{
    sqlite3_stmt *statement = prepare(store, sql.c_str());
    if (statement == nullptr)
        return false;
    int index = 1;
    for (int64_t id : ids)
        sqlite3_bind_int64(statement, index++, id);
    bool done = step_done(store, statement, "cannot copy the built search index");
    sqlite3_finalize(statement);
    return done;
}

// Copies the parts of one index, each attached by its name, into the database's table: every
// segment under a number of its own, the row sizes, the totals added up and one record of all the
// segments, each at its level, under the cookie of the database's configuration.
static bool copy_index_parts(Store *store, int kind, const std::vector<std::string> &names)
{
    std::string table = index_tables[kind];
    std::string data = "main." + table + "_data";
    std::string cookie;
    if (!read_block(store, data, structure_row, &cookie))
        return false;
    cookie.resize(4);
    for (const char *part : entry_tables)
        if (!run(store, ("DELETE FROM main." + table + part).c_str(), "cannot copy the built search index"))
            return false;
    std::vector<Segment> segments;
    std::vector<uint64_t> totals;
    uint64_t writes = 0;
    for (const std::string &name : names) {
        std::string built = name + "." + table;
        std::string record, averages;
        std::vector<Segment> found;
        uint64_t part_writes = 0;
        if (!read_block(store, built + "_data", structure_row, &record) ||
            !read_block(store, built + "_data", averages_row, &averages))
            return false;
        if (!read_segments(record, &part_writes, &found))
            return fail_with(store, "cannot copy the built search index: its record of segments is of an unknown layout");
        writes += part_writes;
        size_t at = 0;
        for (size_t i = 0; at < averages.size(); i++) {
            uint64_t value;
            if (!read_varint(averages, &at, &value))
                return fail_with(store, "cannot copy the built search index: its totals are cut short");
            if (i == totals.size())
                totals.push_back(0);
            totals[i] += value;
        }
        for (Segment segment : found) {
            int64_t id = static_cast<int64_t>(segments.size()) + 1;
            int64_t from = static_cast<int64_t>(segment.id) << segment_shift;
            if (!run_with_ids(store,
                              "INSERT INTO " + data + "(id, block) SELECT id - ?2 + ?1, block FROM " + built +
                                  "_data WHERE id >= ?2 AND id < ?3",
                              {id << segment_shift, from, from + (int64_t(1) << segment_shift)}) ||
                !run_with_ids(store,
                              "INSERT INTO main." + table + "_idx(segid, term, pgno) SELECT ?1, term, pgno FROM " +
                                  built + "_idx WHERE segid = ?2",
                              {id, static_cast<int64_t>(segment.id)}))
                return false;
            segment.id = static_cast<uint64_t>(id);
            segments.push_back(segment);
        }
        if (!run(store, ("INSERT INTO main." + table + "_docsize SELECT * FROM " + built + "_docsize").c_str(),
                 "cannot copy the built search index"))
            return false;
    }
    std::string sums;
    for (uint64_t total : totals)
        write_varint(total, &sums);
    uint64_t levels = 0;
    for (const Segment &segment : segments)
        levels = std::max(levels, segment.level + 1);
    std::string record = cookie;
    write_varint(levels, &record);
    write_varint(segments.size(), &record);
    write_varint(writes, &record);
    for (uint64_t level = 0; level < levels; level++) {
        std::vector<const Segment *> in_level;
        for (const Segment &segment : segments)
            if (segment.level == level)
                in_level.push_back(&segment);
        write_varint(0, &record);
        write_varint(in_level.size(), &record);
        for (const Segment *segment : in_level) {
            write_varint(segment->id, &record);
            write_varint(segment->first_page, &record);
            write_varint(segment->last_page, &record);
        }
    }
    sqlite3_stmt *write = prepare(store, ("INSERT INTO " + data + "(id, block) VALUES(?1, ?2)").c_str());
    if (write == nullptr)
        return false;
    bool done = true;
    const std::string *blocks[] = {&sums, &record};
    const int64_t rows[] = {averages_row, structure_row};
    for (int i = 0; i < 2 && done; i++) {
        sqlite3_bind_int64(write, 1, rows[i]);
        sqlite3_bind_blob(write, 2, blocks[i]->data(), static_cast<int>(blocks[i]->size()), SQLITE_STATIC);
        done = step_done(store, write, "cannot copy the built search index");
    }
    sqlite3_finalize(write);
    return done;
}

// The names the parts' databases are attached by while their indexes are copied in.
static std::string built_name(size_t part)
{
    return "built_" + std::to_string(part);
}

// Ends the builders once every message is in both indexes, showing their progress, and copies each
// index's parts into the database in place of its empty table: one part whole, several side by side.
static bool finish_builders(Store *store)
{
    IndexBuild *build = store->build;
    progress_stage("messages indexed", build->handed);
    bool merging = false;
    {
        std::unique_lock<std::mutex> lock(build->mutex);
        build->closed = true;
        build->finishing = true;
        build->changed.notify_all();
        auto all_done = [build] {
            for (const IndexPart &part : build->parts)
                if (!part.done)
                    return false;
            return true;
        };
        while (!all_done() && !build->failed) {
            // A signal's interruption is seen here too, and passed to the builders.
            build->changed.wait_for(lock, std::chrono::milliseconds(100));
            if (store->interrupted)
                build->stopping = true;
            if (!merging && build->trigrams_added == build->handed) {
                merging = true;
                progress_stage("merging the search indexes", 0);
            } else if (!merging) {
                progress_update(build->trigrams_added);
            }
        }
    }
    if (!merging)
        progress_stage("merging the search indexes", 0);
    bool built = stop_builders(build, true);
    if (stopped(store))
        return false;
    if (!built)
        return fail_with(store, "cannot build the search index: " + build->error);
    sqlite3_stmt *attach = prepare(store, "ATTACH ?1 AS ?2");
    if (attach == nullptr)
        return false;
    bool done = true;
    for (size_t i = 0; i < build->parts.size() && done; i++) {
        std::string name = built_name(i);
        sqlite3_bind_text(attach, 1, build->parts[i].path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(attach, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        done = step_done(store, attach, "cannot read the built search index");
    }
    sqlite3_finalize(attach);
    for (int kind = 0, first = 0; kind < index_kinds && done; first += build->counts[kind++]) {
        std::vector<std::string> names;
        for (int part = 0; part < build->counts[kind]; part++)
            names.push_back(built_name(static_cast<size_t>(first + part)));
        if (names.size() > 1) {
            done = copy_index_parts(store, kind, names);
            continue;
        }
        std::string sql;
        for (const char *part : entry_tables) {
            std::string table = std::string(index_tables[kind]) + part;
            sql += "DELETE FROM main." + table + "; INSERT INTO main." + table + " SELECT * FROM " + names[0] + "." +
                   table + ";";
        }
        done = run(store, sql.c_str(), "cannot copy the built search index");
    }
    return done;
}

// Lets go of the parts' databases once the transaction that read them has ended.
static void detach_builders(Store *store)
{
    for (size_t i = 0; i < store->build->parts.size(); i++)
        run_with_id(store, ("DETACH " + built_name(i)).c_str(), 0, "cannot detach a built search index");
}

// ---- The board and the schema ------------------------------------------------------------

// Finds the board of the label and writes its fields where they differ, or adds the board.
static bool open_board(Store *store, const StoreBoard *board)
{
    sqlite3_stmt *find = prepare(store, "SELECT id, idx_name IS ?2, bbs_name IS ?3, utc_offset IS ?4,"
                                        " record_count IS ?5, exported_by IS ?6 FROM boards WHERE label = ?1");
    if (find == nullptr)
        return false;
    const char *fields[] = {board->label, board->idx_name, board->bbs_name, board->utc_offset};
    for (int i = 0; i < 4; i++)
        sqlite3_bind_text(find, i + 1, fields[i], -1, SQLITE_STATIC);
    sqlite3_bind_int64(find, 5, board->record_count);
    sqlite3_bind_text(find, 6, board->exported_by, -1, SQLITE_STATIC);
    int status = sqlite3_step(find);
    bool same = true;
    store->board_id = 0;
    if (status == SQLITE_ROW) {
        store->board_id = sqlite3_column_int64(find, 0);
        for (int i = 1; i <= 5; i++)
            same = same && sqlite3_column_int(find, i) != 0;
    }
    sqlite3_finalize(find);
    if (status != SQLITE_ROW && status != SQLITE_DONE)
        return fail(store, "cannot read the boards");
    if (store->board_id != 0 && same)
        return true;
    sqlite3_stmt *write = prepare(store,
                                  store->board_id != 0
                                      ? "UPDATE boards SET label = ?2, idx_name = ?3, bbs_name = ?4, utc_offset = ?5,"
                                        " record_count = ?6, exported_by = ?7 WHERE id = ?1"
                                      : "INSERT INTO boards(label, idx_name, bbs_name, utc_offset, record_count,"
                                        " exported_by) VALUES(?2, ?3, ?4, ?5, ?6, ?7)");
    if (write == nullptr)
        return false;
    sqlite3_bind_int64(write, 1, store->board_id);
    for (int i = 0; i < 4; i++)
        sqlite3_bind_text(write, i + 2, fields[i], -1, SQLITE_STATIC);
    sqlite3_bind_int64(write, 6, board->record_count);
    sqlite3_bind_text(write, 7, board->exported_by, -1, SQLITE_STATIC);
    bool done = step_done(store, write, "cannot write the board");
    sqlite3_finalize(write);
    if (store->board_id == 0)
        store->board_id = sqlite3_last_insert_rowid(store->db);
    return done;
}

// Keeps the number and id of every row the board holds, and counts the rows of the database.
static bool read_stored_rows(Store *store)
{
    sqlite3_stmt *count = prepare(store, "SELECT count(*) FROM messages");
    if (count == nullptr)
        return false;
    int counted = sqlite3_step(count);
    store->database_rows = counted == SQLITE_ROW ? sqlite3_column_int64(count, 0) : 0;
    sqlite3_finalize(count);
    if (counted != SQLITE_ROW)
        return fail(store, "cannot count the messages");
    sqlite3_stmt *read = prepare(store, "SELECT number, id FROM messages WHERE board_id = ?1");
    if (read == nullptr)
        return false;
    sqlite3_bind_int64(read, 1, store->board_id);
    int status;
    while ((status = sqlite3_step(read)) == SQLITE_ROW)
        store->stored[static_cast<uint32_t>(sqlite3_column_int64(read, 0))] = sqlite3_column_int64(read, 1);
    sqlite3_finalize(read);
    store->keeps_written = !store->stored.empty();
    return status == SQLITE_DONE || fail(store, "cannot read the messages");
}

static const char insert_message_sql[] =
    "INSERT INTO messages(board_id, number, title, user_id, handle, posted, posted_fields, logically_deleted,"
    " physically_deleted, reply_to, text, text_length, replaced, text_sha256, parent_id, thread_id, thread_depth)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";

// The same parameters, ?1 the row's id instead of the board's.
static const char update_message_sql[] =
    "UPDATE messages SET number = ?2, title = ?3, user_id = ?4, handle = ?5, posted = ?6, posted_fields = ?7,"
    " logically_deleted = ?8, physically_deleted = ?9, reply_to = ?10, text = ?11, text_length = ?12,"
    " replaced = ?13, text_sha256 = ?14 WHERE id = ?1";

// The columns of a stored message in the order of the parameters above, whether it has an attachment,
// and its links.
static const char read_message_sql[] =
    "SELECT title, user_id, handle, posted, posted_fields, logically_deleted, physically_deleted, reply_to,"
    " text_length, replaced, text_sha256, EXISTS(SELECT 1 FROM attachments WHERE message_id = ?1),"
    " parent_id, thread_id, thread_depth FROM messages WHERE id = ?1";

static bool prepare_statements(Store *store)
{
    store->insert_message = prepare(store, insert_message_sql);
    store->update_message = prepare(store, update_message_sql);
    store->read_message = prepare(store, read_message_sql);
    store->insert_attachment = prepare(store,
        "INSERT INTO attachments(message_id, name, stored_name, size, modified, data, sha256)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, NULL)");
    store->set_sha256 = prepare(store, "UPDATE attachments SET sha256 = ?1 WHERE message_id = ?2");
    return !store->failed;
}

static std::string hex_digest(sha256_ctx *sha)
{
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(sha, sizeof digest, digest);
    return lower_hex(digest, sizeof digest);
}

static std::string text_digest(const void *bytes, size_t size)
{
    sha256_ctx sha;
    sha256_init(&sha);
    sha256_update(&sha, size, static_cast<const uint8_t *>(bytes));
    return hex_digest(&sha);
}

// The SQL function sha256_hex(text) of an upgrade: the digest of the stored bytes in lower-case hex.
static void sql_text_digest(sqlite3_context *context, int, sqlite3_value **values)
{
    const void *bytes = sqlite3_value_blob(values[0]);
    std::string digest = text_digest(bytes, static_cast<size_t>(sqlite3_value_bytes(values[0])));
    sqlite3_result_text(context, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
}

// Returns whether the database holds the table.
static bool has_table(Store *store, const char *name, bool *found)
{
    sqlite3_stmt *read = prepare(store, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (read == nullptr)
        return false;
    sqlite3_bind_text(read, 1, name, -1, SQLITE_STATIC);
    int status = sqlite3_step(read);
    *found = status == SQLITE_ROW;
    sqlite3_finalize(read);
    return status == SQLITE_ROW || status == SQLITE_DONE || fail(store, "cannot read the schema");
}

// Creates the schema in a new database, or brings that of an earlier version up to this one within
// the transaction: the digest of every text is computed, and the search indexes are made anew at
// the close, from rows whose entries an earlier version may have made by other rules.  A database
// of this version is left untouched, so that a run that changes nothing writes nothing.
static bool prepare_schema(Store *store)
{
    sqlite3_stmt *read = prepare(store, "PRAGMA user_version");
    if (read == nullptr)
        return false;
    int status = sqlite3_step(read);
    int version = status == SQLITE_ROW ? sqlite3_column_int(read, 0) : 0;
    sqlite3_finalize(read);
    if (status != SQLITE_ROW)
        return fail(store, "cannot read the schema version");
    if (version > schema_version)
        return fail_with(store, "the database has schema version " + std::to_string(version) +
                                    ", from a later quastorn-export; this one writes version " +
                                    std::to_string(schema_version) + ": export with the later version");
    if (version == schema_version)
        return true;
    bool has_messages = false;
    if (!has_table(store, "messages", &has_messages))
        return false;
    if (!has_messages) {
        store->index_was_empty = true;
        store->indexes_at_close = !store->temporary.empty();
        return run(store, (store->indexes_at_close ? std::string(TABLES_SQL) + search_sql : schema_sql).c_str(),
                   "cannot create the tables");
    }
    // The rows move to a table of the new columns, which takes the old one's name; the views and
    // indexes go with the old table and come back with the schema.
    store->rebuild_index = store->index_was_empty = true;
    return (version > 0 || run(store, "DROP TABLE IF EXISTS message_grams;", "cannot upgrade the schema")) &&
           (sqlite3_create_function(store->db, "sha256_hex", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                    sql_text_digest, nullptr, nullptr) == SQLITE_OK ||
            fail(store, "cannot upgrade the schema")) &&
           run(store,
               "DROP VIEW IF EXISTS threads; DROP VIEW IF EXISTS message_search;"
               " DROP VIEW IF EXISTS short_term_search;"
               "CREATE TABLE messages_upgraded" MESSAGES_COLUMNS ";"
               "INSERT INTO messages_upgraded(id, board_id, number, title, user_id, handle, posted, posted_fields,"
               " logically_deleted, physically_deleted, reply_to, parent_id, thread_id, thread_depth, text_length,"
               " replaced, text_sha256, text) SELECT id, board_id, number, title, user_id, handle, posted,"
               " posted_fields, logically_deleted, physically_deleted, reply_to, parent_id, thread_id, thread_depth,"
               " text_length, replaced, sha256_hex(text), text FROM messages ORDER BY id;"
               "DROP TABLE messages;"
               "ALTER TABLE messages_upgraded RENAME TO messages;",
               "cannot upgrade the schema") &&
           run(store, schema_sql.c_str(), "cannot upgrade the schema");
}

// Finalises the statements and closes the connection; true when SQLite closed it whole.
static bool close_database(Store *store)
{
    for (sqlite3_stmt **statement : {&store->insert_message, &store->insert_attachment, &store->set_sha256,
                                     &store->read_message, &store->update_message}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    if (store->blob != nullptr)
        sqlite3_blob_close(store->blob);
    store->blob = nullptr;
    if (store->db == nullptr)
        return true;
    if (!sqlite3_get_autocommit(store->db))
        sqlite3_exec(store->db, "ROLLBACK", nullptr, nullptr, nullptr);
    bool closed = sqlite3_close(store->db) == SQLITE_OK;
    store->db = nullptr;
    return closed;
}

// Ends the store: rolled back unless committed, closed, and a new database's own file removed.
static void discard(Store *store)
{
    if (interruptible_store == store)
        interruptible_store = nullptr;
    if (store->build != nullptr) {
        stop_builders(store->build, false);
        remove_builder_files(store->build);
        delete store->build;
        store->build = nullptr;
    }
    close_database(store);
    if (!store->temporary.empty()) {
        for (const char *suffix : {"-journal", "-wal", "-shm"})
            remove_entry((store->temporary + suffix).c_str());
        remove_entry(store->temporary.c_str());
    }
    delete store;
}

Store *store_open(const char *path, const StoreBoard *board, char *error, size_t error_size)
{
    Store *store = new Store();
    store->path = path;
    store->no_attachment_data = board->no_attachment_data;
    store->threads = board->threads;
    // A new database is written in a file of this run's own, created beside the name, and moved to the
    // name only once it is complete: another run never sees it unfinished, and a run that fails removes
    // nothing but its own file.  A database at the name is updated in place.
    if (!entry_exists(path)) {
        char *temporary = nullptr;
        int fd = create_beside(path, &temporary);
        if (fd < 0) {
            fail_with(store, std::string("cannot create it: ") + strerror(errno));
        } else {
            close_file(fd);
            store->temporary = temporary;
            xfree(temporary);
        }
    }
    bool in_place = store->temporary.empty();
    if (store->failed) {
    } else if (sqlite3_open_v2(in_place ? path : store->temporary.c_str(), &store->db,
                               SQLITE_OPEN_READWRITE | (in_place ? SQLITE_OPEN_CREATE : 0), nullptr) != SQLITE_OK) {
        fail(store, "cannot open the database");
    } else {
        sqlite3_extended_result_codes(store->db, 1);
        sqlite3_busy_timeout(store->db, 5000);
        // The indexes built beside a new database's rows are copied into its tables of the indexes.
        sqlite3_db_config(store->db, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
        // The write-ahead log lets readers go on reading the database as it was while the run writes.
        // A new database has pages of 1 KiB: a text's first part shares its row's page with others,
        // and smaller pages leave less of each unused.
        if ((in_place ? run(store, "PRAGMA journal_mode = WAL", "cannot begin the transaction")
                      : run(store, "PRAGMA page_size = 1024", "cannot set the page size")) &&
            run(store, "BEGIN IMMEDIATE", "cannot begin the transaction") &&
            run(store, "PRAGMA cache_size = -16384", "cannot set the cache size") && prepare_schema(store) &&
            open_board(store, board) && read_stored_rows(store) && prepare_statements(store) && !in_place &&
            store->index_was_empty && !store->rebuild_index && sqlite3_threadsafe() != 0) {
            // The tables of a new database are committed before its rows come, so that no index of
            // the transaction that copies the built ones in holds anything of its own to write.  Its
            // rows are appended, which needs few pages in memory: the builders have the memory instead.
            if (run(store, "COMMIT", "cannot create the tables") &&
                run(store, "BEGIN IMMEDIATE", "cannot begin the transaction") &&
                run(store, "PRAGMA cache_size = -4096", "cannot set the cache size"))
                start_builders(store);
        }
    }
    if (store->failed) {
        copy_error(store->error, error, error_size);
        discard(store);
        return nullptr;
    }
    interruptible_store = store;
    return store;
}

// ---- Messages -------------------------------------------------------------------------

StoredMessage stored_message(uint32_t number, const MessageHeader *header, const char *title, const char *user_id,
                             const char *handle, const char *posted)
{
    const struct tm *t = &header->posted;
    return StoredMessage{number,
                         title,
                         user_id,
                         handle,
                         posted,
                         {t->tm_year, t->tm_mon + 1, t->tm_mday, t->tm_wday, t->tm_hour, t->tm_min, t->tm_sec},
                         header->logically_deleted != 0,
                         header->physically_deleted != 0,
                         header->reply_to > 0 ? header->reply_to : 0,
                         header->text_length};
}

StoredAttachment stored_attachment(const MessageHeader *header, const char *name, const char *modified)
{
    return StoredAttachment{name, header->binary_name, strlen(header->binary_name), header->binary_size, modified};
}

// Fails a store that a signal interrupted; returns whether it has failed.
static bool stopped(Store *store)
{
    if (store->interrupted && !store->failed)
        fail_with(store, "interrupted");
    return store->failed;
}

// Removes the stored attachment of the last message when this run gave it none.
static bool drop_unclaimed_attachment(Store *store)
{
    int64_t id = store->unclaimed_attachment;
    store->unclaimed_attachment = 0;
    return id == 0 ||
           run_with_id(store, "DELETE FROM attachments WHERE message_id = ?1", id, "cannot delete an attachment");
}

bool store_message_begin(Store *store, const StoredMessage *message)
{
    if (stopped(store) || !drop_unclaimed_attachment(store))
        return false;
    store->in_message = true;
    store->message_id = 0;
    store->skipping = !store->numbers.insert(message->number).second;
    store->number = message->number;
    store->title = message->title;
    store->user_id = message->user_id;
    store->handle = message->handle;
    store->has_posted = message->posted != nullptr;
    store->posted = store->has_posted ? message->posted : "";
    const int *f = message->posted_fields;
    char fields[96];
    snprintf(fields, sizeof fields, "[%d,%d,%d,%d,%d,%d,%d]", f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
    store->posted_fields = fields;
    store->logically_deleted = message->logically_deleted;
    store->physically_deleted = message->physically_deleted;
    store->reply_to = message->reply_to;
    store->text_length = message->text_length;
    store->text.clear();
    return true;
}

bool store_text(Store *store, const char *utf8, size_t size)
{
    if (stopped(store))
        return false;
    if (store->skipping)
        return true;
    // A text SQLite cannot hold fails here, before it is all in memory.
    size_t limit = static_cast<size_t>(sqlite3_limit(store->db, SQLITE_LIMIT_LENGTH, -1));
    if (size > limit - std::min(limit, store->text.size()))
        return fail_with(store, "the text of message " + std::to_string(store->number) + " exceeds SQLite's limit of " +
                                    std::to_string(limit) + " bytes");
    store->text.append(utf8, size);
    return true;
}

void store_text_sink(void *store, const char *utf8, size_t size)
{
    store_text(static_cast<Store *>(store), utf8, size);
}

// The column's integer, or the value given for null.
static int64_t column_or(sqlite3_stmt *statement, int column, int64_t null_value)
{
    return sqlite3_column_type(statement, column) == SQLITE_NULL ? null_value : sqlite3_column_int64(statement, column);
}

// Whether a column holds exactly the text.
static bool column_is(sqlite3_stmt *statement, int column, const std::string &text)
{
    return sqlite3_column_type(statement, column) == SQLITE_TEXT &&
           static_cast<size_t>(sqlite3_column_bytes(statement, column)) == text.size() &&
           memcmp(sqlite3_column_text(statement, column), text.data(), text.size()) == 0;
}

// Whether a column holds exactly the integer, or null when has_value is false.
static bool column_is(sqlite3_stmt *statement, int column, int64_t value, bool has_value = true)
{
    if (!has_value)
        return sqlite3_column_type(statement, column) == SQLITE_NULL;
    return sqlite3_column_type(statement, column) == SQLITE_INTEGER && sqlite3_column_int64(statement, column) == value;
}

// What the message's stored row has of it: whether it differs, whether its indexed columns do,
// whether the row has an attachment, and its links, which an update leaves as they are.  The read
// statement is reset before it returns.
struct RowDifference {
    bool differs;
    bool indexed_differ;
    bool has_attachment;
    int64_t parent_id, thread_id, depth;   // as in ThreadEntry
};

// Adds the row that the current message is written to, or compared with, and its stored links to the
// rows written, when they are kept.
static void add_written(Store *store, int64_t parent_id, int64_t thread_id, int64_t depth)
{
    if (store->keeps_written)
        store->written.push_back(
            ThreadEntry{store->message_id, store->number, store->reply_to, 0, 0, 0, parent_id, thread_id, depth});
}

static bool compare_message(Store *store, int64_t id, const std::string &digest, uint64_t replaced,
                            RowDifference *difference)
{
    sqlite3_stmt *s = store->read_message;
    sqlite3_bind_int64(s, 1, id);
    if (sqlite3_step(s) != SQLITE_ROW) {
        fail(store, "cannot read a message");
        sqlite3_reset(s);
        return false;
    }
    difference->indexed_differ = !column_is(s, 0, store->title) || !column_is(s, 2, store->handle) ||
                                 !column_is(s, 10, digest);
    difference->differs =
        difference->indexed_differ || !column_is(s, 1, store->user_id) ||
        (store->has_posted ? !column_is(s, 3, store->posted) : sqlite3_column_type(s, 3) != SQLITE_NULL) ||
        !column_is(s, 4, store->posted_fields) || !column_is(s, 5, store->logically_deleted ? 1 : 0) ||
        !column_is(s, 6, store->physically_deleted ? 1 : 0) || !column_is(s, 7, store->reply_to, store->reply_to != 0) ||
        !column_is(s, 8, store->text_length) || !column_is(s, 9, static_cast<int64_t>(replaced));
    difference->has_attachment = sqlite3_column_int(s, 11) != 0;
    difference->parent_id = column_or(s, 12, 0);
    difference->thread_id = column_or(s, 13, -1);
    difference->depth = column_or(s, 14, -1);
    sqlite3_reset(s);
    return true;
}

// Writes the message's values to a statement of the parameters of insert_message_sql.
static bool write_message(Store *store, sqlite3_stmt *s, int64_t first, const std::string &digest, uint64_t replaced,
                          const char *what)
{
    sqlite3_bind_int64(s, 1, first);
    sqlite3_bind_int64(s, 2, store->number);
    bind_text(s, 3, store->title);
    bind_text(s, 4, store->user_id);
    bind_text(s, 5, store->handle);
    if (store->has_posted)
        bind_text(s, 6, store->posted);
    bind_text(s, 7, store->posted_fields);
    sqlite3_bind_int(s, 8, store->logically_deleted ? 1 : 0);
    sqlite3_bind_int(s, 9, store->physically_deleted ? 1 : 0);
    if (store->reply_to != 0)
        sqlite3_bind_int64(s, 10, store->reply_to);
    bind_text(s, 11, store->text);
    sqlite3_bind_int64(s, 12, store->text_length);
    sqlite3_bind_int64(s, 13, static_cast<int64_t>(replaced));
    bind_text(s, 14, digest);
    return step_done(store, s, what);
}

// A new row's place in its thread as the base's replies give it, when its parent was written
// before it, so that the close, which links every row by the thread rule, finds the row right and
// need not rewrite it, text and all; nothing (all null) without the base's replies.  The row's id is
// the one SQLite gives a new table's next row; a guess that proves wrong is mended at the close.
static ThreadLink guess_link(Store *store)
{
    ThreadLink link = {};
    if (store->build == nullptr || store->threads == nullptr)
        return link;
    link.id = store->last_new_id + 1;
    link.thread_id = link.id;
    uint32_t parent = thread_place(store->threads, store->number, store->reply_to).parent;
    auto up = parent != 0 ? store->links.find(parent) : store->links.end();
    if (up != store->links.end()) {
        link.parent_id = up->second.id;
        link.thread_id = up->second.thread_id;
        link.depth = up->second.depth + 1;
    }
    return link;
}

bool store_message_end(Store *store, uint64_t replaced)
{
    if (store->failed)
        return false;
    store->in_message = false;
    if (store->skipping)
        return true;
    std::string digest = text_digest(store->text.data(), store->text.size());
    bool large = store->text.capacity() > large_text;
    auto found = store->stored.find(store->number);
    if (found == store->stored.end()) {
        ThreadLink link = guess_link(store);
        if (link.parent_id != 0)
            sqlite3_bind_int64(store->insert_message, 15, link.parent_id);
        if (link.thread_id != 0) {
            sqlite3_bind_int64(store->insert_message, 16, link.thread_id);
            sqlite3_bind_int(store->insert_message, 17, link.depth);
        }
        if (!write_message(store, store->insert_message, store->board_id, digest, replaced, "cannot write a message"))
            return false;
        store->message_id = store->last_new_id = sqlite3_last_insert_rowid(store->db);
        if (link.thread_id != 0)
            store->links[store->number] = link;
        add_written(store, link.parent_id, link.thread_id != 0 ? link.thread_id : -1,
                    link.thread_id != 0 ? link.depth : -1);
        if (store->build != nullptr) {
            if (!hand_to_builders(store))
                return false;
        } else if (!store->rebuild_index) {
            store->unindexed.push_back(store->message_id);
        }
    } else {
        // A stored row is rewritten only when it differs, its search entries only when its indexed columns do.
        store->message_id = found->second;
        RowDifference difference;
        if (!compare_message(store, store->message_id, digest, replaced, &difference))
            return false;
        add_written(store, difference.parent_id, difference.thread_id, difference.depth);
        if (difference.has_attachment)
            store->unclaimed_attachment = store->message_id;
        if (difference.indexed_differ) {
            if (!unindex_row(store, store->message_id))
                return false;
            if (!store->rebuild_index)
                store->unindexed.push_back(store->message_id);
        }
        if (difference.differs &&
            !write_message(store, store->update_message, store->message_id, digest, replaced, "cannot update a message"))
            return false;
    }
    // A long text is not kept for the messages after it: neither its buffer nor the statements' copies of
    // the row, which SQLite keeps for a statement's next use.
    if (large) {
        std::string().swap(store->text);
        sqlite3_finalize(store->insert_message);
        sqlite3_finalize(store->update_message);
        store->insert_message = prepare(store, insert_message_sql);
        store->update_message = prepare(store, update_message_sql);
        return store->insert_message != nullptr && store->update_message != nullptr;
    }
    return true;
}

bool store_message_digest(Store *store, const unsigned char *digest, uint64_t replaced, bool *settled)
{
    *settled = false;
    if (store->failed)
        return false;
    if (store->skipping) {
        store->in_message = false;
        *settled = true;
        return true;
    }
    auto found = store->stored.find(store->number);
    if (found == store->stored.end())
        return true;
    RowDifference difference;
    if (!compare_message(store, found->second, lower_hex(digest, SHA256_DIGEST_SIZE), replaced, &difference))
        return false;
    if (difference.differs)
        return true;
    store->in_message = false;
    store->message_id = found->second;
    add_written(store, difference.parent_id, difference.thread_id, difference.depth);
    if (difference.has_attachment)
        store->unclaimed_attachment = store->message_id;
    *settled = true;
    return true;
}

int64_t store_board_rows(const Store *store)
{
    return static_cast<int64_t>(store->stored.size());
}

// ---- Attachments -----------------------------------------------------------------------

// Takes the stored attachment of the message for this one when both keep their data or neither does,
// its metadata written where it differs; otherwise the stored row goes and reused is false.
static bool claim_attachment(Store *store, const StoredAttachment *attachment, bool keep_data, bool *reused)
{
    *reused = false;
    sqlite3_stmt *read = prepare(store, "SELECT name, stored_name, size, modified, data IS NULL, length(data), sha256"
                                        " FROM attachments WHERE message_id = ?1");
    if (read == nullptr)
        return false;
    sqlite3_bind_int64(read, 1, store->message_id);
    if (sqlite3_step(read) != SQLITE_ROW) {
        sqlite3_finalize(read);
        return fail(store, "cannot read an attachment");
    }
    bool same_kind = (sqlite3_column_int(read, 4) != 0) == !keep_data;
    bool same_metadata =
        column_is(read, 0, attachment->name) && sqlite3_column_type(read, 1) == SQLITE_BLOB &&
        static_cast<size_t>(sqlite3_column_bytes(read, 1)) == attachment->stored_name_size &&
        memcmp(sqlite3_column_blob(read, 1), attachment->stored_name, attachment->stored_name_size) == 0 &&
        column_is(read, 2, static_cast<int64_t>(attachment->size)) &&
        (attachment->modified != nullptr ? column_is(read, 3, attachment->modified)
                                         : sqlite3_column_type(read, 3) == SQLITE_NULL);
    store->stored_data_size = static_cast<uint64_t>(sqlite3_column_int64(read, 5));
    store->has_stored_sha256 = sqlite3_column_type(read, 6) == SQLITE_TEXT;
    store->stored_sha256 = store->has_stored_sha256 ? reinterpret_cast<const char *>(sqlite3_column_text(read, 6)) : "";
    sqlite3_finalize(read);
    if (!same_kind)
        return run_with_id(store, "DELETE FROM attachments WHERE message_id = ?1", store->message_id,
                           "cannot delete an attachment");
    *reused = true;
    if (same_metadata)
        return true;
    sqlite3_stmt *update = prepare(store, "UPDATE attachments SET name = ?2, stored_name = ?3, size = ?4, modified = ?5"
                                          " WHERE message_id = ?1");
    if (update == nullptr)
        return false;
    sqlite3_bind_int64(update, 1, store->message_id);
    sqlite3_bind_text(update, 2, attachment->name, -1, SQLITE_STATIC);
    sqlite3_bind_blob64(update, 3, attachment->stored_name, attachment->stored_name_size, SQLITE_STATIC);
    sqlite3_bind_int64(update, 4, static_cast<int64_t>(attachment->size));
    if (attachment->modified != nullptr)
        sqlite3_bind_text(update, 5, attachment->modified, -1, SQLITE_STATIC);
    bool done = step_done(store, update, "cannot update an attachment");
    sqlite3_finalize(update);
    return done;
}

bool store_attachment_begin(Store *store, const StoredAttachment *attachment)
{
    if (store->failed)
        return false;
    if (store->skipping)
        return true;
    if (store->message_id == 0)
        return fail_with(store, "an attachment without its message");
    store->in_attachment = true;
    store->attachment_row = AttachmentRow::fresh;
    store->blob_writable = false;
    store->attachment_size = attachment->size;
    store->attachment_written = 0;
    sha256_init(&store->sha);
    bool keep_data = !store->no_attachment_data;
    int limit = sqlite3_limit(store->db, SQLITE_LIMIT_LENGTH, -1);
    if (keep_data && attachment->size > static_cast<uint64_t>(limit))
        return fail_with(store, "the attachment of message " + std::to_string(store->number) +
                                    " exceeds SQLite's limit of " + std::to_string(limit) + " bytes");
    if (store->unclaimed_attachment == store->message_id) {
        store->unclaimed_attachment = 0;
        bool reused;
        if (!claim_attachment(store, attachment, keep_data, &reused))
            return false;
        if (reused) {
            store->attachment_row = AttachmentRow::compared;
            store->counts.attachments++;
            return true;
        }
    }
    sqlite3_stmt *s = store->insert_attachment;
    sqlite3_bind_int64(s, 1, store->message_id);
    sqlite3_bind_text(s, 2, attachment->name, -1, SQLITE_STATIC);
    sqlite3_bind_blob64(s, 3, attachment->stored_name, attachment->stored_name_size, SQLITE_STATIC);
    sqlite3_bind_int64(s, 4, static_cast<int64_t>(attachment->size));
    if (attachment->modified != nullptr)
        sqlite3_bind_text(s, 5, attachment->modified, -1, SQLITE_STATIC);
    if (keep_data)
        sqlite3_bind_zeroblob64(s, 6, attachment->size);
    if (!step_done(store, s, "cannot write an attachment"))
        return false;
    store->counts.attachments++;
    if (keep_data && sqlite3_blob_open(store->db, "main", "attachments", "data", store->message_id, 1,
                                       &store->blob) != SQLITE_OK)
        return fail(store, "cannot open an attachment's data");
    store->blob_writable = keep_data;
    return true;
}

// Makes a compared attachment's data writable from the first byte that differs from the stored data:
// in place when the stored data has the new size, else anew at that size, with the bytes before,
// which matched, copied from the old data.
static bool diverge(Store *store)
{
    uint64_t at = store->attachment_written;
    std::string before;
    if (store->blob != nullptr && store->stored_data_size != store->attachment_size && at > 0) {
        before.resize(static_cast<size_t>(at));
        if (sqlite3_blob_read(store->blob, &before[0], static_cast<int>(at), 0) != SQLITE_OK)
            return fail(store, "cannot read an attachment's data");
    }
    if (store->blob != nullptr)
        sqlite3_blob_close(store->blob);
    store->blob = nullptr;
    if (store->stored_data_size != store->attachment_size) {
        sqlite3_stmt *resize = prepare(store, "UPDATE attachments SET data = zeroblob(?2) WHERE message_id = ?1");
        if (resize == nullptr)
            return false;
        sqlite3_bind_int64(resize, 1, store->message_id);
        sqlite3_bind_int64(resize, 2, static_cast<int64_t>(store->attachment_size));
        bool done = step_done(store, resize, "cannot write an attachment's data");
        sqlite3_finalize(resize);
        if (!done)
            return false;
        store->stored_data_size = store->attachment_size;
    }
    if (sqlite3_blob_open(store->db, "main", "attachments", "data", store->message_id, 1, &store->blob) != SQLITE_OK)
        return fail(store, "cannot open an attachment's data");
    store->blob_writable = true;
    if (!before.empty() && sqlite3_blob_write(store->blob, before.data(), static_cast<int>(at), 0) != SQLITE_OK)
        return fail(store, "cannot write an attachment's data");
    return true;
}

// Whether the chunk at the offset equals the stored data there.
static bool matches_stored(Store *store, const void *data, size_t size)
{
    uint64_t at = store->attachment_written;
    if (size > store->stored_data_size || at > store->stored_data_size - size)
        return false;
    if (size == 0)
        return true;
    if (store->blob == nullptr && sqlite3_blob_open(store->db, "main", "attachments", "data", store->message_id, 0,
                                                    &store->blob) != SQLITE_OK)
        return fail(store, "cannot open an attachment's data");
    store->stored_chunk.resize(size);
    if (sqlite3_blob_read(store->blob, store->stored_chunk.data(), static_cast<int>(size), static_cast<int>(at)) !=
        SQLITE_OK)
        return fail(store, "cannot read an attachment's data");
    return memcmp(store->stored_chunk.data(), data, size) == 0;
}

bool store_attachment_data(Store *store, const void *data, size_t size)
{
    if (stopped(store))
        return false;
    if (store->skipping)
        return true;
    if (!store->in_attachment)
        return fail_with(store, "attachment data outside an attachment");
    if (size > store->attachment_size - store->attachment_written)
        return fail_with(store, "more attachment data than its size for message " + std::to_string(store->number));
    sha256_update(&store->sha, size, static_cast<const uint8_t *>(data));
    if (store->attachment_row == AttachmentRow::compared && !store->no_attachment_data && !store->blob_writable &&
        !matches_stored(store, data, size) && (store->failed || !diverge(store)))
        return false;
    if (store->blob_writable && size > 0 &&
        sqlite3_blob_write(store->blob, data, static_cast<int>(size), static_cast<int>(store->attachment_written)) !=
            SQLITE_OK)
        return fail(store, "cannot write an attachment's data");
    store->attachment_written += size;
    return true;
}

// Sets the attachment's digest, or null.
static bool write_sha256(Store *store, const std::string *digest)
{
    if (digest != nullptr)
        bind_text(store->set_sha256, 1, *digest);
    sqlite3_bind_int64(store->set_sha256, 2, store->message_id);
    return step_done(store, store->set_sha256, "cannot write an attachment's digest");
}

bool store_attachment_end(Store *store)
{
    if (store->failed)
        return false;
    if (store->skipping)
        return true;
    store->in_attachment = false;
    if (store->blob != nullptr) {
        int status = sqlite3_blob_close(store->blob);
        store->blob = nullptr;
        if (status != SQLITE_OK)
            return fail(store, "cannot write an attachment's data");
    }
    bool whole = store->attachment_written == store->attachment_size;
    bool compared = store->attachment_row == AttachmentRow::compared;
    if (whole) {
        std::string digest = hex_digest(&store->sha);
        if ((!compared || !store->has_stored_sha256 || store->stored_sha256 != digest) && !write_sha256(store, &digest))
            return false;
    } else if (compared && store->has_stored_sha256 && !write_sha256(store, nullptr)) {
        return false;
    }
    if (store->no_attachment_data)
        return true;
    // The data holds what came, the size column what the index record says.
    uint64_t length = compared && !store->blob_writable ? store->stored_data_size : store->attachment_size;
    if (length == store->attachment_written)
        return true;
    sqlite3_stmt *cut = prepare(store, "UPDATE attachments SET data = substr(data, 1, ?1) WHERE message_id = ?2");
    if (cut == nullptr)
        return false;
    sqlite3_bind_int64(cut, 1, static_cast<int64_t>(store->attachment_written));
    sqlite3_bind_int64(cut, 2, store->message_id);
    bool done = step_done(store, cut, "cannot shorten an attachment's data");
    sqlite3_finalize(cut);
    return done;
}

void store_interrupt()
{
    Store *store = interruptible_store;
    if (store != nullptr) {
        store->interrupted = true;
        sqlite3_interrupt(store->db);
    }
}

const char *store_error(const Store *store)
{
    return store->error.c_str();
}

// ---- Closing ----------------------------------------------------------------------------

// Removes the board's stored rows that this run did not write, with their attachments and search entries.
static bool remove_unwritten_rows(Store *store)
{
    std::vector<int64_t> gone;
    for (const auto &row : store->stored)
        if (store->numbers.count(row.first) == 0)
            gone.push_back(row.second);
    if (gone.empty())
        return true;
    std::sort(gone.begin(), gone.end());
    rebuilds_index(store, static_cast<int64_t>(gone.size()));
    IndexWriter writer;
    sqlite3_stmt *attachment = prepare(store, "DELETE FROM attachments WHERE message_id = ?1");
    sqlite3_stmt *message = prepare(store, "DELETE FROM messages WHERE id = ?1");
    bool done = attachment != nullptr && message != nullptr &&
                (store->rebuild_index || index_writer_open(store, true, &writer));
    for (size_t i = 0; i < gone.size() && done; i++) {
        done = (store->rebuild_index || index_row(store, &writer, gone[i]));
        sqlite3_bind_int64(attachment, 1, gone[i]);
        done = done && step_done(store, attachment, "cannot delete an attachment");
        sqlite3_bind_int64(message, 1, gone[i]);
        done = done && step_done(store, message, "cannot delete a message");
    }
    index_writer_close(&writer);
    sqlite3_finalize(attachment);
    sqlite3_finalize(message);
    return done;
}

// Links every message of the board to its parent and thread by the thread rule, over the base's replies
// when the board was given them, and writes the links of the rows whose links differ.  The board's rows
// are those this run wrote, the others removed, when the run kept them; else they are read.
static bool build_threads(Store *store)
{
    std::vector<ThreadEntry> entries;
    if (store->keeps_written) {
        entries.swap(store->written);
        std::sort(entries.begin(), entries.end(),
                  [](const ThreadEntry &a, const ThreadEntry &b) { return a.number < b.number; });
    } else {
        sqlite3_stmt *read = prepare(store, "SELECT id, number, reply_to, parent_id, thread_id, thread_depth"
                                            " FROM messages WHERE board_id = ?1 ORDER BY number");
        if (read == nullptr)
            return false;
        sqlite3_bind_int64(read, 1, store->board_id);
        int status;
        while ((status = sqlite3_step(read)) == SQLITE_ROW)
            entries.push_back(ThreadEntry{sqlite3_column_int64(read, 0), sqlite3_column_int64(read, 1),
                                          sqlite3_column_int(read, 2), 0, 0, 0, column_or(read, 3, 0),
                                          column_or(read, 4, -1), column_or(read, 5, -1)});
        sqlite3_finalize(read);
        if (status != SQLITE_DONE)
            return fail(store, "cannot read the messages");
    }
    std::vector<uint32_t> numbers(entries.size());
    std::vector<int32_t> replies(entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        numbers[i] = static_cast<uint32_t>(entries[i].number);
        replies[i] = entries[i].reply_to;
    }
    std::vector<int32_t> parents = thread_parents(store->threads, numbers, replies);
    sqlite3_stmt *update =
        prepare(store, "UPDATE messages SET parent_id = ?1, thread_id = ?2, thread_depth = ?3 WHERE id = ?4");
    if (update == nullptr)
        return false;
    bool done = true;
    for (size_t i = 0; i < entries.size() && done; i++) {
        ThreadEntry &entry = entries[i];
        if (parents[i] >= 0) {
            const ThreadEntry &up = entries[static_cast<size_t>(parents[i])];
            entry.parent_id = up.id;
            entry.thread_id = up.thread_id;
            entry.depth = up.depth + 1;
        } else {
            entry.thread_id = entry.id;
            store->counts.threads++;
        }
        if (entry.parent_id == entry.stored_parent_id && entry.thread_id == entry.stored_thread_id &&
            entry.depth == entry.stored_depth)
            continue;
        if (entry.parent_id != 0)
            sqlite3_bind_int64(update, 1, entry.parent_id);
        sqlite3_bind_int64(update, 2, entry.thread_id);
        sqlite3_bind_int(update, 3, entry.depth);
        sqlite3_bind_int64(update, 4, entry.id);
        done = step_done(store, update, "cannot write the threads");
    }
    sqlite3_finalize(update);
    return done;
}

// Writes the search entries of the rows added or changed, or of every board's rows when the indexes are
// made anew.  FTS5 merges its segments as they come: leaving that to the 'optimize' at the end is
// faster, but the segments freed then stay in the file as free pages, up to half of it for texts of
// many distinct trigrams.  An index that was empty is merged into one segment at the end; one that is
// updated keeps FTS5's own merging, as merging it whole would rewrite all of it.
static bool build_search_index(Store *store)
{
    if (store->build != nullptr)
        return finish_builders(store);
    std::vector<int64_t> ids;
    if (store->rebuild_index) {
        if (!run(store,
                 "INSERT INTO messages_fts(messages_fts) VALUES('delete-all');"
                 "INSERT INTO message_grams(message_grams) VALUES('delete-all');",
                 "cannot clear the search indexes"))
            return false;
        sqlite3_stmt *read = prepare(store, "SELECT id FROM messages ORDER BY id");
        if (read == nullptr)
            return false;
        int status;
        while ((status = sqlite3_step(read)) == SQLITE_ROW)
            ids.push_back(sqlite3_column_int64(read, 0));
        sqlite3_finalize(read);
        if (status != SQLITE_DONE)
            return fail(store, "cannot read the messages");
    } else {
        ids.swap(store->unindexed);
        std::sort(ids.begin(), ids.end());
    }
    IndexWriter writer;
    bool done = index_writer_open(store, false, &writer);
    progress_stage("messages indexed", ids.size());
    for (size_t i = 0; i < ids.size() && done; i++) {
        progress_update(i);
        done = index_row(store, &writer, ids[i]);
    }
    index_writer_close(&writer);
    bool merged = done;
    if (done && store->index_was_empty) {
        progress_stage("merging the search indexes", 0);
        merged = run(store,
                     "INSERT INTO messages_fts(messages_fts) VALUES('optimize');"
                     "INSERT INTO message_grams(message_grams) VALUES('optimize');",
                     "cannot optimise the search indexes");
    }
    progress_end();
    return merged;
}

// Puts a new database, committed, at its name: in WAL mode like every database the export updates,
// closed so that its file alone holds everything, and never over a file that came there meanwhile.
static bool place_new_database(Store *store)
{
    // Committed already, the database is whole without it; should the switch fail, a later run makes it.
    sqlite3_exec(store->db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    if (!close_database(store) || entry_exists((store->temporary + "-wal").c_str()))
        return fail_with(store, "cannot close the new database " + store->temporary);
    if (move_to_new_name(store->temporary.c_str(), store->path.c_str()) != 0) {
        if (errno == EEXIST)
            return fail_with(store, "another run created it while this one was writing; nothing of this run"
                                    " is in it: export again to add the board");
        return fail_with(store, "cannot move the new database " + store->temporary + " to its name: " +
                                    strerror(errno));
    }
    store->temporary.clear();
    return true;
}

bool store_close(Store *store, bool commit, char *error, size_t error_size, StoreCounts *counts)
{
    bool committed = false;
    if (commit && !stopped(store)) {
        if (store->in_message || store->in_attachment) {
            fail_with(store, "closed in the middle of a message");
        } else {
            progress_stage("threading the messages", 0);
            committed = drop_unclaimed_attachment(store) && remove_unwritten_rows(store) && build_threads(store) &&
                        (!store->indexes_at_close || run(store, indexes_sql, "cannot index the messages")) &&
                        build_search_index(store) && !stopped(store);
            store->counts.changes = sqlite3_total_changes64(store->db);
            committed = committed && run(store, "COMMIT", "cannot commit the database");
        }
    }
    if (committed) {
        store->counts.messages = static_cast<int64_t>(store->numbers.size());
        if (counts != nullptr)
            *counts = store->counts;
    }
    if (committed && store->build != nullptr)
        detach_builders(store);
    if (committed && !store->temporary.empty()) {
        committed = place_new_database(store);
    } else if (committed && (store->counts.changes > 0 || store->index_was_empty)) {
        // Copies the log into the database, so that its file alone is whole again; a reader still at an
        // earlier state may keep that from finishing, and then the next connection completes it.
        sqlite3_exec(store->db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    if (!committed && commit)
        copy_error(store->error, error, error_size);
    discard(store);
    return committed || !commit;
}
