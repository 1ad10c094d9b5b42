/*
 * Lets the program's code run many times in one process, cleaning up after each tracked run.
 * LLVMFuzzerInitialize() installs the exit handler and allocates the three live sets before the
 * target's own set-up; LLVMFuzzerTestOneInput() then hands each input to the target. Between
 * run_begin() and run_end() the wrapped functions record what is acquired and drop what is
 * released, and run_end() releases the rest. The file and comparison helpers report a broken
 * expectation through fuzz_failf(), which aborts.
 */
#include "fuzz_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "cli/cli.h"

// The real functions behind the linker's --wrap of these symbols (see CMakeLists.txt).
extern "C" {
void *__real_xmalloc(size_t size);
void *__real_xrealloc(void *block, size_t size);
void __real_xfree(void *block);
int __real_open(const char *path, int flags, ...);
int __real_close(int fd);
FILE *__real_fdopen(int fd, const char *mode);
int __real_fclose(FILE *stream);
}

namespace {

// Standard error as it was at start; the program's own goes to /dev/null.
int report_fd = 2;
// Off at start, so the wrappers leave the set pointers alone until the sets are allocated and a
// run has begun.
bool tracking = false;
std::unordered_set<void *> *live_blocks;
std::unordered_set<FILE *> *live_streams;
// Descriptors opened and not yet closed or handed to a stream.
std::unordered_set<int> *live_descriptors;

// Unwinds to the catch in run_tracked(), which takes the status and still goes on to run_end().
[[noreturn]] void throw_exit(int status)
{
    throw ProgramExit{status};
}

}  // namespace

// The program's storage, descriptors and streams pass through these while a
// run is tracked, so that whatever a run ends without releasing is released
// after it.  Outside a run (the fuzzer's own files) they only pass the calls on.
extern "C" void *__wrap_xmalloc(size_t size)
{
    void *block = __real_xmalloc(size);
    if (tracking)
        live_blocks->insert(block);
    return block;
}

extern "C" void *__wrap_xrealloc(void *block, size_t size)
{
    void *resized = __real_xrealloc(block, size);
    if (tracking) {
        // Erase comes before insert: a block resized in place keeps its address and must end up in
        // the set.
        live_blocks->erase(block);
        live_blocks->insert(resized);
    }
    return resized;
}

extern "C" void __wrap_xfree(void *block)
{
    // A block from before the run is not in the set, and erasing it does nothing.
    if (tracking)
        live_blocks->erase(block);
    __real_xfree(block);
}

// The mode is there only when the flags create a file.
extern "C" int __wrap_open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    int fd = __real_open(path, flags, mode);
    if (tracking && fd >= 0)
        live_descriptors->insert(fd);
    return fd;
}

extern "C" int __wrap_close(int fd)
{
    // Dropped whatever close returns, so that run_end() does not close a number that may by then
    // belong to another file.
    if (tracking)
        live_descriptors->erase(fd);
    return __real_close(fd);
}

// A stream closes its descriptor itself.
extern "C" FILE *__wrap_fdopen(int fd, const char *mode)
{
    FILE *stream = __real_fdopen(fd, mode);
    // After a failed fdopen the descriptor is still open and the caller's, so it stays in the set.
    // After success only the stream is kept, or run_end() would close the number twice.
    if (tracking && stream != nullptr) {
        live_descriptors->erase(fd);
        live_streams->insert(stream);
    }
    return stream;
}

extern "C" int __wrap_fclose(FILE *stream)
{
    if (tracking)
        live_streams->erase(stream);
    return __real_fclose(stream);
}

// Clears nothing: it relies on the previous run_end() having left the sets empty.
void run_begin()
{
    tracking = true;
}

// Must be called before run_end() empties the sets. Two live blocks, one of them in kept, and one
// open descriptor give 2.
size_t held_other_than(std::initializer_list<const void *> kept)
{
    size_t held = live_streams->size() + live_descriptors->size();
    for (void *block : *live_blocks) {
        bool is_kept = false;
        for (const void *k : kept)
            is_kept = is_kept || k == block;
        held += is_kept ? 0 : 1;
    }
    return held;
}

void run_end()
{
    // Tracking goes off first and the loops call the real functions, so nothing changes a set
    // while it is being walked.
    tracking = false;
    for (FILE *stream : *live_streams)
        __real_fclose(stream);
    live_streams->clear();
    for (int fd : *live_descriptors)
        __real_close(fd);
    live_descriptors->clear();
    for (void *block : *live_blocks)
        __real_xfree(block);
    live_blocks->clear();
    reset_program_state();
}

void fuzz_fail(const char *what)
{
    // Passed as an argument, not as the format, so a percent sign in the text prints as it is.
    fuzz_failf("%s", what);
}

void fuzz_failf(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Written straight to the descriptor, since abort() need not flush stdio buffers.
    dprintf(report_fd, "fuzz invariant broken: %s\n", text);
    abort();
}

