// A playing player's hands on the game's own world: the triggers as the
// body's motion bits bring them, digging with its debris, reading a book and
// examining what lies in front.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cs_terrain.h"
#include "s_active_context.h"
#include "s_entity_link.h"
#include "s_entity_skills.h"
#include "s_entity_tag_kinds.h"
#include "s_entity_tags.h"
#include "s_eyeline.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_hands.h"
#include "s_vm_item_handling.h"
#include "test_scripting_support.h"

namespace {

#define SIGHT_I 12
#define SIGHT_II 13
#define TYPE_BLOCK 19

int32_t TypeNamed( const char *name ) {
    for ( int32_t type = 1; type <= 31; type++ ) {
        if ( strcmp( EntityTypeGetName( type ), name ) == 0 ) {
            return type;
        }
    }
    ADD_FAILURE() << "no entity type " << name;
    return 1;
}

class PlayerActions : public ScriptingWorld {
  protected:
    void SetUp() override {
        ScriptingWorld::SetUp();
        socket_ = AddScriptingPlayer();
        ASSERT_NE( nullptr, socket_ );
        player_ = socket_->monster_neid;
        ServerGetNeighbourhoodByUcid( &player_.chunk->ucid, server.simulation_thread.neighbourhood );
        server.simulation_thread.center = player_.chunk;
        EyelineResultReset( &eyeline_ );
        MStringInit( &error_ );
    }
    void TearDown() override {
        MStringDestroy( &error_ );
        ScriptingWorld::TearDown();
    }

    entity_t *Player() { return NeidToEcCore( &player_ ); }

    // An entity dx blocks along x beside the player, made the one in front.
    neid_t InFront( int32_t type, float dx = 1.0f ) {
        const neid_t neid = Spawn( socket_, type, dx );
        EyelineResultReset( &eyeline_ );
        eyeline_.hits[ EYELINE_SLOT_ANY ].neid = neid;
        eyeline_.hits[ EYELINE_SLOT_ANY ].distance = dx;
        return neid;
    }

