// The record of what each file of the site was made from.  Every file has
// a digest of its inputs: a page of its own (a thread, a permalink, an
// author) of the messages it shows and the neighbours it links; every other
// page of the whole board; the search index's files of what the index sees.
// Each digest starts with the program's executable and the options.  Beside
// the digest the record keeps what the file was when it was put in place
// (inode, size, times), so that a file whose digest and identity are both
// unchanged is neither made again nor read.  The record is written last and
// replaced whole; a run killed before leaves the old one, which still
// describes every file it names that was not replaced since (a replaced file
// has another inode and change time), so it never makes a run keep a file
// that is not what its digest says.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nettle/sha2.h>
#include <thread>

#include "html/site.h"
#include "util/hex.h"
#include "util/output.h"

namespace {

const char state_header[] = "quastorn-export archive state 2\n";

// The inputs of a digest, each piece marked by its length so that no two sequences of pieces run together.
struct DigestInput {
    sha256_ctx sha;
    DigestInput(char kind)
    {
        sha256_init(&sha);
        sha256_update(&sha, 1, reinterpret_cast<const uint8_t *>(&kind));
    }
    void bytes(const void *data, size_t size)
    {
        sha256_update(&sha, size, static_cast<const uint8_t *>(data));
    }
    void number(int64_t value)
    {
        unsigned char le[8];
        for (int k = 0; k < 8; k++)
            le[k] = static_cast<unsigned char>(static_cast<uint64_t>(value) >> (8 * k));
        bytes(le, sizeof le);
    }
    void text(const char *data)
    {
        size_t size = std::strlen(data);
        number(static_cast<int64_t>(size));
        bytes(data, size);
    }
    void digest(const InputDigest &d)
    {
        bytes(d.bytes, sizeof d.bytes);
    }
    InputDigest finish()
    {
        uint8_t whole[SHA256_DIGEST_SIZE];
        sha256_digest(&sha, sizeof whole, whole);
        InputDigest d;
        std::memcpy(d.bytes, whole, sizeof d.bytes);
        return d;
    }
};

std::string hex_of(const InputDigest &d)
{
    return lower_hex(d.bytes, sizeof d.bytes);
}

bool digest_of_hex(const char *hex, size_t size, InputDigest *d)
{
    if (size != 2 * sizeof d->bytes)
        return false;
    for (size_t k = 0; k < size; k++) {
        char c = hex[k];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0)
            return false;
        d->bytes[k / 2] = static_cast<unsigned char>(k % 2 == 0 ? v << 4 : d->bytes[k / 2] | v);
    }
    return true;
}

bool same_identity(const FileIdentity &a, const FileIdentity &b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_ns == b.modified_ns &&
           a.changed_ns == b.changed_ns;
}

// Whether a file of the relative path is an attachment or a page made with it, which every run makes anew.
bool made_with_attachment(const std::string &relative)
{
    return relative.compare(0, 5, "text/") == 0 || relative.compare(0, 9, "listings/") == 0 ||
           (relative.compare(0, 6, "files/") == 0 && relative.find('/', 6) != std::string::npos);
}

// The message's number and its thread's, or -1 for none, as a link to it shows them.
void link_to(DigestInput *d, const Site *site, const MessageRelations *relations, int32_t i)
{
    if (i < 0) {
        d->number(-1);
        return;
    }
    d->number(site->messages[i].number);
    d->number(site->messages[relations->root[i]].number);
}

// Reads the fields of one line of the record into words; false when it has not the count given.
bool split_line(const char *line, size_t size, std::vector<std::pair<const char *, size_t>> *words, size_t count)
{
    words->clear();
    size_t start = 0;
    for (size_t k = 0; k <= size; k++) {
        if (k == size || (line[k] == ' ' && words->size() + 1 < count)) {
            words->emplace_back(line + start, k - start);
            start = k + 1;
        }
    }
    return words->size() == count;
}

