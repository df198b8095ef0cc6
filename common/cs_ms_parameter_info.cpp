// One value or argument of a spell line, as the spell editor describes it.
#include "cs_ms_parameter_info.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"

static const error_module_t error_module[] = { "common\\cs_ms_parameter_info.cpp" };

// Init must come before any other call on a record, since Destroy, Copy, Deserialize and
// MemorySize all treat text as a live MString.
void parameter_info_tInit( parameter_info_t *info )
{
    M_ASSERT( info != NULL );
    info->is_literal = 0;
    info->variable_type = 0;
    info->int_value = 0;
    info->custom_value = 0;
    info->float_value = 0.0f;
    info->first_token = 0;
    info->value_token = 0;
    MStringInit( &info->text );
}

int32_t parameter_info_tCreate( parameter_info_t *info )
{
    (void)info;
    // All setup is done by Init, so construction has nothing left to do or to fail on.
    return SUCCESS;
}

void parameter_info_tDestroy( parameter_info_t *info )
{
    M_ASSERT( info != NULL );
    MStringDestroy( &info->text );
}

int32_t parameter_info_tSerialize( const parameter_info_t *info, MArray *bytes )
{
    M_ASSERT( info != NULL && bytes != NULL );
    // Fields go out in the order Deserialize reads them; custom_value is split into its low and
    // then its high 32 bits, so a value of 0x0000000500000007 appends 7 then 5, which the single
    // 8-byte read gives back as the same number.
    if ( MArrayUint8AppendUint8( bytes, info->is_literal ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, info->variable_type ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, info->int_value ) != SUCCESS ||
         MArrayUint8AppendUint32( bytes, (uint32_t)info->custom_value ) != SUCCESS ||
         MArrayUint8AppendUint32( bytes, (uint32_t)( info->custom_value >> 32 ) ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, info->float_value ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, info->first_token ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, info->value_token ) != SUCCESS ||
         MStringSerialize( &info->text, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        // Nothing removes the bytes already appended, so on failure bytes may end with part of a
        // record.
        return 1;
    }
    return SUCCESS;
}

int32_t parameter_info_tDeserialize( parameter_info_t *info, const MArray *bytes, int32_t *cursor, bool *valid )
{
    M_ASSERT( info != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    // The fixed fields (byte, int32 type, int32 number, 8-byte custom, float,
    // two int32) come in whole or not at all: they are read ahead of the
    // cursor, which moves only once the last of them is there.
    int32_t at = *cursor;
    uint8_t is_literal = 0;
    int32_t variable_type = 0;
    int32_t int_value = 0;
    uint64_t custom_value = 0;
    float float_value = 0.0f;
    int32_t first_token = 0;
    int32_t value_token = 0;
    MArrayUint8ReadUint8( bytes, &at, valid, &is_literal );
    MArrayUint8ReadInt32( bytes, &at, valid, &variable_type );
    MArrayUint8ReadInt32( bytes, &at, valid, &int_value );
    MArrayUint8ReadUint64( bytes, &at, valid, &custom_value );
    MArrayUint8ReadFloat( bytes, &at, valid, &float_value );
    MArrayUint8ReadInt32( bytes, &at, valid, &first_token );
    MArrayUint8ReadInt32( bytes, &at, valid, &value_token );
    // Short input returns here with info and *cursor unchanged; callers must look at *valid,
    // because the return value is still 0.
    if ( !*valid ) {
        return SUCCESS;
    }
    *cursor = at;
    info->is_literal = is_literal;
    info->variable_type = variable_type;
    info->int_value = int_value;
    info->custom_value = custom_value;
    info->float_value = float_value;
    info->first_token = first_token;
    info->value_token = value_token;
    // The string read moves *cursor on by itself and may clear *valid in turn.
    if ( MStringDeserialize( &info->text, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t parameter_info_tCopy( parameter_info_t *target, const parameter_info_t *source )
{
    M_ASSERT( target != NULL && source != NULL );
    // Copying a record onto itself would otherwise ask MStringCopy to copy a string onto itself.
    if ( target == source ) {
        return SUCCESS;
    }
    target->is_literal = source->is_literal;
    target->variable_type = source->variable_type;
    target->int_value = source->int_value;
    target->custom_value = source->custom_value;
    target->float_value = source->float_value;
    target->first_token = source->first_token;
    target->value_token = source->value_token;
    // If the text copy fails, target keeps the new numbers alongside its old text.
    if ( MStringCopy( &target->text, &source->text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool parameter_info_tIsEqual( const parameter_info_t *a, const parameter_info_t *b )
{
    // Every field takes part, text through MStringIsEqual; because the float is compared by its
    // bits, 0.0f and -0.0f count as different.
    M_ASSERT( a != NULL && b != NULL );
    // Floats compare by bits, so a stored NaN equals its copy.
    return a->is_literal == b->is_literal && a->variable_type == b->variable_type && a->int_value == b->int_value &&
           a->custom_value == b->custom_value && memcmp( &a->float_value, &b->float_value, sizeof( float ) ) == 0 &&
           a->first_token == b->first_token && a->value_token == b->value_token && MStringIsEqual( &a->text, &b->text );
}

int32_t parameter_info_tMemorySize( const parameter_info_t *info )
{
    M_ASSERT( info != NULL );
    // The buffer counts only when one is allocated: a record whose text buffer has size_max 32
    // reports sizeof plus 32, an empty one with no buffer just sizeof.
    return (int32_t)sizeof( parameter_info_t ) + ( info->text.text != NULL ? info->text.size_max : 0 );
}

// Slots are positional, so the NULL has to stay where it is for comparator and memory_size to land
// in their own slots.
const ClassMethods parameter_info_t_class_methods = {
    CLASS_METHOD( initializer, parameter_info_tInit ),
    CLASS_METHOD( constructor, parameter_info_tCreate ),
    CLASS_METHOD( destructor, parameter_info_tDestroy ),
    CLASS_METHOD( serializer, parameter_info_tSerialize ),
    CLASS_METHOD( deserializer, parameter_info_tDeserialize ),
    CLASS_METHOD( copy_operator, parameter_info_tCopy ),
    NULL,
    CLASS_METHOD( comparator, parameter_info_tIsEqual ),
    CLASS_METHOD( memory_size, parameter_info_tMemorySize ),
};
