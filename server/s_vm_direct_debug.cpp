// World shaping and debug tools (see the header).
#include "s_vm_direct_debug.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cs_error.h"
#include "cs_ucid.h"
#include "cs_vm_flow.h"
#include "cs_mcustomvariable.h"
#include "cs_model_io.h"
#include "cs_ms_vm_type.h"
#include "cs_terrain.h"
#include "s_active_context.h"
#include "s_active_domain.h"
#include "s_chunk_3d.h"
#include "s_chunk_is_specific.h"
#include "s_cube_iterators.h"
#include "s_entity.h"
#include "s_entity_link.h"
#include "s_entity_modify.h"
#include "s_entity_queries.h"
#include "s_entity_server_model.h"
#include "s_entity_skills.h"
#include "s_entity_tag_kinds.h"
#include "s_eyeline.h"
#include "s_gen_terrain.h"
#include "s_global_map.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_matter_descriptor.h"
#include "s_sim_collision.h"
#include "s_sim_hands.h"
#include "s_sim_solid.h"
#include "s_sim_terrain.h"
#include "s_sim_thread.h"
#include "s_vm_multitick.h"
#include "s_vm_sentient.h"
#include "s_vm_sensors.h"

static const error_module_t error_module[] = { "server\\s_vm_direct_debug.cpp" };

// The weapons every slash report compares with: variant 0 of these types.
#define IDENTIFY_SWORD_TYPE 14
#define IDENTIFY_DAGGER_TYPE 7
// Twice the gravity, for the fall heights of an impact speed.
#define IDENTIFY_TWO_G 19.6f


// --- Identification reports ---------------------------------------------------------

static int32_t IdentifyAppend( MString *text, const char *function, const char *format, ... )
    __attribute__( ( format( printf, 3, 4 ) ) );

