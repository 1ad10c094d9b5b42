// The database in the generic tools its users already have: Debian's
// sqlite-utils and the sqlite3 shell count and search it, copy it through a
// dump, and upgrade a database of the first schema.
#include <gtest/gtest.h>

#include "export_support.h"
#include "sqlite_support.h"

namespace {

[[maybe_unused]] RunResult run_sqlite_utils(const std::vector<std::string> &args)
{
    return run_command(QUASTORN_SQLITE_UTILS, args);
}

}  // namespace
