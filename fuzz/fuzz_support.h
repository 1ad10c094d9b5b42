// Shared pieces of the fuzz targets: the run harness that turns the
// program's end into an exception, the bookkeeping that releases what a run
// left behind, and the report of a broken invariant.
#ifndef QUASTORN_FUZZ_SUPPORT_H
#define QUASTORN_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>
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

// Makes a fresh directory under TMPDIR (or /tmp) named from the prefix and
// returns its path; each run of a target works below it.
std::string make_work_area(const char *prefix);

// Writes the bytes to a new or emptied file, or fails.
void write_bytes(const std::string &path, const std::string &bytes);

// Returns everything from the descriptor up to its end.
std::string read_fd(int fd);

// Returns the bytes of the file, or "<missing>" where it cannot be opened.
std::string read_bytes(const std::string &path);

// Returns the names in the directory but "." and "..", none where it cannot be read.
std::set<std::string> entries(const std::string &dir);

// Removes every entry of the directory, failing where one is not a plain file.
void empty_dir(const std::string &dir);

// Fails with the message unless the directory holds exactly the names given.
void expect_entries(const std::string &dir, const std::set<std::string> &names, const char *what);

// The IDX and BBS files of an input that holds, from offset p on, a two-byte
// little-endian IDX length N (cut to what is left), N bytes of IDX and then
// the BBS file.
struct BaseFiles {
    std::string idx;
    std::string bbs;
};
BaseFiles split_base_files(const uint8_t *data, size_t size, size_t p);

// Fails unless MAIN.IDX and MAIN.BBS at the base name still hold the bytes given.
void expect_base_unchanged(const std::string &base, const BaseFiles &files);

// Returns the length of the valid UTF-8 sequence of at most three bytes at p, or 0.
size_t utf8_sequence(const unsigned char *p, const unsigned char *end);

#endif