bool number_of(const std::pair<const char *, size_t> &word, int64_t *value)
{
    if (word.second == 0 || word.second > 20)
        return false;
    char digits[24];
    std::memcpy(digits, word.first, word.second);
    digits[word.second] = '\0';
    char *end;
    errno = 0;
    long long v = std::strtoll(digits, &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    *value = v;
    return true;
}

// Reads the record the run before left; false, with nothing kept of it, when it is not whole or not this run's kind.
bool read_state(SiteState *state, const std::string &path)
{
    std::string text;
    if (!read_plain_file(path.c_str(), &text) || text.compare(0, sizeof state_header - 1, state_header) != 0)
        return false;
    // The last line is the digest of every byte before it.
    size_t end_line = text.rfind("end ", text.size() >= 5 ? text.size() - 5 : 0);
    if (end_line == std::string::npos || text.back() != '\n' || (end_line > 0 && text[end_line - 1] != '\n'))
        return false;
    DigestInput whole('r');
    whole.bytes(text.data(), end_line);
    InputDigest stored;
    if (!digest_of_hex(text.data() + end_line + 4, text.size() - end_line - 5, &stored) || stored != whole.finish())
        return false;
    std::vector<std::pair<const char *, size_t>> words;
    InputDigest config;
    bool have_config = false;
    size_t file_lines = 0;
    for (size_t at = text.find("\nfile "); at != std::string::npos; at = text.find("\nfile ", at + 1))
        file_lines++;
    name_table_reserve(&state->old_files, file_lines);
    for (size_t at = sizeof state_header - 1; at < end_line;) {
        size_t nl = text.find('\n', at);
        const char *line = text.data() + at;
        size_t length = nl - at;
        at = nl + 1;
        if (length > 5 && std::memcmp(line, "file ", 5) == 0) {
            StateEntry e;
            int64_t values[5];
            if (!split_line(line + 5, length - 5, &words, 8) || words[0].second != 1 ||
                !digest_of_hex(words[1].first, words[1].second, &e.digest))
                return false;
            for (int k = 0; k < 5; k++)
                if (!number_of(words[2 + k], &values[k]))
                    return false;
            e.kind = words[0].first[0];
            e.identity.device = static_cast<uint64_t>(values[0]);
            e.identity.inode = static_cast<uint64_t>(values[1]);
            e.identity.size = values[2];
            e.identity.modified_ns = values[3];
            e.identity.changed_ns = values[4];
            name_table_put(&state->old_files, std::string_view(words[7].first, words[7].second)) = e;
        } else if (length > 8 && std::memcmp(line, "indexed ", 8) == 0) {
            int64_t number;
            InputDigest d;
            if (!split_line(line + 8, length - 8, &words, 2) || !number_of(words[0], &number) ||
                !digest_of_hex(words[1].first, words[1].second, &d))
                return false;
            state->old_indexed[static_cast<int32_t>(number)] = d;
        } else if (length > 5 && std::memcmp(line, "note ", 5) == 0) {
            int64_t values[3];
            if (!split_line(line + 5, length - 5, &words, 3))
                return false;
            for (int k = 0; k < 3; k++)
                if (!number_of(words[k], &values[k]))
                    return false;
            TextNote note;
            note.replaced = static_cast<uint64_t>(values[1]);
            note.done = static_cast<uint64_t>(values[2]);
            state->old_notes[static_cast<int32_t>(values[0])] = note;
        } else if (split_line(line, length, &words, 2)) {
            std::string name(words[0].first, words[0].second);
            InputDigest *d = name == "config" ? &config : name == "all" ? &state->old_all
                             : name == "search"                   ? &state->old_search
                                                                  : nullptr;
            if (d == nullptr || !digest_of_hex(words[1].first, words[1].second, d))
                return false;
            have_config = have_config || d == &config;
        } else {
            return false;
        }
    }
    if (!have_config || config != state->config)
        return false;
    state->old_files.names.shrink_to_fit();
    state->old_size = text.size();
    state->old_digest = stored;
    return true;
}

// The digest of the text's bytes in the BBS file and of how many of them could be read.
InputDigest text_digest(const Site *site, const SiteMessage &m, std::vector<char> &buffer)
{
    DigestInput text('x');
    uint64_t done = 0;
    while (done < m.text_length) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(buffer.size(), m.text_length - done));
        size_t got = read_at(site->bbs_fd, buffer.data(), chunk, static_cast<uint64_t>(m.text_offset) + done);
        text.bytes(buffer.data(), got);
        done += got;
        if (got < chunk)
            break;
    }
    text.number(static_cast<int64_t>(done));
    return text.finish();
}

