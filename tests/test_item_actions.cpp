// The players' actions on items and on their own bodies, on the 27 chunks of
// the entity suites: reach, the action table and its handlers (take, drop,
// pack, put into, put on, put down and rotate, the body actions) and the
// actions offered to a hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cs_marray_uint8.h"
#include "cs_network.h"
#include "cs_snapped_rotation.h"
#include "s_entity.h"
#include "s_entity_filters.h"
#include "s_entity_link.h"
#include "s_entity_server_model.h"
#include "s_eyeline.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_chunk_sounds.h"
#include "s_matter_descriptor.h"
#include "s_physical_damage_deal_info.h"
#include "s_sim_hands.h"
#include "s_vm_item_handling.h"
#include "test_entity_support.h"
#include "test_sim_collision_support.h"

namespace {

// --- The actions on the 27 chunks of the entity suites ----------------------------------------

vec3_t V( float x, float y, float z ) { return vec3_t{ x, y, z }; }

// The entity type numbers of the apple, backpack and tree. SetUp changes the capabilities of model
// subtype 0 of each of these types, so changing a number changes which model gets those settings.
const int32_t kApple = 3;
const int32_t kBackpack = 5;
const int32_t kTree = 6;

// How many one-word messages of the type the server's end holds queued.
// Messages of the type that wait in the server's send queue for any player.
int32_t QueuedMessages( int32_t type ) {
    // The count comes from a linear scan of the whole send queue, so it includes messages queued
    // by earlier steps of the same test. TearDown empties the queue, so each test starts counting
    // from zero.
    int32_t count = 0;
    for ( int32_t i = 0; i < ServerQueuedCount(); i++ ) {
        count += ServerQueuedAt( i )->type == type ? 1 : 0;
    }
    return count;
}

// A right-handed player in the middle chunk, playing on socket 0, wearing a
// backpack that holds an apple; its model may hold and wear, the apple's be
// held and contained. Reach is 2 blocks: the player's own capabilities lack
// CAP_PARENT_HOLD.
class ItemActions : public EntityNeighbourhoodTest {
  protected:
    // The base fixture must build the neighbourhood first, because Thing, NeidOf and the link
    // calls all work on its chunks. The capabilities set here belong to model subtype 0 of each
    // type. Thing gives each entity its own capabilities on top of that. The player's own
    // capabilities lack CAP_PARENT_HOLD, and ReachTable switches that capability per row.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( EntityNeighbourhoodTest::SetUp() );
        // The context lives in an optional so that a test can emplace a fresh one mid-test, as the
        // placing rows do. It also lets TearDown destroy the context before it resets the socket.
        context_.emplace();
        AimAtHood( &*context_ );
        ServerModelsGetSubtype( kHuman, 0 )->capabilities = CAP_PARENT_HOLD | CAP_PARENT_WEAR | CAP_CHILD_HOLD;
        ServerModelsGetSubtype( kApple, 0 )->capabilities = CAP_CHILD_HOLD | CAP_CHILD_CONTAIN;
        ServerModelsGetSubtype( kBackpack, 0 )->capabilities = CAP_CHILD_HOLD | CAP_CHILD_WEAR;
        ServerModelsGetSubtype( kTree, 0 )->capabilities = 0;
        // Thing takes neighbourhood coordinates. The player's (24, 16, 24) is the point the tests
        // later treat as (8, 0, 8) of the middle chunk. The backpack and the apple sit 0.25 and
        // 0.5 blocks east of the player, well inside the 2-block reach.
        player_ = Thing( kHuman, V( 24, 16, 24 ), CAP_PARENT_WEAR | CAP_CHILD_HOLD );
        player_->flags = ENTITY_FLAG_ALIVE | ENTITY_FLAG_RIGHT_HANDED;
        backpack_ = Thing( kBackpack, V( 24.25f, 16, 24 ), CAP_CHILD_WEAR | CAP_PARENT_CONTAIN | CAP_CHILD_CONTAIN );
        apple_ = Thing( kApple, V( 24.5f, 16, 24 ), CAP_CHILD_CONTAIN | CAP_CHILD_HOLD );
        p_ = NeidOf( player_ );
        b_ = NeidOf( backpack_ );
        a_ = NeidOf( apple_ );
        // Wear and contain links carry -1 as their key. Hold links carry the hand instead (see
        // Hold). ParentLinks returns that key as the second value of each pair, so the tests can
        // tell the link kinds apart.
        ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &p_, &b_, LINK_WEAR, -1 ) );
        ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &b_, &a_, LINK_CONTAIN, -1 ) );
        // Socket 0 is shared world state. Its active context is saved here and restored in
        // TearDown, and every socket field set below is reset there. This keeps one test's playing
        // socket out of the next test.
        socket_ = &world()->interactive_sockets[ 0 ];
        saved_context_ = socket_->active_context_p;
        socket_->active_context_p = nullptr;  // no context sees the removals
        socket_->state = IS_STATE_PLAYING;
        socket_->monster_neid = p_;
        MStringInit( &error_ );
        MStringInit( &text_ );
        EyelineResultReset( &eyeline_ );
    }

    // TearDown frees the strings, then destroys the context before it empties the socket. It
    // resets the placement hand and rotation to -1, the values the put-down tests read as no
    // placement mode, and restores the saved context last.
    void TearDown() override {
        MStringDestroy( &error_ );
        MStringDestroy( &text_ );
        context_.reset();
        ConsoleClear( socket_ );
        MArrayEmpty( &socket_->virtual_entities );
        socket_->placement_hand = -1;
        socket_->placement_rotation = -1;
        ServerQueueEmpty();
        socket_->state = IS_STATE_EMPTY;
        socket_->monster_neid = { nullptr, -1, 0 };
        socket_->active_context_p = saved_context_;
        EntityNeighbourhoodTest::TearDown();
    }

    // Adds the entity through the base fixture and clears every field an action reads. Each entity
    // therefore starts conscious, idle, flagless and unmodified, with its commands zeroed. Callers
    // set flags afterwards, as SetUp does for the player. The capability mask is stored through an
    // int32_t cast.
    entity_t *Thing( int32_t type, vec3_t p, uint32_t capabilities ) {
        entity_t *e = Add( type, 0, p );
        e->flags = 0;
        e->capabilities = (int32_t)capabilities;
        e->conscious = 1;
        e->hand_busy_ticks[ 0 ] = 0;
        e->hand_busy_ticks[ 1 ] = 0;
        e->commands = entity_commands_t{};
        e->icon_variant = 0;
        e->latest_state_modification = 0;
        e->head_tilt = 0.0f;
        return e;
    }

    // The entity in front of the player.
    void Front( const neid_t *target ) {
        // The eyeline is reset first, so passing nullptr leaves nothing in front. A target goes
        // into the any-slot hit at a fixed distance of 1, which poses it in front without tracing
        // a ray. Reach is still judged by positions, as TakeRefusals' apple 3 blocks off shows.
        EyelineResultReset( &eyeline_ );
        if ( target != nullptr ) {
            eyeline_.hits[ EYELINE_SLOT_ANY ].neid = *target;
            eyeline_.hits[ EYELINE_SLOT_ANY ].distance = 1.0f;
        }
    }
    // The floor block hit at p of the player's chunk frame, its face y = p.y.
    void FloorInFront( vec3_t p ) {
        // Marks the middle chunk's terrain as hit at p, with a unit quad at height p.y as the
        // face. The quad's corners span 0 to 1 in x and z rather than surrounding p. The put-down
        // tests expect the placed point to follow p, for example 8.375 snapping to 8.5.
        EyelineResultReset( &eyeline_ );
        eyeline_.terrain_closest.chunk = hood_[ CHUNK3D_SELF_SLOT ];
        eyeline_.terrain_point = p;
        eyeline_.terrain_face[ 0 ] = V( 0, p.y, 0 );
        eyeline_.terrain_face[ 1 ] = V( 1, p.y, 0 );
        eyeline_.terrain_face[ 2 ] = V( 0, p.y, 1 );
        eyeline_.terrain_face[ 3 ] = V( 1, p.y, 1 );
    }

    // Performs the action with the hand; the refusal text.
    std::string Perform( int32_t action, int32_t hand, InteractiveSocket *socket = nullptr, bool use_socket = true ) {
        // error_ is emptied first, so the returned text is this call's refusal alone. A refusal
        // still returns SUCCESS, so an empty string means the action went through. The held entity
        // is read from the player's own hand. A test therefore changes what is held by linking,
        // not by argument. With use_socket false, no socket is passed at all.
        MStringEmpty( &error_ );
        const neid_t held = EntityGetHeldInHand( player_, hand );
        EXPECT_EQ( SUCCESS, ActionDispatch( action, use_socket ? ( socket ? socket : socket_ ) : nullptr, &*context_,
                                            &error_, nullptr, nullptr, nullptr, &p_, &held, &eyeline_, hand, 0 ) );
        return MStringText( &error_ );
    }
    // Describes the action; the availability (the text goes to text_).
    int32_t Describe( int32_t action, int32_t hand, uint8_t *flag = nullptr, bool use_socket = true ) {
        // Describing passes text_, a flag and an availability pointer instead of an error string.
        // The availability starts at -1, so a handler that never wrote it would show. The flag
        // marks a preview already shown in this pass. The put-down description reads and writes
        // it, and when the caller passes none, a local zero stands in.
        MStringEmpty( &text_ );
        uint8_t local = 0;
        int32_t availability = -1;
        const neid_t held = EntityGetHeldInHand( player_, hand );
        EXPECT_EQ( SUCCESS, ActionDispatch( action, use_socket ? socket_ : nullptr, &*context_, nullptr, &text_,
                                            flag ? flag : &local, &availability, &p_, &held, &eyeline_, hand, 0 ) );
        return availability;
    }

    std::string Console() {
        // The lines are joined with no separator because each line carries its own newline. The
        // console is cleared afterwards, so each call returns only what was written since the
        // previous one. Several tests call Console just to discard a row's output.
        std::string all;
        for ( int i = 0; i < ConsoleLineCount( socket_ ); i++ ) {
            all += ConsoleLine( socket_, i ).c_str();
        }
        ConsoleClear( socket_ );
        return all;
    }

    // The parent links of an entity as (type, key) pairs.
    std::vector<std::pair<int32_t, int32_t>> ParentLinks( const entity_t *e ) {
        // Links come in array order, keyed by the link's extra field: the hand for hold links, and
        // -1 for the wear and contain links made here. Comparing whole vectors therefore checks
        // which links exist, their keys and their order at once.
        std::vector<std::pair<int32_t, int32_t>> links;
        for ( int i = 0; i < MArraySize( &e->parent_links ); i++ ) {
            const entity_link_t *l = &MARRAY_AT( &e->parent_links, entity_link_t, i );
            links.emplace_back( l->type, l->extra );
        }
        return links;
    }

    void Hold( const neid_t *holder, const neid_t *item, int32_t hand ) {
        // ASSERT_EQ inside a void helper returns only from the helper on failure. The calling test
        // goes on with the item unlinked.
        ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, holder, item, LINK_HOLD, hand ) );
    }

    std::optional<SimulationContext> context_;
    entity_t *player_ = nullptr;
    entity_t *backpack_ = nullptr;
    entity_t *apple_ = nullptr;
    // Handles of the player, backpack and apple, taken once in SetUp. The action calls take neids
    // rather than entity pointers, so the tests pass the addresses of these.
    neid_t p_{}, b_{}, a_{};
    InteractiveSocket *socket_ = nullptr;
    ActiveContext *saved_context_ = nullptr;
    EyelineResult eyeline_;
    MString error_;
    MString text_;
};

// --- Reach ---

TEST_F( ItemActions, ReachTable ) {
    // In neighbourhood coordinates the middle chunk spans 16 to 32 along x. So 25 lies in the
    // player's chunk, 33 and 40 lie in the east chunk, and 8 lies in the west chunk.
    entity_t *near = Thing( kApple, V( 25, 16, 24 ), 0 );
    entity_t *east = Thing( kApple, V( 33, 16, 24 ), 0 );
    entity_t *far = Thing( kApple, V( 40, 16, 24 ), 0 );
    entity_t *west = Thing( kApple, V( 8, 16, 24 ), 0 );
    const neid_t n = NeidOf( near ), e = NeidOf( east ), f = NeidOf( far ), w = NeidOf( west );
    // A step of one chunk along x moves the neighbour index by one. The same chunk gives 13, the
    // east chunk 14 and the west chunk 12, following the messages' dx + 1 arithmetic.
    EXPECT_EQ( 13, GetNeighbourIdxNeids( &p_, &n ) ) << "same chunk";
    EXPECT_EQ( 14, GetNeighbourIdxNeids( &p_, &e ) ) << "one chunk east: dx + 1 = 2";
    EXPECT_EQ( 12, GetNeighbourIdxNeids( &p_, &w ) ) << "one chunk west: dx + 1 = 0";
    // Without the hold capability, reach is a strict 2 blocks: 1.999 is in and 2.0 is out. With
    // it, the rows expect 3.3 times the hand's hold_x: 3.3 x 0.7 = 2.31, so 2.30 is in and 2.32 is
    // out.
    struct Case {
        const char *name;
        float distance;  // along x from the player
        bool parent_hold;
        bool expected;
    } cases[] = {
        { "no hold capability: 1.999 is within reach", 1.999f, false, true },
        { "no hold capability: exactly 2.0 is out of reach", 2.0f, false, false },
        { "hold capability, hand reach 0.7: 2.30 within 3.3 x 0.7", 2.30f, true, true },
        { "hold capability, hand reach 0.7: 2.32 out", 2.32f, true, false },
    };
    // From here on, positions are chunk-local. The player stands at x 8 and the near apple at 8
    // plus the row's distance, both in the middle chunk.
    player_->position[ 0 ] = 8.0f;
    model_subtype_t *human = ServerModelsGetSubtype( kHuman, 0 );
    // The rows with the hold capability need the model to have holding groups to take a hand reach
    // from.
    ASSERT_GE( human->holding_groups.nb_elements, 1 );
    for ( const Case &c : cases ) {
        near->position[ 0 ] = 8.0f + c.distance;
        player_->capabilities = c.parent_hold ? CAP_PARENT_HOLD : 0;
        // Every group of the model holds at 0.7 along x for this row.
        std::vector<triangle_group_t *> stack = { &human->root_group };
        // Depth-first walk over the group tree using an explicit stack. It sets hold_x on every
        // group, so the result does not depend on which group the right hand maps to.
        while ( !stack.empty() ) {
            triangle_group_t *g = stack.back();
            stack.pop_back();
            g->hold_x = 0.7f;
            for ( int i = 0; i < g->children_groups.nb_elements; i++ ) {
                stack.push_back( &MARRAY_AT( &g->children_groups, triangle_group_t, i ) );
            }
        }
        EXPECT_EQ( c.expected, EntityIsWithinReach( &p_, &n, HAND_RIGHT ) ) << c.name;
    }
    // Two chunks away: out of reach however close the positions.
    player_->capabilities = 0;
    far->position[ 0 ] = 0.0f;  // chunk 2's west edge
    EXPECT_EQ( -1, GetNeighbourIdxNeids( &w, &f ) ) << "chunk 0 to chunk 2";
    west->position[ 0 ] = 31.95f;  // beyond its own chunk, 0.05 from the far apple
    // The two positions are 0.05 apart across the chunk borders. The test still expects no reach,
    // because the chunks are two apart and have no neighbour index.
    EXPECT_FALSE( EntityIsWithinReach( &w, &f, HAND_ANY ) ) << "two chunks away, 0.05 apart";
}

