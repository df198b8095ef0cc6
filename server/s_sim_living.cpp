/*
 * Applies physical damage, advances living attributes between passes and carries out death. Damage
 * enters through EntityReceivePhysicalDamage, which scales points by the model's sensitivity and
 * may spill blood and meat. A fatal blow is handed to the simulation thread's post-processing
 * instead of being resolved on the spot. PhysicsDeath, run at the end of an entity step, makes the
 * entity die or marks it for removal and throws its parts. PhysicsAlive runs over a count of
 * elapsed ticks, moving healing, hunger, stamina, spirit, energy and sleepiness, and may start
 * sleep through EntityMustSleep. PostAttributeModificationMessage compares each attribute with its
 * last announced value, so HUD notices go out only when a category boundary is crossed.
 */
#include "s_sim_living.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "cs_error.h"
#include "cs_log.h"
#include "cs_mstring.h"
#include "cs_quaternions.h"
#include "s_chunk_is_specific.h"
#include "s_chunk_sounds.h"
#include "s_entity_modify.h"
#include "s_entity_queries.h"
#include "s_entity_server_model.h"
#include "s_entity_static.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_collision.h"
#include "s_sim_heat.h"
#include "s_sim_sleep.h"
#include "s_sim_solid.h"

static const error_module_t error_module[] = { "server\\s_sim_living.cpp" };

// Indexed by the DAMAGE_KIND_* values 0 .. 4 for the damage trace, so the order must match those
// values.
static const char *const damage_kind_names[] = { "cut", "pierce", "hit", "bite", "burn" };

