// The thread rule shared by every format of the export.
#include "base/threads.h"

#include <algorithm>

// Sizes each vector to count + 1, so that a record number is its own index and slot 0 can stand
// for none. Using assign also clears whatever an earlier fill left in the table.
void thread_table_start(ThreadTable *table, uint32_t count)
{
    table->count = std::min(count, reply_number_limit);
    size_t size = static_cast<size_t>(table->count) + 1;
    table->answers.assign(size, 0);
    table->held.assign(size, false);
    table->parent.assign(size, 0);
    table->passed.assign(size, 0);
    table->root.assign(size, 0);
    table->oldest.assign(size, 0);
}

uint32_t thread_answered(const ThreadTable *table, uint32_t number, int32_t reply_to)
{
    // The last test keeps the result a valid index, but the number itself may lie beyond the
    // table: with count 32767, message 40000 answering 70 gives 70, while message 50 answering 50
    // or 70 gives 0.
    if (reply_to <= 0 || static_cast<uint32_t>(reply_to) >= number || static_cast<uint32_t>(reply_to) > table->count)
        return 0;
    return static_cast<uint32_t>(reply_to);
}

void thread_table_set(ThreadTable *table, uint32_t number, int32_t reply_to, bool held)
{
    if (number < 1 || number > table->count)
        return;
    table->answers[number] = static_cast<uint16_t>(thread_answered(table, number, reply_to));
    table->held[number] = held;
}

// The nearest ancestor held of a message that answers the record (0: none), and the records left out on the way.
static void parent_through(const ThreadTable *table, uint32_t answered, uint32_t *parent, uint32_t *passed)
{
    *parent = 0;
    *passed = 0;
    if (answered == 0)
        return;
    if (table->held[answered]) {
        *parent = answered;
        return;
    }
    // The answered record is itself left out, so it adds one to its own count. If 4 answers 3, 3
    // answers 2 and 2 answers 1, with only 1 held below 4, passed is 0 for 2, 1 for 3 and 2 for 4.
    // Beyond the limit the parent stays 0, and later replies that climb through this record find
    // none either.
    uint32_t further = table->passed[answered] + 1u;
    if (table->parent[answered] != 0 && further <= thread_gap_limit) {
        *parent = table->parent[answered];
        *passed = further;
    }
}

void thread_table_finish(ThreadTable *table)
{
    // Every record answers an earlier one, so one pass upwards finds each answered record complete.
    for (uint32_t n = 1; n <= table->count; n++) {
        uint32_t answered = table->answers[n];
        uint32_t parent, passed;
        parent_through(table, answered, &parent, &passed);
        table->parent[n] = static_cast<uint16_t>(parent);
        table->passed[n] = static_cast<uint16_t>(passed);
        table->root[n] = static_cast<uint16_t>(parent != 0 ? table->root[parent] : n);
        // This follows the answers, not the parents, so neither left-out records nor the gap limit
        // cut it short.
        table->oldest[n] = static_cast<uint16_t>(answered != 0 ? table->oldest[answered] : n);
    }
}

void thread_table_read(ThreadTable *table, FILE *idx, const RangeList *ranges, DeletedMode mode)
{
    int64_t count = count_records(idx, reply_number_limit);
    thread_table_start(table, count < 0 ? 0 : static_cast<uint32_t>(count));
    // The numbers the ranges hold, marked once each however the ranges overlap.
    std::vector<Range> spans(ranges->ranges, ranges->ranges + std::max(ranges->count, 0));
    // Sorting a copy leaves the caller's list in its written order.
    std::sort(spans.begin(), spans.end(), [](const Range &a, const Range &b) { return a.first < b.first; });
    std::vector<bool> in_ranges(static_cast<size_t>(table->count) + 1, false);
    uint32_t marked = 0;
    for (const Range &range : spans) {
        uint32_t last = std::min(range.last, table->count);
        // After a range 1 to 10, a range 5 to 12 starts at 11. Starting at marked + 1 also keeps
        // slot 0 unmarked.
        for (uint32_t n = std::max(range.first, marked + 1); n <= last; n++)
            in_ranges[n] = true;
        marked = std::max(marked, last);
    }
    MessageHeader header;
    // Records outside the ranges are read too, because chains of replies pass through them. One
    // that cannot be read stays unheld and answers none, so the way up ends there.
    for (uint32_t n = 1; n <= table->count; n++)
        if (read_record_wide(idx, n, &header) == 0)
            thread_table_set(table, n, header.reply_to, in_ranges[n] && record_selected(&header, mode));
    thread_table_finish(table);
}

ThreadPlace thread_place(const ThreadTable *table, uint32_t number, int32_t reply_to)
{
    // The parent is worked out afresh, since the number may lie beyond the table.
    uint32_t parent, passed;
    parent_through(table, thread_answered(table, number, reply_to), &parent, &passed);
    return ThreadPlace{parent, parent != 0 ? table->root[parent] : number};
}

std::vector<uint32_t> thread_ancestors(const ThreadTable *table, uint32_t number, int32_t reply_to, size_t limit)
{
    std::vector<uint32_t> nearest;
    if (limit == 0)
        return nearest;
    uint32_t at = thread_answered(table, number, reply_to);
    for (; at != 0 && nearest.size() < limit; at = table->answers[at])
        nearest.push_back(at);
    // With limit 3 and ancestors 7, 5, 2, 1, the loop keeps 7, 5, 2 and stops at 1; the 2 then
    // gives way to 1, and the result is 1, 5, 7.
    if (at != 0)
        nearest.back() = table->oldest[at];  // too many: the oldest stays, before the nearest of the rest
    std::reverse(nearest.begin(), nearest.end());
    return nearest;
}

std::vector<int32_t> thread_parents(const ThreadTable *table, const std::vector<uint32_t> &numbers,
                                    const std::vector<int32_t> &reply_to)
{
    ThreadTable own;
    if (table == nullptr) {
        uint32_t top = 0;
        for (uint32_t number : numbers)
            if (number <= reply_number_limit)
                top = std::max(top, number);
        thread_table_start(&own, top);
        for (size_t i = 0; i < numbers.size(); i++)
            thread_table_set(&own, numbers[i], reply_to[i], true);
        thread_table_finish(&own);
        table = &own;
    }
    std::vector<int32_t> parents(numbers.size(), -1);
    for (size_t i = 0; i < numbers.size(); i++) {
        uint32_t parent = thread_place(table, numbers[i], reply_to[i]).parent;
        auto end = numbers.begin() + static_cast<std::ptrdiff_t>(i);
        // A parent has a lower number, so only the entries before i are searched. For numbers 3,
        // 8, 20 with 20 answering 8, the index is 1.
        auto found = std::lower_bound(numbers.begin(), end, parent);
        if (parent != 0 && found != end && *found == parent)
            parents[i] = static_cast<int32_t>(found - numbers.begin());
    }
    return parents;
}
