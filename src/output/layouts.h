// The layouts of the text output: the standard and the compatible layout of a message.
#ifndef QUASTORN_OUTPUT_LAYOUTS_H
#define QUASTORN_OUTPUT_LAYOUTS_H

#include <cstdint>

#include "base/base.h"

// Returns the two-byte Shift-JIS name of the weekday (0 = Sunday), or "??" outside 0 to 6.
const char *weekday_name(int weekday);

// Writes the header separator and header lines of the standard layout.
void write_standard_header(const MessageHeader *header, int16_t number, int16_t count);

// Writes the body separator line of the standard layout and the message text.
void write_standard_body(const MessageHeader *header);

// Writes the heading, date, sender, title, file and prompt lines of the compatible layout.
void write_compatible_header(const MessageHeader *header, int16_t number, int16_t count);

// Writes the message text and the closing lines of the compatible layout.
void write_compatible_body(const MessageHeader *header);

#endif
