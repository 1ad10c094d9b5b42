// The archive as a whole: the gathered metadata, the staging directory, the
// pages of every kind, the attachments and the final swap into place.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "html/site.h"
#include "util/platform.h"

static const char marker_name[] = ".quastorn-archive";

// What the archive keeps of a message besides its strings stays this small.
static_assert(sizeof(SiteMessage) <= 48, "a message's metadata grew");

struct HtmlArchiveState {
    Site site;
};

static std::string error_text(const char *what, const std::string &path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

static std::string parent_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string last_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns a new, empty directory beside DIR whose name starts with .NAME and the purpose; empty when it cannot.
static std::string make_sibling(const std::string &dir, const char *purpose)
{
    std::string path = parent_of(dir) + "/." + last_of(dir) + "." + purpose + "-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    if (make_temp_directory(name.data()) != 0)
        return std::string();
    return std::string(name.data());
}

// Returns whether the existing DIR is an archive this program wrote; sets the error when it is not.
static bool holds_archive(HtmlArchive *archive)
{
    if (!is_plain_directory(archive->dir.c_str())) {
        archive->error = archive->dir + " exists and is not a directory; it is left as it is";
        return false;
    }
    if (!is_plain_file((archive->dir + "/" + marker_name).c_str())) {
        archive->error = archive->dir + " exists and holds no archive written by this program (no " + marker_name +
                         "); it is left as it is";
        return false;
    }
    return true;
}

bool html_begin(HtmlArchive *archive, const HtmlOptions &options)
{
    archive->state = nullptr;
    archive->staging.clear();
    archive->error.clear();
    archive->warnings.clear();
    archive->text_replaced = 0;
    archive->first_text_replaced = 0;
    archive->dir = options.dir != nullptr ? options.dir : "";
    while (archive->dir.size() > 1 && archive->dir.back() == '/')
        archive->dir.pop_back();
    if (archive->dir.empty() || archive->dir == "/" || last_of(archive->dir) == "." || last_of(archive->dir) == "..") {
        archive->error = "the archive directory must be named: '" + archive->dir + "' is no name of its own";
        return false;
    }
    if (entry_exists(archive->dir.c_str()) && !holds_archive(archive))
        return false;
    archive->staging = make_sibling(archive->dir, "staging");
    if (archive->staging.empty()) {
        archive->error = error_text("cannot create a directory beside", archive->dir);
        return false;
    }
    HtmlArchiveState *state = new HtmlArchiveState;
    Site &site = state->site;
    site.board = options.board != nullptr ? options.board : "";
    site.title = options.title != nullptr && options.title[0] != '\0' ? options.title : site.board;
    site.utc_offset_minutes = options.utc_offset_minutes;
    site.threads = options.threads;
    site.root = archive->staging;
    archive->state = state;
    return true;
}

void html_add_message(HtmlArchive *archive, const HtmlMessage &m)
{
    Site &site = archive->state->site;
    SiteMessage s;
    s.number = m.number;
    s.reply_to = m.reply_to > 0 ? m.reply_to : 0;
    s.text_offset = m.text_offset;
    s.text_length = m.text_length;
    s.attachment_offset = m.attachment_offset;
    s.attachment_size = m.has_attachment ? m.attachment_size : 0;
    s.attachment_time = m.has_attachment ? m.attachment_time : 0;
    s.strings = static_cast<uint32_t>(site.pool.size());
    const char *strings[4] = {m.title, m.handle, m.user_id, m.has_attachment ? m.attachment_name : ""};
    for (const char *text : strings) {
        site.pool.append(text, strnlen(text, field_utf8_size - 1));
        site.pool.push_back('\0');
    }
    const struct tm &t = m.posted;
    int fields[6] = {t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    for (int i = 0; i < 6; i++)
        s.posted[i] = static_cast<uint8_t>(fields[i]);
    s.flags = static_cast<uint16_t>((m.posted_valid ? message_valid_date : 0) |
                                    (m.logically_deleted ? message_logically_deleted : 0) |
                                    (m.physically_deleted ? message_physically_deleted : 0) |
                                    (m.has_attachment ? message_attachment : 0));
    site.messages.push_back(s);
}

void html_abandon(HtmlArchive *archive)
{
    if (!archive->staging.empty())
        remove_tree(archive->staging.c_str());
    archive->staging.clear();
    delete archive->state;
    archive->state = nullptr;
}

// Puts the finished staging directory in place of DIR, keeping DIR as it was when that fails.
static bool swap_into_place(HtmlArchive *archive)
{
    const char *dir = archive->dir.c_str();
    if (!entry_exists(dir)) {
        if (rename_entry(archive->staging.c_str(), dir) != 0) {
            archive->error = error_text("cannot put the archive in place at", archive->dir);
            return false;
        }
        return true;
    }
    if (!holds_archive(archive))
        return false;
    std::string old = make_sibling(archive->dir, "old");
    if (old.empty()) {
        archive->error = error_text("cannot create a directory beside", archive->dir);
        return false;
    }
    if (rename_entry(dir, old.c_str()) != 0) {
        archive->error = error_text("cannot move the old archive away from", archive->dir);
        remove_tree(old.c_str());
        return false;
    }
    if (rename_entry(archive->staging.c_str(), dir) != 0) {
        archive->error = error_text("cannot put the archive in place at", archive->dir);
        rename_entry(old.c_str(), dir);
        return false;
    }
    if (remove_tree(old.c_str()) != 0)
        archive->warnings.push_back(error_text("cannot remove the old archive, now at", old));
    return true;
}

bool html_end(HtmlArchive *archive, int bbs_fd)
{
    if (archive->state == nullptr) {
        archive->error = "the archive was not begun";
        return false;
    }
    Site &site = archive->state->site;
    site.bbs_fd = bbs_fd;
    bool written = write_site(&site);
    for (const std::string &warning : site.warnings)
        archive->warnings.push_back(warning);
    archive->text_replaced = site.text_replaced;
    archive->first_text_replaced = site.first_text_replaced;
    if (written) {
        written = swap_into_place(archive);
        if (written)
            archive->staging.clear();
    } else {
        archive->error = site.error;
    }
    html_abandon(archive);
    return written;
}
