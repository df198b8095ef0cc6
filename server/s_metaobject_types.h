// The world's table of structure templates, grouped by the mipmap level
// whose columns place their instances: exactly seven collections, levels 0 to
// 6. A template's index in its collection is its type number within that
// level; instances name a template by (level, type number).
//
// World creation constructs the table and fills it once with
// MetaObjectTypesDefine; the generation reads it for the rest of the world's
// life from any thread without a lock. Normal worlds (world mode 0) hold the
// house and the tower; the development modes add test structures before them:
// 1 the starter room, the test zone and the swimming pool; 2 four size-test
// cubes; 3 six slope-test cubes. Nothing here is ever saved.
//
// Serialized forms (never read back): MipmapMotCollection is its `types`
// array, MetaObjectTypes its `mipmap_collections` array.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "s_metaobject_type.h"

#define METAOBJECT_TYPES_LEVELS 7

struct MipmapMotCollection {
    MArray types;  // MetaObjectType, in the order of definition
};

struct MetaObjectTypes {
    MArray mipmap_collections;  // MipmapMotCollection, one per level 0 .. 6
};

extern const ClassMethods mipmap_mot_collection_class_methods;
extern const ClassMethods metaobject_types_class_methods;

void MetaObjectTypesInit( MetaObjectTypes *types );
// Seven empty collections. 0/1.
int32_t MetaObjectTypesCreateCustom( MetaObjectTypes *types );
void MetaObjectTypesDestroy( MetaObjectTypes *types );
int32_t MetaObjectTypesSerialize( const MetaObjectTypes *types, MArray *bytes );
bool MetaObjectTypesIsEqual( const MetaObjectTypes *a, const MetaObjectTypes *b );
int32_t MetaObjectTypesMemorySize( const MetaObjectTypes *types );

// Template `type` of level `mipmap`; both must exist.
const MetaObjectType *MetaObjectTypesGet( const MetaObjectTypes *types, int32_t mipmap, int32_t type );
// Templates placed at this level.
int32_t MetaObjectTypesGetCount( const MetaObjectTypes *types, int32_t mipmap );
// A deep copy of the finished template into the collection of its level. 0/1.
int32_t MetaObjectsTypesAppend( MetaObjectTypes *types, const MetaObjectType *mot );
// Every template of the server's world mode. On failure the templates
// appended so far stay. 0/1.
int32_t MetaObjectTypesDefine( MetaObjectTypes *types );

// The development templates, each from MotStart to MotFinalize.
int32_t MotDefineStarterStuff( MetaObjectType *mot );
int32_t MotDefineTestZone( MetaObjectType *mot );
int32_t MotDefineSwimmingPool( MetaObjectType *mot );
int32_t MotDefineSizeTest( MetaObjectType *mot, uint16_t size );
int32_t MotDefineSlopeTest( MetaObjectType *mot, int32_t fill_method );
