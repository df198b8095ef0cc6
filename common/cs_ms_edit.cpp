/*
 * Edits compiled script code in place: it removes a script from a local parser, renames scripts,
 * variables and labels, and writes lines of source text for the editor to insert. Removal and
 * renaming work straight on the symbol table and the byte code, patching the code words that
 * resolved call and jump entries point at (ip_to_fill) instead of recompiling, and each such patch
 * is preceded by ParserCodeChanged. A removal first goes through a per-thread guard set with
 * ParserSetScriptRemovalGuard, which can refuse it by writing into error; VmThreadUsesCode tells
 * whether a thread still refers to a code range. New names are cleaned and checked by
 * ParserPrepareNewSymbolName and IsNameTaken against both the local parser and the core parser's
 * globals. The generators append to an MString and report through a bool whether they wrote
 * anything, keeping the return value for failures only.
 */
#include "cs_ms_edit.h"

#include <cstring>

#include "cs_error.h"
#include "cs_managed_var.h"
#include "cs_ms_disasm.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_link.h"
#include "cs_ms_parse.h"
#include "cs_ms_parser.h"
#include "cs_ms_static.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_token.h"
#include "cs_ms_vm_type.h"
#include "cs_vm_thread_context_base.h"

static const error_module_t error_module[] = { "common\\cs_ms_edit.cpp" };

// The keywords that may not open a name.
static const char *const edit_keywords[] = { "object", "global", "script", "type" };

// Callers write through this pointer to patch resolved call and jump operands directly in the byte
// code.
static int32_t *CodeWords( parser_t *parser ) {
    return (int32_t *)parser->byte_code.elements;
}

static bool IsReservedInteractiveName( const MString *name ) {
    return MStringIsEqualChars( name, PARSE_RESERVED_INTERACTIVE_NAME );
}

// Used to refuse the end label name both as the old name of a rename and as any new or suggested
// name.
static bool IsEndLabelName( const MString *name ) {
    return MStringIsEqual( name, &parser_static.end_label_name );
}

// Scripts are function definitions in the global scope; a null parser or name gives NULL, which
// every caller treats as an unknown script.
static const symbol_t *FindScript( const parser_t *parser, const MString *name ) {
    if ( parser == NULL || name == NULL ) {
        return NULL;
    }
    return SymbolTableFindDefinition( &parser->symbol_table, name, SYMBOL_TYPE_FUNCTION, GLOBAL_SCOPE_IP );
}

// Non-const twin for the renaming code, which changes the found entry; the entry is writable
// because the parser passed in is.
static symbol_t *FindScript( parser_t *parser, const MString *name ) {
    return const_cast<symbol_t *>( FindScript( (const parser_t *)parser, name ) );
}

// Whether any definition of that name exists in the parser, in any scope.
static bool IsDefinedAnywhere( const parser_t *parser, const MString *name ) {
    for ( int32_t i = 0; i < SymbolTableCount( &parser->symbol_table ); i++ ) {
        const symbol_t *symbol = SymbolTableAt( &parser->symbol_table, i );
        // Only definitions count; resolved and unresolved reference entries carrying the same name
        // do not block it.
        if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && MStringIsEqual( &symbol->name, name ) ) {
            return true;
        }
    }
    return false;
}

// Whether a new name is taken where it would be defined: in the scope (with
// the globals seen from it) of the local parser, among the core parser's
// globals and, for a global name (scope -1), anywhere in the local parser, as
// a global may not shadow a local of any script either.
static bool IsNameTaken( const parser_t *core, const parser_t *local, const MString *name, int32_t scope ) {
    if ( SymbolTableFindDefinition( &local->symbol_table, name, -1, scope ) != NULL ) {
        return true;
    }
    if ( scope == GLOBAL_SCOPE_IP && IsDefinedAnywhere( local, name ) ) {
        return true;
    }
    // Checked whatever the scope: even a local name may not reuse a name the core parser defines
    // globally. core may be NULL, and then only the local parser counts.
    return core != NULL && SymbolTableFindDefinition( &core->symbol_table, name, -1, GLOBAL_SCOPE_IP ) != NULL;
}

// --- Removal under running threads -----------------------------------------------

// Each host thread asks its own host: the client's parsers live on the main
// thread, the server's and the entities' on the server thread.
static thread_local parser_script_removal_guard_t removal_guard = NULL;
// Handed back as the guard's first argument; it is cleared whenever no guard is set, so a later
// guard never receives a stale host.
static thread_local void *removal_guard_host = NULL;

// Installs the guard for the calling thread only and hands back the previous pair through the
// optional out-parameters, so the caller can put them back when done.
void ParserSetScriptRemovalGuard( parser_script_removal_guard_t guard, void *host,
                                  parser_script_removal_guard_t *previous_guard, void **previous_host ) {
    if ( previous_guard != NULL ) {
        *previous_guard = removal_guard;
    }
    if ( previous_host != NULL ) {
        *previous_host = removal_guard_host;
    }
    removal_guard = guard;
    removal_guard_host = guard != NULL ? host : NULL;
}

// An address matches when it is not -1, its object-space bit equals the requested space and its
// index (ADDR_INDEX) lies in the half-open range [start, end): with start 10 and end 20, an index
// of 19 matches and 20 does not.
static bool AddressIn( int32_t address, int32_t space, int32_t start, int32_t end ) {
    if ( address == -1 || ( (uint32_t)address & ADDR_OBJECT_SPACE ) != (uint32_t)space ) {
        return false;
    }
    const int32_t index = ADDR_INDEX( address );
    return index >= start && index < end;
}

