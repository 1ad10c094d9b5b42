// Range scripts: lists of message-number ranges such as 1-20,35,40-.
#include "base/walk.h"

#include "util/memory.h"

// The storage grows by this many ranges at a time.
static const int32_t range_step = 128;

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
// highest + 1, which no valid range holds.
static int64_t read_number(const char **p, int64_t highest)
{
    int64_t value = 0;
    while (is_digit(static_cast<unsigned char>(**p))) {
        value = value * 10 + (**p - '0');
        // Clamping after each digit keeps a run of any length from overflowing: with highest 500,
        // 9999 goes 9, 99, 501, 501.
        if (value > highest)
            value = highest + 1;
        (*p)++;
    }
    return value;
}

// Appends to the list and returns 0, or 1 at the first malformed or out-of-range item, leaving the
// ranges before it in the list. Order and overlaps stay as written.
int parse_ranges(const char *text, RangeList *list, uint32_t highest_number)
{
    const int64_t highest = highest_number;
    const char *p = text;
    for (;;) {
        p = skip_blanks(p);
        if (*p == '\0' || *p == '#')
            return 0;
        while (list->count >= list->capacity) {
            list->capacity += range_step;
            list->ranges = static_cast<Range *>(
                xrealloc(list->ranges, static_cast<size_t>(list->capacity) * sizeof(Range)));
        }
        int64_t first = -1;
        int64_t last = -1;
        if (is_digit(static_cast<unsigned char>(*p)))
            first = read_number(&p, highest);
        p = skip_blanks(p);
        // A dash opens the missing ends: -20 starts at 1, 40- runs to the highest number, and a
        // lone dash covers all.
        if (*p == '-') {
            if (first == -1)
                first = 1;
            last = highest;
            p++;
        }
        p = skip_blanks(p);
        if (is_digit(static_cast<unsigned char>(*p)))
            last = read_number(&p, highest);
        if (first >= 1 && last == -1)
            last = first;
        // Refuses a 0, a reversed range and the highest + 1 that read_number returns for too large
        // a number.
        if (first < 1 || last < 1 || last < first || last > highest)
            return 1;
        Range *range = &list->ranges[list->count];
        range->first = static_cast<uint32_t>(first);
        range->last = static_cast<uint32_t>(last);
        list->count++;
        p = skip_blanks(p);
        if (*p == '\0' || *p == '#')
            return 0;
        if (*p != ',' && *p != ';')
            return 1;
        // The loop starts over here, so a trailing comma is accepted, while two in a row fail as
        // an empty item.
        p++;
    }
}

void shrink_to_fit(RangeList *list)
{
    // With capacity down to the count, a later parse_ranges call grows the list before storing.
    list->capacity = list->count;
    list->ranges = static_cast<Range *>(xrealloc(list->ranges, static_cast<size_t>(list->count) * sizeof(Range)));
}
