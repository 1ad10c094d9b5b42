// The archive as a whole: the gathered metadata, and where the pages go.  A
// first build fills a staging directory beside DIR and puts it in place whole;
// a run over an archive of its own updates it in place (site_files.cpp).  A
// hangup, an interrupt or a termination signal removes what the run made and
// not yet put in place and then ends the program; the staging and old
// directories that a killed run left beside DIR are removed by a later run,
// and the temporary files it left in DIR by the next update.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "html/site.h"
#include "util/platform.h"

static const char marker_name[] = ".quastorn-archive";

// What the archive keeps of a message besides its strings stays this small.
static_assert(sizeof(SiteMessage) <= 48, "a message's metadata grew");

// The marker's text, which names the board.
static std::string marker_text(const std::string &board)
{
    return "This directory is a web archive of the board " + board +
           " written by quastorn-export.\n"
           "quastorn-export updates it in place when it writes the archive again: it rewrites the files whose "
           "bytes change and removes the files it no longer writes.\n";
}

struct HtmlArchiveState {
    Site site;
    // Held while the directories beside DIR change, so that a signal sees them either before or after.
    std::mutex guard;
    std::string dir;
    std::string staging;           // what a signal removes; empty once the archive is in place
    int marker_lock = -1;          // the lock of the marker being written, which tells other runs it is in use
    SiteUpdate *update = nullptr;  // an archive being updated in place; null on a first build
    TerminationWatch *watch = nullptr;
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

// Removes the tree, again while entries vanish or appear under it; 0, or -1 when it stays.
static int remove_stubborn_tree(const std::string &path)
{
    for (int attempt = 0; attempt < 5; attempt++)
        if (remove_tree(path.c_str()) == 0 || !entry_exists(path.c_str()))
            return 0;
    return -1;
}

// Removes the staging and old directories beside DIR that a run of this program left when it was
// killed: they hold the marker, and no run holds its lock.
static void sweep_stale_siblings(const std::string &dir)
{
    std::string parent = parent_of(dir);
    std::string prefix = "." + last_of(dir) + ".";
    for (const std::string &name : directory_entries(parent.c_str())) {
        bool staging = name.compare(0, prefix.size() + 8, prefix + "staging-") == 0 &&
                       name.size() == prefix.size() + 8 + 6;
        bool old = name.compare(0, prefix.size() + 4, prefix + "old-") == 0 && name.size() == prefix.size() + 4 + 6;
        if (!staging && !old)
            continue;
        std::string path = parent + "/" + name;
        std::string marker = path + "/" + marker_name;
        if (!is_plain_directory(path.c_str()) || !is_plain_file(marker.c_str()))
            continue;
        int lock = lock_exclusive(marker.c_str());
        if (lock < 0)
            continue;
        remove_stubborn_tree(path);
        close_file(lock);
    }
}

// Removes a staging directory that threads of the run may still be writing into: renamed away
// first, so that their next files fail instead of appearing in it, then removed.
static void remove_staging(const std::string &dir, const std::string &staging)
{
    if (staging.empty())
        return;
    std::string doomed = make_sibling(dir, "staging");
    if (!doomed.empty() && rename_entry(staging.c_str(), doomed.c_str()) != 0) {
        remove_tree(doomed.c_str());
        doomed.clear();
    }
    remove_stubborn_tree(doomed.empty() ? staging : doomed);
}

// On a signal: the staging directory goes.  It is first renamed, so that the threads still
// writing pages into it find no directory to write into while it is removed.
static void remove_on_signal(void *context)
{
    HtmlArchiveState *state = static_cast<HtmlArchiveState *>(context);
    state->guard.lock();   // never let go: the program ends by the signal when this returns
    if (state->update != nullptr) {
        // Held for good too: no rename follows, and what was renamed is a whole new file.
        state->update->stopping = true;
        state->update->mutex.lock();
        remove_update_temporaries(state->update, state->dir);
        return;
    }
    remove_staging(state->dir, state->staging);
}

// Creates the staging directory with the marker in it, locked; false with the error set when it cannot.
static bool make_staging(HtmlArchive *archive, HtmlArchiveState *state, const std::string &text)
{
    std::lock_guard<std::mutex> hold(state->guard);
    archive->staging = make_sibling(archive->dir, "staging");
    if (archive->staging.empty()) {
        archive->error = error_text("cannot create a directory beside", archive->dir);
        return false;
    }
    state->staging = archive->staging;
    std::string marker = archive->staging + "/" + marker_name;
    bool taken;
    int fd = create_exclusive(marker.c_str(), &taken);
    bool written = fd >= 0 && write_fully(fd, text.data(), text.size()) == text.size();
    if (fd < 0 || close_file(fd) != 0 || !written) {
        archive->error = error_text("cannot write", marker);
        return false;
    }
    state->marker_lock = lock_exclusive(marker.c_str());
    if (state->marker_lock < 0) {
        archive->error = error_text("cannot lock", marker);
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
    archive->counted = false;
    archive->dir = options.dir != nullptr ? options.dir : "";
    while (archive->dir.size() > 1 && archive->dir.back() == '/')
        archive->dir.pop_back();
    if (archive->dir.empty() || archive->dir == "/" || last_of(archive->dir) == "." || last_of(archive->dir) == "..") {
        archive->error = "the archive directory must be named: '" + archive->dir + "' is no name of its own";
        return false;
    }
    bool exists = entry_exists(archive->dir.c_str());
    if (exists && !holds_archive(archive))
        return false;
    // With no DIR, what lies beside it may be the only copy of an archive: it goes once the new one is in place.
    if (exists)
        sweep_stale_siblings(archive->dir);
    HtmlArchiveState *state = new HtmlArchiveState;
    state->dir = archive->dir;
    archive->state = state;
    Site &site = state->site;
    site.board = options.board != nullptr ? options.board : "";
    site.title = options.title != nullptr && options.title[0] != '\0' ? options.title : site.board;
    site.utc_offset_minutes = options.utc_offset_minutes;
    site.threads = options.threads;
    site.in_host = options.in_host;
    site.language = options.language;
    site.strings = html_strings(options.language);
    state->watch = watch_termination_signals(remove_on_signal, state);
    if (exists && !options.rebuild) {
        std::string marker = archive->dir + "/" + marker_name;
        state->marker_lock = lock_exclusive(marker.c_str());
        if (state->marker_lock < 0) {
            archive->error = archive->dir + " is being written by another run (its " + marker_name +
                             " is locked); run again once that run has ended";
            html_abandon(archive);
            return false;
        }
        std::lock_guard<std::mutex> hold(state->guard);
        state->update = new SiteUpdate;
        site.update = state->update;
        site.root = archive->dir;
        return true;
    }
    if (!make_staging(archive, state, marker_text(site.board))) {
        html_abandon(archive);
        return false;
    }
    site.root = archive->staging;
    return true;
}

void html_add_message(HtmlArchive *archive, const HtmlMessage &m)
{
    Site &site = archive->state->site;
    SiteMessage s = {};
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
    HtmlArchiveState *state = archive->state;
    if (state == nullptr)
        return;
    {
        std::lock_guard<std::mutex> hold(state->guard);
        remove_staging(archive->dir, archive->staging);
        archive->staging.clear();
        state->staging.clear();
        if (state->marker_lock >= 0)
            close_file(state->marker_lock);
        state->marker_lock = -1;
    }
    stop_watching_termination(state->watch);
    if (state->update != nullptr) {
        drop_update(state->update, archive->dir);
        delete state->update;
    }
    delete state->site.state;
    delete state;
    archive->state = nullptr;
}

// Puts the finished staging directory in place of DIR, keeping DIR as it was when that fails: in
// one step where the file system can swap two directories, else by two renames.
static bool swap_into_place(HtmlArchive *archive)
{
    HtmlArchiveState *state = archive->state;
    std::lock_guard<std::mutex> hold(state->guard);
    const char *dir = archive->dir.c_str();
    if (!entry_exists(dir)) {
        if (rename_entry(archive->staging.c_str(), dir) != 0) {
            archive->error = error_text("cannot put the archive in place at", archive->dir);
            return false;
        }
        archive->staging.clear();
        state->staging.clear();
        return true;
    }
    if (!holds_archive(archive))
        return false;
    std::string old;
    if (exchange_entries(archive->staging.c_str(), dir) == 0) {
        old = archive->staging;
    } else {
        old = make_sibling(archive->dir, "old");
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
    }
    archive->staging.clear();
    state->staging.clear();
    // A signal now waits for the old archive to go: nothing of the run is left when it ends the program.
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
    archive->messages = site.messages.size();
    archive->threads = site.thread_count;
    archive->figures = site.figures;
    if (written && site.update != nullptr) {
        std::string why;
        if (!put_site_file(&site, marker_name, marker_text(site.board), &why))
            fail_because(&site, why);
        written = !site_failed(&site) && finish_update(&site, marker_name) && site_state_finish(&site);
        if (!written)
            archive->error = site.error;
        else
            archive->counted = site_state_usage(&site, &archive->files, &archive->bytes);
    } else if (written) {
        written = site_state_finish(&site);
        if (!written)
            archive->error = site.error;
        written = written && swap_into_place(archive);
        if (written) {
            sweep_stale_siblings(archive->dir);
            // Every file but the marker was recorded as it was closed.
            archive->counted = site_state_usage(&site, &archive->files, &archive->bytes);
            if (archive->counted) {
                archive->files += 1;
                archive->bytes += marker_text(site.board).size();
            }
        }
    } else {
        archive->error = site.error;
    }
    html_abandon(archive);
    return written;
}

bool html_host_begin(HtmlHost *host, const char *dir, const char *title)
{
    host->boards.clear();
    host->title = title != nullptr && title[0] != '\0' ? title : html_strings(host->language)->host_title;
    // A host site is put in place whole: its boards are built inside the new one.
    HtmlOptions options = {dir, host->title.c_str(), host->title.c_str(), 0, nullptr};
    options.rebuild = true;
    return html_begin(&host->site, options);
}

std::string html_host_board_dir(const HtmlHost *host, const std::string &board_dir)
{
    return host->site.staging + "/" + board_dir;
}

bool html_host_end(HtmlHost *host)
{
    HtmlArchive *archive = &host->site;
    if (archive->state == nullptr) {
        archive->error = "the site was not begun";
        return false;
    }
    bool written = write_host_pages(archive->staging, host, &archive->error) && swap_into_place(archive);
    if (written)
        sweep_stale_siblings(archive->dir);
    html_abandon(archive);
    return written;
}

void html_host_abandon(HtmlHost *host)
{
    html_abandon(&host->site);
}
