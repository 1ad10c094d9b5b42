// A buffered output stream on a descriptor, for the reports and exports that
// write much: bytes are collected and written in large blocks.
#ifndef QUASTORN_UTIL_OUTPUT_H
#define QUASTORN_UTIL_OUTPUT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Size of the output buffer.
const size_t output_buffer_size = 65536;

struct Output;

// Called when a write to the output fails, with errno set; it may end the program.
typedef void (*OutputFailure)(Output *out);

// A buffered byte stream on a descriptor.  A failed write calls the failure
// handler, when there is one, and marks the output failed: it then drops every
// later byte.  An output that cannot be taken back (standard output, a device)
// may hold whole records: the bytes of an unfinished record stay in the
// buffer, which grows for a record larger than it, so that an error that ends
// the program never leaves half a record.
struct Output {
    int fd;
    const char *name;              // named in error messages
    bool whole_records;
    OutputFailure on_failure;      // or null
    bool failed;                   // a write has failed
    int error;                     // the errno of the failed write
    char *data;                    // storage, or a larger block once a record has outgrown it
    size_t capacity;
    size_t used;
    size_t finished;               // bytes of finished records at the start of data (whole_records only)
    uint64_t sent;                 // bytes written to the descriptor so far
    char storage[output_buffer_size];
};

// Prepares the output on an open descriptor; whole_records holds back every unfinished record.
void output_open(Output *out, int fd, const char *name, bool whole_records = false, OutputFailure on_failure = nullptr);

// Appends bytes that do not fit in the buffer: writes what may go out, and writes large blocks directly.
void output_write_slow(Output *out, const void *data, size_t size);

// Appends bytes to the output; inline, since the writers call it for every few bytes.
inline void output_write(Output *out, const void *data, size_t size)
{
    if (size <= out->capacity - out->used) {
        std::memcpy(out->data + out->used, data, size);
        out->used += size;
        return;
    }
    output_write_slow(out, data, size);
}

// Appends a NUL-terminated text to the output.
void output_text(Output *out, const char *text);

// Appends formatted text to the output.
void output_printf(Output *out, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Appends formatted text from a va_list to the output; a text of 512 bytes or more is cut to 511.
void output_vprintf(Output *out, const char *format, va_list args);

// Marks the end of a record: what is buffered may now go out.
void output_end_record(Output *out);

// Sends the buffered bytes to the descriptor.
void output_flush(Output *out);

// Sends the finished records and drops an unfinished one, for the way out after
// an error; a failed write is not reported.
void output_flush_finished(Output *out);

#endif
