// The boards of a host in one SQLite database: a board's messages and
// attachments go in within one transaction that brings an earlier board of
// the same label up to them, writing only the rows that differ; closing
// writes the threads and the search entries that changed, or rolls
// everything back.  Texts and attachment data arrive in chunks; attachment
// data goes to its BLOB in place, so only the largest text is ever held whole.
#ifndef QUASTORN_SQLITE_STORE_H
#define QUASTORN_SQLITE_STORE_H

#include <cstddef>
#include <cstdint>

#include "base/base.h"
#include "base/threads.h"

// What the boards table records of the board being written.
struct StoreBoard {
    const char *label;             // unique in the database; an earlier board of this label is updated
    const char *idx_name;
    const char *bbs_name;
    const char *utc_offset;        // e.g. "+0900"
    int64_t record_count;          // records in the IDX file
    const char *exported_by;       // program and version
    bool no_attachment_data;       // attachments keep their metadata only
    const ThreadTable *threads = nullptr;   // the base's replies, read at the close; null: the board alone
};

// The fields of one message, all texts UTF-8 and NUL-terminated.
struct StoredMessage {
    uint32_t number;               // a 32-bit record number
    const char *title;
    const char *user_id;
    const char *handle;
    const char *posted;            // ISO 8601 with the board's offset, null when the stored date is invalid
    int posted_fields[7];          // year, month, day, weekday, hour, minute, second as stored
    bool logically_deleted;
    bool physically_deleted;
    int32_t reply_to;              // 0: no reply
    uint32_t text_length;          // the stored text's length in bytes
};

// The metadata of a message's attachment.
struct StoredAttachment {
    const char *name;              // UTF-8, NUL-terminated
    const char *stored_name;       // the stored bytes of the name
    size_t stored_name_size;
    uint64_t size;                 // bytes of data to come
    const char *modified;          // ISO 8601 UTC, or null
};

// Returns a message's values from its decoded index record and its converted title, user ID and
// handle; posted is the ISO 8601 posting time, null when the stored date is invalid.
StoredMessage stored_message(uint32_t number, const MessageHeader *header, const char *title, const char *user_id,
                             const char *handle, const char *posted);

// Returns the values of a record's attachment: its converted name, the stored name's bytes, the size,
// and the modification time in ISO 8601 UTC (null when the record holds none).
StoredAttachment stored_attachment(const MessageHeader *header, const char *name, const char *modified);

// What a committed board holds: its rows of messages and of attachments, and its threads.
struct StoreCounts {
    int64_t messages;
    int64_t attachments;
    int64_t threads;
    int64_t changes;               // rows the run inserted, updated or deleted, search entries included
};

// One open database and the board being written to it.
struct Store;

// Opens the database in WAL mode (readers go on while it is written) or starts a new one in a file
// of its own beside the path, begins the transaction, creates or upgrades the schema and finds or
// adds the board of the label; null with the reason in error on failure.
Store *store_open(const char *path, const StoreBoard *board, char *error, size_t error_size);

// Starts a message; its text follows through store_text, then store_message_end.
bool store_message_begin(Store *store, const StoredMessage *message);

// Appends a chunk of the current message's UTF-8 text.
bool store_text(Store *store, const char *utf8, size_t size);

// A sink of the shape the CP932 converter takes: store_text on a Store, failures kept for store_message_end.
void store_text_sink(void *store, const char *utf8, size_t size);

// Writes the current message's row with its text and the count of U+FFFD in its fields and text,
// unless the board's row of that number holds the same values (its text compared by SHA-256).
bool store_message_end(Store *store, uint64_t replaced);

// Ends the current message without its text when the board's row of its number holds the same values,
// the SHA-256 of the UTF-8 text (32 bytes) standing for the text: *settled is then true, as it is
// for a number written before in this run.  Otherwise the text follows through store_text, then
// store_message_end.
bool store_message_digest(Store *store, const unsigned char *digest, uint64_t replaced, bool *settled);

// Returns how many rows the board held when the store opened.
int64_t store_board_rows(const Store *store);

// Starts the attachment of the message just ended; its data follows in chunks through store_attachment_data,
// compared with a stored attachment's data and written from the first byte that differs.
bool store_attachment_begin(Store *store, const StoredAttachment *attachment);

// Appends a chunk of the attachment's data (hashed always, kept unless the board stores metadata only).
bool store_attachment_data(Store *store, const void *data, size_t size);

// Ends the attachment: the SHA-256 when every byte came, the data cut to what came when fewer did.
bool store_attachment_end(Store *store);

// Makes the running statement and every later call of the store opened last fail, so that its run
// rolls back; safe in a signal handler, and does nothing once that store is closed.
void store_interrupt();

// Returns the message of the first failure, or an empty text.
const char *store_error(const Store *store);

// Commits (the board's rows this run did not write removed, threads, search entries, commit, the log
// copied into the database when anything changed) or rolls back, closes
// and frees the store; false when the commit failed.  A new database then moves to the path, unless
// another run created a file there meanwhile.  After a failure the database is as before, and a new
// database's file is removed.  After a commit, counts (when given) receives what the board's rows hold.
bool store_close(Store *store, bool commit, char *error, size_t error_size, StoreCounts *counts = nullptr);

#endif
