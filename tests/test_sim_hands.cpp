// The player's hands: triggers while asleep, falling asleep and awake, the
// console texts of the actions, the busy hand, the hotbar's selection and
// cycling, taking an item out of the backpack and packing it back, and the
// server menu's closing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cs_menu_definition.h"
#include "s_entity.h"
#include "s_entity_link.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_hands.h"
#include "s_sim_step.h"
#include "s_vm_item_handling.h"
#include "s_vm_thread_context_sentient.h"
#include "test_entity_support.h"
#include "test_sim_collision_support.h"

namespace {

vec3_t V( float x, float y, float z ) { return vec3_t{ x, y, z }; }

const int32_t kBackpack = 5;
const int32_t kApple = 3;
const Uuid kPlayerId = { 1, 1, 1, 1 };
const Uuid kBackpackId = { 5, 5, 5, 5 };
const Uuid kAppleId = { 3, 3, 3, 3 };
const Uuid kLostId = { 9, 9, 9, 9 };

// A right-handed player standing in the neighbourhood of the entity suites,
// bound to socket 0, wearing a backpack that holds an apple; a script thread
// whose error text receives the refusals.
class HandsTest : public EntityNeighbourhoodTest {
  protected:
    // The simulation context is emplaced and aimed before any entity is made, because both links
    // below are created through it. The player's flags are set after Thing, which clears them to
    // 0.
    void SetUp() override {
        // No client end: the menus sent go nowhere.
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
        // An ASSERT inside SetUp returns only from SetUp, so a failed base setup must stop here,
        // before this fixture touches a neighbourhood that was never built.
        ASSERT_NO_FATAL_FAILURE( EntityNeighbourhoodTest::SetUp() );
        context_.emplace();
        AimAtHood( &*context_ );
        // Without CAP_PARENT_HOLD the player reaches 2 blocks, whatever its model's hands.
        player_ = Thing( kHuman, V( 24, 16, 24 ), CAP_PARENT_WEAR, kPlayerId );
        player_->flags = ENTITY_FLAG_ACTOR_WALK | ENTITY_FLAG_ALIVE | ENTITY_FLAG_RIGHT_HANDED;
        // Worn: it stays with its wearer, within the hands' reach.
        backpack_ = Thing( kBackpack, V( 24.25f, 16, 24 ), CAP_CHILD_WEAR | CAP_PARENT_CONTAIN | CAP_CHILD_CONTAIN,
                           kBackpackId );
        // The apple stands 4 blocks off the player. The tests reach it only through the wear and
        // contain links made next, not by its place.
        apple_ = Thing( kApple, V( 28, 16, 24 ), CAP_CHILD_CONTAIN | CAP_CHILD_HOLD, kAppleId );
        const neid_t p = NeidOf( player_ ), b = NeidOf( backpack_ ), a = NeidOf( apple_ );
        // These two links form the chain player → backpack → apple that
        // EntityFindByUuidInInventory walks and that taking and packing an item rewrite.
        ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &p, &b, LINK_WEAR, -1 ) );
        ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &b, &a, LINK_CONTAIN, -1 ) );
        // Socket 0 is fixture-wide state. Every field changed here is put back in TearDown so the
        // next test finds the socket unbound.
        socket_ = &world()->interactive_sockets[ 0 ];
        // The socket follows no context here: a taken item's removal is seen
        // by no context.
        saved_context_ = socket_->active_context_p;
        socket_->active_context_p = nullptr;
        socket_->state = IS_STATE_PLAYING;
        // This binds the socket to the player. Act and the step test pass the same neid, so the
        // socket's body and the acting body agree.
        socket_->monster_neid = p;
        // Init comes before Create, and TearDown pairs it with Destroy. The thread's error_message
        // is where Select and FreeHand leave their refusals.
        vm_thread_context_sentient_tInit( &thread_ );
        ASSERT_EQ( SUCCESS, vm_thread_context_sentient_tCreate( &thread_ ) );
    }

    // The thread and context go first, while the entities they may refer to still exist. The
    // socket is then cleared and unbound before the base fixture frees the neighbourhood.
    void TearDown() override {
        vm_thread_context_sentient_tDestroy( &thread_ );
        context_.reset();
        ConsoleClear( socket_ );
        socket_->state = IS_STATE_EMPTY;
        socket_->monster_neid = { nullptr, -1, 0 };
        socket_->active_context_p = saved_context_;
        EntityNeighbourhoodTest::TearDown();
    }

    // Every field a test reads is reset here: no flags, awake, both hands free (hand_busy_ticks 0
    // and 1), no commands, icon variant 0 and no pending state change. Each body therefore starts
    // from the same known state whatever Add left.
    entity_t *Thing( int32_t type, vec3_t p, uint32_t capabilities, Uuid id ) {
        entity_t *e = Add( type, 0, p );
        e->flags = 0;
        e->capabilities = (int32_t)capabilities;
        e->uuid = id;
        e->conscious = 1;
        e->hand_busy_ticks[ 0 ] = 0;
        e->hand_busy_ticks[ 1 ] = 0;
        e->commands = entity_commands_t{};
        e->icon_variant = 0;
        e->latest_state_modification = 0;
        return e;
    }

    // Each console line is copied into a std::string, so whole consoles compare directly against
    // the case tables' string vectors.
    std::vector<std::string> Console() {
        std::vector<std::string> lines;
        for ( int i = 0; i < ConsoleLineCount( socket_ ); i++ ) {
            lines.emplace_back( ConsoleLine( socket_, i ).c_str() );
        }
        return lines;
    }

    // Refusals from shortcut selection land in the thread's error text, which this helper returns.
    std::string Error() { return MStringText( &thread_.base.error_message ); }

    // Act writes the triggers straight into commands.motion, the field the entity step fills from
    // the socket's motion_flags, and then runs the hands. A failed ASSERT here returns only from
    // the helper; gtest records the failure and the test goes on.
    void Act( int32_t triggers ) {
        player_->commands.motion = triggers;
        const neid_t p = NeidOf( player_ );
        ASSERT_EQ( SUCCESS, InteractiveSocketUserAction( socket_, &p, &*context_ ) );
    }

    // With cycle set, slot is read as a step of -1 or +1 from the current selection rather than as
    // a slot number, as CyclingWraps shows.
    void Select( int32_t slot, bool cycle = false ) {
        ASSERT_EQ( SUCCESS, InteractiveSocketShortcutSelect( &*context_, &thread_, socket_, slot, cycle ) );
    }

    // Spell shortcuts leave item_uuid value-initialised; only item shortcuts pass an id.
    void SetShortcut( int32_t slot, int32_t type, const char *name, int32_t icon, Uuid id = Uuid{} ) {
        shortcut_t *s = &socket_->hotbar[ slot ];
        s->type = type;
        ASSERT_EQ( SUCCESS, MStringCopyChars( &s->name, name ) );
        s->icon_resource_id = icon;
        s->item_uuid = id;
    }

    // Hands are numbered from 1, so HAND_RIGHT and HAND_LEFT index the socket's spell arrays as
    // hand - 1.
    void SetSpell( int32_t hand, const char *name, int32_t icon ) {
        ASSERT_EQ( SUCCESS, MStringCopyChars( &socket_->hand_spell[ hand - 1 ], name ) );
        socket_->hand_spell_icon[ hand - 1 ] = icon;
    }

    // The context is optional so that it is built only after the base SetUp and destroyed before
    // the base TearDown.
    std::optional<SimulationContext> context_;
    entity_t *player_ = nullptr;
    entity_t *backpack_ = nullptr;
    entity_t *apple_ = nullptr;
    InteractiveSocket *socket_ = nullptr;
    ActiveContext *saved_context_ = nullptr;
    vm_thread_context_sentient_t thread_;
};

