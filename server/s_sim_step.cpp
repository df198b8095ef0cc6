/*
 * Runs one simulation step of one entity. It counts the ticks since the entity's last step and its
 * last slow-phase step, then runs player input, script events, the living, heat, walking and
 * free-motion processes in a fixed order. StabilityAndSupport then decides whether the entity may
 * rest in the stable list and which support link holds it there. HasNormalForce and the support
 * checks use the thread context's ignore list and neighbourhood. A failure pushes a trace entry
 * and returns 1 at once, so the entity's tick clocks are not advanced.
 */
#include "s_sim_step.h"

#include <algorithm>
#include <cstring>

#include "cs_envelope.h"
#include "cs_error.h"
#include "cs_mstring.h"
#include "s_ai.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_server_model.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_hands.h"
#include "s_sim_heat.h"
#include "s_sim_living.h"
#include "s_sim_sleep.h"
#include "s_sim_solid.h"
#include "s_sim_walking.h"

static const error_module_t error_module[] = { "server\\s_sim_step.cpp" };

// Pushes a trace record naming the function and returns 1, so callers report and propagate a
// failure in one statement.
static int32_t Fail( const char *function ) {
    ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, function );
    return 1;
}

int32_t EntityProcessEventWrapper( InteractiveSocket *socket, const neid_t *neid, simulation_thread_t *context,
                                   int32_t event ) {
    // The handler may write text into this string; it is destroyed on every exit path, both
    // failures included.
    MString text;
    MStringInit( &text );
    if ( EntityProcessEvent( neid, event, NULL, &text, context ) != SUCCESS ) {
        MStringDestroy( &text );
        return Fail( "EntityProcessEventWrapper" );
    }
    // The text reaches a console only when there is a socket; an empty text sends nothing.
    if ( socket != NULL && !MStringIsEmpty( &text ) &&
         InteractiveSocketConsoleLog2( socket, MStringText( &text ) ) != SUCCESS ) {
        MStringDestroy( &text );
        return Fail( "EntityProcessEventWrapper" );
    }
    MStringDestroy( &text );
    return SUCCESS;
}

int32_t HasNormalForce( simulation_thread_t *context, entity_t *entity, vec3_t *probe, bool *has_normal_force ) {
    // The list is reset to hold only this entity, so the query below does not count the body as
    // standing on itself; earlier contents from the same context are discarded.
    MArrayEmpty( &context->ignore_list );
    if ( MArrayAppend( &context->ignore_list, &entity ) != SUCCESS ) {
        return Fail( "HasNormalForce" );
    }
    // The body's kept envelope (built once while it keeps its pose).
    const envelope_t envelope = EntityBodyEnvelope( entity )->envelope;
    *probe = vec3_t{ entity->position[ 0 ] + 16.0f + entity->contact_offset[ 0 ],
                     entity->position[ 1 ] + 16.0f + entity->contact_offset[ 1 ],
                     entity->position[ 2 ] + 16.0f + entity->contact_offset[ 2 ] };
    // The contact point is the position plus 16 plus contact_offset on each axis. For example,
    // position (0, 10, 0) with zero offset gives probe (16, 26, 16) and a lowered point at y
    // 25.895. Any result other than PLACEMENT_FREE there counts as ground.
    const vec3_t lowered = { probe->x, probe->y - NORMAL_FORCE_PROBE_DEPTH, probe->z };
    *has_normal_force = PotentialEntityHasCollision( context->neighbourhood, &envelope, &lowered,
                                                     &context->ignore_list ) != PLACEMENT_FREE;
    return SUCCESS;
}

static bool HasBindingParentLink( const entity_t *entity ) {
    for ( int32_t i = 0; i < MArraySize( &entity->parent_links ); i++ ) {
        if ( MARRAY_AT( &entity->parent_links, entity_link_t, i ).type & LINKS_BINDING ) {
            return true;
        }
    }
    return false;
}

static bool HasSupportLink( const entity_t *entity ) {
    for ( int32_t i = 0; i < MArraySize( &entity->parent_links ); i++ ) {
        // Either support kind counts: a link to another body or to a terrain block.
        if ( MARRAY_AT( &entity->parent_links, entity_link_t, i ).type & ( LINK_SUPPORT | LINK_SUPPORT_TERRAIN ) ) {
            return true;
        }
    }
    return false;
}

static void MarkChangeToStable( entity_t *entity ) {
    entity->latest_state_modification |= ENTITY_STATE_CHANGE_TO_STABLE | ENTITY_STATE_TO_REGISTER;
}

