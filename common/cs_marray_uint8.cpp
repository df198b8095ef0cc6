// Byte arrays: little-endian fields and byte arrays filled from files.
#include "cs_marray_uint8.h"

#include <cstring>

#include "cs_error.h"
#include "cs_mfile.h"

static const error_module_t error_module[] = { "common\\cs_marray_uint8.cpp",
                                               "Cannot process a file larger than 2 GB." };

// Array counts are int32: a file that does not fit one is refused up front.
#define MARRAY_UINT8_FILE_SIZE_LIMIT 0x80000000LL

// --- Little-endian fields ----------------------------------------------------

uint64_t MArrayUint8LoadLE( const uint8_t *at, int32_t count ) {
    // Count stops at 8 because shifting a uint64_t by 64 or more is undefined. at may be NULL only
    // when no byte is touched.
    M_ASSERT( count >= 0 && count <= 8 && ( at != NULL || count == 0 ) );
    uint64_t value = 0;
    for ( int32_t i = 0; i < count; i++ ) {
        // Byte i lands in bits 8i to 8i+7: bytes 0x34, 0x12 with count 2 give 0x1234. The cast to
        // uint64_t comes before the shift, so byte 7 is not shifted inside an int.
        value |= (uint64_t)at[ i ] << ( 8 * i );
    }
    return value;
}

void MArrayUint8StoreLE( uint8_t *at, uint64_t value, int32_t count ) {
    M_ASSERT( count >= 0 && count <= 8 && ( at != NULL || count == 0 ) );
    for ( int32_t i = 0; i < count; i++ ) {
        // Each step shifts the wanted byte to the bottom and the cast keeps only it: 0x1234 with
        // count 2 writes 0x34 then 0x12, and bytes of value above count are dropped.
        at[ i ] = (uint8_t)( value >> ( 8 * i ) );
    }
}

uint16_t MArrayUint8LoadUint16( const uint8_t *at ) {
    return (uint16_t)MArrayUint8LoadLE( at, 2 );
}

uint32_t MArrayUint8LoadUint32( const uint8_t *at ) {
    return (uint32_t)MArrayUint8LoadLE( at, 4 );
}

void MArrayUint8StoreUint16( uint8_t *at, uint16_t value ) {
    MArrayUint8StoreLE( at, value, 2 );
}

void MArrayUint8StoreUint32( uint8_t *at, uint32_t value ) {
    MArrayUint8StoreLE( at, value, 4 );
}

