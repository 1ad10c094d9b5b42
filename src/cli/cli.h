// The command line and driver: program-wide settings, diagnostics, the
// option scanner, range scripts and the record loop.  The settings and the
// reports that the lower layers use are in cli/settings.h.
#ifndef QUASTORN_CLI_H
#define QUASTORN_CLI_H

#include <cstdint>

#include "base/walk.h"
#include "cli/settings.h"
#include "util/stream.h"
#include "util/text_input.h"

// The one RangeList of the program.
extern RangeList range_list;

// Runs the program on its command-line words and returns its exit status.
int run_program(int argc, char **argv);

// Restores the settings, the range list and the option scanner to their state at start.
void reset_program_state();

// Writes the usage text to standard error and ends the program with status 1.
[[noreturn]] void show_usage();

// Writes the banner line to standard error.
void show_banner();

// Writes the usage text with every option to standard output.
void show_help();

// Writes the program name and version to standard output.
void show_version();

// Index of the next word the option scanner examines; after the end, of the first positional word.
extern int option_index;

// The argument of the option letter just returned.
extern char *option_argument;

// Returns the next option letter, '?' after writing a message, or -1 at the end of the options.
int next_option(char **words, const char *option_string);

// Appends the ranges of one script text to the range list; returns 0 when it is valid, 1 when it is not.
int parse_script(const char *text);

// Writes the invalid-script message for status 1.
void report_script_error(int status);

// Reads the next line with its line feed from the text input; null at its end.
char *read_line(TextInput *input);

// The conversion of both streams to UTF-8 with Unix line ends.
extern const StreamFilter utf8_stream_filter;

// Sends everything written from now on through utf8_stream_filter, afresh; false when iconv knows no CP932.
bool start_utf8_output();

// Walks every selected message of the IDX file and hands it to the outputs.
void process_ranges();

#endif
