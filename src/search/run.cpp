// The command line of quastorn-search and the printing of its hits.
#include <cerrno>
#include <cstdio>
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

static const char help_text[] =
    "Usage: quastorn-search [OPTION]... FILE.db TERM...\n"
    "Print the messages of a database written by quastorn-export -F sqlite that\n"
    "hold every TERM, compared after NFKC normalisation and in lower case.\n"
    "Each hit is one line of board, number, posting time, title and a snippet\n"
    "with the terms marked, separated by tabs.\n"
    "\n"
    "  -b, --board=LABEL   search only the board of this label\n"
    "  -j, --json          print each hit as a line of JSON\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n";


// Text in a tab-separated field: tabs and line breaks as spaces.
static void put_field(const std::string &text)
{
    std::string field = text;
    for (char &c : field)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    fwrite(field.data(), 1, field.size(), stdout);
}

static void put_json_string(const std::string &text)
{
    std::string out = "\"";
    json_string_body(text.data(), text.size(), [&out](const char *piece, size_t length) { out.append(piece, length); });
    out += '"';
    fwrite(out.data(), 1, out.size(), stdout);
}

struct Printer {
    bool json;
    long hits;
};

static bool print_hit(void *sink, const SearchHit &hit)
{
    Printer *printer = static_cast<Printer *>(sink);
    printer->hits++;
    if (printer->json) {
        fputs("{\"board\":", stdout);
        put_json_string(hit.board);
        printf(",\"number\":%lld,\"posted\":", static_cast<long long>(hit.number));
        if (hit.has_posted)
            put_json_string(hit.posted);
        else
            fputs("null", stdout);
        fputs(",\"title\":", stdout);
        put_json_string(hit.title);
        fputs(",\"snippet\":", stdout);
        put_json_string(hit.snippet);
        fputs("}\n", stdout);
    } else {
        put_field(hit.board);
        printf("\t%lld\t", static_cast<long long>(hit.number));
        put_field(hit.posted);
        putchar('\t');
        put_field(hit.title);
        putchar('\t');
        put_field(hit.snippet);
        putchar('\n');
    }
    return !ferror(stdout);
}

// Returns whether the board is in the database; false with the reason set when it cannot be read.
static bool board_exists(sqlite3 *db, const char *label, std::string *error)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM boards WHERE label = ?1", -1, &statement, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db);
        return false;
    }
    sqlite3_bind_text(statement, 1, label, -1, SQLITE_STATIC);
    int status = sqlite3_step(statement);
    if (status != SQLITE_ROW && status != SQLITE_DONE)
        *error = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    return status == SQLITE_ROW;
}

int run_search(int argc, char **argv)
{
    command_start("quastorn-search", QUASTORN_VERSION);
    static const struct option long_options[] = {
        {"board", required_argument, nullptr, 'b'},
        {"json", no_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    const char *board = nullptr;
    Printer printer = {false, 0};
    opterr = 0;
    optind = 1;
    int option;
    while ((option = getopt_long(argc, argv, ":b:jhV", long_options, nullptr)) != -1) {
        switch (option) {
        case 'b':
            board = optarg;
            break;
        case 'j':
            printer.json = true;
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
    const char *path = argv[optind++];
    if (optind >= argc)
        return usage_error("missing search term");
    std::vector<std::string> terms;
    for (int i = optind; i < argc; i++) {
        terms.push_back(normalize_text(argv[i], strlen(argv[i])));
        if (terms.back().empty())
            return usage_error("empty search term");
    }
    sqlite3 *db = nullptr;
    std::string error;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        program_message("%s: %s", path, sqlite3_errmsg(db));
        sqlite3_close(db);
        return 2;
    }
    int status = 2;
    if (board != nullptr && !board_exists(db, board, &error)) {
        if (error.empty())
            program_message("%s: no board '%s'", path, board);
    } else if (error.empty() && search_messages(db, terms, board, print_hit, &printer, &error)) {
        status = printer.hits > 0 ? 0 : 1;
    }
    if (!error.empty())
        program_message("%s: %s", path, error.c_str());
    sqlite3_close(db);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        program_message("cannot write standard output: %s", strerror(errno));
        return 2;
    }
    return status;
}
