// The thread rule end to end, over one base built from a table: 27 answers
// 26, which is deleted, and 26 answers 23.  Every format threads 27 under 23,
// as its users' tools read it: Python's json, Python's mailbox and email
// threading by References, Python's sqlite3, and the html thread page.
#include <algorithm>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export_support.h"

namespace {

// The records of the base that answer or are deleted; every other record of 1-30 stands alone.
struct Row {
    uint32_t number;
    uint16_t reply_to;
    uint16_t flags;
};

const Row rows[] = {
    {23, 0, 0},
    {24, 23, 0},
    {25, 24, logically_deleted_flag},                       // deleted, and nothing answers it
    {26, 23, logically_deleted_flag},                       // deleted
    {27, 26, 0},                                            // answers the deleted 26
    {28, 30, 0},                                            // a later message
    {29, 99, 0},                                            // past the end of the base
    {30, 27, 0},
};

std::vector<Message> thread_base()
{
    std::vector<Message> m(30);
    for (size_t i = 0; i < m.size(); i++) {
        m[i].fields.title = "Message " + std::to_string(i + 1);
        m[i].fields.user_id = "U" + std::to_string(i + 1);
        m[i].fields.handle = "H";
        m[i].text = "Text " + std::to_string(i + 1) + "\r\n";
    }
    for (const Row &row : rows) {
        m[row.number - 1].fields.reply_to = row.reply_to;
        m[row.number - 1].fields.flags = row.flags;
    }
    return m;
}

class ExportThreads : public ::testing::Test {
protected:
    TempDir dir;
    std::string base = dir / "MAIN";
    void SetUp() override { ASSERT_TRUE(write_base(base, build_base(thread_base()))); }

    // Exports with the words into out.FORMAT and expects a clean run.
    std::string exported(const std::string &format, std::vector<std::string> words)
    {
        std::string out = dir / ("out." + format);
        words.insert(words.begin(), {"-F", format, "-o", out});
        words.push_back(base);
        RunResult r = run_quastorn_export(words);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 0);
        // Nothing but the summary line.
        EXPECT_EQ(r.err.rfind("quastorn-export: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        summary = r.err;
        return out;
    }
    std::string summary;           // of the last export
};

// Every format's summary counts the threads by the one rule.
TEST_F(ExportThreads, EverySummaryCountsTheSameThreads)
{
    for (const char *format : {"jsonl", "mbox", "sqlite", "html"}) {
        exported(format, {});
        EXPECT_EQ(summary.substr(0, summary.find(';')), "quastorn-export: 28 messages, 25 threads, 0 attachments")
            << format;
        exported(format, {"--deleted", "all"});
        EXPECT_EQ(summary.substr(0, summary.find(';')), "quastorn-export: 30 messages, 25 threads, 0 attachments")
            << format;
    }
}

// Each line's number, reply_to and thread as Python's json reads them, for the records from 22 on.
const char jsonl_threads[] = R"(
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    o = json.loads(line)
    if o["number"] >= 22:
        print(o["number"], o["reply_to"], o["thread"])
)";

TEST_F(ExportThreads, JsonLinesNameTheThreadAndKeepTheStoredReply)
{
    struct Case {
        std::vector<std::string> words;
        const char *lines;
    };
    const Case cases[] = {
        {{}, "22 None 22\n23 None 23\n24 23 23\n27 26 23\n28 30 28\n29 99 29\n30 27 23\n"},
        {{"--deleted", "logical"}, "22 None 22\n23 None 23\n24 23 23\n25 24 23\n26 23 23\n27 26 23\n"
                                   "28 30 28\n29 99 29\n30 27 23\n"},
        // 26 is outside the selection as well as deleted; 24 is outside it too.
        {{"-s", "23,27-30"}, "23 None 23\n27 26 23\n28 30 28\n29 99 29\n30 27 23\n"},
        // Nothing above 27 is exported: it begins a thread, and 30 follows it.
        {{"-s", "27-30"}, "27 26 27\n28 30 28\n29 99 29\n30 27 27\n"},
        // The selection's order does not matter: 23 comes after its replies.
        {{"-s", "30,27,23"}, "30 27 23\n27 26 23\n23 None 23\n"},
    };
    for (const Case &c : cases) {
        std::string out = exported("jsonl", c.words);
        EXPECT_EQ(run_python(jsonl_threads, {out}), (RunResult{c.lines, "", 0})) << testing::PrintToString(c.words);
    }
}

// The threading headers of the messages from 22 on, and the parent each gets when threaded as a mail
// program threads: under the nearest message of the mailbox that its References name.
const char mbox_threads[] = R"(
import email.policy, mailbox, re, sys
box = mailbox.mbox(sys.argv[1], create=False)
messages = [email.message_from_bytes(box.get_bytes(k), policy=email.policy.default) for k in range(len(box))]
numbers = {m["Message-ID"]: int(m["X-Quastorn-Number"]) for m in messages}
for m in messages:
    n = int(m["X-Quastorn-Number"])
    if n < 22:
        continue
    refs = re.findall(r"<[^>]*>", str(m["References"] or ""))
    present = [numbers[r] for r in refs if r in numbers]
    print(n, "in-reply-to", [int(r[1:].split(".")[0]) for r in re.findall(r"<[^>]*>", str(m["In-Reply-To"] or ""))],
          "references", [int(r[1:].split(".")[0]) for r in refs], "reply-to", m["X-Quastorn-Reply-To"],
          "under", present[-1] if present else None)
)";

