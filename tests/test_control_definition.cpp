// Control definitions: defaults, the serialized form byte for byte, refused
// input, the one-line dump, copies, comparison, sizes and the small queries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cs_control_definition.h"
#include "cs_error.h"
#include "cs_marray.h"
#include "cs_mstring.h"
#include "cs_threads.h"
#include "test_support.h"

namespace {

// The CoreTest fixture is brought up for every test. The allocation checks below compare totals
// taken inside a single test.
class ControlDefinitionTest : public CoreTest {};

// Pairs Init and Create on construction with Destroy on scope exit. Every definition in these
// tests is released, so the total allocated memory can be compared before and after.
struct Control {
    control_definition_t c;
    Control()
    {
        control_definition_tInit( &c );
        control_definition_tCreate( &c );
    }
    ~Control() { control_definition_tDestroy( &c ); }
};

// The tail of the form from range_min to the end, for the default values.
void PutDefaultTail( std::vector<uint8_t> &out )
{
    // range_min, then range_max, as 8-byte doubles; the default range is ±2147483647.
    PutDouble( out, -2147483647.0 );
    PutDouble( out, 2147483647.0 );
    // The six one-byte fields in table order: nb_decimals, has_range, enforce_numeric, enabled,
    // state_fallthrough, state_distribute. This matches FillAll's {2, 1, 1, 0, 1, 1} below, so
    // only enabled defaults to 1.
    for ( uint8_t flag : { 0, 0, 0, 1, 0, 0 } ) {
        out.push_back( flag );
    }
    // Ten 16-bit fields: x_ref, y_ref, width_ref, height_ref, spacing_x, spacing_y, then the left,
    // right, top and bottom paddings. FillAll's {10, -20, 300, 40, 3, 4, 5, 6, 7, 8} follows the
    // same order.
    for ( int16_t v : { -1, -1, -1, -1, 20, 20, 0, 0, 0, 0 } ) {
        PutInt16( out, v );
    }
    // selected_entry, selectable, scrollable, drop_zone_id, drag_target_zone_mask and
    // image_resource_id. Only the image id defaults to -1.
    for ( int32_t v : { 0, 0, 0, 0, 0, -1 } ) {
        PutInt32( out, v );
    }
    // The three colour channels, each a 4-byte float.
    PutFloat( out, 0.25f );
    PutFloat( out, 0.25f );
    PutFloat( out, 0.25f );
    // style, then id, with id defaulting to -1.
    PutInt32( out, 0 );
    PutInt32( out, -1 );
    // The horizontal and vertical alignments, one byte each.
    out.push_back( 0 );
    out.push_back( 0 );
}

// The head is 28 bytes: 4 for the type, four empty strings of 4 each, 4 for the entry count and 4
// for the element size. The tail adds 16 + 6 + 20 + 24 + 12 + 8 + 2 = 88, which gives the 116
// bytes checked below.
std::vector<uint8_t> DefaultBytes()
{
    std::vector<uint8_t> out;
    PutInt32( out, CONTROL_LABEL );
    // An empty string is written as a 32-bit zero length alone. That places text, action,
    // drag_action and drop_action at offsets 4, 8, 12 and 16.
    for ( int i = 0; i < 4; i++ ) {
        PutInt32( out, 0 );
    }
    PutInt32( out, 0 );
    // The entries header carries sizeof(MString), so the form depends on the platform.
    // ForgedInputIsRefused shows that a different size is rejected.
    PutInt32( out, (int32_t)sizeof( MString ) );
    PutDefaultTail( out );
    return out;
}

// ASSERT inside a void helper returns only from the helper. The calling test keeps running, with
// the failure recorded.
void SetText( MString *string, const char *text )
{
    ASSERT_EQ( SUCCESS, MStringCopyChars( string, text ) );
}

// Builds a temporary MString, appends it to the entries, then destroys the temporary. A failed
// ASSERT returns only from this helper.
void AddEntry( control_definition_t *control, const char *text )
{
    MString entry;
    MStringInit( &entry );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &entry, text ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &control->entries, &entry ) );
    MStringDestroy( &entry );
}

