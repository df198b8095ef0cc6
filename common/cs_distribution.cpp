/*
 * Keeps a weighted choice among int32 values as an array of entries, each pairing a cumulative
 * upper limit with its value. Values are appended with their weights first. DistributionNormalize
 * then rescales the limits once over the 32-bit range, and only after that may DistributionMap
 * turn a random number into a value. The normalized flag enforces this order through assertions,
 * and it travels with the array through copy, comparison, serialization and dump. The remaining
 * functions are the class operations that distribution_class_methods hands to the generic class
 * machinery.
 */
#include "cs_distribution.h"

#include "cs_error.h"
#include "cs_mstream.h"

static const error_module_t error_module[] = { "common\\cs_distribution.cpp" };

#define DISTRIBUTION_RANGE 4294967296.0  // 2^32, the random numbers mapped

void DistributionInit( Distribution *distribution ) {
    MArrayInit( &distribution->values );
    // A fresh distribution must be unnormalised, because DistributionAppendValue asserts that it
    // is.
    distribution->normalized = false;
}

int32_t DistributionCreate( Distribution *distribution ) {
    MArrayCreate( &distribution->values, (int32_t)sizeof( DistributionValue ), NULL );
    distribution->normalized = false;
    return SUCCESS;
}

void DistributionDestroy( Distribution *distribution ) {
    MArrayDestroy( &distribution->values );
    distribution->normalized = false;
}

