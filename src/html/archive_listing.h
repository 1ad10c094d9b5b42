// The members of an LZH or ZIP attachment, read from their headers alone with
// libarchive: nothing is extracted, every member's data is skipped, and the
// work is bounded so that a hostile archive can make neither the run slow nor
// the listing large.  A damaged archive lists the members before the damage
// and says where the reading stopped.
#ifndef QUASTORN_HTML_ARCHIVE_LISTING_H
#define QUASTORN_HTML_ARCHIVE_LISTING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How much one listing may hold and read.
struct ListingLimits {
    size_t members = 10000;              // members listed; the listing stops at the next one
    size_t name_bytes = 1024;            // stored bytes of one name shown; a longer one is cut
    size_t total_name_bytes = 1u << 20;  // stored bytes of all names shown; the listing stops past them
    uint64_t bytes_read = 16u << 20;     // bytes libarchive may read (skipped data counts not)
};

// One member as its header describes it.
struct ArchiveMember {
    std::string name;              // UTF-8, converted from the stored CP932 bytes
    bool name_cut = false;         // the stored name was longer than the limit
    bool directory = false;
    bool size_known = false;
    int64_t size = 0;              // bytes once extracted
    bool time_known = false;
    int time[6] = {0, 0, 0, 0, 0, 0};   // year, month, day, hour, minute, second of the archive's wall clock
    std::string method;            // the packing method, such as -lh5- or deflation; empty when unknown
};

// How a listing ended.
enum ListingEnd {
    listing_whole,                 // every header up to the archive's end was read
    listing_not_archive,           // the bytes are no LZH or ZIP archive the library reads
    listing_damaged,               // a header or the data before the next one is damaged or cut short
    listing_over_members,          // the bounds of ListingLimits: members, name bytes, bytes read
    listing_over_names,
    listing_over_reads,
};

// What an attachment's headers give.
struct ArchiveListing {
    const char *format = "";       // "LZH" or "ZIP" once the archive was recognised, "" before
    std::vector<ArchiveMember> members;
    bool complete = false;         // every header up to the archive's end was read
    ListingEnd end = listing_whole;
    std::string stopped;           // when not complete: why and where the reading stopped, in English
    std::string detail;            // when damaged or no archive: the library's own words, in English
    int64_t stopped_at = 0;        // when not complete: the end of the last header read
    uint64_t size = 0;             // of the bytes listed
    uint64_t replaced = 0;         // byte sequences of the names that became U+FFFD
};

// Returns whether an attachment of this name is listed: one ending .lzh, .lha or .zip in any case.
bool is_listed_archive_name(const std::string &name);

// Lists the archive held in memory.
ArchiveListing list_archive_memory(const char *data, size_t size, const ListingLimits &limits);

// Lists the archive of size bytes at the offset of the open file, read by position in pieces.
ArchiveListing list_archive_file(int fd, uint64_t offset, uint64_t size, const ListingLimits &limits);

// Returns the member's date and time as YYYY-MM-DD HH:MM:SS, or an empty text when it has none.
std::string member_time_text(const ArchiveMember &member);

struct Site;
struct SiteMessage;
struct Page;

// Where the listing page of the message's attachment goes, relative to the site's root.
std::string listing_page_name(const SiteMessage &m);

// Lists the first bytes of the message's attachment (those the board holds) and writes its listing
// page; marks the message as listed.  Does nothing on a failed site.
void write_listing_page(Site *site, SiteMessage &m, uint64_t bytes);

// Appends the link of the attachment block to the message's listing page.
void listing_link(Page *page, const SiteMessage &m);

#endif
