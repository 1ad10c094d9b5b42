// The export's messages on standard error, and its ways out after an error.
#ifndef QUASTORN_EXPORT_DIAGNOSTICS_H
#define QUASTORN_EXPORT_DIAGNOSTICS_H

// Names the base that the messages after it are about (null: none), for a run of several bases.
void set_export_context(const char *base);

// Writes "quastorn-export: warning: " and the formatted message with a line feed to standard error.
void export_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes "quastorn-export: " and the formatted message with a line feed to standard error.
void export_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes "quastorn-export: " and a line of news, such as the summary of a run, to standard error.
void export_note(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes "quastorn-export: " and the message, then ends the program with status 2.
[[noreturn]] void export_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Ends the program with the status and no message.
[[noreturn]] void export_exit(int status);

// Writes "quastorn-export: memory exhausted" and ends the program with status 3.
[[noreturn]] void export_memory_exhausted();

// Sets what runs once before the program ends after an error, before its message:
// the run sends its finished records and removes its temporary file.
void set_export_cleanup(void (*cleanup)());

#endif
