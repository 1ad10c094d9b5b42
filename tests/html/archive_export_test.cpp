// What quastorn-export -F html says besides the archive: the count of byte
// sequences that became U+FFFD covers the texts, converted only while the
// pages are written, as it does for JSON Lines.
#include <gtest/gtest.h>

#include "export_support.h"
#include "test_support.h"

namespace {

RunResult run_export(const std::vector<std::string> &args)
{
    return summary_time_masked(run_command(HTML_EXPORT_BINARY, args));
}

Message message(const std::string &title, const std::string &text)
{
    Message m;
    m.fields.title = title;
    m.fields.handle = "H";
    m.fields.month = 3;
    m.text = text;
    return m;
}

TEST(ArchiveExport, CountsReplacedBytesOfTextsAndFieldsAsJsonLinesDoes)
{
    TempDir dir;
    // 0x81 0x20 and a lone 0xFF are no CP932; the first replacement is in record 2's text.
    std::vector<Message> board = {message("plain", "plain\r\n"), message("plain", "a\x81 b\xFF\r\n"),
                                  message("t\xFF", "c\xFF\r\n")};
    ASSERT_TRUE(write_base(dir / "B", build_base(board)));
    const std::string expected =
        "quastorn-export: warning: 4 byte sequences that are no CP932 became U+FFFD, the first in record 2\n";
    RunResult jsonl = run_export({"-F", "jsonl", "-o", dir / "b.jsonl", dir / "B"});
    EXPECT_EQ(jsonl.err, expected + export_summary("3 messages, 3 threads, 0 attachments; 3 lines, ", read_file(dir / "b.jsonl").size()));
    RunResult html = run_export({"-F", "html", "-o", dir / "site", dir / "B"});
    EXPECT_EQ(html.err, expected + archive_summary("3 messages, 3 threads, 0 attachments", dir / "site"));
    EXPECT_EQ(html.status, 0);
}

// A NUL in a text is searched as a space, as the database searches it: the normal form of its line
// in the text shard holds a space where the line as shown holds the NUL.
TEST(ArchiveExport, ANulInATextIsSearchedAsASpace)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base({message("t", std::string("ab\0cd\r\nplain\r\n", 13))})));
    RunResult html = run_export({"-F", "html", "-o", dir / "site", dir / "B"});
    EXPECT_EQ(html, (RunResult{"", archive_summary("1 message, 1 thread, 0 attachments", dir / "site"), 0}));
    EXPECT_EQ(read_file(dir / "site/search/t000.js"),
              "searchText(0,[\n[1,\"t\",\"H\",\"\",\"1996\u5e743\u67081\u65e5(\u91d1)\",0,\"h\",0,1,"
              "[\"ab cd\",\"ab\\u0000cd\"],\"plain\"],\n]);\n");
}

// Under a tight address space the archive's threads may be the first thing the system refuses: the
// run then ends as any other exhaustion does, with its notice and status 3, never with an abort.  The
// limits go from where the program cannot even be loaded to where it runs; what a run that ran out
// on one of its threads left of its staging, the first run that succeeds sweeps away.
TEST(ArchiveExport, ExhaustionOfAnyKindEndsWithItsNotice)
{
    if (under_address_sanitizer)
        GTEST_SKIP() << address_limit_skip;
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base({message("one", "text\r\n"), message("two", "more\r\n")})));
    int exhausted = 0, done = 0;
    for (long mib = 24; mib <= 160 && done == 0; mib += 4) {
        RunOptions options;
        options.memory_limit = mib << 20;
        options.env = {"MALLOC_ARENA_MAX=1"};
        RunResult run = run_command(HTML_EXPORT_BINARY, {"-q", "-F", "html", "-o", dir / "site", dir / "B"}, options);
        if (run.status == 127)
            continue;               // the loader could not map the program's libraries
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        if (run.status == 0) {
            done++;
            continue;
        }
        exhausted++;
        EXPECT_EQ(run, (RunResult{"", "quastorn-export: memory exhausted\n", 3}));
    }
    EXPECT_GT(exhausted, 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(directory_names(dir.path), (std::vector<std::string>{"B.BBS", "B.IDX", "site"}));
}

