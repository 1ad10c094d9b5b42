// The files of the site.  A first build creates each in its empty root.  An
// update in place compares each file's bytes, as they are made, with the file
// that stands at its name: a file already right is never opened for writing,
// so it keeps its inode and its times; a new or changed one is written to a
// temporary name beside its own and waits.  Once every file is made, the
// waiting ones are renamed over their names, new files first, changed pages
// next and the indexes last, so that a reader at any moment finds every link
// of every page resolving; then what the run no longer produces is removed.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "html/site.h"
#include "util/platform.h"

namespace {

std::string error_text(const char *what, const std::string &path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Which of the three waves of renames a file joins: 0 a new file, 1 a changed page, 2 a changed index.
int wave_of(const std::string &relative, bool existed)
{
    if (!existed)
        return 0;
    // Thread pages, permalinks, attachments, the search shards and the style sheet are what the indexes link to.
    static const char *const pages[] = {"t/", "m/", "search/", "style.css"};
    for (const char *prefix : pages)
        if (relative.compare(0, std::strlen(prefix), prefix) == 0)
            return 1;
    if (relative.compare(0, 6, "files/") == 0 && relative.find('/', 6) != std::string::npos)
        return 1;
    return 2;
}

// The path of the temporary file of the serial number beside the file of the relative name.
std::string temporary_path(const std::string &root, std::string_view relative, uint32_t serial)
{
    size_t slash = relative.rfind('/');
    size_t base = slash == std::string_view::npos ? 0 : slash + 1;
    std::string path = root;
    path += '/';
    path.append(relative.data(), base);
    path += '.';
    path.append(relative.data() + base, relative.size() - base);
    path += ".new-";
    path += number_text(serial);
    return path;
}

// The relative name of a waiting file.
std::string_view waiting_name(const SiteUpdate *update, const SiteUpdate::Waiting &file)
{
    return std::string_view(update->waiting_names.data() + file.name_at, file.name_size);
}

// Creates the temporary file beside the final name; false with the error set when it cannot.
bool start_temporary(SiteFile *file)
{
    static std::atomic<uint32_t> serial{0};
    SiteUpdate *update = file->site->update;
    for (int attempt = 0; attempt < 100 && !update->stopping; attempt++) {
        uint32_t number = serial++;
        std::string candidate = temporary_path(file->site->root, file->relative, number);
        // Known before it exists, so that a signal's cleanup cannot miss it.
        {
            std::lock_guard<std::mutex> hold(update->mutex);
            update->temporaries.insert(candidate);
        }
        bool taken;
        file->fd = create_exclusive(candidate.c_str(), &taken);
        if (file->fd >= 0) {
            file->temporary = candidate;
            file->serial = number;
            break;
        }
        int why = errno;
        {
            std::lock_guard<std::mutex> hold(update->mutex);
            update->temporaries.erase(candidate);
        }
        errno = why;
        if (!taken)
            break;
    }
    if (file->fd < 0) {
        file->error = error_text("cannot create a file beside", file->path);
        return false;
    }
    // The bytes before the first difference are those of the standing file.
    std::vector<char> buffer(65536);
    for (uint64_t done = 0; done < file->size;) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(buffer.size(), file->size - done));
        if (read_at(file->old_fd, buffer.data(), piece, done) != piece) {
            file->error = error_text("cannot read", file->path);
            return false;
        }
        if (write_fully(file->fd, buffer.data(), piece) != piece) {
            file->error = error_text("cannot write", file->temporary);
            return false;
        }
        done += piece;
    }
    return true;
}

// Whether the bytes continue the standing file's from the bytes put so far.
bool continues_standing_file(SiteFile *file, const char *data, size_t size)
{
    if (file->old_fd < 0 || file->size + size > static_cast<uint64_t>(file->old_size))
        return false;
    if (file->compare.size() < size)
        file->compare.resize(size);
    return read_at(file->old_fd, file->compare.data(), size, file->size) == size &&
           std::memcmp(file->compare.data(), data, size) == 0;
}

