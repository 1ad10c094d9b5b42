// quastorn-check --orphans: the spans of the BBS file that no record covers,
// one between two records and one after the last, recovered byte for byte
// and as UTF-8 text into files that are always created new; a file that
// cannot be written whole is removed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "check_support.h"

namespace {

using namespace std::string_literals;

// The unit may hold NUL bytes if it arrives as a std::string, hence the s suffix on the binary
// literals: a plain literal beginning with \x00 would convert to an empty string. A count of 0
// gives an empty string.
std::string repeated(const std::string &unit, size_t count)
{
    std::string s;
    for (size_t i = 0; i < count; i++)
        s += unit;
    return s;
}

// The first lost text: a line, then 5,713 units of seven bytes with the bytes
// a text-mode copy would change and one byte that is no CP932 each (0xFF);
// 40,002 bytes, more than two copy chunks.
const std::string first_lost = "lost line\r\n" + repeated("\x00\x1a\r\n\xff\x82\xa0"s, 5713);  // \x82\xa0 "あ"
// The second: a first line of 85 double-byte characters, of which the preview shows 80.
const std::string second_lost = repeated(sjis("あ"), 85) + "\r\nrest";
// The advice after the summary when the spans were written.
const std::string saved_advice =
    "next: orphan: the --orphans directory holds the spans, raw (.bin) and converted to UTF-8 (.utf8.txt)\n";
// These are 240 bytes in UTF-8 and 160 in CP932, so a preview of this length shows that the limit
// counts characters, not bytes.
const std::string eighty_a = repeated("\xe3\x81\x82", 80);  // 80 times "あ" in UTF-8
// Their UTF-8 forms: each byte that is no CP932 becomes U+FFFD, the line ends stay.
const std::string first_lost_utf8 = "lost line\r\n" + repeated("\x00\x1a\r\n\xef\xbf\xbd\xe3\x81\x82"s, 5713);
// All 85 characters and the rest are here: only the preview is cut, never the file.
const std::string second_lost_utf8 = repeated("\xe3\x81\x82", 85) + "\r\nrest";

Message message(const std::string &text)
{
    Message m;
    m.text = text;
    return m;
}

// A set makes the comparison independent of the order readdir gives. Names with a leading dot are
// left out, which covers "." and "..", and a directory that cannot be opened yields an empty set.
std::set<std::string> entries(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

class Orphans : public ::testing::Test {
protected:
    TempDir dir;
    // Only the path is set; the directory is not created, so a test that needs it beforehand makes
    // it itself.
    std::string out;
    void SetUp() override
    {
        out = dir / "out";
        // Dropping entries 1 and 3 leaves two gaps. "hello" ends at 5, where the first span of
        // 40,002 bytes begins; it ends at 40,007, "world" takes 5 more, and the second span starts
        // at 40,012. That one has 85 * 2 + 2 + 4 = 176 bytes, so the orphans add up to 40,178.
        BaseBytes base = build_base({message("hello"), message(first_lost), message("world"), message(second_lost)});
        ASSERT_TRUE(write_base(dir / "MAIN", without_records(base, {1, 3})));
    }
    // The report with the four files written: raw and UTF-8 of the first span, raw and UTF-8 of the second.
    std::string report(const std::vector<std::string> &files) const
    {
        // files must hold four names in the order raw, UTF-8, raw, UTF-8. The ratio counts bytes:
        // 5,713 of the 40,002 are 0xFF, which leaves 34,289 valid ones, or 85.7%.
        return "orphan: 40002 bytes at offset 5, 85.7% CP932, first line \"lost line\"; written to " + out + "/" +
               files[0] + ", as UTF-8 to " + out + "/" + files[1] + "\n" +
               "orphan: 176 bytes at offset 40012, 100.0% CP932, first line \"" + eighty_a + "\"; written to " +
               out + "/" + files[2] + ", as UTF-8 to " + out + "/" + files[3] + "\n" +
               "summary: 2 records, 2 problems (orphan 2), 40178 orphan bytes\n" + saved_advice;
    }
};

TEST_F(Orphans, EachSpanIsRecoveredByteForByte)
{
    // 11 bytes of first line and 5,713 * 7 = 39,991 make 40,002. The offsets and lengths in
    // report() are fixed numbers and rest on this, so a changed text stops the test here and not
    // in a confusing mismatch.
    ASSERT_EQ(first_lost.size(), 40002u);
    RunResult r = run_quastorn_check({"--orphans", out, dir / "MAIN"});
    EXPECT_EQ(r.out, report({"orphan-5.bin", "orphan-5.utf8.txt", "orphan-40012.bin", "orphan-40012.utf8.txt"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(entries(out), (std::set<std::string>{"orphan-5.bin", "orphan-5.utf8.txt", "orphan-40012.bin",
                                                   "orphan-40012.utf8.txt"}));
    EXPECT_EQ(read_file(out + "/orphan-5.bin"), first_lost);
    EXPECT_EQ(read_file(out + "/orphan-40012.bin"), second_lost);
    EXPECT_EQ(read_file(out + "/orphan-5.utf8.txt"), first_lost_utf8);
    EXPECT_EQ(read_file(out + "/orphan-40012.utf8.txt"), second_lost_utf8);
    // Nothing but the output directory may appear beside the base, so no temporary file is left
    // there either.
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"MAIN.IDX", "MAIN.BBS", "out"}));
}

TEST_F(Orphans, JsonNamesTheFilesWritten)
{
    // The slash at the end of the directory must not be doubled in the file names. JSON gives the
    // ratio as a fraction with three decimals at most, 0.857 where the text says 85.7%, and a full
    // one as 1.0.
    RunResult r = run_quastorn_check({"--json", "--orphans=" + out + "/", dir / "MAIN"});
    const std::string expected =
        "{\"problem\":\"orphan\",\"offset\":5,\"length\":40002,\"cp932_ratio\":0.857,\"preview\":\"lost line\","
        "\"file\":\"" + out + "/orphan-5.bin\",\"utf8_file\":\"" + out + "/orphan-5.utf8.txt\"}\n"
        "{\"problem\":\"orphan\",\"offset\":40012,\"length\":176,\"cp932_ratio\":1.0,\"preview\":\"" + eighty_a +
        "\",\"file\":\"" + out + "/orphan-40012.bin\",\"utf8_file\":\"" + out + "/orphan-40012.utf8.txt\"}\n"
        "{\"summary\":{\"records\":2,\"problems\":{\"partial_record\":0,\"beyond_32767\":0,\"text_past_end\":0,"
        "\"attachment_past_end\":0,\"overlap\":0,\"invalid_date\":0,\"reply_missing\":0,\"reply_forward\":0,"
        "\"attachment_name\":0,\"attachment_flag\":0,\"unknown_flags\":0,\"not_cp932\":0,\"orphan\":2},"
        "\"orphan_bytes\":40178,\"next\":{\"orphan\":\"the --orphans directory holds the spans, raw (.bin) and "
        "converted to UTF-8 (.utf8.txt)\"}}}\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 1);
    RunResult parsed = parse_report(r.out);
    EXPECT_EQ(parsed.err, "");
    EXPECT_EQ(parsed.out, expected);
    EXPECT_EQ(read_file(out + "/orphan-40012.bin"), second_lost);
    EXPECT_EQ(read_file(out + "/orphan-40012.utf8.txt"), second_lost_utf8);
}

TEST_F(Orphans, ATakenNameIsNeverWrittenNorFollowed)
{
    // The first run takes the plain names .bin and .utf8.txt, so the next one has to fall back on
    // numbers.
    ASSERT_EQ(run_quastorn_check({"--orphans", out, dir / "MAIN"}).status, 1);
    // A link to a file outside, and a link to nothing, where the next names would be.
    ASSERT_TRUE(write_file(dir / "outside", "keep"));
    ASSERT_EQ(symlink((dir / "outside").c_str(), (out + "/orphan-5.000").c_str()), 0);
    // A link to nothing still counts as a taken name. Creating through it would make the file
    // "nowhere", so the test holds only if files are opened for exclusive creation, which does not
    // follow a link.
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (out + "/orphan-40012.000").c_str()), 0);

