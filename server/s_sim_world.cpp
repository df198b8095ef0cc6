#include "s_sim_world.h"

#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_mutex_array.h"
#include "s_chunk_sounds.h"
#include "s_entity_link.h"
#include "s_entity_queries.h"
#include "s_game_saver.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_sleep.h"
#include "s_sim_step.h"
#include "s_sim_terrain.h"
#include "s_vision.h"

static const error_module_t error_module[] = { "server\\s_sim_world.cpp" };

static int32_t Fail( const char *function ) {
    ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, function );
    return 1;
}

// --- Exclusion with the saver's generation -----------------------------------------------

// How often this thread holds the lock; the numbered mutex counts too, but
// a suspend must know how many unlocks give it back.
static thread_local int32_t simulation_lock_depth = 0;

void WorldSimulationLock( void ) {
    MutexLock( MUTEX_WORLD_SIMULATION );
    simulation_lock_depth++;
}

void WorldSimulationUnlock( void ) {
    M_ASSERT( simulation_lock_depth > 0 );
    simulation_lock_depth--;
    MutexUnlock( MUTEX_WORLD_SIMULATION );
}

int32_t WorldSimulationLockSuspend( void ) {
    const int32_t depth = simulation_lock_depth;
    for ( int32_t i = 0; i < depth; i++ ) {
        WorldSimulationUnlock();
    }
    return depth;
}

void WorldSimulationLockResume( int32_t depth ) {
    for ( int32_t i = 0; i < depth; i++ ) {
        WorldSimulationLock();
    }
}

// --- Clock and periods ---------------------------------------------------------------

float AmbientTemperatureOfDaytime( float daytime ) {
    float d = fabsf( daytime - DAYTIME_COLDEST );
    if ( d > 0.5f ) {
        d = 1.0f - d;
    }
    return AMBIENT_TEMPERATURE_COLDEST + AMBIENT_TEMPERATURE_SLOPE * d;
}

void WorldAdvanceDayClock( World *world ) {
    world->daytime += (float)world->tick_increment * DAYTIME_PER_TICK;
    if ( world->daytime >= 1.0f ) {
        world->day += 1;
        world->daytime -= 1.0f;
    } else if ( world->daytime < 0.0f ) {
        world->daytime = 0.0f;
    }
    world->ambient_temperature = AmbientTemperatureOfDaytime( world->daytime );
}

int32_t ChunkSimulationStagger( const ucid_t *ucid ) {
    // cy is not masked: each layer of chunks shifts the terrain phase by 64.
    return ( ucid->cx & 7 ) + 8 * ( ucid->cz & 7 ) + 64 * (int32_t)ucid->cy;
}

// Whether the pass whose step counter is counter falls on the period's
// phase for stagger s.
static bool IsPhase( int32_t counter, int32_t s, uint32_t mask ) {
    // Unsigned: the counter may wrap in a very long game.
    return ( ( (uint32_t)counter + (uint32_t)s ) & mask ) == 0;
}

float ChunkTerrainPhysicsElapsedSeconds( const chunk_date_t *last, int32_t day, float daytime ) {
    if ( last->day == 0 && last->daytime == 0.0f ) {
        return TERRAIN_PHYSICS_FIRST_RUN_SECONDS;
    }
    return ( (float)(uint32_t)( (uint32_t)day - last->day ) + ( daytime - last->daytime ) ) * SECONDS_PER_DAY;
}

int32_t ChunkTerrainPhysics( simulation_thread_t *context, Chunk3d *chunk ) {
    const World *world = &server.world;
    const float elapsed = ChunkTerrainPhysicsElapsedSeconds( &chunk->persistent.last_simulation_date, world->day,
                                                             world->daytime );
    chunk->persistent.last_simulation_date = { (uint32_t)world->day, world->daytime };
    // The water, then the heat, of the neighbourhood's centre.
    M_ASSERT( context->neighbourhood[ CHUNK3D_SELF_SLOT ] == chunk );
    if ( TerrainPhysicsStep( context->neighbourhood, elapsed ) != SUCCESS ) {
        return Fail( "ChunkTerrainPhysics" );
    }
    return SUCCESS;
}

// --- Sounds and messages ---------------------------------------------------------------

int32_t ActiveContextAddAiSoundEvent( ActiveContext *active_context, const ai_sound_event_t *event ) {
    M_ASSERT( active_context->ai_sound_events != NULL );
    if ( MArrayAppend( active_context->ai_sound_events, event ) != SUCCESS ) {
        return Fail( "ActiveContextAddAiSoundEvent" );
    }
    return SUCCESS;
}

