// One line of a spell, as the spell editor describes it.
#include "cs_ms_directive_info.h"

#include "cs_error.h"
#include "cs_marray_uint8.h"

// Implements the lifecycle and value operations of directive_info_t and gathers them in a
// class-method table, so that an MArray can hold, copy, compare, size and serialize spell lines as
// its elements. Init must run before Create, Create before use, and Destroy releases the name, the
// value and the parameters array. Serialization appends the fields in declaration order, and
// deserialization reads them back in the same order, stopping at the first field that does not
// fit.
static const error_module_t error_module[] = { "common\\cs_ms_directive_info.cpp" };

void directive_info_tInit( directive_info_t *info )
{
    M_ASSERT( info != NULL );
    // Type 0 is DIRECTIVE_TYPE_VARIABLE_DECLARATION; subtype -1 means no opcode and no type id
    // until a line is described.
    info->type = 0;
    info->subtype = -1;
    MStringInit( &info->name );
    parameter_info_tInit( &info->value );
    MArrayInit( &info->parameters );
}

int32_t directive_info_tCreate( directive_info_t *info )
{
    M_ASSERT( info != NULL );
    // Create is the only step that allocates. The element size and parameter_info_t's class
    // methods let the array copy, compare and serialize its entries itself.
    return MArrayCreate( &info->parameters, (int32_t)sizeof( parameter_info_t ), &parameter_info_t_class_methods );
}

void directive_info_tDestroy( directive_info_t *info )
{
    M_ASSERT( info != NULL );
    MStringDestroy( &info->name );
    parameter_info_tDestroy( &info->value );
    MArrayDestroy( &info->parameters );
}

int32_t directive_info_tSerialize( const directive_info_t *info, MArray *bytes )
{
    M_ASSERT( info != NULL && bytes != NULL );
    // The || chain stops at the first failing append, so a failure can leave bytes extended by
    // only some of the fields.
    if ( MArrayUint8AppendInt32( bytes, info->type ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, info->subtype ) != SUCCESS ||
         MStringSerialize( &info->name, bytes ) != SUCCESS ||
         parameter_info_tSerialize( &info->value, bytes ) != SUCCESS ||
         MArraySerialize( &info->parameters, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t directive_info_tDeserialize( directive_info_t *info, const MArray *bytes, int32_t *cursor, bool *valid )
{
    M_ASSERT( info != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    // If either integer does not fit, the function returns 0 at once, leaving name, value and
    // parameters as they were.
    if ( !MArrayUint8ReadInt32( bytes, cursor, valid, &info->type ) ||
         !MArrayUint8ReadInt32( bytes, cursor, valid, &info->subtype ) ) {
        return SUCCESS;
    }
    if ( MStringDeserialize( &info->name, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A field that ran short clears *valid without failing the call, so later fields are not read
    // and keep their old contents.
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( parameter_info_tDeserialize( &info->value, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( MArrayDeserialize( &info->parameters, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t directive_info_tCopy( directive_info_t *target, const directive_info_t *source )
{
    M_ASSERT( target != NULL && source != NULL );
    if ( target == source ) {
        return SUCCESS;
    }
    // Type and subtype are set first, so a failed string copy leaves the target with the new type
    // and a mix of old and new fields.
    target->type = source->type;
    target->subtype = source->subtype;
    if ( MStringCopy( &target->name, &source->name ) != SUCCESS ||
         parameter_info_tCopy( &target->value, &source->value ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MArrayEmpty( &target->parameters );
    if ( MArrayCopy( &target->parameters, &source->parameters ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool directive_info_tIsEqual( const directive_info_t *a, const directive_info_t *b )
{
    M_ASSERT( a != NULL && b != NULL );
    return a->type == b->type && a->subtype == b->subtype && MStringIsEqual( &a->name, &b->name ) &&
           parameter_info_tIsEqual( &a->value, &b->value ) && MArrayIsEqual( &a->parameters, &b->parameters );
}

int32_t directive_info_tMemorySize( const directive_info_t *info )
{
    M_ASSERT( info != NULL );
    // Buffers are counted at their allocated size_max, not their text length, and a NULL buffer
    // counts as 0. The MArray header is taken out of sizeof because MArrayMemorySize reports the
    // array's size.
    return (int32_t)( sizeof( directive_info_t ) - sizeof( MArray ) ) +
           ( info->name.text != NULL ? info->name.size_max : 0 ) +
           ( info->value.text.text != NULL ? info->value.text.size_max : 0 ) + MArrayMemorySize( &info->parameters );
}

// The entries are positional; the NULL fills the one slot this type leaves empty.
const ClassMethods directive_info_t_class_methods = {
    CLASS_METHOD( initializer, directive_info_tInit ),
    CLASS_METHOD( constructor, directive_info_tCreate ),
    CLASS_METHOD( destructor, directive_info_tDestroy ),
    CLASS_METHOD( serializer, directive_info_tSerialize ),
    CLASS_METHOD( deserializer, directive_info_tDeserialize ),
    CLASS_METHOD( copy_operator, directive_info_tCopy ),
    NULL,
    CLASS_METHOD( comparator, directive_info_tIsEqual ),
    CLASS_METHOD( memory_size, directive_info_tMemorySize ),
};
