/*
 * Defines the structure-instance type and places instances in a column chunk. The lifecycle
 * operations (init, create, destroy, copy, serialize, deserialize, compare, memory size) are
 * exposed through metaobject_class_methods. Chunk2dGenerateMetaObjects reuses one work instance:
 * it places the centre templates first, then the random ones, and hands each point to
 * Chunk2dGenerateMetaObject. That function measures the footprint heights, sets the vertical box
 * with MetaObjectUpdateBounds, optionally widens it with GeneralizedMetaObjectLocalMinMaxFinder,
 * then appends the instance to one of the chunk's two lists and fills its control values. Heights
 * are read from the placing chunk directly or, for a whole level, through
 * MetaObjectGetAreaMinMaxHeights.
 */
#include "s_metaobject.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_uuid.h"
#include "s_chunk_2d.h"
#include "s_gen_height_map.h"
#include "s_global_map.h"
#include "s_landmark.h"
#include "s_main.h"
#include "s_metaobject_type.h"
#include "s_metaobject_types.h"
#include "s_world_generation.h"

static const error_module_t error_module[] = { "server\\s_metaobject.cpp" };

// The world's last block along x and z: no instance may reach past it.
#define METAOBJECT_WORLD_LAST_BLOCK 4095

// --- Type operations -------------------------------------------------------------

void MetaObjectInit( MetaObject *instance ) {
    // Zeroes every scalar field first, and MArrayInit puts the three arrays in their empty state.
    // Chunk2dGenerateMetaObjects calls Destroy on its work instance even when Create failed, so
    // this must come first.
    memset( instance, 0, sizeof( *instance ) );
    MArrayInit( &instance->local_y_references_terrain );
    MArrayInit( &instance->local_y_references_entities );
    MArrayInit( &instance->control_values );
}

