// Whole web archives written by quastorn-export -F html: the
// sample archive against its golden pages, a board of threads, attachments
// and damaged records, a hostile board, and the rules for the directory;
// every archive checked with tidy, a crawler and headless Chromium.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

#include "../export/host_fixture.h"
#include "html/html.h"
#include "export_support.h"
#include "test_support.h"

using namespace std::string_literals;

namespace {

// Puts the format before the caller's arguments, so each test names just its own options. The
// result passes through summary_time_masked(), which lets tests compare the whole of stderr with
// archive_summary() although the time a run takes varies.
RunResult run_export(const std::vector<std::string> &args)
{
    std::vector<std::string> words = {"-F", "html"};
    words.insert(words.end(), args.begin(), args.end());
    return summary_time_masked(run_command(HTML_EXPORT_BINARY, words));
}

// Runs the checker script under the configured Python. The first argument picks what it does:
// tidy, crawl, browser, screenshot or hostile in this suite. The site follows it, then whatever
// else that mode takes.
RunResult run_checker(const std::vector<std::string> &args)
{
    std::vector<std::string> words = {HTML_CHECKER};
    words.insert(words.end(), args.begin(), args.end());
    return run_command(HTML_PYTHON3, words);
}

// Every entry under the directory, one line each: its type letter and its path, sorted bytewise.
std::string listing(const std::string &dir)
{
    // The directory goes in as $1 instead of being pasted into the script, so a path with spaces
    // or quotes needs no escaping; the word "sh" before it fills $0. As the type letter leads each
    // line, all directories sort before all files, which several expected lists rely on. If cd
    // fails, find does not run and the listing is empty.
    RunResult r = run_command("/bin/sh", {"-c", "cd \"$1\" && find . -mindepth 1 -printf '%y %P\\n' | LC_ALL=C sort",
                                          "sh", dir});
    return r.out;
}

// Checks the archive with tidy and the crawler, expecting no fault.
void expect_valid_and_whole(const std::string &site)
{
    // Both checks report faults as output, so a good archive is one for which they print nothing
    // and exit with 0. The check's name is added to each failure to tell the two apart.
    for (const char *check : {"tidy", "crawl"}) {
        RunResult r = run_checker({check, site});
        EXPECT_EQ(r.err, "") << check;
        EXPECT_EQ(r.out, "") << check;
        EXPECT_EQ(r.status, 0) << check;
    }
}

// ---- The sample base ---------------------------------------------------------------------

class SampleArchive : public ::testing::Test {
protected:
    // One export serves every test of the suite, as the tests only read the result. It is held by
    // pointer so that it is made here, when the suite starts, and deleted after its last test. A
    // failed run is not caught here but by the test that looks at result.
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        // The title is given as UTF-8 bytes. TheSameBaseGivesTheSameFiles repeats these arguments
        // word for word, so a change to one call needs the same change to the other.
        result = run_export({"--title", "\xE3\x82\xB5\xE3\x83\xB3\xE3\x83\x97\xE3\x83\xAB", "--board", "SAMPLE", "-o",
                           *dir / "site", HTML_SAMPLE_BASE});  // サンプル
    }
    static void TearDownTestSuite()
    {
        // Deleting it here runs the destructor of TempDir once the suite is done; the pointer is
        // then cleared so that it does not dangle.
        delete dir;
        dir = nullptr;
    }
    static TempDir *dir;
    static RunResult result;
};

// Static members need a definition outside the class. The pointer stays null until
// SetUpTestSuite() has run.
TempDir *SampleArchive::dir = nullptr;
RunResult SampleArchive::result;

TEST_F(SampleArchive, IsWrittenWithoutAWord)
{
    // Stdout must stay empty: the summary of the run goes to stderr.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, archive_summary("10 messages, 7 threads, 2 attachments", *dir / "site"));
    EXPECT_EQ(result.status, 0);
}

TEST_F(SampleArchive, FrontPageAndThreadPageMatchTheirGoldenFiles)
{
    // The comparison is byte for byte, so any change to the markup of these pages, even to white
    // space, needs new golden files. The thread page is named after its first message, here number
    // 2.
    EXPECT_EQ(read_file(*dir / "site/index.html"), read_file(std::string(HTML_GOLDEN_DIR) + "/index.html"));
    EXPECT_EQ(read_file(*dir / "site/t/2.html"), read_file(std::string(HTML_GOLDEN_DIR) + "/t-2.html"));
    EXPECT_EQ(read_file(*dir / "site/chart.svg"), read_file(std::string(HTML_GOLDEN_DIR) + "/chart.svg"));
}

TEST_F(SampleArchive, HasEveryPageAndOnlyInertAttachmentNames)
{
    // The whole tree is pinned, so a file too many fails as surely as one too few. It agrees with
    // the summary: ten pages under m/, one for each message, and seven under t/, one for each
    // thread. Numbers 4 and 5 have no page. The order is bytewise, so 1.html comes before 10.html,
    // since a dot sorts before a digit, and 2.html comes after 12.html.
    EXPECT_EQ(listing(*dir / "site"),
              "d authors\nd dates\nd files\nd files/10\nd files/7\nd listings\nd m\nd search\nd t\nd text\nd threads\n"
              "f .quastorn-archive\nf .quastorn-state\nf _headers\n"
              "f authors/1.html\nf authors/2.html\nf authors/3.html\nf authors/4.html\nf authors/5.html\n"
              "f authors/index.html\nf chart.svg\n"
              "f dates/1996-04.html\nf dates/1996-05.html\nf dates/1996-06.html\nf dates/1997-01.html\n"
              "f dates/1997-02.html\nf dates/1999-12.html\nf dates/2000-01.html\nf dates/index.html\n"
              "f files/.htaccess\nf files/10/README.bin\nf files/7/TOOL.LZH\nf files/index.html\nf icon.svg\n"
              "f index.html\nf listings/7.html\n"
              "f m/1.html\nf m/10.html\nf m/11.html\nf m/12.html\nf m/2.html\nf m/3.html\nf m/6.html\n"
              "f m/7.html\nf m/8.html\nf m/9.html\nf search.html\nf search.js\nf search/000.js\n"
              "f search/l000.js\nf search/r000.js\nf search/t000.js\nf style.css\n"
              "f t/1.html\nf t/10.html\nf t/11.html\nf t/2.html\nf t/6.html\nf t/7.html\nf t/9.html\n"
              "f text/10.html\nf threads/index.html\n");
    EXPECT_EQ(read_file(*dir / "site/files/10/README.bin"), "Please read this first.\r\n");
}

TEST_F(SampleArchive, HeadersFileSetsThePolicyForStaticHosts)
{
    // The second pattern asks for two path parts after /files, so it covers files/10/README.bin
    // but not files/index.html, which has to open as a page instead of being offered as a
    // download. The header lines are indented to mark them as belonging to the pattern above them.
    EXPECT_EQ(read_file(*dir / "site/_headers"),
              "/*\n"
              "  Content-Security-Policy: default-src 'none'; style-src 'self'; img-src 'self'; base-uri 'none'; "
              "form-action 'self'; frame-ancestors 'none'\n"
              "  X-Content-Type-Options: nosniff\n"
              "/files/*/*\n"
              "  Content-Disposition: attachment\n"
              "  Content-Security-Policy: default-src 'none'; sandbox\n");
}

TEST_F(SampleArchive, PermalinkLeadsToTheThreadPage)
{
    // Message 3 is a reply in thread 2, so its own address is a small page that sends the browser
    // on to the right place in t/2.html. The plain link must be there as well, for a browser that
    // does not follow the refresh.
    std::string page = read_file(*dir / "site/m/3.html");
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"0; url=../t/2.html#m3\">\n"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"../t/2.html#m3\">"), std::string::npos);
}

TEST_F(SampleArchive, PagesAreValidAndEveryLinkResolves)
{
    expect_valid_and_whole(*dir / "site");
}

