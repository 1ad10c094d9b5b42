// quastorn-export when iconv_open fails: for want of memory it is memory
// exhaustion (status 3), for want of the conversion it is an error of its own.
// The failure comes from a small library preloaded into the program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "export_support.h"

namespace {

struct IconvFailure {
    const char *error;
    std::string message;
    int status;
};

class ConverterFailures : public ::testing::TestWithParam<IconvFailure> {};

TEST_P(ConverterFailures, AreReportedByTheirCause)
{
    TempDir dir;
    ASSERT_TRUE(write_base(dir / "B", build_base({Message()})));
    RunOptions options;
    options.env = {std::string("LD_PRELOAD=") + ICONV_OPEN_FAILURE_LIBRARY,
                   std::string("QUASTORN_TEST_ICONV_ERROR=") + GetParam().error};
    // Under AddressSanitizer its runtime must come first; the preloaded library is the only exception.
    const char *asan = getenv("ASAN_OPTIONS");
    options.env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
    RunResult r = run_quastorn_export({"-o", dir / "out", dir / "B"}, options);
    EXPECT_EQ(r.err, GetParam().message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(read_file(dir / "out"), "<missing>");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ConverterFailures,
    ::testing::Values(IconvFailure{"ENOMEM", "quastorn-export: memory exhausted\n", 3},
                      IconvFailure{"EINVAL", "quastorn-export: iconv cannot convert from CP932 to UTF-8 on this system\n",
                                   2}),
    [](const ::testing::TestParamInfo<IconvFailure> &info) { return std::string(info.param.error); });

}  // namespace
