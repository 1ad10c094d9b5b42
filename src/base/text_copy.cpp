// Copy of one message text out of the BBS file to standard output.
#include "base/text_copy.h"

#include "cli/settings.h"
#include "util/memory.h"
#include "util/platform.h"
#include "util/stream.h"

// "BBSファイル %s がオープンできません。\n"
static const char bbs_open_error[] =
    "BBS\x83t\x83@\x83" "C\x83\x8b %s \x82\xaa\x83I\x81[\x83v\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81" "B\n";
// "BBSファイル %s がクローズできません。\n"
static const char bbs_close_error[] =
    "BBS\x83t\x83@\x83" "C\x83\x8b %s \x82\xaa\x83N\x83\x8d\x81[\x83Y\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81" "B\n";

// The name of the BBS file once it was found to be a regular file.  It is
// opened once per message; only the first opening asks what kind of file it
// is, which saves a system call on each of the others.
static const char *checked_bbs_name = nullptr;

int open_bbs_file()
{
    bool checked = checked_bbs_name == settings.bbs_name;
    int bbs = checked ? reopen_for_reading(settings.bbs_name) : open_for_reading(settings.bbs_name);
    if (bbs >= 0)
        checked_bbs_name = settings.bbs_name;
    if (bbs < 0) {
        report_error(bbs_open_error, settings.bbs_name);
        finish(1);
    }
    return bbs;
}

void close_bbs_file(int bbs)
{
    if (close_file(bbs) != 0) {
        report_error(bbs_close_error, settings.bbs_name);
        finish(1);
    }
}

CopyOutcome copy_bytes(int from, uint64_t offset, uint32_t length, int to)
{
    // A file is copied inside the kernel as far as the chunks would have
    // copied it: in full when the BBS file holds every byte, else up to the
    // last whole chunk.  The chunks take over wherever that copy stops, and
    // find out for themselves what ended it.
    uint32_t copied = 0;
    if (to != to_standard_output && length > 0) {
        int64_t size = file_length(from);
        uint64_t held = size > 0 && static_cast<uint64_t>(size) > offset ? static_cast<uint64_t>(size) - offset : 0;
        uint64_t planned = held >= length ? length : held - held % copy_buffer_size;
        copied = static_cast<uint32_t>(copy_in_kernel(from, offset, to, 0, planned, copy_buffer_size));
        if (copied == length)
            return copy_complete;
    }
    // Each chunk is read at its position, so the file needs no seek of its
    // own: a position the file cannot reach reads as nothing.
    char *buffer = static_cast<char *>(xmalloc(copy_buffer_size));
    CopyOutcome outcome = copy_complete;
    uint64_t position = offset + copied;
    uint32_t remaining = length - copied;
    while (remaining > 0) {
        size_t chunk = remaining < copy_buffer_size ? remaining : copy_buffer_size;
        if (read_at(from, buffer, chunk, position) != chunk) {
            outcome = copy_read_short;
            break;
        }
        size_t written = to == to_standard_output ? out_write(buffer, chunk) : write_fully(to, buffer, chunk);
        if (written != chunk) {
            outcome = copy_write_short;
            break;
        }
        position += chunk;
        remaining -= static_cast<uint32_t>(chunk);
    }
    xfree(buffer);
    return outcome;
}

void copy_message_text(const MessageHeader *header)
{
    out_flush();
    out_set_untranslated(true);
    int bbs = open_bbs_file();
    copy_bytes(bbs, header->text_offset, header->text_length, to_standard_output);
    close_bbs_file(bbs);
    out_flush();
    out_set_untranslated(false);
}
