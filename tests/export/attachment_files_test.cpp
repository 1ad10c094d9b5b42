// quastorn-export -a: the name each attachment was written under in the JSON
// ("saved_as"), a write that fails (the partial file removed, status 2, the
// run going on), a directory named with a trailing colon, and the attachment
// bytes read in every mode rather than judged by the file's length, and the
// same files whether or not the system copies them inside the kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "export_support.h"

namespace {

Message attached(const std::string &name, const std::string &data)
{
    Message m;
    m.fields.title = "file";
    m.fields.user_id = "U";
    m.fields.flags = binary_flag;
    m.fields.binary_name = name;
    m.text = "see\r\n";
    m.binary = data;
    return m;
}

// What check_jsonl.py shows of the attachment lines of a JSON Lines text.
std::string attachment_lines(const TempDir &dir, const std::string &jsonl)
{
    EXPECT_TRUE(write_file(dir / "shown.jsonl", jsonl));
    RunResult c = run_checker("check_jsonl.py", dir / "shown.jsonl");
    EXPECT_EQ(c.status, 0) << c.err;
    std::string lines;
    for (size_t at = c.out.find("attachment: "); at != std::string::npos; at = c.out.find("attachment: ", at + 1))
        lines += c.out.substr(at, c.out.find('\n', at) + 1 - at);
    return lines;
}

TEST(ExportAttachmentFiles, JsonRecordsTheNameEachFileWasWrittenUnder)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base({attached("A:\\FOO.LZH", "one"), attached("FOO.LZH", "two"),
                                                   attached(sjis("表.TXT"), "three")})));
    RunResult r = run_quastorn_export({"-a", dir / "files", dir / "B"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(attachment_lines(dir, r.out),
              "attachment: name=A:\\\\FOO.LZH size=3 downloads=0 time=null saved_as=FOO.LZH\n"
              "attachment: name=FOO.LZH size=3 downloads=0 time=null saved_as=FOO.000\n"
              "attachment: name=表.TXT size=5 downloads=0 time=null saved_as=表.TXT\n");
    EXPECT_EQ(read_file(dir / "files/FOO.000"), "two");
    // Without -a there is no such member.
    EXPECT_EQ(attachment_lines(dir, run_quastorn_export({"-s", "2", dir / "B"}).out),
              "attachment: name=FOO.LZH size=3 downloads=0 time=null\n");
}

// A name that a copy of the directory could not keep on Windows, or that a web server would run by an
// inner extension, is written under a harmless one; quastorn -b keeps its own naming.
TEST(ExportAttachmentFiles, DeviceNamesAndInnerHandlerExtensionsAreRenamed)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base({attached("CON", "1"), attached("NUL.TXT", "2"),
                                                   attached("com7.lzh", "3"), attached("X.PHP.TXT", "4"),
                                                   attached("TOOL.CGI.LZH", "5"), attached("CONSOLE.TXT", "6")})));
    RunResult r = run_quastorn_export({"-a", dir / "files", dir / "B"});
    EXPECT_EQ(r.err, export_summary("6 messages, 6 threads, 6 attachments; 6 lines, 6 attachment files, ", r.out.size() + 6));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(attachment_lines(dir, r.out),
              "attachment: name=CON size=1 downloads=0 time=null saved_as=_CON\n"
              "attachment: name=NUL.TXT size=1 downloads=0 time=null saved_as=_NUL.TXT\n"
              "attachment: name=com7.lzh size=1 downloads=0 time=null saved_as=_com7.lzh\n"
              "attachment: name=X.PHP.TXT size=1 downloads=0 time=null saved_as=X_PHP.TXT\n"
              "attachment: name=TOOL.CGI.LZH size=1 downloads=0 time=null saved_as=TOOL_CGI.LZH\n"
              "attachment: name=CONSOLE.TXT size=1 downloads=0 time=null saved_as=CONSOLE.TXT\n");
    EXPECT_EQ(read_file(dir / "files/X_PHP.TXT"), "4");
    ASSERT_EQ(mkdir((dir / "b").c_str(), 0755), 0);
    RunResult b = run_quastorn({"-n", "-b", "-p", dir / "b", "1-", dir / "B"});
    EXPECT_EQ(b.err, "");
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(read_file(dir / "b/X.PHP.TXT"), "4");
    EXPECT_EQ(read_file(dir / "b/NUL.TXT"), "2");
}

