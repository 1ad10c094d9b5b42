// Helpers for the tests of the SQLite store and quastorn-search: boards from
// tables of field values written through the store, the built quastorn-search,
// the Python checker of tests/sqlite and the sqlite3 shell.
#ifndef QUASTORN_SQLITE_SUPPORT_H
#define QUASTORN_SQLITE_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "sqlite_store/sqlite_store.h"
#include "test_support.h"

// An attachment as a table gives it.
struct TestAttachment {
    std::string name;
    std::string stored_name;
    std::string data;              // the bytes that arrive
    std::string modified;          // empty: null
    int64_t declared_size = -1;    // -1: the size of data
};

// A message as a table gives it, in UTF-8.
struct TestMessage {
    int32_t number;
    std::string title;
    std::string user_id;
    std::string handle;
    std::string posted;            // empty: null
    int32_t reply_to = 0;
    std::string text;
    bool logically_deleted = false;
    bool physically_deleted = false;
    uint64_t replaced = 0;
    bool has_attachment = false;
    TestAttachment attachment;
};

// A message of the fields most tables give; flags, counts and attachment as the defaults.
TestMessage test_message(int32_t number, const std::string &title, const std::string &user_id,
                         const std::string &handle, const std::string &posted, int32_t reply_to,
                         const std::string &text);

// The board row of a run.
struct TestBoard {
    std::string label;
    bool no_attachment_data = false;
    std::string idx_name = "";     // empty: the label and ".IDX"
    bool digest_first = false;     // each text's SHA-256 is offered before the text, which follows only when asked
};

// Writes the board through the store, texts and data in chunks of chunk bytes; commits unless
// told to roll back, and then gives the store's counts when asked.  Returns the store's error, empty
// on success.
std::string write_board(const std::string &path, const TestBoard &board, const std::vector<TestMessage> &messages,
                        size_t chunk = 4096, bool commit = true, StoreCounts *counts = nullptr);

// Runs the built quastorn-search with the words.
RunResult run_quastorn_search(const std::vector<std::string> &args, const RunOptions &options = RunOptions());

// Runs tests/sqlite/check_sqlite.py on the database: every row in a readable form.
RunResult run_sqlite_checker(const std::string &path);

// Runs the sqlite3 shell on the database with the SQL on standard input.
RunResult run_sqlite_shell(const std::string &path, const std::string &sql);

#endif
