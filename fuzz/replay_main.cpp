// Runs every stored input of a fuzz target once, in name order, so that an
// ordinary test run replays the corpus and the regression inputs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Present only in sanitizer builds: where the sanitizers write their reports.
extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

static bool read_whole(const std::string &path, std::vector<uint8_t> &bytes)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(file);
    return true;
}

static void add_inputs(const std::string &path, std::vector<std::string> &inputs)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        if (DIR *dir = opendir(path.c_str())) {
            while (dirent *entry = readdir(dir))
                if (entry->d_name[0] != '.')
                    names.push_back(path + "/" + entry->d_name);
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        inputs.insert(inputs.end(), names.begin(), names.end());
    } else {
        inputs.push_back(path);
    }
}

int main(int argc, char **argv)
{
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++)
        add_inputs(argv[i], inputs);
    LLVMFuzzerInitialize(&argc, &argv);

    // The program's output goes nowhere; this program's own report and the
    // sanitizers' go to the standard error it was started with.
    int report = dup(2);
    if (__sanitizer_set_report_fd != nullptr)
        __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(report)));
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    close(null_fd);

    size_t replayed = 0;
    for (const std::string &path : inputs) {
        std::vector<uint8_t> bytes;
        if (!read_whole(path, bytes)) {
            dprintf(report, "cannot read %s\n", path.c_str());
            return 1;
        }
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        replayed++;
    }
    dprintf(report, "replayed %zu inputs\n", replayed);
    return replayed > 0 ? 0 : 1;
}
