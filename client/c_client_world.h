// The client's chunk window: around the player, on each of the seven levels,
// a box of chunks of that level with a margin of send hysteresis around the
// visible part. Every position of the window owns a slot (the chunk's 4096
// block values, its status for the mesh builder, two geometry containers and
// its entity and sound lists). When the player moves the window rolls: a
// position that leaves hands its slot to the one that enters on the other
// side, so no slot is allocated or freed while a game runs.
//
// Two copies of the window's centre and grids exist: the receiver's (main
// thread, moved by the position-and-entities message) and the worker's (the
// mesh builder's, which follows the receiver's at the start of each of its
// runs and through which chunk data is stored).
//
// Level centre: level 0's is X[0]; level m's, in level-m chunks, is
// floor((X[0] - X[m]) / 2^m), where X[m] (m >= 1) is the level's alignment
// offset in level-0 chunks.
//
// Locks: mutex 9 guards both level-0 centres and the bounds, and the worker
// grids (rolled and read under it); a slot's status word changes atomically.
#pragma once

#include <cstdint>

#include "c_gal.h"
#include "cs_marray.h"
#include "cs_mstring.h"

// The window spans levels 0 to 6.
#define CLIENT_WINDOW_LEVELS 7
#define CLIENT_CHUNK_BLOCKS 4096
// A slot's dirty word (its status): what changed since its mesh was last
// built. 0 is clean. Any word without CHUNK_NO_DATA that is not 0 asks for
// the whole chunk to be rebuilt, after which the rebuild clears the bits it
// saw; the single bits only say what changed.
#define CHUNK_DIRTY_SIDE_X_MINUS 0x01     // the neighbour on the x- side changed
#define CHUNK_DIRTY_SIDE_X_PLUS 0x02      // the neighbour on the x+ side changed
#define CHUNK_DIRTY_SIDE_Y_MINUS 0x04
#define CHUNK_DIRTY_SIDE_Y_PLUS 0x08
#define CHUNK_DIRTY_SIDE_Z_MINUS 0x10
#define CHUNK_DIRTY_SIDE_Z_PLUS 0x20
#define CHUNK_DIRTY_BLOCKS 0x40           // the chunk's own blocks; always with the six sides
#define CHUNK_DIRTY_ALL_BLOCKS 0x7F       // own blocks and all six sides
#define CHUNK_DIRTY_STABLE_ENTITIES 0x80  // set by the main thread when the stable list changed
#define CHUNK_NO_DATA 0x100               // no block data since the slot entered the window
// Older names of the same bits.
#define CHUNK_STATUS_NO_DATA CHUNK_NO_DATA
#define CHUNK_STATUS_STABLE_ENTITIES_CHANGED CHUNK_DIRTY_STABLE_ENTITIES
// Face mask of a changed chunk (which of its faces touch a neighbour that
// must be redrawn): x-, x+, y-, y+, z-, z+.
#define CHUNK_FACE_X_MINUS 0x01
#define CHUNK_FACE_X_PLUS 0x02
#define CHUNK_FACE_Y_MINUS 0x04
#define CHUNK_FACE_Y_PLUS 0x08
#define CHUNK_FACE_Z_MINUS 0x10
#define CHUNK_FACE_Z_PLUS 0x20
#define CHUNK_FACES_ALL 63
// Window sizes the client accepts from the server: its own window uses radius
// 3 and hysteresis 1; anything much larger would ask for gigabytes, and a
// radius of 0 is refused.
#define CLIENT_WORLD_RADIUS_MAX 4
#define CLIENT_WORLD_HYSTERESIS_MAX 2

struct window_centre_t {
    int32_t c[ 3 ][ CLIENT_WINDOW_LEVELS ];  // by axis, then level
};

struct window_bounds_t {
    int32_t min[ 3 ];
    int32_t max[ 3 ];
};

