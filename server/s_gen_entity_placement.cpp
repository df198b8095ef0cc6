#include "s_gen_entity_placement.h"

#include <cmath>

#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_mutex_array.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_chunk_is_specific.h"
#include "s_entity_server_model.h"
#include "s_game_saver.h"
#include "s_gen_height_map.h"
#include "s_main.h"
#include "s_sim_collision.h"

static const error_module_t error_module[] = { "server\\s_gen_entity_placement.cpp" };

#define CHUNK_SIDE 16
#define BLOCK_INDEX( x, y, z ) ( ( x ) + CHUNK_SIDE * ( y ) + CHUNK_SIDE * CHUNK_SIDE * ( z ) )

// A rooted entity sits this far in the ground, any other this far above it.
#define STANDING_SINK 0.01f
// Snapped rotations per degree: 16 / 360.
#define ROTATIONS_PER_DEGREE 0.044444446f

// --- Standing ------------------------------------------------------------------------

float BlockFormGetDySimple( int32_t form, float fx, float fz, bool is_complement ) {
    M_ASSERT( ! is_complement );
    M_ASSERT( BLOCK_FORM_IS_SURFACE_ONE( form ) );
    const int32_t *h = CubeDefsGet( form )->corner_heights;
    M_ASSERT( h != NULL );
    const float a = (float)h[ 0 ] + (float)( h[ 1 ] - h[ 0 ] ) * fx;
    const float b = (float)h[ 3 ] + (float)( h[ 2 ] - h[ 3 ] ) * fx;
    return ( a + ( b - a ) * fz ) * 0.0625f;
}

float BlockFormGetDy( int32_t form, float fx, float fz, bool sink ) {
    float dy;
    if ( form == 0 ) {
        dy = 0.0f;
    } else if ( form == 1 ) {
        dy = 0.5f;
    } else {
        const block_def_t *def = CubeDefsGet( form );
        const int32_t properties = def->properties_t1;
        if ( properties & ( C3_PROP_UNION | C3_PROP_INTERSECTION ) ) {
            const float a = BlockFormGetDySimple( def->form_a, fx, fz, ( properties & C3_PROP_A_IS_COMPLEMENT ) != 0 );
            const float b = BlockFormGetDySimple( def->form_b, fx, fz, ( properties & C3_PROP_B_IS_COMPLEMENT ) != 0 );
            if ( properties & C3_PROP_UNION ) {
                dy = a > b ? a : b;
            } else {
                dy = a < b ? a : b;
            }
        } else {
            dy = BlockFormGetDySimple( form, fx, fz, false );
        }
    }
    return sink ? dy - STANDING_SINK : dy + STANDING_SINK;
}

// --- The standing test's own table ---------------------------------------------------
//
// Vegetation asks for the ground under every point of a footprint outline, a
// dozen points or more per entity and a hundred thousand entities for a
// square of the world: the catalogue lookups and the float conversions of
// BlockFormGetDy are taken once, here, for the 42 surface forms. Each part
// keeps the very operations of BlockFormGetDySimple (the corner heights and
// their differences as floats, then x, then z), so the heights are the same
// to the bit.

#define SURFACE_FORM_QTY 42

enum standing_kind_t : uint8_t {
    STANDING_WHOLE,         // form 0: the top at the floor
    STANDING_HALF,          // form 1: half a block everywhere
    STANDING_PLAIN,         // one part
    STANDING_UNION,         // the larger of two parts
    STANDING_INTERSECTION,  // the smaller of two parts
};

struct standing_part_t {
    float h0;   // corner (0, 0)
    float d10;  // corner (1, 0) less corner (0, 0)
    float h3;   // corner (0, 1)
    float d23;  // corner (1, 1) less corner (0, 1)
};

struct standing_form_t {
    standing_kind_t kind;
    standing_part_t a;
    standing_part_t b;
};

static standing_part_t StandingPart( int32_t form, bool is_complement ) {
    M_ASSERT( ! is_complement );
    M_ASSERT( BLOCK_FORM_IS_SURFACE_ONE( form ) );
    const int32_t *h = CubeDefsGet( form )->corner_heights;
    M_ASSERT( h != NULL );
    return { (float)h[ 0 ], (float)( h[ 1 ] - h[ 0 ] ), (float)h[ 3 ], (float)( h[ 2 ] - h[ 3 ] ) };
}

