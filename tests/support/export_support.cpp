/*
 * Starts quastorn-export in the foreground, on a terminal or in the background, and turns what it
 * prints into text that a test can compare exactly. Foreground results have their elapsed time
 * masked as #.##, and the summary builders write the same mask, so the two sides match. A
 * background run goes through start_export and then finish_export, which share the process id and
 * the error file in BackgroundExport. The rest runs the Python checkers and normalises text,
 * numbers and directory listings.
 */
#include "export_support.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

std::string quastorn_export_path()
{
    return QUASTORN_EXPORT_BINARY;
}

RunResult run_quastorn_export(const std::vector<std::string> &args, const RunOptions &options)
{
    return summary_time_masked(run_command(QUASTORN_EXPORT_BINARY, args, options));
}

RunResult summary_time_masked(RunResult r)
{
    // Only the last line, only a summary's time: a message that names a file "in 1.00 s" stays.
    static const std::regex time("( written|, none changed,) in [0-9]+\\.[0-9][0-9] s(; the database is [0-9,]+ bytes?)?\n$");
    size_t start = r.err.rfind("quastorn-export: ");
    // The last line that begins with the program's name must also end the whole output; if
    // anything follows it, nothing is masked.
    if (start != std::string::npos && r.err.find('\n', start) == r.err.size() - 1) {
        std::string line = r.err.substr(start);
        std::smatch found;
        if (std::regex_search(line, found, time))
            r.err = r.err.substr(0, start) + line.substr(0, static_cast<size_t>(found.position(0))) + found[1].str() +
                    " in #.## s" + found[2].str() + "\n";
    }
    return r;
}

RunResult run_in_terminal(const std::string &program, const std::vector<std::string> &args,
                          const std::string &stdout_file)
{
    std::vector<std::string> words = {"-B", QUASTORN_IN_TERMINAL};
    if (!stdout_file.empty())
        words.insert(words.end(), {"--stdout", stdout_file});
    // The script's own option comes before the program, and whatever follows the program is that
    // program's arguments.
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    return run_command(QUASTORN_PYTHON3, words);
}

std::string progress_shown(const std::string &terminal)
{
    // The groups keep the program, the total and the stage; the running count, percentage and rate
    // are dropped because they vary. "quastorn-export: 1,000 of 5,000 messages read (20%), 900/s"
    // becomes "[quastorn-export: 5,000 messages read]".
    static const std::regex drawing("\\r(quastorn-[a-z]+): (?:[0-9,]+ of ([0-9,]+) )?([a-z][a-z ]*[a-z])"
                                    "(?: \\([0-9]+%\\))?(?:, [0-9,]+/s)? *");
    static const std::regex clearing("\\r +\\r");
    // Clearings go first because they use up the carriage return before the text that follows.
    // Otherwise a plain message printed right after a clearing could be taken for another drawing.
    std::string shown = std::regex_replace(terminal, clearing, "<clear>");
    shown = std::regex_replace(shown, drawing, "[$1: $2 $3]");
    // Consecutive drawings of one stage are one stretch.
    static const std::regex repeated("(\\[[^\\]]*\\])\\1+");
    shown = std::regex_replace(shown, repeated, "$1");
    // A drawing without a total leaves its group empty and so two spaces after the colon; this
    // makes them one.
    return std::regex_replace(shown, std::regex("\\[(quastorn-[a-z]+):  "), "[$1: ");
}

