/*
 * Builds the renderer's GL shader programs from the shader source files, plus one shared matrices
 * uniform buffer and three samplers, and frees them again. GalpProgramsCreate reads each file into
 * one scratch array and compiles it. It then links each program from its pair in program_shaders
 * and binds every program except the full-screen one to the shared matrices block. Last it walks
 * uniform_rows to fix sampler units and store uniform locations in GalSingleton. Problems in the
 * shader data are appended to the error text while the call still returns 0; 1 with a trace frame
 * means an array could not grow, so callers must check the text's length as well as the result.
 * Program handles sit in GalSingleton.programs at their program number, and GalpProgramsRelease
 * frees whatever a build left there, with flags telling it which buffer and samplers exist.
 */
#include "c_gal_programs.h"

#include <GL/glew.h>

#include <cstring>

#include "c_gal_assert.h"
#include "cs_error.h"
#include "cs_mfile.h"

static const error_module_t error_module[] = { "client\\c_gal_programs.cpp" };

// Each path's last five characters pick its stage in GalCreateShader (.vert or .frag). Its place
// in this list is the number program_shaders uses, so reordering the list rewires the programs.
const char *const shader_files[ SHADER_FILE_COUNT ] = {
    "data/shaders/standard.vert", "data/shaders/standard.frag", "data/shaders/font.vert",
    "data/shaders/font.frag",     "data/shaders/water.frag",    "data/shaders/fs.vert",
    "data/shaders/fs.frag",       "data/shaders/raster.vert",   "data/shaders/raster.frag",
};

// Program number -> its vertex and fragment shader, as indices of shader_files.
static const int32_t program_shaders[ PROGRAM_COUNT ][ 2 ] = { { 0, 1 }, { 2, 3 }, { 0, 4 }, { 5, 6 }, { 7, 8 } };

// The uniforms the drawing code sends, program by program: a sampler row
// (unit >= 0) is set here once, the others keep their location.
struct uniform_row_t {
    // A program number, which is also the index of its handle in GalSingleton.programs.
    int32_t program;
    const char *name;
    int32_t unit;        // -1: not a sampler
    int32_t *location;   // for the non-sampler rows
};

// Read only after every program is linked, since each row finds its program by number; units 0, 2
// and 3 here are the units that ImageUnitsBindDefaultSamplers gives a sampler.
static const uniform_row_t uniform_rows[] = {
    { PROGRAM_STD, "colorTexture", 0, nullptr },
    { PROGRAM_STD, "modelToCameraMatrix", -1, &GalSingleton.std_model_to_camera_matrix },
    { PROGRAM_STD, "cameraPosition", -1, &GalSingleton.std_camera_position },
    { PROGRAM_STD, "skyColors", -1, &GalSingleton.std_sky_colors },
    { PROGRAM_STD, "fogDistance", -1, &GalSingleton.std_fog_distance },
    { PROGRAM_STD, "ambientColor", -1, &GalSingleton.std_ambient_color },
    { PROGRAM_STD, "saturation", -1, &GalSingleton.std_saturation },
    { PROGRAM_FONT, "colorTexture", 0, nullptr },
    { PROGRAM_FONT, "textColor", -1, &GalSingleton.font_text_color },
    { PROGRAM_FONT, "textAlpha", -1, &GalSingleton.font_text_alpha },
    { PROGRAM_FONT, "shadowColor", -1, &GalSingleton.font_shadow_color },
    { PROGRAM_FONT, "shadowOffset", -1, &GalSingleton.font_shadow_offset },
    { PROGRAM_FONT, "shadowAlpha", -1, &GalSingleton.font_shadow_alpha },
    { PROGRAM_WATER, "modelToCameraMatrix", -1, &GalSingleton.water_model_to_camera_matrix },
    { PROGRAM_FULL_SCREEN, "renderedTexture", 0, nullptr },
    { PROGRAM_FULL_SCREEN, "renderedDepthTexture", 2, nullptr },
    { PROGRAM_FULL_SCREEN, "renderedWater", 3, nullptr },
    { PROGRAM_RASTER, "colorTexture", 0, nullptr },
};

