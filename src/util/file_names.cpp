// File names that stay harmless where a file is copied: on Windows, where a
// device name opens the device whatever its extension, and under a web
// server, which runs a file as a program by any of its extensions.
#include <cstring>
#include <string>

#include "util/file_names.h"

// Extensions that some web server's handler runs as a program, wherever they stand in a name.
static const char *const handler_extensions[] = {
    "php",  "php2", "php3", "php4", "php5", "php6", "php7", "php8", "phtml", "pht",  "phar",   "phps",
    "cgi",  "fcgi", "pl",   "plx",  "pm",   "py",   "pyc",  "rb",    "sh",   "asp",  "aspx",   "asa",
    "ascx", "ashx", "asmx", "axd",  "cer",  "jsp",  "jspx", "jhtml", "shtml", "shtm", "stm",  "cfm",
    "cfml", "lasso", "htaccess"};

static bool equal_ignoring_case(const std::string &text, size_t start, size_t length, const char *word)
{
    if (length != strlen(word))
        return false;
    for (size_t i = 0; i < length; i++) {
        char c = text[start + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        if (c != word[i])
            return false;
    }
    return true;
}

// Returns whether the stem (the name up to its first dot, less trailing spaces) is a Windows device.
static bool is_device_stem(const std::string &name)
{
    size_t end = name.find('.');
    if (end == std::string::npos)
        end = name.size();
    while (end > 0 && name[end - 1] == ' ')
        end--;
    static const char *const devices[] = {"con", "prn", "aux", "nul"};
    for (const char *device : devices)
        if (equal_ignoring_case(name, 0, end, device))
            return true;
    if (end != 4 || name[3] < '1' || name[3] > '9')
        return false;
    return equal_ignoring_case(name, 0, 3, "com") || equal_ignoring_case(name, 0, 3, "lpt");
}

std::string portable_file_name(const std::string &name)
{
    std::string out = name;
    // Every extension but the last: the dot before a handler's becomes _.
    size_t last_dot = out.rfind('.');
    for (size_t dot = out.find('.'); dot != std::string::npos && dot < last_dot; dot = out.find('.', dot + 1)) {
        size_t end = out.find('.', dot + 1);
        for (const char *extension : handler_extensions)
            if (equal_ignoring_case(out, dot + 1, end - dot - 1, extension)) {
                out[dot] = '_';
                break;
            }
    }
    if (is_device_stem(out))
        out.insert(0, "_");
    return out;
}
