// The record loop: walks the ranges over the IDX file and hands every
// selected message to the outputs.
#include "attach/attach.h"
#include "base/base.h"
#include "base/walk.h"
#include "cli/cli.h"
#include "output/layouts.h"
#include "util/platform.h"

// "IDXファイル %s がオープンできません。\n"
static const char idx_open_error[] =
    "IDX\x83t\x83@\x83" "C\x83\x8b %s \x82\xaa\x83I\x81[\x83v\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81" "B\n";
// "IDXファイル %s がクローズできません。\n"
static const char idx_close_error[] =
    "IDX\x83t\x83@\x83" "C\x83\x8b %s \x82\xaa\x83N\x83\x8d\x81[\x83Y\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81" "B\n";

// The deletion filter of -d and -D; -D sets both flags.
static DeletedMode deleted_mode()
{
    // Has to be tested first: with -D both flags are set, and testing the logical one first would
    // make -D act like -d.
    if (settings.include_physically_deleted)
        return deleted_all;
    return settings.include_logically_deleted ? deleted_logical : deleted_none;
}

// Titles-only leaves out the body but keeps the header.
static void process_message(const MessageHeader *header, int16_t number, int16_t count)
{
    if (settings.text_output) {
        if (settings.compatible_layout)
            write_compatible_header(header, number, count);
        else
            write_standard_header(header, number, count);
        if (!settings.titles_only) {
            if (settings.compatible_layout)
                write_compatible_body(header);
            else
                write_standard_body(header);
        }
    }
    // Stands outside the text branch, so -n together with -b still extracts binary data without
    // writing any text.
    if (settings.write_binary_files && header->has_binary)
        extract_binary(header);
}

void process_ranges()
{
    FILE *idx = open_binary_stream(settings.idx_name);
    if (idx == nullptr) {
        report_error(idx_open_error, settings.idx_name);
        finish(1);
    }
    MessageHeader header = {};
    RecordWalk walk;
    // Uses the same number limit that parse_script applies to the ranges; number and count are
    // narrowed to int16_t below.
    walk_start(&walk, idx, &range_list, short_number_limit);
    DeletedMode mode = deleted_mode();
    uint32_t number;
    // The one header is refilled as the walk advances, so outputs get a pointer to the current
    // record only. A record the deletion filter rejects is passed over without ending the walk.
    while (walk_next(&walk, &number, &header))
        if (record_selected(&header, mode))
            process_message(&header, static_cast<int16_t>(number), static_cast<int16_t>(walk.count));
    // A failed close gives status 1 even though the selected messages have already been handed to
    // the outputs.
    if (fclose(idx) != 0) {
        report_error(idx_close_error, settings.idx_name);
        finish(1);
    }
}