TEST_F(SampleArchive, LoadsInChromiumWithTheThreadInReplyOrder)
{
    // The browser mode prints what Chromium holds after loading the page: first the outline, each
    // entry with the one it is nested under, then the articles in document order. The entry under
    // None is the root of the thread.
    RunResult r = run_checker({"browser", *dir / "site", "t/2.html"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "outline #m2 under None current\noutline #m3 under #m2\narticle m2\narticle m3\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(SampleArchive, ScreenshotsOfTheFrontPageAndAThreadAtPhoneAndDesktopWidth)
{
    // Each pair is a page and the directory its pictures go to. Both runs write phone.png and
    // desktop.png, so the pages need a directory each or the second would overwrite the first.
    static const char *const shots[][2] = {{"index.html", "sample-front"}, {"t/2.html", "sample-thread"}};
    for (const auto &shot : shots) {
        std::string out = std::string(HTML_ARTIFACT_DIR) + "/" + shot[1];
        // The results are ignored because the directories may be left from an earlier run. The
        // parent has to be made before the child. If neither can be made, reading the pictures
        // below fails the test.
        mkdir(HTML_ARTIFACT_DIR, 0755);
        mkdir(out.c_str(), 0755);
        RunResult r = run_checker({"screenshot", *dir / "site", shot[0], out});
        EXPECT_EQ(r.err, "") << shot[0];
        EXPECT_EQ(r.status, 0) << shot[0];
        // Just the eight bytes of the PNG signature are compared, since the pixels depend on fonts
        // and browser. A picture that was not written reads as "<missing>" and fails here too.
        EXPECT_EQ(read_file(out + "/phone.png").compare(0, 8, "\x89PNG\r\n\x1A\n"), 0) << shot[0];
        EXPECT_EQ(read_file(out + "/desktop.png").compare(0, 8, "\x89PNG\r\n\x1A\n"), 0) << shot[0];
    }
}

TEST_F(SampleArchive, TheSameBaseGivesTheSameFiles)
{
    TempDir again;
    // The second run goes to a directory of its own with the same title, board and base, so
    // whatever differs must come from the export itself, such as a clock or an unstable order.
    RunResult r = run_export({"--title", "\xE3\x82\xB5\xE3\x83\xB3\xE3\x83\x97\xE3\x83\xAB", "--board", "SAMPLE", "-o",
                            again / "site", HTML_SAMPLE_BASE});
    ASSERT_EQ(r.status, 0);
    // The record of what the files were made from names their inodes and times, which differ.
    RunResult diff = run_command("/usr/bin/diff", {"-r", "-x", ".quastorn-state", *dir / "site", again / "site"});
    // With -r, diff also reports a file that is in just one of the two trees, so no output means
    // the same set of files as well as the same contents.
    EXPECT_EQ(diff.out, "");
    EXPECT_EQ(diff.status, 0);
}

// ---- A board of threads, attachments and damaged records --------------------------------------

Message message(const std::string &title, const std::string &handle, uint16_t reply_to, const std::string &text)
{
    // Every message gets the same time, 1 March 1997 at 12 o'clock, with the year counted from
    // 1900, and a user ID made by putting U before the handle: "A" gives "UA". Tests that need
    // other values change the fields afterwards. A reply_to of 0 starts a thread. The strings are
    // stored as given, so text beyond ASCII has to come through sjis().
    Message m;
    m.fields.title = title;
    m.fields.handle = handle;
    m.fields.user_id = "U" + handle;
    m.fields.year = 97;
    m.fields.month = 3;
    m.fields.day = 1;
    m.fields.hour = 12;
    m.fields.reply_to = reply_to;
    m.text = text;
    return m;
}

// The length is given because the data holds NUL bytes; built from the bare literal, the string
// would end after seven bytes. The thread page test expects the picture to be shown at a width and
// height of 1.
const std::string gif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF!\xF9\x04\x01\x00"
                                    "\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                                    43);

std::vector<Message> board()
{
    // Twelve quoted lines in a row, which the thread page has to fold under the heading "12 quoted
    // lines".
    std::string quotes;
    for (int i = 0; i < 12; i++)
        quotes += "> line " + std::to_string(i + 1) + "\r\n";
    // A message's number is its place in this list, counted from 1, and reply_to refers to those
    // numbers, so inserting an entry shifts every later one. Messages 2, 3, 4 and 8 belong to
    // thread 1. Number 5 answers one that does not exist and number 6 answers a later one, so both
    // start threads of their own. With 7, 9, 10, 11 and 12 that makes 8 threads.
    std::vector<Message> m = {
        message("Thread A", "A", 0, "Opening. See http://example.jp/a.\r\n"),  // 1
        message("Re: A", "B", 1, quotes + "Folded above.\r\n"),                // 2
        message("Re: A", "C", 1, "Second reply.\r\n"),                         // 3
        message("Re: Re: A", "D", 2, "Under B.\r\n"),                          // 4
        message("Lost parent", "E", 99, "Answers a message that is gone.\r\n"),  // 5
        message("Forward", "F", 7, "Answers a later one.\r\n"),                // 6
        with_attachment(message("Picture", "A", 0, "A picture.\r\n"), "PIC.GIF", gif),  // 7
        message("Withdrawn", "B", 1, "Deleted.\r\n"),                          // 8
        message("Gone", "C", 0, "never read"),                                 // 9
        with_attachment(message("Notes", "A", 0, "Notes.\r\n"), "READ.TXT", sjis("読んでね\r\n")),  // 10
        message("No date", "D", 0, "Month 13.\r\n"),                           // 11
        with_attachment(message("Short", "E", 0, "Cut.\r\n"), "CUT.LZH", "-lh"),  // 12
    };
    // The index is one less than the record number, so this is record 12: it claims 100 bytes of
    // attachment while the base holds 3. The keep flags let a false value stand where the base
    // would otherwise be built with the true one.
    m[11].fields.binary_size = 100;
    m[11].keep_binary_size = true;
    // Record 8 is marked as deleted but keeps its text, so it shows up just in runs that ask for
    // deleted messages.
    m[7].fields.flags |= logically_deleted_flag;
    // Record 9 points far past the end of the base and claims 10 bytes, which makes its text
    // unreadable: 0 of 10 bytes.
    m[8].fields.text_offset = 1000000;
    m[8].fields.text_length = 10;
    m[8].keep_offset = true;
    m[8].keep_text_length = true;
    // Record 11 gets a month that does not exist, so it has no valid posting time and belongs to
    // no month page.
    m[10].fields.month = 13;
    return m;
}

class BoardArchive : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Run with --deleted all, since the tests expect message 8 on its thread's page, and in
        // English, since they compare the words of the pages.
        dir = new TempDir;
        write_base(*dir / "B", build_base(board()));
        result = run_export({"--lang", "en", "--deleted", "all", "--board", "B", "-o", *dir / "site", *dir / "B"});
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static TempDir *dir;
    static RunResult result;
};

TempDir *BoardArchive::dir = nullptr;
RunResult BoardArchive::result;

// The attachment of record 12 is the last thing in the base and 3 bytes long, so its offset is the
// size of the base less 3. The base is built again to learn that size, which needs build_base() to
// give the same bytes each time. Damaged records are warnings: all 12 messages are still counted,
// as is the cut attachment, and the exit status stays 0.
TEST_F(BoardArchive, WarnsOfWhatTheBoardHoldsOnlyInPart)
{
    // The records' own come as they are read; attachments are written before the pages, so their warnings come next.
    EXPECT_EQ(result.err, "quastorn-export: warning: record 11: the stored posting time 97 13 1 0 12 0 0 is no valid "
                          "date and time\n"
                          "quastorn-export: warning: record 12: the attachment is cut short: 3 of 100 bytes from offset " +
                              std::to_string(build_base(board()).bbs.size() - 3) + " could be read\n"
                              "quastorn-export: warning: record 9: the text is cut short: 0 of 10 bytes from offset 1000000 "
                              "could be read\n" +
                              archive_summary("12 messages, 8 threads, 3 attachments", *dir / "site"));
    EXPECT_EQ(result.status, 0);
}

TEST_F(BoardArchive, WritesAttachmentsAndAPageOfATextOne)
{
    EXPECT_EQ(read_file(*dir / "site/files/7/PIC.GIF"), gif);
    EXPECT_EQ(read_file(*dir / "site/files/10/READ.TXT"), sjis("読んでね\r\n"));
    // The attachment is written as stored, in its own encoding, with no converted copy beside it.
    // The readable form is the page under text/, which is UTF-8.
    EXPECT_EQ(read_file(*dir / "site/files/10/READ.TXT.utf8.txt"), "<missing>");
    std::string page = read_file(*dir / "site/text/10.html");
    EXPECT_NE(page.find("<h1>READ.TXT</h1>\n<p class=\"meta\">Attached to <a href=\"../t/10.html#m10\">#10 Notes</a> "
                        "\xC2\xB7 <a href=\"../files/10/READ.TXT\" download>Save the file</a></p>\n"
                        "<pre class=\"attachment-text\">\n読んでね\n</pre>\n"),
              std::string::npos);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    // The picture gets no text page.
    EXPECT_EQ(read_file(*dir / "site/text/7.html"), "<missing>");
    struct stat st;
    // An assertion, not an expectation, because st holds nothing useful if stat fails.
    ASSERT_EQ(stat((*dir / "site/files/7/PIC.GIF").c_str(), &st), 0);
    // The file carries the time of its message, not the time of the export. The number is 12:00
    // UTC on 1 March 1997, the hour that message() stores.
    EXPECT_EQ(st.st_mtime, 857217600);
}

TEST_F(BoardArchive, ThreadPageShowsRepliesOrphansAndAttachments)
{
    // Thread 1 holds the folded quote of message 2, the link in message 1 and the deleted message
    // 8. The quote marks have to appear as &gt; because the text is escaped before it is put in
    // the page.
    std::string t1 = read_file(*dir / "site/t/1.html");
    EXPECT_NE(t1.find("<details class=\"quote\"><summary>12 quoted lines</summary><blockquote><pre>&gt; line 1\n"),
              std::string::npos);
    EXPECT_NE(t1.find("<a href=\"http://example.jp/a\" rel=\"nofollow noopener noreferrer\">"), std::string::npos);
    EXPECT_NE(t1.find("<article id=\"m8\" class=\"deleted\">"), std::string::npos);
    // The two kinds of orphan are worded differently: 99 is not in the archive, so there is
    // nothing to link to, while 7 is, so message 6 links to it although it is not nested under it.
    EXPECT_NE(read_file(*dir / "site/t/5.html").find("<p class=\"orphan\">answers #99, not in this archive</p>"),
              std::string::npos);
    EXPECT_NE(read_file(*dir / "site/t/6.html")
                  .find("<p class=\"orphan\">answers <a href=\"7.html#m7\">#7</a>, a later message</p>"),
              std::string::npos);
    // The size comes from the picture's own data and is written into the tag, so the page does not
    // jump when a lazily loaded picture arrives.
    EXPECT_NE(read_file(*dir / "site/t/7.html")
                  .find("<p class=\"image\"><img src=\"../files/7/PIC.GIF\" width=\"1\" height=\"1\" alt=\"PIC.GIF\" "
                        "loading=\"lazy\"></p>"),
              std::string::npos);
    EXPECT_NE(read_file(*dir / "site/t/9.html")
                  .find("<p class=\"notice\">The text is cut short: 0 of 10 bytes could be read.</p>"),
              std::string::npos);
    EXPECT_NE(read_file(*dir / "site/t/10.html")
                  .find("<a href=\"../text/10.html\">Read the text</a>"),
              std::string::npos);
    // Message 11, with its month of 13, is still reachable by date through a page for undated
    // messages.
    EXPECT_NE(read_file(*dir / "site/dates/index.html").find("<a href=\"undated.html\">"), std::string::npos);
    // The page says that the attachment is incomplete, and the 3 bytes that could be read are
    // written all the same, without padding up to the claimed 100.
    EXPECT_NE(read_file(*dir / "site/t/12.html")
                  .find("<span class=\"notice\">incomplete: the board holds less than this</span>"),
              std::string::npos);
    EXPECT_EQ(read_file(*dir / "site/files/12/CUT.LZH"), "-lh");
}

TEST_F(BoardArchive, PagesAreValidAndEveryLinkResolves)
{
    expect_valid_and_whole(*dir / "site");
}

TEST_F(BoardArchive, LoadsInChromiumWithTheThreadInReplyOrder)
{
    // Replies are placed depth first: 4 answers 2 and so comes before 3, although its number is
    // higher. Message 8 is deleted but keeps its place in the thread. The outline and the articles
    // must agree in this order.
    RunResult r = run_checker({"browser", *dir / "site", "t/1.html"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "outline #m1 under None current\noutline #m2 under #m1\noutline #m4 under #m2\n"
              "outline #m3 under #m1\noutline #m8 under #m1\n"
              "article m1\narticle m2\narticle m4\narticle m3\narticle m8\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(BoardArchive, ScreenshotsAtPhoneAndDesktopWidth)
{
    // These pictures go straight into the artifact directory; those of the sample archive go into
    // directories below it, so the two tests do not overwrite each other's files.
    std::string out = std::string(HTML_ARTIFACT_DIR);
    mkdir(out.c_str(), 0755);
    RunResult r = run_checker({"screenshot", *dir / "site", "t/1.html", out});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(out + "/phone.png").compare(0, 8, "\x89PNG\r\n\x1A\n"), 0);
    EXPECT_EQ(read_file(out + "/desktop.png").compare(0, 8, "\x89PNG\r\n\x1A\n"), 0);
}

// ---- A hostile board ---------------------------------------------------------------------------

std::vector<Message> hostile_board()
{
    // Each message puts markup or control characters into several fields at once: title, handle,
    // text and attachment name, with the user IDs set below. The s suffix on the first text keeps
    // what follows its NUL, where a plain literal would end. Message 2 answers message 1, so 5
    // messages make 4 threads.
    std::vector<Message> m = {
        with_attachment(message("<script>alert(1)</script>", "\"><img src=x onerror=", 0,
                                "<script>alert(1)</script>\r\n\"><img src=x onerror=alert(1)>\r\n"
                                "javascript:alert(1) http://x.jp/\"><script>\r\n</textarea><!-- -->\r\n"
                                "<base href=http://evil.invalid/>\r\nNUL\0 ESC\x1B BEL\x07 DEL\x7F\r\n"s),
                        "x.html", "<script>alert(1)</script>"),
        with_attachment(message("\"><img src=x onerror=alert(2)>", "<!--", 1, "--> <!--\r\n"), "x.svg",
                        "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"/>"),
        with_attachment(message("javascript:alert(3)", "<base href=//e/>", 0, "> <script>\r\n"), ".htaccess",
                        "AddType text/html .bin"),
        with_attachment(message("</textarea>\x1B[31m\x07", "-->", 0, "text\r\n"), "../../x", "outside?"),
        with_attachment(message("quote in name", "q", 0, "image\r\n"), "\"><b>.gif", gif),
    };
    m[0].fields.user_id = "</textarea";
    // The literal is split because a hex escape takes in every hex digit after it: written as one,
    // \x01b would be read as a single escape.
    m[2].fields.user_id = "a\x01" "b\x7F";
    return m;
}

TEST(HostileArchive, TheDomHoldsNothingTheArchiveDidNotWrite)
{
    TempDir dir;
    // The board's title comes from the command line with markup in it too, so that path to the
    // page is covered along with the fields of the records.
    write_base(dir / "H", build_base(hostile_board()));
    RunResult r = run_export({"--title", "<b>board</b>", "--board", "H", "-o", dir / "site", dir / "H"});
    // The later checks all read the archive, so there is no point in going on if the export failed
    // or had anything besides its summary to say.
    ASSERT_EQ(r.err, archive_summary("5 messages, 4 threads, 5 attachments", dir / "site"));
    ASSERT_EQ(r.status, 0);
    // Nothing was written beside the archive, and every attachment inside it is inert.
    std::string outside, strange;
    std::string entries = listing(dir.path);
    // Takes the listing line by line. A line is a type letter, a space and a path, so the path
    // starts at position 2. What is not under site/ is gathered in one string, and anything that
    // is neither a directory nor a file, such as a symbolic link, in the other.
    for (size_t start = 0, end; start < entries.size(); start = end + 1) {
        end = entries.find('\n', start);
        std::string line = entries.substr(start, end - start);
        if (line != "d site" && line.compare(2, 5, "site/") != 0)
            outside += line + "\n";
        if (line[0] != 'd' && line[0] != 'f')
            strange += line + "\n";
    }
    // The base's own two files are all that may lie beside the archive. The attachment named
    // ../../x would appear here if its path were followed.
    EXPECT_EQ(outside, "f H.BBS\nf H.IDX\n");
    EXPECT_EQ(strange, "");
    std::string files = listing(dir / "site/files");
    // Names a browser or server might act on get .bin added: x.html becomes x.html.bin. The
    // leading dot of .htaccess becomes an underscore, and ../../x keeps just its last part. The
    // GIF keeps its odd name, as pictures are shown in the page. The .htaccess at the top is the
    // archive's own, not the attachment.
    EXPECT_EQ(files, "d 1\nd 2\nd 3\nd 4\nd 5\nf .htaccess\nf 1/x.html.bin\nf 2/x.svg.bin\nf 3/_htaccess.bin\nf 4/x.bin\n"
                     "f 5/\"><b>.gif\nf index.html\n");
    expect_valid_and_whole(dir / "site");
    // The hostile mode loads the pages in the browser and prints the text it finds in them as JSON
    // strings, so what was meant as markup can be seen to have stayed text.
    RunResult dom = run_checker({"hostile", dir / "site"});
    EXPECT_EQ(dom.err, "");
    EXPECT_EQ(dom.status, 0);
    const std::string fffd = "\xEF\xBF\xBD";
    // These are the expected lines in that JSON form: a quote is written as \" and a line end as
    // \n, each CR LF having become one line end. NUL, ESC, BEL and DEL each turn into one U+FFFD,
    // so none of them vanishes unseen.
    std::string t1 = "t/1.html title \"<script>alert(1)</script> – <b>board</b>\"\n"
                     "t/1.html h1 \"<script>alert(1)</script>\"\n"
                     "t/1.html m1 \"#1 <script>alert(1)</script>\" \"<script>alert(1)</script>\\n\\\"><img src=x "
                     "onerror=alert(1)>\\njavascript:alert(1) http://x.jp/\\\"><script>\\n</textarea><!-- -->\\n"
                     "<base href=http://evil.invalid/>\\nNUL" + fffd + " ESC" + fffd + " BEL" + fffd + " DEL" +
                     fffd + "\\n\"\n"
                     "t/1.html m2 \"#2 \\\"><img src=x onerror=alert(2)>\" \"--> <!--\\n\"\n";
    EXPECT_NE(dom.out.find(t1), std::string::npos) << dom.out;
    // Titles follow the same rule as texts: ESC and BEL are replaced one by one, and the printable
    // [31m between them stays.
    EXPECT_NE(dom.out.find("t/4.html h1 \"</textarea>" + fffd + "[31m" + fffd + "\"\n"), std::string::npos)
        << dom.out;
    EXPECT_NE(dom.out.find("t/3.html m3 \"#3 javascript:alert(3)\" \"> <script>\\n\"\n"), std::string::npos)
        << dom.out;
}

// ---- The archive directory ------------------------------------------------------------------------

TEST(ArchiveDirectory, AnyOtherDirectoryIsRefusedBeforeAnythingIsWritten)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base(board())));
    // The target exists and holds a file but no .quastorn-archive, which is the mark by which the
    // program knows a directory it may replace.
    ASSERT_EQ(mkdir((dir / "site").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(dir / "site/keep.txt", "mine"));
    ASSERT_TRUE(write_file(dir / "file", "a file"));
    RunResult r = run_export({"-o", dir / "site", dir / "B"});
    EXPECT_EQ(r.err, "quastorn-export: " + (dir / "site") +
                         " exists and holds no archive written by this program (no .quastorn-archive); it is left "
                         "as it is\n");
    EXPECT_EQ(r.status, 2);
    // The second case is a plain file where the directory should go, which has an error message of
    // its own but the same status 2.
    r = run_export({"-o", dir / "file", dir / "B"});
    EXPECT_EQ(r.err, "quastorn-export: " + (dir / "file") + " exists and is not a directory; it is left as it is\n");
    EXPECT_EQ(r.status, 2);
    // The listing holds just what the test itself put there, so the refusal came before any
    // staging directory was made.
    EXPECT_EQ(listing(dir.path), "d site\nf B.BBS\nf B.IDX\nf file\nf site/keep.txt\n");
}

TEST(ArchiveDirectory, AnOldArchiveIsReplacedWhole)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base(board())));
    // The first run is given the directory with a slash at its end and the second without, and
    // both must mean the same directory.
    ASSERT_EQ(run_export({"-o", dir / "site/", dir / "B"}).status, 0);
    // A planted page that the second run does not write. It can vanish only if the old tree is
    // replaced as a whole instead of being written over.
    ASSERT_TRUE(write_file(dir / "site/t/stale.html", "old"));
    RunResult r = run_export({"-o", dir / "site", HTML_SAMPLE_BASE});
    EXPECT_EQ(r.err, archive_summary("10 messages, 7 threads, 2 attachments", dir / "site"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "site/t/stale.html"), "<missing>");
    EXPECT_EQ(read_file(dir / "site/files/7/TOOL.LZH").substr(0, 5), "-lh5-");
    // No staging or old directory is left beside it.
    std::string entries = listing(dir.path);
    // In the listing all directories come first, then the files B.BBS and B.IDX, then those under
    // site/. Cutting at the first "f site/" therefore leaves every directory and every file beside
    // the archive, which is where a leftover would show.
    EXPECT_EQ(entries.substr(0, entries.find("f site/")), "d site\nd site/authors\nd site/dates\nd site/files\n"
                                                          "d site/files/10\nd site/files/7\nd site/listings\nd site/m\nd site/search\n"
                                                          "d site/t\nd site/text\n"
                                                          "d site/threads\nf B.BBS\nf B.IDX\n");
}