// A drop-down list with every field away from its default.
void FillAll( control_definition_t *c )
{
    c->type = CONTROL_DROPDOWNLIST;
    SetText( &c->text, "Speed" );
    SetText( &c->action, "! set_speed();" );
    SetText( &c->drag_action, "drag" );
    SetText( &c->drop_action, "drop" );
    AddEntry( c, "slow" );
    AddEntry( c, "fast" );
    c->range_min = -5.5;
    c->range_max = 12.25;
    c->nb_decimals = 2;
    c->has_range = 1;
    c->enforce_numeric = 1;
    c->enabled = 0;
    c->state_fallthrough = 1;
    c->state_distribute = 1;
    c->x_ref = 10;
    c->y_ref = -20;
    c->width_ref = 300;
    c->height_ref = 40;
    c->spacing_x = 3;
    c->spacing_y = 4;
    c->padding_left = 5;
    c->padding_right = 6;
    c->padding_top = 7;
    c->padding_bottom = 8;
    c->selected_entry = 1;
    c->selectable = 1;
    c->scrollable = 1;
    // These values show up in the dump as the hex "DZ:1f" and "DRAG:a0".
    c->drop_zone_id = 0x1f;
    c->drag_target_zone_mask = 0xa0;
    c->image_resource_id = 77;
    c->color[ 0 ] = 1.0f;
    c->color[ 1 ] = 0.5f;
    c->color[ 2 ] = 0.125f;
    c->style = 128;
    c->id = 1042;
    c->horizontal_alignment = 3;
    c->vertical_alignment = 2;
}

// Capture gives the lambda a FILE and returns everything written to it, so a dump can be compared
// as one string.
std::string DumpOf( const control_definition_t *control, int32_t indentation )
{
    return Capture( [ & ]( FILE *file ) { control_definition_tDump( control, indentation, file ); } );
}

// --- Defaults and the serialized form ---------------------------------------------------

TEST_F( ControlDefinitionTest, CreatedDefinitionHoldsTheDefaults )
{
    Control control;
    const control_definition_t &c = control.c;
    EXPECT_EQ( CONTROL_LABEL, c.type );
    EXPECT_TRUE( MStringIsEmpty( &c.text ) );
    EXPECT_EQ( 0, MArraySize( &c.entries ) );
    // Even with no entries, the array is already set up for MString elements, which is why the
    // serialized header carries this size.
    EXPECT_EQ( (int32_t)sizeof( MString ), c.entries.element_size );
    EXPECT_EQ( -2147483647.0, c.range_min );
    EXPECT_EQ( 2147483647.0, c.range_max );
    EXPECT_EQ( 1, c.enabled );
    EXPECT_EQ( -1, c.x_ref );
    EXPECT_EQ( -1, c.height_ref );
    EXPECT_EQ( 20, c.spacing_x );
    EXPECT_EQ( 20, c.spacing_y );
    EXPECT_EQ( -1, c.image_resource_id );
    EXPECT_EQ( 0.25f, c.color[ 0 ] );
    EXPECT_EQ( -1, c.id );
    EXPECT_EQ( 0, c.horizontal_alignment );
}

// CONTROL_DEFINITION_SERIALIZED_SIZE_MIN must match the 28 head bytes plus the 88 tail bytes of
// DefaultBytes.
TEST_F( ControlDefinitionTest, DefaultSerializesTo116ExactBytes )
{
    Control control;
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, control_definition_tSerialize( &control.c, &bytes.array ) );
    EXPECT_EQ( CONTROL_DEFINITION_SERIALIZED_SIZE_MIN, bytes.array.nb_elements );
    EXPECT_EQ( DefaultBytes(), bytes.Bytes() );
}

