/*
 * Runs a program as a child process, gathers what it writes and how it ended, and supplies the
 * temporary directories, byte strings and failure printouts that tests need around such a run.
 * run_command makes its pipes and any terminal first and then forks; the child arranges
 * descriptors, environment and limits before it executes the program, while the parent lets drain
 * read both streams to their end before collecting the status. Setup that fails in the child shows
 * as status 126 or 127, whereas failing pipe, terminal, fork or poll calls in the parent throw.
 */
#include "test_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

const char error_prefix[] = "quastorn: Error: ";
const char warning_prefix[] = "quastorn: Warning: ";

const char address_limit_skip[] = "AddressSanitizer reserves more address space than any limit set here";

bool operator==(const RunResult &a, const RunResult &b)
{
    return a.status == b.status && a.out == b.out && a.err == b.err;
}

bool operator!=(const RunResult &a, const RunResult &b)
{
    return !(a == b);
}

// Writes the stream escaped, one "| " line for each of its lines.  The lines
// are parted by an escaped line feed (backslash, n), which is where
// GoogleTest cuts a printed value into the lines of its diff.
static void print_stream(const char *name, const std::string &bytes, std::ostream *os)
{
    *os << "\\n" << name << ":" << (bytes.empty() ? " (empty)" : "");
    static const char hex[] = "0123456789abcdef";
    bool line_start = true;
    // The bytes are taken as unsigned because the high half indexes the hex digits: 0xE3 prints as
    // \xe3, where a negative value would index outside the table.
    for (unsigned char c : bytes) {
        if (line_start)
            *os << "\\n| ";
        // The "| " is written only when a line's first byte arrives, so "a" with a line feed
        // prints one line and no empty one after it. An empty stream leaves this true and gets no
        // note about a missing line feed.
        line_start = c == '\n';
        if (c == '\n')
            continue;
        if (c == '\r')
            *os << "\\r";
        else if (c == '\t')
            *os << "\\t";
        else if (c == '\\')
            *os << "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            *os << c;
        else
            *os << "\\x" << hex[c >> 4] << hex[c & 0xF];
    }
    if (!line_start)
        *os << "\\n\\ no line feed at the end";
}

// GoogleTest finds this function by its name and argument type when it prints a RunResult in a
// failed comparison.
void PrintTo(const RunResult &run, std::ostream *os)
{
    *os << "status " << run.status;
    print_stream("stdout", run.out, os);
    print_stream("stderr", run.err, os);
}

std::string quastorn_path()
{
    return QUASTORN_BINARY;
}

