// Storage that ends the program when memory is exhausted.
#include "util/util.h"

#include <cstdlib>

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
