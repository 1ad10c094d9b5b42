// The messages of quastorn-export on standard error.
#include "export/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

static const char program_name[] = "quastorn-export";

static void vmessage(const char *prefix, const char *format, va_list args)
{
    fprintf(stderr, "%s: %s", program_name, prefix);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    fflush(stderr);
}

void export_warning(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vmessage("warning: ", format, args);
    va_end(args);
}

void export_fatal(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vmessage("", format, args);
    va_end(args);
    exit(1);
}