struct client_world_t {
    int32_t total[ 3 ];             // window size per axis, 2 x (hysteresis + radius) + 1; -1: no window
    int32_t level_slot_count;       // -1: no window
    int32_t slot_count;             // 7 x level_slot_count
    int32_t joining_chunk_count;    // chunks that must arrive before joining ends
    int32_t send_hysteresis[ 3 ];
    MArray chunks;                  // MArray of 4096 int32 per slot
    MArray chunk_status;            // int32 per slot; atomic updates
    int32_t entities_changed;
    toc_t sky;
    int32_t sky_texture_id;
    // The two mega sets (terrain, water each) and their hand-over, under
    // mutex 12: the builder fills mega_tocs[ mega_back_index ] while the main
    // thread draws the other; mega_ready 1 offers the back set for a swap.
    int32_t mega_back_index;
    int32_t mega_ready;
    toc_t mega_tocs[ 2 ][ 2 ];
    MArray receiver_grids[ CLIENT_WINDOW_LEVELS ];  // int32: window position -> slot
    MArray receiver_scratch;
    MArray worker_grids[ CLIENT_WINDOW_LEVELS ];
    MArray worker_scratch;
    window_centre_t receiver_centre;
    window_centre_t worker_centre;
    window_bounds_t bounds[ CLIENT_WINDOW_LEVELS ];
    // The builder's per level choice of what is drawn: int32 per visible
    // position (i + W (j + H k)), the terrain container's index or -1.
    MArray draw_validity_maps[ CLIENT_WINDOW_LEVELS ];
    int32_t visible_terrain[ 3 ];   // visible radius per axis

    // The player's side, kept with the entity lists.
    int32_t own_entity_found;
    float temperature;
    int32_t highlight;
    float time_of_day;
};

extern client_world_t client_world;
// Two geometry containers per slot (slot s owns 2s and 2s + 1).
extern MArray client_chunk_tocs;

// The sky: a box seen from inside, 4096 on a side around the camera.
#define SKY_SIZE 4096.0f
#define SKY_TEXTURE_NAME "data\\images\\terrain\\air.bmp"

void ClientWorldInit( client_world_t *world );
// The geometry arrays of the sky and the four terrain containers (client
// creation).
void ClientWorldTocsCreate( client_world_t *world );
// Once the graphics exist (window creation): the terrain containers' and the
// sky's resources, and the sky built. Problems go to error. 0/1.
int32_t ClientWorldTocsAllocateResources( client_world_t *world, MString *error );
int32_t SkyTocAllocateResourcesAndRender( client_world_t *world, MString *error );
// The sky's geometry alone, the container emptied first. 0/1.
int32_t SkyTocBuild( client_world_t *world );
// Before the graphics go: the GPU objects of the terrain sets and the sky.
void ClientWorldTocsReleaseResources( client_world_t *world );
bool ClientWorldExists( const client_world_t *world );
// Whether these sizes are ones the client accepts, and (for an existing
// window) whether they are the window's own. A report goes into *why.
bool ClientWorldSizesAcceptable( const client_world_t *world, const int32_t hysteresis[ 3 ], const int32_t radius[ 3 ],
                                 const char **why );
// Creates the window (statuses 256, every block 1, identity grids), or, when
// it exists, leaves it as it is: the caller checked the sizes first. 0/1.
int32_t ClientWorldChunksCreate( client_world_t *world, const int32_t hysteresis[ 3 ], const int32_t radius[ 3 ] );
void ClientWorldDestroy( client_world_t *world );

// Level m's centre on one axis from a centre copy.
int32_t ClientWorldLevelCentre( const window_centre_t *centre, int32_t axis, int32_t level );
// x, y, z replaced by window coordinates: 0 inside, 1 outside.
int32_t ClientWorldUcidToWindow( int32_t xyz[ 3 ], int32_t level, const window_centre_t *centre,
                                 const int32_t radius[ 3 ] );
// The window index at the chunk's level, -1 outside (or no such level).
int32_t ClientWorldUcidToIndex( const client_world_t *world, int32_t x, int32_t y, int32_t z, int32_t level,
                                const window_centre_t *centre );
// The slot through the receiver's copy, or -1.
int32_t ClientWorldReceiverSlot( const client_world_t *world, int32_t x, int32_t y, int32_t z, int32_t level );
// The slot through the worker's copy, or -1; takes mutex 9.
int32_t ClientWorldWorkerSlot( client_world_t *world, int32_t x, int32_t y, int32_t z, int32_t level );
// Rolls one copy to a new level-0 centre (receiver: true).
void ClientWorldShiftWindow( client_world_t *world, int32_t x, int32_t y, int32_t z, bool receiver );
// The bounds from the worker centre; the caller holds mutex 9.
void ClientWorldBoundsUpdate( client_world_t *world );

// The status word of a slot, changed by both threads.
int32_t ClientWorldStatusGet( const client_world_t *world, int32_t slot );
void ClientWorldStatusOr( client_world_t *world, int32_t slot, int32_t bits );
void ClientWorldStatusAnd( client_world_t *world, int32_t slot, int32_t bits );
void ClientWorldStatusSet( client_world_t *world, int32_t slot, int32_t value );
// Block values of a slot.
int32_t *ClientWorldChunkBlocks( client_world_t *world, int32_t slot );
