/*
 * Implements the operations on MVariant, a kind tag plus a union in which only the string member
 * owns memory, and gathers them into the class-methods table that generic containers call. Any
 * change of kind goes through MVariantDestroy or MVariantChangeType first, so a string's buffer is
 * released or initialized before the union is read under another kind. Serializing writes the kind
 * as an int32, then that kind's payload. Deserializing reads the kind, resets the variant to a
 * defined value of that kind, then reads the payload. Short or foreign input clears the caller's
 * valid flag instead of returning 1.
 */
#include "cs_mvariant.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_marray_uint8.h"
#include "cs_mcustomvariable.h"
#include "cs_mstring.h"

static const error_module_t error_module[] = { "common\\cs_mvariant.cpp" };

// Indexed by kind in MTYPE order and sized by MTYPE_QTY, so a new kind needs its name here;
// MVariantGetTypeName checks the index before using it.
static const char *const type_names[ MTYPE_QTY ] = { "unspecified", "int32", "uint32", "float",
                                                     "string",      "bool",  "uint16", "custom" };

void MVariantInit( MVariant *variant )
{
    M_ASSERT( variant != NULL );
    // Only the tag is set. Every function here reads the union only under the kind the tag names,
    // so leftover bytes are never taken for a string buffer.
    variant->type = MTYPE_UNSPECIFIED;
}

void MVariantDestroy( MVariant *variant )
{
    M_ASSERT( variant != NULL );
    // A tag outside 0..7 is fatal here. Afterwards the kind is 0, so a second destroy releases
    // nothing more.
    M_ASSERT( MVARIANT_TYPE_IS_VALID( variant->type ) );
    if ( variant->type == MTYPE_STRING ) {
        MStringDestroy( &variant->value.as_string );
    }
    variant->type = MTYPE_UNSPECIFIED;
}

const char *MVariantGetTypeName( int32_t type )
{
    if ( !MVARIANT_TYPE_IS_VALID( type ) ) {
        return "invalid/corrupted";
    }
    return type_names[ type ];
}

// Four cases: string to string empties the text, string to another kind destroys it, another kind
// to string initializes it, and anything else touches nothing. The type is not written here, so
// callers pass the old kind and set type only after this call.
void MVariantChangeType( MVariant *variant, int32_t old_type, int32_t new_type )
{
    M_ASSERT( variant != NULL );
    if ( old_type == MTYPE_STRING ) {
        if ( new_type == MTYPE_STRING ) {
            MStringEmpty( &variant->value.as_string );
        } else {
            MStringDestroy( &variant->value.as_string );
        }
    } else if ( new_type == MTYPE_STRING ) {
        MStringInit( &variant->value.as_string );
    }
}

