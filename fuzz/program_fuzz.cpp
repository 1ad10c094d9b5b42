// Fuzz target: the whole program on a random message base.  The input is
//
//   byte 0   options: 0x01 -c, 0x02 -t, 0x04 -D, 0x08 -b, 0x10 -d, 0x20 -n,
//            0x40 script from a file (-f), 0x80 names by -I/-B, not a base name
//   byte 1   0x01 no -p (binary data files go to the working directory),
//            0x02 offsets, lengths and sizes folded into the BBS file,
//            0x04 options after the positional words, 0x08 -B alone with 0x80,
//            0x10 the -p directory written with a trailing backslash,
//            0x20 an empty -p argument (binary data files go to the working directory),
//            0x40 -u (UTF-8 output)
//   byte 2   script length L, then L bytes of script
//   2 bytes  IDX length N (little-endian, cut to what is left), N bytes of IDX
//   the rest the BBS file
//
// Each run happens in a fresh working area: base/ holds the IDX, BBS and
// script files, cwd/ is the working directory and out/ the -p directory.
// After a run the base files must be unchanged, every binary data file must
// lie in cwd/ or out/, the status must be 0 or 1, and a run that got to its
// end must have released every block it took for one message and closed
// every file it opened.  With -u, standard output and standard error must be
// well-formed UTF-8 whatever the base holds, except for a diagnostic of the
// option scanner written before it reaches -u.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "charset/charset.h"
#include "cli/cli.h"
#include "fuzz_support.h"

namespace {

std::string area;
// The directory the fuzzer was started in; each run happens in cwd/ and comes back.
int start_dir = -1;

std::string at(const char *name)
{
    return area + "/" + name;
}

void remove_area()
{
    empty_dir(at("cwd"));
    empty_dir(at("out"));
    empty_dir(at("base"));
    rmdir(at("cwd").c_str());
    rmdir(at("out").c_str());
    rmdir(at("base").c_str());
    rmdir(area.c_str());
}

uint32_t get32(const std::string &s, size_t offset)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | static_cast<uint8_t>(s[offset + static_cast<size_t>(i)]);
    return v;
}

void put32(std::string &s, size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s[offset + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Folds each whole record's offset, length and size into the BBS file, so
// that texts and binary data are copied rather than cut short at once.
void fold_into_bbs(std::string &idx, size_t bbs_size)
{
    uint64_t room = bbs_size + 1;
    for (size_t r = 0; r + 128 <= idx.size(); r += 128) {
        uint32_t offset = static_cast<uint32_t>(get32(idx, r + 91) % room);
        uint32_t length = static_cast<uint32_t>(get32(idx, r + 95) % (room - offset + 1));
        uint32_t size = static_cast<uint32_t>(get32(idx, r + 99) % (room + 1));
        put32(idx, r + 91, offset);
        put32(idx, r + 95, length);
        put32(idx, r + 99, size);
    }
}

// Standard output and standard error of one run, caught in files of their own.
struct Capture {
    int saved[2];
    int files[2];
};

void capture_begin(Capture *capture)
{
    for (int i = 0; i < 2; i++) {
        std::string name = at("stream-XXXXXX");
        capture->files[i] = mkstemp(&name[0]);
        if (capture->files[i] < 0 || unlink(name.c_str()) != 0)
            fuzz_fail("cannot make a file for a stream");
        capture->saved[i] = dup(1 + i);
        if (capture->saved[i] < 0 || dup2(capture->files[i], 1 + i) < 0)
            fuzz_fail("cannot catch a stream");
    }
}

// Puts the streams back; returns what each of them got.
void capture_end(Capture *capture, std::string streams[2])
{
    for (int i = 0; i < 2; i++) {
        if (dup2(capture->saved[i], 1 + i) < 0)
            fuzz_fail("cannot restore a stream");
        close(capture->saved[i]);
        streams[i].clear();
        char buffer[8192];
        ssize_t n;
        off_t at = 0;
        while ((n = pread(capture->files[i], buffer, sizeof buffer, at)) > 0) {
            streams[i].append(buffer, static_cast<size_t>(n));
            at += n;
        }
        close(capture->files[i]);
    }
}

bool well_formed_utf8(const std::string &bytes)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t left = bytes.size();
    while (left > 0) {
        size_t length = utf8_character_length(p, left);
        if (length == 0)
            return false;
        p += length;
        left -= length;
    }
    return true;
}

}  // namespace

