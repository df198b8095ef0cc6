// Entity heat and fire: the corporal step of every entity that is not
// decorative. Energy storages recharge; a burning entity's fire burns down and
// gives off heat; its matters cook and burn; heat flows between the entity,
// the terrain block it stands in and the entities it touches, contains, holds
// or wears; the heat changes its temperature and phases; hot blocks keep the
// surplus; fires start and go out; an entity that has burnt away is destroyed.
// SplashFire sets everything around a point on fire within a total budget.
//
// Time: n ticks since the entity's last step cover 0.9 n game seconds (a
// game day of 96,000 ticks has 86,400 game seconds).
//
// Heat handed to another entity goes into its pending_heat and is applied at
// that entity's own next step, so the order of the steps inside a chunk step
// changes when heat arrives, never how much.
//
// Server thread only, inside the step of one chunk: the block an entity
// stands in is found in the simulation context's neighbourhood.
#pragma once

#include <cstdint>

#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_entity_link.h"
#include "s_matter_descriptor.h"
#include "s_sim_thread.h"

// Game seconds per tick.
#define HEAT_SECONDS_PER_TICK 0.9f
// A fire burns down by 960 per minute and gives 32 heat per point burnt.
#define FIRE_BURN_RATE 960
#define FIRE_HEAT_PER_POINT 32
// Storage recharge per minute: a sapphire's, any other storage's.
#define ENERGY_RECHARGE_SAPPHIRE 200
#define ENERGY_RECHARGE_OTHER 1600
// A block keeps at most this much above the ambient temperature.
#define BLOCK_TEMPERATURE_DELTA_MAX 800.0f
// Coupling factors of an entity with its block and with a linked entity.
#define HEAT_BLOCK_COUPLING 3.0f
#define HEAT_LINK_COUPLING 0.1f
// A fire splash's amount at its centre, and its budget unit.
#define SPLASH_FIRE_CENTRE_AMOUNT 11520
#define SPLASH_FIRE_BUDGET_FACTOR 80

// The block an entity exchanges heat with: its temperature and energy deltas,
// its matter's descriptor, and the heat it is to take at the end of the step.
// The pointers are NULL when the entity lies in no loaded block.
struct heat_block_t {
    float *temperature_delta;
    float *energy_delta;
    const matter_descriptor_t *descriptor;
    float heat;
};

// One corporal step of the entity neid names (in the context's centre chunk)
// over ticks elapsed. 0, or 1 with "PhysicsCorporal" on the trace (setting on
// fire, registering); heat already moved stays moved.
int32_t PhysicsCorporal( simulation_thread_t *context, const neid_t *neid, uint16_t ticks );

// Every number of the matters (the mass, the temperature, the pending heat
// and the four phase masses) is finite. The corporal step sets right a body
// for which it is not, with a log line.
bool EntityMattersAreNumbers( const entity_matter_block_t *block );

// The fire's burn-down over ticks: min( trunc( 960 x ticks x 0.015 ), 32768 ).
int32_t FireBurnDown( int64_t ticks );

// A matter of the entity has reached its ignition temperature while it still
// has mass. A matter id outside 1 .. 16 is fatal.
bool EntityHasIgnitedMatter( const entity_t *entity );

// The heat that flows from the linked entity into the entity over seconds;
// share_count: 1 + the entity's contact links. The linked entity's
// pending_heat drops by it.
float EntityLinkedHeatExchange( const entity_matter_block_t *entity, entity_matter_block_t *linked, float seconds,
                                int32_t share_count );

// The heat that flows from the block holding the entity into the entity over
// seconds: chunk_ucid is the id of the entity's chunk, which must lie in the
// neighbourhood (else, like a block in no loaded chunk, there is no block).
// block gets the block, with heat = minus that flow. An entity without mass
// exchanges nothing.
float EntityBlockHeatExchange( Chunk3d *const neighbourhood[ CHUNK3D_NEIGHBOURHOOD ], const ucid_t *chunk_ucid,
                               const entity_t *entity, int32_t share_count, float seconds, heat_block_t *block );

// Shares the heat of the entity's burning equally among its block and its
// contact-linked children and parents (those in simulated chunks take theirs
// as pending heat); the burning entity keeps none.
void EntityShareBurnHeat( const entity_t *entity, float *block_heat, float heat );

// The entity's fire, if any, is registered for removal. 0/1.
int32_t EntityRemoveFire( simulation_thread_t *context, const entity_t *entity );

// Sets every entity of the neighbourhood within radius of the centre (in the
// frame of the context's centre chunk) on fire: floor( ( 1 - D ) x e ) + 1
// each, D its distance over the radius, e 11520, scaled down so that the
// amounts sum to no more than 80 x budget. Only chunks that a player
// simulates are reached (nothing can be set on fire in the others); a radius
// that is not positive reaches nobody. 0, or 1 with "SplashFire" on the
// trace.
int32_t SplashFire( simulation_thread_t *context, uint32_t budget, float radius, float x, float y, float z );
