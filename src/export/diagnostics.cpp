// The messages of quastorn-export on standard error.  A control character in
// a message (a stored name may hold one) is shown as \xNN, so that nothing a
// base holds can move the cursor or rewrite a terminal's title.
#include "export/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "util/command_line.h"
#include "util/platform.h"
#include "util/progress.h"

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

// The base the messages are about, shown before each of them; empty: none.
static std::string context;

void set_export_context(const char *base)
{
    context = base != nullptr ? std::string(base) + ": " : "";
}

// Writes a message with the kind's prefix, after the base it is about.
static void export_vmessage(const char *kind, const char *format, va_list args)
{
    std::string prefix = kind + context;
    program_vmessage(prefix.c_str(), format, args);
}

void export_warning(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    export_vmessage("warning: ", format, args);
    va_end(args);
}

void export_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    export_vmessage("", format, args);
    va_end(args);
}

void export_note(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    program_vmessage("", format, args);
    va_end(args);
}

void export_fatal(const char *format, ...)
{
    run_cleanup();
    va_list args;
    va_start(args, format);
    export_vmessage("", format, args);
    va_end(args);
    exit(exit_trouble);
}

void export_exit(int status)
{
    run_cleanup();
    exit(status);
}

void export_memory_exhausted()
{
    run_cleanup();
    progress_clear();
    static const char message[] = "quastorn-export: memory exhausted\n";
    write_fully(STDERR_FILENO, message, sizeof message - 1);
    _exit(exit_out_of_memory);
}
