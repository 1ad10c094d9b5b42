// The validity rule of a stored posting time, and posting times and attachment
// times as ISO 8601, RFC 5322 and mbox From-line dates.  The weekday is always
// derived from the date; the stored weekday byte is only reported.
#include <cstdio>

#include "base/dates.h"

static const char *const weekday_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char *const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

static bool is_leap_year(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static int days_in_month(int64_t year, int month)
{
    // month must already be 1 to 12, as it indexes the table unchecked; invalid_date_fields calls
    // this only after its month test.
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

unsigned invalid_date_fields(const struct tm *posted)
{
    // Bits accumulate, so one call reports all the bad fields. Hour, minute and second are tested
    // only from above because decode_record fills them from unsigned bytes; a month byte of 0
    // arrives as tm_mon -1 and fails the month test.
    unsigned fields = 0;
    int month = posted->tm_mon + 1;
    // With no valid month, a day is held to the longest month.
    int last_day = 31;
    if (month < 1 || month > 12)
        fields |= date_month;
    else
        last_day = days_in_month(1900 + posted->tm_year, month);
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

bool posted_is_valid(const struct tm *posted)
{
    return invalid_date_fields(posted) == 0;
}

// Returns the days since 1970-01-01 of a proleptic Gregorian date.
static int64_t days_from_civil(int64_t year, unsigned month, unsigned day)
{
    // The year is counted from March, which puts the leap day at its very end; January and
    // February therefore belong to the year before.
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    // The 153 / 5 term gives the days before the month in a March-based year: for 20 November it
    // is (153 * 8 + 2) / 5 = 245, so day_of_year is 264.
    unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146097 days, and 719468 days run from 0000-03-01 to 1970-01-01. For
    // 1996-11-20 this is 4 * 146097 + 144900 - 719468 = 9820.
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

// A moment broken down in one zone.
struct Civil {
    int64_t year;
    int month, day, hour, minute, second, weekday;
};

static Civil civil_from_seconds(int64_t seconds)
{
    // Rounds down before 1970 too, so rest stays within 0 to 86399: -1 second gives day -1 and
    // 23:59:59.
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t rest = seconds - days * 86400;
    Civil c;
    c.hour = static_cast<int>(rest / 3600);
    c.minute = static_cast<int>(rest / 60 % 60);
    c.second = static_cast<int>(rest % 60);
    // Adding 11 keeps the sum positive before 1970, where days % 7 can be as low as -6; day 9820
    // gives 17 % 7 = 3, Wednesday.
    c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned day_of_era = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before the division by 365, so the last day of a leap year does not
    // spill into the next: day 144900 gives 144804 / 365 = 396.
    unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    unsigned mp = (5 * day_of_year + 2) / 153;
    c.day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = static_cast<int64_t>(year_of_era) + era * 400 + (c.month <= 2);
    return c;
}

// Seconds since 1970 of the stored fields read as a time of the zone's wall clock.
static int64_t local_seconds(const struct tm *posted)
{
    int64_t days = days_from_civil(1900 + posted->tm_year, static_cast<unsigned>(posted->tm_mon + 1),
                                   static_cast<unsigned>(posted->tm_mday));
    return days * 86400 + posted->tm_hour * 3600 + posted->tm_min * 60 + posted->tm_sec;
}

// The offset as a sign and hours and minutes; a zero offset is always "+".
static void split_offset(int offset_minutes, char *sign, int *hours, int *minutes)
{
    *sign = offset_minutes < 0 ? '-' : '+';
    int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    *hours = magnitude / 60;
    *minutes = magnitude % 60;
}

// Prints the stored fields as they stand, without calendar arithmetic, so an invalid date shows
// its own values.
void format_iso_local(const struct tm *posted, int offset_minutes, char *out, size_t size)
{
    char sign;
    int hours, minutes;
    split_offset(offset_minutes, &sign, &hours, &minutes);
    snprintf(out, size, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", 1900 + posted->tm_year, posted->tm_mon + 1,
             posted->tm_mday, posted->tm_hour, posted->tm_min, posted->tm_sec, sign, hours, minutes);
}

void format_rfc5322(const struct tm *posted, int offset_minutes, char *out, size_t size)
{
    // Going through seconds derives the weekday and carries out-of-range fields over: a stored
    // hour of 24 appears as 00 on the next day.
    Civil c = civil_from_seconds(local_seconds(posted));
    char sign;
    int hours, minutes;
    split_offset(offset_minutes, &sign, &hours, &minutes);
    snprintf(out, size, "%s, %02d %s %04lld %02d:%02d:%02d %c%02d%02d", weekday_names[c.weekday], c.day,
             month_names[c.month - 1], static_cast<long long>(c.year), c.hour, c.minute, c.second, sign, hours,
             minutes);
}

void format_from_line_time(const struct tm *posted, int offset_minutes, char *out, size_t size)
{
    // Local time minus the offset is UTC: 21:07:02 at +540 minutes becomes 12:07:02. An invalid
    // date falls back to second 0, the start of 1970.
    int64_t seconds = posted_is_valid(posted) ? local_seconds(posted) - offset_minutes * 60 : 0;
    Civil c = civil_from_seconds(seconds);
    snprintf(out, size, "%s %s %2d %02d:%02d:%02d %04lld", weekday_names[c.weekday], month_names[c.month - 1], c.day,
             c.hour, c.minute, c.second, static_cast<long long>(c.year));
}

int weekday_of(int year, int month, int day)
{
    int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return static_cast<int>(((days % 7) + 11) % 7);
}

const char *english_weekday_name(int weekday)
{
    return weekday_names[weekday];
}

void format_iso_utc(uint32_t seconds, char *out, size_t size)
{
    // The unsigned seconds widen to 64 bits, so values from 2^31 up read as dates from 2038 on,
    // not as dates before 1970.
    Civil c = civil_from_seconds(seconds);
    snprintf(out, size, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(c.year), c.month, c.day, c.hour,
             c.minute, c.second);
}

void format_rfc5322_utc(uint32_t seconds, char *out, size_t size)
{
    Civil c = civil_from_seconds(seconds);
    snprintf(out, size, "%s, %02d %s %04lld %02d:%02d:%02d +0000", weekday_names[c.weekday], c.day,
             month_names[c.month - 1], static_cast<long long>(c.year), c.hour, c.minute, c.second);
}
