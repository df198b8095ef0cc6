#include "s_vm_thread_context_sentient.h"

#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "s_entity_serialize.h"

static const error_module_t error_module[] = { "server\\s_vm_thread_context_sentient.cpp" };

void AnchorPlacementInit( anchor_placement_t *placement ) {
    memset( (void *)placement, 0, sizeof( *placement ) );
    placement->distance = 1.0f;
    placement->rotation[ 2 ] = 1.0f;
}

void vm_thread_context_sentient_tInit( vm_thread_context_sentient_t *context ) {
    vm_thread_context_base_tInit( &context->base );
    MArrayInit( &context->selected_items );
    context->selected_items_iterator = -1;
    context->selected_items_counter = -1;
    AnchorPlacementInit( &context->anchor_data );
}

int32_t vm_thread_context_sentient_tCreate( vm_thread_context_sentient_t *context ) {
    vm_thread_context_sentient_tInit( context );
    vm_thread_context_base_tCreate( &context->base );
    MArrayCreate( &context->selected_items, (int32_t)sizeof( selected_item_t ), NULL );
    return SUCCESS;
}

void vm_thread_context_sentient_tDestroy( vm_thread_context_sentient_t *context ) {
    vm_thread_context_base_tDestroy( &context->base );
    MArrayDestroy( &context->selected_items );
    vm_thread_context_sentient_tInit( context );
}

const ClassMethods vm_thread_context_sentient_class_methods = {
    CLASS_METHOD( initializer, vm_thread_context_sentient_tInit ),
    CLASS_METHOD( constructor, vm_thread_context_sentient_tCreate ),
    CLASS_METHOD( destructor, vm_thread_context_sentient_tDestroy ),
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL };

// --- Serialized form --------------------------------------------------------------

static int32_t AppendFloats( MArray *bytes, const float *values, int32_t count ) {
    for ( int32_t i = 0; i < count; i++ ) {
        if ( MArrayUint8AppendFloat( bytes, values[ i ] ) != SUCCESS ) {
            return 1;
        }
    }
    return SUCCESS;
}

static int32_t AppendUcid( MArray *bytes, const ucid_t *ucid ) {
    if ( MArrayUint8AppendInt16( bytes, ucid->cx ) != SUCCESS || MArrayUint8AppendInt16( bytes, ucid->cy ) != SUCCESS ||
         MArrayUint8AppendInt16( bytes, ucid->cz ) != SUCCESS || MArrayUint8AppendInt16( bytes, ucid->m ) != SUCCESS ) {
        return 1;
    }
    return SUCCESS;
}

static int32_t SelectedItemSerialize( const selected_item_t *item, MArray *bytes ) {
    M_ASSERT( item->type >= SELECTED_ITEM_ENTITY && item->type <= SELECTED_ITEM_RELATIVE_POSITION );
    if ( MArrayUint8AppendInt32( bytes, item->type ) != SUCCESS ) {
        return 1;
    }
    int32_t result = SUCCESS;
    switch ( item->type ) {
        case SELECTED_ITEM_ENTITY:
            result = MArrayUint8AppendInt32( bytes, item->handle_id );
            break;
        case SELECTED_ITEM_BLOCK:
            if ( AppendUcid( bytes, &item->ucid ) != SUCCESS || MArrayUint8AppendInt32( bytes, item->block_x ) != SUCCESS ||
                 MArrayUint8AppendInt32( bytes, item->block_y ) != SUCCESS ||
                 MArrayUint8AppendInt32( bytes, item->block_z ) != SUCCESS ) {
                result = 1;
            }
            break;
        case SELECTED_ITEM_POSITION:
            if ( AppendUcid( bytes, &item->position.ucid ) != SUCCESS ||
                 MArrayUint8AppendFloat( bytes, item->position.offset.x ) != SUCCESS ||
                 MArrayUint8AppendFloat( bytes, item->position.offset.y ) != SUCCESS ||
                 MArrayUint8AppendFloat( bytes, item->position.offset.z ) != SUCCESS ) {
                result = 1;
            }
            break;
        default:
            if ( MArrayUint8AppendInt32( bytes, item->handle_id ) != SUCCESS || AppendFloats( bytes, item->offsets, 10 ) != SUCCESS ) {
                result = 1;
            }
            break;
    }
    if ( result != SUCCESS || AppendFloats( bytes, item->vector, 4 ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, item->value ) != SUCCESS ) {
        return 1;
    }
    return SUCCESS;
}

