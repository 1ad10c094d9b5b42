// The command line of quastorn-export.
#ifndef QUASTORN_EXPORT_COMMAND_H
#define QUASTORN_EXPORT_COMMAND_H

#include "export/writer.h"

// Reads the command line into the settings and returns true when the run goes on; false with the exit
// status set after --help or --version, which it prints itself, or after a usage error.
bool parse_export_command(int argc, char **argv, ExportSettings *settings, int *status);

// Parses a time-zone offset of the form +HHMM, -HHMM, +HH:MM or -HH:MM into minutes; false when it is malformed.
bool parse_utc_offset(const char *text, int *minutes);

#endif
