// The file names of a base given by its name or by the path of either file.
#include "base/base.h"

// Returns whether the extension is the upper-case one given, in any case.
static bool equal_ignoring_case(const std::string &a, const char *upper)
{
    size_t i = 0;
    for (; i < a.size() && upper[i] != '\0'; i++)
        if ((a[i] >= 'a' && a[i] <= 'z' ? a[i] - 32 : a[i]) != upper[i])
            return false;
    return i == a.size() && upper[i] == '\0';
}

BaseFileNames derive_base_file_names(const char *base)
{
    std::string name = base;
    size_t slash = name.rfind('/');
    size_t component = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.rfind('.');
    std::string stem = name;
    std::string idx_extension = ".IDX";
    std::string bbs_extension = ".BBS";
    if (dot != std::string::npos && dot >= component) {
        std::string extension = name.substr(dot);
        if (equal_ignoring_case(extension, ".IDX") || equal_ignoring_case(extension, ".BBS")) {
            stem = name.substr(0, dot);
            if (extension == ".idx" || extension == ".bbs") {
                idx_extension = ".idx";
                bbs_extension = ".bbs";
            }
        }
    }
    return BaseFileNames{stem + idx_extension, stem + bbs_extension, stem.substr(component)};
}
