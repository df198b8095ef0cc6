#include "c_draw_terrain.h"

#include "c_main.h"
#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_log.h"
#include "cs_process.h"
#include "cs_terrain.h"

static const error_module_t error_module[] = { "client\\c_draw_terrain.cpp" };

// A permutation of 0..31: neighbouring blocks get brightness steps far apart,
// so a flat field of one material does not read as a gradient.
static const int32_t terrain_brightness_steps[ 32 ] = { 3,  2,  12, 24, 14, 5,  4,  6,  21, 0,  23,
                                                         16, 27, 10, 22, 20, 18, 19, 15, 1,  31, 7,
                                                         25, 28, 8,  30, 26, 29, 11, 17, 13, 9 };

// The face bits of the sub-textures: each carries its outer faces and the
// inner faces drawn with its texture.
static const int32_t terrain_sub_texture_masks[ TERRAIN_SUB_TEXTURE_QTY ] = { 0x48, 0x133, 0x84 };

#define TERRAIN_OUTER_FACES 0x3F
#define TERRAIN_INNER_FACES ( BLOCK_DIRECTION_INNER_UP | BLOCK_DIRECTION_INNER_DOWN | BLOCK_DIRECTION_INNER_STEEP )

// A pass works on the chunk with a one-block border of its neighbours around
// it: 18 blocks a side, the chunk's block (x, y, z) at (x + 1, y + 1, z + 1).
// The border's edges and corners are never read.
#define PADDED_SIDE 18
#define PADDED_ROW PADDED_SIDE
#define PADDED_LAYER ( PADDED_SIDE * PADDED_SIDE )
#define PADDED_BLOCKS ( PADDED_SIDE * PADDED_SIDE * PADDED_SIDE )
#define PADDED_INDEX( x, y, z ) ( ( x ) + 1 + PADDED_ROW * ( ( y ) + 1 ) + PADDED_LAYER * ( ( z ) + 1 ) )

// The value that stands for a block of an absent chunk, and for a block whose
// form the catalogue does not know: a full cube of air.
#define TERRAIN_AIR_BLOCK 1

// The six outer faces: bit, and the step to the block across it.
static const struct {
    int32_t bit;
    int32_t step;
} terrain_outer_faces[ 6 ] = {
    { 0x01, -1 }, { 0x02, 1 }, { 0x04, -PADDED_ROW }, { 0x08, PADDED_ROW }, { 0x10, -PADDED_LAYER }, { 0x20, PADDED_LAYER },
};

static inline bool MaterialIsSolid( uint32_t material ) {
    return material - TR_TERRAIN_ROCK <= (uint32_t)( TR_TERRAIN_WOOD - TR_TERRAIN_ROCK );
}

float TerrainBlockBrightness( int32_t x, int32_t y, int32_t z ) {
    const int32_t step = terrain_brightness_steps[ ( y + 15 * x + 9 * z ) & 31 ];
    return (float)step / 320.0f + 0.9f;
}

// Copies a value in, taking a form the catalogue lacks for air.
static inline int32_t PaddedValue( int32_t value, uint32_t forms, int32_t *unknown_forms ) {
    if ( TR_BLOCK_FORM( value ) >= forms ) {
        ( *unknown_forms )++;
        return TERRAIN_AIR_BLOCK;
    }
    return value;
}

