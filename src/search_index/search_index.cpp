// The index writer.  Messages come through adders, each used by one thread:
// each message's distinct keys add its number to the adder's posting lists
// held in memory, and each of its lines of four characters or more adds it to
// that line's list; a line new to the adder's memory adds its hash bucket to
// the lists of its triples, which name the line shards of those buckets.  When
// an adder's lists and lines fill its share of the memory budget, they are
// written in shard order to temporary run files and its memory starts afresh.
// Each message's text record goes to the adder's temporary file as it comes.
// At the end the runs of every adder are merged into the posting shards while
// the text records are copied out in number order into the text shards.
#include "search_index/search_index.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "util/platform.h"

namespace {

// The distinct keys of the message being added.
struct KeySet {
    std::vector<uint64_t> slots;
    std::vector<uint64_t> members;
    int bits = 0;
    static constexpr uint64_t empty = ~0ull;

    void reset_table(int new_bits)
    {
        bits = new_bits;
        std::vector<uint64_t>(size_t{1} << bits, empty).swap(slots);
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
    FILE *from;            // the temporary file of the adder that wrote it
    uint64_t offset;
    uint64_t length;
    uint64_t head_length;  // the record's number and fields, which its result record repeats
};

// Numbers of one posting list in a run, fifteen to a chunk.
struct Chunk {
    uint32_t numbers[15];
    uint32_t next;
};

const uint32_t no_chunk = ~0u;

// The posting lists gathered in memory until they are written out as one sorted run: a hash
// table from key to entry, and each entry's first number and the chain of chunks of the rest, so
// that the many keys of one message each (on a text of rare words) take no chunk.
struct PostingTable {
    std::vector<uint32_t> table;  // entry + 1, or 0
    int bits = 0;
    std::vector<uint64_t> keys;
    std::vector<uint32_t> hashes, first, head, tail;  // first: 0 while the list is empty
    std::vector<uint8_t> fill;
    std::deque<Chunk> chunks;

    void reset()
    {
        bits = 12;
        table.assign(size_t{1} << bits, 0);
        keys.clear();
        hashes.clear();
        first.clear();
        head.clear();
        tail.clear();
        fill.clear();
        std::deque<Chunk>().swap(chunks);
    }

    size_t bytes() const
    {
        return chunks.size() * sizeof(Chunk) + keys.size() * 25 + table.size() * 4;
    }

    size_t slot_of(uint64_t key) const
    {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    }

    uint32_t entry_of(uint64_t key)
    {
        size_t mask = table.size() - 1;
        size_t i = slot_of(key);
        for (; table[i] != 0; i = (i + 1) & mask)
            if (keys[table[i] - 1] == key)
                return table[i] - 1;
        uint32_t entry = static_cast<uint32_t>(keys.size());
        table[i] = entry + 1;
        keys.push_back(key);
        hashes.push_back(key_hash(key));
        first.push_back(0);
        head.push_back(no_chunk);
        tail.push_back(no_chunk);
        fill.push_back(0);
        if (keys.size() * 2 > table.size()) {
            bits++;
            table.assign(size_t{1} << bits, 0);
            for (uint32_t e = 0; e < keys.size(); e++) {
                size_t j = slot_of(keys[e]);
                while (table[j] != 0)
                    j = (j + 1) & (table.size() - 1);
                table[j] = e + 1;
            }
        }
        return entry;
    }

    void add(uint64_t key, uint32_t number)
    {
        add_to(entry_of(key), number);
    }

    void add_to(uint32_t e, uint32_t number)
    {
        if (first[e] == 0) {
            first[e] = number;
            return;
        }
        if (tail[e] == no_chunk || fill[e] == 15) {
            uint32_t c = static_cast<uint32_t>(chunks.size());
            chunks.emplace_back();
            chunks.back().next = no_chunk;
            if (tail[e] == no_chunk)
                head[e] = c;
            else
                chunks[tail[e]].next = c;
            tail[e] = c;
            fill[e] = 0;
        }
        chunks[tail[e]].numbers[fill[e]++] = number;
    }

    // Adds the number unless the key's list ends with it already.
    void add_once(uint64_t key, uint32_t number)
    {
        uint32_t e = entry_of(key);
        uint32_t last = tail[e] == no_chunk ? first[e] : chunks[tail[e]].numbers[fill[e] - 1];
        if (last != number)
            add_to(e, number);
    }

    // The entries in shard order: by hash, then by key.
    std::vector<uint32_t> order() const
    {
        struct Place {
            uint32_t hash;
            uint32_t entry;
            uint64_t key;
        };
        std::vector<Place> places(keys.size());
        for (uint32_t e = 0; e < places.size(); e++)
            places[e] = Place{hashes[e], e, keys[e]};
        std::sort(places.begin(), places.end(), [](const Place &a, const Place &b) {
            return a.hash != b.hash ? a.hash < b.hash : a.key < b.key;
        });
        std::vector<uint32_t> entries(places.size());
        for (size_t i = 0; i < places.size(); i++)
            entries[i] = places[i].entry;
        return entries;
    }

    void numbers_of(uint32_t e, std::vector<uint32_t> *out) const
    {
        if (first[e] != 0)
            out->push_back(first[e]);
        for (uint32_t c = head[e]; c != no_chunk; c = chunks[c].next) {
            int n = c == tail[e] ? fill[e] : 15;
            out->insert(out->end(), chunks[c].numbers, chunks[c].numbers + n);
        }
    }
};

// The distinct lines gathered until they are written out as one sorted run, each with the
// numbers of the messages that hold it.
struct LineTable {
    std::unordered_map<std::string, std::vector<uint32_t>> lines;
    size_t held = 0;

    size_t bytes() const
    {
        return held + lines.bucket_count() * sizeof(void *);
    }

    // Adds the message to the line's list; true when the line is new to the table.
    bool add(const char *text, size_t size, uint32_t number)
    {
        auto found = lines.try_emplace(std::string(text, size));
        std::vector<uint32_t> &numbers = found.first->second;
        if (found.second)
            held += size + 96;
        if (numbers.empty() || numbers.back() != number) {
            numbers.push_back(number);
            held += sizeof(uint32_t);
        }
        return found.second;
    }

