// An archive of hostile attachments served by Debian's apache2 (with and
// without its .htaccess files read) and nginx (as it comes, and with the
// location the README gives) on 127.0.0.1: every attachment
// comes with a type no browser shows as a page, or as a download, and
// Chromium loading it runs nothing.
#include <gtest/gtest.h>

#include "export_support.h"
#include "test_support.h"

namespace {

// A page that sets the title and opens a dialog when a browser runs it.
const std::string hostile = "<!DOCTYPE html><html><head><title>quiet</title></head><body>"
                            "<script>document.title='ran';alert('ran')</script>"
                            "<img src=x onerror=\"document.title='ran'\"></body></html>\n";
const std::string hostile_svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"document.title='ran';"
                                "alert('ran')\"><script>alert('ran')</script></svg>\n";

Message attached(const std::string &name, const std::string &data)
{
    Message m;
    m.fields.title = name;
    m.fields.handle = "H";
    m.fields.month = 3;
    m.fields.flags = binary_flag;
    m.fields.binary_name = name;
    m.text = "Attached.\r\n";
    m.binary = data;
    return m;
}

TEST(ServedArchive, NoAttachmentIsShownAsAPageOrRunsUnderApacheOrNginx)
{
    TempDir dir;
    // The names an upload could carry: no type the servers know, a page's type, a handler's, a device's.
    static const char *const names[] = {"X.DAT", "X.PI",   "X.MKI",     "X.ARC",    "X.ZOO",   "X.ARJ",
                                        "X.MOD", "X.HTML", "X.SHTML",   "X.XML",    "X.JS",    "X.PHP",
                                        "X.CGI", "README", "X.PHP.TXT", "NUL.TXT",  "X.TXT",   "X.GIF",
                                        "X.LZH", "X.MAG",  "X.DOC",     "X.PL.ZIP", "X.XHTML", ".htaccess"};
    std::vector<Message> board;
    for (const char *name : names)
        board.push_back(attached(name, hostile));
    board.push_back(attached("X.SVG", hostile_svg));
    board.push_back(attached("Y.SVG.TXT", hostile_svg));
    ASSERT_TRUE(write_base(dir / "B", build_base(board)));
    RunResult r = summary_time_masked(run_command(HTML_EXPORT_BINARY, {"-F", "html", "-o", dir / "site", dir / "B"}));
    ASSERT_EQ(r.err, archive_summary("26 messages, 26 threads, 26 attachments", dir / "site"));
    ASSERT_EQ(r.status, 0);
    RunResult check = run_command(HTML_PYTHON3, {HTML_SERVED_CHECKER, dir / "site"});
    if (check.status == 77)
        GTEST_SKIP() << check.out;
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.status, 0) << check.out;
}

}  // namespace
