// The program-wide settings and the error and warning reports: all that the
// message base, the layouts and the attachment extractor take from the
// command line.
#ifndef QUASTORN_SETTINGS_H
#define QUASTORN_SETTINGS_H

// The program-wide option values and file names, filled before the record loop runs.
struct Settings {
    char *idx_name;
    char *bbs_name;
    char *script_name;
    char *bindat_dir;
    int titles_only;
    int text_output;
    int write_binary_files;
    int include_logically_deleted;
    int include_physically_deleted;
    int compatible_layout;
    int utf8;  // -u: output in UTF-8, command-line words and binary data file names taken as UTF-8
};

// The one Settings record of the program.
extern Settings settings;

// Writes the program's error prefix and the formatted message to standard error.
void report_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes the program's warning prefix and the formatted message to standard error.
void report_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
