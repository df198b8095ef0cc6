/*
 * Keeps a compiled script container's symbol table as one MArray of symbol_t records, and gives
 * the compiler ways to edit and search it by entry. The record operations hand off to the array,
 * which is created with symbol_t_class_methods so that each entry's own methods apply to it. The
 * compiler turns entries into definitions or unresolved references by index, and the lookups scan
 * the whole array in table order, returning the first match. Matches are found by a reference's
 * operand address, a script's start address or name, or a definition's name as seen from a scope.
 */
#include "cs_ms_symbol_table.h"

#include <cstring>

#include "cs_error.h"
#include "cs_managed_var.h"
#include "cs_ms_static.h"

static const error_module_t error_module[] = { "common\\cs_ms_symbol_table.cpp" };

// --- Record operations -------------------------------------------------------

void SymbolTableInit( SymbolTable *symbol_table ) {
    MArrayInit( &symbol_table->table );
}

int32_t SymbolTableCreate( SymbolTable *symbol_table ) {
    // The element size and the symbol_t class methods are what the array uses to handle each
    // entry, so Create must run before any other call that touches the table.
    MArrayCreate( &symbol_table->table, sizeof( symbol_t ), &symbol_t_class_methods );
    return SUCCESS;
}

void SymbolTableDestroy( SymbolTable *symbol_table ) {
    MArrayDestroy( &symbol_table->table );
}

