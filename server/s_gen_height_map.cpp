/*
 * Builds and fills the quadtree of column chunks (Chunk2d). Chunk2dGetOrLoadOrGenerate finds a
 * node by walking down from the top-level array, creating missing nodes on the way.
 * Chunk2dGenerate adds a node's layers in a fixed order: landmarks first, then the maps, then the
 * metaobjects. The maps step needs landmarks on every in-world neighbour of the node and of each
 * of its ancestors. It computes height, forest and grass rasters from noise, terracing and
 * landmarks, then reduces each column to a surface form plus a packed floor and top, which the
 * height queries at the end read across the node and its +x/+z neighbours.
 */
#include "s_gen_height_map.h"

#include <cmath>
#include <cstring>

#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_raster.h"
#include "cs_uuid.h"
#include "s_landmark.h"
#include "s_world_generation.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_game_saver.h"
#include "s_main.h"
#include "s_metaobject.h"

static const error_module_t error_module[] = { "server\\s_gen_height_map.cpp" };

#define IN_ARRAY_RANGE( index, quantity ) ( ( index ) >= 0 && ( index ) < ( quantity ) )

uint32_t Chunk2dChildSeed( uint32_t parent_seed, int32_t child_idx ) {
    // A quadrant's seed is the octree child seed of the same index: the first
    // four constants are shared.
    M_ASSERT( child_idx >= 0 && child_idx < 4 );
    return Chunk3dChildSeed( parent_seed, child_idx );
}

