// Builds the search index over a message base, for bench/search.sh:
//
//   search_index_bench [--no-index] [--budget BYTES] BASE DIR
//
// reads BASE.IDX and BASE.BBS, converts every message that is not deleted to
// UTF-8 with the shared converter, lower-cases ASCII as a stand-in for the
// archive's normalisation, and feeds the index in DIR (which must exist).
// With --no-index it only reads and converts, which is the part of the time
// that the archive spends anyway; --budget sets the memory for posting lists
// before they go to a run file.  Prints the UTF-8 bytes of the searched
// fields and texts (line ends included, as converted) and the index's figures as one JSON object.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/base.h"
#include "charset/charset.h"
#include "search_index/search_index.h"
#include "util/platform.h"

namespace {

[[noreturn]] void fail(const std::string &why)
{
    fprintf(stderr, "search_index_bench: %s\n", why.c_str());
    exit(1);
}

// Splits converted text into lines and hands each to the index.
struct LineFeeder {
    SearchIndex *index;
    bool indexing;
    std::string line, normal;
    uint64_t bytes = 0;

    void put_line()
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (indexing) {
            normal = line;
            for (char &c : normal)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            if (!search_index_line(index, line.data(), line.size(), normal.data(), normal.size()))
                fail(index->error);
        }
        line.clear();
    }
};

void take_utf8(void *sink, const char *data, size_t size)
{
    LineFeeder *feeder = static_cast<LineFeeder *>(sink);
    feeder->bytes += size;
    const char *end = data + size;
    while (data < end) {
        const char *lf = static_cast<const char *>(memchr(data, '\n', static_cast<size_t>(end - data)));
        feeder->line.append(data, static_cast<size_t>((lf ? lf : end) - data));
        if (lf == nullptr)
            break;
        feeder->put_line();
        data = lf + 1;
    }
}

std::string lower_ascii(const char *text)
{
    std::string out = text;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    bool indexing = true;
    SearchIndex index;
    int at = 1;
    for (; at < argc && argv[at][0] == '-'; at++) {
        if (strcmp(argv[at], "--no-index") == 0)
            indexing = false;
        else if (strcmp(argv[at], "--budget") == 0 && at + 1 < argc)
            index.memory_budget = strtoull(argv[++at], nullptr, 10);
        else
            fail(std::string("unknown option ") + argv[at]);
    }
    if (argc - at != 2)
        fail("usage: search_index_bench [--no-index] [--budget BYTES] BASE DIR");
    std::string base = argv[at];
    const char *dir = argv[at + 1];
    if (!cp932_init())
        fail("iconv knows no CP932");
    FILE *idx = fopen((base + ".IDX").c_str(), "rb");
    int bbs = open_for_reading((base + ".BBS").c_str());
    if (idx == nullptr || bbs < 0)
        fail("cannot open " + base);
    if (indexing && !search_index_begin(&index, dir))
        fail(index.error);
    LineFeeder feeder;
    feeder.index = &index;
    feeder.indexing = indexing;
    std::vector<char> buffer(copy_buffer_size);
    int16_t count = record_count(idx);
    for (int16_t n = 1; n > 0 && n <= count; n++) {
        MessageHeader h;
        if (read_record(idx, n, &h) != 0)
            fail("cannot read record " + std::to_string(n));
        if (h.logically_deleted || h.physically_deleted)
            continue;
        char title[field_utf8_size], handle[field_utf8_size], user[field_utf8_size], date[64];
        uint64_t replaced = 0;
        convert_field(h.title, title, &replaced);
        convert_field(h.handle, handle, &replaced);
        convert_field(h.user_id, user, &replaced);
        snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d", h.posted.tm_year + 1900, h.posted.tm_mon + 1,
                 h.posted.tm_mday, h.posted.tm_hour, h.posted.tm_min);
        feeder.bytes += strlen(title) + strlen(handle) + strlen(user);
        if (indexing) {
            std::string t = lower_ascii(title), hd = lower_ascii(handle), u = lower_ascii(user);
            SearchFields fields{title, handle, user, date, t.c_str(), hd.c_str(), u.c_str()};
            if (!search_index_add(&index, static_cast<uint32_t>(n), fields))
                fail(index.error);
        }
        TextConverter converter;
        converter_start(&converter, false);
        uint64_t done = 0;
        while (done < h.text_length) {
            size_t chunk = static_cast<size_t>(std::min<uint64_t>(buffer.size(), h.text_length - done));
            size_t got = read_at(bbs, buffer.data(), chunk, h.text_offset + done);
            converter_put(&converter, buffer.data(), got, take_utf8, &feeder);
            done += got;
            if (got < chunk)
                break;
        }
        converter_end(&converter, take_utf8, &feeder);
        if (!feeder.line.empty())
            feeder.put_line();
    }
    fclose(idx);
    close_file(bbs);
    if (indexing && !search_index_end(&index))
        fail(index.error);
    if (indexing && !search_write_page(&index, dir, "Search"))
        fail("cannot write search.html");
    const SearchSummary &s = index.summary;
    printf("{\"text_bytes_utf8\": %llu, \"messages\": %llu, \"keys\": %llu, \"postings\": %llu, "
           "\"posting_shards\": %d, \"posting_bytes\": %llu, \"text_shards\": %zu, \"text_shard_bytes\": %llu, "
           "\"line_shards\": %d, \"lines\": %llu, \"line_shard_bytes\": %llu, \"result_shards\": %llu, "
           "\"result_shard_bytes\": %llu, \"script_bytes\": %zu}\n",
           static_cast<unsigned long long>(feeder.bytes), static_cast<unsigned long long>(s.messages),
           static_cast<unsigned long long>(s.keys), static_cast<unsigned long long>(s.postings), 1 << s.shard_bits,
           static_cast<unsigned long long>(s.posting_bytes), s.text_firsts.size(),
           static_cast<unsigned long long>(s.text_bytes), 1 << s.line_shard_bits,
           static_cast<unsigned long long>(s.lines), static_cast<unsigned long long>(s.line_bytes),
           static_cast<unsigned long long>(s.result_shards), static_cast<unsigned long long>(s.result_bytes),
           search_script_size);
    return 0;
}
