// Structure templates ("mot"): one kind of building that world generation
// places. A template is a list of single blocks, boxes of blocks (that may
// replace one terrain by another or fill a slope), clear regions whose
// standing entities are removed, and entity places with weighted candidates
// and their affixes. Each element carries a flavorer: the condition under
// which it appears in one placed instance, so that a template yields variants.
//
// A definition fills one work record: MotStart, element operations, then
// MotFinalize, which picks the mipmap level whose columns place instances,
// checks every entity against the clear regions and adds a margin of 4
// blocks on every side. Templates live in memory only; every world creation
// builds them again, and a finished template is never modified.
//
// Template coordinates: x 0 .. size_x - 1, z 0 .. size_z - 1 before the
// margin; y counts from a y reference and may be negative.
//
// Serialized forms (little-endian, appended in this order; never read back,
// since nothing stores templates):
//
//   EntityAffix                   int32 type, MString text, int32 event_id,
//                                 uint64 flags, Distribution (values, 1 byte
//                                 normalized)
//   MetaObjectEntity              int32 entity_type, int32 model_variant,
//                                 float y, MArray affixes
//   MetaObjectEntityDistribution  MArray entities, Distribution, float x, z,
//                                 y, y_min, y_max, uint8 y_is_origin, float
//                                 yaw, int32 y_reference, uint8 uses_local_y,
//                                 uint8 needs_headroom, 28 bytes flavorer,
//                                 int32 control_variable_index
//   MetaObjectType                MArray clear_regions, entity_distributions,
//                                 block_groups, blocks (the three plain-byte
//                                 element kinds as their record bytes, padding
//                                 zeroed), uint16 size_x, size_y, size_z,
//                                 3 x int32 origin, int32 y_reference, uint8
//                                 need_local_min_max, 4 x int16 footprint,
//                                 uint8 max_mipmap_to_draw, 3 bytes map_color,
//                                 uint8 + 2 x int32 gmin limits, uint8 + 2 x
//                                 int32 gmax limits, int32 max_height_range,
//                                 int32 test_world_mode, int32
//                                 control_variable_count, 28 bytes flavorer
//   MotFlavorer (28 bytes)        int32 control_variable_index, uint32
//                                 control_min, control_max, int32
//                                 y_condition_type, y_condition_min,
//                                 y_condition_max, y_condition_reference
//
// Threads: built on the server thread while the world is created, read by
// the generation on any thread without a lock afterwards.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_distribution.h"
#include "cs_envelope.h"
#include "cs_marray.h"
#include "cs_mstring.h"

// What a y value counts from.
#define Y_REFERENCE_GLOBAL_MIN 0  // the lowest terrain height under the footprint
#define Y_REFERENCE_GLOBAL_MAX 1  // the highest terrain height under the footprint
#define Y_REFERENCE_LOCAL 2       // the terrain height of each column

#define MOT_CONTROL_VARIABLE_NONE ( -1 )

// Slope fills 1 .. 36; 0 fills every block of the box with the block word.
#define MOT_FILL_METHOD_NONE 0
#define MOT_FILL_METHOD_MAX 36

// Blocks added on every side by MotFinalize.
#define MOT_MARGIN 4

#define AXIS_3D_X 0
#define AXIS_3D_Y 1
#define AXIS_3D_Z 2

// Bit 15 of a form argument: the form's complement (the two terrains trade places).
#define MOT_FORM_COMPLEMENT 0x8000u

// Terrain materials that the definitions write.
#define MOT_TERRAIN_AIR 1
#define MOT_TERRAIN_WATER 2
#define MOT_TERRAIN_ROCK 3
#define MOT_TERRAIN_SOIL 4
#define MOT_TERRAIN_BLACKSTONE 5
#define MOT_TERRAIN_WHITESTONE 6
#define MOT_TERRAIN_WOOD 7

// Affix types.
#define AFFIX_ADD_FLAG 1
#define AFFIX_REMOVE_FLAG 2
#define AFFIX_SCRIPT 3
#define AFFIX_EVENT_HANDLER 4
#define AFFIX_CONSCIOUS 5
#define AFFIX_WRITTEN_SPELL 6
#define AFFIX_LEARNABLE_SKILLS 7

// Flavorer y conditions: 1 .. 3 test the lowest terrain height under the
// element, 4 .. 6 the highest; against y_condition_max (1, 4), y_condition_min
// (2, 5) or both (3, 6).
#define MOT_Y_CONDITION_NONE 0
#define MOT_Y_CONDITION_MIN_BELOW_MAX 1

struct MotFlavorer {
    int32_t control_variable_index;  // MOT_CONTROL_VARIABLE_NONE: no control
    uint32_t control_min;            // the element appears for values in [min, max]
    uint32_t control_max;
    int32_t y_condition_type;
    int32_t y_condition_min;
    int32_t y_condition_max;
    int32_t y_condition_reference;  // Y_REFERENCE_GLOBAL_MIN or _MAX
};