// Looks at every place a thread can still refer to code: its current ip (only once the state is
// THREAD_RUNNING or later), the recorded stack trace and the chain of saved frames. space must be
// 0 or ADDR_OBJECT_SPACE.
bool VmThreadUsesCode( const vm_thread_context_base_t *context, int32_t space, int32_t start, int32_t end ) {
    M_ASSERT( space == 0 || space == ADDR_OBJECT_SPACE );
    if ( context->state >= THREAD_RUNNING && AddressIn( context->ip, space, start, end ) ) {
        return true;
    }
    for ( int32_t i = 0; i < context->stack_trace.nb_elements; i++ ) {
        if ( AddressIn( MARRAY_AT( &context->stack_trace, const int32_t, i ), space, start, end ) ) {
            return true;
        }
    }
    // The return addresses, frame by frame; a frame's caller always lies
    // lower on the stack, which also bounds the walk of a damaged record.
    int32_t bp = context->bp;
    // Frame layout read here: stack[bp] holds the return address and stack[bp + 1] the caller's
    // bp; a bp of 0 ends the chain, and bp + 1 must stay inside the stack.
    while ( bp > 0 && bp + 1 < VM_STACK_SIZE ) {
        if ( AddressIn( context->stack[ bp ], space, start, end ) ) {
            return true;
        }
        const int32_t caller_bp = context->stack[ bp + 1 ];
        // A caller bp at or above the current one would loop or climb, so the walk stops and
        // reports no further use.
        if ( caller_bp < 0 || caller_bp >= bp ) {
            break;
        }
        bp = caller_bp;
    }
    return false;
}

// --- Removal -----------------------------------------------------------------------

