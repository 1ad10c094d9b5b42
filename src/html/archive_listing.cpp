// The listing of an LZH or ZIP attachment from its headers, read by libarchive
// through callbacks that hand it the attachment's bytes from memory or by
// position from the BBS file, a piece at a time and never the whole of it.
#include <archive.h>
#include <archive_entry.h>
#include <cstdio>
#include <cstring>
#include <vector>

#include "charset/charset.h"
#include "html/archive_listing.h"
#include "util/platform.h"

namespace {

const size_t piece_size = 65536;

// The bytes libarchive reads: a span of memory or of an open file, with the position it reads at.
struct ListingSource {
    const char *data;              // null: read from fd
    int fd;
    uint64_t offset;               // of the span in the file
    uint64_t size;
    uint64_t position = 0;         // in the span
    uint64_t bytes_read = 0;
    uint64_t read_limit;
    bool over_limit = false;
    std::vector<char> piece;
};

la_ssize_t source_read(struct archive *, void *client, const void **buffer)
{
    ListingSource *source = static_cast<ListingSource *>(client);
    uint64_t left = source->size - source->position;
    size_t want = left < piece_size ? static_cast<size_t>(left) : piece_size;
    if (want > 0 && source->bytes_read >= source->read_limit) {
        source->over_limit = true;
        return -1;
    }
    source->bytes_read += want;
    if (source->data != nullptr) {
        *buffer = source->data + source->position;
        source->position += want;
        return static_cast<la_ssize_t>(want);
    }
    source->piece.resize(piece_size);
    size_t got = read_at(source->fd, source->piece.data(), want, source->offset + source->position);
    source->position += got;
    *buffer = source->piece.data();
    return static_cast<la_ssize_t>(got);
}

la_int64_t source_skip(struct archive *, void *client, la_int64_t request)
{
    ListingSource *source = static_cast<ListingSource *>(client);
    uint64_t left = source->size - source->position;
    uint64_t step = request < 0 ? 0 : static_cast<uint64_t>(request) < left ? static_cast<uint64_t>(request) : left;
    source->position += step;
    return static_cast<la_int64_t>(step);
}

la_int64_t source_seek(struct archive *, void *client, la_int64_t offset, int whence)
{
    ListingSource *source = static_cast<ListingSource *>(client);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(source->position)
                                                               : static_cast<int64_t>(source->size);
    if ((offset > 0 && base > INT64_MAX - offset))
        return ARCHIVE_FATAL;
    int64_t target = base + offset;
    if (target < 0)
        return ARCHIVE_FATAL;
    source->position = static_cast<uint64_t>(target) < source->size ? static_cast<uint64_t>(target) : source->size;
    return static_cast<la_int64_t>(source->position);
}

void append_utf8(void *sink, const char *data, size_t size)
{
    static_cast<std::string *>(sink)->append(data, size);
}

// The ZIP methods by libarchive's words for them, and as the listing names them.
const char *const zip_methods[][2] = {
    {"uncompressed", "stored"}, {"shrinking", "shrunk"},   {"reduced-1", "reduced"},
    {"reduced-2", "reduced"},   {"reduced-3", "reduced"},  {"reduced-4", "reduced"},
    {"imploded", "imploded"},   {"deflation", "deflated"}, {"deflation-64-bit", "deflate64"},
};

// The packing method of the current member from the name libarchive gives the format:
// "lha -lh5-" for LZH, "ZIP 2.0 (deflation)" for ZIP.
std::string method_of(struct archive *a, bool zip)
{
    const char *name = archive_format_name(a);
    if (name == nullptr)
        return std::string();
    std::string s(name);
    if (!zip) {
        size_t dash = s.find('-');
        return dash == std::string::npos ? std::string() : s.substr(dash);
    }
    size_t open = s.find('('), close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::string();
    std::string method = s.substr(open + 1, close - open - 1);
    for (const auto &pair : zip_methods)
        if (method == pair[0])
            return pair[1];
    return method;
}

// The stored bytes of a name as libarchive gives it.  It is told that names are ISO 8859-1, so that
// each stored byte comes as the character of its value in the thread's UTF-8; its LZH reader has
// then made every backslash a slash, the second bytes of Shift-JIS characters too, which get theirs
// back.  A name with a character beyond U+00FF was stored as UTF-8 (a ZIP flag says so): it is kept.
bool stored_bytes(const char *pathname, std::string *bytes)
{
    size_t size = std::strlen(pathname);
    for (size_t at = 0; at < size;) {
        uint32_t code = utf8_next(pathname, size, &at);
        if (code > 0xFF)
            return false;
        bytes->push_back(static_cast<char>(code));
    }
    for (size_t i = 0; i + 1 < bytes->size(); i++) {
        unsigned char b = static_cast<unsigned char>((*bytes)[i]);
        if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
            if ((*bytes)[i + 1] == '/')
                (*bytes)[i + 1] = '\\';
            i++;
        }
    }
    return true;
}

// Where the reading stopped: the members read, and the end of what was read of the last of them.
std::string where(const ListingSource &source, size_t members, int64_t at)
{
    char text[96];
    snprintf(text, sizeof text, "after %zu member%s, at byte %lld of %llu", members, members == 1 ? "" : "s",
             static_cast<long long>(at), static_cast<unsigned long long>(source.size));
    return text;
}

