// The range test of a stored posting time: the same rule by which
// quastorn-export decides whether it writes the time as a date.
#include "check/parts.h"

static bool is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned invalid_date_fields(const struct tm *posted)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned fields = 0;
    int month = posted->tm_mon + 1;
    // With no valid month, a day is held to the longest month.
    int last_day = 31;
    if (month < 1 || month > 12)
        fields |= date_month;
    else
        last_day = month == 2 && is_leap_year(1900 + posted->tm_year) ? 29 : days[month - 1];
    if (posted->tm_mday < 1 || posted->tm_mday > last_day)
        fields |= date_day;
    if (posted->tm_hour > 23)
        fields |= date_hour;
    if (posted->tm_min > 59)
        fields |= date_minute;
    if (posted->tm_sec > 59)
        fields |= date_second;
    return fields;
}