TEST_F( ItemActions, TerrainDistanceAcrossLevels ) {
    // The middle chunk's ucid is changed only for the one call and restored before any expectation
    // runs. A failing check therefore cannot leave the fixture's chunk with a different id. The
    // cell chunk is local and is only passed by pointer.
    Chunk3d *own = hood_[ CHUNK3D_SELF_SLOT ];
    const ucid_t saved = own->ucid;
    own->ucid = { 0, 0, 0, 0 };
    Chunk3d cell;
    Chunk3dInit( &cell );
    cell.ucid = { 1, 0, 0, 2 };
    player_->position[ 0 ] = 3.0f;
    player_->position[ 1 ] = 0.0f;
    player_->position[ 2 ] = 8.0f;
    // The point is in the cell chunk's frame and the entity stands at x 3. So x is 64 + 2 - 3 =
    // 63, y is 1 - 0 = 1, and z is 8 - 8 = 0.
    const float at[ 3 ] = { 2.0f, 1.0f, 8.0f };
    float out[ 3 ] = {};
    EntityDirectTerrainGetDistanceFar( &p_, &cell, at, out );
    own->ucid = saved;
    EXPECT_EQ( 63.0f, out[ 0 ] ) << "64 blocks to the level-2 chunk at 1, less the entity's 1 block ahead";
    EXPECT_EQ( 1.0f, out[ 1 ] );
    EXPECT_EQ( 0.0f, out[ 2 ] );
}


// --- The action table ---

TEST_F( ItemActions, TheTwentyTwoDescriptors ) {
    // One row per action, in action-number order from ACTION_MIN. The flags are compared as raw
    // numbers with the descriptor table. Any change to an action's order or flags must be mirrored
    // in these rows.
    struct Row {
        const char *id;
        const char *name;
        const char *format;
        int32_t flags;
    } rows[ ACTION_QTY ] = {
        { "no action", "", "", 8 },
        { "pack action", "pack", "pack the %s", 12 },
        { "drop action", "drop", "drop the %s", 12 },
        { "put on action", "put on", "put on the %s", 12 },
        { "put down action", "put down", "put down the %s", 12 },
        { "rotate action", "rotate", "rotate the %s", 12 },
        { "eat held action", "eat", "eat the %s", 12 },
        { "examine held action", "examine", "examine the %s", 12 },
        { "roll action", "roll", "", 8 },
        { "stand up action", "stand up", "", 8 },
        { "sleep action", "sleep", "", 8 },
        { "examine action", "examine", "examine the %s", 9 },
        { "lie down action", "lie down", "lie down (the %s)", 10 },
        { "take action", "pick up", "pick up the %s", 9 },
        { "take and pack action", "pick up and pack", "pick up the %s and pack it", 9 },
        { "put into action", "put into", "put the %s into the %s", 13 },
        { "read action", "read", "read the %s", 9 },
        { "direct eat action", "eat", "eat the %s directly", 9 },
        { "pierce action", "pierce", "pierce with the %s", 20 },
        { "slash action", "slash", "slash with the %s", 20 },
        { "dig action", "dig", "dig with the %s", 20 },
        { "place action", "place", "place the %s", 20 },
    };
    // Both rows and descriptors are indexed by action minus one, and the array holds ACTION_QTY
    // entries. The loop therefore relies on ACTION_MIN being 1 and ACTION_MAX being the last
    // entry.
    for ( int32_t action = ACTION_MIN; action <= ACTION_MAX; action++ ) {
        const Row &r = rows[ action - 1 ];
        EXPECT_STREQ( r.id, MStringText( EntityStaticGetActionId( action ) ) ) << action;
        EXPECT_STREQ( r.name, MStringText( EntityStaticGetActionName( action ) ) ) << action;
        EXPECT_STREQ( r.format, MStringText( EntityStaticGetActionNameForFormatting( action ) ) ) << action;
        EXPECT_EQ( r.flags, MARRAY_AT( &entity_static.action_descriptors, action_descriptor_t, action - 1 ).flags )
            << action;
    }
    // The handler table uses the same action-minus-one index. These three entries pin the handlers
    // that the put-down, put-into and place tests reach through ActionDispatch.
    EXPECT_EQ( ActionPutDown, action_handler_table[ ACTION_PUT_DOWN - 1 ] );
    EXPECT_EQ( PutIntoDirect2, action_handler_table[ ACTION_PUT_INTO - 1 ] );
    EXPECT_EQ( ActionPlace, action_handler_table[ ACTION_PLACE - 1 ] );
}

TEST_F( ItemActions, DescribingChangesNothingAndRepeats ) {
    // The apple in the right hand, the box in front: every action described
    // twice with each hand.
    Hold( &p_, &a_, HAND_RIGHT );
    // The apple leaves the backpack, so it is only held and not both held and contained.
    EntityParentLinkBreakAllOfType( &a_, LINK_CONTAIN );
    entity_t *box = Thing( kCrate, V( 25, 16, 24 ), CAP_PARENT_CONTAIN );
    const neid_t x = NeidOf( box );
    Front( &x );
    // The links of all three entities, the body position and the placement rotation are captured
    // before describing and compared after. Together with the empty console, this shows that
    // describing changes nothing.
    const auto before = std::make_tuple( ParentLinks( apple_ ), ParentLinks( backpack_ ), ParentLinks( box ),
                                         player_->body_position, socket_->placement_rotation );
    for ( int32_t hand : { HAND_LEFT, HAND_RIGHT } ) {
        for ( int32_t action = ACTION_MIN; action <= ACTION_MAX; action++ ) {
            // Each action is described twice with each hand. An equal availability and an equal
            // text on the second call show the description reads state without changing it. The
            // text must be exactly the action's plain name.
            const int32_t first = Describe( action, hand );
            const std::string text = MStringText( &text_ );
            EXPECT_EQ( first, Describe( action, hand ) ) << action;
            EXPECT_EQ( text, std::string( MStringText( &text_ ) ) ) << action;
            EXPECT_EQ( std::string( MStringText( EntityStaticGetActionName( action ) ) ), text ) << action;
        }
    }
    EXPECT_EQ( before, std::make_tuple( ParentLinks( apple_ ), ParentLinks( backpack_ ), ParentLinks( box ),
                                        player_->body_position, socket_->placement_rotation ) );
    EXPECT_EQ( "", Console() );
    MStringEmpty( &text_ );
    // text_ is seeded with "x" so anything ActionNone appended would show. The flag starts at 1 so
    // that clearing it is seen.
    ASSERT_EQ( SUCCESS, MStringCopyChars( &text_, "x" ) );
    uint8_t flag = 1;
    int32_t availability = -1;
    // ActionNone is called directly with no held entity and no eyeline.
    ASSERT_EQ( SUCCESS, ActionNone( socket_, &*context_, nullptr, &text_, &flag, &availability, &p_, nullptr, nullptr,
                                    HAND_RIGHT, 0 ) );
    EXPECT_STREQ( "x", MStringText( &text_ ) ) << "action 1 appends nothing";
    EXPECT_EQ( ACTION_AVAILABILITY_POSSIBLE, availability );
    EXPECT_EQ( 0, flag );
    // Describing no action reports it possible, yet performing it still returns a refusal text.
    EXPECT_EQ( "nothing to do", Perform( ACTION_NONE, HAND_RIGHT ) );
}

TEST_F( ItemActions, ToolsFoodAndBooksAnswerByTheirOwnChecks ) {
    // A box in the right hand, nothing in front and no block hit.
    entity_t *sword = Thing( kCrate, V( 24, 16, 24.5f ), CAP_CHILD_HOLD );
    // A box stands in for every tool. Only its flags change per row, so each answer comes from the
    // flag alone.
    const neid_t s = NeidOf( sword );
    Hold( &p_, &s, HAND_RIGHT );
    struct Case {
        const char *name;
        uint64_t flags;
        int32_t action;
        int32_t expected;
        const char *refusal;
    } cases[] = {
        { "a slasher slashes", ENTITY_FLAG_SLASHER, ACTION_SLASH, ACTION_AVAILABILITY_POSSIBLE, "" },
        { "an alternate slasher is uncertain", ENTITY_FLAG_ALT_SLASHER, ACTION_SLASH, ACTION_AVAILABILITY_UNKNOWN, "" },
        { "a slasher does not pierce", ENTITY_FLAG_SLASHER, ACTION_PIERCE, ACTION_AVAILABILITY_NONE,
          "you can not pierce with the box" },
        { "a piercer pierces", ENTITY_FLAG_PIERCER, ACTION_PIERCE, ACTION_AVAILABILITY_POSSIBLE, "" },
        { "no block to dig: blocked, and silent", ENTITY_FLAG_DIGGER, ACTION_DIG, ACTION_AVAILABILITY_BLOCKED, "" },
        { "no digger", 0, ACTION_DIG, ACTION_AVAILABILITY_NONE, "you can not dig with the box" },
        { "no free cell to place into", ENTITY_FLAG_PLACEABLE, ACTION_PLACE, ACTION_AVAILABILITY_BLOCKED,
          "too far away" },
        { "nothing to place", 0, ACTION_PLACE, ACTION_AVAILABILITY_NONE, "you can not place the box" },
        { "a box is no food of a human's", 0, ACTION_EAT_HELD, ACTION_AVAILABILITY_UNKNOWN, "you can not eat boxes" },
        { "nothing in front to eat", 0, ACTION_EAT_DIRECT, ACTION_AVAILABILITY_NONE, "there is nothing to eat" },
        { "nothing in front to examine", 0, ACTION_EXAMINE, ACTION_AVAILABILITY_NONE, "there is nothing to examine" },
        { "nothing in front to read", 0, ACTION_READ, ACTION_AVAILABILITY_NONE,
          "there is nothing to read in front of you" },
    };
    // The console is drained after each row, since a performed action may write to it. The rows
    // check only availability and refusal.
    for ( const Case &c : cases ) {
        sword->flags = c.flags;
        EXPECT_EQ( c.expected, Describe( c.action, HAND_RIGHT ) ) << c.name;
        EXPECT_EQ( c.refusal, Perform( c.action, HAND_RIGHT ) ) << c.name;
        Console();
    }
}

// --- Taking ---

TEST_F( ItemActions, TakeFromTheOwnBackpack ) {
    // The apple is inside the worn backpack and in front of the player. Taking it swaps the
    // contain link for a hold link keyed by the hand.
    Front( &a_ );
    EXPECT_EQ( ACTION_AVAILABILITY_POSSIBLE, Describe( ACTION_TAKE, HAND_RIGHT ) );
    // A spell and icon are set on hand slot 1, the right hand's. This checks that taking an item
    // into a hand clears that hand's spell and sets its icon back to -1.
    ASSERT_EQ( SUCCESS, MStringCopyChars( &socket_->hand_spell[ 1 ], "fireball" ) );
    socket_->hand_spell_icon[ 1 ] = 7;
    EXPECT_EQ( "", Perform( ACTION_TAKE, HAND_RIGHT ) );
    EXPECT_EQ( "You take an apple out of the backpack.\n", Console() );
    const std::vector<std::pair<int32_t, int32_t>> held = { { LINK_HOLD, HAND_RIGHT } };
    EXPECT_EQ( held, ParentLinks( apple_ ) ) << "the contain link gone, the hold keyed by the hand";
    EXPECT_EQ( 0, MArraySize( &backpack_->child_links ) );
    EXPECT_TRUE( MStringIsEmpty( &socket_->hand_spell[ 1 ] ) ) << "the hand's spell goes";
    EXPECT_EQ( -1, socket_->hand_spell_icon[ 1 ] );
    // A second take with the same hand is unavailable when described. When performed, it gives no
    // refusal and no console line, and the single hold link stays.
    EXPECT_EQ( ACTION_AVAILABILITY_NONE, Describe( ACTION_TAKE, HAND_RIGHT ) ) << "already in that hand";
    EXPECT_EQ( "", Perform( ACTION_TAKE, HAND_RIGHT ) ) << "already holding: nothing";
    EXPECT_EQ( "", Console() );
    EXPECT_EQ( held, ParentLinks( apple_ ) );
}

