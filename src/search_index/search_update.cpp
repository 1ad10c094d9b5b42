// The update of an index in place.  The old index's posting, line and result
// shards are read back (a few megabytes), each kind only while it is joined;
// the index of the new and changed messages alone comes in memory.  Every key's and line's list loses
// the numbers of the messages that went or changed and gains those of the new
// index; the triples' lists of line shards are worked out again from the
// final lines, and the shard counts from the final sizes, by the rules of a
// fresh build.  The text shards before the first change are kept as they
// are; from there on they are cut again from the old records and the new,
// until the cut meets an old shard's beginning past the last change.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "search_index/search_index.h"
#include "util/platform.h"

namespace {

struct OldKey {
    uint64_t key;
    uint32_t hash;
    std::string code;  // the message numbers' code, without the line shards
};

struct OldLine {
    uint32_t hash;
    std::string text;
    std::string code;
};

// One record of a result or text shard, its line end included.
struct Record {
    uint32_t number;
    std::string text;
};

}  // namespace

struct SearchOld {
    std::string dir;
    std::vector<uint32_t> posting_shards, line_shards, result_shards;
    // The parts of the old index, each read from its shards only while it is joined with the new.
    std::vector<OldKey> keys;
    std::vector<OldLine> lines;
    std::vector<Record> results;
    uint64_t text_total = 0;            // bytes of every text record
    std::vector<uint32_t> text_firsts;  // of each text shard
    std::vector<uint64_t> text_sizes;   // of each text shard's file
};

