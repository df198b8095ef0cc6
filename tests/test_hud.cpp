// HUD elements and server HUD messages: defaults, serialized forms byte for
// byte, round trips alone and in arrays, refused input, dumps, comparison and
// sizes.
#include <gtest/gtest.h>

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
#include "test_support.h"

namespace {

class HudTest : public CoreTest {};

struct Element {
    hud_element_t e;
    Element()
    {
        hud_element_tInit( &e );
        hud_element_tCreate( &e );
    }
    ~Element() { hud_element_tDestroy( &e ); }
};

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
    ASSERT_EQ( SUCCESS, MStringCopyChars( string, text ) );
}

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
    const Case cases[] = {
        { "created element is 36 bytes and an empty label", []( hud_element_t * ) {},
          []( std::vector<uint8_t> &b ) {
              PutFloat( b, 0.0f );
              PutFloat( b, 1.0f );
              PutFloat( b, 1.0f );
              for ( int i = 0; i < 4; i++ ) {
                  PutInt16( b, 0 );
              }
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
        ASSERT_EQ( SUCCESS, hud_element_tSerialize( &element.e, &bytes.array ) ) << test.name;
        std::vector<uint8_t> expected;
        test.expected( expected );
        EXPECT_EQ( expected, bytes.Bytes() ) << test.name;

        Element read;
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, hud_element_tDeserialize( &read.e, &bytes.array, &cursor, &valid ) ) << test.name;
        EXPECT_TRUE( valid ) << test.name;
        EXPECT_EQ( bytes.array.nb_elements, cursor ) << test.name;
        EXPECT_TRUE( hud_element_tIsEqual( &element.e, &read.e ) ) << test.name;
    }
    EXPECT_EQ( 36, HUD_ELEMENT_SERIALIZED_SIZE_FIXED );
}

TEST_F( HudTest, ElementTruncationsAreRefused )
{
    Element element;
    FillElement( &element.e );
    ByteArray whole;
    ASSERT_EQ( SUCCESS, hud_element_tSerialize( &element.e, &whole.array ) );
    std::vector<uint8_t> bytes = whole.Bytes();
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
    for ( const Case &test : cases ) {
        Element a;
        Element b;
        test.change( &b.e );
        EXPECT_FALSE( hud_element_tIsEqual( &a.e, &b.e ) ) << test.name;
    }
    Element a;
    EXPECT_TRUE( hud_element_tIsEqual( &a.e, &a.e ) );
    EXPECT_FALSE( hud_element_tIsEqual( &a.e, NULL ) );
}

TEST_F( HudTest, ElementCopyDumpAndSize )
{
    int64_t before = ThreadManagerGetTotalAllocatedMemory();
    {
        Element source;
        FillElement( &source.e );
        Element target;
        ASSERT_EQ( SUCCESS, hud_element_tCopy( &target.e, &source.e ) );
        EXPECT_TRUE( hud_element_tIsEqual( &target.e, &source.e ) );
        EXPECT_NE( source.e.label.text, target.e.label.text );

        EXPECT_EQ( "    color:    x0_ref:    y0_ref: width_ref: height_ref:   texture: h_alignment: v_alignment: "
                   "     type:     label:              Health",
                   Capture( [ & ]( FILE *file ) { hud_element_tDump( &source.e, 9, file ); } ) );

        EXPECT_EQ( (int32_t)sizeof( hud_element_t ) + 7, hud_element_tMemorySize( &source.e ) );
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
    for ( int32_t v : { 0, 0, -1, -1, -1, 0 } ) {
        PutInt32( expected, v );
    }
    expected.push_back( 0 );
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
    for ( int32_t v : { 4, 2, 31, 9, 555, 6 } ) {
        PutInt32( expected, v );
    }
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
    MArrayCreate( &source, (int32_t)sizeof( server_hud_message_t ), &server_hud_message_t_class_methods );
    for ( int32_t i = 0; i < 3; i++ ) {
        Message message;
        FillMessage( &message.m );
        message.m.id = 100 + i;
        ASSERT_EQ( SUCCESS, MArrayAppend( &source, &message.m ) );
    }
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, MArraySerialize( &source, &bytes.array ) );

    MArray read;
    MArrayCreate( &read, (int32_t)sizeof( server_hud_message_t ), &server_hud_message_t_class_methods );
    int32_t cursor = 0;
    bool valid = false;
    ASSERT_EQ( SUCCESS, MArrayDeserialize( &read, &bytes.array, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_TRUE( MArrayIsEqual( &source, &read ) );
    EXPECT_EQ( 102, MARRAY_AT( &read, server_hud_message_t, 2 ).id );

    // The same array cut short anywhere is refused.
    std::vector<uint8_t> whole = bytes.Bytes();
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
        std::vector<uint8_t> forged( bytes.begin(), bytes.begin() + SERVER_HUD_MESSAGE_SERIALIZED_SIZE_FIXED );
        PutInt32( forged, test.length );
        forged.push_back( 'a' );
        forged.push_back( 0 );
        ByteArray input( forged );
        Message read;
        int64_t before = ThreadManagerGetTotalAllocatedMemory();
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, server_hud_message_tDeserialize( &read.m, &input.array, &cursor, &valid ) );
        EXPECT_FALSE( valid ) << test.name;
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
    EXPECT_TRUE( server_hud_message_tIsEqual( &a.m, &b.m ) );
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
        EXPECT_EQ( (int32_t)sizeof( server_hud_message_t ), server_hud_message_tMemorySize( &empty.m ) );
        EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - before,
                   server_hud_message_tMemorySize( &source.m ) + server_hud_message_tMemorySize( &target.m ) -
                       2 * (int32_t)sizeof( server_hud_message_t ) );
    }
    EXPECT_EQ( before, ThreadManagerGetTotalAllocatedMemory() );
}

}  // namespace