TEST_F( ItemActions, TakingNamesTheItemWithTheArticleOfItsName ) {
    // "an" before a vowel, "a" before anything else: the house's loot read
    // "You take an book." once.
    const struct Row {
        int32_t type;
        const char *line;
    } rows[] = {
        { kApple, "You take an apple.\n" },
        { 17, "You take an axe.\n" },
        { 29, "You take a book.\n" },
        { 30, "You take a scroll.\n" },
        { 23, "You take a yew berry.\n" },
        { 16, "You take a shovel.\n" },
    };
    for ( const Row &r : rows ) {
        // Each row makes its type's model holdable and restores the saved capabilities at the end.
        // Later rows and tests therefore see the original model.
        model_subtype_t *model = ServerModelsGetSubtype( r.type, 0 );
        const uint32_t capabilities = model->capabilities;
        model->capabilities = CAP_CHILD_HOLD;
        const neid_t item = NeidOf( Thing( r.type, V( 24, 16, 23 ), CAP_CHILD_HOLD ) );
        Front( &item );
        EXPECT_EQ( "", Perform( ACTION_TAKE, HAND_LEFT ) ) << r.line;
        EXPECT_EQ( r.line, Console() );
        EXPECT_TRUE( EntityIsHoldingInHand( player_, &item, HAND_LEFT ) ) << r.line;
        // Breaking every hold link of the player frees the left hand for the next row.
        EntityChildLinkBreakAllOfType( &p_, LINK_HOLD );
        NeidToEcCore( &item )->position[ 0 ] = 1.0f;  // out of the way of the next
        model->capabilities = capabilities;
    }
}

TEST_F( ItemActions, WearingAndHoldingRefusalsNameTheEntitiesWithThe ) {
    // The refusals name both entities as the ones before the player: they
    // once read "human already wears backpack".
    struct Row {
        const char *name;
        const neid_t *wearer;
        const neid_t *item;
        const char *refusal;
    } rows[] = {
        { "a backpack worn already", &p_, &b_, "the human already wears the backpack" },
        { "an apple is nothing to wear", &p_, &a_, "the human can not wear the apple" },
    };
    for ( const Row &r : rows ) {
        MStringEmpty( &error_ );
        bool allowed = true;
        // ActionPutOnIsPossible returns SUCCESS even when it refuses, and reports through allowed
        // and error_. allowed starts true, so a false result shows it was written.
        ASSERT_EQ( SUCCESS, ActionPutOnIsPossible( r.wearer, r.item, &error_, &allowed ) ) << r.name;
        EXPECT_FALSE( allowed ) << r.name;
        EXPECT_EQ( r.refusal, std::string( MStringText( &error_ ) ) ) << r.name;
    }
    MStringEmpty( &error_ );
    // TakeDirect is called with the player as both taker and item. The refusal comes back as text
    // with SUCCESS, and nothing reaches the console.
    ASSERT_EQ( SUCCESS, TakeDirect( socket_, &*context_, &error_, &p_, &p_, HAND_LEFT ) );
    EXPECT_EQ( "the laws of the universe forbid the human to hold the human", std::string( MStringText( &error_ ) ) );
    EXPECT_EQ( "", Console() );
}

TEST_F( ItemActions, TakeFromAWearerAndFromAHand ) {
    entity_t *other = Thing( kHuman, V( 25, 16, 24 ), 0 );
    const neid_t o = NeidOf( other );
    entity_t *cloak = Thing( kBackpack, V( 25, 16, 24 ), CAP_CHILD_WEAR | CAP_CHILD_CONTAIN );
    const neid_t c = NeidOf( cloak );
    // The other human wears the cloak. Taking from a wearer names the wearer in the line, with
    // "off the human".
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &o, &c, LINK_WEAR, -1 ) );
    Front( &c );
    EXPECT_EQ( "", Perform( ACTION_TAKE, HAND_LEFT ) );
    EXPECT_EQ( "You take a backpack off the human.\n", Console() );
    EXPECT_EQ( 0, MArraySize( &other->child_links ) );

    entity_t *stone = Thing( kApple, V( 25, 16, 24.5f ), CAP_CHILD_HOLD );
    const neid_t st = NeidOf( stone );
    // The same human now holds the stone in its right hand. Taking it breaks that hold link, and
    // the line adds no "off" or "out of" part.
    Hold( &o, &st, HAND_RIGHT );
    Front( &st );
    EXPECT_EQ( "", Perform( ACTION_TAKE, HAND_RIGHT ) );
    EXPECT_EQ( "You take an apple.\n", Console() ) << "from another's hand: no suffix";
    EXPECT_EQ( 0, MArraySize( &other->child_links ) ) << "its hold link broken";
    const std::vector<std::pair<int32_t, int32_t>> held = { { LINK_HOLD, HAND_RIGHT } };
    EXPECT_EQ( held, ParentLinks( stone ) );
}

TEST_F( ItemActions, LeftHandToRightHand ) {
    EntityParentLinkBreakAllOfType( &a_, LINK_CONTAIN );
    Hold( &p_, &a_, HAND_LEFT );
    Front( &a_ );
    // Taking with the right hand what the left already holds moves the item. Exactly one hold link
    // remains, keyed by the right hand, and the left hand is empty.
    EXPECT_EQ( "", Perform( ACTION_TAKE, HAND_RIGHT ) );
    const std::vector<std::pair<int32_t, int32_t>> held = { { LINK_HOLD, HAND_RIGHT } };
    EXPECT_EQ( held, ParentLinks( apple_ ) ) << "the link keyed 2 made, the one keyed 1 broken";
    EXPECT_EQ( nullptr, EntityGetHeldInHand( player_, HAND_LEFT ).chunk );
}

TEST_F( ItemActions, AFullHandWithoutBackpackTakesNothing ) {
    // The backpack is taken off and the apple fills the right hand. With a full hand and nowhere
    // to pack, taking the pear is refused, and neither item's links change.
    EntityChildLinkBreakAllOfType( &p_, LINK_WEAR );
    EntityParentLinkBreakAllOfType( &a_, LINK_CONTAIN );
    Hold( &p_, &a_, HAND_RIGHT );
    entity_t *pear = Thing( kApple, V( 25, 16, 24 ), CAP_CHILD_HOLD | CAP_CHILD_CONTAIN );
    const neid_t pe = NeidOf( pear );
    Front( &pe );
    EXPECT_EQ( "you do not carry any backpack to put things in", Perform( ACTION_TAKE, HAND_RIGHT ) );
    EXPECT_TRUE( ParentLinks( pear ).empty() ) << "nothing changed";
    const std::vector<std::pair<int32_t, int32_t>> held = { { LINK_HOLD, HAND_RIGHT } };
    EXPECT_EQ( held, ParentLinks( apple_ ) );
    EXPECT_EQ( "", Console() );
}

TEST_F( ItemActions, TakeRefusals ) {
    entity_t *tree = Thing( kTree, V( 25, 16, 24 ), 0 );
    const neid_t t = NeidOf( tree );
    // The far apple at x 27 is 3 blocks from the player at 24, beyond the fixture's reach of 2.
    entity_t *far = Thing( kApple, V( 27, 16, 24 ), CAP_CHILD_HOLD );
    const neid_t f = NeidOf( far );
    struct Case {
        const char *name;
        const neid_t *front;
        const char *refusal;
    } cases[] = {
        { "nothing in front", nullptr, "there is nothing to take" },
        { "a tree's model cannot be held", &t, "you can not take the tree" },
        { "3 blocks away, reach 2", &f, "you can not reach the apple" },
        { "oneself", &p_, "you can not take the human" },
    };
    // Each case is described and then performed. Every case is unavailable and refused with its
    // own text, and none writes to the console.
    for ( const Case &c : cases ) {
        Front( c.front );
        EXPECT_EQ( ACTION_AVAILABILITY_NONE, Describe( ACTION_TAKE, HAND_RIGHT ) ) << c.name;
        EXPECT_EQ( c.refusal, Perform( ACTION_TAKE, HAND_RIGHT ) ) << c.name;
    }
    EXPECT_EQ( "", Console() );
}

// --- Putting into, on, packing and dropping ---

TEST_F( ItemActions, PutRefusals ) {
    // Two backpacks and a capability-free crate at x 25 are within reach. The container crate is
    // at x 26.5, which is 2.5 blocks from the player.
    entity_t *bag = Thing( kBackpack, V( 25, 16, 24 ), CAP_PARENT_CONTAIN | CAP_CHILD_CONTAIN );
    entity_t *pouch = Thing( kBackpack, V( 25, 16, 24 ), CAP_PARENT_CONTAIN | CAP_CHILD_CONTAIN );
    entity_t *crate = Thing( kCrate, V( 26.5f, 16, 24 ), CAP_PARENT_CONTAIN );
    entity_t *rock = Thing( kCrate, V( 25, 16, 24 ), 0 );
    const neid_t g = NeidOf( bag ), po = NeidOf( pouch ), cr = NeidOf( crate ), r = NeidOf( rock );
    // The bag in the left hand holds the pouch.
    Hold( &p_, &g, HAND_LEFT );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &g, &po, LINK_CONTAIN, -1 ) );
    // The apple in the right hand stays in the backpack too.
    Hold( &p_, &a_, HAND_RIGHT );
    struct Case {
        const char *name;
        int32_t hand;
        const neid_t *container;
        const char *refusal;
    } cases[] = {
        { "a container into its own content", HAND_LEFT, &po,
          "the laws of the universe forbid the backpack to contain the backpack" },
        { "a bag into itself", HAND_LEFT, &g, "can not put a backpack into itself" },
        { "a container 2.5 blocks away", HAND_LEFT, &cr, "you can not reach the box" },
        { "no container", HAND_LEFT, nullptr, "there is nothing to put into" },
        { "not a container", HAND_LEFT, &r, "the box is not a container" },
        { "an item contained already", HAND_RIGHT, &g, "something already contains the apple" },
    };
    // Front poses each case's container. Every case is unavailable and refused. After the loop,
    // the link counts of the pouch and the bag show that nothing was moved.
    for ( const Case &c : cases ) {
        Front( c.container );
        EXPECT_EQ( ACTION_AVAILABILITY_NONE, Describe( ACTION_PUT_INTO, c.hand ) ) << c.name;
        EXPECT_EQ( c.refusal, Perform( ACTION_PUT_INTO, c.hand ) ) << c.name;
    }
    EXPECT_EQ( "", Console() );
    EXPECT_EQ( 1, MArraySize( &pouch->parent_links ) ) << "nothing changed";
    EXPECT_EQ( 1, MArraySize( &bag->parent_links ) );
    MStringEmpty( &error_ );
    // The second step of put into is called directly with an empty held neid. It refuses with the
    // same text that dropping from an empty hand gives.
    const neid_t none = { nullptr, -1, 0 };
    ASSERT_EQ( SUCCESS, PutIntoDirect2Container( socket_, &*context_, &error_, &p_, &none, &g, HAND_RIGHT ) );
    EXPECT_STREQ( "you do not hold anything", MStringText( &error_ ) );
}

TEST_F( ItemActions, PutIntoPackPutOnAndDrop ) {
    // The apple goes through put into and pack, the backpack through put on, and the crate through
    // drop. Before each step the links are rebuilt by hand, so each step starts from a known
    // state.
    entity_t *crate = Thing( kCrate, V( 25, 16, 24 ), CAP_PARENT_CONTAIN );
    const neid_t cr = NeidOf( crate );
    EntityParentLinkBreakAllOfType( &a_, LINK_CONTAIN );
    Hold( &p_, &a_, HAND_RIGHT );
    Front( &cr );
    EXPECT_EQ( ACTION_AVAILABILITY_POSSIBLE, Describe( ACTION_PUT_INTO, HAND_RIGHT ) );
    EXPECT_EQ( "", Perform( ACTION_PUT_INTO, HAND_RIGHT ) );
    EXPECT_EQ( "You put the apple into the box.\n", Console() );
    const std::vector<std::pair<int32_t, int32_t>> in_box = { { LINK_CONTAIN, -1 } };
    EXPECT_EQ( in_box, ParentLinks( apple_ ) );

    // Pack: into the first worn container; again refused.
    EntityParentLinkBreakAllOfType( &a_, LINK_CONTAIN );
    Hold( &p_, &a_, HAND_RIGHT );
    EXPECT_EQ( ACTION_AVAILABILITY_POSSIBLE, Describe( ACTION_PACK, HAND_RIGHT ) );
    EXPECT_EQ( "", Perform( ACTION_PACK, HAND_RIGHT ) );
    EXPECT_EQ( "You put the apple into the backpack.\n", Console() );
    EXPECT_EQ( ACTION_AVAILABILITY_NONE, Describe( ACTION_PACK, HAND_RIGHT ) ) << "nothing held";
    EXPECT_EQ( "there is nothing to pack", Perform( ACTION_PACK, HAND_RIGHT ) );
    // Asked directly about the packed apple, ActionPackIsPossible refuses through error_ and
    // leaves found empty.
    neid_t found = { nullptr, -1, 0 };
    MStringEmpty( &error_ );
    ASSERT_EQ( SUCCESS, ActionPackIsPossible( &p_, &a_, &error_, &found ) );
    EXPECT_STREQ( "the backpack already contains the apple", MStringText( &error_ ) );
    EXPECT_EQ( nullptr, found.chunk );

    // Put on: the backpack off and on again.
    EntityChildLinkBreakAllOfType( &p_, LINK_WEAR );
    // The backpack comes off the body and goes into the left hand. Putting it on moves it back to
    // a single wear link. A second put on finds nothing held.
    Hold( &p_, &b_, HAND_LEFT );
    EXPECT_EQ( ACTION_AVAILABILITY_POSSIBLE, Describe( ACTION_PUT_ON, HAND_LEFT ) );
    EXPECT_EQ( "", Perform( ACTION_PUT_ON, HAND_LEFT ) );
    EXPECT_EQ( "You put the backpack onto the human.\n", Console() );
    const std::vector<std::pair<int32_t, int32_t>> worn = { { LINK_WEAR, -1 } };
    EXPECT_EQ( worn, ParentLinks( backpack_ ) );
    EXPECT_EQ( "there is nothing to put on", Perform( ACTION_PUT_ON, HAND_LEFT ) );

    // Drop.
    Hold( &p_, &cr, HAND_LEFT );
    EXPECT_EQ( ACTION_AVAILABILITY_POSSIBLE, Describe( ACTION_DROP, HAND_LEFT ) );
    // With the crate model reduced to holding only, putting the crate on is refused by the wearer
    // check. Dropping it still goes through.
    ServerModelsGetSubtype( kCrate, 0 )->capabilities = CAP_CHILD_HOLD;
    EXPECT_EQ( "the human can not wear the box", Perform( ACTION_PUT_ON, HAND_LEFT ) );
    EXPECT_EQ( "", Perform( ACTION_DROP, HAND_LEFT ) );
    EXPECT_EQ( "You drop the box.\n", Console() );
    EXPECT_TRUE( ParentLinks( crate ).empty() );
    // After the drop the left hand is empty, so drop is unavailable and refused.
    EXPECT_EQ( ACTION_AVAILABILITY_NONE, Describe( ACTION_DROP, HAND_LEFT ) );
    EXPECT_EQ( "you do not hold anything", Perform( ACTION_DROP, HAND_LEFT ) );
}

