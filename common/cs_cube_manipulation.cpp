/*
 * Builds and checks the catalogue of block forms in app.blocks. Each form is a solid inside the
 * unit cube made of quads and triangles, stored together with its complement, which is the rest of
 * the cube. CubeDefsCreate parses the base forms from the face texts and base_forms rows and
 * derives more forms by turning and mirroring them as the derived_forms rows say. It then fills
 * texture coordinates, per-side coverage masks, covered-by tables for every pair of forms,
 * normals, shades and envelopes, in that order, because each step reads what the earlier ones
 * left. A complement comes from looking up each face's shape on its cube side in the front tables
 * and adding the shape that fills the rest of that side; the block_def_t operations copy, compare
 * and serialize one form, storing its pointers into base_forms as row numbers, and
 * CubeDefsSelfCheck walks the finished catalogue and reports each broken invariant.
 */
#include "cs_cube_manipulation.h"

#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_process.h"

static const error_module_t error_module[] = { "common\\cs_cube_manipulation.cpp" };

// True for 0 <= index < quantity; the index expression is evaluated twice.
#define IN_ARRAY_RANGE( index, quantity ) ( ( index ) >= 0 && ( index ) < ( quantity ) )
#define ABS( value ) std::fabs( value )

// A quarter turn, as the float the transforms have always used.
#define QUARTER_TURN 1.5707964f

// ============================================================================
// Static tables
// ============================================================================

// The scalar data of a base form. The corner heights and placement forms of
// a catalogue entry point into these rows.
struct base_form_row_t {
    // Matches the row's position in the table.
    int32_t form;
    // Face counts the parsed face text must give; CubeDefsCreateBaseForms asserts them and the
    // self-check compares them again.
    int32_t nb_quads;
    int32_t nb_triangles;
    int32_t corner_heights[ 4 ];
    // Copied into the form; when its intersection or union bits are set, form_a and form_b name
    // the component forms.
    int32_t properties_t1;
    int32_t form_a;
    int32_t form_b;
    // The self-check keeps it within 1 to 4 and requires 4 exactly when the complement has no
    // faces, as for row 0.
    int32_t nb_quarters;
    // Catalogue form indices; the self-check requires each one to lie inside the catalogue.
    int32_t placement_forms[ 4 ];
};

// Corner heights at (x, z) = (0, 0), (1, 0), (1, 1), (0, 1) in sixteenths;
// placement forms by facing +x, -x, +z, -z.
static const base_form_row_t base_forms[ CUBE_DEFS_BASE_QTY ] = {
    {  0, 6, 0, {  0,  0,  0,  0 },  0,  0,  0, 4, {  2,  3,  4,  5 } },
    {  1, 6, 0, {  8,  8,  8,  8 },  3,  0,  0, 2, {  6,  7,  8,  9 } },
    {  2, 3, 2, {  0,  8,  8,  0 },  2,  0,  0, 1, {  1,  1,  1,  1 } },
    {  3, 3, 2, {  8,  0,  0,  8 },  2,  0,  0, 1, {  1,  1,  1,  1 } },
    {  4, 3, 2, {  0,  0,  8,  8 },  2,  0,  0, 1, {  1,  1,  1,  1 } },
    {  5, 3, 2, {  8,  8,  0,  0 },  2,  0,  0, 1, {  1,  1,  1,  1 } },
    {  6, 6, 0, {  8, 16, 16,  8 },  1,  0,  0, 3, {  0,  0,  0,  0 } },
    {  7, 6, 0, { 16,  8,  8, 16 },  1,  0,  0, 3, {  0,  0,  0,  0 } },
    {  8, 6, 0, {  8,  8, 16, 16 },  1,  0,  0, 3, {  0,  0,  0,  0 } },
    {  9, 6, 0, { 16, 16,  8,  8 },  1,  0,  0, 3, {  0,  0,  0,  0 } },
    { 10, 3, 2, {  0, 16, 16,  0 },  0,  0,  0, 2, {  6,  6,  6,  6 } },
    { 11, 3, 2, { 16,  0,  0, 16 },  0,  0,  0, 2, {  7,  7,  7,  7 } },
    { 12, 3, 2, {  0,  0, 16, 16 },  0,  0,  0, 2, {  8,  8,  8,  8 } },
    { 13, 3, 2, { 16, 16,  0,  0 },  0,  0,  0, 2, {  9,  9,  9,  9 } },
    { 14, 6, 0, {  0, 32, 32,  0 },  0,  0,  0, 3, {  0,  0,  0,  0 } },
    { 15, 6, 0, { 32,  0,  0, 32 },  0,  0,  0, 3, {  0,  0,  0,  0 } },
    { 16, 6, 0, {  0,  0, 32, 32 },  0,  0,  0, 3, {  0,  0,  0,  0 } },
    { 17, 6, 0, { 32, 32,  0,  0 },  0,  0,  0, 3, {  0,  0,  0,  0 } },
    { 18, 5, 2, {  8, 16, 16, 16 },  9,  6,  8, 3, {  0,  0,  0,  0 } },
    { 19, 5, 2, { 16,  8, 16, 16 },  9,  7,  8, 3, {  0,  0,  0,  0 } },
    { 20, 5, 2, { 16, 16, 16,  8 },  9,  6,  9, 3, {  0,  0,  0,  0 } },
    { 21, 5, 2, { 16, 16,  8, 16 },  9,  7,  9, 3, {  0,  0,  0,  0 } },
    { 22, 1, 4, {  0,  0, 16,  0 },  4, 10, 12, 1, { 10, 10, 12, 12 } },
    { 23, 1, 4, {  0,  0,  0, 16 },  4, 11, 12, 1, { 11, 11, 12, 12 } },
    { 24, 1, 4, {  0, 16,  0,  0 },  4, 10, 13, 1, { 10, 10, 13, 13 } },
    { 25, 1, 4, { 16,  0,  0,  0 },  4, 11, 13, 1, { 11, 11, 13, 13 } },
    { 26, 3, 4, {  0, 16, 16, 16 },  8, 10, 12, 3, {  0,  0,  0,  0 } },
    { 27, 3, 4, { 16,  0, 16, 16 },  8, 11, 12, 3, {  0,  0,  0,  0 } },
    { 28, 3, 4, { 16, 16, 16,  0 },  8, 10, 13, 3, {  0,  0,  0,  0 } },
    { 29, 3, 4, { 16, 16,  0, 16 },  8, 11, 13, 3, {  0,  0,  0,  0 } },
    { 30, 1, 4, {  0,  0,  8,  0 },  6,  2,  4, 1, {  2,  2,  4,  4 } },
    { 31, 1, 4, {  0,  0,  0,  8 },  6,  3,  4, 1, {  3,  3,  4,  4 } },
    { 32, 1, 4, {  0,  8,  0,  0 },  6,  2,  5, 1, {  2,  2,  5,  5 } },
    { 33, 1, 4, {  8,  0,  0,  0 },  6,  3,  5, 1, {  3,  3,  5,  5 } },
    { 34, 3, 4, {  0,  8,  8,  8 }, 10,  2,  4, 1, {  1,  1,  1,  1 } },
    { 35, 3, 4, {  8,  0,  8,  8 }, 10,  3,  4, 1, {  1,  1,  1,  1 } },
    { 36, 3, 4, {  8,  8,  8,  0 }, 10,  2,  5, 1, {  1,  1,  1,  1 } },
    { 37, 3, 4, {  8,  8,  0,  8 }, 10,  3,  5, 1, {  1,  1,  1,  1 } },
    { 38, 5, 2, {  8,  8, 16,  8 },  5,  6,  8, 3, {  0,  0,  0,  0 } },
    { 39, 5, 2, {  8,  8,  8, 16 },  5,  7,  8, 3, {  0,  0,  0,  0 } },
    { 40, 5, 2, {  8, 16,  8,  8 },  5,  6,  9, 3, {  0,  0,  0,  0 } },
    { 41, 5, 2, { 16,  8,  8,  8 },  5,  7,  9, 3, {  0,  0,  0,  0 } },
    { 42, 3, 2, { -1, -1, -1, -1 },  0,  0,  0, 1, { 11, 11, 11, 11 } },
    { 43, 3, 2, { -1, -1, -1, -1 },  0,  0,  0, 1, { 13, 13, 13, 13 } },
    { 44, 3, 2, { -1, -1, -1, -1 },  0,  0,  0, 1, { 10, 10, 10, 10 } },
    { 45, 3, 2, { -1, -1, -1, -1 },  0,  0,  0, 1, { 12, 12, 12, 12 } },
};

// The faces of the base forms, vertex by vertex: three coordinates per vertex
// with 0, h (one half) or 1; Q opens a quad (V0 V1 V2 V3), T a triangle
// (V0 V1 V2). Wound clockwise as seen from outside; quads before triangles.
static const char *const base_form_faces[ CUBE_DEFS_BASE_QTY ] = {
    /*  0 */ "Q 011 111 101 001; Q 111 110 100 101; Q 110 010 000 100; Q 010 011 001 000; Q 001 101 100 000; Q 010 110 111 011",
    /*  1 */ "Q 0h1 1h1 101 001; Q 1h1 1h0 100 101; Q 1h0 0h0 000 100; Q 0h0 0h1 001 000; Q 001 101 100 000; Q 0h0 1h0 1h1 0h1",
    /*  2 */ "Q 1h1 1h0 100 101; Q 001 101 100 000; Q 1h0 1h1 001 000; T 001 1h1 101; T 100 1h0 000",
    /*  3 */ "Q 0h0 0h1 001 000; Q 001 101 100 000; Q 0h1 0h0 100 101; T 001 0h1 101; T 100 0h0 000",
    /*  4 */ "Q 0h1 1h1 101 001; Q 001 101 100 000; Q 1h1 0h1 000 100; T 101 1h1 100; T 000 0h1 001",
    /*  5 */ "Q 1h0 0h0 000 100; Q 001 101 100 000; Q 0h0 1h0 101 001; T 101 1h0 100; T 000 0h0 001",
    /*  6 */ "Q 0h1 111 101 001; Q 111 110 100 101; Q 100 110 0h0 000; Q 0h0 0h1 001 000; Q 001 101 100 000; Q 110 111 0h1 0h0",
    /*  7 */ "Q 001 011 1h1 101; Q 1h1 1h0 100 101; Q 1h0 010 000 100; Q 010 011 001 000; Q 001 101 100 000; Q 011 010 1h0 1h1",
    /*  8 */ "Q 011 111 101 001; Q 101 111 1h0 100; Q 1h0 0h0 000 100; Q 0h0 011 001 000; Q 001 101 100 000; Q 111 011 0h0 1h0",
    /*  9 */ "Q 0h1 1h1 101 001; Q 1h1 110 100 101; Q 110 010 000 100; Q 000 010 0h1 001; Q 001 101 100 000; Q 010 110 1h1 0h1",
    /* 10 */ "Q 111 110 100 101; Q 001 101 100 000; Q 110 111 001 000; T 001 111 101; T 100 110 000",
    /* 11 */ "Q 010 011 001 000; Q 001 101 100 000; Q 011 010 100 101; T 001 011 101; T 100 010 000",
    /* 12 */ "Q 011 111 101 001; Q 001 101 100 000; Q 111 011 000 100; T 101 111 100; T 000 011 001",
    /* 13 */ "Q 110 010 000 100; Q 001 101 100 000; Q 010 110 101 001; T 101 110 100; T 000 010 001",
    /* 14 */ "Q h11 111 101 001; Q 111 110 100 101; Q 110 h10 000 100; Q h10 h11 001 000; Q 001 101 100 000; Q h10 110 111 h11",
    /* 15 */ "Q 011 h11 101 001; Q h11 h10 100 101; Q h10 010 000 100; Q 010 011 001 000; Q 001 101 100 000; Q 010 h10 h11 011",
    /* 16 */ "Q 011 111 101 001; Q 111 11h 100 101; Q 11h 01h 000 100; Q 01h 011 001 000; Q 001 101 100 000; Q 01h 11h 111 011",
    /* 17 */ "Q 01h 11h 101 001; Q 11h 110 100 101; Q 110 010 000 100; Q 010 01h 001 000; Q 001 101 100 000; Q 010 110 11h 01h",
    /* 18 */ "Q 011 111 101 001; Q 111 110 100 101; Q 100 110 0h0 000; Q 000 0h0 011 001; Q 001 101 100 000; T 0h0 110 111; T 111 011 0h0",
    /* 19 */ "Q 011 111 101 001; Q 101 111 1h0 100; Q 100 1h0 010 000; Q 010 011 001 000; Q 001 101 100 000; T 1h0 111 011; T 011 010 1h0",
    /* 20 */ "Q 001 0h1 111 101; Q 111 110 100 101; Q 110 010 000 100; Q 000 010 0h1 001; Q 001 101 100 000; T 0h1 010 110; T 110 111 0h1",
    /* 21 */ "Q 001 011 1h1 101; Q 101 1h1 110 100; Q 110 010 000 100; Q 010 011 001 000; Q 001 101 100 000; T 1h1 011 010; T 010 110 1h1",
    /* 22 */ "Q 001 101 100 000; T 001 111 101; T 101 111 100; T 100 111 000; T 000 111 001",
    /* 23 */ "Q 001 101 100 000; T 001 011 101; T 101 011 100; T 100 011 000; T 000 011 001",
    /* 24 */ "Q 001 101 100 000; T 001 110 101; T 101 110 100; T 100 110 000; T 000 110 001",
    /* 25 */ "Q 001 101 100 000; T 001 010 101; T 101 010 100; T 100 010 000; T 000 010 001",
    /* 26 */ "Q 011 111 101 001; Q 111 110 100 101; Q 001 101 100 000; T 100 110 000; T 000 110 111; T 111 011 000; T 000 011 001",
    /* 27 */ "Q 011 111 101 001; Q 010 011 001 000; Q 001 101 100 000; T 101 111 100; T 100 111 011; T 011 010 100; T 100 010 000",
    /* 28 */ "Q 111 110 100 101; Q 110 010 000 100; Q 001 101 100 000; T 001 111 101; T 000 010 001; T 001 010 110; T 110 111 001",
    /* 29 */ "Q 110 010 000 100; Q 010 011 001 000; Q 001 101 100 000; T 001 011 101; T 101 011 010; T 010 110 101; T 101 110 100",
    /* 30 */ "Q 001 101 100 000; T 001 1h1 101; T 101 1h1 100; T 100 1h1 000; T 000 1h1 001",
    /* 31 */ "Q 001 101 100 000; T 001 0h1 101; T 101 0h1 100; T 100 0h1 000; T 000 0h1 001",
    /* 32 */ "Q 001 101 100 000; T 001 1h0 101; T 101 1h0 100; T 100 1h0 000; T 000 1h0 001",
    /* 33 */ "Q 001 101 100 000; T 001 0h0 101; T 101 0h0 100; T 100 0h0 000; T 000 0h0 001",
    /* 34 */ "Q 0h1 1h1 101 001; Q 1h1 1h0 100 101; Q 001 101 100 000; T 100 1h0 000; T 000 1h0 1h1; T 1h1 0h1 000; T 000 0h1 001",
    /* 35 */ "Q 0h1 1h1 101 001; Q 0h0 0h1 001 000; Q 001 101 100 000; T 101 1h1 100; T 100 1h1 0h1; T 0h1 0h0 100; T 100 0h0 000",
    /* 36 */ "Q 1h1 1h0 100 101; Q 1h0 0h0 000 100; Q 001 101 100 000; T 001 1h1 101; T 000 0h0 001; T 001 0h0 1h0; T 1h0 1h1 001",
    /* 37 */ "Q 1h0 0h0 000 100; Q 0h0 0h1 001 000; Q 001 101 100 000; T 001 0h1 101; T 101 0h1 0h0; T 0h0 1h0 101; T 101 1h0 100",
    /* 38 */ "Q 0h1 111 101 001; Q 111 1h0 100 101; Q 1h0 0h0 000 100; Q 0h0 0h1 001 000; Q 001 101 100 000; T 1h0 111 0h0; T 0h0 111 0h1",
    /* 39 */ "Q 011 1h1 101 001; Q 1h1 1h0 100 101; Q 1h0 0h0 000 100; Q 0h0 011 001 000; Q 001 101 100 000; T 1h1 011 1h0; T 1h0 011 0h0",
    /* 40 */ "Q 0h1 1h1 101 001; Q 1h1 110 100 101; Q 110 0h0 000 100; Q 0h0 0h1 001 000; Q 001 101 100 000; T 0h0 110 0h1; T 0h1 110 1h1",
    /* 41 */ "Q 0h1 1h1 101 001; Q 1h1 1h0 100 101; Q 1h0 010 000 100; Q 010 0h1 001 000; Q 001 101 100 000; T 0h1 010 1h1; T 1h1 010 1h0",
    /* 42 */ "Q 011 010 h00 h01; Q 010 011 001 000; Q 001 h01 h00 000; T 001 011 h01; T h00 010 000",
    /* 43 */ "Q 010 110 10h 00h; Q 110 010 000 100; Q 00h 10h 100 000; T 10h 110 100; T 000 010 00h",
    /* 44 */ "Q 111 110 100 101; Q 110 111 h01 h00; Q h01 101 100 h00; T h01 111 101; T 100 110 h00",
    /* 45 */ "Q 011 111 101 001; Q 111 011 00h 10h; Q 001 101 10h 00h; T 101 111 10h; T 00h 011 001",
};