// A click while asleep gives one HANDS_ASLEEP_TEXT, even with all three triggers. A click while
// falling asleep is silent, puts 33 busy ticks on one hand and clears ENTITY_FLAG_STARTING_SLEEP.
// Which hand rests depends on the trigger and the handedness, as the three rows show.
TEST_F( HandsTest, TriggersAsleepAndFallingAsleep ) {
    struct Case {
        const char *name;
        uint8_t conscious;
        bool falling_asleep;
        bool right_handed;
        int32_t triggers;
        std::vector<std::string> console;
        uint16_t busy_left;
        uint16_t busy_right;
        bool still_falling_asleep;
    } cases[] = {
        { "asleep, a click: told so", 0, false, true, HAND_TRIGGER_PRIMARY, { HANDS_ASLEEP_TEXT }, 0, 0, false },
        { "asleep, all three: told once", 0, false, true, HAND_TRIGGERS, { HANDS_ASLEEP_TEXT }, 0, 0, false },
        { "asleep, no click: nothing", 0, false, true, 0, {}, 0, 0, false },
        { "falling asleep, trigger 2, right-handed: the left hand rests", 1, true, true, HAND_TRIGGER_TERTIARY, {},
          33, 0, false },
        { "falling asleep, trigger 0, right-handed: the right hand rests", 1, true, true, HAND_TRIGGER_PRIMARY, {},
          0, 33, false },
        { "falling asleep, trigger 1, left-handed: the left hand rests", 1, true, false, HAND_TRIGGER_SECONDARY, {},
          33, 0, false },
        { "falling asleep, no click: goes on", 1, true, true, 0, {}, 0, 0, true },
    };
    SetSpell( HAND_RIGHT, "fireball", 7 );
    SetSpell( HAND_LEFT, "light", 8 );
    // The console, consciousness, flags and both counters are reset for each case, so no case
    // inherits a busy hand or a cleared flag from the one before.
    for ( const Case &c : cases ) {
        ConsoleClear( socket_ );
        player_->conscious = c.conscious;
        player_->flags = ENTITY_FLAG_ALIVE | ( c.right_handed ? ENTITY_FLAG_RIGHT_HANDED : 0 ) |
                         ( c.falling_asleep ? ENTITY_FLAG_STARTING_SLEEP : 0 );
        player_->hand_busy_ticks[ 0 ] = 0;
        player_->hand_busy_ticks[ 1 ] = 0;
        Act( c.triggers );
        EXPECT_EQ( c.console, Console() ) << c.name;
        EXPECT_EQ( c.busy_left, player_->hand_busy_ticks[ 0 ] ) << c.name;
        EXPECT_EQ( c.busy_right, player_->hand_busy_ticks[ 1 ] ) << c.name;
        EXPECT_EQ( c.still_falling_asleep, ( player_->flags & ENTITY_FLAG_STARTING_SLEEP ) != 0 ) << c.name;
    }
}

