// The wording of getopt_long's complaints, for programs that print their own.
#ifndef QUASTORN_UTIL_OPTION_ERRORS_H
#define QUASTORN_UTIL_OPTION_ERRORS_H

#include <string>

// Returns getopt_long's complaint, in its own wording, about the word it stopped at with
// result ':' (a missing argument) or '?' (an unknown option, or an argument not allowed).
std::string option_error_message(const char *word, int result, int option_letter);

#endif