TEST_F( ItemActions, TakeAndPack ) {
    EntityParentLinkBreakAllOfType( &a_, LINK_CONTAIN );
    // Take and pack writes two lines in order, the take and then the pack, and leaves the apple
    // contained rather than held. The second description is unavailable because the apple in front
    // is now contained.
    Front( &a_ );
    EXPECT_EQ( ACTION_AVAILABILITY_POSSIBLE, Describe( ACTION_TAKE_AND_PACK, HAND_RIGHT ) );
    EXPECT_EQ( "", Perform( ACTION_TAKE_AND_PACK, HAND_RIGHT ) );
    EXPECT_EQ( "You take an apple.\nYou put the apple into the backpack.\n", Console() );
    const std::vector<std::pair<int32_t, int32_t>> packed = { { LINK_CONTAIN, -1 } };
    EXPECT_EQ( packed, ParentLinks( apple_ ) );
    EXPECT_EQ( ACTION_AVAILABILITY_NONE, Describe( ACTION_TAKE_AND_PACK, HAND_RIGHT ) ) << "already packed";
}

TEST_F( ItemActions, ASelectionNamesWhatTheOtherHandHolds ) {
    // A script acting on its selection passes each selected entity as the
    // held one: the hand must hold it itself, or nothing happens.
    entity_t *pear = Thing( kApple, V( 24, 16, 24.5f ), CAP_CHILD_HOLD | CAP_CHILD_CONTAIN );
    const neid_t pe = NeidOf( pear );
    EntityParentLinkBreakAllOfType( &a_, LINK_CONTAIN );
    Hold( &p_, &a_, HAND_LEFT );
    Hold( &p_, &pe, HAND_RIGHT );
    struct Case {
        const char *name;
        int32_t action;
        const char *refusal;
    } cases[] = {
        { "drop", ACTION_DROP, "you do not hold anything" },
        { "pack", ACTION_PACK, "could not get hold of the entity" },
        { "put down", ACTION_PUT_DOWN, "nothing to put down" },
    };
    for ( const Case &c : cases ) {
        MStringEmpty( &error_ );
        ASSERT_EQ( SUCCESS, ActionDispatch( c.action, socket_, &*context_, &error_, nullptr, nullptr, nullptr, &p_, &a_,
                                            &eyeline_, HAND_RIGHT, 1 ) );
        EXPECT_STREQ( c.refusal, MStringText( &error_ ) ) << c.name;
        EXPECT_TRUE( EntityIsHoldingInHand( player_, &a_, HAND_LEFT ) ) << c.name;
        EXPECT_TRUE( EntityIsHoldingInHand( player_, &pe, HAND_RIGHT ) ) << c.name;
    }
    const neid_t none = { nullptr, -1, 0 };
    EXPECT_FALSE( EntityIsHoldingInHand( player_, &none, 3 ) ) << "no hand 3: nothing held there";
    // placement_hand stays -1, so the refused put down did not start the placement mode.
    EXPECT_EQ( -1, socket_->placement_hand );
}

TEST_F( ItemActions, PackingUsesTheFirstWornContainerWithinReach ) {
    // A second worn container, linked after the backpack. The backpack's wear link from SetUp
    // comes first.
    entity_t *second = Thing( kBackpack, V( 24, 16, 24.25f ), CAP_CHILD_WEAR | CAP_PARENT_CONTAIN );
    const neid_t s2 = NeidOf( second );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &p_, &s2, LINK_WEAR, -1 ) );
    EntityParentLinkBreakAllOfType( &a_, LINK_CONTAIN );
    Hold( &p_, &a_, HAND_RIGHT );
    backpack_->position[ 0 ] = 11.0f;  // 3 blocks off, as a body moved without its pack would leave it
    EXPECT_EQ( "the backpack is too far away", Perform( ACTION_PACK, HAND_RIGHT ) );
    EXPECT_TRUE( EntityIsHoldingInHand( player_, &a_, HAND_RIGHT ) ) << "nothing changed";
    // Moved back to 8.25, a quarter block from the player at 8, the backpack is within reach and
    // takes the apple. The second container stays empty.
    backpack_->position[ 0 ] = 8.25f;
    EXPECT_EQ( "", Perform( ACTION_PACK, HAND_RIGHT ) );
    EXPECT_EQ( "You put the apple into the backpack.\n", Console() );
    EXPECT_EQ( 1, MArraySize( &backpack_->child_links ) ) << "the first worn container";
    EXPECT_EQ( 0, MArraySize( &second->child_links ) );
}

TEST_F( ItemActions, AStrikeDealsTheAttackersDamage ) {
    // The damage info is built by hand, and its verbs compose the lines. The attack and miss verbs
    // make "You swing but fail to hit anything." The effect verb makes "You cut the human."
    PhysicalDamageDealInfo info;
    PhysicalDamageDealInfoInit( &info );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &info.attack_verb, "swing" ) );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &info.effect_verb, "cut" ) );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &info.miss_verb, "hit" ) );
    info.attack_type = ATTACK_TYPE_SWING;
    info.event_id = -1;
    info.damage = 100;
    // A human to strike, cut at full rate; a box (a unit cube) as the tool:
    // reach (0 + 1) x 1.5 + 0.5 = 2.
    ServerModelsGetSubtype( kHuman, 0 )->slash_damage = 1;
    // Despite its name, this target is of human type, so the slash damage set above applies to it.
    // The far human at x 40 sits in the east chunk.
    entity_t *crate = Thing( kHuman, V( 25, 16, 24 ), 0 );
    entity_t *far = Thing( kHuman, V( 40, 16, 24 ), 0 );
    entity_t *club = Thing( kCrate, V( 24, 16, 24.25f ), CAP_CHILD_HOLD );
    const neid_t cr = NeidOf( crate ), fa = NeidOf( far ), cl = NeidOf( club );
    Hold( &p_, &cl, HAND_RIGHT );
    struct Case {
        const char *name;
        const neid_t *tool;
        const neid_t *target;
        uint64_t target_flags;
        float distance;
        const char *line;
        bool damaged;
    } cases[] = {
        { "bare hands within 2 blocks", nullptr, &cr, 0, 1.0f, "You cut the human.\n", true },
        { "bare hands, 2 blocks: out of reach", nullptr, &cr, 0, 2.0f, "You swing but fail to hit anything.\n",
          false },
        { "with the held box, 1.9 blocks", &cl, &cr, 0, 1.9f, "You cut the human with your box.\n", true },
        { "an invulnerable human", &cl, &cr, ENTITY_FLAG_INVULNERABLE, 1.0f,
          "You swing a box but fail to hit anything.\n", false },
        { "a decorative one", &cl, &cr, ENTITY_FLAG_DECORATIVE, 1.0f, "You swing a box but fail to hit anything.\n",
          false },
        { "16 blocks away", nullptr, &fa, 0, 1.0f, "You swing but fail to hit anything.\n", false },
    };
    // Each row resets the target's flags and damage and moves it along x from the player at 8.
    // Only the row's own strike counts.
    for ( const Case &c : cases ) {
        crate->flags = c.target_flags;
        crate->position[ 0 ] = 8.0f + c.distance;
        crate->damaged = 0;
        far->damaged = 0;
        // The target is passed directly rather than found through an eyeline, so distance decides
        // hit or miss. Bare hands miss at 2.0, and the box, reaching exactly 2, hits at 1.9.
        ASSERT_EQ( SUCCESS, ActionPhysicalDamage2( socket_, &*context_, 0, &p_, c.tool, c.target, HAND_RIGHT, &info ) );
        EXPECT_EQ( c.line, Console() ) << c.name;
        EXPECT_EQ( c.damaged, NeidToEcCore( c.target )->damaged > 0 ) << c.name;
        EXPECT_EQ( 0, MArraySize( &crate->parent_links ) ) << c.name << ": the cut link is gone again";
    }
    PhysicalDamageDealInfoDestroy( &info );
}

// --- Putting down ---

TEST_F( ItemActions, HeadingsSnapToSixteenDirections ) {
    // Headings snap to sixteen directions of 22.5 degrees each, rounding to the nearest. 11.25 is
    // the half-way mark, so 11.2 gives 0 and 11.3 gives 1. 355 rounds to 16, which wraps to 0.
    // About -y the yaw is -90, expected as 270, which is index 12.
    struct Case {
        const char *name;
        float angle;
        float axis_y;
        int32_t index;
    } cases[] = {
        { "11.2 degrees: below the half-way mark", 11.2f, 1.0f, 0 },
        { "11.3 degrees: the next direction", 11.3f, 1.0f, 1 },
        { "355 degrees: index 16 wraps to 0", 355.0f, 1.0f, 0 },
        { "90 degrees about -y: yaw -90 is 270", 90.0f, -1.0f, 12 },
        { "180 degrees", 180.0f, 1.0f, 8 },
        { "an orientation that is not finite: the first direction", NAN, 1.0f, 0 },
    };
    for ( const Case &c : cases ) {
        // The orientation is laid out as angle, then axis x, y, z. Only the sign of the y axis
        // varies here.
        const float orientation[ 4 ] = { c.angle, 0.0f, c.axis_y, 0.0f };
        EXPECT_EQ( c.index, PlacementHeadingIndex( orientation ) ) << c.name;
    }
    // The start-up table keeps three decimals (26.565 for atan 1/2 = 26.565052).
    EXPECT_NEAR( 26.565052f, snapped_rotation_angles[ 1 ], 1e-4f );
    EXPECT_EQ( 0.0f, snapped_rotation_angles[ 0 ] );
}

TEST_F( ItemActions, TheWallSnapStaysOutside ) {
    // Along the normal's axis the point moves to the quarter-block grid in the direction of the
    // normal. Facing +x, 5.1 goes up to 5.25; facing -x, 5.2 goes down to 5.0; facing -y, 2.2 goes
    // down to 2.0. The other axes round to the nearest quarter, as 3.3 to 3.25 and 7.6 to 7.5
    // show.
    struct Case {
        const char *name;
        vec3_t p;
        vec3_t n;
        vec3_t expected;
    } cases[] = {
        { "a wall facing +x: x never below the point's", V( 5.1f, 3.3f, 7.6f ), V( 1, 0, 0 ), V( 5.25f, 3.25f, 7.5f ) },
        { "a wall facing -x: x never above it", V( 5.2f, 3.3f, 7.6f ), V( -1, 0, 0 ), V( 5.0f, 3.25f, 7.5f ) },
        { "a ceiling facing -y", V( 1.1f, 2.2f, 3.3f ), V( 0, -1, 0 ), V( 1.0f, 2.0f, 3.25f ) },
        { "on a corner already: stays", V( 0.5f, 0.25f, 0.75f ), V( 0, 0, 1 ), V( 0.5f, 0.25f, 0.75f ) },
    };
    for ( const Case &c : cases ) {
        vec3_t p = c.p;
        vec3_snap_constrained( &p, &c.n );
        EXPECT_EQ( c.expected.x, p.x ) << c.name;
        EXPECT_EQ( c.expected.y, p.y ) << c.name;
        EXPECT_EQ( c.expected.z, p.z ) << c.name;
    }
}

// Adds a crate held in the right hand, so every put-down test starts with it in hand and with no
// placement mode.
class PutDown : public ItemActions {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( ItemActions::SetUp() );
        crate_ = Thing( kCrate, V( 24, 16, 24.5f ), CAP_CHILD_HOLD );
        c_ = NeidOf( crate_ );
        Hold( &p_, &c_, HAND_RIGHT );
    }
    entity_t *crate_ = nullptr;
    neid_t c_{};
};

