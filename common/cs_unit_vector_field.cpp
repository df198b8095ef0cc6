/*
 * Implements one gradient octave's class methods: init, create, copy, compare, serialize,
 * deserialize and memory size. The table of these methods lets an MArray hold octaves as elements.
 * Deserializing reads the four counts, then the gradient array, and marks as invalid any field
 * whose counts disagree. UnitVectorMultiOctaveFieldConfigure builds the octaves from the coarsest
 * down, halving the cell each time and drawing one angle per grid point from the caller's random
 * state.
 */
#include "cs_unit_vector_field.h"

#include <cmath>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_uuid.h"

static const error_module_t error_module[] = { "common\\cs_unit_vector_field.cpp" };

// The gradient array's element size, the serialized element size of 16 and the raw UnitVector2d
// writes all rely on this layout.
static_assert( sizeof( UnitVector2d ) == 16, "a gradient is two doubles without padding" );

void UnitVectorFieldInit( UnitVectorField *field ) {
    field->cell_size = 0;
    field->nb_x = 0;
    field->nb_z = 0;
    field->nb_gradients = 0;
    MArrayInit( &field->gradients );
}

int32_t UnitVectorFieldCreate( UnitVectorField *field ) {
    // Gradients are plain pairs of doubles, so their array has no class methods.
    MArrayCreate( &field->gradients, (int32_t)sizeof( UnitVector2d ), NULL );
    return SUCCESS;
}

void UnitVectorFieldDestroy( UnitVectorField *field ) {
    MArrayDestroy( &field->gradients );
}

