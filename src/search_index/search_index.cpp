// The index writer.  Each message's distinct keys go into a buffer of
// (hash, key, number) records; a full buffer is sorted and written to a
// temporary run file.  Each message's text record goes to a temporary file
// as it comes.  At the end the runs are merged into posting lists in shard
// order and the text records are copied out in number order.
#include "search_index/search_index.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <queue>

#include "util/util.h"

namespace {

// One (key, message) pair, ordered by the key's hash, the key, then the number:
// hi holds the hash, mid the top 32 bits of the 42-bit key, lo its low 10 bits and the number.
struct PostingRecord {
    uint32_t hi, mid, lo;
};

bool operator<(const PostingRecord &a, const PostingRecord &b)
{
    if (a.hi != b.hi)
        return a.hi < b.hi;
    if (a.mid != b.mid)
        return a.mid < b.mid;
    return a.lo < b.lo;
}

PostingRecord make_record(uint64_t key, uint32_t number)
{
    return PostingRecord{key_hash(key), static_cast<uint32_t>(key >> 10),
                         (static_cast<uint32_t>(key & 0x3FF) << 22) | number};
}

uint64_t record_key(const PostingRecord &r)
{
    return (static_cast<uint64_t>(r.mid) << 10) | (r.lo >> 22);
}

// The distinct keys of the message being added.
struct KeySet {
    std::vector<uint64_t> slots;
    std::vector<uint64_t> members;
    int bits = 0;
    static constexpr uint64_t empty = ~0ull;

    void reset_table(int new_bits)
    {
        bits = new_bits;
        slots.assign(size_t{1} << bits, empty);
    }

    void insert(uint64_t key)
    {
        size_t mask = slots.size() - 1;
        size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
        while (slots[i] != empty) {
            if (slots[i] == key)
                return;
            i = (i + 1) & mask;
        }
        slots[i] = key;
        members.push_back(key);
        if (members.size() * 2 > slots.size()) {
            reset_table(bits + 1);
            for (uint64_t k : members) {
                size_t j = static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> (64 - bits));
                while (slots[j] != empty)
                    j = (j + 1) & (slots.size() - 1);
                slots[j] = k;
            }
        }
    }

    // Empties the set: slot by slot when few are taken.  Every taken slot holds a member,
    // and each search for a member probes past the slots already emptied.
    void clear()
    {
        if (members.size() * 8 >= slots.size()) {
            std::fill(slots.begin(), slots.end(), empty);
        } else {
            size_t mask = slots.size() - 1;
            for (uint64_t k : members) {
                size_t i = static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> (64 - bits));
                while (slots[i] != k)
                    i = (i + 1) & mask;
                slots[i] = empty;
            }
        }
        members.clear();
    }
};

// Where a message's text record lies in the temporary text file.
struct TextEntry {
    uint32_t number;
    uint64_t offset;
    uint64_t length;
};

// A buffered reader of one run file.
struct RunReader {
    FILE *file;
    std::vector<PostingRecord> buffer;
    size_t at = 0, filled = 0;

    bool next(PostingRecord *r)
    {
        if (at == filled) {
            filled = fread(buffer.data(), sizeof(PostingRecord), buffer.size(), file);
            at = 0;
            if (filled == 0)
                return false;
        }
        *r = buffer[at++];
        return true;
    }
};

const size_t record_flush_size = 64u << 10;
const size_t copy_chunk = 1u << 20;

}  // namespace

struct SearchWork {
    std::string dir;
    std::vector<PostingRecord> run;
    std::vector<FILE *> runs;
    FILE *text_temp = nullptr;
    uint64_t text_temp_size = 0;
    std::vector<TextEntry> entries;
    std::vector<bool> numbers_seen;
    KeySet keys;
    bool in_message = false;
    std::string record;
    uint64_t postings = 0;
};

