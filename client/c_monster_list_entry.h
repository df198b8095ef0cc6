// What the client mirrors per chunk slot of its window: the entities the
// server reports visible to the player, split like the server's chunks into a
// volatile list (drawn one by one every frame) and a stable list (baked into
// the chunk's geometry by the mesh builder), and the chunk's sound trackers.
//
// Visible entity record, 92 bytes as the server writes it:
//   0   float x, y, z      offset inside the chunk (volatile records are
//                          turned into the client's frame on arrival)
//   12  float[4]           orientation
//   28  float              head pitch
//   32  float[6]           joint values
//   56  int32              entity type
//   60  int32              model variant
//   64  int32              list selector: non-zero the stable list
//   68  eid                int16 cx, cy, cz, m; int32 index; uint8 stable; 3 padding
//   84  int32              hidden in first person
//   88  int32              texture variant
//
// Sound tracker, 48 bytes: 16 and 8 bytes carried from the new-source
// notification (the resource id is the third int32 of the 16, the loop flag
// the first of the 8), the tracking id (its index in the list), the position
// in the client's frame, the buffer descriptor id and the start offset.
#pragma once

#include <cstdint>
#include <cstring>

#include "cs_marray.h"

#define ENTITY_RECORD_SIZE 92
#define ENTITY_RECORD_SELECTOR 64
#define ENTITY_RECORD_EID 68
#define ENTITY_RECORD_EID_INDEX 76
#define ENTITY_RECORD_EID_STABLE 80
#define EID_SIZE 16
#define HIGHLIGHT_PRIMITIVE_SIZE 52
#define VIRTUAL_ENTITY_SIZE 60

struct entity_record_t {
    uint8_t bytes[ ENTITY_RECORD_SIZE ];
};

struct sound_tracker {
    uint8_t carried_16[ 16 ];
    uint8_t carried_8[ 8 ];
    int32_t tracking_id;
    float position[ 3 ];
    int32_t buffer_descriptor_id;
    int32_t start_offset;
};
static_assert( sizeof( sound_tracker ) == 48, "a sound tracker is 48 bytes" );

struct monster_list_entry_t {
    MArray list_volatile;  // entity_record_t
    MArray list_stable;    // entity_record_t
    MArray list_sounds;    // sound_tracker
};

// The lists of every slot, and what the client keeps with them.
struct client_entities_t {
    MArray entries;  // monster_list_entry_t, one per slot
    int32_t entity_count;
    int32_t stable_entity_count;
    int32_t own_slot;  // own entity reference: slot and position in its volatile list, -1 unknown
    int32_t own_position;
    int32_t target_slot;  // target reference, -1 none
    int32_t target_position;
    float eye_offset[ 3 ];
    MArray highlighted_primitives;  // 52-byte records
    MArray virtual_entities;        // 60-byte records
    uint16_t energy_16[ 2 ];
    int32_t energy;
};

extern client_entities_t client_entities;

void ClientEntitiesInit( void );
// The lists of slot_count slots, empty. 0/1.
int32_t ClientEntitiesCreate( int32_t slot_count );
// Frees the lists and zeroes the counters.
void ClientEntitiesDestroy( void );
monster_list_entry_t *MonsterListEntry( int32_t slot );

// Field access of a record (little-endian fields, read byte by byte; every
// entity of every position message passes here, so they inline).
inline uint32_t EntityRecordLoad32( const uint8_t *at ) {
    return (uint32_t)at[ 0 ] | (uint32_t)at[ 1 ] << 8 | (uint32_t)at[ 2 ] << 16 | (uint32_t)at[ 3 ] << 24;
}
inline int32_t EntityRecordIndex( const entity_record_t *record ) {
    return (int32_t)EntityRecordLoad32( record->bytes + ENTITY_RECORD_EID_INDEX );
}
inline uint8_t EntityRecordStable( const entity_record_t *record ) {
    return record->bytes[ ENTITY_RECORD_EID_STABLE ];
}
inline int32_t EntityRecordSelector( const entity_record_t *record ) {
    return (int32_t)EntityRecordLoad32( record->bytes + ENTITY_RECORD_SELECTOR );
}
inline int16_t EntityRecordChunk( const entity_record_t *record, int32_t axis_or_level ) {
    const uint8_t *at = record->bytes + ENTITY_RECORD_EID + 2 * axis_or_level;
    return (int16_t)( (uint16_t)at[ 0 ] | (uint16_t)( at[ 1 ] << 8 ) );
}
inline float EntityRecordPosition( const entity_record_t *record, int32_t axis ) {
    float value;
    memcpy( &value, record->bytes + 4 * axis, 4 );
    return value;
}

// Adds or overwrites the record in the list its selector names. With
// *stable_disagrees set the record names another list than the one holding
// it: nothing changes. 0/1.
int32_t MonsterListAddOrUpdateMonster( int32_t slot, const entity_record_t *record, bool is_own,
                                       bool *stable_disagrees );
// Removes every listed entity (16-byte eids) that the lists hold; eids whose
// stable flag disagrees with the record are counted in *disagreements and
// left alone.
void MonsterListRemoveMonster( const MArray *eids, bool stable, int32_t *disagreements );
// Empties the slot's three lists, stopping its sounds; an own entity in it is
// no longer known. 0/1.
int32_t MonsterListClearChunkVolatileStableAndSounds( int32_t slot );
int32_t MonsterListClearAllChunks( void );

// Sounds of one slot's list. The tracker with that tracking id, or -1.
int32_t MonsterListFindSound( const MArray *sounds, int32_t tracking_id );
// Removes tracker i: the last takes its place and its number. The buffer is
// left as it is.
void MonsterListDetachSound( MArray *sounds, int32_t i );
