// What every format writer shares: a record's fields converted, and its text
// and attachment read out of the BBS file in chunks with positioned reads.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/binary_files.h"
#include "base/dates.h"
#include "export/diagnostics.h"
#include "export/writer.h"
#include "util/file_names.h"
#include "util/memory.h"
#include "util/platform.h"

void prepare_record(ExportRecord *record, uint32_t number, const MessageHeader *header)
{
    record->number = number;
    record->header = header;
    record->replaced = 0;
    convert_field(header->title, record->title, &record->replaced);
    convert_field(header->user_id, record->user_id, &record->replaced);
    convert_field(header->handle, record->handle, &record->replaced);
    record->binary_name[0] = '\0';
    record->file_name[0] = '\0';
    if (header->has_binary) {
        // The name field of a message without an attachment is never written, nor counted.
        convert_field(header->binary_name, record->binary_name, &record->replaced);
        // The file is named as quastorn -u -b names it.
        utf8_file_name(header->binary_name, record->file_name);
    }
    record->posted_valid = posted_is_valid(&header->posted);
    if (!record->posted_valid) {
        const struct tm *t = &header->posted;
        export_warning("record %u: the stored posting time %d %d %d %d %d %d %d is no valid date and time", number,
                       t->tm_year, t->tm_mon + 1, t->tm_mday, t->tm_wday, t->tm_hour, t->tm_min, t->tm_sec);
    }
}

// Reads length bytes from the offset of the BBS file into the buffer of buffer_size bytes, chunk by
// chunk, handing each chunk's byte count to the consumer; a short chunk is handed on too and ends
// the reading.  Returns the bytes read.
template <typename Consumer>
static uint64_t read_span(int bbs, char *buffer, size_t buffer_size, uint64_t offset, uint64_t length,
                          Consumer consume)
{
    uint64_t done = 0;
    while (done < length) {
        uint64_t remaining = length - done;
        size_t chunk = remaining < buffer_size ? static_cast<size_t>(remaining) : buffer_size;
        size_t got = read_at(bbs, buffer, chunk, offset + done);
        consume(got);
        done += got;
        if (got < chunk)
            break;
    }
    return done;
}

// The same through the run's buffer.
template <typename Consumer>
static uint64_t read_span(ExportRun *run, uint64_t offset, uint64_t length, Consumer consume)
{
    return read_span(run->bbs, run->buffer, copy_buffer_size, offset, length, consume);
}

uint64_t convert_stored_text(int bbs, char *buffer, size_t buffer_size, const MessageHeader *header,
                             bool escape_json, Utf8Sink put, void *sink, uint64_t *replaced)
{
    TextConverter converter;
    converter_start(&converter, escape_json);
    uint64_t done = read_span(bbs, buffer, buffer_size, header->text_offset, header->text_length, [&](size_t got) {
        converter_put(&converter, buffer, got, put, sink);
    });
    converter_end(&converter, put, sink);
    *replaced += converter.replaced;
    return done;
}

// Converts the text read from the BBS file to the sink; returns the bytes read and adds the U+FFFD count.
static uint64_t convert_text(ExportRun *run, const MessageHeader *header, bool escape_json, Utf8Sink put, void *sink,
                             uint64_t *replaced)
{
    return convert_stored_text(run->bbs, run->buffer, copy_buffer_size, header, escape_json, put, sink, replaced);
}

void stream_text(ExportRun *run, ExportRecord *record, bool escape_json, Utf8Sink put, void *sink)
{
    const MessageHeader *header = record->header;
    uint64_t done = convert_text(run, header, escape_json, put, sink, &record->replaced);
    warn_of_short_text(record, done);
}

void warn_of_short_text(const ExportRecord *record, uint64_t done)
{
    const MessageHeader *header = record->header;
    if (done < header->text_length)
        export_warning("record %u: the text is cut short: %llu of %lu bytes from offset %lu could be read",
                       record->number, static_cast<unsigned long long>(done),
                       static_cast<unsigned long>(header->text_length), static_cast<unsigned long>(header->text_offset));
}

