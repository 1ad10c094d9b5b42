// What a format writer sees of a run: the settings, the output, the open
// message base, one selected record with its fields converted to UTF-8, and
// the helpers that stream the record's text and attachment in chunks.  A
// format is one FormatWriter, defined in a file of its own and listed in the
// table of formats.cpp.
#ifndef QUASTORN_EXPORT_WRITER_H
#define QUASTORN_EXPORT_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/base.h"
#include "base/threads.h"
#include "base/walk.h"
#include "charset/charset.h"
#include "util/output.h"
#include "util/progress.h"

struct FormatWriter;

// One base of the run and the names it goes by.
struct ExportBase {
    std::string idx_name;
    std::string bbs_name;
    std::string label;             // the base's name with what a Message-ID cannot hold replaced
    std::string file_stem;         // the base's name as a safe file or directory name, unique in the run
};

// The program's option values and file names, filled once from the command line; the
// fields of one base are set for each base in turn.
struct ExportSettings {
    const FormatWriter *writer;    // the -F format
    const char *output_name;       // null: standard output
    DeletedMode deleted;
    int utc_offset_minutes;        // the board's local time zone, east of UTC
    const char *attachment_dir;    // null: attachments are not written to files
    char *idx_name;
    char *bbs_name;
    char *base_label;              // the base's name with what a Message-ID cannot hold replaced
    char *board_label;             // --board, or null; the run sets the default before the first record
    RangeList ranges;              // the -s scripts, with 32-bit numbers
    bool no_attachment_data;       // --no-attachment-data: a database keeps the attachments' metadata only
    const char *title;             // --title of the html archive, or null: the base label
    ProgressChoice progress;       // --progress, --no-progress, or as standard error is a terminal
    bool quiet;                    // --quiet: no summary at the end, and progress only when asked for
    std::vector<ExportBase> bases; // the bases of the operands, in order; the fields above name one of them
    bool board_given;              // --board was given
    bool english_pages = false;    // --lang en: the html archive's words in English, not Japanese
};

// One selected message: its header and its text fields converted to UTF-8.
struct ExportRecord {
    uint32_t number;
    const MessageHeader *header;
    char title[field_utf8_size];
    char user_id[field_utf8_size];
    char handle[field_utf8_size];
    char binary_name[field_utf8_size];   // the stored name, whole
    char file_name[field_utf8_size];     // its last component, as quastorn -b names the file
    char saved_as[field_utf8_size + 8];  // after stream_attachment: the name written in the -a directory, or empty
    bool posted_valid;
    uint64_t replaced;                   // U+FFFD substitutions in this record so far
};

// What a run wrote, for the summary at its end.
struct ExportTally {
    uint64_t messages;                   // records handed to the writer
    uint64_t attachments;                // of them, those with an attachment
    uint64_t threads;                    // of them, those that begin a thread
    const char *item_name;               // what the format counts of its output, in the singular: "line", "row"; null: nothing
    uint64_t items;
    uint64_t bytes;                      // the format's output: standard output, FILE or the archive
    bool bytes_of_database;              // bytes is the size of the whole database, other boards included
    bool database_changed;               // the run changed something in the database (a new one always)
    uint64_t attachment_files;           // the files written into the -a directory, and their bytes
    uint64_t attachment_bytes;
};

// The open files and state of one run.
struct ExportRun {
    const ExportSettings *settings;
    Output *out;                         // null for a writer that does not need it
    FILE *idx;
    int bbs;                             // open for the whole run, read with positioned reads
    char *buffer;                        // copy_buffer_size bytes, for the chunks of texts and attachments
    void *state;                         // the writer's own, set up by its begin and released by its end or abandon
    void *host_state;                    // the writer's own across the bases, released by its finish or abandon
    const ExportBase *base;              // the base being exported
    std::string error;                   // why the writer's last step failed
    const ThreadTable *threads;          // the base's replies and what the run exports, read before begin
    uint64_t replaced_total;
    uint32_t first_replaced_record;      // 0: none yet
    bool failed;                         // an error that let the run go on: the status is 1 at the end
    ExportTally tally;
};

// One output format.  A null begin, end or abandon does nothing.  A step that fails returns false
// with run->error saying why; the run then calls abandon and ends with that message.
struct FormatWriter {
    const char *name;                    // its -F word
    bool needs_output;                   // writes to standard output or -o FILE through run->out; when
                                         // false, it opens the required -o FILE itself (a database,
                                         // updated in place, never replaced by a new file)
    bool (*begin)(ExportRun *run);       // before the first record
    bool (*record)(ExportRun *run, ExportRecord *record);
    bool (*end)(ExportRun *run);         // after the last record, on success only
    void (*abandon)(ExportRun *run);     // after a failure anywhere in the run, once begin has run:
                                         // releases the state and removes what the writer made
    bool (*finish)(ExportRun *run);      // after the last base, on success only
};

// The formats in the order the help names them; the first is the default.
extern const FormatWriter *const format_writers[];

// The number of formats in format_writers.
extern const size_t format_writer_count;

// Returns the format of the -F word, or null.
const FormatWriter *find_format_writer(const char *name);

// Where a chunk of bytes goes.
typedef void (*ByteSink)(void *sink, const char *data, size_t size);

// Fills the record's converted fields from the header; warns of a posting time that is no date.
void prepare_record(ExportRecord *record, uint32_t number, const MessageHeader *header);

// Streams the message text through the converter (JSON-escaping when asked) to the sink; warns when it is cut short.
void stream_text(ExportRun *run, ExportRecord *record, bool escape_json, Utf8Sink put, void *sink);

// Warns that the record's text is cut short when done, the bytes of it read, falls short of its length.
void warn_of_short_text(const ExportRecord *record, uint64_t done);

// Converts the text of the header from the BBS file through the buffer to the sink (JSON-escaping
// when asked), adds its U+FFFD count to replaced and returns the bytes read; no warning.  Safe on
// any thread that has a buffer of its own.
uint64_t convert_stored_text(int bbs, char *buffer, size_t buffer_size, const MessageHeader *header,
                             bool escape_json, Utf8Sink put, void *sink, uint64_t *replaced);

// Streams the stored bytes of the text to the sink, for a look before writing: no warning.
void scan_stored_text(ExportRun *run, const ExportRecord *record, ByteSink put, void *sink);

// Streams the converted text to the sink once more, for a look before writing: no warning, no count.
void scan_text(ExportRun *run, const ExportRecord *record, Utf8Sink put, void *sink);

// Streams the attachment to the sink (may be null) and, with -a, to its file, whose name it
// leaves in saved_as; warns when it is cut short.  The bytes are read in every case.
void stream_attachment(ExportRun *run, ExportRecord *record, ByteSink put, void *sink);

#endif
