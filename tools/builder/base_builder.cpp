/*
 * Turns message descriptions into the bytes of a two-file message base and writes them to disk.
 * build_base appends the text and attachment of each message to the .BBS bytes, notes where they
 * went in a copy of the message's fields, and has encode_record turn that copy into a 128-byte
 * record of the .IDX bytes. The position of a record in the index is thus the position of its
 * message in the vector. write_base then stores both strings under one base name. Strings are
 * copied byte for byte, so Japanese text has to go through sjis first.
 */
#include "base_builder.h"

#include <cerrno>
#include <cstdio>
#include <iconv.h>
#include <stdexcept>

// Overwrites count bytes in place, low byte first, and does not extend the record. Count may be at
// most 4, as the value has 32 bits.
static void put_le(std::string &record, size_t offset, uint32_t value, int count)
{
    for (int i = 0; i < count; i++)
        record[offset + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Text longer than the field is cut without notice, possibly inside a two-byte character. Shorter
// text leaves the zeros already there, and a text that fills the field gets no terminator.
static void put_text(std::string &record, size_t offset, const std::string &text, size_t size)
{
    for (size_t i = 0; i < size && i < text.size(); i++)
        record[offset + i] = text[i];
}

std::string encode_record(const RecordFields &f)
{
    // Fields follow one another without padding, the last ending at 124 + 4 = 128. Some numbers
    // start at odd offsets, such as 91, so they are written byte by byte.
    std::string record(128, '\0');
    put_text(record, 0, f.title, 51);
    put_le(record, 51, f.unused_byte, 1);
    put_le(record, 52, f.year, 1);
    put_le(record, 53, f.month, 1);
    put_le(record, 54, f.day, 1);
    put_le(record, 55, f.weekday, 1);
    put_le(record, 56, f.hour, 1);
    put_le(record, 57, f.minute, 1);
    put_le(record, 58, f.second, 1);
    put_text(record, 59, f.user_id, 10);
    put_text(record, 69, f.handle, 20);
    put_le(record, 89, f.flags, 2);
    put_le(record, 91, f.text_offset, 4);
    put_le(record, 95, f.text_length, 4);
    put_le(record, 99, f.binary_size, 4);
    put_text(record, 103, f.binary_name, 13);
    put_le(record, 116, f.binary_time, 4);
    put_le(record, 120, f.reply_to, 2);
    put_le(record, 122, f.download_count, 2);
    put_le(record, 124, f.unused_tail, 4);
    return record;
}

// Works on its own copy of the message. The size is not set here, because build_base takes it from
// the data.
Message with_attachment(Message m, const std::string &name, const std::string &data, uint32_t time)
{
    m.fields.flags |= binary_flag;
    m.fields.binary_name = name;
    m.fields.binary_time = time;
    m.binary = data;
    return m;
}

BaseBytes build_base(const std::vector<Message> &messages)
{
    BaseBytes base;
    for (const Message &m : messages) {
        // A copy, so the caller's messages stay unchanged. The keep flags preserve the caller's
        // own values, even ones that disagree with the data.
        RecordFields f = m.fields;
        // The offset is read before the text is appended: after a first message with 100 bytes of
        // text and 43 of attachment, the second starts at 143.
        if (!m.keep_offset)
            f.text_offset = static_cast<uint32_t>(base.bbs.size());
        if (!m.keep_text_length)
            f.text_length = static_cast<uint32_t>(m.text.size());
        // Without attachment data the size in the fields is kept as given, whatever the flag says.
        if (!m.keep_binary_size && !m.binary.empty())
            f.binary_size = static_cast<uint32_t>(m.binary.size());
        base.bbs += m.text;
        base.bbs += m.binary;
        base.idx += encode_record(f);
    }
    return base;
}

bool write_file(const std::string &path, const std::string &bytes)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. It also reports
    // errors in flushing buffered bytes.
    return fclose(file) == 0 && ok;
}

bool write_base(const std::string &base_name, const BaseBytes &base)
{
    // If the index cannot be written the .BBS file is not attempted. If the second write fails,
    // the index stays on disk.
    return write_file(base_name + ".IDX", base.idx) && write_file(base_name + ".BBS", base.bbs);
}

std::string sjis(const std::string &utf8)
{
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv_open CP932");
    // Twice the input plus a reserve is ample for the result, and it keeps the buffer non-empty
    // for an empty input.
    std::string out(utf8.size() * 2 + 16, '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t in_left = utf8.size();
    char *to = &out[0];
    size_t out_left = out.size();
    size_t r = iconv(cd, &in, &in_left, &to, &out_left);
    // Closed before the result is checked, so the exception below does not leak the descriptor.
    iconv_close(cd);
    if (r == static_cast<size_t>(-1))
        throw std::runtime_error("text does not convert to Shift-JIS: " + utf8);
    // iconv lowered out_left by the bytes it wrote, so the difference is the length of the result.
    out.resize(out.size() - out_left);
    return out;
}
