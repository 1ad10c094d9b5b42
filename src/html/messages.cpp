// What the archive takes from an index record: the converted fields, the
// validity of the posting time and the names under which attachments are
// written.
#include <algorithm>
#include <cstring>

#include "base/binary_files.h"
#include "base/dates.h"
#include "charset/utf8.h"
#include "html/html.h"

uint64_t html_message_from_header(HtmlMessage *message, int32_t number, const MessageHeader *header)
{
    uint64_t replaced = 0;
    message->number = number;
    convert_field(header->title, message->title, &replaced);
    convert_field(header->handle, message->handle, &replaced);
    convert_field(header->user_id, message->user_id, &replaced);
    message->posted = header->posted;
    message->posted_valid = posted_is_valid(&header->posted);
    message->logically_deleted = header->logically_deleted != 0;
    message->physically_deleted = header->physically_deleted != 0;
    message->reply_to = header->reply_to;
    message->text_offset = header->text_offset;
    message->text_length = header->text_length;
    message->has_attachment = header->has_binary != 0;
    message->attachment_offset = static_cast<uint64_t>(header->text_offset) + header->text_length;
    message->attachment_size = message->has_attachment ? header->binary_size : 0;
    message->attachment_time = message->has_attachment ? header->binary_time : 0;
    message->attachment_name[0] = '\0';
    if (message->has_attachment)
        convert_field(last_name_component(header->binary_name), message->attachment_name, &replaced);
    return replaced;
}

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
