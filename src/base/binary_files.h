// Binary data files: the names that index records store for attachments, the
// paths built from them, and the creation of a new file under a free name.
#ifndef QUASTORN_BASE_BINARY_FILES_H
#define QUASTORN_BASE_BINARY_FILES_H

#include "base/base.h"

// Returns the stored attachment name without whatever precedes its last slash, backslash or colon.
const char *last_name_component(const char *name);

// Writes the UTF-8 form of the stored attachment name's last component into
// out (field_utf8_size bytes); a slash, backslash or colon that conversion
// sets free after a lead byte with an impossible second byte separates too.
void utf8_file_name(const char *stored_name, char *out);

// Returns a new path of the file name in the directory (none when null), with room for a .000 suffix.
char *binary_file_path(const char *dir, const char *file_name);

// How create_free_file ended.
enum FreeFileResult { free_file_created, free_file_failed, free_file_all_taken };

// The file that create_free_file made, or the name it failed on.
struct FreeFile {
    int fd;      // the new file open for writing, or -1
    char *name;  // the name created or failed on (the path as given when all are taken); the caller releases it
    bool taken;  // an entry of the path as given exists (an empty path is the current directory)
};

// Creates a new file at path, or at the first free name base.000 to base.999
// when the path is taken; never opens or truncates an existing entry.
FreeFileResult create_free_file(const char *path, FreeFile *file);

#endif
