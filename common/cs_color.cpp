/*
 * Keeps colour ramps: each Palette holds node colours and 256 precomputed colours, and
 * palette_class_methods lets an MArray hold, copy, compare and serialize palettes.
 * ColorToolsCreate fills the process-wide table with the built-in ramp and then each ramp file,
 * optionally rebuilding the files from their images first. Ramp files fill precomputed_colors,
 * which are then copied into nodes; the built-in ramp goes the other way, from nodes to
 * precomputed colours. ColorMapD blends linearly between neighbouring nodes and never reads
 * precomputed_colors.
 */
#include "cs_color.h"

#include "cs_error.h"
#include "cs_image_format.h"
#include "cs_mfile.h"

static const error_module_t error_module[] = { "common\\cs_color.cpp" };

// Half-open range check, from 0 up to size - 1, used by the fatal index asserts.
#define IN_ARRAY_RANGE( index, size ) ( ( index ) >= 0 && ( index ) < ( size ) )

ColorTools color_tools;
// Read only by ColorToolsBuild, so it must be set before ColorToolsCreate to have any effect.
bool color_ramp_conversion_enabled = false;

// A palette has nothing to say in a dump; a no-op of the dumper slot's own type
// keeps the call through the table well defined.
static void PaletteDumpNothing( const void *element, int32_t indentation, FILE *file ) {
}

// Handed to MArrayCreate for the palette table, so the array runs these functions on each element.
// The entries stand in slot order, with the no-op in the dump slot.
const ClassMethods palette_class_methods = {
    CLASS_METHOD( initializer, PaletteInit ),
    CLASS_METHOD( constructor, PaletteCreate ),
    CLASS_METHOD( destructor, PaletteDestroy ),
    CLASS_METHOD( serializer, PaletteSerialize ),
    CLASS_METHOD( deserializer, PaletteDeserialize ),
    CLASS_METHOD( copy_operator, PaletteCopy ),
    PaletteDumpNothing,
    CLASS_METHOD( comparator, PaletteIsEqual ),
    CLASS_METHOD( memory_size, PaletteMemorySize ),
};

// The built-in ramp: deep blue through blue, cyan, green, yellow, orange, red
// and dark red to white.
static const color_rgb_t palette_built_in_nodes[] = {
    { 29, 34, 105 }, { 63, 72, 204 }, { 0, 162, 232 }, { 34, 177, 76 },   { 255, 242, 0 },
    { 255, 127, 39 }, { 237, 28, 36 }, { 136, 0, 21 }, { 255, 255, 255 },
};

// The ramp files of palettes 1 to 4, and the images they are made from.
static const char *const palette_ramp_files[] = {
    "data\\colors\\standard_ramp.lut",
    "data\\colors\\extended_ramp.lut",
    "data\\colors\\atlas_ramp.lut",
    "data\\colors\\atlas_washed_out_ramp.lut",
};
// Entry i is the source image of palette_ramp_files[ i ]; the two lists must keep the same length
// and order.
static const char *const palette_ramp_images[] = {
    "data\\colors\\standard_ramp.png",
    "data\\colors\\extended_ramp.png",
    "data\\colors\\atlas_ramp.png",
    "data\\colors\\atlas_washed_out_ramp.png",
};

void ColorSetRgb( color_rgb_t *colour, uint8_t red, uint8_t green, uint8_t blue ) {
    colour->r = red;
    colour->g = green;
    colour->b = blue;
}

// --- Palette type operations -----------------------------------------------------

void PaletteInit( Palette *palette ) {
    MArrayInit( &palette->nodes );
    MArrayInit( &palette->precomputed_colors );
}

int32_t PaletteCreate( Palette *palette ) {
    // Element size 3 and no class methods, so the colour arrays hold plain bytes. The result is
    // SUCCESS unconditionally.
    MArrayCreate( &palette->nodes, (int32_t)sizeof( color_rgb_t ), NULL );
    MArrayCreate( &palette->precomputed_colors, (int32_t)sizeof( color_rgb_t ), NULL );
    return SUCCESS;
}

