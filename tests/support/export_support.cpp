#include "export_support.h"

#include <cstdio>

RunResult run_quastorn_export(const std::vector<std::string> &args, const RunOptions &options)
{
    return run_command(QUASTORN_EXPORT_BINARY, args, options);
}

RunResult run_checker(const std::string &script, const std::string &file)
{
    return run_command(QUASTORN_PYTHON3, {std::string(QUASTORN_EXPORT_CHECKERS) + "/" + script, file});
}

std::string shown(const std::string &utf8)
{
    std::string out;
    for (char c : utf8) {
        unsigned char b = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (b < 0x20 || b == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02x", b);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}
