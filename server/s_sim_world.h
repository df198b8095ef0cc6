// The simulation pass: one tick of the world around the playing players.
//
// WorldSimulate runs once per main-loop pass while the world runs. For each
// playing connection it advances the day clock (once per pass, at the first
// playing connection), steps the inner 7 x 7 x 7 chunks of the connection's
// active context one by one (ChunkSimulate), hands the sounds they made to
// the sleepers that hear them, tells a dead player so, and keeps the
// player's senses and chunk orders in step with where its body went.
//
// ChunkSimulate spreads the expensive work over the passes: a chunk's
// terrain physics runs on one pass in 256 and its stable entities step on
// one pass in 64, at a phase fixed by the chunk's position (the stagger), so
// that neighbouring chunks never all work on the same pass. Its moving
// entities step every pass, each at most once per tick however many
// contexts hold the chunk. Periods count passes (the step counter), not
// ticks: a fast-forwarded pass adds 2 ticks but still one step.
//
// The chunk steps exclude the saver's entity generation, which reads the
// entity lists of loaded neighbours (WorldSimulationLock).
//
// Server thread only.
#pragma once

#include <cstdint>

#include "s_active_context.h"
#include "s_chunk_3d.h"
#include "s_sim_thread.h"

struct World;
struct InteractiveSocket;

// A day lasts about 96,000 ticks: daytime grows this much per tick.
#define DAYTIME_PER_TICK 1.04167e-5f
// The air is coldest at this daytime and warmest half a day later.
#define DAYTIME_COLDEST 0.2f
#define AMBIENT_TEMPERATURE_COLDEST 5.0f
// Degrees per day of distance from the coldest daytime (at most half a day).
#define AMBIENT_TEMPERATURE_SLOPE 30.0f

// The simulated cells of an active context: offsets -3 .. 3 around the
// centre, cell (i, j, k) = i + 9 j + 81 k with i, j, k from 1 to 7.
#define SIM_CELL_FIRST 1
#define SIM_CELL_LAST 7

// Terrain physics on one pass in 256, stable entities on one in 64.
#define TERRAIN_PHYSICS_PERIOD_MASK 255
#define STABLE_LIST_PERIOD_MASK 63
// A chunk's first terrain physics catches up on this much time.
#define TERRAIN_PHYSICS_FIRST_RUN_SECONDS 60.0f
#define SECONDS_PER_DAY 86400.0f

// The client menu that teaches the controls, opened paused on tick 1.
#define CLIENT_MENU_CONTROLS_TUTORIAL 7

#define DEATH_TEXT "You die.\n"

// One tick of the world. 0, or 1 with "WorldSimulate" on the trace (the
// main loop then stops the server; nothing is rolled back).
int32_t WorldSimulate( World *world );
// One step of the context's centre chunk for the connection; nothing without
// a centre. 0/1 with "ChunkSimulate" on the trace.
int32_t ChunkSimulate( simulation_thread_t *context, InteractiveSocket *socket );
// The centre chunk and its 27 neighbours from the connection's active
// context around cell (which must lie in the inner cube, so that every
// neighbour has a cell); empty cells give none.
void SimulationThreadSetNeighbourhood( simulation_thread_t *context, int32_t cell, InteractiveSocket *socket );

// --- Clock and periods ---------------------------------------------------------------

// The day clock advanced by the world's tick increment: a whole day carries
// into day, a negative daytime becomes 0; then the ambient temperature.
void WorldAdvanceDayClock( World *world );
// 5 at daytime 0.2 up to 20 at 0.7 and back, linear in between.
float AmbientTemperatureOfDaytime( float daytime );
// The chunk's phase in the periods: (cx & 7) + 8 (cz & 7) + 64 cy.
int32_t ChunkSimulationStagger( const ucid_t *ucid );
// Game time since the chunk's last terrain physics, in seconds, on the day
// clock; 60 when it never ran (date day 0, daytime 0).
float ChunkTerrainPhysicsElapsedSeconds( const chunk_date_t *last, int32_t day, float daytime );
// Stamps the chunk with the current date and runs its fluids and
// temperature for the time elapsed. 0/1.
int32_t ChunkTerrainPhysics( simulation_thread_t *context, Chunk3d *chunk );

// --- Sounds and messages ---------------------------------------------------------------

// Every sound handle of the chunk not yet heard becomes an AI sound event of
// the context (global block position, sound id); one-off sounds are heard
// once, looping sounds every pass. 0/1.
int32_t ChunkRegisterSoundEvents( ActiveContext *active_context, Chunk3d *chunk );
int32_t ActiveContextAddAiSoundEvent( ActiveContext *active_context, const ai_sound_event_t *event );
// The player's body died during the chunk steps. 0/1.
int32_t InteractiveSocketDeathMessageAndMenu( InteractiveSocket *socket );

// --- Exclusion with the saver's generation -----------------------------------------------

// Held by the server thread around the chunk steps and by the saver around
// the entity generation of a chunk, which looks at the entity lists of its
// loaded neighbours. Re-entrant on one thread. Always taken before mutexes
// 13, 14 and 25, never while holding one of them.
void WorldSimulationLock( void );
void WorldSimulationUnlock( void );
// A thread that waits for the saver must not hold the lock the saver may
// need: these let it go for the wait and take it back. The count returned
// (0 when the thread did not hold it) goes to the resume.
int32_t WorldSimulationLockSuspend( void );
void WorldSimulationLockResume( int32_t depth );