int32_t UnitVectorFieldCopy( UnitVectorField *target, const UnitVectorField *source ) {
    target->cell_size = source->cell_size;
    target->nb_x = source->nb_x;
    target->nb_z = source->nb_z;
    target->nb_gradients = source->nb_gradients;
    // Emptying first makes the copy replace the target's gradients instead of appending to them.
    MArrayEmpty( &target->gradients );
    // An empty field (a constructed one, or one read back empty) has no
    // gradient storage to copy from.
    if ( MArraySize( &source->gradients ) > 0 &&
         MArrayAppendMany( &target->gradients, source->gradients.elements, MArraySize( &source->gradients ) ) !=
             SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool UnitVectorFieldIsEqual( const UnitVectorField *a, const UnitVectorField *b ) {
    return a->cell_size == b->cell_size && a->nb_x == b->nb_x && a->nb_z == b->nb_z &&
           a->nb_gradients == b->nb_gradients && MArrayIsEqual( &a->gradients, &b->gradients );
}

int32_t UnitVectorFieldSerialize( const UnitVectorField *field, MArray *bytes ) {
    // The order matches the serialized layout in the header; on a failure, the values written so
    // far stay in bytes.
    if ( MArrayUint8AppendInt32( bytes, field->cell_size ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, field->nb_x ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, field->nb_z ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, field->nb_gradients ) != SUCCESS ||
         MArraySerialize( &field->gradients, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t UnitVectorFieldDeserialize( UnitVectorField *field, const MArray *bytes, int32_t *cursor, bool *valid ) {
    // Zeroed, so each slot holds a defined value however the reads go.
    int32_t numbers[ 4 ] = {};
    for ( int32_t i = 0; i < 4; i++ ) {
        MArrayUint8ReadInt32( bytes, cursor, valid, &numbers[ i ] );
    }
    // Bad input is not an error: the call returns 0 with *valid false, and the field is left
    // unchanged.
    if ( !*valid ) {
        return SUCCESS;
    }
    field->cell_size = numbers[ 0 ];
    field->nb_x = numbers[ 1 ];
    field->nb_z = numbers[ 2 ];
    field->nb_gradients = numbers[ 3 ];
    if ( MArrayUint8ReadArrayField( bytes, cursor, valid, &field->gradients ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*valid ) {
        return SUCCESS;
    }
    // Example: nb_x = nb_z = 3 requires nb_gradients = 9 and 9 gradients read. The product is
    // taken in 64 bits so that 65536 x 65536 cannot wrap to 0 and match a count of 0.
    if ( field->cell_size <= 0 || field->nb_x < 0 || field->nb_z < 0 ||
         (int64_t)field->nb_x * field->nb_z != field->nb_gradients ||
         MArraySize( &field->gradients ) != field->nb_gradients ) {
        *valid = false;
    }
    return SUCCESS;
}

int32_t UnitVectorFieldMemorySize( const UnitVectorField *field ) {
    // The embedded MArray is taken out of sizeof, and MArrayMemorySize stands in for it.
    return (int32_t)( sizeof( UnitVectorField ) - sizeof( MArray ) ) + MArrayMemorySize( &field->gradients );
}

// The entries follow the ClassMethods order; the NULL fills the dumper slot.
const ClassMethods unit_vector_field_class_methods = {
    CLASS_METHOD( initializer, UnitVectorFieldInit ),
    CLASS_METHOD( constructor, UnitVectorFieldCreate ),
    CLASS_METHOD( destructor, UnitVectorFieldDestroy ),
    CLASS_METHOD( serializer, UnitVectorFieldSerialize ),
    CLASS_METHOD( deserializer, UnitVectorFieldDeserialize ),
    CLASS_METHOD( copy_operator, UnitVectorFieldCopy ),
    NULL,
    CLASS_METHOD( comparator, UnitVectorFieldIsEqual ),
    CLASS_METHOD( memory_size, UnitVectorFieldMemorySize ),
};

int32_t UnitVectorMultiOctaveFieldCreate( MArray *field ) {
    MArrayCreate( field, (int32_t)sizeof( UnitVectorField ), &unit_vector_field_class_methods );
    return SUCCESS;
}

int32_t UnitVectorMultiOctaveFieldConfigure( MArray *field, int32_t cell_size, uint32_t nb_octaves,
                                             uint32_t *random_state ) {
    M_ASSERT( field->element_size == (int32_t)sizeof( UnitVectorField ) );
    // A rebuild, not an append; with 0 octaves the field stays empty.
    MArrayEmpty( field );
    if ( nb_octaves == 0 ) {
        return SUCCESS;
    }
    // Every octave halves the cell: the base must leave a whole cell of at
    // least one block for the finest.
    M_ASSERT( nb_octaves <= 31 );
    // Rounds down to a multiple of 2^(nb_octaves - 1), so every halving is exact. Example: 70 with
    // 3 octaves becomes 70 & ~3 = 68, giving cells 68, 34 and 17.
    uint32_t c = (uint32_t)cell_size & ~( ( 1u << ( nb_octaves - 1 ) ) - 1u );
    M_ASSERT( cell_size > 0 && c > 0 );
    for ( uint32_t octave = 0; octave < nb_octaves; octave++ ) {
        if ( MArrayAppendEmpty( field ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        UnitVectorField *current = (UnitVectorField *)MArrayGetLast( field );
        // Example: c = 68 gives (68 + 4096) / 68 = 61, plus 1 makes 62 points per side, so 3844
        // gradients.
        uint32_t n = ( c + UNIT_VECTOR_FIELD_WORLD_EXTENT ) / c + 1;
        current->cell_size = (int32_t)c;
        current->nb_x = (int32_t)n;
        current->nb_z = (int32_t)n;
        current->nb_gradients = (int32_t)( n * n );
        if ( MArrayAppendManyEmpty( &current->gradients, current->nb_gradients ) != SUCCESS ) {
            // An octave without its gradients would be sampled out of bounds.
            MArrayTruncate( field, (int32_t)octave );
            ERROR_PUSH_TRACE();
            return 1;
        }
        UnitVector2d *gradients = (UnitVector2d *)current->gradients.elements;
        for ( int32_t i = 0; i < current->nb_gradients; i++ ) {
            // Angles are drawn in row-major index order, so the same random state always gives the
            // same field. A word of 2^30 maps to pi / 2, which gives cos 0 and sin 1.
            double angle = (double)RandomStateNext( random_state ) * UNIT_VECTOR_FIELD_ANGLE_PER_WORD;
            gradients[ i ].cos = cos( angle );
            gradients[ i ].sin = sin( angle );
        }
        // Halves the cell for the next, finer octave; the rounding above keeps the last cell at
        // least 1.
        c >>= 1;
    }
    return SUCCESS;
}
