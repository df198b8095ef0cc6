/*
 * Holds a parser_t record (byte code words, symbol table, its own VM types, managed variables and
 * a count of globals) and implements its life cycle, save and load, a snapshot of global values as
 * library constants, merges of one parser's output into another, and a restore point. Every
 * operation here that changes the byte code first calls ParserCodeChanged, which drops the cached
 * code proof. Merges append the source's code behind the target's. They shift code addresses by
 * the target's code length and global indices by its global count. The restore point records
 * lengths only, so ParserRestore undoes appends by truncating.
 */
#include "cs_ms_parser.h"

#include <cstring>

#include "cs_error.h"
#include "cs_managed_var.h"
#include "cs_ms_symbol.h"
#include "cs_ms_vm_type.h"
#include "cs_threads.h"

static const error_module_t error_module[] = { "common\\cs_ms_parser.cpp" };

// A word that is its own index: no stack, object-space or sign bit.
#define IS_PURE_ADDRESS( word ) ( ( (uint32_t)( word ) & ~(uint32_t)ADDR_INDEX_MASK ) == 0 )

static int32_t *ParserCode( const parser_t *parser ) {
    return (int32_t *)parser->byte_code.elements;
}

// Appends copies of every element of source (which may be empty).
static int32_t AppendAll( MArray *target, const MArray *source ) {
    // An empty source returns SUCCESS without calling MArrayAppendMany.
    if ( source->nb_elements == 0 ) {
        return SUCCESS;
    }
    return MArrayAppendMany( target, source->elements, source->nb_elements );
}

// --- Record operations -------------------------------------------------------

void parser_tInit( parser_t *parser ) {
    // Init gives every field an empty, non-owning state; parser_tCreate then sets up the arrays,
    // and parser_tDestroy ends with Init so the record can be created again.
    MArrayInit( &parser->byte_code );
    SymbolTableInit( &parser->symbol_table );
    MArrayInit( &parser->own_vm_types );
    VarManagerInit( &parser->var_manager );
    // With PARSER_NO_RESTORE_POINT, ParserRestore asserts until ParserSetRestorePoint has been
    // called.
    parser->restore_point_code_length = PARSER_NO_RESTORE_POINT;
    parser->restore_point_symbol_count = -1;
    parser->restore_point_global_var_qty = 0;
    parser->global_var_qty = 0;
    MStringInit( &parser->error_message );
    parser->instruction_set = NULL;
    parser->dump_files = 0;
    parser->code_proof = ParserCodeProof{};
    parser->constant_flags = NULL;
    parser->constant_values = NULL;
    parser->constant_count = 0;
}

// The code proof describes the current byte code, so it is cleared whenever those words may
// change: loads, the filler, merges, restores and destroy.
void ParserCodeChanged( parser_t *parser ) {
    // Freeing nothing would still count as a release.
    if ( parser->code_proof.starts != NULL ) {
        TrackedFree( parser->code_proof.starts );
    }
    parser->code_proof = ParserCodeProof{};
}

int32_t parser_tCreate( parser_t *parser ) {
    parser_tInit( parser );
    // Byte code is an array of int32_t words; own VM types are stored with vm_type_class_methods.
    MArrayCreate( &parser->byte_code, sizeof( int32_t ), NULL );
    SymbolTableCreate( &parser->symbol_table );
    MArrayCreate( &parser->own_vm_types, sizeof( VmType ), &vm_type_class_methods );
    VarManagerCreate( &parser->var_manager );
    return SUCCESS;
}

void ParserConfigure( parser_t *parser, FILE *log_file, InstructionSet *instruction_set, uint8_t dump_files ) {
    // Only whether a log file was given is kept, as 1 or 0; the FILE pointer itself is not stored.
    parser->var_manager.logfile = log_file != NULL ? 1u : 0u;
    parser->instruction_set = instruction_set;
    parser->dump_files = dump_files;
}

