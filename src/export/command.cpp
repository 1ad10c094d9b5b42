// The command line of quastorn-export: options, the base's names and the
// format, looked up in the table of formats.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>

#include "export/board.h"
#include "export/command.h"
#include "export/mail.h"
#include "util/util.h"

#ifndef QUASTORN_VERSION
// Turns the argument vector into ExportSettings and tells the caller whether to run, stop after
// help or version, or stop on a usage error. parse_export_command first fills in the defaults,
// then lets each option overwrite its field, and judges combinations of options only when all have
// been read. The single operand comes last: derive_base_names splits it into the two file names
// and the label for Message-IDs. Errors found on the way go through usage_error, whose result is
// returned at once, so the settings may then be half filled.
#define QUASTORN_VERSION "unknown"
#endif

// The help before the line of formats, which the table of formats gives.
static const char help_head[] =
    "Usage: quastorn-export [OPTION]... BASE\n"
    "Write the messages of a message base as JSON Lines, as an mbox or as a static\n"
    "web archive, with every text converted from CP932 to UTF-8.  BASE is the base\n"
    "name, or the path of its IDX or BBS file.\n"
    "\n";

// The help after the line of formats.
static const char help_tail[] =
    "  -o, --output=FILE        write to FILE instead of standard output; for html,\n"
    "                           the archive's directory (required)\n"
    "  -s, --select=SCRIPT      the messages to write, as ranges such as 1-20,35,40-\n"
    "                           (default: every message)\n"
    "      --deleted=WHICH      the deleted messages to write as well: none (the\n"
    "                           default), logical, or all\n"
    "      --utc-offset=+HHMM   the board's time zone of the posting times\n"
    "                           (default +0900)\n"
    "  -a, --attachments=DIR    also write every attachment to a file in DIR\n"
    "      --board=LABEL        the board's label in Message-IDs (default: the base\n"
    "                           name and a digest of its first message)\n"
    "      --title=TEXT         the heading of every page of the html archive\n"
    "                           (default: the board label)\n"
    "  -h, --help               show this help and exit\n"
    "  -V, --version            show the version and exit\n";

// Declared extern because a const object at namespace scope would otherwise be local to this file.
// Only its address is used here, to recognise the html format.
extern const FormatWriter html_writer;

// The version is joined to its neighbours as adjacent literals, so a build that defines
// QUASTORN_VERSION must define it as a quoted string.
static const char version_text[] = "quastorn-export (quastorn) " QUASTORN_VERSION "\n";

// The names of the formats as a list, "a, b or c", the first followed by the mark.
static std::string format_names(const char *first_mark)
{
    std::string names;
    for (size_t i = 0; i < format_writer_count; i++) {
        // Three formats a, b and c with the mark " (the default)" give "a (the default), b or c".
        // The mark belongs to the first entry because parse_export_command starts with
        // format_writers[0].
        if (i > 0)
            names += i + 1 == format_writer_count ? " or " : ", ";
        names += format_writers[i]->name;
        if (i == 0)
            names += first_mark;
    }
    return names;
}

// Reports a usage error with the hint to --help; the caller ends with status 2.
static CommandOutcome usage_error(const char *format, const char *value)
{
    fprintf(stderr, "quastorn-export: ");
    // The format must be a literal with exactly one %s. Text that holds user input goes in as the
    // value, where a percent sign is harmless.
    fprintf(stderr, format, value);
    fprintf(stderr, "\nTry 'quastorn-export --help' for more information.\n");
    return command_usage_error;
}

bool parse_utc_offset(const char *text, int *minutes)
{
    // An empty text fails on its first character, before any other index is read. On every failure
    // *minutes keeps its old value.
    if ((text[0] != '+' && text[0] != '-') || strlen(text) != 5)
        return false;
    for (int i = 1; i < 5; i++)
        if (text[i] < '0' || text[i] > '9')
            return false;
    // "+0930" gives 9 * 60 + 30 = 570 and "-0330" gives -210; the limits below keep the result
    // within 1439 minutes either way.
    int hours = (text[1] - '0') * 10 + (text[2] - '0');
    int mins = (text[3] - '0') * 10 + (text[4] - '0');
    if (hours > 23 || mins > 59)
        return false;
    *minutes = (text[0] == '-' ? -1 : 1) * (hours * 60 + mins);
    return true;
}

