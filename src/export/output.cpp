// The buffered output stream of quastorn-export.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "export/diagnostics.h"
#include "export/output.h"
#include "util/util.h"

// Gathers small writes in a fixed buffer so the descriptor sees few, large writes; output_open
// must come first, and the owner must call output_flush before closing the descriptor, which this
// code never closes.
void output_open(Output *out, int fd, const char *name)
{
    out->fd = fd;
    out->name = name;
    out->used = 0;
}

void output_flush(Output *out)
{
    if (out->used == 0)
        return;
    // write_fully can come short without setting errno, so a zero left here selects the "short
    // write" message.
    errno = 0;
    if (write_fully(out->fd, out->buffer, out->used) != out->used)
        export_fatal("cannot write %s: %s", out->name, errno != 0 ? strerror(errno) : "short write");
    out->used = 0;
}

void output_write_slow(Output *out, const void *data, size_t size)
{
    output_flush(out);
    if (size >= output_buffer_size) {
        errno = 0;
        if (write_fully(out->fd, data, size) != size)
            export_fatal("cannot write %s: %s", out->name, errno != 0 ? strerror(errno) : "short write");
        return;
    }
    memcpy(out->buffer, data, size);
    out->used = size;
}

void output_text(Output *out, const char *text)
{
    output_write(out, text, strlen(text));
}

void output_printf(Output *out, const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the untruncated length, so a 600-byte result is clamped to the 511 bytes
    // that text holds.
    if (n > 0)
        output_write(out, text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}