int32_t MetaObjectCreate( MetaObject *instance ) {
    // Each array is created with 4 as its second argument, the element size that Deserialize later
    // demands. The || stops at the first failure, so the arrays after it are left only
    // initialised.
    if ( MArrayCreate( &instance->local_y_references_terrain, 4, NULL ) != SUCCESS ||
         MArrayCreate( &instance->local_y_references_entities, 4, NULL ) != SUCCESS ||
         MArrayCreate( &instance->control_values, 4, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void MetaObjectDestroy( MetaObject *instance ) {
    MArrayDestroy( &instance->local_y_references_terrain );
    MArrayDestroy( &instance->local_y_references_entities );
    MArrayDestroy( &instance->control_values );
}

// The target's arrays must already be created, because MArrayCopy writes into them. If a copy
// fails partway, the scalars are already overwritten and the target is left mixed.
int32_t MetaObjectCopy( MetaObject *target, const MetaObject *source ) {
    target->max_mipmap_to_draw = source->max_mipmap_to_draw;
    target->type = source->type;
    target->heights_mipmap = source->heights_mipmap;
    target->x_min = source->x_min;
    target->x_max = source->x_max;
    target->y_min = source->y_min;
    target->y_max = source->y_max;
    target->z_min = source->z_min;
    target->z_max = source->z_max;
    target->area_y_min = source->area_y_min;
    target->area_y_max = source->area_y_max;
    if ( MArrayCopy( &target->local_y_references_terrain, &source->local_y_references_terrain ) != SUCCESS ||
         MArrayCopy( &target->local_y_references_entities, &source->local_y_references_entities ) != SUCCESS ||
         MArrayCopy( &target->control_values, &source->control_values ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MetaObjectSerialize( const MetaObject *instance, MArray *bytes ) {
    // The result codes are ORed together so that any failure stays non-zero. The scalar appends
    // still run after a failure, and the final check catches it.
    int32_t result = MArrayUint8AppendUint8( bytes, instance->max_mipmap_to_draw );
    result |= MArrayUint8AppendInt32( bytes, instance->type );
    result |= MArrayUint8AppendUint8( bytes, instance->heights_mipmap );
    const int32_t fields[ 8 ] = { instance->x_min, instance->x_max, instance->y_min,      instance->y_max,
                                  instance->z_min, instance->z_max, instance->area_y_min, instance->area_y_max };
    for ( int32_t k = 0; k < 8; k++ ) {
        result |= MArrayUint8AppendInt32( bytes, fields[ k ] );
    }
    const MArray *arrays[ 3 ] = { &instance->local_y_references_terrain, &instance->local_y_references_entities,
                                  &instance->control_values };
    // Elements are written as uint32 even for the int32 reference arrays. The bit pattern is
    // unchanged, so Deserialize restores the same values.
    for ( int32_t a = 0; a < 3 && result == SUCCESS; a++ ) {
        // The header is written before the elements, so a reader can size the array before reading
        // its contents.
        result |= MArraySaveHeader( arrays[ a ], arrays[ a ]->nb_elements, bytes );
        for ( int32_t i = 0; i < arrays[ a ]->nb_elements && result == SUCCESS; i++ ) {
            result |= MArrayUint8AppendUint32( bytes, MARRAY_AT( arrays[ a ], uint32_t, i ) );
        }
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Fields are read in the order Serialize writes them. Short or malformed input clears *valid and
// still returns SUCCESS, leaving the instance partly filled. Only a failure of
// MArrayUint8ReadArrayField itself returns 1.
int32_t MetaObjectDeserialize( MetaObject *instance, const MArray *bytes, int32_t *cursor, bool *valid ) {
    *valid = true;
    // This pointer table mirrors Serialize's fields table, so the eight int32 fields are read back
    // in the same order.
    int32_t *fields[ 8 ] = { &instance->x_min, &instance->x_max, &instance->y_min,      &instance->y_max,
                             &instance->z_min, &instance->z_max, &instance->area_y_min, &instance->area_y_max };
    if ( ! MArrayUint8ReadUint8( bytes, cursor, valid, &instance->max_mipmap_to_draw ) ||
         ! MArrayUint8ReadInt32( bytes, cursor, valid, &instance->type ) ||
         ! MArrayUint8ReadUint8( bytes, cursor, valid, &instance->heights_mipmap ) ) {
        *valid = false;
        return SUCCESS;
    }
    for ( int32_t k = 0; k < 8; k++ ) {
        if ( ! MArrayUint8ReadInt32( bytes, cursor, valid, fields[ k ] ) ) {
            *valid = false;
            return SUCCESS;
        }
    }
    MArray *arrays[ 3 ] = { &instance->local_y_references_terrain, &instance->local_y_references_entities,
                            &instance->control_values };
    for ( int32_t a = 0; a < 3; a++ ) {
        if ( MArrayUint8ReadArrayField( bytes, cursor, valid, arrays[ a ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // Bad array data is reported through *valid, not through the return code, so both must be
        // checked.
        if ( ! *valid ) {
            return SUCCESS;
        }
        // Only 4-byte elements belong here; a header claiming another size is bad input.
        if ( arrays[ a ]->element_size != 4 ) {
            *valid = false;
            return SUCCESS;
        }
    }
    return SUCCESS;
}

// Compares the scalars first, so the array comparisons only run once every scalar matches.
bool MetaObjectIsEqual( const MetaObject *a, const MetaObject *b ) {
    return a->max_mipmap_to_draw == b->max_mipmap_to_draw && a->type == b->type &&
           a->heights_mipmap == b->heights_mipmap && a->x_min == b->x_min && a->x_max == b->x_max &&
           a->y_min == b->y_min && a->y_max == b->y_max && a->z_min == b->z_min && a->z_max == b->z_max &&
           a->area_y_min == b->area_y_min && a->area_y_max == b->area_y_max &&
           MArrayIsEqual( &a->local_y_references_terrain, &b->local_y_references_terrain ) &&
           MArrayIsEqual( &a->local_y_references_entities, &b->local_y_references_entities ) &&
           MArrayIsEqual( &a->control_values, &b->control_values );
}

int32_t MetaObjectMemorySize( const MetaObject *instance ) {
    // The three embedded MArray structs are taken out of sizeof, and what MArrayMemorySize reports
    // for each array is added instead.
    return (int32_t)( sizeof( MetaObject ) - 3 * sizeof( MArray ) ) +
           MArrayMemorySize( &instance->local_y_references_terrain ) +
           MArrayMemorySize( &instance->local_y_references_entities ) + MArrayMemorySize( &instance->control_values );
}

// The NULL entry leaves the slot between copy_operator and comparator unset.
const ClassMethods metaobject_class_methods = {
    CLASS_METHOD( initializer, MetaObjectInit ),
    CLASS_METHOD( constructor, MetaObjectCreate ),
    CLASS_METHOD( destructor, MetaObjectDestroy ),
    CLASS_METHOD( serializer, MetaObjectSerialize ),
    CLASS_METHOD( deserializer, MetaObjectDeserialize ),
    CLASS_METHOD( copy_operator, MetaObjectCopy ),
    NULL,
    CLASS_METHOD( comparator, MetaObjectIsEqual ),
    CLASS_METHOD( memory_size, MetaObjectMemorySize ) };

// --- Heights -----------------------------------------------------------------------

void MetaObjectUpdateBounds( MetaObject *instance, const MetaObjectType *mot ) {
    // Overwrites y_min and y_max instead of widening them, which is why placement calls it before
    // the local finder. With both limits defined, the box covers both ranges: area 60..70, gmin
    // limits -5..+10 and gmax limits -3..+2 give low 55 versus 67 and high 70 versus 72, so y_min
    // is 55 and y_max is 72.
    if ( mot->limit_gmin_defined && mot->limit_gmax_defined ) {
        const int32_t low_a = instance->area_y_min + mot->limit_gmin_min;
        const int32_t low_b = instance->area_y_max + mot->limit_gmax_min;
        const int32_t high_a = instance->area_y_min + mot->limit_gmin_max;
        const int32_t high_b = instance->area_y_max + mot->limit_gmax_max;
        instance->y_min = low_a < low_b ? low_a : low_b;
        instance->y_max = high_a > high_b ? high_a : high_b;
    } else if ( mot->limit_gmin_defined ) {
        instance->y_min = instance->area_y_min + mot->limit_gmin_min;
        instance->y_max = instance->area_y_min + mot->limit_gmin_max;
    } else {
        // At least one of the two limits must be defined, or the bounds would be left undefined.
        M_ASSERT( mot->limit_gmax_defined );
        instance->y_min = instance->area_y_max + mot->limit_gmax_min;
        instance->y_max = instance->area_y_max + mot->limit_gmax_max;
    }
}

int32_t MetaObjectGetAreaMinMaxHeights( int32_t m, const block_rectangle_t *rectangle, int32_t *min, int32_t *max,
                                        int64_t timestamp ) {
    const World *world = &server.world;
    // Block coordinates are shifted to columns of level m, then shifted by 4 to get chunks, so a
    // chunk is taken as 16 columns. For example, m = 1 with x from 100 to 140 gives columns 50..70
    // and chunks 3..4.
    const int32_t col_x0 = rectangle->x0 >> m;
    const int32_t col_z0 = rectangle->z0 >> m;
    const int32_t col_x1 = rectangle->x1 >> m;
    const int32_t col_z1 = rectangle->z1 >> m;
    int32_t chunk_x1 = col_x1 >> 4;
    int32_t chunk_z1 = col_z1 >> 4;
    // Only the high end is clamped, to the last chunk index of level m.
    chunk_x1 = chunk_x1 < world->chunks_x[ m ] - 1 ? chunk_x1 : world->chunks_x[ m ] - 1;
    chunk_z1 = chunk_z1 < world->chunks_z[ m ] - 1 ? chunk_z1 : world->chunks_z[ m ] - 1;
    bool first_time = true;
    int32_t lowest = 0;
    int32_t highest = 0;
    for ( int32_t cz = col_z0 >> 4; cz <= chunk_z1; cz++ ) {
        for ( int32_t cx = col_x0 >> 4; cx <= chunk_x1; cx++ ) {
            const ucid_t ucid = { (int16_t)cx, -1, (int16_t)cz, (int16_t)m };
            Chunk2d *chunk2d = NULL;
            // A missing chunk is loaded or generated with its maps layer, so this call can be slow
            // and can fail.
            if ( Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk2d, CHUNK2D_LAYER_MAPS,
                                             timestamp ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            M_ASSERT( chunk2d );
            // Rebases the column rectangle into this chunk and clamps it to 0..CHUNK_XS - 1, so
            // each chunk reports only its own overlap. For cx = 3 and columns 50..70 this gives
            // 2..CHUNK_XS - 1.
            int32_t x0r = col_x0 - cx * CHUNK_XS;
            int32_t x1r = col_x1 - cx * CHUNK_XS;
            int32_t z0r = col_z0 - cz * CHUNK_XS;
            int32_t z1r = col_z1 - cz * CHUNK_XS;
            x0r = x0r < 0 ? 0 : x0r;
            z0r = z0r < 0 ? 0 : z0r;
            x1r = x1r > CHUNK_XS - 1 ? CHUNK_XS - 1 : x1r;
            z1r = z1r > CHUNK_XS - 1 ? CHUNK_XS - 1 : z1r;
            int32_t part_min = 0;
            int32_t part_max = 0;
            Chunk2dGetAreaMinMaxHeightsOneChunk( chunk2d, x0r, x1r, z0r, z1r, &part_min, &part_max );
            // first_time seeds lowest and highest from the first chunk, so no sentinel value is
            // needed.
            if ( first_time || part_min < lowest ) {
                lowest = part_min;
            }
            if ( first_time || part_max > highest ) {
                highest = part_max;
            }
            first_time = false;
        }
    }
    // The loops must visit at least one chunk, otherwise min and max would be meaningless zeros.
    M_ASSERT( ! first_time );
    *min = lowest;
    *max = highest;
    return SUCCESS;
}

// The floor of block column (x, z), from the placing chunk or from level m.
static int32_t LocalFloor( const Chunk2d *chunk, int32_t m, int64_t timestamp, bool use_chunk, int32_t x, int32_t z,
                           int32_t *floor, int32_t *top ) {
    // A single-column rectangle. Callers in this file keep only the floor, and top is discarded.
    const block_rectangle_t column = { x, z, x, z };
    // With use_chunk the column is read from the given chunk without loading anything. Otherwise
    // the level-wide query may load or generate chunks.
    if ( use_chunk ) {
        Chunk2dGetAreaMinMaxHeights( chunk, &column, floor, top );
        return SUCCESS;
    }
    if ( MetaObjectGetAreaMinMaxHeights( m, &column, floor, top, timestamp ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The else-if is enough as long as y_min <= y_max, because a value below y_min cannot also lie
// above y_max.
static void WidenBox( MetaObject *instance, int32_t v ) {
    if ( v < instance->y_min ) {
        instance->y_min = v;
    } else if ( v > instance->y_max ) {
        instance->y_max = v;
    }
}

// Both reference lists are rebuilt from scratch, one floor per column in visiting order. Terrain
// gets groups (x outer, z inner), then single blocks. Entities get clear regions, then
// distributions. The box is only ever widened, never narrowed.
int32_t GeneralizedMetaObjectLocalMinMaxFinder( const Chunk2d *chunk, MetaObject *instance, const MetaObjectType *mot,
                                                int32_t m, int64_t timestamp, bool use_chunk ) {
    MArrayEmpty( &instance->local_y_references_terrain );
    MArrayEmpty( &instance->local_y_references_entities );
    int32_t floor = 0;
    int32_t top = 0;
    for ( int32_t g = 0; g < MArraySize( &mot->block_groups ); g++ ) {
        const MetaObjectBlockGroup *group = &MARRAY_AT( &mot->block_groups, MetaObjectBlockGroup, g );
        if ( ! group->uses_local_y ) {
            continue;
        }
        for ( int32_t x = group->x_min; x <= group->x_max; x++ ) {
            for ( int32_t z = group->z_min; z <= group->z_max; z++ ) {
                if ( LocalFloor( chunk, m, timestamp, use_chunk, x + instance->x_min, z + instance->z_min, &floor,
                                 &top ) != SUCCESS ||
                     MArrayAppendInt32( &instance->local_y_references_terrain, floor ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
                // Only an end whose reference is local moves with the floor. An end with another
                // reference leaves the box alone.
                if ( group->y_min_reference == Y_REFERENCE_LOCAL ) {
                    WidenBox( instance, group->y_min + floor );
                }
                if ( group->y_max_reference == Y_REFERENCE_LOCAL ) {
                    WidenBox( instance, group->y_max + floor );
                }
            }
        }
    }
    for ( int32_t b = 0; b < MArraySize( &mot->blocks ); b++ ) {
        const MetaObjectBlock *block = &MARRAY_AT( &mot->blocks, MetaObjectBlock, b );
        if ( ! block->uses_local_y ) {
            continue;
        }
        if ( LocalFloor( chunk, m, timestamp, use_chunk, block->x + instance->x_min, block->z + instance->z_min,
                         &floor, &top ) != SUCCESS ||
             MArrayAppendInt32( &instance->local_y_references_terrain, floor ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        WidenBox( instance, block->y + floor );
    }
    // The level is the chunk's own when the queries go to it. Entity references exist only at
    // level 0, so at other levels local_y_references_entities stays empty.
    const int32_t level = use_chunk ? chunk->ucid.m : m;
    if ( level != 0 ) {
        return SUCCESS;
    }
    for ( int32_t r = 0; r < MArraySize( &mot->clear_regions ); r++ ) {
        const MetaObjectClearRegion *region = &MARRAY_AT( &mot->clear_regions, MetaObjectClearRegion, r );
        if ( ! region->uses_local_y ) {
            continue;
        }
        for ( int32_t x = region->x_min; x <= region->x_max; x++ ) {
            for ( int32_t z = region->z_min; z <= region->z_max; z++ ) {
                if ( LocalFloor( chunk, m, timestamp, use_chunk, x + instance->x_min, z + instance->z_min, &floor,
                                 &top ) != SUCCESS ||
                     MArrayAppendInt32( &instance->local_y_references_entities, floor ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
            }
        }
    }
    for ( int32_t p = 0; p < MArraySize( &mot->entity_distributions ); p++ ) {
        const MetaObjectEntityDistribution *place =
            &MARRAY_AT( &mot->entity_distributions, MetaObjectEntityDistribution, p );
        if ( ! place->uses_local_y ) {
            continue;
        }
        // Distribution offsets are floats. The sum is truncated toward zero to pick a block
        // column.
        if ( LocalFloor( chunk, m, timestamp, use_chunk, (int32_t)( (float)instance->x_min + place->x ),
                         (int32_t)( (float)instance->z_min + place->z ), &floor, &top ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( MArrayAppendInt32( &instance->local_y_references_entities, floor ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        const int32_t low = (int32_t)( (float)floor + place->y_min );
        // needs_headroom adds two blocks above y_max. Floor 64 with y_min -1.5 and y_max 3.0 gives
        // low 62 (62.5 truncated) and high 67 + 2 = 69.
        const int32_t high = (int32_t)( (float)floor + place->y_max ) + ( place->needs_headroom ? 2 : 0 );
        // Both ends are checked on their own, unlike WidenBox, since one distribution can extend
        // the box at both ends.
        instance->y_min = low < instance->y_min ? low : instance->y_min;
        instance->y_max = high > instance->y_max ? high : instance->y_max;
    }
    return SUCCESS;
}

// --- Placement ---------------------------------------------------------------------

int32_t Chunk2dGenerateMetaObject( const MetaObjectType *mot, int32_t x, int32_t z, int32_t x1, int32_t z1,
                                   bool *success, Chunk2d *chunk, MetaObject *work ) {
    // The box is inclusive, built from the origin and the template size. x = 4090 with size_x 10
    // gives x_max 4099, which is past the world's last block and is refused.
    work->x_min = x;
    work->x_max = x + mot->size_x - 1;
    work->z_min = z;
    work->z_max = z + mot->size_z - 1;
    if ( work->x_max > METAOBJECT_WORLD_LAST_BLOCK || work->z_max > METAOBJECT_WORLD_LAST_BLOCK ) {
        // Only a caller that passes success can accept a refusal; the centre placement passes NULL
        // and would trip this assertion.
        M_ASSERT( success != NULL );
        *success = false;
        return SUCCESS;
    }
    const block_rectangle_t footprint = { x + mot->footprint[ 0 ], z + mot->footprint[ 1 ], x + mot->footprint[ 2 ],
                                          z + mot->footprint[ 3 ] };
    // The heights come straight from the placing chunk, so the footprint must be readable there.
    Chunk2dGetAreaMinMaxHeights( chunk, &footprint, &work->area_y_min, &work->area_y_max );
    if ( success != NULL ) {
        // The steepness test only runs when success is given, and a negative max_height_range
        // turns it off. Area 60..75 against a range of 12 is a difference of 15, so the placement
        // is refused.
        if ( mot->max_height_range >= 0 && work->area_y_max - work->area_y_min > mot->max_height_range ) {
            *success = false;
            return SUCCESS;
        }
        *success = true;
    }
    MetaObjectUpdateBounds( work, mot );
    if ( mot->need_local_min_max &&
         GeneralizedMetaObjectLocalMinMaxFinder( chunk, work, mot, chunk->ucid.m, 0, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // An instance ending past the chunk's last block in x or z goes to the border list, even if
    // only by one block.
    MArray *list = work->x_max > x1 || work->z_max > z1 ? &chunk->border_zone_metaobjects : &chunk->internal_metaobjects;
    if ( MArrayAppend( list, work ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MetaObject *placed = (MetaObject *)MArrayGetLast( list );
    // The stored element's control values are cleared and refilled, so nothing carried over from
    // the work instance survives.
    MArrayEmpty( &placed->control_values );
    if ( mot->control_variable_count != 0 ) {
        // The values follow from the chunk and the point alone, whatever
        // was placed before.
        uint32_t generator[ RANDOM_STATE_WORDS ];
        // A separate generator keeps the chunk's main generator untouched, so the random points
        // drawn by the caller do not depend on control_variable_count.
        RandomStateSeed( generator, ( (uint32_t)z * 17250949u + (uint32_t)x * 70001u ) ^ chunk->seed );
        for ( int32_t i = 0; i < mot->control_variable_count; i++ ) {
            if ( MArrayAppendUint32( &placed->control_values, RandomStateNext( generator ) ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    // The debug command can retype the map at any time: only a picture takes
    // the footprint.
    GlobalMap *map = &server.world.global_map;
    if ( server.settings.draw_templates_in_global_map && map->map_type == GLOBAL_MAP_TYPE_RGB ) {
        // The footprint is inclusive, and the map rectangle takes exclusive ends, hence the + 1 on
        // both.
        int32_t rectangle[ 4 ] = { footprint.x0, footprint.z0, footprint.x1 + 1, footprint.z1 + 1 };
        GlobalMapRectangle( map, rectangle, mot->map_color );
    }
    return SUCCESS;
}

int32_t Chunk2dGenerateMetaObjects( Chunk2d *chunk, int64_t timestamp ) {
    // Generation starts from empty lists. Calling it again on a filled chunk would break this
    // assertion.
    M_ASSERT( MArrayIsEmpty( &chunk->internal_metaobjects ) );
    M_ASSERT( MArrayIsEmpty( &chunk->border_zone_metaobjects ) );
    if ( Chunk2dGetOrLoadOrGenerateFourNeighbourPrerequisites( chunk, true, CHUNK2D_LAYER_MAPS, timestamp ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const MetaObjectTypes *types = &server.world.metaobject_types;
    const int32_t m = chunk->ucid.m;
    // Levels at or beyond METAOBJECT_TYPES_LEVELS have no collection. A chunk there still gets its
    // instance layer, just with no instances.
    const int32_t count = m < METAOBJECT_TYPES_LEVELS ? MetaObjectTypesGetCount( types, m ) : 0;
    if ( count == 0 ) {
        Chunk2dAddLayers( chunk, CHUNK2D_LAYER_METAOBJECTS );
        return SUCCESS;
    }
    uint32_t generator[ RANDOM_STATE_WORDS ];
    RandomStateSeed( generator, chunk->seed );
    // A chunk's width in blocks grows with the level, and x0..x1, z0..z1 are its inclusive block
    // bounds.
    const int32_t width = CHUNK_XS << m;
    const int32_t x0 = chunk->ucid.cx * width;
    const int32_t z0 = chunk->ucid.cz * width;
    const int32_t x1 = x0 + width - 1;
    const int32_t z1 = z0 + width - 1;
    MetaObject work;
    MetaObjectInit( &work );
    // result carries any failure forward. Every later step is gated on it, and Destroy runs either
    // way.
    int32_t result = MetaObjectCreate( &work );
    work.max_mipmap_to_draw = (uint8_t)m;
    work.heights_mipmap = (uint8_t)m;
    const server_settings_t *settings = &server.settings;
    // The centre chunk index for each level: 127 at m = 0 and 63 at m = 1.
    const int32_t centre = ( 4096 >> ( m + 5 ) ) - 1;
    if ( result == SUCCESS && ( settings->place_centre_templates || settings->world_mode != 0 ) &&
         chunk->ucid.cx == centre && chunk->ucid.cz == centre ) {
        for ( int32_t t = 0; t < count && result == SUCCESS; t++ ) {
            const MetaObjectType *mot = MetaObjectTypesGet( types, m, t );
            if ( mot->test_world_mode != settings->world_mode ) {
                continue;
            }
            work.type = t;
            // The origin makes x_max equal x1, and z_max = z1 - 10m + 5. At m = 0 that is 5 blocks
            // past the chunk, so the instance lands in the border list; at m = 1 it is z1 - 5.
            // Passing NULL means the placement may not be refused.
            result = Chunk2dGenerateMetaObject( mot, x1 - mot->size_x + 1, z1 - 10 * m - mot->size_z + 6, x1, z1,
                                                NULL, chunk, &work );
        }
    }
    if ( result == SUCCESS && settings->place_random_templates ) {
        // Only templates with test_world_mode 0 are placed here. Each gets three rounds of up to
        // four attempts, so at most three instances and up to twelve points drawn.
        for ( int32_t t = 0; t < count && result == SUCCESS; t++ ) {
            const MetaObjectType *mot = MetaObjectTypesGet( types, m, t );
            if ( mot->test_world_mode != 0 ) {
                continue;
            }
            M_ASSERT( chunk->ucid.m == mot->max_mipmap_to_draw );
            work.type = t;
            for ( int32_t round = 0; round < 3 && result == SUCCESS; round++ ) {
                bool placed = false;
                for ( int32_t attempt = 0; attempt < 4 && ! placed && result == SUCCESS; attempt++ ) {
                    // Each attempt consumes two draws. The modulo keeps the origin inside the
                    // chunk, though the instance may still reach into its neighbours.
                    const int32_t x = x0 + (int32_t)( RandomStateNext( generator ) % (uint32_t)( x1 - x0 + 1 ) );
                    const int32_t z = z0 + (int32_t)( RandomStateNext( generator ) % (uint32_t)( z1 - z0 + 1 ) );
                    result = Chunk2dGenerateMetaObject( mot, x, z, x1, z1, &placed, chunk, &work );
                }
            }
        }
    }
    // Releases the work instance's arrays before the result is checked, so they are freed on both
    // paths.
    MetaObjectDestroy( &work );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The layer is added only on success, so a chunk that failed is not marked as having its
    // instances.
    Chunk2dAddLayers( chunk, CHUNK2D_LAYER_METAOBJECTS );
    return SUCCESS;
}
