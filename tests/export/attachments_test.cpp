// quastorn-export -a: attachment files under quastorn -b's naming, collision
// and link-safety rules, with the stored times.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "export_support.h"

namespace {

// The text is always 5 bytes, so in a base whose first record comes from here the attachment data
// begins at offset 5 of the BBS file, which the warning for a cut attachment reports.
Message attached(const std::string &name, const std::string &data, uint32_t time = 0)
{
    Message m;
    m.fields.title = "file";
    m.fields.flags = binary_flag;
    m.fields.binary_name = name;
    m.fields.binary_time = time;
    m.text = "see\r\n";
    m.binary = data;
    return m;
}

// Uses lstat, so a symbolic link gives its own time and not its target's. A path that cannot be
// examined gives -1, so a comparison for inequality also passes when the file is missing.
time_t modification_time(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

TEST(ExportAttachments, NamesCollisionsAndTimesFollowQuastorn)
{
    TempDir dir;
    std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    // Only the part after the last separator counts, so records 1 to 3 all want FOO.LZH. The
    // numbered suffix replaces an extension (FOO.000) and is appended where there is none
    // (README.000).
    std::vector<Message> m = {attached("A:\\D\\FOO.LZH", "one", 857145599), attached("FOO.LZH", "two"),
                              attached("../FOO.LZH", "three"), attached("README", "four"),
                              attached("README", "five"), attached(sjis("表.TXT"), "six")};
    ASSERT_TRUE(write_base(dir / "B", build_base(m)));
    // Both runs write into the same directory and the order matters: the jsonl run must fill it
    // first, so that the mbox run meets the names already taken.
    for (const char *format : {"jsonl", "mbox"}) {
        SCOPED_TRACE(format);
        RunResult r = run_quastorn_export({"-F", format, "-a", out, dir / "B"});
        EXPECT_EQ(r.status, 0);
        if (std::string(format) == "jsonl") {
            // The summary's byte count is the JSON output plus the attachment data: 3 + 3 + 5 + 4
            // + 4 + 3 = 22.
            EXPECT_EQ(r.err, "quastorn-export: warning: record 2: the attachment file " + out +
                                 "/FOO.LZH exists; this one is written as " + out + "/FOO.000\n"
                                 "quastorn-export: warning: record 3: the attachment file " + out +
                                 "/FOO.LZH exists; this one is written as " + out + "/FOO.001\n"
                                 "quastorn-export: warning: record 5: the attachment file " + out +
                                 "/README exists; this one is written as " + out + "/README.000\n" +
                                 export_summary("6 messages, 6 threads, 6 attachments; 6 lines, 6 attachment files, ",
                                                r.out.size() + 22));
            EXPECT_EQ(read_file(out + "/FOO.LZH"), "one");
            EXPECT_EQ(modification_time(out + "/FOO.LZH"), 857145599);
            EXPECT_EQ(read_file(out + "/FOO.000"), "two");
            EXPECT_EQ(read_file(out + "/FOO.001"), "three");
            EXPECT_EQ(read_file(out + "/README"), "four");
            EXPECT_EQ(read_file(out + "/README.000"), "five");
            EXPECT_EQ(read_file(out + "/表.TXT"), "six");
        } else {
            // The second run finds every name taken and goes on along the suffixes.
            EXPECT_EQ(read_file(out + "/FOO.002"), "one");
            // With FOO.LZH, FOO.000 and FOO.001 taken by the first run, records 1 to 3 get .002,
            // .003 and .004. For README only .000 is taken, so records 4 and 5 get .001 and .002.
            EXPECT_EQ(read_file(out + "/FOO.004"), "three");
            EXPECT_EQ(read_file(out + "/README.002"), "five");
            EXPECT_EQ(read_file(out + "/表.000"), "six");
        }
    }
}

TEST(ExportAttachments, AnExistingLinkIsNeverWrittenThrough)
{
    TempDir dir;
    std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(dir / "victim", "keep"));
    ASSERT_EQ(symlink((dir / "victim").c_str(), (out + "/X.BIN").c_str()), 0);
    // This link dangles. A check that follows links would take X.000 for a free name, and opening
    // it for creation could then make the file "nowhere". The link itself must count as taken,
    // which leaves X.001.
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (out + "/X.000").c_str()), 0);
    ASSERT_TRUE(write_base(dir / "B", build_base({attached("X.BIN", "data", 1000)})));
    RunResult r = run_quastorn_export({"-a", out, dir / "B"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "quastorn-export: warning: record 1: the attachment file " + out +
                         "/X.BIN exists; this one is written as " + out + "/X.001\n" +
                         export_summary("1 message, 1 thread, 1 attachment; 1 line, 1 attachment file, ", r.out.size() + 4));
    EXPECT_EQ(read_file(dir / "victim"), "keep");
    EXPECT_EQ(read_file(dir / "nowhere"), "<missing>");
    EXPECT_EQ(read_file(out + "/X.001"), "data");
}

