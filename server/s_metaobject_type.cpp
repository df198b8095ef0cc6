/*
 * Describes and builds a placeable object type: a size and origin, lists of single blocks, filled
 * block groups, clear regions and entity placements, plus global height limits and a count of
 * control variables. Class method tables let the containers init, create, copy, compare, serialize
 * and size each element. MotStart empties the lists and sets the current y reference; each add
 * call then stamps that reference and a copy of the current flavorer into the new element, so
 * MotSetFlavorerControl and MotFlavorerReset only affect elements added after them. Blocks and
 * groups widen the global-min and global-max limits, while clear regions and entities only assert
 * that they fit inside them, so blocks and groups that set a height must come first. MotFinalize
 * then checks sizes and entity positions, adds the margin and builds the clear-region envelopes.
 */
#include "s_metaobject_type.h"

#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_snapped_rotation.h"
#include "cs_ucid.h"
#include "s_entity.h"
#include "s_entity_server_model.h"

// Module name attached to the traces that ERROR_PUSH_TRACE records on each failure path below.
static const error_module_t error_module[] = { "server\\s_metaobject_type.cpp" };

// A chunk of level m spans CHUNK_AS_MIN << m blocks; an instance may reach
// CHUNK_AS_MAX blocks past the column that places it.
#define CHUNK_AS_MIN 16
#define CHUNK_AS_MAX 16

// Inclusive on both ends: IN_RANGE( 36, 1, 36 ) holds.
#define IN_RANGE( value, low, high ) ( ( value ) >= ( low ) && ( value ) <= ( high ) )
// Half-open: valid indices are 0 through quantity - 1, so a quantity of 0 admits none.
#define IN_ARRAY_RANGE( index, quantity ) ( ( index ) >= 0 && ( index ) < ( quantity ) )

// Templates and skills are never dumped: the dumper slot does nothing.
static void MotDumpNothing( const void *, int32_t, FILE * ) {}

// --- Flavorer --------------------------------------------------------------------

