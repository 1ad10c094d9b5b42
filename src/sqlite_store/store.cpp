// The database side of the export: schema, one prepared insert per table,
// attachments through incremental BLOB I/O, threads and search indexes at the end.
#include "sqlite_store/sqlite_store.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nettle/sha2.h>
#include <sqlite3.h>

#include "normalize/normalize.h"
#include "util/memory.h"
#include "util/platform.h"
#include "util/progress.h"

static const char schema_sql[] =
    "CREATE TABLE IF NOT EXISTS boards(id INTEGER PRIMARY KEY, label TEXT UNIQUE NOT NULL, idx_name TEXT,"
    " bbs_name TEXT, utc_offset TEXT, record_count INTEGER, exported_by TEXT);\n"
    "CREATE TABLE IF NOT EXISTS messages(id INTEGER PRIMARY KEY, board_id INTEGER NOT NULL REFERENCES boards(id),"
    " number INTEGER NOT NULL, title TEXT, user_id TEXT, handle TEXT, posted TEXT, posted_fields TEXT,"
    " logically_deleted INTEGER, physically_deleted INTEGER, reply_to INTEGER,"
    " parent_id INTEGER REFERENCES messages(id), thread_id INTEGER, thread_depth INTEGER, text TEXT,"
    " text_length INTEGER, replaced INTEGER, UNIQUE(board_id, number));\n"
    "CREATE TABLE IF NOT EXISTS attachments(message_id INTEGER PRIMARY KEY REFERENCES messages(id), name TEXT,"
    " stored_name BLOB, size INTEGER, modified TEXT, data BLOB, sha256 TEXT);\n"
    "CREATE INDEX IF NOT EXISTS messages_board_posted ON messages(board_id, posted);\n"
    "CREATE INDEX IF NOT EXISTS messages_thread ON messages(thread_id);\n"
    "CREATE INDEX IF NOT EXISTS messages_user ON messages(user_id);\n"
    // The index holds the normalised title, handle and text; the columns themselves come from messages.
    "CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(title, handle, text, content=\"messages\","
    " content_rowid=\"id\", tokenize=\"trigram\");\n"
    // Every character and every pair of adjacent characters of the normalised title, handle and text,
    // one token each, a space within as U+FDD0: the terms too short for the trigram index.
    "CREATE VIRTUAL TABLE IF NOT EXISTS message_grams USING fts5(grams, content='', detail=none,"
    " tokenize=\"unicode61 remove_diacritics 0 categories 'L* M* N* P* S* Z* C*' separators ' '\");\n"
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
    "PRAGMA user_version = 1;\n";

// The version of the schema above, kept in the database's user_version.  Version 0, the first,
// declared the table of short terms without its row sizes, so that no generic tool could scan or
// count it, and had no view for short terms.
static const int schema_version = 1;

