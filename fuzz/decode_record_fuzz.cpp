// Fuzz target: any 128 bytes decode into a MessageHeader whose texts end
// inside their fields and whose numbers are the stored ones, and both
// layouts write the header of any record.
#include <cstring>

#include "base/base.h"
#include "cli/cli.h"
#include "fuzz_support.h"
#include "output/layouts.h"

namespace {

// Assembles a little-endian number byte by byte, independently of the decoder under test: bytes 34
// 12 with count 2 give 0x1234. The result is unsigned, so callers cast it where the field is
// signed.
uint32_t le(const uint8_t *r, int offset, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; i++)
        value |= static_cast<uint32_t>(r[offset + i]) << (8 * i);
    return value;
}

void check_text(const char *decoded, const uint8_t *r, int offset, int size, const char *name)
{
    // The limit is one byte past the field's size, so a missing terminator shows as size + 1 (52
    // for the title) instead of the scan running on through the header.
    size_t length = strnlen(decoded, static_cast<size_t>(size) + 1);
    if (length > static_cast<size_t>(size))
        fuzz_failf("%s is not terminated inside its field", name);
    // A stored text may fill its field without a NUL; the bound then makes its length the whole
    // field size.
    size_t stored = strnlen(reinterpret_cast<const char *>(r + offset), static_cast<size_t>(size));
    if (length != stored || memcmp(decoded, r + offset, length) != 0)
        fuzz_failf("%s differs from the stored text", name);
}

void check_int(long decoded, long stored, const char *name)
{
    if (decoded != stored)
        fuzz_failf("%s decoded as %ld, stored %ld", name, decoded, stored);
}

char idx_name[] = "MAIN.IDX";
char bbs_name[] = "MAIN.BBS";

}  // namespace

void fuzz_target_init()
{
    streams_init();
}

void fuzz_target_run(const uint8_t *data, size_t size)
{
    uint8_t r[index_record_size] = {};
    memcpy(r, data, size < sizeof r ? size : sizeof r);
    // Bytes past the record choose the record number and count that the header lines show.
    uint8_t extra[4] = {};
    // Input of 130 bytes fills only extra[0] and extra[1]; the count then stays 0.
    if (size > sizeof r)
        memcpy(extra, data + sizeof r, size - sizeof r < sizeof extra ? size - sizeof r : sizeof extra);
    // The cast lets the number go negative: bytes FF FF give -1. Number and count are independent,
    // so a number above the count also reaches the header writers.
    int16_t number = static_cast<int16_t>(extra[0] | extra[1] << 8);
    int16_t count = static_cast<int16_t>(extra[2] | extra[3] << 8);

    MessageHeader header;
    // The filler makes a field that decode_record leaves unset differ from the stored value, where
    // zeros could pass by chance.
    memset(&header, 0xA5, sizeof header);
    decode_record(r, &header);

    check_text(header.title, r, 0, 51, "title");
    check_text(header.user_id, r, 59, 10, "user_id");
    check_text(header.handle, r, 69, 20, "handle");
    check_text(header.binary_name, r, 103, 13, "binary_name");
    check_int(header.posted.tm_year, r[52], "year");
    // Stored months count from 1 and tm_mon from 0. No range is enforced: a stored 0 must decode
    // as -1.
    check_int(header.posted.tm_mon, r[53] - 1, "month");
    check_int(header.posted.tm_mday, r[54], "day");
    check_int(header.posted.tm_wday, r[55], "weekday");
    check_int(header.posted.tm_hour, r[56], "hour");
    check_int(header.posted.tm_min, r[57], "minute");
    check_int(header.posted.tm_sec, r[58], "second");
    check_int(header.posted.tm_isdst, -1, "daylight flag");
    // The flags share byte 89 as bits 0, 1 and 4, so 0x13 sets all three.
    check_int(header.logically_deleted, r[89] & 1, "logically_deleted");
    check_int(header.physically_deleted, (r[89] >> 1) & 1, "physically_deleted");
    check_int(header.has_binary, (r[89] >> 4) & 1, "has_binary");
    check_int(header.text_offset, le(r, 91, 4), "text_offset");
    check_int(header.text_length, le(r, 95, 4), "text_length");
    check_int(header.binary_size, le(r, 99, 4), "binary_size");
    check_int(header.binary_time, le(r, 116, 4), "binary_time");
    // Signed 16-bit field: FF FF must decode as -1, not 65535.
    check_int(header.reply_to, static_cast<int16_t>(le(r, 120, 2)), "reply_to");
    check_int(header.download_count, static_cast<int16_t>(le(r, 122, 2)), "download_count");

    // The header writers take any decoded record; their output goes to /dev/null.
    run_tracked([&] {
        settings.idx_name = idx_name;
        settings.bbs_name = bbs_name;
        write_standard_header(&header, number, count);
        write_compatible_header(&header, number, count);
        out_flush();
    });
}
