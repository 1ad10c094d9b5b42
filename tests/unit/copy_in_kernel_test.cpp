// copy_in_kernel: where the copy lands, what is kept when the source ends
// early, and a target that allows no such copy; and copy_bytes to a pipe,
// which takes the chunked copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "base/text_copy.h"
#include "test_support.h"
#include "util/platform.h"

namespace {

struct KeptCase {
    const char *name;
    uint64_t size;      // bytes asked for, from offset 7 of a source of 7 + 30,000 bytes
    uint64_t unit;
    uint64_t expected;  // bytes copied and kept
};

void PrintTo(const KeptCase &c, std::ostream *os) { *os << c.name; }

class CopyInKernel : public testing::TestWithParam<KeptCase> {};

// The copy goes to the offset given, the target's position after what it
// already holds, and leaves the end of the target just after what it kept; a
// copy cut short moves the position there for the writes that go on, a whole
// one leaves it alone.
TEST_P(CopyInKernel, KeepsWholeUnitsAndPositionsTheTarget)
{
    const KeptCase &c = GetParam();
    TempDir dir;
    std::string source = "offset!" + pattern_bytes(30000, 0);
    ASSERT_TRUE(write_file(dir / "from", source));
    int from = open((dir / "from").c_str(), O_RDONLY);
    int to = open((dir / "to").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    ASSERT_EQ(write(to, "head", 4), 4);
    EXPECT_EQ(copy_in_kernel(from, 7, to, 4, c.size, c.unit), c.expected);
    off_t end = static_cast<off_t>(4 + c.expected);
    EXPECT_EQ(read_file(dir / "to").size(), static_cast<size_t>(end));
    EXPECT_EQ(lseek(to, 0, SEEK_CUR), c.expected == c.size ? 4 : end);
    ASSERT_EQ(pwrite(to, "tail", 4, end), 4);
    close(from);
    close(to);
    EXPECT_TRUE(read_file(dir / "to") == "head" + source.substr(7, c.expected) + "tail");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CopyInKernel,
    testing::Values(KeptCase{"Whole", 30000, 16384, 30000}, KeptCase{"Part", 20000, 16384, 20000},
                    KeptCase{"PastTheEndKeepsWholeUnits", 40000, 16384, 16384},
                    KeptCase{"PastTheEndByteUnits", 40000, 1, 30000}, KeptCase{"PastTheEndLessThanAUnit", 40000, 32768, 0},
                    KeptCase{"Nothing", 0, 16384, 0}),
    [](const testing::TestParamInfo<KeptCase> &info) { return std::string(info.param.name); });

TEST(CopyInKernel, PipeTargetCopiesNothing)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "from", pattern_bytes(100, 0)));
    int from = open((dir / "from").c_str(), O_RDONLY);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    EXPECT_EQ(copy_in_kernel(from, 0, pipe_ends[1], 0, 100, 1), 0u);
    close(pipe_ends[1]);
    char buffer[16];
    EXPECT_EQ(read(pipe_ends[0], buffer, sizeof buffer), 0);
    close(pipe_ends[0]);
    close(from);
}

// A pipe takes the chunked copy: every byte arrives, and a source that ends
// early drops its last short chunk, as for a file.
TEST(CopyBytes, ToAPipeTakesTheChunks)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "from", "xx" + pattern_bytes(40000, 0)));
    int from = open((dir / "from").c_str(), O_RDONLY);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_GE(fcntl(pipe_ends[1], F_SETPIPE_SZ, 1 << 17), 1 << 17);
    EXPECT_EQ(copy_bytes(from, 2, 40000, pipe_ends[1]), copy_complete);
    EXPECT_EQ(copy_bytes(from, 2, 40001, pipe_ends[1]), copy_read_short);
    close(pipe_ends[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<size_t>(n));
    close(pipe_ends[0]);
    close(from);
    EXPECT_TRUE(got == pattern_bytes(40000, 0) + pattern_bytes(40000, 0).substr(0, 32768)) << got.size() << " bytes";
}

}  // namespace
