// Helpers for the tests of quastorn-check: run the built program, parse its
// JSON Lines with Python's json, and bases with records taken out of them.
#ifndef QUASTORN_CHECK_SUPPORT_H
#define QUASTORN_CHECK_SUPPORT_H

#include <string>
#include <vector>

#include "test_support.h"

// Runs the built quastorn-check with the words.
RunResult run_quastorn_check(const std::vector<std::string> &args, const RunOptions &options = RunOptions());

// Parses a JSON Lines report with Python's json, checks every member and the
// summary's counts, and returns the objects as Python writes them back, one a
// line; -q reports (summary only) are checked with quiet.
RunResult parse_report(const std::string &report, bool quiet = false);

// Returns the base with the index records of the messages at the positions
// (from 0) taken out: their bytes stay in the BBS file, covered by no record.
BaseBytes without_records(const BaseBytes &base, const std::vector<size_t> &positions);

#endif
