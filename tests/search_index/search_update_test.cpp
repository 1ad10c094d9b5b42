// The update of an index in place: over the files of a fresh build of one
// board, taking the messages that changed, it writes the same bytes as a
// fresh build of the other, whatever moved: shard boundaries, shard counts,
// lines that reach or leave the line store.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "line_shard_reader.h"
#include "search_index/search_index.h"
#include "test_support.h"

namespace {

// One message of a test board. The boards hold these in ascending number, and build() feeds them
// to the index in that order.
struct Message {
    uint32_t number;
    uint32_t thread;
    std::string title, handle, user_id, date;
    std::vector<std::string> lines;

    // Compares every field, since update() takes a message as unchanged only when this holds. A
    // field left out here would let a changed message pass as an old one and never reach the index
    // being updated.
    bool operator==(const Message &o) const
    {
        return number == o.number && thread == o.thread && title == o.title && handle == o.handle &&
               user_id == o.user_id && date == o.date && lines == o.lines;
    }
};

using Board = std::vector<Message>;

// Lower-cases ASCII: the stand-in for the caller's normalisation.
std::string lower(const std::string &text)
{
    // Works on bytes and touches only A to Z, so the bytes of UTF-8 sequences stay as they are and
    // the length never changes.
    std::string out = text;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A board of the numbers given, each message made from its number: a few shared lines, lines of
// its own, short lines and Japanese, threads of four.
Board board_of(uint32_t first, uint32_t last)
{
    // The mixed case makes the normalised handle differ from the one shown for some messages, such
    // as "Taro" against "taro".
    static const char *const handles[] = {"Taro", "hanako", "JIRO", "saburo"};
    // 本日の会合 / 次回
    static const char *const japanese[] = {"\xE6\x9C\xAC\xE6\x97\xA5\xE3\x81\xAE\xE4\xBC\x9A\xE5\x90\x88",
                                           "\xE6\xAC\xA1\xE5\x9B\x9E"};
    Board board;
    for (uint32_t n = first; n <= last; n++) {
        Message m;
        m.number = n;
        // The thread is the number of the first message in its group of four: for n = 7, (7 - 1) %
        // 4 is 2, so the thread is 5, as it is for 5, 6 and 8.
        m.thread = n - (n - 1) % 4;
        m.title = "Topic " + std::to_string(n % 5);
        m.handle = handles[n % 4];
        m.user_id = "ID" + std::to_string(n % 3);
        // The day runs from 10 to 29, so the date has the same width for each number.
        m.date = "1996-11-" + std::to_string(10 + n % 20) + " 21:07";
        // The first line is the same in each message, the second differs in each, and "ok" and the
        // empty line are shorter than four characters. Even numbers get the Japanese line of five
        // characters and odd ones that of two. The last line has quotes, a backslash and a tab,
        // which must be escaped in a JavaScript string.
        m.lines = {"Shared line of the board", "line of message " + std::to_string(n), "ok", "",
                   japanese[n % 2], "\"quoted\" \\ <tag>\t" + std::to_string(n * 7)};
        board.push_back(m);
    }
    return board;
}

// The sizes that steer how an index is cut into files. They are given by position below, as in
// {100, 300, 200, 700, 300}, so the order of the fields matters.
struct Targets {
    size_t memory_budget, posting, line, text, result;
};

// The fresh build and the update must get the same targets here, or their shards would be cut at
// different places and their bytes could not be compared.
void set_targets(SearchIndex *index, const Targets &t)
{
    index->memory_budget = t.memory_budget;
    index->posting_shard_target = t.posting;
    index->line_shard_target = t.line;
    index->text_shard_target = t.text;
    index->result_shard_target = t.result;
}

// Builds an index of the messages into memory.
void build(const Board &board, const Targets &targets, SearchMemoryFiles *files, SearchSummary *summary)
{
    // A failed ASSERT leaves only this function, not the test that called it, so callers check
    // HasFailure() before they rely on the results.
    SearchIndex index;
    set_targets(&index, targets);
    index.sink = &search_memory_sink;
    index.sink_context = files;
    ASSERT_TRUE(search_index_begin(&index, "site")) << index.error;
    for (const Message &m : board) {
        // The fields are passed as plain pointers, so the lower-cased strings are kept in named
        // variables that outlive the call to search_index_add.
        std::string title = lower(m.title), handle = lower(m.handle), user = lower(m.user_id);
        SearchFields fields{m.title.c_str(), m.handle.c_str(), m.user_id.c_str(), m.date.c_str(),
                            title.c_str(),   handle.c_str(),   user.c_str(),      m.thread};
        // The message goes in before its lines: search_index_line takes no message number, so a
        // line belongs to the message added last.
        ASSERT_TRUE(search_index_add(&index, m.number, fields)) << index.error;
        for (const std::string &line : m.lines) {
            std::string normal = lower(line);
            ASSERT_TRUE(search_index_line(&index, line.data(), line.size(), normal.data(), normal.size()))
                << index.error;
        }
    }
    // The summary is taken only after the index is ended, when the figures of all the shards are
    // in.
    ASSERT_TRUE(search_index_end(&index)) << index.error;
    *summary = index.summary;
}

// What keep_file works with: the directory of the old index, the map that also receives the files
// written, and the names kept, in the order of the calls. The pointers are borrowed from update().
struct KeepContext {
    const TempDir *dir;
    SearchMemoryFiles *files;
    std::vector<std::string> kept;
};

// Called for an old file that can stay as it is. It copies the file into the map the sink writes
// to, so that map ends up as the whole updated index, written and kept files alike, and can be
// compared with a fresh build.
bool keep_file(void *context, const std::string &relative, std::string *)
{
    KeepContext *k = static_cast<KeepContext *>(context);
    k->files->files[relative] = read_file(*k->dir / relative);
    k->kept.push_back(relative);
    return true;
}

// Updates a fresh index of the old board, written into a directory (after age, when given, has
// changed its files), to the new board; the files kept rather than written are listed in *kept.
void update(const Board &before, const Board &after, const Targets &targets, SearchMemoryFiles *files,
            SearchSummary *summary, std::vector<std::string> *kept,
            const std::function<void(SearchMemoryFiles *)> &age = nullptr)
{
    // The old index is built with the same targets as the update will use, so that shards can be
    // carried over where nothing moved.
    SearchMemoryFiles old_files;
    SearchSummary old_summary;
    build(before, targets, &old_files, &old_summary);
    // The ageing comes before the files go to disk, so that search_update_load reads the changed
    // bytes.
    if (age)
        age(&old_files);
    TempDir dir;
    std::filesystem::create_directory(dir / "search");
    std::vector<std::string> names;
    for (const auto &file : old_files.files) {
        std::ofstream(dir / file.first, std::ios::binary) << file.second;
        names.push_back(file.first);
    }
    // The page is made from the summary alone, with no messages added. It is needed because the
    // loader reads figures of the old index from it, such as the first numbers of the text shards.
    SearchIndex page;
    page.summary = old_summary;
    ASSERT_TRUE(search_write_page(&page, dir.path.c_str(), "board"));
    names.push_back("search.html");
    names.push_back("index.html");  // not the index's: passed over

    // Points into the caller's old board, which stays alive through the call. Numbers found in the
    // new board are erased below, so what remains at the end are the messages that are gone.
    std::map<uint32_t, const Message *> old_by_number;
    for (const Message &m : before)
        old_by_number[m.number] = &m;
    Board changed;
    std::vector<uint32_t> dropped;
    for (const Message &m : after) {
        // A new number goes to changed only, a number with other content goes to both changed and
        // dropped, and an equal message to neither. With 19 altered both lists hold 19; with 41 to
        // 47 appended, changed holds those seven and dropped stays empty.
        auto found = old_by_number.find(m.number);
        if (found == old_by_number.end() || !(*found->second == m))
            changed.push_back(m);
        if (found != old_by_number.end() && !(*found->second == m))
            dropped.push_back(m.number);
        // The erase comes last, because the two tests above still read through this iterator.
        if (found != old_by_number.end())
            old_by_number.erase(found);
    }
    for (const auto &gone : old_by_number)
        dropped.push_back(gone.first);
    // Altered numbers were listed first and vanished ones after them, so the two runs must be
    // merged into one ascending list: an altered 30 and a vanished 5 arrive as 30, 5.
    std::sort(dropped.begin(), dropped.end());
    SearchMemoryFiles added;
    SearchSummary added_summary;
    // The changed messages form a small index of their own. Its targets differ from both sets used
    // by the tests, so the update cannot lean on the shards of the addition being cut like those
    // of the result. With nothing changed it is an index of no messages.
    build(changed, Targets{1u << 20, 1u << 10, 1u << 10, 1u << 10, 1u << 10}, &added, &added_summary);

    SearchUpdate old;
    ASSERT_TRUE(search_update_load(&old, dir.path.c_str(), names)) << old.error;
    SearchIndex index;
    set_targets(&index, targets);
    index.sink = &search_memory_sink;
    index.sink_context = files;
    // Shares the files map with the sink, so kept and written files land side by side.
    KeepContext keep{&dir, files, {}};
    // Runs the update itself: the old files less the dropped numbers, plus the added index. An
    // altered message is replaced because its number is in the one and its new content in the
    // other.
    ASSERT_TRUE(search_update_write(&index, &old, dropped, added, keep_file, &keep)) << index.error;
    search_update_free(&old);
    *summary = index.summary;
    *kept = keep.kept;
}

// Takes the board by value, so the caller's board stays whole; the order of the rest is kept.
// Numbers that are not on the board have no effect.
Board without(Board board, std::vector<uint32_t> numbers)
{
    board.erase(std::remove_if(board.begin(), board.end(),
                               [&numbers](const Message &m) {
                                   // A plain search, so the numbers may come in any order.
                                   return std::find(numbers.begin(), numbers.end(), m.number) != numbers.end();
                               }),
                board.end());
    return board;
}

// Works on a copy of the board and leaves the original alone, which lets the cases below nest
// calls and start again from the same base. A number that is not found gives the board back
// unchanged.
Board changed(Board board, uint32_t number, const std::function<void(Message *)> &change)
{
    for (Message &m : board)
        if (m.number == number)
            change(&m);
    return board;
}

// Sorts by number after joining, as build() adds messages in the order of the board. Equal numbers
// would both stay, so the two boards must not overlap.
Board joined(Board a, const Board &b)
{
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end(), [](const Message &x, const Message &y) { return x.number < y.number; });
    return a;
}

// One step from an old board to a new one. The name becomes part of the test's name, so it may
// hold only letters, digits and underscores.
struct UpdateCase {
    const char *name;
    Board before, after;
    bool bits_change = false;  // with tiny shards, the posting and line shard counts of the two differ
};

// Must stand before the table of cases: objects of one file are initialised in the order they are
// defined, and the table copies this board.
const Board base = board_of(1, 40);

const UpdateCase update_cases[] = {
    {"nothing_changed", base, base},
    {"appended", base, board_of(1, 47)},
    {"prepended_below_every_number", board_of(5, 40), board_of(2, 40)},
    {"one_changed_in_the_middle", base, changed(base, 19, [](Message *m) { m->lines[1] = "another text"; })},
    {"some_removed", base, without(base, {1, 17, 18, 40})},
    {"all_removed", base, {}},
    {"from_nothing", {}, base},
    {"thread_changed", base, changed(base, 12, [](Message *m) { m->thread = 5; })},
    {"title_changed", base, changed(base, 30, [](Message *m) { m->title = "Brand new TITLE"; })},
    {"line_reaches_four_characters", changed(base, 10, [](Message *m) { m->lines.push_back("abc"); }),
     changed(base, 10, [](Message *m) { m->lines.push_back("abcd"); })},
    {"line_falls_below_four_characters", changed(base, 10, [](Message *m) { m->lines.push_back("wxyz"); }),
     changed(base, 10, [](Message *m) { m->lines.push_back("wxy"); })},
    {"last_holder_of_a_line_removed", changed(base, 22, [](Message *m) { m->lines.push_back("only here once"); }),
     base},
    {"long_message_moves_the_boundaries",
     base, changed(base, 8, [](Message *m) { m->lines.push_back(std::string(900, 'q') + " long"); })},
    {"many_new_keys_more_shards", board_of(1, 4),
     joined(board_of(1, 4), changed(changed(board_of(5, 6), 5,
                                            [](Message *m) {
                                                // Adds 26 lines, from "key aaza" to "key zzzz", each
                                                // with character sequences of its own, so that four
                                                // messages growing to six bring enough new keys to
                                                // raise the shard counts.
                                                for (char c = 'a'; c <= 'z'; c++)
                                                    m->lines.push_back(std::string("key ") + c + c + "z" + c);
                                            }),
                                    6, [](Message *m) { m->lines.push_back("0123456789 ABCDEFGHIJ !#$%&()*+"); })),
     true},
    {"many_keys_gone_fewer_shards", board_of(1, 40), board_of(1, 3), true},
};

class IndexUpdate : public testing::TestWithParam<std::tuple<UpdateCase, Targets>> {};

TEST_P(IndexUpdate, WritesTheBytesOfAFreshBuild)
{
    const UpdateCase &c = std::get<0>(GetParam());
    const Targets &targets = std::get<1>(GetParam());
    SearchMemoryFiles fresh, updated;
    SearchSummary fresh_summary, updated_summary;
    build(c.after, targets, &fresh, &fresh_summary);
    std::vector<std::string> kept;
    update(c.before, c.after, targets, &updated, &updated_summary, &kept);
    // The helpers stop at their own failed ASSERT and return, so without this check the
    // comparisons would run on half-filled results.
    ASSERT_FALSE(HasFailure());
    // Shows that the case does what it is there for. Only the tiny targets, with a text target of
    // 700, are held to it; under the usual ones the counts need not differ.
    if (c.bits_change && targets.text < 1000) {
        SearchMemoryFiles before;
        SearchSummary before_summary;
        build(c.before, targets, &before, &before_summary);
        EXPECT_NE(before_summary.shard_bits, fresh_summary.shard_bits);
        EXPECT_NE(before_summary.line_shard_bits, fresh_summary.line_shard_bits);
    }
    // Compares both names and bytes, so a file too many or too few fails as well as a file that
    // differs.
    EXPECT_EQ(updated.files, fresh.files);
    EXPECT_EQ(updated_summary.shard_bits, fresh_summary.shard_bits);
    EXPECT_EQ(updated_summary.line_shard_bits, fresh_summary.line_shard_bits);
    EXPECT_EQ(updated_summary.result_span_bits, fresh_summary.result_span_bits);
    EXPECT_EQ(updated_summary.text_firsts, fresh_summary.text_firsts);
    // The members listed share one type, which the braced list needs to deduce the type of figure.
    // The shard bits and the list of first numbers are compared one by one above.
    for (auto figure : {&SearchSummary::messages, &SearchSummary::keys, &SearchSummary::postings,
                        &SearchSummary::posting_bytes, &SearchSummary::text_bytes, &SearchSummary::lines,
                        &SearchSummary::line_bytes, &SearchSummary::result_shards, &SearchSummary::result_bytes})
        EXPECT_EQ(updated_summary.*figure, fresh_summary.*figure);
}

// Each of the 15 cases runs with both sets of targets, which makes 30 tests. The small set cuts
// these boards into many files, so that boundaries and shard counts move; the large one has
// targets in KiB and MiB.
INSTANTIATE_TEST_SUITE_P(
    Table, IndexUpdate,
    testing::Combine(testing::ValuesIn(update_cases),
                     testing::Values(Targets{100, 300, 200, 700, 300}, Targets{64u << 20, 256u << 10, 32u << 10,
                                                                               1u << 20, 128u << 10})),
    [](const testing::TestParamInfo<std::tuple<UpdateCase, Targets>> &info) {
        // The suffix keeps the two runs of a case apart, since names within a suite must be
        // unique. The limit of 1000 lies between the text targets of 700 and 1 MiB.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param).text < 1000 ? "_tiny_shards" : "_usual_shards");
    });

// Rewrites an index's line shards as the writer before this one wrote them: each line whole, in the
// order of its hash, and the posting shards' mean of a line shard from those bytes.
void write_line_shards_whole(SearchMemoryFiles *files)
{
    // Sums over all line shards, needed for the mean that the second loop writes into the posting
    // shards.
    uint64_t entry_bytes = 0, shards = 0;
    for (auto &file : files->files) {
        if (file.first.compare(0, 8, "search/l") != 0)
            continue;
        uint32_t shard = 0;
        std::vector<std::pair<std::string, std::string>> entries;
        ASSERT_TRUE(read_line_shard(file.second, &shard, &entries)) << file.first;
        // Orders by hash, and by the text itself where two hashes are equal, so that the result
        // does not depend on the order in which the entries were read.
        std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
            uint32_t x = line_hash(a.first.data(), a.first.size()), y = line_hash(b.first.data(), b.first.size());
            return x != y ? x < y : a.first < b.first;
        });
        std::string body;
        for (const auto &entry : entries) {
            // append_js_string writes the quotes around the line, while the code gets its quotes
            // here.
            append_js_string(entry.first.data(), entry.first.size(), &body);
            body += ",\"" + entry.second + "\",\n";
        }
        file.second = "searchLines(" + std::to_string(shard) + ",[\n" + body + "]);\n";
        // Counts the entries only, without the call around them.
        entry_bytes += body.size();
        shards++;
    }
    // Guards the division below, which rounds down: 450 bytes in 4 shards give 112.
    ASSERT_GT(shards, 0u);
    std::string mean = std::to_string(entry_bytes / shards);
    for (auto &file : files->files) {
        // A digit right after "search/" marks a posting shard; the line, text and result shards
        // have a letter there.
        if (file.first.compare(0, 7, "search/") != 0 || file.first[7] < '0' || file.first[7] > '9')
            continue;
        // Finds the number that follows the last string of the file: the search from the end stops
        // at the closing quote, comma and newline, and adding 3 steps over them. The digits up to
        // the next comma are then replaced, whatever their count.
        size_t at = file.second.rfind("\",\n") + 3;
        file.second.replace(at, file.second.find(',', at) - at, mean);
    }
}

