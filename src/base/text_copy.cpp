// Copy of one message text out of the BBS file to standard output.
#include "base/base.h"

#include "cli/settings.h"
#include "util/util.h"

// "BBSファイル %s がオープンできません。\n"
static const char bbs_open_error[] =
    "BBS\x83t\x83@\x83" "C\x83\x8b %s \x82\xaa\x83I\x81[\x83v\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81" "B\n";
// "BBSファイル %s がクローズできません。\n"
static const char bbs_close_error[] =
    "BBS\x83t\x83@\x83" "C\x83\x8b %s \x82\xaa\x83N\x83\x8d\x81[\x83Y\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81" "B\n";

int open_bbs_file()
{
    int bbs = open_for_reading(settings.bbs_name);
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

bool copy_bytes(int from, uint64_t offset, uint32_t length, ChunkSink put, void *sink, char **buffer)
{
    // Each chunk is read at its position, so the file needs no seek of its
    // own: a position the file cannot reach reads as nothing.
    *buffer = static_cast<char *>(xmalloc(copy_buffer_size));
    uint64_t position = offset;
    uint32_t remaining = length;
    while (remaining > 0) {
        size_t chunk = remaining < copy_buffer_size ? remaining : copy_buffer_size;
        if (read_at(from, *buffer, chunk, position) != chunk)
            return false;
        if (put(sink, *buffer, chunk) != chunk)
            return false;
        position += chunk;
        remaining -= static_cast<uint32_t>(chunk);
    }
    return true;
}

static size_t put_to_output(void *, const void *data, size_t size)
{
    return out_write(data, size);
}

void copy_message_text(const MessageHeader *header)
{
    out_flush();
    out_set_untranslated(true);
    int bbs = open_bbs_file();
    char *buffer;
    copy_bytes(bbs, header->text_offset, header->text_length, put_to_output, nullptr, &buffer);
    close_bbs_file(bbs);
    xfree(buffer);
    out_flush();
    out_set_untranslated(false);
}
