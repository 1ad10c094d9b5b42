// The IDX file: little-endian fields, decoding of index records, the record
// count and reading records by number.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/base.h"
#include "test_support.h"
#include "util/platform.h"

namespace {

// One row of the decode_le table: the bytes, how many of them count, and the value they must give.
// The four-byte rows hold exactly four bytes, so a read past the count there would leave the
// vector.
struct DecodeLeCase {
    std::vector<unsigned char> bytes;
    int count;
    uint32_t expected;
};

class DecodeLe : public testing::TestWithParam<DecodeLeCase> {};

// The first byte is the lowest: 0x10 0x27 0x00 0x00 gives 16 + 39 * 256 = 10000. The rows with
// 0x80 and 0xFF guard against sign extension: one byte 0x80 must give 128, not a huge number.
TEST_P(DecodeLe, ReadsUnsignedLittleEndian)
{
    const DecodeLeCase &c = GetParam();
    EXPECT_EQ(decode_le(c.bytes.data(), c.count), c.expected);
}

// The bytes behind the count are there to show that they are not read.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeLe,
    testing::Values(
        DecodeLeCase{{0x00, 0xFF}, 1, 0},
        DecodeLeCase{{0x7F, 0xFF}, 1, 0x7F},
        DecodeLeCase{{0x80, 0xFF}, 1, 0x80},
        DecodeLeCase{{0xFF, 0xFF}, 1, 0xFF},
        DecodeLeCase{{0x34, 0x12, 0xFF, 0xFF}, 2, 0x1234},
        DecodeLeCase{{0x00, 0x80, 0xFF, 0xFF}, 2, 0x8000},
        DecodeLeCase{{0xFF, 0xFF, 0xFF, 0xFF}, 2, 0xFFFF},
        DecodeLeCase{{0x10, 0x27, 0x00, 0x00}, 4, 10000},
        DecodeLeCase{{0x78, 0x56, 0x34, 0x12}, 4, 0x12345678},
        DecodeLeCase{{0x00, 0x00, 0x00, 0x80}, 4, 0x80000000u},
        DecodeLeCase{{0xFF, 0xFF, 0xFF, 0xFF}, 4, 0xFFFFFFFFu}));

// A record whose every field is non-zero, so that a text field read past its
// own bytes picks up its neighbour.
RecordFields busy_fields()
{
    RecordFields f;
    f.title = "Meeting notes";
    f.unused_byte = 'Z';
    f.year = 96;
    // Stored months count from 1 but tm_mon counts from 0, so this 11 decodes to 10.
    f.month = 11;
    f.day = 20;
    f.weekday = 3;
    f.hour = 21;
    f.minute = 7;
    f.second = 2;
    f.user_id = "USR00123";
    f.handle = "NightOwl";
    // Bits 6 and 14 are set and bits 0, 1 and 4 are clear, so the field is non-zero while all
    // three decoded flags are 0.
    f.flags = 0x4040;
    // Four bytes of 0x41, the letter A in ASCII, so a text that runs on into them shows visible
    // letters instead of stopping at a zero.
    f.text_offset = 0x41414141;
    f.text_length = 1234;
    f.binary_size = 512;
    f.binary_name = "DATA.LZH";
    f.binary_time = 0x41414141;
    f.reply_to = 7;
    f.download_count = 3;
    f.unused_tail = 0x5A5A5A5A;
    return f;
}

// Decodes the record into a header whose bytes were all set to the fill first.
MessageHeader decoded(const std::string &record, unsigned char fill = 0xA5)
{
    // EXPECT, not ASSERT, because an ASSERT can only be used in a function that returns void. A
    // record of the wrong size marks the test as failed, but decoding still goes on.
    EXPECT_EQ(record.size(), static_cast<size_t>(index_record_size));
    MessageHeader header;
    // With the fill in place, a field that decode_record leaves unset shows up as a wrong value.
    // It also gives any padding the same bytes in two headers, which the memcmp in
    // UnusedBytesChangeNothing relies on.
    memset(&header, fill, sizeof header);
    decode_record(reinterpret_cast<const unsigned char *>(record.data()), &header);
    return header;
}

