#include "cs_ms_link.h"

#include <cstring>

#include "cs_error.h"
#include "cs_managed_var.h"
#include "cs_marray.h"
#include "cs_mcustomvariable.h"
#include "cs_ms_disasm.h"
#include "cs_ms_getters.h"
#include "cs_ms_name_table.h"
#include "cs_ms_static.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_vm_type.h"
#include "cs_mstream.h"
#include "cs_mvariant.h"
#include "cs_var_manager.h"

static const error_module_t error_module[] = { "common\\cs_ms_link.cpp" };

// --- Messages ------------------------------------------------------------------

#define LINKER_ERROR_301 "Linker error 301: symbol type mismatch for '%s': '%s' expected, '%s' found"
#define LINKER_ERROR_302 "Linker error 302: '%s' is already defined"
#define LINKER_ERROR_303 "Linker error 303: unknown identifier '%s' used within '%s'"
#define LINKER_ERROR_304 "Linker error 304: parameter mismatch for spell '%s', parameter %d ('%s' instead of '%s')"
#define LINKER_ERROR_305 "Linker error 305: shadow definition for '%s'"
#define LINKER_ERROR_306 "Linker error 306: unknown script '%s'"
#define LINKER_ERROR_307 "Linker error 307: '%s' is linker reserved name"
#define LINKER_ERROR_308 "Linker error 308: invalid use of 'end' label"
#define LINKER_ERROR_309 "Linker error 309: script '%s' has parameters"
#define LINKER_ERROR_310 "Linker error 310: variable type mismatch for '%s': '%s' expected, '%s' found"
#define LINKER_ERROR_311                                                                                      \
    "Linker error 311: global variable '%s' cannot be created while scripts of its owner are running"

// Words of a text initial value: the length word, then the bytes and a NUL.
#define LINK_TEXT_VALUE_WORDS( length ) ( 1 + ( length ) / 4 + 1 )
// Words of a custom initial value: type id, data length 8, high word, low word.
#define LINK_CUSTOM_VALUE_WORDS 4

static int32_t *LinkCode( const parser_t *parser ) {
    return (int32_t *)parser->byte_code.elements;
}

// Name of a type for a message: "none" for the type 0 of an absent argument or
// parameter, "unknown" for an id that names no type.
static const char *LinkTypeName( const vm_type_scope_t *scope, int32_t type_id, bool zero_is_none ) {
    if ( type_id == 0 && zero_is_none ) {
        return "none";
    }
    const VmType *vm_type = VmTypeScopeFindById( scope, type_id );
    return vm_type != NULL ? MStringText( &vm_type->name ) : "unknown";
}

// --- The two parsers seen as one sequence ----------------------------------------
//
// Every name question of the linker is "the first definition, in sequence
// order, with this name that ...". A text of ten thousand lines holds a
// thousand locals called "x", so walking every earlier definition of a name
// would cost the square of that. Three tables answer in constant time
// instead, each keeping only the first definition of its key:
//
//   first_any     by name: the first definition of that name
//   first_global  by name: the first global definition (scope_ip -1)
//   first_scoped  by name, scope_ip and parser: the first in that scope
//
// Each is open addressing over sequence indexes (-1 free), filled in sequence
// order, so "first" holds by construction.

#define LINK_TABLE_ANY 0
#define LINK_TABLE_GLOBAL 1
#define LINK_TABLE_SCOPED 2
#define LINK_TABLE_QTY 3

struct link_view_t {
    parser_t *parsers[ 2 ];  // first, second (may be NULL)
    int32_t counts[ 2 ];     // symbols of each
    int32_t total;
    int32_t resolving;       // index of the parser whose references are resolved
    vm_type_scope_t scope;   // the types seen from the resolving parser
    const parser_t *core;    // for the queries: core (or NULL) and local
    parser_t *local;
    MArray hashes;                     // uint32 per sequence entry: hash of its name
    MArray tables[ LINK_TABLE_QTY ];   // int32 slots
    uint32_t mask;                     // slots - 1
    // The scripts of the resolving parser by start address, for the "end"
    // label: a text may jump to "end" in every script, and a walk of the
    // table for each jump would cost the square of the text. Keys are the
    // four bytes of each script definition's resolving_value, where they
    // lie in the table (the link appends no entry); data = the definition.
    // Built on the first "end".
    NameTable scripts;
    bool scripts_built;
};

static int32_t LinkParserOf( const link_view_t *view, int32_t k ) {
    return k < view->counts[ 0 ] ? 0 : 1;
}

