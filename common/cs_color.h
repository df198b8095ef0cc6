// Colour tools: turning a number into a colour through a colour ramp.
//
// A palette is a ramp given by evenly spaced colour nodes, together with 256
// colours precomputed along it. The process-wide table color_tools holds every
// palette; ColorToolsCreate builds it once on the main thread during start-up
// and it is read-only afterwards, so every thread may map colours without a
// lock:
//
//   index 0   the built-in ramp of 9 nodes, deep blue through cyan, green,
//             yellow, orange and red to white
//   index 1   "data\colors\standard_ramp.lut"          256 nodes
//   index 2   "data\colors\extended_ramp.lut"          256 nodes
//   index 3   "data\colors\atlas_ramp.lut"             256 nodes
//   index 4   "data\colors\atlas_washed_out_ramp.lut"  256 nodes
//
// Ramp file (".lut"), no header:
//
//   256 x { uint8 red, uint8 green, uint8 blue }   in ramp order, 768 bytes
//
// A file of any other size is refused. The ramp files are made from ramp
// images (256 rows high, the ramp in the first column) by
// PaletteConvertAllRampPngsToRamps, which runs at start-up only when
// color_ramp_conversion_enabled is set; nothing in the game sets it.
//
// Serialized form of a palette (appended to a byte array):
//
//   MArray  nodes                the ramp's nodes, 3-byte colours
//   MArray  precomputed_colors   the 256 colours, 3-byte colours
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

// One colour: three bytes red, green, blue. Arrays of colours are plain bytes.
struct color_rgb_t {
    uint8_t r;
    uint8_t g;
    uint8_t b;
};
static_assert( sizeof( color_rgb_t ) == 3, "a colour is three bytes in arrays and ramp files" );

// The application's named colours, red, green and blue from 0 to 1. Fixed
// when the program is built, so they are whole before anything runs and no
// thread can see them change.
struct app_color_t {
    float r;
    float g;
    float b;
};
#define APP_COLOR_BLACK 0
#define APP_COLOR_WHITE 1
#define APP_COLOR_RED 2
#define APP_COLOR_GREEN 3
#define APP_COLOR_BLUE 4
#define APP_COLOR_SKY_BLUE 5
#define APP_COLOR_QTY 6
inline constexpr app_color_t app_colors[ APP_COLOR_QTY ] = {
    { 0.0f, 0.0f, 0.0f },                                  // black
    { 1.0f, 1.0f, 1.0f },                                  // white
    { 1.0f, 0.0f, 0.0f },                                  // red
    { 0.0f, 1.0f, 0.0f },                                  // green
    { 0.0f, 0.0f, 1.0f },                                  // blue
    { 135.0f / 255.0f, 206.0f / 255.0f, 235.0f / 255.0f },  // sky blue
};

#define PALETTE_PRECOMPUTED_QTY 256
#define PALETTE_RAMP_FILE_SIZE ( PALETTE_PRECOMPUTED_QTY * 3 )

// Palette indices of the table after start-up.
#define PALETTE_BUILT_IN 0
#define PALETTE_STANDARD 1
#define PALETTE_EXTENDED 2
#define PALETTE_ATLAS 3
#define PALETTE_ATLAS_WASHED_OUT 4
#define PALETTE_QTY 5

struct Palette {
    MArray nodes;               // color_rgb_t; at least 2 to be usable
    MArray precomputed_colors;  // color_rgb_t; 256 once computed
};

struct ColorTools {
    MArray all_palettes;  // Palette
};

extern ColorTools color_tools;
// Start-up turns the ramp images into ramp files first when this is set (off).
extern bool color_ramp_conversion_enabled;

// PaletteInit, PaletteCreate, PaletteDestroy, PaletteSerialize,
// PaletteDeserialize, PaletteCopy, no dumper, PaletteIsEqual, PaletteMemorySize.
extern const ClassMethods palette_class_methods;

void ColorSetRgb( color_rgb_t *colour, uint8_t red, uint8_t green, uint8_t blue );

// --- Palette type operations ---------------------------------------------------

// Both arrays zeroed, without element size.
void PaletteInit( Palette *palette );
// Both arrays empty with 3-byte plain elements. Always 0.
int32_t PaletteCreate( Palette *palette );
void PaletteDestroy( Palette *palette );
// nodes, then precomputed_colors, each in the array form. 0/1.
int32_t PaletteSerialize( const Palette *palette, MArray *bytes );
// Reads the two arrays in that order; does nothing when *valid is already
// false and stops once it is cleared. 0/1.
int32_t PaletteDeserialize( Palette *palette, const MArray *bytes, int32_t *cursor, bool *valid );
// Each target array is emptied, then receives the source's colours. 0/1.
int32_t PaletteCopy( Palette *target, const Palette *source );
bool PaletteIsEqual( const Palette *a, const Palette *b );
// The two arrays' memory sizes, spare capacity included.
int32_t PaletteMemorySize( const Palette *palette );

// --- Building palettes ---------------------------------------------------------

// precomputed_colors becomes the 256 colours of the ramp file at path (exactly
// 768 bytes). A file that cannot be read or has another size fails with a
// frame in the error trace that names the file: the reader's message, or "The
// colour ramp '%s' holds %u bytes instead of 768.". 0/1.
int32_t PaletteLoadRamp( Palette *palette, const MString *path );
// nodes becomes a copy of precomputed_colors. 0/1.
int32_t PaletteCopyPrecomputedColorsToNodes( Palette *palette );
// precomputed_colors becomes 256 colours spread evenly along the nodes; entry
// 255 is the last node exactly. Fewer than 2 nodes is fatal. 0/1.
int32_t PalettePrecomputeColors( Palette *palette );

// Writes the first column of a ramp image (exactly 256 rows, taken in the
// order the image loader gives them, bottom row first) as a ramp file.
// Problems of either file go into the error trace and fail the call. 0/1.
int32_t PaletteConvertRampPngToRamp( const MString *image_path, const MString *ramp_path );
// The four ramp images of the table, in table order; stops at the first
// failure. 0/1.
int32_t PaletteConvertAllRampPngsToRamps( void );

// --- The process-wide table ----------------------------------------------------

// Empties the table (no allocation): the application's static initialisation.
void ColorToolsInit( void );
// Builds the table: the built-in ramp, then the four ramp files. On a failure
// the table is destroyed and the failure returned; start-up then fails. 0/1.
int32_t ColorToolsCreate( void );
// Destroys the table; harmless when it was never built.
void ColorToolsDestroy( void );
// Appends a palette whose nodes are the 256 colours of a ramp file. 0/1.
int32_t ColorToolsLoadPalette( const MString *path );

// The palette at index; an index outside the table is fatal.
const Palette *ColorsGetFullPalette( int32_t palette_index );
// The colour of value on the palette's node ramp, value clamped to minimum ...
// maximum: below the minimum counts as the minimum, above the maximum as the
// maximum, and an empty span (or a range that is not a number) gives the
// first node. The precomputed colours are not used. An index outside the
// table or a palette of fewer than 2 nodes is fatal.
void ColorMapD( color_rgb_t *colour, int32_t palette_index, double value, double minimum, double maximum );
