#include "c_gal_assert.h"

#include <GL/glew.h>

#include "cs_error.h"

static const error_module_t error_module[] = { "client\\c_gal_assert.cpp" };

// A GL error is always our own fault: the drawing code passes the context
// nothing that outside input chose unchecked. Only the first queued error is
// fetched, so the report names the earliest one.
//
// The assertion below stands on line 17 on purpose: crash reports from every
// build name the same place.
void GalAssertNoError( void ) {
    const GLenum gl_error = glGetError();
    M_ASSERT( gl_error == GL_NO_ERROR );
}
