/*
 * Builds, resets and saves the per-thread state of an entity's script thread: the base context
 * plus temporary entities, filters, sorts, two selections, their walk positions, a pending event
 * entity, an element, multi-tick counters and an anchor placement. Create sets up each array with
 * its element size and class methods. InitScalar resets the scalars and empties the working
 * arrays; Discard empties both selections and clears the event handle first, because InitScalar
 * asserts they already are. Serialize appends the base, selections, scalars, filters, sorts, event
 * handle, anchor floats and multi-tick progress in that order, and Deserialize reads and checks
 * them in the same order; tmp_entities is not saved.
 */
#include "s_vm_thread_context_sentient.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"

static const error_module_t error_module[] = { "server\\s_vm_thread_context_sentient.cpp" };

// --- Type operations ------------------------------------------------------------------

void vm_thread_context_sentient_tInit( vm_thread_context_sentient_t *context ) {
    vm_thread_context_base_tInit( &context->base );
    MArrayInit( &context->tmp_entities );
    MArrayInit( &context->filters );
    MArrayInit( &context->sorts );
    MArrayInit( &context->selected_items );
    MArrayInit( &context->new_selection );
    // Set before InitScalar, which asserts the handle is -1; -1 is the reset value and the only
    // negative one the reader accepts.
    context->event_param_entity_handle = -1;
    vm_thread_context_sentient_tInitScalar( context );
}

