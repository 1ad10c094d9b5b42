// A small message base whose titles are the messages' numbers, and the
// output the program gives for it, for end-to-end tests that are about which
// messages are written and in what order rather than about the layout.
#ifndef QUASTORN_E2E_NUMBERED_BASE_H
#define QUASTORN_E2E_NUMBERED_BASE_H

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

// The text of message n; it carries its own CR LF, which passes unchanged.
inline std::string numbered_text(int number)
{
    return "Text of message " + std::to_string(number) + ".\r\n";
}

// Messages 1 to count, each titled by its number, posted 1996-01-01 (a Sunday) at midnight.
inline std::vector<Message> numbered_messages(int count)
{
    std::vector<Message> messages(static_cast<size_t>(count));
    for (int n = 1; n <= count; n++) {
        Message &m = messages[static_cast<size_t>(n - 1)];
        m.fields.title = std::to_string(n);
        m.fields.user_id = "SYSOP";
        m.fields.handle = "Admin";
        m.text = numbered_text(n);
    }
    return messages;
}

// The header block of message n of a base of count records: separator, title line and author line.
// A text_length of -1 stands for the length of the message's own numbered text.
inline std::string numbered_header(int number, int count, uint16_t flags = 0, long long text_length = -1)
{
    char title_line[128];
    snprintf(title_line, sizeof title_line, "[%5d/%5d] %-51s          \r\n", number, count,
             std::to_string(number).c_str());
    char length[16];
    if (text_length < 0)
        text_length = static_cast<long long>(numbered_text(number).size());
    snprintf(length, sizeof length, "%10lld", text_length);
    std::string marks = (flags & logically_deleted_flag) != 0 ? " *D" : "   ";
    marks += (flags & physically_deleted_flag) != 0 ? "*" : " ";
    return crlf("== \b\n") + title_line +
           sjis("SYSOP     : Admin                1996-01-01(日) 00:00:00 ") + length + "bytes" + marks + "\r\n";
}

// The whole block of message n: header, body separator and text.
inline std::string numbered_block(int number, int count, uint16_t flags = 0)
{
    return numbered_header(number, count, flags) + crlf("-- \b\n") + numbered_text(number);
}

// The header blocks of the numbered messages in the order given, as -t writes them.
inline std::string numbered_headers(const std::vector<int> &numbers, int count)
{
    std::string out;
    for (int n : numbers)
        out += numbered_header(n, count);
    return out;
}

// The whole blocks of the numbered messages in the order given.
inline std::string numbered_blocks(const std::vector<int> &numbers, int count)
{
    std::string out;
    for (int n : numbers)
        out += numbered_block(n, count);
    return out;
}

// The error report for a file that cannot be opened; kind is "IDX", "BBS" or "スクリプト".
// The name is used as bytes, so it may hold Shift-JIS.
inline std::string cannot_open(const std::string &kind, const std::string &name)
{
    return error_prefix + sjis(kind + "ファイル ") + name + crlf(sjis(" がオープンできません。\n"));
}

// Runs quastorn with the directory as its working directory.
inline RunResult run_in(const TempDir &dir, const std::vector<std::string> &args)
{
    RunOptions options;
    options.cwd = dir.path;
    return run_quastorn(args, options);
}

// The message for an invalid script, without a prefix.
inline std::string invalid_script()
{
    return crlf(sjis("Error: スクリプトが不正です。\n"));
}

#endif
