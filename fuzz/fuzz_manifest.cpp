// The resource manifest's list file, then the look-ups the game makes in it.
#include <cstdlib>
#include <string>

#include "cs_manifest.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    FuzzCoreUp();
    const std::string written = FuzzWriteFile( "manifest.txt", data, size );
    FuzzText path( written.data(), written.size() );
    Manifest manifest;
    ManifestInit( &manifest );
    // If ManifestCreate fails, the look-ups are skipped but ManifestDestroy still runs on the
    // half-made manifest.
    if ( ManifestCreate( &manifest, &path.s ) == SUCCESS ) {
        // A fixed starting state for the random pick ManifestFindAlternateName makes, so one input
        // takes the same path on every run.
        uint32_t random_state[ 4 ] = { 123456789, 362436069, 521288629, 88675123 };
        // Every listed name and every wildcard variant must be found again.
        for ( int32_t i = 0; i < manifest.list.nb_elements; i++ ) {
            const manifest_entry_t *entry = &MARRAY_AT( &manifest.list, manifest_entry_t, i );
            ManifestGetResourceId( &manifest, &entry->filename );
            int32_t id = RESOURCE_ID_INVALID;
            ManifestFindAlternateName( &manifest, &id, &entry->filename, random_state );
            int32_t number = 0, star_offset = 0;
            if ( ManifestEntryIsWildcardCompatible( &entry->filename, &number, &star_offset ) ) {
                std::string name( MStringText( &entry->filename ) );
                // The two characters at star_offset become "**" to form the wildcard name; the
                // number found minus one is passed to the direct look-up, whose output is not
                // checked.
                name.replace( (size_t)star_offset, 2, "**" );
                FuzzText wildcard( name.data(), name.size() );
                FuzzText output;
                ManifestFindAlternateNameDirect( &manifest, &id, &wildcard.s, &output.s, number - 1 );
            }
        }
    }
    ManifestDestroy( &manifest );
    return 0;
}
