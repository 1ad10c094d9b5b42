// Base64 with lines of 76 characters, fed in pieces of any size.
#include "export/base64.h"

#include <cstdint>
#include <cstring>

// Turns bytes that arrive in pieces of any size into base64 text and hands it to an Output. The
// encoder carries what must survive between calls: up to two bytes that don't yet make a group of
// three, and the length of the open line. A body runs from base64_start through base64_put calls
// to base64_end, which writes the padded tail. Whole groups go through encode_groups and its
// lookup table, the tail through encode_tail.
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
        // line_length is a multiple of 4 below 76 here, so room is 1 to 19 and each turn makes
        // progress.
        size_t room = static_cast<size_t>(base64_line - encoder->line_length) / 4;
        size_t take = groups < room ? groups : room;
        for (const unsigned char *last = in + 3 * take; in < last; in += 3, out += 4) {
            // "Man" gives 0x4D616E: the upper 12 bits, 0x4D6, look up "TW" and the lower, 0x16E,
            // "Fu".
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
    // The missing bytes count as zero bits: "M" alone gives "TQ==", "Ma" gives "TWE=".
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
    // Held bytes come first in the stream, so they are completed before the bulk loop. Afterwards
    // either the input is used up or nothing is pending.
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
    // At most 54 line ends fall among 1024 groups: one after the first group if the line stood at
    // 72, then one per 19 groups.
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
    // A line that has just been filled already got its newline from encode_groups, so an empty
    // body or one ending on a full line gets no second one.
    if (encoder->line_length > 0 || n > 0)
        output_write(encoder->out, "\n", 1);
    encoder->line_length = 0;
}

void base64_sink(void *encoder, const char *data, size_t size)
{
    base64_put(static_cast<Base64Encoder *>(encoder), data, size);
}

void base64_word(Output *out, const char *data, size_t size)
{
    Base64Encoder encoder;
    base64_start(&encoder, out);
    base64_put(&encoder, data, size);
    char tail[4] = {};
    // The tail is written here because base64_end would add a newline.
    output_write(out, tail, encode_tail(encoder.pending, encoder.pending_count, tail));
}
