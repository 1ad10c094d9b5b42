// quastorn-check's report on damaged bases built from field values: one base
// per problem code and clean ones, each compared line for line with the
// expected report in text and in JSON Lines, the JSON also parsed with
// Python's json and written back unchanged.
#include <gtest/gtest.h>

#include <functional>

#include "check_support.h"

namespace {

using namespace std::string_literals;

// Each entry of a table pairs a function that builds a small base in memory with the exact text
// and JSON reports expected for it. The helpers above the table make messages with a few fields
// set, and build_base turns such messages into the bytes of a base. For each entry the fixture
// writes that base into a temporary directory, and three parameterised tests run the checker on
// it: as text, as JSON and in quiet mode. The expected exit status is not stored but derived from
// the expected text, so an entry's wording also decides its status.
Message message(const std::string &text)
{
    Message m;
    m.fields.title = "Title";
    m.fields.user_id = "USER0001";
    m.fields.handle = "Handle";
    m.text = text;
    return m;
}

// Flag, name and bytes are set together, so the attachment is consistent unless a case changes one
// of them afterwards.
Message attached(const std::string &text, const std::string &name, const std::string &binary)
{
    Message m = message(text);
    m.fields.flags = binary_flag;
    m.fields.binary_name = name;
    m.binary = binary;
    return m;
}

// The year is a byte counted from 1900: 96 is reported as 1996, 0 as 1900 and 255 would be 2155.
// Values out of range are passed on unchanged, since the invalid dates are built here too.
Message dated(uint8_t year, uint8_t month, uint8_t day, uint8_t hour = 0, uint8_t minute = 0, uint8_t second = 0)
{
    Message m = message("");
    m.fields.year = year;
    m.fields.month = month;
    m.fields.day = day;
    m.fields.hour = hour;
    m.fields.minute = minute;
    m.fields.second = second;
    return m;
}

// The field is unsigned but reported as a signed 16-bit number, so a negative target is passed as
// its two's complement: 0xFFFF is reported as -1 and 0x8000 as -32768.
Message replying(uint16_t reply_to)
{
    Message m = message("");
    m.fields.reply_to = reply_to;
    return m;
}

// The three attachment fields are set independently and no attachment bytes are supplied, so that
// a case can make flag, size and name contradict one another.
Message flagged(uint16_t flags, uint32_t size, const std::string &name)
{
    Message m = message("");
    m.fields.flags = flags;
    m.fields.binary_size = size;
    m.fields.binary_name = name;
    return m;
}

// A text of the length whose last bytes are the tail, so that the tail meets a chunk boundary.
std::string text_ending_in(size_t length, const std::string &tail)
{
    // The length must be at least the size of the tail, or the unsigned subtraction wraps round.
    // With 16385 and a two-byte character there are 16383 letters, and the character takes the
    // bytes at 16383 and 16384, one on each side of the boundary.
    return std::string(length - tail.size(), 'a') + tail;
}

// With no text in any message, a problem in such a base can come only from the index fields or the
// number of records.
std::vector<Message> empty_messages(size_t count)
{
    return std::vector<Message>(count, message(""));
}

// The expected strings are built while the table is initialised, before main runs, but the base
// only when a test calls the function. The large bases of 32767 and 32768 records are therefore
// not all held in memory at once.
struct ProblemCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores, as GoogleTest demands.
    const char *name;
    std::function<BaseBytes()> base;
    // The whole of standard output, including what next_lines adds after the summary. The words
    // "no problems" in it also tell the tests to expect status 0.
    std::string text;
    std::string json;
};

// GoogleTest prints the parameter with this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream &operator<<(std::ostream &os, const ProblemCase &c)
{
    return os << c.name;
}

