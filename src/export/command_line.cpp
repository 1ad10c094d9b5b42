// The command line of quastorn-export: options, the base's names and the
// format, looked up in the table of formats.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>

#include "base/base_operands.h"
#include "export/board.h"
#include "export/command.h"
#include "export/mail.h"
#include "util/command_line.h"
#include "util/sjis.h"

// The help before the line of formats, which the table of formats gives.
static const char help_head[] =
    "Usage: quastorn-export [OPTION]... BASE...\n"
    "Write the messages of message bases as JSON Lines, as an mbox, into an SQLite\n"
    "database or as a static web archive, with every text converted from CP932 to\n"
    "UTF-8.  BASE is the base name, or the path of its IDX or BBS file, in any\n"
    "case, or a directory, which means every base in it.  Several bases give one\n"
    "stream, one database of several boards, one mbox per base in -o DIR, or a\n"
    "web archive of the whole host.\n"
    "\n";

// The help after the line of formats.
static const char help_tail[] =
    "  -o, --output=FILE        write to FILE instead of standard output (- is\n"
    "                           standard output); with -F mbox, a directory gets\n"
    "                           one BASE.mbox per base; with -F sqlite, the\n"
    "                           database to add the boards to, with -F html, the\n"
    "                           archive's directory (required for both)\n"
    "  -s, --select=SCRIPT      the messages to write, as ranges such as 1-20,35,40-\n"
    "                           (default: every message)\n"
    "      --deleted=WHICH      the deleted messages to write as well: none (the\n"
    "                           default), logical, or all\n"
    "      --utc-offset=+HHMM   the board's time zone of the posting times, +HHMM or\n"
    "                           +HH:MM (default +0900)\n"
    "  -a, --attachments=DIR    also write every attachment to a file in DIR\n"
    "      --board=LABEL        the board's label in Message-IDs and the database,\n"
    "                           for one base only (default: the base name and a\n"
    "                           digest of its first message)\n"
    "      --no-attachment-data with -F sqlite, store the attachments' names, sizes,\n"
    "                           times and digests without their data\n"
    "      --title=TEXT         the heading of every page of the html archive, or\n"
    "                           of the host's index with several bases (default:\n"
    "                           the base name)\n"
    "      --lang=LANGUAGE      the words and dates of the html archive's pages:\n"
    "                           ja (Japanese, the default) or en (English)\n"
    "      --progress           show the progress on standard error even when it\n"
    "                           is no terminal\n"
    "      --no-progress        never show the progress (by default it is shown\n"
    "                           when standard error is a terminal)\n"
    "  -q, --quiet              write no summary at the end, and no progress unless\n"
    "                           --progress asks for it\n"
    "  -h, --help               show this help and exit\n"
    "  -V, --version            show the version and exit\n"
    "\n";

// Declared extern because a const object at namespace scope is otherwise private to its file. The
// parser compares addresses with it to recognise the html format.
extern const FormatWriter html_writer;

// The names of the formats as a list, "a, b or c", the first followed by the mark.
static std::string format_names(const char *first_mark)
{
    std::string names;
    for (size_t i = 0; i < format_writer_count; i++) {
        // With three formats a, b and c and the mark " (the default)" the result is "a (the
        // default), b or c"; a single format gets no separator. The mark goes to entry 0 because
        // the parser starts with format_writers[0].
        if (i > 0)
            names += i + 1 == format_writer_count ? " or " : ", ";
        names += format_writers[i]->name;
        if (i == 0)
            names += first_mark;
    }
    return names;
}

bool parse_utc_offset(const char *text, int *minutes)
{
    // +HHMM, or +HH:MM as ISO 8601 writes it.
    char digits[5];
    size_t length = strlen(text);
    // The sign is tested first, so an empty text fails there, and text[3] is looked at only when
    // the length is 6.
    if ((text[0] != '+' && text[0] != '-') || (length != 5 && length != 6) || (length == 6 && text[3] != ':'))
        return false;
    memcpy(digits, text + 1, 2);
    // The minutes are taken from the end of the text, which steps over the colon: "+0930" and
    // "+09:30" both leave the digits 0930.
    memcpy(digits + 2, text + length - 2, 2);
    // This also catches a colon in the wrong place: "+9:30" has length 5 and puts ':' among the
    // digits.
    for (int i = 0; i < 4; i++)
        if (digits[i] < '0' || digits[i] > '9')
            return false;
    // 0930 gives 9 * 60 + 30 = 570 minutes, negated after a minus sign. *minutes is written only
    // once every check has passed.
    int hours = (digits[0] - '0') * 10 + (digits[1] - '0');
    int mins = (digits[2] - '0') * 10 + (digits[3] - '0');
    if (hours > 23 || mins > 59)
        return false;
    *minutes = (text[0] == '-' ? -1 : 1) * (hours * 60 + mins);
    return true;
}

