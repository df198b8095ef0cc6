// Distribution: a weighted choice among int32 values by a 32-bit random number.
// Structure templates pick what world generation places with it, books their
// skill, written spells their script.
//
// It is built by appending weighted values, then normalised once; after that
// it can only be mapped. Entry i covers the random numbers from the previous
// entry's high_limit + 1 (0 for the first) to its own high_limit. Before
// normalisation the limits are cumulative weights minus 1 (weights 1 and 3
// give 0 and 3); normalisation rescales them over the whole 32-bit range, the
// last one becoming UINT32_MAX, so that a uniform random number picks each
// value with a probability proportional to its weight.
//
// Serialized form (little-endian, appended to a byte array):
//
//   MArray  values        int32 count, int32 element size (8), then per entry
//                         uint32 high_limit, int32 value
//   uint8   normalized    0 or 1
//
// A deserialized distribution that claims to be normalised must end at
// UINT32_MAX, otherwise the input is refused: DistributionMap relies on it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"

struct DistributionValue {
    uint32_t high_limit;
    int32_t value;
};

struct Distribution {
    MArray values;  // DistributionValue, plain bytes
    bool normalized;
};

// Initializer, constructor, destructor, serializer, deserializer, copy, dumper,
// comparator and memory size of Distribution.
extern const ClassMethods distribution_class_methods;

void DistributionInit( Distribution *distribution );
// An empty, unnormalised distribution. Always 0.
int32_t DistributionCreate( Distribution *distribution );
void DistributionDestroy( Distribution *distribution );
int32_t DistributionCopy( Distribution *target, const Distribution *source );
bool DistributionIsEqual( const Distribution *a, const Distribution *b );
int32_t DistributionSerialize( const Distribution *distribution, MArray *bytes );
// Does not set *valid true on entry: the caller starting a read does.
int32_t DistributionDeserialize( Distribution *distribution, const MArray *bytes, int32_t *cursor, bool *valid );
// One line per entry with its range, its share and its value.
void DistributionDump( const Distribution *distribution, int32_t indentation, FILE *file );
int32_t DistributionMemorySize( const Distribution *distribution );

// Appends value with weight count. Weight 0 appends nothing; a negative weight
// or a normalised distribution is a fatal assertion. 0/1 (allocation).
int32_t DistributionAppendValue( Distribution *distribution, int32_t value, int32_t count );
// Rescales the limits over the 32-bit range and marks the distribution
// normalised. It must not be empty nor normalised already.
void DistributionNormalize( Distribution *distribution );
// The value of the first entry whose high_limit is at least random. The
// distribution must be normalised.
int32_t DistributionMap( const Distribution *distribution, uint32_t random );
