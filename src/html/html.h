// The static web archive of a board: every message's metadata is gathered
// first, then the threads are built and every page is written: a first build
// into a staging directory beside the archive, which is renamed into place only
// when complete; an update over an archive of this program in place, each file
// whose bytes change renamed over its old version.
// Texts and attachments are read by position from the BBS file while their
// pages are written, so memory grows with the number of messages only.
#ifndef QUASTORN_HTML_H
#define QUASTORN_HTML_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "base/base.h"
#include "base/threads.h"
#include "charset/charset.h"
#include "search_index/search_index.h"

// ---- Building an archive ------------------------------------------------------

// The language of the pages' words and dates.
enum HtmlLanguage { html_japanese, html_english };

// What the archive is built from besides the messages.
struct HtmlOptions {
    const char *dir;               // the archive directory
    const char *title;             // UTF-8 heading of every page; null or empty: the board label
    const char *board;             // UTF-8 name of the board
    int utc_offset_minutes;        // the board's local time zone, east of UTC
    const ThreadTable *threads = nullptr;   // the base's replies; null: the messages alone make the threads
    bool in_host = false;          // the board is one of a host site, whose index is one directory up
    HtmlLanguage language = html_japanese;
    bool rebuild = false;          // built anew beside DIR and swapped in whole even over an archive, not updated in place
};

// One message as the archive takes it; the texts are UTF-8 and NUL-terminated.
struct HtmlMessage {
    int32_t number;
    char title[field_utf8_size];
    char handle[field_utf8_size];
    char user_id[field_utf8_size];
    struct tm posted;              // the stored fields, read as the board's wall clock
    bool posted_valid;             // the fields form a real date and time
    bool logically_deleted;
    bool physically_deleted;
    int32_t reply_to;              // the message this one answers; 0 or less: none
    uint32_t text_offset;
    uint32_t text_length;
    bool has_attachment;
    uint64_t attachment_offset;    // in the BBS file, usually text_offset + text_length
    uint32_t attachment_size;
    char attachment_name[field_utf8_size];   // the stored name's last component
    uint32_t attachment_time;      // seconds since 1970 UTC; 0: none
};

// What a host's index and search page need of a board, known once its archive is written.
struct HtmlBoardFigures {
    uint64_t messages = 0;
    uint64_t threads = 0;
    uint64_t attachments = 0;
    std::string first_posting;     // YYYY-MM-DD of the earliest dated message; empty: none is dated
    std::string last_posting;      // of the latest
    int search_shard_bits = 0;     // the board's search index, as its search page names it
    std::vector<uint32_t> search_text_firsts;
};

struct HtmlArchiveState;

// One archive being built: html_begin, html_add_message for every message, then html_end.
struct HtmlArchive {
    std::string dir;               // the archive directory, trailing slashes dropped
    std::string staging;           // the directory being filled; empty when there is none
    std::string error;             // why the last call failed
    std::vector<std::string> warnings;   // what html_end found amiss but wrote around
    uint64_t text_replaced;        // byte sequences of the texts that became U+FFFD
    int32_t first_text_replaced;   // the lowest number of a message whose text had one; 0: none
    size_t messages;               // after html_end: the messages of the archive, and their threads
    size_t threads;
    HtmlBoardFigures figures;      // after html_end
    bool counted = false;          // after html_end: the archive's regular files and their bytes are known
    uint64_t files = 0;
    uint64_t bytes = 0;
    HtmlArchiveState *state;
};

// Checks that DIR does not exist (and creates the staging directory) or holds an archive this program
// wrote (and locks it for an update).  Returns false with archive->error set when it cannot; nothing has
// then been written.
bool html_begin(HtmlArchive *archive, const HtmlOptions &options);

// Records one message's metadata, never its text; messages may come in any order, a repeated number counts once.
void html_add_message(HtmlArchive *archive, const HtmlMessage &message);

// Writes every page and attachment from the open BBS file and puts the archive in place of DIR.
// Returns false with archive->error set when it cannot; DIR then holds every file in its old version or
// its new one, and the staging directory or the temporary files are gone.
bool html_end(HtmlArchive *archive, int bbs_fd);

// Drops an archive that will not be ended: removes its staging directory or temporary files and releases it.
void html_abandon(HtmlArchive *archive);

// ---- Building a host site ----------------------------------------------------------

