// The one rule by which a stored posting time is a real date and time, and the
// forms in which the programs write times: ISO 8601, RFC 5322, mbox From-line
// dates.  The weekday is always derived from the date.
#ifndef QUASTORN_BASE_DATES_H
#define QUASTORN_BASE_DATES_H

#include <cstddef>
#include <cstdint>
#include <ctime>

// The fields of a posting time that can be out of range.
enum DateField { date_month = 1, date_day = 2, date_hour = 4, date_minute = 8, date_second = 16 };

// Returns the DateField bits of the stored posting fields that are out of range; 0 for a real date and time.
unsigned invalid_date_fields(const struct tm *posted);

// Returns whether the stored posting fields form a real date and time.
bool posted_is_valid(const struct tm *posted);

// Returns the day of the week of a Gregorian date, 0 for Sunday; month is 1-12.
int weekday_of(int year, int month, int day);

// Returns the English three-letter name of a day of the week, 0 for Sunday.
const char *english_weekday_name(int weekday);

// Writes the posting time as ISO 8601 with the offset, e.g. 1996-11-20T21:07:02+09:00.
void format_iso_local(const struct tm *posted, int offset_minutes, char *out, size_t size);

// Writes the posting time as an RFC 5322 date, e.g. Wed, 20 Nov 1996 21:07:02 +0900.
void format_rfc5322(const struct tm *posted, int offset_minutes, char *out, size_t size);

// Writes the posting time converted to UTC in the asctime form of an mbox From line.
void format_from_line_time(const struct tm *posted, int offset_minutes, char *out, size_t size);

// Writes seconds since 1970 as an RFC 5322 date in UTC, e.g. Wed, 20 Nov 1996 12:07:02 +0000.
void format_rfc5322_utc(uint32_t seconds, char *out, size_t size);

// Writes seconds since 1970 as ISO 8601 UTC, e.g. 1996-11-20T12:07:02Z.
void format_iso_utc(uint32_t seconds, char *out, size_t size);

#endif
