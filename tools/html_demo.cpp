// html_demo [--title TEXT] [--board LABEL] [--deleted none|logical|all]
//           [--utc-offset +HHMM] -o DIR BASE
// Writes the web archive of the base BASE.IDX / BASE.BBS into DIR through
// the archive's own calls, one record after the other, as the export does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/base.h"
#include "charset/charset.h"
#include "html/html.h"
#include "util/util.h"

// Turns the command line into archive options, opens the index and BBS files of one base and hands
// the wanted records to an HtmlArchive in number order. The loop over the records reads headers
// only; the BBS descriptor is first passed on in html_end, so it has to stay open until that call
// returns. Bad arguments end with status 2 through usage(), a failure to open or write with status
// 1 and a message on stderr.
static int usage()
{
    fprintf(stderr, "usage: html_demo [--title TEXT] [--board LABEL] [--deleted none|logical|all] "
                    "[--utc-offset +HHMM] -o DIR BASE\n");
    return 2;
}

// Accepts exactly a sign and four digits, read as hours and minutes: "-0330" gives 3 * 60 + 30 =
// 210 and stores -210. For other shapes it returns false and leaves *minutes untouched.
static bool parse_offset(const char *text, int *minutes)
{
    if (strlen(text) != 5 || (text[0] != '+' && text[0] != '-'))
        return false;
    for (int i = 1; i < 5; i++)
        if (text[i] < '0' || text[i] > '9')
            return false;
    int value = ((text[1] - '0') * 10 + (text[2] - '0')) * 60 + (text[3] - '0') * 10 + (text[4] - '0');
    *minutes = text[0] == '-' ? -value : value;
    return true;
}

int main(int argc, char **argv)
{
    HtmlOptions options = {nullptr, nullptr, nullptr, 9 * 60};
    const char *base = nullptr;
    int deleted = 0;   // 0 none, 1 logical, 2 all
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        bool has_value = i + 1 < argc;
        if (word == "-o" && has_value) {
            options.dir = argv[++i];
        } else if (word == "--title" && has_value) {
            options.title = argv[++i];
        } else if (word == "--board" && has_value) {
            options.board = argv[++i];
        } else if (word == "--deleted" && has_value) {
            std::string mode = argv[++i];
            deleted = mode == "none" ? 0 : mode == "logical" ? 1 : mode == "all" ? 2 : -1;
            if (deleted < 0)
                return usage();
        } else if (word == "--utc-offset" && has_value) {
            if (!parse_offset(argv[++i], &options.utc_offset_minutes))
                return usage();
        } else if (base == nullptr && word[0] != '-') {
            base = argv[i];
        } else {
            // An option given last without its value also ends here: has_value is false, and the
            // leading '-' keeps it from being taken as the base.
            return usage();
        }
    }
    if (base == nullptr || options.dir == nullptr)
        return usage();
    // The board is named after the base, as the export names it, unless --board names it.
    std::string label = base;
    // "logs/MAIN" becomes "MAIN". options.board may point into label from here on, so label must
    // stay alive and unchanged until the archive is finished.
    label = label.substr(label.rfind('/') == std::string::npos ? 0 : label.rfind('/') + 1);
    if (options.board == nullptr)
        options.board = label.c_str();
    if (!cp932_init()) {
        fprintf(stderr, "html_demo: iconv knows no CP932\n");
        return 1;
    }
    std::string idx_name = std::string(base) + ".IDX", bbs_name = std::string(base) + ".BBS";
    FILE *idx = open_binary_stream(idx_name.c_str());
    int bbs = open_for_reading(bbs_name.c_str());
    if (idx == nullptr || bbs < 0) {
        fprintf(stderr, "html_demo: cannot open %s or %s\n", idx_name.c_str(), bbs_name.c_str());
        return 1;
    }
    HtmlArchive archive;
    if (!html_begin(&archive, options)) {
        fprintf(stderr, "html_demo: %s\n", archive.error.c_str());
        return 1;
    }
    int16_t count = record_count(idx);
    MessageHeader header = {};
    HtmlMessage message;
    // The counter is wider than count because a 16-bit one could not step past 32767 to end the
    // loop.
    for (int32_t number = 1; number <= count; number++) {
        if (read_record(idx, static_cast<int16_t>(number), &header) != 0)
            continue;
        // A record with both marks passes only with "all"; "logical" admits those that carry the
        // logical mark alone.
        if ((header.logically_deleted && deleted == 0) || (header.physically_deleted && deleted != 2))
            continue;
        html_message_from_header(&message, number, &header);
        html_add_message(&archive, message);
    }
    bool written = html_end(&archive, bbs);
    for (const std::string &warning : archive.warnings)
        fprintf(stderr, "html_demo: warning: %s\n", warning.c_str());
    if (!written)
        fprintf(stderr, "html_demo: %s\n", archive.error.c_str());
    fclose(idx);
    close_file(bbs);
    return written ? 0 : 1;
}
