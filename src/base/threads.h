// The threads of an export, one rule for every format: a message's parent is
// its nearest ancestor that the export holds, found by following the replies
// up through the records it leaves out (deleted ones, those outside the
// selection).  A reply to itself, to a later number or past the end of the
// base names no parent, so every step goes to an earlier number and no chain
// can come round to where it began: a cycle is cut where it points forward.
// A reply names its record by a signed 16-bit number, so only the first 32767
// records can be answered; the table keeps a few bytes for each of those,
// whatever the size of the base.
#ifndef QUASTORN_THREADS_H
#define QUASTORN_THREADS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/walk.h"

// The highest number a reply can name.
const uint32_t reply_number_limit = 32767;

// The records left out that the way up from a message to its parent may pass; past that many it begins a thread.
const uint32_t thread_gap_limit = 1000;

// What is known of the records a reply can name, each vector indexed by number (0 unused).
struct ThreadTable {
    uint32_t count = 0;               // records 1 to count are known
    std::vector<uint16_t> answers;    // the earlier record of the base it answers, 0: none
    std::vector<bool> held;           // the export holds it
    std::vector<uint16_t> parent;     // its nearest ancestor held, 0: none
    std::vector<uint16_t> passed;     // the records left out between it and that ancestor
    std::vector<uint16_t> root;       // the first message of the thread it is in, were it held
    std::vector<uint16_t> oldest;     // the first record of its chain of answers, itself when it answers none
};

// Starts a table of the first count records (at most reply_number_limit), none answering another, none held.
void thread_table_start(ThreadTable *table, uint32_t count);

// Records the stored reply number of a record and whether the export holds it; a number outside the table is ignored.
void thread_table_set(ThreadTable *table, uint32_t number, int32_t reply_to, bool held);

// Works out every record's parent, thread and oldest ancestor from what was set; call it once, after the last set.
void thread_table_finish(ThreadTable *table);

// Fills and finishes the table from the open IDX file for an export of the ranges with the deletion mode:
// a record is held when a range holds its number and the mode takes it.
void thread_table_read(ThreadTable *table, FILE *idx, const RangeList *ranges, DeletedMode mode);

// Returns the record a message answers when that is an earlier record of the table, or 0.
uint32_t thread_answered(const ThreadTable *table, uint32_t number, int32_t reply_to);

// A held message's place in the threads of the export.
struct ThreadPlace {
    uint32_t parent;                  // its nearest ancestor held, 0: it begins a thread
    uint32_t root;                    // the first message of its thread, itself when it begins one
};

// Returns the place of a message the export holds, from its number and stored reply number.
ThreadPlace thread_place(const ThreadTable *table, uint32_t number, int32_t reply_to);

// Returns the message's ancestors in the base, held or not, oldest first; past limit (at least 1) of them,
// the oldest and the nearest limit - 1.
std::vector<uint32_t> thread_ancestors(const ThreadTable *table, uint32_t number, int32_t reply_to, size_t limit);

// Returns for each message the export holds (numbers ascending, distinct) the index of its parent in the
// list, or -1.  Without a table the list stands for the whole base: a reply to a number it lacks begins a thread.
std::vector<int32_t> thread_parents(const ThreadTable *table, const std::vector<uint32_t> &numbers,
                                    const std::vector<int32_t> &reply_to);

#endif