// Lets a test work with named fields; they pass through encode_record, so the decoder still sees
// raw record bytes.
MessageHeader decoded(const RecordFields &fields)
{
    return decoded(encode_record(fields));
}

TEST(DecodeRecord, EveryField)
{
    MessageHeader h = decoded(busy_fields());
    EXPECT_STREQ(h.title, "Meeting notes");
    EXPECT_EQ(h.posted.tm_year, 96);
    EXPECT_EQ(h.posted.tm_mon, 10);
    EXPECT_EQ(h.posted.tm_mday, 20);
    EXPECT_EQ(h.posted.tm_wday, 3);
    EXPECT_EQ(h.posted.tm_hour, 21);
    EXPECT_EQ(h.posted.tm_min, 7);
    EXPECT_EQ(h.posted.tm_sec, 2);
    // The record has no byte for daylight saving time. A negative tm_isdst tells the C library
    // that this is unknown, where 0 would claim that it is not in effect.
    EXPECT_EQ(h.posted.tm_isdst, -1);
    EXPECT_STREQ(h.user_id, "USR00123");
    EXPECT_STREQ(h.handle, "NightOwl");
    EXPECT_EQ(h.logically_deleted, 0);
    EXPECT_EQ(h.physically_deleted, 0);
    EXPECT_EQ(h.has_binary, 0);
    EXPECT_EQ(h.text_offset, 0x41414141u);
    EXPECT_EQ(h.text_length, 1234u);
    EXPECT_EQ(h.binary_size, 512u);
    EXPECT_STREQ(h.binary_name, "DATA.LZH");
    EXPECT_EQ(h.binary_time, 0x41414141u);
    EXPECT_EQ(h.reply_to, 7);
    EXPECT_EQ(h.download_count, 3);
}

// One text field of the record: where its bytes go and where the decoded text is.
struct TextField {
    const char *name;
    // A pointer to member, so that one test body can overwrite whichever field the row names.
    std::string RecordFields::*stored;
    // The field's size in the record, which is also the longest text it can hold, since a full
    // field has no NUL of its own.
    size_t size;
    // The lambdas below capture nothing, which is what lets them convert to this plain function
    // pointer.
    const char *(*text)(const MessageHeader &);
};

// All 51 bytes may be text, so the decoded title needs room for 52, the added NUL included.
const TextField title_field = {"title", &RecordFields::title, 51,
                               [](const MessageHeader &h) -> const char * { return h.title; }};
const TextField user_id_field = {"user_id", &RecordFields::user_id, 10,
                                 [](const MessageHeader &h) -> const char * { return h.user_id; }};
const TextField handle_field = {"handle", &RecordFields::handle, 20,
                                [](const MessageHeader &h) -> const char * { return h.handle; }};
const TextField binary_name_field = {"binary_name", &RecordFields::binary_name, 13,
                                     [](const MessageHeader &h) -> const char * { return h.binary_name; }};

struct TextFieldCase {
    TextField field;
    std::string stored;  // the bytes placed in the field (at most its size)
    std::string expected;
};

// googletest finds this by argument-dependent lookup, so it has to stand in the namespace of the
// row type. Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const TextFieldCase &c, std::ostream *os)
{
    *os << c.field.name << " " << testing::PrintToString(c.stored);
}

class DecodeTextField : public testing::TestWithParam<TextFieldCase> {};

// Only the chosen field is replaced; the others keep their non-zero values. The comparison reads
// the decoded text as a C string, so a missing terminator or a byte from a neighbour makes the
// result too long.
TEST_P(DecodeTextField, EndsAtItsNulOrFillsTheField)
{
    const TextFieldCase &c = GetParam();
    RecordFields f = busy_fields();
    f.*c.field.stored = c.stored;
    MessageHeader h = decoded(f);
    EXPECT_EQ(std::string(c.field.text(h)), c.expected);
}

