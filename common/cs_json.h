// JSON documents: the configuration files, model descriptions, analytics events
// and web requests all travel as trees of JsonValue.
//
// The dialect is deliberately small:
//   - numbers are int32 used as stored; a literal with a fraction is stored in
//     fixed point with 11 fractional bits (2 reads as 2, 2.0 as 4096, 2.5 as
//     5120), so the key decides what a number means; no exponents;
//   - strings hold at most 319 bytes, escapes \" \\ \/ \b \f \n \r \t only,
//     bytes from 0x80 pass through untouched (UTF-8);
//   - a document is always an object at the top, nested at most 64 deep.
//
// Reader error kinds (JsonContext.error_info.error_type): see JSON_ERROR_*.
// Problems of a file never fail a call: they go into the caller's optional
// error text. A non-zero result means an internal failure (memory).
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

struct MStream;

#define JSON_VALUE_TYPE_UNDEFINED 0
#define JSON_VALUE_TYPE_STRING 1
#define JSON_VALUE_TYPE_NUMBER 2
#define JSON_VALUE_TYPE_OBJECT 3
#define JSON_VALUE_TYPE_ARRAY 4
#define JSON_VALUE_TYPE_TRUE 5
#define JSON_VALUE_TYPE_FALSE 6
#define JSON_VALUE_TYPE_NULL 7

#define JSON_ERROR_NONE 0
#define JSON_ERROR_MISSING_KEY 1          // object member without a string key
#define JSON_ERROR_MISSING_COLON 2
#define JSON_ERROR_TOP_NOT_OBJECT 3
#define JSON_ERROR_UNEXPECTED_TOKEN 4     // where a value belongs
#define JSON_ERROR_MISSING_SEPARATOR 5    // missing "," or closing token
#define JSON_ERROR_END_IN_TOKEN 6
#define JSON_ERROR_BAD_CHARACTER 7
#define JSON_ERROR_EXPONENT 8
#define JSON_ERROR_PUSH_BACK 9
#define JSON_ERROR_TOKEN_TOO_LONG 10
#define JSON_ERROR_UNKNOWN_WORD 11
#define JSON_ERROR_BAD_ESCAPE 12
#define JSON_ERROR_READ 13
#define JSON_ERROR_CLOSE 15
#define JSON_ERROR_NUMBER_RANGE 16        // literal outside int32 once stored
#define JSON_ERROR_TOO_DEEP 17            // nesting deeper than JSON_DEPTH_MAX

#define JSON_DEPTH_MAX 64                 // the top object is depth 1
#define JSON_STRING_LENGTH_MAX 319        // token buffer of 320 bytes with its NUL
#define JSON_TOKEN_BUFFER_SIZE 320
#define JSON_FXP_SHIFT 11                 // fixed point: value x 2048
#define JSON_INDENT_MAX 1022              // d + 2 blanks must fit 1024

// A document's nodes, member tables and texts live in storage that the
// document's top value owns (see cs_json.cpp): a node is 16 bytes, a text of
// up to 8 bytes and a key of up to 12 bytes sit inside their records, and
// destroying the top value gives back everything in a few blocks. A value
// inside a document is reached through the accessors below, never copied out
// by hand.
struct json_members_t;

#define JSON_INLINE_TEXT_MAX 8  // a string this short lives inside its node
#define JSON_INLINE_KEY_MAX 12  // a key this short lives inside its key record

struct JsonValue {
    uint8_t type;            // JSON_VALUE_TYPE_*
    uint8_t flags;           // storage flags, private to cs_json.cpp
    uint16_t inline_length;  // bytes of a text held in `data.bytes`
    int32_t fxp_number;      // value of a number; -1 for every other type
    union {
        json_members_t *members;  // object or array: its member table (NULL while a top value is empty)
        char *text;               // longer string: uint32 length, the bytes and a NUL
        char bytes[ JSON_INLINE_TEXT_MAX ];
    } data;
};

struct json_error_info_t {
    int32_t error_type;
};

struct json_key_t;
struct JsonArena;

// One read. The reader works on the whole document held in memory.
struct JsonContext {
    json_error_info_t error_info;
    const uint8_t *start;
    const uint8_t *cursor;
    const uint8_t *end;
    int32_t depth;
    MString *error;       // caller's error text, for the messages that do not stop the read
    char token[ JSON_TOKEN_BUFFER_SIZE ];  // a string token with escapes, decoded
    const char *token_text;  // the string token's bytes: in the document itself, or in token
    int32_t token_length;
    int32_t number;
    // The members of every container open along the path gather on one stack
    // and move into their container's table, sized exactly, when it closes.
    JsonArena *arena;
    JsonValue *stack_values;
    json_key_t *stack_keys;
    int32_t stack_count;
    int32_t stack_capacity;
    bool stack_on_heap;
};

// Tokens of the reader.
#define JSON_TOKEN_ERROR 0
#define JSON_TOKEN_OBJECT_OPEN 1
#define JSON_TOKEN_OBJECT_CLOSE 2
#define JSON_TOKEN_ARRAY_OPEN 3
#define JSON_TOKEN_ARRAY_CLOSE 4
#define JSON_TOKEN_COLON 5
#define JSON_TOKEN_COMMA 6
#define JSON_TOKEN_STRING 7
#define JSON_TOKEN_NUMBER 8
#define JSON_TOKEN_TRUE 9
#define JSON_TOKEN_FALSE 10
#define JSON_TOKEN_NULL 11
#define JSON_TOKEN_END 12

extern const ClassMethods json_value_class_methods;

