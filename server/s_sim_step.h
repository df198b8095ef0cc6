// One simulation step of one entity: the fixed sequence of its per-step work
// (events, hand counters, the ground probe, energy containers and temporary
// bodies running down, join links at the first step, falling over, free
// motion) and the decision whether it may rest in its chunk's stable list,
// with the support link that then holds it.
//
// The living processes (attributes, heat and fire, walking, sleep, death) and
// the players' input and scripts join the sequence with their own parts; an
// entity step here is what the motion needs of it.
//
// Server thread only, inside the step of one chunk.
#pragma once

#include <cstdint>

#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_sim_collision.h"
#include "s_sim_thread.h"

struct InteractiveSocket;

// An energy container that nothing carries loses this much each step.
#define ENERGY_CONTAINER_DECAY_PER_STEP 364
// The ground probe looks this far below the body's contact point.
#define NORMAL_FORCE_PROBE_DEPTH 0.105f
// A model's max_age is in milliseconds, a tick 15 of them.
#define MILLISECONDS_PER_TICK 15
// Event 1 and the slow work run on one step in this many of the entity's own.
#define ENTITY_SLOW_STEP_MASK 127

// One step of the entity that neid names (online) in the context's centre
// chunk. 0/1 with "EntitySimulate" on the trace.
int32_t EntitySimulate( const neid_t *neid, entity_t *entity, simulation_thread_t *context );

// Whether the body stands on something: its box (turned by its orientation)
// 0.105 below its contact point meets terrain or another solid body. probe
// gets the contact point (neighbourhood coordinates, not lowered). 0/1.
int32_t HasNormalForce( simulation_thread_t *context, entity_t *entity, vec3_t *probe, bool *has_normal_force );

// Runs the entity's handler of the event; a text it produced goes to the
// player's console when socket is given. 0/1.
int32_t EntityProcessEventWrapper( InteractiveSocket *socket, const neid_t *neid, simulation_thread_t *context,
                                   int32_t event );
