// The board label of quastorn-export's Message-IDs: --board, or the base name
// and the first 8 hex digits of the SHA-256 of record 1's title, posting-time,
// user-ID and handle bytes, which Python's hashlib recomputes here.
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include "export_support.h"

namespace {

// Record 1 of a small board, with every field set, and a reply to it.
std::vector<Message> board()
{
    std::vector<Message> m(2);
    m[0].fields.title = "Opening";
    m[0].fields.user_id = "SYSOP";
    m[0].fields.handle = "Operator";
    m[0].fields.year = 96;
    m[0].fields.month = 4;
    m[0].fields.day = 1;
    m[0].fields.weekday = 1;
    m[0].fields.hour = 9;
    m[0].fields.minute = 30;
    m[0].fields.second = 15;
    m[0].text = "Welcome\r\n";
    m[1].fields.title = "Re: Opening";
    m[1].fields.user_id = "USR1";
    m[1].fields.reply_to = 1;
    m[1].text = "Thanks\r\n";
    return m;
}

// The Message-IDs of the mbox of the base, one per line, In-Reply-To included.
std::string message_ids(const std::string &base, const std::vector<std::string> &options = {})
{
    std::vector<std::string> args = {"-F", "mbox"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(base);
    RunResult r = run_quastorn_export(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string ids;
    size_t at = 0;
    while ((at = r.out.find('<', at)) != std::string::npos) {
        size_t end = r.out.find('>', at);
        std::string id = r.out.substr(at, end + 1 - at);
        if (id.find("@quastorn.invalid") != std::string::npos)
            ids += id + "\n";
        at = end;
    }
    return ids;
}

// The label computed from the IDX file's bytes by Python's hashlib.
std::string label_by_hashlib(const std::string &base_name, const std::string &idx)
{
    RunResult r = run_python("import hashlib, sys\n"
                             "record = open(sys.argv[2], 'rb').read(128)\n"
                             "digest = hashlib.sha256(record[0:51] + record[52:89]).hexdigest()\n"
                             "print(sys.argv[1] + '.' + digest[:8], end='')\n",
                             {base_name, idx});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(BoardLabel, TheDefaultIsTheBaseNameAndTheDigestOfRecordOne)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "SAMPLE", build_base(board())));
    std::string label = label_by_hashlib("SAMPLE", dir / "SAMPLE.IDX");
    ASSERT_EQ(label.size(), std::string("SAMPLE.").size() + 8);
    EXPECT_EQ(message_ids(dir / "SAMPLE"), "<1." + label + "@quastorn.invalid>\n<2." + label +
                                               "@quastorn.invalid>\n<1." + label + "@quastorn.invalid>\n<1." +
                                               label + "@quastorn.invalid>\n");
    // The same with the name made safe for a Message-ID.
    ASSERT_TRUE(write_base(dir / "my board", build_base(board())));
    std::string ids = message_ids(dir / "my board.IDX");
    EXPECT_EQ(ids.substr(0, ids.find('\n') + 1),
              "<1." + label_by_hashlib("my_board", dir / "my board.IDX") + "@quastorn.invalid>\n");
}

// One change to the base, and whether it must change the label.
struct BaseChange {
    const char *name;
    std::function<void(std::vector<Message> &)> change;
    bool changes_label;
};

std::ostream &operator<<(std::ostream &os, const BaseChange &c)
{
    return os << c.name;
}

class BoardLabelChanges : public ::testing::TestWithParam<BaseChange> {};

// A board keeps its label across everything that changes after posting, and
// two boards of one name differ as soon as their first messages do.
TEST_P(BoardLabelChanges, OnlyTheFieldsFixedAtPostingCount)
{
    TempDir dir;
    ASSERT_TRUE(mkdir((dir / "a").c_str(), 0755) == 0 && mkdir((dir / "b").c_str(), 0755) == 0);
    std::vector<Message> changed = board();
    GetParam().change(changed);
    ASSERT_TRUE(write_base(dir / "a/SAMPLE", build_base(board())));
    ASSERT_TRUE(write_base(dir / "b/SAMPLE", build_base(changed)));
    std::string before = message_ids(dir / "a/SAMPLE", {"-s", "1", "--deleted", "all"});
    std::string after = message_ids(dir / "b/SAMPLE", {"-s", "1", "--deleted", "all"});
    before = before.substr(0, before.find('\n') + 1);
    after = after.substr(0, after.find('\n') + 1);
    EXPECT_EQ(after, "<1." + label_by_hashlib("SAMPLE", dir / "b/SAMPLE.IDX") + "@quastorn.invalid>\n");
    if (GetParam().changes_label)
        EXPECT_NE(before, after);
    else
        EXPECT_EQ(before, after);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, BoardLabelChanges,
    ::testing::Values(
        BaseChange{"title", [](std::vector<Message> &m) { m[0].fields.title = "Opening!"; }, true},
        BaseChange{"title_after_its_nul", [](std::vector<Message> &m) { m[0].fields.title += std::string("\0x", 2); },
                   true},
        BaseChange{"title_last_byte", [](std::vector<Message> &m) { m[0].fields.title = std::string(51, 'T'); }, true},
        BaseChange{"year", [](std::vector<Message> &m) { m[0].fields.year = 97; }, true},
        BaseChange{"weekday", [](std::vector<Message> &m) { m[0].fields.weekday = 2; }, true},
        BaseChange{"second", [](std::vector<Message> &m) { m[0].fields.second = 16; }, true},
        BaseChange{"user_id", [](std::vector<Message> &m) { m[0].fields.user_id = "SYSOP2"; }, true},
        BaseChange{"handle_last_byte", [](std::vector<Message> &m) { m[0].fields.handle = std::string(20, 'H'); },
                   true},
        BaseChange{"unused_byte", [](std::vector<Message> &m) { m[0].fields.unused_byte = 0xFF; }, false},
        BaseChange{"flags", [](std::vector<Message> &m) { m[0].fields.flags = logically_deleted_flag; }, false},
        BaseChange{"text", [](std::vector<Message> &m) { m[0].text = "Edited\r\n"; }, false},
        BaseChange{"attachment",
                   [](std::vector<Message> &m) {
                       m[0].fields.flags = binary_flag;
                       m[0].fields.binary_name = "A.BIN";
                       m[0].binary = "data";
                   },
                   false},
        BaseChange{"reply_and_downloads",
                   [](std::vector<Message> &m) {
                       m[0].fields.reply_to = 7;
                       m[0].fields.download_count = 99;
                       m[0].fields.unused_tail = 0xFFFFFFFF;
                   },
                   false},
        BaseChange{"later_records",
                   [](std::vector<Message> &m) {
                       m[1].fields.title = "Other";
                       m.push_back(m[1]);
                   },
                   false}));

TEST(BoardLabel, ABaseWithoutAWholeRecordGivesTheBaseNameAlone)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "EMPTY.BBS", ""));
    ASSERT_TRUE(write_file(dir / "EMPTY.IDX", ""));
    RunResult r = run_quastorn_export({"-F", "mbox", dir / "EMPTY"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    // 127 bytes are no whole record: none is exported and the label has no digest.
    ASSERT_TRUE(write_file(dir / "EMPTY.IDX", encode_record(board()[0].fields).substr(0, 127)));
    r = run_quastorn_export({"-F", "mbox", "-s", "1-", dir / "EMPTY"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    // An IDX that grows after the label was taken keeps the label of its start:
    // a record 1 that is all zeros is a record like any other.
    ASSERT_TRUE(write_file(dir / "EMPTY.IDX", std::string(128, '\0')));
    EXPECT_EQ(message_ids(dir / "EMPTY"),
              "<1." + label_by_hashlib("EMPTY", dir / "EMPTY.IDX") + "@quastorn.invalid>\n");
}

TEST(BoardLabel, TheBoardOptionReplacesTheDefault)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "SAMPLE", build_base(board())));
    EXPECT_EQ(message_ids(dir / "SAMPLE", {"--board", "nifty.sig-7"}),
              "<1.nifty.sig-7@quastorn.invalid>\n<2.nifty.sig-7@quastorn.invalid>\n"
              "<1.nifty.sig-7@quastorn.invalid>\n<1.nifty.sig-7@quastorn.invalid>\n");
    // The sender's domain stays board.invalid.
    RunResult r = run_quastorn_export({"-F", "mbox", "-s", "1", "--board=X", dir / "SAMPLE"});
    EXPECT_EQ(r.out.substr(0, r.out.find("Date:")),
              "From SYSOP@board.invalid Mon Apr  1 00:30:15 1996\nMessage-ID: <1.X@quastorn.invalid>\n");
}

}  // namespace