    void reset()
    {
        std::unordered_map<std::string, std::vector<uint32_t>>().swap(lines);
        held = 0;
    }
};

using LineEntry = std::pair<uint32_t, const std::pair<const std::string, std::vector<uint32_t>> *>;

// The lines in shard order: by hash, then by text.
std::vector<LineEntry> line_order(const LineTable &table)
{
    std::vector<LineEntry> out;
    out.reserve(table.lines.size());
    for (const auto &line : table.lines)
        out.emplace_back(line_hash(line.first.data(), line.first.size()), &line);
    std::sort(out.begin(), out.end(), [](const LineEntry &a, const LineEntry &b) {
        return a.first != b.first ? a.first < b.first : a.second->first < b.second->first;
    });
    return out;
}

// Puts a list in order and drops the numbers it holds twice.
void sort_unique(std::vector<uint32_t> *numbers)
{
    if (!std::is_sorted(numbers->begin(), numbers->end()))
        std::sort(numbers->begin(), numbers->end());
    numbers->erase(std::unique(numbers->begin(), numbers->end()), numbers->end());
}

// Appends the union of the sorted pieces [starts[i], ends[i]) of numbers to out, in order and each
// number once: through a bitmap of their range when they are dense in it, else by merging.
void unite_pieces(const std::vector<uint32_t> &numbers, const std::vector<size_t> &starts,
                  const std::vector<size_t> &ends, std::vector<uint32_t> *out, std::vector<uint64_t> *bits)
{
    uint32_t low = UINT32_MAX, high = 0;
    size_t count = 0;
    for (size_t i = 0; i < starts.size(); i++) {
        if (starts[i] == ends[i])
            continue;
        low = std::min(low, numbers[starts[i]]);
        high = std::max(high, numbers[ends[i] - 1]);
        count += ends[i] - starts[i];
    }
    if (count == 0)
        return;
    uint64_t range = uint64_t(high) - low + 1;
    if (range / 16 <= count) {
        bits->assign(static_cast<size_t>(range / 64 + 1), 0);
        for (size_t i = 0; i < starts.size(); i++)
            for (size_t j = starts[i]; j < ends[i]; j++)
                (*bits)[(numbers[j] - low) >> 6] |= uint64_t{1} << ((numbers[j] - low) & 63);
        for (size_t w = 0; w < bits->size(); w++)
            for (uint64_t word = (*bits)[w]; word != 0; word &= word - 1)
                out->push_back(low + static_cast<uint32_t>(w * 64 + __builtin_ctzll(word)));
        return;
    }
    size_t from = out->size();
    for (size_t i = 0; i < starts.size(); i++) {
        size_t middle = out->size();
        out->insert(out->end(), numbers.begin() + starts[i], numbers.begin() + ends[i]);
        std::inplace_merge(out->begin() + from, out->begin() + middle, out->end());
    }
    out->erase(std::unique(out->begin() + from, out->end()), out->end());
}

// Puts in order, each number once, a list made of sorted pieces, the ones that begin at the bounds;
// the message numbers and the line buckets above them are united apart, since their ranges lie far apart.
void merge_pieces(std::vector<uint32_t> *numbers, std::vector<size_t> *bounds, std::vector<uint32_t> *scratch,
                  std::vector<uint64_t> *bits)
{
    if (bounds->size() <= 1)
        return;
    std::vector<size_t> starts(*bounds), middles, ends;
    for (size_t i = 0; i < starts.size(); i++) {
        size_t end = i + 1 < starts.size() ? starts[i + 1] : numbers->size();
        ends.push_back(end);
        middles.push_back(static_cast<size_t>(
            std::lower_bound(numbers->begin() + starts[i], numbers->begin() + end, search_bucket_mark) -
            numbers->begin()));
    }
    scratch->clear();
    unite_pieces(*numbers, starts, middles, scratch, bits);
    unite_pieces(*numbers, middles, ends, scratch, bits);
    numbers->swap(*scratch);
}

// Most numbers of one list in a run: every message and every bucket.
const uint32_t run_list_limit = search_max_number + (1u << 16);

// A buffered reader of one run file of lines: (hash, size, text, count, numbers) in shard order.
struct LineReader {
    FILE *file;
    uint32_t hash;
    std::string text;
    std::vector<uint32_t> numbers;

    // Reads the next line; false at the end or on a read error (then *failed is set).
    bool next(bool *failed)
    {
        uint32_t size, count;
        if (fread(&hash, sizeof hash, 1, file) != 1) {
            *failed = ferror(file) != 0;
            return false;
        }
        if (fread(&size, sizeof size, 1, file) != 1) {
            *failed = true;
            return false;
        }
        text.resize(size);
        if ((size > 0 && fread(&text[0], 1, size, file) != size) || fread(&count, sizeof count, 1, file) != 1 ||
            count > search_max_number) {
            *failed = true;
            return false;
        }
        numbers.resize(count);
        if (fread(numbers.data(), sizeof(uint32_t), count, file) != count) {
            *failed = true;
            return false;
        }
        return true;
    }
};

// A buffered reader of one run file: (key, count, numbers) in shard order.
struct RunReader {
    FILE *file;
    uint64_t key;
    uint32_t hash;
    std::vector<uint32_t> numbers;

