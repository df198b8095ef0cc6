// The graphics layer's side of the 2D pass that ends every frame: the
// window's frame buffer with the raster matrix and the standard blend, and the
// interface sampler for text and interface pictures. Main thread, with the
// game's GL context current and the layer created.
#pragma once

// The window's frame buffer, the raster matrix (pixels, y up from the bottom
// edge) in "GlobalMatrices", the standard alpha blend and texture unit 0
// active. What the 3D passes left bound is replaced.
void Gal2dPassBegin( void );
// The linear, edge-clamped sampler on texture unit 0: distance-field text
// and stretched interface pictures read between texels.
void GalBindInterfaceSampler( void );
