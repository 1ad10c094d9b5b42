// Fuzz target of the listings of LZH and ZIP attachments.  The input is one
// byte that sets the bounds (0: the archive's own; else small ones that the
// input can reach) and the bytes of an attachment.  Whatever the bytes, the
// listing must keep within its bounds, its names must be UTF-8, it must be
// either complete or say where it stopped, and a second reading must give the
// same listing.
#include <string>

#include "charset/charset.h"
#include "fuzz_support.h"
#include "html/archive_listing.h"

namespace {

std::string text_of(const ArchiveListing &listing)
{
    std::string out = std::string(listing.format) + (listing.complete ? "+" : "-") + listing.stopped + "\n";
    for (const ArchiveMember &m : listing.members)
        out += m.name + "|" + std::to_string(m.size) + "|" + member_time_text(m) + "|" + m.method + "\n";
    return out;
}

}  // namespace

void fuzz_target_init()
{
    if (!cp932_init())
        fuzz_fail("iconv knows no CP932");
}

void fuzz_target_run(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    ListingLimits limits;
    if (data[0] != 0) {
        limits.members = data[0] % 8;
        limits.name_bytes = data[0] >> 3;
        limits.total_name_bytes = 2 * limits.name_bytes + 1;
        limits.bytes_read = static_cast<uint64_t>(data[0]) << 8;
    }
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    ArchiveListing listing = list_archive_memory(bytes, size - 1, limits);
    if (listing.members.size() > limits.members)
        fuzz_failf("%zu members listed over a bound of %zu", listing.members.size(), limits.members);
    if (listing.complete == !listing.stopped.empty())
        fuzz_fail("a listing must be complete or say where it stopped");
    size_t names = 0;
    for (const ArchiveMember &m : listing.members) {
        names += m.name.size();
        const unsigned char *p = reinterpret_cast<const unsigned char *>(m.name.data());
        for (size_t i = 0; i < m.name.size();) {
            size_t n = utf8_sequence(p + i, p + m.name.size());
            if (n == 0)
                fuzz_failf("a name that is no UTF-8 at byte %zu", i);
            i += n;
        }
        if (m.time_known && (m.time[1] < 1 || m.time[1] > 12 || m.time[2] < 1 || m.time[2] > 31))
            fuzz_failf("a date with month %d and day %d", m.time[1], m.time[2]);
    }
    // A stored byte becomes at most 3 bytes of UTF-8 (U+FFFD), a name stored as UTF-8 stays as long.
    if (names > 3 * limits.total_name_bytes)
        fuzz_failf("%zu bytes of names over a bound of %zu stored bytes", names, limits.total_name_bytes);
    if (text_of(list_archive_memory(bytes, size - 1, limits)) != text_of(listing))
        fuzz_fail("a second reading lists otherwise");
}
