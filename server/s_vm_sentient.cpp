#include "s_vm_sentient.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <cfloat>

#include "cs_error.h"
#include "s_entity_filters.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_server_model.h"

static const error_module_t error_module[] = { "server\\s_vm_sentient.cpp" };

// --- Selections and handles -----------------------------------------------------------

void SelectionEmpty2( const neid_t *owner, MArray *selection ) {
    for ( int32_t i = MArraySize( selection ) - 1; i >= 0; i-- ) {
        const selected_item_t *selected_item = &MARRAY_AT( selection, selected_item_t, i );
        M_ASSERT( selected_item->selected_item_type != SELECTED_ITEM_TYPE_INVALID );
        if ( selected_item->selected_item_type == SELECTED_ITEM_TYPE_ENTITY ||
             selected_item->selected_item_type == SELECTED_ITEM_TYPE_RELATIVE_POSITION ) {
            EntityHandleReduceCount( owner, selected_item->entity_handle );
        }
    }
    MArrayEmpty( selection );
}

static int32_t SelectionAppendActiveEntity( vm_thread_context_sentient_t *thread, int32_t handle ) {
    selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
    item.entity_handle = handle;
    if ( MArrayAppend( &thread->selected_items, &item ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t SelectionSetActiveEntity( const neid_t *owner, vm_thread_context_sentient_t *thread, int32_t new_handle ) {
    M_ASSERT( new_handle >= 0 );
    SelectionEmpty2( owner, &thread->selected_items );
    thread->active_item = 1;
    return SelectionAppendActiveEntity( thread, new_handle );
}

int32_t CreateHandlesForTmpEntitiesList( const neid_t *owner, vm_thread_context_sentient_t *thread ) {
    SelectionEmpty2( owner, &thread->selected_items );
    thread->active_item = 1;
    for ( int32_t i = 0; i < MArraySize( &thread->tmp_entities ); i++ ) {
        const neid_t target = MARRAY_AT( &thread->tmp_entities, vm_tmp_entity_t, i ).entity;
        selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
        if ( InsertEntityHandle( owner, &target, &item.entity_handle ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( MArrayAppend( &thread->selected_items, &item ) != SUCCESS ) {
            // The element that would have held it gives its reference back.
            if ( item.entity_handle >= 0 ) {
                EntityHandleReduceCount( owner, item.entity_handle );
            }
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

static bool HoldsHandle( const selected_item_t *item ) {
    return item->selected_item_type == SELECTED_ITEM_TYPE_ENTITY ||
           item->selected_item_type == SELECTED_ITEM_TYPE_RELATIVE_POSITION;
}

bool EntityHandlesCoverHolders( const entity_t *entity ) {
    // Every holder's handle, sorted, is walked beside the records, which are
    // kept sorted by id: no record is looked up once per holder.
    std::vector<int32_t> held;
    for ( int32_t i = 0; i < MArraySize( &entity->menu_entity_handles ); i++ ) {
        held.push_back( MARRAY_AT( &entity->menu_entity_handles, int32_t, i ) );
    }
    for ( int32_t t = 0; t < MArraySize( &entity->thread_pointers ); t++ ) {
        const vm_thread_context_sentient_t *thread =
            MARRAY_AT( &entity->thread_pointers, const vm_thread_context_sentient_t *, t );
        for ( const MArray *selection : { &thread->selected_items, &thread->new_selection } ) {
            for ( int32_t i = 0; i < MArraySize( selection ); i++ ) {
                const selected_item_t *item = &MARRAY_AT( selection, selected_item_t, i );
                if ( HoldsHandle( item ) ) {
                    held.push_back( item->entity_handle );
                }
            }
        }
        if ( thread->event_param_entity_handle != -1 ) {
            held.push_back( thread->event_param_entity_handle );
        }
    }
    std::sort( held.begin(), held.end() );
    const MArray *records = &entity->links_ref_child;
    int32_t r = 0;
    size_t h = 0;
    while ( h < held.size() ) {
        const int32_t id = held[ h ];
        size_t holders = 0;
        while ( h < held.size() && held[ h ] == id ) {
            holders++;
            h++;
        }
        while ( r < MArraySize( records ) && MARRAY_AT( records, entity_handle_t, r ).handle_id < id ) {
            r++;
        }
        if ( r == MArraySize( records ) ) {
            return false;
        }
        const entity_handle_t *record = &MARRAY_AT( records, entity_handle_t, r );
        if ( record->handle_id != id || record->multilink.is_block || (size_t)record->count < holders ) {
            return false;
        }
    }
    return true;
}

// --- Filters, sort keys and lists -----------------------------------------------------

// The squared distance between two entities in blocks, in single precision.
static float SquaredDistance( const neid_t *a, const neid_t *b ) {
    float d[ 3 ];
    EntityDistanceVector( a, b, d );
    return d[ 0 ] * d[ 0 ] + d[ 1 ] * d[ 1 ] + d[ 2 ] * d[ 2 ];
}

static int64_t FilterValue( const filter_t *filter ) {
    return (int64_t)( ( (uint64_t)(uint32_t)filter->value_hi << 32 ) | (uint64_t)(uint32_t)filter->value_lo );
}

static bool HandleNames( const neid_t *owner, int32_t handle_id, const neid_t *tested ) {
    if ( handle_id < 0 ) {
        return false;
    }
    const entity_t *o = NeidToEcCore( owner );
    const int32_t i = EntityFindHandleIndexById( o, handle_id );
    if ( i < 0 ) {
        return false;
    }
    const multilink_t *multilink = &MARRAY_AT( &o->links_ref_child, entity_handle_t, i ).multilink;
    M_ASSERT( ! multilink->is_block );
    return multilink->online && NeidIsSame( &multilink->link.neid, tested );
}

static bool IsFreeMoving( const entity_t *entity ) {
    for ( int32_t i = 0; i < MArraySize( &entity->parent_links ); i++ ) {
        if ( MARRAY_AT( &entity->parent_links, entity_link_t, i ).type & LINKS_BINDING ) {
            return false;
        }
    }
    return true;
}

// The test of one filter, before its negation.
static bool FilterTest( const filter_t *filter, const neid_t *tested, const entity_t *entity, int32_t provenance,
                        int32_t link_key, const neid_t *owner ) {
    const int64_t value = FilterValue( filter );
    switch ( filter->type ) {
        case FILTER_TYPE_ENTITY: return HandleNames( owner, filter->value_lo, tested );
        case FILTER_TYPE_SELF: return NeidIsSame( tested, owner );
        case FILTER_TYPE_FREE_MOVING: return IsFreeMoving( entity );
        case FILTER_TYPE_REACHABLE:
            return provenance == PROVENANCE_SEEN_IN_REACH || provenance == PROVENANCE_IN_REACH_ON_EYELINE;
        case FILTER_TYPE_ALIVE: return ( entity->flags & ENTITY_FLAG_ALIVE ) != 0;
        case FILTER_TYPE_THREATENING:
            return ( entity->flags & ENTITY_FLAG_ALIVE ) != 0 && ( entity->flags & ENTITY_FLAG_ROOTED ) == 0;
        case FILTER_TYPE_CLOSER_THAN: {
            float r = 0.0f;
            memcpy( &r, &filter->value_lo, sizeof( r ) );
            return SquaredDistance( owner, tested ) < r * r;
        }
        case FILTER_TYPE_EDIBLE: {
            const int32_t mask = EntityGetFoodTypeMask( entity );
            return mask != 0 && ( mask & ~filter->value_lo ) == 0;
        }
        case FILTER_TYPE_LINK_TYPE: return ( (int64_t)provenance & value ) != 0;
        case FILTER_TYPE_FLAG: return ( entity->flags & (uint64_t)value ) != 0;
        case FILTER_TYPE_CAPABILITY: return ( entity->capabilities & filter->value_lo ) != 0;
        case FILTER_TYPE_ENTITY_TYPE: return (int64_t)entity->type == value;
        case FILTER_TYPE_HOLDING_HAND:
            if ( value == LINK_HOLD ) {
                return ( provenance & 0xFF & LINK_HOLD ) != 0 &&
                       ( link_key == filter->link_key || filter->link_key == 3 );
            }
            return ( (int64_t)provenance & value ) != 0 && link_key == filter->link_key;
        default: M_ASSERT( ! "a filter type above FILTER_TYPE_MAX" ); return false;
    }
}

bool EntityIsFilterOk( const MArray *filters, const neid_t *tested, int32_t provenance, int32_t link_key,
                       const neid_t *owner ) {
    const entity_t *entity = NeidToEcCore( tested );
    if ( ServerModelsGetSubtype( entity->type, entity->model_variant )->flags & ENTITY_FLAG_DECORATIVE ) {
        return false;
    }
    const int32_t nb_filters = MArraySize( filters );
    for ( int32_t i = 0; i < nb_filters; i++ ) {
        const filter_t *filter = &MARRAY_AT( filters, filter_t, i );
        if ( FilterTest( filter, tested, entity, provenance, link_key, owner ) == ( filter->negate != 0 ) ) {
            return false;
        }
    }
    return true;
}

int32_t Get_Sort_Keys( const MArray *sorts, vm_tmp_entity_t *entry, const neid_t *owner ) {
    MArrayEmpty( &entry->keys );
    const int32_t nb_sorts = MArraySize( sorts );
    // Every sort order is by distance: the one key serves them all.
    const int32_t key =
        nb_sorts > 0 ? (int32_t)( SquaredDistance( owner, &entry->entity ) + 0.5f ) : 0;
    for ( int32_t i = 0; i < nb_sorts; i++ ) {
        M_ASSERT( MARRAY_AT( sorts, sort_t, i ).type == SORT_TYPE_DISTANCE );
        if ( MArrayAppendInt32( &entry->keys, key ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t ListLimit( int32_t list_limit, int32_t nb_sorts ) {
    const int32_t largest = nb_sorts > 0 ? LIST_LIMIT_SORTED : LIST_LIMIT_UNSORTED;
    if ( list_limit > 0 ) {
        return std::min( list_limit, largest );
    }
    return nb_sorts > 0 ? 1 : LIST_LIMIT_UNSORTED;
}

int32_t LinkFilterAndSort( const neid_t *owner, const MArray *links, MArray *out, const MArray *filters,
                           const MArray *sorts, int32_t list_limit ) {
    vm_tmp_entity_t entry;
    vm_tmp_entity_tInit( &entry );
    vm_tmp_entity_tCreate( &entry );
    MArrayEmpty( out );
    const int32_t limit = ListLimit( list_limit, MArraySize( sorts ) );
    int32_t result = SUCCESS;
    for ( int32_t i = 0; i < MArraySize( links ) && result == SUCCESS; i++ ) {
        const entity_link_t *link = &MARRAY_AT( links, entity_link_t, i );
        if ( link->type & LINKS_CLASS_TERRAIN ) {
            continue;
        }
        const multilink_t *multilink = &link->multilink;
        M_ASSERT( multilink->online );
        M_ASSERT( ! multilink->is_block );
        entry.entity = multilink->link.neid;
        if ( ! EntityIsFilterOk( filters, &entry.entity, link->type, link->extra, owner ) ) {
            continue;
        }
        result = Get_Sort_Keys( sorts, &entry, owner );
        // An entry whose place is past the limit would be trimmed again at
        // once: it is not copied in at all.
        if ( result == SUCCESS && MArraySortedPosition( out, &entry, sorts ) < limit ) {
            result = MArrayInsertSorted( out, &entry, sorts );
            if ( result == SUCCESS && MArraySize( out ) > limit ) {
                MArrayTruncate( out, limit );
            }
        }
    }
    vm_tmp_entity_tDestroy( &entry );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Inventory ----------------------------------------------------------------------------

static bool FindByUuid( const neid_t *entity, const Uuid *id, neid_t *out, int32_t depth ) {
    const entity_t *e = NeidToEcCore( entity );
    if ( UuidIsEqual( &e->uuid, id ) ) {
        *out = *entity;
        return true;
    }
    // A saved world is outside input: a chain of containers looping back on
    // itself ends the search instead of the stack.
    if ( depth >= LINK_MAX_DEPTH ) {
        return false;
    }
    for ( int32_t i = 0; i < MArraySize( &e->child_links ); i++ ) {
        const entity_link_t *link = &MARRAY_AT( &e->child_links, entity_link_t, i );
        if ( ! ( link->type & LINKS_INVENTORY ) ) {
            continue;
        }
        M_ASSERT( link->multilink.online );
        M_ASSERT( ! link->multilink.is_block );
        const neid_t child = link->multilink.link.neid;
        if ( FindByUuid( &child, id, out, depth + 1 ) ) {
            return true;
        }
    }
    return false;
}

bool EntityFindByUuidInInventory( const neid_t *entity, const Uuid *id, neid_t *out ) {
    return FindByUuid( entity, id, out, 0 );
}

// --- Block faces ------------------------------------------------------------------------

// Faces meeting the ray at more than this (cosine times the direction's
// length) are met from behind.
#define RAY_FROM_BEHIND_EPSILON 1e-7f

float RayIntersectsTerrain2( const envelope_t *envelope, const vec3_t *origin, const vec3_t *direction,
                             int32_t *face_word, bool *is_quad, bool *from_behind ) {
    float best = FLT_MAX;
    int32_t best_face = -1;
    for ( int32_t f = 0; f < envelope->nb_faces; f++ ) {
        const envelope_face_t *face = &envelope->faces[ f ];
        const int32_t n = face->nb_face_vertices;
        M_ASSERT( n == 3 || n == 4 );
        // The face's corners, walked around its cycle of half-edges.
        const vec3_t *v[ 4 ];
        int32_t h = face->first_half_edge;
        for ( int32_t k = 0; k < n; k++ ) {
            v[ k ] = &envelope->vertices[ envelope->half_edges[ h ].origin ];
            h = envelope->half_edges[ h ].next;
        }
        float t;
        if ( n == 3 ) {
            t = RayIntersectsTriangle( origin, direction, v[ 0 ], v[ 2 ], v[ 1 ] );
        } else {
            t = RayIntersectsTriangle( origin, direction, v[ 1 ], v[ 0 ], v[ 3 ] );
            if ( t < 0.0f ) {
                t = RayIntersectsTriangle( origin, direction, v[ 1 ], v[ 3 ], v[ 2 ] );
            }
        }
        if ( t >= 0.0f && t < best ) {
            best = t;
            best_face = f;
        }
    }
    if ( best_face < 0 ) {
        return FLT_MAX;
    }
    const envelope_face_t *face = &envelope->faces[ best_face ];
    *face_word = face->source_index;
    *is_quad = face->nb_face_vertices == 4;
    const float dot = face->normal.x * direction->x + face->normal.y * direction->y + face->normal.z * direction->z;
    *from_behind = dot > RAY_FROM_BEHIND_EPSILON;
    return best;
}
