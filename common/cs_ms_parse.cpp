// The Sigilcode tokenizer: a byte-by-byte scanner with one byte of look-ahead
// (CR followed by LF), fixed word and string buffers, and the merge step that
// builds multi-word names and recognises instruction names.
//
// The scan is the first cost of every compile, so it is built for long texts:
// byte classes come from a table, runs of blanks, word letters, string bytes
// and comment bytes are taken in tight loops, a name is held back until it is
// whole (copied once, not grown word by word), and whole names are looked up
// in a hash index of the instruction names instead of a walk over the set.
// The merge step as a function of its own (SymbolTableAppendOrMergeToken)
// stays for callers that add tokens one by one.
#include "cs_ms_parse.h"

#include <cstring>

#include "cs_error.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_symbol.h"

static const error_module_t error_module[] = { "common\\cs_ms_parse.cpp" };

#define PARSE_ERROR_101 \
    "Parser error 101: invalid escape sequence within a string (only '\\\\' and '\\\"' are allowed)"
#define PARSE_ERROR_102 "Parser error 102: invalid character"
#define PARSE_ERROR_103 "Parser error 103: unexpected end of file within a string"
#define PARSE_ERROR_104 "Parser error 104: tabulation (character 0x00000009) is not allowed"
#define PARSE_ERROR_105 "Parser error 105: unexpected new line within a string"
#define PARSE_ERROR_106 "Parser error 106: token is too long"
#define PARSE_ERROR_107 "Parser error 107: unexpected character"
#define PARSE_ERROR_108 "Parser error 108: multi-word token is too long"
#define PARSE_ERROR_109 "Parser error 109: second dot in a number"
#define PARSE_ERROR_110 "Parser error 110: fractional part is too large"
#define PARSE_ERROR_111 "Parser error 111: integer part is too large"
#define PARSE_ERROR_112 "Parser error 112: unauthorized reserved keyword"
#define PARSE_ERROR_113 "Parser error 113: string is too long"

// The largest integer part that can still take one more digit: the biggest
// integer literal is therefore 2,147,483,639, a little short of INT32_MAX.
#define PARSE_INTEGER_GROW_MAX 214748363
// The most tokens room is made for before a scan (2 MB of token records).
#define PARSE_TOKEN_RESERVE_MAX 65536
// The largest divisor that can still take one more fractional digit: nine.
#define PARSE_FRACTION_DIVISOR_GROW_MAX 100000000

