// World shaping and debug tools (see the header).
#include "s_vm_direct_debug.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "cs_error.h"
#include "cs_model_io.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_entity_server_model.h"
#include "s_interactive_socket.h"
#include "s_matter_descriptor.h"
#include "s_sim_hands.h"
#include "s_vm_sensors.h"

static const error_module_t error_module[] = { "server\\s_vm_direct_debug.cpp" };

// The weapons every slash report compares with: variant 0 of these types.
#define IDENTIFY_SWORD_TYPE 14
#define IDENTIFY_DAGGER_TYPE 7
// Twice the gravity, for the fall heights of an impact speed.
#define IDENTIFY_TWO_G 19.6f

void VmDirectDebugInstall( vm_instruction_t *rows ) { (void)rows; }

// --- Identification reports ---------------------------------------------------------

static int32_t IdentifyAppend( MString *text, const char *function, const char *format, ... )
    __attribute__( ( format( printf, 3, 4 ) ) );

// Appends one formatted piece; a failure is pushed under the report's name.
static int32_t IdentifyAppend( MString *text, const char *function, const char *format, ... ) {
    char line[ 512 ];
    va_list arguments;
    va_start( arguments, format );
    vsnprintf( line, sizeof( line ), format, arguments );
    va_end( arguments );
    if ( MStringAppendChars( text, line ) != SUCCESS ) {
        ErrorAppendTraceEntry( "MStringAppendChars", error_module[ 0 ], function, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

static const model_subtype_t *IdentifyModel( int32_t entity_type, int32_t model_variant ) {
    M_ASSERT( entity_type >= ENTITY__TYPE_MIN && entity_type <= ENTITY__TYPE_MAX );
    return ServerModelsGetSubtype( entity_type, model_variant );
}

int32_t Identify( const entity_t *entity, MString *text ) {
    if ( text == NULL ) {
        return SUCCESS;
    }
    const model_subtype_t *model = IdentifyModel( entity->type, entity->model_variant );
    return IdentifyAppend( text, "Identify", "damaged = %5d (death at %5d) ; poisoned = %5d ; hunger = %5d\n",
                           entity->damaged, model->death_level, entity->poisoned, entity->hunger );
}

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

int32_t PrintFullPeriod2( MString *text, const char *name, uint16_t rate, int32_t multiplier ) {
    if ( text == NULL ) {
        return SUCCESS;
    }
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
    const float minor = (float)model->deceleration_threshold;
    const float divisor = (float)model->hit_damage;
    const float death = divisor > 0.0f ? (float)model->death_level / divisor + minor : INFINITY;
    const float destroy = divisor > 0.0f ? (float)model->robustness / divisor + minor : INFINITY;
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
    const int32_t per_hit = weapon * sensitivity;
    if ( per_hit <= 0 ) {
        snprintf( out, size, "infinite" );
        return;
    }
    snprintf( out, size, "%d", ( level + per_hit - 1 ) / per_hit );
}

// The dealt damage relative to a weapon's, "infinite" for a weapon that deals
// nothing.
static void IdentifyRelative( char *out, size_t size, int32_t dealt, int32_t weapon ) {
    if ( weapon == 0 ) {
        snprintf( out, size, "infinite" );
        return;
    }
    snprintf( out, size, "%.2f", (double)( (float)dealt / (float)weapon ) );
}

static const char *YesNo( bool value ) { return value ? "yes" : "no"; }

// The matter's name for a report; no matter prints nothing.
static const char *IdentifyMatterName( uint16_t matter ) {
    return matter == 0 ? "" : MStringText( &MatterDescriptorsGetById( matter )->name );
}

int32_t IdentifyType( MString *text, int32_t entity_type, int32_t model_variant ) {
    const model_subtype_t *model = IdentifyModel( entity_type, model_variant );
    const server_model_t *server_model = ServerModelsGet( entity_type );
    const server_model_subtype_t *geometry = ServerModelsGetServerSubtype( entity_type, model_variant );
    const uint64_t flags = model->flags;
    const uint32_t caps = model->capabilities;
    const bool living = ( flags & ENTITY_FLAG_ALIVE ) != 0;
    const int32_t sword = IdentifyModel( IDENTIFY_SWORD_TYPE, 0 )->deal_slash_damage;
    const int32_t dagger = IdentifyModel( IDENTIFY_DAGGER_TYPE, 0 )->deal_slash_damage;
    int32_t failed = 0;
    failed |= IdentifyAppend( text, "IdentifyType", "*** %s ( %d ) ***\n",
                              MStringText( &server_model->base_model.name ), entity_type );
    failed |= IdentifyAppend( text, "IdentifyType", "Sorted extent: %.2f, %.2f, %.2f\n",
                              (double)geometry->extent_max, (double)geometry->extent_mid,
                              (double)geometry->extent_min );
    failed |= IdentifyAppend( text, "IdentifyType", "Volume: %.3f litres\n", (double)( geometry->volume * 1000.0f ) );
    failed |= IdentifyAppend( text, "IdentifyType", "Mass 1: %.3f kilograms ( %s )\n",
                              (double)(float)( model->mass1 / 2048.0 ), IdentifyMatterName( model->matter1 ) );
    failed |= IdentifyAppend( text, "IdentifyType", "Mass 2: %.3f kilograms ( %s )\n",
                              (double)(float)( model->mass2 / 2048.0 ), IdentifyMatterName( model->matter2 ) );
    failed |= IdentifyAppend( text, "IdentifyType", "Radius: %.3f m, %.3f m extended\n",
                              (double)geometry->max_radius, (double)geometry->max_radius_extended );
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
    if ( flags & ENTITY_FLAG_TEMPORARY ) {
        failed |= IdentifyAppend( text, "IdentifyType", "Temporary: yes, max age = %.2f seconds\n",
                                  (double)( (uint32_t)model->max_age / 1000.0 ) );
    } else {
        failed |= IdentifyAppend( text, "IdentifyType", "Temporary: no\n" );
    }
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
            failed |= PrintFullPeriod2( text, "Healing", model->healing_rate, 1 );
            failed |= PrintFullPeriod2( text, "Sleep increase", model->sleepy_increase_rate, 1 );
            failed |= PrintFullPeriod2( text, "Sleep decrease", model->sleepy_decrease_rate, 1 );
            failed |= PrintFullPeriod2( text, "Stamina regeneration", model->stamina_regeneration_rate, 1 );
            failed |= PrintFullPeriod2( text, "Spirit regeneration", model->spirit_regeneration_rate, 1 );
            failed |= PrintFullPeriod2( text, "Hunger", model->hunger_rate, 60 );
        }
        failed |= IdentifyAppend( text, "IdentifyType", "Hit damage:" );
        failed |= IdentifyHitDamage( text, model, living );
        const int32_t sensitivity = model->slash_damage;
        if ( sensitivity > 0 ) {
            char by_sword[ 32 ];
            char by_dagger[ 32 ];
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