ArchiveListing list_source(ListingSource *source, const ListingLimits &limits)
{
    ArchiveListing listing;
    source->read_limit = limits.bytes_read;
    ThreadLocale locale;
    bool utf8 = use_utf8_thread_locale(&locale);
    struct archive *a = archive_read_new();
    if (a == nullptr) {
        restore_thread_locale(&locale);
        listing.end = listing_not_archive;
        listing.stopped = listing.detail = "libarchive could not start";
        return listing;
    }
    archive_read_support_format_lha(a);
    archive_read_support_format_zip(a);
    if (utf8)
        archive_read_set_options(a, "hdrcharset=ISO-8859-1");
    archive_read_set_read_callback(a, source_read);
    archive_read_set_skip_callback(a, source_skip);
    archive_read_set_seek_callback(a, source_seek);
    archive_read_set_callback_data(a, source);
    int64_t next_at = 0;   // where the last header read ended
    listing.size = source->size;
    auto stop = [&](ListingEnd end, const std::string &why) {
        listing.end = end;
        listing.stopped_at = next_at;
        listing.stopped = why + " (" + where(*source, listing.members.size(), next_at) + ")";
    };
    auto library_stop = [&]() {
        if (source->over_limit) {
            stop(listing_over_reads, "more than " + std::to_string(limits.bytes_read) + " bytes of headers to read");
            return;
        }
        const char *why = archive_error_string(a);
        listing.detail = why != nullptr && why[0] != '\0' ? why : "unreadable header";
        stop(listing.format[0] == '\0' ? listing_not_archive : listing_damaged, listing.detail);
    };
    if (archive_read_open1(a) != ARCHIVE_OK) {
        library_stop();
        archive_read_free(a);
        restore_thread_locale(&locale);
        return listing;
    }
    size_t name_total = 0;
    for (;;) {
        struct archive_entry *entry;
        int status = archive_read_next_header(a, &entry);
        int format = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
        bool zip = format == ARCHIVE_FORMAT_ZIP;
        if (format == ARCHIVE_FORMAT_LHA || zip)
            listing.format = zip ? "ZIP" : "LZH";
        if (status == ARCHIVE_EOF) {
            listing.complete = true;
            break;
        }
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            library_stop();
            break;
        }
        if (listing.members.size() == limits.members) {
            stop(listing_over_members, "more than " + std::to_string(limits.members) + " members");
            break;
        }
        const char *pathname = archive_entry_pathname(entry);
        std::string stored;
        bool cp932 = pathname == nullptr || !utf8 || stored_bytes(pathname, &stored);
        if (!cp932 || !utf8)
            stored = pathname != nullptr ? pathname : "";
        ArchiveMember member;
        member.name_cut = stored.size() > limits.name_bytes;
        if (member.name_cut)
            stored.resize(limits.name_bytes);
        if (name_total + stored.size() > limits.total_name_bytes) {
            stop(listing_over_names, "more than " + std::to_string(limits.total_name_bytes) + " bytes of names");
            break;
        }
        name_total += stored.size();
        if (cp932) {
            TextConverter converter;
            converter_start(&converter, false);
            converter_put(&converter, stored.data(), stored.size(), append_utf8, &member.name);
            converter_end(&converter, append_utf8, &member.name);
            listing.replaced += converter.replaced;
        } else {
            member.name = stored;   // UTF-8; the page's escaping replaces what is no UTF-8
        }
        member.directory = archive_entry_filetype(entry) == AE_IFDIR;
        member.size_known = archive_entry_size_is_set(entry) != 0;
        member.size = member.size_known ? archive_entry_size(entry) : 0;
        member.time_known =
            archive_entry_mtime_is_set(entry) && zone_wall_clock(archive_entry_mtime(entry), member.time);
        member.method = method_of(a, zip);
        listing.members.push_back(std::move(member));
        next_at = archive_filter_bytes(a, 0);
        if (archive_read_data_skip(a) != ARCHIVE_OK) {
            library_stop();
            break;
        }
        next_at = archive_filter_bytes(a, 0);
    }
    archive_read_free(a);
    restore_thread_locale(&locale);
    return listing;
}

}  // namespace

bool is_listed_archive_name(const std::string &name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char &c : tail)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return tail == ".lzh" || tail == ".lha" || tail == ".zip";
}

ArchiveListing list_archive_memory(const char *data, size_t size, const ListingLimits &limits)
{
    static const char empty = 0;
    ListingSource source;
    source.data = data != nullptr ? data : &empty;
    source.fd = -1;
    source.offset = 0;
    source.size = size;
    return list_source(&source, limits);
}

ArchiveListing list_archive_file(int fd, uint64_t offset, uint64_t size, const ListingLimits &limits)
{
    ListingSource source;
    source.data = nullptr;
    source.fd = fd;
    source.offset = offset;
    source.size = size;
    return list_source(&source, limits);
}

std::string member_time_text(const ArchiveMember &member)
{
    if (!member.time_known)
        return std::string();
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", member.time[0], member.time[1], member.time[2],
             member.time[3], member.time[4], member.time[5]);
    return text;
}