// A text that fills its whole field, of the field's size.
std::string full(size_t size)
{
    std::string text;
    // The letters run through the alphabet and start again after z, so a cut or shifted text
    // differs from the expected one. For size 51 the last index is 50, and 50 % 26 = 24 gives y.
    for (size_t i = 0; i < size; i++)
        text += static_cast<char>('a' + i % 26);
    return text;
}

// Four rows for each of the four fields and one more for the title, 17 in all.
std::vector<TextFieldCase> text_field_cases()
{
    std::vector<TextFieldCase> cases;
    for (const TextField &field : {title_field, user_id_field, handle_field, binary_name_field}) {
        cases.push_back({field, full(field.size), full(field.size)});
        // The explicit length is needed because a string built from the literal alone would end at
        // its leading NUL and lose the junk.
        cases.push_back({field, std::string("\0junk", 5), ""});
        cases.push_back({field, std::string("AB\0CD", 5), "AB"});
        // One byte short of full: the last place at which a text can still end inside its field.
        cases.push_back({field, full(field.size - 1), full(field.size - 1)});
    }
    // Shift-JIS bytes pass as stored.
    cases.push_back({title_field, sjis("会議の記録"), sjis("会議の記録")});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeTextField, testing::ValuesIn(text_field_cases()));

// The decoder does no range check: weekday 9 passes through, and the month is only lowered by one.
// Judging whether the date makes sense is left to the code that uses the header.
TEST(DecodeRecord, DateAndTimeBytesAreTakenAsStored)
{
    RecordFields f = busy_fields();
    f.month = 12;
    f.weekday = 9;
    MessageHeader h = decoded(f);
    EXPECT_EQ(h.posted.tm_mon, 11);
    EXPECT_EQ(h.posted.tm_wday, 9);

    f.month = 0;
    // The subtraction has to happen in a signed int: 0 - 1 gives -1 and does not wrap round to
    // 255.
    EXPECT_EQ(decoded(f).posted.tm_mon, -1);

    // Every byte is unsigned: 255 stays 255, and the month becomes 254.
    f.year = f.month = f.day = f.weekday = f.hour = f.minute = f.second = 255;
    h = decoded(f);
    EXPECT_EQ(h.posted.tm_year, 255);
    EXPECT_EQ(h.posted.tm_mon, 254);
    EXPECT_EQ(h.posted.tm_mday, 255);
    EXPECT_EQ(h.posted.tm_wday, 255);
    EXPECT_EQ(h.posted.tm_hour, 255);
    EXPECT_EQ(h.posted.tm_min, 255);
    EXPECT_EQ(h.posted.tm_sec, 255);
    EXPECT_EQ(h.posted.tm_isdst, -1);

    // An all-zero date is decoded like any other, so again only the month turns negative.
    f.year = f.month = f.day = f.weekday = f.hour = f.minute = f.second = 0;
    h = decoded(f);
    EXPECT_EQ(h.posted.tm_year, 0);
    EXPECT_EQ(h.posted.tm_mon, -1);
    EXPECT_EQ(h.posted.tm_mday, 0);
    EXPECT_EQ(h.posted.tm_sec, 0);
}

struct FlagsCase {
    uint16_t flags;
    int logically_deleted;
    int physically_deleted;
    // Expected as exactly 0 or 1: bit 4 must come out as 1, not as its mask value 16.
    int has_binary;
};

class DecodeFlags : public testing::TestWithParam<FlagsCase> {};

