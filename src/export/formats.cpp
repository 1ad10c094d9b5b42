// The table of output formats: each format's writer is defined in a file of
// its own; a new format is one more name in the two lists below.
#include <cstring>

#include "export/writer.h"

extern const FormatWriter jsonl_writer, mbox_writer, sqlite_writer, html_writer;

const FormatWriter *const format_writers[] = {&jsonl_writer, &mbox_writer, &sqlite_writer, &html_writer};

const size_t format_writer_count = sizeof format_writers / sizeof format_writers[0];

const FormatWriter *find_format_writer(const char *name)
{
    for (size_t i = 0; i < format_writer_count; i++)
        if (strcmp(format_writers[i]->name, name) == 0)
            return format_writers[i];
    return nullptr;
}