std::string grouped(uint64_t value)
{
    std::string digits = std::to_string(value);
    // Works from the right, so an insertion moves only digits already grouped: 1234567 becomes
    // 1234,567 and then 1,234,567. Stopping at three digits keeps 123456 from getting a leading
    // comma.
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::string counted(uint64_t count, const std::string &noun)
{
    return grouped(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string export_summary(const std::string &counts, uint64_t bytes)
{
    // The counts run straight into the byte total, so they must bring their own separator, as
    // archive_summary does with a comma and a space.
    return "quastorn-export: " + counts + grouped(bytes) + (bytes == 1 ? " byte" : " bytes") +
           " written in #.## s\n";
}

std::string archive_summary(const std::string &counts, const std::string &dir)
{
    uint64_t files = 0, bytes = 0;
    // is_regular_file follows a symbolic link, so links are excluded by a test of their own; a
    // linked file adds neither to the count nor to the bytes.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files++;
            bytes += entry.file_size();
        }
    return export_summary(counts + "; " + counted(files, "file") + ", ", bytes);
}

std::string sqlite_summary(const std::string &counts, uint64_t database_bytes)
{
    return "quastorn-export: " + counts + " written in #.## s; the database is " + grouped(database_bytes) + " bytes\n";
}

bool start_export(BackgroundExport *run, const std::vector<std::string> &args, const std::string &err_path,
                  bool hangup_ignored)
{
    std::vector<std::string> words = {QUASTORN_EXPORT_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into the strings of words, which must stay unchanged until the spawn has
    // returned.
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    run->err_path = err_path;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // An ignored signal stays ignored across exec; the test itself ignores it for that moment only.
    struct sigaction ignore = {}, previous;
    ignore.sa_handler = SIG_IGN;
    if (hangup_ignored)
        sigaction(SIGHUP, &ignore, &previous);
    // posix_spawn returns its error instead of setting errno. On failure the pid becomes -1, which
    // makes finish_export return at once without waiting.
    int status = posix_spawn(&run->pid, argv[0], &actions, nullptr, argv.data(), environ);
    if (hangup_ignored)
        sigaction(SIGHUP, &previous, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0)
        run->pid = -1;
    return status == 0;
}

RunResult finish_export(BackgroundExport *run)
{
    RunResult r;
    int status = 0;
    if (run->pid < 0 || waitpid(run->pid, &status, 0) != run->pid)
        return r;
    // Marks the child as collected, so a second call does not wait for a pid the system may have
    // given to another process.
    run->pid = -1;
    // Death by a signal is reported as a shell does it, 128 plus the signal's number: SIGHUP, 1,
    // gives 129.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read only after the child has ended, so the file holds all it wrote. Standard output was not
    // redirected, so r.out is left alone.
    r.err = read_file(run->err_path);
    return r;
}

bool wait_until(const std::function<bool()> &holds)
{
    // 40,000 sleeps of 500 microseconds make at least 20 seconds before giving up; the condition
    // is tried once more after the last sleep.
    for (int i = 0; i < 40000; i++) {
        if (holds())
            return true;
        usleep(500);
    }
    return holds();
}

std::vector<std::string> directory_names(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (struct dirent *entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    // readdir promises no order, so the names are sorted for comparison.
    std::sort(names.begin(), names.end());
    return names;
}

RunResult run_checker(const std::string &script, const std::string &file)
{
    // -B: importing the checkers' shared module writes no bytecode into the source tree.
    return run_command(QUASTORN_PYTHON3, {"-B", std::string(QUASTORN_EXPORT_CHECKERS) + "/" + script, file});
}

RunResult run_python(const std::string &program, const std::vector<std::string> &args)
{
    // The words after the program text reach it as sys.argv[1:].
    std::vector<std::string> words = {"-B", "-c", program};
    words.insert(words.end(), args.begin(), args.end());
    return run_command(QUASTORN_PYTHON3, words);
}

std::string export_and_check(const TempDir &dir, const std::string &format, std::vector<std::string> args,
                             RunResult *run)
{
    std::string out = dir / ("out." + format);
    // Goes before the caller's arguments, in the function's own copy of them.
    args.insert(args.begin(), {"-F", format, "-o", out});
    RunResult r = run_quastorn_export(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    if (run != nullptr)
        *run = r;
    // Any format other than mbox is checked as JSON Lines.
    RunResult c = run_checker(format == "mbox" ? "check_mbox.py" : "check_jsonl.py", out);
    EXPECT_EQ(c.status, 0) << c.err;
    return c.out;
}

std::string line_ends_normalised(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // Drops the CR of a CRLF, as the LF comes next; a CR alone becomes an LF. "a\r\nb\rc"
        // gives "a\nb\nc\n", while an empty text stays empty.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i] == '\r' ? '\n' : text[i];
    }
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out;
}

std::string shown(const std::string &utf8)
{
    std::string out;
    for (char c : utf8) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
        // characters without this cast.
        unsigned char b = static_cast<unsigned char>(c);
        // Doubled so that a backslash in the text cannot be mistaken for the start of an escape.
        if (c == '\\') {
            out += "\\\\";
        } else if (b < 0x20 || b == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02x", b);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}