namespace {

bool fail(SearchIndex *index, const std::string &why)
{
    if (index->error.empty())
        index->error = why;
    return false;
}

bool fail_errno(SearchIndex *index, const std::string &what)
{
    return fail(index, what + ": " + strerror(errno));
}

void close_all(SearchWork *w)
{
    for (FILE *f : w->runs)
        fclose(f);
    w->runs.clear();
    if (w->text_temp != nullptr)
        fclose(w->text_temp);
    w->text_temp = nullptr;
}

bool write_all(FILE *file, const void *data, size_t size)
{
    return size == 0 || fwrite(data, 1, size, file) == size;
}

bool flush_record(SearchIndex *index)
{
    SearchWork *w = index->work;
    if (!write_all(w->text_temp, w->record.data(), w->record.size()))
        return fail_errno(index, "cannot write a temporary file");
    w->text_temp_size += w->record.size();
    w->record.clear();
    return true;
}

bool spill_run(SearchIndex *index)
{
    SearchWork *w = index->work;
    std::sort(w->run.begin(), w->run.end());
    FILE *file = tmpfile();
    if (file == nullptr)
        return fail_errno(index, "cannot create a temporary file");
    w->runs.push_back(file);
    if (!write_all(file, w->run.data(), w->run.size() * sizeof(PostingRecord)) || fflush(file) != 0)
        return fail_errno(index, "cannot write a temporary file");
    w->run.clear();
    return true;
}

// Ends the message being added: its text record and its keys.
bool finish_message(SearchIndex *index)
{
    SearchWork *w = index->work;
    if (!w->in_message)
        return true;
    w->in_message = false;
    w->record.append("],\n");
    if (!flush_record(index))
        return false;
    TextEntry &entry = w->entries.back();
    entry.length = w->text_temp_size - entry.offset;
    for (uint64_t key : w->keys.members)
        w->run.push_back(make_record(key, entry.number));
    w->postings += w->keys.members.size();
    w->keys.clear();
    if (w->run.size() * sizeof(PostingRecord) >= index->memory_budget)
        return spill_run(index);
    return true;
}

void add_keys(SearchWork *w, const char *text, size_t size)
{
    KeySet &keys = w->keys;
    for_each_key(text, size, [&keys](uint64_t key) { keys.insert(key); });
}

// Appends a searched field: 0 when the normalised form is the shown one, else the normalised form.
void append_normalized_field(std::string *record, const char *shown, const char *normalized)
{
    record->push_back(',');
    if (strcmp(shown, normalized) == 0)
        record->push_back('0');
    else
        append_js_string(normalized, strlen(normalized), record);
}

bool write_file(SearchIndex *index, const std::string &path, const char *data, size_t size)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return fail_errno(index, "cannot create " + path);
    bool ok = write_all(file, data, size);
    if (fclose(file) != 0)
        ok = false;
    if (!ok)
        return fail_errno(index, "cannot write " + path);
    return true;
}

// Copies length bytes from the offset of a temporary file to out.
bool copy_range(SearchIndex *index, FILE *from, uint64_t offset, uint64_t length, FILE *out,
                std::vector<char> *buffer)
{
    if (fseek(from, static_cast<long>(offset), SEEK_SET) != 0)
        return fail_errno(index, "cannot read a temporary file");
    while (length > 0) {
        size_t piece = length < buffer->size() ? static_cast<size_t>(length) : buffer->size();
        if (fread(buffer->data(), 1, piece, from) != piece)
            return fail(index, "cannot read a temporary file");
        if (!write_all(out, buffer->data(), piece))
            return fail_errno(index, "cannot write a shard");
        length -= piece;
    }
    return true;
}

std::string shard_path(const SearchIndex *index, const char *prefix, uint32_t n)
{
    char name[32];
    snprintf(name, sizeof name, "/search/%s%03u.js", prefix, static_cast<unsigned>(n));
    return index->work->dir + name;
}

// A byte range of a temporary file.
struct Range {
    uint64_t offset, length;
};

// Writes one shard file: the call head, byte ranges of a temporary file, and the tail.
bool write_shard(SearchIndex *index, const std::string &path, const std::string &head, FILE *from,
                 const std::vector<Range> &ranges, std::vector<char> *buffer, uint64_t *bytes)
{
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr)
        return fail_errno(index, "cannot create " + path);
    bool ok = write_all(out, head.data(), head.size());
    *bytes += head.size() + 4;
    for (size_t i = 0; ok && i < ranges.size(); i++) {
        ok = copy_range(index, from, ranges[i].offset, ranges[i].length, out, buffer);
        *bytes += ranges[i].length;
    }
    ok = ok && write_all(out, "]);\n", 4);
    if (fclose(out) != 0)
        ok = false;
    if (!ok)
        return fail_errno(index, "cannot write " + path);
    return true;
}

