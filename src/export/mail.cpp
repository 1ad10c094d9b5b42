// The parts of a mail message: body text with mboxrd quoting and LF line
// ends, RFC 2047 encoded words, RFC 2231 parameter values and the local part
// of the sender's address.
#include "export/mail.h"

#include <cstring>

#include "charset/swar.h"
#include "charset/utf8.h"

// ---- Body text ----------------------------------------------------------------------

static const char from_word[] = "From ";
// Leaves out the terminating zero. The fifth match releases the line at once, so from_matched
// stays below 5 between bytes and from_word[from_matched] is always a character of the word.
static const int from_word_length = 5;

// A text begins at a line start, so its first line can be a From line too. The empty flag keeps
// mail_text_end from adding a line feed to a text that wrote nothing.
void mail_text_start_sink(MailText *text, Utf8Sink put, void *sink, bool quote_from)
{
    text->put = put;
    text->sink = sink;
    text->quote_from = quote_from;
    text->after_cr = false;
    text->line_start = true;
    text->ends_with_lf = false;
    text->empty = true;
    text->quote_depth = 0;
    text->from_matched = 0;
}

static void output_sink(void *out, const char *data, size_t size)
{
    output_write(static_cast<Output *>(out), data, size);
}

// Base64 output cannot show a From line to an mbox reader, so only the direct path quotes.
void mail_text_start(MailText *text, Output *out, Base64Encoder *encoder)
{
    if (encoder != nullptr)
        mail_text_start_sink(text, base64_sink, encoder, false);
    else
        mail_text_start_sink(text, output_sink, out, true);
}

// All output of a mail text passes through here, which keeps empty and ends_with_lf true to what
// was written. An empty piece must return early, because data[size - 1] would lie before its
// start.
static void mail_emit(MailText *text, const char *data, size_t size)
{
    if (size == 0)
        return;
    text->put(text->sink, data, size);
    text->empty = false;
    text->ends_with_lf = data[size - 1] == '\n';
}

// Writes the held-back start of the line, with one more '>' when it is a From line.
static void release_line_start(MailText *text, bool quote)
{
    // Held bytes are kept as two counts, not as a copy, and are rebuilt here: ">>From " has depth
    // 2 and goes out as three '>' and "From ", while ">>Fro" released without quoting comes out
    // unchanged.
    text->line_start = false;
    uint64_t depth = text->quote_depth + (quote ? 1 : 0);
    if (depth == 0 && text->from_matched == 0)
        return;
    char run[256];
    memset(run, '>', sizeof run);
    // The depth has no upper limit, so the run is written in pieces: 600 signs go out as 256, 256
    // and 88.
    while (depth > 0) {
        size_t n = depth < sizeof run ? static_cast<size_t>(depth) : sizeof run;
        mail_emit(text, run, n);
        depth -= n;
    }
    mail_emit(text, from_word, static_cast<size_t>(text->from_matched));
    text->quote_depth = 0;
    text->from_matched = 0;
    text->line_start = false;
}