// Fills the padded block: the chunk, then the facing layer of each present
// neighbour (x = 15 of the -x chunk beside x = 0, and so on), air elsewhere.
// Returns the count of blocks met with an unknown form.
static int32_t TerrainPad( const int32_t *blocks, const int32_t *const neighbours[ TERRAIN_NEIGHBOUR_QTY ],
                           int32_t *padded ) {
    const uint32_t forms = (uint32_t)MArraySize( &app.blocks );
    int32_t unknown = 0;
    for ( int32_t i = 0; i < PADDED_BLOCKS; i++ ) {
        padded[ i ] = TERRAIN_AIR_BLOCK;
    }
    for ( int32_t z = 0; z < 16; z++ ) {
        for ( int32_t y = 0; y < 16; y++ ) {
            const int32_t *row = blocks + 16 * y + 256 * z;
            int32_t *out = padded + PADDED_INDEX( 0, y, z );
            for ( int32_t x = 0; x < 16; x++ ) {
                out[ x ] = PaddedValue( row[ x ], forms, &unknown );
            }
        }
    }
    if ( neighbours == nullptr ) {
        return unknown;
    }
    for ( int32_t a = 0; a < 16; a++ ) {
        for ( int32_t b = 0; b < 16; b++ ) {
            // (a, b) runs over the face: (y, z) for x, (x, z) for y, (x, y) for z.
            const int32_t *n = neighbours[ TERRAIN_NEIGHBOUR_MINUS_X ];
            if ( n != nullptr ) {
                padded[ PADDED_INDEX( -1, a, b ) ] = PaddedValue( n[ 15 + 16 * a + 256 * b ], forms, &unknown );
            }
            n = neighbours[ TERRAIN_NEIGHBOUR_PLUS_X ];
            if ( n != nullptr ) {
                padded[ PADDED_INDEX( 16, a, b ) ] = PaddedValue( n[ 0 + 16 * a + 256 * b ], forms, &unknown );
            }
            n = neighbours[ TERRAIN_NEIGHBOUR_MINUS_Y ];
            if ( n != nullptr ) {
                padded[ PADDED_INDEX( a, -1, b ) ] = PaddedValue( n[ a + 16 * 15 + 256 * b ], forms, &unknown );
            }
            n = neighbours[ TERRAIN_NEIGHBOUR_PLUS_Y ];
            if ( n != nullptr ) {
                padded[ PADDED_INDEX( a, 16, b ) ] = PaddedValue( n[ a + 16 * 0 + 256 * b ], forms, &unknown );
            }
            n = neighbours[ TERRAIN_NEIGHBOUR_MINUS_Z ];
            if ( n != nullptr ) {
                padded[ PADDED_INDEX( a, b, -1 ) ] = PaddedValue( n[ a + 16 * b + 256 * 15 ], forms, &unknown );
            }
            n = neighbours[ TERRAIN_NEIGHBOUR_PLUS_Z ];
            if ( n != nullptr ) {
                padded[ PADDED_INDEX( a, b, 16 ) ] = PaddedValue( n[ a + 16 * b + 256 * 0 ], forms, &unknown );
            }
        }
    }
    return unknown;
}

// What hiding reads of the drawn part's form: its covered-by tables against
// the neighbour's form and the neighbour's complement, and its full sides.
struct terrain_part_tables_t {
    const int32_t *covered_by_form;
    const int32_t *covered_by_complement;
    int32_t full_sides;
};

// Whether face f of a part of own material o is hidden by the neighbour w.
// The first rule that applies decides.
static inline bool FaceHidden( int32_t f, uint32_t w, uint32_t o, const terrain_part_tables_t *tables ) {
    const uint32_t w_m1 = TR_BLOCK_MATERIAL( w );
    const uint32_t w_form = TR_BLOCK_FORM( w );
    const uint32_t w_m2 = TR_BLOCK_COMPLEMENT( w );
    // 1. A full cube covers the face when it is solid or of the same material.
    if ( w_form == FORM_FULL_CUBE ) {
        return MaterialIsSolid( w_m1 ) || w_m1 == o;
    }
    // 2. A block solid in both parts covers whatever its form.
    if ( MaterialIsSolid( w_m1 ) && MaterialIsSolid( w_m2 ) ) {
        return true;
    }
    // 3. and 4. The neighbour's form or complement alone covers the face.
    if ( tables->covered_by_form[ w_form ] & f ) {
        return MaterialIsSolid( w_m1 ) || w_m1 == o;
    }
    if ( tables->covered_by_complement[ w_form ] & f ) {
        return MaterialIsSolid( w_m2 ) || w_m2 == o;
    }
    // 5. A solid part shows every face that nothing solid covers.
    if ( MaterialIsSolid( o ) ) {
        return false;
    }
    // 6. to 8. A fluid part's full side against a neighbour of one solid part
    // and one part of the fluid itself: the fluid continues there.
    if ( ( tables->full_sides & f ) == 0 ) {
        return false;
    }
    if ( MaterialIsSolid( w_m1 ) ) {
        return w_m2 == o;
    }
    if ( MaterialIsSolid( w_m2 ) ) {
        return w_m1 == o;
    }
    // 9.
    return false;
}