int32_t vm_thread_context_sentient_tCreate( vm_thread_context_sentient_t *context ) {
    vm_thread_context_sentient_tInit( context );
    // On failure the arrays have only been initialised, not created; they are destroyed in that
    // state together with the base before returning 1.
    if ( vm_thread_context_base_tCreate( &context->base ) != SUCCESS ) {
        vm_thread_context_base_tDestroy( &context->base );
        MArrayDestroy( &context->tmp_entities );
        MArrayDestroy( &context->filters );
        MArrayDestroy( &context->sorts );
        MArrayDestroy( &context->selected_items );
        MArrayDestroy( &context->new_selection );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // tmp_entities uses vm_tmp_entity_class_methods because each entry owns a keys array, and both
    // selections use selected_item_class_methods; filters and sorts are plain records with no
    // methods.
    MArrayCreate( &context->tmp_entities, (int32_t)sizeof( vm_tmp_entity_t ), &vm_tmp_entity_class_methods );
    MArrayCreate( &context->filters, (int32_t)sizeof( filter_t ), NULL );
    MArrayCreate( &context->sorts, (int32_t)sizeof( sort_t ), NULL );
    MArrayCreate( &context->selected_items, (int32_t)sizeof( selected_item_t ), &selected_item_class_methods );
    MArrayCreate( &context->new_selection, (int32_t)sizeof( selected_item_t ), &selected_item_class_methods );
    return SUCCESS;
}

void vm_thread_context_sentient_tDestroy( vm_thread_context_sentient_t *context ) {
    vm_thread_context_base_tDestroy( &context->base );
    MArrayDestroy( &context->tmp_entities );
    MArrayDestroy( &context->filters );
    MArrayDestroy( &context->sorts );
    MArrayDestroy( &context->selected_items );
    MArrayDestroy( &context->new_selection );
}

// Nothing in the game copies, dumps or measures a thread context.
static int32_t ContextCopyUnsupported( vm_thread_context_sentient_t *target,
                                       const vm_thread_context_sentient_t *source ) {
    (void)target;
    (void)source;
    // Returns 1 after the assert, so a copy attempt reports failure.
    M_ASSERT( 0 );
    return 1;
}

static void ContextDumpUnsupported( const vm_thread_context_sentient_t *context, int32_t indentation, FILE *file ) {
    (void)context;
    (void)indentation;
    (void)file;
    M_ASSERT( 0 );
}

static int32_t ContextMemorySizeUnsupported( const vm_thread_context_sentient_t *context ) {
    (void)context;
    M_ASSERT( 0 );
    return 0;
}

// Identity, not content: two contexts are equal only when they are the same record.
static bool ContextIsEqual( const vm_thread_context_sentient_t *a, const vm_thread_context_sentient_t *b ) {
    return a == b;
}

// Copy, dump and memory size assert instead of working; serialize and deserialize are the working
// ones.
const ClassMethods vm_thread_context_sentient_class_methods = {
    CLASS_METHOD( initializer, vm_thread_context_sentient_tInit ),
    CLASS_METHOD( constructor, vm_thread_context_sentient_tCreate ),
    CLASS_METHOD( destructor, vm_thread_context_sentient_tDestroy ),
    CLASS_METHOD( serializer, vm_thread_context_sentient_tSerialize ),
    CLASS_METHOD( deserializer, vm_thread_context_sentient_tDeserialize ),
    CLASS_METHOD( copy_operator, ContextCopyUnsupported ),
    CLASS_METHOD( dumper, ContextDumpUnsupported ),
    CLASS_METHOD( comparator, ContextIsEqual ),
    CLASS_METHOD( memory_size, ContextMemorySizeUnsupported ) };

void AnchorPlacementInit( anchor_placement_t *placement ) {
    // Zeroes every part first, so only the two non-zero defaults below need setting.
    memset( (void *)placement, 0, sizeof( *placement ) );
    placement->shift = 1.0f;        // one eye offset: in front of the eyes
    placement->rotation[ 2 ] = 1.0f;  // no turn: angle 0 about the y axis
}

// Views the placement as ANCHOR_DATA_QTY consecutive floats starting at base_offset; serialize and
// deserialize index it that way, so the struct must stay all floats with base_offset first and no
// gaps.
static float *AnchorFloats( anchor_placement_t *placement ) { return &placement->base_offset[ 0 ]; }

static const float *AnchorFloats( const anchor_placement_t *placement ) { return &placement->base_offset[ 0 ]; }

// Resets everything but the selections and the event handle, which it only asserts. Callers either
// empty those first (Discard) or have never filled them (Init). active_item starts at 1, and both
// iterators start at -1, a value the reader also accepts.
void vm_thread_context_sentient_tInitScalar( vm_thread_context_sentient_t *context ) {
    M_ASSERT( context->event_param_entity_handle == -1 );
    // Empties rather than destroys: the arrays stay created, so the context can be reused.
    MArrayEmpty( &context->tmp_entities );
    context->list_limit = 0;
    MArrayEmpty( &context->filters );
    MArrayEmpty( &context->sorts );
    M_ASSERT( MArrayIsEmpty( &context->selected_items ) );
    M_ASSERT( MArrayIsEmpty( &context->new_selection ) );
    context->selected_items_iterator = -1;
    context->selected_items_peek_iterator = -1;
    context->active_item = 1;
    context->multitick_spirit = 0;
    context->element = ELEMENT_NONE;
    AnchorPlacementInit( &context->anchor_data );
    context->multitick_progress = 0;
    vm_thread_context_base_tInitScalar( &context->base );
}

// Returns a used context to its start state; the two empties and the handle reset must come before
// InitScalar, which asserts them.
void vm_thread_context_sentient_tDiscard( vm_thread_context_sentient_t *context ) {
    MArrayEmpty( &context->selected_items );
    MArrayEmpty( &context->new_selection );
    context->event_param_entity_handle = -1;
    vm_thread_context_sentient_tInitScalar( context );
}

// Appends one filter built from a script's arguments. A type outside 0 .. FILTER_TYPE_MAX is
// reported in *error_message and returns 0; only a failed print or append returns 1. Any action
// other than FILTER_ACTION_REMOVE_MATCHING stores negate 0.
int32_t FiltersAdd( int32_t type, int32_t link_key, int64_t value, int32_t action, MArray *filters,
                    MString *error_message ) {
    M_ASSERT( error_message );
    if ( type < 0 || type > FILTER_TYPE_MAX ) {
        if ( MStringPrintf2( 1, error_message, "invalid filter type '%d'", type ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    filter_t filter;
    memset( (void *)&filter, 0, sizeof( filter ) );
    // The 64-bit value is split into two 32-bit halves: 0x0000000100000002 gives value_lo 2 and
    // value_hi 1, and -1 gives -1 in both.
    filter.value_lo = (int32_t)(uint32_t)( (uint64_t)value & 0xFFFFFFFFu );
    filter.value_hi = (int32_t)(uint32_t)( (uint64_t)value >> 32 );
    filter.link_key = link_key;
    filter.type = (uint8_t)type;
    filter.negate = action == FILTER_ACTION_REMOVE_MATCHING ? 1 : 0;
    if ( MArrayAppend( filters, &filter ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Serialized form ---------------------------------------------------------------------

static int32_t SerializeSelection( const MArray *items, MArray *bytes ) {
    // The count and the per-element stored size go ahead of the elements, and the reader takes
    // both back through MArrayUint8ReadRecordCount before reading any element. Returns 1 without a
    // trace; tSerialize pushes one.
    if ( MArrayUint8AppendInt32( bytes, items->nb_elements ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, SELECTED_ITEM_STORED_SIZE ) != SUCCESS ) {
        return 1;
    }
    for ( int32_t i = 0; i < items->nb_elements; i++ ) {
        if ( selected_item_tSerialize( &MARRAY_AT( items, selected_item_t, i ), bytes ) != SUCCESS ) {
            return 1;
        }
    }
    return SUCCESS;
}

static int32_t SerializeFilters( const MArray *filters, MArray *bytes ) {
    if ( MArrayUint8AppendInt32( bytes, filters->nb_elements ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, FILTER_STORED_SIZE ) != SUCCESS ) {
        return 1;
    }
    for ( int32_t i = 0; i < filters->nb_elements; i++ ) {
        const filter_t *f = &MARRAY_AT( filters, filter_t, i );
        // 16 bytes a record: three int32, two single bytes and a zero int16 of padding. ReadFilter
        // reads the same layout, and FILTER_STORED_SIZE, which the reader uses for each record,
        // must stay equal to it.
        if ( MArrayUint8AppendInt32( bytes, f->value_lo ) != SUCCESS ||
             MArrayUint8AppendInt32( bytes, f->value_hi ) != SUCCESS ||
             MArrayUint8AppendInt32( bytes, f->link_key ) != SUCCESS ||
             MArrayUint8AppendUint8( bytes, f->type ) != SUCCESS ||
             MArrayUint8AppendUint8( bytes, f->negate ) != SUCCESS ||
             MArrayUint8AppendInt16( bytes, 0 ) != SUCCESS ) {
            return 1;
        }
    }
    return SUCCESS;
}

static int32_t SerializeSorts( const MArray *sorts, MArray *bytes ) {
    if ( MArrayUint8AppendInt32( bytes, sorts->nb_elements ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, SORT_STORED_SIZE ) != SUCCESS ) {
        return 1;
    }
    for ( int32_t i = 0; i < sorts->nb_elements; i++ ) {
        const sort_t *s = &MARRAY_AT( sorts, sort_t, i );
        // Two bytes a record: type, then descending.
        if ( MArrayUint8AppendUint8( bytes, s->type ) != SUCCESS ||
             MArrayUint8AppendUint8( bytes, s->descending ) != SUCCESS ) {
            return 1;
        }
    }
    return SUCCESS;
}

// The first failure skips every later part, and a single trace is pushed at the end.
int32_t vm_thread_context_sentient_tSerialize( const vm_thread_context_sentient_t *context, MArray *bytes ) {
    int32_t result = vm_thread_context_base_tSerialize( &context->base, bytes );
    if ( result == SUCCESS ) {
        result = SerializeSelection( &context->selected_items, bytes );
    }
    if ( result == SUCCESS ) {
        result = SerializeSelection( &context->new_selection, bytes );
    }
    if ( result == SUCCESS ) {
        // multitick_spirit is written as uint32 and element as one byte; list_limit follows them,
        // ahead of the filters.
        if ( MArrayUint8AppendInt32( bytes, context->selected_items_iterator ) != SUCCESS ||
             MArrayUint8AppendInt32( bytes, context->selected_items_peek_iterator ) != SUCCESS ||
             MArrayUint8AppendInt32( bytes, context->active_item ) != SUCCESS ||
             MArrayUint8AppendUint32( bytes, context->multitick_spirit ) != SUCCESS ||
             MArrayUint8AppendUint8( bytes, context->element ) != SUCCESS ||
             MArrayUint8AppendInt32( bytes, context->list_limit ) != SUCCESS ) {
            result = 1;
        }
    }
    if ( result == SUCCESS ) {
        result = SerializeFilters( &context->filters, bytes );
    }
    if ( result == SUCCESS ) {
        result = SerializeSorts( &context->sorts, bytes );
    }
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendInt32( bytes, context->event_param_entity_handle );
    }
    // The anchor placement as ANCHOR_DATA_QTY raw floats in struct order, through AnchorFloats.
    for ( int32_t i = 0; i < ANCHOR_DATA_QTY && result == SUCCESS; i++ ) {
        result = MArrayUint8AppendFloat( bytes, AnchorFloats( &context->anchor_data )[ i ] );
    }
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendInt32( bytes, context->multitick_progress );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Reads a saved count of records into an empty array: the count checked
// against the bytes left before room is made, then each record read and kept
// while the bytes stay valid. 0/1 (memory).
template <typename T>
static int32_t DeserializeRecords( MArray *items, const MArray *bytes, int32_t *cursor, bool *valid,
                                   int32_t record_size, int32_t min_bytes,
                                   int32_t ( *read )( T *, const MArray *, int32_t *, bool * ) ) {
    int32_t count = 0;
    // When the count can't be read or is refused, nothing is added and 0 is returned; the outcome
    // is carried in *valid.
    if ( ! MArrayUint8ReadRecordCount( bytes, cursor, valid, record_size, min_bytes, &count ) ) {
        return SUCCESS;
    }
    // Grows once to the saved count instead of on each append; a count within the current capacity
    // needs no resize.
    if ( count > items->nb_elements_max && MArraySetSize( items, count ) != SUCCESS ) {
        return 1;
    }
    for ( int32_t i = 0; i < count && *valid; i++ ) {
        T item;
        if ( read( &item, bytes, cursor, valid ) != SUCCESS ) {
            return 1;
        }
        // An item whose read cleared *valid is not appended, and the loop stops.
        if ( *valid && MArrayAppend( items, &item ) != SUCCESS ) {
            return 1;
        }
    }
    return SUCCESS;
}

static int32_t ReadSelectedItem( selected_item_t *item, const MArray *bytes, int32_t *cursor, bool *valid ) {
    selected_item_tInit( item );
    return selected_item_tDeserialize( item, bytes, cursor, valid );
}

// Reads a record in SerializeFilters' layout and drops the padding. type is unsigned, so only its
// top bound is checked, and negate must be 0 or 1. Always returns 0: a bad record only clears
// *valid.
static int32_t ReadFilter( filter_t *filter, const MArray *bytes, int32_t *cursor, bool *valid ) {
    memset( (void *)filter, 0, sizeof( *filter ) );
    int16_t padding = 0;
    MArrayUint8ReadInt32( bytes, cursor, valid, &filter->value_lo );
    MArrayUint8ReadInt32( bytes, cursor, valid, &filter->value_hi );
    MArrayUint8ReadInt32( bytes, cursor, valid, &filter->link_key );
    MArrayUint8ReadUint8( bytes, cursor, valid, &filter->type );
    MArrayUint8ReadUint8( bytes, cursor, valid, &filter->negate );
    MArrayUint8ReadInt16( bytes, cursor, valid, &padding );
    if ( *valid && ( filter->type > FILTER_TYPE_MAX || filter->negate > 1 ) ) {
        *valid = false;
    }
    return SUCCESS;
}

static int32_t ReadSort( sort_t *sort, const MArray *bytes, int32_t *cursor, bool *valid ) {
    *sort = { 0, 0 };
    MArrayUint8ReadUint8( bytes, cursor, valid, &sort->type );
    MArrayUint8ReadUint8( bytes, cursor, valid, &sort->descending );
    // Only SORT_TYPE_DISTANCE is accepted; descending is kept as read.
    if ( *valid && sort->type != SORT_TYPE_DISTANCE ) {
        *valid = false;
    }
    return SUCCESS;
}

// Reads a saved selection into an empty one. 0/1 (memory).
static int32_t DeserializeSelection( MArray *items, const MArray *bytes, int32_t *cursor, bool *valid ) {
    // Selection records pass a separate minimum byte count, while filters and sorts pass their
    // fixed stored size for both.
    return DeserializeRecords( items, bytes, cursor, valid, SELECTED_ITEM_STORED_SIZE, SELECTED_ITEM_MIN_BYTES,
                               ReadSelectedItem );
}

static int32_t DeserializeFilters( MArray *filters, const MArray *bytes, int32_t *cursor, bool *valid ) {
    return DeserializeRecords( filters, bytes, cursor, valid, FILTER_STORED_SIZE, FILTER_STORED_SIZE, ReadFilter );
}

static int32_t DeserializeSorts( MArray *sorts, const MArray *bytes, int32_t *cursor, bool *valid ) {
    return DeserializeRecords( sorts, bytes, cursor, valid, SORT_STORED_SIZE, SORT_STORED_SIZE, ReadSort );
}

// True when each of the count values is finite and no larger than limit in magnitude: with a limit
// of 16, 16.0 passes and 16.5 fails. With FLT_MAX only finiteness is tested, since every finite
// float lies within it.
static bool Within( const float *values, int32_t count, float limit ) {
    for ( int32_t i = 0; i < count; i++ ) {
        if ( ! std::isfinite( values[ i ] ) || std::fabs( values[ i ] ) > limit ) {
            return false;
        }
    }
    return true;
}

// Reads a placement; one the simulation could not place an entity with
// clears *valid. The eye offset it multiplies is a model's, under a block.
// A cut or refused placement leaves the thread's as it was.
static void AnchorPlacementDeserialize( anchor_placement_t *p, const MArray *bytes, int32_t *cursor, bool *valid ) {
    anchor_placement_t read;
    AnchorPlacementInit( &read );
    for ( int32_t i = 0; i < ANCHOR_DATA_QTY; i++ ) {
        MArrayUint8ReadFloat( bytes, cursor, valid, &AnchorFloats( &read )[ i ] );
    }
    if ( ! *valid ) {
        return;
    }
    // The positional parts are bounded by ANCHOR_PLACEMENT_REACH_MAX; the rotation only has to be
    // finite.
    const float r = ANCHOR_PLACEMENT_REACH_MAX;
    if ( ! Within( read.base_offset, 3, r ) || ! Within( read.offset, 3, r ) || ! Within( &read.shift, 1, r ) ||
         ! Within( read.end_offset, 3, r ) || ! Within( read.rotation, 4, FLT_MAX ) ) {
        *valid = false;
        return;
    }
    *p = read;
}

// Reads the parts in tSerialize's order. Returns 1 only on a memory failure: short or refused
// input clears *valid and still returns 0, and input that is already invalid is left unread.
int32_t vm_thread_context_sentient_tDeserialize( vm_thread_context_sentient_t *context, const MArray *bytes,
                                                 int32_t *cursor, bool *valid ) {
    // Both selections are appended to, so they must start empty.
    M_ASSERT( MArrayIsEmpty( &context->selected_items ) && MArrayIsEmpty( &context->new_selection ) );
    if ( ! *valid ) {
        return SUCCESS;
    }
    if ( vm_thread_context_base_tDeserialize( &context->base, bytes, cursor, valid ) != SUCCESS ||
         DeserializeSelection( &context->selected_items, bytes, cursor, valid ) != SUCCESS ||
         DeserializeSelection( &context->new_selection, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MArrayUint8ReadInt32( bytes, cursor, valid, &context->selected_items_iterator );
    MArrayUint8ReadInt32( bytes, cursor, valid, &context->selected_items_peek_iterator );
    MArrayUint8ReadInt32( bytes, cursor, valid, &context->active_item );
    MArrayUint8ReadUint32( bytes, cursor, valid, &context->multitick_spirit );
    MArrayUint8ReadUint8( bytes, cursor, valid, &context->element );
    // These range checks come after the selection because they depend on its size: with 3 items,
    // the iterators may be -1 .. 3, so 3 passes and 4 is refused. element must be ELEMENT_NONE or
    // within ELEMENT_MIN .. ELEMENT_MAX.
    if ( *valid ) {
        // The walk stops at the selection's end; -1 is idle.
        const int32_t size = context->selected_items.nb_elements;
        const int32_t e = context->element;
        if ( context->selected_items_iterator < -1 || context->selected_items_iterator > size ||
             context->selected_items_peek_iterator < -1 || context->selected_items_peek_iterator > size ||
             ( e != ELEMENT_NONE && ( e < ELEMENT_MIN || e > ELEMENT_MAX ) ) ) {
            *valid = false;
        }
    }
    MArrayUint8ReadInt32( bytes, cursor, valid, &context->list_limit );
    if ( DeserializeFilters( &context->filters, bytes, cursor, valid ) != SUCCESS ||
         DeserializeSorts( &context->sorts, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MArrayUint8ReadInt32( bytes, cursor, valid, &context->event_param_entity_handle );
    // The event handle may be -1 or any non-negative value.
    if ( *valid && context->event_param_entity_handle < -1 ) {
        *valid = false;
    }
    AnchorPlacementDeserialize( &context->anchor_data, bytes, cursor, valid );
    // multitick_progress comes last, as tSerialize writes it.
    MArrayUint8ReadInt32( bytes, cursor, valid, &context->multitick_progress );
    return SUCCESS;
}
