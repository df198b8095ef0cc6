// JSON values, reader and writer.
//
// A document is one tree whose storage belongs to its top value:
//
//   node (JsonValue, 16 bytes)   type, flags, inline length, fxp_number, and
//                                 one 8-byte field: the member table of an
//                                 object or array, the text chunk of a longer
//                                 string, or a string of up to 8 bytes itself
//   member table                 json_members_t (storage, count, capacity),
//                                 then `capacity` nodes, then for an object
//                                 `capacity` key records
//   key record (16 bytes)        length, then the key's bytes when they fit
//                                 in 12, else a pointer to a chunk holding
//                                 them and a NUL
//   text chunk                   uint32 length, the bytes, a NUL
//
// Tables and chunks come from the document's storage (JsonArena): a few large
// blocks from the tracked allocator, carved front to back. A chunk given back
// (a replaced member, a table that grew) goes to a free list of its size and
// serves a later request of that size, so a document changed over and over
// does not grow without end. Destroying the top value frees the blocks
// and nothing else: the nodes never held heap memory of their own. A top value
// that is a string longer than 8 bytes owns its text chunk directly.
//
// The reader loads the whole document into memory. The members of every
// container open along the path gather on one stack and move into a table of
// exactly their number when the container closes. A repeated key replaces the
// earlier member of the same type; a member whose type differs from the one
// already there (a configuration file over its defaults) keeps the old one and
// is reported as "unexpected type".
//
// The writer collects its output in a small buffer and hands it to the stream
// in pieces, checking the error text after every piece, as every stream user
// does.
#include "cs_json.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "cs_error.h"
#include "cs_mfile.h"
#include "cs_mstream.h"
#include "cs_mstring.h"
#include "cs_threads.h"

static const error_module_t error_module[] = { "common\\cs_json.cpp",
                                               "Unknown name in a JSON string array.",
                                               "Element of a JSON string array is not a string." };

static const char *const json_type_names[] = { "undefined", "string", "number", "object",
                                               "array",     "bool",   "bool",   "null" };

// --- Storage -----------------------------------------------------------------

#define JSON_FLAG_INLINE 0x01      // a string whose bytes sit in data.bytes
#define JSON_FLAG_OWNS_ARENA 0x02  // a top container: its table's storage is its own
#define JSON_FLAG_OWNS_TEXT 0x04   // a top string: its text chunk is its own block
#define JSON_FLAG_NESTED 0x08      // a node inside a member table

// Every chunk is a multiple of 16 bytes. A chunk given back goes to the list
// of its exact size (up to 1 KB) or to one list of larger chunks, so the next
// request of that size takes it again: a member replaced over and over reuses
// its predecessor's bytes.
#define JSON_CHUNK_GRAIN 16
#define JSON_SMALL_CHUNK_MAX 1024
#define JSON_SMALL_LISTS ( JSON_SMALL_CHUNK_MAX / JSON_CHUNK_GRAIN )
#define JSON_TABLE_CAPACITY_MAX ( 1 << 25 )  // 1 GB of nodes and keys in one table
#define JSON_BLOCK_MIN 256
// A new block takes a quarter of what the document has (a document built
// member by member grows in few steps and leaves at most that much unused),
// within a cap.
#define JSON_BLOCK_GROWTH_SHIFT 2
#define JSON_BLOCK_GROWTH_CAP ( 4u << 20 )
// A block a read sizes from its progress stays within this.
#define JSON_READ_GROWTH_CAP ( (uint64_t)64 << 20 )

struct json_key_t {
    uint32_t length;
    // The key's bytes when they fit; else bytes 4-11 hold the pointer to a
    // chunk with the bytes and a NUL (JsonKeyChunk).
    char bytes[ JSON_INLINE_KEY_MAX ];
};
static_assert( sizeof( json_key_t ) == 16, "a key record is two words" );
static_assert( sizeof( JsonValue ) == 16, "a node is two words" );

struct json_members_t {
    JsonArena *arena;
    int32_t count;
    int32_t capacity;
    // JsonValue values[ capacity ]; then, in an object, json_key_t keys[ capacity ].
};
static_assert( sizeof( json_members_t ) == 16, "the nodes after a table header stay aligned" );

struct json_block_t {
    json_block_t *next;
    uint64_t size;  // bytes of the whole block, this header included
};

// A chunk on a free list knows its size.
struct json_free_t {
    json_free_t *next;
    uint64_t size;
};

struct JsonArena {
    json_block_t *blocks;  // newest first; the first block ever made holds this record
    uint8_t *cursor;       // free bytes of the newest block
    uint8_t *limit;
    uint64_t block_bytes;  // all blocks together
    const JsonContext *reading;  // the read filling the document, if one is
    // List i: chunks of (i + 1) x 16 bytes. Made at the first chunk given
    // back, so a document that is only read never pays for it.
    json_free_t **small_free;
    json_free_t *large_free;  // chunks of more than JSON_SMALL_CHUNK_MAX bytes
};

static inline JsonValue *JsonTableValues( json_members_t *members ) {
    return (JsonValue *)( members + 1 );
}

static inline json_key_t *JsonTableKeys( json_members_t *members ) {
    return (json_key_t *)( JsonTableValues( members ) + members->capacity );
}

static inline uint32_t JsonRound16( uint64_t size ) {
    return (uint32_t)( ( size + JSON_CHUNK_GRAIN - 1 ) & ~(uint64_t)( JSON_CHUNK_GRAIN - 1 ) );
}

static inline uint32_t JsonTableBytes( int32_t capacity, bool is_object ) {
    uint32_t member = (uint32_t)( is_object ? sizeof( JsonValue ) + sizeof( json_key_t ) : sizeof( JsonValue ) );
    return (uint32_t)sizeof( json_members_t ) + (uint32_t)capacity * member;
}

static inline uint32_t JsonTextChunkBytes( uint32_t length ) {
    return JsonRound16( (uint64_t)sizeof( uint32_t ) + length + 1 );
}

static inline uint32_t JsonKeyChunkBytes( uint32_t length ) {
    return JsonRound16( (uint64_t)length + 1 );
}

// A new storage whose first block has room for at least `bytes`.
static JsonArena *JsonArenaCreate( uint64_t bytes ) {
    uint64_t size = JsonRound16( sizeof( json_block_t ) + sizeof( JsonArena ) + bytes );
    if ( size < JSON_BLOCK_MIN ) {
        size = JSON_BLOCK_MIN;
    }
    if ( size > 0x7FFFFFF0u ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return NULL;
    }
    json_block_t *block = (json_block_t *)TrackedMalloc( (uint32_t)size );
    if ( block == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return NULL;
    }
    block->next = NULL;
    block->size = size;
    JsonArena *arena = (JsonArena *)( block + 1 );
    memset( (void *)arena, 0, sizeof( JsonArena ) );
    arena->blocks = block;
    arena->cursor = (uint8_t *)block + JsonRound16( sizeof( json_block_t ) + sizeof( JsonArena ) );
    arena->limit = (uint8_t *)block + size;
    arena->block_bytes = size;
    return arena;
}

static void JsonArenaDestroy( JsonArena *arena ) {
    // The record lives in the oldest block, which goes last.
    json_block_t *block = arena->blocks;
    while ( block != NULL ) {
        json_block_t *next = block->next;
        TrackedFree( block );
        block = next;
    }
}

// Gives a chunk back for reuse. Before the first one the exact-size lists are
// made, from the chunk itself when it is large enough, else from the free
// bytes of the newest block; with neither, the chunk stays unused until the
// document goes.
static void JsonArenaGive( JsonArena *arena, void *chunk, uint64_t size ) {
    if ( chunk == NULL || size < JSON_CHUNK_GRAIN ) {
        return;
    }
    const uint64_t lists_size = JSON_SMALL_LISTS * sizeof( json_free_t * );
    if ( arena->small_free == NULL ) {
        if ( size >= lists_size ) {
            arena->small_free = (json_free_t **)chunk;
            chunk = (uint8_t *)chunk + lists_size;
            size -= lists_size;
        } else if ( (uint64_t)( arena->limit - arena->cursor ) >= lists_size ) {
            arena->small_free = (json_free_t **)arena->cursor;
            arena->cursor += lists_size;
        } else {
            return;
        }
        memset( (void *)arena->small_free, 0, lists_size );
        if ( size < JSON_CHUNK_GRAIN ) {
            return;
        }
    }
    json_free_t *free_chunk = (json_free_t *)chunk;
    free_chunk->size = size;
    if ( size <= JSON_SMALL_CHUNK_MAX ) {
        json_free_t **list = &arena->small_free[ size / JSON_CHUNK_GRAIN - 1 ];
        free_chunk->next = *list;
        *list = free_chunk;
    } else {
        free_chunk->next = arena->large_free;
        arena->large_free = free_chunk;
    }
}

// A chunk from the list of larger ones: one of exactly the size if there is,
// else the first that is larger, its rest given back.
static void *JsonArenaTakeLarge( JsonArena *arena, uint32_t size ) {
    json_free_t **found = NULL;
    for ( json_free_t **link = &arena->large_free; *link != NULL; link = &( *link )->next ) {
        if ( ( *link )->size == size ) {
            found = link;
            break;
        }
        if ( found == NULL && ( *link )->size > size ) {
            found = link;
        }
    }
    if ( found == NULL ) {
        return NULL;
    }
    json_free_t *chunk = *found;
    *found = chunk->next;
    JsonArenaGive( arena, (uint8_t *)chunk + size, chunk->size - size );
    return chunk;
}

