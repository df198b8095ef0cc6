// Tokens of Sigilcode source: the record, the keyword table and the token dump.
#include "cs_ms_token.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_symbol.h"
#include "cs_mstream.h"

static const error_module_t error_module[] = { "common\\cs_ms_token.cpp" };

// --- Float bits --------------------------------------------------------------------

// Tokens compare floats by bits, so a NaN literal equals its copy.
static uint32_t FloatBits( float value )
{
    uint32_t bits;
    memcpy( &bits, &value, 4 );
    return bits;
}

// --- Record operations -------------------------------------------------------------

void token_tInit( token_t *token )
{
    M_ASSERT( token != NULL );
    MStringInit( &token->text );
}

void token_tDestroy( token_t *token )
{
    M_ASSERT( token != NULL );
    MStringDestroy( &token->text );
}

int32_t token_tSerialize( const token_t *token, MArray *bytes )
{
    M_ASSERT( token != NULL && bytes != NULL );
    if ( MArrayUint8AppendInt32( bytes, token->type ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, token->line ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, token->data_int ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, token->data_float ) != SUCCESS ||
         MStringSerialize( &token->text, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t token_tDeserialize( token_t *token, const MArray *bytes, int32_t *cursor, bool *valid )
{
    M_ASSERT( token != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    int32_t type = 0;
    int32_t line = 0;
    int32_t data_int = 0;
    float data_float = 0.0f;
    // The fixed fields are read whatever flag comes in (the string reader
    // below sets it afresh), so they answer to a flag of their own.
    bool read = true;
    if ( !MArrayUint8ReadInt32( bytes, cursor, &read, &type ) || !MArrayUint8ReadInt32( bytes, cursor, &read, &line ) ||
         !MArrayUint8ReadInt32( bytes, cursor, &read, &data_int ) ||
         !MArrayUint8ReadFloat( bytes, cursor, &read, &data_float ) ) {
        *valid = false;
        return SUCCESS;
    }
    token->type = type;
    token->line = line;
    token->data_int = data_int;
    token->data_float = data_float;
    if ( MStringDeserialize( &token->text, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t token_tCopy( token_t *target, const token_t *source )
{
    M_ASSERT( target != NULL && source != NULL );
    if ( target == source ) {
        return SUCCESS;
    }
    target->type = source->type;
    target->line = source->line;
    target->data_int = source->data_int;
    target->data_float = source->data_float;
    if ( MStringCopy( &target->text, &source->text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool token_tIsEqual( const token_t *a, const token_t *b )
{
    M_ASSERT( a != NULL && b != NULL );
    // The float is compared by its bits, so a NaN read back from a stored
    // token still equals itself.
    return a->type == b->type && a->line == b->line && a->data_int == b->data_int &&
           FloatBits( a->data_float ) == FloatBits( b->data_float ) && MStringIsEqual( &a->text, &b->text );
}

int32_t token_tMemorySize( const token_t *token )
{
    M_ASSERT( token != NULL );
    return (int32_t)sizeof( token_t ) - (int32_t)sizeof( MString ) + MStringMemorySize( &token->text );
}

const ClassMethods token_t_class_methods = {
    CLASS_METHOD( initializer, token_tInit ),
    CLASS_METHOD( constructor, ClassMethodSucceed ),
    CLASS_METHOD( destructor, token_tDestroy ),
    CLASS_METHOD( serializer, token_tSerialize ),
    CLASS_METHOD( deserializer, token_tDeserialize ),
    CLASS_METHOD( copy_operator, token_tCopy ),
    NULL,
    CLASS_METHOD( comparator, token_tIsEqual ),
    CLASS_METHOD( memory_size, token_tMemorySize ),
};

int32_t TokenArrayCreate( MArray *tokens )
{
    return MArrayCreate( tokens, (int32_t)sizeof( token_t ), &token_t_class_methods );
}

// --- Keywords ----------------------------------------------------------------------

// Four 7-byte slots; the keyword of token type t sits in slot t - 17.
static const char token_keywords[ 4 ][ 7 ] = { "object", "global", "script", "type" };

int32_t TokenKeywordType( const char *word )
{
    M_ASSERT( word != NULL );
    // The four keywords start with four different letters, so the first
    // letter picks the one slot worth comparing: every name of a text comes
    // through here.
    int32_t slot;
    switch ( word[ 0 ] ) {
    case 'o': slot = 0; break;
    case 'g': slot = 1; break;
    case 's': slot = 2; break;
    case 't': slot = 3; break;
    default: return 0;
    }
    return strcmp( word, token_keywords[ slot ] ) == 0 ? TOKEN_TYPE_KEYWORD_FIRST + slot : 0;
}

const char *TokenKeywordText( int32_t type )
{
    M_ASSERT( type >= TOKEN_TYPE_KEYWORD_FIRST && type <= TOKEN_TYPE_KEYWORD_LAST );
    return token_keywords[ type - TOKEN_TYPE_KEYWORD_FIRST ];
}

// --- Dumps -------------------------------------------------------------------------

const char *TokenTypeDumpWord( int32_t type )
{
    static const char *const words[] = {
        "?",           "INSTRUCTION", "INT    ", "FLOAT  ", "STRING ", ";",      ":",      "=",
        ",",           "(",           ")",       "{",       "}",       "-",      ".",      ">",
        "_",           "object",      "global",  "script",  "type",    "UNRESOLVED",
    };
    if ( type < 1 || type > TOKEN_TYPE_KEYWORD_UNRESOLVED ) {
        return words[ 0 ];
    }
    return words[ type ];
}

static int32_t ShowOneToken( MStream *stream, const InstructionSet *instruction_set, int32_t index,
                             const token_t *token, MString *error_message )
{
    const char *word = TokenTypeDumpWord( token->type );
    switch ( token->type ) {
    case TOKEN_TYPE_INSTRUCTION: {
        // The dump is a diagnostic: a token whose opcode the set does not hold
        // (a hand-made list) shows no name rather than stopping the dump.
        const char *name = "";
        if ( instruction_set != NULL && token->data_int >= 0 &&
             token->data_int < InstructionSetInstructionCount( instruction_set ) ) {
            name = MStringText( &InstructionSetGetDescription( instruction_set, token->data_int )->name );
        }
        return MStreamWritePrintf( stream, error_message, "%3d : %s %d %s\n", index, word, token->data_int, name );
    }
    case TOKEN_TYPE_INT:
        return MStreamWritePrintf( stream, error_message, "%3d : %s %d\n", index, word, token->data_int );
    case TOKEN_TYPE_FLOAT:
        return MStreamWritePrintf( stream, error_message, "%3d : %s %f\n", index, word, (double)token->data_float );
    case TOKEN_TYPE_STRING:
    case TOKEN_TYPE_KEYWORD_UNRESOLVED:
        return MStreamWritePrintf( stream, error_message, "%3d : %s (%d) \"%s\"\n", index, word, token->data_int,
                                   MStringText( &token->text ) );
    default:
        return MStreamWritePrintf( stream, error_message, "%3d : %s\n", index, word );
    }
}

int32_t ShowTokenQueue( const InstructionSet *instruction_set, const MString *file_path, const MArray *tokens,
                        MString *error_message )
{
    M_ASSERT( file_path != NULL && tokens != NULL && error_message != NULL );
    MStream stream;
    MStreamInit( &stream );
    const int32_t errors_before = error_message->len;
    if ( MStreamOpenFile( &stream, file_path, MFILE_ACCESS_TYPE_WRITE_NEW, error_message ) != SUCCESS ) {
        MStreamDestroy( &stream );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( stream.type == STREAM_TYPE_CLOSED ) {
        MStreamDestroy( &stream );
        return SUCCESS;
    }
    for ( int32_t i = 0; i < tokens->nb_elements; i++ ) {
        if ( ShowOneToken( &stream, instruction_set, i, &MARRAY_AT( tokens, token_t, i ), error_message ) !=
             SUCCESS ) {
            MStreamDiscard( &stream );
            MStreamDestroy( &stream );
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( error_message->len != errors_before ) {
            // A failed write leaves a partial file that would mislead whoever
            // reads the dump: drop it.
            MStreamDiscard( &stream );
            MStreamDestroy( &stream );
            return SUCCESS;
        }
    }
    if ( MStreamClose( &stream, error_message ) != SUCCESS ) {
        MStreamDestroy( &stream );
        ERROR_PUSH_TRACE();
        return 1;
    }
    MStreamDestroy( &stream );
    return SUCCESS;
}
