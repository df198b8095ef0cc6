// The saved part of a level-0 chunk: its 4096 blocks with their liquid,
// temperature and energy deltas, its two entity lists, the terrain links that
// start in it, its sound handles and the date of its last simulation.
//
// The four block arrays take their 4096 elements only when the chunk first
// gets data (PersistentData3dPrepareBlocks, called by loading; generation
// makes the block array alone, see PersistentData3dPrepareTerrainBlocks):
// a pool of 6000 chunk nodes would otherwise hold about 375 MiB of blocks
// that coarse and empty nodes never use. An array that has no elements yet
// reads as a chunk without data; nothing else depends on when they grow.
//
// Serialized form: the payload of a chunk record in the save file
// (little-endian; arrays as int32 count, int32 element size, the elements):
//
//   block_array          4096 x int32 block words
//   only when full (the chunk has both its terrain and its entities):
//     uint32 day, float time of day     last_simulation_date
//     liquid_qty           4096 x uint32
//     temperature_delta    4096 x float
//     energy_delta         4096 x float
//     stable_entities      int32 count, then each entity (s_entity_serialize.h)
//     volatile_entities    the same; stable first although volatile comes
//                          first in memory
//     links_to_entities    28-byte offline links (s_entity_serialize.h)
//   sound_handles        56-byte records, laid out as in s_chunk_sounds.h
//                        with their padding zero
//
// The reader refuses (clears *valid) a payload that later code would trip
// over: block arrays of other than 4096 elements, a block word whose material
// is outside 1 .. 7 or whose form the catalogue lacks, a water cell that
// holds no water, more entities than the bytes left could hold, any entity or
// link its own reader refuses, and sound handles and owners' tracking ids
// that do not name each other.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_ucid.h"

struct entity_t;

#define PERSISTENT_DATA_3D_BLOCKS 4096
#define ENTITY_LINK_RECORD_SIZE 28
#define SOUND_HANDLE_RECORD_SIZE 56

struct chunk_date_t {
    uint32_t day;
    float daytime;
};

struct PersistentData3d {
    MArray block_array;        // int32 block words, index x + 16 y + 256 z
    MArray liquid_qty;         // uint32
    MArray temperature_delta;  // float
    MArray energy_delta;       // float
    MArray volatile_entities;  // entity_t *, moving entities
    MArray stable_entities;    // entity_t *, entities at rest
    MArray links_to_entities;  // 28-byte terrain-class links
    MArray sound_handles;      // 56-byte sound handles
    chunk_date_t last_simulation_date;  // 0, 0.0 before the first simulation
};

