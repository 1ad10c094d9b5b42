// Helpers for the tests of quastorn-check: run the built program, parse its
// JSON Lines with Python's json, and bases with records taken out of them.
#ifndef QUASTORN_CHECK_SUPPORT_H
#define QUASTORN_CHECK_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

// Runs the built quastorn-check with the words.
RunResult run_quastorn_check(const std::vector<std::string> &args, const RunOptions &options = RunOptions());

// Path of the built quastorn-check program.
std::string quastorn_check_path();

// Parses a JSON Lines report with Python's json, checks every member and the
// summary's counts, and returns the objects as Python writes them back, one a
// line; -q reports (summary only) are checked with quiet, the reports of
// several bases in one stream with several.
RunResult parse_report(const std::string &report, bool quiet = false, bool several = false);

// Returns the base with the index records of the messages at the positions
// (from 0) taken out: their bytes stay in the BBS file, covered by no record.
BaseBytes without_records(const BaseBytes &base, const std::vector<size_t> &positions);

// The problem codes in the order of the summary's counts (plain arrays, so
// that tables of cases may use them while the program starts).
const size_t problem_code_total = 13;
extern const char *const problem_codes[problem_code_total];

// What the summary advises for each problem code, word for word, in the order of the codes.
extern const char *const check_advice[problem_code_total];

// The advice on the problems in deleted records, of which there are the count.
std::string deleted_advice(int deleted);

// The lines after the text summary: "next: CODE: ..." for each code counted, then on the deleted records.
std::string next_lines(const std::map<std::string, int> &counts, int deleted = 0);

// The JSON summary line: every code's count (zero where none is given), the orphan bytes and the advice.
std::string json_summary(uint64_t records, const std::map<std::string, int> &counts, uint64_t orphan_bytes = 0,
                         int deleted = 0);

#endif
