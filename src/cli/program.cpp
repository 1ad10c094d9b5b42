// The program entry: reads the command line into the settings and the range
// list, settles the IDX and BBS file names and runs the record loop.
#include <cstring>

#include "cli/cli.h"
#include "util/memory.h"
#include "util/platform.h"
#include "util/sjis.h"

// Turns the command line into settings and a range list, then starts the record loop. Options are
// scanned first, which also moves the positional words behind them; the script is parsed next,
// from a word or from the -f file, and the file names are settled last. The steps share the global
// settings, range_list and option_index. Errors found on the way end the program with status 1, so
// process_ranges runs only with valid ranges and both names set.
Settings settings = {nullptr, nullptr, nullptr, nullptr, 0, 1, 0, 0, 0, 0, 0};

// A colon marks a letter that takes an argument. Letters can share a word: -bpout gives b, then p
// with the argument "out".
static const char option_string[] = "f:tnbp:dDI:B:cu";

// "スクリプトがありません。\n"
static const char no_script_error[] =
    "\x83X\x83N\x83\x8a\x83v\x83g\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81" "B\n";
// "スクリプトファイル %s がオープンできません。\n"
static const char script_open_error[] =
    "\x83X\x83N\x83\x8a\x83v\x83g\x83t\x83@\x83" "C\x83\x8b %s \x82\xaa\x83I\x81[\x83v\x83\x93\x82\xc5\x82\xab"
    "\x82\xdc\x82\xb9\x82\xf1\x81" "B\n";
// "スクリプトファイル %s がクローズできません。\n"
static const char script_close_error[] =
    "\x83X\x83N\x83\x8a\x83v\x83g\x83t\x83@\x83" "C\x83\x8b %s \x82\xaa\x83N\x83\x8d\x81[\x83Y\x82\xc5\x82\xab"
    "\x82\xdc\x82\xb9\x82\xf1\x81" "B\n";
// "IDX/BBSファイルの指定がありません。\n"
static const char no_names_error[] =
    "IDX/BBS\x83t\x83@\x83" "C\x83\x8b\x82\xcc\x8ew\x92\xe8\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81" "B\n";
// "文字コードCP932を変換できません。\n"
static const char no_cp932_error[] =
    "\x95\xb6\x8e\x9a\x83R\x81[\x83h" "CP932\x82\xf0\x95\xcf\x8a\xb7\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81" "B\n";

void reset_program_state()
{
    // Must match the initializer above. The single 1 is text_output, so text is written unless -n
    // clears it.
    settings = Settings{nullptr, nullptr, nullptr, nullptr, 0, 1, 0, 0, 0, 0, 0};
    range_list = RangeList{nullptr, 0, 0};
    // A negative index makes the next call of next_option reset its private scan state too.
    option_index = -1;
    set_stream_filter(nullptr);
}

// Turns the backslashes of a path argument into slashes: every one in a
// UTF-8 word, in a Shift-JIS word none that is part of a double-byte character.
static char *path_argument(char *text)
{
    if (text == nullptr || !settings.utf8)
        return text == nullptr ? nullptr : sjis_replace_all(text, '\\', '/');
    // Bytes of multibyte UTF-8 characters are all 0x80 or higher, so 0x5C is a real backslash
    // here. The word is changed in place.
    for (char *p = text; *p != '\0'; p++)
        if (*p == '\\')
            *p = '/';
    return text;
}

// From -u on everything written is UTF-8.
static void start_utf8()
{
    // A repeated -u must not start the conversion afresh, which would drop a lead byte or CR still
    // waiting in a stream.
    if (settings.utf8)
        return;
    settings.utf8 = 1;
    // On failure no filter has been installed, so the message goes out unconverted.
    if (!start_utf8_output()) {
        report_error(no_cp932_error);
        finish(1);
    }
}

// Returns a new text of the two parts, allocated to its exact length.
static char *join(const char *head, const char *tail)
{
    size_t head_length = strlen(head);
    size_t tail_length = strlen(tail);
    char *text = static_cast<char *>(xmalloc(head_length + tail_length + 1));
    memcpy(text, head, head_length);
    // The extra byte is the terminator: "log" and ".IDX" need 3 + 4 + 1 = 8 bytes, and this copy
    // moves 5.
    memcpy(text + head_length, tail, tail_length + 1);
    return text;
}

