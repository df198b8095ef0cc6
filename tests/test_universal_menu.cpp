// The player's universal menu and its inventory tab, read back as the client
// reads message 4: the frame, the quick-launch bar, the tab strip, the three
// columns with their drop zones and item-moving scripts, the container paths
// checked against the world, the menu handles each build gives and releases,
// and the problems that stop a build without sending anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <string>
#include <vector>

#include "cs_manifest.h"
#include "cs_ms_static.h"
#include "cs_move_flags.h"
#include "cs_mvarianthashtable.h"
#include "s_affix_scripts.h"
#include "s_chunk_is_specific.h"
#include "s_entity_filters.h"
#include "s_entity_link.h"
#include "s_entity_modify.h"
#include "s_entity_scripting.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_hands.h"
#include "s_universal_menu.h"
#include "s_vm_sensors.h"
#include "s_vm_item_handling.h"
#include "s_vm_sentient.h"
#include "test_client_support.h"

namespace {

// Entity types Put passes to ChunkAddEntity for the apples and backpacks the tests place.
const int32_t kAppleType = 3;
const int32_t kBackpackType = 5;

// The three item-moving scripts as the game sends them: each line differs
// from the others only in its end.
const char *const kPutOn =
    "hand : hand = any hand; find_free_hand( hand, 1 ); allow_errors( until check ); take( hand ); if error go to "
    "label( finish ); put on( hand ); universal menu update; return; finish > error : text = \"\"; "
    "get_last_error( error ); message text( error ); message new line; show message; universal menu update";
// Same as kPutOn except for its error label, drop in place of put on, and a trailing semicolon.
// The tests compare scripts exactly, so every space and semicolon counts.
const char *const kDrop =
    "hand : hand = any hand; find_free_hand( hand, 1 ); allow_errors( until check ); take( hand ); if error go to "
    "label( finish_from_inventory ); drop( hand ); universal menu update; return; finish_from_inventory > error : "
    "text = \"\"; get_last_error( error ); message text( error ); message new line; show message; universal menu "
    "update;";
// Drop script of a container row or path button, with the container's handle spliced into put
// into. It ends with "; ", unlike the two constants.
std::string PutInto( int32_t handle ) {
    return "hand : hand = any hand; find_free_hand( hand, 1 ); allow_errors( until check ); take( hand ); if error "
           "go to label( finish ); put into( " +
           std::to_string( handle ) +
           ", hand ); universal menu update; return; finish > error : text = \"\"; get_last_error( error ); "
           "message text( error ); message new line; show message; universal menu update; ";
}
// Drag script of a row or held item. Tests read the handle back from the text after "select_id( ",
// which is eleven characters long.
std::string DragOf( int32_t handle ) { return "name : text = \"\"; select_id( " + std::to_string( handle ) + " )"; }

// The manifest's resource id for a resource name, for comparison against a control's
// image_resource_id; the tests pass names with backslashes.
int32_t Manifested( const char *name ) {
    TestText key( name );
    return ManifestGetResourceId( &server.manifest, &key );
}

// Fixture with a scripting player in a running world. Put and Link stage entities and links;
// Examine and Open set the socket state the menu reads; Build calls the menu builder directly and
// decodes the queued message, while Send goes through the client as a typed command.
class UniversalMenu : public ClientWorld {
  protected:
    void SetUp() override {
        ClientWorld::SetUp();
        // A fatal failure in the base set-up leaves no world to add the player to.
        if ( HasFatalFailure() ) {
            return;
        }
        socket_ = AddScriptingPlayer();
        ASSERT_NE( nullptr, socket_ );
        // A local peer id and the playing state make the socket behave as a joined client.
        socket_->peer_id = LOCAL_CLIENT_PEER_ID;
        socket_->state = IS_STATE_PLAYING;
        player_ = socket_->monster_neid;
        // Typed commands are taken only while the game runs.
        ASSERT_NO_FATAL_FAILURE( StartRunning() );
        // OR'd in, so the player's existing capabilities stay while holding and wearing are added.
        NeidToEcCore( &player_ )->capabilities |= CAP_PARENT_HOLD | CAP_PARENT_WEAR;
    }

    // An entity of the type beside the player, `east` blocks along x in the
    // player's chunk; it neither falls nor moves by itself.
    neid_t Put( int32_t type, float east, uint32_t capabilities ) {
        const entity_t *body = NeidToEcCore( &player_ );
        float position[ 3 ] = { body->position[ 0 ] + east, body->position[ 1 ], body->position[ 2 ] };
        // An entity that would land past x 15.5 is placed the same distance west instead, keeping
        // it inside the player's chunk. With the player at x 15.2 and east 0.5, x becomes 14.7.
        position[ 0 ] = position[ 0 ] > 15.5f ? body->position[ 0 ] - east : position[ 0 ];
        const float orientation[ 4 ] = { 0.0f, 0.0f, 1.0f, 0.0f };
        const float speed[ 3 ] = { 0.0f, 0.0f, 0.0f };
        // Starts as an invalid reference; ChunkAddEntity fills it in.
        neid_t neid = { nullptr, -1, 0 };
        int32_t result = 0;
        EXPECT_EQ( SUCCESS, ChunkAddEntity( true, false, type, 0, player_.chunk, position, orientation, speed, &neid,
                                            &result ) );
        entity_t *e = NeidToEcCore( &neid );
        // No gravity, and the capabilities replace whatever the entity had rather than being
        // merged with them.
        e->gravity = 0;
        e->capabilities = (int32_t)capabilities;
        return neid;
    }
    neid_t Container( float east = 0.5f ) {
        // The backpack may contain and be worn, contained or held, so it lists as a container row
        // with its own put-into drop script.
        return Put( kBackpackType, east, CAP_PARENT_CONTAIN | CAP_CHILD_WEAR | CAP_CHILD_CONTAIN | CAP_CHILD_HOLD );
    }
    // The apple may only be held or contained, so it always lists as an item row.
    neid_t Apple( float east = 0.5f ) { return Put( kAppleType, east, CAP_CHILD_HOLD | CAP_CHILD_CONTAIN ); }

