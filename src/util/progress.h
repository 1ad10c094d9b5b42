// The progress of a long run on standard error: one line, redrawn in place
// with a carriage return at most a few times a second and cleared when its
// stage ends or anything else is written to the terminal.  Nothing is shown
// unless the display is switched on; every call is cheap when it is off.
#ifndef QUASTORN_PROGRESS_H
#define QUASTORN_PROGRESS_H

#include <cstdint>
#include <string>

// Whether the display is shown: when standard error is a terminal, always, or never.
enum ProgressChoice { progress_auto, progress_always, progress_never };

// Starts the run's clock and decides on the display, whose lines begin with the program's name.
void progress_setup(const char *program, ProgressChoice choice);

// Begins a stage of total items (0: a count not known), named by a plural noun such as
// "records" (or, with no count, by what it does), and draws it at once.
void progress_stage(const char *items, uint64_t total);

// Takes the count of items done in the stage; redraws the line when the last drawing is old enough.
void progress_update(uint64_t done);

// Clears the line, as before a message on standard error; the next update draws it again.
void progress_clear();

// Clears the line before a write to the descriptor when that is a terminal the line is on.
void progress_before_write(int fd);

// Ends the stage and clears its line.
void progress_end();

// Returns the seconds since progress_setup.
double progress_run_seconds();

// Returns the number with a comma between each group of three digits, as 1,234,567.
std::string digit_grouped(uint64_t value);

#endif