// Built from the catalogue on first use; the catalogue is made once at
// start-up and never changes afterwards.
static const standing_form_t *StandingForms( void ) {
    static const struct standing_table_t {
        standing_form_t forms[ SURFACE_FORM_QTY ];
    } table = [] {
        standing_table_t built = {};
        built.forms[ 0 ].kind = STANDING_WHOLE;
        built.forms[ 1 ].kind = STANDING_HALF;
        for ( int32_t form = 2; form < SURFACE_FORM_QTY; form++ ) {
            const block_def_t *def = CubeDefsGet( form );
            const int32_t properties = def->properties_t1;
            standing_form_t *f = &built.forms[ form ];
            if ( properties & ( C3_PROP_UNION | C3_PROP_INTERSECTION ) ) {
                f->kind = ( properties & C3_PROP_UNION ) ? STANDING_UNION : STANDING_INTERSECTION;
                f->a = StandingPart( def->form_a, ( properties & C3_PROP_A_IS_COMPLEMENT ) != 0 );
                f->b = StandingPart( def->form_b, ( properties & C3_PROP_B_IS_COMPLEMENT ) != 0 );
            } else {
                f->kind = STANDING_PLAIN;
                f->a = StandingPart( form, false );
            }
        }
        return built;
    }();
    return table.forms;
}

static inline float StandingPartDy( const standing_part_t *p, float fx, float fz ) {
    const float a = p->h0 + p->d10 * fx;
    const float b = p->h3 + p->d23 * fx;
    return ( a + ( b - a ) * fz ) * 0.0625f;
}

// BlockFormGetDy of a surface form, from the table.
static inline float StandingFormDy( const standing_form_t *f, float fx, float fz, bool sink ) {
    float dy;
    switch ( f->kind ) {
        case STANDING_WHOLE:
            dy = 0.0f;
            break;
        case STANDING_HALF:
            dy = 0.5f;
            break;
        case STANDING_PLAIN:
            dy = StandingPartDy( &f->a, fx, fz );
            break;
        case STANDING_UNION: {
            const float a = StandingPartDy( &f->a, fx, fz );
            const float b = StandingPartDy( &f->b, fx, fz );
            dy = a > b ? a : b;
            break;
        }
        default: {
            const float a = StandingPartDy( &f->a, fx, fz );
            const float b = StandingPartDy( &f->b, fx, fz );
            dy = a < b ? a : b;
            break;
        }
    }
    return sink ? dy - STANDING_SINK : dy + STANDING_SINK;
}

// The largest integer not above v, for the small values of the standing test
// (a footprint point or a height in blocks): the same as std::floor, without
// its slow form on processors that lack a rounding instruction.
static inline int32_t FloorToInt( float v ) {
    const int32_t i = (int32_t)v;
    return (float)i > v ? i - 1 : i;
}

// One axis of a point that may lie one chunk beyond the column chunk: the
// column inside the chunk that holds it and the step to that chunk.
static inline int32_t ColumnAndStep( int32_t *sub ) {
    if ( *sub < 0 ) {
        *sub += CHUNK_SIDE;
        M_ASSERT( *sub >= 0 );
        return -1;
    }
    if ( *sub >= CHUNK_SIDE ) {
        *sub -= CHUNK_SIDE;
        M_ASSERT( *sub < CHUNK_SIDE );
        return 1;
    }
    return 0;
}

static inline int32_t StandingHeight( const standing_form_t *forms, const Chunk2d *col, float *fx, float *fz,
                                      float *fy, bool sink ) {
    int32_t subx = FloorToInt( *fx );
    *fx -= (float)subx;
    int32_t subz = FloorToInt( *fz );
    *fz -= (float)subz;
    const int32_t dx = ColumnAndStep( &subx );
    const int32_t dz = ColumnAndStep( &subz );
    if ( dx != 0 || dz != 0 ) {
        col = ChunkLinkLoad( col->neighbours[ ( dz + 1 ) * 3 + ( dx + 1 ) ] );
        if ( col == NULL ) {
            return -1;
        }
    }
    M_ASSERT( Chunk2dGetLayers( col ) & CHUNK2D_LAYER_MAPS );
    const int32_t k = subz * CHUNK_SIDE + subx;
    const int32_t form = col->chosen_forms[ k ];
    M_ASSERT( BLOCK_FORM_IS_SURFACE_ONE( form ) );
    const float h = StandingFormDy( &forms[ form ], *fx, *fz, sink ) + *fy;
    const int32_t l = FloorToInt( h );
    *fy = h - (float)l;
    return ( (int32_t)( col->column_heights[ k ] & 0xFFFFu ) >> col->ucid.m ) + l;
}

int32_t GetPositionOnTop2( const Chunk2d *col, float *fx, float *fz, float *fy, bool sink ) {
    return StandingHeight( StandingForms(), col, fx, fz, fy, sink );
}

