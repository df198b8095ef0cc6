// The fonts the interface writes with.
//
// Three scalable font files become three rendered faces: the 95 printable
// ASCII characters (32 to 126) rasterized once by FreeType at a pixel size that
// follows the used screen height, stacked into one RGBA8 texture per face, and
// a table of per-glyph metrics. The engine's face is closed as soon as the
// atlas is on the GPU; drawing and measuring read the atlas and the table
// alone, so no engine call ever happens in a frame.
//
//   face 0  data\fonts\oxygen-mono.woff2  distance field   the console, the model editor
//   face 1  data\fonts\oxygen.woff2       distance field   interface text (the default)
//   face 2  data\fonts\cinzel.woff2       plain, emboldened by one pixel   controls that ask for it
//
// Atlas layout: atlas_width x atlas_height RGBA8 pixels, rows of atlas_width,
// first row first. Cell i (code point 32 + i) is rows i x glyph_height_max to
// (i + 1) x glyph_height_max - 1, full width: a glyph's rectangle follows from
// its index and the cell size alone. The bitmap starts at the cell's first
// row and column, bottom row first, so that it stands upright with the first
// pixel row at v = 0. Each byte (coverage, or distance for a distance field)
// goes into all four channels; the rest of the cell is 0.
//
// Serialized form of a RenderedFace (little-endian):
//
//   0        68      the 17 int32 fields texture_id .. atlas_height, in order
//   68       8       size_scale (float64)
//   76       4       draw_scale (float32)
//   80       4       glyph count n (int32, 95)
//   84       4       element size (int32, 20)
//   88       20 n    the glyphs: left, bottom, width, height, advance (int32 each)
//   88+20n   1       sdf
//   89+20n   4       embolden (float32)
//   93+20n   4       resource_id (int32)
//   97+20n   4       name length L (int32)
//   101+20n  L + 1   the name and a NUL, only when L is not 0
//
// Problems of the font files (and of the manifest, which names them) go into
// the caller's error text, each replacing its content, while the call still
// returns 0; callers test the text after every call. Main thread only, with
// the game's GL context current.
#pragma once

#include <cstdint>

#include "c_gal.h"
#include "cs_marray.h"
#include "cs_mstring.h"

// FreeType's own handle type, so that its headers stay in one source file.
typedef struct FT_LibraryRec_ *FT_Library;

#define FONT_FACE_QTY 3
#define FONT_GLYPH_QTY 95        // code points 32 to 126
#define FONT_FIRST_CHAR 32
#define FONT_FALLBACK_CHAR 63    // '?' stands in for a missing code point
#define FONT_SIZE_REF 34         // reference units (1080 to the used height)
#define FONT_PIXEL_SIZE_MIN 10
#define FONT_PIXEL_SIZE_MAX 216
#define FONT_SDF_SPREAD 8
#define FONT_GLYPHS_MAX 149236   // more glyphs than that is not a font for us
#define FONT_STAGING_SIDE 334    // the largest bitmap side a glyph may have
#define FONT_STAGING_BYTES 10597820  // 95 slots of 334 x 334
#define FONT_GLYPH_METRICS_SIZE 20

#define FONT_READ_ERROR_FORMAT "Error while reading font '%s': %s"
#define FONT_INIT_ERROR_FORMAT "Can not initialize fonts: %s"

// One glyph of a face, in pixels. Plain bytes.
struct glyph_metrics_t {
    int32_t left;     // from the pen to the bitmap's first column
    int32_t bottom;   // the bitmap's lowest row: baseline 0, up positive
    int32_t width;    // 0 without a bitmap (the space)
    int32_t height;
    int32_t advance;  // whole pixels
};

