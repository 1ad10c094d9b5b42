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

}  // namespace
