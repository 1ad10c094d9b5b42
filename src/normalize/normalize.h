// The one text normalisation of every search over the boards: NFKC, then each
// character's lower case form as JavaScript's toLowerCase gives it, with the
// final sigma folded to sigma.  A browser gets the same text from
//   text.normalize('NFKC').toLowerCase().replace(/\u03c2/g, '\u03c3')
// so that an index written here and a query typed there agree.
#ifndef QUASTORN_NORMALIZE_H
#define QUASTORN_NORMALIZE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Returns the normalised form of UTF-8 text; bytes that are no UTF-8 count as U+FFFD.
std::string normalize_text(const char *utf8, size_t size);
// Appends the normalised form of UTF-8 text to out, as normalize_text returns it.
void append_normalized_text(const char *utf8, size_t size, std::string *out);

// Returns the normalised form of UTF-8 text held in a string.
inline std::string normalize_text(const std::string &utf8)
{
    return normalize_text(utf8.data(), utf8.size());
}

// Splits UTF-8 text into its code points, each byte that starts no UTF-8 sequence as U+FFFD.
std::vector<int32_t> utf8_code_points(const char *utf8, size_t size);

// Appends the UTF-8 form of one code point.
void append_utf8(int32_t code_point, std::string *out);

// Returns how many code points the UTF-8 text holds, counting as utf8_code_points does.
size_t utf8_length(const char *utf8, size_t size);

#endif