TEST_F( PutDown, TheFirstStartsTheModeTheSecondPlaces ) {
    EXPECT_EQ( ACTION_AVAILABILITY_POSSIBLE, Describe( ACTION_PUT_DOWN, HAND_RIGHT ) ) << "whatever the surface";
    EXPECT_EQ( 0, MArraySize( &socket_->virtual_entities ) );
    // The first put down places nothing. It starts the mode by recording the hand and rotation 0
    // on the socket and queuing one escape-control start message. The box stays held.
    EXPECT_EQ( "", Perform( ACTION_PUT_DOWN, HAND_RIGHT ) );
    EXPECT_EQ( "Press E to rotate, Escape to cancel.\n", Console() );
    EXPECT_EQ( HAND_RIGHT, socket_->placement_hand );
    EXPECT_EQ( 0, socket_->placement_rotation );
    EXPECT_EQ( 1, QueuedMessages( SERVER_MESSAGE_ESCAPE_CONTROL_START ) );
    EXPECT_EQ( 0, QueuedMessages( SERVER_MESSAGE_ESCAPE_CONTROL_END ) );
    EXPECT_EQ( c_.entity_idx, EntityGetHeldInHand( player_, HAND_RIGHT ).entity_idx ) << "still in the hand";

    // With a floor hit, describing with the flag at 0 adds one preview of kind 1 at the snapped
    // point and sets the flag. The second describe, with the flag already 1, adds no second
    // preview.
    FloorInFront( V( 8.375f, 0.0f, 9.0f ) );
    uint8_t flag = 0;
    EXPECT_EQ( ACTION_AVAILABILITY_POSSIBLE, Describe( ACTION_PUT_DOWN, HAND_RIGHT, &flag ) );
    EXPECT_STREQ( "put down", MStringText( &text_ ) );
    EXPECT_EQ( 1, flag );
    ASSERT_EQ( 1, MArraySize( &socket_->virtual_entities ) );
    const virtual_entity_t *preview = &MARRAY_AT( &socket_->virtual_entities, virtual_entity_t, 0 );
    EXPECT_EQ( 1, preview->kind );
    EXPECT_EQ( kCrate, preview->entity_type );
    EXPECT_EQ( 8.5f, preview->position.x ) << "0.375 snaps to 0.5 on a floor";
    EXPECT_EQ( 0.001f, preview->position.y ) << "the box's base 0.001 above the floor";
    EXPECT_EQ( 9.0f, preview->position.z );
    EXPECT_EQ( 0, memcmp( &hood_[ CHUNK3D_SELF_SLOT ]->ucid, &preview->ucid, sizeof( ucid_t ) ) );
    EXPECT_EQ( ACTION_AVAILABILITY_POSSIBLE, Describe( ACTION_PUT_DOWN, HAND_RIGHT, &flag ) );
    EXPECT_EQ( 1, flag );
    EXPECT_EQ( 1, MArraySize( &socket_->virtual_entities ) ) << "a preview is added once per pass";

    // The second put down places the box at the previewed point and frees the hand. It ends the
    // mode, setting both socket fields back to -1, and queues one end message. A third put down
    // finds nothing held.
    EXPECT_EQ( "", Perform( ACTION_PUT_DOWN, HAND_RIGHT ) );
    EXPECT_EQ( "You put down the box.\n", Console() );
    EXPECT_EQ( nullptr, EntityGetHeldInHand( player_, HAND_RIGHT ).chunk );
    EXPECT_EQ( 8.5f, crate_->position[ 0 ] );
    EXPECT_EQ( 0.001f, crate_->position[ 1 ] );
    EXPECT_EQ( 9.0f, crate_->position[ 2 ] );
    EXPECT_EQ( -1, socket_->placement_hand );
    EXPECT_EQ( -1, socket_->placement_rotation );
    EXPECT_EQ( 1, QueuedMessages( SERVER_MESSAGE_ESCAPE_CONTROL_END ) );
    EXPECT_EQ( "nothing to put down", Perform( ACTION_PUT_DOWN, HAND_RIGHT ) );
}

TEST_F( PutDown, FloorSnapAndRefusals ) {
    // Starts the mode first, so the rows below only exercise the second step.
    EXPECT_EQ( "", Perform( ACTION_PUT_DOWN, HAND_RIGHT ) );
    Console();
    // Neighbourhood (26, 16, 24) is chunk cell (10, 0, 8). The fourth row's hit at (10, 0, 8)
    // would put the box into this rock.
    Set( 26, 16, 24, TR_TERRAIN_ROCK );
    struct Case {
        const char *name;
        bool floor;
        vec3_t hit;
        bool possible;
        float x;
    } cases[] = {
        { "x 0.375 goes up to 0.5", true, V( 8.375f, 0, 9 ), true, 8.5f },
        { "x 0.374 goes down to 0.25", true, V( 8.374f, 0, 9 ), true, 8.25f },
        { "4.1 blocks away: squared distance 17", true, V( 12.0f, 0, 9 ), false, 0 },
        { "the box would cut into a rock block", true, V( 10.0f, 0, 8 ), false, 0 },
        { "no surface in front", false, V( 0, 0, 0 ), false, 0 },
    };
    // From the player at x 8, z 8, the hit at (12, 0, 9) is 4 along x and 1 along z, 16 + 1 = 17
    // squared. Along x, 8.375 sits halfway and goes up to 8.5, while 8.374 goes down to 8.25.
    for ( const Case &c : cases ) {
        if ( c.floor ) {
            FloorInFront( c.hit );
        } else {
            EyelineResultReset( &eyeline_ );
        }
        // The previews are cleared and the flag set to 1 before describing, so a possible row adds
        // no preview. It then describes again with the flag at 0 to read the snapped x.
        MArrayEmpty( &socket_->virtual_entities );
        uint8_t flag = 1;
        EXPECT_EQ( c.possible ? ACTION_AVAILABILITY_POSSIBLE : ACTION_AVAILABILITY_NONE,
                   Describe( ACTION_PUT_DOWN, HAND_RIGHT, &flag ) )
            << c.name;
        EXPECT_STREQ( "put down", MStringText( &text_ ) ) << c.name;
        if ( c.possible ) {
            EXPECT_EQ( 1, flag ) << c.name << ": a preview already shown this pass";
            EXPECT_EQ( 0, MArraySize( &socket_->virtual_entities ) ) << c.name;
            flag = 0;
            Describe( ACTION_PUT_DOWN, HAND_RIGHT, &flag );
            ASSERT_EQ( 1, MArraySize( &socket_->virtual_entities ) ) << c.name;
            EXPECT_EQ( c.x, MARRAY_AT( &socket_->virtual_entities, virtual_entity_t, 0 ).position.x ) << c.name;
        } else {
            // An impossible spot writes the flag back to 0. Performing then refuses, and the mode
            // and the held box both stay.
            EXPECT_EQ( 0, flag ) << c.name;
            EXPECT_EQ( "can not put down the box here", Perform( ACTION_PUT_DOWN, HAND_RIGHT ) ) << c.name;
            EXPECT_EQ( HAND_RIGHT, socket_->placement_hand ) << c.name << ": the mode stays on";
            EXPECT_EQ( c_.entity_idx, EntityGetHeldInHand( player_, HAND_RIGHT ).entity_idx ) << c.name;
        }
    }
}

TEST_F( PutDown, SixRotationsPutTheBoxUpsideDown ) {
    // Outside the placement mode, rotate is unavailable, and performing it changes nothing and
    // says nothing.
    EXPECT_EQ( ACTION_AVAILABILITY_NONE, Describe( ACTION_ROTATE, HAND_RIGHT ) ) << "no placement yet";
    EXPECT_EQ( "", Perform( ACTION_ROTATE, HAND_RIGHT ) );
    EXPECT_EQ( -1, socket_->placement_rotation ) << "nothing to rotate";
    EXPECT_EQ( "", Perform( ACTION_PUT_DOWN, HAND_RIGHT ) );
    EXPECT_EQ( ACTION_AVAILABILITY_POSSIBLE, Describe( ACTION_ROTATE, HAND_LEFT ) ) << "the hand is not looked at";
    // Six rotations bring the rotation to 6. The placed box is then expected 180 degrees about x,
    // resting on its top, with its origin 1.001 above the floor.
    for ( int i = 0; i < 6; i++ ) {
        EXPECT_EQ( "", Perform( ACTION_ROTATE, HAND_RIGHT ) );
    }
    EXPECT_EQ( 6, socket_->placement_rotation );
    FloorInFront( V( 8.5f, 0, 9 ) );
    EXPECT_EQ( "", Perform( ACTION_PUT_DOWN, HAND_RIGHT ) );
    EXPECT_NEAR( 180.0f, crate_->orientation[ 0 ], 1e-4f ) << "180 degrees about x";
    EXPECT_NEAR( 1.0f, std::fabs( crate_->orientation[ 1 ] ), 1e-6f );
    EXPECT_NEAR( 0.0f, crate_->orientation[ 2 ], 1e-6f );
    EXPECT_NEAR( 1.001f, crate_->position[ 1 ], 1e-6f ) << "upside down, its base now 1 below its origin";
    // Twelve rotations come back to the first.
    socket_->placement_hand = HAND_RIGHT;
    socket_->placement_rotation = 11;
    // Rotation 11 advances to 0, so the rotation cycles through twelve values.
    EXPECT_EQ( "", Perform( ACTION_ROTATE, HAND_RIGHT ) );
    EXPECT_EQ( 0, socket_->placement_rotation );
}

TEST_F( PutDown, TheOtherHandStartsAgainAndNoPlayerNoPlacement ) {
    entity_t *stone = Thing( kCrate, V( 24, 16, 23.5f ), CAP_CHILD_HOLD );
    const neid_t st = NeidOf( stone );
    Hold( &p_, &st, HAND_LEFT );
    // Starting put down with the other hand while in the mode restarts it for that hand. The right
    // hand's rotation is reset to 0.
    EXPECT_EQ( "", Perform( ACTION_PUT_DOWN, HAND_RIGHT ) );
    EXPECT_EQ( "", Perform( ACTION_ROTATE, HAND_RIGHT ) );
    EXPECT_EQ( "", Perform( ACTION_PUT_DOWN, HAND_LEFT ) );
    EXPECT_EQ( HAND_LEFT, socket_->placement_hand );
    EXPECT_EQ( 0, socket_->placement_rotation ) << "rotation back to 0";
    // Without a socket there is no player to place for. Put down and rotate are unavailable, put
    // down refuses with the not-interactive text, and rotate stays silent.
    EXPECT_EQ( ACTION_AVAILABILITY_NONE, Describe( ACTION_PUT_DOWN, HAND_RIGHT, nullptr, false ) );
    EXPECT_EQ( ACTION_AVAILABILITY_NONE, Describe( ACTION_ROTATE, HAND_RIGHT, nullptr, false ) );
    EXPECT_EQ( ACTION_NOT_INTERACTIVE_TEXT, Perform( ACTION_PUT_DOWN, HAND_RIGHT, nullptr, false ) );
    EXPECT_EQ( "", Perform( ACTION_ROTATE, HAND_RIGHT, nullptr, false ) ) << "no player: nothing to turn, no text";
}

// --- Body actions ---

TEST_F( ItemActions, BodyActions ) {
    // Half a block up: the lying box (the upright one turned) clears the floor.
    player_->position[ 1 ] = 0.5f;
    // While upright, roll is unavailable and silent, stand up is refused, and sleep is blocked
    // rather than unavailable. Describing passes no error string, so error_ stays empty.
    EXPECT_EQ( ACTION_AVAILABILITY_NONE, Describe( ACTION_ROLL, HAND_RIGHT ) );
    EXPECT_EQ( "", Perform( ACTION_ROLL, HAND_RIGHT ) ) << "roll upright: nothing";
    EXPECT_EQ( "", Console() ) << "and no text";
    EXPECT_EQ( ACTION_AVAILABILITY_NONE, Describe( ACTION_STAND_UP, HAND_RIGHT ) );
    EXPECT_EQ( "you stand already", Perform( ACTION_STAND_UP, HAND_RIGHT ) );
    MStringEmpty( &error_ );
    EXPECT_EQ( ACTION_AVAILABILITY_BLOCKED, Describe( ACTION_SLEEP, HAND_RIGHT ) ) << "not lying";
    EXPECT_STREQ( "sleep", MStringText( &text_ ) ) << "describing sleep leaves no refusal in its text";
    EXPECT_EQ( "", std::string( MStringText( &error_ ) ) );

    EXPECT_EQ( ACTION_AVAILABILITY_POSSIBLE, Describe( ACTION_LIE_DOWN, HAND_RIGHT ) );
    EXPECT_EQ( BODY_POSITION_UPRIGHT, player_->body_position ) << "describing does not lie down";
    // Body actions ignore the hand, so -1 is passed. A human lies face down with its head tilted
    // 90 degrees and its body turned 90 degrees about x, and is marked as updated.
    EXPECT_EQ( "", Perform( ACTION_LIE_DOWN, -1 ) );
    EXPECT_EQ( "Press E to roll, Space to stand up.\n", Console() );
    EXPECT_EQ( 2, player_->body_position ) << "face down";
    EXPECT_EQ( 90.0f, player_->head_tilt );
    EXPECT_NEAR( 90.0f, player_->orientation[ 0 ], 1e-4f ) << "tipped by 90 degrees about x";
    EXPECT_NEAR( 1.0f, std::fabs( player_->orientation[ 1 ] ), 1e-6f );
    EXPECT_NE( 0, player_->latest_state_modification & ENTITY_STATE_UPDATED );
    EXPECT_EQ( ACTION_AVAILABILITY_NONE, Describe( ACTION_LIE_DOWN, HAND_RIGHT ) );
    EXPECT_EQ( "you lie already", Perform( ACTION_LIE_DOWN, HAND_RIGHT ) );
}