// Copies stretches of the input between line ends, with run marking the first byte not yet written
// or held. The matching state lives in MailText, so a From line or a CR LF pair split between two
// calls is still recognised.
void mail_text_put(void *sink, const char *data, size_t size)
{
    MailText *text = static_cast<MailText *>(sink);
    const char *end = data + size;
    const char *run = data;
    for (const char *p = data; p < end; p++) {
        if (!text->line_start) {
            // Inside a line only a CR or LF matters.
            const char *q = p;
            // Skips eight bytes at a time while none is a line end; the loop after it finds the
            // exact place or finishes the short tail.
            while (end - q >= 8 && (swar_has_byte(swar_load(q), '\r') | swar_has_byte(swar_load(q), '\n')) == 0)
                q += 8;
            while (q < end && *q != '\r' && *q != '\n')
                q++;
            if (q != p)
                text->after_cr = false;
            p = q;
            if (p == end)
                break;
        }
        char c = *p;
        if (text->line_start && text->quote_from && c != '\r' && c != '\n') {
            // Still deciding whether this line is a From line: hold the byte back.
            // It is no line end, so an LF after it is a line end of its own.
            text->after_cr = false;
            // A '>' counts towards the depth only before the first letter of the word. In ">F>"
            // the second one is a mismatch and releases the line unquoted.
            if (c == '>' && text->from_matched == 0) {
                text->quote_depth++;
                run = p + 1;
                continue;
            }
            if (c == from_word[text->from_matched]) {
                text->from_matched++;
                // The held byte is now in the counters, so run steps past it; otherwise it would
                // be written twice.
                run = p + 1;
                if (text->from_matched == from_word_length)
                    release_line_start(text, true);
                continue;
            }
            release_line_start(text, false);
            // The byte that broke the match was never held, so the next stretch starts with it.
            run = p;
        }
        if (c == '\r' || c == '\n') {
            mail_emit(text, run, static_cast<size_t>(p - run));
            run = p + 1;
            // A CR has already produced the line feed, so the LF right after it is dropped.
            // "\r\n\r\n" gives two line ends, and so does "\n\r".
            bool second_of_pair = c == '\n' && text->after_cr;
            text->after_cr = c == '\r';
            if (second_of_pair)
                continue;
            // The line ended inside a possible match, such as ">>Fro", so its held bytes must go
            // out before the line feed.
            if (text->line_start && (text->quote_depth > 0 || text->from_matched > 0))
                release_line_start(text, false);
            mail_emit(text, "\n", 1);
            text->line_start = true;
            continue;
        }
        text->after_cr = false;
        text->line_start = false;
    }
    // The rest goes out before returning, so no pointer into the caller's chunk is kept. Held
    // bytes are not in it, since run is already past them.
    mail_emit(text, run, static_cast<size_t>(end - run));
}

void mail_text_end(MailText *text)
{
    // A text can end while its last line is still undecided, as with "Fro". This must come before
    // the test below, which depends on the flags that the release updates.
    if (text->line_start && (text->quote_depth > 0 || text->from_matched > 0))
        release_line_start(text, false);
    if (!text->empty && !text->ends_with_lf)
        mail_emit(text, "\n", 1);
}

// ---- Body scan and quoted-printable ---------------------------------------------------

void body_scan_start(BodyScan *scan)
{
    *scan = BodyScan{true, 0, 0, false};
}

// Expects line ends already turned into LF, so a CR counts as a control here. The longest line is
// updated at each byte, which covers a last line without LF.
void body_scan_put(void *sink, const char *data, size_t size)
{
    BodyScan *scan = static_cast<BodyScan *>(sink);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(data), *end = p + size; p < end; p++) {
        if (*p == '\n') {
            scan->line_length = 0;
            continue;
        }
        if (*p < 0x20 && *p != '\t')
            scan->has_control = true;
        scan->line_length++;
        if (scan->line_length > scan->longest_line)
            scan->longest_line = scan->line_length;
    }
}

bool body_scan_fits_8bit(const BodyScan *scan)
{
    return !scan->has_control && scan->longest_line <= mail_line_limit;
}

void stored_scan_start(StoredScan *scan)
{
    *scan = StoredScan{0, 0, false};
}

// Updates the longest line only at a line end; an unfinished last line stays in line_length, where
// stored_scan_encoding looks for it. A trail byte of CP932 is 0x40 or higher, so a byte below 0x20
// is never half of a character.
void stored_scan_put(void *sink, const char *data, size_t size)
{
    StoredScan *scan = static_cast<StoredScan *>(sink);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(data), *end = p + size; p < end; p++) {
        // Words of eight bytes that hold no line end and no control pass at once.
        while (end - p >= 8 && swar_has_below(swar_load(p), 0x20) == 0) {
            scan->line_length += 8;
            p += 8;
        }
        if (p == end)
            break;
        if (*p >= 0x20 || *p == '\t') {
            scan->line_length++;
            continue;
        }
        if (*p == '\r' || *p == '\n') {
            if (scan->line_length > scan->longest_line)
                scan->longest_line = scan->line_length;
            // The LF of a CR LF pair ends a second, empty line, which cannot change the maximum.
            scan->line_length = 0;
            continue;
        }
        scan->has_control = true;
    }
}