// Merges the runs into "key","postings", entries in hash order in a temporary file;
// bucket_start[b] is where the entries of hash bucket b (the top 16 bits) begin.
bool merge_postings(SearchIndex *index, FILE *encoded, std::vector<uint64_t> *bucket_start)
{
    SearchWork *w = index->work;
    std::vector<RunReader> readers(w->runs.size());
    typedef std::pair<PostingRecord, size_t> Head;
    auto later = [](const Head &a, const Head &b) { return b.first < a.first; };
    std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
    for (size_t i = 0; i < w->runs.size(); i++) {
        readers[i].file = w->runs[i];
        readers[i].buffer.resize((256u << 10) / sizeof(PostingRecord));
        rewind(w->runs[i]);
        PostingRecord r;
        if (readers[i].next(&r))
            heads.push(Head(r, i));
    }
    bucket_start->assign(65537, 0);
    uint64_t written = 0, keys = 0;
    uint32_t next_bucket = 0;
    std::string entry;
    std::vector<uint32_t> numbers;
    bool have_key = false;
    uint64_t key = 0;
    auto emit = [&]() -> bool {
        entry.clear();
        std::string text;
        append_key_text(key, &text);
        append_js_string(text.data(), text.size(), &entry);
        entry.append(",\"");
        encode_postings(numbers, &entry);
        entry.append("\",\n");
        numbers.clear();
        keys++;
        if (!write_all(encoded, entry.data(), entry.size()))
            return fail_errno(index, "cannot write a temporary file");
        written += entry.size();
        return true;
    };
    while (!heads.empty()) {
        Head head = heads.top();
        heads.pop();
        PostingRecord next;
        if (readers[head.second].next(&next))
            heads.push(Head(next, head.second));
        const PostingRecord &r = head.first;
        uint64_t k = record_key(r);
        if (!have_key || k != key) {
            if (have_key && !emit())
                return false;
            uint32_t bucket = r.hi >> 16;
            while (next_bucket <= bucket)
                (*bucket_start)[next_bucket++] = written;
            key = k;
            have_key = true;
        }
        numbers.push_back(r.lo & search_max_number);
    }
    if (have_key && !emit())
        return false;
    while (next_bucket <= 65536)
        (*bucket_start)[next_bucket++] = written;
    if (fflush(encoded) != 0)
        return fail_errno(index, "cannot write a temporary file");
    index->summary.keys = keys;
    return true;
}

bool write_posting_shards(SearchIndex *index)
{
    FILE *encoded = tmpfile();
    if (encoded == nullptr)
        return fail_errno(index, "cannot create a temporary file");
    std::vector<uint64_t> bucket_start;
    bool ok = merge_postings(index, encoded, &bucket_start);
    for (FILE *f : index->work->runs)
        fclose(f);
    index->work->runs.clear();
    if (ok) {
        uint64_t total = bucket_start[65536];
        int bits = 0;
        while (bits < search_max_shard_bits && (total >> bits) > index->posting_shard_target)
            bits++;
        index->summary.shard_bits = bits;
        std::vector<char> buffer(copy_chunk);
        for (uint32_t s = 0; ok && s < (1u << bits); s++) {
            uint64_t from = bucket_start[s << (16 - bits)];
            uint64_t to = bucket_start[(s + 1) << (16 - bits)];
            std::string head = "searchPostings(" + std::to_string(s) + ",[\n";
            ok = write_shard(index, shard_path(index, "", s), head, encoded, {Range{from, to - from}},
                             &buffer, &index->summary.posting_bytes);
        }
    }
    fclose(encoded);
    return ok;
}