TEST_F( ItemActions, LyingDownWithTwoLegSetsAndAgainstWalls ) {
    // With two leg sets the body lies down without turning. The head tilt drops to 0 and the
    // orientation stays.
    player_->flags |= ENTITY_FLAG_TWO_LEG_SETS;
    player_->head_tilt = 30.0f;
    EXPECT_EQ( "", Perform( ACTION_LIE_DOWN, HAND_RIGHT ) );
    EXPECT_EQ( 0.0f, player_->head_tilt );
    EXPECT_EQ( 0.0f, player_->orientation[ 0 ] ) << "the orientation stays";
    EXPECT_EQ( 2, player_->body_position );

    // The other human stands at neighbourhood z 34, between rock walls three blocks high at z 32
    // and z 36. Lying down there is refused, and its position and tilt stay.
    entity_t *other = Thing( kHuman, V( 24, 16, 34 ), 0 );
    const neid_t o = NeidOf( other );
    Fill( 21, 16, 32, 27, 18, 32, TR_TERRAIN_ROCK );
    Fill( 21, 16, 36, 27, 18, 36, TR_TERRAIN_ROCK );
    MStringEmpty( &error_ );
    ASSERT_EQ( SUCCESS, ActionLieDown( socket_, &*context_, &error_, nullptr, nullptr, nullptr, &o, nullptr, nullptr,
                                       -1, 0 ) );
    EXPECT_STREQ( "can not lie down here", MStringText( &error_ ) );
    EXPECT_EQ( BODY_POSITION_UPRIGHT, other->body_position ) << "nothing changed";
    EXPECT_EQ( 0.0f, other->head_tilt );
}

// --- The actions offered to a hand ---

TEST_F( ItemActions, TheOfferedActionsInOrder ) {
    player_->position[ 1 ] = 0.5f;  // room to lie down
    EntityParentLinkBreakAllOfType( &a_, LINK_CONTAIN );
    Hold( &p_, &a_, HAND_RIGHT );
    // The apple is a human's food: eating it wins (81); examining it is
    // offered too (48).
    const std::vector<std::vector<int32_t>> offered = {
        { ACTION_PACK, 3, 51 },     { ACTION_DROP, 3, 50 },         { ACTION_PUT_DOWN, 3, 53 },
        { ACTION_EAT_HELD, 3, 81 }, { ACTION_EXAMINE_HELD, 3, 48 }, { ACTION_LIE_DOWN, 3, 2 },
        { ACTION_SLEEP, 1, 2 },
    };
    // Reads the socket's option list as (action, availability, priority) triples, so whole lists
    // compare at once.
    auto options = [ this ]() {
        std::vector<std::vector<int32_t>> list;
        for ( int i = 0; i < MArraySize( &socket_->action_options ); i++ ) {
            const action_option_t *o = &MARRAY_AT( &socket_->action_options, action_option_t, i );
            list.push_back( { o->action, o->availability, o->priority } );
        }
        return list;
    };
    // With no best pointer the list is the context menu's. Passing a pointer appends ACTION_NONE
    // with priority 3 and returns the index of the highest priority, here 3, the eat-held option.
    ASSERT_EQ( SUCCESS, EntitySetActionList( &p_, &a_, HAND_RIGHT, &eyeline_, socket_, &*context_, nullptr ) );
    EXPECT_EQ( offered, options() ) << "the context menu's list: no \"no action\"";
    int32_t best = -7;
    ASSERT_EQ( SUCCESS, EntitySetActionList( &p_, &a_, HAND_RIGHT, &eyeline_, socket_, &*context_, &best ) );
    std::vector<std::vector<int32_t>> with_none = offered;
    with_none.push_back( { ACTION_NONE, 3, 3 } );
    EXPECT_EQ( with_none, options() );
    EXPECT_EQ( 3, best ) << "eat held, 81";
    // In placement mode for this hand, the list is put down alone at priority 110, and best is its
    // index 0.
    socket_->placement_hand = HAND_RIGHT;
    socket_->placement_rotation = 3;
    ASSERT_EQ( SUCCESS, EntitySetActionList( &p_, &a_, HAND_RIGHT, &eyeline_, socket_, &*context_, &best ) );
    EXPECT_EQ( ( std::vector<std::vector<int32_t>>{ { ACTION_PUT_DOWN, 3, 110 } } ), options() );
    EXPECT_EQ( 0, best );
    const neid_t none = { nullptr, -1, 0 };
    // For the free left hand, best points at the ACTION_NONE entry.
    ASSERT_EQ( SUCCESS, EntitySetActionList( &p_, &none, HAND_LEFT, &eyeline_, socket_, &*context_, &best ) );
    EXPECT_EQ( ACTION_NONE, MARRAY_AT( &socket_->action_options, action_option_t, best ).action )
        << "the other hand, free, is offered nothing better";
}

TEST_F( ItemActions, TheHandLinesOfTheDisplay ) {
    EntityParentLinkBreakAllOfType( &a_, LINK_CONTAIN );
    Hold( &p_, &a_, HAND_RIGHT );
    struct Case {
        const char *name;
        int32_t trigger;
        int32_t right_action;
        uint16_t busy;
        const char *line;
    } cases[] = {
        { "the best action names what the hand holds", ACTION_TRIGGER_PRIMARY, ACTION_NONE, 0, "apple: eat" },
        { "a main action that applies", ACTION_TRIGGER_PRIMARY, ACTION_DROP, 0, "apple: drop" },
        { "a main action that does not: in parentheses", ACTION_TRIGGER_PRIMARY, ACTION_DIG, 0, "(apple: dig)" },
        { "a busy hand's line ends with dots", ACTION_TRIGGER_PRIMARY, ACTION_DROP, 4, "apple: drop..." },
        { "the secondary trigger: more actions", ACTION_TRIGGER_SECONDARY, ACTION_NONE, 0, "apple: more actions" },
        { "the free hand: no action, an empty line", ACTION_TRIGGER_TERTIARY, ACTION_DROP, 0, "" },
    };
    for ( const Case &c : cases ) {
        // custom_action_right replaces the best action in the right hand's line. Busy ticks on
        // hand slot 1 add the dots.
        socket_->custom_action_right = c.right_action;
        player_->hand_busy_ticks[ 1 ] = c.busy;
        MStringEmpty( &text_ );
        int32_t icon = 99;
        uint8_t flag = 0;
        // With no error string, doAction only describes. It fills the hand line and its icon, and
        // an empty line sets the icon from 99 to -1.
        ASSERT_EQ( SUCCESS, doAction( nullptr, &*context_, &p_, &eyeline_, c.trigger, &text_, &icon, socket_, &flag ) );
        EXPECT_EQ( c.line, std::string( MStringText( &text_ ) ) ) << c.name;
        if ( c.line[ 0 ] == 0 ) {
            EXPECT_EQ( -1, icon ) << c.name;
        }
    }
}

// --- Tools: place, strike ---

const int32_t kLog = 18;
// More type numbers. Like the ones above, the tests read these models and sometimes change and
// restore them.
const int32_t kSlabOfMeat = 15;
const int32_t kYewBerry = 23;
const int32_t kLowGrass = 10;
const int32_t kWolf = 9;

// Block words (first material, form, second material) as the chunks hold them.
constexpr int32_t Block( int32_t material1, int32_t form, int32_t material2 ) {
    // Packs the parts into one word: bits 0 to 7 hold the first material, bits 8 to 15 the form,
    // and bits 16 up the second material. Form 5 with second material 0 adds 5 << 8 = 1280 to the
    // first material.
    return material1 | ( form << 8 ) | ( material2 << 16 );
}

// The free cell in front of the player: cell (8, 0, 5) of the middle chunk,
// neighbourhood (24, 16, 21), 2.5 blocks ahead along -z; the rock under it is
// the block hit.
class PlaceActions : public ItemActions {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( ItemActions::SetUp() );
        // The box's flags, set per test, make it a placer, a digger or a slasher.
        tool_ = Thing( kCrate, V( 24, 16, 24.5f ), CAP_CHILD_HOLD );
        t_ = NeidOf( tool_ );
        Hold( &p_, &t_, HAND_RIGHT );
    }
    void AimAtFreeCell( float distance ) {
        // Poses the look without a ray. The terrain hit is the rock at cell (8, 15, 5) of
        // neighbourhood slot 10, index 8 + 240 + 1280 = 1528, with its top face at y 16. The
        // direct cell is (8, 0, 5) of the middle chunk, the cell above it. distance is what the
        // reach checks read.
        EyelineResultReset( &eyeline_ );
        eyeline_.terrain_closest.chunk = hood_[ 10 ];
        eyeline_.terrain_closest.block_idx = 8 + 16 * 15 + 256 * 5;
        eyeline_.terrain_closest.block_value = TR_TERRAIN_ROCK;
        eyeline_.terrain_cell[ 0 ] = 8;
        eyeline_.terrain_cell[ 1 ] = 15;
        eyeline_.terrain_cell[ 2 ] = 5;
        eyeline_.terrain_distance = distance;
        eyeline_.terrain_form_part = 1;
        eyeline_.terrain_face_is_quad = 1;
        eyeline_.terrain_face[ 0 ] = V( 8, 16, 5 );
        eyeline_.terrain_face[ 1 ] = V( 9, 16, 5 );
        eyeline_.terrain_face[ 2 ] = V( 9, 16, 6 );
        eyeline_.terrain_face[ 3 ] = V( 8, 16, 6 );
        eyeline_.direct_terrain.chunk = hood_[ CHUNK3D_SELF_SLOT ];
        eyeline_.direct_terrain.block_idx = kFreeCell;
        eyeline_.direct_cell[ 0 ] = 8;
        eyeline_.direct_cell[ 1 ] = 0;
        eyeline_.direct_cell[ 2 ] = 5;
    }
    // Reads the free cell's word from the middle chunk's block array, at index x + 16 y + 256 z.
    int32_t FreeCell() { return MARRAY_AT( &hood_[ CHUNK3D_SELF_SLOT ]->persistent.block_array, int32_t, kFreeCell ); }
    // The hand line of the primary trigger; the highlight goes to the socket.
    std::string PrimaryLine() {
        // Clears the highlight, the previews and the text, so the line and the socket's state
        // afterwards come from this call alone.
        MArrayEmpty( &socket_->highlighted_primitives );
        socket_->highlight_mode = 0;
        MArrayEmpty( &socket_->virtual_entities );
        MStringEmpty( &text_ );
        int32_t icon = 0;
        uint8_t flag = 0;
        EXPECT_EQ( SUCCESS,
                   doAction( nullptr, &*context_, &p_, &eyeline_, ACTION_TRIGGER_PRIMARY, &text_, &icon, socket_, &flag ) );
        return MStringText( &text_ );
    }
    static const int32_t kFreeCell = 8 + 256 * 5;
    entity_t *tool_ = nullptr;
    neid_t t_{};
};

TEST_F( PlaceActions, PlacingFillsTheFreeCellByTheLook ) {
    // The player looks along -z: byte 12 of the placement table. The full
    // cube's is form 5, a slope; a derived form (46) has no table, so the
    // soil fills its cell whole.
    tool_->flags = ENTITY_FLAG_PLACEABLE;
    struct Case {
        const char *name;
        int32_t before;
        int32_t after;
    } cases[] = {
        { "air: soil in the slope, air above it", TR_TERRAIN_AIR, Block( TR_TERRAIN_SOIL, 5, TR_TERRAIN_AIR ) },
        { "water keeps the part the slope leaves free", Block( TR_TERRAIN_WATER, 0, 0 ),
          Block( TR_TERRAIN_SOIL, 5, TR_TERRAIN_WATER ) },
        { "a form without a table: its solid material fills the cell", Block( TR_TERRAIN_SOIL, 46, TR_TERRAIN_AIR ),
          Block( TR_TERRAIN_SOIL, 0, 0 ) },
        { "solid second part: the cell becomes it whole", Block( TR_TERRAIN_AIR, 1, TR_TERRAIN_ROCK ),
          Block( TR_TERRAIN_ROCK, 0, 0 ) },
    };
    // Each row requests a writable block array, sets the cell's starting word and places. The
    // resulting word, the line and the box's removal mark are checked per row.
    for ( const Case &c : cases ) {
        ASSERT_NE( nullptr, PersistentData3dBlocksForWrite( &hood_[ CHUNK3D_SELF_SLOT ]->persistent ) );
        MARRAY_AT( &hood_[ CHUNK3D_SELF_SLOT ]->persistent.block_array, int32_t, kFreeCell ) = c.before;
        // A fresh step for each: the removal is the step's order.
        context_.emplace();
        AimAtHood( &*context_ );
        // Cleared so the removal mark checked below comes from this row's place.
        tool_->latest_state_modification = 0;
        AimAtFreeCell( 2.5f );
        EXPECT_EQ( ACTION_AVAILABILITY_POSSIBLE, Describe( ACTION_PLACE, HAND_RIGHT ) ) << c.name;
        EXPECT_EQ( "", Perform( ACTION_PLACE, HAND_RIGHT ) ) << c.name;
        EXPECT_EQ( c.after, FreeCell() ) << c.name;
        EXPECT_EQ( "You place a box.\n", Console() ) << c.name;
        EXPECT_TRUE( tool_->latest_state_modification & ENTITY_STATE_REMOVE ) << c.name << ": the box is used up";
    }
}