int32_t MArrayUint8AppendLE( MArray *bytes, uint64_t value, int32_t count ) {
    M_ASSERT( bytes != NULL && bytes->element_size == 1 );
    M_ASSERT( count >= 0 && count <= 8 );
    // The field is built on the stack first, so the array receives all count bytes in one
    // MArrayAppendMany call.
    uint8_t field[ 8 ];
    MArrayUint8StoreLE( field, value, count );
    if ( MArrayAppendMany( bytes, field, count ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MArrayUint8AppendUint8( MArray *bytes, uint8_t value ) {
    return MArrayUint8AppendLE( bytes, value, 1 );
}

int32_t MArrayUint8AppendInt16( MArray *bytes, int16_t value ) {
    // Going through uint16_t writes the two's complement bits: -2 becomes 0xFFFE and appends FE
    // FF.
    return MArrayUint8AppendLE( bytes, (uint16_t)value, 2 );
}

int32_t MArrayUint8AppendInt32( MArray *bytes, int32_t value ) {
    return MArrayUint8AppendLE( bytes, (uint32_t)value, 4 );
}

int32_t MArrayUint8AppendUint32( MArray *bytes, uint32_t value ) {
    return MArrayUint8AppendLE( bytes, value, 4 );
}

int32_t MArrayUint8AppendUint64( MArray *bytes, uint64_t value ) {
    return MArrayUint8AppendLE( bytes, value, 8 );
}

int32_t MArrayUint8AppendFloat( MArray *bytes, float value ) {
    uint32_t bits;
    // memcpy moves the float's bits into an integer without breaking aliasing rules; the four
    // bytes then go in like a uint32.
    memcpy( &bits, &value, 4 );
    return MArrayUint8AppendLE( bytes, bits, 4 );
}

int32_t MArrayUint8AppendDouble( MArray *bytes, double value ) {
    uint64_t bits;
    memcpy( &bits, &value, 8 );
    return MArrayUint8AppendLE( bytes, bits, 8 );
}

bool MArrayUint8ReadLE( const MArray *bytes, int32_t *cursor, bool *valid, int32_t count, uint64_t *value ) {
    M_ASSERT( bytes != NULL && cursor != NULL && valid != NULL && value != NULL );
    M_ASSERT( count >= 0 && count <= 8 );
    // A record already found short reads nothing more, so the caller can chain reads and test
    // *valid once at the end.
    if ( !*valid ) {
        return false;
    }
    // The cursor comes from the input as much as the bytes do: outside the
    // array it is short input, never a reach into foreign memory.
    if ( *cursor < 0 || *cursor > bytes->nb_elements || bytes->nb_elements - *cursor < count ) {
        *valid = false;
        // The subtraction in the test runs only after the cursor is known to lie within [0,
        // nb_elements], so it cannot overflow. With 10 bytes, cursor 8 and count 4, 2 < 4 refuses
        // the read.
        return false;
    }
    *value = MArrayUint8LoadLE( (const uint8_t *)bytes->elements + *cursor, count );
    *cursor += count;
    // A count of 0 succeeds at any cursor from 0 to nb_elements and leaves the cursor where it is.
    return true;
}

bool MArrayUint8ReadUint8( const MArray *bytes, int32_t *cursor, bool *valid, uint8_t *value ) {
    uint64_t v = 0;
    if ( !MArrayUint8ReadLE( bytes, cursor, valid, 1, &v ) ) {
        return false;
    }
    *value = (uint8_t)v;
    return true;
}

bool MArrayUint8ReadInt16( const MArray *bytes, int32_t *cursor, bool *valid, int16_t *value ) {
    uint64_t v = 0;
    if ( !MArrayUint8ReadLE( bytes, cursor, valid, 2, &v ) ) {
        return false;
    }
    *value = (int16_t)(uint16_t)v;
    return true;
}

bool MArrayUint8ReadInt32( const MArray *bytes, int32_t *cursor, bool *valid, int32_t *value ) {
    uint64_t v = 0;
    if ( !MArrayUint8ReadLE( bytes, cursor, valid, 4, &v ) ) {
        return false;
    }
    *value = (int32_t)(uint32_t)v;
    return true;
}

bool MArrayUint8ReadUint32( const MArray *bytes, int32_t *cursor, bool *valid, uint32_t *value ) {
    uint64_t v = 0;
    if ( !MArrayUint8ReadLE( bytes, cursor, valid, 4, &v ) ) {
        return false;
    }
    *value = (uint32_t)v;
    return true;
}

bool MArrayUint8ReadUint64( const MArray *bytes, int32_t *cursor, bool *valid, uint64_t *value ) {
    // The value needs no narrowing, so it is read straight into *value; a failed read leaves it
    // untouched, as in the other readers.
    return MArrayUint8ReadLE( bytes, cursor, valid, 8, value );
}

bool MArrayUint8ReadFloat( const MArray *bytes, int32_t *cursor, bool *valid, float *value ) {
    uint64_t v = 0;
    if ( !MArrayUint8ReadLE( bytes, cursor, valid, 4, &v ) ) {
        return false;
    }
    uint32_t bits = (uint32_t)v;
    // The bits go back into a float by memcpy, so any bit pattern, NaN payloads included, returns
    // unchanged.
    memcpy( value, &bits, 4 );
    return true;
}

bool MArrayUint8ReadDouble( const MArray *bytes, int32_t *cursor, bool *valid, double *value ) {
    uint64_t v = 0;
    if ( !MArrayUint8ReadLE( bytes, cursor, valid, 8, &v ) ) {
        return false;
    }
    memcpy( value, &v, 8 );
    return true;
}

bool MArrayUint8ReadRecordCount( const MArray *bytes, int32_t *cursor, bool *valid, int32_t record_size,
                                 int32_t min_bytes, int32_t *count ) {
    int32_t element_size = 0;
    // Both head fields are read before any test: if the first fails, the second reads nothing, so
    // one check of *valid covers both. *count keeps the value read even when the head is refused
    // later.
    MArrayUint8ReadInt32( bytes, cursor, valid, count );
    MArrayUint8ReadInt32( bytes, cursor, valid, &element_size );
    if ( !*valid ) {
        return false;
    }
    // The bytes left are held in int64 so the product count * min_bytes is compared without
    // overflow: 1,000,000,000 records of 4 bytes need 4e9, beyond int32.
    const int64_t left = (int64_t)bytes->nb_elements - *cursor;
    // Example: with 100 bytes left, a count of 30 and min_bytes 4 need 120 > 100, so the head is
    // refused before the caller allocates 30 records.
    if ( element_size != record_size || *count < 0 || (int64_t)*count * min_bytes > left ) {
        *valid = false;
        return false;
    }
    return true;
}

// --- Owned fields inside a record --------------------------------------------

int32_t MArrayUint8ReadStringField( const MArray *bytes, int32_t *cursor, bool *valid, MString *string ) {
    if ( !*valid ) {
        // Returns 0 because nothing failed to allocate; the shortness of the record stays in
        // *valid.
        return SUCCESS;
    }
    if ( MStringDeserialize( string, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MArrayUint8ReadArrayField( const MArray *bytes, int32_t *cursor, bool *valid, MArray *array ) {
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( MArrayDeserialize( array, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Files -------------------------------------------------------------------

int32_t MArrayUint8ReadFromFile( MArray *array, const MString *name, MString *error ) {
    MFile file;
    MString problem;
    MFileInit( &file );
    MStringInit( &problem );
    // File problems go into problem, kept apart from error and appended to it only at the end.
    int32_t result = MFileOpen( &file, name, MFILE_ACCESS_TYPE_READ, &problem );
    bool too_large = false;
    // Both result and MFileIsOpened are checked: when the open returns SUCCESS with the file still
    // closed, size and read are skipped, any problem text still reaches error, and the call
    // returns 0.
    if ( result == SUCCESS && MFileIsOpened( &file ) ) {
        result = MFileDetermineSize( &file, &problem );
        if ( result == SUCCESS && MStringIsEmpty( &problem ) ) {
            const int64_t size = file.size;
            // 0x80000000 is 2^31, so the largest size accepted is 0x7FFFFFFF, the largest that
            // fits the int32 count.
            if ( size >= MARRAY_UINT8_FILE_SIZE_LIMIT ) {
                too_large = true;
            } else {
                M_ASSERT( array->element_size == 1 );
                M_ASSERT( array->class_methods.initializer == NULL && array->class_methods.destructor == NULL &&
                          array->class_methods.copy_operator == NULL );
                // The array is sized before the read so that elements can take the whole file in
                // one MFileRead.
                result = MArraySetSize( array, (int32_t)size );
                // An empty file skips the read, so it yields an empty array without a read call.
                if ( result == SUCCESS && size > 0 ) {
                    result = MFileRead( &file, array->elements, size, &problem );
                }
                // A short read must not leave half a file looking like a whole one.
                array->nb_elements = ( result == SUCCESS && MStringIsEmpty( &problem ) ) ? (int32_t)size : 0;
            }
        }
        // The file is closed in every case, also after a problem.
        const int32_t close_result = MFileClose( &file, &problem );
        // The close result replaces result only when nothing failed before it, so the first
        // failure is the one reported.
        if ( result == SUCCESS ) {
            result = close_result;
        }
    }
    // Problem text reaches error only when every call returned SUCCESS; after a failing call the
    // text is dropped together with problem.
    if ( result == SUCCESS && !MStringIsEmpty( &problem ) && error != NULL ) {
        result = MStringAppend( error, &problem );
    }
    MStringDestroy( &problem );
    MFileDestroy( &file );
    // The size refusal is reported only after cleanup, so the file is already closed and problem
    // freed; the array is not touched in that case.
    if ( too_large ) {
        ERROR_PUSH( 100 );
        return 1;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
