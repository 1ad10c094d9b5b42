// The messages of quastorn-export on standard error.  A control character in
// a message (a stored name may hold one) is shown as \xNN, so that nothing a
// base holds can move the cursor or rewrite a terminal's title.
#include "export/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "charset/utf8.h"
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

// Appends the text to the line with C0 controls, DEL, the UTF-8 of C1 controls and every byte
// that begins no UTF-8 character (a name from the command line may hold any) as \xNN.
static void append_shown(char *line, size_t size, const char *text)
{
    size_t used = strlen(line);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + strlen(text);
    while (p < end && used + 9 < size) {
        size_t control = control_length(p, end);
        size_t length = control > 0 ? 0 : utf8_character_length(p, static_cast<size_t>(end - p));
        if (length == 0) {
            size_t shown = control > 0 ? control : 1;
            for (size_t i = 0; i < shown; i++)
                used += static_cast<size_t>(snprintf(line + used, size - used, "\\x%02x", *p++));
        } else if (used + length + 9 < size) {
            memcpy(line + used, p, length);
            used += length;
            p += length;
        } else {
            break;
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