// The base's name as Message-IDs carry it: bytes that no dot-atom allows become '_'.
static std::string message_id_label(const std::string &stem)
{
    std::string label;
    for (char c : stem) {
        // A dot is kept only after a character other than a dot, so no label starts with one or
        // has two side by side. ".a..b." comes out as "_a._b." and the loop below makes the last
        // dot '_'.
        bool dot_ok = c == '.' && !label.empty() && label.back() != '.';
        std::string one(1, c);
        label += dot_ok || (c != '.' && is_dot_atom(one.c_str())) ? c : '_';
    }
    while (!label.empty() && label.back() == '.')
        label.back() = '_';
    return label.empty() ? "base" : label;
}

// The base's name as a file or directory name that needs no quoting in a shell or a URL.
static std::string safe_file_stem(const std::string &name)
{
    std::string stem;
    for (char c : name) {
        // A leading dot becomes '_', so the stem is never "." or ".." and never a hidden name; a
        // slash becomes '_' too, which keeps the stem a single path component. Bytes are judged
        // one at a time, so a multi-byte character turns into several underscores. Different names
        // can end up equal, as "a b" and "a_b" do, which take_bases sorts out.
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || (c == '.' && !stem.empty());
        stem += plain ? c : '_';
    }
    return stem.empty() ? "base" : stem;
}