TEST(ArchiveDirectory, AFailedFirstBuildLeavesNoStaging)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base(board())));
    std::string before = listing(dir.path);
    // This test calls the library itself, not the program, because it has to step in between
    // html_begin() and html_end().
    HtmlArchive archive;
    std::string site = dir / "site";
    HtmlOptions options = {site.c_str(), "T", "B", 540};
    ASSERT_TRUE(html_begin(&archive, options));
    // Set to zero throughout, then given just a number: the build is meant to fail, so the message
    // needs no more than that.
    HtmlMessage m = {};
    m.number = 1;
    html_add_message(&archive, m);
    // Something in the way of a directory the archive needs makes the run fail.
    std::string staging = archive.staging;
    // A file now has the name of a directory that html_end() must create, so creating it fails
    // with "File exists". This works because html_begin() makes the staging directory but not yet
    // threads inside it. The path was copied beforehand, as the expected error needs it after
    // html_end() has returned.
    ASSERT_TRUE(write_file(staging + "/threads", "in the way"));
    EXPECT_FALSE(html_end(&archive, -1));
    EXPECT_EQ(archive.error, "cannot create the directory " + staging + "/threads: File exists");
    // A failed build must clean up after itself: the listing is the same as before html_begin(),
    // with neither the staging directory nor a half-made site.
    EXPECT_EQ(listing(dir.path), before);
}

}  // namespace