struct MetaObjectClearRegion {
    int32_t x_min, x_max, y_min, y_max, z_min, z_max;  // inclusive
    float bounds[ 6 ];    // x_min, y_min, z_min, x_max + 1, y_max + 1, z_max + 1 (MotFinalize)
    envelope_t envelope;  // the unturned box of bounds (MotFinalize)
    int32_t y_min_reference;
    int32_t y_max_reference;
    uint8_t uses_local_y;
    int32_t local_area;
    MotFlavorer flavorer;
};

struct MetaObjectBlockGroup {
    int32_t x_min, x_max, y_min, y_max, z_min, z_max;  // inclusive
    uint32_t block;
    int32_t replace_mode;  // non-zero: terrain bytes equal to replaced_terrain take the word's terrain
    int32_t replaced_terrain;
    int32_t y_min_reference;
    int32_t y_max_reference;
    uint8_t uses_local_y;
    int32_t local_area;
    int32_t fill_method;
    // Derived from fill_method (MotFillMethodSecondaryVariables).
    uint16_t slope_forms[ 2 ];  // on the slope line, on the half step
    int32_t run_along_z;
    int32_t mapped_axis;  // AXIS_3D_*
    int32_t slope_step;
    int32_t slope_multiplier;
    uint8_t solid_below;
    MotFlavorer flavorer;
};

struct MetaObjectBlock {
    int32_t x, y, z;
    uint32_t block;
    int32_t y_reference;
    uint8_t uses_local_y;
    MotFlavorer flavorer;
};

struct EntityAffix {
    int32_t type;  // AFFIX_*
    MString text;  // script file name or handler script name
    int32_t event_id;
    uint64_t flags;
    Distribution distribution;  // script file indices or binary skill indices
};

// One candidate of an entity place.
struct MetaObjectEntity {
    int32_t entity_type;  // 0: nothing is placed
    int32_t model_variant;
    float y;         // the entity origin's y; -1.0 for nothing
    MArray affixes;  // EntityAffix
};

// One entity place.
struct MetaObjectEntityDistribution {
    MArray entities;            // MetaObjectEntity, the candidates
    Distribution distribution;  // candidate indices by weight
    float x, z;
    float y;      // as the definition gave it
    float y_min;  // lowest and highest candidate origin so far
    float y_max;
    uint8_t y_is_origin;  // 0: y is the floor the entity stands on
    float yaw;            // degrees, a snapped rotation
    int32_t y_reference;
    uint8_t uses_local_y;
    uint8_t needs_headroom;
    MotFlavorer flavorer;
    int32_t control_variable_index;  // picks the candidate; MOT_CONTROL_VARIABLE_NONE: the first
};

struct MetaObjectType {
    MArray clear_regions;         // MetaObjectClearRegion
    MArray entity_distributions;  // MetaObjectEntityDistribution
    MArray block_groups;          // MetaObjectBlockGroup
    MArray blocks;                // MetaObjectBlock
    uint16_t size_x, size_y, size_z;
    int32_t origin[ 3 ];
    int32_t y_reference;  // given to every element added from now on
    uint8_t need_local_min_max;
    int16_t footprint[ 4 ];  // x_min, z_min, x_max, z_max
    uint8_t max_mipmap_to_draw;
    uint8_t map_color[ 3 ];
    uint8_t limit_gmin_defined;
    int32_t limit_gmin_min, limit_gmin_max;
    uint8_t limit_gmax_defined;
    int32_t limit_gmax_min, limit_gmax_max;
    int32_t max_height_range;  // -1: any terrain
    int32_t test_world_mode;
    int32_t control_variable_count;
    MotFlavorer flavorer;  // copied into every element when it is added
};

extern const ClassMethods entity_affix_class_methods;
extern const ClassMethods metaobject_entity_class_methods;
extern const ClassMethods metaobject_entity_distribution_class_methods;
extern const ClassMethods metaobject_type_class_methods;

// --- Type operations -------------------------------------------------------------

void EntityAffixInit( EntityAffix *affix );
int32_t EntityAffixCreate( EntityAffix *affix );
void EntityAffixDestroy( EntityAffix *affix );
int32_t EntityAffixSerialize( const EntityAffix *affix, MArray *bytes );
int32_t EntityAffixCopy( EntityAffix *target, const EntityAffix *source );
bool EntityAffixIsEqual( const EntityAffix *a, const EntityAffix *b );
int32_t EntityAffixMemorySize( const EntityAffix *affix );

void MetaObjectEntityInit( MetaObjectEntity *entity );
int32_t MetaObjectEntityCreate( MetaObjectEntity *entity );
void MetaObjectEntityDestroy( MetaObjectEntity *entity );
int32_t MetaObjectEntitySerialize( const MetaObjectEntity *entity, MArray *bytes );
int32_t MetaObjectEntityCopy( MetaObjectEntity *target, const MetaObjectEntity *source );
bool MetaObjectEntityIsEqual( const MetaObjectEntity *a, const MetaObjectEntity *b );
int32_t MetaObjectEntityMemorySize( const MetaObjectEntity *entity );

