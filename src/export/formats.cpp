// The two formats: one JSON object per line, and mboxrd mail messages.
#include <cstring>

#include "export/export.h"

// ---- JSON Lines ----------------------------------------------------------------------

static void json_sink(void *out, const char *data, size_t size)
{
    json_escape(static_cast<Output *>(out), data, size);
}

// Takes output that the converter has escaped already.
static void raw_sink(void *out, const char *data, size_t size)
{
    output_write(static_cast<Output *>(out), data, size);
}

static void json_string(Output *out, const char *key, const char *utf8)
{
    output_printf(out, ",\"%s\":\"", key);
    json_escape(out, utf8, strlen(utf8));
    output_write(out, "\"", 1);
}

void write_jsonl_record(ExportRun *run, ExportRecord *record)
{
    Output *out = run->out;
    const MessageHeader *h = record->header;
    const struct tm *t = &h->posted;
    output_printf(out, "{\"number\":%u", record->number);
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
    output_printf(out, ",\"posted_fields\":[%d,%d,%d,%d,%d,%d,%d]", t->tm_year, t->tm_mon + 1, t->tm_mday, t->tm_wday,
                  t->tm_hour, t->tm_min, t->tm_sec);
    output_printf(out, ",\"deleted\":{\"logical\":%s,\"physical\":%s}", h->logically_deleted ? "true" : "false",
                  h->physically_deleted ? "true" : "false");
    if (h->reply_to > 0)
        output_printf(out, ",\"reply_to\":%d", h->reply_to);
    else
        output_text(out, ",\"reply_to\":null");
    output_printf(out, ",\"text_length\":%lu,\"text\":\"", static_cast<unsigned long>(h->text_length));
    if (cp932_json_safe())
        stream_text(run, record, true, raw_sink, out);
    else
        stream_text(run, record, false, json_sink, out);
    output_write(out, "\"", 1);
    if (h->has_binary) {
        output_text(out, ",\"attachment\":{\"name\":\"");
        json_escape(out, record->binary_name, strlen(record->binary_name));
        output_printf(out, "\",\"size\":%lu,\"download_count\":%u", static_cast<unsigned long>(h->binary_size),
                      static_cast<unsigned>(static_cast<uint16_t>(h->download_count)));
        if (h->binary_time != 0) {
            char time[40];
            format_iso_utc(h->binary_time, time, sizeof time);
            output_printf(out, ",\"time\":\"%s\"}", time);
        } else {
            output_text(out, ",\"time\":null}");
        }
        stream_attachment(run, record, nullptr);
    } else {
        output_text(out, ",\"attachment\":null");
    }
    output_text(out, "}\n");
}

// ---- mbox ---------------------------------------------------------------------------

// The boundary of a multipart message.  Every part is base64, whose lines
// never hold "=_" or begin with "--", so no part can contain it.
static const char boundary[] = "=_quastorn_part";

static void write_message_id(Output *out, const ExportRun *run, unsigned long number)
{
    output_printf(out, "<%lu.%s@quastorn.invalid>", number, run->settings->base_label);
}

void write_mbox_record(ExportRun *run, ExportRecord *record)
{
    Output *out = run->out;
    const MessageHeader *h = record->header;
    const struct tm *t = &h->posted;
    int offset = run->settings->utc_offset_minutes;
    char date[64];

    format_from_line_time(t, offset, date, sizeof date);
    output_printf(out, "From %s@board.invalid %s\n", is_dot_atom(record->user_id) ? record->user_id : "unknown",
                  date);
    output_text(out, "Message-ID: ");
    write_message_id(out, run, record->number);
    output_text(out, "\n");
    if (record->posted_valid) {
        format_rfc5322(t, offset, date, sizeof date);
        output_printf(out, "Date: %s\n", date);
    }
    output_text(out, "From: ");
    if (record->handle[0] != '\0') {
        write_encoded_words(out, record->handle);
        output_text(out, " <");
    }
    write_local_part(out, record->user_id);
    output_text(out, record->handle[0] != '\0' ? "@board.invalid>\n" : "@board.invalid\n");
    output_text(out, "Subject: ");
    write_encoded_words(out, record->title);
    output_text(out, "\n");
    if (h->reply_to > 0) {
        output_text(out, "In-Reply-To: ");
        write_message_id(out, run, static_cast<unsigned long>(h->reply_to));
        output_text(out, "\nReferences: ");
        write_message_id(out, run, static_cast<unsigned long>(h->reply_to));
        output_text(out, "\n");
    }
    output_printf(out, "X-Quastorn-Number: %u\n", record->number);
    if (h->logically_deleted || h->physically_deleted)
        output_printf(out, "X-Quastorn-Deleted: %s\n",
                      h->logically_deleted && h->physically_deleted ? "logical, physical"
                      : h->logically_deleted                        ? "logical"
                                                                    : "physical");
    if (!record->posted_valid)
        output_printf(out, "X-Quastorn-Posted-Fields: %d %d %d %d %d %d %d\n", t->tm_year, t->tm_mon + 1, t->tm_mday,
                      t->tm_wday, t->tm_hour, t->tm_min, t->tm_sec);
    output_text(out, "MIME-Version: 1.0\n");

    MailText text;
    if (!h->has_binary) {
        output_text(out, "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n");
        mail_text_start(&text, out, nullptr);
        stream_text(run, record, false, mail_text_put, &text);
        mail_text_end(&text);
        output_text(out, "\n");
        return;
    }

    output_printf(out, "Content-Type: multipart/mixed; boundary=\"%s\"\n\n", boundary);
    output_printf(out, "--%s\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: base64\n\n",
                  boundary);
    Base64Encoder encoder;
    base64_start(&encoder, out);
    mail_text_start(&text, out, &encoder);
    stream_text(run, record, false, mail_text_put, &text);
    mail_text_end(&text);
    base64_end(&encoder);

    output_printf(out, "--%s\nContent-Type: application/octet-stream\nContent-Disposition: attachment;\n filename*=",
                  boundary);
    write_rfc2231_value(out, record->file_name);
    if (h->binary_time != 0) {
        format_rfc5322_utc(h->binary_time, date, sizeof date);
        output_printf(out, ";\n modification-date=\"%s\"", date);
    }
    output_printf(out, "\nContent-Transfer-Encoding: base64\nX-Quastorn-Download-Count: %u\n\n",
                  static_cast<unsigned>(static_cast<uint16_t>(h->download_count)));
    base64_start(&encoder, out);
    stream_attachment(run, record, &encoder);
    base64_end(&encoder);
    output_printf(out, "--%s--\n\n", boundary);
}
