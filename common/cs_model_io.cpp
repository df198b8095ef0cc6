// Entity models: records, model files, geometry and the procedural models.
#include "cs_model_io.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "cs_error.h"
#include "cs_json.h"
#include "cs_marray_string.h"
#include "cs_model_format_gltf.h"
#include "cs_uuid.h"
#include "s_matter_descriptor.h"

static const error_module_t error_module[] = { "common\\cs_model_io.cpp" };

#define MODEL_FXP_ONE 2048.0f

// ============================================================================
// Name tables
// ============================================================================

// Bit i of an entity's flags is name i; the world model numbers its flags the
// same way.
static const char *const model_entity_flag_names[ MODEL_ENTITY_FLAG_QTY ] = {
    "ENTITY_FLAG_SENTIENT",
    "ENTITY_FLAG_INTERACTIVE",
    "ENTITY_FLAG_NATIVE_SINCE_CREATION",
    "ENTITY_FLAG_NATIVE_SINCE_LOAD",
    "ENTITY_FLAG_DIRTY",
    "ENTITY_FLAG_SENSOR_VISION",
    "ENTITY_FLAG_ACTOR_WALK",
    "ENTITY_FLAG_TWO_LEG_SETS",
    "ENTITY_FLAG_ENERGY_CONTAINER",
    "ENTITY_FLAG_ACTOR_MAKE_POISONED",
    "ENTITY_FLAG_ALIVE",
    "ENTITY_FLAG_TEMPORARY",
    "ENTITY_FLAG_SLASHER",
    "ENTITY_FLAG_DECORATIVE",
    "ENTITY_FLAG_ROOTED",
    "ENTITY_FLAG_PIERCER",
    "ENTITY_FLAG_ALT_PIERCER",
    "ENTITY_FLAG_ALT_SLASHER",
    "ENTITY_FLAG_BITER",
    "ENTITY_FLAG_BLOOD",
    "ENTITY_FLAG_SOUND_ON_GROUND_HIT",
    "ENTITY_FLAG_ACTOR_TELEKINESIS",
    "ENTITY_FLAG_DIGGER",
    "ENTITY_FLAG_PLACEABLE",
    "ENTITY_FLAG_IN_OPAQUE_CONTAINER",
    "ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE",
    "ENTITY_FLAG_RIGHT_HANDED",
    "ENTITY_FLAG_STARTING_SLEEP",
    "ENTITY_FLAG_CANNOT_SLEEP",
    "ENTITY_FLAG_MODEL_HAS_EYES",
    "ENTITY_FLAG_STATIONARY",
    "ENTITY_FLAG_STATIONARY2",
    "ENTITY_FLAG_STATIONARY3",
    "ENTITY_FLAG_SENSOR_HEARING",
    "ENTITY_FLAG_LINKS_MODIFIED",
    "ENTITY_FLAG_HAS_WRITTEN_SPELLS",
    "ENTITY_FLAG_CREATE_JOIN_LINKS_ON_FIRST_SIMULATION",
    "ENTITY_FLAG_INVULNERABLE",
};

static const char *const model_capability_names[ MODEL_CAPABILITY_QTY ] = {
    "CAP_CHILD_CONTAIN", "CAP_CHILD_HOLD",  "CAP_CHILD_WEAR", "CAP_PARENT_CONTAIN",
    "CAP_PARENT_HOLD",   "CAP_PARENT_WEAR", "CAP_STABLE",     "CAP_WRITTEN_SPELLS",
};

// What the entities of a model can eat, by the model's name: bit (matter id - 1)
// for water (1), poor plants (9), rich plants (10) and meat (11).
static uint32_t ModelDigestionCapabilities( const MString *name ) {
    // Compares against the whole model name. Any name not listed, including an empty one, gets 0,
    // so its entities digest nothing. Only ModelReadProperties calls this, after the name has been
    // read from the file.
    if ( MStringIsEqualChars( name, "human" ) ) {
        return 0x601;
    }
    if ( MStringIsEqualChars( name, "wolf" ) ) {
        return 0x401;
    }
    if ( MStringIsEqualChars( name, "wild snorkeling" ) ) {
        return 0x301;
    }
    return 0;
}

// ============================================================================
// Type operations
// ============================================================================

// These records live only in memory: nobody serializes, dumps or measures them.
static int32_t ModelRecordSerializeUnsupported( const void *element, MArray *bytes ) {
    // Every unsupported slot asserts first. If execution goes on, it returns 1, the failure code,
    // so a container of these records cannot round-trip them through bytes.
    M_ASSERT( 0 );
    return 1;
}

// Leaves element, bytes, cursor and valid untouched, and its result is always failure.
static int32_t ModelRecordDeserializeUnsupported( void *element, const MArray *bytes, int32_t *cursor, bool *valid ) {
    M_ASSERT( 0 );
    return 1;
}

static void ModelRecordDumpUnsupported( const void *element, int32_t indentation, FILE *file ) {
    M_ASSERT( 0 );
}

// Reports a size of 0 once the assertion lets execution continue.
static int32_t ModelRecordMemorySizeUnsupported( const void *element ) {
    M_ASSERT( 0 );
    return 0;
}

// Two records are equal only when they are the same record.
static bool ModelRecordIsSame( const void *a, const void *b ) {
    // Compares pointers, so two distinct records with equal geometry and names are still unequal.
    // A search by value in an array of these records finds only the very element passed in.
    return a == b;
}

// --- model_triangle_t --------------------------------------------------------

void model_triangle_tInit( model_triangle_t *triangle ) {
    // Leaves the record initialized but not created. The arrays and the name are empty handles,
    // and every vertex, normal, texture coordinate and control index in the block is zero. Destroy
    // returns a triangle to this same state, so a destroyed triangle can be created again.
    MArrayInit( &triangle->texture_filenames );
    MStringInit( &triangle->name );
    memset( &triangle->block, 0, sizeof( triangle->block ) );
}

// Only the texture list needs creating. The copy operator uses the name with MStringCopy after
// MStringInit alone.
int32_t model_triangle_tCreate( model_triangle_t *triangle ) {
    MArrayCreate( &triangle->texture_filenames, sizeof( MString ), &mstring_class_methods );
    return SUCCESS;
}

// Frees the texture list, each MString through mstring_class_methods, and the name. It then
// re-runs Init, so a later Create starts from fresh handles.
void model_triangle_tDestroy( model_triangle_t *triangle ) {
    MArrayDestroy( &triangle->texture_filenames );
    MStringDestroy( &triangle->name );
    model_triangle_tInit( triangle );
}