    void Link( const neid_t &parent, const neid_t &child, int32_t type, int32_t extra = -1 ) {
        // extra stays -1 except for hold links, where it names the hand.
        ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &parent, &child, type, extra ) );
    }

    // The link broken as taking off and taking out break it.
    void Unlink( const neid_t &parent, const neid_t &child, int32_t type ) {
        const entity_t *p = NeidToEcCore( &parent );
        // Returns right after the first match, so the loop never uses indexes the break may have
        // shifted.
        for ( int32_t i = 0; i < MArraySize( &p->child_links ); i++ ) {
            const entity_link_t *link = &MARRAY_AT( &p->child_links, entity_link_t, i );
            if ( link->type == type && NeidIsSame( &link->multilink.link.neid, &child ) ) {
                EntityChildLinkBreak( &parent, i );
                return;
            }
        }
        // A missing link fails the test but lets it go on.
        ADD_FAILURE() << "no such link";
    }

    // True when the player has a wear link to the child, found by scanning the player's child
    // links.
    bool HasWearLink( const neid_t &child ) {
        const entity_t *p = NeidToEcCore( &player_ );
        for ( int32_t i = 0; i < MArraySize( &p->child_links ); i++ ) {
            const entity_link_t *link = &MARRAY_AT( &p->child_links, entity_link_t, i );
            if ( link->type == LINK_WEAR && NeidIsSame( &link->multilink.link.neid, &child ) ) {
                return true;
            }
        }
        return false;
    }

    void SetNumber( const char *name, int32_t value ) {
        ASSERT_EQ( SUCCESS, InteractiveSocketSetNumberVariable( socket_, name, value, nullptr ) );
    }
    int32_t Handle( const neid_t &target ) {
        int32_t handle = -1;
        // Each call asks InsertEntityHandle for target's handle as seen from the player.
        // EachBuildHoldsOnlyItsOwnHandles gives back the reference such a call takes with
        // EntityHandleReduceCount.
        EXPECT_EQ( SUCCESS, InsertEntityHandle( &player_, &target, &handle ) );
        return handle;
    }
    void Examine( const neid_t &target, int32_t tab ) {
        // The two socket variables the menu reads to choose what it shows. Tab 0 is the inventory
        // and 1 the health tab, as the tests below use them.
        SetNumber( "examined handle", Handle( target ) );
        SetNumber( "active tab", tab );
    }
    // Opens the container in list L's path, as "push_path" does.
    void Open( int32_t list, const neid_t &container ) {
        // Appends to the list's path of open containers, outermost first; each build checks this
        // path against the world.
        ASSERT_EQ( SUCCESS, MArrayAppendInt32( &socket_->handle_ids[ list ], Handle( container ) ) );
    }
    std::vector<int32_t> Path( int32_t list ) {
        // A plain copy of the path's handles, for comparing before and after a build.
        std::vector<int32_t> path;
        for ( int32_t i = 0; i < MArraySize( &socket_->handle_ids[ list ] ); i++ ) {
            path.push_back( MARRAY_AT( &socket_->handle_ids[ list ], int32_t, i ) );
        }
        return path;
    }

    // The menu built as a command of the player builds it, straight from the
    // server's send queue; the error text in *error.
    std::vector<DecodedControl> Build( std::string *error = nullptr, int32_t *is_update = nullptr ) {
        // The send queue is emptied first, so the menu message found afterwards can only be this
        // build's.
        ServerQueueEmpty();
        TestText text;
        // The builder is called straight, as a command would call it, filling the player's own
        // menu definition; text receives any problem that stopped the build.
        EXPECT_EQ( SUCCESS, UniversalMenu2( socket_, &server.simulation_thread, &player_, &socket_->own_menu, &text,
                                            1 ) )
            << ErrorText();
        // Without an error pointer the build must succeed with no problem text at all.
        if ( error != nullptr ) {
            *error = text.str();
        } else {
            EXPECT_EQ( "", text.str() );
        }
        // After sending, the definition must be empty again, or it would carry into the next
        // build.
        EXPECT_TRUE( MenuDefinitionIsEmpty( &socket_->own_menu ) ) << "the player's menu was left filled";
        const MArray *message = WaitingMessage( socket_, SERVER_MESSAGE_SERVER_MENU );
        // Empty when no menu message was queued, as when a problem stops the build.
        return message != nullptr ? DecodeMenuMessage( message, is_update ) : std::vector<DecodedControl>();
    }

    // What the client received after the typed command: the last menu, and
    // the console lines of its HUD messages.
    std::vector<DecodedControl> Send( const std::string &command, std::string *console = nullptr ) {
        // Forget drops earlier messages, so only what this command brings back is read.
        client_.Forget();
        client_.SendCommand( command );
        bool menu = false;
        // Waits for either a menu or console text, since a failing command sends only console
        // lines.
        client_.PumpUntil( [ & ] {
            for ( const ReceivedMessage &m : client_.Received() ) {
                menu = menu || m.type == SERVER_MESSAGE_SERVER_MENU;
            }
            return menu || !ConsoleReceived().empty();
        } );
        // Two more pumps collect messages arriving just after the first; when several menus came,
        // the last one is returned.
        client_.Pump( 2 );
        if ( console != nullptr ) {
            *console = ConsoleReceived();
        }
        std::vector<DecodedControl> controls;
        for ( const ReceivedMessage &m : client_.Received() ) {
            if ( m.type == SERVER_MESSAGE_SERVER_MENU ) {
                controls = ScriptedClient::Menu( m );
            }
        }
        return controls;
    }

    std::vector<int32_t> MenuHandles() {
        // The handles the player's body keeps for the menu's controls, in list order, duplicates
        // included.
        std::vector<int32_t> held;
        const entity_t *body = NeidToEcCore( &player_ );
        for ( int32_t i = 0; i < MArraySize( &body->menu_entity_handles ); i++ ) {
            held.push_back( MARRAY_AT( &body->menu_entity_handles, int32_t, i ) );
        }
        return held;
    }
    bool Names( int32_t handle, const neid_t &entity ) {
        // A handle names the entity when it resolves, with a non-null chunk, to that same entity;
        // an unresolved handle names nothing.
        const neid_t named = EntityGetEntityFromHandle( &player_, handle );
        return named.chunk != nullptr && NeidIsSame( &named, &entity );
    }

    InteractiveSocket *socket_ = nullptr;
    neid_t player_ = { nullptr, -1, 0 };
};

// The index of the first control from `from` on that matches.
template <typename Match>
int32_t Find( const std::vector<DecodedControl> &controls, Match match, int32_t from = 0 ) {
    // Linear search starting at from; -1 when nothing matches.
    for ( int32_t i = from; i < (int32_t)controls.size(); i++ ) {
        if ( match( controls[ i ] ) ) {
            return i;
        }
    }
    return -1;
}
int32_t FindText( const std::vector<DecodedControl> &controls, const std::string &text, int32_t from = 0 ) {
    return Find( controls, [ & ]( const DecodedControl &c ) { return c.text == text; }, from );
}
// The children of the control at index i, in order.
std::vector<DecodedControl> Children( const std::vector<DecodedControl> &controls, int32_t i ) {
    std::vector<DecodedControl> children;
    // The controls are a flattened tree in order, each with its depth. The subtree of i runs until
    // the first control no deeper than i, and only those exactly one deeper are its children. For
    // depths 0, 1, 2, 1, 0, the children of index 0 are indexes 1 and 3.
    for ( int32_t j = i + 1; j < (int32_t)controls.size() && controls[ j ].depth > controls[ i ].depth; j++ ) {
        if ( controls[ j ].depth == controls[ i ].depth + 1 ) {
            children.push_back( controls[ j ] );
        }
    }
    return children;
}
// The index of the last child of the control at index i; -1 when none.
int32_t LastChild( const std::vector<DecodedControl> &controls, int32_t i ) {
    int32_t last = -1;
    // Same walk as Children, keeping only the index of the last direct child.
    for ( int32_t j = i + 1; j < (int32_t)controls.size() && controls[ j ].depth > controls[ i ].depth; j++ ) {
        if ( controls[ j ].depth == controls[ i ].depth + 1 ) {
            last = j;
        }
    }
    return last;
}
// The scrolling area of the list (its id).
int32_t ScrollArea( const std::vector<DecodedControl> &controls, int32_t list ) {
    // The first scrollable control whose id is the list number: 0 for WEARING, 1 for AROUND YOU in
    // these tests.
    return Find( controls, [ & ]( const DecodedControl &c ) { return c.scrollable == 1 && c.id == list; } );
}
// The path row of the list: the horizontal stack right after its title.
int32_t PathRow( const std::vector<DecodedControl> &controls, const char *title ) {
    const int32_t label = FindText( controls, title );
    // The title label is followed by its right ornament and then the path row, hence label + 2.
    // Returns -1 when the title is missing or nothing follows it.
    return label < 0 || label + 2 >= (int32_t)controls.size() ? -1 : label + 2;
}

}  // namespace

// --- The frame ---------------------------------------------------------------------------------