int32_t ParserRemoveSymbol( parser_t *core, parser_t *local, int32_t address, MString *error ) {
    // address must be the start of a script in local. A refusal comes back as text in error with
    // SUCCESS, while the return value reports failures only, so callers must check both.
    M_ASSERT( local != NULL && error != NULL );
    // The script that starts there; a global variable whose index equals the
    // address must not be taken for it.
    const symbol_t *script = SymbolTableFindScriptByAddress( &local->symbol_table, address );
    // size is the script's count of code words; -1 only marks the not-found case that the
    // assertion rejects.
    int32_t size = script != NULL ? script->size : -1;
    M_ASSERT( size != -1 );
    // The guard runs before anything is changed. It may refuse by filling error, in which case
    // nothing is removed, or it may end threads, which can alter the table; that is why the script
    // is looked up again below.
    if ( removal_guard != NULL ) {
        if ( removal_guard( removal_guard_host, local, address, address + size, error ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( error ) ) {
            return SUCCESS;
        }
        // Ending a thread may have removed its own one-shot script meanwhile,
        // this one included: then there is nothing left to do.
        script = SymbolTableFindScriptByAddress( &local->symbol_table, address );
        if ( script == NULL ) {
            return SUCCESS;
        }
        size = script->size;
    }
    // script_index is taken after the guard, since ending threads may have shifted the table
    // entries.
    SymbolTable *table = &local->symbol_table;
    const int32_t script_index = SymbolTableIndexOf( table, script );
    for ( int32_t i = 0; i < script_index; i++ ) {
        const int32_t supertype = SymbolTableAt( table, i )->supertype;
        // Merging leaves neither in a parser.
        M_ASSERT( supertype != SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER && supertype != SYMBOL_ENTRY_SUPERTYPE_STRING );
    }
    M_ASSERT( script->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION );
    M_ASSERT( script->scope_ip == GLOBAL_SCOPE_IP );

    // The calls of the script elsewhere wait for a script of that name again.
    ParserCodeChanged( local );
    const MString *name = &script->name;
    int32_t *code = CodeWords( local );
    const int32_t code_length = local->byte_code.nb_elements;
    for ( int32_t i = 0; i < SymbolTableCount( table ); i++ ) {
        symbol_t *symbol = SymbolTableAt( table, i );
        if ( symbol->supertype != SYMBOL_ENTRY_SUPERTYPE_RESOLVED || symbol->symbol_type != SYMBOL_TYPE_FUNCTION ||
             !MStringIsEqual( &symbol->name, name ) ) {
            continue;
        }
        M_ASSERT( symbol->ip_to_fill >= 0 && symbol->ip_to_fill < code_length );
        // Each call's operand word is set to -1 and its entry is marked unresolved, so that a
        // later script of the same name can be linked to it again.
        symbol->supertype = SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED;
        code[ symbol->ip_to_fill ] = -1;
    }
    // The script's own entry and everything of its scope go; the others keep
    // their order. From the end, so the indices still to visit stay put, and
    // a run of neighbours at once, so the tail moves once per run, not once
    // per symbol (a scope's symbols stand together).
    auto goes = [&]( int32_t i ) { return i == script_index || SymbolTableAt( table, i )->scope_ip == address; };
    // Example: with five entries where indices 1, 2 and 4 go, the walk removes 4 on its own, steps
    // past 3, then removes 1..2 as a single range.
    for ( int32_t i = SymbolTableCount( table ) - 1; i >= 0; ) {
        if ( !goes( i ) ) {
            i--;
            continue;
        }
        const int32_t last = i;
        while ( i >= 0 && goes( i ) ) {
            i--;
        }
        MArrayRemoveRange( &table->table, i + 1, last );
    }
    // Only when the script is the last block of code does the array shrink; otherwise its words
    // stay in place, filled, so the addresses of the scripts after it keep their meaning.
    if ( address + size == code_length ) {
        // The words that earlier removals filled below it go too: otherwise
        // a body whose typed commands end out of order keeps their room for
        // good, until it can hold no spell at all (its scripts' code words
        // are bounded, holes included). Only scripts own code; the filler
        // word at address 0 stays while anything is left.
        int32_t end = address > 0 ? 1 : 0;
        for ( int32_t i = 0; i < SymbolTableCount( table ); i++ ) {
            const symbol_t *symbol = SymbolTableAt( table, i );
            if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && symbol->scope_ip == GLOBAL_SCOPE_IP &&
                 symbol->symbol_type == SYMBOL_TYPE_FUNCTION && symbol->size > 0 &&
                 symbol->resolving_value + symbol->size > end ) {
                end = symbol->resolving_value + symbol->size;
            }
        }
        // The removed entry is already gone, so every remaining script ends at or below its start.
        M_ASSERT( end <= address );
        MArrayTruncate( &local->byte_code, end );
    } else {
        // Moving the later scripts down would change the absolute addresses that calls and running
        // threads hold, so the words are overwritten in place instead.
        for ( int32_t w = address; w < address + size; w++ ) {
            code[ w ] = EDIT_FREED_CODE_WORD;
        }
    }

    // With dump_files set, the command buffer and linker state after the removal are written out;
    // the linker dump is skipped once the first one has put a message in error.
    if ( local->dump_files ) {
        if ( ShowCommandBuffer( MSTRING_LITERAL( DISASM_REMOVAL_COMMANDS_FILE ), core, local, error ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( MStringIsEmpty( error ) &&
             ShowLinkerStatus( EDIT_REMOVAL_LINKER_FILE, core, local, local, error ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// An unknown name is reported through error with SUCCESS, like a guard refusal; otherwise the
// script is removed by its start address, resolving_value.
int32_t ParserRemoveSymbolByName( parser_t *core, parser_t *local, const MString *script_name, MString *error ) {
    M_ASSERT( error != NULL );
    const symbol_t *script = FindScript( local, script_name );
    if ( script == NULL ) {
        MStringQuoted quoted;
        if ( MStringPrintf2( true, error, "unknown script '%s'", MStringQuote( script_name, &quoted ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( ParserRemoveSymbol( core, local, script->resolving_value, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Renaming ----------------------------------------------------------------------

int32_t ParserRenameFunctionLowLevel( parser_t *local, const MString *old_name, const MString *new_name,
                                      bool *found ) {
    // Only the definition entry is renamed here; the call entries that name the script are left as
    // they are. found is optional: when given, a missing script returns SUCCESS with found false.
    symbol_t *script = FindScript( local, old_name );
    const bool found_function_symbol = script != NULL;
    if ( found != NULL ) {
        *found = found_function_symbol;
        if ( !found_function_symbol ) {
            return SUCCESS;
        }
    }
    M_ASSERT( found_function_symbol );
    if ( MStringCopy( &script->name, new_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ParserUpdateFunctionResolutions( parser_t *local, const MString *script_name, bool *found ) {
    // Calls are matched by the script's current name, and every resolved one gets the script's
    // present start address written into its operand.
    const symbol_t *script = FindScript( local, script_name );
    const bool found_function_symbol = script != NULL;
    if ( found != NULL ) {
        *found = found_function_symbol;
        if ( !found_function_symbol ) {
            return SUCCESS;
        }
    }
    M_ASSERT( found_function_symbol );
    // The operand holds the address with the object-space bit set, the form AddressIn checks for
    // with space ADDR_OBJECT_SPACE.
    const int32_t target = script->resolving_value | ADDR_OBJECT_SPACE;
    ParserCodeChanged( local );
    int32_t *code = CodeWords( local );
    for ( int32_t i = 0; i < SymbolTableCount( &local->symbol_table ); i++ ) {
        const symbol_t *symbol = SymbolTableAt( &local->symbol_table, i );
        if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_RESOLVED && symbol->symbol_type == SYMBOL_TYPE_FUNCTION &&
             MStringIsEqual( &symbol->name, &script->name ) ) {
            M_ASSERT( symbol->ip_to_fill >= 0 && symbol->ip_to_fill < local->byte_code.nb_elements );
            code[ symbol->ip_to_fill ] = target;
        }
    }
    return SUCCESS;
}

// Blanks are allowed so a name can span several words; any other character is dropped by
// ParserPrepareNewSymbolName.
static bool IsNameCharacter( char c ) {
    return ( c >= 'a' && c <= 'z' ) || ( c >= 'A' && c <= 'Z' ) || ( c >= '0' && c <= '9' ) || c == '_' || c == ' ';
}

// Whether the first word of the name is the keyword.
static bool FirstWordIs( const char *text, const char *keyword ) {
    const size_t length = strlen( keyword );
    // The keyword must be followed by the end or a blank: "object" and "object x" match, "objects"
    // does not.
    return strncmp( text, keyword, length ) == 0 && ( text[ length ] == '\0' || text[ length ] == ' ' );
}

// Cleans name in place, then sets valid; an invalid name still returns SUCCESS, the return value
// reporting failures only. Example: "  My  Spell! " becomes "my spell": leading blanks are
// skipped, capitals lowered, the doubled blank and "!" dropped, and the trailing blank trimmed.
int32_t ParserPrepareNewSymbolName( const parser_t *local, MString *name, bool *valid ) {
    M_ASSERT( name != NULL && valid != NULL && MSTRING_IS_NOT_LITERAL( name ) );
    *valid = false;
    // Cleaned in place: letters, digits, "_" and single blanks between words,
    // in lower case; what is written never runs ahead of what is read.
    int32_t written = 0;
    for ( int32_t i = 0; i < name->len; i++ ) {
        char c = name->text[ i ];
        if ( !IsNameCharacter( c ) ) {
            continue;
        }
        // A blank is kept only right after a written non-blank, so leading blanks vanish and runs
        // collapse to one.
        if ( c == ' ' && ( written == 0 || name->text[ written - 1 ] == ' ' ) ) {
            continue;
        }
        if ( c >= 'A' && c <= 'Z' ) {
            c = (char)( c - 'A' + 'a' );
        }
        name->text[ written++ ] = c;
    }
    if ( written > 0 && name->text[ written - 1 ] == ' ' ) {
        written--;
    }
    if ( name->len > 0 ) {
        name->text[ written ] = '\0';
        name->len = written;
    }

    if ( written == 0 || written > PARSE_MULTI_WORD_LENGTH_MAX ) {
        return SUCCESS;  // the tokenizer could not read a longer name back
    }
    // Names that match an instruction, the reserved interactive name or the end label are refused.
    if ( InstructionSetFindInstruction( local->instruction_set, name ) >= 0 ) {
        return SUCCESS;
    }
    if ( IsReservedInteractiveName( name ) || IsEndLabelName( name ) ) {
        return SUCCESS;
    }
    const char *text = MStringText( name );
    bool digits_only = true;
    // A name made only of digits is refused, so "42" fails while "42 a" passes.
    for ( int32_t i = 0; i < written; i++ ) {
        digits_only = digits_only && text[ i ] >= '0' && text[ i ] <= '9';
    }
    if ( digits_only ) {
        return SUCCESS;
    }
    for ( const char *keyword : edit_keywords ) {
        if ( FirstWordIs( text, keyword ) ) {
            return SUCCESS;
        }
    }
    // No word may begin with an underscore: "_a" and "b _c" are refused, "a_b" is accepted.
    for ( int32_t i = 0; i < written; i++ ) {
        if ( text[ i ] == '_' && ( i == 0 || text[ i - 1 ] == ' ' ) ) {
            return SUCCESS;
        }
    }
    *valid = true;
    return SUCCESS;
}

// Index of the one definition of a variable or script of that name in the
// scope (scripts: global), -1 when none; two are a broken table.
static int32_t FindRenamedDefinition( const SymbolTable *table, const MString *name, int32_t symbol_type,
                                      int32_t scope ) {
    int32_t definition_idx = -1;
    for ( int32_t i = 0; i < SymbolTableCount( table ); i++ ) {
        const symbol_t *symbol = SymbolTableAt( table, i );
        if ( symbol->supertype != SYMBOL_ENTRY_SUPERTYPE_DEFINITION || symbol->symbol_type != symbol_type ||
             symbol->scope_ip != scope || !MStringIsEqual( &symbol->name, name ) ) {
            continue;
        }
        // More than one definition of that kind, name and scope would break this assertion.
        M_ASSERT( definition_idx == -1 );
        definition_idx = i;
    }
    return definition_idx;
}

int32_t ParserRenameSymbol( const parser_t *core, parser_t *local, const MString *script_name,
                            const MString *old_name, MString *new_name, int32_t kind, bool *done ) {
    // done stays false on every refusal (invalid or taken name, unknown script, no such
    // definition); new_name is cleaned in place first, so the caller sees the stored form.
    M_ASSERT( done != NULL && old_name != NULL && new_name != NULL );
    M_ASSERT( kind == RENAME_KIND_LABEL || kind == RENAME_KIND_VARIABLE || kind == RENAME_KIND_SCRIPT );
    *done = false;
    bool valid = false;
    if ( ParserPrepareNewSymbolName( local, new_name, &valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !valid ) {
        return SUCCESS;
    }
    // A name that cleans to the old one counts as done, without touching the table.
    if ( MStringIsEqual( new_name, old_name ) ) {
        *done = true;
        return SUCCESS;
    }
    const symbol_t *script = NULL;
    int32_t scope = GLOBAL_SCOPE_IP;
    // With a script name, the scope is that script's start address, which is how its locals and
    // labels are tagged in scope_ip; without one the rename works on globals.
    if ( script_name != NULL ) {
        script = FindScript( local, script_name );
        if ( script == NULL ) {
            return SUCCESS;
        }
        scope = script->resolving_value;
    }
    // The end label can never be renamed.
    if ( IsEndLabelName( old_name ) || IsNameTaken( core, local, new_name, scope ) ) {
        return SUCCESS;
    }
    // Labels go through ParserEditLabel with remove false, which also checks that the label is
    // defined in the script.
    if ( kind == RENAME_KIND_LABEL ) {
        const bool found_function_symbol = script != NULL;
        M_ASSERT( found_function_symbol );
        if ( ParserEditLabel( local, script, old_name, new_name, false, done ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }

    // The old name is kept apart: the entries that carry it change under it.
    MString old;
    MStringInit( &old );
    if ( MStringCopy( &old, old_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    SymbolTable *table = &local->symbol_table;
    const int32_t symbol_type = kind == RENAME_KIND_VARIABLE ? SYMBOL_TYPE_VARIABLE : SYMBOL_TYPE_FUNCTION;
    // Scripts are always defined globally; a variable is looked up in the rename's scope, so a
    // global variable is renamed only when no script name is given.
    const int32_t definition_scope = kind == RENAME_KIND_VARIABLE ? scope : GLOBAL_SCOPE_IP;
    // A refused rename changes nothing: without a definition there, the
    // entries of that name belong to something else (a global seen from the
    // script, say).
    const int32_t definition_idx = FindRenamedDefinition( table, &old, symbol_type, definition_scope );
    if ( definition_idx < 0 ) {
        MStringDestroy( &old );
        return SUCCESS;
    }
    // For a script, its start address identifies its own local entries, whose scope field carries
    // the script's name.
    const int32_t script_start = kind == RENAME_KIND_SCRIPT ? SymbolTableAt( table, definition_idx )->resolving_value
                                                            : -1;
    int32_t result = SUCCESS;
    for ( int32_t i = 0; i < SymbolTableCount( table ) && result == SUCCESS; i++ ) {
        symbol_t *symbol = SymbolTableAt( table, i );
        // The entries of a renamed script say whose they are.
        if ( kind == RENAME_KIND_SCRIPT && symbol->scope_ip == script_start && script_start != GLOBAL_SCOPE_IP ) {
            result = MStringCopy( &symbol->scope, new_name );
            if ( result != SUCCESS ) {
                break;
            }
        }
        if ( symbol->symbol_type != symbol_type || !MStringIsEqual( &symbol->name, &old ) ) {
            continue;
        }
        // A local is named only inside its script; a global variable or a
        // script is named from every script (no local may shadow it).
        if ( kind == RENAME_KIND_VARIABLE && scope != GLOBAL_SCOPE_IP && symbol->scope_ip != scope ) {
            continue;
        }
        // Of the definitions, only the one found is renamed; another of that name elsewhere, a
        // local of another script say, stays as it is.
        if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION ) {
            if ( i != definition_idx ) {
                continue;
            }
        } else if ( symbol->supertype != SYMBOL_ENTRY_SUPERTYPE_RESOLVED ) {
            // Calls of a removed script wait for a script of their own name.
            M_ASSERT( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED );
            continue;
        }
        // Resolved references follow the definition's name; their code operands are addresses and
        // need no change.
        result = MStringCopy( &symbol->name, new_name );
    }
    MStringDestroy( &old );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *done = true;
    return SUCCESS;
}

// Renames a label of the script or, with remove set, deletes it and points every jump to it at the
// script's final "return"; found tells whether the label existed in the script.
int32_t ParserEditLabel( parser_t *local, const symbol_t *script, const MString *old_name, const MString *new_name,
                         bool remove, bool *found ) {
    M_ASSERT( script != NULL && found != NULL );
    *found = false;
    SymbolTable *table = &local->symbol_table;
    // Labels are scoped by their script's start address, the same value as scope_ip.
    const int32_t start = script->resolving_value;
    const int32_t last_word = start + script->size;
    MString old;
    MStringInit( &old );
    if ( MStringCopy( &old, old_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const int32_t definition_idx = FindRenamedDefinition( table, &old, SYMBOL_TYPE_LABEL, start );
    if ( definition_idx < 0 ) {
        MStringDestroy( &old );
        return SUCCESS;
    }
    ParserCodeChanged( local );
    int32_t *code = CodeWords( local );
    int32_t result = SUCCESS;
    for ( int32_t i = 0; i < SymbolTableCount( table ) && result == SUCCESS; i++ ) {
        symbol_t *symbol = SymbolTableAt( table, i );
        if ( symbol->symbol_type != SYMBOL_TYPE_LABEL || symbol->scope_ip != start ||
             !MStringIsEqual( &symbol->name, &old ) ) {
            continue;
        }
        M_ASSERT( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION ||
                  symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_RESOLVED );
        result = MStringCopy( &symbol->name, new_name );
        if ( remove && symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_RESOLVED ) {
            M_ASSERT( symbol->ip_to_fill >= 0 && symbol->ip_to_fill < local->byte_code.nb_elements );
            // Relative to the jump's opcode, the script's final "return".
            code[ symbol->ip_to_fill ] = last_word - symbol->ip_to_fill;
        }
    }
    MStringDestroy( &old );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The definition goes only after the loop, since removing it earlier would shift the entries
    // being walked; definition_idx still holds, because the loop changes names only.
    if ( remove ) {
        MArrayRemoveRange( &table->table, definition_idx, definition_idx );
    }
    *found = true;
    return SUCCESS;
}

// --- Generated source text -----------------------------------------------------------

int32_t AppendTokensToString( const parser_t *local, MString *output, const MArray *tokens, int32_t first,
                              int32_t last ) {
    // Rebuilds source text for tokens first..last inclusive, indenting by four blanks only when
    // starting at the first token, and stops at the first failed append.
    M_ASSERT( output != NULL && tokens != NULL );
    M_ASSERT( first >= 0 && last < tokens->nb_elements );
    int32_t result = SUCCESS;
    if ( first == 0 ) {
        result = MStringAppendChars( output, "    " );
    }
    MString escaped;
    MStringInit( &escaped );
    for ( int32_t i = first; i <= last && result == SUCCESS; i++ ) {
        const token_t *token = &MARRAY_AT( tokens, const token_t, i );
        switch ( token->type ) {
            case TOKEN_TYPE_INSTRUCTION: {
                M_ASSERT( local->instruction_set != NULL );
                // For instruction tokens data_int holds the instruction index, which gives back
                // the instruction's name.
                const Callable *instruction = InstructionSetGetDescription( local->instruction_set, token->data_int );
                result = MStringAppend( output, &instruction->name );
                break;
            }
            case TOKEN_TYPE_KEYWORD_UNRESOLVED: result = MStringAppend( output, &token->text ); break;
            case TOKEN_TYPE_INT: result = MStringPrintf2( false, output, "%d", token->data_int ); break;
            // %f writes six decimals, so 1.5 comes out as 1.500000.
            case TOKEN_TYPE_FLOAT: result = MStringPrintf2( false, output, "%f", (double)token->data_float ); break;
            case TOKEN_TYPE_STRING:
                // The text is escaped first, then wrapped in quotes, so quotes or control
                // characters inside it read back as one literal.
                result = MStringEscape( &escaped, &token->text );
                if ( result == SUCCESS ) {
                    result = MStringPrintf2( false, output, "\"%s\"", MStringText( &escaped ) );
                }
                break;
            case TOKEN_TYPE_SEMICOLON: result = MStringAppendChars( output, ";\n" ); break;
            case TOKEN_TYPE_COMMA: result = MStringAppendChars( output, ", " ); break;
            case TOKEN_TYPE_LEFT_PARENTHESIS: result = MStringAppendChars( output, "( " ); break;
            case TOKEN_TYPE_RIGHT_PARENTHESIS: result = MStringAppendChars( output, " )" ); break;
            case TOKEN_TYPE_MINUS_SIGN: result = MStringAppendChars( output, "-" ); break;
            // The rest never stand in a call, which is what the editor rebuilds;
            // a line that holds them still reads back as it was written.
            case TOKEN_TYPE_COLON: result = MStringAppendChars( output, " : " ); break;
            case TOKEN_TYPE_EQUAL_SIGN: result = MStringAppendChars( output, " = " ); break;
            case TOKEN_TYPE_GREATER_THAN_SIGN: result = MStringAppendChars( output, " >\n" ); break;
            case TOKEN_TYPE_LEFT_ACCOLADE: result = MStringAppendChars( output, "{\n" ); break;
            case TOKEN_TYPE_RIGHT_ACCOLADE: result = MStringAppendChars( output, "}\n" ); break;
            case TOKEN_TYPE_DOT: result = MStringAppendChars( output, "." ); break;
            case TOKEN_TYPE_UNDERSCORE: result = MStringAppendChars( output, "_" ); break;
            default:
                // Keyword tokens are written as their text plus a blank; any other token type adds
                // nothing.
                if ( token->type >= TOKEN_TYPE_KEYWORD_FIRST && token->type <= TOKEN_TYPE_KEYWORD_LAST ) {
                    result = MStringPrintf2( false, output, "%s ", TokenKeywordText( token->type ) );
                }
                break;
        }
    }
    MStringDestroy( &escaped );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VariableTypeAppendDefaultStringForCustomType( const parser_t *core, const parser_t *local, int32_t type_id,
                                                      MString *output ) {
    // Writes a custom type's default as source: the pseudo-literal named by the default of an
    // enumerated or flags type, or the value of an integer or float range.
    const int32_t parameter_type = type_id;
    M_ASSERT( VariableTypeIsCustom( parameter_type ) );
    vm_type_scope_t scope;
    VmTypeScopeFromParsers( &scope, core, local );
    const VmType *vm_type = VmTypeScopeFindById( &scope, type_id );
    M_ASSERT( vm_type != NULL );
    int32_t result;
    if ( vm_type->type == VM_TYPE_ENUMERATED || vm_type->type == VM_TYPE_FLAGS ) {
        const int32_t index = VmTypePseudoLiteralValueToIndex( vm_type, vm_type->default_value );
        const bool pseudo_literal = index >= 0;
        M_ASSERT( pseudo_literal );
        result = MStringAppend( output, &MARRAY_AT( &vm_type->pseudo_literals, const PseudoLiteral, index ).name );
    } else if ( vm_type->type == VM_TYPE_RANGE && vm_type->base_type == VM_TYPE_RANGE_BASE_INTEGER ) {
        result = MStringPrintf2( false, output, "%d", CustomValueToInt32( vm_type->default_value ) );
    } else {
        M_ASSERT( vm_type->type == VM_TYPE_RANGE && vm_type->base_type == VM_TYPE_RANGE_BASE_FLOAT );
        // %.1f keeps a decimal point in the text, so a default of 2 prints as 2.0.
        result = MStringPrintf2( false, output, "%.1f", (double)CustomValueToFloat( vm_type->default_value ) );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VariableTypeAppendDefaultValueString( const parser_t *core, const parser_t *local, int32_t type_id,
                                              MString *output ) {
    int32_t result;
    // Fixed literals for the built-in types; a label defaults to the end label, and any other id
    // is handled as a custom type.
    switch ( type_id ) {
        case VARIABLE_TYPE_NUMBER: result = MStringAppendChars( output, "0" ); break;
        case VARIABLE_TYPE_FLOAT: result = MStringAppendChars( output, "0.0" ); break;
        case VARIABLE_TYPE_TEXT: result = MStringAppendChars( output, "\"\"" ); break;
        case VARIABLE_TYPE_LABEL: result = MStringAppend( output, &parser_static.end_label_name ); break;
        default: result = VariableTypeAppendDefaultStringForCustomType( core, local, type_id, output ); break;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Whether a parameter of that type has a default literal (the "custom" type,
// any custom value, takes only variables).
static bool ParameterTypeHasDefault( const parser_t *core, const parser_t *local, int32_t type_id ) {
    // Every id from VARIABLE_TYPE_NUMBER to VARIABLE_TYPE_TEXT counts as a built-in type with a
    // literal default.
    if ( type_id >= VARIABLE_TYPE_NUMBER && type_id <= VARIABLE_TYPE_TEXT ) {
        return true;
    }
    if ( type_id == VARIABLE_TYPE_LABEL ) {
        return true;
    }
    if ( !VariableTypeIsCustom( type_id ) ) {
        return false;
    }
    vm_type_scope_t scope;
    VmTypeScopeFromParsers( &scope, core, local );
    const VmType *vm_type = VmTypeScopeFindById( &scope, type_id );
    // An unknown custom type gives false here rather than failing an assertion, so this check can
    // guard the generator.
    if ( vm_type == NULL ) {
        return false;
    }
    if ( vm_type->type == VM_TYPE_ENUMERATED || vm_type->type == VM_TYPE_FLAGS ) {
        return VmTypePseudoLiteralValueToIndex( vm_type, vm_type->default_value ) >= 0;
    }
    return vm_type->type == VM_TYPE_RANGE && ( vm_type->base_type == VM_TYPE_RANGE_BASE_INTEGER ||
                                               vm_type->base_type == VM_TYPE_RANGE_BASE_FLOAT );
}

int32_t ParserGenerateCall( const parser_t *core, const parser_t *local, MString *output, const MString *script_name,
                            int32_t instruction, bool *generated ) {
    // Writes a call of a script or an instruction with a default literal for each parameter, e.g.
    // "    foo( 0, "" );" for a number and a text parameter, or "    foo;" with none. When
    // generated is given, an unknown callable or any parameter without a default sets it false and
    // writes nothing.
    M_ASSERT( output != NULL );
    const int32_t *types = NULL;
    const MString *name = NULL;
    if ( script_name != NULL ) {
        const symbol_t *script = FindScript( local, script_name );
        // A script is looked up in the local parser first, then among the core parser's scripts.
        if ( script == NULL ) {
            script = FindScript( core, script_name );
        }
        if ( script == NULL && generated != NULL ) {
            *generated = false;
            return SUCCESS;
        }
        M_ASSERT( script != NULL );
        types = script->param_types;
        name = script_name;
    } else {
        M_ASSERT( local->instruction_set != NULL );
        const bool known = instruction >= 0 && instruction < InstructionSetInstructionCount( local->instruction_set );
        if ( !known && generated != NULL ) {
            *generated = false;
            return SUCCESS;
        }
        const Callable *callable = InstructionSetGetDescription( local->instruction_set, instruction );
        types = callable->parameter_types;
        name = &callable->name;
    }
    int32_t n = 0;
    // Parameter types form a list ended by a 0 or by VM_MAX_NB_PARAMS entries.
    while ( n < VM_MAX_NB_PARAMS && types[ n ] != 0 ) {
        n++;
    }
    if ( generated != NULL ) {
        *generated = false;
        // Every parameter is checked before anything is written, so output never gets half a call.
        for ( int32_t i = 0; i < n; i++ ) {
            if ( !ParameterTypeHasDefault( core, local, types[ i ] ) ) {
                return SUCCESS;
            }
        }
        *generated = true;
    }
    int32_t result = MStringPrintf2( false, output, "    %s", MStringText( name ) );
    if ( result == SUCCESS && n == 0 ) {
        result = MStringAppendChars( output, ";\n" );
    }
    for ( int32_t i = 0; i < n && result == SUCCESS; i++ ) {
        result = MStringAppendChars( output, i == 0 ? "( " : ", " );
        if ( result == SUCCESS ) {
            result = VariableTypeAppendDefaultValueString( core, local, types[ i ], output );
        }
    }
    if ( result == SUCCESS && n > 0 ) {
        result = MStringAppendChars( output, " );\n" );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ParserSuggestName( const parser_t *core, const parser_t *local, MString *output, int32_t kind,
                           const MString *script_name, bool *found ) {
    // prefixes is indexed by kind, so its order must follow SUGGEST_KIND_LABEL through
    // SUGGEST_KIND_SCRIPT.
    static const char *const prefixes[] = { "label", "i", "s", "f", "c", "p", "spell" };
    M_ASSERT( kind >= SUGGEST_KIND_LABEL && kind <= SUGGEST_KIND_SCRIPT );
    M_ASSERT( found != NULL && output != NULL );
    *found = false;
    int32_t scope = GLOBAL_SCOPE_IP;
    // Only scripts are named globally; every other kind is looked up in the given script's scope,
    // and an unknown script leaves found false.
    if ( kind != SUGGEST_KIND_SCRIPT ) {
        const symbol_t *script = FindScript( local, script_name );
        if ( script == NULL ) {
            return SUCCESS;
        }
        scope = script->resolving_value;
    }
    MString candidate;
    MStringInit( &candidate );
    int32_t result = SUCCESS;
    // Tries prefix1, prefix2 and so on up to SUGGEST_CANDIDATE_QTY and appends the first free
    // name: with i1 and i2 taken, a number variable gets i3. When all are taken, found stays
    // false.
    for ( int32_t n = 1; n <= SUGGEST_CANDIDATE_QTY && result == SUCCESS; n++ ) {
        result = MStringPrintf2( true, &candidate, "%s%d", prefixes[ kind ], n );
        if ( result != SUCCESS || IsEndLabelName( &candidate ) || IsNameTaken( core, local, &candidate, scope ) ) {
            continue;
        }
        result = MStringAppend( output, &candidate );
        *found = result == SUCCESS;
        break;
    }
    MStringDestroy( &candidate );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ParserGenerateExtra( const parser_t *core, const parser_t *local, MString *output, char extra,
                             const MString *script_name, bool *found ) {
    M_ASSERT( found != NULL && output != NULL );
    int32_t kind;
    const char *format;
    // Maps the extra's letter to a kind and a line template: for 'i' in a script that already has
    // i1, the line is "    i2 : number = 0;". Labels take a two-blank indent and a trailing " >".
    switch ( extra ) {
        case 'l': kind = SUGGEST_KIND_LABEL; format = "  %s >\n"; break;
        case 'i': kind = SUGGEST_KIND_NUMBER_VARIABLE; format = "    %s : number = 0;\n"; break;
        case 's': kind = SUGGEST_KIND_TEXT_VARIABLE; format = "    %s : text = \"\";\n"; break;
        case 'f': kind = SUGGEST_KIND_FLOAT_VARIABLE; format = "    %s : float = 0.0;\n"; break;
        default:
            // The extra comes with a player's request: an unknown one inserts nothing.
            *found = false;
            return SUCCESS;
    }
    MString name;
    MStringInit( &name );
    int32_t result = ParserSuggestName( core, local, &name, kind, script_name, found );
    // A name is written only when the suggestion found one; found passes the result straight to
    // the caller.
    if ( result == SUCCESS && *found ) {
        result = MStringPrintf2( false, output, format, MStringText( &name ) );
    }
    MStringDestroy( &name );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// ParserDetermineVariableType: the definition of the script's local variable of
// that name, NULL when there is none.
static const symbol_t *FindLocalVariableDefinition( const parser_t *local, const MString *name, int32_t scope ) {
    const symbol_t *definition = NULL;
    for ( int32_t i = 0; i < SymbolTableCount( &local->symbol_table ); i++ ) {
        const symbol_t *symbol = SymbolTableAt( &local->symbol_table, i );
        if ( symbol->scope_ip == scope && symbol->symbol_type == SYMBOL_TYPE_VARIABLE &&
             symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && MStringIsEqual( &symbol->name, name ) ) {
            definition = symbol;
            break;
        }
    }
    return definition;
}

// A value typed for a number or a fractional: digits, a minus sign and a
// point only, so that nothing but the literal reaches the generated line.
static bool IsNumericValueText( const MString *text ) {
    // Only the character set is checked, not its arrangement: "1-2." passes too.
    if ( MStringIsEmpty( text ) ) {
        return false;
    }
    const char *chars = MStringText( text );
    for ( int32_t i = 0; i < text->len; i++ ) {
        const char c = chars[ i ];
        if ( !( ( c >= '0' && c <= '9' ) || c == '-' || c == '.' ) ) {
            return false;
        }
    }
    return true;
}

bool ParserIsNumericValueText( const MString *text ) { return IsNumericValueText( text ); }

int32_t ParserGenerateVariableDeclaration( const parser_t *core, const parser_t *local, MString *output,
                                           const MString *script_name, const MString *variable_name,
                                           const MString *value_text, int32_t pseudo_literal_index, bool *done ) {
    // Writes a declaration for the script's existing local variable with the given value and sets
    // done only when a line was written. value_text serves number, float and text variables; a
    // custom typed variable takes pseudo_literal_index instead and must be given no value_text.
    M_ASSERT( done != NULL && output != NULL );
    *done = false;
    const symbol_t *script = FindScript( local, script_name );
    if ( script == NULL ) {
        return SUCCESS;
    }
    const symbol_t *variable = FindLocalVariableDefinition( local, variable_name, script->resolving_value );
    if ( variable == NULL ) {
        return SUCCESS;
    }
    const int32_t variable_type = variable->variable_type;
    const char *name = MStringText( &variable->name );
    int32_t result = SUCCESS;
    if ( variable_type == VARIABLE_TYPE_NUMBER || variable_type == VARIABLE_TYPE_FLOAT ) {
        // A number no word of source can spell gives no line (nor would it
        // fit one: the value comes from a spell, as long as a text can be).
        if ( value_text == NULL || !IsNumericValueText( value_text ) || value_text->len > PARSE_WORD_LENGTH_MAX ) {
            return SUCCESS;
        }
        result = MStringPrintf2( false, output, "    %s : %s = %s%s%s;\n", name,
                                 variable_type == VARIABLE_TYPE_NUMBER ? "number" : "float", "",
                                 MStringText( value_text ), "" );
    } else if ( variable_type == VARIABLE_TYPE_TEXT ) {
        // Nor does a text longer than a literal holds.
        if ( value_text == NULL || value_text->len > PARSE_STRING_LENGTH_MAX ) {
            return SUCCESS;
        }
        MString escaped;
        MStringInit( &escaped );
        // Escaping keeps quotes and control characters inside the text from ending the literal
        // early.
        result = MStringEscape( &escaped, value_text );
        if ( result == SUCCESS ) {
            result = MStringPrintf2( false, output, "    %s : %s = %s%s%s;\n", name, "text", "\"",
                                     MStringText( &escaped ), "\"" );
        }
        MStringDestroy( &escaped );
    } else if ( variable_type == VARIABLE_TYPE_UNKNOWN ) {
        return SUCCESS;
    } else {
        M_ASSERT( VariableTypeIsCustom( variable_type ) );
        if ( value_text != NULL ) {
            return SUCCESS;
        }
        vm_type_scope_t scope;
        VmTypeScopeFromParsers( &scope, core, local );
        const VmType *vm_type = VmTypeScopeFindById( &scope, variable_type );
        M_ASSERT( vm_type != NULL );
        M_ASSERT( vm_type->type == VM_TYPE_ENUMERATED || vm_type->type == VM_TYPE_FLAGS ||
                  vm_type->type == VM_TYPE_RANGE );
        // An index outside the type's pseudo-literals writes nothing and leaves done false.
        if ( pseudo_literal_index < 0 || pseudo_literal_index >= vm_type->pseudo_literals.nb_elements ) {
            return SUCCESS;
        }
        const PseudoLiteral *pseudo_literal =
            &MARRAY_AT( &vm_type->pseudo_literals, const PseudoLiteral, pseudo_literal_index );
        result = MStringPrintf2( false, output, "    %s : %s = %s;\n", name, MStringText( &vm_type->name ),
                                 MStringText( &pseudo_literal->name ) );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *done = true;
    return SUCCESS;
}

bool ParserFindFirstDefinedFunction( const parser_t *local, const MArray *names, int32_t *index ) {
    // Scans names in order and reports the index of the first one that has a function symbol in
    // the local parser; index is optional and stays untouched when none is found.
    for ( int32_t i = 0; i < MArraySize( names ); i++ ) {
        if ( SymbolTableFindFunctionSymbol( &local->symbol_table, &MARRAY_AT( names, const MString, i ) ) != NULL ) {
            if ( index != NULL ) {
                *index = i;
            }
            return true;
        }
    }
    return false;
}