int32_t ChunkRegisterSoundEvents( ActiveContext *active_context, Chunk3d *chunk ) {
    MArray *handles = &chunk->persistent.sound_handles;
    for ( int32_t i = 0; i < MArraySize( handles ); i++ ) {
        sound_handle_t *handle = &MARRAY_AT( handles, sound_handle_t, i );
        if ( !handle->added ) {
            continue;
        }
        const ai_sound_event_t event = { chunk->ucid.cx * 16 + ( (int32_t)handle->position[ 0 ] & 255 ),
                                         chunk->ucid.cy * 16 + ( (int32_t)handle->position[ 1 ] & 255 ),
                                         chunk->ucid.cz * 16 + ( (int32_t)handle->position[ 2 ] & 255 ),
                                         handle->snd };
        if ( ActiveContextAddAiSoundEvent( active_context, &event ) != SUCCESS ) {
            return Fail( "ChunkRegisterSoundEvents" );
        }
        // A looping sound (a creature's background noise) goes on being heard.
        if ( !handle->loop ) {
            handle->added = 0;
        }
    }
    return SUCCESS;
}

int32_t InteractiveSocketDeathMessageAndMenu( InteractiveSocket *socket ) {
    // The death menu joins here with the players' menus.
    if ( InteractiveSocketConsoleLog2( socket, DEATH_TEXT ) != SUCCESS ) {
        return Fail( "InteractiveSocketDeathMessageAndMenu" );
    }
    return SUCCESS;
}

// --- The player's senses ----------------------------------------------------------------
//
// Vision and hearing fill these three; each is one call from the pass.

// The player's body changed: rebuild the real-sensor chunk list from the
// loaded inner chunks and clear the HUD messages of the old body.
static int32_t WorldSimulateVisionReset( InteractiveSocket *socket ) {
    if ( InteractiveSocketRealSensorClearAllChunks( socket ) != SUCCESS ||
         InteractiveSocketHudMessageClear( socket ) != SUCCESS ) {
        return Fail( "WorldSimulateVisionReset" );
    }
    return SUCCESS;
}

// The body changed chunk: drop the sensor data of the chunks that leave the view.
// The client keeps the view of the last vision sent until the next one
// reaches it. A first move lists what leaves that view, and the next vision
// sends whole what is new against it. A second move before that vision (the
// body sleeps, and is carried on) could bring back a chunk the first move
// told the client to drop, which that comparison would not send again: the
// whole view goes instead.
static int32_t WorldSimulateViewMoved( InteractiveSocket *socket ) {
    socket_vision_t *vision = &socket->vision;
    const ucid_t *last = &vision->vision_last_sent_ucid;
    const bool behind = last->cx >= 0 && last->cy >= 0 && last->cz >= 0 && last->m >= 0 &&
                        !UcidIsEqual( last, &socket->active_context_p->center_ucid );
    if ( behind ) {
        if ( InteractiveSocketRealSensorClearAllChunks( socket ) != SUCCESS ) {
            return Fail( "WorldSimulateViewMoved" );
        }
        vision->whole_pending = 1;
        return SUCCESS;
    }
    if ( InteractiveSocketRealSensorClearOldChunks( socket ) != SUCCESS ) {
        return Fail( "WorldSimulateViewMoved" );
    }
    return SUCCESS;
}

// What a conscious player with eyes or ears sees and hears this pass; the
// context is set on the centre cell.
static int32_t WorldSimulateSenses( simulation_thread_t *context, InteractiveSocket *socket, bool reset ) {
    const neid_t monster = socket->monster_neid;
    if ( RealSensorVisionAndHearing( socket, &monster, context, reset ) != SUCCESS ) {
        return Fail( "WorldSimulateSenses" );
    }
    return SUCCESS;
}

// --- Chunks ---------------------------------------------------------------------------

// The 27 cells around a cell, in neighbour order (dx + 3 dy + 9 dz + 13).
static const int32_t neighbour_cell_offsets[ CHUNK3D_NEIGHBOURHOOD ] = {
    -91, -90, -89, -82, -81, -80, -73, -72, -71, -10, -9, -8, -1, 0, 1, 8, 9, 10, 71, 72, 73, 80, 81, 82, 89, 90, 91,
};

void SimulationThreadSetNeighbourhood( simulation_thread_t *context, int32_t cell, InteractiveSocket *socket ) {
    Chunk3d *const *cells = socket->active_context_p->chunks;
    M_ASSERT( cell - 91 >= 0 && cell + 91 < ACTIVE_TOTAL_CUBE_SIZE );
    context->center = cells[ cell ];
    for ( int32_t n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
        context->neighbourhood[ n ] = cells[ cell + neighbour_cell_offsets[ n ] ];
    }
}

