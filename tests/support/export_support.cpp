#include "export_support.h"

#include <cstdio>

#include <gtest/gtest.h>

std::string quastorn_export_path()
{
    return QUASTORN_EXPORT_BINARY;
}

RunResult run_quastorn_export(const std::vector<std::string> &args, const RunOptions &options)
{
    return run_command(QUASTORN_EXPORT_BINARY, args, options);
}

RunResult run_checker(const std::string &script, const std::string &file)
{
    // -B: importing the checkers' shared module writes no bytecode into the source tree.
    return run_command(QUASTORN_PYTHON3, {"-B", std::string(QUASTORN_EXPORT_CHECKERS) + "/" + script, file});
}

RunResult run_python(const std::string &program, const std::vector<std::string> &args)
{
    std::vector<std::string> words = {"-B", "-c", program};
    words.insert(words.end(), args.begin(), args.end());
    return run_command(QUASTORN_PYTHON3, words);
}

std::string export_and_check(const TempDir &dir, const std::string &format, std::vector<std::string> args,
                             RunResult *run)
{
    std::string out = dir / ("out." + format);
    args.insert(args.begin(), {"-F", format, "-o", out});
    RunResult r = run_quastorn_export(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    if (run != nullptr)
        *run = r;
    RunResult c = run_checker(format == "mbox" ? "check_mbox.py" : "check_jsonl.py", out);
    EXPECT_EQ(c.status, 0) << c.err;
    return c.out;
}

std::string line_ends_normalised(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i] == '\r' ? '\n' : text[i];
    }
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out;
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
