// quastorn-search: messages of an exported database that hold every term as
// a substring, after the same normalisation the export gave the search index.
// Terms of three or more characters go to the trigram index, shorter ones to
// the table of characters and character pairs; each candidate is confirmed on
// its normalised title, handle and text.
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
    std::string snippet;           // normalised text around the first term, every term marked
};

// Called for each hit in board and number order; returns false to stop.
typedef bool (*HitSink)(void *sink, const SearchHit &hit);

// Marks around a term in a snippet.
extern const char snippet_open[];
extern const char snippet_close[];

// Finds the messages that hold every normalised term (restricted to a board when the label is not null);
// false with the reason in error when the database cannot be read.
bool search_messages(sqlite3 *db, const std::vector<std::string> &terms, const char *board, HitSink sink,
                     void *sink_data, std::string *error);

// Returns the snippet of a text: up to context characters either side of the first term's first
// occurrence, each occurrence of a term inside marked, line breaks and tabs as spaces.
std::string make_snippet(const std::string &normalized, const std::vector<std::string> &terms, size_t context);

// Runs quastorn-search on its command-line words and returns the exit status.
int run_search(int argc, char **argv);

#endif