    neid_t TakeInRightHand( int32_t type ) {
        const neid_t item = Spawn( socket_, type, 1.0f );
        EXPECT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &player_, &item, LINK_HOLD, HAND_RIGHT ) );
        return item;
    }

    std::string Perform( int32_t action, int32_t on_selection = 0, const neid_t *held = nullptr ) {
        const neid_t none = { nullptr, -1, 0 };
        const neid_t in_hand = EntityGetHeldInHand( Player(), HAND_RIGHT );
        EXPECT_EQ( SUCCESS, ActionDispatch( action, socket_, &server.simulation_thread, &error_, nullptr, nullptr,
                                            nullptr, &player_, held != nullptr ? held : on_selection ? &none : &in_hand,
                                            &eyeline_, HAND_RIGHT, on_selection ) )
            << ErrorText();
        return MStringText( &error_ );
    }

    int32_t Describe( int32_t action ) {
        MString text;
        MStringInit( &text );
        uint8_t flag = 0;
        int32_t status = -1;
        const neid_t in_hand = EntityGetHeldInHand( Player(), HAND_RIGHT );
        EXPECT_EQ( SUCCESS, ActionDispatch( action, socket_, &server.simulation_thread, nullptr, &text, &flag, &status,
                                            &player_, &in_hand, &eyeline_, HAND_RIGHT, 0 ) );
        MStringDestroy( &text );
        return status;
    }

    // One hand line as the display shows it.
    std::string Line( int32_t trigger, int32_t *icon ) {
        MString text;
        MStringInit( &text );
        uint8_t flag = 0;
        EXPECT_EQ( SUCCESS, doAction( nullptr, &server.simulation_thread, &player_, &eyeline_, trigger, &text, icon,
                                      socket_, &flag ) );
        const std::string line = MStringText( &text );
        MStringDestroy( &text );
        return line;
    }

    // The triggers of one step as the realtime input sets them on the body,
    // acted on as the body's step does; the console lines they added.
    std::string Trigger( int32_t bits ) {
        const int32_t before = ConsoleLineCount( socket_ );
        Player()->commands.motion = bits;
        EXPECT_EQ( SUCCESS, InteractiveSocketUserAction( socket_, &player_, &server.simulation_thread ) ) << ErrorText();
        Player()->commands.motion = 0;
        return ConsoleSince( socket_, before );
    }

    int32_t CountOfType( int32_t type ) {
        return CountOfTypeInContext( socket_, type );
    }

    // The body looks straight down over its own chunk: the cells from the
    // eye down to floor_y + 1 are air, floor_y is the given block (a floor,
    // or air for open ground), floor_y - 1 air and floor_y - 2 soil.
    struct Column {
        float eye[ 3 ];
        int32_t x, z, floor_y;
    };
    Column LookDown( int32_t floor_block ) {
        entity_t *body = Player();
        body->orientation[ 0 ] = 0.0f;
        body->orientation[ 1 ] = 0.0f;
        body->orientation[ 2 ] = 1.0f;
        body->orientation[ 3 ] = 0.0f;
        body->head_tilt = -90.0f;
        Column c;
        for ( int32_t a = 0; a < 3; a++ ) {
            c.eye[ a ] = body->position[ a ] + body->eye[ a ];
        }
        c.x = (int32_t)c.eye[ 0 ];
        c.z = (int32_t)c.eye[ 2 ];
        c.floor_y = (int32_t)c.eye[ 1 ] - 1;  // its top between the eye and a block below it
        EXPECT_GE( c.floor_y - 2, 0 ) << "the ground under the gap lies in the player's chunk";
        EXPECT_LT( (int32_t)c.eye[ 1 ], 16 );
        EXPECT_NE( nullptr, PersistentData3dBlocksForWrite( &player_.chunk->persistent ) );
        for ( int32_t y = c.floor_y + 1; y <= (int32_t)c.eye[ 1 ]; y++ ) {
            Block( c, y ) = TR_TERRAIN_AIR;
        }
        Block( c, c.floor_y ) = floor_block;
        Block( c, c.floor_y - 1 ) = TR_TERRAIN_AIR;
        Block( c, c.floor_y - 2 ) = TR_TERRAIN_SOIL;
        return c;
    }
    int32_t &Block( const Column &c, int32_t y ) {
        return MARRAY_AT( &player_.chunk->persistent.block_array, int32_t, c.x + 16 * y + 256 * c.z );
    }
    // An entity of the type lying in the column, on the soil.
    neid_t LaidUnderTheEye( const Column &c, int32_t type ) {
        const neid_t item = Spawn( socket_, type, 0.0f );
        EXPECT_EQ( player_.chunk, item.chunk );
        entity_t *e = NeidToEcCore( &item );
        e->position[ 0 ] = c.eye[ 0 ];
        e->position[ 1 ] = (float)( c.floor_y - 1 );
        e->position[ 2 ] = c.eye[ 2 ];
        return item;
    }

    InteractiveSocket *socket_ = nullptr;
    neid_t player_ = { nullptr, -1, 0 };
    EyelineResult eyeline_;
    MString error_;
};

// --- Triggers ---

TEST_F( PlayerActions, APrimaryClickWithNothingToDo ) {
    int32_t icon = 7;
    EXPECT_EQ( "", Line( ACTION_TRIGGER_PRIMARY, &icon ) );
    EXPECT_EQ( -1, icon );
    EXPECT_EQ( "Nothing to do.\n", Trigger( HAND_TRIGGER_PRIMARY ) );
    EXPECT_EQ( HAND_BUSY_TICKS, Player()->hand_busy_ticks[ HAND_RIGHT - 1 ] );
    // Within the 33 steps the hand rests: a second click does nothing, and
    // the line says the hand is busy.
    Player()->hand_busy_ticks[ HAND_RIGHT - 1 ] = 12;
    EXPECT_EQ( "", Trigger( HAND_TRIGGER_PRIMARY ) );
    EXPECT_EQ( "...", Line( ACTION_TRIGGER_PRIMARY, &icon ) );
    EXPECT_EQ( 12, Player()->hand_busy_ticks[ HAND_RIGHT - 1 ] );
}

