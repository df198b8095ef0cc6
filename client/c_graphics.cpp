#include "c_graphics.h"

#include <GL/glew.h>

#include "c_gal_assert.h"

void GalClearWithColor( float red, float green, float blue ) {
    GalAssertNoError();
    // Alpha 0: the pictures drawn over the clear blend by their own alpha,
    // and what is left transparent reads as nothing drawn.
    glClearColor( red, green, blue, 0.0f );
    glClearDepth( 1.0 );
    glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
}