// The splash is centred on the entity, in the frame of the context's centre
// chunk (the entity step's chunk, or one of its neighbours).
static int32_t SplashFireFromEntity( simulation_thread_t *context, const neid_t *neid, float radius,
                                     int32_t budget ) {
    const entity_t *entity = NeidToEcCore( neid );
    float centre[ 3 ] = { entity->position[ 0 ], entity->position[ 1 ], entity->position[ 2 ] };
    // Positions are local to their chunk, so an entity in another chunk is shifted by 16 units per
    // chunk of difference. Example: x = 3 in chunk cx = 5 with centre cx = 4 gives 3 + 16 = 19.
    if ( context->center != NULL && neid->chunk != context->center ) {
        const ucid_t *from = &neid->chunk->ucid;
        const ucid_t *to = &context->center->ucid;
        centre[ 0 ] += 16.0f * (float)( from->cx - to->cx );
        centre[ 1 ] += 16.0f * (float)( from->cy - to->cy );
        centre[ 2 ] += 16.0f * (float)( from->cz - to->cz );
    }
    // A negative budget is passed as 0 rather than being converted to a huge unsigned value.
    if ( SplashFire( context, (uint32_t)( budget < 0 ? 0 : budget ), radius, centre[ 0 ], centre[ 1 ],
                     centre[ 2 ] ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// PhysicsDeath calls the splash through this pointer, so it can be swapped without touching the
// death code.
int32_t ( *living_splash_fire )( simulation_thread_t *context, const neid_t *neid, float radius,
                                 int32_t budget ) = SplashFireFromEntity;

// min( trunc( rate x n x scale ), 32768 ): what a pass of n ticks adds.
static int32_t RateOverTicks( int32_t rate, int32_t ticks, double scale ) {
    // Computed in double, so rate x ticks cannot overflow int32. Example: rate 1000 over 128 ticks
    // at LIVING_RATE_SCALE 0.015 gives 1920.
    const double amount = (double)rate * (double)ticks * scale;
    return amount >= (double)ATTRIBUTE_MAX_VALUE ? ATTRIBUTE_MAX_VALUE : (int32_t)amount;
}

uint16_t PerMinuteToPerThrottledTick( int32_t rate_per_minute, int32_t ticks ) {
    // Example: 600 per minute over 128 ticks gives 600 x 128 x 0.00025 = 19.2, truncated to 19. A
    // negative rate gives 0.
    const double amount = (double)rate_per_minute * (double)ticks * LIVING_PER_MINUTE_SCALE;
    if ( amount >= 65535.0 ) {
        return 65535;
    }
    return amount <= 0.0 ? 0 : (uint16_t)amount;
}

uint16_t ElapsedTicksForPass( int64_t elapsed ) {
    // Example: a difference of 70000 ticks yields 65535, and 0 or a negative difference yields 0.
    if ( elapsed <= 0 ) {
        return 0;
    }
    return elapsed > 65535 ? 65535 : (uint16_t)elapsed;
}

bool EntityCanReceivePhysicalDamage( const entity_t *entity ) {
    return !( entity->flags & ( ENTITY_FLAG_DECORATIVE | ENTITY_FLAG_INVULNERABLE ) );
}

int32_t MeatSlabsToThrow( uint16_t death_level, uint16_t old_damaged, uint16_t new_damaged ) {
    const int32_t d = death_level;
    // Example: death level 10000 gives step 22768 / 11 = 2069. Damage going from 9000 to 15000
    // gives before 0 (the negative quotient clamped) and now 5000 / 2069 = 2, so 2 slabs. Full
    // damage gives 22768 / 2069 = 11, clamped to 10.
    const int32_t step = ( ATTRIBUTE_MAX_VALUE - d ) / MEAT_SLAB_STEPS;
    // The divisions below need step > 0, so death_level must lie at least 11 below
    // ATTRIBUTE_MAX_VALUE.
    M_ASSERT( step > 0 );
    int32_t now = ( (int32_t)new_damaged - d ) / step;
    now = now < 0 ? 0 : ( now > MEAT_SLABS_MAX ? MEAT_SLABS_MAX : now );
    int32_t before = ( (int32_t)old_damaged - d ) / step;
    before = before < 0 ? 0 : ( before > MEAT_SLABS_MAX ? MEAT_SLABS_MAX : before );
    // Subtracting the clamped counts means repeated cuts throw each slab only once in total.
    // Damage that does not cross a step boundary throws none.
    return now > before ? now - before : 0;
}

// Blood springs from the victim's eye line, a unit ahead of its eyes, and
// flies on with the victim's speed.
static int32_t CreateBlood( const neid_t *neid, const entity_t *victim ) {
    // head_tilt is in degrees; it is converted to radians for the sine and cosine of the eye
    // offset.
    const float t = victim->head_tilt * (float)( QUATERNIONS_PI / 180.0 );
    const vec3_t axis = { victim->orientation[ 1 ], victim->orientation[ 2 ], victim->orientation[ 3 ] };
    const angle_axis_t orientation = { victim->orientation[ 0 ], axis };
    // The offset is one unit from the eye, turned by the tilt: sin t along y and -cos t along z in
    // entity space. At tilt 0 it lies straight along -z from the eye.
    const vec3_t local = { victim->eye[ 0 ], victim->eye[ 1 ] + sinf( t ), victim->eye[ 2 ] - cosf( t ) };
    vec3_t turned;
    // Rotating by the body orientation (angle, then axis) turns the local offset into world axes
    // before it is added to the position.
    Vec3RotateByAngleAxis( &orientation, &local, &turned );
    const float position[ 3 ] = { victim->position[ 0 ] + turned.x, victim->position[ 1 ] + turned.y,
                                  victim->position[ 2 ] + turned.z };
    // A victim on the world's last column facing out, or beside a chunk still
    // loading, would bleed where no chunk is to carry the drop: it has none.
    const vec3_t from = { victim->position[ 0 ], victim->position[ 1 ], victim->position[ 2 ] };
    Chunk3d *landing = NULL;
    vec3_t landing_position;
    // Only an unloaded destination stops the blood; any other placement result goes on to spawn
    // it.
    if ( PotentialEntityHasCollisionWrapper( neid->chunk, &from, &turned, ENTITY_TYPE_BLOOD, 0, NULL, &landing,
                                             &landing_position, false, false, NULL, false ) == PLACEMENT_NOT_LOADED ) {
        return SUCCESS;
    }
    // The blood's orientation is the body orientation composed with a rotation of head_tilt about
    // the x axis.
    const angle_axis_t tilt = { victim->head_tilt, { 1.0f, 0.0f, 0.0f } };
    angle_axis_t composed;
    AngleAxisCompose( &orientation, &tilt, &composed );
    const float blood_orientation[ 4 ] = { composed.angle, composed.axis.x, composed.axis.y, composed.axis.z };
    float speed[ 3 ];
    memcpy( speed, victim->speed, sizeof( speed ) );
    neid_t blood;
    int32_t result = SPAWN_RESULT_OK;
    if ( ChunkAddEntity( true, false, ENTITY_TYPE_BLOOD, 0, neid->chunk, position, blood_orientation, speed, &blood,
                         &result ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Declared with printf format checking, so the trace arguments are checked against their format
// strings.
static int32_t DamageTrace( const char *format, ... ) __attribute__( ( format( printf, 1, 2 ) ) );
// With no server log open it reports success, so tracing can never abort damage. A negative
// LogVPrintf result becomes 1.
static int32_t DamageTrace( const char *format, ... ) {
    if ( server.log == NULL ) {
        return SUCCESS;
    }
    va_list arguments;
    va_start( arguments, format );
    const int32_t result = LogVPrintf( server.log, format, arguments );
    va_end( arguments );
    return result < 0 ? 1 : SUCCESS;
}

// Starts a trace line with the tick, the entity reference and the kind name. The outcome line
// written later in EntityReceivePhysicalDamage completes it with a newline. kind indexes
// damage_kind_names, so it must be 0 .. 4.
static int32_t DamageTraceStart( const neid_t *neid, int32_t kind ) {
    MString reference;
    MStringInit( &reference );
    int32_t result = neid_tDumpMString( neid, &reference );
    if ( result == SUCCESS ) {
        result = DamageTrace( "[%6lld] Entity %s received %s damage; ", (long long)server.world.tick,
                              MStringText( &reference ), damage_kind_names[ kind ] );
    }
    // Destroyed on every path, so the reference string is released even when dumping or logging
    // fails.
    MStringDestroy( &reference );
    return result;
}

int32_t EntityReceivePhysicalDamage( const neid_t *neid, int32_t kind, uint16_t points,
                                     simulation_thread_t *context ) {
    entity_t *entity = NeidToEcCore( neid );
    M_ASSERT( EntityCanReceivePhysicalDamage( entity ) );
    const model_subtype_t *model = ServerModelsGetSubtype( entity->type, entity->model_variant );
    int32_t sensitivity = 0;
    // Cut, pierce and bite share the slash sensitivity. Example for burns: burn_damage 200 gives
    // trunc( 200 x 0.015 ) = 3.
    switch ( kind ) {
        case DAMAGE_KIND_CUT:
        case DAMAGE_KIND_PIERCE:
        case DAMAGE_KIND_BITE:
            sensitivity = model->slash_damage;
            break;
        case DAMAGE_KIND_HIT:
            sensitivity = model->hit_damage;
            break;
        case DAMAGE_KIND_BURN:
            sensitivity = (int32_t)( (double)model->burn_damage * DAMAGE_BURN_SCALE );
            break;
        default:
            M_ASSERT( ! "unexpected damage kind" );
            return 1;
    }
    // Burns never bleed, and only entities carrying ENTITY_FLAG_BLOOD do.
    const bool bleeding = ( entity->flags & ENTITY_FLAG_BLOOD ) && kind != DAMAGE_KIND_BURN;
    const bool traced = ( entity->log_level & ENTITY_LOG_DAMAGE ) != 0;
    if ( traced && DamageTraceStart( neid, kind ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Blood is spawned before the damage is added, so a killing blow still bleeds.
    if ( bleeding && CreateBlood( neid, entity ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const bool alive = ( entity->flags & ENTITY_FLAG_ALIVE ) != 0;
    // A hit breaks sleep. An unconscious sentient gets ENTITY_FLAG_CANNOT_SLEEP, and a conscious
    // one that is falling asleep abandons the attempt; this is the same rule as
    // EntityWakeUpOrAbandonSleepingIfNeeded.
    if ( ( entity->flags & ENTITY_FLAG_SENTIENT ) && alive ) {
        if ( !entity->conscious ) {
            entity->flags |= ENTITY_FLAG_CANNOT_SLEEP;
        } else if ( ( entity->flags & ENTITY_FLAG_STARTING_SLEEP ) &&
                    EntityAbandonSleepingAttempt( neid ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    M_ASSERT( entity->damaged <= ATTRIBUTE_MAX_VALUE );
    // The product is computed in 64 bits because 65535 points times a sensitivity can exceed
    // int32. Example: 100 points x 400 = 40000, capped to ATTRIBUTE_MAX_VALUE.
    const int64_t product = (int64_t)points * sensitivity;
    const int32_t amount = product > ATTRIBUTE_MAX_VALUE ? ATTRIBUTE_MAX_VALUE : (int32_t)product;
    // before is kept for the meat count, the death-crossing test and the trace.
    const uint16_t before = entity->damaged;
    entity->damaged = AttributeAdd( before, amount );
    if ( traced &&
         DamageTrace( "%s: %d + ( %d points * %d ) -> %d.\n", alive ? "wounded" : "broken", (int)before,
                      (int)points, (int)sensitivity, (int)entity->damaged ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const int32_t death_level = model->death_level;
    // Only cuts on the three listed types carve meat, and only at or past death_level, so a
    // carcass keeps shedding slabs under further cuts.
    if ( kind == DAMAGE_KIND_CUT && entity->damaged >= death_level &&
         ( entity->type == ENTITY_TYPE_HUMAN || entity->type == ENTITY_TYPE_WILD_SNORKELING ||
           entity->type == ENTITY_TYPE_WOLF ) ) {
        const int32_t slabs = MeatSlabsToThrow( (uint16_t)death_level, before, entity->damaged );
        for ( int32_t i = 0; i < slabs; i++ ) {
            bool spawned = false;
            if ( ChunkAddEntityFountainAboveNeid( neid, ENTITY_TYPE_SLAB_OF_MEAT, &spawned, 0.25f, 0.75f, 1.0f ) !=
                 SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    // A creature that has just been dealt its death blow, and anything now
    // destroyed, has no pain left to show: its death follows in the step.
    if ( ( alive && before < death_level && entity->damaged >= death_level ) ||
         entity->damaged == ATTRIBUTE_MAX_VALUE ) {
        // Registered as updated so the step's post-processing picks the entity up. Returning here
        // means neither the pain sound nor the pain flash follows.
        if ( SimulationThreadRegisterForPostProcessing( context, neid, entity, ENTITY_STATE_UPDATED, NULL ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Corpses and broken things never cry. A burn cries only on steps whose counter has its low
    // six bits clear: for example step 128 cries, step 129 does not.
    if ( !alive || ( kind == DAMAGE_KIND_BURN && ( entity->step_counter & DAMAGE_BURN_CRY_MASK ) != 0 ) ) {
        return SUCCESS;
    }
    const MString *pain = &ServerModelsGet( entity->type )->base_model.pain_sound_filename;
    if ( IssueSound( neid->chunk, entity, MStringText( pain ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( entity->flags & ENTITY_FLAG_INTERACTIVE ) {
        // The pain flash goes to the socket of the player driving this entity.
        if ( InteractiveSocketHudMessage( FindInteractiveSocketByNeid( neid ), 0, NULL, -1, -1, 0, PAIN_HUD_EFFECT,
                                          0 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- Attribute notices ---------------------------------------------------------------------

static uint16_t *AttributeField( entity_t *entity, int32_t attribute, uint16_t **announced ) {
    // Maps an attribute to its value field and, through announced, to the value last shown to the
    // player. Wounded and broken share the damage fields. An unknown attribute returns NULL after
    // the assert.
    switch ( attribute ) {
        case ATTRIBUTE_WOUNDED:
        case ATTRIBUTE_BROKEN:
            *announced = &entity->damaged_announced;
            return &entity->damaged;
        case ATTRIBUTE_POISONED:
            *announced = &entity->poisoned_announced;
            return &entity->poisoned;
        case ATTRIBUTE_HUNGER:
            *announced = &entity->hunger_announced;
            return &entity->hunger;
        case ATTRIBUTE_SLEEPINESS:
            *announced = &entity->sleepy_announced;
            return &entity->sleepy;
        default:
            M_ASSERT( ! "unexpected attribute" );
            return NULL;
    }
}

int32_t PostAttributeModificationMessage( entity_t *entity, int32_t attribute, InteractiveSocket *socket ) {
    uint16_t *announced = NULL;
    const uint16_t *value = AttributeField( entity, attribute, &announced );
    uint32_t maximum = ATTRIBUTE_MAX_VALUE;
    // Wounds are measured against the model's death_level instead of the full range, so their
    // categories scale to the point where the creature dies.
    if ( attribute == ATTRIBUTE_WOUNDED ) {
        maximum = ServerModelsGetSubtype( entity->type, entity->model_variant )->death_level;
        if ( maximum == 0 ) {
            return SUCCESS;
        }
    }
    int32_t old_category = 0;
    int32_t new_category = 0;
    uint8_t old_flag = 0;
    uint8_t new_flag = 0;
    EntityStaticGetAttributeCategory( attribute, *announced, maximum, &old_category, &old_flag );
    EntityStaticGetAttributeCategory( attribute, *value, maximum, &new_category, &new_flag );
    M_ASSERT( old_category >= ATTRIBUTE_CATEGORY_MIN && old_category <= ATTRIBUTE_CATEGORY_MAX );
    M_ASSERT( new_category >= ATTRIBUTE_CATEGORY_MIN && new_category <= ATTRIBUTE_CATEGORY_MAX );
    *announced = *value;
    if ( old_category == new_category || socket == NULL ) {
        return SUCCESS;
    }
    // A notice whose flag is set in the old category and clear in the new one is withdrawn. A new
    // category without a flag posts nothing.
    if ( old_flag && !new_flag && InteractiveSocketHudMessageRemove( socket, ATTRIBUTE_HUD_ANCHOR, attribute ) !=
                                      SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !new_flag ) {
        return SUCCESS;
    }
    MString text;
    MStringInit( &text );
    int32_t result = MStringCopy( &text, EntityStaticGetAttributeCategoryName( attribute, new_category ) );
    if ( result == SUCCESS ) {
        // Capitalises the first non-space character if it is a lowercase ASCII letter: "  abc"
        // becomes "  Abc". An empty string is left as it is.
        char *chars = text.len > 0 ? text.text : NULL;
        for ( int32_t i = 0; chars != NULL && i < text.len; i++ ) {
            if ( chars[ i ] != ' ' ) {
                if ( chars[ i ] >= 'a' && chars[ i ] <= 'z' ) {
                    chars[ i ] = (char)( chars[ i ] - 'a' + 'A' );
                }
                break;
            }
        }
        // Posted under the attribute id at ATTRIBUTE_HUD_ANCHOR, the same key the removal above
        // uses, with a sound chosen from the old and new categories.
        result = InteractiveSocketHudMessage(
            socket, ATTRIBUTE_HUD_ANCHOR, MStringText( &text ),
            EntityStaticGetAttributeChangeSoundId( attribute, old_category, new_category ),
            EntityStaticGetAttributeIcon( attribute ), attribute, 0, 0 );
    }
    MStringDestroy( &text );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t PostLivingAttributeModificationMessages( entity_t *entity, InteractiveSocket *socket ) {
    // Stops at the first failure, so the remaining attributes are not announced by this call.
    for ( int32_t attribute = ATTRIBUTE_MIN; attribute <= ATTRIBUTE_MAX; attribute++ ) {
        if ( PostAttributeModificationMessage( entity, attribute, socket ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- The living pass -------------------------------------------------------------------------

// Whether the daytime lies outside the model's awake period (fractions of a
// day with 11 fractional bits; a period may run across midnight).
static bool OutsideAwakePeriod( const model_subtype_t *model, float daytime ) {
    // Example: daytime 0.5 gives u = 1024. With start 512 and end 1536 it is inside the awake
    // period. With start 1536 and end 512, a period running across midnight, it is outside. When
    // start equals end the second test can never hold, so the entity is never outside.
    const int32_t u = (int32_t)( daytime * 2048.0f );
    if ( model->awake_end > model->awake_start ) {
        return u < model->awake_start || u > model->awake_end;
    }
    return model->awake_end < u && u < model->awake_start;
}

int32_t EntityMustSleep( entity_t *entity, InteractiveSocket *socket ) {
    M_ASSERT( entity->conscious );
    // An entity that is already falling asleep is left to its countdown.
    if ( entity->flags & ENTITY_FLAG_STARTING_SLEEP ) {
        return SUCCESS;
    }
    int32_t category = 0;
    EntityStaticGetAttributeCategory( ATTRIBUTE_SLEEPINESS, entity->sleepy, ATTRIBUTE_MAX_VALUE, &category, NULL );
    const bool upright = entity->body_position == BODY_POSITION_UPRIGHT;
    int32_t minutes = 0;
    switch ( category ) {
        // Category 0 means not tired, so there is nothing to decide.
        case 0:
            return SUCCESS;
        case 1:
            minutes = 40;
            break;
        case 2:
            minutes = 20;
            break;
        case 3:
            minutes = 10;
            break;
        case 4:
            minutes = 5;
            break;
        case 5:
            minutes = upright ? 5 : 1;
            break;
        default:
            M_ASSERT( ! "unexpected sleepiness category" );
            return 1;
    }
    // Only exhaustion fells a creature that stands.
    if ( ( category != 5 && upright ) || !( entity->idle_days > (float)minutes / 1440.0f ) ) {
        return SUCCESS;
    }
    MString text;
    MStringInit( &text );
    // EntityTryToSleep2 writes the success text into text, which is forwarded to the player's
    // console. For a non-player the text is discarded.
    int32_t result = EntityTryToSleep2( entity, &text, socket );
    if ( result == SUCCESS && socket != NULL ) {
        result = InteractiveSocketConsoleLog2( socket, MStringText( &text ) );
    }
    MStringDestroy( &text );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t PhysicsAlive( entity_t *entity, uint16_t elapsed, InteractiveSocket *socket ) {
    const World *world = &server.world;
    const model_subtype_t *model = ServerModelsGetSubtype( entity->type, entity->model_variant );
    const int32_t n = elapsed;
    // Healing is split between wounds and poison in proportion to each. Example: healing 1920 with
    // damaged 3000 and poisoned 1000 heals 1440 wounds and 480 poison. The guard keeps total
    // nonzero.
    if ( world->enable_healing && ( entity->damaged != 0 || entity->poisoned != 0 ) ) {
        const int64_t healing = RateOverTicks( model->healing_rate, n, LIVING_RATE_SCALE );
        const int64_t total = (int64_t)entity->damaged + entity->poisoned;
        // Products are 64-bit, so healing x 32768 cannot overflow. Truncation can leave a point
        // unhealed.
        const int64_t wounds_healed = healing * entity->damaged / total;
        const int64_t poison_healed = healing * entity->poisoned / total;
        entity->damaged = AttributeSubtract( entity->damaged, (int32_t)wounds_healed );
        entity->poisoned = AttributeSubtract( entity->poisoned, (int32_t)poison_healed );
    }
    if ( world->enable_hunger_evolution ) {
        entity->hunger = AttributeAdd( entity->hunger, PerMinuteToPerThrottledTick( model->hunger_rate, n ) );
    }
    entity->stamina = AttributeAdd( entity->stamina, RateOverTicks( model->stamina_regeneration_rate, n,
                                                                    LIVING_RATE_SCALE ) );
    entity->spirit = AttributeAdd( entity->spirit, RateOverTicks( model->spirit_regeneration_rate, n,
                                                                  LIVING_RATE_SCALE ) );
    // While energy_hold is nonzero it decays and the drawn energy stays. Once the hold reaches 0
    // the energy drains. Example for 128 ticks: the hold falls by 491, or the energy by round(
    // 10240 x 128 x 0.015 ) = 19661.
    if ( entity->energy_hold != 0 ) {
        entity->energy_hold = AttributeSubtract( entity->energy_hold,
                                                 RateOverTicks( LIVING_ENERGY_HOLD_RATE, n, LIVING_RATE_SCALE ) );
    } else {
        const int64_t released = (int64_t)( (double)LIVING_ENERGY_RELEASE_RATE * n * LIVING_RATE_SCALE + 0.5 );
        // Energy is clamped at 0 rather than going negative.
        entity->energy = entity->energy > released ? (int32_t)( entity->energy - released ) : 0;
    }
    // Sleepiness and the decision to sleep apply only to sentient entities.
    if ( !( entity->flags & ENTITY_FLAG_SENTIENT ) ) {
        return SUCCESS;
    }
    if ( entity->conscious ) {
        int32_t gain = RateOverTicks( model->sleepy_increase_rate, n, LIVING_RATE_SCALE );
        // Outside the awake period sleepiness grows twice as fast, capped at ATTRIBUTE_MAX_VALUE.
        if ( OutsideAwakePeriod( model, world->daytime ) ) {
            gain = gain * 2 > ATTRIBUTE_MAX_VALUE ? ATTRIBUTE_MAX_VALUE : gain * 2;
        }
        entity->sleepy = AttributeAdd( entity->sleepy, gain );
        if ( EntityMustSleep( entity, socket ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // An unconscious entity rests instead, and its sleepiness falls by the model's decrease rate.
    const int32_t rest = RateOverTicks( model->sleepy_decrease_rate, n, LIVING_RATE_SCALE );
    if ( entity->sleepy <= rest ) {
        entity->sleepy = 0;
        entity->flags |= ENTITY_FLAG_CANNOT_SLEEP;  // rested: it wakes at its next step
    } else {
        entity->sleepy = (uint16_t)( entity->sleepy - rest );
    }
    return SUCCESS;
}

// --- Death --------------------------------------------------------------------------------------

int32_t EntityDie( simulation_thread_t *context, const neid_t *neid ) {
    (void)context;
    entity_t *entity = NeidToEcCore( neid );
    const MString *sound = &ServerModelsGet( entity->type )->base_model.death_sound_filename;
    // The death sound plays and the player link is dropped before any flag changes.
    if ( IssueSound( neid->chunk, entity, MStringText( sound ) ) != SUCCESS ||
         EntityModifyRemoveFlagInteractive( neid, MAKE_NON_INTERACTIVE_ON_DEATH ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A plant lives without being sentient: only what is loses its mind.
    if ( ( entity->flags & ENTITY_FLAG_SENTIENT ) && EntityModifyRemoveFlag( neid, ENTITY_FLAG_SENTIENT ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( EntityModifyRemoveFlag( neid, ENTITY_FLAG_ALIVE ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Registered so the changed flags reach the step's post-processing, after which EntityFallDown
    // lays the body down.
    entity->latest_state_modification |= ENTITY_STATE_UPDATED | ENTITY_STATE_TO_REGISTER;
    if ( EntityFallDown( neid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Spawns count entities of one type in a fountain above the entity, between min_distance and
// max_distance. The first failing spawn stops the loop.
static int32_t ThrowParts( const neid_t *neid, int32_t type, int32_t count, float min_distance, float max_distance,
                           float height ) {
    for ( int32_t i = 0; i < count; i++ ) {
        bool spawned = false;
        if ( ChunkAddEntityFountainAboveNeid( neid, type, &spawned, min_distance, max_distance, height ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t PhysicsDeath( simulation_thread_t *context, const neid_t *neid ) {
    entity_t *entity = NeidToEcCore( neid );
    // An entity already marked for removal was handled by an earlier call.
    if ( entity->latest_state_modification & ENTITY_STATE_REMOVE ) {
        return SUCCESS;
    }
    bool died = false;
    bool removed = false;
    if ( entity->flags & ENTITY_FLAG_ALIVE ) {
        const int32_t death_level = ServerModelsGetSubtype( entity->type, entity->model_variant )->death_level;
        // Death by poison or hunger needs the full ATTRIBUTE_MAX_VALUE, while wounds need only
        // death_level.
        if ( entity->damaged >= death_level || entity->poisoned == ATTRIBUTE_MAX_VALUE ||
             entity->hunger == ATTRIBUTE_MAX_VALUE ) {
            if ( EntityDie( context, neid ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            died = true;
            // A killing blow that also maxed the damage both kills and removes.
            removed = entity->damaged == ATTRIBUTE_MAX_VALUE;
        } else {
            M_ASSERT( entity->damaged != ATTRIBUTE_MAX_VALUE );
            return SUCCESS;
        }
    } else {
        // A corpse or object is removed only when its damage reaches the maximum.
        removed = entity->damaged == ATTRIBUTE_MAX_VALUE;
    }
    if ( removed ) {
        entity->latest_state_modification |= ENTITY_STATE_REMOVE | ENTITY_STATE_TO_REGISTER;
    }
    // A corpse that was not just killed and is not being removed has nothing more to do. A fresh
    // death without removal still splashes fire and throws tree parts below.
    if ( !died && !removed ) {
        return SUCCESS;
    }
    if ( entity->flags & ENTITY_FLAG_ENERGY_CONTAINER ) {
        // The budget is energy / 256. For example, 51200 energy gives 200.
        if ( living_splash_fire( context, neid, ENERGY_SPLASH_RADIUS, entity->energy / ENERGY_SPLASH_BUDGET_DIVISOR ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( entity->type == ENTITY_TYPE_TREE ) {
        // Logs land 0.5 .. 2.5 away and branches 1.5 .. 5.5 away, both thrown with height -3.
        if ( ThrowParts( neid, ENTITY_TYPE_LOG, TREE_LOGS, 0.5f, 2.5f, -3.0f ) != SUCCESS ||
             ThrowParts( neid, ENTITY_TYPE_BRANCH, TREE_BRANCHES, 1.5f, 5.5f, -3.0f ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( removed ) {
        // The fire that burns on it goes with it.
        if ( EntityRemoveFire( context, entity ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}
