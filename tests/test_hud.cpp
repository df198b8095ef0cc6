// HUD elements and server HUD messages: defaults, serialized forms byte for
// byte, round trips alone and in arrays, refused input, dumps, comparison and
// sizes. Then the player's display: the matter texts and burning times, the
// speed and glimpse lines, the change detection that keeps an unchanged
// display off the wire, and the layout a scripted client reads from the HUD
// tree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_hud_element.h"
#include "cs_marray.h"
#include "cs_mstring.h"
#include "cs_server_hud_message.h"
#include "cs_threads.h"
#include "cs_control_definition.h"
#include "cs_manifest.h"
#include "s_entity_link.h"
#include "s_eyeline.h"
#include "s_hud.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_matter.h"
#include "s_sim_hands.h"
#include "test_client_support.h"
#include "test_scripting_support.h"
#include "test_support.h"

namespace {

// Every test of this fixture starts from the state CoreTest sets up, so the allocation counts
// checked below start from a settled baseline.
class HudTest : public CoreTest {};

// Owns one hud_element_t for the length of a scope: Init, then Create, and Destroy when the scope
// ends. The memory checks below rely on this pairing returning everything the element allocated.
struct Element {
    hud_element_t e;
    Element()
    {
        hud_element_tInit( &e );
        hud_element_tCreate( &e );
    }
    // Destroy runs even when an ASSERT leaves the test early, so a failed case does not upset the
    // allocation totals of later checks.
    ~Element() { hud_element_tDestroy( &e ); }
};

// Same scoped ownership as Element, for a server_hud_message_t.
struct Message {
    server_hud_message_t m;
    Message()
    {
        server_hud_message_tInit( &m );
        server_hud_message_tCreate( &m );
    }
    ~Message() { server_hud_message_tDestroy( &m ); }
};

void SetText( MString *string, const char *text )
{
    // ASSERT inside a void helper returns only from the helper. The calling test goes on, but
    // gtest still records the fatal failure.
    ASSERT_EQ( SUCCESS, MStringCopyChars( string, text ) );
}

// Values chosen so that every field differs from the created defaults, and so that each 16-bit
// reference field sits at one end of the int16 range (32767 and -32768). This shows the serializer
// keeps their full range.
void FillElement( hud_element_t *e )
{
    e->color[ 0 ] = 0.5f;
    e->color[ 1 ] = -2.0f;
    e->color[ 2 ] = 0.0f;
    e->x0_ref = -100;
    e->y0_ref = 200;
    e->width_ref = 32767;
    e->height_ref = -32768;
    e->texture = 12;
    e->h_alignment = 3;
    e->v_alignment = 1;
    e->type = 7;
    SetText( &e->label, "Health" );
}

// Every field is set away from its created value. With short_sfx_cancel set to 1, the flag byte on
// the wire becomes 1 and can be told apart from the default 0.
void FillMessage( server_hud_message_t *m )
{
    m->type = 4;
    m->anchor = 2;
    m->sound_resource = 31;
    m->icon_resource = 9;
    m->id = 555;
    m->short_sfx = 6;
    m->short_sfx_cancel = 1;
    SetText( &m->text, "You feel hungry." );
}

// --- HUD elements ---------------------------------------------------------------------------

TEST_F( HudTest, CreatedElementIsCyanWithoutTexture )
{
    // Created defaults: colour (0, 1, 1), texture -1, type 0 and an empty label. The
    // serialized-form test below writes the same values.
    Element element;
    EXPECT_EQ( 0.0f, element.e.color[ 0 ] );
    EXPECT_EQ( 1.0f, element.e.color[ 1 ] );
    EXPECT_EQ( 1.0f, element.e.color[ 2 ] );
    EXPECT_EQ( -1, element.e.texture );
    EXPECT_EQ( 0, element.e.type );
    EXPECT_TRUE( MStringIsEmpty( &element.e.label ) );
}

TEST_F( HudTest, ElementSerializedForms )
{
    struct Case {
        const char *name;
        std::function<void( hud_element_t * )> fill;
        std::function<void( std::vector<uint8_t> & )> expected;
    };
    // Each case fills an element, checks the exact bytes, then reads them back. Three floats (12
    // bytes), four int16 (8) and four int32 (16) make the 36 fixed bytes, and the label follows
    // them.
    const Case cases[] = {
        { "created element is 36 bytes and an empty label", []( hud_element_t * ) {},
          []( std::vector<uint8_t> &b ) {
              PutFloat( b, 0.0f );
              PutFloat( b, 1.0f );
              PutFloat( b, 1.0f );
              for ( int i = 0; i < 4; i++ ) {
                  PutInt16( b, 0 );
              }
              // The created texture of -1 is the first int32, followed by the two alignments and
              // the type, all 0.
              PutInt32( b, -1 );
              PutInt32( b, 0 );
              PutInt32( b, 0 );
              PutInt32( b, 0 );
              PutString( b, "" );
          } },
        { "filled element in field order", FillElement,
          []( std::vector<uint8_t> &b ) {
              PutFloat( b, 0.5f );
              PutFloat( b, -2.0f );
              PutFloat( b, 0.0f );
              PutInt16( b, -100 );
              PutInt16( b, 200 );
              PutInt16( b, 32767 );
              PutInt16( b, -32768 );
              PutInt32( b, 12 );
              PutInt32( b, 3 );
              PutInt32( b, 1 );
              PutInt32( b, 7 );
              PutString( b, "Health" );
          } },
    };
    for ( const Case &test : cases ) {
        Element element;
        test.fill( &element.e );
        ByteArray bytes;
        // ByteArray wraps the MArray the serializer writes into; Bytes() gives its contents for a
        // plain vector comparison.
        ASSERT_EQ( SUCCESS, hud_element_tSerialize( &element.e, &bytes.array ) ) << test.name;
        std::vector<uint8_t> expected;
        test.expected( expected );
        EXPECT_EQ( expected, bytes.Bytes() ) << test.name;

        Element read;
        // Reading starts at offset 0 with valid set to true. The read is expected to leave valid
        // true and to move the cursor past every byte written.
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, hud_element_tDeserialize( &read.e, &bytes.array, &cursor, &valid ) ) << test.name;
        EXPECT_TRUE( valid ) << test.name;
        // The cursor must end exactly at the input's length. Otherwise a reader placed after this
        // element would start in the wrong place.
        EXPECT_EQ( bytes.array.nb_elements, cursor ) << test.name;
        EXPECT_TRUE( hud_element_tIsEqual( &element.e, &read.e ) ) << test.name;
    }
    // The fixed-size constant has to match the 3*4 + 4*2 + 4*4 = 36 bytes traced in the cases
    // above.
    EXPECT_EQ( 36, HUD_ELEMENT_SERIALIZED_SIZE_FIXED );
}

TEST_F( HudTest, ElementTruncationsAreRefused )
{
    Element element;
    FillElement( &element.e );
    ByteArray whole;
    ASSERT_EQ( SUCCESS, hud_element_tSerialize( &element.e, &whole.array ) );
    std::vector<uint8_t> bytes = whole.Bytes();
    // Every prefix shorter than the whole serialization is tried, from the empty one up. Each must
    // still return SUCCESS but clear valid, so a short input is reported through the flag and
    // never as an error code.
    for ( size_t length = 0; length < bytes.size(); length++ ) {
        ByteArray cut( std::vector<uint8_t>( bytes.begin(), bytes.begin() + length ) );
        Element read;
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, hud_element_tDeserialize( &read.e, &cut.array, &cursor, &valid ) );
        EXPECT_FALSE( valid ) << "cut at " << length;
    }
}

