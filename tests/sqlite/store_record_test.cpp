// The store's values of a decoded index record: posting fields as stored,
// flags, and a reply number that is none when it is not positive.
#include <gtest/gtest.h>

#include "base_builder.h"
#include "sqlite_support.h"

namespace {

// flags and reply_to go into the encoded record; the last three members are what stored_message
// must make of them. Bit 0x01 goes with logical and bit 0x02 with physical, each independent of
// the other.
struct Record {
    const char *name;
    uint16_t flags;
    uint16_t reply_to;
    bool logical;
    bool physical;
    int32_t stored_reply_to;
};

class StoredRecordTest : public ::testing::TestWithParam<Record> {};

TEST_P(StoredRecordTest, TakesTheValuesOfTheRecord)
{
    const Record &c = GetParam();
    RecordFields fields;
    // Month 13, day 0 and second 61 form no valid date, so the check on posted_fields fails if a
    // step normalises or rejects them instead of copying them.
    fields.year = 255;
    fields.month = 13;
    fields.day = 0;
    fields.weekday = 6;
    fields.hour = 23;
    fields.minute = 59;
    fields.second = 61;
    fields.flags = c.flags;
    fields.reply_to = c.reply_to;
    fields.text_length = 0xFFFFFFFF;
    fields.binary_size = 0xFFFFFFFF;
    fields.binary_name = "A:\\X.LZH";
    std::string bytes = encode_record(fields);
    MessageHeader header;
    decode_record(reinterpret_cast<const unsigned char *>(bytes.data()), &header);
    StoredMessage m = stored_message(32767, &header, "t", "u", "h", nullptr);
    EXPECT_EQ(m.number, 32767);
    EXPECT_EQ(std::vector<int>(m.posted_fields, m.posted_fields + 7), (std::vector<int>{255, 13, 0, 6, 23, 59, 61}));
    EXPECT_EQ(m.logically_deleted, c.logical);
    EXPECT_EQ(m.physically_deleted, c.physical);
    EXPECT_EQ(m.reply_to, c.stored_reply_to);
    EXPECT_EQ(m.text_length, 0xFFFFFFFFu);
    EXPECT_EQ(m.posted, nullptr);
    StoredAttachment a = stored_attachment(&header, "X.LZH", nullptr);
    // The name is built from pointer and size, so the check needs no terminating NUL. It keeps the
    // drive and backslash of the record, not the shorter "X.LZH" passed in beside it.
    EXPECT_EQ(std::string(a.stored_name, a.stored_name_size), "A:\\X.LZH");
    EXPECT_EQ(a.size, 0xFFFFFFFFu);
}

// In AllBits, 0xFFFF read as a signed 16-bit number is -1, so its stored reply is 0 as well.
INSTANTIATE_TEST_SUITE_P(
    Records, StoredRecordTest,
    ::testing::Values(Record{"NoReply", 0, 0, false, false, 0}, Record{"Reply", 0x01, 1, true, false, 1},
                      Record{"LargestReply", 0x02, 32767, false, true, 32767},
                      // Stored numbers of 32768 and up are negative as the system reads them: no reply.
                      Record{"NegativeReply", 0x03, 32768, true, true, 0},
                      Record{"AllBits", 0xFFFF, 0xFFFF, true, true, 0}),
    [](const ::testing::TestParamInfo<Record> &info) { return std::string(info.param.name); });

}  // namespace
