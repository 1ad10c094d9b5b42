// The standard layout: fixed-column header lines and the message text.
#include "output/layouts.h"

#include "base/text_copy.h"
#include "util/stream.h"

void write_standard_header(const MessageHeader *header, int16_t number, int16_t count)
{
    const struct tm *posted = &header->posted;
    out_printf("== \b\n");
    // The widths pad but never cut: a title over 51 bytes pushes the reply column right, and a
    // two-byte character uses two of the 51.
    out_printf("[%5d/%5d] %-51s", number, count, header->title);
    // Both branches fill ten columns, five for " RE: " and five for a number of up to five digits.
    if (header->reply_to > 0)
        out_printf(" RE: %5d", header->reply_to);
    else
        out_printf("          ");
    out_printf("\n");
    out_printf("%-10s: %-20s", header->user_id, header->handle);
    out_printf(" %4d-%02d-%02d(%s) %02d:%02d:%02d", posted->tm_year + 1900, posted->tm_mon + 1, posted->tm_mday,
               weekday_name(posted->tm_wday), posted->tm_hour, posted->tm_min, posted->tm_sec);
    out_printf(" %10lubytes", static_cast<unsigned long>(header->text_length));
    // A flag that is not set prints as many spaces as its mark has characters, three and one, so
    // the line's length does not depend on the flags.
    out_printf("%s", header->logically_deleted ? " *D" : "   ");
    out_printf("%s", header->physically_deleted ? "*" : " ");
    out_printf("\n");
    if (header->has_binary) {
        out_printf("BIN: %-13s", header->binary_name);
        out_printf(" %10lubytes", static_cast<unsigned long>(header->binary_size));
        out_printf("  DL: %5d", header->download_count);
        out_printf("\n");
    }
}

void write_standard_body(const MessageHeader *header)
{
    out_printf("-- \b\n");
    copy_message_text(header);
}