// Derived forms: form 46 + k is row k. Tilt 0 to 3 turns about x, 4 and 5 a
// quarter turn about z; mirror bits 0, 1, 2 mirror x, y, z.
struct derived_form_row_t {
    // Base form whose faces are copied and transformed.
    int32_t source;
    // Quarter turns about the vertical axis, applied after mirroring and before the tilt in
    // BlockDefVec3Snap.
    int32_t yaw;
    int32_t tilt;
    int32_t mirror_flags;
};

// CubeDefsExtend processes and appends the rows in order, so the number of rows fixes how many
// derived forms follow the base ones.
static const derived_form_row_t derived_forms[ CUBE_DEFS_EXTENDED_QTY ] = {
    { 1, 0, 1, 0 }, { 1, 0, 4, 0 },                                    // 46-47
    { 2, 0, 1, 0 }, { 2, 0, 1, 1 }, { 2, 0, 1, 2 }, { 2, 0, 1, 3 },    // 48-51
    { 2, 1, 4, 0 }, { 2, 1, 4, 1 }, { 2, 1, 4, 2 }, { 2, 1, 4, 3 },    // 52-55
    { 10, 0, 1, 0 }, { 10, 0, 1, 1 },                                  // 56-57
    { 18, 0, 1, 0 }, { 18, 0, 1, 1 }, { 18, 0, 1, 2 }, { 18, 0, 1, 3 },  // 58-65
    { 18, 0, 1, 4 }, { 18, 0, 1, 5 }, { 18, 0, 1, 6 }, { 18, 0, 1, 7 },
    { 18, 0, 4, 0 }, { 18, 0, 4, 1 }, { 18, 0, 4, 2 }, { 18, 0, 4, 3 },  // 66-73
    { 18, 0, 4, 4 }, { 18, 0, 4, 5 }, { 18, 0, 4, 6 }, { 18, 0, 4, 7 },
    { 22, 0, 1, 0 }, { 22, 0, 1, 1 }, { 22, 0, 1, 2 }, { 22, 0, 1, 3 },  // 74-81
    { 22, 0, 1, 4 }, { 22, 0, 1, 5 }, { 22, 0, 1, 6 }, { 22, 0, 1, 7 },
    { 22, 0, 4, 0 }, { 22, 0, 4, 1 }, { 22, 0, 4, 2 }, { 22, 0, 4, 3 },  // 82-89
    { 22, 0, 4, 4 }, { 22, 0, 4, 5 }, { 22, 0, 4, 6 }, { 22, 0, 4, 7 },
    { 34, 0, 1, 0 }, { 34, 0, 1, 1 }, { 34, 0, 1, 2 }, { 34, 0, 1, 3 },  // 90-97
    { 34, 0, 1, 4 }, { 34, 0, 1, 5 }, { 34, 0, 1, 6 }, { 34, 0, 1, 7 },
    { 34, 0, 4, 0 }, { 34, 0, 4, 1 }, { 34, 0, 4, 2 }, { 34, 0, 4, 3 },  // 98-105
    { 34, 0, 4, 4 }, { 34, 0, 4, 5 }, { 34, 0, 4, 6 }, { 34, 0, 4, 7 },
};

// The canonical quad shapes a face can draw on a side, with the shape that
// fills the rest of the side.
#define FRONT_QUAD_QTY 13
// FrontQuadFind and FrontTriangleFind scan this many entries linearly.
#define FRONT_TRIANGLE_QTY 32

// Dual index -2: the shape only ever appears as half of a quad, so nothing
// should ask for its dual.
#define FRONT_DUAL_NONE_EXPECTED -2

// A canonical quad on a side, in the side's (u, v) frame, and the shape CubeDefsAddDual adds to
// the complement next to it.
struct front_quad_entry_t {
    front_quad_t shape;
    // An index of -1 means the shape already fills the side; is_quad picks which table the index
    // points into.
    front_dual_t dual;
};

struct front_triangle_entry_t {
    front_triangle_t shape;
    front_dual_t dual;
    // FrontTriangleMask packs these four 10-bit masks into one 40-bit side mask.
    uint32_t mask_quarters[ 4 ];  // upper-left, upper-right, lower-left, lower-right
};

// Example: entry 1 covers v from 0.5 to 1 across the whole width, and its dual, quad 2, covers v
// from 0 to 0.5, so the two together fill the side. Entry 0 is the whole side and has no dual.
// Points are stored in canonical order, so FrontQuadFind can compare them exactly.
static const front_quad_entry_t front_quads[ FRONT_QUAD_QTY ] = {
    { { { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0 } } }, { -1, false } },           // 0
    { { { { 0, 0.5f }, { 0, 1 }, { 1, 1 }, { 1, 0.5f } } }, { 2, true } },        // 1
    { { { { 0, 0 }, { 0, 0.5f }, { 1, 0.5f }, { 1, 0 } } }, { 1, true } },        // 2
    { { { { 0, 0 }, { 0, 1 }, { 0.5f, 1 }, { 0.5f, 0 } } }, { 4, true } },       // 3
    { { { { 0.5f, 0 }, { 0.5f, 1 }, { 1, 1 }, { 1, 0 } } }, { 3, true } },        // 4
    { { { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 0.5f, 0 } } }, { 18, false } },        // 5
    { { { { 0, 0 }, { 0, 1 }, { 0.5f, 1 }, { 1, 0 } } }, { 27, false } },        // 6
    { { { { 0, 0 }, { 0.5f, 1 }, { 1, 1 }, { 1, 0 } } }, { 2, false } },         // 7
    { { { { 0, 1 }, { 1, 1 }, { 1, 0 }, { 0.5f, 0 } } }, { 5, false } },         // 8
    { { { { 0, 0.5f }, { 0, 1 }, { 1, 1 }, { 1, 0 } } }, { 8, false } },         // 9
    { { { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0.5f } } }, { 9, false } },         // 10
    { { { { 0, 0 }, { 0, 0.5f }, { 1, 1 }, { 1, 0 } } }, { 28, false } },        // 11
    { { { { 0, 0 }, { 0, 1 }, { 1, 0.5f }, { 1, 0 } } }, { 31, false } },        // 12
};

// Looked up both for complements (a triangle face's dual) and for masks, where
// TriangleComputeSideMask also looks up each half of an on-side quad.
static const front_triangle_entry_t front_triangles[ FRONT_TRIANGLE_QTY ] = {
    { { { { 0, 0 }, { 0, 0.5f }, { 1, 0.5f } } }, { -2, false }, { 0x000, 0x000, 0x3E7, 0x161 } },     // 0
    { { { { 0, 0 }, { 0, 0.5f }, { 1, 1 } } }, { -2, false }, { 0x161, 0x007, 0x3E0, 0x000 } },        // 1
    { { { { 0, 0 }, { 0, 1 }, { 0.5f, 1 } } }, { 7, true }, { 0x3D4, 0x000, 0x300, 0x000 } },          // 2
    { { { { 0, 0 }, { 0, 1 }, { 1, 1 } } }, { 12, false }, { 0x3FF, 0x01F, 0x3E0, 0x000 } },           // 3
    { { { { 0, 0 }, { 0.5f, 1 }, { 1, 1 } } }, { -2, false }, { 0x02B, 0x01F, 0x0E0, 0x000 } },        // 4
    { { { { 0, 0 }, { 0, 1 }, { 0.5f, 0 } } }, { 8, true }, { 0x300, 0x000, 0x3D4, 0x000 } },          // 5
    { { { { 0, 0 }, { 0.5f, 1 }, { 0.5f, 0 } } }, { -2, false }, { 0x02B, 0x000, 0x0FF, 0x000 } },     // 6
    { { { { 0, 0 }, { 1, 1 }, { 0.5f, 0 } } }, { -2, false }, { 0x000, 0x0E0, 0x01F, 0x02B } },        // 7
    { { { { 0, 0 }, { 0, 0.5f }, { 1, 0 } } }, { 9, true }, { 0x000, 0x000, 0x29E, 0x018 } },          // 8
    { { { { 0, 0 }, { 1, 0.5f }, { 1, 0 } } }, { 10, true }, { 0x000, 0x000, 0x018, 0x29E } },         // 9
    { { { { 0, 0 }, { 0, 1 }, { 1, 0 } } }, { 26, false }, { 0x3E0, 0x000, 0x3FF, 0x01F } },           // 10
    { { { { 0, 0 }, { 0.5f, 1 }, { 1, 0 } } }, { -2, false }, { 0x02B, 0x02B, 0x0FF, 0x0FF } },        // 11
    { { { { 0, 0 }, { 1, 1 }, { 1, 0 } } }, { 3, false }, { 0x000, 0x3E0, 0x01F, 0x3FF } },            // 12
    { { { { 0, 0 }, { 0, 1 }, { 1, 0.5f } } }, { -2, false }, { 0x3E7, 0x161, 0x3E7, 0x161 } },        // 13
    { { { { 0, 0 }, { 1, 1 }, { 1, 0.5f } } }, { -2, false }, { 0x000, 0x3E0, 0x007, 0x161 } },        // 14
    { { { { 0.5f, 0 }, { 0.5f, 1 }, { 1, 1 } } }, { -2, false }, { 0x000, 0x0FF, 0x000, 0x02B } },     // 15
    { { { { 0, 1 }, { 1, 0 }, { 0.5f, 0 } } }, { -2, false }, { 0x0E0, 0x000, 0x02B, 0x01F } },        // 16
    { { { { 0.5f, 0 }, { 0.5f, 1 }, { 1, 0 } } }, { -2, false }, { 0x000, 0x02B, 0x000, 0x0FF } },     // 17
    { { { { 0.5f, 0 }, { 1, 1 }, { 1, 0 } } }, { 5, true }, { 0x000, 0x300, 0x000, 0x3D4 } },          // 18
    { { { { 0, 1 }, { 0.5f, 1 }, { 0.5f, 0 } } }, { -2, false }, { 0x0FF, 0x000, 0x02B, 0x000 } },     // 19
    { { { { 0, 1 }, { 1, 1 }, { 0.5f, 0 } } }, { -2, false }, { 0x0FF, 0x0FF, 0x02B, 0x02B } },        // 20
    { { { { 0, 0.5f }, { 1, 0.5f }, { 1, 0 } } }, { -2, false }, { 0x000, 0x000, 0x161, 0x3E7 } },     // 21
    { { { { 0, 0.5f }, { 0, 1 }, { 1, 0 } } }, { -2, false }, { 0x3E0, 0x000, 0x161, 0x007 } },        // 22
    { { { { 0, 0.5f }, { 1, 1 }, { 1, 0 } } }, { -2, false }, { 0x161, 0x3E7, 0x161, 0x3E7 } },        // 23
    { { { { 0, 1 }, { 1, 0.5f }, { 1, 0 } } }, { -2, false }, { 0x007, 0x161, 0x000, 0x3E0 } },        // 24
    { { { { 0, 1 }, { 0.5f, 1 }, { 1, 0 } } }, { -2, false }, { 0x01F, 0x02B, 0x000, 0x0E0 } },        // 25
    { { { { 0, 1 }, { 1, 1 }, { 1, 0 } } }, { 10, false }, { 0x01F, 0x3FF, 0x000, 0x3E0 } },           // 26
    { { { { 0.5f, 1 }, { 1, 1 }, { 1, 0 } } }, { 6, true }, { 0x000, 0x3D4, 0x000, 0x300 } },          // 27
    { { { { 0, 0.5f }, { 0, 1 }, { 1, 1 } } }, { 11, true }, { 0x29E, 0x018, 0x000, 0x000 } },         // 28
    { { { { 0, 0.5f }, { 0, 1 }, { 1, 0.5f } } }, { -2, false }, { 0x3E7, 0x161, 0x000, 0x000 } },     // 29
    { { { { 0, 0.5f }, { 1, 1 }, { 1, 0.5f } } }, { -2, false }, { 0x161, 0x3E7, 0x000, 0x000 } },     // 30
    { { { { 0, 1 }, { 1, 1 }, { 1, 0.5f } } }, { 12, true }, { 0x018, 0x29E, 0x000, 0x000 } },         // 31
};

// Brightness by slope index, from facing straight up to straight down.
static const double block_shades[ SNAPPED_VERTICAL_ANGLE_QTY ] = { 1.0, 0.9, 0.8, 0.7, 0.6, 0.55, 0.5, 0.45, 0.4 };

// ============================================================================
// Type operations
// ============================================================================

