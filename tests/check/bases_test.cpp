// quastorn-check over several bases in one run, named one by one or by a
// directory: one report per base, each headed by its name (text) or naming it
// in every object (JSON Lines), a base that cannot be opened reported on
// standard error, the status the worst of the bases', and each base's orphans
// in a directory of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

#include "check_support.h"

namespace {

// Fills in the text alone, so each test overrides just the field it wants damaged; the rest keep
// Message's defaults, which show up in the expected reports as the date 1996, day 1, 00:00:00.
Message message(const std::string &text)
{
    Message m;
    m.text = text;
    return m;
}

// MAIN has a damaged date, SUB1 is clean, CHAT has lost a record whose text stays behind; NONE is missing.
class Bases : public ::testing::Test {
protected:
    TempDir dir;
    // Runs start inside the temporary directory, so bases go by short relative names and the
    // expected reports can be constants that hold no temporary path.
    RunOptions in_dir;
    void SetUp() override
    {
        in_dir.cwd = dir.path;
        Message damaged = message("text");
        damaged.fields.month = 13;
        ASSERT_TRUE(write_base(dir / "MAIN", build_base({message("hello\r\n"), damaged})));
        ASSERT_TRUE(write_base(dir / "SUB1", build_base({message("fine\r\n")})));
        // Dropping entry 1 from the index leaves its text in the BBS file: "kept" fills bytes 0 to
        // 3, so the orphan starts at offset 4 and its length is the 6 bytes of "lost\r\n".
        ASSERT_TRUE(write_base(dir / "CHAT", without_records(build_base({message("kept"), message("lost\r\n")}), {1})));
    }
};

// Records are numbered from 1 in a report, so the second message is record 2. The advice lines
// after the summary depend on which kinds of problem were found; a report without problems, like
// sub1_report, has none.
const std::string main_report =
    "record 2: invalid_date: 1996-13-01 00:00:00 (month out of range)\n"
    "summary: 2 records, 1 problem (invalid_date 1), 0 orphan bytes\n" +
    next_lines({{"invalid_date", 1}});
const std::string sub1_report = "summary: 1 record, no problems, 0 orphan bytes\n";
const std::string chat_report = "orphan: 6 bytes at offset 4, 100.0% CP932, first line \"lost\"\n"
                                "summary: 1 record, 1 problem (orphan 1), 6 orphan bytes\n" +
                                next_lines({{"orphan", 1}});
// Both files of NONE are absent, and the message names the BBS file, so that one has to be opened
// first.
const std::string none_missing = "quastorn-check: cannot open the BBS file NONE.BBS: No such file or directory\n";

TEST_F(Bases, EachReportIsHeadedByItsBase)
{
    // NONE sits in the middle to show that a failed base does not stop the run: CHAT is still
    // checked. NONE leaves neither a heading nor an extra blank line on standard output, and
    // CHAT.IDX is headed by the base's name without the extension.
    RunResult r = run_quastorn_check({"MAIN", "SUB1", "NONE", "CHAT.IDX"}, in_dir);
    EXPECT_EQ(r.out, "base: MAIN\n" + main_report + "\nbase: SUB1\n" + sub1_report + "\nbase: CHAT\n" + chat_report);
    EXPECT_EQ(r.err, none_missing);
    EXPECT_EQ(r.status, 2);
}

struct StatusCase {
    std::vector<std::string> bases;
    std::string out;
    std::string err;
    int status;
};

// Bases already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base. SetUp writes fresh bases for
// each row.
class BaseStatus : public Bases, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(BaseStatus, IsTheWorstOfTheBases)
{
    RunResult r = run_quastorn_check(GetParam().bases, in_dir);
    EXPECT_EQ(r, (RunResult{GetParam().out, GetParam().err, GetParam().status}));
}

// A single operand gets no heading, while the same base given twice is reported twice. In the last
// row the heading stays although only SUB1 can be read, so it depends on the operands given and
// not on the reports printed; no blank line precedes it, as nothing was printed before. Status 2
// wins whether the missing base comes first or last.
INSTANTIATE_TEST_SUITE_P(
    Table, BaseStatus,
    ::testing::Values(StatusCase{{"SUB1"}, sub1_report, "", 0},
                      StatusCase{{"SUB1", "SUB1"}, "base: SUB1\n" + sub1_report + "\nbase: SUB1\n" + sub1_report, "", 0},
                      StatusCase{{"SUB1", "MAIN"}, "base: SUB1\n" + sub1_report + "\nbase: MAIN\n" + main_report, "", 1},
                      StatusCase{{"MAIN", "NONE"}, "base: MAIN\n" + main_report, none_missing, 2},
                      StatusCase{{"NONE", "SUB1"}, "base: SUB1\n" + sub1_report, none_missing, 2}));

// Returns the JSON lines with the base's name as the first member of each object.
std::string naming(const std::string &base, const std::string &lines)
{
    // Expects lines to be empty or to end in a newline, since end is taken one past the newline
    // found. With base B, the 8 bytes {"a":1}\n give end 8 and substr(1, 7), which drops the
    // opening brace and keeps the newline: {"base":"B","a":1}\n. The name goes in unescaped, so it
    // must need no JSON escaping.
    std::string named;
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start) + 1;
        named += "{\"base\":\"" + base + "\"," + lines.substr(start + 1, end - start - 1);
        start = end;
    }
    return named;
}