TEST_F( HudTest, ElementEquality )
{
    struct Case {
        const char *name;
        std::function<void( hud_element_t * )> change;
    };
    // Each case changes one field of an otherwise created element, so a comparison that skipped
    // any field would let that case pass as equal.
    const Case cases[] = {
        { "color", []( hud_element_t *e ) { e->color[ 1 ] = 0.5f; } },
        { "color negative zero", []( hud_element_t *e ) { e->color[ 0 ] = -0.0f; } },
        { "x0_ref", []( hud_element_t *e ) { e->x0_ref = 1; } },
        { "y0_ref", []( hud_element_t *e ) { e->y0_ref = 1; } },
        { "width_ref", []( hud_element_t *e ) { e->width_ref = 1; } },
        { "height_ref", []( hud_element_t *e ) { e->height_ref = 1; } },
        { "texture", []( hud_element_t *e ) { e->texture = 1; } },
        { "h_alignment", []( hud_element_t *e ) { e->h_alignment = 1; } },
        { "v_alignment", []( hud_element_t *e ) { e->v_alignment = 1; } },
        { "type", []( hud_element_t *e ) { e->type = 1; } },
        { "label", []( hud_element_t *e ) { SetText( &e->label, "x" ); } },
    };
    // Element a stays at the defaults and b takes the single change, so the two elements differ in
    // exactly one field.
    for ( const Case &test : cases ) {
        Element a;
        Element b;
        test.change( &b.e );
        EXPECT_FALSE( hud_element_tIsEqual( &a.e, &b.e ) ) << test.name;
    }
    // An element equals itself, while comparing against NULL gives false rather than failing.
    Element a;
    EXPECT_TRUE( hud_element_tIsEqual( &a.e, &a.e ) );
    EXPECT_FALSE( hud_element_tIsEqual( &a.e, NULL ) );
}

TEST_F( HudTest, ElementCopyDumpAndSize )
{
    // The allocation total is taken before the scope, so the check after it shows that Copy, Dump
    // and the destructors leave no memory held.
    int64_t before = ThreadManagerGetTotalAllocatedMemory();
    {
        Element source;
        FillElement( &source.e );
        Element target;
        ASSERT_EQ( SUCCESS, hud_element_tCopy( &target.e, &source.e ) );
        EXPECT_TRUE( hud_element_tIsEqual( &target.e, &source.e ) );
        // The copy owns its own label storage and does not share the source's pointer, so
        // destroying one element leaves the other's text intact.
        EXPECT_NE( source.e.label.text, target.e.label.text );

        EXPECT_EQ( "    color:    x0_ref:    y0_ref: width_ref: height_ref:   texture: h_alignment: v_alignment: "
                   "     type:     label:              Health",
                   Capture( [ & ]( FILE *file ) { hud_element_tDump( &source.e, 9, file ); } ) );

        // The memory size is the struct plus the label's heap storage: seven bytes for the
        // six-letter "Health".
        EXPECT_EQ( (int32_t)sizeof( hud_element_t ) + 7, hud_element_tMemorySize( &source.e ) );
        // Both elements live on the stack, so only their heap parts show in the global total. That
        // is each memory size minus the struct size, here 7 + 7 bytes.
        EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - before,
                   hud_element_tMemorySize( &source.e ) + hud_element_tMemorySize( &target.e ) -
                       2 * (int32_t)sizeof( hud_element_t ) );
    }
    EXPECT_EQ( before, ThreadManagerGetTotalAllocatedMemory() );
}

// --- Server HUD messages ------------------------------------------------------------------------

TEST_F( HudTest, CreatedMessageSerializesTo25BytesAndAnEmptyText )
{
    Message message;
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, server_hud_message_tSerialize( &message.m, &bytes.array ) );
    std::vector<uint8_t> expected;
    // Created message: type 0, anchor 0, sound -1, icon -1, id -1 and short_sfx 0, as six int32
    // values making 24 bytes.
    for ( int32_t v : { 0, 0, -1, -1, -1, 0 } ) {
        PutInt32( expected, v );
    }
    // One byte for short_sfx_cancel (0 when created) completes the 25 fixed bytes.
    expected.push_back( 0 );
    // The empty text is written as a four-byte zero length, giving 25 + 4 = 29 bytes.
    PutInt32( expected, 0 );
    EXPECT_EQ( 29u, expected.size() );
    EXPECT_EQ( expected, bytes.Bytes() );
    EXPECT_EQ( 25, SERVER_HUD_MESSAGE_SERIALIZED_SIZE_FIXED );
}

TEST_F( HudTest, FilledMessageSerializesInFieldOrderAndRoundTrips )
{
    Message message;
    FillMessage( &message.m );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, server_hud_message_tSerialize( &message.m, &bytes.array ) );
    std::vector<uint8_t> expected;
    // Same field order as the created form: 4, 2, 31, 9, 555 and 6.
    for ( int32_t v : { 4, 2, 31, 9, 555, 6 } ) {
        PutInt32( expected, v );
    }
    // The flag byte now carries short_sfx_cancel = 1, and the text follows it.
    expected.push_back( 1 );
    PutString( expected, "You feel hungry." );
    EXPECT_EQ( expected, bytes.Bytes() );

    Message read;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, server_hud_message_tDeserialize( &read.m, &bytes.array, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_EQ( bytes.array.nb_elements, cursor );
    EXPECT_TRUE( server_hud_message_tIsEqual( &message.m, &read.m ) );
}

