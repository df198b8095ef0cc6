/*
 * Reads and sets the glyph advances of a rendered face for text measuring, through a strided view
 * of its glyph table.
 */
#include "c_text_measure.h"

#include <cstddef>

text_advances_t RenderedFaceAdvances( const RenderedFace *face ) {
    text_advances_t view;
    // The view starts at the first glyph's advance; stepping by the struct size reaches each next
    // one.
    view.advances = &( (const glyph_metrics_t *)face->glyphs.elements )->advance;
    view.stride = (int32_t)sizeof( glyph_metrics_t );
    view.draw_scale = face->draw_scale;
    return view;
}

void RenderedFaceSetFixedAdvance( RenderedFace *face, int32_t advance, float draw_scale ) {
    for ( int32_t i = 0; i < MArraySize( &face->glyphs ); i++ ) {
        MARRAY_AT( &face->glyphs, glyph_metrics_t, i ).advance = advance;
    }
    face->draw_scale = draw_scale;
}

int32_t RenderedFaceCharWidth( const RenderedFace *face, uint32_t code_point ) {
    const text_advances_t view = RenderedFaceAdvances( face );
    return TextAdvancesCharWidth( &view, code_point );
}