// With last_simulation_tick one below the world tick, EntitySimulate makes a one-tick step. The
// player is asleep, so the asleep text proves that the trigger copied into commands.motion reached
// the hands.
TEST_F( HandsTest, ThePlayersStepReadsTheTriggers ) {
    world()->tick = 200;
    player_->flags = ENTITY_FLAG_INTERACTIVE | ENTITY_FLAG_RIGHT_HANDED;
    player_->last_simulation_tick = 199;
    player_->gravity = 0;
    player_->event_handlers[ 0 ] = player_->event_handlers[ 1 ] = player_->event_handlers[ 2 ] = -1;
    player_->conscious = 0;
    // The step takes the player's input into the body's commands first.
    socket_->motion_flags = HAND_TRIGGER_PRIMARY;
    const neid_t p = NeidOf( player_ );
    ASSERT_EQ( SUCCESS, EntitySimulate( &p, player_, &*context_ ) );
    EXPECT_EQ( HAND_TRIGGER_PRIMARY, player_->commands.motion );
    EXPECT_EQ( std::vector<std::string>{ HANDS_ASLEEP_TEXT }, Console() );
}

// The right action answers trigger 0 and the left action answers trigger 2. An action taken puts
// 33 ticks on its hand, and a hand already at 10 neither acts nor changes. With all three
// triggers, the right hand's refusal is printed before the left hand's "Nothing to do.".
TEST_F( HandsTest, ActionTextsOnTheConsole ) {
    // What a trigger does is the hand's main action, else the best action
    // offered: with nothing held and nothing in front, no action ("nothing to
    // do"). Refusals reach the console with a capital and a full stop.
    struct Case {
        const char *name;
        int32_t right_action;
        int32_t left_action;
        int32_t triggers;
        uint16_t busy_right_before;
        std::vector<std::string> console;
        uint16_t busy_right;
        uint16_t busy_left;
    } cases[] = {
        { "a lower-case refusal gets a capital and a full stop", ACTION_DROP, ACTION_NONE, HAND_TRIGGER_PRIMARY, 0,
          { "You do not hold anything.\n" }, 33, 0 },
        { "nothing offered: no action, nothing to do", ACTION_NONE, ACTION_NONE, HAND_TRIGGER_PRIMARY, 0,
          { "Nothing to do.\n" }, 33, 0 },
        { "a busy hand does nothing", ACTION_DROP, ACTION_NONE, HAND_TRIGGER_PRIMARY, 10, {}, 10, 0 },
        { "the secondary trigger leaves the hand free and says nothing", ACTION_DROP, ACTION_DROP,
          HAND_TRIGGER_SECONDARY, 0, {}, 0, 0 },
        { "the tertiary trigger acts with the other hand", ACTION_NONE, ACTION_DROP, HAND_TRIGGER_TERTIARY, 0,
          { "You do not hold anything.\n" }, 0, 33 },
        { "all three in the order 0, 1, 2", ACTION_DROP, ACTION_NONE, HAND_TRIGGERS, 0,
          { "You do not hold anything.\n", "Nothing to do.\n" }, 33, 33 },
        { "1 and 2 together", ACTION_DROP, ACTION_NONE, HAND_TRIGGER_SECONDARY | HAND_TRIGGER_TERTIARY, 0,
          { "Nothing to do.\n" }, 0, 33 },
    };
    // Only the right hand is given a starting counter; the left always starts free.
    for ( const Case &c : cases ) {
        ConsoleClear( socket_ );
        socket_->custom_action_right = c.right_action;
        socket_->custom_action_left = c.left_action;
        player_->hand_busy_ticks[ 1 ] = c.busy_right_before;
        player_->hand_busy_ticks[ 0 ] = 0;
        Act( c.triggers );
        EXPECT_EQ( c.console, Console() ) << c.name;
        EXPECT_EQ( c.busy_right, player_->hand_busy_ticks[ 1 ] ) << c.name;
        EXPECT_EQ( c.busy_left, player_->hand_busy_ticks[ 0 ] ) << c.name;
    }
}