// Whether the entity may rest in the stable list, and what holds it there.
static int32_t StabilityAndSupport( const neid_t *neid, entity_t *entity, simulation_thread_t *context,
                                    bool free_moving, bool moved_freely, const vec3_t &motion,
                                    const complex_collision_info_t &hit ) {
    // A volatile entity is a candidate through CAP_STABLE. An entity in any other list is a
    // candidate only with gravity and no support link yet.
    const bool is_volatile = neid->list == NEID_LIST_VOLATILE;
    const bool candidate = is_volatile ? ( entity->capabilities & CAP_STABLE ) != 0
                                       : ( !HasSupportLink( entity ) && entity->gravity );
    if ( !candidate ) {
        return SUCCESS;
    }
    if ( !free_moving ) {
        // A carried body rests when everything that carries it rests.
        if ( !is_volatile ) {
            return SUCCESS;
        }
        // For a carried volatile body, a single binding parent whose multilink does not report
        // NEID_LIST_STABLE keeps it volatile this step.
        for ( int32_t i = 0; i < MArraySize( &entity->parent_links ); i++ ) {
            const entity_link_t *link = &MARRAY_AT( &entity->parent_links, entity_link_t, i );
            if ( ( link->type & LINKS_BINDING ) && MultilinkIsToStable( &link->multilink ) != NEID_LIST_STABLE ) {
                return SUCCESS;
            }
        }
    }
    // A state change from this step or any nonzero motion component means the entity is not at
    // rest, so nothing is marked.
    if ( entity->latest_state_modification != 0 || motion.x != 0.0f || motion.y != 0.0f || motion.z != 0.0f ) {
        return SUCCESS;
    }
    // Without free motion there is no collision to inspect, so the entity is marked straight away;
    // the assert expects only a carried body here.
    if ( !moved_freely ) {
        M_ASSERT( !free_moving );
        MarkChangeToStable( entity );
        return SUCCESS;
    }
    if ( !entity->gravity ) {
        // A weightless body that something stops (one spawned into rock that
        // cannot get out) is not at rest: it stays where it is checked.
        if ( hit.type == COMPLEX_COLLISION_TYPE_NONE ) {
            MarkChangeToStable( entity );
        }
        return SUCCESS;
    }
    // With gravity, a body that moved and hit nothing is still falling and stays in its list.
    if ( hit.type == COMPLEX_COLLISION_TYPE_NONE ) {
        return SUCCESS;
    }
    // A support link from the body below is made only when that body is itself stable, and only a
    // volatile lander is marked. A living sentient body below is woken or its sleep abandoned
    // either way.
    if ( hit.type == COMPLEX_COLLISION_TYPE_ENTITY ) {
        const neid_t below = hit.neid;
        entity_t *below_entity = NeidToEcCore( &below );
        if ( below.list == NEID_LIST_STABLE ) {
            if ( EntityLinkCreateBetween( context, &below, neid, LINK_SUPPORT, -1 ) != SUCCESS ) {
                return Fail( "EntityAddSupportLink" );
            }
            if ( is_volatile ) {
                MarkChangeToStable( entity );
            }
        }
        if ( ( below_entity->flags & ENTITY_FLAG_SENTIENT ) && ( below_entity->flags & ENTITY_FLAG_ALIVE ) &&
             EntityWakeUpOrAbandonSleepingIfNeeded( &below ) != SUCCESS ) {
            return Fail( "EntityOnBeingASupport" );
        }
        return SUCCESS;
    }
    // The hit block's chunk is used only for an index inside the neighbourhood. Out of range or
    // unloaded, no terrain link is made, but a volatile body is still marked stable.
    Chunk3d *block_chunk =
        hit.neighbour_idx >= 0 && hit.neighbour_idx < CHUNK3D_NEIGHBOURHOOD ? context->neighbourhood[ hit.neighbour_idx ]
                                                                           : NULL;
    if ( CollisionChunkIsLoaded( block_chunk ) && hit.block_idx >= 0 ) {
        if ( EntityLinkCreateWithTerrainParent( block_chunk, hit.block_idx, neid, LINK_SUPPORT_TERRAIN, -1 ) !=
             SUCCESS ) {
            return Fail( "EntityAddSupportLink" );
        }
    }
    if ( is_volatile ) {
        MarkChangeToStable( entity );
    }
    return SUCCESS;
}

// The ticks from earlier to later, as the clocks of a saved entity and of the
// world (both read from a file) give them: 0 when the entity's clock is ahead
// of the world's, and never past the int64 range, whatever the two hold.
static int64_t TicksSince( int64_t later, int64_t earlier ) {
    if ( later <= earlier ) {
        return 0;
    }
    // Subtracting as unsigned keeps the difference defined. For example, later INT64_MAX and
    // earlier INT64_MIN differ by 2^64-1, which is clamped to INT64_MAX.
    const uint64_t ticks = (uint64_t)later - (uint64_t)earlier;
    return ticks > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)ticks;
}

