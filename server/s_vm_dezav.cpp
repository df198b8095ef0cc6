// Dezav: drawing, storing and extracting energy, binders, anchors, manifestation, pushes, flags, activation, possession and learning.
#include "s_vm_dezav.h"

#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_vm_flow.h"
#include "s_ai.h"
#include "cs_mcustomvariable.h"
#include "cs_ms_link.h"
#include "cs_ms_parser.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_vm_type.h"
#include "cs_quaternions.h"
#include "cs_terrain.h"
#include "s_cube_iterators.h"
#include "s_entity_filters.h"
#include "s_entity_link.h"
#include "s_entity_modify.h"
#include "s_entity_queries.h"
#include "s_entity_scripting.h"
#include "s_entity_skills.h"
#include "s_entity_tag_kinds.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_chunk_is_specific.h"
#include "s_sim_solid.h"
#include "s_vision.h"
#include "s_sentient_instruction_set.h"
#include "s_sim_thread.h"
#include "s_vm_multitick.h"
#include "s_vm_sensors.h"

static const error_module_t error_module[] = { "server\\s_vm_dezav.cpp" };

#define OP_AUGMENT 90
#define OP_DIMINISH 91
#define OP_ACTIVATE 92
#define OP_DEACTIVATE 93
#define OP_POSSESS 94
#define OP_LEARN 95
#define OP_SET_ELEMENT 96
#define OP_DRAW 97
#define OP_EXAMINE_STORAGE 98
#define OP_STORE 99
#define OP_EXTRACT 100
#define OP_BIND 101
#define OP_ANCHOR 102
#define OP_MANIFEST 103
#define OP_PUSH_AWAY 104
#define OP_PULL 105
#define OP_PUSH_IN_FRONT 106

// The event slot that activated enchantments take.
#define DEZAV_ACTIVATION_EVENT 1
// Below this size on every axis a pushed direction means nothing.
#define DEZAV_PUSH_TOO_CLOSE 0.02f
// An anchoring reaches less than this many blocks on every axis.
#define DEZAV_ANCHOR_REACH 8.0f
// An anchored body follows its anchor's motion: neither the caster nor a
// body that carries the caster (however deep) may follow it.
#define DEZAV_ANCHOR_SELF_TEXT "can not anchor yourself"
#define DEZAV_ANCHOR_LOOP_TEXT "can not anchor an entity that carries you"
#define DEZAV_ELEMENT_FIRE 5
// Heat of manifested fire per energy unit.
#define DEZAV_FIRE_HEAT_PER_UNIT 80
#define ENTITY_TYPE_ENERGY_BINDER 2

// --- Energy ---------------------------------------------------------------------------------

uint16_t DezavSpiritPaymentValue( uint16_t spirit ) { return MultiTickPayment( spirit ); }

// Takes one spirit payment from the entity and returns it. The spirit floors at 0 rather than
// wrapping: with spirit 5 and a payment of 8, spirit becomes 0 and 8 is still returned.
// DezavSpiritPaymentValue only reads the value, so callers that must not charge spirit (the push
// charge) use that instead.
uint16_t DezavSpiritPayment( entity_t *entity ) {
    const uint16_t p = DezavSpiritPaymentValue( entity->spirit );
    entity->spirit = p >= entity->spirit ? 0 : (uint16_t)( entity->spirit - p );
    return p;
}

// Spirit becomes energy in 1/256 units, so energy >> 8 is whole units and 20 spirit make one unit.
// The double keeps spirit * 256 from overflowing 32 bits, and the result is truncated: 20 gives
// 256, 10 gives 128, 1 gives 12 (12.8 cut down), 19 gives 243 (less than one unit).
int32_t DezavSpiritToEnergy( uint32_t spirit ) { return (int32_t)( (double)spirit * 256.0 / 20.0 ); }

// Drawn energy added to an entity: the first energy starts the delay before
// it fades.
static void DezavAddDrawnEnergy( entity_t *entity, int32_t amount ) {
    // A zero or negative amount changes nothing, not even the hold.
    if ( amount <= 0 ) {
        return;
    }
    // Only energy that starts from zero sets the hold; adding to energy already held does not
    // restart the delay.
    if ( entity->energy == 0 ) {
        entity->energy_hold = DEZAV_DISSIPATION_DELAY;
    }
    // The sum is taken in 64 bits so that a large amount cannot wrap before it is clamped at
    // DEZAV_DRAWN_ENERGY_MAX.
    const int64_t total = (int64_t)entity->energy + amount;
    entity->energy = total > DEZAV_DRAWN_ENERGY_MAX ? DEZAV_DRAWN_ENERGY_MAX : (int32_t)total;
}

// Moves up to amount of the actor's drawn energy into the thread's multitick_progress. It moves
// less when the actor holds less: amount 512 with energy 300 moves 300, leaves energy 0 and adds
// 300 to progress. It refuses, with "not enough energy" in error_text, only when the actor holds
// nothing. A zero or negative amount is no refusal: it moves nothing and leaves the text empty.
void EntityTransferEnergy( entity_t *actor, vm_thread_context_sentient_t *thread, int32_t amount,
                           MString *error_text, int32_t *moved ) {
    // moved is cleared first, so every early return reports 0 moved.
    if ( moved != NULL ) {
        *moved = 0;
    }
    if ( amount <= 0 ) {
        return;
    }
    if ( actor->energy <= 0 ) {
        MStringCopyChars( error_text, "not enough energy" );
        return;
    }
    const int32_t m = amount < actor->energy ? amount : actor->energy;
    actor->energy -= m;
    thread->multitick_progress += m;
    if ( moved != NULL ) {
        *moved = m;
    }
}

// The element's name, for the messages that name it.
static const char *DezavElementName( int32_t element ) {
    // The name table is indexed from 0 for element 1, so element e reads entry e - 1. An element
    // outside 1 .. the table's size is named "none" rather than read out of range.
    const MArray *names = &server.dezav_elements.names;
    if ( element < ELEMENT_MIN || element > MArraySize( names ) ) {
        return "none";
    }
    return MStringText( &MARRAY_AT( names, MString, element - 1 ) );
}

// Element e is bit e - 1 of element_mask, so element 3 is bit 2 (0x4). The range test comes first,
// so the shift never runs with an element outside the known ones.
static bool DezavCarriesElement( const entity_t *entity, int32_t element ) {
    return element >= ELEMENT_MIN && element <= ELEMENT_MAX && ( entity->element_mask & ( 1u << ( element - 1 ) ) );
}

// --- set element, draw, examine storage -----------------------------------------------------

