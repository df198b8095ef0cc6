/*
 * Wraps a generic hash table whose elements are MVariants keyed by MString, adding typed setters
 * and a getter for script-supplied names. A setter looks the key up first. A value of the same
 * kind is updated in place. A value of another kind either gets a mismatch written to the caller's
 * error text or is removed. Otherwise a new variant is built on the stack and added. The
 * class-methods table reuses the generic hash table operations, except for construction, which
 * fixes the element type, and dumping.
 */
#include "cs_mvarianthashtable.h"

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_mhashtable.h"
#include "cs_mstring.h"
#include "cs_mvariant.h"

static const error_module_t error_module[] = { "common\\cs_mvarianthashtable.cpp" };

int32_t MVariantHashTableCreate( MVariantHashTable *table )
{
    if ( MHashTableCreate( table, (int32_t)sizeof( MVariant ), &mvariant_class_methods ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t AddVariant( MVariantHashTable *table, const MString *key, const MVariant *variant )
{
    bool added = false;
    // Callers reach this only after finding the key absent or removing it, so an entry that was
    // not added is a fatal assertion.
    if ( MHashTableAdd2( table, key, variant, &added, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    M_ASSERT( added );
    return SUCCESS;
}

static int32_t WriteKindMismatch( MString *error, const MString *key, const char *expected )
{
    MStringQuoted quoted;
    // For a key whose quoted form is hp and expected "number", the text reads 'hp': 'number'
    // expected.
    if ( MStringPrintf2( true, error, "'%s': '%s' expected", MStringQuote( key, &quoted ), expected ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MVariantHashTableSetInt32( MVariantHashTable *table, const MString *key, int32_t value,
                                   MString *error )
{
    // The pointer refers into the table, so assigning through it updates the stored value with no
    // re-insert.
    MVariant *present = (MVariant *)MHashTableGet2( table, key, NULL, NULL, NULL );
    if ( present != NULL ) {
        if ( present->type == MTYPE_INT32 ) {
            present->value.as_int32 = value;
            return SUCCESS;
        }
        // With an error text, a kind mismatch is data from a script: it is reported, SUCCESS is
        // returned and the entry keeps its old kind and value.
        if ( error != NULL ) {
            if ( WriteKindMismatch( error, key, "number" ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
        // Without an error text, the entry of the wrong kind is replaced by removing it and adding
        // afresh below.
        MHashTableRemove( table, key, NULL );
    }
    MVariant variant;
    MVariantInit( &variant );
    // The int32 default path only assigns values, so its result is not checked.
    MVariantFromTypeDefault( &variant, MTYPE_INT32 );
    variant.value.as_int32 = value;
    if ( AddVariant( table, key, &variant ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MVariantHashTableSetString( MVariantHashTable *table, const MString *key, const MString *text,
                                    MString *error )
{
    const char *chars = MStringText( text );
    // The size counts the NUL: a text of len 5 is passed as 6.
    int32_t size = ( text != NULL ? text->len : 0 ) + 1;
    MVariant *present = (MVariant *)MHashTableGet2( table, key, NULL, NULL, NULL );
    if ( present != NULL ) {
        if ( present->type == MTYPE_STRING ) {
            // The stored string is the text itself, so it already holds this value.
            if ( text == &present->value.as_string ) {
                return SUCCESS;
            }
            if ( MVariantSetString( present, chars, size ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
        if ( error != NULL ) {
            if ( WriteKindMismatch( error, key, "text" ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
        MHashTableRemove( table, key, NULL );
    }
    MVariant variant;
    MVariantInit( &variant );
    if ( MVariantSetString( &variant, chars, size ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t result = AddVariant( table, key, &variant );
    // The local variant is destroyed whether or not the add succeeded, so its buffer never
    // outlives this call.
    MVariantDestroy( &variant );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MVariantHashTableGetInt32( const MVariantHashTable *table, const MString *key, int32_t *value,
                                   MString *error )
{
    M_ASSERT( value != NULL );
    const MVariant *present = (const MVariant *)MHashTableGet2( table, key, NULL, NULL, NULL );
    if ( present != NULL && present->type == MTYPE_INT32 ) {
        *value = present->value.as_int32;
        return SUCCESS;
    }
    // An error text is required only on this path, where a missing key or a wrong kind is
    // reported.
    M_ASSERT( error != NULL );
    int32_t result;
    if ( present != NULL ) {
        result = WriteKindMismatch( error, key, "number" );
    } else {
        MStringQuoted quoted;
        result = MStringPrintf2( true, error, "'%s': not found", MStringQuote( key, &quoted ) );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A variant table is not dumped as a member of another record.
static void MVariantHashTableDumpNothing( const MVariantHashTable *table, int32_t indentation, FILE *file )
{
}

// Create fixes the element size and methods to MVariant's; the other slots are the generic hash
// table's, with dumping left empty.
const ClassMethods mvarianthashtable_class_methods = {
    CLASS_METHOD( initializer, MHashTableInit ),
    CLASS_METHOD( constructor, MVariantHashTableCreate ),
    CLASS_METHOD( destructor, MHashTableDestroy ),
    CLASS_METHOD( serializer, MHashTableSerialize ),
    CLASS_METHOD( deserializer, MHashTableDeserialize ),
    CLASS_METHOD( copy_operator, MHashTableCopy ),
    CLASS_METHOD( dumper, MVariantHashTableDumpNothing ),
    CLASS_METHOD( comparator, MHashTableIsEqual ),
    CLASS_METHOD( memory_size, MHashTableMemorySize ),
};
