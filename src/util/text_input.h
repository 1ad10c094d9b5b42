// Files read as text: CR bytes dropped, a 0x1A byte as the end.
#ifndef QUASTORN_UTIL_TEXT_INPUT_H
#define QUASTORN_UTIL_TEXT_INPUT_H

#include <cstdio>

// A file read as text: CR bytes are dropped and a 0x1A byte ends the input.
struct TextInput {
    FILE *file;
    bool ended;
};

// Opens a file for reading as text; returns false when it cannot be opened or is a directory.
bool text_open(TextInput *input, const char *path);

// Returns the next byte of the text input, or -1 at its end or on a read error.
int text_getc(TextInput *input);

// Closes the text input; 0 or -1.
int text_close(TextInput *input);

#endif
