// The active domain: the four active contexts of the world, one per player
// socket (socket i's active_context_p is anchor i, set when the world is
// created), and the lookups that reach a chunk through whichever playing
// socket holds it.
#pragma once

#include <cstdint>

#include "cs_ucid.h"
#include "s_active_context.h"

struct Chunk3d;

// The chunk of the first playing socket whose context holds the chunk id, or
// NULL when no context holds it or its cell is empty (past the world's
// bounds, or still loading). A playing socket without a context is fatal.
Chunk3d *ActiveDomainGetChunk3dByUcid( const ucid_t *ucid );
// The neighbours of a context's cell that lie inside its cube, written into
// the 27 slots; the sides named by the border flags (IS_LOOKUP_BORDER_*) lie
// outside the cube and are left as they are.
void ActiveContextFillNeighbourhood( Chunk3d *const *cells, int32_t cell, Chunk3d *neighbourhood[ 27 ],
                                     int32_t border_flags );
