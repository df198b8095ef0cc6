// The player's "more actions" menu: the main hand's offered actions under
// their headings, each a button whose command performs the action or makes
// it the hand's main action, read back from the menu message the connection
// holds for its client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cs_control_definition.h"
#include "cs_menu_definition.h"
#include "s_active_context.h"
#include "s_entity_link.h"
#include "s_eyeline.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_hands.h"
#include "s_vm_hud.h"
#include "test_scripting_support.h"

namespace {

// The entity type that Hold spawns into the player's hand; the titles and entries checked below
// expect an entity of this type to be named "dagger".
#define TYPE_DAGGER 7

// Each test gets one connected player from AddPlayer. Hold, Handed and Build change that player's
// hands and read back the menu its socket was sent.
class ContextMenu : public ScriptingWorld {
  protected:
    void SetUp() override {
        ScriptingWorld::SetUp();
        // AddPlayer can return null, and ASSERT in SetUp then stops the test before the body runs.
        socket_ = AddPlayer();
        ASSERT_NE( nullptr, socket_ );
        player_ = socket_->monster_neid;
    }

    // Spawns the entity at the socket's spawn offset, then links it to the player with LINK_HOLD
    // in the given hand.
    void Hold( int32_t hand ) {
        neid_t dagger = { nullptr, -1, 0 };
        int32_t result = -1;
        ASSERT_EQ( SUCCESS, ActiveContextAddEntityMultiAttempt( TYPE_DAGGER, socket_->active_context_p,
                                                                socket_->spawn_offset, 0.0f, &dagger, &result ) );
        // The attempt reports its own outcome in result, apart from the return code; 0 is the
        // outcome these tests need.
        ASSERT_EQ( 0, result );
        ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &player_, &dagger, LINK_HOLD, hand ) );
    }

    // Sets or clears only the right-handed bit and keeps every other flag. With the bit set, the
    // title reads "Right hand"; with it clear and no Hold, it reads "Left hand (empty)". So the
    // menu follows the main hand.
    void Handed( bool right ) {
        entity_t *body = NeidToEcCore( &player_ );
        body->flags = right ? ( body->flags | ENTITY_FLAG_RIGHT_HANDED ) : ( body->flags & ~ENTITY_FLAG_RIGHT_HANDED );
    }

    // The menu as the client gets it, nothing in front of the player.
    std::vector<DecodedControl> Build() {
        // A reset eyeline means nothing is in front of the player, so the "In front of you" line
        // must not appear.
        EyelineResult eyeline;
        EyelineResultReset( &eyeline );
        // Clears queued messages so that WaitingMessage can only find the menu sent by this call.
        ServerQueueEmpty();
        EXPECT_EQ( SUCCESS,
                   InteractiveSocketBuildAndSendContextMenu( socket_, &player_, &server.simulation_thread, &eyeline ) )
            << ErrorText();
        // A send empties the socket's own menu. AMenuUnderConstructionIsLeftAlone shows that a
        // menu which is not empty blocks the send.
        EXPECT_TRUE( MenuDefinitionIsEmpty( &socket_->own_menu ) ) << "the own menu was not emptied by its send";
        const MArray *menu = WaitingMessage( socket_, SERVER_MESSAGE_SERVER_MENU );
        // With no menu, the test records a failure and gets an empty vector; the size checks in
        // the callers then stop the test.
        if ( menu == nullptr ) {
            ADD_FAILURE() << "no menu was sent";
            return {};
        }
        return DecodeMenuMessage( menu );
    }

    // Returns the first control whose text matches exactly, as a pointer into the caller's vector.
    // Pointers from the same vector can be compared to tell which control comes first.
    static const DecodedControl *Find( const std::vector<DecodedControl> &controls, const std::string &text ) {
        for ( const DecodedControl &c : controls ) {
            if ( c.text == text ) {
                return &c;
            }
        }
        return nullptr;
    }

    InteractiveSocket *socket_ = nullptr;
    neid_t player_ = { nullptr, -1, 0 };
};