// Appends one formatted piece; a failure is pushed under the report's name.
static int32_t IdentifyAppend( MString *text, const char *function, const char *format, ... ) {
    // The report pieces are formatted into a fixed 512-byte buffer first, so a longer piece is cut
    // at 511 characters by vsnprintf rather than failing; only the append into the MString can
    // report an error.
    char line[ 512 ];
    va_list arguments;
    va_start( arguments, format );
    vsnprintf( line, sizeof( line ), format, arguments );
    va_end( arguments );
    // A failed append is traced under the caller's function name passed in, so each report shows
    // where in its own text it broke, and the caller decides whether to go on.
    if ( MStringAppendChars( text, line ) != SUCCESS ) {
        ErrorAppendTraceEntry( "MStringAppendChars", error_module[ 0 ], function, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

// Every report reads its limits from the model subtype of a type and variant; the assertion holds
// the type inside the model tables' range before the lookup.
static const model_subtype_t *IdentifyModel( int32_t entity_type, int32_t model_variant ) {
    M_ASSERT( entity_type >= ENTITY__TYPE_MIN && entity_type <= ENTITY__TYPE_MAX );
    return ServerModelsGetSubtype( entity_type, model_variant );
}

int32_t Identify( const entity_t *entity, MString *text ) {
    // A NULL text is taken as "no report wanted": nothing is read from the entity and the call
    // succeeds.
    if ( text == NULL ) {
        return SUCCESS;
    }
    const model_subtype_t *model = IdentifyModel( entity->type, entity->model_variant );
    return IdentifyAppend( text, "Identify", "damaged = %5d (death at %5d) ; poisoned = %5d ; hunger = %5d\n",
                           entity->damaged, model->death_level, entity->poisoned, entity->hunger );
}

// Writes the entity's state to the stream in three parts, then its neid and full dump. A hard
// write failure returns 1; a problem that the stream reports through error_text ends the report
// early with SUCCESS, leaving the caller to show that text.
int32_t IdentifyMore( MStream *stream, const entity_t *entity, const neid_t *neid, MString *error_text ) {
    const model_subtype_t *model = IdentifyModel( entity->type, entity->model_variant );
    if ( MStreamWritePrintf( stream, error_text, "damaged = %5d (death at %5d, robustness %d)\n", entity->damaged,
                             model->death_level, model->robustness ) != SUCCESS ||
         MStreamWritePrintf( stream, error_text, "poisoned = %5d (%d%%); hunger = %5d (%d%%); sleepy = %5d (%d%%)\n",
                             entity->poisoned, PercentPerceptual( entity->poisoned ), entity->hunger,
                             PercentPerceptual( entity->hunger ), entity->sleepy,
                             PercentPerceptual( entity->sleepy ) ) != SUCCESS ||
         MStreamWritePrintf( stream, error_text, "%s\n",
                             entity->conscious ? "Awake / conscious" : "Sleeping / unconscious" ) != SUCCESS ) {
        ErrorAppendTraceEntry( "MStreamWritePrintf", error_module[ 0 ], "IdentifyMore", (uint16_t)__LINE__ );
        return 1;
    }
    // Each later part is only written while error_text is still empty, so a stream that has
    // already refused text is not written to again.
    if ( ! MStringIsEmpty( error_text ) ) {
        return SUCCESS;
    }
    if ( neid_tDumpMStream( neid, 0, stream, error_text ) != SUCCESS ) {
        ErrorAppendTraceEntry( "neid_tDumpMStream", error_module[ 0 ], "IdentifyMore", (uint16_t)__LINE__ );
        return 1;
    }
    if ( ! MStringIsEmpty( error_text ) ) {
        return SUCCESS;
    }
    // The newline and the entity dump share one check and one trace entry, whichever of the two
    // failed.
    if ( MStreamWriteChar( stream, '\n', error_text ) != SUCCESS ||
         entity_tDumpMStream( entity, 0, stream, error_text ) != SUCCESS ) {
        ErrorAppendTraceEntry( "entity_tDumpMStream", error_module[ 0 ], "IdentifyMore", (uint16_t)__LINE__ );
        return 1;
    }
    if ( ! MStringIsEmpty( error_text ) ) {
        return SUCCESS;
    }
    if ( MStreamWriteChar( stream, '\n', error_text ) != SUCCESS ) {
        ErrorAppendTraceEntry( "MStreamWriteChar", error_module[ 0 ], "IdentifyMore", (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

// The period is the time a rate needs to cover the whole 32768 range, times the multiplier: rate
// 64 with multiplier 1 gives ceil( 32768 / 64 ) = 512 seconds; the hunger line's multiplier 60
// makes the same rate 30720 seconds.
int32_t PrintFullPeriod2( MString *text, const char *name, uint16_t rate, int32_t multiplier ) {
    if ( text == NULL ) {
        return SUCCESS;
    }
    // A rate of 0 never covers the range, and returning here also keeps the division below from
    // dividing by zero.
    if ( rate == 0 ) {
        return IdentifyAppend( text, "PrintFullPeriod2", "%s full period: infinite\n", name );
    }
    const int32_t seconds = (int32_t)ceil( (double)multiplier * 32768.0 / (double)rate );
    return IdentifyAppend( text, "PrintFullPeriod2", "%s full period: %d seconds\n", name, seconds );
}

// The fall report: the distances and speeds of the minor, (death,) destroy
// impacts. A divisor of 0 makes the harm of any fall past the minor one
// unbounded: those columns are "infinite".
static int32_t IdentifyHitDamage( MString *text, const model_subtype_t *model, bool living ) {
    // The thresholds are read as squared impact speeds: distance is speed squared over 2g and
    // speed is the square root. A minor threshold of 196 gives 196 / 19.6 = 10.0 m and sqrt( 196 )
    // = 14.00 m/s.
    const float minor = (float)model->deceleration_threshold;
    const float divisor = (float)model->hit_damage;
    // Beyond the minor threshold each unit of squared speed costs hit_damage, so the death
    // threshold is death_level / hit_damage on top of it: 1000 / 10 + 196 = 296, printed as 15.1 m
    // and 17.20 m/s.
    const float death = divisor > 0.0f ? (float)model->death_level / divisor + minor : INFINITY;
    const float destroy = divisor > 0.0f ? (float)model->robustness / divisor + minor : INFINITY;
    // Only living models have a death level, so the three-column form is kept for them and the
    // rest print minor and destroy only.
    if ( living ) {
        return IdentifyAppend( text, "IdentifyHitDamage",
                               " fall range, minor/death/destroy:\n    distance (m): %.1f - %.1f - %.1f\n"
                               "    speeds (m/s): %.2f - %.2f - %.2f\n",
                               (double)( minor / IDENTIFY_TWO_G ), (double)( death / IDENTIFY_TWO_G ),
                               (double)( destroy / IDENTIFY_TWO_G ), (double)sqrtf( minor ), (double)sqrtf( death ),
                               (double)sqrtf( destroy ) );
    }
    return IdentifyAppend( text, "IdentifyHitDamage",
                           " fall range, minor/destroy:\n    distance (m): %.1f - %.1f\n    speeds (m/s): %.2f - %.2f\n",
                           (double)( minor / IDENTIFY_TWO_G ), (double)( destroy / IDENTIFY_TWO_G ),
                           (double)sqrtf( minor ), (double)sqrtf( destroy ) );
}

// ceil( level / ( weapon x sensitivity ) ) as text, "infinite" for a weapon
// that deals nothing.
static void IdentifyHits( char *out, size_t size, int32_t level, int32_t weapon, int32_t sensitivity ) {
    // The weapon's damage times the target's sensitivity is what one hit takes off; zero or less
    // means no number of hits ever reaches the level.
    const int32_t per_hit = weapon * sensitivity;
    if ( per_hit <= 0 ) {
        snprintf( out, size, "infinite" );
        return;
    }
    // Integer ceiling of level / per_hit: level 1000 with weapon 30 and sensitivity 2 gives
    // per_hit 60 and ( 1000 + 59 ) / 60 = 17 hits, since 16 hits only reach 960.
    snprintf( out, size, "%d", ( level + per_hit - 1 ) / per_hit );
}

// The dealt damage relative to a weapon's, "infinite" for a weapon that deals
// nothing.
static void IdentifyRelative( char *out, size_t size, int32_t dealt, int32_t weapon ) {
    // Only an exact 0 is refused; dealt 15 against a weapon of 30 prints "0.50".
    if ( weapon == 0 ) {
        snprintf( out, size, "infinite" );
        return;
    }
    snprintf( out, size, "%.2f", (double)( (float)dealt / (float)weapon ) );
}

static const char *YesNo( bool value ) { return value ? "yes" : "no"; }

// The matter's name for a report; no matter prints nothing.
static const char *IdentifyMatterName( uint16_t matter ) {
    // Matter id 0 stands for no matter, so no descriptor is looked up for it and the report shows
    // an empty name in the parentheses.
    return matter == 0 ? "" : MStringText( &MatterDescriptorsGetById( matter )->name );
}

// Builds the full type report into text. Every append ORs its result into failed, so one failed
// piece does not stop the others; a single trace is pushed at the end and 1 returned if any piece
// failed.
int32_t IdentifyType( MString *text, int32_t entity_type, int32_t model_variant ) {
    const model_subtype_t *model = IdentifyModel( entity_type, model_variant );
    const server_model_t *server_model = ServerModelsGet( entity_type );
    const server_model_subtype_t *geometry = ServerModelsGetServerSubtype( entity_type, model_variant );
    const uint64_t flags = model->flags;
    const uint32_t caps = model->capabilities;
    const bool living = ( flags & ENTITY_FLAG_ALIVE ) != 0;
    // The reference weapons' slash damages are read once here and reused by both the resistance
    // lines and the relative damage line.
    const int32_t sword = IdentifyModel( IDENTIFY_SWORD_TYPE, 0 )->deal_slash_damage;
    const int32_t dagger = IdentifyModel( IDENTIFY_DAGGER_TYPE, 0 )->deal_slash_damage;
    int32_t failed = 0;
    failed |= IdentifyAppend( text, "IdentifyType", "*** %s ( %d ) ***\n",
                              MStringText( &server_model->base_model.name ), entity_type );
    failed |= IdentifyAppend( text, "IdentifyType", "Sorted extent: %.2f, %.2f, %.2f\n",
                              (double)geometry->extent_max, (double)geometry->extent_mid,
                              (double)geometry->extent_min );
    // The geometry volume is multiplied by 1000 for litres, so it is in cubic metres: 0.0025
    // prints as 2.500 litres.
    failed |= IdentifyAppend( text, "IdentifyType", "Volume: %.3f litres\n", (double)( geometry->volume * 1000.0f ) );
    // Masses are fixed point with 2048 steps per kilogram: a mass1 of 4096 prints as 2.000
    // kilograms.
    failed |= IdentifyAppend( text, "IdentifyType", "Mass 1: %.3f kilograms ( %s )\n",
                              (double)(float)( model->mass1 / 2048.0 ), IdentifyMatterName( model->matter1 ) );
    failed |= IdentifyAppend( text, "IdentifyType", "Mass 2: %.3f kilograms ( %s )\n",
                              (double)(float)( model->mass2 / 2048.0 ), IdentifyMatterName( model->matter2 ) );
    failed |= IdentifyAppend( text, "IdentifyType", "Radius: %.3f m, %.3f m extended\n",
                              (double)geometry->max_radius, (double)geometry->max_radius_extended );
    // Temperature uses the same 2048-step fixed point as the masses.
    failed |= IdentifyAppend( text, "IdentifyType", "Temperature: %.1f degrees\n",
                              (double)(float)( model->temperature / 2048.0 ) );
    failed |= IdentifyAppend( text, "IdentifyType",
                              "Capabilities (parent/child): contain %s/%s, hold %s/%s, wear %s/%s\n",
                              YesNo( caps & CAP_PARENT_CONTAIN ), YesNo( caps & CAP_CHILD_CONTAIN ),
                              YesNo( caps & CAP_PARENT_HOLD ), YesNo( caps & CAP_CHILD_HOLD ),
                              YesNo( caps & CAP_PARENT_WEAR ), YesNo( caps & CAP_CHILD_WEAR ) );
    failed |= IdentifyAppend( text, "IdentifyType", "Can be stable: %s\n", YesNo( caps & CAP_STABLE ) );
    failed |= IdentifyAppend( text, "IdentifyType", "Gravity: %s\n", YesNo( model->gravity != 0 ) );
    failed |= IdentifyAppend( text, "IdentifyType", "Collisions: %s\n", YesNo( model->collision_level == 0 ) );
    // max_age is divided by 1000 for seconds, so it counts milliseconds: 90000 prints as 90.00
    // seconds.
    if ( flags & ENTITY_FLAG_TEMPORARY ) {
        failed |= IdentifyAppend( text, "IdentifyType", "Temporary: yes, max age = %.2f seconds\n",
                                  (double)( (uint32_t)model->max_age / 1000.0 ) );
    } else {
        failed |= IdentifyAppend( text, "IdentifyType", "Temporary: no\n" );
    }
    // Decorative types print only their class; robustness, living rates, fall and slash figures
    // are given for non-decorative types alone.
    if ( flags & ENTITY_FLAG_DECORATIVE ) {
        failed |= IdentifyAppend( text, "IdentifyType", "Class: Decorative\n" );
    } else {
        const char *kind = ! living                          ? "Non-decorative > Dead"
                           : ( flags & ENTITY_FLAG_ROOTED ) ? "Non-decorative > Alive > Rooted"
                                                            : "Non-decorative > Alive > Non-rooted";
        failed |= IdentifyAppend( text, "IdentifyType", "Class: %s\n", kind );
        failed |= IdentifyAppend( text, "IdentifyType", "Robustness: %d\n", model->robustness );
        if ( living ) {
            failed |= IdentifyAppend( text, "IdentifyType", "Death level: %d\n", model->death_level );
            // Each living rate goes through the same full-period formula; only hunger uses the
            // multiplier 60.
            failed |= PrintFullPeriod2( text, "Healing", model->healing_rate, 1 );
            failed |= PrintFullPeriod2( text, "Sleep increase", model->sleepy_increase_rate, 1 );
            failed |= PrintFullPeriod2( text, "Sleep decrease", model->sleepy_decrease_rate, 1 );
            failed |= PrintFullPeriod2( text, "Stamina regeneration", model->stamina_regeneration_rate, 1 );
            failed |= PrintFullPeriod2( text, "Spirit regeneration", model->spirit_regeneration_rate, 1 );
            failed |= PrintFullPeriod2( text, "Hunger", model->hunger_rate, 60 );
        }
        failed |= IdentifyAppend( text, "IdentifyType", "Hit damage:" );
        failed |= IdentifyHitDamage( text, model, living );
        // The model's slash_damage is used as the sensitivity factor to incoming slashes; zero or
        // less makes every hit count infinite, reported in one line below.
        const int32_t sensitivity = model->slash_damage;
        if ( sensitivity > 0 ) {
            char by_sword[ 32 ];
            char by_dagger[ 32 ];
            // Hits until dead are only printed for living models, measured against death_level;
            // hits until destroyed use robustness for every non-decorative model.
            if ( living ) {
                IdentifyHits( by_sword, sizeof( by_sword ), model->death_level, sword, sensitivity );
                IdentifyHits( by_dagger, sizeof( by_dagger ), model->death_level, dagger, sensitivity );
                failed |= IdentifyAppend( text, "IdentifyType", "Slash resistance until dead: %s - %s hits\n",
                                          by_sword, by_dagger );
            }
            IdentifyHits( by_sword, sizeof( by_sword ), model->robustness, sword, sensitivity );
            IdentifyHits( by_dagger, sizeof( by_dagger ), model->robustness, dagger, sensitivity );
            failed |= IdentifyAppend( text, "IdentifyType", "Slash resistance until destroyed: %s - %s hits\n",
                                      by_sword, by_dagger );
        } else {
            failed |= IdentifyAppend( text, "IdentifyType", "Slash resistance: infinite\n" );
        }
    }
    // Only models with one of the four weapon flags get the line comparing their own dealt slash
    // damage with the two reference weapons.
    if ( flags & ( ENTITY_FLAG_SLASHER | ENTITY_FLAG_PIERCER | ENTITY_FLAG_ALT_PIERCER | ENTITY_FLAG_ALT_SLASHER ) ) {
        char vs_sword[ 32 ];
        char vs_dagger[ 32 ];
        IdentifyRelative( vs_sword, sizeof( vs_sword ), model->deal_slash_damage, sword );
        IdentifyRelative( vs_dagger, sizeof( vs_dagger ), model->deal_slash_damage, dagger );
        failed |= IdentifyAppend( text, "IdentifyType", "Deal slash damage (relative): %s vs. sword ; %s vs. dagger\n",
                                  vs_sword, vs_dagger );
    }
    if ( failed != 0 ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Debug instructions -------------------------------------------------------------

#define OPCODE_KILL 235
#define OPCODE_DEBUG 236
#define OPCODE_BROADCAST 237
#define OPCODE_FLY 238
#define OPCODE_ADD_BLOCK 239
#define OPCODE_REMOVE_BLOCK 240
#define OPCODE_POISON_INCREASE 243
#define OPCODE_TELEPORT 244
#define OPCODE_LOG_SET_LEVEL 245

// What "command limit" 0 gives: large enough for any honest test, small
// enough that a looping spell still ends its run.
#define DEBUG_COMMAND_LIMIT_LARGE 1000000
// The heat "set on fire" starts a fire with.
#define DEBUG_FIRE_HEAT 5760

// The switch comes from the server settings; every debug instruction and the terrain surface
// instruction check it first through DebugRefused.
bool DebugInstructionsEnabled( void ) { return server.settings.debug_instructions; }

// The debug instructions bypass every rule of the game: outside a debug
// build or a test they refuse, and their operands are not read.
static bool DebugRefused( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t *result ) {
    // Enabled: nothing is read or skipped here, and the handler goes on to read its own operands.
    if ( DebugInstructionsEnabled() ) {
        return false;
    }
    // The opcode is read before the skip moves ip past the instruction, so the error names the
    // refused instruction.
    const int32_t opcode = VmSentientOpcode( context, env );
    VmSentientSkip( context, env );
    *result = VmScriptError( context, env, opcode, "debug instructions are disabled" );
    return true;
}

// Raises a script error with fixed text; it returns 1 only when raising the error itself failed,
// otherwise SUCCESS so the thread carries on with the error recorded.
static int32_t DebugFail( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                          const char *text ) {
    if ( VmScriptError( context, env, opcode, "%s", text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The start every debug instruction shares: refused while disabled, then its
// number operands read (count of them, into values) and ip moved past it.
// False when the handler is done: *result is what it returns.
static bool DebugStart( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t count,
                        int32_t *values, int32_t *result ) {
    *result = SUCCESS;
    if ( DebugRefused( context, env, result ) ) {
        return false;
    }
    // Operands are numbered from 1, so values[ k ] takes operand k + 1.
    for ( int32_t k = 0; k < count; k++ ) {
        // A number operand that can not be read marks the thread damaged and returns before the
        // skip, so ip is left on the instruction.
        if ( ! VmOperandInt( context, env, k + 1, &values[ k ] ) ) {
            *result = VmThreadDamaged( context, env );
            return false;
        }
    }
    // Skipped only after every operand is read, as reading them needs ip still on the instruction.
    VmSentientSkip( context, env );
    return true;
}

// The active entity of the instruction, or false with "no active entity"
// raised (*result what the handler returns).
static bool DebugTarget( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                         neid_t *target, int32_t *result ) {
    // The target is the thread's active entity, not the caster; handlers that change another body
    // go through here.
    if ( VmActiveEntity( env, VmSentientThread( context ), target ) ) {
        return true;
    }
    *result = DebugFail( context, env, opcode, SENTIENT_NO_ACTIVE_ENTITY );
    return false;
}

// Sets the active entity's damage: a living one to its model's death level, anything else to
// ATTRIBUTE_MAX_VALUE.
static int32_t vmKill( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t result = SUCCESS;
    if ( ! DebugStart( context, env, 0, NULL, &result ) ) {
        return result;
    }
    neid_t target;
    if ( ! DebugTarget( context, env, OPCODE_KILL, &target, &result ) ) {
        return result;
    }
    entity_t *entity = NeidToEcCore( &target );
    entity->damaged = ( entity->flags & ENTITY_FLAG_ALIVE )
                          ? ServerModelsGetSubtype( entity->type, entity->model_variant )->death_level
                          : ATTRIBUTE_MAX_VALUE;
    return SUCCESS;
}

// Sends the thread's message to every player connection whose state lies from IS_STATE_CONNECTED
// to IS_STATE_STOPPING inclusive, then empties the message.
static int32_t vmBroadcast( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t result = SUCCESS;
    if ( ! DebugStart( context, env, 0, NULL, &result ) ) {
        return result;
    }
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &server.world.interactive_sockets[ i ];
        if ( socket->state < IS_STATE_CONNECTED || socket->state > IS_STATE_STOPPING ) {
            continue;
        }
        // A failed send returns at once, so the remaining connections get nothing and the message
        // is not emptied.
        if ( env->VmShowMessage( socket, &context->message ) != SUCCESS ) {
            ErrorAppendTraceEntry( "VmShowMessage", error_module[ 0 ], "vmBroadcast", (uint16_t)__LINE__ );
            return 1;
        }
    }
    // Emptied after a full round so text added later does not repeat this broadcast.
    MStringEmpty( &context->message );
    return SUCCESS;
}

static int32_t vmFly( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t result = SUCCESS;
    if ( ! DebugStart( context, env, 0, NULL, &result ) ) {
        return result;
    }
    entity_t *caster = VmSentientEntity( env );
    // Flying and gravity are toggled together and always opposite: a flyer gets gravity back when
    // it lands out of flight, a walker loses it when it takes off.
    const uint8_t was_flying = caster->flying;
    caster->flying = was_flying ? 0 : 1;
    caster->gravity = was_flying ? 1 : 0;
    return SUCCESS;
}

// The block the caster looks at; false when the eyeline meets none.
static void DebugEyeline( const vmh_specific_context *env, EyelineResult *eyeline ) {
    // The neighbourhood is that of the caster's own chunk, as the eyeline starts from the caster's
    // body.
    const neid_t *caster = VmSentientOwner( env );
    Chunk3d *neighbourhood[ CHUNK3D_NEIGHBOURHOOD ];
    ServerGetNeighbourhoodByUcid( &caster->chunk->ucid, neighbourhood );
    // The result is reset before the search, so fields the search does not fill keep their reset
    // values; callers take a NULL chunk in them as nothing met.
    EyelineResultReset( eyeline );
    FindBlockOnEyeline( neighbourhood, NeidToEcCore( caster ), eyeline );
}

// Sets one cell to the terrain kind, form 0, through the terrain's own change.
static int32_t DebugSetBlock( const vmh_specific_context *env, const eyeline_block_t *cell, int32_t kind ) {
    // The neighbourhood is taken around the cell's chunk, which may differ from the caster's when
    // the eyeline crosses a chunk border.
    Chunk3d *neighbourhood[ CHUNK3D_NEIGHBOURHOOD ];
    ServerGetNeighbourhoodByUcid( &cell->chunk->ucid, neighbourhood );
    MString problem;
    MStringInit( &problem );
    // The terrain change's message text is discarded here; only its return value reaches the
    // caller.
    const int32_t result = ChunkModifyTerrain( (simulation_thread_t *)env->world_context, cell->chunk, cell->block_idx,
                                               kind, 0, 0, neighbourhood, &problem );
    MStringDestroy( &problem );
    return result;
}

// Places rock in the cell just before the terrain the caster looks at, unless a body stands there.
static int32_t vmAddBlock( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t result = SUCCESS;
    if ( ! DebugStart( context, env, 0, NULL, &result ) ) {
        return result;
    }
    EyelineResult eyeline;
    DebugEyeline( env, &eyeline );
    const eyeline_block_t *cell = &eyeline.direct_terrain;
    // Both the terrain met and the empty cell before it are needed; looking at nothing, or at a
    // cell with no chunk before it, leaves the world as it is.
    if ( eyeline.terrain_closest.chunk == NULL || cell->chunk == NULL ) {
        return SUCCESS;
    }
    Chunk3d *neighbourhood[ CHUNK3D_NEIGHBOURHOOD ];
    ServerGetNeighbourhoodByUcid( &cell->chunk->ucid, neighbourhood );
    // Neighbourhood coordinates: the cell's own chunk is the middle one.
    if ( BlockIsOccupiedByEntity( neighbourhood, eyeline.direct_cell[ 0 ] + 16, eyeline.direct_cell[ 1 ] + 16,
                                  eyeline.direct_cell[ 2 ] + 16, TerrainBlock( TR_TERRAIN_ROCK, 0, 0 ) ) ) {
        return SUCCESS;
    }
    // The new cell is asked as full rock form 0 above and also placed as TR_TERRAIN_ROCK form 0.
    if ( DebugSetBlock( env, cell, TR_TERRAIN_ROCK ) != SUCCESS ) {
        ErrorAppendTraceEntry( "ChunkModifyTerrain", error_module[ 0 ], "vmAddBlock", (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

// Turns the terrain cell the caster looks at into air; no occupancy test is made, as emptying a
// cell blocks no body.
static int32_t vmRemoveBlock( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t result = SUCCESS;
    if ( ! DebugStart( context, env, 0, NULL, &result ) ) {
        return result;
    }
    EyelineResult eyeline;
    DebugEyeline( env, &eyeline );
    if ( eyeline.terrain_closest.chunk == NULL ) {
        return SUCCESS;
    }
    if ( DebugSetBlock( env, &eyeline.terrain_closest, TR_TERRAIN_AIR ) != SUCCESS ) {
        ErrorAppendTraceEntry( "ChunkModifyTerrain", error_module[ 0 ], "vmRemoveBlock", (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

// Adds poison to the active entity; the operand is a percentage clamped to 0..100 before any
// check.
static int32_t vmPoisonIncrease( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t amount = 0;
    int32_t result = SUCCESS;
    if ( ! DebugStart( context, env, 1, &amount, &result ) ) {
        return result;
    }
    const int32_t p = amount < 0 ? 0 : ( amount > 100 ? 100 : amount );
    neid_t target;
    if ( ! DebugTarget( context, env, OPCODE_POISON_INCREASE, &target, &result ) ) {
        return result;
    }
    const entity_t *caster = VmSentientEntity( env );
    entity_t *victim = NeidToEcCore( &target );
    // Three refusals in order: the caster must have the poisoning flag, must be in a cut link with
    // the target, and the target must be alive and not decorative.
    if ( ! ( caster->flags & ENTITY_FLAG_ACTOR_MAKE_POISONED ) ) {
        return DebugFail( context, env, OPCODE_POISON_INCREASE, "you can not increase poison level" );
    }
    if ( ! EntitiesHaveLinkOfType( caster, &target, LINK_CUT ) ) {
        return DebugFail( context, env, OPCODE_POISON_INCREASE, "must be cutting to be able to increase poison level" );
    }
    if ( ! ( victim->flags & ENTITY_FLAG_ALIVE ) || ( victim->flags & ENTITY_FLAG_DECORATIVE ) ) {
        return DebugFail( context, env, OPCODE_POISON_INCREASE, "active entity can not receive poison level" );
    }
    const int64_t sensitivity = ServerModelsGetSubtype( victim->type, victim->model_variant )->poison_damage;
    // The product 40 x p is divided before multiplying by the sensitivity, so small percentages
    // lose their fraction: p 50 gives 20 x sensitivity, p 3 gives 120 / 100 = 1 x sensitivity.
    int64_t increase = (int64_t)( 40 * p / 100 ) * sensitivity;
    // The increase and then the sum are both clamped to ATTRIBUTE_MAX_VALUE, so the result fits
    // the 16-bit field: poisoned 65000 plus an increase of 2000 stops at the maximum when that is
    // 65535.
    increase = increase > ATTRIBUTE_MAX_VALUE ? ATTRIBUTE_MAX_VALUE : increase;
    const int64_t poisoned = victim->poisoned + increase;
    victim->poisoned = (uint16_t)( poisoned > ATTRIBUTE_MAX_VALUE ? ATTRIBUTE_MAX_VALUE : poisoned );
    return SUCCESS;
}

// Why the entity can not be teleported, or NULL. A carried body (or a
// flame) is placed by its carrier (or the body it burns on), and a teleport
// would leave that link pointing nowhere. A carrier, a body with something
// anchored to it and a burning body would leave their children (what they
// hold, wear and contain, the anchored body, the flame) behind in the chunk
// they left, still linked: the next step would move those children across
// the world in one go, which no chunk move allows.
static const char *TeleportRefusal( const entity_t *entity ) {
    // Any parent link of an inventory kind, or the fire anchor, means the body is carried or is
    // itself a flame on another body.
    for ( int32_t i = 0; i < MArraySize( &entity->parent_links ); i++ ) {
        if ( MARRAY_AT( &entity->parent_links, entity_link_t, i ).type & ( LINKS_INVENTORY | LINK_SPECIAL_ANCHOR_FIRE ) ) {
            return "can not teleport what is carried or burning";
        }
    }
    // What follows the body's motion stays bound to it: what it holds, wears
    // or contains, what is anchored to it, and its own fire, which it keeps
    // as a child. Left behind still linked, any of them stopped the next step.
    for ( int32_t i = 0; i < MArraySize( &entity->child_links ); i++ ) {
        const int32_t type = MARRAY_AT( &entity->child_links, entity_link_t, i ).type;
        if ( type & LINK_SPECIAL_ANCHOR_FIRE ) {
            return "can not teleport what is carried or burning";
        }
        if ( type & ( LINKS_INVENTORY | LINK_ANCHOR ) ) {
            return "can not teleport while carrying something";
        }
    }
    return NULL;
}

// Moves the caster to chunk column x, z of operand 1 and 2, at chunk height 0 and level 0.
static int32_t vmTeleport( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t position[ 2 ] = { 0, 0 };
    int32_t result = SUCCESS;
    if ( ! DebugStart( context, env, 2, position, &result ) ) {
        return result;
    }
    const int32_t x = position[ 0 ];
    const int32_t z = position[ 1 ];
    // A column outside the world is nowhere to go: the body stays where it
    // is. Checked on the full numbers, as the order's 16-bit chunk id would
    // wrap a far column onto one inside the world.
    const world_sizes_t sizes = WorldSizesOfNewGame();
    if ( x < 0 || z < 0 || x >= sizes.nb_chunks_x || z >= sizes.nb_chunks_z ) {
        return SUCCESS;
    }
    // Without a simulation thread there is nothing to register the move with, so the instruction
    // ends with no effect and no error.
    simulation_thread_t *simulation = (simulation_thread_t *)env->world_context;
    if ( simulation == NULL ) {
        return SUCCESS;
    }
    const neid_t *caster = VmSentientOwner( env );
    entity_t *entity = NeidToEcCore( caster );
    const char *refusal = TeleportRefusal( entity );
    if ( refusal != NULL ) {
        // A refusal is a script error on this instruction; the caster is not moved.
        return VmScriptError( context, env, OPCODE_TELEPORT, "%s", refusal );
    }
    // A chunk change the step already ordered is not cleared first: the
    // registration lets the teleport outrank it and takes the teleport's
    // target into the same order. Cleared here, the registration would find
    // the entity's order without a pending change to go with it.
    const ucid_t target = { (int16_t)x, 0, (int16_t)z, 0 };
    // The move is only registered here under ENTITY_STATE_TELEPORT with the target column; the
    // chunk change itself happens in the simulation's post-processing.
    if ( SimulationThreadRegisterForPostProcessing( simulation, caster, entity, ENTITY_STATE_TELEPORT, &target ) !=
         SUCCESS ) {
        ErrorAppendTraceEntry( "SimulationThreadRegisterForPostProcessing", error_module[ 0 ], "vmTeleport",
                               (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

// Sets the active entity's log level to operand 1 as given; no range is checked here.
static int32_t vmLogSetLevel( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t level = 0;
    int32_t result = SUCCESS;
    if ( ! DebugStart( context, env, 1, &level, &result ) ) {
        return result;
    }
    neid_t target;
    if ( ! DebugTarget( context, env, OPCODE_LOG_SET_LEVEL, &target, &result ) ) {
        return result;
    }
    NeidToEcCore( &target )->log_level = level;
    return SUCCESS;
}

// --- "debug" and its sub-commands --------------------------------------------------

// The console of the caster's player as a stream's destination.
static int32_t DebugConsoleFlush( void *socket, const MString *text ) {
    // Used as the stream's flush function: the socket comes back as the opaque pointer given when
    // the stream was opened.
    return InteractiveSocketConsoleLog2( (InteractiveSocket *)socket, MStringText( text ) );
}

// One run of "debug": its stream to the console and the text its
// sub-commands put their console lines into.
struct debug_run_t {
    // The thread and handler environment of the instruction, for sub-commands that read the
    // caster, its thread or the world.
    vm_thread_context_base_t *context;
    vmh_specific_context *env;
    InteractiveSocket *socket;  // NULL for an entity no player controls
    MStream stream;
    MString problem;  // a message a sub-command leaves: the script error
    // Operand 2 of "debug": a map type, entity type, angle in degrees, mode or percentage,
    // depending on the sub-command.
    int32_t value;
};

static int32_t DebugConsole( debug_run_t *run, const char *text ) {
    // Straight to the console, bypassing the stream, so this text is not held back when the stream
    // is discarded.
    return InteractiveSocketConsoleLog2( run->socket, text );
}

// The chunk at relative cube coordinates of the player's active context.
static Chunk3d *DebugContextChunk( const InteractiveSocket *socket, int32_t x, int32_t y, int32_t z ) {
    // Relative coordinates run from -ACTIVE_CUBE_RADIUS to +ACTIVE_CUBE_RADIUS on each axis; the
    // offset makes them 0-based and z is the slowest index, so 0, 0, 0 is the cube's middle chunk.
    const int32_t cell = ( z + ACTIVE_CUBE_RADIUS ) * ACTIVE_CUBE_SIDE * ACTIVE_CUBE_SIDE +
                         ( y + ACTIVE_CUBE_RADIUS ) * ACTIVE_CUBE_SIDE + ( x + ACTIVE_CUBE_RADIUS );
    return socket->active_context_p->chunks[ cell ];
}

static bool DebugHasContext( const InteractiveSocket *socket ) {
    // Both are needed before reading chunks: an entity no player controls has no socket, and a
    // socket may have no active context.
    return socket != NULL && socket->active_context_p != NULL;
}

// Writes every entity of the player's active cube, or its inner part when all is false. A write
// failure returns 1; a problem in error_text stops the dump with SUCCESS.
int32_t DumpEntities( MStream *stream, const InteractiveSocket *socket, bool all, MString *error_text ) {
    if ( MStreamWritePrintf( stream, error_text, "*** ENTITY DUMP ***\n" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Without a context only the heading is written.
    if ( ! MStringIsEmpty( error_text ) || ! DebugHasContext( socket ) ) {
        return SUCCESS;
    }
    // The loops still cover the whole cube; this reach filters out the outer shell when only the
    // inner part is wanted.
    const int32_t reach = all ? ACTIVE_CUBE_RADIUS : ACTIVE_INNER_RADIUS;
    for ( int32_t z = -ACTIVE_CUBE_RADIUS; z <= ACTIVE_CUBE_RADIUS; z++ ) {
        for ( int32_t y = -ACTIVE_CUBE_RADIUS; y <= ACTIVE_CUBE_RADIUS; y++ ) {
            for ( int32_t x = -ACTIVE_CUBE_RADIUS; x <= ACTIVE_CUBE_RADIUS; x++ ) {
                if ( abs( x ) > reach || abs( y ) > reach || abs( z ) > reach ) {
                    continue;
                }
                const Chunk3d *chunk = DebugContextChunk( socket, x, y, z );
                if ( chunk == NULL ) {
                    continue;
                }
                bool headed = false;
                // Volatile entities are listed before stable ones, and their index is tagged "v"
                // or "s", so the numbers are positions within each list.
                const MArray *lists[ 2 ] = { &chunk->persistent.volatile_entities, &chunk->persistent.stable_entities };
                for ( int32_t l = 0; l < 2; l++ ) {
                    for ( int32_t i = 0; i < MArraySize( lists[ l ] ); i++ ) {
                        const entity_t *entity = MARRAY_AT( lists[ l ], entity_t *, i );
                        int32_t written = SUCCESS;
                        // A chunk's heading is written only with its first entity, so empty chunks
                        // leave no line.
                        if ( ! headed ) {
                            written = MStreamWritePrintf( stream, error_text,
                                                          "--- active chunk %d.%d.%d --- ( abs: %d.%d.%d.%d ) ---\n", x,
                                                          y, z, chunk->ucid.cx, chunk->ucid.cy, chunk->ucid.cz,
                                                          chunk->ucid.m );
                            headed = true;
                        }
                        if ( written == SUCCESS ) {
                            written = MStreamWritePrintf( stream, error_text, "%d%s : ", i, l == 0 ? "v" : "s" );
                        }
                        if ( written == SUCCESS ) {
                            written = entity_tDumpMStream( entity, 0, stream, error_text );
                        }
                        if ( written == SUCCESS ) {
                            written = MStreamWriteChar( stream, '\n', error_text );
                        }
                        if ( written != SUCCESS ) {
                            ERROR_PUSH_TRACE();
                            return 1;
                        }
                        if ( ! MStringIsEmpty( error_text ) ) {
                            return SUCCESS;
                        }
                    }
                }
            }
        }
    }
    return SUCCESS;
}

// Visits every entity of the player's inner active cube (volatile list, then
// stable, chunk by chunk); the visit returns SUCCESS to go on, anything else
// to stop with that result. Nothing is visited without an active context.
template <typename Visit>
static int32_t ForEachInnerEntity( const InteractiveSocket *socket, Visit visit ) {
    // The cube is walked with relative coordinates limited to the inner radius, unlike
    // DumpEntities, which can reach the whole cube.
    if ( ! DebugHasContext( socket ) ) {
        return SUCCESS;
    }
    for ( int32_t z = -ACTIVE_INNER_RADIUS; z <= ACTIVE_INNER_RADIUS; z++ ) {
        for ( int32_t y = -ACTIVE_INNER_RADIUS; y <= ACTIVE_INNER_RADIUS; y++ ) {
            for ( int32_t x = -ACTIVE_INNER_RADIUS; x <= ACTIVE_INNER_RADIUS; x++ ) {
                Chunk3d *chunk = DebugContextChunk( socket, x, y, z );
                // At the world's top or bottom the cube reaches past it.
                if ( chunk == NULL ) {
                    continue;
                }
                for ( uint8_t list = 0; list < 2; list++ ) {
                    // The list number in each neid is the loop's own, and the one equal to
                    // NEID_LIST_VOLATILE is the volatile list.
                    const MArray *entities =
                        list == NEID_LIST_VOLATILE ? &chunk->persistent.volatile_entities : &chunk->persistent.stable_entities;
                    for ( int32_t i = 0; i < MArraySize( entities ); i++ ) {
                        const neid_t neid = { chunk, i, list };
                        // The visit gets the entity's neid and pointer; a non-SUCCESS result ends
                        // all three loops and is returned as is.
                        const int32_t result = visit( neid, MARRAY_AT( entities, entity_t *, i ) );
                        if ( result != SUCCESS ) {
                            return result;
                        }
                    }
                }
            }
        }
    }
    return SUCCESS;
}

int32_t ListAllEntities( const InteractiveSocket *socket, MString *text ) {
    // One dumped neid per line, in the walk's order.
    return ForEachInnerEntity( socket, [&]( const neid_t &neid, entity_t * ) {
        if ( neid_tDumpMString( &neid, text ) != SUCCESS || MStringAppendChars( text, "\n" ) != SUCCESS ) {
            ErrorAppendTraceEntry( "neid_tDumpMString", error_module[ 0 ], "ChunkListAllEntities", (uint16_t)__LINE__ );
            return 1;
        }
        return SUCCESS;
    } );
}

int32_t DeleteAllEntitiesOfType( const InteractiveSocket *socket, simulation_thread_t *simulation,
                                 int32_t entity_type ) {
    // Without a simulation thread nothing can be registered, so nothing is deleted and the call
    // succeeds.
    if ( simulation == NULL ) {
        return SUCCESS;
    }
    // Matches are only registered for removal under ENTITY_STATE_REMOVE; the lists walked are not
    // changed during the walk.
    return ForEachInnerEntity( socket, [&]( const neid_t &neid, entity_t *entity ) {
        if ( entity->type != entity_type ) {
            return SUCCESS;
        }
        if ( SimulationThreadRegisterForPostProcessing( simulation, &neid, entity, ENTITY_STATE_REMOVE, NULL ) !=
             SUCCESS ) {
            ErrorAppendTraceEntry( "SimulationThreadRegisterForPostProcessing", error_module[ 0 ],
                                   "ChunkDeleteAllEntitiesOfType", (uint16_t)__LINE__ );
            return 1;
        }
        return SUCCESS;
    } );
}

// Registers every entity of the thread's selection for removal. Positions and a missing simulation
// thread are passed over, but the whole selection is still walked.
int32_t SelectionDirectRemove( vm_thread_context_sentient_t *thread, const neid_t *caster,
                               simulation_thread_t *simulation ) {
    int32_t result = SUCCESS;
    while ( result == SUCCESS ) {
        neid_t target = { NULL, -1, 0 };
        // A kind of 0 means the selection is used up; any other non-entity kind, or an entity
        // without a chunk, is skipped.
        const int32_t kind = SelectionIteratorGetNext2( caster->chunk, caster, thread, SELECTION_ITERATOR_ENTITY, &target,
                                                        NULL, NULL, false );
        if ( kind == 0 ) {
            break;
        }
        if ( kind != SELECTION_ITERATOR_ENTITY || target.chunk == NULL || simulation == NULL ) {
            continue;
        }
        if ( SimulationThreadRegisterForPostProcessing( simulation, &target, NeidToEcCore( &target ),
                                                        ENTITY_STATE_REMOVE, NULL ) != SUCCESS ) {
            ErrorAppendTraceEntry( "SimulationThreadRegisterForPostProcessing", error_module[ 0 ],
                                   "SelectionDirectRemove", (uint16_t)__LINE__ );
            // A failed registration ends the loop through its condition; the iterator is still
            // reset below.
            result = 1;
        }
    }
    // Reset so the next user of the selection starts from its first element.
    SelectionIteratorReset( thread );
    return result;
}

// These four only set world switches; their value operand is not used.
static int32_t DebugSaveDisable( debug_run_t * ) { server.world.save_enabled = false; return SUCCESS; }
static int32_t DebugSaveEnable( debug_run_t * ) { server.world.save_enabled = true; return SUCCESS; }
static int32_t DebugWakeOnSoundDisable( debug_run_t * ) { server.world.wake_on_sound = false; return SUCCESS; }
static int32_t DebugWakeOnSoundEnable( debug_run_t * ) { server.world.wake_on_sound = true; return SUCCESS; }

static int32_t DebugMapClear( debug_run_t *run ) {
    // The value must be a map type from GLOBAL_MAP_TYPE_RGB to GLOBAL_MAP_TYPE_DOUBLE; another one
    // becomes the script error and leaves the map unchanged.
    if ( run->value < GLOBAL_MAP_TYPE_RGB || run->value > GLOBAL_MAP_TYPE_DOUBLE ) {
        return MStringPrintf2( true, &run->problem, "invalid map type '%d'", run->value );
    }
    // The map is configured to the type before clearing it.
    GlobalMapConfigure( &server.world.global_map, run->value );
    GlobalMapClear( &server.world.global_map );
    return SUCCESS;
}

static int32_t DebugMapUpdate( debug_run_t *run ) {
    // The colour given for unknown parts of the map.
    static const uint8_t clear[ 3 ] = { GLOBAL_MAP_CLEAR_R, GLOBAL_MAP_CLEAR_G, GLOBAL_MAP_CLEAR_B };
    return GlobalMapUpdate( &server.world.global_map, clear, run->socket );
}

static int32_t DebugMapDump( debug_run_t *run ) {
    // The writer refuses a picture of no size as a failure of ours; a script
    // asking too early is told instead.
    if ( server.world.global_map.xs <= 0 || server.world.global_map.zs <= 0 ) {
        return MStringCopyChars( &run->problem, "the map is not configured" );
    }
    MString path;
    MStringInit( &path );
    // The picture's path is the GLOBAL_MAP_PICTURE_FILE format filled with the logs directory.
    int32_t result = MStringPrintf2( true, &path, GLOBAL_MAP_PICTURE_FILE, MStringText( &app.path_logs ) );
    if ( result == SUCCESS ) {
        result = GlobalMapDump( &path, &server.world.global_map, run->socket, &run->problem );
    }
    MStringDestroy( &path );
    return result;
}

// A fixed entity developers look at while chasing one bug: nothing when it
// is not loaded.
static int32_t DebugCustom( debug_run_t *run ) {
    // A fixed chunk position and a fixed stable list index are dumped; the size test keeps index
    // 271 inside the list.
    const ucid_t where = { 129, 30, 131, 0 };
    Chunk3d *chunk = ActiveDomainGetChunk3dByUcid( &where );
    if ( chunk == NULL || MArraySize( &chunk->persistent.stable_entities ) <= 271 ) {
        return SUCCESS;
    }
    return entity_tDumpMStream( MARRAY_AT( &chunk->persistent.stable_entities, entity_t *, 271 ), 0, &run->stream,
                                &run->problem );
}

// On failure the message goes into the run's problem, so "debug" raises it as the script error and
// the sub-command itself returns SUCCESS.
static bool DebugActive( debug_run_t *run, neid_t *target ) {
    if ( VmActiveEntity( run->env, VmSentientThread( run->context ), target ) ) {
        return true;
    }
    MStringCopyChars( &run->problem, SENTIENT_NO_ACTIVE_ENTITY );
    return false;
}

// The short report goes to the console directly, not through the stream.
static int32_t DebugIdentify( debug_run_t *run ) {
    neid_t target;
    if ( ! DebugActive( run, &target ) ) {
        return SUCCESS;
    }
    MString text;
    MStringInit( &text );
    int32_t result = Identify( NeidToEcCore( &target ), &text );
    if ( result == SUCCESS ) {
        result = DebugConsole( run, MStringText( &text ) );
    }
    MStringDestroy( &text );
    return result;
}

// The state and dump go to the stream, the type report straight to the console, then skills and,
// while no problem was left, tags to the stream.
static int32_t DebugIdentifyMore( debug_run_t *run ) {
    neid_t target;
    if ( ! DebugActive( run, &target ) ) {
        return SUCCESS;
    }
    const entity_t *entity = NeidToEcCore( &target );
    if ( IdentifyMore( &run->stream, entity, &target, &run->problem ) != SUCCESS ) {
        return 1;
    }
    // A problem the stream reported ends here with SUCCESS; vmDebug turns it into the script
    // error.
    if ( ! MStringIsEmpty( &run->problem ) ) {
        return SUCCESS;
    }
    MString text;
    MStringInit( &text );
    int32_t result = IdentifyType( &text, entity->type, entity->model_variant );
    if ( result == SUCCESS ) {
        result = DebugConsole( run, MStringText( &text ) );
    }
    MStringDestroy( &text );
    if ( result == SUCCESS ) {
        result = EntityDumpSkillsMStream( entity, 0, &run->stream, &run->problem );
    }
    if ( result == SUCCESS && MStringIsEmpty( &run->problem ) ) {
        result = EntityDumpTagsMStream( entity, &run->stream, &run->problem );
    }
    return result;
}

// Entity types from ENTITY__TYPE_MIN to ENTITY__TYPE_MAX are accepted; another value leaves
// "invalid entity type" as the problem.
static bool DebugEntityType( debug_run_t *run ) {
    if ( run->value >= ENTITY__TYPE_MIN && run->value <= ENTITY__TYPE_MAX ) {
        return true;
    }
    MStringPrintf2( true, &run->problem, "invalid entity type '%d'", run->value );
    return false;
}

static int32_t DebugIdentifyType( debug_run_t *run ) {
    if ( ! DebugEntityType( run ) ) {
        return SUCCESS;
    }
    MString text;
    MStringInit( &text );
    // Variant 0 of the type is the one reported.
    int32_t result = IdentifyType( &text, run->value, 0 );
    if ( result == SUCCESS ) {
        result = DebugConsole( run, MStringText( &text ) );
    }
    MStringDestroy( &text );
    return result;
}

// Exercises the fatal-error report: the process ends as on any broken
// invariant. Only ever reachable with the debug instructions enabled.
static int32_t DebugCrash( debug_run_t * ) {
    // A string literal's address is never null, so the negation is always false and the assertion
    // always fails.
    M_ASSERT( ! "the debug command crash" );
    return 1;
}

// Without a player's connection there is no motion to switch, and the call does nothing.
static int32_t DebugMotion( debug_run_t *run, bool enabled ) {
    return run->socket != NULL ? InteractiveSocketSetMotionEnabled( run->socket, enabled ) : SUCCESS;
}
static int32_t DebugMotionOff( debug_run_t *run ) { return DebugMotion( run, false ); }
static int32_t DebugMotionOn( debug_run_t *run ) { return DebugMotion( run, true ); }

static int32_t DebugSetOnFire( debug_run_t *run ) {
    neid_t target;
    // No active entity leaves the problem set by DebugActive; no simulation thread ends silently.
    if ( ! DebugActive( run, &target ) || run->env->world_context == NULL ) {
        return SUCCESS;
    }
    return EntitySetOnFire( (simulation_thread_t *)run->env->world_context, &target, DEBUG_FIRE_HEAT );
}

// Places a non-moving entity of the value's type at each position of the caster's selection,
// stopping at the first place it does not fit.
static int32_t DebugSpawn( debug_run_t *run ) {
    if ( ! DebugEntityType( run ) ) {
        return SUCCESS;
    }
    vm_thread_context_sentient_t *thread = VmSentientThread( run->context );
    const neid_t *caster = VmSentientOwner( run->env );
    int32_t result = SUCCESS;
    // The loop also stops once a problem is set, so the first refused place ends the spawning with
    // that message.
    while ( result == SUCCESS && MStringIsEmpty( &run->problem ) ) {
        selection_position_t element;
        const int32_t kind = SelectionIteratorGetNext( caster->chunk, caster, thread, SELECTION_ITERATOR_POSITION,
                                                       NULL, NULL, &element );
        if ( kind == 0 ) {
            break;
        }
        // A position in a chunk outside the active domain is passed over without a message.
        Chunk3d *chunk = ActiveDomainGetChunk3dByUcid( &element.position.ucid );
        if ( chunk == NULL ) {
            continue;
        }
        const float at[ 3 ] = { element.position.offset.x, element.position.offset.y, element.position.offset.z };
        int32_t fits = 0;
        neid_t spawned;
        // A non-zero fits is taken as a refusal of the place, reported below by the type's name.
        result = ChunkAddNotMovingEntitySimple( chunk, at, run->value, &fits, &spawned );
        if ( result == SUCCESS && fits != 0 ) {
            result = MStringPrintf2( true, &run->problem, "can not spawn %s here",
                                     AName( EntityTypeGetName( run->value ) ).text );
        }
    }
    // Reset whether the loop ended by using up the selection, a refusal or a failure.
    SelectionIteratorReset( thread );
    return result;
}

static int32_t DebugTurn( debug_run_t *run, float x, float z ) {
    entity_t *caster = VmSentientEntity( run->env );
    // The value is an angle in degrees, halved for the quaternion: 90 gives 0.7854 rad, so the
    // rotation is cos = 0.7071 and 0.7071 on the chosen axis.
    const float half = (float)run->value * 0.5f * (float)( M_PI / 180.0 );
    // Only x or z is 1, so "tilt" turns about x and "roll" about z; the y part is always 0.
    EntityRotateByQuaternion( caster, cosf( half ), x * sinf( half ), 0.0f, z * sinf( half ) );
    // Bit 1 and ENTITY_STATE_UPDATED mark the caster's state as changed.
    caster->latest_state_modification |= 1 | ENTITY_STATE_UPDATED;
    return SUCCESS;
}
static int32_t DebugTilt( debug_run_t *run ) { return DebugTurn( run, 1.0f, 0.0f ); }
static int32_t DebugRoll( debug_run_t *run ) { return DebugTurn( run, 0.0f, 1.0f ); }

static int32_t DebugAngleAxis( debug_run_t *run ) {
    const entity_t *caster = VmSentientEntity( run->env );
    char line[ 160 ];
    // The four stored orientation components are printed as they are, the first labelled angle and
    // the other three axis.
    snprintf( line, sizeof( line ), "angle %.2f, axis (%.4f, %.4f, %.4f)\n", (double)caster->orientation[ 0 ],
              (double)caster->orientation[ 1 ], (double)caster->orientation[ 2 ], (double)caster->orientation[ 3 ] );
    return DebugConsole( run, line );
}

// Nothing is printed when the inner cube holds no entity.
static int32_t DebugList( debug_run_t *run ) {
    MString text;
    MStringInit( &text );
    int32_t result = ListAllEntities( run->socket, &text );
    if ( result == SUCCESS && ! MStringIsEmpty( &text ) ) {
        result = DebugConsole( run, MStringText( &text ) );
    }
    MStringDestroy( &text );
    return result;
}

static int32_t DebugDelete( debug_run_t *run ) {
    // The value is the entity type to delete; it is compared as is, with no range check.
    return DeleteAllEntitiesOfType( run->socket, (simulation_thread_t *)run->env->world_context, run->value );
}

static int32_t DebugDeleteSelected( debug_run_t *run ) {
    return SelectionDirectRemove( VmSentientThread( run->context ), VmSentientOwner( run->env ),
                                  (simulation_thread_t *)run->env->world_context );
}

static int32_t DebugDumpEntities( debug_run_t *run ) {
    // A non-zero value dumps the whole active cube, 0 only its inner part.
    return DumpEntities( &run->stream, run->socket, run->value != 0, &run->problem );
}

static int32_t DebugCommandLimit( debug_run_t *run ) {
    switch ( run->value ) {
        // Mode 0 raises the budget and keeps the executed count; mode 1 starts a new count under a
        // budget of 1000; mode 2 prints both numbers; other values do nothing.
        case 0: run->context->budget = DEBUG_COMMAND_LIMIT_LARGE; return SUCCESS;
        case 1:
            run->context->executed = 0;
            run->context->budget = 1000;
            return SUCCESS;
        case 2: {
            char line[ 96 ];
            snprintf( line, sizeof( line ), "Command count: %d ; Command limit: %d\n", run->context->executed,
                      run->context->budget );
            return DebugConsole( run, line );
        }
        default: return SUCCESS;
    }
}

// The message goes through the server's one network end: a caster with no
// player's connection opens the menu on the client all the same.
static int32_t DebugClientMenu( debug_run_t *run ) { return ServerTriggerClientMenu( run->socket, run->value ); }

// Sets the second walk component of the active entity to value / 100, so 50 gives 0.5, then
// registers the entity as updated.
static int32_t DebugControl( debug_run_t *run ) {
    neid_t target;
    if ( ! DebugActive( run, &target ) ) {
        return SUCCESS;
    }
    entity_t *entity = NeidToEcCore( &target );
    entity->walk_state[ 1 ] = (float)run->value / 100.0f;
    simulation_thread_t *simulation = (simulation_thread_t *)run->env->world_context;
    // Without a simulation thread the walk state is still set but not registered.
    if ( simulation == NULL ) {
        return SUCCESS;
    }
    return SimulationThreadRegisterForPostProcessing( simulation, &target, entity, ENTITY_STATE_UPDATED, NULL );
}

static int32_t DebugListSkills( debug_run_t *run ) {
    return EntityDumpSkillsMStream( VmSentientEntity( run->env ), 0, &run->stream, &run->problem );
}

static int32_t DebugListTags( debug_run_t *run ) {
    return EntityDumpTagsMStream( VmSentientEntity( run->env ), &run->stream, &run->problem );
}

static int32_t DebugAllSkills( debug_run_t *run ) {
    // Every listed skill is given its full range; whether it was found is not used.
    static const char *const skills[] = { "Arithmancy", "Invocation", "Expression", "Focus",      "Sight",
                                          "Hearing",    "Awareness",  "Survival",   "Expanse",    "Corporeal",
                                          "Elementalism", "Kinetics", "Alteration", "Imprinting" };
    entity_t *caster = VmSentientEntity( run->env );
    for ( const char *skill : skills ) {
        bool found = false;
        EntityAddSkillFullRangeDirect( caster, skill, &found );
    }
    return SUCCESS;
}

static int32_t DebugQelvy( debug_run_t *run ) {
    // Puts ENTITY_FLAG_INVULNERABLE on the caster itself, not on the active entity.
    return EntityModifyAddFlag( ENTITY_FLAG_INVULNERABLE, VmSentientOwner( run->env ) );
}

// One row of the sub-command table: its exact text and the handler run with the shared
// debug_run_t.
struct debug_command_t {
    const char *name;
    int32_t ( *run )( debug_run_t *run );
};

// Matched in this order, exactly (case and spaces count).
static const debug_command_t debug_commands[] = {
    { "save disable", DebugSaveDisable },
    { "save enable", DebugSaveEnable },
    { "wake on sound disable", DebugWakeOnSoundDisable },
    { "wake on sound enable", DebugWakeOnSoundEnable },
    { "map clear", DebugMapClear },
    { "map update", DebugMapUpdate },
    { "map dump", DebugMapDump },
    { "custom", DebugCustom },
    { "identify", DebugIdentify },
    { "identify more", DebugIdentifyMore },
    { "identify type", DebugIdentifyType },
    { "crash", DebugCrash },
    { "motion off", DebugMotionOff },
    { "motion on", DebugMotionOn },
    { "set on fire", DebugSetOnFire },
    { "spawn", DebugSpawn },
    { "tilt", DebugTilt },
    { "roll", DebugRoll },
    { "aa", DebugAngleAxis },
    { "list", DebugList },
    { "delete", DebugDelete },
    { "delete selected", DebugDeleteSelected },
    { "dump entities", DebugDumpEntities },
    { "command limit", DebugCommandLimit },
    { "client menu", DebugClientMenu },
    { "control", DebugControl },
    { "list skills", DebugListSkills },
    { "list tags", DebugListTags },
    { "all skills", DebugAllSkills },
    { "qelvy", DebugQelvy },
};

// Sub-commands that work on the player's view of the world.
static bool DebugNeedsSocket( int32_t ( *command )( debug_run_t * ) ) {
    // These four read the player's active context, so vmDebug refuses them with
    // SENTIENT_NOT_INTERACTIVE when there is none; other sub-commands handle a missing socket
    // themselves or never use it.
    return command == DebugMapUpdate || command == DebugList || command == DebugDelete ||
           command == DebugDumpEntities;
}

// Runs one "debug" sub-command: operand 1 names it, operand 2 is its value. Output goes through a
// stream to the console; any problem left becomes one script error on this instruction.
static int32_t vmDebug( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t refused = SUCCESS;
    if ( DebugRefused( context, env, &refused ) ) {
        return refused;
    }
    // Both operands are read before the skip; either one missing marks the thread damaged with ip
    // left in place.
    MString *command = VmOperandText( context, env, 1 );
    int32_t value = 0;
    if ( command == NULL || ! VmOperandInt( context, env, 2, &value ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    debug_run_t run;
    run.context = context;
    run.env = env;
    run.socket = VmSentientSocket( env );
    run.value = value;
    MStreamInit( &run.stream );
    MStringInit( &run.problem );
    // The stream flushes into the caster's console, with the socket as its opaque pointer.
    int32_t result = MStreamOpenFlushFunction( &run.stream, DebugConsoleFlush, run.socket );
    const debug_command_t *found = NULL;
    for ( const debug_command_t &entry : debug_commands ) {
        // Only the first match is kept; the names are compared whole, so "identify" never matches
        // "identify more".
        if ( found == NULL && strcmp( MStringText( command ), entry.name ) == 0 ) {
            found = &entry;
        }
    }
    if ( result == SUCCESS ) {
        if ( found == NULL ) {
            char line[ 600 ];
            // The name is cut at 500 characters so the line fits the 600-byte buffer.
            snprintf( line, sizeof( line ), "Unrecognized debug command '%.500s'.\n", MStringText( command ) );
            result = DebugConsole( &run, line );
        } else if ( DebugNeedsSocket( found->run ) && ! DebugHasContext( run.socket ) ) {
            result = MStringCopyChars( &run.problem, SENTIENT_NOT_INTERACTIVE );
        } else {
            result = found->run( &run );
        }
    }
    // Stream text reaches the console only when the sub-command succeeded and left no problem;
    // otherwise it is dropped.
    if ( result == SUCCESS && MStringIsEmpty( &run.problem ) ) {
        result = MStreamClose( &run.stream, &run.problem );
    } else {
        MStreamDiscard( &run.stream );
    }
    // A problem is raised as the script error only after a hard success, so a hard failure is
    // reported as a trace instead.
    if ( result == SUCCESS && ! MStringIsEmpty( &run.problem ) ) {
        result = VmScriptError( context, env, OPCODE_DEBUG, "%s", MStringText( &run.problem ) );
    }
    MStreamDestroy( &run.stream );
    MStringDestroy( &run.problem );
    // A sub-command may have changed the caster's scripts' home.
    VmhSpecificContextReloadParserObject( env );
    if ( result != SUCCESS ) {
        // The trace entry names the sub-command when one was found.
        ErrorAppendTraceEntry( found != NULL ? found->name : "debug", error_module[ 0 ], "vmDebug", (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

// --- Terrain volume and surface -----------------------------------------------------

#define OPCODE_TERRAIN_VOLUME 241
#define OPCODE_TERRAIN_SURFACE 242

// Terrain kinds, surfaces and orientations as scripts number them.
#define TERRAIN_KIND_EMPTY 1
#define TERRAIN_KIND_WATER 2
#define SURFACE_FLAT 1
#define SURFACE_HALF_SLOPE 2
#define SURFACE_SLOPE 3
#define SURFACE_DOUBLE_SLOPE 4
#define ORIENTATION_NONE 1
// The expansion reference the volumes serve: absolute coordinates.
#define EXPANSION_REFERENCE_ABSOLUTE 2
// The smallest radius a volume is given on any axis; smaller ones, and NaN, are raised to it.
#define TERRAIN_RADIUS_MIN 0.01f

// A tick's work on volumes is bounded: at most this many cells are tested per
// thread and tick; a volume not finished goes on at the next tick.
#define TERRAIN_CELLS_PER_TICK 1048576
// The per-tick budget of cells; TerrainVolumeSetTickBudget replaces it.
static int64_t terrain_cells_per_tick = TERRAIN_CELLS_PER_TICK;

void TerrainVolumeSetTickBudget( int64_t cells ) {
    // A zero or negative budget restores the default of 1048576 cells, which is 256 whole chunks
    // of 4096.
    terrain_cells_per_tick = cells > 0 ? cells : TERRAIN_CELLS_PER_TICK;
}
// 16 x 16 x 16 cells: a chunk's whole budget cost, charged whether or not its cells lie inside the
// volume.
#define CHUNK_CELLS 4096
// An element's reserved word while the instruction runs: 0 not started,
// n + 1 go on at chunk n of its range, this value finished.
#define TERRAIN_ELEMENT_FINISHED -1

// What one tick of a volume instruction carries from element to element.
struct terrain_volume_t {
    // The script's terrain kind, already turned from its custom value into a number.
    int32_t kind;
    int32_t surface;      // 0: fill the volume
    // Scripts' orientation number: ORIENTATION_NONE, or 2 to 5 for x rising, x falling, z rising,
    // z falling.
    int32_t orientation;
    int64_t cells_left;   // this tick's budget
};

// Chooses the kind and form of the cell at x, y, z relative to the volume's centre, so the filled
// part ends in the given surface.
void get_slope( int32_t kind, int32_t surface, int32_t orientation, int32_t x, int32_t y, int32_t z, int32_t *form,
                int32_t *out_kind ) {
    *form = 0;
    // A flat surface, or no orientation, is a plane at y = 0: cells above it are emptied, those at
    // or below it get the kind.
    if ( surface == SURFACE_FLAT || orientation == ORIENTATION_NONE ) {
        *out_kind = y > 0 ? TERRAIN_KIND_EMPTY : kind;
        return;
    }
    // Per orientation (x rising, x falling, z rising, z falling): the
    // horizontal coordinate's sign and axis, and the forms of each surface.
    static const int32_t half_lower[ 4 ] = { 2, 3, 4, 5 };
    static const int32_t half_upper[ 4 ] = { 6, 7, 8, 9 };
    static const int32_t slope[ 4 ] = { 10, 11, 12, 13 };
    static const int32_t double_lower[ 4 ] = { 14, 15, 16, 17 };
    static const int32_t double_upper[ 4 ] = { 44, 42, 45, 43 };
    // Orientations 2 to 5 map to table index 0 to 3; the assertion holds any other value out.
    const int32_t o = orientation - 2;
    M_ASSERT( o >= 0 && o < 4 );
    // h is the horizontal distance along the rising direction, so every slope below climbs as h
    // grows.
    const int32_t h = o == 0 ? x : ( o == 1 ? -x : ( o == 2 ? z : -z ) );
    switch ( surface ) {
        case SURFACE_HALF_SLOPE:
            // A half slope rises one cell for every two across. At y = 1, h = 2 gets the lower
            // half form, h = 3 the upper, h = 1 is emptied and h = 4 filled whole.
            if ( h == 2 * y ) {
                *form = half_lower[ o ], *out_kind = kind;
            } else if ( h == 2 * y + 1 ) {
                *form = half_upper[ o ], *out_kind = kind;
            } else {
                *out_kind = h < 2 * y ? TERRAIN_KIND_EMPTY : kind;
            }
            return;
        case SURFACE_SLOPE:
            // A full slope rises one cell for each across: the cell with h = y takes the slope
            // form, those with smaller h are emptied, larger h is filled.
            if ( h == y ) {
                *form = slope[ o ], *out_kind = kind;
            } else {
                *out_kind = h < y ? TERRAIN_KIND_EMPTY : kind;
            }
            return;
        default:
            M_ASSERT( surface == SURFACE_DOUBLE_SLOPE );
            // A double slope rises two cells for each across. At h = 1, y = 2 takes the lower
            // form, y = 3 the upper, y = 4 and above are emptied, lower cells filled.
            if ( y == 2 * h ) {
                *form = double_lower[ o ], *out_kind = kind;
            } else if ( y == 2 * h + 1 ) {
                *form = double_upper[ o ], *out_kind = kind;
            } else {
                *out_kind = y > 2 * h + 1 ? TERRAIN_KIND_EMPTY : kind;
            }
            return;
    }
}

// What the occupancy test asks about a cell of the form: does a body stand in
// the part of the cell the form fills. The test sees solid terrain only, so
// the part is asked as rock, the rest as air, whatever the cell is to hold.
static int32_t TerrainOccupancyWord( int32_t form ) {
    // Form 0 asks the whole cell as rock; a shaped form asks its filled part as rock and the rest
    // as air.
    return (int32_t)TerrainBlock( TR_TERRAIN_ROCK, (uint32_t)form, form != 0 ? TR_TERRAIN_AIR : 0 );
}

// The element's own cell, when it has no expansion.
static int32_t TerrainSingleCell( simulation_thread_t *sim, const selection_position_t *element, int32_t kind ) {
    // Used for an element with no expansion: only the cell its position falls in is changed, to
    // the kind with form 0.
    const ucid_t ucid = element->position.ucid;
    Chunk3d *chunk = ActiveDomainGetChunk3dByUcid( &ucid );
    if ( chunk == NULL ) {
        return SUCCESS;  // no player holds it: nothing to change it through
    }
    // The offsets are cut to whole cells and masked to a byte; anything past 15, including a
    // negative offset that masks to a high byte, lies outside the chunk and is left alone.
    const int32_t i = (int32_t)element->position.offset.x & 0xFF;
    const int32_t j = (int32_t)element->position.offset.y & 0xFF;
    const int32_t k = (int32_t)element->position.offset.z & 0xFF;
    if ( i > 15 || j > 15 || k > 15 ) {
        return SUCCESS;
    }
    Chunk3d *neighbourhood[ CHUNK3D_NEIGHBOURHOOD ];
    // The occupancy test works in neighbourhood coordinates, where the own chunk's cells start at
    // 16 on each axis.
    ServerGetNeighbourhoodByUcid( &ucid, neighbourhood );
    // Occupied: a body stands in the cell, whatever it is to become: emptied
    // or filled, a lone cell is left alone then.
    if ( BlockIsOccupiedByEntity( neighbourhood, i + 16, j + 16, k + 16, TerrainOccupancyWord( 0 ) ) ) {
        return SUCCESS;
    }
    MString problem;
    MStringInit( &problem );
    // The cell index runs x first, then y, then z: cell 1, 2, 3 is 1 + 32 + 768 = 801.
    const int32_t result =
        ChunkModifyTerrain( sim, chunk, i + 16 * j + 256 * k, kind, 0, 0, neighbourhood, &problem );
    MStringDestroy( &problem );
    return result;
}

// The volume of one element, from the chunk its reserved word names on, until
// the tick's budget runs out. *finished when every chunk of its range is done.
static int32_t TerrainVolumeWalk( simulation_thread_t *sim, const selection_position_t *element,
                                  terrain_volume_t *work, int32_t *reserved, bool *finished ) {
    *finished = true;
    // Only absolute expansions are walked; any other reference counts as finished with nothing
    // changed.
    const selection_expansion_t *expansion = &element->expansion;
    if ( expansion->reference_type != EXPANSION_REFERENCE_ABSOLUTE ) {
        return SUCCESS;
    }
    const float x = element->position.offset.x;
    const float y = element->position.offset.y;
    const float z = element->position.offset.z;
    float r[ 3 ];
    float inverse[ 3 ];
    for ( int32_t a = 0; a < 3; a++ ) {
        // NaN is not below the minimum either: it becomes the minimum too.
        r[ a ] = expansion->radius[ a ] >= TERRAIN_RADIUS_MIN ? expansion->radius[ a ] : TERRAIN_RADIUS_MIN;
        // Radii are capped at 64, which bounds how many chunks one volume spans.
        r[ a ] = r[ a ] <= 64.0f ? r[ a ] : 64.0f;
        inverse[ a ] = 1.0f / r[ a ];
    }
    const ucid_t home = element->position.ucid;
    // The chunk range relative to the home chunk, from the floor of each bound divided by 16: x 20
    // with radius 5 runs from 15 to 25, chunks 0 to 1, a span of 2.
    const int32_t low[ 3 ] = { (int32_t)floorf( x - r[ 0 ] ) >> 4, (int32_t)floorf( y - r[ 1 ] ) >> 4,
                               (int32_t)floorf( z - r[ 2 ] ) >> 4 };
    const int32_t high[ 3 ] = { (int32_t)floorf( x + r[ 0 ] ) >> 4, (int32_t)floorf( y + r[ 1 ] ) >> 4,
                                (int32_t)floorf( z + r[ 2 ] ) >> 4 };
    const int32_t span[ 3 ] = { high[ 0 ] - low[ 0 ] + 1, high[ 1 ] - low[ 1 ] + 1, high[ 2 ] - low[ 2 ] + 1 };
    const int32_t chunks = span[ 0 ] * span[ 1 ] * span[ 2 ];
    // Cell centres are scaled by 2 to the power of the home chunk's level before being compared
    // with the position.
    const float scale = (float)( 1 << home.m );
    MString problem;
    MStringInit( &problem );
    // A plain fill of a solid kind lets go of no body, so the bodies around
    // a chunk stay as they are while its cells change: gathered once per
    // chunk, each cell asks only the few that reach it. The gathering waits
    // for the chunk's first cell that asks: most chunks at the edge of a
    // round volume hold none.
    const bool gathered = work->surface == 0 && work->kind != TERRAIN_KIND_EMPTY;
    const int32_t type = expansion->expansion_type;
    block_occupants_t occupants;
    BlockOccupantsInit( &occupants );
    int32_t result = SUCCESS;
    // A reserved word of n + 1 resumes at chunk n; 0 starts at chunk 0.
    for ( int32_t n = *reserved > 0 ? *reserved - 1 : 0; n < chunks && result == SUCCESS; n++ ) {
        // A chunk is only begun with a whole chunk's budget left, so a chunk is never split across
        // ticks; its index is stored and the element reported unfinished.
        if ( work->cells_left < CHUNK_CELLS ) {
            *reserved = n + 1;
            *finished = false;
            break;
        }
        // z outermost, then y, then x.
        const int32_t dx = low[ 0 ] + n % span[ 0 ];
        const int32_t dy = low[ 1 ] + ( n / span[ 0 ] ) % span[ 1 ];
        const int32_t dz = low[ 2 ] + n / ( span[ 0 ] * span[ 1 ] );
        const ucid_t ucid = { (int16_t)( home.cx + dx ), (int16_t)( home.cy + dy ), (int16_t)( home.cz + dz ), home.m };
        Chunk3d *chunk = ActiveDomainGetChunk3dByUcid( &ucid );
        // Unloaded chunks cost no budget and are not visited again, as the index moves past them.
        if ( chunk == NULL ) {
            continue;  // beyond every player's view: no neighbourhood to change it through
        }
        Chunk3d *neighbourhood[ CHUNK3D_NEIGHBOURHOOD ];
        ServerGetNeighbourhoodByUcid( &ucid, neighbourhood );
        // Entry 13 is the chunk itself in the middle of its neighbourhood; the chunk is skipped
        // when it is missing there.
        if ( neighbourhood[ 13 ] == NULL ) {
            continue;
        }
        work->cells_left -= CHUNK_CELLS;
        // A cell already holding what it would become is left as it is, as
        // the change itself would leave it.
        const bool blocks = PersistentData3dHasBlocks( &chunk->persistent );
        bool chunk_gathered = false;
        // The x offsets and their share of the radius, the same for every row.
        float row_ox[ 16 ];
        float row_a[ 16 ];
        for ( int32_t i = 0; i < 16; i++ ) {
            // A cell's offset from the centre is its centre in scaled units minus the position;
            // the x part depends only on i, so it is worked out once per chunk.
            row_ox[ i ] = ( (float)i + 0.5f + 16.0f * (float)dx ) * scale - x;
            row_a[ i ] = fabsf( row_ox[ i ] ) * inverse[ 0 ];
        }
        for ( int32_t k = 0; k < 16 && result == SUCCESS; k++ ) {
            const float oz = ( (float)k + 0.5f + 16.0f * (float)dz ) * scale - z;
            const float c = fabsf( oz ) * inverse[ 2 ];
            for ( int32_t j = 0; j < 16 && result == SUCCESS; j++ ) {
                const float oy = ( (float)j + 0.5f + 16.0f * (float)dy ) * scale - y;
                const float b = fabsf( oy ) * inverse[ 1 ];
                // A row no cell of which can be inside is passed over whole:
                // the x share only adds to what the row's y and z shares
                // already make (a NaN share makes no cell inside either).
                bool row_open = false;
                switch ( type ) {
                    // a is never negative, so these tests are the cell tests with a = 0: a row
                    // that fails here has no cell inside. The cylinder's axis runs along z.
                    case EXPANSION_TYPE_SPHERICAL: row_open = b * b + c * c < 1.0f; break;
                    case EXPANSION_TYPE_CYLINDRICAL: row_open = c < 1.0f && b * b < 1.0f; break;
                    case EXPANSION_TYPE_CUBIC: row_open = c < 1.0f && b < 1.0f; break;
                    default: break;
                }
                if ( ! row_open ) {
                    continue;
                }
                for ( int32_t i = 0; i < 16 && result == SUCCESS; i++ ) {
                    const float ox = row_ox[ i ];
                    const float a = row_a[ i ];
                    bool inside = false;
                    switch ( type ) {
                        // A cell is inside when its centre lies strictly within the shape, each
                        // offset taken as a share of that axis's radius. With radius 4, offsets of
                        // 2 on x and 2 on y give 0.25 + 0.25 = 0.5, inside the sphere.
                        case EXPANSION_TYPE_SPHERICAL: inside = a * a + b * b + c * c < 1.0f; break;
                        case EXPANSION_TYPE_CYLINDRICAL: inside = c < 1.0f && a * a + b * b < 1.0f; break;
                        case EXPANSION_TYPE_CUBIC: inside = a < 1.0f && c < 1.0f && b < 1.0f; break;
                        default: break;
                    }
                    if ( ! inside ) {
                        continue;
                    }
                    int32_t kind = work->kind;
                    int32_t form = 0;
                    if ( work->surface != 0 ) {
                        // The slope is chosen from the cell centre's offsets rounded to whole
                        // cells.
                        get_slope( work->kind, work->surface, work->orientation, (int32_t)lroundf( ox ),
                                   (int32_t)lroundf( oy ), (int32_t)lroundf( oz ), &form, &kind );
                    }
                    const int32_t cell = i + 16 * j + 256 * k;
                    // The form's third value is 1 for a shaped cell and 0 for a whole one, the
                    // same as passed to the change below.
                    const uint32_t word =
                        TerrainWord( (uint32_t)kind, (uint32_t)form, (uint32_t)( form != 0 ? 1 : 0 ) );
                    if ( blocks && PersistentData3dBlocks( &chunk->persistent )[ cell ] == word ) {
                        continue;
                    }
                    // The occupants are gathered at the first cell that gets this far, so chunks
                    // whose cells are all skipped never gather.
                    if ( gathered && ! chunk_gathered ) {
                        if ( BlockOccupantsGather( &occupants, neighbourhood ) != SUCCESS ) {
                            result = 1;
                            break;
                        }
                        chunk_gathered = true;
                    }
                    // A cell no gathered body reaches needs no asking. A body
                    // counts where it stands in the part of the cell the form
                    // fills, whatever fills it: water too.
                    const int32_t occupancy = TerrainOccupancyWord( form );
                    // Cells being emptied are changed without the occupancy test. A filled cell is
                    // skipped when a body stands in it: in the gathered case a set bit for row j,
                    // k and column i must come first, then the precise test.
                    if ( kind != TERRAIN_KIND_EMPTY &&
                         ( gathered ? ( occupants.rows[ j + 16 * k ] & ( 1u << i ) ) != 0 &&
                                          BlockIsOccupiedByGathered( &occupants, i + 16, j + 16, k + 16, occupancy )
                                    : BlockIsOccupiedByEntity( neighbourhood, i + 16, j + 16, k + 16, occupancy ) ) ) {
                        continue;
                    }
                    // A failed change ends the three cell loops and the chunk loop through their
                    // result conditions.
                    result = ChunkModifyTerrain( sim, chunk, cell, kind, form, form != 0 ? 1 : 0, neighbourhood,
                                                 &problem );
                }
            }
        }
    }
    BlockOccupantsDestroy( &occupants );
    MStringDestroy( &problem );
    if ( result != SUCCESS ) {
        // The trace names the volume or surface instruction by whether a surface was given.
        ErrorAppendTraceEntry( "ChunkModifyTerrain", error_module[ 0 ], work->surface != 0 ? "TerrainSurface2" : "TerrainVolume2",
                               (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

// The selection element the iterator gave out last: its reserved word keeps
// the element's progress between ticks.
static int32_t *TerrainElementProgress( vm_thread_context_sentient_t *thread ) {
    // The iterator's index points at the element it handed out last; the assertion holds it inside
    // the selection.
    const int32_t at = thread->selected_items_iterator;
    M_ASSERT( at >= 0 && at < MArraySize( &thread->selected_items ) );
    return &MARRAY_AT( &thread->selected_items, selected_item_t, at ).reserved;
}

// The multi-tick callback for each selected position. It changes one cell or walks the volume, and
// keeps the element's progress in its reserved word so that an unfinished volume goes on at the
// next tick.
static int32_t MultiTickProcessPositionTerrainVolume( simulation_thread_t *sim, vm_thread_context_sentient_t *thread,
                                                      const neid_t *entity_ref, entity_t *entity,
                                                      const selection_position_t *element, MString *error_text,
                                                      MArray *new_selection, int32_t *done, uint16_t step_share,
                                                      void *extra ) {
    (void)entity_ref, (void)entity, (void)error_text, (void)new_selection, (void)step_share;
    terrain_volume_t *work = (terrain_volume_t *)extra;
    int32_t *reserved = TerrainElementProgress( thread );
    *done = MULTITICK_ELEMENT_DONE;
    // An element already finished on an earlier tick is reported done again without any work.
    if ( *reserved == TERRAIN_ELEMENT_FINISHED ) {
        return SUCCESS;
    }
    int32_t result = SUCCESS;
    bool finished = true;
    if ( element->expansion.expansion_type == EXPANSION_TYPE_NONE ) {
        // A lone cell is done in one call and does not touch the budget.
        result = TerrainSingleCell( sim, element, work->kind );
    } else {
        result = TerrainVolumeWalk( sim, element, work, reserved, &finished );
    }
    if ( result != SUCCESS ) {
        ErrorAppendTraceEntry( "TerrainVolume2", error_module[ 0 ], "MultiTickProcessPositionTerrainVolume",
                               (uint16_t)__LINE__ );
        return 1;
    }
    // Only finished elements are marked, so a later call on an unfinished one resumes from the
    // chunk index TerrainVolumeWalk stored.
    if ( finished ) {
        *reserved = TERRAIN_ELEMENT_FINISHED;
    } else {
        *done = MULTITICK_ELEMENT_MORE;
    }
    return SUCCESS;
}

// The progress words go back to 0 once the instruction is over.
static void TerrainClearProgress( vm_thread_context_sentient_t *thread ) {
    // Each selected item's word goes back to 0, so the next terrain instruction begins each
    // element at its first chunk.
    for ( int32_t i = 0; i < MArraySize( &thread->selected_items ); i++ ) {
        MARRAY_AT( &thread->selected_items, selected_item_t, i ).reserved = 0;
    }
}

// A custom operand checked against its type in the caster's scripts' tables:
// false with the script error raised (or *result set) when it does not fit.
static bool TerrainOperandFits( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t k,
                                int32_t opcode, int32_t *ordinal, int32_t *result ) {
    *result = SUCCESS;
    // The operand was checked for presence by the caller, so the assertion only holds what the
    // caller already tested.
    MVariant *variant = VmOperandVariant( context, env, k, MTYPE_CUSTOM_VARIABLE );
    M_ASSERT( variant != NULL );
    MString problem;
    MStringInit( &problem );
    // A validation that itself fails is a hard error; a problem text from it is only a script
    // error on this instruction.
    if ( VmTypeCustomVariableValidate( env->parser_common, env->parser_object, &variant->value.as_custom,
                                       &problem ) != SUCCESS ) {
        MStringDestroy( &problem );
        ERROR_PUSH_TRACE();
        *result = 1;
        return false;
    }
    if ( ! MStringIsEmpty( &problem ) ) {
        *result = VmScriptError( context, env, opcode, "%s", MStringText( &problem ) );
        MStringDestroy( &problem );
        return false;
    }
    MStringDestroy( &problem );
    *ordinal = (int32_t)CustomValueHighWord( MCustomVariableGetValue( &variant->value.as_custom ) );
    return true;
}

// Fills or empties the volumes of the caster's selected positions with one terrain kind, spread
// over ticks by the cell budget.
static int32_t vmTerrainVolume( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    // A missing operand marks the thread damaged before the skip, leaving ip in place.
    if ( VmOperandVariant( context, env, 1, MTYPE_CUSTOM_VARIABLE ) == NULL ) {
        return VmThreadDamaged( context, env );
    }
    int32_t kind = 0;
    int32_t result = SUCCESS;
    const bool fits = TerrainOperandFits( context, env, 1, OPCODE_TERRAIN_VOLUME, &kind, &result );
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    // The instruction's length in words, its opcode and its operands, passed to MultiTickEnd with
    // the control state.
    const int32_t words = 1 + env->handlers->entries[ OPCODE_TERRAIN_VOLUME ].operand_words;
    VmSentientSkip( context, env );
    // On a refused operand or kind, any multi-tick run under way is dropped and the progress words
    // cleared, so a later run starts fresh.
    if ( ! fits ) {
        MultiTickAbandon( VmSentientOwner( env ), thread );
        TerrainClearProgress( thread );
        return result;
    }
    if ( kind == TERRAIN_KIND_WATER ) {
        MultiTickAbandon( VmSentientOwner( env ), thread );
        TerrainClearProgress( thread );
        return DebugFail( context, env, OPCODE_TERRAIN_VOLUME, "can not create water just yet" );
    }
    // A plain fill: surface 0 and orientation 0, with this tick's budget of cells.
    terrain_volume_t work = { kind, 0, 0, terrain_cells_per_tick };
    int32_t control = MultiTickInit( context );
    MString problem;
    MStringInit( &problem );
    result = MultiTickMaster( thread, VmSentientOwner( env ), (simulation_thread_t *)env->world_context, &control,
                              &problem, env, NULL, NULL, MultiTickProcessPositionTerrainVolume,
                              SELECTION_ITERATOR_POSITION, false, 0, &work );
    // A problem raised by the run clears the progress and becomes the script error.
    if ( result == SUCCESS && ! MStringIsEmpty( &problem ) ) {
        TerrainClearProgress( thread );
        result = VmScriptError( context, env, OPCODE_TERRAIN_VOLUME, "%s", MStringText( &problem ) );
    } else if ( result == SUCCESS ) {
        // The progress is kept only while the run goes on at the next tick, where the unfinished
        // elements resume.
        if ( control != MULTITICK_AGAIN ) {
            TerrainClearProgress( thread );
        }
        MultiTickEnd( context, control, words );
    }
    MStringDestroy( &problem );
    if ( result != SUCCESS ) {
        ErrorAppendTraceEntry( "MultiTickMaster", error_module[ 0 ], "vmTerrainVolume", (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

// Shapes the surface inside each selected volume in one call, from three operands: kind, surface
// and orientation. Lone cells are not changed.
static int32_t vmTerrainSurface( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t refused = SUCCESS;
    if ( DebugRefused( context, env, &refused ) ) {
        return refused;
    }
    for ( int32_t k = 1; k <= 3; k++ ) {
        if ( VmOperandVariant( context, env, k, MTYPE_CUSTOM_VARIABLE ) == NULL ) {
            return VmThreadDamaged( context, env );
        }
    }
    int32_t values[ 3 ] = { 0, 0, 0 };
    int32_t result = SUCCESS;
    bool fits = true;
    // The operands are checked in order, and the first that does not fit ends the checks with its
    // error.
    for ( int32_t k = 1; k <= 3 && fits; k++ ) {
        fits = TerrainOperandFits( context, env, k, OPCODE_TERRAIN_SURFACE, &values[ k - 1 ], &result );
    }
    VmSentientSkip( context, env );
    if ( ! fits ) {
        return result;
    }
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    const neid_t *caster = VmSentientOwner( env );
    // The selection is read from its start for this instruction and reset again at the end.
    SelectionIteratorReset( thread );
    // The whole selection at once: no budget of cells, no payment.
    terrain_volume_t work = { values[ 0 ], values[ 1 ], values[ 2 ], INT64_MAX };
    while ( result == SUCCESS ) {
        selection_position_t element;
        const int32_t kind = SelectionIteratorGetNext2( caster->chunk, caster, thread, SELECTION_ITERATOR_POSITION,
                                                        NULL, NULL, &element, false );
        if ( kind == 0 ) {
            break;
        }
        if ( element.expansion.expansion_type == EXPANSION_TYPE_NONE ) {
            continue;
        }
        // A fresh progress word of 0 for each element, as nothing carries over between calls here.
        int32_t reserved = 0;
        bool finished = true;
        result = TerrainVolumeWalk( (simulation_thread_t *)env->world_context, &element, &work, &reserved, &finished );
    }
    SelectionIteratorReset( thread );
    if ( result != SUCCESS ) {
        ErrorAppendTraceEntry( "TerrainSurface2", error_module[ 0 ], "vmTerrainSurface", (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

// Binds each of the eleven opcodes, 235 to 245, to its handler in the sentient instruction rows.
void VmDirectDebugInstall( vm_instruction_t *rows ) {
    SentientRowSet( rows, OPCODE_KILL, vmKill );
    SentientRowSet( rows, OPCODE_DEBUG, vmDebug );
    SentientRowSet( rows, OPCODE_BROADCAST, vmBroadcast );
    SentientRowSet( rows, OPCODE_FLY, vmFly );
    SentientRowSet( rows, OPCODE_ADD_BLOCK, vmAddBlock );
    SentientRowSet( rows, OPCODE_REMOVE_BLOCK, vmRemoveBlock );
    SentientRowSet( rows, OPCODE_TERRAIN_VOLUME, vmTerrainVolume );
    SentientRowSet( rows, OPCODE_TERRAIN_SURFACE, vmTerrainSurface );
    SentientRowSet( rows, OPCODE_POISON_INCREASE, vmPoisonIncrease );
    SentientRowSet( rows, OPCODE_TELEPORT, vmTeleport );
    SentientRowSet( rows, OPCODE_LOG_SET_LEVEL, vmLogSetLevel );
}
