// The wording of getopt_long's complaints, for programs that print their own.
#include <cstring>

#include "util/option_errors.h"

// Picks the complaint by the word's leading dashes, then the result and letter: two dashes quote
// the word, anything else only the letter.
std::string option_error_message(const char *word, int result, int option_letter)
{
    bool long_option = strncmp(word, "--", 2) == 0;
    if (result == ':') {
        if (long_option)
            return std::string("option '") + word + "' requires an argument";
        return std::string("option requires an argument -- '") + static_cast<char>(option_letter) + "'";
    }
    if (!long_option)
        return std::string("invalid option -- '") + static_cast<char>(option_letter) + "'";
    std::string name = word;
    if (option_letter == 0)
        return "unrecognized option '" + name + "'";
    // A nonzero letter here means a known option given a value; --help=x is cut to '--help'.
    return "option '" + name.substr(0, name.find('=')) + "' doesn't allow an argument";
}