// Lower-cases ASCII letters, for names that must differ on a file system that ignores case.
static std::string folded(std::string text)
{
    // Works on the by-value copy, so the caller's spelling is kept. The ASCII range leaves other
    // bytes alone whatever the locale.
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Takes the IDX and BBS names and the labels of every base; a file stem that an earlier base has
// (in any case) takes the first free suffix -2, -3, ...
static void take_bases(const std::vector<BaseFileNames> &names, ExportSettings *settings)
{
    // Holds the folded form of each stem given out so far, suffixes included, so that a later base
    // cannot collide with a made-up name either.
    std::vector<std::string> taken;
    for (const BaseFileNames &base : names) {
        std::string stem = safe_file_stem(base.name);
        std::string unique = stem;
        // The suffix is put on the original stem each time, giving -2, then -3, not -2-3. For the
        // bases Main, MAIN and main-2 the stems are Main, MAIN-2 and main-2-2.
        for (int suffix = 2; std::find(taken.begin(), taken.end(), folded(unique)) != taken.end(); suffix++)
            unique = stem + "-" + std::to_string(suffix);
        taken.push_back(folded(unique));
        // The label comes from the base's own name, without the suffix, so two bases of one name
        // get the same label here; only their file stems differ.
        settings->bases.push_back(ExportBase{base.idx, base.bbs, message_id_label(base.name), unique});
    }
}

// Works in three stages whose order matters: the loop records options, the checks after it judge
// combinations once all options are known, and only then are the operands resolved into bases and
// named. Each early end passes status on, so the caller must not use the settings unless the
// result is true. Several fields point into argv, which must live as long as they do.
bool parse_export_command(int argc, char **argv, ExportSettings *settings, int *status)
{
    // Options without a short form are numbered from 256, beyond any character getopt_long can
    // return for the others.
    enum { deleted_option = 256, utc_offset_option, board_option, no_attachment_data_option, title_option,
           progress_option, no_progress_option, lang_option };
    static const struct option long_options[] = {
        {"format", required_argument, nullptr, 'F'},
        {"output", required_argument, nullptr, 'o'},
        {"select", required_argument, nullptr, 's'},
        {"deleted", required_argument, nullptr, deleted_option},
        {"utc-offset", required_argument, nullptr, utc_offset_option},
        {"attachments", required_argument, nullptr, 'a'},
        {"board", required_argument, nullptr, board_option},
        {"no-attachment-data", no_argument, nullptr, no_attachment_data_option},
        {"title", required_argument, nullptr, title_option},
        {"progress", no_argument, nullptr, progress_option},
        {"no-progress", no_argument, nullptr, no_progress_option},
        {"quiet", no_argument, nullptr, 'q'},
        {"lang", required_argument, nullptr, lang_option},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    *settings = ExportSettings{format_writers[0], nullptr, deleted_none, 9 * 60, nullptr, nullptr, nullptr, nullptr, nullptr, {},
                               false, nullptr, progress_auto, false, {}, false};
    // Remembers whether -s was given, so that the default range is added only when it was not.
    bool selected = false;
    // Turns off getopt_long's own messages; errors are reported through usage_error and
    // option_usage_error.
    opterr = 0;
    optind = 1;
    int option;
    // The colon at the front makes a missing argument return ':' rather than '?'. Options may
    // follow operands, because getopt_long moves the operands to the end.
    while ((option = getopt_long(argc, argv, ":F:o:s:a:qhV", long_options, nullptr)) != -1) {
        switch (option) {
        case 'F':
            settings->writer = find_format_writer(optarg);
            if (settings->writer == nullptr) {
                // The message holds the user's text, so it is passed as a value for "%s" and not
                // as the format itself.
                std::string message = "invalid format '" + std::string(optarg) + "' (" + format_names("") + ")";
                return end_command(status, usage_error("%s", message.c_str()));
            }
            break;
        // "-" is stored as no name at all, so the checks below treat "-o -" exactly like a missing
        // -o and refuse it for formats that need a file or directory.
        case 'o': settings->output_name = strcmp(optarg, "-") == 0 ? nullptr : optarg; break;
        case 's':
            if (parse_ranges(optarg, &settings->ranges, long_number_limit) != 0)
                return end_command(status, usage_error("invalid script '%s'", optarg));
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
                return end_command(status,
                                   usage_error("invalid value '%s' for --deleted (none, logical or all)", optarg));
            break;
        case utc_offset_option:
            if (!parse_utc_offset(optarg, &settings->utc_offset_minutes))
                return end_command(
                    status, usage_error("invalid time-zone offset '%s' (+HHMM, -HHMM, +HH:MM or -HH:MM)", optarg));
            break;
        case 'a': settings->attachment_dir = optarg; break;
        case board_option:
            // The label is checked here because it goes into Message-IDs as given. The doubled
            // percent sign in the message prints as one.
            if (!is_board_label(optarg))
                return end_command(status, usage_error("invalid board label '%s' (letters, digits, inner dots and "
                                                       "!#$%%&'*+-/=?^_`{|}~)",
                                                       optarg));
            settings->board_label = optarg;
            // Noted apart from the label because the clash with several bases can be judged only
            // after the operands are resolved.
            settings->board_given = true;
            break;
        case no_attachment_data_option: settings->no_attachment_data = true; break;
        case title_option: settings->title = optarg; break;
        // This option and --no-progress set the same field, so the later one wins. -q has a field
        // of its own, so its place among them does not matter.
        case progress_option: settings->progress = progress_always; break;
        case no_progress_option: settings->progress = progress_never; break;
        case 'q': settings->quiet = true; break;
        case lang_option:
            if (strcmp(optarg, "ja") != 0 && strcmp(optarg, "en") != 0)
                return end_command(status, usage_error("invalid language '%s' for --lang (ja or en)", optarg));
            // Only "ja" and "en" get this far, so one flag is enough, and a later --lang=ja undoes
            // an earlier --lang=en.
            settings->english_pages = strcmp(optarg, "en") == 0;
            break;
        case 'h':
            // Starting from a std::string makes each + a concatenation; two bare character arrays
            // could not be added.
            return end_command(status, print_to_standard_output(std::string(help_head) + "  -F, --format=FORMAT      " +
                                                                format_names(" (the default)") + "\n" + help_tail +
                                                                exit_status_help));
        case 'V': return end_command(status, print_version());
        // Both ':' and '?' arrive here, so the code itself is handed on along with argv.
        default: return end_command(status, option_usage_error(argv, option));
        }
    }
    if (optind >= argc)
        return end_command(status, usage_error("%s", "missing BASE operand"));
    // Stands before the general test for a missing -o so that html gets the message that speaks of
    // a directory.
    if (settings->writer == &html_writer && settings->output_name == nullptr)
        return end_command(status, usage_error("%s", "-F html needs -o DIR, the archive's directory"));
    if (settings->writer == &html_writer && settings->attachment_dir != nullptr)
        return end_command(status, usage_error("%s", "-a does not go with -F html: the archive holds the attachments"));
    // A format that does not write a stream opens its -o file itself.
    if (!settings->writer->needs_output && settings->output_name == nullptr)
        return end_command(status, usage_error("the format '%s' needs -o FILE", settings->writer->name));
    if (settings->no_attachment_data && settings->writer->needs_output)
        return end_command(status, usage_error("%s", "--no-attachment-data applies to -F sqlite only"));
    // The fixed script "1-" selects every message and cannot be malformed, so its result is not
    // looked at.
    if (!selected)
        parse_ranges("1-", &settings->ranges, long_number_limit);
    std::vector<BaseFileNames> bases;
    // Everything from optind to the end is an operand. status goes along, so a failure here
    // returns without end_command.
    if (!take_base_operands(std::vector<std::string>(argv + optind, argv + argc), SIZE_MAX, &bases, status))
        return false;
    // This has to wait until now: a single operand may be a directory that holds several bases, so
    // the number of operands does not settle it.
    if (bases.size() > 1 && settings->board_given)
        return end_command(status, usage_error("%s", "--board labels one board: with several bases each board "
                                                     "takes its default label"));
    // Runs last, when nothing can fail any more, and adds the bases in the order in which they
    // were found; that order decides which of two equal stems goes without a suffix.
    take_bases(bases, settings);
    return true;
}
