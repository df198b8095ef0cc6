// The resource manifest.
#include "cs_manifest.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray_string.h"
#include "cs_marray_uint8.h"

static const error_module_t error_module[] = { "common\\cs_manifest.cpp",
                                               "Could not read the resource list file.",
                                               "A numbered resource family has a gap.",
                                               "The resource list has more than 1000 entries." };

// The empty name and the id of -1 come from the initializer. The destructor frees only the name.
const ClassMethods manifest_entry_class_methods = {
    CLASS_METHOD( initializer, manifest_entry_tInit ),
    CLASS_METHOD( constructor, ClassMethodSucceed ),
    CLASS_METHOD( destructor, manifest_entry_tDestroy ),
    CLASS_METHOD( serializer, manifest_entry_tSerialize ),
    CLASS_METHOD( deserializer, manifest_entry_tDeserialize ),
    CLASS_METHOD( copy_operator, manifest_entry_tCopy ),
    CLASS_METHOD( dumper, manifest_entry_tDump ),
    CLASS_METHOD( comparator, manifest_entry_tIsEqual ),
    CLASS_METHOD( memory_size, manifest_entry_tMemorySize ),
};

// Wildcards hold three plain integers, so the initializer and destructor do nothing and copying is
// a struct assignment.
const ClassMethods manifest_wildcard_class_methods = {
    CLASS_METHOD( initializer, ClassMethodNoOp ),
    CLASS_METHOD( constructor, manifest_wildcard_tCreate ),
    CLASS_METHOD( destructor, ClassMethodNoOp ),
    CLASS_METHOD( serializer, manifest_wildcard_tSerialize ),
    CLASS_METHOD( deserializer, manifest_wildcard_tDeserialize ),
    CLASS_METHOD( copy_operator, manifest_wildcard_tCopy ),
    CLASS_METHOD( dumper, manifest_wildcard_tDump ),
    CLASS_METHOD( comparator, manifest_wildcard_tIsEqual ),
    CLASS_METHOD( memory_size, manifest_wildcard_tMemorySize ),
};

// --- Dumps ---------------------------------------------------------------------

static void ManifestDumpLabel( FILE *file, int32_t indentation, const char *label ) {
    // Prints the label right-aligned in a field of indentation characters, with no newline; the
    // caller finishes the line.
    fprintf( file, "%*s: ", indentation, label );
    fflush( file );
}

static void ManifestDumpInt32( FILE *file, int32_t indentation, const char *label, int32_t value ) {
    ManifestDumpLabel( file, indentation, label );
    fprintf( file, "%d\n", value );
    fflush( file );
}

// --- manifest_entry_t ----------------------------------------------------------

void manifest_entry_tInit( manifest_entry_t *entry ) {
    MStringInit( &entry->filename );
    entry->resource_id = -1;
}

void manifest_entry_tDestroy( manifest_entry_t *entry ) {
    MStringDestroy( &entry->filename );
}