    RunResult r = run_quastorn_check({"-q", "--orphans", out, dir / "MAIN"});
    EXPECT_EQ(r.out, "summary: 2 records, 2 problems (orphan 2), 40178 orphan bytes\n" + saved_advice);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "outside"), "keep");
    EXPECT_EQ(read_file(dir / "nowhere"), "<missing>");
    EXPECT_EQ(read_file(out + "/orphan-5.bin"), first_lost);
    // The number replaces the last extension and each name is counted by itself: the raw file
    // skips the link at .000 and becomes .001, while the UTF-8 file finds .utf8.000 free.
    EXPECT_EQ(read_file(out + "/orphan-5.001"), first_lost);
    EXPECT_EQ(read_file(out + "/orphan-40012.001"), second_lost);
    EXPECT_EQ(read_file(out + "/orphan-5.utf8.000"), first_lost_utf8);
    EXPECT_EQ(read_file(out + "/orphan-40012.utf8.000"), second_lost_utf8);

    // Both sequences move on by one from where the second run left them, so the raw and UTF-8
    // numbers stay different.
    r = run_quastorn_check({"--orphans", out, dir / "MAIN"});
    EXPECT_EQ(r.out, report({"orphan-5.002", "orphan-5.utf8.001", "orphan-40012.002", "orphan-40012.utf8.001"}));
}

