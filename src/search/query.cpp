// The candidates of a query from the two indexes, confirmed by substring tests
// one message at a time where the indexes are not exact for its terms, ranked,
// and cut into snippets from the stored text.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "normalize/normalize.h"
#include "search/search.h"

const char snippet_open[] = "\xC2\xAB";    // U+00AB LEFT-POINTING DOUBLE ANGLE QUOTATION MARK
const char snippet_close[] = "\xC2\xBB";   // U+00BB RIGHT-POINTING DOUBLE ANGLE QUOTATION MARK

// Characters shown on each side of the first match.
static const size_t snippet_context = 20;

// Stored bytes normalised at a time: the step of the way back from the normal form to the stored text;
// smaller where only the first occurrence is sought, which most texts hold near their start.
static const size_t column_chunk = 1024;
static const size_t first_chunk = 64;

// Hits of the relevance order read at a time, in the order of their ids, for the window handed over.
static const size_t window_batch = 1024;

// Bytes of hits' printed fields kept from the confirmation for the relevance order; past it they are read again.
static const size_t kept_fields_budget = 16u << 20;

// The ranking: BM25 with these constants, the title counting as many times as the weight.
static const double bm25_k1 = 1.2;
static const double bm25_b = 0.75;
static const double title_weight = 5.0;

// The FTS5 query of one term: a string, its quotes doubled; a space as U+FDD0 for the table of grams.
static std::string fts_phrase(const std::string &term, bool gram)
{
    std::string phrase = "\"";
    for (char c : term) {
        if (c == '"')
            phrase += '"';
        if (c == ' ' && gram)
            phrase += "\xEF\xB7\x90";   // U+FDD0
        else
            phrase += c;
    }
    return phrase + "\"";
}

static bool is_gram_term(const std::string &term)
{
    return utf8_length(term.data(), term.size()) < 3;
}

// Whether the indexes answer the term exactly, so that its candidates need no confirmation: each of its
// characters is one that the tokenizers' case folding leaves alone and that no other character of a
// search form folds to (printable ASCII but capitals, CJK symbols and kana, the unified ideographs).
// A space is too in the trigram index, but not in the table of pairs, which holds it as U+FDD0, a
// character that a text may hold itself.
static bool answered_exactly(const std::string &term)
{
    bool gram = is_gram_term(term);
    for (int32_t c : utf8_code_points(term.data(), term.size()))
        if (!((c > 0x20 && c < 0x7F && !(c >= 'A' && c <= 'Z')) || (c >= 0x3000 && c <= 0x30FF) ||
              (c >= 0x4E00 && c <= 0x9FFF) || (c == ' ' && !gram)))
            return false;
    return true;
}

static std::string column_text(sqlite3_stmt *statement, int column)
{
    const unsigned char *text = sqlite3_column_text(statement, column);
    int size = sqlite3_column_bytes(statement, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(text), static_cast<size_t>(size));
}

// ---- Columns and snippets ----------------------------------------------------------------

// What the query learns of one stored column: its search form is made in chunks that each begin
// where the normal form splits, scanned for the terms and dropped, so that only the stored text is
// held; a chunk's start leads from a place in the search form back to the stored text.
struct Column {
    const char *stored = "";
    size_t size = 0;
    std::vector<NormalPlace> chunks;       // where each chunk begins (a normalised offset of npos: not scanned)
    size_t known = 0;                      // stored bytes up to which the chunks are known
    std::vector<size_t> first;             // each term's first occurrence in the search form, or npos
    std::vector<size_t> count;             // each term's occurrences, overlapping ones too
    std::string piece, window;             // scratch of the scan
    mutable std::string normalized;        // scratch of the snippet: the search form of its chunks
    mutable std::vector<NormalPlace> places;
};

// Appends the search form of the stored bytes [from, to), each end 0, the text's end or a place where the
// normal form splits between two plain code points, and with places, the places where it splits with offsets
// into the whole stored text: the stretches of code points with search forms of their own as they come, the
// rest normalised as a whole.
static void append_search_form(const char *stored, size_t from, size_t to, std::string *out,
                               std::vector<NormalPlace> *places)
{
    if (places != nullptr)
        places->push_back(NormalPlace{from, out->size()});
    for (size_t at = from; at < to;) {
        size_t simple = append_simple_stretch(stored, to, at, out, places);
        if (simple == to)
            break;
        size_t next = next_normalization_break(stored, to, simple);
        size_t before = out->size();
        if (places == nullptr) {
            append_normalized_text(stored + simple, next - simple, out);
        } else {
            size_t first = places->size();
            append_normalized_places(stored + simple, next - simple, out, places);
            // The first place is where the stretch before ended.
            places->erase(places->begin() + static_cast<long>(first));
            for (size_t i = first; i < places->size(); i++)
                (*places)[i].stored += simple;
        }
        nul_as_space(out, before);
        at = next;
    }
}

// Returns where the chunk that begins at from ends: after an ASCII byte at least chunk bytes on, where the
// normal form splits (an ASCII byte begins a code point however the text decodes).
static size_t chunk_end(const char *stored, size_t size, size_t from, size_t chunk)
{
    if (size - from <= chunk)
        return size;
    size_t ascii = from + chunk;
    while (ascii < size && static_cast<unsigned char>(stored[ascii]) >= 0x80)
        ascii++;
    return ascii < size ? next_normalization_break(stored, size, ascii) : size;
}

// Scans the column for the terms; with until_first, only until the first term's first occurrence and
// the bounds of the two chunks after it.
static void scan_column(const char *stored, size_t size, const std::vector<std::string> &terms, bool until_first,
                        Column *column)
{
    column->stored = stored;
    column->size = size;
    column->chunks.clear();
    column->first.assign(terms.size(), std::string::npos);
    column->count.assign(terms.size(), 0);
    size_t longest = 0;
    for (const std::string &term : terms)
        longest = std::max(longest, term.size());
    // The window holds the end of the search form before the chunk, too short for a whole term, and the chunk.
    std::string &window = column->window;
    window.clear();
    size_t window_start = 0;
    column->known = size;
    size_t chunk = until_first ? first_chunk : column_chunk;
    for (size_t from = 0; from < size;) {
        size_t to = chunk_end(stored, size, from, chunk);
        size_t carried = window.size();
        column->chunks.push_back(NormalPlace{from, window_start + carried});
        column->piece.clear();
        append_search_form(stored, from, to, &column->piece, nullptr);
        window += column->piece;
        for (size_t i = 0; i < terms.size(); i++) {
            // An occurrence counts in the chunk where it ends.
            for (size_t at = window.find(terms[i]); at != std::string::npos; at = window.find(terms[i], at + 1)) {
                if (at + terms[i].size() <= carried)
                    continue;
                if (column->count[i]++ == 0)
                    column->first[i] = window_start + at;
            }
        }
        if (until_first && !terms.empty() && column->count[0] > 0) {
            for (int i = 0; i < 2 && to < size; i++) {
                column->chunks.push_back(NormalPlace{to, std::string::npos});
                to = chunk_end(stored, size, to, chunk);
            }
            column->known = to;
            break;
        }
        size_t keep = std::min(window.size(), longest > 0 ? longest - 1 : 0);
        window_start += window.size() - keep;
        window.erase(0, window.size() - keep);
        from = to;
    }
    if (column->chunks.empty())
        column->chunks.push_back(NormalPlace{0, 0});
}

static void load_column(sqlite3_stmt *statement, int index, const std::vector<std::string> &terms, bool until_first,
                        Column *column)
{
    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, index));
    size_t size = static_cast<size_t>(sqlite3_column_bytes(statement, index));
    scan_column(text == nullptr ? "" : text, text == nullptr ? 0 : size, terms, until_first, column);
}

