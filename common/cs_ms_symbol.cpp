// Symbols, parameter descriptions and callables: records, stored forms and the
// one-line symbol listing of the linker's status dump.
#include "cs_ms_symbol.h"

#include "cs_error.h"
#include "cs_marray_uint8.h"

static const error_module_t error_module[] = { "common\\cs_ms_symbol.cpp" };


// --- Dumps -------------------------------------------------------------------------

static void DumpKey( FILE *file, int32_t indentation, const char *key )
{
    // Writes only the key, right-aligned to the indentation width, followed by ": " and a newline:
    // indentation 6 and key "size" give "  size: ". A key longer than the width is printed whole
    // with no padding.
    fprintf( file, "%*s: \n", indentation, key );
    fflush( file );
}

static void DumpStringField( FILE *file, int32_t indentation, const char *key, const MString *value )
{
    DumpKey( file, indentation, key );
    // The value is indented four columns past its key and ended by its own newline.
    MStringDump( value, indentation + 4, file );
    fputc( '\n', file );
    fflush( file );
}

// --- symbol_t ----------------------------------------------------------------------

void symbol_tInit( symbol_t *symbol )
{
    // Init sets every number to 0 and every string to empty without allocating; symbol_tCreate
    // then sets the -1 markers, so a record that only went through Init carries 0 where Create
    // would have put -1.
    M_ASSERT( symbol != NULL );
    MStringInit( &symbol->name );
    MStringInit( &symbol->scope );
    symbol->scope_ip = 0;
    for ( int32_t i = 0; i < SYMBOL_PARAM_TYPES_QTY; i++ ) {
        symbol->param_types[ i ] = 0;
    }
    symbol->symbol_type = 0;
    symbol->variable_type = 0;
    symbol->ip_to_fill = 0;
    symbol->ip_init_value = 0;
    symbol->resolving_value = 0;
    symbol->supertype = 0;
    symbol->size = 0;
    MStringInit( &symbol->icon_filename );
    MStringInit( &symbol->description );
    symbol->icon_resource_id = 0;
}

int32_t symbol_tCreate( symbol_t *symbol )
{
    M_ASSERT( symbol != NULL );
    // An ip_to_fill or resolving_value left at -1 is what SymbolAddressColumn prints as two blank
    // letters and -1.
    symbol->ip_to_fill = -1;
    symbol->ip_init_value = SYMBOL_NO_INIT_VALUE;
    symbol->resolving_value = -1;
    symbol->icon_resource_id = -1;
    return SUCCESS;
}

void symbol_tDestroy( symbol_t *symbol )
{
    M_ASSERT( symbol != NULL );
    MStringDestroy( &symbol->name );
    MStringDestroy( &symbol->scope );
    MStringDestroy( &symbol->icon_filename );
    MStringDestroy( &symbol->description );
}

