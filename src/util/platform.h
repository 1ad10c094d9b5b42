// The calls that depend on the operating system, all kept in platform.cpp.
#ifndef QUASTORN_UTIL_PLATFORM_H
#define QUASTORN_UTIL_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// Breaks the seconds since 1970 into the wall clock of the process's time zone: year, month 1-12, day,
// hour, minute, second; false when the C library cannot.
bool zone_wall_clock(int64_t seconds, int fields[6]);

// The character type of the calling thread while it is set to UTF-8's.
struct ThreadLocale {
    void *previous = nullptr;
    bool set = false;
};

// Gives the calling thread alone the character type of C.UTF-8 until restore_thread_locale;
// false, with nothing changed, when the system has no such locale.
bool use_utf8_thread_locale(ThreadLocale *locale);

// Gives the calling thread back the character type it had before use_utf8_thread_locale.
void restore_thread_locale(ThreadLocale *locale);

// Creates a new file for writing, never through an existing entry or link.
// Returns the descriptor, -1 with taken set when the name exists, or -1 on any other failure.
int create_exclusive(const char *path, bool *taken);

// Opens the regular file at the path itself (no link followed, no FIFO waited on) for reading; the
// descriptor with its size and modification time (seconds since 1970) set, or -1 when there is none.
int open_plain_file(const char *path, int64_t *size, int64_t *modified);

// Reads the whole regular file at the path, as open_plain_file opens it, into *text; false when it
// is not one or cannot be read whole.
bool read_plain_file(const char *path, std::string *text);

// Hands the whole pages of freed memory that the allocator keeps back to the system, so that a
// phase of a long run does not stay charged for what an earlier one freed.
void release_free_memory();

// Creates a directory (mode 0777 less the umask); 0, or -1 with errno set when it cannot, when the
// name exists and is no directory, or, with must_be_new, when the name exists at all.
int make_directory(const char *path, bool must_be_new);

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

// Copies up to size bytes from the offset of from to the offset at of to, which must be to's position,
// inside the kernel where the system offers such a copy for the two files, and stops at the first
// failure or early end; returns the bytes copied, a multiple of unit unless all size were.  A copy cut
// short leaves to's position and end just after the bytes it kept, for writes to go on from there; a
// whole one leaves the position where it was, since the file is then done with.  0 says nothing was
// copied (the two files allow no such copy, or the first call failed).  The bytes may go through a
// pipe that stays open from the first call on, so calls come from one thread at a time.
uint64_t copy_in_kernel(int from, uint64_t offset, int to, uint64_t at, uint64_t size, uint64_t unit);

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

// Creates a new file for writing in the directory of target, named after it (.NAME.XXXXXX), with the
// permissions a new file of target's name would get; returns the descriptor and the new file's name
// (to be freed with xfree), or -1 with errno set.
int create_beside(const char *target, char **name);

// Moves a file to a new name in the same file system, never over an entry of that name (EEXIST then); 0 or -1.
int move_to_new_name(const char *from, const char *to);

// Creates a new directory from a template ending in XXXXXX, which it fills in; 0 or -1.
int make_temp_directory(char *path_template);

// Renames an entry within one file system; 0 or -1.
int rename_entry(const char *from, const char *to);

// Removes a file or link (never a directory, nor what a link points to); 0 or -1.
int remove_entry(const char *path);

// Removes a directory and everything in it, following no link; 0 or -1.
int remove_tree(const char *path);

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

// Returns a new copy of the missing path that the chain of symbolic links at the path ends in,
// or null when the path is no dangling link (or the chain loops or is too long).
char *dangling_link_target(const char *path);

// Returns whether the path names a directory, links followed.
bool names_directory(const char *path);

// Sets names to the entries of the directory but . and .., in no particular order; false (errno set) when it cannot be read.
bool list_directory(const char *path, std::vector<std::string> *names);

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

// Swaps two entries of one file system in one step; 0, or -1 with errno set (EINVAL, ENOSYS:
// the file system or the system cannot).
int exchange_entries(const char *first, const char *second);

// Opens the file, no link followed, and takes an exclusive lock on it that lasts while the
// descriptor is open (or the process lives); the descriptor, or -1 when it cannot or another holds it.
int lock_exclusive(const char *path);

// Returns the names in the directory but . and .., in no order; none when it cannot be read.
std::vector<std::string> directory_entries(const char *path);

struct TerminationWatch;

// Holds back a hangup, an interrupt and a termination signal (each not ignored at the start) from
// the calling thread and the threads it starts later, and starts a thread that, on one of them,
// calls cleanup(context) and then ends the program by that signal.
TerminationWatch *watch_termination_signals(void (*cleanup)(void *), void *context);

// Ends the watch (null: none) and lets the signals through again; one that came meanwhile acts now.
void stop_watching_termination(TerminationWatch *watch);

// Returns whether the descriptor is a terminal.
bool is_terminal(int fd);

// Returns the seconds of a clock that never goes back, from some fixed moment.
double monotonic_seconds();

// Adds up the regular files at or below the path and their bytes, following no link; false when it cannot be read.
bool tree_usage(const char *path, uint64_t *files, uint64_t *bytes);

// What tells one version of a file from another without reading it: any write, rename, change of
// times or replacement of the file changes at least one of these.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modified_ns = 0;       // nanoseconds since 1970
    int64_t changed_ns = 0;        // the inode's change time, which no program can set
};

// Sets the identity of the open file; false when it cannot be had.
bool identity_of_open_file(int fd, FileIdentity *identity);

// Sets the identity of the regular file at the path itself (no link followed); false when there is none.
bool identity_of_plain_file(const char *path, FileIdentity *identity);

// Sets the identity of the running program's executable; false when it cannot be had.
bool identity_of_program(FileIdentity *identity);

#endif