// The standing test. With a wanted chunk index, the walk stops as soon as
// the best point so far settles that the thing stands in another chunk (the
// best only falls for a rooted thing and only rises for any other), and the
// index it has then, another than the wanted one, is the result: position is
// left as it was.
static int32_t PositionOnTop( const Chunk2d *col, int32_t entity_type, int32_t model_variant, int32_t subx, float fx,
                              int32_t subz, float fz, float yaw, float fy, float position[ 3 ], bool stop_early,
                              int32_t wanted_cy ) {
    const float x = (float)subx + 0.5f + fx;
    const float z = (float)subz + 0.5f + fz;
    M_ASSERT( entity_type >= ENTITY__TYPE_MIN && entity_type <= ENTITY__TYPE_MAX );
    const model_subtype_t *model = ServerModelsGetSubtype( entity_type, model_variant );
    const server_model_subtype_t *geometry = ServerModelsGetServerSubtype( entity_type, model_variant );
    const bool sink = ( model->flags & ENTITY_FLAG_ROOTED ) != 0;
    const float y0 = fy - geometry->bounds_upright.min_y;
    while ( yaw < 0.0f ) {
        yaw += 360.0f;
    }
    while ( yaw > 360.0f ) {
        yaw -= 360.0f;
    }
    int32_t rotation = (int32_t)( yaw * ROTATIONS_PER_DEGREE + 0.5f );
    if ( rotation == SNAPPED_ROTATION_QTY ) {
        rotation = 0;
    }
    const MArray *outline = &MARRAY_AT( &geometry->bases, MArray, rotation );
    const model_base_point_t *points = (const model_base_point_t *)outline->elements;
    const int32_t nb_points = MArraySize( outline );
    const standing_form_t *forms = StandingForms();
    bool first = true;
    int32_t best_n = 0;
    float best_q = 0.0f;
    for ( int32_t i = 0; i < nb_points; i++ ) {
        float px = x + points[ i ].x;
        float pz = z + points[ i ].z;
        float q = y0;
        const int32_t n = StandingHeight( forms, col, &px, &pz, &q, sink );
        if ( n == -1 ) {
            continue;
        }
        // Rooted: the lowest ground under the footprint; else the highest.
        const bool better = sink ? ( n < best_n || ( n == best_n && q < best_q ) )
                                 : ( n > best_n || ( n == best_n && q > best_q ) );
        if ( first || better ) {
            best_n = n;
            best_q = q;
            first = false;
            if ( stop_early && ( sink ? best_n / CHUNK_SIDE < wanted_cy : best_n / CHUNK_SIDE > wanted_cy ) ) {
                return best_n / CHUNK_SIDE;
            }
        }
    }
    M_ASSERT( ! first );
    position[ 0 ] = x;
    position[ 1 ] = (float)( best_n % CHUNK_SIDE ) + best_q;
    position[ 2 ] = z;
    return best_n / CHUNK_SIDE;
}

int32_t GetPositionOnTop( const Chunk2d *col, int32_t entity_type, int32_t model_variant, int32_t subx, float fx,
                          int32_t subz, float fz, float yaw, float fy, float position[ 3 ] ) {
    return PositionOnTop( col, entity_type, model_variant, subx, fx, subz, fz, yaw, fy, position, false, 0 );
}

bool GetPositionOnTopInChunk( const Chunk2d *col, int32_t entity_type, int32_t model_variant, int32_t subx, float fx,
                              int32_t subz, float fz, float yaw, float fy, int32_t cy, float position[ 3 ] ) {
    return PositionOnTop( col, entity_type, model_variant, subx, fx, subz, fz, yaw, fy, position, true, cy ) == cy;
}

