// Entity records: the creatures, plants, items and players of the world.
//
// For now an entity is its least form: the fields the chunk trees and their
// dumps read (identity, type, model variant, flags). The full record with its
// links, tags, matters, living attributes and scripts replaces it; records
// come from the world's entity pool (WorldEntityAllocate) and are owned by a
// chunk through its two entity lists.
#pragma once

#include <cstdint>

#include "cs_mstream.h"
#include "cs_mstring.h"
#include "cs_uuid.h"

#define ENTITY__TYPE_MIN 1
#define ENTITY__TYPE_MAX 31

struct entity_t {
    Uuid uuid;
    int32_t type;           // ENTITY__TYPE_MIN .. ENTITY__TYPE_MAX; 0 in a record never used
    int32_t model_variant;  // index of the type's model variant
    uint64_t flags;         // ENTITY_FLAG_* bits
};

// Empty record: type 0, everything zero.
void entity_tInit( entity_t *entity );
// The name of the entity's type ("human", "wolf", ...); a type outside
// 1 .. 31 is fatal.
const char *EntityGetName( const entity_t *entity );
// One line: the type's name in quotes. Stream dumper shape; 0 or 1 with a trace.
int32_t entity_tDumpMStream( const entity_t *entity, int32_t indentation, MStream *stream, MString *error );