// Returns the start of the code point that holds byte at, moving back over continuation bytes.
static size_t code_point_start(const char *text, size_t size, size_t at)
{
    while (at > 0 && at < size && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        at--;
    return at;
}

// Moves count code points back (negative) or forward from a code point start.
static size_t move_code_points(const char *text, size_t size, size_t at, long count)
{
    for (; count < 0 && at > 0; count++)
        at = code_point_start(text, size, at - 1);
    for (; count > 0 && at < size; count--) {
        at++;
        while (at < size && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            at++;
    }
    return at;
}

// Appends text with control characters and line separators (C0, DEL, NEL, U+2028, U+2029) as spaces.
static void append_plain(std::string *out, const char *text, size_t from, size_t to)
{
    for (size_t i = from; i < to; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0xC2 && i + 1 < to && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            out->push_back(' ');
            i++;
        } else if (c == 0xE2 && i + 2 < to && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
            out->push_back(' ');
            i += 2;
        } else {
            out->push_back(c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c));
        }
    }
}

// The snippet of a text: the window [begin, end) with the marked ranges inside it, in the same bytes.
static std::string compose_snippet(const char *text, size_t size, size_t begin, size_t end,
                                   std::vector<std::pair<size_t, size_t>> ranges)
{
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<size_t, size_t>> merged;
    for (const auto &range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    std::string snippet;
    if (begin > 0)
        snippet += "\xE2\x80\xA6";             // U+2026 HORIZONTAL ELLIPSIS
    size_t plain = begin;
    for (const auto &range : merged) {
        append_plain(&snippet, text, plain, range.first);
        snippet += snippet_open;
        append_plain(&snippet, text, range.first, range.second);
        snippet += snippet_close;
        plain = range.second;
    }
    append_plain(&snippet, text, plain, end);
    if (end < size)
        snippet += "\xE2\x80\xA6";
    return snippet;
}

// The last place at or before an offset on one side (stored or normalised), and the first at or after one.
static const NormalPlace &place_before(const std::vector<NormalPlace> &places, size_t NormalPlace::*side, size_t at)
{
    auto it = std::upper_bound(places.begin(), places.end(), at,
                               [side](size_t offset, const NormalPlace &p) { return offset < p.*side; });
    return it == places.begin() ? places.front() : *(it - 1);
}

static const NormalPlace &place_after(const std::vector<NormalPlace> &places, size_t NormalPlace::*side, size_t at)
{
    auto it = std::lower_bound(places.begin(), places.end(), at,
                               [side](const NormalPlace &p, size_t offset) { return p.*side < offset; });
    return it == places.end() ? places.back() : *it;
}

// The snippet that column_snippet gives, made from the search form of the chunks [low, high) alone; false,
// with them widened, where its window reaches past them.
static bool snippet_in_chunks(const Column &column, const std::vector<std::string> &terms, size_t context,
                              size_t first, size_t length, size_t *low, size_t *high, std::string *snippet)
{
    const std::vector<NormalPlace> &chunks = column.chunks;
    NormalPlace base = chunks[*low];
    size_t top = *high < chunks.size() ? chunks[*high].stored : column.known;
    std::string &normalized = column.normalized;
    std::vector<NormalPlace> &places = column.places;
    normalized.clear();
    places.clear();
    places.reserve(std::min<size_t>(top - base.stored, 4096) + 1);
    append_search_form(column.stored, base.stored, top, &normalized, &places);
    first -= base.normalized;
    long reach = static_cast<long>(context);
    size_t begin = move_code_points(column.stored, column.size,
                                    place_before(places, &NormalPlace::normalized, first).stored, -reach);
    size_t end = move_code_points(column.stored, column.size,
                                  place_after(places, &NormalPlace::normalized, first + length).stored, reach);
    if ((begin < base.stored && *low > 0) || (end > top && *high < chunks.size())) {
        *low -= begin < base.stored && *low > 0 ? 1 : 0;
        *high += end > top && *high < chunks.size() ? 1 : 0;
        return false;
    }
    end = std::min(end, top);          // past the chunks known of a column scanned only in part
    size_t from = place_before(places, &NormalPlace::stored, begin).normalized;
    size_t to = place_after(places, &NormalPlace::stored, end).normalized;
    std::vector<std::pair<size_t, size_t>> ranges;
    for (const std::string &term : terms) {
        for (size_t at = normalized.find(term, from); at != std::string::npos && at + term.size() <= to;
             at = normalized.find(term, at + 1)) {
            size_t a = place_before(places, &NormalPlace::normalized, at).stored;
            size_t b = place_after(places, &NormalPlace::normalized, at + term.size()).stored;
            if (a >= begin && b <= end)
                ranges.emplace_back(a, b);
        }
    }
    *snippet = compose_snippet(column.stored, column.size, begin, end, ranges);
    return true;
}

// The snippet of a column: the first term's first occurrence in the search form, shown on the stored
// text through the places where the normal form splits around it (a whole piece marked where a term
// covers part of it); the start of the text when the column holds no first term.
static std::string column_snippet(const Column &column, const std::vector<std::string> &terms, size_t context)
{
    size_t first = terms.empty() ? std::string::npos : column.first[0];
    size_t length = first == std::string::npos ? 0 : terms[0].size();
    if (first == std::string::npos)
        first = 0;
    // The search form of the chunk of the match, and of its neighbours where the window reaches into them.
    const std::vector<NormalPlace> &chunks = column.chunks;
    size_t k = static_cast<size_t>(&place_before(chunks, &NormalPlace::normalized, first) - chunks.data());
    size_t low = k, high = k + 1;
    for (;;) {
        std::string snippet;
        if (snippet_in_chunks(column, terms, context, first, length, &low, &high, &snippet))
            return snippet;
    }
}

std::string make_snippet(const std::string &stored, const std::vector<std::string> &terms, size_t context)
{
    Column column;
    scan_column(stored.data(), stored.size(), terms, false, &column);
    return column_snippet(column, terms, context);
}

// ---- Confirmation and ranking --------------------------------------------------------------

// The fetched columns of one candidate: title, handle, text.
struct Candidate {
    Column columns[3];
};

static bool holds_every_term(const Candidate &c, const std::vector<std::string> &terms)
{
    for (size_t i = 0; i < terms.size(); i++)
        if (c.columns[0].count[i] + c.columns[1].count[i] + c.columns[2].count[i] == 0)
            return false;
    return true;
}

// The snippet of a hit: in the text where the first term is, else in the title, else in the handle.
static std::string hit_snippet(const Candidate &c, const std::vector<std::string> &terms)
{
    const Column *where = &c.columns[2];
    if (!terms.empty() && where->count[0] == 0)
        where = c.columns[0].count[0] > 0 ? &c.columns[0] : &c.columns[1];
    return column_snippet(*where, terms, snippet_context);
}

// A hit as the relevance order keeps it until every candidate is scored.
struct RankedHit {
    int64_t id;
    uint32_t board;                // index into the labels
    int64_t number;
    double length;                 // trigrams of the three normalised columns
    double score;
    size_t arrival;                // place in board and number order: its term frequencies and kept fields
};

// The printed fields of a hit, kept from its confirmation while they fit the budget.
struct KeptFields {
    bool has_posted;
    std::string posted, title, snippet;
};

static bool prepare_statement(sqlite3 *db, const std::string &sql, sqlite3_stmt **statement, std::string *error)
{
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, statement, nullptr) == SQLITE_OK)
        return true;
    *error = sqlite3_errmsg(db);
    return false;
}

// Runs a statement that returns one integer.
static bool query_count(sqlite3 *db, const std::string &sql, const std::string *bound, int64_t *count,
                        std::string *error)
{
    sqlite3_stmt *statement = nullptr;
    if (!prepare_statement(db, sql, &statement, error))
        return false;
    if (bound != nullptr)
        sqlite3_bind_text(statement, 1, bound->data(), static_cast<int>(bound->size()), SQLITE_STATIC);
    int status = sqlite3_step(statement);
    if (status == SQLITE_ROW)
        *count = sqlite3_column_int64(statement, 0);
    else
        *error = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    return status == SQLITE_ROW;
}