// Every array header zero, date zero.
void PersistentData3dInit( PersistentData3d *data );
// The eight arrays with their element sizes, all empty and without storage.
// 0/1 (cannot fail today; kept fallible for its callers).
int32_t PersistentData3dCreate( PersistentData3d *data );
// Both entity lists must be empty. Frees the arrays; back to Init.
void PersistentData3dDestroy( PersistentData3d *data );
// Grows the four block arrays to 4096 elements (zero) the first time the
// chunk gets data; afterwards does nothing. 0/1 with "PersistentData3dCreate"'s
// kind of failure (memory).
int32_t PersistentData3dPrepareBlocks( PersistentData3d *data );
bool PersistentData3dHasBlocks( const PersistentData3d *data );
// The uniform block form: a chunk whose 4096 blocks are one whole block of
// air, water, rock or soil (most of the sky, the deep rock and the open sea
// that generation brings to terrain for its neighbours) holds no block array
// of its own. Its block_array points at a shared, read-only array of that
// value with the count 4096, so every reader sees the same words as from a
// full array; a writer asks for PersistentData3dBlocksForWrite first, which
// gives the chunk its own copy (the expansion). The pointer is stored with
// release and read with acquire (PersistentData3dBlocks), as the tree links
// are: a thread reading a neighbour while its owner expands it sees either
// the shared words or the whole copy. A chunk record keeps its own array
// when it goes back to the chunk pool, and reuses it for its next chunk.
//
// Sets the uniform form when the chunk has no storage of its own yet (a new
// record) and the word has a shared array; returns false otherwise, and the
// caller writes the blocks itself.
bool PersistentData3dSetUniformBlocks( PersistentData3d *data, uint32_t word );
// True (and the word) when the chunk holds the uniform form.
bool PersistentData3dBlocksAreUniform( const PersistentData3d *data, uint32_t *word );
// The block words for reading (acquire), NULL when the chunk has no blocks.
const uint32_t *PersistentData3dBlocks( const PersistentData3d *data );
// The block words for writing: a uniform chunk is expanded into storage of
// its own first. The chunk must have its blocks. NULL on a memory failure
// (error pushed).
uint32_t *PersistentData3dBlocksForWrite( PersistentData3d *data );
// Generation's form: the block array alone. A node brought to terrain only for
// its neighbours' rules never holds water, heat or energy of its own, and the
// other three arrays stay without storage until something writes one (water
// generated or placed, the terrain physics, an entity's heat). An array not
// made yet reads, saves and compares as 4096 zeros. 0/1 (memory).
int32_t PersistentData3dPrepareTerrainBlocks( PersistentData3d *data );
// Make the liquid array, or the temperature and energy arrays, zeroed, if they
// are not there yet; the count is published with release after the zeros, so
// that another thread reading it with acquire (the Has functions) sees them.
// 0/1 (memory).
int32_t PersistentData3dPrepareLiquid( PersistentData3d *data );
int32_t PersistentData3dPrepareHeat( PersistentData3d *data );
bool PersistentData3dHasLiquid( const PersistentData3d *data );
bool PersistentData3dHasHeat( const PersistentData3d *data );
// One cell of an array, 0 while the array is not made.
uint32_t PersistentData3dLiquidAt( const PersistentData3d *data, int32_t index );
float PersistentData3dTemperatureAt( const PersistentData3d *data, int32_t index );
float PersistentData3dEnergyAt( const PersistentData3d *data, int32_t index );
// Gives every record of an entity list back to the world's entity pool and
// empties the list (the records' own links and sounds come with them).
void EntityArrayEmpty( MArray *entity_array );

// Appends the payload; full as above. The block arrays must hold their 4096
// elements and every link must be offline (fatal otherwise). 0/1.
int32_t PersistentData3dSerialize( const PersistentData3d *data, MArray *bytes, bool full );
// Reads a payload into created data whose entity lists and links are empty.
// Sets *valid true first; short or refused input clears it and returns 0,
// leaving what was read (entities included) for the caller to empty. 1 on a
// memory failure.
int32_t PersistentData3dDeserialize( PersistentData3d *data, const MArray *bytes, int32_t *cursor, bool *valid,
                                     bool full );
// The same for the payload of the chunk ucid as the saver loads it: a saved
// entity whose record reads whole but holds values no entity of ours has is
// dropped alone, with a line in the server log naming it ("Dropped entity 4s
// (yew berry) in chunk 127.28.122.0: its saved record holds ..."); the list's
// last record takes its slot and the payload's own relations follow (those
// into the dropped one go). A record whose layout does not hold still clears
// *valid: nothing after it can be found. 0/1.
int32_t PersistentData3dDeserializeChunk( PersistentData3d *data, const ucid_t *ucid, const MArray *bytes,
                                          int32_t *cursor, bool *valid, bool full );
// int32 count, then each entity. 0/1.
int32_t EntityArraySerialize( const MArray *entity_array, MArray *bytes );
// Reads an empty list: every record it takes from the world's entity pool is
// in the list before it is read, so EntityArrayEmpty gives all of them back.
// Does not set *valid first. 0/1.
int32_t EntityArrayDeserialize( MArray *entity_array, const MArray *bytes, int32_t *cursor, bool *valid );
// "Last simulation date: (day %u, %.4f)", the four block arrays, the two
// entity lists (one line per entity), the links and the sound handles.
void PersistentData3dDump( const PersistentData3d *data, int32_t indentation, FILE *file );
int32_t PersistentData3dMemorySize( const PersistentData3d *data );