int32_t GetPositionOnTopGlobal( int32_t entity_type, int32_t model_variant, int32_t x, int32_t z, ucid_t *out_ucid,
                                float position[ 3 ] ) {
    World *world = &server.world;
    ucid_t ucid = { (int16_t)( x / CHUNK_SIDE ), 0, (int16_t)( z / CHUNK_SIDE ), 0 };
    const int32_t subx = x - CHUNK_SIDE * ( x / CHUNK_SIDE );
    const int32_t subz = z - CHUNK_SIDE * ( z / CHUNK_SIDE );
    // A footprint at the column chunk's edge reads the neighbours' surface
    // forms: they are ordered with it, so that every column it may stand on
    // has its maps.
    // A context's move may have woken the saver without waiting for it, and
    // that run lists for the save, then frees, every column that no context
    // holds and that was asked for before the move. The columns are looked up
    // and asked for now under the prefetch list's mutex, as a context's walk
    // does: the run lists one before the look-up (it is not found, so it is
    // ordered and the wait below brings it back) or finds it asked for now
    // and leaves it; never in between, which left a column that was found
    // here freed by the time the wait below ended.
    MutexLock( MUTEX_CHUNK_PREFETCH );
    for ( int32_t slot = 0; slot < CHUNK2D_NEIGHBOURHOOD; slot++ ) {
        const int32_t cx = ucid.cx + slot % 3 - 1;
        const int32_t cz = ucid.cz + slot / 3 - 1;
        if ( cx < 0 || cx >= world->chunks_x[ 0 ] || cz < 0 || cz >= world->chunks_z[ 0 ] ) {
            continue;
        }
        const ucid_t neighbour = { (int16_t)cx, 0, (int16_t)cz, 0 };
        Chunk2d *ignored = NULL;
        if ( Chunk2dGetOrLoadOrGenerate( &neighbour, CHUNK_GET_MODE_ORDER_PREFETCH, &ignored, CHUNK2D_LAYERS_ALL,
                                         world->tick ) != SUCCESS ) {
            MutexUnlock( MUTEX_CHUNK_PREFETCH );
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    ChunkTimestampsApply( true );
    MutexUnlock( MUTEX_CHUNK_PREFETCH );
    if ( ChunkPrefetchStall( TIMESTAMP_INVALID ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    M_ASSERT( MArrayIsEmpty( &world->ListOfChunksToLoadOrGenerate ) );
    Chunk2d *col = NULL;
    if ( Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_GET, &col, CHUNK2D_LAYERS_ALL, world->tick ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    M_ASSERT( col );
    ucid.cy = (int16_t)GetPositionOnTop( col, entity_type, model_variant, subx, 0.0f, subz, 0.0f, 0.0f, 0.0f,
                                         position );
    *out_ucid = ucid;
    return SUCCESS;
}

int32_t PutEntityOnTop( Chunk3d *chunk, const Chunk2d *col, int32_t entity_type, int32_t model_variant, int32_t subx,
                        float fx, int32_t subz, float fz, float yaw, float fy, bool *handled ) {
    M_ASSERT( subx >= 0 && subx < CHUNK_SIDE );
    M_ASSERT( subz >= 0 && subz < CHUNK_SIDE );
    M_ASSERT( entity_type >= ENTITY__TYPE_MIN && entity_type <= ENTITY__TYPE_MAX );
    // Where the surface band of a column crosses a chunk boundary, each chunk
    // draws its own candidates and keeps those whose ground lies in it: the
    // others' walks stop as soon as they are settled.
    float position[ 3 ];
    if ( ! GetPositionOnTopInChunk( col, entity_type, model_variant, subx, fx, subz, fz, yaw, fy, chunk->ucid.cy,
                                    position ) ) {
        // The surface lies in another chunk, which places its own.
        *handled = true;
        return SUCCESS;
    }
    const model_subtype_t *model = ServerModelsGetSubtype( entity_type, model_variant );
    const bool stable = ( model->capabilities & CAP_STABLE ) != 0;
    const bool rooted = ( model->flags & ENTITY_FLAG_ROOTED ) != 0;
    int32_t result = SPAWN_RESULT_OK;
    if ( ChunkAddNotMovingEntity( true, stable, entity_type, model_variant, chunk, position, yaw, NULL, &result, rooted,
                                  false, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    switch ( result ) {
        case SPAWN_RESULT_OK:
            *handled = true;
            break;
        case PLACEMENT_ENTITY:
        case PLACEMENT_TERRAIN:
        // A creation that failed took its half-made entity back: the column
        // simply stays bare.
        case SPAWN_RESULT_FAILED:
            *handled = false;
            break;
        default:
            M_ASSERT( 0 );
    }
    return SUCCESS;
}

// --- Fills ---------------------------------------------------------------------------

#define WORD_BYTE( word, k ) ( ( ( word ) >> ( 8 * ( k ) ) ) & 0xFFu )

static uint32_t WordFromBytes( uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3 ) {
    return b0 | ( b1 << 8 ) | ( b2 << 16 ) | ( b3 << 24 );
}

// Each terrain byte equal to replaced becomes material; the form and the low
// flag bits stay, the high flag bits go.
static uint32_t ReplaceTerrain( uint32_t old, int32_t replaced, uint32_t material ) {
    uint32_t b0 = WORD_BYTE( old, 0 );
    uint32_t b2 = WORD_BYTE( old, 2 );
    if ( (int32_t)b0 == replaced ) {
        b0 = material;
    }
    if ( (int32_t)b2 == replaced ) {
        b2 = material;
    }
    return WordFromBytes( b0, WORD_BYTE( old, 1 ), b2, WORD_BYTE( old, 3 ) & 0x0Fu );
}

void BlockRangeFill( uint32_t *blocks, int32_t x_lo, int32_t x_hi, int32_t y_lo, int32_t y_hi, int32_t z_lo,
                     int32_t z_hi, int32_t replace, int32_t replaced_terrain, uint32_t word ) {
    for ( int32_t z = z_lo; z <= z_hi; z++ ) {
        for ( int32_t y = y_lo; y <= y_hi; y++ ) {
            for ( int32_t x = x_lo; x <= x_hi; x++ ) {
                uint32_t *block = &blocks[ BLOCK_INDEX( x, y, z ) ];
                *block = replace == 0 ? word : ReplaceTerrain( *block, replaced_terrain, WORD_BYTE( word, 0 ) );
            }
        }
    }
}

void BlockRangeFillSlope( uint32_t *blocks, int32_t x_lo, int32_t x_hi, int32_t y_lo, int32_t y_hi, int32_t z_lo,
                          int32_t z_hi, const block_group_slope_t *group, uint8_t material, int32_t ox, int32_t oy,
                          int32_t oz, int32_t span_x, int32_t span_z ) {
    for ( int32_t z = z_lo; z <= z_hi; z++ ) {
        for ( int32_t y = y_lo; y <= y_hi; y++ ) {
            for ( int32_t x = x_lo; x <= x_hi; x++ ) {
                const int32_t lx = x + ox;
                const int32_t ly = y + oy;
                const int32_t lz = z + oz;
                const uint16_t r = GetSlopeForm( group, lx, ly, lz, span_x - lx, span_z - lz );
                uint32_t *block = &blocks[ BLOCK_INDEX( x, y, z ) ];
                const uint32_t old = *block;
                const uint32_t low_flags = WORD_BYTE( old, 3 ) & 0x0Fu;
                if ( r == SLOPE_FORM_KEEP ) {
                    continue;
                }
                if ( r == 0 ) {
                    *block = group->replace_mode == 0 ? (uint32_t)material
                                                      : ReplaceTerrain( old, group->replaced_terrain, material );
                } else if ( ( r & SLOPE_FORM_COMPLEMENT ) == 0 ) {
                    // The material fills the form, the former material the rest.
                    *block = WordFromBytes( material, r, WORD_BYTE( old, 0 ), low_flags );
                } else {
                    *block = WordFromBytes( WORD_BYTE( old, 0 ), r & ~SLOPE_FORM_COMPLEMENT, material, low_flags );
                }
            }
        }
    }
}

uint16_t GetSlopeForm2( const block_group_slope_t *group, int32_t u, int32_t v, int32_t slope_type ) {
    uint16_t below = SLOPE_FORM_KEEP;
    uint16_t above = 0;
    if ( group->solid_below ) {
        below = 0;
        above = SLOPE_FORM_KEEP;
    }
    const uint16_t a = group->slope_forms[ 0 ];
    const uint16_t b = group->slope_forms[ 1 ];
    switch ( slope_type ) {
        case 5:  // step 1, multiplier 1
            return v < u ? below : v == u ? a : above;
        case 6:  // step 2, multiplier 1
            if ( v < 2 * u ) {
                return below;
            }
            return v == 2 * u ? a : v == 2 * u + 1 ? b : above;
        case 9:  // step 1, multiplier 2
            if ( u > 2 * v + 1 ) {
                return below;
            }
            return u == 2 * v ? a : u == 2 * v + 1 ? b : above;
        default:
            M_ASSERT( ! "unexpected enum value for " "slope_type" );
            return SLOPE_FORM_KEEP;
    }
}

uint16_t GetSlopeForm( const block_group_slope_t *group, int32_t lx, int32_t ly, int32_t lz, int32_t rx, int32_t rz ) {
    const int32_t step = group->slope_step;
    const int32_t slope_type = ( group->slope_multiplier << 2 ) | ( step < 0 ? -step : step );
    int32_t u;
    int32_t v;
    switch ( group->mapped_axis ) {
        case AXIS_3D_Y:
            v = ly;
            if ( group->run_along_z ) {
                u = step > 0 ? lz : rz;
            } else {
                u = step > 0 ? lx : rx;
            }
            break;
        case AXIS_3D_X:
            v = lx;
            u = step > 0 ? lz : rz;
            break;
        default:
            M_ASSERT( group->mapped_axis == AXIS_3D_Z );
            v = lz;
            u = step > 0 ? lx : rx;
            break;
    }
    return GetSlopeForm2( group, u, v, slope_type );
}
