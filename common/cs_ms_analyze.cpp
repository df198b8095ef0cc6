// The Sigilcode analyzer: grammar checks, code words and symbol marks in one
// pass over a token list. It keeps no state between calls; everything lives in
// an analyzer_t on the stack of the call.
#include "cs_ms_analyze.h"

#include <cstring>

#include "cs_error.h"
#include "cs_managed_var.h"
#include "cs_manifest.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_name_table.h"
#include "cs_ms_symbol.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_vm_type.h"
#include "cs_vm_flow.h"

static const error_module_t error_module[] = { "common\\cs_ms_analyze.cpp" };

// The grammar and type messages. Fail copies one into the parser's error message, and
// AnalyzeProgramIn later puts the line of the token in error_token in front of it.
#define ANALYZE_ERROR_201 "Analyzer error 201: script or global variable expected"
#define ANALYZE_ERROR_202 "Analyzer error 202: too many function parameters in declaration"
#define ANALYZE_ERROR_203 "Analyzer error 203: variable type expected"
#define ANALYZE_ERROR_204 "Analyzer error 204: variable name expected"
#define ANALYZE_ERROR_205 "Analyzer error 205: equal sign expected"
#define ANALYZE_ERROR_206 "Analyzer error 206: int expected"
#define ANALYZE_ERROR_207 "Analyzer error 207: float expected"
#define ANALYZE_ERROR_208 "Analyzer error 208: string expected"
#define ANALYZE_ERROR_209 "Analyzer error 209: script name expected"
#define ANALYZE_ERROR_210 "Analyzer error 210: left parenthesis expected"
#define ANALYZE_ERROR_211 "Analyzer error 211: right parenthesis expected"
#define ANALYZE_ERROR_212 "Analyzer error 212: left accolade expected"
#define ANALYZE_ERROR_213 "Analyzer error 213: unexpected end of script"
#define ANALYZE_ERROR_214 "Analyzer error 214: unexpected end of file"
#define ANALYZE_ERROR_215 "Analyzer error 215: unexpected greater than sign"
#define ANALYZE_ERROR_216 "Analyzer error 216: greater than sign must follow a label name"
#define ANALYZE_ERROR_217 "Analyzer error 217: command directive or variable expected"
#define ANALYZE_ERROR_218 "Analyzer error 218: comma expected"
#define ANALYZE_ERROR_219 "Analyzer error 219: too many instruction parameters"
#define ANALYZE_ERROR_220 "Analyzer error 220: not enough instruction parameters"
#define ANALYZE_ERROR_221 "Analyzer error 221: number expected"
#define ANALYZE_ERROR_222 "Analyzer error 222: syntax error in variable declaration"
#define ANALYZE_ERROR_223 "Analyzer error 223: init value expected"
#define ANALYZE_ERROR_225 "Analyzer error 225: colon expected"
#define ANALYZE_ERROR_226 "Analyzer error 226: unknown pseudo-literal"
#define ANALYZE_ERROR_227 "Analyzer error 227: unknown type name"
#define ANALYZE_ERROR_228 "Analyzer error 228: invalid minus sign before string"
#define ANALYZE_ERROR_229 "Analyzer error 229: label expected"
#define ANALYZE_ERROR_230 "Analyzer error 230: pseudo-literal expected"
#define ANALYZE_ERROR_231 "Analyzer error 231: integer literal out of allowed range"
#define ANALYZE_ERROR_232 "Analyzer error 232: float literal out of allowed range"
#define ANALYZE_ERROR_233 "Analyzer error 233: invalid minus sign before a pseudo-literal"
#define ANALYZE_ERROR_234 "Analyzer error 234: too many script parameters"
#define ANALYZE_ERROR_235 "Analyzer error 235: custom literal not allowed"

// Scope name given, together with GLOBAL_SCOPE_IP, to the definitions of globals and scripts,
// which belong to no script.
MSTRING_LITERAL_DEFINE( analyze_global_scope, "global" );

// Where an error is reported: the token at which the failing construct starts.
#define ANALYZE_AT_END_OF_TEXT -1

// Shared by every analysis function. `parser` receives the code words, symbol marks and any
// message. `core` is only read, for type and named-value lookups together with `parser`. `tokens`
// and `count` are the list being read. `manifest` may be NULL (AnalyzeDirective passes NULL) and
// is used only to turn a script's icon file name into a resource id.
struct analyzer_t {
    const parser_t *core;
    parser_t *parser;
    const MArray *tokens;
    // Copied from tokens->nb_elements when the analysis starts. Every index Tok accepts must lie
    // below it.
    int32_t count;
    const Manifest *manifest;
    int32_t error_token;  // token of the message's line prefix; ANALYZE_AT_END_OF_TEXT
    // Every name given as an argument is asked whether it is a pseudo-literal,
    // and a long text asks about the same few names thousands of times. The
    // answers cannot change during one analysis (no rule declares a type), so
    // each name is looked up once: key = the token's text, data = the
    // pseudo-literal or NULL, value = its type id.
    NameTable pseudo_literals;
};

// What a checked literal turned out to be.
#define LITERAL_INT 1
#define LITERAL_FLOAT 2
#define LITERAL_STRING 3
#define LITERAL_PSEUDO 4

// Filled by ParserCheckLiteralTokenType or VarTokenType2VariableType, then read by
// FlushVarContent. The token keeps the unsigned magnitude, and the minus is applied only when the
// value words are written.
struct literal_t {
    int32_t kind;           // LITERAL_*
    int32_t token;          // the value token
    bool minus;             // a minus sign stood before it
    int32_t custom_type;    // pseudo-literal: the id of the type that holds it
    int64_t custom_value;   // pseudo-literal: its value
};

// --- Small helpers -----------------------------------------------------------------

static const token_t *Tok( const analyzer_t *a, int32_t index )
{
    // ANALYZE_AT_END_OF_TEXT (-1) must never get here. Each caller checks an index against count
    // (see Need) before reading the token.
    M_ASSERT( index >= 0 && index < a->count );
    return &MARRAY_AT( a->tokens, const token_t, index );
}

static int32_t TokType( const analyzer_t *a, int32_t index )
{
    return Tok( a, index )->type;
}

static bool IsName( const analyzer_t *a, int32_t index )
{
    // A name is a token left unresolved by the tokenizer, so an instruction token or a keyword
    // token never counts as one.
    return TokType( a, index ) == TOKEN_TYPE_KEYWORD_UNRESOLVED;
}

static bool Failed( const analyzer_t *a )
{
    // A grammar failure shows only as a non-empty message, never as a return value. Every caller
    // that gets SUCCESS back must test this and stop, or it would go on reading after a refused
    // construct. Non-zero returns are kept for failures of the analysis itself, such as
    // allocation.
    return a->parser->error_message.len > 0;
}

