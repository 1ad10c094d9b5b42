// SQLite: the board's messages and attachments in a database that may hold
// other boards, written in one transaction.  The -o file is updated in place,
// or a new one is written beside its name and moved there at the end; a run
// that fails, however it ends, leaves the database as it was and removes the
// new file.  The run's state is its open Store and, over a board the database
// holds, the threads that hash the texts ahead of it.
#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <memory>
#include <mutex>
#include <nettle/sha2.h>
#include <string>
#include <thread>
#include <vector>

#include "base/dates.h"
#include "export/diagnostics.h"
#include "export/writer.h"
#include "sqlite_store/sqlite_store.h"
#include "util/platform.h"

#ifndef QUASTORN_VERSION
#define QUASTORN_VERSION "unknown"
#endif

// Set by SIGINT, SIGTERM or SIGHUP.
static volatile sig_atomic_t signalled = 0;

// The store fails at its next step, and the run ends through the rollback; a signal that comes while
// the store opens is seen once it is open.
static void interrupt_export(int)
{
    signalled = 1;
    store_interrupt();
}

// ---- Texts hashed ahead ------------------------------------------------------------------

// Over a board the database holds, most messages equal their rows, and what tells is the SHA-256
// of each converted text.  A few threads convert and hash the texts of the records to come, a batch
// at a time, while the run compares and writes the record at hand; they keep only the digests, so
// the memory stays that of a few read buffers.  They walk the IDX file as the run does, with
// positioned reads of their own.  A record the threads did not foresee (the file changed under the
// run) ends them, and the run converts each text itself from there on; so it does for a long text,
// which would hold up the batches behind it.

// Threads that hash the texts.
static const int hasher_count = 4;

// A batch ends after this many messages, or once its texts reach this many bytes.
static const size_t batch_messages = 256;
static const uint64_t batch_text_bytes = 4 << 20;

// Batches handed out and not yet taken by the run.
static const size_t batches_ahead = 3 * hasher_count;

// Texts longer than this are left to the run.
static const uint32_t hashed_text_limit = 1 << 20;

// Bytes of each thread's read buffer.
static const size_t hasher_buffer_size = 1 << 16;

// Records read from the IDX file at once.
static const uint32_t index_block_records = 64;

// One foreseen record and, when hashed, what its text came to.
struct TextDigest {
    uint32_t number;
    uint32_t text_offset;
    uint32_t text_length;
    bool hashed;                   // false: the text is long, and left to the run
    uint64_t read;                 // bytes of the text read
    uint64_t replaced;             // U+FFFD in the converted text
    unsigned char sha256[SHA256_DIGEST_SIZE];
};

struct DigestBatch {
    std::vector<TextDigest> digests;
    bool done = false;
};

struct TextHashers {
    int idx;
    int bbs;
    const RangeList *ranges;
    DeletedMode deleted;
    uint32_t count;                // the IDX file's records when the run began
    std::mutex mutex;
    std::condition_variable changed;
    // The walk, under the mutex: the range being walked and its next number.
    int32_t range = 0;
    uint64_t next = 0;
    bool in_range = false;
    bool walked = false;           // every record of the ranges is in a batch
    bool stopping = false;
    std::deque<std::unique_ptr<DigestBatch>> batches;   // in the walk's order
    std::vector<std::thread> threads;
    // The run's own: the batch it is taking the digests of.
    std::vector<TextDigest> taken;
    size_t at = 0;
};

// Fills a batch with the next records of the walk that the deletion mode takes; under the mutex.
static void walk_batch(TextHashers *h, std::vector<TextDigest> *digests)
{
    unsigned char block[index_block_records * index_record_size];
    uint64_t text_bytes = 0;
    while (!h->walked && digests->size() < batch_messages && text_bytes < batch_text_bytes) {
        if (h->range >= h->ranges->count) {
            h->walked = true;
            break;
        }
        const Range &range = h->ranges->ranges[h->range];
        if (!h->in_range) {
            h->next = range.first;
            h->in_range = true;
        }
        // Number 0 is no record.
        if (h->next == 0)
            h->next = 1;
        uint64_t last = std::min<uint64_t>(range.last, h->count);
        if (h->next > last) {
            h->in_range = false;
            h->range++;
            continue;
        }
        uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(last - h->next + 1, index_block_records));
        size_t got = read_at(h->idx, block, wanted * static_cast<size_t>(index_record_size),
                             (h->next - 1) * index_record_size);
        for (size_t i = 0; i < got / index_record_size; i++) {
            MessageHeader header;
            decode_record(block + i * index_record_size, &header);
            if (!record_selected(&header, h->deleted))
                continue;
            TextDigest digest = {};
            digest.number = static_cast<uint32_t>(h->next + i);
            digest.text_offset = header.text_offset;
            digest.text_length = header.text_length;
            digest.hashed = header.text_length <= hashed_text_limit;
            text_bytes += header.text_length;
            digests->push_back(digest);
        }
        h->next += wanted;
    }
}

