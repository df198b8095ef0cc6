/*
 * Builds the world's development map dump and manages the shared global map buffer.
 * GlobalMapConfigure and GlobalMapClear prepare the 4096-side buffer, GlobalMapRectangle paints
 * RGB footprints into it, and GlobalMapDump or GlobalMapDump2 turns a buffer into a BMP file and
 * logs the height scale to a console. ComputeAndDumpGlobalMaps drives the dump: for each level,
 * ComputeLevel generates every column chunk and stitches its height, forest and grass rasters into
 * three level maps. DumpOne writes those three maps before the next level reuses the same buffers.
 * GlobalMapsDumpForget later frees the generated column chunks below the top level, under the
 * prefetch mutex.
 */
#include "s_global_map.h"

#include <cstdio>

#include "cs_error.h"
#include "cs_image_format_bmp.h"
#include "cs_mutex_array.h"
#include "cs_process.h"
#include "cs_raster.h"
#include "cs_threads.h"
#include "s_chunk_2d.h"
#include "s_game_saver.h"
#include "s_gen_height_map.h"
#include "s_interactive_socket.h"
#include "s_main.h"

static const error_module_t error_module[] = {
    "server\\s_global_map.cpp",
    "Not enough memory for the forest and grass maps of the global map dump.",
};

// Blocks per chunk side. A column chunk's raster has one more sample per side, so level maps step
// by 16 and neighbouring rasters overlap by one sample.
#define CHUNK_SIDE 16

// Allocator for the dump's extra maps. Tests can replace it through GlobalMapDumpSetAllocator to
// reach the out-of-memory path without exhausting the machine.
static void *( *dump_allocate )( uint32_t size ) = TrackedMalloc;

void GlobalMapDumpSetAllocator( void *( *allocate )( uint32_t size ) ) {
    // A NULL argument restores the tracked allocator instead of storing a null function pointer.
    dump_allocate = allocate != NULL ? allocate : TrackedMalloc;
}

// Bytes of one pixel of each map type.
static int32_t GlobalMapPixelBytes( int32_t map_type ) {
    // Any other map type is an assertion failure.
    switch ( map_type ) {
        case GLOBAL_MAP_TYPE_RGB: return 3;
        case GLOBAL_MAP_TYPE_FLOAT: return (int32_t)sizeof( float );
        case GLOBAL_MAP_TYPE_DOUBLE: return (int32_t)sizeof( double );
        default: M_ASSERT( ! "unexpected enum value for " "map_type" ); return 0;
    }
}

void GlobalMapConfigure( GlobalMap *map, int32_t map_type ) {
    // For a double map this is 4096 x 4096 x 8 = 134,217,728 bytes; an RGB map needs 50,331,648.
    const int64_t needed =
        (int64_t)GLOBAL_MAP_PICTURE_SIDE * GLOBAL_MAP_PICTURE_SIDE * GlobalMapPixelBytes( map_type );
    // The buffer belongs to the caller and is only checked here, never allocated or resized.
    M_ASSERT( map->data != NULL && map->data_size >= needed );
    map->map_type = map_type;
    map->xs = GLOBAL_MAP_PICTURE_SIDE;
    map->zs = GLOBAL_MAP_PICTURE_SIDE;
}

void GlobalMapClear( GlobalMap *map ) {
    // The pixel count comes from the stored size, so the map must have been configured first.
    const int64_t pixels = (int64_t)map->xs * map->zs;
    if ( map->map_type == GLOBAL_MAP_TYPE_RGB ) {
        uint8_t *rgb = (uint8_t *)map->data;
        for ( int64_t i = 0; i < pixels; i++ ) {
            rgb[ 3 * i ] = GLOBAL_MAP_CLEAR_R;
            rgb[ 3 * i + 1 ] = GLOBAL_MAP_CLEAR_G;
            rgb[ 3 * i + 2 ] = GLOBAL_MAP_CLEAR_B;
        }
    } else if ( map->map_type == GLOBAL_MAP_TYPE_FLOAT ) {
        float *samples = (float *)map->data;
        for ( int64_t i = 0; i < pixels; i++ ) {
            samples[ i ] = -1.0f;
        }
    } else {
        M_ASSERT( map->map_type == GLOBAL_MAP_TYPE_DOUBLE );
        for ( int64_t i = 0; i < pixels; i++ ) {
            map->data[ i ] = -1.0;
        }
    }
}