// Starts a new block with room for `size`; what is left of the current one
// is given back. Blocks grow with the document, so a large read takes a few
// allocations, and a small document one.
static int32_t JsonArenaGrow( JsonArena *arena, uint64_t size ) {
    uint8_t *rest = arena->cursor;
    arena->cursor = arena->limit;
    JsonArenaGive( arena, rest, (uint64_t)( arena->limit - rest ) );
    uint64_t grown = arena->block_bytes >> JSON_BLOCK_GROWTH_SHIFT;
    if ( grown > JSON_BLOCK_GROWTH_CAP ) {
        grown = JSON_BLOCK_GROWTH_CAP;
    }
    const JsonContext *reading = arena->reading;
    if ( reading != NULL && reading->cursor > reading->start ) {
        // During a read the rest of the text tells what the rest of the tree
        // needs: as much per byte as the part read so far, and an eighth more.
        uint64_t used = arena->block_bytes - (uint64_t)( arena->limit - arena->cursor );
        uint64_t consumed = (uint64_t)( reading->cursor - reading->start );
        uint64_t remaining = (uint64_t)( reading->end - reading->cursor );
        grown = used * remaining / consumed;
        grown += grown / 8;
        if ( grown > JSON_READ_GROWTH_CAP ) {
            grown = JSON_READ_GROWTH_CAP;
        }
    }
    uint64_t block_size = sizeof( json_block_t ) + size;
    if ( block_size < grown ) {
        block_size = grown;
    }
    if ( block_size < JSON_BLOCK_MIN ) {
        block_size = JSON_BLOCK_MIN;
    }
    block_size = JsonRound16( block_size );
    if ( block_size > 0x7FFFFFF0u ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    json_block_t *block = (json_block_t *)TrackedMalloc( (uint32_t)block_size );
    if ( block == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    block->next = arena->blocks;
    block->size = block_size;
    arena->blocks = block;
    arena->cursor = (uint8_t *)( block + 1 );
    arena->limit = (uint8_t *)block + block_size;
    arena->block_bytes += block_size;
    return SUCCESS;
}

// A chunk of `size` bytes, 16-byte aligned; NULL when out of memory. A given
// back chunk of the size comes first, then the newest block's free bytes,
// then a larger given back chunk, and only then a new block.
static void *JsonArenaTake( JsonArena *arena, uint32_t size ) {
    size = size < JSON_CHUNK_GRAIN ? JSON_CHUNK_GRAIN : JsonRound16( size );
    if ( arena->small_free != NULL && size <= JSON_SMALL_CHUNK_MAX ) {
        json_free_t **list = &arena->small_free[ size / JSON_CHUNK_GRAIN - 1 ];
        if ( *list != NULL ) {
            json_free_t *chunk = *list;
            *list = chunk->next;
            return chunk;
        }
    }
    if ( (uint64_t)( arena->limit - arena->cursor ) < size ) {
        void *chunk = arena->large_free != NULL ? JsonArenaTakeLarge( arena, size ) : NULL;
        if ( chunk != NULL ) {
            return chunk;
        }
        if ( JsonArenaGrow( arena, size ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return NULL;
        }
    }
    void *chunk = arena->cursor;
    arena->cursor += size;
    return chunk;
}

static json_members_t *JsonTableTake( JsonArena *arena, int32_t capacity, bool is_object ) {
    // A table stays well within what one allocation can hold.
    if ( capacity > JSON_TABLE_CAPACITY_MAX ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return NULL;
    }
    json_members_t *members = (json_members_t *)JsonArenaTake( arena, JsonTableBytes( capacity, is_object ) );
    if ( members == NULL ) {
        ERROR_PUSH_TRACE();
        return NULL;
    }
    members->arena = arena;
    members->count = 0;
    members->capacity = capacity;
    return members;
}

// --- Nodes -------------------------------------------------------------------

static bool JsonTypeIsBool( int32_t type ) {
    return type == JSON_VALUE_TYPE_TRUE || type == JSON_VALUE_TYPE_FALSE;
}

static bool JsonTypeIsContainer( int32_t type ) {
    return type == JSON_VALUE_TYPE_OBJECT || type == JSON_VALUE_TYPE_ARRAY;
}

// true and false are one type as far as replacing a member goes.
static bool JsonTypesAreCompatible( int32_t a, int32_t b ) {
    return a == b || ( JsonTypeIsBool( a ) && JsonTypeIsBool( b ) );
}

static inline const char *JsonNodeText( const JsonValue *value, uint32_t *length ) {
    if ( value->flags & JSON_FLAG_INLINE ) {
        *length = value->inline_length;
        return value->data.bytes;
    }
    if ( value->data.text == NULL ) {
        *length = 0;
        return "";
    }
    memcpy( length, value->data.text, sizeof( uint32_t ) );
    return value->data.text + sizeof( uint32_t );
}

static inline char *JsonKeyChunk( const json_key_t *key ) {
    char *chunk = NULL;
    memcpy( &chunk, key->bytes + 4, sizeof( chunk ) );
    return chunk;
}

static inline const char *JsonKeyText( const json_key_t *key ) {
    return key->length <= JSON_INLINE_KEY_MAX ? key->bytes : JsonKeyChunk( key );
}

static inline bool JsonKeyIs( const json_key_t *key, const char *bytes, uint32_t length ) {
    return key->length == length && memcmp( JsonKeyText( key ), bytes, length ) == 0;
}

static inline int32_t JsonNodeCount( const JsonValue *value ) {
    return value->data.members == NULL ? 0 : value->data.members->count;
}

// Sets a fresh node to a string, its text inline or in a chunk of `arena`
// (a top value without storage takes a block of its own).
static int32_t JsonNodeSetText( JsonArena *arena, JsonValue *node, const char *bytes, uint32_t length ) {
    node->type = JSON_VALUE_TYPE_STRING;
    node->fxp_number = -1;
    if ( length <= JSON_INLINE_TEXT_MAX ) {
        node->flags |= JSON_FLAG_INLINE;
        node->inline_length = (uint16_t)length;
        memset( node->data.bytes, 0, sizeof( node->data.bytes ) );
        memcpy( node->data.bytes, bytes, length );
        return SUCCESS;
    }
    if ( length > MSTRING_SIZE_MAX ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    uint32_t size = JsonTextChunkBytes( length );
    char *chunk = NULL;
    if ( arena != NULL ) {
        chunk = (char *)JsonArenaTake( arena, size );
    } else {
        chunk = (char *)TrackedMalloc( size );
        if ( chunk == NULL ) {
            ERROR_PUSH( ERROR_KIND_MEMORY );
        }
        node->flags |= JSON_FLAG_OWNS_TEXT;
    }
    if ( chunk == NULL ) {
        node->flags &= (uint8_t)~JSON_FLAG_OWNS_TEXT;
        ERROR_PUSH_TRACE();
        return 1;
    }
    node->flags &= (uint8_t)~JSON_FLAG_INLINE;
    node->inline_length = 0;
    memcpy( chunk, &length, sizeof( uint32_t ) );
    memcpy( chunk + sizeof( uint32_t ), bytes, length );
    chunk[ sizeof( uint32_t ) + length ] = '\0';
    node->data.text = chunk;
    return SUCCESS;
}

static int32_t JsonKeySet( JsonArena *arena, json_key_t *key, const char *bytes, uint32_t length ) {
    key->length = length;
    if ( length <= JSON_INLINE_KEY_MAX ) {
        memset( key->bytes, 0, sizeof( key->bytes ) );
        memcpy( key->bytes, bytes, length );
        return SUCCESS;
    }
    if ( length > MSTRING_SIZE_MAX ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    char *chunk = (char *)JsonArenaTake( arena, JsonKeyChunkBytes( length ) );
    if ( chunk == NULL ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    memcpy( chunk, bytes, length );
    chunk[ length ] = '\0';
    memset( key->bytes, 0, 4 );
    memcpy( key->bytes + 4, &chunk, sizeof( chunk ) );
    return SUCCESS;
}

static void JsonKeyRelease( JsonArena *arena, json_key_t *key ) {
    if ( key->length > JSON_INLINE_KEY_MAX ) {
        JsonArenaGive( arena, JsonKeyChunk( key ), JsonKeyChunkBytes( key->length ) );
    }
}

// Gives everything below a node inside a document back to its storage; the
// node itself is left as it was (its owner overwrites or drops it).
static void JsonNodeRelease( JsonArena *arena, JsonValue *node ) {
    if ( node->type == JSON_VALUE_TYPE_STRING && !( node->flags & JSON_FLAG_INLINE ) && node->data.text != NULL ) {
        uint32_t length = 0;
        memcpy( &length, node->data.text, sizeof( uint32_t ) );
        JsonArenaGive( arena, node->data.text, JsonTextChunkBytes( length ) );
    } else if ( JsonTypeIsContainer( node->type ) && node->data.members != NULL ) {
        json_members_t *members = node->data.members;
        bool is_object = node->type == JSON_VALUE_TYPE_OBJECT;
        JsonValue *values = JsonTableValues( members );
        for ( int32_t i = 0; i < members->count; i++ ) {
            JsonNodeRelease( arena, &values[ i ] );
            if ( is_object ) {
                JsonKeyRelease( arena, &JsonTableKeys( members )[ i ] );
            }
        }
        JsonArenaGive( arena, members, JsonTableBytes( members->capacity, is_object ) );
    }
}

// The storage a container's members go to. A top container without any gets
// its own storage now, with room for `hint` more bytes.
static JsonArena *JsonContainerArena( JsonValue *container, uint64_t hint ) {
    if ( container->data.members != NULL ) {
        return container->data.members->arena;
    }
    M_ASSERT( !( container->flags & JSON_FLAG_NESTED ) );
    bool is_object = container->type == JSON_VALUE_TYPE_OBJECT;
    JsonArena *arena = JsonArenaCreate( hint + JsonTableBytes( 4, is_object ) );
    if ( arena == NULL ) {
        ERROR_PUSH_TRACE();
        return NULL;
    }
    container->data.members = JsonTableTake( arena, 0, is_object );
    container->flags |= JSON_FLAG_OWNS_ARENA;
    return arena;
}

// Room for one more member; the table moves to a larger chunk when full.
static int32_t JsonTableMakeRoom( JsonValue *container, int32_t extra ) {
    json_members_t *members = container->data.members;
    if ( members->count + extra <= members->capacity ) {
        return SUCCESS;
    }
    bool is_object = container->type == JSON_VALUE_TYPE_OBJECT;
    int32_t capacity = members->capacity < 2                           ? 4
                       : members->capacity > JSON_TABLE_CAPACITY_MAX / 2 ? JSON_TABLE_CAPACITY_MAX
                                                                         : members->capacity * 2;
    if ( capacity < members->count + extra ) {
        capacity = members->count + extra;
    }
    json_members_t *grown = JsonTableTake( members->arena, capacity, is_object );
    if ( grown == NULL ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    grown->count = members->count;
    memcpy( (void *)JsonTableValues( grown ), (const void *)JsonTableValues( members ),
            (size_t)members->count * sizeof( JsonValue ) );
    if ( is_object ) {
        memcpy( (void *)JsonTableKeys( grown ), (const void *)JsonTableKeys( members ),
                (size_t)members->count * sizeof( json_key_t ) );
    }
    JsonArenaGive( members->arena, members, JsonTableBytes( members->capacity, is_object ) );
    container->data.members = grown;
    return SUCCESS;
}

// Copies a node and everything below it into `arena`; `target` is a raw node.
static int32_t JsonNodeCopyInto( JsonArena *arena, JsonValue *target, const JsonValue *source ) {
    JsonValueInit( target );
    target->flags = JSON_FLAG_NESTED;
    target->type = source->type;
    target->fxp_number = source->fxp_number;
    if ( source->type == JSON_VALUE_TYPE_STRING ) {
        uint32_t length = 0;
        const char *text = JsonNodeText( source, &length );
        if ( JsonNodeSetText( arena, target, text, length ) != SUCCESS ) {
            target->type = JSON_VALUE_TYPE_NULL;
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( !JsonTypeIsContainer( source->type ) ) {
        return SUCCESS;
    }
    bool is_object = source->type == JSON_VALUE_TYPE_OBJECT;
    int32_t count = JsonNodeCount( source );
    json_members_t *members = JsonTableTake( arena, count, is_object );
    if ( members == NULL ) {
        target->type = JSON_VALUE_TYPE_NULL;
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->data.members = members;
    for ( int32_t i = 0; i < count; i++ ) {
        // Counted as it goes, so a failure leaves a table that can be released.
        if ( is_object ) {
            const json_key_t *key = &JsonTableKeys( source->data.members )[ i ];
            if ( JsonKeySet( arena, &JsonTableKeys( members )[ i ], JsonKeyText( key ), key->length ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        int32_t result = JsonNodeCopyInto( arena, &JsonTableValues( members )[ i ],
                                           &JsonTableValues( source->data.members )[ i ] );
        members->count = i + 1;
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Bytes that copying the node's members and texts takes.
static uint64_t JsonNodeStorageBytes( const JsonValue *value ) {
    if ( value->type == JSON_VALUE_TYPE_STRING ) {
        uint32_t length = 0;
        JsonNodeText( value, &length );
        return length <= JSON_INLINE_TEXT_MAX ? 0 : JsonTextChunkBytes( length );
    }
    if ( !JsonTypeIsContainer( value->type ) ) {
        return 0;
    }
    bool is_object = value->type == JSON_VALUE_TYPE_OBJECT;
    int32_t count = JsonNodeCount( value );
    uint64_t bytes = JsonTableBytes( count, is_object );
    for ( int32_t i = 0; i < count; i++ ) {
        bytes += JsonNodeStorageBytes( &JsonTableValues( value->data.members )[ i ] );
        if ( is_object ) {
            uint32_t length = JsonTableKeys( value->data.members )[ i ].length;
            bytes += length <= JSON_INLINE_KEY_MAX ? 0 : JsonKeyChunkBytes( length );
        }
    }
    return bytes;
}

// --- Type operations ---------------------------------------------------------

static int32_t JsonValueSerializeSlot( const JsonValue *value, MArray *bytes ) {
    // JSON travels as text only; a tree inside a serialized record is a bug.
    M_ASSERT( value == NULL );
    return SUCCESS;
}

static int32_t JsonValueDeserializeSlot( JsonValue *value, const MArray *bytes, int32_t *cursor, bool *valid ) {
    *valid = false;
    return SUCCESS;
}

static void JsonValueDumpSlot( const JsonValue *value, int32_t indentation, FILE *file ) {
    M_ASSERT( value == NULL );
}

static bool JsonValueIsEqualSlot( const JsonValue *a, const JsonValue *b ) {
    M_ASSERT( a == NULL || b == NULL );
    return a == b;
}

const ClassMethods json_value_class_methods = {
    CLASS_METHOD( initializer, JsonValueInit ),
    CLASS_METHOD( constructor, JsonValueCreate ),
    CLASS_METHOD( destructor, JsonValueDestroy ),
    CLASS_METHOD( serializer, JsonValueSerializeSlot ),
    CLASS_METHOD( deserializer, JsonValueDeserializeSlot ),
    CLASS_METHOD( copy_operator, JsonValueCopy ),
    CLASS_METHOD( dumper, JsonValueDumpSlot ),
    CLASS_METHOD( comparator, JsonValueIsEqualSlot ),
    CLASS_METHOD( memory_size, JsonValueMemorySize ),
};

void JsonValueInit( JsonValue *value ) {
    memset( (void *)value, 0, sizeof( JsonValue ) );
    value->fxp_number = -1;
}

int32_t JsonValueCreate( JsonValue *value ) {
    // Storage comes with the first member: an empty value holds nothing.
    return SUCCESS;
}

// Frees what a top value owns and leaves its type; a node inside a document
// gives its members and text back to the document's storage.
static void JsonValueRelease( JsonValue *value ) {
    if ( value->flags & JSON_FLAG_OWNS_ARENA ) {
        JsonArenaDestroy( value->data.members->arena );
    } else if ( value->flags & JSON_FLAG_OWNS_TEXT ) {
        TrackedFree( value->data.text );
    } else if ( ( value->flags & JSON_FLAG_NESTED ) && JsonTypeIsContainer( value->type ) &&
                value->data.members != NULL ) {
        JsonNodeRelease( value->data.members->arena, value );
    }
    uint8_t nested = value->flags & JSON_FLAG_NESTED;
    memset( (void *)&value->data, 0, sizeof( value->data ) );
    value->flags = nested;
    value->inline_length = 0;
    value->fxp_number = -1;
}

void JsonValueDestroy( JsonValue *value ) {
    // Only a top value is destroyed; what is inside a document goes with it.
    M_ASSERT( !( value->flags & JSON_FLAG_NESTED ) );
    switch ( value->type ) {
    case JSON_VALUE_TYPE_STRING:
    case JSON_VALUE_TYPE_OBJECT:
    case JSON_VALUE_TYPE_ARRAY:
    case JSON_VALUE_TYPE_TRUE:
    case JSON_VALUE_TYPE_FALSE:
    case JSON_VALUE_TYPE_NULL:
        M_ASSERT( value->fxp_number == -1 );
        break;
    default:
        break;
    }
    M_ASSERT( value->type == JSON_VALUE_TYPE_STRING || !( value->flags & ( JSON_FLAG_INLINE | JSON_FLAG_OWNS_TEXT ) ) );
    M_ASSERT( JsonTypeIsContainer( value->type ) || !( value->flags & JSON_FLAG_OWNS_ARENA ) );
    JsonValueRelease( value );
    JsonValueInit( value );
}

int32_t JsonValueCopy( JsonValue *target, const JsonValue *source ) {
    if ( target == source ) {
        return SUCCESS;
    }
    if ( target->flags & JSON_FLAG_NESTED ) {
        // Inside a document: the copy joins the same storage.
        M_ASSERT( JsonTypeIsContainer( target->type ) && target->data.members != NULL );
        JsonArena *arena = target->data.members->arena;
        JsonValue copy;
        if ( JsonNodeCopyInto( arena, &copy, source ) != SUCCESS ) {
            JsonNodeRelease( arena, &copy );
            ERROR_PUSH_TRACE();
            return 1;
        }
        JsonNodeRelease( arena, target );
        *target = copy;
        return SUCCESS;
    }
    // A top value: the copy goes to fresh storage of exactly the size it needs,
    // made before the old one is freed (the source may live inside it).
    JsonValue copy;
    JsonValueInit( &copy );
    copy.type = source->type;
    copy.fxp_number = source->fxp_number;
    int32_t result = SUCCESS;
    if ( source->type == JSON_VALUE_TYPE_STRING ) {
        uint32_t length = 0;
        const char *text = JsonNodeText( source, &length );
        result = JsonNodeSetText( NULL, &copy, text, length );
    } else if ( JsonTypeIsContainer( source->type ) && JsonNodeCount( source ) > 0 ) {
        JsonArena *arena = JsonArenaCreate( JsonNodeStorageBytes( source ) );
        if ( arena == NULL ) {
            result = 1;
        } else {
            result = JsonNodeCopyInto( arena, &copy, source );
            copy.flags = JSON_FLAG_OWNS_ARENA;
            if ( copy.data.members == NULL ) {
                JsonArenaDestroy( arena );
                copy.flags = 0;
            }
        }
    }
    if ( result != SUCCESS ) {
        copy.type = source->type;
        JsonValueRelease( &copy );
        ERROR_PUSH_TRACE();
        return 1;
    }
    JsonValueRelease( target );
    *target = copy;
    return SUCCESS;
}

int32_t JsonValueMemorySize( const JsonValue *value ) {
    uint64_t size = sizeof( JsonValue );
    if ( value->flags & JSON_FLAG_OWNS_ARENA ) {
        for ( const json_block_t *block = value->data.members->arena->blocks; block != NULL; block = block->next ) {
            size += TrackedBlockSize( block );
        }
    } else if ( value->flags & JSON_FLAG_OWNS_TEXT ) {
        size += TrackedBlockSize( value->data.text );
    }
    return size > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)size;
}

void JsonValueEmpty( JsonValue *value ) {
    if ( ( value->flags & JSON_FLAG_NESTED ) && JsonTypeIsContainer( value->type ) && value->data.members != NULL ) {
        // Inside a document the container keeps an empty table: it is how its
        // members find the document's storage.
        JsonArena *arena = value->data.members->arena;
        JsonNodeRelease( arena, value );
        value->data.members = JsonTableTake( arena, 0, false );
        if ( value->data.members == NULL ) {
            // Out of memory with nothing to refill: drop to an empty value that
            // cannot take members (the next insert asserts rather than corrupts).
            value->type = JSON_VALUE_TYPE_NULL;
        }
        value->fxp_number = -1;
        return;
    }
    JsonValueRelease( value );
}

const char *JsonValueGetTypeName( int32_t type ) {
    M_ASSERT( type >= JSON_VALUE_TYPE_UNDEFINED && type <= JSON_VALUE_TYPE_NULL );
    return json_type_names[ type ];
}

// --- Lookup ------------------------------------------------------------------

static int32_t JsonFindKeyIn( const json_key_t *keys, int32_t count, const char *key, uint32_t key_length ) {
    for ( int32_t i = 0; i < count; i++ ) {
        if ( JsonKeyIs( &keys[ i ], key, key_length ) ) {
            return i;
        }
    }
    return -1;
}

static int32_t JsonFindKey( const JsonValue *object, const char *key, uint32_t key_length ) {
    json_members_t *members = object->data.members;
    if ( members == NULL ) {
        return -1;
    }
    return JsonFindKeyIn( JsonTableKeys( members ), members->count, key, key_length );
}

int32_t JsonObjectGetElementIndex( const JsonValue *object, const char *key ) {
    M_ASSERT( object != NULL && object->type == JSON_VALUE_TYPE_OBJECT );
    return JsonFindKey( object, key, (uint32_t)strlen( key ) );
}

int32_t JsonLength( const JsonValue *value ) {
    M_ASSERT( JsonTypeIsContainer( value->type ) );
    return JsonNodeCount( value );
}

const JsonValue *JsonArrayGetElement( const JsonValue *array, int32_t index ) {
    M_ASSERT( array->type == JSON_VALUE_TYPE_ARRAY );
    M_ASSERT( index >= 0 && index < JsonNodeCount( array ) );
    return &JsonTableValues( array->data.members )[ index ];
}

const JsonValue *JsonObjectGetElement( const JsonValue *object, int32_t index ) {
    M_ASSERT( object->type == JSON_VALUE_TYPE_OBJECT );
    M_ASSERT( index >= 0 && index < JsonNodeCount( object ) );
    return &JsonTableValues( object->data.members )[ index ];
}

const char *JsonObjectGetKey( const JsonValue *object, int32_t index, int32_t *length ) {
    M_ASSERT( object->type == JSON_VALUE_TYPE_OBJECT );
    M_ASSERT( index >= 0 && index < JsonNodeCount( object ) );
    const json_key_t *key = &JsonTableKeys( object->data.members )[ index ];
    *length = (int32_t)key->length;
    return JsonKeyText( key );
}

const char *JsonValueGetText( const JsonValue *value, int32_t *length ) {
    M_ASSERT( value->type == JSON_VALUE_TYPE_STRING );
    uint32_t n = 0;
    const char *text = JsonNodeText( value, &n );
    *length = (int32_t)n;
    return text;
}

const JsonValue *JsonObjectGetMember( const JsonValue *object, const char *key ) {
    int32_t index = JsonObjectGetElementIndex( object, key );
    return index < 0 ? NULL : &JsonTableValues( object->data.members )[ index ];
}

// --- Tokenizer ---------------------------------------------------------------

void JsonContextInit( JsonContext *context, const char *text, uint32_t length, MString *error ) {
    context->error_info.error_type = JSON_ERROR_NONE;
    context->start = (const uint8_t *)text;
    context->cursor = (const uint8_t *)text;
    context->end = (const uint8_t *)text + length;
    context->depth = 0;
    context->error = error;
    context->token[ 0 ] = '\0';
    context->token_text = context->token;
    context->token_length = 0;
    context->number = 0;
    context->arena = NULL;
    context->stack_values = NULL;
    context->stack_keys = NULL;
    context->stack_count = 0;
    context->stack_capacity = 0;
    context->stack_on_heap = false;
}

void JsonContextDestroy( JsonContext *context ) {
    if ( context->stack_on_heap ) {
        TrackedFree( context->stack_values );
        TrackedFree( context->stack_keys );
    }
    context->stack_values = NULL;
    context->stack_keys = NULL;
    context->stack_count = 0;
    context->stack_capacity = 0;
    context->stack_on_heap = false;
}

static int32_t JsonFault( JsonContext *context, int32_t error_type ) {
    if ( context->error_info.error_type == JSON_ERROR_NONE ) {
        context->error_info.error_type = error_type;
    }
    return JSON_TOKEN_ERROR;
}

static bool JsonIsDigit( uint8_t c ) {
    return c >= '0' && c <= '9';
}

static bool JsonIsExponent( uint8_t c ) {
    return c == 'e' || c == 'E';
}

// Bytes that end a plain run inside a string: the quote, the backslash and
// every control byte.
static const uint8_t json_string_stop[ 256 ] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
};

// A string with escapes: decoded into the token buffer.
static int32_t JsonReadEscapedString( JsonContext *context ) {
    const uint8_t *p = context->cursor;
    const uint8_t *end = context->end;
    char *token = context->token;
    int32_t n = 0;
    for ( ;; ) {
        // Copy the plain run up to the next special byte in one go; a run that
        // would overflow the token is cut where the buffer is full.
        const uint8_t *run = p;
        while ( p < end && json_string_stop[ *p ] == 0 ) {
            p++;
        }
        int32_t run_length = (int32_t)( p - run );
        if ( run_length > JSON_STRING_LENGTH_MAX - n ) {
            context->cursor = run + ( JSON_STRING_LENGTH_MAX - n ) + 1;
            return JsonFault( context, JSON_ERROR_TOKEN_TOO_LONG );
        }
        memcpy( token + n, run, (size_t)run_length );
        n += run_length;
        if ( p >= end ) {
            context->cursor = p;
            return JsonFault( context, JSON_ERROR_END_IN_TOKEN );
        }
        uint8_t c = *p++;
        if ( c == '"' ) {
            break;
        }
        if ( c < 0x20 ) {
            context->cursor = p;
            return JsonFault( context, JSON_ERROR_BAD_CHARACTER );
        }
        // A backslash.
        if ( p >= end ) {
            context->cursor = p;
            return JsonFault( context, JSON_ERROR_END_IN_TOKEN );
        }
        switch ( *p++ ) {
        case '"': c = '"'; break;
        case '\\': c = '\\'; break;
        case '/': c = '/'; break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        default:
            context->cursor = p;
            return JsonFault( context, JSON_ERROR_BAD_ESCAPE );
        }
        if ( n == JSON_STRING_LENGTH_MAX ) {
            context->cursor = p;
            return JsonFault( context, JSON_ERROR_TOKEN_TOO_LONG );
        }
        token[ n++ ] = (char)c;
    }
    token[ n ] = '\0';
    context->token_text = token;
    context->token_length = n;
    context->cursor = p;
    return JSON_TOKEN_STRING;
}

// Most strings have no escape: their bytes are used where they stand in the
// document, without a copy into the token buffer.
static int32_t JsonReadString( JsonContext *context ) {
    const uint8_t *start = context->cursor;
    const uint8_t *p = start;
    const uint8_t *end = context->end;
    while ( p < end && json_string_stop[ *p ] == 0 ) {
        p++;
    }
    if ( p < end && *p == '"' && p - start <= JSON_STRING_LENGTH_MAX ) {
        context->token_text = (const char *)start;
        context->token_length = (int32_t)( p - start );
        context->cursor = p + 1;
        return JSON_TOKEN_STRING;
    }
    return JsonReadEscapedString( context );
}

// The integer part and the stored value are kept in 64 bits, so a literal that
// does not fit an int32 once stored is refused instead of wrapping around.
static int32_t JsonReadNumber( JsonContext *context, uint8_t first ) {
    const uint8_t *start = context->cursor - 1;
    const uint8_t *p = context->cursor;
    const uint8_t *end = context->end;
    bool negative = false;
    if ( first == '-' ) {
        negative = true;
        if ( p >= end ) {
            context->cursor = p;
            return JsonFault( context, JSON_ERROR_END_IN_TOKEN );
        }
        if ( JsonIsExponent( *p ) ) {
            context->cursor = p;
            return JsonFault( context, JSON_ERROR_EXPONENT );
        }
        if ( !JsonIsDigit( *p ) ) {
            context->cursor = p;
            return JsonFault( context, JSON_ERROR_BAD_CHARACTER );
        }
        first = *p++;
    }
    int64_t integer = first - '0';
    // A leading 0 ends the integer part: "01" is 0 followed by another number.
    if ( first != '0' ) {
        while ( p < end && JsonIsDigit( *p ) ) {
            integer = integer * 10 + ( *p++ - '0' );
            if ( integer > 2147483648LL ) {
                context->cursor = p;
                return JsonFault( context, JSON_ERROR_NUMBER_RANGE );
            }
        }
    }
    if ( p >= end ) {
        context->cursor = p;
        return JsonFault( context, JSON_ERROR_END_IN_TOKEN );
    }
    int64_t magnitude = integer;
    if ( JsonIsExponent( *p ) ) {
        context->cursor = p;
        return JsonFault( context, JSON_ERROR_EXPONENT );
    }
    if ( *p == '.' ) {
        p++;
        if ( p >= end ) {
            context->cursor = p;
            return JsonFault( context, JSON_ERROR_END_IN_TOKEN );
        }
        if ( JsonIsExponent( *p ) ) {
            context->cursor = p;
            return JsonFault( context, JSON_ERROR_EXPONENT );
        }
        if ( !JsonIsDigit( *p ) ) {
            context->cursor = p;
            return JsonFault( context, JSON_ERROR_BAD_CHARACTER );
        }
        // trunc( fraction x 2048 ) in exact integer arithmetic. Digits past the
        // 15th cannot change it: every multiple of 1/2048 has at most 11
        // decimals, so cutting the fraction there never crosses one.
        int64_t fraction = 0;
        int64_t scale = 1;
        int32_t digits = 0;
        while ( p < end && JsonIsDigit( *p ) ) {
            if ( digits < 15 ) {
                fraction = fraction * 10 + ( *p - '0' );
                scale *= 10;
            }
            digits++;
            p++;
        }
        if ( p >= end ) {
            context->cursor = p;
            return JsonFault( context, JSON_ERROR_END_IN_TOKEN );
        }
        if ( JsonIsExponent( *p ) ) {
            context->cursor = p;
            return JsonFault( context, JSON_ERROR_EXPONENT );
        }
        magnitude = ( integer << JSON_FXP_SHIFT ) + ( fraction << JSON_FXP_SHIFT ) / scale;
    }
    context->cursor = p;
    if ( p - start > JSON_STRING_LENGTH_MAX ) {
        return JsonFault( context, JSON_ERROR_TOKEN_TOO_LONG );
    }
    if ( magnitude > ( negative ? 2147483648LL : 2147483647LL ) ) {
        return JsonFault( context, JSON_ERROR_NUMBER_RANGE );
    }
    context->number = (int32_t)( negative ? -magnitude : magnitude );
    return JSON_TOKEN_NUMBER;
}

static int32_t JsonReadWord( JsonContext *context ) {
    const uint8_t *start = context->cursor - 1;
    const uint8_t *p = context->cursor;
    const uint8_t *end = context->end;
    while ( p < end && *p >= 'a' && *p <= 'z' ) {
        p++;
    }
    context->cursor = p;
    if ( p >= end ) {
        return JsonFault( context, JSON_ERROR_END_IN_TOKEN );
    }
    size_t length = (size_t)( p - start );
    if ( length > JSON_STRING_LENGTH_MAX ) {
        return JsonFault( context, JSON_ERROR_TOKEN_TOO_LONG );
    }
    if ( length == 4 && memcmp( start, "true", 4 ) == 0 ) {
        return JSON_TOKEN_TRUE;
    }
    if ( length == 5 && memcmp( start, "false", 5 ) == 0 ) {
        return JSON_TOKEN_FALSE;
    }
    if ( length == 4 && memcmp( start, "null", 4 ) == 0 ) {
        return JSON_TOKEN_NULL;
    }
    return JsonFault( context, JSON_ERROR_UNKNOWN_WORD );
}

int32_t JsonNextToken( JsonContext *context ) {
    if ( context->error_info.error_type != JSON_ERROR_NONE ) {
        return JSON_TOKEN_ERROR;
    }
    const uint8_t *p = context->cursor;
    const uint8_t *end = context->end;
    while ( p < end && ( *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' ) ) {
        p++;
    }
    if ( p >= end ) {
        context->cursor = p;
        return JSON_TOKEN_END;
    }
    uint8_t c = *p++;
    context->cursor = p;
    switch ( c ) {
    case '{': return JSON_TOKEN_OBJECT_OPEN;
    case '}': return JSON_TOKEN_OBJECT_CLOSE;
    case '[': return JSON_TOKEN_ARRAY_OPEN;
    case ']': return JSON_TOKEN_ARRAY_CLOSE;
    case ':': return JSON_TOKEN_COLON;
    case ',': return JSON_TOKEN_COMMA;
    case '"': return JsonReadString( context );
    default: break;
    }
    if ( c == '-' || JsonIsDigit( c ) ) {
        return JsonReadNumber( context, c );
    }
    if ( c >= 'a' && c <= 'z' ) {
        return JsonReadWord( context );
    }
    return JsonFault( context, JSON_ERROR_BAD_CHARACTER );
}

// --- Reader ------------------------------------------------------------------

static int32_t JsonTokenValueType( int32_t token ) {
    switch ( token ) {
    case JSON_TOKEN_STRING: return JSON_VALUE_TYPE_STRING;
    case JSON_TOKEN_NUMBER: return JSON_VALUE_TYPE_NUMBER;
    case JSON_TOKEN_TRUE: return JSON_VALUE_TYPE_TRUE;
    case JSON_TOKEN_FALSE: return JSON_VALUE_TYPE_FALSE;
    case JSON_TOKEN_NULL: return JSON_VALUE_TYPE_NULL;
    case JSON_TOKEN_OBJECT_OPEN: return JSON_VALUE_TYPE_OBJECT;
    case JSON_TOKEN_ARRAY_OPEN: return JSON_VALUE_TYPE_ARRAY;
    default: return JSON_VALUE_TYPE_UNDEFINED;
    }
}

#define JSON_STACK_FIRST 256

// A slot on the member stack; the stack moves when it grows, so slots are
// held by index.
static int32_t JsonStackPush( JsonContext *context, int32_t *index ) {
    if ( context->stack_count == context->stack_capacity ) {
        if ( context->stack_capacity >= JSON_TABLE_CAPACITY_MAX ) {
            ERROR_PUSH( ERROR_KIND_MEMORY );
            return 1;
        }
        int64_t capacity = context->stack_capacity == 0 ? JSON_STACK_FIRST : (int64_t)context->stack_capacity * 2;
        JsonValue *values = (JsonValue *)TrackedMalloc( (uint32_t)( capacity * (int64_t)sizeof( JsonValue ) ) );
        json_key_t *keys = (json_key_t *)TrackedMalloc( (uint32_t)( capacity * (int64_t)sizeof( json_key_t ) ) );
        if ( values == NULL || keys == NULL ) {
            TrackedFree( values );
            TrackedFree( keys );
            ERROR_PUSH( ERROR_KIND_MEMORY );
            return 1;
        }
        if ( context->stack_count > 0 ) {
            memcpy( (void *)values, (const void *)context->stack_values,
                    (size_t)context->stack_count * sizeof( JsonValue ) );
            memcpy( (void *)keys, (const void *)context->stack_keys,
                    (size_t)context->stack_count * sizeof( json_key_t ) );
        }
        if ( context->stack_on_heap ) {
            TrackedFree( context->stack_values );
            TrackedFree( context->stack_keys );
        }
        context->stack_values = values;
        context->stack_keys = keys;
        context->stack_capacity = (int32_t)capacity;
        context->stack_on_heap = true;
    }
    *index = context->stack_count++;
    return SUCCESS;
}

static int32_t JsonReadMembers( JsonContext *context, bool is_object, json_members_t *existing,
                                json_members_t **table );

// Fills a fresh node from the current token: a scalar, or a whole container.
static int32_t JsonReadValue( JsonContext *context, int32_t type, JsonValue *node ) {
    JsonValueInit( node );
    node->flags = JSON_FLAG_NESTED;
    node->type = (uint8_t)type;
    switch ( type ) {
    case JSON_VALUE_TYPE_STRING:
        return JsonNodeSetText( context->arena, node, context->token_text, (uint32_t)context->token_length );
    case JSON_VALUE_TYPE_NUMBER: node->fxp_number = context->number; return SUCCESS;
    case JSON_VALUE_TYPE_OBJECT:
    case JSON_VALUE_TYPE_ARRAY:
        return JsonReadMembers( context, type == JSON_VALUE_TYPE_OBJECT, NULL, &node->data.members );
    default: return SUCCESS;
    }
}

// A member whose key is already there. The same type replaces it; another type
// keeps it and reports the clash, but the value is still read to go on after
// it. `old_in_stack` tells where the first member is: on the member stack at
// `index` (read earlier in this container) or in the container's own table.
static int32_t JsonReplaceMember( JsonContext *context, json_members_t *existing, bool old_in_stack, int32_t index,
                                  const char *key, uint32_t key_length, int32_t type ) {
    JsonValue *old = old_in_stack ? &context->stack_values[ index ] : &JsonTableValues( existing )[ index ];
    int32_t old_type = old->type;
    bool compatible = JsonTypesAreCompatible( old_type, type );
    if ( !compatible && context->error != NULL && MStringIsEmpty( context->error ) ) {
        char name[ JSON_TOKEN_BUFFER_SIZE ];
        memcpy( name, key, key_length );
        name[ key_length ] = '\0';
        if ( MStringPrintf2( true, context->error, "unexpected type for key '%s' (expected '%s', found '%s')", name,
                             JsonValueGetTypeName( old_type ), JsonValueGetTypeName( type ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    JsonValue fresh;
    int32_t result = JsonReadValue( context, type, &fresh );
    // Reading a container may have moved the stack.
    old = old_in_stack ? &context->stack_values[ index ] : &JsonTableValues( existing )[ index ];
    if ( result == SUCCESS && compatible && context->error_info.error_type == JSON_ERROR_NONE ) {
        JsonNodeRelease( context->arena, old );
        *old = fresh;
    } else {
        JsonNodeRelease( context->arena, &fresh );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Repeated keys in a large object are found through a hash index of the
// members read so far instead of a walk over all of them, which would make a
// long flat object take time in the square of its size. Member i is a member
// of the container's earlier table for i < the table's count, else the
// (i - count)-th member of this container on the stack.
#define JSON_KEY_INDEX_FROM 32

struct json_key_index_t {
    int32_t *slots;     // member numbers, -1 for an empty slot
    uint32_t capacity;  // a power of two, at least twice the members
    int32_t used;
};

static uint32_t JsonKeyHash( const char *key, uint32_t length ) {
    uint32_t hash = 2166136261u;
    for ( uint32_t i = 0; i < length; i++ ) {
        hash = ( hash ^ (uint8_t)key[ i ] ) * 16777619u;
    }
    // The index uses the low bits: fold the high ones in.
    hash ^= hash >> 16;
    hash *= 0x85EBCA6Bu;
    hash ^= hash >> 13;
    return hash;
}

static const json_key_t *JsonIndexedKey( const JsonContext *context, const json_members_t *existing, int32_t base,
                                         int32_t member ) {
    int32_t before = existing != NULL ? existing->count : 0;
    return member < before ? &JsonTableKeys( (json_members_t *)existing )[ member ]
                           : &context->stack_keys[ base + member - before ];
}

static void JsonKeyIndexPlace( json_key_index_t *index, const json_key_t *key, int32_t member ) {
    uint32_t mask = index->capacity - 1;
    uint32_t slot = JsonKeyHash( JsonKeyText( key ), key->length ) & mask;
    while ( index->slots[ slot ] >= 0 ) {
        slot = ( slot + 1 ) & mask;
    }
    index->slots[ slot ] = member;
    index->used++;
}

// Adds the members from `index->used` to `count` - 1, growing the index as
// needed (the first call builds it).
static int32_t JsonKeyIndexAdd( json_key_index_t *index, const JsonContext *context, const json_members_t *existing,
                                int32_t base, int32_t count ) {
    if ( (uint64_t)count * 2 > index->capacity ) {
        uint32_t capacity = 64;
        while ( capacity < (uint64_t)count * 4 ) {
            capacity *= 2;
        }
        int32_t *slots = (int32_t *)TrackedMalloc( capacity * (uint32_t)sizeof( int32_t ) );
        if ( slots == NULL ) {
            ERROR_PUSH( ERROR_KIND_MEMORY );
            return 1;
        }
        memset( slots, 0xFF, capacity * sizeof( int32_t ) );
        if ( index->slots != NULL ) {
            TrackedFree( index->slots );
        }
        index->slots = slots;
        index->capacity = capacity;
        index->used = 0;
    }
    for ( int32_t member = index->used; member < count; member++ ) {
        JsonKeyIndexPlace( index, JsonIndexedKey( context, existing, base, member ), member );
    }
    return SUCCESS;
}

static int32_t JsonKeyIndexFind( const json_key_index_t *index, const JsonContext *context,
                                 const json_members_t *existing, int32_t base, const char *key, uint32_t length ) {
    uint32_t mask = index->capacity - 1;
    uint32_t slot = JsonKeyHash( key, length ) & mask;
    for ( ; index->slots[ slot ] >= 0; slot = ( slot + 1 ) & mask ) {
        if ( JsonKeyIs( JsonIndexedKey( context, existing, base, index->slots[ slot ] ), key, length ) ) {
            return index->slots[ slot ];
        }
    }
    return -1;
}

// Reads the members of an object or array up to its closing token and hands
// back its table: the `existing` table's members (a configuration's defaults)
// followed by the ones read, in a table of exactly that size. The members
// completed before a fault join it too; a nested container that faulted is
// then dropped whole by its parent. On a fault before anything was read (too
// deep) the table is `existing` as it was.
static int32_t JsonReadMembers( JsonContext *context, bool is_object, json_members_t *existing,
                                json_members_t **table ) {
    *table = existing;
    if ( context->depth >= JSON_DEPTH_MAX ) {
        JsonFault( context, JSON_ERROR_TOO_DEEP );
        return SUCCESS;
    }
    context->depth++;
    JsonArena *arena = context->arena;
    int32_t closing = is_object ? JSON_TOKEN_OBJECT_CLOSE : JSON_TOKEN_ARRAY_CLOSE;
    int32_t base = context->stack_count;
    int32_t result = SUCCESS;
    json_key_index_t key_index = { NULL, 0, 0 };
    int32_t token = JsonNextToken( context );
    // Only the first token may close the container at once: after a comma a
    // member must follow.
    bool empty = token == closing;
    while ( !empty && token != JSON_TOKEN_ERROR ) {
        json_key_t key;
        key.length = 0;
        if ( is_object ) {
            if ( token != JSON_TOKEN_STRING ) {
                JsonFault( context, JSON_ERROR_MISSING_KEY );
                break;
            }
            if ( JsonKeySet( arena, &key, context->token_text, (uint32_t)context->token_length ) != SUCCESS ) {
                result = 1;
                break;
            }
            if ( JsonNextToken( context ) != JSON_TOKEN_COLON ) {
                JsonKeyRelease( arena, &key );
                JsonFault( context, JSON_ERROR_MISSING_COLON );
                break;
            }
            token = JsonNextToken( context );
        }
        int32_t type = JsonTokenValueType( token );
        if ( type == JSON_VALUE_TYPE_UNDEFINED ) {
            JsonKeyRelease( arena, &key );
            if ( token != JSON_TOKEN_ERROR ) {
                JsonFault( context, JSON_ERROR_UNEXPECTED_TOKEN );
            }
            break;
        }
        // A repeated key meets its first member either in the container (members
        // it had before the read) or among the members read so far.
        int32_t found = -1;
        bool found_in_stack = false;
        if ( is_object ) {
            const char *key_text = JsonKeyText( &key );
            int32_t before = existing != NULL ? existing->count : 0;
            int32_t members = before + context->stack_count - base;
            if ( members >= JSON_KEY_INDEX_FROM &&
                 JsonKeyIndexAdd( &key_index, context, existing, base, members ) != SUCCESS ) {
                JsonKeyRelease( arena, &key );
                result = 1;
                break;
            }
            if ( key_index.slots != NULL ) {
                found = JsonKeyIndexFind( &key_index, context, existing, base, key_text, key.length );
                found_in_stack = found >= before;
                found = found_in_stack ? base + found - before : found;
            } else {
                if ( existing != NULL ) {
                    found = JsonFindKeyIn( JsonTableKeys( existing ), existing->count, key_text, key.length );
                }
                if ( found < 0 ) {
                    found = JsonFindKeyIn( context->stack_keys + base, context->stack_count - base, key_text,
                                           key.length );
                    found_in_stack = found >= 0;
                    found += found_in_stack ? base : 0;
                }
            }
        }
        if ( found >= 0 ) {
            result = JsonReplaceMember( context, existing, found_in_stack, found, JsonKeyText( &key ), key.length,
                                        type );
            JsonKeyRelease( arena, &key );
        } else {
            int32_t slot = 0;
            result = JsonStackPush( context, &slot );
            if ( result == SUCCESS ) {
                JsonValue fresh;
                result = JsonReadValue( context, type, &fresh );
                if ( result == SUCCESS && context->error_info.error_type == JSON_ERROR_NONE ) {
                    context->stack_values[ slot ] = fresh;
                    context->stack_keys[ slot ] = key;
                } else {
                    // Key and element are dropped together, so they stay paired.
                    JsonNodeRelease( arena, &fresh );
                    JsonKeyRelease( arena, &key );
                    context->stack_count = slot;
                }
            } else {
                JsonKeyRelease( arena, &key );
            }
        }
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            break;
        }
        if ( context->error_info.error_type != JSON_ERROR_NONE ) {
            break;
        }
        token = JsonNextToken( context );
        if ( token == closing ) {
            break;
        }
        if ( token != JSON_TOKEN_COMMA ) {
            JsonFault( context, JSON_ERROR_MISSING_SEPARATOR );
            break;
        }
        token = JsonNextToken( context );
    }
    int32_t added = context->stack_count - base;
    if ( existing == NULL || added > 0 ) {
        int32_t before = existing != NULL ? existing->count : 0;
        json_members_t *joined = JsonTableTake( arena, before + added, is_object );
        if ( joined == NULL ) {
            for ( int32_t i = base; i < context->stack_count; i++ ) {
                JsonNodeRelease( arena, &context->stack_values[ i ] );
                if ( is_object ) {
                    JsonKeyRelease( arena, &context->stack_keys[ i ] );
                }
            }
            ERROR_PUSH_TRACE();
            result = 1;
        } else {
            JsonValue *values = JsonTableValues( joined );
            if ( before > 0 ) {
                memcpy( (void *)values, (const void *)JsonTableValues( existing ),
                        (size_t)before * sizeof( JsonValue ) );
            }
            // An empty container read to its end has nothing on the stack,
            // which may not even be allocated yet.
            if ( added > 0 ) {
                memcpy( (void *)( values + before ), (const void *)( context->stack_values + base ),
                        (size_t)added * sizeof( JsonValue ) );
            }
            if ( is_object ) {
                json_key_t *keys = JsonTableKeys( joined );
                if ( before > 0 ) {
                    memcpy( (void *)keys, (const void *)JsonTableKeys( existing ),
                            (size_t)before * sizeof( json_key_t ) );
                }
                if ( added > 0 ) {
                    memcpy( (void *)( keys + before ), (const void *)( context->stack_keys + base ),
                            (size_t)added * sizeof( json_key_t ) );
                }
            }
            joined->count = before + added;
            if ( existing != NULL ) {
                JsonArenaGive( arena, existing, JsonTableBytes( existing->capacity, is_object ) );
            }
            *table = joined;
        }
    }
    if ( key_index.slots != NULL ) {
        TrackedFree( key_index.slots );
    }
    context->stack_count = base;
    context->depth--;
    return result;
}

int32_t JsonDeserializeObjectOrArray( JsonContext *context, JsonValue *container ) {
    M_ASSERT( JsonTypeIsContainer( container->type ) );
    JsonArena *arena = JsonContainerArena( container, 0 );
    if ( arena == NULL ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    context->arena = arena;
    arena->reading = context;
    json_members_t *table = NULL;
    int32_t result =
        JsonReadMembers( context, container->type == JSON_VALUE_TYPE_OBJECT, container->data.members, &table );
    arena->reading = NULL;
    if ( table != NULL ) {
        container->data.members = table;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The first block of a read has room for half as many bytes as the text (the
// trees of documents laid out by our writer take 1.2 to 1.5 times their text);
// later blocks are sized from what the text read so far took.
#define JSON_TREE_BYTES_PER_TEXT_BYTE_NUMERATOR 1
#define JSON_TREE_BYTES_PER_TEXT_BYTE_DENOMINATOR 2

int32_t JsonValueReadText( JsonValue *object, const char *text, uint32_t length, const char *origin, MString *error,
                           int32_t *error_type ) {
    M_ASSERT( object->type == JSON_VALUE_TYPE_OBJECT );
    JsonContext context;
    JsonContextInit( &context, text, length, error );
    int32_t result = SUCCESS;
    if ( JsonNextToken( &context ) != JSON_TOKEN_OBJECT_OPEN ) {
        JsonFault( &context, JSON_ERROR_TOP_NOT_OBJECT );
    } else if ( JsonContainerArena( object, (uint64_t)length * JSON_TREE_BYTES_PER_TEXT_BYTE_NUMERATOR /
                                                JSON_TREE_BYTES_PER_TEXT_BYTE_DENOMINATOR ) == NULL ) {
        result = 1;
    } else {
        result = JsonDeserializeObjectOrArray( &context, object );
    }
    JsonContextDestroy( &context );
    if ( error_type != NULL ) {
        *error_type = context.error_info.error_type;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( context.error_info.error_type != JSON_ERROR_NONE && error != NULL ) {
        if ( MStringPrintf2( true, error, "error when loading JSON from '%s'", origin ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t JsonValueRead( JsonValue *object, const MString *path, MString *error, bool *file_missing,
                       int32_t *error_type ) {
    M_ASSERT( object->type == JSON_VALUE_TYPE_OBJECT );
    *file_missing = false;
    if ( error_type != NULL ) {
        *error_type = JSON_ERROR_NONE;
    }
    MFile file;
    MString problem;
    MFileInit( &file );
    MStringInit( &problem );
    uint8_t *data = NULL;
    uint32_t size = 0;
    int32_t fault = JSON_ERROR_NONE;
    int32_t result = MFileOpen( &file, path, MFILE_ACCESS_TYPE_READ, &problem );
    if ( result == SUCCESS && !MFileIsOpened( &file ) ) {
        *file_missing = true;
        if ( error != NULL ) {
            result = MStringPrintf2( true, error, "could not open '%s'", MStringText( path ) );
        }
    } else if ( result == SUCCESS ) {
        result = MFileDetermineSize( &file, &problem );
        if ( result == SUCCESS && ( !MStringIsEmpty( &problem ) || file.size >= 0x7FFFFFFFLL ) ) {
            fault = JSON_ERROR_READ;
        } else if ( result == SUCCESS && file.size > 0 ) {
            size = (uint32_t)file.size;
            data = (uint8_t *)TrackedMalloc( size );
            if ( data == NULL ) {
                ERROR_PUSH( ERROR_KIND_MEMORY );
                result = 1;
            } else {
                result = MFileRead( &file, data, size, &problem );
                if ( result == SUCCESS && !MStringIsEmpty( &problem ) ) {
                    fault = JSON_ERROR_READ;
                }
            }
        }
        MStringEmpty( &problem );
        int32_t close_result = MFileClose( &file, &problem );
        if ( result == SUCCESS ) {
            result = close_result;
        }
        bool close_failed = !MStringIsEmpty( &problem );
        if ( result == SUCCESS && fault == JSON_ERROR_NONE ) {
            result = JsonValueReadText( object, (const char *)data, size, MStringText( path ), error, &fault );
            if ( result == SUCCESS && fault == JSON_ERROR_NONE && close_failed ) {
                fault = JSON_ERROR_CLOSE;
                if ( error != NULL ) {
                    result = MStringPrintf2( true, error, "could not close '%s'", MStringText( path ) );
                }
            }
        } else if ( result == SUCCESS && error != NULL ) {
            result = MStringPrintf2( true, error, "error when loading JSON from '%s'", MStringText( path ) );
        }
    }
    if ( error_type != NULL ) {
        *error_type = fault;
    }
    TrackedFree( data );
    MStringDestroy( &problem );
    MFileDestroy( &file );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Writer ------------------------------------------------------------------

#define JSON_WRITER_BUFFER_SIZE 8192

static const char json_blanks[ JSON_INDENT_MAX + 2 ] = {
#define JSON_B8 ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '
#define JSON_B64 JSON_B8, JSON_B8, JSON_B8, JSON_B8, JSON_B8, JSON_B8, JSON_B8, JSON_B8
    JSON_B64, JSON_B64, JSON_B64, JSON_B64, JSON_B64, JSON_B64, JSON_B64, JSON_B64,
    JSON_B64, JSON_B64, JSON_B64, JSON_B64, JSON_B64, JSON_B64, JSON_B64, JSON_B64
#undef JSON_B64
#undef JSON_B8
};

struct json_writer_t {
    MStream *stream;
    MString *error;
    bool stopped;  // the error text holds a problem: write nothing more
    int32_t used;
    char buffer[ JSON_WRITER_BUFFER_SIZE ];
};

static int32_t JsonWriterFlush( json_writer_t *writer ) {
    if ( writer->used > 0 && !writer->stopped ) {
        int32_t result = MStreamWriteByteArray( writer->stream, writer->buffer, writer->used, writer->error );
        writer->used = 0;
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        writer->stopped = !MStringIsEmpty( writer->error );
    }
    writer->used = 0;
    return SUCCESS;
}

static int32_t JsonWriterPutSlow( json_writer_t *writer, const char *bytes, int32_t count ) {
    while ( count > 0 ) {
        if ( writer->used == JSON_WRITER_BUFFER_SIZE && JsonWriterFlush( writer ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        int32_t room = JSON_WRITER_BUFFER_SIZE - writer->used;
        int32_t n = count < room ? count : room;
        memcpy( writer->buffer + writer->used, bytes, (size_t)n );
        writer->used += n;
        bytes += n;
        count -= n;
    }
    return SUCCESS;
}

static inline int32_t JsonWriterPut( json_writer_t *writer, const char *bytes, int32_t count ) {
    if ( count <= JSON_WRITER_BUFFER_SIZE - writer->used ) {
        memcpy( writer->buffer + writer->used, bytes, (size_t)count );
        writer->used += count;
        return SUCCESS;
    }
    return JsonWriterPutSlow( writer, bytes, count );
}

// Indentation is the most frequent write: blanks go in whole 32-byte stores
// (the buffer keeps room past the end) instead of a copy of variable length.
static inline int32_t JsonWriterPutBlanks( json_writer_t *writer, int32_t count ) {
    if ( count <= JSON_INDENT_MAX - 32 && JSON_WRITER_BUFFER_SIZE - writer->used >= count + 32 ) {
        char *out = writer->buffer + writer->used;
        for ( int32_t i = 0; i < count; i += 32 ) {
            memcpy( out + i, json_blanks, 32 );
        }
        writer->used += count;
        return SUCCESS;
    }
    return JsonWriterPutSlow( writer, json_blanks, count );
}

static int32_t JsonWriterPutNumber( json_writer_t *writer, int32_t number ) {
    char digits[ 12 ];
    int32_t n = (int32_t)sizeof( digits );
    uint32_t magnitude = number < 0 ? 0u - (uint32_t)number : (uint32_t)number;
    do {
        digits[ --n ] = (char)( '0' + magnitude % 10 );
        magnitude /= 10;
    } while ( magnitude != 0 );
    if ( number < 0 ) {
        digits[ --n ] = '-';
    }
    return JsonWriterPut( writer, digits + n, (int32_t)sizeof( digits ) - n );
}

// What the writer does with each byte of a text: 0 copy it, 1 write the
// backslash escape from json_escape_letter, 2 refuse it (a control byte the
// reader has no escape for would make the file unreadable).
static const uint8_t json_escape_class[ 256 ] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
};

// Object keys are written as raw bytes but for what would break them when
// read back: the quote, the backslash and the control bytes. A "/" stays as
// it is (a text value writes it as "\/").
static const uint8_t json_key_escape_class[ 256 ] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
};

static char JsonEscapeLetter( uint8_t c ) {
    switch ( c ) {
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return (char)c;  // '/', '\\' and '"' stand for themselves
    }
}

// A text value (classes json_escape_class) or an object key (json_key_escape_class)
// between quotes.
static int32_t JsonWriterPutQuoted( json_writer_t *writer, const char *p, int32_t length,
                                    const uint8_t *escape_class ) {
    // Most texts need no escape and fit the buffer: checked and copied in one pass.
    if ( length + 2 <= JSON_WRITER_BUFFER_SIZE - writer->used ) {
        char *out = writer->buffer + writer->used;
        out[ 0 ] = '"';
        int32_t i = 0;
        while ( i < length && escape_class[ (uint8_t)p[ i ] ] == 0 ) {
            out[ 1 + i ] = p[ i ];
            i++;
        }
        if ( i == length ) {
            out[ 1 + length ] = '"';
            writer->used += length + 2;
            return SUCCESS;
        }
    }
    if ( JsonWriterPut( writer, "\"", 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t run_start = 0;  // first byte not yet written
    for ( int32_t i = 0; i < length; i++ ) {
        uint8_t c = (uint8_t)p[ i ];
        uint8_t action = escape_class[ c ];
        if ( action == 0 ) {
            continue;
        }
        if ( JsonWriterPut( writer, p + run_start, i - run_start ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        run_start = i + 1;
        if ( action == 2 ) {
            if ( MStringPrintf2( false, writer->error, "the byte 0x%02X cannot be written in JSON text", c ) !=
                 SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            writer->stopped = true;
            return SUCCESS;
        }
        const char escape[ 2 ] = { '\\', JsonEscapeLetter( c ) };
        if ( JsonWriterPut( writer, escape, 2 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( JsonWriterPut( writer, p + run_start, length - run_start ) != SUCCESS ||
         JsonWriterPut( writer, "\"", 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t JsonWriteContainer( json_writer_t *writer, const JsonValue *value, int32_t depth ) {
    bool is_object = value->type == JSON_VALUE_TYPE_OBJECT;
    if ( depth > JSON_INDENT_MAX ) {
        depth = JSON_INDENT_MAX;
    }
    if ( JsonWriterPut( writer, is_object ? "{\n" : "[\n", 2 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t count = JsonNodeCount( value );
    const JsonValue *values = count > 0 ? JsonTableValues( value->data.members ) : NULL;
    const json_key_t *keys = count > 0 && is_object ? JsonTableKeys( value->data.members ) : NULL;
    int32_t result = SUCCESS;
    for ( int32_t i = 0; i < count && result == SUCCESS && !writer->stopped; i++ ) {
        const JsonValue *element = &values[ i ];
        bool nested = JsonTypeIsContainer( element->type );
        if ( i > 0 ) {
            result = JsonWriterPut( writer, ",\n", 2 );
        }
        if ( result == SUCCESS ) {
            result = JsonWriterPutBlanks( writer, depth + 2 );
        }
        if ( result == SUCCESS && is_object ) {
            result = JsonWriterPutQuoted( writer, JsonKeyText( &keys[ i ] ), (int32_t)keys[ i ].length,
                                          json_key_escape_class );
            if ( result == SUCCESS && nested ) {
                result = JsonWriterPut( writer, " :\n", 3 );
                if ( result == SUCCESS ) {
                    result = JsonWriterPutBlanks( writer, depth + 2 );
                }
            } else if ( result == SUCCESS ) {
                result = JsonWriterPut( writer, " : ", 3 );
            }
        }
        if ( result != SUCCESS || writer->stopped ) {
            break;
        }
        switch ( element->type ) {
        case JSON_VALUE_TYPE_STRING: {
            uint32_t length = 0;
            const char *text = JsonNodeText( element, &length );
            result = JsonWriterPutQuoted( writer, text, (int32_t)length, json_escape_class );
            break;
        }
        case JSON_VALUE_TYPE_NUMBER: result = JsonWriterPutNumber( writer, element->fxp_number ); break;
        case JSON_VALUE_TYPE_TRUE: result = JsonWriterPut( writer, "true", 4 ); break;
        case JSON_VALUE_TYPE_FALSE: result = JsonWriterPut( writer, "false", 5 ); break;
        case JSON_VALUE_TYPE_NULL: result = JsonWriterPut( writer, "null", 4 ); break;
        case JSON_VALUE_TYPE_OBJECT:
        case JSON_VALUE_TYPE_ARRAY: result = JsonWriteContainer( writer, element, depth + 2 ); break;
        default: M_ASSERT( element->type != JSON_VALUE_TYPE_UNDEFINED ); break;
        }
    }
    if ( result == SUCCESS && !writer->stopped ) {
        if ( count > 0 ) {
            result = JsonWriterPut( writer, "\n", 1 );
        }
        if ( result == SUCCESS ) {
            result = JsonWriterPutBlanks( writer, depth );
        }
        if ( result == SUCCESS ) {
            result = JsonWriterPut( writer, is_object ? "}" : "]", 1 );
        }
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t JsonSerializeObjectOrArray( const JsonValue *value, MStream *stream, int32_t depth, bool is_object,
                                    MString *error ) {
    M_ASSERT( JsonTypeIsContainer( value->type ) );
    M_ASSERT( is_object == ( value->type == JSON_VALUE_TYPE_OBJECT ) );
    // Without the caller's error text the writer still needs one to stop on.
    MString local_error;
    MStringInit( &local_error );
    json_writer_t writer_record;
    json_writer_t *writer = &writer_record;
    writer->stream = stream;
    writer->error = error != NULL ? error : &local_error;
    writer->stopped = !MStringIsEmpty( writer->error );
    writer->used = 0;
    int32_t result = SUCCESS;
    if ( !writer->stopped ) {
        result = JsonWriteContainer( writer, value, depth < 0 ? 0 : depth );
        if ( result == SUCCESS ) {
            result = JsonWriterFlush( writer );
        }
    }
    MStringDestroy( &local_error );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Appends a piece of the document. The text grows by doubling here rather
// than to the exact size of every piece, which would copy a large document
// over and over.
static int32_t JsonAppendToText( void *context, const MString *buffer ) {
    MString *text = (MString *)context;
    uint32_t needed = (uint32_t)text->len + (uint32_t)buffer->len + 1;
    if ( needed > (uint32_t)text->size_max ) {
        uint64_t grown = (uint64_t)text->size_max * 2;
        uint32_t size = grown > needed ? ( grown > MSTRING_SIZE_MAX ? MSTRING_SIZE_MAX : (uint32_t)grown ) : needed;
        if ( size >= needed && text->len > 0 &&
             MStringSetSizeCopyAndSplit( text, size, (uint32_t)text->len, 0 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return MStringAppend( text, buffer );
}

int32_t JsonValueToString( const JsonValue *object, MString *text, MString *error ) {
    MStream stream;
    MStreamInit( &stream );
    MStringEmpty( text );
    int32_t result = MStreamOpenFlushFunction( &stream, JsonAppendToText, text );
    if ( result == SUCCESS ) {
        result = JsonSerializeObjectOrArray( object, &stream, 0, true, error );
    }
    if ( result == SUCCESS ) {
        result = MStreamClose( &stream, error );
    }
    MStreamDestroy( &stream );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t JsonValueWrite( const JsonValue *object, const MString *path, MString *error ) {
    M_ASSERT( object->type == JSON_VALUE_TYPE_OBJECT );
    MStream stream;
    MString problem;
    MStreamInit( &stream );
    MStringInit( &problem );
    int32_t result = MStreamOpenFile( &stream, path, MFILE_ACCESS_TYPE_WRITE_NEW, &problem );
    if ( result == SUCCESS && MStringIsEmpty( &problem ) ) {
        result = JsonSerializeObjectOrArray( object, &stream, 0, true, &problem );
        if ( result == SUCCESS && MStringIsEmpty( &problem ) ) {
            result = MStreamWriteByteArray( &stream, "\n", 1, &problem );
        }
        // The file stream writes to a temporary file that only a clean close
        // renames over the old one: a refused or failed document is dropped
        // and the previous file stays whole.
        if ( result == SUCCESS && MStringIsEmpty( &problem ) ) {
            result = MStreamClose( &stream, &problem );
        } else {
            MStreamDiscard( &stream );
        }
    }
    if ( result == SUCCESS && error != NULL && !MStringIsEmpty( &problem ) ) {
        result = MStringAppend( error, &problem );
    }
    MStreamDestroy( &stream );
    MStringDestroy( &problem );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Building and changing ---------------------------------------------------

// A string node's text with a NUL after it: an inline text is copied to `spare`.
static const char *JsonNodeTextZ( const JsonValue *node, char *spare ) {
    uint32_t length = 0;
    const char *text = JsonNodeText( node, &length );
    if ( node->flags & JSON_FLAG_INLINE ) {
        memcpy( spare, text, length );
        spare[ length ] = '\0';
        return spare;
    }
    return text;
}

// Puts a finished node into a container: appended to an array (key NULL), or
// under its key in an object, replacing a member of the same type (true and
// false counting as one). Hands back where it landed.
static int32_t JsonPutNode( JsonValue *container, const char *key, JsonValue *node, JsonValue **placed ) {
    JsonArena *arena = container->data.members->arena;
    if ( key != NULL ) {
        uint32_t key_length = (uint32_t)strlen( key );
        int32_t index = JsonFindKey( container, key, key_length );
        if ( index >= 0 ) {
            JsonValue *existing = &JsonTableValues( container->data.members )[ index ];
            // The caller decides what a key holds; changing it is a bug.
            M_ASSERT( JsonTypesAreCompatible( existing->type, node->type ) );
            JsonNodeRelease( arena, existing );
            *existing = *node;
            *placed = existing;
            return SUCCESS;
        }
        if ( JsonTableMakeRoom( container, 1 ) != SUCCESS ) {
            JsonNodeRelease( arena, node );
            ERROR_PUSH_TRACE();
            return 1;
        }
        json_members_t *members = container->data.members;
        if ( JsonKeySet( arena, &JsonTableKeys( members )[ members->count ], key, key_length ) != SUCCESS ) {
            JsonNodeRelease( arena, node );
            ERROR_PUSH_TRACE();
            return 1;
        }
    } else if ( JsonTableMakeRoom( container, 1 ) != SUCCESS ) {
        JsonNodeRelease( arena, node );
        ERROR_PUSH_TRACE();
        return 1;
    }
    json_members_t *members = container->data.members;
    JsonValue *slot = &JsonTableValues( members )[ members->count++ ];
    *slot = *node;
    *placed = slot;
    return SUCCESS;
}

int32_t JsonModifyOrInsertElementFX( JsonValue *container, const char *key, int32_t type, int32_t fxp_number,
                                     const char *text, const JsonValue *whole ) {
    M_ASSERT( container != NULL );
    M_ASSERT( key != NULL ? container->type == JSON_VALUE_TYPE_OBJECT : container->type == JSON_VALUE_TYPE_ARRAY );
    if ( whole != NULL ) {
        M_ASSERT( fxp_number == -1 && text == NULL );
    } else {
        switch ( type ) {
        case JSON_VALUE_TYPE_STRING: M_ASSERT( fxp_number == -1 ); break;
        case JSON_VALUE_TYPE_NUMBER: M_ASSERT( text == NULL ); break;
        case JSON_VALUE_TYPE_TRUE:
        case JSON_VALUE_TYPE_FALSE:
        case JSON_VALUE_TYPE_NULL: M_ASSERT( fxp_number == -1 && text == NULL ); break;
        default: M_ASSERT( whole != NULL ); break;
        }
    }
    JsonArena *arena = JsonContainerArena( container, 0 );
    if ( arena == NULL ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The element is built in the document's storage first: `whole` may be a
    // member that the insertion replaces or moves.
    JsonValue node;
    int32_t result = SUCCESS;
    if ( whole != NULL ) {
        result = JsonNodeCopyInto( arena, &node, whole );
    } else {
        JsonValueInit( &node );
        node.flags = JSON_FLAG_NESTED;
        node.type = (uint8_t)type;
        if ( type == JSON_VALUE_TYPE_NUMBER ) {
            node.fxp_number = fxp_number;
        } else if ( type == JSON_VALUE_TYPE_STRING ) {
            result = JsonNodeSetText( arena, &node, text != NULL ? text : "",
                                      text != NULL ? (uint32_t)strlen( text ) : 0 );
        }
    }
    JsonValue *placed = NULL;
    if ( result != SUCCESS ) {
        JsonNodeRelease( arena, &node );
    } else {
        result = JsonPutNode( container, key, &node, &placed );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t JsonInsertContainer( JsonValue *container, const char *key, int32_t type, JsonValue **added ) {
    M_ASSERT( JsonTypeIsContainer( type ) );
    M_ASSERT( key != NULL ? container->type == JSON_VALUE_TYPE_OBJECT : container->type == JSON_VALUE_TYPE_ARRAY );
    *added = NULL;
    JsonArena *arena = JsonContainerArena( container, 0 );
    if ( arena == NULL ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    JsonValue node;
    JsonValueInit( &node );
    node.flags = JSON_FLAG_NESTED;
    node.type = (uint8_t)type;
    node.data.members = JsonTableTake( arena, 0, false );
    if ( node.data.members == NULL || JsonPutNode( container, key, &node, added ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t JsonObjectModifyOrInsertBoolean( JsonValue *object, const MString *key, bool value, MString *error ) {
    M_ASSERT( object->type == JSON_VALUE_TYPE_OBJECT );
    const char *key_text = MStringText( key );
    int32_t index = JsonFindKey( object, key_text, MStringIsEmpty( key ) ? 0 : (uint32_t)key->len );
    int32_t type = value ? JSON_VALUE_TYPE_TRUE : JSON_VALUE_TYPE_FALSE;
    if ( index < 0 ) {
        if ( JsonModifyOrInsertElementFX( object, key_text, type, -1, NULL, NULL ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    JsonValue *existing = &JsonTableValues( object->data.members )[ index ];
    if ( JsonTypeIsBool( existing->type ) ) {
        existing->type = (uint8_t)type;
        return SUCCESS;
    }
    if ( error != NULL && MStringPrintf2( true, error, "unexpected type for key '%s' (expected '%s', found '%s')",
                                          key_text, "bool", JsonValueGetTypeName( existing->type ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The member under the key as an empty array with room for `count` items,
// put in place of any earlier member. No items write no member at all:
// *array stays NULL and the object is left as it was. A member of another
// type, or items of another size, is the caller's bug.
static int32_t JsonObjectTakeArray( JsonValue *object, const char *key, const MArray *items, int32_t item_size,
                                    JsonValue **array ) {
    *array = NULL;
    if ( MArrayIsEmpty( items ) ) {
        return SUCCESS;
    }
    M_ASSERT( items->element_size == item_size );
    M_ASSERT( object->type == JSON_VALUE_TYPE_OBJECT );
    if ( JsonInsertContainer( object, key, JSON_VALUE_TYPE_ARRAY, array ) != SUCCESS ||
         JsonTableMakeRoom( *array, items->nb_elements ) != SUCCESS ) {
        *array = NULL;
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t JsonObjectInsertIntegerArray( JsonValue *object, const char *key, const MArray *numbers ) {
    JsonValue *array = NULL;
    if ( JsonObjectTakeArray( object, key, numbers, (int32_t)sizeof( int32_t ), &array ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; array != NULL && i < numbers->nb_elements; i++ ) {
        JsonValue *element = &JsonTableValues( array->data.members )[ array->data.members->count++ ];
        JsonValueInit( element );
        element->flags = JSON_FLAG_NESTED;
        element->type = JSON_VALUE_TYPE_NUMBER;
        element->fxp_number = MARRAY_AT( numbers, int32_t, i );
    }
    return SUCCESS;
}

int32_t JsonObjectInsertStringArray( JsonValue *object, const char *key, const MArray *texts ) {
    JsonValue *array = NULL;
    if ( JsonObjectTakeArray( object, key, texts, (int32_t)sizeof( MString ), &array ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; array != NULL && i < texts->nb_elements; i++ ) {
        if ( JsonModifyOrInsertElementFX( array, NULL, JSON_VALUE_TYPE_STRING, -1,
                                          MStringText( &MARRAY_AT( texts, MString, i ) ), NULL ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t JsonSetStringArrayFromBitmask( uint32_t mask, JsonValue *destination, const MArray *names ) {
    JsonValueEmpty( destination );
    destination->type = JSON_VALUE_TYPE_ARRAY;
    int32_t count = MArraySize( names );
    for ( int32_t i = 0; i < count && i < 32; i++ ) {
        if ( ( mask & ( 1u << i ) ) == 0 ) {
            continue;
        }
        if ( JsonModifyOrInsertElementFX( destination, NULL, JSON_VALUE_TYPE_STRING, -1,
                                          MStringText( &MARRAY_AT( names, MString, i ) ), NULL ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t JsonStringArrayToBitmask( const JsonValue *array, const MArray *names, uint64_t *result, MString *error ) {
    *result = 0;
    if ( array == NULL || JsonNodeCount( array ) == 0 ) {
        return SUCCESS;
    }
    M_ASSERT( array->type == JSON_VALUE_TYPE_ARRAY );
    int32_t nb_names = MArraySize( names );
    int32_t count = JsonNodeCount( array );
    for ( int32_t i = 0; i < count; i++ ) {
        const JsonValue *element = &JsonTableValues( array->data.members )[ i ];
        if ( element->type != JSON_VALUE_TYPE_STRING ) {
            // The array comes from a file: a wrong element is refused, never fatal.
            if ( error == NULL ) {
                ERROR_PUSH( 101 );
                return 1;
            }
            if ( MStringPrintf2( true, error, "element %d of the array has unexpected type (expected '%s', found '%s')",
                                 i, "string", JsonValueGetTypeName( element->type ) ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            continue;
        }
        uint32_t length = 0;
        const char *text = JsonNodeText( element, &length );
        int32_t index = -1;
        for ( int32_t k = 0; k < nb_names && index < 0; k++ ) {
            const MString *name = &MARRAY_AT( names, MString, k );
            if ( (uint32_t)name->len == length && memcmp( MStringText( name ), text, length ) == 0 ) {
                index = k;
            }
        }
        if ( index < 0 ) {
            // The names come from files: with an error text the unknown one is
            // reported there instead of failing the caller.
            if ( error == NULL ) {
                ERROR_PUSH( 100 );
                return 1;
            }
            char spare[ JSON_INLINE_TEXT_MAX + 1 ];
            if ( MStringPrintf2( true, error, "unknown name '%s'", JsonNodeTextZ( element, spare ) ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            continue;
        }
        if ( index < 64 ) {
            *result |= (uint64_t)1 << index;
        }
    }
    return SUCCESS;
}

// --- Queries -----------------------------------------------------------------

// Each query's message replaces the previous one.
static int32_t JsonReportKey( MString *error, const char *format, const char *key ) {
    return error == NULL ? SUCCESS : MStringPrintf2( true, error, format, key );
}

#define JSON_TYPE_MESSAGE "unexpected type for key '%s' (expected '%s', found '%s')"

// The find-and-check step that every typed getter shares. *member is the
// member when it has the type (true and false count as one), else NULL, and
// *missing tells a missing key from one of another type. A missing key is
// reported with `missing_message` when one is given; another type with
// `type_message`, or the standard "unexpected type" text when that is NULL.
static int32_t JsonObjectFindChecked( const JsonValue *object, const char *key, int32_t type,
                                      const char *missing_message, const char *type_message,
                                      const JsonValue **member, bool *missing, MString *error ) {
    const JsonValue *found = JsonObjectGetMember( object, key );
    *member = NULL;
    *missing = found == NULL;
    int32_t result = SUCCESS;
    if ( found == NULL ) {
        if ( missing_message != NULL ) {
            result = JsonReportKey( error, missing_message, key );
        }
    } else if ( !JsonTypesAreCompatible( found->type, type ) ) {
        if ( type_message != NULL ) {
            result = JsonReportKey( error, type_message, key );
        } else if ( error != NULL ) {
            result = MStringPrintf2( true, error, JSON_TYPE_MESSAGE, key, JsonValueGetTypeName( type ),
                                     JsonValueGetTypeName( found->type ) );
        }
    } else {
        *member = found;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    return result;
}

int32_t JsonObjectGetTypedMember( const JsonValue *object, const char *key, int32_t type, bool mandatory,
                                  const JsonValue **member, MString *error ) {
    bool missing = false;
    return JsonObjectFindChecked( object, key, type, mandatory ? "key '%s' not found" : NULL, NULL, member, &missing,
                                  error );
}

int32_t JsonObjectGetNumberFX( const JsonValue *object, const char *key, int32_t *number, MString *error ) {
    const JsonValue *member = NULL;
    if ( JsonObjectGetTypedMember( object, key, JSON_VALUE_TYPE_NUMBER, true, &member, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( member != NULL ) {
        *number = member->fxp_number;
    }
    return SUCCESS;
}

int32_t JsonObjectGetNumberFXDefault( const JsonValue *object, const char *key, int32_t *number,
                                      int32_t default_value, MString *error ) {
    const JsonValue *member = NULL;
    bool missing = false;
    if ( JsonObjectFindChecked( object, key, JSON_VALUE_TYPE_NUMBER, NULL, NULL, &member, &missing, error ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( missing ) {
        *number = default_value;
    } else if ( member != NULL ) {
        *number = member->fxp_number;
    }
    return SUCCESS;
}

int32_t JsonObjectGetFloat( const JsonValue *object, const char *key, float *value, MString *error ) {
    const JsonValue *member = NULL;
    *value = 0.0f;
    if ( JsonObjectGetTypedMember( object, key, JSON_VALUE_TYPE_NUMBER, false, &member, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( member != NULL ) {
        *value = (float)member->fxp_number / (float)( 1 << JSON_FXP_SHIFT );
    }
    return SUCCESS;
}

int32_t JsonObjectGetStringDefaultEmpty( const JsonValue *object, const char *key, MString *text, MString *error ) {
    const JsonValue *member = NULL;
    bool missing = false;
    int32_t result =
        JsonObjectFindChecked( object, key, JSON_VALUE_TYPE_STRING, NULL, NULL, &member, &missing, error );
    if ( result == SUCCESS && missing ) {
        MStringEmpty( text );
    } else if ( result == SUCCESS && member != NULL ) {
        uint32_t length = 0;
        const char *bytes = JsonNodeText( member, &length );
        MStringEmpty( text );
        result = MStringAppendCharsN( text, bytes, (int32_t)length );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    return result;
}

// Shared by the two array getters: element_type is the type every element must have.
static int32_t JsonObjectGetArray( const JsonValue *object, const char *key, MArray *output, bool mandatory,
                                   int32_t element_type, MString *error ) {
    const JsonValue *member = NULL;
    bool missing = false;
    if ( JsonObjectFindChecked( object, key, JSON_VALUE_TYPE_ARRAY, mandatory ? "mandatory key '%s' not found" : NULL,
                                "key '%s' is not an array", &member, &missing, error ) != SUCCESS ) {
        return 1;
    }
    if ( member == NULL ) {
        if ( missing && !mandatory ) {
            MArrayEmpty( output );
        }
        return SUCCESS;
    }
    MArrayEmpty( output );
    int32_t count = JsonNodeCount( member );
    for ( int32_t i = 0; i < count; i++ ) {
        const JsonValue *element = &JsonTableValues( member->data.members )[ i ];
        if ( element->type != element_type ) {
            if ( error == NULL ) {
                return SUCCESS;
            }
            return MStringPrintf2( true, error,
                                   "element %d of the array '%s' has unexpected type (expected '%s', found '%s')", i,
                                   key, JsonValueGetTypeName( element_type ), JsonValueGetTypeName( element->type ) );
        }
        int32_t result = SUCCESS;
        if ( element_type == JSON_VALUE_TYPE_STRING ) {
            uint32_t length = 0;
            const char *bytes = JsonNodeText( element, &length );
            result = MArrayAppendEmpty( output );
            if ( result == SUCCESS ) {
                result = MStringAppendCharsN( (MString *)MArrayGetLast( output ), bytes, (int32_t)length );
            }
        } else {
            result = MArrayAppendInt32( output, element->fxp_number );
        }
        if ( result != SUCCESS ) {
            return result;
        }
    }
    return SUCCESS;
}

int32_t JsonObjectGetStringArray( const JsonValue *object, const char *key, MArray *texts, bool mandatory,
                                  MString *error ) {
    if ( JsonObjectGetArray( object, key, texts, mandatory, JSON_VALUE_TYPE_STRING, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t JsonObjectGetIntegerArray( const JsonValue *object, const char *key, MArray *numbers, MString *error ) {
    if ( JsonObjectGetArray( object, key, numbers, false, JSON_VALUE_TYPE_NUMBER, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t JsonObjectGetObject( const JsonValue *object, const char *key, const JsonValue **member, MString *error ) {
    if ( JsonObjectGetTypedMember( object, key, JSON_VALUE_TYPE_OBJECT, true, member, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