TEST_F( HudTest, MessageArrayTravelsAsOneSerializedArray )
{
    MArray source;
    // An MArray given the message class methods serializes and compares its elements through them.
    // Appending copies the message, so each scoped Message can be destroyed after its append.
    MArrayCreate( &source, (int32_t)sizeof( server_hud_message_t ), &server_hud_message_t_class_methods );
    for ( int32_t i = 0; i < 3; i++ ) {
        Message message;
        FillMessage( &message.m );
        // Ids 100, 101 and 102 make the elements distinct, so a reordering on the way back would
        // make the comparison fail.
        message.m.id = 100 + i;
        ASSERT_EQ( SUCCESS, MArrayAppend( &source, &message.m ) );
    }
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, MArraySerialize( &source, &bytes.array ) );

    MArray read;
    MArrayCreate( &read, (int32_t)sizeof( server_hud_message_t ), &server_hud_message_t_class_methods );
    int32_t cursor = 0;
    // Unlike the single reads, valid starts false here and is still expected true afterwards, so
    // MArrayDeserialize sets the flag itself.
    bool valid = false;
    ASSERT_EQ( SUCCESS, MArrayDeserialize( &read, &bytes.array, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_TRUE( MArrayIsEqual( &source, &read ) );
    // The last element, index 2, carries id 100 + 2.
    EXPECT_EQ( 102, MARRAY_AT( &read, server_hud_message_t, 2 ).id );

    // The same array cut short anywhere is refused.
    std::vector<uint8_t> whole = bytes.Bytes();
    // Every third prefix is tried, from the empty one up to just short of the whole, and each read
    // goes into the same array that holds the three messages read above.
    for ( size_t length = 0; length < whole.size(); length += 3 ) {
        ByteArray cut( std::vector<uint8_t>( whole.begin(), whole.begin() + length ) );
        int32_t c = 0;
        bool v = true;
        ASSERT_EQ( SUCCESS, MArrayDeserialize( &read, &cut.array, &c, &v ) );
        EXPECT_FALSE( v ) << "cut at " << length;
    }
    MArrayDestroy( &read );
    MArrayDestroy( &source );
}

TEST_F( HudTest, MessageTruncationsAndForgedTextsAreRefused )
{
    Message message;
    FillMessage( &message.m );
    ByteArray whole;
    ASSERT_EQ( SUCCESS, server_hud_message_tSerialize( &message.m, &whole.array ) );
    std::vector<uint8_t> bytes = whole.Bytes();
    for ( size_t length = 0; length < bytes.size(); length++ ) {
        ByteArray cut( std::vector<uint8_t>( bytes.begin(), bytes.begin() + length ) );
        Message read;
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, server_hud_message_tDeserialize( &read.m, &cut.array, &cursor, &valid ) );
        EXPECT_FALSE( valid ) << "cut at " << length;
    }
    struct Case {
        const char *name;
        int32_t length;
    };
    const Case cases[] = {
        { "negative text length", -5 },
        { "text length past the input", 1000000 },
    };
    for ( const Case &test : cases ) {
        // The forged input keeps the 25 fixed bytes of a real message and replaces the text with a
        // length field that does not fit the one character that follows.
        std::vector<uint8_t> forged( bytes.begin(), bytes.begin() + SERVER_HUD_MESSAGE_SERIALIZED_SIZE_FIXED );
        PutInt32( forged, test.length );
        forged.push_back( 'a' );
        forged.push_back( 0 );
        ByteArray input( forged );
        Message read;
        // Measured right before the read, so any buffer the reader allocated for the bogus length
        // and kept would show as a difference.
        int64_t before = ThreadManagerGetTotalAllocatedMemory();
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, server_hud_message_tDeserialize( &read.m, &input.array, &cursor, &valid ) );
        EXPECT_FALSE( valid ) << test.name;
        // A refused read must neither allocate for a negative or huge length nor keep a partial
        // buffer.
        EXPECT_EQ( before, ThreadManagerGetTotalAllocatedMemory() ) << test.name;
    }
}

TEST_F( HudTest, MessageReadAfterAFailedReadChangesNothing )
{
    Message message;
    FillMessage( &message.m );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, server_hud_message_tSerialize( &message.m, &bytes.array ) );
    Message read;
    int32_t cursor = 0;
    // Valid starts false, so the read is expected to do nothing: the cursor stays at 0 and the
    // target keeps its created id of -1, even though the input is a complete serialization.
    bool valid = false;
    ASSERT_EQ( SUCCESS, server_hud_message_tDeserialize( &read.m, &bytes.array, &cursor, &valid ) );
    EXPECT_FALSE( valid );
    EXPECT_EQ( 0, cursor );
    EXPECT_EQ( -1, read.m.id );
}

TEST_F( HudTest, MessageEquality )
{
    struct Case {
        const char *name;
        std::function<void( server_hud_message_t * )> change;
    };
    // One case per field. Short_sfx_cancel is the single flag byte, and its case shows the
    // comparison covers it as well.
    const Case cases[] = {
        { "type", []( server_hud_message_t *m ) { m->type = 1; } },
        { "anchor", []( server_hud_message_t *m ) { m->anchor = 1; } },
        { "sound_resource", []( server_hud_message_t *m ) { m->sound_resource = 1; } },
        { "icon_resource", []( server_hud_message_t *m ) { m->icon_resource = 1; } },
        { "id", []( server_hud_message_t *m ) { m->id = 1; } },
        { "short_sfx", []( server_hud_message_t *m ) { m->short_sfx = 1; } },
        { "only short_sfx_cancel differs", []( server_hud_message_t *m ) { m->short_sfx_cancel = 1; } },
        { "text", []( server_hud_message_t *m ) { SetText( &m->text, "x" ); } },
    };
    for ( const Case &test : cases ) {
        Message a;
        Message b;
        test.change( &b.m );
        EXPECT_FALSE( server_hud_message_tIsEqual( &a.m, &b.m ) ) << test.name;
    }
    Message a;
    Message b;
    // Two separately created messages compare equal, so equality looks at field values and not at
    // addresses.
    EXPECT_TRUE( server_hud_message_tIsEqual( &a.m, &b.m ) );
    // NULL is refused in the first position too, as the element test showed for the second.
    EXPECT_FALSE( server_hud_message_tIsEqual( NULL, &a.m ) );
}

TEST_F( HudTest, MessageCopyDumpAndSize )
{
    int64_t before = ThreadManagerGetTotalAllocatedMemory();
    {
        Message source;
        FillMessage( &source.m );
        Message target;
        ASSERT_EQ( SUCCESS, server_hud_message_tCopy( &target.m, &source.m ) );
        EXPECT_TRUE( server_hud_message_tIsEqual( &target.m, &source.m ) );

        EXPECT_EQ( "type: anchor: sound_resource: icon_resource: id: short_sfx: short_sfx_cancel: text:     You feel "
                   "hungry.",
                   Capture( [ & ]( FILE *file ) { server_hud_message_tDump( &source.m, 0, file ); } ) );

        Message empty;
        // A created message's empty text holds no heap storage, so its memory size is the struct
        // alone.
        EXPECT_EQ( (int32_t)sizeof( server_hud_message_t ), server_hud_message_tMemorySize( &empty.m ) );
        EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - before,
                   server_hud_message_tMemorySize( &source.m ) + server_hud_message_tMemorySize( &target.m ) -
                       2 * (int32_t)sizeof( server_hud_message_t ) );
    }
    // The scope's Destroy calls return the memory taken by both texts.
    EXPECT_EQ( before, ThreadManagerGetTotalAllocatedMemory() );
}

}  // namespace

// --- Matter texts ------------------------------------------------------------------------------

namespace {

class HudMatter : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The server tables are brought up before any matter is looked up, and the entity is
        // zeroed so that fields the tests never set start at zero.
        ASSERT_NO_FATAL_FAILURE( TestServerTablesUp() );
        memset( &entity_, 0, sizeof( entity_ ) );
    }

    // The entity's two matters: (id, raw mass, carbonized mass, cooked level).
    void Matters( uint16_t id1, float m1a, float m1b, float cooked, uint16_t id2, float m2a, float m2b,
                  float temperature ) {
        // The aggregate order is raw mass, carbonized mass, cooked level, matter id, then a final
        // field set to 0.
        entity_.matters.matter1 = { m1a, m1b, cooked, id1, 0 };
        // The secondary matter always gets a cooked level of -1, which the rows below treat as not
        // cookable.
        entity_.matters.matter2 = { m2a, m2b, -1.0f, id2, 0 };
        entity_.matters.temperature = temperature;
    }

    std::string Text() {
        TestText text;
        // The text is preset to "stale", so a result that appended instead of replacing would show
        // up in every expected string.
        EXPECT_EQ( SUCCESS, MStringCopyChars( &text.s, "stale" ) );
        EXPECT_EQ( SUCCESS, EntityGetMatterStateDescription( &entity_, &text.s ) ) << ErrorText();
        return text.str();
    }

    entity_t entity_;
};

