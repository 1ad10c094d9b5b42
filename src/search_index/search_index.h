// The search index of the html archive: single characters, character pairs
// and character triples of every message's normalised title, handle, user ID
// and text lines, with posting lists sharded by a hash of the key into search/NNN.js;
// every distinct normalised line of four characters or more once, with the
// messages that hold it, in line shards by a hash of the line (search/lNNN.js; within a shard in
// the order of their bytes, each after what it shares with the line before),
// each triple's list naming the line shards of its lines; the messages in text
// shards by message range (search/tNNN.js); and what a result shows, its number and
// fields, in result shards by the high bits of its number (search/rNNN.js).  The page's
// code, search.js, reads them.  The caller normalises every field and line itself
// before it hands them over.
#ifndef QUASTORN_SEARCH_INDEX_H
#define QUASTORN_SEARCH_INDEX_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "charset/utf8.h"

// ---- Keys, hashes and the posting code, shared with search.js -------------

// Second half of the key of a single character, above every code point.
const uint32_t single_character_mark = 0x110000;

// Largest message number the index takes.
const uint32_t search_max_number = (1u << 22) - 1;

// Most shard bits: at most 4096 posting shards.
const int search_max_shard_bits = 12;

// Returns the key of a character pair, or of one character when second is single_character_mark.
inline uint64_t search_key(uint32_t first, uint32_t second)
{
    return (static_cast<uint64_t>(first) << 21) | second;
}

// The top bit of a key marks a triple of characters.
const uint64_t triple_key_mark = 1ull << 63;

// Returns the key of three characters in a row.
inline uint64_t search_triple_key(uint32_t first, uint32_t second, uint32_t third)
{
    return triple_key_mark | (static_cast<uint64_t>(first) << 42) | (static_cast<uint64_t>(second) << 21) | third;
}

// Calls take(key) for every character of the line, every pair and every triple of adjacent
// characters, in order (at each character: itself, the pair it ends, the triple it ends);
// a line feed is no character of a line, and no pair or triple spans it.
template <class Take>
void for_each_key(const char *line, size_t size, Take take)
{
    size_t at = 0;
    int held = 0;  // characters before this one in the line, up to two
    uint32_t previous = 0, before = 0;
    while (at < size) {
        uint32_t c = utf8_next(line, size, &at);
        if (c == '\n') {
            held = 0;
            continue;
        }
        take(search_key(c, single_character_mark));
        if (held >= 1)
            take(search_key(previous, c));
        if (held >= 2)
            take(search_triple_key(before, previous, c));
        before = previous;
        previous = c;
        held = held < 2 ? held + 1 : 2;
    }
}

// Returns where a piece of text that begins at from and is to end near from + most may end: at most
// three bytes before it, where no UTF-8 continuation byte stands, so that the text decodes the same
// in pieces as whole; size when the rest is no longer.
inline size_t piece_end(const char *text, size_t size, size_t from, size_t most)
{
    if (size - from <= most)
        return size;
    size_t end = from + most;
    for (int back = 0; back < 3 && end > from + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; back++)
        end--;
    return end;
}

// Appends to keys the key of every character, pair and triple of adjacent characters of the line, in order.
void line_keys(const char *line, size_t size, std::vector<uint64_t> *keys);

// Returns the 32-bit hash of a key that chooses its shard; search.js computes the same.
uint32_t key_hash(uint64_t key);

// Returns the 32-bit hash of a normalised line whose top 16 bits are its bucket among the line shards;
// lines that end in ASCII digits share the top bits of the hash of the rest, when the rest holds at
// least line_stem_min_bytes.
uint32_t line_hash(const char *line, size_t size);

// Fewest bytes before a line's closing digits for the line to be placed by them.
const size_t line_stem_min_bytes = 3;

// The bits of a line's hash that come from the whole line even where its stem places it: below the top
// six, so that up to 64 line shards hold each stem's lines in one, and more shards spread them.
const uint32_t line_stem_spread = 0x1FFFFFFFu;

// Fewest characters of a line kept in the line shards: shorter terms are answered by their own key.
const int search_line_min_characters = 4;

// In a triple's list in memory and in the runs, numbers from this one up are line buckets (mark + bucket).
const uint32_t search_bucket_mark = 1u << 31;

// Returns the shard of a hash among 2^bits shards: its top bits.
inline uint32_t shard_of(uint32_t hash, int bits)
{
    return bits == 0 ? 0 : hash >> (32 - bits);
}

// Appends the key's characters as UTF-8.
void append_key_text(uint64_t key, std::string *out);

// Appends the key as it stands in a posting shard's key string, inside a JavaScript
// string: its characters, padded to three with line feeds (written \n).
void append_shard_key(uint64_t key, std::string *out);

