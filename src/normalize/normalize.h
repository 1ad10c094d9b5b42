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

// Returns the first offset past the code point at at where the normal form splits: the normal form
// of the text is that of the bytes before it followed by that of the bytes from it.  at must begin a
// code point as the text decodes from its start (an ASCII byte always does); size when none follows.
size_t next_normalization_break(const char *utf8, size_t size, size_t at);

// A place where the normal form splits: the stored bytes between two places have for normal form
// the normalised bytes between them.
struct NormalPlace {
    size_t stored;
    size_t normalized;
};

// Appends the normal form of the text to out, as append_normalized_text does, and to places every
// place where it splits (offsets into the text and into out), the start and the end included.
void append_normalized_places(const char *utf8, size_t size, std::string *out, std::vector<NormalPlace> *places);

// Appends the search form of the stretch of text from at in which each code point has one of its own,
// whatever stands around it, and returns the stretch's end: the furthest place between two plain code
// points (or size) up to which every code point is such a one (no NUL: its search form is a space); at
// itself where there is none.  With places, appends the place after each of its code points (offsets into
// the text and into out), as append_normalized_places finds them.  at must be 0, or a place between two
// plain code points, or one that next_normalization_break returns.
size_t append_simple_stretch(const char *utf8, size_t size, size_t at, std::string *out,
                             std::vector<NormalPlace> *places);

// Turns every NUL of a normalised text into a space, from byte from on: the database's search form,
// as its tokenizers take a NUL for the end of a text.
void nul_as_space(std::string *normalized, size_t from = 0);

// Returns the code point that begins at *at and moves *at past it, a byte that starts no UTF-8
// sequence as one U+FFFD, as utf8_code_points splits the text.
int32_t utf8_next_code_point(const char *utf8, size_t size, size_t *at);

// Splits UTF-8 text into its code points, each byte that starts no UTF-8 sequence as U+FFFD.
std::vector<int32_t> utf8_code_points(const char *utf8, size_t size);

// Appends the UTF-8 form of one code point.
void append_utf8(int32_t code_point, std::string *out);

// Returns how many code points the UTF-8 text holds, counting as utf8_code_points does.
size_t utf8_length(const char *utf8, size_t size);

#endif
