// quastorn-check's text report gives consecutive records with the same
// problem and cause one line, written where the run ends; JSON Lines keep one
// object per record.  Each base is built from a table of messages and
// compared line for line.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "check_support.h"

namespace {

using namespace std::string_literals;

Message message(const std::string &text)
{
    Message m;
    m.text = text;
    return m;
}

// Ten messages of 11 bytes ("message 1\r\n") and one of 12, the 8th and 9th
// with attachments of 100 bytes, the 7th deleted; the BBS file is cut at 60,
// inside the 6th text.  The texts end at 311, the last attachment at 299.
BaseBytes cut_base()
{
    std::vector<Message> messages;
    for (int i = 1; i <= 10; i++) {
        Message m = message("message " + std::to_string(i) + "\r\n");
        if (i == 7)
            m.fields.flags = logically_deleted_flag;
        if (i == 8 || i == 9) {
            m.fields.flags = binary_flag;
            m.fields.binary_name = "DATA.LZH";
            m.binary = std::string(100, 'b');
        }
        messages.push_back(m);
    }
    BaseBytes base = build_base(messages);
    base.bbs.resize(60);
    return base;
}

Message dated(uint8_t month, uint16_t reply_to = 0, uint16_t flags = 0)
{
    Message m = message("");
    m.fields.month = month;
    m.fields.reply_to = reply_to;
    m.fields.flags = flags;
    return m;
}

Message with_flags(uint16_t flags, uint32_t size, uint16_t reply_to)
{
    Message m = message("");
    m.fields.flags = flags;
    m.fields.binary_size = size;
    m.fields.reply_to = reply_to;
    return m;
}

// A text with the number of bytes that are no CP932 (0xFF each), and a title with one more when asked.
Message encoded(int bad_bytes, bool bad_title = false)
{
    Message m = message("ok" + std::string(static_cast<size_t>(bad_bytes), '\xff') + "\r\n");
    if (bad_title)
        m.fields.title = "T\xff";
    return m;
}

struct RunCase {
    const char *name;
    std::function<BaseBytes()> base;
    std::string text;
    size_t problems;               // JSON objects before the summary: one per record and problem
};

std::ostream &operator<<(std::ostream &os, const RunCase &c)
{
    return os << c.name;
}

const std::vector<RunCase> cases = {
    {"cut_bbs_file", cut_base,
     "records 8-9: attachment_past_end: the BBS file ends 239 bytes early, at 60; the attachments need bytes up to "
     "offset 299\n"
     "records 6-10 (1 deleted): text_past_end: the BBS file ends 251 bytes early, at 60; the texts need bytes up to "
     "offset 311\n"
     "summary: 10 records, 7 problems (text_past_end 5, attachment_past_end 2), 0 orphan bytes\n" +
         next_lines({{"text_past_end", 5}, {"attachment_past_end", 2}}, 1),
     7},
    // A different date ends a run and a record without the problem too; a
    // line comes where its run ends, so the long run of replies comes after
    // the short runs of dates it spans.
    {"runs_end_where_the_cause_changes",
     [] {
         return build_base({dated(13), dated(13, 0xFFFF), dated(13, 0xFFFF), dated(0, 0xFFFF), dated(13, 0xFFFF),
                            dated(1, 0xFFFF), dated(13, 0xFFFF, physically_deleted_flag),
                            dated(13, 0, logically_deleted_flag)});
     },
     "records 1-3: invalid_date: 1996-13-01 00:00:00 (month out of range)\n"
     "record 4: invalid_date: 1996-00-01 00:00:00 (month out of range)\n"
     "record 5: invalid_date: 1996-13-01 00:00:00 (month out of range)\n"
     "records 2-7 (1 deleted): reply_missing: they answer record -1; the base has 8 records\n"
     "records 7-8 (all deleted): invalid_date: 1996-13-01 00:00:00 (month out of range)\n"
     "summary: 8 records, 13 problems (invalid_date 7, reply_missing 6), 0 orphan bytes\n" +
         next_lines({{"invalid_date", 7}, {"reply_missing", 6}}, 3),
     13},
    {"same_details",
     [] {
         return build_base({with_flags(0x8000, 100, 5), with_flags(0x8000, 100, 5), with_flags(0x4000, 100, 0),
                            message(""), with_flags(0, 0, 5)});
     },
     "records 1-2: reply_forward: they answer record 5, which is not an earlier record\n"
     "records 1-2: unknown_flags: the flags 0x8000 hold the unknown bits 0x8000\n"
     "records 1-3: attachment_flag: a size of 100 bytes without the attachment flag\n"
     "record 3: unknown_flags: the flags 0x4000 hold the unknown bits 0x4000\n"
     "record 5: reply_forward: it answers record 5, which is not an earlier record\n"
     "summary: 5 records, 9 problems (reply_forward 3, attachment_flag 3, unknown_flags 3), 0 orphan bytes\n" +
         next_lines({{"reply_forward", 3}, {"attachment_flag", 3}, {"unknown_flags", 3}}),
     9},
    // The counts of a run are summed; a record with another field affected starts a line of its own.
    {"encoding_counts_summed",
     [] { return build_base({encoded(1), encoded(2), encoded(3), encoded(1, true), encoded(2, true)}); },
     "records 1-3: not_cp932: text 6\n"
     "records 4-5: not_cp932: title 2, text 3\n"
     "summary: 5 records, 5 problems (not_cp932 5), 0 orphan bytes\n" +
         next_lines({{"not_cp932", 5}}),
     5},
    // The first record's length reaches over the next three texts; the fifth stands apart.
    {"overlaps_with_one_record",
     [] {
         std::vector<Message> m = {message("0123456789"), message("abc"), message("defg"), message("hi"),
                                   message("after")};
         m[0].fields.text_length = 19;
         m[0].keep_text_length = true;
         return build_base(m);
     },
     "records 2-4: overlap: their bytes between offsets 10 and 19 also belong to record 1\n"
     "summary: 5 records, 3 problems (overlap 3), 0 orphan bytes\n" +
         next_lines({{"overlap", 3}}),
     3},
};

class Runs : public ::testing::TestWithParam<RunCase> {
protected:
    TempDir dir;
    void SetUp() override { ASSERT_TRUE(write_base(dir / "MAIN", GetParam().base())); }
};

TEST_P(Runs, ShareATextLine)
{
    RunResult r = run_quastorn_check({dir / "MAIN"});
    EXPECT_EQ(r.out, GetParam().text);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

TEST_P(Runs, KeepOneJsonObjectPerRecord)
{
    RunResult r = run_quastorn_check({"--json", dir / "MAIN"});
    EXPECT_EQ(r.status, 1);
    RunResult parsed = parse_report(r.out);
    EXPECT_EQ(parsed.err, "");
    EXPECT_EQ(parsed.out, r.out);
    EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')), GetParam().problems + 1);
}

INSTANTIATE_TEST_SUITE_P(Bases, Runs, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<RunCase> &info) { return info.param.name; });

TEST(RunsInJson, KeepEveryRecordOfACutBbsFile)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", cut_base()));
    std::string expected;
    // Record 6 has 5 of its 11 bytes; the others start past the end.
    const int text_offsets[] = {55, 66, 77, 188, 299};
    for (int i = 0; i < 5; i++) {
        int record = 6 + i;
        int length = record == 10 ? 12 : 11;
        int available = text_offsets[i] < 60 ? 60 - text_offsets[i] : 0;
        expected += "{\"record\":" + std::to_string(record) + ",\"problem\":\"text_past_end\",\"deleted\":" +
                    (record == 7 ? "true" : "false") + ",\"detail\":{\"offset\":" + std::to_string(text_offsets[i]) +
                    ",\"length\":" + std::to_string(length) + ",\"available\":" + std::to_string(available) +
                    ",\"bbs_length\":60}}\n";
        if (record == 8 || record == 9)
            expected += "{\"record\":" + std::to_string(record) +
                        ",\"problem\":\"attachment_past_end\",\"deleted\":false,\"detail\":{\"offset\":" +
                        std::to_string(text_offsets[i] + 11) + ",\"length\":100,\"available\":0,\"bbs_length\":60}}\n";
    }
    expected += json_summary(10, {{"text_past_end", 5}, {"attachment_past_end", 2}}, 0, 1);
    RunResult r = run_quastorn_check({"--json", dir / "MAIN"});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(parse_report(r.out).out, expected);
}

}  // namespace
