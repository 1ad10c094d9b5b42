// The thread rule: parents found through records the export leaves out,
// cycles, replies to themselves, to later numbers and past the end, the
// bound on the records passed, the ancestors a mail message names, and the
// table read from an index file with a selection and a deletion mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/threads.h"
#include "test_support.h"
#include "util/memory.h"
#include "util/platform.h"

namespace {

const bool held = true;
const bool out = false;

// One record of a table: its stored reply number and whether the export holds it.
struct Record {
    int32_t reply_to;
    bool held;
};

// Builds and finishes the table of records 1, 2, ... in order.
void fill(ThreadTable *table, const std::vector<Record> &records)
{
    thread_table_start(table, static_cast<uint32_t>(records.size()));
    for (size_t i = 0; i < records.size(); i++)
        thread_table_set(table, static_cast<uint32_t>(i + 1), records[i].reply_to, records[i].held);
    thread_table_finish(table);
}

// Every held record's place as "number:parent/root", separated by spaces.
std::string places(const ThreadTable &table, const std::vector<Record> &records)
{
    std::string shown;
    for (size_t i = 0; i < records.size(); i++) {
        if (!records[i].held)
            continue;
        uint32_t number = static_cast<uint32_t>(i + 1);
        ThreadPlace place = thread_place(&table, number, records[i].reply_to);
        shown += (shown.empty() ? "" : " ") + std::to_string(number) + ":" + std::to_string(place.parent) + "/" +
                 std::to_string(place.root);
    }
    return shown;
}

struct PlaceCase {
    const char *name;
    std::vector<Record> records;   // records 1, 2, ...
    const char *places;            // of the held ones, "number:parent/root"
};

void PrintTo(const PlaceCase &c, std::ostream *os)
{
    *os << c.name;
}

class ThreadPlaces : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ThreadPlaces, EachHeldMessageHangsUnderItsNearestHeldAncestor)
{
    const PlaceCase &c = GetParam();
    ThreadTable table;
    fill(&table, c.records);
    EXPECT_EQ(places(table, c.records), c.places);
    // The list form gives the same parents, by index.
    std::vector<uint32_t> numbers;
    std::vector<int32_t> replies;
    for (size_t i = 0; i < c.records.size(); i++)
        if (c.records[i].held) {
            numbers.push_back(static_cast<uint32_t>(i + 1));
            replies.push_back(c.records[i].reply_to);
        }
    std::vector<int32_t> parents = thread_parents(&table, numbers, replies);
    for (size_t i = 0; i < numbers.size(); i++) {
        uint32_t parent = thread_place(&table, numbers[i], replies[i]).parent;
        EXPECT_EQ(parents[i] < 0 ? 0u : numbers[static_cast<size_t>(parents[i])], parent) << "message " << numbers[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ThreadPlaces,
    ::testing::Values(
        PlaceCase{"Empty", {}, ""},
        PlaceCase{"Branches", {{0, held}, {1, held}, {1, held}, {2, held}}, "1:0/1 2:1/1 3:1/1 4:2/1"},
        // 4 answers 3, which is left out and answers 2.
        PlaceCase{"ThroughOneLeftOut", {{0, held}, {1, held}, {2, out}, {3, held}}, "1:0/1 2:1/1 4:2/1"},
        PlaceCase{"ThroughSeveralLeftOut", {{0, held}, {1, out}, {2, out}, {3, out}, {4, held}}, "1:0/1 5:1/1"},
        // Nothing held up the chain: the message begins a thread.
        PlaceCase{"OnlyLeftOutAbove", {{0, out}, {1, out}, {2, held}, {3, held}}, "3:0/3 4:3/3"},
        PlaceCase{"SelfReplies", {{1, held}, {2, held}, {2, held}}, "1:0/1 2:0/2 3:2/2"},
        PlaceCase{"ForwardReply", {{3, held}, {1, held}, {0, held}}, "1:0/1 2:1/1 3:0/3"},
        // 1 and 2 answer each other: the forward step is cut, 2 hangs under 1.
        PlaceCase{"CycleOfTwo", {{2, held}, {1, held}}, "1:0/1 2:1/1"},
        // 4 answers 3, left out, which answers 4 again: the cycle is cut before 3 finds anything.
        PlaceCase{"CycleThroughLeftOut", {{0, held}, {1, held}, {4, out}, {3, held}}, "1:0/1 2:1/1 4:0/4"},
        PlaceCase{"CycleOfThree", {{3, held}, {1, held}, {2, held}}, "1:0/1 2:1/1 3:2/1"},
        PlaceCase{"PastTheEnd", {{0, held}, {9, held}, {2, held}}, "1:0/1 2:0/2 3:2/2"},
        PlaceCase{"NegativeOrNone", {{-1, held}, {-32768, held}, {0, held}}, "1:0/1 2:0/2 3:0/3"},
        // The root follows the held parents, not the records left out.
        PlaceCase{"DeepThread", {{0, held}, {1, held}, {2, out}, {3, held}, {4, out}, {5, held}},
                  "1:0/1 2:1/1 4:2/1 6:4/1"}),
    [](const ::testing::TestParamInfo<PlaceCase> &info) { return std::string(info.param.name); });

TEST(ThreadPlaces, TheWayUpPassesAtMostTheBoundOfLeftOutRecords)
{
    // 1 is held; 2 to L + 2 are left out, each answering the one before.
    const uint32_t bound = thread_gap_limit;
    std::vector<Record> records = {{0, held}};
    for (uint32_t n = 2; n <= bound + 2; n++)
        records.push_back({static_cast<int32_t>(n - 1), out});
    records.push_back({static_cast<int32_t>(bound + 1), held});  // passes 2 to L + 1: the bound itself
    records.push_back({static_cast<int32_t>(bound + 2), held});  // passes one more
    ThreadTable table;
    fill(&table, records);
    uint32_t at_bound = bound + 3, past = bound + 4;
    EXPECT_EQ(thread_place(&table, at_bound, records[at_bound - 1].reply_to).parent, 1u);
    EXPECT_EQ(thread_place(&table, past, records[past - 1].reply_to).parent, 0u);
    EXPECT_EQ(thread_place(&table, past, records[past - 1].reply_to).root, past);
}

TEST(ThreadPlaces, MessagesPastTheTableHangUnderTheRecordsTheyAnswer)
{
    ThreadTable table;
    fill(&table, {{0, held}, {1, out}});
    EXPECT_EQ(thread_place(&table, 40000, 2).parent, 1u);
    EXPECT_EQ(thread_place(&table, 40000, 2).root, 1u);
    EXPECT_EQ(thread_place(&table, 40000, 3).parent, 0u);   // past the end of the base
    EXPECT_EQ(thread_place(&table, 40000, 3).root, 40000u);
}

struct ListCase {
    const char *name;
    std::vector<uint32_t> numbers;
    std::vector<int32_t> reply_to;
    std::vector<int32_t> parents;
};

class ThreadParentsOfAList : public ::testing::TestWithParam<ListCase> {};

TEST_P(ThreadParentsOfAList, WithoutATableTheListIsTheWholeBase)
{
    const ListCase &c = GetParam();
    EXPECT_EQ(thread_parents(nullptr, c.numbers, c.reply_to), c.parents);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ThreadParentsOfAList,
    ::testing::Values(ListCase{"Empty", {}, {}, {}},
                      ListCase{"Branches", {1, 2, 3, 4}, {0, 1, 1, 2}, {-1, 0, 0, 1}},
                      ListCase{"Chain", {1, 2, 3}, {0, 1, 2}, {-1, 0, 1}},
                      ListCase{"GapsInTheNumbers", {2, 5, 9}, {0, 2, 5}, {-1, 0, 1}},
                      ListCase{"MissingParent", {1, 3}, {0, 2}, {-1, -1}},
                      ListCase{"ParentBeyondTheBase", {1, 2}, {0, 32767}, {-1, -1}},
                      ListCase{"ForwardReplyToAMessageThatIsThere", {1, 2, 3}, {3, 1, 0}, {-1, 0, -1}},
                      ListCase{"ReplyToItself", {5}, {5}, {-1}},
                      ListCase{"NegativeReply", {1, 2}, {0, -1}, {-1, -1}},
                      ListCase{"ReplyToTheFirstOfMany", {1, 2, 3, 4, 5}, {0, 1, 1, 1, 1}, {-1, 0, 0, 0, 0}},
                      ListCase{"LargestNumbers", {32766, 32767}, {0, 32766}, {-1, 0}},
                      ListCase{"FarPastWhatAReplyCanName", {1, 40000, 40001}, {0, 1, 32767}, {-1, 0, -1}}),
    [](const ::testing::TestParamInfo<ListCase> &info) { return std::string(info.param.name); });

TEST(ThreadAncestors, OldestFirstAndTheOldestKeptWhenTrimmed)
{
    // 1 <- 2 <- 3 (left out) <- 4 <- 5; 6 answers nothing; 7 answers a later one.
    ThreadTable table;
    fill(&table, {{0, held}, {1, held}, {2, out}, {3, held}, {4, held}, {0, held}, {8, held}, {7, held}});
    using Numbers = std::vector<uint32_t>;
    EXPECT_EQ(thread_ancestors(&table, 5, 4, 20), (Numbers{1, 2, 3, 4}));
    EXPECT_EQ(thread_ancestors(&table, 4, 3, 20), (Numbers{1, 2, 3}));
    EXPECT_EQ(thread_ancestors(&table, 5, 4, 4), (Numbers{1, 2, 3, 4}));
    EXPECT_EQ(thread_ancestors(&table, 5, 4, 3), (Numbers{1, 3, 4}));
    EXPECT_EQ(thread_ancestors(&table, 5, 4, 2), (Numbers{1, 4}));
    EXPECT_EQ(thread_ancestors(&table, 5, 4, 1), (Numbers{1}));
    EXPECT_EQ(thread_ancestors(&table, 6, 0, 20), Numbers{});
    EXPECT_EQ(thread_ancestors(&table, 7, 8, 20), Numbers{});
    EXPECT_EQ(thread_ancestors(&table, 8, 7, 20), Numbers{7});
    EXPECT_EQ(thread_ancestors(&table, 9, 30, 20), Numbers{});       // past the end
    EXPECT_EQ(thread_ancestors(&table, 40000, 5, 20), (Numbers{1, 2, 3, 4, 5}));
}

// A base of records from a table: each record's reply number and deletion flags.
struct Stored {
    int32_t reply_to;
    uint8_t flags;
};

TEST(ThreadTableRead, TheSelectionAndTheDeletionModeDecideWhatIsHeld)
{
    const uint8_t L = logically_deleted_flag, P = logically_deleted_flag | physically_deleted_flag;
    // 1 <- 2 (deleted) <- 3 <- 4 (deleted and removed) <- 5; 6 <- 7.
    const Stored stored[] = {{0, 0}, {1, L}, {2, 0}, {3, P}, {4, 0}, {0, 0}, {6, 0}};
    std::vector<Message> messages;
    for (const Stored &s : stored) {
        Message m;
        m.fields.reply_to = static_cast<uint16_t>(s.reply_to);
        m.fields.flags = s.flags;
        m.text = "x";
        messages.push_back(m);
    }
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(messages)));
    FILE *idx = open_binary_stream((dir / "MAIN.IDX").c_str());
    ASSERT_NE(idx, nullptr);
    struct Case {
        const char *script;
        DeletedMode mode;
        const char *places;        // "number:parent/root" of each record 1-7 as if held
    };
    const Case cases[] = {
        {"1-", deleted_none, "1:0/1 2:1/1 3:1/1 4:3/1 5:3/1 6:0/6 7:6/6"},
        {"1-", deleted_logical, "1:0/1 2:1/1 3:2/1 4:3/1 5:3/1 6:0/6 7:6/6"},
        {"1-", deleted_all, "1:0/1 2:1/1 3:2/1 4:3/1 5:4/1 6:0/6 7:6/6"},
        {"3-7", deleted_all, "1:0/1 2:0/2 3:0/3 4:3/3 5:4/3 6:0/6 7:6/6"},
        {"5,1,9-", deleted_none, "1:0/1 2:1/1 3:1/1 4:1/1 5:1/1 6:0/6 7:0/7"},
        {"1-3,2-4,6", deleted_all, "1:0/1 2:1/1 3:2/1 4:3/1 5:4/1 6:0/6 7:6/6"},
    };
    for (const Case &c : cases) {
        RangeList ranges = {};
        ASSERT_EQ(parse_ranges(c.script, &ranges, long_number_limit), 0) << c.script;
        ThreadTable table;
        thread_table_read(&table, idx, &ranges, c.mode);
        EXPECT_EQ(table.count, 7u);
        std::string shown;
        for (uint32_t n = 1; n <= 7; n++) {
            ThreadPlace place = thread_place(&table, n, stored[n - 1].reply_to);
            shown += (n > 1 ? " " : "") + std::to_string(n) + ":" + std::to_string(place.parent) + "/" +
                     std::to_string(place.root);
        }
        EXPECT_EQ(shown, c.places) << c.script << " mode " << c.mode;
        xfree(ranges.ranges);
    }
    fclose(idx);
}

}  // namespace
