// Builds a search index from a readable table of messages, for the page tests:
//
//   search_index_from_table [--budget BYTES] [--posting-target BYTES]
//                           [--text-target BYTES] [--line-target BYTES]
//                           [--result-target BYTES] TABLE DIR
//
// TABLE holds one line per message and one per text line, fields split by
// TAB, with \\, \t and \n as escapes:
//   M number title handle user-id date title' handle' user-id'
//   L line line'
// where a primed field is the normalised form.  Writes the index and a
// search.html into DIR (which must exist) and prints the summary as JSON.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "search_index/search_index.h"

namespace {

std::vector<std::string> split_fields(const std::string &line)
{
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            char e = line[++i];
            fields.back().push_back(e == 't' ? '\t' : e == 'n' ? '\n' : e);
        } else {
            fields.back().push_back(c);
        }
    }
    return fields;
}

[[noreturn]] void fail(const std::string &why)
{
    std::cerr << "search_index_from_table: " << why << "\n";
    exit(1);
}

}  // namespace

int main(int argc, char **argv)
{
    SearchIndex index;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        size_t value = strtoull(argv[i + 1], nullptr, 10);
        if (strcmp(argv[i], "--budget") == 0)
            index.memory_budget = value;
        else if (strcmp(argv[i], "--posting-target") == 0)
            index.posting_shard_target = value;
        else if (strcmp(argv[i], "--text-target") == 0)
            index.text_shard_target = value;
        else if (strcmp(argv[i], "--line-target") == 0)
            index.line_shard_target = value;
        else if (strcmp(argv[i], "--result-target") == 0)
            index.result_shard_target = value;
        else
            fail(std::string("unknown option ") + argv[i]);
    }
    if (argc - i != 2)
        fail("usage: search_index_from_table [options] TABLE DIR");
    FILE *table = fopen(argv[i], "rb");
    if (table == nullptr)
        fail(std::string("cannot open ") + argv[i]);
    const char *dir = argv[i + 1];
    if (!search_index_begin(&index, dir))
        fail(index.error);
    std::string line;
    int c;
    bool ok = true;
    while (ok && (c = fgetc(table)) != EOF) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        std::vector<std::string> f = split_fields(line);
        line.clear();
        if (f[0] == "M" && f.size() == 9) {
            SearchFields fields{f[2].c_str(), f[3].c_str(), f[4].c_str(), f[5].c_str(),
                                f[6].c_str(), f[7].c_str(), f[8].c_str()};
            ok = search_index_add(&index, static_cast<uint32_t>(strtoul(f[1].c_str(), nullptr, 10)), fields);
        } else if (f[0] == "L" && f.size() == 3) {
            ok = search_index_line(&index, f[1].data(), f[1].size(), f[2].data(), f[2].size());
        } else {
            fail("malformed table line");
        }
    }
    fclose(table);
    if (!ok || !search_index_end(&index)) {
        search_index_abort(&index);
        fail(index.error);
    }
    if (!search_write_page(&index, dir, "Search"))
        fail("cannot write search.html");
    const SearchSummary &s = index.summary;
    printf("{\"shard_bits\": %d, \"line_shard_bits\": %d, \"text_shards\": %zu, \"result_span_bits\": %d, \"result_shards\": %llu, \"messages\": %llu, \"keys\": %llu, "
           "\"postings\": %llu, \"posting_bytes\": %llu, \"text_bytes\": %llu}\n",
           s.shard_bits, s.line_shard_bits, s.text_firsts.size(), s.result_span_bits,
           static_cast<unsigned long long>(s.result_shards), static_cast<unsigned long long>(s.messages),
           static_cast<unsigned long long>(s.keys), static_cast<unsigned long long>(s.postings),
           static_cast<unsigned long long>(s.posting_bytes), static_cast<unsigned long long>(s.text_bytes));
    return 0;
}
