// Shift-JIS-aware string functions and file name extensions, on NUL-terminated byte strings.
#ifndef QUASTORN_UTIL_SJIS_H
#define QUASTORN_UTIL_SJIS_H

#include <cstddef>

// Returns whether the byte starts a Shift-JIS double-byte character.
bool is_sjis_lead(unsigned char byte);

// Returns the first occurrence of the byte, never inside a double-byte character, or null.
char *sjis_strchr(char *text, int byte);

// Replaces the first occurrence of from by to and returns its position, or null when there is none.
char *sjis_replace_char(char *text, int from, int to);

// Replaces every occurrence of from (never NUL) by to and returns the text.
char *sjis_replace_all(char *text, int from, int to);

// Returns a new copy of the text that the caller owns.
char *dup_string(const char *text);

// Returns the dot that begins the extension of the path's last component, or null.
char *find_extension(char *path);

// Replaces the extension of the path's last component, or appends one; the path must have room.
void set_extension(char *path, const char *extension);

#endif
