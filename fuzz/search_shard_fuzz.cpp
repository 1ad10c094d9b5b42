// Fuzz target of the reader of an index's shards that an update starts from.
// The first byte chooses which file of a small index the rest of the input
// replaces (a posting, line, result or text shard, or the search page); the
// reader takes it or refuses it with a reason, and an index it takes is
// joined with no messages and written, which either succeeds or fails with a
// reason, whatever the bytes.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "search_index/search_index.h"
#include "util/platform.h"

namespace {

SearchMemoryFiles base_index;

bool keep_nothing(void *, const std::string &, std::string *)
{
    return true;
}

void put(const std::string &path, const std::string &bytes)
{
    bool taken;
    int fd = create_exclusive(path.c_str(), &taken);
    if (fd < 0)
        fuzz_failf("cannot create %s", path.c_str());
    write_fully(fd, bytes.data(), bytes.size());
    close_file(fd);
}

}  // namespace

void fuzz_target_init()
{
    SearchIndex index;
    index.sink = &search_memory_sink;
    index.sink_context = &base_index;
    index.text_shard_target = 64;
    index.line_shard_target = 64;
    search_index_begin(&index, "site");
    const char *const lines[] = {"first line here", "ok", "second line", "\xE6\x9C\xAC\xE6\x97\xA5\xE3\x81\xAE"};
    for (uint32_t n = 1; n <= 4; n++) {
        SearchFields fields{"title", "handle", "id", "date", "title", "handle", "id", n};
        search_index_add(&index, n, fields);
        for (const char *line : lines)
            search_index_line(&index, line, strlen(line), line, strlen(line));
    }
    search_index_end(&index);
    SearchIndex page;
    page.summary = index.summary;
    base_index.files["search.html"] = search_page_main(&page);
}

void fuzz_target_run(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    static const char *const replaced[] = {"search/000.js", "search/l000.js", "search/r000.js", "search/t000.js",
                                           "search.html"};
    std::string chosen = replaced[data[0] % 5];
    char dir[] = "/tmp/search-shard-fuzz-XXXXXX";
    if (make_temp_directory(dir) != 0)
        fuzz_failf("cannot make a directory");
    make_directory((std::string(dir) + "/search").c_str(), true);
    std::vector<std::string> names;
    for (const auto &file : base_index.files) {
        put(std::string(dir) + "/" + file.first,
            file.first == chosen ? std::string(reinterpret_cast<const char *>(data) + 1, size - 1) : file.second);
        names.push_back(file.first);
    }
    SearchUpdate update;
    if (!search_update_load(&update, dir, names)) {
        if (update.error.empty())
            fuzz_failf("a refusal without a reason");
    } else {
        SearchMemoryFiles out;
        SearchIndex index;
        index.sink = &search_memory_sink;
        index.sink_context = &out;
        if (!search_update_write(&index, &update, {}, SearchMemoryFiles(), keep_nothing, nullptr) &&
            index.error.empty())
            fuzz_failf("a failed write without a reason");
    }
    search_update_free(&update);
    remove_tree(dir);
}
