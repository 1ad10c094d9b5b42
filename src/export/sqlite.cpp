// SQLite: the board's messages and attachments in a database that may hold
// other boards, written in one transaction.  The -o file is updated in place,
// or a new one is written beside its name and moved there at the end; a run
// that fails, however it ends, leaves the database as it was and removes the
// new file.  The run's state is its open Store.
#include <csignal>
#include <string>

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

static Store *run_store(const ExportRun *run)
{
    return static_cast<Store *>(run->state);
}

// Rolls back and closes the run's store, if it is still open.
static void abandon(ExportRun *run)
{
    Store *store = run_store(run);
    run->state = nullptr;
    if (store != nullptr)
        store_close(store, false, nullptr, 0);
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
    run->state = store;
    if (signalled)
        store_interrupt();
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
    Store *store = run_store(run);
    StoredMessage message = stored_message(record->number, h, record->title, record->user_id, record->handle,
                                           record->posted_valid ? posted : nullptr);
    if (!store_message_begin(store, &message))
        return store_failed(run);
    stream_text(run, record, false, store_text_sink, store);
    if (!store_message_end(store, record->replaced))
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
    Store *store = run_store(run);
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