void fuzz_target_init()
{
    area = make_work_area("quastorn-fuzz");
    for (const char *dir : {"base", "cwd", "out"})
        if (mkdir(at(dir).c_str(), 0755) != 0)
            fuzz_fail("mkdir");
    start_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (start_dir < 0)
        fuzz_fail("cannot open the starting directory");
    atexit(remove_area);
}

void fuzz_target_run(const uint8_t *data, size_t size)
{
    const uint8_t options = size > 0 ? data[0] : 0;
    const uint8_t mode = size > 1 ? data[1] : 0;
    size_t p = size > 2 ? 3 : size;
    size_t script_length = size > 2 ? data[2] : 0;
    if (script_length > size - p)
        script_length = size - p;
    std::string script(reinterpret_cast<const char *>(data + p), script_length);
    p += script_length;
    BaseFiles files = split_base_files(data, size, p);
    if (mode & 0x02)
        fold_into_bbs(files.idx, files.bbs.size());

    const std::string base = at("base/MAIN");
    const std::string script_path = at("base/script");
    write_bytes(base + ".IDX", files.idx);
    write_bytes(base + ".BBS", files.bbs);
    if (options & 0x40)
        write_bytes(script_path, script);

    std::vector<std::string> option_words;
    if (options & 0x01) option_words.push_back("-c");
    if (options & 0x02) option_words.push_back("-t");
    if (options & 0x04) option_words.push_back("-D");
    if (options & 0x08) option_words.push_back("-b");
    if (options & 0x10) option_words.push_back("-d");
    if (options & 0x20) option_words.push_back("-n");
    if (mode & 0x40) option_words.push_back("-u");
    if (mode & 0x20) {
        option_words.push_back("-p");
        option_words.push_back("");
    } else if (!(mode & 0x01)) {
        option_words.push_back("-p");
        option_words.push_back(at("out") + (mode & 0x10 ? "\\" : ""));
    }
    if (options & 0x40) {
        option_words.push_back("-f");
        option_words.push_back(script_path);
    }
    std::vector<std::string> positional;
    if (!(options & 0x40))
        positional.push_back(script.c_str());  // a word ends at its first NUL
    if (options & 0x80) {
        if (!(mode & 0x08)) {
            option_words.push_back("-I");
            option_words.push_back(base + ".IDX");
        }
        option_words.push_back("-B");
        option_words.push_back(base + ".BBS");
    } else {
        positional.push_back(base);
    }
    std::vector<std::string> words{"quastorn"};
    if (mode & 0x04) {
        words.insert(words.end(), positional.begin(), positional.end());
        words.insert(words.end(), option_words.begin(), option_words.end());
    } else {
        words.insert(words.end(), option_words.begin(), option_words.end());
        words.push_back("--");
        words.insert(words.end(), positional.begin(), positional.end());
    }
    WordList list(words);

    if (chdir(at("cwd").c_str()) != 0)
        fuzz_fail("chdir");
    Capture capture;
    capture_begin(&capture);
    int status = run_tracked([&] {
        int result = run_program(list.argc(), list.argv());
        // A run that got to its end has released every block, descriptor and
        // stream but the file names it built and the range list, which live
        // until the end.
        if (held_other_than({settings.idx_name, settings.bbs_name, range_list.ranges}) != 0)
            fuzz_fail("a complete run left a block, a descriptor or a stream behind");
        finish(result);
    });
    std::string streams[2];
    capture_end(&capture, streams);
    if (fchdir(start_dir) != 0)
        fuzz_fail("fchdir");
    if ((mode & 0x40) && !well_formed_utf8(streams[0]))
        fuzz_fail("-u wrote standard output that is no UTF-8");
    // A script word that looks like options and stands before them is scanned
    // before -u is reached, and what it makes the scanner say is Shift-JIS.
    const bool scanned_before_u = (mode & 0x04) && !(options & 0x40) && script.c_str()[0] == '-' &&
                                  script.c_str()[1] != '\0';
    if ((mode & 0x40) && !scanned_before_u && !well_formed_utf8(streams[1]))
        fuzz_fail("-u wrote standard error that is no UTF-8");

    if (status != 0 && status != 1)
        fuzz_failf("exit status %d", status);
    expect_base_unchanged(base, files);
    std::set<std::string> expected_base{"MAIN.IDX", "MAIN.BBS"};
    if (options & 0x40)
        expected_base.insert("script");
    expect_entries(at("base"), expected_base, "a file appeared next to the message base");
    expect_entries(area, {"base", "cwd", "out"}, "a file appeared outside the binary data directories");
    empty_dir(at("cwd"));
    empty_dir(at("out"));
    if (options & 0x40)
        unlink(script_path.c_str());
}
