// Every call that depends on the operating system lives here, so that a port
// to another system touches this file only.
#include "util/util.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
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

int set_entry_times(const char *path, uint32_t seconds)
{
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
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

bool make_directory(const char *path)
{
    if (mkdir(path, 0777) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    errno = ENOTDIR;
    return false;
}

// A directory opens on this system but reads as nothing; it is no file to read.
static bool is_directory(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

int open_for_reading(const char *path)
{
    int fd;
    do
        fd = open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 && is_directory(fd)) {
        close(fd);
        return -1;
    }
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

size_t write_fully(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    return transfer_fully(size, [&](size_t done) { return write(fd, p + done, size - done); });
}

int close_file(int fd)
{
    return close(fd) == 0 ? 0 : -1;
}

bool text_open(TextInput *input, const char *path)
{
    int fd = open_for_reading(path);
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

void catch_termination_signals(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}
