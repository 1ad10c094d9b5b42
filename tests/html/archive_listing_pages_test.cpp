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

// Builds boards whose messages carry LZH and ZIP attachments, runs the exporter on them as a
// separate program and checks the listing pages it writes. The entry table feeds the archive
// builders, while the word tables and the heading, table and row helpers assemble the HTML that is
// expected, repeating the entries' values by hand. The first test takes eight attachments through
// Japanese and English runs; the second takes names full of markup and control bytes through both
// formats. Page numbers follow the order of the messages in the vector, so listings/3.html belongs
// to the third message.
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
    // This is 1997-03-01 12:00:00 UTC, the moment the date fields above give: 852076800 at the
    // start of 1997 plus 59.5 days of 86400 seconds.
    m.fields.binary_time = 857217600;
    m.text = "See the attachment.\r\n";
    m.binary = bytes;
    return m;
}

// The row helpers below repeat these names, sizes and dates as literals, so a change here has to
// be made there too. Each entry carries both its LZH method and its ZIP method number, which lets
// one table feed both builders. The seconds are even because a DOS time counts in steps of two
// seconds.
const std::vector<ArchiveEntry> tools = {
    {sjis("表示ソフト.EXE"), 30000, 120, 1995, 12, 31, 23, 59, 58, "-lh5-", 8},
    {"README.TXT", 64, 64, 1996, 4, 2, 21, 15, 30, "-lh0-", 0},
    {"<b>&amp;\".DOC", 3, 3, 1990, 1, 1, 0, 0, 0, "-lh0-", 0},
};

// The part of a listing page between its frame's header and footer.
std::string main_of(const std::string &page)
{
    // A page without these tags, such as the "<missing>" that read_file gives for an absent file,
    // comes back as "<no main>", so the comparison fails with a readable value.
    size_t from = page.find("<main id=\"main\">\n");
    size_t to = page.find("</main>");
    if (from == std::string::npos || to == std::string::npos)
        return "<no main>";
    // 17 is the length of the opening tag with its newline; the text returned starts right after
    // it.
    from += 17;
    return page.substr(from, to - from);
}

// The words of the listing pages in one language: around the name in the heading, the line that links the
// message and the file, the columns, the members' times (tool, readme, doc) and the sentences under the table
// of the board below: three members, one member, damaged, damaged before any member, and no archive.
struct ListingWords {
    const char *lang;
    // The two title parts stand on either side of the file name because the languages differ in
    // word order: Japanese fills only the part after it, English only the part before it.
    std::string title_before, title_after, attached_to, message, bytes;
    std::string columns[4];
    std::string times[3];
    std::string lzh_three, zip_three, lzh_one, damaged, damaged_empty, no_archive, library;
};

// The positions in the damaged sentences follow from the test's archives. In CUT.LZH the first
// member takes 24 header bytes, 14 bytes of Shift-JIS name and 120 of data, so the next header
// starts at byte 158, and only 2 of its bytes remain in the 160. BAD.ZIP fails in its first
// header, hence byte 0 of 40.
const ListingWords japanese = {
    "ja", "", " の内容", "添付元: ", "投稿 #", " バイト",
    {"名前", "大きさ(バイト)", "日時", "圧縮方式"},
    {"1995年12月31日(日) 23:59:58", "1996年4月2日(火) 21:15:30", "1990年1月1日(月) 00:00:00"},
    "LZH 書庫、収録 3 件。", "ZIP 書庫、収録 3 件。", "LZH 書庫、収録 1 件。",
    "LZH 書庫が壊れています: 158 バイト目 (全 160 バイト) で読めなくなりました。それより前のファイルを上に載せています。",
    "ZIP 書庫が壊れています: 0 バイト目 (全 40 バイト) で読めなくなり、ファイルは 1 件も読めませんでした。",
    "このファイルは読める LZH・ZIP 書庫ではありません。ファイルはそのまま保存できます。",
    "書庫ライブラリの報告: ",
};

