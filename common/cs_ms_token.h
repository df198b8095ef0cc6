// token_t: one token of Sigilcode source, as the tokenizer (cs_ms_parse.h)
// cuts it and the analyzer (cs_ms_analyze.h) and the spell editor read it.
//
// What a token carries besides its type and line:
//
//   type                 data_int                         data_float  text
//   INSTRUCTION          the opcode                       -           empty
//   INT                  the value                        -           empty
//   FLOAT                -1                               the value   empty
//   STRING               index of its symbol-table entry  -           the literal's content
//   KEYWORD_UNRESOLVED   index of its symbol-table entry  -           the (multi-word) name
//   anything else        -1                               -           empty
//
// Serialized form (little-endian, appended to a byte array):
//
//   int32    type
//   int32    line
//   int32    data_int
//   4 bytes  data_float     the float's bits
//   MString  text           int32 length, then length + 1 bytes when length > 0
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

struct InstructionSet;

// --- Token types ---------------------------------------------------------------

#define TOKEN_TYPE_INSTRUCTION 1         // a (multi-word) name equal to an instruction's
#define TOKEN_TYPE_INT 2
#define TOKEN_TYPE_FLOAT 3               // a number with a fractional part
#define TOKEN_TYPE_STRING 4
#define TOKEN_TYPE_SEMICOLON 5
#define TOKEN_TYPE_COLON 6
#define TOKEN_TYPE_EQUAL_SIGN 7
#define TOKEN_TYPE_COMMA 8
#define TOKEN_TYPE_LEFT_PARENTHESIS 9
#define TOKEN_TYPE_RIGHT_PARENTHESIS 10
#define TOKEN_TYPE_LEFT_ACCOLADE 11
#define TOKEN_TYPE_RIGHT_ACCOLADE 12
#define TOKEN_TYPE_MINUS_SIGN 13
#define TOKEN_TYPE_DOT 14
#define TOKEN_TYPE_GREATER_THAN_SIGN 15
#define TOKEN_TYPE_UNDERSCORE 16         // "_" at the start of a word
#define TOKEN_TYPE_KEYWORD_OBJECT 17
#define TOKEN_TYPE_KEYWORD_GLOBAL 18
#define TOKEN_TYPE_KEYWORD_SCRIPT 19
#define TOKEN_TYPE_KEYWORD_TYPE 20
#define TOKEN_TYPE_KEYWORD_UNRESOLVED 21  // an identifier, possibly of several words

#define TOKEN_TYPE_KEYWORD_FIRST TOKEN_TYPE_KEYWORD_OBJECT
#define TOKEN_TYPE_KEYWORD_LAST TOKEN_TYPE_KEYWORD_TYPE

struct token_t {
    int32_t type;        // TOKEN_TYPE_*
    int32_t line;        // source line, from 1
    int32_t data_int;    // see the table above
    float data_float;    // FLOAT: the value
    MString text;        // KEYWORD_UNRESOLVED: the name; STRING: the content
};

// --- Record operations -----------------------------------------------------------

// Empties text only; the numbers are the caller's to set.
void token_tInit( token_t *token );
void token_tDestroy( token_t *token );
int32_t token_tSerialize( const token_t *token, MArray *bytes );
// Does not set *valid first; short input clears it and still returns 0.
int32_t token_tDeserialize( token_t *token, const MArray *bytes, int32_t *cursor, bool *valid );
// The four numbers, and a deep copy of text. 0/1.
int32_t token_tCopy( token_t *target, const token_t *source );
// The four numbers equal and the texts of equal length and bytes.
bool token_tIsEqual( const token_t *a, const token_t *b );
// sizeof( token_t ) plus text's buffer.
int32_t token_tMemorySize( const token_t *token );

// Type operations in slot order (constructor succeeds, no dumper).
extern const ClassMethods token_t_class_methods;

// An empty array of token_t. Always 0.
int32_t TokenArrayCreate( MArray *tokens );

// --- Keywords --------------------------------------------------------------------

// TOKEN_TYPE_KEYWORD_OBJECT .. _TYPE for an exact match of the whole word
// ("object", "global", "script", "type"), else 0.
int32_t TokenKeywordType( const char *word );
// The keyword's text for a keyword token type (17 .. 20); fatal otherwise.
const char *TokenKeywordText( int32_t type );

// --- Dumps -----------------------------------------------------------------------

// What ShowTokenQueue prints for a token type: "INSTRUCTION", "INT    ", ";",
// "object", "UNRESOLVED" and so on; "?" for a value outside the table.
const char *TokenTypeDumpWord( int32_t type );
// Writes the token list to a new file, one line per token:
//   "%3d : INSTRUCTION %d %s"   index, opcode, the instruction's name
//   "%3d : INT     %d"
//   "%3d : FLOAT   %f"
//   "%3d : STRING  (%d) \"%s\""   and the same with UNRESOLVED
//   "%3d : %s"                  the dump word of every other type
// A file problem leaves "Error while writing to file '%s'." (or the stream's
// own message) in error_message and stops; returns 0 then. Non-zero only for
// an internal failure.
int32_t ShowTokenQueue( const InstructionSet *instruction_set, const MString *file_path, const MArray *tokens,
                        MString *error_message );
