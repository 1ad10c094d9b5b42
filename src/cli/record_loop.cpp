// The record loop: walks the ranges over the IDX file and hands every
// selected message to the outputs.
#include "attach/attach.h"
#include "base/base.h"
#include "cli/cli.h"
#include "output/output.h"

// "IDXファイル %s がオープンできません。\n"
static const char idx_open_error[] =
    "IDX\x83t\x83@\x83" "C\x83\x8b %s \x82\xaa\x83I\x81[\x83v\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81" "B\n";
// "IDXファイル %s がクローズできません。\n"
static const char idx_close_error[] =
    "IDX\x83t\x83@\x83" "C\x83\x8b %s \x82\xaa\x83N\x83\x8d\x81[\x83Y\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81" "B\n";

static bool is_selected(const MessageHeader *header)
{
    if (header->logically_deleted && !settings.include_logically_deleted)
        return false;
    if (header->physically_deleted && !settings.include_physically_deleted)
        return false;
    return true;
}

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
    for (int32_t r = 0; r < range_list.count; r++) {
        const Range *range = &range_list.ranges[r];
        int16_t count = record_count(idx);
        for (int32_t number = range->first; number <= count && number <= range->last; number++) {
            int16_t j = static_cast<int16_t>(number);
            if (read_record(idx, j, &header) != 0)
                continue;
            if (is_selected(&header))
                process_message(&header, j, count);
        }
    }
    if (fclose(idx) != 0) {
        report_error(idx_close_error, settings.idx_name);
        finish(1);
    }
}