TEST_F( HudMatter, PercentagesShowNothingAndAllOnlyForNothingAndAll ) {
    const struct Row {
        float fraction;
        int32_t shown;
    } rows[] = {
        { -0.5f, 0 }, { 0.0f, 0 },   { 0.0001f, 1 }, { 0.2f, 20 },   { 0.5f, 50 },
        { 0.999f, 99 }, { 1.0f, 100 }, { 2.0f, 100 }, { std::nanf( "" ), 0 },
    };
    // Anything above zero shows at least 1 and anything below one at most 99, so 0 and 100 appear
    // only at the ends. Values past the range are clamped, and NaN shows 0.
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.shown, (int32_t)HudPercentOfFraction( r.fraction ) ) << r.fraction;
    }
}

TEST_F( HudMatter, AFireIsToldInFiveMinuteStepsAndNeverAsOver ) {
    const struct Row {
        double seconds;
        const char *shown;
    } rows[] = {
        { 0.0, "0:05" },    { 10.0, "0:05" },   { 299.0, "0:05" }, { 300.0, "0:10" },
        { 3599.0, "1:00" }, { 3600.0, "1:05" }, { 7587.0, "2:10" },
        // No fire lasts longer than 10^12 seconds (raised to 1,000,000,000,200);
        // a mass that is no number burns out at once.
        { 1e30, "277777777:50" }, { std::nan( "" ), "0:05" }, { -5.0, "0:05" },
    };
    // Each row is shown in whole five-minute steps, one step above the completed steps. For
    // example, 7,587 s gives 25 whole steps of 300 s, plus one, which is 130 minutes and prints as
    // 2:10.
    for ( const Row &r : rows ) {
        TestText text;
        ASSERT_EQ( SUCCESS, MStringCopyChars( &text.s, "t=" ) );
        // AppendTimePeriod appends to the text: the "t=" prefix must survive in front of the time.
        ASSERT_EQ( SUCCESS, AppendTimePeriod( &text.s, r.seconds ) );
        EXPECT_EQ( std::string( "t=" ) + r.shown, text.str() ) << r.seconds << " seconds";
    }
    // The heavier matter decides: 0.001318 burns in 10 seconds, 0.5 in
    // 3,793.6 (raised to 3,900: 1:05).
    Matters( MATTER_WOOD, 0.001318f, 0.0f, -1.0f, MATTER_WOOD, 0.0f, 0.0f, 300.0f );
    TestText text;
    ASSERT_EQ( SUCCESS, AppendRemainingBurningTime( &text.s, &entity_ ) );
    EXPECT_EQ( "burns out in 0:05", text.str() );
    Matters( MATTER_WOOD, 0.001318f, 0.0f, -1.0f, MATTER_WOOD, 0.3f, 0.2f, 300.0f );
    MStringEmpty( &text.s );
    ASSERT_EQ( SUCCESS, AppendRemainingBurningTime( &text.s, &entity_ ) );
    EXPECT_EQ( "burns out in 1:05", text.str() ) << "the secondary matter is the heavier";
    // A null text is accepted and returns SUCCESS.
    EXPECT_EQ( SUCCESS, AppendRemainingBurningTime( nullptr, &entity_ ) );
}

TEST_F( HudMatter, TheBurningMatterIsTheFirstAtItsIgnitionWithMass ) {
    // Meat and wood ignite at 300 degrees; water never does.
    Matters( MATTER_MEAT, 1.0f, 0.0f, 1.0f, MATTER_WATER, 0.5f, 0.0f, 299.0f );
    // At 299 degrees the meat is one degree below its ignition, and water never ignites, so no
    // matter burns.
    EXPECT_EQ( nullptr, EntityGetIgnitedMatter( &entity_ ) ) << "below its ignition";
    entity_.matters.temperature = 300.0f;
    EXPECT_EQ( &entity_.matters.matter1, EntityGetIgnitedMatter( &entity_ ) ) << "at its ignition";
    // Here the secondary has no raw mass but 0.4 of charcoal, and charcoal counts as mass, so the
    // secondary burns.
    Matters( MATTER_MEAT, 0.0f, 0.0f, 1.0f, MATTER_WOOD, 0.0f, 0.4f, 300.0f );
    EXPECT_EQ( &entity_.matters.matter2, EntityGetIgnitedMatter( &entity_ ) )
        << "the primary has no mass left; the charcoal of the secondary burns";
    // At 1,000 degrees neither matter has reached its ignition.
    Matters( MATTER_EARTH, 1.0f, 0.0f, -1.0f, MATTER_WATER, 1.0f, 0.0f, 1000.0f );
    EXPECT_EQ( nullptr, EntityGetIgnitedMatter( &entity_ ) ) << "earth ignites at 2,000, water never";
}

TEST_F( HudMatter, TheMatterTextOfEachState ) {
    const struct Row {
        uint16_t id1;
        float raw, charred, cooked;
        uint16_t id2;
        float second_a, second_b;
        float temperature;
        const char *shown;
    } rows[] = {
        // Meat cooks and carbonizes.
        { MATTER_MEAT, 1.0f, 0.0f, 0.0f, MATTER_WATER, 0.0f, 0.0f, 20.0f, "not cooked" },
        { MATTER_MEAT, 1.0f, 0.0f, 0.5f, MATTER_WATER, 0.0f, 0.0f, 20.0f, "50% cooked" },
        { MATTER_MEAT, 1.0f, 0.0f, 0.001f, MATTER_WATER, 0.0f, 0.0f, 20.0f, "1% cooked" },
        { MATTER_MEAT, 1.0f, 0.0f, 0.999f, MATTER_WATER, 0.0f, 0.0f, 20.0f, "99% cooked" },
        { MATTER_MEAT, 1.0f, 0.0f, 1.0f, MATTER_WATER, 0.0f, 0.0f, 20.0f, "cooked" },
        // Charcoal fraction (0.045 / 0.45) / (0.045 / 0.45 + 0.4) = 0.2.
        { MATTER_MEAT, 0.4f, 0.045f, 1.0f, MATTER_WATER, 0.0f, 0.0f, 20.0f, "20% burnt" },
        { MATTER_MEAT, 0.001318f, 0.0f, 1.0f, MATTER_WATER, 0.0f, 0.0f, 300.0f, "burns out in 0:05" },
        { MATTER_MEAT, 0.4f, 0.045f, 0.5f, MATTER_WATER, 0.0f, 0.0f, 300.0f, "50% cooked" },
        // Wood neither cooks nor shows a cooked level; water on it is shown.
        { MATTER_WOOD, 1.0f, 0.0f, -1.0f, MATTER_WATER, 0.004f, 0.0f, 20.0f, "1% wet" },
        { MATTER_WOOD, 1.0f, 0.0f, -1.0f, MATTER_WATER, 2.0f, 0.5f, 20.0f, "250% wet" },
        { MATTER_WOOD, 1.0f, 0.0f, -1.0f, MATTER_WATER, 0.0f, 0.0f, 20.0f, "" },
        { MATTER_WOOD, 1.0f, 0.0f, -1.0f, MATTER_METAL, 0.5f, 0.0f, 20.0f, "" },
        { MATTER_WOOD, 0.4f, 0.045f, -1.0f, MATTER_WATER, 0.0f, 0.0f, 20.0f, "20% charcoal" },
        { MATTER_WOOD, 0.4f, 0.045f, -1.0f, MATTER_WATER, 0.2225f, 0.0f, 20.0f, "50% wet - 20% charcoal" },
        // 1.0 / 0.0001318 = 7,587.3 seconds, raised to 7,800: 2:10.
        { MATTER_WOOD, 1.0f, 0.0f, -1.0f, MATTER_WATER, 0.5f, 0.0f, 300.0f, "50% wet - burns out in 2:10" },
        { MATTER_WOOD, 1.0f, 0.0f, -1.0f, MATTER_WATER, 0.0f, 0.0f, 300.0f, "burns out in 2:10" },
        // Earth neither cooks, chars nor burns here.
        { MATTER_EARTH, 1.0f, 0.0f, -1.0f, MATTER_WATER, 0.0f, 0.0f, 20.0f, "" },
        { MATTER_EARTH, 1.0f, 0.0f, -1.0f, MATTER_WATER, 0.1f, 0.0f, 20.0f, "10% wet" },
        // A drop of earth soaked in a sea: no upper bound, but no overflow.
        { MATTER_EARTH, 1e-6f, 0.0f, -1.0f, MATTER_WATER, 3e38f, 0.0f, 20.0f, "1000000000% wet" },
    };
    // Each row sets both matters and the temperature, then compares the complete description. For
    // example, in "50% wet - 20% charcoal" the 0.2225 of water is half of the wood's 0.4 + 0.045
    // total mass.
    for ( const Row &r : rows ) {
        Matters( r.id1, r.raw, r.charred, r.cooked, r.id2, r.second_a, r.second_b, r.temperature );
        EXPECT_EQ( r.shown, Text() ) << "matter " << r.id1 << ", cooked " << r.cooked << ", second " << r.id2 << " "
                                     << r.second_a << ", " << r.temperature << " degrees";
    }
}

}  // namespace

