// The names under which attachments are written.
#include <algorithm>
#include <cstring>

#include "charset/utf8.h"
#include "html/html.h"

// Extensions of types that neither a browser nor a web server runs; an .exe is only data to both.
static const char *const inert_extensions[] = {
    "lzh", "lha", "zip", "arc", "zoo", "arj", "txt", "doc", "gif", "jpg", "jpeg", "png", "bmp",
    "mag", "mki", "pi",  "mid", "mod", "wav", "bin", "dat", "exe", "com",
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
    return name;
}
