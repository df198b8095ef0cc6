// Chunk meshes on the seven levels and the mega sets the main thread draws.
//
// After each drain the mesh builder (worker 0) runs two steps:
//
//   UpdateChunks     rebuilds the two containers of every chunk whose word in
//                    chunk_status asks for it: terrain (materials 3..7, and on
//                    level 0 the stable entities' models) at client_chunk_tocs
//                    2 s, water (material 2) at 2 s + 1, s the slot.
//   UpdateMegaTocs   decides per level which visible cells are drawn
//                    (draw_validity_maps), then merges the drawn chunks, each
//                    moved to its place, into the back mega set.
//
// Which level draws where, comparing two neighbouring levels at a time: a
// coarse chunk whose eight finer chunks are all valid (and inside the finer
// window) gives way to them; a coarse chunk that stays drawn hides the finer
// chunks under it. So a chunk and the coarser one holding it are never both
// drawn, and an invalid chunk leaves a hole rather than a double layer.
//
// Mega set coordinates: a visible cell (i, j, k) of level L lands at the block
// offset ((i << L) + span x_min + visible x) x 16, likewise y and z: the
// window's frame shifted so that the offsets stay positive around the player.
//
// Hand-over, under mutex 12: the builder clears mega_ready before it rewrites
// mega_tocs[ mega_back_index ] and sets it when that set is whole; the main
// thread swaps (flips mega_back_index, clears mega_ready) only while it is
// set, and draws the other set. Neither holds the mutex while building,
// drawing or uploading.
#pragma once

#include <cstdint>

struct toc_t;

// The two containers of a chunk or of a mega set.
#define MEGA_TOC_TERRAIN 0
#define MEGA_TOC_WATER 1

// The client log's line when a mega set could not be merged (written once per
// run of failed passes; the previous set stays drawn).
#define MEGA_MERGE_FAILURE_LOG_FORMAT "Mega set: the drawn chunks do not fit in one set; the previous set stays drawn.\n"

// Rebuilds every chunk that asks for it, level 0 first (nothing while the
// terrain textures are not loaded). 0/1 (a container that
// cannot grow; the chunk's word is given back).
int32_t UpdateChunks( void );
// The maps, the override, then the back set. A merge that does not fit
// leaves mega_ready 0 and the previous set drawn, and is retried next pass;
// it is no failure of the builder. Always 0.
int32_t UpdateMegaTocs( void );

// Fills the seven maps from the containers' valid flags.
void ComputeDrawValidityMap( void );
// Whether the eight finer cells under visible cell (i, j, k) of level L
// (1..6) lie inside the finer window and are all drawn in its map.
bool AreFinerChunksValid( int32_t level, int32_t i, int32_t j, int32_t k );
// The map index of the level L + 1 cell holding visible cell (i, j, k) of
// level L (0..5).
int32_t FindCoarserIndex( int32_t level, int32_t i, int32_t j, int32_t k );
// With the published override in force, only level-0 cells inside it stay.
void OverrideDrawValidityMap( void );
// Empties destination and merges the drawn chunks' containers (which: 0
// terrain, 1 water) of levels mipmap_min to mipmap_max into it. 0/1.
int32_t BuildMegaToc( toc_t *destination, int32_t which );

// Main thread: takes the builder's newest set when one is ready (under mutex
// 12, no GL). Whether it swapped.
bool MegaTocsSwap( void );
// Main thread, with the graphics: swaps, then commits both containers of the
// drawn set (terrain, then water) when it was swapped in now or
// mega_force_upload was set, and clears mega_force_upload.
void MegaTocsSwapAndUpload( void );
// How that upload commits a container; a test counts through a stand-in.
typedef void ( *mega_commit_toc_t )( toc_t *toc );
extern mega_commit_toc_t mega_commit_toc;
// The real one: a container the graphics never gave buffers to has nothing
// to upload into and is left alone.
void MegaTocCommitWithResources( toc_t *toc );

// What BuildMegaToc merges with (GalMergeToc); a test puts a failing stand-in
// here.
typedef int32_t ( *mega_merge_toc_t )( toc_t *destination, const toc_t *source, int32_t dx, int32_t dy, int32_t dz );
extern mega_merge_toc_t mega_merge_toc;
// Called once a chunk's word is taken, before its containers are built
// (nothing in the game); a test marks the chunk from here.
extern void ( *chunk_rebuild_started )( int32_t slot );