// --- The player's display, refreshed --------------------------------------------------------------

namespace {

// A playing player whose display the tests refresh themselves, with an
// eyeline of their own making.
class HudDisplay : public ScriptingWorld {
  protected:
    // The world comes up first, then one scripting player is added. Its body's neid is kept as
    // player_, and the eyeline starts out meeting nothing.
    void SetUp() override {
        ScriptingWorld::SetUp();
        socket_ = AddScriptingPlayer();
        ASSERT_NE( nullptr, socket_ );
        player_ = socket_->monster_neid;
        EyelineResultReset( &eyeline_ );
    }

    // One refresh as the sensor pass makes it, with the test's eyeline.
    void Update() {
        // The neighbourhood of the player's chunk is loaded into the simulation thread before the
        // refresh, as the sensor pass does, because the refresh runs against that thread.
        ServerGetNeighbourhoodByUcid( &player_.chunk->ucid, server.simulation_thread.neighbourhood );
        ASSERT_EQ( SUCCESS, ISUpdateUIElementInformation( &server.simulation_thread, &player_, socket_, &eyeline_ ) )
            << ErrorText();
    }

    std::string Label( int32_t element ) {
        // Elements are read by their HUD_ELEMENT_ index in the socket's hud_elements array.
        return MStringText( &MARRAY_AT( &socket_->hud_elements, hud_element_t, element ).label );
    }

    // The eyeline meets the entity (in the slot for any entity).
    void LookAt( const neid_t &target ) {
        EyelineResultReset( &eyeline_ );
        // Only the any-entity slot is set. The eyeline distance stays 1.0 whatever the real
        // placement, so the reach checks in the tests come from the entity positions set by
        // PlaceAt.
        eyeline_.hits[ EYELINE_SLOT_ANY ].neid = target;
        eyeline_.hits[ EYELINE_SLOT_ANY ].distance = 1.0f;
    }

    // The entity placed d blocks from the player's body along x (towards the
    // middle of the chunk, so that it stays inside it), level with it.
    void PlaceAt( const neid_t &target, float d ) {
        const entity_t *body = NeidToEcCore( &player_ );
        entity_t *e = NeidToEcCore( &target );
        ASSERT_EQ( player_.chunk, target.chunk );
        // The sign moves the entity towards x = 8. For example, a body at x = 3 with d = 2.5 puts
        // the entity at 5.5, still inside the chunk.
        const float sign = body->position[ 0 ] < 8.0f ? 1.0f : -1.0f;
        e->position[ 0 ] = body->position[ 0 ] + sign * d;
        e->position[ 1 ] = body->position[ 1 ];
        e->position[ 2 ] = body->position[ 2 ];
    }

    // A wolf where the player's body is, in the body's chunk.
    neid_t Wolf() {
        // Spawned at distance 0.0, so it appears at the player's body. The chunk check guards the
        // PlaceAt calls that follow.
        const neid_t wolf = Spawn( socket_, ENTITY_TYPE_WOLF, 0.0f );
        EXPECT_EQ( player_.chunk, wolf.chunk ) << "the wolf was placed in another chunk";
        return wolf;
    }

    std::string Glimpse() {
        TestText line;
        // Preset to "stale" so that a replaced line can be told from an appended one. The socket's
        // glimpse_line is passed as the ending added to the line.
        EXPECT_EQ( SUCCESS, MStringCopyChars( &line.s, "stale" ) );
        EXPECT_EQ( SUCCESS, HudGetGlimpseLine( &player_, &eyeline_, &line.s, &socket_->glimpse_line ) )
            << ErrorText();
        return line.str();
    }

