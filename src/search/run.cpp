// The command line of quastorn-search and the printing of its hits.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

#include "charset/utf8.h"
#include "normalize/normalize.h"
#include "search/search.h"
#include "util/command_line.h"

#ifndef QUASTORN_VERSION
#define QUASTORN_VERSION "unknown"
#endif

// The text ends with an empty line because run_search appends exit_status_help to it before
// printing.
static const char help_text[] =
    "Usage: quastorn-search [OPTION]... FILE.db TERM...\n"
    "Print the messages of a database written by quastorn-export -F sqlite that\n"
    "hold every TERM, compared after NFKC normalisation and in lower case.\n"
    "Each hit is one line of board, number, posting time, title and a snippet\n"
    "with the terms marked, separated by tabs; the count of all hits goes to\n"
    "standard error.\n"
    "\n"
    "  -b, --board=NAME    search only the board of this label, or of this base\n"
    "                      name when one board has it\n"
    "  -j, --json          print each hit as a line of JSON\n"
    "  -n, --limit=N       print at most N hits\n"
    "      --offset=N      pass over the first N hits\n"
    "      --order=ORDER   relevance (the default: best first) or number (board\n"
    "                      label, then message number)\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n";


// Appends text as a tab-separated field: tabs and line breaks as spaces.
static void append_field(std::string *line, const std::string &text)
{
    // Cleaning starts where this field begins, so the tabs already placed between earlier fields
    // survive.
    size_t at = line->size();
    line->append(text);
    // Every control byte becomes one space, not only tabs and line breaks. The cast matters where
    // char is signed: bytes of 0x80 and above would be negative, pass the test below 0x20, and
    // UTF-8 text would turn into spaces.
    for (size_t i = at; i < line->size(); i++)
        if (static_cast<unsigned char>((*line)[i]) < 0x20 || (*line)[i] == 0x7F)
            (*line)[i] = ' ';
}

static void append_json_string(std::string *line, const std::string &text)
{
    *line += '"';
    // json_string_body hands its output over in pieces through the callback; the quotes around
    // them are added here.
    json_string_body(text.data(), text.size(), [line](const char *piece, size_t length) { line->append(piece, length); });
    *line += '"';
}

// The state that run_search passes through search_messages to print_hit as an untyped sink, kept
// from one hit to the next.
struct Printer {
    bool json;
    uint64_t left;                 // hits still to print before the window is whole
    std::string line;              // the hit's line, made whole before it is written
};

// Formats one hit and writes it with a single fwrite. The sink must be a Printer whose left is at
// least 1, since the countdown is unsigned and would wrap from 0. Nothing here stops at the limit;
// that is left to search_messages.
static bool print_hit(void *sink, const SearchHit &hit)
{
    Printer *printer = static_cast<Printer *>(sink);
    std::string &line = printer->line;
    line.clear();
    std::string number = std::to_string(hit.number);
    if (printer->json) {
        line += "{\"board\":";
        append_json_string(&line, hit.board);
        line += ",\"number\":" + number + ",\"posted\":";
        // JSON tells a missing posting time apart as null. The tab form appends hit.posted in
        // either case, so its lines keep five columns.
        if (hit.has_posted)
            append_json_string(&line, hit.posted);
        else
            line += "null";
        line += ",\"title\":";
        append_json_string(&line, hit.title);
        line += ",\"snippet\":";
        append_json_string(&line, hit.snippet);
        line += "}\n";
    } else {
        append_field(&line, hit.board);
        line += '\t';
        line += number;
        line += '\t';
        append_field(&line, hit.posted);
        line += '\t';
        append_field(&line, hit.title);
        line += '\t';
        append_field(&line, hit.snippet);
        line += '\n';
    }
    fwrite(line.data(), 1, line.size(), stdout);
    // The window goes out as soon as it is whole, while the rest of the hits are counted.
    if (--printer->left == 0)
        fflush(stdout);
    // The stream's error flag stays set, so this also catches a failure from an earlier hit.
    // Output still in the buffer is checked by the last flush in run_search.
    return !ferror(stdout);
}

// Reads a count of hits: decimal digits only.
static bool parse_count(const char *text, uint64_t *count)
{
    // An empty text would pass all the tests below: strtoull stops at its end, and both lengths
    // are 0.
    if (*text == '\0')
        return false;
    // strtoull sets errno to ERANGE on overflow but never clears it, so an old value would look
    // like a failure.
    errno = 0;
    char *end = nullptr;
    unsigned long long value = strtoull(text, &end, 10);
    // strtoull itself accepts leading blanks and signs, and would turn "-1" into the largest
    // value; the strspn test rejects these. "12x" fails because end stops at the x. The caller's
    // count is written only after all tests pass.
    if (*end != '\0' || errno != 0 || strspn(text, "0123456789") != strlen(text))
        return false;
    *count = value;
    return true;
}

