// Entity models: what one kind of entity is (flags, capabilities, matters,
// masses, rates, the positions of eyes, hands and legs), what it sounds like,
// and what it looks like (a tree of named groups of textured triangles).
//
// A model has 1 to MAX_NB_SUBTYPES variants, its subtypes. Every subtype
// carries the same descriptive values; only the geometry differs (the
// generated stones). Model space: one unit is one block edge, y points up,
// group rotations are an axis and an angle in degrees.
//
// Three sources of geometry:
//   - the model file itself ("root_group" with "quads", and the "triangles"
//     that ModelSave writes),
//   - a binary glTF file named by "model_filename" (cs_model_format_gltf),
//   - a procedural generator: trees from their levels, stones from a seed.
//
// The file is one JSON object, "main.json" in a folder of its own, listed by
// name in "data\models\models.lst". Numbers in it follow the JSON fixed point
// (a literal with a fraction is stored as value x 2048): most properties stay
// in that stored form in the records, group offsets and vertex data become
// floats (stored x 2^-11), and the writer stores trunc(value x 2048).
//
// Group `parent` links: every function here that places, copies or moves a
// group re-links the whole subtree below it, so the links always lead to the
// containing groups as they sit in memory now (arrays move their elements when
// they grow). Code outside this module that appends to `children_groups` by
// hand calls TriangleGroupRelink on the parent afterwards.
#pragma once

#include <cstdint>

#include "cs_cube_manipulation.h"
#include "cs_manifest.h"
#include "cs_marray.h"
#include "cs_mstring.h"
#include "cs_quaternions.h"

struct JsonValue;

#define MAX_NB_SUBTYPES 256

#define MODEL_GENERATOR_MESH 0
#define MODEL_GENERATOR_TREE 1
#define MODEL_GENERATOR_STONE 2

// Sizes of the two name tables of ModelIO: the position of a name is its bit.
#define MODEL_ENTITY_FLAG_QTY 38
#define MODEL_CAPABILITY_QTY 8

// Guards on the tree generator's input: the levels come from a file, and every
// level multiplies the branches of the one before.
#define MODEL_TREE_LEVELS_MAX 16
#define MODEL_TREE_BRANCHES_MAX 4096
// A branch thinner or shorter than 1/128 block (stored fixed point) would make
// triangles too small to have a normal.
#define MODEL_TREE_SIZE_MIN 16
// 1024 blocks: keeps every coordinate far inside float range.
#define MODEL_TREE_SIZE_MAX ( 1024 * 2048 )

#define MODEL_TEXTURE_BARK "data\\images\\bark.bmp"
#define MODEL_TEXTURE_ROCK "data\\images\\terrain\\rock.bmp"

#define SKELETON_STEP_TRANSLATE 1
#define SKELETON_STEP_ROTATE 2

#define NGON_MAX_VERTICES 6

// --- Records -----------------------------------------------------------------

struct model_vertex_t {
    vec3_t pos;
    vec3_t norm;  // unit
    float txt_x;
    float txt_y;
};

// The part of a triangle that the renderer takes as it is: ModelSubtypeFinalize
// copies exactly this block into its flat triangle list.
struct model_vertex_block_t {
    model_vertex_t vertices[ 3 ];  // corners 0, 1, 2 in drawing order
    // Controls that stretch the triangle along an axis or its texture; -1 for
    // none. Carried through for the consumers, never interpreted here.
    int32_t x_size_control_index;
    int32_t y_size_control_index;
    int32_t z_size_control_index;
    int32_t txt_x_size_control_index;
    int32_t txt_y_size_control_index;
};

struct model_triangle_t {
    MArray texture_filenames;  // MString; importers and generators put exactly one
    MString name;              // for display and editing
    model_vertex_block_t block;
};

struct triangle_group_t {
    triangle_group_t *parent;    // the containing group; NULL for a root
    MString name;
    MArray children_groups;      // triangle_group_t
    MArray children_triangles;   // model_triangle_t
    MArray fruit_positions;      // vec3_t, filled only by the glTF import
    uint8_t used_for_lying_bounds;
    float dx, dy, dz;            // offset of the group's frame from its parent's
    float rot_axis_x, rot_axis_y, rot_axis_z;
    float rot_angle;             // degrees
    int32_t rotation_control_index;  // -1: the group does not rotate
    float hold_x, hold_y, hold_z;
};

