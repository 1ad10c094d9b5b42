// Loaded into a program under test with LD_PRELOAD: sends the program the
// signal QUASTORN_SIGNAL (a number) at the call QUASTORN_SIGNAL_AT names, as
// a user's kill would at that moment, and then, after a pause in which the
// signal takes effect, lets the call go on:
//   create:N   the Nth file created with O_CREAT | O_EXCL
//   exchange   the swap of two directories in one step (renameat2)
//   rename     the first rename of a directory
//   file-rename:N  the Nth rename of anything but a directory
// With QUASTORN_SNAPSHOT_FROM and QUASTORN_SNAPSHOT_TO set, it copies the directory FROM to
// TO/N (cp -a) before the Nth rename of a file, for every N that is a multiple of
// QUASTORN_SNAPSHOT_EVERY (default 1): what a reader would find at that moment.
// With QUASTORN_NO_EXCHANGE set, renameat2 fails as on a file system that cannot swap.
// With QUASTORN_OPEN_LOG set, the path of every open is appended to that file, one a line.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::atomic<int> created{0};
std::atomic<int> files_renamed{0};
std::atomic<bool> sent{false};

// Sends the signal once when the point is the one asked for.
void maybe_signal(const char *point, int count)
{
    const char *at = getenv("QUASTORN_SIGNAL_AT");
    const char *signal_text = getenv("QUASTORN_SIGNAL");
    if (at == nullptr || signal_text == nullptr)
        return;
    size_t length = strlen(point);
    if (strncmp(at, point, length) != 0)
        return;
    if (at[length] == ':' && atoi(at + length + 1) != count)
        return;
    if (at[length] != ':' && at[length] != '\0')
        return;
    // The call waits a while, as if the program had been stopped there: the signal takes effect at it.
    if (!sent.exchange(true)) {
        kill(getpid(), atoi(signal_text));
        sleep(2);
    }
}

bool is_directory(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies the directory to snapshot, when one is asked for at this rename.
void maybe_snapshot(int count)
{
    const char *from = getenv("QUASTORN_SNAPSHOT_FROM");
    const char *to = getenv("QUASTORN_SNAPSHOT_TO");
    const char *every = getenv("QUASTORN_SNAPSHOT_EVERY");
    int step = every != nullptr && atoi(every) > 0 ? atoi(every) : 1;
    if (from == nullptr || to == nullptr || count % step != 0)
        return;
    // cp runs without this library (and so without AddressSanitizer's runtime first in line).
    std::string target = std::string(to) + "/" + std::to_string(count);
    const char *argv[] = {"cp", "-a", from, target.c_str(), nullptr};
    const char *envp[] = {"PATH=/usr/bin:/bin", nullptr};
    pid_t child;
    int status = 1;
    if (posix_spawn(&child, "/bin/cp", nullptr, nullptr, const_cast<char *const *>(argv),
                    const_cast<char *const *>(envp)) == 0)
        waitpid(child, &status, 0);
    if (status != 0)
        fprintf(stderr, "signal_at_call: cannot copy %s\n", from);
}

}  // namespace

// The mode argument of an open that creates.
#define OPEN_MODE(flags, mode)                                   \
    do {                                                         \
        if ((flags) & O_CREAT) {                                 \
            va_list args;                                        \
            va_start(args, flags);                               \
            mode = static_cast<mode_t>(va_arg(args, int));       \
            va_end(args);                                        \
        }                                                        \
    } while (0)

extern "C" int open(const char *path, int flags, ...)
{
    using OpenFunction = int (*)(const char *, int, ...);
    static OpenFunction real_open = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
    mode_t mode = 0;
    OPEN_MODE(flags, mode);
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
        maybe_signal("create", ++created);
    static int log = [] {
        const char *name = getenv("QUASTORN_OPEN_LOG");
        return name != nullptr ? real_open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
    }();
    if (log >= 0) {
        std::string line = std::string(path) + "\n";
        if (write(log, line.data(), line.size()) < 0)
            perror("signal_at_call: cannot log an open");
    }
    return real_open(path, flags, mode);
}

extern "C" int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    OPEN_MODE(flags, mode);
    return open(path, flags, mode);
}

extern "C" int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags)
{
    using RenameFunction = int (*)(int, const char *, int, const char *, unsigned int);
    static RenameFunction real_rename = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "renameat2"));
    if (getenv("QUASTORN_NO_EXCHANGE") != nullptr) {
        errno = EINVAL;
        return -1;
    }
    maybe_signal("exchange", 0);
    return real_rename(from_dir, from, to_dir, to, flags);
}

extern "C" int rename(const char *from, const char *to)
{
    using RenameFunction = int (*)(const char *, const char *);
    static RenameFunction real_rename = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "rename"));
    if (is_directory(from)) {
        maybe_signal("rename", 0);
    } else {
        int count = ++files_renamed;
        maybe_snapshot(count);
        maybe_signal("file-rename", count);
    }
    return real_rename(from, to);
}
