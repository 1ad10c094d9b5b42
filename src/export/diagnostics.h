// The export's messages on standard error.
#ifndef QUASTORN_EXPORT_DIAGNOSTICS_H
#define QUASTORN_EXPORT_DIAGNOSTICS_H

// Writes "quastorn-export: warning: " and the formatted message with a line feed to standard error.
void export_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes "quastorn-export: " and the message, then ends the program with status 1.
[[noreturn]] void export_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