    InteractiveSocket *socket_ = nullptr;
    neid_t player_ = { nullptr, -1, 0 };
    EyelineResult eyeline_;
};

TEST_F( HudDisplay, TheSpeedLineNamesEveryPaceButWalkingUpright ) {
    entity_t *body = NeidToEcCore( &player_ );
    const int32_t posture = body->body_position;
    const struct Row {
        int32_t body_position;
        int32_t speed_mode;
        const char *shown;
    } rows[] = {
        { BODY_POSITION_UPRIGHT, 1, "running" },  { BODY_POSITION_UPRIGHT, 2, "stealth" },
        { BODY_POSITION_UPRIGHT, 0, "" },         { 2, 0, "crawling" },
        { 2, 1, "fast crawling" },                { 2, 2, "slow crawling" },
        { 3, 1, "fast crawling" },
    };
    // Each row differs from the one before it. The speed label therefore changes every time, and
    // each refresh must report it through ui_changed.
    for ( const Row &r : rows ) {
        body->body_position = r.body_position;
        body->commands.speed_mode = r.speed_mode;
        // Cleared before each refresh so that only that refresh can set it.
        socket_->ui_changed = 0;
        ASSERT_NO_FATAL_FAILURE( Update() );
        EXPECT_EQ( r.shown, Label( HUD_ELEMENT_SPEED ) ) << "posture " << r.body_position << ", mode " << r.speed_mode;
        EXPECT_EQ( 1, socket_->ui_changed ) << "the pace changed unseen: " << r.shown;
    }
    // The body's posture and pace are restored for whatever uses the player after this test.
    body->body_position = posture;
    body->commands.speed_mode = 0;
}

TEST_F( HudDisplay, TheGlimpseLineTellsWhatIsNearAndWhatStateItIsIn ) {
    const neid_t wolf = Wolf();
    entity_t *w = NeidToEcCore( &wolf );
    ASSERT_TRUE( EntityIsAlive( w ) );
    // With the eyeline freshly reset, nothing is looked at and the line is empty.
    EXPECT_EQ( "", Glimpse() ) << "nothing looked at";
    LookAt( wolf );
    const struct Row {
        float distance;
        bool alive;
        uint8_t conscious;
        uint16_t matter;
        const char *shown;
    } rows[] = {
        { 2.6f, true, 1, MATTER_MEAT, "" },
        { 2.6f, false, 0, MATTER_MEAT, "" },
        { 2.4f, true, 1, MATTER_MEAT, "wolf" },
        { 2.5f, true, 1, MATTER_MEAT, "wolf" },
        { 2.4f, true, 0, MATTER_MEAT, "wolf - sleeping" },
        { 2.4f, false, 0, MATTER_MEAT, "wolf: 21 degrees - not cooked" },
        { 2.4f, false, 1, MATTER_EARTH, "wolf: 21 degrees" },
    };
    // The rows show that 2.5 blocks is still within reach and 2.6 is not. Within reach, a living
    // wolf is named and marked sleeping when unconscious, while a dead one shows its temperature
    // and its matter text.
    for ( const Row &r : rows ) {
        ASSERT_NO_FATAL_FAILURE( PlaceAt( wolf, r.distance ) );
        // Only the alive flag is changed; every other flag of the wolf is kept.
        w->flags = r.alive ? ( w->flags | ENTITY_FLAG_ALIVE ) : ( w->flags & ~ENTITY_FLAG_ALIVE );
        w->conscious = r.conscious;
        // One unit of raw mass, never cooked, with a secondary of no water. Dead meat therefore
        // reads "not cooked", and earth has no matter text, so only the temperature shows.
        w->matters.matter1 = { 1.0f, 0.0f, 0.0f, r.matter, 0 };
        w->matters.matter2 = { 0.0f, 0.0f, -1.0f, MATTER_WATER, 0 };
        w->matters.temperature = 21.0f;
        EXPECT_EQ( r.shown, Glimpse() ) << r.distance << " blocks, alive " << r.alive << ", conscious "
                                        << (int)r.conscious << ", matter " << r.matter;
    }
    // The socket's own ending follows whatever the line holds.
    ASSERT_EQ( SUCCESS, MStringCopyChars( &socket_->glimpse_line, " [marked]" ) );
    // The wolf is still dead, made of earth and 2.4 blocks away from the last row, so the ending
    // is added after the temperature.
    EXPECT_EQ( "wolf: 21 degrees [marked]", Glimpse() );
    ASSERT_NO_FATAL_FAILURE( PlaceAt( wolf, 3.0f ) );
    // Out of reach the line itself is empty, yet the socket's ending is still appended.
    EXPECT_EQ( " [marked]", Glimpse() );
    // The ending, the alive flag and consciousness are restored.
    MStringEmpty( &socket_->glimpse_line );
    w->flags |= ENTITY_FLAG_ALIVE;
    w->conscious = 1;
}

TEST_F( HudDisplay, ARootedPlantNeverSleepsInTheLine ) {
    // Type 11 must spawn grass, as the name check below confirms.
    const int32_t grass_type = 11;
    const neid_t grass = Spawn( socket_, grass_type, 0.0f );
    ASSERT_EQ( player_.chunk, grass.chunk );
    entity_t *g = NeidToEcCore( &grass );
    ASSERT_STREQ( "grass", EntityGetName( g ) );
    ASSERT_TRUE( EntityIsAlive( g ) );
    // Grass spawns rooted; the rest of the test depends on this flag.
    ASSERT_NE( 0u, g->flags & ENTITY_FLAG_ROOTED ) << "grass grows where it stands";
    ASSERT_NO_FATAL_FAILURE( PlaceAt( grass, 1.0f ) );
    LookAt( grass );
    // The plant is made unconscious on purpose: because it is rooted, the line still shows no
    // "sleeping".
    g->conscious = 0;
    EXPECT_EQ( "grass", Glimpse() );
    // The same plant uprooted would be sleeping.
    g->flags &= ~ENTITY_FLAG_ROOTED;
    EXPECT_EQ( "grass - sleeping", Glimpse() );
    g->flags |= ENTITY_FLAG_ROOTED;
}

TEST_F( HudDisplay, AnUnchangedDisplayStaysUnchanged ) {
    const neid_t wolf = Wolf();
    ASSERT_NO_FATAL_FAILURE( PlaceAt( wolf, 1.5f ) );
    LookAt( wolf );
    // The first refresh sets the labels from their created state, so it must flag a change.
    ASSERT_NO_FATAL_FAILURE( Update() );
    EXPECT_EQ( 1, socket_->ui_changed ) << "the first refresh must lay the display out";
    EXPECT_EQ( "wolf", Label( HUD_ELEMENT_GLIMPSE ) );
    // Ten more refreshes with nothing altered must leave ui_changed at 0; otherwise the display
    // would go out again on every pass.
    for ( int32_t i = 0; i < 10; i++ ) {
        socket_->ui_changed = 0;
        ASSERT_NO_FATAL_FAILURE( Update() );
        EXPECT_EQ( 0, socket_->ui_changed ) << "refresh " << i << " of an unchanged display";
    }
    // Texts are compared byte by byte: one letter of the same length is a change.
    const struct Row {
        const char *suffix;
        const char *shown;
    } rows[] = { { " a", "wolf a" }, { " b", "wolf b" }, { " b", nullptr }, { "", "wolf" } };
    // " a" and " b" have the same length, so only a content comparison notices the change. Writing
    // " b" a second time changes nothing (a shown of nullptr means no change is expected). The
    // empty ending returns the label to "wolf".
    for ( const Row &r : rows ) {
        ASSERT_EQ( SUCCESS, MStringCopyChars( &socket_->glimpse_line, r.suffix ) );
        socket_->ui_changed = 0;
        ASSERT_NO_FATAL_FAILURE( Update() );
        EXPECT_EQ( r.shown != nullptr ? 1 : 0, socket_->ui_changed ) << "suffix '" << r.suffix << "'";
        if ( r.shown != nullptr ) {
            EXPECT_EQ( r.shown, Label( HUD_ELEMENT_GLIMPSE ) );
        }
    }
    // The refresh rebuilds the hand's highlight and client-only entities.
    const virtual_entity_t stale = {};
    // A stale client-only entity and a nonzero highlight mode are planted. The refresh is expected
    // to rebuild both, leaving none and mode 0.
    ASSERT_EQ( SUCCESS, MArrayAppend( &socket_->virtual_entities, &stale ) );
    socket_->highlight_mode = 2;
    ASSERT_NO_FATAL_FAILURE( Update() );
    EXPECT_EQ( 0, MArraySize( &socket_->virtual_entities ) );
    EXPECT_EQ( 0, socket_->highlight_mode );
}

}  // namespace

// --- The HUD tree a client reads -------------------------------------------------------------------

