// HUD elements: the record and its serialized form (laid out in the header).
#include "cs_hud_element.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"

// Path only; pushes in this file are trace frames.
static const error_module_t error_module[] = { "common\\cs_hud_element.cpp" };

// --- Helpers -----------------------------------------------------------------------

static bool FloatBitsEqual( float a, float b )
{
    // Compares the bits, so a NaN equals a NaN with the same bits, while 0.0 and -0.0 differ.
    return memcmp( &a, &b, sizeof( float ) ) == 0;
}

static void DumpLabel( FILE *file, int32_t indentation, const char *label )
{
    // "%*s" right-aligns the label in a field as wide as the indentation. For "type" at 8, four
    // blanks come first, then "type: ". A wider label is printed whole.
    fprintf( file, "%*s: ", (int)indentation, label );
    fflush( file );
}

// --- Type operations ---------------------------------------------------------------

void hud_element_tInit( hud_element_t *element )
{
    M_ASSERT( element != NULL );
    // Zeroing leaves colour 0, 0, 0 and texture 0, not the defaults that hud_element_tCreate sets.
    memset( element, 0, sizeof( *element ) );
    MStringInit( &element->label );
}

// Empties the label rather than initializing it, so hud_element_tInit has to run first.
int32_t hud_element_tCreate( hud_element_t *element )
{
    M_ASSERT( element != NULL );
    element->color[ 0 ] = 0.0f;
    element->color[ 1 ] = 1.0f;
    element->color[ 2 ] = 1.0f;
    element->x0_ref = 0;
    element->y0_ref = 0;
    element->width_ref = 0;
    element->height_ref = 0;
    element->texture = -1;
    element->h_alignment = 0;
    element->v_alignment = 0;
    element->type = 0;
    MStringEmpty( &element->label );
    // Nothing here can fail, so the result is always 0.
    return SUCCESS;
}

void hud_element_tDestroy( hud_element_t *element )
{
    M_ASSERT( element != NULL );
    MStringDestroy( &element->label );
}

