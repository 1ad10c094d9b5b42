// Binary data files: the names that index records store for attachments, the
// paths built from them, and the creation of a file under a free name.  The
// file is always created new: an existing entry of the name, a link included,
// is never opened, written through or truncated.
#include "base/binary_files.h"

#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "util/memory.h"
#include "util/platform.h"
#include "util/sjis.h"

static_assert(field_utf8_size >= 4 * title_size + 1, "the UTF-8 form of every field fits");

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
    // An empty path names the current directory, which always exists, and a
    // path that ends in a separator (an empty name) names a directory, which
    // the exclusive creation refuses whether or not it exists: that one is
    // looked up.  Any other name is taken when the exclusive creation finds
    // an entry there, which the system answers before it asks for the right
    // to create, so it needs no look-up of its own first.
    file->taken = length == 0 || (path[length - 1] == '/' && entry_exists(path));
    if (!file->taken) {
        file->fd = create_exclusive(path, &file->taken);
        if (!file->taken)
            return file->fd >= 0 ? free_file_created : free_file_failed;
    }
    for (int i = 0; i < suffix_count; i++) {
        char suffix[8];
        snprintf(suffix, sizeof suffix, ".%03d", i);
        set_extension(file->name, suffix);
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
