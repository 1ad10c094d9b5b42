// NFKC with utf8proc, then the lower case mapping of each code point.
#include "normalize/normalize.h"

#include <cstdlib>

#include <utf8proc.h>

// Decodes the code point at text[at]; invalid bytes are one U+FFFD each.
static int32_t next_code_point(const char *text, size_t size, size_t *at)
{
    utf8proc_int32_t code_point;
    const utf8proc_uint8_t *start = reinterpret_cast<const utf8proc_uint8_t *>(text) + *at;
    utf8proc_ssize_t length = utf8proc_iterate(start, static_cast<utf8proc_ssize_t>(size - *at), &code_point);
    if (length <= 0) {
        *at += 1;
        return 0xFFFD;
    }
    *at += static_cast<size_t>(length);
    return code_point;
}

int32_t utf8_next_code_point(const char *utf8, size_t size, size_t *at)
{
    return next_code_point(utf8, size, at);
}

std::vector<int32_t> utf8_code_points(const char *utf8, size_t size)
{
    std::vector<int32_t> points;
    points.reserve(size);
    for (size_t at = 0; at < size;)
        points.push_back(next_code_point(utf8, size, &at));
    return points;
}

size_t utf8_length(const char *utf8, size_t size)
{
    size_t count = 0;
    for (size_t at = 0; at < size; count++)
        next_code_point(utf8, size, &at);
    return count;
}

void append_utf8(int32_t code_point, std::string *out)
{
    utf8proc_uint8_t bytes[4];
    utf8proc_ssize_t length = utf8proc_encode_char(code_point, bytes);
    out->append(reinterpret_cast<const char *>(bytes), static_cast<size_t>(length));
}

// The lower case form of a code point where it is one code point; -1 for U+0130, whose form is two.
static int32_t lower_of(int32_t code_point)
{
    if (code_point == 0x0130)            // LATIN CAPITAL LETTER I WITH DOT ABOVE
        return -1;
    int32_t lower = utf8proc_tolower(code_point);
    return lower == 0x03C2 ? 0x03C3 : lower;   // final sigma: its form depends on the next letter
}

// Appends the lower case form of one code point as JavaScript gives it outside any
// context: the simple mapping, except for the one unconditional longer one.
static void append_lower(int32_t code_point, std::string *out)
{
    int32_t lower = lower_of(code_point);
    if (lower < 0) {
        out->push_back('i');
        append_utf8(0x0307, out);
        return;
    }
    append_utf8(lower, out);
}

// Appends the NFKC form of code points, in lower case, through utf8proc.
static void append_normalized(const std::vector<int32_t> &points, std::string *out)
{
    // utf8proc normalises code points in place, in a buffer big enough for the decomposition.
    const utf8proc_option_t options =
        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_COMPOSE);
    std::vector<utf8proc_int32_t> decomposed(points.size() * 2 + 16);
    utf8proc_ssize_t count = 0;
    for (;;) {
        count = 0;
        bool fits = true;
        for (int32_t point : points) {
            int last_boundclass = 0;
            size_t room = decomposed.size() - static_cast<size_t>(count);
            utf8proc_ssize_t written = utf8proc_decompose_char(
                point, decomposed.data() + count, static_cast<utf8proc_ssize_t>(room), options, &last_boundclass);
            if (written < 0)
                written = utf8proc_decompose_char(0xFFFD, decomposed.data() + count,
                                                  static_cast<utf8proc_ssize_t>(room), options, &last_boundclass);
            count += written;
            if (static_cast<size_t>(count) > decomposed.size()) {
                fits = false;
                break;
            }
        }
        if (fits)
            break;
        decomposed.resize(decomposed.size() * 2 + 16);
    }
    utf8proc_ssize_t composed = utf8proc_normalize_utf32(decomposed.data(), count, options);
    for (utf8proc_ssize_t i = 0; i < composed; i++)
        append_lower(decomposed[static_cast<size_t>(i)], out);
}