static void hash_sink(void *sha, const char *data, size_t size)
{
    sha256_update(static_cast<sha256_ctx *>(sha), size, reinterpret_cast<const uint8_t *>(data));
}

static void run_hasher(TextHashers *h)
{
    std::vector<char> buffer(hasher_buffer_size);
    std::unique_lock<std::mutex> lock(h->mutex);
    for (;;) {
        h->changed.wait(lock, [h] { return h->stopping || h->walked || h->batches.size() < batches_ahead; });
        if (h->stopping || h->walked)
            break;
        h->batches.emplace_back(new DigestBatch);
        DigestBatch *batch = h->batches.back().get();
        walk_batch(h, &batch->digests);
        lock.unlock();
        for (TextDigest &digest : batch->digests) {
            if (!digest.hashed)
                continue;
            MessageHeader header = {};
            header.text_offset = digest.text_offset;
            header.text_length = digest.text_length;
            sha256_ctx sha;
            sha256_init(&sha);
            digest.read = convert_stored_text(h->bbs, buffer.data(), buffer.size(), &header, false, hash_sink, &sha,
                                              &digest.replaced);
            sha256_digest(&sha, sizeof digest.sha256, digest.sha256);
        }
        lock.lock();
        batch->done = true;
        h->changed.notify_all();
    }
}

// Starts the threads on the records of the run's walk.
static TextHashers *start_hashers(const ExportRun *run, int64_t records)
{
    TextHashers *h = new TextHashers;
    h->idx = fileno(run->idx);
    h->bbs = run->bbs;
    h->ranges = &run->settings->ranges;
    h->deleted = run->settings->deleted;
    h->count = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(records, 0), long_number_limit));
    for (int i = 0; i < hasher_count; i++)
        h->threads.emplace_back(run_hasher, h);
    return h;
}

// Ends the threads and frees what they share.  Called by one of them, which ends the program from
// within (its memory exhausted, perhaps holding the lock), it touches nothing.
static void stop_hashers(TextHashers *h)
{
    if (h == nullptr)
        return;
    for (const std::thread &thread : h->threads)
        if (thread.get_id() == std::this_thread::get_id())
            return;
    {
        std::lock_guard<std::mutex> lock(h->mutex);
        h->stopping = true;
        h->changed.notify_all();
    }
    for (std::thread &thread : h->threads)
        thread.join();
    delete h;
}

// Returns the digest of the record's text when the threads foresaw the record and hashed its text,
// else null; a record they did not foresee ends them.
static const TextDigest *foreseen_digest(TextHashers **hashers, const ExportRecord *record)
{
    TextHashers *h = *hashers;
    if (h == nullptr)
        return nullptr;
    if (h->at == h->taken.size()) {
        std::unique_lock<std::mutex> lock(h->mutex);
        h->changed.wait(lock, [h] { return h->batches.empty() ? h->walked : h->batches.front()->done; });
        bool more = !h->batches.empty();
        if (more) {
            h->taken.swap(h->batches.front()->digests);
            h->at = 0;
            h->batches.pop_front();
            h->changed.notify_all();
        }
        lock.unlock();
        if (!more) {
            stop_hashers(h);
            *hashers = nullptr;
            return nullptr;
        }
        // A batch may be empty: the records it walked were all left out.
        if (h->taken.empty())
            return foreseen_digest(hashers, record);
    }
    const TextDigest &digest = h->taken[h->at++];
    const MessageHeader *header = record->header;
    if (digest.number != record->number || digest.text_offset != header->text_offset ||
        digest.text_length != header->text_length) {
        stop_hashers(h);
        *hashers = nullptr;
        return nullptr;
    }
    return digest.hashed ? &digest : nullptr;
}

// ---- The run ------------------------------------------------------------------------------

// The writer's state in the run.
struct SqliteRun {
    Store *store = nullptr;
    TextHashers *hashers = nullptr;   // null: the run converts every text itself
};

static SqliteRun *run_state(const ExportRun *run)
{
    return static_cast<SqliteRun *>(run->state);
}

static Store *run_store(const ExportRun *run)
{
    return run_state(run)->store;
}

// Stops the hashers, rolls back and closes the run's store, if it is still open.
static void abandon(ExportRun *run)
{
    SqliteRun *state = run_state(run);
    run->state = nullptr;
    if (state == nullptr)
        return;
    stop_hashers(state->hashers);
    if (state->store != nullptr)
        store_close(state->store, false, nullptr, 0);
    delete state;
}

