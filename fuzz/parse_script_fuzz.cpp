// Fuzz target: range scripts.  The input holds one or more scripts separated
// by NUL bytes, handed to parse_script one after the other as the lines of a
// script file are; the ranges it stores and the status it returns are
// compared with a separate reading of the script grammar.
#include <string>
#include <vector>

#include "cli/cli.h"
#include "fuzz_support.h"

namespace {

struct Bounds {
    long first;
    long last;
};

bool blank(char c)
{
    return (c >= 0x09 && c <= 0x0D) || c == ' ';
}

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// A number above 32767 makes its element invalid.
const long too_large = 32768;

// Reads one script into the ranges it stores; returns 0 or 1 as the program's status.
int model_parse(const std::string &text, std::vector<Bounds> &stored)
{
    size_t p = 0;
    auto skip = [&] {
        while (p < text.size() && blank(text[p]))
            p++;
    };
    auto at = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
    auto number = [&] {
        long value = 0;
        while (digit(at(p))) {
            value = value * 10 + (text[p] - '0');
            if (value > too_large)
                value = too_large;
            p++;
        }
        return value;
    };
    for (;;) {
        skip();
        if (at(p) == '\0' || at(p) == '#')
            return 0;
        bool has_first = false, has_last = false, dash = false;
        long first = 0, last = 0;
        if (digit(at(p))) {
            first = number();
            has_first = true;
        }
        skip();
        if (at(p) == '-') {
            dash = true;
            p++;
        }
        skip();
        if (digit(at(p))) {
            last = number();
            has_last = true;
        }
        if (!has_first && !dash && !has_last)
            return 1;
        if (!has_first && dash)
            first = 1;
        if (!has_first && !dash)
            return 1;  // a lone second number has no first bound
        if (!has_last)
            last = dash ? 32767 : first;
        if (first < 1 || last < 1 || last < first || first >= too_large || last >= too_large)
            return 1;
        stored.push_back({first, last});
        skip();
        char c = at(p);
        if (c == '\0' || c == '#')
            return 0;
        if (c != ',' && c != ';')
            return 1;
        p++;
    }
}

}  // namespace

void fuzz_target_init()
{
}

void fuzz_target_run(const uint8_t *data, size_t size)
{
    std::vector<std::string> scripts(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0)
            scripts.emplace_back();
        else
            scripts.back() += static_cast<char>(data[i]);
    }
    run_tracked([&] {
        std::vector<Bounds> expected;
        for (const std::string &script : scripts) {
            int32_t before = range_list.count;
            std::vector<Bounds> added;
            int expected_status = model_parse(script, added);
            int status = parse_script(script.c_str());
            if (status != expected_status)
                fuzz_failf("status %d, expected %d", status, expected_status);
            if (range_list.count < before || range_list.count > range_list.capacity)
                fuzz_failf("count %d, capacity %d", range_list.count, range_list.capacity);
            expected.insert(expected.end(), added.begin(), added.end());
            if (static_cast<size_t>(range_list.count) != expected.size())
                fuzz_failf("%d ranges stored, expected %zu", range_list.count, expected.size());
            // The ranges stored before stay as they were; see the check after the last script.
            for (size_t i = static_cast<size_t>(before); i < expected.size(); i++) {
                const Range &r = range_list.ranges[i];
                if (r.first != expected[i].first || r.last != expected[i].last)
                    fuzz_failf("range %zu is %d-%d, expected %ld-%ld", i, r.first, r.last, expected[i].first,
                               expected[i].last);
                if (r.first < 1 || r.last < r.first)
                    fuzz_failf("range %zu out of order", i);
            }
            if (status != 0)
                break;
        }
        shrink_to_fit(&range_list);
        if (range_list.capacity != range_list.count)
            fuzz_fail("shrink_to_fit left spare room");
        for (size_t i = 0; i < expected.size(); i++) {
            const Range &r = range_list.ranges[i];
            if (r.first != expected[i].first || r.last != expected[i].last)
                fuzz_failf("range %zu changed to %d-%d", i, r.first, r.last);
        }
    });
}