struct LongTextCase {
    const char *name;
    const char *piece;    // the text is this, in Shift-JIS, over and over
    long limit_mib;       // the address space it is exported in
    // The message's lines in the text shard: start, then what each piece adds to the normal forms,
    // then between, then what each piece adds to the forms shown, then end.
    const char *start;
    const char *normal;
    const char *between;
    const char *shown;
    const char *end;
};

std::ostream &operator<<(std::ostream &out, const LongTextCase &c)
{
    return out << c.name;
}

class LongText : public ::testing::TestWithParam<LongTextCase> {};

// One text of 16 MiB (about 24 MB as UTF-8) fits in 200 MiB of address space in lines and in 256 MiB
// as one line, of which the program, its libraries and its threads' stacks take about 100 MiB: the
// page, the normaliser and the index take a text in pieces (as one line, the index's store of
// distinct lines holds a third copy), and the index's files go to the site in pieces.  Before, a
// text was held four to six times and this needed 224 MiB in lines and 512 MiB as one line.  One
// malloc arena, so that the limit counts what the export holds rather than the room each thread's
// arena reserves.
TEST_P(LongText, IsExportedInABoundedAddressSpace)
{
    if (under_address_sanitizer)
        GTEST_SKIP() << address_limit_skip;
    const LongTextCase &c = GetParam();
    TempDir dir;
    std::string piece = sjis(c.piece), text;
    size_t pieces = 0;
    for (; text.size() < (16u << 20); pieces++)
        text += piece;
    ASSERT_TRUE(write_base(dir / "B", build_base({message("long", text)})));
    text.clear();
    RunOptions options;
    options.memory_limit = c.limit_mib << 20;
    options.env = {"MALLOC_ARENA_MAX=1"};
    RunResult html = summary_time_masked(
        run_command(HTML_EXPORT_BINARY, {"-F", "html", "-o", dir / "site", dir / "B"}, options));
    ASSERT_EQ(html.status, 0) << html.err;
    EXPECT_EQ(html, (RunResult{"", archive_summary("1 message, 1 thread, 0 attachments", dir / "site"), 0}));
    // The message's lines in the text shard, as they would be written whole.
    std::string normal, shown;
    for (size_t i = 0; i < pieces; i++) {
        normal += c.normal;
        shown += c.shown;
    }
    std::string lines = c.start + normal + c.between + shown + c.end + "],\n]);\n";
    std::string shard = read_file(dir / "site/search/t000.js");
    ASSERT_GT(shard.size(), lines.size());
    EXPECT_TRUE(shard.compare(shard.size() - lines.size(), lines.size(), lines) == 0)
        << shard.substr(0, 200) << "\n...\n" << shard.substr(shard.size() - 200);
}

INSTANTIATE_TEST_SUITE_P(Table, LongText, testing::Values(
    LongTextCase{"lines", "\u672c\u65e5\u306e\u4f1a\u5408\u3002\r\nRe: The Meeting\r\n\uff8a\uff9d\uff76\uff78\r\n", 200, "",
                 ",\"\u672c\u65e5\u306e\u4f1a\u5408\u3002\",[\"re: the meeting\",\"Re: The Meeting\"],"
                 "[\"\u30cf\u30f3\u30ab\u30af\",\"\uff8a\uff9d\uff76\uff78\"]", "", "", ""},
    LongTextCase{"one_line", "\u672c\u65e5\u306e\u4f1a\u5408\u3002Re: The Meeting \uff8a\uff9d\uff76\uff78 ", 256, ",[\"",
                 "\u672c\u65e5\u306e\u4f1a\u5408\u3002re: the meeting \u30cf\u30f3\u30ab\u30af ", "\",\"",
                 "\u672c\u65e5\u306e\u4f1a\u5408\u3002Re: The Meeting \uff8a\uff9d\uff76\uff78 ", "\"]"}),
    [](const testing::TestParamInfo<LongTextCase> &info) { return std::string(info.param.name); });

}  // namespace