const ClassMethods block_def_t_class_methods = {
    CLASS_METHOD( initializer, block_def_tInit ),       CLASS_METHOD( constructor, block_def_tCreate ),
    CLASS_METHOD( destructor, block_def_tDestroy ),     CLASS_METHOD( serializer, block_def_tSerialize ),
    CLASS_METHOD( deserializer, block_def_tDeserialize ), CLASS_METHOD( copy_operator, block_def_tCopy ),
    NULL,                                               CLASS_METHOD( comparator, block_def_tIsEqual ),
    CLASS_METHOD( memory_size, block_def_tMemorySize ),
};

// Leaves every array initialized but unallocated; block_def_tCreate must follow before any face
// can be appended.
void block_def_tInit( block_def_t *block_def ) {
    // Zeroes the envelopes and masks too, so that a form's bytes depend only on
    // what was computed for it.
    memset( block_def, 0, sizeof( *block_def ) );
    MArrayInit( &block_def->quads );
    MArrayInit( &block_def->triangles );
    MArrayInit( &block_def->complement_quads );
    MArrayInit( &block_def->complement_triangles );
    MArrayInit( &block_def->covered_by_ff );
    MArrayInit( &block_def->covered_by_fc );
    MArrayInit( &block_def->covered_by_cf );
    MArrayInit( &block_def->covered_by_cc );
}

// Sets the element sizes: block_quad_t for both quad arrays, block_triangle_t for both triangle
// arrays and int32_t for the four covered-by tables. None of them gets class methods.
int32_t block_def_tCreate( block_def_t *block_def ) {
    MArrayCreate( &block_def->quads, sizeof( block_quad_t ), NULL );
    MArrayCreate( &block_def->triangles, sizeof( block_triangle_t ), NULL );
    MArrayCreate( &block_def->complement_quads, sizeof( block_quad_t ), NULL );
    MArrayCreate( &block_def->complement_triangles, sizeof( block_triangle_t ), NULL );
    MArrayCreate( &block_def->covered_by_ff, sizeof( int32_t ), NULL );
    MArrayCreate( &block_def->covered_by_fc, sizeof( int32_t ), NULL );
    MArrayCreate( &block_def->covered_by_cf, sizeof( int32_t ), NULL );
    MArrayCreate( &block_def->covered_by_cc, sizeof( int32_t ), NULL );
    return SUCCESS;
}

// Frees only the eight arrays. corner_heights and placement_forms point into static rows and are
// not freed.
void block_def_tDestroy( block_def_t *block_def ) {
    MArrayDestroy( &block_def->quads );
    MArrayDestroy( &block_def->triangles );
    MArrayDestroy( &block_def->complement_quads );
    MArrayDestroy( &block_def->complement_triangles );
    MArrayDestroy( &block_def->covered_by_ff );
    MArrayDestroy( &block_def->covered_by_fc );
    MArrayDestroy( &block_def->covered_by_cf );
    MArrayDestroy( &block_def->covered_by_cc );
}

// Copies every field that is not an array. corner_heights and placement_forms are pointers into
// the static base_forms rows, so copying the pointer shares the row.
static void BlockDefCopyScalars( block_def_t *target, const block_def_t *source ) {
    target->corner_heights = source->corner_heights;
    target->properties_t1 = source->properties_t1;
    target->form_a = source->form_a;
    target->form_b = source->form_b;
    target->nb_quarters = source->nb_quarters;
    target->placement_forms = source->placement_forms;
    memcpy( &target->envelope, &source->envelope, sizeof( envelope_t ) );
    memcpy( &target->complement_envelope, &source->complement_envelope, sizeof( envelope_t ) );
    target->full_sides = source->full_sides;
    target->complement_full_sides = source->complement_full_sides;
    for ( int32_t k = 0; k < BLOCK_SIDE_QTY; k++ ) {
        target->side_masks[ k ] = source->side_masks[ k ];
        target->complement_side_masks[ k ] = source->complement_side_masks[ k ];
    }
}

