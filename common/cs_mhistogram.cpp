/*
 * Keeps int32 counts in an MArray of bins with the three float limits beside it, and supplies the
 * class methods through which arrays and tables create, copy, compare, write, read, dump and
 * measure MHistogram values. MHistogramConfigure must run before MHistogramAddValue: it gives the
 * histogram at least 2 bins, and AddValue asserts that. Serialize appends the bins' array and then
 * min, max and bin_width. Deserialize reads them back in that order and leaves the three limits
 * untouched when the bytes run short.
 */
#include "cs_mhistogram.h"

#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_json.h"

static const error_module_t error_module[] = { "common\\cs_mhistogram.cpp" };

// Going through memcpy lets comparisons work on bit patterns: a NaN equals an identical NaN, and
// 0.0 differs from -0.0, the opposite of what == gives in both cases.
static uint32_t FloatBits( float value ) {
    uint32_t bits;
    memcpy( &bits, &value, sizeof( bits ) );
    return bits;
}

// Only puts the bins array in its empty state. MHistogramCreate is what sets the array up with
// 4-byte elements.
void MHistogramInit( MHistogram *histogram ) {
    MArrayInit( &histogram->bins );
    histogram->min = 0.0f;
    histogram->max = 1.0f;
    histogram->bin_width = 1.0f;
}

int32_t MHistogramCreate( MHistogram *histogram ) {
    // Element size 4 and no class methods, because each bin is a plain integer count.
    MArrayCreate( &histogram->bins, (int32_t)sizeof( int32_t ), NULL );
    histogram->min = 0.0f;
    histogram->max = 1.0f;
    histogram->bin_width = 1.0f;
    return SUCCESS;
}

void MHistogramDestroy( MHistogram *histogram ) {
    MArrayDestroy( &histogram->bins );
}

int32_t MHistogramCopy( MHistogram *target, const MHistogram *source ) {
    // The bins are copied first. If that copy fails, the target's limits keep their old values.
    if ( MArrayCopy( &target->bins, &source->bins ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->min = source->min;
    target->max = source->max;
    target->bin_width = source->bin_width;
    return SUCCESS;
}

bool MHistogramIsEqual( const MHistogram *a, const MHistogram *b ) {
    return MArrayIsEqual( &a->bins, &b->bins ) && FloatBits( a->min ) == FloatBits( b->min ) &&
           FloatBits( a->max ) == FloatBits( b->max ) && FloatBits( a->bin_width ) == FloatBits( b->bin_width );
}

int32_t MHistogramSerialize( const MHistogram *histogram, MArray *bytes ) {
    // The order here (bins, min, max, bin_width) is the order MHistogramDeserialize reads back, so
    // the two must change together.
    if ( MArraySerialize( &histogram->bins, bytes ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, histogram->min ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, histogram->max ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, histogram->bin_width ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MHistogramDeserialize( MHistogram *histogram, const MArray *bytes, int32_t *cursor, bool *valid ) {
    if ( MArrayDeserialize( &histogram->bins, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A false *valid still returns SUCCESS: 1 stands for a hard failure, and *valid tells the
    // caller whether the input was bad.
    if ( !*valid ) {
        return SUCCESS;
    }
    // The three fields are taken together or not at all.
    int32_t at = *cursor;
    // The floats are read with a local cursor into locals. With only 8 of the 12 bytes left, for
    // example, neither *cursor nor the three fields change.
    float fields[ 3 ];
    for ( float &field : fields ) {
        MArrayUint8ReadFloat( bytes, &at, valid, &field );
    }
    if ( !*valid ) {
        return SUCCESS;
    }
    *cursor = at;
    histogram->min = fields[ 0 ];
    histogram->max = fields[ 1 ];
    histogram->bin_width = fields[ 2 ];
    return SUCCESS;
}

void MHistogramDump( const MHistogram *histogram, int32_t indentation, FILE *file ) {
    fprintf( file, "%*s: ", (int)indentation, "bins" );
    fflush( file );
    MArrayDump( &histogram->bins, indentation + 4, file );
    static const char *const labels[] = { "min", "max", "bin_width" };
    for ( const char *label : labels ) {
        fprintf( file, "%*s: ", (int)indentation, label );
        fflush( file );
    }
}

int32_t MHistogramMemorySize( const MHistogram *histogram ) {
    // The embedded MArray is subtracted because MArrayMemorySize counts its header along with its
    // elements. Without that, the header would be counted twice.
    return (int32_t)( sizeof( MHistogram ) - sizeof( MArray ) ) + MArrayMemorySize( &histogram->bins );
}

const ClassMethods mhistogram_class_methods = {
    CLASS_METHOD( initializer, MHistogramInit ),
    CLASS_METHOD( constructor, MHistogramCreate ),
    CLASS_METHOD( destructor, MHistogramDestroy ),
    CLASS_METHOD( serializer, MHistogramSerialize ),
    CLASS_METHOD( deserializer, MHistogramDeserialize ),
    CLASS_METHOD( copy_operator, MHistogramCopy ),
    CLASS_METHOD( dumper, MHistogramDump ),
    CLASS_METHOD( comparator, MHistogramIsEqual ),
    CLASS_METHOD( memory_size, MHistogramMemorySize ),
};

int32_t MHistogramConfigure( MHistogram *histogram, int32_t nb_bins, float min, float max, float bin_width ) {
    M_ASSERT( nb_bins >= 2 );
    M_ASSERT( bin_width > 0.0f );
    // Emptying first drops the earlier bins, so the array ends with exactly nb_bins elements. max
    // is only stored: AddValue places values using min, bin_width and the bin count.
    MArrayEmpty( &histogram->bins );
    if ( MArrayAppendManyEmpty( &histogram->bins, nb_bins ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    histogram->min = min;
    histogram->max = max;
    histogram->bin_width = bin_width;
    return SUCCESS;
}

void MHistogramAddValue( MHistogram *histogram, float value ) {
    int32_t nb_bins = MArraySize( &histogram->bins );
    M_ASSERT( nb_bins >= 2 );
    // Worked example with min 0, width 10 and 22 bins: 35 gives quotient 3, so bin 4. 195 gives 19
    // < 20, so bin 20. 200 gives 20, which is not below 20, so bin 21. -1 goes to bin 0.
    float t = value - histogram->min;
    int32_t bin;
    if ( t < 0.0f ) {
        bin = 0;
    } else {
        float quotient = floorf( t / histogram->bin_width );
        // Compared before the conversion: a huge (or NaN) quotient goes to the
        // last bin instead of overflowing the integer.
        bin = quotient < (float)( nb_bins - 2 ) ? (int32_t)quotient + 1 : nb_bins - 1;
    }
    // bin always lies in 0 ... nb_bins - 1 here, so the increment stays inside the array.
    MARRAY_AT( &histogram->bins, int32_t, bin ) += 1;
}

int32_t MHistogramWriteJson( const MHistogram *histogram, JsonValue *object, const char *key ) {
    // Only the counts are written. min, max and bin_width do not appear in the JSON.
    if ( JsonObjectInsertIntegerArray( object, key, &histogram->bins ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