// One variant. Every int32 and uint16 property holds the file's number as the
// JSON reader stored it; the ones marked fixed point are divided by 2048 by
// their users.
struct model_subtype_t {
    triangle_group_t root_group;
    MString model_filename;  // the glTF file of the geometry, or empty
    uint64_t flags;          // bit i: entity flag name i
    uint32_t capabilities;   // bit i: capability name i
    uint16_t matter1;        // matter id (MatterDescriptorsGetIdByName), 0 for none
    int32_t mass1;           // kilograms, fixed point
    uint16_t matter2;
    int32_t mass2;           // fixed point
    int32_t temperature;     // degrees, fixed point
    uint16_t slash_damage;
    uint16_t hit_damage;
    uint16_t burn_damage;
    uint16_t deceleration_threshold;
    uint16_t robustness;
    uint16_t death_level;
    uint16_t poison_damage;
    uint16_t healing_rate;
    uint16_t hunger_rate;
    uint16_t sleepy_increase_rate;
    uint16_t sleepy_decrease_rate;
    uint16_t stamina_regeneration_rate;
    uint16_t spirit_regeneration_rate;
    int32_t awake_start;
    int32_t awake_end;
    uint16_t deal_slash_damage;
    uint32_t digestion_capabilities;  // bit (matter id - 1); from the model's name
    int32_t gravity;
    int32_t collision_level;
    int32_t max_age;
    int32_t eye_x, eye_y, eye_z;  // fixed point
    int32_t head_tilt;            // fixed point
    int32_t v0_shift;             // fixed point
    int32_t worn_x, worn_y, worn_z;
    int32_t wear_x, wear_y, wear_z;
    int32_t held_x, held_y, held_z;
    int32_t walk_angle_multiplier_0;
    int32_t walk_angle_multiplier_1;
    int32_t walk_cycle_period;  // seconds, fixed point
    int32_t leg_height;
    int32_t foot_length;
    int32_t leg_max_angle;      // degrees, fixed point
    int32_t leg_force;
    MArray holding_groups;      // int32
};

// One level of a generated tree, numbers as the file stored them.
struct generator_level_t {
    int32_t nb_branches;     // an integer
    int32_t length;          // fixed point
    int32_t diameter;        // fixed point
    int32_t offshoot_angle;  // degrees, fixed point
};

struct Model {
    MArray model_subtypes;  // model_subtype_t
    MString name;           // also selects digestion_capabilities
    MArray icon_filenames;  // MString
    MString main_ai_filename;
    MString jump_sound_filename;
    MString pain_sound_filename;
    MString death_sound_filename;
    MString regular_sound_filename;
    MString threat_sound_filename;
    MString attack_sound_filename;
    MString background_sound_filename;
    int32_t generator_type;    // MODEL_GENERATOR_*; set by the reader
    MArray generator_levels;   // generator_level_t
};

// The names through which model files spell entity flags and capabilities.
struct ModelIO {
    MArray capability_names;   // MString, CAP_*
    MArray entity_flag_names;  // MString, ENTITY_FLAG_*
};

// One step of the skeleton that ModelSubtypeFinalize makes of a group tree.
struct skeleton_step_t {
    float step_values[ 4 ];  // translation (dx, dy, dz, 0) or rotation (axis, degrees)
    int32_t control_index;   // -1 for translations
    int32_t kind;            // SKELETON_STEP_*
    int32_t first_triangle;  // triangles already emitted when the step applies
};

struct textured_triangle_t {
    uv_vertex_t corners[ 3 ];
};

struct ngon_t {
    vec3_t vertices[ NGON_MAX_VERTICES ];
    int32_t nb_vertices;
};

// Corner k is (uv[ k ], positions[ k ]).
struct textured_ngon_t {
    uv_t uv[ NGON_MAX_VERTICES ];
    vec3_t positions[ NGON_MAX_VERTICES ];
    int32_t nb_vertices;
};

// A xorshift128 state (x, y, z, w), stepped by RandomStateNext.
struct xorshift128_t {
    uint32_t words[ 4 ];
};

// Which triangles a bounds walk takes.
typedef bool ( *triangle_filter_t )( const triangle_group_t *group, const model_triangle_t *triangle,
                                     const vec3_t *offsets );

// --- Type operations ---------------------------------------------------------
//
// Serializer, deserializer and memory size of the three records, and the
// dumper of the first two, are not supported: calling them is fatal. The
// comparators are true only for the same record.

extern const ClassMethods model_triangle_class_methods;
extern const ClassMethods triangle_group_class_methods;
extern const ClassMethods model_subtype_class_methods;
// Arrays of models (one per entity type): initializer, constructor and
// destructor only, so new models come from MArrayAppendEmpty, never from a
// copy.
extern const ClassMethods model_class_methods;

