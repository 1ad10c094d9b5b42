// The export's buffered output stream on a descriptor.
#ifndef QUASTORN_EXPORT_OUTPUT_H
#define QUASTORN_EXPORT_OUTPUT_H

#include <cstddef>
#include <cstring>

// Size of the output buffer.
const size_t output_buffer_size = 65536;

// A buffered byte stream on a descriptor; a failed write ends the program.
struct Output {
    int fd;
    const char *name;              // named in the error message
    size_t used;
    char buffer[output_buffer_size];
};

// Prepares the output on an open descriptor.
void output_open(Output *out, int fd, const char *name);

// Appends bytes that do not fit in the buffer: flushes it first, and writes large blocks directly.
void output_write_slow(Output *out, const void *data, size_t size);

// Appends bytes to the output; inline, since the writers call it for every few bytes.
inline void output_write(Output *out, const void *data, size_t size)
{
    if (size <= output_buffer_size - out->used) {
        std::memcpy(out->buffer + out->used, data, size);
        out->used += size;
        return;
    }
    output_write_slow(out, data, size);
}

// Appends a NUL-terminated text to the output.
void output_text(Output *out, const char *text);

// Appends formatted text to the output.
void output_printf(Output *out, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Sends the buffered bytes to the descriptor.
void output_flush(Output *out);

#endif
