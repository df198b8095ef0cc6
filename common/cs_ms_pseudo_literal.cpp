// Pseudo-literals: the named values of custom types.
#include "cs_ms_pseudo_literal.h"

#include "cs_error.h"
#include "cs_marray_uint8.h"

static const error_module_t error_module[] = { "common\\cs_ms_pseudo_literal.cpp" };

// --- Record operations -----------------------------------------------------------

void PseudoLiteralInit( PseudoLiteral *pseudo_literal )
{
    M_ASSERT( pseudo_literal != NULL );
    pseudo_literal->value = 0;
    pseudo_literal->aux_id = PSEUDO_LITERAL_AUX_ID_NONE;
    MStringInit( &pseudo_literal->name );
    MStringInit( &pseudo_literal->display_name );
}

// Nothing beyond Init is needed, so the constructor slot always succeeds; the parameter is cast to
// void only because it goes unused.
int32_t PseudoLiteralCreate( PseudoLiteral *pseudo_literal )
{
    (void)pseudo_literal;
    return SUCCESS;
}

void PseudoLiteralDestroy( PseudoLiteral *pseudo_literal )
{
    M_ASSERT( pseudo_literal != NULL );
    MStringDestroy( &pseudo_literal->name );
    MStringDestroy( &pseudo_literal->display_name );
}

int32_t PseudoLiteralSerialize( const PseudoLiteral *pseudo_literal, MArray *bytes )
{
    M_ASSERT( pseudo_literal != NULL && bytes != NULL );
    // The value goes out as two unsigned 32-bit words, low word first: -1 gives 0xFFFFFFFF twice,
    // and 0x0000000500000003 gives 3 then 5.
    uint64_t value = (uint64_t)pseudo_literal->value;
    // The order of these appends is the stored layout and must match the reads in
    // PseudoLiteralDeserialize; the first failing append stops the chain and returns 1, and
    // whatever was already appended stays in bytes.
    if ( MArrayUint8AppendUint32( bytes, (uint32_t)value ) != SUCCESS ||
         MArrayUint8AppendUint32( bytes, (uint32_t)( value >> 32 ) ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, pseudo_literal->aux_id ) != SUCCESS ||
         MStringSerialize( &pseudo_literal->name, bytes ) != SUCCESS ||
         MStringSerialize( &pseudo_literal->display_name, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t PseudoLiteralDeserialize( PseudoLiteral *pseudo_literal, const MArray *bytes, int32_t *cursor, bool *valid )
{
    M_ASSERT( pseudo_literal != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    uint32_t low = 0;
    uint32_t high = 0;
    int32_t aux_id = 0;
    // The fixed fields are read whatever flag comes in (the string reader
    // below sets it afresh), so they answer to a flag of their own.
    bool read = true;
    // A short read of a fixed field leaves the record untouched and reports only through *valid,
    // with a 0 result.
    if ( !MArrayUint8ReadUint32( bytes, cursor, &read, &low ) ||
         !MArrayUint8ReadUint32( bytes, cursor, &read, &high ) ||
         !MArrayUint8ReadInt32( bytes, cursor, &read, &aux_id ) ) {
        *valid = false;
        return SUCCESS;
    }
    // The words are joined back the way the writer split them: high 5 and low 3 give
    // 0x0000000500000003, and two 0xFFFFFFFF words give -1.
    pseudo_literal->value = (int64_t)( ( (uint64_t)high << 32 ) | low );
    pseudo_literal->aux_id = aux_id;
    // From here on *valid is the string reader's own flag; a non-zero result is an internal
    // failure, not bad input.
    if ( MStringDeserialize( &pseudo_literal->name, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A refused name stops the read before display_name, which keeps what it held.
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( MStringDeserialize( &pseudo_literal->display_name, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t PseudoLiteralCopy( PseudoLiteral *target, const PseudoLiteral *source )
{
    M_ASSERT( target != NULL && source != NULL );
    // Copying onto itself returns at once, so MStringCopy never reads from the string it is
    // writing.
    if ( target == source ) {
        return SUCCESS;
    }
    target->value = source->value;
    target->aux_id = source->aux_id;
    if ( MStringCopy( &target->name, &source->name ) != SUCCESS ||
         MStringCopy( &target->display_name, &source->display_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void PseudoLiteralDump( const PseudoLiteral *pseudo_literal, int32_t indentation, FILE *file )
{
    (void)pseudo_literal;
    (void)indentation;
    (void)file;
}

bool PseudoLiteralIsEqual( const PseudoLiteral *a, const PseudoLiteral *b )
{
    M_ASSERT( a != NULL && b != NULL );
    // The fixed fields are compared first, so a differing value or aux_id never reaches the string
    // compares.
    return a->value == b->value && a->aux_id == b->aux_id && MStringIsEqual( &a->name, &b->name ) &&
           MStringIsEqual( &a->display_name, &b->display_name );
}

int32_t PseudoLiteralMemorySize( const PseudoLiteral *pseudo_literal )
{
    M_ASSERT( pseudo_literal != NULL );
    // Each string is counted by MStringMemorySize with its own struct size taken back off, because
    // sizeof( PseudoLiteral ) already holds both MString structs.
    return (int32_t)sizeof( PseudoLiteral ) + MStringMemorySize( &pseudo_literal->name ) - (int32_t)sizeof( MString ) +
           MStringMemorySize( &pseudo_literal->display_name ) - (int32_t)sizeof( MString );
}

// Generic containers of PseudoLiteral reach every operation above through this table, one function
// per slot.
const ClassMethods pseudo_literal_class_methods = {
    CLASS_METHOD( initializer, PseudoLiteralInit ),
    CLASS_METHOD( constructor, PseudoLiteralCreate ),
    CLASS_METHOD( destructor, PseudoLiteralDestroy ),
    CLASS_METHOD( serializer, PseudoLiteralSerialize ),
    CLASS_METHOD( deserializer, PseudoLiteralDeserialize ),
    CLASS_METHOD( copy_operator, PseudoLiteralCopy ),
    CLASS_METHOD( dumper, PseudoLiteralDump ),
    CLASS_METHOD( comparator, PseudoLiteralIsEqual ),
    CLASS_METHOD( memory_size, PseudoLiteralMemorySize ),
};