// One material and sub-texture over the padded chunk.
static int32_t RenderCubesPadded( toc_t *toc, const int32_t *padded, int32_t material, int32_t sub_texture,
                                  float alpha, int32_t scale ) {
    if ( sub_texture < 0 || sub_texture >= TERRAIN_SUB_TEXTURE_QTY ) {
        M_ASSERT( ! "unexpected enum value for " "sub_texture" );
    }
    const int32_t sub_texture_mask = terrain_sub_texture_masks[ sub_texture ];
    const uint32_t m = (uint32_t)material;
    for ( int32_t z = 0; z < 16; z++ ) {
        for ( int32_t y = 0; y < 16; y++ ) {
            for ( int32_t x = 0; x < 16; x++ ) {
                const int32_t p = PADDED_INDEX( x, y, z );
                const uint32_t v = (uint32_t)padded[ p ];
                const uint32_t m1 = TR_BLOCK_MATERIAL( v );
                const uint32_t m2 = TR_BLOCK_COMPLEMENT( v );
                bool own_part;
                if ( m1 == m ) {
                    own_part = true;
                } else if ( m2 == m ) {
                    own_part = false;
                } else {
                    continue;
                }
                const int32_t form = (int32_t)TR_BLOCK_FORM( v );
                const block_def_t *def = CubeDefsGet( form );
                terrain_part_tables_t tables;
                if ( own_part ) {
                    tables = { (const int32_t *)def->covered_by_ff.elements,
                               (const int32_t *)def->covered_by_fc.elements, def->full_sides };
                } else {
                    tables = { (const int32_t *)def->covered_by_cf.elements,
                               (const int32_t *)def->covered_by_cc.elements, def->complement_full_sides };
                }
                const uint32_t other = own_part ? m2 : m1;
                int32_t mask = sub_texture_mask;
                for ( const auto &face : terrain_outer_faces ) {
                    if ( ( mask & face.bit ) != 0 &&
                         FaceHidden( face.bit, (uint32_t)padded[ p + face.step ], m, &tables ) ) {
                        mask &= ~face.bit;
                    }
                }
                // Between the two parts of a block nothing shows against a
                // solid other part.
                if ( form != FORM_FULL_CUBE && MaterialIsSolid( other ) ) {
                    mask &= ~TERRAIN_INNER_FACES;
                }
                if ( GalAddCube( toc, x, y, z, TerrainBlockBrightness( x, y, z ), mask, alpha, form, scale,
                                 own_part ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
            }
        }
    }
    return SUCCESS;
}

int32_t RenderCubes( toc_t *toc, const int32_t *blocks, int32_t material, int32_t sub_texture, float alpha,
                     const int32_t *const neighbours[ TERRAIN_NEIGHBOUR_QTY ], int32_t scale ) {
    int32_t padded[ PADDED_BLOCKS ];
    TerrainPad( blocks, neighbours, padded );
    if ( RenderCubesPadded( toc, padded, material, sub_texture, alpha, scale ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t RenderChunk( toc_t *toc, const int32_t *blocks, int32_t first_material, int32_t last_material,
                     const int32_t *const neighbours[ TERRAIN_NEIGHBOUR_QTY ], int32_t scale,
                     int32_t *unknown_forms ) {
    M_ASSERT( first_material >= TR_TERRAIN_MIN && last_material <= TR_TERRAIN_MAX );
    M_ASSERT( last_material - 1 < MArraySize( &client.textures_terrain ) );
    int32_t padded[ PADDED_BLOCKS ];
    const int32_t unknown = TerrainPad( blocks, neighbours, padded );
    if ( unknown_forms != nullptr ) {
        *unknown_forms += unknown;
    } else {
        TerrainLogUnknownForms( unknown );
    }
    for ( int32_t material = first_material; material <= last_material; material++ ) {
        const int32_t *texture_ids = &MARRAY_AT( &client.textures_terrain, int32_t, 3 * ( material - 1 ) );
        for ( int32_t sub_texture = 0; sub_texture < TERRAIN_SUB_TEXTURE_QTY; sub_texture++ ) {
            if ( GalSetCurrentTexture2( toc, texture_ids[ sub_texture ] ) != SUCCESS ||
                 RenderCubesPadded( toc, padded, material, sub_texture, 1.0f, scale ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    return SUCCESS;
}

void TerrainLogUnknownForms( int32_t count ) {
    if ( count <= 0 || client.log_file == nullptr ) {
        return;
    }
    LogPrintf( client.log_file, TERRAIN_UNKNOWN_FORM_LOG_FORMAT, (int)count );
    LogFlush( client.log_file );
}