TEST_F( PlaceActions, PlacingRefusesFarAndOccupiedCellsAndWhatIsNoBlock ) {
    tool_->flags = ENTITY_FLAG_PLACEABLE;
    // At 4.5 blocks the line is in parentheses and the highlight mode is 2. At 4.0 it is plain and
    // mode 1. Performing at 4.5 refuses with too far away.
    AimAtFreeCell( 4.5f );
    EXPECT_EQ( "(box: place)", PrimaryLine() );
    EXPECT_EQ( 2, socket_->highlight_mode ) << "out of reach: kind 2";
    ASSERT_EQ( 1, MArraySize( &socket_->highlighted_primitives ) );
    EXPECT_EQ( 19, socket_->highlighted_primitive_ucid.cy ) << "the rock's chunk, below the player's";
    EXPECT_EQ( "too far away", Perform( ACTION_PLACE, HAND_RIGHT ) );
    AimAtFreeCell( 4.0f );
    EXPECT_EQ( "box: place", PrimaryLine() ) << "4 blocks is still within reach";
    EXPECT_EQ( 1, socket_->highlight_mode );
    // A crate standing in the cell.
    entity_t *crate = Thing( kCrate, V( 24.5f, 16, 21.5f ), 0 );
    // A crate at (24.5, 16, 21.5) stands inside the free cell (8, 0, 5). Placing is blocked and
    // the cell stays air.
    EXPECT_EQ( ACTION_AVAILABILITY_BLOCKED, Describe( ACTION_PLACE, HAND_RIGHT ) );
    EXPECT_EQ( "the space is occupied", Perform( ACTION_PLACE, HAND_RIGHT ) );
    EXPECT_EQ( TR_TERRAIN_AIR, FreeCell() );
    // Moved out of the cell for the rest of the test.
    crate->position[ 0 ] = 4.0f;
    // A log is no block: the hand keeps place as its own action, and the
    // line shows it refused.
    tool_->type = kLog;
    tool_->flags = 0;
    socket_->custom_action_right = ACTION_PLACE;
    EXPECT_EQ( "(log: place)", PrimaryLine() );
    EXPECT_EQ( 1, socket_->highlight_mode ) << "the mark follows the best action's status (put down, possible)";
    MStringEmpty( &error_ );
    // With an error string and no text, doAction performs the primary trigger. The refusal reaches
    // error_, and the console and the cell stay unchanged.
    ASSERT_EQ( SUCCESS, doAction( &error_, &*context_, &p_, &eyeline_, ACTION_TRIGGER_PRIMARY, nullptr, nullptr,
                                  socket_, nullptr ) );
    EXPECT_STREQ( "you can not place the log", MStringText( &error_ ) );
    EXPECT_EQ( TR_TERRAIN_AIR, FreeCell() );
    EXPECT_EQ( "", Console() );
    socket_->custom_action_right = ACTION_NONE;
}

TEST_F( PlaceActions, OnlyTheFirstHandDescribedMarksTheBlock ) {
    // Diggers in both hands, the block within reach of one and the same
    // eyeline: the primary trigger's hand marks it, the tertiary's finds it
    // marked.
    tool_->flags = ENTITY_FLAG_DIGGER;
    entity_t *other = Thing( kCrate, V( 23.5f, 16, 24.5f ), CAP_CHILD_HOLD );
    other->flags = ENTITY_FLAG_DIGGER;
    const neid_t o = NeidOf( other );
    Hold( &p_, &o, HAND_LEFT );
    // At 3 blocks, both diggers reach the rock.
    AimAtFreeCell( 3.0f );
    EXPECT_EQ( "box: dig", PrimaryLine() );
    EXPECT_EQ( 1, socket_->highlight_mode );
    int32_t icon = 0;
    uint8_t flag = 0;
    MStringEmpty( &text_ );
    // The tertiary trigger's hand finds the face already marked, so the socket keeps one
    // highlight.
    ASSERT_EQ( SUCCESS,
               doAction( nullptr, &*context_, &p_, &eyeline_, ACTION_TRIGGER_TERTIARY, &text_, &icon, socket_, &flag ) );
    EXPECT_STREQ( "box: dig", MStringText( &text_ ) );
    EXPECT_EQ( 1, MArraySize( &socket_->highlighted_primitives ) ) << "one highlight for two hands";
    const highlighted_primitive_t *face = &MARRAY_AT( &socket_->highlighted_primitives, highlighted_primitive_t, 0 );
    EXPECT_EQ( 1, face->is_quad );
    EXPECT_EQ( 9.0f, face->points[ 2 ][ 0 ] );
    EXPECT_EQ( 6.0f, face->points[ 2 ][ 2 ] );
    // At 4.01 blocks a dig does nothing and says nothing.
    AimAtFreeCell( 4.01f );
    EXPECT_EQ( "(box: dig)", PrimaryLine() );
    EXPECT_EQ( 2, socket_->highlight_mode );
    // The rock's word is read first, so after a dig out of reach the cell can be checked as
    // unchanged.
    const int32_t rock = MARRAY_AT( &hood_[ 10 ]->persistent.block_array, int32_t, 8 + 16 * 15 + 256 * 5 );
    EXPECT_EQ( "", Perform( ACTION_DIG, HAND_RIGHT ) );
    EXPECT_EQ( rock, MARRAY_AT( &hood_[ 10 ]->persistent.block_array, int32_t, 8 + 16 * 15 + 256 * 5 ) );
    EXPECT_EQ( "", Console() );
}

TEST_F( PlaceActions, TheHeldEntityIsDrawnInTheHand ) {
    // No tilt, the box's upright floor at -0.1: b = -0.8 + 0.1 = -0.7, so the
    // box hangs at the eye + (0.55, -0.3, -0.7) for the right hand.
    const bounds_t low = { -0.5f, -0.1f, -0.1f, 0.5f, 0.9f, 0.9f };
    // The box's bounds are lowered for this test. The fixture's box is restored at the end.
    SetBox( kCrate, low, 1.0f );
    // The expected point is the position (8, 0, 8) plus this eye plus the hand offset: x 8 + 0.55,
    // y 0 + 1.6 - 0.3 = 1.3, z 8 - 0.7 = 7.3.
    player_->eye[ 0 ] = 0.0f;
    player_->eye[ 1 ] = 1.6f;
    player_->eye[ 2 ] = 0.0f;
    PrimaryLine();
    ASSERT_EQ( 1, MArraySize( &socket_->virtual_entities ) );
    const virtual_entity_t *v = &MARRAY_AT( &socket_->virtual_entities, virtual_entity_t, 0 );
    EXPECT_EQ( 0, v->kind );
    EXPECT_EQ( kCrate, v->entity_type );
    EXPECT_EQ( hood_[ CHUNK3D_SELF_SLOT ]->ucid.cx, v->ucid.cx );
    EXPECT_NEAR( 8.0f + 0.55f, v->position.x, 1e-5f );
    EXPECT_NEAR( 0.0f + 1.6f - 0.3f, v->position.y, 1e-5f );
    EXPECT_NEAR( 8.0f - 0.7f, v->position.z, 1e-5f );
    // A body whose model has no holding point for the hand: nothing drawn,
    // nothing fatal (models are data).
    MArray *groups = &ServerModelsGetSubtype( kHuman, 0 )->holding_groups;
    // Holding group entry 1 is set to 1000 and then restored. The line still shows the best
    // action, put down, but no preview is drawn.
    const int32_t saved = MARRAY_AT( groups, int32_t, 1 );
    MARRAY_AT( groups, int32_t, 1 ) = 1000;
    EXPECT_EQ( "box: put down", PrimaryLine() );
    EXPECT_EQ( 0, MArraySize( &socket_->virtual_entities ) );
    MARRAY_AT( groups, int32_t, 1 ) = saved;
    SetBox( kCrate, kCrateBox, std::sqrt( 1.5f ) );
}

TEST_F( PlaceActions, StrikesOfferedSoundedAndEnchanted ) {
    // Only the alternate slasher flag: uncertain, offered with 90, and it
    // strikes as a slasher does.
    tool_->flags = ENTITY_FLAG_ALT_SLASHER;
    // An uncertain availability shows as "(?)" after the action's name. The option list gives
    // slash as best, with availability 2 and priority 90.
    EXPECT_EQ( "box: slash(?)", PrimaryLine() );
    int32_t best = -1;
    ASSERT_EQ( SUCCESS, EntitySetActionList( &p_, &t_, HAND_RIGHT, &eyeline_, socket_, &*context_, &best ) );
    const action_option_t *option = &MARRAY_AT( &socket_->action_options, action_option_t, best );
    EXPECT_EQ( ACTION_SLASH, option->action );
    EXPECT_EQ( 2, option->availability );
    EXPECT_EQ( 90, option->priority );
    // A tree in front within reach: cut, with the wood cutting sound.
    ASSERT_EQ( SUCCESS, MStringCopyChars( &server.sound_patterns[ SERVER_SOUND_CUTTING ],
                                          "data\\sounds\\wood_cutting\\cutting-a**.wav" ) );
    entity_t *tree = Thing( kTree, V( 24, 16, 23 ), 0 );
    const neid_t tr = NeidOf( tree );
    Front( &tr );
    const int32_t sounds = MArraySize( &hood_[ CHUNK3D_SELF_SLOT ]->persistent.sound_handles );
    EXPECT_EQ( "", Perform( ACTION_SLASH, HAND_RIGHT ) );
    EXPECT_EQ( "You cut the tree with your box.\n", Console() );
    ASSERT_EQ( sounds + 1, MArraySize( &hood_[ CHUNK3D_SELF_SLOT ]->persistent.sound_handles ) );
    const sound_handle_t *sound =
        &MARRAY_AT( &hood_[ CHUNK3D_SELF_SLOT ]->persistent.sound_handles, sound_handle_t, sounds );
    std::vector<int32_t> cutting;
    for ( const char *name : { "data\\sounds\\wood_cutting\\cutting-a01.wav", "data\\sounds\\wood_cutting\\cutting-a02.wav",
                               "data\\sounds\\wood_cutting\\cutting-a03.wav" } ) {
        MString n;
        MStringInit( &n );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &n, name ) );
        cutting.push_back( ManifestGetResourceId( &server.manifest, &n ) );
        MStringDestroy( &n );
    }
    EXPECT_NE( cutting.end(), std::find( cutting.begin(), cutting.end(), sound->snd ) ) << sound->snd;
    EXPECT_EQ( 0, MArraySize( &tree->parent_links ) ) << "the cut link is gone again";
    // The box's strike enchantment still running: the striker reads why
    // nothing more happens.
    tool_->flags |= ENTITY_FLAG_SENTIENT;
    // A sentient box whose handler in slot 2 is marked as running. The striker reads the
    // enchantment text, with no line break, before the usual cut line.
    tool_->event_handlers[ 2 ] = 0;
    tool_->event_running_mask = 1u << 2;
    EXPECT_EQ( "", Perform( ACTION_SLASH, HAND_RIGHT ) );
    EXPECT_EQ( "the enchantment is already triggeredYou cut the tree with your box.\n", Console() );
    tool_->flags &= ~ENTITY_FLAG_SENTIENT;
    tool_->event_handlers[ 2 ] = -1;
    tool_->event_running_mask = 0;
    // The server's cutting pattern is shared state, so it is reset to an empty string.
    MStringDestroy( &server.sound_patterns[ SERVER_SOUND_CUTTING ] );
    MStringInit( &server.sound_patterns[ SERVER_SOUND_CUTTING ] );
}