TEST_F(ExportThreads, MailProgramsThreadByTheWholeChainOfReferences)
{
    std::string out = exported("mbox", {});
    EXPECT_EQ(run_python(mbox_threads, {out}),
              (RunResult{"22 in-reply-to [] references [] reply-to None under None\n"
                         "23 in-reply-to [] references [] reply-to None under None\n"
                         "24 in-reply-to [23] references [23] reply-to None under 23\n"
                         "27 in-reply-to [26] references [23, 26] reply-to None under 23\n"
                         "28 in-reply-to [] references [] reply-to 30 under None\n"
                         "29 in-reply-to [] references [] reply-to 99 under None\n"
                         "30 in-reply-to [27] references [23, 26, 27] reply-to None under 27\n",
                         "", 0}));
}

TEST_F(ExportThreads, ReferencesKeepTheOldestAndTheNearestOfALongChain)
{
    // 1 <- 2 <- ... <- 30, each answering the one before; only the last is exported.
    std::vector<Message> m = thread_base();
    for (size_t i = 1; i < m.size(); i++) {
        m[i].fields.reply_to = static_cast<uint16_t>(i);
        m[i].fields.flags = 0;
    }
    ASSERT_TRUE(write_base(base, build_base(m)));
    std::string out = exported("mbox", {"-s", "30"});
    EXPECT_EQ(run_python(mbox_threads, {out}),
              (RunResult{"30 in-reply-to [29] references [1, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, "
                         "25, 26, 27, 28, 29] reply-to None under None\n",
                         "", 0}));
}

// Each message's number, its parent's number, its thread's first number and its depth, as sqlite3 reads them.
const char sqlite_threads[] = R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for row in db.execute("SELECT m.number, p.number, t.number, m.thread_depth FROM messages m"
                      " LEFT JOIN messages p ON p.id = m.parent_id LEFT JOIN messages t ON t.id = m.thread_id"
                      " WHERE m.number >= 22 ORDER BY m.number"):
    print(*row)
for row in db.execute("SELECT first_number, messages FROM threads WHERE first_number >= 22 ORDER BY first_number"):
    print("thread", *row)
)";

TEST_F(ExportThreads, TheDatabaseLinksParentAndThreadByTheSameRule)
{
    std::string out = exported("sqlite", {});
    EXPECT_EQ(run_python(sqlite_threads, {out}),
              (RunResult{"22 None 22 0\n23 None 23 0\n24 23 23 1\n27 23 23 1\n28 None 28 0\n29 None 29 0\n"
                         "30 27 23 2\n"
                         "thread 22 1\nthread 23 4\nthread 28 1\nthread 29 1\n",
                         "", 0}));
}

// The <main> element of an archive page: the part the thread rule decides.
std::string main_of(const std::string &page)
{
    size_t from = page.find("<main");
    size_t to = page.find("</main>\n");
    return from == std::string::npos || to == std::string::npos ? page : page.substr(from, to + 8 - from);
}

