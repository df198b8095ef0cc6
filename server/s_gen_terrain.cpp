#include "s_gen_terrain.h"
#include "s_gen_metaobject_draw.h"

#include <cstring>

#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_snapped_rotation.h"
#include "cs_terrain.h"
#include "cs_uuid.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_entity_server_model.h"
#include "s_gen_entity_placement.h"
#include "s_gen_height_map.h"
#include "s_main.h"
#include "s_sim_world.h"

static const error_module_t error_module[] = { "server\\s_gen_terrain.cpp" };

#define CHUNK_SIDE 16
#define BLOCK_INDEX( x, y, z ) ( ( x ) + CHUNK_SIDE * ( y ) + CHUNK_SIDE * CHUNK_SIDE * ( z ) )

static void FillAll( uint32_t *blocks, uint32_t block ) {
    for ( int32_t k = 0; k < CHUNK_NB_BLOCKS; k++ ) {
        blocks[ k ] = block;
    }
}

void MArrayFillRangeUint32( MArray *block_array, int32_t level ) {
    M_ASSERT( MArraySize( block_array ) == CHUNK_NB_BLOCKS );
    uint32_t *blocks = (uint32_t *)block_array->elements;
    for ( int32_t z = 0; z < CHUNK_SIDE; z++ ) {
        for ( int32_t y = 0; y < CHUNK_SIDE; y++ ) {
            const uint32_t block = y <= level ? TR_TERRAIN_WATER : TR_TERRAIN_AIR;
            for ( int32_t x = 0; x < CHUNK_SIDE; x++ ) {
                blocks[ BLOCK_INDEX( x, y, z ) ] = block;
            }
        }
    }
}

// Cells [y0, y1] of column (x, z), clipped to the chunk.
static void FillColumn( uint32_t *blocks, int32_t x, int32_t z, int32_t y0, int32_t y1, uint32_t block ) {
    if ( y0 < 0 ) {
        y0 = 0;
    }
    if ( y1 > CHUNK_SIDE - 1 ) {
        y1 = CHUNK_SIDE - 1;
    }
    for ( int32_t y = y0; y <= y1; y++ ) {
        blocks[ BLOCK_INDEX( x, y, z ) ] = block;
    }
}

static int32_t Max3( int32_t a, int32_t b, int32_t c ) {
    const int32_t ab = a > b ? a : b;
    return ab > c ? ab : c;
}

// The two-block ramps have an upper half in the block above.
static int32_t SurfaceFormUpperHalf( int32_t form ) {
    switch ( form ) {
        case 14: return 44;
        case 15: return 42;
        case 16: return 45;
        case 17: return 43;
        default: return 0;
    }
}