// Strings are written as their length and then their bytes. The entries are the count (2), the
// element size, and each string in order, all before range_min.
TEST_F( ControlDefinitionTest, FilledDefinitionSerializesFieldByFieldInTableOrder )
{
    Control control;
    FillAll( &control.c );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, control_definition_tSerialize( &control.c, &bytes.array ) );

    std::vector<uint8_t> expected;
    PutInt32( expected, CONTROL_DROPDOWNLIST );
    PutString( expected, "Speed" );
    PutString( expected, "! set_speed();" );
    PutString( expected, "drag" );
    PutString( expected, "drop" );
    PutInt32( expected, 2 );
    PutInt32( expected, (int32_t)sizeof( MString ) );
    PutString( expected, "slow" );
    PutString( expected, "fast" );
    PutDouble( expected, -5.5 );
    PutDouble( expected, 12.25 );
    for ( uint8_t flag : { 2, 1, 1, 0, 1, 1 } ) {
        expected.push_back( flag );
    }
    for ( int16_t v : { 10, -20, 300, 40, 3, 4, 5, 6, 7, 8 } ) {
        PutInt16( expected, v );
    }
    for ( int32_t v : { 1, 1, 1, 0x1f, 0xa0, 77 } ) {
        PutInt32( expected, v );
    }
    PutFloat( expected, 1.0f );
    PutFloat( expected, 0.5f );
    PutFloat( expected, 0.125f );
    PutInt32( expected, 128 );
    PutInt32( expected, 1042 );
    expected.push_back( 3 );
    expected.push_back( 2 );
    EXPECT_EQ( expected, bytes.Bytes() );
}

// The cursor ending at the byte count proves the read used every byte and no more. The int16
// extremes and raw UTF-8 bytes must survive unchanged.
TEST_F( ControlDefinitionTest, RoundTripsKeepEveryField )
{
    struct Case {
        const char *name;
        std::function<void( control_definition_t * )> fill;
    };
    const Case cases[] = {
        { "default definition", []( control_definition_t * ) {} },
        { "every field changed", FillAll },
        { "stack kind with negative sizes", []( control_definition_t *c ) {
              c->type = CONTROL_STACK_FREE;
              c->width_ref = -32768;
              c->padding_top = 32767;
          } },
        { "text with non-ASCII bytes", []( control_definition_t *c ) { SetText( &c->text, "Grüße \xe2\x9c\x93" ); } },
    };
    for ( const Case &test : cases ) {
        Control source;
        test.fill( &source.c );
        ByteArray bytes;
        ASSERT_EQ( SUCCESS, control_definition_tSerialize( &source.c, &bytes.array ) ) << test.name;
        Control read;
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, control_definition_tDeserialize( &read.c, &bytes.array, &cursor, &valid ) ) << test.name;
        EXPECT_TRUE( valid ) << test.name;
        EXPECT_EQ( bytes.array.nb_elements, cursor ) << test.name;
        EXPECT_TRUE( control_definition_tIsEqual( &source.c, &read.c ) ) << test.name;
    }
}

// Every prefix, from 0 bytes up to one short of the whole, is rejected through valid, while the
// call itself still returns SUCCESS. The cursor must never move past the bytes it was given.
TEST_F( ControlDefinitionTest, EveryTruncationIsRefused )
{
    Control source;
    FillAll( &source.c );
    ByteArray whole;
    ASSERT_EQ( SUCCESS, control_definition_tSerialize( &source.c, &whole.array ) );
    std::vector<uint8_t> bytes = whole.Bytes();
    for ( size_t length = 0; length < bytes.size(); length++ ) {
        ByteArray cut( std::vector<uint8_t>( bytes.begin(), bytes.begin() + length ) );
        Control read;
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, control_definition_tDeserialize( &read.c, &cut.array, &cursor, &valid ) );
        EXPECT_FALSE( valid ) << "cut at " << length;
        EXPECT_LE( cursor, (int32_t)length );
    }
}