TEST_F(Bases, EveryJsonObjectNamesItsBase)
{
    RunResult r = run_quastorn_check({"--json", "MAIN", "SUB1"}, in_dir);
    const std::string expected =
        naming("MAIN", "{\"record\":2,\"problem\":\"invalid_date\",\"deleted\":false,\"detail\":{\"year\":1996,"
                       "\"month\":13,\"day\":1,\"hour\":0,\"minute\":0,\"second\":0,\"fields\":[\"month\"]}}\n" +
                           json_summary(2, {{"invalid_date", 1}})) +
        naming("SUB1", json_summary(1, {}));
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    // The report is parsed and has to come back byte for byte with no complaint. In these tests
    // the second argument is true where the run had -q, the third where objects name their base.
    RunResult parsed = parse_report(r.out, false, true);
    EXPECT_EQ(parsed.err, "");
    EXPECT_EQ(parsed.out, expected);

    // With -q the orphan's own object is gone, but the summary still counts it and its 6 bytes.
    RunResult quiet = run_quastorn_check({"-q", "--json", "CHAT", "SUB1"}, in_dir);
    EXPECT_EQ(quiet.out, naming("CHAT", json_summary(1, {{"orphan", 1}}, 6)) + naming("SUB1", json_summary(1, {})));
    EXPECT_EQ(parse_report(quiet.out, true, true).err, "");
}

TEST_F(Bases, OrphansGoToADirectoryPerBase)
{
    // "x" takes one byte, so the lost text starts at offset 1, and the offset gives the file its
    // name: orphan-1.bin.
    ASSERT_TRUE(write_base(dir / "MORE", without_records(build_base({message("x"), message("gone")}), {1})));
    RunResult r = run_quastorn_check({"--orphans", "out", "CHAT", "MORE", "SUB1"}, in_dir);
    EXPECT_EQ(r.out, "base: CHAT\n"
                     "orphan: 6 bytes at offset 4, 100.0% CP932, first line \"lost\"; written to out/CHAT/orphan-4.bin, "
                     "as UTF-8 to out/CHAT/orphan-4.utf8.txt\n"
                     "summary: 1 record, 1 problem (orphan 1), 6 orphan bytes\n"
                     "next: orphan: the --orphans directory holds the spans, raw (.bin) and converted to UTF-8 "
                     "(.utf8.txt)\n"
                     "\nbase: MORE\n"
                     "orphan: 4 bytes at offset 1, 100.0% CP932, first line \"gone\"; written to out/MORE/orphan-1.bin, "
                     "as UTF-8 to out/MORE/orphan-1.utf8.txt\n"
                     "summary: 1 record, 1 problem (orphan 1), 4 orphan bytes\n"
                     "next: orphan: the --orphans directory holds the spans, raw (.bin) and converted to UTF-8 "
                     "(.utf8.txt)\n"
                     "\nbase: SUB1\n" + sub1_report);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "out/CHAT/orphan-4.bin"), "lost\r\n");
    EXPECT_EQ(read_file(dir / "out/MORE/orphan-1.utf8.txt"), "gone");
}

// A host's disk as DOS media leave it: names in mixed case, and a BBS file whose IDX file is lost.
TEST_F(Bases, ADirectoryNamesEveryPairInIt)
{
    ASSERT_EQ(mkdir((dir / "host").c_str(), 0755), 0);
    // The two files of a pair may differ in case: Sub1.Idx belongs to SUB1.bbs, and the heading
    // takes the spelling of the IDX file. CHAT.IDX stays behind in the parent directory, where it
    // must not count as CHAT.BBS's partner.
    const std::vector<std::vector<std::string>> moves = {{"MAIN.IDX", "host/main.idx"}, {"MAIN.BBS", "host/main.bbs"},
                                                         {"SUB1.IDX", "host/Sub1.Idx"}, {"SUB1.BBS", "host/SUB1.bbs"},
                                                         {"CHAT.BBS", "host/CHAT.BBS"}};
    for (const std::vector<std::string> &move : moves)
        ASSERT_EQ(rename((dir / move[0]).c_str(), (dir / move[1]).c_str()), 0);
    const std::string skipped = "quastorn-check: warning: host/CHAT.BBS has no IDX file beside it: skipped\n";
    // A trailing slash must not show up as a double slash in the headings. main comes before Sub1
    // although 'S' sorts before 'm' in byte order, so the order ignores case. The skipped file
    // only causes a warning; status 1 comes from main's bad date.
    for (const char *operand : {"host", "host/"}) {
        RunResult r = run_quastorn_check({operand}, in_dir);
        EXPECT_EQ(r, (RunResult{"base: host/main\n" + main_report + "\nbase: host/Sub1\n" + sub1_report, skipped, 1}))
            << operand;
    }
    // Sub1 is reached through the directory and again by its own name, and is reported both times:
    // duplicates are not merged.
    RunResult r = run_quastorn_check({"-q", "--json", "host", "host/Sub1"}, in_dir);
    EXPECT_EQ(r.out, naming("host/main", json_summary(2, {{"invalid_date", 1}})) +
                         naming("host/Sub1", json_summary(1, {})) + naming("host/Sub1", json_summary(1, {})));
    EXPECT_EQ(r.err, skipped);
    EXPECT_EQ(parse_report(r.out, true, true).err, "");
}

}  // namespace