namespace {

int hex_value(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Decodes the JavaScript string whose opening quote is at *at, as the index writes them, and
// moves *at past its closing quote; false when it is not one.
bool read_js_string(const std::string &s, size_t *at, std::string *out)
{
    out->clear();
    if (*at >= s.size() || s[*at] != '"')
        return false;
    size_t i = *at + 1;
    for (;;) {
        size_t stop = s.find_first_of("\"\\", i);
        if (stop == std::string::npos)
            return false;
        out->append(s, i, stop - i);
        if (s[stop] == '"') {
            *at = stop + 1;
            return true;
        }
        if (stop + 1 >= s.size())
            return false;
        char e = s[stop + 1];
        i = stop + 2;
        static const char plain[] = "\"\\/";
        static const char named[] = "nrtbf", named_value[] = "\n\r\t\b\f";
        if (strchr(plain, e) != nullptr) {
            out->push_back(e);
        } else if (const char *n = strchr(named, e)) {
            out->push_back(named_value[n - named]);
        } else if (e == 'u' && i + 4 <= s.size()) {
            uint32_t code = 0;
            for (int k = 0; k < 4; k++) {
                int v = hex_value(s[i + k]);
                if (v < 0)
                    return false;
                code = code << 4 | static_cast<uint32_t>(v);
            }
            i += 4;
            if (code >= 0xD800 && code < 0xE000)
                return false;
            append_key_text(search_key(code, single_character_mark), out);
        } else {
            return false;
        }
    }
}

// Whether s holds the text at *at; moves past it when it does.
bool expect(const std::string &s, size_t *at, const char *text)
{
    size_t size = strlen(text);
    if (s.compare(*at, size, text) != 0)
        return false;
    *at += size;
    return true;
}

// Moves past a decimal number; false when none is there.
bool skip_number(const std::string &s, size_t *at, uint64_t *value = nullptr)
{
    size_t start = *at;
    uint64_t v = 0;
    while (*at < s.size() && s[*at] >= '0' && s[*at] <= '9' && *at - start < 19)
        v = v * 10 + static_cast<uint64_t>(s[(*at)++] - '0');
    if (value != nullptr)
        *value = v;
    return *at > start;
}

// Reads a posting shard's keys with the code of their numbers, and the text records' size from its end.
bool parse_posting_shard(const std::string &file, std::vector<OldKey> *keys, uint64_t *text_total)
{
    size_t at = 0;
    std::string key_text;
    if (!expect(file, &at, "searchPostings(") || !skip_number(file, &at) || !expect(file, &at, ",") ||
        !read_js_string(file, &at, &key_text) || !expect(file, &at, ",\n\""))
        return false;
    size_t codes_end = file.find('"', at);
    if (codes_end == std::string::npos)
        return false;
    size_t code_at = at;
    at = codes_end + 1;
    if (!expect(file, &at, ",\n") || !skip_number(file, &at) || !expect(file, &at, ",") ||
        !skip_number(file, &at, text_total) || !expect(file, &at, ",") || !skip_number(file, &at) ||
        !expect(file, &at, ");\n") || at != file.size())
        return false;
    for (size_t k = 0; k < key_text.size();) {
        uint32_t c[3];
        for (uint32_t &one : c) {
            if (k >= key_text.size())
                return false;
            one = utf8_next(key_text.data(), key_text.size(), &k);
        }
        uint64_t key = c[1] == '\n' ? search_key(c[0], single_character_mark)
                       : c[2] == '\n' ? search_key(c[0], c[1])
                                      : search_triple_key(c[0], c[1], c[2]);
        size_t space = file.find(' ', code_at);
        if (space == std::string::npos || space > codes_end)
            return false;
        size_t dot = file.find('.', code_at);
        size_t end = dot < space ? dot : space;
        keys->push_back(OldKey{key, key_hash(key), file.substr(code_at, end - code_at)});
        code_at = space + 1;
    }
    return code_at == codes_end;
}

// Returns the bytes of the line's first characters that take the UTF-16 code units; false when no
// whole characters of the line take exactly that many.
bool prefix_bytes(const std::string &line, uint32_t units, size_t *bytes)
{
    size_t at = 0;
    for (uint32_t taken = 0; taken < units;) {
        if (at >= line.size())
            return false;
        taken += utf8_next(line.data(), line.size(), &at) >= 0x10000 ? 2 : 1;
        if (taken > units)
            return false;
    }
    *bytes = at;
    return true;
}

// Reads a line shard's lines with the code of their messages: as this writer writes them, each line
// after what it shares with the line before, or whole, as the writer before it wrote them.
bool parse_line_shard(const std::string &file, std::vector<OldLine> *lines)
{
    size_t at = 0;
    bool shared = expect(file, &at, line_shard_head);
    if ((!shared && !expect(file, &at, "searchLines(")) || !skip_number(file, &at) || !expect(file, &at, ",[\n"))
        return false;
    std::string text, before;
    while (file.compare(at, std::string::npos, "]);\n") != 0) {
        if (!read_js_string(file, &at, &text))
            return false;
        std::string code;
        if (shared) {
            size_t space = text.find(' '), head = 0, keep = 0;
            uint32_t units;
            if (space == std::string::npos || !read_line_code_head(text.data(), space, &head, &units) ||
                !prefix_bytes(before, units, &keep) || !expect(file, &at, ","))
                return false;
            code = text.substr(head, space - head);
            text.replace(0, space + 1, before, 0, keep);
            before = text;
        } else {
            size_t end;
            if (!expect(file, &at, ",\"") || (end = file.find('"', at)) == std::string::npos)
                return false;
            code = file.substr(at, end - at);
            at = end + 1;
            if (!expect(file, &at, ",\n"))
                return false;
        }
        lines->push_back(OldLine{line_hash(text.data(), text.size()), text, code});
    }
    return true;
}

// Reads the records of a result or text shard, one a line, each with its number.
bool parse_records(const std::string &file, const char *head, std::vector<Record> *records)
{
    size_t at = 0;
    if (!expect(file, &at, head) || !skip_number(file, &at) || !expect(file, &at, ",[\n"))
        return false;
    while (file.compare(at, std::string::npos, "]);\n") != 0) {
        size_t end = file.find('\n', at);
        uint64_t number;
        size_t digits = at + 1;
        if (end == std::string::npos || file[at] != '[' || !skip_number(file, &digits, &number) ||
            number > search_max_number)
            return false;
        records->push_back(Record{static_cast<uint32_t>(number), file.substr(at, end + 1 - at)});
        at = end + 1;
    }
    return true;
}

// The kind of an index's file by its name relative to the directory, and its shard: 'p' posting,
// 'l' line, 't' text, 'r' result, 's' the script, 0 anything else.
char file_kind(const std::string &relative, uint32_t *shard)
{
    if (relative == "search.js")
        return 's';
    if (relative.compare(0, 7, "search/") != 0 || relative.size() < 13 ||
        relative.compare(relative.size() - 3, 3, ".js") != 0)
        return 0;
    std::string middle = relative.substr(7, relative.size() - 10);
    char kind = 'p';
    if (middle[0] == 'l' || middle[0] == 't' || middle[0] == 'r') {
        kind = middle[0];
        middle.erase(0, 1);
    }
    if (middle.size() < 3 || middle.find_first_not_of("0123456789") != std::string::npos ||
        (middle.size() > 3 && middle[0] == '0'))
        return 0;
    *shard = static_cast<uint32_t>(std::stoul(middle));
    return kind;
}

std::string shard_name(const char *prefix, uint32_t n)
{
    char name[32];
    snprintf(name, sizeof name, "search/%s%03u.js", prefix, static_cast<unsigned>(n));
    return name;
}

// The files of an index sorted by kind, each kind's shards by number.
struct IndexFiles {
    std::vector<uint32_t> posting, line, text, result;
};

bool sort_files(const std::vector<std::string> &names, IndexFiles *files)
{
    for (const std::string &name : names) {
        uint32_t shard = 0;
        char kind = file_kind(name, &shard);
        if (kind == 'p')
            files->posting.push_back(shard);
        else if (kind == 'l')
            files->line.push_back(shard);
        else if (kind == 't')
            files->text.push_back(shard);
        else if (kind == 'r')
            files->result.push_back(shard);
    }
    for (auto *list : {&files->posting, &files->line, &files->text, &files->result})
        std::sort(list->begin(), list->end());
    // The posting, line and text shards are numbered from 0 without a gap; there are posting and line shards.
    for (auto *list : {&files->posting, &files->line, &files->text})
        for (size_t k = 0; k < list->size(); k++)
            if ((*list)[k] != k)
                return false;
    return !files->posting.empty() && !files->line.empty();
}

// Reads the old index's shards of one kind, 'p' posting, 'l' line or 'r' result, into its part of
// old (the results in number order), each shard checked; with only_check, each shard is dropped once
// read, and the text records' size is taken from the posting shards.  False, with *name the shard's
// name, when one is not an index file of its kind.
bool read_old_shards(SearchOld *old, char kind, bool only_check, std::string *name)
{
    const std::vector<uint32_t> &shards = kind == 'p' ? old->posting_shards : kind == 'l' ? old->line_shards
                                                                                          : old->result_shards;
    std::string file;
    for (uint32_t s : shards) {
        *name = shard_name(kind == 'p' ? "" : kind == 'l' ? "l" : "r", s);
        uint64_t total = 0;
        if (!read_plain_file((old->dir + "/" + *name).c_str(), &file))
            return false;
        bool read = kind == 'p'   ? parse_posting_shard(file, &old->keys, &total)
                    : kind == 'l' ? parse_line_shard(file, &old->lines)
                                  : parse_records(file, "searchResults(", &old->results);
        if (!read || (kind == 'p' && only_check && s > 0 && total != old->text_total))
            return false;
        if (only_check) {
            if (kind == 'p')
                old->text_total = total;
            old->keys.clear();
            old->lines.clear();
            old->results.clear();
        }
    }
    if (kind == 'r')
        std::sort(old->results.begin(), old->results.end(),
                  [](const Record &a, const Record &b) { return a.number < b.number; });
    return true;
}

bool fail(SearchIndex *index, const std::string &why)
{
    if (index->error.empty())
        index->error = why;
    return false;
}

// Writes one file of the index through the sink from its pieces and adds its size to *bytes.
bool put_file(SearchIndex *index, const std::string &relative, const std::vector<std::pair<const char *, size_t>> &pieces,
              uint64_t *bytes)
{
    const SearchFileSink *sink = index->sink;
    std::string why;
    if (!sink->open(index->sink_context, relative, &why))
        return fail(index, why);
    for (const auto &piece : pieces) {
        if (!sink->put(index->sink_context, piece.first, piece.second, &why)) {
            sink->drop(index->sink_context);
            return fail(index, why);
        }
        *bytes += piece.second;
    }
    if (!sink->close(index->sink_context, &why)) {
        sink->drop(index->sink_context);
        return fail(index, why);
    }
    return true;
}

// A stream of entries in hash order with where each of the 65,536 hash buckets begins in it.
struct BucketStream {
    std::string bytes;
    std::vector<uint64_t> start = std::vector<uint64_t>(65537, 0);
    uint32_t next_bucket = 0;

    void begin_entry(uint32_t hash)
    {
        for (uint32_t bucket = hash >> 16; next_bucket <= bucket; next_bucket++)
            start[next_bucket] = bytes.size();
    }
    void end()
    {
        for (; next_bucket <= 65536; next_bucket++)
            start[next_bucket] = bytes.size();
    }
    std::pair<const char *, size_t> piece(uint32_t s, int bits) const
    {
        uint64_t first = start[s << (16 - bits)], last = start[(s + 1) << (16 - bits)];
        return {bytes.data() + first, static_cast<size_t>(last - first)};
    }
};

// Drops from the numbers those that went and keeps the order.
void drop_gone(std::vector<uint32_t> *numbers, const std::vector<bool> &gone)
{
    numbers->erase(std::remove_if(numbers->begin(), numbers->end(),
                                  [&gone](uint32_t n) { return n < gone.size() && gone[n]; }),
                   numbers->end());
}

// Joins the ascending numbers of more to the ascending numbers, each once, and empties more.
void merge_in(std::vector<uint32_t> *numbers, std::vector<uint32_t> *more)
{
    size_t middle = numbers->size();
    numbers->insert(numbers->end(), more->begin(), more->end());
    more->clear();
    std::inplace_merge(numbers->begin(), numbers->begin() + static_cast<std::ptrdiff_t>(middle), numbers->end());
    numbers->erase(std::unique(numbers->begin(), numbers->end()), numbers->end());
}

// Decodes an old list into *numbers less the numbers that went, joined with the added list of the
// same key, which it takes out of added; false when the code is not a list.
template <class Key>
bool join_old_list(const std::string &code, const std::vector<bool> &gone,
                   std::unordered_map<Key, std::vector<uint32_t>> *added, const Key &key, std::vector<uint32_t> *numbers)
{
    numbers->clear();
    if (!decode_postings(code.data(), code.size(), numbers))
        return false;
    drop_gone(numbers, gone);
    auto found = added->find(key);
    if (found != added->end()) {
        merge_in(numbers, &found->second);
        added->erase(found);
    }
    return true;
}

// The records of one kind from an index's files, in number order.
bool records_of(const SearchMemoryFiles &files, char kind, const char *head, std::vector<Record> *records)
{
    for (const auto &file : files.files) {
        uint32_t shard;
        if (file_kind(file.first, &shard) == kind && !parse_records(file.second, head, records))
            return false;
    }
    std::sort(records->begin(), records->end(), [](const Record &a, const Record &b) { return a.number < b.number; });
    return true;
}

}  // namespace

bool search_memory_open(void *context, const std::string &relative, std::string *)
{
    SearchMemoryFiles *m = static_cast<SearchMemoryFiles *>(context);
    m->name = relative;
    m->files[relative].clear();
    return true;
}

bool search_memory_put(void *context, const char *data, size_t size, std::string *)
{
    SearchMemoryFiles *m = static_cast<SearchMemoryFiles *>(context);
    m->files[m->name].append(data, size);
    return true;
}

bool search_memory_close(void *, std::string *)
{
    return true;
}

void search_memory_drop(void *context)
{
    SearchMemoryFiles *m = static_cast<SearchMemoryFiles *>(context);
    m->files.erase(m->name);
}

const SearchFileSink search_memory_sink = {search_memory_open, search_memory_put, search_memory_close,
                                           search_memory_drop};

bool search_update_load(SearchUpdate *update, const char *dir, const std::vector<std::string> &names)
{
    search_update_free(update);
    update->error.clear();
    IndexFiles files;
    if (!sort_files(names, &files)) {
        update->error = "the index's files are not all there";
        return false;
    }
    SearchOld *old = new SearchOld;
    update->old = old;
    old->dir = dir;
    old->posting_shards = files.posting;
    old->line_shards = files.line;
    old->result_shards = files.result;
    std::string file;
    auto failed = [update, &old](const std::string &name) {
        update->error = "cannot read " + old->dir + "/" + name + " as an index file";
        return false;
    };
    // Every shard is read now, so that one that cannot be read makes the index be built whole; each is
    // read again when it is joined, so that the old index is not held while the pages are made.
    std::string name;
    for (char kind : {'p', 'l', 'r'})
        if (!read_old_shards(old, kind, true, &name))
            return failed(name);
    // The text shards are not read now: the search page names the first number of each, and their
    // sizes are looked up.
    if (std::find(names.begin(), names.end(), "search.html") == names.end() ||
        !read_plain_file((old->dir + "/search.html").c_str(), &file))
        return failed("search.html");
    static const char firsts_mark[] = "data-text-firsts=\"";
    size_t at = file.find(firsts_mark), end;
    if (at == std::string::npos || (end = file.find('"', at + sizeof firsts_mark - 1)) == std::string::npos)
        return failed("search.html");
    for (at += sizeof firsts_mark - 1; at < end;) {
        uint64_t first;
        if (!skip_number(file, &at, &first) || first > search_max_number ||
            (!old->text_firsts.empty() && first <= old->text_firsts.back()) || (at < end && file[at++] != ' '))
            return failed("search.html");
        old->text_firsts.push_back(static_cast<uint32_t>(first));
    }
    if (old->text_firsts.size() != files.text.size())
        return failed("search.html");
    for (uint32_t s : files.text) {
        FileIdentity identity;
        if (!identity_of_plain_file((old->dir + "/" + shard_name("t", s)).c_str(), &identity))
            return failed(shard_name("t", s));
        old->text_sizes.push_back(static_cast<uint64_t>(identity.size));
    }
    return true;
}

void search_update_free(SearchUpdate *update)
{
    delete update->old;
    update->old = nullptr;
}

bool search_update_write(SearchIndex *index, SearchUpdate *update, const std::vector<uint32_t> &dropped,
                         const SearchMemoryFiles &added, SearchKeepFile keep, void *keep_context)
{
    SearchOld *old = update->old;
    index->summary = SearchSummary{};
    if (old == nullptr || index->sink == nullptr)
        return fail(index, "no index to update");
    std::vector<bool> gone(dropped.empty() ? 0 : dropped.back() + 1u);
    for (uint32_t n : dropped)
        gone[n] = true;

    // What the index of the changed messages holds.
    std::vector<OldKey> new_keys;
    std::vector<OldLine> new_lines;
    std::vector<Record> new_results, new_texts;
    uint64_t ignored;
    for (const auto &file : added.files) {
        uint32_t shard;
        char kind = file_kind(file.first, &shard);
        if ((kind == 'p' && !parse_posting_shard(file.second, &new_keys, &ignored)) ||
            (kind == 'l' && !parse_line_shard(file.second, &new_lines)))
            return fail(index, "the index of the changed messages cannot be read");
    }
    if (!records_of(added, 'r', "searchResults(", &new_results) || !records_of(added, 't', "searchText(", &new_texts))
        return fail(index, "the index of the changed messages cannot be read");
    std::vector<uint32_t> numbers, more;

    // The lines: the old ones' lists less what went, with the new lists joined.
    std::unordered_map<std::string, std::vector<uint32_t>> added_lines;
    for (const OldLine &line : new_lines) {
        std::vector<uint32_t> &list = added_lines[line.text];
        if (!decode_postings(line.code.data(), line.code.size(), &list))
            return fail(index, "the index of the changed messages cannot be read");
    }
    struct FinalLine {
        uint32_t hash;
        std::string text;
        std::string code;  // of its messages
    };
    std::string old_name;
    auto unreadable = [index, old, &old_name] {
        return fail(index, "cannot read " + old->dir + "/" + old_name + " as an index file");
    };
    if (!read_old_shards(old, 'l', false, &old_name))
        return unreadable();
    std::vector<FinalLine> lines;
    lines.reserve(old->lines.size() + added_lines.size());
    for (OldLine &line : old->lines) {
        if (!join_old_list(line.code, gone, &added_lines, line.text, &numbers))
            return fail(index, "a line's list of the old index cannot be read");
        if (!numbers.empty()) {
            lines.push_back(FinalLine{line.hash, std::move(line.text), std::string()});
            encode_postings(numbers, &lines.back().code);
        }
    }
    // What is joined goes as soon as it is, so that the old index and the new one are not held whole together.
    std::vector<OldLine>().swap(old->lines);
    std::vector<OldLine>().swap(new_lines);
    for (auto &line : added_lines) {
        lines.push_back(FinalLine{line_hash(line.first.data(), line.first.size()), line.first, std::string()});
        encode_postings(line.second, &lines.back().code);
    }
    std::unordered_map<std::string, std::vector<uint32_t>>().swap(added_lines);
    std::sort(lines.begin(), lines.end(), [](const FinalLine &a, const FinalLine &b) {
        return a.hash != b.hash ? a.hash < b.hash : a.text < b.text;
    });
    // The count of line shards comes from the bytes of the lines' entries written whole, as in a fresh build.
    uint64_t whole = 0;
    {
        std::string entry;
        for (const FinalLine &line : lines) {
            entry.clear();
            append_js_string_body(line.text.data(), line.text.size(), &entry);
            whole += entry.size() + line.code.size() + line_measure_extra;
        }
    }
    int line_bits = search_shard_bits(whole, index->line_shard_target);
    // Each line names its bucket in the lists of its triples.
    std::unordered_map<uint64_t, std::vector<uint32_t>> buckets;
    for (const FinalLine &line : lines) {
        uint32_t bucket = search_bucket_mark + (line.hash >> 16);
        for_each_key(line.text.data(), line.text.size(), [&buckets, bucket](uint64_t key) {
            if (key & triple_key_mark) {
                std::vector<uint32_t> &list = buckets[key];
                if (list.empty() || list.back() != bucket)
                    list.push_back(bucket);
            }
        });
    }
    index->summary.lines = lines.size();
    // Each shard's lines in the order of their bytes, each after what it shares with the line before.
    std::vector<std::pair<const char *, size_t>> pieces;
    uint64_t entry_bytes = 0;
    std::string shard;
    size_t from = 0;
    for (uint32_t s = 0; s < (1u << line_bits); s++) {
        size_t to = from;
        while (to < lines.size() && shard_of(lines[to].hash, line_bits) == s)
            to++;
        std::sort(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(to),
                  [](const FinalLine &a, const FinalLine &b) { return a.text < b.text; });
        shard = line_shard_start(s);
        size_t frame = shard.size() + strlen(line_shard_end);
        for (size_t i = from; i < to; i++) {
            const std::string &text = lines[i].text;
            const std::string *before = i == from ? nullptr : &lines[i - 1].text;
            size_t shared = append_line_entry_head(before == nullptr ? nullptr : before->data(),
                                                   before == nullptr ? 0 : before->size(), text.data(), text.size(),
                                                   lines[i].code.data(), lines[i].code.size(), &shard);
            append_js_string_body(text.data() + shared, text.size() - shared, &shard);
            shard.append(line_entry_end);
        }
        shard.append(line_shard_end);
        entry_bytes += shard.size() - frame;
        if (!put_file(index, shard_name("l", s), {{shard.data(), shard.size()}}, &index->summary.line_bytes))
            return false;
        from = to;
    }
    uint64_t line_shard_mean = entry_bytes >> line_bits;
    std::vector<FinalLine>().swap(lines);
    std::string().swap(shard);
    // The lines' memory is given back before the keys take theirs, as the pages' threads use other pools.
    release_free_memory();

    // The keys likewise, each triple's with its line buckets.
    std::unordered_map<uint64_t, std::vector<uint32_t>> added_keys;
    for (const OldKey &key : new_keys)
        if (!decode_postings(key.code.data(), key.code.size(), &added_keys[key.key]))
            return fail(index, "the index of the changed messages cannot be read");
    struct FinalKey {
        uint32_t hash;
        uint64_t key;
        std::string code;
    };
    if (!read_old_shards(old, 'p', false, &old_name))
        return unreadable();
    std::vector<FinalKey> keys;
    keys.reserve(old->keys.size() + added_keys.size());
    auto finish_key = [&](uint32_t hash, uint64_t key) {
        if (numbers.empty())
            return;
        index->summary.postings += numbers.size();
        // A triple's buckets came in the lines' order, which is the buckets' own, each once.
        auto lists = buckets.find(key);
        if (lists != buckets.end())
            numbers.insert(numbers.end(), lists->second.begin(), lists->second.end());
        FinalKey entry{hash, key, std::string()};
        encode_key_postings(numbers, line_bits, &entry.code);
        keys.push_back(std::move(entry));
    };
    for (const OldKey &key : old->keys) {
        if (!join_old_list(key.code, gone, &added_keys, key.key, &numbers))
            return fail(index, "a key's list of the old index cannot be read");
        finish_key(key.hash, key.key);
    }
    for (auto &key : added_keys) {
        numbers = std::move(key.second);
        finish_key(key_hash(key.first), key.first);
    }
    std::vector<OldKey>().swap(old->keys);
    std::vector<OldKey>().swap(new_keys);
    std::unordered_map<uint64_t, std::vector<uint32_t>>().swap(added_keys);
    std::unordered_map<uint64_t, std::vector<uint32_t>>().swap(buckets);
    release_free_memory();
    std::sort(keys.begin(), keys.end(), [](const FinalKey &a, const FinalKey &b) {
        return a.hash != b.hash ? a.hash < b.hash : a.key < b.key;
    });
    BucketStream key_stream, code_stream;
    {
        size_t key_bytes = 0, code_bytes = 0;
        std::string entry;
        for (const FinalKey &key : keys) {
            entry.clear();
            append_shard_key(key.key, &entry);
            key_bytes += entry.size();
            code_bytes += key.code.size() + 1;
        }
        key_stream.bytes.reserve(key_bytes);
        code_stream.bytes.reserve(code_bytes);
    }
    for (const FinalKey &key : keys) {
        key_stream.begin_entry(key.hash);
        code_stream.begin_entry(key.hash);
        append_shard_key(key.key, &key_stream.bytes);
        code_stream.bytes.append(key.code);
        code_stream.bytes.push_back(' ');
    }
    key_stream.end();
    code_stream.end();
    index->summary.keys = keys.size();
    std::vector<FinalKey>().swap(keys);
    release_free_memory();

    // The result records: the old ones less what went, with the new ones, in number order.
    if (!read_old_shards(old, 'r', false, &old_name))
        return unreadable();
    std::vector<Record> results;
    results.reserve(old->results.size() + new_results.size());
    {
        size_t j = 0;
        for (Record &r : old->results) {
            if (r.number < gone.size() && gone[r.number])
                continue;
            for (; j < new_results.size() && new_results[j].number < r.number; j++)
                results.push_back(std::move(new_results[j]));
            results.push_back(std::move(r));
        }
        for (; j < new_results.size(); j++)
            results.push_back(std::move(new_results[j]));
    }
    std::vector<Record>().swap(old->results);
    std::vector<Record>().swap(new_results);
    uint64_t head_bytes = 0;
    for (const Record &r : results)
        head_bytes += r.text.size();
    index->summary.messages = results.size();
    index->summary.result_span_bits =
        results.empty() ? 0
                        : search_result_span_bits(results.front().number, results.back().number, head_bytes,
                                                  index->result_shard_target);

    // The text shards: those before the first change are kept; from the one that holds it on they
    // are cut again, until the cut meets an old shard's beginning with no change after it.
    uint32_t first_change = UINT32_MAX;
    if (!dropped.empty())
        first_change = dropped.front();
    if (!new_texts.empty())
        first_change = std::min(first_change, new_texts.front().number);
    size_t old_count = old->text_firsts.size();
    size_t k = 0;
    while (k + 1 < old_count && old->text_firsts[k + 1] <= first_change)
        k++;
    std::string why;
    for (size_t s = 0; s < k; s++) {
        if (!keep(keep_context, shard_name("t", static_cast<uint32_t>(s)), &why))
            return fail(index, why);
        index->summary.text_firsts.push_back(old->text_firsts[s]);
        index->summary.text_bytes += old->text_sizes[s];
    }
    uint64_t text_total = old->text_total;
    for (const Record &r : new_texts)
        text_total += r.text.size();
    std::vector<Record> queue;   // the old records of the shards read, not yet taken
    size_t queue_at = 0, next_old = k, next_new = 0;
    uint32_t last_gone = dropped.empty() ? 0 : dropped.back();
    std::string file;
    // The next record of the new index, or null at the end.
    auto next_record = [&](Record **out) {
        for (;;) {
            while (queue_at == queue.size() && next_old < old_count) {
                queue.clear();
                queue_at = 0;
                std::string name = shard_name("t", static_cast<uint32_t>(next_old++));
                if (!read_plain_file((old->dir + "/" + name).c_str(), &file) || !parse_records(file, "searchText(", &queue) ||
                    queue.empty() || queue.front().number != old->text_firsts[next_old - 1])
                    return fail(index, "cannot read " + old->dir + "/" + name + " as an index file");
            }
            Record *o = queue_at < queue.size() ? &queue[queue_at] : nullptr;
            if (o != nullptr && o->number < gone.size() && gone[o->number]) {
                text_total -= o->text.size();
                queue_at++;
                continue;
            }
            Record *n = next_new < new_texts.size() ? &new_texts[next_new] : nullptr;
            if (o != nullptr && (n == nullptr || o->number < n->number)) {
                queue_at++;
                *out = o;
            } else {
                next_new += n != nullptr;
                *out = n;
            }
            return true;
        }
    };
    for (uint32_t shard = static_cast<uint32_t>(k);; shard++) {
        // The cut meets the old one: the rest of the old shards stay.
        // (The old shard of that number is still to be read, or was read and none of it taken.)
        bool at_old_start = (queue_at == queue.size() && next_old == shard) ||
                            (queue_at == 0 && !queue.empty() && next_old == shard + 1u);
        if (at_old_start && shard < old_count && next_new == new_texts.size() &&
            (dropped.empty() || last_gone < old->text_firsts[shard])) {
            for (size_t s = shard; s < old_count; s++) {
                if (!keep(keep_context, shard_name("t", static_cast<uint32_t>(s)), &why))
                    return fail(index, why);
                index->summary.text_firsts.push_back(old->text_firsts[s]);
                index->summary.text_bytes += old->text_sizes[s];
            }
            break;
        }
        Record *r = nullptr;
        if (!next_record(&r))
            return false;
        if (r == nullptr)
            break;
        std::string head = "searchText(" + std::to_string(shard) + ",[\n";
        pieces.assign(1, {head.data(), head.size()});
        index->summary.text_firsts.push_back(r->number);
        // The records are copied, as reading the next old shard replaces the queue.
        std::vector<Record> held;
        uint64_t size = 0;
        for (;;) {
            held.push_back(*r);
            size += r->text.size();
            if (size >= index->text_shard_target)
                break;
            if (!next_record(&r))
                return false;
            if (r == nullptr)
                break;
        }
        for (const Record &h : held)
            pieces.push_back({h.text.data(), h.text.size()});
        pieces.push_back({"]);\n", 4});
        if (!put_file(index, shard_name("t", shard), pieces, &index->summary.text_bytes))
            return false;
    }

    // The posting shards, whose ends give the line shards' mean size, the text records' and the result span.
    int bits = search_shard_bits(key_stream.bytes.size() + code_stream.bytes.size(), index->posting_shard_target);
    index->summary.shard_bits = bits;
    index->summary.line_shard_bits = line_bits;
    std::string sizes = "\",\n" + std::to_string(line_shard_mean) + "," +
                        std::to_string(text_total) + "," + std::to_string(index->summary.result_span_bits) + ");\n";
    for (uint32_t s = 0; s < (1u << bits); s++) {
        std::string head = "searchPostings(" + std::to_string(s) + ",\"";
        pieces = {{head.data(), head.size()}, key_stream.piece(s, bits), {"\",\n\"", 4}, code_stream.piece(s, bits),
                  {sizes.data(), sizes.size()}};
        if (!put_file(index, shard_name("", s), pieces, &index->summary.posting_bytes))
            return false;
    }
    int span = index->summary.result_span_bits;
    for (size_t i = 0; i < results.size();) {
        uint32_t shard = results[i].number >> span;
        std::string head = "searchResults(" + std::to_string(shard) + ",[\n";
        pieces.assign(1, {head.data(), head.size()});
        for (; i < results.size() && (results[i].number >> span) == shard; i++)
            pieces.push_back({results[i].text.data(), results[i].text.size()});
        pieces.push_back({"]);\n", 4});
        if (!put_file(index, shard_name("r", shard), pieces, &index->summary.result_bytes))
            return false;
        index->summary.result_shards++;
    }
    uint64_t script_bytes = 0;
    return put_file(index, "search.js", {{search_script, search_script_size}}, &script_bytes);
}
