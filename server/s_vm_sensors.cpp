// Selection, lists, senses and getters of spells (see the header).
#include "s_vm_sensors.h"

#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_mcustomvariable.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_parser.h"
#include "cs_ms_vm_type.h"
#include "cs_vm_flow.h"
#include "s_active_context.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_serialize.h"
#include "s_entity_server_model.h"
#include "s_entity_static.h"
#include "s_eyeline.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sentient_instruction_set.h"
#include "s_sim_thread.h"
#include "s_vision.h"
#include "s_vm_sentient.h"

static const error_module_t error_module[] = { "server\\s_vm_sensors.cpp" };

// --- Handler conventions ----------------------------------------------------------------

void VmSentientSkip( vm_thread_context_base_t *context, const vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    M_ASSERT( opcode >= 0 && opcode < env->handlers->count );
    context->ip += 1 + env->handlers->entries[ opcode ].operand_words;
}

bool VmOperandInt( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                   int32_t *value ) {
    const MVariant *variant = VmOperandVariant( context, env, k, MTYPE_INT32 );
    if ( variant == NULL ) {
        return false;
    }
    *value = variant->value.as_int32;
    return true;
}

bool VmOperandFloat( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                     float *value ) {
    const MVariant *variant = VmOperandVariant( context, env, k, MTYPE_FLOAT );
    if ( variant == NULL ) {
        return false;
    }
    *value = variant->value.as_float;
    return true;
}

MString *VmOperandText( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k ) {
    MVariant *variant = VmOperandVariant( context, env, k, MTYPE_STRING );
    return variant != NULL ? &variant->value.as_string : NULL;
}

bool VmOperandCustom( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                      int64_t *value, int32_t *type_id ) {
    const MVariant *variant = VmOperandVariant( context, env, k, MTYPE_CUSTOM_VARIABLE );
    if ( variant == NULL ) {
        return false;
    }
    *value = MCustomVariableGetValue( &variant->value.as_custom );
    if ( type_id != NULL ) {
        *type_id = variant->value.as_custom.type;
    }
    return true;
}

bool VmOperandOrdinal( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                       int32_t *ordinal ) {
    int64_t value = 0;
    if ( !VmOperandCustom( context, env, k, &value, NULL ) ) {
        return false;
    }
    *ordinal = (int32_t)CustomValueHighWord( value );
    return true;
}

// The range type of that id in parser_common's set, NULL when the set has
// no range type of that id (then the value is taken as it stands). The id may
// come with a value from a save file: one outside the set is no range.
static const VmType *VmRangeType( const vmh_specific_context *env, int32_t type_id ) {
    if ( env->parser_common == NULL || env->parser_common->instruction_set == NULL ) {
        return NULL;
    }
    const InstructionSet *set = env->parser_common->instruction_set;
    const int32_t index = type_id - VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_FIRST;
    if ( index < 0 || index >= MArraySize( &set->instruction_custom_vm_types ) ) {
        return NULL;
    }
    const VmType *type = InstructionSetGetVmTypeByVariableType( set, type_id );
    return type->type == VM_TYPE_RANGE ? type : NULL;
}

// The type the instruction at ip declares for parameter k (1 = the first).
static int32_t VmParameterType( const vm_thread_context_base_t *context, const vmh_specific_context *env,
                                int32_t k ) {
    if ( env->parser_common == NULL || env->parser_common->instruction_set == NULL || k < 1 ||
         k > VM_MAX_NB_PARAMS ) {
        return 0;
    }
    const InstructionSet *set = env->parser_common->instruction_set;
    const int32_t opcode = VmSentientOpcode( context, env );
    if ( opcode < 0 || opcode >= InstructionSetInstructionCount( set ) ) {
        return 0;
    }
    return InstructionSetGetDescription( set, opcode )->parameter_types[ k - 1 ];
}

// A range operand as it arrives: a literal or a variable of the range's base
// kind is a plain number (bounded by the parameter's declared type), a named
// value of the range a custom one (bounded by its own type).
struct range_operand_t {
    bool is_float;
    int32_t integer;
    float fraction;
    const VmType *type;  // NULL: no bounds known
};

static bool VmOperandRangeRead( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                                range_operand_t *out ) {
    const MVariant *variant = VmOperandVariant( context, env, k, MTYPE_INT32 );
    if ( variant != NULL ) {
        *out = { false, variant->value.as_int32, 0.0f, VmRangeType( env, VmParameterType( context, env, k ) ) };
        return true;
    }
    variant = VmOperandVariant( context, env, k, MTYPE_FLOAT );
    if ( variant != NULL ) {
        *out = { true, 0, variant->value.as_float, VmRangeType( env, VmParameterType( context, env, k ) ) };
        return true;
    }
    int64_t bits = 0;
    int32_t type_id = 0;
    if ( !VmOperandCustom( context, env, k, &bits, &type_id ) ) {
        return false;
    }
    const VmType *type = VmRangeType( env, type_id );
    if ( type != NULL && type->base_type == VM_TYPE_RANGE_BASE_FLOAT ) {
        *out = { true, 0, CustomValueToFloat( bits ), type };
    } else {
        *out = { false, CustomValueToInt32( bits ), 0.0f, type };
    }
    return true;
}

// Below the lower bound: the lower bound, else the smaller of the value and
// the upper bound. NaN is not below the lower bound and not smaller than the
// upper: it becomes the upper bound, as any value that is not smaller does.
static float VmClampFloat( float v, const VmType *type ) {
    float low = 0.0f;
    float high = 0.0f;
    if ( type->base_type == VM_TYPE_RANGE_BASE_FLOAT ) {
        memcpy( &low, &type->range_min, sizeof( low ) );
        memcpy( &high, &type->range_max, sizeof( high ) );
    } else {
        low = (float)type->range_min;
        high = (float)type->range_max;
    }
    return v < low ? low : ( v < high ? v : high );
}

bool VmOperandRangeInt( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                        int32_t *value ) {
    range_operand_t r;
    if ( !VmOperandRangeRead( context, env, k, &r ) ) {
        return false;
    }
    if ( r.is_float ) {
        float v = r.type != NULL ? VmClampFloat( r.fraction, r.type ) : r.fraction;
        // Unbounded, a value beyond int32 (or NaN) would be no number at all.
        if ( !( v > -2147483520.0f && v < 2147483520.0f ) ) {
            v = 0.0f;
        }
        *value = (int32_t)v;
        return true;
    }
    int32_t v = r.integer;
    if ( r.type != NULL && r.type->base_type == VM_TYPE_RANGE_BASE_FLOAT ) {
        *value = (int32_t)VmClampFloat( (float)v, r.type );
        return true;
    }
    if ( r.type != NULL ) {
        v = v < r.type->range_min ? r.type->range_min : ( v < r.type->range_max ? v : r.type->range_max );
    }
    *value = v;
    return true;
}

bool VmOperandRangeFloat( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                          float *value ) {
    range_operand_t r;
    if ( !VmOperandRangeRead( context, env, k, &r ) ) {
        return false;
    }
    float v = r.is_float ? r.fraction : (float)r.integer;
    if ( r.type != NULL ) {
        v = VmClampFloat( v, r.type );
    }
    *value = v;
    return true;
}