static void GenerateColumn( uint32_t *blocks, int32_t x, int32_t z, int32_t floor_height, int32_t form, int32_t m,
                            int32_t g, int32_t sea ) {
    const int32_t f = floor_height >> m;
    const int32_t d = f - g;
    const int32_t w = ( ( ( f << m ) - 2 ) >> m ) - g;
    if ( d < -1 ) {
        FillColumn( blocks, x, z, 0, sea - 1, TR_TERRAIN_WATER );
        FillColumn( blocks, x, z, sea, CHUNK_SIDE - 1, TR_TERRAIN_AIR );
        return;
    }
    if ( w >= CHUNK_SIDE ) {
        FillColumn( blocks, x, z, 0, CHUNK_SIDE - 1, TR_TERRAIN_ROCK );
        return;
    }
    M_ASSERT( BLOCK_FORM_IS_SURFACE_ONE( form ) );
    FillColumn( blocks, x, z, 0, w - 1, TR_TERRAIN_ROCK );
    FillColumn( blocks, x, z, w, d - 1, TR_TERRAIN_SOIL );
    FillColumn( blocks, x, z, d, sea - 1, TR_TERRAIN_WATER );
    FillColumn( blocks, x, z, Max3( sea, d, 0 ), CHUNK_SIDE - 1, TR_TERRAIN_AIR );
    if ( form == 0 ) {
        return;
    }
    const int32_t upper = SurfaceFormUpperHalf( form );
    if ( w >= 0 && w < CHUNK_SIDE ) {
        blocks[ BLOCK_INDEX( x, w, z ) ] = TerrainBlock( TR_TERRAIN_ROCK, (uint32_t)form, TR_TERRAIN_SOIL );
    }
    if ( upper != 0 && w + 1 >= 0 && w + 1 < CHUNK_SIDE ) {
        blocks[ BLOCK_INDEX( x, w + 1, z ) ] = TerrainBlock( TR_TERRAIN_ROCK, (uint32_t)upper, TR_TERRAIN_SOIL );
    }
    if ( d >= 0 && d < CHUNK_SIDE ) {
        blocks[ BLOCK_INDEX( x, d, z ) ] =
            TerrainBlock( TR_TERRAIN_SOIL, (uint32_t)form, d <= sea - 1 ? TR_TERRAIN_WATER : TR_TERRAIN_AIR );
    }
    if ( upper != 0 && d + 1 >= 0 && d + 1 < CHUNK_SIDE ) {
        blocks[ BLOCK_INDEX( x, d + 1, z ) ] =
            TerrainBlock( TR_TERRAIN_SOIL, (uint32_t)upper, d + 1 <= sea - 1 ? TR_TERRAIN_WATER : TR_TERRAIN_AIR );
    }
}

// Water cells get their generated quantity, every other cell none, and no
// cell any heat. The liquid array is made only when the chunk holds water,
// and the heat arrays are not made at all; arrays a chunk already has (its
// terrain generated again) are set like fresh ones. 0/1 (memory).
static bool BlockHoldsWater( uint32_t block ) {
    return TR_BLOCK_MATERIAL( block ) == TR_TERRAIN_WATER || TR_BLOCK_COMPLEMENT( block ) == TR_TERRAIN_WATER;
}

// Whether any of the 4096 words holds water. Most chunks hold none (sky, rock,
// dry land), so the whole array is read every time: one pass without an early
// way out, which the compiler turns into wide compares.
static bool BlocksHoldWater( const uint32_t *blocks ) {
    uint32_t water = 0;
    for ( int32_t k = 0; k < CHUNK_NB_BLOCKS; k++ ) {
        const uint32_t block = blocks[ k ];
        water |= (uint32_t)( TR_BLOCK_MATERIAL( block ) == TR_TERRAIN_WATER ) |
                 (uint32_t)( TR_BLOCK_COMPLEMENT( block ) == TR_TERRAIN_WATER );
    }
    return water != 0;
}

