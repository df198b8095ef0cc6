// Attribute descriptions: one living attribute of the static tables, the
// resource id of its icon and its graded categories.
//
// Serialized form: int32 icon_resource_id, then the categories in the MArray
// form, each by its own serializer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"

struct attribute_description_t {
    int32_t icon_resource_id;
    MArray categories;  // attribute_category_t
};

extern const ClassMethods attribute_description_class_methods;

void attribute_description_tInit( attribute_description_t *d );
// An empty category array. 0.
int32_t attribute_description_tCreate( attribute_description_t *d );
void attribute_description_tDestroy( attribute_description_t *d );
int32_t attribute_description_tSerialize( const attribute_description_t *d, MArray *bytes );
int32_t attribute_description_tDeserialize( attribute_description_t *d, const MArray *bytes, int32_t *cursor,
                                            bool *valid );
// The icon id, and copies of the source's categories in place of the target's.
int32_t attribute_description_tCopy( attribute_description_t *target, const attribute_description_t *source );
bool attribute_description_tIsEqual( const attribute_description_t *a, const attribute_description_t *b );
// The category array's size plus the icon id (with its padding).
int32_t attribute_description_tMemorySize( const attribute_description_t *d );
