// Storage that ends the program when memory is exhausted.
#include "util/memory.h"

#include <cstdlib>

// A program's own way out when memory is exhausted, or null for the abnormal-termination notice.
static void (*exhaustion_handler)() = nullptr;

void set_exhaustion_handler(void (*handler)())
{
    exhaustion_handler = handler;
}

// Ends the program after a refused allocation.
[[noreturn]] static void memory_exhausted()
{
    if (exhaustion_handler != nullptr)
        exhaustion_handler();
    abnormal_termination();
}

void *xmalloc(size_t size)
{
    void *block = malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        memory_exhausted();
    return block;
}

void *xrealloc(void *block, size_t size)
{
    if (block == nullptr)
        return xmalloc(size);
    void *resized = realloc(block, size == 0 ? 1 : size);
    if (resized == nullptr)
        memory_exhausted();
    return resized;
}

void xfree(void *block)
{
    free(block);
}
