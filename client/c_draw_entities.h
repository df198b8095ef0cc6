// Entity drawing: an entity names a model (its type), a subtype, a rendering
// variant, a position, a rotation and six control values. Its model's
// skeleton poses a model matrix triangle by triangle, and every triangle is
// transformed on the CPU into a geometry container with the texture of the
// entity's variant, so the shader sees only the camera matrix.
//
// Volatile entities (those that move) are rebuilt every frame into the first
// per-frame container and drawn at once. In the first-person view the
// viewer's own entity and the entities linked under it are left out and the
// server's virtual entities are drawn instead. Stable entities are baked into
// their chunk's terrain container by the mesh builder
// (RenderChunkStableEntities, c_stable_renderer.h).
//
// Virtual entity record, 60 bytes as the server sends it (little-endian):
//   0   int32     entity type
//   4   int32     model subtype index
//   8   int32     highlight (1 pulses)
//   12  int32[3]  chunk x, y, z relative to the viewer's chunk
//   24  int32     mipmap level m (0 to 6)
//   28  float[3]  offset inside that chunk
//   40  float     rotation angle, degrees
//   44  float[3]  rotation axis
//   56  int32     rendering variant
//
// Records come from the server: a type outside 1 .. 31, a subtype the model
// lacks, a subtype without textures and a virtual level outside 0 .. 6 are
// skipped and counted (entity_drawing_skipped), with at most one client log
// line per frame. A rendering variant outside 0 .. nb_rendering_variants - 1
// is a fault of the model, not of the entity: the body is drawn with variant
// 0 (its first look) and the type is logged once per run
// (entity_drawing_missing_variants), so a model that lacks a look shows as a
// wrong look, never as a missing body.
#pragma once

#include <atomic>
#include <cstdint>

#include "c_client_model.h"
#include "c_gal.h"
#include "cs_marray.h"
#include "cs_quaternions.h"

#define VIRTUAL_ENTITY_TYPE 0
#define VIRTUAL_ENTITY_SUBTYPE 4
#define VIRTUAL_ENTITY_HIGHLIGHT 8
#define VIRTUAL_ENTITY_CHUNK 12
#define VIRTUAL_ENTITY_LEVEL 24
#define VIRTUAL_ENTITY_OFFSET 28
#define VIRTUAL_ENTITY_ANGLE 40
#define VIRTUAL_ENTITY_AXIS 44
#define VIRTUAL_ENTITY_VARIANT 56
#define VIRTUAL_ENTITY_LEVEL_MAX 6

// Fields of the 92-byte visible entity record (c_monster_list_entry.h) that
// drawing reads.
#define ENTITY_RECORD_ROTATION 12
#define ENTITY_RECORD_CONTROLS 32
#define ENTITY_RECORD_TYPE 56
#define ENTITY_RECORD_SUBTYPE 60
#define ENTITY_RECORD_VIEWER 84
#define ENTITY_RECORD_VARIANT 88

#define ENTITY_DRAWING_SKIPPED_FORMAT \
    "Skipped %d entity record(s) the models cannot draw (type, subtype or level out of range, or no textures).\n"

#define ENTITY_DRAWING_MISSING_VARIANT_FORMAT \
    "The model of entity type %d (%s) lacks a rendering variant the server sent: drawn with variant 0.\n"

// Records skipped since the start, volatile, virtual and stable alike (the
// mesh builder counts too).
extern std::atomic<int32_t> entity_drawing_skipped;
// Bit t set once a record of type t named a rendering variant its model
// lacks (the mesh builder sets bits too); never cleared.
extern std::atomic<uint32_t> entity_drawing_missing_variants;

// Adds the subtype's triangles to the container: before triangle i the
// skeleton steps whose triangle index is i are applied to matrix in order
// (translations in the matrix's own frame, rotations by control value times
// factor degrees; a rotation without a control does nothing); triangle i
// takes entry variant + i x nb_rendering_variants of texture_ids, variant 0's
// when the subtype has no such variant. The matrix keeps what the steps did.
// 0/1.
int32_t DrawModel( toc_t *toc, mat4_t *matrix, const client_model_subtype_t *subtype, const float *control_values,
                   float brightness, int32_t rendering_variant );

// The client subtype an entity names, or null when the type or the subtype
// is out of range for the loaded models or the subtype has no textures (the
// record is then skipped). A variant the subtype lacks still finds it, and
// notes the type in entity_drawing_missing_variants.
const client_model_subtype_t *EntityDrawableSubtype( int32_t entity_type, int32_t subtype_index,
                                                     int32_t rendering_variant );
// Identity, translated to position, turned by the rotation.
void EntityModelMatrix( mat4_t *matrix, const float position[ 3 ], const angle_axis_t *rotation );

// A fire burns around a body: the server sends it at the centre of the body's
// box, turned as the body is, with the box's size (0.02 larger on each side)
// in its first three pose values. The fire model's own box is fitted to it.
#define ENTITY_TYPE_FIRE_DRAWN 20
// The matrix an entity record is drawn with: its place and turn, and for a
// fire the fit of the model's box to the size the record carries (a size that is
// not three positive numbers leaves the model as it is).
void EntityRecordModelMatrix( mat4_t *matrix, const uint8_t *record, const client_model_subtype_t *subtype );
// Where a virtual entity stands in the client's frame: per axis
// (c << (m + 4)) + 16 x visible radius + offset.
void VirtualEntityPosition( const uint8_t *record, const int32_t visible_terrain[ 3 ], float position[ 3 ] );
// The brightness of a highlighted virtual entity at a pulse phase in [0, 1):
// 1.0 to 1.4 over 60 frames.
float VirtualEntityPulse( float phase );

// Empties the container (its parts keep their storage from frame to frame)
// and fills it with the volatile entities of every slot of
// monster_lists (monster_list_entry_t) in order, leaving out the viewer's own
// records when first_person, and then (first person only) the virtual
// entities of client_entities. No GL call. 0/1.
int32_t BuildVolatileEntities( toc_t *toc, const MArray *monster_lists, uint8_t first_person );
// The frame's entity pass: the standard program and the nearest sampler, the
// depth test on, the container emptied and refilled (BuildVolatileEntities),
// committed and drawn with the camera matrix, the program unbound. The
// container is the first per-frame container of the graphics layer. 0/1.
int32_t DrawVolatileEntities( toc_t *toc, const float camera_matrix[ 16 ], const MArray *monster_lists,
                              uint8_t first_person );
// One client log line for the records skipped since the last call, if any,
// and one for each type newly noted in entity_drawing_missing_variants.
// Main thread.
void EntityDrawingReportSkipped( void );
