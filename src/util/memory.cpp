// Storage that ends the program when memory is exhausted.
#include "util/util.h"

#include <cstdlib>
#include <unistd.h>

ExitHandler exit_handler = nullptr;

void set_exit_handler(ExitHandler handler)
{
    exit_handler = handler;
}

void abnormal_termination()
{
    static const char notice[] = "\r\nAbnormal program termination\r\n";
    // What was flushed counts as written; what is still in the buffer is lost.
    out_send_flushed();
    write_fully(STDERR_FILENO, notice, sizeof notice - 1);
    if (exit_handler != nullptr)
        exit_handler(3);
    _exit(3);
}

void *xmalloc(size_t size)
{
    void *block = malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        abnormal_termination();
    return block;
}

void *xrealloc(void *block, size_t size)
{
    if (block == nullptr)
        return xmalloc(size);
    void *resized = realloc(block, size == 0 ? 1 : size);
    if (resized == nullptr)
        abnormal_termination();
    return resized;
}

void xfree(void *block)
{
    free(block);
}
