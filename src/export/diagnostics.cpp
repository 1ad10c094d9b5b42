// The messages of quastorn-export on standard error.  A control character in
// a message (a stored name may hold one) is shown as \xNN, so that nothing a
// base holds can move the cursor or rewrite a terminal's title.
#include "export/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "util/platform.h"

static const char program_name[] = "quastorn-export";

static void (*export_cleanup)() = nullptr;

void set_export_cleanup(void (*cleanup)())
{
    export_cleanup = cleanup;
}

// Runs the cleanup once: an error inside it comes back here and must not run it again.
static void run_cleanup()
{
    void (*cleanup)() = export_cleanup;
    export_cleanup = nullptr;
    if (cleanup != nullptr)
        cleanup();
}

// Appends the text to the line with C0 controls, DEL and the UTF-8 of C1 controls as \xNN.
static void append_shown(char *line, size_t size, const char *text)
{
    size_t used = strlen(line);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    for (; *p != '\0' && used + 9 < size; p++) {
        bool c1 = *p == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F;
        if (*p < 0x20 || *p == 0x7F || c1) {
            used += static_cast<size_t>(snprintf(line + used, size - used, "\\x%02x", *p));
            if (c1)
                used += static_cast<size_t>(snprintf(line + used, size - used, "\\x%02x", *++p));
        } else {
            line[used++] = static_cast<char>(*p);
        }
    }
    line[used] = '\0';
}

static void vmessage(const char *prefix, const char *format, va_list args)
{
    char text[16384];
    vsnprintf(text, sizeof text, format, args);
    char line[4 * sizeof text + 64];
    snprintf(line, sizeof line, "%s: %s", program_name, prefix);
    append_shown(line, sizeof line, text);
    fprintf(stderr, "%s\n", line);
    fflush(stderr);
}

void export_warning(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vmessage("warning: ", format, args);
    va_end(args);
}

void export_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vmessage("", format, args);
    va_end(args);
}

void export_fatal(const char *format, ...)
{
    run_cleanup();
    va_list args;
    va_start(args, format);
    vmessage("", format, args);
    va_end(args);
    exit(1);
}

void export_exit(int status)
{
    run_cleanup();
    exit(status);
}

void export_memory_exhausted()
{
    run_cleanup();
    static const char message[] = "quastorn-export: memory exhausted\n";
    write_fully(STDERR_FILENO, message, sizeof message - 1);
    _exit(3);
}