TEST_F( PlaceActions, FightAndPlacementLinesNameTheEntityWithItsArticle ) {
    // The lines read as English whether a name starts with a vowel or not:
    // the tool swung or placed takes "a" or "an", the entity struck or the
    // bag put into itself is named as the one in front: "the". These once
    // read "You swing a axe", "You cut tree with your axe" and "can not put a
    // apple into itself".
    const int32_t kDagger = 7, kSword = 14, kAxe = 17;
    // Each row takes one of six paths: slash or pierce through the player's own look, a direct
    // strike or bite, a place into the free cell, or putting an item into itself.
    enum Path { kSlash, kPierce, kStrikeAt, kBite, kPlace, kPutIntoItself };
    struct Row {
        const char *name;
        Path path;
        int32_t item;    // held in the left hand (0: bare)
        int32_t struck;  // in front of the player, 1 block away (0: nothing)
        const char *line;
        const char *refusal;
        bool walled = false;  // the struck 2.5 blocks off, behind a wall 1 block off
    } rows[] = {
        { "an axe cuts a tree", kSlash, kAxe, kTree, "You cut the tree with your axe.\n", "" },
        { "an axe cuts a tree 2.5 blocks off", kSlash, kAxe, kTree, "You cut the tree with your axe.\n", "" },
        { "an axe swung at a wall with a tree behind", kSlash, kAxe, kTree,
          "You swing an axe but fail to hit anything.\n", "", true },
        { "an axe swung at nothing", kSlash, kAxe, 0, "You swing an axe but fail to hit anything.\n", "" },
        { "a sword cuts a human", kSlash, kSword, kHuman, "You cut the human with your sword.\n", "" },
        { "a sword swung at nothing", kSlash, kSword, 0, "You swing a sword but fail to hit anything.\n", "" },
        { "a dagger pierces a tree", kPierce, kDagger, kTree, "You pierce the tree with your dagger.\n", "" },
        { "an axe thrust at nothing", kPierce, kAxe, 0, "You thrust an axe but fail to hit anything.\n", "" },
        { "a sword struck at an apple", kStrikeAt, kSword, kApple, "You cut the apple with your sword.\n", "" },
        { "an axe struck at an axe", kStrikeAt, kAxe, kAxe, "You cut the axe with your axe.\n", "" },
        { "a bite of a human", kBite, 0, kHuman, "You bite the human.\n", "" },
        { "a bite of an apple", kBite, 0, kApple, "You bite the apple.\n", "" },
        { "a bite at nothing", kBite, 0, 0, "You lunge but fail to bite anything.\n", "" },
        { "a box placed", kPlace, kCrate, 0, "You place a box.\n", "" },
        { "an apple placed", kPlace, kApple, 0, "You place an apple.\n", "" },
        { "a backpack into itself", kPutIntoItself, kBackpack, 0, "", "can not put a backpack into itself" },
        { "an apple into itself", kPutIntoItself, kApple, 0, "", "can not put an apple into itself" },
    };
    tool_->position[ 0 ] = 1.0f;  // the fixture's box: out of the look
    uint32_t random[ 4 ];
    // A fixed seed, so the damage info drawn for the strike and bite rows is the same on every
    // run.
    RandomStateSeed( random, 1 );
    for ( const Row &r : rows ) {
        SCOPED_TRACE( r.name );
        // Each row starts with empty hands and creates its own held item and struck entity. Both
        // are moved to x 1 at the end of the row.
        EntityChildLinkBreakAllOfType( &p_, LINK_HOLD );
        neid_t item = { nullptr, -1, 0 };
        if ( r.item != 0 ) {
            entity_t *held =
                Thing( r.item, V( 24, 16, 24.5f ), CAP_CHILD_HOLD | CAP_CHILD_CONTAIN | CAP_PARENT_CONTAIN );
            // The item's flag follows the path: slasher for slash and for direct strikes, piercer
            // for pierce, placeable for place.
            held->flags = r.path == kSlash ? ENTITY_FLAG_SLASHER
                          : r.path == kPierce ? ENTITY_FLAG_PIERCER
                          : r.path == kPlace  ? ENTITY_FLAG_PLACEABLE
                                              : ENTITY_FLAG_SLASHER;
            item = NeidOf( held );
            Hold( &p_, &item, HAND_LEFT );
        }
        neid_t struck = { nullptr, -1, 0 };
        // Far rows set the struck entity at z 21.5, which is 2.5 blocks from the player at 24. The
        // other rows set it at 23, one block off.
        const bool far = std::string( r.name ) == "an axe cuts a tree 2.5 blocks off" || r.walled;
        if ( r.struck != 0 ) {
            struck = NeidOf( Thing( r.struck, V( 24, 16, far ? 21.5f : 23.0f ), 0 ) );
        }
        // A wall three blocks high, its near face 1 block before the eye.
        Fill( 24, 16, 22, 24, 18, 22, r.walled ? TR_TERRAIN_ROCK : TR_TERRAIN_AIR );
        std::string refusal;
        if ( r.path == kSlash || r.path == kPierce ) {
            // The player's own look finds what is struck.
            EyelineResultReset( &eyeline_ );
            // The walled row expects a miss, so the tree behind the rock is not reached.
            refusal = Perform( r.path == kSlash ? ACTION_SLASH : ACTION_PIERCE, HAND_LEFT );
        } else if ( r.path == kStrikeAt || r.path == kBite ) {
            // A strike at a given entity, the form a creature's bite takes:
            // the held tool's swing, or the bare body's lunge.
            const entity_t *attacker = r.path == kBite ? player_ : NeidToEcCore( &item );
            // The biter flag is set only for the bite and reset after the strike, so later rows
            // act as the plain right-handed player.
            player_->flags = ENTITY_FLAG_ALIVE | ENTITY_FLAG_RIGHT_HANDED | ( r.path == kBite ? ENTITY_FLAG_BITER : 0 );
            PhysicalDamageDealInfo info;
            PhysicalDamageDealInfoInit( &info );
            const int32_t kind = r.path == kBite ? ATTACK_TYPE_LUNGE : ATTACK_TYPE_SWING;
            ASSERT_EQ( SUCCESS, EntityGetPhysicalDamageDealInfo( attacker, &info, kind, random ) );
            // A bite passes no tool, and a row with nothing struck passes no target.
            EXPECT_EQ( SUCCESS, ActionPhysicalDamage2( socket_, &*context_, 0, &p_, r.path == kBite ? nullptr : &item,
                                                       r.struck != 0 ? &struck : nullptr, HAND_LEFT, &info ) );
            PhysicalDamageDealInfoDestroy( &info );
            player_->flags = ENTITY_FLAG_ALIVE | ENTITY_FLAG_RIGHT_HANDED;
        } else if ( r.path == kPlace ) {
            ASSERT_NE( nullptr, PersistentData3dBlocksForWrite( &hood_[ CHUNK3D_SELF_SLOT ]->persistent ) );
            MARRAY_AT( &hood_[ CHUNK3D_SELF_SLOT ]->persistent.block_array, int32_t, kFreeCell ) = TR_TERRAIN_AIR;
            // As in the other placing test, the free cell is reset to air and a fresh context is
            // made for each place row.
            context_.emplace();
            AimAtHood( &*context_ );
            AimAtFreeCell( 2.5f );
            refusal = Perform( ACTION_PLACE, HAND_LEFT );
        } else {
            // The held item itself is posed in front as the container.
            Front( &item );
            refusal = Perform( ACTION_PUT_INTO, HAND_LEFT );
        }
        EXPECT_EQ( r.refusal, refusal );
        EXPECT_EQ( r.line, Console() );
        // Out of the way of the next row.
        if ( r.item != 0 ) {
            NeidToEcCore( &item )->position[ 0 ] = 1.0f;
        }
        if ( r.struck != 0 ) {
            NeidToEcCore( &struck )->position[ 0 ] = 1.0f;
        }
    }
}

// --- Eating ---

TEST_F( ItemActions, EatingReliefAndPoisonByTheFood ) {
    // A human eats meat, rich plants and water: the slab of meat, the yew
    // berry and the apple (the berry and the apple rich plants).
    struct Case {
        const char *name;
        int32_t type;
        float cooked;
        uint16_t hunger;
        uint16_t poisoned;
        const char *line;
        uint16_t hunger_after;
        uint16_t poisoned_after;
    } cases[] = {
        { "cooked meat", kSlabOfMeat, 1.0f, 20000, 0, "You eat a slab of meat.\n", 20000 - 9828, 0 },
        { "raw meat", kSlabOfMeat, 0.5f, 20000, 0, "You eat a slab of meat.\n", 20000 - 3276, 1638 },
        { "a yew berry", kYewBerry, -1.0f, 20000, 100, "You eat a yew berry.\n", 20000 - 819, 100 + 3276 },
        { "an apple", kApple, -1.0f, 20000, 0, "You eat an apple.\n", 20000 - 3276, 0 },
        { "hunger stops at 0", kApple, -1.0f, 2000, 0, "You force yourself to eat an apple.\n", 0, 0 },
        { "poison stops at 32768", kYewBerry, -1.0f, 20000, 32000, "You eat a yew berry.\n", 20000 - 819, 32768 },
        { "satiated: forced", kYewBerry, -1.0f, 4914, 0, "You force yourself to eat a yew berry.\n", 4914 - 819,
          3276 },
        { "bloated: nothing eaten", kSlabOfMeat, 1.0f, 1637, 0, "", 1637, 0 },
    };
    // One hit point per point of a bite: the 130 of eating show as they are.
    std::vector<uint16_t> rates;
    // The three food models' hit_damage values are saved in this type order and restored in the
    // same order after the loop.
    for ( int32_t type : { kSlabOfMeat, kYewBerry, kApple } ) {
        rates.push_back( ServerModelsGetSubtype( type, 0 )->hit_damage );
        ServerModelsGetSubtype( type, 0 )->hit_damage = 1;
    }
    // Cooked meat relieves 9828 hunger. Raw meat relieves 3276 and adds 1638 poison. A yew berry
    // relieves 819 and adds 3276 poison. Hunger stops at 0, and poison stops at 32768, since 32000
    // + 3276 would pass it. A hunger of 4914 still eats, but forced, while 1637 refuses.
    for ( const Case &c : cases ) {
        entity_t *food = Thing( c.type, V( 24, 16, 23 ), CAP_CHILD_HOLD );
        food->matters.matter1.cooked_level = c.cooked;
        const neid_t f = NeidOf( food );
        Front( &f );
        player_->hunger = c.hunger;
        player_->poisoned = c.poisoned;
        EXPECT_EQ( ACTION_AVAILABILITY_POSSIBLE, Describe( ACTION_EAT_DIRECT, HAND_RIGHT ) ) << c.name;
        const std::string refusal = Perform( ACTION_EAT_DIRECT, HAND_RIGHT );
        EXPECT_EQ( c.line, Console() ) << c.name;
        EXPECT_EQ( c.hunger_after, player_->hunger ) << c.name;
        EXPECT_EQ( c.poisoned_after, player_->poisoned ) << c.name;
        if ( c.line[ 0 ] == 0 ) {
            EXPECT_EQ( "you are too bloated to eat the slab of meat", refusal ) << c.name;
            EXPECT_EQ( 0, food->damaged ) << c.name;
        } else {
            EXPECT_EQ( "", refusal ) << c.name;
            EXPECT_EQ( 130, food->damaged ) << c.name << ": eating bites the food";
        }
        // Moved out of the way of the next row's food.
        food->position[ 0 ] = 1.0f;  // out of the way of the next
    }
    int32_t k = 0;
    for ( int32_t type : { kSlabOfMeat, kYewBerry, kApple } ) {
        ServerModelsGetSubtype( type, 0 )->hit_damage = rates[ k++ ];
    }
}

TEST_F( ItemActions, EatingRefusals ) {
    // Low grass, a poor plant, is outside a human's diet: uncertain, then
    // refused.
    entity_t *food = Thing( kLowGrass, V( 24, 16, 23 ), CAP_CHILD_HOLD );
    const neid_t y = NeidOf( food );
    Front( &y );
    player_->hunger = 20000;
    // Low grass is uncertain when described and refused when performed, and the hunger stays the
    // same.
    EXPECT_EQ( ACTION_AVAILABILITY_UNKNOWN, Describe( ACTION_EAT_DIRECT, HAND_RIGHT ) );
    EXPECT_EQ( "eat", std::string( MStringText( &text_ ) ) );
    EXPECT_EQ( "you can not eat low grass", Perform( ACTION_EAT_DIRECT, HAND_RIGHT ) );
    EXPECT_EQ( 20000, player_->hunger );
    food->position[ 2 ] = 5.5f;  // 2.5 blocks away
    EXPECT_EQ( ACTION_AVAILABILITY_NONE, Describe( ACTION_EAT_DIRECT, HAND_RIGHT ) );
    EXPECT_EQ( "the low grass is too far away", Perform( ACTION_EAT_DIRECT, HAND_RIGHT ) );
    model_subtype_t *human = ServerModelsGetSubtype( kHuman, 0 );
    const uint32_t diet = human->digestion_capabilities;
    // With the diet cleared, the human can eat nothing. Eating is unavailable and refused, and the
    // diet is restored afterwards.
    human->digestion_capabilities = 0;
    EXPECT_EQ( ACTION_AVAILABILITY_NONE, Describe( ACTION_EAT_DIRECT, HAND_RIGHT ) );
    EXPECT_EQ( "you can not eat", Perform( ACTION_EAT_DIRECT, HAND_RIGHT ) );
    human->digestion_capabilities = diet;
    // Food nobody can hurt is eaten and stays whole: nothing fatal.
    food->position[ 2 ] = 7.0f;
    // The grass becomes an invulnerable apple one block off. It is eaten and gets its line, yet
    // its damage stays 0.
    food->type = kApple;
    food->flags = ENTITY_FLAG_INVULNERABLE;
    EXPECT_EQ( "", Perform( ACTION_EAT_DIRECT, HAND_RIGHT ) );
    EXPECT_EQ( "You eat an apple.\n", Console() );
    EXPECT_EQ( 0, food->damaged );
}

TEST_F( ItemActions, APrimaryClickOnFoodTakesItForAHumanAndEatsItOtherwise ) {
    EntityParentLinkBreakAllOfType( &a_, LINK_CONTAIN );
    // The apple lies free at z 7, one block in front of the player at 8.
    apple_->position[ 2 ] = 7.0f;
    Front( &a_ );
    player_->hunger = 20000;
    MStringEmpty( &error_ );
    // The primary trigger performs the best action for the empty right hand. For a human that is
    // take and pack, so the hunger stays the same.
    ASSERT_EQ( SUCCESS,
               doAction( &error_, &*context_, &p_, &eyeline_, ACTION_TRIGGER_PRIMARY, nullptr, nullptr, socket_, nullptr ) );
    EXPECT_STREQ( "", MStringText( &error_ ) );
    // Picking up and packing (51) beats eating what lies in front (2).
    EXPECT_EQ( ( std::vector<std::pair<int32_t, int32_t>>{ { LINK_CONTAIN, -1 } } ), ParentLinks( apple_ ) )
        << "a human picks the apple up into its backpack";
    EXPECT_EQ( 20000, player_->hunger );
    EXPECT_EQ( "You take an apple.\nYou put the apple into the backpack.\n", Console() );
    // A wolf's body eating what lies in front wins (81 over 50).
    entity_t *meat = Thing( kSlabOfMeat, V( 24, 16, 23 ), CAP_CHILD_HOLD );
    const neid_t m = NeidOf( meat );
    Front( &m );
    // With the wolf's type, the offered actions come from the wolf model, where eating what lies
    // in front wins. The right hand's busy ticks are cleared first, since the take may have set
    // them, and the type is restored right after.
    player_->type = kWolf;
    player_->hand_busy_ticks[ 1 ] = 0;
    ASSERT_EQ( SUCCESS,
               doAction( &error_, &*context_, &p_, &eyeline_, ACTION_TRIGGER_PRIMARY, nullptr, nullptr, socket_, nullptr ) );
    player_->type = kHuman;
    EXPECT_STREQ( "", MStringText( &error_ ) );
    EXPECT_EQ( 20000 - 3276, player_->hunger );
    EXPECT_EQ( "You eat a slab of meat.\n", Console() );
}

}  // namespace
