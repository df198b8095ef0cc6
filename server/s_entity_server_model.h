// Server models: per entity type the model file's record and, per variant,
// the geometry the simulation reads and the model file does not hold
// directly: the upright and lying boxes and their copies widened by 0.05,
// bounding radii, sorted extents and volume, the footprint outline in the 16
// snapped rotations, the walking rates and the flat triangles and skeleton.
//
// The table holds 32 models indexed by entity type; 1 .. 31 are loaded from
// "data\models\models.lst" (line t is type t) when the world is created, index
// 0 holds none. Built on the server thread, read-only afterwards and read
// without a lock by every thread that simulates or generates.
//
// Model files are outside input: every rule the simulation relies on (flag
// pairs, valid boxes, radius, walkers, death levels, icons, sounds, bushes'
// fruit) is checked here and a file that breaks one is refused with
// "Error loading model '%s': %s" on the error trace; world creation then fails.
//
// Serialized form of a server_model_subtype_t (little-endian):
//   bounds_upright, bounds_lying, bounds_upright_extended,
//   bounds_lying_extended                      6 floats each
//   bases                                      MArray form, each base an MArray
//                                              of (float x, float z)
//   max_radius, max_radius_extended, extent_max, extent_mid, extent_min,
//   volume, walk_cycles_per_tick, stride_length, walk_speed   float each
//   triangles (116-byte blocks), skeleton (28-byte steps)     MArray form
#pragma once

#include <cstdint>

#include "cs_manifest.h"
#include "cs_marray.h"
#include "cs_model_io.h"
#include "cs_mstring.h"
#include "cs_quaternions.h"
#include "cs_snapped_rotation.h"
#include "s_entity.h"  // the entity flag bits the model rules test

// Capability bits (bit i is name i of the capability table).
#define CAP_STABLE ( 1u << 6 )

// Entity types whose models carry rules of their own.
#define ENTITY_TYPE_HUMAN 1
#define ENTITY_TYPE_WILD_SNORKELING 8
#define ENTITY_TYPE_WOLF 9
#define ENTITY_TYPE_YEW_BUSH 24
#define ENTITY_TYPE_WHITE_CURRANT_BUSH 26

#define SERVER_MODEL_QTY 32  // index 0 unused
#define ENTITY_MAX_RADIUS 4.0
// The creatures whose death level leaves room for the last blows of a fight.
#define DEATH_LEVEL_CREATURE_MAX 32757

// Footprint outline sampling.
#define SERVER_MODEL_BASE_SPACING 0.3f
#define SERVER_MODEL_BASE_MIN_SQUARED_DISTANCE 0.00015625f
#define SERVER_MODEL_ROOTED_BASE_HEIGHT 0.15f
#define SERVER_MODEL_BOUNDS_EXTENSION 0.05f
#define SERVER_MODEL_TICKS_PER_SECOND 66.0f

#define MODELS_LIST_FILE "data\\models\\models.lst"
#define MODEL_FILE_FORMAT "data\\models\\%s\\main.json"

struct model_base_point_t {
    float x;
    float z;
};

struct server_model_subtype_t {
    bounds_t bounds_upright;
    bounds_t bounds_lying;
    bounds_t bounds_upright_extended;
    bounds_t bounds_lying_extended;
    MArray bases;  // SNAPPED_ROTATION_QTY ModelBaseVertexArray (MArray of model_base_point_t)
    float max_radius;
    float max_radius_extended;
    float extent_max;
    float extent_mid;
    float extent_min;
    float volume;
    float walk_cycles_per_tick;
    float stride_length;
    float walk_speed;
    MArray triangles;  // model_vertex_block_t
    MArray skeleton;   // skeleton_step_t
};

struct server_model_t {
    Model base_model;
    MArray server_model_subtypes;  // server_model_subtype_t, one per model variant
};

extern const ClassMethods model_base_vertex_array_class_methods;
extern const ClassMethods server_model_subtype_class_methods;

// --- Type operations -----------------------------------------------------------

