// The run of quastorn-export: opens the base and the output, walks the
// selected records and hands each to the format's writer.  Output to a file
// goes into a new file beside it that replaces the file only when the run has
// succeeded; output that cannot be taken back receives whole records only.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "export/board.h"
#include "export/command.h"
#include "export/diagnostics.h"
#include "export/export.h"
#include "export/writer.h"
#include "util/command_line.h"
#include "util/memory.h"
#include "util/platform.h"
#include "util/progress.h"
#include "util/sjis.h"

#ifndef QUASTORN_VERSION
#define QUASTORN_VERSION "unknown"
#endif

// The reason an input could not be opened: a directory opens but is refused without an error number.
static const char *open_failure()
{
    return strerror(errno != 0 ? errno : EISDIR);
}

// Returns the records the walk of the ranges will read, as the IDX file holds them now.
static uint64_t records_to_walk(FILE *idx, const RangeList *ranges)
{
    int64_t count = count_records(idx, long_number_limit);
    uint64_t total = 0;
    for (int32_t i = 0; i < ranges->count; i++) {
        const Range &range = ranges->ranges[i];
        uint64_t last = count < 0 ? 0 : std::min<uint64_t>(range.last, static_cast<uint64_t>(count));
        if (range.first <= last)
            total += last - range.first + 1;
    }
    return total;
}

// Hands every selected record of the base, in script order, to the format's writer.
static void export_records(ExportRun *run)
{
    const ExportSettings *settings = run->settings;
    MessageHeader header = {};
    ExportRecord record;
    RecordWalk walk;
    progress_stage("records", records_to_walk(run->idx, &settings->ranges));
    walk_start(&walk, run->idx, &settings->ranges, long_number_limit);
    uint32_t number;
    uint64_t walked = 0;
    while (walk_next(&walk, &number, &header)) {
        progress_update(++walked);
        if (!record_selected(&header, settings->deleted))
            continue;
        run->tally.messages++;
        if (header.has_binary)
            run->tally.attachments++;
        if (thread_place(run->threads, number, header.reply_to).parent == 0)
            run->tally.threads++;
        prepare_record(&record, number, &header);
        if (!settings->writer->record(run, &record))
            export_fatal("%s", run->error.c_str());
        if (run->out != nullptr)
            output_end_record(run->out);
        if (record.replaced > 0 && run->first_replaced_record == 0)
            run->first_replaced_record = number;
        run->replaced_total += record.replaced;
    }
    progress_end();
}

// Returns the count and the noun, in the plural unless the count is one.
static std::string counted(uint64_t count, const char *noun)
{
    std::string text = digit_grouped(count) + " " + noun;
    if (count != 1)
        text += "s";
    return text;
}

// Writes the line that ends a run: what was read, what was written and how long it took.
static void write_summary(const ExportRun *run)
{
    const ExportTally &tally = run->tally;
    std::string line = counted(tally.messages, "message");
    line += ", " + counted(tally.threads, "thread");
    line += ", " + counted(tally.attachments, "attachment") + "; ";
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.2f s", progress_run_seconds());
    if (tally.bytes_of_database) {
        // A board exported again over its own rows writes nothing when nothing differs, and says so.
        line += counted(tally.items, tally.item_name) + (tally.database_changed ? " written in " : ", none changed, in ") +
                seconds + "; the database is " + counted(tally.bytes, "byte");
    } else {
        if (tally.item_name != nullptr)
            line += counted(tally.items, tally.item_name) + ", ";
        if (run->settings->attachment_dir != nullptr)
            line += counted(tally.attachment_files, "attachment file") + ", ";
        line += counted(tally.bytes + tally.attachment_bytes, "byte") + " written in " + seconds;
    }
    export_note("%s", line.c_str());
}

// Adds what one base of the run wrote to what the bases before it wrote.
static void add_tally(ExportTally *total, const ExportTally &base)
{
    total->messages += base.messages;
    total->attachments += base.attachments;
    total->threads += base.threads;
    if (base.item_name != nullptr)
        total->item_name = base.item_name;
    total->items += base.items;
    // The size of a database is that of the whole file, which holds every board of the run.
    if (base.bytes_of_database)
        total->bytes = base.bytes;
    else
        total->bytes += base.bytes;
    total->bytes_of_database = total->bytes_of_database || base.bytes_of_database;
    total->database_changed = total->database_changed || base.database_changed;
    total->attachment_files += base.attachment_files;
    total->attachment_bytes += base.attachment_bytes;
}

// The output of the run, and the temporary file that becomes -o FILE.
struct RunOutput {
    Output out;
    FILE *direct;                  // -o FILE written directly, or null
    char *temporary;               // the temporary file, or null
    char *target;                  // the file the temporary one replaces
    bool open;                     // out is the run's output
};
static RunOutput run_output;

// Removes the temporary file, which no signal need remove any more.
static void drop_temporary()
{
    remove(run_output.temporary);
    remove_at_termination(nullptr);
    xfree(run_output.temporary);
    run_output.temporary = nullptr;
}

// The run whose writer has begun, for the way out after an error.
static ExportRun *begun_run = nullptr;

