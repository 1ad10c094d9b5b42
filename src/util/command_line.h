// The command line that quastorn-export, quastorn-check and quastorn-search
// share: the start of the process, the one exit-status table, messages on
// standard error with every name shown safely, usage errors in one wording,
// and --help and --version.
#ifndef QUASTORN_UTIL_COMMAND_LINE_H
#define QUASTORN_UTIL_COMMAND_LINE_H

#include <cstdarg>
#include <string>

// The exit statuses of the three programs, as their manual pages list them.
enum ExitStatus {
    exit_done = 0,                 // done: check found no problem, search found a message
    exit_negative = 1,             // done, and the answer is no: check found problems, search found no message
    exit_trouble = 2,              // a usage error, or an input or output that could not be read or written
    exit_out_of_memory = 3,        // memory exhausted
};

// The exit statuses as each program's --help ends with them.
extern const char exit_status_help[];

// Prepares the process for the program and keeps its name and version for every message: opens
// /dev/null on each closed descriptor of 0, 1 and 2, and lets writes to a closed pipe or past the
// file-size limit fail with an error instead of ending the program.  Called first in a run.
void command_start(const char *program, const char *version);

// Returns the program's name given to command_start.
const char *command_program();

// Returns the text with C0 controls, DEL, the UTF-8 of C1 controls and every byte that begins no UTF-8
// character shown as \xNN, so that no name a user or a base gave can move a terminal's cursor.
std::string shown_text(const char *text);

// Writes "PROGRAM: ", the prefix and the formatted message, shown safely, and a line feed to standard error.
void program_vmessage(const char *prefix, const char *format, va_list args);

// Writes "PROGRAM: " and the formatted message, shown safely, with a line feed to standard error.
void program_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes the usage error and the hint to --help to standard error; returns exit_trouble.
int usage_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes the usage error for getopt_long's result ':' (a missing argument) or '?' (an unknown option,
// or an argument not allowed) about the word it stopped at; returns exit_trouble.
int option_usage_error(char **argv, int result);

// Sets the exit status of a command line that ends the run before it starts and returns false, for
// the readers of a command line that return whether the run goes on.
inline bool end_command(int *status, int value)
{
    *status = value;
    return false;
}

// Writes the text, a help or the version, to standard output; returns exit_done, or exit_trouble after
// a message when it cannot be written.
int print_to_standard_output(const std::string &text);

// Writes the version line, "PROGRAM (quastorn) VERSION", to standard output; returns as print_to_standard_output.
int print_version();

#endif
