// Standard output and standard error as the program writes them: in text
// mode every line feed leaves as CR LF; standard output can also pass bytes
// unchanged.  Standard output to a file or pipe is collected in a 1024-byte
// buffer; to a character device, and standard error always, it is written
// at once.  A failed write to standard output is never reported: the stream
// remembers it and drops whatever comes later.  The program ends here too,
// through the exit handler when a harness has set one.
#include "util/util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const size_t output_buffer_size = 1024;

struct OutputStream {
    char buffer[output_buffer_size];
    size_t used;
    bool immediate;
    bool untranslated;
    bool failed;
};

OutputStream out = {{}, 0, false, false, false};

ExitHandler exit_handler = nullptr;

void out_send(const char *data, size_t size)
{
    if (out.failed || size == 0)
        return;
    if (write_fully(STDOUT_FILENO, data, size) != size)
        out.failed = true;
}

void out_put(const char *data, size_t size)
{
    if (out.immediate) {
        out_send(data, size);
        return;
    }
    if (out.used + size > output_buffer_size) {
        out_flush();
        if (size >= output_buffer_size) {
            out_send(data, size);
            return;
        }
    }
    memcpy(out.buffer + out.used, data, size);
    out.used += size;
}

// Hands text-mode bytes to the sink, each line feed as CR LF.
template <typename Sink>
void translate(const char *data, size_t size, Sink sink)
{
    static const char crlf[2] = {'\r', '\n'};
    const char *end = data + size;
    while (data < end) {
        const char *lf = static_cast<const char *>(memchr(data, '\n', end - data));
        if (lf == nullptr) {
            sink(data, end - data);
            return;
        }
        sink(data, lf - data);
        sink(crlf, 2);
        data = lf + 1;
    }
}

// Formats into a stack buffer, or into a block when the text is longer.
template <typename Sink>
void format_to(const char *format, va_list args, Sink sink)
{
    char local[1024];
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(local, sizeof local, format, copy);
    va_end(copy);
    if (length < 0)
        return;
    if (static_cast<size_t>(length) < sizeof local) {
        sink(local, static_cast<size_t>(length));
        return;
    }
    char *block = static_cast<char *>(xmalloc(static_cast<size_t>(length) + 1));
    vsnprintf(block, static_cast<size_t>(length) + 1, format, args);
    sink(block, static_cast<size_t>(length));
    xfree(block);
}

void err_send(const char *data, size_t size)
{
    write_fully(STDERR_FILENO, data, size);
}

}  // namespace

void streams_init()
{
    out.used = 0;
    out.untranslated = false;
    out.failed = false;
    out.immediate = is_character_device(STDOUT_FILENO);
}

size_t out_write(const void *data, size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    if (out.untranslated)
        out_put(bytes, size);
    else
        translate(bytes, size, out_put);
    return out.failed ? 0 : size;
}

void out_vprintf(const char *format, va_list args)
{
    format_to(format, args, [](const char *data, size_t size) { out_write(data, size); });
}

void out_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    out_vprintf(format, args);
    va_end(args);
}

void out_flush()
{
    size_t used = out.used;
    out.used = 0;
    out_send(out.buffer, used);
}

void out_set_untranslated(bool untranslated)
{
    out.untranslated = untranslated;
}

bool out_failed()
{
    return out.failed;
}

void err_vprintf(const char *format, va_list args)
{
    format_to(format, args, [](const char *data, size_t size) { translate(data, size, err_send); });
}

void err_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    err_vprintf(format, args);
    va_end(args);
}

void set_exit_handler(ExitHandler handler)
{
    exit_handler = handler;
}

void finish(int status)
{
    out_flush();
    if (exit_handler != nullptr)
        exit_handler(status);
    exit(status);
}

void abnormal_termination()
{
    static const char notice[] = "\r\nAbnormal program termination\r\n";
    write_fully(STDERR_FILENO, notice, sizeof notice - 1);
    if (exit_handler != nullptr)
        exit_handler(3);
    _exit(3);
}
