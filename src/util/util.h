// Shared helpers: Shift-JIS-aware strings, file name extensions, storage,
// the program's own standard output and standard error streams, and the
// few calls that depend on the operating system.
#ifndef QUASTORN_UTIL_H
#define QUASTORN_UTIL_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// Returns whether the byte starts a Shift-JIS double-byte character.
bool is_sjis_lead(unsigned char byte);

// Returns the first occurrence of the byte, never inside a double-byte character, or null.
char *sjis_strchr(char *text, int byte);

// Replaces the first occurrence of from by to and returns its position, or null when there is none.
char *sjis_replace_char(char *text, int from, int to);

// Replaces every occurrence of from (never NUL) by to and returns the text.
char *sjis_replace_all(char *text, int from, int to);

// Returns a new copy of the text that the caller owns.
char *dup_string(const char *text);

// Returns the dot that begins the extension of the path's last component, or null.
char *find_extension(char *path);

// Replaces the extension of the path's last component, or appends one; the path must have room.
void set_extension(char *path, const char *extension);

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

// Sets up both streams: decides between buffered and immediate standard output.
void streams_init();

// Writes bytes to standard output; in text mode each line feed becomes CR LF.
// Returns the number of bytes of data taken, which is less than size after a failed write.
size_t out_write(const void *data, size_t size);

// Writes formatted text to standard output in its current mode.
void out_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes formatted text to standard output from a va_list.
void out_vprintf(const char *format, va_list args);

// Sends the buffered standard output on its way.
void out_flush();

// Switches standard output between text mode (false) and untranslated mode (true).
void out_set_untranslated(bool untranslated);

// Returns whether a write to standard output has failed; later output is dropped.
bool out_failed();

// Writes formatted text to standard error at once, each line feed as CR LF.
void err_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes formatted text to standard error from a va_list.
void err_vprintf(const char *format, va_list args);

// Flushes standard output and ends the program with the status.
[[noreturn]] void finish(int status);

// Receives the exit status in place of the process ending; it must not return.
typedef void (*ExitHandler)(int status);

// Lets a harness that runs the program inside its own process take over the
// end of every run: finish() and abnormal_termination() call the handler,
// when one is set, instead of ending the process.  Null restores the default.
void set_exit_handler(ExitHandler handler);

// Platform calls, all kept in platform.cpp.

// Returns the length of the open file from the file system, or -1.
int64_t file_length(int fd);

// Returns whether the descriptor refers to a character device.
bool is_character_device(int fd);

// Returns whether the path names the very file that is open on the descriptor.
bool names_open_file(const char *path, int fd);

// Returns whether an entry of that path exists, a link (even a dangling one) included.
bool entry_exists(const char *path);

// Sets the access and modification times of the entry itself to the seconds since 1970 UTC; 0 or -1.
int set_entry_times(const char *path, uint32_t seconds);

// Creates a new file for writing, never through an existing entry or link.
// Returns the descriptor, -1 with taken set when the name exists, or -1 on any other failure.
int create_exclusive(const char *path, bool *taken);

// Creates a directory unless one of that name exists; false (errno set) when there is none afterwards.
bool make_directory(const char *path);

// Opens a file as a buffered stream of raw bytes for reading; null when it cannot, or is a directory.
FILE *open_binary_stream(const char *path);

// Opens a file for reading raw bytes; returns the descriptor, or -1 when it cannot, or is a directory.
int open_for_reading(const char *path);

// Reads up to size bytes from the offset without moving the file position, retrying short reads;
// returns the bytes read (less only at the end, on error, or for an offset the file cannot reach).
size_t read_at(int fd, void *buffer, size_t size, uint64_t offset);

// Writes all bytes, retrying short writes; returns the bytes written (less only on error).
size_t write_fully(int fd, const void *data, size_t size);

// Closes a descriptor; 0 or -1.
int close_file(int fd);

// A file read as text: CR bytes are dropped and a 0x1A byte ends the input.
struct TextInput {
    FILE *file;
    bool ended;
};

// Opens a file for reading as text; returns false when it cannot be opened or is a directory.
bool text_open(TextInput *input, const char *path);

// Returns the next byte of the text input, or -1 at its end or on a read error.
int text_getc(TextInput *input);

// Closes the text input; 0 or -1.
int text_close(TextInput *input);

// Lets a write to a closed pipe fail with an error instead of ending the program.
void ignore_broken_pipe();

// Calls the handler on SIGINT, SIGTERM and SIGHUP instead of ending the program; system calls resume.
void catch_termination_signals(void (*handler)(int));

#endif
