// Attribute descriptions (laid out in the header).
#include "s_attribute_description.h"

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "s_entity_static.h"

static const error_module_t error_module[] = { "server\\s_attribute_description.cpp" };

// Only sets a known state: the category array gets no storage until attribute_description_tCreate.
void attribute_description_tInit( attribute_description_t *d ) {
    d->icon_resource_id = 0;
    MArrayInit( &d->categories );
}

int32_t attribute_description_tCreate( attribute_description_t *d ) {
    MArrayCreate( &d->categories, (int32_t)sizeof( attribute_category_t ), &attribute_category_class_methods );
    return SUCCESS;
}

void attribute_description_tDestroy( attribute_description_t *d ) {
    MArrayDestroy( &d->categories );
}

// Writes the icon id first and then the categories, which is the order
// attribute_description_tDeserialize reads them back in; the first write that fails stops here
// with 1.
int32_t attribute_description_tSerialize( const attribute_description_t *d, MArray *bytes ) {
    if ( MArrayUint8AppendInt32( bytes, d->icon_resource_id ) != SUCCESS ||
         MArraySerialize( &d->categories, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t attribute_description_tDeserialize( attribute_description_t *d, const MArray *bytes, int32_t *cursor,
                                            bool *valid ) {
    // If the icon id cannot be read, this returns 0 and the categories are not read at all; the
    // outcome of the read is left in what it reports through valid.
    if ( !MArrayUint8ReadInt32( bytes, cursor, valid, &d->icon_resource_id ) ) {
        return SUCCESS;
    }
    if ( MArrayDeserialize( &d->categories, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The icon id is overwritten before the categories are copied, so if MArrayCopy fails the call
// returns 1 with the target's id already changed.
int32_t attribute_description_tCopy( attribute_description_t *target, const attribute_description_t *source ) {
    target->icon_resource_id = source->icon_resource_id;
    if ( MArrayCopy( &target->categories, &source->categories ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Equal only when the icon ids match and MArrayIsEqual holds for the two category arrays.
bool attribute_description_tIsEqual( const attribute_description_t *a, const attribute_description_t *b ) {
    return a->icon_resource_id == b->icon_resource_id && MArrayIsEqual( &a->categories, &b->categories );
}

int32_t attribute_description_tMemorySize( const attribute_description_t *d ) {
    // The 4 bytes of the icon id with this platform's padding.
    return (int32_t)( sizeof( *d ) - sizeof( MArray ) ) + MArrayMemorySize( &d->categories );
}

// The slot left NULL is the dumper, so these descriptions have no dump of their own. The other
// slots route the generic MArray operations to the functions above.
const ClassMethods attribute_description_class_methods = {
    (class_method_initializer_t)attribute_description_tInit,
    (class_method_constructor_t)attribute_description_tCreate,
    (class_method_destructor_t)attribute_description_tDestroy,
    (class_method_serializer_t)attribute_description_tSerialize,
    (class_method_deserializer_t)attribute_description_tDeserialize,
    (class_method_copy_operator_t)attribute_description_tCopy,
    NULL,
    (class_method_comparator_t)attribute_description_tIsEqual,
    (class_method_memory_size_t)attribute_description_tMemorySize,
};
