// Helpers for the end-to-end tests: run the built program, temporary
// directories, and readable expected texts.
#ifndef QUASTORN_TEST_SUPPORT_H
#define QUASTORN_TEST_SUPPORT_H

#include <ostream>
#include <string>
#include <vector>

#include "base_builder.h"

// What one run of a program gave.
struct RunResult {
    std::string out;
    std::string err;
    int status = -1;      // exit status, or 128 + signal number when killed
};

// Two runs are equal when both wrote the same bytes to each stream and ended
// with the same status, so that an end-to-end case is one comparison:
// EXPECT_EQ(run, (RunResult{out, err, status})).
bool operator==(const RunResult &a, const RunResult &b);
bool operator!=(const RunResult &a, const RunResult &b);

// Prints a run for GoogleTest's messages: the status, then each stream line
// by line with CR and every byte outside printable ASCII escaped, so that a
// failed comparison shows one line diff of status and both streams.
void PrintTo(const RunResult &run, std::ostream *os);

// True when the tests and the programs are built with AddressSanitizer,
// which reserves far more address space than any limit a test could set.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif
#else
constexpr bool under_address_sanitizer = false;
#endif

// Why a test that sets RunOptions::memory_limit skips itself under AddressSanitizer.
extern const char address_limit_skip[];

// How to run it.
struct RunOptions {
    std::string cwd;                // working directory; empty = the test's
    std::string stdout_path;        // when set, standard output goes to this file (e.g. /dev/full)
    bool stdout_to_closed_pipe = false;  // standard output is a pipe whose reader has gone
    long memory_limit = 0;          // address-space limit in bytes; 0 = none
    std::string stdin_text;         // fed to standard input
    // Environment changes for the program: "NAME=value" sets a variable, a bare "NAME" removes it.
    std::vector<std::string> env;
    long file_size_limit = 0;       // largest file the program may write, in bytes; 0 = none
    unsigned time_limit = 0;        // seconds after which the program is killed by SIGALRM; 0 = none
    bool stderr_to_stdout = false;  // standard error goes where standard output goes (2>&1)
    std::vector<int> closed_descriptors;  // descriptors the program starts with closed (e.g. 0, 1, 2)
    bool stdout_to_terminal = false;  // standard output is a terminal in raw mode, read into out
};

// Path of the built quastorn program.
std::string quastorn_path();

// Runs a program with the words (word 0 is taken from the path) and collects what it wrote.
RunResult run_command(const std::string &program, const std::vector<std::string> &args,
                      const RunOptions &options = RunOptions());

// Runs quastorn with the words.
RunResult run_quastorn(const std::vector<std::string> &args, const RunOptions &options = RunOptions());

// A fresh directory that is removed with everything in it when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    // Returns the path of a name inside the directory.
    std::string operator/(const std::string &name) const;
};

// Returns the text with every LF turned into CR LF, as the program writes its own lines.
std::string crlf(const std::string &text);

// Returns the whole contents of a file, or "<missing>" when it cannot be read.
std::string read_file(const std::string &path);

// Recognisable binary data of the given length, every byte value in it, different for each seed.
std::string pattern_bytes(size_t length, unsigned seed);

// The usage text exactly as the program writes it, CR LF included.
std::string usage_text();

// The program's error and warning prefixes.
extern const char error_prefix[];
extern const char warning_prefix[];

#endif
