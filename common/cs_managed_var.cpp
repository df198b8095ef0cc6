// Managed variables: one reference-counted script value.
#include "cs_managed_var.h"

#include "cs_error.h"
#include "cs_marray_uint8.h"

static const error_module_t error_module[] = { "common\\cs_managed_var.cpp" };

// Gives a zero count and an initialized value, the state that MManagedVarCreate and
// MManagedVarDestroy expect. Create by itself resets only the count.
void MManagedVarInit( MManagedVar *var )
{
    M_ASSERT( var != NULL );
    var->count = 0;
    MVariantInit( &var->value );
}

int32_t MManagedVarCreate( MManagedVar *var )
{
    M_ASSERT( var != NULL );
    var->count = 0;
    return SUCCESS;
}

void MManagedVarDestroy( MManagedVar *var )
{
    M_ASSERT( var != NULL );
    MVariantDestroy( &var->value );
}

int32_t MManagedVarSerialize( const MManagedVar *var, MArray *bytes )
{
    M_ASSERT( var != NULL && bytes != NULL );
    // Writes the count first and then the value, the order MManagedVarDeserialize reads them in.
    // If either append fails, the function returns 1 with a trace.
    if ( MArrayUint8AppendInt32( bytes, var->count ) != SUCCESS || MVariantSerialize( &var->value, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MManagedVarDeserialize( MManagedVar *var, const MArray *bytes, int32_t *cursor, bool *valid )
{
    M_ASSERT( var != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    // The count is read ahead of the cursor, whatever flag comes in (the value
    // reader after it sets the flag afresh). A negative count would trip the
    // manager's own invariants at the next call or frame exit: refuse it
    // here, where it comes in.
    int32_t at = *cursor;
    bool read = true;
    int32_t count = 0;
    // A short read or a negative count refuses the record before anything is stored: the cursor
    // stays at its start and the slot is untouched.
    if ( !MArrayUint8ReadInt32( bytes, &at, &read, &count ) || count < 0 ) {
        *valid = false;
        return SUCCESS;
    }
    *cursor = at;
    var->count = count;
    if ( MVariantDeserialize( &var->value, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MManagedVarCopy( MManagedVar *target, const MManagedVar *source )
{
    M_ASSERT( target != NULL && source != NULL );
    // The count is set before the value is copied, so a failed value copy still leaves the
    // source's count in the target.
    target->count = source->count;
    if ( MVariantCopy( &target->value, &source->value ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void MManagedVarDump( const MManagedVar *var, int32_t indentation, FILE *file )
{
    M_ASSERT( var != NULL && file != NULL );
    fprintf( file, "%*s: \n", indentation, "count" );
    fflush( file );
    fprintf( file, "%*s: \n", indentation, "variant" );
    fflush( file );
    MVariantDump( &var->value, indentation + 4, file );
}

bool MManagedVarIsEqual( const MManagedVar *a, const MManagedVar *b )
{
    M_ASSERT( a != NULL && b != NULL );
    // Both the holder count and the value must match, so two slots with equal values but different
    // counts compare unequal.
    return a->count == b->count && MVariantIsEqual( &a->value, &b->value );
}

int32_t MManagedVarMemorySize( const MManagedVar *var )
{
    M_ASSERT( var != NULL );
    // The variant's own size already includes sizeof( MVariant ), so that amount is taken off the
    // struct size to count it only once.
    return (int32_t)( sizeof( MManagedVar ) - sizeof( MVariant ) ) + MVariantMemorySize( &var->value );
}

const ClassMethods managed_var_class_methods = {
    CLASS_METHOD( initializer, MManagedVarInit ),
    CLASS_METHOD( constructor, MManagedVarCreate ),
    CLASS_METHOD( destructor, MManagedVarDestroy ),
    CLASS_METHOD( serializer, MManagedVarSerialize ),
    CLASS_METHOD( deserializer, MManagedVarDeserialize ),
    CLASS_METHOD( copy_operator, MManagedVarCopy ),
    CLASS_METHOD( dumper, MManagedVarDump ),
    CLASS_METHOD( comparator, MManagedVarIsEqual ),
    CLASS_METHOD( memory_size, MManagedVarMemorySize ),
};