TEST(ExportAttachments, ACutAttachmentKeepsWhatCouldBeReadAndNoTime)
{
    TempDir dir;
    std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    Message m = attached("CUT.BIN", std::string(40000, 'z'), 1000);
    // The record declares 50000 bytes while the BBS file ends after 40000 of them. Without the
    // keep flag below, the declared size would not stay apart from the data's real length.
    m.fields.binary_size = 50000;
    m.keep_binary_size = true;
    ASSERT_TRUE(write_base(dir / "B", build_base({m})));
    RunResult r = run_quastorn_export({"-a", out, dir / "B"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "quastorn-export: warning: record 1: the attachment is cut short: 40000 of 50000 bytes from "
                     "offset 5 could be read\n" +
                         export_summary("1 message, 1 thread, 1 attachment; 1 line, 1 attachment file, ", r.out.size() + 40000));
    EXPECT_EQ(read_file(out + "/CUT.BIN"), std::string(40000, 'z'));
    // The content check above shows that the file exists, so this cannot pass merely on the -1 of
    // a failed lstat.
    EXPECT_NE(modification_time(out + "/CUT.BIN"), 1000);
}

// A missing directory is created with its parents; a name that exists and is
// no directory is refused before anything is written.
TEST(ExportAttachments, AMissingDirectoryIsCreatedAndANonDirectoryRefused)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base({attached("F.BIN", "x")})));
    // The child process inherits the umask, so directories requested with mode 0777 come out as
    // 0777 & ~027 = 0750. It is restored right after the run because it applies to the whole test
    // process.
    mode_t previous = umask(027);
    RunResult r = run_quastorn_export({"-a", dir / "none/deeper/", dir / "B"});
    umask(previous);
    EXPECT_EQ(r.err, export_summary("1 message, 1 thread, 1 attachment; 1 line, 1 attachment file, ", r.out.size() + 1));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "none/deeper/F.BIN"), "x");
    for (const char *created : {"none", "none/deeper"}) {
        struct stat st;
        ASSERT_EQ(stat((dir / created).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0750u) << created;
    }

    ASSERT_TRUE(write_file(dir / "plain", "keep"));
    // The first target is itself a plain file, the second has one as its parent; both must end in
    // the same "Not a directory" error.
    for (const std::string &target : {dir / "plain", dir / "plain/sub"}) {
        // Naming an output file with -o lets the test see that the refusal comes before that file
        // is created, not just that nothing was printed.
        r = run_quastorn_export({"-o", dir / "out.jsonl", "-a", target, dir / "B"});
        EXPECT_EQ(r.err, "quastorn-export: cannot create the attachment directory " + target + ": Not a directory\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(read_file(dir / "out.jsonl"), "<missing>");
    }
    EXPECT_EQ(read_file(dir / "plain"), "keep");
}

}  // namespace
