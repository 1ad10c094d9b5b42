// Extraction of a message's attached binary data into a binary data file.
// The file is always created new: an existing entry of the name, a link
// included, is never opened, written through or truncated.
#include "attach/attach.h"

#include <cstring>

#include "cli/settings.h"
#include "util/util.h"

// "バイナリデータファイル %s の同名ファイルがあります。\n"
static const char name_taken_warning[] =
    "\x83o\x83" "C\x83i\x83\x8a\x83" "f\x81[\x83^\x83t\x83@\x83" "C\x83\x8b %s \x82\xcc\x93\xaf\x96\xbc\x83t\x83@"
    "\x83" "C\x83\x8b\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb7\x81" "B\n";
// "バイナリデータファイル %s がオープンできません。\n"
static const char binary_open_error[] =
    "\x83o\x83" "C\x83i\x83\x8a\x83" "f\x81[\x83^\x83t\x83@\x83" "C\x83\x8b %s \x82\xaa\x83I\x81[\x83v\x83\x93\x82\xc5"
    "\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81" "B\n";
// "バイナリデータファイル %s がクローズできません。\n"
static const char binary_close_error[] =
    "\x83o\x83" "C\x83i\x83\x8a\x83" "f\x81[\x83^\x83t\x83@\x83" "C\x83\x8b %s \x82\xaa\x83N\x83\x8d\x81[\x83Y\x82\xc5"
    "\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81" "B\n";
// "バイナリデータファイル %s の変更時刻を設定できません。\n"
static const char time_warning[] =
    "\x83o\x83" "C\x83i\x83\x8a\x83" "f\x81[\x83^\x83t\x83@\x83" "C\x83\x8b %s \x82\xcc\x95\xcf\x8dX\x8e\x9e\x8d\x8f"
    "\x82\xf0\x90\xdd\x92\xe8\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81" "B\n";

// Length of a suffix .000 to .999.
static const size_t suffix_length = 4;
static const int suffix_count = 1000;

const char *last_name_component(const char *name)
{
    const char *start = name;
    for (const char *p = name; *p != '\0'; p++) {
        if (is_sjis_lead(static_cast<unsigned char>(*p)) && p[1] != '\0') {
            p++;
            // Only a backslash belongs to the character as its second byte;
            // a slash or colon there still separates, as the system sees it.
            if (*p == '/' || *p == ':')
                start = p + 1;
            continue;
        }
        if (*p == '/' || *p == '\\' || *p == ':')
            start = p + 1;
    }
    return start;
}

char *binary_file_path(const char *dir, const char *file_name)
{
    size_t dir_length = dir == nullptr ? 0 : strlen(dir);
    bool separator = dir_length > 0 && dir[dir_length - 1] != '/' && dir[dir_length - 1] != ':';
    char *path = static_cast<char *>(xmalloc(dir_length + 1 + strlen(file_name) + suffix_length + 1));
    char *p = path;
    if (dir_length > 0) {
        memcpy(p, dir, dir_length);
        p += dir_length;
    }
    if (separator)
        *p++ = '/';
    strcpy(p, file_name);
    return path;
}

int create_free_file(char *path, bool *taken)
{
    *taken = entry_exists(path);
    int fd = -1;
    if (!*taken)
        fd = create_exclusive(path, taken);
    if (!*taken)
        return fd;

    char *built = dup_string(path);
    for (int i = 0; i < suffix_count; i++) {
        char suffix[8];
        snprintf(suffix, sizeof suffix, ".%03d", i);
        set_extension(path, suffix);
        if (entry_exists(path))
            continue;
        bool candidate_taken;
        fd = create_exclusive(path, &candidate_taken);
        if (fd >= 0 || !candidate_taken) {
            xfree(built);
            return fd;
        }
    }
    strcpy(path, built);
    xfree(built);
    return -1;
}

// Creates the binary data file at path, or at the first free name base.000
// to base.999 when the name is taken, and leaves in path the name used.
static int create_binary_file(char *path)
{
    char *built = dup_string(path);
    bool taken;
    int fd = create_free_file(path, &taken);
    if (taken)
        report_warning(name_taken_warning, built);
    xfree(built);
    if (fd < 0) {
        report_error(binary_open_error, path);
        finish(1);
    }
    return fd;
}

static size_t put_to_file(void *sink, const void *data, size_t size)
{
    return write_fully(*static_cast<int *>(sink), data, size);
}

int set_file_time(const char *path, uint32_t seconds)
{
    return set_entry_times(path, seconds);
}

void extract_binary(const MessageHeader *header)
{
    int bbs = open_bbs_file();
    char *path = binary_file_path(settings.bindat_dir, last_name_component(header->binary_name));
    int out = create_binary_file(path);

    uint64_t offset = static_cast<uint64_t>(header->text_offset) + header->text_length;
    char *buffer;
    bool complete = copy_bytes(bbs, offset, header->binary_size, put_to_file, &out, &buffer);

    close_bbs_file(bbs);
    if (close_file(out) != 0) {
        report_error(binary_close_error, path);
        finish(1);
    }
    xfree(buffer);
    if (complete && header->binary_time != 0 && set_file_time(path, header->binary_time) != 0)
        report_warning(time_warning, path);
    xfree(path);
}