// One font at one pixel size. The scalar fields hold once a load completed.
struct RenderedFace {
    int32_t texture_id;        // the atlas in the texture manager
    int32_t pixel_size;        // 10 to 216
    int32_t size_ref;          // the size asked for, in reference units
    int32_t glyph_width_min;   // among glyphs with a bitmap
    int32_t glyph_width_max;   // the width of every cell and of the atlas
    int32_t advance_min;
    int32_t advance_max;       // the console's column width
    int32_t glyph_height_max;  // the height of every cell
    int32_t line_height;       // the engine's line spacing, whole pixels
    int32_t text_height;       // glyph_top_max - 2 x spread - glyph_bottom_min + 1
    int32_t line_gap;          // line_height - text_height
    int32_t glyph_top_max;
    int32_t glyph_bottom_min;
    int32_t baseline_offset;   // -(spread + glyph_bottom_min), added to every glyph quad's y
    int32_t load_screen_height;  // the used height the pixel size came from
    int32_t atlas_width;
    int32_t atlas_height;      // 95 x glyph_height_max
    double size_scale;         // unclamped pixel size / pixel_size
    float draw_scale;          // applied to glyph geometry and advances
    MArray glyphs;             // glyph_metrics_t, 95 entries: entry i is code point 32 + i
    uint8_t sdf;               // rendered as distance fields
    float embolden;            // outline emboldening in pixels, 0 for none
    int32_t resource_id;       // the font file's line in the client's manifest
    MString font_name;         // relative to the working folder, spelled as in the manifest
};

extern const ClassMethods rendered_face_class_methods;

void RenderedFaceInit( RenderedFace *face );
// 95 zeroed glyph entries. 0/1.
int32_t RenderedFaceCreateCustom( RenderedFace *face );
void RenderedFaceDestroy( RenderedFace *face );
int32_t RenderedFaceSerialize( const RenderedFace *face, MArray *bytes );
// Every count and length is checked against the bytes left before anything
// is allocated; bad input clears *valid.
int32_t RenderedFaceDeserialize( RenderedFace *face, const MArray *bytes, int32_t *cursor, bool *valid );
int32_t RenderedFaceCopy( RenderedFace *target, const RenderedFace *source );
bool RenderedFaceIsEqual( const RenderedFace *a, const RenderedFace *b );
// sizeof the record + the glyph table's heap bytes + the name's.
int32_t RenderedFaceMemorySize( const RenderedFace *face );

// The face of the next text, its style and its pen.
struct print_state_t {
    uint8_t pixel_aligned;  // set: the pen is (x, y) in whole pixels; clear: (xf, yf)
    int32_t x;
    int32_t y;
    float xf;
    float yf;
    font_uniforms_t uniforms;  // sent unchanged to the font program
    int32_t face_index;        // in font_manager.rendered_faces
};

struct font_manager_t {
    MArray rendered_faces;  // RenderedFace, in load order
    int32_t sdf_spread;     // 8 once the engine runs
    FT_Library ft_library;  // null while the engine does not run
};

extern font_manager_t font_manager;
extern print_state_t print_state;

// Starts the engine and sets its distance-field spread. 0/1.
int32_t FreeTypeCreate( MString *error );
// The three faces at size 34, stopping at the first problem; face 1 selected
// with its shadow. 0/1.
int32_t FontManagerCreate( MString *error );
// Index -1 appends a face for font_name and loads it; an index >= 0 reloads
// that face with its own name, size, mode and emboldening (font_name null,
// the other arguments unused). 0/1.
int32_t LoadScalableFont( const MString *font_name, MString *error, int32_t size_ref, int32_t face_index,
                          uint8_t sdf, float embolden );
// Every face again for the current used height, index 0 first. 0/1.
int32_t FontManagerReload( MString *error );
RenderedFace *FontManagerGetRenderedFaceByIndex( int32_t face_index );
// The face text drawing uses, and its shadow.
void FontManagerSelectFace( int32_t face_index, bool shadow );
// draw_scale for the current used height.
void RenderedFaceRefreshDrawScale( RenderedFace *face );
// Ends the engine, gives every atlas back and destroys the faces; harmless
// when nothing exists.
void FontManagerDestroy( void );

// --- The steps of a load, open to the tests ---------------------------------------