// Integers are little-endian, so byte 3 holds the sign of the type. Byte 7 holds the sign of the
// text length, and byte 22 alone turns the entry count into 0x100000.
TEST_F( ControlDefinitionTest, ForgedInputIsRefused )
{
    struct Case {
        const char *name;
        std::function<void( std::vector<uint8_t> & )> forge;
    };
    // Offsets in the default form: type 0, strings 4..19, entries count 20,
    // entries element size 24.
    const Case cases[] = {
        { "kind 0 is neither stack nor widget", []( std::vector<uint8_t> &b ) { b[ 0 ] = 0; } },
        { "kind 4 between the ranges", []( std::vector<uint8_t> &b ) { b[ 0 ] = 4; } },
        { "kind 29 past the widgets", []( std::vector<uint8_t> &b ) { b[ 0 ] = 29; } },
        { "negative kind", []( std::vector<uint8_t> &b ) { b[ 3 ] = 0x80; } },
        { "negative text length", []( std::vector<uint8_t> &b ) { b[ 7 ] = 0xff; } },
        { "text longer than the input", []( std::vector<uint8_t> &b ) { b[ 4 ] = 200; } },
        { "entry count beyond the bytes left", []( std::vector<uint8_t> &b ) { b[ 22 ] = 0x10; } },
        { "entry count negative", []( std::vector<uint8_t> &b ) { b[ 23 ] = 0xff; } },
        { "entry element size of another platform", []( std::vector<uint8_t> &b ) { b[ 24 ] = 12; } },
        { "one byte missing at the end", []( std::vector<uint8_t> &b ) { b.pop_back(); } },
    };
    // Each case starts from a fresh default form, so only one field is wrong at a time. Valid
    // kinds are 1 to 3 and 20 to 28, as EveryKindIsReadBack shows.
    for ( const Case &test : cases ) {
        std::vector<uint8_t> forged = DefaultBytes();
        test.forge( forged );
        ByteArray bytes( forged );
        Control read;
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, control_definition_tDeserialize( &read.c, &bytes.array, &cursor, &valid ) ) << test.name;
        EXPECT_FALSE( valid ) << test.name;
    }
}

// Empty entries need at least their 4-byte length, so the count must be checked against the bytes
// left before anything is allocated. With 88 bytes left, 23 entries need 92 and 60 entries need
// 240. Either way the total allocated must not change.
TEST_F( ControlDefinitionTest, EntryCountsTheInputCannotHoldAllocateNothing )
{
    struct Case {
        const char *name;
        int32_t count;
    };
    // The default form leaves 88 bytes after the entries header: room for at
    // most 22 empty entries.
    const Case cases[] = {
        { "largest count there is", INT32_MAX },
        { "one byte per entry would fit, four do not", 60 },
        { "one entry more than four bytes each allow", 23 },
    };
    for ( const Case &test : cases ) {
        std::vector<uint8_t> forged = DefaultBytes();
        for ( int i = 0; i < 4; i++ ) {
            // Writes the count over bytes 20 to 23, lowest byte first.
            forged[ 20 + i ] = (uint8_t)( (uint32_t)test.count >> ( 8 * i ) );
        }
        ByteArray bytes( forged );
        Control read;
        int64_t before = ThreadManagerGetTotalAllocatedMemory();
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, control_definition_tDeserialize( &read.c, &bytes.array, &cursor, &valid ) ) << test.name;
        EXPECT_FALSE( valid ) << test.name;
        EXPECT_EQ( before, ThreadManagerGetTotalAllocatedMemory() ) << test.name;
    }
}

// valid is an in-and-out flag. Passed in as false, it stops the read from starting: the cursor
// stays 0 and no field is overwritten.
TEST_F( ControlDefinitionTest, ReadAfterAFailedReadChangesNothing )
{
    ByteArray bytes( DefaultBytes() );
    Control read;
    read.c.id = 5;
    int32_t cursor = 0;
    bool valid = false;
    ASSERT_EQ( SUCCESS, control_definition_tDeserialize( &read.c, &bytes.array, &cursor, &valid ) );
    EXPECT_FALSE( valid );
    EXPECT_EQ( 0, cursor );
    EXPECT_EQ( 5, read.c.id );
}

// Covers each valid kind: the three stacks 1 to 3 and the widgets 20 to 28.
TEST_F( ControlDefinitionTest, EveryKindIsReadBack )
{
    for ( int32_t type : { 1, 2, 3, 20, 21, 22, 23, 24, 25, 26, 27, 28 } ) {
        Control source;
        source.c.type = type;
        ByteArray bytes;
        ASSERT_EQ( SUCCESS, control_definition_tSerialize( &source.c, &bytes.array ) );
        Control read;
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, control_definition_tDeserialize( &read.c, &bytes.array, &cursor, &valid ) );
        EXPECT_TRUE( valid ) << type;
        EXPECT_EQ( type, read.c.type );
    }
}

