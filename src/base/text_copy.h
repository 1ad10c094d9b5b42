// The copy of message texts, and of the bytes after them, out of the BBS file
// that the command line names.
#ifndef QUASTORN_BASE_TEXT_COPY_H
#define QUASTORN_BASE_TEXT_COPY_H

#include <cstdint>

#include "base/base.h"

// Opens the BBS file for reading; reports and ends the program when it cannot.
int open_bbs_file();

// Closes the BBS file; reports and ends the program when it cannot.
void close_bbs_file(int bbs);

// How a copy out of the BBS file ended.
enum CopyOutcome { copy_complete, copy_read_short, copy_write_short };

// The target of copy_bytes that stands for the program's standard output stream.
const int to_standard_output = -1;

// Copies length bytes from the offset of the open file to the open file to (or to standard output)
// in chunks of copy_buffer_size through a buffer of its own; a short chunk is dropped and ends the copy.
// A file target, which must stand at its start, gets the same bytes copied inside the kernel where the
// system allows.
CopyOutcome copy_bytes(int from, uint64_t offset, uint32_t length, int to);

// Copies the message's text out of the BBS file to standard output, byte for byte.
void copy_message_text(const MessageHeader *header);

#endif
