// mboxrd: every selected message as a mail message, the text as 8-bit
// UTF-8, or base64 beside its attachment in a multipart message.
#include "export/base64.h"
#include "base/dates.h"
#include "export/mail.h"
#include "export/writer.h"

// The boundary of a multipart message.  Every part is base64, whose lines
// never hold "=_" or begin with "--", so no part can contain it.
static const char boundary[] = "=_quastorn_part";

// The ancestors that References names at most: past them, the oldest and the nearest.
static const size_t reference_limit = 20;

static void write_message_id(Output *out, const ExportRun *run, unsigned long number)
{
    output_printf(out, "<%lu.%s@quastorn.invalid>", number, run->settings->board_label);
}

static bool write_record(ExportRun *run, ExportRecord *record)
{
    Output *out = run->out;
    const MessageHeader *h = record->header;
    const struct tm *t = &h->posted;
    int offset = run->settings->utc_offset_minutes;
    char date[64];
    // Header values carry no control character: a CR LF or an escape in a field would
    // break the header for its parser or reach the reader's terminal.
    char user_id[header_value_size], handle[header_value_size], title[header_value_size];
    replace_controls(record->user_id, user_id);
    replace_controls(record->handle, handle);
    replace_controls(record->title, title);

    format_from_line_time(t, offset, date, sizeof date);
    output_printf(out, "From %s@board.invalid %s\n", is_dot_atom(user_id) ? user_id : "unknown",
                  date);
    output_text(out, "Message-ID: ");
    write_message_id(out, run, record->number);
    output_text(out, "\n");
    if (record->posted_valid) {
        format_rfc5322(t, offset, date, sizeof date);
        output_printf(out, "Date: %s\n", date);
    }
    output_text(out, "From: ");
    if (handle[0] != '\0') {
        write_encoded_words(out, handle);
        output_text(out, " <");
    }
    write_local_part(out, user_id);
    output_text(out, handle[0] != '\0' ? "@board.invalid>\n" : "@board.invalid\n");
    output_text(out, "Subject: ");
    write_encoded_words(out, title);
    output_text(out, "\n");
    // The record answered is named even when the export leaves it out, and References names the whole
    // chain above it, so that a mail program threads the message under the nearest ancestor it has.
    uint32_t answered = thread_answered(run->threads, record->number, h->reply_to);
    if (answered != 0) {
        output_text(out, "In-Reply-To: ");
        write_message_id(out, run, answered);
        output_text(out, "\nReferences: ");
        const char *between = "";
        for (uint32_t ancestor : thread_ancestors(run->threads, record->number, h->reply_to, reference_limit)) {
            output_text(out, between);
            write_message_id(out, run, ancestor);
            between = "\n ";
        }
        output_text(out, "\n");
    } else if (h->reply_to > 0) {
        // A reply to itself, to a later number or past the end of the base begins a thread; the number stays.
        output_printf(out, "X-Quastorn-Reply-To: %d\n", h->reply_to);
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
        // 8-bit text unless a line is too long for it or a control character would
        // travel raw; the stored bytes answer for most texts, the converted text for the rest.
        StoredScan stored;
        stored_scan_start(&stored);
        scan_stored_text(run, record, stored_scan_put, &stored);
        BodyEncoding encoding = stored_scan_encoding(&stored);
        bool eight_bit = encoding == body_8bit;
        if (encoding == body_undecided) {
            BodyScan scan;
            body_scan_start(&scan);
            mail_text_start_sink(&text, body_scan_put, &scan, true);
            scan_text(run, record, mail_text_put, &text);
            mail_text_end(&text);
            eight_bit = body_scan_fits_8bit(&scan);
        }
        if (eight_bit) {
            output_text(out, "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n");
            mail_text_start(&text, out, nullptr);
            stream_text(run, record, false, mail_text_put, &text);
            mail_text_end(&text);
        } else {
            output_text(out, "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: quoted-printable\n\n");
            QuotedPrintable qp;
            qp_start(&qp, out);
            mail_text_start_sink(&text, qp_put, &qp, false);
            stream_text(run, record, false, mail_text_put, &text);
            mail_text_end(&text);
            qp_end(&qp);
        }
        output_text(out, "\n");
        return true;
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
    char file_name[header_value_size];
    replace_controls(record->file_name, file_name);
    write_rfc2231_value(out, file_name);
    if (h->binary_time != 0) {
        format_rfc5322_utc(h->binary_time, date, sizeof date);
        output_printf(out, ";\n modification-date=\"%s\"", date);
    }
    output_printf(out, "\nContent-Transfer-Encoding: base64\nX-Quastorn-Download-Count: %u\n\n",
                  static_cast<unsigned>(static_cast<uint16_t>(h->download_count)));
    base64_start(&encoder, out);
    stream_attachment(run, record, base64_sink, &encoder);
    base64_end(&encoder);
    output_printf(out, "--%s--\n\n", boundary);
    return true;
}

extern const FormatWriter mbox_writer = {"mbox", true, nullptr, write_record, nullptr, nullptr, nullptr};
