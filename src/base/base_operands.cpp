// The BASE operands: base names, IDX or BBS paths and directories of bases.
#include "base/base_operands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "util/command_line.h"
#include "util/platform.h"
#include "util/sjis.h"

namespace {

// The name with its ASCII letters in upper case, the bytes of a Shift-JIS double-byte character left alone.
std::string folded(const std::string &name)
{
    std::string upper = name;
    for (size_t i = 0; i < upper.size(); i++) {
        unsigned char b = static_cast<unsigned char>(upper[i]);
        if (is_sjis_lead(b) && i + 1 < upper.size())
            i++;
        else if (b >= 'a' && b <= 'z')
            upper[i] = static_cast<char>(b - 32);
    }
    return upper;
}

// The path of an entry of the directory.
std::string joined(const std::string &dir, const std::string &entry)
{
    if (dir.empty())
        return entry;
    return dir.back() == '/' ? dir + entry : dir + "/" + entry;
}

// The message for two names that differ only in case.
std::string ambiguity(const std::string &dir, const std::string &a, const std::string &b)
{
    return joined(dir, a) + " and " + joined(dir, b) + " differ only in case: rename one of them";
}

// Finds the file at the path: under its own name, or else under its only case variant in its directory.
bool find_file(const std::string &path, std::string *found, std::string *error)
{
    *found = path;
    if (entry_exists(path.c_str()))
        return true;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<std::string> entries;
    if (name.empty() || !list_directory(dir.empty() ? "." : dir.c_str(), &entries))
        return true;
    std::sort(entries.begin(), entries.end());
    std::string key = folded(name);
    const std::string *match = nullptr;
    for (const std::string &entry : entries) {
        if (folded(entry) != key)
            continue;
        if (match != nullptr) {
            *error = ambiguity(dir, *match, entry);
            return false;
        }
        match = &entry;
    }
    if (match != nullptr)
        *found = dir + *match;
    return true;
}

// The base's name: the IDX file's name without its directory and extension.
std::string base_name_of(const std::string &idx)
{
    size_t slash = idx.rfind('/');
    std::string name = slash == std::string::npos ? idx : idx.substr(slash + 1);
    return name.size() >= 4 ? name.substr(0, name.size() - 4) : name;
}

// One base named by its name or the path of either file.
bool resolve_base(const std::string &operand, ResolvedBases *resolved)
{
    BaseFileNames names = derive_base_file_names(operand.c_str());
    std::string idx, bbs;
    if (!find_file(names.idx, &idx, &resolved->error) || !find_file(names.bbs, &bbs, &resolved->error))
        return false;
    // A base found under the name given keeps that name, whatever its extension's case.
    std::string name = idx == names.idx ? names.name : base_name_of(idx);
    resolved->bases.push_back(BaseFileNames{idx, bbs, name});
    return true;
}

// The two files of one base in a directory, under the stem in upper case.
struct Pair {
    std::string idx;
    std::string bbs;
};

// Every IDX/BBS pair of the directory.
bool resolve_directory(const std::string &dir, ResolvedBases *resolved)
{
    std::vector<std::string> entries;
    if (!list_directory(dir.c_str(), &entries)) {
        resolved->error = "cannot read the directory " + dir + ": " + strerror(errno);
        return false;
    }
    std::sort(entries.begin(), entries.end());
    std::map<std::string, Pair> pairs;
    for (const std::string &entry : entries) {
        size_t dot = entry.rfind('.');
        if (dot == std::string::npos || dot == 0)
            continue;
        std::string extension = folded(entry.substr(dot));
        if (extension != ".IDX" && extension != ".BBS")
            continue;
        if (entry_kind(joined(dir, entry).c_str()) != entry_regular)
            continue;
        Pair &pair = pairs[folded(entry.substr(0, dot))];
        std::string &file = extension == ".IDX" ? pair.idx : pair.bbs;
        if (!file.empty()) {
            resolved->error = ambiguity(dir, file, entry);
            return false;
        }
        file = entry;
    }
    size_t found = 0;
    for (const auto &stem : pairs) {
        const Pair &pair = stem.second;
        if (pair.idx.empty() || pair.bbs.empty()) {
            const std::string &lone = pair.idx.empty() ? pair.bbs : pair.idx;
            resolved->warnings.push_back(joined(dir, lone) + " has no " + (pair.idx.empty() ? "IDX" : "BBS") +
                                         " file beside it: skipped");
            continue;
        }
        resolved->bases.push_back(
            BaseFileNames{joined(dir, pair.idx), joined(dir, pair.bbs), pair.idx.substr(0, pair.idx.size() - 4)});
        found++;
    }
    if (found == 0) {
        resolved->error = "the directory " + dir + " holds no base (no IDX file with a BBS file beside it)";
        return false;
    }
    return true;
}

}  // namespace

bool resolve_base_operands(const std::vector<std::string> &operands, ResolvedBases *resolved)
{
    *resolved = ResolvedBases();
    for (const std::string &operand : operands) {
        bool ok = names_directory(operand.c_str()) ? resolve_directory(operand, resolved) : resolve_base(operand, resolved);
        if (!ok)
            return false;
    }
    return true;
}

bool take_base_operands(const std::vector<std::string> &operands, size_t most, std::vector<BaseFileNames> *bases,
                        int *status)
{
    ResolvedBases resolved;
    bool ok = resolve_base_operands(operands, &resolved);
    for (const std::string &warning : resolved.warnings)
        program_message("warning: %s", warning.c_str());
    if (!ok) {
        program_message("%s", resolved.error.c_str());
        return end_command(status, exit_trouble);
    }
    if (resolved.bases.size() > most) {
        std::string named = operands.size() == 1 ? operands[0] : "the operands";
        return end_command(status, usage_error("%s holds %zu bases: name %s", named.c_str(), resolved.bases.size(),
                                               most == 1 ? "one of them" : "fewer"));
    }
    *bases = resolved.bases;
    return true;
}
