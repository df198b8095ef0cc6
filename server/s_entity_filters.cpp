/*
 * Decides whether a candidate entity belongs in a list a script asks for, and computes the sort
 * keys it is inserted by. EntityIsFilterOk rejects decorative models first, then runs FilterTest
 * for each filter and compares the result with the filter's negate flag. Both the closer-than
 * filter and Get_Sort_Keys take squared distances from EntityDistanceVector, which adds whole
 * chunk steps to in-chunk offsets. Each vm_tmp_entity_t entry holds a reference's raw bytes and an
 * int32 keys array that Get_Sort_Keys empties and refills.
 */
#include "s_entity_filters.h"

#include <cstring>

#include "cs_error.h"
#include "s_entity_link.h"
#include "s_entity_server_model.h"

static const error_module_t error_module[] = { "server\\s_entity_filters.cpp" };

// --- List entries ----------------------------------------------------------------------

void vm_tmp_entity_tInit( vm_tmp_entity_t *entry ) {
    // The reference bytes are zeroed so an unset entry never holds stale pointer bytes.
    memset( entry->entity, 0, sizeof( entry->entity ) );
    MArrayInit( &entry->keys );
}

int32_t vm_tmp_entity_tCreate( vm_tmp_entity_t *entry ) {
    vm_tmp_entity_tInit( entry );
    // Keys are int32 elements; the result is MArrayCreate's own status.
    return MArrayCreate( &entry->keys, (int32_t)sizeof( int32_t ), NULL );
}

void vm_tmp_entity_tDestroy( vm_tmp_entity_t *entry ) {
    MArrayDestroy( &entry->keys );
}