// The stored layout is this order: name, scope, scope_ip, the SYMBOL_PARAM_TYPES_QTY parameter
// types, symbol_type, variable_type, ip_to_fill, ip_init_value, resolving_value, supertype, size,
// icon_filename, description, icon_resource_id. symbol_tDeserialize reads the same order, so a
// change to either must be made in both.
int32_t symbol_tSerialize( const symbol_t *symbol, MArray *bytes )
{
    M_ASSERT( symbol != NULL && bytes != NULL );
    if ( MStringSerialize( &symbol->name, bytes ) != SUCCESS || MStringSerialize( &symbol->scope, bytes ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, symbol->scope_ip ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Every slot is written, unused zeros included, so each entry takes the same number of
    // parameter bytes.
    for ( int32_t i = 0; i < SYMBOL_PARAM_TYPES_QTY; i++ ) {
        if ( MArrayUint8AppendInt32( bytes, symbol->param_types[ i ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( MArrayUint8AppendInt32( bytes, symbol->symbol_type ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, symbol->variable_type ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, symbol->ip_to_fill ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, symbol->ip_init_value ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, symbol->resolving_value ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, symbol->supertype ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, symbol->size ) != SUCCESS ||
         MStringSerialize( &symbol->icon_filename, bytes ) != SUCCESS ||
         MStringSerialize( &symbol->description, bytes ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, symbol->icon_resource_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// What a stored entry must hold so that the listing and the type names never
// meet a value outside their enumerations.
static bool symbol_tEnumerationsAreValid( int32_t supertype, int32_t symbol_type )
{
    // Supertypes are checked as a range, from IDENTIFIER up to but not including the count, which
    // is also the size of the listing's word table.
    if ( supertype < SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER || supertype >= SYMBOL_ENTRY_SUPERTYPE_QTY ) {
        return false;
    }
    // Identifiers and string literals are not classified yet.
    if ( supertype == SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER || supertype == SYMBOL_ENTRY_SUPERTYPE_STRING ) {
        return true;
    }
    // A classified entry needs a symbol type from FUNCTION through PSEUDO_LITERAL, the range
    // SymbolTypeName answers to.
    return symbol_type >= SYMBOL_TYPE_FUNCTION && symbol_type <= SYMBOL_TYPE_PSEUDO_LITERAL;
}

int32_t symbol_tDeserialize( symbol_t *symbol, const MArray *bytes, int32_t *cursor, bool *valid )
{
    M_ASSERT( symbol != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    // Unlike the pseudo-literal reader, this one does not read an entry that arrives with *valid
    // already false, and the cursor stays where it was.
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( MArrayUint8ReadStringField( bytes, cursor, valid, &symbol->name ) != SUCCESS ||
         MArrayUint8ReadStringField( bytes, cursor, valid, &symbol->scope ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The integer reads run one after another, and the group is judged through *valid at the
    // enumeration check below.
    MArrayUint8ReadInt32( bytes, cursor, valid, &symbol->scope_ip );
    for ( int32_t i = 0; i < SYMBOL_PARAM_TYPES_QTY; i++ ) {
        MArrayUint8ReadInt32( bytes, cursor, valid, &symbol->param_types[ i ] );
    }
    // symbol_type and supertype are read into locals and stored only after the check, so a refused
    // entry never holds an out-of-range value in those two fields.
    int32_t symbol_type = 0;
    int32_t supertype = 0;
    MArrayUint8ReadInt32( bytes, cursor, valid, &symbol_type );
    MArrayUint8ReadInt32( bytes, cursor, valid, &symbol->variable_type );
    MArrayUint8ReadInt32( bytes, cursor, valid, &symbol->ip_to_fill );
    MArrayUint8ReadInt32( bytes, cursor, valid, &symbol->ip_init_value );
    MArrayUint8ReadInt32( bytes, cursor, valid, &symbol->resolving_value );
    MArrayUint8ReadInt32( bytes, cursor, valid, &supertype );
    if ( !*valid ) {
        return SUCCESS;
    }
    // A refused enumeration clears *valid and returns 0: bad data is a refusal, not an internal
    // failure.
    if ( !symbol_tEnumerationsAreValid( supertype, symbol_type ) ) {
        *valid = false;
        return SUCCESS;
    }
    symbol->symbol_type = symbol_type;
    symbol->supertype = supertype;
    // The fields after supertype are read only for an entry whose enumerations passed.
    MArrayUint8ReadInt32( bytes, cursor, valid, &symbol->size );
    if ( MArrayUint8ReadStringField( bytes, cursor, valid, &symbol->icon_filename ) != SUCCESS ||
         MArrayUint8ReadStringField( bytes, cursor, valid, &symbol->description ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MArrayUint8ReadInt32( bytes, cursor, valid, &symbol->icon_resource_id );
    return SUCCESS;
}

int32_t symbol_tCopy( symbol_t *target, const symbol_t *source )
{
    M_ASSERT( target != NULL && source != NULL );
    if ( target == source ) {
        return SUCCESS;
    }
    // The four strings are copied first and the fixed fields only after all four succeed, so a
    // failed copy leaves the target's numbers as they were.
    if ( MStringCopy( &target->name, &source->name ) != SUCCESS ||
         MStringCopy( &target->scope, &source->scope ) != SUCCESS ||
         MStringCopy( &target->icon_filename, &source->icon_filename ) != SUCCESS ||
         MStringCopy( &target->description, &source->description ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->scope_ip = source->scope_ip;
    for ( int32_t i = 0; i < SYMBOL_PARAM_TYPES_QTY; i++ ) {
        target->param_types[ i ] = source->param_types[ i ];
    }
    target->symbol_type = source->symbol_type;
    target->variable_type = source->variable_type;
    target->ip_to_fill = source->ip_to_fill;
    target->ip_init_value = source->ip_init_value;
    target->resolving_value = source->resolving_value;
    target->supertype = source->supertype;
    target->size = source->size;
    target->icon_resource_id = source->icon_resource_id;
    return SUCCESS;
}

void symbol_tDump( const symbol_t *symbol, int32_t indentation, FILE *file )
{
    M_ASSERT( symbol != NULL && file != NULL );
    DumpStringField( file, indentation, "name", &symbol->name );
    DumpStringField( file, indentation, "scope", &symbol->scope );
    DumpKey( file, indentation, "scope_ip" );
    DumpKey( file, indentation, "param_types" );
    DumpKey( file, indentation, "symbol_type" );
    DumpKey( file, indentation, "variable_type" );
    DumpKey( file, indentation, "ip_to_fill" );
    DumpKey( file, indentation, "ip_init_value" );
    DumpKey( file, indentation, "resolving_value" );
    DumpKey( file, indentation, "supertype" );
    DumpKey( file, indentation, "size" );
    DumpStringField( file, indentation, "icon_filename", &symbol->icon_filename );
    DumpStringField( file, indentation, "description", &symbol->description );
    DumpKey( file, indentation, "icon_resource_id" );
}

bool symbol_tIsEqual( const symbol_t *a, const symbol_t *b )
{
    M_ASSERT( a != NULL && b != NULL );
    // The parameter types are compared first, slot by slot and unused slots included, before any
    // string is compared.
    for ( int32_t i = 0; i < SYMBOL_PARAM_TYPES_QTY; i++ ) {
        if ( a->param_types[ i ] != b->param_types[ i ] ) {
            return false;
        }
    }
    return MStringIsEqual( &a->name, &b->name ) && MStringIsEqual( &a->scope, &b->scope ) &&
           a->scope_ip == b->scope_ip && a->symbol_type == b->symbol_type && a->variable_type == b->variable_type &&
           a->ip_to_fill == b->ip_to_fill && a->ip_init_value == b->ip_init_value &&
           a->resolving_value == b->resolving_value && a->supertype == b->supertype && a->size == b->size &&
           MStringIsEqual( &a->icon_filename, &b->icon_filename ) &&
           MStringIsEqual( &a->description, &b->description ) && a->icon_resource_id == b->icon_resource_id;
}

int32_t symbol_tMemorySize( const symbol_t *symbol )
{
    M_ASSERT( symbol != NULL );
    // The record's own size plus what MStringHeapSize reports for each of its four strings.
    return (int32_t)sizeof( symbol_t ) + MStringHeapSize( &symbol->name ) + MStringHeapSize( &symbol->scope ) +
           MStringHeapSize( &symbol->icon_filename ) + MStringHeapSize( &symbol->description );
}

// Containers of symbol_t reach these operations through this table.
const ClassMethods symbol_t_class_methods = {
    CLASS_METHOD( initializer, symbol_tInit ),
    CLASS_METHOD( constructor, symbol_tCreate ),
    CLASS_METHOD( destructor, symbol_tDestroy ),
    CLASS_METHOD( serializer, symbol_tSerialize ),
    CLASS_METHOD( deserializer, symbol_tDeserialize ),
    CLASS_METHOD( copy_operator, symbol_tCopy ),
    CLASS_METHOD( dumper, symbol_tDump ),
    CLASS_METHOD( comparator, symbol_tIsEqual ),
    CLASS_METHOD( memory_size, symbol_tMemorySize ),
};

// --- Listing -------------------------------------------------------------------------

const char *SymbolTypeName( int32_t symbol_type )
{
    // Each symbol type maps to its listing word, and any other value fails an assertion; this is
    // why stored entries are checked before they can reach here.
    switch ( symbol_type ) {
        case SYMBOL_TYPE_FUNCTION: return "function";
        case SYMBOL_TYPE_LABEL: return "label";
        case SYMBOL_TYPE_VARIABLE: return "variable";
        case SYMBOL_TYPE_TYPE: return "type";
        case SYMBOL_TYPE_PSEUDO_LITERAL: return "pseudo-literal";
        default: ErrorAssertionFailed( "unexpected enum value", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
    }
}

// Ten characters each, so the columns line up.
static const char *const supertype_words[ SYMBOL_ENTRY_SUPERTYPE_QTY ] = { "IDENTIFIER", "STRING    ", "DEFINITION",
                                                                          "UNRESOLVED", "RESOLVED  " };

// The two letters of an address column: 'S' for a stack slot, 'O' for the
// object space, blanks otherwise and for -1.
static void SymbolAddressColumn( int32_t address, char *stack_letter, char *object_letter, int32_t *number )
{
    // For -1 the row shows two blanks and then "  -1" in the four-wide number column.
    if ( address == -1 ) {
        *stack_letter = ' ';
        *object_letter = ' ';
        *number = -1;
        return;
    }
    *stack_letter = ADDR_IS_IN_STACK( address ) ? 'S' : ' ';
    *object_letter = ADDR_IS_OBJECT_SPACE( address ) ? 'O' : ' ';
    *number = ADDR_INDEX( address );
}

// The name of a type id, "unknown" when no type answers to it (a stored entry
// may carry any id).
static const char *SymbolTypeIdName( const vm_type_scope_t *scope, int32_t type_id )
{
    // The id is looked up in the given scope; an id the scope does not know gives "unknown".
    const VmType *vm_type = VmTypeScopeFindById( scope, type_id );
    return vm_type != NULL ? MStringText( &vm_type->name ) : "unknown";
}

int32_t SymbolDumpInScope( const symbol_t *symbol, const vm_type_scope_t *scope, MString *output )
{
    M_ASSERT( symbol != NULL && scope != NULL );
    // A NULL output makes the call succeed without doing anything, so callers can list a symbol
    // without checking whether a dump is wanted.
    if ( output == NULL ) {
        return SUCCESS;
    }
    // The supertype indexes supertype_words below, so it must lie inside that table;
    // symbol_tDeserialize holds stored entries to this.
    M_ASSERT( symbol->supertype >= SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER &&
              symbol->supertype < SYMBOL_ENTRY_SUPERTYPE_QTY );
    if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_STRING ) {
        // A string literal is shown quoted and padded so that its column ends where the others do:
        // a two-character name takes 4 columns with its quotes, and 26 spaces bring it to 30, like
        // %-30s.
        if ( MStringPrintf2( false, output, " \"%s\"%*s : %s", MStringText( &symbol->name ), 28 - symbol->name.len, "",
                             "STRING    " ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Every other entry starts with its name left-aligned in 30 columns, then its ten-character
    // supertype word.
    if ( MStringPrintf2( false, output, " %-30s : %s", MStringText( &symbol->name ),
                         supertype_words[ symbol->supertype ] ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // An unclassified identifier has no type, addresses or scope to show, so its row ends after
    // the supertype word.
    if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER ) {
        return SUCCESS;
    }

    MString size_text;
    MString parameter_text;
    MStringInit( &size_text );
    MStringInit( &parameter_text );
    int32_t result = SUCCESS;
    // Only a definition in the global scope shows its size, as a four-wide number; every other
    // entry shows " n/a", which has the same width.
    if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && symbol->scope_ip == GLOBAL_SCOPE_IP ) {
        result = MStringPrintf2( true, &size_text, "%4d", symbol->size );
    } else {
        result = MStringCopyChars( &size_text, " n/a" );
    }
    if ( result == SUCCESS && symbol->symbol_type == SYMBOL_TYPE_FUNCTION ) {
        // Parameter type names are joined with ", " up to the first zero slot or VM_MAX_NB_PARAMS:
        // two set slots followed by a zero give "first, second" in their type names.
        for ( int32_t i = 0; i < VM_MAX_NB_PARAMS && symbol->param_types[ i ] != 0 && result == SUCCESS; i++ ) {
            result = MStringPrintf2( false, &parameter_text, "%s%s", i == 0 ? "" : ", ",
                                     SymbolTypeIdName( scope, symbol->param_types[ i ] ) );
        }
        // A function with no set slot shows "void", so the parameter column of a function is never
        // empty.
        if ( result == SUCCESS && MStringIsEmpty( &parameter_text ) ) {
            result = MStringCopyChars( &parameter_text, "void" );
        }
    }
    // The variable type column is filled only for variables; other entries leave it blank, still
    // padded to 19 columns.
    const char *variable_type_text =
        symbol->symbol_type == SYMBOL_TYPE_VARIABLE ? SymbolTypeIdName( scope, symbol->variable_type ) : "";

    char fill_s, fill_o, resolve_s, resolve_o, init_s, init_o;
    int32_t fill, resolve, init;
    // The three address columns are worked out even after a failed print; only the final print is
    // skipped.
    SymbolAddressColumn( symbol->ip_to_fill, &fill_s, &fill_o, &fill );
    SymbolAddressColumn( symbol->resolving_value, &resolve_s, &resolve_o, &resolve );
    SymbolAddressColumn( symbol->ip_init_value, &init_s, &init_o, &init );
    if ( result == SUCCESS ) {
        // The full row gives the kind, the variable type, the fill, resolve and init addresses,
        // the size, the scope name and scope ip, the icon resource id, then the parameters, the
        // icon file and the description.
        result = MStringPrintf2(
            false, output,
            " : %-8s %-19s : %c%c%4d : %c%c%4d : %c%c%4d : %s : %-16s : %8d : %3d : %s; \"%s\", \"%s\"",
            SymbolTypeName( symbol->symbol_type ), variable_type_text, fill_s, fill_o, fill, resolve_s, resolve_o,
            resolve, init_s, init_o, init, MStringText( &size_text ), MStringText( &symbol->scope ), symbol->scope_ip,
            symbol->icon_resource_id, MStringText( &parameter_text ), MStringText( &symbol->icon_filename ),
            MStringText( &symbol->description ) );
    }
    // Both temporaries are freed on every path before the result is checked.
    MStringDestroy( &size_text );
    MStringDestroy( &parameter_text );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t SymbolDump( const symbol_t *symbol, const parser_t *core, const parser_t *local, MString *output )
{
    // local is asserted but core is not; the scope is built from both parsers and then supplies
    // every type name in the row.
    M_ASSERT( symbol != NULL && local != NULL );
    vm_type_scope_t scope;
    VmTypeScopeFromParsers( &scope, core, local );
    if ( SymbolDumpInScope( symbol, &scope, output ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- parameter_desc_t ------------------------------------------------------------------

void parameter_desc_tInit( parameter_desc_t *desc )
{
    M_ASSERT( desc != NULL );
    desc->type = 0;
    MStringInit( &desc->description );
    MStringInit( &desc->name );
}

int32_t parameter_desc_tCreate( parameter_desc_t *desc )
{
    M_ASSERT( desc != NULL );
    // A created description starts with type -1, where Init left 0.
    desc->type = -1;
    return SUCCESS;
}

void parameter_desc_tDestroy( parameter_desc_t *desc )
{
    M_ASSERT( desc != NULL );
    MStringDestroy( &desc->description );
    MStringDestroy( &desc->name );
}

int32_t parameter_desc_tSerialize( const parameter_desc_t *desc, MArray *bytes )
{
    M_ASSERT( desc != NULL && bytes != NULL );
    // Stored order is type, description, name; parameter_desc_tDeserialize reads them back in the
    // same order.
    if ( MArrayUint8AppendInt32( bytes, desc->type ) != SUCCESS ||
         MStringSerialize( &desc->description, bytes ) != SUCCESS ||
         MStringSerialize( &desc->name, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t parameter_desc_tDeserialize( parameter_desc_t *desc, const MArray *bytes, int32_t *cursor, bool *valid )
{
    M_ASSERT( desc != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    // Unlike symbol_tDeserialize, this reader does not test *valid before its first read; a
    // failing string reader is an internal failure returning 1.
    MArrayUint8ReadInt32( bytes, cursor, valid, &desc->type );
    if ( MArrayUint8ReadStringField( bytes, cursor, valid, &desc->description ) != SUCCESS ||
         MArrayUint8ReadStringField( bytes, cursor, valid, &desc->name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t parameter_desc_tCopy( parameter_desc_t *target, const parameter_desc_t *source )
{
    M_ASSERT( target != NULL && source != NULL );
    if ( target == source ) {
        return SUCCESS;
    }
    target->type = source->type;
    // type is set before the strings, so after a failed string copy the target already has the new
    // type.
    if ( MStringCopy( &target->description, &source->description ) != SUCCESS ||
         MStringCopy( &target->name, &source->name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void parameter_desc_tDump( const parameter_desc_t *desc, int32_t indentation, FILE *file )
{
    M_ASSERT( desc != NULL && file != NULL );
    DumpKey( file, indentation, "type" );
    DumpStringField( file, indentation, "description", &desc->description );
    DumpStringField( file, indentation, "name", &desc->name );
}

bool parameter_desc_tIsEqual( const parameter_desc_t *a, const parameter_desc_t *b )
{
    M_ASSERT( a != NULL && b != NULL );
    return a->type == b->type && MStringIsEqual( &a->description, &b->description ) &&
           MStringIsEqual( &a->name, &b->name );
}

int32_t parameter_desc_tMemorySize( const parameter_desc_t *desc )
{
    M_ASSERT( desc != NULL );
    return (int32_t)sizeof( parameter_desc_t ) + MStringHeapSize( &desc->description ) + MStringHeapSize( &desc->name );
}

const ClassMethods parameter_desc_t_class_methods = {
    CLASS_METHOD( initializer, parameter_desc_tInit ),
    CLASS_METHOD( constructor, parameter_desc_tCreate ),
    CLASS_METHOD( destructor, parameter_desc_tDestroy ),
    CLASS_METHOD( serializer, parameter_desc_tSerialize ),
    CLASS_METHOD( deserializer, parameter_desc_tDeserialize ),
    CLASS_METHOD( copy_operator, parameter_desc_tCopy ),
    CLASS_METHOD( dumper, parameter_desc_tDump ),
    CLASS_METHOD( comparator, parameter_desc_tIsEqual ),
    CLASS_METHOD( memory_size, parameter_desc_tMemorySize ),
};

// --- Callable ----------------------------------------------------------------------------

void CallableInit( Callable *callable )
{
    M_ASSERT( callable != NULL );
    // Every parameter slot starts at 0 before Create runs.
    for ( int32_t i = 0; i < VM_MAX_NB_PARAMS; i++ ) {
        callable->parameter_types[ i ] = 0;
    }
    MArrayInit( &callable->parameter_names );
    MStringInit( &callable->description );
    MStringInit( &callable->name );
    MStringInit( &callable->icon );
    callable->category = 0;
}

int32_t CallableCreate( Callable *callable )
{
    M_ASSERT( callable != NULL );
    // The names array is set up to hold MString elements, and its result is the constructor's
    // result, so a failed array creation fails the Callable.
    return MArrayCreate( &callable->parameter_names, (int32_t)sizeof( MString ), &mstring_class_methods );
}

void CallableDestroy( Callable *callable )
{
    M_ASSERT( callable != NULL );
    MArrayDestroy( &callable->parameter_names );
    MStringDestroy( &callable->description );
    MStringDestroy( &callable->name );
    MStringDestroy( &callable->icon );
}

int32_t CallableSerialize( const Callable *callable, MArray *bytes )
{
    M_ASSERT( callable != NULL && bytes != NULL );
    // Every parameter slot is written, then the names array through its own serializer, then
    // description, name, icon and category; CallableDeserialize follows this order.
    for ( int32_t i = 0; i < VM_MAX_NB_PARAMS; i++ ) {
        if ( MArrayUint8AppendInt32( bytes, callable->parameter_types[ i ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( MArraySerialize( &callable->parameter_names, bytes ) != SUCCESS ||
         MStringSerialize( &callable->description, bytes ) != SUCCESS ||
         MStringSerialize( &callable->name, bytes ) != SUCCESS || MStringSerialize( &callable->icon, bytes ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, callable->category ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t CallableDeserialize( Callable *callable, const MArray *bytes, int32_t *cursor, bool *valid )
{
    M_ASSERT( callable != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    // All parameter types are read before *valid is tested once, so a short input stops before the
    // names array is touched.
    for ( int32_t i = 0; i < VM_MAX_NB_PARAMS; i++ ) {
        MArrayUint8ReadInt32( bytes, cursor, valid, &callable->parameter_types[ i ] );
    }
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( MArrayDeserialize( &callable->parameter_names, bytes, cursor, valid ) != SUCCESS ||
         MArrayUint8ReadStringField( bytes, cursor, valid, &callable->description ) != SUCCESS ||
         MArrayUint8ReadStringField( bytes, cursor, valid, &callable->name ) != SUCCESS ||
         MArrayUint8ReadStringField( bytes, cursor, valid, &callable->icon ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // category is read last, and its outcome is left in *valid for the caller.
    MArrayUint8ReadInt32( bytes, cursor, valid, &callable->category );
    return SUCCESS;
}

int32_t CallableCopy( Callable *target, const Callable *source )
{
    M_ASSERT( target != NULL && source != NULL );
    if ( target == source ) {
        return SUCCESS;
    }
    for ( int32_t i = 0; i < VM_MAX_NB_PARAMS; i++ ) {
        target->parameter_types[ i ] = source->parameter_types[ i ];
    }
    // The target's names are emptied before the copy, so none of its old names remain alongside
    // the source's.
    MArrayEmpty( &target->parameter_names );
    if ( MArrayCopy( &target->parameter_names, &source->parameter_names ) != SUCCESS ||
         MStringCopy( &target->description, &source->description ) != SUCCESS ||
         MStringCopy( &target->name, &source->name ) != SUCCESS ||
         MStringCopy( &target->icon, &source->icon ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // category is set only after every copy has succeeded.
    target->category = source->category;
    return SUCCESS;
}

void CallableDump( const Callable *callable, int32_t indentation, FILE *file )
{
    M_ASSERT( callable != NULL && file != NULL );
    DumpKey( file, indentation, "parameter_types" );
    DumpKey( file, indentation, "parameter_names" );
    // Only the names array is dumped element by element, four columns past its key.
    MArrayDump( &callable->parameter_names, indentation + 4, file );
    DumpStringField( file, indentation, "description", &callable->description );
    DumpStringField( file, indentation, "name", &callable->name );
    DumpStringField( file, indentation, "icon", &callable->icon );
    DumpKey( file, indentation, "category" );
}

bool CallableIsEqual( const Callable *a, const Callable *b )
{
    M_ASSERT( a != NULL && b != NULL );
    for ( int32_t i = 0; i < VM_MAX_NB_PARAMS; i++ ) {
        if ( a->parameter_types[ i ] != b->parameter_types[ i ] ) {
            return false;
        }
    }
    return MArrayIsEqual( &a->parameter_names, &b->parameter_names ) &&
           MStringIsEqual( &a->description, &b->description ) && MStringIsEqual( &a->name, &b->name ) &&
           MStringIsEqual( &a->icon, &b->icon ) && a->category == b->category;
}

int32_t CallableMemorySize( const Callable *callable )
{
    M_ASSERT( callable != NULL );
    // The record without its MArray field, plus what MArrayMemorySize reports for the names array,
    // plus the heap part of each of the three strings.
    return (int32_t)( sizeof( Callable ) - sizeof( MArray ) ) + MArrayMemorySize( &callable->parameter_names ) +
           MStringHeapSize( &callable->description ) + MStringHeapSize( &callable->name ) +
           MStringHeapSize( &callable->icon );
}

// Containers of Callable reach these operations through this table.
const ClassMethods callable_class_methods = {
    CLASS_METHOD( initializer, CallableInit ),
    CLASS_METHOD( constructor, CallableCreate ),
    CLASS_METHOD( destructor, CallableDestroy ),
    CLASS_METHOD( serializer, CallableSerialize ),
    CLASS_METHOD( deserializer, CallableDeserialize ),
    CLASS_METHOD( copy_operator, CallableCopy ),
    CLASS_METHOD( dumper, CallableDump ),
    CLASS_METHOD( comparator, CallableIsEqual ),
    CLASS_METHOD( memory_size, CallableMemorySize ),
};
