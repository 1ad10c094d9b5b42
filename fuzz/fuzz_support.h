// Shared pieces of the fuzz targets: the run harness that turns the
// program's end into an exception, the bookkeeping that releases what a run
// left behind, and the report of a broken invariant.
#ifndef QUASTORN_FUZZ_SUPPORT_H
#define QUASTORN_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Thrown by the exit handler in place of the process ending.
struct ProgramExit {
    int status;
};

// Each target defines these two: set-up once per process, and one input.
void fuzz_target_init();
void fuzz_target_run(const uint8_t *data, size_t size);

// Starts tracking the blocks, descriptors and streams that the program allocates and opens.
void run_begin();

// Releases every block and closes every descriptor and stream still held from this run,
// restores the program's state to that at start and stops tracking.
void run_end();

// Returns how many blocks, descriptors and streams of this run are still held, not
// counting the blocks given.
size_t held_other_than(std::initializer_list<const void *> kept);

// Runs the callable between run_begin() and run_end(); returns the exit status
// that finish() or abnormal_termination() gave, or -1 when it returned normally.
template <typename Body>
int run_tracked(Body body)
{
    int status = -1;
    run_begin();
    try {
        body();
    } catch (const ProgramExit &e) {
        status = e.status;
    }
    run_end();
    return status;
}

// Writes what went wrong to the saved standard error and aborts, so that the
// fuzzer keeps the input.
[[noreturn]] void fuzz_fail(const char *what);

// Same, with a formatted detail.
[[noreturn]] void fuzz_failf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Makes a NULL-terminated list of mutable copies of the words for the program.
struct WordList {
    std::vector<std::string> texts;
    std::vector<char *> pointers;
    explicit WordList(const std::vector<std::string> &words);
    char **argv() { return pointers.data(); }
    int argc() const { return static_cast<int>(texts.size()); }
};

#endif
