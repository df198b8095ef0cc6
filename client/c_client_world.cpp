/*
 * Keeps the client's chunk window: a fixed pool of slots holding block values, a status word per
 * slot, and for each of CLIENT_WINDOW_LEVELS levels a grid mapping window positions to slots. Two
 * copies of the grids and centres exist, one for the receiver and one for the worker.
 * ClientWorldShiftWindow rolls each copy as its centre moves, so a chunk that stays in the window
 * keeps its slot. ClientWorldChunksCreate builds the pool once, with sizes that
 * ClientWorldSizesAcceptable checks, and ClientWorldDestroy returns everything to the
 * ClientWorldInit state. The worker's grids and centre are read and changed under
 * MUTEX_CLIENT_CHUNK_WINDOW, while slot status goes through atomics.
 */
#include "c_client_world.h"

#include <cstring>

#include "c_main.h"
#include "c_monster_list_entry.h"
#include "cs_error.h"
#include "cs_mcircular.h"
#include "cs_mutex_array.h"

static const error_module_t error_module[] = { "client\\c_client_world.cpp" };

client_world_t client_world;
// Two display lists per slot, at 2 x slot and 2 x slot + 1; they are built with the chunks and
// freed by ClientWorldDestroy.
MArray client_chunk_tocs;

// A chunk's blocks: an array of int32 block values. Slots are made zeroed and
// never copied, so the array needs only its destructor and its size.
static const ClassMethods client_chunk_3d_class_methods = {
    nullptr, nullptr, CLASS_METHOD( destructor, MArrayDestroy ), nullptr, nullptr, nullptr, nullptr, nullptr,
    CLASS_METHOD( memory_size, MArrayMemorySize ),
};

// Sets the no-world state: total[0] of -1 is what ClientWorldExists tests, and the -1 counts mark
// sizes not yet chosen.
void ClientWorldInit( client_world_t *world ) {
    for ( int32_t a = 0; a < 3; a++ ) {
        world->total[ a ] = -1;
        world->send_hysteresis[ a ] = 0;
        world->visible_terrain[ a ] = 0;
    }
    world->level_slot_count = -1;
    world->slot_count = -1;
    world->joining_chunk_count = -1;
    MArrayInit( &world->chunks );
    MArrayInit( &world->chunk_status );
    world->entities_changed = 0;
    GalTocSetUp( &world->sky );
    world->sky_texture_id = -1;
    world->mega_back_index = 0;
    world->mega_ready = 0;
    for ( auto &set : world->mega_tocs ) {
        for ( toc_t &toc : set ) {
            GalTocSetUp( &toc );
        }
    }
    for ( int32_t m = 0; m < CLIENT_WINDOW_LEVELS; m++ ) {
        MArrayInit( &world->receiver_grids[ m ] );
        MArrayInit( &world->worker_grids[ m ] );
        MArrayInit( &world->draw_validity_maps[ m ] );
        world->bounds[ m ] = window_bounds_t{};
    }
    MArrayInit( &world->receiver_scratch );
    MArrayInit( &world->worker_scratch );
    world->receiver_centre = window_centre_t{};
    world->worker_centre = window_centre_t{};
    world->own_entity_found = 0;
    world->temperature = 0.0f;
    world->highlight = 0;
    world->time_of_day = 0.0f;
}

// Empties the sky and every mega toc; their resources come later, from
// ClientWorldTocsAllocateResources.
void ClientWorldTocsCreate( client_world_t *world ) {
    GalTocEmpty( &world->sky );
    for ( auto &set : world->mega_tocs ) {
        for ( toc_t &toc : set ) {
            GalTocEmpty( &toc );
        }
    }
}