void MetaObjectEntityDistributionInit( MetaObjectEntityDistribution *place );
int32_t MetaObjectEntityDistributionCreate( MetaObjectEntityDistribution *place );
void MetaObjectEntityDistributionDestroy( MetaObjectEntityDistribution *place );
int32_t MetaObjectEntityDistributionSerialize( const MetaObjectEntityDistribution *place, MArray *bytes );
int32_t MetaObjectEntityDistributionCopy( MetaObjectEntityDistribution *target,
                                          const MetaObjectEntityDistribution *source );
bool MetaObjectEntityDistributionIsEqual( const MetaObjectEntityDistribution *a,
                                          const MetaObjectEntityDistribution *b );
int32_t MetaObjectEntityDistributionMemorySize( const MetaObjectEntityDistribution *place );

// The four arrays zeroed and every scalar 0, so that a first MotStart reads
// a defined y reference.
void MetaObjectTypeInit( MetaObjectType *mot );
// The four arrays with their element sizes; the scalars are MotStart's. 0.
int32_t MetaObjectTypeCreate( MetaObjectType *mot );
void MetaObjectTypeDestroy( MetaObjectType *mot );
int32_t MetaObjectTypeSerialize( const MetaObjectType *mot, MArray *bytes );
int32_t MetaObjectTypeCopy( MetaObjectType *target, const MetaObjectType *source );
bool MetaObjectTypeIsEqual( const MetaObjectType *a, const MetaObjectType *b );
int32_t MetaObjectTypeMemorySize( const MetaObjectType *mot );

// --- Building ----------------------------------------------------------------------
// Every operation returns 0, or non-zero with its frame on the error trace when
// an array cannot grow (what was added before stays). Misuse is fatal.

// Packs (terrain, form, complement terrain) into a block word; a form with
// bit 15 set is the complement form, so the two terrains trade places.
uint32_t MotPackBlock( uint8_t terrain, uint16_t form, uint8_t complement_terrain );

// Empties the arrays and starts a definition. The flavorer is reset with the
// y reference the record held before the call.
void MotStart( MetaObjectType *mot, int32_t y_reference, uint16_t size_x, uint16_t size_y, uint16_t size_z,
               uint8_t r, uint8_t g, uint8_t b, int32_t test_world_mode, int32_t max_height_range );
// (MOT_CONTROL_VARIABLE_NONE, 0, 0, 0, 0, 0, the template's y reference).
void MotFlavorerReset( MetaObjectType *mot );
// Widens the gmin or gmax limits to include y; nothing for a local y.
void MotUpdateLimits( MetaObjectType *mot, int32_t y, int32_t y_reference );
// y must lie inside the defined limits of its global reference.
void MotAssertLimits( const MetaObjectType *mot, int32_t y, int32_t y_reference );

int32_t MotAddBlockReference( MetaObjectType *mot, int32_t x, int32_t y, int32_t z, uint8_t terrain, uint16_t form,
                              uint8_t complement_terrain );
int32_t MotAddBlockGroupReference( MetaObjectType *mot, int32_t x_min, int32_t x_max, int32_t y_min,
                                   int32_t y_min_reference, int32_t y_max, int32_t y_max_reference, int32_t z_min,
                                   int32_t z_max, uint32_t block, int32_t replace_mode, int32_t replaced_terrain,
                                   int32_t fill_method, uint8_t force_local );
// slope_step and slope_multiplier 1, then the row of the fill-method table.
void MotFillMethodSecondaryVariables( MetaObjectBlockGroup *group );
int32_t MotAddClearRegionReference( MetaObjectType *mot, int32_t x_min, int32_t x_max, int32_t y_min,
                                    int32_t y_min_reference, int32_t y_max, int32_t y_max_reference,
                                    int32_t z_min, int32_t z_max, uint8_t force_local );
int32_t MotEntityDistributionStart2( MetaObjectType *mot, int32_t snapped_rotation_index, float x, float y,
                                     float z, uint8_t y_is_origin );
// A candidate of the last place. frequency >= 0 weighs it (the first weighted
// candidate allocates the place's control variable); negative: no weight.
int32_t MotAddEntityWithFrequency( MetaObjectType *mot, int32_t entity_type, int32_t model_variant,
                                   int32_t frequency );
// A place that always yields this one entity.
int32_t MotAddEntity( MetaObjectType *mot, int32_t snapped_rotation_index, float x, float y, float z,
                      uint8_t y_is_origin, int32_t entity_type, int32_t model_variant );
// The flavorer gates on the control variable allocated last: values in
// [floor(low 2^32 / 100), floor(high 2^32 / 100) - 1].
void MotSetFlavorerControl( MetaObjectType *mot, uint8_t low, uint8_t high );
// Level, entity check, margin, clear-region bounds and envelopes.
void MotFinalize( MetaObjectType *mot );

// The steps of MotFinalize, in their order.
void MotComputeMaxMipmapToDraw( MetaObjectType *mot );
void MotValidateEntityPositions( const MetaObjectType *mot );
void MotAddMargin( MetaObjectType *mot );
