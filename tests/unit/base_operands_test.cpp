// The BASE operands: names in any case as DOS media leave them, and
// directories of bases, resolved over directories built from tables of names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/base_operands.h"
#include "test_support.h"

namespace {

// Each table row describes a directory to create, the operands handed to resolve_base_operands,
// and the bases, warnings and error that must come back. The single parameterized test builds the
// directory inside a fresh TempDir, puts its real path in place of each '@' in operands and
// messages, and compares whole vectors, so order and duplicates count. Expected bases stay
// relative because the test strips the directory from the returned paths first.
struct OperandCase {
    const char *name;
    std::vector<std::string> files;        // created empty in the directory; a name ending in '/' is a directory
    std::vector<std::string> operands;     // "@" stands for the directory itself
    // Compared only when error is empty, since the test returns before it looks at them otherwise.
    std::vector<std::string> bases;        // "IDX BBS NAME", paths after the directory's
    std::vector<std::string> warnings;     // "@/" stands for the directory and its slash
    std::string error;                     // empty: the operands resolve
};

const OperandCase operand_cases[] = {
    {"ExactNames", {"MAIN.IDX", "MAIN.BBS"}, {"@/MAIN"}, {"MAIN.IDX MAIN.BBS MAIN"}, {}, ""},
    {"EitherFile", {"MAIN.IDX", "MAIN.BBS"}, {"@/MAIN.BBS"}, {"MAIN.IDX MAIN.BBS MAIN"}, {}, ""},
    {"LowerCaseFiles", {"sample.idx", "sample.bbs"}, {"@/sample"}, {"sample.idx sample.bbs sample"}, {}, ""},
    {"MixedCaseFiles", {"Sample.Idx", "Sample.Bbs"}, {"@/sample"}, {"Sample.Idx Sample.Bbs Sample"}, {}, ""},
    {"UpperCaseOperand", {"sample.idx", "sample.bbs"}, {"@/SAMPLE.IDX"}, {"sample.idx sample.bbs sample"}, {}, ""},
    {"PartnerInOtherCase", {"MAIN.idx", "MAIN.BBS"}, {"@/MAIN.idx"}, {"MAIN.idx MAIN.BBS MAIN"}, {}, ""},
    {"ExactNameWins", {"MAIN.IDX", "main.idx", "MAIN.BBS"}, {"@/MAIN"}, {"MAIN.IDX MAIN.BBS MAIN"}, {}, ""},
    {"TwoVariants", {"main.idx", "Main.IDX", "MAIN.BBS"}, {"@/MAIN"}, {}, {},
     "@/Main.IDX and @/main.idx differ only in case: rename one of them"},
    {"MissingBaseKeepsItsNames", {"OTHER.IDX"}, {"@/NONE"}, {"NONE.IDX NONE.BBS NONE"}, {}, ""},
    {"Directory",
     {"chat.idx", "chat.bbs", "MAIN.IDX", "MAIN.BBS", "Sub1.Idx", "sub1.BBS", "LONE.IDX", "only.bbs", "notes.txt",
      "DIR.IDX/", "DIR.BBS"},
     {"@"},
     {"chat.idx chat.bbs chat", "MAIN.IDX MAIN.BBS MAIN", "Sub1.Idx sub1.BBS Sub1"},
     {"@/DIR.BBS has no IDX file beside it: skipped", "@/LONE.IDX has no BBS file beside it: skipped",
      "@/only.bbs has no IDX file beside it: skipped"},
     ""},
    {"DirectoryWithTwoVariants", {"MAIN.IDX", "main.idx", "MAIN.BBS"}, {"@"}, {}, {},
     "@/MAIN.IDX and @/main.idx differ only in case: rename one of them"},
    {"DirectoryWithoutBases", {"LONE.IDX"}, {"@"}, {}, {"@/LONE.IDX has no BBS file beside it: skipped"},
     "the directory @ holds no base (no IDX file with a BBS file beside it)"},
    {"SeveralOperands", {"b.idx", "b.bbs", "a.idx", "a.bbs", "X.IDX", "X.BBS"}, {"@/x", "@"},
     {"X.IDX X.BBS X", "a.idx a.bbs a", "b.idx b.bbs b", "X.IDX X.BBS X"}, {}, ""},
};

// GoogleTest finds this through the argument's namespace and shows the row's name instead of the
// raw bytes of the struct.
void PrintTo(const OperandCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string replaced(std::string text, const std::string &dir)
{
    // The search goes on behind the inserted path, so an '@' in the path itself is not replaced
    // again and the loop ends.
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
        text.replace(at, 1, dir);
    return text;
}

class BaseOperands : public ::testing::TestWithParam<OperandCase> {};

TEST_P(BaseOperands, ResolveToTheBasesOnDisk)
{
    const OperandCase &c = GetParam();
    TempDir dir;
    for (const std::string &file : c.files) {
        if (file.back() == '/')
            ASSERT_EQ(mkdir((dir / file).c_str(), 0755), 0);
        else
            ASSERT_TRUE(write_file(dir / file, ""));
    }
    std::vector<std::string> operands;
    for (const std::string &operand : c.operands)
        operands.push_back(replaced(operand, dir.path));
    ResolvedBases resolved;
    // EXPECT rather than ASSERT, so that a wrong result still shows the error text and the
    // warnings below.
    EXPECT_EQ(resolve_base_operands(operands, &resolved), c.error.empty());
    EXPECT_EQ(resolved.error, replaced(c.error, dir.path));
    std::vector<std::string> warnings;
    for (const std::string &warning : c.warnings)
        warnings.push_back(replaced(warning, dir.path));
    // Warnings are compared for failing rows too: DirectoryWithoutBases expects one beside its
    // error.
    EXPECT_EQ(resolved.warnings, warnings);
    if (!c.error.empty())
        return;
    std::vector<std::string> bases;
    for (const BaseFileNames &base : resolved.bases) {
        std::string prefix = dir.path + "/";
        EXPECT_EQ(base.idx.compare(0, prefix.size(), prefix), 0) << base.idx;
        EXPECT_EQ(base.bbs.compare(0, prefix.size(), prefix), 0) << base.bbs;
        bases.push_back(base.idx.substr(prefix.size()) + " " + base.bbs.substr(prefix.size()) + " " + base.name);
    }
    EXPECT_EQ(bases, c.bases);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, BaseOperands, ::testing::ValuesIn(operand_cases),
                         [](const ::testing::TestParamInfo<OperandCase> &info) { return std::string(info.param.name); });

}  // namespace
