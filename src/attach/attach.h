// Attachment extraction: a message's binary data into a file of its own.
#ifndef QUASTORN_ATTACH_H
#define QUASTORN_ATTACH_H

#include <cstdint>

#include "base/base.h"

// Returns the stored attachment name without whatever precedes its last slash, backslash or colon.
const char *last_name_component(const char *name);

// Returns a new path of the file name in the directory (none when null), with room for a .000 suffix.
char *binary_file_path(const char *dir, const char *file_name);

// Creates a new file at path, or at the first free name base.000 to base.999
// when an entry of that name exists (taken is then set); returns the descriptor
// with path holding the name used, or -1 with path naming the name that failed
// (the name as given when all 1000 are taken).
int create_free_file(char *path, bool *taken);

// Writes the message's binary data to a new binary data file and gives it the stored time.
void extract_binary(const MessageHeader *header);

// Sets the access and modification times of the file to seconds since 1970 UTC; 0 or -1.
int set_file_time(const char *path, uint32_t seconds);

#endif
