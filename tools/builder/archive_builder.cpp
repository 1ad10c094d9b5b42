// LZH and ZIP archives from tables of members.
#include "archive_builder.h"

#include <ctime>

namespace {

// Appends the low byte first, as both formats store numbers. Bits above the sixteenth are dropped
// without notice, so lengths passed in must stay below 65536.
void put16(std::string *out, uint32_t value)
{
    out->push_back(static_cast<char>(value & 0xFF));
    out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

// The low half goes first, so 0x04034B50 ends up as the bytes 50 4B 03 04, which begin with "PK".
void put32(std::string *out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// The CRC-16 of LZH headers and data (polynomial 0xA001, reflected, from 0).
uint16_t crc16(const std::string &bytes)
{
    uint16_t crc = 0;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; i++)
            crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

// The CRC-32 that ZIP uses. Unlike crc16 above it starts with all bits set and inverts the result.
uint32_t crc32(const std::string &bytes)
{
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; i++)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

// The member's data: filler bytes of its packed size.
std::string data_of(const ArchiveEntry &entry)
{
    std::string data;
    // The letters a to z in rotation, so the same entry gives the same data and checksums on each
    // run. Nothing is compressed, whatever method the headers name.
    for (uint32_t i = 0; i < entry.packed; i++)
        data.push_back(static_cast<char>('a' + i % 26));
    return data;
}

// timegm reads the fields as UTC, so the result does not depend on the zone of the machine. Level
// 2 headers store this time, which keeps odd seconds that dos_time would lose.
uint32_t unix_time(const ArchiveEntry &e)
{
    struct tm tm = {};
    tm.tm_year = e.year - 1900;
    tm.tm_mon = e.month - 1;
    tm.tm_mday = e.day;
    tm.tm_hour = e.hour;
    tm.tm_min = e.minute;
    tm.tm_sec = e.second;
    return static_cast<uint32_t>(timegm(&tm));
}

// Adds up the bytes from the given index to the end and keeps the low 8 bits. The index lets the
// caller leave out the size and sum bytes themselves.
unsigned char sum_of(const std::string &bytes, size_t from)
{
    unsigned sum = 0;
    for (size_t i = from; i < bytes.size(); i++)
        sum += static_cast<unsigned char>(bytes[i]);
    return static_cast<unsigned char>(sum);
}

// One member: its header and data.  An extended header is its type, its data and the size of the
// next one (0: none), and the base header ends with the size of the first.
std::string lzh_member(const ArchiveEntry &e, int level)
{
    std::string data = data_of(e);
    std::string h;
    if (level == 2) {
        // The size of the whole header: 26 fixed bytes up to and including the size of the first
        // extended header, 5 for the common header and 3 plus the name for the name header.
        // README.TXT, with 10 characters, gives 44. A field added below must be counted here too.
        put16(&h, static_cast<uint32_t>(26 + 5 + 3 + e.name.size()));
        h += e.lzh_method;
        put32(&h, e.packed);
        put32(&h, e.size);
        put32(&h, unix_time(e));
        h.push_back(0x20);
        h.push_back(2);
        put16(&h, crc16(data));
        h.push_back('M');
        put16(&h, 5);
        h.push_back(0x00);   // the common header: the CRC of the whole header, computed with 0 in its place
        size_t crc_at = h.size();
        put16(&h, 0);
        // This size counts the type byte, the name and the two-byte size that follows it. The 0
        // written after the name ends the chain.
        put16(&h, static_cast<uint32_t>(3 + e.name.size()));
        h.push_back(0x01);
        h += e.name;
        put16(&h, 0);
        // The CRC can be taken only when the header is complete and its own two bytes are still 0.
        // It is then patched in, low byte first.
        uint16_t crc = crc16(h);
        h[crc_at] = static_cast<char>(crc & 0xFF);
        h[crc_at + 1] = static_cast<char>(crc >> 8);
        return h + data;
    }
    h.push_back(0);   // the size and sum, set below
    h.push_back(0);
    h += e.lzh_method;
    put32(&h, e.packed);
    put32(&h, e.size);
    put32(&h, dos_time(e));
    h.push_back(0x20);
    h.push_back(static_cast<char>(level));
    h.push_back(static_cast<char>(e.name.size()));
    h += e.name;
    put16(&h, crc16(data));
    // Level 1 differs from level 0 by a system byte and the size of the first extended header,
    // here 0 for none.
    if (level == 1) {
        h.push_back('M');
        put16(&h, 0);
    }
    // The size leaves out the size and sum bytes, and must be set when nothing more will be
    // appended. At level 0 it is 22 plus the name, so 32 for README.TXT. It is a single byte,
    // which limits the length of the name.
    h[0] = static_cast<char>(h.size() - 2);
    h[1] = static_cast<char>(sum_of(h, 2));
    return h + data;
}

}  // namespace

// Packs 1996-04-02 21:15:30 as date 16 << 9 | 4 << 5 | 2 = 0x2082 and time 21 << 11 | 15 << 5 | 15
// = 0xA9EF, together 0x2082A9EF. Seconds are stored halved, so odd ones round down, and years must
// not be before 1980.
uint32_t dos_time(const ArchiveEntry &e)
{
    uint32_t date = static_cast<uint32_t>(((e.year - 1980) << 9) | (e.month << 5) | e.day);
    uint32_t time = static_cast<uint32_t>((e.hour << 11) | (e.minute << 5) | (e.second / 2));
    return date << 16 | time;
}

std::string build_lzh(const std::vector<ArchiveEntry> &entries, int level)
{
    std::string out;
    for (const ArchiveEntry &e : entries)
        out += lzh_member(e, level);
    // A reader finds this 0 where the size of the next header would be and stops. With no entries
    // it is the whole archive.
    out.push_back(0);
    return out;
}

std::string build_zip(const std::vector<ArchiveEntry> &entries)
{
    // Members go into out as they are built while their directory records gather in a second
    // string, because the directory has to follow the last member.
    std::string out, directory;
    for (const ArchiveEntry &e : entries) {
        std::string data = data_of(e);
        // Taken before the local header is written, since the directory must point at the header
        // and not at the data.
        uint32_t offset = static_cast<uint32_t>(out.size());
        uint32_t crc = crc32(data);
        uint32_t when = dos_time(e);
        put32(&out, 0x04034B50);
        put16(&out, 20);
        put16(&out, 0);
        put16(&out, e.zip_method);
        // The time sits in the low half of the value, so it is written ahead of the date, the
        // order both ZIP headers expect.
        put32(&out, when);
        put32(&out, crc);
        put32(&out, e.packed);
        put32(&out, e.size);
        put16(&out, static_cast<uint32_t>(e.name.size()));
        put16(&out, 0);
        out += e.name;
        out += data;
        put32(&directory, 0x02014B50);
        put16(&directory, 20);
        put16(&directory, 20);
        put16(&directory, 0);
        put16(&directory, e.zip_method);
        put32(&directory, when);
        put32(&directory, crc);
        put32(&directory, e.packed);
        put32(&directory, e.size);
        put16(&directory, static_cast<uint32_t>(e.name.size()));
        put32(&directory, 0);   // extra and comment lengths
        put32(&directory, 0);   // disk, internal attributes
        put32(&directory, 0x20);
        put32(&directory, offset);
        directory += e.name;
    }
    // Must be read before the directory is appended, as it is the place where the directory
    // starts.
    uint32_t directory_offset = static_cast<uint32_t>(out.size());
    out += directory;
    put32(&out, 0x06054B50);
    put32(&out, 0);
    // The count is written twice, for this disk and for the whole archive, which are the same in a
    // single file.
    put16(&out, static_cast<uint32_t>(entries.size()));
    put16(&out, static_cast<uint32_t>(entries.size()));
    put32(&out, static_cast<uint32_t>(directory.size()));
    put32(&out, directory_offset);
    put16(&out, 0);
    return out;
}