// The inverse document frequency of each term over the whole database, from the index's count of
// the messages that hold it; all 1 for a single term, where it cannot change the order.
static bool term_weights(sqlite3 *db, const std::vector<std::string> &terms, std::vector<double> *weights,
                         std::string *error)
{
    weights->assign(terms.size(), 1.0);
    if (terms.size() < 2)
        return true;
    int64_t messages = 0;
    if (!query_count(db, "SELECT count(*) FROM messages", nullptr, &messages, error))
        return false;
    for (size_t i = 0; i < terms.size(); i++) {
        bool gram = is_gram_term(terms[i]);
        std::string phrase = fts_phrase(terms[i], gram);
        int64_t holding = 0;
        if (!query_count(db,
                         gram ? "SELECT count(*) FROM message_grams WHERE message_grams MATCH ?1"
                              : "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ?1",
                         &phrase, &holding, error))
            return false;
        double n = static_cast<double>(holding), total = static_cast<double>(messages);
        (*weights)[i] = std::log(1.0 + (total - n + 0.5) / (n + 0.5));
    }
    return true;
}

// ---- Candidates from the indexes ---------------------------------------------------------

// The name of the auxiliary function of the trigram index that counts a row's occurrences of each phrase.
static const char frequencies_function[] = "quastorn_frequencies";

// Returns, as a blob of doubles, each phrase's occurrences in the row (overlapping ones too: the trigram
// index has one for each place where the phrase starts), those in the title counted title_weight times.
static void phrase_frequencies(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *context, int,
                               sqlite3_value **)
{
    std::vector<double> frequencies(static_cast<size_t>(std::max(api->xPhraseCount(fts), 0)), 0.0);
    int instances = 0;
    int status = api->xInstCount(fts, &instances);
    for (int i = 0; status == SQLITE_OK && i < instances; i++) {
        int phrase = 0, column = 0, offset = 0;
        status = api->xInst(fts, i, &phrase, &column, &offset);
        if (status == SQLITE_OK && phrase >= 0 && static_cast<size_t>(phrase) < frequencies.size())
            frequencies[static_cast<size_t>(phrase)] += column == 0 ? title_weight : 1.0;
    }
    if (status != SQLITE_OK)
        sqlite3_result_error_code(context, status);
    else
        sqlite3_result_blob(context, frequencies.data(), static_cast<int>(frequencies.size() * sizeof(double)),
                            SQLITE_TRANSIENT);
}

