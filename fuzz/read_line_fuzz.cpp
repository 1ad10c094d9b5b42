// Fuzz target: the script-file line reader.  The input is the whole file,
// read through a TextInput over an in-memory file; the lines must be the
// file's bytes, CR bytes dropped and cut at the first 0x1A, split after each
// line feed, every line NUL-terminated inside its block.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "cli/cli.h"
#include "fuzz_support.h"
#include "util/memory.h"

namespace {

int memory_file = -1;

std::vector<std::string> model_lines(const uint8_t *data, size_t size)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < size; i++) {
        char c = static_cast<char>(data[i]);
        if (c == 0x1A)
            break;
        if (c == '\r')
            continue;
        line += c;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

}  // namespace

void fuzz_target_init()
{
    memory_file = memfd_create("script", 0);
    if (memory_file < 0)
        fuzz_fail("memfd_create");
}

void fuzz_target_run(const uint8_t *data, size_t size)
{
    if (ftruncate(memory_file, 0) != 0 || pwrite(memory_file, data, size, 0) != static_cast<ssize_t>(size))
        fuzz_fail("cannot fill the in-memory file");
    int fd = dup(memory_file);
    lseek(fd, 0, SEEK_SET);
    std::vector<std::string> expected = model_lines(data, size);
    run_tracked([&] {
        TextInput input = {fdopen(fd, "r"), false};
        if (input.file == nullptr)
            fuzz_fail("fdopen");
        for (size_t n = 0;; n++) {
            char *line = read_line(&input);
            if (line == nullptr) {
                if (n != expected.size())
                    fuzz_failf("%zu lines read, expected %zu", n, expected.size());
                break;
            }
            if (n >= expected.size())
                fuzz_failf("line %zu read past the end", n + 1);
            const std::string &want = expected[n];
            if (memcmp(line, want.data(), want.size()) != 0 || line[want.size()] != '\0')
                fuzz_failf("line %zu differs", n + 1);
            xfree(line);
        }
        if (read_line(&input) != nullptr)
            fuzz_fail("a line after the end");
        if (text_close(&input) != 0)
            fuzz_fail("text_close");
    });
}
