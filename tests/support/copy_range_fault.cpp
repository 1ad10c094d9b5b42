// Loaded into a program under test with LD_PRELOAD: the in-kernel copy's
// calls (splice into and out of a pipe, or copy_file_range) behave as
// QUASTORN_COPY_FAULT says, so that every way the in-kernel copy can refuse
// or stop is seen by the program.  Each call that reads from a file (a
// splice into a pipe, a copy_file_range) appends its length to the file
// QUASTORN_COPY_LOG, when it is set, so that a test sees the calls.
//
//   EXDEV, ENOSYS, EINVAL, EOPNOTSUPP, EIO  every call that reads from a file fails with that error
//   zero                                    every call that reads from a file copies nothing and returns 0
//   partial                                 a call that reads from a file copies at most 20,000 bytes;
//                                           the next such call fails with EIO
//   EINVAL-out, EIO-out, zero-out,          the same for every splice out of a pipe into the target,
//   partial-out                             after the bytes went into the pipe
//   (unset)                                 the real calls
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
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

// The fault set for calls of one side ("" for those that read from a file, "-out" for those that
// write the target from a pipe), or nullptr when that side's calls are the real ones.
const char *fault_of(const char *side)
{
    const char *fault = getenv("QUASTORN_COPY_FAULT");
    if (fault == nullptr)
        return nullptr;
    size_t length = strlen(fault), suffix = strlen(side);
    bool out_fault = length > 4 && strcmp(fault + length - 4, "-out") == 0;
    if (out_fault != (suffix > 0))
        return nullptr;
    static std::string name;
    name.assign(fault, length - suffix);
    return name.c_str();
}

// Runs one call under the fault: the error, nothing, a first call cut to 20,000 bytes and an
// error for the one after it; real(length) makes the call for length bytes.
template <typename Real>
ssize_t faulted(const char *fault, bool *failing_next, size_t length, Real real)
{
    if (fault == nullptr)
        return real(length);
    for (const Fault &e : errors)
        if (strcmp(fault, e.name) == 0) {
            errno = e.error;
            return -1;
        }
    if (strcmp(fault, "zero") == 0)
        return 0;
    if (*failing_next) {
        *failing_next = false;
        errno = EIO;
        return -1;
    }
    *failing_next = true;
    return real(length < 20000 ? length : 20000);
}

}  // namespace

extern "C" ssize_t copy_file_range(int in, off_t *in_offset, int out, off_t *out_offset, size_t length,
                                   unsigned flags)
{
    using CopyFunction = ssize_t (*)(int, off_t *, int, off_t *, size_t, unsigned);
    static CopyFunction real_copy = reinterpret_cast<CopyFunction>(dlsym(RTLD_NEXT, "copy_file_range"));
    static bool failing_next = false;
    log_call(length);
    return faulted(fault_of(""), &failing_next, length,
                   [&](size_t n) { return real_copy(in, in_offset, out, out_offset, n, flags); });
}

extern "C" ssize_t splice(int in, off_t *in_offset, int out, off_t *out_offset, size_t length, unsigned flags)
{
    using SpliceFunction = ssize_t (*)(int, off_t *, int, off_t *, size_t, unsigned);
    static SpliceFunction real_splice = reinterpret_cast<SpliceFunction>(dlsym(RTLD_NEXT, "splice"));
    static bool failing_next_in = false, failing_next_out = false;
    // A call with an offset to read at reads from a file; one without reads from the pipe.
    bool from_file = in_offset != nullptr;
    if (from_file)
        log_call(length);
    return faulted(fault_of(from_file ? "" : "-out"), from_file ? &failing_next_in : &failing_next_out, length,
                   [&](size_t n) { return real_splice(in, in_offset, out, out_offset, n, flags); });
}
