// The record loop end to end: the walk over the ranges and the record count,
// the deletion filters, what -n and -b leave, and the IDX file's failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "numbered_base.h"
#include "test_support.h"

namespace {

struct WalkCase {
    int records;
    const char *script;
    std::vector<int> messages;
};

std::ostream &operator<<(std::ostream &os, const WalkCase &c)
{
    return os << c.script << " over " << c.records << " records";
}

class RangeWalk : public testing::TestWithParam<WalkCase> {};

// Every message of a range is written in full with the record count of the base.
TEST_P(RangeWalk, WritesMessagesInRangeOrder)
{
    const WalkCase &c = GetParam();
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(numbered_messages(c.records))));
    RunResult r = run_in(dir, {"--", c.script, "MAIN"});
    EXPECT_EQ(r, (RunResult{numbered_blocks(c.messages, c.records), "", 0}));
}

INSTANTIATE_TEST_SUITE_P(Table, RangeWalk,
                         testing::Values(WalkCase{10, "1-", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                                         WalkCase{10, "1-32767", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                                         WalkCase{10, "-", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                                         WalkCase{3, "5", {}}, WalkCase{3, "3-7,1", {3, 1}},
                                         WalkCase{10, "1-3,2-4", {1, 2, 3, 2, 3, 4}},
                                         WalkCase{10, "3-5,1", {3, 4, 5, 1}}, WalkCase{10, "8-12,9", {8, 9, 10, 9}},
                                         WalkCase{1, "1,1,1", {1, 1, 1}}));

// An IDX file of many identical records; the BBS file is empty and every text too.
std::string many_records(int count)
{
    Message m;
    m.fields.title = "Same";
    std::string record = build_base({m}).idx;
    std::string idx;
    idx.reserve(record.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        idx += record;
    return idx;
}

std::string same_block(const char *numbers)
{
    return crlf(sjis(std::string("== \b\n") + numbers +
                     " Same                                                         \n"
                     "          :                      1996-01-01(日) 00:00:00          0bytes    \n"
                     "-- \b\n"));
}

class LargeIndex : public testing::TestWithParam<int> {};

// The last visited number is 32767: the walk ends there without wrapping, and a
// base of more records than a count holds shows the count 32767.
TEST_P(LargeIndex, StopsAtTheHighestNumber)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "MAIN.IDX", many_records(GetParam())));
    ASSERT_TRUE(write_file(dir / "MAIN.BBS", ""));
    RunResult r = run_in(dir, {"1,32767-", "MAIN"});
    EXPECT_TRUE(r.out == same_block("[    1/32767]") + same_block("[32767/32767]")) << r.out.substr(0, 2000);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeIndex, testing::Values(32767, 32768, 40000, 65537));

// Messages 1 to 4: not deleted, logically deleted, physically deleted, both.
struct FilterCase {
    std::vector<std::string> options;
    std::vector<int> messages;
};

std::ostream &operator<<(std::ostream &os, const FilterCase &c)
{
    for (const std::string &o : c.options)
        os << o << ' ';
    return os;
}

class DeletionFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(DeletionFilter, PassesOverDeletedMessages)
{
    const uint16_t flags[4] = {0, logically_deleted_flag, physically_deleted_flag,
                               logically_deleted_flag | physically_deleted_flag};
    std::vector<Message> messages = numbered_messages(4);
    for (int i = 0; i < 4; i++)
        messages[static_cast<size_t>(i)].fields.flags = flags[i];
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(messages)));
    std::vector<std::string> args = GetParam().options;
    args.push_back("1-");
    args.push_back("MAIN");
    RunResult r = run_in(dir, args);
    std::string expected;
    for (int n : GetParam().messages)
        expected += numbered_block(n, 4, flags[n - 1]);
    EXPECT_EQ(r, (RunResult{expected, "", 0}));
}

INSTANTIATE_TEST_SUITE_P(Table, DeletionFilter,
                         testing::Values(FilterCase{{}, {1}}, FilterCase{{"-d"}, {1, 2}},
                                         FilterCase{{"-D"}, {1, 2, 3, 4}}, FilterCase{{"-d", "-D"}, {1, 2, 3, 4}},
                                         FilterCase{{"-D", "-d"}, {1, 2, 3, 4}}, FilterCase{{"-dD"}, {1, 2, 3, 4}}));

// With -n and -b only the attached data of the selected messages is written.
TEST(RecordLoop, NoTextWithBinaryWritesOnlyDataFiles)
{
    std::vector<Message> messages = numbered_messages(3);
    for (int n : {2, 3}) {
        Message &m = messages[static_cast<size_t>(n - 1)];
        m.fields.flags = binary_flag;
        m.fields.binary_name = "DATA" + std::to_string(n) + ".BIN";
        m.binary = "attached data of message " + std::to_string(n);
    }
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(messages)));
    RunResult r = run_in(dir, {"-n", "-b", "1-2", "MAIN"});
    EXPECT_EQ(r, (RunResult{"", "", 0}));
    EXPECT_EQ(read_file(dir / "DATA2.BIN"), "attached data of message 2");
    EXPECT_EQ(read_file(dir / "DATA3.BIN"), "<missing>");
}

