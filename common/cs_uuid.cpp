/*
 * Generates pseudo-random numbers with an xorshift128 step over a four-word state that the caller
 * owns and passes to every call. It seeds that state from a value or from the clock, and builds
 * version-4 identifiers from four successive steps. The identifiers can be printed as hyphenated
 * hexadecimal or compared word by word.
 */
#include "cs_uuid.h"

#include "cs_error.h"
#include "cs_time.h"

static const error_module_t error_module[] = { "common\\cs_uuid.cpp" };

uint32_t RandomStateNext( uint32_t *state ) {
    uint32_t t = state[ 0 ] ^ ( state[ 0 ] << 11 );
    uint32_t w = state[ 3 ];
    uint32_t r = w ^ ( w >> 19 ) ^ t ^ ( t >> 8 );
    state[ 0 ] = state[ 1 ];
    state[ 1 ] = state[ 2 ];
    state[ 2 ] = w;
    state[ 3 ] = r;
    return r;
}

void RandomStateSeed( uint32_t *state, uint32_t v ) {
    state[ 0 ] = v ^ RANDOM_SEED_X;
    state[ 1 ] = v ^ RANDOM_SEED_Y;
    state[ 2 ] = v ^ RANDOM_SEED_Z;
    state[ 3 ] = v ^ RANDOM_SEED_W;
}

void RandomStateSeedFromTime( uint32_t *state ) {
    uint64_t milliseconds = GetUtcTimeAsEpoch();
    uint64_t count = (uint64_t)MTimeGetCount();
    // Folds the clock and the counter into 32 bits by XORing all four halves, so a change in any
    // half changes the seed.
    uint32_t v = (uint32_t)milliseconds ^ (uint32_t)( milliseconds >> 32 ) ^ (uint32_t)count ^ (uint32_t)( count >> 32 );
    RandomStateSeed( state, v );
}

Uuid UuidGenerate( uint32_t *state ) {
    uint32_t r0 = RandomStateNext( state );
    uint32_t r1 = RandomStateNext( state );
    uint32_t r2 = RandomStateNext( state );
    uint32_t r3 = RandomStateNext( state );
    Uuid uuid;
    // Example: r1 = 0xFFFFFFFF gives w0 = 0xFFFF4FFF, whose low half prints as the third group
    // "4fff".
    uuid.w0 = ( r1 & ~0x0000F000u ) | 0x00004000u;
    uuid.w1 = r0;
    uuid.w2 = r3;
    uuid.w3 = ( r2 & ~0xC0000000u ) | 0x80000000u;
    return uuid;
}

int32_t UuidToMString( MString *text, const Uuid *uuid ) {
    if ( text == NULL ) {
        return SUCCESS;
    }
    if ( MStringPrintf2( true, text, "%08x-%04x-%04x-%04x-%04x%08x", (unsigned)uuid->w1, (unsigned)( uuid->w0 >> 16 ),
                         (unsigned)( uuid->w0 & 0xFFFFu ), (unsigned)( uuid->w3 >> 16 ),
                         (unsigned)( uuid->w3 & 0xFFFFu ), (unsigned)uuid->w2 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool UuidIsEqual( const Uuid *a, const Uuid *b ) {
    return a->w0 == b->w0 && a->w1 == b->w1 && a->w2 == b->w2 && a->w3 == b->w3;
}