void ModelBaseVertexArrayInit( MArray *base );
int32_t ModelBaseVertexArrayCreate( MArray *base );
int32_t ModelBaseVertexArrayCopy( MArray *target, const MArray *source );

void server_model_subtype_tInit( server_model_subtype_t *sms );
// bases with 16 empty outlines, empty triangles and skeleton. 0/1.
int32_t server_model_subtype_tCreateCustom( server_model_subtype_t *sms );
void server_model_subtype_tDestroy( server_model_subtype_t *sms );
int32_t server_model_subtype_tSerialize( const server_model_subtype_t *sms, MArray *bytes );
int32_t server_model_subtype_tDeserialize( server_model_subtype_t *sms, const MArray *bytes, int32_t *cursor,
                                           bool *valid );
int32_t server_model_subtype_tCopy( server_model_subtype_t *target, const server_model_subtype_t *source );
bool server_model_subtype_tIsEqual( const server_model_subtype_t *a, const server_model_subtype_t *b );
// The record's own bytes plus every heap byte of the three arrays.
int32_t server_model_subtype_tMemorySize( const server_model_subtype_t *sms );

// --- One model ------------------------------------------------------------------

void ServerModelInit( server_model_t *model );
// The base model record and an empty variant array. 0/1.
int32_t ServerModelCreate( server_model_t *model );
void ServerModelDestroy( server_model_t *model );
// Loads the model file of entity type `type` into a created model and builds
// its variants. Names of icons and sounds are looked up in the manifest. A
// refused file leaves "Error loading model '%s': %s" on the error trace and
// returns 1, as an internal failure does.
int32_t ServerModelLoad( const ModelIO *mio, server_model_t *model, const MString *path, int32_t type,
                         const Manifest *manifest );
// One server variant per model variant. A variant the rules refuse (invalid
// box, no triangle for a box, radius too large) leaves its reason in *problem
// and stops. 0/1 (memory).
int32_t ServerModelFinalize( server_model_t *model, MString *problem );
int32_t ServerModelSubtypeCalculateBase( server_model_subtype_t *sms, const model_subtype_t *ms );
// Widened boxes, extents, volume and radii from the two boxes, which must be
// valid (the caller checks; BoundsIsValid).
void ServerModelSubtypeCalculateSecondaryGeometry( server_model_subtype_t *sms );
// max x > min x, max y > min y, max z >= min z: a box flat in z is valid.
bool BoundsIsValid( const bounds_t *bounds );

// --- Footprint outline ----------------------------------------------------------

// Appends the point unless one already there is closer than sqrt(min_squared). 0/1.
int32_t MArrayVec2AppendIfNotCloserThan( MArray *points, model_base_point_t point, float min_squared );
int32_t UpdateBaseWithEdge( MArray *points, vec3_t a, vec3_t b, vec3_t offset );
int32_t UpdateBaseWithTriangle( MArray *points, const model_triangle_t *triangle, vec3_t offset, float limit );
int32_t UpdateBaseWithRectangle( MArray *points, const bounds_t *bounds );
int32_t CalculateBaseRecursive( MArray *points, const triangle_group_t *group, float limit, vec3_t offset );

// --- The table --------------------------------------------------------------------

// Every record empty (the world's initialisation).
void ServerModelsInit( void );
// ServerModelCreate on types 1 .. 31. 0/1.
int32_t ServerModelsCreate( void );
// Loads one model per name, type i + 1 from names[ i ]: "data\models\%s\main.json".
// A list of more or fewer than 31 names is refused ("the model list names %d
// models, expected 31") on the error trace. 0/1.
int32_t ServerModelsLoad( const MArray *names, const ModelIO *mio, const Manifest *manifest );
void ServerModelsDestroy( void );
// Type 1 .. 31, fatal otherwise.
server_model_t *ServerModelsGet( int32_t entity_type );
// The variant's model record (the index is not checked against the variants).
model_subtype_t *ServerModelsGetSubtype( int32_t entity_type, int32_t model_variant );
// The variant's server record.
server_model_subtype_t *ServerModelsGetServerSubtype( int32_t entity_type, int32_t model_variant );