struct Store {
    sqlite3 *db;
    std::string path;
    std::string temporary;         // a new database, written under this name beside path; empty: in place
    bool failed;
    volatile sig_atomic_t interrupted;
    std::string error;
    int64_t board_id;
    bool no_attachment_data;
    const ThreadTable *threads;    // the board's, or null
    sqlite3_stmt *insert_message;
    sqlite3_stmt *insert_attachment;
    sqlite3_stmt *set_sha256;
    std::unordered_set<uint32_t> numbers;   // written in this run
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
    // The attachment being written.
    bool in_attachment;
    sqlite3_blob *blob;
    uint64_t attachment_size;
    uint64_t attachment_written;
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

// Removes the board of the label with its messages and attachments; its id is kept for the new rows.
static bool delete_board(Store *store, const char *label, int64_t *old_id)
{
    *old_id = 0;
    sqlite3_stmt *find = prepare(store, "SELECT id FROM boards WHERE label = ?1");
    if (find == nullptr)
        return false;
    sqlite3_bind_text(find, 1, label, -1, SQLITE_STATIC);
    int status = sqlite3_step(find);
    if (status == SQLITE_ROW)
        *old_id = sqlite3_column_int64(find, 0);
    sqlite3_finalize(find);
    if (status != SQLITE_ROW && status != SQLITE_DONE)
        return fail(store, "cannot read the boards");
    if (*old_id == 0)
        return true;
    return run_with_id(store,
                       "DELETE FROM attachments WHERE message_id IN (SELECT id FROM messages WHERE board_id = ?1)",
                       *old_id, "cannot delete the board's attachments") &&
           run_with_id(store, "DELETE FROM messages WHERE board_id = ?1", *old_id,
                       "cannot delete the board's messages") &&
           run_with_id(store, "DELETE FROM boards WHERE id = ?1", *old_id, "cannot delete the board");
}

static bool insert_board(Store *store, const StoreBoard *board, int64_t old_id)
{
    sqlite3_stmt *insert = prepare(store,
                                   "INSERT INTO boards(id, label, idx_name, bbs_name, utc_offset, record_count,"
                                   " exported_by) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (insert == nullptr)
        return false;
    if (old_id != 0)
        sqlite3_bind_int64(insert, 1, old_id);
    sqlite3_bind_text(insert, 2, board->label, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, board->idx_name, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, board->bbs_name, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 5, board->utc_offset, -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 6, board->record_count);
    sqlite3_bind_text(insert, 7, board->exported_by, -1, SQLITE_STATIC);
    bool done = step_done(store, insert, "cannot write the board");
    sqlite3_finalize(insert);
    store->board_id = sqlite3_last_insert_rowid(store->db);
    return done;
}

static const char insert_message_sql[] =
    "INSERT INTO messages(board_id, number, title, user_id, handle, posted, posted_fields, logically_deleted,"
    " physically_deleted, reply_to, text, text_length, replaced)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";

// Bytes of a text above which its buffers are given back once it is written.
static const size_t large_text = 1 << 20;

static bool prepare_inserts(Store *store)
{
    store->insert_message = prepare(store, insert_message_sql);
    store->insert_attachment = prepare(store,
        "INSERT INTO attachments(message_id, name, stored_name, size, modified, data, sha256)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, NULL)");
    store->set_sha256 = prepare(store, "UPDATE attachments SET sha256 = ?1 WHERE message_id = ?2");
    return !store->failed;
}

// Brings the schema of a database of an earlier version up to this one within the transaction; the
// search indexes are rebuilt at the end of every run, so their tables are simply made anew.
static bool upgrade_schema(Store *store)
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
    return version == schema_version ||
           run(store, "DROP TABLE IF EXISTS message_grams;",
               "cannot upgrade the schema");
}

// Finalises the statements and closes the connection; true when SQLite closed it whole.
static bool close_database(Store *store)
{
    sqlite3_finalize(store->insert_message);
    sqlite3_finalize(store->insert_attachment);
    sqlite3_finalize(store->set_sha256);
    store->insert_message = store->insert_attachment = store->set_sha256 = nullptr;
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
        int64_t old_id = 0;
        // The write-ahead log lets readers go on reading the database as it was while the run writes.
        if ((!in_place || run(store, "PRAGMA journal_mode = WAL", "cannot begin the transaction")) &&
            run(store, "BEGIN IMMEDIATE", "cannot begin the transaction") &&
            run(store, "PRAGMA cache_size = -16384", "cannot set the cache size") && upgrade_schema(store) &&
            run(store, schema_sql, "cannot create the tables") && delete_board(store, board->label, &old_id) &&
            insert_board(store, board, old_id))
            prepare_inserts(store);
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

bool store_message_begin(Store *store, const StoredMessage *message)
{
    if (stopped(store))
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

bool store_message_end(Store *store, uint64_t replaced)
{
    if (store->failed)
        return false;
    store->in_message = false;
    if (store->skipping)
        return true;
    sqlite3_stmt *s = store->insert_message;
    sqlite3_bind_int64(s, 1, store->board_id);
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
    if (!step_done(store, s, "cannot write a message"))
        return false;
    store->message_id = sqlite3_last_insert_rowid(store->db);
    // A long text is not kept for the messages after it: neither its buffer nor the statement's copy of
    // the row, which SQLite keeps for the statement's next use.
    if (store->text.capacity() > large_text) {
        std::string().swap(store->text);
        sqlite3_finalize(store->insert_message);
        store->insert_message = prepare(store, insert_message_sql);
        return store->insert_message != nullptr;
    }
    return true;
}

// ---- Attachments -----------------------------------------------------------------------

static std::string hex_digest(sha256_ctx *sha)
{
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(sha, sizeof digest, digest);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text.push_back(hex[byte >> 4]);
        text.push_back(hex[byte & 15]);
    }
    return text;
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
    store->attachment_size = attachment->size;
    store->attachment_written = 0;
    sha256_init(&store->sha);
    bool keep_data = !store->no_attachment_data;
    int limit = sqlite3_limit(store->db, SQLITE_LIMIT_LENGTH, -1);
    if (keep_data && attachment->size > static_cast<uint64_t>(limit))
        return fail_with(store, "the attachment of message " + std::to_string(store->number) +
                                    " exceeds SQLite's limit of " + std::to_string(limit) + " bytes");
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
    return true;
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
    if (store->blob != nullptr && size > 0 &&
        sqlite3_blob_write(store->blob, data, static_cast<int>(size), static_cast<int>(store->attachment_written)) !=
            SQLITE_OK)
        return fail(store, "cannot write an attachment's data");
    store->attachment_written += size;
    return true;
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
    if (store->attachment_written == store->attachment_size) {
        std::string digest = hex_digest(&store->sha);
        bind_text(store->set_sha256, 1, digest);
        sqlite3_bind_int64(store->set_sha256, 2, store->message_id);
        return step_done(store, store->set_sha256, "cannot write an attachment's digest");
    }
    if (store->no_attachment_data)
        return true;
    // Cut short: the data holds what came, the size column what the index record says.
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
        store->interrupted = 1;
        sqlite3_interrupt(store->db);
    }
}

const char *store_error(const Store *store)
{
    return store->error.c_str();
}

// ---- Closing ----------------------------------------------------------------------------

// One message's place in its thread.
struct ThreadEntry {
    int64_t id;
    int64_t number;
    int32_t reply_to;
    int64_t parent_id;             // 0: none
    int64_t thread_id;
    int depth;
};

// Links every message of the board to its parent and thread by the thread rule, over the base's replies
// when the board was given them.
static bool build_threads(Store *store)
{
    std::vector<ThreadEntry> entries;
    sqlite3_stmt *read = prepare(store, "SELECT id, number, reply_to FROM messages WHERE board_id = ?1 ORDER BY number");
    if (read == nullptr)
        return false;
    sqlite3_bind_int64(read, 1, store->board_id);
    int status;
    while ((status = sqlite3_step(read)) == SQLITE_ROW)
        entries.push_back(ThreadEntry{sqlite3_column_int64(read, 0), sqlite3_column_int64(read, 1),
                                      sqlite3_column_int(read, 2), 0, 0, 0});
    sqlite3_finalize(read);
    if (status != SQLITE_DONE)
        return fail(store, "cannot read the messages");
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
            sqlite3_bind_int64(update, 1, entry.parent_id);
        } else {
            entry.thread_id = entry.id;
            store->counts.threads++;
        }
        sqlite3_bind_int64(update, 2, entry.thread_id);
        sqlite3_bind_int(update, 3, entry.depth);
        sqlite3_bind_int64(update, 4, entry.id);
        done = step_done(store, update, "cannot write the threads");
    }
    sqlite3_finalize(update);
    return done;
}