namespace {

// One control of the HUD tree as the client reads it.
struct HudControl {
    int32_t type;
    int32_t x, y, width, height;
    int32_t h, v;
    int32_t image;
    float color[ 3 ];
    std::string text;
};

// The children of the root of a message 7, in order.
std::vector<HudControl> HudControls( const ReceivedMessage &m ) {
    // Rebuilds the tree from a received UI data message and flattens the controls below the root
    // into a vector, in the order MTreeForEach visits them.
    std::vector<HudControl> out;
    MArray bytes;
    // An element size of 1 makes this a plain byte array to hold the message bytes.
    MArrayCreate( &bytes, 1, nullptr );
    EXPECT_EQ( SUCCESS, MArrayAppendMany( &bytes, m.bytes.data(), (int32_t)m.bytes.size() ) );
    menu_definition_t tree;
    menu_definition_tInit( &tree );
    menu_definition_tCreate( &tree );
    // Reading starts at byte 4, skipping the four bytes that precede the tree in the received
    // message.
    int32_t cursor = 4;
    bool valid = true;
    EXPECT_EQ( SUCCESS, menu_definition_tDeserialize( &tree, &bytes, &cursor, &valid ) );
    EXPECT_TRUE( valid ) << "the HUD tree does not read back";
    MTreeForEach(
        &tree.tree,
        []( const MTreeNodeVisit *visit, void *context ) -> int32_t {
            // Depth 0 is the root, which is not one of the HUD's controls.
            if ( visit->depth == 0 ) {
                return 0;
            }
            const control_definition_t *c = (const control_definition_t *)visit->data;
            HudControl h = { c->type, c->x_ref, c->y_ref, c->width_ref, c->height_ref, c->horizontal_alignment,
                             c->vertical_alignment, c->image_resource_id, { c->color[ 0 ], c->color[ 1 ], c->color[ 2 ] },
                             MStringText( &c->text ) };
            // The vector is passed in through the callback's context pointer. Returning 0 lets the
            // walk go on.
            static_cast<std::vector<HudControl> *>( context )->push_back( h );
            return 0;
        },
        &out );
    // The tree and the byte array are destroyed after the controls have been copied out, so the
    // vector returned owns strings of its own.
    menu_definition_tDestroy( &tree );
    MArrayDestroy( &bytes );
    return out;
}

class HudTree : public ClientWorld {
  protected:
    // A client's socket playing a running new game (the display is refreshed
    // by the simulation's sensor step).
    InteractiveSocket *Playing() {
        // Opens the local client's socket, starts a new game and joins at the spawn block. The
        // world is then set to running so that the simulation's sensor step refreshes the display
        // without the test calling it.
        InteractiveSocket *socket = nullptr;
        EXPECT_EQ( SUCCESS, OpenInteractiveSocket( LOCAL_CLIENT_PEER_ID, &socket ) );
        if ( socket == nullptr ) {
            return nullptr;
        }
        EXPECT_EQ( SUCCESS, ServerLoadOrNewOrRespawn( SERVER_LOAD_NEW_GAME ) ) << ErrorText();
        JoinSocket( socket, SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z );
        EXPECT_EQ( IS_STATE_PLAYING, socket->state );
        world()->state = WORLD_STATE_RUNNING;
        return socket;
    }

    std::vector<ReceivedMessage> Trees() const {
        std::vector<ReceivedMessage> out;
        for ( const ReceivedMessage &m : client_.Received() ) {
            if ( m.type == SERVER_MESSAGE_UI_DATA ) {
                out.push_back( m );
            }
        }
        return out;
    }

    // The newest tree once one has arrived and the layer is quiet.
    std::vector<HudControl> NextTree() {
        // Pumps the client for up to 400 rounds until any UI data message has arrived. The three
        // further pumps let any tree still on its way arrive too, so the newest tree is the one
        // returned.
        EXPECT_TRUE( client_.PumpUntil( [ this ] { return !Trees().empty(); }, 400 ) ) << "no HUD tree arrived";
        client_.Pump( 3 );
        const std::vector<ReceivedMessage> trees = Trees();
        // When no tree arrived, the empty vector makes the size assertions in the tests fail
        // instead of reading past the end.
        return trees.empty() ? std::vector<HudControl>() : HudControls( trees.back() );
    }

