// The resource manifest: textures, sounds and other data files named in one
// list file; a file's resource id is its line index, and the client and the
// server exchange ids instead of names.
//
// Numbered variants ("step-a01.wav", "step-a02.wav", ...: "-a", two digits 01
// to 99, then an extension, the last "-" four bytes before the last ".") are
// grouped under one wildcard name with "**" in place of the digits
// ("step-a**.wav"), so a caller can ask for any variant or a given one.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_mhashtable.h"
#include "cs_mstring.h"

#define RESOURCE_ID_INVALID -1
#define RESOURCE_ID_VIRTUAL_MIN 1000      // ids from here are made by the program
#define RESOURCE_ID_DEBUG_TEXTURE 1000    // "virtual:debug_texture"
#define EXTENDED_RESOURCE_ID_SHIFT 16     // users may carry a variant number from this bit
#define MANIFEST_VARIANT_MAX 99

struct manifest_entry_t {
    MString filename;     // as spelled in the list file, "\" included
    int32_t resource_id;  // -1 after construction
};

struct manifest_wildcard_t {
    int32_t quantity;     // highest variant number found; -1 after construction
    int32_t count;        // variants found
    int32_t star_offset;  // position of "**" in the wildcard name
};

struct Manifest {
    MArray list;            // manifest_entry_t; element i has resource id i, then the virtual entries
    MHashTable wildcards;   // wildcard name -> manifest_wildcard_t
};

extern const ClassMethods manifest_entry_class_methods;
extern const ClassMethods manifest_wildcard_class_methods;

// Type operations. An entry serializes as its name (MString form) then int32 id;
// a wildcard as its three int32 in order.
void manifest_entry_tInit( manifest_entry_t *entry );
void manifest_entry_tDestroy( manifest_entry_t *entry );
int32_t manifest_entry_tCopy( manifest_entry_t *target, const manifest_entry_t *source );
int32_t manifest_entry_tSerialize( const manifest_entry_t *entry, MArray *bytes );
int32_t manifest_entry_tDeserialize( manifest_entry_t *entry, const MArray *bytes, int32_t *cursor, bool *valid );
void manifest_entry_tDump( const manifest_entry_t *entry, int32_t indentation, FILE *file );
bool manifest_entry_tIsEqual( const manifest_entry_t *a, const manifest_entry_t *b );
int32_t manifest_entry_tMemorySize( const manifest_entry_t *entry );

int32_t manifest_wildcard_tCreate( manifest_wildcard_t *wildcard );
int32_t manifest_wildcard_tCopy( manifest_wildcard_t *target, const manifest_wildcard_t *source );
int32_t manifest_wildcard_tSerialize( const manifest_wildcard_t *wildcard, MArray *bytes );
int32_t manifest_wildcard_tDeserialize( manifest_wildcard_t *wildcard, const MArray *bytes, int32_t *cursor,
                                        bool *valid );
void manifest_wildcard_tDump( const manifest_wildcard_t *wildcard, int32_t indentation, FILE *file );
bool manifest_wildcard_tIsEqual( const manifest_wildcard_t *a, const manifest_wildcard_t *b );
int32_t manifest_wildcard_tMemorySize( const manifest_wildcard_t *wildcard );

void ManifestInit( Manifest *manifest );
// Reads the list file (one name per line). Fails when the file cannot be read,
// when it has more than 1,000 lines, or when a numbered family has a gap.
int32_t ManifestCreate( Manifest *manifest, const MString *list_path );
void ManifestDestroy( Manifest *manifest );

// The id of the first entry of that exact name, or RESOURCE_ID_INVALID.
int32_t ManifestGetResourceId( const Manifest *manifest, const MString *name );
// What the program says of a name the manifest lacks where it needs one (the
// name in place of %s).
#define MANIFEST_RESOURCE_NOT_FOUND_FORMAT "resource '%s' not found in the manifest"
// A wildcard name picks one of its variants with one xorshift128 step of the
// caller's state (four uint32 words); any other name is looked up unchanged.
int32_t ManifestFindAlternateName( const Manifest *manifest, int32_t *resource_id, const MString *name,
                                   uint32_t *random_state );
// Variant i (0-based) of a wildcard: its name into `output`, its id returned.
int32_t ManifestFindAlternateNameDirect( const Manifest *manifest, int32_t *resource_id, const MString *wildcard_name,
                                         MString *output, int32_t variant_index );

// Steps of ManifestCreate.
// True when the name is a numbered variant; gives its number and the offset
// of its two digits.
bool ManifestEntryIsWildcardCompatible( const MString *name, int32_t *number, int32_t *star_offset );
int32_t ManifestProcessWildcards( Manifest *manifest );
int32_t ManifestAdd( Manifest *manifest, const MString *name );
int32_t ManifestAddDirect( Manifest *manifest, const char *name, int32_t resource_id );
int32_t ManifestAddVirtualResources( Manifest *manifest );
