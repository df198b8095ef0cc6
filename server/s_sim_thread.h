// The simulation context: what one chunk step works with (the 27-chunk
// neighbourhood, the centre chunk, the player connection being simulated,
// the collision contacts and ignore list), and the orders that apply, at the
// end of the step, the changes of list, chunk, owner and existence that the
// step may not make while it walks the chunk's entity lists.
//
// An entity's pending action lives in the entity (latest_state_modification:
// one ENTITY_STATE_* action, plus ENTITY_STATE_TO_REGISTER while its own step
// has set an action that no registration has queued yet); the context only
// names the entity. Orders are kept sorted by (chunk record address, list:
// volatile before stable, entity index) and applied from the last down, so
// that moving or removing an entity renumbers only entries already applied.
//
// One context per server, used by the server thread alone.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_ucid.h"
#include "s_chunk_3d.h"
#include "s_entity.h"

struct InteractiveSocket;

// One entity to post-process: the entity as it was when registered, where a
// chunk change or teleport takes it ({-1, -1, -1, -1}: not given) and the
// player connection that takes it over (-1: none).
struct post_processing_order_t {
    neid_t neid;
    ucid_t target;
    int32_t is_idx;
};

struct simulation_thread_t {
    MArray post_processing_orders;  // post_processing_order_t, sorted, one per entity
    Chunk3d *neighbourhood[ CHUNK3D_NEIGHBOURHOOD ];  // of the chunk being simulated
    Chunk3d *center;                                  // that chunk (also slot 13)
    InteractiveSocket *parent_is;                     // the connection being simulated
    MArray collision_contacts;                        // neid_t: touched during a motion step
    MArray ignore_list;                               // entity_t *: invisible to collision
};

// The three list headers zeroed, no neighbourhood.
void SimulationThreadInit( simulation_thread_t *thread );
// The three lists, empty. 0/1.
int32_t SimulationThreadCreate( simulation_thread_t *thread );
void SimulationThreadDestroy( simulation_thread_t *thread );

// Reduces the actions registered for one entity to the one applied, ignoring
// ENTITY_STATE_TO_REGISTER: remove; else a change to stable unless another
// action came with it (that one wins: an entity damaged after its own step
// chose to rest must stay awake); else teleport (which also beats a chunk
// change: the teleport decides where the entity goes); else possession;
// else chunk change; else update. No action at all, or a bit outside the
// table, is fatal.
int32_t ChunkPostProcessActionFilter( int32_t action );

// Order of the list: a before b.
bool PostProcessingOrderPrecedes( const neid_t *a, const neid_t *b );

// Places an order for neid, scanning from the end (registrations of a chunk
// walk arrive in ascending order and are appended after one comparison). An
// order already naming the entity is merged instead: its target replaced
// when one is given, its is_idx when the new one is not -1; *merged then
// true. target NULL: none. 0, or 1 when the list cannot grow (frame
// "SimulationThreadRegisterForPostProcessing").
int32_t SimulationThreadQueueOrder( simulation_thread_t *thread, const neid_t *neid, const ucid_t *target,
                                    int32_t is_idx, bool *merged );

struct entity_t;

// Records action (an ENTITY_STATE_* value, or 0 to queue only what the
// entity's own step marked with ENTITY_STATE_TO_REGISTER) for the entity
// that neid names: the filtered action goes into the entity, an order into
// the list. target: for chunk changes and teleports, NULL for none. Every
// registration stamps the entity's last_move_tick. 0 or 1 (allocation; the
// entity keeps the stored action).
int32_t SimulationThreadRegisterForPostProcessing( simulation_thread_t *thread, const neid_t *neid,
                                                   entity_t *entity, int32_t action, const ucid_t *target );

// Records a possession of the entity by the player of possessor, which
// takes it at the end of the step whichever player's pass is stepping. 0 or
// 1 as above.
int32_t SimulationThreadRegisterPossession( simulation_thread_t *thread, const neid_t *neid, entity_t *entity,
                                            const InteractiveSocket *possessor );
// Applies every order from the last down, each entity's action reset to 0
// first, then empties the list. socket must be the context's parent_is. 0,
// or 1 with the remaining orders kept (frame "SimulationThreadPostProcessing").
int32_t SimulationThreadPostProcessing( simulation_thread_t *thread, InteractiveSocket *socket );