static int32_t vmSetElement( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    // Reads the ordinal operand; an unreadable operand damages the thread. The operand is skipped
    // before the range check, so a script error for a bad element is raised with the operand
    // already passed.
    int32_t element = 0;
    if ( !VmOperandOrdinal( context, env, 1, &element ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    if ( element < ELEMENT_MIN || element > ELEMENT_MAX ) {
        return VmScriptError( context, env, OP_SET_ELEMENT, "invalid element '%d'", element );
    }
    // The thread's element is what push, bind, anchor and manifest later check against the
    // target's or the terrain's elements; set element alone changes nothing in the world.
    VmSentientThread( context )->element = (uint8_t)element;
    return SUCCESS;
}

// One run per tick until the drawn energy holds the amount (at most 300
// units); every run that draws pays the spirit payment.
static int32_t vmDraw( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    // The amount is in whole units. It is shifted by 8 below to compare with energy in 1/256
    // units: amount 2 gives a target of 512.
    int32_t amount = 0;
    if ( !VmOperandRangeInt( context, env, 1, &amount ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    entity_t *caster = VmSentientEntity( env );
    const int32_t target = ( amount < DEZAV_DRAW_UNITS_MAX ? amount : DEZAV_DRAW_UNITS_MAX ) << 8;
    // Once the target is reached the instruction finishes and the thread runs on. An amount of 0
    // gives target 0, which any energy of 0 or more already meets.
    if ( caster->energy >= target ) {
        context->state = THREAD_RUNNING;
        return SUCCESS;
    }
    // Every waiting run pays a full spirit payment, even the run whose gain is cut to the exact
    // remainder.
    const uint16_t paid = DezavSpiritPayment( caster );
    int32_t gain = (int32_t)paid * 256 / 20;
    // The gain is clamped so that the energy lands exactly on the target: with energy 400, target
    // 512 and a payment worth 128, the gain becomes 112.
    if ( caster->energy + gain > target ) {
        gain = target - caster->energy;
    }
    DezavAddDrawnEnergy( caster, gain );
    // Stepping ip back makes the same instruction run again on a later tick; THREAD_WAITING_FIRST
    // holds the thread until then.
    context->ip -= 2;
    context->state = THREAD_WAITING_FIRST;
    return SUCCESS;
}

// Adds up the stored and largest energy of every selected entity that has an energy-storage tag
// into the two integer result variables. Entities without the tag add nothing. The sums are kept
// in 64 bits and cut to 32 bits when written. The active entity only has to exist: the walk goes
// over the owner's selection.
static int32_t vmExamineStorage( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    neid_t active;
    const bool has_active = VmActiveEntity( env, thread, &active );
    // The result variables are written below; check them before anything moves.
    if ( VmOperandVariant( context, env, 1, MTYPE_INT32 ) == NULL ||
         VmOperandVariant( context, env, 2, MTYPE_INT32 ) == NULL ) {
        return VmThreadDamaged( context, env );
    }
    // ip is kept where the operands were read, so that the results are written through those
    // operands and the single skip starts from the same place afterwards.
    const int32_t saved_ip = context->ip;
    if ( !has_active ) {
        VmSentientSkip( context, env );
        return VmScriptError( context, env, OP_EXAMINE_STORAGE, SENTIENT_NO_ACTIVE_ENTITY );
    }
    const neid_t *owner = VmSentientOwner( env );
    int64_t current = 0;
    int64_t maximum = 0;
    // The selection iterator is reset before and after the walk, so that it starts at the first
    // element and the next instruction finds it at the start again.
    SelectionIteratorReset( thread );
    neid_t element;
    while ( SelectionIteratorGetNext2( owner->chunk, owner, thread, SELECTION_ITERATOR_ENTITY, &element, NULL, NULL,
                                       false ) != 0 ) {
        int32_t c = 0;
        int32_t m = 0;
        if ( EntityTagsGetTagHasEnergyStorage( NeidToEcCore( &element ), &c, &m ) ) {
            current += c;
            maximum += m;
        }
    }
    SelectionIteratorReset( thread );
    VmResultInt( context, env, 1, (int32_t)current );
    VmResultInt( context, env, 2, (int32_t)maximum );
    context->ip = saved_ip;
    VmSentientSkip( context, env );
    return SUCCESS;
}

// Declared ahead because the push instructions below use it before the storing section defines it.
static int32_t DezavFailWithText( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode );

// --- Pushing and pulling --------------------------------------------------------------------

struct push_direction_t {
    // Used only when fixed is 1; otherwise each target gets its own direction.
    float x, y, z;
    uint8_t fixed;    // 1: along (x, y, z); 0: along the line caster - target
    uint8_t reverse;  // 1: towards the caster
};

// The caster's view direction: (0, sin t, -cos t) turned by its body.
static void DezavViewDirection( const entity_t *caster, push_direction_t *direction ) {
    // head_tilt is in degrees. A tilt of 0 looks along -z, (0, 0, -1), and 90 looks straight up,
    // (0, 1, 0); the body's angle-axis orientation then turns that look into world space. Only x,
    // y and z are written; fixed and reverse stay as the caller set them.
    const double t = (double)caster->head_tilt * M_PI / 180.0;
    const vec3_t look = { 0.0f, (float)sin( t ), (float)-cos( t ) };
    const angle_axis_t body = { caster->orientation[ 0 ],
                                { caster->orientation[ 1 ], caster->orientation[ 2 ], caster->orientation[ 3 ] } };
    vec3_t turned;
    Vec3RotateByAngleAxis( &body, &look, &turned );
    direction->x = turned.x;
    direction->y = turned.y;
    direction->z = turned.z;
}

// A unit direction, or false when the vector is too short on every axis.
static bool DezavNormalise( float d[ 3 ] ) {
    // The vector is refused only when all three axes are under 0.02. So (0.01, 0.01, 0.01) is
    // refused although it is 0.017 long, while (0.03, 0, 0) becomes (1, 0, 0).
    if ( fabsf( d[ 0 ] ) < DEZAV_PUSH_TOO_CLOSE && fabsf( d[ 1 ] ) < DEZAV_PUSH_TOO_CLOSE &&
         fabsf( d[ 2 ] ) < DEZAV_PUSH_TOO_CLOSE ) {
        return false;
    }
    const float length = sqrtf( d[ 0 ] * d[ 0 ] + d[ 1 ] * d[ 1 ] + d[ 2 ] * d[ 2 ] );
    d[ 0 ] /= length;
    d[ 1 ] /= length;
    d[ 2 ] /= length;
    return true;
}

// Pushes one entity with its share of the charge. A refusal is returned as SUCCESS with text in
// error_text; a non-SUCCESS return means a real failure. The direction is the fixed view
// direction, or the unit vector between caster and target, reversed for a pull. A target without
// the thread's element is refused before anything moves.
static int32_t MultiTickProcessEntityPush( simulation_thread_t *sim, vm_thread_context_sentient_t *thread,
                                           const neid_t *caster_neid, entity_t *caster, const neid_t *target_neid,
                                           MString *error_text, float energy, const push_direction_t *direction ) {
    entity_t *target = NeidToEcCore( target_neid );
    if ( !DezavCarriesElement( target, thread->element ) ) {
        return MStringPrintf2( true, error_text, "the '%s' can't be pushed because it has no element '%s'",
                               EntityGetName( target ), DezavElementName( thread->element ) );
    }
    float d[ 3 ] = { direction->x, direction->y, direction->z };
    if ( !direction->fixed ) {
        EntityDistanceVector( caster_neid, target_neid, d );
        if ( !DezavNormalise( d ) ) {
            return MStringCopyChars( error_text, "you can not push entities that are so close" );
        }
        if ( direction->reverse ) {
            d[ 0 ] = -d[ 0 ];
            d[ 1 ] = -d[ 1 ];
            d[ 2 ] = -d[ 2 ];
        }
    }
    // A rooted target takes nothing: the caster alone receives the whole share, in the opposite
    // direction, as a recoil.
    if ( target->flags & ENTITY_FLAG_ROOTED ) {
        EntityReceiveCineticEnergy( caster, energy, -d[ 0 ], -d[ 1 ], -d[ 2 ] );
        return SUCCESS;
    }
    const float mass_target = target->matters.mass;
    const float mass_caster = caster->matters.mass;
    // Two weightless bodies share nothing: no split divides 0 by 0.
    if ( mass_target + mass_caster > 0.0f ) {
        // The share splits in inverse proportion to mass. With a caster of 60 and a target of 20,
        // the target gets 60/80 = 0.75 of the share and the caster 0.25, backwards. A heavy caster
        // therefore moves a light target far.
        EntityReceiveCineticEnergy( target, energy * mass_caster / ( mass_caster + mass_target ), d[ 0 ], d[ 1 ],
                                    d[ 2 ] );
        EntityReceiveCineticEnergy( caster, energy * mass_target / ( mass_caster + mass_target ), -d[ 0 ], -d[ 1 ],
                                    -d[ 2 ] );
    }
    // Every anchor on the target breaks, to an entity or to terrain, even when both masses are
    // zero and no energy moved.
    EntityParentLinkBreakAllOfType( target_neid, LINK_ANCHOR | LINK_ANCHOR_TERRAIN );
    // Without a simulation thread the change is not registered for post-processing; with one, a
    // failure to register is a real failure.
    if ( sim != NULL &&
         SimulationThreadRegisterForPostProcessing( sim, target_neid, target, ENTITY_STATE_UPDATED, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The offset from the caster to the block's centre, in blocks.
static void DezavTerrainOffset( const neid_t *caster_neid, const selection_terrain_t *block, float out[ 3 ] ) {
    // Converts the two chunks to level-0 chunk units, cx << m, before taking their difference; 16
    // blocks to a chunk turns that difference into blocks. For example: caster chunk cx 3 and
    // block chunk cx 4 (both level 0), block x 2 and caster x 14 give 2 - 14 + 16 = 4.
    const entity_t *caster = NeidToEcCore( caster_neid );
    const ucid_t *a = &caster_neid->chunk->ucid;
    const ucid_t *b = &block->chunk->ucid;
    const float at[ 3 ] = { block->x, block->y, block->z };
    const int32_t da[ 3 ] = { ( b->cx << b->m ) - ( a->cx << a->m ), ( b->cy << b->m ) - ( a->cy << a->m ),
                              ( b->cz << b->m ) - ( a->cz << a->m ) };
    for ( int32_t k = 0; k < 3; k++ ) {
        out[ k ] = at[ k ] - caster->position[ k ] + (float)( da[ k ] * 16 );
    }
}

// The message naming a block's terrain that lacks the element.
static int32_t DezavTerrainMessage( const char *format_one, const char *format_two, uint32_t block,
                                    const char *element, MString *error_text ) {
    // A block may carry a material and a complement. The second name, and format_two with its
    // three %s, is used only when the complement is a known terrain; an unknown material is named
    // "unknown".
    const uint32_t material = TR_BLOCK_MATERIAL( block );
    const uint32_t second = TR_BLOCK_COMPLEMENT( block );
    const char *first_name = material >= TR_TERRAIN_MIN && material <= TR_TERRAIN_MAX
                                 ? MStringText( TerrainGetName( (int32_t)material ) )
                                 : "unknown";
    if ( second >= TR_TERRAIN_MIN && second <= TR_TERRAIN_MAX ) {
        return MStringPrintf2( true, error_text, format_two, first_name,
                               MStringText( TerrainGetName( (int32_t)second ) ), element );
    }
    return MStringPrintf2( true, error_text, format_one, first_name, element );
}

// Terrain never moves. A push on terrain that has the element sends the caster's whole share back
// along the reversed direction, as if it pushed off the block; masses play no part here.
static int32_t MultiTickProcessTerrainPush( vm_thread_context_sentient_t *thread, const neid_t *caster_neid,
                                            entity_t *caster, const selection_terrain_t *block, MString *error_text,
                                            float energy, const push_direction_t *direction ) {
    if ( !TerrainGetElements( (uint32_t)block->block_value, thread->element ) ) {
        return DezavTerrainMessage( "the '%s' terrain can't be pushed because it has no element '%s'",
                                    "the '%s'/'%s' terrain can't be pushed because it has no element '%s'",
                                    (uint32_t)block->block_value, DezavElementName( thread->element ), error_text );
    }
    float d[ 3 ] = { direction->x, direction->y, direction->z };
    if ( !direction->fixed ) {
        DezavTerrainOffset( caster_neid, block, d );
        if ( !DezavNormalise( d ) ) {
            return MStringCopyChars( error_text, "you can not push terrain that is so close" );
        }
        if ( direction->reverse ) {
            d[ 0 ] = -d[ 0 ];
            d[ 1 ] = -d[ 1 ];
            d[ 2 ] = -d[ 2 ];
        }
    }
    EntityReceiveCineticEnergy( caster, energy, -d[ 0 ], -d[ 1 ], -d[ 2 ] );
    return SUCCESS;
}

// Charges the caster's drawn energy at the payment rate (paying no spirit)
// until the limit, then releases the charge on the selection at once.
static int32_t vmPush2MultiTick( vm_thread_context_sentient_t *thread, const neid_t *caster_neid, int32_t limit,
                                 const push_direction_t *direction, MString *error_text, simulation_thread_t *sim,
                                 int32_t *multitick_control ) {
    entity_t *caster = NeidToEcCore( caster_neid );
    // The first entry of the instruction starts from an empty charge; re-entries on later ticks go
    // on from the progress kept in the thread.
    if ( *multitick_control == MULTITICK_FIRST_ENTRY ) {
        thread->multitick_progress = 0;
    }
    int32_t charged = thread->multitick_progress;
    bool exhausted = false;
    if ( charged < limit ) {
        // Each tick charges at most what one payment is worth, cut to the caster's energy and to
        // the rest of the limit. With a limit of 768 and 128 per tick, charging takes six ticks,
        // and the seventh run releases.
        int32_t gain = DezavSpiritToEnergy( DezavSpiritPaymentValue( caster->spirit ) );
        gain = gain < caster->energy ? gain : caster->energy;
        gain = gain < limit - charged ? gain : limit - charged;
        if ( gain > 0 ) {
            caster->energy -= gain;
            thread->multitick_progress += gain;
            *multitick_control = MULTITICK_MORE_TICKS;
            return SUCCESS;
        }
        // No gain means the payment is worth nothing or the caster's energy is spent. What was
        // charged is still released below, and the "too exhausted" text follows afterwards.
        exhausted = true;
    } else {
        // A charge already at or past the limit is released as exactly the limit.
        charged = limit;
    }
    const int32_t n = SelectionIteratorNbElements( caster_neid->chunk, caster_neid, thread,
                                                   SELECTION_ITERATOR_ENTITY | SELECTION_ITERATOR_TERRAIN );
    if ( n > 0 ) {
        // Only whole units are released, shared evenly over entities and blocks alike. A charge of
        // 768 over 2 elements gives 1.5 each; a charge under 256 releases 0.
        const float energy = (float)( charged >> 8 ) / (float)n;
        neid_t entity;
        selection_terrain_t block;
        int32_t kind = 0;
        // The walk stops at the first refusal text, so the elements after a refused one are left
        // unpushed and the text reaches the script.
        while ( MStringIsEmpty( error_text ) &&
                ( kind = SelectionIteratorGetNext2( caster_neid->chunk, caster_neid, thread,
                                                    SELECTION_ITERATOR_ENTITY | SELECTION_ITERATOR_TERRAIN, &entity,
                                                    &block, NULL, false ) ) != 0 ) {
            int32_t result = SUCCESS;
            if ( kind == SELECTION_ITERATOR_ENTITY ) {
                result = MultiTickProcessEntityPush( sim, thread, caster_neid, caster, &entity, error_text, energy,
                                                     direction );
            } else {
                result = MultiTickProcessTerrainPush( thread, caster_neid, caster, &block, error_text, energy,
                                                      direction );
            }
            if ( result != SUCCESS ) {
                SelectionIteratorReset( thread );
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        SelectionIteratorReset( thread );
    }
    // A refusal is returned as SUCCESS with its text; the caller turns it into the instruction's
    // failure.
    if ( !MStringIsEmpty( error_text ) ) {
        return SUCCESS;
    }
    if ( exhausted && MStringCopyChars( error_text, "you are too exhausted" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *multitick_control = MULTITICK_FINISHED_AFTER_WAIT;
    return SUCCESS;
}

// Shared body of the three pushes. amount is in whole units and becomes the charge limit in 1/256
// units. With fixed, the direction is the caster's view, taken once per run; otherwise each target
// gets its own direction during the release.
static int32_t vmPushCommon( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                             uint8_t fixed, uint8_t reverse ) {
    int32_t amount = 0;
    if ( !VmOperandRangeInt( context, env, 1, &amount ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    entity_t *caster = VmSentientEntity( env );
    // The checks hold on every tick; a re-entered push they stop is dropped.
    if ( thread->element < ELEMENT_MIN || thread->element > ELEMENT_MAX ) {
        MultiTickAbandon( VmSentientOwner( env ), thread );
        return VmScriptError( context, env, opcode, "no element selected" );
    }
    if ( !( caster->flags & ENTITY_FLAG_ACTOR_TELEKINESIS ) ) {
        MultiTickAbandon( VmSentientOwner( env ), thread );
        return VmScriptError( context, env, opcode, "you can not push" );
    }
    push_direction_t direction = { 0.0f, 0.0f, 0.0f, fixed, reverse };
    if ( fixed ) {
        DezavViewDirection( caster, &direction );
    }
    int32_t control = MultiTickInit( context );
    if ( vmPush2MultiTick( thread, VmSentientOwner( env ), amount << 8, &direction, &context->error_message,
                           (simulation_thread_t *)env->world_context, &control ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( &context->error_message ) ) {
        return DezavFailWithText( context, env, opcode );
    }
    // 2 is the same word count given by the other instructions with one operand; bind, which has
    // none, passes 1.
    MultiTickEnd( context, control, 2 );
    return SUCCESS;
}

static int32_t vmPushAway( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    // Along the caster-to-target line, away from the caster.
    return vmPushCommon( context, env, OP_PUSH_AWAY, 0, 0 );
}
static int32_t vmPull( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    // The same line reversed, towards the caster.
    return vmPushCommon( context, env, OP_PULL, 0, 1 );
}
static int32_t vmPushInFront( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    // Along the caster's view direction, the same for every target.
    return vmPushCommon( context, env, OP_PUSH_IN_FRONT, 1, 0 );
}

// --- Entity flags ---------------------------------------------------------------------------

// The flag operand, checked against its type: 0 ("no entity flag") or
// "sentient"; anything else is refused before it reaches the flag changes,
// which only take the flags they know.
static bool DezavFlagOperand( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                              uint64_t *flags, int32_t *result ) {
    // Reads the flag operand, refusing any custom value whose type is not the flag type or that
    // has a bit outside ENTITY_FLAG_SENTIENT. Only 0 and the sentient flag get through. On false,
    // *result carries what the handler must return.
    int64_t value = 0;
    int32_t type_id = 0;
    *result = SUCCESS;
    if ( !VmOperandCustom( context, env, 1, &value, &type_id ) ) {
        *result = VmThreadDamaged( context, env );
        return false;
    }
    VmSentientSkip( context, env );
    if ( type_id != VARIABLE_TYPE_FLAG || ( (uint64_t)value & ~ENTITY_FLAG_SENTIENT ) != 0 ) {
        *result = VmScriptError( context, env, opcode, "invalid entity flag '%lld'", (long long)value );
        return false;
    }
    *flags = (uint64_t)value;
    return true;
}

// Without a simulation thread (world_context null) nothing is registered and the change counts as
// done.
static int32_t DezavRegisterUpdated( vmh_specific_context *env, const neid_t *neid ) {
    simulation_thread_t *sim = (simulation_thread_t *)env->world_context;
    if ( sim == NULL ) {
        return SUCCESS;
    }
    return SimulationThreadRegisterForPostProcessing( sim, neid, NeidToEcCore( neid ), ENTITY_STATE_UPDATED, NULL );
}

// Augment and diminish walk the selection's entities. A player's body and
// an entity that already is what augment asks are left as they are. A caster
// in its own diminish changes last, after the walk: its threads end then, the
// running one too, and nothing reads this thread afterwards.
static int32_t vmFlagChange( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                             bool add ) {
    uint64_t flags = 0;
    int32_t result = SUCCESS;
    if ( !DezavFlagOperand( context, env, opcode, &flags, &result ) ) {
        return result;
    }
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    // The caster's reference is copied before the walk; the caster's own change after the walk
    // uses this copy.
    const neid_t owner = *VmSentientOwner( env );
    SelectionIteratorReset( thread );
    // A flag of 0 changes nothing. The iterator has been reset already, so it is left at the start
    // like after a full walk.
    if ( flags == 0 ) {
        return SUCCESS;
    }
    bool caster_selected = false;
    neid_t element;
    while ( SelectionIteratorGetNext2( owner.chunk, &owner, thread, SELECTION_ITERATOR_ENTITY, &element, NULL, NULL,
                                       false ) != 0 ) {
        entity_t *entity = NeidToEcCore( &element );
        // Player bodies are skipped for both augment and diminish.
        if ( entity->flags & ENTITY_FLAG_INTERACTIVE ) {
            continue;
        }
        // The caster is only noted here and changed after the walk, once the iterator has been
        // reset.
        if ( NeidIsSame( &element, &owner ) ) {
            caster_selected = true;
            continue;
        }
        if ( add ) {
            // Only the sentient flag can reach this point, so an entity that already has it is
            // skipped rather than given it twice.
            if ( entity->flags & ENTITY_FLAG_SENTIENT ) {
                continue;
            }
            result = EntityModifyAddFlag( flags, &element );
        } else {
            result = EntityModifyRemoveFlag( &element, flags );
        }
        if ( result == SUCCESS ) {
            result = DezavRegisterUpdated( env, &element );
        }
        // The first failure, of the change or of its registration, stops the walk; entities
        // already changed stay changed.
        if ( result != SUCCESS ) {
            SelectionIteratorReset( thread );
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    SelectionIteratorReset( thread );
    // The caster is sentient (it runs this), so only diminish changes it.
    if ( caster_selected && !add ) {
        // The caster is registered before its flag is removed. After the removal nothing more is
        // done and the function returns at once.
        if ( DezavRegisterUpdated( env, &owner ) != SUCCESS || EntityModifyRemoveFlag( &owner, flags ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // This thread has ended and gone back to the pool.
    }
    return SUCCESS;
}

static int32_t vmAugment( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return vmFlagChange( context, env, OP_AUGMENT, true );
}
static int32_t vmDiminish( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return vmFlagChange( context, env, OP_DIMINISH, false );
}

// --- Activation -----------------------------------------------------------------------------

// The script name operand as a copy (the handler may raise an error that
// reuses the thread's texts).
static bool DezavNameOperand( vm_thread_context_base_t *context, vmh_specific_context *env, MString *name ) {
    const MString *text = VmOperandText( context, env, 1 );
    if ( text == NULL ) {
        return false;
    }
    MStringInit( name );
    return MStringCopy( name, text ) == SUCCESS;
}

// Activation puts the named script into the active entity's event slot DEZAV_ACTIVATION_EVENT. The
// entity must be sentient and must not already have a handler with that name. A refusal from
// EntityInsertEventHandler2 comes back as text and becomes the instruction's error; a non-SUCCESS
// return is a real failure.
static int32_t vmActivate( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MString name;
    if ( !DezavNameOperand( context, env, &name ) ) {
        MStringDestroy( &name );
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    context->quiet = 1;
    neid_t active;
    int32_t result = SUCCESS;
    if ( !VmActiveEntity( env, VmSentientThread( context ), &active ) ) {
        result = VmScriptError( context, env, OP_ACTIVATE, SENTIENT_NO_ACTIVE_ENTITY );
    } else {
        entity_t *entity = NeidToEcCore( &active );
        if ( !( entity->flags & ENTITY_FLAG_SENTIENT ) ) {
            result = VmScriptError( context, env, OP_ACTIVATE, "this entity is not sentient" );
        } else if ( EntityFindEventIdByScriptName( entity, &name ) != -1 ) {
            MStringQuoted quoted;
            result = VmScriptError( context, env, OP_ACTIVATE, "script '%s' is already activated",
                                    MStringQuote( &name, &quoted ) );
        } else {
            MString refusal;
            MStringInit( &refusal );
            result = EntityInsertEventHandler2( entity, DEZAV_ACTIVATION_EVENT, &name, &refusal, true );
            if ( result == SUCCESS && !MStringIsEmpty( &refusal ) ) {
                result = VmScriptError( context, env, OP_ACTIVATE, "%s", MStringText( &refusal ) );
            }
            MStringDestroy( &refusal );
        }
    }
    // The name copy is destroyed on every path, after any error text that quotes it has been made.
    MStringDestroy( &name );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Whether the thread runs inside the script that starts at address: any of
// its frames entered it.
static bool DezavThreadRunsUnder( const vm_thread_context_sentient_t *thread, int32_t address ) {
    // stack_trace holds the start addresses of the thread's frames as int32 values. Any frame
    // equal to the script's address counts, not only the innermost one.
    const MArray *frames = &thread->base.stack_trace;
    for ( int32_t i = 0; i < MArraySize( frames ); i++ ) {
        if ( MARRAY_AT( frames, const int32_t, i ) == address ) {
            return true;
        }
    }
    return false;
}

// Finds the script first among the entity's own symbols, whose addresses take ADDR_OBJECT_SPACE,
// then among the common scripts, whose addresses are plain. The script's address then finds the
// event slot. A script that takes a first parameter, or that has no slot, is "not activated".
// Threads running under that address are aborted and the slot is cleared to -1. Refusals are
// returned as text with SUCCESS.
static int32_t EntityRemoveAllScriptTriggers( entity_t *entity, const neid_t *neid, const MString *name,
                                              MString *error_text,
                                       vmh_specific_context *env, bool *ended_running ) {
    *ended_running = false;
    const symbol_t *script = SymbolTableFindFunctionSymbol( &entity->parser.symbol_table, name );
    int32_t address = 0;
    if ( script != NULL ) {
        address = script->resolving_value | ADDR_OBJECT_SPACE;
    } else {
        const parser_t *common = EntityScriptsCommonParser();
        script = common != NULL ? SymbolTableFindFunctionSymbol( &common->symbol_table, name ) : NULL;
        if ( script != NULL ) {
            address = script->resolving_value;
        }
    }
    if ( script == NULL ) {
        MStringQuoted quoted;
        return MStringPrintf2( true, error_text, "script '%s' not found", MStringQuote( name, &quoted ) );
    }
    if ( script->param_types[ 0 ] != 0 ) {
        MStringQuoted quoted;
        return MStringPrintf2( true, error_text, "script '%s' is not activated", MStringQuote( name, &quoted ) );
    }
    const int32_t event = EntityFindEventIdByHandlerAddress( entity, address );
    if ( event == -1 ) {
        MStringQuoted quoted;
        return MStringPrintf2( true, error_text, "script '%s' is not activated", MStringQuote( name, &quoted ) );
    }
    *ended_running = DezavThreadRunsUnder( VmSentientThread( env->thread_context ), address ) &&
                     NeidIsSame( neid, VmSentientOwner( env ) );
    if ( EntityAbortThreadsUnderIp( neid, address ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    entity->event_handlers[ event ] = -1;
    return SUCCESS;
}

static int32_t vmDeactivate( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MString name;
    if ( !DezavNameOperand( context, env, &name ) ) {
        MStringDestroy( &name );
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    context->quiet = 1;
    neid_t active;
    int32_t result = SUCCESS;
    if ( !VmActiveEntity( env, VmSentientThread( context ), &active ) ) {
        result = VmScriptError( context, env, OP_DEACTIVATE, SENTIENT_NO_ACTIVE_ENTITY );
    } else {
        MString refusal;
        MStringInit( &refusal );
        bool ended_running = false;
        // The refusal text is separate from the thread's own message, so that the error raised
        // afterwards does not read from a thread that may just have ended.
        result = EntityRemoveAllScriptTriggers( NeidToEcCore( &active ), &active, &name, &refusal, env,
                                                &ended_running );
        // A thread that deactivated its own enchantment has ended: nothing
        // more is written into it.
        if ( result == SUCCESS && !ended_running && !MStringIsEmpty( &refusal ) ) {
            result = VmScriptError( context, env, OP_DEACTIVATE, "%s", MStringText( &refusal ) );
        }
        MStringDestroy( &refusal );
    }
    MStringDestroy( &name );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Possession -----------------------------------------------------------------------------

// Only a player's own spell hands its player's control over: a body a
// player drives casts it, and the swap goes to that player's connection,
// whichever player's pass steps the caster (a second player beside the
// first is stepped in the first one's pass).
static int32_t vmPossess( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    // The operand-less instruction is skipped first, so every refusal below continues after it.
    // Possession needs a player socket and a simulation thread, an active entity, and a sentient
    // body that no other player drives.
    VmSentientSkip( context, env );
    InteractiveSocket *socket = VmSentientSocket( env );
    simulation_thread_t *sim = (simulation_thread_t *)env->world_context;
    if ( socket == NULL || sim == NULL ) {
        return VmScriptError( context, env, OP_POSSESS, SENTIENT_NOT_INTERACTIVE );
    }
    neid_t active;
    if ( !VmActiveEntity( env, VmSentientThread( context ), &active ) ) {
        return VmScriptError( context, env, OP_POSSESS, SENTIENT_NO_ACTIVE_ENTITY );
    }
    entity_t *entity = NeidToEcCore( &active );
    if ( !( entity->flags & ENTITY_FLAG_SENTIENT ) ) {
        return VmScriptError( context, env, OP_POSSESS, "can not possess a non-sentient being" );
    }
    // A body is one player's at a time: two connections on one body would
    // both lose it when it dies, and the second would play a corpse.
    const InteractiveSocket *owner = FindInteractiveSocketByNeid( &active );
    if ( owner != NULL && owner != socket ) {
        return VmScriptError( context, env, OP_POSSESS, "can not possess another player's body" );
    }
    // The body the player drives already: there is nothing to hand over, and
    // its hands, paths and main actions stay as they are.
    if ( owner == socket ) {
        return SUCCESS;
    }
    // The hand-over is registered with the simulation thread together with the socket that is to
    // take the body.
    if ( SimulationThreadRegisterPossession( sim, &active, entity, socket ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Learning -------------------------------------------------------------------------------

int32_t ParsersCopyScriptRecursive( entity_t *caster, const parser_t *source, const MString *name,
                                    MString *error_text ) {
    // Copies the named spell and every script it reaches from source into the caster's parser. The
    // steps run in order: collect the names and requirements, check the requirements, refuse when
    // any collected name is already known, then merge and link under a restore point. A refusal
    // leaves text in error_text with SUCCESS returned; the text is emptied first, so any text at
    // the end is this call's refusal.
    M_ASSERT( source != &caster->parser );
    MArray visited;
    MArray requirements;
    MArrayCreate( &visited, (int32_t)sizeof( MString ), &mstring_class_methods );
    MArrayCreate( &requirements, (int32_t)sizeof( int32_t ), NULL );
    MStringEmpty( error_text );
    int32_t result = ParserExamineScriptRecursive( source, name, &visited, &requirements, error_text );
    if ( result == SUCCESS && MStringIsEmpty( error_text ) ) {
        result = EntityHasAllRequirements( caster, &requirements, error_text );
    }
    // Stops at the first already-known name, so only that one is quoted.
    for ( int32_t i = 0; result == SUCCESS && MStringIsEmpty( error_text ) && i < MArraySize( &visited ); i++ ) {
        const MString *known = &MARRAY_AT( &visited, MString, i );
        if ( SymbolTableFindFunctionSymbol( &caster->parser.symbol_table, known ) != NULL ) {
            MStringQuoted quoted;
            result =
                MStringPrintf2( true, error_text, "you already know this spell: '%s'", MStringQuote( known, &quoted ) );
        }
    }
    if ( result == SUCCESS && MStringIsEmpty( error_text ) ) {
        parser_t *target = &caster->parser;
        // The restore point does not cover own_vm_types, so their count is kept here to cut the
        // array back by hand on failure.
        const int32_t own_type_count = target->own_vm_types.nb_elements;
        ParserSetRestorePoint( target );
        result = ParserMergePrelinked( target, source, &visited );
        if ( result == SUCCESS ) {
            // Links the merged parser against the common scripts; "__learn" is the name given to
            // this link step.
            result = Link( EntityScriptsCommonParser(), target, "__learn", error_text );
        }
        // A spell learned is a spell held: the parser's limits hold here too.
        if ( result == SUCCESS && MStringIsEmpty( error_text ) && !EntityParserWithinLimits( target ) ) {
            result = MStringCopyChars( error_text, ENTITY_PARSER_FULL );
        }
        // A failed merge, a failed link or a parser over its limits rolls back both the parser and
        // its types, so a refused learning leaves the caster's spells as they were.
        if ( result != SUCCESS || !MStringIsEmpty( error_text ) ) {
            ParserRestore( target );
            MArrayTruncate( &target->own_vm_types, own_type_count );
        }
    }
    MArrayDestroy( &visited );
    MArrayDestroy( &requirements );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The caster learns from the active entity. Any entity with written spells can teach them.
// Otherwise the entity must be sentient and not the caster, and then its own parser is the source.
// The refusal text of the copy becomes the instruction's error.
static int32_t vmLearn( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MString name;
    if ( !DezavNameOperand( context, env, &name ) ) {
        MStringDestroy( &name );
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    neid_t active;
    int32_t result = SUCCESS;
    entity_t *caster = VmSentientEntity( env );
    if ( !VmActiveEntity( env, VmSentientThread( context ), &active ) ) {
        result = VmScriptError( context, env, OP_LEARN, SENTIENT_NO_ACTIVE_ENTITY );
    } else {
        entity_t *source = NeidToEcCore( &active );
        const parser_t *spells = NULL;
        // Written spells are checked first, so an entity with them teaches those even when it is
        // sentient, and even when it is the caster itself.
        if ( source->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) {
            spells = EntityWrittenSpellsOrEmpty( source );
        } else if ( !( source->flags & ENTITY_FLAG_SENTIENT ) ) {
            result = VmScriptError( context, env, OP_LEARN, "the active entity has no spells" );
        } else if ( source == caster ) {
            result = VmScriptError( context, env, OP_LEARN, "can not learn your own spell" );
        } else {
            spells = &source->parser;
        }
        if ( spells != NULL ) {
            MString refusal;
            MStringInit( &refusal );
            result = ParsersCopyScriptRecursive( caster, spells, &name, &refusal );
            // "'%s' not found.\n" comes whole; the frame adds its own end.
            if ( result == SUCCESS && refusal.len >= 2 && strcmp( refusal.text + refusal.len - 2, ".\n" ) == 0 ) {
                refusal.len -= 2;
                refusal.text[ refusal.len ] = '\0';
            }
            if ( result == SUCCESS && !MStringIsEmpty( &refusal ) ) {
                result = VmScriptError( context, env, OP_LEARN, "%s", MStringText( &refusal ) );
            }
            MStringDestroy( &refusal );
        }
    }
    MStringDestroy( &name );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Storing, extracting, binding, anchoring, manifesting -----------------------------------

// The thread's error text, written by a step, becomes the instruction's
// failure. A re-entered instruction is dropped first, so that the next
// instruction does not start as a re-run.
static int32_t DezavFailWithText( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode ) {
    // Turns the step's refusal text into the script error. The text is copied before the call,
    // because VmScriptError takes it as an argument while it may reuse the thread's own texts, as
    // the error message is.
    MultiTickAbandon( VmSentientOwner( env ), VmSentientThread( context ) );
    MString text;
    MStringInit( &text );
    if ( MStringCopy( &text, &context->error_message ) != SUCCESS ) {
        MStringDestroy( &text );
        ERROR_PUSH_TRACE();
        return 1;
    }
    const int32_t result = VmScriptError( context, env, opcode, "%s", MStringText( &text ) );
    MStringDestroy( &text );
    return result;
}

// The thread's index in its entity's list: the key of its anchor links.
static int32_t DezavThreadKey( const entity_t *caster, const vm_thread_context_sentient_t *thread ) {
    // A linear search for the thread in the caster's thread list; -1 when the thread is not there.
    for ( int32_t i = 0; i < MArraySize( &caster->thread_pointers ); i++ ) {
        if ( MARRAY_AT( &caster->thread_pointers, const vm_thread_context_sentient_t *, i ) == thread ) {
            return i;
        }
    }
    return -1;
}

// The element as a storage the caster reaches: its stored and largest
// energy. False with the refusal in error_text ("%s is too far away", "%s can
// not store energy"), or with it empty when the text could not be made.
static bool DezavStorageInReach( const neid_t *entity_ref, const neid_t *element, int32_t *current,
                                 int32_t *maximum, MString *error_text ) {
    // Reach is checked before the storage, so a far entity is called too far away even when it
    // cannot store energy. A refusal that cannot be formatted leaves error_text empty. The store
    // and extract steps read that empty text as a real failure and return 1.
    entity_t *target = NeidToEcCore( element );
    const char *refusal = NULL;
    if ( !EntityIsWithinVisionReach( entity_ref, element ) ) {
        refusal = "%s is too far away";
    } else if ( !EntityTagsGetTagHasEnergyStorage( target, current, maximum ) ) {
        refusal = "%s can not store energy";
    } else {
        return true;
    }
    if ( MStringPrintf2( true, error_text, refusal, TheName( EntityGetName( target ) ).text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        MStringEmpty( error_text );
    }
    return false;
}

// Store: whole units move from the caster's drawn energy into the storage,
// at most what the share is worth, what the caster holds and the room left;
// the storage is credited with exactly what left the caster.
static int32_t MultiTickProcessEntityStore( simulation_thread_t *sim, vm_thread_context_sentient_t *thread,
                                            const neid_t *entity_ref, entity_t *entity, const neid_t *element,
                                            MString *error_text, MArray *new_selection, int32_t *done,
                                            uint16_t step_share, void *extra ) {
    (void)sim;
    (void)new_selection;
    (void)extra;
    // Storage counts are in whole units; the caster's energy is in 1/256 units.
    entity_t *target = NeidToEcCore( element );
    int32_t current = 0;
    int32_t maximum = 0;
    if ( !DezavStorageInReach( entity_ref, element, &current, &maximum, error_text ) ) {
        return MStringIsEmpty( error_text ) ? 1 : SUCCESS;
    }
    const int32_t worth = DezavSpiritToEnergy( step_share );
    // A share worth nothing, a spirit share of 0, refuses the instruction at once.
    if ( worth == 0 ) {
        return MStringCopyChars( error_text, "you are too exhausted" );
    }
    // A full storage ends this element without moving energy or debiting spirit.
    const int32_t room = maximum > current ? maximum - current : 0;
    if ( room == 0 ) {
        *done = MULTITICK_ELEMENT_DONE;
        return SUCCESS;
    }
    // A share worth less than a unit waits for the next tick's payment.
    if ( ( worth >> 8 ) == 0 ) {
        return SUCCESS;
    }
    if ( ( entity->energy >> 8 ) == 0 ) {
        return MStringCopyChars( error_text, "not enough energy" );
    }
    // Whole units, capped by the share's worth, the caster's whole units and the room. For
    // example, share 40 (worth 512, 2 units), caster energy 700 (2 units) and room 1 move 1 unit:
    // energy falls by 256, progress rises by 256, the storage rises by 1 and the element is done.
    int32_t units = worth >> 8;
    units = units < ( entity->energy >> 8 ) ? units : ( entity->energy >> 8 );
    units = units < room ? units : room;
    entity->energy -= units << 8;
    thread->multitick_progress += units << 8;
    thread->multitick_spirit -= step_share;
    EntityTagsSetEnergyStorageCurrent( target, current + units );
    *done = current + units >= maximum ? MULTITICK_ELEMENT_DONE : MULTITICK_ELEMENT_MORE;
    return SUCCESS;
}

// Extract: the storage gives whole units into the caster's drawn energy, as
// many as there is room for; the caster gains exactly what the storage lost.
static int32_t MultiTickProcessEntityExtract( simulation_thread_t *sim, vm_thread_context_sentient_t *thread,
                                              const neid_t *entity_ref, entity_t *entity, const neid_t *element,
                                              MString *error_text, MArray *new_selection, int32_t *done,
                                              uint16_t step_share, void *extra ) {
    (void)sim;
    (void)new_selection;
    (void)extra;
    // Extraction is not capped by the share's worth. Every run debits the spirit share, even when
    // there is no room or the storage is empty.
    entity_t *target = NeidToEcCore( element );
    int32_t current = 0;
    int32_t maximum = 0;
    if ( !DezavStorageInReach( entity_ref, element, &current, &maximum, error_text ) ) {
        return MStringIsEmpty( error_text ) ? 1 : SUCCESS;
    }
    thread->multitick_spirit -= step_share;
    // The caster's free room in whole units, rounded down: an energy within 255 of the maximum
    // leaves no room, and the element is done.
    const int32_t room_units = ( DEZAV_DRAWN_ENERGY_MAX - entity->energy ) >> 8;
    if ( room_units <= 0 ) {
        *done = MULTITICK_ELEMENT_DONE;
        return SUCCESS;
    }
    if ( current <= 0 ) {
        return MStringPrintf2( true, error_text, "insufficient energy in the %s", EntityGetName( target ) );
    }
    // As many units as there is room for and the storage holds. The step always reports more;
    // stopping at the instruction's amount is left to the multi-tick protocol.
    const int32_t units = room_units < current ? room_units : current;
    thread->multitick_progress += units << 8;
    DezavAddDrawnEnergy( entity, units << 8 );
    EntityTagsSetEnergyStorageCurrent( target, current - units );
    *done = MULTITICK_ELEMENT_MORE;
    return SUCCESS;
}

// The share's worth against the price c of a binder or an anchoring: false
// when the step must wait for more (or, worth nothing, refuse).
static bool DezavShareCovers( int32_t worth, MString *error_text ) {
    // The price is the world's bind_transfer_amount, in energy units. With a price of 512, a share
    // of 30 (worth 384) waits with no text, and a share of 40 (worth 512) covers it. Only a share
    // worth 0 adds the exhausted text.
    const int32_t price = (int32_t)server.world.bind_transfer_amount;
    if ( worth >= price ) {
        return true;
    }
    if ( worth == 0 ) {
        MStringCopyChars( error_text, "you are too exhausted" );
    }
    return false;
}

// For each selected position, the caster pays the price and spawns an energy binder. The binder
// takes the caster's position, the offset to the selected position, and an orientation turned from
// the body towards that position. It carries only the thread's element, and its handle goes into
// the new selection. Payment comes before the spawn and the spirit debit.
static int32_t MultiTickProcessPositionBind( simulation_thread_t *sim, vm_thread_context_sentient_t *thread,
                                             const neid_t *entity_ref, entity_t *entity,
                                             const selection_position_t *element, MString *error_text,
                                             MArray *new_selection, int32_t *done, uint16_t step_share,
                                             void *extra ) {
    (void)sim;
    (void)extra;
    if ( thread->element < ELEMENT_MIN || thread->element > ELEMENT_MAX ) {
        return MStringCopyChars( error_text, "no element selected" );
    }
    if ( !DezavShareCovers( DezavSpiritToEnergy( step_share ), error_text ) ) {
        return SUCCESS;
    }
    position_t caster_at;
    caster_at.ucid = entity_ref->chunk->ucid;
    caster_at.offset = { entity->position[ 0 ], entity->position[ 1 ], entity->position[ 2 ] };
    vec3_t v;
    // v runs from the caster to the selected position, across chunks, through the position
    // arithmetic.
    PositionSub( &v, &element->position, &caster_at );
    const angle_axis_t body = { entity->orientation[ 0 ],
                                { entity->orientation[ 1 ], entity->orientation[ 2 ], entity->orientation[ 3 ] } };
    angle_axis_t towards;
    AngleAxisTurnTowards( v, &body, &towards );
    EntityTransferEnergy( entity, thread, (int32_t)server.world.bind_transfer_amount, error_text, NULL );
    if ( !MStringIsEmpty( error_text ) ) {
        return SUCCESS;
    }
    thread->multitick_spirit -= step_share;
    *done = MULTITICK_ELEMENT_DONE;
    const float at[ 3 ] = { entity->position[ 0 ], entity->position[ 1 ], entity->position[ 2 ] };
    const float offset[ 3 ] = { v.x, v.y, v.z };
    const float still[ 3 ] = { 0.0f, 0.0f, 0.0f };
    const float orientation[ 4 ] = { towards.angle, towards.axis.x, towards.axis.y, towards.axis.z };
    int32_t spawned = SPAWN_RESULT_FAILED;
    neid_t binder = { NULL, -1, 0 };
    if ( Spawn2( true, false, ENTITY_TYPE_ENERGY_BINDER, 0, &spawned, &binder, entity_ref->chunk, at, still, offset,
                 orientation, false, true, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A spawn that did not succeed is a refusal with text, not a failure.
    if ( spawned != SPAWN_RESULT_OK ) {
        return MStringPrintf2( true, error_text, "can not spawn %s here",
                               AName( EntityTypeGetName( ENTITY_TYPE_ENERGY_BINDER ) ).text );
    }
    // The binder's element mask is exactly the thread's element, so only that element's
    // manifestation can fill it.
    NeidToEcCore( &binder )->element_mask = (uint16_t)( 1u << ( thread->element - 1 ) );
    int32_t handle = -1;
    if ( InsertEntityHandle( entity_ref, &binder, &handle ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
    item.entity_handle = handle;
    // If the handle cannot be added to the new selection, its count is given back so that the
    // handle does not outlive this step.
    if ( MArrayAppend( new_selection, &item ) != SUCCESS ) {
        EntityHandleReduceCount( entity_ref, handle );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Whether carrier carries entity through links whose children follow their
// parent's motion (contain, hold, wear, anchor, fire), at any depth.
static bool DezavCarriesEntity( const entity_t *carrier, const entity_t *entity ) {
    // Walks upward breadth-first from entity through parent links that carry their child: binding
    // links that are online and not to a block. It answers true as soon as carrier appears. For
    // example, caster held by a cart contained in a boat: the chain is caster, cart, boat, so the
    // boat carries the caster. The chain array is bounded, and parents found once it is full are
    // not walked.
    const entity_t *chain[ LINK_MAX_DEPTH + 2 ];
    int32_t count = 0;
    chain[ count++ ] = entity;
    for ( int32_t k = 0; k < count; k++ ) {
        const MArray *parents = &chain[ k ]->parent_links;
        for ( int32_t i = 0; i < MArraySize( parents ); i++ ) {
            const entity_link_t *link = &MARRAY_AT( parents, entity_link_t, i );
            if ( !( link->type & LINKS_BINDING ) || link->multilink.is_block || !link->multilink.online ) {
                continue;
            }
            const entity_t *parent = MultilinkToEcCore( &link->multilink );
            if ( parent == carrier ) {
                return true;
            }
            if ( count < LINK_MAX_DEPTH + 2 ) {
                chain[ count++ ] = parent;
            }
        }
    }
    return false;
}

// Anchors the selected entity to the caster with a link keyed by the thread's index. The checks
// run in order: element set, share covers the price, not the caster, not a carrier of the caster,
// has the element, not already anchored, and less than 8 blocks away on every axis. For example,
// an offset of (7.9, 0, 3) passes and (8, 0, 0) is refused.
static int32_t MultiTickProcessEntityAnchor( simulation_thread_t *sim, vm_thread_context_sentient_t *thread,
                                             const neid_t *entity_ref, entity_t *entity, const neid_t *element,
                                             MString *error_text, MArray *new_selection, int32_t *done,
                                             uint16_t step_share, void *extra ) {
    (void)new_selection;
    (void)extra;
    if ( thread->element < ELEMENT_MIN || thread->element > ELEMENT_MAX ) {
        return MStringCopyChars( error_text, "no element selected" );
    }
    if ( !DezavShareCovers( DezavSpiritToEnergy( step_share ), error_text ) ) {
        return SUCCESS;
    }
    const int32_t key = DezavThreadKey( entity, thread );
    entity_t *target = NeidToEcCore( element );
    if ( target == entity ) {
        return MStringCopyChars( error_text, DEZAV_ANCHOR_SELF_TEXT );
    }
    if ( DezavCarriesEntity( target, entity ) ) {
        return MStringCopyChars( error_text, DEZAV_ANCHOR_LOOP_TEXT );
    }
    if ( !DezavCarriesElement( target, thread->element ) ) {
        return MStringPrintf2( true, error_text, "the target entity is not compatible with the current element '%s'",
                               DezavElementName( thread->element ) );
    }
    // Any parent link with the LINK_ANCHOR bit refuses; a target holds one anchor.
    for ( int32_t i = 0; i < MArraySize( &target->parent_links ); i++ ) {
        if ( MARRAY_AT( &target->parent_links, entity_link_t, i ).type & LINK_ANCHOR ) {
            return MStringCopyChars( error_text, "the target entity is already anchored" );
        }
    }
    float v[ 3 ];
    EntityDistanceVector( entity_ref, element, v );
    if ( fabsf( v[ 0 ] ) >= DEZAV_ANCHOR_REACH || fabsf( v[ 1 ] ) >= DEZAV_ANCHOR_REACH ||
         fabsf( v[ 2 ] ) >= DEZAV_ANCHOR_REACH ) {
        return MStringCopyChars( error_text, "can not anchor so far away" );
    }
    // The caster's view: its body turned by the head tilt about x.
    const angle_axis_t body = { entity->orientation[ 0 ],
                                { entity->orientation[ 1 ], entity->orientation[ 2 ], entity->orientation[ 3 ] } };
    const angle_axis_t tilt = { entity->head_tilt, { 1.0f, 0.0f, 0.0f } };
    angle_axis_t view;
    AngleAxisCompose( &body, &tilt, &view );
    const angle_axis_t inverse = { -view.angle, view.axis };
    const vec3_t offset = { v[ 0 ], v[ 1 ], v[ 2 ] };
    vec3_t local;
    Vec3RotateByAngleAxis( &inverse, &offset, &local );
    const angle_axis_t target_turn = { target->orientation[ 0 ],
                                       { target->orientation[ 1 ], target->orientation[ 2 ], target->orientation[ 3 ] } };
    angle_axis_t relative;
    AngleAxisCompose( &inverse, &target_turn, &relative );
    EntityTransferEnergy( entity, thread, (int32_t)server.world.bind_transfer_amount, error_text, NULL );
    if ( !MStringIsEmpty( error_text ) ) {
        return SUCCESS;
    }
    thread->multitick_spirit -= step_share;
    *done = MULTITICK_ELEMENT_MORE;
    // The placement is zeroed first, so fields not set here are never left over from an earlier
    // anchor of the same thread.
    anchor_placement_t *placement = &thread->anchor_data;
    memset( placement, 0, sizeof( *placement ) );
    placement->offset[ 0 ] = local.x;
    placement->offset[ 1 ] = local.y;
    placement->offset[ 2 ] = local.z;
    placement->rotation[ 0 ] = relative.angle;
    placement->rotation[ 1 ] = relative.axis.x;
    placement->rotation[ 2 ] = relative.axis.y;
    placement->rotation[ 3 ] = relative.axis.z;
    // Links with this thread's key are broken before the new one is made, so a thread holds at
    // most one anchor; anchoring again moves it.
    EntityAnchorLinksBreakByKey( entity_ref, key );
    // Without a simulation thread the link is created against the world.
    if ( EntityLinkCreateBetween( sim != NULL ? (void *)sim : (void *)&server.world, entity_ref, element, LINK_ANCHOR,
                                  key ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Anchors the caster to a terrain block. The link has the block as its parent and the caster's
// reference as its child, keyed by the thread's index like an entity anchor. The checks are the
// element, the price, the block's elements and reach below 8 blocks on every axis. The earlier
// anchor of this thread is broken first.
static int32_t MultiTickProcessTerrainAnchor( simulation_thread_t *sim, vm_thread_context_sentient_t *thread,
                                              const neid_t *entity_ref, entity_t *entity,
                                              const selection_terrain_t *element, MString *error_text,
                                              MArray *new_selection, int32_t *done, uint16_t step_share,
                                              void *extra ) {
    (void)sim;
    (void)new_selection;
    (void)extra;
    if ( thread->element < ELEMENT_MIN || thread->element > ELEMENT_MAX ) {
        return MStringCopyChars( error_text, "no element selected" );
    }
    if ( !DezavShareCovers( DezavSpiritToEnergy( step_share ), error_text ) ) {
        return SUCCESS;
    }
    if ( !TerrainGetElements( (uint32_t)element->block_value, thread->element ) ) {
        return MStringPrintf2( true, error_text,
                               "the target terrain block is not compatible with the current element '%s'",
                               DezavElementName( thread->element ) );
    }
    const int32_t key = DezavThreadKey( entity, thread );
    float v[ 3 ];
    DezavTerrainOffset( entity_ref, element, v );
    if ( fabsf( v[ 0 ] ) >= DEZAV_ANCHOR_REACH || fabsf( v[ 1 ] ) >= DEZAV_ANCHOR_REACH ||
         fabsf( v[ 2 ] ) >= DEZAV_ANCHOR_REACH ) {
        return MStringCopyChars( error_text, "can not anchor so far away" );
    }
    EntityTransferEnergy( entity, thread, (int32_t)server.world.bind_transfer_amount, error_text, NULL );
    if ( !MStringIsEmpty( error_text ) ) {
        return SUCCESS;
    }
    thread->multitick_spirit -= step_share;
    *done = MULTITICK_ELEMENT_MORE;
    EntityAnchorLinksBreakByKey( entity_ref, key );
    if ( EntityLinkCreateWithTerrainParent( element->chunk, element->block_index, entity_ref, LINK_ANCHOR_TERRAIN,
                                            key ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Manifest: what leaves the caster goes into a binder (a full one spills
// it), sets the target on fire with fire, or is spent.
static int32_t MultiTickProcessEntityManifest( simulation_thread_t *sim, vm_thread_context_sentient_t *thread,
                                               const neid_t *entity_ref, entity_t *entity, const neid_t *element,
                                               MString *error_text, MArray *new_selection, int32_t *done,
                                               uint16_t step_share, void *extra ) {
    (void)entity_ref;
    (void)new_selection;
    (void)extra;
    // Each run moves up to the share's worth out of the caster. A binder takes it only when it
    // carries the thread's element, and is clamped at DEZAV_DRAWN_ENERGY_MAX, so the excess is
    // lost. Any other entity receives nothing except with fire.
    if ( thread->element < ELEMENT_MIN || thread->element > ELEMENT_MAX ) {
        return MStringCopyChars( error_text, "no element selected" );
    }
    const int32_t worth = DezavSpiritToEnergy( step_share );
    if ( worth == 0 ) {
        return MStringCopyChars( error_text, "you are too exhausted" );
    }
    entity_t *target = NeidToEcCore( element );
    const bool container = ( target->flags & ENTITY_FLAG_ENERGY_CONTAINER ) != 0;
    if ( container && !DezavCarriesElement( target, thread->element ) ) {
        return MStringPrintf2( true, error_text, "the binder is not compatible with the current element '%s'",
                               DezavElementName( thread->element ) );
    }
    int32_t moved = 0;
    // The caster may hold less than the worth; moved is what actually left, and only that goes
    // into a binder.
    EntityTransferEnergy( entity, thread, worth, error_text, &moved );
    if ( !MStringIsEmpty( error_text ) ) {
        return SUCCESS;
    }
    thread->multitick_spirit -= step_share;
    *done = MULTITICK_ELEMENT_MORE;
    if ( container ) {
        const int64_t total = (int64_t)target->energy + moved;
        target->energy = total > DEZAV_DRAWN_ENERGY_MAX ? DEZAV_DRAWN_ENERGY_MAX : (int32_t)total;
        return SUCCESS;
    }
    // Heat comes from the share's worth in whole units, not from what moved: a share of 40 is
    // worth 512, 2 units, so 160 heat. Without a simulation thread nothing burns.
    if ( thread->element == DEZAV_ELEMENT_FIRE && sim != NULL &&
         EntitySetOnFire( sim, element, ( worth >> 8 ) * DEZAV_FIRE_HEAT_PER_UNIT ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Manifesting on terrain spends the share's worth from the caster and changes nothing in the
// world; the block is not read.
static int32_t MultiTickProcessTerrainManifest( simulation_thread_t *sim, vm_thread_context_sentient_t *thread,
                                                const neid_t *entity_ref, entity_t *entity,
                                                const selection_terrain_t *element, MString *error_text,
                                                MArray *new_selection, int32_t *done, uint16_t step_share,
                                                void *extra ) {
    (void)sim;
    (void)entity_ref;
    (void)element;
    (void)new_selection;
    (void)extra;
    if ( thread->element < ELEMENT_MIN || thread->element > ELEMENT_MAX ) {
        return MStringCopyChars( error_text, "no element selected" );
    }
    const int32_t worth = DezavSpiritToEnergy( step_share );
    if ( worth == 0 ) {
        return MStringCopyChars( error_text, "you are too exhausted" );
    }
    EntityTransferEnergy( entity, thread, worth, error_text, NULL );
    if ( !MStringIsEmpty( error_text ) ) {
        return SUCCESS;
    }
    thread->multitick_spirit -= step_share;
    *done = MULTITICK_ELEMENT_MORE;
    return SUCCESS;
}

// One tick of a multi-tick dezav instruction, through the shared protocol.
static int32_t DezavMultiTick( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                               int32_t words, MultiTickStepEntity entity_step, MultiTickStepTerrain terrain_step,
                               MultiTickStepPosition position_step, int32_t allowed, bool replace,
                               int32_t target ) {
    // One tick of the shared protocol. MultiTickMaster walks the selection kinds in allowed with
    // the given steps up to target; replace lets a step's new selection take the place of the old
    // one. A refusal text ends the instruction through DezavFailWithText. Otherwise MultiTickEnd
    // uses control and the instruction's word count to decide whether to stay or move on.
    int32_t control = MultiTickInit( context );
    if ( MultiTickMaster( VmSentientThread( context ), VmSentientOwner( env ),
                          (simulation_thread_t *)env->world_context, &control, &context->error_message, env,
                          entity_step, terrain_step, position_step, allowed, replace, target, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( &context->error_message ) ) {
        return DezavFailWithText( context, env, opcode );
    }
    MultiTickEnd( context, control, words );
    return SUCCESS;
}

// Store and extract need an active entity on every tick; the work covers
// every entity of the selection.
static int32_t vmStoreOrExtract( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                 MultiTickStepEntity step ) {
    // amount is in whole units; the protocol's target is amount << 8 in energy units.
    int32_t amount = 0;
    if ( !VmOperandRangeInt( context, env, 1, &amount ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    neid_t active;
    // A missing active entity refuses on any tick, and a re-entered instruction is abandoned with
    // it.
    if ( !VmActiveEntity( env, VmSentientThread( context ), &active ) ) {
        MultiTickAbandon( VmSentientOwner( env ), VmSentientThread( context ) );
        return VmScriptError( context, env, opcode, SENTIENT_NO_ACTIVE_ENTITY );
    }
    return DezavMultiTick( context, env, opcode, 2, step, NULL, NULL, SELECTION_ITERATOR_ENTITY, false, amount << 8 );
}

static int32_t vmStore( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return vmStoreOrExtract( context, env, OP_STORE, MultiTickProcessEntityStore );
}
static int32_t vmExtract( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return vmStoreOrExtract( context, env, OP_EXTRACT, MultiTickProcessEntityExtract );
}

static int32_t vmBind( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    // Bind has no operand; it works on positions only, and its binders replace the selection.
    VmSentientSkip( context, env );
    return DezavMultiTick( context, env, OP_BIND, 1, NULL, NULL, MultiTickProcessPositionBind,
                           SELECTION_ITERATOR_POSITION, true, 0 );
}

// Anchor and manifest read one amount and work on entities and terrain alike, leaving the
// selection as it is.
static int32_t vmAnchorOrManifest( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                   MultiTickStepEntity entity_step, MultiTickStepTerrain terrain_step ) {
    int32_t amount = 0;
    if ( !VmOperandRangeInt( context, env, 1, &amount ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    return DezavMultiTick( context, env, opcode, 2, entity_step, terrain_step, NULL,
                           SELECTION_ITERATOR_ENTITY | SELECTION_ITERATOR_TERRAIN, false, amount << 8 );
}

static int32_t vmAnchor( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return vmAnchorOrManifest( context, env, OP_ANCHOR, MultiTickProcessEntityAnchor, MultiTickProcessTerrainAnchor );
}
static int32_t vmManifest( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return vmAnchorOrManifest( context, env, OP_MANIFEST, MultiTickProcessEntityManifest,
                               MultiTickProcessTerrainManifest );
}

// --- Rows -----------------------------------------------------------------------------------

void VmDezavInstall( vm_instruction_t *rows ) {
    // Puts each handler into the sentient instruction row of its opcode; an opcode not listed here
    // keeps whatever its row already held.
    SentientRowSet( rows, OP_AUGMENT, vmAugment );
    SentientRowSet( rows, OP_DIMINISH, vmDiminish );
    SentientRowSet( rows, OP_ACTIVATE, vmActivate );
    SentientRowSet( rows, OP_DEACTIVATE, vmDeactivate );
    SentientRowSet( rows, OP_POSSESS, vmPossess );
    SentientRowSet( rows, OP_LEARN, vmLearn );
    SentientRowSet( rows, OP_SET_ELEMENT, vmSetElement );
    SentientRowSet( rows, OP_DRAW, vmDraw );
    SentientRowSet( rows, OP_EXAMINE_STORAGE, vmExamineStorage );
    SentientRowSet( rows, OP_STORE, vmStore );
    SentientRowSet( rows, OP_EXTRACT, vmExtract );
    SentientRowSet( rows, OP_BIND, vmBind );
    SentientRowSet( rows, OP_ANCHOR, vmAnchor );
    SentientRowSet( rows, OP_MANIFEST, vmManifest );
    SentientRowSet( rows, OP_PUSH_AWAY, vmPushAway );
    SentientRowSet( rows, OP_PULL, vmPull );
    SentientRowSet( rows, OP_PUSH_IN_FRONT, vmPushInFront );
}
