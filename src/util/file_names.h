// File names made harmless for wherever a file is copied to.
#ifndef QUASTORN_UTIL_FILE_NAMES_H
#define QUASTORN_UTIL_FILE_NAMES_H

#include <string>

// Returns the file name with what would harm a copy of the file elsewhere renamed: a Windows device
// name (CON, NUL.TXT, COM1.LZH, any case and extension) gains a leading _, and the dot before an inner
// extension that a web server's handler runs (X.PHP.TXT) becomes _ (X_PHP.TXT).
std::string portable_file_name(const std::string &name);

#endif