bool write_text_shards(SearchIndex *index)
{
    SearchWork *w = index->work;
    std::sort(w->entries.begin(), w->entries.end(),
              [](const TextEntry &a, const TextEntry &b) { return a.number < b.number; });
    std::vector<char> buffer(copy_chunk);
    size_t i = 0;
    uint32_t shard = 0;
    std::vector<Range> ranges;
    while (i < w->entries.size()) {
        index->summary.text_firsts.push_back(w->entries[i].number);
        ranges.clear();
        uint64_t size = 0;
        while (i < w->entries.size() && size < index->text_shard_target) {
            const TextEntry &e = w->entries[i++];
            if (!ranges.empty() && ranges.back().offset + ranges.back().length == e.offset)
                ranges.back().length += e.length;
            else
                ranges.push_back(Range{e.offset, e.length});
            size += e.length;
        }
        std::string head = "searchText(" + std::to_string(shard) + ",[\n";
        if (!write_shard(index, shard_path(index, "t", shard), head, w->text_temp, ranges, &buffer,
                         &index->summary.text_bytes))
            return false;
        shard++;
    }
    return true;
}

}  // namespace

bool search_index_begin(SearchIndex *index, const char *dir)
{
    search_index_abort(index);
    index->error.clear();
    index->summary = SearchSummary{};
    SearchWork *w = new SearchWork;
    index->work = w;
    w->dir = dir;
    w->keys.reset_table(12);
    std::string search_dir = w->dir + "/search";
    if (make_directory(search_dir.c_str()) != 0)
        return fail_errno(index, "cannot create " + search_dir);
    w->text_temp = tmpfile();
    if (w->text_temp == nullptr)
        return fail_errno(index, "cannot create a temporary file");
    return true;
}

bool search_index_add(SearchIndex *index, uint32_t number, const SearchFields &fields)
{
    SearchWork *w = index->work;
    if (w == nullptr)
        return fail(index, "the index is not started");
    if (!finish_message(index))
        return false;
    if (number == 0 || number > search_max_number)
        return fail(index, "message number " + std::to_string(number) + " is out of range");
    if (w->numbers_seen.size() <= number)
        w->numbers_seen.resize(std::max<size_t>(number + 1, w->numbers_seen.size() * 2));
    if (w->numbers_seen[number])
        return fail(index, "message " + std::to_string(number) + " is added twice");
    w->numbers_seen[number] = true;
    w->entries.push_back(TextEntry{number, w->text_temp_size, 0});
    w->in_message = true;
    std::string &r = w->record;
    r.push_back('[');
    r.append(std::to_string(number));
    for (const char *shown : {fields.title, fields.handle, fields.user_id, fields.date}) {
        r.push_back(',');
        append_js_string(shown, strlen(shown), &r);
    }
    append_normalized_field(&r, fields.title, fields.normalized_title);
    append_normalized_field(&r, fields.handle, fields.normalized_handle);
    append_normalized_field(&r, fields.user_id, fields.normalized_user_id);
    for (const char *normalized : {fields.normalized_title, fields.normalized_handle, fields.normalized_user_id})
        add_keys(w, normalized, strlen(normalized));
    index->summary.messages++;
    return true;
}

bool search_index_line(SearchIndex *index, const char *line, size_t size, const char *normalized,
                       size_t normalized_size)
{
    SearchWork *w = index->work;
    if (w == nullptr || !w->in_message)
        return fail(index, "a line comes before its message");
    std::string &r = w->record;
    r.push_back(',');
    if (size == normalized_size && memcmp(line, normalized, size) == 0) {
        append_js_string(line, size, &r);
    } else {
        r.push_back('[');
        append_js_string(normalized, normalized_size, &r);
        r.push_back(',');
        append_js_string(line, size, &r);
        r.push_back(']');
    }
    add_keys(w, normalized, normalized_size);
    if (r.size() >= record_flush_size)
        return flush_record(index);
    return true;
}

bool search_index_end(SearchIndex *index)
{
    SearchWork *w = index->work;
    if (w == nullptr)
        return fail(index, "the index is not started");
    bool ok = finish_message(index);
    if (ok && !w->run.empty())
        ok = spill_run(index);
    std::vector<PostingRecord>().swap(w->run);
    index->summary.postings = w->postings;
    ok = ok && write_posting_shards(index) && write_text_shards(index) &&
         write_file(index, w->dir + "/search.js", search_script, search_script_size);
    close_all(w);
    delete w;
    index->work = nullptr;
    return ok;
}

void search_index_abort(SearchIndex *index)
{
    if (index->work == nullptr)
        return;
    close_all(index->work);
    delete index->work;
    index->work = nullptr;
}
