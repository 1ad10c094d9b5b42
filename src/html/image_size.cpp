// The size of a GIF, PNG, BMP or JPEG image, read from its header alone: no
// pixel is decoded, and only the bytes given are looked at.
#include <algorithm>

#include "html/html.h"

namespace {

uint32_t big_endian(const unsigned char *bytes, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; i++)
        value = value << 8 | bytes[i];
    return value;
}

bool starts_with(const unsigned char *data, size_t size, const char *magic, size_t length)
{
    return size >= length && std::equal(magic, magic + length, reinterpret_cast<const char *>(data));
}

bool take(uint32_t width, uint32_t height, ImageSize *out)
{
    if (width == 0 || height == 0 || width > html_image_side_limit || height > html_image_side_limit)
        return false;
    out->width = width;
    out->height = height;
    return true;
}

// JPEG: the markers from the start of the image up to the first start of a frame, which gives the size.
bool jpeg_size(const unsigned char *data, size_t size, ImageSize *out)
{
    size_t at = 2;
    while (at + 1 < size) {
        if (data[at] != 0xFF)
            return false;
        unsigned char marker = data[at + 1];
        if (marker == 0xFF) {   // a fill byte before the marker
            at++;
            continue;
        }
        at += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))   // markers without a segment
            continue;
        if (marker == 0xD9 || marker == 0xDA || at + 2 > size)    // the end, or the scan before any frame
            return false;
        uint32_t length = big_endian(data + at, 2);
        if (length < 2)
            return false;
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 7 || at + 7 > size)
                return false;
            return take(big_endian(data + at + 5, 2), big_endian(data + at + 3, 2), out);
        }
        at += length;
    }
    return false;
}

}  // namespace

bool html_image_size(const char *bytes, size_t size, ImageSize *out)
{
    const unsigned char *data = reinterpret_cast<const unsigned char *>(bytes);
    if (starts_with(data, size, "GIF87a", 6) || starts_with(data, size, "GIF89a", 6))
        return size >= 10 && take(decode_le(data + 6, 2), decode_le(data + 8, 2), out);
    if (starts_with(data, size, "\x89PNG\r\n\x1A\n", 8))
        return size >= 24 && big_endian(data + 8, 4) == 13 && starts_with(data + 12, size - 12, "IHDR", 4) &&
               take(big_endian(data + 16, 4), big_endian(data + 20, 4), out);
    if (starts_with(data, size, "BM", 2)) {
        if (size < 18)
            return false;
        uint32_t header = decode_le(data + 14, 4);
        if (header == 12)   // the OS/2 header: 16-bit sides
            return size >= 22 && take(decode_le(data + 18, 2), decode_le(data + 20, 2), out);
        if (header < 40 || size < 26)
            return false;
        int32_t width = static_cast<int32_t>(decode_le(data + 18, 4));
        int32_t height = static_cast<int32_t>(decode_le(data + 22, 4));
        // A negative height is an image stored top row first.
        uint32_t rows = height < 0 ? 0u - static_cast<uint32_t>(height) : static_cast<uint32_t>(height);
        return width > 0 && take(static_cast<uint32_t>(width), rows, out);
    }
    if (starts_with(data, size, "\xFF\xD8", 2))
        return jpeg_size(data, size, out);
    return false;
}
