// Extraction of a message's attached binary data into a binary data file.
// The file is always created new: an existing entry of the name, a link
// included, is never opened, written through or truncated.
#include "attach/attach.h"

#include <cstring>

#include "charset/charset.h"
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
// "バイナリデータファイル %s に書き込めません。\n"
static const char binary_write_error[] =
    "\x83o\x83" "C\x83i\x83\x8a\x83" "f\x81[\x83^\x83t\x83@\x83" "C\x83\x8b %s \x82\xc9\x8f\x91\x82\xab\x8d\x9e"
    "\x82\xdf\x82\xdc\x82\xb9\x82\xf1\x81" "B\n";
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

void utf8_file_name(const char *stored_name, char *out)
{
    // The last component is taken from the stored bytes first, so that a
    // backslash that ends a double-byte character stays in the name.
    uint64_t ignored = 0;
    convert_field(last_name_component(stored_name), out, &ignored);
    const char *start = out;
    for (const char *p = out; *p != '\0'; p++)
        if (*p == '/' || *p == '\\' || *p == ':')
            start = p + 1;
    memmove(out, start, strlen(start) + 1);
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

FreeFileResult create_free_file(const char *path, FreeFile *file)
{
    size_t length = strlen(path);
    file->name = static_cast<char *>(xmalloc(length + suffix_length + 1));
    memcpy(file->name, path, length + 1);
    file->fd = -1;
    // An empty path names the current directory, which always exists.
    file->taken = length == 0 || entry_exists(path);
    if (!file->taken) {
        file->fd = create_exclusive(path, &file->taken);
        if (!file->taken)
            return file->fd >= 0 ? free_file_created : free_file_failed;
    }
    for (int i = 0; i < suffix_count; i++) {
        char suffix[8];
        snprintf(suffix, sizeof suffix, ".%03d", i);
        set_extension(file->name, suffix);
        if (entry_exists(file->name))
            continue;
        bool candidate_taken;
        file->fd = create_exclusive(file->name, &candidate_taken);
        if (file->fd >= 0)
            return free_file_created;
        if (!candidate_taken)
            return free_file_failed;
    }
    memcpy(file->name, path, length + 1);
    return free_file_all_taken;
}

// Closes the binary data file; reports and ends the program when it cannot.
static void close_binary_file(const FreeFile *file)
{
    if (close_file(file->fd) != 0) {
        report_error(binary_close_error, file->name);
        finish(1);
    }
}

void extract_binary(const MessageHeader *header)
{
    int bbs = open_bbs_file();
    char utf8_name[field_utf8_size];
    if (settings.utf8)
        utf8_file_name(header->binary_name, utf8_name);
    const char *file_name = settings.utf8 ? utf8_name : last_name_component(header->binary_name);
    char *path = binary_file_path(settings.bindat_dir, file_name);
    FreeFile file;
    FreeFileResult created = create_free_file(path, &file);
    if (file.taken)
        report_warning(name_taken_warning, path);
    if (created != free_file_created) {
        // Without a suffix tried the name is the path: the younger copy goes
        // first, so that the report finds room where it was.
        if (!file.taken)
            xfree(file.name);
        report_error(binary_open_error, file.taken ? file.name : path);
        finish(1);
    }
    xfree(path);

    uint64_t offset = static_cast<uint64_t>(header->text_offset) + header->text_length;
    CopyOutcome copied = copy_bytes(bbs, offset, header->binary_size, file.fd);
    if (copied == copy_write_short) {
        // A cut copy must not pass for a complete one: the file this call made goes.
        close_file(file.fd);
        remove_file(file.name);
        close_file(bbs);
        report_error(binary_write_error, file.name);
        finish(1);
    }
    // The times are set on the file still open, so that no other file that
    // comes to stand at its name in the meantime gets them.
    bool timed = copied != copy_complete || header->binary_time == 0 || set_file_times(file.fd, header->binary_time) == 0;
    close_bbs_file(bbs);
    close_binary_file(&file);
    if (!timed)
        report_warning(time_warning, file.name);
    xfree(file.name);
}