void GlobalMapRectangle( GlobalMap *map, int32_t rectangle[ 4 ], const uint8_t colour[ 3 ] ) {
    M_ASSERT( map->map_type == GLOBAL_MAP_TYPE_RGB );
    // The rectangle is rejected only when it lies wholly past an edge. A rectangle that merely
    // touches an edge clips to an empty range, and the loops below then do nothing.
    if ( rectangle[ 2 ] < 0 || rectangle[ 3 ] < 0 || rectangle[ 0 ] > map->xs || rectangle[ 1 ] > map->zs ) {
        return;
    }
    // Clipping writes back into the caller's array. For example, {-5, 10, 20, 5000} on a 4096 map
    // becomes {0, 10, 20, 4096} and fills x 0..19 of rows 10..4095.
    rectangle[ 0 ] = rectangle[ 0 ] < 0 ? 0 : rectangle[ 0 ];
    rectangle[ 1 ] = rectangle[ 1 ] < 0 ? 0 : rectangle[ 1 ];
    rectangle[ 2 ] = rectangle[ 2 ] > map->xs ? map->xs : rectangle[ 2 ];
    rectangle[ 3 ] = rectangle[ 3 ] > map->zs ? map->zs : rectangle[ 3 ];
    uint8_t *rgb = (uint8_t *)map->data;
    for ( int32_t z = rectangle[ 1 ]; z < rectangle[ 3 ]; z++ ) {
        for ( int32_t x = rectangle[ 0 ]; x < rectangle[ 2 ]; x++ ) {
            uint8_t *pixel = rgb + 3 * ( (int64_t)z * map->xs + x );
            pixel[ 0 ] = colour[ 0 ];
            pixel[ 1 ] = colour[ 1 ];
            pixel[ 2 ] = colour[ 2 ];
        }
    }
}