// The mega tocs get resources first, then the sky is allocated and built. If the sky fails, the
// result is 1 and the mega tocs stay allocated until ClientWorldTocsReleaseResources.
int32_t ClientWorldTocsAllocateResources( client_world_t *world, MString *error ) {
    for ( auto &set : world->mega_tocs ) {
        for ( toc_t &toc : set ) {
            GalTocAllocateResources( &toc, true );
        }
    }
    if ( SkyTocAllocateResourcesAndRender( world, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void ClientWorldTocsReleaseResources( client_world_t *world ) {
    for ( auto &set : world->mega_tocs ) {
        for ( toc_t &toc : set ) {
            GalTocReleaseResources( &toc );
        }
    }
    GalTocReleaseResources( &world->sky );
}

// Rebuilds the sky as a cube seen from inside, centred on the origin with SKY_SIZE per side; h is
// half of that, so a size of 1000 spans -500 .. 500 on each axis. valid_toc is set only when both
// steps succeed.
int32_t SkyTocBuild( client_world_t *world ) {
    GalTocEmpty( &world->sky );
    const float h = SKY_SIZE / 2.0f;
    if ( GalSetCurrentTexture2( &world->sky, world->sky_texture_id ) != SUCCESS ||
         GalAddInsideCube( &world->sky, -h, h, -h, h, -h, h, 1.0f, 1.0f ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    world->sky.valid_toc = 1;
    return SUCCESS;
}

int32_t SkyTocAllocateResourcesAndRender( client_world_t *world, MString *error ) {
    (void)error;
    // The sky wears air's top face (SKY_TEXTURE_NAME, the terrain list's first
    // entry), borrowed from the terrain textures, which the graphics load
    // first and give back after the sky. Without them the sky has no texture
    // and is not drawn.
    world->sky_texture_id = client.textures_terrain.nb_elements > 0 ? MARRAY_AT( &client.textures_terrain, int32_t, 0 )
                                                                    : -1;
    // Resources come before the build, and the commit comes after it, so the built data is what
    // gets committed.
    GalTocAllocateResources( &world->sky, true );
    if ( SkyTocBuild( world ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    GalCommitTocData( &world->sky );
    return SUCCESS;
}

// total[0] is -1 from ClientWorldInit until ClientWorldChunksCreate sets it, and again after
// ClientWorldDestroy.
bool ClientWorldExists( const client_world_t *world ) {
    return world->total[ 0 ] != -1;
}

// Ranges are checked on all three axes first, so a bad size is refused even for the first game.
// Once a world exists, only the sizes it was built with pass, because ClientWorldChunksCreate
// keeps the first sizes. *why is written only when false is returned.
bool ClientWorldSizesAcceptable( const client_world_t *world, const int32_t hysteresis[ 3 ], const int32_t radius[ 3 ],
                                 const char **why ) {
    for ( int32_t a = 0; a < 3; a++ ) {
        // A visible radius of 0 leaves no room for the levels' different
        // alignments: a chunk's coarser chunk could fall outside the coarser
        // window, which the mesh builder takes for a broken invariant.
        if ( radius[ a ] < 1 || radius[ a ] > CLIENT_WORLD_RADIUS_MAX || hysteresis[ a ] < 0 ||
             hysteresis[ a ] > CLIENT_WORLD_HYSTERESIS_MAX ) {
            *why = "window size out of range";
            return false;
        }
    }
    if ( !ClientWorldExists( world ) ) {
        return true;
    }
    for ( int32_t a = 0; a < 3; a++ ) {
        if ( hysteresis[ a ] != world->send_hysteresis[ a ] || radius[ a ] != world->visible_terrain[ a ] ) {
            *why = "window size differs from the first game's";
            return false;
        }
    }
    return true;
}

// Makes grid hold count int32 values first, first + 1, and so on; count 3 with first 6 gives 6 7
// 8.
static int32_t IdentityGrid( MArray *grid, int32_t count, int32_t first ) {
    MArrayCreate( grid, 4, nullptr );
    if ( MArrayAppendManyEmpty( grid, count ) != SUCCESS ) {
        return 1;
    }
    for ( int32_t p = 0; p < count; p++ ) {
        MARRAY_AT( grid, int32_t, p ) = first + p;
    }
    return SUCCESS;
}

// Steps run in order, and the first failure returns 1, leaving partial arrays for the caller to
// free through ClientWorldDestroy. Level m's grids start as identity maps onto slots m x n .. m x
// n + n - 1, so each level begins with its own block of slots.
static int32_t ClientWorldChunksCreateSteps( client_world_t *world ) {
    const int32_t n = world->level_slot_count;
    const int32_t slots = world->slot_count;
    const int32_t visible = ( 2 * world->visible_terrain[ 0 ] + 1 ) * ( 2 * world->visible_terrain[ 1 ] + 1 ) *
                            ( 2 * world->visible_terrain[ 2 ] + 1 );
    MArrayCreate( &world->chunks, (int32_t)sizeof( MArray ), &client_chunk_3d_class_methods );
    if ( MArrayAppendManyEmpty( &world->chunks, slots ) != SUCCESS ) {
        return 1;
    }
    for ( int32_t s = 0; s < slots; s++ ) {
        MArray *chunk = &MARRAY_AT( &world->chunks, MArray, s );
        MArrayCreate( chunk, 4, nullptr );
        if ( MArrayAppendManyEmpty( chunk, CLIENT_CHUNK_BLOCKS ) != SUCCESS ) {
            return 1;
        }
        MArrayFillInt32( chunk, 1 );
    }
    MArrayCreate( &world->chunk_status, 4, nullptr );
    if ( MArrayAppendManyEmpty( &world->chunk_status, slots ) != SUCCESS ) {
        return 1;
    }
    MArrayFillInt32( &world->chunk_status, CHUNK_STATUS_NO_DATA );
    if ( IdentityGrid( &world->receiver_scratch, n, 0 ) != SUCCESS ||
         IdentityGrid( &world->worker_scratch, n, 0 ) != SUCCESS ) {
        return 1;
    }
    for ( int32_t m = 0; m < CLIENT_WINDOW_LEVELS; m++ ) {
        if ( IdentityGrid( &world->receiver_grids[ m ], n, m * n ) != SUCCESS ||
             IdentityGrid( &world->worker_grids[ m ], n, m * n ) != SUCCESS ||
             IdentityGrid( &world->draw_validity_maps[ m ], visible, 0 ) != SUCCESS ) {
            return 1;
        }
        // The validity maps are made as identity grids only to size them to the visible positions;
        // -1 then fills every one.
        MArrayFillInt32( &world->draw_validity_maps[ m ], -1 );
    }
    MArrayCreate( &client_chunk_tocs, (int32_t)sizeof( toc_t ), &toc_t_class_methods );
    if ( MArrayAppendManyEmpty( &client_chunk_tocs, 2 * slots ) != SUCCESS ) {
        return 1;
    }
    for ( int32_t i = 0; i < 2 * slots; i++ ) {
        toc_t *toc = &MARRAY_AT( &client_chunk_tocs, toc_t, i );
        GalTocSetUp( toc );
        GalTocAllocateResources( toc, false );
    }
    if ( ClientEntitiesCreate( slots ) != SUCCESS ) {
        return 1;
    }
    return SUCCESS;
}

// Only the first call per world builds anything; later calls return success and keep the first
// sizes. Example: hysteresis 2 and radius 3 on every axis give total 11, 1331 positions per level
// and CLIENT_WINDOW_LEVELS x 1331 slots. joining is CLIENT_WINDOW_LEVELS x 343, the visible
// positions of all levels.
int32_t ClientWorldChunksCreate( client_world_t *world, const int32_t hysteresis[ 3 ], const int32_t radius[ 3 ] ) {
    if ( ClientWorldExists( world ) ) {
        return SUCCESS;
    }
    int32_t level_slots = 1;
    int32_t joining = CLIENT_WINDOW_LEVELS;
    for ( int32_t a = 0; a < 3; a++ ) {
        world->send_hysteresis[ a ] = hysteresis[ a ];
        world->visible_terrain[ a ] = radius[ a ];
        world->total[ a ] = 2 * ( hysteresis[ a ] + radius[ a ] ) + 1;
        level_slots *= world->total[ a ];
        joining *= 2 * radius[ a ] + 1;
    }
    world->level_slot_count = level_slots;
    world->slot_count = CLIENT_WINDOW_LEVELS * level_slots;
    world->joining_chunk_count = joining;
    if ( ClientWorldChunksCreateSteps( world ) != SUCCESS ) {
        // Frees what the steps built and, through ClientWorldInit, makes the world absent again,
        // so a later call starts over.
        ClientWorldDestroy( world );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Ends with ClientWorldInit, so afterwards the world reads as absent and its counts are -1 again.
void ClientWorldDestroy( client_world_t *world ) {
    ClientEntitiesDestroy();
    MArrayDestroy( &client_chunk_tocs );
    MArrayDestroy( &world->chunks );
    MArrayDestroy( &world->chunk_status );
    for ( int32_t m = 0; m < CLIENT_WINDOW_LEVELS; m++ ) {
        MArrayDestroy( &world->receiver_grids[ m ] );
        MArrayDestroy( &world->worker_grids[ m ] );
        MArrayDestroy( &world->draw_validity_maps[ m ] );
    }
    MArrayDestroy( &world->receiver_scratch );
    MArrayDestroy( &world->worker_scratch );
    toc_tDestroy( &world->sky );
    for ( auto &set : world->mega_tocs ) {
        for ( toc_t &toc : set ) {
            toc_tDestroy( &toc );
        }
    }
    ClientWorldInit( world );
}

// Floor division by 2^level of a difference, as an arithmetic shift.
static int32_t FloorShift( int64_t value, int32_t level ) {
    // Relies on >> of a negative int64 rounding toward minus infinity: -3 at level 1 gives -2,
    // where division would give -1.
    return (int32_t)( value >> level );
}

// c[axis][level] is the offset of that level's cells, and the level's centre is (c0 - offset)
// floored over 2^level. Example: c0 5, offset 1, level 1 gives (5 - 1) >> 1 = 2. Level 0's centre
// is c0 itself.
int32_t ClientWorldLevelCentre( const window_centre_t *centre, int32_t axis, int32_t level ) {
    if ( level == 0 ) {
        return centre->c[ axis ][ 0 ];
    }
    return FloorShift( (int64_t)centre->c[ axis ][ 0 ] - centre->c[ axis ][ level ], level );
}

// Turns a chunk id of the given level into window coordinates 0 .. 2 radius on each axis, in
// place, or returns 1. Example: radius 5, centre 100, x 97 gives rel -3 and window 2.
int32_t ClientWorldUcidToWindow( int32_t xyz[ 3 ], int32_t level, const window_centre_t *centre,
                                 const int32_t radius[ 3 ] ) {
    int32_t window[ 3 ];
    for ( int32_t a = 0; a < 3; a++ ) {
        // Chunk coordinates travel as 16 bits; so does the difference.
        const int16_t rel = (int16_t)( (int16_t)xyz[ a ] - (int16_t)ClientWorldLevelCentre( centre, a, level ) );
        if ( rel > radius[ a ] || rel < -radius[ a ] ) {
            return 1;
        }
        window[ a ] = rel + radius[ a ];
    }
    // Written back only after all three axes pass, so a refused id keeps its values.
    for ( int32_t a = 0; a < 3; a++ ) {
        xyz[ a ] = window[ a ];
    }
    return 0;
}

// The radius here is hysteresis plus visible, which is the whole grid and not just the visible
// part. The index runs x fastest: with total 11, window (1, 2, 3) gives 1 + 11 x (2 + 11 x 3) =
// 386. The result is -1 for no world, a level outside 0 .. CLIENT_WINDOW_LEVELS - 1, or a chunk
// outside the window.
int32_t ClientWorldUcidToIndex( const client_world_t *world, int32_t x, int32_t y, int32_t z, int32_t level,
                                const window_centre_t *centre ) {
    if ( !ClientWorldExists( world ) || level < 0 || level >= CLIENT_WINDOW_LEVELS ) {
        return -1;
    }
    int32_t xyz[ 3 ] = { x, y, z };
    int32_t radius[ 3 ];
    for ( int32_t a = 0; a < 3; a++ ) {
        radius[ a ] = world->send_hysteresis[ a ] + world->visible_terrain[ a ];
    }
    if ( ClientWorldUcidToWindow( xyz, level, centre, radius ) != 0 ) {
        return -1;
    }
    return xyz[ 0 ] + world->total[ 0 ] * ( xyz[ 1 ] + world->total[ 1 ] * xyz[ 2 ] );
}

// Reads the receiver's grid and centre without taking the window's mutex, unlike
// ClientWorldWorkerSlot; a negative grid entry comes back as -1.
int32_t ClientWorldReceiverSlot( const client_world_t *world, int32_t x, int32_t y, int32_t z, int32_t level ) {
    const int32_t index = ClientWorldUcidToIndex( world, x, y, z, level, &world->receiver_centre );
    if ( index < 0 ) {
        return -1;
    }
    const int32_t slot = MARRAY_AT( &world->receiver_grids[ level ], int32_t, index );
    return slot < 0 ? -1 : slot;
}

// ClientWorldShiftWindow rolls the worker's grids and moves its centre under this mutex; the index
// and the grid read happen in one hold, so they agree.
int32_t ClientWorldWorkerSlot( client_world_t *world, int32_t x, int32_t y, int32_t z, int32_t level ) {
    MutexLock( MUTEX_CLIENT_CHUNK_WINDOW );
    int32_t slot = -1;
    const int32_t index = ClientWorldUcidToIndex( world, x, y, z, level, &world->worker_centre );
    if ( index >= 0 ) {
        slot = MARRAY_AT( &world->worker_grids[ level ], int32_t, index );
    }
    MutexUnlock( MUTEX_CLIENT_CHUNK_WINDOW );
    return slot < 0 ? -1 : slot;
}

// Computes bounds in level-0 chunk coordinates from the worker's centre. Level m covers 2r + 1
// cells of 2^m chunks, and start snaps x0 - xm down to a multiple of 2^m. Example: x0 5, xm 1, m
// 1, r 2 give start 4, min 1 + 4 - 4 = 1 and max 1 + 4 + 6 - 1 = 10, which is five cells of two
// chunks.
void ClientWorldBoundsUpdate( client_world_t *world ) {
    const window_centre_t *centre = &world->worker_centre;
    for ( int32_t a = 0; a < 3; a++ ) {
        const int32_t x0 = centre->c[ a ][ 0 ];
        const int32_t r = world->visible_terrain[ a ];
        world->bounds[ 0 ].min[ a ] = x0 - r;
        world->bounds[ 0 ].max[ a ] = x0 + r;
        for ( int32_t m = 1; m < CLIENT_WINDOW_LEVELS; m++ ) {
            const int32_t xm = centre->c[ a ][ m ];
            const int32_t start = FloorShift( (int64_t)x0 - xm, m ) * ( 1 << m );
            world->bounds[ m ].min[ a ] = xm + start - r * ( 1 << m );
            world->bounds[ m ].max[ a ] = xm + start + ( r + 1 ) * ( 1 << m ) - 1;
        }
    }
}

// Rolls one level's grid so that every position whose chunk stays in the
// window keeps that chunk's slot: position p takes what p + k held, k the
// shift's offset in the grid's order (dx + X dy + X Y dz), modulo the grid's
// size. For a position that stays, p + k is its chunk's old position, so no
// axis wraps; the positions that entered take the slots that left, in the
// order the roll gives them (their data is stale either way). Rolls add up,
// so the receiver's and the builder's copies agree however they get there.
// Two copies into the scratch array, which then takes the grid's place.
static void RollGrid( MArray *grid, MArray *scratch, const int32_t total[ 3 ], const int32_t d[ 3 ] ) {
    const int64_t count = (int64_t)total[ 0 ] * total[ 1 ] * total[ 2 ];
    const int64_t offset = (int64_t)d[ 0 ] + (int64_t)total[ 0 ] * ( d[ 1 ] + (int64_t)total[ 1 ] * d[ 2 ] );
    // Example: total 11 on every axis with d (1, 0, 0) gives count 1331 and k 1, so position p
    // takes p + 1 and the last position takes position 0's slot. With d (-1, 0, 0), k is 1330.
    const int64_t k = ( offset % count + count ) % count;
    const int32_t *from = (const int32_t *)grid->elements;
    int32_t *to = (int32_t *)scratch->elements;
    memcpy( to, from + k, (size_t)( count - k ) * sizeof( int32_t ) );
    memcpy( to + ( count - k ), from, (size_t)k * sizeof( int32_t ) );
    // Swapping headers instead of copying back leaves the old buffer in scratch for the next roll;
    // scratch must hold count elements, as ClientWorldChunksCreateSteps makes it.
    const MArray rolled = *scratch;
    *scratch = *grid;
    *grid = rolled;
}

// Moves the receiver's or the worker's centre to (x, y, z) in level-0 chunk coordinates, rolling
// the grids level by level from the finest. On the worker's copy, it also marks the slots of
// entered positions as without data. With no world, nothing happens.
void ClientWorldShiftWindow( client_world_t *world, int32_t x, int32_t y, int32_t z, bool receiver ) {
    if ( !ClientWorldExists( world ) ) {
        return;
    }
    window_centre_t *centre = receiver ? &world->receiver_centre : &world->worker_centre;
    MArray *grids = receiver ? world->receiver_grids : world->worker_grids;
    MArray *scratch = receiver ? &world->receiver_scratch : &world->worker_scratch;
    // The worker's grids are read by the main thread when it marks a slot's
    // stable entities: they roll under the window's mutex.
    if ( !receiver ) {
        MutexLock( MUTEX_CLIENT_CHUNK_WINDOW );
    }
    const int32_t target[ 3 ] = { x, y, z };
    int32_t old[ 3 ];
    for ( int32_t a = 0; a < 3; a++ ) {
        // The old centre is saved before level 0 overwrites it, because the coarser levels' shifts
        // are computed from it.
        old[ a ] = centre->c[ a ][ 0 ];
    }
    const int32_t *total = world->total;
    for ( int32_t m = 0; m < CLIENT_WINDOW_LEVELS; m++ ) {
        int32_t d[ 3 ];
        for ( int32_t a = 0; a < 3; a++ ) {
            if ( m == 0 ) {
                d[ a ] = target[ a ] - old[ a ];
            } else {
                const int32_t offset = centre->c[ a ][ m ];
                // A coarse level moves by the change of its floored centre. With offset 1 at level
                // 1, going from 4 to 5 gives (4 >> 1) - (3 >> 1) = 1, while going from 5 to 6
                // gives 2 - 2 = 0.
                d[ a ] = FloorShift( (int64_t)target[ a ] - offset, m ) - FloorShift( (int64_t)old[ a ] - offset, m );
            }
        }
        // Every cell of a coarser level is a union of cells of this one: a
        // level that does not move leaves the coarser ones where they are.
        if ( d[ 0 ] == 0 && d[ 1 ] == 0 && d[ 2 ] == 0 ) {
            break;
        }
        // Position p keeps the slot of the same chunk: it takes what p + d held.
        RollGrid( &grids[ m ], scratch, total, d );
        if ( m == 0 ) {
            if ( receiver ) {
                // The receiver's centre changes under the window's mutex too, though the
                // receiver's grids roll without it.
                MutexLock( MUTEX_CLIENT_CHUNK_WINDOW );
            }
            for ( int32_t a = 0; a < 3; a++ ) {
                centre->c[ a ][ 0 ] = target[ a ];
            }
            if ( !receiver ) {
                // Bounds follow the worker's new centre; the mutex is already held from the start
                // of the call.
                ClientWorldBoundsUpdate( world );
            }
            if ( receiver ) {
                MutexUnlock( MUTEX_CLIENT_CHUNK_WINDOW );
            }
        }
        // The receiver's copy only rolls; clearing status and display lists happens on the
        // worker's pass alone.
        if ( receiver ) {
            continue;
        }
        // The band that entered holds chunks the slots do not have yet.
        int32_t p = 0;
        for ( int32_t wz = 0; wz < total[ 2 ]; wz++ ) {
            for ( int32_t wy = 0; wy < total[ 1 ]; wy++ ) {
                for ( int32_t wx = 0; wx < total[ 0 ]; wx++, p++ ) {
                    const int32_t w[ 3 ] = { wx, wy, wz };
                    bool entered = false;
                    for ( int32_t a = 0; a < 3 && !entered; a++ ) {
                        // An axis moving by +d brings in its last d positions, and one moving by
                        // -d its first d; with total 11 and d 2, positions 9 and 10 have entered.
                        entered = ( d[ a ] > 0 && w[ a ] >= total[ a ] - d[ a ] ) || ( d[ a ] < 0 && w[ a ] < -d[ a ] );
                    }
                    if ( !entered ) {
                        continue;
                    }
                    const int32_t slot = MARRAY_AT( &grids[ m ], int32_t, p );
                    if ( slot < 0 ) {
                        continue;
                    }
                    // The slot's status goes back to no data and both of its display lists are
                    // marked invalid, so its old contents count as absent.
                    ClientWorldStatusSet( world, slot, CHUNK_STATUS_NO_DATA );
                    // This runs only when the toc array reaches the slot's pair; slot 5, for
                    // example, needs at least 12 tocs.
                    if ( client_chunk_tocs.nb_elements > 2 * slot + 1 ) {
                        MARRAY_AT( &client_chunk_tocs, toc_t, 2 * slot ).valid_toc = 0;
                        MARRAY_AT( &client_chunk_tocs, toc_t, 2 * slot + 1 ).valid_toc = 0;
                    }
                }
            }
        }
    }
    if ( !receiver ) {
        MutexUnlock( MUTEX_CLIENT_CHUNK_WINDOW );
    }
}

// Status words are shared across threads through atomics, and acquire here pairs with the release
// of Set and the acq-rel of Or and And. slot must lie in 0 .. slot_count - 1, and this is not
// checked.
int32_t ClientWorldStatusGet( const client_world_t *world, int32_t slot ) {
    return __atomic_load_n( &MARRAY_AT( &world->chunk_status, int32_t, slot ), __ATOMIC_ACQUIRE );
}

void ClientWorldStatusOr( client_world_t *world, int32_t slot, int32_t bits ) {
    __atomic_fetch_or( &MARRAY_AT( &world->chunk_status, int32_t, slot ), bits, __ATOMIC_ACQ_REL );
}

// Keeps only the bits set in bits; to clear a flag, pass its complement.
void ClientWorldStatusAnd( client_world_t *world, int32_t slot, int32_t bits ) {
    __atomic_fetch_and( &MARRAY_AT( &world->chunk_status, int32_t, slot ), bits, __ATOMIC_ACQ_REL );
}

void ClientWorldStatusSet( client_world_t *world, int32_t slot, int32_t value ) {
    __atomic_store_n( &MARRAY_AT( &world->chunk_status, int32_t, slot ), value, __ATOMIC_RELEASE );
}

// Returns the slot's CLIENT_CHUNK_BLOCKS int32 values, valid until ClientWorldDestroy; slot is not
// range-checked.
int32_t *ClientWorldChunkBlocks( client_world_t *world, int32_t slot ) {
    return (int32_t *)MARRAY_AT( &world->chunks, MArray, slot ).elements;
}