// On the way out after an error: the writer undoes what it began, the finished records go out,
// and the temporary file goes.
static void clean_up_run()
{
    ExportRun *run = begun_run;
    begun_run = nullptr;
    if (run != nullptr && run->settings->writer->abandon != nullptr)
        run->settings->writer->abandon(run);
    if (!run_output.open)
        return;
    if (run_output.temporary != nullptr) {
        close_file(run_output.out.fd);
        drop_temporary();
    } else {
        output_flush_finished(&run_output.out);
    }
}

// Ends the run after a failed write to the output: quietly when the reader of a pipe has gone, which chose to stop.
static void output_failed(Output *out)
{
    if (out->error == EPIPE)
        export_exit(exit_trouble);
    export_fatal("cannot write %s: %s", out->name, strerror(out->error));
}

// Opens the run's output: standard output, FILE itself when it exists and is
// no regular file, or else a temporary file beside FILE.
static Output *open_output(const char *name)
{
    if (name == nullptr) {
        output_open(&run_output.out, fileno(stdout), "standard output", true, output_failed);
        return &run_output.out;
    }
    // A regular file is replaced (through its links) and a missing one created, the file a
    // dangling link points to included, all only at the end; anything else is written directly.
    EntryKind kind = entry_kind(name);
    char *target = nullptr;
    if (kind == entry_regular)
        target = resolve_links(name);
    else if (kind == entry_missing)
        target = entry_exists(name) ? dangling_link_target(name) : dup_string(name);
    if (target != nullptr) {
        // A signal between the creation and the handler's arming would leave the new file behind.
        hold_termination_signals(true);
        int fd = create_beside(target, &run_output.temporary);
        int error = errno;
        if (fd >= 0)
            remove_at_termination(run_output.temporary);
        hold_termination_signals(false);
        errno = error;
        if (fd >= 0) {
            run_output.target = target;
            output_open(&run_output.out, fd, name, false, output_failed);
            return &run_output.out;
        }
        // A file that exists but has no room for a new one beside it (a directory
        // that is not writable) is written directly, as any other output.
        if (kind != entry_regular)
            export_fatal("cannot create %s: %s", name, strerror(errno));
        xfree(target);
    }
    run_output.direct = fopen(name, "wb");
    if (run_output.direct == nullptr)
        export_fatal("cannot create %s: %s", name, strerror(errno));
    output_open(&run_output.out, fileno(run_output.direct), name, true, output_failed);
    return &run_output.out;
}

// Sends the rest of the output and puts the temporary file in FILE's place.
static void close_output(const char *name)
{
    output_flush(&run_output.out);
    if (name == nullptr)
        return;
    if (run_output.direct != nullptr) {
        FILE *direct = run_output.direct;
        run_output.direct = nullptr;
        if (fclose(direct) != 0)
            export_fatal("cannot close %s: %s", name, strerror(errno));
        return;
    }
    if (close_file(run_output.out.fd) != 0) {
        int error = errno;
        drop_temporary();
        export_fatal("cannot close %s: %s", name, strerror(error));
    }
    if (rename(run_output.temporary, run_output.target) != 0) {
        int error = errno;
        drop_temporary();
        export_fatal("cannot replace %s: %s", name, strerror(error));
    }
    remove_at_termination(nullptr);
    xfree(run_output.temporary);
    xfree(run_output.target);
    run_output.temporary = run_output.target = nullptr;
}

// Creates the -a directory with its missing parents; a name ending in ':' is a directory of that name.
static void prepare_attachment_dir(ExportSettings *settings)
{
    const char *dir = settings->attachment_dir;
    if (dir == nullptr)
        return;
    if (dir[0] == '\0')
        dir = ".";
    size_t length = strlen(dir);
    if (dir[length - 1] == ':') {
        char *joined = static_cast<char *>(xmalloc(length + 2));
        memcpy(joined, dir, length);
        strcpy(joined + length, "/");
        dir = joined;
    }
    settings->attachment_dir = dir;
    if (make_directories(dir) != 0)
        export_fatal("cannot create the attachment directory %s: %s", dir, strerror(errno));
}

// Whether each base of the run goes to a file of its own in the -o directory.
static bool output_per_base(const ExportSettings &settings)
{
    return settings.writer->needs_output && settings.output_name != nullptr && names_directory(settings.output_name);
}

// Opens one base: false, after the error, when a file cannot be opened and other bases are to follow.
static bool open_base(ExportRun *run, bool several)
{
    const ExportSettings *settings = run->settings;
    errno = 0;
    run->idx = open_binary_stream(settings->idx_name);
    if (run->idx == nullptr) {
        if (!several)
            export_fatal("cannot open the IDX file %s: %s", settings->idx_name, open_failure());
        export_error("cannot open the IDX file %s: %s; the base is left out", settings->idx_name, open_failure());
        return false;
    }
    errno = 0;
    run->bbs = open_for_reading(settings->bbs_name);
    if (run->bbs < 0) {
        if (!several)
            export_fatal("cannot open the BBS file %s: %s", settings->bbs_name, open_failure());
        export_error("cannot open the BBS file %s: %s; the base is left out", settings->bbs_name, open_failure());
        fclose(run->idx);
        return false;
    }
    return true;
}

