// The command line of quastorn-export.
#ifndef QUASTORN_EXPORT_COMMAND_H
#define QUASTORN_EXPORT_COMMAND_H

#include "export/writer.h"

// Outcome of reading the command line.
enum CommandOutcome { command_run, command_done, command_usage_error };

// Reads the command line into the settings; prints --help and --version itself.
CommandOutcome parse_export_command(int argc, char **argv, ExportSettings *settings);

// Parses a time-zone offset of the form +HHMM, -HHMM, +HH:MM or -HH:MM into minutes; false when it is malformed.
bool parse_utc_offset(const char *text, int *minutes);

#endif