void scan_stored_text(ExportRun *run, const ExportRecord *record, ByteSink put, void *sink)
{
    const MessageHeader *header = record->header;
    read_span(run, header->text_offset, header->text_length, [&](size_t got) { put(sink, run->buffer, got); });
}

void scan_text(ExportRun *run, const ExportRecord *record, Utf8Sink put, void *sink)
{
    uint64_t ignored = 0;
    convert_text(run, record->header, false, put, sink, &ignored);
}

// Creates the attachment's file in the -a directory under quastorn -b's rules, its name made
// portable (no Windows device, no inner handler extension); returns it and its path.
static int create_attachment_file(const ExportRun *run, const ExportRecord *record, char **path)
{
    char *built = binary_file_path(run->settings->attachment_dir, portable_file_name(record->file_name).c_str());
    FreeFile file;
    errno = 0;
    FreeFileResult created = create_free_file(built, &file);
    int error = errno;
    if (created == free_file_all_taken)
        export_fatal("record %u: cannot create the attachment file %s: it and the names up to .999 exist",
                     record->number, built);
    if (created == free_file_failed)
        export_fatal("record %u: cannot create the attachment file %s: %s", record->number, file.name, strerror(error));
    if (file.taken)
        export_warning("record %u: the attachment file %s exists; this one is written as %s", record->number, built,
                       file.name);
    xfree(built);
    *path = file.name;
    return file.fd;
}

void stream_attachment(ExportRun *run, ExportRecord *record, ByteSink put, void *sink)
{
    const MessageHeader *header = record->header;
    uint64_t offset = static_cast<uint64_t>(header->text_offset) + header->text_length;
    record->saved_as[0] = '\0';
    char *path = nullptr;
    int fd = run->settings->attachment_dir != nullptr ? create_attachment_file(run, record, &path) : -1;
    // The bytes are read whether or not anything takes them, so that every format warns alike;
    // when only the file takes them, they go there inside the kernel as far as it copies them.
    int write_error = 0;
    uint64_t copied = put == nullptr && fd >= 0 ? copy_in_kernel(run->bbs, offset, fd, 0, header->binary_size, 1) : 0;
    uint64_t done = copied + read_span(run, offset + copied, header->binary_size - copied, [&](size_t got) {
        if (put != nullptr)
            put(sink, run->buffer, got);
        errno = 0;
        if (fd >= 0 && write_error == 0 && write_fully(fd, run->buffer, got) != got)
            write_error = errno != 0 ? errno : EIO;
    });
    bool complete = done == header->binary_size;
    if (!complete)
        export_warning("record %u: the attachment is cut short: %llu of %lu bytes from offset %llu could be read",
                       record->number, static_cast<unsigned long long>(done),
                       static_cast<unsigned long>(header->binary_size), static_cast<unsigned long long>(offset));
    if (fd < 0)
        return;
    // The time goes on the open file, so that nothing put in its place by name is touched.
    bool timed = !complete || write_error != 0 || header->binary_time == 0 || set_file_times(fd, header->binary_time) == 0;
    if (close_file(fd) != 0 && write_error == 0)
        export_fatal("record %u: cannot close the attachment file %s: %s", record->number, path, strerror(errno));
    if (write_error != 0) {
        // No truncated copy may look complete: the run goes on and ends with status 1.
        remove_entry(path);
        export_error("record %u: cannot write the attachment file %s: %s; the partial file is removed",
                     record->number, path, strerror(write_error));
        run->failed = true;
    } else {
        run->tally.attachment_files++;
        run->tally.attachment_bytes += done;
        if (!timed)
            export_warning("record %u: cannot set the time of the attachment file %s", record->number, path);
        const char *slash = strrchr(path, '/');
        snprintf(record->saved_as, sizeof record->saved_as, "%s", slash != nullptr ? slash + 1 : path);
    }
    xfree(path);
}
