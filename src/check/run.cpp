// The command line of quastorn-check and the run around the two passes:
// the records in their order, then the BBS file in offset order.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

#include "base/base_operands.h"
#include "charset/charset.h"
#include "check/check.h"
#include "check/run.h"
#include "util/command_line.h"
#include "util/memory.h"
#include "util/platform.h"
#include "util/progress.h"
#include "util/stream.h"

#ifndef QUASTORN_VERSION
// The build can define another value beforehand; without one, command_start is given this text.
#define QUASTORN_VERSION "unknown"
#endif

namespace {

// The text ends in a blank line because the help option appends exit_status_help directly to it.
const char help_text[] =
    "Usage: quastorn-check [OPTION]... BASE...\n"
    "Check message bases: report every damaged index record, every overlap of\n"
    "two records' bytes in the BBS file and every span of it that no record\n"
    "covers, one problem a line, then a summary.  BASE is the base name, or the\n"
    "path of its IDX or BBS file, in any case, or a directory of bases (every\n"
    "IDX/BBS pair in it); with several, each base's report is headed by its\n"
    "name.  The bases are only read.\n"
    "\n"
    "      --json           write the report as JSON Lines\n"
    "      --orphans=DIR    write each span that no record covers to a file\n"
    "                       DIR/orphan-OFFSET.bin and its text converted to UTF-8\n"
    "                       to DIR/orphan-OFFSET.utf8.txt (DIR and its parents are\n"
    "                       created when missing; no file is ever overwritten);\n"
    "                       with several bases, in DIR/NAME for each base\n"
    "  -q, --quiet          write the summary only\n"
    "      --progress       show the progress on standard error even when it is\n"
    "                       no terminal\n"
    "      --no-progress    never show the progress (by default it is shown when\n"
    "                       standard error is a terminal)\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n";

// Reads the command line into the settings and returns true when the run goes on; false with the exit
// status set after --help, --version or a usage error.
bool parse_command(int argc, char **argv, CheckSettings *settings, int *status)
{
    // Values from 256 up lie above any single character, so options with only a long form cannot
    // collide with 'q', 'h' and 'V', nor with the '?' and ':' that getopt_long returns for errors.
    enum { json_option = 256, orphans_option, progress_option, no_progress_option };
    static const struct option long_options[] = {
        {"json", no_argument, nullptr, json_option},
        {"orphans", required_argument, nullptr, orphans_option},
        {"quiet", no_argument, nullptr, 'q'},
        {"progress", no_argument, nullptr, progress_option},
        {"no-progress", no_argument, nullptr, no_progress_option},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // run_check passes the settings in without initial values, so each option needs its default
    // here, before the loop overrides it.
    settings->json = false;
    settings->quiet = false;
    settings->orphan_dir = nullptr;
    settings->progress = progress_auto;
    // Silences getopt_long's own messages. With the colon that opens the option string, a missing
    // argument comes back as ':' and an unknown option as '?'; both reach the default case, which
    // words the error.
    opterr = 0;
    optind = 1;
    int option;
    while ((option = getopt_long(argc, argv, ":qhV", long_options, nullptr)) != -1) {
        switch (option) {
        case json_option: settings->json = true; break;
        case orphans_option:
            // An empty directory must stop here: check_base calls back() on this name when it adds
            // a base's own directory, and that is undefined on an empty string.
            if (*optarg == '\0')
                return end_command(status, usage_error("%s", "the --orphans directory is empty"));
            // The pointer leads into argv, which lasts as long as the process, so no copy is
            // needed. When the option is repeated, the last one wins.
            settings->orphan_dir = optarg;
            break;
        case 'q': settings->quiet = true; break;
        case progress_option: settings->progress = progress_always; break;
        case no_progress_option: settings->progress = progress_never; break;
        case 'h': return end_command(status, print_to_standard_output(std::string(help_text) + exit_status_help));
        case 'V': return end_command(status, print_version());
        default: return end_command(status, option_usage_error(argv, option));
        }
    }
    if (optind >= argc)
        return end_command(status, usage_error("%s", "missing BASE operand"));
    std::vector<std::string> operands(argv + optind, argv + argc);
    if (!take_base_operands(operands, SIZE_MAX, &settings->bases, status))
        return false;
    // Bases are counted here, not operands: a single directory operand can yield several bases and
    // so turn the headings on.
    settings->headed = settings->bases.size() > 1;
    return true;
}

// The reason an input could not be opened: a directory opens but is refused without an error number.
const char *open_failure()
{
    // Callers clear errno before opening; otherwise a value left by an earlier call would be shown
    // in place of "is a directory".
    return strerror(errno != 0 ? errno : EISDIR);
}

// Builds the conversion tables once per process.
bool converter_ready()
{
    // -1 means not tried yet, 0 failed, 1 ready; a failure is remembered too, so cp932_init runs
    // at most once.
    static int ready = -1;
    if (ready < 0)
        ready = cp932_init() ? 1 : 0;
    return ready == 1;
}

// Shared by all bases of the run: run_check opens it once, and check_base begins and summarizes
// each base's part in it.
Report report;

// Closes what the run opened and releases its blocks.
void end_run(CheckRun *run)
{
    // check_base sets both descriptors to -1 before the first open, so this works from whichever
    // step gives up.
    if (run->idx >= 0)
        close_file(run->idx);
    if (run->bbs >= 0)
        close_file(run->bbs);
    xfree(run->spans);
    xfree(run->buffer);
    // With the members reset, a second call cannot close a descriptor number that has since been
    // given to another file.
    run->idx = run->bbs = -1;
    run->spans = nullptr;
    run->buffer = nullptr;
}

}  // namespace

void check_message(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    program_vmessage("", format, args);
    va_end(args);
}

void check_fatal(CheckRun *run, const char *format, ...)
{
    // Text lines still open are held in the groups, not yet in the output, so they must be closed
    // before the flush or the findings made so far would be lost. No summary follows.
    report_close_lines(run->report);
    report_flush(run->report);
    va_list args;
    va_start(args, format);
    program_vmessage("", format, args);
    va_end(args);
    end_run(run);
    finish(2);
}

namespace {

// Returns the name that heads a base's report: its IDX file's path without the extension.
std::string base_heading(const BaseFileNames &base)
{
    // Only the last dot counts: "bases/talk.old.idx" is headed "bases/talk.old".
    size_t dot = base.idx.rfind('.');
    return dot == std::string::npos ? base.idx : base.idx.substr(0, dot);
}

// Checks one base and writes its report; returns the base's exit status.  A
// base that cannot be opened gets a message on standard error and no report.
int check_base(const CheckSettings *settings, const BaseFileNames *base)
{
    CheckRun run = {};
    run.settings = settings;
    run.base = base;
    run.report = &report;
    // Zero is a valid descriptor, so the zeroed run needs -1 to mark both files as not open.
    run.idx = run.bbs = -1;
    errno = 0;
    run.bbs = open_for_reading(base->bbs.c_str());
    if (run.bbs < 0) {
        check_message("cannot open the BBS file %s: %s", base->bbs.c_str(), open_failure());
        return exit_trouble;
    }
    errno = 0;
    run.idx = open_for_reading(base->idx.c_str());
    if (run.idx < 0) {
        check_message("cannot open the IDX file %s: %s", base->idx.c_str(), open_failure());
        end_run(&run);
        return exit_trouble;
    }
    int64_t idx_length = file_length(run.idx);
    int64_t bbs_length = file_length(run.bbs);
    if (idx_length < 0 || bbs_length < 0) {
        check_message("cannot find the length of the %s file %s: %s", idx_length < 0 ? "IDX" : "BBS",
                      (idx_length < 0 ? base->idx : base->bbs).c_str(), strerror(errno));
        end_run(&run);
        return exit_trouble;
    }
    run.idx_length = static_cast<uint64_t>(idx_length);
    run.bbs_length = static_cast<uint64_t>(bbs_length);
    // The division drops an incomplete record at the end; idx_length keeps the full size, from
    // which the leftover bytes can still be told.
    run.records = run.idx_length / index_record_size;
    // Span stores its record in 32 bits, so a larger count could not be represented there.
    if (run.records > UINT32_MAX) {
        check_message("the IDX file %s holds more than 4294967295 records", base->idx.c_str());
        end_run(&run);
        return exit_trouble;
    }
    // With several bases each one's orphans go to a directory of its own under DIR.
    std::string orphan_dir;
    if (settings->orphan_dir != nullptr) {
        orphan_dir = settings->orphan_dir;
        // For the base "talk", both "out" and "out/" give "out/talk".
        if (settings->headed)
            orphan_dir += (orphan_dir.back() == '/' ? "" : "/") + base->name;
        errno = 0;
        if (make_directories(orphan_dir.c_str()) != 0) {
            check_message("cannot create the directory %s: %s", orphan_dir.c_str(), strerror(errno));
            end_run(&run);
            return exit_trouble;
        }
        // Borrows the local string's characters, so orphan_dir has to stay unchanged until
        // check_spans is done.
        run.orphan_dir = orphan_dir.c_str();
    }

    // Kept in a named string because the report takes a plain pointer; a temporary's characters
    // would be gone after the call.
    std::string heading = base_heading(*base);
    report_begin_base(&report, run.records, run.bbs_length, run.orphan_dir != nullptr,
                      settings->headed ? heading.c_str() : nullptr);
    // Guards the multiplication below where size_t has 32 bits: at 24 bytes a span, more than
    // 178956970 records would wrap it and leave the block too small.
    if (run.records > SIZE_MAX / sizeof(Span))
        abnormal_termination();
    // A record claims at most one span, its text and attachment together, so the record count is
    // room enough.
    run.spans = static_cast<Span *>(xmalloc(static_cast<size_t>(run.records) * sizeof(Span)));
    run.buffer = static_cast<char *>(xmalloc(copy_buffer_size));

    progress_stage("records", run.records);
    check_records(&run);
    progress_end();
    // Must follow check_records, which collects the spans sorted here, and precede the summary,
    // which needs the orphan bytes this pass adds up.
    check_spans(&run);
    report_summary(&report, run.records, run.orphan_bytes);
    report_flush(&report);
    end_run(&run);
    // Tested only after the summary, so a failed orphan file leaves the report complete but
    // outranks any problems found.
    if (run.orphan_write_failed)
        return exit_trouble;
    // Orphan spans count as problems too, so a base whose records are all sound can still end with
    // exit_negative.
    return report_problem_total(&report) > 0 ? exit_negative : exit_done;
}

}  // namespace

int run_check(int argc, char **argv)
{
    command_start("quastorn-check", QUASTORN_VERSION);
    CheckSettings settings;
    int status;
    if (!parse_command(argc, argv, &settings, &status))
        return status;
    progress_setup("quastorn-check", settings.progress);
    // Comes before any base is opened, since both passes convert text.
    if (!converter_ready()) {
        check_message("iconv cannot convert from CP932 to UTF-8 on this system");
        return exit_trouble;
    }

    report_open(&report, fileno(stdout), settings.json, settings.quiet);
    // The status of the run is the worst of its bases'.
    status = exit_done;
    for (const BaseFileNames &base : settings.bases) {
        int base_status = check_base(&settings, &base);
        // Relies on the statuses rising with severity. A base in trouble does not stop the ones
        // after it; only a failed standard output does.
        if (base_status > status)
            status = base_status;
        if (report.out.failed)
            break;
    }
    // Overrides the bases' statuses, as the report is incomplete; the error number is the one kept
    // with the output, since errno may have changed by now.
    if (report.out.failed) {
        check_message("cannot write standard output: %s", strerror(report.out.error));
        return exit_trouble;
    }
    return status;
}