// The pixel size for a size in reference units at a used height: rounded half
// up, 0 taken as 1, clamped to 10 .. 216; *size_scale the unclamped size over it.
void FontPixelSize( int32_t size_ref, int32_t used_height, int32_t *pixel_size, double *size_scale );

// What the engine's glyph slot holds after a render.
struct font_rendered_glyph_t {
    bool gray;          // 8-bit grey pixels
    uint32_t width;
    uint32_t rows;
    int32_t pitch;
    int32_t num_grays;
    int32_t left;
    int32_t top;
    int64_t advance_x;  // 26.6
    int64_t lsb_delta;
    int64_t rsb_delta;
    const uint8_t *buffer;  // rows x pitch bytes, top row first
};

// The face-wide measures as glyphs come in.
struct font_measures_t {
    bool any;  // a glyph with a bitmap was seen
    int32_t glyph_width_min, glyph_width_max, advance_min, advance_max, glyph_height_max;
    int32_t glyph_top_max, glyph_bottom_min;
};

// Takes rendered glyph `index` into the face's table, the measures and slot
// `index` of the staging buffer, after the checks of its position and
// properties; a problem goes to error (naming font_name) and nothing is taken.
// 0/1.
int32_t FontTakeRenderedGlyph( RenderedFace *face, font_measures_t *measures, int32_t index,
                               const font_rendered_glyph_t *glyph, uint8_t *staging, const MString *font_name,
                               MString *error );
// The face's measures and atlas fields from the measures.
void FontSetFaceMeasures( RenderedFace *face, const font_measures_t *measures, int32_t sdf_spread );
// The atlas (atlas_width x atlas_height x 4 bytes) from the staging buffer.
void FontFillAtlas( const RenderedFace *face, const uint8_t *staging, uint8_t *atlas );

// FreeType's text for an error code, "FreeType error 0x%02X" for one it does
// not list; into text of size bytes.
void FontEngineErrorText( int32_t code, char *text, int32_t size );

// --- Drawing text -------------------------------------------------------------------
//
// One line of UTF-8 at the pen of print_state with its face: a quad per
// character in toc_dynamic_2d, cut to the clip, then uploaded and drawn at once
// with the font program. The caller has set up 2D drawing (the window's frame
// buffer, the raster matrix uploaded, the standard blend, the linear clamping
// sampler on unit 0). The pen's x moves by each character's advance, clipped or
// not; a pixel-aligned pen moves by exactly what MStringWidthOffset measures.
//
// Texts come from the server and from spells, so the input is not trusted:
// every code point outside 32 to 126 and every broken UTF-8 sequence draws
// one '?' and the line goes on; a NULL clip, a face index that names no face
// and a face without its full glyph table draw nothing; the pen and the
// measures are held to the int32 range, and a draw scale that is not finite
// counts as 0. Without GPU objects (a container never given them) the quads are
// built but nothing is uploaded or drawn.

struct bbox_t;

// The buffer of a formatted text, its NUL included.
#define GLPRINT_MAX_STRLEN 256

// Reads up to length bytes or the first NUL. A NULL text or one whose first
// byte is NUL returns at once and touches nothing. 0, or 1 with a frame when
// the container cannot grow.
int32_t GalPrintCharsClipped( const char *text, int32_t length, const bbox_t *clip );
// printf-style into GLPRINT_MAX_STRLEN bytes, clipped to the window. A longer
// text is cut after its last whole character before byte 256. NULL draws
// nothing. 0/1.
int32_t GalPrintFormat( const char *format, ... ) __attribute__( ( format( printf, 1, 2 ) ) );
// The length of a formatted text that vsnprintf cut at capacity - 1 bytes,
// taken back to the start of a last character whose bytes did not all fit.
int32_t GalPrintCutLength( const char *text, int32_t length );

// The step that hands an atlas to the texture manager; tests put a failing
// one in (null restores TextureManagerAdd).
typedef int32_t ( *font_texture_add_t )( const uint8_t *rgba_data, int32_t width, int32_t height, int32_t *texture_id,
                                         int32_t resource_id );
void FontManagerSetTextureAddStep( font_texture_add_t step );