namespace {

// ---- Many threads and a deep one ---------------------------------------------------------

TEST(LargeArchive, ThreadsGoOnSecondPageAndADeepThreadNestsAtMost32Levels)
{
    TempDir dir;
    std::vector<Message> m;
    // Message i answers message i - 1, which makes a single chain 40 deep. The first gets a
    // reply_to of 0 and so starts the thread. The cast is needed because the field has 16 bits.
    for (int i = 1; i <= 40; i++)
        m.push_back(message("Deep " + std::to_string(i), "A", static_cast<uint16_t>(i - 1), "x\r\n"));
    // 201 messages that answer nothing; with the chain that makes 202 threads, two more than a
    // page of the list holds.
    for (int i = 41; i <= 241; i++)
        m.push_back(message("Thread " + std::to_string(i), "B", 0, "y\r\n"));
    ASSERT_TRUE(write_base(dir / "L", build_base(m)));
    RunResult r = run_export({"--lang", "en", "-o", dir / "site", dir / "L"});
    // The 40 messages of the deep thread are one thread, each of the others one of its own.
    ASSERT_EQ(r.err, archive_summary("241 messages, 202 threads, 0 attachments", dir / "site"));
    ASSERT_EQ(r.status, 0);
    // 202 threads: 200 on the first page, 2 on the second.
    std::string first = read_file(dir / "site/threads/index.html");
    std::string second = read_file(dir / "site/threads/2.html");
    EXPECT_NE(first.find("<li><a href=\"index.html\" aria-current=\"page\">1</a></li>\n<li><a href=\"2.html\">2</a></li>"),
              std::string::npos);
    // The first page holds thread 1 and threads 41 to 239, which is 1 + 199 = 200, so 240 is the
    // first on the second page.
    EXPECT_NE(first.find("<a href=\"../t/239.html\">"), std::string::npos);
    EXPECT_EQ(first.find("<a href=\"../t/240.html\">"), std::string::npos);
    EXPECT_NE(second.find("<a href=\"../t/240.html\">"), std::string::npos);
    EXPECT_NE(second.find("<a href=\"../t/241.html\">"), std::string::npos);
    // A thread page links back to the page of the list it stands on, here the second, not just to
    // the first.
    EXPECT_NE(read_file(dir / "site/t/241.html").find("<a href=\"../threads/2.html\">All threads</a>"),
              std::string::npos);
    // The front page lists the 20 threads posted to last; all at one time here, so the highest numbers first.
    std::string front = read_file(dir / "site/index.html");
    // The checks below look only inside this table, since links to threads elsewhere on the page
    // would upset the count.
    size_t recent = front.find("<table class=\"recent\">"), end = front.find("</table>", recent);
    ASSERT_NE(recent, std::string::npos);
    std::string rows = front.substr(recent, end - recent);
    // Both searches must give the same position, so the row of thread 241 is not merely present
    // but the first of the table.
    EXPECT_EQ(rows.find("<tr><td><a href=\"t/241.html\">Thread 241</a></td><td>B</td><td class=\"count\">1</td>"
                        "<td class=\"date\">1997-03-01</td></tr>"),
              rows.find("<tr><td>"));
    // Twenty rows counting down from 241 end at 222, so 221 must be missing.
    EXPECT_NE(rows.find("t/222.html"), std::string::npos);
    EXPECT_EQ(rows.find("t/221.html"), std::string::npos);
    size_t count = 0;
    for (size_t at = rows.find("<tr><td>"); at != std::string::npos; at = rows.find("<tr><td>", at + 1))
        count++;
    EXPECT_EQ(count, 20u);
    std::string deep = read_file(dir / "site/t/1.html");
    size_t lists = 0;
    // Counts the nested lists. The replies need 32 of them, from the one that holds m2 down to the
    // one that m33 to m40 share, and the page's one other list makes 33. Without the limit each of
    // the 39 replies would open a list of its own.
    for (size_t at = deep.find("<ol>"); at != std::string::npos; at = deep.find("<ol>", at + 1))
        lists++;
    EXPECT_EQ(lists, 33u);
    EXPECT_NE(deep.find("<article id=\"m40\">"), std::string::npos);
    expect_valid_and_whole(dir / "site");
    // However deep the thread, its page fits a phone's screen.
    RunResult browser = run_checker({"browser", dir / "site", "t/1.html", "only"});
    // 53 is the length of the two expected lines, 31 and 22 characters with their line ends.
    // Changing the text means changing the number.
    EXPECT_EQ(browser.out.substr(0, 53), "outline #m1 under None current\noutline #m2 under #m1\n");
    // Replies below the 32nd level are listed at that level.
    EXPECT_NE(browser.out.find("outline #m33 under #m32\noutline #m34 under #m32\n"), std::string::npos);
    // The articles start right after the entry of m40, so the outline holds the thread to its last
    // message, with everything past the limit under m32.
    EXPECT_NE(browser.out.find("outline #m40 under #m32\narticle m1\n"), std::string::npos);
    EXPECT_EQ(browser.err, "");
    EXPECT_EQ(browser.status, 0);
}

// ---- From an index record ------------------------------------------------------------------

// Each record's fields as the export hands them to the archive, seen on the pages and in the files.
TEST(RecordMapping, TheArchiveShowsWhatEachRecordHolds)
{
    TempDir dir;
    std::vector<Message> m = {
        with_attachment(message(sjis("表題"), "Moonlit", 0, "One.\r\n"), "..\\BIN\\T.LZH", "-lh5-"),  // 1
        message("Named, no flag", "B", 0, "Two.\r\n"),                                                    // 2
        message("Leap day", "C", 1, "Three.\r\n"),                                                         // 3
        message("No such day", "D", 0, "Four.\r\n"),                                                       // 4
        message("Removed", "E", 0, "Five.\r\n"),                                                           // 5
    };
    // As elsewhere, the index is one less than the record number, so this changes record 2.
    m[1].fields.binary_name = "KEPT.LZH";   // a name without the attachment flag is no attachment
    m[1].fields.binary_size = 5;
    // Records 3 and 4 differ by one day: 29 February exists in 1996, a leap year, and 30 February
    // does not. So 3 must get a date and 4 a warning and the word "undated".
    m[2].fields.year = m[3].fields.year = 96;
    m[2].fields.month = m[3].fields.month = 2;
    m[2].fields.day = 29;
    m[3].fields.day = 30;
    // The stronger of the two deletion marks, for which the page has its own label, "deleted and
    // removed".
    m[4].fields.flags |= physically_deleted_flag;
    ASSERT_TRUE(write_base(dir / "B", build_base(m)));
    RunResult r = run_export({"--lang", "en", "--deleted", "all", "--board", "B", "-o", dir / "site", dir / "B"});
    EXPECT_EQ(r.err, "quastorn-export: warning: record 4: the stored posting time 96 2 30 0 12 0 0 is no valid date "
                     "and time\n" +
                         archive_summary("5 messages, 4 threads, 1 attachment", dir / "site"));
    ASSERT_EQ(r.status, 0);
    std::string t1 = read_file(dir / "site/t/1.html");
    EXPECT_NE(t1.find("<title>表題 \xE2\x80\x93 B</title>"), std::string::npos);
    // Only the last part of the stored path ..\BIN\T.LZH is used as the name. The size is that of
    // the data, 5 bytes, and an LZH file also gets a link to a page listing its contents.
    EXPECT_NE(t1.find("<a href=\"../files/1/T.LZH\" download>T.LZH</a> <span class=\"size\">5 bytes</span> "
                      "<a href=\"../listings/1.html\">Contents</a></p>"),
              std::string::npos);
    EXPECT_EQ(read_file(dir / "site/files/1/T.LZH"), "-lh5-");
    // There is a directory for record 1 alone, so the name and size that were set in record 2
    // without the flag have created nothing.
    EXPECT_EQ(listing(dir / "site/files"), "d 1\nf .htaccess\nf 1/T.LZH\nf index.html\n");
    EXPECT_NE(t1.find("<time datetime=\"1996-02-29T12:00:00+09:00\">"), std::string::npos);
    EXPECT_NE(t1.find("<article id=\"m3\">"), std::string::npos);   // a reply, on its thread's page
    EXPECT_EQ(read_file(dir / "site/t/2.html").find("class=\"attachment\""), std::string::npos);
    EXPECT_NE(read_file(dir / "site/t/4.html").find("<span class=\"undated\">undated</span>"), std::string::npos);
    EXPECT_NE(read_file(dir / "site/t/5.html").find("<span class=\"deleted\">deleted and removed</span>"),
              std::string::npos);
}

// ---- A host of several boards -----------------------------------------------------------------

// The words of a host's pages in one language: the index's heading, its columns, the boards' first and last
// postings by board (chat, main, sub1), the search page's heading, field, button and text without JavaScript,
// and the heading without --title.
struct HostWords {
    // The objects below fill this in by position, so a new field has to be added at the same place
    // in both of them.
    const char *lang_attribute;
    // The arguments that select the language. The list is empty for Japanese, which the run uses
    // when nothing is asked for.
    std::vector<std::string> options;
    // The dates come in pairs, first and last posting, for chat, main and sub1 in turn. Both dates
    // of sub1 are the same: it has two messages, but the second has no valid posting time and does
    // not count here.
    std::string heading, columns[6], dates[6], search_heading, field, button, no_script, default_title;
};

const HostWords host_japanese = {
    "ja",
    {},
    "掲示板一覧",
    {"掲示板", "投稿数", "スレッド数", "最初の投稿", "最後の投稿", "添付ファイル数"},
    {"1996年5月1日(水)", "1996年5月2日(木)", "1996年5月1日(水)", "1996年5月3日(金)", "1996年5月1日(水)",
     "1996年5月1日(水)"},
    "検索",
    "検索する語",
    "検索",
    "検索には JavaScript が必要ですが、このブラウザーはこのページでは実行しません。各掲示板の投稿は"
    "<a href=\"index.html\">掲示板一覧</a>から、スレッド・日付・投稿者ごとに読めます。",
    "掲示板",
};

// The same boards and the same days as above, so the two differ in words and date style only.
const HostWords host_english = {
    "en",
    {"--lang", "en"},
    "Boards",
    {"Board", "Messages", "Threads", "First posting", "Last posting", "Attachments"},
    {"1996-05-01", "1996-05-02", "1996-05-01", "1996-05-03", "1996-05-01", "1996-05-01"},
    "Search",
    "Words to find",
    "Search",
    "Search needs JavaScript, which this browser does not run for this page. Each board of the "
    "<a href=\"index.html\">index</a> lists its messages by thread, date and author.",
    "Message boards",
};

// The host's index.html from <main> on.
std::string host_index_main(const HostWords &w, const std::string &footer)
{
    // Everything from <main> to the end of the page is expected exactly. The counts of messages,
    // threads and attachments are written out here and have to agree with what write_host()
    // creates. The footer is inserted as given, so a caller whose title has markup in it must pass
    // it already escaped.
    std::string out = "<main id=\"main\">\n<h1>" + w.heading + "</h1>\n<table class=\"boards\">\n<thead>\n<tr>";
    for (const std::string &column : w.columns)
        out += "<th scope=\"col\">" + column + "</th>";
    out += "</tr>\n</thead>\n<tbody>\n"
           "<tr><th scope=\"row\"><a href=\"chat/index.html\">chat</a></th><td>2</td><td>1</td>"
           "<td>" + w.dates[0] + "</td><td>" + w.dates[1] + "</td><td>0</td></tr>\n"
           "<tr><th scope=\"row\"><a href=\"main/index.html\">main</a></th><td>3</td><td>1</td>"
           "<td>" + w.dates[2] + "</td><td>" + w.dates[3] + "</td><td>1</td></tr>\n"
           "<tr><th scope=\"row\"><a href=\"sub1/index.html\">sub1</a></th><td>2</td><td>1</td>"
           "<td>" + w.dates[4] + "</td><td>" + w.dates[5] + "</td><td>0</td></tr>\n"
           "</tbody>\n</table>\n</main>\n<footer>\n<p>" + footer + "</p>\n</footer>\n</body>\n</html>\n";
    return out;
}

// The host's search.html from <main> to its boards' list, which the search tests look at.
std::string host_search_main(const HostWords &w)
{
    // The form is expected to be hidden and the paragraph about JavaScript to be visible: this is
    // the page as it stands before any script has run, so a browser without scripts never sees a
    // form that does nothing.
    return "<main id=\"main\">\n<h1>" + w.search_heading + "</h1>\n"
           "<form id=\"search-form\" class=\"search-form\" action=\"search.html\" method=\"get\" role=\"search\" hidden>\n"
           "<label for=\"search-q\">" + w.field + "</label>\n"
           "<input id=\"search-q\" name=\"q\" type=\"search\" required>\n"
           "<button type=\"submit\">" + w.button + "</button>\n"
           "</form>\n<p id=\"search-nojs\">" + w.no_script + "</p>\n";
}

// Every word of the host's pages is in the language of the run, Japanese unless --lang en says otherwise:
// the frame, the index, the dates, the search page and the heading without --title.
TEST(HostSite, ItsPagesAreInTheLanguageOfTheRun)
{
    // Each language gets a temporary directory of its own, so the second run cannot pass on pages
    // left by the first.
    for (const HostWords *w : {&host_japanese, &host_english}) {
        TempDir dir;
        std::string host = dir / "host";
        ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
        ASSERT_TRUE(write_host(host));
        std::vector<std::string> args = w->options;
        // The s suffixes make every element a std::string; a list that mixed literals and strings
        // would have no single type to loop over.
        for (const std::string &a : {"-q"s, "-o"s, dir / "site", host + "/chat", host + "/main", host + "/sub1"})
            args.push_back(a);
        RunResult r = run_export(args);
        EXPECT_EQ(r.status, 0) << w->lang_attribute << r.err;
        std::string index = read_file(dir / "site/index.html");
        std::string search = read_file(dir / "site/search.html");
        std::string frame = "<html lang=\""s + w->lang_attribute + "\">";
        EXPECT_NE(index.find(frame), std::string::npos) << w->lang_attribute;
        EXPECT_NE(search.find(frame), std::string::npos) << w->lang_attribute;
        EXPECT_NE(index.find("<title>" + w->default_title + "</title>"), std::string::npos) << index;
        EXPECT_NE(search.find("<title>" + w->search_heading + " \xE2\x80\x93 " + w->default_title + "</title>"), std::string::npos)
            << search;
        EXPECT_NE(index.find("<li><a href=\"index.html\" aria-current=\"page\">" + w->heading + "</a></li>"),
                  std::string::npos)
            << index;
        // Compares up to the end of the page, so footer and closing tags are covered. With no
        // --title, the footer repeats the default title.
        EXPECT_EQ(index.substr(index.find("<main id=\"main\">")), host_index_main(*w, w->default_title));
        size_t main = search.find("<main id=\"main\">");
        // Cuts out the part between <main> and the results, leaving off the list of boards that
        // follows, which host_search_main() does not build.
        EXPECT_EQ(search.substr(main, search.find("<div id=\"search-results\"") - main), host_search_main(*w));
        // Each board of the site is in the same language as its host.
        EXPECT_NE(read_file(dir / "site/main/index.html").find(frame), std::string::npos) << w->lang_attribute;
    }
}

TEST(HostSite, ADirectoryOfBasesIsASiteOfBoardsWithAnIndex)
{
    TempDir dir;
    std::string host = dir / "host";
    ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
    ASSERT_TRUE(write_host(host));
    RunResult r = run_export({"-q", "--title", "<b>Host</b> & co", "-o", dir / "site", host});
    // Output, errors and status are compared in one go. With -q the summary is gone but warnings
    // are not. A BBS file without its IDX is skipped with a warning and does not stop the run.
    // Warnings about records name their board first, as there are several.
    EXPECT_EQ(r, (RunResult{"",
                            "quastorn-export: warning: " + host + "/notes.bbs has no IDX file beside it: skipped\n"
                            "quastorn-export: warning: sub1: record 2: the stored posting time 96 13 2 0 12 0 0 is "
                            "no valid date and time\n",
                            0}));
    // Looks at the top level only. With -A, ls shows names that start with a dot, so the mark of
    // an archive is seen as well.
    RunResult top = run_command("/bin/sh", {"-c", "cd \"$1\" && ls -A | LC_ALL=C sort", "sh", dir / "site"});
    EXPECT_EQ(top.out, ".quastorn-archive\n_headers\nchat\nicon.svg\nindex.html\nmain\nsearch.html\nsearch.js\nstyle.css\nsub1\n");
    // Attachments of a host lie one level deeper, below the board's name, so the pattern needs one
    // more part in front than for a single board.
    EXPECT_NE(read_file(dir / "site/_headers").find("\n/*/files/*/*\n  Content-Disposition: attachment\n"),
              std::string::npos);
    std::string index = read_file(dir / "site/index.html");
    EXPECT_NE(index.find("<title>&lt;b&gt;Host&lt;/b&gt; &amp; co</title>"), std::string::npos) << index;
    // The same expected page as in the language test, but with the given title in the footer, here
    // in its escaped form.
    EXPECT_EQ(index.substr(index.find("<main id=\"main\">")), host_index_main(host_japanese, "&lt;b&gt;Host&lt;/b&gt; &amp; co"));
    // Each board is a whole archive of its own, headed by its base name.
    for (const HostBoard &board : host_boards()) {
        std::string name = board.name;
        EXPECT_NE(read_file(dir / ("site/" + name + "/index.html")).find("<title>" + name + "</title>"),
                  std::string::npos)
            << name;
    }
    EXPECT_EQ(read_file(dir / "site/main/files/3/TOOL.LZH"), "-lh5- tool");
    // Every page of a board links back to the host's index, which the crawler follows.
    EXPECT_NE(read_file(dir / "site/sub1/t/1.html").find("<li><a href=\"../../index.html\">\xE3\x81\x99\xE3\x81\xB9\xE3\x81\xA6\xE3\x81\xAE"
                                                     "\xE6\x8E\xB2\xE7\xA4\xBA\xE6\x9D\xBF</a></li>"),
              std::string::npos);
    expect_valid_and_whole(dir / "site");
    RunResult dom = run_checker({"hostile", dir / "site"});
    EXPECT_EQ(dom.err, "");
    EXPECT_EQ(dom.status, 0);
    EXPECT_NE(dom.out.find("index.html title \"<b>Host</b> & co\"\nindex.html h1 \"掲示板一覧\"\n"), std::string::npos)
        << dom.out;

    // The site is replaced whole by the next run, of the host or of one base.
    std::string chat = host + "/chat";
    // This run names two of the three boards, so sub1 has to disappear from the site.
    ASSERT_EQ(run_export({"-o", dir / "site", host + "/main", chat}).status, 0);
    top = run_command("/bin/sh", {"-c", "cd \"$1\" && ls | LC_ALL=C sort", "sh", dir / "site"});
    EXPECT_EQ(top.out, "_headers\nchat\nicon.svg\nindex.html\nmain\nsearch.html\nsearch.js\nstyle.css\n");
    // With a single base the archive itself takes the top level, with no index of boards above it,
    // so index.html is now the front page of chat.
    ASSERT_EQ(run_export({"-o", dir / "site", chat}).status, 0);
    EXPECT_NE(read_file(dir / "site/index.html").find("<title>chat</title>"), std::string::npos);
    struct stat st;
    // Stat has to fail: success would mean that a board of the earlier site survived the
    // replacement.
    EXPECT_NE(stat((dir / "site/main").c_str(), &st), 0) << "a board of the host is left behind";
}

// ---- Navigation: the authors in order and in pages, the months one to the next ----------------

// The rows of an authors page as "handle/user ID", in order.
std::vector<std::string> author_rows(const std::string &page)
{
    // Finds each row by its opening tags and cuts out the two cells. The 13 added is the length of
    // the tags between handle and user ID. The text comes back as it stands in the page, with
    // escapes not undone, and the search goes on one character later, so every row is found once.
    std::vector<std::string> rows;
    const std::string start = "<tr><td><a href=\"";
    for (size_t at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
        size_t handle = page.find("\">", at) + 2;
        size_t handle_end = page.find("</a></td><td>", handle);
        size_t id = handle_end + 13;
        rows.push_back(page.substr(handle, handle_end - handle) + "/" + page.substr(id, page.find("</td>", id) - id));
    }
    return rows;
}

TEST(AuthorsIndex, SortsByTheHandlesSearchFormThenAsStoredThenByUserId)
{
    // The search form ignores width and case, so the full-width beta sorts with the plain ones and
    // not among the Japanese names. Where that form is equal the stored handle decides, which puts
    // the full-width one last of the three; where that is equal too, the user ID does, so U0 comes
    // before U9. Half-width and full-width katakana are ordered in the same way.
    struct Author {
        const char *handle, *user_id;
    };
    // In the order of the board; the expected order of the index below.
    const Author authors[] = {
        {"\xEF\xBD\x82\xEF\xBD\x85\xEF\xBD\x94\xEF\xBD\x81", "U1"},  // ｂｅｔａ, full width
        {"beta", "U9"},
        {"beta", "U0"},
        {"Alpha", "U2"},
        {"\xE3\x82\xA2\xE3\x83\xAB\xE3\x83\x95\xE3\x82\xA1", "U3"},  // アルファ
        {"\xEF\xBD\xB1\xEF\xBE\x99\xEF\xBE\x8C\xEF\xBD\xA7", "U4"},  // ｱﾙﾌｧ, half width
        {"\xE3\x81\x82\xE3\x82\x8B", "U5"},                          // ある
        {"", "U6"},
    };
    std::vector<Message> m;
    for (const Author &a : authors) {
        Message one = message("T", "x", 0, "t\r\n");
        // Handles are stored in the encoding of the base, so the UTF-8 of the table is converted
        // first. The user ID is then set by hand, replacing the one that message() built from "x".
        one.fields.handle = sjis(a.handle);
        one.fields.user_id = a.user_id;
        m.push_back(one);
    }
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base(m)));
    // The run has no --lang, so the name shown for an empty handle is the Japanese one.
    ASSERT_EQ(run_export({"-o", dir / "site", dir / "B"}).status, 0);
    const std::vector<std::string> expected = {
        "(\xE5\x90\x8D\xE5\x89\x8D\xE3\x81\xAA\xE3\x81\x97)/U6",  // (名前なし): the empty handle first
        "Alpha/U2",
        "beta/U0",
        "beta/U9",
        "\xEF\xBD\x82\xEF\xBD\x85\xEF\xBD\x94\xEF\xBD\x81/U1",
        "\xE3\x81\x82\xE3\x82\x8B/U5",
        "\xE3\x82\xA2\xE3\x83\xAB\xE3\x83\x95\xE3\x82\xA1/U3",
        "\xEF\xBD\xB1\xEF\xBE\x99\xEF\xBE\x8C\xEF\xBD\xA7/U4",
    };
    EXPECT_EQ(author_rows(read_file(dir / "site/authors/index.html")), expected);
    // An author's own page lists the messages without a column of the author.
    EXPECT_NE(read_file(dir / "site/authors/1.html").find("<tr><th scope=\"col\">\xE7\x95\xAA\xE5\x8F\xB7</th>"
                                                          "<th scope=\"col\">\xE9\xA1\x8C\xE5\x90\x8D</th>"
                                                          "<th scope=\"col\">\xE6\x8A\x95\xE7\xA8\xBF\xE6\x97\xA5</th></tr>"),
              std::string::npos);  // 番号 題名 投稿日
}