// Puts every line of the record but the last, which is its digest, through put(data, size) in order.
template <class Put>
void put_record_lines(const Site *site, const SiteState *state, const std::vector<const StateFiles::Row *> &files,
                      Put put)
{
    std::string text = state_header;
    text += "config " + hex_of(state->config) + "\nall " + hex_of(state->all) + "\nsearch " + hex_of(state->search) +
            "\n";
    put(text.data(), text.size());
    char line[160];
    for (const auto &note : state->notes) {
        int length = snprintf(line, sizeof line, "note %ld %llu %llu\n", static_cast<long>(note.first),
                              static_cast<unsigned long long>(note.second.replaced),
                              static_cast<unsigned long long>(note.second.done));
        put(line, static_cast<size_t>(length));
    }
    for (size_t i = 0; i < state->indexed.size(); i++) {
        text = "indexed " + std::to_string(site->messages[i].number) + " " + hex_of(state->indexed[i]);
        text += '\n';
        put(text.data(), text.size());
    }
    for (const StateFiles::Row *file : files) {
        const FileIdentity &id = file->entry.identity;
        snprintf(line, sizeof line, "file %c %s %llu %llu %lld %lld %lld ", file->entry.kind,
                 hex_of(file->entry.digest).c_str(), static_cast<unsigned long long>(id.device),
                 static_cast<unsigned long long>(id.inode), static_cast<long long>(id.size),
                 static_cast<long long>(id.modified_ns), static_cast<long long>(id.changed_ns));
        text = line;
        text += name_table_name(state->files, *file);
        text += '\n';
        put(text.data(), text.size());
    }
}

}  // namespace

