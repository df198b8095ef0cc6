/*
 * Stores and checks one selection element: a record that is either an entity handle, a terrain
 * block, a chunk position or an entity-relative offset, plus a volume expansion. The class table
 * hands the element's life cycle to the framework; dumping and measuring assert instead of
 * working. The Writer and Reader helpers build the stored form field by field, and the serializer
 * and deserializer walk the same field order per kind. Reading leaves the kind at 0 until every
 * field has passed its range checks.
 */
#include "s_selected_item.h"

#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "s_entity_serialize.h"

static const error_module_t error_module[] = { "server\\s_selected_item.cpp" };

// Serves as the destructor too, so it releases no entity handle and touches only the kind and the
// reserved word; the other fields keep whatever they held.
void selected_item_tInit( selected_item_t *item ) {
    item->selected_item_type = SELECTED_ITEM_TYPE_INVALID;
    item->reserved = 0;
}

// A flat byte copy of the whole record, padding included; it cannot fail.
int32_t selected_item_tCopy( selected_item_t *target, const selected_item_t *source ) {
    memcpy( (void *)target, (const void *)source, sizeof( *target ) );
    return SUCCESS;
}

// Compares addresses, not contents: two separate records with identical fields are unequal.
bool selected_item_tIsEqual( const selected_item_t *a, const selected_item_t *b ) { return a == b; }

// Nothing in the game dumps or measures a selection element.
static void SelectedItemDumpUnsupported( const selected_item_t *item, int32_t indentation, FILE *file ) {
    (void)item;
    (void)indentation;
    (void)file;
    M_ASSERT( 0 );
}

static int32_t SelectedItemMemorySizeUnsupported( const selected_item_t *item ) {
    (void)item;
    M_ASSERT( 0 );
    return 0;
}

const ClassMethods selected_item_class_methods = {
    CLASS_METHOD( initializer, selected_item_tInit ),
    CLASS_METHOD( constructor, ClassMethodSucceed ),
    CLASS_METHOD( destructor, selected_item_tInit ),
    CLASS_METHOD( serializer, selected_item_tSerialize ),
    CLASS_METHOD( deserializer, selected_item_tDeserialize ),
    CLASS_METHOD( copy_operator, selected_item_tCopy ),
    CLASS_METHOD( dumper, SelectedItemDumpUnsupported ),
    CLASS_METHOD( comparator, selected_item_tIsEqual ),
    CLASS_METHOD( memory_size, SelectedItemMemorySizeUnsupported ) };

// The memset zeroes the padding and the fields of the other kinds too, so the unused fields are
// zero rather than stale.
selected_item_t SelectedItemMake( int32_t kind ) {
    selected_item_t item;
    memset( (void *)&item, 0, sizeof( item ) );
    item.selected_item_type = kind;
    item.expansion.expansion_type = EXPANSION_TYPE_NONE;
    return item;
}

// --- Stored form --------------------------------------------------------------------

namespace {

// Keeps the first failure in result and skips every later append, so a run of writes needs one
// check at the end.
struct Writer {
    MArray *bytes;
    int32_t result;
    void I32( int32_t v ) {
        if ( result == SUCCESS ) {
            result = MArrayUint8AppendInt32( bytes, v );
        }
    }
    void I16( int16_t v ) {
        if ( result == SUCCESS ) {
            result = MArrayUint8AppendInt16( bytes, v );
        }
    }
    void F( float v ) {
        if ( result == SUCCESS ) {
            result = MArrayUint8AppendFloat( bytes, v );
        }
    }
    void Floats( const float *v, int32_t n ) {
        for ( int32_t i = 0; i < n; i++ ) {
            F( v[ i ] );
        }
    }
    // Four int16 values, 8 bytes, in the order cx, cy, cz, m; Reader::Ucid must read them in the
    // same order.
    void Ucid( const ucid_t &u ) {
        I16( u.cx );
        I16( u.cy );
        I16( u.cz );
        I16( u.m );
    }
};

// Every read shares the caller's cursor and valid flag, so one flag covers the whole element.
struct Reader {
    const MArray *bytes;
    int32_t *cursor;
    bool *valid;
    void I32( int32_t *v ) { MArrayUint8ReadInt32( bytes, cursor, valid, v ); }
    void F( float *v ) { MArrayUint8ReadFloat( bytes, cursor, valid, v ); }
    void Floats( float *v, int32_t n ) {
        for ( int32_t i = 0; i < n; i++ ) {
            F( &v[ i ] );
        }
    }
    void Ucid( ucid_t *u ) {
        MArrayUint8ReadInt16( bytes, cursor, valid, &u->cx );
        MArrayUint8ReadInt16( bytes, cursor, valid, &u->cy );
        MArrayUint8ReadInt16( bytes, cursor, valid, &u->cz );
        MArrayUint8ReadInt16( bytes, cursor, valid, &u->m );
    }
};

// Rejects NaN and both infinities; a count of 0 gives true.
bool AllFinite( const float *values, int32_t count ) {
    for ( int32_t i = 0; i < count; i++ ) {
        if ( ! std::isfinite( values[ i ] ) ) {
            return false;
        }
    }
    return true;
}

// Example: 0 and CHUNK_XS - 1 pass, while -1 and CHUNK_XS fail.
bool InChunk( int32_t block ) { return block >= 0 && block < CHUNK_XS; }

// Half-open: 0.0f passes, (float)CHUNK_XS fails, and NaN fails through isfinite.
bool OffsetInChunk( float value ) { return std::isfinite( value ) && value >= 0.0f && value < (float)CHUNK_XS; }

}  // namespace

