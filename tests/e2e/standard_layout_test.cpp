// The standard layout, end to end: fixed columns, marks, and the text copy.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Record 12 of a base of 345 records, the others empty placeholders.
std::vector<Message> meeting_base()
{
    std::vector<Message> messages(345);
    for (Message &m : messages)
        m.fields.flags = logically_deleted_flag;
    Message &m = messages[11];
    m.fields.title = "Meeting notes";
    m.fields.reply_to = 7;
    m.fields.user_id = "USR00123";
    m.fields.handle = "NightOwl";
    m.fields.year = 96;
    m.fields.month = 11;
    m.fields.day = 20;
    m.fields.weekday = 3;
    m.fields.hour = 21;
    m.fields.minute = 7;
    m.fields.second = 2;
    m.fields.flags = binary_flag;
    m.fields.binary_name = "DATA.LZH";
    m.fields.download_count = 3;
    m.text = std::string(1234, 'x');
    m.binary = std::string(512, 'b');
    return messages;
}

TEST(StandardLayout, MeetingNotesExample)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "MAIN", build_base(meeting_base())));
    RunResult r = run_quastorn({"12", dir / "MAIN"});
    std::string expected = crlf(sjis("== \b\n"
                                     "[   12/  345] Meeting notes                                       RE:     7\n"
                                     "USR00123  : NightOwl             1996-11-20(水) 21:07:02       1234bytes    \n"
                                     "BIN: DATA.LZH             512bytes  DL:     3\n"
                                     "-- \b\n")) +
                           std::string(1234, 'x');
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
