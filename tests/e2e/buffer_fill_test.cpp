// Where a diagnostic lands among the bytes of standard output when both go
// to one file (2>&1): standard output is collected in a 1024-byte buffer that
// is filled and written whole, so before a warning there stand only whole
// buffers of it, unless a flush (around a message text) sent everything.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "numbered_base.h"
#include "test_support.h"

namespace {

enum class Split {
    whole_buffers,  // the warning follows the whole 1024-byte buffers of what came before
    everything,     // the warning follows everything that came before: it was flushed
};

struct FillCase {
    const char *name;
    int messages;                   // the last one has data stored as A.BIN, which is taken
    std::vector<std::string> args;  // before the script
    bool long_names;                // name the files by -I and -B with names of 3000 bytes
    bool remove_bbs;                // the BBS file is missing: the error follows the body separator
    Split split;
    bool terminal = false;          // standard output is a terminal, written at once
};

void PrintTo(const FillCase &c, std::ostream *os)
{
    *os << c.name;
}

class BufferFill : public testing::TestWithParam<FillCase> {};

TEST_P(BufferFill, DiagnosticFollowsWhatWasWritten)
{
    const FillCase &c = GetParam();
    TempDir dir;
    std::vector<Message> messages = numbered_messages(c.messages);
    Message &last = messages.back();
    last.fields.flags = binary_flag;
    last.fields.binary_name = "A.BIN";
    last.binary = "data";
    // Thirty directories of 99 bytes each, and a name of 3000 bytes and more inside.
    std::string long_dir;
    for (int i = 0; c.long_names && i < 30; i++) {
        long_dir += (i == 0 ? "" : "/") + std::string(99, static_cast<char>('a' + i % 26));
        ASSERT_EQ(mkdir((dir / long_dir).c_str(), 0755), 0);
    }
    std::string base = c.long_names ? long_dir + "/MAIN" : "MAIN";
    ASSERT_TRUE(write_base(dir / base, build_base(messages)));
    if (c.remove_bbs) {
        ASSERT_EQ(unlink((dir / base + ".BBS").c_str()), 0);
    }
    ASSERT_TRUE(write_file(dir / "A.BIN", "taken"));

    std::vector<std::string> args = c.args;
    args.push_back("1-");
    if (c.long_names) {
        args.insert(args.end(), {"-I", base + ".IDX", "-B", base + ".BBS"});
    } else {
        args.push_back(base);
    }
    RunOptions options;
    options.cwd = dir.path;
    RunResult apart = run_quastorn(args, options);
    ASSERT_FALSE(apart.err.empty());
    for (const char *name : {"A.000", "A.001"})
        unlink((dir / name).c_str());

    options.stderr_to_stdout = true;
    options.stdout_to_terminal = c.terminal;
    RunResult together = run_quastorn(args, options);
    size_t split = c.split == Split::everything ? apart.out.size() : apart.out.size() / 1024 * 1024;
    EXPECT_EQ(together.out, apart.out.substr(0, split) + apart.err + apart.out.substr(split))
        << "standard output holds " << apart.out.size() << " bytes";
    EXPECT_EQ(together.err, "");
    EXPECT_EQ(together.status, apart.status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BufferFill,
    testing::Values(FillCase{"FiveHeaders", 5, {"-t", "-b"}, false, false, Split::whole_buffers},
                    FillCase{"TenHeaders", 10, {"-t", "-b"}, false, false, Split::whole_buffers},
                    FillCase{"FourHeadersFitOneBuffer", 4, {"-t", "-b"}, false, false, Split::whole_buffers},
                    FillCase{"LongCompatibleHeading", 2, {"-c", "-t", "-b"}, true, false, Split::whole_buffers},
                    FillCase{"TextsAreFlushed", 6, {"-b"}, false, false, Split::everything},
                    FillCase{"MissingBbsAfterTheBodySeparator", 6, {}, false, true, Split::everything},
                    FillCase{"TerminalIsWrittenAtOnce", 10, {"-t", "-b"}, false, false, Split::everything, true},
                    FillCase{"TerminalWithTexts", 6, {"-c", "-b"}, false, false, Split::everything, true}),
    [](const testing::TestParamInfo<FillCase> &info) { return std::string(info.param.name); });

}  // namespace