TEST(AuthorsIndex, HoldsAtMost500AuthorsAPage)
{
    // 1001 authors are two full pages of 500 and one more, the smallest number that needs a third
    // page.
    std::vector<Message> m;
    for (int i = 1; i <= 1001; i++) {
        char handle[16];
        // Padding to four digits makes the order of the names the same as that of the numbers, so
        // the first and last row of each page can be worked out: H0500 ends page one and H0501
        // starts page two.
        snprintf(handle, sizeof handle, "H%04d", i);
        m.push_back(message("T", handle, 0, "t\r\n"));
    }
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base(m)));
    ASSERT_EQ(run_export({"--lang", "en", "-o", dir / "site", dir / "B"}).status, 0);
    struct PageCase {
        const char *name;
        size_t rows;
        const char *first, *last;
    };
    const PageCase pages[] = {{"index.html", 500, "H0001/UH0001", "H0500/UH0500"},
                              {"index-2.html", 500, "H0501/UH0501", "H1000/UH1000"},
                              {"index-3.html", 1, "H1001/UH1001", "H1001/UH1001"}};
    for (const PageCase &c : pages) {
        std::string page = read_file(dir / ("site/authors/" + std::string(c.name)));
        std::vector<std::string> rows = author_rows(page);
        ASSERT_EQ(rows.size(), c.rows) << c.name;
        EXPECT_EQ(rows.front(), c.first) << c.name;
        EXPECT_EQ(rows.back(), c.last) << c.name;
        EXPECT_NE(page.find("<nav class=\"pages\" aria-label=\"Pages of authors\">\n<ul>\n"), std::string::npos);
        // The page marks itself as the current one in the list of pages, on the first page as
        // index.html and not as a number.
        EXPECT_NE(page.find("<a href=\"" + std::string(c.name) + "\" aria-current=\"page\">"), std::string::npos);
    }
    // The numbering stops with the last page that has a row.
    EXPECT_EQ(read_file(dir / "site/authors/index-4.html"), "<missing>");
    expect_valid_and_whole(dir / "site");
}