// Makes the auxiliary function known to the connection's FTS5, unless it already is.
static bool add_frequencies_function(sqlite3 *db, std::string *error)
{
    sqlite3_stmt *statement = nullptr;
    std::string probe = std::string("SELECT ") + frequencies_function + "(messages_fts) FROM messages_fts WHERE 0";
    if (sqlite3_prepare_v2(db, probe.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_finalize(statement);
        return true;
    }
    fts5_api *api = nullptr;
    if (!prepare_statement(db, "SELECT fts5(?1)", &statement, error))
        return false;
    sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (api == nullptr || api->iVersion < 2 ||
        api->xCreateFunction(api, frequencies_function, nullptr, phrase_frequencies, nullptr) != SQLITE_OK) {
        *error = "this SQLite's FTS5 takes no auxiliary function";
        return false;
    }
    return true;
}

// The messages that an index gives for a MATCH, ascending by id, read only as far as they are needed; with
// phrases above 0, each one's frequencies of that many phrases as well.
struct Matches {
    sqlite3_stmt *statement = nullptr;
    size_t phrases = 0;
    std::vector<int64_t> ids;              // those read so far
    std::vector<double> frequencies;       // phrases a row
    bool done = false;                     // every one read
};

static bool open_matches(sqlite3 *db, bool gram, const std::string &match, size_t phrases, Matches *matches,
                         std::string *error)
{
    std::string sql = gram ? "SELECT rowid FROM message_grams WHERE message_grams MATCH ?1"
                           : std::string("SELECT rowid") +
                                 (phrases > 0 ? std::string(", ") + frequencies_function + "(messages_fts)" : "") +
                                 " FROM messages_fts WHERE messages_fts MATCH ?1";
    // Opened again after the ids read so far, it goes on after the last of them.
    bool after = !matches->ids.empty();
    sql += after ? " AND rowid > ?2 ORDER BY rowid" : " ORDER BY rowid";
    if (!prepare_statement(db, sql, &matches->statement, error))
        return false;
    sqlite3_bind_text(matches->statement, 1, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
    if (after)
        sqlite3_bind_int64(matches->statement, 2, matches->ids.back());
    matches->phrases = phrases;
    return true;
}

// Reads on until a message at or past id has been read, or count of them, or every one; false with the
// reason in error when the index cannot be read.
static bool read_matches(sqlite3 *db, Matches *matches, int64_t id, size_t count, std::string *error)
{
    std::vector<int64_t> &ids = matches->ids;
    while (!matches->done && (ids.empty() || ids.back() < id) && ids.size() < count) {
        int status = sqlite3_step(matches->statement);
        if (status != SQLITE_ROW) {
            matches->done = true;
            if (status != SQLITE_DONE) {
                *error = sqlite3_errmsg(db);
                return false;
            }
            break;
        }
        ids.push_back(sqlite3_column_int64(matches->statement, 0));
        if (matches->phrases == 0)
            continue;
        const void *blob = sqlite3_column_blob(matches->statement, 1);
        size_t size = static_cast<size_t>(sqlite3_column_bytes(matches->statement, 1));
        size_t at = matches->frequencies.size();
        matches->frequencies.resize(at + matches->phrases, 0.0);
        if (blob != nullptr)
            std::memcpy(matches->frequencies.data() + at, blob, std::min(size, matches->phrases * sizeof(double)));
    }
    return true;
}

// Whether the index gives the message, reading on as far as it must; false on an error, with it in error.
static bool matches_hold(sqlite3 *db, Matches *matches, int64_t id, bool *holds, std::string *error)
{
    if (!read_matches(db, matches, id, SIZE_MAX, error))
        return false;
    *holds = std::binary_search(matches->ids.begin(), matches->ids.end(), id);
    return true;
}

// Keeps those of ids (with their frequencies, phrases a row) that others holds too; both ascend.
static void intersect_ids(const std::vector<int64_t> &others, size_t phrases, std::vector<int64_t> *ids,
                          std::vector<double> *frequencies)
{
    size_t kept = 0;
    auto other = others.begin();
    for (size_t i = 0; i < ids->size(); i++) {
        other = std::lower_bound(other, others.end(), (*ids)[i]);
        if (other == others.end())
            break;
        if (*other != (*ids)[i])
            continue;
        (*ids)[kept] = (*ids)[i];
        std::copy_n(frequencies->begin() + static_cast<long>(i * phrases), phrases,
                    frequencies->begin() + static_cast<long>(kept * phrases));
        kept++;
    }
    ids->resize(kept);
    frequencies->resize(kept * phrases);
}

// Reads one of SQLite's variable-length integers, the form of FTS5's row sizes; false past the end.
static bool read_varint(const unsigned char *bytes, size_t size, size_t *at, uint64_t *value)
{
    uint64_t v = 0;
    for (int i = 0; i < 9 && *at < size; i++) {
        unsigned char byte = bytes[(*at)++];
        if (i == 8) {
            *value = (v << 8) | byte;
            return true;
        }
        v = (v << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) {
            *value = v;
            return true;
        }
    }
    return false;
}

// The length of each message of ids: the trigrams of its normalised columns (each column's characters
// less two), from the row sizes that the trigram index keeps beside it.
static bool message_lengths(sqlite3 *db, const std::vector<int64_t> &ids, std::vector<double> *lengths,
                            std::string *error)
{
    lengths->assign(ids.size(), 0.0);
    if (ids.empty())
        return true;
    sqlite3_stmt *statement = nullptr;
    if (!prepare_statement(db, "SELECT id, sz FROM messages_fts_docsize WHERE id >= ?1 ORDER BY id", &statement,
                           error))
        return false;
    sqlite3_bind_int64(statement, 1, ids.front());
    size_t next = 0;
    int status = SQLITE_DONE;
    while (next < ids.size() && (status = sqlite3_step(statement)) == SQLITE_ROW) {
        int64_t id = sqlite3_column_int64(statement, 0);
        while (next < ids.size() && ids[next] < id)
            next++;
        if (next == ids.size() || ids[next] != id)
            continue;
        const unsigned char *sizes = static_cast<const unsigned char *>(sqlite3_column_blob(statement, 1));
        size_t size = static_cast<size_t>(sqlite3_column_bytes(statement, 1)), at = 0;
        uint64_t tokens = 0, total = 0;
        while (sizes != nullptr && read_varint(sizes, size, &at, &tokens))
            total += tokens;
        (*lengths)[next++] = static_cast<double>(total);
    }
    if (next < ids.size() && status != SQLITE_DONE)
        *error = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    return error->empty();
}

// The candidates' keys in board and number order: from a walk over every message's key, as the indexes
// on the boards' labels and on board and number deliver it, where the candidates are many (the first rows
// come without a sort); else looked up one by one and sorted, so that a rare term costs no walk.
struct Keys {
    struct Key {
        int64_t id;
        uint32_t board;            // index into labels
        int64_t number;
    };
    sqlite3_stmt *walk = nullptr;
    bool rows = false;             // the walk gives each message's head columns first, as Reader's head does
    std::vector<std::string> labels;
    std::vector<Key> sorted;
    size_t next = 0;
    int64_t id = 0, number = 0;    // the current key
    const char *label = "";
};

// Candidates above this share of the messages are found by the walk.
static const int64_t walk_share = 16;

static bool open_keys(sqlite3 *db, const char *board, const std::vector<int64_t> &ids, bool every, bool rows,
                      Keys *keys, std::string *error)
{
    int64_t top = 0;
    if (!every && !query_count(db, "SELECT coalesce(max(id), 0) FROM messages", nullptr, &top, error))
        return false;
    if (every || static_cast<int64_t>(ids.size()) > top / walk_share) {
        keys->rows = rows;
        std::string sql = "SELECT ";
        if (rows)
            sql += "m.posted, m.posted IS NOT NULL, m.title, m.handle, typeof(m.text) IN ('text', 'blob'), ";
        sql += "m.id, b.label, m.number FROM boards b CROSS JOIN messages m ON m.board_id = b.id";
        sql += board != nullptr ? " WHERE b.label = ?1 ORDER BY b.label, m.number" : " ORDER BY b.label, m.number";
        if (!prepare_statement(db, sql, &keys->walk, error))
            return false;
        if (board != nullptr)
            sqlite3_bind_text(keys->walk, 1, board, -1, SQLITE_STATIC);
        return true;
    }
    sqlite3_stmt *lookup = nullptr;
    if (!prepare_statement(db, "SELECT b.label, m.number FROM messages m JOIN boards b ON b.id = m.board_id"
                               " WHERE m.id = ?1",
                           &lookup, error))
        return false;
    int status = SQLITE_DONE;
    for (int64_t id : ids) {
        sqlite3_reset(lookup);
        sqlite3_bind_int64(lookup, 1, id);
        if ((status = sqlite3_step(lookup)) != SQLITE_ROW) {
            if (status != SQLITE_DONE)
                break;
            continue;
        }
        std::string label = column_text(lookup, 0);
        if (board != nullptr && label != board)
            continue;
        auto known = std::find(keys->labels.begin(), keys->labels.end(), label);
        if (known == keys->labels.end())
            known = keys->labels.insert(known, label);
        keys->sorted.push_back(Keys::Key{id, static_cast<uint32_t>(known - keys->labels.begin()),
                                         sqlite3_column_int64(lookup, 1)});
    }
    if (status != SQLITE_ROW && status != SQLITE_DONE)
        *error = sqlite3_errmsg(db);
    sqlite3_finalize(lookup);
    const std::vector<std::string> &labels = keys->labels;
    std::sort(keys->sorted.begin(), keys->sorted.end(), [&labels](const Keys::Key &a, const Keys::Key &b) {
        int order = labels[a.board].compare(labels[b.board]);
        return order < 0 || (order == 0 && a.number < b.number);
    });
    return error->empty();
}

// Moves to the next key: SQLITE_ROW, SQLITE_DONE after the last, or the error of the walk.
static int step_keys(Keys *keys)
{
    if (keys->walk != nullptr) {
        int status = sqlite3_step(keys->walk);
        if (status == SQLITE_ROW) {
            int key = keys->rows ? 5 : 0;
            keys->id = sqlite3_column_int64(keys->walk, key);
            const unsigned char *label = sqlite3_column_text(keys->walk, key + 1);
            keys->label = label == nullptr ? "" : reinterpret_cast<const char *>(label);
            keys->number = sqlite3_column_int64(keys->walk, key + 2);
        }
        return status;
    }
    if (keys->next == keys->sorted.size())
        return SQLITE_DONE;
    const Keys::Key &key = keys->sorted[keys->next++];
    keys->id = key.id;
    keys->label = keys->labels[key.board].c_str();
    keys->number = key.number;
    return SQLITE_ROW;
}

// Bytes of a text read at first for its snippet; most texts hold the first term well within them.
static const size_t text_prefix = 2048;

// Reads the messages' rows: whole, or for a snippet the short columns and as much of the text as the
// first term's chunk and the two after it need (incremental reads of the text, so that the rest of a
// long one stays on disk).
struct Reader {
    sqlite3_stmt *row = nullptr;       // posted, posted IS NOT NULL, title, handle, text
    sqlite3_stmt *head = nullptr;      // posted, posted IS NOT NULL, title, handle, whether a text is stored
    sqlite3_blob *blob = nullptr;      // the text of the last message read in part
    sqlite3_stmt *current = nullptr;   // the statement that holds the last message's fields
    std::string text;                  // what has been read of its text
};

static bool open_reader(sqlite3 *db, Reader *reader, std::string *error)
{
    return prepare_statement(db, "SELECT posted, posted IS NOT NULL, title, handle, text FROM messages WHERE id = ?1",
                             &reader->row, error) &&
           prepare_statement(db,
                             "SELECT posted, posted IS NOT NULL, title, handle, typeof(text) IN ('text', 'blob')"
                             " FROM messages WHERE id = ?1",
                             &reader->head, error);
}

// Lets the reader's statements and text go, so that none is under way.
static void rest_reader(Reader *reader)
{
    sqlite3_blob_close(reader->blob);
    reader->blob = nullptr;
    sqlite3_reset(reader->row);
    sqlite3_reset(reader->head);
}

static void close_reader(Reader *reader)
{
    sqlite3_blob_close(reader->blob);
    sqlite3_finalize(reader->head);
    sqlite3_finalize(reader->row);
}

// Reads bytes [have, to) of the open text into the reader's copy.
static bool read_text(Reader *reader, size_t to)
{
    size_t have = reader->text.size();
    reader->text.resize(to);
    return sqlite3_blob_read(reader->blob, &reader->text[have], static_cast<int>(to - have),
                             static_cast<int>(have)) == SQLITE_OK;
}

// Reads the text of the message into the candidate's last column for its snippet, first its start and
// the rest only where the scan of the start cannot tell: the first term's chunk and the two after it must
// end at breaks found well inside what was read, where the whole text has them too.  False when the
// text cannot be read, or with status SQLITE_TOOBIG when more than most bytes of it would have to be.
static bool fetch_text(sqlite3 *db, Reader *reader, int64_t id, const std::vector<std::string> &terms,
                       size_t most, Column *column, int *status)
{
    if (reader->blob == nullptr ? sqlite3_blob_open(db, "main", "messages", "text", id, 0, &reader->blob) != SQLITE_OK
                                : sqlite3_blob_reopen(reader->blob, id) != SQLITE_OK) {
        *status = sqlite3_errcode(db);
        sqlite3_blob_close(reader->blob);
        reader->blob = nullptr;
        return false;
    }
    size_t size = static_cast<size_t>(std::max(sqlite3_blob_bytes(reader->blob), 0));
    if (reader->text.capacity() > 4 * text_prefix)
        std::string().swap(reader->text);     // a long text's copy goes with it
    reader->text.clear();
    bool read = read_text(reader, std::min(size, text_prefix));
    if (read) {
        scan_column(reader->text.data(), reader->text.size(), terms, true, column);
        // A break found within a few bytes of the end may be one only because the copy ends there.
        bool told = !terms.empty() && column->count[0] > 0 && column->known + 16 < reader->text.size();
        if (!told && reader->text.size() < size) {
            if (size > most) {
                *status = SQLITE_TOOBIG;
                return false;
            }
            read = read_text(reader, size);
            if (read)
                scan_column(reader->text.data(), reader->text.size(), terms, true, column);
        }
    }
    *status = read ? SQLITE_ROW : SQLITE_IOERR;
    return read;
}

// The most bytes of a message that a snippet may read: of its head columns together, and of its text.
struct FetchLimits {
    size_t head;
    size_t text;
};

// Reads one message's row into the candidate, each column scanned whole or only as far as its snippet
// needs, the head columns from walked where the walk over the keys gave them; false when it has gone or
// cannot be read, or with status SQLITE_TOOBIG when its snippet would need more than the limits allow.
static bool fetch(sqlite3 *db, Reader *reader, int64_t id, const std::vector<std::string> &terms, bool for_snippet,
                  sqlite3_stmt *walked, const FetchLimits *limits, Candidate *candidate, int *status)
{
    sqlite3_stmt *row = walked != nullptr ? walked : for_snippet ? reader->head : reader->row;
    reader->current = row;
    if (walked == nullptr) {
        sqlite3_reset(row);
        sqlite3_bind_int64(row, 1, id);
        *status = sqlite3_step(row);
        if (*status != SQLITE_ROW)
            return false;
    }
    if (!for_snippet) {
        for (int i = 0; i < 3; i++)
            load_column(row, i + 2, terms, false, &candidate->columns[i]);
        return true;
    }
    if (limits != nullptr) {
        size_t head = 0;
        for (int i : {0, 2, 3})
            head += static_cast<size_t>(sqlite3_column_bytes(row, i));
        if (head > limits->head) {
            *status = SQLITE_TOOBIG;
            return false;
        }
    }
    if (sqlite3_column_int(row, 4) == 0)
        scan_column("", 0, terms, true, &candidate->columns[2]);
    else if (!fetch_text(db, reader, id, terms, limits != nullptr ? limits->text : SIZE_MAX, &candidate->columns[2],
                         status))
        return false;
    // The snippet is the text's where it holds the first term; else the title's or the handle's.
    bool in_text = !terms.empty() && candidate->columns[2].count[0] > 0;
    for (int i = 0; i < 2; i++) {
        if (in_text)
            candidate->columns[i].count.assign(terms.size(), 0);
        else
            load_column(row, i + 2, terms, true, &candidate->columns[i]);
    }
    return true;
}

// The printed fields of a hit from the statement that holds its head columns, and its snippet.
static KeptFields hit_fields(sqlite3_stmt *row, const Candidate &candidate, const std::vector<std::string> &terms)
{
    return KeptFields{sqlite3_column_int(row, 1) != 0, column_text(row, 0), column_text(row, 2),
                      hit_snippet(candidate, terms)};
}

int open_search_database(const char *path, sqlite3 **db)
{
    int code = sqlite3_open_v2(path, db, SQLITE_OPEN_READONLY, nullptr);
    if (*db != nullptr) {
        sqlite3_extended_result_codes(*db, 1);
        sqlite3_busy_timeout(*db, 5000);
    }
    return code;
}

// ---- Snippets made on other threads ------------------------------------------------------------

// Where the snippets of many hits are printed, a few workers make them, each on a read-only connection
// of its own, while this thread walks the keys and prints the hits in their order.  The workers'
// transactions must see the very state of the database that the search's does, and this SQLite cannot
// hand one connection's snapshot to another: the search reads PRAGMA data_version, the workers begin
// their transactions, and the search ends its own and begins another.  Where data_version is the same
// in both, no commit came in between, so every transaction begun in between sees that state too.

// Hits handed to a worker at a time, and batches handed over and not yet taken back, for each worker.
static const size_t snippet_batch = 256;
static const size_t batches_per_worker = 2;

// Most workers, whatever the number of processors.
static const unsigned most_workers = 10;

// What a worker holds of one hit at most: head columns and text; a hit that needs more is left to the
// search's own thread, so that the workers together hold a few batches of short fields.
static const FetchLimits worker_limits = {4096, 1u << 20};

// A hit handed to the workers, and where the caller puts it.
struct SnippetJob {
    int64_t id;
    size_t tag;                    // the caller's: an index of its own
    uint32_t board;                // index into the caller's labels
    int64_t number;
};

// What a worker made of a hit.
struct SnippetResult {
    int status = SQLITE_ROW;       // SQLITE_ROW: made; SQLITE_DONE: gone; SQLITE_TOOBIG: left; else an error
    KeptFields fields;
    std::string error;             // the worker's connection's message, with an error
};

struct SnippetBatch {
    std::vector<SnippetJob> jobs;
    std::vector<SnippetResult> results;    // as many as the jobs once done, fewer after an error
    bool done = false;
};

struct SnippetPool {
    const std::vector<std::string> *terms = nullptr;
    std::string path;                      // the database's file
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable work;          // a batch waits, or the workers are to end
    std::condition_variable progress;      // a batch is done, or a worker has begun its transaction or failed
    std::deque<std::unique_ptr<SnippetBatch>> handed;     // in the order handed over, until taken back
    std::deque<SnippetBatch *> waiting;    // handed over, not yet taken by a worker
    std::unique_ptr<SnippetBatch> open;    // being filled
    size_t capacity = 0;                   // most batches handed over at a time
    unsigned ready = 0, failed = 0;
    bool stop = false;
    uint64_t made = 0;                     // snippets the workers made
};

// Opens a worker's connection in a read transaction; false when it cannot.
static bool begin_worker(SnippetPool *pool, sqlite3 **db, Reader *reader)
{
    if (open_search_database(pool->path.c_str(), db) != SQLITE_OK)
        return false;
    // A worker reads each message once: a small cache holds the pages it comes back to, the tables' upper levels.
    sqlite3_exec(*db, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);
    std::string error;
    // The pragma reads the database, which begins the transaction's snapshot.
    return sqlite3_exec(*db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_exec(*db, "PRAGMA data_version", nullptr, nullptr, nullptr) == SQLITE_OK &&
           open_reader(*db, reader, &error);
}

static void run_snippet_worker(SnippetPool *pool)
{
    sqlite3 *db = nullptr;
    Reader reader;
    bool begun = begin_worker(pool, &db, &reader);
    {
        std::lock_guard<std::mutex> hold(pool->mutex);
        (begun ? pool->ready : pool->failed)++;
    }
    pool->progress.notify_all();
    // The first worker makes the table of the stretches while the search goes on to hand out hits;
    // the others wait for it here rather than at their first snippet.
    if (begun) {
        std::string nothing;
        append_simple_stretch("", 0, 0, &nothing, nullptr);
    }
    std::unique_lock<std::mutex> lock(pool->mutex);
    Candidate candidate;
    while (begun) {
        pool->work.wait(lock, [pool] { return pool->stop || !pool->waiting.empty(); });
        if (pool->stop)
            break;
        SnippetBatch *batch = pool->waiting.front();
        pool->waiting.pop_front();
        lock.unlock();
        for (const SnippetJob &job : batch->jobs) {
            batch->results.emplace_back();
            SnippetResult &result = batch->results.back();
            if (fetch(db, &reader, job.id, *pool->terms, true, nullptr, &worker_limits, &candidate, &result.status)) {
                result.fields = hit_fields(reader.current, candidate, *pool->terms);
            } else if (result.status != SQLITE_DONE && result.status != SQLITE_TOOBIG) {
                result.error = sqlite3_errmsg(db);
                break;
            }
        }
        lock.lock();
        for (const SnippetResult &result : batch->results)
            pool->made += result.status == SQLITE_ROW ? 1 : 0;
        batch->done = true;
        pool->progress.notify_all();
    }
    lock.unlock();
    close_reader(&reader);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Ends the workers, if any, and lets go of what was handed to them.
static void stop_pool(SnippetPool *pool)
{
    {
        std::lock_guard<std::mutex> hold(pool->mutex);
        pool->stop = true;
    }
    pool->work.notify_all();
    for (std::thread &thread : pool->threads)
        thread.join();
    pool->threads.clear();
    pool->handed.clear();
    pool->waiting.clear();
}

// Returns the connection's PRAGMA data_version, or -1 when it cannot be read.
static int64_t data_version(sqlite3 *db)
{
    int64_t version = -1;
    std::string error;
    if (!query_count(db, "PRAGMA data_version", nullptr, &version, &error))
        return -1;
    return version;
}

// How starting the workers went.
enum PoolStart {
    pool_started,                  // they see what the search sees
    pool_alone,                    // none started: the search goes on alone in its transaction
    pool_moved,                    // a commit came in between: the search's transaction was begun anew
};

// Starts count workers making snippets of the terms for the search's connection, which is in a read
// transaction of its own with no statement under way; ends that transaction and begins another.
static PoolStart start_pool(sqlite3 *db, const SearchQuery &query, unsigned count, SnippetPool *pool,
                            std::string *error)
{
    const char *path = sqlite3_db_filename(db, "main");
    if (path == nullptr || *path == '\0')
        return pool_alone;
    for (sqlite3_stmt *statement = sqlite3_next_stmt(db, nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(db, statement))
        if (sqlite3_stmt_busy(statement))
            return pool_alone;
    int64_t before = data_version(db);
    if (before < 0)
        return pool_alone;
    pool->terms = &query.terms;
    pool->path = path;
    pool->capacity = batches_per_worker * count;
    pool->stop = false;
    pool->ready = pool->failed = 0;
    try {
        for (unsigned i = 0; i < count; i++)
            pool->threads.emplace_back(run_snippet_worker, pool);
    } catch (const std::system_error &) {
        stop_pool(pool);
        return pool_alone;
    }
    {
        std::unique_lock<std::mutex> lock(pool->mutex);
        pool->progress.wait(lock, [pool] { return pool->ready + pool->failed == pool->threads.size(); });
    }
    if (pool->failed > 0) {
        stop_pool(pool);
        return pool_alone;
    }
    if (query.workers_begun != nullptr)
        query.workers_begun(query.workers_begun_data);
    bool ended = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK &&
                 sqlite3_txn_state(db, nullptr) == SQLITE_TXN_NONE;
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db);
        stop_pool(pool);
        return pool_moved;
    }
    if (!ended || data_version(db) != before) {
        stop_pool(pool);
        return pool_moved;
    }
    return pool_started;
}

// Passes the results of the batch taken back to take, in order; false when take stops, or when a worker
// failed (with its reason in error).
template <typename Take>
static bool take_batch(SnippetBatch *batch, Take &take, std::string *error)
{
    for (size_t i = 0; i < batch->jobs.size(); i++) {
        if (i == batch->results.size()) {
            *error = batch->results.empty() || batch->results.back().error.empty() ? "a worker failed"
                                                                                    : batch->results.back().error;
            return false;
        }
        if (!take(batch->jobs[i], batch->results[i]))
            return false;
    }
    return true;
}

// Takes back the batches handed over, in order, while more than keep are out or the first is done.
template <typename Take>
static bool take_batches(SnippetPool *pool, size_t keep, Take &take, std::string *error)
{
    for (;;) {
        std::unique_ptr<SnippetBatch> batch;
        {
            std::unique_lock<std::mutex> lock(pool->mutex);
            if (pool->handed.empty())
                return true;
            if (pool->handed.size() > keep)
                pool->progress.wait(lock, [pool] { return pool->handed.front()->done; });
            else if (!pool->handed.front()->done)
                return true;
            batch = std::move(pool->handed.front());
            pool->handed.pop_front();
        }
        if (!take_batch(batch.get(), take, error))
            return false;
    }
}

// Hands the open batch over, once there is room for it.
template <typename Take>
static bool hand_over(SnippetPool *pool, Take &take, std::string *error)
{
    if (!take_batches(pool, pool->capacity - 1, take, error))
        return false;
    std::lock_guard<std::mutex> hold(pool->mutex);
    pool->waiting.push_back(pool->open.get());
    pool->handed.push_back(std::move(pool->open));
    pool->work.notify_one();
    return true;
}

// Hands a hit to the workers; the results of those handed before that are ready go to take, in order.
// False when take stops or a worker failed, with its reason in error.
template <typename Take>
static bool pool_add(SnippetPool *pool, const SnippetJob &job, Take &take, std::string *error)
{
    if (pool->open == nullptr) {
        pool->open.reset(new SnippetBatch);
        pool->open->jobs.reserve(snippet_batch);
    }
    pool->open->jobs.push_back(job);
    return pool->open->jobs.size() < snippet_batch || hand_over(pool, take, error);
}

// Hands over the last hits and passes every result still out to take, in order.
template <typename Take>
static bool pool_finish(SnippetPool *pool, Take &take, std::string *error)
{
    if (pool->open != nullptr && !hand_over(pool, take, error))
        return false;
    return take_batches(pool, 0, take, error);
}

// The main thread's share of the snippets made on other threads: the fields of a hit from a worker's
// result, made here where the worker left the hit; false where the message has gone (status SQLITE_DONE)
// or cannot be read.
static bool result_fields(sqlite3 *db, Reader *reader, const std::vector<std::string> &terms, Candidate *candidate,
                          const SnippetJob &job, SnippetResult *result, int *status)
{
    if (result->status == SQLITE_TOOBIG) {
        if (!fetch(db, reader, job.id, terms, true, nullptr, nullptr, candidate, status))
            return false;
        result->fields = hit_fields(reader->current, *candidate, terms);
        return true;
    }
    *status = result->status;
    return result->status == SQLITE_ROW;
}

// The workers for a search: none where it asks for none or the processors are few.
static unsigned snippet_workers(const SearchQuery &query)
{
    if (query.snippet_threads >= 0)
        return static_cast<unsigned>(query.snippet_threads);
    unsigned processors = std::thread::hardware_concurrency();
    return processors < 2 ? 0 : std::min(most_workers, processors - 1);
}

// Searches in the transaction begun by the caller; with alone false, where snippets are many, also on other
// threads, which ends that transaction and begins another: restart says when a commit came in between,
// before any hit was handed over, and the search is to be made again, alone.
static bool search_in_transaction(sqlite3 *db, const SearchQuery &query, HitSink sink, void *sink_data,
                                  uint64_t *total, bool alone, bool *restart, std::string *error)
{
    const std::vector<std::string> &terms = query.terms;
    bool ranked = query.order == search_by_relevance;
    std::vector<double> weights;
    if (ranked && !term_weights(db, terms, &weights, error))
        return false;
    // Where the indexes answer every term exactly, no candidate is confirmed: the counts of the ranking come
    // from the trigram index, and only the messages handed over are read.
    bool exact = std::all_of(terms.begin(), terms.end(), answered_exactly);
    std::string phrases, grams;
    std::vector<size_t> phrase_of(terms.size(), 0);
    size_t phrase_count = 0;
    for (size_t i = 0; i < terms.size(); i++) {
        bool gram = is_gram_term(terms[i]);
        std::string *to = gram ? &grams : &phrases;
        *to += (to->empty() ? "" : " ") + fts_phrase(terms[i], gram);
        if (!gram)
            phrase_of[i] = phrase_count++;
    }
    bool counted = ranked && exact && phrase_count > 0;
    if (counted && !add_frequencies_function(db, error))
        return false;
    bool every = terms.empty();          // no term: every message
    // In number order over many candidates, the indexes are read as the walk over the keys needs them, so
    // that the first hits come before the last candidates are known: the phrases' index, and the pairs'.
    Matches lazy[2];
    bool walking = false, read = true;
    if (!phrases.empty())
        read = open_matches(db, false, phrases, counted ? phrase_count : 0, &lazy[0], error);
    if (read && !grams.empty())
        read = open_matches(db, true, grams, 0, &lazy[1], error);
    if (read && !ranked && !every) {
        int64_t top = 0;
        read = query_count(db, "SELECT coalesce(max(id), 0) FROM messages", nullptr, &top, error) &&
               read_matches(db, phrases.empty() ? &lazy[1] : &lazy[0], INT64_MAX,
                            static_cast<size_t>(top / walk_share) + 1, error);
        walking = read && !(phrases.empty() ? lazy[1] : lazy[0]).done;
    }
    std::vector<int64_t> ids;
    std::vector<double> index_frequencies, lengths;
    if (read && !walking && !every) {
        read = (phrases.empty() || read_matches(db, &lazy[0], INT64_MAX, SIZE_MAX, error)) &&
               (grams.empty() || read_matches(db, &lazy[1], INT64_MAX, SIZE_MAX, error));
        ids.swap(phrases.empty() ? lazy[1].ids : lazy[0].ids);
        index_frequencies.swap(lazy[0].frequencies);
        if (!phrases.empty() && !grams.empty())
            intersect_ids(lazy[1].ids, counted ? phrase_count : 0, &ids, &index_frequencies);
        for (Matches &matches : lazy) {
            sqlite3_finalize(matches.statement);
            matches = Matches();
        }
    }
    if (read && ranked && !every)
        read = message_lengths(db, ids, &lengths, error);
    // Where the snippets of many hits are printed, they are made on other threads: in number order as the
    // walk comes to the hits (the candidates read until there are enough of them, and the walk's index
    // opened again after them), in relevance order once the order is known, the hits handed over in it.
    unsigned workers = alone || !exact || every ? 0 : snippet_workers(query);
    Matches *walked = walking ? (phrases.empty() ? &lazy[1] : &lazy[0]) : nullptr;
    bool every_printed = query.limit == UINT64_MAX && workers > 0 && !ranked;
    if (read && every_printed && walked != nullptr)
        read = read_matches(db, walked, INT64_MAX, static_cast<size_t>(query.threaded_hits), error);
    bool pooled = read && every_printed &&
                  (walked != nullptr ? walked->ids.size() : ids.size()) >= query.threaded_hits;
    // With a limit, the few hits printed are read again rather than every hit's snippet made; without one,
    // each hit's printed fields are made as the walk comes to it, while they fit the budget, unless the
    // workers are to make them.
    bool keep = ranked && query.limit == UINT64_MAX && !(workers > 0 && ids.size() >= query.threaded_hits);
    Keys keys;
    Reader reader;
    // Where every hit of many is printed, the walk reads their head columns on its way, unless others do.
    bool rows = exact && query.limit == UINT64_MAX && (ranked ? keep : (every || walking) && !pooled);
    SnippetPool pool;
    auto release = [&]() {
        stop_pool(&pool);
        close_reader(&reader);
        sqlite3_finalize(keys.walk);
        sqlite3_finalize(lazy[0].statement);
        sqlite3_finalize(lazy[1].statement);
    };
    if (!read || !open_keys(db, query.board, ids, every || walking, rows, &keys, error) ||
        !open_reader(db, &reader, error)) {
        release();
        return false;
    }
    if (pooled) {
        if (walked != nullptr && !walked->done) {
            sqlite3_finalize(walked->statement);
            walked->statement = nullptr;
        }
        PoolStart start = start_pool(db, query, workers, &pool, error);
        if (start == pool_moved) {
            *restart = error->empty();
            release();
            return false;
        }
        pooled = start == pool_started;
        if (walked != nullptr && !walked->done &&
            !open_matches(db, walked == &lazy[1], walked == &lazy[1] ? grams : phrases, 0, walked, error)) {
            release();
            return false;
        }
    }
    Candidate candidate;
    std::vector<std::string> labels;
    std::vector<RankedHit> hits;
    std::vector<double> frequencies;
    std::vector<KeptFields> kept;
    size_t kept_bytes = 0;
    bool more = true;
    int status = SQLITE_DONE, row_status = SQLITE_ROW;
    uint64_t out = 0;                      // hits handed to the workers, counted, not yet taken back
    // What comes back from the workers in number order: the hits printed, those that have gone uncounted.
    auto take = [&](const SnippetJob &job, SnippetResult &result) {
        out--;
        if (!result_fields(db, &reader, terms, &candidate, job, &result, &row_status)) {
            (*total)--;
            return row_status == SQLITE_DONE;
        }
        KeptFields &fields = result.fields;
        SearchHit hit{job.id, labels[job.board], job.number, fields.has_posted, std::move(fields.posted),
                      std::move(fields.title), std::move(fields.snippet), 0.0};
        more = sink(sink_data, hit);
        if (!more)
            *total -= out;             // the count of those found until then, as without the workers
        return more;
    };
    // Where the workers or the hits printed fail, the walk stops: with an error, when the reason is known.
    auto handed = [&](bool taken) {
        if (!taken && more && error->empty())
            *error = sqlite3_errmsg(db);
        if (!taken && more)
            status = SQLITE_ERROR;
        return taken;
    };
    while (more && (status = step_keys(&keys)) == SQLITE_ROW) {
        int64_t id = keys.id;
        auto found = std::lower_bound(ids.begin(), ids.end(), id);
        if (walking) {
            bool holds = true;
            for (Matches &matches : lazy)
                if (holds && matches.statement != nullptr && !matches_hold(db, &matches, id, &holds, error))
                    break;
            if (!error->empty()) {
                status = SQLITE_ERROR;
                break;
            }
            if (!holds)
                continue;
        } else if (!every && (found == ids.end() || *found != id)) {
            continue;
        }
        size_t k = static_cast<size_t>(found - ids.begin());
        // In number order, the hits outside the window of exact terms are only counted.
        if (exact && !ranked && (*total < query.offset || *total - query.offset >= query.limit)) {
            (*total)++;
            continue;
        }
        if (pooled && !ranked) {
            (*total)++;
            out++;
            if (labels.empty() || labels.back() != keys.label)
                labels.push_back(keys.label);
            if (!handed(pool_add(&pool, SnippetJob{id, 0, static_cast<uint32_t>(labels.size() - 1), keys.number}, take,
                                 error)))
                break;
            continue;
        }
        if ((!(exact && ranked) || keep) &&
            !fetch(db, &reader, id, terms, exact, keys.rows ? keys.walk : nullptr, nullptr, &candidate, &row_status)) {
            if (row_status != SQLITE_DONE)
                break;
            continue;
        }
        if (!exact && !holds_every_term(candidate, terms))
            continue;
        uint64_t place = (*total)++;
        if (!ranked) {
            if (place < query.offset || place - query.offset >= query.limit)
                continue;
            SearchHit hit{id, keys.label, keys.number, sqlite3_column_int(reader.current, 1) != 0,
                          column_text(reader.current, 0), column_text(reader.current, 2), hit_snippet(candidate, terms), 0.0};
            more = sink(sink_data, hit);
            continue;
        }
        if (labels.empty() || labels.back() != keys.label)
            labels.push_back(keys.label);
        RankedHit hit{id, static_cast<uint32_t>(labels.size() - 1), keys.number,
                      every ? 0.0 : lengths[k], 0.0, hits.size()};
        const Column *columns = candidate.columns;
        // A term of one or two characters counts once: its index knows only which messages hold it.
        for (size_t i = 0; i < terms.size(); i++)
            frequencies.push_back(is_gram_term(terms[i]) ? 1.0
                                  : exact ? index_frequencies[k * phrase_count + phrase_of[i]]
                                          : title_weight * static_cast<double>(columns[0].count[i]) +
                                                static_cast<double>(columns[1].count[i]) +
                                                static_cast<double>(columns[2].count[i]));
        hits.push_back(hit);
        if (keep) {
            kept.push_back(hit_fields(reader.current, candidate, terms));
            kept_bytes += sizeof(KeptFields) + kept.back().posted.size() + kept.back().title.size() +
                          kept.back().snippet.size();
            if (kept_bytes > kept_fields_budget) {
                // Too many to keep: the hits handed over are read again once the order is known.
                keep = false;
                std::vector<KeptFields>().swap(kept);
            }
        }
    }
    if (pooled && more && status == SQLITE_DONE)
        handed(pool_finish(&pool, take, error));
    bool failed = more && (status != SQLITE_DONE || (row_status != SQLITE_ROW && row_status != SQLITE_DONE));
    if (ranked && !failed && !hits.empty()) {
        double mean = 0;
        for (const RankedHit &hit : hits)
            mean += hit.length;
        mean = std::max(mean / static_cast<double>(hits.size()), 1.0);
        for (RankedHit &hit : hits) {
            double norm = bm25_k1 * (1.0 - bm25_b + bm25_b * hit.length / mean);
            for (size_t i = 0; i < terms.size(); i++) {
                double f = frequencies[hit.arrival * terms.size() + i];
                hit.score += weights[i] * f * (bm25_k1 + 1.0) / (f + norm);
            }
        }
        // The hits arrived in board and number order, which breaks ties; only the window is put in order.
        auto better = [](const RankedHit &a, const RankedHit &b) {
            return a.score > b.score || (a.score == b.score && a.arrival < b.arrival);
        };
        uint64_t end = query.offset + std::min(query.limit, UINT64_MAX - query.offset);
        if (end < hits.size())
            std::partial_sort(hits.begin(), hits.begin() + static_cast<long>(end), hits.end(), better);
        else
            std::sort(hits.begin(), hits.end(), better);
        size_t last = static_cast<size_t>(std::min<uint64_t>(end, hits.size()));
        size_t from = static_cast<size_t>(std::min<uint64_t>(query.offset, last));
        if (!keep && !pooled && workers > 0 && last - from >= query.threaded_hits) {
            rest_reader(&reader);
            PoolStart start = start_pool(db, query, workers, &pool, error);
            if (start == pool_moved) {
                *restart = error->empty();
                release();
                return false;
            }
            pooled = start == pool_started;
        }
        if (!keep && pooled) {
            // The window in its order through the workers.
            auto print = [&](const SnippetJob &job, SnippetResult &result) {
                if (!result_fields(db, &reader, terms, &candidate, job, &result, &row_status))
                    return row_status == SQLITE_DONE;
                const RankedHit &ranked_hit = hits[job.tag];
                KeptFields &fields = result.fields;
                SearchHit hit{ranked_hit.id, labels[ranked_hit.board], ranked_hit.number, fields.has_posted,
                              std::move(fields.posted), std::move(fields.title), std::move(fields.snippet),
                              ranked_hit.score};
                return more = sink(sink_data, hit);
            };
            bool taken = true;
            for (size_t at = from; taken && at < last; at++)
                taken = pool_add(&pool, SnippetJob{hits[at].id, at, 0, 0}, print, error);
            failed = !(taken && pool_finish(&pool, print, error)) && more;
            last = from;
        }
        // The window goes in batches, each read in the order of its ids, which the table stores together.
        std::vector<size_t> batch;
        std::vector<KeptFields> fields;
        std::vector<bool> found;
        for (size_t first = from; more && first < last; first += window_batch) {
            size_t count = std::min(window_batch, last - first);
            if (!keep) {
                batch.resize(count);
                for (size_t j = 0; j < count; j++)
                    batch[j] = j;
                std::sort(batch.begin(), batch.end(),
                          [&](size_t a, size_t b) { return hits[first + a].id < hits[first + b].id; });
                fields.assign(count, KeptFields());
                found.assign(count, false);
                for (size_t j : batch) {
                    if (!fetch(db, &reader, hits[first + j].id, terms, true, nullptr, nullptr, &candidate, &row_status)) {
                        failed = row_status != SQLITE_DONE;
                        if (failed)
                            break;
                        continue;
                    }
                    found[j] = true;
                    fields[j] = hit_fields(reader.current, candidate, terms);
                }
                if (failed)
                    break;
            }
            for (size_t j = 0; more && j < count; j++) {
                const RankedHit &ranked_hit = hits[first + j];
                KeptFields taken;
                if (keep)
                    taken = std::move(kept[ranked_hit.arrival]);
                else if (found[j])
                    taken = std::move(fields[j]);
                else
                    continue;
                SearchHit hit{ranked_hit.id,
                              labels[ranked_hit.board],
                              ranked_hit.number,
                              taken.has_posted,
                              std::move(taken.posted),
                              std::move(taken.title),
                              std::move(taken.snippet),
                              ranked_hit.score};
                more = sink(sink_data, hit);
            }
        }
    }
    if (failed && error->empty())
        *error = sqlite3_errmsg(db);
    release();
    if (query.threaded != nullptr)
        *query.threaded = pool.made;       // the workers have ended
    return !failed;
}

bool search_messages(sqlite3 *db, const SearchQuery &query, HitSink sink, void *sink_data, uint64_t *total,
                     std::string *error)
{
    *total = 0;
    // One read transaction for the whole search: its statements see one state of the database, and each
    // message read costs no lock of its own.
    bool own = sqlite3_get_autocommit(db) != 0;
    if (own && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db);
        return false;
    }
    if (query.threaded != nullptr)
        *query.threaded = 0;
    bool restart = false;
    bool done = search_in_transaction(db, query, sink, sink_data, total, !own, &restart, error);
    if (restart) {
        // A commit came while the workers began: the search is made again, on this thread alone, in the
        // transaction begun after it.
        *total = 0;
        done = search_in_transaction(db, query, sink, sink_data, total, true, &restart, error);
    }
    if (own)
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return done;
}

// ---- Boards ----------------------------------------------------------------------------

// The base name of an IDX path: no directory, no extension.
static std::string base_name_of(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

static bool same_ignoring_ascii_case(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

static std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string find_board(sqlite3 *db, const char *name, std::string *problem, std::string *error)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT label, idx_name FROM boards ORDER BY label", -1, &statement, nullptr) !=
        SQLITE_OK) {
        *error = sqlite3_errmsg(db);
        return std::string();
    }
    std::vector<std::string> labels, by_base;
    int status;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        std::string label = column_text(statement, 0);
        if (label == name) {
            sqlite3_finalize(statement);
            return label;
        }
        if (same_ignoring_ascii_case(base_name_of(column_text(statement, 1)), name))
            by_base.push_back(label);
        labels.push_back(label);
    }
    if (status != SQLITE_DONE)
        *error = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    if (!error->empty())
        return std::string();
    if (by_base.size() == 1)
        return by_base[0];
    if (by_base.empty())
        *problem = "no board '" + std::string(name) + "'; " +
                   (labels.empty() ? std::string("the database has none")
                                   : "the database has " + joined(labels));
    else
        *problem = "'" + std::string(name) + "' is the base name of several boards: " + joined(by_base) +
                   "; give one of their labels";
    return std::string();
}
