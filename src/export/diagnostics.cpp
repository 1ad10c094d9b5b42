// The messages of quastorn-export on standard error.  A control character in
// a message (a stored name may hold one) is shown as \xNN, so that nothing a
// base holds can move the cursor or rewrite a terminal's title.
#include "export/diagnostics.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "util/command_line.h"
#include "util/platform.h"
#include "util/progress.h"

static void (*export_cleanup)() = nullptr;

void set_export_cleanup(void (*cleanup)())
{
    export_cleanup = cleanup;
}

// Who runs the cleanup, and whether it has ended.
static std::atomic<bool> cleanup_claimed{false};
static std::atomic<bool> cleanup_done{false};
static std::atomic<std::thread::id> cleanup_thread;

// Runs the cleanup once: an error inside it comes back here and must not run it again.  Two threads
// may end the run at once (memory can run out on any of them); the one that comes second waits for
// the first one's cleanup, for at most five seconds, so that its exit does not cut the cleanup short.
static void run_cleanup()
{
    bool expected = false;
    if (!cleanup_claimed.compare_exchange_strong(expected, true)) {
        if (cleanup_thread.load() == std::this_thread::get_id())
            return;
        for (int waited = 0; waited < 5000 && !cleanup_done.load(); waited++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    cleanup_thread.store(std::this_thread::get_id());
    void (*cleanup)() = export_cleanup;
    export_cleanup = nullptr;
    if (cleanup != nullptr)
        cleanup();
    cleanup_done.store(true);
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