TEST_F(SampleArchive, MonthPagesLeadToTheMonthsBeforeAndAfter)
{
    struct MonthCase {
        const char *page, *heading, *pager;
    };
    // 前の月 and 次の月: the months before and after that hold messages.
    const MonthCase months[] = {
        {"1996-04", "1996\xE5\xB9\xB4" "4\xE6\x9C\x88",
         "<li>\xE6\xAC\xA1\xE3\x81\xAE\xE6\x9C\x88: <a href=\"1996-05.html\" rel=\"next\">1996\xE5\xB9\xB4" "5\xE6\x9C\x88"
         "</a></li>\n</ul>"},
        {"1996-06", "1996\xE5\xB9\xB4" "6\xE6\x9C\x88",
         "<li>\xE5\x89\x8D\xE3\x81\xAE\xE6\x9C\x88: <a href=\"1996-05.html\" rel=\"prev\">1996\xE5\xB9\xB4" "5\xE6\x9C\x88"
         "</a></li>\n<li>\xE6\xAC\xA1\xE3\x81\xAE\xE6\x9C\x88: <a href=\"1997-01.html\" rel=\"next\">1997\xE5\xB9\xB4"
         "1\xE6\x9C\x88</a></li>\n</ul>"},
        {"2000-01", "2000\xE5\xB9\xB4" "1\xE6\x9C\x88",
         "<ul>\n<li>\xE5\x89\x8D\xE3\x81\xAE\xE6\x9C\x88: <a href=\"1999-12.html\" rel=\"prev\">1999\xE5\xB9\xB4"
         "12\xE6\x9C\x88</a></li>\n</ul>"},
    };
    for (const MonthCase &c : months) {
        std::string page = read_file(*dir / ("site/dates/" + std::string(c.page) + ".html"));
        EXPECT_NE(page.find("<h1>" + std::string(c.heading) + "</h1>\n<nav class=\"pager\""), std::string::npos) << c.page;
        EXPECT_NE(page.find(c.pager), std::string::npos) << c.page;
    }
}