// The frame is a horizontal stack holding a scrollable vertical stack, then the title label and
// the rows, with Cancel last.
TEST_F( ContextMenu, TheFrameAndItsTitle ) {
    Handed( true );
    Hold( HAND_RIGHT );
    const std::vector<DecodedControl> controls = Build();
    // The least there can be is the outer stack, the inner stack, the title and Cancel.
    ASSERT_GE( controls.size(), 4u );
    const DecodedControl &outer = controls[ 0 ];
    EXPECT_EQ( CONTROL_STACK_HORIZONTAL, outer.type );
    // 860 x 820 inside: the paddings add 45 + 45 and 40 + 40 around it.
    EXPECT_EQ( 950, outer.width );
    EXPECT_EQ( 900, outer.height );
    EXPECT_EQ( 3, outer.horizontal_alignment );
    EXPECT_EQ( 14, outer.image_resource_id ) << "the menu background";
    EXPECT_EQ( 45, outer.padding[ 0 ] );
    EXPECT_EQ( 45, outer.padding[ 1 ] );
    EXPECT_EQ( 40, outer.padding[ 2 ] );
    EXPECT_EQ( 40, outer.padding[ 3 ] );
    // The frame sits at a fixed position on the client's screen and does not depend on what the
    // hand holds.
    EXPECT_EQ( 40, outer.x );
    EXPECT_EQ( 116, outer.y );
    const DecodedControl &inner = controls[ 1 ];
    EXPECT_EQ( CONTROL_STACK_VERTICAL, inner.type );
    EXPECT_EQ( 1, inner.scrollable );
    EXPECT_EQ( 860, inner.width );
    EXPECT_EQ( 820, inner.height );
    EXPECT_EQ( 3, inner.horizontal_alignment );
    // The inner stack is one level down. Every control from index 2 onward must be at depth 2,
    // which means inside it.
    EXPECT_EQ( 1, inner.depth );
    const DecodedControl &title = controls[ 2 ];
    EXPECT_EQ( CONTROL_LABEL, title.type );
    EXPECT_EQ( "Right hand (dagger)", title.text );
    EXPECT_EQ( 800, title.width );
    const DecodedControl &last = controls.back();
    EXPECT_EQ( CONTROL_BUTTON, last.type );
    EXPECT_EQ( "Cancel", last.text );
    EXPECT_EQ( "! menu_cancel", last.action );
    EXPECT_EQ( 800, last.width );
    for ( size_t i = 2; i < controls.size(); i++ ) {
        EXPECT_EQ( 2, controls[ i ].depth ) << controls[ i ].text << " is not inside the scrollable stack";
    }
}

// Each entry is a full-width button whose command closes the menu and then acts on the right hand.
TEST_F( ContextMenu, EntriesOfARightHandHoldingADagger ) {
    Handed( true );
    Hold( HAND_RIGHT );
    // With body_position at 1, the table expects sleep to be listed but marked "(N/A)" with its
    // command still present.
    NeidToEcCore( &player_ )->body_position = 1;
    const std::vector<DecodedControl> controls = Build();
    // The commands are compared exactly. The main-action form has a space after "menu_close;" and
    // the perform form has none.
    const struct Row {
        const char *label;
        const char *command;
        const char *fault;
    } rows[] = {
        { "Drop the dagger", "menu_close;action( right hand, drop action );", "the drop entry" },
        { "Slash", "menu_close; set_main_action( right hand, slash action );", "a main action entry" },
        { "Sleep (N/A)", "menu_close;action( right hand, sleep action );", "an action not possible upright" },
    };
    for ( const Row &r : rows ) {
        const DecodedControl *entry = Find( controls, r.label );
        ASSERT_NE( nullptr, entry ) << r.fault;
        EXPECT_EQ( CONTROL_BUTTON, entry->type ) << r.fault;
        EXPECT_EQ( r.command, entry->action ) << r.fault;
        EXPECT_EQ( 800, entry->width ) << r.fault;
        EXPECT_EQ( 58, entry->height ) << r.fault;
    }
    // Each heading once, before the first entry of its group.
    const DecodedControl *perform = Find( controls, "Perform an action:" );
    const DecodedControl *choose = Find( controls, "Choose default action:" );
    ASSERT_NE( nullptr, perform );
    ASSERT_NE( nullptr, choose );
    EXPECT_EQ( CONTROL_LABEL, perform->type );
    // Find returns addresses in the same vector, so a lower address means an earlier control.
    EXPECT_LT( perform, Find( controls, "Drop the dagger" ) );
    EXPECT_LT( choose, Find( controls, "Slash" ) );
    // Counts both headings across all controls so that a repeated heading fails the test. The loop
    // also checks that the unformatted "In front of you: %s" template was never sent as text.
    int32_t headings = 0;
    for ( const DecodedControl &c : controls ) {
        headings += c.text == "Perform an action:" || c.text == "Choose default action:" ? 1 : 0;
        EXPECT_NE( "In front of you: %s", c.text );
    }
    EXPECT_EQ( 2, headings );
}

