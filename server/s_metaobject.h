// Structure instances: one placement of a structure template in the world,
// decided in two dimensions by the column chunks of the template's level and
// drawn later into every 3D chunk it overlaps (s_gen_metaobject_draw.h).
//
// A column chunk of level m places the templates of collection m: once next
// to the world's centre (the first spawn point) when the world mode asks for
// it, and up to three times at random points of the chunk. The instance stays
// in the chunk that placed it, in `internal_metaobjects` when it ends inside
// the chunk, else in `border_zone_metaobjects`: it is at most one chunk wide
// at its level, so it reaches at most the +x, +z and +x+z neighbours.
//
// Heights start as the placing level's column floors and tops; drawing into
// finer 3D chunks refines them in the stored instance (the saver alone
// touches instances, and templates never change once built).
//
// Serialized form (little-endian, in this order):
//
//   uint8   max_mipmap_to_draw
//   int32   type
//   uint8   heights_mipmap
//   int32   x_min, x_max, y_min, y_max, z_min, z_max
//   int32   area_y_min, area_y_max
//   MArray  local_y_references_terrain   (int32 count, int32 4, the values)
//   MArray  local_y_references_entities
//   MArray  control_values               (uint32)
#pragma once

#include <cstdint>

#include "cs_marray.h"

struct Chunk2d;
struct MetaObjectType;
struct block_rectangle_t;

struct MetaObject {
    uint8_t max_mipmap_to_draw;  // the level of the template's collection
    int32_t type;                // the template's index in that collection
    uint8_t heights_mipmap;      // the level whose columns gave the heights; only falls
    int32_t x_min, x_max, y_min, y_max, z_min, z_max;  // blocks, inclusive
    int32_t area_y_min, area_y_max;  // lowest floor and highest top under the footprint
    MArray local_y_references_terrain;   // int32: a floor per column of local groups and blocks
    MArray local_y_references_entities;  // int32: the same for clear regions and places (level 0)
    MArray control_values;               // uint32: one per control variable of the template
};

extern const ClassMethods metaobject_class_methods;

void MetaObjectInit( MetaObject *instance );
int32_t MetaObjectCreate( MetaObject *instance );
void MetaObjectDestroy( MetaObject *instance );
int32_t MetaObjectCopy( MetaObject *target, const MetaObject *source );
int32_t MetaObjectSerialize( const MetaObject *instance, MArray *bytes );
// Short input clears *valid and returns 0.
int32_t MetaObjectDeserialize( MetaObject *instance, const MArray *bytes, int32_t *cursor, bool *valid );
bool MetaObjectIsEqual( const MetaObject *a, const MetaObject *b );
int32_t MetaObjectMemorySize( const MetaObject *instance );

// The two instance lists of the chunk and its instance layer: the centre
// placements, then the random ones. Both lists must be empty. 0/1.
int32_t Chunk2dGenerateMetaObjects( Chunk2d *chunk, int64_t timestamp );
// One placement of template mot with its origin at block (x, z); x1, z1 the
// chunk's last block. With success, a placement may be refused (too steep or
// past the world's last block); without, it must succeed. The work instance
// carries max_mipmap_to_draw, type and heights_mipmap from the caller; a copy
// goes into the chunk. 0/1.
int32_t Chunk2dGenerateMetaObject( const MetaObjectType *mot, int32_t x, int32_t z, int32_t x1, int32_t z1,
                                   bool *success, Chunk2d *chunk, MetaObject *work );
// y_min and y_max from the area heights and the template's limits.
void MetaObjectUpdateBounds( MetaObject *instance, const MetaObjectType *mot );
// The lowest floor and highest top over the inclusive block rectangle, from
// the column chunks of level m (generated when missing). 0/1.
int32_t MetaObjectGetAreaMinMaxHeights( int32_t m, const block_rectangle_t *rectangle, int32_t *min, int32_t *max,
                                        int64_t timestamp );
// Recomputes the local references and widens y_min, y_max. use_chunk: the
// queries go to chunk (the placing column chunk), else to level m. 0/1.
int32_t GeneralizedMetaObjectLocalMinMaxFinder( const Chunk2d *chunk, MetaObject *instance, const MetaObjectType *mot,
                                                int32_t m, int64_t timestamp, bool use_chunk );
