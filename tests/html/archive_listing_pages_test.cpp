// The listing pages of LZH and ZIP attachments in an archive written by
// quastorn-export -F html: a board of whole, damaged and hostile archives,
// each page's rows compared byte for byte, every link crawled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_builder.h"
#include "base_builder.h"
#include "test_support.h"

namespace {

Message with_archive(const std::string &title, const std::string &name, const std::string &bytes)
{
    Message m;
    m.fields.title = title;
    m.fields.handle = "Packer";
    m.fields.user_id = "UPACK";
    m.fields.year = 97;
    m.fields.month = 3;
    m.fields.day = 1;
    m.fields.hour = 12;
    m.fields.flags = binary_flag;
    m.fields.binary_name = name;
    m.fields.binary_time = 857217600;
    m.text = "See the attachment.\r\n";
    m.binary = bytes;
    return m;
}

const std::vector<ArchiveEntry> tools = {
    {sjis("表示ソフト.EXE"), 30000, 120, 1995, 12, 31, 23, 59, 58, "-lh5-", 8},
    {"README.TXT", 64, 64, 1996, 4, 2, 21, 15, 30, "-lh0-", 0},
    {"<b>&amp;\".DOC", 3, 3, 1990, 1, 1, 0, 0, 0, "-lh0-", 0},
};

// The part of a listing page between its frame's header and footer.
std::string main_of(const std::string &page)
{
    size_t from = page.find("<main id=\"main\">\n");
    size_t to = page.find("</main>");
    if (from == std::string::npos || to == std::string::npos)
        return "<no main>";
    from += 17;
    return page.substr(from, to - from);
}

const char table_head[] = "<table class=\"listing\">\n<thead>\n<tr><th scope=\"col\">Name</th>"
                          "<th scope=\"col\">Size (bytes)</th><th scope=\"col\">Date</th>"
                          "<th scope=\"col\">Method</th></tr>\n</thead>\n<tbody>\n";

std::string heading(int number, const std::string &name, const std::string &href, size_t size)
{
    return "<h1>Contents of " + name + "</h1>\n<p>Attached to <a href=\"../m/" + std::to_string(number) +
           ".html\">message #" + std::to_string(number) + "</a>: <a href=\"../files/" + std::to_string(number) + "/" +
           href + "\" download>" + name + "</a> <span class=\"size\">" + std::to_string(size) + " bytes</span></p>\n";
}

const std::string tool_row = "<tr><td>表示ソフト.EXE</td><td class=\"count\">30000</td>"
                             "<td class=\"date\">1995-12-31 23:59:58</td><td>-lh5-</td></tr>\n";
const std::string readme_row = "<tr><td>README.TXT</td><td class=\"count\">64</td>"
                               "<td class=\"date\">1996-04-02 21:15:30</td><td>-lh0-</td></tr>\n";
const std::string doc_row = "<tr><td>&lt;b&gt;&amp;amp;\".DOC</td><td class=\"count\">3</td>"
                            "<td class=\"date\">1990-01-01 00:00:00</td><td>-lh0-</td></tr>\n";
const std::string tools_rows = table_head + tool_row + readme_row + doc_row;

TEST(ListingPages, EachArchiveAttachmentHasItsRowsAndEveryLinkResolves)
{
    TempDir dir;
    std::string lzh = build_lzh(tools, 0);
    std::string zip = build_zip(tools);
    std::string level2 = build_lzh({tools[1]}, 2);
    // A name as long as a phone's screen is wide many times over, with markup in it.
    ArchiveEntry long_name = {std::string(200, 'L') + "<script>alert(1)</script>" + sjis("長い名前"), 1, 1,
                              1999, 9, 9, 9, 9, 9, "", 0};
    std::vector<Message> m = {
        with_archive("Tools", "TOOLS.LZH", lzh),                                           // 1
        with_archive("Zipped", "PACK.ZIP", zip),                                           // 2
        with_archive("Cut", "CUT.LZH", lzh.substr(0, 160)),                                // 3
        with_archive("Not one", "FAKE.ZIP", "no archive at all\r\n"),                      // 4
        with_archive("Level 2", sjis("道具.lha"), level2),                                 // 5
        with_archive("Plain", "NOTE.TXT", lzh),                                            // 6: no listing
        with_archive("Long", "LONG.ZIP", build_zip({long_name})),                         // 7
    };
    ASSERT_TRUE(write_base(dir / "B", build_base(m)));
    RunResult r = run_command("/usr/bin/env", {"TZ=UTC", HTML_EXPORT_BINARY, "-q", "-F", "html", "--lang", "en", "--board",
                                               "B", "-o", dir / "site", dir / "B"});
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);

