// Standard output and standard error as the program writes them: in text
// mode every line feed leaves as CR LF; standard output can also pass bytes
// unchanged.  Standard output to a file or pipe is collected in a 1024-byte
// buffer, which, as a C stream's, is filled and written whole; to a
// character device, and standard error always, it is written at once.  A
// failed write to standard output is never reported: the stream remembers it
// and drops whatever comes later.
//
// A flush hands the buffered bytes on as flushed; they are written before
// anything else reaches either stream, so that the order of the bytes on
// standard output and standard error is that of an immediate flush, but
// they go out in one write with the next bytes of standard output where
// those follow before anything else.  The program ends here too,
// through the exit handler when a harness has set one.
//
// A stream filter, when one is set, converts the bytes of both streams
// after the line-end translation and before the buffer: the buffer's rules
// hold for what the filter makes of them.  Standard error's bytes, and the
// names in formatted texts, reach the filter as pieces of their own.
#include "util/memory.h"
#include "util/platform.h"
#include "util/stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const size_t output_buffer_size = 1024;
// Flushed bytes held back beyond this many are written at the next flush.
const size_t flushed_limit = 2 * output_buffer_size;

// The flushed bytes come first in the storage, the buffer proper after them.
struct OutputStream {
    char storage[flushed_limit + output_buffer_size];
    size_t flushed;
    size_t used;
    bool immediate;
    bool untranslated;
    bool failed;
};

OutputStream out = {{}, 0, 0, false, false, false};

ExitHandler exit_handler = nullptr;

const StreamFilter *filter = nullptr;

void out_send(const char *first, size_t first_size, const char *second, size_t second_size)
{
    if (out.failed || first_size + second_size == 0)
        return;
    if (write_two(STDOUT_FILENO, first, first_size, second, second_size) != first_size + second_size)
        out.failed = true;
}

// Takes the bytes into the buffer until it is full; a full buffer is
// written, with the flushed bytes before it and with as many whole buffers
// of the rest as there are, when more bytes follow.  What is left of them,
// less than a buffer, waits in the buffer.
void out_put(const char *data, size_t size)
{
    if (out.immediate) {
        out_send(data, size, nullptr, 0);
        return;
    }
    size_t room = output_buffer_size - out.used;
    if (size <= room) {
        memcpy(out.storage + out.flushed + out.used, data, size);
        out.used += size;
        return;
    }
    size_t rest = size - room;
    size_t written = room + rest - rest % output_buffer_size;
    out_send(out.storage, out.flushed + out.used, data, written);
    out.flushed = 0;
    out.used = size - written;
    memcpy(out.storage, data + written, out.used);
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
    out_send_flushed();
    write_fully(STDERR_FILENO, data, size);
}

// Reads one conversion of a printf format: flags, width, precision and
// length; returns its end (just past the conversion letter), or null.
const char *conversion_end(const char *directive)
{
    const char *p = directive + 1;
    p += strspn(p, "-+ #0");
    p += strspn(p, "0123456789");
    if (*p == '.') {
        p++;
        p += strspn(p, "0123456789");
    }
    p += strspn(p, "hlzjt");
    return *p != '\0' && strchr("diouxXcsp%", *p) != nullptr ? p + 1 : nullptr;
}

// Formats one value by its conversion into the buffer (cut at its size); returns the length.
template <typename Value>
size_t format_value(char *buffer, size_t size, const char *directive, Value value)
{
    int length = snprintf(buffer, size, directive, value);
    if (length < 0)
        return 0;
    return static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
}

// Formats piece by piece, handing the sink each literal run and each value
// on its own, %s values as names; a filter tells the two apart by that.
template <typename Sink>
void format_pieces(const char *format, va_list args, Sink sink)
{
    va_list ap;
    va_copy(ap, args);
    const char *p = format;
    while (*p != '\0') {
        const char *percent = strchr(p, '%');
        const char *end = percent == nullptr ? nullptr : conversion_end(percent);
        if (end == nullptr) {
            sink(program_text, p, strlen(p));
            break;
        }
        if (percent > p)
            sink(program_text, p, static_cast<size_t>(percent - p));
        p = end;
        char directive[32];
        size_t directive_length = static_cast<size_t>(end - percent);
        if (directive_length >= sizeof directive)
            continue;
        memcpy(directive, percent, directive_length);
        directive[directive_length] = '\0';
        char conversion = end[-1];
        bool longer = strstr(directive, "ll") != nullptr;
        bool wide = !longer && strchr(directive, 'l') != nullptr;
        bool sized = strchr(directive, 'z') != nullptr;
        char value[128];
        size_t length = 0;
        if (conversion == '%') {
            sink(program_text, "%", 1);
            continue;
        }
        if (conversion == 's') {
            const char *text = va_arg(ap, const char *);
            if (strcmp(directive, "%s") == 0) {
                sink(name_text, text, strlen(text));
                continue;
            }
            int full = snprintf(nullptr, 0, directive, text);
            if (full < 0)
                continue;
            char *block = static_cast<char *>(xmalloc(static_cast<size_t>(full) + 1));
            snprintf(block, static_cast<size_t>(full) + 1, directive, text);
            sink(name_text, block, static_cast<size_t>(full));
            xfree(block);
            continue;
        }
        if (conversion == 'p')
            length = format_value(value, sizeof value, directive, va_arg(ap, void *));
        else if (conversion == 'c')
            length = format_value(value, sizeof value, directive, va_arg(ap, int));
        else if (conversion == 'd' || conversion == 'i')
            length = sized    ? format_value(value, sizeof value, directive, va_arg(ap, ptrdiff_t))
                     : longer ? format_value(value, sizeof value, directive, va_arg(ap, long long))
                     : wide   ? format_value(value, sizeof value, directive, va_arg(ap, long))
                              : format_value(value, sizeof value, directive, va_arg(ap, int));
        else
            length = sized    ? format_value(value, sizeof value, directive, va_arg(ap, size_t))
                     : longer ? format_value(value, sizeof value, directive, va_arg(ap, unsigned long long))
                     : wide   ? format_value(value, sizeof value, directive, va_arg(ap, unsigned long))
                              : format_value(value, sizeof value, directive, va_arg(ap, unsigned));
        sink(program_text, value, length);
    }
    va_end(ap);
}

}  // namespace

