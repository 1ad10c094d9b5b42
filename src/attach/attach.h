// Attachment extraction: a message's binary data into a file of its own.
#ifndef QUASTORN_ATTACH_H
#define QUASTORN_ATTACH_H

#include "base/base.h"

// Writes the message's binary data to a new binary data file and gives it the stored time.
void extract_binary(const MessageHeader *header);

#endif