// Only a is raised to upper case, so b must be given in upper case. The letters are tested as
// ASCII ranges, which keeps the locale out of it.
static bool equal_ignoring_case(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++) {
        char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
        if (x != *b)
            return false;
    }
    // The loop stops at the end of the shorter text, so this is true only when both ended
    // together: ".ID" does not equal ".IDX".
    return *a == *b;
}

static char *copy_of(const std::string &text)
{
    // The callers pass temporaries, whose c_str() dies with the statement, so the settings take
    // the string that dup_string returns instead.
    return dup_string(text.c_str());
}

// The base's name as Message-IDs carry it: bytes that no dot-atom allows become '_'.
static std::string message_id_label(const std::string &stem)
{
    std::string label;
    for (char c : stem) {
        // A dot stays only after a character that is not a dot, so the label never starts with a
        // dot or holds two in a row. ".a..b." becomes "_a._b." here, and the loop below turns the
        // last dot into '_'.
        bool dot_ok = c == '.' && !label.empty() && label.back() != '.';
        std::string one(1, c);
        label += dot_ok || (c != '.' && is_dot_atom(one.c_str())) ? c : '_';
    }
    while (!label.empty() && label.back() == '.')
        label.back() = '_';
    // An empty stem arises from an operand such as ".IDX" or one that ends in a slash.
    return label.empty() ? "base" : label;
}

// Derives the IDX and BBS names and the Message-ID label from a base name or an IDX or BBS path.
static void derive_base_names(const char *base, ExportSettings *settings)
{
    std::string name = base;
    size_t slash = name.rfind('/');
    size_t component = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.rfind('.');
    std::string stem = name;
    std::string idx_extension = ".IDX";
    std::string bbs_extension = ".BBS";
    // The dot must lie in the last path component: in "dir.d/main" it belongs to the directory and
    // "main" has no extension. npos is tested on its own because it is larger than any index.
    if (dot != std::string::npos && dot >= component) {
        std::string extension = name.substr(dot);
        if (equal_ignoring_case(extension.c_str(), ".IDX") || equal_ignoring_case(extension.c_str(), ".BBS")) {
            stem = name.substr(0, dot);
            // "logs/main.idx" gives logs/main.idx, logs/main.bbs and the label "main". Any other
            // casing, or no extension, leads to .IDX and .BBS. An unknown extension stays in the
            // stem, so "main.old" leads to main.old.IDX.
            if (extension == ".idx" || extension == ".bbs") {
                idx_extension = ".idx";
                bbs_extension = ".bbs";
            }
        }
    }
    settings->idx_name = copy_of(stem + idx_extension);
    settings->bbs_name = copy_of(stem + bbs_extension);
    settings->base_label = copy_of(message_id_label(stem.substr(component)));
}

// Returns whether the command-line word is a long option.
static bool is_long_option(const char *word)
{
    return strncmp(word, "--", 2) == 0;
}