BodyEncoding stored_scan_encoding(const StoredScan *scan)
{
    uint64_t longest = scan->line_length > scan->longest_line ? scan->line_length : scan->longest_line;
    if (scan->has_control || longest > mail_line_limit)
        return body_quoted_printable;
    // Three octets a byte and the '>' of a quoted From line still fit.
    return longest <= (mail_line_limit - 1) / 3 ? body_8bit : body_undecided;
}

// Characters of a quoted-printable line before its soft break '='.
static const int qp_line = 75;

void qp_start(QuotedPrintable *qp, Output *out)
{
    qp->out = out;
    qp->column = 0;
    qp->held = 0;
}

// Writes one encoded piece of 1 or 3 characters, breaking the line softly before it when it would not fit.
static void qp_piece(QuotedPrintable *qp, const char *piece, int length)
{
    // A piece is never split. At column 72 an escape still fits and reaches 75, leaving room for
    // the '='; at column 73 it moves to the next line.
    if (qp->column + length > qp_line) {
        output_write(qp->out, "=\n", 2);
        qp->column = 0;
    }
    output_write(qp->out, piece, static_cast<size_t>(length));
    qp->column += length;
}

static void qp_escaped(QuotedPrintable *qp, unsigned char c)
{
    static const char hex[] = "0123456789ABCDEF";
    char piece[3] = {'=', hex[c >> 4], hex[c & 0xF]};
    qp_piece(qp, piece, 3);
}

// Writes the held space or tab: escaped when the line ends after it.
static void qp_release(QuotedPrintable *qp, bool line_ends)
{
    char held = qp->held;
    if (held == 0)
        return;
    qp->held = 0;
    // RFC 2045 allows no raw space or tab at the end of an encoded line, so a space there becomes
    // =20.
    if (line_ends)
        qp_escaped(qp, static_cast<unsigned char>(held));
    else
        qp_piece(qp, &held, 1);
}

void qp_put(void *sink, const char *data, size_t size)
{
    QuotedPrintable *qp = static_cast<QuotedPrintable *>(sink);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(data), *end = p + size; p < end; p++) {
        unsigned char c = *p;
        if (c == '\n') {
            qp_release(qp, true);
            output_write(qp->out, "\n", 1);
            qp->column = 0;
            continue;
        }
        // The held blank comes earlier in the text, so it goes out first. It also moves the
        // column, which the line start test below reads. Of several blanks in a row, only the last
        // stays held.
        qp_release(qp, false);
        if (c == ' ' || c == '\t') {
            qp->held = static_cast<char>(c);
            continue;
        }
        // A piece that may begin a line is checked after any soft break it causes.
        bool plain = c > 0x20 && c < 0x7F && c != '=';
        // At column 75 even a single character causes a soft break and would begin the next line,
        // so an 'F' there is written as =46, just as at column 0.
        bool starts_line = qp->column == 0 || qp->column + 1 > qp_line;
        if (plain && !(starts_line && (c == 'F' || c == '>'))) {
            char piece = static_cast<char>(c);
            qp_piece(qp, &piece, 1);
        } else {
            qp_escaped(qp, c);
        }
    }
}

void qp_end(QuotedPrintable *qp)
{
    qp_release(qp, true);
    // A soft break ends the physical line without adding a line end to the decoded text. After a
    // final LF the column is 0 and nothing is written.
    if (qp->column > 0)
        output_write(qp->out, "=\n", 2);
    qp->column = 0;
}

// ---- Header values ----------------------------------------------------------------------