const std::vector<ProblemCase> cases = {
    {"clean",
     [] {
         // The attachment holds the bytes 0x00, 0x01 and 0x1A; the s suffix keeps the literal from
         // ending at the leading zero.
         Message reply = attached("\x82\xb1\x82\xea\r\n"s, "DATA.LZH", "\x00\x01\x1a"s);  // "これ"
         reply.fields.reply_to = 1;
         reply.fields.binary_time = 849000000;
         // "表.LZH": a second byte 0x5C is no separator.
         Message table = attached(text_ending_in(16385, sjis("あ")), sjis("表.LZH"), "z");
         table.fields.handle = sjis("夜更かし");
         // Being deleted is no problem in itself: the record carries both deletion flags and still
         // adds nothing to the report.
         Message deleted = message("gone\r\n");
         deleted.fields.flags = logically_deleted_flag | physically_deleted_flag;
         // An attachment of no bytes is accepted as long as it has a name; the attachment_flag
         // case shows the opposite, the flag with neither.
         Message empty = attached("", "EMPTY.TXT", "");
         // The last message has the highest year a byte can hold and the last second of that year,
         // so the upper limits of all the date fields are checked as valid.
         return build_base({message("first\r\n"), reply, table, deleted, empty, dated(255, 12, 31, 23, 59, 59)});
     },
     "summary: 6 records, no problems, 0 orphan bytes\n", json_summary(6, {})},
    {"no_records", [] { return BaseBytes{}; }, "summary: 0 records, no problems, 0 orphan bytes\n", json_summary(0, {})},
    {"records_up_to_32767", [] { return build_base(empty_messages(32767)); },
     "summary: 32767 records, no problems, 0 orphan bytes\n", json_summary(32767, {})},

    {"numbers_across_idx_reads",
     [] {
         // The vector counts from 0 and the report from 1, so m[127] is record 128 and m[128] is
         // record 129. One has a bad hour and the other a bad minute; the same cause in both would
         // put them on a single line and hide a mix-up of their numbers.
         std::vector<Message> m = empty_messages(130);
         m[127].fields.hour = 24;
         m[128].fields.minute = 60;
         return build_base(m);
     },
     "record 128: invalid_date: 1996-01-01 24:00:00 (hour out of range)\n"
     "record 129: invalid_date: 1996-01-01 00:60:00 (minute out of range)\n"
     "summary: 130 records, 2 problems (invalid_date 2), 0 orphan bytes\n" +
         next_lines({{"invalid_date", 2}}),
     "{\"record\":128,\"problem\":\"invalid_date\",\"deleted\":false,\"detail\":{\"year\":1996,\"month\":1,\"day\":1,"
     "\"hour\":24,\"minute\":0,\"second\":0,\"fields\":[\"hour\"]}}\n"
     "{\"record\":129,\"problem\":\"invalid_date\",\"deleted\":false,\"detail\":{\"year\":1996,\"month\":1,\"day\":1,"
     "\"hour\":0,\"minute\":60,\"second\":0,\"fields\":[\"minute\"]}}\n" +
         json_summary(130, {{"invalid_date", 2}})},
    {"partial_record",
     [] {
         // One whole record is followed by 127 stray bytes. The remainder is reported under the
         // number it would have had, 2, while the summary counts only the complete record. Its
         // JSON object has no "deleted" member, as there are no flags to read.
         BaseBytes base = build_base({message("x")});
         base.idx += std::string(127, 'P');
         return base;
     },
     "record 2: partial_record: the IDX file ends in 127 bytes of an incomplete record\n"
     "summary: 1 record, 1 problem (partial_record 1), 0 orphan bytes\n" +
         next_lines({{"partial_record", 1}}),
     "{\"record\":2,\"problem\":\"partial_record\",\"detail\":{\"bytes\":127}}\n" +
         json_summary(1, {{"partial_record", 1}})},
    {"beyond_32767", [] { return build_base(empty_messages(32768)); },
     "record 32768: beyond_32767: 1 record lies past record 32767, which quastorn cannot reach\n"
     "summary: 32768 records, 1 problem (beyond_32767 1), 0 orphan bytes\n" +
         next_lines({{"beyond_32767", 1}}),
     "{\"record\":32768,\"problem\":\"beyond_32767\",\"detail\":{\"count\":1}}\n" +
         json_summary(32768, {{"beyond_32767", 1}})},
    {"text_past_end",
     [] {
         // The text has 3 bytes but claims 4096, and keep_text_length makes that claim survive
         // build_base. It starts at offset 10, after the first text, so 3 bytes are available in a
         // file of 13.
         Message cut = message("abc");
         cut.fields.text_length = 4096;
         cut.keep_text_length = true;
         // Offset and length are both the largest 32-bit value, so their sum, 8589934590, fits
         // only in 64 bits; in 32 bits it would wrap to 4294967294. The line reports the shortfall
         // against the file of 13 bytes: 8589934590 - 13 = 8589934577.
         Message far = message("");
         far.fields.text_offset = 0xFFFFFFFF;
         far.fields.text_length = 0xFFFFFFFF;
         far.keep_offset = far.keep_text_length = true;
         return build_base({message("0123456789"), cut, far});
     },
     "records 2-3: text_past_end: the BBS file ends 8589934577 bytes early, at 13; the texts need bytes up to "
     "offset 8589934590\n"
     "summary: 3 records, 2 problems (text_past_end 2), 0 orphan bytes\n" +
         next_lines({{"text_past_end", 2}}),
     "{\"record\":2,\"problem\":\"text_past_end\",\"deleted\":false,"
     "\"detail\":{\"offset\":10,\"length\":4096,\"available\":3,\"bbs_length\":13}}\n"
     "{\"record\":3,\"problem\":\"text_past_end\",\"deleted\":false,"
     "\"detail\":{\"offset\":4294967295,\"length\":4294967295,\"available\":0,\"bbs_length\":13}}\n" +
         json_summary(3, {{"text_past_end", 2}})},
    {"attachment_past_end",
     [] {
         // The text takes 6 bytes and the attachment follows it at offset 6. Only 2 of the 100
         // bytes claimed are there, which puts the end of the file at 8.
         Message m = attached("note\r\n", "A.BIN", "xy");
         m.fields.binary_size = 100;
         m.keep_binary_size = true;
         return build_base({m});
     },
     "record 1: attachment_past_end: the attachment needs 100 bytes at offset 6; the BBS file ends at 8\n"
     "summary: 1 record, 1 problem (attachment_past_end 1), 0 orphan bytes\n" +
         next_lines({{"attachment_past_end", 1}}),
     "{\"record\":1,\"problem\":\"attachment_past_end\",\"deleted\":false,"
     "\"detail\":{\"offset\":6,\"length\":100,\"available\":2,\"bbs_length\":8}}\n" +
         json_summary(1, {{"attachment_past_end", 1}})},
    {"overlap",
     [] {
         // The two later records own no bytes and point into the first text, at 4 to 10 and at 0
         // to 2. Overlaps are reported in order of offset, so record 3 comes before record 2.
         // Deletion does not release the bytes: the deleted first record still counts as their
         // owner.
         Message first = message("0123456789");
         first.fields.flags = logically_deleted_flag;
         Message inside = message("");
         inside.fields.text_offset = 4;
         inside.fields.text_length = 6;
         inside.keep_offset = inside.keep_text_length = true;
         Message front = message("");
         front.fields.text_offset = 0;
         front.fields.text_length = 2;
         front.keep_offset = front.keep_text_length = true;
         return build_base({first, inside, front});
     },
     "record 3: overlap: 2 bytes at offset 0 also belong to record 1 (deleted)\n"
     "record 2: overlap: 6 bytes at offset 4 also belong to record 1 (deleted)\n"
     "summary: 3 records, 2 problems (overlap 2), 0 orphan bytes\n" +
         next_lines({{"overlap", 2}}),
     "{\"record\":3,\"problem\":\"overlap\",\"deleted\":false,"
     "\"detail\":{\"other_record\":1,\"other_deleted\":true,\"offset\":0,\"length\":2}}\n"
     "{\"record\":2,\"problem\":\"overlap\",\"deleted\":false,"
     "\"detail\":{\"other_record\":1,\"other_deleted\":true,\"offset\":4,\"length\":6}}\n" +
         json_summary(3, {{"overlap", 2}})},
    {"invalid_date",
     [] {
         // The last argument of next_lines and json_summary counts problems on deleted records,
         // here this one. A deleted record without a problem of its own, such as the first one in
         // the overlap case, does not count.
         Message deleted = dated(96, 12, 1, 24);
         deleted.fields.flags = physically_deleted_flag;
         // The leap years come first: 1996 and 2000 have a 29 February, 1997 and 1900 do not. In
         // the record with month 13 all the bad fields are named, in the order month to second,
         // rather than only the first.
         return build_base({dated(96, 2, 29), dated(97, 2, 29), dated(100, 2, 29), dated(0, 2, 29), dated(96, 1, 0),
                            dated(96, 4, 31), dated(96, 12, 31, 23, 59, 59), dated(96, 0, 5),
                            dated(96, 13, 32, 24, 60, 60), deleted});
     },
     "record 2: invalid_date: 1997-02-29 00:00:00 (day out of range)\n"
     "record 4: invalid_date: 1900-02-29 00:00:00 (day out of range)\n"
     "record 5: invalid_date: 1996-01-00 00:00:00 (day out of range)\n"
     "record 6: invalid_date: 1996-04-31 00:00:00 (day out of range)\n"
     "record 8: invalid_date: 1996-00-05 00:00:00 (month out of range)\n"
     "record 9: invalid_date: 1996-13-32 24:60:60 (month, day, hour, minute, second out of range)\n"
     "record 10 (deleted): invalid_date: 1996-12-01 24:00:00 (hour out of range)\n"
     "summary: 10 records, 7 problems (invalid_date 7), 0 orphan bytes\n" +
         next_lines({{"invalid_date", 7}}, 1),
     "{\"record\":2,\"problem\":\"invalid_date\",\"deleted\":false,\"detail\":{\"year\":1997,\"month\":2,\"day\":29,"
     "\"hour\":0,\"minute\":0,\"second\":0,\"fields\":[\"day\"]}}\n"
     "{\"record\":4,\"problem\":\"invalid_date\",\"deleted\":false,\"detail\":{\"year\":1900,\"month\":2,\"day\":29,"
     "\"hour\":0,\"minute\":0,\"second\":0,\"fields\":[\"day\"]}}\n"
     "{\"record\":5,\"problem\":\"invalid_date\",\"deleted\":false,\"detail\":{\"year\":1996,\"month\":1,\"day\":0,"
     "\"hour\":0,\"minute\":0,\"second\":0,\"fields\":[\"day\"]}}\n"
     "{\"record\":6,\"problem\":\"invalid_date\",\"deleted\":false,\"detail\":{\"year\":1996,\"month\":4,\"day\":31,"
     "\"hour\":0,\"minute\":0,\"second\":0,\"fields\":[\"day\"]}}\n"
     "{\"record\":8,\"problem\":\"invalid_date\",\"deleted\":false,\"detail\":{\"year\":1996,\"month\":0,\"day\":5,"
     "\"hour\":0,\"minute\":0,\"second\":0,\"fields\":[\"month\"]}}\n"
     "{\"record\":9,\"problem\":\"invalid_date\",\"deleted\":false,\"detail\":{\"year\":1996,\"month\":13,\"day\":32,"
     "\"hour\":24,\"minute\":60,\"second\":60,\"fields\":[\"month\",\"day\",\"hour\",\"minute\",\"second\"]}}\n"
     "{\"record\":10,\"problem\":\"invalid_date\",\"deleted\":true,\"detail\":{\"year\":1996,\"month\":12,\"day\":1,"
     "\"hour\":24,\"minute\":0,\"second\":0,\"fields\":[\"hour\"]}}\n" +
         json_summary(10, {{"invalid_date", 7}}, 0, 1)},
    {"reply_missing", [] { return build_base({replying(0xFFFF), replying(0x8000), replying(5), replying(3)}); },
     "record 1: reply_missing: it answers record -1; the base has 4 records\n"
     "record 2: reply_missing: it answers record -32768; the base has 4 records\n"
     "record 3: reply_missing: it answers record 5; the base has 4 records\n"
     "summary: 4 records, 3 problems (reply_missing 3), 0 orphan bytes\n" +
         next_lines({{"reply_missing", 3}}),
     "{\"record\":1,\"problem\":\"reply_missing\",\"deleted\":false,\"detail\":{\"reply_to\":-1,\"records\":4}}\n"
     "{\"record\":2,\"problem\":\"reply_missing\",\"deleted\":false,\"detail\":{\"reply_to\":-32768,\"records\":4}}\n"
     "{\"record\":3,\"problem\":\"reply_missing\",\"deleted\":false,\"detail\":{\"reply_to\":5,\"records\":4}}\n" +
         json_summary(4, {{"reply_missing", 3}})},
    {"reply_forward", [] { return build_base({replying(2), replying(1), replying(3)}); },
     "record 1: reply_forward: it answers record 2, which is not an earlier record\n"
     "record 3: reply_forward: it answers record 3, which is not an earlier record\n"
     "summary: 3 records, 2 problems (reply_forward 2), 0 orphan bytes\n" +
         next_lines({{"reply_forward", 2}}),
     "{\"record\":1,\"problem\":\"reply_forward\",\"deleted\":false,\"detail\":{\"reply_to\":2}}\n"
     "{\"record\":3,\"problem\":\"reply_forward\",\"deleted\":false,\"detail\":{\"reply_to\":3}}\n" +
         json_summary(3, {{"reply_forward", 2}})},
    {"attachment_name",
     [] {
         // "DIR/" has nothing after its separator, so it is both a path and empty. A drive alone,
         // as in "B:X.LZH", is no path. Record 6 must stay out of the report because its 0x5C is
         // the second half of a character, and 0xFF is shown as U+FFFD in both formats.
         return build_base({attached("", "A:\\X.LZH", "b"), attached("", "B:X.LZH", "b"), attached("", "DIR/", "b"),
                            attached("", "", "b"), attached("", "\xff.LZH", "b"), attached("", sjis("表.LZH"), "b"),
                            attached("", "..\\X.BIN", "b")});
     },
     "record 1: attachment_name: \"A:\\\\X.LZH\" (drive, path)\n"
     "record 2: attachment_name: \"B:X.LZH\" (drive)\n"
     "record 3: attachment_name: \"DIR/\" (empty, path)\n"
     "record 4: attachment_name: \"\" (empty)\n"
     "record 5: attachment_name: \"\xef\xbf\xbd.LZH\" (not_cp932)\n"
     "record 7: attachment_name: \"..\\\\X.BIN\" (path)\n"
     "summary: 7 records, 6 problems (attachment_name 6), 0 orphan bytes\n" +
         next_lines({{"attachment_name", 6}}),
     "{\"record\":1,\"problem\":\"attachment_name\",\"deleted\":false,"
     "\"detail\":{\"name\":\"A:\\\\X.LZH\",\"reasons\":[\"drive\",\"path\"]}}\n"
     "{\"record\":2,\"problem\":\"attachment_name\",\"deleted\":false,"
     "\"detail\":{\"name\":\"B:X.LZH\",\"reasons\":[\"drive\"]}}\n"
     "{\"record\":3,\"problem\":\"attachment_name\",\"deleted\":false,"
     "\"detail\":{\"name\":\"DIR/\",\"reasons\":[\"empty\",\"path\"]}}\n"
     "{\"record\":4,\"problem\":\"attachment_name\",\"deleted\":false,\"detail\":{\"name\":\"\",\"reasons\":[\"empty\"]}}\n"
     "{\"record\":5,\"problem\":\"attachment_name\",\"deleted\":false,"
     "\"detail\":{\"name\":\"\xef\xbf\xbd.LZH\",\"reasons\":[\"not_cp932\"]}}\n"
     "{\"record\":7,\"problem\":\"attachment_name\",\"deleted\":false,"
     "\"detail\":{\"name\":\"..\\\\X.BIN\",\"reasons\":[\"path\"]}}\n" +
         json_summary(7, {{"attachment_name", 6}})},
    {"attachment_flag",
     [] {
         // The first three lack the flag but have a size, a name or both, and the fourth has the
         // flag alone. The fifth, with flag and name but size 0, is a valid empty attachment and
         // gives no line.
         return build_base({flagged(0, 100, ""), flagged(0, 0, "X.LZH"), flagged(0, 5, "Y.LZH"),
                            flagged(binary_flag, 0, ""), flagged(binary_flag, 0, "Z.LZH")});
     },
     "record 1: attachment_flag: a size of 100 bytes without the attachment flag\n"
     "record 2: attachment_flag: the name \"X.LZH\" without the attachment flag\n"
     "record 3: attachment_flag: a size of 5 bytes and the name \"Y.LZH\" without the attachment flag\n"
     "record 4: attachment_flag: the attachment flag with neither a size nor a name\n"
     "summary: 5 records, 4 problems (attachment_flag 4), 0 orphan bytes\n" +
         next_lines({{"attachment_flag", 4}}),
     "{\"record\":1,\"problem\":\"attachment_flag\",\"deleted\":false,"
     "\"detail\":{\"flag\":false,\"size\":100,\"name\":\"\"}}\n"
     "{\"record\":2,\"problem\":\"attachment_flag\",\"deleted\":false,"
     "\"detail\":{\"flag\":false,\"size\":0,\"name\":\"X.LZH\"}}\n"
     "{\"record\":3,\"problem\":\"attachment_flag\",\"deleted\":false,"
     "\"detail\":{\"flag\":false,\"size\":5,\"name\":\"Y.LZH\"}}\n"
     "{\"record\":4,\"problem\":\"attachment_flag\",\"deleted\":false,"
     "\"detail\":{\"flag\":true,\"size\":0,\"name\":\"\"}}\n" +
         json_summary(5, {{"attachment_flag", 4}})},
    {"unknown_flags",
     [] { return build_base({flagged(0x00ED, 0, ""), flagged(0x8000, 0, ""), [] {
             // 0x0013 sets known bits only, so this record must give no line; its name and content
             // keep the attachment flag from being a problem. In the first record, 0x00ED without
             // the known bit 0x0001 leaves 0x00EC, or 236 in the JSON.
             Message all = attached("", "B.BIN", "b");
             all.fields.flags = 0x0013;
             return all;
         }()}); },
     "record 1 (deleted): unknown_flags: the flags 0x00ed hold the unknown bits 0x00ec\n"
     "record 2: unknown_flags: the flags 0x8000 hold the unknown bits 0x8000\n"
     "summary: 3 records, 2 problems (unknown_flags 2), 0 orphan bytes\n" +
         next_lines({{"unknown_flags", 2}}, 1),
     "{\"record\":1,\"problem\":\"unknown_flags\",\"deleted\":true,\"detail\":{\"flags\":237,\"unknown\":236}}\n"
     "{\"record\":2,\"problem\":\"unknown_flags\",\"deleted\":false,\"detail\":{\"flags\":32768,\"unknown\":32768}}\n" +
         json_summary(3, {{"unknown_flags", 2}}, 0, 1)},
    {"not_cp932",
     [] {
         // Each field has its own count of bad bytes. The 0x81 that ends the title is a lead byte
         // with nothing after it and counts 1; the two 0xFF in the user id count 2.
         Message fields = message("ok\r\n");
         fields.fields.title = "T\x81";
         fields.fields.user_id = "\xff\xff";
         // The lone lead byte is the last of 16384. It must be counted when the text ends there,
         // and not be held back for a second byte that never comes.
         Message text = message(text_ending_in(16384, "\x82"));
         Message handle = message("\x82\xa0\xff\r\n");  // "あ", then no CP932
         // 0x7F cannot be the second byte of a CP932 character, so only 0x81 counts as bad and the
         // handle has 1, not 2.
         handle.fields.handle = "H\x81\x7f";
         handle.fields.flags = logically_deleted_flag;
         return build_base({fields, text, handle});
     },
     "record 1: not_cp932: title 1, user_id 2\n"
     "record 2: not_cp932: text 1\n"
     "record 3 (deleted): not_cp932: handle 1, text 1\n"
     "summary: 3 records, 3 problems (not_cp932 3), 0 orphan bytes\n" +
         next_lines({{"not_cp932", 3}}, 1),
     "{\"record\":1,\"problem\":\"not_cp932\",\"deleted\":false,"
     "\"detail\":{\"title\":1,\"user_id\":2,\"handle\":0,\"text\":0}}\n"
     "{\"record\":2,\"problem\":\"not_cp932\",\"deleted\":false,"
     "\"detail\":{\"title\":0,\"user_id\":0,\"handle\":0,\"text\":1}}\n"
     "{\"record\":3,\"problem\":\"not_cp932\",\"deleted\":true,"
     "\"detail\":{\"title\":0,\"user_id\":0,\"handle\":1,\"text\":1}}\n" +
         json_summary(3, {{"not_cp932", 3}}, 0, 1)},
    {"orphan",
     [] {
         // The indexes count from 0, so the second and fourth messages lose their records while
         // their bytes stay. The texts take 5, 27, 5 and 4 bytes, which puts the orphans at 5 and
         // at 5 + 27 + 5 = 37, with 31 bytes in all. The preview stops at the first line break.
         return without_records(build_base({message("hello"), message(sjis("失われた本文") + "\r\nsecond line\r\n"),
                                             message("world"), message("tail")}),
                                {1, 3});
     },
     "orphan: 27 bytes at offset 5, 100.0% CP932, first line \"\xe5\xa4\xb1\xe3\x82\x8f\xe3\x82\x8c\xe3\x81\x9f"
     "\xe6\x9c\xac\xe6\x96\x87\"\n"  // "失われた本文"
     "orphan: 4 bytes at offset 37, 100.0% CP932, first line \"tail\"\n"
     "summary: 2 records, 2 problems (orphan 2), 31 orphan bytes\n" +
         next_lines({{"orphan", 2}}),
     "{\"problem\":\"orphan\",\"offset\":5,\"length\":27,\"cp932_ratio\":1.0,\"preview\":\"\xe5\xa4\xb1\xe3\x82\x8f"
     "\xe3\x82\x8c\xe3\x81\x9f\xe6\x9c\xac\xe6\x96\x87\"}\n"
     "{\"problem\":\"orphan\",\"offset\":37,\"length\":4,\"cp932_ratio\":1.0,\"preview\":\"tail\"}\n" +
         json_summary(2, {{"orphan", 2}}, 31)},
};

