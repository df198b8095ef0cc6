/*
 * Sets GL state for the closing 2D pass: the window's frame buffer, global matrices, an alpha
 * blend that writes source alpha, texture unit 0, and the interface sampler.
 */
#include "c_gal_2d.h"

#include <GL/glew.h>

#include "c_gal.h"

void Gal2dPassBegin( void ) {
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );
    GalUploadGlobalMatrices();
    glEnable( GL_BLEND );
    glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
    glBlendFuncSeparate( GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO );
    glActiveTexture( GL_TEXTURE0 );
}

void GalBindInterfaceSampler( void ) {
    glBindSampler( 0, GalSingleton.sampler_linear_clamp );
}