// ---- Text attachments get a page of their own ------------------------------------------------

TEST(TextAttachments, GetAPageWhenTheyConvertAsTextWithFewReplacements)
{
    // The name, the stored bytes and what the page must show, already escaped as it stands in the
    // HTML.
    struct TextCase {
        const char *name;
        std::string data;
        const char *pre;   // the page's text, or null: no page
    };
    // 0x20 cannot be the second byte of a pair, so the pair is broken. This string and the next
    // differ only in how much good text surrounds the same fault, which puts them on either side
    // of the limit.
    std::string many_bad = std::string(50, 'a') + "\x81\x20";   // one broken pair in 52 bytes: too many
    std::string few_bad = std::string(300, 'a') + "\x81\x20";   // one in 302: few enough
    // Only the first byte of the broken pair is replaced; the space after it is kept as text. The
    // table below points into this string, so it has to live as long as the table.
    std::string few_shown = std::string(300, 'a') + "\xEF\xBF\xBD ";
    // Line ends of either kind become one newline, and the 0x1A at the end of the first text is
    // dropped. A CR alone is shown as U+FFFD but is not held against the text: one in 13 bytes
    // passes here while one broken pair in 52 does not. A NUL rules a page out, and so does being
    // an archive, even when every byte is printable.
    const TextCase cases[] = {
        {"NOTES.ME", sjis("一行目\r\n二行目\r\n\x1A"), "一行目\n二行目\n"},
        {"DATA", "plain\r\nno extension\n", "plain\nno extension\n"},
        {"MARKUP.DOC", "<b>&amp;</b>\r", "&lt;b&gt;&amp;amp;&lt;/b&gt;\xEF\xBF\xBD"},
        {"FEW.TXT", few_bad, few_shown.c_str()},
        {"MANY.TXT", many_bad, nullptr},
        {"CONTROL.TXT", std::string("a\0b", 3), nullptr},
        {"ARCHIVE.LZH", "-lh5- looks like text", nullptr},
    };
    std::vector<Message> m;
    for (const TextCase &c : cases)
        m.push_back(with_attachment(message("T", "A", 0, "t\r\n"), c.name, c.data));
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base(m)));
    RunResult r = run_export({"--lang", "en", "-o", dir / "site", dir / "B"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Case i is message i + 1, as the messages were added in the order of the table.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const TextCase &c = cases[i];
        std::string number = std::to_string(i + 1);
        std::string page = read_file(dir / ("site/text/" + number + ".html"));
        std::string thread = read_file(dir / ("site/t/" + number + ".html"));
        // The link on the thread page and the page itself must come and go together: a link
        // without a page would be broken, and a page without a link would not be found.
        bool linked = thread.find("<a href=\"../text/" + number + ".html\">Read the text</a>") != std::string::npos;
        if (c.pre == nullptr) {
            EXPECT_EQ(page, "<missing>") << c.name;
            EXPECT_FALSE(linked) << c.name;
            continue;
        }
        EXPECT_TRUE(linked) << c.name;
        // A newline is written straight after <pre> because an HTML parser drops the first one
        // there. Without it, a text that begins with an empty line would lose that line.
        EXPECT_NE(page.find("<pre class=\"attachment-text\">\n" + std::string(c.pre) + "</pre>\n"), std::string::npos)
            << c.name << "\n" << page;
    }
    expect_valid_and_whole(dir / "site");
}

