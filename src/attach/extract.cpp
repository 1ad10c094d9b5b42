// Extraction of a message's attached binary data into a binary data file.
#include "attach/attach.h"

#include "base/binary_files.h"
#include "base/text_copy.h"
#include "charset/charset.h"
#include "cli/settings.h"
#include "util/memory.h"
#include "util/platform.h"
#include "util/stream.h"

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
        if (file.taken)
            xfree(file.name);
        xfree(path);
        finish(1);
    }
    xfree(path);

    uint64_t offset = static_cast<uint64_t>(header->text_offset) + header->text_length;
    CopyOutcome copied = copy_bytes(bbs, offset, header->binary_size, file.fd);
    if (copied == copy_write_short) {
        // A cut copy must not pass for a complete one: the file this call made goes.
        close_file(file.fd);
        remove_entry(file.name);
        close_file(bbs);
        report_error(binary_write_error, file.name);
        xfree(file.name);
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