// Every pass of the link walks the whole sequence, so an entry is reached
// without a call.
static symbol_t *LinkAt( const link_view_t *view, int32_t k ) {
    M_ASSERT( k >= 0 && k < view->total );
    const int32_t p = LinkParserOf( view, k );
    return &MARRAY_AT( &view->parsers[ p ]->symbol_table.table, symbol_t, p == 0 ? k : k - view->counts[ 0 ] );
}

static void LinkViewDestroy( link_view_t *view ) {
    NameTableDestroy( &view->scripts );
    MArrayDestroy( &view->hashes );
    for ( int32_t t = 0; t < LINK_TABLE_QTY; t++ ) {
        MArrayDestroy( &view->tables[ t ] );
    }
}

static int32_t LinkViewCreate( link_view_t *view, parser_t *first, parser_t *second ) {
    view->parsers[ 0 ] = first;
    view->parsers[ 1 ] = second;
    view->counts[ 0 ] = SymbolTableCount( &first->symbol_table );
    view->counts[ 1 ] = second != NULL ? SymbolTableCount( &second->symbol_table ) : 0;
    view->total = view->counts[ 0 ] + view->counts[ 1 ];
    view->resolving = second != NULL ? 1 : 0;
    view->core = second != NULL ? first : NULL;
    view->local = second != NULL ? second : first;
    VmTypeScopeFromParsers( &view->scope, view->core, view->local );
    NameTableInit( &view->scripts );
    view->scripts_built = false;
    MArrayCreate( &view->hashes, sizeof( uint32_t ), NULL );
    for ( int32_t t = 0; t < LINK_TABLE_QTY; t++ ) {
        MArrayCreate( &view->tables[ t ], sizeof( int32_t ), NULL );
    }
    uint32_t slots = 16;
    while ( slots < 2u * (uint32_t)view->total ) {
        slots <<= 1;
    }
    view->mask = slots - 1;
    if ( MArraySetSize( &view->hashes, view->total > 0 ? view->total : 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t t = 0; t < LINK_TABLE_QTY; t++ ) {
        if ( MArraySetSize( &view->tables[ t ], (int32_t)slots ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // Every slot free: -1 is all bits set.
        memset( view->tables[ t ].elements, 0xFF, (size_t)slots * sizeof( int32_t ) );
        view->tables[ t ].nb_elements = (int32_t)slots;
    }
    for ( int32_t k = 0; k < view->total; k++ ) {
        MArrayAppendUint32( &view->hashes, MStringHash( &LinkAt( view, k )->name ) );
    }
    return SUCCESS;
}

// Whether definition m shares table t's key with entry k, which is given in
// scope scope_ip of parser `parser` (k's own for a definition; a reference's
// for a lookup).
static bool LinkSameKey( const link_view_t *view, int32_t t, int32_t m, int32_t k, int32_t scope_ip, int32_t parser ) {
    if ( MARRAY_AT( &view->hashes, uint32_t, m ) != MARRAY_AT( &view->hashes, uint32_t, k ) ) {
        return false;
    }
    const symbol_t *definition = LinkAt( view, m );
    if ( t == LINK_TABLE_SCOPED && ( definition->scope_ip != scope_ip || LinkParserOf( view, m ) != parser ) ) {
        return false;
    }
    return MStringIsEqual( &definition->name, &LinkAt( view, k )->name );
}

// The slot of table t where the key of entry k lives, or the free slot where
// it would go.
static int32_t *LinkSlot( link_view_t *view, int32_t t, int32_t k, int32_t scope_ip, int32_t parser ) {
    uint32_t hash = MARRAY_AT( &view->hashes, uint32_t, k );
    if ( t == LINK_TABLE_SCOPED ) {
        hash ^= ( (uint32_t)scope_ip * 0x9E3779B1u ) ^ ( (uint32_t)parser * 0x85EBCA77u );
    }
    for ( uint32_t i = hash & view->mask;; i = ( i + 1 ) & view->mask ) {
        int32_t *slot = &MARRAY_AT( &view->tables[ t ], int32_t, i );
        if ( *slot < 0 || LinkSameKey( view, t, *slot, k, scope_ip, parser ) ) {
            return slot;
        }
    }
}

// The first definition of table t's key for entry k, -1 when none yet.
static int32_t LinkFirst( link_view_t *view, int32_t t, int32_t k, int32_t scope_ip, int32_t parser ) {
    return *LinkSlot( view, t, k, scope_ip, parser );
}

// Records definition k in the tables where it is the first of its key.
static void LinkViewAddDefinition( link_view_t *view, int32_t k ) {
    const symbol_t *definition = LinkAt( view, k );
    const int32_t parser = LinkParserOf( view, k );
    for ( int32_t t = 0; t < LINK_TABLE_QTY; t++ ) {
        if ( t == LINK_TABLE_GLOBAL && definition->scope_ip != GLOBAL_SCOPE_IP ) {
            continue;
        }
        int32_t *slot = LinkSlot( view, t, k, definition->scope_ip, parser );
        if ( *slot < 0 ) {
            *slot = k;
        }
    }
}

// The earlier of two definitions, either of which may be -1 (none).
static int32_t LinkEarlier( int32_t a, int32_t b ) {
    if ( a < 0 ) {
        return b;
    }
    if ( b < 0 ) {
        return a;
    }
    return a < b ? a : b;
}

static int32_t LinkMessage( link_view_t *view, const char *format, const char *a, const char *b, const char *c ) {
    if ( MStringPrintf2( true, &view->parsers[ 0 ]->error_message, format, a, b, c ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Link2 ---------------------------------------------------------------------

// Duplicates and shadowing; fills the name chains. *stop when a message was
// written.
static int32_t LinkCheckDefinitions( link_view_t *view, bool *stop ) {
    for ( int32_t k = 0; k < view->total; k++ ) {
        const symbol_t *d = LinkAt( view, k );
        if ( d->supertype != SYMBOL_ENTRY_SUPERTYPE_DEFINITION ) {
            continue;
        }
        const char *name = MStringText( &d->name );
        if ( MStringIsEqualChars( &d->name, LINKER_RESERVED_NAME ) && d->symbol_type != SYMBOL_TYPE_FUNCTION ) {
            *stop = true;
            return LinkMessage( view, LINKER_ERROR_307, name, NULL, NULL );
        }
        // Linked one-shot commands keep this name side by side until they end.
        if ( !MStringIsEqualChars( &d->name, LINKER_INTERACTIVE_NAME ) ) {
            // The first earlier definition of the name that clashes decides
            // the message: any one for a global, for a local only a global or
            // one of its own scope (locals of other scripts may share names).
            const int32_t parser = LinkParserOf( view, k );
            int32_t m = -1;
            if ( d->scope_ip == GLOBAL_SCOPE_IP ) {
                m = LinkFirst( view, LINK_TABLE_ANY, k, d->scope_ip, parser );
            } else {
                m = LinkEarlier( LinkFirst( view, LINK_TABLE_GLOBAL, k, d->scope_ip, parser ),
                                 LinkFirst( view, LINK_TABLE_SCOPED, k, d->scope_ip, parser ) );
            }
            if ( m >= 0 ) {
                const bool same_scope = LinkAt( view, m )->scope_ip == d->scope_ip && LinkParserOf( view, m ) == parser;
                *stop = true;
                return LinkMessage( view, same_scope ? LINKER_ERROR_302 : LINKER_ERROR_305, name, NULL, NULL );
            }
        }
        LinkViewAddDefinition( view, k );
    }
    return SUCCESS;
}

int32_t MatchFunctionParameters( const parser_t *core, parser_t *local, int32_t reference_index,
                                 const symbol_t *definition, MString *error_message ) {
    M_ASSERT( local != NULL && definition != NULL && error_message != NULL );
    symbol_t *reference = SymbolTableAt( &local->symbol_table, reference_index );
    vm_type_scope_t scope;
    VmTypeScopeFromParsers( &scope, core, local );
    int32_t next_argument = reference_index + 1;
    for ( int32_t i = 0; i < VM_MAX_NB_PARAMS; i++ ) {
        const int32_t a = reference->param_types[ i ];
        const int32_t b = definition->param_types[ i ];
        // An argument given as a variable takes the parameter's type; a
        // variable given where the script has no parameter is one too many.
        if ( a == VARIABLE_TYPE_UNKNOWN && b != 0 ) {
            M_ASSERT( next_argument < SymbolTableCount( &local->symbol_table ) );
            symbol_t *argument = SymbolTableAt( &local->symbol_table, next_argument );
            M_ASSERT( argument->supertype == SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED &&
                      argument->symbol_type == SYMBOL_TYPE_VARIABLE &&
                      argument->variable_type == VARIABLE_TYPE_UNKNOWN );
            reference->param_types[ i ] = b;
            argument->variable_type = b;
            next_argument++;
            continue;
        }
        if ( !ParserIsTypeCompatible( core, local, a, b ) ) {
            if ( MStringPrintf2( true, error_message, LINKER_ERROR_304, MStringText( &reference->name ), i + 1,
                                 LinkTypeName( &scope, a, true ), LinkTypeName( &scope, b, true ) ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
    }
    return SUCCESS;
}

// The script of the resolving parser that starts at `address`, as
// SymbolTableFindScriptByAddress finds it (the first global script definition
// with that address), or NULL. Non-zero only on a failed allocation.
static int32_t LinkScriptAt( link_view_t *view, int32_t address, const symbol_t **script ) {
    *script = NULL;
    if ( !view->scripts_built ) {
        view->scripts_built = true;
        MArray *table = &view->parsers[ view->resolving ]->symbol_table.table;
        for ( int32_t i = 0; i < table->nb_elements; i++ ) {
            const symbol_t *symbol = &MARRAY_AT( table, const symbol_t, i );
            if ( symbol->supertype != SYMBOL_ENTRY_SUPERTYPE_DEFINITION || symbol->scope_ip != GLOBAL_SCOPE_IP ||
                 symbol->symbol_type != SYMBOL_TYPE_FUNCTION ) {
                continue;
            }
            const char *key = (const char *)&symbol->resolving_value;
            if ( NameTableFind( &view->scripts, key, (int32_t)sizeof( int32_t ) ) == NULL &&
                 NameTableAdd( &view->scripts, key, (int32_t)sizeof( int32_t ), i, symbol ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    const NameTableSlot *slot = NameTableFind( &view->scripts, (const char *)&address, (int32_t)sizeof( int32_t ) );
    if ( slot != NULL ) {
        *script = (const symbol_t *)slot->data;
    }
    return SUCCESS;
}

// Resolves reference k (unresolved, of the resolving parser). *stop when a
// message was written; the reference may stay unresolved without one when no
// definition of its name exists yet.
static int32_t LinkResolveOne( link_view_t *view, int32_t k, bool *stop ) {
    symbol_t *s = LinkAt( view, k );
    parser_t *holder = view->parsers[ view->resolving ];
    const int32_t s_index = k - ( view->resolving == 1 ? view->counts[ 0 ] : 0 );
    const char *name = MStringText( &s->name );
    if ( MStringIsEqualChars( &s->name, LINKER_RESERVED_NAME ) ) {
        *stop = true;
        return LinkMessage( view, LINKER_ERROR_307, name, NULL, NULL );
    }
    M_ASSERT( s->ip_to_fill > 0 && s->ip_to_fill < holder->byte_code.nb_elements );
    int32_t *operand = &LinkCode( holder )[ s->ip_to_fill ];
    if ( MStringIsEqual( &s->name, &parser_static.end_label_name ) ) {
        if ( s->symbol_type != SYMBOL_TYPE_LABEL ) {
            *stop = true;
            return LinkMessage( view, LINKER_ERROR_308, NULL, NULL, NULL );
        }
        const symbol_t *script = NULL;
        if ( LinkScriptAt( view, s->scope_ip, &script ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        M_ASSERT( script != NULL );
        *operand = script->resolving_value + script->size - s->ip_to_fill;
        s->supertype = SYMBOL_ENTRY_SUPERTYPE_RESOLVED;
        return SUCCESS;
    }
    // The first definition visible from the reference: global, or in the
    // reference's own scope of its own parser.
    const int32_t found = LinkEarlier( LinkFirst( view, LINK_TABLE_GLOBAL, k, s->scope_ip, view->resolving ),
                                       LinkFirst( view, LINK_TABLE_SCOPED, k, s->scope_ip, view->resolving ) );
    if ( found < 0 ) {
        if ( LinkFirst( view, LINK_TABLE_ANY, k, s->scope_ip, view->resolving ) >= 0 ) {
            *stop = true;
            return LinkMessage( view, LINKER_ERROR_303, name, MStringText( &s->scope ), NULL );
        }
        return SUCCESS;
    }
    const symbol_t *r = LinkAt( view, found );
    const bool in_second = LinkParserOf( view, found ) == 1;
    if ( r->symbol_type != s->symbol_type ) {
        *stop = true;
        return LinkMessage( view, LINKER_ERROR_301, name, SymbolTypeName( s->symbol_type ),
                            SymbolTypeName( r->symbol_type ) );
    }
    switch ( s->symbol_type ) {
        case SYMBOL_TYPE_VARIABLE:
            if ( !ParserIsTypeCompatible( view->core, view->local, s->variable_type, r->variable_type ) ) {
                *stop = true;
                return LinkMessage( view, LINKER_ERROR_310, name, LinkTypeName( &view->scope, s->variable_type, false ),
                                    LinkTypeName( &view->scope, r->variable_type, false ) );
            }
            if ( ADDR_IS_IN_STACK( r->resolving_value ) ) {
                *operand = r->resolving_value;
            } else {
                *operand = r->resolving_value | ( in_second ? ADDR_OBJECT_SPACE : 0 );
            }
            break;
        case SYMBOL_TYPE_FUNCTION:
            if ( MatchFunctionParameters( view->core, view->local, s_index, r, &view->parsers[ 0 ]->error_message ) !=
                 SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            if ( !MStringIsEmpty( &view->parsers[ 0 ]->error_message ) ) {
                *stop = true;
                return SUCCESS;
            }
            *operand = r->resolving_value | ( in_second ? ADDR_OBJECT_SPACE : 0 );
            break;
        case SYMBOL_TYPE_LABEL:
            // Labels are never global, so the one found lies in the same script.
            M_ASSERT( LinkParserOf( view, found ) == view->resolving );
            *operand = r->resolving_value - s->ip_to_fill + 1;
            break;
        default:
            M_ASSERT( s->symbol_type == SYMBOL_TYPE_FUNCTION );
            break;
    }
    s->supertype = SYMBOL_ENTRY_SUPERTYPE_RESOLVED;
    return SUCCESS;
}

// Resolves the unresolved references of the resolving parser: pass 1 the
// script calls, pass 2 the rest, then nothing may stay unresolved.
static int32_t LinkResolve( link_view_t *view, bool *stop ) {
    const int32_t first = view->resolving == 1 ? view->counts[ 0 ] : 0;
    for ( int32_t pass = 1; pass <= 2; pass++ ) {
        for ( int32_t k = first; k < view->total; k++ ) {
            const symbol_t *s = LinkAt( view, k );
            M_ASSERT( s->supertype != SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER );
            if ( s->supertype != SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED ||
                 ( s->symbol_type == SYMBOL_TYPE_FUNCTION ) != ( pass == 1 ) ) {
                continue;
            }
            if ( LinkResolveOne( view, k, stop ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            if ( *stop ) {
                return SUCCESS;
            }
        }
        for ( int32_t k = first; k < view->total; k++ ) {
            const symbol_t *s = LinkAt( view, k );
            if ( s->supertype == SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED && s->symbol_type == SYMBOL_TYPE_FUNCTION ) {
                *stop = true;
                return LinkMessage( view, LINKER_ERROR_306, MStringText( &s->name ), NULL, NULL );
            }
        }
    }
    for ( int32_t k = first; k < view->total; k++ ) {
        const symbol_t *s = LinkAt( view, k );
        if ( s->supertype == SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED ) {
            *stop = true;
            return LinkMessage( view, LINKER_ERROR_303, MStringText( &s->name ), MStringText( &s->scope ), NULL );
        }
    }
    return SUCCESS;
}

// A one-shot command linked into an entity's parser takes the name
// "_interactive", so that the next command may be called "interactivetmp"
// again and the ones still running do not clash with it.
static int32_t LinkRenameInteractive( parser_t *parser ) {
    const int32_t total = SymbolTableCount( &parser->symbol_table );
    for ( int32_t i = 0; i < total; i++ ) {
        symbol_t *symbol = SymbolTableAt( &parser->symbol_table, i );
        if ( MStringIsEqualChars( &symbol->scope, LINKER_RESERVED_NAME ) &&
             MStringCopyChars( &symbol->scope, LINKER_INTERACTIVE_NAME ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && symbol->symbol_type == SYMBOL_TYPE_FUNCTION &&
             MStringIsEqualChars( &symbol->name, LINKER_RESERVED_NAME ) &&
             MStringCopyChars( &symbol->name, LINKER_INTERACTIVE_NAME ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t Link2( parser_t *first, parser_t *second ) {
    M_ASSERT( first != NULL );
    // The link writes addresses into the code words.
    ParserCodeChanged( first );
    if ( second != NULL ) {
        ParserCodeChanged( second );
    }
    link_view_t view;
    if ( LinkViewCreate( &view, first, second ) != SUCCESS ) {
        LinkViewDestroy( &view );
        ERROR_PUSH_TRACE();
        return 1;
    }
    bool stop = false;
    int32_t result = LinkCheckDefinitions( &view, &stop );
    if ( result == SUCCESS && !stop ) {
        result = LinkResolve( &view, &stop );
    }
    LinkViewDestroy( &view );
    if ( result == SUCCESS && !stop && second != NULL ) {
        result = LinkRenameInteractive( second );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Global managed variables -------------------------------------------------------

static bool LinkGlobalIsPending( const symbol_t *symbol ) {
    return symbol->ip_init_value >= 0;
}

static bool LinkGlobalIsCreated( const symbol_t *symbol ) {
    return symbol->ip_init_value != SYMBOL_NO_INIT_VALUE && ADDR_IS_IN_STACK( symbol->ip_init_value );
}

// The first pending global whose managed variable could not get its index as
// id: first-fit would hand it another slot, because the slot it needs (or a
// lower one) is held by something else, typically a local of a running
// script. NULL when every pending global fits.
static const symbol_t *LinkGlobalWithoutRoom( const parser_t *parser ) {
    const MArray *list = &parser->var_manager.list;
    int32_t index = 0;
    int32_t cursor = 0;
    const int32_t total = SymbolTableCount( &parser->symbol_table );
    for ( int32_t i = 0; i < total; i++ ) {
        const symbol_t *symbol = SymbolTableAt( &parser->symbol_table, i );
        if ( LinkGlobalIsCreated( symbol ) ) {
            index++;
            continue;
        }
        if ( !LinkGlobalIsPending( symbol ) ) {
            continue;
        }
        while ( cursor < list->nb_elements && MARRAY_AT( list, MManagedVar, cursor ).count != 0 ) {
            cursor++;
        }
        if ( cursor != index ) {
            return symbol;
        }
        cursor++;
        index++;
    }
    return NULL;
}

// The managed variable's kind and value words for a global's initial value.
static int32_t LinkGlobalVariantType( const vm_type_scope_t *scope, const symbol_t *symbol, bool *custom ) {
    *custom = false;
    int32_t base = symbol->variable_type;
    if ( VariableTypeIsCustom( base ) ) {
        const VmType *vm_type = VmTypeScopeFindById( scope, base );
        // A range keeps its value as its base type, as a local of that type
        // does; enumerations and flags keep the four-word custom value.
        if ( vm_type != NULL && vm_type->type == VM_TYPE_RANGE ) {
            base = vm_type->base_type;
        }
    }
    switch ( base ) {
        case VARIABLE_TYPE_NUMBER:
            return MTYPE_INT32;
        case VARIABLE_TYPE_FLOAT:
            return MTYPE_FLOAT;
        case VARIABLE_TYPE_TEXT:
            return MTYPE_STRING;
        default:
            M_ASSERT( VariableTypeIsCustom( base ) );
            *custom = true;
            return MTYPE_CUSTOM_VARIABLE;
    }
}

// Gives variable `id` the initial value that starts at code word `at`.
static int32_t LinkGlobalSetValue( parser_t *parser, int32_t id, int32_t variant_type, const symbol_t *symbol ) {
    const int32_t *code = LinkCode( parser );
    const int32_t length = parser->byte_code.nb_elements;
    int32_t at = symbol->ip_init_value;
    // A range may be given one of its named values, written as a four-word
    // custom value: the number sits in its high word.
    if ( ( variant_type == MTYPE_INT32 || variant_type == MTYPE_FLOAT ) && symbol->size == LINK_CUSTOM_VALUE_WORDS ) {
        at += 2;
    }
    switch ( variant_type ) {
        case MTYPE_INT32:
            M_ASSERT( at < length );
            VarManagerSetInt( &parser->var_manager, id, code[ at ] );
            return SUCCESS;
        case MTYPE_FLOAT: {
            M_ASSERT( at < length );
            float value;
            memcpy( &value, &code[ at ], sizeof( value ) );
            VarManagerSetFloat( &parser->var_manager, id, value );
            return SUCCESS;
        }
        case MTYPE_STRING: {
            M_ASSERT( at < length );
            const int32_t text_length = code[ at ];
            M_ASSERT( text_length >= 0 && at + LINK_TEXT_VALUE_WORDS( text_length ) <= length );
            const char *bytes = (const char *)&code[ at + 1 ];
            M_ASSERT( bytes[ text_length ] == '\0' );
            if ( VarManagerSetChars( &parser->var_manager, id, bytes, text_length + 1 ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
        default: {
            M_ASSERT( at + LINK_CUSTOM_VALUE_WORDS <= length );
            MCustomVariable custom;
            MCustomVariableCreate( &custom );
            custom.type = symbol->variable_type;
            custom.data_length = MCUSTOMVARIABLE_DATA_LENGTH;
            custom.data.words[ 0 ] = (uint32_t)code[ at + 3 ];
            custom.data.words[ 1 ] = (uint32_t)code[ at + 2 ];
            return VarManagerSetCustomVariable( &parser->var_manager, id, &custom );
        }
    }
}

// Undoes the variables made so far by a failed creation, leaving the var
// manager as it was: the slots taken are freed and the ones appended dropped.
static void LinkGlobalUndo( parser_t *parser, const MArray *made, int32_t list_count ) {
    for ( int32_t i = 0; i < made->nb_elements; i++ ) {
        VarManagerDecreaseCount( &parser->var_manager, MARRAY_AT( made, int32_t, i ) );
    }
    MArrayTruncate( &parser->var_manager.list, list_count );
}

static int32_t ParserCreateGlobalMvarsIn( const parser_t *core, parser_t *parser ) {
    M_ASSERT( parser != NULL );
    vm_type_scope_t scope;
    VmTypeScopeFromParsers( &scope, core, parser );
    const int32_t list_count = parser->var_manager.list.nb_elements;
    const int32_t total = SymbolTableCount( &parser->symbol_table );
    MArray made;  // ids of the variables made here, in order
    MArrayCreate( &made, sizeof( int32_t ), NULL );
    int32_t index = 0;
    int32_t result = SUCCESS;
    for ( int32_t i = 0; i < total && result == SUCCESS; i++ ) {
        const symbol_t *symbol = SymbolTableAt( &parser->symbol_table, i );
        if ( LinkGlobalIsCreated( symbol ) ) {
            index++;
            continue;
        }
        if ( !LinkGlobalIsPending( symbol ) ) {
            continue;
        }
        M_ASSERT( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION &&
                  symbol->symbol_type == SYMBOL_TYPE_VARIABLE && symbol->scope_ip == GLOBAL_SCOPE_IP );
        M_ASSERT( symbol->resolving_value == index );
        bool custom = false;
        const int32_t variant_type = LinkGlobalVariantType( &scope, symbol, &custom );
        int32_t id = -1;
        result = VarManagerAddVariable( &parser->var_manager, variant_type, &id );
        if ( result != SUCCESS ) {
            break;
        }
        // The operand of a global is its index: its variable must carry it.
        M_ASSERT( id == index );
        result = MArrayAppendInt32( &made, id );
        if ( result != SUCCESS ) {
            VarManagerDecreaseCount( &parser->var_manager, id );
            break;
        }
        result = LinkGlobalSetValue( parser, id, variant_type, symbol );
        index++;
    }
    if ( result != SUCCESS ) {
        LinkGlobalUndo( parser, &made, list_count );
        MArrayDestroy( &made );
        ERROR_PUSH_TRACE();
        return 1;
    }
    MArrayDestroy( &made );
    M_ASSERT( index == parser->global_var_qty );
    // Only now that every variable exists are the initial values marked as
    // consumed, so a failure above leaves no global half created.
    for ( int32_t i = 0; i < total; i++ ) {
        symbol_t *symbol = SymbolTableAt( &parser->symbol_table, i );
        if ( LinkGlobalIsPending( symbol ) ) {
            symbol->ip_init_value |= ADDR_IN_STACK;
        }
    }
    return SUCCESS;
}

int32_t ParserCreateGlobalMvars( parser_t *parser ) {
    if ( ParserCreateGlobalMvarsIn( NULL, parser ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Link -------------------------------------------------------------------------

int32_t LinkDumpName( const char *name, MString *dump_name ) {
    if ( MStringCopyChars( dump_name, name != NULL ? name : "" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < dump_name->len; i++ ) {
        if ( dump_name->text[ i ] == '\\' || dump_name->text[ i ] == '/' ) {
            dump_name->text[ i ] = '-';
        }
    }
    return SUCCESS;
}

// One dump stage: the symbol table of `listed` to "p-%s-<stage>-linker.txt"
// and its code listing to "p-%s-<stage>-commands.txt".
static int32_t LinkDumpStage( const MString *dump_name, const char *stage, const parser_t *core,
                              const parser_t *listed, MString *error ) {
    MString file_name;
    MStringInit( &file_name );
    int32_t result = MStringPrintf2( true, &file_name, "p-%s-%s-linker.txt", MStringText( dump_name ), stage );
    if ( result == SUCCESS ) {
        result = ShowLinkerStatus( MStringText( &file_name ), core, listed, listed, error );
    }
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        result = MStringPrintf2( true, &file_name, "p-%s-%s-commands.txt", MStringText( dump_name ), stage );
        if ( result == SUCCESS ) {
            result = ShowCommandBuffer( &file_name, core, listed, error );
        }
    }
    MStringDestroy( &file_name );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Stages "a" (first parser) and "b" (second, with the first as core) of one
// dump step; *stop when a dump left a message.
static int32_t LinkDumps( const MString *dump_name, const char *step, parser_t *first, parser_t *second,
                          MString *error, bool *stop ) {
    char stage[ 4 ] = { step[ 0 ], 'a', '\0', '\0' };
    if ( first->dump_files ) {
        if ( LinkDumpStage( dump_name, stage, NULL, first, error ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( error ) ) {
            *stop = true;
            return SUCCESS;
        }
    }
    if ( second != NULL && second->dump_files ) {
        stage[ 1 ] = 'b';
        if ( LinkDumpStage( dump_name, stage, first, second, error ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( error ) ) {
            *stop = true;
        }
    }
    return SUCCESS;
}

int32_t Link( parser_t *first, parser_t *second, const char *name, MString *error ) {
    M_ASSERT( first != NULL && error != NULL );
    MStringEmpty( error );
    MStringEmpty( &first->error_message );
    MString dump_name;
    MStringInit( &dump_name );
    bool stop = false;
    int32_t result = LinkDumpName( name, &dump_name );
    if ( result == SUCCESS ) {
        result = LinkDumps( &dump_name, "2", first, second, error, &stop );
    }
    if ( result == SUCCESS && !stop ) {
        result = Link2( first, second );
        if ( result == SUCCESS && !MStringIsEmpty( &first->error_message ) ) {
            result = MStringCopy( error, &first->error_message );
            stop = true;
        }
    }
    if ( result == SUCCESS && !stop ) {
        result = LinkDumps( &dump_name, "3", first, second, error, &stop );
    }
    parser_t *owner = second != NULL ? second : first;
    if ( result == SUCCESS && !stop ) {
        const symbol_t *without_room = LinkGlobalWithoutRoom( owner );
        if ( without_room != NULL ) {
            result = MStringPrintf2( true, &first->error_message, LINKER_ERROR_311,
                                     MStringText( &without_room->name ) );
            if ( result == SUCCESS ) {
                result = MStringCopy( error, &first->error_message );
            }
            stop = true;
        }
    }
    if ( result == SUCCESS && !stop ) {
        result = ParserCreateGlobalMvarsIn( second != NULL ? first : NULL, owner );
    }
    MStringDestroy( &dump_name );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Queries -----------------------------------------------------------------------

int32_t ParserFindCoreFunction( parser_t *core, const MString *name, int32_t *address ) {
    M_ASSERT( core != NULL && address != NULL );
    MStringEmpty( &core->error_message );
    *address = 0;
    const char *text = MStringText( name );
    int32_t result = SUCCESS;
    if ( MStringIsEqualChars( name, LINKER_RESERVED_NAME ) ) {
        result = MStringPrintf2( true, &core->error_message, LINKER_ERROR_307, text );
    } else {
        const symbol_t *script =
            SymbolTableFindDefinition( &core->symbol_table, name, SYMBOL_TYPE_FUNCTION, GLOBAL_SCOPE_IP );
        if ( script == NULL ) {
            result = MStringPrintf2( true, &core->error_message, LINKER_ERROR_306, text );
        } else if ( script->param_types[ 0 ] != 0 ) {
            result = MStringPrintf2( true, &core->error_message, LINKER_ERROR_309, text );
        } else {
            *address = script->resolving_value;
        }
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ShowLinkerStatus( const char *file_name, const parser_t *core, const parser_t *parser,
                          const parser_t *listed, MString *error ) {
    M_ASSERT( file_name != NULL && parser != NULL && listed != NULL && error != NULL );
    MString path;
    MString line;
    MStream stream;
    MStringInit( &path );
    MStringInit( &line );
    MStreamInit( &stream );
    int32_t result = MStringPrintf2( true, &path, "%s/%s", MStringText( &parser_static.dump_folder ), file_name );
    if ( result == SUCCESS ) {
        result = MStreamOpenFile( &stream, &path, MFILE_ACCESS_TYPE_WRITE_NEW, error );
    }
    if ( result == SUCCESS && stream.type == STREAM_TYPE_FILE && MStringIsEmpty( error ) ) {
        result = MStreamWritePrintf( &stream, error, "%s", "Symbol table\n   # :" );
        if ( result == SUCCESS && MStringIsEmpty( error ) ) {
            result = MStreamWritePrintf( &stream, error, "%s\n",
                                         " name                           : supertype  : type                         "
                                         ": tofill : resolv : initip : size : scope            : scope_ip : rsc : "
                                         "params ; attributes" );
        }
        const int32_t total = SymbolTableCount( &listed->symbol_table );
        for ( int32_t i = 0; i < total && result == SUCCESS && MStringIsEmpty( error ); i++ ) {
            result = MStringPrintf2( true, &line, "%4d :", i );
            if ( result == SUCCESS ) {
                result = SymbolDump( SymbolTableAt( &listed->symbol_table, i ), core, parser, &line );
            }
            if ( result == SUCCESS ) {
                result = MStreamWritePrintf( &stream, error, "%s\n", MStringText( &line ) );
            }
        }
        if ( result == SUCCESS && MStringIsEmpty( error ) ) {
            result = MStreamClose( &stream, error );
        } else {
            MStreamDiscard( &stream );
        }
    }
    MStreamDestroy( &stream );
    MStringDestroy( &path );
    MStringDestroy( &line );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