int32_t DistributionCopy( Distribution *target, const Distribution *source ) {
    if ( MArrayCopy( &target->values, &source->values ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The flag is copied only once the values have copied, so a failed copy leaves
    // target->normalized as it was.
    target->normalized = source->normalized;
    return SUCCESS;
}

bool DistributionIsEqual( const Distribution *a, const Distribution *b ) {
    // Equal limits are not enough: an unnormalised and a normalised array with the same entries
    // compare unequal.
    return MArrayIsEqual( &a->values, &b->values ) && a->normalized == b->normalized;
}

int32_t DistributionSerialize( const Distribution *distribution, MArray *bytes ) {
    uint8_t normalized = distribution->normalized ? 1 : 0;
    // The flag byte is written after the array, the order the deserializer reads them in. If the
    // array fails, the flag is never appended.
    if ( MArraySerialize( &distribution->values, bytes ) != SUCCESS || MArrayAppend( bytes, &normalized ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t DistributionDeserialize( Distribution *distribution, const MArray *bytes, int32_t *cursor, bool *valid ) {
    if ( MArrayDeserialize( &distribution->values, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Refused input is reported through *valid with SUCCESS. The return value 1 is kept for
    // failures of the array reader itself.
    if ( !*valid ) {
        return SUCCESS;
    }
    // At least one byte must remain for the flag.
    if ( bytes->nb_elements - *cursor < 1 ) {
        *valid = false;
        return SUCCESS;
    }
    uint8_t normalized = ( (const uint8_t *)bytes->elements )[ *cursor ];
    *cursor += 1;
    // Only 0 and 1 are accepted, so a stray byte such as 2 is refused instead of being taken as
    // true.
    if ( normalized > 1 ) {
        *valid = false;
        return SUCCESS;
    }
    distribution->normalized = normalized == 1;
    if ( distribution->normalized ) {
        // Mapping walks until a limit covers the random number: only a last
        // limit of UINT32_MAX guarantees that one does.
        const DistributionValue *last = (const DistributionValue *)MArrayGetLast( &distribution->values );
        // A NULL last entry means the array holds no entries, and such an array claiming to be
        // normalised is refused too.
        if ( last == NULL || last->high_limit != UINT32_MAX ) {
            *valid = false;
        }
    }
    return SUCCESS;
}

static int32_t DistributionDumpToStream( const void *record, int32_t indentation, MStream *stream, MString *error ) {
    const Distribution *distribution = (const Distribution *)record;
    if ( MStreamWriteSpaces( stream, indentation, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t count = MArraySize( &distribution->values );
    if ( count == 0 ) {
        return SUCCESS;
    }
    // Before normalisation, total is the sum of the weights: weights 1 and 3 give limits 0 and 3,
    // so total is 4 and the lines read 1 / 4 and 3 / 4. It is kept in 64 bits because a normalised
    // last limit plus one is 2^32.
    uint64_t total = (uint64_t)MARRAY_AT( &distribution->values, DistributionValue, count - 1 ).high_limit + 1;
    uint64_t low = 0;
    for ( int32_t i = 0; i < count; i++ ) {
        const DistributionValue *entry = &MARRAY_AT( &distribution->values, DistributionValue, i );
        uint64_t high = entry->high_limit;
        // Each entry covers low..high inclusive, hence the + 1.
        uint64_t width = high - low + 1;
        int32_t result;
        if ( distribution->normalized ) {
            // Normalised shares are measured against 2^32: a width of 2^30 prints 25 %.
            result = MStreamWritePrintf( stream, error, "[ %2d ] : [ %10u .. %10u ] ( %3.4lf %% ) -> %d\n", (int)i,
                                         (unsigned)low, (unsigned)high, 100.0 * (double)width / DISTRIBUTION_RANGE,
                                         (int)entry->value );
        } else {
            result = MStreamWritePrintf( stream, error, "[ %2d ] : [ %2d .. %2d ] ( %2d / %2d = %3.4lf %% ) -> %d\n",
                                         (int)i, (int)low, (int)high, (int)width, (int)total,
                                         100.0 * (double)width / (double)total, (int)entry->value );
        }
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // The next entry starts just past this limit. After a normalised last entry, low reaches
        // 2^32, which is never printed.
        low = high + 1;
    }
    return SUCCESS;
}

void DistributionDump( const Distribution *distribution, int32_t indentation, FILE *file ) {
    StreamDumpWrapper( DistributionDumpToStream, distribution, indentation, file );
}

int32_t DistributionMemorySize( const Distribution *distribution ) {
    // The embedded MArray's size comes from MArrayMemorySize, so the struct is counted without it
    // to avoid counting it twice.
    return (int32_t)( sizeof( Distribution ) - sizeof( MArray ) ) + MArrayMemorySize( &distribution->values );
}

const ClassMethods distribution_class_methods = {
    CLASS_METHOD( initializer, DistributionInit ),
    CLASS_METHOD( constructor, DistributionCreate ),
    CLASS_METHOD( destructor, DistributionDestroy ),
    CLASS_METHOD( serializer, DistributionSerialize ),
    CLASS_METHOD( deserializer, DistributionDeserialize ),
    CLASS_METHOD( copy_operator, DistributionCopy ),
    CLASS_METHOD( dumper, DistributionDump ),
    CLASS_METHOD( comparator, DistributionIsEqual ),
    CLASS_METHOD( memory_size, DistributionMemorySize ),
};

int32_t DistributionAppendValue( Distribution *distribution, int32_t value, int32_t count ) {
    // A zero weight adds no entry, so that value can never be mapped. The check also runs before
    // the assertions, so count 0 is accepted even after normalisation.
    if ( count == 0 ) {
        return SUCCESS;
    }
    M_ASSERT( count >= 1 );
    M_ASSERT( ! distribution->normalized );
    const DistributionValue *last = (const DistributionValue *)MArrayGetLast( &distribution->values );
    // The total of the weights must stay below 2^32: normalisation scales
    // (limit + 1) x 2^32 in 64 bits, and a wrapped limit would map nothing.
    uint64_t previous_total = last == NULL ? 0 : (uint64_t)last->high_limit + 1;
    M_ASSERT( previous_total + (uint64_t)count <= UINT32_MAX );
    DistributionValue entry;
    // With one earlier entry of weight 1 (limit 0), previous_total is 1, so appending weight 3
    // gives the limit 1 + 3 - 1 = 3.
    entry.high_limit = (uint32_t)( previous_total + (uint64_t)count - 1 );
    entry.value = value;
    if ( MArrayAppend( &distribution->values, &entry ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void DistributionNormalize( Distribution *distribution ) {
    M_ASSERT( ! distribution->normalized );
    M_ASSERT( ! MArrayIsEmpty( & distribution->values ) );
    int32_t count = MArraySize( &distribution->values );
    uint64_t total = (uint64_t)MARRAY_AT( &distribution->values, DistributionValue, count - 1 ).high_limit + 1;
    for ( int32_t i = 0; i < count; i++ ) {
        DistributionValue *entry = &MARRAY_AT( &distribution->values, DistributionValue, i );
        // Rounded to nearest, so each share of the range is its weight's share.
        uint64_t scaled = ( ( (uint64_t)entry->high_limit + 1 ) * ( (uint64_t)1 << 32 ) + total / 2 ) / total;
        // Weights 1 and 3 (total 4) give (1 * 2^32 + 2) / 4 = 2^30, which becomes limit 2^30 - 1,
        // and (4 * 2^32 + 2) / 4 = 2^32, which becomes UINT32_MAX. The last entry's limit + 1
        // always equals total, so its scaled value is exactly 2^32 and the following assertion
        // holds.
        entry->high_limit = (uint32_t)( scaled - 1 );
    }
    M_ASSERT( MARRAY_AT( &distribution->values, DistributionValue, count - 1 ).high_limit == UINT32_MAX );
    distribution->normalized = true;
}

int32_t DistributionMap( const Distribution *distribution, uint32_t random ) {
    M_ASSERT( distribution->normalized );
    int32_t count = MArraySize( &distribution->values );
    for ( int32_t i = 0; i < count; i++ ) {
        const DistributionValue *entry = &MARRAY_AT( &distribution->values, DistributionValue, i );
        // Limits rise with the index, so the first limit at or above random marks the entry whose
        // range holds it.
        if ( entry->high_limit >= random ) {
            return entry->value;
        }
    }
    // Normalisation and the deserializer both guarantee a last limit of UINT32_MAX.
    M_ASSERT( 0 );
    // This return only runs if the assertion does not stop execution.
    return 0;
}
