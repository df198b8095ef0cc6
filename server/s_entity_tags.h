// Entity tags: small typed facts about one entity that its model does not
// give (the energy a gem stores, the skills a book teaches), held in a
// compact array of 16-bit words. The first word of an entry is its tag word
// and decides the entry's length:
//
//   tag word         entry                                        words
//   0x0000..0x7FFF   tag word, one value word                     2
//   0x8000..0xBFFF   presence tag: the word alone                 1
//   0xC000..0xFFFF   multi-word: tag word, count n (1..65535),    2 + n
//                    then n data words (a byte block, little-endian)
//
// An entry is identified by its whole tag word; insertion refuses a tag that
// is already present, so two entries never share one. The walk compares
// entry starts only: value and data words are never taken for tags.
//
// Serialized form: the MArray form (int32 word count, int32 2, the words).
#pragma once

#include <cstdint>

#include "cs_marray.h"

#define TAG_IS_MULTI( word ) ( ( (uint16_t)( word ) & 0xC000u ) == 0xC000u )
#define TAG_IS_PRESENCE( word ) ( ( (uint16_t)( word ) & 0xC000u ) == 0x8000u )

#define TAG_CONTAINS_LEARNABLE_SKILLS 0xC001
#define TAG_HAS_ENERGY_STORAGE 0xC002

extern const ClassMethods entity_tags_class_methods;

void EntityTagsInit( MArray *tags );
// Empty array of uint16. 0.
int32_t EntityTagsCreate( MArray *tags );
void EntityTagsDestroy( MArray *tags );
int32_t EntityTagsSerialize( const MArray *tags, MArray *bytes );
int32_t EntityTagsDeserialize( MArray *tags, const MArray *bytes, int32_t *cursor, bool *valid );
// Empties target and appends every source word. 0/1.
int32_t EntityTagsCopy( MArray *target, const MArray *source );
bool EntityTagsIsEqual( const MArray *a, const MArray *b );
int32_t EntityTagsMemorySize( const MArray *tags );

// The entry whose tag word is tag, or NULL.
const uint16_t *EntityTagsFindTagEntry( const MArray *tags, uint16_t tag );
// Appends a multi-word entry of data_size_in_bytes (even, 1 .. 65535 words:
// fatal otherwise) unless one with this tag exists: then *inserted is false
// and nothing changes. 0/1 (the array could not grow).
int32_t EntityTagsUpdateMultiTag( MArray *tags, uint16_t tag, const void *data, int32_t data_size_in_bytes,
                                  bool *inserted );
// The data words of a multi-word entry and their count, or NULL; the entry
// found must be multi-word (fatal otherwise).
const uint16_t *EntityTagsGetMultiTag( const MArray *tags, uint16_t tag, int32_t *count );