// Fails the run after a failure of the store: the transaction is rolled back before the message.
static bool store_failed(ExportRun *run)
{
    std::string reason = store_error(run_store(run));
    abandon(run);
    run->error = std::string("cannot write the database ") + run->settings->output_name + ": " + reason;
    return false;
}

// Writes the offset as +HHMM or -HHMM.
static std::string offset_text(int minutes)
{
    char text[8];
    int magnitude = minutes < 0 ? -minutes : minutes;
    snprintf(text, sizeof text, "%c%02d%02d", minutes < 0 ? '-' : '+', magnitude / 60 % 100, magnitude % 60);
    return text;
}

static bool begin(ExportRun *run)
{
    const ExportSettings *settings = run->settings;
    std::string offset = offset_text(settings->utc_offset_minutes);
    int64_t records = count_records(run->idx, long_number_limit);
    StoreBoard board = {settings->board_label,
                        settings->idx_name,
                        settings->bbs_name,
                        offset.c_str(),
                        records < 0 ? 0 : records,
                        "quastorn-export " QUASTORN_VERSION,
                        settings->no_attachment_data,
                        run->threads};
    char error[1024];
    signalled = 0;
    catch_termination_signals(interrupt_export);
    Store *store = store_open(settings->output_name, &board, error, sizeof error);
    if (store == nullptr) {
        run->error = std::string("cannot write the database ") + settings->output_name + ": " + error;
        return false;
    }
    SqliteRun *state = new SqliteRun;
    state->store = store;
    run->state = state;
    if (signalled)
        store_interrupt();
    // A new board's rows are all written whole: nothing to compare a digest with.
    if (store_board_rows(store) > 0)
        state->hashers = start_hashers(run, records);
    run->tally.item_name = "row";
    return true;
}

static void attachment_sink(void *store, const char *data, size_t size)
{
    // A failure is kept in the store and reported by store_attachment_end.
    store_attachment_data(static_cast<Store *>(store), data, size);
}

static bool write_record(ExportRun *run, ExportRecord *record)
{
    const MessageHeader *h = record->header;
    char posted[40];
    if (record->posted_valid)
        format_iso_local(&h->posted, run->settings->utc_offset_minutes, posted, sizeof posted);
    SqliteRun *state = run_state(run);
    Store *store = state->store;
    StoredMessage message = stored_message(record->number, h, record->title, record->user_id, record->handle,
                                           record->posted_valid ? posted : nullptr);
    if (!store_message_begin(store, &message))
        return store_failed(run);
    const TextDigest *digest = foreseen_digest(&state->hashers, record);
    bool settled = false;
    if (digest != nullptr) {
        record->replaced += digest->replaced;
        warn_of_short_text(record, digest->read);
        if (!store_message_digest(store, digest->sha256, record->replaced, &settled))
            return store_failed(run);
        // A row that differs takes the text, converted once more.
        if (!settled)
            scan_text(run, record, store_text_sink, store);
    } else {
        stream_text(run, record, false, store_text_sink, store);
    }
    if (!settled && !store_message_end(store, record->replaced))
        return store_failed(run);
    if (!h->has_binary)
        return true;
    char modified[40];
    if (h->binary_time != 0)
        format_iso_utc(h->binary_time, modified, sizeof modified);
    StoredAttachment attachment = stored_attachment(h, record->binary_name, h->binary_time != 0 ? modified : nullptr);
    if (!store_attachment_begin(store, &attachment))
        return store_failed(run);
    stream_attachment(run, record, attachment_sink, store);
    if (!store_attachment_end(store))
        return store_failed(run);
    return true;
}

static bool end(ExportRun *run)
{
    SqliteRun *state = run_state(run);
    Store *store = state->store;
    stop_hashers(state->hashers);
    delete state;
    run->state = nullptr;
    char error[1024];
    StoreCounts counts = {};
    if (!store_close(store, true, error, sizeof error, &counts)) {
        run->error = std::string("cannot write the database ") + run->settings->output_name + ": " + error;
        return false;
    }
    // A message the script names twice is one row.
    run->tally.messages = static_cast<uint64_t>(counts.messages);
    run->tally.attachments = static_cast<uint64_t>(counts.attachments);
    run->tally.items = 1 + run->tally.messages + run->tally.attachments;
    run->tally.threads = static_cast<uint64_t>(counts.threads);
    uint64_t files;
    run->tally.bytes_of_database = true;
    run->tally.database_changed = counts.changes > 0;
    tree_usage(run->settings->output_name, &files, &run->tally.bytes);
    return true;
}

extern const FormatWriter sqlite_writer = {"sqlite", false, begin, write_record, end, abandon, nullptr};