bool VmResultInt( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                  int32_t value ) {
    MVariant *variant = VmOperandVariant( context, env, k, MTYPE_INT32 );
    if ( variant == NULL ) {
        return false;
    }
    variant->value.as_int32 = value;
    return true;
}

bool VmResultFloat( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                    float value ) {
    MVariant *variant = VmOperandVariant( context, env, k, MTYPE_FLOAT );
    if ( variant == NULL ) {
        return false;
    }
    variant->value.as_float = value;
    return true;
}

selected_item_t *VmActiveItem( vm_thread_context_sentient_t *thread ) {
    const int32_t active = thread->active_item;
    if ( active < 1 || active > MArraySize( &thread->selected_items ) ) {
        return NULL;
    }
    return &MARRAY_AT( &thread->selected_items, selected_item_t, active - 1 );
}

bool VmActiveEntity( const vmh_specific_context *env, vm_thread_context_sentient_t *thread, neid_t *out ) {
    const selected_item_t *item = VmActiveItem( thread );
    if ( item == NULL || item->selected_item_type != SELECTED_ITEM_TYPE_ENTITY ) {
        return false;
    }
    const neid_t target = EntityGetEntityFromHandle( VmSentientOwner( env ), item->entity_handle );
    if ( target.chunk == NULL ) {
        return false;
    }
    *out = target;
    return true;
}

// --- Selection, in front and around, volume expansions ----------------------------------
//
// Every element of kinds 1 and 4 holds one reference on its handle: whoever
// adds one takes a reference first, whoever drops one releases it. Every
// replacement of the selection sets active_item back to 1.

static bool SelectionItemHoldsHandle( const selected_item_t *item ) {
    return item->selected_item_type == SELECTED_ITEM_TYPE_ENTITY ||
           item->selected_item_type == SELECTED_ITEM_TYPE_RELATIVE_POSITION;
}

// The selection emptied, every reference released.
static void SelectionClear( const vmh_specific_context *env, vm_thread_context_sentient_t *thread ) {
    SelectionEmpty2( VmSentientOwner( env ), &thread->selected_items );
    thread->active_item = 1;
}

// The thread's selection becomes built (an array of the same element type),
// which becomes the old selection's empty husk. The caller has settled the
// references of both.
static void SelectionReplace( vm_thread_context_sentient_t *thread, MArray *built ) {
    MArray old = thread->selected_items;
    thread->selected_items = *built;
    *built = old;
    MArrayEmpty( built );
    thread->active_item = 1;
}

