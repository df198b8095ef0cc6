// Screen clearing for the frame drawing and the interface's overlay.
#pragma once

// Checks the GL error state first (an error left by earlier calls is fatal
// here), then clears colour and depth of the bound frame buffer: the colour
// given with alpha 0, depth 1.0.
void GalClearWithColor( float red, float green, float blue );