// Exports the base that the settings name through the open output, or into a file of its own in the
// -o directory; false when it was left out.
static bool export_base(ExportRun *run, ExportSettings *settings, const ExportBase &base, bool several, bool per_base,
                        std::vector<std::string> *labels)
{
    settings->idx_name = const_cast<char *>(base.idx_name.c_str());
    settings->bbs_name = const_cast<char *>(base.bbs_name.c_str());
    settings->base_label = const_cast<char *>(base.label.c_str());
    run->base = &base;
    if (!open_base(run, several))
        return false;
    if (!settings->board_given)
        settings->board_label = default_board_label(settings->base_label, run->idx);
    // Two bases of one label would share Message-IDs, and the second would replace the first's board.
    if (std::find(labels->begin(), labels->end(), settings->board_label) != labels->end()) {
        export_error("the board label %s is an earlier base's; the base is left out (export it on its own)",
                     settings->board_label);
        fclose(run->idx);
        close_file(run->bbs);
        xfree(settings->board_label);
        settings->board_label = nullptr;
        return false;
    }
    labels->push_back(settings->board_label);

    std::string own_output;
    const char *output_name = settings->output_name;
    if (per_base) {
        own_output = std::string(settings->output_name) + "/" + base.file_stem + "." + settings->writer->name;
        output_name = own_output.c_str();
    }
    // Writing the output must never cut the base that is about to be read.
    if (output_name != nullptr && (names_open_file(output_name, run->bbs) || names_open_file(output_name, fileno(run->idx))))
        export_fatal("the output %s is a file of the message base", output_name);
    // The one stream of the run opens with its first base, after that base's files.
    if (settings->writer->needs_output && run->out == nullptr) {
        run->out = open_output(output_name);
        run_output.open = true;
    }
    ThreadTable threads;
    thread_table_read(&threads, run->idx, &settings->ranges, settings->deleted);
    run->threads = &threads;

    const FormatWriter *writer = settings->writer;
    ExportTally before = run->tally;
    run->tally = ExportTally{};
    begun_run = run;
    if (writer->begin != nullptr && !writer->begin(run))
        export_fatal("%s", run->error.c_str());
    if (run->out != nullptr)
        output_end_record(run->out);
    export_records(run);
    if (writer->end != nullptr && !writer->end(run))
        export_fatal("%s", run->error.c_str());
    // The base's output is sent before the warning that ends it.
    if (run->out != nullptr && !per_base)
        output_flush(run->out);
    if (per_base) {
        run->tally.bytes = run->out->sent + run->out->used;
        close_output(output_name);
        run_output.open = false;
        run->out = nullptr;
    }
    add_tally(&before, run->tally);
    run->tally = before;
    run->threads = nullptr;
    fclose(run->idx);
    close_file(run->bbs);
    if (!settings->board_given)
        xfree(settings->board_label);
    settings->board_label = nullptr;
    if (run->replaced_total > 0)
        export_warning("%llu byte sequences that are no CP932 became U+FFFD, the first in record %u",
                       static_cast<unsigned long long>(run->replaced_total), run->first_replaced_record);
    run->replaced_total = 0;
    run->first_replaced_record = 0;
    return true;
}

int run_export(int argc, char **argv)
{
    command_start("quastorn-export", QUASTORN_VERSION);
    set_exhaustion_handler(export_memory_exhausted);
    ExportSettings settings;
    int status;
    if (!parse_export_command(argc, argv, &settings, &status))
        return status;
    ProgressChoice progress = settings.progress;
    if (settings.quiet && progress == progress_auto)
        progress = progress_never;
    progress_setup("quastorn-export", progress);
    errno = 0;
    if (!cp932_init()) {
        if (errno == ENOMEM)
            export_memory_exhausted();
        export_fatal("iconv cannot convert from CP932 to UTF-8 on this system");
    }

    ExportRun run = {};
    run.settings = &settings;
    prepare_attachment_dir(&settings);
    bool several = settings.bases.size() > 1;
    bool per_base = output_per_base(settings);
    std::vector<std::string> labels;
    set_export_cleanup(clean_up_run);
    run.buffer = static_cast<char *>(xmalloc(copy_buffer_size));
    for (const ExportBase &base : settings.bases) {
        set_export_context(several ? base.label.c_str() : nullptr);
        if (!export_base(&run, &settings, base, several, per_base, &labels))
            run.failed = true;
    }
    set_export_context(nullptr);
    run.base = nullptr;
    if (settings.writer->finish != nullptr && !settings.writer->finish(&run))
        export_fatal("%s", run.error.c_str());
    begun_run = nullptr;
    if (run.out != nullptr) {
        run.tally.bytes = run.out->sent + run.out->used;
        close_output(settings.output_name);
    }
    set_export_cleanup(nullptr);
    xfree(run.buffer);
    xfree(settings.ranges.ranges);
    settings.ranges = RangeList{};
    if (!settings.quiet)
        write_summary(&run);
    return run.failed ? exit_trouble : exit_done;
}
