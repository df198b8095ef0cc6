// The chunk octree: blocks and entities live in Chunk3d nodes, one octree per
// top-level chunk. A node covers chunk id (cx, cy, cz, m): 16 x 16 x 16 cells
// of 2^m blocks, with up to eight children at level m - 1.
//
//   child index       x bit | y bit << 1 | z bit << 2 (the child's lowest bits)
//   neighbour slot    (dx + 1) + 3 (dy + 1) + 9 (dz + 1); the node itself is
//                     slot 13 and the opposite of slot i is 26 - i
//
// Every chunk is requested through Chunk3dGetOrLoadOrGenerate in one of four
// modes (see its banner). Only the chunk saver grows the tree (mode 3) and
// unlinks and frees nodes; the server thread reads it. Links that the other
// thread reads (children, neighbour slots) are written with release stores
// after everything they lead to is in place, and read with acquire loads; the
// layer bits are set the same way after the data they announce exists.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_mstream.h"
#include "cs_mstring.h"
#include "cs_ucid.h"
#include "s_entity_index.h"
#include "s_persistent_data_3d.h"

struct Chunk2d;
struct World;
struct entity_t;

// A request's tick; a node that nobody requested since its reset has none.
#define TIMESTAMP_INVALID ( (int64_t)-1 )

#define CHUNK_GET_MODE_GET 1                  // look up only
#define CHUNK_GET_MODE_ORDER_PREFETCH 2       // order what is missing from the saver
#define CHUNK_GET_MODE_PERFORM_PREFETCH 3     // saver only: refine, load or generate now
#define CHUNK_GET_MODE_REGULAR_ALLOW_STALL 4  // filling an active context

#define CHUNK3D_LAYER_TERRAIN 1
#define CHUNK3D_LAYER_ENTITIES 2
#define CHUNK3D_LAYERS_ALL 3

#define CHILD_3D_FINEX 1
#define CHILD_3D_FINEY 2
#define CHILD_3D_FINEZ 4

#define CHUNK3D_NEIGHBOURHOOD 27
#define CHUNK3D_SELF_SLOT 13

#define CHUNK_FLAG_LINKS_ONLINE 4
// More blocks changed than the notification list holds: the players' sensor
// sends the chunk's blocks whole and clears the flag.
#define CHUNK_FLAG_TERRAIN_RESEND 8

// Which entity list a reference names.
#define NEID_LIST_VOLATILE 0
#define NEID_LIST_STABLE 1

// Cross-thread links: release stores after the target is complete, acquire loads.
template <typename T>
inline T ChunkLinkLoad( T const &field ) {
    return std::atomic_ref<T>( const_cast<T &>( field ) ).load( std::memory_order_acquire );
}
template <typename T>
inline void ChunkLinkStore( T &field, T value ) {
    std::atomic_ref<T>( field ).store( value, std::memory_order_release );
}

struct chunk3d_neighbourhood_t {
    struct Chunk3d *data[ CHUNK3D_NEIGHBOURHOOD ];
};

struct Chunk3d {
    Chunk3d *children[ 8 ];                  // ChunkLinkLoad / ChunkLinkStore
    Chunk3d *parent;                         // NULL at the top level
    chunk3d_neighbourhood_t neighbourhood;   // ChunkLinkLoad / ChunkLinkStore
    Chunk2d *chunk2d;                        // the column of the same cx, cz, m
    int64_t ordered_after_timestamp;         // latest request; under mutex 25
    MArray blockwise_notifications;          // uint32 changed-block notifications
    int32_t simulated_interactive_sockets_mask;  // bit i: socket i simulates it
    MArray sound_notifications;              // packed sound notification records
    int32_t sound_notification_count;
    int32_t flags;                           // CHUNK_FLAG_*
    int32_t generated_layers;                // CHUNK3D_LAYER_* bits; Chunk3dGetLayers / Chunk3dAddLayers
    uint32_t seed;
    PersistentData3d persistent;             // the saved part
    chunk_entity_index_t entity_index[ 2 ];  // where the bodies are, by NEID_LIST_*; never saved
    ucid_t ucid;
};

// A reference to an entity that is in the world: its chunk, its list and its
// index there. It changes whenever the entity or its list neighbours move.
struct neid_t {
    Chunk3d *chunk;  // NULL: no entity
    int32_t entity_idx;
    uint8_t list;  // NEID_LIST_*
};

// The offline form: the chunk's id in place of its address.
struct eid_t {
    ucid_t ucid;
    int32_t entity_idx;
    uint8_t list;
};

// One request timestamp waiting to be applied (ChunkTimestampsApply).
struct timestamp_order_t {
    int64_t timestamp;
    void *chunk;  // Chunk3d or Chunk2d
    bool is_3d;
};

// Initializer, constructor, destructor, dumper and identity comparator; the
// serializer, deserializer, copy and memory size are fatal.
extern const ClassMethods chunk3d_class_methods;

void Chunk3dInit( Chunk3d *chunk );
int32_t Chunk3dCreate( Chunk3d *chunk );
void Chunk3dDestroy( Chunk3d *chunk );
// The unlinked empty state: no links, no column, no timestamp, no layers.
void Chunk3dReset( Chunk3d *chunk );
void Chunk3dDump( const Chunk3d *chunk, int32_t indentation, FILE *file );
bool Chunk3dIsEqual( const Chunk3d *a, const Chunk3d *b );

