// JSON Lines: one JSON object per selected message, on one line, naming its board.
#include <cstring>

#include "base/dates.h"
#include "export/json.h"
#include "export/writer.h"

// Escapes plain UTF-8 from stream_text piece by piece; write_record picks it when
// cp932_json_safe() is false, and raw_sink otherwise.
static void json_sink(void *out, const char *data, size_t size)
{
    json_escape(static_cast<Output *>(out), data, size);
}

// Takes output that the converter has escaped already.
static void raw_sink(void *out, const char *data, size_t size)
{
    output_write(static_cast<Output *>(out), data, size);
}

// Writes its own leading comma, so at least one member must already stand in the open object. The
// key goes out as it is and must need no escaping; only the value is escaped.
static void json_string(Output *out, const char *key, const char *utf8)
{
    output_printf(out, ",\"%s\":\"", key);
    json_escape(out, utf8, strlen(utf8));
    output_write(out, "\"", 1);
}

static bool begin(ExportRun *run)
{
    run->tally.item_name = "line";
    return true;
}

static bool write_record(ExportRun *run, ExportRecord *record)
{
    run->tally.items++;
    Output *out = run->out;
    const MessageHeader *h = record->header;
    const struct tm *t = &h->posted;
    // The board's label first, so that the records of several bases in one stream stay apart.
    output_printf(out, "{\"board\":\"%s\",\"number\":%u", run->settings->board_label, record->number);
    json_string(out, "title", record->title);
    json_string(out, "user_id", record->user_id);
    json_string(out, "handle", record->handle);
    if (record->posted_valid) {
        char posted[40];
        format_iso_local(t, run->settings->utc_offset_minutes, posted, sizeof posted);
        output_printf(out, ",\"posted\":\"%s\"", posted);
    } else {
        output_text(out, ",\"posted\":null");
    }
    // These fields go out even when posted_valid is false, so a record whose posted is null still
    // shows what its header holds. tm_mon counts from 0, so January is written as 1.
    output_printf(out, ",\"posted_fields\":[%d,%d,%d,%d,%d,%d,%d]", t->tm_year, t->tm_mon + 1, t->tm_mday, t->tm_wday,
                  t->tm_hour, t->tm_min, t->tm_sec);
    output_printf(out, ",\"deleted\":{\"logical\":%s,\"physical\":%s}", h->logically_deleted ? "true" : "false",
                  h->physically_deleted ? "true" : "false");
    // Zero and negative values both mean no parent here and become null, so the key is present on
    // every line.
    if (h->reply_to > 0)
        output_printf(out, ",\"reply_to\":%d", h->reply_to);
    else
        output_text(out, ",\"reply_to\":null");
    output_printf(out, ",\"thread\":%lu",
                  static_cast<unsigned long>(thread_place(run->threads, record->number, h->reply_to).root));
    // The length counts the stored bytes, not the UTF-8 that follows, so the two can differ for
    // Japanese text.
    output_printf(out, ",\"text_length\":%lu,\"text\":\"", static_cast<unsigned long>(h->text_length));
    // The flag given to stream_text and the sink must change together: with the wrong pair the
    // text would be escaped twice or not at all.
    if (cp932_json_safe())
        stream_text(run, record, true, raw_sink, out);
    else
        stream_text(run, record, false, json_sink, out);
    output_write(out, "\"", 1);
    if (h->has_binary) {
        output_text(out, ",\"attachment\":{\"name\":\"");
        json_escape(out, record->binary_name, strlen(record->binary_name));
        // The cast through uint16_t keeps a negative count from printing with a sign: -1 comes out
        // as 65535.
        output_printf(out, "\",\"size\":%lu,\"download_count\":%u", static_cast<unsigned long>(h->binary_size),
                      static_cast<unsigned>(static_cast<uint16_t>(h->download_count)));
        if (h->binary_time != 0) {
            char time[40];
            format_iso_utc(h->binary_time, time, sizeof time);
            output_printf(out, ",\"time\":\"%s\"", time);
        } else {
            output_text(out, ",\"time\":null");
        }
        // With no sink given, the attachment's bytes stay out of the JSON line. An empty saved_as
        // then drops its key, unlike a missing time, which is written as null.
        stream_attachment(run, record, nullptr, nullptr);
        if (record->saved_as[0] != '\0')
            json_string(out, "saved_as", record->saved_as);
        output_text(out, "}");
    } else {
        output_text(out, ",\"attachment\":null");
    }
    output_text(out, "}\n");
    return true;
}

// The null entries are the steps that html_writer fills with end_archive, abandon_archive and
// finish_host. This writer keeps no state between records, so it has nothing to finish or discard.
extern const FormatWriter jsonl_writer = {"jsonl", true, begin, write_record, nullptr, nullptr, nullptr};