void replace_controls(const char *utf8, char *out)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8);
    const unsigned char *end = p + strlen(utf8);
    while (p < end) {
        // A C1 control takes two bytes in UTF-8, so the input advances by the length found, while
        // the output always grows by three.
        size_t control = control_length(p, end);
        if (control > 0) {
            memcpy(out, utf8_replacement, 3);
            out += 3;
            p += control;
        } else {
            *out++ = static_cast<char>(*p++);
        }
    }
    *out = '\0';
}

// UTF-8 bytes in one encoded word: 39 bytes make 52 base64 characters, so a
// word of 64 characters fits a header line with its name.
static const size_t encoded_word_bytes = 39;

// A stray continuation byte counts as one, so a caller always moves forward.
static size_t utf8_length(unsigned char lead)
{
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

void write_encoded_words(Output *out, const char *utf8)
{
    size_t size = strlen(utf8);
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size) {
            size_t n = utf8_length(static_cast<unsigned char>(utf8[end]));
            // Each encoded word must hold whole characters. Fourteen characters of three bytes
            // split into 13 (39 bytes) and 1, never inside a character.
            if (end + n - start > encoded_word_bytes)
                break;
            end += n;
        }
        // A sequence cut short at the end of the text would carry end past the terminating zero.
        if (end > size)
            end = size;
        // The space makes the new line a continuation of the header. Readers drop white space
        // between adjacent encoded words, so it adds none to the value.
        if (start > 0)
            output_text(out, "\n ");
        output_text(out, "=?UTF-8?B?");
        base64_word(out, utf8 + start, end - start);
        output_text(out, "?=");
        start = end;
    }
}

void write_rfc2231_value(Output *out, const char *utf8)
{
    static const char hex[] = "0123456789ABCDEF";
    static const char specials[] = "()<>@,;:\\\"/[]?=*'% ";
    output_text(out, "UTF-8''");
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8); *p != '\0'; p++) {
        // Besides the usual specials, '*', the single quote and '%' are escaped because the
        // extended syntax uses them itself. Other bytes are escaped one by one, so a three-byte
        // character becomes three %XX groups.
        if (*p > 0x20 && *p < 0x7F && strchr(specials, *p) == nullptr) {
            output_write(out, p, 1);
        } else {
            char escape[3] = {'%', hex[*p >> 4], hex[*p & 0xF]};
            output_write(out, escape, 3);
        }
    }
}

// The test for zero is needed because strchr also finds the terminating zero of its string.
static bool is_atext(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c != '\0' && strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

bool is_dot_atom(const char *text)
{
    if (*text == '\0' || *text == '.')
        return false;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '.') {
            // A dot needs a character on both sides: "a.b" passes, while "a..b" and "a." fail here
            // and ".a" fails above. Reading p[1] stays within the string, as it is at most the
            // terminating zero.
            if (p[1] == '.' || p[1] == '\0')
                return false;
        } else if (!is_atext(static_cast<unsigned char>(*p))) {
            return false;
        }
    }
    return true;
}

// Text that is not a dot-atom goes between quotes, where a space may stay raw: "a b" keeps its
// space, and an empty ID becomes a bare pair of quotes.
void write_local_part(Output *out, const char *utf8)
{
    static const char hex[] = "0123456789ABCDEF";
    if (is_dot_atom(utf8)) {
        output_text(out, utf8);
        return;
    }
    output_write(out, "\"", 1);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8); *p != '\0'; p++) {
        if (*p == '"' || *p == '\\') {
            char pair[2] = {'\\', static_cast<char>(*p)};
            output_write(out, pair, 2);
        } else if (*p < 0x20 || *p >= 0x7F || *p == '%') {
            // The header stays ASCII: control characters, the bytes of
            // non-ASCII characters and the percent sign itself become %XX.
            char escape[3] = {'%', hex[*p >> 4], hex[*p & 0xF]};
            output_write(out, escape, 3);
        } else {
            output_write(out, p, 1);
        }
    }
    output_write(out, "\"", 1);
}