// Whether something was appended since the text had this length: the steps
// stop on their own problems, not on what the caller's text already held.
static bool ErrorGrew( const MString *error, int32_t length_before ) {
    return (int32_t)error->len > length_before;
}

void GalProgramsInit( void ) {
    // No GL calls, only bookkeeping: the empty array and false flags let GalpProgramsRelease run
    // even when no build happened.
    MArrayInit( &GalSingleton.programs );
    GalSingleton.global_matrices_buffer_created = false;
    GalSingleton.samplers_created = false;
    GalSingleton.bound_shader = -1;
}

// The info log of a shader or program into error with the format around it.
// 0/1.
static int32_t AppendInfoLog( uint32_t object, bool is_program, const char *format, const char *stage,
                              MString *error ) {
    GLint length = 0;
    if ( is_program ) {
        glGetProgramiv( object, GL_INFO_LOG_LENGTH, &length );
    } else {
        glGetShaderiv( object, GL_INFO_LOG_LENGTH, &length );
    }
    // A negative length is treated as an empty log; the buffer always has one byte more for the
    // terminating zero, e.g. a reported length 0 gives a one-byte buffer holding only the zero.
    if ( length < 0 ) {
        length = 0;
    }
    MArray log;
    MArrayCreate( &log, 1, nullptr );
    if ( MArrayAppendManyEmpty( &log, length + 1 ) != SUCCESS ) {
        MArrayDestroy( &log );
        ERROR_PUSH_TRACE();
        return 1;
    }
    char *text = (char *)log.elements;
    GLsizei written = 0;
    if ( is_program ) {
        glGetProgramInfoLog( object, length + 1, &written, text );
    } else {
        glGetShaderInfoLog( object, length + 1, &written, text );
    }
    // The zero goes after the characters actually written, or at the start when that count lies
    // outside 0 to length, so the text handed to the format always ends inside the buffer.
    text[ written >= 0 && written <= length ? written : 0 ] = '\0';
    // When a stage name is given it fills the format's first %s and the log the second; the link
    // format has only the one for the log.
    const int32_t result = stage != nullptr ? MStringPrintf2( false, error, format, stage, text )
                                            : MStringPrintf2( false, error, format, text );
    MArrayDestroy( &log );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GalCreateShader( const char *path, MArray *scratch, uint32_t *shader, MString *error ) {
    // The same byte array of exactly SHADER_SCRATCH_SIZE serves every file, which caps a source at
    // SHADER_SCRATCH_SIZE - 1 bytes.
    M_ASSERT( scratch->element_size == 1 && scratch->nb_elements == SHADER_SCRATCH_SIZE );
    const size_t path_length = strlen( path );
    GLenum stage;
    const char *stage_name;
    // A path shorter than five characters or with another ending is a data problem: reported in
    // error, result 0, *shader left as it was.
    if ( path_length >= 5 && strcmp( path + path_length - 5, ".vert" ) == 0 ) {
        stage = GL_VERTEX_SHADER;
        stage_name = "vertex";
    } else if ( path_length >= 5 && strcmp( path + path_length - 5, ".frag" ) == 0 ) {
        stage = GL_FRAGMENT_SHADER;
        stage_name = "fragment";
    } else {
        if ( MStringPrintf2( false, error, "Shader type not recognized: '%s'", path ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    MString name;
    MStringInit( &name );
    if ( MStringCopyChars( &name, path ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The reader may report an unreadable file in error and still return 0, so only growth past
    // this mark tells that case apart.
    const int32_t length_before = (int32_t)error->len;
    uint32_t size = 0;
    const int32_t read = MFileReadFull( &name, scratch, &size, error );
    MStringDestroy( &name );
    if ( read != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ErrorGrew( error, length_before ) ) {
        return SUCCESS;
    }
    // The reader takes a file that fills the array exactly; the zero that ends
    // the source would then have no room.
    if ( size >= (uint32_t)SHADER_SCRATCH_SIZE ) {
        if ( MStringPrintf2( false, error, "'%s' file is too large: %d bytes", path, (int)size ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    char *source = (char *)scratch->elements;
    // Index size lies inside the array, because the check above limits size to SHADER_SCRATCH_SIZE
    // - 1.
    source[ size ] = '\0';
    const GLuint object = glCreateShader( stage );
    if ( object == 0 ) {
        if ( MStringAppendChars( error, "Could not create a shader object." ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // With no length array, GL reads the source up to the zero written above.
    const GLchar *sources[ 1 ] = { source };
    glShaderSource( object, 1, sources, nullptr );
    glCompileShader( object );
    GLint compiled = GL_FALSE;
    glGetShaderiv( object, GL_COMPILE_STATUS, &compiled );
    // Only a compiled shader reaches *shader; on failure the caller's value stays, which lets
    // GalpProgramsCreate skip the entries still 0 when deleting.
    if ( compiled == GL_TRUE ) {
        *shader = object;
        return SUCCESS;
    }
    // The log is read before deleting the object, because the log belongs to the object.
    const int32_t result = AppendInfoLog( object, false, "Failed to compile %s shader:\n%s\n", stage_name, error );
    glDeleteShader( object );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GalCreateProgram( const uint32_t *shaders, int32_t vertex, int32_t fragment, uint32_t *program,
                          MString *error ) {
    const GLuint object = glCreateProgram();
    if ( object == 0 ) {
        if ( MStringAppendChars( error, "Could not create a program object." ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // vertex and fragment are indices into shaders, the handles numbered like shader_files, taken
    // from a row of program_shaders.
    glAttachShader( object, shaders[ vertex ] );
    glAttachShader( object, shaders[ fragment ] );
    glLinkProgram( object );
    GLint linked = GL_FALSE;
    glGetProgramiv( object, GL_LINK_STATUS, &linked );
    // The program keeps what it linked; detached, the shaders go with their
    // own deletion.
    glDetachShader( object, shaders[ vertex ] );
    glDetachShader( object, shaders[ fragment ] );
    if ( linked == GL_TRUE ) {
        *program = object;
        return SUCCESS;
    }
    const int32_t result = AppendInfoLog( object, true, "Failed to link shaders:\n%s\n", nullptr, error );
    glDeleteProgram( object );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t InitProgramSharedUniform( uint32_t program, int32_t number, MString *error ) {
    // When present, the matrices block is pointed at the binding point that
    // GalpGlobalMatricesBufferCreate fills, so each such program reads that one buffer.
    const GLuint index = glGetUniformBlockIndex( program, GLOBAL_MATRICES_BLOCK );
    if ( index == GL_INVALID_INDEX ) {
        // The shader files are data: a block they lack is their problem.
        if ( MStringPrintf2( false, error, "program %d has no uniform block '%s'", (int)number,
                             GLOBAL_MATRICES_BLOCK ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    glUniformBlockBinding( program, index, GLOBAL_MATRICES_BINDING_POINT );
    return SUCCESS;
}

int32_t GalGetUniformLocation( int32_t number, const char *name, int32_t *location, uint32_t *program,
                               MString *error ) {
    // A number is its index in the array, so this may run only after ProgramsBuild has appended
    // that program.
    M_ASSERT( number >= 0 && number < GalSingleton.programs.nb_elements );
    const uint32_t object = MARRAY_AT( &GalSingleton.programs, uint32_t, number );
    *location = (int32_t)glGetUniformLocation( object, name );
    if ( program != nullptr ) {
        *program = object;
    }
    // Any negative location becomes exactly -1 and is reported in error as a data problem; the
    // return stays 0 and the caller decides by the text's growth.
    if ( *location < 0 ) {
        *location = -1;
        if ( MStringPrintf2( false, error, "uniform '%s' is not active in program %d", name, (int)number ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t GalSetSamplerUnit( int32_t number, const char *name, int32_t unit, MString *error ) {
    int32_t location = -1;
    uint32_t object = 0;
    if ( GalGetUniformLocation( number, name, &location, &object, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // An inactive sampler was already reported, so there is nothing to set.
    if ( location < 0 ) {
        return SUCCESS;
    }
    // glUniform1i writes to the program in use, so this program is made current and stays current;
    // ProgramsBuild clears that afterwards.
    glUseProgram( object );
    glUniform1i( location, unit );
    return SUCCESS;
}

void GalpGlobalMatricesBufferCreate( void ) {
    glGenBuffers( 1, &GalSingleton.global_matrices_buffer );
    glBindBuffer( GL_UNIFORM_BUFFER, GalSingleton.global_matrices_buffer );
    // Storage is allocated without contents; clearing the generic binding below leaves the indexed
    // range binding made next in place.
    glBufferData( GL_UNIFORM_BUFFER, GLOBAL_MATRICES_BUFFER_SIZE, nullptr, GL_STREAM_DRAW );
    glBindBuffer( GL_UNIFORM_BUFFER, 0 );
    glBindBufferRange( GL_UNIFORM_BUFFER, GLOBAL_MATRICES_BINDING_POINT, GalSingleton.global_matrices_buffer, 0,
                       GLOBAL_MATRICES_BUFFER_SIZE );
    GalSingleton.global_matrices_buffer_created = true;
}

// The three samplers share trilinear minification and differ only in magnification (nearest or
// linear) and in wrapping, which is applied to both S and T.
static void SamplerSet( uint32_t *sampler, GLint magnification, GLint minification, GLint wrap ) {
    glGenSamplers( 1, sampler );
    glSamplerParameteri( *sampler, GL_TEXTURE_MAG_FILTER, magnification );
    glSamplerParameteri( *sampler, GL_TEXTURE_MIN_FILTER, minification );
    glSamplerParameteri( *sampler, GL_TEXTURE_WRAP_S, wrap );
    glSamplerParameteri( *sampler, GL_TEXTURE_WRAP_T, wrap );
}

void GalpSamplersCreate( void ) {
    SamplerSet( &GalSingleton.sampler_nearest_clamp, GL_NEAREST, GL_LINEAR_MIPMAP_LINEAR, GL_CLAMP_TO_EDGE );
    SamplerSet( &GalSingleton.sampler_nearest_repeat, GL_NEAREST, GL_LINEAR_MIPMAP_LINEAR, GL_REPEAT );
    SamplerSet( &GalSingleton.sampler_linear_clamp, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_CLAMP_TO_EDGE );
    GalSingleton.samplers_created = true;
}

void ImageUnitsBindDefaultSamplers( void ) {
    M_ASSERT( GalSingleton.samplers_created );
    // Units 0, 2 and 3 are the sampler units that uniform_rows assign; unit 1 gets no sampler
    // here.
    glBindSampler( 0, GalSingleton.sampler_nearest_repeat );
    glBindSampler( 2, GalSingleton.sampler_nearest_repeat );
    glBindSampler( 3, GalSingleton.sampler_nearest_repeat );
}

// Steps 2 to 8; what the build made stays for the release. 0/1.
static int32_t ProgramsBuild( MArray *scratch, uint32_t shaders[ SHADER_FILE_COUNT ], MString *error ) {
    // A stop on a data problem returns 0 and leaves in place what was made: shader handles in
    // shaders for the caller to delete, and appended programs in GalSingleton.programs for
    // GalpProgramsRelease.
    const int32_t length_before = (int32_t)error->len;
    for ( int32_t i = 0; i < SHADER_FILE_COUNT; i++ ) {
        if ( GalCreateShader( shader_files[ i ], scratch, &shaders[ i ], error ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // The first bad file ends the loop, so later files are not read and error holds only that
        // first problem.
        if ( ErrorGrew( error, length_before ) ) {
            return SUCCESS;
        }
    }
    // Made before any program is linked, with its flag set, so a release after a later stop still
    // frees it.
    GalpGlobalMatricesBufferCreate();
    // Recreated empty so that each program's index equals its number as the loop appends them in
    // order.
    MArrayDestroy( &GalSingleton.programs );
    MArrayCreate( &GalSingleton.programs, (int32_t)sizeof( uint32_t ), nullptr );
    GalSingleton.bound_shader = -1;
    for ( int32_t number = 0; number < PROGRAM_COUNT; number++ ) {
        uint32_t program = 0;
        if ( GalCreateProgram( shaders, program_shaders[ number ][ 0 ], program_shaders[ number ][ 1 ], &program,
                               error ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( ErrorGrew( error, length_before ) ) {
            return SUCCESS;
        }
        // The full-screen program is not asked for the matrices block; every other program must
        // have it or the build stops.
        if ( number != PROGRAM_FULL_SCREEN ) {
            if ( InitProgramSharedUniform( program, number, error ) != SUCCESS ) {
                // Not yet appended, so GalpProgramsRelease would never see it; it is deleted here.
                glDeleteProgram( program );
                ERROR_PUSH_TRACE();
                return 1;
            }
            if ( ErrorGrew( error, length_before ) ) {
                glDeleteProgram( program );
                return SUCCESS;
            }
        }
        if ( MArrayAppendUint32( &GalSingleton.programs, program ) != SUCCESS ) {
            glDeleteProgram( program );
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    for ( const uniform_row_t &row : uniform_rows ) {
        int32_t result;
        if ( row.unit >= 0 ) {
            result = GalSetSamplerUnit( row.program, row.name, row.unit, error );
        } else {
            result = GalGetUniformLocation( row.program, row.name, row.location, nullptr, error );
        }
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( ErrorGrew( error, length_before ) ) {
            // GalSetSamplerUnit may have left a program in use, so it is cleared before stopping,
            // as on the normal path.
            glUseProgram( 0 );
            return SUCCESS;
        }
    }
    // The sampler units were set through glUseProgram; drawing binds its own.
    glUseProgram( 0 );
    glActiveTexture( GL_TEXTURE0 );
    // The samplers are made only after every program and uniform succeeded; any earlier stop
    // leaves samplers_created false.
    GalpSamplersCreate();
    ImageUnitsBindDefaultSamplers();
    return SUCCESS;
}

int32_t GalpProgramsCreate( MString *error ) {
    GalAssertNoError();
    MArray scratch;
    MArrayCreate( &scratch, 1, nullptr );
    if ( MArrayAppendManyEmpty( &scratch, SHADER_SCRATCH_SIZE ) != SUCCESS ) {
        MArrayDestroy( &scratch );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Zero-filled so that entries never compiled are skipped below; only a compiled shader
    // replaces its zero.
    uint32_t shaders[ SHADER_FILE_COUNT ] = {};
    const int32_t result = ProgramsBuild( &scratch, shaders, error );
    // Linked programs keep what they need; the shader objects go on every path.
    for ( uint32_t shader : shaders ) {
        if ( shader != 0 ) {
            glDeleteShader( shader );
        }
    }
    MArrayDestroy( &scratch );
    GalAssertNoError();
    // A result of 0 does not mean the programs exist: a data problem is in error, and the caller
    // tells by its growth.
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void GalpProgramsRelease( void ) {
    GalAssertNoError();
    // Every appended handle is deleted, also after a build that stopped part-way; samplers and
    // buffer go only when their flags say they were made, and their names are zeroed so a second
    // release leaves them alone.
    for ( int32_t i = 0; i < GalSingleton.programs.nb_elements; i++ ) {
        glDeleteProgram( MARRAY_AT( &GalSingleton.programs, uint32_t, i ) );
    }
    MArrayDestroy( &GalSingleton.programs );
    if ( GalSingleton.samplers_created ) {
        glDeleteSamplers( 1, &GalSingleton.sampler_nearest_clamp );
        glDeleteSamplers( 1, &GalSingleton.sampler_nearest_repeat );
        glDeleteSamplers( 1, &GalSingleton.sampler_linear_clamp );
        GalSingleton.sampler_nearest_clamp = 0;
        GalSingleton.sampler_nearest_repeat = 0;
        GalSingleton.sampler_linear_clamp = 0;
        GalSingleton.samplers_created = false;
    }
    if ( GalSingleton.global_matrices_buffer_created ) {
        glDeleteBuffers( 1, &GalSingleton.global_matrices_buffer );
        GalSingleton.global_matrices_buffer = 0;
        GalSingleton.global_matrices_buffer_created = false;
    }
    GalSingleton.bound_shader = -1;
    GalAssertNoError();
}
