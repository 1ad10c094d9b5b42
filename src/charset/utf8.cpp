// Well-formed UTF-8, as RFC 3629 defines it.
#include "charset/charset.h"

// Takes the length from the first byte and narrows the second byte's range after E0, ED, F0 and
// F4, which rules out overlong forms, surrogates and too large values without computing the code
// point.
size_t utf8_character_length(const unsigned char *bytes, size_t size)
{
    if (size == 0)
        return 0;
    unsigned char b = bytes[0];
    if (b < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        // E0 80 80 is overlong and ED A0 80 is U+D800; both fail on the second byte.
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (size < length || bytes[1] < low || bytes[1] > high)
        return 0;
    for (size_t i = 2; i < length; i++)
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
            return 0;
    return length;
}