// A trailing colon is part of the directory's name: the file goes inside it.
TEST(ExportAttachmentFiles, ADirectoryEndingInAColonIsADirectoryOfThatName)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base({attached("F.BIN", "x")})));
    RunOptions in_dir;
    in_dir.cwd = dir.path;
    RunResult r = run_quastorn_export({"-a", "out:", "B"}, in_dir);
    EXPECT_EQ(r.err, export_summary("1 message, 1 thread, 1 attachment; 1 line, 1 attachment file, ", r.out.size() + 1));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "out:/F.BIN"), "x");
    EXPECT_EQ(read_file(dir / "out:F.BIN"), "<missing>");
    EXPECT_EQ(attachment_lines(dir, r.out), "attachment: name=F.BIN size=1 downloads=0 time=null saved_as=F.BIN\n");
}

// Under a file-size limit of 10240 bytes (SIGXFSZ ignored, so that the write
// fails with EFBIG), the two large attachments cannot be written: each is an
// error, its partial file is removed, and the run goes on to the small one.
TEST(ExportAttachmentFiles, AFailedWriteRemovesThePartialFileAndEndsWithStatusTwo)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base({attached("A.BIN", std::string(30000, 'a')),
                                                   attached("B.BIN", "small"),
                                                   attached("C.BIN", std::string(30000, 'c'))})));
    std::string files = dir / "files";
    RunResult r = summary_time_masked(run_command(
        "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 20; exec \"$0\" \"$@\"", quastorn_export_path(), "-a", files, dir / "B"}));
    // The summary counts the one file that was written.
    EXPECT_EQ(r.err, "quastorn-export: record 1: cannot write the attachment file " + files +
                         "/A.BIN: File too large; the partial file is removed\n"
                         "quastorn-export: record 3: cannot write the attachment file " + files +
                         "/C.BIN: File too large; the partial file is removed\n" +
                         export_summary("3 messages, 3 threads, 3 attachments; 3 lines, 1 attachment file, ", r.out.size() + 5));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(files + "/A.BIN"), "<missing>");
    EXPECT_EQ(read_file(files + "/B.BIN"), "small");
    EXPECT_EQ(read_file(files + "/C.BIN"), "<missing>");
    EXPECT_EQ(attachment_lines(dir, r.out), "attachment: name=A.BIN size=30000 downloads=0 time=null\n"
                                            "attachment: name=B.BIN size=5 downloads=0 time=null saved_as=B.BIN\n"
                                            "attachment: name=C.BIN size=30000 downloads=0 time=null\n");
}

// A BBS file whose length the system gives as 0 but which reads as text (a
// file of /proc): every format reads the attachment's bytes and none warns.
TEST(ExportAttachmentFiles, EveryFormatReadsTheBytesRatherThanTrustingTheLength)
{
    struct stat st;
    if (stat("/proc/version", &st) != 0 || st.st_size != 0)
        GTEST_SKIP() << "no /proc/version of length 0 here";
    std::string version = read_file("/proc/version");
    ASSERT_GE(version.size(), 12u);
    TempDir dir;
    Message m = attached("V.TXT", "");
    m.fields.binary_size = 12;
    m.keep_binary_size = true;
    m.text = "";
    ASSERT_TRUE(write_file(dir / "B.IDX", build_base({m}).idx));
    ASSERT_EQ(symlink("/proc/version", (dir / "B.BBS").c_str()), 0);
    for (const char *format : {"jsonl", "mbox"}) {
        RunResult r = run_quastorn_export({"-F", format, dir / "B"});
        std::string lines = std::string(format) == "jsonl" ? "1 line, " : "";
        EXPECT_EQ(r.err, export_summary("1 message, 1 thread, 1 attachment; " + lines, r.out.size())) << format;
        EXPECT_EQ(r.status, 0);
    }
    RunResult r = run_quastorn_export({"-a", dir / "files", dir / "B"});
    EXPECT_EQ(r.err, export_summary("1 message, 1 thread, 1 attachment; 1 line, 1 attachment file, ", r.out.size() + 12));
    EXPECT_EQ(read_file(dir / "files/V.TXT"), version.substr(0, 12));
}

