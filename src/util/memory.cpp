// Storage that ends the program when memory is exhausted.
#include "util/memory.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <system_error>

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

// What ends the program on an uncaught exception: one of exhaustion (a thread that could not be
// started, a refused allocation) ends it as memory_exhausted does, any other aborts it as before.
[[noreturn]] static void terminate_on_exception()
{
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc &) {
            memory_exhausted();
        } catch (const std::system_error &failure) {
            if (failure.code() == std::errc::resource_unavailable_try_again ||
                failure.code() == std::errc::not_enough_memory)
                memory_exhausted();
        } catch (...) {
        }
    }
    std::abort();
}

void handle_exhaustion_everywhere()
{
    std::set_new_handler(memory_exhausted);
    std::set_terminate(terminate_on_exception);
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