TEST_F( UniversalMenu, TheTabKeysMenuHasTheFrameTheQuickLaunchBarAndTheTabStrip ) {
    // The Tab key's command, sent as the client sends it.
    const std::vector<DecodedControl> c = Send( "player_menu" );
    ASSERT_GT( c.size(), 30u ) << "no menu came";
    // Fixed places in the decoded menu: frame 0, bar 1, bar's row 2, ten slots at 3 to 12, strip
    // and content row 13, strip 14 with its nine buttons at 15 to 23, so the content stack sits at
    // 24.
    struct Row {
        int32_t index;
        int32_t depth, type, x, y, width, height;
        int32_t padding[ 4 ];
        int32_t spacing[ 2 ];
        int32_t background, style;
        const char *what;
    } rows[] = {
        { 0, 0, CONTROL_STACK_FREE, 0, 0, 1728, 1080, { 0, 0, 0, 0 }, { 20, 20 }, -1, 0, "the frame" },
        { 1, 1, CONTROL_STACK_HORIZONTAL, 122, 45, -1, -1, { 45, 45, 20, 20 }, { 20, 20 }, 14, 0, "the bar" },
        { 2, 2, CONTROL_STACK_HORIZONTAL, -1, -1, 580, 40, { 0, 0, 0, 0 }, { 20, 20 }, -1, 0, "the bar's row" },
        { 13, 1, CONTROL_STACK_HORIZONTAL, 6, 116, -1, -1, { 0, 0, 0, 0 }, { 0, 0 }, -1, 0, "strip and content" },
        { 14, 2, CONTROL_STACK_VERTICAL, -1, -1, 34, -1, { 0, 0, 0, 0 }, { 0, 0 }, -1, 0, "the tab strip" },
        { 15, 3, CONTROL_IMAGEBUTTON, -1, -1, 34, 50, { 0, 0, 0, 0 }, { 20, 20 }, -1, 32, "the strip's top" },
        { 24, 2, CONTROL_STACK_HORIZONTAL, -1, -1, -1, -1, { 45, 45, 40, 40 }, { 20, 20 }, 14, 0x140, "content" },
    };
    for ( const Row &r : rows ) {
        const DecodedControl &d = c[ r.index ];
        EXPECT_EQ( r.depth, d.depth ) << r.what;
        EXPECT_EQ( r.type, d.type ) << r.what;
        EXPECT_EQ( r.x, d.x ) << r.what;
        EXPECT_EQ( r.y, d.y ) << r.what;
        EXPECT_EQ( r.width, d.width ) << r.what;
        EXPECT_EQ( r.height, d.height ) << r.what;
        for ( int32_t k = 0; k < 4; k++ ) {
            EXPECT_EQ( r.padding[ k ], d.padding[ k ] ) << r.what << " padding " << k;
        }
        EXPECT_EQ( r.spacing[ 0 ], d.spacing[ 0 ] ) << r.what;
        EXPECT_EQ( r.spacing[ 1 ], d.spacing[ 1 ] ) << r.what;
        EXPECT_EQ( r.background, d.background ) << r.what;
        EXPECT_EQ( r.style, d.style ) << r.what;
    }
    // The ten quick-launch slots: an empty hotbar shows no icons.
    for ( int32_t n = 1; n <= 10; n++ ) {
        // Slot n sits at index 2 + n, right after the bar's row.
        const DecodedControl &slot = c[ 2 + n ];
        EXPECT_EQ( 3, slot.depth );
        EXPECT_EQ( CONTROL_IMAGEBUTTON, slot.type );
        EXPECT_EQ( 40, slot.width );
        EXPECT_EQ( 40, slot.height );
        EXPECT_EQ( -1, slot.image_resource_id ) << "slot " << n;
        EXPECT_EQ( "", slot.text );
        EXPECT_EQ( "", slot.action );
        // Each slot drags and drops its own shortcut number n.
        EXPECT_EQ( "name : text = \"\"; select_hybrid_shortcut( " + std::to_string( n ) + ", name )", slot.drag );
        EXPECT_EQ( "shortcut_define( " + std::to_string( n ) + ", name ); universal menu update;", slot.drop );
        EXPECT_EQ( 252, slot.mask );
        EXPECT_EQ( 8, slot.zone );
    }
    // The tabs: a spacer and a click area each, the click areas 72, 207, 342
    // and 477 below the strip's top.
    const char *const actions[] = {
        "player set number( \"active tab\", TAB_INVENTORY ); universal menu",
        "player set number( \"active tab\", TAB_HEALTH ); player set text( \"preview spell\", \"\" ); player set "
        "text( \"open spell\", \"\" ); universal menu",
        "player set number( \"active tab\", TAB_DEZAV ); player set text( \"preview spell\", \"\" ); player set "
        "text( \"open spell\", \"\" ); universal menu",
        "player set number( \"active tab\", TAB_SKILLS ); player set text( \"open discipline\", \"\" ); player set "
        "text( \"open skill\", \"\" ); universal menu",
    };
    // Worked from the strip's heights: the top button is 50, each spacer 22 and each click area
    // 113. The first click area starts at 50 + 22 = 72, and each next one 113 + 22 = 135 lower:
    // 207, 342, 477.
    const int32_t tops[] = { 72, 207, 342, 477 };
    const std::vector<DecodedControl> strip = Children( c, 14 );
    ASSERT_EQ( 9u, strip.size() );
    int32_t top = 0;
    for ( int32_t i = 0; i < 9; i++ ) {
        EXPECT_EQ( CONTROL_IMAGEBUTTON, strip[ i ].type );
        EXPECT_EQ( 34, strip[ i ].width );
        EXPECT_EQ( 32, strip[ i ].style ) << "drawn by the content's background, not by itself";
        EXPECT_EQ( -1, strip[ i ].image_resource_id );
        EXPECT_EQ( "", strip[ i ].text );
        EXPECT_EQ( 0, strip[ i ].mask );
        EXPECT_EQ( 0, strip[ i ].zone );
        // Even indexes after 0 are click areas and odd ones spacers; click area i belongs to tab i
        // / 2 - 1.
        if ( i > 0 && i % 2 == 0 ) {
            EXPECT_EQ( tops[ i / 2 - 1 ], top ) << "tab " << i / 2 - 1;
            EXPECT_EQ( 113, strip[ i ].height );
            EXPECT_EQ( actions[ i / 2 - 1 ], strip[ i ].action );
        } else if ( i > 0 ) {
            EXPECT_EQ( 22, strip[ i ].height );
            EXPECT_EQ( "", strip[ i ].action );
        }
        // top sums the heights seen so far, so at each click area it holds that button's offset
        // from the strip's top.
        top += strip[ i ].height;
    }
    // Opening the menu with the Tab key leaves the first list's path empty.
    EXPECT_EQ( 0, MArraySize( &socket_->handle_ids[ 0 ] ) );
}

TEST_F( UniversalMenu, EachTabLightsItsOwnPartOfTheContentsLook ) {
    // The content's style is 0x40 with bit 8 + tab set: tab 0 gives 0x140, tab 3 gives 0x840.
    const int32_t styles[] = { 0x140, 0x240, 0x440, 0x840 };
    for ( int32_t tab = 0; tab < 4; tab++ ) {
        const std::vector<DecodedControl> c = Send( "player_menu_tab( " + std::to_string( tab ) + " )" );
        ASSERT_GT( c.size(), 24u ) << "tab " << tab;
        EXPECT_EQ( styles[ tab ], c[ 24 ].style ) << "tab " << tab;
    }
    // The tab names the scripts know are the numbers the menu knows.
    const char *const names[] = { "TAB_INVENTORY", "TAB_HEALTH", "TAB_DEZAV", "TAB_SKILLS" };
    // The same styles come back with the scripts' tab names, so the names equal the numbers 0 to
    // 3.
    for ( int32_t tab = 0; tab < 4; tab++ ) {
        const std::vector<DecodedControl> c = Send( std::string( "player_menu_tab( " ) + names[ tab ] + " )" );
        ASSERT_GT( c.size(), 24u ) << names[ tab ];
        EXPECT_EQ( styles[ tab ], c[ 24 ].style ) << names[ tab ];
    }
}

TEST_F( UniversalMenu, AnotherEntityExaminedLosesTheBarButTheInventoryStaysThePlayers ) {
    // The player holds an apple in the left hand, while a second apple is the one examined.
    const neid_t held = Apple();
    Link( player_, held, LINK_HOLD, HAND_LEFT );
    const neid_t other = Apple( 1.0f );
    Examine( other, 0 );
    std::vector<DecodedControl> c = Build();
    ASSERT_GT( c.size(), 3u );
    // In the player's own menu c[13], the strip and content row, sits at 6, 116. Here c[1] does,
    // so no bar precedes it.
    EXPECT_EQ( 6, c[ 1 ].x ) << "the quick-launch bar is there for another entity";
    EXPECT_EQ( 116, c[ 1 ].y );
    // Zone 8 belongs to the quick-launch slots, so no control may carry it.
    EXPECT_EQ( -1, Find( c, []( const DecodedControl &d ) { return d.zone == 8; } ) ) << "a quick-launch slot is there";
    // HOLDING is the player's: the left hand's apple, the right hand empty.
    const int32_t left = FindText( c, "Left hand" );
    ASSERT_GE( left, 0 );
    EXPECT_EQ( Manifested( "data\\images\\ui\\hand_left.png" ), c[ left ].image_resource_id );
    // Each hand's button directly follows its label.
    const DecodedControl &apple = c[ left + 1 ];
    EXPECT_EQ( CONTROL_IMAGEBUTTON, apple.type );
    EXPECT_EQ( 40, apple.width );
    EXPECT_EQ( 40, apple.height );
    EXPECT_EQ( EntityGetName( NeidToEcCore( &held ) ), apple.text );
    EXPECT_EQ( EntityGetIconResourceId( NeidToEcCore( &held ) ), apple.image_resource_id );
    EXPECT_EQ( "", apple.action ) << "a held entity's button does nothing on a click";
    EXPECT_EQ( "take( left hand ); universal menu update", apple.drop );
    EXPECT_EQ( 252, apple.mask );
    EXPECT_EQ( 4, apple.zone );
    // The handle is read back from the drag text, then the drag must be exactly DragOf that
    // handle.
    const int32_t handle = std::stoi( apple.drag.substr( apple.drag.find( "select_id( " ) + 11 ) );
    EXPECT_EQ( DragOf( handle ), apple.drag );
    EXPECT_TRUE( Names( handle, held ) ) << "the drag names another entity";
    const int32_t right = FindText( c, "Right hand" );
    ASSERT_GE( right, 0 );
    const DecodedControl &empty = c[ right + 1 ];
    EXPECT_EQ( CONTROL_IMAGEBUTTON, empty.type );
    // An empty hand has no icon, text, drag or mask, but still takes drops into that hand.
    EXPECT_EQ( -1, empty.image_resource_id );
    EXPECT_EQ( "", empty.text );
    EXPECT_EQ( "", empty.drag );
    EXPECT_EQ( 0, empty.mask );
    EXPECT_EQ( "take( right hand ); universal menu update", empty.drop );
    EXPECT_EQ( 4, empty.zone );

    // The other tabs describe the examined entity.
    SetNumber( "active tab", 1 );
    // Tab 1 is health; it describes the examined apple and has no hand lines.
    c = Build();
    EXPECT_GE( FindText( c, "CONDITION" ), 0 );
    EXPECT_LT( FindText( c, "Left hand" ), 0 ) << "the health tab shows the inventory";
}

