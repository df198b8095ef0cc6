/*
 * Gives MCustomVariable its type operations: a constructor that zeroes type and data and sets the
 * length to 8, copy and compare over all three fields, a fixed memory size, and a 16-byte
 * little-endian serialized form. The ClassMethods table wires these in slot order, with
 * ClassMethodNoOp as both initializer and destructor, since the struct holds no pointers.
 */
#include "cs_mcustomvariable.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_marray_uint8.h"

static const error_module_t error_module[] = { "common\\cs_mcustomvariable.cpp" };

int32_t MCustomVariableCreate( MCustomVariable *custom )
{
    M_ASSERT( custom != NULL );
    custom->type = 0;
    custom->data_length = MCUSTOMVARIABLE_DATA_LENGTH;
    // Writing the union's 64-bit member zeroes all eight data bytes at once.
    custom->data.value = 0;
    return SUCCESS;
}

int32_t MCustomVariableSerialize( const MCustomVariable *custom, MArray *bytes )
{
    M_ASSERT( custom != NULL && bytes != NULL );
    if ( MArrayUint8AppendInt32( bytes, custom->type ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, custom->data_length ) != SUCCESS ||
         MArrayUint8AppendUint32( bytes, custom->data.words[ 0 ] ) != SUCCESS ||
         MArrayUint8AppendUint32( bytes, custom->data.words[ 1 ] ) != SUCCESS ) {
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
    // fields that were there; the two data words go together, low word first.
    MArrayUint8ReadInt32( bytes, cursor, valid, &custom->type );
    MArrayUint8ReadInt32( bytes, cursor, valid, &custom->data_length );
    uint64_t data = 0;
    // The low 32 bits of the value are the first four bytes, which is words[0] in the serializer.
    // When fewer than 8 bytes remain, neither word changes.
    if ( MArrayUint8ReadUint64( bytes, cursor, valid, &data ) ) {
        custom->data.words[ 0 ] = (uint32_t)data;
        custom->data.words[ 1 ] = (uint32_t)( data >> 32 );
    }
    return SUCCESS;
}

int32_t MCustomVariableCopy( MCustomVariable *target, const MCustomVariable *source )
{
    M_ASSERT( target != NULL && source != NULL );
    target->type = source->type;
    target->data_length = source->data_length;
    // Assigning through value moves all eight data bytes in one step.
    target->data.value = source->data.value;
    return SUCCESS;
}

void MCustomVariableDump( const MCustomVariable *custom, int32_t indentation, FILE *file )
{
    M_ASSERT( custom != NULL && file != NULL );
    static const char *const labels[ 3 ] = { "type", "data_length", "data" };
    for ( int32_t i = 0; i < 3; i++ ) {
        // The width pads each label on the left up to indentation characters: with indentation 6
        // the first one prints as "  type: ". A label longer than the width is printed whole.
        fprintf( file, "%*s: ", indentation, labels[ i ] );
        fflush( file );
    }
}

bool MCustomVariableIsEqual( const MCustomVariable *a, const MCustomVariable *b )
{
    M_ASSERT( a != NULL && b != NULL );
    // Comparing both words covers all eight data bytes.
    return a->type == b->type && a->data_length == b->data_length &&
           a->data.words[ 0 ] == b->data.words[ 0 ] && a->data.words[ 1 ] == b->data.words[ 1 ];
}

int32_t MCustomVariableMemorySize( const MCustomVariable *custom )
{
    // The struct owns no memory outside itself, so its size is the whole of its footprint.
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