// The proof and constants are released first, then each container, and Init resets the fields.
void parser_tDestroy( parser_t *parser ) {
    ParserCodeChanged( parser );
    ParserDropLibraryConstants( parser );
    SymbolTableDestroy( &parser->symbol_table );
    MArrayDestroy( &parser->byte_code );
    MArrayDestroy( &parser->own_vm_types );
    VarManagerDestroy( &parser->var_manager );
    MStringDestroy( &parser->error_message );
    parser_tInit( parser );
}

// Writes code, symbol table, own VM types and variables in that order, the order
// parser_tDeserialize reads back; global_var_qty, the restore point, constants and the proof are
// not written.
int32_t parser_tSerialize( const parser_t *parser, MArray *bytes ) {
    if ( MArraySerialize( &parser->byte_code, bytes ) != SUCCESS ||
         SymbolTableSerialize( &parser->symbol_table, bytes ) != SUCCESS ||
         MArraySerialize( &parser->own_vm_types, bytes ) != SUCCESS ||
         VarManagerSerialize( &parser->var_manager, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Counts variable definitions at global scope; parser_tDeserialize rebuilds global_var_qty from
// this count.
int32_t ParserCountGlobalVariables( const parser_t *parser ) {
    int32_t count = 0;
    for ( int32_t i = 0; i < parser->symbol_table.table.nb_elements; i++ ) {
        const symbol_t *symbol = &MARRAY_AT( &parser->symbol_table.table, const symbol_t, i );
        if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && symbol->symbol_type == SYMBOL_TYPE_VARIABLE &&
             symbol->scope_ip == GLOBAL_SCOPE_IP ) {
            count++;
        }
    }
    return count;
}

// An address field of a stored symbol: none, or a word of this parser's code.
static bool StoredAddressIsSound( int32_t address, int32_t code_length ) {
    // With code_length 10, addresses -1 and 9 pass, while 10 and any word with a stack,
    // object-space or sign bit fail.
    return address == -1 || ( IS_PURE_ADDRESS( address ) && address < code_length );
}

// Whether what was read back could have come from our own compiler and
// linker. The lookups, the disassembler, the spell editor and the next link
// assert on broken tables, so a save file that holds one is refused here.
static int32_t ParserCheckStoredForm( const parser_t *parser, bool *valid ) {
    // A refused form sets *valid to false and still returns SUCCESS; 1 is returned only when the
    // scratch array cannot be allocated.
    const int32_t code_length = parser->byte_code.nb_elements;
    const int32_t variable_count = parser->var_manager.list.nb_elements;
    const int32_t global_count = ParserCountGlobalVariables( parser );
    // Global i must own managed variable i, so more globals than managed variables cannot be
    // mapped.
    if ( global_count > variable_count ) {
        *valid = false;
        return SUCCESS;
    }
    // Global i owns managed variable i: every index once, none beyond.
    uint8_t *owned = NULL;
    if ( global_count > 0 ) {
        // owned[i] marks that some global already resolves to variable i, so a second claim on the
        // same index fails.
        owned = (uint8_t *)TrackedMalloc( (uint32_t)global_count );
        if ( owned == NULL ) {
            ERROR_PUSH( ERROR_KIND_MEMORY );
            return 1;
        }
        for ( int32_t i = 0; i < global_count; i++ ) {
            owned[ i ] = 0;
        }
    }
    bool sound = true;
    for ( int32_t i = 0; i < parser->symbol_table.table.nb_elements && sound; i++ ) {
        const symbol_t *symbol = &MARRAY_AT( &parser->symbol_table.table, const symbol_t, i );
        // The supertype must lie from IDENTIFIER up to, but not including,
        // SYMBOL_ENTRY_SUPERTYPE_QTY.
        if ( symbol->supertype < SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER || symbol->supertype >= SYMBOL_ENTRY_SUPERTYPE_QTY ) {
            sound = false;
            break;
        }
        // Entries from DEFINITION onward in the supertype order need a symbol type from FUNCTION
        // through PSEUDO_LITERAL.
        if ( symbol->supertype >= SYMBOL_ENTRY_SUPERTYPE_DEFINITION &&
             ( symbol->symbol_type < SYMBOL_TYPE_FUNCTION || symbol->symbol_type > SYMBOL_TYPE_PSEUDO_LITERAL ) ) {
            sound = false;
            break;
        }
        if ( !StoredAddressIsSound( symbol->scope_ip, code_length ) ||
             !StoredAddressIsSound( symbol->ip_to_fill, code_length ) ) {
            sound = false;
            break;
        }
        // Only global definitions are range-checked against the code and the global count below.
        if ( symbol->supertype != SYMBOL_ENTRY_SUPERTYPE_DEFINITION || symbol->scope_ip != GLOBAL_SCOPE_IP ) {
            continue;
        }
        if ( symbol->symbol_type == SYMBOL_TYPE_FUNCTION ) {
            // The end is summed in 64 bits so a large start plus size cannot overflow. Example:
            // start 5 and size 3 give end 8, which passes when the code holds 8 or more words.
            // Word 0 is refused as a start.
            int64_t end = (int64_t)symbol->resolving_value + symbol->size;
            sound = symbol->resolving_value >= 1 && IS_PURE_ADDRESS( symbol->resolving_value ) && symbol->size >= 1 &&
                    end <= code_length;
        } else if ( symbol->symbol_type == SYMBOL_TYPE_VARIABLE ) {
            // Example: two global variables both resolving to 0; the first claims owned[0], the
            // second finds it set and the form is refused.
            sound = symbol->resolving_value >= 0 && symbol->resolving_value < global_count &&
                    owned[ symbol->resolving_value ] == 0;
            if ( sound ) {
                owned[ symbol->resolving_value ] = 1;
            }
        }
    }
    // A release of nothing still counts as one in the thread's balance.
    if ( owned != NULL ) {
        TrackedFree( owned );
    }
    // Each own VM type needs a custom-parser type id and a type from ENUMERATED through UNDEFINED,
    // but not BUILT_IN.
    for ( int32_t i = 0; i < parser->own_vm_types.nb_elements && sound; i++ ) {
        const VmType *vm_type = &MARRAY_AT( &parser->own_vm_types, const VmType, i );
        sound = VariableTypeIsCustomParser( vm_type->type_id ) && vm_type->type >= VM_TYPE_ENUMERATED &&
                vm_type->type <= VM_TYPE_UNDEFINED && vm_type->type != VM_TYPE_BUILT_IN;
    }
    for ( int32_t i = 0; i < variable_count && sound; i++ ) {
        sound = MARRAY_AT( &parser->var_manager.list, const MManagedVar, i ).count >= 0;
    }
    // *valid is only ever lowered here, never raised.
    if ( !sound ) {
        *valid = false;
    }
    return SUCCESS;
}

// Reads the four parts in the order parser_tSerialize writes them, stops after any part that
// clears *valid, then checks the whole. A refusal returns SUCCESS with *valid false, and the parts
// read so far stay in the record.
int32_t parser_tDeserialize( parser_t *parser, const MArray *bytes, int32_t *cursor, bool *valid ) {
    // The array readers set the flag on entry; a part read after a refused
    // one must not make the whole look valid again.
    if ( !*valid ) {
        return SUCCESS;
    }
    // The proof is dropped before byte_code is overwritten.
    ParserCodeChanged( parser );
    if ( MArrayDeserialize( &parser->byte_code, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( SymbolTableDeserialize( &parser->symbol_table, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( MArrayDeserialize( &parser->own_vm_types, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( VarManagerDeserialize( &parser->var_manager, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( ParserCheckStoredForm( parser, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // What the stored form leaves out but a later append needs.
    parser->global_var_qty = ParserCountGlobalVariables( parser );
    parser->restore_point_code_length = PARSER_NO_RESTORE_POINT;
    parser->restore_point_symbol_count = -1;
    parser->restore_point_global_var_qty = 0;
    return SUCCESS;
}

// Compares only the four serialized parts; the global count, restore point, constants, proof and
// configuration are ignored.
bool parser_tIsEqual( const parser_t *a, const parser_t *b ) {
    return MArrayIsEqual( &a->byte_code, &b->byte_code ) && SymbolTableIsEqual( &a->symbol_table, &b->symbol_table ) &&
           MArrayIsEqual( &a->own_vm_types, &b->own_vm_types ) &&
           VarManagerIsEqual( &a->var_manager, &b->var_manager );
}

// --- A library's constants ---------------------------------------------------------

static bool ParserIsGlobalVariable( const symbol_t *symbol ) {
    // The same test as in ParserCountGlobalVariables: a variable definition at global scope.
    return symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && symbol->symbol_type == SYMBOL_TYPE_VARIABLE &&
           symbol->scope_ip == GLOBAL_SCOPE_IP;
}

// The arrays exist only when constant_count is positive, so they are freed only then; resetting
// the fields makes a second call harmless.
void ParserDropLibraryConstants( parser_t *parser ) {
    for ( int32_t i = 0; i < parser->constant_count; i++ ) {
        MVariantDestroy( &parser->constant_values[ i ] );
    }
    if ( parser->constant_count > 0 ) {
        TrackedFree( parser->constant_flags );
        TrackedFree( parser->constant_values );
    }
    parser->constant_flags = NULL;
    parser->constant_values = NULL;
    parser->constant_count = 0;
}

// Snapshots the values of global variables as constants. Both arrays are sized to the highest
// valid variable index plus one. Example: globals resolving to 0 and 3, with 5 managed variables,
// give count 4; flags[1] and flags[2] stay 0.
int32_t ParserKeepLibraryConstants( parser_t *parser ) {
    ParserDropLibraryConstants( parser );
    // Indices at or beyond the managed variable count are skipped, so the later MARRAY_AT reads
    // stay in range.
    const int32_t variables = parser->var_manager.list.nb_elements;
    int32_t count = 0;
    const int32_t total = SymbolTableCount( &parser->symbol_table );
    for ( int32_t i = 0; i < total; i++ ) {
        const symbol_t *symbol = SymbolTableAt( &parser->symbol_table, i );
        if ( ParserIsGlobalVariable( symbol ) && symbol->resolving_value >= 0 && symbol->resolving_value < variables ) {
            count = symbol->resolving_value + 1 > count ? symbol->resolving_value + 1 : count;
        }
    }
    if ( count == 0 ) {
        return SUCCESS;
    }
    uint8_t *flags = (uint8_t *)TrackedMalloc( (uint32_t)count );
    // The byte size is computed in 64 bits before the cast to uint32_t.
    MVariant *values = (MVariant *)TrackedMalloc( (uint32_t)( count * (int64_t)sizeof( MVariant ) ) );
    if ( flags == NULL || values == NULL ) {
        TrackedFree( flags );
        TrackedFree( values );
        ERROR_PUSH_TRACE();
        return 1;
    }
    memset( flags, 0, (size_t)count );
    for ( int32_t i = 0; i < count; i++ ) {
        // Every value is initialized before any copy, so a failed copy can destroy all of them
        // alike.
        values[ i ] = MVariant{};
        MVariantInit( &values[ i ] );
    }
    // The arrays are installed before copying so that ParserDropLibraryConstants on a copy failure
    // frees them and every value.
    parser->constant_flags = flags;
    parser->constant_values = values;
    parser->constant_count = count;
    for ( int32_t i = 0; i < total; i++ ) {
        const symbol_t *symbol = SymbolTableAt( &parser->symbol_table, i );
        if ( !ParserIsGlobalVariable( symbol ) || symbol->resolving_value < 0 || symbol->resolving_value >= count ) {
            continue;
        }
        const int32_t id = symbol->resolving_value;
        const MManagedVar *variable = &MARRAY_AT( &parser->var_manager.list, const MManagedVar, id );
        // A variable whose count is zero or less stays unflagged, with an empty value.
        if ( variable->count <= 0 ) {
            continue;
        }
        // One failed copy drops the whole snapshot, not just that entry.
        if ( MVariantCopy( &values[ id ], &variable->value ) != SUCCESS ) {
            ParserDropLibraryConstants( parser );
            ERROR_PUSH_TRACE();
            return 1;
        }
        flags[ id ] = 1;
    }
    return SUCCESS;
}

// Linear search for the first global variable definition with that index. The name returned points
// into the symbol table; NULL means no such global.
const MString *ParserConstantName( const parser_t *parser, int32_t id ) {
    const int32_t total = SymbolTableCount( &parser->symbol_table );
    for ( int32_t i = 0; i < total; i++ ) {
        const symbol_t *symbol = SymbolTableAt( &parser->symbol_table, i );
        if ( ParserIsGlobalVariable( symbol ) && symbol->resolving_value == id ) {
            return &symbol->name;
        }
    }
    return NULL;
}

static int32_t ParserConstantsMemorySize( const parser_t *parser ) {
    // One byte per flag, plus each kept value's own size.
    int32_t size = parser->constant_count;
    for ( int32_t i = 0; i < parser->constant_count; i++ ) {
        size += MVariantMemorySize( &parser->constant_values[ i ] );
    }
    return size;
}

int32_t parser_tMemorySize( const parser_t *parser ) {
    // The five members measured by their own functions are subtracted from sizeof( parser_t ), and
    // their measured sizes are added in their place.
    int32_t own = (int32_t)( sizeof( parser_t ) - 2 * sizeof( MArray ) - sizeof( SymbolTable ) - sizeof( VarManager ) -
                             sizeof( MString ) );
    return own + MArrayMemorySize( &parser->byte_code ) + SymbolTableMemorySize( &parser->symbol_table ) +
           MArrayMemorySize( &parser->own_vm_types ) + VarManagerMemorySize( &parser->var_manager ) +
           MStringMemorySize( &parser->error_message ) +
           ( parser->code_proof.starts != NULL ? parser->code_proof.words : 0 ) + ParserConstantsMemorySize( parser );
}

// --- Merges and the restore point --------------------------------------------

int32_t ParserByteCodeFillerIfNecessary( parser_t *parser ) {
    // Only empty code gets the filler. Example: merging into a fresh target leaves code [filler],
    // so n is 1 and the source's word 0 lands at word 1.
    if ( parser->byte_code.nb_elements != 0 ) {
        return SUCCESS;
    }
    ParserCodeChanged( parser );
    if ( MArrayAppendInt32( &parser->byte_code, PARSER_BYTE_CODE_FILLER ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Records the current code length, entry count and global count; own VM types, variables and
// constants have no restore length.
void ParserSetRestorePoint( parser_t *parser ) {
    parser->restore_point_code_length = parser->byte_code.nb_elements;
    parser->restore_point_symbol_count = parser->symbol_table.table.nb_elements;
    parser->restore_point_global_var_qty = parser->global_var_qty;
}

// Moves a merged entry to its place behind the target's code (n words) and
// globals (g of them).
static void ParserMergeRelocate( symbol_t *symbol, int32_t n, int32_t g ) {
    // Example: a target with 100 words and 3 globals. A source function at word 5 moves to 105,
    // and a source global variable 0 becomes global 3.
    if ( symbol->scope_ip != GLOBAL_SCOPE_IP ) {
        symbol->scope_ip += n;
    }
    if ( symbol->ip_to_fill != -1 ) {
        M_ASSERT( IS_PURE_ADDRESS( symbol->ip_to_fill ) );
        symbol->ip_to_fill += n;
    }
    // Stack addresses are relative to a frame, so they keep their value; -1 means unset.
    if ( symbol->resolving_value != -1 && !ADDR_IS_IN_STACK( symbol->resolving_value ) ) {
        if ( symbol->symbol_type == SYMBOL_TYPE_FUNCTION || symbol->symbol_type == SYMBOL_TYPE_LABEL ) {
            symbol->resolving_value += n;
        } else if ( symbol->symbol_type == SYMBOL_TYPE_VARIABLE ) {
            M_ASSERT( symbol->scope_ip == GLOBAL_SCOPE_IP );
            symbol->resolving_value += g;
        }
    }
    if ( symbol->ip_init_value >= 0 ) {
        symbol->ip_init_value += n;
    }
}

// Whether the merge carries an entry over: definitions and unresolved
// references. The analyzer resolves only type names and pseudo-literals, and
// string literals live in the code words; an identifier left over is a broken
// invariant.
static bool ParserMergeKeeps( const symbol_t *symbol ) {
    // Any other supertype is dropped; the asserts catch an identifier or an out-of-range
    // supertype.
    switch ( symbol->supertype ) {
        case SYMBOL_ENTRY_SUPERTYPE_RESOLVED:
            M_ASSERT( symbol->symbol_type == SYMBOL_TYPE_TYPE || symbol->symbol_type == SYMBOL_TYPE_PSEUDO_LITERAL );
            return false;
        case SYMBOL_ENTRY_SUPERTYPE_STRING:
            return false;
        case SYMBOL_ENTRY_SUPERTYPE_DEFINITION:
        case SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED:
            return true;
        default:
            M_ASSERT( symbol->supertype != SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER );
            M_ASSERT( symbol->supertype < SYMBOL_ENTRY_SUPERTYPE_QTY );
            return false;
    }
}

// Both merges: the source's entries are copied, or, when `take` is set, moved
// (the record's bytes go over and the source's entry keeps empty texts), which
// spares two string allocations per entry of a long text.
static int32_t ParserMergeEntries( parser_t *target, parser_t *source, bool take ) {
    // After the filler the target has at least one word, so n is at least 1.
    ParserCodeChanged( target );
    if ( ParserByteCodeFillerIfNecessary( target ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // n and g are read before anything is appended, because they are the offsets the source's
    // addresses must move by.
    const int32_t n = target->byte_code.nb_elements;
    const int32_t g = target->global_var_qty;
    if ( AppendAll( &target->byte_code, &source->byte_code ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MArray *to = &target->symbol_table.table;
    MArray *from = &source->symbol_table.table;
    // Room for every entry kept, taken at once: a long text would otherwise
    // grow the table step by step, copying it each time.
    int32_t kept = 0;
    // A first pass counts the entries to keep, so room for all of them is reserved once before any
    // is placed.
    for ( int32_t i = 0; i < from->nb_elements; i++ ) {
        kept += ParserMergeKeeps( &MARRAY_AT( from, const symbol_t, i ) ) ? 1 : 0;
    }
    if ( MArrayInsertPrepare( to, kept ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < from->nb_elements; i++ ) {
        symbol_t *symbol = &MARRAY_AT( from, symbol_t, i );
        if ( !ParserMergeKeeps( symbol ) ) {
            continue;
        }
        if ( take ) {
            // The room is there, so the record is placed without a step that
            // could fail; its texts now belong to the target alone.
            symbol_t *placed = &MARRAY_AT( to, symbol_t, to->nb_elements );
            memcpy( (void *)placed, (const void *)symbol, sizeof( symbol_t ) );
            to->nb_elements++;
            // Resetting without destroying leaves the texts to the placed record alone, so
            // destroying the source later does not release them.
            MStringInit( &symbol->name );
            MStringInit( &symbol->scope );
            MStringInit( &symbol->icon_filename );
            MStringInit( &symbol->description );
        } else if ( MArrayAppend( to, symbol ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // The last element is the one just placed, whether it was moved or copied.
        ParserMergeRelocate( (symbol_t *)MArrayGetLast( to ), n, g );
    }
    // Own VM types are appended unchanged.
    if ( AppendAll( &target->own_vm_types, &source->own_vm_types ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The source's globals now take indices g to g plus their count minus one, matching the
    // relocated entries.
    target->global_var_qty += source->global_var_qty;
    return SUCCESS;
}

int32_t ParserMerge( parser_t *target, const parser_t *source ) {
    // Copying leaves the source as it was.
    if ( ParserMergeEntries( target, (parser_t *)source, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ParserMergeTaking( parser_t *target, parser_t *source ) {
    // The source's carried-over entries keep empty texts afterwards; its code and its other
    // entries are not changed.
    if ( ParserMergeEntries( target, source, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Where one copied script went.
struct prelinked_script_t {
    // old_start is the script's first word in p_to_insert; new_start is where its copy begins in
    // p_main.
    int32_t old_start;
    int32_t new_start;
};

// Index of the copied script whose old start is `old_start`, -1 if none.
static int32_t PrelinkedFindByOldStart( const MArray *copied, int32_t old_start ) {
    for ( int32_t k = 0; k < copied->nb_elements; k++ ) {
        if ( MARRAY_AT( copied, const prelinked_script_t, k ).old_start == old_start ) {
            return k;
        }
    }
    return -1;
}

// Position of a name in the list, -1 if absent.
static int32_t PrelinkedFindName( const MArray *script_names, const MString *name ) {
    for ( int32_t k = 0; k < script_names->nb_elements; k++ ) {
        if ( MStringIsEqual( &MARRAY_AT( script_names, const MString, k ), name ) ) {
            return k;
        }
    }
    return -1;
}

// Points a copied call at the script it named before the copy. A script of
// p_to_insert that was copied is reached in p_main's object space; one that
// was not copied is left for the link to resolve anew; any other target lies
// in the common space and keeps its address.
static void PrelinkedRelocateCall( symbol_t *copy, int32_t *word, const parser_t *p_to_insert,
                                   const MArray *script_names, const MArray *copied ) {
    // A callee matches only when the function of that name in p_to_insert starts exactly at the
    // word's target index.
    const int32_t target = ADDR_INDEX( *word );
    const symbol_t *callee = SymbolTableFindFunctionSymbol( &p_to_insert->symbol_table, &copy->name );
    // Another target is reduced to its index, with no flag bits kept.
    if ( callee == NULL || callee->resolving_value != target ) {
        *word = target;
        return;
    }
    int32_t k = PrelinkedFindName( script_names, &callee->name );
    if ( k >= 0 ) {
        *word = ADDR_OBJECT_SPACE | MARRAY_AT( copied, const prelinked_script_t, k ).new_start;
        return;
    }
    *word = -1;
    copy->supertype = SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED;
}

// Copies only the named scripts of p_to_insert, back to back, behind p_main's code, then the
// entries that belong to them. p_to_insert must have no globals of its own and hold only
// definitions and resolved references.
int32_t ParserMergePrelinked( parser_t *p_main, const parser_t *p_to_insert, const MArray *script_names ) {
    ParserCodeChanged( p_main );
    M_ASSERT( p_to_insert->global_var_qty == 0 );
    if ( ParserByteCodeFillerIfNecessary( p_main ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Object-space global words in the copied code are moved by g, p_main's global count before
    // the merge.
    const int32_t g = p_main->global_var_qty;

    MArray copied;
    MArrayCreate( &copied, sizeof( prelinked_script_t ), NULL );
    int32_t result = SUCCESS;
    // The loop stops at the first failure; copied is destroyed on both paths further down.
    for ( int32_t i = 0; i < script_names->nb_elements && result == SUCCESS; i++ ) {
        const MString *name = &MARRAY_AT( script_names, const MString, i );
        const symbol_t *script = SymbolTableFindFunctionSymbol( &p_to_insert->symbol_table, name );
        M_ASSERT( script != NULL );
        M_ASSERT( script->resolving_value >= 0 && script->size >= 0 &&
                  (int64_t)script->resolving_value + script->size <= p_to_insert->byte_code.nb_elements );
        // Example: p_main holds 40 words and a script starts at 12 with size 6. Placed becomes
        // {12, 40}, its words fill 40 to 45, and d is 28.
        prelinked_script_t placed = { script->resolving_value, p_main->byte_code.nb_elements };
        result = MArrayAppend( &copied, &placed );
        if ( result == SUCCESS && script->size > 0 ) {
            result = MArrayAppendMany( &p_main->byte_code, ParserCode( p_to_insert ) + script->resolving_value,
                                       script->size );
        }
    }

    // Global function definitions are kept when their name is listed; every other entry is kept
    // when its scope_ip is the old start of a copied script.
    for ( int32_t i = 0; i < p_to_insert->symbol_table.table.nb_elements && result == SUCCESS; i++ ) {
        const symbol_t *symbol = &MARRAY_AT( &p_to_insert->symbol_table.table, const symbol_t, i );
        M_ASSERT( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION ||
                  symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_RESOLVED );
        M_ASSERT( symbol->symbol_type != SYMBOL_TYPE_TYPE && symbol->symbol_type != SYMBOL_TYPE_PSEUDO_LITERAL );
        int32_t k;
        if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && symbol->scope_ip == GLOBAL_SCOPE_IP &&
             symbol->symbol_type == SYMBOL_TYPE_FUNCTION ) {
            k = PrelinkedFindName( script_names, &symbol->name );
        } else {
            M_ASSERT( symbol->scope_ip != GLOBAL_SCOPE_IP );
            k = PrelinkedFindByOldStart( &copied, symbol->scope_ip );
        }
        if ( k < 0 ) {
            continue;
        }
        const prelinked_script_t placed = MARRAY_AT( &copied, const prelinked_script_t, k );
        // Every address inside a copied script moves by the same distance d.
        const int32_t d = placed.new_start - placed.old_start;
        result = MArrayAppend( &p_main->symbol_table.table, symbol );
        if ( result != SUCCESS ) {
            break;
        }
        symbol_t *copy = (symbol_t *)MArrayGetLast( &p_main->symbol_table.table );
        if ( copy->scope_ip != GLOBAL_SCOPE_IP ) {
            copy->scope_ip += d;
        }
        // A resolved entry's reference is already written into a code word, so that word is
        // relocated, not resolving_value.
        if ( copy->supertype == SYMBOL_ENTRY_SUPERTYPE_RESOLVED ) {
            M_ASSERT( copy->resolving_value == -1 );
            M_ASSERT( IS_PURE_ADDRESS( copy->ip_to_fill ) );
            copy->ip_to_fill += d;
            M_ASSERT( copy->ip_to_fill < p_main->byte_code.nb_elements );
            // The word pointer is taken after all code appends, and each copied entry is edited,
            // not the source.
            int32_t *word = ParserCode( p_main ) + copy->ip_to_fill;
            M_ASSERT( *word != -1 );
            if ( copy->symbol_type == SYMBOL_TYPE_FUNCTION ) {
                PrelinkedRelocateCall( copy, word, p_to_insert, script_names, &copied );
            } else if ( copy->symbol_type == SYMBOL_TYPE_VARIABLE && !ADDR_IS_IN_STACK( *word ) &&
                        ADDR_IS_OBJECT_SPACE( *word ) ) {
                // Globals of the object space move behind p_main's; those of
                // the common space stay where they are.
                *word += g;
            }
        } else {
            M_ASSERT( copy->ip_to_fill == -1 );
            // Definitions carry their own address: functions and labels move by d, global
            // variables by g, and stack addresses stay.
            M_ASSERT( copy->resolving_value != -1 && !ADDR_IS_OBJECT_SPACE( copy->resolving_value ) );
            if ( !ADDR_IS_IN_STACK( copy->resolving_value ) ) {
                if ( copy->symbol_type == SYMBOL_TYPE_FUNCTION || copy->symbol_type == SYMBOL_TYPE_LABEL ) {
                    copy->resolving_value += d;
                } else if ( copy->symbol_type == SYMBOL_TYPE_VARIABLE ) {
                    copy->resolving_value += g;
                }
            }
        }
        if ( copy->ip_init_value >= 0 ) {
            copy->ip_init_value += d;
        }
    }
    // The copied list is destroyed on both the success and the failure path.
    MArrayDestroy( &copied );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( AppendAll( &p_main->own_vm_types, &p_to_insert->own_vm_types ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    p_main->global_var_qty += p_to_insert->global_var_qty;
    return SUCCESS;
}

// Truncates code and symbol table back to the restore point, which must have been set (asserted).
// Own VM types, variables and constants are left as they are. The point itself is kept, so it can
// be restored to again.
void ParserRestore( parser_t *parser ) {
    ParserCodeChanged( parser );
    M_ASSERT( parser->restore_point_code_length != PARSER_NO_RESTORE_POINT );
    M_ASSERT( parser->restore_point_symbol_count >= 0 );
    MArrayTruncate( &parser->byte_code, parser->restore_point_code_length );
    MArrayTruncate( &parser->symbol_table.table, parser->restore_point_symbol_count );
    parser->global_var_qty = parser->restore_point_global_var_qty;
}
