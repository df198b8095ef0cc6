// The geometry instructions of spells: current coordinates made from the
// active entity, read back as angles and coordinates, and the active
// entity's name in the message.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "s_active_context.h"
#include "s_sentient_instruction_set.h"
#include "s_vm_geometry.h"
#include "s_vm_sentient.h"
#include "test_spell_support.h"

namespace {

// Entity type numbers handed to Spawn and SpawnIn. The last refusal test expects the name of type
// 9 to read "wolf" in the message.
#define TYPE_BOX 4
#define TYPE_WOLF 9

// Spell tests on the caster of SpellWorld. The helpers build a selection by hand, read the
// getters' locals back, check the one element that the position instructions leave, and clear
// threads between the rows of a loop.
class GeometryInstructions : public SpellWorld {
  protected:
    // Puts a relative-position element with the end offset into the thread's
    // selection, on a handle of the caster.
    void SelectVector( vm_thread_context_sentient_t *thread, float x, float y, float z ) {
        const neid_t caster = Caster();
        selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_RELATIVE_POSITION );
        // The handle is taken by the caster on itself, so the element measures the end offset from
        // the caster's own position.
        ASSERT_EQ( SUCCESS, InsertEntityHandle( &caster, &caster, &item.entity_handle ) );
        // A shift of 1 with the end offset set is what the getters read back. In AnglesOfVectors
        // the x, y and z locals come out equal to this offset.
        item.shift = 1.0f;
        item.end_offset[ 0 ] = x;
        item.end_offset[ 1 ] = y;
        item.end_offset[ 2 ] = z;
        ASSERT_EQ( SUCCESS, MArrayAppend( &thread->selected_items, &item ) );
    }

    // Lets a loop start each row on a new thread. Every thread's selection is emptied, with the
    // caster as owner, before all of the caster's threads are aborted.
    void EndThreads() {
        const neid_t caster = Caster();
        // Threads and Body are read on each pass. The count and the thread list belong to the
        // fixture's socket body.
        for ( int32_t i = 0; i < Threads( socket_ ); i++ ) {
            SelectionEmpty2( &caster,
                             &MARRAY_AT( &Body( socket_ )->thread_pointers, vm_thread_context_sentient_t *, i )
                                  ->selected_items );
        }
        // An ASSERT here only returns from this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the row.
        ASSERT_EQ( SUCCESS, EntityAbortAllThreads( &caster ) );
    }

    // The five getters into locals 0 .. 4: x, y, z, pitch, yaw.
    static constexpr const char *kRead =
        "x : float = 7.0; y : float = 7.0; z : float = 7.0; p : float = 7.0; w : float = 7.0; ";
    // Every local starts at 7.0, so a getter that did not write is visible. The wait of 1000 ticks
    // keeps the thread alive after the run, so its locals and selection can still be read.
    static constexpr const char *kGet = "get x( x ); get y( y ); get z( z ); get pitch( p ); get yaw( w ); "
                                        "wait ticks( 1000 )";

    // Reads local i of the thread as a float.
    float F( const vm_thread_context_sentient_t *t, int32_t i ) {
        const MVariant *v = Local( t, i );
        // An EXPECT rather than an ASSERT: a wrong type is reported, but the value is still
        // returned.
        EXPECT_EQ( MTYPE_FLOAT, v->type );
        return v->value.as_float;
    }

