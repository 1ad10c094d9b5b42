// The UTF-8 form of both streams: the program's texts and the message
// base's are converted from CP932, names the user gave are passed on as
// UTF-8 (a byte that is no part of a well-formed character becoming
// U+FFFD), and every CR LF becomes LF.  A CR waits for the byte after it,
// and a lead byte for its second byte, until the stream is drained: in the
// converter while the program's text goes on, in cr_waits across a name.  The
// result of one call is collected and handed on in as few pieces as its
// length allows, so that the stream's buffer sees large writes as it does
// without conversion.
#include <cstring>

#include "charset/charset.h"
#include "cli/cli.h"

namespace {

// The state of one stream's conversion.
struct Utf8Stream {
    TextConverter converter;
    bool cr_waits;
};

Utf8Stream streams[2];

// The converted bytes of the current call, handed on when full and at its end.
char staging[65536];
size_t staged = 0;

const char replacement[] = "\xEF\xBF\xBD";

// The stream and its sink, for the converter's callback.
struct Destination {
    Utf8Stream *stream;
    StreamSink sink;
};

void hand_on(StreamSink sink)
{
    if (staged > 0)
        sink(staging, staged);
    staged = 0;
}

void stage(StreamSink sink, const char *data, size_t size)
{
    while (size > 0) {
        if (staged == sizeof staging)
            hand_on(sink);
        size_t take = size < sizeof staging - staged ? size : sizeof staging - staged;
        memcpy(staging + staged, data, take);
        staged += take;
        data += take;
        size -= take;
    }
}

// Stages the converter's UTF-8, which has its lines as LF already.
void put_converted(void *context, const char *data, size_t size)
{
    stage(static_cast<Destination *>(context)->sink, data, size);
}

// Stages UTF-8 with each CR LF as LF; a CR at the end waits for the next byte.
void put_unix_lines(void *context, const char *data, size_t size)
{
    Destination *to = static_cast<Destination *>(context);
    if (size == 0)
        return;
    const char *end = data + size;
    if (to->stream->cr_waits) {
        to->stream->cr_waits = false;
        if (*data != '\n')
            stage(to->sink, "\r", 1);
    }
    while (data < end) {
        const char *cr = static_cast<const char *>(memchr(data, '\r', static_cast<size_t>(end - data)));
        if (cr == nullptr) {
            stage(to->sink, data, static_cast<size_t>(end - data));
            return;
        }
        if (cr + 1 == end) {
            stage(to->sink, data, static_cast<size_t>(cr - data));
            to->stream->cr_waits = true;
            return;
        }
        // A CR before LF is left out; a lone CR goes with the bytes before it.
        stage(to->sink, data, static_cast<size_t>(cr - data) + (cr[1] == '\n' ? 0 : 1));
        data = cr + 1;
    }
}

// Passes UTF-8 on, each byte that starts no well-formed character as U+FFFD.
void put_name(Destination *to, const char *data, size_t size)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(data);
    size_t start = 0;
    size_t i = 0;
    while (i < size) {
        size_t length = utf8_character_length(bytes + i, size - i);
        if (length > 0) {
            i += length;
            continue;
        }
        put_unix_lines(to, data + start, i - start);
        put_unix_lines(to, replacement, sizeof replacement - 1);
        i++;
        start = i;
    }
    put_unix_lines(to, data + start, size - start);
}

void utf8_put(StreamId stream, TextKind kind, const char *data, size_t size, StreamSink sink)
{
    Destination to = {&streams[stream], sink};
    TextConverter *converter = &to.stream->converter;
    if (kind == program_text) {
        if (to.stream->cr_waits) {
            to.stream->cr_waits = false;
            converter->has_carry = true;
            converter->carry = '\r';
        }
        converter_put(converter, data, size, put_converted, &to);
    } else {
        // A CR before a name waits for the name's first byte; a lead byte has lost its second byte.
        if (converter->has_carry && converter->carry == '\r') {
            converter->has_carry = false;
            to.stream->cr_waits = true;
        }
        converter_end(converter, put_unix_lines, &to);
        put_name(&to, data, size);
    }
    hand_on(sink);
}

void utf8_drain(StreamId stream, StreamSink sink)
{
    Destination to = {&streams[stream], sink};
    converter_end(&to.stream->converter, put_unix_lines, &to);
    if (to.stream->cr_waits) {
        to.stream->cr_waits = false;
        stage(sink, "\r", 1);
    }
    hand_on(sink);
}

}  // namespace

const StreamFilter utf8_stream_filter = {utf8_put, utf8_drain};

bool start_utf8_output()
{
    if (!cp932_init())
        return false;
    for (Utf8Stream &stream : streams) {
        converter_start(&stream.converter, false);
        stream.converter.unix_lines = true;
        stream.cr_waits = false;
    }
    set_stream_filter(&utf8_stream_filter);
    return true;
}