int32_t EntitySimulate( const neid_t *neid, entity_t *entity, simulation_thread_t *context ) {
    const int64_t tick = server.world.tick;
    const uint64_t flags = entity->flags;
    // A last tick of 0 marks an entity never simulated: its first step uses dt 1 and starts the
    // slow clock at the current tick.
    const bool first_step = entity->last_simulation_tick == 0;
    entity->step_counter++;
    // phase is 0 only when the counter's low seven bits are zero, for example at 128 and 256.
    const int32_t phase = entity->step_counter & ENTITY_SLOW_STEP_MASK;
    int64_t dt = 1;
    uint32_t dt_alive = 1;
    if ( first_step ) {
        entity->last_slow_simulation_tick = tick;
    } else {
        dt = TicksSince( tick, entity->last_simulation_tick );
        dt_alive = (uint32_t)TicksSince( tick, entity->last_slow_simulation_tick );
    }

    // 2. The player's motion input or replay (AIInteractive), then its hand
    // triggers (InteractiveSocketUserAction).
    InteractiveSocket *socket = NULL;
    if ( flags & ENTITY_FLAG_INTERACTIVE ) {
        // An interactive entity is expected to have a socket; for every other entity socket stays
        // NULL, so event text goes to no console.
        socket = FindInteractiveSocketByNeid( neid );
        M_ASSERT( socket != NULL );
        if ( AIInteractive( socket, neid ) != SUCCESS ) {
            return Fail( "EntitySimulate" );
        }
        if ( InteractiveSocketUserAction( socket, neid, context ) != SUCCESS ) {
            return Fail( "EntitySimulate" );
        }
    }

    if ( flags & ENTITY_FLAG_SENTIENT ) {
        // Event 0 runs on the first step only. Event 1 runs on slow-phase steps, and only when its
        // handler entry is not -1.
        if ( first_step && EntityProcessEventWrapper( socket, neid, context, 0 ) != SUCCESS ) {
            return Fail( "EntitySimulate" );
        }
        if ( entity->event_handlers[ 1 ] != -1 && phase == 0 &&
             EntityProcessEventWrapper( socket, neid, context, 1 ) != SUCCESS ) {
            return Fail( "EntitySimulate" );
        }
        // The entity's script threads for dt ticks.
        if ( EntityExecuteVmInstructions( socket, neid, NULL, context, dt ) != SUCCESS ) {
            return Fail( "EntitySimulate" );
        }
        // A sleeper woken meanwhile (rested, something landed on it, a
        // sound) gets up here.
        if ( !entity->conscious && ( entity->flags & ENTITY_FLAG_CANNOT_SLEEP ) &&
             EntityMakeAwake( neid, entity, socket ) != SUCCESS ) {
            return Fail( "EntitySimulate" );
        }
        // min( dt, 65535 ): a chunk reloaded after a long absence empties them.
        EntityHandBusyTicksElapse( entity, dt );
        // A walking actor's idle days and sleep countdown.
        if ( flags & ENTITY_FLAG_ACTOR_WALK ) {
            EntitySleepCountdown( entity, dt );
        }
    }

    // 4. Living attributes on the entity's slow phase for dt_alive ticks
    // (PhysicsAlive), then, while conscious, their messages
    // (PostLivingAttributeModificationMessages).
    if ( flags & ENTITY_FLAG_ALIVE ) {
        M_ASSERT( !( flags & ENTITY_FLAG_DECORATIVE ) );
        // PhysicsAlive runs only on the slow phase, given every tick since the last slow step, so
        // the ticks between slow steps are caught up rather than dropped.
        if ( phase == 0 && PhysicsAlive( entity, ElapsedTicksForPass( dt_alive ), socket ) != SUCCESS ) {
            return Fail( "EntitySimulate" );
        }
        if ( entity->conscious && PostLivingAttributeModificationMessages( entity, socket ) != SUCCESS ) {
            return Fail( "PostLivingAttributeModificationMessages" );
        }
    }
    // 5. Heat exchange and fire for dt ticks (PhysicsCorporal), unless
    // decorative. A long absence catches up as 65535 ticks, not as its low
    // 16 bits.
    if ( !( flags & ENTITY_FLAG_DECORATIVE ) &&
         PhysicsCorporal( context, neid, (uint16_t)std::min<int64_t>( dt, 65535 ) ) != SUCCESS ) {
        return Fail( "EntitySimulate" );
    }

    // Link state is read once here. Links that CreateJoinLinks or StabilityAndSupport add later in
    // this step take effect from the next step.
    const bool free_moving = !HasBindingParentLink( entity );
    const bool conscious = entity->conscious != 0;
    const bool supported = HasSupportLink( entity );
    vec3_t motion = { 0.0f, 0.0f, 0.0f };
    float turn = 0.0f;
    bool normal_force = false;
    if ( free_moving ) {
        // An entity already in the stable list skips the probe and walking; the assert expects no
        // walking actor to rest there.
        if ( neid->list == NEID_LIST_STABLE ) {
            M_ASSERT( !( flags & ENTITY_FLAG_ACTOR_WALK ) );
        } else {
            SleepSliceEnter( &server.world, SLEEP_SLICE_WALKING );
            vec3_t probe;
            if ( HasNormalForce( context, entity, &probe, &normal_force ) != SUCCESS ) {
                return Fail( "EntitySimulate" );
            }
            // 7. A walking actor walks: it may fill the motion vector and
            // the turn angle.
            if ( ( flags & ENTITY_FLAG_ACTOR_WALK ) &&
                 PhysicsWalking( context, socket, neid, &motion, &turn, normal_force, &probe ) != SUCCESS ) {
                return Fail( "EntitySimulate" );
            }
            SleepSliceLeave( &server.world );
        }
    }

    if ( ( flags & ENTITY_FLAG_ENERGY_CONTAINER ) && free_moving ) {
        // The decay is per step, not per tick, and applies only while nothing carries the
        // container.
        entity->damaged = AttributeAdd( entity->damaged, ENERGY_CONTAINER_DECAY_PER_STEP );
    }
    if ( flags & ENTITY_FLAG_TEMPORARY ) {
        M_ASSERT( entity->type >= ENTITY__TYPE_MIN && entity->type <= ENTITY__TYPE_MAX );
        // max_age in milliseconds divided by 15 ms per tick. For example, 30000 ms gives 2000
        // ticks, so a body created at tick 1000 is set to full damage once the world passes tick
        // 3000.
        const int64_t lifetime = ServerModelsGetSubtype( entity->type, entity->model_variant )->max_age /
                                 MILLISECONDS_PER_TICK;
        // Against the world's clock, which a load keeps in range: the
        // entity's own creation tick comes from the file as it is.
        if ( entity->creation_tick < tick - lifetime ) {
            entity->damaged = ATTRIBUTE_MAX_VALUE;
        }
    }
    if ( first_step && ( entity->flags & ENTITY_FLAG_CREATE_JOIN_LINKS_ON_FIRST_SIMULATION ) &&
         CreateJoinLinks( context, neid ) != SUCCESS ) {
        return Fail( "EntitySimulate" );
    }

    bool moved_freely = false;
    // No hit unless free motion fills it in; StabilityAndSupport reads it even when the entity did
    // not move.
    complex_collision_info_t hit = { COMPLEX_COLLISION_TYPE_NONE, -1, -1, { NULL, -1, 0 } };
    if ( free_moving ) {
        SleepSliceEnter( &server.world, SLEEP_SLICE_FREE_MOTION );
        // An unconscious free body falls over before it moves.
        if ( !conscious && EntityFallDown( neid ) != SUCCESS ) {
            return Fail( "EntitySimulate" );
        }
        // A supported body skips free motion, so moved_freely stays false.
        if ( !supported ) {
            if ( PhysicsMotionFreeMoving( context, neid, socket, &motion, turn, normal_force, &hit ) != SUCCESS ) {
                return Fail( "EntitySimulate" );
            }
            moved_freely = true;
        }
        SleepSliceLeave( &server.world );
    }

    // 12. Death (PhysicsDeath).
    if ( PhysicsDeath( context, neid ) != SUCCESS ) {
        return Fail( "EntitySimulate" );
    }

    if ( StabilityAndSupport( neid, entity, context, free_moving, moved_freely, motion, hit ) != SUCCESS ) {
        return Fail( "EntitySimulate" );
    }

    // Both clocks advance only after every part has succeeded. The slow clock moves only on the
    // slow phase, matching when PhysicsAlive ran.
    entity->last_simulation_tick = tick;
    if ( phase == 0 ) {
        entity->last_slow_simulation_tick = tick;
    }
    // Every successful step registers the entity with state 0 for post-processing.
    if ( SimulationThreadRegisterForPostProcessing( context, neid, entity, 0, NULL ) != SUCCESS ) {
        return Fail( "EntitySimulate" );
    }
    return SUCCESS;
}