void model_triangle_tInit( model_triangle_t *triangle );
int32_t model_triangle_tCreate( model_triangle_t *triangle );
void model_triangle_tDestroy( model_triangle_t *triangle );
// The vertex block, then the texture names, then the name. 0 or 1.
int32_t model_triangle_tCopy( model_triangle_t *target, const model_triangle_t *source );

// used_for_lying_bounds 1, everything else empty or zero; `parent` NULL.
void triangle_group_tInit( triangle_group_t *group );
int32_t triangle_group_tCreate( triangle_group_t *group );
void triangle_group_tDestroy( triangle_group_t *group );
// Deep copy; `parent` taken from the source, the copied subtree re-linked to
// the target. fruit_positions is not copied. 0 or 1.
int32_t triangle_group_tCopy( triangle_group_t *target, const triangle_group_t *source );

void model_subtype_tInit( model_subtype_t *subtype );
int32_t model_subtype_tCreate( model_subtype_t *subtype );
void model_subtype_tDestroy( model_subtype_t *subtype );
int32_t model_subtype_tCopy( model_subtype_t *target, const model_subtype_t *source );

// Sets every child's `parent` to the group that holds it, through the whole
// subtree. The group's own `parent` is left alone.
void TriangleGroupRelink( triangle_group_t *group );

// --- Models ------------------------------------------------------------------

// Empty arrays and strings without element types; generator_type untouched.
void ModelInit( Model *model );
// Element types of the arrays. Always 0.
int32_t ModelCreate( Model *model );
// Frees everything, then ModelInit. NULL does nothing.
void ModelDestroy( Model *model );
// Moves the source group (which must have no parent) into a new child of the
// target, re-initialises the source. 0 or 1.
int32_t MergeTriangleGroups( triangle_group_t *target, triangle_group_t *source );

void ModelIOInit( ModelIO *mio );
// The 38 entity-flag names and 8 capability names in bit order. 0 or 1.
int32_t ModelIOCreate( ModelIO *mio );
void ModelIODestroy( ModelIO *mio );

// --- Model files ---------------------------------------------------------------
//
// Problems of a file never fail a call: the first one goes into the optional
// error text and ends the reading (result 0); a non-empty error text means
// refused. A non-zero result is an internal failure (memory).

// Reads "main.json" into a created model without subtypes.
int32_t ModelLoad( const ModelIO *mio, Model *model, const MString *path, MString *error );
// Writes the model (at least one subtype; a mesh model exactly one) to path,
// replacing the old file only once the new one is complete.
int32_t ModelSave( const ModelIO *mio, const Model *model, const MString *path, MString *error );
// Loads "<folder>\models.lst" and "<folder>\<name>\main.json" for each of its
// lines into `models` (created with model_class_methods; emptied first), in
// list order: entity type i is model i. A refused model gives "Error loading
// model '%s': %s" (path, reason) and stops the list.
int32_t ModelListLoad( const ModelIO *mio, const char *folder, MArray *models, MString *error );

// What both halves of the game ask of the model list and of a model's
// names before they use them; each writes the first problem into `problem`
// (result 0) and fails only when writing it does.
//
// The list: exactly `expected` names, none empty ("Error loading the model
// list '%s': it names %d models, expected %d", "Error loading the model list
// '%s': line %d is empty"); line t names the model of entity type t.
#define MODEL_LIST_COUNT_FORMAT "Error loading the model list '%s': it names %d models, expected %d"
#define MODEL_LIST_EMPTY_LINE_FORMAT "Error loading the model list '%s': line %d is empty"
int32_t ModelListCheck( const MArray *names, const char *list_file, int32_t expected, MString *problem );
// The icon names (none empty: "empty icon file name"), then the seven sound
// names in key order (jump, pain, death, regular, threat, attack, background;
// empty ones are no sound), each listed by the manifest exactly or as a
// numbered family's "**" name ("resource '%s' not found in the manifest").
#define MODEL_EMPTY_ICON_TEXT "empty icon file name"
int32_t ModelCheckResourceNames( const Model *model, const Manifest *manifest, MString *problem );

// The steps (skeleton_step_t) and vertex blocks (model_vertex_block_t) of a
// subtype, in the order a renderer walks them. 0 or 1.
int32_t ModelSubtypeFinalize( const model_subtype_t *subtype, MArray *steps, MArray *triangles );