void close_descriptors(SiteFile *file)
{
    if (file->fd >= 0)
        close_file(file->fd);
    if (file->old_fd >= 0)
        close_file(file->old_fd);
    file->fd = -1;
    file->old_fd = -1;
}

void forget_temporary(SiteFile *file)
{
    if (file->temporary.empty())
        return;
    std::lock_guard<std::mutex> hold(file->site->update->mutex);
    remove_entry(file->temporary.c_str());
    file->site->update->temporaries.erase(file->temporary);
    file->temporary.clear();
}

}  // namespace

bool site_file_open(SiteFile *file, const Site *site, const std::string &relative)
{
    *file = SiteFile();
    file->site = site;
    file->relative = relative;
    file->path = site->root + "/" + relative;
    if (site->update == nullptr) {
        bool taken;
        file->fd = create_exclusive(file->path.c_str(), &taken);
        file->differs = true;
        if (file->fd < 0)
            file->error = error_text("cannot create", file->path);
        return file->fd >= 0;
    }
    {
        std::lock_guard<std::mutex> hold(site->update->mutex);
        name_table_put(&site->update->produced, relative) = true;
    }
    file->old_fd = open_plain_file(file->path.c_str(), &file->old_size, &file->old_modified);
    file->existed = file->old_fd >= 0 || entry_exists(file->path.c_str());
    return true;
}

bool site_file_put(SiteFile *file, const char *data, size_t size)
{
    if (!file->error.empty())
        return false;
    if (size == 0)
        return true;
    if (!file->differs && !continues_standing_file(file, data, size)) {
        file->differs = true;
        if (!start_temporary(file))
            return false;
    }
    if (file->differs && write_fully(file->fd, data, size) != size) {
        file->error = error_text("cannot write", file->temporary.empty() ? file->path : file->temporary);
        return false;
    }
    file->size += size;
    return true;
}

bool site_file_close(SiteFile *file, uint32_t modified)
{
    SiteUpdate *update = file->site->update;
    if (file->error.empty() && update != nullptr && !file->differs &&
        static_cast<int64_t>(file->size) == file->old_size && (modified == 0 || modified == file->old_modified)) {
        FileIdentity identity;
        if (identity_of_open_file(file->old_fd, &identity))
            site_state_written(file->site, file->relative, identity);
        close_descriptors(file);
        std::lock_guard<std::mutex> hold(update->mutex);
        update->unchanged++;
        return true;
    }
    if (file->error.empty() && file->fd < 0)
        start_temporary(file);
    // The time goes on the open file, so that nothing put in its place by name is touched.
    if (file->error.empty() && modified != 0 && set_file_times(file->fd, modified) != 0)
        file->error = error_text("cannot set the time of", file->path);
    // A new file of a first build stays as it is now; an update's is known once it is renamed into place.
    FileIdentity identity;
    if (file->error.empty() && update == nullptr && identity_of_open_file(file->fd, &identity))
        site_state_written(file->site, file->relative, identity);
    int fd = file->fd;
    file->fd = -1;
    if (fd >= 0 && close_file(fd) != 0 && file->error.empty())
        file->error = error_text("cannot write", file->temporary.empty() ? file->path : file->temporary);
    close_descriptors(file);
    if (!file->error.empty() || update == nullptr)
        return file->error.empty();
    // Waiting, the temporary is known by the name and serial number alone: a few bytes for each file
    // of an archive that changes whole.
    std::lock_guard<std::mutex> hold(update->mutex);
    update->waiting[wave_of(file->relative, file->existed)].push_back(
        SiteUpdate::Waiting{update->waiting_names.size(), static_cast<uint32_t>(file->relative.size()), file->serial});
    update->waiting_names += file->relative;
    update->temporaries.erase(file->temporary);
    return true;
}

void site_file_drop(SiteFile *file)
{
    close_descriptors(file);
    SiteUpdate *update = file->site->update;
    if (update == nullptr) {
        remove_entry(file->path.c_str());
        return;
    }
    forget_temporary(file);
    std::lock_guard<std::mutex> hold(update->mutex);
    if (bool *produced = name_table_find(&update->produced, file->relative))
        *produced = false;
}