// --- Dumps --------------------------------------------------------------------------------

TEST_F( ControlDefinitionTest, DefaultDumpIsOneExactLine )
{
    // Kind names are padded to six characters. The four strings are quoted in table order,
    // "non-num" marks enforce_numeric 0, and the entries would follow "I.e.:".
    Control control;
    EXPECT_EQ( "LABEL  id -1 ( -1, -1 ) + ( -1 x -1 ) FLAGS 0-0 DZ:0 DRAG:0 ENA ST:__ TXT  -1 RGB 0.25, 0.25, "
               "0.25 ALIGN 0, 0 '' '' '' '' non-num I.e.:",
               DumpOf( &control.c, 0 ) );
}

// Indentation 4 adds four leading spaces. Colours print with two decimals, so 0.125 reads 0.12,
// and range bounds print with six. "DIS" and "ST:FD" reflect enabled 0 and the two state flags,
// and entries are quoted and comma-separated.
TEST_F( ControlDefinitionTest, DumpsOfBuiltControls )
{
    struct Case {
        const char *name;
        std::function<void( control_definition_t * )> fill;
        int32_t indentation;
        std::string expected;
    };
    const Case cases[] = {
        { "every field, numeric with a range, two entries", FillAll, 4,
          "    DROPDN id  1042 ( 10, -20 ) + ( 300 x 40 ) FLAGS 1-1 DZ:1f DRAG:a0 DIS ST:FD TXT  77 RGB 1.00, 0.50, "
          "0.12 ALIGN 3, 2 'Speed' '! set_speed();' 'drag' 'drop' num .2 range -5.500000 _ 12.250000 I.e.:'slow', "
          "'fast'" },
        { "numeric without a range", []( control_definition_t *c ) {
              c->type = CONTROL_TEXTEDIT;
              c->enforce_numeric = 1;
              c->nb_decimals = 3;
              c->id = 7;
          }, 0,
          "TXTEDT id  7 ( -1, -1 ) + ( -1 x -1 ) FLAGS 0-0 DZ:0 DRAG:0 ENA ST:__ TXT  -1 RGB 0.25, 0.25, 0.25 ALIGN "
          "0, 0 '' '' '' '' num .3 no range I.e.:" },
        { "unknown kind dumps as UNKNWN", []( control_definition_t *c ) { c->type = 99; }, 0,
          "UNKNWN id -1 ( -1, -1 ) + ( -1 x -1 ) FLAGS 0-0 DZ:0 DRAG:0 ENA ST:__ TXT  -1 RGB 0.25, 0.25, 0.25 ALIGN "
          "0, 0 '' '' '' '' non-num I.e.:" },
        { "negative zone mask prints as hex", []( control_definition_t *c ) {
              c->type = CONTROL_STACK_HORIZONTAL;
              SetText( &c->drag_action, "d" );
              // -1 prints as ffffffff, the unsigned hex of all 32 bits.
              c->drag_target_zone_mask = -1;
          }, 0,
          "STACKH id -1 ( -1, -1 ) + ( -1 x -1 ) FLAGS 0-0 DZ:0 DRAG:ffffffff ENA ST:__ TXT  -1 RGB 0.25, 0.25, 0.25 "
          "ALIGN 0, 0 '' '' 'd' '' non-num I.e.:" },
    };
    for ( const Case &test : cases ) {
        Control control;
        test.fill( &control.c );
        EXPECT_EQ( test.expected, DumpOf( &control.c, test.indentation ) ) << test.name;
    }
}

// 20000 characters must appear whole and quoted, so a long text is not cut to a fixed-size buffer.
TEST_F( ControlDefinitionTest, DumpOfATextLongerThanTheFormatBufferSucceeds )
{
    Control control;
    std::string long_text( 20000, 'x' );
    SetText( &control.c.text, long_text.c_str() );
    std::string dump = DumpOf( &control.c, 0 );
    EXPECT_NE( std::string::npos, dump.find( "'" + long_text + "'" ) );
}