    // The single element of the selection after one of the position
    // instructions: kind 4 on the reference, active, offsets 0, shift 1.
    void ExpectCurrentCoordinates( const vm_thread_context_sentient_t *t, const neid_t &reference ) {
        // Each position instruction replaces the whole selection with exactly one element.
        ASSERT_EQ( 1, MArraySize( &t->selected_items ) );
        // For this single-element selection, active_item is expected to be 1.
        EXPECT_EQ( 1, t->active_item );
        const selected_item_t &item = MARRAY_AT( &t->selected_items, selected_item_t, 0 );
        EXPECT_EQ( SELECTED_ITEM_TYPE_RELATIVE_POSITION, item.selected_item_type );
        const neid_t caster = Caster();
        // The handle is resolved through the caster, who owns the thread's handles. It is then
        // compared field by field, because neid_t has no equality operator here.
        const neid_t named = EntityGetEntityFromHandle( &caster, item.entity_handle );
        EXPECT_TRUE( named.chunk == reference.chunk && named.entity_idx == reference.entity_idx &&
                     named.list == reference.list )
            << "the element is not tied to its reference entity";
        EXPECT_EQ( 1.0f, item.shift );
        for ( int a = 0; a < 3; a++ ) {
            EXPECT_EQ( 0.0f, item.base_offset[ a ] );
            EXPECT_EQ( 0.0f, item.offset[ a ] );
        }
        // No expansion is left on the new element.
        EXPECT_EQ( EXPANSION_TYPE_NONE, item.expansion.expansion_type );
    }
};

// Every opcode from 179 to 187, nine rows, must have a real handler and not the not-available
// placeholder.
TEST( GeometryRows, EveryGeometryRowIsReal ) {
    vm_handler_table_t table;
    VmHandlerTableInit( &table );
    ASSERT_EQ( SUCCESS, SentientHandlerTableCreate( &table ) );
    // The table is built fresh by SentientHandlerTableCreate and destroyed at the end, so no world
    // is needed.
    for ( int32_t op = 179; op <= 187; op++ ) {
        EXPECT_NE( &vmSentientNotAvailable, table.entries[ op ].handler ) << "opcode " << op;
    }
    VmHandlerTableDestroy( &table );
}

// The caster is the spell's own entity here, so the element points from the caster to itself and
// every coordinate is zero. The pitch row shows that a zero vector gives a pitch of 0, with no
// division by a zero length.
TEST_F( GeometryInstructions, TheCasterItselfIsAtZero ) {
    vm_thread_context_sentient_t *t = nullptr;
    const std::string line = std::string( kRead ) + "get position; " + kGet;
    EXPECT_EQ( "", Spell( line.c_str(), { Caster() }, &t ) );
    ASSERT_NE( nullptr, t );
    ExpectCurrentCoordinates( t, Caster() );
    EXPECT_EQ( 0.0f, F( t, 0 ) );
    EXPECT_EQ( 0.0f, F( t, 1 ) );
    EXPECT_EQ( 0.0f, F( t, 2 ) );
    EXPECT_EQ( 0.0f, F( t, 3 ) ) << "pitch of the zero vector";
    // The yaw rows in AnglesOfVectors fit yaw = atan2(-x, -z) in degrees. Here both arguments are
    // negated zeros.
    EXPECT_EQ( -180.0f, F( t, 4 ) ) << "atan2( -0, -0 ) is -pi";
}

// The rows fit pitch = atan2(y, sqrt(x*x + z*z)) and yaw = atan2(-x, -z) in degrees. For (3, 4,
// 0), the horizontal length is 3 and atan2(4, 3) is 53.130102; atan2(-3, -0) is -90.
TEST_F( GeometryInstructions, AnglesOfVectors ) {
    struct Row {
        float x, y, z;
        float pitch, yaw;
        const char *fault;
    } rows[] = {
        { 1, 0, 0, 0, -90, "+x is yaw -90" },
        { -1, 0, 0, 0, 90, "-x is yaw 90" },
        { 0, 0, -1, 0, 0, "forward is yaw 0, pitch 0" },
        { 0, 0, 1, 0, -180, "backward: the negated zero x makes it -180" },
        { 0, 1, 0, 90, -180, "straight up is pitch 90" },
        { 0, -2, 0, -90, -180, "straight down is pitch -90" },
        { 3, 4, 0, 53.130102f, -90, "pitch from the horizontal length" },
    };
    for ( const Row &row : rows ) {
        // Each row gets a fresh typed thread. Its selection is filled before RunThread, so the
        // getters see the vector on their first instruction.
        vm_thread_context_sentient_t *t = Typed( ( std::string( kRead ) + kGet ).c_str() );
        ASSERT_NE( nullptr, t );
        SelectVector( t, row.x, row.y, row.z );
        EXPECT_EQ( "", RunThread( t ) ) << row.fault;
        EXPECT_EQ( row.x, F( t, 0 ) ) << row.fault;
        EXPECT_EQ( row.y, F( t, 1 ) ) << row.fault;
        EXPECT_EQ( row.z, F( t, 2 ) ) << row.fault;
        // Pitch and yaw are compared within 1e-4 because they come from trigonometry. The
        // coordinates are compared exactly, since they are the stored offset.
        EXPECT_NEAR( row.pitch, F( t, 3 ), 1e-4 ) << row.fault;
        EXPECT_NEAR( row.yaw, F( t, 4 ), 1e-4 ) << row.fault;
        // Ends the row's thread and empties its selection, so the next row's Typed starts alone.
        ASSERT_NO_FATAL_FAILURE( EndThreads() );
    }
}

