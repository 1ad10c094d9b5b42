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
#include <string>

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

// Sets what xmalloc and xrealloc call, in place of abnormal_termination, when memory is exhausted; it must not return.
void set_exhaustion_handler(void (*handler)());

// Sets up both streams: decides between buffered and immediate standard output.
void streams_init();

// Writes bytes to standard output; in text mode each line feed becomes CR LF.
// Returns the number of bytes of data taken, which is less than size after a failed write.
size_t out_write(const void *data, size_t size);

// Writes formatted text to standard output in its current mode.
void out_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes formatted text to standard output from a va_list.
void out_vprintf(const char *format, va_list args);

// Sends the buffered standard output on its way: the bytes leave before anything else is
// written to either stream, together with the next bytes of standard output where they can.
void out_flush();

// Writes at once what out_flush has sent on its way and not written yet.
void out_send_flushed();

// Switches standard output between text mode (false) and untranslated mode (true).
void out_set_untranslated(bool untranslated);

// Writes formatted text to standard output in its current mode; each %s
// argument is a name the user gave, or one built from such a name.
void out_names_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes formatted text to standard error at once, each line feed as CR LF;
// each %s argument is a name the user gave, or one built from such a name.
void err_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes formatted text to standard error from a va_list, %s arguments being names.
void err_vprintf(const char *format, va_list args);

// Writes a text of the program's own to standard error at once, each line feed as CR LF.
void err_write(const char *text);

// Which of the two streams a filter is handed bytes of.
enum StreamId { standard_output_stream, standard_error_stream };

// What the bytes handed to a filter are: the program's own text or the
// message base's, or a name the user gave (a command-line word, or a path built from one).
enum TextKind { program_text, name_text };

// Where a filter hands on what it makes of the bytes.
typedef void (*StreamSink)(const char *data, size_t size);

// A conversion of everything written to standard output and standard error,
// applied after the line-end translation of text mode.
struct StreamFilter {
    // Converts the bytes for the stream and hands the result to the sink; it may keep back bytes that wait for more.
    void (*put)(StreamId stream, TextKind kind, const char *data, size_t size, StreamSink sink);
    // Hands on what the filter keeps back for the stream: at a flush, and when the program ends.
    void (*drain)(StreamId stream, StreamSink sink);
};

// Sends both streams through the filter from now on; null writes the bytes unchanged again.
void set_stream_filter(const StreamFilter *filter);

// Flushes standard output, writes all of it, and ends the program with the status.
[[noreturn]] void finish(int status);

// Receives the exit status in place of the process ending; it must not return.
typedef void (*ExitHandler)(int status);

// Lets a harness that runs the program inside its own process take over the
// end of every run: finish() and abnormal_termination() call the handler,
// when one is set, instead of ending the process.  Null restores the default.
void set_exit_handler(ExitHandler handler);

// Returns getopt_long's complaint, in its own wording, about the word it stopped at with
// result ':' (a missing argument) or '?' (an unknown option, or an argument not allowed).
std::string option_error_message(const char *word, int result, int option_letter);

// Platform calls, all kept in platform.cpp.

// Returns the length of the open file from the file system, or -1.
int64_t file_length(int fd);

// Returns whether the descriptor refers to a character device.
bool is_character_device(int fd);

// Returns whether the path names the very file that is open on the descriptor.
bool names_open_file(const char *path, int fd);

// Returns whether an entry of that path exists, a link (even a dangling one) included.
bool entry_exists(const char *path);

// Sets the access and modification times of the open file to the seconds since 1970 UTC; 0 or -1.
int set_file_times(int fd, uint32_t seconds);

// Removes the file-system entry of the path (never a directory); 0 or -1.
int remove_file(const char *path);

// Creates a new file for writing, never through an existing entry or link.
// Returns the descriptor, -1 with taken set when the name exists, or -1 on any other failure.
int create_exclusive(const char *path, bool *taken);

// Creates a directory unless one of that name exists; false (errno set) when there is none afterwards.
bool make_directory(const char *path);

// Opens a regular file as a buffered stream of raw bytes for reading; null when it cannot, or is no regular file.
FILE *open_binary_stream(const char *path);

// Opens a regular file for reading raw bytes without waiting on a FIFO or device; returns the
// descriptor, or -1 when it cannot be opened or is anything but a regular file (errno tells which).
int open_for_reading(const char *path);

// Opens again, for reading, a file that open_for_reading accepted before, without waiting
// on a FIFO but without asking again what kind of file it is; the descriptor, or -1.
int reopen_for_reading(const char *path);

// Reads up to size bytes from the offset without moving the file position, retrying short reads;
// returns the bytes read (less only at the end, on error, or for an offset the file cannot reach).
size_t read_at(int fd, void *buffer, size_t size, uint64_t offset);

// Writes all bytes, retrying short writes; returns the bytes written (less only on error).
size_t write_fully(int fd, const void *data, size_t size);

// Writes the two pieces one after the other, as one write where the system allows;
// returns the bytes written of both (less only on error).
size_t write_two(int fd, const void *first, size_t first_size, const void *second, size_t second_size);

// Closes a descriptor; 0 or -1.
int close_file(int fd);

// Returns whether the path names a directory itself, not a link to one.
bool is_plain_directory(const char *path);

// Returns whether the path names a regular file itself, not a link to one.
bool is_plain_file(const char *path);

// Creates a new directory (mode 0777 less the umask); 0, or -1 when it cannot or the name exists.
int create_new_directory(const char *path);

// Creates a new directory from a template ending in XXXXXX, which it fills in; 0 or -1.
int make_temp_directory(char *path_template);

// Renames an entry within one file system; 0 or -1.
int rename_entry(const char *from, const char *to);

// Removes a file or link (never what a link points to); 0 or -1.
int remove_entry(const char *path);

// Removes a directory and everything in it, following no link; 0 or -1.
int remove_tree(const char *path);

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

// Lets a write beyond the file-size limit fail with an error instead of ending the program.
void ignore_file_size_limit();

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file the
// program opens later takes the place of standard input, output or error; called first.
void claim_standard_descriptors();

// What a path names, links followed.
enum EntryKind { entry_missing, entry_regular, entry_other };

// Returns what the path names: nothing (or a dangling link), a regular file, or anything else.
EntryKind entry_kind(const char *path);

// Returns a new copy of the path with every symbolic link resolved, or null when it cannot be resolved.
char *resolve_links(const char *path);

// Removes the file at the path when a hangup, an interrupt or a termination
// signal ends the program, which then dies of that signal; null stops it.
void remove_at_termination(const char *path);

// Creates the directory and its missing parents (mode 0777 less the umask);
// 0 when the path is a directory afterwards, -1 with errno set when it is not.
int make_directories(const char *path);


// Holds back (true) or lets through (false) a hangup, an interrupt or a termination signal, so that a
// file and the handler that removes it come into being together.
void hold_termination_signals(bool hold);

// Calls the handler on SIGINT, SIGTERM and SIGHUP instead of ending the program; system calls resume.
void catch_termination_signals(void (*handler)(int));

#endif