TEST_F( PlayerActions, TheRightButtonWithAMenuOpenDoesNothing ) {
    const neid_t box = InFront( TypeNamed( "box" ) );
    ASSERT_EQ( "", Perform( ACTION_EXAMINE ) ) << "examining opens the universal menu";
    ASSERT_EQ( 1, socket_->menu_open );
    ServerQueueEmpty();
    EXPECT_EQ( "", Trigger( HAND_TRIGGER_SECONDARY ) );
    EXPECT_EQ( 0, WaitingCount( socket_, SERVER_MESSAGE_SERVER_MENU ) ) << "no context menu over the open menu";
    int32_t icon = 0;
    EXPECT_EQ( "box: more actions", Line( ACTION_TRIGGER_SECONDARY, &icon ) );
    (void)box;
}

// --- What the hands reach ---

// The player looks straight down at an apple lying in the gap under a floor,
// as grass grows under a house's floor on lower ground: with the floor there
// the hand meets the floor, and the apple stays where it lies.
TEST_F( PlayerActions, TheHandsTakeNothingThroughAFloor ) {
    const int32_t apple_type = TypeNamed( "apple" );
    for ( const bool floored : { true, false } ) {
        SCOPED_TRACE( floored ? "under a floor" : "on open ground" );
        const Column c = LookDown( floored ? TR_TERRAIN_WOOD : TR_TERRAIN_AIR );
        ASSERT_FALSE( HasFatalFailure() );
        LaidUnderTheEye( c, apple_type );
        Player()->hand_busy_ticks[ HAND_RIGHT - 1 ] = 0;
        EXPECT_EQ( floored ? "Nothing to do.\n" : "You take an apple.\n", Trigger( HAND_TRIGGER_PRIMARY ) );
        const neid_t held = EntityGetHeldInHand( Player(), HAND_RIGHT );
        EXPECT_EQ( !floored, NeidIsValid( &held ) );
    }
}