// A target in the neighbouring chunk must be measured across the chunk border, not by in-chunk
// positions alone.
TEST_F( GeometryInstructions, PositionsAcrossChunks ) {
    // The caster at 15.5 in its chunk, the target at 0.5 in the next chunk
    // along x: one block apart.
    const neid_t caster = Caster();
    // The expected x of 1 is 16 + 0.5 - 15.5, a chunk being 16 blocks wide along x here.
    E( caster )->position[ 0 ] = 15.5f;
    const ucid_t u = caster.chunk->ucid;
    // The next chunk along x; y, z and the last field are copied or zeroed.
    const ucid_t next = { (int16_t)( u.cx + 1 ), u.cy, u.cz, 0 };
    ActiveContext *context = socket_->active_context_p;
    // A negative index means that the chunk lies outside the active context, so the test stops.
    const int32_t cell = ActiveContextCellIndex( context, &next );
    ASSERT_GE( cell, 0 );
    Chunk3d *chunk = context->chunks[ cell ];
    ASSERT_NE( nullptr, chunk ) << "the next chunk is loaded around the player";
    // Two blocks above the caster at the same z, so the expected y is 2 and z is 0.
    const neid_t target = SpawnIn( chunk, TYPE_BOX, 0.5f, E( caster )->position[ 1 ] + 2.0f, E( caster )->position[ 2 ] );
    vm_thread_context_sentient_t *t = nullptr;
    const std::string line = std::string( kRead ) + "get position; " + kGet;
    EXPECT_EQ( "", Spell( line.c_str(), { target }, &t ) );
    // The element is tied to the caster, while the values read back are the target minus the
    // caster: (1, 2, 0).
    ExpectCurrentCoordinates( t, caster );
    EXPECT_EQ( 1.0f, F( t, 0 ) );
    EXPECT_EQ( 2.0f, F( t, 1 ) );
    EXPECT_EQ( 0.0f, F( t, 2 ) );
}