// --- Copies, comparison, sizes --------------------------------------------------------------

TEST_F( ControlDefinitionTest, CopyIsDeepAndEqual )
{
    Control source;
    FillAll( &source.c );
    Control target;
    SetText( &target.c.text, "to be replaced" );
    AddEntry( &target.c, "old" );
    ASSERT_EQ( SUCCESS, control_definition_tCopy( &target.c, &source.c ) );
    EXPECT_TRUE( control_definition_tIsEqual( &target.c, &source.c ) );
    EXPECT_NE( source.c.text.text, target.c.text.text );
    SetText( &source.c.text, "changed" );
    EXPECT_STREQ( "Speed", MStringText( &target.c.text ) );
}

// Each case moves one field off its default. The comparison is checked in both orders, so a field
// compared on one side only would still fail.
TEST_F( ControlDefinitionTest, EachFieldTakesPartInEquality )
{
    struct Case {
        const char *name;
        std::function<void( control_definition_t * )> change;
    };
    const Case cases[] = {
        { "type", []( control_definition_t *c ) { c->type = CONTROL_BUTTON; } },
        { "text", []( control_definition_t *c ) { SetText( &c->text, "a" ); } },
        { "action", []( control_definition_t *c ) { SetText( &c->action, "a" ); } },
        { "drag_action", []( control_definition_t *c ) { SetText( &c->drag_action, "a" ); } },
        { "drop_action", []( control_definition_t *c ) { SetText( &c->drop_action, "a" ); } },
        { "entries", []( control_definition_t *c ) { AddEntry( c, "a" ); } },
        { "range_min", []( control_definition_t *c ) { c->range_min = 0; } },
        { "range_max", []( control_definition_t *c ) { c->range_max = 0; } },
        { "nb_decimals", []( control_definition_t *c ) { c->nb_decimals = 1; } },
        { "has_range", []( control_definition_t *c ) { c->has_range = 1; } },
        { "enforce_numeric", []( control_definition_t *c ) { c->enforce_numeric = 1; } },
        { "enabled", []( control_definition_t *c ) { c->enabled = 0; } },
        { "state_fallthrough", []( control_definition_t *c ) { c->state_fallthrough = 1; } },
        { "state_distribute", []( control_definition_t *c ) { c->state_distribute = 1; } },
        { "x_ref", []( control_definition_t *c ) { c->x_ref = 0; } },
        { "y_ref", []( control_definition_t *c ) { c->y_ref = 0; } },
        { "width_ref", []( control_definition_t *c ) { c->width_ref = 0; } },
        { "height_ref", []( control_definition_t *c ) { c->height_ref = 0; } },
        { "spacing_x", []( control_definition_t *c ) { c->spacing_x = 0; } },
        { "spacing_y", []( control_definition_t *c ) { c->spacing_y = 0; } },
        { "padding_left", []( control_definition_t *c ) { c->padding_left = 1; } },
        { "padding_right", []( control_definition_t *c ) { c->padding_right = 1; } },
        { "padding_top", []( control_definition_t *c ) { c->padding_top = 1; } },
        { "padding_bottom", []( control_definition_t *c ) { c->padding_bottom = 1; } },
        { "selected_entry", []( control_definition_t *c ) { c->selected_entry = 1; } },
        { "selectable", []( control_definition_t *c ) { c->selectable = 1; } },
        { "scrollable", []( control_definition_t *c ) { c->scrollable = 1; } },
        { "drop_zone_id", []( control_definition_t *c ) { c->drop_zone_id = 1; } },
        { "drag_target_zone_mask", []( control_definition_t *c ) { c->drag_target_zone_mask = 1; } },
        { "image_resource_id", []( control_definition_t *c ) { c->image_resource_id = 0; } },
        { "color red", []( control_definition_t *c ) { c->color[ 0 ] = 1; } },
        { "color green", []( control_definition_t *c ) { c->color[ 1 ] = 1; } },
        { "color blue", []( control_definition_t *c ) { c->color[ 2 ] = 1; } },
        { "style", []( control_definition_t *c ) { c->style = 1; } },
        { "id", []( control_definition_t *c ) { c->id = 0; } },
        { "horizontal_alignment", []( control_definition_t *c ) { c->horizontal_alignment = 3; } },
        { "vertical_alignment", []( control_definition_t *c ) { c->vertical_alignment = 3; } },
    };
    for ( const Case &test : cases ) {
        Control a;
        Control b;
        test.change( &b.c );
        EXPECT_FALSE( control_definition_tIsEqual( &a.c, &b.c ) ) << test.name;
        EXPECT_FALSE( control_definition_tIsEqual( &b.c, &a.c ) ) << test.name;
    }
    Control a;
    EXPECT_TRUE( control_definition_tIsEqual( &a.c, &a.c ) );
    // A null second definition compares as unequal rather than as a match.
    EXPECT_FALSE( control_definition_tIsEqual( &a.c, NULL ) );
    // Bit-for-bit colours: -0 and 0 serialize differently, so they differ.
    Control z1;
    Control z2;
    z1.c.color[ 0 ] = 0.0f;
    z2.c.color[ 0 ] = -0.0f;
    EXPECT_FALSE( control_definition_tIsEqual( &z1.c, &z2.c ) );
}