// The output name and attachment directory are kept as pointers into argv, so argv must outlive
// the settings.
CommandOutcome parse_export_command(int argc, char **argv, ExportSettings *settings)
{
    // These options have no short form; values from 256 up cannot collide with a character that
    // getopt_long returns.
    enum { deleted_option = 256, utc_offset_option, board_option, title_option };
    static const struct option long_options[] = {
        {"format", required_argument, nullptr, 'F'},
        {"output", required_argument, nullptr, 'o'},
        {"select", required_argument, nullptr, 's'},
        {"deleted", required_argument, nullptr, deleted_option},
        {"utc-offset", required_argument, nullptr, utc_offset_option},
        {"attachments", required_argument, nullptr, 'a'},
        {"board", required_argument, nullptr, board_option},
        {"title", required_argument, nullptr, title_option},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    *settings = ExportSettings{format_writers[0], nullptr, deleted_none, 9 * 60, nullptr, nullptr, nullptr, nullptr, nullptr, {},
                               nullptr};
    bool selected = false;
    // Silences getopt_long's own messages, since usage_error writes them in this program's form.
    opterr = 0;
    optind = 1;
    int option;
    // The leading colon makes a missing argument come back as ':' instead of '?', so the two
    // errors can be told apart.
    while ((option = getopt_long(argc, argv, ":F:o:s:a:hV", long_options, nullptr)) != -1) {
        switch (option) {
        case 'F':
            settings->writer = find_format_writer(optarg);
            if (settings->writer == nullptr) {
                // usage_error takes one value, so the whole message is built first and passed
                // through "%s".
                std::string message = "invalid format '" + std::string(optarg) + "' (" + format_names("") + ")";
                return usage_error("%s", message.c_str());
            }
            break;
        case 'o': settings->output_name = optarg; break;
        case 's':
            if (parse_ranges(optarg, &settings->ranges, long_number_limit) != 0)
                return usage_error("invalid script '%s'", optarg);
            selected = true;
            break;
        case deleted_option:
            if (strcmp(optarg, "none") == 0)
                settings->deleted = deleted_none;
            else if (strcmp(optarg, "logical") == 0)
                settings->deleted = deleted_logical;
            else if (strcmp(optarg, "all") == 0)
                settings->deleted = deleted_all;
            else
                return usage_error("invalid value '%s' for --deleted (none, logical or all)", optarg);
            break;
        case utc_offset_option:
            if (!parse_utc_offset(optarg, &settings->utc_offset_minutes))
                return usage_error("invalid time-zone offset '%s' (+HHMM or -HHMM)", optarg);
            break;
        case 'a': settings->attachment_dir = optarg; break;
        case board_option:
            if (!is_board_label(optarg))
                return usage_error("invalid board label '%s' (letters, digits, inner dots and !#$%%&'*+-/=?^_`{|}~)",
                                   optarg);
            settings->board_label = optarg;
            break;
        case title_option: settings->title = optarg; break;
        case 'h':
            // The help is written in three parts because the line of formats is made from the
            // table at run time.
            fputs(help_head, stdout);
            printf("  -F, --format=FORMAT      %s\n", format_names(" (the default)").c_str());
            fputs(help_tail, stdout);
            return command_done;
        case 'V': fputs(version_text, stdout); return command_done;
        case ':':
            // An argument can be missing only at the end of the command line, so the word before
            // optind is the option at fault. For a short option, optopt holds its letter.
            if (is_long_option(argv[optind - 1]))
                return usage_error("option '%s' requires an argument", argv[optind - 1]);
            return usage_error("option requires an argument -- '%s'", std::string(1, static_cast<char>(optopt)).c_str());
        default:
            if (is_long_option(argv[optind - 1])) {
                std::string word = argv[optind - 1];
                // getopt_long leaves optopt at 0 for an unknown long option. For one given an
                // unwanted argument it holds the option's value, and "--help=x" is reported as
                // "--help".
                if (optopt == 0)
                    return usage_error("unrecognized option '%s'", word.c_str());
                return usage_error("option '%s' doesn't allow an argument", word.substr(0, word.find('=')).c_str());
            }
            return usage_error("invalid option -- '%s'", std::string(1, static_cast<char>(optopt)).c_str());
        }
    }
    // getopt_long has moved the operands behind the options, so exactly one must be left at
    // optind.
    if (optind >= argc)
        return usage_error("%s", "missing BASE operand");
    if (optind + 1 < argc)
        return usage_error("extra operand '%s'", argv[optind + 1]);
    // Checked after the loop because -F and -o may come in either order.
    if (settings->writer == &html_writer && settings->output_name == nullptr)
        return usage_error("%s", "-F html needs -o DIR, the archive's directory");
    if (settings->writer == &html_writer && settings->attachment_dir != nullptr)
        return usage_error("%s", "-a does not go with -F html: the archive holds the attachments");
    // Without -s the open range "1-" stands for every message. The result needs no test, as the
    // script is fixed.
    if (!selected)
        parse_ranges("1-", &settings->ranges, long_number_limit);
    derive_base_names(argv[optind], settings);
    return command_run;
}
