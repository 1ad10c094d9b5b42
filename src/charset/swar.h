// Scanning eight bytes at a time: tests on the bytes of one 64-bit word,
// for the loops that pass runs of plain bytes without looking at each.
#ifndef QUASTORN_CHARSET_SWAR_H
#define QUASTORN_CHARSET_SWAR_H

#include <cstdint>

// Eight bytes of one, and of 0x80.
const uint64_t swar_ones = 0x0101010101010101ull;
const uint64_t swar_highs = 0x8080808080808080ull;

// Returns nonzero when one of the eight bytes of the word is zero.
inline uint64_t swar_has_zero(uint64_t x)
{
    return (x - swar_ones) & ~x & swar_highs;
}

// Returns nonzero when one of the eight bytes of the word equals the byte.
inline uint64_t swar_has_byte(uint64_t x, unsigned char byte)
{
    return swar_has_zero(x ^ (swar_ones * byte));
}

// Returns nonzero when one of the eight bytes of the word is below the limit (at most 0x80).
inline uint64_t swar_has_below(uint64_t x, unsigned char limit)
{
    return (x - swar_ones * limit) & ~x & swar_highs;
}

// Returns the eight bytes at p as one word.
inline uint64_t swar_load(const void *p)
{
    uint64_t x;
    __builtin_memcpy(&x, p, 8);
    return x;
}

#endif