// MemorySize is sizeof the struct plus the heap bytes, which is the increase in the allocation
// total. Destroying the definition must return that total to its starting value.
TEST_F( ControlDefinitionTest, MemorySizeCountsExactlyTheHeapBytes )
{
    int64_t before = ThreadManagerGetTotalAllocatedMemory();
    {
        Control control;
        EXPECT_EQ( (int32_t)sizeof( control_definition_t ), control_definition_tMemorySize( &control.c ) );
        FillAll( &control.c );
        EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - before,
                   control_definition_tMemorySize( &control.c ) - (int32_t)sizeof( control_definition_t ) );
    }
    EXPECT_EQ( before, ThreadManagerGetTotalAllocatedMemory() );
}

// --- Setters and queries -----------------------------------------------------------------------

TEST_F( ControlDefinitionTest, EmptyRestoresDefaultsAndKeepsStorage )
{
    Control control;
    FillAll( &control.c );
    const char *text_buffer = control.c.text.text;
    int32_t entries_capacity = control.c.entries.nb_elements_max;
    ControlDefinitionEmpty( &control.c );
    Control fresh;
    EXPECT_TRUE( control_definition_tIsEqual( &fresh.c, &control.c ) );
    EXPECT_EQ( text_buffer, control.c.text.text );
    EXPECT_EQ( entries_capacity, control.c.entries.nb_elements_max );
}

// The arguments are action, drag action, drop action, drag mask and drop zone. A null command
// leaves its field empty even when it held text before.
TEST_F( ControlDefinitionTest, SetActionsCopiesAndNullEmpties )
{
    Control control;
    SetText( &control.c.drop_action, "old drop" );
    MString action;
    MStringInit( &action );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &action, "! go();" ) );
    ASSERT_EQ( SUCCESS, ControlDefinitionSetActions( &control.c, &action, MSTRING_LITERAL( "drag it" ), NULL, 6, 0 ) );
    MStringDestroy( &action );
    EXPECT_STREQ( "! go();", MStringText( &control.c.action ) );
    EXPECT_STREQ( "drag it", MStringText( &control.c.drag_action ) );
    EXPECT_TRUE( MStringIsEmpty( &control.c.drop_action ) );
    EXPECT_EQ( 6, control.c.drag_target_zone_mask );
    EXPECT_EQ( 0, control.c.drop_zone_id );
}

