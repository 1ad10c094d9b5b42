// The candidates of a query from the two indexes, confirmed by substring tests.
#include <algorithm>
#include <string>

#include "normalize/normalize.h"
#include "search/search.h"

const char snippet_open[] = "\xC2\xAB";    // U+00AB LEFT-POINTING DOUBLE ANGLE QUOTATION MARK
const char snippet_close[] = "\xC2\xBB";   // U+00BB RIGHT-POINTING DOUBLE ANGLE QUOTATION MARK

// Characters shown on each side of the first match.
static const size_t snippet_context = 20;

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

static std::string column_text(sqlite3_stmt *statement, int column)
{
    const unsigned char *text = sqlite3_column_text(statement, column);
    int size = sqlite3_column_bytes(statement, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(text), static_cast<size_t>(size));
}

// Returns the start of the code point that holds byte at, moving back over continuation bytes.
static size_t code_point_start(const std::string &text, size_t at)
{
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        at--;
    return at;
}

// Moves count code points back (negative) or forward from a code point start.
static size_t move_code_points(const std::string &text, size_t at, long count)
{
    for (; count < 0 && at > 0; count++)
        at = code_point_start(text, at - 1);
    for (; count > 0 && at < text.size(); count--) {
        at++;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            at++;
    }
    return at;
}

static void append_plain(std::string *out, const std::string &text, size_t from, size_t to)
{
    for (size_t i = from; i < to; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out->push_back(c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c));
    }
}

std::string make_snippet(const std::string &normalized, const std::vector<std::string> &terms, size_t context)
{
    size_t first = terms.empty() ? std::string::npos : normalized.find(terms[0]);
    if (first == std::string::npos)
        first = 0;
    long reach = static_cast<long>(context);
    size_t begin = move_code_points(normalized, first, -reach);
    size_t end = move_code_points(normalized, first + (terms.empty() ? 0 : terms[0].size()), reach);
    std::string snippet;
    if (begin > 0)
        snippet += "\xE2\x80\xA6";             // U+2026 HORIZONTAL ELLIPSIS
    size_t plain = begin;
    for (size_t at = begin; at < end;) {
        size_t longest = 0;
        for (const std::string &term : terms)
            if (term.size() > longest && term.size() <= end - at && normalized.compare(at, term.size(), term) == 0)
                longest = term.size();
        if (longest == 0) {
            at = move_code_points(normalized, at, 1);
            continue;
        }
        append_plain(&snippet, normalized, plain, at);
        snippet += snippet_open;
        append_plain(&snippet, normalized, at, at + longest);
        snippet += snippet_close;
        at += longest;
        plain = at;
    }
    append_plain(&snippet, normalized, plain, end);
    if (end < normalized.size())
        snippet += "\xE2\x80\xA6";
    return snippet;
}

bool search_messages(sqlite3 *db, const std::vector<std::string> &terms, const char *board, HitSink sink,
                     void *sink_data, std::string *error)
{
    // The statement's shape depends only on which index the terms need; every value is bound.
    std::string sql =
        "SELECT m.id, b.label, m.number, m.posted, m.title, m.handle, m.text FROM messages m"
        " JOIN boards b ON b.id = m.board_id WHERE 1";
    if (board != nullptr)
        sql += " AND b.label = ?";
    std::string phrases, grams;
    for (const std::string &term : terms) {
        bool gram = utf8_length(term.data(), term.size()) < 3;
        std::string *to = gram ? &grams : &phrases;
        *to += (to->empty() ? "" : " ") + fts_phrase(term, gram);
    }
    if (!phrases.empty())
        sql += " AND m.id IN (SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?)";
    if (!grams.empty())
        sql += " AND m.id IN (SELECT rowid FROM message_grams WHERE message_grams MATCH ?)";
    sql += " ORDER BY b.label, m.number";
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db);
        return false;
    }
    int index = 1;
    if (board != nullptr)
        sqlite3_bind_text(statement, index++, board, -1, SQLITE_STATIC);
    if (!phrases.empty())
        sqlite3_bind_text(statement, index++, phrases.data(), static_cast<int>(phrases.size()), SQLITE_STATIC);
    if (!grams.empty())
        sqlite3_bind_text(statement, index++, grams.data(), static_cast<int>(grams.size()), SQLITE_STATIC);
    int status = SQLITE_DONE;
    bool more = true;
    while (more && (status = sqlite3_step(statement)) == SQLITE_ROW) {
        std::string columns[3] = {normalize_text(column_text(statement, 4)), normalize_text(column_text(statement, 5)),
                                  normalize_text(column_text(statement, 6))};
        bool all = std::all_of(terms.begin(), terms.end(), [&columns](const std::string &term) {
            return std::any_of(columns, columns + 3,
                               [&term](const std::string &column) { return column.find(term) != std::string::npos; });
        });
        if (!all)
            continue;
        SearchHit hit;
        hit.id = sqlite3_column_int64(statement, 0);
        hit.board = column_text(statement, 1);
        hit.number = sqlite3_column_int64(statement, 2);
        hit.has_posted = sqlite3_column_type(statement, 3) != SQLITE_NULL;
        hit.posted = column_text(statement, 3);
        hit.title = column_text(statement, 4);
        // The text where the first term is, else the title, else the handle.
        const std::string *where = &columns[2];
        if (!terms.empty() && where->find(terms[0]) == std::string::npos)
            where = columns[0].find(terms[0]) != std::string::npos ? &columns[0] : &columns[1];
        hit.snippet = make_snippet(*where, terms, snippet_context);
        more = sink(sink_data, hit);
    }
    if (more && status != SQLITE_DONE) {
        *error = sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        return false;
    }
    sqlite3_finalize(statement);
    return true;
}
