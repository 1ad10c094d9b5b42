// Range scripts of the command line: the program's range list and the
// lines of a script file.
#include "cli/cli.h"
#include "util/memory.h"

#include <cstring>

RangeList range_list = {nullptr, 0, 0};

// The length by which a line's storage grows.
static const size_t line_step = 1024;

// "Error: スクリプトが不正です。\n"
static const char invalid_script_message[] =
    "Error: \x83X\x83N\x83\x8a\x83v\x83g\x82\xaa\x95s\x90\xb3\x82\xc5\x82\xb7\x81" "B\n";

int parse_script(const char *text)
{
    return parse_ranges(text, &range_list, short_number_limit);
}

void report_script_error(int status)
{
    if (status == 1)
        err_write(invalid_script_message);
}

char *read_line(TextInput *input)
{
    char *line = nullptr;
    size_t length = 0;
    size_t room = 0;
    int c;
    while ((c = text_getc(input)) != -1) {
        if (length == room) {
            room += line_step;
            line = static_cast<char *>(xrealloc(line, room));
        }
        line[length++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (length == 0)
        return nullptr;
    line = static_cast<char *>(xrealloc(line, length + 1));
    line[length] = '\0';
    return line;
}
