// quastorn-export in hostile surroundings: an IDX or BBS file that is a FIFO
// without a writer, and descriptors 0 to 2 closed at start.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "export_support.h"

namespace {

Message message(const std::string &title, uint8_t month)
{
    Message m;
    m.fields.title = title;
    m.fields.user_id = "SYSOP";
    m.fields.handle = "Admin";
    m.fields.month = month;
    m.text = "text of " + title + "\r\n";
    return m;
}

class ExportFifo : public testing::TestWithParam<const char *> {};

// A FIFO in place of a base file is refused at once instead of waiting for a writer.
TEST_P(ExportFifo, IsRefusedWithoutWaiting)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base({message("one", 1)})));
    std::string kind = GetParam();
    std::string fifo = dir / ("MAIN." + kind);
    ASSERT_EQ(unlink(fifo.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    RunOptions options;
    options.time_limit = 20;
    RunResult r = run_quastorn_export({dir / "MAIN"}, options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quastorn-export: cannot open the " + kind + " file " + fifo + ": Illegal seek\n");
    EXPECT_EQ(r.status, 2);
}

INSTANTIATE_TEST_SUITE_P(Files, ExportFifo, testing::Values("IDX", "BBS"));

// With descriptors 0 to 2 closed, the output file cannot become standard
// error: a warning about a record does not land in it.
TEST(ExportClosedDescriptors, WarningsStayOutOfTheOutputFile)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base({message("bad date", 13), message("good", 2)})));
    RunResult open_run = run_quastorn_export({"-o", dir / "open.jsonl", dir / "MAIN"});
    ASSERT_EQ(open_run.status, 0);
    ASSERT_NE(open_run.err, "");
    RunOptions options;
    options.closed_descriptors = {0, 1, 2};
    RunResult r = run_quastorn_export({"-o", dir / "closed.jsonl", dir / "MAIN"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "closed.jsonl"), read_file(dir / "open.jsonl"));
}

}  // namespace
