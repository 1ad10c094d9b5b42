// The static web archive: every selected record's metadata goes to the
// archive, which writes the whole site from the open BBS file at the end.
// With several bases the archive is a host site: each base's archive goes
// into a directory of the site, and the host's index and search page are
// written once every base is in.
#include <cstring>
#include <string>

#include "export/diagnostics.h"
#include "export/writer.h"
#include "html/html.h"
#include "util/platform.h"

// The writer's state in the run.
struct HtmlRun {
    HtmlArchive archive;
    HtmlMessage message;           // the record being handed over; large, so kept here
};

static void copy_text(char *to, const char *from)
{
    size_t length = strnlen(from, field_utf8_size - 1);
    memcpy(to, from, length);
    to[length] = '\0';
}

// Begins the host site with the first base of a run of several.
static bool begin_host(ExportRun *run)
{
    const ExportSettings *settings = run->settings;
    HtmlHost *host = new HtmlHost();
    run->host_state = host;
    host->language = settings->english_pages ? html_english : html_japanese;
    if (html_host_begin(host, settings->output_name, settings->title))
        return true;
    run->error = host->site.error;
    return false;
}

static bool begin_archive(ExportRun *run)
{
    const ExportSettings *settings = run->settings;
    bool several = settings->bases.size() > 1;
    if (several && run->host_state == nullptr && !begin_host(run))
        return false;
    // A board of a host site goes by its base name; the title names the host.
    std::string dir = several ? html_host_board_dir(static_cast<HtmlHost *>(run->host_state), run->base->file_stem)
                              : settings->output_name;
    const char *title = settings->title != nullptr && !several ? settings->title : settings->base_label;
    HtmlOptions options = {dir.c_str(), title, settings->board_label, settings->utc_offset_minutes, run->threads,
                           several, settings->english_pages ? html_english : html_japanese};
    HtmlRun *html = new HtmlRun();
    run->state = html;
    if (html_begin(&html->archive, options))
        return true;
    run->error = html->archive.error;
    return false;
}

static bool add_record(ExportRun *run, ExportRecord *record)
{
    const MessageHeader *h = record->header;
    HtmlRun *html = static_cast<HtmlRun *>(run->state);
    HtmlMessage &m = html->message;
    m.number = static_cast<int32_t>(record->number);
    copy_text(m.title, record->title);
    copy_text(m.handle, record->handle);
    copy_text(m.user_id, record->user_id);
    m.posted = h->posted;
    m.posted_valid = record->posted_valid;
    m.logically_deleted = h->logically_deleted != 0;
    m.physically_deleted = h->physically_deleted != 0;
    m.reply_to = h->reply_to;
    m.text_offset = h->text_offset;
    m.text_length = h->text_length;
    m.has_attachment = h->has_binary != 0;
    m.attachment_offset = static_cast<uint64_t>(h->text_offset) + h->text_length;
    m.attachment_size = m.has_attachment ? h->binary_size : 0;
    m.attachment_time = m.has_attachment ? h->binary_time : 0;
    copy_text(m.attachment_name, m.has_attachment ? record->file_name : "");
    html_add_message(&html->archive, m);
    return true;
}

static bool end_archive(ExportRun *run)
{
    HtmlRun *html = static_cast<HtmlRun *>(run->state);
    HtmlArchive &archive = html->archive;
    bool written = html_end(&archive, run->bbs);
    for (const std::string &warning : archive.warnings)
        export_warning("%s", warning.c_str());
    // The texts are converted while the pages are written, so their replacements are counted only now.
    if (archive.text_replaced > 0) {
        run->replaced_total += archive.text_replaced;
        uint32_t first = static_cast<uint32_t>(archive.first_text_replaced);
        if (run->first_replaced_record == 0 || first < run->first_replaced_record)
            run->first_replaced_record = first;
    }
    if (!written)
        run->error = archive.error;
    if (written) {
        run->tally.messages = archive.messages;
        run->tally.threads = archive.threads;
        run->tally.item_name = "file";
        // A board of a host site is counted in the host's directory once the site is in place.
        if (run->host_state != nullptr)
            static_cast<HtmlHost *>(run->host_state)
                ->boards.push_back(HtmlHostBoard{run->settings->base_label, run->base->file_stem, archive.figures});
        else if (archive.counted) {
            // An update knows every file it put in place or kept, without a walk over them all.
            run->tally.items = archive.files;
            run->tally.bytes = archive.bytes;
        } else
            tree_usage(run->settings->output_name, &run->tally.items, &run->tally.bytes);
    }
    delete html;
    run->state = nullptr;
    return written;
}

// Removes the staging directory of an archive that will not be ended.
static void abandon_archive(ExportRun *run)
{
    HtmlRun *html = static_cast<HtmlRun *>(run->state);
    if (html != nullptr)
        html_abandon(&html->archive);
    delete html;
    run->state = nullptr;
    HtmlHost *host = static_cast<HtmlHost *>(run->host_state);
    if (host != nullptr)
        html_host_abandon(host);
    delete host;
    run->host_state = nullptr;
}

// Puts the host site in place once every base is in it.
static bool finish_host(ExportRun *run)
{
    HtmlHost *host = static_cast<HtmlHost *>(run->host_state);
    if (host == nullptr)
        return true;
    bool written = html_host_end(host);
    if (!written)
        run->error = host->site.error;
    else
        tree_usage(run->settings->output_name, &run->tally.items, &run->tally.bytes);
    for (const std::string &warning : host->site.warnings)
        export_warning("%s", warning.c_str());
    delete host;
    run->host_state = nullptr;
    return written;
}

extern const FormatWriter html_writer = {"html", false, begin_archive, add_record, end_archive, abandon_archive,
                                         finish_host};
