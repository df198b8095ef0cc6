// The fonts the interface writes with, loaded into glyph atlases on the GPU
// for every graphics creation and given back at every teardown.
//
// For now the manager holds no face: creation, reload at a new window size and
// teardown do their bookkeeping only, so the graphics life runs its whole
// order. Faces and their atlases join with the text drawing.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

struct font_manager_t {
    MArray faces;  // the loaded faces; none yet
    bool created;  // between FontManagerCreate and FontManagerDestroy
};

extern font_manager_t font_manager;

// Problems of the font files go to error; the result stays 0. 0/1.
int32_t FontManagerCreate( MString *error );
// Every face rendered again for the window's new size. 0/1.
int32_t FontManagerReload( MString *error );
// Every face and its atlas given back; harmless when nothing exists.
void FontManagerDestroy( void );
