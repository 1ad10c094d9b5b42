/*
 * Drives the SQLite store for tests and runs the programs that read its databases. write_board
 * turns a table of messages into store calls in a fixed order: open, then for each message begin,
 * text and end, then its attachment, and last the close. The first call that fails turns off those
 * after it, yet an opened store is still closed, without committing. The other functions hand a
 * database, SQL or search words to an outside program through run_command and return its status
 * and streams.
 */
#include "sqlite_support.h"

#include <algorithm>

#include <nettle/sha2.h>

RunResult run_quastorn_search(const std::vector<std::string> &args, const RunOptions &options)
{
    return run_command(QUASTORN_SEARCH_BINARY, args, options);
}

RunResult run_sqlite_checker(const std::string &path)
{
    return run_command(QUASTORN_PYTHON3, {"-B", std::string(QUASTORN_SQLITE_CHECKERS) + "/check_sqlite.py", path});
}

RunResult run_sqlite_shell(const std::string &path, const std::string &sql)
{
    RunOptions options;
    options.stdin_text = sql;
    // The SQL goes in as standard input, so one call can carry several statements; -batch keeps
    // the shell from acting as if a person were typing.
    return run_command(QUASTORN_SQLITE3_SHELL, {"-batch", path}, options);
}

TestMessage test_message(int32_t number, const std::string &title, const std::string &user_id,
                         const std::string &handle, const std::string &posted, int32_t reply_to,
                         const std::string &text)
{
    TestMessage m;
    m.number = number;
    m.title = title;
    m.user_id = user_id;
    m.handle = handle;
    m.posted = posted;
    m.reply_to = reply_to;
    m.text = text;
    return m;
}

// Feeds the bytes in chunks of the size, the last one shorter.
template <typename Put> static bool in_chunks(const std::string &bytes, size_t chunk, Put put)
{
    // Ten bytes in chunks of 4 go out as 4, 4 and 2. Empty input makes no call and counts as
    // success. The chunk must be above zero, or the position would never advance.
    for (size_t at = 0; at < bytes.size(); at += chunk)
        if (!put(bytes.data() + at, std::min(chunk, bytes.size() - at)))
            return false;
    return true;
}

std::string write_board(const std::string &path, const TestBoard &board, const std::vector<TestMessage> &messages,
                        size_t chunk, bool commit, StoreCounts *counts)
{
    std::string idx = board.idx_name.empty() ? board.label + ".IDX" : board.idx_name;
    std::string bbs = board.label + ".BBS";
    StoreBoard fields = {board.label.c_str(), idx.c_str(), bbs.c_str(), "+0900", static_cast<int64_t>(messages.size()),
                         "quastorn-export test", board.no_attachment_data};
    char error[512] = "";
    Store *store = store_open(path.c_str(), &fields, error, sizeof error);
    if (store == nullptr)
        return error;
    bool ok = true;
    for (const TestMessage &m : messages) {
        StoredMessage s = {static_cast<uint32_t>(m.number), m.title.c_str(), m.user_id.c_str(), m.handle.c_str(),
                           m.posted.empty() ? nullptr : m.posted.c_str(), {96, 11, 20, 3, 21, 7, m.number % 60},
                           m.logically_deleted, m.physically_deleted, m.reply_to,
                           static_cast<uint32_t>(m.text.size())};
        bool settled = false;
        ok = ok && store_message_begin(store, &s);
        if (ok && board.digest_first) {
            uint8_t digest[SHA256_DIGEST_SIZE];
            sha256_ctx sha;
            sha256_init(&sha);
            sha256_update(&sha, m.text.size(), reinterpret_cast<const uint8_t *>(m.text.data()));
            sha256_digest(&sha, sizeof digest, digest);
            ok = store_message_digest(store, digest, m.replaced, &settled);
        }
        // A message settled by its digest skips both the text and store_message_end. Otherwise the
        // end is called only once every chunk has been accepted.
        ok = ok && (settled ||
                    (in_chunks(m.text, chunk, [store](const char *d, size_t n) { return store_text(store, d, n); }) &&
                     store_message_end(store, m.replaced)));
        if (ok && m.has_attachment) {
            const TestAttachment &a = m.attachment;
            // The stored name goes with its length, so zero bytes inside it are kept. A declared
            // size of zero or more is passed on even when it differs from the data: 5 bytes can be
            // announced as 9.
            StoredAttachment sa = {a.name.c_str(), a.stored_name.data(), a.stored_name.size(),
                                   static_cast<uint64_t>(a.declared_size < 0 ? static_cast<int64_t>(a.data.size())
                                                                             : a.declared_size),
                                   a.modified.empty() ? nullptr : a.modified.c_str()};
            ok = store_attachment_begin(store, &sa) &&
                 in_chunks(a.data, chunk,
                           [store](const char *d, size_t n) { return store_attachment_data(store, d, n); }) &&
                 store_attachment_end(store);
        }
    }
    // The store's error is read before the close, and the close's own message is used only when
    // there was none, so the first cause is returned.
    std::string failure = store_error(store);
    if (!store_close(store, commit && ok, error, sizeof error, counts) && failure.empty())
        failure = error;
    return failure;
}