// An index whose line shards hold their lines whole, as the writer before this one wrote them, is
// updated to the bytes of a fresh build.
TEST(IndexUpdate, RewritesTheLineShardsOfTheWriterBefore)
{
    for (const Targets &targets : {Targets{100, 300, 200, 700, 300}, Targets{64u << 20, 256u << 10, 32u << 10,
                                                                          1u << 20, 128u << 10}}) {
        for (const UpdateCase &c : update_cases) {
            // An empty old board has no lines whose shards could be rewritten.
            if (c.before.empty())
                continue;
            SearchMemoryFiles fresh, updated, aged;
            SearchSummary fresh_summary, updated_summary, aged_summary;
            build(c.after, targets, &fresh, &fresh_summary);
            // This copy only proves that the rewriting yields the older form. The update below
            // builds its own old index and ages it through the callback.
            build(c.before, targets, &aged, &aged_summary);
            write_line_shards_whole(&aged);
            ASSERT_FALSE(HasFailure());
            ASSERT_EQ(aged.files["search/l000.js"].compare(0, 12, "searchLines("), 0) << c.name;
            std::vector<std::string> kept;
            update(c.before, c.after, targets, &updated, &updated_summary, &kept, write_line_shards_whole);
            ASSERT_FALSE(HasFailure()) << c.name;
            EXPECT_EQ(updated.files, fresh.files) << c.name;
            EXPECT_EQ(updated_summary.line_bytes, fresh_summary.line_bytes) << c.name;
        }
    }
}