// Appends the ascending, distinct, positive numbers as base-64 varints of their differences;
// three or more numbers that each follow the one before go as a difference 0 and their count.
void encode_postings(const std::vector<uint32_t> &numbers, std::string *out);

// Appends the code of a key's sorted list: its message numbers, and when it has line buckets
// (numbers from search_bucket_mark up) a full stop and the line shards of those buckets, each plus one.
void encode_key_postings(const std::vector<uint32_t> &numbers, int line_shard_bits, std::string *out);

// Decodes a posting string; false when it is malformed.
bool decode_postings(const char *text, size_t size, std::vector<uint32_t> *numbers);

// A line shard holds its lines in the order of their bytes, each in one string: the length of what it
// shares with the line before it in the shard, the code of its messages, a space, and the rest of it.
const char line_shard_head[] = "searchSortedLines(";

// What the line store is measured by for its count of shards, beside each line's escaped bytes and
// its code's: seven bytes a line, whatever the lines share, so that the count depends on the lines alone.
const uint64_t line_measure_extra = 7;

// The start of line shard s, up to its first entry.
std::string line_shard_start(uint32_t s);

// The end of a line's entry in a line shard, and of the shard after its last entry.
const char line_entry_end[] = "\",";
const char line_shard_end[] = "]);\n";

// Appends the head of a line's entry in a line shard: its quote, the UTF-16 code units (as the page's
// strings count them) of the whole characters it shares with the line before it (before null for the
// shard's first line) as one base-64 varint, the code of its messages and a space; returns the bytes
// of the line so shared, after which the entry goes on with the rest of the line, escaped.
size_t append_line_entry_head(const char *before, size_t before_size, const char *line, size_t size,
                              const char *code, size_t code_size, std::string *out);

// Reads the head of a line's entry at *at and moves past it; false when there is none.
bool read_line_code_head(const char *code, size_t size, size_t *at, uint32_t *units);

// Appends the UTF-8 text as a double-quoted JavaScript string; invalid UTF-8 becomes U+FFFD.
void append_js_string(const char *text, size_t size, std::string *out);

// Appends the UTF-8 text escaped for the inside of a double-quoted JavaScript string.
void append_js_string_body(const char *text, size_t size, std::string *out);

// ---- The index writer ---------------------------------------------------------

// One message's fields: NUL-terminated UTF-8, as shown and as normalised.
struct SearchFields {
    const char *title;
    const char *handle;
    const char *user_id;
    const char *date;               // shown only, never searched
    const char *normalized_title;
    const char *normalized_handle;
    const char *normalized_user_id;
    uint32_t thread = 0;            // the number of the first message of its thread page; 0: link the permalink
    uint64_t text_size = 0;         // bytes of the lines to come, a quarter of which its keys may hold at once
};

// What the finished index holds, for the page and for reports.
struct SearchSummary {
    int shard_bits;                 // 2^shard_bits posting shards
    std::vector<uint32_t> text_firsts;  // first message number of each text shard
    uint64_t messages;
    uint64_t keys;                  // distinct keys
    uint64_t postings;              // (key, message) pairs
    uint64_t posting_bytes;         // bytes of the posting shards
    uint64_t text_bytes;            // bytes of the text shards
    int line_shard_bits;            // 2^line_shard_bits line shards
    uint64_t lines;                 // distinct lines in the line shards
    uint64_t line_bytes;            // bytes of the line shards
    int result_span_bits;           // a result shard holds the messages whose numbers agree above these bits
    uint64_t result_shards;         // result shards written
    uint64_t result_bytes;          // bytes of the result shards
};

struct SearchWork;

// Takes the files of the index, named relative to the index's directory (search.js, search/NNN.js),
// one at a time for each context and each in pieces: open, then put for each piece, then close, or
// drop instead of close for a file that failed; open, put and close return false with *error set when
// they cannot.  Called from the thread that ends the index, and with the index's second context, when
// it has one, from another thread at the same time.
struct SearchFileSink {
    bool (*open)(void *context, const std::string &relative, std::string *error);
    bool (*put)(void *context, const char *data, size_t size, std::string *error);
    bool (*close)(void *context, std::string *error);
    void (*drop)(void *context);
};

// The index being written; set the budgets and the sink before search_index_begin, or leave the defaults.
struct SearchIndex {
    const SearchFileSink *sink = nullptr;  // null: the files are written under the directory, search/ created
    void *sink_context = nullptr;
    // A second context of the sink, with which the text and result shards are written on a thread of
    // their own beside the others (as they always are without a sink); null: every file goes through
    // sink_context on one thread.
    void *records_sink_context = nullptr;
    size_t memory_budget = 64u << 20;      // postings and lines held before a run goes to a temporary file
    size_t posting_shard_target = 256u << 10;
    size_t line_shard_target = 32u << 10;
    size_t text_shard_target = 1u << 20;
    size_t result_shard_target = 128u << 10;  // fewest bytes of a result shard at the mean density
    SearchWork *work = nullptr;
    SearchSummary summary{};
    std::string error;                     // why the last call failed
};

