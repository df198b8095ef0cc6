// The saved form of an entity record, as it lies inside its chunk's payload
// in the save file, and of the relations it holds.
//
// Relations are saved in their offline form only (chunk ids, never chunk
// addresses): the chunk's link conversion runs before a save and after a load.
//
// Entity record (little-endian, no padding between fields; offsets from the
// record's start):
//
//   0    uint64   flags                 161  ----    (fixed part, cont.)
//   8    int32    type                  165  uint8   flying
//   12   3 float  position              166  float   sleep_countdown
//   24   3 float  contact_offset        170  float   idle_days
//   36   3 float  speed                 174  11 u16  poisoned, poisoned_announced,
//   48   3 float  push                                hunger, hunger_announced,
//   60   uint8    push_ticks                          damaged, damaged_announced,
//   61   float    mass                                sleepy, sleepy_announced,
//   65   matter1  float mass_phase1,                  stamina, spirit, step_counter
//                 float mass_phase2,    196  int32   reserved_state
//                 float cooked_level,   200  uint8   gravity
//                 u16 matter id,        201  int32   energy
//                 u16 phases_meaning    205  u16     energy_hold
//   81   matter2  (same)                207  u16     element_mask
//   97   float    temperature           209  u16     burning
//   101  float    pending_heat          211  2 u16   hand_busy_ticks
//   105  4 float  orientation           215  16      uuid
//   121  3 float  eye                   231  int32   capabilities
//   133  int64    creation_tick         235  uint8   conscious
//   141  int64    last_move_tick        236  float   walk_phase
//   149  int64    last_simulation_tick  240  7 float walk_state
//   157  int64    last_slow_sim._tick   268  int32   model_variant
//                                       272  float   head_tilt
//                                       276  int32   body_position
//                                       280  int32   stand_up_delay
//
// then from offset 284, each array as int32 count, int32 element size, the
// elements:
//   parent_links       28   offline entity_link_t
//   child_links        28   offline entity_link_t
//   links_ref_parent   20   offline multilink
//   sounds              4   int32 tracking ids
//   tags                2   uint16 tag words
//   only with ENTITY_FLAG_SENTIENT:
//     skill_set        MBitField form (words of 8 bytes, int32 number of bits)
//     links_ref_child  28   entity_handle_t: offline multilink, int32 handle_id, int32 count
//     menu_entity_handles  4
//     parser           parser_tSerialize
//     int32 thread count, int32 4, each context (vm_thread_context_sentient_tSerialize)
//     3 int32 event_handlers, uint32 event_running_mask
//   only with ENTITY_FLAG_HAS_WRITTEN_SPELLS: written_spells (parser_tSerialize)
//   commands, 20 bytes: int32 motion, float e_delta_tilt, float e_delta_turn,
//     uint8 turn_is_speed, uint8 turn_from_player, 2 zero bytes, int32 speed_mode
//
// Offline multilink, 20 bytes: uint8 online (0), uint8 is_block, 2 zero
// bytes, ucid (4 int16: cx, cy, cz, m), int32 entity index (-1 for a dead
// handle) or block index 0 .. 4095, uint8 stable (entity; 0 for a block), 3
// zero bytes. Offline entity_link_t, 28 bytes: int32 type, int32 extra, the
// multilink. The zero bytes carry nothing and are ignored when read.
//
// Not saved: log_level, latest_state_modification, icon_variant (recomputed),
// and for a non-sentient entity the whole sentient sub-record.
//
// A save file may come from another machine: the reader refuses whatever
// later code would assert on or index with: a type outside 1 .. 31, a model
// variant the type's model lacks, a body position outside 1 .. 5, matter ids
// outside 1 .. 16 or an unknown phase meaning, living attributes above 32768,
// a position that is not finite or lies outside its chunk's neighbourhood
// ([-16, 32) on each axis: carried entities and bodies just moved across a
// face lie past it, never farther), an interactive entity or one in an
// interactive entity's inventory (never saved), a living decorative entity,
// tag arrays cut inside an entry, relations that are online, name a chunk
// outside the world, carry other than one link-type bit or a block for an
// entity link (and the reverse), more than ENTITY_THREADS_MAX threads, two
// event slots on the same script, running marks outside the three events, and
// thread contexts the machine's own checks refuse. Every count is checked
// against the bytes left before anything is allocated for it.
//
// The records have no length of their own: a record whose layout does not
// hold (short, an array header out of step, a thread count past the limit, a
// sub-record its own reader refuses) leaves the place of whatever follows
// unknown. A record whose layout holds but whose values are refused is read
// to its end all the same, so that its chunk's reader can drop that one
// record and go on.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_ucid.h"

struct entity_t;

#define ENTITY_RECORD_FIXED_SIZE 284
#define ENTITY_RECORD_COMMANDS_SIZE 20
#define MULTILINK_RECORD_SIZE 20
#define ENTITY_LINK_SAVED_SIZE 28
#define ENTITY_HANDLE_SAVED_SIZE 28
// The highest body position ("lying face up").
#define BODY_POSITION_MAX 5
// The fewest bytes a saved entity takes: the fixed part, five empty array
// headers and the commands.
#define ENTITY_RECORD_MIN_SIZE ( ENTITY_RECORD_FIXED_SIZE + 5 * 8 + ENTITY_RECORD_COMMANDS_SIZE )

// A level-0 chunk id inside the world's level-0 extent.
bool UcidIsLevel0InWorld( const ucid_t *ucid );

// Appends one entity. Every relation must be offline and the entity neither
// interactive nor in an interactive entity's inventory (fatal otherwise). 0/1.
int32_t EcCoreSerialize( const entity_t *entity, MArray *bytes );
// Reads one entity into a pool record whose arrays exist and are empty and
// which has no sub-records. Short or refused input clears *valid and returns
// 0 with the record partly filled (the caller empties it); 1 on a memory
// failure. Does not set *valid first.
int32_t EcCoreDeserialize( entity_t *entity, const MArray *bytes, int32_t *cursor, bool *valid );
// The same, telling the two refusals apart: a layout that does not hold
// clears *valid; a record read whole whose values are refused keeps *valid,
// leaves the cursor past the record and sets *unusable to what is wrong (a
// text such as "an unknown type"), NULL when the record is sound. Either way
// the record may be partly filled and the caller empties it.
int32_t EcCoreDeserializeChecked( entity_t *entity, const MArray *bytes, int32_t *cursor, bool *valid,
                                  const char **unusable );

// Arrays of offline entity_link_t (28 bytes each in the saved form). The
// reader refuses a type that is not a single link-type bit, and a terrain
// class that does not match the multilink's is_block when terrain_parents
// says the block is the other end; for a chunk's own links_to_entities
// (terrain_parents false) the other end is the entity, so the type must be of
// the terrain class and the multilink an entity. 0/1.
int32_t EntityLinkArraySerialize( const MArray *links, MArray *bytes );
int32_t EntityLinkArrayDeserialize( MArray *links, const MArray *bytes, int32_t *cursor, bool *valid,
                                    bool terrain_parents );
