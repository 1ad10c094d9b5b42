// The program's own standard output and standard error streams: text and
// untranslated modes, the stream filter, and the end of a run.
#ifndef QUASTORN_UTIL_STREAM_H
#define QUASTORN_UTIL_STREAM_H

#include <cstdarg>
#include <cstddef>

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

#endif
