#include "s_entity.h"

#include <cstring>

#include "cs_error.h"

static const error_module_t error_module[] = { "server\\s_entity.cpp" };

// Entity types 1 to 31 in order; the model of type t is line t of the model list.
static const char *const entity_type_names[ ENTITY__TYPE_MAX + 1 ] = {
    NULL,           "human",         "energy binder", "apple",        "box",
    "backpack",     "tree",          "dagger",        "wild snorkeling", "wolf",
    "low grass",    "grass",         "high grass",    "blood",        "sword",
    "slab of meat", "shovel",        "axe",           "log",          "block",
    "fire entity",  "cube",          "branch",        "yew berry",    "yew bush",
    "white currant", "white currant bush", "ruby",    "sapphire",     "book",
    "scroll",       "stone" };

void entity_tInit( entity_t *entity ) { memset( (void *)entity, 0, sizeof( *entity ) ); }

const char *EntityGetName( const entity_t *entity ) {
    M_ASSERT( entity != NULL );
    M_ASSERT( entity->type >= ENTITY__TYPE_MIN && entity->type <= ENTITY__TYPE_MAX );
    return entity_type_names[ entity->type ];
}

int32_t entity_tDumpMStream( const entity_t *entity, int32_t indentation, MStream *stream, MString *error ) {
    if ( MStreamWriteSpaces( stream, indentation, error ) != SUCCESS ||
         MStreamWritePrintf( stream, error, "'%s'\n", EntityGetName( entity ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