// Single elements of a model file; the readers report problems in the error text.
int32_t TriangleGroupReadJson( triangle_group_t *group, const JsonValue *object, MString *error );
// One quad object into two created triangles, (TL, TR, BR) and (TL, BR, BL).
int32_t QuadReadJson( model_triangle_t *a, model_triangle_t *b, const JsonValue *object, MString *error );
// One triangle object (as TriangleWriteJson writes it) into a created triangle.
int32_t TriangleReadJson( model_triangle_t *triangle, const JsonValue *object, MString *error );
// The "generator" array into the level list (emptied first).
int32_t GeneratorReadJson( MArray *levels, const JsonValue *value, MString *error );
// object must be a JSON object, array a JSON array.
int32_t TriangleGroupWriteJson( JsonValue *object, const triangle_group_t *group );
int32_t TriangleWriteJson( JsonValue *object, const model_triangle_t *triangle );
int32_t GeneratorWriteJson( JsonValue *array, const MArray *levels );

// --- Bounds ------------------------------------------------------------------

// Grows the box by the triangle's positions shifted by (ox, oy, oz); with
// first set, corner 0 starts the box.
void BoundsAddTriangle( bounds_t *box, bool first, float ox, float oy, float oz, const model_triangle_t *triangle );
// Grows the box by every triangle the filter accepts (no filter: all). Group
// offsets add up unless no_offsets; rotations are never applied. *first stays
// true when no triangle was taken, and the box is then untouched.
void ComputeBoundsTGRecursive( bounds_t *box, bool *first, triangle_filter_t filter, const triangle_group_t *group,
                               float ox, float oy, float oz, bool no_offsets );
// The filter of a subtype's lying bounds.
bool TriangleGroupUsedForLyingBounds( const triangle_group_t *group, const model_triangle_t *triangle,
                                      const vec3_t *offsets );

// --- Selecting and moving vertices ---------------------------------------------
//
// A selection is an MArray of vec3_t positions (plain bytes). 0 or 1.

int32_t TriangleSelectVertices( const model_triangle_t *triangle, MArray *selection );
// Each corner equal (x, y and z exactly) to a selected position moves, once
// however many selected positions it meets on its way.
void TriangleMoveSelectedVertices( model_triangle_t *triangle, vec3_t displacement, const MArray *selection );
// Every vertex of the tree moves; group offsets stay.
int32_t MoveTGRecursive( triangle_group_t *group, vec3_t displacement, MArray *selection );
// The corners lying on the box's maximum faces (in group coordinates) along
// the axes where direction is not 0; a corner may come more than once.
int32_t TriangleSelectExtremeVertices( const bounds_t *box, const model_triangle_t *triangle, float ox, float oy,
                                       float oz, vec3_t direction, MArray *selection );
int32_t MoveExtremeVerticesTGRecursive( const bounds_t *box, triangle_group_t *group, float ox, float oy, float oz,
                                        vec3_t direction, MArray *selection );

// --- Building geometry ---------------------------------------------------------

// Appends a triangle with the given corners and the normal of its positions (a
// degenerate triangle is fatal), one texture name, indices -1, no name. 0 or 1.
int32_t gmTexturedTriangle( MArray *triangles, const textured_triangle_t *corners, const char *texture );
// The same with texture coordinates laid out from the positions.
int32_t gmVerticesTriangle( MArray *triangles, vec3_t p0, vec3_t p1, vec3_t p2, const char *texture );
// Triangles (TL, TR, BR) and (TL, BR, BL).
int32_t gmVerticesQuad( MArray *triangles, vec3_t tl, vec3_t tr, vec3_t br, vec3_t bl, const char *texture );
// Appends one new group to the group's children (and re-links them). 0 or 1.
int32_t AddGroup( triangle_group_t *group );
// Name, parent, offsets and rotation; the hold point becomes 0. 0 or 1.
int32_t SetGroup( triangle_group_t *group, const char *name, triangle_group_t *parent, float dx, float dy, float dz,
                  vec3_t rot_axis, float rot_angle, int32_t rotation_control_index );

// --- Procedural models -----------------------------------------------------------

// The four sides of a square prism from y = 0 to y = length, outward normals.
int32_t AddBranch( triangle_group_t *group, float length, float diameter );
int32_t TreeBranch( triangle_group_t *group, int32_t depth, int32_t index, const MArray *levels );
// Subtype 0's geometry from generator_levels (at least one level), centred
// vertically on y = 0.
int32_t ModelGenerateTree( Model *model );
// Every subtype's geometry: a truncated tetrahedron drawn from a seed of its
// own index, and its mass1 from the volume (2000 per cubic unit).
int32_t ModelGenerateStone( Model *model );
// Cuts corners off the group's closed triangle mesh: each distinct vertex with
// the given probability, at a fraction in [alpha_min, alpha_max) of its edges.
int32_t MeshTruncate( triangle_group_t *group, xorshift128_t *state, float probability, float alpha_min,
                      float alpha_max );
// Adds the edge (a, b) of a cut face to the ring being built.
void NgonAppendVertices( ngon_t *ngon, vec3_t a, vec3_t b );