class Problems : public ::testing::TestWithParam<ProblemCase> {
protected:
    TempDir dir;
    // A fatal failure here makes GoogleTest skip the test body, so the checker is not run on a
    // base that could not be written.
    void SetUp() override { ASSERT_TRUE(write_base(dir / "MAIN", GetParam().base())); }
};

TEST_P(Problems, TextReport)
{
    const ProblemCase &c = GetParam();
    RunResult r = run_quastorn_check({dir / "MAIN"});
    EXPECT_EQ(r.out, c.text);
    EXPECT_EQ(r.err, "");
    // Status 0 stands for a clean base and 1 for one with problems.
    EXPECT_EQ(r.status, c.text.find("no problems") != std::string::npos ? 0 : 1);
}

TEST_P(Problems, JsonReportAsPythonReadsIt)
{
    const ProblemCase &c = GetParam();
    RunResult r = run_quastorn_check({"--json", dir / "MAIN"});
    EXPECT_EQ(r.out, c.json);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.text.find("no problems") != std::string::npos ? 0 : 1);
    RunResult parsed = parse_report(r.out);
    EXPECT_EQ(parsed.err, "");
    EXPECT_EQ(parsed.status, 0);
    // Comparing with the expected text, not with parsed values, also fixes the order of members,
    // the spacing and the form of numbers: a ratio of 1.0 must not come back as 1.
    EXPECT_EQ(parsed.out, c.json);
}

TEST_P(Problems, QuietReportIsTheSummaryAlone)
{
    const ProblemCase &c = GetParam();
    RunResult text = run_quastorn_check({"-q", dir / "MAIN"});
    // Everything from the summary to the end is expected, so the lines of next_lines stay in quiet
    // mode and only the problem lines go. An entry whose text has no "summary: " would make substr
    // throw.
    EXPECT_EQ(text.out, c.text.substr(c.text.rfind("summary: ")));
    // The long spelling is used here and the short one above, so both are covered.
    RunResult json = run_quastorn_check({"--quiet", "--json", dir / "MAIN"});
    EXPECT_EQ(json.out, c.json.substr(c.json.rfind("{\"summary\"")));
    EXPECT_EQ(json.status, text.status);
    EXPECT_EQ(text.status, c.text.find("no problems") != std::string::npos ? 0 : 1);
    RunResult parsed = parse_report(json.out, true);
    EXPECT_EQ(parsed.status, 0) << parsed.err;
}

INSTANTIATE_TEST_SUITE_P(Bases, Problems, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<ProblemCase> &info) { return info.param.name; });

}  // namespace
