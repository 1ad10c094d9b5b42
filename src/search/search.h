// quastorn-search: messages of an exported database that hold every term as
// a substring, after the same normalisation the export gave the search index.
// Terms of three or more characters go to the trigram index, shorter ones to
// the table of characters and character pairs.  Where the indexes answer every
// term exactly their candidates are the hits, ranked from the indexes' counts;
// else each candidate is confirmed on its normalised title, handle and text,
// one message at a time, so that only the keys of the hits are held together.
#ifndef QUASTORN_SEARCH_H
#define QUASTORN_SEARCH_H

#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

// One message that holds every term.
struct SearchHit {
    int64_t id;                    // messages.id
    std::string board;
    int64_t number;
    bool has_posted;
    std::string posted;
    std::string title;
    std::string snippet;           // stored text around the first term, every term marked
    double score;                  // relevance; 0 in number order
};

// The order of the hits.
enum SearchOrder {
    search_by_relevance,           // highest score first, then board and number
    search_by_number,              // board label, then message number
};

// What to find and which hits to hand over.
struct SearchQuery {
    std::vector<std::string> terms;        // normalised, none empty
    const char *board = nullptr;           // a board label, or null for every board
    SearchOrder order = search_by_relevance;
    uint64_t offset = 0;                   // hits passed over before the first handed over
    uint64_t limit = UINT64_MAX;           // most hits handed over
    // Where at least threaded_hits hits are handed over, their snippets are made by this many threads
    // beside the caller's (-1: as many as suit the processors, at most 10; 0: none); the output is the same.
    int snippet_threads = -1;
    uint64_t threaded_hits = 1024;
    uint64_t *threaded = nullptr;          // where given, set to the hits whose snippets other threads made
    // Where given, called once those threads have begun their transactions, before the caller's is ended
    // and begun anew: a commit from there on makes the search start again on the caller's thread alone.
    void (*workers_begun)(void *data) = nullptr;
    void *workers_begun_data = nullptr;
};

// Called for each hit handed over, in the query's order; returns false to stop.
typedef bool (*HitSink)(void *sink, const SearchHit &hit);

// Marks around a term in a snippet.
extern const char snippet_open[];
extern const char snippet_close[];

// Opens the database at the path for reading, with SQLite's extended result codes and a wait of a few
// seconds where a writer's checkpoint holds it; SQLite's result code (*db to be closed whatever it is).
int open_search_database(const char *path, sqlite3 **db);

// Finds the messages that hold every normalised term and hands the query's window of them to the sink;
// total is the count of every hit (when the sink stops early, of those found until then).  False with
// the reason in error when the database cannot be read.
bool search_messages(sqlite3 *db, const SearchQuery &query, HitSink sink, void *sink_data, uint64_t *total,
                     std::string *error);

// Returns the snippet of a stored text: up to context characters either side of the first term's first
// occurrence in its normal form, each occurrence of a term inside marked, control characters and line
// separators as spaces.
std::string make_snippet(const std::string &stored, const std::vector<std::string> &terms, size_t context);

// Finds the board a name names: the board of that label, else the one board whose IDX file has that
// base name (no directory or extension, ASCII case ignored).  Returns the label; an empty text with
// the complaint in problem when no board or several match, and with the reason in error when the
// database cannot be read.
std::string find_board(sqlite3 *db, const char *name, std::string *problem, std::string *error);

// Runs quastorn-search on its command-line words and returns the exit status.
int run_search(int argc, char **argv);

#endif
