// The Shift-JIS weekday names of the date lines.
#include "output/layouts.h"

static const char *const weekday_names[7] = {
    "\x93\xfa",  // 日
    "\x8c\x8e",  // 月
    "\x89\xce",  // 火
    "\x90\x85",  // 水
    "\x96\xd8",  // 木
    "\x8b\xe0",  // 金
    "\x93y",     // 土
};

const char *weekday_name(int weekday)
{
    if (weekday < 0 || weekday > 6)
        return "??";
    return weekday_names[weekday];
}