// Returns whether the database, opened by open_search_database, can be read; says on
// standard error why it cannot, and what to do when the database was left in the middle of a write
// or its WAL files cannot be made.
static bool database_readable(sqlite3 *db, const char *path)
{
    // SQLite puts off reading the file until the first statement needs it, so a successful open
    // proves little. This query forces a read, and its result is dropped.
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    // The extended code is needed because plain SQLITE_READONLY would not show that a journal or
    // log is waiting for recovery.
    int code = sqlite3_extended_errcode(db);
    if (code == SQLITE_READONLY_ROLLBACK || code == SQLITE_READONLY_RECOVERY)
        fprintf(stderr,
                "quastorn-search: %s: a program that was writing the database ended before it finished, and"
                " the database must be repaired before it can be read: open it once with write access, for"
                " example with 'sqlite3 %s \"PRAGMA quick_check\"', or export a board into it again\n",
                path, path);
    else if (code == SQLITE_CANTOPEN)
        // The database opened, so what failed is the log or its index, which a reader must be able to create.
        fprintf(stderr,
                "quastorn-search: %s: cannot open %s-shm, which SQLite needs beside a database in WAL mode: search"
                " it where its directory is writable, or switch a copy to the rollback journal with 'sqlite3 COPY"
                " \"PRAGMA journal_mode = DELETE\"' for read-only media\n",
                path, path);
    else
        fprintf(stderr, "quastorn-search: %s: %s\n", path, sqlite3_errmsg(db));
    return false;
}

// Returns 0 when there are hits, 1 when there are none and 2 when the database, the search or the
// output fails. All arguments are checked before the database is opened.
int run_search(int argc, char **argv)
{
    command_start("quastorn-search", QUASTORN_VERSION);
    // Values from 256 up cannot collide with the character codes of the short options.
    enum { offset_option = 256, order_option };
    static const struct option long_options[] = {
        {"board", required_argument, nullptr, 'b'},
        {"json", no_argument, nullptr, 'j'},
        {"limit", required_argument, nullptr, 'n'},
        {"offset", required_argument, nullptr, offset_option},
        {"order", required_argument, nullptr, order_option},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    const char *board = nullptr;
    SearchQuery query;
    Printer printer = {false, 0, std::string()};
    // getopt's own messages are turned off; option_usage_error reports instead. The leading colon
    // in the option string makes a missing argument return ':' rather than '?', and both reach the
    // default case.
    opterr = 0;
    optind = 1;
    int option;
    while ((option = getopt_long(argc, argv, ":b:jn:hV", long_options, nullptr)) != -1) {
        switch (option) {
        case 'b':
            board = optarg;
            break;
        case 'j':
            printer.json = true;
            break;
        case 'n':
            if (!parse_count(optarg, &query.limit))
                return usage_error("invalid limit '%s'", optarg);
            break;
        case offset_option:
            if (!parse_count(optarg, &query.offset))
                return usage_error("invalid offset '%s'", optarg);
            break;
        case order_option:
            if (strcmp(optarg, "relevance") == 0)
                query.order = search_by_relevance;
            else if (strcmp(optarg, "number") == 0)
                query.order = search_by_number;
            else
                return usage_error("invalid order '%s' (relevance or number)", optarg);
            break;
        case 'h':
            return print_to_standard_output(std::string(help_text) + exit_status_help);
        case 'V':
            return print_version();
        default:
            return option_usage_error(argv, option);
        }
    }
    if (optind >= argc)
        return usage_error("missing database file");
    // Copied only now, when a later -n can no longer change the limit.
    printer.left = query.limit;
    const char *path = argv[optind++];
    if (optind >= argc)
        return usage_error("missing search term");
    std::vector<std::string> &terms = query.terms;
    for (int i = optind; i < argc; i++) {
        terms.push_back(normalize_text(argv[i], strlen(argv[i])));
        // Tested after normalisation, so a term that normalises to nothing is refused too.
        if (terms.back().empty())
            return usage_error("empty search term");
    }
    // SQLite's count of the memory it holds takes a lock that every thread shares on each allocation; the
    // threads that make the snippets would wait for each other there.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3 *db = nullptr;
    std::string error;
    // The first open initialises SQLite, after which sqlite3_config is refused, so the setting
    // above must come first. A failed open can still leave a handle, which holds the message and
    // has to be closed after it is printed.
    if (open_search_database(path, &db) != SQLITE_OK) {
        program_message("%s: %s", path, sqlite3_errmsg(db));
        sqlite3_close(db);
        return 2;
    }
    if (!database_readable(db, path)) {
        sqlite3_close(db);
        return 2;
    }
    // Stays 2 unless the search completes.
    int status = 2;
    std::string label, problem;
    uint64_t total = 0;
    if (board != nullptr) {
        label = find_board(db, board, &problem, &error);
        // query.board points into label, which must therefore outlive the search and stay
        // unchanged.
        query.board = label.c_str();
    }
    if (!problem.empty()) {
        program_message("%s: %s", path, problem.c_str());
    } else if (error.empty() && search_messages(db, query, print_hit, &printer, &total, &error)) {
        // The status follows total, not the number of lines printed.
        status = total > 0 ? 0 : 1;
    }
    bool written = fflush(stdout) == 0 && !ferror(stdout);
    // Saved at once, because the calls below may change errno before it is reported.
    int write_errno = errno;
    if (written && error.empty() && problem.empty())
        fprintf(stderr, "%llu %s\n", static_cast<unsigned long long>(total), total == 1 ? "hit" : "hits");
    if (!error.empty())
        program_message("%s: %s", path, error.c_str());
    sqlite3_close(db);
    // Lost output overrides the status, even when the search itself found hits.
    if (!written) {
        program_message("cannot write standard output: %s", strerror(write_errno));
        return 2;
    }
    return status;
}
