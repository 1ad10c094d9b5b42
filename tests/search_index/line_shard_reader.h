// Reads a line shard back for the tests, independently of the writer: its lines made whole again from
// what each shares with the line before it (counted in UTF-16 code units), each with the code of its
// messages.
#ifndef QUASTORN_TESTS_LINE_SHARD_READER_H
#define QUASTORN_TESTS_LINE_SHARD_READER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "charset/utf8.h"

// The [line, code] entries of a line shard, in the shard's order; false when it is not a line shard.
inline bool read_line_shard(const std::string &file, uint32_t *shard, std::vector<std::pair<std::string, std::string>> *out)
{
    static const char head[] = "searchSortedLines(";
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    out->clear();
    if (file.compare(0, sizeof head - 1, head) != 0)
        return false;
    size_t at = sizeof head - 1, end = file.find(",[\n", at);
    if (end == std::string::npos)
        return false;
    *shard = static_cast<uint32_t>(std::stoul(file.substr(at, end - at)));
    at = end + 3;
    std::string before;
    while (file.compare(at, std::string::npos, "]);\n") != 0) {
        // The entry: the escapes the writer uses on these tests' lines.
        if (at >= file.size() || file[at++] != '"')
            return false;
        std::string entry;
        while (at < file.size() && file[at] != '"') {
            char c = file[at++];
            if (c != '\\') {
                entry.push_back(c);
                continue;
            }
            char e = file[at++];
            if (e == 'u') {
                uint32_t code = static_cast<uint32_t>(std::stoul(file.substr(at, 4), nullptr, 16));
                at += 4;
                if (code < 0x80) {
                    entry.push_back(static_cast<char>(code));
                } else if (code < 0x800) {
                    entry.push_back(static_cast<char>(0xC0 | (code >> 6)));
                    entry.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                } else {
                    entry.push_back(static_cast<char>(0xE0 | (code >> 12)));
                    entry.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                    entry.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                }
            } else {
                entry.push_back(e);
            }
        }
        if (file.compare(at, 2, "\",") != 0)
            return false;
        at += 2;
        // The code units shared, one varint, then the code up to the space, then the rest of the line.
        size_t space = entry.find(' '), in = 0;
        if (space == std::string::npos)
            return false;
        uint32_t units = 0;
        for (int shift = 0;; shift += 5) {
            const char *d = in < space ? strchr(digits, entry[in++]) : nullptr;
            if (d == nullptr || *d == 0 || shift > 30)
                return false;
            units |= static_cast<uint32_t>((d - digits) & 31) << shift;
            if (d - digits < 32)
                break;
        }
        size_t keep = 0;
        for (uint32_t taken = 0; taken < units;) {
            if (keep >= before.size())
                return false;
            taken += utf8_next(before.data(), before.size(), &keep) >= 0x10000 ? 2 : 1;
        }
        std::string line = before.substr(0, keep) + entry.substr(space + 1);
        out->emplace_back(line, entry.substr(in, space - in));
        before = line;
    }
    return at + 4 == file.size();
}

#endif