// Messages appended at the end keep every text shard before the last one as it is.
TEST(IndexUpdate, KeepsTheTextShardsBeforeTheFirstChange)
{
    Targets tiny{100, 300, 200, 700, 300};
    SearchMemoryFiles fresh, updated;
    SearchSummary fresh_summary, updated_summary;
    build(board_of(1, 47), tiny, &fresh, &fresh_summary);
    std::vector<std::string> kept;
    update(base, board_of(1, 47), tiny, &updated, &updated_summary, &kept);
    ASSERT_FALSE(HasFailure());
    // With only a few shards there would be little to keep, and the comparison below would show
    // nothing.
    ASSERT_GT(fresh_summary.text_firsts.size(), 4u);
    std::vector<std::string> expected;
    size_t last_old = 0;
    // Finds the shard in which message 40, the last old one, falls. With first numbers 1, 9, 17,
    // 33, 41 the loop stops at index 3, as 33 is not above 40 but 41 is. Shards 0 to 2 are then
    // expected to be kept, and shard 3 is not, since appended messages may join it.
    while (last_old + 1 < fresh_summary.text_firsts.size() && fresh_summary.text_firsts[last_old + 1] <= 40)
        last_old++;
    for (size_t s = 0; s < last_old; s++) {
        char name[32];
        snprintf(name, sizeof name, "search/t%03zu.js", s);
        expected.push_back(name);
    }
    // Compares the order too: the files are kept from the first shard upwards, and no file of
    // another kind is among them.
    EXPECT_EQ(kept, expected);
}

