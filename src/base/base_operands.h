// The BASE operands of quastorn-export, quastorn-check and quastorn-search:
// each is a base name, the path of a base's IDX or BBS file, or a directory
// of bases.  Names are matched as DOS media leave them, in any case.
#ifndef QUASTORN_BASE_BASE_OPERANDS_H
#define QUASTORN_BASE_BASE_OPERANDS_H

#include <string>
#include <vector>

#include "base/base.h"

// What a list of operands names.
struct ResolvedBases {
    std::vector<BaseFileNames> bases;      // in the order of the operands, a directory's sorted by name
    std::vector<std::string> warnings;     // each lone IDX or BBS file of a directory, which is skipped
    std::string error;                     // why an operand names no base; empty when all do
};

// Resolves every operand in turn; false with the error set at the first that names no base.
// A directory gives every IDX/BBS pair in it, the two names matched without regard to case and the
// pairs sorted by name without regard to case, and fails when it holds none.  Any other operand gives
// its base, each file under its exact name or, failing that, under its only case variant in its
// directory (under the name given when there is none, for the open to report); two variants of a
// name, or two IDX or BBS files of one base in a directory, are an error that names both.
bool resolve_base_operands(const std::vector<std::string> &operands, ResolvedBases *resolved);

// Resolves the operands of a program's command line and writes each warning, and the error, to standard
// error; false with the exit status set when an operand names no base or the operands name more than
// most bases (a usage error).
bool take_base_operands(const std::vector<std::string> &operands, size_t most, std::vector<BaseFileNames> *bases,
                        int *status);

#endif
