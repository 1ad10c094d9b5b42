// Shift-JIS-aware string helpers and file name extensions.
#include "util/memory.h"
#include "util/sjis.h"

#include <cstring>

bool is_sjis_lead(unsigned char byte)
{
    // The gap from 0xA0 to 0xDF is left out because Shift-JIS keeps its single-byte half-width
    // katakana there.
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

char *sjis_strchr(char *text, int byte)
{
    unsigned char wanted = static_cast<unsigned char>(byte);
    char *p = text;
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*p);
        // A trail byte can equal an ASCII byte: in 0x83 0x5C the second byte is no backslash, so
        // both are skipped together.
        if (is_sjis_lead(c)) {
            // A lead byte cut off by the end of the text must not carry the scan past the NUL.
            if (p[1] == '\0')
                return wanted == '\0' ? p + 1 : nullptr;
            p += 2;
            continue;
        }
        if (c == wanted)
            return p;
        if (c == '\0')
            return nullptr;
        p++;
    }
}

char *sjis_replace_char(char *text, int from, int to)
{
    char *p = sjis_strchr(text, from);
    if (p != nullptr)
        *p = static_cast<char>(to);
    return p;
}

char *sjis_replace_all(char *text, int from, int to)
{
    char *p = text;
    // Resuming after the replaced byte keeps the scan on a character boundary and ends it even
    // when from equals to.
    while ((p = sjis_replace_char(p, from, to)) != nullptr)
        p++;
    return text;
}

char *dup_string(const char *text)
{
    size_t length = strlen(text);
    char *copy = static_cast<char *>(xmalloc(length + 1));
    memcpy(copy, text, length + 1);
    return copy;
}

static bool is_ascii_letter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char *find_extension(char *path)
{
    // A bytewise search works here, as Shift-JIS trail bytes start at 0x40, above both '/' and
    // '.'.
    char *component = strrchr(path, '/');
    if (component != nullptr)
        component++;
    else if (is_ascii_letter(static_cast<unsigned char>(path[0])) && path[1] == ':')
        component = path + 2;
    else
        component = path;
    if (strcmp(component, ".") == 0 || strcmp(component, "..") == 0)
        return nullptr;
    return strrchr(component, '.');
}

void set_extension(char *path, const char *extension)
{
    char *dot = find_extension(path);
    // With no dot, "dir.d/name" and ".txt" give "dir.d/name.txt".
    if (dot == nullptr)
        dot = path + strlen(path);
    strcpy(dot, extension);
}