static int32_t WriteMessage( MString *error_message, const char *text )
{
    if ( MStringCopyChars( error_message, text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Symbol-table entries and the merge step ---------------------------------------

int32_t SymbolTableAddKeywordToUnresolvedList( SymbolTable *symbol_table, const char *name, int32_t length,
                                               int32_t supertype, int32_t *index )
{
    M_ASSERT( symbol_table != NULL && name != NULL && index != NULL && length >= 0 );
    M_ASSERT( supertype == SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER || supertype == SYMBOL_ENTRY_SUPERTYPE_STRING );
    MArray *table = &symbol_table->table;
    if ( MArrayAppendEmpty( table ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    symbol_t *entry = &MARRAY_AT( table, symbol_t, table->nb_elements - 1 );
    entry->supertype = supertype;
    if ( length > 0 && StringCopy2( &entry->name, name, (uint32_t)length + 1, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *index = table->nb_elements - 1;
    return SUCCESS;
}

static bool TokenIsKeyword( int32_t type )
{
    return type >= TOKEN_TYPE_KEYWORD_FIRST && type <= TOKEN_TYPE_KEYWORD_LAST;
}

// Appends N's text as the next word of L's name. The name's entry is the
// last one of the table: nothing is appended between a name and the token
// that follows it.
static int32_t MergeIntoLastName( const InstructionSet *instruction_set, SymbolTable *symbol_table, token_t *last,
                                  const token_t *new_token, const char *text, int32_t length,
                                  MString *error_message )
{
    MArray *table = &symbol_table->table;
    if ( last->type == TOKEN_TYPE_INT ) {
        char digits[ 16 ];
        const int32_t count = snprintf( digits, sizeof( digits ), "%d", last->data_int );
        int32_t index = -1;
        if ( SymbolTableAddKeywordToUnresolvedList( symbol_table, digits, count, SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER,
                                                    &index ) != SUCCESS ||
             MStringCopyChars( &last->text, digits ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        last->type = TOKEN_TYPE_KEYWORD_UNRESOLVED;
        last->data_int = index;
        last->data_float = 0.0f;
    }
    M_ASSERT( last->data_int == table->nb_elements - 1 );
    symbol_t *entry = &MARRAY_AT( table, symbol_t, last->data_int );
    M_ASSERT( entry->supertype == SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER );

    char digits[ 16 ];
    const char *word = text;
    int32_t word_length = length;
    switch ( new_token->type ) {
    case TOKEN_TYPE_INT:
        word_length = snprintf( digits, sizeof( digits ), "%d", new_token->data_int );
        word = digits;
        break;
    case TOKEN_TYPE_INSTRUCTION: {
        const MString *name = &InstructionSetGetDescription( instruction_set, new_token->data_int )->name;
        word = MStringText( name );
        word_length = name->len;
        break;
    }
    case TOKEN_TYPE_KEYWORD_UNRESOLVED:
        break;
    default:
        word = TokenKeywordText( new_token->type );
        word_length = (int32_t)strlen( word );
        break;
    }
    if ( entry->name.len + 1 + word_length > PARSE_MULTI_WORD_LENGTH_MAX ) {
        if ( WriteMessage( error_message, PARSE_ERROR_108 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( MStringAppendChars( &entry->name, " " ) != SUCCESS ||
         MStringAppendCharsN( &entry->name, word, word_length ) != SUCCESS ||
         MStringCopy( &last->text, &entry->name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t SymbolTableAppendOrMergeToken( const InstructionSet *instruction_set, SymbolTable *symbol_table,
                                       MArray *tokens, const token_t *new_token, const char *text, int32_t length,
                                       MString *error_message )
{
    M_ASSERT( symbol_table != NULL && tokens != NULL && new_token != NULL && error_message != NULL );
    MArray *table = &symbol_table->table;
    const int32_t type = new_token->type;
    if ( tokens->nb_elements > 0 ) {
        token_t *last = &MARRAY_AT( tokens, token_t, tokens->nb_elements - 1 );
        const bool last_is_word = last->type == TOKEN_TYPE_KEYWORD_UNRESOLVED || last->type == TOKEN_TYPE_INT;
        const bool new_is_word = type == TOKEN_TYPE_KEYWORD_UNRESOLVED || type == TOKEN_TYPE_INSTRUCTION ||
                                 type == TOKEN_TYPE_INT || TokenIsKeyword( type );
        if ( last_is_word && new_is_word ) {
            if ( MergeIntoLastName( instruction_set, symbol_table, last, new_token, text, length, error_message ) !=
                 SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
        // A name ends here: only now is it whole, so only now can it be
        // compared with the instruction names.
        if ( last->type == TOKEN_TYPE_KEYWORD_UNRESOLVED ) {
            const int32_t opcode = InstructionSetFindInstruction( instruction_set, &last->text );
            if ( opcode >= 0 ) {
                M_ASSERT( last->data_int == table->nb_elements - 1 );
                MArrayTruncate( table, last->data_int );
                last->type = TOKEN_TYPE_INSTRUCTION;
                last->data_int = opcode;
                MStringEmpty( &last->text );
            }
        }
    }

    int32_t index = -1;
    if ( type == TOKEN_TYPE_KEYWORD_UNRESOLVED || type == TOKEN_TYPE_STRING ) {
        const int32_t supertype =
            type == TOKEN_TYPE_STRING ? SYMBOL_ENTRY_SUPERTYPE_STRING : SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER;
        if ( SymbolTableAddKeywordToUnresolvedList( symbol_table, text, length, supertype, &index ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( MArrayAppendEmpty( tokens ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    token_t *token = &MARRAY_AT( tokens, token_t, tokens->nb_elements - 1 );
    token->type = type;
    token->line = new_token->line;
    token->data_int = new_token->data_int;
    token->data_float = new_token->data_float;
    if ( index >= 0 ) {
        token->data_int = index;
        if ( length > 0 && StringCopy2( &token->text, text, (uint32_t)length + 1, false ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- Numbers -----------------------------------------------------------------------

int32_t RecognizeNumber( const char *digits, token_t *token, MString *error_message )
{
    M_ASSERT( digits != NULL && token != NULL && error_message != NULL );
    int32_t value = 0;
    const char *p = digits;
    for ( ; *p >= '0' && *p <= '9'; p++ ) {
        if ( value > PARSE_INTEGER_GROW_MAX ) {
            if ( WriteMessage( error_message, PARSE_ERROR_111 ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
        value = value * 10 + ( *p - '0' );
    }
    if ( *p != '.' ) {
        M_ASSERT( *p == '\0' );
        token->type = TOKEN_TYPE_INT;
        token->data_int = value;
        token->data_float = 0.0f;
        return SUCCESS;
    }
    int32_t fraction = 0;
    int32_t divisor = 1;
    for ( p++; *p != '\0'; p++ ) {
        M_ASSERT( *p >= '0' && *p <= '9' );
        if ( divisor > PARSE_FRACTION_DIVISOR_GROW_MAX ) {
            if ( WriteMessage( error_message, PARSE_ERROR_110 ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
        fraction = fraction * 10 + ( *p - '0' );
        divisor *= 10;
    }
    token->type = TOKEN_TYPE_FLOAT;
    token->data_int = -1;
    token->data_float = (float)( (double)fraction / (double)divisor + (double)value );
    return SUCCESS;
}

// --- The instruction-name index -----------------------------------------------------

void ParseInstructionIndexInit( parse_instruction_index_t *index, const InstructionSet *instruction_set )
{
    M_ASSERT( index != NULL );
    index->instruction_set = instruction_set;
    NameTableInit( &index->names );
    memset( index->lengths, 0, sizeof( index->lengths ) );
    index->built = false;
}

void ParseInstructionIndexDestroy( parse_instruction_index_t *index )
{
    M_ASSERT( index != NULL );
    NameTableDestroy( &index->names );
    index->built = false;
}

// Opcodes go in rising order and a name already present keeps its opcode:
// two instructions of one name give the lower one, as the set's own search
// does. An unnamed opcode is left out: no name token is empty.
static int32_t ParseInstructionIndexBuild( parse_instruction_index_t *index )
{
    index->built = true;
    const int32_t count = index->instruction_set != NULL ? InstructionSetInstructionCount( index->instruction_set ) : 0;
    for ( int32_t opcode = 0; opcode < count; opcode++ ) {
        const MString *name = &InstructionSetGetDescription( index->instruction_set, opcode )->name;
        const char *chars = MStringText( name );
        // A name longer than a multi-word name can be is never asked for.
        if ( name->len == 0 || name->len > PARSE_MULTI_WORD_LENGTH_MAX ||
             NameTableFind( &index->names, chars, name->len ) != NULL ) {
            continue;
        }
        index->lengths[ name->len / 8 ] |= (uint8_t)( 1u << ( name->len % 8 ) );
        if ( NameTableAdd( &index->names, chars, name->len, opcode, NULL ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t ParseInstructionIndexFind( parse_instruction_index_t *index, const char *chars, int32_t length,
                                   int32_t *opcode )
{
    M_ASSERT( index != NULL && opcode != NULL && length >= 0 && ( chars != NULL || length == 0 ) );
    *opcode = -1;
    // Built on the first name that asks, so a text without names (or a
    // host without an instruction set) pays nothing.
    if ( !index->built && ParseInstructionIndexBuild( index ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Most names of a text (x, counter, my spell) have a length that no
    // instruction name has, and are turned away before any hashing.
    if ( length > PARSE_MULTI_WORD_LENGTH_MAX || ( index->lengths[ length / 8 ] & ( 1u << ( length % 8 ) ) ) == 0 ) {
        return SUCCESS;
    }
    const NameTableSlot *slot = NameTableFind( &index->names, chars, length );
    if ( slot != NULL ) {
        *opcode = slot->value;
    }
    return SUCCESS;
}

// --- The scanner -------------------------------------------------------------------

enum {
    CLASS_END,
    CLASS_BLANK,
    CLASS_PUNCTUATION,
    CLASS_QUOTE,
    CLASS_LETTER,
    CLASS_DIGIT,
    CLASS_DOT,
    CLASS_NEWLINE,
    CLASS_HASH,
    CLASS_OTHER,
    CLASS_TAB,
    CLASS_INVALID,
};

enum {
    STATE_NEUTRAL,
    STATE_COMMENT,
    STATE_STRING,
    STATE_ESCAPE,
    STATE_WORD,
    STATE_NUMBER,
};

static constexpr int32_t PunctuationType( uint8_t c )
{
    switch ( c ) {
    case ',': return TOKEN_TYPE_COMMA;
    case '=': return TOKEN_TYPE_EQUAL_SIGN;
    case ';': return TOKEN_TYPE_SEMICOLON;
    case ':': return TOKEN_TYPE_COLON;
    case '(': return TOKEN_TYPE_LEFT_PARENTHESIS;
    case ')': return TOKEN_TYPE_RIGHT_PARENTHESIS;
    case '{': return TOKEN_TYPE_LEFT_ACCOLADE;
    case '}': return TOKEN_TYPE_RIGHT_ACCOLADE;
    case '-': return TOKEN_TYPE_MINUS_SIGN;
    case '>': return TOKEN_TYPE_GREATER_THAN_SIGN;
    default: return 0;
    }
}

static constexpr uint8_t Classify( uint8_t c )
{
    if ( c == '\t' ) {
        return CLASS_TAB;
    }
    if ( c == '\n' || c == '\r' ) {
        return CLASS_NEWLINE;
    }
    if ( c < 0x20 || c == 0xFF ) {
        return CLASS_INVALID;
    }
    if ( c == ' ' ) {
        return CLASS_BLANK;
    }
    if ( PunctuationType( c ) != 0 ) {
        return CLASS_PUNCTUATION;
    }
    if ( c == '"' ) {
        return CLASS_QUOTE;
    }
    if ( ( c >= 'a' && c <= 'z' ) || ( c >= 'A' && c <= 'Z' ) || c == '_' ) {
        return CLASS_LETTER;
    }
    if ( c >= '0' && c <= '9' ) {
        return CLASS_DIGIT;
    }
    if ( c == '.' ) {
        return CLASS_DOT;
    }
    if ( c == '#' ) {
        return CLASS_HASH;
    }
    return CLASS_OTHER;
}

// Byte classes and the lower-case folding of names, one table look-up per
// byte instead of a chain of comparisons.
struct byte_tables_t {
    uint8_t classes[ 256 ];
    uint8_t lower[ 256 ];
};

static constexpr byte_tables_t MakeByteTables()
{
    byte_tables_t tables{};
    for ( int32_t c = 0; c < 256; c++ ) {
        tables.classes[ c ] = Classify( (uint8_t)c );
        tables.lower[ c ] = (uint8_t)( c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c );
    }
    return tables;
}

static constexpr byte_tables_t byte_tables = MakeByteTables();

// What the scanner holds back: the last token while it may still grow into a
// multi-word name (a name, or a number that a following word would turn into
// one). It reaches the token array and the symbol table only once it is
// whole, so a name of several words is copied once instead of being grown
// word by word. Nothing else is appended while it is held, so the entry it
// gets is the one it would have had all along.
#define PENDING_NONE 0

struct scanner_t {
    const InstructionSet *instruction_set;
    SymbolTable *symbol_table;
    MArray *tokens;
    MString *error_message;
    uint8_t allow_reserved;
    int32_t line;
    char word[ PARSE_WORD_LENGTH_MAX + 1 ];    // a word or number and its NUL
    int32_t word_length;
    int32_t dot_position;                      // text offset of a number's dot; -1 none
    char string[ PARSE_STRING_LENGTH_MAX + 1 ];
    int32_t string_length;
    int32_t pending_type;                      // PENDING_NONE, TOKEN_TYPE_INT or _KEYWORD_UNRESOLVED
    int32_t pending_line;
    int32_t pending_value;                     // INT: the value
    char pending_name[ PARSE_MULTI_WORD_LENGTH_MAX + 1 ];
    int32_t pending_length;
    parse_instruction_index_t index;
};

// The text "%d" gives for a value, without the cost of a formatted print:
// a name like "spell 12" is made of one for every call that names it. Writes
// at most 11 characters and a NUL; returns the length.
static int32_t FormatDecimal( int32_t value, char *out )
{
    char reversed[ 12 ];
    int32_t count = 0;
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    do {
        reversed[ count++ ] = (char)( '0' + magnitude % 10 );
        magnitude /= 10;
    } while ( magnitude != 0 );
    int32_t length = 0;
    if ( value < 0 ) {
        out[ length++ ] = '-';
    }
    while ( count > 0 ) {
        out[ length++ ] = reversed[ --count ];
    }
    out[ length ] = '\0';
    return length;
}

// Appends a token with its numbers and, when given, its text.
static int32_t AppendToken( scanner_t *scanner, int32_t type, int32_t line, int32_t data_int, float data_float,
                            const char *text, int32_t length )
{
    // A token is made of numbers and an empty text: placed directly, without
    // the array's per-element steps, once there is room.
    MArray *tokens = scanner->tokens;
    if ( MArrayInsertPrepare( tokens, 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    token_t *token = &MARRAY_AT( tokens, token_t, tokens->nb_elements );
    token_tInit( token );
    tokens->nb_elements++;
    token->type = type;
    token->line = line;
    token->data_int = data_int;
    token->data_float = data_float;
    if ( length > 0 && StringCopy2( &token->text, text, (uint32_t)length + 1, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A name or string literal: its symbol-table entry, then its token.
static int32_t AppendNamed( scanner_t *scanner, int32_t type, int32_t line, const char *text, int32_t length )
{
    const int32_t supertype =
        type == TOKEN_TYPE_STRING ? SYMBOL_ENTRY_SUPERTYPE_STRING : SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER;
    int32_t index = -1;
    if ( SymbolTableAddKeywordToUnresolvedList( scanner->symbol_table, text, length, supertype, &index ) != SUCCESS ||
         AppendToken( scanner, type, line, index, 0.0f, text, length ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Hands the held token over. `ended` tells that a token that is not a word
// follows it: only then is a name whole, and only then is it compared with
// the instruction names (a name that ends the text, or stands before a
// message, stays a name).
static int32_t FlushPending( scanner_t *scanner, bool ended )
{
    const int32_t type = scanner->pending_type;
    scanner->pending_type = PENDING_NONE;
    if ( type == TOKEN_TYPE_INT ) {
        if ( AppendToken( scanner, TOKEN_TYPE_INT, scanner->pending_line, scanner->pending_value, 0.0f, NULL, 0 ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( type != TOKEN_TYPE_KEYWORD_UNRESOLVED ) {
        return SUCCESS;
    }
    int32_t opcode = -1;
    if ( ended && ParseInstructionIndexFind( &scanner->index, scanner->pending_name, scanner->pending_length,
                                             &opcode ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t result;
    if ( opcode >= 0 ) {
        result = AppendToken( scanner, TOKEN_TYPE_INSTRUCTION, scanner->pending_line, opcode, 0.0f, NULL, 0 );
    } else {
        result = AppendNamed( scanner, TOKEN_TYPE_KEYWORD_UNRESOLVED, scanner->pending_line, scanner->pending_name,
                              scanner->pending_length );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// One finished token, by the rule of SymbolTableAppendOrMergeToken: a word
// after a held name or number joins it; anything else first hands the held
// token over.
static int32_t Emit( scanner_t *scanner, int32_t type, int32_t data_int, float data_float, const char *text,
                     int32_t length )
{
    const bool is_word = type == TOKEN_TYPE_KEYWORD_UNRESOLVED || type == TOKEN_TYPE_INT ||
                         ( type >= TOKEN_TYPE_KEYWORD_FIRST && type <= TOKEN_TYPE_KEYWORD_LAST );
    if ( is_word && scanner->pending_type != PENDING_NONE ) {
        if ( scanner->pending_type == TOKEN_TYPE_INT ) {
            // A number followed by a word becomes a name spelled as its value.
            scanner->pending_length = FormatDecimal( scanner->pending_value, scanner->pending_name );
            scanner->pending_type = TOKEN_TYPE_KEYWORD_UNRESOLVED;
        }
        char digits[ 16 ];
        const char *word = text;
        int32_t word_length = length;
        if ( type == TOKEN_TYPE_INT ) {
            word_length = FormatDecimal( data_int, digits );
            word = digits;
        } else if ( type != TOKEN_TYPE_KEYWORD_UNRESOLVED ) {
            word = TokenKeywordText( type );
            word_length = (int32_t)strlen( word );
        }
        if ( scanner->pending_length + 1 + word_length > PARSE_MULTI_WORD_LENGTH_MAX ) {
            if ( WriteMessage( scanner->error_message, PARSE_ERROR_108 ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
        scanner->pending_name[ scanner->pending_length ] = ' ';
        memcpy( scanner->pending_name + scanner->pending_length + 1, word, (size_t)word_length );
        scanner->pending_length += 1 + word_length;
        return SUCCESS;
    }
    if ( FlushPending( scanner, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t result = SUCCESS;
    switch ( type ) {
    case TOKEN_TYPE_KEYWORD_UNRESOLVED:
        M_ASSERT( length > 0 && length <= PARSE_MULTI_WORD_LENGTH_MAX );
        scanner->pending_type = TOKEN_TYPE_KEYWORD_UNRESOLVED;
        scanner->pending_line = scanner->line;
        memcpy( scanner->pending_name, text, (size_t)length );
        scanner->pending_length = length;
        break;
    case TOKEN_TYPE_INT:
        scanner->pending_type = TOKEN_TYPE_INT;
        scanner->pending_line = scanner->line;
        scanner->pending_value = data_int;
        break;
    case TOKEN_TYPE_STRING:
        result = AppendNamed( scanner, TOKEN_TYPE_STRING, scanner->line, text, length );
        break;
    default:
        result = AppendToken( scanner, type, scanner->line, data_int, data_float, NULL, 0 );
        break;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t EmitWord( scanner_t *scanner )
{
    scanner->word[ scanner->word_length ] = '\0';
    if ( !scanner->allow_reserved && scanner->word_length == (int32_t)sizeof( PARSE_RESERVED_INTERACTIVE_NAME ) - 1 &&
         memcmp( scanner->word, PARSE_RESERVED_INTERACTIVE_NAME, (size_t)scanner->word_length ) == 0 ) {
        if ( WriteMessage( scanner->error_message, PARSE_ERROR_112 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Keywords are four to six letters long: most names need no comparison.
    const int32_t keyword =
        scanner->word_length >= 4 && scanner->word_length <= 6 ? TokenKeywordType( scanner->word ) : 0;
    int32_t result;
    if ( keyword != 0 ) {
        result = Emit( scanner, keyword, -1, 0.0f, NULL, 0 );
    } else {
        result = Emit( scanner, TOKEN_TYPE_KEYWORD_UNRESOLVED, -1, 0.0f, scanner->word, scanner->word_length );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The digits in the word buffer (a dot possibly among them) become a number.
static int32_t EmitNumber( scanner_t *scanner )
{
    scanner->word[ scanner->word_length ] = '\0';
    token_t token;
    token.type = 0;
    token.data_int = -1;
    token.data_float = 0.0f;
    if ( RecognizeNumber( scanner->word, &token, scanner->error_message ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( scanner->error_message->len > 0 ) {
        return SUCCESS;
    }
    if ( Emit( scanner, token.type, token.data_int, token.data_float, NULL, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Drops the number's dot and everything after it from the word buffer.
static void CutNumberAtDot( scanner_t *scanner )
{
    const char *dot = (const char *)memchr( scanner->word, '.', (size_t)scanner->word_length );
    M_ASSERT( dot != NULL );
    scanner->word_length = (int32_t)( dot - scanner->word );
}

int32_t SymbolTableParseText( const InstructionSet *instruction_set, SymbolTable *symbol_table, const char *text,
                              int32_t length, MArray *tokens, uint8_t allow_reserved, MString *error_message )
{
    M_ASSERT( symbol_table != NULL && tokens != NULL && error_message != NULL );
    M_ASSERT( tokens->nb_elements == 0 && tokens->element_size == (int32_t)sizeof( token_t ) );
    M_ASSERT( length >= 0 && ( text != NULL || length == 0 ) );
    MStringEmpty( error_message );

    // Words and strings gather in fixed buffers, which is where the length
    // limits come from: the scan allocates nothing but tokens, entries and
    // the index of instruction names.
    scanner_t scanner_record;
    scanner_t *scanner = &scanner_record;
    scanner->instruction_set = instruction_set;
    scanner->symbol_table = symbol_table;
    scanner->tokens = tokens;
    scanner->error_message = error_message;
    scanner->allow_reserved = allow_reserved;
    scanner->line = 1;
    scanner->word_length = 0;
    scanner->dot_position = -1;
    scanner->string_length = 0;
    scanner->pending_type = PENDING_NONE;
    scanner->pending_line = 0;
    scanner->pending_value = 0;
    scanner->pending_length = 0;
    ParseInstructionIndexInit( &scanner->index, instruction_set );
    // Texts run at about one token per five to eight bytes: room for one per
    // eight up front spares a long text a dozen rounds of growing and copying
    // its token list. Capped, so that a huge text of comments asks for no
    // more than a long program would.
    const int32_t expected_tokens = length / 8 + 16;
    if ( MArrayInsertPrepare( tokens, expected_tokens < PARSE_TOKEN_RESERVE_MAX ? expected_tokens
                                                                               : PARSE_TOKEN_RESERVE_MAX ) != SUCCESS ) {
        ParseInstructionIndexDestroy( &scanner->index );
        ERROR_PUSH_TRACE();
        return 1;
    }

    const uint8_t *bytes = (const uint8_t *)text;
    const uint8_t *classes = byte_tables.classes;
    const uint8_t *lower = byte_tables.lower;
    int32_t state = STATE_NEUTRAL;
    int32_t position = 0;
    int32_t result = SUCCESS;
    const char *message = NULL;
    for ( ;; ) {
        // Runs of bytes that change nothing but a buffer are taken in tight
        // loops; the byte that ends a run goes through the full step below.
        if ( state == STATE_WORD ) {
            while ( position < length && scanner->word_length < PARSE_WORD_LENGTH_MAX ) {
                const uint8_t c = bytes[ position ];
                const uint8_t byte_class = classes[ c ];
                if ( byte_class != CLASS_LETTER && byte_class != CLASS_DIGIT ) {
                    break;
                }
                scanner->word[ scanner->word_length++ ] = (char)lower[ c ];
                position++;
            }
        } else if ( state == STATE_NEUTRAL ) {
            // Between tokens: blanks, newlines, punctuation and plain words,
            // the bulk of a text, are handled here whole. Anything else, and
            // a word that ends on a byte that is not a clean separator (an
            // error, or its 251st character), goes through the full step.
            bool stop = false;
            while ( position < length ) {
                const uint8_t c = bytes[ position ];
                const uint8_t byte_class = classes[ c ];
                if ( byte_class == CLASS_BLANK ) {
                    position++;
                } else if ( byte_class == CLASS_NEWLINE ) {
                    position += c == '\r' && position + 1 < length && bytes[ position + 1 ] == '\n' ? 2 : 1;
                    scanner->line++;
                } else if ( byte_class == CLASS_PUNCTUATION ) {
                    result = Emit( scanner, PunctuationType( c ), -1, 0.0f, NULL, 0 );
                    position++;
                    stop = result != SUCCESS || error_message->len > 0;
                    if ( stop ) {
                        break;
                    }
                } else if ( byte_class == CLASS_LETTER && c != '_' ) {
                    int32_t end = position;
                    while ( end < length && end - position < PARSE_WORD_LENGTH_MAX &&
                            ( classes[ bytes[ end ] ] == CLASS_LETTER || classes[ bytes[ end ] ] == CLASS_DIGIT ) ) {
                        scanner->word[ end - position ] = (char)lower[ bytes[ end ] ];
                        end++;
                    }
                    const uint8_t ender = end < length ? classes[ bytes[ end ] ] : (uint8_t)CLASS_END;
                    scanner->word_length = end - position;
                    if ( ender == CLASS_LETTER || ender == CLASS_DIGIT || ender == CLASS_OTHER || ender == CLASS_TAB ||
                         ender == CLASS_INVALID ) {
                        // The full step reports it: the word goes on from here.
                        position = end;
                        state = STATE_WORD;
                        break;
                    }
                    position = end;
                    result = EmitWord( scanner );
                    stop = result != SUCCESS || error_message->len > 0;
                    if ( stop ) {
                        break;
                    }
                } else {
                    break;
                }
            }
            if ( stop ) {
                break;
            }
            if ( state == STATE_WORD ) {
                continue;
            }
        } else if ( state == STATE_STRING ) {
            while ( position < length && scanner->string_length < PARSE_STRING_LENGTH_MAX ) {
                const uint8_t c = bytes[ position ];
                const uint8_t byte_class = classes[ c ];
                if ( byte_class == CLASS_NEWLINE || byte_class == CLASS_TAB || byte_class == CLASS_INVALID ||
                     c == '"' || c == '\\' ) {
                    break;
                }
                scanner->string[ scanner->string_length++ ] = (char)c;
                position++;
            }
        } else if ( state == STATE_COMMENT ) {
            while ( position < length ) {
                const uint8_t byte_class = classes[ bytes[ position ] ];
                if ( byte_class == CLASS_NEWLINE || byte_class == CLASS_TAB || byte_class == CLASS_INVALID ) {
                    break;
                }
                position++;
            }
        }

        uint8_t c = 0;
        int32_t width = 1;
        int32_t byte_class = CLASS_END;
        if ( position < length ) {
            c = bytes[ position ];
            byte_class = classes[ c ];
            if ( c == '\r' && position + 1 < length && bytes[ position + 1 ] == '\n' ) {
                width = 2;
            }
        }
        if ( byte_class == CLASS_TAB ) {
            message = PARSE_ERROR_104;
            break;
        }
        if ( byte_class == CLASS_INVALID ) {
            message = PARSE_ERROR_102;
            break;
        }
        // Names, keywords and instruction names are matched in lower case;
        // strings and comments keep what the player wrote.
        if ( state != STATE_STRING && state != STATE_ESCAPE && state != STATE_COMMENT ) {
            c = lower[ c ];
        }

        bool consume = true;
        switch ( state ) {
        case STATE_NEUTRAL:
            switch ( byte_class ) {
            case CLASS_PUNCTUATION:
                result = Emit( scanner, PunctuationType( c ), -1, 0.0f, NULL, 0 );
                break;
            case CLASS_QUOTE:
                scanner->string_length = 0;
                state = STATE_STRING;
                break;
            case CLASS_HASH:
                state = STATE_COMMENT;
                break;
            case CLASS_DOT:
                result = Emit( scanner, TOKEN_TYPE_DOT, -1, 0.0f, NULL, 0 );
                break;
            case CLASS_DIGIT:
                scanner->word[ 0 ] = (char)c;
                scanner->word_length = 1;
                scanner->dot_position = -1;
                state = STATE_NUMBER;
                break;
            case CLASS_LETTER:
                if ( c == '_' ) {
                    result = Emit( scanner, TOKEN_TYPE_UNDERSCORE, -1, 0.0f, NULL, 0 );
                } else {
                    scanner->word[ 0 ] = (char)c;
                    scanner->word_length = 1;
                    state = STATE_WORD;
                }
                break;
            case CLASS_OTHER:
                message = PARSE_ERROR_107;
                break;
            default:  // blank, newline, end of text
                break;
            }
            break;

        case STATE_COMMENT:
            if ( byte_class == CLASS_NEWLINE || byte_class == CLASS_END ) {
                state = STATE_NEUTRAL;
            }
            break;

        case STATE_STRING:
            if ( byte_class == CLASS_END ) {
                message = PARSE_ERROR_103;
            } else if ( byte_class == CLASS_NEWLINE ) {
                message = PARSE_ERROR_105;
            } else if ( c == '\\' ) {
                state = STATE_ESCAPE;
            } else if ( c == '"' ) {
                result = Emit( scanner, TOKEN_TYPE_STRING, -1, 0.0f, scanner->string, scanner->string_length );
                state = STATE_NEUTRAL;
            } else if ( scanner->string_length >= PARSE_STRING_LENGTH_MAX ) {
                message = PARSE_ERROR_113;
            } else {
                scanner->string[ scanner->string_length++ ] = (char)c;
            }
            break;

        case STATE_ESCAPE:
            if ( byte_class != CLASS_END && ( c == '\\' || c == '"' ) ) {
                if ( scanner->string_length >= PARSE_STRING_LENGTH_MAX ) {
                    message = PARSE_ERROR_113;
                } else {
                    scanner->string[ scanner->string_length++ ] = (char)c;
                    state = STATE_STRING;
                }
            } else {
                message = PARSE_ERROR_101;
            }
            break;

        case STATE_WORD:
            if ( byte_class == CLASS_LETTER || byte_class == CLASS_DIGIT ) {
                if ( scanner->word_length >= PARSE_WORD_LENGTH_MAX ) {
                    message = PARSE_ERROR_106;
                } else {
                    scanner->word[ scanner->word_length++ ] = (char)c;
                }
            } else if ( byte_class == CLASS_OTHER ) {
                message = PARSE_ERROR_107;
            } else {
                result = EmitWord( scanner );
                state = STATE_NEUTRAL;
                consume = false;
            }
            break;

        case STATE_NUMBER:
            if ( byte_class == CLASS_DIGIT ) {
                if ( scanner->word_length >= PARSE_WORD_LENGTH_MAX ) {
                    message = PARSE_ERROR_106;
                } else {
                    scanner->word[ scanner->word_length++ ] = (char)c;
                }
            } else if ( byte_class == CLASS_DOT ) {
                if ( scanner->dot_position >= 0 ) {
                    message = PARSE_ERROR_109;
                } else if ( scanner->word_length >= PARSE_WORD_LENGTH_MAX ) {
                    message = PARSE_ERROR_106;
                } else {
                    scanner->dot_position = position;
                    scanner->word[ scanner->word_length++ ] = '.';
                }
            } else if ( byte_class == CLASS_LETTER && scanner->dot_position < 0 ) {
                // 2nd is a name, not a number followed by one.
                if ( scanner->word_length >= PARSE_WORD_LENGTH_MAX ) {
                    message = PARSE_ERROR_106;
                } else {
                    scanner->word[ scanner->word_length++ ] = (char)c;
                    state = STATE_WORD;
                }
            } else if ( byte_class == CLASS_LETTER ) {
                // 3.x: the number stops before its dot, which is scanned again
                // as a token of its own.
                CutNumberAtDot( scanner );
                result = EmitNumber( scanner );
                position = scanner->dot_position;
                state = STATE_NEUTRAL;
                consume = false;
            } else if ( byte_class == CLASS_OTHER ) {
                message = PARSE_ERROR_107;
            } else {
                consume = false;
                state = STATE_NEUTRAL;
                if ( scanner->dot_position >= 0 && scanner->word[ scanner->word_length - 1 ] == '.' ) {
                    // 3. is the number 3 and a dot.
                    scanner->word_length--;
                    position = scanner->dot_position;
                }
                result = EmitNumber( scanner );
            }
            break;

        default:
            M_ASSERT( false );
        }

        if ( result != SUCCESS || message != NULL || error_message->len > 0 ) {
            break;
        }
        if ( consume ) {
            if ( byte_class == CLASS_END ) {
                break;
            }
            if ( byte_class == CLASS_NEWLINE ) {
                scanner->line++;
            }
            position += width;
        }
    }

    // Whatever the scan stopped on, the token held back joins the others as
    // it stands: the text ended, or a message stopped the scan before
    // anything could end the name.
    if ( result == SUCCESS ) {
        result = FlushPending( scanner, false );
    }
    ParseInstructionIndexDestroy( &scanner->index );
    if ( result == SUCCESS && message != NULL ) {
        result = WriteMessage( error_message, message );
    }
    if ( result == SUCCESS && error_message->len > 0 ) {
        result = MStringInsertPrintf( error_message, 0, "Line %d : ", scanner->line );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