// size counts the NUL, so "abc" is passed with size 4.
int32_t MVariantSetString( MVariant *variant, const char *text, int32_t size )
{
    M_ASSERT( variant != NULL );
    M_ASSERT( text == NULL || size >= 1 );
    // A string variant is copied into in place: its kind never changes, and on failure it stays a
    // string.
    if ( variant->type == MTYPE_STRING ) {
        if ( StringCopy2( &variant->value.as_string, text, (uint32_t)size, false ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // From any other kind the old value is dropped first, leaving kind 0. Type becomes string only
    // after the copy succeeds, so a failure leaves kind 0 with no buffer.
    MVariantDestroy( variant );
    MStringInit( &variant->value.as_string );
    if ( text != NULL ) {
        if ( StringCopy2( &variant->value.as_string, text, (uint32_t)size, false ) != SUCCESS ) {
            MStringDestroy( &variant->value.as_string );
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    variant->type = MTYPE_STRING;
    return SUCCESS;
}

int32_t MVariantFromTypeDefault( MVariant *variant, int32_t type )
{
    M_ASSERT( variant != NULL );
    M_ASSERT( MVARIANT_TYPE_IS_VALID( type ) );
    switch ( type ) {
        case MTYPE_STRING:
            // The empty text of size 1: the string gets a one-byte buffer.
            if ( MVariantSetString( variant, "", 1 ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        // The old value is destroyed before the tag is overwritten, so an old string is released
        // rather than lost under the new kind.
        case MTYPE_CUSTOM_VARIABLE:
            MVariantDestroy( variant );
            variant->type = MTYPE_CUSTOM_VARIABLE;
            MCustomVariableCreate( &variant->value.as_custom );
            return SUCCESS;
        default:
            MVariantDestroy( variant );
            variant->type = type;
            switch ( type ) {
                case MTYPE_BOOL: variant->value.as_bool = false; break;
                case MTYPE_UINT16: variant->value.as_uint16 = 0; break;
                case MTYPE_INT32:
                case MTYPE_UINT32:
                // The three kinds share the same four bytes, and all-zero bits read as 0 for both
                // integers and as 0.0f for the float; kind 0 gets no value written.
                case MTYPE_FLOAT: variant->value.as_uint32 = 0; break;
                default: break;
            }
            return SUCCESS;
    }
}

int32_t MVariantCopy( MVariant *target, const MVariant *source )
{
    M_ASSERT( target != NULL && source != NULL );
    M_ASSERT( MVARIANT_TYPE_IS_VALID( source->type ) );
    // Without this early return, a string-to-string ChangeType would empty the source itself
    // before MStringCopy read it.
    if ( target == source ) {
        return SUCCESS;
    }
    // ChangeType runs before type is overwritten because it needs the target's old kind to know
    // whether a string exists to empty or destroy.
    MVariantChangeType( target, target->type, source->type );
    target->type = source->type;
    switch ( source->type ) {
        case MTYPE_INT32:
        case MTYPE_UINT32:
        // The float is copied as its bit pattern, so a NaN arrives with the same bits.
        case MTYPE_FLOAT: target->value.as_uint32 = source->value.as_uint32; break;
        case MTYPE_STRING:
            // On failure the target already has kind string and holds whatever MStringCopy left,
            // not its old value.
            if ( MStringCopy( &target->value.as_string, &source->value.as_string ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            break;
        case MTYPE_BOOL: target->value.as_bool = source->value.as_bool; break;
        case MTYPE_UINT16: target->value.as_uint16 = source->value.as_uint16; break;
        case MTYPE_CUSTOM_VARIABLE: target->value.as_custom = source->value.as_custom; break;
        default: break;
    }
    return SUCCESS;
}

bool MVariantIsEqual( const MVariant *a, const MVariant *b )
{
    // NULL equals only NULL, and a NULL never equals a variant.
    if ( a == NULL ) {
        return b == NULL;
    }
    if ( b == NULL ) {
        return false;
    }
    M_ASSERT( MVARIANT_TYPE_IS_VALID( a->type ) && MVARIANT_TYPE_IS_VALID( b->type ) );
    if ( a->type != b->type ) {
        return false;
    }
    switch ( a->type ) {
        case MTYPE_INT32:
        case MTYPE_UINT32: return a->value.as_uint32 == b->value.as_uint32;
        // Compared as floats, not bits: a NaN is unequal even to itself, while 0.0 and -0.0
        // compare equal.
        case MTYPE_FLOAT: return a->value.as_float == b->value.as_float;
        case MTYPE_STRING: return MStringIsEqual( &a->value.as_string, &b->value.as_string );
        case MTYPE_BOOL: return a->value.as_bool == b->value.as_bool;
        case MTYPE_UINT16: return a->value.as_uint16 == b->value.as_uint16;
        case MTYPE_CUSTOM_VARIABLE: return MCustomVariableIsEqual( &a->value.as_custom, &b->value.as_custom );
        // Two kind-0 variants are equal.
        default: return true;
    }
}

int32_t MVariantSerialize( const MVariant *variant, MArray *bytes )
{
    M_ASSERT( variant != NULL && bytes != NULL );
    M_ASSERT( MVARIANT_TYPE_IS_VALID( variant->type ) );
    // The kind and fixed-size payload results are OR'd together, so the single check below covers
    // both appends. For example, uint16 value 300 appends 06 00 00 00, then 2C 01.
    int32_t result = MArrayUint8AppendInt32( bytes, variant->type );
    switch ( variant->type ) {
        case MTYPE_INT32:
        case MTYPE_UINT32: result |= MArrayUint8AppendUint32( bytes, variant->value.as_uint32 ); break;
        case MTYPE_FLOAT: result |= MArrayUint8AppendFloat( bytes, variant->value.as_float ); break;
        case MTYPE_BOOL: result |= MArrayUint8AppendUint8( bytes, variant->value.as_bool ? 1 : 0 ); break;
        case MTYPE_UINT16: result |= MArrayUint8AppendLE( bytes, variant->value.as_uint16, 2 ); break;
        default: break;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Strings and custom values append their own forms after the kind, each with its own failure
    // check.
    if ( variant->type == MTYPE_STRING ) {
        if ( MStringSerialize( &variant->value.as_string, bytes ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } else if ( variant->type == MTYPE_CUSTOM_VARIABLE ) {
        if ( MCustomVariableSerialize( &variant->value.as_custom, bytes ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t MVariantDeserialize( MVariant *variant, const MArray *bytes, int32_t *cursor, bool *valid )
{
    M_ASSERT( variant != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    int32_t type = 0;
    // A short kind field leaves the variant untouched and reports only through valid.
    if ( !MArrayUint8ReadInt32( bytes, cursor, valid, &type ) ) {
        *valid = false;
        return SUCCESS;
    }
    if ( !MVARIANT_TYPE_IS_VALID( type ) ) {
        // An unknown kind from outside: drop whatever the variant held.
        MVariantChangeType( variant, variant->type, MTYPE_UNSPECIFIED );
        variant->type = MTYPE_UNSPECIFIED;
        *valid = false;
        return SUCCESS;
    }
    // If the variant already holds a string and the record is a string, ChangeType only empties
    // it, and the existing MString receives the new text.
    MVariantChangeType( variant, variant->type, type );
    variant->type = type;
    // A record cut short keeps a defined value, never stale bytes.
    if ( type == MTYPE_CUSTOM_VARIABLE ) {
        MCustomVariableCreate( &variant->value.as_custom );
    } else if ( type != MTYPE_STRING ) {
        // All union members start at the same address, so zeroing these four bytes also clears the
        // bool and the uint16.
        variant->value.as_uint32 = 0;
    }

    switch ( type ) {
        case MTYPE_INT32:
        case MTYPE_UINT32:
        case MTYPE_FLOAT:
            // A fractional is read as its bit pattern, so a NaN stays the same NaN.
            MArrayUint8ReadUint32( bytes, cursor, valid, &variant->value.as_uint32 );
            break;
        case MTYPE_BOOL: {
            // A bool is written as 0 or 1; any other byte is not ours, and the
            // cursor stays before it.
            int32_t at = *cursor;
            uint8_t byte = 0;
            // Short input leaves the bool false from the zeroing above, with valid as the read
            // left it.
            if ( !MArrayUint8ReadUint8( bytes, &at, valid, &byte ) ) {
                return SUCCESS;
            }
            if ( byte > 1 ) {
                *valid = false;
                return SUCCESS;
            }
            variant->value.as_bool = byte != 0;
            *cursor = at;
            break;
        }
        case MTYPE_UINT16: {
            uint64_t value = 0;
            // Exactly two bytes are read, so the value always fits in a uint16; on a short read it
            // stays 0.
            if ( MArrayUint8ReadLE( bytes, cursor, valid, 2, &value ) ) {
                variant->value.as_uint16 = (uint16_t)value;
            }
            break;
        }
        case MTYPE_STRING:
            // Short input in these nested forms is signalled through valid; only a failure inside
            // the helper returns 1.
            if ( MStringDeserialize( &variant->value.as_string, bytes, cursor, valid ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            break;
        case MTYPE_CUSTOM_VARIABLE:
            if ( MCustomVariableDeserialize( &variant->value.as_custom, bytes, cursor, valid ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            break;
        default: break;
    }
    return SUCCESS;
}

void MVariantDump( const MVariant *variant, int32_t indentation, FILE *file )
{
    M_ASSERT( variant != NULL && file != NULL );
    switch ( variant->type ) {
        // %*s right-aligns the tag in a field of indentation characters; with indentation 10,
        // "<int32>" is preceded by three spaces.
        case MTYPE_UNSPECIFIED: fprintf( file, "%*s\n", indentation, "<unspecified>" ); break;
        case MTYPE_INT32: fprintf( file, "%*s %d\n", indentation, "<int32>", variant->value.as_int32 ); break;
        case MTYPE_UINT32:
            fprintf( file, "%*s %u\n", indentation, "<uint32>", variant->value.as_uint32 );
            break;
        case MTYPE_FLOAT:
            fprintf( file, "%*s %f\n", indentation, "<float>", (double)variant->value.as_float );
            break;
        case MTYPE_STRING:
            fprintf( file, "%*s ", indentation, "<string>" );
            fflush( file );
            fputs( MStringText( &variant->value.as_string ), file );
            break;
        case MTYPE_BOOL:
            fprintf( file, "%*s %s\n", indentation, "<bool>", variant->value.as_bool ? "true" : "false" );
            break;
        case MTYPE_UINT16:
            fprintf( file, "%*s %u\n", indentation, "<uint16>", (unsigned)variant->value.as_uint16 );
            break;
        case MTYPE_CUSTOM_VARIABLE:
            fprintf( file, "%*s ", indentation, "<custom>" );
            fflush( file );
            // The custom value is dumped with indentation 0 because it follows the tag on the same
            // line.
            MCustomVariableDump( &variant->value.as_custom, 0, file );
            break;
        default: fprintf( file, "%*s\n", indentation, "<unsupported>" ); break;
    }
    fflush( file );
}

int32_t MVariantMemorySize( const MVariant *variant )
{
    M_ASSERT( variant != NULL );
    int32_t size = (int32_t)sizeof( MVariant );
    // Only a string adds heap memory: a string with a 16-byte buffer adds 16 to sizeof(MVariant).
    // Custom values add nothing.
    if ( variant->type == MTYPE_STRING && variant->value.as_string.size_max > 0 ) {
        size += variant->value.as_string.size_max;
    }
    return size;
}

// The constructor slot does no work, so a constructed variant is what the initializer left: kind
// 0.
const ClassMethods mvariant_class_methods = {
    CLASS_METHOD( initializer, MVariantInit ),
    CLASS_METHOD( constructor, ClassMethodSucceed ),
    CLASS_METHOD( destructor, MVariantDestroy ),
    CLASS_METHOD( serializer, MVariantSerialize ),
    CLASS_METHOD( deserializer, MVariantDeserialize ),
    CLASS_METHOD( copy_operator, MVariantCopy ),
    CLASS_METHOD( dumper, MVariantDump ),
    CLASS_METHOD( comparator, MVariantIsEqual ),
    CLASS_METHOD( memory_size, MVariantMemorySize ),
};
