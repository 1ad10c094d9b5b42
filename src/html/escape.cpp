// The escaping of stored data for each place of a page it may reach: element
// text, attribute values and the path segments of relative URLs.
#include "html/html.h"

static const char replacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Returns the length of the well-formed UTF-8 character at data, or 0 when the bytes are none; sets *code.
static inline size_t utf8_character(const unsigned char *data, size_t size, uint32_t *code)
{
    unsigned char b = data[0];
    size_t length;
    uint32_t c, minimum;
    if (b < 0x80) {
        *code = b;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2, c = b & 0x1F, minimum = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, c = b & 0x0F, minimum = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, c = b & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (size < length)
        return 0;
    for (size_t i = 1; i < length; i++) {
        if ((data[i] & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (data[i] & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *code = c;
    return length;
}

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
        size_t length = utf8_character(p + i, size - i, &code);
        if (b >= 0x80 && length > 0 && !is_forbidden(code, keep_tab_and_lf)) {
            i += length;   // a character that stays as it is, part of the run
            continue;
        }
        out->append(data + run, i - run);
        const char *name = b < 0x80 ? entity(b) : nullptr;
        if (name != nullptr)
            out->append(name);
        else if (length == 0 || is_forbidden(code, keep_tab_and_lf))
            out->append(replacement);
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
