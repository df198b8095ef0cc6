// The heads-up display's transactional elements without a window: the
// element record's operations and bytes, what HUD messages from the server do
// to the five containers (rewrites in place, removals, clears, lifetimes and
// the cap), the expiry of each container, the reference sizes and bar values
// of the drawing, the short screen effects' timing and opacity, and the
// energy values the sensor hands to the bars.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "c_console.h"
#include "c_interpret_sensor.h"
#include "c_main.h"
#include "c_screen_ref.h"
#include "c_transactional_hud_element.h"
#include "c_ui_state.h"
#include "cs_marray_uint8.h"
#include "test_client_support.h"
#include "test_support.h"

namespace {

using namespace server_bytes;

// --- The record ---------------------------------------------------------------------

struct Element {
    // The record under test, owned by this wrapper so its text storage is released however the
    // test leaves.
    transactional_hud_element_t e;
    // Init runs first so the text is a valid empty string before the copy. A failed copy is
    // reported through EXPECT, not thrown, so the object still exists for the destructor.
    Element( int32_t icon, int32_t id, int32_t death, const char *text ) {
        transactional_hud_element_tInit( &e );
        e.icon_resource = icon;
        e.id = id;
        e.target_death_timestamp = death;
        EXPECT_EQ( SUCCESS, MStringCopyChars( &e.text, text ) );
    }
    ~Element() { transactional_hud_element_tDestroy( &e ); }
};

// A byte buffer with element size 1 and no class methods, which is the form the serializer appends
// to and the deserializer reads from.
struct ByteArray {
    MArray a;
    ByteArray() { MArrayCreate( &a, 1, nullptr ); }
    // An empty vector skips the append, so a zero-length buffer is built without ever asking
    // MArrayAppendMany for zero bytes.
    explicit ByteArray( const std::vector<uint8_t> &bytes ) : ByteArray() {
        if ( bytes.empty() ) {
            return;
        }
        EXPECT_EQ( SUCCESS, MArrayAppendMany( &a, bytes.data(), (int32_t)bytes.size() ) );
    }
    ~ByteArray() { MArrayDestroy( &a ); }
    // Copies the nb_elements bytes currently held, so a comparison sees exactly what serialization
    // wrote.
    std::vector<uint8_t> Bytes() const {
        const uint8_t *p = (const uint8_t *)a.elements;
        return std::vector<uint8_t>( p, p + a.nb_elements );
    }
};

// The 20 bytes the first test expects for the element (-1, 3, 1, "abc"). As the truncation rows
// below show, they are four 4-byte integers at offsets 0, 4, 8 and 12 (icon, id, stamp, text
// length), then the text and its terminating zero at 16 to 19.
const std::vector<uint8_t> kAbcBytes = { 0xff, 0xff, 0xff, 0xff, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00,
                                         0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x00 };

class HudRecordTest : public CoreTest {};

// Serializes, compares with the reference bytes, reads them back, and then repeats copy and
// compare through the class-method slots.
TEST_F( HudRecordTest, TheElementWritesItsBytesFieldByField ) {
    Element abc( -1, 3, 1, "abc" );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, transactional_hud_element_tSerialize( &abc.e, &bytes.a ) );
    EXPECT_EQ( kAbcBytes, bytes.Bytes() );

