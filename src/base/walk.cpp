// The record walk over the ranges of a script and the deletion filter.
#include "base/walk.h"

bool record_selected(const MessageHeader *header, DeletedMode mode)
{
    if (header->logically_deleted && mode == deleted_none)
        return false;
    // A record with both flags set passes only under deleted_all: deleted_logical gets it past the
    // first test but not this one.
    if (header->physically_deleted && mode != deleted_all)
        return false;
    return true;
}

// The walk keeps both pointers, so the file and the list must outlive it.
void walk_start(RecordWalk *walk, FILE *idx, const RangeList *ranges, uint32_t highest_number)
{
    walk->idx = idx;
    walk->ranges = ranges;
    walk->highest_number = highest_number;
    walk->range = 0;
    walk->in_range = false;
    walk->next = 0;
    walk->count = 0;
}

bool walk_next(RecordWalk *walk, uint32_t *number, MessageHeader *header)
{
    for (;;) {
        if (walk->range >= walk->ranges->count)
            return false;
        const Range *range = &walk->ranges->ranges[walk->range];
        if (!walk->in_range) {
            int64_t count = count_records(walk->idx, walk->highest_number);
            if (count < 0) {
                // No number of this range is visited.
                walk->range++;
                continue;
            }
            walk->count = static_cast<uint32_t>(count);
            walk->next = range->first;
            walk->in_range = true;
        }
        // Because next has 64 bits, it goes from 4294967295 to 4294967296 and ends the range,
        // where 32 bits would wrap to 0 and start over.
        if (walk->next > walk->count || walk->next > range->last) {
            walk->in_range = false;
            walk->range++;
            continue;
        }
        // Advancing before the read makes a failed read move on to the next number instead of
        // trying the same one forever.
        uint32_t candidate = static_cast<uint32_t>(walk->next++);
        if (read_record_wide(walk->idx, candidate, header) != 0)
            continue;
        *number = candidate;
        return true;
    }
}
