/*
 * Runs the built quastorn-check and a Python parser for its report, and builds the summaries a
 * test compares with that output. The codes and the advice are two parallel arrays: next_lines and
 * json_summary walk them by one index, so the array order is the output order. Both take the
 * wording on deleted records from deleted_advice and put it after the codes.
 */
#include "check_support.h"

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

std::string quastorn_check_path()
{
    return QUASTORN_CHECK_BINARY;
}

RunResult run_quastorn_check(const std::vector<std::string> &args, const RunOptions &options)
{
    return run_command(QUASTORN_CHECK_BINARY, args, options);
}

RunResult parse_report(const std::string &report, bool quiet, bool several)
{
    TempDir dir;
    std::string path = dir / "report.jsonl";
    // A failed write marks the test as failed but does not stop it; the parser still runs on the
    // path.
    EXPECT_TRUE(write_file(path, report));
    std::vector<std::string> args{"-B", QUASTORN_CHECK_REPORT_CHECKER, path};
    if (quiet)
        args.push_back("--quiet");
    if (several)
        args.push_back("--bases");
    return run_command(QUASTORN_PYTHON3, args);
}

BaseBytes without_records(const BaseBytes &base, const std::vector<size_t> &positions)
{
    BaseBytes result = base;
    std::vector<size_t> sorted = positions;
    // Sorting through reverse iterators gives descending order, so an erase never shifts a record
    // still to be taken out: for 0 and 2, bytes 256 to 383 go first, then 0 to 127. The positions
    // must be distinct, as a repeated one would also take the record that moved into its place.
    std::sort(sorted.rbegin(), sorted.rend());
    for (size_t position : sorted)
        result.idx.erase(position * 128, 128);
    return result;
}

const char *const problem_codes[problem_code_total] = {
    "partial_record", "beyond_32767", "text_past_end", "attachment_past_end", "overlap",
    "invalid_date",   "reply_missing", "reply_forward", "attachment_name",     "attachment_flag",
    "unknown_flags",  "not_cp932",     "orphan"};

// Entry i belongs to problem_codes[i]. Adjacent literals join, so a comma lost between two entries
// shifts the later ones. json_summary copies the text unescaped, so it must hold no quote or
// backslash.
const char *const check_advice[problem_code_total] = {
    "the IDX file's last record is incomplete; quastorn-export reads the whole records before it",
    "quastorn reaches records 1 to 32767 only; quastorn-export reads every record (-s 32768- for the "
    "rest)",
    "the BBS file was cut short; quastorn-export writes what it holds of each text and warns of each "
    "cut; look for a longer copy of the BBS file",
    "the BBS file was cut short; quastorn-export -a DIR writes what it holds of each attachment "
    "and warns of each cut",
    "two records claim the same bytes, often a deleted message and the one written over it; export with "
    "--deleted all to see both",
    "quastorn-export warns of each, writes no posting time and keeps the stored fields",
    "quastorn-export starts a thread at each message that answers a record the base does not have",
    "quastorn-export starts a thread at each message that answers a later record",
    "quastorn-export -a DIR names each file after the last part of the stored name, inside DIR",
    "quastorn-export goes by the attachment flag alone",
    "quastorn-export ignores the bits without a meaning",
    "quastorn-export writes U+FFFD for each byte sequence that is no CP932; the texts may be damaged or "
    "in another encoding",
    "recover the lost texts with --orphans DIR, which writes each span raw and converted to UTF-8",
};

std::string deleted_advice(int deleted)
{
    return std::to_string(deleted) + (deleted == 1 ? " problem is" : " problems are") +
           " in deleted records, which quastorn-export leaves out; --deleted all exports them too";
}

std::string next_lines(const std::map<std::string, int> &counts, int deleted)
{
    // Being in the map is what counts here, not the value: a code given with 0 still gets its
    // line. A key outside problem_codes is ignored.
    std::string lines;
    for (size_t i = 0; i < problem_code_total; i++)
        if (counts.count(problem_codes[i]) > 0)
            lines += "next: " + std::string(problem_codes[i]) + ": " + check_advice[i] + "\n";
    return lines + (deleted > 0 ? "next: deleted: " + deleted_advice(deleted) + "\n" : "");
}

std::string json_summary(uint64_t records, const std::map<std::string, int> &counts, uint64_t orphan_bytes,
                         int deleted)
{
    std::string line = "{\"summary\":{\"records\":" + std::to_string(records) + ",\"problems\":{";
    for (size_t i = 0; i < problem_code_total; i++) {
        auto found = counts.find(problem_codes[i]);
        line += std::string(i > 0 ? "," : "") + "\"" + problem_codes[i] + "\":" +
                std::to_string(found == counts.end() ? 0 : found->second);
    }
    line += "},\"orphan_bytes\":" + std::to_string(orphan_bytes) + ",\"next\":{";
    // Stays empty until the first advice is written, so the deleted entry gets a comma only when a
    // code came before it.
    const char *separator = "";
    for (size_t i = 0; i < problem_code_total; i++) {
        if (counts.count(problem_codes[i]) > 0) {
            line += std::string(separator) + "\"" + problem_codes[i] + "\":\"" + check_advice[i] + "\"";
            separator = ",";
        }
    }
    if (deleted > 0)
        line += std::string(separator) + "\"deleted\":\"" + deleted_advice(deleted) + "\"";
    // Closes next, summary and the outer object.
    return line + "}}}\n";
}