// Copies the arrays first, so a failed array copy leaves the scalars as they were while the arrays
// copied before it already hold the new contents. Returns 0 on success and 1 on failure.
int32_t block_def_tCopy( block_def_t *target, const block_def_t *source ) {
    // A copy onto itself returns at once without touching the arrays.
    if ( target == source ) {
        return SUCCESS;
    }
    // The || chain stops at the first array that fails to copy.
    if ( MArrayCopy( &target->quads, &source->quads ) != SUCCESS ||
         MArrayCopy( &target->triangles, &source->triangles ) != SUCCESS ||
         MArrayCopy( &target->complement_quads, &source->complement_quads ) != SUCCESS ||
         MArrayCopy( &target->complement_triangles, &source->complement_triangles ) != SUCCESS ||
         MArrayCopy( &target->covered_by_ff, &source->covered_by_ff ) != SUCCESS ||
         MArrayCopy( &target->covered_by_fc, &source->covered_by_fc ) != SUCCESS ||
         MArrayCopy( &target->covered_by_cf, &source->covered_by_cf ) != SUCCESS ||
         MArrayCopy( &target->covered_by_cc, &source->covered_by_cc ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    BlockDefCopyScalars( target, source );
    return SUCCESS;
}

// --- Serialized form ---------------------------------------------------------------

// A reference into the base table is stored as the base form whose row it
// names, or -1 for none.
static int32_t BlockDefRowOfReference( const int32_t *reference, bool placement ) {
    if ( reference == NULL ) {
        return -1;
    }
    // Looks the pointer up by address among the rows; a pointer that is not into the table also
    // gives -1.
    for ( int32_t i = 0; i < CUBE_DEFS_BASE_QTY; i++ ) {
        if ( reference == ( placement ? base_forms[ i ].placement_forms : base_forms[ i ].corner_heights ) ) {
            return i;
        }
    }
    return -1;
}

// The inverse of BlockDefRowOfReference: -1 gives NULL, a base row gives that row's array, and any
// other number clears valid.
static const int32_t *BlockDefReferenceOfRow( int32_t row, bool placement, bool *valid ) {
    if ( row == -1 ) {
        return NULL;
    }
    if ( !IN_ARRAY_RANGE( row, CUBE_DEFS_BASE_QTY ) ) {
        *valid = false;
        return NULL;
    }
    return placement ? base_forms[ row ].placement_forms : base_forms[ row ].corner_heights;
}

// Writes the fields in a fixed order that block_def_tDeserialize reads back exactly, so a change
// here needs the same change there. Results are or-ed together, so one failed append gives 1 once
// all the later appends have run.
int32_t block_def_tSerialize( const block_def_t *block_def, MArray *bytes ) {
    int32_t result = MArraySerialize( &block_def->quads, bytes );
    result |= MArraySerialize( &block_def->triangles, bytes );
    result |= MArraySerialize( &block_def->complement_quads, bytes );
    result |= MArraySerialize( &block_def->complement_triangles, bytes );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A pointer cannot be stored, so the number of the base row it points into goes out instead;
    // derived forms hold NULL and write -1.
    result |= MArrayUint8AppendInt32( bytes, BlockDefRowOfReference( block_def->corner_heights, false ) );
    result |= MArrayUint8AppendInt32( bytes, block_def->properties_t1 );
    // form_a and form_b go out as 16 bits and nb_quarters as 8, the same widths the reader uses.
    result |= MArrayUint8AppendInt16( bytes, block_def->form_a );
    result |= MArrayUint8AppendInt16( bytes, block_def->form_b );
    result |= MArrayUint8AppendUint8( bytes, block_def->nb_quarters );
    result |= MArrayUint8AppendInt32( bytes, BlockDefRowOfReference( block_def->placement_forms, true ) );
    // Then the two envelopes, the four covered-by tables, the two full-side words and two sets of
    // six 64-bit masks.
    result |= envelope_serialize( &block_def->envelope, bytes );
    result |= envelope_serialize( &block_def->complement_envelope, bytes );
    result |= MArraySerialize( &block_def->covered_by_ff, bytes );
    result |= MArraySerialize( &block_def->covered_by_fc, bytes );
    result |= MArraySerialize( &block_def->covered_by_cf, bytes );
    result |= MArraySerialize( &block_def->covered_by_cc, bytes );
    result |= MArrayUint8AppendInt32( bytes, block_def->full_sides );
    result |= MArrayUint8AppendInt32( bytes, block_def->complement_full_sides );
    for ( int32_t k = 0; k < BLOCK_SIDE_QTY; k++ ) {
        result |= MArrayUint8AppendUint64( bytes, block_def->side_masks[ k ] );
    }
    for ( int32_t k = 0; k < BLOCK_SIDE_QTY; k++ ) {
        result |= MArrayUint8AppendUint64( bytes, block_def->complement_side_masks[ k ] );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Returns SUCCESS with *valid cleared on malformed input, and 1 only when reading an array fails.
// Scalars are read into locals and stored in the form only after their group has been read, so a
// short input leaves those fields as they were.
int32_t block_def_tDeserialize( block_def_t *block_def, const MArray *bytes, int32_t *cursor, bool *valid ) {
    // A read that has already failed reads nothing, so callers can chain reads and check valid
    // once.
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( MArrayUint8ReadArrayField( bytes, cursor, valid, &block_def->quads ) != SUCCESS ||
         MArrayUint8ReadArrayField( bytes, cursor, valid, &block_def->triangles ) != SUCCESS ||
         MArrayUint8ReadArrayField( bytes, cursor, valid, &block_def->complement_quads ) != SUCCESS ||
         MArrayUint8ReadArrayField( bytes, cursor, valid, &block_def->complement_triangles ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t corner_row = 0;
    int32_t properties = 0;
    int16_t form_a = 0;
    int16_t form_b = 0;
    uint8_t quarters = 0;
    int32_t placement_row = 0;
    // Each read clears valid if the bytes run out; the later reads then do nothing, and the single
    // check below covers all six.
    MArrayUint8ReadInt32( bytes, cursor, valid, &corner_row );
    MArrayUint8ReadInt32( bytes, cursor, valid, &properties );
    MArrayUint8ReadInt16( bytes, cursor, valid, &form_a );
    MArrayUint8ReadInt16( bytes, cursor, valid, &form_b );
    MArrayUint8ReadUint8( bytes, cursor, valid, &quarters );
    MArrayUint8ReadInt32( bytes, cursor, valid, &placement_row );
    if ( !*valid ) {
        return SUCCESS;
    }
    // Row -1 restores NULL. Any other row outside the base table clears valid, and the field still
    // receives NULL before the check below returns.
    block_def->corner_heights = BlockDefReferenceOfRow( corner_row, false, valid );
    block_def->placement_forms = BlockDefReferenceOfRow( placement_row, true, valid );
    block_def->properties_t1 = properties;
    block_def->form_a = form_a;
    block_def->form_b = form_b;
    block_def->nb_quarters = quarters;
    if ( !*valid ) {
        return SUCCESS;
    }
    // Each envelope is read only while valid still holds.
    envelope_deserialize( &block_def->envelope, bytes, cursor, valid );
    if ( !*valid ) {
        return SUCCESS;
    }
    envelope_deserialize( &block_def->complement_envelope, bytes, cursor, valid );
    // These array reads receive *valid as it stands after the complement envelope.
    if ( MArrayUint8ReadArrayField( bytes, cursor, valid, &block_def->covered_by_ff ) != SUCCESS ||
         MArrayUint8ReadArrayField( bytes, cursor, valid, &block_def->covered_by_fc ) != SUCCESS ||
         MArrayUint8ReadArrayField( bytes, cursor, valid, &block_def->covered_by_cf ) != SUCCESS ||
         MArrayUint8ReadArrayField( bytes, cursor, valid, &block_def->covered_by_cc ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t full_sides = 0;
    int32_t complement_full_sides = 0;
    MArrayUint8ReadInt32( bytes, cursor, valid, &full_sides );
    MArrayUint8ReadInt32( bytes, cursor, valid, &complement_full_sides );
    // Set 0 holds the form's masks and set 1 the complement's; reading into this buffer keeps the
    // form's old masks when any read fails.
    uint64_t masks[ 2 ][ BLOCK_SIDE_QTY ] = {};
    for ( int32_t set = 0; set < 2; set++ ) {
        for ( int32_t k = 0; k < BLOCK_SIDE_QTY; k++ ) {
            MArrayUint8ReadUint64( bytes, cursor, valid, &masks[ set ][ k ] );
        }
    }
    if ( !*valid ) {
        return SUCCESS;
    }
    block_def->full_sides = full_sides;
    block_def->complement_full_sides = complement_full_sides;
    for ( int32_t k = 0; k < BLOCK_SIDE_QTY; k++ ) {
        block_def->side_masks[ k ] = masks[ 0 ][ k ];
        block_def->complement_side_masks[ k ] = masks[ 1 ][ k ];
    }
    return SUCCESS;
}

// Compares field by field. The arrays go through MArrayIsEqual and the envelopes bytewise;
// block_def_tInit zeroes the whole struct, envelopes included.
bool block_def_tIsEqual( const block_def_t *a, const block_def_t *b ) {
    if ( !MArrayIsEqual( &a->quads, &b->quads ) || !MArrayIsEqual( &a->triangles, &b->triangles ) ||
         !MArrayIsEqual( &a->complement_quads, &b->complement_quads ) ||
         !MArrayIsEqual( &a->complement_triangles, &b->complement_triangles ) ||
         !MArrayIsEqual( &a->covered_by_ff, &b->covered_by_ff ) ||
         !MArrayIsEqual( &a->covered_by_fc, &b->covered_by_fc ) ||
         !MArrayIsEqual( &a->covered_by_cf, &b->covered_by_cf ) ||
         !MArrayIsEqual( &a->covered_by_cc, &b->covered_by_cc ) ) {
        return false;
    }
    // The base-row pointers compare by address, which matches comparing rows because every such
    // pointer points into the one static table.
    if ( a->corner_heights != b->corner_heights || a->properties_t1 != b->properties_t1 || a->form_a != b->form_a ||
         a->form_b != b->form_b || a->nb_quarters != b->nb_quarters || a->placement_forms != b->placement_forms ||
         a->full_sides != b->full_sides || a->complement_full_sides != b->complement_full_sides ) {
        return false;
    }
    if ( memcmp( &a->envelope, &b->envelope, sizeof( envelope_t ) ) != 0 ||
         memcmp( &a->complement_envelope, &b->complement_envelope, sizeof( envelope_t ) ) != 0 ) {
        return false;
    }
    for ( int32_t k = 0; k < BLOCK_SIDE_QTY; k++ ) {
        if ( a->side_masks[ k ] != b->side_masks[ k ] ||
             a->complement_side_masks[ k ] != b->complement_side_masks[ k ] ) {
            return false;
        }
    }
    return true;
}

// Subtracts the eight MArray records, one for each array counted below.
int32_t block_def_tMemorySize( const block_def_t *block_def ) {
    // The array records are part of sizeof; MArrayMemorySize counts them again.
    int32_t size = (int32_t)sizeof( block_def_t ) - 8 * (int32_t)sizeof( MArray );
    size += MArrayMemorySize( &block_def->quads );
    size += MArrayMemorySize( &block_def->triangles );
    size += MArrayMemorySize( &block_def->complement_quads );
    size += MArrayMemorySize( &block_def->complement_triangles );
    size += MArrayMemorySize( &block_def->covered_by_ff );
    size += MArrayMemorySize( &block_def->covered_by_fc );
    size += MArrayMemorySize( &block_def->covered_by_cf );
    size += MArrayMemorySize( &block_def->covered_by_cc );
    return size;
}

// Empties the eight arrays and leaves every scalar, mask and envelope as it was.
void BlockDefEmpty( block_def_t *block_def ) {
    MArrayEmpty( &block_def->quads );
    MArrayEmpty( &block_def->triangles );
    MArrayEmpty( &block_def->complement_quads );
    MArrayEmpty( &block_def->complement_triangles );
    MArrayEmpty( &block_def->covered_by_ff );
    MArrayEmpty( &block_def->covered_by_fc );
    MArrayEmpty( &block_def->covered_by_cf );
    MArrayEmpty( &block_def->covered_by_cc );
}

// ============================================================================
// Side frames and front shapes
// ============================================================================

int32_t TriangleGetSide( const vec3_t *p0, const vec3_t *p1, const vec3_t *p2 ) {
    // A face lies on a cube side when one coordinate is the same at all three points and equals 0
    // or 1: x gives sides 0 and 1, y gives 2 and 3, z gives 4 and 5. A shared 0.5 makes the face
    // inner. Callers pass the first three corners of a quad, so those three decide for it.
    if ( p0->x == p1->x && p1->x == p2->x ) {
        return p0->x == 0.0f ? 0 : ( p0->x == 1.0f ? 1 : BLOCK_SIDE_INNER );
    }
    if ( p0->y == p1->y && p1->y == p2->y ) {
        return p0->y == 0.0f ? 2 : ( p0->y == 1.0f ? 3 : BLOCK_SIDE_INNER );
    }
    if ( p0->z == p1->z && p1->z == p2->z ) {
        return p0->z == 0.0f ? 4 : ( p0->z == 1.0f ? 5 : BLOCK_SIDE_INNER );
    }
    // No shared coordinate means a sloped face, which is inner too.
    return BLOCK_SIDE_INNER;
}

// The point's image in the side's frame, as seen from outside the cube.
static uv_t SideFrameFromPoint( const vec3_t *p, int32_t side_idx ) {
    // Example: the point (0, 0.5, 1) on side 0 maps to u = 1, v = 0.5, and SideFrameToPoint for
    // side 0 maps it back to (0, 0.5, 1).
    uv_t f = { 0.0f, 0.0f };
    switch ( side_idx ) {
        case 0: f = { p->z, p->y }; break;
        case 1: f = { 1.0f - p->z, p->y }; break;
        case 2: f = { p->x, p->z }; break;
        case 3: f = { p->x, 1.0f - p->z }; break;
        case 4: f = { 1.0f - p->x, p->y }; break;
        case 5: f = { p->x, p->y }; break;
        default: M_ASSERT( IN_ARRAY_RANGE( side_idx, BLOCK_SIDE_QTY ) );
    }
    return f;
}

// The inverse of SideFrameFromPoint for the same side: it restores the side's fixed coordinate, 0
// or 1, and undoes each 1 - flip.
static vec3_t SideFrameToPoint( const uv_t *f, int32_t side_idx ) {
    vec3_t p = { 0.0f, 0.0f, 0.0f };
    switch ( side_idx ) {
        case 0: p = { 0.0f, f->v, f->u }; break;
        case 1: p = { 1.0f, f->v, 1.0f - f->u }; break;
        case 2: p = { f->u, 0.0f, f->v }; break;
        case 3: p = { f->u, 1.0f, 1.0f - f->v }; break;
        case 4: p = { 1.0f - f->u, f->v, 0.0f }; break;
        case 5: p = { f->u, f->v, 1.0f }; break;
        default: M_ASSERT( IN_ARRAY_RANGE( side_idx, BLOCK_SIDE_QTY ) );
    }
    return p;
}

// Keeps the vertex order, so the triangle's winding carries over to the front form.
void TriangleConvertToFront( const vec3_t vertices[ 3 ], int32_t side, front_triangle_t *front ) {
    for ( int32_t i = 0; i < 3; i++ ) {
        front->p[ i ] = SideFrameFromPoint( &vertices[ i ], side );
    }
}

// A quad's front form starts at V3, so a rebuilt quad has V0 = P1.
void QuadConvertToFront( const vec3_t vertices[ 4 ], int32_t side, front_quad_t *front ) {
    front->p[ 0 ] = SideFrameFromPoint( &vertices[ 3 ], side );
    front->p[ 1 ] = SideFrameFromPoint( &vertices[ 0 ], side );
    front->p[ 2 ] = SideFrameFromPoint( &vertices[ 1 ], side );
    front->p[ 3 ] = SideFrameFromPoint( &vertices[ 2 ], side );
}

// The points come back in the same order they had in the front form.
void TriangleConvertFromFront( const front_triangle_t *front, int32_t side, vec3_t vertices[ 3 ] ) {
    for ( int32_t i = 0; i < 3; i++ ) {
        vertices[ i ] = SideFrameToPoint( &front->p[ i ], side );
    }
}

// Undoes QuadConvertToFront's shift: P1 becomes V0 and P0 becomes V3.
void QuadConvertFromFront( const front_quad_t *front, int32_t side, vec3_t vertices[ 4 ] ) {
    vertices[ 0 ] = SideFrameToPoint( &front->p[ 1 ], side );
    vertices[ 1 ] = SideFrameToPoint( &front->p[ 2 ], side );
    vertices[ 2 ] = SideFrameToPoint( &front->p[ 3 ], side );
    vertices[ 3 ] = SideFrameToPoint( &front->p[ 0 ], side );
}

// P0 has the smallest u and, among the points sharing it, a strictly smaller v.
static bool FrontPointsAreCanonical( const uv_t *p, int32_t count ) {
    // When another point has the same u as P0, P0 must have the strictly smaller v. Two identical
    // points make the shape never canonical, and the rotation limit asserts in that case.
    for ( int32_t i = 1; i < count; i++ ) {
        if ( p[ i ].u < p[ 0 ].u || ( p[ i ].u == p[ 0 ].u && !( p[ 0 ].v < p[ i ].v ) ) ) {
            return false;
        }
    }
    return true;
}

// Moves every point one place toward index 0, which keeps the cyclic order and so the winding.
static void FrontPointsRotateLeft( uv_t *p, int32_t count ) {
    uv_t first = p[ 0 ];
    for ( int32_t i = 0; i + 1 < count; i++ ) {
        p[ i ] = p[ i + 1 ];
    }
    p[ count - 1 ] = first;
}

// Rotates until P0 is the canonical first point. Only rotation is used, so the winding never
// changes, and a triangle needs at most two turns. Example: (1, 0), (0, 0), (0, 1) takes one turn
// to become (0, 0), (0, 1), (1, 0).
void FrontTriangleMakeCanonical( front_triangle_t *front ) {
    int32_t nb_rotations = 0;
    while ( !FrontPointsAreCanonical( front->p, 3 ) ) {
        FrontPointsRotateLeft( front->p, 3 );
        nb_rotations++;
        M_ASSERT( nb_rotations <= 2 );
    }
}

// The same for four points, with at most three turns; FrontQuadFind can then match a table entry
// whichever corner a face starts at.
void FrontQuadMakeCanonical( front_quad_t *front ) {
    int32_t nb_rotations = 0;
    while ( !FrontPointsAreCanonical( front->p, 4 ) ) {
        FrontPointsRotateLeft( front->p, 4 );
        nb_rotations++;
        M_ASSERT( nb_rotations <= 3 );
    }
}

// Exact float equality; side coordinates are only 0, 0.5 or 1, so no tolerance is needed.
static bool FrontPointsEqual( const uv_t *a, const uv_t *b, int32_t count ) {
    for ( int32_t i = 0; i < count; i++ ) {
        if ( a[ i ].u != b[ i ].u || a[ i ].v != b[ i ].v ) {
            return false;
        }
    }
    return true;
}

// Linear scan that returns -1 when the canonical shape is not in the table.
int32_t FrontTriangleFind( const front_triangle_t *front ) {
    for ( int32_t i = 0; i < FRONT_TRIANGLE_QTY; i++ ) {
        if ( FrontPointsEqual( front->p, front_triangles[ i ].shape.p, 3 ) ) {
            return i;
        }
    }
    return -1;
}

int32_t FrontQuadFind( const front_quad_t *front ) {
    for ( int32_t i = 0; i < FRONT_QUAD_QTY; i++ ) {
        if ( FrontPointsEqual( front->p, front_quads[ i ].shape.p, 4 ) ) {
            return i;
        }
    }
    return -1;
}

// Puts the four quarter masks at bits 0, 10, 20 and 30 in the order upper-left, upper-right,
// lower-left, lower-right, giving a 40-bit mask for the side.
uint64_t FrontTriangleMask( int32_t index ) {
    M_ASSERT( IN_ARRAY_RANGE( index, FRONT_TRIANGLE_QTY ) );
    const uint32_t *q = front_triangles[ index ].mask_quarters;
    return (uint64_t)q[ 0 ] | ( (uint64_t)q[ 1 ] << 10 ) | ( (uint64_t)q[ 2 ] << 20 ) | ( (uint64_t)q[ 3 ] << 30 );
}

// The table entry of a face's shape on its side; a shape the tables do not
// know means a base form table is wrong.
static const front_triangle_entry_t *FrontTriangleEntryOf( const vec3_t vertices[ 3 ], int32_t side ) {
    // Converting, making canonical and then looking up must come in this order, because the table
    // holds only canonical point orders.
    front_triangle_t front;
    TriangleConvertToFront( vertices, side, &front );
    FrontTriangleMakeCanonical( &front );
    int32_t index = FrontTriangleFind( &front );
    const front_triangle_entry_t *canonical_triangle = index >= 0 ? &front_triangles[ index ] : NULL;
    M_ASSERT( canonical_triangle );
    return canonical_triangle;
}

static const front_quad_entry_t *FrontQuadEntryOf( const vec3_t vertices[ 4 ], int32_t side ) {
    front_quad_t front;
    QuadConvertToFront( vertices, side, &front );
    FrontQuadMakeCanonical( &front );
    int32_t index = FrontQuadFind( &front );
    const front_quad_entry_t *canonical_quad = index >= 0 ? &front_quads[ index ] : NULL;
    M_ASSERT( canonical_quad );
    return canonical_quad;
}

// ============================================================================
// Complements
// ============================================================================

int32_t CubeDefsAddFrontQuad( block_def_t *block_def, const front_quad_t *front, int32_t side ) {
    // Rebuilds the quad in cube space from its front form on the given side and appends it to the
    // complement quads; its normal, shade and texture fields stay zero until CubeDefsCreate fills
    // them.
    block_quad_t quad;
    memset( &quad, 0, sizeof( quad ) );
    QuadConvertFromFront( front, side, quad.vertices );
    if ( MArrayAppend( &block_def->complement_quads, &quad ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Adds the shape that fills the rest of a side next to one face of the form. Index -2 fails the
// first assertion, and any other index must lie in the table that is_quad selects.
int32_t CubeDefsAddDual( const front_dual_t *dual, block_def_t *block_def, int32_t side ) {
    M_ASSERT( dual->index >= -1 );
    if ( dual->index == -1 ) {
        return SUCCESS;  // the form's face fills the side alone
    }
    if ( dual->is_quad ) {
        M_ASSERT( IN_ARRAY_RANGE( dual->index, FRONT_QUAD_QTY ) );
        if ( CubeDefsAddFrontQuad( block_def, &front_quads[ dual->index ].shape, side ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // A triangle dual gets only its positions; its uv fields stay zero.
    M_ASSERT( IN_ARRAY_RANGE( dual->index, FRONT_TRIANGLE_QTY ) );
    block_triangle_t triangle;
    memset( &triangle, 0, sizeof( triangle ) );
    vec3_t vertices[ 3 ];
    TriangleConvertFromFront( &front_triangles[ dual->index ].shape, side, vertices );
    for ( int32_t i = 0; i < 3; i++ ) {
        triangle.vertices[ i ].position = vertices[ i ];
    }
    if ( MArrayAppend( &block_def->complement_triangles, &triangle ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Writes the face's side to *out_side, so the caller can mark the sides the form touches. A face
// on a side adds its table dual, and an inner face is added to the complement reversed. Example:
// form 1's top lies at y = 0.5, so it is inner and the complement gets the same quad with the
// opposite winding.
int32_t QuadComputeAndAppendComplement( const block_quad_t *quad, block_def_t *block_def, int32_t *out_side ) {
    const vec3_t *v = quad->vertices;
    int32_t side = TriangleGetSide( &v[ 0 ], &v[ 1 ], &v[ 2 ] );
    *out_side = side;
    if ( side == BLOCK_SIDE_INNER ) {
        // The complement sees the same face from the other side: reversed.
        block_quad_t reversed;
        memset( &reversed, 0, sizeof( reversed ) );
        // Swapping V0 with V1 and V2 with V3 reverses the cyclic order and keeps the same four
        // corners.
        reversed.vertices[ 0 ] = v[ 1 ];
        reversed.vertices[ 1 ] = v[ 0 ];
        reversed.vertices[ 2 ] = v[ 3 ];
        reversed.vertices[ 3 ] = v[ 2 ];
        if ( MArrayAppend( &block_def->complement_quads, &reversed ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // A shape missing from front_quads fails the assertion inside FrontQuadEntryOf.
    const front_quad_entry_t *entry = FrontQuadEntryOf( v, side );
    if ( CubeDefsAddDual( &entry->dual, block_def, side ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The triangle counterpart of QuadComputeAndAppendComplement: it writes the side to *out_side,
// appends an inner triangle reversed and adds the dual of a triangle on a side.
int32_t TriangleComputeAndAppendComplement( const block_triangle_t *triangle, block_def_t *block_def,
                                            int32_t *out_side ) {
    vec3_t v[ 3 ] = { triangle->vertices[ 0 ].position, triangle->vertices[ 1 ].position,
                      triangle->vertices[ 2 ].position };
    int32_t side = TriangleGetSide( &v[ 0 ], &v[ 1 ], &v[ 2 ] );
    *out_side = side;
    if ( side == BLOCK_SIDE_INNER ) {
        block_triangle_t reversed;
        memset( &reversed, 0, sizeof( reversed ) );
        // Reversing to V2 V1 V0 turns the winding, so the complement's copy faces the other way.
        reversed.vertices[ 0 ].position = v[ 2 ];
        reversed.vertices[ 1 ].position = v[ 1 ];
        reversed.vertices[ 2 ].position = v[ 0 ];
        if ( MArrayAppend( &block_def->complement_triangles, &reversed ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    const front_triangle_entry_t *entry = FrontTriangleEntryOf( v, side );
    if ( CubeDefsAddDual( &entry->dual, block_def, side ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Appends the whole-side square, front_quads entry 0, on the given side.
int32_t CubeDefsAppendSide( block_def_t *block_def, int32_t side ) {
    if ( CubeDefsAddFrontQuad( block_def, &front_quads[ 0 ].shape, side ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Example: form 0 has one whole-side quad on each side, each with dual -1, so all six sides are
// marked and its complement has no faces. Form 1 touches sides 0, 1, 2, 4 and 5 and has an inner
// top; side 3 is untouched and gets a whole square.
int32_t CubeDefsComputeComplement( block_def_t *block_def ) {
    // Rebuilt from scratch, so computing it twice gives the same faces.
    MArrayEmpty( &block_def->complement_quads );
    MArrayEmpty( &block_def->complement_triangles );
    // One flag per side, set when any face of the form lies on it.
    bool side_marked[ BLOCK_SIDE_QTY ] = { false, false, false, false, false, false };
    int32_t side = 0;
    for ( int32_t i = 0; i < MArraySize( &block_def->quads ); i++ ) {
        const block_quad_t quad = MARRAY_AT( &block_def->quads, block_quad_t, i );  // appends may move storage
        if ( QuadComputeAndAppendComplement( &quad, block_def, &side ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( side != BLOCK_SIDE_INNER ) {
            side_marked[ side ] = true;
        }
    }
    for ( int32_t i = 0; i < MArraySize( &block_def->triangles ); i++ ) {
        const block_triangle_t triangle = MARRAY_AT( &block_def->triangles, block_triangle_t, i );
        if ( TriangleComputeAndAppendComplement( &triangle, block_def, &side ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( side != BLOCK_SIDE_INNER ) {
            side_marked[ side ] = true;
        }
    }
    // A side the form does not touch belongs wholly to the complement.
    for ( int32_t k = 0; k < BLOCK_SIDE_QTY; k++ ) {
        if ( !side_marked[ k ] && CubeDefsAppendSide( block_def, k ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// ============================================================================
// Texture coordinates
// ============================================================================

static vec3_t Vec3Sub( const vec3_t *a, const vec3_t *b ) {
    return { a->x - b->x, a->y - b->y, a->z - b->z };
}

static float Vec3Dot( const vec3_t *a, const vec3_t *b ) {
    return a->x * b->x + a->y * b->y + a->z * b->z;
}

// Square root in double, rounded to float.
static float Vec3Length( const vec3_t *v ) {
    return (float)std::sqrt( (double)Vec3Dot( v, v ) );
}

// Gives each vertex a (u, v) from its position and copies the positions into target. Every input
// is read before any output is written, so source and target may be the same array. Faces flat in
// y, z or x use two coordinates directly; other faces are unrolled from a horizontal edge or laid
// in their own plane.
void TriangleComputeTextureCoordinates( const uv_vertex_t source[ 3 ], uv_vertex_t target[ 3 ] ) {
    vec3_t p[ 3 ] = { source[ 0 ].position, source[ 1 ].position, source[ 2 ].position };
    vec3_t n;
    // The normal sets the mirroring of the flat cases and is the plane axis for faces with no
    // horizontal edge.
    ComputeNormalOfCorners( &p[ 0 ], &p[ 1 ], &p[ 2 ], &n );
    uv_t uv[ 3 ];

    // y is tested first. Example: a top at y = 1 with its normal up maps (x, z) to (x, 1 - z).
    if ( p[ 0 ].y == p[ 1 ].y && p[ 1 ].y == p[ 2 ].y ) {
        // Flat: the texture is laid from above (or below, mirrored).
        M_ASSERT( n.y != 0.0f );
        for ( int32_t i = 0; i < 3; i++ ) {
            uv[ i ] = { p[ i ].x, n.y > 0.0f ? 1.0f - p[ i ].z : p[ i ].z };
        }
    } else if ( p[ 0 ].z == p[ 1 ].z && p[ 1 ].z == p[ 2 ].z ) {
        // Faces flat in z: u follows x when the normal points to +z and runs against x otherwise;
        // v is the height.
        M_ASSERT( n.z != 0.0f );
        for ( int32_t i = 0; i < 3; i++ ) {
            uv[ i ] = { n.z > 0.0f ? p[ i ].x : 1.0f - p[ i ].x, p[ i ].y };
        }
    } else if ( p[ 0 ].x == p[ 1 ].x && p[ 1 ].x == p[ 2 ].x ) {
        // Faces flat in x: u is 1 - z when the normal points to +x and z otherwise; v is again the
        // height.
        M_ASSERT( n.x != 0.0f );
        for ( int32_t i = 0; i < 3; i++ ) {
            uv[ i ] = { n.x > 0.0f ? 1.0f - p[ i ].z : p[ i ].z, p[ i ].y };
        }
    } else {
        float y_min = std::fmin( p[ 0 ].y, std::fmin( p[ 1 ].y, p[ 2 ].y ) );
        float y_max = std::fmax( p[ 0 ].y, std::fmax( p[ 1 ].y, p[ 2 ].y ) );
        // A slope is unrolled from its horizontal edge, so that the texture's
        // rows follow the contour lines and neighbouring slopes line up.
        int32_t o = -1;
        // o and a are the ends of the horizontal edge and the third corner is t; lowest records
        // whether that edge is at the bottom.
        int32_t a = -1;
        bool lowest = false;
        // A bottom edge is preferred: the loop stops at the first consecutive pair of corners both
        // at y_min, with a the first of the pair and o the second.
        for ( int32_t i = 0; i < 3 && o < 0; i++ ) {
            int32_t j = ( i + 1 ) % 3;
            if ( p[ i ].y == y_min && p[ j ].y == y_min ) {
                a = i;
                o = j;
                lowest = true;
            }
        }
        // Runs only when there is no bottom edge: the first pair at y_max, with o the first of the
        // pair and a the second.
        for ( int32_t i = 0; i < 3 && o < 0; i++ ) {
            int32_t j = ( i + 1 ) % 3;
            if ( p[ i ].y == y_max && p[ j ].y == y_max ) {
                o = i;
                a = j;
            }
        }
        if ( o >= 0 ) {
            // The three indices sum to 0 + 1 + 2 = 3, so this is the corner that is not on the
            // edge.
            int32_t t = 3 - o - a;
            vec3_t e = Vec3Sub( &p[ a ], &p[ o ] );
            vec3_t f = Vec3Sub( &p[ t ], &p[ o ] );
            float length = Vec3Length( &e );
            vec3_t fe = Vec3Cross( &f, &e );
            // h is the distance from the third corner to the edge's line, |f x e| / |e|, so v
            // measures length along the slope rather than height. Example: for p0 (0,0,0), p1
            // (1,0,0), p2 (0,1,1) the bottom edge gives a = 0, o = 1, t = 2, e = (-1,0,0), f =
            // (-1,1,1), along = 1, s = 0 and h = sqrt 2, so u is 0, 1, 1 for p1, p0, p2 and v is
            // 0, 0, about 1.414.
            float h = (float)std::sqrt( (double)( Vec3Dot( &fe, &fe ) / Vec3Dot( &e, &e ) ) );
            vec3_t e_unit = { e.x / length, e.y / length, e.z / length };
            // Where the third corner's foot falls along the edge, measured from o.
            float along = Vec3Dot( &e_unit, &f );
            // When the third corner lies before o along the edge, every u is shifted by -along so
            // that none is negative.
            float s = along < 0.0f ? -along : 0.0f;
            uv[ o ].u = s;
            uv[ a ].u = s + length;
            uv[ t ].u = s + along;
            if ( lowest ) {
                uv[ o ].v = uv[ a ].v = y_min;
                uv[ t ].v = y_min + h;
            } else {
                // A top edge hangs the texture down from y_max by the same slope length.
                uv[ o ].v = uv[ a ].v = y_max;
                uv[ t ].v = y_max - h;
            }
        } else {
            // No horizontal edge: lay the texture in the triangle's own plane.
            vec3_t d1 = Vec3Sub( &p[ 1 ], &p[ 0 ] );
            // Here every pair of corners differs in y. axis_a runs along the first edge and axis_b
            // lies in the plane at right angles to it, so the corners get coordinates in the
            // triangle's own plane, with p0 at the origin.
            vec3_t d2 = Vec3Sub( &p[ 2 ], &p[ 0 ] );
            float length = Vec3Length( &d1 );
            vec3_t axis_a = { d1.x / length, d1.y / length, d1.z / length };
            vec3_t axis_b = Vec3Cross( &axis_a, &n );
            // The third components measure distance out of the plane, and the assertion below
            // expects both to be near zero.
            vec3_t t2 = { Vec3Dot( &axis_a, &d1 ), Vec3Dot( &axis_b, &d1 ), Vec3Dot( &n, &d1 ) };
            vec3_t t3 = { Vec3Dot( &axis_a, &d2 ), Vec3Dot( &axis_b, &d2 ), Vec3Dot( &n, &d2 ) };
            M_ASSERT( ABS( t2.z ) < 0.0001f && ABS( t3.z ) < 0.0001f );
            uv[ 0 ] = { 0.0f, 0.0f };
            // axis_b is at right angles to d1, so t2.y is about 0 and the first edge lies along u
            // with length |d1|.
            uv[ 1 ] = { t2.x, t2.y };
            uv[ 2 ] = { t3.x, t3.y };
        }
    }
    for ( int32_t i = 0; i < 3; i++ ) {
        target[ i ].u = uv[ i ].u;
        target[ i ].v = uv[ i ].v;
        target[ i ].position = p[ i ];
    }
}

// Textures one triangle of the quad that holds a horizontal edge with
// TriangleComputeTextureCoordinates, then gives the fourth corner the (u, v) of the same affine
// combination that gives its position.
void QuadComputeTextureCoordinates( block_quad_t *quad ) {
    const vec3_t *v = quad->vertices;
    float y_min = v[ 0 ].y;
    float y_max = v[ 0 ].y;
    for ( int32_t i = 1; i < 4; i++ ) {
        y_min = std::fmin( y_min, v[ i ].y );
        y_max = std::fmax( y_max, v[ i ].y );
    }
    // Counting the corners at each extreme shows whether the bottom or the top has an edge; the
    // bottom is preferred, as in the triangle code.
    int32_t count_min = 0;
    int32_t count_max = 0;
    for ( int32_t i = 0; i < 4; i++ ) {
        count_min += v[ i ].y == y_min ? 1 : 0;
        count_max += v[ i ].y == y_max ? 1 : 0;
    }
    // At least one extreme level must be shared by two corners; otherwise the quad has no
    // horizontal edge to unroll from.
    M_ASSERT( count_max > 1 || count_min > 1 );
    float level = count_min > 1 ? y_min : y_max;
    bool on_edge[ 4 ];
    for ( int32_t i = 0; i < 4; i++ ) {
        on_edge[ i ] = v[ i ].y == level;
    }

    // The textured triangle (corners c0, c1, c2 of the quad) and the corner R
    // extrapolated from it through its middle corner Q.
    int32_t c[ 3 ];
    int32_t r;
    // An edge at the level on V0–V1 or V1–V2 lies in triangle V0 V1 V2. Otherwise it is V2–V3 or
    // V3–V0, which lies in V2 V3 V0. Either way the extrapolated corner is the one left out, and
    // the triangle keeps the quad's winding.
    if ( ( on_edge[ 0 ] && on_edge[ 1 ] ) || ( on_edge[ 1 ] && on_edge[ 2 ] ) ) {
        c[ 0 ] = 0, c[ 1 ] = 1, c[ 2 ] = 2;
        r = 3;
    } else {
        M_ASSERT( on_edge[ 3 ] && ( on_edge[ 0 ] || on_edge[ 2 ] ) );
        c[ 0 ] = 2, c[ 1 ] = 3, c[ 2 ] = 0;
        r = 1;
    }
    uv_vertex_t corners[ 3 ];
    for ( int32_t i = 0; i < 3; i++ ) {
        corners[ i ].u = 0.0f;
        corners[ i ].v = 0.0f;
        corners[ i ].position = v[ c[ i ] ];
    }
    // Called in place on the local corners; the results go back by quad corner index.
    TriangleComputeTextureCoordinates( corners, corners );
    for ( int32_t i = 0; i < 3; i++ ) {
        quad->uv[ c[ i ] ] = { corners[ i ].u, corners[ i ].v };
    }

    // R in the skewed frame of the edges from Q towards V0 and V2.
    int32_t q = c[ 1 ];
    // e and w are the edges from Q to V2 and to V0. m is w with its part along e removed, so e and
    // m are at right angles and the solve below needs no matrix.
    vec3_t e = Vec3Sub( &v[ 2 ], &v[ q ] );
    float j = Vec3Dot( &e, &e );
    vec3_t w = Vec3Sub( &v[ 0 ], &v[ q ] );
    float k = Vec3Dot( &w, &e ) / j;
    vec3_t m = { w.x - k * e.x, w.y - k * e.y, w.z - k * e.z };
    vec3_t d = Vec3Sub( &v[ r ], &v[ q ] );
    // Writes d = R - Q as alpha (V0 - Q) + beta (V2 - Q): alpha comes from the part of d along m,
    // and beta from the part along e less what alpha's w adds along e. For a flat parallelogram R
    // = V0 + V2 - Q, so alpha = beta = 1 and R's uv is uv0 + uv2 - uvQ.
    float alpha = Vec3Dot( &d, &m ) / Vec3Dot( &m, &m );
    float beta = Vec3Dot( &d, &e ) / j - k * alpha;
    // q is 1 or 3 and r is the other of the two, so uv[q] is never the entry being written.
    const uv_t uq = quad->uv[ q ];
    quad->uv[ r ].u = uq.u + alpha * ( quad->uv[ 0 ].u - uq.u ) + beta * ( quad->uv[ 2 ].u - uq.u );
    quad->uv[ r ].v = uq.v + alpha * ( quad->uv[ 0 ].v - uq.v ) + beta * ( quad->uv[ 2 ].v - uq.v );
}

// ============================================================================
// Side masks and covered-by tables
// ============================================================================

void TriangleComputeSideMask( block_def_t *block_def, int32_t side ) {
    // Builds the 40-bit mask of what the form covers on one side by or-ing the table mask of each
    // face shape lying there, then stores the rest of the side as the complement's mask.
    uint64_t mask = 0;
    // Only faces on exactly this side count; inner faces add nothing.
    for ( int32_t i = 0; i < MArraySize( &block_def->quads ); i++ ) {
        const vec3_t *v = MARRAY_AT( &block_def->quads, block_quad_t, i ).vertices;
        if ( TriangleGetSide( &v[ 0 ], &v[ 1 ], &v[ 2 ] ) != side ) {
            continue;
        }
        // The masks are kept per triangle, so a quad is split along V0–V2 into two triangles whose
        // masks are or-ed together.
        const vec3_t halves[ 2 ][ 3 ] = { { v[ 0 ], v[ 1 ], v[ 2 ] }, { v[ 2 ], v[ 3 ], v[ 0 ] } };
        for ( int32_t h = 0; h < 2; h++ ) {
            const front_triangle_entry_t *entry = FrontTriangleEntryOf( halves[ h ], side );
            // Pointer subtraction turns the entry back into its table index.
            mask |= FrontTriangleMask( (int32_t)( entry - front_triangles ) );
        }
    }
    for ( int32_t i = 0; i < MArraySize( &block_def->triangles ); i++ ) {
        const block_triangle_t *triangle = &MARRAY_AT( &block_def->triangles, block_triangle_t, i );
        const vec3_t v[ 3 ] = { triangle->vertices[ 0 ].position, triangle->vertices[ 1 ].position,
                                triangle->vertices[ 2 ].position };
        if ( TriangleGetSide( &v[ 0 ], &v[ 1 ], &v[ 2 ] ) != side ) {
            continue;
        }
        const front_triangle_entry_t *entry = FrontTriangleEntryOf( v, side );
        mask |= FrontTriangleMask( (int32_t)( entry - front_triangles ) );
    }
    block_def->side_masks[ side ] = mask;
    // ~mask alone would also set every bit above the side bits; the and keeps only the bits of
    // BLOCK_SIDE_MASK_FULL.
    block_def->complement_side_masks[ side ] = ~mask & BLOCK_SIDE_MASK_FULL;
}

// Bit k is set when side k's mask equals BLOCK_SIDE_MASK_FULL exactly.
int32_t SideMasksGetFullSides( const uint64_t masks[ BLOCK_SIDE_QTY ] ) {
    int32_t full_sides = 0;
    for ( int32_t k = 0; k < BLOCK_SIDE_QTY; k++ ) {
        if ( masks[ k ] == BLOCK_SIDE_MASK_FULL ) {
            full_sides |= 1 << k;
        }
    }
    return full_sides;
}

// The neighbour's touching side seen in this side's frame: a left-right mirror
// across the x and z sides, a top-bottom mirror across the y sides.
static uint64_t SideMaskMirror( uint64_t mask, int32_t side ) {
    // Moves whole quarters of a 40-bit side mask. For sides 2 and 3 the upper pair (bits 0 to 19)
    // swaps with the lower pair (bits 20 to 39). For the other sides upper-left swaps with
    // upper-right and lower-left with lower-right. The bits inside a quarter move as one block.
    const uint64_t quarter = 0x3FFull;
    if ( side == 2 || side == 3 ) {
        return ( ( mask & 0xFFFFFull ) << 20 ) | ( ( mask >> 20 ) & 0xFFFFFull );
    }
    return ( ( mask & quarter ) << 10 ) | ( ( mask >> 10 ) & quarter ) | ( ( ( mask >> 20 ) & quarter ) << 30 ) |
           ( ( ( mask >> 30 ) & quarter ) << 20 );
}

// Side k of p counts as covered by q when every bit p sets on side k is also set in q's touching
// side k ^ 1 (0 with 1, 2 with 3, 4 with 5), mirrored into side k's frame. A side on which p sets
// no bits is always covered.
static int32_t SideMasksCovered( const uint64_t p[ BLOCK_SIDE_QTY ], const uint64_t q[ BLOCK_SIDE_QTY ] ) {
    int32_t covered = 0;
    for ( int32_t k = 0; k < BLOCK_SIDE_QTY; k++ ) {
        if ( ( p[ k ] & ~SideMaskMirror( q[ k ^ 1 ], k ) & BLOCK_SIDE_MASK_FULL ) == 0 ) {
            covered |= 1 << k;
        }
    }
    return covered;
}

// p_complement and q_complement each pick a form's own masks or its complement's, which gives the
// four covered-by variants.
int32_t BlockDefComputeCoveredBy( const block_def_t *p, const block_def_t *q, bool p_complement, bool q_complement ) {
    return SideMasksCovered( p_complement ? p->complement_side_masks : p->side_masks,
                             q_complement ? q->complement_side_masks : q->side_masks );
}

// For each ordered pair (p, q) of catalogue forms, stores at index q of p's tables the sides of p
// that q covers: _ff uses both forms, _fc uses q's complement, _cf uses p's complement and _cc
// uses both complements. Every form's side masks must be ready first, and each table set costs
// nb_forms squared entries.
int32_t CubeDefsInitCoveredBy( void ) {
    int32_t nb_forms = MArraySize( &app.blocks );
    for ( int32_t pi = 0; pi < nb_forms; pi++ ) {
        block_def_t *p = &MARRAY_AT( &app.blocks, block_def_t, pi );
        // A freshly built form has empty tables, so after these appends each holds exactly
        // nb_forms entries, which are written below by index.
        if ( MArrayAppendManyEmpty( &p->covered_by_ff, nb_forms ) != SUCCESS ||
             MArrayAppendManyEmpty( &p->covered_by_fc, nb_forms ) != SUCCESS ||
             MArrayAppendManyEmpty( &p->covered_by_cf, nb_forms ) != SUCCESS ||
             MArrayAppendManyEmpty( &p->covered_by_cc, nb_forms ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // Caches the full sides from the masks TriangleComputeSideMask left, one bit per side.
        p->full_sides = SideMasksGetFullSides( p->side_masks );
        p->complement_full_sides = SideMasksGetFullSides( p->complement_side_masks );
        for ( int32_t qi = 0; qi < nb_forms; qi++ ) {
            const block_def_t *q = &MARRAY_AT( &app.blocks, block_def_t, qi );
            MARRAY_AT( &p->covered_by_ff, int32_t, qi ) = BlockDefComputeCoveredBy( p, q, false, false );
            MARRAY_AT( &p->covered_by_fc, int32_t, qi ) = BlockDefComputeCoveredBy( p, q, false, true );
            MARRAY_AT( &p->covered_by_cf, int32_t, qi ) = BlockDefComputeCoveredBy( p, q, true, false );
            MARRAY_AT( &p->covered_by_cc, int32_t, qi ) = BlockDefComputeCoveredBy( p, q, true, true );
        }
    }
    return SUCCESS;
}

// ============================================================================
// Normals and shades
// ============================================================================

int32_t NormalToAngleIndex( const vec3_t *normal ) {
    // Measures how far a normal leans from straight up: the angle between it and +y in degrees,
    // rounded to the nearest 22.5-degree step. Example: straight up gives 0 and shade 1.0; level
    // gives 90 x 0.044444446 + 0.5 = 4.5, truncated to 4 and shade 0.6; straight down gives 8 and
    // shade 0.4.
    double length = std::sqrt( (double)normal->x * normal->x + (double)normal->y * normal->y +
                               (double)normal->z * normal->z );
    double cosine = (double)normal->y / length;
    // Rounding can push the ratio just past plus or minus 1, which acos does not accept.
    if ( cosine < -1.0 ) {
        cosine = -1.0;
    } else if ( cosine > 1.0 ) {
        cosine = 1.0;
    }
    float angle = (float)( std::acos( cosine ) * 180.0 / QUATERNIONS_PI );
    while ( angle > 360.0f ) {
        angle -= 360.0f;
    }
    while ( angle < 0.0f ) {
        angle += 360.0f;
    }
    int32_t angle_index = (int32_t)( angle * 0.044444446f + 0.5f );  // steps of 22.5 degrees
    if ( angle_index == 16 ) {
        angle_index = 0;
    }
    // The index must select an entry of block_shades.
    M_ASSERT( IN_ARRAY_RANGE( angle_index, SNAPPED_VERTICAL_ANGLE_QTY ) );
    return angle_index;
}

double BlockShadeOfAngleIndex( int32_t angle_index ) {
    M_ASSERT( IN_ARRAY_RANGE( angle_index, SNAPPED_VERTICAL_ANGLE_QTY ) );
    return block_shades[ angle_index ];
}

// Faces on a side are drawn when that side is open; inner faces by how they
// lean, so the mesh builder can ask for tops, steep faces or undersides.
static int32_t BlockDirectionMask( int32_t side, int32_t angle_index ) {
    // A face on a side reports its side's single bit, 1 << side. Inner faces at indices 0 to 2 (up
    // to about 56 degrees from up) count as up, 3 to 5 as steep and 6 to 8 as down.
    if ( side != BLOCK_SIDE_INNER ) {
        return 1 << side;
    }
    if ( angle_index <= 2 ) {
        return BLOCK_DIRECTION_INNER_UP;
    }
    if ( angle_index <= 5 ) {
        return BLOCK_DIRECTION_INNER_STEEP;
    }
    return BLOCK_DIRECTION_INNER_DOWN;
}

// Normal, shade and direction come from the first three corners only; the fourth is not read.
void QuadComputeNormalAndShade( block_quad_t *quad ) {
    const vec3_t *v = quad->vertices;
    ComputeNormalOfCorners( &v[ 0 ], &v[ 1 ], &v[ 2 ], &quad->normal );
    int32_t angle_index = NormalToAngleIndex( &quad->normal );
    quad->shade = block_shades[ angle_index ];
    quad->direction_mask = BlockDirectionMask( TriangleGetSide( &v[ 0 ], &v[ 1 ], &v[ 2 ] ), angle_index );
}

// The triangle counterpart, reading only the positions.
void TriangleComputeNormalAndShade( block_triangle_t *triangle ) {
    const vec3_t *p0 = &triangle->vertices[ 0 ].position;
    const vec3_t *p1 = &triangle->vertices[ 1 ].position;
    const vec3_t *p2 = &triangle->vertices[ 2 ].position;
    ComputeNormalOfCorners( p0, p1, p2, &triangle->normal );
    int32_t angle_index = NormalToAngleIndex( &triangle->normal );
    triangle->shade = block_shades[ angle_index ];
    triangle->direction_mask = BlockDirectionMask( TriangleGetSide( p0, p1, p2 ), angle_index );
}

// ============================================================================
// Deriving forms
// ============================================================================

// Transforms land a hair off the grid; every coordinate of a form is 0, 1/2
// or 1, so anything farther off means a wrong transform.
static float BlockDefSnapCoordinate( float value ) {
    // Example: 0.9999999 becomes 1 and -4e-8 becomes 0.
    if ( value >= -0.01f && value <= 0.01f ) {
        return 0.0f;
    }
    if ( value >= 0.49f && value <= 0.51f ) {
        return 0.5f;
    }
    M_ASSERT( value >= 0.99f && value <= 1.01f );
    return 1.0f;
}

// Turns a point of the unit cube about the cube's centre: it mirrors first (bit 0 x, 1 y, 2 z),
// then applies the yaw about y, then tilts about x, or for tilt 4 and 5 turns a quarter either way
// about z, and snaps the result to the half grid. Example: (1, 0, 0) with yaw 0, tilt 1 and no
// mirror is centred to (0.5, -0.5, -0.5); z2 = -0.5 + 0.5 = 0 and y2 = 0.5 + 0.5 = 1, which gives
// (1, 1, 0).
void BlockDefVec3Snap( vec3_t *point, int32_t yaw, int32_t tilt, int32_t mirror_flags ) {
    float cx = point->x - 0.5f;
    float cy = point->y - 0.5f;
    float cz = point->z - 0.5f;
    if ( mirror_flags & 1 ) {
        cx = -cx;
    }
    if ( mirror_flags & 2 ) {
        cy = -cy;
    }
    if ( mirror_flags & 4 ) {
        cz = -cz;
    }
    // In float, sin and cos of whole quarter turns come out slightly away from 0 and 1, which is
    // why the results are snapped.
    float theta = (float)yaw * QUARTER_TURN;
    float s = (float)std::sin( (double)theta );
    float c = (float)std::cos( (double)theta );
    float x1 = c * cx - s * cz + 0.5f;
    float z1 = s * cx + c * cz + 0.5f;
    float x2;
    float y2;
    float z2;
    // Tilt 4 turns a quarter one way and tilt 5 the other way about z, mixing x and y.
    if ( tilt == 4 || tilt == 5 ) {
        float phi = tilt == 4 ? QUARTER_TURN : -QUARTER_TURN;
        float sp = (float)std::sin( (double)phi );
        float cp = (float)std::cos( (double)phi );
        x2 = cp * ( x1 - 0.5f ) - sp * cy + 0.5f;
        y2 = sp * ( x1 - 0.5f ) + cp * cy;
        z2 = z1;
    } else {
        // Tilt 0 to 3 turns that many quarters about x, mixing z and y; tilt 0 leaves the point as
        // it is.
        float phi = (float)tilt * QUARTER_TURN;
        float sp = (float)std::sin( (double)phi );
        float cp = (float)std::cos( (double)phi );
        z2 = cp * ( z1 - 0.5f ) + sp * cy + 0.5f;
        y2 = cp * cy - sp * ( z1 - 0.5f );
        x2 = x1;
    }
    // cy was centred; x and z already had 0.5 added back.
    y2 = y2 + 0.5f;
    point->x = BlockDefSnapCoordinate( x2 );
    point->y = BlockDefSnapCoordinate( y2 );
    point->z = BlockDefSnapCoordinate( z2 );
}

// An odd number of mirrored axes reverses handedness; an even number amounts to a rotation and
// keeps the winding.
static bool BlockDefMirrorFlipsWinding( int32_t mirror_flags ) {
    int32_t bits = ( mirror_flags & 1 ) + ( ( mirror_flags >> 1 ) & 1 ) + ( ( mirror_flags >> 2 ) & 1 );
    return ( bits & 1 ) != 0;
}

// Fills target with source's faces moved by BlockDefVec3Snap. Envelopes, masks and full sides are
// left as they were in target, and CubeDefsCreate recomputes them for every form afterwards; the
// caller builds the complement.
int32_t BlockDefExtend( block_def_t *target, const block_def_t *source, int32_t yaw, int32_t tilt,
                        int32_t mirror_flags ) {
    // Empties all eight arrays, which also clears complement faces and covered-by entries left
    // from an earlier use of a scratch form.
    BlockDefEmpty( target );
    if ( MArrayCopy( &target->quads, &source->quads ) != SUCCESS ||
         MArrayCopy( &target->triangles, &source->triangles ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    bool flip = BlockDefMirrorFlipsWinding( mirror_flags );
    for ( int32_t i = 0; i < MArraySize( &target->quads ); i++ ) {
        block_quad_t *quad = &MARRAY_AT( &target->quads, block_quad_t, i );
        for ( int32_t k = 0; k < 4; k++ ) {
            BlockDefVec3Snap( &quad->vertices[ k ], yaw, tilt, mirror_flags );
        }
        if ( flip ) {
            // A mirror turns the solid inside out; swapping restores clockwise.
            vec3_t swap = quad->vertices[ 1 ];
            quad->vertices[ 1 ] = quad->vertices[ 3 ];
            quad->vertices[ 3 ] = swap;
        }
    }
    for ( int32_t i = 0; i < MArraySize( &target->triangles ); i++ ) {
        block_triangle_t *triangle = &MARRAY_AT( &target->triangles, block_triangle_t, i );
        for ( int32_t k = 0; k < 3; k++ ) {
            BlockDefVec3Snap( &triangle->vertices[ k ].position, yaw, tilt, mirror_flags );
        }
        // Swapping V1 and V2 reverses a triangle's order for the same reason.
        if ( flip ) {
            vec3_t swap = triangle->vertices[ 1 ].position;
            triangle->vertices[ 1 ].position = triangle->vertices[ 2 ].position;
            triangle->vertices[ 2 ].position = swap;
        }
    }
    // A derived form has no base row; the self-check requires NULL here, and serialization writes
    // it as -1.
    target->corner_heights = NULL;
    target->placement_forms = NULL;
    // Clears bits 0 and 1, which the self-check requires of derived forms; AdjustCombinedForm may
    // then add the complement bits.
    target->properties_t1 = source->properties_t1 & ~3;
    target->form_a = source->form_a;
    target->form_b = source->form_b;
    target->nb_quarters = source->nb_quarters;
    return SUCCESS;
}

// A squared distance under 1e-4, so points within 0.01 of each other match.
static bool Vec3Near( const vec3_t *a, const vec3_t *b ) {
    vec3_t d = Vec3Sub( a, b );
    return Vec3Dot( &d, &d ) < 1e-4f;
}

// Every vertex of a must have some near vertex in b, in any order. The strides let it read plain
// vec3_t arrays and uv_vertex_t arrays alike.
static bool VerticesMatch( const vec3_t *a, const vec3_t *b, int32_t count, int32_t stride_a, int32_t stride_b ) {
    for ( int32_t i = 0; i < count; i++ ) {
        const vec3_t *va = (const vec3_t *)( (const uint8_t *)a + (size_t)i * stride_a );
        bool found = false;
        for ( int32_t j = 0; j < count && !found; j++ ) {
            found = Vec3Near( va, (const vec3_t *)( (const uint8_t *)b + (size_t)j * stride_b ) );
        }
        if ( !found ) {
            return false;
        }
    }
    return true;
}

bool QuadVerticesMatch( const block_quad_t *a, const block_quad_t *b ) {
    return VerticesMatch( a->vertices, b->vertices, 4, sizeof( vec3_t ), sizeof( vec3_t ) );
}

bool TriangleVerticesMatch( const block_triangle_t *a, const block_triangle_t *b ) {
    return VerticesMatch( &a->vertices[ 0 ].position, &b->vertices[ 0 ].position, 3, sizeof( uv_vertex_t ),
                          sizeof( uv_vertex_t ) );
}

// Requires equal face counts and, for each face of a, a face of b with the same corners, whatever
// their order or winding. This is how a transformed form is recognised among the catalogue's forms
// and complements.
bool BlockDefFacesMatch( const MArray *quads_a, const MArray *triangles_a, const MArray *quads_b,
                         const MArray *triangles_b ) {
    int32_t nb_quads = MArraySize( quads_a );
    int32_t nb_triangles = MArraySize( triangles_a );
    if ( nb_quads != MArraySize( quads_b ) || nb_triangles != MArraySize( triangles_b ) ) {
        return false;
    }
    for ( int32_t i = 0; i < nb_quads; i++ ) {
        const block_quad_t *qa = &MARRAY_AT( quads_a, block_quad_t, i );
        bool found = false;
        for ( int32_t j = 0; j < nb_quads && !found; j++ ) {
            found = QuadVerticesMatch( qa, &MARRAY_AT( quads_b, block_quad_t, j ) );
        }
        if ( !found ) {
            return false;
        }
    }
    for ( int32_t i = 0; i < nb_triangles; i++ ) {
        const block_triangle_t *ta = &MARRAY_AT( triangles_a, block_triangle_t, i );
        bool found = false;
        for ( int32_t j = 0; j < nb_triangles && !found; j++ ) {
            found = TriangleVerticesMatch( ta, &MARRAY_AT( triangles_b, block_triangle_t, j ) );
        }
        if ( !found ) {
            return false;
        }
    }
    return true;
}

// Scans the catalogue in index order, testing each form and then its complement, and returns the
// first hit, so within one index the form's own faces win. Only forms appended so far are
// searched, and -1 means none matched.
int32_t CubeDefsFindMatchingForm( const block_def_t *candidate, bool *is_complement ) {
    for ( int32_t i = 0; i < MArraySize( &app.blocks ); i++ ) {
        const block_def_t *form = &MARRAY_AT( &app.blocks, block_def_t, i );
        if ( BlockDefFacesMatch( &candidate->quads, &candidate->triangles, &form->quads, &form->triangles ) ) {
            *is_complement = false;
            return i;
        }
        if ( BlockDefFacesMatch( &candidate->quads, &candidate->triangles, &form->complement_quads,
                                 &form->complement_triangles ) ) {
            *is_complement = true;
            return i;
        }
    }
    return -1;
}

// Transforms component `form` into scratch and finds which catalogue form, or complement, it turns
// into. scratch must not be the form being built, because BlockDefExtend empties it.
int32_t FindExtendedForm( int32_t form, int32_t yaw, int32_t tilt, int32_t mirror_flags, block_def_t *scratch,
                          int16_t *out_form, bool *out_is_complement ) {
    M_ASSERT( IN_ARRAY_RANGE( form, MArraySize( &app.blocks ) ) );
    if ( BlockDefExtend( scratch, &MARRAY_AT( &app.blocks, block_def_t, form ), yaw, tilt, mirror_flags ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    bool is_complement = false;
    int32_t match = CubeDefsFindMatchingForm( scratch, &is_complement );
    // Every transformed component must already be a catalogue form or the complement of one.
    M_ASSERT( match != -1 );
    *out_form = (int16_t)match;
    *out_is_complement = is_complement;
    return SUCCESS;
}

int32_t AdjustCombinedForm( block_def_t *block_def, int32_t yaw, int32_t tilt, int32_t mirror_flags,
                            block_def_t *scratch ) {
    // Only intersection and union forms name components; any other form must have no property bits
    // at all.
    if ( ( block_def->properties_t1 & ( C3_PROP_INTERSECTION | C3_PROP_UNION ) ) == 0 ) {
        M_ASSERT( block_def->properties_t1 == C3_PROP_NONE );
        return SUCCESS;
    }
    int16_t form = 0;
    bool is_complement = false;
    // Both components get the same turn and mirror as the combined form. is_complement is
    // rewritten by each call, and a component that lands on a complement sets its bit.
    if ( FindExtendedForm( block_def->form_a, yaw, tilt, mirror_flags, scratch, &form, &is_complement ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    block_def->form_a = form;
    if ( is_complement ) {
        block_def->properties_t1 |= C3_PROP_A_IS_COMPLEMENT;
    }
    if ( FindExtendedForm( block_def->form_b, yaw, tilt, mirror_flags, scratch, &form, &is_complement ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    block_def->form_b = form;
    if ( is_complement ) {
        block_def->properties_t1 |= C3_PROP_B_IS_COMPLEMENT;
    }
    return SUCCESS;
}

// Appends one form per derived_forms row after the base forms, so row k becomes form 46 + k. Stops
// at the first failure and always destroys both scratch forms.
int32_t CubeDefsExtend( void ) {
    // scratch[0] holds the form being derived; scratch[1] is the work space FindExtendedForm
    // overwrites for each component.
    block_def_t scratch[ 2 ];
    block_def_tInit( &scratch[ 0 ] );
    block_def_tInit( &scratch[ 1 ] );
    block_def_tCreate( &scratch[ 0 ] );
    block_def_tCreate( &scratch[ 1 ] );
    int32_t result = SUCCESS;
    // In order: a later row's components may be forms appended by earlier rows.
    for ( int32_t k = 0; k < CUBE_DEFS_EXTENDED_QTY && result == SUCCESS; k++ ) {
        const derived_form_row_t *row = &derived_forms[ k ];
        // The order is: move the faces, set the component references, build the complement from
        // the moved faces, then append.
        if ( BlockDefExtend( &scratch[ 0 ], &MARRAY_AT( &app.blocks, block_def_t, row->source ), row->yaw, row->tilt,
                             row->mirror_flags ) != SUCCESS ||
             AdjustCombinedForm( &scratch[ 0 ], row->yaw, row->tilt, row->mirror_flags, &scratch[ 1 ] ) != SUCCESS ||
             CubeDefsComputeComplement( &scratch[ 0 ] ) != SUCCESS ||
             MArrayAppend( &app.blocks, &scratch[ 0 ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            result = 1;
        }
    }
    block_def_tDestroy( &scratch[ 0 ] );
    block_def_tDestroy( &scratch[ 1 ] );
    return result;
}

// ============================================================================
// Building the catalogue
// ============================================================================

static float BlockDefParseCoordinate( char c ) {
    // In face texts '0' is 0, 'h' is one half and '1' is one.
    M_ASSERT( c == '0' || c == 'h' || c == '1' );
    return c == '0' ? 0.0f : ( c == 'h' ? 0.5f : 1.0f );
}

// Reads the next "xyz" group of a face text; *at moves past it.
static vec3_t BlockDefParseVertex( const char *text, int32_t *at ) {
    // Any number of spaces may come before a group. The group itself is exactly three characters,
    // read without checking for the end of the text.
    while ( text[ *at ] == ' ' ) {
        ( *at )++;
    }
    vec3_t v;
    v.x = BlockDefParseCoordinate( text[ *at ] );
    v.y = BlockDefParseCoordinate( text[ *at + 1 ] );
    v.z = BlockDefParseCoordinate( text[ *at + 2 ] );
    *at += 3;
    return v;
}

// Appends the faces of one base form from its face text.
static int32_t BlockDefAppendBaseFaces( block_def_t *block_def, const char *text ) {
    // Parses 'Q' groups of four vertices and 'T' groups of three, separated by spaces and
    // semicolons. The text must end right after a vertex: trailing separators would make the kind
    // read the terminating NUL and fail the assertion.
    int32_t at = 0;
    while ( text[ at ] != '\0' ) {
        while ( text[ at ] == ' ' || text[ at ] == ';' ) {
            at++;
        }
        char kind = text[ at++ ];
        M_ASSERT( kind == 'Q' || kind == 'T' );
        if ( kind == 'Q' ) {
            block_quad_t quad;
            memset( &quad, 0, sizeof( quad ) );
            for ( int32_t k = 0; k < 4; k++ ) {
                quad.vertices[ k ] = BlockDefParseVertex( text, &at );
            }
            // The vertex order of the text is kept, so its clockwise winding becomes the face's
            // winding.
            if ( MArrayAppend( &block_def->quads, &quad ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        } else {
            block_triangle_t triangle;
            memset( &triangle, 0, sizeof( triangle ) );
            for ( int32_t k = 0; k < 3; k++ ) {
                triangle.vertices[ k ].position = BlockDefParseVertex( text, &at );
            }
            if ( MArrayAppend( &block_def->triangles, &triangle ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    return SUCCESS;
}

// Fills the base slots from the static tables in row order and builds each base form's complement
// at once. Derived forms read these faces, and the self-check reads these rows back.
static int32_t CubeDefsCreateBaseForms( void ) {
    if ( MArrayAppendManyEmpty( &app.blocks, CUBE_DEFS_BASE_QTY ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < CUBE_DEFS_BASE_QTY; i++ ) {
        block_def_t *block_def = &MARRAY_AT( &app.blocks, block_def_t, i );
        const base_form_row_t *row = &base_forms[ i ];
        if ( BlockDefAppendBaseFaces( block_def, base_form_faces[ i ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // Catches a face text that disagrees with its row's face counts.
        M_ASSERT( MArraySize( &block_def->quads ) == row->nb_quads );
        M_ASSERT( MArraySize( &block_def->triangles ) == row->nb_triangles );
        // Points into the static row rather than copying it; serialization stores the row number
        // and the self-check compares the address.
        block_def->corner_heights = row->corner_heights;
        block_def->properties_t1 = row->properties_t1;
        block_def->form_a = (int16_t)row->form_a;
        block_def->form_b = (int16_t)row->form_b;
        block_def->nb_quarters = (uint8_t)row->nb_quarters;
        block_def->placement_forms = row->placement_forms;
        if ( CubeDefsComputeComplement( block_def ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Gives coordinates to both the form's faces and its complement's.
static void BlockDefComputeTextureCoordinates( block_def_t *block_def ) {
    MArray *quad_sets[ 2 ] = { &block_def->quads, &block_def->complement_quads };
    MArray *triangle_sets[ 2 ] = { &block_def->triangles, &block_def->complement_triangles };
    for ( int32_t set = 0; set < 2; set++ ) {
        for ( int32_t i = 0; i < MArraySize( quad_sets[ set ] ); i++ ) {
            QuadComputeTextureCoordinates( &MARRAY_AT( quad_sets[ set ], block_quad_t, i ) );
        }
        for ( int32_t i = 0; i < MArraySize( triangle_sets[ set ] ); i++ ) {
            block_triangle_t *triangle = &MARRAY_AT( triangle_sets[ set ], block_triangle_t, i );
            // Source and target are the same vertices, which TriangleComputeTextureCoordinates
            // allows.
            TriangleComputeTextureCoordinates( triangle->vertices, triangle->vertices );
        }
    }
}

static void BlockDefComputeNormalsAndShades( block_def_t *block_def ) {
    MArray *quad_sets[ 2 ] = { &block_def->quads, &block_def->complement_quads };
    MArray *triangle_sets[ 2 ] = { &block_def->triangles, &block_def->complement_triangles };
    for ( int32_t set = 0; set < 2; set++ ) {
        for ( int32_t i = 0; i < MArraySize( quad_sets[ set ] ); i++ ) {
            QuadComputeNormalAndShade( &MARRAY_AT( quad_sets[ set ], block_quad_t, i ) );
        }
        for ( int32_t i = 0; i < MArraySize( triangle_sets[ set ] ); i++ ) {
            TriangleComputeNormalAndShade( &MARRAY_AT( triangle_sets[ set ], block_triangle_t, i ) );
        }
    }
}

// Builds the whole catalogue. Every form must exist before the per-form passes run, and every
// form's side masks must exist before the covered-by tables pair them; normals, shades and
// envelopes come last. On failure the catalogue is destroyed and 1 is returned.
int32_t CubeDefsCreate( void ) {
    // Built once per start-up; a second build would leak the first.
    M_ASSERT( app.blocks.elements == NULL && app.blocks.nb_elements == 0 );
    // The catalogue is registered with the block_def_t operations defined above.
    MArrayCreate( &app.blocks, sizeof( block_def_t ), &block_def_t_class_methods );
    // Room for every form at once: derived forms are appended while pointers
    // to earlier forms are in use.
    if ( MArraySetSize( &app.blocks, CUBE_DEFS_QTY ) != SUCCESS || CubeDefsCreateBaseForms() != SUCCESS ||
         CubeDefsExtend() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        // Leaves app.blocks reset, so the assertion at the top holds for another attempt.
        CubeDefsDestroy();
        return 1;
    }
    // The base forms plus one per derived row must come to exactly CUBE_DEFS_QTY.
    M_ASSERT( MArraySize( &app.blocks ) == CUBE_DEFS_QTY );
    for ( int32_t i = 0; i < CUBE_DEFS_QTY; i++ ) {
        BlockDefComputeTextureCoordinates( &MARRAY_AT( &app.blocks, block_def_t, i ) );
    }
    for ( int32_t i = 0; i < CUBE_DEFS_QTY; i++ ) {
        block_def_t *block_def = &MARRAY_AT( &app.blocks, block_def_t, i );
        for ( int32_t side = 0; side < BLOCK_SIDE_QTY; side++ ) {
            TriangleComputeSideMask( block_def, side );
        }
    }
    if ( CubeDefsInitCoveredBy() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        CubeDefsDestroy();
        return 1;
    }
    // Normals and shades also go on the complement faces.
    for ( int32_t i = 0; i < CUBE_DEFS_QTY; i++ ) {
        block_def_t *block_def = &MARRAY_AT( &app.blocks, block_def_t, i );
        BlockDefComputeNormalsAndShades( block_def );
        // Each envelope comes from its own face set; the complement's may be empty, as for a whole
        // block.
        envelope_from_faces( &block_def->quads, &block_def->triangles, &block_def->envelope );
        envelope_from_faces( &block_def->complement_quads, &block_def->complement_triangles,
                             &block_def->complement_envelope );
    }
    return SUCCESS;
}

// MArrayInit after the destroy resets the record, so CubeDefsCreate may run again.
void CubeDefsDestroy( void ) {
    MArrayDestroy( &app.blocks );
    MArrayInit( &app.blocks );
}

// The pointer stays valid until CubeDefsDestroy frees the catalogue.
const block_def_t *CubeDefsGet( int32_t form ) {
    M_ASSERT( IN_ARRAY_RANGE( form, MArraySize( &app.blocks ) ) );
    return &MARRAY_AT( &app.blocks, block_def_t, form );
}

// ============================================================================
// Self-check
// ============================================================================

// Appends one problem line; a failure to append still counts as a problem.
static void CubeDefsReport( MString *error, int32_t form, const char *what, int32_t *problems ) {
    ( *problems )++;
    // With error NULL the problem is only counted.
    if ( error != NULL ) {
        MStringPrintf2( false, error, "Block form %d: %s.\n", form, what );
    }
}

// Exact comparison; snapping in BlockDefVec3Snap makes derived coordinates exact.
static bool CoordinateOnGrid( float c ) {
    return c == 0.0f || c == 0.5f || c == 1.0f;
}

static bool Vec3OnGrid( const vec3_t *v ) {
    return CoordinateOnGrid( v->x ) && CoordinateOnGrid( v->y ) && CoordinateOnGrid( v->z );
}

// The structural invariants of an envelope of a closed convex solid made of
// nb_faces faces: limits, twins, face cycles, pairing and Euler's formula.
static const char *EnvelopeCheck( const envelope_t *e, int32_t nb_faces ) {
    // The limits are checked first, so the index checks below cannot read past the arrays.
    // Half-edges come in twin pairs 2k and 2k + 1, found as h ^ 1, so their count must be even.
    if ( e->nb_vertices < 0 || e->nb_vertices > ENVELOPE_VERTEX_MAX_QTY ) {
        return "vertex count out of range";
    }
    if ( e->nb_half_edges < 0 || e->nb_half_edges > ENVELOPE_EDGE_MAX_QTY * 2 || ( e->nb_half_edges & 1 ) != 0 ) {
        return "half-edge count out of range";
    }
    if ( e->nb_faces != nb_faces || e->nb_faces > ENVELOPE_FACE_MAX_QTY ) {
        return "face count differs from the faces";
    }
    // An empty solid, such as the complement of the whole cube, must have no vertices or edges
    // either.
    if ( nb_faces == 0 ) {
        return e->nb_vertices == 0 && e->nb_half_edges == 0 ? NULL : "empty solid with vertices or edges";
    }
    // Each half-edge must use valid indices, continue from where its twin starts and stay on its
    // own face.
    for ( int32_t h = 0; h < e->nb_half_edges; h++ ) {
        const envelope_half_edge_t *half = &e->half_edges[ h ];
        if ( !IN_ARRAY_RANGE( half->origin, e->nb_vertices ) || !IN_ARRAY_RANGE( half->next, e->nb_half_edges ) ||
             !IN_ARRAY_RANGE( half->face_index, e->nb_faces ) ) {
            return "half-edge with a bad vertex, face or successor (an open edge)";
        }
        // The successor starts where this half-edge ends, which is where its twin starts.
        if ( e->half_edges[ half->next ].origin != e->half_edges[ h ^ 1 ].origin ) {
            return "half-edge whose successor does not start at its twin";
        }
        if ( e->half_edges[ half->next ].face_index != half->face_index ) {
            return "face cycle leaves its face";
        }
    }
    for ( int32_t f = 0; f < e->nb_faces; f++ ) {
        const envelope_face_t *face = &e->faces[ f ];
        if ( !IN_ARRAY_RANGE( face->first_half_edge, e->nb_half_edges ) ) {
            return "face without a boundary";
        }
        // Following next exactly nb_face_vertices times must come back to the first half-edge.
        int32_t h = face->first_half_edge;
        for ( int32_t k = 0; k < face->nb_face_vertices; k++ ) {
            h = e->half_edges[ h ].next;
        }
        if ( h != face->first_half_edge ) {
            return "face cycle not as long as the face";
        }
        // Faces are single or come in pairs with opposite normals. In a pair each names the other,
        // and the first has the higher-index opposite.
        if ( face->type == NORMAL_TYPE_SINGLE ) {
            if ( face->opposite != -1 ) {
                return "single face with an opposite";
            }
        } else {
            if ( !IN_ARRAY_RANGE( face->opposite, e->nb_faces ) ) {
                return "paired face without its opposite";
            }
            const envelope_face_t *other = &e->faces[ face->opposite ];
            if ( other->opposite != f || other->normal.x != -face->normal.x || other->normal.y != -face->normal.y ||
                 other->normal.z != -face->normal.z ||
                 ( face->type == NORMAL_TYPE_PAIR_FIRST ) != ( other->type == NORMAL_TYPE_PAIR_SECOND ) ||
                 ( face->type == NORMAL_TYPE_PAIR_FIRST ) != ( face->opposite > f ) ) {
                return "face pair broken";
            }
        }
    }
    // Euler's formula for a closed solid without holes. A cube has 8 vertices, 24 half-edges and 6
    // faces: 8 - 12 + 6 = 2.
    if ( e->nb_vertices - e->nb_half_edges / 2 + e->nb_faces != 2 ) {
        return "not a closed solid (vertices - edges + faces != 2)";
    }
    return NULL;
}

// Checks both face sets of a form: every vertex exactly on the half grid, and every face with a
// direction and a positive shade, which only the last pass of CubeDefsCreate sets.
static void CubeDefsCheckFaces( const block_def_t *b, int32_t form, MString *error, int32_t *problems ) {
    const MArray *quad_sets[ 2 ] = { &b->quads, &b->complement_quads };
    const MArray *triangle_sets[ 2 ] = { &b->triangles, &b->complement_triangles };
    for ( int32_t set = 0; set < 2; set++ ) {
        for ( int32_t i = 0; i < MArraySize( quad_sets[ set ] ); i++ ) {
            const block_quad_t *q = &MARRAY_AT( quad_sets[ set ], block_quad_t, i );
            for ( int32_t k = 0; k < 4; k++ ) {
                if ( !Vec3OnGrid( &q->vertices[ k ] ) ) {
                    CubeDefsReport( error, form, "quad vertex off the half-block grid", problems );
                }
            }
            if ( q->direction_mask == 0 || !( q->shade > 0.0 ) ) {
                CubeDefsReport( error, form, "quad without direction or shade", problems );
            }
        }
        for ( int32_t i = 0; i < MArraySize( triangle_sets[ set ] ); i++ ) {
            const block_triangle_t *t = &MARRAY_AT( triangle_sets[ set ], block_triangle_t, i );
            for ( int32_t k = 0; k < 3; k++ ) {
                if ( !Vec3OnGrid( &t->vertices[ k ].position ) ) {
                    CubeDefsReport( error, form, "triangle vertex off the half-block grid", problems );
                }
            }
            if ( t->direction_mask == 0 || !( t->shade > 0.0 ) ) {
                CubeDefsReport( error, form, "triangle without direction or shade", problems );
            }
        }
    }
}

// Returns 1 when the catalogue passes every check and 0 otherwise, appending one line per problem
// to error when error is not NULL. A catalogue of the wrong size or element size is reported once
// and not walked further.
int32_t CubeDefsSelfCheck( MString *error ) {
    int32_t problems = 0;
    int32_t nb_forms = MArraySize( &app.blocks );
    if ( nb_forms != CUBE_DEFS_QTY || app.blocks.element_size != (int32_t)sizeof( block_def_t ) ) {
        if ( error != NULL ) {
            MStringPrintf2( false, error, "Block catalogue holds %d forms instead of %d.\n", nb_forms, CUBE_DEFS_QTY );
        }
        return 0;
    }
    for ( int32_t form = 0; form < nb_forms; form++ ) {
        const block_def_t *b = &MARRAY_AT( &app.blocks, block_def_t, form );
        int32_t nb_faces = MArraySize( &b->quads ) + MArraySize( &b->triangles );
        int32_t nb_complement_faces = MArraySize( &b->complement_quads ) + MArraySize( &b->complement_triangles );
        // Base forms are compared with their own rows; derived forms with their source form, found
        // through derived_forms[form - 46].
        if ( form < CUBE_DEFS_BASE_QTY ) {
            const base_form_row_t *row = &base_forms[ form ];
            if ( MArraySize( &b->quads ) != row->nb_quads || MArraySize( &b->triangles ) != row->nb_triangles ) {
                CubeDefsReport( error, form, "face counts differ from the base table", &problems );
            }
            if ( b->corner_heights != row->corner_heights || b->placement_forms != row->placement_forms ) {
                CubeDefsReport( error, form, "corner heights or placement forms not from its base row", &problems );
            }
        } else {
            // A derived form must have no base-row pointers and bits 0 and 1 clear, as
            // BlockDefExtend leaves it.
            if ( b->corner_heights != NULL || b->placement_forms != NULL || ( b->properties_t1 & 3 ) != 0 ) {
                CubeDefsReport( error, form, "derived form with corner heights, placement forms or bits 0-1",
                                &problems );
            }
            // Turning and mirroring keep the face count and the quarters.
            const block_def_t *source = &MARRAY_AT( &app.blocks, block_def_t, derived_forms[ form - 46 ].source );
            if ( nb_faces != MArraySize( &source->quads ) + MArraySize( &source->triangles ) ||
                 b->nb_quarters != source->nb_quarters ) {
                CubeDefsReport( error, form, "derived form differs from its source in faces or quarters", &problems );
            }
        }
        if ( nb_faces == 0 ) {
            CubeDefsReport( error, form, "form without faces", &problems );
        }
        if ( b->nb_quarters < 1 || b->nb_quarters > 4 ) {
            CubeDefsReport( error, form, "quarters outside 1 to 4", &problems );
        }
        // Example: form 0 has 4 quarters and, as traced in CubeDefsComputeComplement, an empty
        // complement; every other form must have complement faces.
        if ( ( b->nb_quarters == 4 ) != ( nb_complement_faces == 0 ) ) {
            CubeDefsReport( error, form, "only a whole block may have an empty complement", &problems );
        }
        if ( b->placement_forms != NULL ) {
            for ( int32_t k = 0; k < 4; k++ ) {
                if ( !IN_ARRAY_RANGE( b->placement_forms[ k ], nb_forms ) ) {
                    CubeDefsReport( error, form, "placement form outside the catalogue", &problems );
                }
            }
        }
        // A combined form needs both components in the catalogue; any other form may carry only
        // bits 0 and 1.
        if ( b->properties_t1 & ( C3_PROP_INTERSECTION | C3_PROP_UNION ) ) {
            if ( !IN_ARRAY_RANGE( b->form_a, nb_forms ) || !IN_ARRAY_RANGE( b->form_b, nb_forms ) ) {
                CubeDefsReport( error, form, "combined form with a component outside the catalogue", &problems );
            }
        } else if ( b->properties_t1 & ~3 ) {
            CubeDefsReport( error, form, "component bits on a form that is not combined", &problems );
        }
        CubeDefsCheckFaces( b, form, error, &problems );
        // The envelope's face count must match the face arrays it was built from.
        const char *what = EnvelopeCheck( &b->envelope, nb_faces );
        if ( what != NULL ) {
            CubeDefsReport( error, form, what, &problems );
        }
        what = EnvelopeCheck( &b->complement_envelope, nb_complement_faces );
        if ( what != NULL ) {
            CubeDefsReport( error, form, what, &problems );
        }
        for ( int32_t k = 0; k < BLOCK_SIDE_QTY; k++ ) {
            // The form's masks must stay within the side bits, and each complement mask must be
            // exactly the rest of its side, as TriangleComputeSideMask writes them.
            if ( ( b->side_masks[ k ] & ~BLOCK_SIDE_MASK_FULL ) != 0 ||
                 b->complement_side_masks[ k ] != ( ~b->side_masks[ k ] & BLOCK_SIDE_MASK_FULL ) ) {
                CubeDefsReport( error, form, "side masks and complement masks disagree", &problems );
            }
        }
        if ( b->full_sides != SideMasksGetFullSides( b->side_masks ) ||
             b->complement_full_sides != SideMasksGetFullSides( b->complement_side_masks ) ) {
            CubeDefsReport( error, form, "full sides disagree with the side masks", &problems );
        }
        // Each of the four tables needs one entry per form, as CubeDefsInitCoveredBy sizes them.
        if ( MArraySize( &b->covered_by_ff ) != nb_forms || MArraySize( &b->covered_by_fc ) != nb_forms ||
             MArraySize( &b->covered_by_cf ) != nb_forms || MArraySize( &b->covered_by_cc ) != nb_forms ) {
            CubeDefsReport( error, form, "covered-by tables not one entry per form", &problems );
        }
    }
    // The full cube must cover all six sides itself and leave no full side to its complement.
    const block_def_t *cube = &MARRAY_AT( &app.blocks, block_def_t, FORM_FULL_CUBE );
    if ( cube->full_sides != BLOCK_FULL_SIDES_ALL || cube->complement_full_sides != 0 ) {
        CubeDefsReport( error, FORM_FULL_CUBE, "full cube does not cover all six sides", &problems );
    }
    return problems == 0 ? 1 : 0;
}