void streams_init()
{
    out.flushed = 0;
    out.used = 0;
    out.untranslated = false;
    out.failed = false;
    out.immediate = is_character_device(STDOUT_FILENO);
}

void set_stream_filter(const StreamFilter *stream_filter)
{
    filter = stream_filter;
}

namespace {

// Hands bytes of standard output on: through the filter when one is set.
void out_deliver(TextKind kind, const char *data, size_t size)
{
    if (filter == nullptr)
        out_put(data, size);
    else
        filter->put(standard_output_stream, kind, data, size, out_put);
}

size_t out_write_kind(TextKind kind, const char *data, size_t size)
{
    if (filter == nullptr) {
        if (out.untranslated)
            out_put(data, size);
        else
            translate(data, size, out_put);
    } else if (out.untranslated) {
        out_deliver(kind, data, size);
    } else {
        translate(data, size, [kind](const char *piece, size_t length) { out_deliver(kind, piece, length); });
    }
    return out.failed ? 0 : size;
}

void err_deliver(TextKind kind, const char *data, size_t size)
{
    if (filter == nullptr) {
        translate(data, size, err_send);
        return;
    }
    // What an immediate standard output keeps back would otherwise come after these bytes.
    if (out.immediate)
        filter->drain(standard_output_stream, out_put);
    translate(data, size, [kind](const char *piece, size_t length) {
        filter->put(standard_error_stream, kind, piece, length, err_send);
    });
}

}  // namespace

size_t out_write(const void *data, size_t size)
{
    return out_write_kind(program_text, static_cast<const char *>(data), size);
}

void out_vprintf(const char *format, va_list args)
{
    // The layouts write many fixed pieces and single texts: those need no formatting.
    if (strchr(format, '%') == nullptr) {
        out_write(format, strlen(format));
        return;
    }
    if (strcmp(format, "%s") == 0) {
        va_list copy;
        va_copy(copy, args);
        const char *text = va_arg(copy, const char *);
        va_end(copy);
        out_write(text, strlen(text));
        return;
    }
    format_to(format, args, [](const char *data, size_t size) { out_write(data, size); });
}

void out_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    out_vprintf(format, args);
    va_end(args);
}

void out_names_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    if (filter == nullptr)
        out_vprintf(format, args);
    else
        format_pieces(format, args, [](TextKind kind, const char *data, size_t size) { out_write_kind(kind, data, size); });
    va_end(args);
}

void out_flush()
{
    if (filter != nullptr)
        filter->drain(standard_output_stream, out_put);
    if (out.flushed + out.used > flushed_limit) {
        out_send(out.storage, out.flushed + out.used, nullptr, 0);
        out.flushed = 0;
    } else {
        out.flushed += out.used;
    }
    out.used = 0;
}

void out_send_flushed()
{
    if (out.flushed == 0)
        return;
    out_send(out.storage, out.flushed, nullptr, 0);
    memmove(out.storage, out.storage + out.flushed, out.used);
    out.flushed = 0;
}

void out_set_untranslated(bool untranslated)
{
    out.untranslated = untranslated;
}

void err_vprintf(const char *format, va_list args)
{
    if (filter == nullptr)
        format_to(format, args, [](const char *data, size_t size) { translate(data, size, err_send); });
    else
        format_pieces(format, args, err_deliver);
}

void err_write(const char *text)
{
    err_deliver(program_text, text, strlen(text));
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
    out_send_flushed();
    if (filter != nullptr)
        filter->drain(standard_error_stream, err_send);
    if (exit_handler != nullptr)
        exit_handler(status);
    exit(status);
}

void abnormal_termination()
{
    static const char notice[] = "\r\nAbnormal program termination\r\n";
    // What was flushed counts as written; what is still in the buffer is lost.
    out_send_flushed();
    if (filter == nullptr) {
        write_fully(STDERR_FILENO, notice, sizeof notice - 1);
    } else {
        filter->put(standard_error_stream, program_text, notice, sizeof notice - 1, err_send);
        filter->drain(standard_error_stream, err_send);
    }
    if (exit_handler != nullptr)
        exit_handler(3);
    _exit(3);
}