void PaletteDestroy( Palette *palette ) {
    MArrayDestroy( &palette->nodes );
    MArrayDestroy( &palette->precomputed_colors );
}

// Writes nodes before precomputed_colors; PaletteDeserialize reads them back in that same order.
int32_t PaletteSerialize( const Palette *palette, MArray *bytes ) {
    if ( MArraySerialize( &palette->nodes, bytes ) != SUCCESS ||
         MArraySerialize( &palette->precomputed_colors, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t PaletteDeserialize( Palette *palette, const MArray *bytes, int32_t *cursor, bool *valid ) {
    // The array reader sets the flag on entry: a field read after a refused
    // one must not bring it back.
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( MArrayDeserialize( &palette->nodes, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Once nodes is refused, precomputed_colors is left unread and the result is still SUCCESS.
    // The caller sees the refusal only through *valid.
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( MArrayDeserialize( &palette->precomputed_colors, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Both arrays are emptied first so the merges replace the target's colours instead of adding to
// them. If the second merge fails, the target keeps the copied nodes but has empty
// precomputed_colors.
int32_t PaletteCopy( Palette *target, const Palette *source ) {
    MArrayEmpty( &target->nodes );
    MArrayEmpty( &target->precomputed_colors );
    if ( MArrayMergePartial( &target->nodes, &source->nodes, 0, MArraySize( &source->nodes ) ) != SUCCESS ||
         MArrayMergePartial( &target->precomputed_colors, &source->precomputed_colors, 0,
                             MArraySize( &source->precomputed_colors ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool PaletteIsEqual( const Palette *a, const Palette *b ) {
    return MArrayIsEqual( &a->nodes, &b->nodes ) && MArrayIsEqual( &a->precomputed_colors, &b->precomputed_colors );
}

int32_t PaletteMemorySize( const Palette *palette ) {
    return MArrayMemorySize( &palette->nodes ) + MArrayMemorySize( &palette->precomputed_colors );
}

// --- Building palettes -------------------------------------------------------------

// A problem described by the file module becomes a frame of its own, so the
// start-up trace says which ramp file is wrong and why.
static void PaletteAppendProblem( const MString *problem, const char *function_name, uint16_t line ) {
    ErrorAppendTraceEntry( MStringText( problem ), error_module[ 0 ], function_name, line );
}

// precomputed_colors is emptied and refilled only after every check passes. A refused or
// unreadable file therefore leaves the palette's earlier colours as they were.
int32_t PaletteLoadRamp( Palette *palette, const MString *path ) {
    MArray buffer;
    MString problem;
    MArrayCreate( &buffer, 1, NULL );
    MStringInit( &problem );
    uint32_t size = 0;
    int32_t result = MArrayAppendManyEmpty( &buffer, PALETTE_RAMP_FILE_SIZE );
    if ( result == SUCCESS ) {
        result = MFileReadFull( path, &buffer, &size, &problem );
    }
    // A non-empty problem text with a SUCCESS result still counts as a failure here, and it gets
    // its own frame naming the file.
    if ( result == SUCCESS && !MStringIsEmpty( &problem ) ) {
        PaletteAppendProblem( &problem, __func__, (uint16_t)__LINE__ );
        result = 1;
    } else if ( result == SUCCESS && size != PALETTE_RAMP_FILE_SIZE ) {
        // Shorter files: the reader took them, but a ramp is 256 colours
        // exactly. The trace names the file, so start-up can say which.
        result = MStringPrintf2( true, &problem, "The colour ramp '%s' holds %u bytes instead of %d.",
                                 MStringText( path ), (unsigned)size, (int)PALETTE_RAMP_FILE_SIZE );
        if ( result == SUCCESS ) {
            PaletteAppendProblem( &problem, __func__, (uint16_t)__LINE__ );
            result = 1;
        }
    } else if ( result == SUCCESS ) {
        MArrayEmpty( &palette->precomputed_colors );
        // The count is in 3-byte elements, so 256 colours take all 768 bytes of the buffer.
        result = MArrayAppendMany( &palette->precomputed_colors, buffer.elements, PALETTE_PRECOMPUTED_QTY );
    }
    // Cleanup runs on every path, before the trace frame is pushed.
    MStringDestroy( &problem );
    MArrayDestroy( &buffer );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t PaletteCopyPrecomputedColorsToNodes( Palette *palette ) {
    MArrayEmpty( &palette->nodes );
    if ( MArrayMergePartial( &palette->nodes, &palette->precomputed_colors, 0,
                             MArraySize( &palette->precomputed_colors ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// One channel between two nodes at fraction f, rounded half up.
static uint8_t PaletteBlend( uint8_t left, uint8_t right, double f ) {
    // Example: left 0, right 255 and f 0.5 give 127.5 + 0.5 = 128. The sum stays between the
    // smaller channel + 0.5 and the larger + 0.5, so it is never negative and the casts truncate
    // to the rounded channel.
    return (uint8_t)(int32_t)( ( (double)right - (double)left ) * f + (double)left + 0.5 );
}

int32_t PalettePrecomputeColors( Palette *palette ) {
    const int32_t nb_segments = MArraySize( &palette->nodes ) - 1;
    M_ASSERT( nb_segments >= 1 );
    MArrayEmpty( &palette->precomputed_colors );
    if ( MArrayAppendManyEmpty( &palette->precomputed_colors, PALETTE_PRECOMPUTED_QTY ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const color_rgb_t *nodes = (const color_rgb_t *)palette->nodes.elements;
    color_rgb_t *colours = (color_rgb_t *)palette->precomputed_colors.elements;
    // Colour c sits at x = c * nb_segments / 255 along the nodes. For the 9-node built-in ramp, c
    // = 128 gives x = 4.016: node 4 blended 1.6% toward node 5. With 256 nodes, x = c and f = 0,
    // so the colours equal the nodes.
    for ( int32_t c = 0; c < PALETTE_PRECOMPUTED_QTY - 1; c++ ) {
        double x = (double)c * (double)nb_segments / 255.0;
        int32_t i = (int32_t)x;
        double f = x - (double)i;
        colours[ c ].r = PaletteBlend( nodes[ i ].r, nodes[ i + 1 ].r, f );
        colours[ c ].g = PaletteBlend( nodes[ i ].g, nodes[ i + 1 ].g, f );
        colours[ c ].b = PaletteBlend( nodes[ i ].b, nodes[ i + 1 ].b, f );
    }
    // Entry 255 would give x = nb_segments and a right node past the end, so it takes the last
    // node directly.
    colours[ PALETTE_PRECOMPUTED_QTY - 1 ] = nodes[ nb_segments ];
    return SUCCESS;
}

// Requires exactly 256 rows and writes each row's first pixel as one ramp colour, then writes the
// 768-byte file. A height other than 256 fails with only the trace frame and no problem text.
int32_t PaletteConvertRampPngToRamp( const MString *image_path, const MString *ramp_path ) {
    MArray pixels;
    MArray file_buffer;
    MArray ramp;
    MString problem;
    MArrayCreate( &pixels, 1, NULL );
    MArrayCreate( &file_buffer, 1, NULL );
    MArrayCreate( &ramp, 1, NULL );
    MStringInit( &problem );
    int32_t width = 0;
    int32_t height = 0;
    // Loaded as RGBA whatever the format, so every row is width x 4 bytes:
    // a PNG never comes as three bytes a pixel, and a BMP row has padding.
    int32_t result = MArrayAppendManyEmpty( &pixels, IMAGE_MAX_X_SIZE * PALETTE_PRECOMPUTED_QTY * 4 );
    if ( result == SUCCESS ) {
        result = MArrayAppendManyEmpty( &file_buffer, IMAGE_STANDALONE_FILE_BUFFER_SIZE );
    }
    if ( result == SUCCESS ) {
        result = ImageFormatLoad( image_path, &pixels, &file_buffer, &width, &height, true, &problem );
    }
    if ( result == SUCCESS && !MStringIsEmpty( &problem ) ) {
        PaletteAppendProblem( &problem, __func__, (uint16_t)__LINE__ );
        result = 1;
    } else if ( result == SUCCESS && height != PALETTE_PRECOMPUTED_QTY ) {
        result = 1;
    }
    if ( result == SUCCESS ) {
        result = MArrayAppendManyEmpty( &ramp, PALETTE_RAMP_FILE_SIZE );
    }
    if ( result == SUCCESS ) {
        const uint8_t *image = (const uint8_t *)pixels.elements;
        uint8_t *out = (uint8_t *)ramp.elements;
        for ( int32_t row = 0; row < PALETTE_PRECOMPUTED_QTY; row++ ) {
            // Rows are width x 4 bytes apart; with width 10, row 2 starts at byte 80. Only the
            // first pixel's red, green and blue are kept, and alpha is dropped.
            const uint8_t *pixel = image + (size_t)row * (size_t)width * 4;
            out[ 3 * row ] = pixel[ 0 ];
            out[ 3 * row + 1 ] = pixel[ 1 ];
            out[ 3 * row + 2 ] = pixel[ 2 ];
        }
        result = MFileWriteFull( ramp_path, &ramp, PALETTE_RAMP_FILE_SIZE, &problem );
        if ( result == SUCCESS && !MStringIsEmpty( &problem ) ) {
            PaletteAppendProblem( &problem, __func__, (uint16_t)__LINE__ );
            result = 1;
        }
    }
    MStringDestroy( &problem );
    MArrayDestroy( &ramp );
    MArrayDestroy( &file_buffer );
    MArrayDestroy( &pixels );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t PaletteConvertAllRampPngsToRamps( void ) {
    MString image_path;
    MString ramp_path;
    MStringInit( &image_path );
    MStringInit( &ramp_path );
    int32_t result = SUCCESS;
    // PALETTE_QTY - 1 = 4 because the built-in palette has no file. Image i becomes ramp file i,
    // which loads as table index i + 1.
    for ( int32_t i = 0; i < PALETTE_QTY - 1 && result == SUCCESS; i++ ) {
        result = MStringCopyChars( &image_path, palette_ramp_images[ i ] );
        if ( result == SUCCESS ) {
            result = MStringCopyChars( &ramp_path, palette_ramp_files[ i ] );
        }
        if ( result == SUCCESS ) {
            result = PaletteConvertRampPngToRamp( &image_path, &ramp_path );
        }
    }
    MStringDestroy( &ramp_path );
    MStringDestroy( &image_path );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- The process-wide table ----------------------------------------------------------

void ColorToolsInit( void ) {
    MArrayInit( &color_tools.all_palettes );
}

void ColorToolsDestroy( void ) {
    MArrayDestroy( &color_tools.all_palettes );
}

// The palette is appended before loading. On failure it stays in the table, and ColorToolsCreate
// then destroys the whole table. Its nodes end up as the 256 file colours, so ColorMapD sees 255
// segments.
int32_t ColorToolsLoadPalette( const MString *path ) {
    if ( MArrayAppendEmpty( &color_tools.all_palettes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    Palette *palette = (Palette *)MArrayGetLast( &color_tools.all_palettes );
    if ( PaletteLoadRamp( palette, path ) != SUCCESS || PaletteCopyPrecomputedColorsToNodes( palette ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Conversion runs first so that the ramp files it writes are the ones loaded below. The table is
// destroyed and recreated so a rebuild starts empty. It is then filled in index order, built-in at
// 0 and files at 1 to 4, matching the PALETTE_ macros.
static int32_t ColorToolsBuild( void ) {
    if ( color_ramp_conversion_enabled && PaletteConvertAllRampPngsToRamps() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MArrayDestroy( &color_tools.all_palettes );
    MArrayCreate( &color_tools.all_palettes, (int32_t)sizeof( Palette ), &palette_class_methods );
    if ( MArrayAppendEmpty( &color_tools.all_palettes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The built-in palette gets its 9 nodes and then the 256 colours computed from them. The
    // pointer is not used after the later appends to the table.
    Palette *built_in = (Palette *)MArrayGetLast( &color_tools.all_palettes );
    const int32_t nb_built_in = (int32_t)( sizeof( palette_built_in_nodes ) / sizeof( palette_built_in_nodes[ 0 ] ) );
    if ( MArrayAppendMany( &built_in->nodes, palette_built_in_nodes, nb_built_in ) != SUCCESS ||
         PalettePrecomputeColors( built_in ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MString path;
    MStringInit( &path );
    int32_t result = SUCCESS;
    for ( int32_t i = 0; i < PALETTE_QTY - 1 && result == SUCCESS; i++ ) {
        result = MStringCopyChars( &path, palette_ramp_files[ i ] );
        if ( result == SUCCESS ) {
            result = ColorToolsLoadPalette( &path );
        }
    }
    MStringDestroy( &path );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ColorToolsCreate( void ) {
    if ( ColorToolsBuild() != SUCCESS ) {
        // A failed build can leave a partly filled table; destroying it leaves no half-built
        // palettes behind.
        ColorToolsDestroy();
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

const Palette *ColorsGetFullPalette( int32_t palette_index ) {
    M_ASSERT( IN_ARRAY_RANGE( palette_index, MArraySize( & color_tools.all_palettes ) ) );
    return &MARRAY_AT( &color_tools.all_palettes, Palette, palette_index );
}

void ColorMapD( color_rgb_t *colour, int32_t palette_index, double value, double minimum, double maximum ) {
    M_ASSERT( IN_ARRAY_RANGE( palette_index, MArraySize( & color_tools.all_palettes ) ) );
    const Palette *palette = &MARRAY_AT( &color_tools.all_palettes, Palette, palette_index );
    const int32_t nb_segments = MArraySize( &palette->nodes ) - 1;
    M_ASSERT( nb_segments >= 1 );

    // Example on the built-in ramp (8 segments): value 5, minimum 0 and maximum 10 give t = 0.5
    // and e = 4.0, so node 4 with f = 0. A value that is not a number fails both comparisons and
    // takes the span, so t = 1.
    const double span = maximum - minimum;
    const double offset = value - minimum;
    double t = offset < 0 ? 0 : ( offset < span ? offset : span );
    t = span != 0 ? t / span : 0;
    // A range that is not a number would make the node index below undefined;
    // it takes the first node. (A value that is not a number already came out
    // as the maximum above.)
    if ( !( t >= 0 ) ) {
        t = 0;
    }
    const double e = (double)nb_segments * t;
    const int32_t left_node = (int32_t)e;
    M_ASSERT( left_node >= 0 );
    int32_t right_node = left_node + 1;
    double f;
    // Reached when e equals nb_segments, as at t = 1. The right node is clamped to the last one
    // and f = 0, so the result is the last node exactly.
    if ( right_node > nb_segments ) {
        right_node = nb_segments;
        f = 0;
    } else {
        f = e - (double)left_node;
    }
    const color_rgb_t *nodes = (const color_rgb_t *)palette->nodes.elements;
    colour->r = PaletteBlend( nodes[ left_node ].r, nodes[ right_node ].r, f );
    colour->g = PaletteBlend( nodes[ left_node ].g, nodes[ right_node ].g, f );
    colour->b = PaletteBlend( nodes[ left_node ].b, nodes[ right_node ].b, f );
}