// Type operations.
void JsonValueInit( JsonValue *value );
int32_t JsonValueCreate( JsonValue *value );
void JsonValueDestroy( JsonValue *value );
int32_t JsonValueCopy( JsonValue *target, const JsonValue *source );
int32_t JsonValueMemorySize( const JsonValue *value );
// Frees the text and the members, keeps the type, so the node can be refilled.
void JsonValueEmpty( JsonValue *value );
const char *JsonValueGetTypeName( int32_t type );

// The reader's steps, over a document in memory. JsonNextToken returns a
// JSON_TOKEN_* (a string's text is in context->token, a number's value in
// context->number); JSON_TOKEN_ERROR with error_info.error_type set.
void JsonContextInit( JsonContext *context, const char *text, uint32_t length, MString *error );
void JsonContextDestroy( JsonContext *context );
int32_t JsonNextToken( JsonContext *context );
// Fills an object or array (already of that type) up to its closing token.
// Input faults set error_info.error_type and stop; 1 only for internal failures.
int32_t JsonDeserializeObjectOrArray( JsonContext *context, JsonValue *container );

// Reading and writing files. `object` must already be an object; a missing file
// sets file_missing and writes "could not open '%s'"; a broken one writes
// "error when loading JSON from '%s'" (members read before the fault stay).
// error_type, when given, receives the reader's error kind.
int32_t JsonValueRead( JsonValue *object, const MString *path, MString *error, bool *file_missing,
                       int32_t *error_type = nullptr );
// The same over a document already in memory; `origin` names it in messages.
int32_t JsonValueReadText( JsonValue *object, const char *text, uint32_t length, const char *origin,
                           MString *error, int32_t *error_type = nullptr );
// Writes the document and a final line feed. The file is replaced only once the
// whole document was written: a refused or failed write keeps the old file.
int32_t JsonValueWrite( const JsonValue *object, const MString *path, MString *error );
// The writer proper, into any stream. A byte the reader could not read back
// (a control byte other than \b \t \n \f \r) stops it with a message.
int32_t JsonSerializeObjectOrArray( const JsonValue *value, MStream *stream, int32_t depth, bool is_object,
                                    MString *error );
// The whole object as text (overwriting `text`), as the web requests send it.
int32_t JsonValueToString( const JsonValue *object, MString *text, MString *error );

// Building and changing.
int32_t JsonModifyOrInsertElementFX( JsonValue *container, const char *key, int32_t type, int32_t fxp_number,
                                     const char *text, const JsonValue *whole );
int32_t JsonObjectModifyOrInsertBoolean( JsonValue *object, const MString *key, bool value, MString *error );
int32_t JsonObjectInsertIntegerArray( JsonValue *object, const char *key, const MArray *numbers );
int32_t JsonObjectInsertStringArray( JsonValue *object, const char *key, const MArray *texts );
int32_t JsonSetStringArrayFromBitmask( uint32_t mask, JsonValue *destination, const MArray *names );
// Each element names one bit: its index among the names (bits 64 and up are
// dropped). An element that is not a string or not among the names fails with
// an error code, or, when an error text is given, is reported there and
// skipped, and the call succeeds.
int32_t JsonStringArrayToBitmask( const JsonValue *array, const MArray *names, uint64_t *result,
                                  MString *error = nullptr );

// Queries. Problems overwrite the optional error text; the result stays 0.
int32_t JsonObjectGetElementIndex( const JsonValue *object, const char *key );
int32_t JsonLength( const JsonValue *value );
const JsonValue *JsonArrayGetElement( const JsonValue *array, int32_t index );
int32_t JsonObjectGetNumberFX( const JsonValue *object, const char *key, int32_t *number, MString *error );
int32_t JsonObjectGetNumberFXDefault( const JsonValue *object, const char *key, int32_t *number,
                                      int32_t default_value, MString *error );
int32_t JsonObjectGetFloat( const JsonValue *object, const char *key, float *value, MString *error );
int32_t JsonObjectGetStringDefaultEmpty( const JsonValue *object, const char *key, MString *text, MString *error );
int32_t JsonObjectGetStringArray( const JsonValue *object, const char *key, MArray *texts, bool mandatory,
                                  MString *error );
int32_t JsonObjectGetIntegerArray( const JsonValue *object, const char *key, MArray *numbers, MString *error );
int32_t JsonObjectGetObject( const JsonValue *object, const char *key, const JsonValue **member, MString *error );

// The one find-and-check step of the typed getters: the member under the key
// when it has the type (true and false count as one), else NULL. A member of
// another type gets "unexpected type for key ..."; a missing key gets "key '%s'
// not found" only when `mandatory`.
int32_t JsonObjectGetTypedMember( const JsonValue *object, const char *key, int32_t type, bool mandatory,
                                  const JsonValue **member, MString *error );
// The member under the key, or NULL.
const JsonValue *JsonObjectGetMember( const JsonValue *object, const char *key );

// Walking a document. Pointers into a document stay valid until the container
// that holds them changes.
const JsonValue *JsonObjectGetElement( const JsonValue *object, int32_t index );
// The key's bytes and length (no NUL after an inline key's bytes is promised).
const char *JsonObjectGetKey( const JsonValue *object, int32_t index, int32_t *length );
// A string value's bytes and length (no NUL after an inline text is promised).
const char *JsonValueGetText( const JsonValue *value, int32_t *length );
// Appends (array, key NULL) or puts (object) an empty object or array and hands
// it back to be filled in place.
int32_t JsonInsertContainer( JsonValue *container, const char *key, int32_t type, JsonValue **added );
