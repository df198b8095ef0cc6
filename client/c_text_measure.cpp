#include "c_text_measure.h"

void RenderedFaceSetFixedAdvance( RenderedFace *face, uint32_t advance, float scale ) {
    for ( int32_t i = 0; i < RENDERED_FACE_GLYPH_QTY; i++ ) {
        face->glyphs[ i ].advance = advance;
    }
    face->scale = scale;
}

int32_t RenderedFaceCharWidth( const RenderedFace *face, uint32_t code_point ) {
    if ( code_point < RENDERED_FACE_FIRST_CHAR || code_point > RENDERED_FACE_LAST_CHAR ) {
        code_point = RENDERED_FACE_FALLBACK_CHAR;
    }
    // A float product, truncated: the same rounding the renderer uses when it
    // places glyphs, so measured lines never come out wider than drawn ones.
    float width = (float)face->glyphs[ code_point - RENDERED_FACE_FIRST_CHAR ].advance * face->scale;
    return (int32_t)width;
}
