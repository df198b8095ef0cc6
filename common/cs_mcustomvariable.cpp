#include "cs_mcustomvariable.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray.h"

static const error_module_t error_module[] = { "common\\cs_mcustomvariable.cpp" };

static void AppendUint32LE( uint8_t *out, uint32_t value )
{
    out[ 0 ] = (uint8_t)( value );
    out[ 1 ] = (uint8_t)( value >> 8 );
    out[ 2 ] = (uint8_t)( value >> 16 );
    out[ 3 ] = (uint8_t)( value >> 24 );
}

static uint32_t ReadUint32LE( const uint8_t *in )
{
    return (uint32_t)in[ 0 ] | ( (uint32_t)in[ 1 ] << 8 ) | ( (uint32_t)in[ 2 ] << 16 ) |
           ( (uint32_t)in[ 3 ] << 24 );
}

// Bytes of the array from the cursor on; 0 for a cursor outside it, so a bad
// cursor reads as short input rather than as memory we do not own.
static int32_t BytesLeft( const MArray *bytes, int32_t cursor )
{
    if ( cursor < 0 || cursor > bytes->nb_elements ) {
        return 0;
    }
    return bytes->nb_elements - cursor;
}

int32_t MCustomVariableCreate( MCustomVariable *custom )
{
    M_ASSERT( custom != NULL );
    custom->type = 0;
    custom->data_length = MCUSTOMVARIABLE_DATA_LENGTH;
    custom->data.value = 0;
    return SUCCESS;
}

int32_t MCustomVariableSerialize( const MCustomVariable *custom, MArray *bytes )
{
    M_ASSERT( custom != NULL && bytes != NULL );
    uint8_t out[ MCUSTOMVARIABLE_SERIALIZED_SIZE ];
    AppendUint32LE( out, (uint32_t)custom->type );
    AppendUint32LE( out + 4, (uint32_t)custom->data_length );
    AppendUint32LE( out + 8, custom->data.words[ 0 ] );
    AppendUint32LE( out + 12, custom->data.words[ 1 ] );
    if ( MArrayAppendMany( bytes, out, MCUSTOMVARIABLE_SERIALIZED_SIZE ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MCustomVariableDeserialize( MCustomVariable *custom, const MArray *bytes, int32_t *cursor,
                                    bool *valid )
{
    M_ASSERT( custom != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    // Each field is stored as soon as it is read, so a short record keeps the
    // fields that were there.
    const uint8_t *in = (const uint8_t *)bytes->elements;
    static const int32_t field_sizes[ 3 ] = { 4, 4, 8 };
    for ( int32_t field = 0; field < 3; field++ ) {
        if ( BytesLeft( bytes, *cursor ) < field_sizes[ field ] ) {
            *valid = false;
            return SUCCESS;
        }
        const uint8_t *at = in + *cursor;
        if ( field == 0 ) {
            custom->type = (int32_t)ReadUint32LE( at );
        } else if ( field == 1 ) {
            custom->data_length = (int32_t)ReadUint32LE( at );
        } else {
            custom->data.words[ 0 ] = ReadUint32LE( at );
            custom->data.words[ 1 ] = ReadUint32LE( at + 4 );
        }
        *cursor += field_sizes[ field ];
    }
    return SUCCESS;
}

int32_t MCustomVariableCopy( MCustomVariable *target, const MCustomVariable *source )
{
    M_ASSERT( target != NULL && source != NULL );
    target->type = source->type;
    target->data_length = source->data_length;
    target->data.value = source->data.value;
    return SUCCESS;
}

void MCustomVariableDump( const MCustomVariable *custom, int32_t indentation, FILE *file )
{
    M_ASSERT( custom != NULL && file != NULL );
    static const char *const labels[ 3 ] = { "type", "data_length", "data" };
    for ( int32_t i = 0; i < 3; i++ ) {
        fprintf( file, "%*s: ", indentation, labels[ i ] );
        fflush( file );
    }
}

bool MCustomVariableIsEqual( const MCustomVariable *a, const MCustomVariable *b )
{
    M_ASSERT( a != NULL && b != NULL );
    return a->type == b->type && a->data_length == b->data_length &&
           a->data.words[ 0 ] == b->data.words[ 0 ] && a->data.words[ 1 ] == b->data.words[ 1 ];
}

int32_t MCustomVariableMemorySize( const MCustomVariable *custom )
{
    return (int32_t)sizeof( MCustomVariable );
}

const ClassMethods mcustomvariable_class_methods = {
    CLASS_METHOD( initializer, ClassMethodNoOp ),
    CLASS_METHOD( constructor, MCustomVariableCreate ),
    CLASS_METHOD( destructor, ClassMethodNoOp ),
    CLASS_METHOD( serializer, MCustomVariableSerialize ),
    CLASS_METHOD( deserializer, MCustomVariableDeserialize ),
    CLASS_METHOD( copy_operator, MCustomVariableCopy ),
    CLASS_METHOD( dumper, MCustomVariableDump ),
    CLASS_METHOD( comparator, MCustomVariableIsEqual ),
    CLASS_METHOD( memory_size, MCustomVariableMemorySize ),
};