// --- The inventory's lists -------------------------------------------------------------------

TEST_F( UniversalMenu, TheListsCarryTheirScriptsMasksAndZones ) {
    // One container and one item per list: worn ones for WEARING (list 0), and a box and apple 1.0
    // east for AROUND YOU (list 1).
    const neid_t worn_box = Container();
    Link( player_, worn_box, LINK_WEAR );
    const neid_t worn_apple = Apple();
    Link( player_, worn_apple, LINK_WEAR );
    const neid_t ground_box = Container( 1.0f );
    const neid_t ground_apple = Apple( 1.0f );
    Examine( player_, 0 );
    const std::vector<DecodedControl> c = Build();

    // The titles: the image, the text 30 x bytes + 12 wide, the image again.
    struct Title {
        const char *text;
        // Worked: 30 × 7 bytes + 12 = 222 for HOLDING and WEARING, and 30 × 10 + 12 = 312 for
        // AROUND YOU.
        int32_t width;
    } titles[] = { { "HOLDING", 222 }, { "WEARING", 222 }, { "AROUND YOU", 312 } };
    for ( const Title &t : titles ) {
        const int32_t label = FindText( c, t.text );
        ASSERT_GE( label, 1 ) << t.text;
        // Layout of each title: the horizontal stack, the left ornament, the label, then the right
        // ornament.
        const DecodedControl &stack = c[ label - 2 ];
        EXPECT_EQ( CONTROL_STACK_HORIZONTAL, stack.type ) << t.text;
        EXPECT_EQ( 745, stack.width );
        EXPECT_EQ( 40, stack.height );
        EXPECT_EQ( 3, stack.horizontal_alignment );
        EXPECT_EQ( 3, stack.vertical_alignment );
        for ( int32_t k : { -1, 1 } ) {
            const DecodedControl &image = c[ label + k ];
            EXPECT_EQ( CONTROL_IMAGE, image.type ) << t.text;
            EXPECT_EQ( Manifested( "data\\images\\ui\\title.png" ), image.image_resource_id );
            EXPECT_EQ( 125, image.width );
            EXPECT_EQ( 20, image.height );
            // The two ornaments differ only in style: 0 on the left, 16 on the right.
            EXPECT_EQ( k < 0 ? 0 : 16, image.style );
        }
        EXPECT_EQ( CONTROL_LABEL, c[ label ].type );
        EXPECT_EQ( t.width, c[ label ].width ) << t.text;
        EXPECT_EQ( 40, c[ label ].height );
        EXPECT_EQ( 4, c[ label ].style );
    }

    struct Entry {
        const char *what;
        // The list's number, the entity, whether it is a container, and the drop script, mask and
        // zone its row must carry. Mask follows the list and zone the kind of row.
        int32_t list;
        neid_t entity;
        bool container;
        std::string drop;  // for a container: filled below with its handle
        int32_t mask, zone;
    } entries[] = {
        { "a worn container", 0, worn_box, true, "", 236, 32 },
        { "a worn item", 0, worn_apple, false, kPutOn, 236, 16 },
        { "a container around", 1, ground_box, true, "", 180, 128 },
        { "an item around", 1, ground_apple, false, kDrop, 180, 64 },
    };
    for ( Entry &e : entries ) {
        const int32_t area = ScrollArea( c, e.list );
        ASSERT_GE( area, 0 ) << e.what;
        const std::vector<DecodedControl> rows = Children( c, area );
        const std::string name = EntityGetName( NeidToEcCore( &e.entity ) );
        bool found = false;
        for ( const DecodedControl &row : rows ) {
            // Rows with no select_id in their drag, such as the drop row, are skipped.
            const int32_t at = (int32_t)row.drag.find( "select_id( " );
            if ( at < 0 ) {
                continue;
            }
            const int32_t handle = std::stoi( row.drag.substr( (size_t)at + 11 ) );
            // Only the row naming this entry's entity is checked; found records that it appeared.
            if ( !Names( handle, e.entity ) ) {
                continue;
            }
            found = true;
            EXPECT_EQ( CONTROL_STACK_HORIZONTAL, row.type ) << e.what;
            EXPECT_EQ( 58, row.height ) << e.what;
            EXPECT_EQ( DragOf( handle ), row.drag ) << e.what;
            // A container row takes drops into itself; an item row hands them to its list's
            // script.
            EXPECT_EQ( e.container ? PutInto( handle ) : e.drop, row.drop ) << e.what;
            // Clicking a container selects it and opens it in this list's path; an item row has no
            // click action.
            EXPECT_EQ( e.container ? "select_id( " + std::to_string( handle ) + " ); push_path( " +
                                         std::to_string( e.list ) + " ); universal menu update;"
                                   : std::string(),
                       row.action )
                << e.what;
            EXPECT_EQ( e.mask, row.mask ) << e.what;
            EXPECT_EQ( e.zone, row.zone ) << e.what;
        }
        EXPECT_TRUE( found ) << e.what << " is not listed";
    }
    // The scrolling areas, their last rows and the close-all buttons.
    struct List {
        const char *title;
        // The scrolling area's height, and the zone and drop script that the list's drop row and
        // close-all button share.
        int32_t id, height, zone;
        const char *drop;
        const char *icon;
    } lists[] = { { "WEARING", 0, 558, 16, kPutOn, "data\\images\\ui\\body.png" },
                  { "AROUND YOU", 1, 678, 64, kDrop, "data\\images\\ui\\around_you.png" } };
    for ( const List &l : lists ) {
        const int32_t area = ScrollArea( c, l.id );
        ASSERT_GE( area, 0 );
        EXPECT_EQ( CONTROL_STACK_VERTICAL, c[ area ].type );
        EXPECT_EQ( 745, c[ area ].width );
        EXPECT_EQ( l.height, c[ area ].height ) << l.title;
        EXPECT_EQ( 0, c[ area ].spacing[ 0 ] );
        EXPECT_EQ( 2, c[ area ].spacing[ 1 ] );
        // The last child of a scrolling area is always its drop row.
        const DecodedControl last = Children( c, area ).back();
        EXPECT_EQ( l.drop, last.drop ) << l.title;
        EXPECT_EQ( l.zone, last.zone ) << l.title;
        EXPECT_EQ( 0, last.mask );
        EXPECT_EQ( "", last.action );
        EXPECT_EQ( 0, last.selectable ) << "the drop row is not selectable";
        const int32_t last_index = LastChild( c, area );
        ASSERT_GE( last_index, 0 );
        // The drop row is followed by its icon and then its label, hence two past the row.
        EXPECT_EQ( "(drop here)", c[ last_index + 2 ].text ) << l.title;
        const int32_t row = PathRow( c, l.title );
        ASSERT_GE( row, 0 ) << l.title;
        const std::vector<DecodedControl> path = Children( c, row );
        ASSERT_EQ( 1u, path.size() ) << "nothing is open";
        EXPECT_EQ( "Close all and return to the main list", path[ 0 ].text );
        // With nothing open, the close-all button pops the list's path down to zero levels.
        EXPECT_EQ( "pop_path( " + std::to_string( l.id ) + ", 0 ); universal menu update;", path[ 0 ].action );
        EXPECT_EQ( l.drop, path[ 0 ].drop );
        EXPECT_EQ( l.zone, path[ 0 ].zone );
        EXPECT_EQ( Manifested( l.icon ), path[ 0 ].image_resource_id );
        // row + 1 is the lone close-all button, so the separator is at row + 2.
        EXPECT_EQ( CONTROL_LINE, c[ row + 2 ].type ) << "the separator follows the path row";
    }
}

TEST_F( UniversalMenu, AnEmptyListStillTakesDrops ) {
    Examine( player_, 0 );
    const std::vector<DecodedControl> c = Build();
    const int32_t row = PathRow( c, "WEARING" );
    ASSERT_GE( row, 0 );
    EXPECT_EQ( 1u, Children( c, row ).size() );
    EXPECT_EQ( CONTROL_LINE, c[ row + 2 ].type );
    const int32_t area = ScrollArea( c, 0 );
    // Order in the column: path row, its one button, the separator, then the scrolling area.
    ASSERT_EQ( row + 3, area );
    const std::vector<DecodedControl> rows = Children( c, area );
    ASSERT_EQ( 1u, rows.size() ) << "nothing worn: the drop row alone";
    EXPECT_EQ( kPutOn, rows[ 0 ].drop );
    // Three past the area: the drop row, its icon, then its label.
    EXPECT_EQ( "(drop here)", c[ area + 3 ].text );
}

