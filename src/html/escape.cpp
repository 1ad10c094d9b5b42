// The escaping of stored data for each place of a page it may reach: element
// text, attribute values and the path segments of relative URLs.
#include "charset/utf8.h"
#include "html/html.h"

// Returns whether the character may never appear raw in a page: controls, C1 controls and noncharacters.
static bool is_forbidden(uint32_t c, bool keep_tab_and_lf)
{
    if (c < 0x20)
        return !(keep_tab_and_lf && (c == '\t' || c == '\n'));
    if (c >= 0x7F && c <= 0x9F)
        return true;
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// The ASCII bytes that pass through a context unchanged.
struct PlainBytes {
    bool bytes[128];
    template <typename Entity>
    explicit PlainBytes(Entity entity)
    {
        for (int b = 0; b < 128; b++)
            bytes[b] = b >= 0x20 && b < 0x7F && entity(static_cast<unsigned char>(b)) == nullptr;
    }
};

// Appends the text with each byte for which entity() gives a string replaced by it,
// and forbidden or malformed characters as U+FFFD.
template <typename Entity>
static void escape_with(std::string *out, const char *data, size_t size, bool keep_tab_and_lf, Entity entity)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    size_t i = 0, run = 0;
    // The ASCII bytes that pass unchanged, a table made once for each context.
    static const PlainBytes plain(entity);
    while (i < size) {
        unsigned char b = p[i];
        if (b < 0x80 && plain.bytes[b]) {
            i++;
            continue;
        }
        // Most Japanese text: three bytes from a lead that allows no overlong form, surrogate or noncharacter.
        if (b >= 0xE1 && b <= 0xEC && i + 2 < size && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
            i += 3;
            continue;
        }
        uint32_t code = 0;
        size_t length = utf8_decode(p + i, size - i, &code);
        if (b >= 0x80 && length > 0 && !is_forbidden(code, keep_tab_and_lf)) {
            i += length;   // a character that stays as it is, part of the run
            continue;
        }
        out->append(data + run, i - run);
        const char *name = b < 0x80 ? entity(b) : nullptr;
        if (name != nullptr)
            out->append(name);
        else if (length == 0 || is_forbidden(code, keep_tab_and_lf))
            out->append(utf8_replacement);
        else
            out->push_back(static_cast<char>(b));
        i += length == 0 ? 1 : length;
        run = i;
    }
    out->append(data + run, size - run);
}

void html_escape_text(std::string *out, const char *data, size_t size)
{
    escape_with(out, data, size, true, [](unsigned char b) -> const char * {
        switch (b) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        default: return nullptr;
        }
    });
}

void html_escape_attribute(std::string *out, const char *data, size_t size)
{
    escape_with(out, data, size, false, [](unsigned char b) -> const char * {
        switch (b) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&#39;";
        default: return nullptr;
        }
    });
}

void html_escape_url_segment(std::string *out, const char *data, size_t size)
{
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < size; i++) {
        unsigned char b = static_cast<unsigned char>(data[i]);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out->push_back(static_cast<char>(b));
        } else {
            out->push_back('%');
            out->push_back(hex[b >> 4]);
            out->push_back(hex[b & 15]);
        }
    }
}
