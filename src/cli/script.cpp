// Range scripts: lists of message-number ranges such as 1-20,35,40-.
#include "cli/cli.h"

#include <cstring>

RangeList range_list = {nullptr, 0, 0};

// The highest message number; it also stands for an open upper end.
static const int32_t highest_number = 32767;
// The storage grows by this many ranges at a time.
static const int32_t range_step = 128;
// The length by which a line's storage grows.
static const size_t line_step = 1024;

// "Error: スクリプトが不正です。\n"
static const char invalid_script_message[] =
    "Error: \x83X\x83N\x83\x8a\x83v\x83g\x82\xaa\x95s\x90\xb3\x82\xc5\x82\xb7\x81" "B\n";

static bool is_blank(unsigned char c)
{
    return (c >= 0x09 && c <= 0x0D) || c == ' ';
}

static bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

const char *skip_blanks(const char *position)
{
    while (is_blank(static_cast<unsigned char>(*position)))
        position++;
    return position;
}

// Reads the run of digits at p; a value above the highest number reads as
// highest_number + 1, which no valid range holds.
static int32_t read_number(const char **p)
{
    int32_t value = 0;
    while (is_digit(static_cast<unsigned char>(**p))) {
        value = value * 10 + (**p - '0');
        if (value > highest_number)
            value = highest_number + 1;
        (*p)++;
    }
    return value;
}

int parse_script(const char *text)
{
    const char *p = text;
    for (;;) {
        p = skip_blanks(p);
        if (*p == '\0' || *p == '#')
            return 0;
        while (range_list.count >= range_list.capacity) {
            range_list.capacity += range_step;
            range_list.ranges = static_cast<Range *>(
                xrealloc(range_list.ranges, static_cast<size_t>(range_list.capacity) * sizeof(Range)));
        }
        int32_t first = -1;
        int32_t last = -1;
        if (is_digit(static_cast<unsigned char>(*p)))
            first = read_number(&p);
        p = skip_blanks(p);
        if (*p == '-') {
            if (first == -1)
                first = 1;
            last = highest_number;
            p++;
        }
        p = skip_blanks(p);
        if (is_digit(static_cast<unsigned char>(*p)))
            last = read_number(&p);
        if (first >= 1 && last == -1)
            last = first;
        if (first < 1 || last < 1 || last < first || last > highest_number)
            return 1;
        Range *range = &range_list.ranges[range_list.count];
        range->first = static_cast<int16_t>(first);
        range->last = static_cast<int16_t>(last);
        range_list.count++;
        p = skip_blanks(p);
        if (*p == '\0' || *p == '#')
            return 0;
        if (*p != ',' && *p != ';')
            return 1;
        p++;
    }
}

void report_script_error(int status)
{
    if (status == 1)
        err_printf("%s", invalid_script_message);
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

void shrink_to_fit(RangeList *list)
{
    list->capacity = list->count;
    list->ranges = static_cast<Range *>(xrealloc(list->ranges, static_cast<size_t>(list->count) * sizeof(Range)));
}