TEST_F( UniversalMenu, ABackpackOpenedInsideTheWornOneAndThenTakenOff ) {
    // A backpack worn by the player with a second one inside it, both opened in WEARING, outer
    // first.
    const neid_t outer = Container();
    Link( player_, outer, LINK_WEAR );
    const neid_t inner = Container();
    Link( outer, inner, LINK_CONTAIN );
    Open( 0, outer );
    Open( 0, inner );
    Examine( player_, 0 );
    std::vector<DecodedControl> c = Build();
    int32_t row = PathRow( c, "WEARING" );
    ASSERT_GE( row, 0 );
    std::vector<DecodedControl> path = Children( c, row );
    ASSERT_EQ( 5u, path.size() ) << "list icon, >, backpack, >, backpack";
    EXPECT_EQ( "pop_path( 0, 2 ); universal menu update;", path[ 0 ].action );
    // Outer levels, including the list icon, take zone 32 like a worn container row; the open
    // level takes 16 like a worn item.
    EXPECT_EQ( 32, path[ 0 ].zone ) << "an outer level";
    EXPECT_EQ( kPutOn, path[ 0 ].drop );
    const int32_t icon = EntityGetIconResourceId( NeidToEcCore( &outer ) );
    // The separators at 1 and 3 are ">" labels carrying the outer backpack's icon; both backpacks
    // come from Container, so one icon serves.
    for ( int32_t j : { 1, 3 } ) {
        EXPECT_EQ( CONTROL_LABEL, path[ j ].type );
        EXPECT_EQ( ">", path[ j ].text );
        EXPECT_EQ( 42, path[ j ].width );
        EXPECT_EQ( 40, path[ j ].height );
        EXPECT_EQ( icon, path[ j ].image_resource_id );
        EXPECT_EQ( "", path[ j ].action );
        EXPECT_EQ( 0, path[ j ].zone );
    }
    // A drag's first "( " is the one after select_id, so the number that follows is the button's
    // handle.
    const int32_t h0 = std::stoi( path[ 2 ].drag.substr( path[ 2 ].drag.find( "( " ) + 2 ) );
    const int32_t h1 = std::stoi( path[ 4 ].drag.substr( path[ 4 ].drag.find( "( " ) + 2 ) );
    EXPECT_TRUE( Names( h0, outer ) );
    EXPECT_TRUE( Names( h1, inner ) );
    // Clicking the outer backpack selects it and cuts the path to one level, closing the inner
    // one.
    EXPECT_EQ( "select_id( " + std::to_string( h0 ) + " ); pop_path( 0, 1 ); universal menu update;",
               path[ 2 ].action );
    EXPECT_EQ( PutInto( h0 ), path[ 2 ].drop );
    EXPECT_EQ( 32, path[ 2 ].zone );
    EXPECT_EQ( 0, path[ 2 ].mask ) << "a path button is not dragged";
    EXPECT_EQ( "", path[ 4 ].action ) << "the open container has nothing to close";
    EXPECT_EQ( PutInto( h1 ), path[ 4 ].drop );
    EXPECT_EQ( 16, path[ 4 ].zone ) << "the open level";
    // The list shows the open inner backpack's contents: only the drop row, which puts into it.
    const std::vector<DecodedControl> rows = Children( c, ScrollArea( c, 0 ) );
    ASSERT_EQ( 1u, rows.size() ) << "the inner backpack is empty";
    EXPECT_EQ( PutInto( h1 ), rows[ 0 ].drop ) << "drops go into the open container";
    EXPECT_EQ( 16, rows[ 0 ].zone );

    // Taken off and dropped: the path goes, and the backpack lies around closed.
    Unlink( player_, outer, LINK_WEAR );
    c = Build();
    // The stale path is cleared on the socket itself, not merely left out of the menu.
    EXPECT_TRUE( Path( 0 ).empty() ) << "the WEARING path outlived its backpack";
    row = PathRow( c, "WEARING" );
    ASSERT_GE( row, 0 );
    EXPECT_EQ( 1u, Children( c, row ).size() );
    row = PathRow( c, "AROUND YOU" );
    ASSERT_GE( row, 0 );
    EXPECT_EQ( 1u, Children( c, row ).size() ) << "AROUND YOU shows it opened";
}

TEST_F( UniversalMenu, APathIsCutAtTheFirstContainerOutOfPlace ) {
    // Three nested containers opened in WEARING; the innermost disappears and
    // the middle one leaves the outer one. Only the outer one stays open:
    // what was opened inside a container that moved cannot still be open.
    const neid_t c0 = Container();
    // Three containers chained by contain links under one worn outer one, each then opened in
    // WEARING.
    Link( player_, c0, LINK_WEAR );
    const neid_t c1 = Container();
    Link( c0, c1, LINK_CONTAIN );
    neid_t c2 = Container();
    Link( c1, c2, LINK_CONTAIN );
    Open( 0, c0 );
    Open( 0, c1 );
    Open( 0, c2 );
    // The three levels' handles, outermost first, kept to check which survive the build.
    const std::vector<int32_t> opened = Path( 0 );
    // The innermost is removed from the world; the middle one is then taken out of the outer one.
    ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &c2 ) );
    Unlink( c0, c1, LINK_CONTAIN );
    Examine( player_, 0 );
    const std::vector<DecodedControl> c = Build();
    // Only the outer level is kept: the cut starts at the middle one, and everything past it goes
    // too.
    EXPECT_EQ( std::vector<int32_t>( { opened[ 0 ] } ), Path( 0 ) );
    const int32_t row = PathRow( c, "WEARING" );
    ASSERT_GE( row, 0 );
    EXPECT_EQ( 3u, Children( c, row ).size() ) << "list icon, >, the outer container";
    // Once the menu's own handles go, the cut entries hold nothing any more.
    VmMenuClearSentient( &player_ );
    EXPECT_EQ( 1, HandleCount( player_, opened[ 0 ] ) ) << "the kept entry's reference";
    EXPECT_EQ( -1, HandleCount( player_, opened[ 1 ] ) ) << "a cut entry kept its handle";
    EXPECT_EQ( -1, HandleCount( player_, opened[ 2 ] ) ) << "an unresolved entry kept its handle";
}

TEST_F( UniversalMenu, AroundYouShowsAHundredAtMost ) {
    // 101 apples 0.01 apart, one more than the list shows.
    for ( int32_t i = 0; i < 101; i++ ) {
        Apple( 0.5f + 0.01f * (float)i );
    }
    Examine( player_, 0 );
    const std::vector<DecodedControl> c = Build();
    // 100 rows plus the drop row.
    EXPECT_EQ( 101u, Children( c, ScrollArea( c, 1 ) ).size() ) << "100 rows and the drop row";
}

// --- Handles -----------------------------------------------------------------------------------

TEST_F( UniversalMenu, EachBuildHoldsOnlyItsOwnHandles ) {
    const neid_t held = Apple();
    Link( player_, held, LINK_HOLD, HAND_RIGHT );
    const neid_t worn = Container();
    Link( player_, worn, LINK_WEAR );
    Apple( 1.0f );
    Examine( player_, 0 );
    // Handle takes a reference of its own; giving it back leaves only the one Examine stored.
    const int32_t examined = Handle( player_ );
    EntityHandleReduceCount( &player_, examined );
    Build();
    // From here on the menu alone holds the examined entity.
    EntityHandleReduceCount( &player_, examined );
    const std::vector<int32_t> first = MenuHandles();
    // Total handles the player holds after the first build, compared after the second.
    const int32_t handles = HandlesOf( player_ );
    ASSERT_FALSE( first.empty() );
    Build();
    const std::vector<int32_t> second = MenuHandles();
    // Equal counts show the second build released the first build's handles before taking its own.
    EXPECT_EQ( first.size(), second.size() ) << "the first build's handles were kept";
    EXPECT_EQ( handles, HandlesOf( player_ ) ) << "a handle leaked from the first build";
    for ( int32_t handle : second ) {
        // Each handle's reference count must equal how many menu entries hold it, so an entity
        // shown in two places counts twice.
        int32_t uses = (int32_t)std::count( second.begin(), second.end(), handle );
        EXPECT_EQ( uses, HandleCount( player_, handle ) ) << "handle " << handle;
    }
}

