// The run of quastorn-export: opens the base and the output, walks the
// selected records and hands each to the format's writer.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "export/board.h"
#include "export/command.h"
#include "export/diagnostics.h"
#include "export/export.h"
#include "export/writer.h"
#include "util/util.h"

// The reason an input could not be opened: a directory opens but is refused without an error number.
static const char *open_failure()
{
    // Relies on the caller setting errno to 0 just before the open; otherwise an older error would
    // be reported instead of EISDIR.
    return strerror(errno != 0 ? errno : EISDIR);
}

// Hands every selected record of the base, in script order, to the format's writer.
static void export_records(ExportRun *run)
{
    const ExportSettings *settings = run->settings;
    MessageHeader header = {};
    ExportRecord record;
    RecordWalk walk;
    walk_start(&walk, run->idx, &settings->ranges, long_number_limit);
    uint32_t number;
    while (walk_next(&walk, &number, &header)) {
        if (!record_selected(&header, settings->deleted))
            continue;
        // The record keeps a pointer to header, which the next walk_next fills again, so a writer
        // must finish with the record before it returns.
        prepare_record(&record, number, &header);
        settings->writer->record(run, &record);
        // Read only after the writer has run, because streaming the text adds to the count that
        // prepare_record began with the fields. A first_replaced_record of 0 means none so far.
        if (record.replaced > 0 && run->first_replaced_record == 0)
            run->first_replaced_record = number;
        run->replaced_total += record.replaced;
    }
}

int run_export(int argc, char **argv)
{
    ignore_broken_pipe();
    ExportSettings settings;
    CommandOutcome outcome = parse_export_command(argc, argv, &settings);
    // Text still buffered in stdout can fail to go out, so the flush decides the status: 0 when it
    // succeeds, 1 when it fails.
    if (outcome == command_done)
        return fflush(stdout) == 0 ? 0 : 1;
    if (outcome == command_usage_error)
        return 2;
    if (!cp932_init())
        export_fatal("iconv cannot convert from CP932 to UTF-8 on this system");

    ExportRun run = {};
    run.settings = &settings;
    // Cleared for open_failure, which takes 0 to mean that a directory was refused.
    errno = 0;
    run.bbs = open_for_reading(settings.bbs_name);
    if (run.bbs < 0)
        export_fatal("cannot open the BBS file %s: %s", settings.bbs_name, open_failure());
    errno = 0;
    run.idx = open_binary_stream(settings.idx_name);
    if (run.idx == nullptr)
        export_fatal("cannot open the IDX file %s: %s", settings.idx_name, open_failure());

    // Without a given label one is derived using the open IDX stream, so this has to follow the
    // opening above.
    if (settings.board_label == nullptr)
        settings.board_label = default_board_label(settings.base_label, run.idx);

    // Truncating the output must never cut the base that is about to be read.
    if (settings.output_name != nullptr &&
        (names_open_file(settings.output_name, run.bbs) || names_open_file(settings.output_name, fileno(run.idx))))
        export_fatal("the output %s is a file of the message base", settings.output_name);
    const FormatWriter *writer = settings.writer;
    // Static because Output embeds its 65536-byte buffer, which would otherwise sit on the stack.
    static Output out;
    FILE *file = nullptr;
    // For a writer that needs no output, run.out stays null and no file is created, even if an
    // output name was given.
    if (writer->needs_output) {
        int fd = fileno(stdout);
        if (settings.output_name != nullptr) {
            file = fopen(settings.output_name, "wb");
            if (file == nullptr)
                export_fatal("cannot create %s: %s", settings.output_name, strerror(errno));
            // Writing goes through the descriptor and bypasses stdio's buffer; file is kept only
            // so that it can be closed at the end.
            fd = fileno(file);
        }
        output_open(&out, fd, settings.output_name != nullptr ? settings.output_name : "standard output");
        run.out = &out;
    }
    run.buffer = static_cast<char *>(xmalloc(copy_buffer_size));

    if (writer->begin != nullptr)
        writer->begin(&run);
    export_records(&run);
    // Runs before the flush below, so whatever the writer appends here still reaches the
    // descriptor.
    if (writer->end != nullptr)
        writer->end(&run);

    // Must precede fclose, which closes the descriptor that the buffered bytes are bound for.
    if (run.out != nullptr)
        output_flush(run.out);
    // A write error may surface only on closing, so a failure here ends the run too.
    if (file != nullptr && fclose(file) != 0)
        export_fatal("cannot close %s: %s", settings.output_name, strerror(errno));
    fclose(run.idx);
    close_file(run.bbs);
    xfree(run.buffer);
    if (run.replaced_total > 0)
        export_warning("%llu byte sequences that are no CP932 became U+FFFD, the first in record %u",
                       static_cast<unsigned long long>(run.replaced_total), run.first_replaced_record);
    return 0;
}
