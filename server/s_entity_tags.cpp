/*
 * Keeps an entity's tags as one flat MArray of 16-bit words and registers it in a ClassMethods
 * table, so generic code can create, copy, serialize, compare and size it like any other class.
 * Lookups walk the array from word 0, using each entry's leading word to know how far to skip, so
 * only entry starts are ever compared with a tag. Multi-word entries are only ever appended at the
 * end, and only after a lookup finds no entry with that tag. EntityTagsGetMultiTag finds entries
 * with EntityTagsFindTagEntry and asserts that the one it finds is multi-word.
 */
#include "s_entity_tags.h"

#include <cstring>

#include "cs_error.h"

static const error_module_t error_module[] = { "server\\s_entity_tags.cpp" };

// Fills the dumper slot with a function that prints nothing, so dumping an entity writes no tag
// lines.
static void EntityTagsDumpNothing( const MArray *tags, int32_t indentation, FILE *file ) {
    (void)tags;
    (void)indentation;
    (void)file;
}

const ClassMethods entity_tags_class_methods = {
    CLASS_METHOD( initializer, EntityTagsInit ),
    CLASS_METHOD( constructor, EntityTagsCreate ),
    CLASS_METHOD( destructor, EntityTagsDestroy ),
    CLASS_METHOD( serializer, EntityTagsSerialize ),
    CLASS_METHOD( deserializer, EntityTagsDeserialize ),
    CLASS_METHOD( copy_operator, EntityTagsCopy ),
    CLASS_METHOD( dumper, EntityTagsDumpNothing ),
    CLASS_METHOD( comparator, EntityTagsIsEqual ),
    CLASS_METHOD( memory_size, EntityTagsMemorySize ),
};

void EntityTagsInit( MArray *tags ) { MArrayInit( tags ); }

int32_t EntityTagsCreate( MArray *tags ) { return MArrayCreate( tags, (int32_t)sizeof( uint16_t ), NULL ); }

void EntityTagsDestroy( MArray *tags ) { MArrayDestroy( tags ); }

int32_t EntityTagsSerialize( const MArray *tags, MArray *bytes ) {
    if ( MArraySerialize( tags, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityTagsDeserialize( MArray *tags, const MArray *bytes, int32_t *cursor, bool *valid ) {
    if ( MArrayDeserialize( tags, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityTagsCopy( MArray *target, const MArray *source ) {
    // Emptying first makes the copy replace the target rather than extend it; if the append then
    // fails, the target's old words are already gone.
    MArrayEmpty( target );
    if ( MArrayAppendMany( target, source->elements, source->nb_elements ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The comparison is word by word, so the same entries stored in a different order compare unequal.
bool EntityTagsIsEqual( const MArray *a, const MArray *b ) {
    if ( a->nb_elements != b->nb_elements ) {
        return false;
    }
    for ( int32_t i = 0; i < a->nb_elements; i++ ) {
        if ( MARRAY_AT( a, uint16_t, i ) != MARRAY_AT( b, uint16_t, i ) ) {
            return false;
        }
    }
    return true;
}

int32_t EntityTagsMemorySize( const MArray *tags ) { return MArrayMemorySize( tags ); }

// Length in words of the entry that starts at words[ i ].
static int32_t EntryLength( const uint16_t *words, int32_t i ) {
    // Example: for a tag word of 0xC001 followed by a count of 3, the entry is 2 + 3 = 5 words; a
    // tag word of 0x8005 is 1 word; a tag word of 0x0005 is 2 words.
    const uint16_t w = words[ i ];
    if ( w < 0x8000u ) {
        return 2;
    }
    if ( TAG_IS_MULTI( w ) ) {
        return 2 + (int32_t)words[ i + 1 ];
    }
    return 1;
}

const uint16_t *EntityTagsFindTagEntry( const MArray *tags, uint16_t tag ) {
    const uint16_t *words = (const uint16_t *)tags->elements;
    int32_t i = 0;
    // Each step advances by a whole entry's length, so value words and data words are stepped over
    // and never compared with tag.
    while ( i < tags->nb_elements ) {
        if ( words[ i ] == tag ) {
            return &words[ i ];
        }
        i += EntryLength( words, i );
    }
    return NULL;
}

int32_t EntityTagsUpdateMultiTag( MArray *tags, uint16_t tag, const void *data, int32_t data_size_in_bytes,
                                  bool *inserted ) {
    // Example: 6 bytes give 3 data words and a 5-word entry; an odd size such as 7 bytes gives 3
    // words and fails the second assert.
    const int32_t data_size_in_elements = data_size_in_bytes / 2;
    M_ASSERT( ( data_size_in_elements <= 65535 ) && ( data_size_in_elements > 0 ) );
    M_ASSERT( data_size_in_elements * 2 == data_size_in_bytes );
    // An existing entry keeps its old data even when the new data differs.
    if ( EntityTagsFindTagEntry( tags, tag ) != NULL ) {
        *inserted = false;
        return SUCCESS;
    }
    *inserted = true;
    // The start index is taken before the array grows, and the pointer only after the append, so
    // the pointer refers to the grown storage.
    const int32_t start = tags->nb_elements;
    if ( MArrayAppendManyEmpty( tags, data_size_in_elements + 2 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    uint16_t *words = &MARRAY_AT( tags, uint16_t, start );
    words[ 0 ] = tag;
    words[ 1 ] = (uint16_t)data_size_in_elements;
    memcpy( &words[ 2 ], data, (size_t)data_size_in_bytes );
    return SUCCESS;
}

const uint16_t *EntityTagsGetMultiTag( const MArray *tags, uint16_t tag, int32_t *count ) {
    // When no entry has this tag, the caller gets NULL and a count of 0.
    const uint16_t *entry = EntityTagsFindTagEntry( tags, tag );
    if ( entry == NULL ) {
        *count = 0;
        return NULL;
    }
    M_ASSERT( TAG_IS_MULTI( *entry ) );
    *count = entry[ 1 ];
    return &entry[ 2 ];
}