// Appends the MArray form: int32 count, int32 element size, then each symbol_t record in the
// layout that cs_ms_symbol.h describes.
int32_t SymbolTableSerialize( const SymbolTable *symbol_table, MArray *bytes ) {
    if ( MArraySerialize( &symbol_table->table, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Reads from *cursor in the same MArray form; returns 1 only when the array's deserializer fails.
int32_t SymbolTableDeserialize( SymbolTable *symbol_table, const MArray *bytes, int32_t *cursor, bool *valid ) {
    if ( MArrayDeserialize( &symbol_table->table, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The target is emptied first, so the copy replaces its entries rather than adding to them. An
// empty source leaves an empty target without calling MArrayAppendMany.
int32_t SymbolTableCopy( SymbolTable *target, const SymbolTable *source ) {
    MArrayEmpty( &target->table );
    if ( source->table.nb_elements > 0 &&
         MArrayAppendMany( &target->table, source->table.elements, source->table.nb_elements ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void SymbolTableDump( const SymbolTable *symbol_table, int32_t indentation, FILE *file ) {
    // %*s pads the label "table" on the left to a width of indentation characters; the entries are
    // then dumped four columns further in.
    fprintf( file, "%*s: \n", indentation, "table" );
    fflush( file );
    MArrayDump( &symbol_table->table, indentation + 4, file );
}

bool SymbolTableIsEqual( const SymbolTable *a, const SymbolTable *b ) {
    return MArrayIsEqual( &a->table, &b->table );
}

int32_t SymbolTableMemorySize( const SymbolTable *symbol_table ) {
    return MArrayMemorySize( &symbol_table->table );
}

const ClassMethods symbol_table_class_methods = {
    CLASS_METHOD( initializer, SymbolTableInit ),
    CLASS_METHOD( constructor, SymbolTableCreate ),
    CLASS_METHOD( destructor, SymbolTableDestroy ),
    CLASS_METHOD( serializer, SymbolTableSerialize ),
    CLASS_METHOD( deserializer, SymbolTableDeserialize ),
    CLASS_METHOD( copy_operator, SymbolTableCopy ),
    CLASS_METHOD( dumper, SymbolTableDump ),
    CLASS_METHOD( comparator, SymbolTableIsEqual ),
    CLASS_METHOD( memory_size, SymbolTableMemorySize ),
};

int32_t SymbolTableCount( const SymbolTable *symbol_table ) {
    return symbol_table->table.nb_elements;
}

symbol_t *SymbolTableAt( SymbolTable *symbol_table, int32_t index ) {
    // The index must lie in [0, count); anything outside is a fatal assertion rather than a NULL
    // return.
    M_ASSERT( index >= 0 && index < symbol_table->table.nb_elements );
    return &MARRAY_AT( &symbol_table->table, symbol_t, index );
}

const symbol_t *SymbolTableAt( const SymbolTable *symbol_table, int32_t index ) {
    M_ASSERT( index >= 0 && index < symbol_table->table.nb_elements );
    return &MARRAY_AT( &symbol_table->table, const symbol_t, index );
}

// Turns a pointer to an entry back into its index; for example, a pointer to the fourth element
// gives 3. A pointer that is not inside this table's current elements is a fatal assertion.
int32_t SymbolTableIndexOf( const SymbolTable *symbol_table, const symbol_t *symbol ) {
    const symbol_t *first = (const symbol_t *)symbol_table->table.elements;
    M_ASSERT( symbol != NULL && first != NULL && symbol >= first && symbol < first + symbol_table->table.nb_elements );
    return (int32_t)( symbol - first );
}

// --- Marking entries ---------------------------------------------------------

int32_t SymbolTableMarkAsDefinition( SymbolTable *symbol_table, int32_t index, int32_t resolving_value, int32_t size,
                                     int32_t symbol_type, int32_t variable_type, const MString *scope,
                                     int32_t scope_ip, const int32_t *param_types, int32_t ip_init_value,
                                     MString *error_message ) {
    // Rewrites the entry in place as a definition: type, variable type, value, initial-value
    // address, size and scope are overwritten, while ip_to_fill and the name stay as they were.
    symbol_t *symbol = SymbolTableAt( symbol_table, index );
    // "end" always means the end of the script: nothing may take its name.
    if ( MStringIsEqual( &symbol->name, &parser_static.end_label_name ) ) {
        // Refusing "end" still returns SUCCESS and leaves the entry unchanged, so the caller
        // learns of it only through error_message. With a NULL error_message it passes silently; 1
        // is returned only when copying the message fails.
        if ( error_message != NULL &&
             MStringCopyChars( error_message, "308: invalid use of 'end' label" ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    symbol->symbol_type = symbol_type;
    symbol->variable_type = variable_type;
    symbol->resolving_value = resolving_value;
    symbol->ip_init_value = ip_init_value;
    symbol->size = size;
    // A NULL scope leaves the entry with an empty scope string.
    if ( scope != NULL ) {
        if ( MStringCopy( &symbol->scope, scope ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } else {
        MStringEmpty( &symbol->scope );
    }
    symbol->scope_ip = scope_ip;
    symbol->supertype = SYMBOL_ENTRY_SUPERTYPE_DEFINITION;
    // Only scripts get param_types written, and the whole 27-word block is copied, so param_types
    // must point at SYMBOL_PARAM_TYPES_QTY words. Other definitions keep whatever param_types they
    // already held.
    if ( symbol_type == SYMBOL_TYPE_FUNCTION ) {
        if ( param_types != NULL ) {
            memcpy( symbol->param_types, param_types, sizeof( symbol->param_types ) );
        } else {
            memset( symbol->param_types, 0, sizeof( symbol->param_types ) );
        }
    }
    return SUCCESS;
}

int32_t SymbolTableMarkAsUnresolved( SymbolTable *symbol_table, int32_t index, int32_t symbol_type,
                                     int32_t variable_type, int32_t ip_to_fill, const MString *scope,
                                     int32_t scope_ip, const int32_t *param_types ) {
    // Unlike MarkAsDefinition, there is no 'end' check here and scope must not be NULL.
    // resolving_value, ip_init_value and size are left alone, and a NULL param_types keeps the
    // entry's old types.
    symbol_t *symbol = SymbolTableAt( symbol_table, index );
    symbol->supertype = SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED;
    symbol->symbol_type = symbol_type;
    symbol->variable_type = variable_type;
    symbol->ip_to_fill = ip_to_fill;
    if ( MStringCopy( &symbol->scope, scope ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    symbol->scope_ip = scope_ip;
    if ( param_types != NULL ) {
        memcpy( symbol->param_types, param_types, sizeof( symbol->param_types ) );
    }
    return SUCCESS;
}

// --- Lookups -----------------------------------------------------------------

int32_t SymbolTableFindReferenceAtAddress( const SymbolTable *symbol_table, int32_t address, MString *name,
                                           int32_t *index ) {
    // The name is emptied first, so when no reference uses this operand address the result is
    // SUCCESS with an empty name and *index untouched.
    MStringEmpty( name );
    for ( int32_t i = 0; i < symbol_table->table.nb_elements; i++ ) {
        const symbol_t *symbol = &MARRAY_AT( &symbol_table->table, const symbol_t, i );
        if ( symbol->ip_to_fill != address ) {
            continue;
        }
        // A matching entry must be a reference; finding a definition at a fill address is a fatal
        // assertion.
        M_ASSERT( symbol->supertype != SYMBOL_ENTRY_SUPERTYPE_DEFINITION );
        if ( MStringCopy( name, &symbol->name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( index != NULL ) {
            *index = i;
        }
        return SUCCESS;
    }
    return SUCCESS;
}

// A top-level script is a definition of function type whose scope_ip is GLOBAL_SCOPE_IP.
static bool SymbolIsGlobalScript( const symbol_t *symbol ) {
    return symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && symbol->scope_ip == GLOBAL_SCOPE_IP &&
           symbol->symbol_type == SYMBOL_TYPE_FUNCTION;
}

const symbol_t *SymbolTableFindScriptByAddress( const SymbolTable *symbol_table, int32_t address ) {
    // Global variables keep their index and labels their address in
    // resolving_value too; only a script definition can answer.
    for ( int32_t i = 0; i < symbol_table->table.nb_elements; i++ ) {
        const symbol_t *symbol = &MARRAY_AT( &symbol_table->table, const symbol_t, i );
        if ( symbol->resolving_value == address && SymbolIsGlobalScript( symbol ) ) {
            return symbol;
        }
    }
    return NULL;
}

symbol_t *SymbolTableFindScriptByAddress( SymbolTable *symbol_table, int32_t address ) {
    // Casting away const is sound here because the entry belongs to the non-const table that was
    // passed in.
    return const_cast<symbol_t *>( SymbolTableFindScriptByAddress( (const SymbolTable *)symbol_table, address ) );
}

// Only top-level script definitions are matched, so a label, variable or unresolved reference with
// the same name is skipped.
const symbol_t *SymbolTableFindFunctionSymbol( const SymbolTable *symbol_table, const MString *name ) {
    for ( int32_t i = 0; i < symbol_table->table.nb_elements; i++ ) {
        const symbol_t *symbol = &MARRAY_AT( &symbol_table->table, const symbol_t, i );
        if ( SymbolIsGlobalScript( symbol ) && MStringIsEqual( &symbol->name, name ) ) {
            return symbol;
        }
    }
    return NULL;
}

symbol_t *SymbolTableFindFunctionSymbol( SymbolTable *symbol_table, const MString *name ) {
    return const_cast<symbol_t *>( SymbolTableFindFunctionSymbol( (const SymbolTable *)symbol_table, name ) );
}

const symbol_t *SymbolTableFindDefinition( const SymbolTable *symbol_table, const MString *name, int32_t symbol_type,
                                           int32_t scope_ip ) {
    for ( int32_t i = 0; i < symbol_table->table.nb_elements; i++ ) {
        const symbol_t *symbol = &MARRAY_AT( &symbol_table->table, const symbol_t, i );
        if ( symbol->supertype != SYMBOL_ENTRY_SUPERTYPE_DEFINITION ) {
            continue;
        }
        // A symbol_type of -1 accepts definitions of any type.
        if ( symbol_type != -1 && symbol->symbol_type != symbol_type ) {
            continue;
        }
        // An entry is visible when its scope_ip equals the one asked for, or when the search comes
        // from inside a script and the entry is global. For example, scope_ip 120 matches entries
        // at 120 or -1, while scope_ip -1 matches only globals. The first match in table order
        // wins, so a script-local entry does not hide a global one that comes before it.
        bool in_scope = symbol->scope_ip == scope_ip ||
                        ( scope_ip != GLOBAL_SCOPE_IP && symbol->scope_ip == GLOBAL_SCOPE_IP );
        if ( in_scope && MStringIsEqual( &symbol->name, name ) ) {
            return symbol;
        }
    }
    return NULL;
}

symbol_t *SymbolTableFindDefinition( SymbolTable *symbol_table, const MString *name, int32_t symbol_type,
                                     int32_t scope_ip ) {
    return const_cast<symbol_t *>(
        SymbolTableFindDefinition( (const SymbolTable *)symbol_table, name, symbol_type, scope_ip ) );
}

// A script must start exactly at address, or the assertion fails; the result is its size in code
// words.
int32_t SymbolTableGetFunctionSizeByAddress( const SymbolTable *symbol_table, int32_t address ) {
    const symbol_t *symbol = SymbolTableFindScriptByAddress( symbol_table, address );
    M_ASSERT( symbol != NULL );
    return symbol->size;
}
