// Random states and version-4 identifiers.
//
// Every user of random numbers keeps its own state of four uint32 words for
// Marsaglia's xorshift128 generator (x, y, z, w): one step computes
// t = x ^ (x << 11), the new word r = w ^ (w >> 19) ^ t ^ (t >> 8), and the
// state becomes (y, z, w, r). A state belongs to one thread.
//
// A Uuid is four words drawn from such a state, with the version and variant
// bits of a version-4 identifier. Its text form, in lower-case hexadecimal:
//
//   w1 (8 digits) - w0 >> 16 (4) - w0 & 0xFFFF (4) - w3 >> 16 (4) - w3 & 0xFFFF (4) w2 (8)
//
// so the third group starts with "4" and the fourth with 8, 9, a or b.
#pragma once

#include <cstdint>

#include "cs_mstring.h"

#define RANDOM_STATE_WORDS 4
// The generator's start words (Marsaglia's x, y, z, w).
#define RANDOM_SEED_X 123456789u
#define RANDOM_SEED_Y 362436069u
#define RANDOM_SEED_Z 521288629u
#define RANDOM_SEED_W 88675123u

// Characters of the text form, without a NUL.
#define UUID_TEXT_LENGTH 36

struct Uuid {
    uint32_t w0;
    uint32_t w1;
    uint32_t w2;
    uint32_t w3;
};

// One xorshift128 step; returns the new word.
uint32_t RandomStateNext( uint32_t *state );
// The four start words, each XORed with v.
void RandomStateSeed( uint32_t *state, uint32_t v );
// RandomStateSeed with v = the low and high words of the UTC milliseconds
// since 1601 and of the high-resolution counter, XORed together.
void RandomStateSeedFromTime( uint32_t *state );

// Four steps r0 ... r3: w0 = r1 with bits 12 to 15 set to 0100, w1 = r0,
// w2 = r3, w3 = r2 with its top two bits set to 10.
Uuid UuidGenerate( uint32_t *state );
// The 36-character text form, written over text. A NULL text does nothing.
// 0/1.
int32_t UuidToMString( MString *text, const Uuid *uuid );
bool UuidIsEqual( const Uuid *a, const Uuid *b );
