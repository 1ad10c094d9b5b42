// Runs of the web archive that fail part way: on the thread that writes the
// pages, in the search index as it starts, and as it writes its shards at
// the end while the last pages are written; the page written last.  Each fails with the reason and
// leaves the directory beside the archive as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "html/html.h"
#include "test_support.h"

namespace {

// What is put into the staging directory before the pages are written, and the error it gives.
struct InTheWay {
    const char *name;
    bool directory;                // a directory, or else a file
    const char *error;             // before the path in the staging directory
    const char *reason;            // after it
};

std::ostream &operator<<(std::ostream &out, const InTheWay &c)
{
    return out << c.name;
}

class ArchiveFailure : public ::testing::TestWithParam<InTheWay> {};

TEST_P(ArchiveFailure, SaysWhyAndLeavesNothingBehind)
{
    TempDir dir;
    std::string site = dir / "site";
    HtmlArchive archive;
    HtmlOptions options = {site.c_str(), "T", "B", 540};
    ASSERT_TRUE(html_begin(&archive, options));
    for (int32_t n = 1; n <= 3; n++) {
        HtmlMessage m = {};
        m.number = n;
        std::snprintf(m.title, sizeof m.title, "Title %d", n);
        m.reply_to = n - 1;
        html_add_message(&archive, m);
    }
    std::string staging = archive.staging;
    std::string path = staging + "/" + GetParam().name;
    if (GetParam().directory)
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    else
        ASSERT_TRUE(write_file(path, "in the way"));
    EXPECT_FALSE(html_end(&archive, -1));
    EXPECT_EQ(archive.error, GetParam().error[0] == '\0' ? "" : GetParam().error + std::string(" ") + staging + "/" +
                                                                     GetParam().name + ": " + GetParam().reason);
    struct stat st;
    EXPECT_NE(stat(staging.c_str(), &st), 0);
    EXPECT_NE(stat(site.c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ArchiveFailure,
                         ::testing::Values(InTheWay{"index.html", false, "cannot create", "File exists"},
                                           InTheWay{"_headers", false, "cannot create", "File exists"},
                                           InTheWay{"search", false, "cannot create the directory", "File exists"},
                                           InTheWay{"search.js", true, "cannot write the search index: cannot create",
                                                    "File exists"}));

}  // namespace
