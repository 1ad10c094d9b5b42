// Loaded into a program under test with LD_PRELOAD: when a file open for
// writing whose name is QUASTORN_SWAP_NAME is closed, the name is made a
// hard link to the file QUASTORN_SWAP_VICTIM right after the close, as a
// process that can write in the target directory could do.  Whatever the
// program does by that name afterwards reaches the victim.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" int close(int fd)
{
    using CloseFunction = int (*)(int);
    static CloseFunction real_close = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
    const char *name = getenv("QUASTORN_SWAP_NAME");
    const char *victim = getenv("QUASTORN_SWAP_VICTIM");
    char path[4096];
    ssize_t length = -1;
    int flags = fcntl(fd, F_GETFL);
    if (name != nullptr && victim != nullptr && flags >= 0 && (flags & O_ACCMODE) == O_WRONLY) {
        char link_name[64];
        snprintf(link_name, sizeof link_name, "/proc/self/fd/%d", fd);
        length = readlink(link_name, path, sizeof path - 1);
    }
    int result = real_close(fd);
    if (length > 0) {
        path[length] = '\0';
        const char *base = strrchr(path, '/');
        if (base != nullptr && strcmp(base + 1, name) == 0 && unlink(path) == 0)
            link(victim, path);
    }
    return result;
}