// One board of a host site.
struct HtmlHostBoard {
    std::string name;              // UTF-8, shown
    std::string dir;               // its directory in the site: a name that needs no escaping in a URL
    HtmlBoardFigures figures;
};

// A site of several boards: DIR/index.html lists them, DIR/search.html searches them all, and each
// board is a whole archive in DIR/BOARD/.  html_host_begin, then for each board an archive begun at
// html_host_board_dir and ended, html_host_add_board, and html_host_end.
struct HtmlHost {
    HtmlArchive site;              // DIR and its staging directory, which the boards go into
    HtmlLanguage language = html_japanese;   // of the host's pages; set before html_host_begin
    std::string title;
    std::vector<HtmlHostBoard> boards;
};

// Checks DIR as html_begin does and creates the staging directory; false with site.error set when it cannot.
// A null or empty title gives the heading of the host's language.
bool html_host_begin(HtmlHost *host, const char *dir, const char *title);

// Returns where the archive of the board of that directory name is to be written.
std::string html_host_board_dir(const HtmlHost *host, const std::string &board_dir);

// Writes the host's index, search page and style sheet and puts the site in place of DIR;
// false with site.error set when it cannot, DIR then as it was.
bool html_host_end(HtmlHost *host);

// Drops a host site that will not be ended, with every board written into it.
void html_host_abandon(HtmlHost *host);

// ---- The pieces, open to tests ----------------------------------------------------

// Appends UTF-8 as element text: & < > escaped; controls other than TAB and LF, and bytes that are no UTF-8, as U+FFFD.
void html_escape_text(std::string *out, const char *data, size_t size);

// Appends UTF-8 as a quoted attribute value: as element text, and " ' escaped, LF and TAB as U+FFFD too.
void html_escape_attribute(std::string *out, const char *data, size_t size);

// Appends UTF-8 as one path segment of a relative URL inside an attribute: every byte outside A-Z a-z 0-9 - . _ ~ percent-encoded.
void html_escape_url_segment(std::string *out, const char *data, size_t size);

// Returns the length of the http, https or ftp URL that starts the text, or 0 when none does.
size_t html_url_length(const char *data, size_t size);

// A message text on its way into a page: lines of quotes set apart and long quotes folded, URLs linked.
struct HtmlText {
    std::string *out;
    std::string line;              // the current line, up to html_line_piece bytes
    bool line_started;             // line holds the start of its line, not a continuation
    bool line_is_quote;
    bool after_cr;
    bool plain_open;               // a <pre> of lines that are no quote is open in out
    int quote_state;               // 0 none, 1 holding, 2 open (too long to hold, shown unfolded)
    int held_lines;
    std::string held;              // the quote lines held back until the run ends
    HtmlLanguage language;         // of the folded quote's summary
};

// Quote lines beyond this many in one run are folded.
const int html_fold_after = 10;

// Bytes of a line that are worked on at once; a longer line is taken in pieces.
const size_t html_line_piece = 65536;

// Bytes of held quote lines after which a run is shown unfolded whatever its length.
const size_t html_held_limit = 1 << 20;

// Starts a text that goes to out.
void html_text_start(HtmlText *text, std::string *out, HtmlLanguage language = html_japanese);

// Takes more UTF-8 text (a Utf8Sink for the converter).
void html_text_put(void *text, const char *data, size_t size);

// Ends the text: the last line and an open quote are closed.
void html_text_end(HtmlText *text);

// Returns the name an attachment is written under: controls, / and \ and a leading dot replaced,
// .bin appended unless the extension is an inert type, attachment.bin for an empty name, and
// then made portable (portable_file_name: no Windows device, no inner handler extension).
std::string html_attachment_name(const char *utf8_name);

// The size of an image in pixels.
struct ImageSize {
    uint32_t width;
    uint32_t height;
};

// The longest side an image may give for its size to be taken.
const uint32_t html_image_side_limit = 65535;

// Reads the width and height of a GIF, PNG, BMP or JPEG image from its first bytes (for JPEG, the segments
// up to its first frame header); false when the bytes are none of these or their header does not parse,
// gives a side of 0 or beyond html_image_side_limit, or ends too soon.
bool html_image_size(const char *data, size_t size, ImageSize *out);

// Returns the inert extensions, lower case, and their number in count.
const char *const *html_inert_extensions(size_t *count);

#endif
