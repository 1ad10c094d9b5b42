// The html writer keeps everything of a run in the run: two runs begun in one
// process, their records interleaved, write two archives that each hold their
// own messages, and an abandoned run leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

#include "base/base.h"
#include "charset/charset.h"
#include "export/writer.h"
#include "test_support.h"
#include "util/platform.h"

namespace {

// Drives the html writer by hand, through begin, record and then end or abandon, for two runs
// whose calls are interleaved. start builds a small base, opens its two files and begins the run;
// hand_record passes on one message by number; finish closes the files once the writer is done.
// Both tests then look at the run's state pointer and at what is on disk.
Message message(const std::string &title)
{
    Message m;
    m.fields.title = title;
    m.fields.handle = "H";
    m.fields.month = 3;
    m.text = title + ".\r\n";
    return m;
}

// One run of the writer on a base of its own.
struct WriterRun {
    // run points to settings, and settings points into site and board, so a WriterRun must stay
    // where it is, with its strings unchanged, from start until the run is over.
    ExportSettings settings = {};
    ExportRun run = {};
    std::string site;
    std::string board;
};

// Returns void because the ASSERT macros leave the function with a plain return.
void start(WriterRun *w, const TempDir &dir, const std::string &name, const std::vector<Message> &messages)
{
    ASSERT_TRUE(write_base(dir / name, build_base(messages)));
    w->site = dir / (name + "-site");
    w->board = name;
    w->settings.writer = find_format_writer("html");
    w->settings.output_name = w->site.c_str();
    // &board[0] gives a pointer to non-const char, which c_str() does not.
    w->settings.board_label = &w->board[0];
    w->settings.utc_offset_minutes = 540;
    w->run.settings = &w->settings;
    w->run.idx = fopen((dir / (name + ".IDX")).c_str(), "rb");
    w->run.bbs = open_for_reading((dir / (name + ".BBS")).c_str());
    ASSERT_NE(w->run.idx, nullptr);
    ASSERT_GE(w->run.bbs, 0);
    ASSERT_TRUE(w->settings.writer->begin(&w->run)) << w->run.error;
}

void hand_record(WriterRun *w, uint32_t number)
{
    MessageHeader header = {};
    // Messages count from 1, and 0 is the result for success.
    ASSERT_EQ(read_record_wide(w->run.idx, number, &header), 0);
    ExportRecord record;
    prepare_record(&record, number, &header);
    ASSERT_TRUE(w->settings.writer->record(&w->run, &record));
}

void finish(WriterRun *w)
{
    fclose(w->run.idx);
    close_file(w->run.bbs);
}

TEST(HtmlWriterRuns, TwoRunsInOneProcessWriteTwoArchives)
{
    ASSERT_TRUE(cp932_init());
    TempDir dir;
    WriterRun a, b;
    start(&a, dir, "A", {message("First of A"), message("Second of A")});
    start(&b, dir, "B", {message("Only of B")});
    hand_record(&a, 1);
    hand_record(&b, 1);
    // A's second record comes after B's first, and B ends before A, so state shared by the two
    // runs would mix the archives or end both at once.
    hand_record(&a, 2);
    EXPECT_TRUE(b.settings.writer->end(&b.run)) << b.run.error;
    EXPECT_TRUE(a.settings.writer->end(&a.run)) << a.run.error;
    EXPECT_EQ(a.run.state, nullptr);
    EXPECT_EQ(b.run.state, nullptr);
    finish(&a);
    finish(&b);
    EXPECT_NE(read_file(a.site + "/t/2.html").find("Second of A"), std::string::npos);
    EXPECT_NE(read_file(b.site + "/t/1.html").find("Only of B"), std::string::npos);
    // Only A has a second message; a page here would mean that it had landed in B's archive.
    EXPECT_EQ(read_file(b.site + "/t/2.html"), "<missing>");
    // 投稿数: the number of messages.
    EXPECT_NE(read_file(a.site + "/index.html").find("<dt>\xE6\x8A\x95\xE7\xA8\xBF\xE6\x95\xB0</dt><dd>2</dd>"),
              std::string::npos);
    EXPECT_NE(read_file(b.site + "/index.html").find("<dt>\xE6\x8A\x95\xE7\xA8\xBF\xE6\x95\xB0</dt><dd>1</dd>"),
              std::string::npos);
}

TEST(HtmlWriterRuns, AnAbandonedRunLeavesNothingAndTheOtherGoesOn)
{
    ASSERT_TRUE(cp932_init());
    TempDir dir;
    WriterRun a, b;
    start(&a, dir, "A", {message("Kept")});
    start(&b, dir, "B", {message("Dropped")});
    hand_record(&a, 1);
    hand_record(&b, 1);
    // Takes the place of end: the state must be gone just the same, while A's run can still be
    // completed.
    b.settings.writer->abandon(&b.run);
    EXPECT_EQ(b.run.state, nullptr);
    EXPECT_TRUE(a.settings.writer->end(&a.run)) << a.run.error;
    finish(&a);
    finish(&b);
    // The directory goes in as $1, after "sh" as $0, so its path needs no quoting in the script.
    // ls -A would show hidden leftovers as well, and LC_ALL=C fixes the order. B's input files
    // stay, but there is no B-site.
    RunResult listing = run_command("/bin/sh", {"-c", "cd \"$1\" && LC_ALL=C ls -A", "sh", dir.path});
    EXPECT_EQ(listing.out, "A-site\nA.BBS\nA.IDX\nB.BBS\nB.IDX\n");
}

}  // namespace