// While SimpleMenuStart's menu is open, the secondary trigger prints nothing. After
// MenuDefinitionEmpty it is tried again. In neither case does hand_busy_ticks[ 1 ] move.
TEST_F( HandsTest, SecondaryTriggerWaitsForAnOpenMenu ) {
    // The trigger reads the main hand's counter but never sets it, open menu
    // or not; the context menu it opens joins with the player's interface.
    ASSERT_EQ( SUCCESS, SimpleMenuStart( &socket_->menu, 600, 400 ) );
    player_->hand_busy_ticks[ 1 ] = 0;
    Act( HAND_TRIGGER_SECONDARY );
    EXPECT_TRUE( Console().empty() ) << "a menu is open: no second one";
    EXPECT_EQ( 0, player_->hand_busy_ticks[ 1 ] );
    MenuDefinitionEmpty( &socket_->menu );
    Act( HAND_TRIGGER_SECONDARY );
    EXPECT_EQ( 0, player_->hand_busy_ticks[ 1 ] );
}

// Passing text and icon makes doAction describe the trigger instead of performing it. The right
// hand's spell gives the text and icon, a busy counter of 5 adds the dots, and the left hand with
// no spell yields empty text and icon -1.
TEST_F( HandsTest, DescribingTheHands ) {
    SetSpell( HAND_RIGHT, "fireball", 7 );
    const neid_t p = NeidOf( player_ );
    MString text;
    MStringInit( &text );
    int32_t icon = 0;
    ASSERT_EQ( SUCCESS, doAction( nullptr, &*context_, &p, nullptr, ACTION_TRIGGER_PRIMARY, &text, &icon, socket_,
                                  nullptr ) );
    EXPECT_EQ( "fireball", std::string( MStringText( &text ) ) );
    EXPECT_EQ( 7, icon );
    EXPECT_EQ( 0, player_->hand_busy_ticks[ 1 ] ) << "describing does not act";
    player_->hand_busy_ticks[ 1 ] = 5;
    ASSERT_EQ( SUCCESS, doAction( nullptr, &*context_, &p, nullptr, ACTION_TRIGGER_PRIMARY, &text, &icon, socket_,
                                  nullptr ) );
    EXPECT_EQ( "fireball...", std::string( MStringText( &text ) ) ) << "a busy hand's line ends with dots";
    ASSERT_EQ( SUCCESS, doAction( nullptr, &*context_, &p, nullptr, ACTION_TRIGGER_TERTIARY, &text, &icon, socket_,
                                  nullptr ) );
    EXPECT_EQ( "", std::string( MStringText( &text ) ) ) << "the left hand has nothing to do";
    EXPECT_EQ( -1, icon );
    MStringDestroy( &text );
}

