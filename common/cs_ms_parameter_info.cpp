// One value or argument of a spell line, as the spell editor describes it.
#include "cs_ms_parameter_info.h"

#include <cstring>

#include "cs_error.h"

static const error_module_t error_module[] = { "common\\cs_ms_parameter_info.cpp" };

static int32_t AppendUint32( MArray *bytes, uint32_t v )
{
    const uint8_t field[ 4 ] = { (uint8_t)v, (uint8_t)( v >> 8 ), (uint8_t)( v >> 16 ), (uint8_t)( v >> 24 ) };
    return MArrayAppendMany( bytes, field, 4 );
}

// A cursor outside the array reads as short input, never as foreign memory.
static bool ReadBytes( const MArray *bytes, int32_t *cursor, bool *valid, int32_t count, const uint8_t **at )
{
    if ( !*valid ) {
        return false;
    }
    if ( *cursor < 0 || *cursor > bytes->nb_elements || bytes->nb_elements - *cursor < count ) {
        *valid = false;
        return false;
    }
    *at = (const uint8_t *)bytes->elements + *cursor;
    *cursor += count;
    return true;
}

static uint32_t Uint32At( const uint8_t *p )
{
    return (uint32_t)p[ 0 ] | ( (uint32_t)p[ 1 ] << 8 ) | ( (uint32_t)p[ 2 ] << 16 ) | ( (uint32_t)p[ 3 ] << 24 );
}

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
    uint32_t float_bits;
    memcpy( &float_bits, &info->float_value, sizeof( float_bits ) );
    if ( MArrayAppendMany( bytes, &info->is_literal, 1 ) != SUCCESS ||
         AppendUint32( bytes, (uint32_t)info->variable_type ) != SUCCESS ||
         AppendUint32( bytes, (uint32_t)info->int_value ) != SUCCESS ||
         AppendUint32( bytes, (uint32_t)info->custom_value ) != SUCCESS ||
         AppendUint32( bytes, (uint32_t)( info->custom_value >> 32 ) ) != SUCCESS ||
         AppendUint32( bytes, float_bits ) != SUCCESS || AppendUint32( bytes, (uint32_t)info->first_token ) != SUCCESS ||
         AppendUint32( bytes, (uint32_t)info->value_token ) != SUCCESS ||
         MStringSerialize( &info->text, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// byte, then int32 type, int32 number, 8-byte custom, 4-byte float, two int32.
#define PARAMETER_INFO_FIXED_BYTES 29

int32_t parameter_info_tDeserialize( parameter_info_t *info, const MArray *bytes, int32_t *cursor, bool *valid )
{
    M_ASSERT( info != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    const uint8_t *p = NULL;
    if ( !ReadBytes( bytes, cursor, valid, PARAMETER_INFO_FIXED_BYTES, &p ) ) {
        return SUCCESS;
    }
    info->is_literal = p[ 0 ];
    info->variable_type = (int32_t)Uint32At( p + 1 );
    info->int_value = (int32_t)Uint32At( p + 5 );
    info->custom_value = (uint64_t)Uint32At( p + 9 ) | ( (uint64_t)Uint32At( p + 13 ) << 32 );
    uint32_t float_bits = Uint32At( p + 17 );
    memcpy( &info->float_value, &float_bits, sizeof( float_bits ) );
    info->first_token = (int32_t)Uint32At( p + 21 );
    info->value_token = (int32_t)Uint32At( p + 25 );
    if ( MStringDeserialize( &info->text, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t parameter_info_tCopy( parameter_info_t *target, const parameter_info_t *source )
{
    M_ASSERT( target != NULL && source != NULL );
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
    if ( MStringCopy( &target->text, &source->text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool parameter_info_tIsEqual( const parameter_info_t *a, const parameter_info_t *b )
{
    M_ASSERT( a != NULL && b != NULL );
    // Floats compare by bits, so a stored NaN equals its copy.
    return a->is_literal == b->is_literal && a->variable_type == b->variable_type && a->int_value == b->int_value &&
           a->custom_value == b->custom_value && memcmp( &a->float_value, &b->float_value, sizeof( float ) ) == 0 &&
           a->first_token == b->first_token && a->value_token == b->value_token && MStringIsEqual( &a->text, &b->text );
}

int32_t parameter_info_tMemorySize( const parameter_info_t *info )
{
    M_ASSERT( info != NULL );
    return (int32_t)sizeof( parameter_info_t ) + ( info->text.text != NULL ? info->text.size_max : 0 );
}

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