// orientation[0] turns the body about y, and head_tilt changes only the head's vector. The chest's
// forward vector is -z at angle 0, and -x after a quarter turn.
TEST_F( GeometryInstructions, InFrontOfChestAndHead ) {
    const neid_t box = Spawn( TYPE_BOX, 1.0f );
    struct Row {
        const char *instruction;
        float angle;  // about y, degrees
        float tilt;
        float x, y, z;
        const char *fault;
    } rows[] = {
        { "get in front chest", 0, 0, 0, 0, -1, "identity: forward is -z" },
        { "get in front head", 0, 0, 0, 0, -1, "no tilt: the chest's vector" },
        { "get in front head", 0, 90, 0, 1, 0, "tilt 90: straight up" },
        { "get in front chest", 0, 90, 0, 0, -1, "the chest ignores the tilt" },
        { "get in front chest", 90, 0, -1, 0, 0, "a quarter turn about y: -x" },
    };
    for ( const Row &row : rows ) {
        // The box is shared by all rows, so both angles are written on every row to keep one row's
        // tilt out of the next.
        E( box )->orientation[ 0 ] = row.angle;
        E( box )->head_tilt = row.tilt;
        vm_thread_context_sentient_t *t = nullptr;
        const std::string line = std::string( kRead ) + row.instruction + "; " + kGet;
        EXPECT_EQ( "", Spell( line.c_str(), { box }, &t ) ) << row.fault;
        // Stops the row before the locals are read if the selection does not have the expected
        // single element.
        ASSERT_NO_FATAL_FAILURE( ExpectCurrentCoordinates( t, box ) );
        // A tolerance of 1e-6, because the cosine of 90 degrees in floats is not exactly zero.
        EXPECT_NEAR( row.x, F( t, 0 ), 1e-6 ) << row.fault;
        EXPECT_NEAR( row.y, F( t, 1 ), 1e-6 ) << row.fault;
        EXPECT_NEAR( row.z, F( t, 2 ), 1e-6 ) << row.fault;
        ASSERT_NO_FATAL_FAILURE( EndThreads() );
    }
}

TEST_F( GeometryInstructions, RefusalsLeaveTheSelectionAndTheMessage ) {
    // A getter on a block, or with nothing selected.
    vm_thread_context_sentient_t *t = Typed( "x : float = 7.0; get x( x )" );
    ASSERT_NE( nullptr, t );
    // A terrain element in the caster's chunk; it has no entity handle, so no cleanup of handles
    // is needed.
    selected_item_t block = SelectedItemMake( SELECTED_ITEM_TYPE_TERRAIN );
    block.ucid = Caster().chunk->ucid;
    ASSERT_EQ( SUCCESS, MArrayAppend( &t->selected_items, &block ) );
    // A getter needs a relative position as the first selected item. Anything else stops the spell
    // with the instruction's name in the text.
    EXPECT_EQ( "Error in 'get x': the first selected item is not a relative position.\nSpell stopped.\n",
               RunThread( t ) );
    // With nothing selected, the same message comes back.
    EXPECT_EQ( "Error in 'get yaw': the first selected item is not a relative position.\nSpell stopped.\n",
               Spell( "w : float = 7.0; get yaw( w )" ) );

    // A position instruction without an active entity leaves a block selected.
    t = Typed( "allow_errors( always ); get position; get in front chest; get in front head; wait ticks( 1000 )" );
    ASSERT_NE( nullptr, t );
    ASSERT_EQ( SUCCESS, MArrayAppend( &t->selected_items, &block ) );
    EXPECT_EQ( "", RunThread( t ) );
    // None of the three failing instructions replaced or added an element.
    ASSERT_EQ( 1, MArraySize( &t->selected_items ) );
    EXPECT_EQ( SELECTED_ITEM_TYPE_TERRAIN, MARRAY_AT( &t->selected_items, selected_item_t, 0 ).selected_item_type );
    ASSERT_NO_FATAL_FAILURE( EndThreads() );
    // Without allow_errors, a position instruction with no active entity stops the spell.
    EXPECT_EQ( "Error in 'get position': no active entity.\nSpell stopped.\n", Spell( "get position" ) );
    EXPECT_EQ( "Error in 'get in front head': no active entity.\nSpell stopped.\n", Spell( "get in front head" ) );

    // "msgo": nothing selected leaves the message; a wolf adds its name.
    EXPECT_EQ( "Error in 'msgo': no active entity.\nSpell stopped.\n", Spell( "msgo" ) );
    // Under allow_errors, a failing msgo leaves the text already in the message untouched.
    EXPECT_EQ( "before ", Spell( "message text( \"before \" ); allow_errors( always ); msgo; show message" ) );
    const neid_t wolf = Spawn( TYPE_WOLF, 1.0f );
    // With the wolf as the spell's entity, msgo appends its name between the two texts.
    EXPECT_EQ( "before wolf.", Spell( "message text( \"before \" ); msgo; message text( \".\" ); show message",
                                      { wolf } ) );
}

}  // namespace
