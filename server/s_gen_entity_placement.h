// Standing on the generated terrain, and the block fills of structures.
//
// The placement operations find where an entity stands from the column data
// alone (floors and surface forms of Chunk2d nodes): no 3D chunk is needed.
// They serve the vegetation of new chunks, the first spawn point of a game
// and the return of entities that fell out of the world. A rooted model (a
// tree, a bush, grass) rests on the lowest ground under its footprint and
// sinks a hundredth of a block into it; any other rests on the highest ground
// under its footprint, a hundredth above it.
//
// The fills write boxes of block words (index x + 16 y + 256 z, inclusive
// ranges) for the block groups of structures: a plain fill, a replacement of
// one terrain material, and the slope fills that shape roofs, stairs and
// arches with block forms.
//
// Block word: byte 0 the material of the solid part, byte 1 the form, byte 2
// the material of the rest, byte 3 flags (structures keep the low 4 bits).
#pragma once

#include <cstdint>

#include "cs_ucid.h"

struct Chunk2d;
struct Chunk3d;

// A slope form whose former material keeps the form while the group's
// material fills the rest.
#define SLOPE_FORM_COMPLEMENT 0x8000u
// GetSlopeForm's "leave the cell as it is".
#define SLOPE_FORM_KEEP 0xffffu
#define AXIS_3D_X 0
#define AXIS_3D_Y 1
#define AXIS_3D_Z 2

// The slope variables of a structure's block group, as its fill method sets
// them.
struct block_group_slope_t {
    uint16_t slope_forms[ 2 ];  // A on the slope line, B on the half step
    int32_t run_along_z;        // with mapped_axis y: the run goes along z
    int32_t mapped_axis;        // AXIS_3D_*: the coordinate that rises along the run
    int32_t slope_step;         // +-1 or +-2; the sign sets the run's direction
    int32_t slope_multiplier;   // 1 or 2
    uint8_t solid_below;        // fill below the slope line instead of above
    int32_t replace_mode;       // whole blocks replace only replaced_terrain
    int32_t replaced_terrain;
};

// --- Standing ------------------------------------------------------------------------

// Height of a surface form's top (form <= 41) at (fx, fz) in [0, 1)^2 of the
// block, in blocks: the corner heights interpolated along x, then z, in
// single precision. is_complement must be false.
float BlockFormGetDySimple( int32_t form, float fx, float fz, bool is_complement );
// The same for any surface form: 0 for a whole block, 0.5 for form 1, the
// larger (union) or smaller (intersection) of a combined form's parts; then
// 0.01 lower when sink, else 0.01 higher.
float BlockFormGetDy( int32_t form, float fx, float fz, bool sink );
// The cell height (the column floor >> level, plus whole blocks of the form's
// top and fy) of the point (fx, fz) of the column chunk, which may lie one
// chunk beyond its edges (read from the neighbour). fx, fz become the
// fractions inside the block, fy the fraction of the height. -1 when the
// neighbour is absent.
int32_t GetPositionOnTop2( const Chunk2d *col, float *fx, float *fz, float *fy, bool sink );
// Where an entity of the type and variant, turned by yaw degrees, stands over
// column (subx, subz) of the level-0 column chunk, at (subx + 0.5 + fx,
// subz + 0.5 + fz), its lowest point fy above the ground: position in the
// 3D chunk, and the chunk's index along y as the result.
int32_t GetPositionOnTop( const Chunk2d *col, int32_t entity_type, int32_t model_variant, int32_t subx, float fx,
                          int32_t subz, float fz, float yaw, float fy, float position[ 3 ] );
// Whether the thing stands in the chunk of index cy along y, position filled
// when it does (the same as GetPositionOnTop's); a walk settled elsewhere
// stops early.
bool GetPositionOnTopInChunk( const Chunk2d *col, int32_t entity_type, int32_t model_variant, int32_t subx, float fx,
                              int32_t subz, float fz, float yaw, float fy, int32_t cy, float position[ 3 ] );
// The same for block column (x, z) of the world, the column chunk ordered and
// waited for: the 3D chunk's id and the position in it. Server thread. 0/1.
int32_t GetPositionOnTopGlobal( int32_t entity_type, int32_t model_variant, int32_t x, int32_t z, ucid_t *out_ucid,
                                float position[ 3 ] );
// Stands a new entity on the terrain of column (subx, subz) of chunk (level
// 0; col its column chunk) and creates it there when the surface lies in this
// chunk. *handled is true when the entity was created or belongs to another
// chunk, false when the creation was refused (no entity is left behind). The
// chunk's entity lists must be there: it has its entities layer, or it is the
// chunk whose entities this thread is generating. 0/1.
int32_t PutEntityOnTop( Chunk3d *chunk, const Chunk2d *col, int32_t entity_type, int32_t model_variant, int32_t subx,
                        float fx, int32_t subz, float fz, float yaw, float fy, bool *handled );

// --- Fills ---------------------------------------------------------------------------

// Every cell of the box gets the word; with replace, each terrain byte (0 and
// 2) equal to replaced_terrain becomes the word's byte 0 instead, the form and
// the low flag bits stay and the high flag bits are cleared.
void BlockRangeFill( uint32_t *blocks, int32_t x_lo, int32_t x_hi, int32_t y_lo, int32_t y_hi, int32_t z_lo,
                     int32_t z_hi, int32_t replace, int32_t replaced_terrain, uint32_t word );
// The slope of the group through the box: cell (x, y, z) is cell (x + ox,
// y + oy, z + oz) of the group, whose high corner lies at span_x, span_z.
void BlockRangeFillSlope( uint32_t *blocks, int32_t x_lo, int32_t x_hi, int32_t y_lo, int32_t y_hi, int32_t z_lo,
                          int32_t z_hi, const block_group_slope_t *group, uint8_t material, int32_t ox, int32_t oy,
                          int32_t oz, int32_t span_x, int32_t span_z );
// The form of a group cell: lx, ly, lz from the group's low corner, rx, rz
// from its high corner. SLOPE_FORM_KEEP, 0 (a whole block) or a form.
uint16_t GetSlopeForm( const block_group_slope_t *group, int32_t lx, int32_t ly, int32_t lz, int32_t rx, int32_t rz );
// The same in the run's coordinates: u along the run, v the rising one;
// slope_type 5, 6 or 9.
uint16_t GetSlopeForm2( const block_group_slope_t *group, int32_t u, int32_t v, int32_t slope_type );