// Each flag has to depend on its own bit alone. 0x0013 is 0x01 + 0x02 + 0x10 and sets all three,
// while 0x00EC holds the other five bits of the low byte and sets none. The rows with a high byte
// show that it has no influence.
TEST_P(DecodeFlags, BitsZeroOneAndFour)
{
    const FlagsCase &c = GetParam();
    RecordFields f = busy_fields();
    f.flags = c.flags;
    MessageHeader h = decoded(f);
    EXPECT_EQ(h.logically_deleted, c.logically_deleted);
    EXPECT_EQ(h.physically_deleted, c.physically_deleted);
    EXPECT_EQ(h.has_binary, c.has_binary);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeFlags,
    testing::Values(
        FlagsCase{0x0000, 0, 0, 0},
        FlagsCase{0x0013, 1, 1, 1},
        FlagsCase{0x00EC, 0, 0, 0},
        FlagsCase{0x0001, 1, 0, 0},
        FlagsCase{0x0002, 0, 1, 0},
        FlagsCase{0x0010, 0, 0, 1},
        FlagsCase{0xFFEC, 0, 0, 0},
        FlagsCase{0x0113, 1, 1, 1},
        FlagsCase{0xFFFF, 1, 1, 1}));

struct SignedCase {
    uint16_t stored;
    int16_t expected;
};

class DecodeSigned16 : public testing::TestWithParam<SignedCase> {};

// Both signed fields take the same 16 bits in one run. 0x7FFF stays 32767, and 0x8000 becomes
// 32768 - 65536 = -32768.
TEST_P(DecodeSigned16, KeepsTheStoredBits)
{
    const SignedCase &c = GetParam();
    RecordFields f = busy_fields();
    f.reply_to = c.stored;
    f.download_count = c.stored;
    MessageHeader h = decoded(f);
    EXPECT_EQ(h.reply_to, c.expected);
    EXPECT_EQ(h.download_count, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeSigned16,
    testing::Values(
        SignedCase{0x0000, 0},
        SignedCase{0x0001, 1},
        SignedCase{0x7FFF, 32767},
        SignedCase{0x8000, -32768},
        SignedCase{0xFFFF, -1}));

TEST(DecodeRecord, FourByteFields)
{
    RecordFields f = busy_fields();
    f.text_offset = 10000;
    // The top bit is set here and in the next two fields, so a decoder that went through a signed
    // type or only 16 bits would be caught.
    f.text_length = 0xFFFFFFFF;
    f.binary_size = 0x80000000;
    f.binary_time = 0xFFFFFFFF;
    std::string record = encode_record(f);
    // Checks the encoding helper itself, so that encoder and decoder cannot agree on a wrong byte
    // order. 10000 is 0x2710, stored as 10 27 00 00. The field starts at byte 91 because 51 + 1 +
    // 7 + 10 + 20 + 2 bytes come before it.
    EXPECT_EQ(record.substr(91, 4), std::string("\x10\x27\x00\x00", 4));
    MessageHeader h = decoded(record);
    EXPECT_EQ(h.text_offset, 10000u);
    EXPECT_EQ(h.text_length, 0xFFFFFFFFu);
    EXPECT_EQ(h.binary_size, 0x80000000u);
    EXPECT_EQ(h.binary_time, 0xFFFFFFFFu);
}

TEST(DecodeRecord, UnusedBytesChangeNothing)
{
    RecordFields plain = busy_fields();
    plain.unused_byte = 0;
    plain.unused_tail = 0;
    RecordFields other = plain;
    other.unused_byte = 0xFF;
    other.unused_tail = 0xFFFFFFFF;
    std::string a = encode_record(plain);
    std::string b = encode_record(other);
    // These two checks make sure that the records really differ in the unused places; if they were
    // equal, the comparison at the end would prove nothing.
    ASSERT_NE(a[51], b[51]);
    ASSERT_NE(a.substr(124), b.substr(124));
    MessageHeader ha = decoded(a);
    MessageHeader hb = decoded(b);
    // Compares the raw bytes of the whole header, so it also covers fields that no other check
    // names.
    EXPECT_EQ(memcmp(&ha, &hb, sizeof ha), 0);
}

// A file of the given length, sparse where nothing was written.
void make_file_of_length(const std::string &path, off_t length)
{
    // A failed ASSERT returns only from this helper, not from the test that called it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Bytes added by ftruncate read as zero, so files of several megabytes cost almost no writing.
    ASSERT_EQ(ftruncate(fd, length), 0);
    ASSERT_EQ(close(fd), 0);
}

// Writes the bytes of record number (from 1) into an existing file.
void put_record(const std::string &path, int number, const std::string &record)
{
    // Opened without O_CREAT or O_TRUNC: the file must exist already, and its length and its other
    // records stay as they are.
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The cast comes before the multiplication, so the product is computed as off_t. Record 1 lies
    // at byte 0 and record 2 at byte 128.
    off_t offset = static_cast<off_t>(number - 1) * index_record_size;
    ASSERT_EQ(pwrite(fd, record.data(), record.size(), offset), static_cast<ssize_t>(record.size()));
    ASSERT_EQ(close(fd), 0);
}

struct CountCase {
    off_t length;
    int16_t expected;
};

class RecordCount : public testing::TestWithParam<CountCase> {};

TEST_P(RecordCount, WholeRecordsUpTo32767)
{
    const CountCase &c = GetParam();
    TempDir dir;
    std::string path = dir / "MAIN.IDX";
    make_file_of_length(path, c.length);
    FILE *idx = open_binary_stream(path.c_str());
    ASSERT_NE(idx, nullptr);
    EXPECT_EQ(record_count(idx), c.expected);
    fclose(idx);
}

// Partial records are not counted: 300 / 128 is 2 with 44 bytes left over. Larger files stay at
// 32767, the highest int16_t. The last row shows that the limit must be applied before narrowing,
// because 65537 cut to 16 bits would be 1.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordCount,
    testing::Values(
        CountCase{0, 0},
        CountCase{127, 0},
        CountCase{128, 1},
        CountCase{255, 1},
        CountCase{300, 2},
        CountCase{32767 * 128, 32767},
        CountCase{32767 * 128 + 127, 32767},
        CountCase{32768 * 128, 32767},
        CountCase{40000 * 128, 32767},
        CountCase{65537 * 128, 32767}));