// The hotbar's slots run 0 to 9. Stepping wraps at both ends, and from no selection -1 lands on 9
// and +1 lands on 0.
TEST_F( HandsTest, CyclingWraps ) {
    struct Case {
        const char *name;
        int32_t selected;
        int32_t step;
        int32_t expected;
    } cases[] = {
        { "-1 from none: slot 9", HOTBAR_NO_SELECTION, -1, 9 },
        { "+1 from none: slot 0", HOTBAR_NO_SELECTION, 1, 0 },
        { "+1 from 9: slot 0", 9, 1, 0 },
        { "-1 from 0: slot 9", 0, -1, 9 },
        { "+1 from 3: slot 4", 3, 1, 4 },
    };
    for ( const Case &c : cases ) {
        socket_->selected_shortcut = c.selected;
        // ui_changed is cleared before each case so that the expected 1 shows this selection set
        // it.
        socket_->ui_changed = 0;
        Select( c.step, true );
        EXPECT_EQ( c.expected, socket_->selected_shortcut ) << c.name;
        EXPECT_EQ( 1, socket_->ui_changed ) << c.name;
        EXPECT_EQ( "", Error() ) << c.name;
    }
}

// Selecting a spell slot puts its name and icon on the main (right) hand only. Selecting the same
// slot again deselects it, empties the name and sets the icon to -1. An empty slot 5 is still
// selected.
TEST_F( HandsTest, SpellShortcutsAndDeselecting ) {
    SetShortcut( 3, SHORTCUT_TYPE_SPELL, "fireball", 7 );
    Select( 3 );
    EXPECT_EQ( 3, socket_->selected_shortcut );
    EXPECT_EQ( "fireball", std::string( MStringText( &socket_->hand_spell[ HAND_RIGHT - 1 ] ) ) ) << "the main hand";
    EXPECT_EQ( 7, socket_->hand_spell_icon[ HAND_RIGHT - 1 ] );
    EXPECT_TRUE( MStringIsEmpty( &socket_->hand_spell[ HAND_LEFT - 1 ] ) );

    Select( 3 );
    EXPECT_EQ( HOTBAR_NO_SELECTION, socket_->selected_shortcut ) << "slot 3 twice deselects";
    EXPECT_TRUE( MStringIsEmpty( &socket_->hand_spell[ HAND_RIGHT - 1 ] ) ) << "and empties the hand";
    EXPECT_EQ( -1, socket_->hand_spell_icon[ HAND_RIGHT - 1 ] );

    Select( 5 );
    EXPECT_EQ( 5, socket_->selected_shortcut ) << "an empty slot is selected all the same";
    EXPECT_TRUE( MStringIsEmpty( &socket_->hand_spell[ HAND_RIGHT - 1 ] ) );
}

// Slots -1, 10 and 1000 are all outside 0 to 9. Each gets HANDS_BAD_SLOT_TEXT and leaves both the
// selection (2) and ui_changed (0) as they were.
TEST_F( HandsTest, AScriptsSlotOutsideTheHotbarIsRefused ) {
    for ( int32_t slot : { -1, 10, 1000 } ) {
        MStringEmpty( &thread_.base.error_message );
        socket_->selected_shortcut = 2;
        socket_->ui_changed = 0;
        Select( slot );
        EXPECT_EQ( HANDS_BAD_SLOT_TEXT, Error() ) << slot;
        EXPECT_EQ( 2, socket_->selected_shortcut ) << slot;
        EXPECT_EQ( 0, socket_->ui_changed ) << slot;
    }
}

