// The pieces of both formats: JSON string escapes, base64, mail body text
// with mboxrd quoting, RFC 2047 encoded words, RFC 2231 parameter values and
// the local part of the sender's address.
#include <cstring>

#include "charset/json_bytes.h"
#include "export/export.h"

// ---- JSON ----------------------------------------------------------------------

// Bytes that never pass a JSON string unescaped; 0xC2 only begins a C1
// control character when the next byte is 0x80 to 0x9F.
struct JsonBytes {
    bool special[256];
    JsonBytes() : special()
    {
        for (int b = 0; b < 0x20; b++)
            special[b] = true;
        special[0x22] = special[0x5C] = special[0x7F] = special[0xC2] = true;  // quote, backslash, DEL
    }
};
static const JsonBytes json_bytes;

void json_escape(Output *out, const char *data, size_t size)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *end = p + size;
    while (p < end) {
        const unsigned char *run = p;
        // Whole words of eight plain bytes pass without a look at each byte;
        // a word with a byte below 0x20 or a special one is looked at bytewise.
        while (end - p >= 8 && (swar_json_special(swar_load(p)) | swar_has_byte(swar_load(p), 0xC2)) == 0)
            p += 8;
        while (p < end && !json_bytes.special[*p])
            p++;
        output_write(out, run, static_cast<size_t>(p - run));
        if (p == end)
            break;
        unsigned char b = *p;
        bool c1 = b == 0xC2 && p + 1 < end && p[1] >= 0x80 && p[1] <= 0x9F;
        if (b == 0xC2 && !c1) {
            output_write(out, p, 1);
            p++;
            continue;
        }
        char escape[8];
        size_t length = json_escape_byte(c1 ? p[1] : b, escape);
        output_write(out, escape, length);
        p += c1 ? 2 : 1;
    }
}

// ---- Base64 ----------------------------------------------------------------------

static const char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const int base64_line = 76;

void base64_start(Base64Encoder *encoder, Output *out)
{
    encoder->out = out;
    encoder->pending_count = 0;
    encoder->line_length = 0;
}

// The two characters of every 12-bit value, so that a group of three bytes takes two lookups.
struct Base64Pairs {
    char pair[4096][2];
    Base64Pairs()
    {
        for (int v = 0; v < 4096; v++) {
            pair[v][0] = base64_alphabet[v >> 6];
            pair[v][1] = base64_alphabet[v & 0x3F];
        }
    }
};
static const Base64Pairs base64_pairs;

// Encodes whole groups of three bytes into out; returns the characters written, line ends included.
static size_t encode_groups(Base64Encoder *encoder, const unsigned char *in, size_t groups, char *out)
{
    char *start = out;
    while (groups > 0) {
        size_t room = static_cast<size_t>(base64_line - encoder->line_length) / 4;
        size_t take = groups < room ? groups : room;
        for (const unsigned char *last = in + 3 * take; in < last; in += 3, out += 4) {
            uint32_t v = static_cast<uint32_t>(in[0]) << 16 | static_cast<uint32_t>(in[1]) << 8 | in[2];
            memcpy(out, base64_pairs.pair[v >> 12], 2);
            memcpy(out + 2, base64_pairs.pair[v & 0xFFF], 2);
        }
        groups -= take;
        encoder->line_length += static_cast<int>(4 * take);
        if (encoder->line_length == base64_line) {
            *out++ = '\n';
            encoder->line_length = 0;
        }
    }
    return static_cast<size_t>(out - start);
}

// Encodes the last one or two bytes with padding into out; returns 4, or 0 when there are none.
static size_t encode_tail(const unsigned char *pending, int count, char *out)
{
    if (count == 0)
        return 0;
    uint32_t v = static_cast<uint32_t>(pending[0]) << 16 | (count == 2 ? static_cast<uint32_t>(pending[1]) << 8 : 0);
    out[0] = base64_alphabet[v >> 18];
    out[1] = base64_alphabet[v >> 12 & 0x3F];
    out[2] = count == 2 ? base64_alphabet[v >> 6 & 0x3F] : '=';
    out[3] = '=';
    return 4;
}

void base64_put(Base64Encoder *encoder, const char *data, size_t size)
{
    const unsigned char *in = reinterpret_cast<const unsigned char *>(data);
    while (size > 0 && encoder->pending_count > 0) {
        encoder->pending[encoder->pending_count++] = *in++;
        size--;
        if (encoder->pending_count == 3) {
            char out[8];
            output_write(encoder->out, out, encode_groups(encoder, encoder->pending, 1, out));
            encoder->pending_count = 0;
        }
    }
    const size_t piece_groups = 1024;
    char out[piece_groups * 4 + piece_groups / 19 + 2];
    while (size >= 3) {
        size_t groups = size / 3 < piece_groups ? size / 3 : piece_groups;
        output_write(encoder->out, out, encode_groups(encoder, in, groups, out));
        in += groups * 3;
        size -= groups * 3;
    }
    for (size_t i = 0; i < size; i++)
        encoder->pending[encoder->pending_count++] = in[i];
}