TEST_F( UniversalMenu, MenuHandlesStopAtTheCap ) {
    const neid_t apple = Apple();
    entity_t *body = NeidToEcCore( &player_ );
    TestText error;
    int32_t handle = -1;
    // Fills the menu's handle list to its cap with the same apple, giving one handle with
    // MENU_ENTITY_HANDLES_MAX references.
    for ( int32_t i = 0; i < MENU_ENTITY_HANDLES_MAX; i++ ) {
        ASSERT_EQ( SUCCESS, EntityInsertMenuEntityHandle( body, &player_, &apple, &handle, &error ) );
    }
    ASSERT_EQ( "", error.str() );
    EXPECT_EQ( MENU_ENTITY_HANDLES_MAX, HandleCount( player_, handle ) );
    // Past the cap the call still returns SUCCESS. The refusal shows only in the error text and a
    // handle of -1, and the list does not grow.
    EXPECT_EQ( SUCCESS, EntityInsertMenuEntityHandle( body, &player_, &apple, &handle, &error ) );
    EXPECT_EQ( "too many menu entities", error.str() );
    EXPECT_EQ( -1, handle );
    EXPECT_EQ( MENU_ENTITY_HANDLES_MAX, MArraySize( &body->menu_entity_handles ) );
    TestText examined_error;
    // Setting the examined handle is refused the same way once the cap is reached.
    EXPECT_EQ( SUCCESS, InteractiveSocketSetExaminedHandle( socket_, &player_, &apple, &examined_error ) );
    EXPECT_EQ( "too many menu entities", examined_error.str() );
    // A caller without an error text gets nothing either.
    handle = 0;
    EXPECT_EQ( SUCCESS, EntityInsertMenuEntityHandle( body, &player_, &apple, &handle, nullptr ) );
    EXPECT_EQ( -1, handle );
    EXPECT_EQ( SUCCESS, InteractiveSocketSetExaminedHandle( socket_, &player_, &apple, nullptr ) );
    EXPECT_EQ( MENU_ENTITY_HANDLES_MAX, MArraySize( &body->menu_entity_handles ) );
    TestText name( "examined handle" );
    // The refused examined handle must not appear among the socket's variables.
    EXPECT_EQ( nullptr, MHashTableGet2( &socket_->interactive_variables, &name, NULL, NULL, NULL ) )
        << "a refused handle was stored";
    // Clearing empties the list again.
    VmMenuClearSentient( &player_ );
    EXPECT_EQ( 0, MArraySize( &body->menu_entity_handles ) );
}

// --- Problems ------------------------------------------------------------------------------------

TEST_F( UniversalMenu, AProblemStopsTheBuildAndSendsNothing ) {
    std::string console;
    // A fresh player has no "examined handle" variable, so the build stops with that error and
    // sends no menu.
    EXPECT_TRUE( Send( "universal menu", &console ).empty() );
    EXPECT_EQ( "Error in 'universal menu': 'examined handle': not found.\nSpell stopped.\n", console );

    neid_t gone = Apple();
    Examine( gone, 0 );
    // Removed after its handle was stored, so the handle no longer resolves.
    ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &gone ) );
    EXPECT_TRUE( Send( "universal menu update", &console ).empty() );
    EXPECT_EQ( "Error in 'universal menu update': can't find the entity.\nSpell stopped.\n", console );

    Examine( player_, 0 );
    Build();
    ServerQueueEmpty();
    // A tab number outside the four known ones; -1 below is refused the same way.
    SetNumber( "active tab", 7 );
    // Handles of the last good build, which a refused build must leave untouched.
    const std::vector<int32_t> before = MenuHandles();
    EXPECT_TRUE( Send( "universal menu", &console ).empty() );
    EXPECT_EQ( "Error in 'universal menu': unknown tab '7'.\nSpell stopped.\n", console );
    EXPECT_TRUE( Send( "player set number( \"active tab\", -1 ); universal menu", &console ).empty() );
    EXPECT_EQ( "Error in 'universal menu': unknown tab '-1'.\nSpell stopped.\n", console );
    EXPECT_EQ( before, MenuHandles() ) << "a refused build released the menu's handles";
    EXPECT_TRUE( MenuDefinitionIsEmpty( &socket_->own_menu ) );

    // A caller without an error text: nothing built, nothing sent, logged.
    Examine( gone, 0 );
    ServerQueueEmpty();
    // No error text: the call still returns SUCCESS, queues nothing and leaves the definition
    // empty.
    EXPECT_EQ( SUCCESS, UniversalMenu2( socket_, &server.simulation_thread, &player_, &socket_->own_menu, nullptr, 0 ) );
    EXPECT_EQ( nullptr, WaitingMessage( socket_, SERVER_MESSAGE_SERVER_MENU ) );
    EXPECT_TRUE( MenuDefinitionIsEmpty( &socket_->own_menu ) );
}

// --- Commands the menu sends -------------------------------------------------------------------

TEST_F( UniversalMenu, DraggingAnItemAroundOntoTheLeftHandTakesIt ) {
    const neid_t apple = Apple();
    std::vector<DecodedControl> c = Send( "player_menu" );
    const int32_t area = ScrollArea( c, 1 );
    ASSERT_GE( area, 0 );
    std::string drag;
    int32_t mask = 0;
    for ( const DecodedControl &row : Children( c, area ) ) {
        // Finds the apple's row in AROUND YOU and keeps its drag script and mask.
        const size_t at = row.drag.find( "select_id( " );
        if ( at != std::string::npos && Names( std::stoi( row.drag.substr( at + 11 ) ), apple ) ) {
            drag = row.drag;
            mask = row.mask;
        }
    }
    ASSERT_NE( "", drag ) << "the apple is not around";
    const int32_t left = FindText( c, "Left hand" );
    ASSERT_GE( left, 0 );
    // The client sends drag action, ";" and drop action when the zone is in the mask.
    ASSERT_NE( 0, mask & c[ left + 1 ].zone );
    int32_t is_update = -1;
    // The joined command as the client sends it: the drag script, ";", then the left hand's drop
    // script.
    c = Send( drag + ";" + c[ left + 1 ].drop );
    ASSERT_FALSE( c.empty() ) << "the drop rebuilt no menu";
    EXPECT_TRUE( EntityIsHoldingInHand( NeidToEcCore( &player_ ), &apple, HAND_LEFT ) );
    // The rebuilt menu shows the apple by name in the left hand's button.
    const int32_t held = FindText( c, EntityGetName( NeidToEcCore( &apple ) ) );
    ASSERT_GE( held, 0 );
    (void)is_update;
}

// The player's clicks as the client sends them: the right button's context
// menu, a click on a control (its action), Escape on a server menu.
class MenuClicks : public UniversalMenu {
  protected:
    // The context menu the right button opens.
    std::vector<DecodedControl> RightButton() {
        client_.Forget();
        // The right trigger is posted until a menu arrives, then released with an empty move so it
        // is not held through later steps.
        client_.PostRealtime( MOVE_FLAG_TRIGGER_RIGHT, 0.0f, 0.0f );
        client_.PumpUntil( [ & ] {
            for ( const ReceivedMessage &m : client_.Received() ) {
                if ( m.type == SERVER_MESSAGE_SERVER_MENU ) {
                    return true;
                }
            }
            return false;
        } );
        client_.PostRealtime( 0, 0.0f, 0.0f );
        client_.Pump( 2 );
        std::vector<DecodedControl> controls;
        for ( const ReceivedMessage &m : client_.Received() ) {
            if ( m.type == SERVER_MESSAGE_SERVER_MENU ) {
                controls = ScriptedClient::Menu( m );
            }
        }
        return controls;
    }

    // Clicks the control with the text: its action sent as the client sends
    // it. The menu that came back.
    std::vector<DecodedControl> Click( const std::vector<DecodedControl> &c, const std::string &text ) {
        const int32_t at = FindText( c, text );
        EXPECT_GE( at, 0 ) << "no \"" << text << "\" to click";
        if ( at < 0 ) {
            return {};
        }
        // A row's label shows the text; the row above it carries the action.
        const std::string action = !c[ at ].action.empty() || at == 0 ? c[ at ].action : c[ at - 2 ].action;
        EXPECT_NE( "", action ) << text;
        std::string console;
        std::vector<DecodedControl> menu = Send( action, &console );
        // A click that printed anything to the console counts as a failed click.
        EXPECT_EQ( "", console ) << text;
        return menu;
    }

    // Escape on a server menu: the client sends "menu_close" and the server
    // answers with the empty menu.
    void Escape() {
        client_.Forget();
        client_.SendCommand( "menu_close" );
        // Only the answering menu message is awaited; a timeout fails the expectation.
        EXPECT_TRUE( client_.PumpUntil( [ & ] {
            for ( const ReceivedMessage &m : client_.Received() ) {
                if ( m.type == SERVER_MESSAGE_SERVER_MENU ) {
                    return true;
                }
            }
            return false;
        } ) ) << "the menu was not closed";
        EXPECT_EQ( "", ConsoleReceived() );
    }
};