    // The target starts with different values and text, so equality afterwards proves that
    // deserialization overwrote every field.
    Element back( 5, 5, 5, "old" );
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, transactional_hud_element_tDeserialize( &back.e, &bytes.a, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    // The cursor advances past everything it read, so 20 means the whole record, NUL included, was
    // consumed.
    EXPECT_EQ( 20, cursor );
    EXPECT_TRUE( transactional_hud_element_tIsEqual( &abc.e, &back.e ) );

    // Through the type's slots, as an array of elements carries them.
    MArray array;
    // The class methods make the array initialise, copy and compare its elements through the
    // type's own functions.
    MArrayCreate( &array, (int32_t)sizeof( transactional_hud_element_t ), &transactional_hud_element_t_class_methods );
    // The appended slot is initialised by the class methods, which is why its text length can be
    // read as zero.
    ASSERT_EQ( SUCCESS, MArrayAppendManyEmpty( &array, 1 ) );
    EXPECT_EQ( 0, MARRAY_AT( &array, transactional_hud_element_t, 0 ).text.len ) << "a new element's text is empty";
    ASSERT_EQ( SUCCESS, transactional_hud_element_t_class_methods.copy_operator(
                            &MARRAY_AT( &array, transactional_hud_element_t, 0 ), &abc.e ) );
    EXPECT_TRUE( transactional_hud_element_t_class_methods.comparator( &MARRAY_AT( &array, transactional_hud_element_t, 0 ),
                                                                       &abc.e ) );
    MArrayDestroy( &array );
}

// Each row feeds a prefix of the reference bytes into an element preset to 5, 5, 5.
TEST_F( HudRecordTest, AShortRecordClearsTheValidFlagAndKeepsWhatItDidNotReach ) {
    struct Row {
        const char *name;
        size_t length;
        bool valid;
        int32_t icon, id, death;  // what the element holds afterwards (it started at 5, 5, 5)
    };
    // A field is written only once all of its bytes are present. For example, 11 bytes cover the
    // icon (0 to 3) and the id (4 to 7) but only 3 of the stamp's 4 bytes, so the stamp keeps 5
    // while the id becomes 3.
    const Row rows[] = {
        { "nothing", 0, false, 5, 5, 5 },
        { "3 bytes of the icon", 3, false, 5, 5, 5 },
        { "the icon only", 4, false, -1, 5, 5 },
        { "11 bytes: the stamp cut", 11, false, -1, 3, 5 },
        { "the integers without the text's length", 12, false, -1, 3, 1 },
        { "the text cut before its NUL", 19, false, -1, 3, 1 },
        { "whole", 20, true, -1, 3, 1 },
    };
    for ( const Row &row : rows ) {
        // The cast to long keeps the iterator arithmetic signed.
        ByteArray bytes( std::vector<uint8_t>( kAbcBytes.begin(), kAbcBytes.begin() + (long)row.length ) );
        Element element( 5, 5, 5, "" );
        int32_t cursor = 0;
        bool valid = true;
        // A short record still returns SUCCESS; the shortfall is reported only by clearing the
        // valid flag.
        ASSERT_EQ( SUCCESS, transactional_hud_element_tDeserialize( &element.e, &bytes.a, &cursor, &valid ) ) << row.name;
        EXPECT_EQ( row.valid, valid ) << row.name;
        EXPECT_EQ( row.icon, element.e.icon_resource ) << row.name;
        EXPECT_EQ( row.id, element.e.id ) << row.name;
        EXPECT_EQ( row.death, element.e.target_death_timestamp ) << row.name;
    }
}

TEST_F( HudRecordTest, CopyEqualityDumpAndSize ) {
    Element abc( -1, 3, 1, "abc" );
    Element target( 9, 9, 9, "something longer" );
    // Copying into a target whose text is longer must leave exactly the source's text, which the
    // equality check confirms.
    ASSERT_EQ( SUCCESS, transactional_hud_element_tCopy( &target.e, &abc.e ) );
    EXPECT_TRUE( transactional_hud_element_tIsEqual( &target.e, &abc.e ) );
    Element empty( 1, 2, 3, "" );
    // Copying from an empty text must empty the target's text, not leave the earlier "abc" behind.
    ASSERT_EQ( SUCCESS, transactional_hud_element_tCopy( &target.e, &empty.e ) );
    EXPECT_EQ( 0, target.e.text.len ) << "an empty source empties the target's text";
    EXPECT_EQ( 2, target.e.id );

    struct Row {
        const char *name;
        int32_t icon, id, death;
        const char *text;
        bool equal;
    };
    // Each row differs from abc in one field. "ab" shows that a prefix of the text does not count
    // as equal.
    const Row rows[] = {
        { "the same", -1, 3, 1, "abc", true },  { "another icon", 0, 3, 1, "abc", false },
        { "another id", -1, 4, 1, "abc", false }, { "another stamp", -1, 3, 2, "abc", false },
        { "another text", -1, 3, 1, "abd", false }, { "a shorter text", -1, 3, 1, "ab", false },
    };
    for ( const Row &row : rows ) {
        Element other( row.icon, row.id, row.death, row.text );
        EXPECT_EQ( row.equal, transactional_hud_element_tIsEqual( &abc.e, &other.e ) ) << row.name;
    }
    Element blank_a( 0, 0, 0, "" ), blank_b( 0, 0, 0, "" );
    EXPECT_TRUE( transactional_hud_element_tIsEqual( &blank_a.e, &blank_b.e ) ) << "two empty texts are equal";

    // The names without the values, the text 4 blanks further in.
    char *dumped = nullptr;
    // open_memstream gathers the dump in a malloc'd buffer; it is valid only after fclose, and it
    // is released with free.
    size_t size = 0;
    FILE *out = open_memstream( &dumped, &size );
    ASSERT_NE( nullptr, out );
    transactional_hud_element_tDump( &abc.e, 4, out );
    fclose( out );
    EXPECT_EQ( std::string( "icon_resource:   id: target_death_timestamp: text:         abc" ), std::string( dumped ) );
    free( dumped );

    // The memory size counts the text's capacity (size_max), not its length.
    EXPECT_EQ( (int32_t)sizeof( transactional_hud_element_t ) + abc.e.text.size_max,
               transactional_hud_element_tMemorySize( &abc.e ) );
    // At least room for the three letters and their NUL, so the capacity really adds to the size
    // above.
    EXPECT_GE( abc.e.text.size_max, 4 );
    Element none( 0, 0, 0, "" );
    // After MStringDestroy the text has no storage, so only the struct itself is counted.
    MStringDestroy( &none.e.text );
    EXPECT_EQ( (int32_t)sizeof( transactional_hud_element_t ), transactional_hud_element_tMemorySize( &none.e ) )
        << "a text without storage adds nothing";
}

// --- Messages from the server --------------------------------------------------------

struct Hud {
    // The fields of one server HUD message, in the order HudMessage writes them.
    int32_t type, anchor, sound, icon, id, sfx;
    // Nonzero marks an end of a short effect rather than a start, as the effect tests use it.
    uint8_t cancel;
    std::string text;
};

// Builds a HUD message body: count, record size, then for each record six int32s, the cancel byte
// and the text length. Text bytes and a zero follow only when the text is non-empty, so an empty
// text is just its length 0.
Bytes HudMessage( const std::vector<Hud> &messages ) {
    Bytes m = Message( SERVER_MESSAGE_HUD_MESSAGES );
    // The record size sent is sizeof(server_hud_message_t), as the client expects it.
    m.I32( (int32_t)messages.size() ).I32( (int32_t)sizeof( server_hud_message_t ) );
    for ( const Hud &h : messages ) {
        m.I32( h.type ).I32( h.anchor ).I32( h.sound ).I32( h.icon ).I32( h.id ).I32( h.sfx ).U8( h.cancel );
        m.I32( (int32_t)h.text.size() );
        if ( !h.text.empty() ) {
            m.b.insert( m.b.end(), h.text.begin(), h.text.end() );
            m.U8( 0 );
        }
    }
    return m;
}

class HudMessagesTest : public ::testing::Test {
  protected:
    // Brings up the core and the game client and marks the client as playing, the state in which
    // these messages are interpreted.
    void SetUp() override {
        TestCoreUp();
        ASSERT_NO_FATAL_FAILURE( GameClientUp() );
        client.state = CLIENT_STATE_PLAYING;
    }
    // Closes the log file that the full-container test opens, before the client is taken down.
    void TearDown() override {
        if ( client.log_file != nullptr ) {
            fclose( client.log_file );
            client.log_file = nullptr;
        }
        GameClientDown();
    }
    static int32_t Feed( const Bytes &m ) { return ClientInterpretMessage( m.b.data(), m.size() ); }
    // One message of that type and anchor at that frame.
    static void Send( uint64_t frame, int32_t type, int32_t anchor, int32_t id, const std::string &text,
                      int32_t icon = -1 ) {
        // Lifetimes are stamped from the frame counter, so it is set before the message is fed.
        // The sound is -1, with no effect and no cancel.
        client.frame_counter = frame;
        ASSERT_EQ( SUCCESS, Feed( HudMessage( { { type, anchor, -1, icon, id, 0, 0, text } } ) ) );
    }
    static const MArray *At( int32_t anchor ) { return HudContainerByAnchor( anchor ); }
    // Texts in container order, index 0 first, which is the order that expiry and the cap act on.
    static std::vector<std::string> Texts( int32_t anchor ) {
        std::vector<std::string> texts;
        for ( int32_t i = 0; i < At( anchor )->nb_elements; i++ ) {
            texts.emplace_back( MStringText( &MARRAY_AT( At( anchor ), transactional_hud_element_t, i ).text ) );
        }
        return texts;
    }
    static const transactional_hud_element_t &Nth( int32_t anchor, int32_t i ) {
        return MARRAY_AT( At( anchor ), transactional_hud_element_t, i );
    }
    // Expiry compares stamps with the current frame counter, so the frame is set first.
    static void ExpireAt( uint64_t frame ) {
        client.frame_counter = frame;
        TransactionalHudExpire();
    }
    using Strings = std::vector<std::string>;
};

// Type 2 lives 300 frames and type 3 lives 420; type 4 always gets stamp 1. For example, frame
// 1000 with type 2 gives 1300, and 0xFFFFFF00 has low bits -256, so -256 + 300 = 44.
TEST_F( HudMessagesTest, EachTypeGivesItsLifetimeAndEachAnchorItsContainer ) {
    struct Row {
        int32_t type, anchor;
        uint64_t frame;
        int32_t death;
    };
    const Row rows[] = {
        { 2, 3, 1000, 1300 },
        { 3, 7, 1000, 1420 },
        { 4, 4, 1000, 1 },
        { 4, 5, 5000, 1 },
        { 2, 6, 77, 377 },
        // Lifetimes and anchors are not paired by the client.
        { 3, 4, 10, 430 },
        // The stamp is the low 32 bits of the frame counter, wrapping.
        { 2, 6, 0x100000010ull, 316 },
        { 2, 3, 0xFFFFFF00ull, 44 },
    };
    for ( const Row &row : rows ) {
        // A new element is appended, so it sits at the old count's index.
        const int32_t before = At( row.anchor )->nb_elements;
        ASSERT_NO_FATAL_FAILURE( Send( row.frame, row.type, row.anchor, 0, "x" ) );
        ASSERT_EQ( before + 1, At( row.anchor )->nb_elements ) << row.type << " at " << row.anchor;
        EXPECT_EQ( row.death, Nth( row.anchor, before ).target_death_timestamp ) << row.type << " at " << row.anchor;
    }
    // The messages also leave console lines with these three prefixes.
    const std::string console = ConsoleText();
    EXPECT_NE( std::string::npos, console.find( "Notification: x\n" ) );
    EXPECT_NE( std::string::npos, console.find( "Major alert: x\n" ) );
    EXPECT_NE( std::string::npos, console.find( "Status info: x\n" ) );
}

TEST_F( HudMessagesTest, AnIdRewritesItsElementInPlaceAndIdZeroNeverMatches ) {
    ASSERT_NO_FATAL_FAILURE( Send( 1000, 2, 3, 7, "first", 11 ) );
    ASSERT_NO_FATAL_FAILURE( Send( 1010, 2, 3, 9, "other" ) );
    // Id 7 matches the first element, so it is rewritten at index 0 with the new icon and a stamp
    // of 1050 + 300. No element is added.
    ASSERT_NO_FATAL_FAILURE( Send( 1050, 2, 3, 7, "again", 12 ) );
    EXPECT_EQ( ( Strings{ "again", "other" } ), Texts( 3 ) ) << "one element, at the first one's place";
    EXPECT_EQ( 1350, Nth( 3, 0 ).target_death_timestamp ) << "the second message's frame + 300";
    EXPECT_EQ( 12, Nth( 3, 0 ).icon_resource );
    EXPECT_EQ( 7, Nth( 3, 0 ).id );

    // Id 0 never matches an existing element, so identical messages each append.
    ASSERT_NO_FATAL_FAILURE( Send( 1000, 4, 4, 0, "same" ) );
    ASSERT_NO_FATAL_FAILURE( Send( 1000, 4, 4, 0, "same" ) );
    EXPECT_EQ( ( Strings{ "same", "same" } ), Texts( 4 ) ) << "id 0: two elements";
}

TEST_F( HudMessagesTest, ARemovalTakesItsIdOrSaysItIsNotThere ) {
    ASSERT_NO_FATAL_FAILURE( Send( 100, 4, 4, 5, "a" ) );
    ASSERT_NO_FATAL_FAILURE( Send( 100, 4, 4, 6, "b" ) );
    ASSERT_NO_FATAL_FAILURE( Send( 100, 4, 4, 5, "c" ) );  // rewrites the first
    // Type 5 removes by id. Id 5 is now the element rewritten to "c", so only "b" remains.
    ASSERT_NO_FATAL_FAILURE( Send( 100, 5, 4, 5, "" ) );
    EXPECT_EQ( ( Strings{ "b" } ), Texts( 4 ) );
    ASSERT_NO_FATAL_FAILURE( Send( 120, 5, 4, 41, "" ) );
    EXPECT_EQ( ( Strings{ "b" } ), Texts( 4 ) ) << "no container changes";
    // The console line is stamped with the frame counter set by Send, 120.
    EXPECT_EQ( 120, ConsoleStampOf( "$$$ Could not find HUD element #41.\n" ) )
        << "an active console line of the frame it came in";
}

TEST_F( HudMessagesTest, AClearEmptiesTheBottomThreeAndEndsTheEffect ) {
    // Fills anchors 3 to 7 with one element each; anchor 7 gets a type 3 message.
    for ( int32_t anchor = 3; anchor <= 7; anchor++ ) {
        ASSERT_NO_FATAL_FAILURE( Send( 10, anchor == 7 ? 3 : 2, anchor, 0, "x" ) );
    }
    client.ui_state.short_sfx_type = 2;
    // Type 6 with anchor 0 is the clear: anchors 4, 5 and 6 are emptied, 3 and 7 keep their
    // elements, and a running short effect is ended.
    ASSERT_NO_FATAL_FAILURE( Send( 11, 6, 0, 0, "" ) );
    EXPECT_EQ( 1, At( 3 )->nb_elements );
    EXPECT_EQ( 0, At( 4 )->nb_elements );
    EXPECT_EQ( 0, At( 5 )->nb_elements );
    EXPECT_EQ( 0, At( 6 )->nb_elements );
    EXPECT_EQ( 1, At( 7 )->nb_elements );
    EXPECT_EQ( 0, client.ui_state.short_sfx_type );
}

TEST_F( HudMessagesTest, AFullContainerDropsItsOldestWithALogLine ) {
    const std::string log_path = TestTempDir() + "/hud_client.log";
    // The client's log file receives the line about the dropped element.
    client.log_file = fopen( log_path.c_str(), "wb" );
    ASSERT_NE( nullptr, client.log_file );
    for ( int32_t i = 0; i < 64; i++ ) {
        ASSERT_NO_FATAL_FAILURE( Send( 1, 4, 4, 0, "e" + std::to_string( i ) ) );
    }
    EXPECT_EQ( 64, At( 4 )->nb_elements );
    EXPECT_EQ( "", TestReadFile( log_path ) ) << "64 fit";
    // The 65th element pushes out index 0 ("e0"), so "e1" becomes the front and the count stays
    // 64.
    ASSERT_NO_FATAL_FAILURE( Send( 1, 4, 4, 0, "e64" ) );
    ASSERT_EQ( 64, At( 4 )->nb_elements );
    EXPECT_EQ( "e1", Texts( 4 ).front() ) << "the oldest went";
    EXPECT_EQ( "e64", Texts( 4 ).back() );
    EXPECT_EQ( "HUD anchor 4 full, oldest dropped\n", TestReadFile( log_path ) );
    // A rewrite by id needs no room.
    ASSERT_NO_FATAL_FAILURE( Send( 1, 4, 5, 0, "only" ) );
    // After the first message with id 9 is appended, the other 62 rewrite it in place, leaving
    // "only" and "same id".
    for ( int32_t i = 0; i < 63; i++ ) {
        ASSERT_NO_FATAL_FAILURE( Send( 1, 4, 5, 9, "same id" ) );
    }
    EXPECT_EQ( 2, At( 5 )->nb_elements );
}

TEST_F( HudMessagesTest, ExpiryFollowsEachContainersRule ) {
    // Top right: four elements, the first goes in the next frame drawn, though alive.
    for ( int32_t i = 0; i < 4; i++ ) {
        ASSERT_NO_FATAL_FAILURE( Send( 100, 2, 3, 0, "t" + std::to_string( i ) ) );
    }
    // With four elements, one leaves from the front at frame 101, even though its stamp is 400.
    ExpireAt( 101 );
    EXPECT_EQ( ( Strings{ "t1", "t2", "t3" } ), Texts( 3 ) );
    ExpireAt( 399 );
    EXPECT_EQ( 3u, Texts( 3 ).size() ) << "alive until frame 400";
    // At 400 all three remaining elements are expired from the front on, and one call removes them
    // all.
    ExpireAt( 400 );
    EXPECT_TRUE( Texts( 3 ).empty() ) << "from its frame on it is expired";

    // [expired, live, expired] at the top right and in the centre: only the first goes.
    for ( const int32_t anchor : { 3, 7 } ) {
        // Frames 0, 600 and 1 give stamps 300, 900 and 301 at anchor 3, and 420, 1020 and 421 at
        // anchor 7.
        const int32_t type = anchor == 3 ? 2 : 3;  // lives 300 or 420
        ASSERT_NO_FATAL_FAILURE( Send( 0, type, anchor, 0, "expired" ) );
        ASSERT_NO_FATAL_FAILURE( Send( 600, type, anchor, 0, "live" ) );
        ASSERT_NO_FATAL_FAILURE( Send( 1, type, anchor, 0, "expired too" ) );
    }
    ExpireAt( 500 );
    // At 500 the front (300) goes, but removal stops at the live front (900), so the expired
    // element behind it stays.
    EXPECT_EQ( ( Strings{ "live", "expired too" } ), Texts( 3 ) );
    EXPECT_EQ( ( Strings{ "live", "expired too" } ), Texts( 7 ) );
    ExpireAt( 900 );
    EXPECT_EQ( ( Strings{ "live", "expired too" } ), Texts( 7 ) ) << "the centre's alert lives 420";
    // At 1020 the front's stamp is reached, and the expired element behind it goes in the same
    // call.
    ExpireAt( 1020 );
    EXPECT_TRUE( Texts( 7 ).empty() );

    // Bottom right [live, expired, expired]: both expired go at once.
    ASSERT_NO_FATAL_FAILURE( Send( 400, 2, 6, 0, "live" ) );
    // Stamps 700, 300 and 310 at anchor 6: here expired elements behind a live front are also
    // removed.
    ASSERT_NO_FATAL_FAILURE( Send( 0, 2, 6, 0, "old" ) );
    ASSERT_NO_FATAL_FAILURE( Send( 10, 2, 6, 0, "old too" ) );
    ExpireAt( 350 );
    EXPECT_EQ( ( Strings{ "live" } ), Texts( 6 ) );

    // Bottom left and centre never expire, whatever their stamps.
    ASSERT_NO_FATAL_FAILURE( Send( 0, 2, 4, 0, "status" ) );
    // Anchors 4 and 5 keep their elements even a million frames past their stamps.
    ASSERT_NO_FATAL_FAILURE( Send( 0, 3, 5, 0, "row" ) );
    ExpireAt( 1000000 );
    EXPECT_EQ( ( Strings{ "status" } ), Texts( 4 ) );
    EXPECT_EQ( ( Strings{ "row" } ), Texts( 5 ) );
}

// Each row sends at one frame and expires at another; both frames are reduced to signed 32 bits
// before comparing.
TEST_F( HudMessagesTest, FramesCompareAsSignedLow32Bits ) {
    struct Row {
        const char *name;
        uint64_t sent, now;
        bool stays;
    };
    // In the last row, 0x7FFFFFF0 + 300 wraps to a negative stamp, so the element counts as
    // expired at its own positive sending frame.
    const Row rows[] = {
        { "past 2^32 the low bits count: 16 + 300 alive at 16", 0x100000010ull, 0x100000010ull, true },
        { "and gone at 316", 0x100000010ull, 0x10000013Cull, false },
        { "a stamp of -6 + 300 = 294 is alive at -6", 0xFFFFFFFAull, 0xFFFFFFFAull, true },
        { "and gone at 294 after the wrap", 0xFFFFFFFAull, 0x100000126ull, false },
        { "a stamp that wrapped to negative is below every positive frame", 0x7FFFFFF0ull, 0x7FFFFFF0ull, false },
    };
    for ( const Row &row : rows ) {
        // Earlier rows may leave an element at anchor 6, so it is emptied for each row.
        MArrayEmpty( HudContainerByAnchor( 6 ) );
        ASSERT_NO_FATAL_FAILURE( Send( row.sent, 2, 6, 0, "n" ) );
        ExpireAt( row.now );
        EXPECT_EQ( row.stays ? 1 : 0, At( 6 )->nb_elements ) << row.name;
    }
}

// --- Short screen effects ------------------------------------------------------------

TEST_F( HudMessagesTest, EffectMessagesStartCancelAndEnd ) {
    // Type 1 messages carry the effect number and the cancel byte. The first check below ends with
    // type 0 because restart is still set, meaning the effect was never drawn.
    ui_state_t *ui = &client.ui_state;
    // Start and end of one effect in one array: never drawn.
    ASSERT_EQ( SUCCESS, Feed( HudMessage( { { 1, 0, -1, -1, 0, 2, 0, "a\n" }, { 1, 0, -1, -1, 0, 2, 1, "b\n" } } ) ) );
    EXPECT_EQ( 0, ui->short_sfx_type );
    // An end of 2 while 1 runs changes nothing.
    ASSERT_EQ( SUCCESS, Feed( HudMessage( { { 1, 0, -1, -1, 0, 1, 0, "c\n" } } ) ) );
    // Clearing restart marks the effect as drawn; the later end of effect 1 depends on it to play
    // backward instead of stopping.
    ui->short_sfx_restart = 0;  // drawn once
    ASSERT_EQ( SUCCESS, Feed( HudMessage( { { 1, 0, -1, -1, 0, 2, 1, "d\n" } } ) ) );
    EXPECT_EQ( 1, ui->short_sfx_type );
    EXPECT_EQ( 0, ui->short_sfx_ending );
    EXPECT_EQ( 0, ui->short_sfx_restart );
    // Effects the client does not have are ignored, starts and ends alike.
    for ( const int32_t sfx : { 4, -1, 1000 } ) {
        // The values 4, -1 and 1000 are neither started nor ended, so effect 1 keeps running.
        ASSERT_EQ( SUCCESS, Feed( HudMessage( { { 1, 0, -1, -1, 0, sfx, 0, "e\n" } } ) ) );
        EXPECT_EQ( 1, ui->short_sfx_type ) << sfx;
    }
    // Its own end, once drawn, plays it backward.
    ASSERT_EQ( SUCCESS, Feed( HudMessage( { { 1, 0, -1, -1, 0, 1, 1, "f\n" } } ) ) );
    EXPECT_EQ( 1, ui->short_sfx_type );
    EXPECT_EQ( 1, ui->short_sfx_ending );
    EXPECT_EQ( 1, ui->short_sfx_restart );
    // A start of any effect starts over.
    ASSERT_EQ( SUCCESS, Feed( HudMessage( { { 1, 0, -1, -1, 0, 3, 0, "g\n" } } ) ) );
    // A new start resets ending and sets restart, so the next draw times the effect from its new
    // start.
    EXPECT_EQ( 3, ui->short_sfx_type );
    EXPECT_EQ( 0, ui->short_sfx_ending );
    EXPECT_EQ( 1, ui->short_sfx_restart );
}

// A step of the effect's clock: the time, then whether it is drawn and with
// what opacity and picture; a message may start or end the effect first.
struct SfxStep {
    // Label printed with any failed expectation of this step.
    const char *name;
    int32_t start_type;  // a start of this effect before the step (0 none)
    bool end;            // the server's end before the step
    // The time in seconds passed to ShortSfxAdvance.
    double now;
    bool drawn;
    // Compared within 1e-5, and only when the step is drawn.
    float opacity;
    int32_t image;
};

// Sets the ui state the way the effect messages above do (a start sets the type, clears ending and
// sets restart; an end sets ending and restart), then advances the effect's clock to each step's
// time.
void RunEffect( const std::vector<SfxStep> &steps ) {
    ui_state_t *ui = &client.ui_state;
    ui->short_sfx_type = 0;
    for ( const SfxStep &step : steps ) {
        if ( step.start_type != 0 ) {
            ui->short_sfx_type = step.start_type;
            ui->short_sfx_ending = 0;
            ui->short_sfx_restart = 1;
        }
        if ( step.end ) {
            ui->short_sfx_ending = 1;
            ui->short_sfx_restart = 1;
        }
        // Sentinels that show whether ShortSfxAdvance wrote its outputs.
        int32_t image = -1;
        float opacity = -1.0f;
        const bool drawn = ShortSfxAdvance( ui, step.now, &image, &opacity );
        EXPECT_EQ( step.drawn, drawn ) << step.name;
        if ( drawn && step.drawn ) {
            EXPECT_NEAR( step.opacity, opacity, 1e-5 ) << step.name;
            EXPECT_EQ( step.image, image ) << step.name;
        }
        // A step that is not drawn must also have cleared the effect type.
        if ( !drawn ) {
            EXPECT_EQ( 0, ui->short_sfx_type ) << step.name << ": an effect not drawn has ended";
        }
    }
}

TEST_F( HudMessagesTest, TheHurtFlashFadesOutIn02Seconds ) {
    // Effect 1 starts at opacity 0.8 and falls linearly to 0 over 0.2 s: 0.1 s in gives 0.4 with
    // picture 7. At exactly 0.2 s it is no longer drawn.
    RunEffect( { { "started at 10.0", 1, false, 10.0, true, 0.8f, 7 },
                 { "half way at 10.1", 0, false, 10.1, true, 0.4f, 7 },
                 { "gone after 10.2", 0, false, 10.25, false, 0, 0 } } );
    RunEffect( { { "started at 0", 1, false, 0.0, true, 0.8f, 7 },
                 { "gone at exactly 0.2", 0, false, 0.2, false, 0, 0 } } );
}

TEST_F( HudMessagesTest, WakingFadesOutIn08Seconds ) {
    // Effect 3 falls from 1.0 over 0.8 s with picture 8, so 0.4 s in gives 0.5.
    RunEffect( { { "started", 3, false, 0.0, true, 1.0f, 8 },
                 { "half way", 0, false, 0.4, true, 0.5f, 8 },
                 { "gone at 0.8", 0, false, 0.8, false, 0, 0 } } );
}

// Effect 2 rises from 0 to full over 3 s, so 1 s in gives 1/3. After an end, 11.9 gives 0.5 × (1 −
// 0.4/0.8) = 0.25 and 12.2 gives 0.5 × 0.1/0.8 = 0.0625.
TEST_F( HudMessagesTest, FallingAsleepFadesInAndItsEndPlaysBackward ) {
    // Ended at 1.5 s of 3: p is 0.5, the rest plays over 0.8 s (duration 1.6).
    RunEffect( { { "started at 10.0", 2, false, 10.0, true, 0.0f, 8 },
                 { "a third in", 0, false, 11.0, true, 1.0f / 3.0f, 8 },
                 { "ended at 11.5", 0, true, 11.5, true, 0.5f, 8 },
                 { "0.4 s later", 0, false, 11.9, true, 0.25f, 8 },
                 { "just before it vanishes", 0, false, 12.2, true, 0.0625f, 8 },
                 { "0.8 s after the end it has gone", 0, false, 12.31, false, 0, 0 } } );
    // Held at full opacity after a long sleep, then faded over the last part.
    RunEffect( { { "started", 2, false, 0.0, true, 0.0f, 8 },
                 { "held after 3 s", 0, false, 5.0, true, 1.0f, 8 },
                 { "ended at 10: t 0.8 over a duration of 0.24, still full", 0, true, 10.0, true, 1.0f, 8 },
                 { "0.6 s on: 0.2 left of 0.24", 0, false, 10.6, true, 0.2f / 0.24f, 8 },
                 { "gone", 0, false, 10.81, false, 0, 0 } } );
    // An end no later than the start has nothing to play backward: it ends.
    RunEffect( { { "started", 2, false, 3.0, true, 0.0f, 8 },
                 { "ended in the same instant", 0, true, 3.0, false, 0, 0 } } );
    // A time earlier than the start, with an end pending, gives no backward run, and the effect
    // ends at once.
    RunEffect( { { "started", 2, false, 3.0, true, 0.0f, 8 },
                 { "ended by a clock that went back", 0, true, 2.0, false, 0, 0 } } );
}

// Shows that Advance leaves its outputs untouched when no effect runs, and that a draw without a
// window still returns SUCCESS.
TEST_F( HudMessagesTest, NoEffectDrawsNothingAndADrawOfNothingSucceeds ) {
    client.ui_state.short_sfx_type = 0;
    int32_t image = -1;
    float opacity = -1.0f;
    // Returns false and leaves the image at its sentinel.
    EXPECT_FALSE( ShortSfxAdvance( &client.ui_state, 1.0, &image, &opacity ) );
    EXPECT_EQ( -1, image );
    // Without a window nothing is drawn, and nothing fails.
    client.ui_state.short_sfx_type = 1;
    client.ui_state.short_sfx_restart = 1;
    // The draw keeps the effect but clears restart, so later steps are timed from this draw.
    EXPECT_EQ( SUCCESS, ShortSfxDraw() );
    EXPECT_EQ( 1, client.ui_state.short_sfx_type );
    EXPECT_EQ( 0, client.ui_state.short_sfx_restart ) << "the draw fixed its start";
}

// --- Sizes and bar values --------------------------------------------------------------

TEST_F( HudMessagesTest, ReferenceLengthsFollowTheUsedHeight ) {
    // Each row sets the screen reference to a whole window and converts a reference length v. At
    // 1080 high the scale is 1. At 400 high it is 400/1080, so 30 → 11.1 → 11, and 1 → 0.37 → 0
    // for HudRefToPixels but 1 for the Min1 variant. Min1 leaves -3 → -1.11 at -1.
    struct Row {
        int32_t width, height;  // a window used whole
        int32_t v, s, m;
    };
    const Row rows[] = {
        { 1920, 1080, 40, 40, 40 }, { 1920, 1080, 2, 2, 2 },     { 1920, 1080, 1668, 1668, 1668 },
        { 960, 540, 40, 20, 20 },   { 960, 540, 1, 1, 1 },       // 0.5 rounds away from zero
        { 640, 400, 30, 11, 11 },   { 640, 400, 2, 1, 1 },       // 0.74
        { 640, 400, 1, 0, 1 },      { 640, 400, 60, 22, 22 },    // 0.37, 22.2
        { 640, 400, 864, 320, 320 }, { 640, 400, -3, -1, -1 },   // -1.11
    };
    for ( const Row &row : rows ) {
        ScreenRefUpdate( &client.screen_ref, row.width, row.height );
        EXPECT_EQ( row.s, HudRefToPixels( row.v ) ) << row.v << " at " << row.height;
        EXPECT_EQ( row.m, HudRefToPixelsMin1( row.v ) ) << row.v << " at " << row.height;
    }
}

TEST_F( HudMessagesTest, BarWidthsAndTheDrawnEnergysValue ) {
    struct Width {
        uint16_t value;
        int16_t w;
    };
    const Width widths[] = { { 0, 0 },     { 42, 0 },      { 43, 1 },       { 100, 1 },
                             { 16384, 192 }, { 32767, 384 }, { 32768, 384 }, { 8192, 96 } };
    // Widths are value × 384 / 32768 rounded to nearest: 42 gives 0.49 → 0, 43 gives 0.50 → 1, and
    // 8192 gives 96.
    for ( const Width &row : widths ) {
        EXPECT_EQ( row.w, EnergyBarWidth( row.value ) ) << row.value;
    }
    struct Energy {
        int32_t drawn;
        uint16_t value;
    };
    // Drawn energy 0 to 300 maps onto 0 to 32768 with truncation: 1 gives 109.2 → 109, and 299
    // gives 32658.8 → 32658. Values above 300 give the full 32768.
    const Energy energies[] = { { 0, 0 },         { 1, 109 },        { 150, 16384 },      { 299, 32658 },
                                { 300, 32768 },   { 301, 32768 },    { 100000, 32768 },   { -5, 32768 },
                                { INT32_MIN, 32768 } };
    for ( const Energy &row : energies ) {
        EXPECT_EQ( row.value, DrawnEnergyBarValue( row.drawn ) ) << row.drawn;
    }
}

TEST_F( HudMessagesTest, TheSensorGivesTheBarsTheirValues ) {
    const int32_t centre[ 3 ] = { 0, 0, 0 };
    const int32_t offsets[ 6 ][ 3 ] = {};
    // The position reset is fed while pre-joining, and the state returns to playing before the
    // entities message.
    client.state = CLIENT_STATE_PREJOINING;
    ASSERT_EQ( SUCCESS, Feed( PositionReset( centre, offsets ) ) );
    client.state = CLIENT_STATE_PLAYING;
    EntitiesMessage e;  // stamina 100, spirit 200, drawn energy 300
    ASSERT_EQ( SUCCESS, Feed( e.Build() ) );
    // The entities message's stamina and spirit land in the bar values by index, and the drawn
    // energy lands in energy_value_2.
    EXPECT_EQ( 100, client.energy_values[ HUD_ENERGY_STAMINA ] );
    EXPECT_EQ( 200, client.energy_values[ HUD_ENERGY_SPIRIT ] );
    EXPECT_EQ( 300u, client.energy_value_2 );
}

}  // namespace
