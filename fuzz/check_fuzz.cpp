// Fuzz target: quastorn-check on a random IDX and BBS pair.  The input is
//
//   byte 0   options: 0x01 --json, 0x02 -q, 0x04 --orphans DIR, 0x08 BASE
//            named as the IDX file, 0x10 offsets, lengths and sizes folded
//            into the BBS file, 0x20 a second run into the same DIR
//   2 bytes  IDX length N (little-endian, cut to what is left), N bytes of IDX
//   the rest the BBS file
//
// Each run happens in a fresh working area: base/ holds the two files and
// orphans/ is the DIR, which the program creates.  After a run the status
// must be 0 or 1 (1 exactly when a problem line or a count says so), every
// line valid UTF-8 and, with --json, one valid JSON object; the base must be
// unchanged, nothing may appear outside orphans/, and each orphan file must
// hold the bytes of the BBS file at its offset, the files together as many
// bytes as the summary counts, none overlapping another, each with its text
// in valid UTF-8 beside it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/base.h"
#include "check/check.h"
#include "fuzz_support.h"

namespace {

std::string area;

std::string at(const char *name)
{
    return area + "/" + name;
}

void remove_dir(const std::string &dir)
{
    empty_dir(dir);
    rmdir(dir.c_str());
}

void remove_area()
{
    remove_dir(at("orphans"));
    remove_dir(at("base"));
    rmdir(area.c_str());
}

void put_le32(std::string &bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes[offset + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

uint32_t get_le32(const std::string &bytes, size_t offset)
{
    return decode_le(reinterpret_cast<const unsigned char *>(bytes.data() + offset), 4);
}

// Folds each whole record's span into the BBS file, so that spans meet,
// overlap and leave gaps rather than all lying past its end.
void fold_spans(std::string &idx, size_t bbs_size)
{
    uint32_t room = static_cast<uint32_t>(bbs_size) + 1;
    for (size_t r = 0; r + index_record_size <= idx.size(); r += index_record_size) {
        uint32_t offset = get_le32(idx, r + text_offset_offset) % room;
        put_le32(idx, r + text_offset_offset, offset);
        put_le32(idx, r + text_length_offset, get_le32(idx, r + text_length_offset) % (room - offset));
        put_le32(idx, r + binary_size_offset, get_le32(idx, r + binary_size_offset) % room);
    }
}

void check_utf8(const std::string &text)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *end = p + text.size();
    while (p < end) {
        size_t n = utf8_sequence(p, end);
        if (n == 0)
            fuzz_failf("the report is no valid UTF-8: %s", text.c_str());
        p += n;
    }
}

// A strict reader of one JSON value, as RFC 8259 has it; fails on anything else.
struct JsonReader {
    const std::string &text;
    size_t at;

    [[noreturn]] void fail(const char *what) { fuzz_failf("invalid JSON (%s) at %zu: %s", what, at, text.c_str()); }
    char peek() const { return at < text.size() ? text[at] : '\0'; }
    void expect(char c)
    {
        if (peek() != c)
            fail("unexpected character");
        at++;
    }
    void digits()
    {
        if (peek() < '0' || peek() > '9')
            fail("digit expected");
        while (peek() >= '0' && peek() <= '9')
            at++;
    }
    void number()
    {
        if (peek() == '-')
            at++;
        if (peek() == '0')
            at++;
        else
            digits();
        if (peek() == '.') {
            at++;
            digits();
        }
        if (peek() == 'e' || peek() == 'E') {
            at++;
            if (peek() == '+' || peek() == '-')
                at++;
            digits();
        }
    }
    void string()
    {
        expect('"');
        for (;;) {
            unsigned char c = static_cast<unsigned char>(peek());
            if (at >= text.size() || c < 0x20)
                fail("raw control character or end in a string");
            at++;
            if (c == '"')
                return;
            if (c != '\\')
                continue;
            char e = peek();
            at++;
            if (e == 'u') {
                for (int i = 0; i < 4; i++, at++)
                    if (!isxdigit(static_cast<unsigned char>(peek())))
                        fail("bad \\u escape");
            } else if (strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
                fail("bad escape");
            }
        }
    }
    void word(const char *w)
    {
        if (text.compare(at, strlen(w), w) != 0)
            fail("unknown word");
        at += strlen(w);
    }
    // Reads the opening bracket at hand, then items separated by commas up to the closing one.
    template <typename Item>
    void items(char close, Item item)
    {
        at++;
        if (peek() == close) {
            at++;
            return;
        }
        for (;;) {
            item();
            if (peek() == close) {
                at++;
                return;
            }
            expect(',');
        }
    }
    void value(int depth)
    {
        if (depth > 8)
            fail("nested too deep");
        char c = peek();
        if (c == '{') {
            items('}', [&] {
                string();
                expect(':');
                value(depth + 1);
            });
        } else if (c == '[') {
            items(']', [&] { value(depth + 1); });
        } else if (c == '"') {
            string();
        } else if (c == 't') {
            word("true");
        } else if (c == 'f') {
            word("false");
        } else if (c == 'n') {
            word("null");
        } else {
            number();
        }
    }
};

void check_json_object(const std::string &line)
{
    if (line.empty() || line[0] != '{')
        fuzz_failf("a JSON line is no object: %s", line.c_str());
    JsonReader reader{line, 0};
    reader.value(0);
    if (reader.at != line.size())
        fuzz_failf("text after the JSON object: %s", line.c_str());
}

// Returns the number after the member name in the summary line, or fails.
uint64_t member_number(const std::string &line, const char *member)
{
    size_t at = line.find(member);
    if (at == std::string::npos)
        fuzz_failf("no %s in the summary: %s", member, line.c_str());
    return strtoull(line.c_str() + at + strlen(member), nullptr, 10);
}

// Returns whether the summary counts no problem at all.
bool summary_is_clean(const std::string &summary, bool json)
{
    if (!json)
        return summary.find(", no problems, ") != std::string::npos;
    size_t start = summary.find("\"problems\":{");
    size_t end = summary.find('}', start);
    if (start == std::string::npos || end == std::string::npos)
        fuzz_failf("no problem counts in the summary: %s", summary.c_str());
    for (size_t at = summary.find(':', start + 12); at < end; at = summary.find(':', at + 1))
        if (summary.compare(at, 3, ":0,") != 0 && summary.compare(at, 3, ":0}") != 0)
            return false;
    return true;
}

std::vector<std::string> split_lines(const std::string &report)
{
    if (report.empty() || report.back() != '\n')
        fuzz_fail("the report does not end with a line feed");
    std::vector<std::string> lines;
    for (size_t start = 0; start < report.size();) {
        size_t end = report.find('\n', start);
        lines.push_back(report.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Runs the program once with its standard output in a temporary file; returns the status and the report.
int run_once(const std::vector<std::string> &words, std::string *report)
{
    FILE *out = tmpfile();
    if (out == nullptr)
        fuzz_fail("no temporary file");
    int saved = dup(1);
    dup2(fileno(out), 1);
    WordList list(words);
    int status = run_tracked([&] {
        int result = run_check(list.argc(), list.argv());
        if (held_other_than({}) != 0)
            fuzz_fail("a complete run left a block behind");
        throw ProgramExit{result};
    });
    dup2(saved, 1);
    close(saved);
    lseek(fileno(out), 0, SEEK_SET);
    *report = read_fd(fileno(out));
    fclose(out);
    return status;
}

}  // namespace

void fuzz_target_init()
{
    area = make_work_area("quastorn-check-fuzz");
    if (mkdir(at("base").c_str(), 0755) != 0)
        fuzz_fail("mkdir");
    atexit(remove_area);
}

void fuzz_target_run(const uint8_t *data, size_t size)
{
    const uint8_t options = size > 0 ? data[0] : 0;
    size_t p = size > 0 ? 1 : 0;
    BaseFiles files = split_base_files(data, size, p);
    if (options & 0x10)
        fold_spans(files.idx, files.bbs.size());
    const std::string &idx = files.idx, &bbs = files.bbs;

    const std::string base = at("base/MAIN");
    const std::string orphans = at("orphans");
    write_bytes(base + ".IDX", idx);
    write_bytes(base + ".BBS", bbs);

    const bool json = options & 0x01, quiet = options & 0x02, write_orphans = options & 0x04;
    std::vector<std::string> words{"quastorn-check"};
    if (json) words.push_back("--json");
    if (quiet) words.push_back("-q");
    if (write_orphans) words.push_back("--orphans=" + orphans);
    words.push_back(options & 0x08 ? base + ".IDX" : base);

    int runs = write_orphans && (options & 0x20) ? 2 : 1;
    for (int run = 0; run < runs; run++) {
        std::string report;
        int status = run_once(words, &report);
        if (status != 0 && status != 1)
            fuzz_failf("exit status %d", status);
        check_utf8(report);
        std::vector<std::string> lines = split_lines(report);
        // The text summary is followed by a line of advice for each kind of problem found.
        size_t summary_line = lines.size() - 1;
        while (!json && summary_line > 0 && lines[summary_line].compare(0, 6, "next: ") == 0)
            summary_line--;
        const std::string &summary = lines[summary_line];
        for (const std::string &line : lines)
            if (json)
                check_json_object(line);
        if (summary.compare(0, json ? 11 : 9, json ? "{\"summary\":" : "summary: ") != 0)
            fuzz_failf("the last line is no summary: %s", summary.c_str());
        if (quiet && summary_line != 0)
            fuzz_fail("a quiet report holds more than its summary");
        if ((status == 0) != summary_is_clean(summary, json))
            fuzz_failf("status %d does not match the summary %s", status, summary.c_str());
        if (!json && (status == 0) != (summary_line + 1 == lines.size()))
            fuzz_failf("status %d with %zu lines of advice", status, lines.size() - summary_line - 1);
        if (!quiet && (status == 0) != (summary_line == 0))
            fuzz_failf("status %d with %zu lines", status, lines.size());

        uint64_t orphan_bytes = json ? member_number(summary, "\"orphan_bytes\":")
                                     : strtoull(summary.c_str() + summary.rfind(", ") + 2, nullptr, 10);
        if (!write_orphans)
            continue;
        // Every orphan file holds the bytes at its offset; the spans of one run do not overlap.
        std::map<uint64_t, uint64_t> spans;
        uint64_t total = 0;
        std::set<uint64_t> texts;         // offsets of this run's UTF-8 files
        for (const std::string &name : entries(orphans)) {
            unsigned long long offset;
            char suffix[12];
            int used = 0;
            if (sscanf(name.c_str(), "orphan-%llu.%8s%n", &offset, suffix, &used) != 2 ||
                static_cast<size_t>(used) != name.size())
                fuzz_failf("an unexpected file %s in the orphan directory", name.c_str());
            // The first run writes .bin and .utf8.txt, the second .000 and .utf8.000 beside them.
            const char *raw_name = run == 0 ? "bin" : "000";
            const char *text_name = run == 0 ? "utf8.txt" : "utf8.000";
            bool earlier = run == 1 && (strcmp(suffix, "bin") == 0 || strcmp(suffix, "utf8.txt") == 0);
            if (strcmp(suffix, text_name) == 0 || (earlier && strcmp(suffix, "utf8.txt") == 0)) {
                check_utf8(read_bytes(orphans + "/" + name));
                if (!earlier)
                    texts.insert(offset);
                continue;
            }
            bool this_run = strcmp(suffix, raw_name) == 0;
            if (!this_run && !earlier)
                fuzz_failf("an orphan file %s under an unexpected name", name.c_str());
            std::string bytes = read_bytes(orphans + "/" + name);
            if (offset >= bbs.size() || bytes.empty() || bytes.size() > bbs.size() - offset ||
                bbs.compare(offset, bytes.size(), bytes) != 0)
                fuzz_failf("the orphan file %s does not hold the BBS file's bytes at its offset", name.c_str());
            if (!this_run)
                continue;
            spans[offset] = bytes.size();
            total += bytes.size();
        }
        uint64_t end = 0;
        for (const auto &span : spans) {
            if (span.first < end)
                fuzz_fail("two orphan files overlap");
            end = span.first + span.second;
        }
        if (texts.size() != spans.size() || !std::equal(texts.begin(), texts.end(), spans.begin(),
                                                        [](uint64_t a, const std::pair<const uint64_t, uint64_t> &b) {
                                                            return a == b.first;
                                                        }))
            fuzz_fail("the orphan files and their UTF-8 texts do not pair up");
        if (total != orphan_bytes)
            fuzz_failf("the orphan files hold %llu bytes, the summary counts %llu",
                       static_cast<unsigned long long>(total), static_cast<unsigned long long>(orphan_bytes));
    }

    expect_base_unchanged(base, files);
    expect_entries(at("base"), {"MAIN.IDX", "MAIN.BBS"}, "a file appeared next to the message base");
    std::set<std::string> expected_area{"base"};
    if (write_orphans)
        expected_area.insert("orphans");
    expect_entries(area, expected_area, "a file appeared outside the orphan directory");
    remove_dir(orphans);
}