// Creates the missing child child_idx of parent, which sits at level current_mipmap and covers
// ucid. The child gets its seed and is queued in the prefetch order list with the timestamp.
// Returns 1 if allocation or queueing fails; on success *child_out is the new node, which has no
// layers yet.
int32_t Chunk2dRefine( Chunk2d *parent, int32_t current_mipmap, int32_t child_idx, const ucid_t *ucid,
                       int64_t timestamp, Chunk2d **child_out ) {
    World *world = &server.world;
    const int32_t shift = current_mipmap - ucid->m;
    M_ASSERT( parent->ucid.cx == ucid->cx >> shift );
    M_ASSERT( parent->ucid.cz == ucid->cz >> shift );
    M_ASSERT( parent->ucid.m == current_mipmap );
    const int32_t leaf_index = child_idx;
    // When the finer level has an odd number of columns, the last parent column covers only one of
    // them, so its fine-x children would lie outside the world and must never be asked for.
    if ( ( world->chunks_x[ current_mipmap - 1 ] & 1 ) != 0 &&
         2 * parent->ucid.cx + 1 == world->chunks_x[ current_mipmap - 1 ] ) {
        M_ASSERT( ( leaf_index & CHILD_3D_FINEX ) == 0 );
    }
    Chunk2d *fine_leaf = NULL;
    if ( Chunk2dAllocate( parent, child_idx, &fine_leaf ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    fine_leaf->seed = Chunk2dChildSeed( parent->seed, child_idx );
    M_ASSERT( ! CHUNK2D_LAYERS_SOME( fine_leaf ) );
    if ( TimestampOrdersAdd2d( &world->prefetch_timestamp_orders, timestamp, fine_leaf ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *child_out = fine_leaf;
    return SUCCESS;
}

// Walks from the top-level node covering ucid down to level ucid->m. GET only looks: it returns
// SUCCESS with a NULL result if a node or a layer is missing. ORDER_PREFETCH queues the work
// through Chunk2dOrderPrefetch and also returns no chunk. PERFORM_PREFETCH creates missing nodes
// and generates missing layers, and always returns the chunk. Each path that reaches a node at
// level m records it, with the timestamp, in the prefetch order list for PERFORM and in the plain
// order list otherwise.
int32_t Chunk2dGetOrLoadOrGenerate( const ucid_t *ucid, int32_t mode, Chunk2d **chunk_out, int32_t layers,
                                    int64_t timestamp ) {
    World *world = &server.world;
    *chunk_out = NULL;
    if ( mode != CHUNK_GET_MODE_GET && mode != CHUNK_GET_MODE_ORDER_PREFETCH ) {
        M_ASSERT( mode == CHUNK_GET_MODE_PERFORM_PREFETCH );
    }
    M_ASSERT( ucid->m >= 0 && ucid->m <= CHUNK_MIPMAP_LEVELS );
    M_ASSERT( ucid->cx >= 0 && ucid->cx < world->chunks_x[ ucid->m ] );
    M_ASSERT( ucid->cz >= 0 && ucid->cz < world->chunks_z[ ucid->m ] );
    const int32_t top_shift = CHUNK_MIPMAP_LEVELS - ucid->m;
    // The top-level node is found by shifting the coordinates up to the top level. For example, if
    // CHUNK_MIPMAP_LEVELS were 3, then m 0 and cx 37, cz 5 give column 37 >> 3 = 4 in row 5 >> 3 =
    // 0.
    const int32_t top_index =
        ( ucid->cz >> top_shift ) * world->chunks_x[ CHUNK_MIPMAP_LEVELS ] + ( ucid->cx >> top_shift );
    Chunk2d *t = top_index < world->tree2d_top_level.nb_elements
                     ? &MARRAY_AT( &world->tree2d_top_level, Chunk2d, top_index )
                     : NULL;
    M_ASSERT( t );
    MArray *orders =
        mode == CHUNK_GET_MODE_PERFORM_PREFETCH ? &world->prefetch_timestamp_orders : &world->timestamp_orders;
    for ( int32_t g = CHUNK_MIPMAP_LEVELS; g > ucid->m; g-- ) {
        const int32_t bit = g - ucid->m - 1;
        // The bit of each coordinate just below the current level picks the quadrant, with z as
        // the high bit. Continuing the example, levels 3, 2, 1 use bits 2, 1, 0 and give children
        // 2*1+1 = 3, 2*0+0 = 0, then 2*1+1 = 3.
        const int32_t child_idx = 2 * ( ( ucid->cz >> bit ) & 1 ) + ( ( ucid->cx >> bit ) & 1 );
        Chunk2d *child = ChunkLinkLoad( t->children[ child_idx ] );
        if ( child == NULL ) {
            if ( mode == CHUNK_GET_MODE_GET ) {
                return SUCCESS;
            }
            if ( mode == CHUNK_GET_MODE_ORDER_PREFETCH ) {
                if ( Chunk2dOrderPrefetch( ucid, layers, timestamp ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
                return SUCCESS;
            }
            if ( Chunk2dRefine( t, g, child_idx, ucid, timestamp, &child ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        t = child;
    }
    // A node counts as present only when it holds every requested layer. Any layer it lacks sends
    // GET back empty, makes ORDER_PREFETCH queue the node, and makes PERFORM generate it.
    if ( ( Chunk2dGetLayers( t ) & layers ) == layers ) {
        *chunk_out = t;
    } else if ( mode == CHUNK_GET_MODE_GET ) {
        return SUCCESS;
    } else if ( mode == CHUNK_GET_MODE_ORDER_PREFETCH ) {
        if ( Chunk2dOrderPrefetch( ucid, layers, timestamp ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } else {
        if ( Chunk2dGenerate( t, layers, timestamp ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        M_ASSERT( ( Chunk2dGetLayers( t ) & layers ) == layers );
        *chunk_out = t;
    }
    if ( TimestampOrdersAdd2d( orders, timestamp, t ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Initialises the top-level array once: each node gets its coordinates, with -1 for cy and the top
// level for m. Each of its 3x3 neighbour slots is linked to the in-world top-level node at that
// offset. Slots that fall outside the world must already be NULL.
void WorldTree2dTopLevelFillNeighbourPointers( World *world ) {
    const int32_t side_x = world->chunks_x[ CHUNK_MIPMAP_LEVELS ];
    const int32_t side_z = world->chunks_z[ CHUNK_MIPMAP_LEVELS ];
    for ( int32_t z = 0; z < side_z; z++ ) {
        for ( int32_t x = 0; x < side_x; x++ ) {
            Chunk2d *chunk = &MARRAY_AT( &world->tree2d_top_level, Chunk2d, z * side_x + x );
            chunk->ucid = { (int16_t)x, -1, (int16_t)z, CHUNK_MIPMAP_LEVELS };
            M_ASSERT( ! Chunk2dHasChildren( chunk ) );
            M_ASSERT( chunk->parent == NULL );
            for ( int32_t neighbour_index = 0; neighbour_index < CHUNK2D_NEIGHBOURHOOD; neighbour_index++ ) {
                // Slot index = 3 * (dz + 1) + (dx + 1), so slot 4 is the node itself, slot 5 is +x
                // and slot 7 is +z.
                const int32_t nx = x + neighbour_index % 3 - 1;
                const int32_t nz = z + neighbour_index / 3 - 1;
                if ( nx >= 0 && nx < side_x && nz >= 0 && nz < side_z ) {
                    ChunkLinkStore( chunk->neighbours[ neighbour_index ],
                                    &MARRAY_AT( &world->tree2d_top_level, Chunk2d, nz * side_x + nx ) );
                } else {
                    M_ASSERT( chunk->neighbours[ neighbour_index ] == NULL );
                }
            }
        }
    }
}

// --- Maps -----------------------------------------------------------------------

uint32_t GeneratorDrawModulo( uint32_t *generator, uint32_t n ) {
    // For n of 0 or 1, the result is 0 and the generator is not advanced, so such draws leave the
    // random sequence untouched.
    if ( n < 2 ) {
        return 0;
    }
    return RandomStateNext( generator ) % n;
}

// Flattens heights into terraces. u is rounded to its nearest integer f, and the remainder,
// doubled into r in [-1, 1], is raised to the ninth power. This keeps values near f almost flat
// and makes them climb steeply near the half-way points. Example: u = 2.3 gives r = 0.6 and 0.5 *
// 0.6^9 ≈ 0.005, so 2.005 / scale. At u = 2.5 the result stays 2.5, so the curve is continuous.
double HeightMapTerrace( double v ) {
    const double u = v * HEIGHT_MAP_TERRACE_SCALE;
    const double f = std::nearbyint( u );  // ties to even in the default rounding mode
    const double r = 2.0 * ( u - f );
    return ( 0.5 * std::pow( r, 9.0 ) + f ) / HEIGHT_MAP_TERRACE_SCALE;
}

// Fills the raster with heights in blocks for the node whose low corner is world block (x0, z0),
// sampled every 2^m blocks. A flat world stays at HEIGHT_MAP_BASE. A nonzero test_wave_amplitude
// replaces the noise with a sine wave. Every result is clamped to [HEIGHT_MAP_MIN,
// HEIGHT_MAP_MAX].
void HeightMapCompute( const Chunk2d *chunk, double *height, double *landmark_work, int32_t x0, int32_t z0,
                       const MArray *height_field ) {
    const int32_t m = chunk->ucid.m;
    const uint32_t step = 1u << m;
    for ( int32_t k = 0; k < RASTER_VALUES; k++ ) {
        height[ k ] = HEIGHT_MAP_BASE;
    }
    const server_settings_t *settings = &server.settings;
    if ( ! settings->flat_world ) {
        if ( settings->test_wave_amplitude != 0.0f ) {
            // The wave period is 32 blocks, which is n raster points at this level: 32 at m 0 and
            // 4 at m 3. From m 5 up, n is 0 or 1 and no wave is added.
            const int32_t n = 32 / ( 1 << m );
            if ( n > 1 ) {
                const double two_pi = 6.283185307179586;
                for ( int32_t j = 0; j < RASTER_SIDE; j++ ) {
                    for ( int32_t i = 0; i < RASTER_SIDE; i++ ) {
                        // The wave varies only along x (i), and its phase comes from x0 % n, so
                        // neighbouring chunks join.
                        height[ j * RASTER_SIDE + i ] +=
                            (double)settings->test_wave_amplitude * 0.5 *
                            sin( two_pi * (double)i / (double)n + two_pi * (double)( x0 % n ) / (double)n );
                    }
                }
            }
        } else {
            // Only octaves 0 to 4 are terraced. Octaves 5 to 7 are added afterwards, so fine
            // detail rides on the terraces, and landmarks go on last.
            RasterAddPerlinNoiseMultiOctave( height, height_field, step, (uint32_t)x0, (uint32_t)z0, 0, 4,
                                             HEIGHT_MAP_AMPLITUDE, 0.5 );
            for ( int32_t k = 0; k < RASTER_VALUES; k++ ) {
                height[ k ] = HeightMapTerrace( height[ k ] );
            }
            RasterAddPerlinNoiseMultiOctave( height, height_field, step, (uint32_t)x0, (uint32_t)z0, 5, 7,
                                             HEIGHT_MAP_AMPLITUDE, 0.5 );
            HeightMapAddLandmarks( chunk, height, landmark_work, x0, z0 );
        }
    }
    for ( int32_t k = 0; k < RASTER_VALUES; k++ ) {
        if ( height[ k ] < HEIGHT_MAP_MIN ) {
            height[ k ] = HEIGHT_MAP_MIN;
        } else if ( height[ k ] > HEIGHT_MAP_MAX ) {
            height[ k ] = HEIGHT_MAP_MAX;
        }
    }
}

void Chunk2dComputeMaps( const Chunk2d *chunk, double *height, double *forest_map, double *grass_map, double *band,
                         double *landmark_work ) {
    World *world = &server.world;
    const int32_t m = chunk->ucid.m;
    const uint32_t step = 1u << m;
    // World block coordinates of the node's low corner. For example, cx 3 at m 2 gives 3 * 16 * 4
    // = 192 when CHUNK_XS is 16.
    const int32_t x0 = chunk->ucid.cx * CHUNK_XS * ( 1 << m );
    const int32_t z0 = chunk->ucid.cz * CHUNK_XS * ( 1 << m );
    HeightMapCompute( chunk, height, landmark_work, x0, z0, &world->gradient_fields[ 0 ] );

    // band is a scratch copy. The heights in the height buffer must stay untouched, because
    // ComputeChosenForms reads them after this call.
    memcpy( band, height, CHUNK2D_RASTER_BYTES );
    RasterApplySmoothBand( band, 358.4, 460.8, 563.2, 665.6 );
    for ( int32_t k = 0; k < RASTER_VALUES; k++ ) {
        forest_map[ k ] = 0.0;
    }
    RasterAddPerlinNoiseMultiOctave( forest_map, &world->gradient_fields[ 1 ], step, (uint32_t)x0, (uint32_t)z0, -1,
                                     -1, 1.0, 0.5 );
    for ( int32_t k = 0; k < RASTER_VALUES; k++ ) {
        // Noise is clamped below at -0.2, then mapped by v * 10/7 + 2/7, so -0.2 becomes 0 and 0.5
        // becomes 1.
        const double v = forest_map[ k ] < -0.2 ? -0.2 : forest_map[ k ];
        forest_map[ k ] = v * 1.4285714285714286 + 0.28571428571428575;
    }
    RasterMultiply( forest_map, band );

    // The band is rebuilt from the heights with other bounds, because the forest pass overwrote
    // it.
    memcpy( band, height, CHUNK2D_RASTER_BYTES );
    RasterApplySmoothBand( band, 0.0, 102.4, 665.6, 768.0 );
    for ( int32_t k = 0; k < RASTER_VALUES; k++ ) {
        grass_map[ k ] = 0.0;
    }
    RasterAddPerlinNoiseMultiOctave( grass_map, &world->gradient_fields[ 2 ], step, (uint32_t)x0, (uint32_t)z0, -1,
                                     -1, 1.0, 0.5 );
    for ( int32_t k = 0; k < RASTER_VALUES; k++ ) {
        grass_map[ k ] += 0.5;
    }
    RasterMultiply( grass_map, band );
}

// Corner heights of a surface form in sixteenths of a cell; a negative one
// counts as 0.
static int32_t SurfaceFormCorner( int32_t form, int32_t k ) {
    const block_def_t *def = CubeDefsGet( form );
    M_ASSERT( def->corner_heights != NULL );
    const int32_t h = def->corner_heights[ k ];
    return h < 0 ? 0 : h;
}

// A column's four corners rise 0 to 4 half cells above its base: in
// sixteenths 0, 16, 32, 48 or 64 each, 625 combinations in all.
#define CORNER_STEPS 5
#define CORNER_COMBINATIONS ( CORNER_STEPS * CORNER_STEPS * CORNER_STEPS * CORNER_STEPS )
// The forms 1 to 41 are searched (0 is the flat top); SurfaceChoiceTable sizes both of its tables
// by this count.
#define SURFACE_FORM_QTY 42

// The surface form that fills most of the column without rising above any of
// its corners (cell, in sixteenths): among the forms that fit, the largest sum
// of corner heights, the lowest number on a tie; form 0 when none beats the
// flat top.
static int32_t BestSurfaceForm( const int32_t corners[ SURFACE_FORM_QTY ][ 4 ], const int32_t cell[ 4 ] ) {
    // A flat column needs no search.
    if ( cell[ 0 ] == 0 && cell[ 1 ] == 0 && cell[ 2 ] == 0 && cell[ 3 ] == 0 ) {
        return 0;
    }
    int32_t best_form = 0;
    // Starts from form 0's score: its corners are all 0, so its score is minus the cell's sum.
    int32_t best_score = -( cell[ 0 ] + cell[ 1 ] + cell[ 2 ] + cell[ 3 ] );
    for ( int32_t form = 1; form < SURFACE_FORM_QTY; form++ ) {
        int32_t score = 0;
        bool fits = true;
        for ( int32_t k = 0; k < 4 && fits; k++ ) {
            // Form corners are doubled to match the cell's scale, so a corner of 8 counts as 16,
            // one half-cell step.
            const int32_t h2 = 2 * corners[ form ][ k ];
            fits = h2 <= cell[ k ];
            score += h2 - cell[ k ];
        }
        if ( ! fits ) {
            continue;
        }
        // A strict comparison means a tie keeps the lower form number.
        if ( score > best_score ) {
            best_score = score;
            best_form = form;
        }
        // A score of 0 means an exact fit, and nothing can beat it.
        if ( score == 0 ) {
            break;
        }
    }
    return best_form;
}

// The search above for every combination of corners, and each form's top in
// eighths of a cell, worked out once: a column chunk has 256 columns and the
// catalogue, made once at start-up, never changes.
struct surface_choice_table_t {
    uint8_t best_form[ CORNER_COMBINATIONS ];
    int32_t top_eighths[ SURFACE_FORM_QTY ];  // the highest corner / 8; 0 for form 0
};

static const surface_choice_table_t *SurfaceChoiceTable( void ) {
    // Built once, on the first call, by a function-local static, so the block catalogue
    // (CubeDefsGet) must be ready before the first column chunk gets its maps.
    static const surface_choice_table_t table = [] {
        surface_choice_table_t built = {};
        int32_t corners[ SURFACE_FORM_QTY ][ 4 ] = {};
        for ( int32_t form = 1; form < SURFACE_FORM_QTY; form++ ) {
            int32_t top = 0;
            for ( int32_t k = 0; k < 4; k++ ) {
                corners[ form ][ k ] = SurfaceFormCorner( form, k );
                top = corners[ form ][ k ] > top ? corners[ form ][ k ] : top;
            }
            built.top_eighths[ form ] = top / 8;
        }
        for ( int32_t index = 0; index < CORNER_COMBINATIONS; index++ ) {
            // Base-5 digit k of index is corner k's step, 0 to 4, so cell[0] = 16 * (index % 5).
            const int32_t cell[ 4 ] = { 16 * ( index % CORNER_STEPS ), 16 * ( index / CORNER_STEPS % CORNER_STEPS ),
                                        16 * ( index / ( CORNER_STEPS * CORNER_STEPS ) % CORNER_STEPS ),
                                        16 * ( index / ( CORNER_STEPS * CORNER_STEPS * CORNER_STEPS ) ) };
            built.best_form[ index ] = (uint8_t)BestSurfaceForm( corners, cell );
        }
        return built;
    }();
    return &table;
}

void ComputeChosenForms( const double *height, Chunk2d *chunk ) {
    const int32_t m = chunk->ucid.m;
    const int32_t s = 1 << m;
    const surface_choice_table_t *choice = SurfaceChoiceTable();
    for ( int32_t j = 0; j < CHUNK_XS; j++ ) {
        for ( int32_t i = 0; i < CHUNK_XS; i++ ) {
            // Corners in half blocks, taken from the raster points (i, j), (i+1, j), (i+1, j+1)
            // and (i, j+1). The raster needs one more point per side than there are columns.
            const int32_t c[ 4 ] = { (int32_t)( 2.0 * height[ j * RASTER_SIDE + i ] ),
                                     (int32_t)( 2.0 * height[ j * RASTER_SIDE + i + 1 ] ),
                                     (int32_t)( 2.0 * height[ ( j + 1 ) * RASTER_SIDE + i + 1 ] ),
                                     (int32_t)( 2.0 * height[ ( j + 1 ) * RASTER_SIDE + i ] ) };
            int32_t lo = c[ 0 ], hi = c[ 0 ];
            for ( int32_t k = 1; k < 4; k++ ) {
                lo = c[ k ] < lo ? c[ k ] : lo;
                hi = c[ k ] > hi ? c[ k ] : hi;
            }
            // base is the lowest corner in node cells of 2^m blocks. floor is the lowest corner in
            // blocks, and top is the highest corner rounded up to whole blocks.
            const int32_t base = lo >> ( m + 1 );
            const int32_t floor = lo / 2;
            int32_t top = ( hi + 1 ) / 2;
            // Each corner in half cells above the base, at most 4.
            int32_t index = 0;
            // Corner 3 is pushed first, so corner 0 ends as the lowest digit, matching the table's
            // decoding. For example, at m 0, heights 10.2, 10.7, 11.6 and 12.9 give c = 20, 21,
            // 23, 25 and base 10. The steps are 0, 1, 3, 4 (25 capped at 24), so the index is 0 +
            // 5 + 75 + 500 = 580.
            for ( int32_t k = 3; k >= 0; k-- ) {
                const int32_t half_cells = c[ k ] >> m;
                const int32_t capped = half_cells < 2 * base + 4 ? half_cells : 2 * base + 4;
                M_ASSERT( capped - 2 * base >= 0 );
                index = index * CORNER_STEPS + ( capped - 2 * base );
            }
            const int32_t best_form = choice->best_form[ index ];
            M_ASSERT( BLOCK_FORM_IS_SURFACE_ONE( best_form ) );
            if ( m == 0 ) {
                // At level 0 the top comes from the chosen form: its highest corner in half blocks
                // plus the base in half blocks, rounded up to whole blocks.
                top = ( choice->top_eighths[ best_form ] + 2 * base + 1 ) / 2;
            }
            chunk->chosen_forms[ j * CHUNK_XS + i ] = (uint8_t)best_form;
            // Packs floor in the low 16 bits and top in the high 16 bits; the height queries below
            // unpack them the same way.
            chunk->column_heights[ j * CHUNK_XS + i ] = (uint32_t)floor | ( (uint32_t)top << 16 );
            // The first column sets all three bounds. After that max - s >= min always holds. So a
            // floor that raises max cannot also be below min, and the else-if chain misses
            // nothing.
            if ( i == 0 && j == 0 ) {
                chunk->terrain_y_max = floor + s;
                chunk->terrain_y_min = floor;
                // The floor is rounded down to a multiple of 2^m, minus 2. For example, floor 37
                // at m 2 gives 36 - 2 = 34.
                chunk->terrain_y_solid = ( ( floor >> m ) << m ) - 2;
            } else if ( floor + s > chunk->terrain_y_max ) {
                chunk->terrain_y_max = floor + s;
            } else if ( floor < chunk->terrain_y_min ) {
                chunk->terrain_y_min = floor;
                chunk->terrain_y_solid = ( ( floor >> m ) << m ) - 2;
            }
        }
    }
}

// --- Generation -----------------------------------------------------------------

static bool Chunk2dPositionInWorld( const World *world, int32_t cx, int32_t cz, int32_t m ) {
    return cx >= 0 && cx < world->chunks_x[ m ] && cz >= 0 && cz < world->chunks_z[ m ];
}

// Makes sure that every in-world 3x3 neighbour of the node, and of each of its ancestors up to the
// top level, has the landmarks layer. Missing nodes are generated through the PERFORM_PREFETCH
// path.
int32_t Chunk2dGetOrLoadOrGenerateAllPrerequisitesForMapsOrMetaObjects( Chunk2d *chunk, int64_t timestamp ) {
    World *world = &server.world;
    Chunk2d *chain[ CHUNK_MIPMAP_LEVELS + 1 ];
    int32_t nb_chain = 0;
    int32_t current_mipmap = chunk->ucid.m;
    // The chain runs from the node to the top level, one level per step. The asserts require an
    // unbroken parent chain that ends exactly at the top level.
    for ( Chunk2d *node = chunk; node != NULL; node = node->parent ) {
        M_ASSERT( node->ucid.m == current_mipmap );
        chain[ nb_chain++ ] = node;
        current_mipmap++;
    }
    M_ASSERT( current_mipmap == CHUNK_MIPMAP_LEVELS + 1 );
    // The chain is walked from the top level down to the node, so coarser nodes' neighbours are
    // handled first.
    for ( int32_t c = nb_chain - 1; c >= 0; c-- ) {
        const Chunk2d *node = chain[ c ];
        for ( int32_t slot = 0; slot < CHUNK2D_NEIGHBOURHOOD; slot++ ) {
            const Chunk2d *neighbour = ChunkLinkLoad( node->neighbours[ slot ] );
            if ( neighbour != NULL && ( Chunk2dGetLayers( neighbour ) & CHUNK2D_LAYER_LANDMARKS ) != 0 ) {
                continue;
            }
            const ucid_t ucid = { (int16_t)( node->ucid.cx + slot % 3 - 1 ), -1,
                                  (int16_t)( node->ucid.cz + slot / 3 - 1 ), node->ucid.m };
            if ( ! Chunk2dPositionInWorld( world, ucid.cx, ucid.cz, ucid.m ) ) {
                continue;
            }
            Chunk2d *found = NULL;
            // Only the landmarks layer is asked for. The nested Chunk2dGenerate therefore returns
            // before its own prerequisite step, and the call does not recurse back here.
            if ( Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &found, CHUNK2D_LAYER_LANDMARKS,
                                             timestamp ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    return SUCCESS;
}

// Makes sure that four neighbour slots hold all the requested layers: the node, +x, +z and +x+z
// for upper_side, or -x-z, -z, -x and the node otherwise. Slots outside the world are skipped.
// Unlike the landmark pass above, asking for maps here can recurse through Chunk2dGenerate.
int32_t Chunk2dGetOrLoadOrGenerateFourNeighbourPrerequisites( Chunk2d *chunk, bool upper_side, int32_t layers,
                                                              int64_t timestamp ) {
    World *world = &server.world;
    static const int32_t upper_slots[ 4 ] = { 4, 5, 7, 8 };
    static const int32_t lower_slots[ 4 ] = { 0, 1, 3, 4 };
    const int32_t *slots = upper_side ? upper_slots : lower_slots;
    for ( int32_t k = 0; k < 4; k++ ) {
        const int32_t slot = slots[ k ];
        const Chunk2d *neighbour = ChunkLinkLoad( chunk->neighbours[ slot ] );
        if ( neighbour != NULL && ( Chunk2dGetLayers( neighbour ) & layers ) == layers ) {
            continue;
        }
        const ucid_t ucid = { (int16_t)( chunk->ucid.cx + slot % 3 - 1 ), -1,
                              (int16_t)( chunk->ucid.cz + slot / 3 - 1 ), chunk->ucid.m };
        if ( ! Chunk2dPositionInWorld( world, ucid.cx, ucid.cz, ucid.m ) ) {
            continue;
        }
        Chunk2d *found = NULL;
        if ( Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &found, layers, timestamp ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Adds the requested layers that the node lacks. Landmarks come first, because the maps and
// metaobjects steps need the landmarks of every neighbour at every level. Returns 1 on any
// failure; layers added before the failure stay.
int32_t Chunk2dGenerate( Chunk2d *chunk, int32_t layers, int64_t timestamp ) {
    World *world = &server.world;
    const int32_t present = Chunk2dGetLayers( chunk );
    if ( ( layers & CHUNK2D_LAYER_LANDMARKS ) != 0 && ( present & CHUNK2D_LAYER_LANDMARKS ) == 0 ) {
        if ( Chunk2dGenerateLandmarks( chunk ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    const bool need_instances =
        ( layers & CHUNK2D_LAYER_METAOBJECTS ) != 0 && ( present & CHUNK2D_LAYER_METAOBJECTS ) == 0;
    const bool need_maps = ( layers & CHUNK2D_LAYER_MAPS ) != 0 && ( present & CHUNK2D_LAYER_MAPS ) == 0;
    if ( ! need_instances && ! need_maps ) {
        return SUCCESS;
    }
    if ( Chunk2dGetOrLoadOrGenerateAllPrerequisitesForMapsOrMetaObjects( chunk, timestamp ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( need_maps ) {
        // generation_grids 0, 1 and 2 are world-wide scratch grids for the heights, the band and
        // the landmark work. Only forest_map and grass_map belong to the chunk. The heights in
        // grid 0 are read by ComputeChosenForms right after.
        Chunk2dComputeMaps( chunk, world->generation_grids[ 0 ], chunk->forest_map, chunk->grass_map,
                            world->generation_grids[ 1 ], world->generation_grids[ 2 ] );
        ComputeChosenForms( world->generation_grids[ 0 ], chunk );
        Chunk2dAddLayers( chunk, CHUNK2D_LAYER_MAPS );
    }
    // The layers are re-read instead of using present, so a metaobjects layer already added by the
    // steps above is not generated twice.
    if ( need_instances && ( Chunk2dGetLayers( chunk ) & CHUNK2D_LAYER_METAOBJECTS ) == 0 ) {
        if ( Chunk2dGenerateMetaObjects( chunk, timestamp ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Generates all top-level nodes in three waves. Each layer is ordered for every node and the
// orders are carried out before the next layer starts, so no node gets maps before every node has
// landmarks.
int32_t WorldTree2dTopLevelGenerateAll( World *world ) {
    static const int32_t waves[ 3 ] = { CHUNK2D_LAYER_LANDMARKS, CHUNK2D_LAYER_MAPS, CHUNK2D_LAYER_METAOBJECTS };
    const int32_t side_x = world->chunks_x[ CHUNK_MIPMAP_LEVELS ];
    const int32_t side_z = world->chunks_z[ CHUNK_MIPMAP_LEVELS ];
    for ( int32_t wave = 0; wave < 3; wave++ ) {
        for ( int32_t z = 0; z < side_z; z++ ) {
            for ( int32_t x = 0; x < side_x; x++ ) {
                const ucid_t ucid = { (int16_t)x, -1, (int16_t)z, CHUNK_MIPMAP_LEVELS };
                Chunk2d *chunk = NULL;
                if ( Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_ORDER_PREFETCH, &chunk, waves[ wave ], 0 ) !=
                     SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
            }
        }
        // Commits the orders with a save limit of 0 (nothing unloads), wakes
        // the saver and waits for it.
        if ( ChunkPrefetchStall( 0 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // After the stall, every ordered node must have been loaded or generated.
        M_ASSERT( MArrayIsEmpty( &world->ListOfChunksToLoadOrGenerate ) );
    }
    return SUCCESS;
}

// --- Column height queries ------------------------------------------------------------

void Chunk2dGetAreaMinMaxHeightsOneChunk( const Chunk2d *chunk, int32_t x0r, int32_t x1r, int32_t z0r, int32_t z1r,
                                          int32_t *min, int32_t *max ) {
    // Finds the lowest floor and the highest top over an inclusive rectangle of this node's own
    // columns, with both ranges inside 0 to CHUNK_XS - 1. The asserts guarantee at least one
    // column, so the INT32_MAX and INT32_MIN starting values never reach the caller.
    M_ASSERT( x0r <= x1r );
    M_ASSERT( z0r <= z1r );
    M_ASSERT( IN_ARRAY_RANGE( x0r, CHUNK_XS ) && IN_ARRAY_RANGE( x1r, CHUNK_XS ) );
    M_ASSERT( IN_ARRAY_RANGE( z0r, CHUNK_XS ) && IN_ARRAY_RANGE( z1r, CHUNK_XS ) );
    int32_t lowest = INT32_MAX;
    int32_t highest = INT32_MIN;
    for ( int32_t z = z0r; z <= z1r; z++ ) {
        for ( int32_t x = x0r; x <= x1r; x++ ) {
            const uint32_t heights = chunk->column_heights[ z * CHUNK_XS + x ];
            const int32_t floor = (int32_t)( heights & 0xFFFFu );
            const int32_t top = (int32_t)( heights >> 16 );
            lowest = floor < lowest ? floor : lowest;
            highest = top > highest ? top : highest;
        }
    }
    *min = lowest;
    *max = highest;
}

// Finds the lowest floor and highest top over a rectangle of world blocks inclusive at both ends.
// The rectangle is converted to this node's columns and may spill into the +x, +z and +x+z
// neighbours, up to 2 * CHUNK_XS - 1 columns from the node's corner. It never reaches the -x or -z
// side. Quadrants beyond the world's edge are skipped, but at least one part must be covered.
void Chunk2dGetAreaMinMaxHeights( const Chunk2d *chunk, const block_rectangle_t *rectangle, int32_t *min,
                                  int32_t *max ) {
    const int32_t m = chunk->ucid.m;
    // For example, at m 1 with cx 2, block x0 70 gives column 35 - 32 = 3.
    const int32_t x0 = ( rectangle->x0 >> m ) - chunk->ucid.cx * CHUNK_XS;
    const int32_t z0 = ( rectangle->z0 >> m ) - chunk->ucid.cz * CHUNK_XS;
    const int32_t x1 = ( rectangle->x1 >> m ) - chunk->ucid.cx * CHUNK_XS;
    const int32_t z1 = ( rectangle->z1 >> m ) - chunk->ucid.cz * CHUNK_XS;
    M_ASSERT( IN_ARRAY_RANGE( x0, 2 * CHUNK_XS ) );
    M_ASSERT( IN_ARRAY_RANGE( z0, 2 * CHUNK_XS ) );
    M_ASSERT( IN_ARRAY_RANGE( x1, 2 * CHUNK_XS ) );
    M_ASSERT( IN_ARRAY_RANGE( z1, 2 * CHUNK_XS ) );
    M_ASSERT( Chunk2dGetLayers( chunk ) & CHUNK2D_LAYER_MAPS );
    // Slots 4, 5, 7, 8: the node, +x, +z, +x+z, by quadrant (z half, x half).
    const Chunk2d *quadrants[ 4 ];
    static const int32_t slots[ 4 ] = { 4, 5, 7, 8 };
    for ( int32_t q = 0; q < 4; q++ ) {
        quadrants[ q ] = ChunkLinkLoad( chunk->neighbours[ slots[ q ] ] );
        if ( quadrants[ q ] != NULL ) {
            M_ASSERT( Chunk2dGetLayers( quadrants[ q ] ) & CHUNK2D_LAYER_MAPS );
        }
    }
    bool first_time = true;
    int32_t lowest = 0;
    int32_t highest = 0;
    for ( int32_t zh = 0; zh < 2; zh++ ) {
        // Each axis is split at CHUNK_XS. With CHUNK_XS 16, x 10 to 20 becomes 10 to 15 in the
        // node and 16 to 20 in the +x neighbour, where it is read as 0 to 4.
        const int32_t za = zh == 0 ? z0 : ( z0 > CHUNK_XS ? z0 : CHUNK_XS );
        const int32_t zb = zh == 0 ? ( z1 < CHUNK_XS - 1 ? z1 : CHUNK_XS - 1 ) : z1;
        if ( za > zb ) {
            continue;
        }
        if ( zh == 1 && z0 >= CHUNK_XS ) {
            // The rectangle starts in the +z neighbour: it must exist.
            const Chunk2d *current_chunk = quadrants[ 2 ];
            M_ASSERT( current_chunk );
        }
        for ( int32_t xh = 0; xh < 2; xh++ ) {
            const int32_t xa = xh == 0 ? x0 : ( x0 > CHUNK_XS ? x0 : CHUNK_XS );
            const int32_t xb = xh == 0 ? ( x1 < CHUNK_XS - 1 ? x1 : CHUNK_XS - 1 ) : x1;
            const Chunk2d *current = quadrants[ zh * 2 + xh ];
            if ( xa > xb || current == NULL ) {
                continue;  // nothing covered here, or the world's edge
            }
            int32_t part_min = 0, part_max = 0;
            Chunk2dGetAreaMinMaxHeightsOneChunk( current, xa - xh * CHUNK_XS, xb - xh * CHUNK_XS,
                                                 za - zh * CHUNK_XS, zb - zh * CHUNK_XS, &part_min, &part_max );
            if ( first_time ) {
                lowest = part_min;
                highest = part_max;
                first_time = false;
            } else {
                lowest = part_min < lowest ? part_min : lowest;
                highest = part_max > highest ? part_max : highest;
            }
        }
    }
    // At least one quadrant must have covered part of the rectangle, or min and max would be
    // meaningless.
    M_ASSERT( ! first_time );
    *min = lowest;
    *max = highest;
}