// An IDX file of records whose titles are their numbers in words.
class IndexFile : public testing::Test {
protected:
    // Declared before path, whose initializer uses it; members are initialized in the order of
    // their declaration.
    TempDir dir;
    std::string path = dir / "MAIN.IDX";
    // Stays null until a file is open, so TearDown can tell whether there is anything to close.
    FILE *idx = nullptr;

    static std::string record(const std::string &title, uint32_t text_offset)
    {
        RecordFields f = busy_fields();
        f.title = title;
        f.text_offset = text_offset;
        return encode_record(f);
    }

    // Returns void so that ASSERT can be used. The bytes are written first, then the file is
    // opened as a stream that stays open for the whole test.
    void open_with(const std::string &bytes)
    {
        ASSERT_TRUE(write_file(path, bytes));
        idx = open_binary_stream(path.c_str());
        ASSERT_NE(idx, nullptr);
    }

    void TearDown() override
    {
        if (idx != nullptr)
            fclose(idx);
    }
};

TEST_F(IndexFile, ReadsRecordsByNumberInAnyOrder)
{
    open_with(record("one", 0) + record("two", 100) + record("three", 200));
    MessageHeader h;
    // The order covers a skip forward, steps back, a neighbour and the same record twice, so the
    // result cannot depend on where the last read stopped.
    for (int number : {1, 3, 2, 3, 1, 1}) {
        // The empty entry at index 0 lets a record number, which counts from 1, serve as the
        // index.
        static const char *const titles[] = {"", "one", "two", "three"};
        ASSERT_EQ(read_record(idx, static_cast<int16_t>(number), &h), 0) << number;
        EXPECT_STREQ(h.title, titles[number]) << number;
        EXPECT_EQ(h.text_offset, static_cast<uint32_t>((number - 1) * 100)) << number;
    }
}

TEST_F(IndexFile, CountDoesNotMoveTheReadPosition)
{
    open_with(record("one", 0) + record("two", 100) + record("three", 200));
    // Byte 200 lies inside the second record, which spans 128 to 255, so a position rounded to a
    // record boundary would be noticed too.
    ASSERT_EQ(fseek(idx, 200, SEEK_SET), 0);
    EXPECT_EQ(record_count(idx), 3);
    EXPECT_EQ(ftell(idx), 200);
}

