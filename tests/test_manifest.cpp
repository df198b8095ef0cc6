// The resource manifest: ids, numbered variants and their wildcards.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_manifest.h"
#include "test_support.h"

namespace {

using Text = TestText;

// A manifest made from the given lines; created tells whether creation worked.
struct ListManifest {
    Manifest manifest;
    bool created = false;
    explicit ListManifest( const std::vector<std::string> &lines, const char *line_end = "\n" ) {
        TestCoreUp();
        std::string path = TestTempDir() + "/manifest.txt";
        // Binary mode writes each line ending exactly as given, so the "\r\n" case reaches the
        // file unchanged instead of being translated by the stream.
        std::ofstream out( path, std::ios::binary );
        for ( const std::string &line : lines ) {
            out << line << line_end;
        }
        // Closing flushes the file before ManifestCreate opens it by path; without this the
        // manifest could read a partly written list.
        out.close();
        // The manifest is initialised before creation so the destructor's ManifestDestroy also
        // runs on a manifest whose creation failed, as in the refused-list cases.
        ManifestInit( &manifest );
        Text p( path.c_str() );
        // Only SUCCESS counts as created; any other code leaves created false and the test decides
        // whether that was expected.
        created = ManifestCreate( &manifest, &p.s ) == SUCCESS;
    }
    ~ListManifest() { ManifestDestroy( &manifest ); }
    // Looks a name up in the manifest just built, wrapping the C string in the test text type the
    // manifest functions take.
    int32_t Id( const char *name ) {
        Text n( name );
        return ManifestGetResourceId( &manifest, &n.s );
    }
};

// Each line gets the next id from 0 in file order, and lookups match the stored text exactly, with
// no change of slash or case.
TEST( Manifest, LinesGiveIdsAndTheVirtualTextureComesLast ) {
    ListManifest m( { "data\\images\\a.png", "data\\images\\b.png", "data\\sounds\\c.wav" } );
    ASSERT_TRUE( m.created );
    EXPECT_EQ( m.Id( "data\\images\\a.png" ), 0 );
    EXPECT_EQ( m.Id( "data\\images\\b.png" ), 1 );
    EXPECT_EQ( m.Id( "data\\sounds\\c.wav" ), 2 );
    // The virtual debug texture resolves even though no line names it.
    EXPECT_EQ( m.Id( "virtual:debug_texture" ), RESOURCE_ID_DEBUG_TEXTURE );
    EXPECT_EQ( m.Id( "data/images/a.png" ), RESOURCE_ID_INVALID );
    EXPECT_EQ( m.Id( "DATA\\IMAGES\\A.PNG" ), RESOURCE_ID_INVALID );
    EXPECT_EQ( m.Id( "" ), RESOURCE_ID_INVALID );
    // Three listed files plus the virtual texture make four entries in the list.
    EXPECT_EQ( m.manifest.list.nb_elements, 4 );
}

// With "\r\n" endings the names still match without the carriage return, and a plain name listed
// twice is accepted, with lookup giving the id of its first line.
TEST( Manifest, CrlfListAndRepeatedName ) {
    ListManifest m( { "a.png", "b.png", "a.png" }, "\r\n" );
    ASSERT_TRUE( m.created );
    EXPECT_EQ( m.Id( "a.png" ), 0 );
    EXPECT_EQ( m.Id( "b.png" ), 1 );
}

// One naming case: the name is only a failure label, and number and star_offset are checked only
// when variant is true.
struct VariantNameCase {
    const char *name;
    const char *file_name;
    bool variant;
    int32_t number;
    // The index of the first of the two digits, where the stars of the family's wildcard go: in
    // "hit-a01.wav" h, i, t, '-', 'a' take indices 0 to 4, so the digits start at 5.
    int32_t star_offset;
};

// A variant name ends in "-a" plus two digits from 01 to 99, followed by a dot with at least one
// character after it and no dash after that dot; a dash earlier in the path does not matter.
TEST( Manifest, WhichNamesAreNumberedVariants ) {
    TestCoreUp();
    const VariantNameCase cases[] = {
        { "first variant", "hit-a01.wav", true, 1, 5 },
        { "last variant", "hit-a99.wav", true, 99, 5 },
        { "path before the name", "data\\sounds\\step-a12.wav", true, 12, 18 },
        { "one-letter extension", "x-a05.w", true, 5, 3 },
        { "dash earlier in the path", "my-sounds\\hit-a02.ogg", true, 2, 15 },
        { "number 00 is not a variant", "hit-a00.wav", false, 0, 0 },
        { "letter other than a", "hit-b01.wav", false, 0, 0 },
        { "one digit", "hit-a1.wav", false, 0, 0 },
        { "no extension", "hit-a01", false, 0, 0 },
        { "nothing after the dot", "hit-a01.", false, 0, 0 },
        { "dash after the last dot", "hit-a01.w-v", false, 0, 0 },
        { "letters for digits", "hit-axy.wav", false, 0, 0 },
        { "empty name", "", false, 0, 0 },
    };
    for ( const VariantNameCase &c : cases ) {
        Text name( c.file_name );
        int32_t number = 0;
        int32_t star_offset = 0;
        // The case name is streamed into each expectation so a failing row says which case broke.
        EXPECT_EQ( ManifestEntryIsWildcardCompatible( &name.s, &number, &star_offset ), c.variant ) << c.name;
        // Number and offset are only defined for variant names, so they are not checked for
        // refused ones.
        if ( c.variant ) {
            EXPECT_EQ( number, c.number ) << c.name;
            EXPECT_EQ( star_offset, c.star_offset ) << c.name;
        }
    }
}

// The same xorshift128 step the manifest takes.
uint32_t XorShiftStep( uint32_t *s ) {
    // Advances the four-word state in place and returns the new last word; the test uses it to
    // predict each pick the manifest makes from the same seed.
    uint32_t t = s[ 0 ] ^ ( s[ 0 ] << 11 );
    s[ 0 ] = s[ 1 ];
    s[ 1 ] = s[ 2 ];
    s[ 2 ] = s[ 3 ];
    s[ 3 ] = s[ 3 ] ^ ( s[ 3 ] >> 19 ) ^ t ^ ( t >> 8 );
    return s[ 3 ];
}

// hit-a01 to hit-a03 take ids 1 to 3 after other.png at id 0, and solo-a01 is a family of one at
// id 4; the wildcard table is keyed by the name with its digits replaced by "**".
TEST( Manifest, WildcardPicksAVariant ) {
    ListManifest m( { "other.png", "hit-a01.wav", "hit-a02.wav", "hit-a03.wav", "solo-a01.wav" } );
    ASSERT_TRUE( m.created );
    Text wildcard( "hit-a**.wav" );
    // The wildcard record is read straight from the manifest's hash table to check what creation
    // stored for the family.
    const manifest_wildcard_t *found =
        (const manifest_wildcard_t *)MHashTableGet2( &m.manifest.wildcards, &wildcard.s, NULL, NULL, NULL );
    ASSERT_NE( found, nullptr );
    // Both quantity and count are 3 for the three-variant family, and the star offset is 5, the
    // same as for the variant names.
    EXPECT_EQ( found->quantity, 3 );
    EXPECT_EQ( found->count, 3 );
    EXPECT_EQ( found->star_offset, 5 );

    // The manifest advances the state it is given; expected_state starts from the same seed and is
    // stepped once per call here, so the two stay in step only if each call takes exactly one
    // step.
    uint32_t state[ 4 ] = { 123456789u, 362436069u, 521288629u, 88675123u };
    uint32_t expected_state[ 4 ] = { 123456789u, 362436069u, 521288629u, 88675123u };
    for ( int32_t i = 0; i < 20; i++ ) {
        // The id is preset to a value no call should return, so a call that leaves it unwritten
        // fails.
        int32_t id = -5;
        ASSERT_EQ( ManifestFindAlternateName( &m.manifest, &id, &wildcard.s, state ), SUCCESS );
        // The step modulo 3 picks 0, 1 or 2, which maps to hit-a01, hit-a02 or hit-a03 at ids 1, 2
        // and 3.
        int32_t pick = (int32_t)( XorShiftStep( expected_state ) % 3u );
        EXPECT_EQ( id, 1 + pick ) << i;
    }

    // A family of one needs no random step.
    Text solo( "solo-a**.wav" );
    // A step would overwrite state[3] with a new mixed value, so comparing that word before and
    // after shows whether one was taken.
    uint32_t before[ 4 ] = { state[ 0 ], state[ 1 ], state[ 2 ], state[ 3 ] };
    int32_t id = -5;
    ASSERT_EQ( ManifestFindAlternateName( &m.manifest, &id, &solo.s, state ), SUCCESS );
    EXPECT_EQ( id, 4 );
    EXPECT_EQ( state[ 3 ], before[ 3 ] );

    // Ordinary names, and variants asked for by their own name, are looked up unchanged.
    Text plain( "hit-a02.wav" );
    // A variant's own name is looked up like any plain name: hit-a02.wav is the third line, id 2.
    ASSERT_EQ( ManifestFindAlternateName( &m.manifest, &id, &plain.s, state ), SUCCESS );
    EXPECT_EQ( id, 2 );
    Text absent( "miss-a**.wav" );
    // An unknown family is not an error: the call succeeds and reports RESOURCE_ID_INVALID through
    // the id.
    ASSERT_EQ( ManifestFindAlternateName( &m.manifest, &id, &absent.s, state ), SUCCESS );
    EXPECT_EQ( id, RESOURCE_ID_INVALID );
}

// The direct form takes a zero-based index instead of a random step and writes the chosen
// variant's full name into the output.
TEST( Manifest, DirectVariantByIndex ) {
    ListManifest m( { "hit-a01.wav", "hit-a02.wav" } );
    ASSERT_TRUE( m.created );
    Text wildcard( "hit-a**.wav" );
    Text output;
    int32_t id = -5;
    // Index 1 is the second variant: number 02, the second line, id 1.
    ASSERT_EQ( ManifestFindAlternateNameDirect( &m.manifest, &id, &wildcard.s, &output.s, 1 ), SUCCESS );
    EXPECT_EQ( id, 1 );
    EXPECT_EQ( output.str(), "hit-a02.wav" );
    ASSERT_EQ( ManifestFindAlternateNameDirect( &m.manifest, &id, &wildcard.s, &output.s, 0 ), SUCCESS );
    EXPECT_EQ( id, 0 );
    EXPECT_EQ( output.str(), "hit-a01.wav" );
}

// With twelve variants an index of 10 must write both digits of the number 11, not just one.
TEST( Manifest, TenOrMoreVariantsUseBothDigits ) {
    std::vector<std::string> lines;
    for ( int32_t i = 1; i <= 12; i++ ) {
        char name[ 32 ];
        // "%02d" gives two-digit names from s-a01 to s-a12.
        snprintf( name, sizeof( name ), "s-a%02d.wav", i );
        lines.push_back( name );
    }
    ListManifest m( lines );
    ASSERT_TRUE( m.created );
    Text wildcard( "s-a**.wav" );
    Text output;
    int32_t id = -5;
    ASSERT_EQ( ManifestFindAlternateNameDirect( &m.manifest, &id, &wildcard.s, &output.s, 10 ), SUCCESS );
    EXPECT_EQ( output.str(), "s-a11.wav" );
    EXPECT_EQ( id, 10 );
}

struct RefusedListCase {
    const char *name;
    std::vector<std::string> lines;
};

// Creation fails for a family with a gap or without its 01 variant, for a repeated variant, and
// for a list longer than the limit.
TEST( Manifest, RefusedLists ) {
    std::vector<std::string> too_many;
    // From 0 through RESOURCE_ID_VIRTUAL_MIN inclusive gives RESOURCE_ID_VIRTUAL_MIN + 1 names,
    // one more than a list may hold.
    for ( int32_t i = 0; i <= RESOURCE_ID_VIRTUAL_MIN; i++ ) {
        too_many.push_back( "file" + std::to_string( i ) + ".png" );
    }
    const RefusedListCase cases[] = {
        { "family with a gap", { "hit-a01.wav", "hit-a03.wav" } },
        { "family without its first variant", { "hit-a02.wav" } },
        { "repeated variant", { "hit-a01.wav", "hit-a01.wav" } },
        { "more than 1000 lines", too_many },
    };
    for ( const RefusedListCase &c : cases ) {
        // Each case builds and destroys its own manifest, so destruction after a failed creation
        // runs once per case.
        ListManifest m( c.lines );
        EXPECT_FALSE( m.created ) << c.name;
    }
    // Dropping the last name leaves exactly RESOURCE_ID_VIRTUAL_MIN lines, which is accepted.
    std::vector<std::string> exactly( too_many.begin(), too_many.end() - 1 );
    ListManifest full( exactly );
    EXPECT_TRUE( full.created );
    // Line i gets id i, so file999.png is found at id 999.
    EXPECT_EQ( full.Id( "file999.png" ), 999 );
}

// A list file that does not exist makes creation return an error rather than an empty manifest,
// and destroying the manifest afterwards is still done.
TEST( Manifest, MissingListFails ) {
    TestCoreUp();
    Manifest manifest;
    ManifestInit( &manifest );
    Text path( ( TestTempDir() + "/none.txt" ).c_str() );
    EXPECT_NE( ManifestCreate( &manifest, &path.s ), SUCCESS );
    ManifestDestroy( &manifest );
}

// The manifest shipped under the source tree must load, list the default spell icon, and resolve
// each of these wildcard families to a real id.
TEST( Manifest, GameManifestLoads ) {
    TestCoreUp();
    Manifest manifest;
    ManifestInit( &manifest );
    Text path( ( TestSourceDir() + "/data/manifest.txt" ).c_str() );
    ASSERT_EQ( ManifestCreate( &manifest, &path.s ), SUCCESS );
    // The default spell icon must be listed.
    Text grimoire( "data\\images\\ui\\grimoire.png" );
    EXPECT_NE( ManifestGetResourceId( &manifest, &grimoire.s ), RESOURCE_ID_INVALID );
    for ( const char *wildcard : { "data\\sounds\\eating\\eating-a**.wav", "data\\sounds\\walking\\step-a**.wav",
                                   "data\\sounds\\weapons\\swoosh-a**.wav",
                                   "data\\sounds\\wood_cutting\\cutting-a**.wav" } ) {
        Text name( wildcard );
        // Any fixed seed will do here; the check is only that some variant is found.
        uint32_t state[ 4 ] = { 1, 2, 3, 4 };
        // Starting from RESOURCE_ID_INVALID makes a call that writes nothing fail the check below.
        int32_t id = RESOURCE_ID_INVALID;
        ASSERT_EQ( ManifestFindAlternateName( &manifest, &id, &name.s, state ), SUCCESS );
        EXPECT_NE( id, RESOURCE_ID_INVALID ) << wildcard;
    }
    ManifestDestroy( &manifest );
}

// Entry bytes are a four-byte little-endian name length, the characters, a zero byte, then the id
// in little-endian order.
TEST( ManifestRecords, EntryAndWildcardSerialize ) {
    TestCoreUp();
    MArray bytes;
    MArrayCreate( &bytes, 1, NULL );
    manifest_entry_t entry;
    manifest_entry_tInit( &entry );
    // Initialisation sets resource_id to -1, not 0.
    EXPECT_EQ( entry.resource_id, -1 );
    MStringCopyChars( &entry.filename, "ab" );
    entry.resource_id = 0x01020304;
    ASSERT_EQ( manifest_entry_tSerialize( &entry, &bytes ), SUCCESS );
    // Name "ab": length 2 as 2,0,0,0, then 'a', 'b' and a zero byte; id 0x01020304 as 4,3,2,1;
    // eleven bytes in all.
    const std::vector<uint8_t> expected = { 2, 0, 0, 0, 'a', 'b', 0, 4, 3, 2, 1 };
    ASSERT_EQ( bytes.nb_elements, (int32_t)expected.size() );
    EXPECT_EQ( std::vector<uint8_t>( (uint8_t *)bytes.elements, (uint8_t *)bytes.elements + bytes.nb_elements ),
               expected );

    manifest_entry_t back;
    manifest_entry_tInit( &back );
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( manifest_entry_tDeserialize( &back, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_TRUE( valid );
    // Reading stops exactly after the id, at byte 11.
    EXPECT_EQ( cursor, (int32_t)expected.size() );
    EXPECT_TRUE( manifest_entry_tIsEqual( &back, &entry ) );
    EXPECT_EQ( back.resource_id, entry.resource_id );
    // The size is the record plus three bytes, the two characters and the zero after them.
    EXPECT_EQ( manifest_entry_tMemorySize( &entry ), (int32_t)sizeof( manifest_entry_t ) + 3 );

    // Short input: the id's bytes are missing.
    bytes.nb_elements = 9;
    cursor = 0;
    valid = true;
    // Short input is reported through valid, not through the return code.
    ASSERT_EQ( manifest_entry_tDeserialize( &back, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_FALSE( valid );

    MArrayEmpty( &bytes );
    // The three int32 fields serialize to twelve bytes.
    manifest_wildcard_t wildcard = { 3, 3, 5 };
    ASSERT_EQ( manifest_wildcard_tSerialize( &wildcard, &bytes ), SUCCESS );
    EXPECT_EQ( bytes.nb_elements, 12 );
    manifest_wildcard_t wildcard_back;
    // Creation sets quantity to -1, so equality after reading shows the fields really were read.
    manifest_wildcard_tCreate( &wildcard_back );
    EXPECT_EQ( wildcard_back.quantity, -1 );
    cursor = 0;
    valid = true;
    ASSERT_EQ( manifest_wildcard_tDeserialize( &wildcard_back, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_TRUE( valid );
    EXPECT_TRUE( manifest_wildcard_tIsEqual( &wildcard, &wildcard_back ) );
    // Starting at byte 4 leaves eight bytes, fewer than the twelve a wildcard needs.
    cursor = 4;
    valid = true;
    ASSERT_EQ( manifest_wildcard_tDeserialize( &wildcard_back, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_FALSE( valid );

    manifest_entry_tDestroy( &back );
    manifest_entry_tDestroy( &entry );
    MArrayDestroy( &bytes );
}

}  // namespace
