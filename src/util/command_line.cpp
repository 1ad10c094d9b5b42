// The command line shared by quastorn-export, quastorn-check and quastorn-search.
#include "util/command_line.h"

#include "util/progress.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <vector>

#include "charset/utf8.h"
#include "util/memory.h"
#include "util/option_errors.h"
#include "util/platform.h"

// Turns what a run has to say into text on standard error or standard output and hands back the
// exit status to end with. command_start stores the program name and version in two file-wide
// pointers that the message, usage and version functions read later, so it has to run before them.
// Messages go through program_vmessage, which formats, escapes and prefixes them; usage errors add
// a hint and return exit_trouble.
const char exit_status_help[] =
    "Exit status: 0 done (with no problem found, or a message found), 1 done with\n"
    "the answer no (problems found, or no message found), 2 a usage error or a\n"
    "file that cannot be read or written, 3 memory exhausted.\n";

namespace {

// Only the pointers are kept, so the strings given to command_start must outlive every later
// message.
const char *program_name = "quastorn";
const char *program_version = "unknown";

}  // namespace

void command_start(const char *program, const char *version)
{
    program_name = program;
    program_version = version;
    claim_standard_descriptors();
    handle_exhaustion_everywhere();
    ignore_broken_pipe();
    ignore_file_size_limit();
}

const char *command_program()
{
    return program_name;
}

std::string shown_text(const char *text)
{
    std::string shown;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + strlen(text);
    while (p < end) {
        size_t control = control_length(p, end);
        // Controls are tested first, because they are valid UTF-8 too and would otherwise be
        // copied as they stand.
        size_t length = control > 0 ? 0 : utf8_character_length(p, static_cast<size_t>(end - p));
        if (length > 0) {
            shown.append(reinterpret_cast<const char *>(p), length);
            p += length;
            continue;
        }
        // A byte that starts no character is escaped alone and decoding resumes at the next one:
        // ff becomes \xff.
        for (size_t i = 0; i < (control > 0 ? control : 1); i++) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02x", *p++);
            shown += escape;
        }
    }
    return shown;
}

void program_vmessage(const char *prefix, const char *format, va_list args)
{
    // Measuring uses up a va_list, so it runs on a copy and leaves args for the second pass.
    va_list again;
    va_copy(again, args);
    int size = vsnprintf(nullptr, 0, format, again);
    va_end(again);
    std::vector<char> text(size > 0 ? static_cast<size_t>(size) + 1 : 1, '\0');
    if (size > 0)
        vsnprintf(text.data(), text.size(), format, args);
    std::string line = std::string(program_name) + ": " + prefix + shown_text(text.data()) + "\n";
    progress_clear();
    fputs(line.c_str(), stderr);
    fflush(stderr);
}

void program_message(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    program_vmessage("", format, args);
    va_end(args);
}

int usage_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    program_vmessage("", format, args);
    va_end(args);
    fprintf(stderr, "Try '%s --help' for more information.\n", program_name);
    return exit_trouble;
}

int option_usage_error(char **argv, int result)
{
    return usage_error("%s", option_error_message(argv[optind - 1], result, optopt).c_str());
}

int print_to_standard_output(const std::string &text)
{
    // Cleared so that an old errno is not blamed for this write; if the failure sets none, EIO is
    // reported.
    errno = 0;
    fwrite(text.data(), 1, text.size(), stdout);
    if (fflush(stdout) == 0 && !ferror(stdout))
        return exit_done;
    program_message("cannot write standard output: %s", strerror(errno != 0 ? errno : EIO));
    clearerr(stdout);
    return exit_trouble;
}

int print_version()
{
    return print_to_standard_output(std::string(program_name) + " (quastorn) " + program_version + "\n");
}