// The block is plain data and is assigned first. The texture list is copied element by element
// through the string class methods. On failure the target keeps the new block and whatever the two
// copy calls had already done.
int32_t model_triangle_tCopy( model_triangle_t *target, const model_triangle_t *source ) {
    target->block = source->block;
    if ( MArrayCopy( &target->texture_filenames, &source->texture_filenames ) != SUCCESS ||
         MStringCopy( &target->name, &source->name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The slots follow ClassMethods order: initializer, constructor, destructor, serializer,
// deserializer, copy, dumper, equality and memory size. Arrays of triangles, such as a group's
// children_triangles and MeshTruncate's scratch list, run these on their elements.
const ClassMethods model_triangle_class_methods = {
    CLASS_METHOD( initializer, model_triangle_tInit ),
    CLASS_METHOD( constructor, model_triangle_tCreate ),
    CLASS_METHOD( destructor, model_triangle_tDestroy ),
    ModelRecordSerializeUnsupported,
    ModelRecordDeserializeUnsupported,
    CLASS_METHOD( copy_operator, model_triangle_tCopy ),
    ModelRecordDumpUnsupported,
    ModelRecordIsSame,
    ModelRecordMemorySizeUnsupported,
};

// --- triangle_group_t --------------------------------------------------------

void triangle_group_tInit( triangle_group_t *group ) {
    // The memset comes first, so every plain field starts at zero before the handles are
    // initialized: offsets, rotation, hold point, control index and parent. rotation_control_index
    // is therefore 0 here, and GroupRead and ModelReadDocument set -1 themselves where they need
    // the no-rotation value.
    memset( group, 0, sizeof( *group ) );
    group->parent = NULL;
    MStringInit( &group->name );
    MArrayInit( &group->children_groups );
    MArrayInit( &group->children_triangles );
    MArrayInit( &group->fruit_positions );
    // Groups count toward the lying bounds unless the file says otherwise. GroupRead overwrites
    // this from used_for_lying_bounds.
    group->used_for_lying_bounds = 1;
}

// Children are stored by value, so a child group's memory lies inside its parent's array block.
// That is why parent pointers must be refreshed with TriangleGroupRelink whenever that block can
// move. Each array carries its element class methods, so elements are initialized, copied and
// destroyed through them.
int32_t triangle_group_tCreate( triangle_group_t *group ) {
    MArrayCreate( &group->children_groups, sizeof( triangle_group_t ), &triangle_group_class_methods );
    MArrayCreate( &group->children_triangles, sizeof( model_triangle_t ), &model_triangle_class_methods );
    MArrayCreate( &group->fruit_positions, sizeof( vec3_t ), NULL );
    return SUCCESS;
}

// The child arrays were created with their class methods, so destroying them reaches each child's
// destructor. Unlike the triangle destructor, this one does not re-run Init afterwards.
void triangle_group_tDestroy( triangle_group_t *group ) {
    MStringDestroy( &group->name );
    MArrayDestroy( &group->children_groups );
    MArrayDestroy( &group->children_triangles );
    MArrayDestroy( &group->fruit_positions );
}

// A depth-first walk writes each child's parent as that parent's address right now. The root's own
// parent is left alone, so callers set it themselves; ModelLoad sets it to NULL. Each group of the
// subtree is visited once.
void TriangleGroupRelink( triangle_group_t *group ) {
    for ( int32_t i = 0; i < MArraySize( &group->children_groups ); i++ ) {
        triangle_group_t *child = &MARRAY_AT( &group->children_groups, triangle_group_t, i );
        child->parent = group;
        TriangleGroupRelink( child );
    }
}

// The parent pointer is copied as it stands in the source, and placing the target, and setting
// parent for a root, is the caller's job. Children go through MArrayCopy on an array whose class
// methods name this function as its copy operator.
int32_t triangle_group_tCopy( triangle_group_t *target, const triangle_group_t *source ) {
    target->parent = source->parent;
    if ( MArrayCopy( &target->children_groups, &source->children_groups ) != SUCCESS ||
         MArrayCopy( &target->children_triangles, &source->children_triangles ) != SUCCESS ||
         MStringCopy( &target->name, &source->name ) != SUCCESS ) {
        // Whatever was copied is reachable from the target and valid to destroy.
        TriangleGroupRelink( target );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Plain fields are copied only after every copy call has succeeded, so a failed copy leaves
    // these fields of the target as they were.
    target->used_for_lying_bounds = source->used_for_lying_bounds;
    target->dx = source->dx;
    target->dy = source->dy;
    target->dz = source->dz;
    target->rot_axis_x = source->rot_axis_x;
    target->rot_axis_y = source->rot_axis_y;
    target->rot_axis_z = source->rot_axis_z;
    target->rot_angle = source->rot_angle;
    target->rotation_control_index = source->rotation_control_index;
    target->hold_x = source->hold_x;
    target->hold_y = source->hold_y;
    target->hold_z = source->hold_z;
    // The copied children still point into the source tree, and the array may
    // have moved them while it grew.
    TriangleGroupRelink( target );
    return SUCCESS;
}

// Same slot order as the triangle table. The copy operator is the relinking copy above, so copying
// a child array copies subtrees with correct parents.
const ClassMethods triangle_group_class_methods = {
    CLASS_METHOD( initializer, triangle_group_tInit ),
    CLASS_METHOD( constructor, triangle_group_tCreate ),
    CLASS_METHOD( destructor, triangle_group_tDestroy ),
    ModelRecordSerializeUnsupported,
    ModelRecordDeserializeUnsupported,
    CLASS_METHOD( copy_operator, triangle_group_tCopy ),
    ModelRecordDumpUnsupported,
    ModelRecordIsSame,
    ModelRecordMemorySizeUnsupported,
};

// --- model_subtype_t ---------------------------------------------------------

// The property fields run from `flags` up to `holding_groups`, all plain numbers.
#define MODEL_SUBTYPE_PROPERTIES_BEGIN offsetof( model_subtype_t, flags )
// BEGIN and END form a half-open byte range of model_subtype_t. It starts at flags, takes every
// field laid out after it, and stops just before holding_groups. The copy operator depends on this
// layout: an owning field such as a string or an array placed inside the range would be copied as
// raw bytes.
#define MODEL_SUBTYPE_PROPERTIES_END offsetof( model_subtype_t, holding_groups )

// The memset zeroes every property, mass, matter and capability, so an unread property reads as 0.
// The root group, the file name and the holding-group list then get proper initial handles on top
// of the zeros.
void model_subtype_tInit( model_subtype_t *subtype ) {
    memset( subtype, 0, sizeof( *subtype ) );
    triangle_group_tInit( &subtype->root_group );
    MStringInit( &subtype->model_filename );
    MArrayInit( &subtype->holding_groups );
}

// The root group's constructor is called directly because the group is embedded, not held in an
// array. holding_groups is a plain list of int32_t with no element class methods.
int32_t model_subtype_tCreate( model_subtype_t *subtype ) {
    triangle_group_tCreate( &subtype->root_group );
    MArrayCreate( &subtype->holding_groups, sizeof( int32_t ), NULL );
    return SUCCESS;
}

// Tearing down the embedded root tears down the whole group tree below it through the child
// arrays.
void model_subtype_tDestroy( model_subtype_t *subtype ) {
    triangle_group_tDestroy( &subtype->root_group );
    MStringDestroy( &subtype->model_filename );
    MArrayDestroy( &subtype->holding_groups );
}

// The order matters for a partial failure: the tree and file name come first, then the raw
// property block, then the holding-group list. ModelReadDocument uses this copy to give every
// stone subtype the properties of subtype 0 before each stone's geometry is generated.
int32_t model_subtype_tCopy( model_subtype_t *target, const model_subtype_t *source ) {
    if ( triangle_group_tCopy( &target->root_group, &source->root_group ) != SUCCESS ||
         MStringCopy( &target->model_filename, &source->model_filename ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Only the property block is copied byte for byte. The root group, the file name and
    // holding_groups lie outside the range and have their own copy calls, so no owning pointer is
    // duplicated.
    memcpy( (uint8_t *)target + MODEL_SUBTYPE_PROPERTIES_BEGIN, (const uint8_t *)source + MODEL_SUBTYPE_PROPERTIES_BEGIN,
            MODEL_SUBTYPE_PROPERTIES_END - MODEL_SUBTYPE_PROPERTIES_BEGIN );
    if ( MArrayCopy( &target->holding_groups, &source->holding_groups ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Dumps of a subtype write nothing.
static void model_subtype_tDump( const model_subtype_t *subtype, int32_t indentation, FILE *file ) {
}

// The dumper slot is the empty model_subtype_tDump, while serialization and memory size still go
// to the asserting slots.
const ClassMethods model_subtype_class_methods = {
    CLASS_METHOD( initializer, model_subtype_tInit ),
    CLASS_METHOD( constructor, model_subtype_tCreate ),
    CLASS_METHOD( destructor, model_subtype_tDestroy ),
    ModelRecordSerializeUnsupported,
    ModelRecordDeserializeUnsupported,
    CLASS_METHOD( copy_operator, model_subtype_tCopy ),
    CLASS_METHOD( dumper, model_subtype_tDump ),
    ModelRecordIsSame,
    ModelRecordMemorySizeUnsupported,
};

// ============================================================================
// Models and name tables
// ============================================================================

void ModelInit( Model *model ) {
    // Only the owning members are initialized here. generator_type and the other plain fields keep
    // whatever they held, which is why array elements use ModelInitElement.
    MArrayInit( &model->model_subtypes );
    MStringInit( &model->name );
    MArrayInit( &model->icon_filenames );
    MStringInit( &model->main_ai_filename );
    MStringInit( &model->jump_sound_filename );
    MStringInit( &model->pain_sound_filename );
    MStringInit( &model->death_sound_filename );
    MStringInit( &model->regular_sound_filename );
    MStringInit( &model->threat_sound_filename );
    MStringInit( &model->attack_sound_filename );
    MStringInit( &model->background_sound_filename );
    MArrayInit( &model->generator_levels );
}

// Creates only the three arrays, because the strings are ready after ModelInit alone.
// model_subtypes starts empty, and ModelLoad asserts that before reading a file.
int32_t ModelCreate( Model *model ) {
    M_ASSERT( model );
    MArrayCreate( &model->model_subtypes, sizeof( model_subtype_t ), &model_subtype_class_methods );
    MArrayCreate( &model->icon_filenames, sizeof( MString ), &mstring_class_methods );
    MArrayCreate( &model->generator_levels, sizeof( generator_level_t ), NULL );
    return SUCCESS;
}

// NULL is accepted and ignored. Destroying model_subtypes reaches every subtype's group tree
// through model_subtype_class_methods. The trailing ModelInit leaves the handles ready for another
// ModelCreate.
void ModelDestroy( Model *model ) {
    if ( model == NULL ) {
        return;
    }
    MArrayDestroy( &model->model_subtypes );
    MStringDestroy( &model->name );
    MArrayDestroy( &model->icon_filenames );
    MStringDestroy( &model->main_ai_filename );
    MStringDestroy( &model->jump_sound_filename );
    MStringDestroy( &model->pain_sound_filename );
    MStringDestroy( &model->death_sound_filename );
    MStringDestroy( &model->regular_sound_filename );
    MStringDestroy( &model->threat_sound_filename );
    MStringDestroy( &model->attack_sound_filename );
    MStringDestroy( &model->background_sound_filename );
    MArrayDestroy( &model->generator_levels );
    ModelInit( model );
}

// An element of a model list starts with a known generator type.
static void ModelInitElement( Model *model ) {
    ModelInit( model );
    model->generator_type = MODEL_GENERATOR_MESH;
}

// Only the three lifetime slots are filled. Every slot from the serializer onward is NULL.
const ClassMethods model_class_methods = {
    CLASS_METHOD( initializer, ModelInitElement ),
    CLASS_METHOD( constructor, ModelCreate ),
    CLASS_METHOD( destructor, ModelDestroy ),
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
};

// Moves a whole root group into target as its new last child. The source must be a root with a
// NULL parent. Afterwards the source is an empty, created group again, and the moved subtree
// belongs to target.
int32_t MergeTriangleGroups( triangle_group_t *target, triangle_group_t *source ) {
    M_ASSERT( source->parent == NULL );
    // With room for one more element, the raw copy below writes just past the last element.
    // nb_elements is raised by hand, so no constructor or copy operator runs on the new slot.
    if ( MArrayInsertPrepare( &target->children_groups, 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A move: the new child takes over the source's strings and arrays.
    triangle_group_t *child = &MARRAY_AT( &target->children_groups, triangle_group_t, target->children_groups.nb_elements );
    memcpy( (void *)child, (const void *)source, sizeof( *child ) );
    target->children_groups.nb_elements++;
    // Re-initializing and re-creating the source drops its handles without freeing them, so target
    // alone owns the strings and arrays. Calling the destructor here would free memory that the
    // new child still uses.
    triangle_group_tInit( source );
    triangle_group_tCreate( source );
    // The moved group's children still point at the source record, and the
    // target's older children may have moved with the array.
    TriangleGroupRelink( target );
    return SUCCESS;
}

// Leaves both name lists uncreated; ModelIOCreate creates and fills them.
void ModelIOInit( ModelIO *mio ) {
    MArrayInit( &mio->capability_names );
    MArrayInit( &mio->entity_flag_names );
}

void ModelIODestroy( ModelIO *mio ) {
    MArrayDestroy( &mio->capability_names );
    MArrayDestroy( &mio->entity_flag_names );
    ModelIOInit( mio );
}

// Builds two lookup lists in which index i is bit i: entity flag names and capability names, both
// taken from the static tables above. The readers match JSON strings against these lists and the
// writers name the set bits with them, so the ModelIO must be created before any ModelLoad or
// ModelSave.
int32_t ModelIOCreate( ModelIO *mio ) {
    MArrayCreate( &mio->capability_names, sizeof( MString ), &mstring_class_methods );
    MArrayCreate( &mio->entity_flag_names, sizeof( MString ), &mstring_class_methods );
    // One scratch string serves every append and is destroyed once at the end.
    MString scratch;
    MStringInit( &scratch );
    int32_t result = SUCCESS;
    // Each loop stops at the first failed append. The capability loop then never starts, because
    // it also tests result.
    for ( int32_t i = 0; i < MODEL_ENTITY_FLAG_QTY && result == SUCCESS; i++ ) {
        result = MArrayStringAppendChars( &mio->entity_flag_names, model_entity_flag_names[ i ], &scratch );
    }
    for ( int32_t i = 0; i < MODEL_CAPABILITY_QTY && result == SUCCESS; i++ ) {
        result = MArrayStringAppendChars( &mio->capability_names, model_capability_names[ i ], &scratch );
    }
    MStringDestroy( &scratch );
    // On failure both lists are destroyed here, so the caller has nothing to destroy after a
    // failed create.
    if ( result != SUCCESS ) {
        ModelIODestroy( mio );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// ============================================================================
// Model files
// ============================================================================
//
// Every reader below writes the first problem it meets into `problem` (never
// NULL, empty on entry) and returns 0; the caller looks at the text after each
// step. The public readers take an optional error text and run on a local one.

static float FxToFloat( int32_t stored ) {
    // Examples: a stored 3072 gives 1.5 and a stored -1024 gives -0.5. Dividing by a power of two
    // is exact whenever the int converts to float exactly, which holds at least up to 2^24 in
    // magnitude.
    return (float)stored / MODEL_FXP_ONE;
}

// trunc( value x 2048 ) in double precision, held inside int32 (a value the
// file cannot hold is written as the nearest one it can).
static int32_t FloatToFx( float value ) {
    // The product is formed in double, so a float times 2048 is exact before truncation. Examples:
    // 1.5 gives 3072. -0.0004 scales to -0.8192 and truncates toward zero to 0. 1e7 scales to
    // 2.048e10 and is clamped to INT32_MAX.
    double scaled = (double)value * 2048.0;
    // NaN is the only value unequal to itself, and it is written as 0.
    if ( !( scaled == scaled ) ) {
        return 0;
    }
    if ( scaled >= 2147483647.0 ) {
        return INT32_MAX;
    }
    if ( scaled <= -2147483648.0 ) {
        return INT32_MIN;
    }
    return (int32_t)scaled;
}

// "element %d of the array '%s' ..." for an element of the wrong JSON type.
static int32_t ReportElementType( MString *problem, int32_t index, const char *key, const char *expected,
                                  int32_t found ) {
    // Returns MStringPrintf2's result, so a nonzero return means the text could not be written,
    // not that the element was wrong. After a successful report each caller breaks out of its
    // element loop.
    return MStringPrintf2( true, problem, "element %d of the array '%s' has unexpected type (expected '%s', found '%s')",
                           index, key, expected, JsonValueGetTypeName( found ) );
}

// The member under the key when it is an array; a member of another type is
// reported and NULL comes back, as for a missing key.
static int32_t JsonMemberArray( const JsonValue *object, const char *key, const JsonValue **array, MString *problem ) {
    // Every array reader below (the name masks, quads, triangles and groups) goes through this
    // helper. Each caller tests for a NULL array and then reads nothing, so a missing array counts
    // as empty.
    return JsonObjectGetTypedMember( object, key, JSON_VALUE_TYPE_ARRAY, false, array, problem );
}

// GroupRead reads its offsets, rotation and hold point through this plain float read. Triangle
// corners use the fixed-point read below instead.
static int32_t ReadFloat( const JsonValue *object, const char *key, float *value, MString *problem ) {
    return JsonObjectGetFloat( object, key, value, problem );
}

// A required fixed-point number as a float.
static int32_t ReadRequiredFloat( const JsonValue *object, const char *key, float *value, MString *problem ) {
    // Used for every corner number of a triangle. For example, a stored 1024 becomes 0.5.
    int32_t stored = 0;
    if ( JsonObjectGetNumberFX( object, key, &stored, problem ) != SUCCESS ) {
        return 1;
    }
    *value = FxToFloat( stored );
    return SUCCESS;
}

// --- Properties --------------------------------------------------------------

#define MODEL_PROPERTY_INT32 0
// Kinds of property field: an INT32 field is copied as four bytes, and a UINT16 field as two
// bytes, truncated on write.
#define MODEL_PROPERTY_UINT16 1

// One row per property: the JSON key, the field's width and its byte offset inside
// model_subtype_t. This lets one loop read or write every numeric property.
struct model_property_t {
    const char *key;
    uint8_t kind;
    size_t offset;
};

// #field makes the JSON key identical to the field name, so renaming a field also renames its key
// in every model file.
#define MODEL_PROPERTY( field, kind ) { #field, kind, offsetof( model_subtype_t, field ) }

// The number keys after "mass2", in the order the files read and write them.
static const model_property_t model_properties[] = {
    MODEL_PROPERTY( temperature, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( slash_damage, MODEL_PROPERTY_UINT16 ),
    MODEL_PROPERTY( hit_damage, MODEL_PROPERTY_UINT16 ),
    MODEL_PROPERTY( burn_damage, MODEL_PROPERTY_UINT16 ),
    MODEL_PROPERTY( robustness, MODEL_PROPERTY_UINT16 ),
    MODEL_PROPERTY( deceleration_threshold, MODEL_PROPERTY_UINT16 ),
    MODEL_PROPERTY( death_level, MODEL_PROPERTY_UINT16 ),
    MODEL_PROPERTY( poison_damage, MODEL_PROPERTY_UINT16 ),
    MODEL_PROPERTY( healing_rate, MODEL_PROPERTY_UINT16 ),
    MODEL_PROPERTY( hunger_rate, MODEL_PROPERTY_UINT16 ),
    MODEL_PROPERTY( sleepy_increase_rate, MODEL_PROPERTY_UINT16 ),
    MODEL_PROPERTY( sleepy_decrease_rate, MODEL_PROPERTY_UINT16 ),
    MODEL_PROPERTY( stamina_regeneration_rate, MODEL_PROPERTY_UINT16 ),
    MODEL_PROPERTY( spirit_regeneration_rate, MODEL_PROPERTY_UINT16 ),
    MODEL_PROPERTY( awake_start, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( awake_end, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( deal_slash_damage, MODEL_PROPERTY_UINT16 ),
    MODEL_PROPERTY( gravity, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( collision_level, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( max_age, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( eye_x, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( eye_y, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( eye_z, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( v0_shift, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( head_tilt, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( wear_x, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( wear_y, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( wear_z, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( worn_x, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( worn_y, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( worn_z, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( held_x, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( held_y, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( held_z, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( walk_angle_multiplier_0, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( walk_angle_multiplier_1, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( walk_cycle_period, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( leg_height, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( foot_length, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( leg_max_angle, MODEL_PROPERTY_INT32 ),
    MODEL_PROPERTY( leg_force, MODEL_PROPERTY_INT32 ),
};

// The row count is computed from the array itself, so adding a row needs no other edit.
#define MODEL_PROPERTY_QTY ( (int32_t)( sizeof( model_properties ) / sizeof( model_properties[ 0 ] ) ) )

// memcpy through a byte pointer reads the field without assuming anything about its alignment.
// UINT16 fields are widened as unsigned, so 65535 reads back as 65535 and not as -1.
static int32_t ModelPropertyGet( const model_subtype_t *subtype, const model_property_t *property ) {
    const uint8_t *field = (const uint8_t *)subtype + property->offset;
    if ( property->kind == MODEL_PROPERTY_UINT16 ) {
        uint16_t value;
        memcpy( &value, field, sizeof( value ) );
        return (int32_t)value;
    }
    int32_t value;
    memcpy( &value, field, sizeof( value ) );
    return value;
}

// uint16 fields keep the low 16 bits of the stored number.
static void ModelPropertySet( model_subtype_t *subtype, const model_property_t *property, int32_t stored ) {
    // Example: a stored 70000 keeps 70000 & 0xFFFF = 4464, and a stored -1 becomes 65535. INT32
    // fields take the value unchanged.
    uint8_t *field = (uint8_t *)subtype + property->offset;
    if ( property->kind == MODEL_PROPERTY_UINT16 ) {
        uint16_t value = (uint16_t)( (uint32_t)stored & 0xFFFFu );
        memcpy( field, &value, sizeof( value ) );
    } else {
        memcpy( field, &stored, sizeof( stored ) );
    }
}

// "capabilities" or "flags": the bits of the names in the array.
static int32_t ReadNameMask( const JsonValue *document, const char *key, const MArray *names, uint64_t *mask,
                             MString *problem ) {
    *mask = 0;
    // Because the mask is zeroed first, a missing array still gives the caller an empty mask to
    // store.
    const JsonValue *array = NULL;
    if ( JsonMemberArray( document, key, &array, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A missing key is not a problem, and the mask stays 0.
    if ( array == NULL ) {
        return SUCCESS;
    }
    // With a text to write into, a wrong element or an unknown name is
    // reported instead of failing the load.
    if ( JsonStringArrayToBitmask( array, names, mask, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t ReadMatter( const JsonValue *document, const char *key, uint16_t *matter, MString *scratch,
                           MString *problem ) {
    // The name is read into the caller's scratch string, so both matter lookups share one buffer.
    if ( JsonObjectGetStringDefaultEmpty( document, key, scratch, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The lookup is skipped when reading the name wrote a problem.
    if ( !MStringIsEmpty( problem ) ) {
        return SUCCESS;
    }
    // An unknown name still stores whatever id MatterDescriptorsGetIdByName returns. The problem
    // text then makes the load report it.
    bool found = false;
    *matter = MatterDescriptorsGetIdByName( scratch, &found );
    if ( !found && MStringPrintf2( true, problem, "invalid value in '%s'", key ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Everything that subtype 0 takes from the file but its geometry.
static int32_t ModelReadProperties( const ModelIO *mio, Model *model, model_subtype_t *subtype,
                                    const JsonValue *document, MString *problem ) {
    // Reads in a fixed order and stops at the first problem: capabilities, flags, matter1, mass1,
    // matter2, mass2, each table property, then holding_groups. Fields after a problem keep the
    // zero that model_subtype_tInit gave them.
    uint64_t mask = 0;
    if ( ReadNameMask( document, "capabilities", &mio->capability_names, &mask, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Capability bits are stored in 32 bits. The eight names of model_capability_names all fit in
    // the low bits.
    subtype->capabilities = (uint32_t)mask;
    if ( !MStringIsEmpty( problem ) ) {
        return SUCCESS;
    }
    if ( ReadNameMask( document, "flags", &mio->entity_flag_names, &mask, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Flags keep all 64 bits of the mask. ModelIOCreate gave the list MODEL_ENTITY_FLAG_QTY names.
    subtype->flags = mask;
    if ( !MStringIsEmpty( problem ) ) {
        return SUCCESS;
    }

    MString scratch;
    MStringInit( &scratch );
    int32_t result = ReadMatter( document, "matter1", &subtype->matter1, &scratch, problem );
    if ( result == SUCCESS && MStringIsEmpty( problem ) ) {
        // Masses are fixed-point numbers, with 0 passed as the default for an absent key.
        result = JsonObjectGetNumberFXDefault( document, "mass1", &subtype->mass1, 0, problem );
    }
    if ( result == SUCCESS && MStringIsEmpty( problem ) ) {
        result = ReadMatter( document, "matter2", &subtype->matter2, &scratch, problem );
    }
    if ( result == SUCCESS && MStringIsEmpty( problem ) ) {
        result = JsonObjectGetNumberFXDefault( document, "mass2", &subtype->mass2, 0, problem );
    }
    MStringDestroy( &scratch );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Every property key is read with 0 as its default. The loop stops once a problem is written,
    // and a value is stored only when its own read wrote nothing.
    for ( int32_t i = 0; i < MODEL_PROPERTY_QTY && MStringIsEmpty( problem ); i++ ) {
        int32_t stored = 0;
        if ( JsonObjectGetNumberFXDefault( document, model_properties[ i ].key, &stored, 0, problem ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( MStringIsEmpty( problem ) ) {
            ModelPropertySet( subtype, &model_properties[ i ], stored );
        }
    }
    if ( !MStringIsEmpty( problem ) ) {
        return SUCCESS;
    }
    // Digestion comes from the model's name, not from the file, so model->name must be read before
    // this function runs.
    subtype->digestion_capabilities = ModelDigestionCapabilities( &model->name );
    if ( JsonObjectGetIntegerArray( document, "holding_groups", &subtype->holding_groups, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Quads, triangles and groups ---------------------------------------------

// The quad's normal must be perpendicular to its edges, checked on the stored
// fixed-point numbers: each edge's dot product with the normal must lie in
// [0, 2048), that is come to 0 once shifted back by 11 bits. The normal's
// length plays no part.
static bool ValidateNorm( const int32_t corners[ 4 ][ 3 ], const int32_t normal[ 3 ] ) {
    // Edges BL - BR, BR - TR, TR - TL, corners in the order TL, TR, BR, BL.
    static const int32_t edges[ 3 ][ 2 ] = { { 3, 2 }, { 2, 1 }, { 1, 0 } };
    // A coordinate difference can reach about 2^32 and a normal component 2^31, and three such
    // products are summed, which is beyond int64; hence the 128-bit sum. Example: TL (0,2048,0),
    // TR (2048,2048,0), BR (2048,0,0) and BL (0,0,0) with normal (0,0,2048) give 0 for every edge
    // and pass. Normal (1,0,2048) gives -2048 for BL - BR and fails.
    for ( int32_t e = 0; e < 3; e++ ) {
        __int128 sum = 0;
        for ( int32_t k = 0; k < 3; k++ ) {
            int64_t edge = (int64_t)corners[ edges[ e ][ 0 ] ][ k ] - (int64_t)corners[ edges[ e ][ 1 ] ][ k ];
            sum += (__int128)edge * normal[ k ];
        }
        if ( sum < 0 || sum >= ( 1 << 11 ) ) {
            return false;
        }
    }
    return true;
}

// The order of the five values matches model_control_index_keys: x, y and z size, then texture x
// and texture y size.
static void SetControlIndices( model_vertex_block_t *block, const int32_t indices[ 5 ] ) {
    block->x_size_control_index = indices[ 0 ];
    block->y_size_control_index = indices[ 1 ];
    block->z_size_control_index = indices[ 2 ];
    block->txt_x_size_control_index = indices[ 3 ];
    block->txt_y_size_control_index = indices[ 4 ];
}

// These keys are shared by ReadControlIndices and TriangleWriteJson, in the order
// SetControlIndices stores them.
static const char *const model_control_index_keys[ 5 ] = {
    "x_size_control_index", "y_size_control_index", "z_size_control_index", "txt_x_size_control_index",
    "txt_y_size_control_index",
};

// Each index is read with -1 as its default. The loop stops at the first problem, and later
// indices keep the caller's -1.
static int32_t ReadControlIndices( const JsonValue *object, int32_t indices[ 5 ], MString *problem ) {
    for ( int32_t i = 0; i < 5 && MStringIsEmpty( problem ); i++ ) {
        if ( JsonObjectGetNumberFXDefault( object, model_control_index_keys[ i ], &indices[ i ], -1, problem ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Reads one quad object into two triangles, a and b, which must already be created. The name and
// textures are read into a and copied to b at the end. The three normal numbers and all twenty
// corner numbers go through JsonObjectGetNumberFX.
static int32_t QuadRead( model_triangle_t *a, model_triangle_t *b, const JsonValue *object, MString *problem ) {
    static const char *const corner_keys[ 4 ][ 5 ] = {
        { "txt_top_left_x", "txt_top_left_y", "top_left_x", "top_left_y", "top_left_z" },
        { "txt_top_right_x", "txt_top_right_y", "top_right_x", "top_right_y", "top_right_z" },
        { "txt_bottom_right_x", "txt_bottom_right_y", "bottom_right_x", "bottom_right_y", "bottom_right_z" },
        { "txt_bottom_left_x", "txt_bottom_left_y", "bottom_left_x", "bottom_left_y", "bottom_left_z" },
    };
    static const char *const normal_keys[ 3 ] = { "norm_x", "norm_y", "norm_z" };

    if ( JsonObjectGetStringDefaultEmpty( object, "name", &a->name, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( problem ) ) {
        return SUCCESS;
    }
    // The texture problem is not tested right here. The normal loop below tests the text before
    // each read, so a texture problem still stops everything that follows.
    if ( JsonObjectGetStringArray( object, "texture_filenames", &a->texture_filenames, true, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t normal[ 3 ] = { 0, 0, 0 };
    for ( int32_t k = 0; k < 3 && MStringIsEmpty( problem ); k++ ) {
        if ( JsonObjectGetNumberFX( object, normal_keys[ k ], &normal[ k ], problem ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // Per corner: texture x, texture y, then x, y, z.
    int32_t values[ 4 ][ 5 ] = {};
    // Twenty reads in corner order TL, TR, BR, BL. After a problem, every remaining corner's inner
    // loop ends at once on the same test.
    for ( int32_t c = 0; c < 4; c++ ) {
        for ( int32_t k = 0; k < 5 && MStringIsEmpty( problem ); k++ ) {
            if ( JsonObjectGetNumberFX( object, corner_keys[ c ][ k ], &values[ c ][ k ], problem ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    int32_t indices[ 5 ] = { -1, -1, -1, -1, -1 };
    if ( MStringIsEmpty( problem ) && ReadControlIndices( object, indices, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( problem ) ) {
        return SUCCESS;
    }

    // Only positions enter the normal check. The texture coordinates in slots 0 and 1 are left
    // out.
    int32_t corners[ 4 ][ 3 ];
    for ( int32_t c = 0; c < 4; c++ ) {
        corners[ c ][ 0 ] = values[ c ][ 2 ];
        corners[ c ][ 1 ] = values[ c ][ 3 ];
        corners[ c ][ 2 ] = values[ c ][ 4 ];
    }
    // An invalid normal is a problem in the input, not a failure. a keeps its name and textures
    // but gets no geometry, and b is left untouched.
    if ( !ValidateNorm( corners, normal ) ) {
        if ( MStringPrintf2( true, problem, "Invalid norm." ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }

    // Every corner gets the same stored normal, converted from fixed point as given. It is not
    // normalized, and ValidateNorm never looks at its length.
    model_vertex_t vertices[ 4 ];
    vec3_t n = { FxToFloat( normal[ 0 ] ), FxToFloat( normal[ 1 ] ), FxToFloat( normal[ 2 ] ) };
    for ( int32_t c = 0; c < 4; c++ ) {
        vertices[ c ].pos = { FxToFloat( corners[ c ][ 0 ] ), FxToFloat( corners[ c ][ 1 ] ),
                              FxToFloat( corners[ c ][ 2 ] ) };
        vertices[ c ].norm = n;
        vertices[ c ].txt_x = FxToFloat( values[ c ][ 0 ] );
        vertices[ c ].txt_y = FxToFloat( values[ c ][ 1 ] );
    }
    // A = (TL, TR, BR), B = (TL, BR, BL).
    a->block.vertices[ 0 ] = vertices[ 0 ];
    a->block.vertices[ 1 ] = vertices[ 1 ];
    a->block.vertices[ 2 ] = vertices[ 2 ];
    b->block.vertices[ 0 ] = vertices[ 0 ];
    b->block.vertices[ 1 ] = vertices[ 2 ];
    b->block.vertices[ 2 ] = vertices[ 3 ];
    // Both halves share the quad's control indices.
    SetControlIndices( &a->block, indices );
    SetControlIndices( &b->block, indices );
    // b gets its own copies of the name and the texture list, so the two triangles own separate
    // strings.
    if ( MStringCopy( &b->name, &a->name ) != SUCCESS ||
         MArrayCopy( &b->texture_filenames, &a->texture_filenames ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Keys of corner k of a triangle object: pos x, y, z, norm x, y, z, txt x, y.
static const char *const model_triangle_keys[ 3 ][ 8 ] = {
    { "pos0_x", "pos0_y", "pos0_z", "norm0_x", "norm0_y", "norm0_z", "txt0_x", "txt0_y" },
    { "pos1_x", "pos1_y", "pos1_z", "norm1_x", "norm1_y", "norm1_z", "txt1_x", "txt1_y" },
    { "pos2_x", "pos2_y", "pos2_z", "norm2_x", "norm2_y", "norm2_z", "txt2_x", "txt2_y" },
};

// Reads the name, the texture list, three corners of eight numbers each, and five control indices
// that default to -1.
static int32_t TriangleRead( model_triangle_t *triangle, const JsonValue *object, MString *problem ) {
    if ( JsonObjectGetStringDefaultEmpty( object, "name", &triangle->name, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( MStringIsEmpty( problem ) &&
         JsonObjectGetStringArray( object, "texture_filenames", &triangle->texture_filenames, false, problem ) !=
             SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A corner is written even after a problem, from the values already read, with 0 in place of
    // the unread numbers.
    for ( int32_t c = 0; c < 3; c++ ) {
        float values[ 8 ] = {};
        for ( int32_t k = 0; k < 8 && MStringIsEmpty( problem ); k++ ) {
            if ( ReadRequiredFloat( object, model_triangle_keys[ c ][ k ], &values[ k ], problem ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        model_vertex_t *vertex = &triangle->block.vertices[ c ];
        vertex->pos = { values[ 0 ], values[ 1 ], values[ 2 ] };
        vertex->norm = { values[ 3 ], values[ 4 ], values[ 5 ] };
        vertex->txt_x = values[ 6 ];
        vertex->txt_y = values[ 7 ];
    }
    int32_t indices[ 5 ] = { -1, -1, -1, -1, -1 };
    if ( MStringIsEmpty( problem ) && ReadControlIndices( object, indices, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Indices are set even when a problem stopped the reads, and any index not read stays -1.
    SetControlIndices( &triangle->block, indices );
    return SUCCESS;
}

// Appends two triangles per element of "quads", then one per element of
// "triangles".
static int32_t GroupReadTriangles( triangle_group_t *group, const JsonValue *object, MString *problem ) {
    // Example: 3 quads and 2 triangles give 8 triangles, with the quad halves first, in file
    // order.
    static const char *const keys[ 2 ] = { "quads", "triangles" };
    // Existing triangles are dropped, so reading a group replaces its geometry rather than adding
    // to it.
    MArrayEmpty( &group->children_triangles );
    for ( int32_t pass = 0; pass < 2 && MStringIsEmpty( problem ); pass++ ) {
        const JsonValue *array = NULL;
        if ( JsonMemberArray( object, keys[ pass ], &array, problem ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        for ( int32_t i = 0; array != NULL && i < JsonLength( array ) && MStringIsEmpty( problem ); i++ ) {
            const JsonValue *element = JsonArrayGetElement( array, i );
            if ( element->type != JSON_VALUE_TYPE_OBJECT ) {
                if ( ReportElementType( problem, i, keys[ pass ], "object", element->type ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
                break;
            }
            int32_t count = pass == 0 ? 2 : 1;
            // The new triangles are appended empty, then filled in place by the reader.
            if ( MArrayAppendManyEmpty( &group->children_triangles, count ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            // The index is taken from the end after the append, because the append may have moved
            // the array block and any older pointers would be stale. For a quad, a and a + 1 are
            // the two new slots.
            int32_t first = group->children_triangles.nb_elements - count;
            model_triangle_t *a = &MARRAY_AT( &group->children_triangles, model_triangle_t, first );
            int32_t result = pass == 0 ? QuadRead( a, a + 1, element, problem ) : TriangleRead( a, element, problem );
            if ( result != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    return SUCCESS;
}

// Reads one group object and then, recursively, its "groups" children. The order is: name,
// used_for_lying_bounds, seven offset and rotation floats, rotation_control_index, hold point,
// triangles, children. Each step runs only while the problem text is empty.
static int32_t GroupRead( triangle_group_t *group, const JsonValue *object, MString *problem ) {
    static const char *const offset_keys[ 7 ] = { "dx", "dy", "dz", "rot_axis_x", "rot_axis_y", "rot_axis_z",
                                                  "rot_angle" };
    static const char *const hold_keys[ 3 ] = { "hold_x", "hold_y", "hold_z" };
    // The pointer tables let one loop fill the seven floats in the order of offset_keys, so the
    // two arrays must stay in step.
    float *offsets[ 7 ] = { &group->dx,         &group->dy,         &group->dz,       &group->rot_axis_x,
                            &group->rot_axis_y, &group->rot_axis_z, &group->rot_angle };
    float *holds[ 3 ] = { &group->hold_x, &group->hold_y, &group->hold_z };

    if ( JsonObjectGetStringDefaultEmpty( object, "name", &group->name, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( problem ) ) {
        return SUCCESS;
    }
    const JsonValue *lying = NULL;
    if ( JsonObjectGetTypedMember( object, "used_for_lying_bounds", JSON_VALUE_TYPE_TRUE, false, &lying, problem ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( problem ) ) {
        return SUCCESS;
    }
    // A missing member, or one whose type is true, counts as used. Any other value that the typed
    // read lets through counts as unused.
    group->used_for_lying_bounds = lying == NULL || lying->type == JSON_VALUE_TYPE_TRUE ? 1 : 0;
    for ( int32_t i = 0; i < 7 && MStringIsEmpty( problem ); i++ ) {
        if ( ReadFloat( object, offset_keys[ i ], offsets[ i ], problem ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // A missing rotation_control_index means -1, no rotation. RecursiveConvertTGToSkeleton emits
    // rotate steps only for other values.
    if ( MStringIsEmpty( problem ) &&
         JsonObjectGetNumberFXDefault( object, "rotation_control_index", &group->rotation_control_index, -1,
                                       problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < 3 && MStringIsEmpty( problem ); i++ ) {
        if ( ReadFloat( object, hold_keys[ i ], holds[ i ], problem ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( MStringIsEmpty( problem ) && GroupReadTriangles( group, object, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( problem ) ) {
        return SUCCESS;
    }

    // Children are replaced, not merged, just as the triangles are.
    MArrayEmpty( &group->children_groups );
    const JsonValue *groups = NULL;
    if ( JsonMemberArray( object, "groups", &groups, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; groups != NULL && i < JsonLength( groups ) && MStringIsEmpty( problem ); i++ ) {
        const JsonValue *element = JsonArrayGetElement( groups, i );
        if ( element->type != JSON_VALUE_TYPE_OBJECT ) {
            if ( ReportElementType( problem, i, "groups", "object", element->type ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            break;
        }
        // Read in place: the array does not grow while the child is read.
        if ( MArrayAppendEmpty( &group->children_groups ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        triangle_group_t *child = (triangle_group_t *)MArrayGetLast( &group->children_groups );
        // The parent is set for the duration of the read. The relink after the loop sets it again
        // for every child once all appends are done.
        child->parent = group;
        // Preset to -1, so a child whose read stops before its own rotation_control_index holds
        // the no-rotation value and not the 0 from triangle_group_tInit.
        child->rotation_control_index = -1;
        if ( GroupRead( child, element, problem ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // Appending may have moved the earlier children.
    TriangleGroupRelink( group );
    return SUCCESS;
}

// A reader's own problem text, handed to the caller's error text at the end.
struct model_problem_t {
    // Owns the text a reader writes problems into. The caller's error string only ever receives a
    // copy of it.
    MString text;
};

static void ModelProblemBegin( model_problem_t *problem ) {
    MStringInit( &problem->text );
}

// Hands the problem to the caller's text, if any. Returns 1 when the reading
// already failed (result) or the hand-over does, else 0.
static int32_t ModelProblemEnd( model_problem_t *problem, MString *error, int32_t result ) {
    // The caller's text is written only when there was a problem, so a successful read leaves
    // *error as it was. error may be NULL to ignore problems. The local text is freed in every
    // case.
    if ( error != NULL && !MStringIsEmpty( &problem->text ) && MStringCopy( error, &problem->text ) != SUCCESS ) {
        result = 1;
    }
    MStringDestroy( &problem->text );
    return result;
}

// Runs one reader of a public entry point against a problem text of its own,
// then hands the problem over. The entry point pushes the trace frame itself,
// so the trace names it and not this helper. 0 or 1.
template <typename Reader>
static int32_t ModelReadReporting( MString *error, Reader read ) {
    // read must return 0 or 1 and write its problems only into the string it is given.
    model_problem_t problem;
    ModelProblemBegin( &problem );
    int32_t result = read( &problem.text );
    return ModelProblemEnd( &problem, error, result );
}

// Reads a group tree from an already parsed JSON object. A problem in the object comes back in
// error with a return of 0, and a failing call returns 1.
int32_t TriangleGroupReadJson( triangle_group_t *group, const JsonValue *object, MString *error ) {
    auto read = [&]( MString *problem ) { return GroupRead( group, object, problem ); };
    if ( ModelReadReporting( error, read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Public form of QuadRead, with the same contract: 0 with a problem text, or 1 on a failing call.
int32_t QuadReadJson( model_triangle_t *a, model_triangle_t *b, const JsonValue *object, MString *error ) {
    auto read = [&]( MString *problem ) { return QuadRead( a, b, object, problem ); };
    if ( ModelReadReporting( error, read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Public form of TriangleRead, with the same contract as the other public readers.
int32_t TriangleReadJson( model_triangle_t *triangle, const JsonValue *object, MString *error ) {
    auto read = [&]( MString *problem ) { return TriangleRead( triangle, object, problem ); };
    if ( ModelReadReporting( error, read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Tree levels -------------------------------------------------------------

static int32_t GeneratorRead( MArray *levels, const JsonValue *value, MString *problem ) {
    // Replaces the list of levels. Each element must be an object with all four numbers, read as
    // fixed point. A level is appended only after all four have been read without a problem.
    static const char *const keys[ 4 ] = { "diameter", "length", "offshoot_angle", "nb_branches" };
    MArrayEmpty( levels );
    // A generator that is not an array is a problem, and the levels are left empty.
    if ( value->type != JSON_VALUE_TYPE_ARRAY ) {
        if ( MStringPrintf2( true, problem, "unexpected type (expected '%s', found '%s')", "array",
                             JsonValueGetTypeName( value->type ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    for ( int32_t i = 0; i < JsonLength( value ) && MStringIsEmpty( problem ); i++ ) {
        const JsonValue *element = JsonArrayGetElement( value, i );
        if ( element->type != JSON_VALUE_TYPE_OBJECT ) {
            if ( ReportElementType( problem, i, "generator", "object", element->type ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            break;
        }
        // Zeroed, so any field not read stays 0. Such a level is not appended anyway.
        generator_level_t level = {};
        int32_t *fields[ 4 ] = { &level.diameter, &level.length, &level.offshoot_angle, &level.nb_branches };
        for ( int32_t k = 0; k < 4 && MStringIsEmpty( problem ); k++ ) {
            if ( JsonObjectGetNumberFX( element, keys[ k ], fields[ k ], problem ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        if ( MStringIsEmpty( problem ) && MArrayAppend( levels, &level ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Public form of GeneratorRead, with the same contract as the other public readers.
int32_t GeneratorReadJson( MArray *levels, const JsonValue *value, MString *error ) {
    auto read = [&]( MString *problem ) { return GeneratorRead( levels, value, problem ); };
    if ( ModelReadReporting( error, read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The levels come from a file and the generator trusts them: refuse what would
// make degenerate triangles (which have no normal) or an unbounded number of
// branches.
static int32_t GeneratorCheckLevels( const MArray *levels, MString *problem ) {
    // After writing a problem this returns MStringPrintf2's result. So 0 means either that the
    // levels are fine or that a problem was written, and the caller looks at the text.
    int32_t count = MArraySize( levels );
    // ModelGenerateTree asserts at least one level, so an empty list is refused here.
    if ( count == 0 ) {
        return MStringPrintf2( true, problem, "'generator' has no level" );
    }
    if ( count > MODEL_TREE_LEVELS_MAX ) {
        return MStringPrintf2( true, problem, "'generator' has more than %d levels", MODEL_TREE_LEVELS_MAX );
    }
    int64_t branches_of_level = 1;
    int64_t branches = 0;
    for ( int32_t d = 0; d < count; d++ ) {
        const generator_level_t *level = &MARRAY_AT( levels, generator_level_t, d );
        // Both sizes are compared as stored fixed-point numbers. The message divides the limits by
        // 2048 to show them as plain values.
        if ( level->length < MODEL_TREE_SIZE_MIN || level->length > MODEL_TREE_SIZE_MAX ||
             level->diameter < MODEL_TREE_SIZE_MIN || level->diameter > MODEL_TREE_SIZE_MAX ) {
            return MStringPrintf2( true, problem,
                                   "level %d of 'generator': 'length' and 'diameter' must lie between %g and %g", d,
                                   (double)MODEL_TREE_SIZE_MIN / 2048.0, (double)MODEL_TREE_SIZE_MAX / 2048.0 );
        }
        // Level 0 is the trunk; every later level grows nb_branches per branch
        // of the level before.
        if ( d > 0 ) {
            // Example: stored nb_branches of 5 (ignored on the trunk), then 3, then 4 count 1 + 3
            // + 12 = 16 branches. A zero or negative count makes that level and every deeper one
            // count 0.
            branches_of_level *= level->nb_branches > 0 ? level->nb_branches : 0;
        }
        branches += branches_of_level;
        // Checked after each level, so a deep list is refused at the first level that crosses the
        // limit.
        if ( branches > MODEL_TREE_BRANCHES_MAX ) {
            return MStringPrintf2( true, problem, "'generator' makes more than %d branches", MODEL_TREE_BRANCHES_MAX );
        }
    }
    return SUCCESS;
}

// --- Loading -----------------------------------------------------------------

// The file names a model names by key, read and written in this order.
struct model_file_field_t {
    // A pointer to member lets the reader and the writer use one table through model->*field, so
    // both share one key list and order.
    const char *key;
    MString Model::*field;
};

// main_ai_filename is read and written here, but ModelCheckResourceNames does not check it; that
// function looks only at the icons and the seven sound names.
static const model_file_field_t model_file_fields[] = {
    { "main_ai_filename", &Model::main_ai_filename },
    { "jump_sound_filename", &Model::jump_sound_filename },
    { "pain_sound_filename", &Model::pain_sound_filename },
    { "death_sound_filename", &Model::death_sound_filename },
    { "regular_sound_filename", &Model::regular_sound_filename },
    { "threat_sound_filename", &Model::threat_sound_filename },
    { "attack_sound_filename", &Model::attack_sound_filename },
    { "background_sound_filename", &Model::background_sound_filename },
};

// Fills a created, empty model from a parsed document. The generator type decides where the
// geometry comes from: a glTF file or a "root_group" object for meshes, a "generator" list for
// trees, and random tetrahedra for stones.
static int32_t ModelReadDocument( const ModelIO *mio, Model *model, const JsonValue *document, GltfSimpleScene *scene,
                                  MString *problem ) {
    if ( JsonObjectGetStringDefaultEmpty( document, "name", &model->name, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( MStringIsEmpty( problem ) &&
         JsonObjectGetStringArray( document, "icon_filenames", &model->icon_filenames, false, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Stops at the first problem, leaving the later file names empty.
    for ( const model_file_field_t &file : model_file_fields ) {
        if ( !MStringIsEmpty( problem ) ) {
            break;
        }
        if ( JsonObjectGetStringDefaultEmpty( document, file.key, &( model->*file.field ), problem ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( !MStringIsEmpty( problem ) ) {
        return SUCCESS;
    }

    int32_t generator_type = 0;
    // generator_type is read as a fixed-point number with default 0, then compared with the three
    // known generator values.
    if ( JsonObjectGetNumberFXDefault( document, "generator_type", &generator_type, 0, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( problem ) ) {
        return SUCCESS;
    }
    model->generator_type = generator_type;
    // Mesh and tree models always have one subtype. Only stones read a count.
    int32_t nb_subtypes = 1;
    if ( generator_type == MODEL_GENERATOR_STONE ) {
        // A stone file without nb_subtypes reads 0, which the range check below refuses.
        if ( JsonObjectGetNumberFXDefault( document, "nb_subtypes", &nb_subtypes, 0, problem ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( problem ) ) {
            return SUCCESS;
        }
        // 0 and MAX_NB_SUBTYPES + 1 are refused; 1 and MAX_NB_SUBTYPES are kept.
        if ( nb_subtypes < 1 || nb_subtypes > MAX_NB_SUBTYPES ) {
            if ( MStringPrintf2( true, problem, "invalid value in '%s' (%d, expected 1 to %d)", "nb_subtypes",
                                 nb_subtypes, MAX_NB_SUBTYPES ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
    } else if ( generator_type != MODEL_GENERATOR_MESH && generator_type != MODEL_GENERATOR_TREE ) {
        if ( MStringPrintf2( true, problem, "unknown generator type '%d'", generator_type ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }

    // All subtypes are appended before any is filled. The pointer to subtype 0 taken below stays
    // valid because nothing else is appended to the list afterwards.
    if ( MArrayAppendManyEmpty( &model->model_subtypes, nb_subtypes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    model_subtype_t *first = &MARRAY_AT( &model->model_subtypes, model_subtype_t, 0 );
    if ( ModelReadProperties( mio, model, first, document, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( problem ) ) {
        return SUCCESS;
    }
    // Subtypes 1 and above copy the tree, file name and properties of subtype 0. For stones,
    // ModelGenerateStone then rebuilds each tree.
    for ( int32_t i = 1; i < nb_subtypes; i++ ) {
        if ( model_subtype_tCopy( &MARRAY_AT( &model->model_subtypes, model_subtype_t, i ), first ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }

    if ( generator_type == MODEL_GENERATOR_MESH ) {
        if ( JsonObjectGetStringDefaultEmpty( document, "model_filename", &first->model_filename, problem ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( problem ) ) {
            return SUCCESS;
        }
        // The root's parent is cleared before the tree is filled. ModelLoad clears it again after
        // reading.
        first->root_group.parent = NULL;
        // A non-empty model_filename takes priority: the document's root_group is then not read.
        if ( !MStringIsEmpty( &first->model_filename ) ) {
            // The loader writes its problems into the same text. The scene comes from ModelLoad
            // and is destroyed there.
            if ( GltfLoad( &first->model_filename, NULL, 0, scene, &first->root_group, problem ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
        // A mesh model without either source of geometry is refused like a
        // missing key, not failed: the file is outside input.
        const JsonValue *root = NULL;
        if ( JsonObjectGetObject( document, "root_group", &root, problem ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( root == NULL ) {
            return SUCCESS;
        }
        // Preset to -1, as GroupRead does for a child group.
        first->root_group.rotation_control_index = -1;
        if ( GroupRead( &first->root_group, root, problem ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }

    if ( generator_type == MODEL_GENERATOR_TREE ) {
        // Looked up without a type check. GeneratorRead reports a member that is not an array.
        const JsonValue *generator = JsonObjectGetMember( document, "generator" );
        if ( generator == NULL ) {
            if ( MStringPrintf2( true, problem, "'generator' not found" ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
        if ( GeneratorRead( &model->generator_levels, generator, problem ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( MStringIsEmpty( problem ) && GeneratorCheckLevels( &model->generator_levels, problem ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // The tree is built only from levels that passed both GeneratorRead and the checks.
        if ( MStringIsEmpty( problem ) && ModelGenerateTree( model ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }

    // Only stones reach this point, because every other type returned above.
    if ( ModelGenerateStone( model ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The model must be created and must hold no subtypes. A missing or unreadable file or a refused
// document returns 0 with the reason in error, and 1 is returned only when a call fails. Either
// way the model may already hold partly read data.
int32_t ModelLoad( const ModelIO *mio, Model *model, const MString *path, MString *error ) {
    // The list must hold model_subtype_t elements and be empty, because ModelReadDocument appends
    // the subtypes itself.
    M_ASSERT( model->model_subtypes.element_size == (int32_t)sizeof( model_subtype_t ) );
    M_ASSERT( MArraySize( &model->model_subtypes ) == 0 );

    JsonValue document;
    JsonValueInit( &document );
    JsonValueCreate( &document );
    // Typed as an object before JsonValueRead fills it.
    document.type = JSON_VALUE_TYPE_OBJECT;
    GltfSimpleScene scene;
    GltfSimpleSceneInit( &scene );
    GltfSimpleSceneCreate( &scene );
    model_problem_t problem;
    ModelProblemBegin( &problem );

    bool file_missing = false;
    int32_t result = JsonValueRead( &document, path, &problem.text, &file_missing );
    // The document is interpreted only when parsing wrote no problem.
    if ( result == SUCCESS && MStringIsEmpty( &problem.text ) ) {
        result = ModelReadDocument( mio, model, &document, &scene, &problem.text );
    }
    // Subtypes were appended, copied and filled in place: make every link lead
    // to where the groups sit now.
    for ( int32_t i = 0; i < MArraySize( &model->model_subtypes ); i++ ) {
        triangle_group_t *root = &MARRAY_AT( &model->model_subtypes, model_subtype_t, i ).root_group;
        // Roots have no parent. The relink then rewrites every deeper parent pointer.
        root->parent = NULL;
        TriangleGroupRelink( root );
    }

    JsonValueDestroy( &document );
    GltfSimpleSceneDestroy( &scene );
    // A problem text becomes the caller's error. The result is 1 only when a call failed or the
    // hand-over did.
    if ( ModelProblemEnd( &problem, error, result ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Loads every model named in "<folder>\models.lst", one name per line, from
// "<folder>\<name>\main.json", appending them in list order. Example: folder "data" and the line
// "wolf" read "data\wolf\main.json". The first problem stops the loop and empties models.
int32_t ModelListLoad( const ModelIO *mio, const char *folder, MArray *models, MString *error ) {
    M_ASSERT( models->element_size == (int32_t)sizeof( Model ) );
    // Any models already in the array are dropped first.
    MArrayEmpty( models );
    MString list_path;
    MString path;
    MString load_problem;
    MArray names;
    MStringInit( &list_path );
    MStringInit( &path );
    MStringInit( &load_problem );
    MArrayCreate( &names, sizeof( MString ), &mstring_class_methods );
    model_problem_t problem;
    ModelProblemBegin( &problem );

    bool read = false;
    int32_t result = MStringPrintf2( true, &list_path, "%s\\models.lst", folder );
    if ( result == SUCCESS ) {
        // read stays false when the list file cannot be opened. That is a problem in the input,
        // not a failure.
        result = MArrayStringAppendFromFile( &names, &list_path, &read );
    }
    if ( result == SUCCESS && !read ) {
        result = MStringPrintf2( true, &problem.text, "could not open '%s'", MStringText( &list_path ) );
    }
    for ( int32_t i = 0; result == SUCCESS && read && i < MArraySize( &names ) && MStringIsEmpty( &problem.text );
          i++ ) {
        const MString *name = &MARRAY_AT( &names, MString, i );
        if ( MStringIsEmpty( name ) ) {
            // Line i is entity type i: a blank line would shift every later type.
            result = MStringPrintf2( true, &problem.text, "empty model name in line %d of '%s'", i + 1,
                                     MStringText( &list_path ) );
            break;
        }
        result = MStringPrintf2( true, &path, "%s\\%s\\main.json", folder, MStringText( name ) );
        if ( result == SUCCESS ) {
            // The new element is appended before loading, so ModelLoad fills it in place through
            // MArrayGetLast.
            result = MArrayAppendEmpty( models );
        }
        if ( result == SUCCESS ) {
            // Emptied for each model, so a problem always belongs to the model just read.
            MStringEmpty( &load_problem );
            result = ModelLoad( mio, (Model *)MArrayGetLast( models ), &path, &load_problem );
        }
        if ( result == SUCCESS && !MStringIsEmpty( &load_problem ) ) {
            // The model's own problem is wrapped with its path, as "Error loading model '<path>':
            // <reason>".
            result = MStringPrintf2( true, &problem.text, "Error loading model '%s': %s", MStringText( &path ),
                                     MStringText( &load_problem ) );
        }
    }
    if ( !MStringIsEmpty( &problem.text ) ) {
        // A refused list leaves nothing half loaded behind.
        MArrayEmpty( models );
    }

    MStringDestroy( &list_path );
    MStringDestroy( &path );
    MStringDestroy( &load_problem );
    MArrayDestroy( &names );
    if ( ModelProblemEnd( &problem, error, result ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Returns 0 unless the text could not be written, and reports only the first mismatch found.
// Example: 3 names against an expected 4 give the count message with 3 and 4, before any line is
// examined.
int32_t ModelListCheck( const MArray *names, const char *list_file, int32_t expected, MString *problem ) {
    if ( MArraySize( names ) != expected ) {
        return MStringPrintf2( true, problem, MODEL_LIST_COUNT_FORMAT, list_file, (int)MArraySize( names ),
                               (int)expected );
    }
    for ( int32_t i = 0; i < MArraySize( names ); i++ ) {
        // A blank line would shift every later entity type onto the wrong
        // model (and "<folder>\main.json" is the model editor's own file).
        if ( MStringIsEmpty( &MARRAY_AT( names, MString, i ) ) ) {
            return MStringPrintf2( true, problem, MODEL_LIST_EMPTY_LINE_FORMAT, list_file, (int)( i + 1 ) );
        }
    }
    return SUCCESS;
}

// A name the manifest lists exactly, or a numbered family's "**" name.
static bool ManifestKnows( const Manifest *manifest, const MString *name ) {
    // The wildcard table is searched with the whole given name as its key.
    return ManifestGetResourceId( manifest, name ) != RESOURCE_ID_INVALID ||
           MHashTableGet2( &manifest->wildcards, name, NULL, NULL, NULL ) != NULL;
}

// Stops at the first empty or unknown name and writes only that one. It returns 0 unless writing
// fails. Icons may not be empty; sounds may, since an empty sound name means the model has no such
// sound.
int32_t ModelCheckResourceNames( const Model *model, const Manifest *manifest, MString *problem ) {
    for ( int32_t i = 0; i < MArraySize( &model->icon_filenames ); i++ ) {
        const MString *icon = &MARRAY_AT( &model->icon_filenames, MString, i );
        if ( MStringIsEmpty( icon ) ) {
            return MStringPrintf2( true, problem, "%s", MODEL_EMPTY_ICON_TEXT );
        }
        if ( !ManifestKnows( manifest, icon ) ) {
            return MStringPrintf2( true, problem, MANIFEST_RESOURCE_NOT_FOUND_FORMAT, MStringText( icon ) );
        }
    }
    const MString *sounds[] = { &model->jump_sound_filename,    &model->pain_sound_filename,
                                &model->death_sound_filename,   &model->regular_sound_filename,
                                &model->threat_sound_filename,  &model->attack_sound_filename,
                                &model->background_sound_filename };
    for ( const MString *sound : sounds ) {
        if ( !MStringIsEmpty( sound ) && !ManifestKnows( manifest, sound ) ) {
            return MStringPrintf2( true, problem, MANIFEST_RESOURCE_NOT_FOUND_FORMAT, MStringText( sound ) );
        }
    }
    return SUCCESS;
}

// --- Writing -----------------------------------------------------------------

static int32_t JsonPutNumber( JsonValue *object, const char *key, int32_t value ) {
    // Every number is written through the fixed-point insertion, which modifies a member of the
    // same key or inserts a new one.
    return JsonModifyOrInsertElementFX( object, key, JSON_VALUE_TYPE_NUMBER, value, NULL, NULL );
}

// Floats go through FloatToFx, so saving and reloading loses everything below 1/2048. For example,
// 0.3 is written as 614 and reads back as about 0.2998.
static int32_t JsonPutFloat( JsonValue *object, const char *key, float value ) {
    return JsonPutNumber( object, key, FloatToFx( value ) );
}

static int32_t JsonPutString( JsonValue *object, const char *key, const char *text ) {
    return JsonModifyOrInsertElementFX( object, key, JSON_VALUE_TYPE_STRING, -1, text, NULL );
}

static int32_t JsonPutBool( JsonValue *object, const char *key, bool value ) {
    return JsonModifyOrInsertElementFX( object, key, value ? JSON_VALUE_TYPE_TRUE : JSON_VALUE_TYPE_FALSE, -1, NULL,
                                        NULL );
}

// A string only when it is not empty.
static int32_t JsonPutStringIfAny( JsonValue *object, const char *key, const MString *text ) {
    // Used for the optional file names, so an empty name is left out rather than written.
    // ModelReadDocument reads an absent name back as empty.
    return MStringIsEmpty( text ) ? SUCCESS : JsonPutString( object, key, MStringText( text ) );
}

// The names of the set bits among the first `count` names, when any is set.
static int32_t JsonPutNameMask( JsonValue *object, const char *key, uint64_t mask, const MArray *names,
                                int32_t count ) {
    // count is clamped to the list size and to 64, so every bit index used exists both in the list
    // and in the mask.
    if ( count > MArraySize( names ) ) {
        count = MArraySize( names );
    }
    if ( count > 64 ) {
        count = 64;
    }
    // Shifting a 64-bit one left by 64 is undefined in C++, so the full mask is written as all
    // ones. Example: count 8 gives known 0xFF, and a mask with only bit 9 set writes nothing.
    uint64_t known = count == 64 ? ~(uint64_t)0 : ( ( (uint64_t)1 << count ) - 1 );
    if ( ( mask & known ) == 0 ) {
        return SUCCESS;
    }
    JsonValue *array = NULL;
    if ( JsonInsertContainer( object, key, JSON_VALUE_TYPE_ARRAY, &array ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Names are written in bit order, so ReadNameMask turns them back into the same known bits.
    for ( int32_t i = 0; i < count; i++ ) {
        if ( ( mask & ( (uint64_t)1 << i ) ) != 0 &&
             JsonPutString( array, NULL, MStringText( &MARRAY_AT( names, MString, i ) ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Writes into an existing object the same keys TriangleRead reads: the name, the texture list, 24
// corner numbers from model_triangle_keys and five control indices.
int32_t TriangleWriteJson( JsonValue *object, const model_triangle_t *triangle ) {
    int32_t result = JsonPutString( object, "name", MStringText( &triangle->name ) );
    if ( result == SUCCESS ) {
        result = JsonObjectInsertStringArray( object, "texture_filenames", &triangle->texture_filenames );
    }
    for ( int32_t c = 0; c < 3 && result == SUCCESS; c++ ) {
        const model_vertex_t *v = &triangle->block.vertices[ c ];
        const float values[ 8 ] = { v->pos.x, v->pos.y, v->pos.z, v->norm.x, v->norm.y, v->norm.z, v->txt_x, v->txt_y };
        for ( int32_t k = 0; k < 8 && result == SUCCESS; k++ ) {
            result = JsonPutFloat( object, model_triangle_keys[ c ][ k ], values[ k ] );
        }
    }
    const model_vertex_block_t *block = &triangle->block;
    const int32_t indices[ 5 ] = { block->x_size_control_index, block->y_size_control_index,
                                   block->z_size_control_index, block->txt_x_size_control_index,
                                   block->txt_y_size_control_index };
    for ( int32_t i = 0; i < 5 && result == SUCCESS; i++ ) {
        result = JsonPutNumber( object, model_control_index_keys[ i ], indices[ i ] );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The output mirrors GroupRead's keys, except that all geometry goes under "triangles". A quad
// read from a file is saved as its two triangles.
int32_t TriangleGroupWriteJson( JsonValue *object, const triangle_group_t *group ) {
    int32_t result = JsonPutString( object, "name", MStringText( &group->name ) );
    if ( result == SUCCESS ) {
        result = JsonPutBool( object, "used_for_lying_bounds", group->used_for_lying_bounds != 0 );
    }
    const char *float_keys[ 7 ] = { "dx", "dy", "dz", "rot_axis_x", "rot_axis_y", "rot_axis_z", "rot_angle" };
    const float floats[ 7 ] = { group->dx,         group->dy,         group->dz,       group->rot_axis_x,
                                group->rot_axis_y, group->rot_axis_z, group->rot_angle };
    for ( int32_t i = 0; i < 7 && result == SUCCESS; i++ ) {
        result = JsonPutFloat( object, float_keys[ i ], floats[ i ] );
    }
    if ( result == SUCCESS ) {
        result = JsonPutNumber( object, "rotation_control_index", group->rotation_control_index );
    }
    if ( result == SUCCESS ) {
        result = JsonPutFloat( object, "hold_x", group->hold_x );
    }
    if ( result == SUCCESS ) {
        result = JsonPutFloat( object, "hold_y", group->hold_y );
    }
    if ( result == SUCCESS ) {
        result = JsonPutFloat( object, "hold_z", group->hold_z );
    }
    // Children are written only when there are some. Each child object is filled by a recursive
    // call, so the JSON nesting follows the group tree.
    if ( result == SUCCESS && MArraySize( &group->children_groups ) > 0 ) {
        JsonValue *array = NULL;
        result = JsonInsertContainer( object, "groups", JSON_VALUE_TYPE_ARRAY, &array );
        for ( int32_t i = 0; result == SUCCESS && i < MArraySize( &group->children_groups ); i++ ) {
            JsonValue *child = NULL;
            result = JsonInsertContainer( array, NULL, JSON_VALUE_TYPE_OBJECT, &child );
            if ( result == SUCCESS ) {
                result = TriangleGroupWriteJson( child, &MARRAY_AT( &group->children_groups, triangle_group_t, i ) );
            }
        }
    }
    if ( result == SUCCESS && MArraySize( &group->children_triangles ) > 0 ) {
        JsonValue *array = NULL;
        result = JsonInsertContainer( object, "triangles", JSON_VALUE_TYPE_ARRAY, &array );
        for ( int32_t i = 0; result == SUCCESS && i < MArraySize( &group->children_triangles ); i++ ) {
            JsonValue *element = NULL;
            result = JsonInsertContainer( array, NULL, JSON_VALUE_TYPE_OBJECT, &element );
            if ( result == SUCCESS ) {
                result = TriangleWriteJson( element, &MARRAY_AT( &group->children_triangles, model_triangle_t, i ) );
            }
        }
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Appends one object per level to an existing array, with the keys GeneratorRead expects.
int32_t GeneratorWriteJson( JsonValue *array, const MArray *levels ) {
    for ( int32_t i = 0; i < MArraySize( levels ); i++ ) {
        const generator_level_t *level = &MARRAY_AT( levels, generator_level_t, i );
        JsonValue *element = NULL;
        if ( JsonInsertContainer( array, NULL, JSON_VALUE_TYPE_OBJECT, &element ) != SUCCESS ||
             JsonPutNumber( element, "diameter", level->diameter ) != SUCCESS ||
             JsonPutNumber( element, "length", level->length ) != SUCCESS ||
             JsonPutNumber( element, "offshoot_angle", level->offshoot_angle ) != SUCCESS ||
             JsonPutNumber( element, "nb_branches", level->nb_branches ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Writes only the properties of subtype 0, which the other stone subtypes copy on load. The model
// must hold at least one subtype.
static int32_t ModelWriteDocument( const ModelIO *mio, const Model *model, JsonValue *document ) {
    const model_subtype_t *first = &MARRAY_AT( &model->model_subtypes, model_subtype_t, 0 );

    int32_t result = JsonPutString( document, "name", MStringText( &model->name ) );
    if ( result == SUCCESS ) {
        result = JsonObjectInsertStringArray( document, "icon_filenames", &model->icon_filenames );
    }
    for ( const model_file_field_t &file : model_file_fields ) {
        if ( result == SUCCESS ) {
            result = JsonPutStringIfAny( document, file.key, &( model->*file.field ) );
        }
    }
    if ( result == SUCCESS ) {
        result = JsonPutStringIfAny( document, "model_filename", &first->model_filename );
    }
    if ( result == SUCCESS ) {
        result = JsonPutNameMask( document, "capabilities", first->capabilities, &mio->capability_names,
                                  MODEL_CAPABILITY_QTY );
    }
    if ( result == SUCCESS ) {
        result = JsonPutNameMask( document, "flags", first->flags, &mio->entity_flag_names, MODEL_ENTITY_FLAG_QTY );
    }
    if ( result == SUCCESS ) {
        // Matter id 0 is written as an empty name. Any other id is written by its descriptor's
        // enum name, which ReadMatter turns back into the id.
        result = JsonPutString( document, "matter1",
                                first->matter1 == 0 ? "" : MStringText( &MatterDescriptorsGetById( first->matter1 )->enum_name ) );
    }
    if ( result == SUCCESS ) {
        // Masses are already fixed-point integers, so they are written as stored.
        result = JsonPutNumber( document, "mass1", first->mass1 );
    }
    if ( result == SUCCESS ) {
        result = JsonPutString( document, "matter2",
                                first->matter2 == 0 ? "" : MStringText( &MatterDescriptorsGetById( first->matter2 )->enum_name ) );
    }
    if ( result == SUCCESS ) {
        result = JsonPutNumber( document, "mass2", first->mass2 );
    }
    // Uses the same table and order as ModelReadProperties, with UINT16 fields widened on the way
    // out.
    for ( int32_t i = 0; i < MODEL_PROPERTY_QTY && result == SUCCESS; i++ ) {
        result = JsonPutNumber( document, model_properties[ i ].key, ModelPropertyGet( first, &model_properties[ i ] ) );
    }
    if ( result == SUCCESS ) {
        result = JsonObjectInsertIntegerArray( document, "holding_groups", &first->holding_groups );
    }
    if ( result == SUCCESS ) {
        result = JsonPutNumber( document, "generator_type", model->generator_type );
    }
    if ( result == SUCCESS ) {
        JsonValue *member = NULL;
        // Only mesh models store geometry. Trees store their levels and stones store only their
        // count, and both are rebuilt on load.
        switch ( model->generator_type ) {
        case MODEL_GENERATOR_MESH:
            M_ASSERT( MArraySize( &model->model_subtypes ) == 1 );
            result = JsonInsertContainer( document, "root_group", JSON_VALUE_TYPE_OBJECT, &member );
            if ( result == SUCCESS ) {
                result = TriangleGroupWriteJson( member, &first->root_group );
            }
            break;
        case MODEL_GENERATOR_TREE:
            result = JsonInsertContainer( document, "generator", JSON_VALUE_TYPE_ARRAY, &member );
            if ( result == SUCCESS ) {
                result = GeneratorWriteJson( member, &model->generator_levels );
            }
            break;
        case MODEL_GENERATOR_STONE:
            result = JsonPutNumber( document, "nb_subtypes", MArraySize( &model->model_subtypes ) );
            break;
        default: M_ASSERT( 0 ); break;
        }
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// error receives JsonValueWrite's text. If building the document fails, 1 is returned before any
// file is written.
int32_t ModelSave( const ModelIO *mio, const Model *model, const MString *path, MString *error ) {
    M_ASSERT( MArraySize( &model->model_subtypes ) > 0 );
    JsonValue document;
    JsonValueInit( &document );
    JsonValueCreate( &document );
    document.type = JSON_VALUE_TYPE_OBJECT;
    int32_t result = ModelWriteDocument( mio, model, &document );
    if ( result == SUCCESS ) {
        result = JsonValueWrite( &document, path, error );
    }
    JsonValueDestroy( &document );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Finalizing --------------------------------------------------------------

static int32_t AppendStep( MArray *steps, int32_t kind, float a, float b, float c, float d, int32_t control_index,
                           int32_t first_triangle ) {
    // step_values holds x, y and z, plus a fourth value that only rotations fill, with the angle.
    skeleton_step_t step;
    step.step_values[ 0 ] = a;
    step.step_values[ 1 ] = b;
    step.step_values[ 2 ] = c;
    step.step_values[ 3 ] = d;
    step.control_index = control_index;
    step.kind = kind;
    step.first_triangle = first_triangle;
    return MArrayAppend( steps, &step );
}

// Flattens a group tree into a list of steps around each group's triangles: translate, rotate, the
// group's own triangles, its children, then the undo rotation and undo translation. first_triangle
// is the index into triangles at which the step applies. Example: dx = 1, a rotation, two
// triangles and no children give T(1,0,0) at 0, R at 0, triangles 0 and 1, R with a negated axis
// at 2, and T(-1,0,0) at 2.
static int32_t RecursiveConvertTGToSkeleton( const triangle_group_t *group, MArray *steps, MArray *triangles ) {
    bool translated = group->dx != 0.0f || group->dy != 0.0f || group->dz != 0.0f;
    // A rotation step exists whenever a control index is set, even with a zero axis or angle.
    bool rotated = group->rotation_control_index != -1;
    if ( translated && AppendStep( steps, SKELETON_STEP_TRANSLATE, group->dx, group->dy, group->dz, 0.0f, -1,
                                   triangles->nb_elements ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( rotated && AppendStep( steps, SKELETON_STEP_ROTATE, group->rot_axis_x, group->rot_axis_y, group->rot_axis_z,
                                group->rot_angle, group->rotation_control_index, triangles->nb_elements ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < MArraySize( &group->children_triangles ); i++ ) {
        // Only the vertex block is appended; names and textures stay in the group.
        if ( MArrayAppend( triangles, &MARRAY_AT( &group->children_triangles, model_triangle_t, i ).block ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    for ( int32_t i = 0; i < MArraySize( &group->children_groups ); i++ ) {
        if ( RecursiveConvertTGToSkeleton( &MARRAY_AT( &group->children_groups, triangle_group_t, i ), steps,
                                           triangles ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // The undo steps negate the axis and keep the angle, and they come in the reverse order of the
    // steps that opened the group.
    if ( rotated && AppendStep( steps, SKELETON_STEP_ROTATE, -group->rot_axis_x, -group->rot_axis_y,
                                -group->rot_axis_z, group->rot_angle, group->rotation_control_index,
                                triangles->nb_elements ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( translated && AppendStep( steps, SKELETON_STEP_TRANSLATE, -group->dx, -group->dy, -group->dz, 0.0f, -1,
                                   triangles->nb_elements ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Both output lists are emptied and rebuilt from the subtype's root group. They must hold
// skeleton_step_t and model_vertex_block_t elements respectively.
int32_t ModelSubtypeFinalize( const model_subtype_t *subtype, MArray *steps, MArray *triangles ) {
    M_ASSERT( steps != NULL && steps->element_size == (int32_t)sizeof( skeleton_step_t ) );
    M_ASSERT( triangles != NULL && triangles->element_size == (int32_t)sizeof( model_vertex_block_t ) );
    MArrayEmpty( steps );
    MArrayEmpty( triangles );
    if ( RecursiveConvertTGToSkeleton( &subtype->root_group, steps, triangles ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// ============================================================================
// Geometry
// ============================================================================

static bool Vec3IsEqual( const vec3_t *a, const vec3_t *b ) {
    // An exact float comparison: truncation and selection rely on shared points being computed bit
    // for bit the same, with no tolerance.
    return a->x == b->x && a->y == b->y && a->z == b->z;
}

// --- Bounds ------------------------------------------------------------------

void BoundsAddTriangle( bounds_t *box, bool first, float ox, float oy, float oz, const model_triangle_t *triangle ) {
    // first resets the box to corner 0 of this triangle, and later corners only widen it. A
    // coordinate that lowers the minimum need not be tested against the maximum, since the minimum
    // never exceeds the maximum.
    for ( int32_t k = 0; k < 3; k++ ) {
        const vec3_t *pos = &triangle->block.vertices[ k ].pos;
        float p[ 3 ] = { pos->x + ox, pos->y + oy, pos->z + oz };
        float *mins[ 3 ] = { &box->min_x, &box->min_y, &box->min_z };
        float *maxs[ 3 ] = { &box->max_x, &box->max_y, &box->max_z };
        for ( int32_t a = 0; a < 3; a++ ) {
            if ( k == 0 && first ) {
                *mins[ a ] = p[ a ];
                *maxs[ a ] = p[ a ];
            } else if ( p[ a ] < *mins[ a ] ) {
                *mins[ a ] = p[ a ];
            } else if ( p[ a ] > *maxs[ a ] ) {
                *maxs[ a ] = p[ a ];
            }
        }
    }
}

// Adds to box every triangle accepted by filter (a NULL filter accepts all), each offset by the
// summed dx, dy, dz of its group and ancestors; rotations are not applied. *first must be true on
// the first call and turns false at the first triangle added, so an empty tree leaves box
// untouched.
void ComputeBoundsTGRecursive( bounds_t *box, bool *first, triangle_filter_t filter, const triangle_group_t *group,
                               float ox, float oy, float oz, bool no_offsets ) {
    if ( !no_offsets ) {
        ox += group->dx;
        oy += group->dy;
        oz += group->dz;
    }
    // The filter gets the offsets, so it can judge the triangle in tree coordinates.
    vec3_t offsets = { ox, oy, oz };
    for ( int32_t i = 0; i < MArraySize( &group->children_triangles ); i++ ) {
        const model_triangle_t *triangle = &MARRAY_AT( &group->children_triangles, model_triangle_t, i );
        if ( filter == NULL || filter( group, triangle, &offsets ) ) {
            BoundsAddTriangle( box, *first, ox, oy, oz, triangle );
            *first = false;
        }
    }
    for ( int32_t i = 0; i < MArraySize( &group->children_groups ); i++ ) {
        ComputeBoundsTGRecursive( box, first, filter, &MARRAY_AT( &group->children_groups, triangle_group_t, i ), ox,
                                  oy, oz, no_offsets );
    }
}

// Filter for ComputeBoundsTGRecursive that keeps the triangles of groups marked for the lying
// bounds. The triangle and the offsets are not consulted.
bool TriangleGroupUsedForLyingBounds( const triangle_group_t *group, const model_triangle_t *triangle,
                                      const vec3_t *offsets ) {
    return group->used_for_lying_bounds != 0;
}

// --- Selections ----------------------------------------------------------------

int32_t TriangleSelectVertices( const model_triangle_t *triangle, MArray *selection ) {
    // The selection is a caller-owned list of vec3_t. It is emptied and then gets the three corner
    // positions, duplicates included.
    MArrayEmpty( selection );
    for ( int32_t k = 0; k < 3; k++ ) {
        if ( MArrayAppend( selection, &triangle->block.vertices[ k ].pos ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

void TriangleMoveSelectedVertices( model_triangle_t *triangle, vec3_t displacement, const MArray *selection ) {
    // Each corner moves once at most: one moved onto another selected
    // position (a unit move of a unit triangle) must not move on from there.
    for ( int32_t k = 0; k < 3; k++ ) {
        vec3_t *pos = &triangle->block.vertices[ k ].pos;
        // Corners are matched by exact position, so any corner that shares a position with a
        // selected point moves.
        for ( int32_t s = 0; s < MArraySize( selection ); s++ ) {
            if ( Vec3IsEqual( pos, &MARRAY_AT( selection, vec3_t, s ) ) ) {
                pos->x += displacement.x;
                pos->y += displacement.y;
                pos->z += displacement.z;
                break;
            }
        }
    }
}

// Every corner of each triangle is selected before the triangle is moved, so every vertex in the
// tree moves by displacement exactly once. Group offsets are not changed.
int32_t MoveTGRecursive( triangle_group_t *group, vec3_t displacement, MArray *selection ) {
    for ( int32_t i = 0; i < MArraySize( &group->children_triangles ); i++ ) {
        model_triangle_t *triangle = &MARRAY_AT( &group->children_triangles, model_triangle_t, i );
        if ( TriangleSelectVertices( triangle, selection ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        TriangleMoveSelectedVertices( triangle, displacement, selection );
    }
    for ( int32_t i = 0; i < MArraySize( &group->children_groups ); i++ ) {
        if ( MoveTGRecursive( &MARRAY_AT( &group->children_groups, triangle_group_t, i ), displacement, selection ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// box is in tree coordinates. Subtracting the offset turns its maxima into this triangle's
// coordinates. Only axes with a nonzero direction are tested, and only on the maximum side.
// Example: max_x 3, ox 1 and direction (0.5, 0, 0) select the corners whose x is exactly 2.
int32_t TriangleSelectExtremeVertices( const bounds_t *box, const model_triangle_t *triangle, float ox, float oy,
                                       float oz, vec3_t direction, MArray *selection ) {
    MArrayEmpty( selection );
    const float directions[ 3 ] = { direction.x, direction.y, direction.z };
    const float extremes[ 3 ] = { box->max_x - ox, box->max_y - oy, box->max_z - oz };
    for ( int32_t a = 0; a < 3; a++ ) {
        if ( directions[ a ] == 0.0f ) {
            continue;
        }
        for ( int32_t k = 0; k < 3; k++ ) {
            const vec3_t *pos = &triangle->block.vertices[ k ].pos;
            const float coordinate = a == 0 ? pos->x : ( a == 1 ? pos->y : pos->z );
            if ( coordinate == extremes[ a ] && MArrayAppend( selection, pos ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    return SUCCESS;
}

// Moves every corner that lies on the box's maximum face along a nonzero axis of direction, by
// direction itself, stretching the model toward that side. The offsets accumulate as in
// ComputeBoundsTGRecursive with no_offsets false.
int32_t MoveExtremeVerticesTGRecursive( const bounds_t *box, triangle_group_t *group, float ox, float oy, float oz,
                                        vec3_t direction, MArray *selection ) {
    ox += group->dx;
    oy += group->dy;
    oz += group->dz;
    for ( int32_t i = 0; i < MArraySize( &group->children_triangles ); i++ ) {
        model_triangle_t *triangle = &MARRAY_AT( &group->children_triangles, model_triangle_t, i );
        if ( TriangleSelectExtremeVertices( box, triangle, ox, oy, oz, direction, selection ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        TriangleMoveSelectedVertices( triangle, direction, selection );
    }
    for ( int32_t i = 0; i < MArraySize( &group->children_groups ); i++ ) {
        if ( MoveExtremeVerticesTGRecursive( box, &MARRAY_AT( &group->children_groups, triangle_group_t, i ), ox, oy,
                                             oz, direction, selection ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- Building blocks -----------------------------------------------------------

// What every generated triangle carries besides its corners: one texture name,
// no size controls, no name.
static int32_t gmMetadata( model_triangle_t *triangle, const char *texture ) {
    // The triangle must be a created element. Its texture list is emptied first, so a reused slot
    // carries only this texture.
    MString scratch;
    MStringInit( &scratch );
    MArrayEmpty( &triangle->texture_filenames );
    int32_t result = MArrayStringAppendChars( &triangle->texture_filenames, texture, &scratch );
    MStringDestroy( &scratch );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const int32_t none[ 5 ] = { -1, -1, -1, -1, -1 };
    SetControlIndices( &triangle->block, none );
    MStringEmpty( &triangle->name );
    return SUCCESS;
}

// The normal is computed once from the positions and shared by all three corners, so generated
// triangles are flat-shaded. If the metadata fails, the appended triangle is removed and the list
// is left as it was.
int32_t gmTexturedTriangle( MArray *triangles, const textured_triangle_t *corners, const char *texture ) {
    normal_triangle_t shape;
    shape.flags = 0;
    shape.a = corners->corners[ 0 ].position;
    shape.b = corners->corners[ 1 ].position;
    shape.c = corners->corners[ 2 ].position;
    vec3_t normal;
    ComputeNormal( &shape, &normal );
    if ( MArrayAppendEmpty( triangles ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    model_triangle_t *triangle = (model_triangle_t *)MArrayGetLast( triangles );
    for ( int32_t k = 0; k < 3; k++ ) {
        model_vertex_t *vertex = &triangle->block.vertices[ k ];
        vertex->pos = corners->corners[ k ].position;
        vertex->norm = normal;
        vertex->txt_x = corners->corners[ k ].u;
        vertex->txt_y = corners->corners[ k ].v;
    }
    if ( gmMetadata( triangle, texture ) != SUCCESS ) {
        MArrayTruncate( triangles, triangles->nb_elements - 1 );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The zero texture coordinates are placeholders that TriangleComputeTextureCoordinates overwrites
// in place from the positions.
int32_t gmVerticesTriangle( MArray *triangles, vec3_t p0, vec3_t p1, vec3_t p2, const char *texture ) {
    textured_triangle_t corners;
    corners.corners[ 0 ] = { 0.0f, 0.0f, p0 };
    corners.corners[ 1 ] = { 0.0f, 0.0f, p1 };
    corners.corners[ 2 ] = { 0.0f, 0.0f, p2 };
    TriangleComputeTextureCoordinates( corners.corners, corners.corners );
    if ( gmTexturedTriangle( triangles, &corners, texture ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Same split as QuadRead: (TL, TR, BR), then (TL, BR, BL).
int32_t gmVerticesQuad( MArray *triangles, vec3_t tl, vec3_t tr, vec3_t br, vec3_t bl, const char *texture ) {
    if ( gmVerticesTriangle( triangles, tl, tr, br, texture ) != SUCCESS ||
         gmVerticesTriangle( triangles, tl, br, bl, texture ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Callers fetch the new child with MArrayGetLast and fill it with SetGroup.
int32_t AddGroup( triangle_group_t *group ) {
    if ( MArrayAppendEmpty( &group->children_groups ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The array may have moved the older children, whose own children point
    // at their old places.
    TriangleGroupRelink( group );
    return SUCCESS;
}

// Sets everything a generated group needs and clears the hold point. The triangle and child arrays
// are left alone.
int32_t SetGroup( triangle_group_t *group, const char *name, triangle_group_t *parent, float dx, float dy, float dz,
                  vec3_t rot_axis, float rot_angle, int32_t rotation_control_index ) {
    if ( MStringCopyChars( &group->name, name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    group->parent = parent;
    group->dx = dx;
    group->dy = dy;
    group->dz = dz;
    group->rot_axis_x = rot_axis.x;
    group->rot_axis_y = rot_axis.y;
    group->rot_axis_z = rot_axis.z;
    group->rot_angle = rot_angle;
    group->rotation_control_index = rotation_control_index;
    group->hold_x = 0.0f;
    group->hold_y = 0.0f;
    group->hold_z = 0.0f;
    return SUCCESS;
}

// --- Trees -------------------------------------------------------------------

int32_t AddBranch( triangle_group_t *group, float length, float diameter ) {
    // Builds an open square prism of side diameter, from y = 0 up to y = length: four
    // bark-textured quads and no end caps. Example: diameter 0.2 and length 3 put the sides at
    // ±0.1.
    const float h = diameter * 0.5f;
    const float l = length;
    const vec3_t sides[ 4 ][ 4 ] = {
        { { -h, l, h }, { h, l, h }, { h, 0.0f, h }, { -h, 0.0f, h } },
        { { h, l, h }, { h, l, -h }, { h, 0.0f, -h }, { h, 0.0f, h } },
        { { h, l, -h }, { -h, l, -h }, { -h, 0.0f, -h }, { h, 0.0f, -h } },
        { { -h, l, -h }, { -h, l, h }, { -h, 0.0f, h }, { -h, 0.0f, -h } },
    };
    for ( int32_t s = 0; s < 4; s++ ) {
        if ( gmVerticesQuad( &group->children_triangles, sides[ s ][ 0 ], sides[ s ][ 1 ], sides[ s ][ 2 ],
                             sides[ s ][ 3 ], MODEL_TEXTURE_BARK ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Builds branch index of level depth under group, then all of its sub-branches recursively. A
// level turned by more than 0.5 gets its own rotated group; otherwise its prism goes straight into
// group.
int32_t TreeBranch( triangle_group_t *group, int32_t depth, int32_t index, const MArray *levels ) {
    const generator_level_t *level = &MARRAY_AT( levels, generator_level_t, depth );
    const float angle = FxToFloat( level->offshoot_angle );
    const float length = FxToFloat( level->length );
    const float diameter = FxToFloat( level->diameter );
    triangle_group_t *branch = group;
    if ( angle > 0.5f ) {
        if ( AddGroup( group ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // Fetched after AddGroup, because the append may have moved the children block.
        branch = (triangle_group_t *)MArrayGetLast( &group->children_groups );
        // The branches of a level share the turn evenly about the y axis. A
        // level without branches only ever holds the trunk, at turn 0.
        float theta_degrees = 0.0f;
        if ( level->nb_branches > 0 ) {
            // Example: nb_branches 4 and index 1 give 90 degrees.
            theta_degrees = 360.0f / (float)level->nb_branches * (float)index + 0.0f;
        }
        const float theta = (float)( (double)theta_degrees * QUATERNIONS_PI / 180.0 );
        // The axis lies in the x-z plane. Turn 0 gives (0, 0, 1), and 90 degrees gives (1, 0, 0)
        // up to rounding.
        const vec3_t axis = { (float)std::sin( (double)theta ), 0.0f, (float)std::cos( (double)theta ) };
        // Control index 0 makes RecursiveConvertTGToSkeleton emit a rotate step for this group,
        // with the level's offshoot angle as FxToFloat converts it.
        if ( SetGroup( branch, "Branch", group, 0.0f, 0.0f, 0.0f, axis, angle, 0 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( AddBranch( branch, length, diameter ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Deeper levels hang from an "All branches" group lifted by length, so they start at the top
    // of this branch.
    if ( depth < MArraySize( levels ) - 1 ) {
        if ( AddGroup( branch ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        triangle_group_t *all = (triangle_group_t *)MArrayGetLast( &branch->children_groups );
        const vec3_t no_axis = { 0.0f, 0.0f, 0.0f };
        if ( SetGroup( all, "All branches", branch, 0.0f, length, 0.0f, no_axis, 0.0f, 0 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // The branch count of the next level; zero or negative makes no sub-branches.
        const int32_t nb_branches = MARRAY_AT( levels, generator_level_t, depth + 1 ).nb_branches;
        for ( int32_t j = 0; j < nb_branches; j++ ) {
            // `all` stays in place: only its own children array grows below.
            if ( TreeBranch( all, depth + 1, j, levels ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    return SUCCESS;
}

// Needs one subtype and at least one level. The root of subtype 0 becomes "Tree" and gets the
// trunk.
int32_t ModelGenerateTree( Model *model ) {
    M_ASSERT( MArraySize( &model->model_subtypes ) > 0 );
    M_ASSERT( MArraySize( &model->generator_levels ) > 0 );
    triangle_group_t *root = &MARRAY_AT( &model->model_subtypes, model_subtype_t, 0 ).root_group;
    const vec3_t no_axis = { 0.0f, 0.0f, 0.0f };
    if ( SetGroup( root, "Tree", NULL, 0.0f, 0.0f, 0.0f, no_axis, 0.0f, 0 ) != SUCCESS ||
         TreeBranch( root, 0, 0, &model->generator_levels ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Bounds over the whole tree, with group offsets but no rotations.
    bounds_t box = {};
    bool first = true;
    ComputeBoundsTGRecursive( &box, &first, NULL, root, 0.0f, 0.0f, 0.0f, false );
    // Centre the tree vertically on y = 0; x and z stay.
    const float shift = -( box.min_y + box.max_y ) * 0.5f;
    // Example: min_y 0 and max_y 4 give a shift of -2. The root's own triangles move directly, and
    // each child group moves through its dy, which carries its whole subtree.
    for ( int32_t i = 0; i < MArraySize( &root->children_triangles ); i++ ) {
        model_triangle_t *triangle = &MARRAY_AT( &root->children_triangles, model_triangle_t, i );
        for ( int32_t k = 0; k < 3; k++ ) {
            triangle->block.vertices[ k ].pos.y += shift;
        }
    }
    for ( int32_t i = 0; i < MArraySize( &root->children_groups ); i++ ) {
        MARRAY_AT( &root->children_groups, triangle_group_t, i ).dy += shift;
    }
    return SUCCESS;
}

// --- Stones ------------------------------------------------------------------

static double RandomFraction( uint32_t r ) {
    // Maps a 32-bit draw into [0, 1): 0 gives 0, 2^31 gives 0.5, and the largest value stays below
    // 1.
    return (double)r * ( 1.0 / 4294967296.0 );
}

// `position` is appended when no equal one is in the list yet.
static int32_t Vec3SetAppend( MArray *set, const vec3_t *position ) {
    for ( int32_t i = 0; i < MArraySize( set ); i++ ) {
        if ( Vec3IsEqual( &MARRAY_AT( set, vec3_t, i ), position ) ) {
            return SUCCESS;
        }
    }
    return MArrayAppend( set, position );
}

// Collects the distinct corner positions in first-seen order, so a corner shared by neighbouring
// triangles counts once.
static int32_t TrianglesToListOfVertices( const MArray *triangles, MArray *vertices ) {
    for ( int32_t i = 0; i < MArraySize( triangles ); i++ ) {
        const model_triangle_t *triangle = &MARRAY_AT( triangles, model_triangle_t, i );
        for ( int32_t k = 0; k < 3; k++ ) {
            if ( Vec3SetAppend( vertices, &triangle->block.vertices[ k ].pos ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    return SUCCESS;
}

// Each triangle becomes a three-corner face with its positions and texture coordinates; the unused
// slots stay zero.
static int32_t ModelTrianglesToTexturedNgons( const MArray *triangles, MArray *ngons ) {
    for ( int32_t i = 0; i < MArraySize( triangles ); i++ ) {
        const model_triangle_t *triangle = &MARRAY_AT( triangles, model_triangle_t, i );
        textured_ngon_t ngon;
        memset( &ngon, 0, sizeof( ngon ) );
        ngon.nb_vertices = 3;
        for ( int32_t k = 0; k < 3; k++ ) {
            ngon.uv[ k ] = { triangle->block.vertices[ k ].txt_x, triangle->block.vertices[ k ].txt_y };
            ngon.positions[ k ] = triangle->block.vertices[ k ].pos;
        }
        if ( MArrayAppend( ngons, &ngon ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Vertex i is replaced by two points: p_prev takes slot i, p_next takes slot i + 1, and the rest
// shift up by one. Example: [A, B, C] with i = 1 becomes [A, p_prev, p_next, C].
static void TexturedNgonReplaceOneVertexByTwo( textured_ngon_t *ngon, int32_t i, vec3_t p_prev, uv_t t_prev,
                                               vec3_t p_next, uv_t t_next ) {
    M_ASSERT( ngon->nb_vertices < NGON_MAX_VERTICES );
    for ( int32_t k = ngon->nb_vertices; k > i + 1; k-- ) {
        ngon->positions[ k ] = ngon->positions[ k - 1 ];
        ngon->uv[ k ] = ngon->uv[ k - 1 ];
    }
    ngon->positions[ i ] = p_prev;
    ngon->uv[ i ] = t_prev;
    ngon->positions[ i + 1 ] = p_next;
    ngon->uv[ i + 1 ] = t_next;
    ngon->nb_vertices++;
}

// Shifts the slots from index upward by one and writes v at index.
static void NgonInsertVertex( ngon_t *ngon, int32_t index, vec3_t v ) {
    M_ASSERT( ngon->nb_vertices < NGON_MAX_VERTICES );
    for ( int32_t k = ngon->nb_vertices; k > index; k-- ) {
        ngon->vertices[ k ] = ngon->vertices[ k - 1 ];
    }
    ngon->vertices[ index ] = v;
    ngon->nb_vertices++;
}

// The cut face of a vertex grows one edge (a, b) per face around the vertex,
// in whatever order the faces come; the edges chain up because neighbouring
// faces compute their shared cut point with the same operations.
void NgonAppendVertices( ngon_t *ngon, vec3_t a, vec3_t b ) {
    // Traced on three faces: [x, y] plus (y, z) finds y at the end and appends z, giving [x, y,
    // z]. Then (z, x) finds z at the end and x at the start, so the ring is closed and nothing is
    // added.
    const int32_t n = ngon->nb_vertices;
    if ( n == 0 ) {
        ngon->vertices[ 0 ] = a;
        ngon->vertices[ 1 ] = b;
        ngon->nb_vertices = 2;
        return;
    }
    // a is already inside the chain, so b goes right after it.
    for ( int32_t j = 0; j <= n - 2; j++ ) {
        if ( Vec3IsEqual( &ngon->vertices[ j ], &a ) ) {
            NgonInsertVertex( ngon, j + 1, b );
            return;
        }
    }
    if ( Vec3IsEqual( &ngon->vertices[ n - 1 ], &a ) ) {
        if ( Vec3IsEqual( &ngon->vertices[ 0 ], &b ) ) {
            return;  // the ring is closed
        }
        for ( int32_t k = 1; k <= n - 2; k++ ) {
            M_ASSERT( !Vec3IsEqual( &ngon->vertices[ k ], &b ) );
        }
        NgonInsertVertex( ngon, n, b );
        return;
    }
    // Otherwise b is in the chain, and a goes just before it.
    for ( int32_t k = n - 1; k >= 1; k-- ) {
        if ( Vec3IsEqual( &ngon->vertices[ k ], &b ) ) {
            NgonInsertVertex( ngon, k, a );
            return;
        }
    }
    if ( Vec3IsEqual( &ngon->vertices[ 0 ], &b ) ) {
        NgonInsertVertex( ngon, 0, a );
        return;
    }
    // Neither point is known yet, so the edge starts a separate run at the end.
    NgonInsertVertex( ngon, n, a );
    NgonInsertVertex( ngon, n + 1, b );
}

// The point at fraction alpha of the way from v to w.
static vec3_t CutPoint( const vec3_t *v, const vec3_t *w, float alpha ) {
    // Example: v (0,0,0), w (2,0,0) and alpha 0.5 give (1,0,0).
    const vec3_t d = { w->x - v->x, w->y - v->y, w->z - v->z };
    const float length = (float)std::sqrt( (double)( d.x * d.x + d.y * d.y + d.z * d.z ) );
    const vec3_t unit = { d.x / length, d.y / length, d.z / length };
    const float distance = length * alpha;
    return { v->x + unit.x * distance, v->y + unit.y * distance, v->z + unit.z * distance };
}

// A linear blend from t toward t_other. Example: t (0,0), t_other (1,0.5) and alpha 0.4 give (0.4,
// 0.2).
static uv_t CutUv( const uv_t *t, const uv_t *t_other, float alpha ) {
    return { ( t_other->u - t->u ) * alpha + t->u, ( t_other->v - t->v ) * alpha + t->v };
}

// Cuts corner v off every face that holds it, at one fraction alpha drawn for the vertex from
// [alpha_min, alpha_max). The new cut points are collected into one cap face appended to
// cut_ngons. Each affected face gains one vertex.
static int32_t MeshTruncateOneVertex( MArray *textured_ngons, MArray *cut_ngons, const vec3_t *v,
                                      xorshift128_t *state, float alpha_min, float alpha_max ) {
    const uint32_t r = RandomStateNext( state->words );
    const float alpha = (float)( (double)alpha_min + (double)( alpha_max - alpha_min ) * RandomFraction( r ) );
    // An alpha below 1 keeps each cut point short of the neighbouring corner.
    M_ASSERT( alpha < 1.0f );
    ngon_t cut;
    // The cap starts with zero vertices, which NgonAppendVertices treats as the first edge.
    memset( &cut, 0, sizeof( cut ) );
    int32_t count = 0;
    for ( int32_t f = 0; f < MArraySize( textured_ngons ); f++ ) {
        textured_ngon_t *face = &MARRAY_AT( textured_ngons, textured_ngon_t, f );
        int32_t i = -1;
        for ( int32_t k = 0; k < face->nb_vertices && i < 0; k++ ) {
            if ( Vec3IsEqual( &face->positions[ k ], v ) ) {
                i = k;
            }
        }
        if ( i < 0 ) {
            continue;
        }
        // Neighbours wrap around: for i = 0 in a triangle, prev is 2 and next is 1.
        const int32_t prev = ( i + face->nb_vertices - 1 ) % face->nb_vertices;
        const int32_t next = ( i + 1 ) % face->nb_vertices;
        const vec3_t p_prev = CutPoint( v, &face->positions[ prev ], alpha );
        const vec3_t p_next = CutPoint( v, &face->positions[ next ], alpha );
        const uv_t t_prev = CutUv( &face->uv[ i ], &face->uv[ prev ], alpha );
        const uv_t t_next = CutUv( &face->uv[ i ], &face->uv[ next ], alpha );
        TexturedNgonReplaceOneVertexByTwo( face, i, p_prev, t_prev, p_next, t_next );
        // The pair goes in as (p_next, p_prev), so one face's p_prev equals another face's p_next
        // and the edges chain into a ring.
        NgonAppendVertices( &cut, p_next, p_prev );
        count++;
    }
    // One cap vertex per face around v, and at least three faces are needed for a cap.
    M_ASSERT( cut.nb_vertices >= 3 && cut.nb_vertices == count );
    if ( MArrayAppend( cut_ngons, &cut ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Each distinct corner of the original mesh is cut with the given probability. Corners added by
// cuts are not in the list and are never cut. The faces start as the original triangles and are
// then cut in place.
static int32_t MeshTruncateToTexturedNgonsAndNgons( const MArray *triangles, MArray *textured_ngons, MArray *cut_ngons,
                                                    xorshift128_t *state, float probability, float alpha_min,
                                                    float alpha_max ) {
    MArray vertices;
    MArrayCreate( &vertices, sizeof( vec3_t ), NULL );
    int32_t result = TrianglesToListOfVertices( triangles, &vertices );
    if ( result == SUCCESS ) {
        result = ModelTrianglesToTexturedNgons( triangles, textured_ngons );
    }
    // Corners are cut in the order they were first seen.
    for ( int32_t i = 0; i < MArraySize( &vertices ) && result == SUCCESS; i++ ) {
        const uint32_t r = RandomStateNext( state->words );
        // Example: with probability 0.9, a corner is cut when its draw falls below 0.9, about nine
        // times in ten.
        if ( (double)probability > RandomFraction( r ) ) {
            result = MeshTruncateOneVertex( textured_ngons, cut_ngons, &MARRAY_AT( &vertices, vec3_t, i ), state,
                                            alpha_min, alpha_max );
        }
    }
    MArrayDestroy( &vertices );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Fans (c0, c1, c2), (c0, c2, c3), ... of every face into the triangle list.
static int32_t TexturedNgonsToModelTriangles( const MArray *ngons, MArray *triangles, const char *texture ) {
    for ( int32_t f = 0; f < MArraySize( ngons ); f++ ) {
        const textured_ngon_t *ngon = &MARRAY_AT( ngons, textured_ngon_t, f );
        // A face of n corners gives n - 2 triangles; a pentagon gives 3.
        for ( int32_t k = 2; k < ngon->nb_vertices; k++ ) {
            textured_triangle_t fan;
            const int32_t corners[ 3 ] = { 0, k - 1, k };
            for ( int32_t c = 0; c < 3; c++ ) {
                fan.corners[ c ] = { ngon->uv[ corners[ c ] ].u, ngon->uv[ corners[ c ] ].v,
                                     ngon->positions[ corners[ c ] ] };
            }
            if ( gmTexturedTriangle( triangles, &fan, texture ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    return SUCCESS;
}

// Cap faces carry no texture coordinates, so gmVerticesTriangle derives them from the positions.
static int32_t NgonsToModelTriangles( const MArray *ngons, MArray *triangles, const char *texture ) {
    for ( int32_t f = 0; f < MArraySize( ngons ); f++ ) {
        const ngon_t *ngon = &MARRAY_AT( ngons, ngon_t, f );
        for ( int32_t k = 2; k < ngon->nb_vertices; k++ ) {
            if ( gmVerticesTriangle( triangles, ngon->vertices[ 0 ], ngon->vertices[ k - 1 ], ngon->vertices[ k ],
                                     texture ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    return SUCCESS;
}

// Replaces the group's triangles with the truncated mesh, textured faces first and then caps, all
// with the first triangle's single texture. On failure the group keeps its old triangles.
int32_t MeshTruncate( triangle_group_t *group, xorshift128_t *state, float probability, float alpha_min,
                      float alpha_max ) {
    // Requires at least one triangle carrying exactly one texture.
    M_ASSERT( MArraySize( &group->children_triangles ) > 0 );
    const model_triangle_t *first = &MARRAY_AT( &group->children_triangles, model_triangle_t, 0 );
    M_ASSERT( MArraySize( &first->texture_filenames ) == 1 );

    MString texture;
    MArray textured_ngons;
    MArray cut_ngons;
    MArray triangles;
    MStringInit( &texture );
    MArrayCreate( &textured_ngons, sizeof( textured_ngon_t ), NULL );
    MArrayCreate( &cut_ngons, sizeof( ngon_t ), NULL );
    MArrayCreate( &triangles, sizeof( model_triangle_t ), &model_triangle_class_methods );
    // The texture name is copied out before the original triangles are destroyed below.
    int32_t result = MStringCopy( &texture, &MARRAY_AT( &first->texture_filenames, MString, 0 ) );
    if ( result == SUCCESS ) {
        result = MeshTruncateToTexturedNgonsAndNgons( &group->children_triangles, &textured_ngons, &cut_ngons, state,
                                                      probability, alpha_min, alpha_max );
    }
    if ( result == SUCCESS ) {
        result = TexturedNgonsToModelTriangles( &textured_ngons, &triangles, MStringText( &texture ) );
    }
    if ( result == SUCCESS ) {
        result = NgonsToModelTriangles( &cut_ngons, &triangles, MStringText( &texture ) );
    }
    if ( result == SUCCESS ) {
        MArrayDestroy( &group->children_triangles );
        // Moves the array handle: the group takes over the local array's storage, which is
        // therefore not destroyed.
        group->children_triangles = triangles;
    } else {
        MArrayDestroy( &triangles );
    }
    MStringDestroy( &texture );
    MArrayDestroy( &textured_ngons );
    MArrayDestroy( &cut_ngons );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A regular tetrahedron of edge 1 centred at the origin, corners S, P, R, M.
static const vec3_t stone_corners[ 4 ] = {
    { 0.5f, -0.20412415f, -0.28867513f },
    { -0.5f, -0.20412415f, -0.28867513f },
    { 0.0f, -0.20412415f, 0.57735026f },
    { 0.0f, 0.61237246f, 0.0f },
};

// Appends the four faces of tetrahedron s, p, r, m as rock-textured triangles, one face for each
// corner triple.
static int32_t AddTetrahedron( triangle_group_t *group, const vec3_t *s, const vec3_t *p, const vec3_t *r,
                               const vec3_t *m ) {
    if ( gmVerticesTriangle( &group->children_triangles, *r, *s, *p, MODEL_TEXTURE_ROCK ) != SUCCESS ||
         gmVerticesTriangle( &group->children_triangles, *r, *m, *s, MODEL_TEXTURE_ROCK ) != SUCCESS ||
         gmVerticesTriangle( &group->children_triangles, *s, *m, *p, MODEL_TEXTURE_ROCK ) != SUCCESS ||
         gmVerticesTriangle( &group->children_triangles, *p, *m, *r, MODEL_TEXTURE_ROCK ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Six times the volume enclosed by a closed mesh whose faces wind the way the
// stones do.
static float MeshVolumeTimesSix( const MArray *triangles ) {
    // Sums p0 · ((p2 - p0) × (p1 - p0)) over the triangles. The p0 terms cancel, so each term is
    // the determinant of p0, p2 and p1: six times the signed volume of the tetrahedron the
    // triangle forms with the origin.
    float sum = 0.0f;
    for ( int32_t i = 0; i < MArraySize( triangles ); i++ ) {
        const model_triangle_t *triangle = &MARRAY_AT( triangles, model_triangle_t, i );
        const vec3_t *p0 = &triangle->block.vertices[ 0 ].pos;
        const vec3_t *p1 = &triangle->block.vertices[ 1 ].pos;
        const vec3_t *p2 = &triangle->block.vertices[ 2 ].pos;
        const vec3_t a = { p2->x - p0->x, p2->y - p0->y, p2->z - p0->z };
        const vec3_t b = { p1->x - p0->x, p1->y - p0->y, p1->z - p0->z };
        const vec3_t cross = Vec3Cross( &a, &b );
        sum += p0->x * cross.x + p0->y * cross.y + p0->z * cross.z;
    }
    return sum;
}

// Rebuilds the tree of every subtype as a randomly scaled, corner-cut tetrahedron and sets its
// mass1 from the enclosed volume. The other properties copied from subtype 0 stay as they are.
int32_t ModelGenerateStone( Model *model ) {
    const vec3_t no_axis = { 0.0f, 0.0f, 0.0f };
    for ( int32_t n = 0; n < MArraySize( &model->model_subtypes ); n++ ) {
        model_subtype_t *subtype = &MARRAY_AT( &model->model_subtypes, model_subtype_t, n );
        triangle_group_t *root = &subtype->root_group;
        MArrayEmpty( &root->children_triangles );
        MArrayEmpty( &root->children_groups );
        if ( SetGroup( root, "Stone", NULL, 0.0f, 0.0f, 0.0f, no_axis, 0.0f, 0 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // Every subtype draws from a state of its own, so a stone looks the
        // same in every run and on both halves of the game.
        xorshift128_t state;
        // The seed depends only on the subtype index.
        RandomStateSeed( state.words, (uint32_t)n * 602243667u );
        uint32_t r[ 5 ];
        for ( int32_t i = 0; i < 5; i++ ) {
            r[ i ] = RandomStateNext( state.words );
        }
        // f lies in [0.25, 1.25) and sets the overall size.
        const float f = (float)RandomFraction( r[ 0 ] ) + 0.25f;
        vec3_t corners[ 4 ];
        for ( int32_t c = 0; c < 4; c++ ) {
            // Each corner is scaled by its own factor in [0.7, 1.3) times f, so the tetrahedron is
            // irregular. Example: draws of 0.5 for both give (0.3 + 0.7) × 0.75 = 0.75.
            const float k = ( (float)( RandomFraction( r[ c + 1 ] ) * 0.6f ) + 0.7f ) * f;
            corners[ c ] = { k * stone_corners[ c ].x, k * stone_corners[ c ].y, k * stone_corners[ c ].z };
        }
        // Truncation draws further numbers from the same state, after the five used for size.
        if ( AddTetrahedron( root, &corners[ 0 ], &corners[ 1 ], &corners[ 2 ], &corners[ 3 ] ) != SUCCESS ||
             MeshTruncate( root, &state, 0.9f, 0.4f, 0.7f ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // 2000 kilograms per cubic unit, stored in fixed point.
        const float volume6 = MeshVolumeTimesSix( &root->children_triangles );
        // Example: a volume of 0.001 gives 0.001 × 2000 × 2048 = 4096, which is 2 in fixed-point
        // units. The float result is truncated toward zero.
        subtype->mass1 = (int32_t)( volume6 / 6.0f * 2000.0f * 2048.0f );
    }
    return SUCCESS;
}
