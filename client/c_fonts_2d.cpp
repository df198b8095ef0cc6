#include "c_fonts_2d.h"

#include <GL/glew.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "c_bbox.h"
#include "c_gal_assert.h"
#include "c_gal_mtocpertexture.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_texture_manager.h"
#include "cs_error.h"
#include "cs_manifest.h"
#include "cs_marray_string.h"
#include "cs_marray_uint8.h"
#include "cs_utf8.h"
#include "cs_threads.h"

static const error_module_t error_module[] = { "client\\c_fonts_2d.cpp" };

font_manager_t font_manager;
print_state_t print_state;

const ClassMethods rendered_face_class_methods = {
    CLASS_METHOD( initializer, RenderedFaceInit ),
    CLASS_METHOD( constructor, RenderedFaceCreateCustom ),
    CLASS_METHOD( destructor, RenderedFaceDestroy ),
    CLASS_METHOD( serializer, RenderedFaceSerialize ),
    CLASS_METHOD( deserializer, RenderedFaceDeserialize ),
    CLASS_METHOD( copy_operator, RenderedFaceCopy ),
    CLASS_METHOD( dumper, ClassMethodNoOp ),
    CLASS_METHOD( comparator, RenderedFaceIsEqual ),
    CLASS_METHOD( memory_size, RenderedFaceMemorySize ),
};

struct font_table_entry_t {
    const char *name;
    uint8_t sdf;
    float embolden;
};

// Distance fields scale cleanly and carry a drop shadow; the title face is
// drawn plain and a pixel bolder, so its thin serifs survive small sizes.
static const font_table_entry_t font_table[ FONT_FACE_QTY ] = {
    { "data\\fonts\\oxygen-mono.woff2", 1, 0.0f },
    { "data\\fonts\\oxygen.woff2", 1, 0.0f },
    { "data\\fonts\\cinzel.woff2", 0, 1.0f },
};

static font_texture_add_t texture_add_step = TextureManagerAdd;

void FontManagerSetTextureAddStep( font_texture_add_t step ) {
    texture_add_step = step != NULL ? step : TextureManagerAdd;
}

// --- Engine error texts --------------------------------------------------------

// Debian's FreeType is built without its error strings (FT_Error_String gives
// null for every code), so the texts come from the engine's own list here.
struct font_engine_error_t {
    int32_t code;
    const char *text;
};

#undef FTERRORS_H_
#define FT_ERRORDEF( e, v, s ) { v, s },
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST { -1, NULL } };
static const font_engine_error_t font_engine_errors[] =
#include FT_ERRORS_H

void FontEngineErrorText( int32_t code, char *text, int32_t size ) {
    for ( const font_engine_error_t *e = font_engine_errors; e->text != NULL; e++ ) {
        if ( e->code == code ) {
            snprintf( text, (size_t)size, "%s", e->text );
            return;
        }
    }
    snprintf( text, (size_t)size, "FreeType error 0x%02X", (unsigned)code );
}