// Returns whether NFKC leaves the code point as it is whatever stands before it: no decomposition,
// a starter, and never the second of a composed pair.  Hangul composes by rule, not by table.
static bool is_plain_by_property(int32_t point)
{
    if (point < 0x80)
        return true;
    if ((point >= 0x1100 && point <= 0x11FF) || (point >= 0xAC00 && point <= 0xD7A3))
        return false;
    const utf8proc_property_t *property = utf8proc_get_property(point);
    return property->decomp_seqindex == UINT16_MAX && property->combining_class == 0 &&
           (property->comb_index == UINT16_MAX || property->comb_index < 0x8000);
}

// What is known of each code point of the Basic Multilingual Plane, worked out once: whether it
// is plain, and the UTF-8 of its lower case form when that is one code point of the plane.
struct PlaneTable {
    uint8_t plain[0x10000];
    uint16_t lower[0x10000];       // 0: worked out each time
};

static const PlaneTable &plane_table()
{
    static const PlaneTable *table = [] {
        PlaneTable *t = new PlaneTable;
        std::string lower;
        for (int32_t point = 0; point < 0x10000; point++) {
            t->plain[point] = is_plain_by_property(point) ? 1 : 0;
            // Most lower case forms are one scalar value of the plane, taken as they are; the rest (two
            // code points, the surrogates) are decoded from what append_lower writes.
            int32_t one = lower_of(point);
            if (one > 0 && one < 0x10000 && (one < 0xD800 || one > 0xDFFF)) {
                t->lower[point] = static_cast<uint16_t>(one);
                continue;
            }
            lower.clear();
            append_lower(point, &lower);
            std::vector<int32_t> points = utf8_code_points(lower.data(), lower.size());
            t->lower[point] = points.size() == 1 && points[0] > 0 && points[0] < 0x10000
                                  ? static_cast<uint16_t>(points[0]) : 0;
        }
        return t;
    }();
    return *table;
}

// Appends the lower case form as append_lower does, from the table where it can.
static void append_lower_fast(const PlaneTable &table, int32_t point, std::string *out)
{
    if (point < 0x80) {
        out->push_back(static_cast<char>(point >= 'A' && point <= 'Z' ? point + 32 : point));
        return;
    }
    uint16_t lower = point < 0x10000 ? table.lower[point] : 0;
    if (lower != 0)
        append_utf8(lower, out);
    else
        append_lower(point, out);
}

void append_normalized_text(const char *utf8, size_t size, std::string *out)
{
    const PlaneTable &table = plane_table();
    out->reserve(out->size() + size);
    // A plain code point followed by a plain one (or by nothing) is its own normal form: it composes
    // with nothing after it, and nothing before it composes with it.  The rest goes to utf8proc in runs.
    // Bytes below 0x80 are plain code points of their own, so a stretch of them but the last is copied.
    size_t at = 0;
    std::vector<int32_t> run;
    int32_t point = 0;
    bool has = false, plain = false;
    for (;;) {
        if (!has || plain) {
            size_t ascii = at;
            while (ascii < size && static_cast<unsigned char>(utf8[ascii]) < 0x80)
                ascii++;
            // Every byte of utf8[at, ascii) but the last is followed by a plain one.
            if (ascii - at >= 2) {
                if (has) {
                    if (!run.empty()) {
                        append_normalized(run, out);
                        run.clear();
                    }
                    append_lower_fast(table, point, out);
                }
                for (size_t i = at; i + 1 < ascii; i++) {
                    char c = utf8[i];
                    out->push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
                }
                point = static_cast<unsigned char>(utf8[ascii - 1]);
                plain = has = true;
                at = ascii;
            }
        }
        int32_t next = 0;
        bool has_next = at < size;
        bool next_plain = false;
        if (has_next) {
            unsigned char b = static_cast<unsigned char>(utf8[at]);
            if (b < 0x80) {
                next = b;
                at++;
            } else {
                next = next_code_point(utf8, size, &at);
            }
            next_plain = next < 0x10000 ? table.plain[next] != 0 : is_plain_by_property(next);
        }
        if (has) {
            if (plain && (!has_next || next_plain)) {
                if (!run.empty()) {
                    append_normalized(run, out);
                    run.clear();
                }
                append_lower_fast(table, point, out);
            } else {
                run.push_back(point);
            }
        }
        if (!has_next)
            break;
        point = next;
        plain = next_plain;
        has = true;
    }
    if (!run.empty())
        append_normalized(run, out);
}

