// Text measuring: the glyph advances that word wrapping and text fields read.
//
// This is the least form of a rendered face: until the font renderer lands, a
// face is a table of advances (one per printable ASCII character) and a scale.
// The font renderer will fill the same two members from a real font; the
// measuring code only ever reads these.
#pragma once

#include <cstdint>

#define RENDERED_FACE_FIRST_CHAR 32   // blank
#define RENDERED_FACE_LAST_CHAR 126   // tilde
#define RENDERED_FACE_GLYPH_QTY 95    // 32 to 126
#define RENDERED_FACE_FALLBACK_CHAR 63 // '?' stands in for anything outside the table

struct rendered_glyph_t {
    uint32_t advance;  // advance width in font units, before scaling
};

struct RenderedFace {
    rendered_glyph_t glyphs[ RENDERED_FACE_GLYPH_QTY ];
    float scale;  // recomputed by the renderer when the window size changes
};

// Every glyph gets the same advance; the scale is set as given.
void RenderedFaceSetFixedAdvance( RenderedFace *face, uint32_t advance, float scale );

// Width in pixels of one character: advance times scale, truncated. Code points
// outside 32 to 126 are measured as the question mark.
int32_t RenderedFaceCharWidth( const RenderedFace *face, uint32_t code_point );