// Writes the message, and remembers where the construct started. Returns 0
// (the message is not a failure) or 1 when the text could not be copied.
static int32_t Fail( analyzer_t *a, int32_t token, const char *message )
{
    // Set before the copy. Callers stop at the first message, so the first failing construct
    // decides both the text and its line.
    a->error_token = token;
    if ( MStringCopyChars( &a->parser->error_message, message ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t CodeLength( const analyzer_t *a )
{
    // Measured in 32-bit words. Code positions taken from it serve as addresses: a script's start,
    // a label's target, a global's value.
    return a->parser->byte_code.nb_elements;
}

static int32_t EmitWord( analyzer_t *a, int32_t word )
{
    // Words are only ever appended, apart from the local count that NewLocalSlot raises in place.
    if ( MArrayAppendInt32( &a->parser->byte_code, word ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The symbol-table entry of a name or string token. The tokenizer made it, so
// its index lies in the table; a hand-made token list that breaks this is our
// own bug.
static symbol_t *TokenSymbol( analyzer_t *a, int32_t token )
{
    const token_t *t = Tok( a, token );
    M_ASSERT( t->type == TOKEN_TYPE_KEYWORD_UNRESOLVED || t->type == TOKEN_TYPE_STRING );
    // For a name or string token, data_int is its index in the parser's symbol table.
    return SymbolTableAt( &a->parser->symbol_table, t->data_int );
}

static void MarkResolved( analyzer_t *a, int32_t token, int32_t symbol_type, int32_t variable_type )
{
    symbol_t *symbol = TokenSymbol( a, token );
    // Only a plain identifier may be marked. It becomes resolved, with the kind and the type
    // given, in place.
    M_ASSERT( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER );
    symbol->supertype = SYMBOL_ENTRY_SUPERTYPE_RESOLVED;
    symbol->symbol_type = symbol_type;
    symbol->variable_type = variable_type;
}

static uint32_t FloatBits( float value )
{
    uint32_t bits;
    // memcpy moves the 32 bits without breaking aliasing rules. The 4 bytes match the uint32_t it
    // is copied into.
    memcpy( &bits, &value, 4 );
    return bits;
}

static float FloatFromBits( uint32_t bits )
{
    float value;
    memcpy( &value, &bits, 4 );
    return value;
}

// The type a variable of this type is stored as: ranges live in their base
// type, everything else in itself.
static int32_t StorageType( const VmType *vm_type )
{
    // Example: a range of integers is stored as its base type, so a variable of it is created like
    // a number. Enumerations and flags types keep their own id.
    if ( vm_type->type == VM_TYPE_RANGE ) {
        return vm_type->base_type;
    }
    return vm_type->type_id;
}

static int32_t CreateOpcode( int32_t storage_type )
{
    // One create opcode per storage kind. Every custom type shares VM_OP_CREATEC, whose value
    // words carry the type id (see FlushVarContent).
    switch ( storage_type ) {
    case VARIABLE_TYPE_NUMBER: return VM_OP_CREATEI;
    case VARIABLE_TYPE_FLOAT: return VM_OP_CREATEF;
    case VARIABLE_TYPE_TEXT: return VM_OP_CREATES;
    default:
        M_ASSERT( VariableTypeIsCustom( storage_type ) );
        return VM_OP_CREATEC;
    }
}

// A named value is stored as the type that holds it, not as the type that was expected. A plain
// integer given to an integer range is stored as a number.
static int32_t StorageTypeOfLiteral( const literal_t *literal )
{
    switch ( literal->kind ) {
    case LITERAL_INT: return VARIABLE_TYPE_NUMBER;
    case LITERAL_FLOAT: return VARIABLE_TYPE_FLOAT;
    case LITERAL_STRING: return VARIABLE_TYPE_TEXT;
    default:
        M_ASSERT( literal->kind == LITERAL_PSEUDO );
        return literal->custom_type;
    }
}

// --- Initial values in code words ----------------------------------------------------

// Writes a text as its length word, then its bytes and a NUL packed four to a
// word in memory order, the last word zero-padded.
static int32_t FlushString( analyzer_t *a, const MString *text, int32_t *words )
{
    // Example: "abc" (n = 3) gives packed = 1, and that one word holds a, b, c and the NUL, so
    // *words = 2. "abcd" (n = 4) gives packed = 2, the second word all zero, so *words = 3. An
    // empty text writes 0 and one zero word.
    const int32_t n = text->len;
    const uint8_t *bytes = (const uint8_t *)MStringText( text );
    if ( EmitWord( a, n ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // n / 4 + 1 always leaves at least one zero byte after the text, which is its NUL.
    const int32_t packed = n / 4 + 1;
    for ( int32_t w = 0; w < packed; w++ ) {
        uint32_t word = 0;
        for ( int32_t b = 0; b < 4; b++ ) {
            const int32_t i = w * 4 + b;
            if ( i < n ) {
                // Byte i of the text lands in bits 8 × (i mod 4) of its word, so the first byte is
                // the word's lowest byte.
                word |= (uint32_t)bytes[ i ] << ( 8 * b );
            }
        }
        if ( EmitWord( a, (int32_t)word ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    *words = 1 + packed;
    return SUCCESS;
}

// Writes the initial value of a variable stored as storage_type. A range
// variable given one of its named values takes the number that the name
// stands for, so the words always match the create instruction.
static int32_t FlushVarContent( analyzer_t *a, int32_t storage_type, const literal_t *literal, int32_t *words )
{
    // *words counts the value words written after the create opcode and slot. addGlobalVar stores
    // it as the variable's size, while EmitCreate does not use it.
    const token_t *t = Tok( a, literal->token );
    int32_t result = SUCCESS;
    *words = 1;
    switch ( storage_type ) {
    case VARIABLE_TYPE_NUMBER:
        if ( literal->kind == LITERAL_PSEUDO ) {
            // An integer range variable given one of its named values gets here as LITERAL_PSEUDO.
            // Its 64-bit value is cut to the single word a number variable holds.
            result = EmitWord( a, (int32_t)CustomValueHighWord( literal->custom_value ) );
        } else {
            M_ASSERT( literal->kind == LITERAL_INT && t->type == TOKEN_TYPE_INT );
            // The token holds the magnitude and the sign comes from the literal: "- 5" writes -5.
            result = EmitWord( a, literal->minus ? -t->data_int : t->data_int );
        }
        break;
    case VARIABLE_TYPE_FLOAT:
        if ( literal->kind == LITERAL_PSEUDO ) {
            result = EmitWord( a, (int32_t)CustomValueHighWord( literal->custom_value ) );
        } else {
            M_ASSERT( literal->kind == LITERAL_FLOAT && t->type == TOKEN_TYPE_FLOAT );
            uint32_t bits = FloatBits( t->data_float );
            if ( literal->minus ) {
                // Negating by flipping the sign bit: 1.5f (bits 0x3FC00000) becomes -1.5f
                // (0xBFC00000), and 0.0f becomes -0.0f.
                bits ^= 0x80000000u;
            }
            result = EmitWord( a, (int32_t)bits );
        }
        break;
    case VARIABLE_TYPE_TEXT:
        // ParserCheckLiteralTokenType and VarTokenType2VariableType have already refused a minus
        // before a string (228), so none can reach here.
        M_ASSERT( literal->kind == LITERAL_STRING && t->type == TOKEN_TYPE_STRING && !literal->minus );
        result = FlushString( a, &t->text, words );
        break;
    default: {
        M_ASSERT( VariableTypeIsCustom( storage_type ) );
        M_ASSERT( literal->kind == LITERAL_PSEUDO && !literal->minus );
        const uint64_t value = (uint64_t)literal->custom_value;
        // Custom layout: the holding type's id, the data length word, then the 64-bit value's high
        // and low halves. The || chain stops at the first word that cannot be appended.
        if ( EmitWord( a, literal->custom_type ) != SUCCESS || EmitWord( a, ANALYZE_CUSTOM_DATA_LENGTH ) != SUCCESS ||
             EmitWord( a, (int32_t)(uint32_t)( value >> 32 ) ) != SUCCESS ||
             EmitWord( a, (int32_t)(uint32_t)value ) != SUCCESS ) {
            result = 1;
        }
        *words = ANALYZE_CUSTOM_VALUE_WORDS;
        break;
    }
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Literals ------------------------------------------------------------------------

// Looks the value token up as a pseudo-literal; fills the literal and sets
// *is_pseudo when it is one. Non-zero only when the answer could not be
// remembered (allocation).
static int32_t FindPseudoLiteral( analyzer_t *a, int32_t token, literal_t *literal, bool *is_pseudo )
{
    *is_pseudo = false;
    // Only names can be named values. Numbers, strings and punctuation answer "not one" without
    // touching the cache.
    const token_t *t = Tok( a, token );
    if ( t->type != TOKEN_TYPE_KEYWORD_UNRESOLVED ) {
        return SUCCESS;
    }
    const char *chars = MStringText( &t->text );
    int32_t type_id = 0;
    const PseudoLiteral *found = NULL;
    // Answers that found nothing are cached too, so a variable name that appears many times is
    // looked up in full only once.
    const NameTableSlot *known = NameTableFind( &a->pseudo_literals, chars, t->text.len );
    if ( known != NULL ) {
        type_id = known->value;
        found = (const PseudoLiteral *)known->data;
    } else {
        // The full lookup runs once per distinct name text in the analysis. type_id stays 0 when
        // nothing is found.
        found = ParserFindPseudoLiteralByName( a->core, a->parser, &t->text, &type_id );
        // The NULL answer is stored as well. A later query about the same text then sees a slot
        // whose data is NULL and reports "not one".
        if ( NameTableAdd( &a->pseudo_literals, chars, t->text.len, type_id, found ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( found == NULL ) {
        return SUCCESS;
    }
    // Only kind, custom_type and custom_value are written. token and minus are left as the caller
    // set them.
    literal->kind = LITERAL_PSEUDO;
    literal->custom_type = type_id;
    literal->custom_value = found->value;
    *is_pseudo = true;
    return SUCCESS;
}

// Checks a declaration's value or an instruction's literal argument against
// the type it must have; `at` is the token the message is reported at. On
// success the literal is filled in.
static int32_t ParserCheckLiteralTokenType( analyzer_t *a, const VmType *vm_type, bool minus, int32_t value_token,
                                            int32_t at, literal_t *literal )
{
    // Returns SUCCESS also when the literal is refused. The message then sits in the parser, and
    // the caller must check Failed.
    const token_t *t = Tok( a, value_token );
    literal->token = value_token;
    literal->minus = minus;
    literal->custom_type = 0;
    literal->custom_value = 0;
    const char *message = NULL;

    // A built-in type demands the exact token kind. kind is set even on a mismatch, but no caller
    // reads it after a message.
    if ( vm_type->type == VM_TYPE_BUILT_IN ) {
        switch ( vm_type->type_id ) {
        case VARIABLE_TYPE_NUMBER:
            if ( t->type != TOKEN_TYPE_INT ) {
                message = ANALYZE_ERROR_206;
            }
            literal->kind = LITERAL_INT;
            break;
        case VARIABLE_TYPE_FLOAT:
            if ( t->type != TOKEN_TYPE_FLOAT ) {
                message = ANALYZE_ERROR_207;
            }
            literal->kind = LITERAL_FLOAT;
            break;
        case VARIABLE_TYPE_TEXT:
            if ( t->type != TOKEN_TYPE_STRING ) {
                message = ANALYZE_ERROR_208;
            } else if ( minus ) {
                message = ANALYZE_ERROR_228;
            }
            literal->kind = LITERAL_STRING;
            break;
        case VARIABLE_TYPE_CUSTOM:
            // A built-in custom or label parameter takes no literal at all. A label must be a
            // name, and a name that is no named value never reaches here (AnalyzeCallParameterList
            // turns it into a reference). So "x" gets 229 only when x happens to be some type's
            // named value.
            message = ANALYZE_ERROR_235;
            break;
        case VARIABLE_TYPE_LABEL:
            message = ANALYZE_ERROR_229;
            break;
        default:
            M_ASSERT( false );
        }
        return message != NULL ? Fail( a, at, message ) : SUCCESS;
    }

    // Bounds are inclusive and checked after the minus. Example: with range_min -5 and range_max
    // 10, "- 7" gives -7 < -5, so 231, while "- 5" passes.
    if ( vm_type->type == VM_TYPE_RANGE && vm_type->base_type == VM_TYPE_RANGE_BASE_INTEGER &&
         t->type == TOKEN_TYPE_INT ) {
        const int32_t value = minus ? -t->data_int : t->data_int;
        literal->kind = LITERAL_INT;
        if ( value < vm_type->range_min || value > vm_type->range_max ) {
            return Fail( a, at, ANALYZE_ERROR_231 );
        }
        return SUCCESS;
    }
    // A float range keeps its bounds as float bit patterns in the int32 fields, so they are reread
    // through FloatFromBits before comparing.
    if ( vm_type->type == VM_TYPE_RANGE && vm_type->base_type == VM_TYPE_RANGE_BASE_FLOAT &&
         t->type == TOKEN_TYPE_FLOAT ) {
        const float value = minus ? -t->data_float : t->data_float;
        literal->kind = LITERAL_FLOAT;
        if ( value < FloatFromBits( (uint32_t)vm_type->range_min ) ||
             value > FloatFromBits( (uint32_t)vm_type->range_max ) ) {
            return Fail( a, at, ANALYZE_ERROR_232 );
        }
        return SUCCESS;
    }
    // Enumerated and flags types, and ranges given something other than a
    // number of their own kind: a named value of any custom type. Its type is
    // deliberately not compared with the expected one.
    if ( minus ) {
        return Fail( a, at, ANALYZE_ERROR_233 );
    }
    // A name the expected type holds itself is that type's value, whatever
    // other types hold the same name first: "water" where a matter is
    // expected is the matter, not the element of the same name.
    const PseudoLiteral *own = t->type == TOKEN_TYPE_KEYWORD_UNRESOLVED
                                   ? VmTypeFindPseudoLiteralByName( vm_type, &t->text )
                                   : NULL;
    if ( own != NULL ) {
        literal->kind = LITERAL_PSEUDO;
        literal->custom_type = vm_type->type_id;
        literal->custom_value = own->value;
        return SUCCESS;
    }
    // Falls back to any type's value of that name. custom_type then becomes that other type, and
    // it is not compared with vm_type.
    bool is_pseudo = false;
    if ( FindPseudoLiteral( a, value_token, literal, &is_pseudo ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( is_pseudo ) {
        return SUCCESS;
    }
    // A name that is no named value gets 226. Anything else, such as a float for an integer range
    // or a string for an enumeration, gets 230.
    if ( t->type == TOKEN_TYPE_KEYWORD_UNRESOLVED ) {
        return Fail( a, at, ANALYZE_ERROR_226 );
    }
    return Fail( a, at, ANALYZE_ERROR_230 );
}

// --- Declarations ----------------------------------------------------------------------

struct declaration_t {
    // The fields are token indices into the analyzed list. vm_type is the declared type found by
    // name.
    int32_t name_token;
    int32_t type_token;
    const VmType *vm_type;
    literal_t value;
};

// declaration-body := name ":" type-name "=" [ "-" ] literal, over tokens
// first .. first + count - 1. Messages are reported at `at`.
static int32_t AnalyzeDeclarationBody( analyzer_t *a, int32_t first, int32_t count, int32_t at,
                                       declaration_t *declaration )
{
    // Five tokens is "x : t = 3" and six is "x : t = - 3". Any other length is refused as a whole
    // before the single tokens are checked.
    if ( count != 5 && count != 6 ) {
        return Fail( a, at, ANALYZE_ERROR_222 );
    }
    // With six tokens the fifth must be the minus, so "x : t = 3 4" also gets 222.
    if ( count == 6 && TokType( a, first + 4 ) != TOKEN_TYPE_MINUS_SIGN ) {
        return Fail( a, at, ANALYZE_ERROR_222 );
    }
    if ( !IsName( a, first ) ) {
        return Fail( a, at, ANALYZE_ERROR_204 );
    }
    if ( TokType( a, first + 1 ) != TOKEN_TYPE_COLON ) {
        return Fail( a, at, ANALYZE_ERROR_225 );
    }
    if ( !IsName( a, first + 2 ) ) {
        return Fail( a, at, ANALYZE_ERROR_203 );
    }
    if ( TokType( a, first + 3 ) != TOKEN_TYPE_EQUAL_SIGN ) {
        return Fail( a, at, ANALYZE_ERROR_205 );
    }
    // The type name is looked up only once the shape is right. An unknown name gets 227 at `at`,
    // not at the type token.
    const VmType *vm_type = ParserFindVmTypeByName( a->core, a->parser, &Tok( a, first + 2 )->text );
    if ( vm_type == NULL ) {
        return Fail( a, at, ANALYZE_ERROR_227 );
    }
    declaration->name_token = first;
    declaration->type_token = first + 2;
    declaration->vm_type = vm_type;
    // The value is always the last token of the body (first + count - 1). The minus is implied by
    // count == 6 alone.
    if ( ParserCheckLiteralTokenType( a, vm_type, count == 6, first + count - 1, at, &declaration->value ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Marks the declaration's type name and, when the value is a named one, the
// value's name as resolved at once: neither is left for the linker.
static void MarkDeclarationResolved( analyzer_t *a, const declaration_t *declaration )
{
    // The type token is resolved to the declared type's id. A named value is resolved to the type
    // that holds it.
    MarkResolved( a, declaration->type_token, SYMBOL_TYPE_TYPE, declaration->vm_type->type_id );
    if ( declaration->value.kind == LITERAL_PSEUDO ) {
        MarkResolved( a, declaration->value.token, SYMBOL_TYPE_PSEUDO_LITERAL, declaration->value.custom_type );
    }
}

// A global keeps only its initial value in the code, where the declaration
// stands; the linker makes its managed variable from it.
static int32_t addGlobalVar( analyzer_t *a, const declaration_t *declaration, int32_t at )
{
    // position is the code length before the value is written, so it is the address of the
    // global's value words. The linker reads the initial value there.
    parser_t *parser = a->parser;
    const int32_t position = CodeLength( a );
    const int32_t storage_type = StorageType( declaration->vm_type );
    int32_t words = 0;
    if ( FlushVarContent( a, storage_type, &declaration->value, &words ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const int32_t name_index = Tok( a, declaration->name_token )->data_int;
    // The global's index is global_var_qty. This call may refuse the definition by writing into
    // error_message and still return SUCCESS, which Failed then catches.
    if ( SymbolTableMarkAsDefinition( &parser->symbol_table, name_index, parser->global_var_qty, words,
                                      SYMBOL_TYPE_VARIABLE, storage_type, analyze_global_scope, GLOBAL_SCOPE_IP,
                                      NULL, position, &parser->error_message ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( Failed( a ) ) {
        // A refused definition is reported at the "global" keyword.
        a->error_token = at;
        return SUCCESS;
    }
    MarkDeclarationResolved( a, declaration );
    // Raised only after an accepted definition, so globals are numbered 0, 1, 2… in text order
    // without gaps.
    parser->global_var_qty++;
    return SUCCESS;
}

// "global" declaration-body ";" starting at token `first` (the keyword).
// *next receives the token after the semicolon.
static int32_t AnalyzeGlobalVarDeclaration( analyzer_t *a, int32_t first, int32_t *next )
{
    // The body ends at the first ";" after the keyword, whatever lies between. A malformed body is
    // then refused by the length and shape checks.
    int32_t semicolon = first + 1;
    while ( semicolon < a->count && TokType( a, semicolon ) != TOKEN_TYPE_SEMICOLON ) {
        semicolon++;
    }
    // No ";" before the end of the list gives 214, reported on the last token's line.
    if ( semicolon >= a->count ) {
        return Fail( a, ANALYZE_AT_END_OF_TEXT, ANALYZE_ERROR_214 );
    }
    declaration_t declaration;
    // Example: "global x : number = 3 ;" with first = 0 puts the semicolon at 6, so count = 5 over
    // tokens 1 .. 5, and messages point at token 0.
    if ( AnalyzeDeclarationBody( a, first + 1, semicolon - first - 1, first, &declaration ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( Failed( a ) ) {
        return SUCCESS;
    }
    if ( addGlobalVar( a, &declaration, first ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *next = semicolon + 1;
    return SUCCESS;
}

// Takes the script's next local slot: raises the local count that "_alloc"
// reserves (the word after the script's start) and gives the slot operand.
static int32_t NewLocalSlot( analyzer_t *a, int32_t script_address, int32_t parameter_count )
{
    // The word at script_address + 1 is the operand of the script's _alloc, written as 0 by
    // AnalyzeScript. script_address must therefore point at a script already started.
    MArray *code = &a->parser->byte_code;
    M_ASSERT( script_address >= 0 && script_address + 1 < code->nb_elements );
    const int32_t j = MARRAY_AT( code, int32_t, script_address + 1 );
    // Raised in place on every local and hidden temporary. This is why AnalyzerStart tells the
    // parser its code changes.
    MARRAY_AT( code, int32_t, script_address + 1 ) = j + 1;
    // Parameters fill stack slots 2 .. parameter_count + 1, so locals follow them. Example: with
    // two parameters the first local is slot 4 and the second slot 5, each ORed with
    // ADDR_IN_STACK.
    return ( parameter_count + 2 + j ) | ADDR_IN_STACK;
}

// Serves both declared locals and the hidden temporaries of literal arguments. It writes the
// create opcode, the slot, then the value words.
static int32_t EmitCreate( analyzer_t *a, int32_t storage_type, const literal_t *literal, int32_t script_address,
                           int32_t parameter_count, int32_t *slot )
{
    *slot = NewLocalSlot( a, script_address, parameter_count );
    int32_t words = 0;
    if ( EmitWord( a, CreateOpcode( storage_type ) ) != SUCCESS || EmitWord( a, *slot ) != SUCCESS ||
         FlushVarContent( a, storage_type, literal, &words ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The local's symbol value is its slot, with no size and no initial value position. Its scope is
// the script given by name and address.
static int32_t addLocalVar( analyzer_t *a, const declaration_t *declaration, const MString *script_name,
                            int32_t script_address, int32_t parameter_count, int32_t at )
{
    parser_t *parser = a->parser;
    const int32_t storage_type = StorageType( declaration->vm_type );
    int32_t slot = 0;
    if ( EmitCreate( a, storage_type, &declaration->value, script_address, parameter_count, &slot ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const int32_t name_index = Tok( a, declaration->name_token )->data_int;
    // As with globals, a refused definition comes back as a message in error_message rather than
    // as a return value.
    if ( SymbolTableMarkAsDefinition( &parser->symbol_table, name_index, slot, -1, SYMBOL_TYPE_VARIABLE,
                                      storage_type, script_name, script_address, NULL, SYMBOL_NO_INIT_VALUE,
                                      &parser->error_message ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( Failed( a ) ) {
        a->error_token = at;
        return SUCCESS;
    }
    MarkDeclarationResolved( a, declaration );
    return SUCCESS;
}

// `terminating` is the ";" of the directive. The body is every token before it, and messages point
// at its first token.
static int32_t AnalyzeVarDeclaration( analyzer_t *a, int32_t first, int32_t terminating,
                                      const MString *script_name, int32_t script_address, int32_t parameter_count )
{
    declaration_t declaration;
    if ( AnalyzeDeclarationBody( a, first, terminating - first, first, &declaration ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( Failed( a ) ) {
        return SUCCESS;
    }
    if ( addLocalVar( a, &declaration, script_name, script_address, parameter_count, first ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Calls -------------------------------------------------------------------------------

// One argument of a call, as the operand it will become.
struct argument_t {
    bool is_name;        // a variable or label reference left for the linker
    int32_t token;       // the name token of a reference
    int32_t slot;        // the hidden temporary of a literal
    int32_t type;        // the parameter's type (instruction) or the argument's (script)
};

// The type a literal gives a script's argument, or a message.
static int32_t VarTokenType2VariableType( analyzer_t *a, bool minus, int32_t value_token, int32_t at,
                                          literal_t *literal, int32_t *type )
{
    // Used for script calls, which have no expected type, so the literal's own kind gives the
    // argument's type. Integers and floats may carry a minus, strings may not, and a named value
    // takes the type that holds it.
    const token_t *t = Tok( a, value_token );
    literal->token = value_token;
    literal->minus = minus;
    literal->custom_type = 0;
    literal->custom_value = 0;
    switch ( t->type ) {
    case TOKEN_TYPE_INT:
        literal->kind = LITERAL_INT;
        *type = VARIABLE_TYPE_NUMBER;
        return SUCCESS;
    case TOKEN_TYPE_FLOAT:
        literal->kind = LITERAL_FLOAT;
        *type = VARIABLE_TYPE_FLOAT;
        return SUCCESS;
    case TOKEN_TYPE_STRING:
        if ( minus ) {
            return Fail( a, at, ANALYZE_ERROR_228 );
        }
        literal->kind = LITERAL_STRING;
        *type = VARIABLE_TYPE_TEXT;
        return SUCCESS;
    default:
        break;
    }
    bool is_pseudo = false;
    if ( FindPseudoLiteral( a, value_token, literal, &is_pseudo ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( is_pseudo ) {
        if ( minus ) {
            return Fail( a, at, ANALYZE_ERROR_233 );
        }
        *type = literal->custom_type;
        return SUCCESS;
    }
    // Reached by a token that is neither a literal nor a name, for example the "," in "f( , 1 )".
    return Fail( a, at, ANALYZE_ERROR_223 );
}

// The arguments between "(" and ")" (tokens first .. end - 1, end being the
// ")"), checked and turned into hidden temporaries or name references.
// `expected` holds the instruction's parameter types, or NULL for a script.
static int32_t AnalyzeCallParameterList( analyzer_t *a, int32_t first, int32_t end, int32_t at,
                                         const int32_t *expected, int32_t expected_count, int32_t script_address,
                                         int32_t parameter_count, argument_t *arguments, int32_t *argument_count )
{
    *argument_count = 0;
    // Walks value, comma, value… with an optional minus before each value. position always points
    // at the next token to read.
    int32_t position = first;
    // "f()" has no argument; "f( x, )" has a second one whose value is the
    // ")", which no check below accepts.
    bool more = position < end;
    while ( more ) {
        const int32_t k = *argument_count;
        // Checked before each argument is read. A two-parameter instruction given "( 1, 2, 3 )"
        // fails at the third value with 219.
        if ( expected != NULL && k >= expected_count ) {
            return Fail( a, at, ANALYZE_ERROR_219 );
        }
        // A script call may pass at most VM_MAX_NB_PARAMS arguments. One more gets 234.
        if ( expected == NULL && k >= VM_MAX_NB_PARAMS ) {
            return Fail( a, at, ANALYZE_ERROR_234 );
        }
        bool minus = false;
        // The minus is consumed here. If the ")" follows at once, as in "f( 1, - )", the result is
        // 221.
        if ( TokType( a, position ) == TOKEN_TYPE_MINUS_SIGN ) {
            minus = true;
            position++;
            if ( position == end ) {
                return Fail( a, at, ANALYZE_ERROR_221 );
            }
        }
        const int32_t value_token = position;
        argument_t *argument = &arguments[ k ];
        argument->is_name = false;
        argument->token = value_token;
        // slot stays -1 for a reference. A literal gets its temporary's slot below.
        argument->slot = -1;

        literal_t probe;
        bool is_pseudo = false;
        // Only is_pseudo is read from probe. A named value thus counts as a literal even where a
        // variable or label was expected.
        if ( FindPseudoLiteral( a, value_token, &probe, &is_pseudo ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // A plain name becomes a reference for the linker. Its type is the instruction's parameter
        // type, or VARIABLE_TYPE_UNKNOWN for a script argument.
        if ( IsName( a, value_token ) && !is_pseudo ) {
            // A minus sign before a variable or a label changes nothing.
            argument->is_name = true;
            argument->type = expected != NULL ? expected[ k ] : VARIABLE_TYPE_UNKNOWN;
        } else {
            literal_t literal;
            if ( expected != NULL ) {
                // The instruction set's parameter type ids must all be known types. The assertion
                // holds the analyzer to that.
                const VmType *vm_type = GetVmTypeByTypeIdWrapper( a->core, a->parser, expected[ k ] );
                M_ASSERT( vm_type != NULL );
                argument->type = expected[ k ];
                if ( ParserCheckLiteralTokenType( a, vm_type, minus, value_token, at, &literal ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
            } else if ( VarTokenType2VariableType( a, minus, value_token, at, &literal, &argument->type ) !=
                        SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            // A refused literal ends the list at once. The message is already written.
            if ( Failed( a ) ) {
                return SUCCESS;
            }
            // Guards a value that is the ")" itself, as after the comma in "f( 1, )".
            if ( value_token == end ) {
                return Fail( a, at, ANALYZE_ERROR_223 );
            }
            // The temporary's storage comes from the literal. Example: 3 given to an integer range
            // parameter is created as a number.
            if ( EmitCreate( a, StorageTypeOfLiteral( &literal ), &literal, script_address, parameter_count,
                             &argument->slot ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            // Only a named value's token is resolved here. A plain number or string token has no
            // identifier to mark.
            if ( literal.kind == LITERAL_PSEUDO ) {
                MarkResolved( a, value_token, SYMBOL_TYPE_PSEUDO_LITERAL, literal.custom_type );
            }
        }
        *argument_count = k + 1;
        // After each value only a "," or the ")" may follow. "f( 1 2 )" gets 218.
        position = value_token + 1;
        more = position < end;
        if ( more ) {
            if ( TokType( a, position ) != TOKEN_TYPE_COMMA ) {
                return Fail( a, at, ANALYZE_ERROR_218 );
            }
            position++;
        }
    }
    // Too few values also fails, once all are read: a two-parameter instruction given "( 1 )" gets
    // 220.
    if ( expected != NULL && *argument_count < expected_count ) {
        return Fail( a, at, ANALYZE_ERROR_220 );
    }
    return SUCCESS;
}

// call := ( instruction | script-name ) [ "(" [ argument { "," argument } ] ")" ],
// tokens first .. terminating - 1.
static int32_t AnalyzeCommandDirective( analyzer_t *a, int32_t first, int32_t terminating,
                                        const MString *script_name, int32_t script_address, int32_t parameter_count )
{
    // Writes an instruction's opcode, or a script call's EXEC header, followed by one operand word
    // per argument. All messages point at the call's first token.
    parser_t *parser = a->parser;
    const int32_t count = terminating - first;
    const token_t *head = Tok( a, first );
    const bool is_instruction = head->type == TOKEN_TYPE_INSTRUCTION;

    int32_t expected[ VM_MAX_NB_PARAMS ] = { 0, 0, 0, 0 };
    int32_t expected_count = 0;
    if ( is_instruction ) {
        M_ASSERT( parser->instruction_set != NULL );
        const Callable *callable = InstructionSetGetDescription( parser->instruction_set, head->data_int );
        // Zero entries are skipped, so the non-zero parameter types are packed at the front of
        // expected in their order.
        for ( int32_t i = 0; i < VM_MAX_NB_PARAMS; i++ ) {
            if ( callable->parameter_types[ i ] != 0 ) {
                expected[ expected_count++ ] = callable->parameter_types[ i ];
            }
        }
    }

    argument_t arguments[ VM_MAX_NB_PARAMS ];
    int32_t argument_count = 0;
    // Anything after the head must be "(" … ")" reaching up to the terminator. Example: "f();" has
    // count 3 and an empty argument range, so it passes no arguments.
    if ( count > 1 ) {
        if ( TokType( a, first + 1 ) != TOKEN_TYPE_LEFT_PARENTHESIS ) {
            return Fail( a, first, ANALYZE_ERROR_210 );
        }
        if ( TokType( a, terminating - 1 ) != TOKEN_TYPE_RIGHT_PARENTHESIS || count == 2 ) {
            return Fail( a, first, ANALYZE_ERROR_211 );
        }
        if ( AnalyzeCallParameterList( a, first + 2, terminating - 1, first, is_instruction ? expected : NULL,
                                       expected_count, script_address, parameter_count, arguments,
                                       &argument_count ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( Failed( a ) ) {
            return SUCCESS;
        }
    } else if ( is_instruction && expected_count > 0 ) {
        return Fail( a, first, ANALYZE_ERROR_210 );
    }

    if ( is_instruction ) {
        if ( EmitWord( a, head->data_int ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } else {
        // The argument types go with the unresolved script reference. Unused entries stay 0.
        int32_t param_types[ SYMBOL_PARAM_TYPES_QTY ];
        memset( param_types, 0, sizeof( param_types ) );
        for ( int32_t k = 0; k < argument_count; k++ ) {
            param_types[ k ] = arguments[ k ].type;
        }
        // target is the address of the -1 placeholder that follows EXEC. Example: with code length
        // 40, EXEC sits at 40 and the placeholder, to be filled by the linker, at 41.
        const int32_t target = CodeLength( a ) + 1;
        if ( EmitWord( a, VM_OP_EXEC ) != SUCCESS || EmitWord( a, -1 ) != SUCCESS ||
             EmitWord( a, argument_count ) != SUCCESS ||
             SymbolTableMarkAsUnresolved( &parser->symbol_table, head->data_int, SYMBOL_TYPE_FUNCTION, -1, target,
                                          script_name, script_address, param_types ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // Arguments are written in order after the header, each as its temporary's slot or as a -1
    // placeholder. A placeholder's own address is recorded as unresolved.
    for ( int32_t k = 0; k < argument_count; k++ ) {
        const argument_t *argument = &arguments[ k ];
        const int32_t operand = CodeLength( a );
        if ( EmitWord( a, argument->is_name ? -1 : argument->slot ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !argument->is_name ) {
            continue;
        }
        // A reference to a label parameter is a label with no type. Every other reference is a
        // variable of the parameter's type, or of unknown type for a script argument.
        const bool is_label = argument->type == VARIABLE_TYPE_LABEL;
        if ( SymbolTableMarkAsUnresolved( &parser->symbol_table, Tok( a, argument->token )->data_int,
                                          is_label ? SYMBOL_TYPE_LABEL : SYMBOL_TYPE_VARIABLE,
                                          is_label ? -1 : argument->type, operand, script_name, script_address,
                                          NULL ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- Directives --------------------------------------------------------------------------

static int32_t AnalyzeLabelDirective( analyzer_t *a, int32_t first, const MString *script_name,
                                      int32_t script_address )
{
    // A label stands for the current code length: the address of the next word written, that is,
    // of the directive after it. Example: "loop>" at code length 17 defines loop = 17.
    parser_t *parser = a->parser;
    if ( SymbolTableMarkAsDefinition( &parser->symbol_table, Tok( a, first )->data_int, CodeLength( a ), -1,
                                      SYMBOL_TYPE_LABEL, -1, script_name, script_address, NULL,
                                      SYMBOL_NO_INIT_VALUE, &parser->error_message ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A refused label is reported at its own token.
    if ( Failed( a ) ) {
        a->error_token = first;
    }
    return SUCCESS;
}

static int32_t AnalyzeOneDirective( analyzer_t *a, int32_t first, int32_t terminating, const MString *script_name,
                                    int32_t script_address, int32_t parameter_count )
{
    // Callers end each directive at its ";" or ">", so `terminating` is always one of the two.
    const int32_t ending = TokType( a, terminating );
    M_ASSERT( ending == TOKEN_TYPE_SEMICOLON || ending == TOKEN_TYPE_GREATER_THAN_SIGN );
    const int32_t count = terminating - first;
    int32_t result = SUCCESS;
    if ( ending == TOKEN_TYPE_GREATER_THAN_SIGN ) {
        // ">" must follow exactly one name. "a b >" gets 215 and "3 >" gets 216.
        if ( count != 1 ) {
            result = Fail( a, first, ANALYZE_ERROR_215 );
        } else if ( !IsName( a, first ) ) {
            result = Fail( a, first, ANALYZE_ERROR_216 );
        } else {
            result = AnalyzeLabelDirective( a, first, script_name, script_address );
        }
    } else if ( count == 0 ) {
        // A lone ";" is an empty directive: no code.
    } else if ( count >= 2 && TokType( a, first + 1 ) == TOKEN_TYPE_COLON ) {
        result = AnalyzeVarDeclaration( a, first, terminating, script_name, script_address, parameter_count );
    } else if ( TokType( a, first ) != TOKEN_TYPE_KEYWORD_UNRESOLVED &&
                TokType( a, first ) != TOKEN_TYPE_INSTRUCTION ) {
        // A call must start with a name or an instruction. A directive starting with a number,
        // say, gets 217.
        result = Fail( a, first, ANALYZE_ERROR_217 );
    } else {
        result = AnalyzeCommandDirective( a, first, terminating, script_name, script_address, parameter_count );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The directives of a body, from the token after "{" up to "}". *close gets
// the index of the "}", *ends_with_return whether the last directive is the
// instruction "return" alone.
static int32_t AnalyzeDirectiveList( analyzer_t *a, int32_t first, const MString *script_name,
                                     int32_t script_address, int32_t parameter_count, int32_t *close,
                                     bool *ends_with_return )
{
    *ends_with_return = false;
    // start is the first token of the directive being gathered. Each ";" or ">" found closes it,
    // and the next one begins after it.
    int32_t start = first;
    for ( int32_t i = first;; i++ ) {
        if ( i >= a->count ) {
            return Fail( a, ANALYZE_AT_END_OF_TEXT, ANALYZE_ERROR_214 );
        }
        const int32_t type = TokType( a, i );
        if ( type == TOKEN_TYPE_RIGHT_ACCOLADE ) {
            // Tokens left open before the "}" are a directive without its terminator, as "b" in "{
            // a; b }". The 213 message points at that directive's start.
            if ( i > start ) {
                return Fail( a, start, ANALYZE_ERROR_213 );
            }
            *close = i;
            return SUCCESS;
        }
        if ( type != TOKEN_TYPE_SEMICOLON && type != TOKEN_TYPE_GREATER_THAN_SIGN ) {
            continue;
        }
        if ( AnalyzeOneDirective( a, start, i, script_name, script_address, parameter_count ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( Failed( a ) ) {
            return SUCCESS;
        }
        *ends_with_return = type == TOKEN_TYPE_SEMICOLON && i == start + 1 &&
                            TokType( a, start ) == TOKEN_TYPE_INSTRUCTION &&
                            Tok( a, start )->data_int == VM_OP_RETURN;
        start = i + 1;
    }
}

// --- Scripts -----------------------------------------------------------------------------

// The token at `index`, or the end-of-file message when the text ends first.
static bool Need( analyzer_t *a, int32_t index, int32_t *result )
{
    // On false, *result holds Fail's outcome (0, or 1 if the message could not be copied). The
    // caller returns that at once.
    if ( index < a->count ) {
        return true;
    }
    *result = Fail( a, ANALYZE_AT_END_OF_TEXT, ANALYZE_ERROR_214 );
    return false;
}

// parameters := empty | name ":" type-name { "," name ":" type-name }, at most
// four, from the token after "(". A list that stops inside a parameter meets
// the ")" where the colon or the type name belongs and is refused with that
// message (225 or 203), so no parameter name is left unclassified.
// *close gets the index of the ")".
static int32_t AnalyzeFunctionParameterList2( analyzer_t *a, int32_t first, int32_t *names, int32_t *types,
                                              const VmType **vm_types, int32_t *count, int32_t *close )
{
    // Only records token positions and types here. The symbols are defined by
    // AnalyzeFunctionParameterList once the whole list has passed.
    int32_t result = SUCCESS;
    *count = 0;
    int32_t position = first;
    if ( !Need( a, position, &result ) ) {
        return result;
    }
    // "()" is an empty list, and *count stays 0.
    if ( TokType( a, position ) == TOKEN_TYPE_RIGHT_PARENTHESIS ) {
        *close = position;
        return SUCCESS;
    }
    for ( ;; ) {
        if ( !Need( a, position, &result ) ) {
            return result;
        }
        if ( !IsName( a, position ) ) {
            return Fail( a, position, ANALYZE_ERROR_204 );
        }
        if ( !Need( a, position + 1, &result ) ) {
            return result;
        }
        if ( TokType( a, position + 1 ) != TOKEN_TYPE_COLON ) {
            return Fail( a, position + 1, ANALYZE_ERROR_225 );
        }
        if ( !Need( a, position + 2, &result ) ) {
            return result;
        }
        if ( !IsName( a, position + 2 ) ) {
            return Fail( a, position + 2, ANALYZE_ERROR_203 );
        }
        const VmType *vm_type = ParserFindVmTypeByName( a->core, a->parser, &Tok( a, position + 2 )->text );
        if ( vm_type == NULL ) {
            return Fail( a, position + 2, ANALYZE_ERROR_227 );
        }
        names[ *count ] = position;
        types[ *count ] = position + 2;
        vm_types[ *count ] = vm_type;
        ( *count )++;
        // Each parameter takes exactly three tokens, then a ")" ends the list or a "," asks for
        // another.
        position += 3;
        if ( !Need( a, position, &result ) ) {
            return result;
        }
        const int32_t type = TokType( a, position );
        if ( type == TOKEN_TYPE_RIGHT_PARENTHESIS ) {
            *close = position;
            return SUCCESS;
        }
        if ( type != TOKEN_TYPE_COMMA ) {
            return Fail( a, position, ANALYZE_ERROR_218 );
        }
        // A comma after the VM_MAX_NB_PARAMS-th parameter gets 202 at that comma. A comma before a
        // ")", as in "( a : t, )", instead meets the ")" where a name belongs and gets 204.
        if ( *count == VM_MAX_NB_PARAMS ) {
            return Fail( a, position, ANALYZE_ERROR_202 );
        }
        position++;
    }
}

// Parses the parameter list and marks the parameters as the script's stack
// slots 2 .. 5, their type names as resolved.
static int32_t AnalyzeFunctionParameterList( analyzer_t *a, int32_t first, const MString *script_name,
                                             int32_t script_address, int32_t *param_types, int32_t *count,
                                             int32_t *close )
{
    // Token indices of each name and type name, and the types found. They are filled only up to
    // *count.
    int32_t names[ VM_MAX_NB_PARAMS ];
    int32_t types[ VM_MAX_NB_PARAMS ];
    const VmType *vm_types[ VM_MAX_NB_PARAMS ];
    if ( AnalyzeFunctionParameterList2( a, first, names, types, vm_types, count, close ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( Failed( a ) ) {
        return SUCCESS;
    }
    parser_t *parser = a->parser;
    for ( int32_t k = 0; k < *count; k++ ) {
        const int32_t type_id = vm_types[ k ]->type_id;
        // Parameter k lives in stack slot k + 2. NewLocalSlot starts locals at parameter_count +
        // 2, right after the last one.
        if ( SymbolTableMarkAsDefinition( &parser->symbol_table, Tok( a, names[ k ] )->data_int,
                                          ( k + 2 ) | ADDR_IN_STACK, -1, SYMBOL_TYPE_VARIABLE, type_id, script_name,
                                          script_address, NULL, SYMBOL_NO_INIT_VALUE,
                                          &parser->error_message ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( Failed( a ) ) {
            // A refused definition is reported at that parameter's name. Parameters already
            // defined stay defined.
            a->error_token = names[ k ];
            return SUCCESS;
        }
        MarkResolved( a, types[ k ], SYMBOL_TYPE_TYPE, type_id );
        // The type ids go to AnalyzeScript, which stores them on the script's definition.
        param_types[ k ] = type_id;
    }
    return SUCCESS;
}

// attributes := "(" string "," string ")", from the "(": the icon file name and
// the description. *next gets the token after the ")".
static int32_t AnalyzeFunctionAttributeList( analyzer_t *a, int32_t first, int32_t *icon, int32_t *description,
                                             int32_t *next )
{
    int32_t result = SUCCESS;
    // The attribute list has exactly five tokens. A mismatch is reported at the first wrong token,
    // with the message for that position.
    const int32_t expected[ 5 ] = { TOKEN_TYPE_LEFT_PARENTHESIS, TOKEN_TYPE_STRING, TOKEN_TYPE_COMMA,
                                    TOKEN_TYPE_STRING, TOKEN_TYPE_RIGHT_PARENTHESIS };
    static const char *const messages[ 5 ] = { ANALYZE_ERROR_210, ANALYZE_ERROR_208, ANALYZE_ERROR_218,
                                               ANALYZE_ERROR_208, ANALYZE_ERROR_211 };
    for ( int32_t k = 0; k < 5; k++ ) {
        if ( !Need( a, first + k, &result ) ) {
            return result;
        }
        if ( TokType( a, first + k ) != expected[ k ] ) {
            return Fail( a, first + k, messages[ k ] );
        }
    }
    *icon = first + 1;
    *description = first + 3;
    *next = first + 5;
    return SUCCESS;
}

// script := "script" name "(" parameters ")" [ attributes ] "{" { directive } "}",
// from the keyword. *next gets the token after the "}".
static int32_t AnalyzeScript( analyzer_t *a, int32_t first, int32_t *next )
{
    // The order matters: parameters are defined before any code exists, _alloc is written before
    // the body, and the script itself is defined after the body so its size is known.
    parser_t *parser = a->parser;
    int32_t result = SUCCESS;
    const int32_t name_token = first + 1;
    if ( !Need( a, name_token, &result ) ) {
        return result;
    }
    if ( !IsName( a, name_token ) ) {
        return Fail( a, name_token, ANALYZE_ERROR_209 );
    }
    if ( !Need( a, name_token + 1, &result ) ) {
        return result;
    }
    if ( TokType( a, name_token + 1 ) != TOKEN_TYPE_LEFT_PARENTHESIS ) {
        return Fail( a, name_token + 1, ANALYZE_ERROR_210 );
    }
    const MString *script_name = &Tok( a, name_token )->text;
    // The script's address is the code length before its _alloc. It is also the scope address of
    // its parameters, locals and labels.
    const int32_t script_address = CodeLength( a );

    int32_t param_types[ SYMBOL_PARAM_TYPES_QTY ];
    memset( param_types, 0, sizeof( param_types ) );
    int32_t parameter_count = 0;
    int32_t close = 0;
    if ( AnalyzeFunctionParameterList( a, name_token + 2, script_name, script_address, param_types,
                                       &parameter_count, &close ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( Failed( a ) ) {
        return SUCCESS;
    }
    int32_t position = close + 1;
    if ( !Need( a, position, &result ) ) {
        return result;
    }
    int32_t icon = -1;
    int32_t description = -1;
    // A second "(" after the parameter list starts the optional attribute list.
    if ( TokType( a, position ) == TOKEN_TYPE_LEFT_PARENTHESIS ) {
        if ( AnalyzeFunctionAttributeList( a, position, &icon, &description, &position ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( Failed( a ) ) {
            return SUCCESS;
        }
        if ( !Need( a, position, &result ) ) {
            return result;
        }
    }
    if ( TokType( a, position ) != TOKEN_TYPE_LEFT_ACCOLADE ) {
        return Fail( a, position, ANALYZE_ERROR_212 );
    }

    // _alloc starts with 0 locals. NewLocalSlot raises it once per declared local and per literal
    // argument. Example: one declaration and a call with two literal arguments end at 3.
    if ( EmitWord( a, VM_OP_ALLOC ) != SUCCESS || EmitWord( a, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    bool ends_with_return = false;
    int32_t accolade = 0;
    if ( AnalyzeDirectiveList( a, position + 1, script_name, script_address, parameter_count, &accolade,
                               &ends_with_return ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( Failed( a ) ) {
        return SUCCESS;
    }
    // A return is appended unless the body already ends with a bare "return;". Example: "{}" gives
    // _alloc, 0, return.
    if ( !ends_with_return && EmitWord( a, VM_OP_RETURN ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }

    const int32_t name_index = Tok( a, name_token )->data_int;
    // The size is the code written since the script's address. For "{}" that is 3 words.
    if ( SymbolTableMarkAsDefinition( &parser->symbol_table, name_index, script_address,
                                      CodeLength( a ) - script_address, SYMBOL_TYPE_FUNCTION, -1,
                                      analyze_global_scope, GLOBAL_SCOPE_IP, param_types, SYMBOL_NO_INIT_VALUE,
                                      &parser->error_message ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( Failed( a ) ) {
        a->error_token = name_token;
        return SUCCESS;
    }
    // Icon and description are copied only when an attribute list was given. Otherwise the symbol
    // keeps whatever it held.
    if ( icon >= 0 ) {
        symbol_t *symbol = SymbolTableAt( &parser->symbol_table, name_index );
        if ( MStringCopy( &symbol->icon_filename, &Tok( a, icon )->text ) != SUCCESS ||
             MStringCopy( &symbol->description, &Tok( a, description )->text ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // The resource id is looked up only when none is set yet (-1), the file name is not empty,
        // and a manifest was given.
        if ( symbol->icon_resource_id == -1 && !MStringIsEmpty( &symbol->icon_filename ) && a->manifest != NULL ) {
            symbol->icon_resource_id = ManifestGetResourceId( a->manifest, &symbol->icon_filename );
        }
    }
    *next = accolade + 1;
    return SUCCESS;
}

// --- Entry points -----------------------------------------------------------------------

static void AnalyzerStart( analyzer_t *a, const parser_t *core, parser_t *parser, const MArray *tokens,
                           const Manifest *manifest )
{
    a->core = core;
    a->parser = parser;
    // The analysis writes code words in place (a script's local count).
    ParserCodeChanged( parser );
    a->tokens = tokens;
    a->count = tokens->nb_elements;
    a->manifest = manifest;
    a->error_token = ANALYZE_AT_END_OF_TEXT;
    // The cache starts empty on each call and is destroyed in AnalyzerStop, so no answer outlives
    // one analysis.
    NameTableInit( &a->pseudo_literals );
}

static void AnalyzerStop( analyzer_t *a )
{
    NameTableDestroy( &a->pseudo_literals );
}

// At top level only globals and scripts may stand. Each advances position past itself through its
// `next` argument.
static int32_t AnalyzeProgramIn( analyzer_t *analyzer )
{
    analyzer_t &a = *analyzer;
    parser_t *parser = a.parser;
    int32_t position = 0;
    while ( position < a.count ) {
        const int32_t type = TokType( &a, position );
        int32_t result = SUCCESS;
        if ( type == TOKEN_TYPE_KEYWORD_GLOBAL ) {
            result = AnalyzeGlobalVarDeclaration( &a, position, &position );
        } else if ( type == TOKEN_TYPE_KEYWORD_SCRIPT ) {
            result = AnalyzeScript( &a, position, &position );
        } else {
            // Any other token at top level gets 201.
            result = Fail( &a, position, ANALYZE_ERROR_201 );
        }
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // The first message ends the analysis. position is not advanced on a refused construct.
        if ( Failed( &a ) ) {
            break;
        }
    }
    if ( !Failed( &a ) ) {
        return SUCCESS;
    }
    int32_t line = 0;
    if ( a.error_token >= 0 && a.error_token < a.count ) {
        line = Tok( &a, a.error_token )->line;
    } else if ( a.count > 0 ) {
        line = Tok( &a, a.count - 1 )->line;
    }
    if ( MStringInsertPrintf( &parser->error_message, 0, "Line %d : ", line ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A refused text still returns SUCCESS. The caller tells it apart by the non-empty error
    // message.
    return SUCCESS;
}

// Runs a full analysis of a token list into parser. It returns 1 only on an internal failure, and
// a grammar failure is left as a message in parser->error_message.
int32_t AnalyzeProgram( const parser_t *core, parser_t *parser, const MArray *tokens, const Manifest *manifest )
{
    M_ASSERT( parser != NULL && tokens != NULL );
    analyzer_t a;
    AnalyzerStart( &a, core, parser, tokens, manifest );
    // Cleared first, so an earlier message is not taken for a failure of this text.
    MStringEmpty( &parser->error_message );
    const int32_t result = AnalyzeProgramIn( &a );
    // The cache is released on every path, including an internal failure.
    AnalyzerStop( &a );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Analyzes one line inside a script already started at script_address, which must already hold its
// _alloc and local count. Unlike a whole text, no "Line" prefix is added.
static int32_t AnalyzeDirectiveIn( analyzer_t *analyzer, int32_t first_token, int32_t terminating_token,
                                   const MString *script_name, int32_t script_address, int32_t parameter_count )
{
    analyzer_t &a = *analyzer;
    M_ASSERT( first_token >= 0 && first_token <= a.count && terminating_token < a.count );
    M_ASSERT( script_address >= 0 && script_address + 1 < a.parser->byte_code.nb_elements );
    // A line typed in the spell editor may lack its terminator: the line ends
    // where the directive should have, as a text would.
    if ( terminating_token < first_token ) {
        return Fail( &a, ANALYZE_AT_END_OF_TEXT, ANALYZE_ERROR_214 );
    }
    const int32_t ending = TokType( &a, terminating_token );
    if ( ending != TOKEN_TYPE_SEMICOLON && ending != TOKEN_TYPE_GREATER_THAN_SIGN ) {
        return Fail( &a, ANALYZE_AT_END_OF_TEXT, ANALYZE_ERROR_214 );
    }
    // A line of its own must say something: the spell editor describes every
    // line it accepts as a declaration, a label or a call.
    if ( terminating_token == first_token && ending == TOKEN_TYPE_SEMICOLON ) {
        return Fail( &a, first_token, ANALYZE_ERROR_217 );
    }
    // Any ";" or ">" before the last token stays part of this one directive,
    // whose shape checks then refuse it.
    if ( AnalyzeOneDirective( &a, first_token, terminating_token, script_name, script_address, parameter_count ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Same contract as AnalyzeProgram, for one directive. No manifest is passed, which only script
// attributes would need.
int32_t AnalyzeDirective( const parser_t *core, parser_t *parser, const MArray *tokens, int32_t first_token,
                          int32_t terminating_token, const MString *script_name, int32_t script_address,
                          int32_t parameter_count )
{
    M_ASSERT( parser != NULL && tokens != NULL );
    analyzer_t a;
    AnalyzerStart( &a, core, parser, tokens, NULL );
    MStringEmpty( &parser->error_message );
    const int32_t result =
        AnalyzeDirectiveIn( &a, first_token, terminating_token, script_name, script_address, parameter_count );
    AnalyzerStop( &a );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- The spell editor's line description -------------------------------------------------

static const VmType *LineFindType( const parser_t *core, const parser_t *spell, const parser_t *line_parser,
                                   const MString *name )
{
    // The line's own parser is searched first, then the spell's, if there is one.
    const VmType *vm_type = ParserFindVmTypeByName( core, line_parser, name );
    if ( vm_type == NULL && spell != NULL ) {
        vm_type = ParserFindVmTypeByName( core, spell, name );
    }
    return vm_type;
}

static const PseudoLiteral *LineFindPseudoLiteral( const parser_t *core, const parser_t *spell,
                                                   const parser_t *line_parser, const MString *name,
                                                   int32_t *type_id )
{
    // Same order as LineFindType: the line first, then the spell.
    const PseudoLiteral *found = ParserFindPseudoLiteralByName( core, line_parser, name, type_id );
    if ( found == NULL && spell != NULL ) {
        found = ParserFindPseudoLiteralByName( core, spell, name, type_id );
    }
    return found;
}

// Asserts that the token carries a valid symbol index, since this path writes no messages.
static const symbol_t *LineSymbol( const parser_t *line_parser, const token_t *token )
{
    M_ASSERT( token->type == TOKEN_TYPE_KEYWORD_UNRESOLVED || token->type == TOKEN_TYPE_STRING );
    M_ASSERT( token->data_int >= 0 && token->data_int < SymbolTableCount( &line_parser->symbol_table ) );
    return SymbolTableAt( &line_parser->symbol_table, token->data_int );
}

// Resets one description to "no value". The text is emptied, not released, so its buffer can be
// reused.
static void ParameterInfoClear( parameter_info_t *info )
{
    info->is_literal = 0;
    info->variable_type = 0;
    info->int_value = 0;
    info->custom_value = 0;
    info->float_value = 0.0f;
    info->first_token = -1;
    info->value_token = -1;
    MStringEmpty( &info->text );
}

// The value of a declaration of the given type, from its literal token.
static int32_t LineDeclarationValue( const parser_t *core, const parser_t *spell, const parser_t *line_parser,
                                     const VmType *vm_type, const token_t *literal, bool minus,
                                     parameter_info_t *value )
{
    // Expects a declaration the analyzer has accepted, so it checks only by assertion. A named
    // value is looked up like ParserCheckLiteralTokenType does: the declared type's own names
    // first, then any type's.
    value->is_literal = 1;
    value->variable_type = vm_type->type_id;
    if ( literal->type == TOKEN_TYPE_KEYWORD_UNRESOLVED ) {
        M_ASSERT( !minus && vm_type->type != VM_TYPE_BUILT_IN );
        // The declared type's own name first, as the compiler reads it.
        int32_t type_id = 0;
        const PseudoLiteral *found = VmTypeFindPseudoLiteralByName( vm_type, &literal->text );
        if ( found == NULL ) {
            found = LineFindPseudoLiteral( core, spell, line_parser, &literal->text, &type_id );
        }
        M_ASSERT( found != NULL );
        // custom_value is always filled. A range also gets the number (integer base) or the float
        // (any other base) that the name stands for.
        value->custom_value = (uint64_t)found->value;
        if ( vm_type->type == VM_TYPE_RANGE && vm_type->base_type == VARIABLE_TYPE_NUMBER ) {
            value->int_value = CustomValueToInt32( found->value );
        } else if ( vm_type->type == VM_TYPE_RANGE ) {
            value->float_value = CustomValueToFloat( found->value );
        }
        return SUCCESS;
    }
    switch ( literal->type ) {
    case TOKEN_TYPE_INT:
        value->int_value = minus ? -literal->data_int : literal->data_int;
        return SUCCESS;
    case TOKEN_TYPE_FLOAT:
        // The minus flips the sign bit, as when the value words are written.
        value->float_value = FloatFromBits( FloatBits( literal->data_float ) ^ ( minus ? 0x80000000u : 0u ) );
        return SUCCESS;
    case TOKEN_TYPE_STRING:
        M_ASSERT( !minus );
        // A string's text is read from the name of the symbol its token points at.
        if ( MStringCopy( &value->text, &LineSymbol( line_parser, literal )->name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    default:
        M_ASSERT( false );
        return SUCCESS;
    }
}

// Describes one call argument. A minus is known only from first being before value_token, and a
// name is recorded as non-literal text.
static int32_t LineArgument( const parser_t *line_parser, const MArray *tokens, int32_t first, int32_t value_token,
                             parameter_info_t *info )
{
    const token_t *t = &MARRAY_AT( tokens, const token_t, value_token );
    const bool minus = first != value_token;
    info->first_token = first;
    info->value_token = value_token;
    switch ( t->type ) {
    case TOKEN_TYPE_INT:
        info->is_literal = 1;
        info->variable_type = VARIABLE_TYPE_NUMBER;
        info->int_value = minus ? -t->data_int : t->data_int;
        return SUCCESS;
    case TOKEN_TYPE_FLOAT:
        info->is_literal = 1;
        info->variable_type = VARIABLE_TYPE_FLOAT;
        info->float_value = FloatFromBits( FloatBits( t->data_float ) ^ ( minus ? 0x80000000u : 0u ) );
        return SUCCESS;
    case TOKEN_TYPE_STRING:
        info->is_literal = 1;
        info->variable_type = VARIABLE_TYPE_TEXT;
        break;
    case TOKEN_TYPE_KEYWORD_UNRESOLVED:
        info->is_literal = 0;
        break;
    default:
        M_ASSERT( false );
    }
    if ( MStringCopy( &info->text, &LineSymbol( line_parser, t )->name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Describes a line that the analyzer has already accepted, terminator included, so every shape
// fact is only asserted. It fills type, subtype, name, value and one entry per argument.
int32_t SingleLineCrudeAnalysis( const parser_t *core, const parser_t *spell, const parser_t *line_parser,
                                 const MArray *tokens, directive_info_t *info )
{
    M_ASSERT( line_parser != NULL && tokens != NULL && info != NULL );
    const int32_t count = tokens->nb_elements;
    M_ASSERT( count >= 2 );
    const token_t *t = &MARRAY_AT( tokens, const token_t, 0 );

    info->type = -1;
    info->subtype = -1;
    MStringEmpty( &info->name );
    ParameterInfoClear( &info->value );
    MArrayEmpty( &info->parameters );

    // The last token decides the kind: ">" is a label, which must be exactly "name >".
    const int32_t last = t[ count - 1 ].type;
    if ( last == TOKEN_TYPE_GREATER_THAN_SIGN ) {
        M_ASSERT( count == 2 && t[ 0 ].type == TOKEN_TYPE_KEYWORD_UNRESOLVED );
        info->type = DIRECTIVE_TYPE_LABEL;
        if ( MStringCopy( &info->name, &LineSymbol( line_parser, &t[ 0 ] )->name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    M_ASSERT( last == TOKEN_TYPE_SEMICOLON );

    // With the ";" counted, a declaration is 6 or 7 tokens. Example: "x : number = - 3 ;" has
    // count 7, value.first_token 4 (the minus) and value.value_token 5.
    if ( t[ 1 ].type == TOKEN_TYPE_COLON ) {
        M_ASSERT( count == 6 || count == 7 );
        M_ASSERT( t[ 0 ].type == TOKEN_TYPE_KEYWORD_UNRESOLVED && t[ 2 ].type == TOKEN_TYPE_KEYWORD_UNRESOLVED &&
                  t[ 3 ].type == TOKEN_TYPE_EQUAL_SIGN );
        const bool minus = count == 7;
        M_ASSERT( !minus || t[ 4 ].type == TOKEN_TYPE_MINUS_SIGN );
        const VmType *vm_type = LineFindType( core, spell, line_parser, &t[ 2 ].text );
        M_ASSERT( vm_type != NULL );
        info->type = DIRECTIVE_TYPE_VARIABLE_DECLARATION;
        info->subtype = vm_type->type_id;
        info->value.first_token = 4;
        info->value.value_token = count - 2;
        if ( MStringCopy( &info->name, &LineSymbol( line_parser, &t[ 0 ] )->name ) != SUCCESS ||
             LineDeclarationValue( core, spell, line_parser, vm_type, &t[ count - 2 ], minus, &info->value ) !=
                 SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }

    M_ASSERT( t[ 0 ].type == TOKEN_TYPE_INSTRUCTION || t[ 0 ].type == TOKEN_TYPE_KEYWORD_UNRESOLVED );
    // An instruction keeps its opcode as subtype. A script call keeps the script's name.
    if ( t[ 0 ].type == TOKEN_TYPE_INSTRUCTION ) {
        info->type = DIRECTIVE_TYPE_INSTRUCTION_CALL;
        info->subtype = t[ 0 ].data_int;
    } else {
        info->type = DIRECTIVE_TYPE_FUNCTION_CALL;
        if ( MStringCopy( &info->name, &LineSymbol( line_parser, &t[ 0 ] )->name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // "f;" has no argument list.
    if ( count == 2 ) {
        return SUCCESS;
    }
    // Arguments are tokens 2 .. count - 3. end = count - 2 is the ")", just before the ";".
    M_ASSERT( count >= 4 && t[ 1 ].type == TOKEN_TYPE_LEFT_PARENTHESIS &&
              t[ count - 2 ].type == TOKEN_TYPE_RIGHT_PARENTHESIS );
    const int32_t end = count - 2;
    int32_t position = 2;
    while ( position < end ) {
        const int32_t first = position;
        // The minus is skipped here, but first keeps its position so LineArgument sees the sign.
        if ( t[ position ].type == TOKEN_TYPE_MINUS_SIGN ) {
            position++;
        }
        M_ASSERT( position < end );
        if ( MArrayAppendEmpty( &info->parameters ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        parameter_info_t *argument =
            &MARRAY_AT( &info->parameters, parameter_info_t, info->parameters.nb_elements - 1 );
        if ( LineArgument( line_parser, tokens, first, position, argument ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        position++;
        // Between two arguments only a comma may stand, which the analyzer already enforced.
        if ( position < end ) {
            M_ASSERT( t[ position ].type == TOKEN_TYPE_COMMA );
            position++;
        }
    }
    return SUCCESS;
}
