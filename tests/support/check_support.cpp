#include "check_support.h"

#include <algorithm>

#include <gtest/gtest.h>

RunResult run_quastorn_check(const std::vector<std::string> &args, const RunOptions &options)
{
    return run_command(QUASTORN_CHECK_BINARY, args, options);
}

RunResult parse_report(const std::string &report, bool quiet)
{
    TempDir dir;
    std::string path = dir / "report.jsonl";
    EXPECT_TRUE(write_file(path, report));
    std::vector<std::string> args{"-B", QUASTORN_CHECK_REPORT_CHECKER, path};
    if (quiet)
        args.push_back("--quiet");
    return run_command(QUASTORN_PYTHON3, args);
}

BaseBytes without_records(const BaseBytes &base, const std::vector<size_t> &positions)
{
    BaseBytes result = base;
    std::vector<size_t> sorted = positions;
    std::sort(sorted.rbegin(), sorted.rend());
    for (size_t position : sorted)
        result.idx.erase(position * 128, 128);
    return result;
}
