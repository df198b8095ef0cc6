// Chunk ids, positions and the world's level sizes.
//
// The world is cut into cubic chunks of 16 x 16 x 16 blocks, kept in trees over
// mipmap levels 0 to CHUNK_MIPMAP_LEVELS. A chunk of level m spans 16 << m
// blocks per axis; level-0 chunk (cx, cy, cz) covers blocks 16 cx to 16 cx + 15
// on x (and likewise on y and z). The chunk of level m + k that holds chunk
// (cx, cy, cz, m) is (cx >> k, cy >> k, cz >> k, m + k) with arithmetic shifts,
// so negative coordinates round towards minus infinity.
//
// ucid_t is plain data: copied, compared and stored as its 8 bytes, no type
// operations. Text form: "%d.%d.%d.%d" (cx, cy, cz, m).
#pragma once

#include <cstdint>

#include "cs_error.h"
#include "cs_mstream.h"
#include "cs_mstring.h"
#include "cs_quaternions.h"

#define CHUNK_XS 16
#define CHUNK_ZS 16
#define CHUNK_NB_BLOCKS 4096
#define CHUNK_MIPMAP_LEVELS 6

struct ucid_t {
    int16_t cx;  // along x, in chunks of level m
    int16_t cy;  // along y (up), in chunks of level m
    int16_t cz;  // along z, in chunks of level m
    int16_t m;   // mipmap level 0 to 6
};

static_assert( sizeof( ucid_t ) == 8, "chunk ids are stored as 8 plain bytes" );

// A point of the world: its chunk and an offset inside it in level-0 blocks.
// Normalised at level 0, every offset component lies in [0, 16).
struct position_t {
    ucid_t ucid;
    vec3_t offset;
};

// The world's extent. The server fills the four inputs (256, 64, 256 chunks,
// 6 levels: 4096 x 1024 x 4096 blocks); WorldStructureComputeTopLevelSizes
// derives the rest. The save file keeps it in its header and insists that an
// existing file matches.
struct world_sizes_t {
    int32_t nb_chunks_x;  // input: level-0 chunks along x
    int32_t nb_chunks_y;  // input
    int32_t nb_chunks_z;  // input
    int32_t nb_levels;    // input: halvings from level 0 to the top level
    int16_t chunk_size_x;  // blocks per chunk: always 16
    int16_t chunk_size_y;
    int16_t chunk_size_z;
    int32_t top_x;  // top-level chunks along x
    int32_t top_y;
    int32_t top_z;
    int32_t nb_top;  // top_x * top_y * top_z
};

// Moves a level-0 offset into [0, 16) on every axis, carrying the whole chunks
// crossed into the chunk id. A point already inside its chunk stays exactly as
// it was. A chunk id of another level is fatal.
void ConstrainLocalX( ucid_t *ucid, vec3_t *offset );
// The same normalisation at any level; the chunks crossed go to chunk_step,
// which is cleared first.
void ConstrainLocalXToVec3i( vec3i_t *chunk_step, vec3_t *offset );

bool UcidIsEqual( const ucid_t *a, const ucid_t *b );
// out = a - b per axis, in chunks of their common level; different levels are
// fatal.
void UcidSub( vec3i_t *out, const ucid_t *a, const ucid_t *b );

// Global block indices of a block of a level-0 chunk (local indices 0 to 15);
// a chunk of another level is fatal.
inline void LocalIxToGlobalIx( const ucid_t *ucid, uint8_t local_x, uint8_t local_y, uint8_t local_z,
                               int32_t *global_x, int32_t *global_y, int32_t *global_z ) {
    static const error_module_t error_module[] = { "common\\cs_ucid.h" };
    M_ASSERT( ucid->m == 0 );
    *global_x = 16 * (int32_t)ucid->cx + local_x;
    *global_y = 16 * (int32_t)ucid->cy + local_y;
    *global_z = 16 * (int32_t)ucid->cz + local_z;
}

// Stream dumper (stream_dumper_t shape): indentation blanks, then the text
// form without a line end. 0 or 1 with a trace.
int32_t ucid_tDumpMStream( const ucid_t *ucid, int32_t indentation, MStream *stream, MString *error );
// Appends the text form to text; a formatting failure is fatal.
void ucid_tDumpMString( const ucid_t *ucid, MString *text );

// Fills the chunk sizes and the top-level grid from the four inputs.
void WorldStructureComputeTopLevelSizes( world_sizes_t *sizes );
// The world of every new game: 256 x 64 x 256 chunks over 6 halvings, the
// rest computed.
world_sizes_t WorldSizesOfNewGame( void );