// The initialisers go by position, so they must keep the order of the struct's members and of the
// Japanese table. The test also compares the address of this object to choose the link's wording.
const ListingWords english = {
    "en", "Contents of ", "", "Attached to ", "message #", " bytes",
    {"Name", "Size (bytes)", "Date", "Method"},
    {"1995-12-31 Sun 23:59:58", "1996-04-02 Tue 21:15:30", "1990-01-01 Mon 00:00:00"},
    "LZH archive, 3 members.", "ZIP archive, 3 members.", "LZH archive, 1 member.",
    "LZH archive, damaged: the reading stopped at byte 158 of 160; the members before that point are listed above.",
    "ZIP archive, damaged: the reading stopped at byte 0 of 40, before any member.",
    "This file is not a readable LZH or ZIP archive; it can still be saved as it is.",
    "the archive library says: ",
};

std::string table_head(const ListingWords &w)
{
    std::string out = "<table class=\"listing\">\n<thead>\n<tr>";
    for (const std::string &column : w.columns)
        out += "<th scope=\"col\">" + column + "</th>";
    return out + "</tr>\n</thead>\n<tbody>\n";
}

// The name goes in as it stands, so a caller must pass it already escaped for HTML; href is the
// percent-encoded form of the same name. For message 5 they are 道具.lha and %E9%81%93%E5%85%B7.lha.
std::string heading(const ListingWords &w, int number, const std::string &name, const std::string &href, size_t size)
{
    return "<h1>" + w.title_before + name + w.title_after + "</h1>\n<p>" + w.attached_to + "<a href=\"../m/" +
           std::to_string(number) + ".html\">" + w.message + std::to_string(number) + "</a>: <a href=\"../files/" +
           std::to_string(number) + "/" + href + "\" download>" + name + "</a> <span class=\"size\">" +
           std::to_string(size) + w.bytes + "</span></p>\n";
}

// The date appears twice: stamp is the language-neutral form for the datetime attribute, when is
// the wording of the page's language. The name must already be escaped.
std::string row(const std::string &name, int size, const std::string &stamp, const std::string &when,
                const std::string &method)
{
    return "<tr><td>" + name + "</td><td class=\"count\">" + std::to_string(size) + "</td><td class=\"date\">" +
           "<time datetime=\"" + stamp + "\">" + when + "</time></td><td>" + method + "</td></tr>\n";
}

// The method is a parameter because the same member reads -lh5- from the LZH file and deflated
// from the ZIP file. The size is the unpacked 30000, not the 120 bytes stored.
std::string tool_row(const ListingWords &w, const char *method)
{
    return row("表示ソフト.EXE", 30000, "1995-12-31T23:59:58", w.times[0], method);
}
std::string readme_row(const ListingWords &w, const char *method)
{
    return row("README.TXT", 64, "1996-04-02T21:15:30", w.times[1], method);
}
// The entry's name already contains the characters &amp;, so its ampersand is escaped once more
// and becomes &amp;amp;. The quotation mark stays as it is, since it stands in text and not in an
// attribute.
std::string doc_row(const ListingWords &w, const char *method)
{
    return row("&lt;b&gt;&amp;amp;\".DOC", 3, "1990-01-01T00:00:00", w.times[2], method);
}