// The search follows child links downward, wear then contain, and matches the starting entity
// itself. From the apple it never climbs to its backpack parent.
TEST_F( HandsTest, ItemShortcutsTakeFromTheBackpackAndPackBack ) {
    const neid_t p = NeidOf( player_ ), b = NeidOf( backpack_ ), a = NeidOf( apple_ );
    neid_t found = { nullptr, -1, 0 };
    EXPECT_TRUE( EntityFindByUuidInInventory( &p, &kAppleId, &found ) ) << "worn, then contained";
    EXPECT_EQ( a.chunk, found.chunk );
    EXPECT_EQ( a.entity_idx, found.entity_idx );
    EXPECT_TRUE( EntityFindByUuidInInventory( &p, &kPlayerId, &found ) ) << "the entity itself";
    EXPECT_EQ( p.entity_idx, found.entity_idx );
    EXPECT_FALSE( EntityFindByUuidInInventory( &p, &kLostId, &found ) );
    EXPECT_FALSE( EntityFindByUuidInInventory( &a, &kBackpackId, &found ) ) << "parents are not searched";

    // Selecting the item slot swaps the apple's contain link for a single hold link in the right
    // hand and empties the hand's spell.
    SetShortcut( 4, SHORTCUT_TYPE_ITEM, "apple", 9, kAppleId );
    SetSpell( HAND_RIGHT, "fireball", 7 );
    Select( 4 );
    EXPECT_EQ( "", Error() );
    EXPECT_EQ( 4, socket_->selected_shortcut );
    const neid_t held = EntityGetHeldInHand( player_, HAND_RIGHT );
    EXPECT_EQ( a.entity_idx, held.entity_idx ) << "the apple is in the right hand";
    EXPECT_EQ( a.chunk, held.chunk );
    EXPECT_EQ( 1, MArraySize( &apple_->parent_links ) ) << "and out of the backpack";
    EXPECT_EQ( LINK_HOLD, MARRAY_AT( &apple_->parent_links, entity_link_t, 0 ).type );
    EXPECT_TRUE( MStringIsEmpty( &socket_->hand_spell[ HAND_RIGHT - 1 ] ) );
    EXPECT_EQ( std::vector<std::string>{ "You take an apple out of the backpack.\n" }, Console() );

    // Deselecting packs the apple back with a contain link to the same backpack b and reports that
    // on the console.
    ConsoleClear( socket_ );
    Select( 4 );
    EXPECT_EQ( "", Error() );
    EXPECT_EQ( HOTBAR_NO_SELECTION, socket_->selected_shortcut );
    EXPECT_EQ( nullptr, EntityGetHeldInHand( player_, HAND_RIGHT ).chunk ) << "packed when deselected";
    ASSERT_EQ( 1, MArraySize( &apple_->parent_links ) );
    EXPECT_EQ( LINK_CONTAIN, MARRAY_AT( &apple_->parent_links, entity_link_t, 0 ).type );
    EXPECT_TRUE( NeidIsEqual( &MARRAY_AT( &apple_->parent_links, entity_link_t, 0 ).multilink, &b ) );
    EXPECT_EQ( std::vector<std::string>{ "You put the apple into the backpack.\n" }, Console() );
}

// A non-empty error text before the call does not count as a refusal: the slot is selected and the
// earlier text is left untouched.
TEST_F( HandsTest, AnEarlierScriptErrorIsNoRefusal ) {
    SetShortcut( 3, SHORTCUT_TYPE_SPELL, "fireball", 7 );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &thread_.base.error_message, "an earlier error" ) );
    Select( 3 );
    EXPECT_EQ( 3, socket_->selected_shortcut ) << "the hand was free: the slot is selected";
    EXPECT_EQ( "an earlier error", Error() ) << "and nothing is added";
}

// kLostId is held by no entity, so the lookup fails with HANDS_ITEM_NOT_FOUND_TEXT and slot 2
// stays selected.
TEST_F( HandsTest, ADroppedItemIsNotFoundAndTheSelectionStays ) {
    SetShortcut( 2, SHORTCUT_TYPE_SPELL, "fireball", 7 );
    SetShortcut( 6, SHORTCUT_TYPE_ITEM, "stone", 11, kLostId );
    Select( 2 );
    Select( 6 );
    EXPECT_EQ( HANDS_ITEM_NOT_FOUND_TEXT, Error() );
    EXPECT_EQ( 2, socket_->selected_shortcut ) << "the previous selection is kept";
}