static int32_t MotFlavorerSerialize( const MotFlavorer *flavorer, MArray *bytes ) {
    // Seven fields in a fixed order. Because || short-circuits, the first failed append stops the
    // chain. Bytes already appended stay in the buffer, and the caller sees 1.
    if ( MArrayUint8AppendInt32( bytes, flavorer->control_variable_index ) != SUCCESS ||
         MArrayUint8AppendUint32( bytes, flavorer->control_min ) != SUCCESS ||
         MArrayUint8AppendUint32( bytes, flavorer->control_max ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, flavorer->y_condition_type ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, flavorer->y_condition_min ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, flavorer->y_condition_max ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, flavorer->y_condition_reference ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Compares field by field rather than with memcmp, so padding inside MotFlavorer never affects the
// result.
static bool MotFlavorerIsEqual( const MotFlavorer *a, const MotFlavorer *b ) {
    return a->control_variable_index == b->control_variable_index && a->control_min == b->control_min &&
           a->control_max == b->control_max && a->y_condition_type == b->y_condition_type &&
           a->y_condition_min == b->y_condition_min && a->y_condition_max == b->y_condition_max &&
           a->y_condition_reference == b->y_condition_reference;
}

// --- EntityAffix -----------------------------------------------------------------

void EntityAffixInit( EntityAffix *affix ) {
    // Only puts the members into a known empty state; the distribution gets its storage later in
    // EntityAffixCreate, the constructor slot of the table.
    affix->type = 0;
    MStringInit( &affix->text );
    affix->event_id = 0;
    affix->flags = 0;
    DistributionInit( &affix->distribution );
}

int32_t EntityAffixCreate( EntityAffix *affix ) {
    return DistributionCreate( &affix->distribution );
}

void EntityAffixDestroy( EntityAffix *affix ) {
    MStringDestroy( &affix->text );
    DistributionDestroy( &affix->distribution );
}

// Byte order: type, text, event_id, flags as 64 bits, then the distribution. Failure handling is
// the same as in the flavorer serializer.
int32_t EntityAffixSerialize( const EntityAffix *affix, MArray *bytes ) {
    if ( MArrayUint8AppendInt32( bytes, affix->type ) != SUCCESS || MStringSerialize( &affix->text, bytes ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, affix->event_id ) != SUCCESS ||
         MArrayUint8AppendUint64( bytes, affix->flags ) != SUCCESS ||
         DistributionSerialize( &affix->distribution, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Scalars are assigned before the two copies that can fail, so after a failure the target already
// has the source's scalars while its text or distribution may still hold old content.
int32_t EntityAffixCopy( EntityAffix *target, const EntityAffix *source ) {
    target->type = source->type;
    target->event_id = source->event_id;
    target->flags = source->flags;
    if ( MStringCopy( &target->text, &source->text ) != SUCCESS ||
         DistributionCopy( &target->distribution, &source->distribution ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool EntityAffixIsEqual( const EntityAffix *a, const EntityAffix *b ) {
    return a->type == b->type && MStringIsEqual( &a->text, &b->text ) && a->event_id == b->event_id &&
           a->flags == b->flags && DistributionIsEqual( &a->distribution, &b->distribution );
}

int32_t EntityAffixMemorySize( const EntityAffix *affix ) {
    // Starts from the struct size without its embedded Distribution, then adds the text's heap
    // bytes and the size DistributionMemorySize reports, so the distribution is counted only
    // through its own function.
    return (int32_t)( sizeof( EntityAffix ) - sizeof( Distribution ) ) + MStringHeapSize( &affix->text ) +
           DistributionMemorySize( &affix->distribution );
}

// Slots are positional: initializer, constructor, destructor, serializer, a slot left NULL, copy,
// dumper, comparator and memory size. MetaObjectEntityCreate passes this table for the affixes
// array.
const ClassMethods entity_affix_class_methods = {
    CLASS_METHOD( initializer, EntityAffixInit ),
    CLASS_METHOD( constructor, EntityAffixCreate ),
    CLASS_METHOD( destructor, EntityAffixDestroy ),
    CLASS_METHOD( serializer, EntityAffixSerialize ),
    NULL,
    CLASS_METHOD( copy_operator, EntityAffixCopy ),
    MotDumpNothing,
    CLASS_METHOD( comparator, EntityAffixIsEqual ),
    CLASS_METHOD( memory_size, EntityAffixMemorySize ),
};

// --- MetaObjectEntity ------------------------------------------------------------

void MetaObjectEntityInit( MetaObjectEntity *entity ) {
    entity->entity_type = 0;
    entity->model_variant = 0;
    entity->y = 0.0f;
    MArrayInit( &entity->affixes );
}

// Each affix element is an EntityAffix handled through entity_affix_class_methods; a failure from
// MArrayCreate is passed back to the caller.
int32_t MetaObjectEntityCreate( MetaObjectEntity *entity ) {
    return MArrayCreate( &entity->affixes, (int32_t)sizeof( EntityAffix ), &entity_affix_class_methods );
}

void MetaObjectEntityDestroy( MetaObjectEntity *entity ) {
    MArrayDestroy( &entity->affixes );
}

// y is written as a float, followed by the whole affix array.
int32_t MetaObjectEntitySerialize( const MetaObjectEntity *entity, MArray *bytes ) {
    if ( MArrayUint8AppendInt32( bytes, entity->entity_type ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, entity->model_variant ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, entity->y ) != SUCCESS ||
         MArraySerialize( &entity->affixes, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MetaObjectEntityCopy( MetaObjectEntity *target, const MetaObjectEntity *source ) {
    target->entity_type = source->entity_type;
    target->model_variant = source->model_variant;
    target->y = source->y;
    if ( MArrayCopy( &target->affixes, &source->affixes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool MetaObjectEntityIsEqual( const MetaObjectEntity *a, const MetaObjectEntity *b ) {
    // y is compared with float ==, so the stored heights must match exactly.
    return a->entity_type == b->entity_type && a->model_variant == b->model_variant && a->y == b->y &&
           MArrayIsEqual( &a->affixes, &b->affixes );
}

int32_t MetaObjectEntityMemorySize( const MetaObjectEntity *entity ) {
    // Same scheme as the affix size: struct minus the embedded array, plus what MArrayMemorySize
    // reports for it.
    return (int32_t)( sizeof( MetaObjectEntity ) - sizeof( MArray ) ) + MArrayMemorySize( &entity->affixes );
}

const ClassMethods metaobject_entity_class_methods = {
    CLASS_METHOD( initializer, MetaObjectEntityInit ),
    CLASS_METHOD( constructor, MetaObjectEntityCreate ),
    CLASS_METHOD( destructor, MetaObjectEntityDestroy ),
    CLASS_METHOD( serializer, MetaObjectEntitySerialize ),
    NULL,
    CLASS_METHOD( copy_operator, MetaObjectEntityCopy ),
    MotDumpNothing,
    CLASS_METHOD( comparator, MetaObjectEntityIsEqual ),
    CLASS_METHOD( memory_size, MetaObjectEntityMemorySize ),
};

// --- MetaObjectEntityDistribution ---------------------------------------------------

void MetaObjectEntityDistributionInit( MetaObjectEntityDistribution *place ) {
    // Zeroed as a whole first, so the padding of the scalars is defined too.
    memset( (void *)place, 0, sizeof( *place ) );
    MArrayInit( &place->entities );
    DistributionInit( &place->distribution );
    // NONE marks a placement that has no weighted candidates. MotAddEntityWithFrequency replaces
    // it with a real index when the first candidate with a frequency arrives.
    place->control_variable_index = MOT_CONTROL_VARIABLE_NONE;
}

int32_t MetaObjectEntityDistributionCreate( MetaObjectEntityDistribution *place ) {
    // Entities hold MetaObjectEntity elements with their own table, so each candidate's affix
    // array is created and destroyed with it.
    MArrayCreate( &place->entities, (int32_t)sizeof( MetaObjectEntity ), &metaobject_entity_class_methods );
    return DistributionCreate( &place->distribution );
}

void MetaObjectEntityDistributionDestroy( MetaObjectEntityDistribution *place ) {
    MArrayDestroy( &place->entities );
    DistributionDestroy( &place->distribution );
}

// Byte order: candidate list, distribution, position, y range, origin flag, yaw, reference, local
// and headroom flags, flavorer, control index.
int32_t MetaObjectEntityDistributionSerialize( const MetaObjectEntityDistribution *place, MArray *bytes ) {
    if ( MArraySerialize( &place->entities, bytes ) != SUCCESS ||
         DistributionSerialize( &place->distribution, bytes ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, place->x ) != SUCCESS || MArrayUint8AppendFloat( bytes, place->z ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, place->y ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, place->y_min ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, place->y_max ) != SUCCESS ||
         MArrayUint8AppendUint8( bytes, place->y_is_origin ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, place->yaw ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, place->y_reference ) != SUCCESS ||
         MArrayUint8AppendUint8( bytes, place->uses_local_y ) != SUCCESS ||
         MArrayUint8AppendUint8( bytes, place->needs_headroom ) != SUCCESS ||
         MotFlavorerSerialize( &place->flavorer, bytes ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, place->control_variable_index ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MetaObjectEntityDistributionCopy( MetaObjectEntityDistribution *target,
                                          const MetaObjectEntityDistribution *source ) {
    // Scalars and the flavorer struct are plain assignments. Only the entities array and the
    // distribution own storage, so only they go through copy functions that can fail.
    target->x = source->x;
    target->z = source->z;
    target->y = source->y;
    target->y_min = source->y_min;
    target->y_max = source->y_max;
    target->y_is_origin = source->y_is_origin;
    target->yaw = source->yaw;
    target->y_reference = source->y_reference;
    target->uses_local_y = source->uses_local_y;
    target->needs_headroom = source->needs_headroom;
    target->flavorer = source->flavorer;
    target->control_variable_index = source->control_variable_index;
    if ( MArrayCopy( &target->entities, &source->entities ) != SUCCESS ||
         DistributionCopy( &target->distribution, &source->distribution ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool MetaObjectEntityDistributionIsEqual( const MetaObjectEntityDistribution *a,
                                          const MetaObjectEntityDistribution *b ) {
    return MArrayIsEqual( &a->entities, &b->entities ) && DistributionIsEqual( &a->distribution, &b->distribution ) &&
           a->x == b->x && a->z == b->z && a->y == b->y && a->y_min == b->y_min && a->y_max == b->y_max &&
           a->y_is_origin == b->y_is_origin && a->yaw == b->yaw && a->y_reference == b->y_reference &&
           a->uses_local_y == b->uses_local_y && a->needs_headroom == b->needs_headroom &&
           MotFlavorerIsEqual( &a->flavorer, &b->flavorer ) && a->control_variable_index == b->control_variable_index;
}

int32_t MetaObjectEntityDistributionMemorySize( const MetaObjectEntityDistribution *place ) {
    // The two embedded containers are taken out of sizeof and added back through their own size
    // functions.
    return (int32_t)( sizeof( MetaObjectEntityDistribution ) - sizeof( MArray ) - sizeof( Distribution ) ) +
           MArrayMemorySize( &place->entities ) + DistributionMemorySize( &place->distribution );
}

const ClassMethods metaobject_entity_distribution_class_methods = {
    CLASS_METHOD( initializer, MetaObjectEntityDistributionInit ),
    CLASS_METHOD( constructor, MetaObjectEntityDistributionCreate ),
    CLASS_METHOD( destructor, MetaObjectEntityDistributionDestroy ),
    CLASS_METHOD( serializer, MetaObjectEntityDistributionSerialize ),
    NULL,
    CLASS_METHOD( copy_operator, MetaObjectEntityDistributionCopy ),
    MotDumpNothing,
    CLASS_METHOD( comparator, MetaObjectEntityDistributionIsEqual ),
    CLASS_METHOD( memory_size, MetaObjectEntityDistributionMemorySize ),
};

// --- MetaObjectType ----------------------------------------------------------------

void MetaObjectTypeInit( MetaObjectType *mot ) {
    // Zeroing first sets sizes, origin, footprint, colour and the limit flags to 0. The flavorer
    // then gets NONE, because 0 is a valid control index: the first claimed control variable
    // receives index 0.
    memset( (void *)mot, 0, sizeof( *mot ) );
    MArrayInit( &mot->clear_regions );
    MArrayInit( &mot->entity_distributions );
    MArrayInit( &mot->block_groups );
    MArrayInit( &mot->blocks );
    mot->flavorer.control_variable_index = MOT_CONTROL_VARIABLE_NONE;
}

int32_t MetaObjectTypeCreate( MetaObjectType *mot ) {
    // Clear regions, block groups and blocks are plain structs with no class methods, so nothing
    // per element is run. Entity placements own nested arrays and need their table.
    MArrayCreate( &mot->clear_regions, (int32_t)sizeof( MetaObjectClearRegion ), NULL );
    MArrayCreate( &mot->entity_distributions, (int32_t)sizeof( MetaObjectEntityDistribution ),
                  &metaobject_entity_distribution_class_methods );
    MArrayCreate( &mot->block_groups, (int32_t)sizeof( MetaObjectBlockGroup ), NULL );
    MArrayCreate( &mot->blocks, (int32_t)sizeof( MetaObjectBlock ), NULL );
    return SUCCESS;
}

void MetaObjectTypeDestroy( MetaObjectType *mot ) {
    MArrayDestroy( &mot->clear_regions );
    MArrayDestroy( &mot->entity_distributions );
    MArrayDestroy( &mot->block_groups );
    MArrayDestroy( &mot->blocks );
}

// Byte order: the four arrays, the three sizes as 2-byte little-endian values, origin,
// y_reference, local flag, footprint, mipmap level, colour, both limit sets, height range, test
// mode, control count and flavorer.
int32_t MetaObjectTypeSerialize( const MetaObjectType *mot, MArray *bytes ) {
    bool ok = MArraySerialize( &mot->clear_regions, bytes ) == SUCCESS &&
              MArraySerialize( &mot->entity_distributions, bytes ) == SUCCESS &&
              MArraySerialize( &mot->block_groups, bytes ) == SUCCESS &&
              MArraySerialize( &mot->blocks, bytes ) == SUCCESS &&
              MArrayUint8AppendLE( bytes, mot->size_x, 2 ) == SUCCESS &&
              MArrayUint8AppendLE( bytes, mot->size_y, 2 ) == SUCCESS &&
              MArrayUint8AppendLE( bytes, mot->size_z, 2 ) == SUCCESS;
    // Each loop tests ok before appending, so nothing more is written after the first failed
    // append.
    for ( int32_t i = 0; ok && i < 3; i++ ) {
        ok = MArrayUint8AppendInt32( bytes, mot->origin[ i ] ) == SUCCESS;
    }
    ok = ok && MArrayUint8AppendInt32( bytes, mot->y_reference ) == SUCCESS &&
         MArrayUint8AppendUint8( bytes, mot->need_local_min_max ) == SUCCESS;
    for ( int32_t i = 0; ok && i < 4; i++ ) {
        ok = MArrayUint8AppendInt16( bytes, mot->footprint[ i ] ) == SUCCESS;
    }
    ok = ok && MArrayUint8AppendUint8( bytes, mot->max_mipmap_to_draw ) == SUCCESS;
    for ( int32_t i = 0; ok && i < 3; i++ ) {
        ok = MArrayUint8AppendUint8( bytes, mot->map_color[ i ] ) == SUCCESS;
    }
    ok = ok && MArrayUint8AppendUint8( bytes, mot->limit_gmin_defined ) == SUCCESS &&
         MArrayUint8AppendInt32( bytes, mot->limit_gmin_min ) == SUCCESS &&
         MArrayUint8AppendInt32( bytes, mot->limit_gmin_max ) == SUCCESS &&
         MArrayUint8AppendUint8( bytes, mot->limit_gmax_defined ) == SUCCESS &&
         MArrayUint8AppendInt32( bytes, mot->limit_gmax_min ) == SUCCESS &&
         MArrayUint8AppendInt32( bytes, mot->limit_gmax_max ) == SUCCESS &&
         MArrayUint8AppendInt32( bytes, mot->max_height_range ) == SUCCESS &&
         MArrayUint8AppendInt32( bytes, mot->test_world_mode ) == SUCCESS &&
         MArrayUint8AppendInt32( bytes, mot->control_variable_count ) == SUCCESS &&
         MotFlavorerSerialize( &mot->flavorer, bytes ) == SUCCESS;
    if ( ! ok ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MetaObjectTypeCopy( MetaObjectType *target, const MetaObjectType *source ) {
    // Arrays are copied first; if one fails the function returns before any scalar of the target
    // is touched.
    if ( MArrayCopy( &target->clear_regions, &source->clear_regions ) != SUCCESS ||
         MArrayCopy( &target->entity_distributions, &source->entity_distributions ) != SUCCESS ||
         MArrayCopy( &target->block_groups, &source->block_groups ) != SUCCESS ||
         MArrayCopy( &target->blocks, &source->blocks ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->size_x = source->size_x;
    target->size_y = source->size_y;
    target->size_z = source->size_z;
    for ( int32_t i = 0; i < 3; i++ ) {
        target->origin[ i ] = source->origin[ i ];
        target->map_color[ i ] = source->map_color[ i ];
    }
    target->y_reference = source->y_reference;
    target->need_local_min_max = source->need_local_min_max;
    for ( int32_t i = 0; i < 4; i++ ) {
        target->footprint[ i ] = source->footprint[ i ];
    }
    target->max_mipmap_to_draw = source->max_mipmap_to_draw;
    target->limit_gmin_defined = source->limit_gmin_defined;
    target->limit_gmin_min = source->limit_gmin_min;
    target->limit_gmin_max = source->limit_gmin_max;
    target->limit_gmax_defined = source->limit_gmax_defined;
    target->limit_gmax_min = source->limit_gmax_min;
    target->limit_gmax_max = source->limit_gmax_max;
    target->max_height_range = source->max_height_range;
    target->test_world_mode = source->test_world_mode;
    target->control_variable_count = source->control_variable_count;
    target->flavorer = source->flavorer;
    return SUCCESS;
}

bool MetaObjectTypeIsEqual( const MetaObjectType *a, const MetaObjectType *b ) {
    if ( ! MArrayIsEqual( &a->clear_regions, &b->clear_regions ) ||
         ! MArrayIsEqual( &a->entity_distributions, &b->entity_distributions ) ||
         ! MArrayIsEqual( &a->block_groups, &b->block_groups ) || ! MArrayIsEqual( &a->blocks, &b->blocks ) ) {
        return false;
    }
    for ( int32_t i = 0; i < 3; i++ ) {
        if ( a->origin[ i ] != b->origin[ i ] || a->map_color[ i ] != b->map_color[ i ] ) {
            return false;
        }
    }
    for ( int32_t i = 0; i < 4; i++ ) {
        if ( a->footprint[ i ] != b->footprint[ i ] ) {
            return false;
        }
    }
    return a->size_x == b->size_x && a->size_y == b->size_y && a->size_z == b->size_z &&
           a->y_reference == b->y_reference && a->need_local_min_max == b->need_local_min_max &&
           a->max_mipmap_to_draw == b->max_mipmap_to_draw && a->limit_gmin_defined == b->limit_gmin_defined &&
           a->limit_gmin_min == b->limit_gmin_min && a->limit_gmin_max == b->limit_gmin_max &&
           a->limit_gmax_defined == b->limit_gmax_defined && a->limit_gmax_min == b->limit_gmax_min &&
           a->limit_gmax_max == b->limit_gmax_max && a->max_height_range == b->max_height_range &&
           a->test_world_mode == b->test_world_mode && a->control_variable_count == b->control_variable_count &&
           MotFlavorerIsEqual( &a->flavorer, &b->flavorer );
}

int32_t MetaObjectTypeMemorySize( const MetaObjectType *mot ) {
    // The 4 is the number of embedded MArray members (clear_regions, entity_distributions,
    // block_groups, blocks), each counted through MArrayMemorySize instead.
    return (int32_t)( sizeof( MetaObjectType ) - 4 * sizeof( MArray ) ) + MArrayMemorySize( &mot->clear_regions ) +
           MArrayMemorySize( &mot->entity_distributions ) + MArrayMemorySize( &mot->block_groups ) +
           MArrayMemorySize( &mot->blocks );
}

const ClassMethods metaobject_type_class_methods = {
    CLASS_METHOD( initializer, MetaObjectTypeInit ),
    CLASS_METHOD( constructor, MetaObjectTypeCreate ),
    CLASS_METHOD( destructor, MetaObjectTypeDestroy ),
    CLASS_METHOD( serializer, MetaObjectTypeSerialize ),
    NULL,
    CLASS_METHOD( copy_operator, MetaObjectTypeCopy ),
    MotDumpNothing,
    CLASS_METHOD( comparator, MetaObjectTypeIsEqual ),
    CLASS_METHOD( memory_size, MetaObjectTypeMemorySize ),
};

// --- Building ------------------------------------------------------------------------

uint32_t MotPackBlock( uint8_t terrain, uint16_t form, uint8_t complement_terrain ) {
    // Packs one terrain into the low byte, the form from bit 8 and the other terrain from bit 16.
    // With MOT_FORM_COMPLEMENT set, the two terrains trade places and the form keeps only its low
    // 15 bits. Without it, terrain 3, form 10 and complement 7 give 3 | 10 << 8 | 7 << 16 =
    // 0x070A03.
    if ( form & MOT_FORM_COMPLEMENT ) {
        return (uint32_t)complement_terrain | (uint32_t)( form & 0x7FFFu ) << 8 | (uint32_t)terrain << 16;
    }
    return (uint32_t)terrain | (uint32_t)form << 8 | (uint32_t)complement_terrain << 16;
}

// Leaves the flavorer unconditional, with no control variable and no y condition; only
// y_condition_reference comes from the argument.
static void MotFlavorerSet( MotFlavorer *flavorer, int32_t y_reference ) {
    flavorer->control_variable_index = MOT_CONTROL_VARIABLE_NONE;
    flavorer->control_min = 0;
    flavorer->control_max = 0;
    flavorer->y_condition_type = MOT_Y_CONDITION_NONE;
    flavorer->y_condition_min = 0;
    flavorer->y_condition_max = 0;
    flavorer->y_condition_reference = y_reference;
}

// Must run before any add. It empties the four lists and clears the control count, the local flag
// and both limit flags that the adds build on. origin, footprint and max_mipmap_to_draw are left
// as they were.
void MotStart( MetaObjectType *mot, int32_t y_reference, uint16_t size_x, uint16_t size_y, uint16_t size_z,
               uint8_t r, uint8_t g, uint8_t b, int32_t test_world_mode, int32_t max_height_range ) {
    MArrayEmpty( &mot->clear_regions );
    MArrayEmpty( &mot->entity_distributions );
    MArrayEmpty( &mot->block_groups );
    MArrayEmpty( &mot->blocks );
    MotFlavorerSet( &mot->flavorer, mot->y_reference );
    mot->y_reference = y_reference;
    mot->size_x = size_x;
    mot->size_y = size_y;
    mot->size_z = size_z;
    mot->map_color[ 0 ] = r;
    mot->map_color[ 1 ] = g;
    mot->map_color[ 2 ] = b;
    mot->test_world_mode = test_world_mode;
    mot->max_height_range = max_height_range;
    mot->control_variable_count = 0;
    mot->need_local_min_max = 0;
    mot->limit_gmin_defined = 0;
    mot->limit_gmax_defined = 0;
}

// Drops any control range set by MotSetFlavorerControl for the elements added from here on. The y
// condition reference becomes the current y_reference.
void MotFlavorerReset( MetaObjectType *mot ) {
    MotFlavorerSet( &mot->flavorer, mot->y_reference );
}

// The first y sets both ends, and a later y only moves the end it passes. For example, 5, then 2,
// then 9 leave min 2 and max 9.
static void MotWidenLimits( uint8_t *defined, int32_t *min, int32_t *max, int32_t y ) {
    if ( ! *defined ) {
        *defined = 1;
        *min = y;
        *max = y;
    } else if ( y < *min ) {
        *min = y;
    } else if ( y > *max ) {
        *max = y;
    }
}

void MotUpdateLimits( MetaObjectType *mot, int32_t y, int32_t y_reference ) {
    // Local heights never widen the global limits. Any reference other than local, global-min or
    // global-max trips the assert below.
    if ( y_reference == Y_REFERENCE_LOCAL ) {
        return;
    }
    if ( y_reference == Y_REFERENCE_GLOBAL_MIN ) {
        MotWidenLimits( &mot->limit_gmin_defined, &mot->limit_gmin_min, &mot->limit_gmin_max, y );
        return;
    }
    M_ASSERT( y_reference == Y_REFERENCE_GLOBAL_MAX );
    MotWidenLimits( &mot->limit_gmax_defined, &mot->limit_gmax_min, &mot->limit_gmax_max, y );
}

// Counterpart of MotUpdateLimits for elements that must fit heights already recorded. The limit
// for that reference must be defined, and y must lie within it, ends included.
void MotAssertLimits( const MetaObjectType *mot, int32_t y, int32_t y_reference ) {
    if ( y_reference == Y_REFERENCE_LOCAL ) {
        return;
    }
    if ( y_reference == Y_REFERENCE_GLOBAL_MIN ) {
        M_ASSERT( mot->limit_gmin_defined );
        M_ASSERT( IN_RANGE( y, mot->limit_gmin_min, mot->limit_gmin_max ) );
        return;
    }
    M_ASSERT( y_reference == Y_REFERENCE_GLOBAL_MAX );
    M_ASSERT( mot->limit_gmax_defined );
    M_ASSERT( IN_RANGE( y, mot->limit_gmax_min, mot->limit_gmax_max ) );
}

static bool MotIsGlobalReference( int32_t y_reference ) {
    return y_reference == Y_REFERENCE_GLOBAL_MIN || y_reference == Y_REFERENCE_GLOBAL_MAX;
}

// Stores the packed block, the current y reference and a copy of the current flavorer. Any
// reference that is not global-min or global-max marks the block local and sets need_local_min_max
// on the type.
int32_t MotAddBlockReference( MetaObjectType *mot, int32_t x, int32_t y, int32_t z, uint8_t terrain, uint16_t form,
                              uint8_t complement_terrain ) {
    MetaObjectBlock block;
    // Zeroed so that the padding and any fields not set here are 0 in the copy stored by
    // MArrayAppend.
    memset( (void *)&block, 0, sizeof( block ) );
    block.x = x;
    block.y = y;
    block.z = z;
    block.block = MotPackBlock( terrain, form, complement_terrain );
    block.y_reference = mot->y_reference;
    MotUpdateLimits( mot, y, mot->y_reference );
    if ( ! MotIsGlobalReference( mot->y_reference ) ) {
        block.uses_local_y = 1;
        mot->need_local_min_max = 1;
    }
    block.flavorer = mot->flavorer;
    if ( MArrayAppend( &mot->blocks, &block ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// One row of the slope fill table. A form with MOT_FORM_COMPLEMENT set is the
// complement of that form.
struct mot_fill_method_t {
    uint16_t slope_forms[ 2 ];
    int32_t run_along_z;
    int32_t mapped_axis;
    int32_t slope_step;
    int32_t slope_multiplier;
    uint8_t solid_below;
};

// Sets MOT_FORM_COMPLEMENT on a form number; the macro is undefined again right after the table.
#define C( form ) ( (uint16_t)( ( form ) | MOT_FORM_COMPLEMENT ) )

// Fill methods 1 .. 36: the forms on the slope line and on the half step, the
// run, the rising axis, the step per block and whether the solid side is below.
static const mot_fill_method_t mot_fill_methods[ MOT_FILL_METHOD_MAX ] = {
    { { 10, 10 }, 0, 1, 1, 1, 1 },          { { 11, 11 }, 0, 1, -1, 1, 1 },
    { { 12, 12 }, 1, 1, 1, 1, 1 },          { { 13, 13 }, 1, 1, -1, 1, 1 },
    { { 2, 6 }, 0, 1, 1, 2, 1 },            { { 3, 7 }, 0, 1, -1, 2, 1 },
    { { 4, 8 }, 1, 1, 1, 2, 1 },            { { 5, 9 }, 1, 1, -1, 2, 1 },
    { { 14, 44 }, 0, 1, 2, 1, 1 },          { { 15, 42 }, 0, 1, -2, 1, 1 },
    { { 16, 45 }, 1, 1, 2, 1, 1 },          { { 17, 43 }, 1, 1, -2, 1, 1 },
    { { C( 10 ), C( 10 ) }, 0, 1, 1, 1, 0 }, { { C( 11 ), C( 11 ) }, 0, 1, -1, 1, 0 },
    { { C( 12 ), C( 12 ) }, 1, 1, 1, 1, 0 }, { { C( 13 ), C( 13 ) }, 1, 1, -1, 1, 0 },
    { { C( 2 ), C( 6 ) }, 0, 1, 1, 2, 0 },   { { C( 3 ), C( 7 ) }, 0, 1, -1, 2, 0 },
    { { C( 4 ), C( 8 ) }, 1, 1, 1, 2, 0 },   { { C( 5 ), C( 9 ) }, 1, 1, -1, 2, 0 },
    { { C( 14 ), C( 44 ) }, 0, 1, 2, 1, 0 }, { { C( 15 ), C( 42 ) }, 0, 1, -2, 1, 0 },
    { { C( 16 ), C( 45 ) }, 1, 1, 2, 1, 0 }, { { C( 17 ), C( 43 ) }, 1, 1, -2, 1, 0 },
    { { 57, 57 }, 0, 2, -1, 1, 1 },         { { 55, C( 52 ) }, 1, 0, -1, 2, 1 },
    { { 49, C( 50 ) }, 0, 2, -1, 2, 1 },    { { 56, 56 }, 0, 2, 1, 1, 1 },
    { { 48, C( 51 ) }, 0, 2, 1, 2, 1 },     { { C( 54 ), 53 }, 1, 0, 1, 2, 0 },
    { { C( 56 ), C( 56 ) }, 0, 2, 1, 1, 0 }, { { 54, C( 53 ) }, 1, 0, 1, 2, 1 },
    { { C( 48 ), 51 }, 0, 2, 1, 2, 0 },     { { C( 57 ), C( 57 ) }, 0, 2, -1, 1, 0 },
    { { C( 49 ), 50 }, 0, 2, -1, 2, 0 },    { { C( 55 ), 52 }, 1, 0, -1, 2, 0 },
};

#undef C

// Fill method 1 maps to row 0. Step and multiplier default to 1, so NONE still leaves usable
// values. On that path the other slope fields keep what the group held, which is 0 for groups
// zeroed in MotAddBlockGroupReference. For example, fill_method 5 copies row 4: forms 2 and 6,
// run_along_z 0, axis 1, step 1, multiplier 2, solid below.
void MotFillMethodSecondaryVariables( MetaObjectBlockGroup *group ) {
    group->slope_step = 1;
    group->slope_multiplier = 1;
    if ( group->fill_method == MOT_FILL_METHOD_NONE ) {
        return;
    }
    // A value outside 1 .. MOT_FILL_METHOD_MAX asserts and keeps the defaults instead of reading
    // past the table.
    if ( ! IN_RANGE( group->fill_method, 1, MOT_FILL_METHOD_MAX ) ) {
        M_ASSERT( ! "unexpected enum value for " "fill_method" );
        return;
    }
    const mot_fill_method_t *row = &mot_fill_methods[ group->fill_method - 1 ];
    group->slope_forms[ 0 ] = row->slope_forms[ 0 ];
    group->slope_forms[ 1 ] = row->slope_forms[ 1 ];
    group->run_along_z = row->run_along_z;
    group->mapped_axis = row->mapped_axis;
    group->slope_step = row->slope_step;
    group->slope_multiplier = row->slope_multiplier;
    group->solid_below = row->solid_below;
}

// Each end widens the limit of its own reference, so y_min and y_max may use different references.
// A group is local when either end is local or force_local is set. local_area counts its inclusive
// x by z columns: x 0..3 and z 2..4 give 4 * 3 = 12.
int32_t MotAddBlockGroupReference( MetaObjectType *mot, int32_t x_min, int32_t x_max, int32_t y_min,
                                   int32_t y_min_reference, int32_t y_max, int32_t y_max_reference, int32_t z_min,
                                   int32_t z_max, uint32_t block, int32_t replace_mode, int32_t replaced_terrain,
                                   int32_t fill_method, uint8_t force_local ) {
    MetaObjectBlockGroup group;
    memset( (void *)&group, 0, sizeof( group ) );
    group.x_min = x_min;
    group.x_max = x_max;
    group.y_min = y_min;
    group.y_max = y_max;
    group.z_min = z_min;
    group.z_max = z_max;
    group.block = block;
    group.replace_mode = replace_mode;
    group.replaced_terrain = replaced_terrain;
    group.y_min_reference = y_min_reference;
    group.y_max_reference = y_max_reference;
    group.fill_method = fill_method;
    // The slope fields must be derived before the append, since the group is stored by value.
    MotFillMethodSecondaryVariables( &group );
    MotUpdateLimits( mot, y_min, y_min_reference );
    MotUpdateLimits( mot, y_max, y_max_reference );
    if ( y_min_reference == Y_REFERENCE_LOCAL || y_max_reference == Y_REFERENCE_LOCAL || force_local ) {
        group.uses_local_y = 1;
        group.local_area = ( z_max - z_min + 1 ) * ( x_max - x_min + 1 );
        mot->need_local_min_max = 1;
    }
    group.flavorer = mot->flavorer;
    if ( MArrayAppend( &mot->block_groups, &group ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Unlike groups, regions do not widen the limits: each global end must already lie inside limits
// set by earlier blocks or groups. The local test and local_area work as they do for groups.
int32_t MotAddClearRegionReference( MetaObjectType *mot, int32_t x_min, int32_t x_max, int32_t y_min,
                                    int32_t y_min_reference, int32_t y_max, int32_t y_max_reference,
                                    int32_t z_min, int32_t z_max, uint8_t force_local ) {
    MotAssertLimits( mot, y_min, y_min_reference );
    MotAssertLimits( mot, y_max, y_max_reference );
    MetaObjectClearRegion region;
    memset( (void *)&region, 0, sizeof( region ) );
    region.x_min = x_min;
    region.x_max = x_max;
    region.y_min = y_min;
    region.y_max = y_max;
    region.z_min = z_min;
    region.z_max = z_max;
    region.y_min_reference = y_min_reference;
    region.y_max_reference = y_max_reference;
    if ( y_min_reference == Y_REFERENCE_LOCAL || y_max_reference == Y_REFERENCE_LOCAL || force_local ) {
        region.uses_local_y = 1;
        region.local_area = ( z_max - z_min + 1 ) * ( x_max - x_min + 1 );
        mot->need_local_min_max = 1;
    }
    region.flavorer = mot->flavorer;
    if ( MArrayAppend( &mot->clear_regions, &region ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Opens a new placement at the end of entity_distributions; later MotAddEntityWithFrequency calls
// fill this most recent one. y starts as both y_min and y_max. yaw comes from the snapped rotation
// table at the asserted index. Unlike blocks, only an exactly local reference marks the placement
// local.
int32_t MotEntityDistributionStart2( MetaObjectType *mot, int32_t snapped_rotation_index, float x, float y,
                                     float z, uint8_t y_is_origin ) {
    M_ASSERT( IN_ARRAY_RANGE( snapped_rotation_index, SNAPPED_ROTATION_QTY ) );
    if ( MArrayAppendEmpty( &mot->entity_distributions ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MetaObjectEntityDistribution *place =
        (MetaObjectEntityDistribution *)MArrayGetLast( &mot->entity_distributions );
    place->x = x;
    place->z = z;
    place->y = y;
    place->y_min = y;
    place->y_max = y;
    place->y_is_origin = y_is_origin;
    place->yaw = snapped_rotation_angles[ snapped_rotation_index ];
    place->needs_headroom = 0;
    place->y_reference = mot->y_reference;
    place->flavorer = mot->flavorer;
    place->control_variable_index = MOT_CONTROL_VARIABLE_NONE;
    place->uses_local_y = 0;
    if ( mot->y_reference == Y_REFERENCE_LOCAL ) {
        place->uses_local_y = 1;
        mot->need_local_min_max = 1;
    }
    return SUCCESS;
}

// Adds a candidate to the last placement, so MotEntityDistributionStart2 must have run first. Type
// 0 is an empty candidate: it keeps y at -1, skips the bounds and limit checks, and
// MotValidateEntityPositions skips it.
int32_t MotAddEntityWithFrequency( MetaObjectType *mot, int32_t entity_type, int32_t model_variant,
                                   int32_t frequency ) {
    M_ASSERT( ! MArrayIsEmpty( &mot->entity_distributions ) );
    MetaObjectEntityDistribution *place =
        (MetaObjectEntityDistribution *)MArrayGetLast( &mot->entity_distributions );
    float y = -1.0f;
    if ( entity_type != 0 ) {
        M_ASSERT( IN_RANGE( entity_type, ENTITY__TYPE_MIN, ENTITY__TYPE_MAX ) );
        // The model lookup does not check the variant: a definition must name one that exists.
        M_ASSERT( IN_ARRAY_RANGE( model_variant, MArraySize( &ServerModelsGet( entity_type )->server_model_subtypes ) ) );
        const server_model_subtype_t *subtype = ServerModelsGetServerSubtype( entity_type, model_variant );
        const bounds_t *bounds = &subtype->bounds_upright;
        // With y_is_origin clear, y is raised by -min_y. For example, place y 5 with min_y -0.5
        // and max_y 1.2 gives y 5.5, and the asserted heights are floor( 5.0 ) = 5 and floor( 6.7
        // ) = 6.
        y = place->y;
        if ( ! place->y_is_origin ) {
            // The entity's lowest point rests on the floor the definition gave.
            y -= bounds->min_y;
        }
        MotAssertLimits( mot, (int32_t)floorf( y + bounds->min_y ), place->y_reference );
        MotAssertLimits( mot, (int32_t)floorf( y + bounds->max_y ), place->y_reference );
        // The count is taken before this candidate is appended, so the first candidate replaces
        // the start values of y_min and y_max outright.
        if ( MArrayIsEmpty( &place->entities ) ) {
            place->y_min = y;
            place->y_max = y;
        } else if ( y < place->y_min ) {
            place->y_min = y;
        } else if ( y > place->y_max ) {
            place->y_max = y;
        }
    }
    // The new candidate's position in entities is the value the distribution picks with weight
    // frequency.
    int32_t index = MArraySize( &place->entities );
    // A negative frequency adds no distribution entry. The first entry with frequency 0 or more
    // claims the next control variable for this placement, which MotSetFlavorerControl then refers
    // to as control_variable_count - 1.
    if ( frequency >= 0 ) {
        if ( index == 0 ) {
            place->control_variable_index = mot->control_variable_count;
            mot->control_variable_count++;
        }
        if ( DistributionAppendValue( &place->distribution, index, frequency ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( MArrayAppendEmpty( &place->entities ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MetaObjectEntity *candidate = (MetaObjectEntity *)MArrayGetLast( &place->entities );
    candidate->entity_type = entity_type;
    candidate->model_variant = model_variant;
    candidate->y = y;
    return SUCCESS;
}

// A single fixed entity: one placement with one unweighted candidate, so no control variable is
// claimed.
int32_t MotAddEntity( MetaObjectType *mot, int32_t snapped_rotation_index, float x, float y, float z,
                      uint8_t y_is_origin, int32_t entity_type, int32_t model_variant ) {
    if ( MotEntityDistributionStart2( mot, snapped_rotation_index, x, y, z, y_is_origin ) != SUCCESS ||
         MotAddEntityWithFrequency( mot, entity_type, model_variant, -1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Binds the current flavorer to the control variable claimed last and maps the two percentages
// onto the 32-bit range. Low 50 gives (50 << 32) / 100 = 2147483648, and high 100 gives 4294967296
// - 1 = 4294967295, so 50..100 covers the upper half inclusive. Only elements added afterwards
// copy this flavorer.
void MotSetFlavorerControl( MetaObjectType *mot, uint8_t low, uint8_t high ) {
    const int32_t cv_index = mot->control_variable_count - 1;
    M_ASSERT( cv_index >= 0 );
    mot->flavorer.control_variable_index = cv_index;
    mot->flavorer.control_min = (uint32_t)( ( (uint64_t)low << 32 ) / 100u );
    mot->flavorer.control_max = (uint32_t)( ( (uint64_t)high << 32 ) / 100u - 1u );
}

// --- Finalisation ------------------------------------------------------------------

void MotComputeMaxMipmapToDraw( MetaObjectType *mot ) {
    // level is the bit length of the smallest extent. Sizes 20, 40 and 30 give a minimum of 20,
    // which shifts through 20, 10, 5, 2 and 1 to 0 in five steps, so the level is 5. The second
    // assert then needs 40 + CHUNK_AS_MAX = 56 <= (16 << 5) + 1 = 513.
    uint16_t min_extent = mot->size_x;
    uint16_t max_extent = mot->size_x;
    const uint16_t sizes[ 2 ] = { mot->size_y, mot->size_z };
    for ( int32_t i = 0; i < 2; i++ ) {
        min_extent = sizes[ i ] < min_extent ? sizes[ i ] : min_extent;
        max_extent = sizes[ i ] > max_extent ? sizes[ i ] : max_extent;
    }
    int32_t level = 0;
    for ( uint32_t rest = min_extent; rest != 0; rest >>= 1 ) {
        level++;
    }
    mot->max_mipmap_to_draw = (uint8_t)level;
    M_ASSERT( mot->max_mipmap_to_draw <= CHUNK_MIPMAP_LEVELS );
    M_ASSERT( ( max_extent + CHUNK_AS_MAX ) <= ( CHUNK_AS_MIN << mot->max_mipmap_to_draw ) + 1 );
}

// x and z are half-open over the region's blocks: x 4..6 admits 4.0 up to but not 7.0. Both region
// ends must use the placement's y reference. y must be at least y_min, and y plus the headroom of
// 2 (when needs_headroom is set) must stay below y_max + 1. For example, y 10..12 with headroom
// admits y from 10 up to but not 11.
static bool MotRegionHolds( const MetaObjectClearRegion *region, const MetaObjectEntityDistribution *place,
                            float y ) {
    const float headroom = place->needs_headroom ? 2.0f : 0.0f;
    return (float)region->x_min <= place->x && place->x < (float)( region->x_max + 1 ) &&
           (float)region->z_min <= place->z && place->z < (float)( region->z_max + 1 ) &&
           place->y_reference == region->y_min_reference && y >= (float)region->y_min &&
           place->y_reference == region->y_max_reference && (float)( region->y_max + 1 ) > y + headroom;
}

// Each candidate other than type 0 must lie in at least one clear region, tested with its own y
// and the placement's x and z. The inner loop stops at the first region that holds it, and with no
// regions any real candidate trips the assert.
void MotValidateEntityPositions( const MetaObjectType *mot ) {
    for ( int32_t p = 0; p < MArraySize( &mot->entity_distributions ); p++ ) {
        const MetaObjectEntityDistribution *place =
            &MARRAY_AT( &mot->entity_distributions, MetaObjectEntityDistribution, p );
        for ( int32_t c = 0; c < MArraySize( &place->entities ); c++ ) {
            const MetaObjectEntity *candidate = &MARRAY_AT( &place->entities, MetaObjectEntity, c );
            if ( candidate->entity_type == 0 ) {
                continue;
            }
            bool inside_one_clear_region = false;
            for ( int32_t r = 0; r < MArraySize( &mot->clear_regions ) && ! inside_one_clear_region; r++ ) {
                inside_one_clear_region =
                    MotRegionHolds( &MARRAY_AT( &mot->clear_regions, MetaObjectClearRegion, r ), place, candidate->y );
            }
            M_ASSERT( inside_one_clear_region );
        }
    }
}

// Pads the type by MOT_MARGIN on every side. Sizes grow by twice the margin, the origin becomes
// MOT_MARGIN on all three axes, and the footprint, blocks, groups, regions and placements shift by
// MOT_MARGIN in x and z. Element y values stay as they were; only defined global limits widen by
// MOT_MARGIN each way.
void MotAddMargin( MetaObjectType *mot ) {
    mot->size_x = (uint16_t)( mot->size_x + 2 * MOT_MARGIN );
    mot->size_y = (uint16_t)( mot->size_y + 2 * MOT_MARGIN );
    mot->size_z = (uint16_t)( mot->size_z + 2 * MOT_MARGIN );
    for ( int32_t i = 0; i < 4; i++ ) {
        mot->footprint[ i ] = (int16_t)( mot->footprint[ i ] + MOT_MARGIN );
    }
    for ( int32_t i = 0; i < 3; i++ ) {
        mot->origin[ i ] = MOT_MARGIN;
    }
    if ( mot->limit_gmin_defined ) {
        mot->limit_gmin_min -= MOT_MARGIN;
        mot->limit_gmin_max += MOT_MARGIN;
    }
    if ( mot->limit_gmax_defined ) {
        mot->limit_gmax_min -= MOT_MARGIN;
        mot->limit_gmax_max += MOT_MARGIN;
    }
    for ( int32_t i = 0; i < MArraySize( &mot->block_groups ); i++ ) {
        MetaObjectBlockGroup *group = &MARRAY_AT( &mot->block_groups, MetaObjectBlockGroup, i );
        group->x_min += MOT_MARGIN;
        group->x_max += MOT_MARGIN;
        group->z_min += MOT_MARGIN;
        group->z_max += MOT_MARGIN;
    }
    for ( int32_t i = 0; i < MArraySize( &mot->blocks ); i++ ) {
        MetaObjectBlock *block = &MARRAY_AT( &mot->blocks, MetaObjectBlock, i );
        block->x += MOT_MARGIN;
        block->z += MOT_MARGIN;
    }
    for ( int32_t i = 0; i < MArraySize( &mot->clear_regions ); i++ ) {
        MetaObjectClearRegion *region = &MARRAY_AT( &mot->clear_regions, MetaObjectClearRegion, i );
        region->x_min += MOT_MARGIN;
        region->x_max += MOT_MARGIN;
        region->z_min += MOT_MARGIN;
        region->z_max += MOT_MARGIN;
    }
    for ( int32_t i = 0; i < MArraySize( &mot->entity_distributions ); i++ ) {
        MetaObjectEntityDistribution *place =
            &MARRAY_AT( &mot->entity_distributions, MetaObjectEntityDistribution, i );
        place->x += (float)MOT_MARGIN;
        place->z += (float)MOT_MARGIN;
    }
}

// The bounds are the region's block box with exclusive upper corners at max + 1, so x 4..6 becomes
// 4.0 to 7.0. The envelope is then built with a zero rotation about the y axis.
static void MotComputeClearRegionEnvelopes( MetaObjectType *mot ) {
    const angle_axis_t no_rotation = { 0.0f, { 0.0f, 1.0f, 0.0f } };
    for ( int32_t i = 0; i < MArraySize( &mot->clear_regions ); i++ ) {
        MetaObjectClearRegion *region = &MARRAY_AT( &mot->clear_regions, MetaObjectClearRegion, i );
        region->bounds[ 0 ] = (float)region->x_min;
        region->bounds[ 1 ] = (float)region->y_min;
        region->bounds[ 2 ] = (float)region->z_min;
        region->bounds[ 3 ] = (float)( region->x_max + 1 );
        region->bounds[ 4 ] = (float)( region->y_max + 1 );
        region->bounds[ 5 ] = (float)( region->z_max + 1 );
        const bounds_t bounds = { region->bounds[ 0 ], region->bounds[ 1 ], region->bounds[ 2 ],
                                  region->bounds[ 3 ], region->bounds[ 4 ], region->bounds[ 5 ] };
        bounds_and_angle_axis_to_envelope( &bounds, &no_rotation, &region->envelope );
    }
}

// Order matters: the mipmap level uses the sizes before the margin grows them, and positions are
// checked before coordinates move. Envelopes are built last, from the shifted region boxes. A
// second call would add the margin again.
void MotFinalize( MetaObjectType *mot ) {
    MotComputeMaxMipmapToDraw( mot );
    MotValidateEntityPositions( mot );
    MotAddMargin( mot );
    MotComputeClearRegionEnvelopes( mot );
}