bool operator==(const InputDigest &a, const InputDigest &b)
{
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

void site_state_begin(Site *site)
{
    FileIdentity program;
    if (site->in_host || !identity_of_program(&program))
        return;
    SiteState *state = new SiteState;
    site->state = state;
    DigestInput config('c');
    config.number(static_cast<int64_t>(program.device));
    config.number(static_cast<int64_t>(program.inode));
    config.number(program.size);
    config.number(program.modified_ns);
    config.number(program.changed_ns);
    config.text(site->title.c_str());
    config.text(site->board.c_str());
    config.number(site->utc_offset_minutes);
    config.number(site->language);
    state->config = config.finish();
}

void site_state_start(Site *site, const MessageRelations *relations, std::vector<char> &buffer)
{
    SiteState *state = site->state;
    if (state == nullptr)
        return;
    size_t n = site->messages.size();
    state->texts.resize(n);
    state->messages.resize(n);
    state->indexed.resize(n);
    // The texts are read and hashed by a few threads, each a stretch of the messages.
    const size_t hashers = 4;
    std::vector<std::thread> threads;
    for (size_t h = 0; h < hashers; h++)
        threads.emplace_back([site, state, n, h, &buffer] {
            std::vector<char> own(buffer.size());
            for (size_t i = n * h / hashers; i < n * (h + 1) / hashers; i++)
                state->texts[i] = text_digest(site, site->messages[i], own);
        });
    for (std::thread &thread : threads)
        thread.join();
    // The page writer may be recording the files it writes already (the attachments): the tables it
    // fills grow under their locks.
    {
        std::lock_guard<std::mutex> hold(state->mutex);
        name_table_reserve(&state->files, 3 * n);
    }
    if (site->update != nullptr) {
        std::lock_guard<std::mutex> hold(site->update->mutex);
        name_table_reserve(&site->update->produced, 3 * n);
    }
    DigestInput all('o'), search('s');
    all.digest(state->config);
    search.digest(state->config);
    for (size_t i = 0; i < n; i++) {
        const SiteMessage &m = site->messages[i];
        DigestInput message('m');
        int64_t fields[] = {m.number, m.reply_to, m.flags, m.image_width, m.image_height, m.attachment_size,
                            m.attachment_time, m.text_length};
        for (int64_t field : fields)
            message.number(field);
        message.bytes(m.posted, sizeof m.posted);
        message.text(title_of(site, m));
        message.text(handle_of(site, m));
        message.text(user_id_of(site, m));
        message.text(stored_name_of(site, m));
        message.digest(state->texts[i]);
        state->messages[i] = message.finish();
        all.digest(state->messages[i]);
        link_to(&all, site, relations, relations->parent[i]);
        all.number(site->messages[relations->root[i]].number);
        all.number(relations->author_of[i]);
        search.number(m.number);
        link_to(&search, site, relations, relations->parent[i]);
        search.number(site->messages[relations->root[i]].number);
        search.text(title_of(site, m));
        search.text(handle_of(site, m));
        search.text(user_id_of(site, m));
        std::string date;
        date_text(&date, site, m);
        search.text(date.c_str());
        search.digest(state->texts[i]);
        // What the index takes of this message alone, for an update of the index.
        DigestInput indexed('i');
        indexed.digest(state->config);
        indexed.number(m.number);
        indexed.number(site->messages[relations->root[i]].number);
        indexed.text(title_of(site, m));
        indexed.text(handle_of(site, m));
        indexed.text(user_id_of(site, m));
        indexed.text(date.c_str());
        indexed.digest(state->texts[i]);
        state->indexed[i] = indexed.finish();
    }
    state->all = all.finish();
    state->search = search.finish();
    if (site->update != nullptr)
        state->loaded = read_state(state, site->root + "/" + site_state_name);
    if (!state->loaded) {
        name_table_clear(&state->old_files);
        state->old_notes.clear();
        state->old_indexed.clear();
        return;
    }
    // Whether each file is still the one the record names, looked up by a few threads at once.
    StateFiles &olds = state->old_files;
    threads.clear();
    for (size_t h = 0; h < hashers; h++)
        threads.emplace_back([site, &olds, h] {
            FileIdentity now;
            std::string path;
            size_t count = olds.rows.size();
            for (size_t k = count * h / hashers; k < count * (h + 1) / hashers; k++) {
                StateFiles::Row &old = olds.rows[k];
                path = site->root + "/";
                path += name_table_name(olds, old);
                old.entry.standing = identity_of_plain_file(path.c_str(), &now) && same_identity(now, old.entry.identity);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
}

bool site_keeps(Site *site, const std::string &relative, const InputDigest &digest)
{
    SiteState *state = site->state;
    if (state == nullptr)
        return false;
    StateEntry entry;
    entry.kind = 'p';
    entry.digest = digest;
    bool kept = false;
    if (state->loaded) {
        const StateEntry *old = name_table_find(state->old_files, relative);
        kept = old != nullptr && old->kind == 'p' && old->digest == digest && old->standing;
        if (kept)
            entry.identity = old->identity;
    }
    {
        std::lock_guard<std::mutex> hold(state->mutex);
        name_table_put(&state->files, relative) = entry;
    }
    if (kept) {
        std::lock_guard<std::mutex> hold(site->update->mutex);
        name_table_put(&site->update->produced, relative) = true;
    }
    return kept;
}

bool site_keeps_all(Site *site, char kind)
{
    SiteState *state = site->state;
    if (state == nullptr || !state->loaded || (kind == 'o' ? state->old_all != state->all
                                                          : state->old_search != state->search))
        return false;
    std::vector<const StateFiles::Row *> kept;
    for (const StateFiles::Row &old : state->old_files.rows) {
        if (old.entry.kind != kind)
            continue;
        if (!old.entry.standing)
            return false;
        kept.push_back(&old);
    }
    std::lock_guard<std::mutex> hold_state(state->mutex);
    std::lock_guard<std::mutex> hold(site->update->mutex);
    for (const StateFiles::Row *file : kept) {
        std::string_view name = name_table_name(state->old_files, *file);
        name_table_put(&state->files, name) = file->entry;
        name_table_put(&site->update->produced, name) = true;
    }
    return true;
}

// Most bytes of text of the changed messages whose index an update holds in memory.
static const uint64_t changed_text_limit = 8u << 20;

bool site_search_changes(Site *site, std::vector<uint32_t> *dropped, std::vector<bool> *wanted,
                         std::vector<std::string> *names)
{
    SiteState *state = site->state;
    dropped->clear();
    wanted->clear();
    names->clear();
    if (state == nullptr || !state->loaded)
        return false;
    for (const StateFiles::Row &old : state->old_files.rows) {
        if (old.entry.kind != 's')
            continue;
        if (!old.entry.standing)
            return false;
        names->push_back(std::string(name_table_name(state->old_files, old)));
    }
    size_t n = site->messages.size(), count = 0;
    uint64_t text_bytes = 0;
    wanted->assign(n, false);
    std::unordered_map<int32_t, InputDigest> olds = state->old_indexed;
    for (size_t i = 0; i < n; i++) {
        auto old = olds.find(site->messages[i].number);
        bool same = old != olds.end() && old->second == state->indexed[i];
        if (old != olds.end() && same)
            olds.erase(old);
        if (!same) {
            (*wanted)[i] = true;
            count++;
            text_bytes += site->messages[i].text_length;
        }
    }
    for (const auto &old : olds)
        dropped->push_back(static_cast<uint32_t>(old.first));
    std::sort(dropped->begin(), dropped->end());
    // Past a quarter of the messages a whole build costs no more; and the index of the changed messages,
    // which is held in memory, is kept to a few times the bound on their texts.
    if (names->empty() || count + dropped->size() > n / 4 + 16 || text_bytes > changed_text_limit) {
        wanted->clear();
        dropped->clear();
        return false;
    }
    return true;
}

bool site_keep_search_file(Site *site, const std::string &relative)
{
    SiteState *state = site->state;
    const StateEntry *old = name_table_find(state->old_files, relative);
    if (old == nullptr || old->kind != 's' || !old->standing)
        return false;
    StateEntry entry = *old;
    entry.digest = state->search;
    std::lock_guard<std::mutex> hold_state(state->mutex);
    std::lock_guard<std::mutex> hold(site->update->mutex);
    name_table_put(&state->files, relative) = entry;
    name_table_put(&site->update->produced, relative) = true;
    return true;
}

void site_expect_search_file(const Site *site, const std::string &relative)
{
    SiteState *state = site->state;
    if (state == nullptr)
        return;
    StateEntry entry;
    entry.kind = 's';
    entry.digest = state->search;
    std::lock_guard<std::mutex> hold(state->mutex);
    name_table_put(&state->files, relative) = entry;
}

void site_state_written(const Site *site, const std::string &relative, const FileIdentity &identity)
{
    SiteState *state = site->state;
    if (state == nullptr)
        return;
    // The attachments, the pages made with them and the marker are made every run: they are counted, not recorded.
    bool made_anyway = made_with_attachment(relative) || relative.find_first_of(" \n") != std::string::npos ||
                       relative.compare(0, 1, ".") == 0;
    std::lock_guard<std::mutex> hold(state->mutex);
    StateEntry *found = name_table_find(&state->files, relative);
    if (found == nullptr) {
        found = &name_table_put(&state->files, relative);
        found->digest = state->all;
    }
    if (made_anyway)
        found->kind = 'x';
    found->identity = identity;
}

void site_state_note(Site *site, int32_t number, const TextNote &note)
{
    if (site->state == nullptr)
        return;
    std::lock_guard<std::mutex> hold(site->state->mutex);
    site->state->notes[number] = note;
}

const TextNote *site_state_old_note(const Site *site, int32_t number)
{
    if (site->state == nullptr)
        return nullptr;
    auto found = site->state->old_notes.find(number);
    return found == site->state->old_notes.end() ? nullptr : &found->second;
}

bool site_state_finish(Site *site)
{
    SiteState *state = site->state;
    if (state == nullptr || site_failed(site))
        return !site_failed(site);
    release_free_memory();
    std::vector<const StateFiles::Row *> files;
    files.reserve(state->files.rows.size());
    for (const StateFiles::Row &file : state->files.rows)
        if (file.entry.identity.size >= 0 && file.entry.kind != 'x')
            files.push_back(&file);
    std::sort(files.begin(), files.end(), [state](const StateFiles::Row *a, const StateFiles::Row *b) {
        return name_table_name(state->files, *a) < name_table_name(state->files, *b);
    });
    // The record is made twice, a line at a time, rather than held: once for its digest, which tells
    // whether it is the one in place, and once more into its file.
    DigestInput whole('r');
    uint64_t size = 0;
    put_record_lines(site, state, files, [&whole, &size](const char *data, size_t length) {
        whole.bytes(data, length);
        size += length;
    });
    InputDigest digest = whole.finish();
    std::string end_line = "end " + hex_of(digest) + "\n";
    state->state_size = size + end_line.size();
    if (state->loaded && state->old_size == state->state_size && state->old_digest == digest)
        return true;
    std::string path = site->root + "/" + site_state_name;
    std::string made = path + ".new";
    SiteUpdate *update = site->update;
    // On an update a signal's cleanup removes the temporary file, as it does the pages'.
    if (update != nullptr) {
        std::lock_guard<std::mutex> hold(update->mutex);
        if (update->stopping) {
            fail_because(site, "the update was interrupted");
            return false;
        }
        update->temporaries.insert(made);
    }
    auto forget = [update, &made] {
        remove_entry(made.c_str());
        if (update != nullptr) {
            std::lock_guard<std::mutex> hold(update->mutex);
            update->temporaries.erase(made);
        }
    };
    // One a killed run left is no one's.
    remove_entry(made.c_str());
    bool taken;
    int fd = create_exclusive(made.c_str(), &taken);
    if (fd < 0) {
        fail(site, "cannot create", made);
        forget();
        return false;
    }
    std::unique_ptr<Output> out(new Output);
    output_open(out.get(), fd, made.c_str());
    put_record_lines(site, state, files, [&out](const char *data, size_t length) {
        output_write(out.get(), data, length);
    });
    output_write(out.get(), end_line.data(), end_line.size());
    output_flush(out.get());
    bool written = !out->failed;
    if (!written)
        errno = out->error;
    if (close_file(fd) != 0 || !written) {
        fail(site, "cannot write", made);
        forget();
        return false;
    }
    if (rename_entry(made.c_str(), path.c_str()) != 0) {
        fail(site, "cannot put in place", path);
        forget();
        return false;
    }
    if (update != nullptr) {
        std::lock_guard<std::mutex> hold(update->mutex);
        update->temporaries.erase(made);
    }
    return true;
}

InputDigest thread_page_digest(const Site *site, const MessageRelations *relations, size_t t)
{
    const SiteState *state = site->state;
    DigestInput d('t');
    d.digest(state->config);
    d.number(static_cast<int64_t>(t / threads_per_page));
    for (size_t neighbour : {t - 1, t + 1}) {
        if (t == 0 && neighbour == t - 1) {
            d.number(-1);
            continue;
        }
        if (neighbour >= relations->threads.size()) {
            d.number(-1);
            continue;
        }
        const SiteMessage &first = site->messages[relations->threads[neighbour]];
        d.number(first.number);
        d.text(title_of(site, first));
    }
    int32_t last = static_cast<int32_t>(site->messages.size()) - 1;
    for (const auto &entry : outline_of(relations, relations->threads[t])) {
        int32_t i = entry.first;
        d.number(entry.second);
        d.digest(state->messages[i]);
        d.number(relations->author_of[i]);
        link_to(&d, site, relations, relations->parent[i]);
        for (int32_t c = relations->first_child[i]; c >= 0; c = relations->next_sibling[c])
            link_to(&d, site, relations, c);
        d.number(-2);
        link_to(&d, site, relations, i - 1);
        link_to(&d, site, relations, i < last ? i + 1 : -1);
        const SiteMessage &m = site->messages[i];
        link_to(&d, site, relations, m.reply_to > 0 ? find_message(site, m.reply_to) : -1);
    }
    return d.finish();
}

InputDigest permalink_digest(const Site *site, const MessageRelations *relations, int32_t i)
{
    DigestInput d('l');
    d.digest(site->state->config);
    link_to(&d, site, relations, i);
    d.text(title_of(site, site->messages[i]));
    return d.finish();
}

InputDigest author_page_digest(const Site *site, const MessageRelations *relations, int32_t author,
                               const std::vector<int32_t> &indexes)
{
    DigestInput d('a');
    d.digest(site->state->config);
    d.number(author);
    const SiteMessage &first = site->messages[relations->author_first[author]];
    d.text(handle_of(site, first));
    d.text(user_id_of(site, first));
    for (int32_t i : indexes) {
        d.digest(site->state->messages[i]);
        link_to(&d, site, relations, i);
    }
    return d.finish();
}

bool site_state_usage(const Site *site, uint64_t *files, uint64_t *bytes)
{
    const SiteState *state = site->state;
    if (state == nullptr)
        return false;
    *files = 1;
    *bytes = state->state_size;
    for (const StateFiles::Row &file : state->files.rows) {
        if (file.entry.identity.size < 0)
            return false;
        *files += 1;
        *bytes += static_cast<uint64_t>(file.entry.identity.size);
    }
    return true;
}