// A nonzero drag mask needs a drag command and a nonzero drop zone needs a drop command. Commands
// whose bits are zero are accepted.
TEST_F( ControlDefinitionTest, DragDropValidity )
{
    struct Case {
        const char *name;
        int32_t mask;
        const char *drag;
        int32_t zone;
        const char *drop;
        bool valid;
    };
    const Case cases[] = {
        { "nothing set", 0, "", 0, "", true },
        { "drag mask with its command", 1, "d", 0, "", true },
        { "drag mask without a command", 1, "", 0, "", false },
        { "drop zone with its command", 0, "", 2, "p", true },
        { "drop zone without a command", 0, "", 2, "", false },
        { "commands without bits are harmless", 0, "d", 0, "p", true },
    };
    for ( const Case &test : cases ) {
        Control control;
        SetText( &control.c.drag_action, test.drag );
        SetText( &control.c.drop_action, test.drop );
        control.c.drag_target_zone_mask = test.mask;
        control.c.drop_zone_id = test.zone;
        EXPECT_EQ( test.valid, ControlDefinitionDragDropIsValid( &control.c ) ) << test.name;
    }
}

// Sweeps -1 to 30: a stack is any type from 1 to 3 and a widget any type from 20 to 28; 0, 4 to 19
// and 29 and up are neither.
TEST_F( ControlDefinitionTest, IsStackOnlyForTheThreeStackKinds )
{
    for ( int32_t type = -1; type <= 30; type++ ) {
        Control control;
        control.c.type = type;
        bool stack = type >= 1 && type <= 3;
        EXPECT_EQ( stack, ControlIsStack( &control.c ) ) << type;
        EXPECT_EQ( stack, ControlStackTypeIsValid( type ) ) << type;
        EXPECT_EQ( type >= 20 && type <= 28, ControlWidgetTypeIsValid( type ) ) << type;
    }
}

// Inner width is width_ref minus both paddings, in 16 bits, so 500 - 30 - 30 = 440. A scrollable
// control takes 32 more, giving 408. -32768 - 1 wraps to 32767.
TEST_F( ControlDefinitionTest, InnerWidth )
{
    struct Case {
        const char *name;
        int16_t width;
        int16_t left;
        int16_t right;
        int32_t scrollable;
        int16_t expected;
    };
    const Case cases[] = {
        { "scrollable stack leaves room for the bar", 500, 30, 30, 1, 408 },
        { "plain stack", 500, 30, 30, 0, 440 },
        { "unset width stays 16-bit arithmetic", -1, 0, 0, 0, -1 },
        { "wraps in 16 bits", -32768, 1, 0, 0, 32767 },
    };
    for ( const Case &test : cases ) {
        Control control;
        control.c.width_ref = test.width;
        control.c.padding_left = test.left;
        control.c.padding_right = test.right;
        control.c.scrollable = test.scrollable;
        EXPECT_EQ( test.expected, ControlGetInnerWidth( &control.c ) ) << test.name;
    }
}

// Names are padded to six characters ("IMAGE ", "LINE  "), and any type outside the known kinds
// gives "UNKNWN".
TEST_F( ControlDefinitionTest, DumpNamesOfEveryKind )
{
    const struct {
        int32_t type;
        const char *name;
    } cases[] = {
        { 1, "STACKV" }, { 2, "STACKH" }, { 3, "STACKF" }, { 20, "IMAGE " }, { 21, "LABEL " },
        { 22, "BUTTON" }, { 23, "IMGBUT" }, { 24, "IMGBTA" }, { 25, "TXTEDT" }, { 26, "DROPDN" },
        { 27, "CHECKB" }, { 28, "LINE  " }, { 0, "UNKNWN" }, { 19, "UNKNWN" },
    };
    for ( const auto &test : cases ) {
        EXPECT_STREQ( test.name, ControlTypeDumpName( test.type ) ) << test.type;
    }
}

// This test has no fixture, so it brings the core up itself. The threadsafe style runs the death
// statement in a fresh run of the test binary.
TEST( ControlDefinitionDeathTest, EmptyingALiteralTextIsABug )
{
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    TestCoreUp();
    Control control;
    // What a literal record looks like to the writers: size_max -1.
    control.c.text.size_max = -1;
    EXPECT_DEATH( ControlDefinitionEmpty( &control.c ), "MSTRING_IS_NOT_LITERAL" );
    // Resets the text so that Control's destructor is not given the marked record.
    MStringInit( &control.c.text );
}

}  // namespace