inline int32_t Chunk3dGetLayers( const Chunk3d *chunk ) { return ChunkLinkLoad( chunk->generated_layers ); }
// Publishes layer bits once their data exists.
inline void Chunk3dAddLayers( Chunk3d *chunk, int32_t layers ) {
    std::atomic_ref<int32_t>( chunk->generated_layers ).fetch_or( layers, std::memory_order_release );
}
inline bool CHUNK3D_LAYERS_SOME( const Chunk3d *chunk ) { return ( Chunk3dGetLayers( chunk ) & CHUNK3D_LAYERS_ALL ) != 0; }
bool Chunk3dHasChildren( const Chunk3d *chunk );
// True when any slot other than the node's own holds a neighbour.
bool Chunk3dHasNeighbours( const Chunk3d *chunk );
// Child index of a level-(m - 1) chunk id: its lowest bits.
int32_t Chunk3dChildIndexOf( const ucid_t *child );

// Whether chunk ucid exists in the world: level 0 .. 6, inside its size.
bool UcidIsInWorld( const World *world, const ucid_t *ucid );
// Requests chunk ucid (level 0 .. 6, inside the world) with the layers:
//
//   mode  node missing on the way down   node without the layers          node with them
//   1     NULL                           NULL                             node, timestamps
//   2     order, NULL                    order, NULL, timestamps          node, timestamps
//   3     refine, go on                  load or generate, node, ts.      node, timestamps
//   4     NULL                           order, NULL, timestamps          node, timestamps
//
// "timestamps" appends {timestamp, node} and {timestamp, its column} to the
// saver's list in mode 3 and to the server thread's list otherwise. 0/1.
int32_t Chunk3dGetOrLoadOrGenerate( const ucid_t *ucid, int32_t mode, Chunk3d **chunk, int32_t layers,
                                    int64_t timestamp );
// Brings a node to the layers: its saved record if there is one, else the
// generators. ok false: the saved record is unreadable. 0/1.
int32_t Chunk3dLoadOrGenerate( Chunk3d *chunk, int32_t layers, bool *ok, int64_t timestamp );
// Takes a node from the pool and links it under parent (child slot last). 0/1.
int32_t Chunk3dAllocate( Chunk3d *parent, int32_t child_idx, const ucid_t *child_ucid, Chunk2d *chunk2d,
                         Chunk3d **child );
// The neighbour of a (future) child with the given bits, per axis shift 0 (-1),
// 1 (same) or 2 (+1), found through the parent's neighbourhood; NULL when absent.
Chunk3d *Chunk3dFindNeighbour( const Chunk3d *parent, const uint8_t child_bits[ 3 ], int32_t shift_x,
                               int32_t shift_y, int32_t shift_z );
// One axis of a neighbour search: from a child's bit and the shift (0: -1,
// 1: same, 2: +1), the offset of the parent-level node that holds the
// neighbour and the neighbour's own bit. Another shift is fatal with the text
// failed_expression.
void ChunkNeighbourAxis( int32_t shift, uint8_t bit, int32_t *offset, uint8_t *new_bit,
                         const char *failed_expression );
// The seed of child child_idx of a node with seed parent_seed.
uint32_t Chunk3dChildSeed( uint32_t parent_seed, int32_t child_idx );

int32_t TimestampOrdersAdd3d( MArray *orders, int64_t timestamp, Chunk3d *chunk );
int32_t TimestampOrdersAdd2d( MArray *orders, int64_t timestamp, Chunk2d *chunk );
// Applies and empties the server thread's list (regular) or the saver's:
// a node takes an order's timestamp when it has none or an older one
// (unsigned comparison). The caller holds mutex 25.
void ChunkTimestampsApply( bool regular );

// Detaches a childless node from its parent and its neighbours; a top-level
// node stays linked.
void Chunk3dUnlink( Chunk3d *chunk );
// Empties an unlinked node and gives it back to the pool.
void Chunk3dFree( Chunk3d *chunk );
// Empties notifications, sound records, both entity lists (their records go
// back to the pool) and the links, then resets the node.
void Chunk3dEmpty( Chunk3d *chunk );

inline bool NeidIsValid( const neid_t *neid ) { return neid->chunk != NULL; }
// The entity a reference names; a null reference or an index outside its
// list is fatal. Takes no lock and does nothing else.
entity_t *NeidToEcCore( const neid_t *neid );
// "cx.cy.cz.m:idx[s|v] 'name'", or "?.?.?.?:?? '?'" for a null reference.
void neid_tDump( const neid_t *neid, FILE *file );
// Appends the same text; a NULL text only resolves the reference. 0.
int32_t neid_tDumpMString( const neid_t *neid, MString *text );
int32_t neid_tDumpMStream( const neid_t *neid, int32_t indentation, MStream *stream, MString *error );

// Turns an offline reference into an online one through the active context of
// a playing socket that holds its chunk; false when none does.
bool UcidInActiveContextToChunk( const eid_t *eid, neid_t *neid );
// a - b in blocks; both must be of the same level.
void PositionSub( vec3_t *out, const position_t *a, const position_t *b );
