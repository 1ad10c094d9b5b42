// The progress line.  It is written with single writes straight to the
// descriptor of standard error, so that it never waits in a stream's buffer
// behind a message or ahead of one.
#include "util/progress.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "util/platform.h"

namespace {

// The least time between two drawings of the line.
const double redraw_interval = 0.2;

const int standard_output_descriptor = 1;
const int standard_error_descriptor = 2;

struct ProgressState {
    const char *program = "";
    bool shown = false;            // the display is on
    bool output_on_terminal = false;   // standard output is a terminal too, where the line may stand
    double run_start = 0;
    const char *items = nullptr;   // the stage, or null between stages
    uint64_t total = 0;
    uint64_t done = 0;
    double stage_start = 0;
    double drawn_at = 0;
    size_t drawn_width = 0;        // the characters of the line on the terminal; 0: none
};

ProgressState state;

void put(const std::string &text)
{
    write_fully(standard_error_descriptor, text.data(), text.size());
}

void draw(double now)
{
    std::string line = state.program;
    line += ": ";
    if (state.total > 0) {
        line += digit_grouped(state.done) + " of " + digit_grouped(state.total) + " " + state.items;
        char percent[16];
        snprintf(percent, sizeof percent, " (%" PRIu64 "%%)", state.done * 100 / state.total);
        line += percent;
    } else if (state.done > 0) {
        line += digit_grouped(state.done) + " " + state.items;
    } else {
        line += state.items;
    }
    double seconds = now - state.stage_start;
    if (seconds >= redraw_interval && state.done > 0)
        line += ", " + digit_grouped(static_cast<uint64_t>(static_cast<double>(state.done) / seconds)) + "/s";
    std::string text = "\r" + line;
    // A shorter line than the last leaves no characters of that one behind.
    if (line.size() < state.drawn_width)
        text += std::string(state.drawn_width - line.size(), ' ') + "\r" + line;
    put(text);
    state.drawn_width = line.size();
    state.drawn_at = now;
}

}  // namespace

void progress_setup(const char *program, ProgressChoice choice)
{
    state = ProgressState();
    state.program = program;
    state.run_start = monotonic_seconds();
    state.shown = choice == progress_always || (choice == progress_auto && is_terminal(standard_error_descriptor));
    state.output_on_terminal = state.shown && is_terminal(standard_output_descriptor);
}

void progress_stage(const char *items, uint64_t total)
{
    if (!state.shown)
        return;
    state.items = items;
    state.total = total;
    state.done = 0;
    state.stage_start = monotonic_seconds();
    draw(state.stage_start);
}

void progress_update(uint64_t done)
{
    if (!state.shown || state.items == nullptr)
        return;
    state.done = done;
    double now = monotonic_seconds();
    if (now - state.drawn_at >= redraw_interval)
        draw(now);
}

void progress_clear()
{
    if (state.drawn_width == 0)
        return;
    put("\r" + std::string(state.drawn_width, ' ') + "\r");
    state.drawn_width = 0;
}

void progress_before_write(int fd)
{
    if (state.output_on_terminal && fd == standard_output_descriptor)
        progress_clear();
}

void progress_end()
{
    progress_clear();
    state.items = nullptr;
}

double progress_run_seconds()
{
    return monotonic_seconds() - state.run_start;
}

std::string digit_grouped(uint64_t value)
{
    std::string digits = std::to_string(value);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}