static int32_t ChunkSetLiquidQty( Chunk3d *chunk ) {
    PersistentData3d *data = &chunk->persistent;
    const uint32_t *blocks = PersistentData3dBlocks( data );
    M_ASSERT( blocks != NULL );
    // A uniform chunk is one word: the sky and the deep rock need no scan.
    uint32_t word = 0;
    bool has_water = PersistentData3dHasLiquid( data );
    if ( ! has_water ) {
        has_water = PersistentData3dBlocksAreUniform( data, &word ) ? BlockHoldsWater( word ) : BlocksHoldWater( blocks );
    }
    if ( has_water ) {
        if ( PersistentData3dPrepareLiquid( data ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        uint32_t *liquid = (uint32_t *)data->liquid_qty.elements;
        for ( int32_t k = 0; k < CHUNK_NB_BLOCKS; k++ ) {
            liquid[ k ] = BlockHoldsWater( blocks[ k ] ) ? GENERATED_WATER_QTY : 0;
        }
    }
    if ( PersistentData3dHasHeat( data ) ) {
        memset( data->temperature_delta.elements, 0, sizeof( float ) * CHUNK_NB_BLOCKS );
        memset( data->energy_delta.elements, 0, sizeof( float ) * CHUNK_NB_BLOCKS );
    }
    return SUCCESS;
}

// Whether the 4096 words are all the same.
static bool BlocksAreOneWord( const uint32_t *blocks ) {
    for ( int32_t k = 1; k < CHUNK_NB_BLOCKS; k++ ) {
        if ( blocks[ k ] != blocks[ 0 ] ) {
            return false;
        }
    }
    return true;
}

// A chunk of one whole block takes the shared uniform form when its record
// has no block storage of its own yet; a record that has some (reused from
// the pool) is filled in place. 0/1 (memory).
static int32_t ChunkFillAll( Chunk3d *chunk, uint32_t block ) {
    if ( PersistentData3dSetUniformBlocks( &chunk->persistent, block ) ) {
        return SUCCESS;
    }
    if ( PersistentData3dPrepareTerrainBlocks( &chunk->persistent ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    FillAll( (uint32_t *)chunk->persistent.block_array.elements, block );
    return SUCCESS;
}

// The columns of a chunk, generated where they cannot be seen half made.
static thread_local uint32_t column_scratch[ CHUNK_NB_BLOCKS ];

int32_t Chunk3dGenerateTerrain( Chunk3d *chunk, int64_t timestamp ) {
    World *world = &server.world;
    const Chunk2d *col = chunk->chunk2d;
    M_ASSERT( col != NULL );
    M_ASSERT( Chunk2dGetLayers( col ) & CHUNK2D_LAYER_MAPS );
    PersistentData3d *data = &chunk->persistent;
    const int32_t m = chunk->ucid.m;
    const int32_t s = 1 << m;
    const int32_t g = CHUNK_SIDE * chunk->ucid.cy;
    const int32_t sea = ( SEA_LEVEL >> m ) - g;  // the first cell above the water
    int32_t filled = SUCCESS;
    if ( ( col->terrain_y_max >> m ) < g ) {
        if ( sea - 1 < 0 ) {
            filled = ChunkFillAll( chunk, TR_TERRAIN_AIR );
        } else if ( sea - 1 < CHUNK_SIDE - 1 ) {
            filled = PersistentData3dPrepareTerrainBlocks( data );
            if ( filled == SUCCESS ) {
                MArrayFillRangeUint32( &data->block_array, sea - 1 );
            }
        } else {
            filled = ChunkFillAll( chunk, TR_TERRAIN_WATER );
        }
    } else if ( ( col->terrain_y_solid >> m ) >= g + CHUNK_SIDE ) {
        filled = ChunkFillAll( chunk, TR_TERRAIN_ROCK );
    } else {
        // A record without storage of its own gets its columns in the scratch
        // array first: a chunk they leave all one block (sky over a valley,
        // rock under a hill) takes the uniform form and no storage at all.
        const bool owns_storage =
            PersistentData3dHasBlocks( data ) && ! PersistentData3dBlocksAreUniform( data, NULL );
        if ( owns_storage && PersistentData3dPrepareTerrainBlocks( data ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        uint32_t *blocks = owns_storage ? (uint32_t *)data->block_array.elements : column_scratch;
        for ( int32_t z = 0; z < CHUNK_SIDE; z++ ) {
            for ( int32_t x = 0; x < CHUNK_SIDE; x++ ) {
                const int32_t block_x = ( CHUNK_SIDE * chunk->ucid.cx + x ) * s;
                const int32_t block_z = ( CHUNK_SIDE * chunk->ucid.cz + z ) * s;
                if ( block_x >= world->blocks_x || block_z >= world->blocks_z ) {
                    FillColumn( blocks, x, z, 0, sea - 1, TR_TERRAIN_WATER );
                    FillColumn( blocks, x, z, sea, CHUNK_SIDE - 1, TR_TERRAIN_AIR );
                    continue;
                }
                const int32_t floor_height = (int32_t)( col->column_heights[ z * CHUNK_SIDE + x ] & 0xFFFFu );
                GenerateColumn( blocks, x, z, floor_height, col->chosen_forms[ z * CHUNK_SIDE + x ], m, g, sea );
            }
        }
        if ( ! owns_storage && ! ( BlocksAreOneWord( blocks ) && PersistentData3dSetUniformBlocks( data, blocks[ 0 ] ) ) ) {
            filled = PersistentData3dPrepareTerrainBlocks( data );
            if ( filled == SUCCESS ) {
                memcpy( data->block_array.elements, blocks, sizeof( column_scratch ) );
            }
        }
    }
    if ( filled != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Structures replace the terrain before the water is measured.
    if ( Chunk3dAddMetaObjects( chunk, METAOBJECT_PHASE_BLOCKS, timestamp ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( m == 0 && ChunkSetLiquidQty( chunk ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    Chunk3dAddLayers( chunk, CHUNK3D_LAYER_TERRAIN );
    return SUCCESS;
}

int32_t Chunk3dGenerate( Chunk3d *chunk, int32_t layers, int64_t timestamp ) {
    const int32_t present = Chunk3dGetLayers( chunk );
    const bool need_entities = ( layers & CHUNK3D_LAYER_ENTITIES ) != 0 && ( present & CHUNK3D_LAYER_ENTITIES ) == 0;
    // Entities stand on the chunk's own terrain, which comes first.
    const bool need_terrain = ( ( layers & CHUNK3D_LAYER_TERRAIN ) != 0 || need_entities ) &&
                              ( present & CHUNK3D_LAYER_TERRAIN ) == 0;
    if ( ! need_terrain && ! need_entities ) {
        return SUCCESS;
    }
    if ( ( Chunk2dGetLayers( chunk->chunk2d ) & CHUNK2D_LAYERS_ALL ) != CHUNK2D_LAYERS_ALL ) {
        Chunk2d *chunk2d = NULL;
        if ( Chunk2dGetOrLoadOrGenerate( &chunk->ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk2d, CHUNK2D_LAYERS_ALL,
                                         timestamp ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        M_ASSERT( chunk->chunk2d == chunk2d );
    }
    // Every structure instance that can reach the node or one of its
    // ancestors starts in the lower neighbours of their columns.
    for ( Chunk3d *node = chunk; node != NULL; node = node->parent ) {
        if ( Chunk2dGetOrLoadOrGenerateFourNeighbourPrerequisites( node->chunk2d, false, CHUNK2D_LAYER_METAOBJECTS,
                                                                   timestamp ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( need_terrain && Chunk3dGenerateTerrain( chunk, timestamp ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( need_entities && Chunk3dGenerateEntities( chunk, timestamp ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Entities ----------------------------------------------------------------------

const scatter_row_t scatter_table[ SCATTER_ROWS ] = {
    { false, 21, false, 1.0f },   // spawn_cubes: cube
    { true, 6, true, 0.11f },     // spawn_trees: tree
    { true, 24, true, 0.005f },   // spawn_bushes: yew bush
    { true, 26, true, 0.002f },   //               white currant bush
    { true, 11, false, 1.0f },    // spawn_grass: grass
    { true, 10, false, 1.5f },    //              low grass
    { true, 12, false, 0.12f },   //              high grass
    { true, 31, true, 0.1f },     // spawn_stones_and_branches: stone
    { true, 22, true, 0.01f },    //                            branch
    { true, 8, false, 0.002f },   // spawn_animals: wild snorkeling
    { true, 9, true, 0.0004f },   //                wolf
};

// Only the generating thread ever sees its own chunk here: the server
// thread's value stays NULL, so it never reads lists still being filled.
static thread_local Chunk3d *entities_in_generation = NULL;

Chunk3d *Chunk3dEntitiesInGeneration( void ) {
    return entities_in_generation;
}

#define TWO_TO_MINUS_32 ( 1.0 / 4294967296.0 )

// An offset of -0.45 to 0.45 from a column's centre, in single precision.
static float ScatterOffset( uint32_t r ) {
    return (float)( (double)r * TWO_TO_MINUS_32 * (double)0.9f ) - 0.45f;
}

static int32_t ScatterRow( Chunk3d *chunk, const Chunk2d *col, int32_t entity_type, const double *map,
                           uint32_t *generator, float frequency, int32_t variants ) {
    for ( int32_t z = 0; z < CHUNK_SIDE; z++ ) {
        for ( int32_t x = 0; x < CHUNK_SIDE; x++ ) {
            const double v = map[ z * CHUNK2D_RASTER_SIDE + x ];
            const uint32_t r1 = RandomStateNext( generator );
            const float chance = (float)( (double)frequency * v );
            if ( ! ( (double)chance > (double)r1 * TWO_TO_MINUS_32 ) ) {
                continue;
            }
            const float yaw = snapped_rotation_angles[ RandomStateNext( generator ) & 15u ];
            const float fx = ScatterOffset( RandomStateNext( generator ) );
            const float fz = ScatterOffset( RandomStateNext( generator ) );
            int32_t variant = 0;
            if ( variants >= 2 ) {
                variant = (int32_t)( RandomStateNext( generator ) % (uint32_t)variants );
            }
            bool handled = false;
            if ( PutEntityOnTop( chunk, col, entity_type, variant, x, fx, z, fz, yaw, 0.0f, &handled ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            // A refused creation leaves the column bare.
        }
    }
    return SUCCESS;
}

int32_t FillWithEntitiesOnTop( Chunk3d *chunk, const Chunk2d *col, int32_t entity_type, const double *map,
                               uint32_t *generator, float frequency ) {
    M_ASSERT( entity_type >= ENTITY__TYPE_MIN && entity_type <= ENTITY__TYPE_MAX );
    const int32_t variants = MArraySize( &ServerModelsGet( entity_type )->server_model_subtypes );
    Chunk3d *outer = entities_in_generation;
    entities_in_generation = chunk;
    const int32_t result = ScatterRow( chunk, col, entity_type, map, generator, frequency, variants );
    entities_in_generation = outer;
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t Chunk3dGenerateEntitiesLevelZero( Chunk3d *chunk, uint32_t *generator, int64_t timestamp );

int32_t Chunk3dGenerateEntities( Chunk3d *chunk, int64_t timestamp ) {
    if ( Chunk3dGetOrLoadOrGenerateAllPrerequisitesForEntities( chunk, timestamp ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    uint32_t generator[ RANDOM_STATE_WORDS ];
    RandomStateSeed( generator, chunk->seed );
    if ( chunk->ucid.m == 0 ) {
        // Structure entities are created into the same lists as the scatter's.
        Chunk3d *outer = entities_in_generation;
        entities_in_generation = chunk;
        // The placement tests read the entity lists of loaded neighbours,
        // which the server's chunk steps may be changing.
        WorldSimulationLock();
        const int32_t result = Chunk3dGenerateEntitiesLevelZero( chunk, generator, timestamp );
        WorldSimulationUnlock();
        entities_in_generation = outer;
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    Chunk3dAddLayers( chunk, CHUNK3D_LAYER_ENTITIES );
    return SUCCESS;
}

// The scatter when the surface band of the column chunk meets the chunk,
// then the entities of the structure instances that reach it.
static int32_t Chunk3dGenerateEntitiesLevelZero( Chunk3d *chunk, uint32_t *generator, int64_t timestamp ) {
    const Chunk2d *col = chunk->chunk2d;
    const int32_t bottom = CHUNK_SIDE * chunk->ucid.cy;
    if ( col->terrain_y_min <= bottom + CHUNK_SIDE - 1 && col->terrain_y_max + 1 >= bottom ) {
        for ( int32_t row = 0; row < SCATTER_ROWS; row++ ) {
            const scatter_row_t *r = &scatter_table[ row ];
            if ( ! r->on ) {
                continue;
            }
            if ( FillWithEntitiesOnTop( chunk, col, r->entity_type, r->forest ? col->forest_map : col->grass_map,
                                        generator, r->frequency ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    if ( Chunk3dAddMetaObjects( chunk, METAOBJECT_PHASE_ENTITIES, timestamp ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The prerequisite offsets of each parity class, worked out once.
struct parity_sets_t {
    int8_t offsets[ 8 ][ PARITY_PREREQUISITES_MAX ][ 3 ];
    int32_t counts[ 8 ];
};

static const parity_sets_t *ParitySets( void ) {
    static const parity_sets_t *sets = [] {
        static parity_sets_t built;
        for ( int32_t parity_class = 0; parity_class < 8; parity_class++ ) {
            built.counts[ parity_class ] = Chunk3dParityPrerequisites( parity_class, built.offsets[ parity_class ] );
        }
        return &built;
    }();
    return sets;
}

int32_t Chunk3dGetOrLoadOrGenerateAllPrerequisitesForEntities( Chunk3d *chunk, int64_t timestamp ) {
    World *world = &server.world;
    const ucid_t *id = &chunk->ucid;
    if ( id->m != 0 ) {
        return SUCCESS;
    }
    const parity_sets_t *sets = ParitySets();
    const int32_t parity_class = Chunk3dParityClass( id->cx, id->cy, id->cz );
    for ( int32_t i = 0; i < sets->counts[ parity_class ]; i++ ) {
        const int8_t *d = sets->offsets[ parity_class ][ i ];
        const ucid_t ucid = { (int16_t)( id->cx + d[ 0 ] ), (int16_t)( id->cy + d[ 1 ] ), (int16_t)( id->cz + d[ 2 ] ),
                              0 };
        if ( ! UcidIsInWorld( world, &ucid ) ) {
            continue;
        }
        Chunk3d *found = NULL;
        if ( Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &found, CHUNK3D_LAYERS_ALL,
                                         timestamp ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    for ( int32_t slot = 0; slot < CHUNK3D_NEIGHBOURHOOD; slot++ ) {
        const Chunk3d *neighbour = ChunkLinkLoad( chunk->neighbourhood.data[ slot ] );
        if ( neighbour != NULL && ( Chunk3dGetLayers( neighbour ) & CHUNK3D_LAYER_TERRAIN ) != 0 ) {
            continue;
        }
        const ucid_t ucid = { (int16_t)( id->cx + slot % 3 - 1 ), (int16_t)( id->cy + ( slot / 3 ) % 3 - 1 ),
                              (int16_t)( id->cz + slot / 9 - 1 ), 0 };
        if ( ! UcidIsInWorld( world, &ucid ) ) {
            continue;
        }
        Chunk3d *chunk_unused = NULL;
        if ( Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk_unused, CHUNK3D_LAYER_TERRAIN,
                                         timestamp ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        M_ASSERT( chunk_unused );
        M_ASSERT( Chunk3dGetLayers( chunk_unused ) & CHUNK3D_LAYER_TERRAIN );
    }
    const Chunk2d *col = chunk->chunk2d;
    for ( int32_t slot = 0; slot < CHUNK2D_NEIGHBOURHOOD; slot++ ) {
        const Chunk2d *neighbour = ChunkLinkLoad( col->neighbours[ slot ] );
        if ( neighbour != NULL && ( Chunk2dGetLayers( neighbour ) & CHUNK2D_LAYER_MAPS ) != 0 ) {
            continue;
        }
        const ucid_t ucid = { (int16_t)( id->cx + slot % 3 - 1 ), 0, (int16_t)( id->cz + slot / 3 - 1 ), 0 };
        if ( ! UcidIsInWorld( world, &ucid ) ) {
            continue;
        }
        Chunk2d *found = NULL;
        if ( Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &found, CHUNK2D_LAYER_MAPS,
                                         timestamp ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- Parity order -------------------------------------------------------------------

int32_t Chunk3dParityClass( int32_t cx, int32_t cy, int32_t cz ) {
    return 4 * ( cz & 1 ) + 2 * ( cy & 1 ) + ( cx & 1 );
}

int32_t Chunk3dParityRank( int32_t parity_class ) {
    static const int32_t ranks[ 8 ] = { 0, 3, 1, 2, 7, 4, 6, 5 };  // class -> rank
    M_ASSERT( parity_class >= 0 && parity_class < 8 );
    return ranks[ parity_class ];
}

// Offsets stay within 8 chunks of the origin along each axis: a chain of
// strictly falling ranks has at most 7 steps.
#define PARITY_REACH 8
#define PARITY_SIDE ( 2 * PARITY_REACH + 1 )

int32_t Chunk3dParityPrerequisites( int32_t parity_class, int8_t offsets[][ 3 ] ) {
    bool seen[ PARITY_SIDE ][ PARITY_SIDE ][ PARITY_SIDE ] = {};
    int8_t found[ PARITY_PREREQUISITES_MAX + 1 ][ 3 ];
    int32_t nb_found = 1;
    found[ 0 ][ 0 ] = found[ 0 ][ 1 ] = found[ 0 ][ 2 ] = 0;
    seen[ PARITY_REACH ][ PARITY_REACH ][ PARITY_REACH ] = true;
    for ( int32_t next = 0; next < nb_found; next++ ) {
        const int8_t *from = found[ next ];
        const int32_t from_rank = Chunk3dParityRank( parity_class ^ Chunk3dParityClass( from[ 0 ], from[ 1 ], from[ 2 ] ) );
        for ( int32_t slot = 0; slot < 27; slot++ ) {
            const int32_t dx = from[ 0 ] + slot % 3 - 1;
            const int32_t dy = from[ 1 ] + ( slot / 3 ) % 3 - 1;
            const int32_t dz = from[ 2 ] + slot / 9 - 1;
            if ( slot == 13 ) {
                continue;
            }
            M_ASSERT( dx >= -PARITY_REACH && dx <= PARITY_REACH && dy >= -PARITY_REACH && dy <= PARITY_REACH &&
                      dz >= -PARITY_REACH && dz <= PARITY_REACH );
            bool *visited = &seen[ dx + PARITY_REACH ][ dy + PARITY_REACH ][ dz + PARITY_REACH ];
            if ( *visited || Chunk3dParityRank( parity_class ^ Chunk3dParityClass( dx, dy, dz ) ) >= from_rank ) {
                continue;
            }
            *visited = true;
            M_ASSERT( nb_found <= PARITY_PREREQUISITES_MAX );
            found[ nb_found ][ 0 ] = (int8_t)dx;
            found[ nb_found ][ 1 ] = (int8_t)dy;
            found[ nb_found ][ 2 ] = (int8_t)dz;
            nb_found++;
        }
    }
    // The origin is not its own prerequisite; the rest go out by rank, then
    // z, y, x.
    int32_t count = 0;
    for ( int32_t rank = 0; rank < 8; rank++ ) {
        for ( int32_t dz = -PARITY_REACH; dz <= PARITY_REACH; dz++ ) {
            for ( int32_t dy = -PARITY_REACH; dy <= PARITY_REACH; dy++ ) {
                for ( int32_t dx = -PARITY_REACH; dx <= PARITY_REACH; dx++ ) {
                    if ( ( dx | dy | dz ) == 0 || ! seen[ dx + PARITY_REACH ][ dy + PARITY_REACH ][ dz + PARITY_REACH ] ||
                         Chunk3dParityRank( parity_class ^ Chunk3dParityClass( dx, dy, dz ) ) != rank ) {
                        continue;
                    }
                    offsets[ count ][ 0 ] = (int8_t)dx;
                    offsets[ count ][ 1 ] = (int8_t)dy;
                    offsets[ count ][ 2 ] = (int8_t)dz;
                    count++;
                }
            }
        }
    }
    return count;
}
