/*
 * Reads from a local parser's symbol table what the spell editor shows about a script: its brief
 * description, how often a local name is used, its parameters, the variables and labels that fit a
 * parameter type, and the scripts that call it. Scripts are looked up by name among global script
 * definitions, and a missing one gives a found flag of false or an empty result instead of an
 * assertion. Parameters are the entries right after a script's definition entry, one for each
 * leading non-zero param_types slot. Compatibility of types compares range types by their base
 * type.
 */
#include "cs_ms_getters.h"

#include "cs_error.h"
#include "cs_ms_static.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_vm_type.h"

static const error_module_t error_module[] = { "common\\cs_ms_getters.cpp" };

// The script of that name among the parser's global script definitions.
static const symbol_t *GettersFindScript( const parser_t *local, const MString *script_name ) {
    M_ASSERT( local != NULL );
    // Only function definitions in the global scope match, so a label or variable with the same
    // name is never returned; NULL when there is none.
    return SymbolTableFindDefinition( &local->symbol_table, script_name, SYMBOL_TYPE_FUNCTION, GLOBAL_SCOPE_IP );
}

int32_t ParserGetBriefDescription( const parser_t *local, const MString *script_name, MString *description,
                                   bool *found ) {
    M_ASSERT( description != NULL && found != NULL );
    const symbol_t *script = GettersFindScript( local, script_name );
    *found = script != NULL;
    // A missing script is not an error: *found is false, the description is left untouched and the
    // result is SUCCESS.
    if ( script == NULL ) {
        return SUCCESS;
    }
    if ( MStringCopy( description, &script->description ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void SymbolTableCountLocalReferences( const parser_t *local, const MString *script_name, const MString *local_name,
                                      bool *found, int32_t *count, bool of_variables ) {
    M_ASSERT( found != NULL && count != NULL );
    const symbol_t *script = GettersFindScript( local, script_name );
    *found = script != NULL;
    if ( script == NULL ) {
        return;
    }
    // Uses are the entries whose scope_ip is the script's start (its resolving_value) and that
    // carry the wanted kind and name.
    const int32_t wanted = of_variables ? SYMBOL_TYPE_VARIABLE : SYMBOL_TYPE_LABEL;
    const int32_t start = script->resolving_value;
    const int32_t total = SymbolTableCount( &local->symbol_table );
    // *count is added to and never reset, so the caller must zero it first; a variable with three
    // resolved uses in the script adds 3.
    for ( int32_t i = 0; i < total; i++ ) {
        const symbol_t *symbol = SymbolTableAt( &local->symbol_table, i );
        // Definitions are skipped so that only uses are counted; every other matching entry must
        // be a resolved one.
        if ( symbol->scope_ip != start || symbol->symbol_type != wanted ||
             symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION || !MStringIsEqual( &symbol->name, local_name ) ) {
            continue;
        }
        M_ASSERT( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_RESOLVED );
        ( *count )++;
    }
}

int32_t ParserFillScriptParametersInfo2( const SymbolTable *symbol_table, const symbol_t *script,
                                         MArray *parameter_descs ) {
    M_ASSERT( symbol_table != NULL && script != NULL && parameter_descs != NULL );
    M_ASSERT( script->symbol_type == SYMBOL_TYPE_FUNCTION );
    const int32_t index = SymbolTableIndexOf( symbol_table, script );
    // Emptied first so the array holds only this script's parameters, in their order.
    MArrayEmpty( parameter_descs );
    // The loop stops at the first zero type or at VM_MAX_NB_PARAMS; param_types {1, 2, 0, ...}
    // gives two descriptions, read from the entries at index + 1 and index + 2.
    for ( int32_t i = 0; i < VM_MAX_NB_PARAMS && script->param_types[ i ] != 0; i++ ) {
        // The parameters follow their script's definition entry; a table where
        // they do not is not one our compiler wrote.
        M_ASSERT( index + 1 + i < SymbolTableCount( symbol_table ) );
        const symbol_t *parameter = SymbolTableAt( symbol_table, index + 1 + i );
        if ( MArrayAppendEmpty( parameter_descs ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        parameter_desc_t *desc = (parameter_desc_t *)MArrayGetLast( parameter_descs );
        desc->type = script->param_types[ i ];
        if ( MStringCopy( &desc->name, &parameter->name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t ParserGetParameterDescription( const parser_t *local, const MString *script_name, int32_t parameter_index,
                                       bool *found, bool *exists, parameter_desc_t *desc ) {
    M_ASSERT( found != NULL && exists != NULL && desc != NULL );
    const symbol_t *script = GettersFindScript( local, script_name );
    *found = script != NULL;
    *exists = false;
    if ( script == NULL ) {
        return SUCCESS;
    }
    // The range is asserted, so a caller must check the index before a player's value reaches this
    // call.
    M_ASSERT( parameter_index >= 0 && parameter_index < VM_MAX_NB_PARAMS );
    // A parameter after an absent one does not exist either.
    for ( int32_t i = 0; i <= parameter_index; i++ ) {
        // With param_types {1, 0, 3}, index 2 reports *exists false even though its slot is
        // non-zero.
        if ( script->param_types[ i ] == 0 ) {
            return SUCCESS;
        }
    }
    const int32_t index = SymbolTableIndexOf( &local->symbol_table, script );
    M_ASSERT( index + 1 + parameter_index < SymbolTableCount( &local->symbol_table ) );
    const symbol_t *parameter = SymbolTableAt( &local->symbol_table, index + 1 + parameter_index );
    desc->type = script->param_types[ parameter_index ];
    if ( MStringCopy( &desc->name, &parameter->name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *exists = true;
    return SUCCESS;
}

// The base type of an id, or VARIABLE_TYPE_UNKNOWN for an id that names no type.
static int32_t GettersBaseType( const vm_type_scope_t *scope, int32_t type_id ) {
    // Built-in ids from VARIABLE_TYPE_NUMBER to VARIABLE_TYPE_UNKNOWN are their own base type and
    // need no lookup.
    if ( type_id >= VARIABLE_TYPE_NUMBER && type_id <= VARIABLE_TYPE_UNKNOWN ) {
        return type_id;
    }
    const VmType *vm_type = VmTypeScopeFindById( scope, type_id );
    if ( vm_type == NULL ) {
        return VARIABLE_TYPE_UNKNOWN;
    }
    // A range stands for its base type, so a range over numbers compares as a number.
    if ( vm_type->type == VM_TYPE_RANGE ) {
        return vm_type->base_type;
    }
    // A type found under another id does not count, and the id is then treated as naming no type.
    return vm_type->type_id == type_id ? type_id : VARIABLE_TYPE_UNKNOWN;
}

bool ParserIsTypeCompatible( const parser_t *core, const parser_t *local, int32_t parameter_type,
                             int32_t variable_type ) {
    // Equal ids match before any lookup, including two zeros.
    if ( parameter_type == variable_type ) {
        return true;
    }
    // Zero is no type: it matches only zero, a case already handled above.
    if ( parameter_type == 0 || variable_type == 0 ) {
        return false;
    }
    vm_type_scope_t scope;
    VmTypeScopeFromParsers( &scope, core, local );
    const int32_t variable_base = GettersBaseType( &scope, variable_type );
    if ( variable_base == VARIABLE_TYPE_UNKNOWN ) {
        return false;
    }
    if ( parameter_type != VARIABLE_TYPE_CUSTOM ) {
        // Both sides are reduced to their base types, so a number parameter accepts a variable of
        // a range over numbers.
        return GettersBaseType( &scope, parameter_type ) == variable_base;
    }
    // The generic custom parameter type accepts a variable of any existing custom type, but no
    // variable of a built-in type.
    return VariableTypeIsCustom( variable_type ) && VmTypeScopeFindById( &scope, variable_type ) != NULL;
}

int32_t ParserListCompatibleVariables( const parser_t *core, const parser_t *local, const MString *script_name,
                                       int32_t parameter_type, MArray *names ) {
    M_ASSERT( names != NULL );
    MArrayEmpty( names );
    // The editor asks only for scripts it shows, but the name travels in a
    // player's message: an unknown one offers nothing.
    const symbol_t *script = GettersFindScript( local, script_name );
    if ( script == NULL ) {
        return SUCCESS;
    }
    const int32_t start = script->resolving_value;
    const int32_t total = SymbolTableCount( &local->symbol_table );
    for ( int32_t i = 0; i < total; i++ ) {
        const symbol_t *symbol = SymbolTableAt( &local->symbol_table, i );
        // Only definitions in this script's own scope are offered, so globals and other scripts'
        // locals are never listed.
        if ( symbol->supertype != SYMBOL_ENTRY_SUPERTYPE_DEFINITION || symbol->scope_ip != start ) {
            continue;
        }
        bool listed = false;
        if ( symbol->symbol_type == SYMBOL_TYPE_LABEL ) {
            // A label fits only a label parameter, never a variable's type.
            listed = parameter_type == VARIABLE_TYPE_LABEL;
        } else {
            M_ASSERT( symbol->symbol_type == SYMBOL_TYPE_VARIABLE );
            listed = ParserIsTypeCompatible( core, local, parameter_type, symbol->variable_type );
        }
        if ( listed && MArrayAppend( names, &symbol->name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // After the variables comes a closing entry: the end label's name for a label parameter,
    // custom_value_text for other built-in types, and for a custom type its pseudo-literals, with
    // custom_value_text added only for a range.
    const MString *closing = NULL;
    if ( !VariableTypeIsCustom( parameter_type ) ) {
        closing = parameter_type == VARIABLE_TYPE_LABEL ? &parser_static.end_label_name
                                                        : &parser_static.custom_value_text;
    } else {
        const VmType *vm_type = GetVmTypeByTypeIdWrapper( core, local, parameter_type );
        M_ASSERT( vm_type );
        if ( VmTypeListPseudoLiterals( vm_type, names ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( vm_type->type == VM_TYPE_RANGE ) {
            closing = &parser_static.custom_value_text;
        }
    }
    if ( closing != NULL && MArrayAppend( names, closing ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The names are appended without emptying the array first; a script that calls this one from
// several lines is listed once per resolved call, so it can appear more than once.
int32_t ParserListSpellCallers( const parser_t *local, const MString *script_name, MArray *names ) {
    M_ASSERT( local != NULL && names != NULL );
    const int32_t total = SymbolTableCount( &local->symbol_table );
    for ( int32_t i = 0; i < total; i++ ) {
        const symbol_t *symbol = SymbolTableAt( &local->symbol_table, i );
        if ( symbol->supertype != SYMBOL_ENTRY_SUPERTYPE_RESOLVED ) {
            continue;
        }
        if ( symbol->symbol_type == SYMBOL_TYPE_LABEL || symbol->symbol_type == SYMBOL_TYPE_VARIABLE ) {
            continue;
        }
        M_ASSERT( symbol->symbol_type == SYMBOL_TYPE_FUNCTION );
        if ( !MStringIsEqual( &symbol->name, script_name ) ) {
            continue;
        }
        // The scope_ip of a resolved call is the start of the script that contains the call, which
        // must be defined.
        const symbol_t *caller_symbol = SymbolTableFindScriptByAddress( &local->symbol_table, symbol->scope_ip );
        M_ASSERT( caller_symbol );
        if ( MArrayAppend( names, &caller_symbol->name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}