    EXPECT_EQ(main_of(read_file(dir / "site/listings/1.html")),
              heading(1, "TOOLS.LZH", "TOOLS.LZH", lzh.size()) + tools_rows + "</tbody>\n</table>\n" +
                  "<p>LZH archive, 3 members.</p>\n");
    std::string zip_rows = tools_rows;
    for (const char *method : {"-lh5-", "-lh0-", "-lh0-"})
        zip_rows.replace(zip_rows.find(method), 5, std::string(method) == "-lh5-" ? "deflated" : "stored");
    EXPECT_EQ(main_of(read_file(dir / "site/listings/2.html")),
              heading(2, "PACK.ZIP", "PACK.ZIP", zip.size()) + zip_rows + "</tbody>\n</table>\n" +
                  "<p>ZIP archive, 3 members.</p>\n");
    EXPECT_EQ(main_of(read_file(dir / "site/listings/3.html")),
              heading(3, "CUT.LZH", "CUT.LZH", 160) + table_head + tool_row +
                  "</tbody>\n</table>\n<p>LZH archive, 1 member read; the listing stops there: <span class=\"notice\">"
                  "Truncated LHa header (after 1 member, at byte 158 of 160)</span></p>\n");
    EXPECT_EQ(main_of(read_file(dir / "site/listings/4.html")),
              heading(4, "FAKE.ZIP", "FAKE.ZIP", 19) +
                  "<p>No LZH or ZIP archive could be read: <span class=\"notice\">Unrecognized archive format "
                  "(after 0 members, at byte 0 of 19)</span></p>\n");
    EXPECT_EQ(main_of(read_file(dir / "site/listings/5.html")),
              heading(5, "道具.lha", "%E9%81%93%E5%85%B7.lha", level2.size()) + table_head + readme_row +
                  "</tbody>\n</table>\n<p>LZH archive, 1 member.</p>\n");
    EXPECT_EQ(read_file(dir / "site/listings/6.html"), "<missing>");

    std::string t1 = read_file(dir / "site/t/1.html");
    EXPECT_NE(t1.find("<span class=\"size\">" + std::to_string(lzh.size()) +
                      " bytes</span> <a href=\"../listings/1.html\">Contents</a></p>"),
              std::string::npos);
    EXPECT_EQ(read_file(dir / "site/t/6.html").find("listings/"), std::string::npos);
    EXPECT_NE(read_file(dir / "site/listings/7.html")
                  .find("<tr><td>" + std::string(200, 'L') + "&lt;script&gt;alert(1)&lt;/script&gt;長い名前</td>"),
              std::string::npos);

    // Chromium loads every page with no fault, none wider than a phone's screen.
    for (const char *check : {"tidy", "crawl", "browser"}) {
        RunResult c = run_command(HTML_PYTHON3, {HTML_CHECKER, check, dir / "site"});
        EXPECT_EQ(c.err, "") << check;
        EXPECT_EQ(c.out, "") << check;
        EXPECT_EQ(c.status, 0) << check;
    }
}

// Member names that are markup, controls and bytes that are no CP932 reach the page as text alone.
TEST(ListingPages, AHostileArchiveLeavesNothingButText)
{
    TempDir dir;
    std::vector<ArchiveEntry> hostile = {
        {"<img src=x onerror=alert(1)>.TXT", 1, 1, 1996, 1, 1, 0, 0, 0, "-lh0-", 0},
        {"\"><script>alert(2)</script>", 1, 1, 1996, 1, 1, 0, 0, 0, "-lh0-", 0},
        {"ESC\x1B[31m BEL\x07 \x82 \xFF", 1, 1, 1996, 1, 1, 0, 0, 0, "-lh0-", 0},
    };
    std::vector<Message> m = {
        with_archive("<b>", "\"><b>.LZH", build_lzh(hostile, 2)),
        with_archive("<i>", "<i>.zip", build_zip(hostile)),
    };
    ASSERT_TRUE(write_base(dir / "B", build_base(m)));
    RunResult r = run_command("/usr/bin/env", {"TZ=UTC", HTML_EXPORT_BINARY, "-q", "-F", "html", "--lang", "en", "--board",
                                               "B", "-o", dir / "site", dir / "B"});
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string rows = "<tr><td>&lt;img src=x onerror=alert(1)&gt;.TXT</td>"
                             "<td class=\"count\">1</td><td class=\"date\">1996-01-01 00:00:00</td>"
                             "<td>METHOD</td></tr>\n"
                             "<tr><td>\"&gt;&lt;script&gt;alert(2)&lt;/script&gt;</td>"
                             "<td class=\"count\">1</td><td class=\"date\">1996-01-01 00:00:00</td>"
                             "<td>METHOD</td></tr>\n"
                             "<tr><td>ESC" + fffd + "[31m BEL" + fffd + " " + fffd + " " + fffd + "</td>"
                             "<td class=\"count\">1</td><td class=\"date\">1996-01-01 00:00:00</td>"
                             "<td>METHOD</td></tr>\n";
    std::string lzh_rows = rows, zip_rows = rows;
    for (size_t at; (at = lzh_rows.find("METHOD")) != std::string::npos;)
        lzh_rows.replace(at, 6, "-lh0-");
    for (size_t at; (at = zip_rows.find("METHOD")) != std::string::npos;)
        zip_rows.replace(at, 6, "stored");
    EXPECT_NE(read_file(dir / "site/listings/1.html").find(lzh_rows), std::string::npos);
    EXPECT_NE(read_file(dir / "site/listings/2.html").find(zip_rows), std::string::npos);
    RunResult dom = run_command(HTML_PYTHON3, {HTML_CHECKER, "hostile", dir / "site"});
    EXPECT_EQ(dom.err, "");
    EXPECT_EQ(dom.status, 0);
    EXPECT_NE(dom.out.find("listings/1.html h1 \"Contents of \\\"><b>.LZH\"\n"), std::string::npos) << dom.out;
    EXPECT_NE(dom.out.find("listings/2.html h1 \"Contents of <i>.zip\"\n"), std::string::npos) << dom.out;
}

}  // namespace