int32_t GlobalMapDump( const MString *path, const GlobalMap *map, InteractiveSocket *socket, MString *error_text ) {
    // Only the return code is checked here. A writer message left in error_text passes back to the
    // caller unchanged.
    if ( GlobalMapDump2( path, map->data, map->xs, map->zs, socket, map->map_type, error_text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GlobalMapDump2( const MString *path, const double *data, int32_t width, int32_t height,
                        InteractiveSocket *socket, int32_t map_type, MString *error_text ) {
    if ( map_type == GLOBAL_MAP_TYPE_RGB ) {
        // A picture, not a height: no ramp, no scale line.
        if ( ImageFormatBmpSave( path, data, width, height, IMAGE_SOURCE_RGB, 0, 0.0, 0.0, error_text ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Every type other than RGB and double ends here with a message in error_text and a 0 return.
    // Callers must therefore check error_text as well as the result.
    if ( map_type != GLOBAL_MAP_TYPE_DOUBLE ) {
        if ( MStringPrintf2( true, error_text, "Map type %d cannot be dumped.", map_type ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // -1 samples count: a double map has no "no data" value of its own.
    double minimum = 0.0;
    double maximum = 0.0;
    // The range covers the whole width x height window, -1 samples included. This minimum and
    // maximum set both the palette ramp and the logged scale line.
    RasterGetMinMax( data, width, 0, 0, width, height, &minimum, &maximum );
    if ( ImageFormatBmpSave( path, data, width, height, IMAGE_SOURCE_DOUBLE, GLOBAL_MAP_PALETTE, minimum, maximum,
                             error_text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A writer message means no file was written, so the scale line is skipped, but the call still
    // returns success.
    if ( ! MStringIsEmpty( error_text ) ) {
        return SUCCESS;
    }
    char line[ 128 ];
    snprintf( line, sizeof( line ), "Scale: %.3f .. %.3f\n", minimum, maximum );
    if ( InteractiveSocketConsoleLog2( socket, line ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The first player slot, when a player is there to read its console.
static InteractiveSocket *FirstSlotConsole( World *world ) {
    // Only slot 0 is considered. Any state from IS_STATE_CONNECTED upward counts as having a
    // console, which relies on the order of the state values.
    InteractiveSocket *socket = &world->interactive_sockets[ 0 ];
    return socket->state >= IS_STATE_CONNECTED ? socket : NULL;
}

// Copies the 17 x 17 raster of column chunk (cx, cz) into a level map of
// width samples per row.
static void CopyRaster( double *map, int32_t width, int32_t cx, int32_t cz, const double *raster ) {
    // Chunk (0, 0) writes columns 0..16 and chunk (1, 0) writes columns 16..32 of rows 0..16, so
    // column 16 is written twice. The later write wins, and neighbours hold equal border values
    // there.
    for ( int32_t r = 0; r < CHUNK2D_RASTER_SIDE; r++ ) {
        double *row = map + (int64_t)( CHUNK_SIDE * cz + r ) * width + CHUNK_SIDE * cx;
        for ( int32_t i = 0; i < CHUNK2D_RASTER_SIDE; i++ ) {
            row[ i ] = raster[ r * CHUNK2D_RASTER_SIDE + i ];
        }
    }
}

// Brings every column chunk of level m to all layers and builds its three
// maps.
static int32_t ComputeLevel( World *world, int32_t m, double *height_map, double *forest_map, double *grass_map ) {
    const int32_t side_x = world->chunks_x[ m ];
    const int32_t side_z = world->chunks_z[ m ];
    // This first pass only orders each chunk with prefetch so generation can proceed; the returned
    // chunk pointer is not used.
    for ( int32_t cz = 0; cz < side_z; cz++ ) {
        for ( int32_t cx = 0; cx < side_x; cx++ ) {
            const ucid_t ucid = { (int16_t)cx, -1, (int16_t)cz, (int16_t)m };
            Chunk2d *chunk = NULL;
            if ( Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_ORDER_PREFETCH, &chunk, CHUNK2D_LAYERS_ALL,
                                             world->tick ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    // Waits for every ordered chunk to be ready. The assert then confirms nothing is pending, so
    // the second pass's GET mode can reach each chunk.
    if ( ChunkPrefetchStall( world->tick ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    M_ASSERT( MArrayIsEmpty( &world->ListOfChunksToLoadOrGenerate ) );
    // For example, 256 chunks per side gives 16 x 256 + 1 = 4097 samples, the size of the level 0
    // map.
    const int32_t width = CHUNK_SIDE * side_x + 1;
    // The chunk's own maps stay as they are: the work rasters take the copy.
    double forest[ CHUNK2D_RASTER_SIDE * CHUNK2D_RASTER_SIDE ];
    double grass[ CHUNK2D_RASTER_SIDE * CHUNK2D_RASTER_SIDE ];
    for ( int32_t cz = 0; cz < side_z; cz++ ) {
        for ( int32_t cx = 0; cx < side_x; cx++ ) {
            const ucid_t ucid = { (int16_t)cx, -1, (int16_t)cz, (int16_t)m };
            Chunk2d *chunk = NULL;
            if ( Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_GET, &chunk, CHUNK2D_LAYERS_ALL, world->tick ) !=
                 SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            M_ASSERT( chunk );
            // The height raster lands in generation grid 0, with grids 1 and 2 passed as further
            // work rasters. Forest and grass go to the local rasters, and CopyRaster stitches all
            // three into the level maps.
            Chunk2dComputeMaps( chunk, world->generation_grids[ 0 ], forest, grass, world->generation_grids[ 1 ],
                                world->generation_grids[ 2 ] );
            CopyRaster( height_map, width, cx, cz, world->generation_grids[ 0 ] );
            CopyRaster( forest_map, width, cx, cz, forest );
            CopyRaster( grass_map, width, cx, cz, grass );
        }
    }
    return SUCCESS;
}

// Writes one map of the logs folder: a double map of its own size, or the
// world's picture when map is NULL. A message of the writer (a file that
// cannot be written on a full or read-only disk) is an error here.
static int32_t DumpToLogs( const MString *path, const World *world, const double *map, int32_t width,
                           int32_t height, InteractiveSocket *socket ) {
    MString problem;
    MStringInit( &problem );
    int32_t result = SUCCESS;
    // A NULL map selects the world's global map, dumped with its own stored size and type and
    // without a console.
    const int32_t written =
        map != NULL ? GlobalMapDump2( path, map, width, height, socket, GLOBAL_MAP_TYPE_DOUBLE, &problem )
                    : GlobalMapDump( path, &world->global_map, NULL, &problem );
    if ( written != SUCCESS ) {
        ERROR_PUSH_TRACE();
        result = 1;
    } else if ( ! MStringIsEmpty( &problem ) ) {
        ErrorAppendTraceEntry( MStringText( &problem ), error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        result = 1;
    }
    MStringDestroy( &problem );
    return result;
}

// Writes one map as "<logs>/<name><m>.bmp".
static int32_t DumpOne( const char *name, int32_t m, const double *map, int32_t width, int32_t height,
                        InteractiveSocket *socket ) {
    MString path;
    MStringInit( &path );
    int32_t result = SUCCESS;
    // For example, name "height" at level 2 gives "<logs>/height2.bmp". The map written here is
    // always server.world's.
    if ( MStringPrintf2( true, &path, "%s/%s%d.bmp", MStringText( &app.path_logs ), name, m ) != SUCCESS ||
         DumpToLogs( &path, &server.world, map, width, height, socket ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        result = 1;
    }
    MStringDestroy( &path );
    return result;
}

// Whether the world's map holds the structures' picture, which the height
// maps must not overwrite.
static bool GlobalMapHoldsPicture( const World *world ) {
    // An RGB map with a size set was prepared for structure drawing. An xs of 0 means no picture
    // is held, so the buffer is free for the heights.
    return world->global_map.map_type == GLOBAL_MAP_TYPE_RGB && world->global_map.xs > 0;
}

// Writes the structures' picture as "fullmap.bmp" in the logs folder.
static int32_t DumpPicture( World *world ) {
    MString path;
    MStringInit( &path );
    int32_t result = SUCCESS;
    if ( MStringPrintf2( true, &path, GLOBAL_MAP_PICTURE_FILE, MStringText( &app.path_logs ) ) != SUCCESS ||
         DumpToLogs( &path, world, NULL, 0, 0, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        result = 1;
    }
    MStringDestroy( &path );
    return result;
}

int32_t ComputeAndDumpGlobalMaps( void ) {
    World *world = &server.world;
    M_ASSERT( world->global_map.data != NULL && world->global_map.data_size >= GLOBAL_MAP_DATA_SIZE );
    const bool keep_picture = GlobalMapHoldsPicture( world );
    // About 256 MiB next to the world's own buffer (384 with the picture kept):
    // a developer's machine may lack it, which is a message, not a broken
    // invariant.
    double *own_height_map = keep_picture ? (double *)dump_allocate( GLOBAL_MAP_DATA_SIZE ) : NULL;
    double *height_map = keep_picture ? own_height_map : world->global_map.data;
    // Each allocation is attempted only if the previous one succeeded, so a failure leaves at most
    // the earlier buffers to release below.
    double *forest_map = height_map != NULL ? (double *)dump_allocate( GLOBAL_MAP_DATA_SIZE ) : NULL;
    double *grass_map = forest_map != NULL ? (double *)dump_allocate( GLOBAL_MAP_DATA_SIZE ) : NULL;
    if ( grass_map == NULL ) {
        // When grass_map is NULL, only own_height_map and forest_map can be held. The world buffer
        // is never freed here.
        for ( double *taken : { own_height_map, forest_map } ) {
            if ( taken != NULL ) {
                TrackedFree( taken );
            }
        }
        ERROR_PUSH( 100 );
        return 1;
    }
    InteractiveSocket *socket = FirstSlotConsole( world );
    int32_t result = SUCCESS;
    // The loop stops at the first failed level. The three buffers are reused for every level;
    // level m's maps are written before level m + 1 overwrites them.
    for ( int32_t m = 0; m < WORLD_LEVELS && result == SUCCESS; m++ ) {
        const int32_t width = CHUNK_SIDE * world->chunks_x[ m ] + 1;
        const int32_t height = CHUNK_SIDE * world->chunks_z[ m ] + 1;
        if ( ComputeLevel( world, m, height_map, forest_map, grass_map ) != SUCCESS ||
             DumpOne( "height", m, height_map, width, height, socket ) != SUCCESS ||
             DumpOne( "forest", m, forest_map, width, height, socket ) != SUCCESS ||
             DumpOne( "grass", m, grass_map, width, height, socket ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            result = 1;
        }
    }
    // Every column chunk of every level has placed its structures by now.
    if ( result == SUCCESS && keep_picture && DumpPicture( world ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        result = 1;
    }
    // own_height_map exists only when the picture was kept; otherwise the height map was the
    // world's buffer.
    if ( own_height_map != NULL ) {
        TrackedFree( own_height_map );
    }
    TrackedFree( forest_map );
    TrackedFree( grass_map );
    return result;
}

// Children before parents.
static void FreeSubtree( Chunk2d *chunk ) {
    // All four child links are followed first, so a chunk is unlinked and freed only after its
    // whole subtree.
    for ( int32_t i = 0; i < 4; i++ ) {
        Chunk2d *child = ChunkLinkLoad( chunk->children[ i ] );
        if ( child != NULL ) {
            FreeSubtree( child );
        }
    }
    Chunk2dUnlink( chunk );
    Chunk2dFree( chunk );
}

void GlobalMapsDumpForget( void ) {
    World *world = &server.world;
    // The whole walk and the timestamp reset happen under the prefetch mutex.
    MutexLock( MUTEX_CHUNK_PREFETCH );
    // The top-level chunks themselves stay; only what hangs below them is freed.
    for ( int32_t t = 0; t < MArraySize( &world->tree2d_top_level ); t++ ) {
        Chunk2d *top = &MARRAY_AT( &world->tree2d_top_level, Chunk2d, t );
        for ( int32_t i = 0; i < 4; i++ ) {
            Chunk2d *child = ChunkLinkLoad( top->children[ i ] );
            if ( child != NULL ) {
                FreeSubtree( child );
            }
        }
    }
    // Request timestamps are dropped in the same locked section that frees the chunks.
    MArrayEmpty( &world->timestamp_orders );
    MutexUnlock( MUTEX_CHUNK_PREFETCH );
}
