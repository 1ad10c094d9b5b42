// The buffered output stream.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "util/memory.h"
#include "util/output.h"
#include "util/platform.h"
#include "util/progress.h"

void output_open(Output *out, int fd, const char *name, bool whole_records, OutputFailure on_failure)
{
    out->fd = fd;
    out->name = name;
    out->whole_records = whole_records;
    out->on_failure = on_failure;
    out->failed = false;
    out->error = 0;
    out->data = out->storage;
    out->capacity = sizeof out->storage;
    out->used = 0;
    out->finished = 0;
    out->sent = 0;
}

// Writes the bytes; a failure goes to the handler and leaves the output failed, dropping what it holds.
static void send(Output *out, const void *data, size_t size)
{
    if (out->failed)
        return;
    progress_before_write(out->fd);
    errno = 0;
    out->sent += size;
    if (write_fully(out->fd, data, size) == size)
        return;
    out->used = out->finished = 0;
    out->failed = true;
    out->error = errno != 0 ? errno : ENOSPC;
    if (out->on_failure != nullptr) {
        errno = out->error;
        out->on_failure(out);
    }
}

// Writes the finished records and moves the unfinished one to the start of the buffer.
static void send_finished(Output *out)
{
    size_t finished = out->finished;
    if (finished == 0)
        return;
    out->finished = 0;
    send(out, out->data, finished);
    if (out->failed)
        return;
    memmove(out->data, out->data + finished, out->used - finished);
    out->used -= finished;
}

void output_flush(Output *out)
{
    size_t used = out->used;
    if (used == 0)
        return;
    out->used = out->finished = 0;
    send(out, out->data, used);
}

void output_write_slow(Output *out, const void *data, size_t size)
{
    if (out->failed)
        return;
    if (!out->whole_records) {
        output_flush(out);
        if (size >= out->capacity) {
            send(out, data, size);
            return;
        }
    } else {
        send_finished(out);
        if (size > out->capacity - out->used) {
            // A size past what memory can hold asks for all of it, which the allocator refuses.
            size_t capacity = out->capacity;
            while (size > capacity - out->used && capacity < SIZE_MAX)
                capacity = capacity > SIZE_MAX / 2 ? SIZE_MAX : capacity * 2;
            char *grown = static_cast<char *>(xmalloc(capacity));
            memcpy(grown, out->data, out->used);
            if (out->data != out->storage)
                xfree(out->data);
            out->data = grown;
            out->capacity = capacity;
        }
    }
    if (out->failed)
        return;
    memcpy(out->data + out->used, data, size);
    out->used += size;
}

void output_end_record(Output *out)
{
    if (!out->whole_records)
        return;
    out->finished = out->used;
    // A record that outgrew the buffer goes out whole at once; the grown buffer
    // is kept for the next such record, so that its pages are not touched anew.
    if (out->data != out->storage)
        output_flush(out);
}

void output_flush_finished(Output *out)
{
    progress_before_write(out->fd);
    if (out->finished > 0 && !out->failed)
        write_fully(out->fd, out->data, out->finished);
    out->used = out->finished = 0;
}

void output_text(Output *out, const char *text)
{
    output_write(out, text, strlen(text));
}

void output_vprintf(Output *out, const char *format, va_list args)
{
    char text[512];
    int n = vsnprintf(text, sizeof text, format, args);
    if (n > 0)
        output_write(out, text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

void output_printf(Output *out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    output_vprintf(out, format, args);
    va_end(args);
}
