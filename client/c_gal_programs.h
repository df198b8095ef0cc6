// The five GLSL programs the client draws with, built at every graphics
// creation from the nine shader files under "data/shaders", with the uniform
// locations the drawing code sends through, the sampler units, the uniform
// buffer "GlobalMatrices" that four of them share, and the three samplers.
//
//   number  program               vertex shader   fragment shader  "GlobalMatrices"
//   0       PROGRAM_STD           standard.vert   standard.frag    yes
//   1       PROGRAM_FONT          font.vert       font.frag        yes
//   2       PROGRAM_WATER         standard.vert   water.frag       yes
//   3       PROGRAM_FULL_SCREEN   fs.vert         fs.frag          no
//   4       PROGRAM_RASTER        raster.vert     raster.frag      yes
//
// Vertex inputs: programs 0, 1, 2 and 4 read the container vertex (location 0
// vec3 position, 1 vec4 colour, 2 vec2 texture coordinate); program 3 reads
// one vec2 at location 0, the full-screen triangles.
//
// "GlobalMatrices", std140, 68 bytes on uniform buffer binding point 0:
//   0   mat4   camera-to-clip matrix of the pass, column-major
//   64  float  animation phase, 0 up to but excluding 1
//
// Image units: 0 every colour texture (and the scene colour in the
// composite), 2 the scene depth, 3 the water pass; unit 1 is unused.
//
// The shader files are data: anything wrong with them (missing, too large, not
// compiling or linking, a program without the block or without one of the
// uniforms the drawing code needs) leaves a message in the error text, stops
// the build where it is and releases nothing that was made; the caller stops
// and GalpProgramsRelease frees what exists.
//
// Main thread only, with the GL context current.
#pragma once

#include <cstdint>

#include "c_gal.h"
#include "cs_marray.h"
#include "cs_mstring.h"

#define PROGRAM_STD 0
#define PROGRAM_FONT 1
#define PROGRAM_WATER 2
#define PROGRAM_FULL_SCREEN 3
#define PROGRAM_RASTER 4
#define PROGRAM_COUNT 5

#define SHADER_FILE_COUNT 9
// A shader source is at most one byte less, for the terminating zero.
#define SHADER_SCRATCH_SIZE 32000
#define GLOBAL_MATRICES_BLOCK "GlobalMatrices"
#define GLOBAL_MATRICES_BINDING_POINT 0
#define GLOBAL_MATRICES_BUFFER_SIZE 68

// The files in the order they are compiled; a program names its two by index.
extern const char *const shader_files[ SHADER_FILE_COUNT ];

// programs empty, both flags clear, no sampler or buffer; bound_shader -1.
void GalProgramsInit( void );
// Builds everything above. Problems in the shader files go to error (appended)
// and the result is still 0; non-zero only when memory runs out.
int32_t GalpProgramsCreate( MString *error );
// Deletes every program in programs and the array, the samplers when they were
// made and the buffer when it was made: after a whole build and after one that
// stopped part way alike. Harmless when nothing exists.
void GalpProgramsRelease( void );

// Reads and compiles one file into *shader (left alone on a problem). 0/1.
int32_t GalCreateShader( const char *path, MArray *scratch, uint32_t *shader, MString *error );
// Links shaders[ vertex ] and shaders[ fragment ] into *program (left alone on
// a problem); both are detached again whatever the outcome. 0/1.
int32_t GalCreateProgram( const uint32_t *shaders, int32_t vertex, int32_t fragment, uint32_t *program,
                          MString *error );
// Binds the program's block "GlobalMatrices" to binding point 0. A program
// without the block leaves "program %d has no uniform block 'GlobalMatrices'"
// in error (number is only for the message). 0/1.
int32_t InitProgramSharedUniform( uint32_t program, int32_t number, MString *error );
// The location of an active uniform of program number into *location; one that
// is not active leaves "uniform '%s' is not active in program %d" in error and
// *location -1. 0/1.
int32_t GalGetUniformLocation( int32_t number, const char *name, int32_t *location, uint32_t *program,
                               MString *error );
// The same lookup, then the program made current and its sampler set to unit. 0/1.
int32_t GalSetSamplerUnit( int32_t number, const char *name, int32_t unit, MString *error );
void GalpGlobalMatricesBufferCreate( void );
void GalpSamplersCreate( void );
// sampler_nearest_repeat on units 0, 2 and 3; the samplers must exist.
void ImageUnitsBindDefaultSamplers( void );