// An empty array of selection elements, the thread's kind. 0/1.
static int32_t SelectionCreateList( MArray *list ) {
    MArrayInit( list );
    if ( MArrayCreate( list, (int32_t)sizeof( selected_item_t ), &selected_item_class_methods ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

/*
====================
vmSelectClear
====================
*/
static int32_t vmSelectClear( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    VmSentientSkip( context, env );
    SelectionClear( env, VmSentientThread( context ) );
    return SUCCESS;
}

/*
====================
vmSelectSelf

The second call in a row takes a reference before the emptying gives the
first one back: one element, one reference.
====================
*/
static int32_t vmSelectSelf( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    VmSentientSkip( context, env );
    const neid_t *owner = VmSentientOwner( env );
    int32_t handle = -1;
    if ( InsertEntityHandle( owner, owner, &handle ) != SUCCESS ||
         SelectionSetActiveEntity( owner, VmSentientThread( context ), handle ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

/*
====================
vmSelectSubject

The thread holds a reference on its subject's handle for as long as it runs,
so the record is there even when the subject itself is gone; later
instructions find that out through the active entity.
====================
*/
static int32_t vmSelectSubject( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    VmSentientSkip( context, env );
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    const int32_t handle = thread->event_param_entity_handle;
    if ( handle == -1 ) {
        SelectionClear( env, thread );
        return SUCCESS;
    }
    entity_t *entity = VmSentientEntity( env );
    const int32_t eh_idx = EntityFindHandleIndexById( entity, handle );
    M_ASSERT( eh_idx >= 0 );
    MARRAY_AT( &entity->links_ref_child, entity_handle_t, eh_idx ).count++;
    if ( SelectionSetActiveEntity( VmSentientOwner( env ), thread, handle ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

/*
====================
vmSelectId
====================
*/
static int32_t vmSelectId( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    int32_t handle = 0;
    if ( ! VmOperandInt( context, env, 1, &handle ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    if ( handle < 0 ) {
        return VmScriptError( context, env, opcode, "invalid entity id '%d'", handle );
    }
    entity_t *entity = VmSentientEntity( env );
    const int32_t eh_idx = EntityFindHandleIndexById( entity, handle );
    if ( eh_idx < 0 ) {
        return VmScriptError( context, env, opcode, "entity id '%d' not found", handle );
    }
    entity_handle_t *record = &MARRAY_AT( &entity->links_ref_child, entity_handle_t, eh_idx );
    if ( ! EntityHandleIsValid( record ) ) {
        return VmScriptError( context, env, opcode, "entity disappeared" );
    }
    record->count++;
    if ( SelectionSetActiveEntity( VmSentientOwner( env ), VmSentientThread( context ), handle ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

/*
====================
vmIsSelectedId
====================
*/
static int32_t vmIsSelectedId( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    int32_t handle = 0;
    if ( ! VmOperandInt( context, env, 1, &handle ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    neid_t active;
    if ( ! VmActiveEntity( env, thread, &active ) ) {
        return VmScriptError( context, env, opcode, SENTIENT_NO_ACTIVE_ENTITY );
    }
    context->test = handle == VmActiveItem( thread )->entity_handle ? 1 : 0;
    return SUCCESS;
}

/*
====================
vmSelectionSetActive

Any element may become the active one, a block or a position too.
====================
*/
static int32_t vmSelectionSetActive( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    int32_t index = 0;
    if ( ! VmOperandRangeInt( context, env, 1, &index ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    const int32_t size = MArraySize( &thread->selected_items );
    if ( index < 1 || index > size ) {
        return VmScriptError( context, env, opcode, "list index '%d' out of bounds (selection size = %d)", index,
                              size );
    }
    thread->active_item = index;
    return SUCCESS;
}

/*
====================
vmSelectionKeepFirst
====================
*/
static int32_t vmSelectionKeepFirst( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t keep = 0;
    if ( ! VmOperandRangeInt( context, env, 1, &keep ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    MArray *selection = &thread->selected_items;
    keep = keep < 0 ? 0 : keep;
    if ( keep > MArraySize( selection ) ) {
        return SUCCESS;
    }
    const neid_t *owner = VmSentientOwner( env );
    for ( int32_t i = MArraySize( selection ) - 1; i >= keep; i-- ) {
        const selected_item_t *item = &MARRAY_AT( selection, selected_item_t, i );
        M_ASSERT( item->selected_item_type != SELECTED_ITEM_TYPE_INVALID );
        if ( SelectionItemHoldsHandle( item ) ) {
            EntityHandleReduceCount( owner, item->entity_handle );
        }
    }
    MArrayTruncate( selection, keep );
    if ( thread->active_item > keep ) {
        thread->active_item = 1;
    }
    return SUCCESS;
}

/*
====================
vmSelectHybridShortcut

One call tells a script what a hotbar slot holds: a spell (its name in the
text, the selection empty), an item (the text empty, the item selected) or
nothing (both empty). Only a player's entity has a hotbar.
====================
*/
static int32_t vmSelectHybridShortcut( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    int32_t slot = 0;
    MString *text = VmOperandText( context, env, 2 );
    if ( ! VmOperandInt( context, env, 1, &slot ) || text == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    if ( slot < 1 || slot > HOTBAR_SHORTCUT_QTY ) {
        return VmScriptError( context, env, opcode, "invalid slot '%d'", slot );
    }
    const InteractiveSocket *socket = VmSentientSocket( env );
    if ( socket == NULL ) {
        return VmScriptError( context, env, opcode, SENTIENT_NOT_INTERACTIVE );
    }
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    const shortcut_t *shortcut = &socket->hotbar[ slot - 1 ];
    switch ( shortcut->type ) {
        case SHORTCUT_TYPE_EMPTY:
            SelectionClear( env, thread );
            MStringEmpty( text );
            return SUCCESS;
        case SHORTCUT_TYPE_SPELL:
            if ( MStringCopy( text, &shortcut->name ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            SelectionClear( env, thread );
            return SUCCESS;
        default: break;
    }
    M_ASSERT( shortcut->type == SHORTCUT_TYPE_ITEM );
    const neid_t *owner = VmSentientOwner( env );
    neid_t item;
    if ( ! EntityFindByUuidInInventory( owner, &shortcut->item_uuid, &item ) ) {
        return VmScriptError( context, env, opcode, "could not find this entity in inventory" );
    }
    MStringEmpty( text );
    int32_t handle = -1;
    if ( InsertEntityHandle( owner, &item, &handle ) != SUCCESS ||
         SelectionSetActiveEntity( owner, thread, handle ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

/*
====================
vmIsSelected
====================
*/
static int32_t vmIsSelected( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    VmSentientSkip( context, env );
    neid_t active;
    context->test = VmActiveEntity( env, VmSentientThread( context ), &active ) ? 1 : 0;
    return SUCCESS;
}

/*
====================
vmGetSelected

The handle written stays in the entity's list until the menu being built is
cleared, even when the selection changes: the menu holds a reference of its
own. A spell calling this in a loop would grow that list without end, so it
takes at most MENU_ENTITY_HANDLES_MAX of them; past that the instruction is
refused and the variable keeps its value.
====================
*/
static int32_t vmGetSelected( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    if ( VmOperandVariant( context, env, 1, MTYPE_INT32 ) == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    const selected_item_t *item = VmActiveItem( VmSentientThread( context ) );
    const int32_t handle =
        item != NULL && item->selected_item_type == SELECTED_ITEM_TYPE_ENTITY ? item->entity_handle : -1;
    if ( handle != -1 ) {
        entity_t *entity = VmSentientEntity( env );
        if ( MArraySize( &entity->menu_entity_handles ) >= MENU_ENTITY_HANDLES_MAX ) {
            return VmScriptError( context, env, opcode, SENTIENT_TOO_MANY_MENU_ENTITIES );
        }
        const int32_t eh_idx = EntityFindHandleIndexById( entity, handle );
        M_ASSERT( eh_idx >= 0 );
        if ( MArrayAppend( &entity->menu_entity_handles, &handle ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        MARRAY_AT( &entity->links_ref_child, entity_handle_t, eh_idx ).count++;
    }
    VmResultInt( context, env, 1, handle );
    return SUCCESS;
}

/*
====================
vmGtListQty
====================
*/
static int32_t vmGtListQty( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t quantity = 0;
    if ( ! VmOperandInt( context, env, 1, &quantity ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    context->test = quantity > MArraySize( &VmSentientThread( context )->selected_items ) ? 1 : 0;
    return SUCCESS;
}

/*
====================
vmGetNumberSelectedItems
====================
*/
static int32_t vmGetNumberSelectedItems( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    if ( VmOperandVariant( context, env, 1, MTYPE_INT32 ) == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    VmResultInt( context, env, 1, MArraySize( &VmSentientThread( context )->selected_items ) );
    return SUCCESS;
}

// --- In front and around --------------------------------------------------------------

// The 27 chunks around the chunk of an entity, for its eyeline: the step's
// own when it simulates that chunk, else gathered from the players'
// contexts. NULL when no player's context holds the chunk: there is nothing
// loaded to look at.
static Chunk3d *const *SelectionNeighbourhood( const vmh_specific_context *env, const neid_t *entity,
                                               Chunk3d *gathered[ CHUNK3D_NEIGHBOURHOOD ] ) {
    const simulation_thread_t *step = (const simulation_thread_t *)env->world_context;
    if ( step != NULL && step->center == entity->chunk ) {
        return step->neighbourhood;
    }
    interactive_socket_lookup_t found;
    if ( FindInteractiveSocketsByUcid( &entity->chunk->ucid, &found, false ) == 0 ) {
        return NULL;
    }
    ServerGetNeighbourhoodByUcid( &entity->chunk->ucid, gathered );
    return gathered;
}

int32_t VmNeighbourhoodEntityCount( Chunk3d *const *neighbourhood ) {
    int32_t count = 0;
    for ( int32_t n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
        if ( neighbourhood[ n ] != NULL ) {
            count += MArraySize( &neighbourhood[ n ]->persistent.volatile_entities ) +
                     MArraySize( &neighbourhood[ n ]->persistent.stable_entities );
        }
    }
    return count;
}

// What the entity looks at, appended to found: the nearest entity its line
// of sight meets within EYELINE_REACH (with a reference of its own), else
// the first block it meets; an entity and a block at the same distance give
// the entity. Nothing when it looks at nothing. The entities searched are
// added to *examined. 0/1 (found as it was).
static int32_t SelectionAppendInFront( const vmh_specific_context *env, const neid_t *looker, MArray *found,
                                       int64_t *examined ) {
    Chunk3d *gathered[ CHUNK3D_NEIGHBOURHOOD ];
    Chunk3d *const *neighbourhood = SelectionNeighbourhood( env, looker, gathered );
    if ( neighbourhood == NULL ) {
        return SUCCESS;
    }
    *examined += VmNeighbourhoodEntityCount( neighbourhood );
    const entity_t *entity = NeidToEcCore( looker );
    EyelineResult eyeline;
    EyelineResultReset( &eyeline );
    FindBlockOnEyeline( neighbourhood, entity, &eyeline );
    FindEntityOnEyeline( neighbourhood, entity, EYELINE_REACH, &eyeline );
    const eyeline_entity_hit_t *hit = &eyeline.hits[ EYELINE_SLOT_ANY ];
    const bool has_entity = ! EyelineHitIsEmpty( hit );
    const bool has_block = eyeline.terrain_closest.chunk != NULL;
    if ( has_entity && ( ! has_block || hit->distance <= eyeline.terrain_distance ) ) {
        const neid_t *owner = VmSentientOwner( env );
        selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
        if ( InsertEntityHandle( owner, &hit->neid, &item.entity_handle ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( MArrayAppend( found, &item ) != SUCCESS ) {
            EntityHandleReduceCount( owner, item.entity_handle );
            ERROR_PUSH_TRACE();
            return 1;
        }
    } else if ( has_block ) {
        selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_TERRAIN );
        item.ucid = eyeline.terrain_closest.chunk->ucid;
        for ( int32_t a = 0; a < 3; a++ ) {
            item.block[ a ] = eyeline.terrain_cell[ a ];
        }
        if ( MArrayAppend( found, &item ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

/*
====================
vmSelectInFront2

Every entity element gives way to what its entity looks at; blocks,
positions and relative positions simply go. New references are taken before
the old ones are given back, so an entity selected again keeps its handle.
On a failure the selection and its references stay as they were.

Each element's search looks at every entity around it: a spell that selects
a hundred entities and asks what each looks at does a hundred searches, so
the entities searched are paid from its budget as a list pays for those it
examines.
====================
*/
static int32_t vmSelectInFront2( vm_thread_context_sentient_t *thread, const vmh_specific_context *env ) {
    const neid_t *owner = VmSentientOwner( env );
    MArray found;
    if ( SelectionCreateList( &found ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t result = SUCCESS;
    int64_t examined = 0;
    for ( int32_t i = 0; i < MArraySize( &thread->selected_items ) && result == SUCCESS; i++ ) {
        const selected_item_t *item = &MARRAY_AT( &thread->selected_items, selected_item_t, i );
        if ( item->selected_item_type != SELECTED_ITEM_TYPE_ENTITY ) {
            continue;
        }
        const neid_t looker = EntityGetEntityFromHandle( owner, item->entity_handle );
        if ( looker.chunk != NULL ) {
            result = SelectionAppendInFront( env, &looker, &found, &examined );
        }
    }
    VmChargeExaminedEntities( &thread->base, examined );
    if ( result != SUCCESS ) {
        SelectionEmpty2( owner, &found );
        MArrayDestroy( &found );
        ERROR_PUSH_TRACE();
        return 1;
    }
    SelectionEmpty2( owner, &thread->selected_items );
    SelectionReplace( thread, &found );
    MArrayDestroy( &found );
    return SUCCESS;
}

// Offset o moved along the world axes, then brought back inside its chunk.
// False when the point has left the world: nothing could be done there, and
// no saved selection may name a chunk outside it.
static bool SelectionMovePosition( ucid_t *ucid, float position[ 3 ], const float o[ 3 ] ) {
    vec3_t moved = { position[ 0 ] + o[ 0 ], position[ 1 ] + o[ 1 ], position[ 2 ] + o[ 2 ] };
    ConstrainLocalX( ucid, &moved );
    position[ 0 ] = moved.x;
    position[ 1 ] = moved.y;
    position[ 2 ] = moved.z;
    return UcidIsLevel0InWorld( ucid );
}

/*
====================
vmSelectPositionInFront2

Every element becomes a position at o = (-d sin a cos b, d sin b,
-d cos a cos b) from it: an entity's along its line of sight, tied to the
entity (its reference passes to the new element), a block's or a position's
along the world axes (so "in front" is the world's -z), a relative
position's added to its head-frame offset. The angles and their sines and
cosines are single-precision values taken in double precision, so that the
positions are the same on every machine.
====================
*/
static int32_t vmSelectPositionInFront2( vm_thread_context_sentient_t *thread, const vmh_specific_context *env,
                                         float shift, float distance, float horizontal, float vertical ) {
    const float a = (float)( (double)horizontal * QUATERNIONS_PI / 180.0 );
    const float b = (float)( (double)vertical * QUATERNIONS_PI / 180.0 );
    const float sin_a = (float)std::sin( (double)a );
    const float cos_a = (float)std::cos( (double)a );
    const float sin_b = (float)std::sin( (double)b );
    const float cos_b = (float)std::cos( (double)b );
    const float o[ 3 ] = { -distance * sin_a * cos_b, distance * sin_b, -distance * cos_a * cos_b };

    const neid_t *owner = VmSentientOwner( env );
    MArray built;
    if ( SelectionCreateList( &built ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < MArraySize( &thread->selected_items ); i++ ) {
        const selected_item_t *item = &MARRAY_AT( &thread->selected_items, selected_item_t, i );
        selected_item_t made = *item;
        bool keep = true;
        switch ( item->selected_item_type ) {
            case SELECTED_ITEM_TYPE_ENTITY:
                keep = EntityGetEntityFromHandle( owner, item->entity_handle ).chunk != NULL;
                made = SelectedItemMake( SELECTED_ITEM_TYPE_RELATIVE_POSITION );
                made.entity_handle = item->entity_handle;
                for ( int32_t k = 0; k < 3; k++ ) {
                    made.offset[ k ] = o[ k ];
                }
                made.shift = shift;
                break;
            case SELECTED_ITEM_TYPE_TERRAIN:
                made = SelectedItemMake( SELECTED_ITEM_TYPE_POSITION );
                made.ucid = item->ucid;
                for ( int32_t k = 0; k < 3; k++ ) {
                    made.position[ k ] = (float)item->block[ k ] + 0.5f;
                }
                keep = SelectionMovePosition( &made.ucid, made.position, o );
                break;
            case SELECTED_ITEM_TYPE_POSITION:
                keep = SelectionMovePosition( &made.ucid, made.position, o );
                made.expansion.expansion_type = EXPANSION_TYPE_NONE;
                break;
            case SELECTED_ITEM_TYPE_RELATIVE_POSITION:
                for ( int32_t k = 0; k < 3; k++ ) {
                    made.offset[ k ] = item->offset[ k ] + o[ k ];
                }
                made.expansion.expansion_type = EXPANSION_TYPE_NONE;
                break;
            default: M_ASSERT( ! "a selection element is of kind 1 .. 4" ); break;
        }
        if ( keep && MArrayAppend( &built, &made ) != SUCCESS ) {
            // No reference has moved yet: the selection stays whole.
            MArrayDestroy( &built );
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // The references of what went are given back; the rest passed over.
    for ( int32_t i = 0; i < MArraySize( &thread->selected_items ); i++ ) {
        const selected_item_t *item = &MARRAY_AT( &thread->selected_items, selected_item_t, i );
        if ( item->selected_item_type == SELECTED_ITEM_TYPE_ENTITY &&
             EntityGetEntityFromHandle( owner, item->entity_handle ).chunk == NULL ) {
            EntityHandleReduceCount( owner, item->entity_handle );
        }
    }
    SelectionReplace( thread, &built );
    MArrayDestroy( &built );
    return SUCCESS;
}

/*
====================
vmSelectInFront

"select entity in front", "select block in front" and "select in front"
alike: each selects whichever of the two is nearer.
====================
*/
static int32_t vmSelectInFront( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    VmSentientSkip( context, env );
    if ( vmSelectInFront2( VmSentientThread( context ), env ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

/*
====================
vmSelectPositionInFront
====================
*/
static int32_t vmSelectPositionInFront( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    float distance = 0.0f;
    float shift = 0.0f;
    if ( ! VmOperandRangeFloat( context, env, 1, &distance ) || ! VmOperandRangeFloat( context, env, 2, &shift ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    if ( vmSelectPositionInFront2( VmSentientThread( context ), env, shift, distance, 0.0f, 0.0f ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

/*
====================
vmSelectPositionAround
====================
*/
static int32_t vmSelectPositionAround( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    float distance = 0.0f;
    float shift = 0.0f;
    float horizontal = 0.0f;
    float vertical = 0.0f;
    if ( ! VmOperandRangeFloat( context, env, 1, &distance ) || ! VmOperandRangeFloat( context, env, 2, &shift ) ||
         ! VmOperandRangeFloat( context, env, 3, &horizontal ) ||
         ! VmOperandRangeFloat( context, env, 4, &vertical ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    if ( vmSelectPositionInFront2( VmSentientThread( context ), env, shift, distance, horizontal, vertical ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Volume expansions ----------------------------------------------------------------

// The same expansion on every element, whatever its kind.
static void SelectedItemExpand( vm_thread_context_sentient_t *thread, int32_t expansion_type, int32_t reference_type,
                                const float radius[ 3 ] ) {
    for ( int32_t i = 0; i < MArraySize( &thread->selected_items ); i++ ) {
        selected_item_t *item = &MARRAY_AT( &thread->selected_items, selected_item_t, i );
        M_ASSERT( item->selected_item_type >= SELECTED_ITEM_TYPE_ENTITY &&
                  item->selected_item_type <= SELECTED_ITEM_TYPE_RELATIVE_POSITION );
        item->expansion.expansion_type = expansion_type;
        item->expansion.reference_type = reference_type;
        for ( int32_t k = 0; k < 3; k++ ) {
            item->expansion.radius[ k ] = radius[ k ];
        }
    }
}

// The three expansion instructions: a reference type and three radii, each
// radius clamped to 0.1 .. 64. A reference value that does not fit its type
// is refused with the check's own words, and nothing changes.
static int32_t VmSelectionExpansion( vm_thread_context_base_t *context, vmh_specific_context *env,
                                     int32_t expansion_type ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    const MVariant *reference = VmOperandVariant( context, env, 1, MTYPE_CUSTOM_VARIABLE );
    float radius[ 3 ] = { 0.0f, 0.0f, 0.0f };
    if ( reference == NULL || ! VmOperandRangeFloat( context, env, 2, &radius[ 0 ] ) ||
         ! VmOperandRangeFloat( context, env, 3, &radius[ 1 ] ) ||
         ! VmOperandRangeFloat( context, env, 4, &radius[ 2 ] ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    MString problem;
    MStringInit( &problem );
    if ( VmTypeCustomVariableValidate( env->parser_common, env->parser_object, &reference->value.as_custom,
                                       &problem ) != SUCCESS ) {
        MStringDestroy( &problem );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ! MStringIsEmpty( &problem ) ) {
        const int32_t result = VmScriptError( context, env, opcode, "%s", MStringText( &problem ) );
        MStringDestroy( &problem );
        return result;
    }
    MStringDestroy( &problem );
    const int32_t ordinal = (int32_t)CustomValueHighWord( MCustomVariableGetValue( &reference->value.as_custom ) );
    SelectedItemExpand( VmSentientThread( context ), expansion_type, ordinal, radius );
    return SUCCESS;
}

static int32_t vmCubicExpansion( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return VmSelectionExpansion( context, env, EXPANSION_TYPE_CUBIC );
}

static int32_t vmSphericalExpansion( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return VmSelectionExpansion( context, env, EXPANSION_TYPE_SPHERICAL );
}

static int32_t vmCylindricalExpansion( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return VmSelectionExpansion( context, env, EXPANSION_TYPE_CYLINDRICAL );
}

static void VmSelectionInstall( vm_instruction_t *rows ) {
    SentientRowSet( rows, 129, vmSelectClear );
    SentientRowSet( rows, 130, vmSelectSelf );
    SentientRowSet( rows, 131, vmSelectSubject );
    SentientRowSet( rows, 132, vmSelectInFront );
    SentientRowSet( rows, 133, vmSelectInFront );
    SentientRowSet( rows, 134, vmSelectInFront );
    SentientRowSet( rows, 135, vmSelectPositionInFront );
    SentientRowSet( rows, 136, vmSelectPositionAround );
    SentientRowSet( rows, 137, vmCubicExpansion );
    SentientRowSet( rows, 138, vmSphericalExpansion );
    SentientRowSet( rows, 139, vmCylindricalExpansion );
    SentientRowSet( rows, 140, vmSelectId );
    SentientRowSet( rows, 141, vmIsSelectedId );
    SentientRowSet( rows, 142, vmSelectionSetActive );
    SentientRowSet( rows, 143, vmSelectionKeepFirst );
    SentientRowSet( rows, 144, vmSelectHybridShortcut );
    SentientRowSet( rows, 145, vmIsSelected );
    SentientRowSet( rows, 146, vmGetSelected );
    SentientRowSet( rows, 152, vmGtListQty );
    SentientRowSet( rows, 176, vmGetNumberSelectedItems );
}

// --- Lists, senses, tests, filters, sorts and getters -----------------------------------

// A spell that keeps adding filters or sort orders without ever listing
// would grow them without end: past these, the instruction is refused.
#define LIST_FILTERS_MAX 32
#define LIST_SORTS_MAX 8

#define LIST_TOO_MANY_FILTERS "too many filters"
#define LIST_TOO_MANY_SORTS "too many sort orders"

// The script values of the link flag set follow the names of the link type
// list, which has no join link: "touch" and "cut" are one bit below the
// entity's LINK_TOUCH and LINK_CUT.
#define SCRIPT_LINK_TOUCH 0x100
#define SCRIPT_LINK_CUT 0x200
#define SCRIPT_LINKS_AS_STORED 0xFF

void VmChargeExaminedEntities( vm_thread_context_base_t *context, int64_t examined ) {
    if ( context->executed < 0 || examined <= 0 ) {
        return;
    }
    const int64_t charged = (int64_t)context->executed + examined / LIST_ENTITIES_PER_INSTRUCTION;
    context->executed = charged > context->budget ? context->budget : (int32_t)charged;
}

// What every list leaves for the next one: defaults again.
static void ListReset( vm_thread_context_sentient_t *thread ) {
    thread->list_limit = 0;
    MArrayEmpty( &thread->filters );
    MArrayEmpty( &thread->sorts );
}

// The socket whose visible cube "list visible" searches: the player's own,
// else the one the simulation step simulates, else (a thread run at once by
// an event, outside the step) the first one that simulates the entity's chunk.
static InteractiveSocket *ListVisibleSocket( const vmh_specific_context *env, const neid_t *running ) {
    InteractiveSocket *socket = VmSentientSocket( env );
    if ( socket == NULL && env->world_context != NULL ) {
        socket = ( (simulation_thread_t *)env->world_context )->parent_is;
    }
    if ( socket == NULL ) {
        const int32_t mask = running->chunk->simulated_interactive_sockets_mask;
        for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY && socket == NULL; i++ ) {
            if ( mask & ( 1 << i ) ) {
                socket = &server.world.interactive_sockets[ i ];
            }
        }
    }
    return socket;
}

// The entities of the socket's visible cube; -1 when the cube has no loaded
// chunk to search (a socket whose context is not placed yet).
static int32_t VisibleCubeEntityCount( const InteractiveSocket *socket ) {
    const ActiveContext *context = socket->active_context_p;
    if ( context == NULL ) {
        return -1;
    }
    const ucid_t *centre = &context->center_ucid;
    if ( centre->cx < 0 || centre->cy < 0 || centre->cz < 0 || centre->m != 0 ) {
        return -1;
    }
    int32_t count = -1;
    for ( int32_t k = VISIBLE_CUBE_MIN; k <= VISIBLE_CUBE_MAX; k++ ) {
        for ( int32_t j = VISIBLE_CUBE_MIN; j <= VISIBLE_CUBE_MAX; j++ ) {
            for ( int32_t i = VISIBLE_CUBE_MIN; i <= VISIBLE_CUBE_MAX; i++ ) {
                const Chunk3d *chunk = context->chunks[ i + ACTIVE_CUBE_SIDE * j + ACTIVE_CUBE_SIDE * ACTIVE_CUBE_SIDE * k ];
                if ( chunk == NULL ) {
                    continue;
                }
                count = ( count < 0 ? 0 : count ) + chunk->persistent.stable_entities.nb_elements +
                        chunk->persistent.volatile_entities.nb_elements;
            }
        }
    }
    return count;
}

static int32_t vmListLimit( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t limit = 0;
    if ( !VmOperandRangeInt( context, env, 1, &limit ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    VmSentientThread( context )->list_limit = limit;
    return SUCCESS;
}

// A link to an entity whose chunk lies outside every active context holds
// its offline form, which the list cannot follow (nor could the spell reach
// that entity). The links themselves when they hold none; otherwise *kept
// (created here, the caller destroys it) holds the others, and it is given.
// NULL when memory runs out.
static const MArray *OnlineEntityLinks( const MArray *links, MArray *kept ) {
    bool all_online = true;
    for ( int32_t i = 0; i < MArraySize( links ) && all_online; i++ ) {
        const entity_link_t *link = &MARRAY_AT( links, entity_link_t, i );
        all_online = ( link->type & LINKS_CLASS_TERRAIN ) || ( link->multilink.online && !link->multilink.is_block );
    }
    if ( all_online ) {
        return links;
    }
    if ( MArrayCreate( kept, (int32_t)sizeof( entity_link_t ), NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return NULL;
    }
    for ( int32_t i = 0; i < MArraySize( links ); i++ ) {
        const entity_link_t *link = &MARRAY_AT( links, entity_link_t, i );
        if ( !( link->type & LINKS_CLASS_TERRAIN ) && link->multilink.online && !link->multilink.is_block &&
             MArrayAppend( kept, link ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return NULL;
        }
    }
    return kept;
}

// "list children" and "list parents": the active entity's links of one side.
static int32_t ListLinked( vm_thread_context_base_t *context, vmh_specific_context *env, bool children ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    VmSentientSkip( context, env );
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    neid_t active;
    if ( !VmActiveEntity( env, thread, &active ) ) {
        return VmScriptError( context, env, opcode, SENTIENT_NO_ACTIVE_ENTITY );
    }
    const entity_t *entity = NeidToEcCore( &active );
    const MArray *links = children ? &entity->child_links : &entity->parent_links;
    VmChargeExaminedEntities( context, MArraySize( links ) );
    MArray kept;
    MArrayInit( &kept );
    const MArray *online = OnlineEntityLinks( links, &kept );
    int32_t result = online != NULL ? LinkFilterAndSort( VmSentientOwner( env ), online, &thread->tmp_entities,
                                                         &thread->filters, &thread->sorts, thread->list_limit )
                                    : 1;
    MArrayDestroy( &kept );
    if ( result != SUCCESS || CreateHandlesForTmpEntitiesList( VmSentientOwner( env ), thread ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    ListReset( thread );
    return SUCCESS;
}

static int32_t vmListChildren( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return ListLinked( context, env, true );
}

static int32_t vmListParents( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return ListLinked( context, env, false );
}

static int32_t vmListVisible( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    VmSentientSkip( context, env );
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    const neid_t *running = VmSentientOwner( env );
    InteractiveSocket *socket = ListVisibleSocket( env, running );
    const int32_t examined = socket != NULL ? VisibleCubeEntityCount( socket ) : -1;
    if ( examined < 0 ) {
        // Nobody's view is around the entity: it sees nothing.
        MArrayEmpty( &thread->tmp_entities );
    } else {
        VmChargeExaminedEntities( context, examined );
        // Outside a simulation step the neighbourhood is gathered from the
        // players' contexts (a thread without a centre never matches).
        simulation_thread_t outside;
        simulation_thread_t *step = (simulation_thread_t *)env->world_context;
        if ( step == NULL ) {
            SimulationThreadInit( &outside );
            step = &outside;
        }
        if ( ListVisibleFilterAndSort( running, &thread->tmp_entities, &thread->filters, &thread->sorts,
                                       thread->list_limit, step, socket ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( CreateHandlesForTmpEntitiesList( running, thread ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    ListReset( thread );
    return SUCCESS;
}

// Whether a sound of the last tick was within hearing of the block, on
// every axis.
static bool SoundsHeardAt( const MArray *events, int32_t x, int32_t y, int32_t z ) {
    for ( int32_t s = 0; s < MArraySize( events ); s++ ) {
        const ai_sound_event_t *event = &MARRAY_AT( events, ai_sound_event_t, s );
        if ( abs( event->x - x ) <= AI_SOUND_WAKE_DISTANCE && abs( event->y - y ) <= AI_SOUND_WAKE_DISTANCE &&
             abs( event->z - z ) <= AI_SOUND_WAKE_DISTANCE ) {
            return true;
        }
    }
    return false;
}

static int32_t vmHearAnySounds( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    VmSentientSkip( context, env );
    const neid_t *running = VmSentientOwner( env );
    const entity_t *entity = NeidToEcCore( running );
    if ( !( entity->flags & ENTITY_FLAG_SENSOR_HEARING ) ) {
        return VmScriptError( context, env, opcode, "must have hearing sensor" );
    }
    const ucid_t *chunk = &running->chunk->ucid;
    const int32_t x = 16 * (int32_t)chunk->cx + (int32_t)entity->position[ 0 ];
    const int32_t y = 16 * (int32_t)chunk->cy + (int32_t)entity->position[ 1 ];
    const int32_t z = 16 * (int32_t)chunk->cz + (int32_t)entity->position[ 2 ];
    int32_t heard = 0;
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY && heard == 0; i++ ) {
        const InteractiveSocket *socket = &server.world.interactive_sockets[ i ];
        if ( ( socket->state != IS_STATE_PLAYING && socket->state != IS_STATE_STOPPING ) ||
             socket->active_context_p == NULL ) {
            continue;
        }
        // The tick's own events are still being gathered: the last tick's
        // are what has been heard.
        heard = SoundsHeardAt( socket->active_context_p->previous_ai_sound_events, x, y, z ) ? 1 : 0;
    }
    context->test = heard;
    return SUCCESS;
}

// "has_children" and "has_parents": a link of that side whose type meets the mask.
static int32_t HasLinked( vm_thread_context_base_t *context, vmh_specific_context *env, bool children ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    int32_t mask = 0;
    if ( !VmOperandInt( context, env, 1, &mask ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    neid_t active;
    if ( !VmActiveEntity( env, VmSentientThread( context ), &active ) ) {
        return VmScriptError( context, env, opcode, SENTIENT_NO_ACTIVE_ENTITY );
    }
    const entity_t *entity = NeidToEcCore( &active );
    const MArray *links = children ? &entity->child_links : &entity->parent_links;
    int32_t found = 0;
    for ( int32_t i = 0; i < MArraySize( links ) && found == 0; i++ ) {
        found = ( MARRAY_AT( links, entity_link_t, i ).type & mask ) != 0 ? 1 : 0;
    }
    context->test = found;
    return SUCCESS;
}

static int32_t vmHasChildren( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return HasLinked( context, env, true );
}

static int32_t vmHasParents( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return HasLinked( context, env, false );
}

static int32_t vmHasCap( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    int64_t wanted = 0;
    if ( !VmOperandCustom( context, env, 1, &wanted, NULL ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    neid_t active;
    if ( !VmActiveEntity( env, VmSentientThread( context ), &active ) ) {
        return VmScriptError( context, env, opcode, SENTIENT_NO_ACTIVE_ENTITY );
    }
    const uint32_t bits = (uint32_t)( (uint64_t)wanted & 0xFFFFFFFFu );
    const uint32_t capabilities = (uint32_t)NeidToEcCore( &active )->capabilities;
    context->test = ( capabilities & bits ) == bits ? 1 : 0;
    return SUCCESS;
}

// The link flag set of a script as the entity's link bits: "touch" and "cut"
// become LINK_TOUCH and LINK_CUT; the values up to "terrain support" are
// the same bits; no other bit names a link of the set.
static int64_t ScriptLinksToLinkBits( int64_t script_links ) {
    int64_t bits = script_links & SCRIPT_LINKS_AS_STORED;
    if ( script_links & SCRIPT_LINK_TOUCH ) {
        bits |= LINK_TOUCH;
    }
    if ( script_links & SCRIPT_LINK_CUT ) {
        bits |= LINK_CUT;
    }
    return bits;
}

// Every filter instruction: the filter action, then the instruction's own
// parameter (if any) turned into the filter's value and link key.
static int32_t FilterAdd( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t type ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    int32_t action = 0;
    if ( !VmOperandOrdinal( context, env, 1, &action ) ) {
        return VmThreadDamaged( context, env );
    }
    int64_t value = -1;
    int32_t link_key = -1;
    bool read = true;
    switch ( type ) {
        case FILTER_TYPE_ENTITY_TYPE: {
            int32_t ordinal = 0;
            read = VmOperandOrdinal( context, env, 2, &ordinal );
            value = ordinal;
            break;
        }
        case FILTER_TYPE_HOLDING_HAND:
            value = LINK_HOLD;
            read = VmOperandOrdinal( context, env, 2, &link_key );
            break;
        case FILTER_TYPE_EDIBLE:
        case FILTER_TYPE_FLAG:
        case FILTER_TYPE_CAPABILITY:
            read = VmOperandCustom( context, env, 2, &value, NULL );
            break;
        case FILTER_TYPE_LINK_TYPE:
            read = VmOperandCustom( context, env, 2, &value, NULL );
            value = ScriptLinksToLinkBits( value );
            break;
        case FILTER_TYPE_CLOSER_THAN: {
            float distance = 0.0f;
            read = VmOperandFloat( context, env, 2, &distance );
            int32_t bits = 0;
            memcpy( &bits, &distance, sizeof( bits ) );
            value = bits;  // the high half is the sign extension
            break;
        }
        case FILTER_TYPE_ENTITY: {
            int32_t handle = 0;
            read = VmOperandInt( context, env, 2, &handle );
            value = handle;
            break;
        }
        default: break;
    }
    if ( !read ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    if ( MArraySize( &thread->filters ) >= LIST_FILTERS_MAX ) {
        return VmScriptError( context, env, opcode, LIST_TOO_MANY_FILTERS );
    }
    if ( FiltersAdd( type, link_key, value, action, &thread->filters, &context->error_message ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

#define VM_FILTER_HANDLER( handler, type )                                                \
    static int32_t handler( vm_thread_context_base_t *context, vmh_specific_context *env ) { \
        return FilterAdd( context, env, type );                                            \
    }
VM_FILTER_HANDLER( vmFilterSelf, FILTER_TYPE_SELF )
VM_FILTER_HANDLER( vmFilterFreeMoving, FILTER_TYPE_FREE_MOVING )
VM_FILTER_HANDLER( vmFilterReachable, FILTER_TYPE_REACHABLE )
VM_FILTER_HANDLER( vmFilterAlive, FILTER_TYPE_ALIVE )
VM_FILTER_HANDLER( vmFilterThreatening, FILTER_TYPE_THREATENING )
VM_FILTER_HANDLER( vmFilterByEntityType, FILTER_TYPE_ENTITY_TYPE )
VM_FILTER_HANDLER( vmFilterByHoldingHand, FILTER_TYPE_HOLDING_HAND )
VM_FILTER_HANDLER( vmFilterEdible, FILTER_TYPE_EDIBLE )
VM_FILTER_HANDLER( vmFilterByLinkType, FILTER_TYPE_LINK_TYPE )
VM_FILTER_HANDLER( vmFilterByFlag, FILTER_TYPE_FLAG )
VM_FILTER_HANDLER( vmFilterByCapability, FILTER_TYPE_CAPABILITY )
VM_FILTER_HANDLER( vmFilterCloserThan, FILTER_TYPE_CLOSER_THAN )
VM_FILTER_HANDLER( vmFilterByEntity, FILTER_TYPE_ENTITY )
#undef VM_FILTER_HANDLER

static int32_t vmFilterReset( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    VmSentientSkip( context, env );
    MArrayEmpty( &VmSentientThread( context )->filters );
    return SUCCESS;
}

static int32_t vmSortReset( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    VmSentientSkip( context, env );
    MArrayEmpty( &VmSentientThread( context )->sorts );
    return SUCCESS;
}

// Checks a custom operand against its type (the common and the entity's
// parsers); the check's message goes into *problem, empty when it fits.
// False when the operand is damaged. 0/1 in *result.
static bool CustomOperandCheck( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                                MString *problem, int32_t *result ) {
    const MVariant *variant = VmOperandVariant( context, env, k, MTYPE_CUSTOM_VARIABLE );
    if ( variant == NULL ) {
        return false;
    }
    *result = VmTypeCustomVariableValidate( env->parser_common, env->parser_object, &variant->value.as_custom, problem );
    return true;
}

static int32_t vmSort( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    int32_t type = 0;
    int32_t direction = 0;
    if ( !VmOperandOrdinal( context, env, 1, &type ) || !VmOperandOrdinal( context, env, 2, &direction ) ) {
        return VmThreadDamaged( context, env );
    }
    MString problem;
    MStringInit( &problem );
    int32_t checked = SUCCESS;
    CustomOperandCheck( context, env, 1, &problem, &checked );
    if ( checked == SUCCESS && MStringIsEmpty( &problem ) ) {
        CustomOperandCheck( context, env, 2, &problem, &checked );
    }
    VmSentientSkip( context, env );
    int32_t result = SUCCESS;
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    if ( checked != SUCCESS ) {
        ERROR_PUSH_TRACE();
        result = 1;
    } else if ( !MStringIsEmpty( &problem ) ) {
        result = VmScriptError( context, env, opcode, "%s", MStringText( &problem ) );
    } else if ( ( type & 0xFF ) != SORT_TYPE_DISTANCE ) {
        // A value of another type that fits its own type: the sort keys know
        // only the distance.
        result = VmScriptError( context, env, opcode, "invalid sort type '%d'", type );
    } else if ( MArraySize( &thread->sorts ) >= LIST_SORTS_MAX ) {
        result = VmScriptError( context, env, opcode, LIST_TOO_MANY_SORTS );
    } else {
        const sort_t sort = { (uint8_t)( type & 0xFF ), (uint8_t)( direction == 2 ? 1 : 0 ) };
        if ( MArrayAppend( &thread->sorts, &sort ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            result = 1;
        }
    }
    MStringDestroy( &problem );
    return result;
}

// The custom variable of a result operand; NULL for a damaged operand (also
// one whose data is not the eight bytes every custom value has).
static MCustomVariable *CustomResult( const vm_thread_context_base_t *context, const vmh_specific_context *env,
                                      int32_t k ) {
    MVariant *variant = VmOperandVariant( context, env, k, MTYPE_CUSTOM_VARIABLE );
    if ( variant == NULL || variant->value.as_custom.data_length != MCUSTOMVARIABLE_DATA_LENGTH ) {
        return NULL;
    }
    return &variant->value.as_custom;
}

// The three getters that write one custom value of the active entity.
enum entity_fact_t { FACT_FOOD_TYPE, FACT_DIGESTION, FACT_BODY_POSITION };

static int32_t GetEntityFact( vm_thread_context_base_t *context, vmh_specific_context *env, entity_fact_t fact ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    MCustomVariable *result = CustomResult( context, env, 1 );
    if ( result == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    neid_t active;
    if ( !VmActiveEntity( env, VmSentientThread( context ), &active ) ) {
        return VmScriptError( context, env, opcode, SENTIENT_NO_ACTIVE_ENTITY );
    }
    const entity_t *entity = NeidToEcCore( &active );
    switch ( fact ) {
        case FACT_FOOD_TYPE:
            MCustomVariableSetValue( result, (int64_t)(uint32_t)EntityGetFoodTypeMask( entity ) );
            break;
        case FACT_DIGESTION:
            MCustomVariableSetValue(
                result,
                (int64_t)ServerModelsGetSubtype( entity->type, entity->model_variant )->digestion_capabilities );
            break;
        case FACT_BODY_POSITION:
            MCustomVariableSetValue( result, CustomValueFromOrdinal( entity->body_position ) );
            break;
    }
    return SUCCESS;
}

static int32_t vmGetFoodType( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return GetEntityFact( context, env, FACT_FOOD_TYPE );
}

static int32_t vmGetDigestionCapabilities( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return GetEntityFact( context, env, FACT_DIGESTION );
}

static int32_t vmGetBodyPosition( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return GetEntityFact( context, env, FACT_BODY_POSITION );
}

static int32_t vmGetAttribute( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    int32_t attribute = 0;
    if ( !VmOperandOrdinal( context, env, 1, &attribute ) ||
         VmOperandVariant( context, env, 2, MTYPE_INT32 ) == NULL ) {
        return VmThreadDamaged( context, env );
    }
    MString problem;
    MStringInit( &problem );
    int32_t checked = SUCCESS;
    CustomOperandCheck( context, env, 1, &problem, &checked );
    VmSentientSkip( context, env );
    int32_t result = SUCCESS;
    neid_t active;
    if ( checked != SUCCESS ) {
        ERROR_PUSH_TRACE();
        result = 1;
    } else if ( !VmActiveEntity( env, VmSentientThread( context ), &active ) ) {
        result = VmScriptError( context, env, opcode, SENTIENT_NO_ACTIVE_ENTITY );
    } else if ( !MStringIsEmpty( &problem ) ) {
        result = VmScriptError( context, env, opcode, "%s", MStringText( &problem ) );
    } else if ( attribute < ATTRIBUTE_MIN || attribute > ATTRIBUTE_MAX ) {
        // A value of another type that fits its own type: the attribute
        // tables have five rows.
        result = VmScriptError( context, env, opcode, "invalid attribute '%d'", attribute );
    } else {
        const uint32_t value = EntityGetAttributeValue( NeidToEcCore( &active ), attribute );
        int32_t category = 0;
        EntityStaticGetAttributeCategory( attribute, value < ATTRIBUTE_MAX_VALUE ? value : ATTRIBUTE_MAX_VALUE,
                                          ATTRIBUTE_MAX_VALUE, &category, NULL );
        VmResultInt( context, env, 2, category );
    }
    MStringDestroy( &problem );
    return result;
}

static int32_t vmGetNumberStrings( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    if ( !VmResultInt( context, env, 1, MArraySize( &context->strings ) ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    return SUCCESS;
}

static int32_t vmGetString( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    int32_t k = 0;
    MString *text = VmOperandText( context, env, 2 );
    if ( !VmOperandInt( context, env, 1, &k ) || text == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    if ( k < 1 || k > MArraySize( &context->strings ) ) {
        return VmScriptError( context, env, opcode, "invalid string number '%d'", k );
    }
    if ( MStringCopy( text, &MARRAY_AT( &context->strings, MString, k - 1 ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static void VmListsInstall( vm_instruction_t *rows ) {
    SentientRowSet( rows, 147, vmListLimit );
    SentientRowSet( rows, 148, vmListChildren );
    SentientRowSet( rows, 149, vmListParents );
    SentientRowSet( rows, 150, vmListVisible );
    SentientRowSet( rows, 151, vmHearAnySounds );
    SentientRowSet( rows, 153, vmHasChildren );
    SentientRowSet( rows, 154, vmHasParents );
    SentientRowSet( rows, 155, vmHasCap );
    SentientRowSet( rows, 156, vmFilterSelf );
    SentientRowSet( rows, 157, vmFilterFreeMoving );
    SentientRowSet( rows, 158, vmFilterReachable );
    SentientRowSet( rows, 159, vmFilterAlive );
    SentientRowSet( rows, 160, vmFilterThreatening );
    SentientRowSet( rows, 161, vmFilterByEntityType );
    SentientRowSet( rows, 162, vmFilterByHoldingHand );
    SentientRowSet( rows, 163, vmFilterEdible );
    SentientRowSet( rows, 164, vmFilterByLinkType );
    SentientRowSet( rows, 165, vmFilterByFlag );
    SentientRowSet( rows, 166, vmFilterByCapability );
    SentientRowSet( rows, 167, vmFilterCloserThan );
    SentientRowSet( rows, 168, vmFilterByEntity );
    SentientRowSet( rows, 169, vmFilterReset );
    SentientRowSet( rows, 170, vmSort );
    SentientRowSet( rows, 171, vmSortReset );
    SentientRowSet( rows, 172, vmGetFoodType );
    SentientRowSet( rows, 173, vmGetDigestionCapabilities );
    SentientRowSet( rows, 174, vmGetBodyPosition );
    SentientRowSet( rows, 175, vmGetAttribute );
    SentientRowSet( rows, 177, vmGetNumberStrings );
    SentientRowSet( rows, 178, vmGetString );
}

// --- Handler rows ------------------------------------------------------------------------

void SentientRowSet( vm_instruction_t *rows, int32_t opcode, vm_handler_t handler ) {
    M_ASSERT( opcode >= INSTRUCTION_SET_BASE_INSTRUCTION_QTY && opcode < SENTIENT_INSTRUCTION_QTY );
    M_ASSERT( rows[ opcode - INSTRUCTION_SET_BASE_INSTRUCTION_QTY ].opcode == opcode );
    rows[ opcode - INSTRUCTION_SET_BASE_INSTRUCTION_QTY ].handler = handler;
}

void VmSensorsInstall( vm_instruction_t *rows ) {
    VmSelectionInstall( rows );
    VmListsInstall( rows );
}