// 27 is in 23's thread, under 23, and says what it answers; 30 under 27; prev and next cross to the
// pages of the threads of 22 and 28.
const char thread_page[] =
    "<main id=\"main\">\n"
    "<h1>Message 23</h1>\n"
    "<p class=\"thread-size\">4 messages</p>\n"
    "<nav class=\"outline\" aria-label=\"Outline of the thread\">\n"
    "<ol>\n"
    "<li><a href=\"#m23\" aria-current=\"page\">#23 Message 23</a> <span class=\"by\">H</span>\n"
    "<ol>\n"
    "<li><a href=\"#m24\">#24 Message 24</a> <span class=\"by\">H</span></li>\n"
    "<li><a href=\"#m27\">#27 Message 27</a> <span class=\"by\">H</span>\n"
    "<ol>\n"
    "<li><a href=\"#m30\">#30 Message 30</a> <span class=\"by\">H</span></li>\n"
    "</ol>\n"
    "</li>\n"
    "</ol>\n"
    "</li>\n"
    "</ol>\n"
    "</nav>\n"
    "<article id=\"m23\">\n"
    "<h2><span class=\"number\">#23</span> Message 23</h2>\n"
    "<p class=\"meta\"><a class=\"author\" href=\"../authors/23.html\">H</a> <span"
        " class=\"user-id\">U23</span> · <time datetime=\"1996-01-01T00:00:00+09:00\">1996-01-01 Mon"
        " 00:00:00</time> · <span class=\"length\">9 bytes</span></p>\n"
    "<div class=\"text\"><pre>Text 23\n"
    "</pre></div>\n"
    "<ul class=\"links\">\n"
    "<li>Replies: <a href=\"#m24\">#24</a> <a href=\"#m27\">#27</a></li>\n"
    "<li>Previous: <a href=\"22.html#m22\" rel=\"prev\">#22</a></li>\n"
    "<li>Next: <a href=\"#m24\" rel=\"next\">#24</a></li>\n"
    "<li><a href=\"../m/23.html\">Permalink</a></li>\n"
    "</ul>\n"
    "</article>\n"
    "<article id=\"m24\">\n"
    "<h2><span class=\"number\">#24</span> Message 24</h2>\n"
    "<p class=\"meta\"><a class=\"author\" href=\"../authors/24.html\">H</a> <span"
        " class=\"user-id\">U24</span> · <time datetime=\"1996-01-01T00:00:00+09:00\">1996-01-01 Mon"
        " 00:00:00</time> · <span class=\"length\">9 bytes</span></p>\n"
    "<div class=\"text\"><pre>Text 24\n"
    "</pre></div>\n"
    "<ul class=\"links\">\n"
    "<li>Answers <a href=\"#m23\">#23</a></li>\n"
    "<li>Previous: <a href=\"#m23\" rel=\"prev\">#23</a></li>\n"
    "<li>Next: <a href=\"#m27\" rel=\"next\">#27</a></li>\n"
    "<li><a href=\"../m/24.html\">Permalink</a></li>\n"
    "</ul>\n"
    "</article>\n"
    "<article id=\"m27\">\n"
    "<h2><span class=\"number\">#27</span> Message 27</h2>\n"
    "<p class=\"meta\"><a class=\"author\" href=\"../authors/25.html\">H</a> <span"
        " class=\"user-id\">U27</span> · <time datetime=\"1996-01-01T00:00:00+09:00\">1996-01-01 Mon"
        " 00:00:00</time> · <span class=\"length\">9 bytes</span></p>\n"
    "<p class=\"orphan\">answers #26, not in this archive</p>\n"
    "<div class=\"text\"><pre>Text 27\n"
    "</pre></div>\n"
    "<ul class=\"links\">\n"
    "<li>Earlier in the thread: <a href=\"#m23\">#23</a></li>\n"
    "<li>Replies: <a href=\"#m30\">#30</a></li>\n"
    "<li>Previous: <a href=\"#m24\" rel=\"prev\">#24</a></li>\n"
    "<li>Next: <a href=\"28.html#m28\" rel=\"next\">#28</a></li>\n"
    "<li><a href=\"../m/27.html\">Permalink</a></li>\n"
    "</ul>\n"
    "</article>\n"
    "<article id=\"m30\">\n"
    "<h2><span class=\"number\">#30</span> Message 30</h2>\n"
    "<p class=\"meta\"><a class=\"author\" href=\"../authors/28.html\">H</a> <span"
        " class=\"user-id\">U30</span> · <time datetime=\"1996-01-01T00:00:00+09:00\">1996-01-01 Mon"
        " 00:00:00</time> · <span class=\"length\">9 bytes</span></p>\n"
    "<div class=\"text\"><pre>Text 30\n"
    "</pre></div>\n"
    "<ul class=\"links\">\n"
    "<li>Answers <a href=\"#m27\">#27</a></li>\n"
    "<li>Previous: <a href=\"29.html#m29\" rel=\"prev\">#29</a></li>\n"
    "<li><a href=\"../m/30.html\">Permalink</a></li>\n"
    "</ul>\n"
    "</article>\n"
    "<nav class=\"pager\" aria-label=\"Other threads\">\n"
    "<ul>\n"
    "<li>Previous thread: <a href=\"22.html\" rel=\"prev\">Message 22</a></li>\n"
    "<li>Next thread: <a href=\"28.html\" rel=\"next\">Message 28</a></li>\n"
    "<li><a href=\"../threads/index.html\">All threads</a></li>\n"
    "</ul>\n"
    "</nav>\n"
    "</main>\n";

TEST_F(ExportThreads, TheArchiveShowsTheMessageInTheThreadOfItsNearestAncestor)
{
    std::string site = dir / "site";
    RunResult r = run_quastorn_export({"-F", "html", "--lang", "en", "-o", site, base});
    ASSERT_EQ(r, (RunResult{"", archive_summary("28 messages, 25 threads, 0 attachments", site), 0}));
    EXPECT_EQ(main_of(read_file(site + "/t/23.html")), thread_page);
    // 27 begins no thread of its own; its permalink leads to 23's page.
    EXPECT_EQ(read_file(site + "/t/27.html"), "<missing>");
    EXPECT_EQ(main_of(read_file(site + "/m/27.html")),
              "<main id=\"main\">\n<h1>#27 Message 27</h1>\n"
              "<p>This message is on the page of its thread: <a href=\"../t/23.html#m27\">#27 Message 27</a></p>\n"
              "</main>\n");
}

}  // namespace