int32_t vm_tmp_entity_tCopy( vm_tmp_entity_t *target, const vm_tmp_entity_t *source ) {
    memcpy( target->entity, source->entity, sizeof( target->entity ) );
    // On failure the reference bytes are already copied but the keys are not; the caller gets 1.
    if ( MArrayCopy( &target->keys, &source->keys ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Slots are positional: initializer, constructor and destructor first, the copy operator sixth.
const ClassMethods vm_tmp_entity_class_methods = {
    CLASS_METHOD( initializer, vm_tmp_entity_tInit ),
    CLASS_METHOD( constructor, vm_tmp_entity_tCreate ),
    CLASS_METHOD( destructor, vm_tmp_entity_tDestroy ),
    NULL,
    NULL,
    CLASS_METHOD( copy_operator, vm_tmp_entity_tCopy ),
    NULL,
    NULL,
    NULL,
};

// --- Geometry ----------------------------------------------------------------------------

int32_t GetNeighbourIdxNeids( const neid_t *neid_ref, const neid_t *neid_test ) {
    M_ASSERT( NeidIsValid( neid_ref ) );
    M_ASSERT( NeidIsValid( neid_test ) );
    const ucid_t *a = &neid_ref->chunk->ucid;
    const ucid_t *b = &neid_test->chunk->ucid;
    const int32_t dx = (int32_t)b->cx - a->cx;
    const int32_t dy = (int32_t)b->cy - a->cy;
    const int32_t dz = (int32_t)b->cz - a->cz;
    // Example: dx = 1, dy = 0, dz = -1 gives 0 * 9 + 1 * 3 + 2 = 5; slot 13 is the reference's own
    // chunk.
    if ( dx < -1 || dx > 1 || dy < -1 || dy > 1 || dz < -1 || dz > 1 ) {
        return -1;
    }
    return ( dz + 1 ) * 9 + ( dy + 1 ) * 3 + ( dx + 1 );
}

void EntityDistanceVector( const neid_t *a, const neid_t *b, float out[ 3 ] ) {
    const entity_t *ea = NeidToEcCore( a );
    const entity_t *eb = NeidToEcCore( b );
    const int32_t dc[ 3 ] = { (int32_t)b->chunk->ucid.cx - a->chunk->ucid.cx,
                              (int32_t)b->chunk->ucid.cy - a->chunk->ucid.cy,
                              (int32_t)b->chunk->ucid.cz - a->chunk->ucid.cz };
    // The chunk step first, in whole blocks, then the offsets: far from the
    // world's origin the absolute coordinates would lose the offsets' low bits.
    for ( int32_t axis = 0; axis < 3; axis++ ) {
        // Example: one chunk step (dc = 1), ea at 15.5 and eb at 0.5 gives 16 + (0.5 - 15.5) =
        // 1.0.
        out[ axis ] = (float)( 16 * dc[ axis ] ) + ( eb->position[ axis ] - ea->position[ axis ] );
    }
}

static float SquaredDistance( const neid_t *a, const neid_t *b ) {
    float d[ 3 ];
    EntityDistanceVector( a, b, d );
    // The square root is never taken: callers compare against r * r or round the square.
    return d[ 0 ] * d[ 0 ] + d[ 1 ] * d[ 1 ] + d[ 2 ] * d[ 2 ];
}

// --- Filters -----------------------------------------------------------------------------

static int64_t FilterValue( const filter_t *filter ) {
    // value_lo is zero-extended into the low half. hi = -1, lo = -5 gives -5; hi = 0, lo = -1
    // gives 4294967295.
    return (int64_t)( ( (uint64_t)(uint32_t)filter->value_hi << 32 ) | (uint32_t)filter->value_lo );
}

static bool FilterOwnerHandleNames( const neid_t *owner, int32_t handle_id, const neid_t *tested ) {
    // A negative id names no handle, so the filter fails without a lookup.
    if ( handle_id < 0 ) {
        return false;
    }
    const entity_t *holder = NeidToEcCore( owner );
    const int32_t i = EntityFindHandleIndexById( holder, handle_id );
    if ( i < 0 ) {
        return false;
    }
    const entity_handle_t *handle = &MARRAY_AT( &holder->links_ref_child, entity_handle_t, i );
    // Both conditions are needed: the handle must be valid and its multilink must equal tested.
    return EntityHandleIsValid( handle ) && NeidIsEqual( &handle->multilink, tested );
}

static bool HasBindingParentLink( const entity_t *entity ) {
    for ( int32_t i = 0; i < MArraySize( &entity->parent_links ); i++ ) {
        // One link carrying the LINKS_BINDING bit is enough to make the entity bound.
        if ( MARRAY_AT( &entity->parent_links, entity_link_t, i ).type & LINKS_BINDING ) {
            return true;
        }
    }
    return false;
}

// The test of one filter, before its negation.
static bool FilterTest( const filter_t *filter, const neid_t *tested, const entity_t *entity, int32_t provenance,
                        int32_t link_key, const neid_t *owner ) {
    const int64_t value = FilterValue( filter );
    switch ( filter->type ) {
    case FILTER_TYPE_ENTITY:
        return FilterOwnerHandleNames( owner, filter->value_lo, tested );
    case FILTER_TYPE_SELF:
        return NeidIsSame( tested, owner );
    case FILTER_TYPE_FREE_MOVING:
        return ! HasBindingParentLink( entity );
    case FILTER_TYPE_REACHABLE:
        return provenance == VISION_RELATION_REACHABLE || provenance == VISION_RELATION_REACHABLE_ON_EYELINE;
    case FILTER_TYPE_ALIVE:
        return ( entity->flags & ENTITY_FLAG_ALIVE ) != 0;
    case FILTER_TYPE_THREATENING:
        return ( entity->flags & ENTITY_FLAG_ALIVE ) && ! ( entity->flags & ENTITY_FLAG_ROOTED );
    case FILTER_TYPE_CLOSER_THAN: {
        float r;
        // value_lo's bits are read as a float radius, and the test is strict. With r = 2, a
        // squared distance of 3.9 passes and 4 fails.
        memcpy( &r, &filter->value_lo, sizeof( r ) );
        return SquaredDistance( owner, tested ) < r * r;
    }
    case FILTER_TYPE_EDIBLE: {
        const int32_t mask = EntityGetFoodTypeMask( entity );
        // An entity with no food type never passes. Mask 0b0110 against value_lo 0b1110 passes;
        // 0b0001 against it fails.
        return mask != 0 && ( mask & ~filter->value_lo ) == 0;
    }
    case FILTER_TYPE_LINK_TYPE:
        // Any bit shared between provenance and the value is enough.
        return ( (int64_t)provenance & value ) != 0;
    case FILTER_TYPE_FLAG:
        return ( entity->flags & (uint64_t)value ) != 0;
    case FILTER_TYPE_CAPABILITY:
        return ( entity->capabilities & filter->value_lo ) != 0;
    case FILTER_TYPE_ENTITY_TYPE:
        return (int64_t)entity->type == value;
    case FILTER_TYPE_HOLDING_HAND:
        if ( value == LINK_HOLD ) {
            // For holding, the low byte of provenance must carry LINK_HOLD. The hand must equal
            // the filter's link_key, unless link_key is 3, which accepts any key.
            return ( provenance & 0xFF & LINK_HOLD ) && ( link_key == filter->link_key || filter->link_key == 3 );
        }
        // Any other value needs a shared bit and an exact link_key match.
        return ( (int64_t)provenance & value ) != 0 && link_key == filter->link_key;
    default:
        // FiltersAdd refuses the others: one here is our own fault.
        M_ASSERT( filter->type <= FILTER_TYPE_MAX );
        return false;
    }
}

bool EntityIsFilterOk( const MArray *filters, const neid_t *tested, int32_t provenance, int32_t link_key,
                       const neid_t *owner ) {
    const entity_t *entity = NeidToEcCore( tested );
    // Grass and the like are scenery: no list ever offers them.
    if ( ServerModelsGetSubtype( entity->type, entity->model_variant )->flags & ENTITY_FLAG_DECORATIVE ) {
        return false;
    }
    for ( int32_t i = 0; i < MArraySize( filters ); i++ ) {
        const filter_t *filter = &MARRAY_AT( filters, filter_t, i );
        const bool test = FilterTest( filter, tested, entity, provenance, link_key, owner );
        // A filter fails when its test equals its negate flag. An unnegated filter fails on a
        // false test; a negated one fails on a true test. An empty list passes.
        if ( test == ( filter->negate != 0 ) ) {
            return false;
        }
    }
    return true;
}

// --- Sort keys ---------------------------------------------------------------------------

int32_t Get_Sort_Keys( const MArray *sorts, vm_tmp_entity_t *entry, const neid_t *owner ) {
    // Emptied first so keys from an earlier listing never remain; with no sort orders the keys
    // stay empty.
    MArrayEmpty( &entry->keys );
    const int32_t nb_sorts = MArraySize( sorts );
    if ( nb_sorts == 0 ) {
        return SUCCESS;
    }
    const neid_t candidate = VmTmpEntityGetNeid( entry );
    // Distance is the only criterion: one key serves every order.
    const int32_t distance_key = (int32_t)( SquaredDistance( owner, &candidate ) + 0.5f );
    for ( int32_t i = 0; i < nb_sorts; i++ ) {
        M_ASSERT( MARRAY_AT( sorts, sort_t, i ).criterion == SORT_TYPE_DISTANCE );
        const int32_t key = distance_key;
        // Every sort order gets the same key. On an append failure the keys are left partly filled
        // and 1 is returned.
        if ( MArrayAppendInt32( &entry->keys, key ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}