// What the player's right button and clicks send to view a scroll's spell:
// the context menu of the scroll held in the main hand, its "Examine the
// scroll", the spell's row of WRITTEN SPELLS, its "View", then Escape, which
// closes the server's menu with "menu_close". The scroll carries the house
// loot's "air pull" as world generation writes it.
class ScrollViewed : public MenuClicks {
  protected:
    void SetUp() override {
        // The spell editor's palette and fragments need the list files that
        // start-up reads, once per program, before the world counts its
        // allocations.
        ASSERT_NO_FATAL_FAILURE( TestServerTablesUp() );
        // Loaded only while the extra names are still empty, so once per program.
        if ( MArraySize( &parser_static.extra_names ) == 0 ) {
            bool read = false;
            TestText problem;
            const std::filesystem::path here = std::filesystem::current_path();
            // The working folder is switched to the source tree for the load and back right after
            // it.
            std::filesystem::current_path( TestSourceDir() );
            ASSERT_EQ( SUCCESS, ParserStaticLoad( &read, &problem.s ) );
            std::filesystem::current_path( here );
            ASSERT_TRUE( read ) << problem.str();
        }
        // The base set-up runs only once the tables are up.
        MenuClicks::SetUp();
        if ( HasFatalFailure() ) {
            return;
        }
        scroll_ = Put( kScrollType, 0.5f, CAP_CHILD_HOLD | CAP_CHILD_CONTAIN | CAP_WRITTEN_SPELLS );
        // The flag is added only when the entity does not have it already.
        if ( !( NeidToEcCore( &scroll_ )->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) ) {
            ASSERT_EQ( SUCCESS, EntityModifyAddFlag( ENTITY_FLAG_HAS_WRITTEN_SPELLS, &scroll_ ) );
        }
        TestText path( "data/scripts/scrolls/air pull.sigil" );
        // Index of the scroll's script among the world's affix scripts, found by its path;
        // negative when absent.
        const int32_t index = AffixScriptsFind( &world()->affix_scripts, &path.s );
        ASSERT_GE( index, 0 );
        TestText refusal( "" );
        // Copies the found script into the scroll's written spells; a non-empty refusal means the
        // copy was turned down.
        ASSERT_EQ( SUCCESS, AffixScriptCopyInto( &world()->affix_scripts, index,
                                                 NeidToEcCore( &scroll_ )->written_spells, &refusal.s ) );
        ASSERT_EQ( "", refusal.str() );
        // Held in the player's main hand, so the right button's menu is the scroll's.
        Link( player_, scroll_, LINK_HOLD, EntityGetMainHand( NeidToEcCore( &player_ ) ) );
    }

    // The spell viewed, the menu then closed.
    void ViewTheSpell() {
        std::vector<DecodedControl> c = RightButton();
        c = Click( c, "Examine the scroll" );
        ASSERT_NE( -1, FindText( c, "WRITTEN SPELLS" ) );
        c = Click( c, "Air pull" );
        ASSERT_NE( -1, FindText( c, "View" ) );
        c = Click( c, "View" );
        ASSERT_NE( -1, FindText( c, "SCRIPT" ) ) << "the scroll's spell is not shown";
        ASSERT_NE( -1, FindText( c, "SPELL DEFINITION" ) );
        Escape();
        // The open spell stays set after Escape; the tab commands tested below must clear it.
        ASSERT_EQ( "air pull", OpenSpell() );
    }

    std::string OpenSpell() {
        TestText key( "open spell" );
        TestText value( "" );
        TestText error( "" );
        // Reads the socket's "open spell" text; an empty error means the variable was read.
        EXPECT_EQ( SUCCESS, InteractiveSocketGetTextVariable( socket_, &key.s, &value.s, &error.s ) );
        EXPECT_EQ( "", error.str() );
        return value.str();
    }

    // Entity type of the scroll passed to Put.
    static const int32_t kScrollType = 30;
    neid_t scroll_ = { nullptr, -1, 0 };
};

TEST_F( ScrollViewed, TheKeysOpenTheBodysTabsWhateverSpellWasViewedLast ) {
    // The commands the H, K and Tab keys send, and the tab each opens on the
    // body: the Tab key's is the one last shown, the health tab the examine
    // opened.
    const struct Row {
        const char *command;
        int32_t style;  // 0x40 | 1 << (8 + tab)
        const char *title;
    } rows[] = {
        { "player_menu_tab( TAB_DEZAV );", 0x440, "KNOWN SPELLS" },
        { "player_menu_tab( TAB_HEALTH );", 0x240, "CONDITION" },
        { "player_menu", 0x240, "CONDITION" },
    };
    // Each row starts from a freshly viewed spell. Worked: health is tab 1, so 0x40 | 1 << 9 =
    // 0x240; player_menu reopens the last tab shown, which the examine left as health.
    for ( const Row &r : rows ) {
        ASSERT_NO_FATAL_FAILURE( ViewTheSpell() ) << r.command;
        std::string console;
        const std::vector<DecodedControl> c = Send( r.command, &console );
        EXPECT_EQ( "", console ) << r.command;
        ASSERT_GT( c.size(), 24u ) << r.command << ": no menu came";
        EXPECT_EQ( r.style, c[ 24 ].style ) << r.command;
        EXPECT_NE( -1, FindText( c, r.title ) ) << r.command;
        EXPECT_EQ( -1, FindText( c, "SCRIPT" ) ) << r.command << ": the scroll's spell is still open";
        EXPECT_EQ( "", OpenSpell() ) << r.command << ": the scroll's spell is left as the one to open";
        Escape();
    }
}

TEST_F( ScrollViewed, AnOwnSpellOpenIsNoneOfTheHealthTabs ) {
    // The body's own spell opened in the editor: the health tab, which shows
    // written spells only, opens on the body all the same.
    std::vector<DecodedControl> c = Send( "player_menu_tab( TAB_DEZAV );" );
    ASSERT_NE( -1, FindText( c, "KNOWN SPELLS" ) );
    // Hello is the body's own known spell; its row leads to Edit, which opens it in the editor.
    c = Click( c, "Hello" );
    c = Click( c, "Edit" );
    ASSERT_NE( -1, FindText( c, "SCRIPT" ) );
    ASSERT_EQ( "hello", OpenSpell() );
    Escape();
    std::string console;
    // The health tab's action clears the open spell, as the frame test's tab actions show.
    c = Send( "player_menu_tab( TAB_HEALTH );", &console );
    EXPECT_EQ( "", console );
    ASSERT_GT( c.size(), 24u ) << "no menu came";
    EXPECT_EQ( 0x240, c[ 24 ].style );
    EXPECT_EQ( "", OpenSpell() );
}

TEST_F( MenuClicks, PuttingOnABackpackSaysSoOnce ) {
    // Each way a player puts the backpack on: its line comes once.
    const struct Row {
        const char *way;
        bool held;
        const char *shown;
    } rows[] = {
        { "dragged from AROUND YOU onto WEARING", false,
          "You take a backpack.\nYou put the backpack onto the human.\n" },
        { "held, \"Put on the backpack\" of the right button's menu", true, "You put the backpack onto the human.\n" },
    };
    for ( const Row &r : rows ) {
        // A fresh backpack for each row; it is taken off at the end, so the next row starts with
        // nothing worn.
        const neid_t pack = Container();
        std::string command;
        if ( r.held ) {
            Link( player_, pack, LINK_HOLD, EntityGetMainHand( NeidToEcCore( &player_ ) ) );
            const std::vector<DecodedControl> c = RightButton();
            const int32_t entry = FindText( c, "Put on the backpack" );
            ASSERT_GE( entry, 0 ) << r.way;
            // The entry's action is sent unchanged, as a click would send it.
            command = c[ entry ].action;
        } else {
            const std::vector<DecodedControl> c = Send( "player_menu_tab( TAB_INVENTORY );" );
            std::string drag;
            for ( const DecodedControl &row : Children( c, ScrollArea( c, LIST_AROUND_YOU ) ) ) {
                const size_t at = row.drag.find( "select_id( " );
                if ( at != std::string::npos && Names( std::stoi( row.drag.substr( at + 11 ) ), pack ) ) {
                    drag = row.drag;
                }
            }
            ASSERT_NE( "", drag ) << r.way << ": the backpack is not around";
            const std::vector<DecodedControl> worn = Children( c, ScrollArea( c, LIST_WEARING ) );
            ASSERT_FALSE( worn.empty() );
            ASSERT_EQ( DROP_ZONE_WEARING, worn.back().zone ) << "the (drop here) row";
            // The drag and the WEARING drop row's script, joined by ";" as the client joins them.
            command = drag + ";" + worn.back().drop;
        }
        client_.Forget();
        client_.SendCommand( command );
        // Waits for the first console text, then pumps five more times so that a repeated line
        // would arrive too.
        client_.PumpUntil( [ & ] { return !ConsoleReceived().empty(); } );
        client_.Pump( 5 );
        // Exact match, so a line shown twice fails. Dragging from the ground adds the take line
        // first, because kPutOn takes the item before putting it on.
        EXPECT_EQ( r.shown, ConsoleReceived() ) << r.way;
        EXPECT_TRUE( HasWearLink( pack ) ) << r.way;
        Escape();
        Unlink( player_, pack, LINK_WEAR );
    }
}

