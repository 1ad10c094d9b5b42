// Storage that ends the program when memory is exhausted.
#ifndef QUASTORN_UTIL_MEMORY_H
#define QUASTORN_UTIL_MEMORY_H

#include <cstddef>

// The storage functions have C names, so that a harness can stand in for them by name.
extern "C" {

// Allocates a block; ends the program with status 3 when memory is exhausted.
void *xmalloc(size_t size);

// Resizes a block, or allocates one when the block is null; ends the program when memory is exhausted.
void *xrealloc(void *block, size_t size);

// Releases a block; a null block is ignored.
void xfree(void *block);

}

// Writes the abnormal-termination notice straight to standard error and exits with status 3.
[[noreturn]] void abnormal_termination();

// Sets what xmalloc and xrealloc call, in place of abnormal_termination, when memory is exhausted; it must not return.
void set_exhaustion_handler(void (*handler)());

// Makes a failed operator new, and an uncaught exception that says the system had no memory or no
// thread to give, end the program as a refused xmalloc does, instead of aborting it.
void handle_exhaustion_everywhere();

#endif