WordList::WordList(const std::vector<std::string> &words) : texts(words)
{
    // The pointers lead into this object's own strings, so texts must not change size afterwards,
    // and a copied WordList would still point into the first. An empty word gives a pointer to its
    // terminator.
    for (std::string &t : texts)
        pointers.push_back(&t[0]);
    pointers.push_back(nullptr);
}

std::string make_work_area(const char *prefix)
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp overwrites the six X in place, which turns the pattern into the path returned.
    if (mkdtemp(&pattern[0]) == nullptr)
        fuzz_fail("mkdtemp");
    return pattern;
}

void write_bytes(const std::string &path, const std::string &bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A short write counts as failure, and so does a failed close, which can report a late write
    // error.
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || close(fd) != 0)
        fuzz_failf("cannot write %s", path.c_str());
}

std::string read_fd(int fd)
{
    std::string bytes;
    char buffer[8192];
    ssize_t n;
    // Both the end and a read error stop the loop. The descriptor stays open for the caller to
    // close.
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
}

std::string read_bytes(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return "<missing>";
    std::string bytes = read_fd(fd);
    close(fd);
    return bytes;
}

std::set<std::string> entries(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

void empty_dir(const std::string &dir)
{
    // entries() has read all names before the first unlink, so the directory does not change while
    // it is being listed.
    for (const std::string &name : entries(dir))
        if (unlink((dir + "/" + name).c_str()) != 0)
            fuzz_failf("cannot remove %s/%s: a run made something other than a file", dir.c_str(), name.c_str());
}

void expect_entries(const std::string &dir, const std::set<std::string> &names, const char *what)
{
    if (entries(dir) != names)
        fuzz_fail(what);
}

BaseFiles split_base_files(const uint8_t *data, size_t size, size_t p)
{
    size_t idx_length = 0;
    // p must not exceed size, or the subtraction wraps. With size 10, p 1 and length bytes 05 00,
    // the IDX gets 5 bytes and the BBS the last 2; a lone byte left at p goes to the BBS.
    if (size - p >= 2) {
        idx_length = data[p] | data[p + 1] << 8;
        p += 2;
    }
    if (idx_length > size - p)
        idx_length = size - p;
    return BaseFiles{std::string(reinterpret_cast<const char *>(data + p), idx_length),
                     std::string(reinterpret_cast<const char *>(data + p + idx_length), size - p - idx_length)};
}

void expect_base_unchanged(const std::string &base, const BaseFiles &files)
{
    if (read_bytes(base + ".IDX") != files.idx || read_bytes(base + ".BBS") != files.bbs)
        fuzz_fail("the message base changed");
}

size_t utf8_sequence(const unsigned char *p, const unsigned char *end)
{
    // Leads 0xC0 and 0xC1 could only start overlong forms, and four-byte leads give 0 too. p must
    // be before end, as p[0] is read unchecked.
    size_t n = p[0] < 0x80 ? 1 : p[0] >= 0xC2 && p[0] < 0xE0 ? 2 : p[0] >= 0xE0 && p[0] < 0xF0 ? 3 : 0;
    if (n == 0 || p + n > end)
        return 0;
    for (size_t i = 1; i < n; i++)
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    // Refuses overlong forms below U+0800 and the surrogates: ED 9F BF gives 3, ED A0 80 gives 0.
    if (n == 3 && ((p[0] == 0xE0 && p[1] < 0xA0) || (p[0] == 0xED && p[1] >= 0xA0)))
        return 0;
    return n;
}

// Called once by libFuzzer (or by the replay program) before the first input.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    report_fd = dup(2);
    if (report_fd < 0)
        report_fd = 2;
    live_blocks = new std::unordered_set<void *>;
    live_streams = new std::unordered_set<FILE *>;
    live_descriptors = new std::unordered_set<int>;
    set_exit_handler(throw_exit);
#ifdef QUASTORN_LIBFUZZER
    // The fuzzer points standard output and standard error at /dev/null at
    // start and keeps a copy of standard error for its own reports and those
    // of the sanitizers.  The flags are read after this function returns.
    bool has_mask = false;
    for (int i = 1; i < *argc; i++)
        if (strncmp((*argv)[i], "-close_fd_mask=", 15) == 0)
            has_mask = true;
    if (!has_mask) {
        // Two more places hold the added flag and the closing NULL. The array is not freed,
        // because *argv points to it after the return.
        char **words = new char *[static_cast<size_t>(*argc) + 2];
        for (int i = 0; i < *argc; i++)
            words[i] = (*argv)[i];
        words[*argc] = const_cast<char *>("-close_fd_mask=3");
        words[*argc + 1] = nullptr;
        *argv = words;
        ++*argc;
    }
#else
    (void)argc;
    (void)argv;
#endif
    fuzz_target_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_target_run(data, size);
    return 0;
}