    int32_t Resource( const char *name ) {
        TestText text( name );
        // Looks a resource id up by its manifest name; RESOURCE_ID_INVALID means the name is not
        // in the manifest.
        return ManifestGetResourceId( &server.manifest, &text.s );
    }
};

TEST_F( HudTree, TheFirstTreeHoldsTheWholeLayout ) {
    InteractiveSocket *socket = Playing();
    ASSERT_NE( nullptr, socket );
    // A spell in slot 4 (index 3) and an item in slot 7 (index 6) show their icons.
    socket->hotbar[ 3 ].type = SHORTCUT_TYPE_SPELL;
    socket->hotbar[ 3 ].icon_resource_id = DefaultSpellIconResourceId();
    socket->hotbar[ 6 ].type = SHORTCUT_TYPE_ITEM;
    socket->hotbar[ 6 ].icon_resource_id = Resource( "data\\images\\ui\\key_shift.png" );
    client_.Forget();
    const std::vector<HudControl> controls = NextTree();
    // Forget() drops everything received so far, so the tree read here is the first one sent after
    // joining.
    ASSERT_EQ( 21u, controls.size() );
    const int32_t left = Resource( "data\\images\\ui\\key_left_click.png" );
    const int32_t right = Resource( "data\\images\\ui\\key_right_click.png" );
    const int32_t shift = Resource( "data\\images\\ui\\key_shift.png" );
    ASSERT_NE( RESOURCE_ID_INVALID, left );
    ASSERT_NE( RESOURCE_ID_INVALID, right );
    ASSERT_NE( RESOURCE_ID_INVALID, shift );
    // Three rows at y 84, 0 and 42 each hold a wide control at x 120, an icon-sized one at x 60
    // and one at x 10. The ten hotbar buttons sit at y 0, starting at x 1308 in steps of 42 (1308
    // + 9 * 42 = 1686). Two wide controls follow at y 60 and y 480, with horizontal alignments 1
    // and 3.
    const struct Row {
        int32_t type, x, y, width, height, h, v;
    } rows[ 21 ] = {
        { 21, 120, 84, 1728, 40, 0, 0 }, { 23, 60, 84, 40, 40, 0, 0 },  { 20, 10, 84, 40, 40, 0, 0 },
        { 21, 120, 0, 1728, 40, 0, 0 },  { 23, 60, 0, 40, 40, 0, 0 },   { 20, 10, 0, 40, 40, 0, 0 },
        { 21, 120, 42, 1728, 40, 0, 0 }, { 23, 60, 42, 40, 40, 0, 0 },  { 20, 10, 42, 40, 40, 0, 0 },
        { 23, 1308, 0, 40, 40, 0, 0 },   { 23, 1350, 0, 40, 40, 0, 0 }, { 23, 1392, 0, 40, 40, 0, 0 },
        { 23, 1434, 0, 40, 40, 0, 0 },   { 23, 1476, 0, 40, 40, 0, 0 }, { 23, 1518, 0, 40, 40, 0, 0 },
        { 23, 1560, 0, 40, 40, 0, 0 },   { 23, 1602, 0, 40, 40, 0, 0 }, { 23, 1644, 0, 40, 40, 0, 0 },
        { 23, 1686, 0, 40, 40, 0, 0 },   { 21, 0, 60, 1728, 40, 1, 0 }, { 21, 0, 480, 1728, 40, 3, 0 },
    };
    for ( int32_t i = 0; i < 21; i++ ) {
        const HudControl &c = controls[ i ];
        const Row &r = rows[ i ];
        EXPECT_EQ( r.type, c.type ) << "element " << i;
        EXPECT_EQ( r.x, c.x ) << "element " << i;
        EXPECT_EQ( r.y, c.y ) << "element " << i;
        EXPECT_EQ( r.width, c.width ) << "element " << i;
        EXPECT_EQ( r.height, c.height ) << "element " << i;
        EXPECT_EQ( r.h, c.h ) << "element " << i;
        EXPECT_EQ( r.v, c.v ) << "element " << i;
        if ( r.type == CONTROL_LABEL ) {
            EXPECT_EQ( 1.0f, c.color[ 0 ] ) << "element " << i << " is not white";
            EXPECT_EQ( 1.0f, c.color[ 1 ] ) << "element " << i << " is not white";
            EXPECT_EQ( 1.0f, c.color[ 2 ] ) << "element " << i << " is not white";
        }
    }
    // The three controls at x 10 carry the left-click, right-click and shift key pictures.
    EXPECT_EQ( left, controls[ 2 ].image );
    EXPECT_EQ( right, controls[ 5 ].image );
    EXPECT_EQ( shift, controls[ 8 ].image );
    // Hotbar controls start at index 9, so slot index 3 is control 12 and slot index 6 is control
    // 15.
    EXPECT_EQ( DefaultSpellIconResourceId(), controls[ 12 ].image ) << "slot 4's spell icon";
    EXPECT_EQ( shift, controls[ 15 ].image ) << "slot 7's item icon";
    // Control 9 is slot index 0, which was left empty.
    EXPECT_EQ( -1, controls[ 9 ].image ) << "an empty slot has no icon";
    // Control 3 is the text at y 0; with nothing held or in front it reads "more actions".
    EXPECT_EQ( "more actions", controls[ 3 ].text ) << "the secondary trigger with nothing held or in front";

    // A selection is drawn as the alternate button, on its slot only.
    socket->selected_shortcut = 3;
    // ui_changed is set by hand because changing the selection alone is not shown to flag a
    // change. A tree is forced out so the selection can be read.
    socket->ui_changed = 1;
    client_.Forget();
    const std::vector<HudControl> selected = NextTree();
    ASSERT_EQ( 21u, selected.size() );
    // Only the selected slot becomes the alternate button; every other slot keeps the plain image
    // button.
    for ( int32_t k = 0; k < HOTBAR_SHORTCUT_QTY; k++ ) {
        EXPECT_EQ( k == 3 ? CONTROL_IMAGEBUTTON_ALT : CONTROL_IMAGEBUTTON, selected[ 9 + k ].type ) << "slot " << k;
    }
    // The refresh does not clear the selection while the main hand is empty.
    EXPECT_EQ( 3, socket->selected_shortcut ) << "an empty main hand keeps the selection";
}

// The client draws a HUD picture at 4 image pixels a reference unit from its
// box's corner, repeated past its end: the key pictures and the hotbar's
// spell and item icons are each made at 4 times their 40 x 40 box.
TEST_F( HudTree, EveryPictureOfTheLayoutIsMadeForItsBox ) {
    InteractiveSocket *socket = Playing();
    ASSERT_NE( nullptr, socket );
    socket->hotbar[ 0 ].type = SHORTCUT_TYPE_SPELL;
    socket->hotbar[ 0 ].icon_resource_id = DefaultSpellIconResourceId();
    socket->hotbar[ 1 ].type = SHORTCUT_TYPE_ITEM;
    socket->hotbar[ 1 ].icon_resource_id = Resource( "data\\images\\icons\\apple.png" );
    // The selected slot is drawn as the alternate button but keeps its icon, so it is still
    // measured below.
    socket->selected_shortcut = 1;
    client_.Forget();
    const std::vector<HudControl> controls = NextTree();
    ASSERT_EQ( 21u, controls.size() );
    std::string wrong;
    int32_t pictures = 0;
    for ( const HudControl &c : controls ) {
        // Labels and controls without a picture (image -1) are skipped. Only the key pictures and
        // the hotbar icons are measured.
        if ( c.type == CONTROL_LABEL || c.image < 0 ) {
            continue;
        }
        pictures++;
        const std::pair<uint32_t, uint32_t> size = TestResourcePngSize( &server.manifest, c.image );
        // At 4 image pixels per reference unit, a 40 x 40 box needs a 160 x 160 picture. Any other
        // size would be drawn repeated or cut off.
        if ( size.first != 4u * (uint32_t)c.width || size.second != 4u * (uint32_t)c.height ) {
            wrong += "  resource " + std::to_string( c.image ) + ": " + std::to_string( size.first ) + " x " +
                     std::to_string( size.second ) + " in a " + std::to_string( c.width ) + " x " +
                     std::to_string( c.height ) + " box\n";
        }
    }
    EXPECT_EQ( "", wrong ) << "HUD pictures drawn repeated or cut:\n" << wrong;
    // The three key pictures plus the icons of slots 0 and 1. The empty slots and the wide labels
    // add none.
    EXPECT_EQ( 3 + 2, pictures ) << "the three key pictures and the two hotbar icons";
}

TEST_F( HudTree, AnUnchangedDisplayGoesOutOnce ) {
    InteractiveSocket *socket = Playing();
    ASSERT_NE( nullptr, socket );
    client_.Forget();
    // The first tree after joining must arrive before the display can be counted as unchanged.
    ASSERT_FALSE( NextTree().empty() );
    client_.Forget();
    client_.Pump( 10 );
    // Ten pumps with nothing changed bring no tree at all, so the change detection keeps an
    // unchanged display off the wire.
    EXPECT_EQ( 0u, Trees().size() ) << "an unchanged display was sent again";
    // ui_changed is back at 0 after the tree has gone out.
    EXPECT_EQ( 0, socket->ui_changed );

    // Something in the main hand changes the trigger lines: one tree.
    const neid_t body = socket->monster_neid;
    const entity_t *b = NeidToEcCore( &body );
    const neid_t ruby = Spawn( socket, ENTITY_TYPE_RUBY, 0.0f );
    // Linking the ruby to the body's main hand with LINK_HOLD is what makes it the held item for
    // the trigger lines.
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &body, &ruby, LINK_HOLD,
                                                 EntityGetMainHand( b ) ) );
    client_.Forget();
    client_.Pump( 10 );
    const std::vector<ReceivedMessage> trees = Trees();
    // Exactly one tree is expected: the change goes out once, and the refreshes after it find the
    // display unchanged again.
    ASSERT_EQ( 1u, trees.size() ) << "a new held item must go out once";
    const std::vector<HudControl> controls = HudControls( trees[ 0 ] );
    ASSERT_EQ( 21u, controls.size() );
    // find returning 0 means the text at control 3 starts with "ruby: ". Control 4 shows the held
    // entity's icon.
    EXPECT_EQ( 0u, controls[ 3 ].text.find( "ruby: " ) ) << controls[ 3 ].text;
    EXPECT_EQ( EntityGetIconResourceId( NeidToEcCore( &ruby ) ), controls[ 4 ].image );
}

}  // namespace