// The in-kernel copy refused or stopped in every way (through a preloaded
// library): the chunked copy takes over, and the files, the records,
// the warnings and the status are the same as with the system's own call.
// How the calls of the in-kernel copy behave under the preloaded library ("" = the system's own
// calls): those that read from the BBS file, or ("-out") those that write the target.
const char *const faults[] = {"",        "EXDEV",      "ENOSYS",  "EINVAL",   "EOPNOTSUPP", "EIO",
                              "zero",    "partial",    "EINVAL-out", "EIO-out", "zero-out",   "partial-out"};

class ExportKernelCopy : public testing::TestWithParam<const char *> {};

// Whole files around the chunk size and an empty one, and a last attachment
// of 40,000 bytes of which the BBS file holds 30,000: the export writes what
// it could read and warns.
TEST_P(ExportKernelCopy, WritesWhatTheChunkedCopyWrites)
{
    TempDir dir;
    const std::string sizes[] = {"40000", "16384", "16385", "1", "0"};
    std::vector<Message> messages;
    std::vector<std::string> data;
    for (size_t i = 0; i < 5; i++) {
        data.push_back(pattern_bytes(std::stoul(sizes[i]), static_cast<unsigned>(i)));
        messages.push_back(attached("F" + std::to_string(i) + ".BIN", data.back()));
    }
    Message cut = attached("CUT.BIN", pattern_bytes(30000, 9));
    cut.fields.binary_size = 40000;
    cut.keep_binary_size = true;
    messages.push_back(cut);
    ASSERT_TRUE(write_base(dir / "B", build_base(messages)));
    RunOptions options;
    options.env = {"LD_PRELOAD=" QUASTORN_COPY_RANGE_FAULT};
    if (GetParam()[0] != '\0')
        options.env.push_back(std::string("QUASTORN_COPY_FAULT=") + GetParam());
    RunResult r = run_quastorn_export({"-a", dir / "files", dir / "B"}, options);
    // The text of every record is 5 bytes long, the attachment comes right after it.
    uint64_t cut_offset = 0;
    for (size_t i = 0; i < 5; i++)
        cut_offset += 5 + data[i].size();
    cut_offset += 5;
    // The summary counts the bytes that each file received.
    EXPECT_EQ(r.err, "quastorn-export: warning: record 6: the attachment is cut short: 30000 of 40000 bytes from offset " +
                         std::to_string(cut_offset) + " could be read\n" +
                         export_summary("6 messages, 6 threads, 6 attachments; 6 lines, 6 attachment files, ",
                                        r.out.size() + 40000 + 16384 + 16385 + 1 + 0 + 30000));
    EXPECT_EQ(r.status, 0);
    for (size_t i = 0; i < 5; i++)
        EXPECT_TRUE(read_file(dir / ("files/F" + std::to_string(i) + ".BIN")) == data[i]) << "F" << i << ".BIN differs";
    EXPECT_TRUE(read_file(dir / "files/CUT.BIN") == pattern_bytes(30000, 9)) << "CUT.BIN differs";
    EXPECT_EQ(r.out, run_quastorn_export({"-a", dir / "again", dir / "B"}).out);
}

INSTANTIATE_TEST_SUITE_P(Faults, ExportKernelCopy, testing::ValuesIn(faults),
                         [](const testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param[0] == '\0' ? "SystemCall" : info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