static int32_t AnchorPlacementSerialize( const anchor_placement_t *p, MArray *bytes ) {
    if ( AppendFloats( bytes, p->base, 3 ) != SUCCESS || AppendFloats( bytes, p->offset, 3 ) != SUCCESS ||
         AppendFloats( bytes, &p->distance, 1 ) != SUCCESS || AppendFloats( bytes, p->shift, 3 ) != SUCCESS ||
         AppendFloats( bytes, p->rotation, 4 ) != SUCCESS ) {
        return 1;
    }
    return SUCCESS;
}

int32_t vm_thread_context_sentient_tSerialize( const vm_thread_context_sentient_t *context, MArray *bytes ) {
    const MArray *items = &context->selected_items;
    int32_t result = vm_thread_context_base_tSerialize( &context->base, bytes );
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendInt32( bytes, items->nb_elements );
    }
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendInt32( bytes, SELECTED_ITEM_RECORD_SIZE );
    }
    for ( int32_t i = 0; i < items->nb_elements && result == SUCCESS; i++ ) {
        result = SelectedItemSerialize( &MARRAY_AT( items, selected_item_t, i ), bytes );
    }
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendInt32( bytes, context->selected_items_iterator );
    }
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendInt32( bytes, context->selected_items_counter );
    }
    if ( result == SUCCESS ) {
        result = AnchorPlacementSerialize( &context->anchor_data, bytes );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static void ReadFloats( const MArray *bytes, int32_t *cursor, bool *valid, float *values, int32_t count ) {
    for ( int32_t i = 0; i < count; i++ ) {
        MArrayUint8ReadFloat( bytes, cursor, valid, &values[ i ] );
    }
}

static void ReadUcid( const MArray *bytes, int32_t *cursor, bool *valid, ucid_t *ucid ) {
    MArrayUint8ReadInt16( bytes, cursor, valid, &ucid->cx );
    MArrayUint8ReadInt16( bytes, cursor, valid, &ucid->cy );
    MArrayUint8ReadInt16( bytes, cursor, valid, &ucid->cz );
    MArrayUint8ReadInt16( bytes, cursor, valid, &ucid->m );
}

static bool AllFinite( const float *values, int32_t count ) {
    for ( int32_t i = 0; i < count; i++ ) {
        if ( !std::isfinite( values[ i ] ) ) {
            return false;
        }
    }
    return true;
}

static bool InChunk( int32_t block ) { return block >= 0 && block < CHUNK_XS; }

static bool OffsetInChunk( float value ) { return std::isfinite( value ) && value >= 0.0f && value < (float)CHUNK_XS; }

// Reads one element; what the selection iterator could not use clears *valid.
static void SelectedItemDeserialize( selected_item_t *item, const MArray *bytes, int32_t *cursor, bool *valid ) {
    memset( (void *)item, 0, sizeof( *item ) );
    if ( !MArrayUint8ReadInt32( bytes, cursor, valid, &item->type ) ) {
        return;
    }
    bool sound = true;
    switch ( item->type ) {
        case SELECTED_ITEM_ENTITY:
            MArrayUint8ReadInt32( bytes, cursor, valid, &item->handle_id );
            sound = item->handle_id >= -1;
            break;
        case SELECTED_ITEM_BLOCK:
            ReadUcid( bytes, cursor, valid, &item->ucid );
            MArrayUint8ReadInt32( bytes, cursor, valid, &item->block_x );
            MArrayUint8ReadInt32( bytes, cursor, valid, &item->block_y );
            MArrayUint8ReadInt32( bytes, cursor, valid, &item->block_z );
            sound = UcidIsLevel0InWorld( &item->ucid ) && InChunk( item->block_x ) && InChunk( item->block_y ) &&
                    InChunk( item->block_z );
            break;
        case SELECTED_ITEM_POSITION:
            ReadUcid( bytes, cursor, valid, &item->position.ucid );
            MArrayUint8ReadFloat( bytes, cursor, valid, &item->position.offset.x );
            MArrayUint8ReadFloat( bytes, cursor, valid, &item->position.offset.y );
            MArrayUint8ReadFloat( bytes, cursor, valid, &item->position.offset.z );
            sound = UcidIsLevel0InWorld( &item->position.ucid ) && OffsetInChunk( item->position.offset.x ) &&
                    OffsetInChunk( item->position.offset.y ) && OffsetInChunk( item->position.offset.z );
            break;
        case SELECTED_ITEM_RELATIVE_POSITION:
            MArrayUint8ReadInt32( bytes, cursor, valid, &item->handle_id );
            ReadFloats( bytes, cursor, valid, item->offsets, 10 );
            sound = item->handle_id >= -1 && AllFinite( item->offsets, 10 );
            break;
        default:
            *valid = false;
            return;
    }
    ReadFloats( bytes, cursor, valid, item->vector, 4 );
    MArrayUint8ReadInt32( bytes, cursor, valid, &item->value );
    if ( *valid && !sound ) {
        *valid = false;
    }
}

static bool Within( const float *values, int32_t count, float limit ) {
    for ( int32_t i = 0; i < count; i++ ) {
        if ( !std::isfinite( values[ i ] ) || std::fabs( values[ i ] ) > limit ) {
            return false;
        }
    }
    return true;
}

// Reads a placement; one the simulation could not place an entity with
// clears *valid. The eye offset it multiplies is a model's, under a block.
static void AnchorPlacementDeserialize( anchor_placement_t *p, const MArray *bytes, int32_t *cursor, bool *valid ) {
    anchor_placement_t read;
    ReadFloats( bytes, cursor, valid, read.base, 3 );
    ReadFloats( bytes, cursor, valid, read.offset, 3 );
    ReadFloats( bytes, cursor, valid, &read.distance, 1 );
    ReadFloats( bytes, cursor, valid, read.shift, 3 );
    ReadFloats( bytes, cursor, valid, read.rotation, 4 );
    if ( !*valid ) {
        return;
    }
    const float r = ANCHOR_PLACEMENT_REACH_MAX;
    if ( !Within( read.base, 3, r ) || !Within( read.offset, 3, r ) || !Within( &read.distance, 1, r ) ||
         !Within( read.shift, 3, r ) || !AllFinite( read.rotation, 4 ) ) {
        *valid = false;
        return;
    }
    *p = read;
}

// The fewest bytes of a saved element: the kind and the smallest kind's fields.
#define SELECTED_ITEM_MIN_BYTES ( 4 + 4 + 16 + 4 )

int32_t vm_thread_context_sentient_tDeserialize( vm_thread_context_sentient_t *context, const MArray *bytes,
                                                 int32_t *cursor, bool *valid ) {
    M_ASSERT( MArrayIsEmpty( &context->selected_items ) );
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( vm_thread_context_base_tDeserialize( &context->base, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t count = 0;
    if ( ! MArrayUint8ReadRecordCount( bytes, cursor, valid, SELECTED_ITEM_RECORD_SIZE, SELECTED_ITEM_MIN_BYTES, &count ) ) {
        return SUCCESS;
    }
    if ( count > context->selected_items.nb_elements_max && MArraySetSize( &context->selected_items, count ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < count && *valid; i++ ) {
        selected_item_t item;
        SelectedItemDeserialize( &item, bytes, cursor, valid );
        if ( *valid && MArrayAppend( &context->selected_items, &item ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    MArrayUint8ReadInt32( bytes, cursor, valid, &context->selected_items_iterator );
    MArrayUint8ReadInt32( bytes, cursor, valid, &context->selected_items_counter );
    AnchorPlacementDeserialize( &context->anchor_data, bytes, cursor, valid );
    if ( !*valid ) {
        return SUCCESS;
    }
    // The iterator walks the selection from 0 and stops at its end; -1 is idle.
    const int32_t size = context->selected_items.nb_elements;
    if ( context->selected_items_iterator < -1 || context->selected_items_iterator > size ||
         context->selected_items_counter < -1 || context->selected_items_counter > size ) {
        *valid = false;
    }
    return SUCCESS;
}