int32_t manifest_entry_tCopy( manifest_entry_t *target, const manifest_entry_t *source ) {
    // A NULL source is passed on to MStringCopy as a NULL name and resets the id to -1. The name
    // is copied first, so a failed copy leaves the old id in place.
    if ( MStringCopy( &target->filename, source == NULL ? NULL : &source->filename ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->resource_id = source == NULL ? -1 : source->resource_id;
    return SUCCESS;
}

int32_t manifest_entry_tSerialize( const manifest_entry_t *entry, MArray *bytes ) {
    if ( MStringSerialize( &entry->filename, bytes ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, entry->resource_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t manifest_entry_tDeserialize( manifest_entry_t *entry, const MArray *bytes, int32_t *cursor, bool *valid ) {
    if ( MStringDeserialize( &entry->filename, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A short input is reported only through *valid; the function returns 0 either way.
    MArrayUint8ReadInt32( bytes, cursor, valid, &entry->resource_id );
    return SUCCESS;
}

void manifest_entry_tDump( const manifest_entry_t *entry, int32_t indentation, FILE *file ) {
    ManifestDumpLabel( file, indentation, "filename" );
    // With indentation 0 the name follows its label on the same line.
    MStringDump( &entry->filename, 0, file );
    fprintf( file, "\n" );
    fflush( file );
    ManifestDumpInt32( file, indentation, "resource_id", entry->resource_id );
}

bool manifest_entry_tIsEqual( const manifest_entry_t *a, const manifest_entry_t *b ) {
    // Only the names are compared; the resource id takes no part.
    return MStringIsEqual( &a->filename, &b->filename );
}

int32_t manifest_entry_tMemorySize( const manifest_entry_t *entry ) {
    // Counts the name's allocated capacity, not its length, and only when that capacity is
    // positive.
    return (int32_t)sizeof( manifest_entry_t ) + ( entry->filename.size_max > 0 ? entry->filename.size_max : 0 );
}

// --- manifest_wildcard_t -------------------------------------------------------

int32_t manifest_wildcard_tCreate( manifest_wildcard_t *wildcard ) {
    wildcard->quantity = -1;
    wildcard->count = 0;
    wildcard->star_offset = 0;
    return SUCCESS;
}

int32_t manifest_wildcard_tCopy( manifest_wildcard_t *target, const manifest_wildcard_t *source ) {
    *target = *source;
    return SUCCESS;
}

int32_t manifest_wildcard_tSerialize( const manifest_wildcard_t *wildcard, MArray *bytes ) {
    if ( MArrayUint8AppendInt32( bytes, wildcard->quantity ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, wildcard->count ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, wildcard->star_offset ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t manifest_wildcard_tDeserialize( manifest_wildcard_t *wildcard, const MArray *bytes, int32_t *cursor,
                                        bool *valid ) {
    // All three fields or none: the record is never left half read. They are
    // read whatever flag comes in, so they answer to a flag of their own.
    int32_t at = *cursor;
    bool read = true;
    int32_t quantity = 0;
    int32_t count = 0;
    int32_t star_offset = 0;
    MArrayUint8ReadInt32( bytes, &at, &read, &quantity );
    MArrayUint8ReadInt32( bytes, &at, &read, &count );
    MArrayUint8ReadInt32( bytes, &at, &read, &star_offset );
    if ( !read ) {
        *valid = false;
        return SUCCESS;
    }
    wildcard->quantity = quantity;
    wildcard->count = count;
    wildcard->star_offset = star_offset;
    *cursor = at;
    return SUCCESS;
}

void manifest_wildcard_tDump( const manifest_wildcard_t *wildcard, int32_t indentation, FILE *file ) {
    ManifestDumpInt32( file, indentation, "quantity", wildcard->quantity );
    ManifestDumpInt32( file, indentation, "count", wildcard->count );
    ManifestDumpInt32( file, indentation, "star_offset", wildcard->star_offset );
}

bool manifest_wildcard_tIsEqual( const manifest_wildcard_t *a, const manifest_wildcard_t *b ) {
    return a->quantity == b->quantity && a->count == b->count && a->star_offset == b->star_offset;
}

int32_t manifest_wildcard_tMemorySize( const manifest_wildcard_t *wildcard ) {
    return (int32_t)sizeof( manifest_wildcard_t );
}

// --- Manifest ------------------------------------------------------------------

void ManifestInit( Manifest *manifest ) {
    MArrayInit( &manifest->list );
    MHashTableInit( &manifest->wildcards );
}

void ManifestDestroy( Manifest *manifest ) {
    MArrayDestroy( &manifest->list );
    MHashTableDestroy( &manifest->wildcards );
}

static const manifest_entry_t *ManifestEntries( const Manifest *manifest ) {
    return (const manifest_entry_t *)manifest->list.elements;
}

// Scans the list in order, so with repeated names the lowest id wins. The virtual entries are
// searched too.
int32_t ManifestGetResourceId( const Manifest *manifest, const MString *name ) {
    const manifest_entry_t *entries = ManifestEntries( manifest );
    int32_t count = MArraySize( &manifest->list );
    for ( int32_t i = 0; i < count; i++ ) {
        if ( MStringIsEqual( &entries[ i ].filename, name ) ) {
            return entries[ i ].resource_id;
        }
    }
    return RESOURCE_ID_INVALID;
}

// The id of the wildcard name with the digits of `number` over its "**",
// compared in place so that picking a variant allocates nothing.
static int32_t ManifestGetVariantId( const Manifest *manifest, const MString *wildcard_name, int32_t star_offset,
                                     int32_t number ) {
    const char *wildcard = MStringText( wildcard_name );
    int32_t length = wildcard_name->len;
    // Numbers 1 to 99 become two digits: 7 gives "07" and 42 gives "42".
    const char digits[ 2 ] = { (char)( '0' + number / 10 ), (char)( '0' + number % 10 ) };
    const manifest_entry_t *entries = ManifestEntries( manifest );
    int32_t count = MArraySize( &manifest->list );
    for ( int32_t i = 0; i < count; i++ ) {
        const char *name = MStringText( &entries[ i ].filename );
        // A match needs the same length, the same bytes before and after the "**", and the two
        // digits in its place. With "step-a**.wav", star_offset 6 and number 3, only
        // "step-a03.wav" matches.
        if ( entries[ i ].filename.len == length && memcmp( name, wildcard, (size_t)star_offset ) == 0 &&
             memcmp( name + star_offset, digits, 2 ) == 0 &&
             memcmp( name + star_offset + 2, wildcard + star_offset + 2, (size_t)( length - star_offset - 2 ) ) ==
                 0 ) {
            return entries[ i ].resource_id;
        }
    }
    return RESOURCE_ID_INVALID;
}

bool ManifestEntryIsWildcardCompatible( const MString *name, int32_t *number, int32_t *star_offset ) {
    const char *text = MStringText( name );
    int32_t length = MStringIsEmpty( name ) ? 0 : name->len;
    const char *last_dot = NULL;
    const char *last_dash = NULL;
    for ( int32_t i = 0; i < length; i++ ) {
        if ( text[ i ] == '.' ) {
            last_dot = text + i;
        } else if ( text[ i ] == '-' ) {
            last_dash = text + i;
        }
    }
    // The whole name is scanned for its last '.' and last '-'; an empty name finds neither and
    // fails. The dot must sit exactly four bytes after the dash ("-a07." spans five bytes) and
    // must not end the name, so at least one extension byte follows. A dash after the last dot
    // gives a negative distance and fails.
    if ( last_dot == NULL || last_dash == NULL || last_dot - last_dash != 4 || last_dot == text + length - 1 ) {
        return false;
    }
    const char *digits = last_dash + 2;
    if ( last_dash[ 1 ] != 'a' || digits[ 0 ] < '0' || digits[ 0 ] > '9' || digits[ 1 ] < '0' || digits[ 1 ] > '9' ) {
        return false;
    }
    // For "step-a07.wav" the dash is at 4 and the digits at 6 and 7, giving number 7 and
    // star_offset 6. "-a00" is refused, so numbering starts at 01.
    int32_t value = ( digits[ 0 ] - '0' ) * 10 + ( digits[ 1 ] - '0' );
    if ( value < 1 ) {
        return false;
    }
    *number = value;
    *star_offset = (int32_t)( digits - text );
    return true;
}

int32_t ManifestAdd( Manifest *manifest, const MString *name ) {
    // The new entry's id is its index, taken before the append, so element i has id i for every
    // line of the list file.
    int32_t index = MArraySize( &manifest->list );
    if ( MArrayAppendEmpty( &manifest->list ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    manifest_entry_t *entry = (manifest_entry_t *)MArrayGetLast( &manifest->list );
    entry->resource_id = index;
    // An empty name skips the copy and keeps the initialized, empty filename. A failed copy
    // removes the new element again so that the ids stay dense.
    if ( !MStringIsEmpty( name ) && MStringCopy( &entry->filename, name ) != SUCCESS ) {
        MArrayTruncate( &manifest->list, index );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ManifestAddDirect( Manifest *manifest, const char *name, int32_t resource_id ) {
    // Unlike ManifestAdd, the id is given rather than taken from the index, so the virtual entries
    // can follow the list lines with ids from 1000.
    if ( MArrayAppendEmpty( &manifest->list ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    manifest_entry_t *entry = (manifest_entry_t *)MArrayGetLast( &manifest->list );
    entry->resource_id = resource_id;
    if ( MStringCopyChars( &entry->filename, name ) != SUCCESS ) {
        // Removes the element just appended when its name cannot be copied.
        MArrayTruncate( &manifest->list, manifest->list.nb_elements - 1 );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ManifestAddVirtualResources( Manifest *manifest ) {
    // The debug texture is the only virtual resource added here. Its id, 1000, is one past the
    // largest id a list file can give.
    if ( ManifestAddDirect( manifest, "virtual:debug_texture", RESOURCE_ID_DEBUG_TEXTURE ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ManifestProcessWildcards( Manifest *manifest ) {
    // The table must start empty, because counts are added to whatever entries are found.
    // ManifestCreate calls this once, after all list lines are added.
    M_ASSERT( manifest->wildcards.nb_lines_used == 0 );
    // One name buffer serves every entry: each MStringCopy overwrites it, and it is freed once
    // after the loop.
    MString wildcard_name;
    MStringInit( &wildcard_name );
    int32_t result = SUCCESS;
    int32_t count = MArraySize( &manifest->list );
    for ( int32_t i = 0; i < count && result == SUCCESS; i++ ) {
        const manifest_entry_t *entry = &ManifestEntries( manifest )[ i ];
        int32_t number = 0;
        int32_t star_offset = 0;
        if ( !ManifestEntryIsWildcardCompatible( &entry->filename, &number, &star_offset ) ) {
            continue;
        }
        result = MStringCopy( &wildcard_name, &entry->filename );
        if ( result != SUCCESS ) {
            break;
        }
        // Turns the copied name into its family key, for example "step-a07.wav" into
        // "step-a**.wav".
        wildcard_name.text[ star_offset ] = '*';
        wildcard_name.text[ star_offset + 1 ] = '*';
        manifest_wildcard_t *wildcard =
            (manifest_wildcard_t *)MHashTableGet2( &manifest->wildcards, &wildcard_name, NULL, NULL, NULL );
        if ( wildcard != NULL ) {
            // Members of one family share their key, and the key fixes where the "**" lies, so the
            // stored offset must agree.
            M_ASSERT( wildcard->star_offset == star_offset );
            // The quantity tracks the highest number seen and the count tracks every member seen.
            // For 01, 02 and 04 they end at 4 and 3.
            if ( number > wildcard->quantity ) {
                wildcard->quantity = number;
            }
            wildcard->count++;
        } else {
            // A new family starts with its own number as the quantity and a count of one, in field
            // order quantity, count, star_offset.
            manifest_wildcard_t added_wildcard = { number, 1, star_offset };
            bool added = false;
            result = MHashTableAdd2( &manifest->wildcards, &wildcard_name, &added_wildcard, &added, true );
        }
    }
    MStringDestroy( &wildcard_name );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Every family must run from 01 without a gap (and without a repeated line,
    // which would make the count pass the highest number).
    uint32_t nb_lines = 1u << manifest->wildcards.nb_bits;
    // Walks every line and slot of the table directly, skipping NULL slots. For 01, 02, 04 the
    // count of 3 differs from the quantity of 4; for 01, 01, 02 the count of 3 differs from the
    // quantity of 2. Both fail with 101.
    for ( uint32_t line = 0; line < nb_lines; line++ ) {
        for ( int32_t slot = 0; slot < manifest->wildcards.nb_entries_per_line; slot++ ) {
            const manifest_wildcard_t *wildcard =
                (const manifest_wildcard_t *)MHashTableGetDirect( &manifest->wildcards, line, (uint32_t)slot );
            if ( wildcard != NULL && wildcard->count != wildcard->quantity ) {
                ERROR_PUSH( 101 );
                return 1;
            }
        }
    }
    return SUCCESS;
}

int32_t ManifestCreate( Manifest *manifest, const MString *list_path ) {
    // The list is created before the file is read, so ManifestAdd can append each line.
    MArrayCreate( &manifest->list, (int32_t)sizeof( manifest_entry_t ), &manifest_entry_class_methods );
    if ( MHashTableCreate( &manifest->wildcards, (int32_t)sizeof( manifest_wildcard_t ),
                           &manifest_wildcard_class_methods ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MArray lines;
    MArrayCreate( &lines, (int32_t)sizeof( MString ), &mstring_class_methods );
    bool read = false;
    // The read flag reports whether the file could be read; a failure of the call itself pushes
    // only a trace.
    int32_t result = MArrayStringAppendFromFile( &lines, list_path, &read );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
    } else if ( !read ) {
        ERROR_PUSH( 100 );
        result = 1;
    } else if ( lines.nb_elements > RESOURCE_ID_VIRTUAL_MIN ) {
        // Ids of 1000 and up belong to the virtual resources.
        ERROR_PUSH( 102 );
        result = 1;
    }
    // Lines become entries in file order, each line's index becoming its resource id; the loop
    // stops at the first failure.
    for ( int32_t i = 0; i < lines.nb_elements && result == SUCCESS; i++ ) {
        result = ManifestAdd( manifest, &MARRAY_AT( &lines, MString, i ) );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
        }
    }
    // The line strings are freed whatever happened, before the wildcard pass runs.
    MArrayDestroy( &lines );
    // Wildcards are grouped from the file's entries before the virtual entry is appended, so the
    // virtual entry takes no part in the grouping.
    if ( result == SUCCESS && ( ManifestProcessWildcards( manifest ) != SUCCESS ||
                                ManifestAddVirtualResources( manifest ) != SUCCESS ) ) {
        result = 1;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ManifestFindAlternateName( const Manifest *manifest, int32_t *resource_id, const MString *name,
                                   uint32_t *random_state ) {
    const manifest_wildcard_t *wildcard =
        (const manifest_wildcard_t *)MHashTableGet2( &manifest->wildcards, name, NULL, NULL, NULL );
    // A name that is not a wildcard key is looked up as it stands, and random_state is not
    // touched.
    if ( wildcard == NULL ) {
        *resource_id = ManifestGetResourceId( manifest, name );
        return SUCCESS;
    }
    int32_t quantity = wildcard->quantity;
    M_ASSERT( quantity >= 1 && quantity <= MANIFEST_VARIANT_MAX );
    int32_t index = 0;
    // A family with one variant always picks variant 01 and leaves the state unchanged.
    if ( quantity > 1 ) {
        // One xorshift128 step of the caller's own state.
        uint32_t t = random_state[ 0 ] ^ ( random_state[ 0 ] << 11 );
        random_state[ 0 ] = random_state[ 1 ];
        random_state[ 1 ] = random_state[ 2 ];
        random_state[ 2 ] = random_state[ 3 ];
        random_state[ 3 ] = random_state[ 3 ] ^ ( random_state[ 3 ] >> 19 ) ^ t ^ ( t >> 8 );
        // The new last word, taken modulo the quantity, picks an index from 0 to quantity - 1.
        // With quantity 3 and a word of 10, index 1 picks variant 02.
        index = (int32_t)( random_state[ 3 ] % (uint32_t)quantity );
    }
    *resource_id = ManifestGetVariantId( manifest, name, wildcard->star_offset, index + 1 );
    return SUCCESS;
}

int32_t ManifestFindAlternateNameDirect( const Manifest *manifest, int32_t *resource_id, const MString *wildcard_name,
                                         MString *output, int32_t variant_index ) {
    const manifest_wildcard_t *wildcard =
        (const manifest_wildcard_t *)MHashTableGet2( &manifest->wildcards, wildcard_name, NULL, NULL, NULL );
    // The name must be a known wildcard key and the index must lie within its quantity; index 0 is
    // variant 01.
    M_ASSERT( wildcard != NULL );
    M_ASSERT( variant_index >= 0 && variant_index < wildcard->quantity );
    if ( MStringCopy( output, wildcard_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t number = variant_index + 1;
    // Writes the variant number over the copied "**": index 4 gives number 5, so "step-a**.wav"
    // becomes "step-a05.wav".
    output->text[ wildcard->star_offset ] = (char)( '0' + number / 10 );
    output->text[ wildcard->star_offset + 1 ] = (char)( '0' + number % 10 );
    *resource_id = ManifestGetResourceId( manifest, output );
    return SUCCESS;
}