TEST_F(Orphans, AllNamesTakenIsAnErrorAfterTheReport)
{
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(out + "/orphan-5.bin", "old"));
    // With .bin and .000 to .999 there are 1,001 names in use, all those the program tries for
    // this raw file. The UTF-8 names are left free.
    for (int i = 0; i < 1000; i++) {
        char name[32];
        snprintf(name, sizeof name, "/orphan-5.%03d", i);
        ASSERT_TRUE(write_file(out + name, "old"));
    }
    // One file that fails does not hold up the others: the first span is still saved as UTF-8 and
    // its line mentions that file alone, and the second span gets both. The failure raises the
    // status from 1 to 2.
    RunResult r = run_quastorn_check({"--orphans", out, dir / "MAIN"});
    EXPECT_EQ(r.out, "orphan: 40002 bytes at offset 5, 85.7% CP932, first line \"lost line\"; written as UTF-8 to " +
                         out + "/orphan-5.utf8.txt\n"
                         "orphan: 176 bytes at offset 40012, 100.0% CP932, first line \"" + eighty_a +
                         "\"; written to " + out + "/orphan-40012.bin, as UTF-8 to " + out +
                         "/orphan-40012.utf8.txt\n"
                         "summary: 2 records, 2 problems (orphan 2), 40178 orphan bytes\n" + saved_advice);
    EXPECT_EQ(r.err, "quastorn-check: cannot create " + out + "/orphan-5.bin: it and the names up to .999 exist\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(out + "/orphan-5.bin"), "old");
    EXPECT_EQ(read_file(out + "/orphan-5.999"), "old");
}

TEST_F(Orphans, MissingParentsOfTheDirectoryAreCreated)
{
    // Neither "deep" nor "er" exists, so every level of the path has to be made, not just the
    // last.
    RunResult r = run_quastorn_check({"-q", "--orphans", dir / "deep/er/dir", dir / "MAIN"});
    EXPECT_EQ(r.out, "summary: 2 records, 2 problems (orphan 2), 40178 orphan bytes\n" + saved_advice);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "deep/er/dir/orphan-5.bin"), first_lost);
    EXPECT_EQ(read_file(dir / "deep/er/dir/orphan-40012.utf8.txt"), second_lost_utf8);
}

TEST_F(Orphans, ADirectoryThatCannotBeMadeEndsTheRunBeforeTheReport)
{
    ASSERT_TRUE(write_file(dir / "file", ""));
    // The first path is itself a regular file, the second lies below one. mkdir alone would answer
    // EEXIST for the first, yet both are expected to say "Not a directory". The directory is made
    // before any report line, so standard output stays empty.
    for (const std::string &path : {dir / "file", dir / "file/under"}) {
        RunResult r = run_quastorn_check({"--orphans", path, dir / "MAIN"});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "quastorn-check: cannot create the directory " + path + ": Not a directory\n");
        EXPECT_EQ(r.status, 2);
    }
}