// What the player picks up stays the player's, whatever the buttons do next.
// The house's book and a scroll, taken by a held left button: the held
// press took the item and does nothing more with it (placing once turned
// both into a cell of soil, the item gone, two frames after the take). Then
// each button pressed and let go twice: the item stays in the hand or where
// the action puts it, and the ground stays as it was. The clod of earth that
// digging throws is what placing is for: the held press that took it does
// not place it either, but a press of its own does.
TEST_F( PlayerActions, AClickNeverTurnsWhatThePlayerTookIntoSoil ) {
    struct Row {
        const char *type;
        const char *taken;
        const char *placed;  // the line of a press of its own; "" when it is not placed
    } rows[] = {
        { "book", "You take a book.\n", "" },
        { "scroll", "You take a scroll.\n", "" },
        { "block", "You take a block.\n", "You place a block.\n" },
    };
    for ( const Row &r : rows ) {
        SCOPED_TRACE( r.type );
        // The hands free and rested for the row.
        for ( const int32_t hand : { HAND_LEFT, HAND_RIGHT } ) {
            const neid_t held = EntityGetHeldInHand( Player(), hand );
            if ( NeidIsValid( &held ) ) {
                MStringEmpty( &error_ );
                ASSERT_EQ( SUCCESS, ActionDispatch( ACTION_DROP, socket_, &server.simulation_thread, &error_, nullptr,
                                                    nullptr, nullptr, &player_, &held, &eyeline_, hand, 0 ) );
            }
        }
        ASSERT_EQ( SUCCESS, ServerEscapeControl( socket_ ) );
        const Column c = LookDown( TR_TERRAIN_AIR );
        ASSERT_FALSE( HasFatalFailure() );
        const int32_t type = TypeNamed( r.type );
        const int32_t count = CountOfType( type );
        const neid_t item = LaidUnderTheEye( c, type );
        const Uuid id = NeidToEcCore( &item )->uuid;
        const int32_t ground[ 2 ] = { Block( c, c.floor_y - 1 ), Block( c, c.floor_y - 2 ) };
        const auto in_hand = [ & ] {
            const neid_t held = EntityGetHeldInHand( Player(), HAND_RIGHT );
            return NeidIsValid( &held ) && UuidIsEqual( &NeidToEcCore( &held )->uuid, &id );
        };

        // The left button held for four rounds of the hand's rest.
        Player()->commands.motion = HAND_TRIGGER_PRIMARY;
        std::string shown;
        for ( int32_t round = 0; round < 4; round++ ) {
            Player()->hand_busy_ticks[ HAND_RIGHT - 1 ] = 0;
            const int32_t before = ConsoleLineCount( socket_ );
            ASSERT_EQ( SUCCESS, InteractiveSocketUserAction( socket_, &player_, &server.simulation_thread ) )
                << ErrorText();
            shown += ConsoleSince( socket_, before );
        }
        EXPECT_EQ( r.taken, shown ) << "the held press went on with what it took";
        EXPECT_TRUE( in_hand() ) << "the item left the hand";
        EXPECT_EQ( ground[ 0 ], Block( c, c.floor_y - 1 ) ) << "the held press changed the ground";
        EXPECT_EQ( ground[ 1 ], Block( c, c.floor_y - 2 ) );
        EXPECT_EQ( count + 1, CountOfType( type ) );
        // Let go: the next press is a press of its own.
        EXPECT_EQ( "", Trigger( 0 ) );

        if ( r.placed[ 0 ] != '\0' ) {
            Player()->hand_busy_ticks[ HAND_RIGHT - 1 ] = 0;
            EXPECT_EQ( r.placed, Trigger( HAND_TRIGGER_PRIMARY ) );
            EXPECT_NE( ground[ 0 ], Block( c, c.floor_y - 1 ) ) << "the clod built nothing";
            continue;
        }
        // Each button, pressed and let go twice.
        for ( const int32_t bits : { HAND_TRIGGER_PRIMARY, HAND_TRIGGER_SECONDARY, HAND_TRIGGER_TERTIARY } ) {
            for ( int32_t press = 0; press < 2; press++ ) {
                Player()->hand_busy_ticks[ HAND_LEFT - 1 ] = 0;
                Player()->hand_busy_ticks[ HAND_RIGHT - 1 ] = 0;
                MenuDefinitionEmpty( &socket_->menu );
                socket_->menu_open = 0;
                const std::string line = Trigger( bits );
                EXPECT_EQ( std::string::npos, line.find( "You place" ) ) << "button " << bits << ": " << line;
                EXPECT_EQ( ground[ 0 ], Block( c, c.floor_y - 1 ) ) << "button " << bits << ", press " << press;
                EXPECT_EQ( ground[ 1 ], Block( c, c.floor_y - 2 ) ) << "button " << bits << ", press " << press;
                EXPECT_EQ( count + 1, CountOfType( type ) ) << "button " << bits << ", press " << press;
                EXPECT_EQ( 0u, NeidToEcCore( &item )->latest_state_modification & ENTITY_STATE_REMOVE )
                    << "button " << bits << ": the item was used up";
            }
        }
    }
}

// --- Digging ---