// The normalised form of a text column, read from SQLite's own copy.
static std::string normalized_column(sqlite3_stmt *statement, int column)
{
    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return text == nullptr ? std::string() : normalize_text(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

// Returns the messages of every board, or 0 when they cannot be counted.
static uint64_t message_count(Store *store)
{
    sqlite3_stmt *count = prepare(store, "SELECT count(*) FROM messages");
    uint64_t messages = 0;
    if (count != nullptr && sqlite3_step(count) == SQLITE_ROW)
        messages = static_cast<uint64_t>(sqlite3_column_int64(count, 0));
    sqlite3_finalize(count);
    return messages;
}

// Builds both search indexes once, from the normalised columns of every board's messages, each
// column normalised once for both.  FTS5 merges its segments as they come: leaving that to the
// 'optimize' at the end is faster, but the segments freed then stay in the file as free pages,
// up to half of it for texts of many distinct trigrams.
static bool build_search_index(Store *store)
{
    if (!run(store,
             "INSERT INTO messages_fts(messages_fts) VALUES('delete-all');"
             "INSERT INTO message_grams(message_grams) VALUES('delete-all');",
             "cannot clear the search indexes"))
        return false;
    // The columns of one message at a time, SQLite's copy of a long text released once it is normalised.
    sqlite3_stmt *ids = prepare(store, "SELECT id FROM messages ORDER BY id");
    sqlite3_stmt *read = prepare(store, "SELECT title, handle, text FROM messages WHERE id = ?1");
    sqlite3_stmt *index = prepare(store, "INSERT INTO messages_fts(rowid, title, handle, text) VALUES(?1, ?2, ?3, ?4)");
    sqlite3_stmt *short_terms = prepare(store, "INSERT INTO message_grams(rowid, grams) VALUES(?1, ?2)");
    bool done = ids != nullptr && read != nullptr && index != nullptr && short_terms != nullptr;
    GramSet set;
    std::string columns[3], grams;
    int status = SQLITE_DONE;
    progress_stage("messages indexed", message_count(store));
    uint64_t indexed = 0;
    while (done && (status = sqlite3_step(ids)) == SQLITE_ROW) {
        progress_update(indexed++);
        int64_t id = sqlite3_column_int64(ids, 0);
        for (std::string &column : columns)
            std::string().swap(column);   // the last message's columns go before this one's come
        sqlite3_bind_int64(read, 1, id);
        if (sqlite3_step(read) != SQLITE_ROW) {
            done = fail(store, "cannot read the messages");
            break;
        }
        for (int i = 0; i < 3; i++)
            columns[i] = normalized_column(read, i);
        bool large = static_cast<size_t>(sqlite3_column_bytes(read, 2)) > large_text;
        sqlite3_reset(read);
        if (large) {
            // SQLite keeps its copy of the text for the statement's next use: a new statement lets it go.
            sqlite3_finalize(read);
            read = prepare(store, "SELECT title, handle, text FROM messages WHERE id = ?1");
            if (read == nullptr) {
                done = false;
                break;
            }
        }
        gram_set_clear(&set);
        for (std::string &column : columns) {
            nul_as_space(&column);
            collect_grams(column, &set);
        }
        // The grams go first and are let go before the trigram index takes the text, which costs
        // FTS5 a few bytes per character of a long one.
        write_grams(&set, &grams);
        gram_set_clear(&set);
        sqlite3_bind_int64(short_terms, 1, id);
        bind_text(short_terms, 2, grams);
        done = step_done(store, short_terms, "cannot build the short terms' index");
        if (grams.capacity() > 4096)
            std::string().swap(grams);
        sqlite3_bind_int64(index, 1, id);
        for (int i = 0; i < 3; i++)
            bind_text(index, i + 2, columns[i]);
        done = done && step_done(store, index, "cannot build the search index");
    }
    if (done && status != SQLITE_DONE)
        done = fail(store, "cannot read the messages");
    sqlite3_finalize(ids);
    sqlite3_finalize(read);
    sqlite3_finalize(index);
    sqlite3_finalize(short_terms);
    progress_stage("merging the search indexes", 0);
    bool merged = done && run(store,
                       "INSERT INTO messages_fts(messages_fts) VALUES('optimize');"
                       "INSERT INTO message_grams(message_grams) VALUES('optimize');",
                       "cannot optimise the search indexes");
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
            committed = build_threads(store) && build_search_index(store) && !stopped(store) &&
                        run(store, "COMMIT", "cannot commit the database");
        }
    }
    if (committed) {
        store->counts.messages = static_cast<int64_t>(store->numbers.size());
        if (counts != nullptr)
            *counts = store->counts;
    }
    if (committed && !store->temporary.empty()) {
        committed = place_new_database(store);
    } else if (committed) {
        // Copies the log into the database, so that its file alone is whole again; a reader still at an
        // earlier state may keep that from finishing, and then the next connection completes it.
        sqlite3_exec(store->db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    if (!committed && commit)
        copy_error(store->error, error, error_size);
    discard(store);
    return committed || !commit;
}