// --- The widget builders ---------------------------------------------------------------------

namespace {

// The menu as message 4, read back as the client reads it.
std::vector<DecodedControl> Decoded( const menu_definition_t *menu ) {
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    // The int32 4 is the message number, written before the serialized menu as the decoder
    // expects.
    EXPECT_EQ( SUCCESS, MArrayUint8AppendInt32( &bytes, 4 ) );
    EXPECT_EQ( SUCCESS, menu_definition_tSerialize( menu, &bytes ) );
    std::vector<DecodedControl> controls = DecodeMenuMessage( &bytes );
    MArrayDestroy( &bytes );
    return controls;
}

}  // namespace

TEST( UniversalMenuWidgets, ARowsTextStartsWithACapitalLetter ) {
    struct Case {
        const char *text;
        const char *shown;
        const char *fault;
    } cases[] = {
        { "apple", "Apple", "a model's name was not raised" },
        { "  apple", "  Apple", "leading blanks stopped the raise" },
        { "\tbook", "\tBook", "a tab stopped the raise" },
        { "(drop here)", "(drop here)", "a sign was changed" },
        { "1 apple", "1 apple", "a letter after a digit was raised" },
        { "Zed", "Zed", "a capital was changed" },
        { "\xC3\xA9lan", "\xC3\xA9lan", "a byte beyond a to z was changed" },
        { "", "", "an empty text" },
    };
    menu_definition_t menu;
    menu_definition_tInit( &menu );
    ASSERT_EQ( SUCCESS, menu_definition_tCreate( &menu ) );
    // One vertical column 745 wide, like the inventory lists.
    ASSERT_EQ( SUCCESS, MenuDefinitionStackStart( &menu, CONTROL_STACK_VERTICAL, 745, 800, 0 ) );
    TestText action( "select_id( 3 ); push_path( 1 ); universal menu update;" );
    TestText drag( "name : text = \"\"; select_id( 3 )" );
    TestText drop( "drop it" );
    for ( const Case &c : cases ) {
        TestText text( c.text );
        ASSERT_EQ( SUCCESS, AddDragDropLabeledButtonPadded( &menu, &text, &action, &drag, &drop, 17, true, 180, 128 ) );
    }
    const std::vector<DecodedControl> d = Decoded( &menu );
    // The column, then row, icon and label for each of the eight cases: 1 + 3 × 8 = 25.
    ASSERT_EQ( 1u + 3u * 8u, d.size() );
    for ( size_t i = 0; i < 8; i++ ) {
        const DecodedControl &row = d[ 1 + 3 * i ];
        const DecodedControl &icon = d[ 2 + 3 * i ];
        const DecodedControl &label = d[ 3 + 3 * i ];
        EXPECT_EQ( cases[ i ].shown, label.text ) << cases[ i ].fault;
        EXPECT_EQ( CONTROL_STACK_HORIZONTAL, row.type );
        EXPECT_EQ( 745, row.width ) << "the row is as wide as the column";
        EXPECT_EQ( 58, row.height );
        EXPECT_EQ( 2, row.spacing[ 0 ] );
        EXPECT_EQ( 1, row.selectable );
        EXPECT_EQ( action.str(), row.action );
        EXPECT_EQ( drag.str(), row.drag );
        EXPECT_EQ( drop.str(), row.drop );
        EXPECT_EQ( 180, row.mask );
        EXPECT_EQ( 128, row.zone );
        EXPECT_EQ( CONTROL_IMAGEBUTTON, icon.type );
        EXPECT_EQ( 17, icon.image_resource_id );
        EXPECT_EQ( 58, icon.width ) << "40 and 9 on each side";
        EXPECT_EQ( 9, icon.padding[ 0 ] );
        EXPECT_EQ( CONTROL_LABEL, label.type );
        // Worked: 745 for the row, minus the icon's 58 and the 2 spacing, leaves 685.
        EXPECT_EQ( 685, label.width ) << "the rest of the row";
        EXPECT_EQ( 58, label.height );
    }
    menu_definition_tDestroy( &menu );
}

TEST( UniversalMenuWidgets, ATitleTooLongForItsLabelTakesTheRow ) {
    struct Case {
        std::string title;
        int32_t width;
    } cases[] = {
        { "HOLDING", 222 },
        { "", 12 },
        { std::string( 1091, 'A' ), 32742 },  // the widest label a 16-bit width holds
        { std::string( 1092, 'A' ), 745 },    // 32,772 would wrap: the row's width
    };
    for ( const Case &c : cases ) {
        menu_definition_t menu;
        menu_definition_tInit( &menu );
        ASSERT_EQ( SUCCESS, menu_definition_tCreate( &menu ) );
        ASSERT_EQ( SUCCESS, MenuDefinitionStackStart( &menu, CONTROL_STACK_VERTICAL, 745, 800, 0 ) );
        // No manifest is given, so the ornaments get no image.
        ASSERT_EQ( SUCCESS, MenuDefinitionAddTitle( &menu, nullptr, c.title.c_str() ) );
        const std::vector<DecodedControl> d = Decoded( &menu );
        // Column, title stack, left ornament, label, right ornament.
        ASSERT_EQ( 5u, d.size() );
        EXPECT_EQ( -1, d[ 2 ].image_resource_id ) << "no manifest: no image";
        // Worked: 1091 bytes give 30 × 1091 + 12 = 32742, which still fits; 1092 would give 32772,
        // above 32767, so the label takes the row's 745.
        EXPECT_EQ( c.width, d[ 3 ].width ) << c.title.size() << " bytes";
        menu_definition_tDestroy( &menu );
    }
}

// --- The pictures in their boxes ------------------------------------------------------------

// Every picture the four tabs show, in its box: the client draws an image
// control's picture at 4 image pixels a reference unit from the corner of its
// padded box,
// repeated past its end and cut at the box's edge, so only a picture of 4
// times the box fills it once. The tabs of a player holding an apple in the
// left hand (the hand lines, the apple's icon in the lists, the titles'
// ornaments, the condition lines' icons, the spell and skill panes).
TEST_F( UniversalMenu, EveryPictureOfTheTabsIsMadeForItsBox ) {
    const neid_t held = Apple();
    Link( player_, held, LINK_HOLD, HAND_LEFT );
    std::string wrong;
    int32_t pictures = 0;
    for ( int32_t tab = 0; tab < 4; tab++ ) {
        const std::vector<DecodedControl> c = Send( "player_menu_tab( " + std::to_string( tab ) + " )" );
        ASSERT_GT( c.size(), 24u ) << "tab " << tab;
        for ( const DecodedControl &d : c ) {
            // Only image-type controls with a resource are measured.
            const bool image = d.type == CONTROL_IMAGE || d.type == CONTROL_IMAGEBUTTON || d.type == CONTROL_IMAGEBUTTON_ALT;
            if ( !image || d.image_resource_id < 0 ) {
                continue;
            }
            pictures++;
            // The picture is drawn in the padded box: a large row's 58-unit
            // button keeps 9 units on each side for its frame.
            const int32_t box_width = d.width - d.padding[ 0 ] - d.padding[ 1 ];
            const int32_t box_height = d.height - d.padding[ 2 ] - d.padding[ 3 ];
            const std::pair<uint32_t, uint32_t> size = TestResourcePngSize( &server.manifest, d.image_resource_id );
            // Mismatches are collected rather than failing one by one, so a single run lists every
            // wrong picture.
            if ( size.first != 4u * (uint32_t)box_width || size.second != 4u * (uint32_t)box_height ) {
                wrong += "  tab " + std::to_string( tab ) + ", resource " + std::to_string( d.image_resource_id ) +
                         ": " + std::to_string( size.first ) + " x " + std::to_string( size.second ) + " in a " +
                         std::to_string( box_width ) + " x " + std::to_string( box_height ) + " box\n";
            }
        }
    }
    EXPECT_EQ( "", wrong ) << "pictures drawn repeated or cut:\n" << wrong;
    // At least ten pictures, so the check fails if the tabs show too few images to be meaningful.
    EXPECT_GE( pictures, 10 ) << "the tabs show their icons and titles";
}