static void drain(int out_fd, int err_fd, RunResult &result)
{
    // Both streams are polled together, since reading one to its end first could leave the child
    // blocked on a full pipe for the other. A negative descriptor is ignored by poll, which is how
    // a finished stream drops out.
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    char buffer[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll");
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // Any read error but EINTR counts as the end of the stream. A terminal needs this:
                // on Linux its master side reports EIO, not zero bytes, once the other side is
                // closed everywhere. drain owns both descriptors and closes them here.
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
}

RunResult run_command(const std::string &program, const std::vector<std::string> &args, const RunOptions &options)
{
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0)
        throw std::runtime_error("pipe");
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    // The pointers lead into the strings of words, so that vector must be complete before they are
    // taken and must not change until execv.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    // A terminal in raw mode passes every byte unchanged, as a file would.
    int terminal = -1, terminal_side = -1;
    if (options.stdout_to_terminal) {
        terminal = posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
            throw std::runtime_error("posix_openpt");
        terminal_side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
        struct termios mode;
        if (terminal_side < 0 || tcgetattr(terminal_side, &mode) != 0)
            throw std::runtime_error("terminal");
        // Raw mode is set before the fork, so even the first byte the program writes passes
        // without a line feed becoming CR LF.
        cfmakeraw(&mode);
        tcsetattr(terminal_side, TCSANOW, &mode);
    }
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        // The directory changes first, so a relative stdout_path or program path is resolved from
        // cwd.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        dup2(in_pipe[0], 0);
        if (!options.stdout_path.empty()) {
            int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                _exit(126);
            dup2(fd, 1);
            close(fd);
        } else if (options.stdout_to_terminal) {
            dup2(terminal_side, 1);
            close(terminal_side);
            close(terminal);
        } else if (options.stdout_to_closed_pipe) {
            int gone[2];
            if (pipe(gone) != 0)
                _exit(126);
            // With its only read end closed, this pipe makes the program's first write to standard
            // output raise SIGPIPE.
            close(gone[0]);
            dup2(gone[1], 1);
            close(gone[1]);
        } else {
            dup2(out_pipe[1], 1);
        }
        // Standard error is set after standard output, so a merged run follows it to the file,
        // terminal or pipe chosen above.
        if (options.stderr_to_stdout)
            dup2(1, 2);
        else
            dup2(err_pipe[1], 2);
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
            close(fd);
        // Ignored signals stay ignored across execv, and the parent ignores SIGPIPE from its first
        // run on, so the defaults are restored here.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        for (const std::string &change : options.env) {
            // "A=1" sets A to 1, "A=" sets it to the empty string, and a bare "A" removes it.
            size_t equals = change.find('=');
            if (equals == std::string::npos)
                unsetenv(change.c_str());
            else
                setenv(change.substr(0, equals).c_str(), change.c_str() + equals + 1, 1);
        }
        if (options.memory_limit > 0) {
            struct rlimit limit = {static_cast<rlim_t>(options.memory_limit),
                                   static_cast<rlim_t>(options.memory_limit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.file_size_limit > 0) {
            struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                                   static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The alarm outlives execv; a program that leaves SIGALRM at its default is ended by it,
        // giving status 142 (128 + 14).
        if (options.time_limit > 0)
            alarm(options.time_limit);
        // These are closed last, because the dup2 calls above would open 0, 1 or 2 again.
        for (int fd : options.closed_descriptors)
            close(fd);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent must give up its own write ends, or drain would wait forever for an end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    // A child that exits without reading its input must not kill the test process through the
    // write below.
    signal(SIGPIPE, SIG_IGN);
    if (!options.stdin_text.empty()) {
        ssize_t ignored = write(in_pipe[1], options.stdin_text.data(), options.stdin_text.size());
        (void)ignored;
    }
    close(in_pipe[1]);
    RunResult result;
    if (options.stdout_to_terminal) {
        close(terminal_side);
        close(out_pipe[0]);
        drain(terminal, err_pipe[0], result);
    } else {
        drain(out_pipe[0], err_pipe[0], result);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit status of 3 stays 3, while a death by SIGKILL, signal 9, becomes 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult run_quastorn(const std::vector<std::string> &args, const RunOptions &options)
{
    return run_command(quastorn_path(), args, options);
}

TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quastorn-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern holds the real name afterwards.
    if (mkdtemp(&pattern[0]) == nullptr)
        throw std::runtime_error("mkdtemp");
    path = pattern;
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    // Directories made read-only by a test must become writable again to be emptied.
    chmod(path, 0700);
    return remove(path);
}

TempDir::~TempDir()
{
    // The top directory is made writable before the walk, since entries cannot be removed from it
    // otherwise. FTW_DEPTH visits contents before their directory, and FTW_PHYS keeps the walk
    // from following symbolic links.
    chmod(path.c_str(), 0700);
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::operator/(const std::string &name) const
{
    return path + "/" + name;
}

std::string crlf(const std::string &text)
{
    std::string result;
    for (char c : text) {
        // The text must come with plain line feeds: an existing CR LF would become CR CR LF.
        if (c == '\n')
            result += '\r';
        result += c;
    }
    return result;
}

std::string read_file(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "<missing>";
    std::string bytes;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, n);
    fclose(file);
    return bytes;
}

std::string pattern_bytes(size_t length, unsigned seed)
{
    std::string data(length, '\0');
    // The i / 257 term keeps the bytes from repeating every 256: with seed 0, offset 1 gives 31
    // and offset 257 gives 32. The same length and seed give the same bytes on each call.
    for (size_t i = 0; i < length; i++)
        data[i] = static_cast<char>((i * 31 + i / 257 + seed) & 0xFF);
    return data;
}

std::string usage_text()
{
    return crlf(sjis("quastorn [options] [script] [IDX/BBS-file]\n"
                     "options:\n"
                     "    -f script-file  スクリプトファイルの指定\n"
                     "    -t              テキストデータ出力のとき、タイトルのみを出力する\n"
                     "    -n              テキストデータを出力しない\n"
                     "    -b              バイナリデータファイルを作成する\n"
                     "    -p bindat-dir   バイナリデータファイルを作成するディレクトリの指定\n"
                     "    -d              論理削除データを処理する\n"
                     "    -D              論理/物理削除データを処理する\n"
                     "    -I IDX-file     IDXファイルの指定\n"
                     "    -B BBS-file     BBSファイルの指定\n"
                     "    -c              テキストデータの形式を「Zantor」互換にする\n"
                     "script:\n"
                     "    n1[-][n2][,script...]   n1番からn2番のデータを処理する\n"));
}