// A file that reaches the size limit, as on a full disk, is removed; the
// report names only the files written whole, and the run ends with status 2.
TEST_F(Orphans, AFileCutShortIsRemoved)
{
    RunOptions limited;
    // 20,000 bytes are too few for both forms of the first span, 40,002 raw and 11 + 5,713 * 10 =
    // 57,141 in UTF-8, but ample for the second with 176 and 261. Exceeding the limit raises
    // SIGXFSZ, which ends a process by default, so the error message requires that the signal does
    // not do that.
    limited.file_size_limit = 20000;
    RunResult r = run_quastorn_check({"--orphans", out, dir / "MAIN"}, limited);
    EXPECT_EQ(r.out, "orphan: 40002 bytes at offset 5, 85.7% CP932, first line \"lost line\"\n"
                     "orphan: 176 bytes at offset 40012, 100.0% CP932, first line \"" + eighty_a +
                         "\"; written to " + out + "/orphan-40012.bin, as UTF-8 to " + out +
                         "/orphan-40012.utf8.txt\n"
                         "summary: 2 records, 2 problems (orphan 2), 40178 orphan bytes\n" + saved_advice);
    // The UTF-8 file is the first to be reported. It grows by 10 bytes for every 7 raw ones and so
    // passes the limit after about 14,000 bytes of the span.
    EXPECT_EQ(r.err, "quastorn-check: cannot write " + out + "/orphan-5.utf8.txt: File too large; the partial file is "
                     "removed\nquastorn-check: cannot write " + out + "/orphan-5.bin: File too large; the partial "
                     "file is removed\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(entries(out), (std::set<std::string>{"orphan-40012.bin", "orphan-40012.utf8.txt"}));
    EXPECT_EQ(read_file(out + "/orphan-40012.bin"), second_lost);
}

// The lost bytes of one orphan span and its preview as the JSON line shows it.
struct PreviewCase {
    std::string bytes;
    // Holds the text as it stands between the quotes of the JSON line, so escapes such as \\t are
    // already in it.
    std::string shown;
};

class OrphanPreview : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(OrphanPreview, IsTheFirstLineUpToEightyCharacters)
{
    TempDir dir;
    const PreviewCase &c = GetParam();
    // The kept record is the single byte "x", which puts every span at offset 1 and lets its
    // length be that of the case's bytes.
    BaseBytes base = without_records(build_base({message("x"), message(c.bytes)}), {1});
    ASSERT_TRUE(write_base(dir / "MAIN", base));
    RunResult r = run_quastorn_check({"--json", dir / "MAIN"});
    std::string line_start = "{\"problem\":\"orphan\",\"offset\":1,\"length\":" + std::to_string(c.bytes.size());
    EXPECT_EQ(r.out.compare(0, line_start.size(), line_start), 0) << r.out;
    // The closing brace right after the preview pins down its end, so a preview that is too long
    // fails. It also shows that no file names follow when --orphans is not given.
    std::string preview = ",\"preview\":\"" + c.shown + "\"}\n";
    EXPECT_NE(r.out.find(preview), std::string::npos) << r.out;
    // This status is that of parsing the report; the checker's own would be 1, because an orphan
    // is a problem.
    EXPECT_EQ(parse_report(r.out).status, 0);
}

// CR, LF and NUL each end the line, and a line end at the very start gives an empty preview. A
// lead byte 0x82 without a valid second byte becomes U+FFFD, and the CR after it still ends the
// line. Around the limit, 80 characters stay whole and the 81st is dropped. In the mixed row 79
// letters and one double-byte character make 80 characters from 81 bytes, so the character is kept
// whole and "b" is cut.
INSTANTIATE_TEST_SUITE_P(
    Lines, OrphanPreview,
    ::testing::Values(PreviewCase{"\r\nafter", ""}, PreviewCase{"one\rtwo", "one"}, PreviewCase{"one\ntwo", "one"},
                      PreviewCase{"zero\0fill"s, "zero"}, PreviewCase{"\ttab\x7f", "\\ttab\\u007f"},
                      PreviewCase{"q\"b\\", "q\\\"b\\\\"}, PreviewCase{"\x82", "\xef\xbf\xbd"},
                      PreviewCase{"A\x82\r\n", "A\xef\xbf\xbd"},
                      PreviewCase{repeated(sjis("あ"), 80), eighty_a},
                      PreviewCase{repeated(sjis("あ"), 81) + "\r\n", eighty_a},
                      PreviewCase{std::string(79, 'a') + sjis("あ") + "b", std::string(79, 'a') + "\xe3\x81\x82"},
                      PreviewCase{std::string(200, 'z'), std::string(80, 'z')}));

}  // namespace