// Text attachments that try to break out of their page: markup and quotes, bytes that are no CP932, controls,
// a line longer than any screen, an empty first line, no bytes at all, and names that try to reach outside
// their directory or to become markup.  Each page shows the text as text, nothing in it runs, and every link
// of the archive stays inside it.
TEST(TextAttachments, AHostileTextIsShownAsTextAndRunsNothing)
{
    // The note is printed when a case fails, as the names alone do not tell what is being tried.
    // An empty dom means that the attachment is written but gets no page.
    struct HostileText {
        const char *note;
        std::string name, data;
        std::string written;   // the name in files/N/
        std::string dom;       // the text of the page's <pre> in Chromium, as JSON; empty: no page
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string long_line(100000, 'W');
    // Two faults in 409 bytes: a broken pair and a 0xFF. The valid characters between them show
    // that decoding finds its way again after a fault.
    std::string bad_cp932 = std::string(400, 'a') + "\x81\x20" + sjis("漢字") + "\xFF\r\n";
    // Device names and a leading dot get an underscore in front, a path keeps its last part, and
    // some names get .bin added. Whether there is a page depends on the contents and not on the
    // written name: X.TXT.html is stored with .bin and still shown as text. NUL, escape and bell
    // rule a page out, as does an empty file, while a form feed is just replaced.
    const HostileText cases[] = {
        {"markup that ends the pre and starts a script", "MARKUP.TXT",
         "</pre><script>alert(1)</script>\r\n&amp; \"double\" 'single' <!-- <textarea> ]]>\r\n", "MARKUP.TXT",
         "\"</pre><script>alert(1)</script>\\n&amp; \\\"double\\\" 'single' <!-- <textarea> ]]>\\n\""},
        {"a few bytes that are no CP932", "BAD.TXT", bad_cp932, "BAD.TXT",
         "\"" + std::string(400, 'a') + fffd + " 漢字" + fffd + "\\n\""},
        {"a form feed, a tab and a CR of its own", "FORM.DOC", "a\fb\tc\rd\r\n", "FORM.DOC",
         "\"a" + fffd + "b\\tc" + fffd + "d\\n\""},
        {"NUL, under a device name", "NUL.TXT", std::string("a\0b\r\n", 5), "_NUL.TXT", ""},
        {"escape and bell", "ESC.TXT", "\x1B[31mred\x07\r\n", "ESC.TXT", ""},
        {"one line longer than any screen", "LONG.TXT", long_line, "LONG.TXT", "\"" + long_line + "\""},
        {"an empty first line", "EMPTY1.ME", "\r\n\r\nthird line\r\n", "EMPTY1.ME.bin", "\"\\n\\nthird line\\n\""},
        {"no bytes at all", "NONE.TXT", "", "NONE.TXT", ""},
        {"a name with markup", "<b>\".TXT", "x\r\n", "<b>\".TXT", "\"x\\n\""},
        {"a name that climbs", "..\\..\\UP.TXT", "up\r\n", "UP.TXT", "\"up\\n\""},
        {"a name of dots", "...TXT", "dots\r\n", "_..TXT", "\"dots\\n\""},
        {"a device name", "CON.TXT", "con\r\n", "_CON.TXT", "\"con\\n\""},
        {"a name that is a page", "X.TXT.html", "<h1>x</h1>\r\n", "X.TXT.html.bin", "\"<h1>x</h1>\\n\""},
        {"a percent sign", "%2e%2e.TXT", "pc\r\n", "%2e%2e.TXT", "\"pc\\n\""},
    };
    std::vector<Message> m;
    for (const HostileText &c : cases)
        m.push_back(with_attachment(message("T", "A", 0, "t\r\n"), c.name, c.data));
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base(m)));
    RunResult r = run_export({"-q", "-o", dir / "site", dir / "B"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string files = listing(dir / "site/files");
    RunResult dom = run_checker({"hostile", dir / "site"});
    EXPECT_EQ(dom.err, "");
    EXPECT_EQ(dom.status, 0);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const HostileText &c = cases[i];
        std::string number = std::to_string(i + 1);
        // The line ends on both sides make the match cover a whole line of the listing, so a name
        // with something added to it would not pass.
        EXPECT_NE(files.find("\nf " + number + "/" + c.written + "\n"), std::string::npos) << c.note << "\n" << files;
        std::string page = read_file(dir / ("site/text/" + number + ".html"));
        if (c.dom.empty()) {
            EXPECT_EQ(page, "<missing>") << c.note;
            continue;
        }
        // The output is cut off in the failure message because one of the texts is a line of
        // 100000 characters.
        EXPECT_NE(dom.out.find("text/" + number + ".html pre " + c.dom + "\n"), std::string::npos)
            << c.note << "\n" << dom.out.substr(0, 4000);
    }
    // The name with markup is text in the heading, the title and the link to the file.
    EXPECT_NE(dom.out.find("text/9.html h1 \"<b>\\\".TXT\"\n"), std::string::npos) << dom.out.substr(0, 4000);
    // In the link the name is percent-encoded, since quotes and angle brackets could end the
    // attribute or the tag. The file on disk keeps them as they are.
    EXPECT_NE(read_file(dir / "site/text/9.html").find("<a href=\"../files/9/%3Cb%3E%22.TXT\" download>"),
              std::string::npos);
    expect_valid_and_whole(dir / "site");
}

}  // namespace