// No Hold here: with the left hand as main hand and empty, each command must name the left hand
// and no label may mention a dagger.
TEST_F( ContextMenu, AnEmptyLeftHand ) {
    Handed( false );
    const std::vector<DecodedControl> controls = Build();
    ASSERT_GE( controls.size(), 4u );
    EXPECT_EQ( "Left hand (empty)", controls[ 2 ].text );
    for ( const DecodedControl &c : controls ) {
        // Labels and the Cancel button carry no hand command, so they are skipped.
        if ( c.type != CONTROL_BUTTON || c.text == "Cancel" ) {
            continue;
        }
        EXPECT_NE( std::string::npos, c.action.find( "( left hand, " ) ) << c.text << ": " << c.action;
        EXPECT_EQ( std::string::npos, c.action.find( "right hand" ) ) << c.text << ": " << c.action;
        EXPECT_EQ( std::string::npos, c.text.find( "dagger" ) ) << "a held entity's name without one";
    }
    EXPECT_EQ( "Cancel", controls.back().text );
}

// A menu started with SimpleMenuStart is still being built. The call must return SUCCESS, send
// nothing and keep that menu.
TEST_F( ContextMenu, AMenuUnderConstructionIsLeftAlone ) {
    menu_definition_t *own = &socket_->own_menu;
    ASSERT_EQ( SUCCESS, SimpleMenuStart( own, 100, 100 ) );
    EyelineResult eyeline;
    EyelineResultReset( &eyeline );
    EXPECT_EQ( SUCCESS, InteractiveSocketBuildAndSendContextMenu( socket_, &player_, &server.simulation_thread,
                                                                  &eyeline ) );
    EXPECT_EQ( nullptr, WaitingMessage( socket_, SERVER_MESSAGE_SERVER_MENU ) ) << "a menu was sent over the spell's";
    EXPECT_FALSE( MenuDefinitionIsEmpty( own ) ) << "the spell's menu was thrown away";
    // Empties the menu this test started, since no send emptied it.
    MenuDefinitionEmpty( own );
}

}  // namespace

namespace {

// The secondary trigger on the player, through doAction, must send the same menu that Build reads.
TEST_F( ContextMenu, TheMoreActionsTriggerOpensIt ) {
    Handed( true );
    Hold( HAND_RIGHT );
    entity_t *body = NeidToEcCore( &player_ );
    body->hand_busy_ticks[ 1 ] = 0;
    EyelineResult eyeline;
    EyelineResultReset( &eyeline );
    // doAction takes a string for any refusal text; the test does not read it and destroys it
    // afterwards.
    MString refusal;
    MStringInit( &refusal );
    EXPECT_EQ( SUCCESS, doAction( &refusal, &server.simulation_thread, &player_, &eyeline, ACTION_TRIGGER_SECONDARY,
                                  nullptr, nullptr, socket_, nullptr ) );
    MStringDestroy( &refusal );
    // Without ServerQueueEmpty first, this relies on the trigger's menu being the only menu
    // message waiting.
    const MArray *menu = WaitingMessage( socket_, SERVER_MESSAGE_SERVER_MENU );
    ASSERT_NE( nullptr, menu ) << "the trigger sent no menu";
    const std::vector<DecodedControl> controls = DecodeMenuMessage( menu );
    ASSERT_GE( controls.size(), 3u );
    EXPECT_EQ( "Right hand (dagger)", controls[ 2 ].text );
}

}  // namespace