// "Error while reading font '<name>': <engine text>". 0/1.
static int32_t FontEngineMessage( MString *error, const MString *font_name, FT_Error code ) {
    if ( error == NULL ) {
        return SUCCESS;
    }
    char text[ 64 ];
    FontEngineErrorText( code, text, (int32_t)sizeof( text ) );
    if ( MStringPrintf2( true, error, FONT_READ_ERROR_FORMAT, MStringText( font_name ), text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// "Error while reading font '<name>': <what>". 0/1.
static int32_t FontMessage( MString *error, const MString *font_name, const char *what ) {
    if ( error == NULL ) {
        return SUCCESS;
    }
    if ( MStringPrintf2( true, error, FONT_READ_ERROR_FORMAT, MStringText( font_name ), what ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A load stops at the first message; without an error text it stops all the
// same, so a damaged font never passes for a loaded one.
static bool FontProblem( const MString *error, bool problem ) {
    return problem || ( error != NULL && !MStringIsEmpty( error ) );
}

// --- RenderedFace type operations ------------------------------------------------

void RenderedFaceInit( RenderedFace *face ) {
    memset( (void *)face, 0, sizeof( *face ) );
    MArrayInit( &face->glyphs );
    MStringInit( &face->font_name );
    face->texture_id = TEXTURE_ID_INVALID;
    face->resource_id = RESOURCE_ID_INVALID;
}

int32_t RenderedFaceCreateCustom( RenderedFace *face ) {
    if ( MArrayCreate( &face->glyphs, FONT_GLYPH_METRICS_SIZE, NULL ) != SUCCESS ||
         MArrayAppendManyEmpty( &face->glyphs, FONT_GLYPH_QTY ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void RenderedFaceDestroy( RenderedFace *face ) {
    MArrayDestroy( &face->glyphs );
    MStringDestroy( &face->font_name );
}

// The 17 int32 fields from texture_id to atlas_height, in record order.
static int32_t *FaceIntField( RenderedFace *face, int32_t i ) {
    int32_t *fields[ 17 ] = { &face->texture_id,         &face->pixel_size,       &face->size_ref,
                              &face->glyph_width_min,    &face->glyph_width_max,  &face->advance_min,
                              &face->advance_max,        &face->glyph_height_max, &face->line_height,
                              &face->text_height,        &face->line_gap,         &face->glyph_top_max,
                              &face->glyph_bottom_min,   &face->baseline_offset,  &face->load_screen_height,
                              &face->atlas_width,        &face->atlas_height };
    return fields[ i ];
}

int32_t RenderedFaceSerialize( const RenderedFace *face, MArray *bytes ) {
    RenderedFace *f = (RenderedFace *)face;
    for ( int32_t i = 0; i < 17; i++ ) {
        if ( MArrayUint8AppendInt32( bytes, *FaceIntField( f, i ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    const int32_t n = MArraySize( &face->glyphs );
    if ( MArrayUint8AppendDouble( bytes, face->size_scale ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, face->draw_scale ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, n ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, FONT_GLYPH_METRICS_SIZE ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < n; i++ ) {
        const glyph_metrics_t *g = &MARRAY_AT( &face->glyphs, glyph_metrics_t, i );
        const int32_t values[ 5 ] = { g->left, g->bottom, g->width, g->height, g->advance };
        for ( int32_t v : values ) {
            if ( MArrayUint8AppendInt32( bytes, v ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    if ( MArrayUint8AppendUint8( bytes, face->sdf ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, face->embolden ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, face->resource_id ) != SUCCESS ||
         MStringSerialize( &face->font_name, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t RenderedFaceDeserialize( RenderedFace *face, const MArray *bytes, int32_t *cursor, bool *valid ) {
    for ( int32_t i = 0; i < 17; i++ ) {
        MArrayUint8ReadInt32( bytes, cursor, valid, FaceIntField( face, i ) );
    }
    MArrayUint8ReadDouble( bytes, cursor, valid, &face->size_scale );
    MArrayUint8ReadFloat( bytes, cursor, valid, &face->draw_scale );
    // The count and the element size are checked against the bytes left
    // (each glyph 20 bytes, then at least the 13 bytes of the tail) before the
    // table is touched; a face always has its 95 glyphs.
    int32_t n = 0;
    if ( !MArrayUint8ReadRecordCount( bytes, cursor, valid, FONT_GLYPH_METRICS_SIZE, FONT_GLYPH_METRICS_SIZE, &n ) ) {
        return SUCCESS;
    }
    // After the glyphs: sdf (1), embolden (4), resource id (4), then the
    // name's length (4) and, when not 0, its bytes and a NUL.
    const int32_t tail_at = *cursor + n * FONT_GLYPH_METRICS_SIZE;
    if ( n != FONT_GLYPH_QTY || MArraySize( bytes ) - tail_at < 13 ) {
        *valid = false;
        return SUCCESS;
    }
    const int32_t name_length =
        (int32_t)MArrayUint8LoadUint32( (const uint8_t *)bytes->elements + tail_at + 9 );
    if ( name_length < 0 || ( name_length > 0 && MArraySize( bytes ) - tail_at - 13 < name_length + 1 ) ) {
        *valid = false;
        return SUCCESS;
    }
    if ( face->glyphs.element_size != FONT_GLYPH_METRICS_SIZE ) {
        MArrayDestroy( &face->glyphs );
        if ( MArrayCreate( &face->glyphs, FONT_GLYPH_METRICS_SIZE, NULL ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( MArraySize( &face->glyphs ) != n ) {
        MArrayEmpty( &face->glyphs );
        if ( MArrayAppendManyEmpty( &face->glyphs, n ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    for ( int32_t i = 0; i < n; i++ ) {
        glyph_metrics_t *g = &MARRAY_AT( &face->glyphs, glyph_metrics_t, i );
        MArrayUint8ReadInt32( bytes, cursor, valid, &g->left );
        MArrayUint8ReadInt32( bytes, cursor, valid, &g->bottom );
        MArrayUint8ReadInt32( bytes, cursor, valid, &g->width );
        MArrayUint8ReadInt32( bytes, cursor, valid, &g->height );
        MArrayUint8ReadInt32( bytes, cursor, valid, &g->advance );
    }
    MArrayUint8ReadUint8( bytes, cursor, valid, &face->sdf );
    MArrayUint8ReadFloat( bytes, cursor, valid, &face->embolden );
    MArrayUint8ReadInt32( bytes, cursor, valid, &face->resource_id );
    // The name's own reader checks its length against the bytes left.
    if ( *valid && MArrayUint8ReadStringField( bytes, cursor, valid, &face->font_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t RenderedFaceCopy( RenderedFace *target, const RenderedFace *source ) {
    M_ASSERT( target->font_name.size_max >= 0 );
    for ( int32_t i = 0; i < 17; i++ ) {
        *FaceIntField( target, i ) = *FaceIntField( (RenderedFace *)source, i );
    }
    target->size_scale = source->size_scale;
    target->draw_scale = source->draw_scale;
    target->sdf = source->sdf;
    target->embolden = source->embolden;
    target->resource_id = source->resource_id;
    if ( MArrayCopy( &target->glyphs, &source->glyphs ) != SUCCESS ||
         MStringCopy( &target->font_name, &source->font_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool RenderedFaceIsEqual( const RenderedFace *a, const RenderedFace *b ) {
    for ( int32_t i = 0; i < 17; i++ ) {
        if ( *FaceIntField( (RenderedFace *)a, i ) != *FaceIntField( (RenderedFace *)b, i ) ) {
            return false;
        }
    }
    // Bitwise, so that two faces saved from the same load compare equal
    // whatever the floats hold.
    return memcmp( &a->size_scale, &b->size_scale, sizeof( double ) ) == 0 &&
           memcmp( &a->draw_scale, &b->draw_scale, sizeof( float ) ) == 0 && a->sdf == b->sdf &&
           memcmp( &a->embolden, &b->embolden, sizeof( float ) ) == 0 && a->resource_id == b->resource_id &&
           MArrayIsEqual( &a->glyphs, &b->glyphs ) && MStringIsEqual( &a->font_name, &b->font_name );
}

int32_t RenderedFaceMemorySize( const RenderedFace *face ) {
    return (int32_t)sizeof( RenderedFace ) + MArrayMemorySize( &face->glyphs ) - (int32_t)sizeof( MArray ) +
           MStringHeapSize( &face->font_name );
}

// --- Pixel size ----------------------------------------------------------------

// The size asked for, in pixels, before any clamp: rounded half up, 0 taken as 1.
static int32_t FontWantedSize( int32_t size_ref, int32_t used_height ) {
    const double x = (double)( (int64_t)size_ref * used_height ) / 1080.0;
    const int32_t n = (int32_t)( x >= 0.0 ? x + 0.5 : x - 0.5 );
    return n == 0 ? 1 : n;
}

void FontPixelSize( int32_t size_ref, int32_t used_height, int32_t *pixel_size, double *size_scale ) {
    const int32_t n = FontWantedSize( size_ref, used_height );
    *pixel_size = n < FONT_PIXEL_SIZE_MIN ? FONT_PIXEL_SIZE_MIN : n > FONT_PIXEL_SIZE_MAX ? FONT_PIXEL_SIZE_MAX : n;
    *size_scale = (double)n / (double)*pixel_size;
}

// --- Taking a rendered glyph ---------------------------------------------------------

int32_t FontTakeRenderedGlyph( RenderedFace *face, font_measures_t *m, int32_t index,
                               const font_rendered_glyph_t *glyph, uint8_t *staging, const MString *font_name,
                               MString *error ) {
    // Drawing places glyphs at whole pixels: a hinted face that wants
    // sub-pixel shifts would come out smudged.
    if ( glyph->advance_x % 64 != 0 || glyph->lsb_delta != 0 || glyph->rsb_delta != 0 ) {
        if ( FontMessage( error, font_name, "sub-pixel positioning found" ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    const uint32_t w = glyph->width;
    const uint32_t r = glyph->rows;
    if ( w != 0 && r != 0 ) {
        const int32_t grays = face->sdf ? 255 : 256;
        if ( !glyph->gray || glyph->pitch != (int32_t)w || glyph->num_grays != grays ) {
            if ( FontMessage( error, font_name, "unexpected rendered glyph properties" ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
    }
    if ( w > FONT_STAGING_SIDE || r > FONT_STAGING_SIDE ) {
        if ( FontMessage( error, font_name, "glyphs are too large" ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    uint8_t *slot = staging + (size_t)index * FONT_STAGING_SIDE * FONT_STAGING_SIDE;
    for ( uint32_t row = 0; row < r && w != 0; row++ ) {
        memcpy( slot + (size_t)row * FONT_STAGING_SIDE, glyph->buffer + (size_t)row * w, w );
    }
    const int32_t bottom = glyph->top - (int32_t)r + 1;
    const int32_t advance = (int32_t)( glyph->advance_x / 64 );
    MARRAY_AT( &face->glyphs, glyph_metrics_t, index ) = { glyph->left, bottom, (int32_t)w, (int32_t)r, advance };
    if ( w == 0 || r == 0 ) {
        return SUCCESS;  // the space: an advance and nothing to draw
    }
    if ( !m->any ) {
        m->any = true;
        m->glyph_width_min = m->glyph_width_max = (int32_t)w;
        m->advance_min = m->advance_max = advance;
        m->glyph_height_max = (int32_t)r;
        m->glyph_top_max = glyph->top;
        m->glyph_bottom_min = bottom;
        return SUCCESS;
    }
    if ( w > (uint32_t)m->glyph_width_max ) m->glyph_width_max = (int32_t)w;
    if ( w < (uint32_t)m->glyph_width_min ) m->glyph_width_min = (int32_t)w;
    if ( (uint32_t)advance > (uint32_t)m->advance_max ) m->advance_max = advance;
    if ( (uint32_t)advance < (uint32_t)m->advance_min ) m->advance_min = advance;
    if ( r > (uint32_t)m->glyph_height_max ) m->glyph_height_max = (int32_t)r;
    if ( glyph->top > m->glyph_top_max ) m->glyph_top_max = glyph->top;
    if ( bottom < m->glyph_bottom_min ) m->glyph_bottom_min = bottom;
    return SUCCESS;
}

void FontSetFaceMeasures( RenderedFace *face, const font_measures_t *m, int32_t sdf_spread ) {
    face->glyph_width_min = m->glyph_width_min;
    face->glyph_width_max = m->glyph_width_max;
    face->advance_min = m->advance_min;
    face->advance_max = m->advance_max;
    face->glyph_height_max = m->glyph_height_max;
    face->glyph_top_max = m->glyph_top_max;
    face->glyph_bottom_min = m->glyph_bottom_min;
    // The spread counts for a plain face too, so that every face sits on
    // the same baseline rule.
    face->baseline_offset = -( sdf_spread + m->glyph_bottom_min );
    face->atlas_width = m->glyph_width_max;
    face->text_height = m->glyph_top_max - 2 * sdf_spread - m->glyph_bottom_min + 1;
    face->line_gap = face->line_height - face->text_height;
    face->atlas_height = FONT_GLYPH_QTY * m->glyph_height_max;
}

void FontFillAtlas( const RenderedFace *face, const uint8_t *staging, uint8_t *atlas ) {
    const size_t width = (size_t)face->atlas_width;
    memset( atlas, 0, (size_t)face->atlas_height * width * 4 );
    for ( int32_t i = 0; i < FONT_GLYPH_QTY; i++ ) {
        const glyph_metrics_t *g = &MARRAY_AT( &face->glyphs, glyph_metrics_t, i );
        if ( g->width == 0 || g->height == 0 ) {
            continue;
        }
        const uint8_t *slot = staging + (size_t)i * FONT_STAGING_SIDE * FONT_STAGING_SIDE;
        uint8_t *cell = atlas + (size_t)i * face->glyph_height_max * width * 4;
        // Bottom row first: with the first pixel row at v = 0 the glyph stands.
        for ( int32_t row = 0; row < g->height; row++ ) {
            const uint8_t *from = slot + (size_t)( g->height - 1 - row ) * FONT_STAGING_SIDE;
            uint8_t *to = cell + (size_t)row * width * 4;
            for ( int32_t x = 0; x < g->width; x++ ) {
                memset( to + (size_t)x * 4, from[ x ], 4 );
            }
        }
    }
}

// --- The engine ----------------------------------------------------------------

int32_t FreeTypeCreate( MString *error ) {
    M_ASSERT( font_manager.ft_library == NULL );
    FT_Error result = FT_Init_FreeType( &font_manager.ft_library );
    if ( result != FT_Err_Ok ) {
        M_ASSERT( font_manager.ft_library == NULL );
        if ( error != NULL ) {
            char text[ 64 ];
            FontEngineErrorText( result, text, (int32_t)sizeof( text ) );
            if ( MStringPrintf2( true, error, FONT_INIT_ERROR_FORMAT, text ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        return SUCCESS;
    }
    M_ASSERT( font_manager.ft_library != NULL );
    font_manager.sdf_spread = FONT_SDF_SPREAD;
    result = FT_Property_Set( font_manager.ft_library, "sdf", "spread", &font_manager.sdf_spread );
    if ( result != FT_Err_Ok ) {
        FT_Done_FreeType( font_manager.ft_library );
        font_manager.ft_library = NULL;
        if ( error != NULL ) {
            char text[ 64 ];
            FontEngineErrorText( result, text, (int32_t)sizeof( text ) );
            if ( MStringPrintf2( true, error, FONT_INIT_ERROR_FORMAT, text ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    return SUCCESS;
}

RenderedFace *FontManagerGetRenderedFaceByIndex( int32_t face_index ) {
    M_ASSERT( face_index >= 0 && face_index < MArraySize( &font_manager.rendered_faces ) );
    return &MARRAY_AT( &font_manager.rendered_faces, RenderedFace, face_index );
}

// Renders code point c into the face's glyph slot. A message goes to error
// (the result stays 0); non-zero only when writing it fails.
static int32_t RenderCharacter( const MString *font_name, FT_Face ft_face, uint32_t c, int32_t sdf_mode,
                                float embolden, MString *error, bool *problem ) {
    FT_UInt index = FT_Get_Char_Index( ft_face, c );
    if ( index == 0 ) {
        index = FT_Get_Char_Index( ft_face, FONT_FALLBACK_CHAR );
        if ( index == 0 ) {
            *problem = true;
            return FontMessage( error, font_name, "no glyph found for the question mark" );
        }
    }
    FT_Error result = FT_Load_Glyph( ft_face, index, FT_LOAD_DEFAULT );
    if ( result != FT_Err_Ok ) {
        *problem = true;
        return FontEngineMessage( error, font_name, result );
    }
    if ( ft_face->glyph->format != FT_GLYPH_FORMAT_OUTLINE ) {
        *problem = true;
        return FontMessage( error, font_name, "unsupported glyph format" );
    }
    if ( embolden != 0.0f ) {
        const FT_Pos strength = (FT_Pos)lround( (double)embolden * 64.0 );
        result = FT_Outline_EmboldenXY( &ft_face->glyph->outline, strength, strength );
        if ( result != FT_Err_Ok ) {
            *problem = true;
            return FontEngineMessage( error, font_name, result );
        }
    }
    result = FT_Render_Glyph( ft_face->glyph, sdf_mode != 0 ? FT_RENDER_MODE_SDF : FT_RENDER_MODE_NORMAL );
    if ( result != FT_Err_Ok ) {
        *problem = true;
        return FontEngineMessage( error, font_name, result );
    }
    return SUCCESS;
}

// At one pixel size: every glyph rendered, checked and taken into the face's
// table, the measures and the staging buffer. Problems set *problem.
static int32_t RenderAllGlyphs( RenderedFace *face, FT_Face ft_face, const MString *font_name, int32_t pixel_size,
                                uint8_t *staging, font_measures_t *measures, MString *error, bool *problem ) {
    FT_Error result = FT_Set_Pixel_Sizes( ft_face, (FT_UInt)pixel_size, (FT_UInt)pixel_size );
    if ( result != FT_Err_Ok ) {
        *problem = true;
        return FontEngineMessage( error, font_name, result );
    }
    *measures = {};
    for ( int32_t i = 0; i < FONT_GLYPH_QTY; i++ ) {
        if ( RenderCharacter( font_name, ft_face, (uint32_t)( FONT_FIRST_CHAR + i ),
                              face->sdf ? font_manager.sdf_spread : 0, face->embolden, error, problem ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( FontProblem( error, *problem ) ) {
            *problem = true;
            return SUCCESS;
        }
        const FT_GlyphSlot slot = ft_face->glyph;
        font_rendered_glyph_t glyph = {};
        glyph.gray = slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
        glyph.width = slot->bitmap.width;
        glyph.rows = slot->bitmap.rows;
        glyph.pitch = slot->bitmap.pitch;
        glyph.num_grays = slot->bitmap.num_grays;
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.advance_x = slot->advance.x;
        glyph.lsb_delta = slot->lsb_delta;
        glyph.rsb_delta = slot->rsb_delta;
        glyph.buffer = slot->bitmap.buffer;
        if ( FontTakeRenderedGlyph( face, measures, i, &glyph, staging, font_name, error ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( FontProblem( error, false ) ) {
            *problem = true;
            return SUCCESS;
        }
    }
    if ( !measures->any ) {
        // Nothing but blanks: no atlas could hold it.
        *problem = true;
        return FontMessage( error, font_name, "unexpected rendered glyph properties" );
    }
    return SUCCESS;
}

// The open face's glyphs into the face's table and the staging buffer, then
// the atlas to the texture manager. Problems set *problem (and go to error).
static int32_t LoadOpenFace( RenderedFace *face, FT_Face ft_face, const MString *font_name, int32_t used_height,
                             uint8_t **staging, uint8_t **atlas, MString *error, bool *problem ) {
    if ( ft_face->charmap == NULL ) {
        *problem = true;
        return FontMessage( error, font_name, "no Unicode character map" );
    }
    int32_t pixel_size = 0;
    double size_scale = 1.0;
    FontPixelSize( face->size_ref, used_height, &pixel_size, &size_scale );
    // The atlas is one column of 95 cells: at the largest sizes it can be
    // taller than the GPU takes a texture (16,384 rows on many), and an
    // upload it refuses would end the game. Such a face is rendered again,
    // smaller, until it fits, and its size scale makes up the difference.
    GLint rows_max = 0;
    glGetIntegerv( GL_MAX_TEXTURE_SIZE, &rows_max );
    if ( ft_face->num_glyphs > FONT_GLYPHS_MAX ) {
        *problem = true;
        return FontMessage( error, font_name, "too many glyphs" );
    }
    *staging = (uint8_t *)TrackedMalloc( FONT_STAGING_BYTES );
    if ( *staging == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    font_measures_t measures = {};
    for ( ;; ) {
        const int32_t outcome = RenderAllGlyphs( face, ft_face, font_name, pixel_size, *staging, &measures, error,
                                                 problem );
        if ( outcome != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( *problem ) {
            return SUCCESS;
        }
        const int64_t rows = (int64_t)FONT_GLYPH_QTY * measures.glyph_height_max;
        if ( rows_max <= 0 || rows <= rows_max ) {
            break;
        }
        if ( pixel_size <= FONT_PIXEL_SIZE_MIN ) {
            *problem = true;
            return FontMessage( error, font_name, "glyphs are too large" );
        }
        int32_t smaller = (int32_t)( (int64_t)pixel_size * rows_max / rows );
        smaller = smaller >= pixel_size ? pixel_size - 1 : smaller;
        pixel_size = smaller < FONT_PIXEL_SIZE_MIN ? FONT_PIXEL_SIZE_MIN : smaller;
        size_scale = (double)FontWantedSize( face->size_ref, used_height ) / (double)pixel_size;
    }
    const uint64_t atlas_bytes =
        (uint64_t)FONT_GLYPH_QTY * 4 * (uint64_t)measures.glyph_width_max * (uint64_t)measures.glyph_height_max;
    *atlas = (uint8_t *)TrackedMalloc( (uint32_t)atlas_bytes );
    if ( *atlas == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    // The measures go into a copy first: a failing add leaves the face as
    // it was drawn with, old texture and all.
    RenderedFace loaded = *face;
    loaded.pixel_size = pixel_size;
    loaded.line_height = (int32_t)( ft_face->size->metrics.height >> 6 );
    loaded.load_screen_height = used_height;
    loaded.size_scale = size_scale;
    FontSetFaceMeasures( &loaded, &measures, font_manager.sdf_spread );
    FontFillAtlas( &loaded, *staging, *atlas );
    const int32_t old_texture = face->texture_id;
    int32_t new_texture = old_texture;
    if ( texture_add_step( *atlas, loaded.atlas_width, loaded.atlas_height, &new_texture, face->resource_id ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The slot of the old atlas is still held, so the new one goes elsewhere;
    // only now is the old one given back.
    *face = loaded;
    face->texture_id = new_texture;
    face->draw_scale = (float)size_scale;
    if ( old_texture != TEXTURE_ID_INVALID ) {
        TextureManagerRemove( old_texture );
    }
    return SUCCESS;
}

int32_t LoadScalableFont( const MString *font_name, MString *error, int32_t size_ref, int32_t face_index,
                          uint8_t sdf, float embolden ) {
    RenderedFace *face = NULL;
    if ( face_index == -1 ) {
        M_ASSERT( font_name );
        if ( MArrayAppendEmpty( &font_manager.rendered_faces ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        face = FontManagerGetRenderedFaceByIndex( MArraySize( &font_manager.rendered_faces ) - 1 );
        face->sdf = sdf;
        face->embolden = embolden;
        face->size_ref = size_ref;
        if ( MStringCopy( &face->font_name, font_name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        face->resource_id = ManifestGetResourceId( &client.manifest, &face->font_name );
    } else {
        M_ASSERT( !font_name );
        M_ASSERT( face_index >= 0 && face_index <= MArraySize( &font_manager.rendered_faces ) - 1 );
        face = FontManagerGetRenderedFaceByIndex( face_index );
    }
    const MString *name = &face->font_name;
    // The manifest is data: a font left out of it is refused with the
    // program's one text for a missing resource, before any file is opened.
    if ( face->resource_id == RESOURCE_ID_INVALID ) {
        if ( error != NULL && MStringPrintf2( true, error, MANIFEST_RESOURCE_NOT_FOUND_FORMAT, MStringText( name ) ) !=
                                  SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // The engine opens the file itself, so it gets the name with the
    // system's separators.
    char path[ 1024 ];
    snprintf( path, sizeof( path ), "%s", MStringText( name ) );
    for ( char *p = path; *p != 0; p++ ) {
        if ( *p == '\\' ) {
            *p = '/';
        }
    }
    FT_Face ft_face = NULL;
    FT_Open_Args args = {};
    args.flags = FT_OPEN_PATHNAME;
    args.pathname = path;
    FT_Error result = FT_Open_Face( font_manager.ft_library, &args, 0, &ft_face );
    if ( result != FT_Err_Ok ) {
        M_ASSERT( ft_face == NULL );
        if ( FontEngineMessage( error, name, result ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    M_ASSERT( ft_face != NULL );
    uint8_t *staging = NULL;
    uint8_t *atlas = NULL;
    bool problem = false;
    const int32_t outcome = LoadOpenFace( face, ft_face, name, client.screen_ref.used_height, &staging, &atlas, error,
                                          &problem );
    // Every way out closes the face and frees both buffers.
    const FT_Error ft_result = FT_Done_Face( ft_face );
    M_ASSERT( ft_result == FT_Err_Ok );
    TrackedFree( staging );
    TrackedFree( atlas );
    if ( outcome != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t FontManagerCreate( MString *error ) {
    // No face is selected until all three are in.
    print_state.face_index = -1;
    MArrayDestroy( &font_manager.rendered_faces );
    if ( MArrayCreate( &font_manager.rendered_faces, (int32_t)sizeof( RenderedFace ), &rendered_face_class_methods ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( FreeTypeCreate( error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( font_manager.ft_library == NULL || ( error != NULL && !MStringIsEmpty( error ) ) ) {
        return SUCCESS;
    }
    for ( int32_t i = 0; i < FONT_FACE_QTY; i++ ) {
        MString name;
        MStringInit( &name );
        if ( MStringCopyChars( &name, font_table[ i ].name ) != SUCCESS ) {
            MStringDestroy( &name );
            ERROR_PUSH_TRACE();
            return 1;
        }
        const int32_t before = MArraySize( &font_manager.rendered_faces );
        const int32_t result =
            LoadScalableFont( &name, error, FONT_SIZE_REF, -1, font_table[ i ].sdf, font_table[ i ].embolden );
        MStringDestroy( &name );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        const RenderedFace *face = FontManagerGetRenderedFaceByIndex( before );
        if ( face->texture_id == TEXTURE_ID_INVALID || ( error != NULL && !MStringIsEmpty( error ) ) ) {
            return SUCCESS;
        }
    }
    FontManagerSelectFace( 1, true );
    return SUCCESS;
}

int32_t FontManagerReload( MString *error ) {
    const int32_t count = MArraySize( &font_manager.rendered_faces );
    for ( int32_t i = 0; i < count; i++ ) {
        if ( LoadScalableFont( NULL, error, 0, i, 1, 0.0f ) != SUCCESS ) {
            ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "FontManagerReload" );
            return 1;
        }
        if ( error != NULL && !MStringIsEmpty( error ) ) {
            return SUCCESS;
        }
    }
    return SUCCESS;
}

void FontManagerSelectFace( int32_t face_index, bool shadow ) {
    print_state.face_index = face_index;
    const RenderedFace *face = FontManagerGetRenderedFaceByIndex( face_index );
    font_uniforms_t *u = &print_state.uniforms;
    if ( !face->sdf ) {
        // A plain face has no distance to cast a shadow from.
        u->shadow_alpha = -1.0f;
    } else if ( shadow ) {
        u->shadow_color[ 0 ] = u->shadow_color[ 1 ] = u->shadow_color[ 2 ] = 0.0f;
        u->shadow_offset[ 0 ] = (float)( 0.05 * face->pixel_size / face->atlas_width );
        u->shadow_offset[ 1 ] = (float)( -0.05 * face->pixel_size / face->atlas_height );
        u->shadow_alpha = 1.0f;
    } else {
        u->shadow_alpha = 0.0f;
    }
}

void RenderedFaceRefreshDrawScale( RenderedFace *face ) {
    // A face loaded before the window had a size has nothing to compare
    // with: it is drawn at its own scale rather than divided by zero.
    if ( face->load_screen_height == 0 ) {
        face->draw_scale = (float)face->size_scale;
        return;
    }
    face->draw_scale =
        (float)( (double)client.screen_ref.used_height / (double)face->load_screen_height * face->size_scale );
}

void FontManagerDestroy( void ) {
    if ( font_manager.ft_library != NULL ) {
        FT_Done_FreeType( font_manager.ft_library );
        font_manager.ft_library = NULL;
    }
    if ( font_manager.rendered_faces.element_size == 0 ) {
        return;  // never created
    }
    for ( int32_t i = 0; i < MArraySize( &font_manager.rendered_faces ); i++ ) {
        RenderedFace *face = FontManagerGetRenderedFaceByIndex( i );
        if ( face->texture_id != TEXTURE_ID_INVALID ) {
            TextureManagerRemove( face->texture_id );
            face->texture_id = TEXTURE_ID_INVALID;
        }
    }
    MArrayDestroy( &font_manager.rendered_faces );
    MArrayInit( &font_manager.rendered_faces );
}

// --- Drawing text ---------------------------------------------------------------------

// One glyph's quad and texture corners.
struct glyph_quad_t {
    float x0, x1, y0, y1;
    double u0, u1, v0, v1;
};

// Cuts the quad to the clip, each fraction taken on the uncut quad, right,
// top, left then bottom. False: the glyph lies wholly outside and is dropped.
static bool ClipGlyphQuad( glyph_quad_t *q, const bbox_t *clip ) {
    const float cx0 = (float)clip->x0, cy0 = (float)clip->y0, cx1 = (float)clip->x1, cy1 = (float)clip->y1;
    const glyph_quad_t uncut = *q;
    // A quad of no width (the space) or no height has no texture to spread;
    // its cut only moves its edge.
    const double width = (double)uncut.x1 - (double)uncut.x0;
    const double height = (double)uncut.y1 - (double)uncut.y0;
    const double du_dx = width != 0.0 ? ( uncut.u1 - uncut.u0 ) / width : 0.0;
    const double dv_dy = height != 0.0 ? ( uncut.v1 - uncut.v0 ) / height : 0.0;
    bool cut = false;
    if ( q->x1 > cx1 ) {
        q->u1 = uncut.u0 + ( (double)cx1 - uncut.x0 ) * du_dx;
        q->x1 = cx1;
        cut = true;
    }
    if ( q->y1 > cy1 ) {
        q->v1 = uncut.v0 + ( (double)cy1 - uncut.y0 ) * dv_dy;
        q->y1 = cy1;
        cut = true;
    }
    if ( q->x0 < cx0 ) {
        q->u0 = uncut.u0 + ( (double)cx0 - uncut.x0 ) * du_dx;
        q->x0 = cx0;
        cut = true;
    }
    if ( q->y0 < cy0 ) {
        q->v0 = uncut.v0 + ( (double)cy0 - uncut.y0 ) * dv_dy;
        q->y0 = cy0;
        cut = true;
    }
    return !( cut && ( q->y0 > q->y1 || q->x0 > q->x1 ) );
}

// Interface texts carry what players and scripts wrote: a broken sequence is
// one '?' and the line goes on, as the measures count it.
static uint32_t PrintReadCharacter( const char **cursor, const char *end, bool *at_end ) {
    bool success = true;
    const uint32_t code_point = Utf8ArrayReadCodePoint( cursor, end, &success );
    *at_end = success && code_point == 0;
    if ( !success || code_point < FONT_FIRST_CHAR || code_point >= FONT_FIRST_CHAR + FONT_GLYPH_QTY ) {
        return FONT_FALLBACK_CHAR;
    }
    return code_point;
}

int32_t GalPrintCharsClipped( const char *text, int32_t length, const bbox_t *clip ) {
    if ( text == NULL || text[ 0 ] == '\0' ) {
        return SUCCESS;
    }
    // Nothing to draw into or with: a missing clip, a face that does not
    // exist, or one whose glyph table or atlas is not whole.
    if ( clip == NULL || font_manager.rendered_faces.element_size != (int32_t)sizeof( RenderedFace ) ||
         print_state.face_index < 0 || print_state.face_index >= MArraySize( &font_manager.rendered_faces ) ) {
        return SUCCESS;
    }
    RenderedFace *face = FontManagerGetRenderedFaceByIndex( print_state.face_index );
    if ( MArraySize( &face->glyphs ) != FONT_GLYPH_QTY ||
         face->glyphs.element_size != (int32_t)sizeof( glyph_metrics_t ) || face->glyph_width_max <= 0 ||
         face->glyph_height_max <= 0 ) {
        return SUCCESS;
    }
    toc_t *toc = &client.toc_dynamic_2d;
    GalTocEmpty( toc );
    if ( GalSetCurrentTexture2( toc, face->texture_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    RenderedFaceRefreshDrawScale( face );
    const float s = std::isfinite( face->draw_scale ) ? face->draw_scale : 0.0f;
    const double atlas_width = face->glyph_width_max;
    const double cell_rows = face->glyph_height_max;
    const float baseline_offset = (float)face->baseline_offset;
    const char *cursor = text;
    const char *end = text + ( length > 0 ? length : 0 );
    for ( ;; ) {
        bool at_end = false;
        const uint32_t code_point = PrintReadCharacter( &cursor, end, &at_end );
        if ( at_end ) {
            break;
        }
        const int32_t i = (int32_t)code_point - FONT_FIRST_CHAR;
        const glyph_metrics_t *g = &MARRAY_AT( &face->glyphs, glyph_metrics_t, i );
        const float px = print_state.pixel_aligned ? (float)print_state.x : print_state.xf;
        const float py = print_state.pixel_aligned ? (float)print_state.y : print_state.yf;
        glyph_quad_t q;
        q.x0 = px + s * (float)g->left;
        q.x1 = px + s * (float)( (int64_t)g->left + g->width );
        q.y0 = py + s * (float)g->bottom + baseline_offset;
        q.y1 = py + s * (float)( (int64_t)g->bottom + g->height ) + baseline_offset;
        // Half a texel inside the bitmap on every side, v0 on its bottom row.
        const double first_row = (double)i * cell_rows;
        q.u0 = 1.0 / ( 2.0 * atlas_width );
        q.u1 = ( 2.0 * g->width - 1.0 ) / ( 2.0 * atlas_width );
        q.v0 = ( 2.0 * first_row + 1.0 ) / ( 2.0 * FONT_GLYPH_QTY * cell_rows );
        q.v1 = ( 2.0 * ( g->height + first_row ) - 1.0 ) / ( 2.0 * FONT_GLYPH_QTY * cell_rows );
        // The pen moves before the clip: a dropped glyph still takes its room.
        if ( print_state.pixel_aligned ) {
            print_state.x = TextAddSaturated( print_state.x, TextTruncateToInt32( s * (float)g->advance ) );
        } else {
            print_state.xf += s * (float)g->advance;
        }
        if ( !ClipGlyphQuad( &q, clip ) ) {
            continue;
        }
        // White, opaque, at depth 1; corners from the upper left, clockwise.
        const float u0 = (float)q.u0, u1 = (float)q.u1, v0 = (float)q.v0, v1 = (float)q.v1;
        const gal_vertex_t corners[ 4 ] = {
            { { q.x0, q.y1, 1.0f }, { 1.0f, 1.0f, 1.0f, 1.0f }, { u0, v1 } },
            { { q.x1, q.y1, 1.0f }, { 1.0f, 1.0f, 1.0f, 1.0f }, { u1, v1 } },
            { { q.x1, q.y0, 1.0f }, { 1.0f, 1.0f, 1.0f, 1.0f }, { u1, v0 } },
            { { q.x0, q.y0, 1.0f }, { 1.0f, 1.0f, 1.0f, 1.0f }, { u0, v0 } },
        };
        if ( GalTocAppendQuad( toc, corners ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    toc->valid_toc = 1;
    if ( !toc->has_gpu_resources ) {
        // No graphics yet: the line is laid out but there is nothing to draw on.
        return SUCCESS;
    }
    GalAssertNoError();
    GalCommitTocData( toc );
    GalSingleton.bound_shader = PROGRAM_FONT;
    glUseProgram( MARRAY_AT( &GalSingleton.programs, uint32_t, PROGRAM_FONT ) );
    glEnable( GL_DEPTH_TEST );
    GalRenderToc( toc, (const float *)&print_state.uniforms );
    GalSingleton.bound_shader = -1;
    glUseProgram( 0 );
    GalAssertNoError();
    return SUCCESS;
}

int32_t GalPrintCutLength( const char *text, int32_t length ) {
    // Back over the continuation bytes at the end to the last lead byte; when
    // its sequence wants more bytes than are left, the character did not fit.
    int32_t start = length;
    int32_t continuations = 0;
    while ( start > 0 && continuations < 3 && ( (uint8_t)text[ start - 1 ] & 0xC0u ) == 0x80u ) {
        start--;
        continuations++;
    }
    if ( start == 0 ) {
        return length;
    }
    const uint8_t lead = (uint8_t)text[ start - 1 ];
    const int32_t wanted = lead >= 0xF0u && lead < 0xF8u ? 3 : lead >= 0xE0u && lead < 0xF0u ? 2 : lead >= 0xC0u && lead < 0xE0u ? 1 : 0;
    return wanted > continuations ? start - 1 : length;
}

int32_t GalPrintFormat( const char *format, ... ) {
    if ( format == NULL ) {
        return SUCCESS;
    }
    char buffer[ GLPRINT_MAX_STRLEN ];
    va_list arguments;
    va_start( arguments, format );
    const int written = vsnprintf( buffer, sizeof( buffer ), format, arguments );
    va_end( arguments );
    if ( written < 0 ) {
        // The arguments could not be formatted: nothing to show.
        return SUCCESS;
    }
    int32_t length = (int32_t)strnlen( buffer, sizeof( buffer ) );
    M_ASSERT( length < GLPRINT_MAX_STRLEN );
    if ( written >= GLPRINT_MAX_STRLEN ) {
        // Cut short: never in the middle of a character.
        length = GalPrintCutLength( buffer, length );
    }
    bbox_t window = {};
    window.x0 = 0;
    window.y0 = 0;
    window.x1 = client.screen_ref.width;
    window.y1 = client.screen_ref.height;
    window.is_set = 1;
    if ( GalPrintCharsClipped( buffer, length, &window ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
