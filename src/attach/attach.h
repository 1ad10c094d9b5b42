// Attachment extraction: a message's binary data into a file of its own.
#ifndef QUASTORN_ATTACH_H
#define QUASTORN_ATTACH_H

#include <cstdint>

#include "base/base.h"

// Returns the stored attachment name without whatever precedes its last slash, backslash or colon.
const char *last_name_component(const char *name);

// Writes the message's binary data to a new binary data file and gives it the stored time.
void extract_binary(const MessageHeader *header);

// Sets the access and modification times of the file to seconds since 1970 UTC; 0 or -1.
int set_file_time(const char *path, uint32_t seconds);

#endif
