// JSON values, reader and writer.
//
// The reader loads the whole document into memory and builds the tree without
// copying it level by level: the members of the container open at each depth
// gather in that depth's scratch arrays, each nested container filled in
// place, and move into their container in one piece when it closes. A
// repeated key replaces the earlier member of the same type; a member whose
// type differs from the one already there (a configuration file over its
// defaults) keeps the old one and is reported as "unexpected type".
//
// The writer collects its output in a small buffer and hands it to the stream
// in pieces, checking the error text after every piece, as every stream user
// does.
#include "cs_json.h"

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

#define JSON_KEY_AT( object, i ) ( &MARRAY_AT( &( object )->strings, MString, i ) )
#define JSON_VALUE_AT( container, i ) ( &MARRAY_AT( &( container )->values, JsonValue, i ) )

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

void JsonValueInit( JsonValue *value ) {
    // Every member's empty state is all zero bytes (type undefined, arrays
    // without element type, string without buffer): one clear does them all,
    // which matters when a document makes hundreds of thousands of nodes.
    memset( (void *)value, 0, sizeof( JsonValue ) );
    value->fxp_number = -1;
}

// A created, empty pair of member arrays, made once: creating a node copies it
// instead of building both arrays again for every node of a document.
struct json_array_templates_t {
    MArray strings;
    MArray values;
    json_array_templates_t() {
        MArrayCreate( &strings, (int32_t)sizeof( MString ), &mstring_class_methods );
        MArrayCreate( &values, (int32_t)sizeof( JsonValue ), &json_value_class_methods );
    }
};

int32_t JsonValueCreate( JsonValue *value ) {
    static const json_array_templates_t templates;
    value->strings = templates.strings;
    value->values = templates.values;
    return SUCCESS;
}

void JsonValueDestroy( JsonValue *value ) {
    int32_t nb_keys = value->strings.nb_elements;
    int32_t nb_values = value->values.nb_elements;
    switch ( value->type ) {
    case JSON_VALUE_TYPE_STRING:
        M_ASSERT( nb_keys == 0 && nb_values == 0 && value->fxp_number == -1 );
        break;
    case JSON_VALUE_TYPE_NUMBER:
        M_ASSERT( MStringIsEmpty( &value->string ) && nb_keys == 0 && nb_values == 0 );
        break;
    case JSON_VALUE_TYPE_OBJECT:
        M_ASSERT( MStringIsEmpty( &value->string ) && value->fxp_number == -1 && nb_keys == nb_values );
        break;
    case JSON_VALUE_TYPE_ARRAY:
        M_ASSERT( MStringIsEmpty( &value->string ) && value->fxp_number == -1 && nb_keys == 0 );
        break;
    case JSON_VALUE_TYPE_TRUE:
    case JSON_VALUE_TYPE_FALSE:
    case JSON_VALUE_TYPE_NULL:
        M_ASSERT( MStringIsEmpty( &value->string ) && value->fxp_number == -1 && nb_keys == 0 && nb_values == 0 );
        break;
    default:
        break;
    }
    MStringDestroy( &value->string );
    MArrayDestroy( &value->strings );
    MArrayDestroy( &value->values );
    JsonValueInit( value );
}