int32_t selected_item_tSerialize( const selected_item_t *item, MArray *bytes ) {
    const int32_t kind = item->selected_item_type;
    // Only kinds 1 to 4 have a stored form, so kind 0 from SelectedItemMake must be replaced
    // before saving.
    M_ASSERT( kind >= SELECTED_ITEM_TYPE_ENTITY && kind <= SELECTED_ITEM_TYPE_RELATIVE_POSITION );
    Writer w = { bytes, SUCCESS };
    w.I32( kind );
    switch ( kind ) {
        case SELECTED_ITEM_TYPE_ENTITY: w.I32( item->entity_handle ); break;
        case SELECTED_ITEM_TYPE_TERRAIN:
            w.Ucid( item->ucid );
            for ( int32_t a = 0; a < 3; a++ ) {
                w.I32( item->block[ a ] );
            }
            break;
        case SELECTED_ITEM_TYPE_POSITION:
            w.Ucid( item->ucid );
            w.Floats( item->position, 3 );
            break;
        // Only kind 4 reaches here, given the assertion above.
        default:
            w.I32( item->entity_handle );
            w.Floats( item->base_offset, 3 );
            w.Floats( item->offset, 3 );
            w.F( item->shift );
            w.Floats( item->end_offset, 3 );
            break;
    }
    // The expansion and reserved tail follows every kind, so kind 1 takes 4 + 4 + 24 = 32 bytes
    // and kind 4 takes 4 + 48 + 24 = 72.
    w.I32( item->expansion.expansion_type );
    w.I32( item->expansion.reference_type );
    w.Floats( item->expansion.radius, 3 );
    w.I32( item->reserved );
    if ( w.result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t selected_item_tDeserialize( selected_item_t *item, const MArray *bytes, int32_t *cursor, bool *valid ) {
    // An earlier failed read leaves the record untouched.
    if ( ! *valid ) {
        return SUCCESS;
    }
    *item = SelectedItemMake( SELECTED_ITEM_TYPE_INVALID );
    Reader r = { bytes, cursor, valid };
    int32_t kind = 0;
    r.I32( &kind );
    if ( ! *valid ) {
        return SUCCESS;
    }
    // The checks for each kind are gathered here but acted on only after the tail is read, so the
    // cursor still moves past the whole element.
    bool sound = true;
    switch ( kind ) {
        case SELECTED_ITEM_TYPE_ENTITY:
            r.I32( &item->entity_handle );
            sound = item->entity_handle >= 0;
            break;
        case SELECTED_ITEM_TYPE_TERRAIN:
            r.Ucid( &item->ucid );
            for ( int32_t a = 0; a < 3; a++ ) {
                r.I32( &item->block[ a ] );
                sound = sound && InChunk( item->block[ a ] );
            }
            sound = sound && UcidIsLevel0InWorld( &item->ucid );
            break;
        case SELECTED_ITEM_TYPE_POSITION:
            r.Ucid( &item->ucid );
            r.Floats( item->position, 3 );
            sound = UcidIsLevel0InWorld( &item->ucid ) && OffsetInChunk( item->position[ 0 ] ) &&
                    OffsetInChunk( item->position[ 1 ] ) && OffsetInChunk( item->position[ 2 ] );
            break;
        case SELECTED_ITEM_TYPE_RELATIVE_POSITION:
            r.I32( &item->entity_handle );
            r.Floats( item->base_offset, 3 );
            r.Floats( item->offset, 3 );
            r.F( &item->shift );
            r.Floats( item->end_offset, 3 );
            sound = item->entity_handle >= 0 && AllFinite( item->base_offset, 3 ) && AllFinite( item->offset, 3 ) &&
                    std::isfinite( item->shift ) && AllFinite( item->end_offset, 3 );
            break;
        // An unknown kind stops before the tail, because its length cannot be known.
        default: *valid = false; return SUCCESS;
    }
    r.I32( &item->expansion.expansion_type );
    r.I32( &item->expansion.reference_type );
    r.Floats( item->expansion.radius, 3 );
    r.I32( &item->reserved );
    // A short read may have filled fields with partial data; the kind stays 0 in that case.
    if ( ! *valid ) {
        return SUCCESS;
    }
    const int32_t expansion = item->expansion.expansion_type;
    // The reference type and reserved word are taken as they are; only the expansion type and
    // radii are range-checked.
    if ( ! sound || expansion < EXPANSION_TYPE_NONE || expansion > EXPANSION_TYPE_CYLINDRICAL ||
         ! AllFinite( item->expansion.radius, 3 ) ) {
        *valid = false;
        return SUCCESS;
    }
    // Setting the kind last means a record rejected at any step above keeps kind 0.
    item->selected_item_type = kind;
    return SUCCESS;
}
