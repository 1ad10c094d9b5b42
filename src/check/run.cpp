// The command line of quastorn-check and the run around the two passes:
// the records in their order, then the BBS file in offset order.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>

#include "base/base_operands.h"
#include "charset/charset.h"
#include "check/check.h"
#include "check/run.h"
#include "util/command_line.h"
#include "util/memory.h"
#include "util/platform.h"
#include "util/stream.h"

#ifndef QUASTORN_VERSION
#define QUASTORN_VERSION "unknown"
#endif

namespace {

const char help_text[] =
    "Usage: quastorn-check [OPTION]... BASE\n"
    "Check a message base: report every damaged index record, every overlap of\n"
    "two records' bytes in the BBS file and every span of it that no record\n"
    "covers, one problem a line, then a summary.  BASE is the base name, or the\n"
    "path of its IDX or BBS file, in any case, or a directory that holds one\n"
    "base.  The base is only read.\n"
    "\n"
    "      --json           write the report as JSON Lines\n"
    "      --orphans=DIR    write each span that no record covers to a file\n"
    "                       DIR/orphan-OFFSET.bin and its text converted to UTF-8\n"
    "                       to DIR/orphan-OFFSET.utf8.txt (DIR and its parents are\n"
    "                       created when missing; no file is ever overwritten)\n"
    "  -q, --quiet          write the summary only\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n";

// Reads the command line into the settings and returns true when the run goes on; false with the exit
// status set after --help, --version or a usage error.
bool parse_command(int argc, char **argv, CheckSettings *settings, int *status)
{
    enum { json_option = 256, orphans_option };
    static const struct option long_options[] = {
        {"json", no_argument, nullptr, json_option},
        {"orphans", required_argument, nullptr, orphans_option},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    settings->json = false;
    settings->quiet = false;
    settings->orphan_dir = nullptr;
    opterr = 0;
    optind = 1;
    int option;
    while ((option = getopt_long(argc, argv, ":qhV", long_options, nullptr)) != -1) {
        switch (option) {
        case json_option: settings->json = true; break;
        case orphans_option:
            if (*optarg == '\0')
                return end_command(status, usage_error("%s", "the --orphans directory is empty"));
            settings->orphan_dir = optarg;
            break;
        case 'q': settings->quiet = true; break;
        case 'h': return end_command(status, print_to_standard_output(std::string(help_text) + exit_status_help));
        case 'V': return end_command(status, print_version());
        default: return end_command(status, option_usage_error(argv, option));
        }
    }
    if (optind >= argc)
        return end_command(status, usage_error("%s", "missing BASE operand"));
    if (optind + 1 < argc)
        return end_command(status, usage_error("extra operand '%s'", argv[optind + 1]));
    std::vector<BaseFileNames> bases;
    if (!take_base_operands({argv[optind]}, 1, &bases, status))
        return false;
    settings->idx_name = bases[0].idx;
    settings->bbs_name = bases[0].bbs;
    return true;
}

// The reason an input could not be opened: a directory opens but is refused without an error number.
const char *open_failure()
{
    return strerror(errno != 0 ? errno : EISDIR);
}

// Builds the conversion tables once per process.
bool converter_ready()
{
    static int ready = -1;
    if (ready < 0)
        ready = cp932_init() ? 1 : 0;
    return ready == 1;
}

Report report;

// Closes what the run opened and releases its blocks.
void end_run(CheckRun *run)
{
    if (run->idx >= 0)
        close_file(run->idx);
    if (run->bbs >= 0)
        close_file(run->bbs);
    xfree(run->spans);
    xfree(run->buffer);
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
    report_close_lines(run->report);
    report_flush(run->report);
    va_list args;
    va_start(args, format);
    program_vmessage("", format, args);
    va_end(args);
    end_run(run);
    finish(2);
}

int run_check(int argc, char **argv)
{
    command_start("quastorn-check", QUASTORN_VERSION);
    CheckSettings settings;
    int status;
    if (!parse_command(argc, argv, &settings, &status))
        return status;
    if (!converter_ready()) {
        check_message("iconv cannot convert from CP932 to UTF-8 on this system");
        return 2;
    }

    CheckRun run = {};
    run.settings = &settings;
    run.report = &report;
    run.idx = run.bbs = -1;
    errno = 0;
    run.bbs = open_for_reading(settings.bbs_name.c_str());
    if (run.bbs < 0) {
        check_message("cannot open the BBS file %s: %s", settings.bbs_name.c_str(), open_failure());
        return 2;
    }
    errno = 0;
    run.idx = open_for_reading(settings.idx_name.c_str());
    if (run.idx < 0) {
        check_message("cannot open the IDX file %s: %s", settings.idx_name.c_str(), open_failure());
        end_run(&run);
        return 2;
    }
    int64_t idx_length = file_length(run.idx);
    int64_t bbs_length = file_length(run.bbs);
    if (idx_length < 0 || bbs_length < 0) {
        check_message("cannot find the length of the %s file %s: %s", idx_length < 0 ? "IDX" : "BBS",
                      (idx_length < 0 ? settings.idx_name : settings.bbs_name).c_str(), strerror(errno));
        end_run(&run);
        return 2;
    }
    run.idx_length = static_cast<uint64_t>(idx_length);
    run.bbs_length = static_cast<uint64_t>(bbs_length);
    run.records = run.idx_length / index_record_size;
    if (run.records > UINT32_MAX) {
        check_message("the IDX file %s holds more than 4294967295 records", settings.idx_name.c_str());
        end_run(&run);
        return 2;
    }
    errno = 0;
    if (settings.orphan_dir != nullptr && make_directories(settings.orphan_dir) != 0) {
        check_message("cannot create the directory %s: %s", settings.orphan_dir, strerror(errno));
        end_run(&run);
        return 2;
    }

    report_open(&report, fileno(stdout), settings.json, settings.quiet, run.records, run.bbs_length,
                settings.orphan_dir != nullptr);
    if (run.records > SIZE_MAX / sizeof(Span))
        abnormal_termination();
    run.spans = static_cast<Span *>(xmalloc(static_cast<size_t>(run.records) * sizeof(Span)));
    run.buffer = static_cast<char *>(xmalloc(copy_buffer_size));

    check_records(&run);
    check_spans(&run);
    report_summary(&report, run.records, run.orphan_bytes);
    report_flush(&report);
    end_run(&run);

    if (report.out.failed) {
        check_message("cannot write standard output: %s", strerror(report.out.error));
        return 2;
    }
    if (run.orphan_write_failed)
        return 2;
    return report_problem_total(&report) > 0 ? 1 : 0;
}