// Starts an index in the existing directory dir: creates dir/search/ unless a sink takes the files.
bool search_index_begin(SearchIndex *index, const char *dir);

// Starts the message of that number (1 to search_max_number, each once, in any order) with its fields.
bool search_index_add(SearchIndex *index, uint32_t number, const SearchFields &fields);

// Adds one text line of the message last started, as stored (without its line end) and normalised.
bool search_index_line(SearchIndex *index, const char *line, size_t size, const char *normalized,
                       size_t normalized_size);

struct SearchAdder;

// Returns a new adder of the started index, owned by it, or null with index->error set; each adder
// adds messages on one thread at a time, beside the other adders, and the index comes out the same
// whichever adder took which message.  The memory budget is shared among the adders.
SearchAdder *search_index_adder(SearchIndex *index);

// Starts a message on the adder, as search_index_add does; false once the adder has failed.
bool search_adder_add(SearchAdder *adder, uint32_t number, const SearchFields &fields);

// Adds one text line of the adder's message last started, as search_index_line does.
bool search_adder_line(SearchAdder *adder, const char *line, size_t size, const char *normalized,
                       size_t normalized_size);

// Writes the shards and dir/search.js, removes the temporary files and fills the summary; called
// once every adder's thread has finished with it.
bool search_index_end(SearchIndex *index);

// Drops an index that is not to be finished, with its temporary files; safe after any call.
void search_index_abort(SearchIndex *index);

// The fewest shard bits, up to the most, that bring each shard of the total bytes to the target.
int search_shard_bits(uint64_t total, size_t target);

// The fewest bits of a message number that make a result shard hold at least the target at the mean
// density of the messages from low to high, whose result records take head_bytes.
int search_result_span_bits(uint32_t low, uint32_t high, uint64_t head_bytes, size_t target);

// The page's code, as written to search.js.
extern const char search_script[];
extern const size_t search_script_size;

// ---- Updating an index in place ------------------------------------------------

// The files of an index gathered in memory, by their names relative to the index's directory.
struct SearchMemoryFiles {
    std::map<std::string, std::string> files;
    std::string name;              // the file being written
};

// A sink that gathers the files into the SearchMemoryFiles of its context.
extern const SearchFileSink search_memory_sink;

struct SearchOld;

// The index an update starts from, as read from its directory.
struct SearchUpdate {
    SearchOld *old = nullptr;
    std::string error;             // why the load failed
};

// Hands over a file of the old index that the update keeps as it is (relative to the index's
// directory); false with *error set when it cannot be kept.
typedef bool (*SearchKeepFile)(void *context, const std::string &relative, std::string *error);

// Reads the posting, line and result shards of the index in dir, and from its search.html (whose
// main search_page_main wrote) the first number of each of its text shards, the index's files being
// the names (relative to dir; other names are passed over); false with the update's error set when
// they are not whole or not as this writer writes them.
bool search_update_load(SearchUpdate *update, const char *dir, const std::vector<std::string> &names);

// Writes through the index's sink, by its targets, the old index less the messages of the numbers
// dropped (ascending: those gone or changed) with the messages of the index in added (of the new
// and changed messages alone): the same bytes as a fresh build of the messages.  The text shards
// before the first change, and those after it once the cut meets the old one, are handed to keep
// instead; fills the summary; false with the index's error set when it cannot.
bool search_update_write(SearchIndex *index, SearchUpdate *update, const std::vector<uint32_t> &dropped,
                         const SearchMemoryFiles &added, SearchKeepFile keep, void *keep_context);

// Lets the old index go; safe at any time.
void search_update_free(SearchUpdate *update);

// ---- The page -------------------------------------------------------------------

// The words of the search page in one language; search.js takes its own from the page's lang.
struct SearchPageTexts {
    const char *heading;
    const char *label;             // of the field
    const char *button;
    const char *no_script_html;    // trusted markup shown without JavaScript, links relative to the page
};

// The search page's words in English.
extern const SearchPageTexts search_page_english;

// Returns the heading and the form that begin search.html's <main>, hidden until the script shows it.
std::string search_page_form(const SearchPageTexts &texts = search_page_english);

// Returns the inner HTML of search.html's <main> for a finished index: the form,
// the text shown without JavaScript, the results' place and the script element.
std::string search_page_main(const SearchIndex *index, const SearchPageTexts &texts = search_page_english);

// The Content-Security-Policy of search.html.
extern const char search_page_policy[];

// Writes a minimal dir/search.html around search_page_main; false when it cannot.
bool search_write_page(const SearchIndex *index, const char *dir, const char *title);

#endif