// Steps the entities of one list of the chunk; the size is read again at
// every index, so that an entity appended by an earlier step is stepped too.
static int32_t ChunkSimulateList( simulation_thread_t *context, Chunk3d *chunk, uint8_t list ) {
    const int64_t tick = server.world.tick;
    MArray *entities = list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities
                                                : &chunk->persistent.volatile_entities;
    for ( int32_t i = 0; i < MArraySize( entities ); i++ ) {
        entity_t *entity = MARRAY_AT( entities, entity_t *, i );
        // A chunk in two players' cubes is walked twice a pass; its
        // entities step once.
        if ( entity->last_simulation_tick == tick ) {
            continue;
        }
        const neid_t neid = { chunk, i, list };
        if ( EntitySimulate( &neid, entity, context ) != SUCCESS ) {
            return 1;
        }
    }
    return SUCCESS;
}

int32_t ChunkSimulate( simulation_thread_t *context, InteractiveSocket *socket ) {
    Chunk3d *chunk = context->center;
    if ( chunk == NULL ) {
        return SUCCESS;
    }
    const World *world = &server.world;
    const int32_t s = ChunkSimulationStagger( &chunk->ucid );
    if ( IsPhase( world->simulated_tick_count, s, TERRAIN_PHYSICS_PERIOD_MASK ) &&
         ChunkTerrainPhysics( context, chunk ) != SUCCESS ) {
        return Fail( "ChunkSimulate" );
    }
    if ( ChunkRemoveObsoleteSoundEvents( chunk ) != SUCCESS ) {
        return Fail( "ChunkSimulate" );
    }
    M_ASSERT( chunk->ucid.m == 0 );
    if ( ChunkSimulateList( context, chunk, NEID_LIST_VOLATILE ) != SUCCESS ) {
        return Fail( "ChunkSimulate" );
    }
    if ( IsPhase( world->simulated_tick_count, s, STABLE_LIST_PERIOD_MASK ) &&
         ChunkSimulateList( context, chunk, NEID_LIST_STABLE ) != SUCCESS ) {
        return Fail( "ChunkSimulate" );
    }
    if ( SimulationThreadPostProcessing( context, socket ) != SUCCESS ) {
        return Fail( "ChunkSimulate" );
    }
    return SUCCESS;
}

// --- The pass -------------------------------------------------------------------------

// The 343 inner chunks of the connection's context, k (z) outermost, and the
// sounds they made. Under the exclusion with the saver's generation.
static int32_t WorldSimulateCells( simulation_thread_t *context, InteractiveSocket *socket ) {
    ActiveContext *active_context = socket->active_context_p;
    // Another player's context that let go of a chunk this one still holds
    // (it moved away, or its player died) took the chunk's relations offline
    // with it: they come back online before anything here steps on them.
    for ( int32_t k = SIM_CELL_FIRST; k <= SIM_CELL_LAST; k++ ) {
        for ( int32_t j = SIM_CELL_FIRST; j <= SIM_CELL_LAST; j++ ) {
            for ( int32_t i = SIM_CELL_FIRST; i <= SIM_CELL_LAST; i++ ) {
                Chunk3d *chunk =
                    active_context->chunks[ i + ACTIVE_CUBE_SIDE * j + ACTIVE_CUBE_SIDE * ACTIVE_CUBE_SIDE * k ];
                if ( chunk != NULL && !( chunk->flags & CHUNK_FLAG_LINKS_ONLINE ) ) {
                    Chunk3dConvertLinksToOnline( chunk );
                }
            }
        }
    }
    for ( int32_t k = SIM_CELL_FIRST; k <= SIM_CELL_LAST; k++ ) {
        for ( int32_t j = SIM_CELL_FIRST; j <= SIM_CELL_LAST; j++ ) {
            for ( int32_t i = SIM_CELL_FIRST; i <= SIM_CELL_LAST; i++ ) {
                const int32_t cell = i + ACTIVE_CUBE_SIDE * j + ACTIVE_CUBE_SIDE * ACTIVE_CUBE_SIDE * k;
                SimulationThreadSetNeighbourhood( context, cell, socket );
                if ( ChunkSimulate( context, socket ) != SUCCESS ) {
                    return 1;
                }
                Chunk3d *chunk = active_context->chunks[ cell ];
                if ( chunk != NULL && ChunkRegisterSoundEvents( active_context, chunk ) != SUCCESS ) {
                    return 1;
                }
            }
        }
    }
    return SUCCESS;
}