int32_t hud_element_tCopy( hud_element_t *target, const hud_element_t *source )
{
    M_ASSERT( target != NULL && source != NULL );
    // Copying onto itself changes nothing and cannot fail.
    if ( target == source ) {
        return SUCCESS;
    }
    // The label goes first because it is the only step that can fail; on failure the target's
    // numbers are untouched.
    if ( MStringCopy( &target->label, &source->label ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->color[ 0 ] = source->color[ 0 ];
    target->color[ 1 ] = source->color[ 1 ];
    target->color[ 2 ] = source->color[ 2 ];
    target->x0_ref = source->x0_ref;
    target->y0_ref = source->y0_ref;
    target->width_ref = source->width_ref;
    target->height_ref = source->height_ref;
    target->texture = source->texture;
    target->h_alignment = source->h_alignment;
    target->v_alignment = source->v_alignment;
    target->type = source->type;
    return SUCCESS;
}

int32_t hud_element_tSerialize( const hud_element_t *element, MArray *bytes )
{
    M_ASSERT( element != NULL && bytes != NULL );
    // Order must match hud_element_tDeserialize and the header layout: 3 × 4 + 4 × 2 + 4 × 4 = 36
    // bytes before the label. The first failing append stops the chain, which can leave part of a
    // record in bytes.
    if ( MArrayUint8AppendFloat( bytes, element->color[ 0 ] ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, element->color[ 1 ] ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, element->color[ 2 ] ) != SUCCESS ||
         MArrayUint8AppendInt16( bytes, element->x0_ref ) != SUCCESS ||
         MArrayUint8AppendInt16( bytes, element->y0_ref ) != SUCCESS ||
         MArrayUint8AppendInt16( bytes, element->width_ref ) != SUCCESS ||
         MArrayUint8AppendInt16( bytes, element->height_ref ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, element->texture ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, element->h_alignment ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, element->v_alignment ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, element->type ) != SUCCESS ||
         MStringSerialize( &element->label, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t hud_element_tDeserialize( hud_element_t *element, const MArray *bytes, int32_t *cursor, bool *valid )
{
    M_ASSERT( element != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    // Only the label read's result is checked. Short input in any numeric read shows up through
    // *valid, which the caller has to test.
    MArrayUint8ReadFloat( bytes, cursor, valid, &element->color[ 0 ] );
    MArrayUint8ReadFloat( bytes, cursor, valid, &element->color[ 1 ] );
    MArrayUint8ReadFloat( bytes, cursor, valid, &element->color[ 2 ] );
    MArrayUint8ReadInt16( bytes, cursor, valid, &element->x0_ref );
    MArrayUint8ReadInt16( bytes, cursor, valid, &element->y0_ref );
    MArrayUint8ReadInt16( bytes, cursor, valid, &element->width_ref );
    MArrayUint8ReadInt16( bytes, cursor, valid, &element->height_ref );
    MArrayUint8ReadInt32( bytes, cursor, valid, &element->texture );
    MArrayUint8ReadInt32( bytes, cursor, valid, &element->h_alignment );
    MArrayUint8ReadInt32( bytes, cursor, valid, &element->v_alignment );
    MArrayUint8ReadInt32( bytes, cursor, valid, &element->type );
    if ( MArrayUint8ReadStringField( bytes, cursor, valid, &element->label ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void hud_element_tDump( const hud_element_t *element, int32_t indentation, FILE *file )
{
    M_ASSERT( element != NULL && file != NULL );
    DumpLabel( file, indentation, "color" );
    DumpLabel( file, indentation, "x0_ref" );
    DumpLabel( file, indentation, "y0_ref" );
    DumpLabel( file, indentation, "width_ref" );
    DumpLabel( file, indentation, "height_ref" );
    DumpLabel( file, indentation, "texture" );
    DumpLabel( file, indentation, "h_alignment" );
    DumpLabel( file, indentation, "v_alignment" );
    DumpLabel( file, indentation, "type" );
    DumpLabel( file, indentation, "label" );
    MStringDump( &element->label, indentation + 4, file );
}

bool hud_element_tIsEqual( const hud_element_t *a, const hud_element_t *b )
{
    // The same pointer, two NULLs included, is equal; exactly one NULL is not.
    if ( a == b ) {
        return true;
    }
    if ( a == NULL || b == NULL ) {
        return false;
    }
    // Stops at the first field that differs, and the label comparison, the only one that walks a
    // string, comes last.
    return FloatBitsEqual( a->color[ 0 ], b->color[ 0 ] ) && FloatBitsEqual( a->color[ 1 ], b->color[ 1 ] ) &&
           FloatBitsEqual( a->color[ 2 ], b->color[ 2 ] ) && a->x0_ref == b->x0_ref && a->y0_ref == b->y0_ref &&
           a->width_ref == b->width_ref && a->height_ref == b->height_ref && a->texture == b->texture &&
           a->h_alignment == b->h_alignment && a->v_alignment == b->v_alignment && a->type == b->type &&
           MStringIsEqual( &a->label, &b->label );
}

int32_t hud_element_tMemorySize( const hud_element_t *element )
{
    M_ASSERT( element != NULL );
    // MStringMemorySize counts the MString itself, which sizeof( hud_element_t ) already holds, so
    // that part is subtracted once.
    return (int32_t)sizeof( hud_element_t ) + MStringMemorySize( &element->label ) - (int32_t)sizeof( MString );
}

// --- The operations table ----------------------------------------------------------

static void InitSlot( void *element ) { hud_element_tInit( (hud_element_t *)element ); }
// The slots turn the untyped pointers of the table back into hud_element_t and pass straight
// through.
static int32_t CreateSlot( void *element ) { return hud_element_tCreate( (hud_element_t *)element ); }
static void DestroySlot( void *element ) { hud_element_tDestroy( (hud_element_t *)element ); }
static int32_t SerializeSlot( const void *element, MArray *bytes )
{
    return hud_element_tSerialize( (const hud_element_t *)element, bytes );
}
static int32_t DeserializeSlot( void *element, const MArray *bytes, int32_t *cursor, bool *valid )
{
    return hud_element_tDeserialize( (hud_element_t *)element, bytes, cursor, valid );
}
static int32_t CopySlot( void *target, const void *source )
{
    return hud_element_tCopy( (hud_element_t *)target, (const hud_element_t *)source );
}
static void DumpSlot( const void *element, int32_t indentation, FILE *file )
{
    hud_element_tDump( (const hud_element_t *)element, indentation, file );
}
static bool IsEqualSlot( const void *a, const void *b )
{
    return hud_element_tIsEqual( (const hud_element_t *)a, (const hud_element_t *)b );
}
static int32_t MemorySizeSlot( const void *element ) { return hud_element_tMemorySize( (const hud_element_t *)element ); }

// A positional initializer, so the slots must stay in the member order of ClassMethods.
const ClassMethods hud_element_t_class_methods = {
    InitSlot, CreateSlot, DestroySlot, SerializeSlot, DeserializeSlot, CopySlot, DumpSlot, IsEqualSlot, MemorySizeSlot,
};