// A change in the middle that keeps the record's size rewrites only the text shard that holds it.
TEST(IndexUpdate, KeepsTheTextShardsAfterTheCutMeetsTheOldOne)
{
    Targets tiny{100, 300, 200, 700, 300};
    Board after = changed(base, 12, [](Message *m) { m->lines[2] = "no"; });  // as long as before
    SearchMemoryFiles updated;
    SearchSummary summary;
    std::vector<std::string> kept;
    update(base, after, tiny, &updated, &summary, &kept);
    ASSERT_FALSE(HasFailure());
    // Every text shard but one is kept. Since the new line is as long as the old one, the cuts
    // after it fall where they did.
    EXPECT_EQ(kept.size() + 1, summary.text_firsts.size());
}

// Files that are not as the writer writes them are refused, with the file named.
TEST(IndexUpdate, RefusesADamagedIndex)
{
    SearchMemoryFiles files;
    SearchSummary summary;
    build(base, Targets{100, 300, 200, 700, 300}, &files, &summary);
    // One edit to the bytes of one file. The edits work on a copy, so each round starts from an
    // intact index.
    struct Damage {
        const char *file;
        std::function<void(std::string *)> change;
    };
    // The offset of 18 in the last row is the length of the attribute's name with its equals sign
    // and quote, so the first digit of the first number is overwritten.
    const Damage damages[] = {
        {"search/000.js", [](std::string *s) { s->resize(s->size() - 3); }},
        {"search/l000.js", [](std::string *s) { (*s)[s->find('"')] = '\''; }},
        // The first line of a shard shares more than the nothing before it.
        {"search/l000.js", [](std::string *s) { s->replace(s->find("[\n\"A"), 3, "[\n\"Z"); }},
        {"search/r000.js", [](std::string *s) { s->insert(s->find("[\n") + 2, "x"); }},
        {"search.html", [](std::string *s) { s->replace(s->find("data-text-firsts=\"") + 18, 1, "x"); }},
    };
    SearchIndex page;
    page.summary = summary;
    for (const Damage &d : damages) {
        TempDir dir;
        std::filesystem::create_directory(dir / "search");
        ASSERT_TRUE(search_write_page(&page, dir.path.c_str(), "board"));
        // The page is written straight to disk and is not in the map of files, so its damage is
        // applied here rather than in the loop below.
        if (std::string(d.file) == "search.html") {
            std::string bytes = read_file(dir / d.file);
            d.change(&bytes);
            std::ofstream(dir / d.file, std::ios::binary) << bytes;
        }
        std::vector<std::string> names = {"search.html"};
        for (const auto &file : files.files) {
            std::string bytes = file.second;
            if (file.first == d.file)
                d.change(&bytes);
            std::ofstream(dir / file.first, std::ios::binary) << bytes;
            names.push_back(file.first);
        }
        SearchUpdate old;
        EXPECT_FALSE(search_update_load(&old, dir.path.c_str(), names)) << d.file;
        // The message must name the very file that was damaged, not just report that loading
        // failed.
        EXPECT_EQ(old.error, "cannot read " + dir.path + "/" + d.file + " as an index file");
        // The update is released after a failed load as well as after a successful one.
        search_update_free(&old);
    }
    // A gap in the shards' numbers.
    std::vector<std::string> names;
    for (const auto &file : files.files)
        if (file.first != "search/l001.js")
            names.push_back(file.first);
    SearchUpdate old;
    // No directory of this name is made here, and the error expected speaks of the set of files,
    // not of one that cannot be read: the list of names is judged before files are opened.
    EXPECT_FALSE(search_update_load(&old, "nowhere", names));
    EXPECT_EQ(old.error, "the index's files are not all there");
}

}  // namespace
