// Writes small LZH and ZIP archives from tables of members, for the tests and
// fuzz seeds of the attachment listings: headers exact to the formats, the
// members' data any bytes of the stated packed size (a listing never unpacks).
#ifndef QUASTORN_ARCHIVE_BUILDER_H
#define QUASTORN_ARCHIVE_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

// One member: its stored name bytes (Shift-JIS, as an archiver of the time wrote them), sizes,
// DOS date and time, and method ("-lh0-", "-lh5-", "-lhd-" for LZH; 0, 1, 6, 8 for ZIP).
struct ArchiveEntry {
    std::string name;
    uint32_t size;
    uint32_t packed;
    int year, month, day, hour, minute, second;
    std::string lzh_method = "-lh5-";
    uint16_t zip_method = 8;
};

// Returns the DOS date and time of the entry: the date in the high 16 bits, the time in the low.
uint32_t dos_time(const ArchiveEntry &entry);

// Returns an LZH archive of the entries with headers of level 0, 1 or 2, ended by its 0 byte.
std::string build_lzh(const std::vector<ArchiveEntry> &entries, int level);

// Returns a ZIP archive of the entries with its central directory.
std::string build_zip(const std::vector<ArchiveEntry> &entries);

#endif