bool put_site_file(const Site *site, const std::string &relative, const std::string &data, std::string *error)
{
    SiteFile file;
    bool written = site_file_open(&file, site, relative) && site_file_put(&file, data.data(), data.size()) &&
                   site_file_close(&file, 0);
    if (!written) {
        *error = file.error;
        close_descriptors(&file);
        if (site->update != nullptr)
            forget_temporary(&file);
    }
    return written;
}

namespace {

// Removes, below the relative directory of the root, every entry the update did not produce.
bool remove_unproduced(Site *site, const std::string &directory, const char *marker)
{
    SiteUpdate *update = site->update;
    std::string path = directory.empty() ? site->root : site->root + "/" + directory;
    std::vector<std::string> names;
    if (!list_directory(path.c_str(), &names)) {
        fail(site, "cannot read the directory", path);
        return false;
    }
    for (const std::string &name : names) {
        std::string relative = directory.empty() ? name : directory + "/" + name;
        std::string entry = site->root + "/" + relative;
        // The record of what the files were made from is replaced once the rest is done, when it is a file.
        if (directory.empty() && (name == marker || (name == site_state_name && is_plain_file(entry.c_str()))))
            continue;
        const bool *produced = name_table_find(update->produced, relative);
        if (produced != nullptr && *produced) {
            // A file of the record is known to be one; only the other entries may be directories.
            if (site->state != nullptr && name_table_find(site->state->files, relative) != nullptr)
                continue;
            if (is_plain_directory(entry.c_str()) && !remove_unproduced(site, relative, marker))
                return false;
            continue;
        }
        if (update->stopping) {
            fail_because(site, "the update was interrupted");
            return false;
        }
        int removed = is_plain_directory(entry.c_str()) ? remove_tree(entry.c_str()) : remove_entry(entry.c_str());
        if (removed != 0 && entry_exists(entry.c_str())) {
            fail(site, "cannot remove", entry);
            return false;
        }
        update->removed++;
    }
    return true;
}

}  // namespace

bool finish_update(Site *site, const char *marker)
{
    SiteUpdate *update = site->update;
    for (int w = 0; w < 3; w++) {
        size_t first;
        {
            // A signal's cleanup moves the count on under the lock.
            std::lock_guard<std::mutex> hold(update->mutex);
            first = update->renamed[w];
        }
        for (size_t i = first; i < update->waiting[w].size(); i++) {
            const SiteUpdate::Waiting &file = update->waiting[w][i];
            std::string_view relative = waiting_name(update, file);
            std::string path = site->root + "/";
            path += relative;
            if (update->stopping) {
                fail_because(site, "the update was interrupted");
                return false;
            }
            if (rename_entry(temporary_path(site->root, relative, file.serial).c_str(), path.c_str()) != 0) {
                fail(site, "cannot put in place", path);
                return false;
            }
            FileIdentity identity;
            if (identity_of_plain_file(path.c_str(), &identity))
                site_state_written(site, std::string(relative), identity);
            std::lock_guard<std::mutex> hold(update->mutex);
            update->renamed[w] = i + 1;
            update->written++;
        }
        std::lock_guard<std::mutex> hold(update->mutex);
        std::vector<SiteUpdate::Waiting>().swap(update->waiting[w]);
        update->renamed[w] = 0;
    }
    {
        std::lock_guard<std::mutex> hold(update->mutex);
        std::string().swap(update->waiting_names);
    }
    return remove_unproduced(site, std::string(), marker);
}

void remove_update_temporaries(SiteUpdate *update, const std::string &root)
{
    for (const std::string &path : update->temporaries)
        remove_entry(path.c_str());
    update->temporaries.clear();
    for (int w = 0; w < 3; w++) {
        for (size_t i = update->renamed[w]; i < update->waiting[w].size(); i++) {
            const SiteUpdate::Waiting &file = update->waiting[w][i];
            remove_entry(temporary_path(root, waiting_name(update, file), file.serial).c_str());
        }
        update->renamed[w] = update->waiting[w].size();
    }
}

void drop_update(SiteUpdate *update, const std::string &root)
{
    std::lock_guard<std::mutex> hold(update->mutex);
    remove_update_temporaries(update, root);
}
