// Helpers for the tests of quastorn-export: run the built program and the
// Python checkers of tests/export that parse its output.
#ifndef QUASTORN_EXPORT_SUPPORT_H
#define QUASTORN_EXPORT_SUPPORT_H

#include <string>
#include <vector>

#include "test_support.h"

// Path of the built quastorn-export program.
std::string quastorn_export_path();

// Runs the built quastorn-export with the words.
RunResult run_quastorn_export(const std::vector<std::string> &args, const RunOptions &options = RunOptions());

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
