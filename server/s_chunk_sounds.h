// Chunk sound events: sounds exist in the world as sound handles held by the
// level-0 chunk in which they sound: one-off sounds issued at a position
// (steps, deaths, actions; obsolete 200 ticks later) and the looping
// background sounds of entities, which follow their owner from chunk to chunk.
// A handle's index in the chunk's sound_handles is its tracking id; an owner
// lists its handles' tracking ids in its `sounds`, and the handle whose id is
// entry k there has sound_idx k.
//
// sound_handle_t, 56 bytes, saved as they stand (padding zero):
//
//   0   int64    last          tick after which a one-off sound is obsolete
//   8   int32    snd           resource id of the sound file
//   12  int32    intensity     0 for the sounds made here
//   16  uint8    loop          1: an entity's background sound
//   17  7 bytes  zero
//   24  int32    entity_idx    owner's index in its list, -1 none
//   28  int32    sound_idx     position of the tracking id in the owner's sounds, -1 none
//   32  uint8    stable        owner's list (1 stable, 0 volatile)
//   33  3 bytes  zero
//   36  3 float  position      blocks, relative to the chunk
//   48  uint8    added         1 once added
//   49  7 bytes  zero
//
// Every change is also posted as a notification into the chunk's
// sound_notifications, once for every socket in IS_STATE_PLAYING whose bit is
// set in the chunk's simulated mask (each adds 1 to the count); the sound
// sensor turns them into the clients' sound messages. Little-endian records:
//
//   kind 0 new, 4 new after a move (in the destination chunk), 48 bytes:
//        int32 kind, 4 zero bytes, the handle's first 24 bytes, int32 tracking
//        id, 3 float position
//   kind 1 update, 20 bytes: int32 kind, int32 tracking id, 3 float position
//   kind 2 move, 36 bytes: int32 kind, int32 old tracking id, int32 dcx, dcy,
//        dcz (new chunk less old), int32 new tracking id, 3 float position
//   kind 3 remove, 8 bytes: int32 kind, int32 tracking id
//
// Handles leave in O(1): the last handle moves into the freed slot, and the
// client repeats the same move on its mirror.
#pragma once

#include <cstdint>

#include "cs_mstring.h"
#include "s_chunk_3d.h"
#include "s_entity.h"

#define SOUND_NOTIFICATION_NEW 0
#define SOUND_NOTIFICATION_UPDATE 1
#define SOUND_NOTIFICATION_MOVE 2
#define SOUND_NOTIFICATION_REMOVE 3
#define SOUND_NOTIFICATION_NEW_AFTER_MOVE 4

#define SOUND_NOTIFICATION_NEW_SIZE 48
#define SOUND_NOTIFICATION_UPDATE_SIZE 20
#define SOUND_NOTIFICATION_MOVE_SIZE 36
#define SOUND_NOTIFICATION_REMOVE_SIZE 8

// A one-off sound lives this many ticks.
#define SOUND_ONE_OFF_TICKS 200

// Modes of ChunkMoveUpdateEntitySoundEvent.
#define SOUND_MOVE_MODE_NEW 0
#define SOUND_MOVE_MODE_MOVE 2
#define SOUND_MOVE_MODE_REMOVE 3
#define SOUND_MOVE_MODE_NONE 5

struct sound_handle_t {
    int64_t last;
    int32_t snd;
    int32_t intensity;
    uint8_t loop;
    uint8_t padding1[ 7 ];
    int32_t entity_idx;
    int32_t sound_idx;
    uint8_t stable;
    uint8_t padding2[ 3 ];
    float position[ 3 ];
    uint8_t added;
    uint8_t padding3[ 7 ];
};
static_assert( sizeof( sound_handle_t ) == 56, "a sound handle is 56 bytes" );

// A one-off sound at the entity's position; the name picks one of its
// alternates. An empty or NULL name does nothing; a name the manifest lacks
// (scripts choose sound names) is logged and plays nothing. 0/1.
int32_t IssueSound( Chunk3d *chunk, const entity_t *entity, const char *sound_name );
// Appends a handle (its tracking id: the former count) and posts kind 0. 0/1.
int32_t ChunkAddSoundEvent2( Chunk3d *chunk, const sound_handle_t *sound, const float position[ 3 ],
                             int32_t entity_idx, uint8_t stable, int32_t sound_idx, int32_t *out_tracking_id );
int32_t ChunkPostNewSoundNotification( Chunk3d *chunk, const sound_handle_t *handle, int32_t tracking_id,
                                       int32_t kind );
// The entity's handles take its position; kind 1 for each. 0/1.
int32_t ChunkUpdateEntitySounds( const neid_t *neid );
// The handles of an entity whose reference changed follow it. 0/1.
int32_t ChunkMoveUpdateEntitySounds( const neid_t *old_neid, const neid_t *new_neid );
int32_t ChunkMoveUpdateEntitySoundEvent( Chunk3d *chunk_old, const neid_t *old_neid, Chunk3d *chunk_new,
                                         const neid_t *new_neid, int32_t sound_idx, const float position[ 3 ],
                                         int32_t mode );
// Removes a handle (the last one takes its slot, its owner follows) and posts
// kind 3. 0/1.
int32_t ChunkRemoveSoundEvent( Chunk3d *chunk, int32_t tracking_id );
// Removes the one-off sounds whose last tick has passed. 0/1.
int32_t ChunkRemoveObsoleteSoundEvents( Chunk3d *chunk );