    // Reads the next list; false at the end or on a read error (then *failed is set).
    bool next(bool *failed)
    {
        uint32_t count;
        if (fread(&key, sizeof key, 1, file) != 1) {
            *failed = ferror(file) != 0;
            return false;
        }
        numbers.resize(0);
        if (fread(&count, sizeof count, 1, file) != 1 || count > run_list_limit) {
            *failed = true;
            return false;
        }
        numbers.resize(count);
        if (fread(numbers.data(), sizeof(uint32_t), count, file) != count) {
            *failed = true;
            return false;
        }
        hash = key_hash(key);
        return true;
    }
};

// One of the two streams of posting entries, in shard order, in a temporary
// file; start[b] is where the entries of hash bucket b (the hash's top 16 bits) begin.
struct PostingStream {
    FILE *file = nullptr;
    std::vector<uint64_t> start = std::vector<uint64_t>(65537, 0);
    uint64_t written = 0;
    std::string entry;
};

// The posting entries as they are written: the keys, and the code of each key's list.
struct PostingOutput {
    PostingStream keys, codes;
    int line_shard_bits = 0;
    uint32_t next_bucket = 0;
    uint64_t key_count = 0;
};

const size_t record_flush_size = 64u << 10;

// The lines in shard order in a temporary file, each as its text's size, its text, its code's size
// and its code, with where each hash bucket begins; and the bytes their entries would take written
// whole, without what each shares with the line before it, from which the count of line shards
// is chosen, so that the count does not depend on the lines' order within the shards.
struct LineStream {
    PostingStream stream;
    uint64_t whole = 0;
    std::string scratch;
};


}  // namespace

// One thread's share of the index: the keys and lines of the messages it adds, gathered
// into posting lists and a line table of its own that go to run files of its own when its
// share of the memory budget fills, and their text records in a temporary file of its own.
// Several adders may add messages at once, each on one thread; the end merges them all.
struct SearchAdder {
    SearchIndex *index = nullptr;
    KeySet keys;
    PostingTable run;
    std::vector<FILE *> runs;
    LineTable lines;
    std::vector<FILE *> line_runs;
    uint32_t number = 0;           // the message whose keys are being gathered
    size_t allowance = 0;          // what the message's keys may hold at once besides the share of the budget
    uint64_t messages = 0;
    FILE *text_temp = nullptr;
    uint64_t text_temp_size = 0;
    uint64_t head_bytes = 0;       // of the result records, line ends included
    std::vector<TextEntry> entries;
    bool in_message = false;
    bool failed = false;
    std::string record;
};

struct SearchWork {
    std::string dir;
    size_t memory_budget = 0;
    std::mutex mutex;              // guards the adders, numbers_seen and the index's error while adders run
    std::vector<std::unique_ptr<SearchAdder>> adders;
    std::atomic<size_t> adder_count{0};
    SearchAdder *own = nullptr;    // the adder of search_index_add and search_index_line
    std::vector<bool> numbers_seen;
    // Every adder's text entries in number order, and their sums, once the adders have ended.
    std::vector<TextEntry> entries;
    uint64_t text_bytes = 0;
    uint64_t head_bytes = 0;
    std::atomic<bool> failed{false};  // the index has failed: the shards written beside each other stop
};

namespace {

// Keeps the first reason of a failure; safe while adders run on other threads.
bool fail(SearchIndex *index, const std::string &why)
{
    std::unique_lock<std::mutex> lock;
    if (index->work != nullptr) {
        lock = std::unique_lock<std::mutex>(index->work->mutex);
        index->work->failed = true;
    }
    if (index->error.empty())
        index->error = why;
    return false;
}

bool fail_errno(SearchIndex *index, const std::string &what)
{
    return fail(index, what + ": " + strerror(errno));
}

// Fails the adder, and the index with the reason unless it has one.
bool adder_fail(SearchAdder *a, const std::string &why)
{
    a->failed = true;
    return fail(a->index, why);
}

bool adder_fail_errno(SearchAdder *a, const std::string &what)
{
    return adder_fail(a, what + ": " + strerror(errno));
}

void close_runs(SearchAdder *a)
{
    for (FILE *f : a->runs)
        fclose(f);
    a->runs.clear();
    for (FILE *f : a->line_runs)
        fclose(f);
    a->line_runs.clear();
}

void close_all(SearchWork *w)
{
    for (auto &a : w->adders) {
        close_runs(a.get());
        if (a->text_temp != nullptr)
            fclose(a->text_temp);
        a->text_temp = nullptr;
    }
}

bool write_all(FILE *file, const void *data, size_t size)
{
    return size == 0 || fwrite(data, 1, size, file) == size;
}

bool flush_record(SearchAdder *a)
{
    if (!write_all(a->text_temp, a->record.data(), a->record.size()))
        return adder_fail_errno(a, "cannot write a temporary file");
    a->text_temp_size += a->record.size();
    a->record.clear();
    return true;
}

// Writes one line of a line run, as LineReader reads it: its hash, size, text, count and numbers.
bool write_run_line(FILE *file, uint32_t hash, const char *text, uint32_t size, const uint32_t *numbers,
                    uint32_t count)
{
    return write_all(file, &hash, sizeof hash) && write_all(file, &size, sizeof size) && write_all(file, text, size) &&
           write_all(file, &count, sizeof count) && write_all(file, numbers, count * sizeof(uint32_t));
}

// Appends one list of a posting run, as RunReader reads it: its key, count and numbers; and writes
// what is buffered to the file once it passes the flush size.  False when the file cannot be written.
bool put_run_list(FILE *file, std::string *buffer, uint64_t key, const uint32_t *numbers, uint32_t count)
{
    buffer->append(reinterpret_cast<const char *>(&key), sizeof key);
    buffer->append(reinterpret_cast<const char *>(&count), sizeof count);
    buffer->append(reinterpret_cast<const char *>(numbers), count * sizeof(uint32_t));
    if (buffer->size() < record_flush_size)
        return true;
    bool written = write_all(file, buffer->data(), buffer->size());
    buffer->clear();
    return written;
}

// Writes the lines held in shard order to a temporary file and empties the table.
bool spill_lines(SearchAdder *a)
{
    FILE *file = tmpfile();
    if (file == nullptr)
        return adder_fail_errno(a, "cannot create a temporary file");
    a->line_runs.push_back(file);
    // Each list goes out in order, as the merge of the runs expects.
    for (auto &line : a->lines.lines)
        sort_unique(&line.second);
    for (const LineEntry &e : line_order(a->lines)) {
        const std::string &text = e.second->first;
        const std::vector<uint32_t> &numbers = e.second->second;
        if (!write_run_line(file, e.first, text.data(), static_cast<uint32_t>(text.size()), numbers.data(),
                            static_cast<uint32_t>(numbers.size())))
            return adder_fail_errno(a, "cannot write a temporary file");
    }
    if (fflush(file) != 0)
        return adder_fail_errno(a, "cannot write a temporary file");
    a->lines.reset();
    return true;
}

// Writes the run's posting lists in shard order to a temporary file and empties the run.
bool spill_run(SearchAdder *a)
{
    FILE *file = tmpfile();
    if (file == nullptr)
        return adder_fail_errno(a, "cannot create a temporary file");
    a->runs.push_back(file);
    std::vector<uint32_t> numbers;
    std::string out;
    for (uint32_t e : a->run.order()) {
        numbers.clear();
        a->run.numbers_of(e, &numbers);
        sort_unique(&numbers);
        if (!put_run_list(file, &out, a->run.keys[e], numbers.data(), static_cast<uint32_t>(numbers.size())))
            return adder_fail_errno(a, "cannot write a temporary file");
    }
    if (!write_all(file, out.data(), out.size()) || fflush(file) != 0)
        return adder_fail_errno(a, "cannot write a temporary file");
    a->run.reset();
    return true;
}

// The adder's share of the memory budget.
size_t budget_share(const SearchAdder *a)
{
    const SearchWork *w = a->index->work;
    return w->memory_budget / std::max<size_t>(1, w->adder_count.load());
}

// Ends the keys of the adder's message: its number goes to the posting list of each.  The adder
// spills when it holds its share of the budget.
bool finish_keys(SearchAdder *a)
{
    if (a->number == 0)
        return true;
    for (uint64_t key : a->keys.members)
        a->run.add(key, a->number);
    a->keys.clear();
    a->number = 0;
    if (a->run.bytes() + a->lines.bytes() >= budget_share(a))
        return spill_run(a) && spill_lines(a);
    return true;
}

// Writes the keys gathered so far of the adder's message, a run of its own in shard order with the
// message's number for each, and empties the set: a message with more distinct keys than the budget
// holds goes out in parts, which the merge unites.
bool spill_message_keys(SearchAdder *a)
{
    std::vector<std::pair<uint32_t, uint64_t>> keys;
    keys.reserve(a->keys.members.size());
    for (uint64_t key : a->keys.members)
        keys.emplace_back(key_hash(key), key);
    std::sort(keys.begin(), keys.end());
    std::vector<uint64_t>().swap(a->keys.members);
    a->keys.reset_table(12);
    FILE *file = tmpfile();
    if (file == nullptr)
        return adder_fail_errno(a, "cannot create a temporary file");
    a->runs.push_back(file);
    std::string out;
    for (const auto &k : keys)
        if (!put_run_list(file, &out, k.second, &a->number, 1))
            return adder_fail_errno(a, "cannot write a temporary file");
    if (!write_all(file, out.data(), out.size()) || fflush(file) != 0)
        return adder_fail_errno(a, "cannot write a temporary file");
    return true;
}

// Keeps a long message within the adder's share of the budget, a quarter of its text for the set of
// its keys and half of it for the run while it is added: the set goes out in parts, and the lists and
// lines of the run as they fill.  The allowance keeps the parts few, so that the keys a message holds
// many times over do not go out once for every part.
bool bound_message(SearchAdder *a)
{
    size_t share = budget_share(a);
    size_t set_bytes = (a->keys.members.size() + a->keys.slots.size()) * sizeof(uint64_t);
    if (set_bytes >= std::max(share / 2, a->allowance) && !spill_message_keys(a))
        return false;
    if (a->run.bytes() + a->lines.bytes() >= std::max(share, 2 * a->allowance))
        return spill_run(a) && spill_lines(a);
    return true;
}

// Writes one line longer than the adder's share of the budget as a run of its own, with the
// adder's message, instead of holding it in the table of lines.
bool spill_long_line(SearchAdder *a, const char *text, size_t size)
{
    FILE *file = tmpfile();
    if (file == nullptr)
        return adder_fail_errno(a, "cannot create a temporary file");
    a->line_runs.push_back(file);
    if (!write_run_line(file, line_hash(text, size), text, static_cast<uint32_t>(size), &a->number, 1) ||
        fflush(file) != 0)
        return adder_fail_errno(a, "cannot write a temporary file");
    return true;
}

// True when the line has enough characters for the line shards.
bool line_shard_worthy(const char *text, size_t size)
{
    int characters = 0;
    for (size_t at = 0; at < size && characters < search_line_min_characters;)
        characters += utf8_next(text, size, &at) != '\n';
    return characters >= search_line_min_characters;
}

// Adds the keys of a line to the message's; a line long enough for the line shards adds the message
// to its list, and when it is new to memory, its bucket to the list of each of its triples.  A long
// message is kept within the budget as its keys come, every so many keys.
bool add_keys(SearchAdder *a, const char *text, size_t size)
{
    KeySet &keys = a->keys;
    bool new_line = false;
    if (line_shard_worthy(text, size)) {
        if (size >= budget_share(a)) {
            if (!spill_long_line(a, text, size))
                return false;
            new_line = true;
        } else {
            new_line = a->lines.add(text, size, a->number);
        }
    }
    uint32_t bucket = new_line ? search_bucket_mark + (line_hash(text, size) >> 16) : 0;
    PostingTable &run = a->run;
    const size_t check_every = 1u << 16;
    size_t until_check = check_every;
    bool ok = true;
    for_each_key(text, size, [a, &keys, &run, new_line, bucket, &until_check, &ok](uint64_t key) {
        keys.insert(key);
        if (new_line && (key & triple_key_mark))
            run.add_once(key, bucket);
        if (--until_check == 0) {
            until_check = check_every;
            ok = ok && bound_message(a);
        }
    });
    return ok && bound_message(a);
}

// Ends the message being added: its text record and its keys.
bool finish_message(SearchAdder *a)
{
    if (!a->in_message)
        return true;
    a->in_message = false;
    a->record.append("],\n");
    if (!flush_record(a))
        return false;
    TextEntry &entry = a->entries.back();
    entry.length = a->text_temp_size - entry.offset;
    return finish_keys(a);
}

// Appends the text to the record as a JavaScript string, as append_js_string does, a long one in
// pieces with the record written out between them.
bool append_record_string(SearchAdder *a, const char *text, size_t size)
{
    std::string &r = a->record;
    r.push_back('"');
    for (size_t at = 0; at < size;) {
        size_t end = piece_end(text, size, at, record_flush_size);
        append_js_string_body(text + at, end - at, &r);
        at = end;
        if (r.size() >= record_flush_size && !flush_record(a))
            return false;
    }
    r.push_back('"');
    return true;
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

// One file of the index being written, to the sink (with the context given) or to a file of its own.
struct IndexFile {
    SearchIndex *index;
    void *context;
    std::string path;
    FILE *out = nullptr;
};

// Starts the file at the path, through the sink with that context; false when it cannot be.
bool index_file_open(IndexFile *file, SearchIndex *index, void *context, const std::string &path)
{
    file->index = index;
    file->context = context;
    file->path = path;
    if (index->sink != nullptr) {
        std::string why;
        if (index->sink->open(context, path.substr(index->work->dir.size() + 1), &why))
            return true;
        return fail(index, why);
    }
    file->out = fopen(path.c_str(), "wb");
    if (file->out == nullptr)
        return fail_errno(index, "cannot create " + path);
    return true;
}

bool index_file_put(IndexFile *file, const char *data, size_t size)
{
    SearchIndex *index = file->index;
    if (index->sink != nullptr) {
        std::string why;
        if (index->sink->put(file->context, data, size, &why))
            return true;
        return fail(index, why);
    }
    if (write_all(file->out, data, size))
        return true;
    return fail_errno(index, "cannot write " + file->path);
}

// Ends the file: kept when ok, else dropped; returns whether it was kept.
bool index_file_close(IndexFile *file, bool ok)
{
    SearchIndex *index = file->index;
    if (index->sink != nullptr) {
        std::string why;
        if (ok && index->sink->close(file->context, &why))
            return true;
        if (ok)
            fail(index, why);
        index->sink->drop(file->context);
        return false;
    }
    if (fclose(file->out) != 0 && ok)
        return fail_errno(index, "cannot write " + file->path);
    return ok;
}

bool write_file(SearchIndex *index, const std::string &path, const char *data, size_t size)
{
    IndexFile file;
    if (!index_file_open(&file, index, index->sink_context, path))
        return false;
    return index_file_close(&file, index_file_put(&file, data, size));
}

std::string shard_path(const SearchIndex *index, const char *prefix, uint32_t n)
{
    char name[32];
    snprintf(name, sizeof name, "/search/%s%03u.js", prefix, static_cast<unsigned>(n));
    return index->work->dir + name;
}

// A piece of a shard file: a text, or a byte range of a temporary file, flushed before.
struct Piece {
    std::string text;
    FILE *from;
    uint64_t offset, length;
};

Piece text_piece(const std::string &text)
{
    return Piece{text, nullptr, 0, 0};
}

// Where a shard file's pieces are gathered, so that the many short ranges of the text records (a
// message each, the adders' records interleaved) go out in fewer writes.  A buffer that stays in the
// processor's cache between the read and the write takes about half the time of one of 1 MiB.
struct ShardBuffer {
    std::vector<char> bytes = std::vector<char>(record_flush_size);
    size_t held = 0;
};

bool flush_shard_buffer(IndexFile *out, ShardBuffer *buffer)
{
    size_t held = buffer->held;
    buffer->held = 0;
    return held == 0 || index_file_put(out, buffer->bytes.data(), held);
}

// Writes one shard file from its pieces, through the sink with that context, and adds its size to *bytes.
bool write_shard(SearchIndex *index, void *context, const std::string &path, const std::vector<Piece> &pieces,
                 ShardBuffer *buffer, uint64_t *bytes)
{
    IndexFile out;
    if (!index_file_open(&out, index, context, path))
        return false;
    bool ok = true;
    buffer->held = 0;
    for (size_t i = 0; ok && i < pieces.size(); i++) {
        const Piece &p = pieces[i];
        const char *text = p.text.data();
        uint64_t offset = p.offset;
        uint64_t left = p.from == nullptr ? p.text.size() : p.length;
        *bytes += left;
        while (ok && left > 0) {
            if (buffer->held == buffer->bytes.size())
                ok = flush_shard_buffer(&out, buffer);
            size_t room = buffer->bytes.size() - buffer->held;
            size_t take = left < room ? static_cast<size_t>(left) : room;
            char *to = buffer->bytes.data() + buffer->held;
            if (p.from == nullptr) {
                memcpy(to, text, take);
                text += take;
            } else if (read_at(fileno(p.from), to, take, offset) != take) {
                ok = fail(index, "cannot read a temporary file");
                break;
            }
            buffer->held += take;
            offset += take;
            left -= take;
        }
    }
    ok = ok && flush_shard_buffer(&out, buffer);
    return index_file_close(&out, ok);
}

// Returns the one adder that holds lists in memory when no adder wrote a run, so that they can be
// written straight from memory; null when they must be merged from runs (or there are none).
template <class Holds, class Spilled>
const SearchAdder *only_in_memory(const SearchWork *w, Holds holds, Spilled spilled)
{
    const SearchAdder *alone = nullptr;
    for (const auto &a : w->adders) {
        if (spilled(*a))
            return nullptr;
        if (holds(*a)) {
            if (alone != nullptr)
                return nullptr;
            alone = a.get();
        }
    }
    return alone;
}

// Writes one key and the code of its list, the numbers put in order first.
bool emit_postings(SearchIndex *index, PostingOutput *out, uint64_t key, uint32_t hash,
                   std::vector<uint32_t> *numbers)
{
    sort_unique(numbers);
    index->summary.postings +=
        std::lower_bound(numbers->begin(), numbers->end(), search_bucket_mark) - numbers->begin();
    uint32_t bucket = hash >> 16;
    for (; out->next_bucket <= bucket; out->next_bucket++) {
        out->keys.start[out->next_bucket] = out->keys.written;
        out->codes.start[out->next_bucket] = out->codes.written;
    }
    out->keys.entry.clear();
    append_shard_key(key, &out->keys.entry);
    out->codes.entry.clear();
    encode_key_postings(*numbers, out->line_shard_bits, &out->codes.entry);
    out->codes.entry.push_back(' ');
    out->key_count++;
    for (PostingStream *stream : {&out->keys, &out->codes}) {
        if (!write_all(stream->file, stream->entry.data(), stream->entry.size()))
            return fail_errno(index, "cannot write a temporary file");
        stream->written += stream->entry.size();
    }
    return true;
}

// Writes every posting list in shard order: straight from memory when no run went to a
// file, else merged from the run files, a key's numbers joined over the runs.
bool merge_postings(SearchIndex *index, PostingOutput *out)
{
    SearchWork *w = index->work;
    std::vector<uint32_t> numbers;
    const SearchAdder *alone = only_in_memory(w, [](const SearchAdder &a) { return !a.run.keys.empty(); },
                                              [](const SearchAdder &a) { return !a.runs.empty(); });
    if (alone != nullptr) {
        for (uint32_t e : alone->run.order()) {
            numbers.clear();
            alone->run.numbers_of(e, &numbers);
            if (!emit_postings(index, out, alone->run.keys[e], alone->run.hashes[e], &numbers))
                return false;
        }
    } else {
        std::vector<FILE *> runs;
        for (auto &a : w->adders) {
            if (!a->run.keys.empty() && !spill_run(a.get()))
                return false;
            a->run.reset();
            runs.insert(runs.end(), a->runs.begin(), a->runs.end());
        }
        std::vector<RunReader> readers(runs.size());
        auto later = [&readers](size_t a, size_t b) {
            const RunReader &x = readers[a], &y = readers[b];
            return x.hash != y.hash ? x.hash > y.hash : x.key > y.key;
        };
        std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heads(later);
        std::vector<size_t> bounds;
        std::vector<uint32_t> scratch;
        std::vector<uint64_t> bits;
        bool failed = false;
        for (size_t i = 0; i < runs.size(); i++) {
            readers[i].file = runs[i];
            rewind(runs[i]);
            if (readers[i].next(&failed))
                heads.push(i);
        }
        while (!heads.empty() && !failed) {
            size_t first = heads.top();
            uint64_t key = readers[first].key;
            uint32_t hash = readers[first].hash;
            numbers.clear();
            bounds.clear();
            while (!heads.empty() && readers[heads.top()].key == key) {
                size_t i = heads.top();
                heads.pop();
                bounds.push_back(numbers.size());
                numbers.insert(numbers.end(), readers[i].numbers.begin(), readers[i].numbers.end());
                if (readers[i].next(&failed))
                    heads.push(i);
            }
            merge_pieces(&numbers, &bounds, &scratch, &bits);
            if (!emit_postings(index, out, key, hash, &numbers))
                return false;
        }
        if (failed)
            return fail(index, "cannot read a temporary file");
    }
    for (; out->next_bucket <= 65536; out->next_bucket++) {
        out->keys.start[out->next_bucket] = out->keys.written;
        out->codes.start[out->next_bucket] = out->codes.written;
    }
    if (fflush(out->keys.file) != 0 || fflush(out->codes.file) != 0)
        return fail_errno(index, "cannot write a temporary file");
    index->summary.keys = out->key_count;
    return true;
}

// Writes one line and the code of its messages to the line stream, and adds to its whole bytes
// what the line's entry would take written whole.
bool emit_line(SearchIndex *index, LineStream *out, uint32_t *next_bucket, uint32_t hash, const std::string &text,
               std::vector<uint32_t> *numbers)
{
    sort_unique(numbers);
    PostingStream &stream = out->stream;
    for (uint32_t bucket = hash >> 16; *next_bucket <= bucket; ++*next_bucket)
        stream.start[*next_bucket] = stream.written;
    std::string &code = stream.entry;
    code.clear();
    encode_postings(*numbers, &code);
    // The escaped line is measured in pieces, so that a long one is not held twice more.
    uint64_t escaped = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = piece_end(text.data(), text.size(), at, record_flush_size);
        out->scratch.clear();
        append_js_string_body(text.data() + at, end - at, &out->scratch);
        escaped += out->scratch.size();
        at = end;
    }
    out->whole += escaped + code.size() + line_measure_extra;
    uint32_t text_size = static_cast<uint32_t>(text.size()), code_size = static_cast<uint32_t>(code.size());
    if (!write_all(stream.file, &text_size, sizeof text_size) || !write_all(stream.file, text.data(), text_size) ||
        !write_all(stream.file, &code_size, sizeof code_size) || !write_all(stream.file, code.data(), code_size))
        return fail_errno(index, "cannot write a temporary file");
    stream.written += sizeof text_size + text_size + sizeof code_size + code_size;
    index->summary.lines++;
    return true;
}

// Writes every line in shard order: straight from memory when no run went to a file, else
// merged from the run files, a line's numbers joined over the runs.
bool merge_lines(SearchIndex *index, LineStream *out)
{
    SearchWork *w = index->work;
    uint32_t next_bucket = 0;
    std::vector<uint32_t> numbers;
    const SearchAdder *alone = only_in_memory(w, [](const SearchAdder &a) { return !a.lines.lines.empty(); },
                                              [](const SearchAdder &a) { return !a.line_runs.empty(); });
    if (alone != nullptr) {
        for (const LineEntry &e : line_order(alone->lines)) {
            numbers = e.second->second;
            if (!emit_line(index, out, &next_bucket, e.first, e.second->first, &numbers))
                return false;
        }
    } else {
        std::vector<FILE *> runs;
        for (auto &a : w->adders) {
            if (!a->lines.lines.empty() && !spill_lines(a.get()))
                return false;
            a->lines.reset();
            runs.insert(runs.end(), a->line_runs.begin(), a->line_runs.end());
        }
        std::vector<LineReader> readers(runs.size());
        auto later = [&readers](size_t a, size_t b) {
            const LineReader &x = readers[a], &y = readers[b];
            return x.hash != y.hash ? x.hash > y.hash : x.text > y.text;
        };
        std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heads(later);
        std::vector<size_t> bounds;
        std::vector<uint32_t> scratch;
        std::vector<uint64_t> bits;
        bool failed = false;
        for (size_t i = 0; i < runs.size(); i++) {
            readers[i].file = runs[i];
            rewind(runs[i]);
            if (readers[i].next(&failed))
                heads.push(i);
        }
        std::string text;
        while (!heads.empty() && !failed) {
            // The first run's line is taken, not copied: a long line is held once.
            size_t first = heads.top();
            heads.pop();
            text.swap(readers[first].text);
            uint32_t hash = readers[first].hash;
            numbers = readers[first].numbers;
            bounds.assign(1, 0);
            if (readers[first].next(&failed))
                heads.push(first);
            while (!heads.empty() && readers[heads.top()].hash == hash && readers[heads.top()].text == text) {
                size_t i = heads.top();
                heads.pop();
                bounds.push_back(numbers.size());
                numbers.insert(numbers.end(), readers[i].numbers.begin(), readers[i].numbers.end());
                if (readers[i].next(&failed))
                    heads.push(i);
            }
            merge_pieces(&numbers, &bounds, &scratch, &bits);
            if (!emit_line(index, out, &next_bucket, hash, text, &numbers))
                return false;
        }
        if (failed)
            return fail(index, "cannot read a temporary file");
    }
    for (; next_bucket <= 65536; next_bucket++)
        out->stream.start[next_bucket] = out->stream.written;
    if (fflush(out->stream.file) != 0)
        return fail_errno(index, "cannot write a temporary file");
    return true;
}


// The bytes of stream that shard s of 2^bits shards takes: the entries of its hash buckets.
Piece stream_piece(const PostingStream &stream, uint32_t s, int bits)
{
    uint32_t first = s << (16 - bits), end = (s + 1) << (16 - bits);
    return Piece{"", stream.file, stream.start[first], stream.start[end] - stream.start[first]};
}

// One line of a line shard as it lies in the line stream.
struct LineView {
    const char *text;
    uint32_t size;
    const char *code;
    uint32_t code_size;
};

// Writes the line shards from the line stream, each shard's lines in the order of their bytes, each
// after the first written as the rest after what it shares with the line before; *entry_bytes
// gets the bytes of their entries, the shards' heads and ends aside.
bool write_line_shards(SearchIndex *index, const LineStream &lines, int bits, uint64_t *entry_bytes)
{
    std::string held, out;
    std::vector<LineView> views;
    for (uint32_t s = 0; s < (1u << bits); s++) {
        Piece piece = stream_piece(lines.stream, s, bits);
        held.resize(static_cast<size_t>(piece.length));
        if (piece.length > 0 && read_at(fileno(piece.from), &held[0], held.size(), piece.offset) != held.size())
            return fail(index, "cannot read a temporary file");
        views.clear();
        for (size_t at = 0; at < held.size();) {
            LineView v;
            if (held.size() - at < sizeof v.size)
                return fail(index, "cannot read a temporary file");
            memcpy(&v.size, &held[at], sizeof v.size);
            at += sizeof v.size;
            if (held.size() - at < uint64_t{v.size} + sizeof v.code_size)
                return fail(index, "cannot read a temporary file");
            v.text = held.data() + at;
            at += v.size;
            memcpy(&v.code_size, &held[at], sizeof v.code_size);
            at += sizeof v.code_size;
            if (held.size() - at < v.code_size)
                return fail(index, "cannot read a temporary file");
            v.code = held.data() + at;
            at += v.code_size;
            views.push_back(v);
        }
        std::sort(views.begin(), views.end(), [](const LineView &a, const LineView &b) {
            int c = memcmp(a.text, b.text, std::min(a.size, b.size));
            return c != 0 ? c < 0 : a.size < b.size;
        });
        IndexFile file;
        if (!index_file_open(&file, index, index->sink_context, shard_path(index, "l", s)))
            return false;
        out = line_shard_start(s);
        uint64_t bytes = 0, frame = out.size() + strlen(line_shard_end);
        // What is gathered goes out once it passes the flush size, so that a long line is not held twice more.
        auto put = [&](bool last) {
            if (!last && out.size() < record_flush_size)
                return true;
            bytes += out.size();
            bool written = index_file_put(&file, out.data(), out.size());
            out.clear();
            return written;
        };
        bool ok = true;
        const LineView *before = nullptr;
        for (const LineView &v : views) {
            size_t shared = append_line_entry_head(before == nullptr ? nullptr : before->text,
                                                   before == nullptr ? 0 : before->size, v.text, v.size, v.code,
                                                   v.code_size, &out);
            for (size_t at = shared; ok && at < v.size;) {
                size_t end = piece_end(v.text, v.size, at, record_flush_size);
                append_js_string_body(v.text + at, end - at, &out);
                at = end;
                ok = put(false);
            }
            out.append(line_entry_end);
            ok = ok && put(false);
            before = &v;
        }
        out.append(line_shard_end);
        ok = ok && put(true);
        if (!index_file_close(&file, ok))
            return false;
        index->summary.line_bytes += bytes;
        *entry_bytes += bytes - frame;
    }
    return true;
}

// Returns the fewest bits of a message number that make a result shard of the messages' mean
// density hold at least the target, so that a page of results scattered over the base loads a few.
int result_span_bits(const SearchIndex *index)
{
    const SearchWork *w = index->work;
    if (w->entries.empty())
        return 0;
    // The entries are in number order by now.
    return search_result_span_bits(w->entries.front().number, w->entries.back().number, w->head_bytes,
                                   index->result_shard_target);
}

// Writes the line shards and the posting shards through the sink with its first context.
bool write_posting_and_line_shards(SearchIndex *index)
{
    PostingOutput out;
    LineStream lines;
    out.keys.file = tmpfile();
    out.codes.file = tmpfile();
    lines.stream.file = tmpfile();
    bool ok = out.keys.file != nullptr && out.codes.file != nullptr && lines.stream.file != nullptr;
    if (!ok)
        fail_errno(index, "cannot create a temporary file");
    // The lines come first: the triples' codes name their line shards.
    ok = ok && merge_lines(index, &lines);
    int line_bits = search_shard_bits(lines.whole, index->line_shard_target);
    uint64_t line_entry_bytes = 0;
    ok = ok && write_line_shards(index, lines, line_bits, &line_entry_bytes);
    out.line_shard_bits = line_bits;
    ok = ok && merge_postings(index, &out);
    for (auto &a : index->work->adders)
        close_runs(a.get());
    if (ok) {
        int bits = search_shard_bits(out.keys.written + out.codes.written, index->posting_shard_target);
        index->summary.shard_bits = bits;
        index->summary.line_shard_bits = line_bits;
        // What a line shard holds on average and what the text records hold in all, so that the
        // page can choose between the line shards and the text shards of a long term's candidates;
        // then the bits of a message number that a result shard spans.
        std::string sizes = "\",\n" + std::to_string(line_entry_bytes >> line_bits) + "," +
                            std::to_string(index->work->text_bytes) + "," +
                            std::to_string(index->summary.result_span_bits) + ");\n";
        ShardBuffer buffer;
        for (uint32_t s = 0; ok && s < (1u << bits); s++) {
            std::vector<Piece> pieces = {
                text_piece("searchPostings(" + std::to_string(s) + ",\""),
                stream_piece(out.keys, s, bits),
                text_piece("\",\n\""),
                stream_piece(out.codes, s, bits),
                text_piece(sizes),
            };
            ok = write_shard(index, index->sink_context, shard_path(index, "", s), pieces, &buffer,
                             &index->summary.posting_bytes);
        }
    }
    for (FILE *f : {out.keys.file, out.codes.file, lines.stream.file})
        if (f != nullptr)
            fclose(f);
    return ok;
}

// Writes the result shards rNNN.js: each message's number and fields, as its text record begins,
// the messages whose numbers share their bits above the span in one shard, in number order.
bool write_result_shards(SearchIndex *index, void *context, ShardBuffer *buffer)
{
    SearchWork *w = index->work;
    int bits = index->summary.result_span_bits;
    std::vector<Piece> pieces;
    for (size_t i = 0; i < w->entries.size() && !w->failed;) {
        uint32_t shard = w->entries[i].number >> bits;
        pieces.assign(1, text_piece("searchResults(" + std::to_string(shard) + ",[\n"));
        for (; i < w->entries.size() && (w->entries[i].number >> bits) == shard; i++) {
            const TextEntry &e = w->entries[i];
            pieces.push_back(Piece{"", e.from, e.offset, e.head_length});
            pieces.push_back(text_piece("],\n"));
        }
        pieces.push_back(text_piece("]);\n"));
        if (!write_shard(index, context, shard_path(index, "r", shard), pieces, buffer, &index->summary.result_bytes))
            return false;
        index->summary.result_shards++;
    }
    return !w->failed;
}

// Writes the text shards tNNN.js, the records in number order, each shard ended past its target.
bool write_text_shards(SearchIndex *index, void *context, ShardBuffer *buffer)
{
    SearchWork *w = index->work;
    size_t i = 0;
    uint32_t shard = 0;
    std::vector<Piece> pieces;
    while (i < w->entries.size() && !w->failed) {
        index->summary.text_firsts.push_back(w->entries[i].number);
        pieces.assign(1, text_piece("searchText(" + std::to_string(shard) + ",[\n"));
        uint64_t size = 0;
        while (i < w->entries.size() && size < index->text_shard_target) {
            const TextEntry &e = w->entries[i++];
            Piece &last = pieces.back();
            if (last.from == e.from && last.offset + last.length == e.offset)
                last.length += e.length;
            else
                pieces.push_back(Piece{"", e.from, e.offset, e.length});
            size += e.length;
        }
        pieces.push_back(text_piece("]);\n"));
        if (!write_shard(index, context, shard_path(index, "t", shard), pieces, buffer, &index->summary.text_bytes))
            return false;
        shard++;
    }
    return !w->failed;
}

// Writes the shards copied from the text records, the text shards and the result shards.
bool write_record_shards(SearchIndex *index, void *context)
{
    ShardBuffer buffer;
    return write_text_shards(index, context, &buffer) && write_result_shards(index, context, &buffer);
}

// Writes every shard.  The text and result shards are copied from the text records alone and the
// posting and line shards come from the runs alone, so with no sink or with a second context of it
// the records are copied out on a thread of their own while the runs are merged.
bool write_shards(SearchIndex *index)
{
    index->summary.result_span_bits = result_span_bits(index);
    if (index->sink != nullptr && index->records_sink_context == nullptr)
        return write_posting_and_line_shards(index) && write_record_shards(index, index->sink_context);
    bool records_written = false;
    std::thread records;
    try {
        records = std::thread([index, &records_written] {
            records_written = write_record_shards(index, index->records_sink_context);
        });
    } catch (const std::system_error &) {
        // No thread to be had: the records are copied out after the merge instead.
        return write_posting_and_line_shards(index) && write_record_shards(index, index->records_sink_context);
    }
    bool written = write_posting_and_line_shards(index);
    records.join();
    return written && records_written;
}

}  // namespace

int search_shard_bits(uint64_t total, size_t target)
{
    int bits = 0;
    while (bits < search_max_shard_bits && (total >> bits) > target)
        bits++;
    return bits;
}

int search_result_span_bits(uint32_t low, uint32_t high, uint64_t head_bytes, size_t target)
{
    uint64_t range = uint64_t(high) - low + 1;
    int bits = 0;
    while (bits < 22 && (head_bytes << bits) / range < target)
        bits++;
    return bits;
}

bool search_index_begin(SearchIndex *index, const char *dir)
{
    search_index_abort(index);
    index->error.clear();
    index->summary = SearchSummary{};
    SearchWork *w = new SearchWork;
    index->work = w;
    w->dir = dir;
    w->memory_budget = index->memory_budget;
    std::string search_dir = w->dir + "/search";
    if (index->sink == nullptr && make_directory(search_dir.c_str(), true) != 0)
        return fail_errno(index, "cannot create " + search_dir);
    return true;
}

SearchAdder *search_index_adder(SearchIndex *index)
{
    SearchWork *w = index->work;
    if (w == nullptr) {
        fail(index, "the index is not started");
        return nullptr;
    }
    std::unique_ptr<SearchAdder> a(new SearchAdder);
    a->index = index;
    a->keys.reset_table(12);
    a->run.reset();
    a->text_temp = tmpfile();
    if (a->text_temp == nullptr) {
        fail_errno(index, "cannot create a temporary file");
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(w->mutex);
    w->adders.push_back(std::move(a));
    w->adder_count = w->adders.size();
    return w->adders.back().get();
}

bool search_adder_add(SearchAdder *a, uint32_t number, const SearchFields &fields)
{
    if (a->failed || !finish_message(a))
        return false;
    if (number == 0 || number > search_max_number)
        return adder_fail(a, "message number " + std::to_string(number) + " is out of range");
    SearchWork *w = a->index->work;
    bool twice;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        if (w->numbers_seen.size() <= number)
            w->numbers_seen.resize(std::max<size_t>(number + 1, w->numbers_seen.size() * 2));
        twice = w->numbers_seen[number];
        w->numbers_seen[number] = true;
    }
    if (twice)
        return adder_fail(a, "message " + std::to_string(number) + " is added twice");
    a->entries.push_back(TextEntry{number, a->text_temp, a->text_temp_size, 0, 0});
    a->in_message = true;
    a->number = number;
    a->allowance = static_cast<size_t>(std::min<uint64_t>(fields.text_size / 4, SIZE_MAX));
    std::string &r = a->record;
    r.push_back('[');
    r.append(std::to_string(number));
    for (const char *shown : {fields.title, fields.handle, fields.user_id, fields.date}) {
        r.push_back(',');
        append_js_string(shown, strlen(shown), &r);
    }
    append_normalized_field(&r, fields.title, fields.normalized_title);
    append_normalized_field(&r, fields.handle, fields.normalized_handle);
    append_normalized_field(&r, fields.user_id, fields.normalized_user_id);
    if (fields.thread != 0) {
        r.push_back(',');
        r.append(std::to_string(fields.thread));
    }
    a->entries.back().head_length = r.size();
    a->head_bytes += r.size() + 3;
    for (const char *normalized : {fields.normalized_title, fields.normalized_handle, fields.normalized_user_id})
        if (!add_keys(a, normalized, strlen(normalized)))
            return false;
    a->messages++;
    return true;
}

bool search_adder_line(SearchAdder *a, const char *line, size_t size, const char *normalized,
                       size_t normalized_size)
{
    if (a->failed)
        return false;
    if (!a->in_message)
        return adder_fail(a, "a line comes before its message");
    std::string &r = a->record;
    r.push_back(',');
    if (size == normalized_size && memcmp(line, normalized, size) == 0) {
        if (!append_record_string(a, line, size))
            return false;
    } else {
        r.push_back('[');
        if (!append_record_string(a, normalized, normalized_size))
            return false;
        r.push_back(',');
        if (!append_record_string(a, line, size))
            return false;
        r.push_back(']');
    }
    if (normalized_size > UINT32_MAX)
        return adder_fail(a, "a line is too long");
    if (!add_keys(a, normalized, normalized_size))
        return false;
    if (r.size() >= record_flush_size)
        return flush_record(a);
    return true;
}

bool search_index_add(SearchIndex *index, uint32_t number, const SearchFields &fields)
{
    SearchWork *w = index->work;
    if (w == nullptr)
        return fail(index, "the index is not started");
    if (w->own == nullptr && (w->own = search_index_adder(index)) == nullptr)
        return false;
    return search_adder_add(w->own, number, fields);
}

bool search_index_line(SearchIndex *index, const char *line, size_t size, const char *normalized,
                       size_t normalized_size)
{
    SearchWork *w = index->work;
    if (w == nullptr || w->own == nullptr || !w->own->in_message)
        return fail(index, "a line comes before its message");
    return search_adder_line(w->own, line, size, normalized, normalized_size);
}

bool search_index_end(SearchIndex *index)
{
    SearchWork *w = index->work;
    if (w == nullptr)
        return fail(index, "the index is not started");
    bool ok = index->error.empty();
    for (auto &a : w->adders) {
        ok = ok && !a->failed && finish_message(a.get());
        index->summary.messages += a->messages;
        w->text_bytes += a->text_temp_size;
        w->head_bytes += a->head_bytes;
        w->entries.insert(w->entries.end(), a->entries.begin(), a->entries.end());
        std::vector<TextEntry>().swap(a->entries);
    }
    std::sort(w->entries.begin(), w->entries.end(),
              [](const TextEntry &a, const TextEntry &b) { return a.number < b.number; });
    // The shards read the text records by their descriptors, past the streams' buffers.
    for (auto &a : w->adders)
        if (ok && fflush(a->text_temp) != 0)
            ok = fail_errno(index, "cannot write a temporary file");
    ok = ok && write_shards(index) && write_file(index, w->dir + "/search.js", search_script, search_script_size);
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