TEST(ListingPages, EachArchiveAttachmentHasItsRowsInTheLanguageOfTheRunAndEveryLinkResolves)
{
    std::string lzh = build_lzh(tools, 0);
    std::string zip = build_zip(tools);
    // Only the README entry goes in, so this archive covers the level 2 header and the singular
    // wording for one member.
    std::string level2 = build_lzh({tools[1]}, 2);
    // A name as long as a phone's screen is wide many times over, with markup in it.
    ArchiveEntry long_name = {std::string(200, 'L') + "<script>alert(1)</script>" + sjis("長い名前"), 1, 1,
                              1999, 9, 9, 9, 9, 9, "", 0};
    // The position in this list fixes the message number and with it the page names checked below;
    // insert new cases at the end. NOTE.TXT holds the same bytes as TOOLS.LZH, which shows that
    // the file name decides whether a listing is written. In BAD.ZIP the two bytes at offset 26,
    // the name length of the ZIP header, become 65535, far past the end of the 40 bytes kept.
    std::vector<Message> m = {
        with_archive("Tools", "TOOLS.LZH", lzh),                                           // 1
        with_archive("Zipped", "PACK.ZIP", zip),                                           // 2
        with_archive("Cut", "CUT.LZH", lzh.substr(0, 160)),                                // 3
        with_archive("Not one", "FAKE.ZIP", "no archive at all\r\n"),                      // 4
        with_archive("Level 2", sjis("道具.lha"), level2),                                 // 5
        with_archive("Plain", "NOTE.TXT", lzh),                                            // 6: no listing
        with_archive("Long", "LONG.ZIP", build_zip({long_name})),                         // 7
        with_archive("Bad first", "BAD.ZIP", zip.substr(0, 40).replace(26, 2, "\xFF\xFF")),   // 8
    };
    for (const ListingWords *w : {&japanese, &english}) {
        TempDir dir;
        ASSERT_TRUE(write_base(dir / "B", build_base(m)));
        // The run goes through env so that TZ is set for the exporter alone and the test's own
        // zone stays as it was.
        RunResult r = run_command("/usr/bin/env", {"TZ=UTC", HTML_EXPORT_BINARY, "-q", "-F", "html", "--lang", w->lang,
                                                   "--board", "B", "-o", dir / "site", dir / "B"});
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(r.status, 0);
        const std::string head = table_head(*w);
        EXPECT_EQ(main_of(read_file(dir / "site/listings/1.html")),
                  heading(*w, 1, "TOOLS.LZH", "TOOLS.LZH", lzh.size()) + head + tool_row(*w, "-lh5-") +
                      readme_row(*w, "-lh0-") + doc_row(*w, "-lh0-") + "</tbody>\n</table>\n<p>" + w->lzh_three +
                      "</p>\n")
            << w->lang;
        EXPECT_EQ(main_of(read_file(dir / "site/listings/2.html")),
                  heading(*w, 2, "PACK.ZIP", "PACK.ZIP", zip.size()) + head + tool_row(*w, "deflated") +
                      readme_row(*w, "stored") + doc_row(*w, "stored") + "</tbody>\n</table>\n<p>" + w->zip_three +
                      "</p>\n")
            << w->lang;
        // A damaged archive says where the reading stopped, with the library's words as detail.
        EXPECT_EQ(main_of(read_file(dir / "site/listings/3.html")),
                  heading(*w, 3, "CUT.LZH", "CUT.LZH", 160) + head + tool_row(*w, "-lh5-") + "</tbody>\n</table>\n<p>" +
                      w->damaged + " <span class=\"notice\">(" + w->library +
                      "<span lang=\"en\">Truncated LHa header</span>)</span></p>\n")
            << w->lang;
        // A file that is no archive says so in the reader's words alone.
        EXPECT_EQ(main_of(read_file(dir / "site/listings/4.html")),
                  heading(*w, 4, "FAKE.ZIP", "FAKE.ZIP", 19) + "<p>" + w->no_archive + "</p>\n")
            << w->lang;
        // The link holds the UTF-8 bytes of the name percent-encoded, although the message stores
        // the name in Shift-JIS.
        EXPECT_EQ(main_of(read_file(dir / "site/listings/5.html")),
                  heading(*w, 5, "道具.lha", "%E9%81%93%E5%85%B7.lha", level2.size()) + head + readme_row(*w, "-lh0-") +
                      "</tbody>\n</table>\n<p>" + w->lzh_one + "</p>\n")
            << w->lang;
        EXPECT_EQ(read_file(dir / "site/listings/6.html"), "<missing>");
        // With no member read there is no table at all: the notice follows the heading directly.
        EXPECT_EQ(main_of(read_file(dir / "site/listings/8.html")),
                  heading(*w, 8, "BAD.ZIP", "BAD.ZIP", 40) + "<p>" + w->damaged_empty + " <span class=\"notice\">(" +
                      w->library + "<span lang=\"en\">Truncated ZIP file header</span>)</span></p>\n")
            << w->lang;

        // The thread page is the way in to a listing: the link to it comes right after the
        // attachment's size.
        std::string t1 = read_file(dir / "site/t/1.html");
        EXPECT_NE(t1.find("<span class=\"size\">" + std::to_string(lzh.size()) + w->bytes +
                          "</span> <a href=\"../listings/1.html\">" + (w == &english ? "Contents" : "内容一覧") +
                          "</a></p>"),
                  std::string::npos)
            << w->lang;
        EXPECT_EQ(read_file(dir / "site/t/6.html").find("listings/"), std::string::npos);
        // The whole name has to arrive, 200 letters and the escaped markup after them, without
        // being cut.
        EXPECT_NE(read_file(dir / "site/listings/7.html")
                      .find("<tr><td>" + std::string(200, 'L') + "&lt;script&gt;alert(1)&lt;/script&gt;長い名前</td>"),
                  std::string::npos);

        // Chromium loads every page with no fault, none wider than a phone's screen.
        for (const char *check : {"tidy", "crawl", "browser"}) {
            // The checker reports what it finds on its output, so a page set passes only with both
            // streams empty and status 0.
            RunResult c = run_command(HTML_PYTHON3, {HTML_CHECKER, check, dir / "site"});
            EXPECT_EQ(c.err, "") << check;
            EXPECT_EQ(c.out, "") << check;
            EXPECT_EQ(c.status, 0) << check;
        }
    }
}