TEST_F( PlayerActions, DiggingEmptiesTheBlockAndThrowsItsQuarters ) {
    const neid_t shovel = TakeInRightHand( TypeNamed( "shovel" ) );
    ASSERT_TRUE( NeidToEcCore( &shovel )->flags & ENTITY_FLAG_DIGGER );
    // A cell of the player's own chunk, next to its feet.
    const entity_t *body = Player();
    int32_t cell[ 3 ] = { (int32_t)body->position[ 0 ], (int32_t)body->position[ 1 ], (int32_t)body->position[ 2 ] };
    cell[ 0 ] = cell[ 0 ] >= 13 ? cell[ 0 ] - 2 : cell[ 0 ] + 2;
    const int32_t index = cell[ 0 ] + 16 * cell[ 1 ] + 256 * cell[ 2 ];
    ASSERT_NE( nullptr, PersistentData3dBlocksForWrite( &player_.chunk->persistent ) );
    int32_t *block = &MARRAY_AT( &player_.chunk->persistent.block_array, int32_t, index );
    struct Case {
        const char *name;
        int32_t before;
        int32_t after;
        int32_t debris;
    } cases[] = {
        { "a full cube of soil: all four quarters", TR_TERRAIN_SOIL, TR_TERRAIN_AIR, 4 },
        { "a half block of soil over air: its two quarters", TR_TERRAIN_SOIL | ( 1 << 8 ) | ( TR_TERRAIN_AIR << 16 ),
          TR_TERRAIN_AIR, 2 },
        { "a half block of soil under water: the water stays", TR_TERRAIN_SOIL | ( 1 << 8 ) | ( TR_TERRAIN_WATER << 16 ),
          TR_TERRAIN_AIR | ( 1 << 8 ) | ( TR_TERRAIN_WATER << 16 ), 2 },
    };
    for ( const Case &c : cases ) {
        *block = c.before;
        EyelineResultReset( &eyeline_ );
        eyeline_.terrain_closest.chunk = player_.chunk;
        eyeline_.terrain_closest.block_idx = index;
        eyeline_.terrain_closest.block_value = c.before;
        for ( int32_t a = 0; a < 3; a++ ) {
            eyeline_.terrain_cell[ a ] = cell[ a ];
        }
        eyeline_.terrain_distance = 3.0f;
        eyeline_.terrain_form_part = 1;
        int32_t icon = 0;
        EXPECT_EQ( "shovel: dig", Line( ACTION_TRIGGER_PRIMARY, &icon ) ) << c.name;
        const int32_t debris = CountOfType( TYPE_BLOCK );
        const int32_t before = ConsoleLineCount( socket_ );
        EXPECT_EQ( "", Perform( ACTION_DIG ) ) << c.name;
        EXPECT_EQ( c.after, *block ) << c.name;
        EXPECT_EQ( "You dig.\n", ConsoleSince( socket_, before ) ) << c.name;
        EXPECT_EQ( debris + c.debris, CountOfType( TYPE_BLOCK ) ) << c.name;
    }
}

// --- Reading ---

TEST_F( PlayerActions, ReadingTeachesTheBooksFirstLevelOnce ) {
    const int32_t book_type = TypeNamed( "book" );
    const neid_t book = InFront( book_type );
    ASSERT_EQ( SUCCESS, BookAddLearnableSkillsTag( NeidToEcCore( &book ), SIGHT_I ) );
    ASSERT_FALSE( EntityHasBinarySkill( Player(), SIGHT_I ) );
    EXPECT_EQ( ACTION_AVAILABILITY_POSSIBLE, Describe( ACTION_READ ) );
    const int32_t before = ConsoleLineCount( socket_ );
    EXPECT_EQ( "", Perform( ACTION_READ ) );
    EXPECT_EQ( "You learn Sight I.\n", ConsoleSince( socket_, before ) );
    EXPECT_TRUE( EntityHasBinarySkill( Player(), SIGHT_I ) );
    EXPECT_EQ( ACTION_AVAILABILITY_BLOCKED, Describe( ACTION_READ ) );
    EXPECT_EQ( "you have already mastered Sight I", Perform( ACTION_READ ) );
    // The same through the 'action on selection' road: the selected book.
    EXPECT_EQ( "you have already mastered Sight I", Perform( ACTION_READ, 1, &book ) );
    EXPECT_EQ( "the selection is empty", Perform( ACTION_READ, 1 ) );
}

