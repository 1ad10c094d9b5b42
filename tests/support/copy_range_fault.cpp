// Loaded into a program under test with LD_PRELOAD: copy_file_range behaves
// as QUASTORN_COPY_FAULT says, so that every way the in-kernel copy can
// refuse or stop is seen by the program.  Each call appends a line to the
// file QUASTORN_COPY_LOG, when it is set, so that a test sees the calls.
//
//   EXDEV, ENOSYS, EINVAL, EOPNOTSUPP, EIO  every call fails with that error
//   zero                                    every call copies nothing and returns 0
//   partial                                 a call copies at most 20,000 bytes; the call after it fails with EIO
//   (unset)                                 the real call
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

struct Fault {
    const char *name;
    int error;
};

const Fault errors[] = {{"EXDEV", EXDEV}, {"ENOSYS", ENOSYS}, {"EINVAL", EINVAL}, {"EOPNOTSUPP", EOPNOTSUPP},
                        {"EIO", EIO}};

void log_call(size_t length)
{
    const char *log = getenv("QUASTORN_COPY_LOG");
    if (log == nullptr)
        return;
    FILE *f = fopen(log, "a");
    if (f != nullptr) {
        fprintf(f, "%zu\n", length);
        fclose(f);
    }
}

}  // namespace

extern "C" ssize_t copy_file_range(int in, off_t *in_offset, int out, off_t *out_offset, size_t length,
                                   unsigned flags)
{
    using CopyFunction = ssize_t (*)(int, off_t *, int, off_t *, size_t, unsigned);
    static CopyFunction real_copy = reinterpret_cast<CopyFunction>(dlsym(RTLD_NEXT, "copy_file_range"));
    static bool failing_next = false;
    log_call(length);
    const char *fault = getenv("QUASTORN_COPY_FAULT");
    if (fault == nullptr)
        return real_copy(in, in_offset, out, out_offset, length, flags);
    for (const Fault &e : errors)
        if (strcmp(fault, e.name) == 0) {
            errno = e.error;
            return -1;
        }
    if (strcmp(fault, "zero") == 0)
        return 0;
    if (failing_next) {
        failing_next = false;
        errno = EIO;
        return -1;
    }
    failing_next = true;
    return real_copy(in, in_offset, out, out_offset, length < 20000 ? length : 20000, flags);
}
