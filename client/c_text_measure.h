// Text measuring over a rendered face: the view of its advances and draw
// scale that the word wrapping and text fields of the interface read.
#pragma once

#include <cstdint>

#include "c_fonts_2d.h"
#include "cs_marray_string.h"

// A view of the face's 95 advances and its last refreshed draw scale; valid
// while the face's glyph table is neither reloaded nor destroyed.
text_advances_t RenderedFaceAdvances( const RenderedFace *face );

// Every glyph of a constructed face gets the same advance, and the draw scale
// is set as given: a face for measuring without any font file.
void RenderedFaceSetFixedAdvance( RenderedFace *face, int32_t advance, float draw_scale );

// Width in pixels of one character as the measures take it.
int32_t RenderedFaceCharWidth( const RenderedFace *face, uint32_t code_point );