TEST_F( PlayerActions, ReadingRefusals ) {
    const int32_t book_type = TypeNamed( "book" );
    EXPECT_EQ( "there is nothing to read in front of you", Perform( ACTION_READ ) );
    InFront( TypeNamed( "apple" ) );
    EXPECT_EQ( ACTION_AVAILABILITY_NONE, Describe( ACTION_READ ) );
    EXPECT_EQ( "this item can not be read", Perform( ACTION_READ ) );
    // A book whose subject holds no level, as a save could bring it.
    const neid_t empty = InFront( book_type );
    const uint8_t payload[ 20 ] = { 1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 35, 0, 0, 0 };
    bool inserted = false;
    ASSERT_EQ( SUCCESS, EntityTagsUpdateMultiTag( &NeidToEcCore( &empty )->tags, TAG_CONTAINS_LEARNABLE_SKILLS,
                                                  payload, 20, &inserted ) );
    EXPECT_EQ( ACTION_AVAILABILITY_BLOCKED, Describe( ACTION_READ ) );
    EXPECT_EQ( "this book appears to be empty", Perform( ACTION_READ ) );
    const neid_t second = InFront( book_type );
    ASSERT_EQ( SUCCESS, BookAddLearnableSkillsTag( NeidToEcCore( &second ), SIGHT_II ) );
    EXPECT_EQ( ACTION_AVAILABILITY_BLOCKED, Describe( ACTION_READ ) );
    EXPECT_EQ( "you need to learn Sight I first", Perform( ACTION_READ ) );
    EXPECT_FALSE( EntityHasBinarySkill( Player(), SIGHT_II ) );
    const neid_t far = InFront( book_type, 12.0f );
    ASSERT_EQ( SUCCESS, BookAddLearnableSkillsTag( NeidToEcCore( &far ), SIGHT_I ) );
    EXPECT_EQ( ACTION_AVAILABILITY_NONE, Describe( ACTION_READ ) );
    EXPECT_EQ( "you can not reach the book", Perform( ACTION_READ ) );
}

// --- Examining ---

TEST_F( PlayerActions, ExaminingOpensTheHealthTabOnTheEntity ) {
    EXPECT_EQ( "there is nothing to examine", Perform( ACTION_EXAMINE ) );
    const neid_t box = InFront( TypeNamed( "box" ) );
    MString name;
    MString text;
    MStringInit( &name );
    MStringInit( &text );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &text, "a spell" ) );
    ASSERT_EQ( SUCCESS, InteractiveSocketSetTextVariable( socket_, "open spell", &text, nullptr ) );
    ASSERT_EQ( SUCCESS, InteractiveSocketSetNumberVariable( socket_, "active tab", 3, nullptr ) );
    ServerQueueEmpty();
    // The 'action' instruction hands in its thread's error text, which a
    // spell allowed to err may have filled: examining still happens.
    ASSERT_EQ( SUCCESS, MStringCopyChars( &error_, "an earlier error" ) );
    EXPECT_EQ( SUCCESS, ActionDispatch( ACTION_EXAMINE, socket_, &server.simulation_thread, &error_, nullptr, nullptr,
                                        nullptr, &player_, nullptr, &eyeline_, HAND_RIGHT, 0 ) );
    EXPECT_STREQ( "", MStringText( &error_ ) );
    int32_t tab = -1;
    ASSERT_EQ( SUCCESS, MStringCopyChars( &name, "active tab" ) );
    ASSERT_EQ( SUCCESS, InteractiveSocketGetNumberVariable( socket_, &name, &tab, &text ) );
    EXPECT_EQ( 1, tab ) << "the health tab";
    for ( const char *spell : { "open spell", "preview spell" } ) {
        ASSERT_EQ( SUCCESS, MStringCopyChars( &name, spell ) );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &text, "x" ) );
        ASSERT_EQ( SUCCESS, InteractiveSocketGetTextVariable( socket_, &name, &text, &error_ ) );
        EXPECT_STREQ( "", MStringText( &text ) ) << spell;
    }
    neid_t examined = { nullptr, -1, 0 };
    int32_t handle = -1;
    MStringEmpty( &error_ );
    ASSERT_EQ( SUCCESS,
               InteractiveSocketGetEntityFromHandle( socket_, &player_, "examined handle", &examined, &handle, &error_ ) );
    EXPECT_STREQ( "", MStringText( &error_ ) );
    EXPECT_TRUE( examined.chunk == box.chunk && examined.entity_idx == box.entity_idx && examined.list == box.list );
    EXPECT_EQ( 1, MArraySize( &Player()->menu_entity_handles ) );
    EXPECT_EQ( 1, WaitingCount( socket_, SERVER_MESSAGE_SERVER_MENU ) ) << "the universal menu is sent";
    MStringDestroy( &name );
    MStringDestroy( &text );
}

}  // namespace