// Returns a copy of the name with its extension replaced by the new one.
static char *with_extension(const char *name, const char *extension)
{
    // Leaves room for the whole extension even when the name has none to replace.
    char *text = static_cast<char *>(xmalloc(strlen(name) + strlen(extension) + 1));
    strcpy(text, name);
    set_extension(text, extension);
    return text;
}

static void scan_options(char **words)
{
    int letter;
    // Names are stored as pointers to the words, not copies, and a repeated option replaces the
    // earlier value.
    while ((letter = next_option(words, option_string)) != -1) {
        switch (letter) {
        case 'c': settings.compatible_layout = 1; break;
        case 'B': settings.bbs_name = option_argument; break;
        case 'I': settings.idx_name = option_argument; break;
        case 'D':
            settings.include_logically_deleted = 1;
            settings.include_physically_deleted = 1;
            break;
        case 'd': settings.include_logically_deleted = 1; break;
        case 'p': settings.bindat_dir = option_argument; break;
        case 'b': settings.write_binary_files = 1; break;
        case 'n': settings.text_output = 0; break;
        case 't': settings.titles_only = 1; break;
        case 'f': settings.script_name = option_argument; break;
        case 'u': start_utf8(); break;
        // A '?' from next_option ends up here, after its message has been written.
        default: show_usage();
        }
    }
    // The separators are turned once the scan knows how the words are encoded.
    settings.bbs_name = path_argument(settings.bbs_name);
    settings.idx_name = path_argument(settings.idx_name);
    settings.bindat_dir = path_argument(settings.bindat_dir);
}

static void read_script_file(const char *name)
{
    TextInput input;
    if (!text_open(&input, name)) {
        report_error(script_open_error, name);
        finish(1);
    }
    int32_t line_number = 1;
    char *line;
    // Each line adds its ranges to those already in range_list; the first invalid line ends the
    // program.
    while ((line = read_line(&input)) != nullptr) {
        int status = parse_script(line);
        if (status != 0) {
            err_printf("%s: %ld: ", name, static_cast<long>(line_number));
            report_script_error(status);
            finish(1);
        }
        line_number++;
        xfree(line);
    }
    if (text_close(&input) != 0) {
        report_error(script_close_error, name);
        finish(1);
    }
}

int run_program(int argc, char **argv)
{
    ignore_broken_pipe();
    ignore_file_size_limit();
    streams_init();
    if (argc < 2) {
        show_banner();
        show_usage();
    }
    // Recognized only as the sole word. Beside other words, the scanner rejects --help as an
    // unknown option letter '-'.
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "--version") == 0)) {
        start_utf8();
        if (strcmp(argv[1], "--help") == 0)
            show_help();
        else
            show_version();
        finish(0);
    }
    scan_options(argv);
    // After the scan, option_index is at the first positional word, or at the null that ends argv.
    if (settings.script_name == nullptr && argv[option_index] == nullptr) {
        report_error(no_script_error);
        show_usage();
    }
    if (settings.script_name == nullptr) {
        int status = parse_script(argv[option_index]);
        if (status != 0) {
            report_script_error(status);
            finish(1);
        }
        // Steps past the script to the base name. For "1-20 log" the names become log.IDX and
        // log.BBS; with -f the first positional word is already the base name.
        option_index++;
    } else {
        read_script_file(settings.script_name);
    }
    shrink_to_fit(&range_list);

    const char *base_name = argv[option_index];
    if (base_name != nullptr) {
        // A base name overrides both -I and -B.
        settings.idx_name = join(base_name, ".IDX");
        settings.bbs_name = join(base_name, ".BBS");
    }
    // At most one of these two steps applies: a single given name supplies the other. If idx_name
    // is still null afterwards, neither was given.
    if (settings.idx_name == nullptr && settings.bbs_name != nullptr)
        settings.idx_name = with_extension(settings.bbs_name, ".IDX");
    if (settings.bbs_name == nullptr && settings.idx_name != nullptr)
        settings.bbs_name = with_extension(settings.idx_name, ".BBS");
    if (settings.idx_name == nullptr) {
        report_error(no_names_error);
        show_usage();
    }
    process_ranges();
    return 0;
}