// TakeDirect puts the apple in the right hand, then breaking the wear link takes the backpack
// away. Selecting another slot must free the hand, which now fails. The refusal is followed by a
// newline and the advice, and selection stays on slot 1.
TEST_F( HandsTest, AHandThatCannotBeFreedKeepsItsItem ) {
    // The apple in the right hand, and no backpack to pack it into.
    const neid_t p = NeidOf( player_ ), a = NeidOf( apple_ );
    ASSERT_EQ( SUCCESS, TakeDirect( socket_, &*context_, &thread_.base.error_message, &p, &a, HAND_RIGHT ) );
    ASSERT_EQ( "", Error() );
    EntityChildLinkBreakAllOfType( &p, LINK_WEAR );
    SetShortcut( 1, SHORTCUT_TYPE_ITEM, "apple", 9, kAppleId );
    SetShortcut( 3, SHORTCUT_TYPE_SPELL, "fireball", 7 );
    socket_->selected_shortcut = 1;

    Select( 3 );
    EXPECT_EQ( "you do not carry any backpack to put things in.\nYou should free your right hand first", Error() );
    EXPECT_EQ( 1, socket_->selected_shortcut );

    MStringEmpty( &thread_.base.error_message );
    // Re-selecting the already selected slot 1 tries to pack the apple as well, but gives the bare
    // refusal without advice, and the apple stays held.
    Select( 1 );
    EXPECT_EQ( "you do not carry any backpack to put things in", Error() ) << "the selected slot: no advice";
    EXPECT_EQ( 1, socket_->selected_shortcut );
    EXPECT_EQ( a.entity_idx, EntityGetHeldInHand( player_, HAND_RIGHT ).entity_idx );

    // With CAP_CHILD_CONTAIN removed, FreeHand's refusal names the apple instead of the missing
    // backpack.
    apple_->capabilities = CAP_CHILD_HOLD;
    MString error;
    MStringInit( &error );
    // FreeHand returns SUCCESS even when it refuses; the refusal is written only to the error text
    // passed in.
    ASSERT_EQ( SUCCESS, FreeHand( &*context_, &error, socket_, &p, HAND_RIGHT ) );
    EXPECT_EQ( "one can not pack the apple", std::string( MStringText( &error ) ) );
    MStringEmpty( &error );
    ASSERT_EQ( SUCCESS, FreeHand( &*context_, &error, socket_, &p, HAND_LEFT ) );
    EXPECT_TRUE( MStringIsEmpty( &error ) ) << "a free hand stays free, nothing said";
    MStringDestroy( &error );
}

// Closing a menu empties the definition and clears menu_open, leaving ENTITY_FLAG_STARTING_SLEEP
// set. Sending one sets menu_open to 1 and clears that flag. The final close returns the socket to
// no open menu.
TEST_F( HandsTest, ServerMenus ) {
    player_->flags |= ENTITY_FLAG_STARTING_SLEEP;
    ASSERT_EQ( SUCCESS, SimpleMenuStart( &socket_->menu, 600, 400 ) );
    ASSERT_EQ( SUCCESS, InteractiveSocketCloseMenu( socket_ ) );
    EXPECT_TRUE( MenuDefinitionIsEmpty( &socket_->menu ) );
    EXPECT_EQ( 0, socket_->menu_open );
    EXPECT_NE( 0u, player_->flags & ENTITY_FLAG_STARTING_SLEEP ) << "closing a menu lets the player fall asleep";

    ASSERT_EQ( SUCCESS, SimpleMenuStart( &socket_->menu, 600, 400 ) );
    ASSERT_EQ( SUCCESS, InteractiveSocketSendMenu2( socket_, &socket_->menu, nullptr ) );
    EXPECT_EQ( 1, socket_->menu_open );
    EXPECT_EQ( 0u, player_->flags & ENTITY_FLAG_STARTING_SLEEP ) << "an opened menu keeps the player awake";
    ASSERT_EQ( SUCCESS, InteractiveSocketCloseMenu( socket_ ) );
}

}  // namespace
