// The banner, the usage text and the error and warning reports.
#include "cli/cli.h"

#include <cstdarg>
#include <cstring>

// Keeps the program's fixed texts and writes them, together with the prefixes of error and warning
// reports. Banner, usage and reports go to standard error, while help and version go to standard
// output. Help is put together from the usage text, with three more option lines set in before its
// script part. Only show_usage ends the program; after a report the caller decides whether to go
// on.
static const char program_name[] = "quastorn";

static const char banner[] = "QUASTORN version 1.1 Copyright (C) 2026 the quastorn developers \n";

// The bytes are CP932. A literal is split where a hex escape meets a letter that is also a hex
// digit: \x83C would be read as one escape. The heading "script:" must stay, since show_help
// searches for it.
static const char usage_text[] =
    "quastorn [options] [script] [IDX/BBS-file]\n"
    "options:\n"
    // "    -f script-file  スクリプトファイルの指定\n"
    "    -f script-file  \x83X\x83N\x83\x8a\x83v\x83g\x83t\x83@\x83" "C\x83\x8b\x82\xcc\x8ew\x92\xe8\n"
    // "    -t              テキストデータ出力のとき、タイトルのみを出力する\n"
    "    -t              \x83" "e\x83L\x83X\x83g\x83" "f\x81[\x83^\x8fo\x97\xcd\x82\xcc\x82\xc6\x82\xab\x81"
    "A\x83^\x83" "C\x83g\x83\x8b\x82\xcc\x82\xdd\x82\xf0\x8fo\x97\xcd\x82\xb7\x82\xe9\n"
    // "    -n              テキストデータを出力しない\n"
    "    -n              \x83" "e\x83L\x83X\x83g\x83" "f\x81[\x83^\x82\xf0\x8fo\x97\xcd\x82\xb5\x82\xc8\x82\xa2\n"
    // "    -b              バイナリデータファイルを作成する\n"
    "    -b              \x83o\x83" "C\x83i\x83\x8a\x83" "f\x81[\x83^\x83t\x83@\x83" "C\x83\x8b\x82\xf0\x8d\xec\x90\xac"
    "\x82\xb7\x82\xe9\n"
    // "    -p bindat-dir   バイナリデータファイルを作成するディレクトリの指定\n"
    "    -p bindat-dir   \x83o\x83" "C\x83i\x83\x8a\x83" "f\x81[\x83^\x83t\x83@\x83" "C\x83\x8b\x82\xf0\x8d\xec\x90\xac"
    "\x82\xb7\x82\xe9\x83" "f\x83" "B\x83\x8c\x83N\x83g\x83\x8a\x82\xcc\x8ew\x92\xe8\n"
    // "    -d              論理削除データを処理する\n"
    "    -d              \x98_\x97\x9d\x8d\xed\x8f\x9c\x83" "f\x81[\x83^\x82\xf0\x8f\x88\x97\x9d\x82\xb7\x82\xe9\n"
    // "    -D              論理/物理削除データを処理する\n"
    "    -D              \x98_\x97\x9d/\x95\xa8\x97\x9d\x8d\xed\x8f\x9c\x83" "f\x81[\x83^\x82\xf0\x8f\x88\x97\x9d"
    "\x82\xb7\x82\xe9\n"
    // "    -I IDX-file     IDXファイルの指定\n"
    "    -I IDX-file     IDX\x83t\x83@\x83" "C\x83\x8b\x82\xcc\x8ew\x92\xe8\n"
    // "    -B BBS-file     BBSファイルの指定\n"
    "    -B BBS-file     BBS\x83t\x83@\x83" "C\x83\x8b\x82\xcc\x8ew\x92\xe8\n"
    // "    -c              テキストデータの形式を「Zantor」互換にする\n"
    "    -c              \x83" "e\x83L\x83X\x83g\x83" "f\x81[\x83^\x82\xcc\x8c`\x8e\xae\x82\xf0\x81uZantor\x81v"
    "\x8c\xdd\x8a\xb7\x82\xc9\x82\xb7\x82\xe9\n"
    "script:\n"
    // "    n1[-][n2][,script...]   n1番からn2番のデータを処理する\n"
    "    n1[-][n2][,script...]   n1\x94\xd4\x82\xa9\x82\xe7n2\x94\xd4\x82\xcc\x83" "f\x81[\x83^\x82\xf0\x8f\x88\x97\x9d"
    "\x82\xb7\x82\xe9\n";

// The option lines that only the help shows, before the script lines; the
// usage text of a failed command line stays as callers know it.
static const char help_option_lines[] =
    // "    -u              入出力の文字コードをUTF-8にする\n"
    "    -u              \x93\xfc\x8fo\x97\xcd\x82\xcc\x95\xb6\x8e\x9a\x83R\x81[\x83h\x82\xf0UTF-8\x82\xc9\x82\xb7"
    "\x82\xe9\n"
    // "    --help          この説明を表示する\n"
    "    --help          \x82\xb1\x82\xcc\x90\xe0\x96\xbe\x82\xf0\x95\x5c\x8e\xa6\x82\xb7\x82\xe9\n"
    // "    --version       バージョンを表示する\n"
    "    --version       \x83o\x81[\x83W\x83\x87\x83\x93\x82\xf0\x95\x5c\x8e\xa6\x82\xb7\x82\xe9\n";

// The parts are joined at compile time, so QUASTORN_VERSION must be a string literal. The banner
// spells out its own number.
static const char version_text[] = "quastorn " QUASTORN_VERSION "\n";

void show_banner()
{
    err_write(banner);
}

// Callers rely on this not returning: scan_options has no break after it, and run_program reads
// argv[1] after its argc test.
void show_usage()
{
    err_write(usage_text);
    finish(1);
}

void show_help()
{
    // Points into usage_text, so the pointer difference below is the length of the part before the
    // script heading.
    const char *script_lines = strstr(usage_text, "script:\n");
    out_write(usage_text, static_cast<size_t>(script_lines - usage_text));
    out_write(help_option_lines, strlen(help_option_lines));
    out_write(script_lines, strlen(script_lines));
}

void show_version()
{
    out_write(version_text, strlen(version_text));
}

// Adds no line feed; the format brings its own. CP932 text can stand in a format because the
// second byte of a double-byte character is at least 0x40, never a percent sign (0x25).
void report_error(const char *format, ...)
{
    err_printf("%s: Error: ", program_name);
    va_list args;
    va_start(args, format);
    err_vprintf(format, args);
    va_end(args);
}

void report_warning(const char *format, ...)
{
    err_printf("%s: Warning: ", program_name);
    va_list args;
    va_start(args, format);
    err_vprintf(format, args);
    va_end(args);
}
