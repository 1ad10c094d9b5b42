// The record walk: the message numbers of a list of ranges, in the order the
// ranges were written, read out of the open IDX file one record at a time,
// and the range scripts that make such a list.
#ifndef QUASTORN_WALK_H
#define QUASTORN_WALK_H

#include <cstdint>
#include <cstdio>

#include "base/base.h"

// The highest message number of quastorn, whose numbers and counts are signed 16-bit.
const uint32_t short_number_limit = 32767;

// The highest message number of a walk with 32-bit numbers.
const uint32_t long_number_limit = UINT32_MAX;

// One range of message numbers, both bounds inclusive.
struct Range {
    uint32_t first;
    uint32_t last;
};

// The selected ranges in the order written; the counters are wide enough for any script file.
struct RangeList {
    Range *ranges;
    int32_t count;
    int32_t capacity;
};

// Appends the ranges of one script text, whose numbers go up to the limit (also an open end's
// bound); returns 0 when it is valid, 1 when it is not, keeping the ranges read before the fault.
int parse_ranges(const char *text, RangeList *list, uint32_t highest_number);

// Returns the first byte at or after the position that is not a blank.
const char *skip_blanks(const char *position);

// Resizes the range list's storage to exactly its count.
void shrink_to_fit(RangeList *list);

// Which deleted messages a run takes: none, logically deleted ones, or all.
enum DeletedMode { deleted_none, deleted_logical, deleted_all };

// Returns whether the message passes the deletion filter of the mode.
bool record_selected(const MessageHeader *header, DeletedMode mode);

// The position of a walk.  The record count is taken anew when each range
// begins, so a later range sees the file's length at that moment.
struct RecordWalk {
    FILE *idx;
    const RangeList *ranges;
    uint32_t highest_number;   // no number above it is read; the count stops there too
    int32_t range;             // the range being walked, or the next one to begin
    bool in_range;             // whether the count of that range has been taken
    uint64_t next;             // the next number of the range
    uint32_t count;            // the record count taken when the range began
};

// Starts a walk over the ranges; numbers and the count go up to highest_number.
void walk_start(RecordWalk *walk, FILE *idx, const RangeList *ranges, uint32_t highest_number);

// Reads the next record of the walk into the header and gives its number;
// false when every range is done.  A record that cannot be read is passed over.
bool walk_next(RecordWalk *walk, uint32_t *number, MessageHeader *header);

#endif
