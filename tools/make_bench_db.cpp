// Writes a database of synthetic boards through the SQLite store, for
// bench/sqlite.sh: texts of Japanese words and ASCII in the proportions of a
// Japanese board, generated from a fixed seed.
//
//   make_bench_db FILE.db MESSAGES TEXT_BYTES [ATTACHMENT_BYTES]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "normalize/normalize.h"
#include "sqlite_store/sqlite_store.h"

// Fills a store with numbered messages of random words, sending text and attachments in pieces
// between matching begin and end calls. A word keeps to one script, picked by a draw of 0 to 9:
// four in ten are hiragana, two katakana, three kanji and one ASCII, each 1 to 4 characters long.
// Every store call feeds the flag ok, so the first failure skips the remaining calls and leaves
// the loop. The outcome is settled at the end, where the store is asked for its error before it is
// closed.
static std::string random_word(std::mt19937 *random)
{
    std::string word;
    int kind = std::uniform_int_distribution<int>(0, 9)(*random);
    int length = std::uniform_int_distribution<int>(1, 4)(*random);
    for (int i = 0; i < length; i++) {
        int32_t point;
        if (kind < 4)
            point = 0x3041 + std::uniform_int_distribution<int>(0, 82)(*random);     // hiragana
        else if (kind < 6)
            point = 0x30A1 + std::uniform_int_distribution<int>(0, 82)(*random);     // katakana
        else if (kind < 9)
            point = 0x4E00 + std::uniform_int_distribution<int>(0, 1999)(*random);   // kanji
        else
            point = 'a' + std::uniform_int_distribution<int>(0, 25)(*random);
        append_utf8(point, &word);
    }
    return word;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: make_bench_db FILE.db MESSAGES TEXT_BYTES [ATTACHMENT_BYTES]\n");
        return 2;
    }
    long messages = atol(argv[2]);
    size_t text_bytes = static_cast<size_t>(atol(argv[3]));
    size_t attachment_bytes = argc > 4 ? static_cast<size_t>(atol(argv[4])) : 0;
    // The engine's sequence is fixed by the C++ standard but that of the distributions is not, so
    // another standard library may give other texts.
    std::mt19937 random(1996);
    StoreBoard board = {"BENCH", "BENCH.IDX", "BENCH.BBS", "+0900", messages, "make_bench_db", false};
    char error[512];
    Store *store = store_open(argv[1], &board, error, sizeof error);
    if (store == nullptr) {
        fprintf(stderr, "make_bench_db: %s\n", error);
        return 1;
    }
    std::string text, title, data(16384, 'x');
    for (long n = 1; n <= messages; n++) {
        title.clear();
        // Whole words are added until 30 bytes are reached, so no character is cut. A word has at
        // most 12 bytes, which keeps titles at 41 or less.
        while (title.size() < 30)
            title += random_word(&random);
        char posted[40];
        // Days stop at 28, so the date exists in every month: message 30 gets 1996-07-03.
        snprintf(posted, sizeof posted, "1996-%02ld-%02ldT12:00:00+09:00", n % 12 + 1, n % 28 + 1);
        // Two messages in three try to answer an earlier one: number 7 gives 7 - 1 - 2 = 4. Number
        // 2 gives -1, which the initialiser below turns into 0.
        int32_t reply_to = n > 1 && n % 3 != 0 ? static_cast<int32_t>(n - 1 - n % 5) : 0;
        StoredMessage m = {static_cast<uint32_t>(n), title.c_str(), "USER", "handle", posted, {96, 1, 1, 1, 12, 0, 0},
                           false, false, reply_to > 0 ? reply_to : 0, static_cast<uint32_t>(text_bytes)};
        bool ok = store_message_begin(store, &m);
        // The text arrives in chunks of 16 KiB, as the export converts it.
        text.clear();
        while (ok && text.size() < text_bytes) {
            text += random_word(&random);
            text += std::uniform_int_distribution<int>(0, 7)(random) == 0 ? "\r\n" : "\xE3\x80\x81";   // U+3001
            if (text.size() >= 16384) {
                ok = store_text(store, text.data(), text.size());
                text_bytes -= text.size();
                text.clear();
            }
        }
        ok = ok && store_text(store, text.data(), text.size()) && store_message_end(store, 0);
        text_bytes = static_cast<size_t>(atol(argv[3]));
        // Only even-numbered messages get an attachment, begun after the message itself has been
        // ended.
        if (ok && attachment_bytes > 0 && n % 2 == 0) {
            StoredAttachment a = {"DATA.BIN", "DATA.BIN", 8, attachment_bytes, nullptr};
            ok = store_attachment_begin(store, &a);
            // An attachment of 40000 bytes goes out as 16384, 16384 and 7232.
            for (size_t at = 0; ok && at < attachment_bytes; at += data.size())
                ok = store_attachment_data(store, data.data(), std::min(data.size(), attachment_bytes - at));
            ok = ok && store_attachment_end(store);
        }
        if (!ok)
            break;
    }
    std::string failure = store_error(store);
    // A recorded error skips store_close and is printed itself; otherwise the message comes from
    // the buffer that store_close was given.
    bool committed = failure.empty() && store_close(store, true, error, sizeof error);
    if (!committed) {
        fprintf(stderr, "make_bench_db: %s\n", failure.empty() ? error : failure.c_str());
        return 1;
    }
    return 0;
}