// The headers still waiting in the output buffer are written when the missing
// BBS file ends the run.
TEST(RecordLoop, BufferedHeadersSurviveTheBbsError)
{
    std::vector<Message> messages = numbered_messages(3);
    messages[2].fields.flags = binary_flag;
    messages[2].fields.binary_name = "DATA.BIN";
    messages[2].binary = "data";
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "MAIN.IDX", build_base(messages).idx));
    RunResult r = run_in(dir, {"-t", "-b", "1-", "MAIN"});
    EXPECT_EQ(r, (RunResult{numbered_headers({1, 2}, 3) + numbered_header(3, 3) +
                                "BIN: DATA.BIN               4bytes  DL:     0\r\n",
                            cannot_open("BBS", "MAIN.BBS"),
                            1}));
    EXPECT_EQ(read_file(dir / "DATA.BIN"), "<missing>");
}

// An empty range list still opens the IDX file: with the base nothing is
// written, without it the open error comes.
struct EmptyListCase {
    std::vector<std::string> args;
    bool base_present;
};

std::ostream &operator<<(std::ostream &os, const EmptyListCase &c)
{
    for (const std::string &a : c.args)
        os << '"' << a << "\" ";
    return os << (c.base_present ? "with base" : "without base");
}

class EmptyRangeList : public testing::TestWithParam<EmptyListCase> {};

TEST_P(EmptyRangeList, StillOpensTheIndex)
{
    TempDir dir;
    if (GetParam().base_present) {
        ASSERT_TRUE(write_base(dir / "MAIN", build_base(numbered_messages(3))));
    }
    ASSERT_TRUE(write_file(dir / "EMPTY.TXT", "# nothing\n\n"));
    RunResult r = run_in(dir, GetParam().args);
    EXPECT_EQ(r, (RunResult{"",
                            GetParam().base_present ? "" : cannot_open("IDX", "MAIN.IDX"),
                            GetParam().base_present ? 0 : 1}));
}

INSTANTIATE_TEST_SUITE_P(Table, EmptyRangeList,
                         testing::Values(EmptyListCase{{"", "MAIN"}, true}, EmptyListCase{{"", "MAIN"}, false},
                                         EmptyListCase{{"# 1-3", "MAIN"}, false},
                                         EmptyListCase{{"-f", "EMPTY.TXT", "MAIN"}, true},
                                         EmptyListCase{{"-f", "EMPTY.TXT", "MAIN"}, false}));

// A trailing partial record is neither counted nor read.
struct LengthCase {
    int records;
    size_t extra_bytes;
};

std::ostream &operator<<(std::ostream &os, const LengthCase &c)
{
    return os << c.records << " records and " << c.extra_bytes << " bytes";
}

class PartialRecord : public testing::TestWithParam<LengthCase> {};

TEST_P(PartialRecord, IsNotCounted)
{
    const LengthCase &c = GetParam();
    BaseBytes base = build_base(numbered_messages(c.records));
    // The partial record is a copy of the start of record 1, so reading it would show.
    base.idx += build_base(numbered_messages(1)).idx.substr(0, c.extra_bytes);
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", base));
    RunResult r = run_in(dir, {"1-", "MAIN"});
    std::vector<int> all;
    for (int n = 1; n <= c.records; n++)
        all.push_back(n);
    EXPECT_EQ(r, (RunResult{numbered_blocks(all, c.records), "", 0}));
}

INSTANTIATE_TEST_SUITE_P(Table, PartialRecord,
                         testing::Values(LengthCase{3, 100}, LengthCase{3, 1}, LengthCase{2, 127}, LengthCase{0, 127},
                                         LengthCase{0, 0}));

class UnopenableIndex : public testing::TestWithParam<bool> {};

// An IDX file that is missing, or a directory of its name, cannot be opened.
TEST_P(UnopenableIndex, IsReported)
{
    TempDir dir;
    if (GetParam()) {
        ASSERT_EQ(mkdir((dir / "MAIN.IDX").c_str(), 0755), 0);
    }
    ASSERT_TRUE(write_file(dir / "MAIN.BBS", "text"));
    RunResult r = run_in(dir, {"1-", "MAIN"});
    EXPECT_EQ(r, (RunResult{"", cannot_open("IDX", "MAIN.IDX"), 1}));
}

INSTANTIATE_TEST_SUITE_P(MissingOrDirectory, UnopenableIndex, testing::Bool());

}  // namespace