void base64_end(Base64Encoder *encoder)
{
    char tail[4] = {};
    size_t n = encode_tail(encoder->pending, encoder->pending_count, tail);
    output_write(encoder->out, tail, n);
    encoder->pending_count = 0;
    if (encoder->line_length > 0 || n > 0)
        output_write(encoder->out, "\n", 1);
    encoder->line_length = 0;
}

// ---- Mail text ----------------------------------------------------------------------

static const char from_word[] = "From ";
static const int from_word_length = 5;

void mail_text_start(MailText *text, Output *out, Base64Encoder *encoder)
{
    text->out = out;
    text->encoder = encoder;
    text->after_cr = false;
    text->line_start = true;
    text->ends_with_lf = false;
    text->empty = true;
    text->quote_depth = 0;
    text->from_matched = 0;
}

static void mail_emit(MailText *text, const char *data, size_t size)
{
    if (size == 0)
        return;
    if (text->encoder != nullptr)
        base64_put(text->encoder, data, size);
    else
        output_write(text->out, data, size);
    text->empty = false;
    text->ends_with_lf = data[size - 1] == '\n';
}

// Writes the held-back start of the line, with one more '>' when it is a From line.
static void release_line_start(MailText *text, bool quote)
{
    text->line_start = false;
    uint64_t depth = text->quote_depth + (quote ? 1 : 0);
    if (depth == 0 && text->from_matched == 0)
        return;
    char run[256];
    memset(run, '>', sizeof run);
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

void mail_text_put(void *sink, const char *data, size_t size)
{
    MailText *text = static_cast<MailText *>(sink);
    const char *end = data + size;
    const char *run = data;
    for (const char *p = data; p < end; p++) {
        if (!text->line_start) {
            // Inside a line only a CR or LF matters.
            const char *q = p;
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
        if (text->line_start && text->encoder == nullptr && c != '\r' && c != '\n') {
            // Still deciding whether this line is a From line: hold the byte back.
            if (c == '>' && text->from_matched == 0) {
                text->quote_depth++;
                run = p + 1;
                continue;
            }
            if (c == from_word[text->from_matched]) {
                text->from_matched++;
                run = p + 1;
                if (text->from_matched == from_word_length)
                    release_line_start(text, true);
                continue;
            }
            release_line_start(text, false);
            run = p;
        }
        if (c == '\r' || c == '\n') {
            mail_emit(text, run, static_cast<size_t>(p - run));
            run = p + 1;
            bool second_of_pair = c == '\n' && text->after_cr;
            text->after_cr = c == '\r';
            if (second_of_pair)
                continue;
            if (text->line_start && (text->quote_depth > 0 || text->from_matched > 0))
                release_line_start(text, false);
            mail_emit(text, "\n", 1);
            text->line_start = true;
            continue;
        }
        text->after_cr = false;
        text->line_start = false;
    }
    mail_emit(text, run, static_cast<size_t>(end - run));
}

void mail_text_end(MailText *text)
{
    if (text->line_start && (text->quote_depth > 0 || text->from_matched > 0))
        release_line_start(text, false);
    if (!text->empty && !text->ends_with_lf)
        mail_emit(text, "\n", 1);
}

// ---- Header values ----------------------------------------------------------------------

// UTF-8 bytes in one encoded word: 39 bytes make 52 base64 characters, so a
// word of 64 characters fits a header line with its name.
static const size_t encoded_word_bytes = 39;

// Appends the bytes as base64 without line breaks (a word never fills a 76-character line).
static void write_base64_word(Output *out, const char *data, size_t size)
{
    Base64Encoder encoder;
    base64_start(&encoder, out);
    base64_put(&encoder, data, size);
    char tail[4] = {};
    output_write(out, tail, encode_tail(encoder.pending, encoder.pending_count, tail));
}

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
            if (end + n - start > encoded_word_bytes)
                break;
            end += n;
        }
        if (end > size)
            end = size;
        if (start > 0)
            output_text(out, "\n ");
        output_text(out, "=?UTF-8?B?");
        write_base64_word(out, utf8 + start, end - start);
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
        if (*p > 0x20 && *p < 0x7F && strchr(specials, *p) == nullptr) {
            output_write(out, p, 1);
        } else {
            char escape[3] = {'%', hex[*p >> 4], hex[*p & 0xF]};
            output_write(out, escape, 3);
        }
    }
}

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
            if (p[1] == '.' || p[1] == '\0')
                return false;
        } else if (!is_atext(static_cast<unsigned char>(*p))) {
            return false;
        }
    }
    return true;
}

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