// Member names that are markup, controls and bytes that are no CP932 reach the page as text alone.
TEST(ListingPages, AHostileArchiveLeavesNothingButText)
{
    TempDir dir;
    // The third name mixes two control characters, a lead byte followed by a space, which is no
    // valid pair, and a lone 0xFF.
    std::vector<ArchiveEntry> hostile = {
        {"<img src=x onerror=alert(1)>.TXT", 1, 1, 1996, 1, 1, 0, 0, 0, "-lh0-", 0},
        {"\"><script>alert(2)</script>", 1, 1, 1996, 1, 1, 0, 0, 0, "-lh0-", 0},
        {"ESC\x1B[31m BEL\x07 \x82 \xFF", 1, 1, 1996, 1, 1, 0, 0, 0, "-lh0-", 0},
    };
    // The attachments' own names carry markup too, because they appear in the heading as well as
    // in links.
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
    const std::string when = "<td class=\"date\"><time datetime=\"1996-01-01T00:00:00\">1996-01-01 Mon 00:00:00</time></td>";
    // Both formats must give the same rows but for the method, so METHOD holds its place until the
    // copies are made below. In the third name the escape, the bell, 0x82 and 0xFF each become one
    // U+FFFD, and the space after 0x82 survives.
    const std::string rows = "<tr><td>&lt;img src=x onerror=alert(1)&gt;.TXT</td>"
                             "<td class=\"count\">1</td>" + when + "<td>METHOD</td></tr>\n"
                             "<tr><td>\"&gt;&lt;script&gt;alert(2)&lt;/script&gt;</td>"
                             "<td class=\"count\">1</td>" + when + "<td>METHOD</td></tr>\n"
                             "<tr><td>ESC" + fffd + "[31m BEL" + fffd + " " + fffd + " " + fffd + "</td>"
                             "<td class=\"count\">1</td>" + when + "<td>METHOD</td></tr>\n";
    std::string lzh_rows = rows, zip_rows = rows;
    // The loop ends because the replacement does not contain the word it looks for.
    for (size_t at; (at = lzh_rows.find("METHOD")) != std::string::npos;)
        lzh_rows.replace(at, 6, "-lh0-");
    for (size_t at; (at = zip_rows.find("METHOD")) != std::string::npos;)
        zip_rows.replace(at, 6, "stored");
    EXPECT_NE(read_file(dir / "site/listings/1.html").find(lzh_rows), std::string::npos);
    EXPECT_NE(read_file(dir / "site/listings/2.html").find(zip_rows), std::string::npos);
    // This looks at the pages after parsing: the heading has to come out as one text that still
    // contains the angle brackets, which it would not if <b> or <i> had become an element.
    RunResult dom = run_command(HTML_PYTHON3, {HTML_CHECKER, "hostile", dir / "site"});
    EXPECT_EQ(dom.err, "");
    EXPECT_EQ(dom.status, 0);
    EXPECT_NE(dom.out.find("listings/1.html h1 \"Contents of \\\"><b>.LZH\"\n"), std::string::npos) << dom.out;
    EXPECT_NE(dom.out.find("listings/2.html h1 \"Contents of <i>.zip\"\n"), std::string::npos) << dom.out;
}

}  // namespace