size_t next_normalization_break(const char *utf8, size_t size, size_t at)
{
    if (at >= size)
        return size;
    const PlaneTable &table = plane_table();
    next_code_point(utf8, size, &at);
    // The normaliser gives a plain code point followed by a plain one (or by nothing) on its own.
    bool previous_plain = false;
    size_t previous = at;
    while (at < size) {
        size_t start = at;
        int32_t point = next_code_point(utf8, size, &at);
        bool plain = point < 0x10000 ? table.plain[point] != 0 : is_plain_by_property(point);
        if (previous_plain && plain)
            return previous;
        previous_plain = plain;
        previous = start;
    }
    return previous_plain ? previous : size;
}

// Whether a code point joins the one before it in a piece of text: a mark, or a half-width sound mark.
static bool joins_previous(int32_t point)
{
    if (point == 0xFF9E || point == 0xFF9F)
        return true;
    utf8proc_category_t category = utf8proc_category(point);
    return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC || category == UTF8PROC_CATEGORY_ME;
}

// Returns the search form of a code point of the plane when it is one code point of the plane and the
// code point gives it wherever it stands before a plain or another such one, else 0: no NUL (a space in
// the search form), and no mark, so that a piece of text is the code point alone; a plain one, or a starter
// that nothing before it composes with, as its decomposition begins with a plain one.  The normal form
// splits before each of these as before a plain one.
static int32_t simple_form_by_property(const PlaneTable &table, int32_t point)
{
    if (point == 0 || (point >= 0x1100 && point <= 0x11FF) || (point >= 0xAC00 && point <= 0xD7A3) ||
        (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    if (point < 0x80)
        return point >= 'A' && point <= 'Z' ? point + 32 : point;
    if (joins_previous(point))
        return 0;
    if (table.plain[point])
        return table.lower[point];
    const utf8proc_property_t *property = utf8proc_get_property(point);
    if (property->combining_class != 0 || (property->comb_index != UINT16_MAX && property->comb_index >= 0x8000) ||
        property->decomp_seqindex == UINT16_MAX)
        return 0;
    utf8proc_int32_t decomposed[8];
    int boundclass = 0;
    utf8proc_ssize_t count = utf8proc_decompose_char(
        point, decomposed, 8, static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT), &boundclass);
    if (count <= 0 || count > 8 || decomposed[0] >= 0x10000 || table.plain[decomposed[0]] == 0)
        return 0;
    std::string one, form;
    append_utf8(point, &one);
    append_normalized_text(one.data(), one.size(), &form);
    std::vector<int32_t> points = utf8_code_points(form.data(), form.size());
    return points.size() == 1 && points[0] > 0 && points[0] < 0x10000 ? points[0] : 0;
}

size_t append_simple_stretch(const char *utf8, size_t size, size_t at, std::string *out,
                             std::vector<NormalPlace> *places)
{
    // Worked out once: whether each code point is plain, and its search form as simple_form_by_property gives it.
    struct SimpleTable {
        uint8_t plain[0x10000];
        uint16_t form[0x10000];
    };
    static const SimpleTable *simple = [] {
        const PlaneTable &table = plane_table();
        SimpleTable *t = new SimpleTable;
        for (int32_t point = 0; point < 0x10000; point++) {
            t->plain[point] = table.plain[point];
            t->form[point] = static_cast<uint16_t>(simple_form_by_property(table, point));
        }
        return t;
    }();
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(utf8);
    // Code points that are their own search form are copied in one piece from copied on.
    size_t end = at, p = at, copied = at, out_end = out->size(), places_end = places != nullptr ? places->size() : 0;
    bool previous_plain = false;
    while (p < size) {
        unsigned char b = bytes[p];
        int32_t point;
        size_t length;
        if (b < 0x80) {
            point = b;
            length = 1;
        } else if (b >= 0xC2 && b < 0xE0 && p + 1 < size && (bytes[p + 1] & 0xC0) == 0x80) {
            point = ((b & 0x1F) << 6) | (bytes[p + 1] & 0x3F);
            length = 2;
        } else if (b >= 0xE0 && b < 0xF0 && p + 2 < size && (bytes[p + 1] & 0xC0) == 0x80 &&
                   (bytes[p + 2] & 0xC0) == 0x80) {
            point = ((b & 0x0F) << 12) | ((bytes[p + 1] & 0x3F) << 6) | (bytes[p + 2] & 0x3F);
            if (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))
                break;             // overlong or a surrogate: U+FFFD to the decoder
            length = 3;
        } else {
            break;                 // beyond the plane, or no UTF-8
        }
        bool plain = simple->plain[point] != 0;
        if (plain && previous_plain) {
            // The normaliser's runs end here: what comes before is given as it is.
            end = p;
            out_end = out->size() + (p - copied);
            places_end = places != nullptr ? places->size() : 0;
        }
        int32_t form = simple->form[point];
        if (form == 0)
            break;
        if (form != point) {
            out->append(utf8 + copied, p - copied);
            if (form < 0x80)
                out->push_back(static_cast<char>(form));
            else
                append_utf8(form, out);
            copied = p + length;
        }
        p += length;
        if (places != nullptr)
            places->push_back(NormalPlace{p, out->size() + (p - copied)});
        previous_plain = plain;
    }
    out->append(utf8 + copied, p - copied);
    if (p == size)
        return size;
    out->resize(out_end);
    if (places != nullptr)
        places->resize(places_end);
    return end;
}

