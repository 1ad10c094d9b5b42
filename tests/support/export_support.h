// Helpers for the tests of quastorn-export: run the built program and the
// Python checkers of tests/export that parse its output.
#ifndef QUASTORN_EXPORT_SUPPORT_H
#define QUASTORN_EXPORT_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "test_support.h"

// Path of the built quastorn-export program.
std::string quastorn_export_path();

// Runs the built quastorn-export with the words.  The time in the summary that ends a
// successful run ("written in 0.02 s") is the one figure that changes from run to run:
// it comes back as "#.##", so that everything else is compared byte for byte.
RunResult run_quastorn_export(const std::vector<std::string> &args, const RunOptions &options = RunOptions());

// The run with the time of its summary line shown as "#.##", as run_quastorn_export gives it.
RunResult summary_time_masked(RunResult run);

// Runs the program with standard error on a terminal in raw mode and standard output in the
// file, or on the same terminal when the file is empty; out holds every byte the terminal received.
RunResult run_in_terminal(const std::string &program, const std::vector<std::string> &args,
                          const std::string &stdout_file = "");

// The bytes of a terminal with each stretch of progress drawings shown as one "[PROGRAM: TOTAL ITEMS]"
// (the count done, the share and the rate dropped, "[PROGRAM: ITEMS]" for a stage without a
// total) and each clearing of the line as "<clear>"; anything that fits neither stays as it was.
std::string progress_shown(const std::string &terminal);

// The summary line of a successful run as run_quastorn_export leaves it: "quastorn-export: ",
// the counts up to the bytes ("2 messages, 1 attachment; 2 lines, "), the bytes and
// "written in #.## s"; for sqlite, whose counts end in the rows, the database's bytes follow the time.
std::string export_summary(const std::string &counts, uint64_t bytes);
std::string sqlite_summary(const std::string &counts, uint64_t database_bytes);

// The summary of an html export into the directory: the counts up to the threads and attachments
// ("5 messages, 4 threads, 5 attachments"), then the regular files below the directory and their bytes.
std::string archive_summary(const std::string &counts, const std::string &dir);

// The number with a comma between groups of three digits, as the summary writes it.
std::string grouped(uint64_t value);

// The grouped number and the noun, in the plural unless the number is one: "1,234 lines".
std::string counted(uint64_t count, const std::string &noun);

// A quastorn-export running in the background, its standard error going to a file.
struct BackgroundExport {
    pid_t pid = -1;
    std::string err_path;
};

// Starts quastorn-export with the words, standard error to err_path; with hangup_ignored it starts
// with SIGHUP ignored, as nohup starts a program.  False when it cannot be started.
bool start_export(BackgroundExport *run, const std::vector<std::string> &args, const std::string &err_path,
                  bool hangup_ignored = false);

// Waits for the background run to end; returns its standard error and its status (128 + N when
// signal N ended it).
RunResult finish_export(BackgroundExport *run);

// Polls the condition every half millisecond for up to 20 seconds; returns whether it came to hold.
bool wait_until(const std::function<bool()> &holds);

// Returns the names in the directory, sorted, without . and ..
std::vector<std::string> directory_names(const std::string &dir);

// Runs a checker script of tests/export (check_jsonl.py or check_mbox.py) on the file.
RunResult run_checker(const std::string &script, const std::string &file);

// Runs a Python program text with the words as sys.argv[1:].
RunResult run_python(const std::string &program, const std::vector<std::string> &args = {});

// Exports with -F format into a file of the directory, expects status 0 and
// nothing on standard output, and returns what the format's checker shows of
// the file; the run's result goes to run when it is given.
std::string export_and_check(const TempDir &dir, const std::string &format, std::vector<std::string> args,
                             RunResult *run = nullptr);

// The text as a mail program reads a body back: CR LF and a lone CR become LF, and a last line gets its LF.
std::string line_ends_normalised(const std::string &text);

// The UTF-8 text as the checkers print it: backslashes and control characters escaped.
std::string shown(const std::string &utf8);

#endif
