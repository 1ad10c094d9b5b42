// The names under which attachments are written.
#include <algorithm>
#include <cstring>

#include "charset/utf8.h"
#include "html/html.h"
#include "util/file_names.h"

// Extensions that both Debian's /etc/mime.types (which Apache reads) and nginx's mime.types either
// map to a type no browser shows as a page, or (nginx) leave to its default type, application/octet-stream.
// Any other name, one the tables do not know included, would be sent with a type to guess from the
// bytes, or as a page: it gets .bin, which both map to application/octet-stream.
static const char *const inert_extensions[] = {
    "lzh",  // application/x-lzh
    "lha",  // application/x-lha
    "zip",  // application/zip
    "cab",  // application/vnd.ms-cab-compressed
    "gz",   // application/gzip
    "tar",  // application/x-tar
    "txt",  // text/plain
    "doc",  // application/msword
    "xls",  // application/vnd.ms-excel
    "rtf",  // application/rtf
    "gif",  // image/gif
    "jpg",  // image/jpeg
    "jpeg", // image/jpeg
    "png",  // image/png
    "bmp",  // image/bmp
    "tif",  // image/tiff
    "tiff", // image/tiff
    "mag",  // application/vnd.ecowin.chart
    "mid",  // audio/sp-midi, audio/midi
    "wav",  // audio/x-wav
    "mp3",  // audio/mpeg
    "bin",  // application/octet-stream
    "exe",  // application/x-msdos-program, application/octet-stream
    "com",  // application/x-msdos-program
};

static bool has_inert_extension(const std::string &name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot + 1);
    for (char &c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    for (const char *inert : inert_extensions)
        if (extension == inert)
            return true;
    return false;
}

const char *const *html_inert_extensions(size_t *count)
{
    *count = sizeof inert_extensions / sizeof inert_extensions[0];
    return inert_extensions;
}

std::string html_attachment_name(const char *utf8_name)
{
    std::string name;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8_name);
    const unsigned char *end = p + strlen(utf8_name);
    while (p < end) {
        size_t control = control_length(p, end);
        if (control > 0 || *p == '/' || *p == '\\') {
            name.push_back('_');
            p += control > 0 ? control : 1;
        } else {
            name.push_back(static_cast<char>(*p++));
        }
    }
    if (!name.empty() && name[0] == '.')
        name[0] = '_';
    if (name.empty())
        return "attachment.bin";
    if (!has_inert_extension(name))
        name += ".bin";
    return portable_file_name(name);
}