// Appends the normal form of a run of code points that the normaliser takes together, and its places:
// those between pieces (a character with the marks after it) where the pieces normalised one by one
// give the run's normal form, else only the run's end.
static void append_run_places(const std::vector<int32_t> &run, const std::vector<size_t> &starts, size_t end,
                              std::string *out, std::vector<NormalPlace> *places)
{
    size_t before = out->size();
    append_normalized(run, out);
    std::vector<NormalPlace> pieces;
    std::string joined;
    std::vector<int32_t> piece;
    for (size_t i = 0; i < run.size();) {
        size_t j = i + 1;
        while (j < run.size() && joins_previous(run[j]))
            j++;
        if (i > 0)
            pieces.push_back(NormalPlace{starts[i], before + joined.size()});
        piece.assign(run.begin() + static_cast<long>(i), run.begin() + static_cast<long>(j));
        append_normalized(piece, &joined);
        i = j;
    }
    if (joined.size() == out->size() - before && out->compare(before, joined.size(), joined) == 0)
        places->insert(places->end(), pieces.begin(), pieces.end());
    places->push_back(NormalPlace{end, out->size()});
}

void append_normalized_places(const char *utf8, size_t size, std::string *out, std::vector<NormalPlace> *places)
{
    const PlaneTable &table = plane_table();
    std::vector<int32_t> run;
    std::vector<size_t> run_starts;
    places->push_back(NormalPlace{0, out->size()});
    size_t at = 0, start = 0;
    bool has = at < size, plain = false;
    int32_t point = 0;
    if (has) {
        point = next_code_point(utf8, size, &at);
        plain = point < 0x10000 ? table.plain[point] != 0 : is_plain_by_property(point);
    }
    while (has) {
        size_t next_start = at;
        bool has_next = at < size, next_plain = false;
        int32_t next = 0;
        if (has_next) {
            next = next_code_point(utf8, size, &at);
            next_plain = next < 0x10000 ? table.plain[next] != 0 : is_plain_by_property(next);
        }
        if (plain && (!has_next || next_plain)) {
            // The normal form splits before and after a plain code point that the normaliser gives on its own.
            if (!run.empty()) {
                append_run_places(run, run_starts, start, out, places);
                run.clear();
                run_starts.clear();
            }
            append_lower_fast(table, point, out);
            places->push_back(NormalPlace{next_start, out->size()});
        } else {
            run.push_back(point);
            run_starts.push_back(start);
        }
        has = has_next;
        point = next;
        plain = next_plain;
        start = next_start;
    }
    if (!run.empty())
        append_run_places(run, run_starts, size, out, places);
}

void nul_as_space(std::string *normalized, size_t from)
{
    for (size_t at = normalized->find('\0', from); at != std::string::npos; at = normalized->find('\0', at + 1))
        (*normalized)[at] = ' ';
}

std::string normalize_text(const char *utf8, size_t size)
{
    std::string out;
    append_normalized_text(utf8, size, &out);
    return out;
}