int32_t JsonValueCopy( JsonValue *target, const JsonValue *source ) {
    if ( target == source ) {
        return SUCCESS;
    }
    // Only a text is copied into the string: copying an empty one would give
    // every number and container a one-byte buffer of its own.
    if ( MStringIsEmpty( &source->string ) ) {
        MStringEmpty( &target->string );
    } else if ( MStringCopy( &target->string, &source->string ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( MArrayCopy( &target->strings, &source->strings ) != SUCCESS ||
         MArrayCopy( &target->values, &source->values ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->type = source->type;
    target->fxp_number = source->fxp_number;
    return SUCCESS;
}

int32_t JsonValueMemorySize( const JsonValue *value ) {
    int32_t size = (int32_t)sizeof( JsonValue ) - 2 * (int32_t)sizeof( MArray );
    size += MArrayMemorySize( &value->strings ) + MArrayMemorySize( &value->values );
    if ( value->string.size_max > 0 ) {
        size += value->string.size_max;
    }
    return size;
}

void JsonValueEmpty( JsonValue *value ) {
    MStringDestroy( &value->string );
    MArrayEmpty( &value->strings );
    MArrayEmpty( &value->values );
    value->fxp_number = -1;
}

const char *JsonValueGetTypeName( int32_t type ) {
    M_ASSERT( type >= JSON_VALUE_TYPE_UNDEFINED && type <= JSON_VALUE_TYPE_NULL );
    return json_type_names[ type ];
}

// --- Lookup ------------------------------------------------------------------

static int32_t JsonFindKey( const JsonValue *object, const char *key, int32_t key_length ) {
    int32_t count = MArraySize( &object->strings );
    const MString *keys = (const MString *)object->strings.elements;
    for ( int32_t i = 0; i < count; i++ ) {
        if ( keys[ i ].len == key_length &&
             ( key_length == 0 || memcmp( MStringText( &keys[ i ] ), key, (size_t)key_length ) == 0 ) ) {
            return i;
        }
    }
    return -1;
}

int32_t JsonObjectGetElementIndex( const JsonValue *object, const char *key ) {
    M_ASSERT( object != NULL && object->type == JSON_VALUE_TYPE_OBJECT );
    M_ASSERT( MArraySize( &object->strings ) == MArraySize( &object->values ) );
    return JsonFindKey( object, key, (int32_t)strlen( key ) );
}

int32_t JsonLength( const JsonValue *value ) {
    M_ASSERT( JsonTypeIsContainer( value->type ) );
    return MArraySize( &value->values );
}

const JsonValue *JsonArrayGetElement( const JsonValue *array, int32_t index ) {
    M_ASSERT( array->type == JSON_VALUE_TYPE_ARRAY );
    M_ASSERT( index >= 0 && index < MArraySize( &array->values ) );
    return JSON_VALUE_AT( array, index );
}

// --- Tokenizer ---------------------------------------------------------------

void JsonContextInit( JsonContext *context, const char *text, uint32_t length, MString *error ) {
    context->error_info.error_type = JSON_ERROR_NONE;
    context->cursor = (const uint8_t *)text;
    context->end = (const uint8_t *)text + length;
    context->depth = 0;
    context->error = error;
    context->token[ 0 ] = '\0';
    context->token_length = 0;
    context->number = 0;
    context->scratch_created = 0;
}

void JsonContextDestroy( JsonContext *context ) {
    for ( int32_t level = 1; level <= context->scratch_created; level++ ) {
        MArrayDestroy( &context->scratch_keys[ level ] );
        MArrayDestroy( &context->scratch_values[ level ] );
    }
    context->scratch_created = 0;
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

static int32_t JsonReadString( JsonContext *context ) {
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
    context->token_length = n;
    context->cursor = p;
    return JSON_TOKEN_STRING;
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

// Puts the scalar that the current token carries into an element of the same
// (or, for booleans, the other boolean) type.
static int32_t JsonSetScalarFromToken( JsonContext *context, JsonValue *element, int32_t type ) {
    element->type = type;
    if ( type == JSON_VALUE_TYPE_STRING ) {
        if ( context->token_length == 0 ) {
            MStringEmpty( &element->string );
        } else if ( StringCopy2( &element->string, context->token, (uint32_t)context->token_length + 1, false ) !=
                    SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } else if ( type == JSON_VALUE_TYPE_NUMBER ) {
        element->fxp_number = context->number;
    }
    return SUCCESS;
}

// Fills a detached container of the given type; the caller owns and destroys it.
static int32_t JsonReadDetachedContainer( JsonContext *context, JsonValue *scratch, int32_t type ) {
    JsonValueInit( scratch );
    JsonValueCreate( scratch );
    scratch->type = type;
    if ( JsonDeserializeObjectOrArray( context, scratch ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A member whose key is already there. The same type replaces it; another type
// keeps it and reports the clash, but the value is still read to go on after it.
static int32_t JsonReplaceMember( JsonContext *context, JsonValue *existing, const char *key, int32_t type ) {
    bool compatible = JsonTypesAreCompatible( existing->type, type );
    if ( !compatible && context->error != NULL && MStringIsEmpty( context->error ) ) {
        if ( MStringPrintf2( true, context->error, "unexpected type for key '%s' (expected '%s', found '%s')", key,
                             JsonValueGetTypeName( existing->type ), JsonValueGetTypeName( type ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( !JsonTypeIsContainer( type ) ) {
        if ( compatible && JsonSetScalarFromToken( context, existing, type ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    JsonValue scratch;
    if ( JsonReadDetachedContainer( context, &scratch, type ) != SUCCESS ) {
        JsonValueDestroy( &scratch );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( compatible && context->error_info.error_type == JSON_ERROR_NONE ) {
        // The finished container takes the old one's place as it is: a move,
        // not a copy, since nothing else refers to the scratch record.
        JsonValueDestroy( existing );
        memcpy( (void *)existing, (const void *)&scratch, sizeof( JsonValue ) );
        return SUCCESS;
    }
    JsonValueDestroy( &scratch );
    return SUCCESS;
}

static int32_t JsonFindKeyIn( const MArray *keys, const char *key, int32_t key_length ) {
    int32_t count = keys->nb_elements;
    const MString *key_records = (const MString *)keys->elements;
    for ( int32_t i = 0; i < count; i++ ) {
        if ( key_records[ i ].len == key_length &&
             ( key_length == 0 || memcmp( key_records[ i ].text, key, (size_t)key_length ) == 0 ) ) {
            return i;
        }
    }
    return -1;
}

// Room in `to` for every element of `from`: exactly what is needed.
static int32_t JsonReserveFor( MArray *to, const MArray *from ) {
    int32_t needed = to->nb_elements + from->nb_elements;
    if ( from->nb_elements > 0 && to->nb_elements_max < needed && MArraySetSize( to, needed ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Appends every element of `from` to `to`, which has the room, by moving the
// records: `from` is left empty without destroying what moved (the records
// now belong to `to`).
static void JsonMoveElements( MArray *to, MArray *from ) {
    int32_t count = from->nb_elements;
    if ( count == 0 ) {
        return;
    }
    M_ASSERT( to->element_size == from->element_size && to->nb_elements_max >= to->nb_elements + count );
    memcpy( (uint8_t *)to->elements + (size_t)to->nb_elements * (size_t)to->element_size, from->elements,
            (size_t)count * (size_t)from->element_size );
    to->nb_elements += count;
    from->nb_elements = 0;
}

int32_t JsonDeserializeObjectOrArray( JsonContext *context, JsonValue *container ) {
    M_ASSERT( JsonTypeIsContainer( container->type ) );
    bool is_object = container->type == JSON_VALUE_TYPE_OBJECT;
    int32_t closing = is_object ? JSON_TOKEN_OBJECT_CLOSE : JSON_TOKEN_ARRAY_CLOSE;
    if ( context->depth >= JSON_DEPTH_MAX ) {
        JsonFault( context, JSON_ERROR_TOO_DEEP );
        return SUCCESS;
    }
    int32_t level = ++context->depth;
    if ( level > context->scratch_created ) {
        MArrayCreate( &context->scratch_keys[ level ], (int32_t)sizeof( MString ), &mstring_class_methods );
        MArrayCreate( &context->scratch_values[ level ], (int32_t)sizeof( JsonValue ), &json_value_class_methods );
        context->scratch_created = level;
    }
    MArray *keys = &context->scratch_keys[ level ];
    MArray *values = &context->scratch_values[ level ];
    char key[ JSON_TOKEN_BUFFER_SIZE ];
    int32_t key_length = 0;
    int32_t result = SUCCESS;
    int32_t token = JsonNextToken( context );
    // Only the first token may close the container at once: after a comma a
    // member must follow.
    bool empty = token == closing;
    while ( !empty && token != JSON_TOKEN_ERROR ) {
        if ( is_object ) {
            if ( token != JSON_TOKEN_STRING ) {
                JsonFault( context, JSON_ERROR_MISSING_KEY );
                break;
            }
            key_length = context->token_length;
            memcpy( key, context->token, (size_t)key_length + 1 );
            if ( JsonNextToken( context ) != JSON_TOKEN_COLON ) {
                JsonFault( context, JSON_ERROR_MISSING_COLON );
                break;
            }
            token = JsonNextToken( context );
            if ( token == JSON_TOKEN_ERROR ) {
                break;
            }
        }
        int32_t type = JsonTokenValueType( token );
        if ( type == JSON_VALUE_TYPE_UNDEFINED ) {
            JsonFault( context, JSON_ERROR_UNEXPECTED_TOKEN );
            break;
        }
        // A repeated key meets its first member either in the container (members
        // it had before the read: a configuration's defaults) or among the
        // members read so far.
        JsonValue *existing = NULL;
        if ( is_object ) {
            int32_t index = JsonFindKey( container, key, key_length );
            if ( index >= 0 ) {
                existing = JSON_VALUE_AT( container, index );
            } else if ( ( index = JsonFindKeyIn( keys, key, key_length ) ) >= 0 ) {
                existing = &MARRAY_AT( values, JsonValue, index );
            }
        }
        if ( existing != NULL ) {
            result = JsonReplaceMember( context, existing, key, type );
        } else {
            // Key and element are appended together and dropped together when
            // the element cannot be completed, so keys and values stay paired.
            int32_t count = values->nb_elements;
            if ( is_object ) {
                result = MArrayAppendEmpty( keys );
                if ( result == SUCCESS ) {
                    result = StringCopy2( &MARRAY_AT( keys, MString, count ), key, (uint32_t)key_length + 1, false );
                }
            }
            if ( result == SUCCESS ) {
                result = MArrayAppendEmpty( values );
            }
            if ( result == SUCCESS ) {
                JsonValue *element = &MARRAY_AT( values, JsonValue, count );
                if ( JsonTypeIsContainer( type ) ) {
                    element->type = type;
                    result = JsonDeserializeObjectOrArray( context, element );
                } else {
                    result = JsonSetScalarFromToken( context, element, type );
                }
            }
            if ( result != SUCCESS || context->error_info.error_type != JSON_ERROR_NONE ) {
                MArrayTruncate( values, count );
                MArrayTruncate( keys, count );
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
    // The members completed so far join the container also after a fault; a
    // nested container that faulted is then dropped whole by its parent. Keys
    // and values move together or not at all, so they stay paired.
    if ( JsonReserveFor( &container->values, values ) != SUCCESS ||
         ( is_object && JsonReserveFor( &container->strings, keys ) != SUCCESS ) ) {
        ERROR_PUSH_TRACE();
        result = 1;
    } else {
        JsonMoveElements( &container->values, values );
        if ( is_object ) {
            JsonMoveElements( &container->strings, keys );
        }
    }
    MArrayEmpty( keys );
    MArrayEmpty( values );
    context->depth--;
    return result;
}

int32_t JsonValueReadText( JsonValue *object, const char *text, uint32_t length, const char *origin, MString *error,
                           int32_t *error_type ) {
    M_ASSERT( object->type == JSON_VALUE_TYPE_OBJECT );
    JsonContext context;
    JsonContextInit( &context, text, length, error );
    int32_t result = SUCCESS;
    if ( JsonNextToken( &context ) != JSON_TOKEN_OBJECT_OPEN ) {
        JsonFault( &context, JSON_ERROR_TOP_NOT_OBJECT );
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

static int32_t JsonWriterPutQuoted( json_writer_t *writer, const MString *text ) {
    const char *p = MStringText( text );
    int32_t length = text == NULL ? 0 : text->len;
    if ( JsonWriterPut( writer, "\"", 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t run_start = 0;  // first byte not yet written
    for ( int32_t i = 0; i < length; i++ ) {
        uint8_t c = (uint8_t)p[ i ];
        uint8_t action = json_escape_class[ c ];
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
    int32_t count = MArraySize( &value->values );
    M_ASSERT( !is_object || MArraySize( &value->strings ) == count );
    int32_t result = SUCCESS;
    for ( int32_t i = 0; i < count && result == SUCCESS && !writer->stopped; i++ ) {
        const JsonValue *element = JSON_VALUE_AT( value, i );
        bool nested = JsonTypeIsContainer( element->type );
        if ( i > 0 ) {
            result = JsonWriterPut( writer, ",\n", 2 );
        }
        if ( result == SUCCESS ) {
            result = JsonWriterPutBlanks( writer, depth + 2 );
        }
        if ( result == SUCCESS && is_object ) {
            result = JsonWriterPutQuoted( writer, JSON_KEY_AT( value, i ) );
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
        case JSON_VALUE_TYPE_STRING: result = JsonWriterPutQuoted( writer, &element->string ); break;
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

// The calling thread's scratch key and element: they have room reserved, so
// composing a new member allocates nothing until it is copied in.
struct json_scratch_t {
    MString *key;
    JsonValue *value;
    MString own_key;  // for a thread without a descriptor
    JsonValue own_value;
};

static void JsonScratchTake( json_scratch_t *scratch ) {
    int32_t thread_id = MThreadGetId();
    MStringInit( &scratch->own_key );
    JsonValueInit( &scratch->own_value );
    JsonValueCreate( &scratch->own_value );
    if ( thread_id >= 0 && thread_descriptors[ thread_id ].json_value.values.element_size != 0 ) {
        scratch->key = &thread_descriptors[ thread_id ].json_key;
        scratch->value = &thread_descriptors[ thread_id ].json_value;
    } else {
        scratch->key = &scratch->own_key;
        scratch->value = &scratch->own_value;
    }
}

static void JsonScratchGive( json_scratch_t *scratch ) {
    MStringEmpty( scratch->key );
    MStringEmpty( &scratch->value->string );
    scratch->value->type = JSON_VALUE_TYPE_UNDEFINED;
    scratch->value->fxp_number = -1;
    MStringDestroy( &scratch->own_key );
    JsonValueDestroy( &scratch->own_value );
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
    json_scratch_t scratch;
    JsonScratchTake( &scratch );
    int32_t result = SUCCESS;
    const JsonValue *source = whole;
    if ( source == NULL ) {
        scratch.value->type = type;
        scratch.value->fxp_number = type == JSON_VALUE_TYPE_NUMBER ? fxp_number : -1;
        if ( type == JSON_VALUE_TYPE_STRING && text != NULL && text[ 0 ] != '\0' ) {
            result = StringCopy2( &scratch.value->string, text, (uint32_t)strlen( text ) + 1, false );
        }
        source = scratch.value;
    }
    if ( result == SUCCESS && key == NULL ) {
        result = MArrayAppend( &container->values, source );
    } else if ( result == SUCCESS ) {
        int32_t index = JsonFindKey( container, key, (int32_t)strlen( key ) );
        if ( index >= 0 ) {
            JsonValue *existing = JSON_VALUE_AT( container, index );
            // The caller decides what a key holds; changing it is a bug.
            M_ASSERT( JsonTypesAreCompatible( existing->type, source->type ) );
            result = JsonValueCopy( existing, source );
        } else {
            int32_t count = MArraySize( &container->strings );
            result = StringCopy2( scratch.key, key, (uint32_t)strlen( key ) + 1, false );
            if ( result == SUCCESS ) {
                result = MArrayAppend( &container->strings, scratch.key );
            }
            if ( result == SUCCESS ) {
                result = MArrayAppend( &container->values, source );
                if ( result != SUCCESS ) {
                    MArrayTruncate( &container->strings, count );
                }
            }
        }
    }
    JsonScratchGive( &scratch );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t JsonObjectModifyOrInsertBoolean( JsonValue *object, const MString *key, bool value, MString *error ) {
    M_ASSERT( object->type == JSON_VALUE_TYPE_OBJECT );
    const char *key_text = MStringText( key );
    int32_t index = JsonFindKey( object, key_text, MStringIsEmpty( key ) ? 0 : key->len );
    int32_t type = value ? JSON_VALUE_TYPE_TRUE : JSON_VALUE_TYPE_FALSE;
    if ( index < 0 ) {
        if ( JsonModifyOrInsertElementFX( object, key_text, type, -1, NULL, NULL ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    JsonValue *existing = JSON_VALUE_AT( object, index );
    if ( JsonTypeIsBool( existing->type ) ) {
        existing->type = type;
        return SUCCESS;
    }
    if ( error != NULL && MStringPrintf2( true, error, "unexpected type for key '%s' (expected '%s', found '%s')",
                                          key_text, "bool", JsonValueGetTypeName( existing->type ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The member under the key as an empty array ready for the items, appended when
// absent. No items write no member at all: *array stays NULL and the object is
// left as it was. A member of another type, or items of another size, is the
// caller's bug.
static int32_t JsonObjectTakeArray( JsonValue *object, const char *key, const MArray *items, int32_t item_size,
                                    JsonValue **array ) {
    *array = NULL;
    if ( MArrayIsEmpty( items ) ) {
        return SUCCESS;
    }
    M_ASSERT( items->element_size == item_size );
    M_ASSERT( object->type == JSON_VALUE_TYPE_OBJECT );
    int32_t index = JsonFindKey( object, key, (int32_t)strlen( key ) );
    if ( index < 0 ) {
        JsonValue empty;
        JsonValueInit( &empty );
        JsonValueCreate( &empty );
        empty.type = JSON_VALUE_TYPE_ARRAY;
        int32_t result = JsonModifyOrInsertElementFX( object, key, JSON_VALUE_TYPE_ARRAY, -1, NULL, &empty );
        JsonValueDestroy( &empty );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        index = MArraySize( &object->values ) - 1;
    }
    *array = JSON_VALUE_AT( object, index );
    M_ASSERT( ( *array )->type == JSON_VALUE_TYPE_ARRAY );
    JsonValueEmpty( *array );
    return SUCCESS;
}

int32_t JsonObjectInsertIntegerArray( JsonValue *object, const char *key, const MArray *numbers ) {
    JsonValue *array = NULL;
    if ( JsonObjectTakeArray( object, key, numbers, (int32_t)sizeof( int32_t ), &array ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; array != NULL && i < numbers->nb_elements; i++ ) {
        if ( MArrayAppendEmpty( &array->values ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        JsonValue *element = (JsonValue *)MArrayGetLast( &array->values );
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
    if ( destination->values.element_size == 0 ) {
        JsonValueCreate( destination );
    }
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
    if ( array == NULL || MArrayIsEmpty( &array->values ) ) {
        return SUCCESS;
    }
    M_ASSERT( array->type == JSON_VALUE_TYPE_ARRAY );
    int32_t nb_names = MArraySize( names );
    for ( int32_t i = 0; i < array->values.nb_elements; i++ ) {
        const JsonValue *element = JSON_VALUE_AT( array, i );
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
        int32_t index = -1;
        for ( int32_t k = 0; k < nb_names && index < 0; k++ ) {
            if ( MStringIsEqual( &MARRAY_AT( names, MString, k ), &element->string ) ) {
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
            if ( MStringPrintf2( true, error, "unknown name '%s'", MStringText( &element->string ) ) != SUCCESS ) {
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

static int32_t JsonReportType( MString *error, const char *key, const char *expected, int32_t found ) {
    if ( error == NULL ) {
        return SUCCESS;
    }
    return MStringPrintf2( true, error, "unexpected type for key '%s' (expected '%s', found '%s')", key, expected,
                           JsonValueGetTypeName( found ) );
}

// The member under the key, or NULL.
static const JsonValue *JsonObjectFind( const JsonValue *object, const char *key ) {
    int32_t index = JsonObjectGetElementIndex( object, key );
    return index < 0 ? NULL : JSON_VALUE_AT( object, index );
}

int32_t JsonObjectGetNumberFX( const JsonValue *object, const char *key, int32_t *number, MString *error ) {
    const JsonValue *member = JsonObjectFind( object, key );
    int32_t result = SUCCESS;
    if ( member == NULL ) {
        result = JsonReportKey( error, "key '%s' not found", key );
    } else if ( member->type != JSON_VALUE_TYPE_NUMBER ) {
        result = JsonReportType( error, key, "number", member->type );
    } else {
        *number = member->fxp_number;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    return result;
}

int32_t JsonObjectGetNumberFXDefault( const JsonValue *object, const char *key, int32_t *number,
                                      int32_t default_value, MString *error ) {
    const JsonValue *member = JsonObjectFind( object, key );
    int32_t result = SUCCESS;
    if ( member == NULL ) {
        *number = default_value;
    } else if ( member->type != JSON_VALUE_TYPE_NUMBER ) {
        result = JsonReportType( error, key, "number", member->type );
    } else {
        *number = member->fxp_number;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    return result;
}

int32_t JsonObjectGetFloat( const JsonValue *object, const char *key, float *value, MString *error ) {
    const JsonValue *member = JsonObjectFind( object, key );
    *value = 0.0f;
    if ( member == NULL ) {
        return SUCCESS;
    }
    if ( member->type != JSON_VALUE_TYPE_NUMBER ) {
        if ( JsonReportType( error, key, "number", member->type ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    *value = (float)member->fxp_number / (float)( 1 << JSON_FXP_SHIFT );
    return SUCCESS;
}

int32_t JsonObjectGetStringDefaultEmpty( const JsonValue *object, const char *key, MString *text, MString *error ) {
    const JsonValue *member = JsonObjectFind( object, key );
    int32_t result = SUCCESS;
    if ( member == NULL ) {
        MStringEmpty( text );
    } else if ( member->type != JSON_VALUE_TYPE_STRING ) {
        result = JsonReportType( error, key, "string", member->type );
    } else {
        result = MStringCopy( text, &member->string );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    return result;
}

// Shared by the two array getters: element_type is the type every element must have.
static int32_t JsonObjectGetArray( const JsonValue *object, const char *key, MArray *output, bool mandatory,
                                   int32_t element_type, MString *error ) {
    const JsonValue *member = JsonObjectFind( object, key );
    if ( member == NULL ) {
        if ( mandatory ) {
            return JsonReportKey( error, "mandatory key '%s' not found", key );
        }
        MArrayEmpty( output );
        return SUCCESS;
    }
    if ( member->type != JSON_VALUE_TYPE_ARRAY ) {
        return JsonReportKey( error, "key '%s' is not an array", key );
    }
    MArrayEmpty( output );
    for ( int32_t i = 0; i < member->values.nb_elements; i++ ) {
        const JsonValue *element = JSON_VALUE_AT( member, i );
        if ( element->type != element_type ) {
            if ( error == NULL ) {
                return SUCCESS;
            }
            return MStringPrintf2( true, error,
                                   "element %d of the array '%s' has unexpected type (expected '%s', found '%s')", i,
                                   key, JsonValueGetTypeName( element_type ), JsonValueGetTypeName( element->type ) );
        }
        int32_t result = element_type == JSON_VALUE_TYPE_STRING ? MArrayAppend( output, &element->string )
                                                                 : MArrayAppendInt32( output, element->fxp_number );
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
    const JsonValue *found = JsonObjectFind( object, key );
    *member = NULL;
    int32_t result = SUCCESS;
    if ( found == NULL ) {
        result = JsonReportKey( error, "key '%s' not found", key );
    } else if ( found->type != JSON_VALUE_TYPE_OBJECT ) {
        result = JsonReportType( error, key, "object", found->type );
    } else {
        *member = found;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    return result;
}