// The player's body went to another chunk: the context follows it.
// Otherwise a changed prefetch signature (the body's reach widened or
// narrowed the box) re-orders the context's chunks. The order-only mode:
// the cells stay as they are until the next move fills them.
static int32_t WorldSimulateFollowPlayer( InteractiveSocket *socket, bool vision_reset ) {
    const neid_t monster = socket->monster_neid;
    // A body taken in another chunk (a possession) moved the player there as
    // surely as a walk across the edge: the context follows it, it is never
    // re-ordered around a centre the body left.
    if ( !UcidIsEqual( &socket->active_context_p->center_ucid, &monster.chunk->ucid ) ) {
        socket->entity_moved = 1;
    }
    if ( socket->entity_moved ) {
        if ( !vision_reset && WorldSimulateViewMoved( socket ) != SUCCESS ) {
            return 1;
        }
        if ( InteractiveSocketMoveActiveContext( socket, &monster, false ) != SUCCESS ) {
            return 1;
        }
        socket->entity_moved = 0;
        return SUCCESS;
    }
    const uint64_t signature = EntityPrefetchSignature( &monster );
    if ( signature == socket->prefetch_signature ) {
        return SUCCESS;
    }
    if ( InteractiveSocketOrderPrefetch( socket, NULL, signature, CHUNK_GET_MODE_ORDER_PREFETCH ) != SUCCESS ||
         GameSaverCommitConfiguration( TIMESTAMP_INVALID ) != SUCCESS ) {
        return 1;
    }
    GameSaverWake();
    return SUCCESS;
}

int32_t WorldSimulate( World *world ) {
    simulation_thread_t *context = &server.simulation_thread;
    SleepSliceTimerLapIfFastForward( world );
    bool clock_advanced = false;
    for ( int32_t s = 0; s < INTERACTIVE_SOCKET_QTY; s++ ) {
        InteractiveSocket *socket = &world->interactive_sockets[ s ];
        if ( socket->state != IS_STATE_PLAYING || !NeidIsValid( &socket->monster_neid ) ) {
            continue;
        }
        if ( !clock_advanced ) {
            WorldAdvanceDayClock( world );
            clock_advanced = true;
        }
        if ( world->tick == 1 ) {
            if ( ServerTriggerClientMenu( socket, CLIENT_MENU_CONTROLS_TUTORIAL ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        context->parent_is = socket;
        ActiveContext *active_context = socket->active_context_p;
        M_ASSERT( active_context != NULL );
        // A body that lies in an earlier player's cube steps in that player's
        // step: it may have crossed a chunk edge (walked, flown, teleported,
        // pushed) before its own step. The context follows it now, before
        // anything here is stepped around the old centre.
        if ( !UcidIsEqual( &active_context->center_ucid, &socket->monster_neid.chunk->ucid ) ) {
            socket->entity_moved = 1;
            if ( WorldSimulateFollowPlayer( socket, socket->vision.whole_pending != 0 ) != SUCCESS ) {
                return Fail( "WorldSimulate" );
            }
        }
        M_ASSERT( active_context->ai_sound_events != NULL );
        MArrayEmpty( active_context->ai_sound_events );

        WorldSimulationLock();
        int32_t result = WorldSimulateCells( context, socket );
        if ( result == SUCCESS ) {
            result = ActiveContextTriggerHandlersForRegisteredSoundEvents( active_context );
        }
        WorldSimulationUnlock();
        if ( result != SUCCESS ) {
            return Fail( "WorldSimulate" );
        }
        MArray *heard = active_context->ai_sound_events;
        active_context->ai_sound_events = active_context->previous_ai_sound_events;
        active_context->previous_ai_sound_events = heard;

        if ( socket->state == IS_STATE_STOPPING ) {
            if ( InteractiveSocketDeathMessageAndMenu( socket ) != SUCCESS ) {
                return Fail( "WorldSimulate" );
            }
            continue;
        }
        M_ASSERT( NeidIsValid( &socket->monster_neid ) );
        // The reset clears the client's view at once, and waits for the
        // senses to send the whole view again: a sleeping body that a player
        // took over sees nothing until it wakes, and then everything. Cleared
        // with the pass's senses whether or not they ran, the wake found no
        // reset, and the client, its view dropped, got back only what moved.
        socket_vision_t *vision = &socket->vision;
        if ( socket->vision_reset ) {
            if ( WorldSimulateVisionReset( socket ) != SUCCESS ) {
                return Fail( "WorldSimulate" );
            }
            vision->whole_pending = 1;
            socket->vision_reset = 0;
        }
        if ( WorldSimulateFollowPlayer( socket, vision->whole_pending != 0 ) != SUCCESS ) {
            return Fail( "WorldSimulate" );
        }
        const entity_t *monster = NeidToEcCore( &socket->monster_neid );
        M_ASSERT( monster->flags & ENTITY_FLAG_SENTIENT );
        SimulationThreadSetNeighbourhood( context, ACTIVE_CENTRE_CELL, socket );
        // The position-and-entities sensor takes what the vision gathered
        // after the pass (ServerPostUpdatedWorld).
        if ( monster->conscious && ( monster->flags & ( ENTITY_FLAG_SENSOR_VISION | ENTITY_FLAG_SENSOR_HEARING ) ) ) {
            if ( WorldSimulateSenses( context, socket, vision->whole_pending != 0 ) != SUCCESS ) {
                return Fail( "WorldSimulate" );
            }
            vision->whole_pending = 0;
        }
    }
    return SUCCESS;
}
