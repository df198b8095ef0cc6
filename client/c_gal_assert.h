// The graphics layer's one check of the OpenGL error state. Every sequence of
// GL calls in the client's drawing code ends with it, so a GL error stops the
// program at the first check after the call that raised it.
#pragma once

// One glGetError; anything but GL_NO_ERROR is a fatal assertion. Later queued
// errors stay queued.
void GalAssertNoError( void );
