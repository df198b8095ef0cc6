// World shaping and debug tools: terrain volume and surface, the global map,
// identification reports and debug instructions.
//
// The identification reports only read: the living state of an entity, a
// fuller picture of one, and the static description of an entity type's
// model variant (size, masses, capabilities, class, lifetimes of the living
// attributes, fall and slash resistance). Server thread only.
#pragma once

#include <cstdint>

#include "cs_ms_vm_base.h"
#include "cs_mstream.h"
#include "cs_mstring.h"

struct InteractiveSocket;
struct entity_t;
struct neid_t;
struct simulation_thread_t;
struct vm_thread_context_sentient_t;

// Installs this module's handlers into the sentient rows (SentientRowSet,
// s_vm_sensors.h).
void VmDirectDebugInstall( vm_instruction_t *rows );

// --- Identification reports ---------------------------------------------------------

// Appends "damaged = %5d (death at %5d) ; poisoned = %5d ; hunger = %5d\n".
// Nothing without a text. 0/1.
int32_t Identify( const entity_t *entity, MString *text );
// Writes the damage line with robustness, the perceived percentages, the
// waking state, then the entity's reference and dump. A writer's message in
// error_text ends the report there, with success. 0/1.
int32_t IdentifyMore( MStream *stream, const entity_t *entity, const neid_t *neid, MString *error_text );
// Appends the report of the entity type (1 .. 31) and model variant. A sword
// or dagger of no slash damage makes the comparisons with it "infinite". 0/1.
int32_t IdentifyType( MString *text, int32_t entity_type, int32_t model_variant );
// One lifetime line: "%s full period: infinite\n" at rate 0, else
// "%s full period: %d seconds\n" with ceil( multiplier x 32768 / rate ).
// Nothing without a text. 0/1.
int32_t PrintFullPeriod2( MString *text, const char *name, uint16_t rate, int32_t multiplier );

// --- Debug instructions -------------------------------------------------------------

// Whether scripts may use the debug instructions ("kill", "debug", ...): they
// bypass every rule of the game, so only a debug build or a test enables
// them (the server setting debug_instructions).
bool DebugInstructionsEnabled( void );
// "*** ENTITY DUMP ***\n", then every entity of the player's active context,
// chunk by chunk: the inner 7 x 7 x 7 cube, or the whole 9 x 9 x 9 with all.
// A message left in error_text ends it with success. 0/1.
int32_t DumpEntities( MStream *stream, const InteractiveSocket *socket, bool all, MString *error_text );
// One line per entity of the inner 7 x 7 x 7 chunks: its reference as text.
// Absent chunks are skipped. 0/1.
int32_t ListAllEntities( const InteractiveSocket *socket, MString *text );
// Every entity of the type in the inner chunks leaves at the step's
// post-processing. 0/1.
int32_t DeleteAllEntitiesOfType( const InteractiveSocket *socket, simulation_thread_t *simulation,
                                 int32_t entity_type );
// Every entity element of the selection leaves at the step's
// post-processing; blocks and positions are ignored; the iterator is reset.
// 0/1.
int32_t SelectionDirectRemove( vm_thread_context_sentient_t *thread, const neid_t *caster,
                               simulation_thread_t *simulation );

// --- Terrain volume and surface -----------------------------------------------------

// The block form and terrain kind of one cell of a shaped surface, from the
// cell's rounded offsets from the volume's centre: flat (or no orientation)
// empties what lies above 0; slopes follow the horizontal coordinate of the
// orientation (2 x rising, 3 x falling, 4 z rising, 5 z falling).
void get_slope( int32_t kind, int32_t surface, int32_t orientation, int32_t x, int32_t y, int32_t z, int32_t *form,
                int32_t *out_kind );
// The cells "terrain volume" tests per thread and tick (1,048,576); 0 or less
// restores it. For tests and benchmarks.
void TerrainVolumeSetTickBudget( int64_t cells );
