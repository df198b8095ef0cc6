// The variable manager: the managed variables of one compiled-script container.
#include "cs_var_manager.h"

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_ms_parser.h"

static const error_module_t error_module[] = { "common\\cs_var_manager.cpp" };

// The list's element size is part of every stored parser.
static_assert( sizeof( MManagedVar ) == 32, "a managed variable slot is 32 bytes" );

// --- Record operations -----------------------------------------------------------

void VarManagerInit( VarManager *manager )
{
    // Only prepares the record; VarManagerCreate must run before variables are added, since the
    // list gets its element size there.
    M_ASSERT( manager != NULL );
    manager->logfile = 0;
    MArrayInit( &manager->list );
}

int32_t VarManagerCreate( VarManager *manager )
{
    M_ASSERT( manager != NULL );
    // The list is created for 32-byte MManagedVar elements together with their class methods.
    return MArrayCreate( &manager->list, (int32_t)sizeof( MManagedVar ), &managed_var_class_methods );
}

void VarManagerDestroy( VarManager *manager )
{
    M_ASSERT( manager != NULL );
    MArrayDestroy( &manager->list );
}

int32_t VarManagerCopy( VarManager *target, const VarManager *source )
{
    M_ASSERT( target != NULL && source != NULL );
    // Copying a manager onto itself would empty the source before the merge reads it, so it
    // returns at once.
    if ( target == source ) {
        return SUCCESS;
    }
    target->logfile = source->logfile;
    // The target is emptied first so it ends with exactly the source's slots at the same indexes,
    // which keeps every id valid in both.
    MArrayEmpty( &target->list );
    if ( MArrayMergePartial( &target->list, &source->list, 0, MArraySize( &source->list ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VarManagerSerialize( const VarManager *manager, MArray *bytes )
{
    M_ASSERT( manager != NULL && bytes != NULL );
    // The word goes before the list; VarManagerDeserialize reads them back in that order from the
    // same cursor.
    if ( MArrayUint8AppendUint32( bytes, manager->logfile ) != SUCCESS ||
         MArraySerialize( &manager->list, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VarManagerDeserialize( VarManager *manager, const MArray *bytes, int32_t *cursor, bool *valid )
{
    M_ASSERT( manager != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    // The word is read whatever flag comes in (the array reader after it sets
    // the flag afresh), so it answers to a flag of its own.
    bool read = true;
    if ( !MArrayUint8ReadUint32( bytes, cursor, &read, &manager->logfile ) ) {
        *valid = false;
        return SUCCESS;
    }
    // The list is read from where the word ended; only a failing return is passed up as 1, and
    // *valid is left to the array reader.
    if ( MArrayDeserialize( &manager->list, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void VarManagerDump( const VarManager *manager, int32_t indentation, FILE *file )
{
    M_ASSERT( manager != NULL && file != NULL );
    fprintf( file, "%*s: \n", indentation, "logfile" );
    fflush( file );
    fprintf( file, "%*s: \n", indentation, "list" );
    fflush( file );
    // The elements are dumped four columns further in than the two labels.
    MArrayDump( &manager->list, indentation + 4, file );
}

bool VarManagerIsEqual( const VarManager *a, const VarManager *b )
{
    M_ASSERT( a != NULL && b != NULL );
    return a->logfile == b->logfile && MArrayIsEqual( &a->list, &b->list );
}

int32_t VarManagerMemorySize( const VarManager *manager )
{
    M_ASSERT( manager != NULL );
    return (int32_t)( sizeof( VarManager ) - sizeof( MArray ) ) + MArrayMemorySize( &manager->list );
}

// The record operations as a ClassMethods table, for code that handles VarManager records through
// the table instead of by name.
const ClassMethods var_manager_class_methods = {
    CLASS_METHOD( initializer, VarManagerInit ),
    CLASS_METHOD( constructor, VarManagerCreate ),
    CLASS_METHOD( destructor, VarManagerDestroy ),
    CLASS_METHOD( serializer, VarManagerSerialize ),
    CLASS_METHOD( deserializer, VarManagerDeserialize ),
    CLASS_METHOD( copy_operator, VarManagerCopy ),
    CLASS_METHOD( dumper, VarManagerDump ),
    CLASS_METHOD( comparator, VarManagerIsEqual ),
    CLASS_METHOD( memory_size, VarManagerMemorySize ),
};

// --- Variables -------------------------------------------------------------------

// The slot a reference names; the operand bits are dropped. Any variable,
// free or not.
static MManagedVar *VarManagerSlot( const VarManager *vm, int32_t reference )
{
    M_ASSERT( vm != NULL );
    int32_t mvid = ADDR_INDEX( reference );
    // Only the index is checked: a free slot passes, so callers that need a live variable check
    // the count themselves.
    M_ASSERT( mvid >= 0 && mvid < vm->list.nb_elements );
    return &MARRAY_AT( &vm->list, MManagedVar, mvid );
}

// A live variable of the given variant type.
static MManagedVar *VarManagerLive( const VarManager *vm, int32_t reference, int32_t variant_type )
{
    MManagedVar *var = VarManagerSlot( vm, reference );
    M_ASSERT( var->count > 0 );
    M_ASSERT( var->value.type == variant_type );
    return var;
}

int32_t VarManagerAddVariable( VarManager *manager, int32_t variant_type, int32_t *id )
{
    M_ASSERT( manager != NULL && id != NULL );
    M_ASSERT( variant_type != MTYPE_UNSPECIFIED && MVARIANT_TYPE_IS_VALID( variant_type ) );
    // First fit from 0, so freed ids come back before the list grows.
    int32_t mvid = 0;
    int32_t size = MArraySize( &manager->list );
    // Stops at the first slot with count 0: with counts 1, 0, 2 the new id is 1; with counts 1, 1
    // the loop ends at 2, the list size, and a slot is appended.
    while ( mvid < size && MARRAY_AT( &manager->list, MManagedVar, mvid ).count != 0 ) {
        mvid++;
    }
    // MArrayAppendEmpty runs only when the scan found no free slot; the slot it adds sits at index
    // size and is filled below.
    if ( mvid == size && MArrayAppendEmpty( &manager->list ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MManagedVar *var = &MARRAY_AT( &manager->list, MManagedVar, mvid );
    // The slot stays free (count 0) when its default cannot be made.
    if ( MVariantFromTypeDefault( &var->value, variant_type ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The count is set only after the default was made, so a failure leaves the slot free for the
    // next call to reuse.
    var->count = 1;
    *id = mvid;
    return SUCCESS;
}

int32_t VarManagerLiveCount( const VarManager *manager )
{
    M_ASSERT( manager != NULL );
    int32_t live = 0;
    // Walks every slot on each call, free or not, so the cost grows with the list rather than with
    // the live count.
    for ( int32_t i = 0; i < MArraySize( &manager->list ); i++ ) {
        if ( MARRAY_AT( &manager->list, MManagedVar, i ).count > 0 ) {
            live++;
        }
    }
    return live;
}

void VarManagerIncreaseCount( VarManager *manager, int32_t reference )
{
    MManagedVar *var = VarManagerSlot( manager, reference );
    // Accepts a free slot (count 0) as well as a live one; a negative count is fatal.
    M_ASSERT( var->count >= 0 );
    var->count++;
}

void VarManagerDecreaseCount( VarManager *manager, int32_t reference )
{
    MManagedVar *var = VarManagerSlot( manager, reference );
    M_ASSERT( var->count > 0 );
    var->count--;
    // The value is released only when the last holder lets go; the slot stays in the list, keeping
    // later ids in place, and VarManagerAddVariable can reuse it.
    if ( var->count == 0 ) {
        MVariantDestroy( &var->value );
    }
}

int32_t VarManagerGetCount( const VarManager *manager, int32_t reference )
{
    // No liveness check: a free slot gives 0.
    return VarManagerSlot( manager, reference )->count;
}

int32_t VarManagerInt( const VarManager *manager, int32_t reference )
{
    // value.value is the payload union of the MVariant held in the managed variable.
    return VarManagerLive( manager, reference, MTYPE_INT32 )->value.value.as_int32;
}

float VarManagerFloat( const VarManager *manager, int32_t reference )
{
    return VarManagerLive( manager, reference, MTYPE_FLOAT )->value.value.as_float;
}

MString *VarManagerString( VarManager *manager, int32_t reference )
{
    return &VarManagerLive( manager, reference, MTYPE_STRING )->value.value.as_string;
}

MCustomVariable *VarManagerCustomVariable( VarManager *manager, int32_t reference )
{
    return &VarManagerLive( manager, reference, MTYPE_CUSTOM_VARIABLE )->value.value.as_custom;
}

MVariant *VarManagerVariant( VarManager *manager, int32_t reference )
{
    // Unlike the typed getters, this checks only liveness; the caller reads the type from the
    // variant.
    MManagedVar *var = VarManagerSlot( manager, reference );
    M_ASSERT( var->count > 0 );
    return &var->value;
}

void VarManagerSetInt( VarManager *manager, int32_t reference, int32_t value )
{
    MManagedVar *var = VarManagerSlot( manager, reference );
    // Whatever the variant held is destroyed first, so a string's text is released before the slot
    // turns into an int; neither count nor type is checked, so the variable may change type here.
    MVariantDestroy( &var->value );
    var->value.type = MTYPE_INT32;
    var->value.value.as_int32 = value;
}

void VarManagerSetFloat( VarManager *manager, int32_t reference, float value )
{
    MManagedVar *var = VarManagerSlot( manager, reference );
    // Same order as VarManagerSetInt: destroy, then set the type and the payload.
    MVariantDestroy( &var->value );
    var->value.type = MTYPE_FLOAT;
    var->value.value.as_float = value;
}

int32_t VarManagerSetString( VarManager *manager, int32_t reference, const MString *text )
{
    MManagedVar *var = VarManagerSlot( manager, reference );
    // A text of length 5 is passed as size 6, counting its NUL; a NULL text becomes NULL chars
    // with size 0.
    const char *chars = text != NULL ? MStringText( text ) : NULL;
    int32_t size = text != NULL ? text->len + 1 : 0;
    if ( MVariantSetString( &var->value, chars, size ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VarManagerSetChars( VarManager *manager, int32_t reference, const char *chars, int32_t size )
{
    MManagedVar *var = VarManagerSlot( manager, reference );
    // size counts the NUL, so any given chars need at least 1: "abc" comes with size 4, an empty
    // text with size 1.
    M_ASSERT( chars == NULL || size >= 1 );
    if ( MVariantSetString( &var->value, chars, size ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VarManagerSetCustomVariable( VarManager *manager, int32_t reference, const MCustomVariable *value )
{
    MManagedVar *var = VarManagerSlot( manager, reference );
    // Only a variable of another type is converted; a custom variable keeps its current value when
    // value is NULL.
    if ( var->value.type != MTYPE_CUSTOM_VARIABLE ) {
        MVariantDestroy( &var->value );
        MCustomVariableCreate( &var->value.value.as_custom );
        var->value.type = MTYPE_CUSTOM_VARIABLE;
    }
    if ( value != NULL ) {
        // Whole-struct assignment replaces type and data together.
        var->value.value.as_custom = *value;
    }
    return SUCCESS;
}

// --- The same on the parser that owns the manager --------------------------------

void VarManagerIncreaseCount( parser_t *parser, int32_t reference )
{
    // Each parser form asserts the parser and forwards to its var_manager member.
    M_ASSERT( parser != NULL );
    VarManagerIncreaseCount( &parser->var_manager, reference );
}

void VarManagerDecreaseCount( parser_t *parser, int32_t reference )
{
    M_ASSERT( parser != NULL );
    VarManagerDecreaseCount( &parser->var_manager, reference );
}

int32_t VarManagerInt( const parser_t *parser, int32_t reference )
{
    M_ASSERT( parser != NULL );
    return VarManagerInt( &parser->var_manager, reference );
}

float VarManagerFloat( const parser_t *parser, int32_t reference )
{
    M_ASSERT( parser != NULL );
    return VarManagerFloat( &parser->var_manager, reference );
}

MString *VarManagerString( parser_t *parser, int32_t reference )
{
    M_ASSERT( parser != NULL );
    return VarManagerString( &parser->var_manager, reference );
}

MCustomVariable *VarManagerCustomVariable( parser_t *parser, int32_t reference )
{
    M_ASSERT( parser != NULL );
    return VarManagerCustomVariable( &parser->var_manager, reference );
}

void VarManagerSetInt( parser_t *parser, int32_t reference, int32_t value )
{
    M_ASSERT( parser != NULL );
    VarManagerSetInt( &parser->var_manager, reference, value );
}

void VarManagerSetFloat( parser_t *parser, int32_t reference, float value )
{
    M_ASSERT( parser != NULL );
    VarManagerSetFloat( &parser->var_manager, reference, value );
}

int32_t VarManagerSetString( parser_t *parser, int32_t reference, const MString *text )
{
    M_ASSERT( parser != NULL );
    // The failure is passed up with a trace of this frame too.
    if ( VarManagerSetString( &parser->var_manager, reference, text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VarManagerSetChars( parser_t *parser, int32_t reference, const char *chars, int32_t size )
{
    M_ASSERT( parser != NULL );
    if ( VarManagerSetChars( &parser->var_manager, reference, chars, size ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VarManagerSetCustomVariable( parser_t *parser, int32_t reference, const MCustomVariable *value )
{
    M_ASSERT( parser != NULL );
    // Returned as is with no trace: the manager form always returns 0.
    return VarManagerSetCustomVariable( &parser->var_manager, reference, value );
}
