// Every call that depends on the operating system lives here, so that a port
// to another system touches this file only.
#include "util/memory.h"
#include "util/platform.h"
#include "util/sjis.h"
#include "util/text_input.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <ftw.h>
#include <locale.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <time.h>
#include <unistd.h>

int64_t file_length(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool is_character_device(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

bool names_open_file(const char *path, int fd)
{
    struct stat named, open;
    return stat(path, &named) == 0 && fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

bool entry_exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

int set_file_times(int fd, uint32_t seconds)
{
    // On the descriptor, not by name: whatever comes to stand at the name
    // after the file was created keeps its times.
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return futimens(fd, times) == 0 ? 0 : -1;
}

bool zone_wall_clock(int64_t seconds, int fields[6])
{
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    if (static_cast<int64_t>(t) != seconds || localtime_r(&t, &tm) == nullptr)
        return false;
    int values[6] = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    std::memcpy(fields, values, sizeof values);
    return true;
}

bool use_utf8_thread_locale(ThreadLocale *locale)
{
    // One locale object for the process, made on first use and kept: the threads only read it.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0))
        return false;
    locale->previous = uselocale(utf8);
    locale->set = true;
    return true;
}

void restore_thread_locale(ThreadLocale *locale)
{
    if (!locale->set)
        return;
    uselocale(static_cast<locale_t>(locale->previous));
    locale->set = false;
}

int create_exclusive(const char *path, bool *taken)
{
    *taken = false;
    int fd;
    do
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST)
        *taken = true;
    return fd;
}

int create_beside(const char *target, char **name)
{
    std::string path = target;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    unsigned long long seed =
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[24];
        snprintf(suffix, sizeof suffix, ".%06llx", (seed + static_cast<unsigned long long>(attempt) * 7919) & 0xFFFFFF);
        std::string candidate = dir + "." + base + suffix;
        bool taken;
        errno = 0;
        int fd = create_exclusive(candidate.c_str(), &taken);
        if (fd >= 0) {
            *name = dup_string(candidate.c_str());
            return fd;
        }
        if (!taken)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

int move_to_new_name(const char *from, const char *to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without the exclusive rename: a second name, which link never puts over another
    // entry, then the first name goes.
    if (link(from, to) != 0)
        return -1;
    unlink(from);
    return 0;
}

int make_directory(const char *path, bool must_be_new)
{
    if (mkdir(path, 0777) == 0)
        return 0;
    if (errno != EEXIST || must_be_new)
        return -1;
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    errno = ENOTDIR;
    return -1;
}

// Opens a file for reading; a directory, which opens on this system but
// reads as nothing, is refused with EISDIR, and with regular_only anything
// but a regular file is refused too.  O_NONBLOCK keeps the open of a FIFO
// without a writer (or of a device) from waiting.  A regular file ignores
// the flag (its reads never return EAGAIN), so on the one kind of file kept
// it is left in place rather than cleared with a further call per open.
static int open_checked(const char *path, bool regular_only)
{
    int fd;
    do
        fd = open(path, O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0));
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    int refused = 0;
    if (fstat(fd, &st) != 0)
        refused = errno;
    else if (S_ISDIR(st.st_mode))
        refused = EISDIR;
    else if (regular_only && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        refused = ESPIPE;
    else if (regular_only && !S_ISREG(st.st_mode))
        refused = EINVAL;
    if (refused != 0) {
        close(fd);
        errno = refused;
        return -1;
    }
    return fd;
}

int open_plain_file(const char *path, int64_t *size, int64_t *modified)
{
    int fd;
    do
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    *size = static_cast<int64_t>(st.st_size);
    *modified = static_cast<int64_t>(st.st_mtim.tv_sec);
    return fd;
}

bool read_plain_file(const char *path, std::string *text)
{
    int64_t size, modified;
    int fd = open_plain_file(path, &size, &modified);
    if (fd < 0)
        return false;
    text->assign(static_cast<size_t>(size > 0 ? size : 0), '\0');
    bool read = read_at(fd, &(*text)[0], text->size(), 0) == text->size();
    close_file(fd);
    return read;
}

int open_for_reading(const char *path)
{
    return open_checked(path, true);
}

int reopen_for_reading(const char *path)
{
    // Should something else have come to stand at the name, a FIFO or a
    // directory fails on its first read and a device reads as it would.
    int fd;
    do
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    return fd;
}

FILE *open_binary_stream(const char *path)
{
    int fd = open_for_reading(path);
    if (fd < 0)
        return nullptr;
    FILE *stream = fdopen(fd, "rb");
    if (stream == nullptr) {
        close(fd);
        return nullptr;
    }
    // A fresh stream does not know its position until its first seek, and
    // until then every ftell asks the system; read_record relies on ftell
    // being answered from the stream itself.
    fseek(stream, 0, SEEK_SET);
    return stream;
}

// Repeats a transfer step until size bytes have moved, the step moves none, or
// it fails with an error other than an interrupted call; returns the bytes moved.
template <typename Step>
static size_t transfer_fully(size_t size, Step step)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = step(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t read_at(int fd, void *buffer, size_t size, uint64_t offset)
{
    char *p = static_cast<char *>(buffer);
    return transfer_fully(size, [&](size_t done) -> ssize_t {
        uint64_t position = offset + done;
        if (position > static_cast<uint64_t>(INT64_MAX))
            return 0;
        return pread(fd, p + done, size - done, static_cast<off_t>(position));
    });
}

#ifdef QUASTORN_HAVE_SPLICE
// The pipe that in-kernel copies go through, made on the first copy and kept
// for the next ones; both ends are -1 until then and after a copy left bytes in it.
struct CopyPipe {
    int read_end = -1;
    int write_end = -1;
    size_t round = 0;  // the bytes moved through it at a time
};
static CopyPipe copy_pipe;

static void drop_copy_pipe()
{
    close(copy_pipe.read_end);
    close(copy_pipe.write_end);
    copy_pipe.read_end = copy_pipe.write_end = -1;
}

// Makes the copy pipe unless it is there; false when the system gives none.
static bool have_copy_pipe()
{
    if (copy_pipe.read_end >= 0)
        return true;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    copy_pipe.read_end = ends[0];
    copy_pipe.write_end = ends[1];
    // A round of half the pipe fits in its pages from any offset: the bytes of a
    // round are written at once, and the target keeps page-aligned rounds.
    fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    int capacity = fcntl(ends[1], F_GETPIPE_SZ);
    copy_pipe.round = capacity >= 8192 ? static_cast<size_t>(capacity) / 2 : 4096;
    return true;
}

// Moves size bytes from from's offset in to to's offset out through the copy
// pipe, round by round, until done or the first failure; returns the bytes
// that reached to.  Bytes that went into the pipe but not out of it go with it.
static uint64_t splice_through_pipe(int from, off_t in, int to, off_t out, uint64_t size)
{
    static bool missing = false;
    if (missing || !have_copy_pipe())
        return 0;
    uint64_t done = 0;
    while (done < size) {
        uint64_t left = size - done;
        size_t want = left < copy_pipe.round ? static_cast<size_t>(left) : copy_pipe.round;
        ssize_t got = splice(from, &in, copy_pipe.write_end, nullptr, want, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == ENOSYS)
            missing = true;
        if (got <= 0)
            break;
        size_t held = static_cast<size_t>(got);
        while (held > 0) {
            ssize_t put = splice(copy_pipe.read_end, nullptr, to, &out, held, 0);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                break;
            held -= static_cast<size_t>(put);
            done += static_cast<uint64_t>(put);
        }
        if (held > 0) {
            drop_copy_pipe();
            break;
        }
    }
    return done;
}
#endif

uint64_t copy_in_kernel(int from, uint64_t offset, int to, uint64_t at, uint64_t size, uint64_t unit)
{
    if (size == 0 || offset > static_cast<uint64_t>(INT64_MAX) - size || at > static_cast<uint64_t>(INT64_MAX) - size)
        return 0;
    off_t in = static_cast<off_t>(offset);
    off_t out = static_cast<off_t>(at);
#if defined(QUASTORN_HAVE_SPLICE)
    // Through a pipe of the program's own rather than copy_file_range, whose pipe of
    // 16 pages splits a copy from an offset inside a page into odd-sized writes, for
    // which the file system allocates the target's pages in several smaller pieces.
    uint64_t done = splice_through_pipe(from, in, to, out, size);
#elif defined(QUASTORN_HAVE_COPY_FILE_RANGE)
    // A system without the call says so once; every other refusal (files on two file systems,
    // a pipe or device, a file system without the copy) may differ from one pair of files to the next.
    static bool missing = false;
    uint64_t done = missing ? 0 : transfer_fully(static_cast<size_t>(size), [&](size_t moved) -> ssize_t {
        ssize_t n = copy_file_range(from, &in, to, &out, static_cast<size_t>(size) - moved, 0);
        if (n < 0 && errno == ENOSYS)
            missing = true;
        return n;
    });
#else
    (void)from, (void)in, (void)to, (void)out;
    uint64_t done = 0;
#endif
    if (done == size || done == 0)
        return done;
    // Bytes past the last whole unit are cut again, so that whoever goes on does so at a unit's start,
    // and the position moves to where the writes go on.
    uint64_t kept = unit == 0 ? done : done - done % unit;
    off_t end = static_cast<off_t>(at + kept);
    if (kept < done && ftruncate(to, end) != 0)
        return 0;
    if (lseek(to, end, SEEK_SET) != end)
        return 0;
    return kept;
}

size_t write_fully(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    return transfer_fully(size, [&](size_t done) { return write(fd, p + done, size - done); });
}

size_t write_two(int fd, const void *first, size_t first_size, const void *second, size_t second_size)
{
    const char *a = static_cast<const char *>(first);
    const char *b = static_cast<const char *>(second);
    return transfer_fully(first_size + second_size, [&](size_t done) -> ssize_t {
        if (done >= first_size)
            return write(fd, b + (done - first_size), second_size - (done - first_size));
        struct iovec pieces[2] = {{const_cast<char *>(a + done), first_size - done},
                                  {const_cast<char *>(b), second_size}};
        return writev(fd, pieces, second_size > 0 ? 2 : 1);
    });
}

int close_file(int fd)
{
    return close(fd) == 0 ? 0 : -1;
}

bool text_open(TextInput *input, const char *path)
{
    // A script may well come from a pipe; only a directory is refused.
    int fd = open_checked(path, false);
    input->file = fd < 0 ? nullptr : fdopen(fd, "r");
    input->ended = false;
    if (fd >= 0 && input->file == nullptr)
        close(fd);
    return input->file != nullptr;
}

int text_getc(TextInput *input)
{
    FILE *file = input->file;
    while (!input->ended) {
        int c = getc(file);
        if (c == EOF || c == 0x1A) {
            input->ended = true;
            break;
        }
        if (c != '\r')
            return c;
    }
    return -1;
}

int text_close(TextInput *input)
{
    return fclose(input->file) == 0 ? 0 : -1;
}

void ignore_broken_pipe()
{
    signal(SIGPIPE, SIG_IGN);
}

bool is_plain_directory(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_plain_file(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int make_temp_directory(char *path_template)
{
    if (mkdtemp(path_template) == nullptr)
        return -1;
    // mkdtemp creates the directory for its owner only; an archive is for everyone to read.
    return chmod(path_template, 0755) == 0 ? 0 : -1;
}

int rename_entry(const char *from, const char *to)
{
    return rename(from, to) == 0 ? 0 : -1;
}

int remove_entry(const char *path)
{
    return unlink(path) == 0 ? 0 : -1;
}

static int remove_one(const char *path, const struct stat *, int type, struct FTW *)
{
    return (type == FTW_DP ? rmdir(path) : unlink(path)) == 0 ? 0 : -1;
}

int remove_tree(const char *path)
{
    return nftw(path, remove_one, 16, FTW_DEPTH | FTW_PHYS) == 0 ? 0 : -1;
}

void ignore_file_size_limit()
{
    signal(SIGXFSZ, SIG_IGN);
}

void claim_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one, as those below it are open.
        int null = open("/dev/null", O_RDWR);
        if (null != fd) {
            // Without it a later file could become standard error: stop here, silently.
            _exit(1);
        }
    }
}

EntryKind entry_kind(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return errno == ENOENT ? entry_missing : entry_other;
    return S_ISREG(st.st_mode) ? entry_regular : entry_other;
}

char *dangling_link_target(const char *path)
{
    std::string at = path;
    for (int hop = 0; hop < 40; hop++) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0)
            return hop > 0 && errno == ENOENT ? dup_string(at.c_str()) : nullptr;
        if (!S_ISLNK(st.st_mode))
            return nullptr;
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t length = readlink(at.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<size_t>(length) >= target.size())
            return nullptr;
        std::string next(target.data(), static_cast<size_t>(length));
        // A relative target is relative to the directory that holds the link.
        size_t slash = at.rfind('/');
        if (!next.empty() && next[0] != '/' && slash != std::string::npos)
            next = at.substr(0, slash + 1) + next;
        at = next;
    }
    return nullptr;
}

bool names_directory(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool list_directory(const char *path, std::vector<std::string> *names)
{
    names->clear();
    DIR *dir = opendir(path);
    if (dir == nullptr)
        return false;
    errno = 0;
    while (struct dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names->push_back(entry->d_name);
        errno = 0;
    }
    int error = errno;
    closedir(dir);
    errno = error;
    return error == 0;
}

char *resolve_links(const char *path)
{
    char *resolved = realpath(path, nullptr);
    if (resolved == nullptr)
        return nullptr;
    char *copy = dup_string(resolved);
    free(resolved);
    return copy;
}

int make_directories(const char *path)
{
    char *prefix = dup_string(path);
    int result = 0;
    for (char *p = prefix + 1; *p != '\0' && result == 0; p++) {
        if (*p != '/' || p[-1] == '/')
            continue;
        *p = '\0';
        result = make_directory(prefix, false);
        *p = '/';
    }
    if (result == 0)
        result = make_directory(prefix, false);
    int error = errno;
    xfree(prefix);
    errno = error;
    return result;
}

// The file that a termination signal removes, or null.
static const char *volatile termination_path = nullptr;

static void remove_and_die(int signal_number)
{
    const char *path = termination_path;
    if (path != nullptr)
        unlink(path);
    // The handler was reset to the default on entry: the signal ends the program once this returns.
    raise(signal_number);
}

// Calls the handler on SIGHUP, SIGINT and SIGTERM with the flags; a signal ignored from the start, as
// under nohup, stays ignored.  The one place where this program catches a termination signal.
static void catch_signals(void (*handler)(int), int flags)
{
    static const int signals[] = {SIGHUP, SIGINT, SIGTERM};
    for (int signal_number : signals) {
        struct sigaction action, previous;
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        memset(&action, 0, sizeof action);
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = flags;
        sigaction(signal_number, &action, nullptr);
    }
}

void remove_at_termination(const char *path)
{
    static bool installed = false;
    termination_path = path;
    if (installed || path == nullptr)
        return;
    installed = true;
    catch_signals(remove_and_die, SA_RESETHAND);
}

void hold_termination_signals(bool hold)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void catch_termination_signals(void (*handler)(int))
{
    catch_signals(handler, SA_RESTART);
}

int exchange_entries(const char *first, const char *second)
{
#ifdef RENAME_EXCHANGE
    return renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE) == 0 ? 0 : -1;
#else
    (void)first;
    (void)second;
    errno = ENOSYS;
    return -1;
#endif
}

int lock_exclusive(const char *path)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::vector<std::string> directory_entries(const char *path)
{
    std::vector<std::string> names;
    DIR *dir = opendir(path);
    if (dir == nullptr)
        return names;
    while (struct dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

// The signals a watch waits for, and what it runs on one.
struct TerminationWatch {
    sigset_t signals;
    sigset_t previous_mask;
    void (*cleanup)(void *);
    void *context;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

static void watch_signals(TerminationWatch *watch)
{
    const struct timespec poll = {0, 20 * 1000 * 1000};
    while (!watch->stopping.load()) {
        int signal_number = sigtimedwait(&watch->signals, nullptr, &poll);
        if (signal_number <= 0)
            continue;
        watch->cleanup(watch->context);
        // The signal ends the program as if nothing had caught it: default action, let through to this thread.
        signal(signal_number, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal_number);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(signal_number);
        _exit(128 + signal_number);
    }
}

TerminationWatch *watch_termination_signals(void (*cleanup)(void *), void *context)
{
    TerminationWatch *watch = new TerminationWatch;
    watch->cleanup = cleanup;
    watch->context = context;
    sigemptyset(&watch->signals);
    static const int signals[] = {SIGHUP, SIGINT, SIGTERM};
    for (int signal_number : signals) {
        struct sigaction previous;
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;               // a signal ignored from the start, as under nohup, stays ignored
        sigaddset(&watch->signals, signal_number);
    }
    // Blocked here before any other thread starts, the signals reach the watching thread alone.
    pthread_sigmask(SIG_BLOCK, &watch->signals, &watch->previous_mask);
    watch->thread = std::thread(watch_signals, watch);
    return watch;
}

void stop_watching_termination(TerminationWatch *watch)
{
    if (watch == nullptr)
        return;
    watch->stopping.store(true);
    watch->thread.join();
    // A signal that came after the watch ended is delivered now, with its action.
    pthread_sigmask(SIG_SETMASK, &watch->previous_mask, nullptr);
    delete watch;
}

bool is_terminal(int fd)
{
    return isatty(fd) == 1;
}

double monotonic_seconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The sums of tree_usage; nftw hands its callback nothing of the caller's.
static uint64_t usage_files, usage_bytes;

static int add_usage(const char *, const struct stat *st, int type, struct FTW *)
{
    if (type == FTW_NS || type == FTW_DNR)
        return -1;
    if (type == FTW_F && S_ISREG(st->st_mode)) {
        usage_files++;
        usage_bytes += static_cast<uint64_t>(st->st_size);
    }
    return 0;
}

bool tree_usage(const char *path, uint64_t *files, uint64_t *bytes)
{
    usage_files = usage_bytes = 0;
    bool read = nftw(path, add_usage, 16, FTW_PHYS) == 0;
    *files = usage_files;
    *bytes = usage_bytes;
    return read;
}

static void identity_from(const struct stat &st, FileIdentity *identity)
{
    identity->device = static_cast<uint64_t>(st.st_dev);
    identity->inode = static_cast<uint64_t>(st.st_ino);
    identity->size = static_cast<int64_t>(st.st_size);
    identity->modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    identity->changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

bool identity_of_open_file(int fd, FileIdentity *identity)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    identity_from(st, identity);
    return true;
}

bool identity_of_plain_file(const char *path, FileIdentity *identity)
{
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    identity_from(st, identity);
    return true;
}

bool identity_of_program(FileIdentity *identity)
{
    struct stat st;
    if (stat("/proc/self/exe", &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    identity_from(st, identity);
    return true;
}

void release_free_memory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
