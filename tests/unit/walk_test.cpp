// The record walk with 32-bit numbers: sparse index files far past 32767
// records, ranges up to the highest number, a file that grows between
// ranges, and the range scripts with 32-bit bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/walk.h"
#include "test_support.h"
#include "util/memory.h"
#include "util/platform.h"

namespace {

// Writes record number (from 1) titled by the text at its place in the file, leaving a hole before it.
void put_record(const std::string &path, uint32_t number, const std::string &title)
{
    // The title is the one field set here, so it is what tells one record from another when a walk
    // is read back.
    RecordFields fields;
    fields.title = title;
    std::string record = encode_record(fields);
    // The file is created but not truncated, so repeated calls add records to the same index, even
    // while a stream has it open. CountsAnewForEveryRange relies on this to make the file grow in
    // the middle of a walk.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Numbers start at 1, so record 1 lies at offset 0, and a number of 0 would wrap round. The
    // cast comes before the multiplication so that the product is computed as off_t and not in 32
    // bits, which high record numbers would overflow.
    off_t offset = static_cast<off_t>(number - 1) * index_record_size;
    // Writing past the end leaves a gap that reads back as zero bytes. That is why a record that
    // was not written, such as 32767 below, still shows up in a walk, with an empty title.
    ASSERT_EQ(pwrite(fd, record.data(), record.size(), offset), static_cast<ssize_t>(record.size()));
    ASSERT_EQ(close(fd), 0);
}

// The numbers and titles a walk gives, "number:title" each.
std::vector<std::string> walked(FILE *idx, std::vector<Range> ranges, uint32_t highest)
{
    // The list borrows the vector's storage. The vector is a by-value parameter, so it outlives
    // the walk, and nothing here may pass the pointer to xfree, unlike the list that parse_ranges
    // fills further down.
    RangeList list = {ranges.data(), static_cast<int32_t>(ranges.size()), static_cast<int32_t>(ranges.size())};
    RecordWalk walk;
    walk_start(&walk, idx, &list, highest);
    std::vector<std::string> seen;
    uint32_t number;
    MessageHeader header;
    while (walk_next(&walk, &number, &header))
        seen.push_back(std::to_string(number) + ":" + header.title);
    return seen;
}

using Seen = std::vector<std::string>;

// The file ends at record 65537, so the range from 65536 to the limit gives just two records
// although its upper bound is far beyond the file. Ranges are taken in the order given, not
// sorted: record 1 is asked for last and comes out last.
TEST(RecordWalk, LongNumbersReachPastEveryShortLimit)
{
    TempDir dir;
    std::string path = dir / "MAIN.IDX";
    put_record(path, 1, "first");
    put_record(path, 32768, "a");
    put_record(path, 65536, "b");
    put_record(path, 65537, "c");
    FILE *idx = open_binary_stream(path.c_str());
    ASSERT_NE(idx, nullptr);
    EXPECT_EQ(walked(idx, {{32768, 32768}, {65536, long_number_limit}, {1, 1}}, long_number_limit),
              (Seen{"32768:a", "65536:b", "65537:c", "1:first"}));
    // With short numbers the same ranges stop at 32767, which is a hole here.
    EXPECT_EQ(walked(idx, {{32767, 32768}, {65536, 65537}, {1, 1}}, short_number_limit), (Seen{"32767:", "1:first"}));
    // The highest number itself ends the walk of its range, without wrapping round.
    EXPECT_EQ(walked(idx, {{long_number_limit, long_number_limit}, {1, 1}}, long_number_limit), (Seen{"1:first"}));
    fclose(idx);
}

TEST(RecordWalk, CountsAnewForEveryRange)
{
    TempDir dir;
    std::string path = dir / "MAIN.IDX";
    put_record(path, 1, "one");
    FILE *idx = open_binary_stream(path.c_str());
    ASSERT_NE(idx, nullptr);
    // Both ranges reach past the end of the file, so where they stop depends on the number of
    // records found and not on their bounds.
    std::vector<Range> ranges = {{1, 5}, {1, 5}};
    RangeList list = {ranges.data(), 2, 2};
    RecordWalk walk;
    walk_start(&walk, idx, &list, long_number_limit);
    uint32_t number;
    MessageHeader header;
    ASSERT_TRUE(walk_next(&walk, &number, &header));
    EXPECT_EQ(number, 1u);
    // The count is the number of records in the file as the current range sees it: 1 here, and 2
    // once the second range has begun after the file grew.
    EXPECT_EQ(walk.count, 1u);
    // The file grows while the first range is walked: only the second range sees it.
    put_record(path, 2, "two");
    // The first range still works with a count of 1, so it is over and the walk moves on to the
    // second range, which starts again at record 1.
    ASSERT_TRUE(walk_next(&walk, &number, &header));
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(walk.count, 2u);
    ASSERT_TRUE(walk_next(&walk, &number, &header));
    EXPECT_EQ(number, 2u);
    EXPECT_STREQ(header.title, "two");
    EXPECT_FALSE(walk_next(&walk, &number, &header));
    // Asking again after the end must go on returning false, not start the walk anew.
    EXPECT_FALSE(walk_next(&walk, &number, &header));
    fclose(idx);
}

// The flags of a record and whether each of the three deleted modes is expected to select it.
struct FilterCase {
    uint16_t flags;
    bool none, logical, all;
};

class RecordSelected : public testing::TestWithParam<FilterCase> {};

TEST_P(RecordSelected, FollowsTheDeletedMode)
{
    RecordFields fields;
    fields.flags = GetParam().flags;
    std::string bytes = encode_record(fields);
    MessageHeader header;
    // The flags go through the encoded record bytes and back, so the case also covers where the
    // encoder puts them and the decoder looks for them.
    decode_record(reinterpret_cast<const unsigned char *>(bytes.data()), &header);
    EXPECT_EQ(record_selected(&header, deleted_none), GetParam().none);
    EXPECT_EQ(record_selected(&header, deleted_logical), GetParam().logical);
    EXPECT_EQ(record_selected(&header, deleted_all), GetParam().all);
}

// Physical deletion outweighs logical: with both flags set the expectations equal those of the
// physical flag alone, and just deleted_all selects the record.
INSTANTIATE_TEST_SUITE_P(Flags, RecordSelected,
                         testing::Values(FilterCase{0, true, true, true},
                                         FilterCase{logically_deleted_flag, false, true, true},
                                         FilterCase{physically_deleted_flag, false, false, true},
                                         FilterCase{logically_deleted_flag | physically_deleted_flag, false, false, true}));

// A range script, the status parse_ranges must return for it, and the ranges that must be in the
// list afterwards, which are checked for refused scripts too.
struct LongScriptCase {
    std::string text;
    int status;
    std::vector<std::pair<uint32_t, uint32_t>> stored;
};

// GoogleTest finds this overload by argument lookup and uses it to name the parameter, so a
// failing case shows its script instead of a dump of the struct's bytes.
void PrintTo(const LongScriptCase &c, std::ostream *os)
{
    *os << testing::PrintToString(c.text);
}

class LongRanges : public testing::TestWithParam<LongScriptCase> {};

TEST_P(LongRanges, TakeBoundsUpToTheHighestNumber)
{
    // The list starts without storage. The parser allocates what it needs, and the test has to
    // release it.
    RangeList list = {nullptr, 0, 0};
    EXPECT_EQ(parse_ranges(GetParam().text.c_str(), &list, long_number_limit), GetParam().status);
    std::vector<std::pair<uint32_t, uint32_t>> stored;
    for (int32_t i = 0; i < list.count; i++)
        stored.emplace_back(list.ranges[i].first, list.ranges[i].last);
    EXPECT_EQ(stored, GetParam().stored);
    // This runs after refused scripts as well, because ranges stored before the bad one stay in
    // the list: "1,4294967296" returns 1 and still leaves {1, 1}.
    xfree(list.ranges);
}

// 4294967295 is the highest number accepted and one more is refused. Leading zeros do not count
// towards the size, a missing bound becomes 1 or the highest number, and 0 is refused because
// records are numbered from 1.
INSTANTIATE_TEST_SUITE_P(
    Bounds, LongRanges,
    testing::Values(LongScriptCase{"32768", 0, {{32768, 32768}}},
                    LongScriptCase{"5-", 0, {{5, long_number_limit}}},
                    LongScriptCase{"-", 0, {{1, long_number_limit}}},
                    LongScriptCase{"40000-70000", 0, {{40000, 70000}}},
                    LongScriptCase{"4294967295", 0, {{long_number_limit, long_number_limit}}},
                    LongScriptCase{"0004294967295-", 0, {{long_number_limit, long_number_limit}}},
                    LongScriptCase{"1,4294967296", 1, {{1, 1}}},
                    LongScriptCase{"99999999999999999999", 1, {}},
                    LongScriptCase{"0", 1, {}}));

}  // namespace