TEST_F(IndexFile, CountAndReadSeeTheFileAsItIsNow)
{
    open_with(record("one", 0));
    MessageHeader h;
    EXPECT_EQ(record_count(idx), 1);
    ASSERT_EQ(read_record(idx, 1, &h), 0);
    // This read runs into the end of the file. Neither that nor bytes buffered by the stream may
    // hide the record appended below.
    EXPECT_EQ(read_record(idx, 2, &h), -1);

    FILE *writer = fopen(path.c_str(), "ab");
    ASSERT_NE(writer, nullptr);
    std::string more = record("two", 100);
    ASSERT_EQ(fwrite(more.data(), 1, more.size(), writer), more.size());
    // Closing flushes the writer's buffer; before that the new record might not be in the file
    // yet.
    ASSERT_EQ(fclose(writer), 0);

    EXPECT_EQ(record_count(idx), 2);
    ASSERT_EQ(read_record(idx, 2, &h), 0);
    EXPECT_STREQ(h.title, "two");
}

TEST(RecordCountFailure, StreamWithoutAFileGivesMinusOne)
{
    // 256 bytes would make two records, so the -1 below reports a failure and not an empty input.
    char bytes[256] = {};
    // A memory stream has no file descriptor behind it, so its length cannot be asked of the file
    // system.
    FILE *memory = fmemopen(bytes, sizeof bytes, "rb");
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(record_count(memory), -1);
    fclose(memory);
}

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time beside the one from IndexFile.
class ReadRecordFailure : public IndexFile, public testing::WithParamInterface<int> {};

TEST_P(ReadRecordFailure, LeavesTheHeaderAsItWas)
{
    // 300 bytes: two whole records and 44 bytes of a third.
    open_with(record("one", 0) + record("two", 100) + record("three", 200).substr(0, 44));
    MessageHeader h;
    memset(&h, 0xA5, sizeof h);
    MessageHeader before = h;
    // A failed read must not leave half a record in the caller's header, so decoding may begin
    // only once all 128 bytes have arrived.
    EXPECT_EQ(read_record(idx, static_cast<int16_t>(GetParam()), &h), -1);
    EXPECT_EQ(memcmp(&h, &before, sizeof h), 0);
    // The stream stays usable for the records that are there.
    ASSERT_EQ(read_record(idx, 2, &h), 0);
    EXPECT_STREQ(h.title, "two");
}

// Number 3 is the partial record; 4, 100 and 32767 lie behind the end of the file, and 0, -1 and
// -32768 lie before the first record.
INSTANTIATE_TEST_SUITE_P(Numbers, ReadRecordFailure, testing::Values(3, 4, 100, 32767, 0, -1, -32768));

TEST_F(IndexFile, LastRecordOfAFullFile)
{
    // Record 32767 lies at byte 4,194,048, beyond what 16 bits can hold.
    make_file_of_length(path, 32768 * 128);
    // The file has room for one record more than an int16_t can count, so this is the last one
    // that can be reached by number.
    put_record(path, 32767, record("last", 0x12345678));
    put_record(path, 1, record("first", 1));
    idx = open_binary_stream(path.c_str());
    ASSERT_NE(idx, nullptr);
    ASSERT_EQ(record_count(idx), 32767);
    MessageHeader h;
    ASSERT_EQ(read_record(idx, 32767, &h), 0);
    EXPECT_STREQ(h.title, "last");
    EXPECT_EQ(h.text_offset, 0x12345678u);
    // Never written, so it reads as 128 zero bytes. That is still a whole record: the read
    // succeeds and the title is empty.
    ASSERT_EQ(read_record(idx, 32766, &h), 0);
    EXPECT_STREQ(h.title, "");
    ASSERT_EQ(read_record(idx, 1, &h), 0);
    EXPECT_STREQ(h.title, "first");
}

}  // namespace
