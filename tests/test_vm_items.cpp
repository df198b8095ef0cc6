// Spells that handle items (find_free_hand, drop, pack, take, put into, put
// on, eat, is_reachable) run by a player's body, and the escape-control
// messages that a refused send leaves pending on the player's connection.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cs_marray_uint8.h"
#include "cs_network.h"
#include "s_entity_link.h"
#include "s_entity_server_model.h"
#include "s_interactive_socket.h"
#include "s_chunk_is_specific.h"
#include "s_entity_scripting.h"
#include "s_main.h"
#include "s_selected_item.h"
#include "s_sentient_instruction_set.h"
#include "s_sim_hands.h"
#include "s_vm_item_handling.h"
#include "test_scripting_support.h"

namespace {

// --- Escape-control messages --------------------------------------------------------------

class EscapeMessages : public ScriptingWorld {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( ScriptingWorld::SetUp() );
        // Only the fixture's first socket is used; its state is saved before being forced to
        // connected, so that TearDown can put it back.
        socket_ = &world()->interactive_sockets[ 0 ];
        saved_state_ = socket_->state;
        socket_->state = IS_STATE_CONNECTED;
    }
    void TearDown() override {
        // Restoring the socket state and clearing the transport and the refusal flag leaves the
        // next test with no client end and no pending refusal, whatever this test did.
        socket_->state = saved_state_;
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
        server.nc.send_blocked = 0;
        ScriptingWorld::TearDown();
    }

    // The client end is back; every outgoing slot taken by filler messages.
    void FillOutgoing() {
        // Setting the fixture's transport gives the connection a client end. With the transport
        // left at none, as in the first test, a pass counts queued messages as sent instead of
        // taking a slot.
        server.nc.transport_type = fixture_transport_;
        // The first byte 99 marks a filler, so FreeOneFiller and Queued can tell fillers from the
        // messages under test; read as a little-endian word the filler is 99.
        const uint8_t filler[ 4 ] = { 99, 0, 0, 0 };
        int32_t queued = 0;
        // Sends are started until one is refused; the assertion then proves that exactly
        // NETWORK_OUTGOING_SLOTS were accepted, so every slot is taken.
        while ( StartLongTransmission( &server.nc, filler, 4, TRANSMISSION_PRIORITY_NORMAL ) == SUCCESS ) {
            queued++;
        }
        ASSERT_EQ( NETWORK_OUTGOING_SLOTS, queued );
    }
    // One filler acknowledged, as the client's answer would.
    void FreeOneFiller() {
        // A slot is in use while its id is 0 or more. Setting the id to -1 and emptying the
        // payload frees only the first filler found, as its acknowledgement would.
        for ( int32_t i = 0; i < MArraySize( &server.nc.outgoing ); i++ ) {
            outgoing_transmission_t *slot = &MARRAY_AT( &server.nc.outgoing, outgoing_transmission_t, i );
            if ( slot->id >= 0 && MARRAY_AT( &slot->payload, uint8_t, 0 ) == 99 ) {
                slot->id = -1;
                slot->payload.nb_elements = 0;
                return;
            }
        }
        FAIL() << "no filler left";
    }
    // How many one-word messages of the type are queued.
    int32_t Queued( int32_t type ) {
        int32_t count = 0;
        // Only in-use slots with a payload of exactly 4 bytes are compared, as little-endian
        // words, with the type; a filler matches only when the type asked for is 99.
        for ( int32_t i = 0; i < MArraySize( &server.nc.outgoing ); i++ ) {
            const outgoing_transmission_t *slot = &MARRAY_AT( &server.nc.outgoing, outgoing_transmission_t, i );
            if ( slot->id >= 0 && MArraySize( &slot->payload ) == 4 &&
                 (int32_t)MArrayUint8LoadLE( (const uint8_t *)slot->payload.elements, 4 ) == type ) {
                count++;
            }
        }
        return count;
    }

    InteractiveSocket *socket_ = nullptr;
    int32_t saved_state_ = IS_STATE_EMPTY;
};

TEST_F( EscapeMessages, WithoutAClientEndTheMessageCountsAsSent ) {
    // With no client end, the escape leaves one end message waiting on the socket until the pass
    // runs, and the pass drains it without setting send_blocked.
    ASSERT_EQ( SUCCESS, ServerEscapeControl( socket_ ) );
    EXPECT_EQ( 1, WaitingCount( socket_, SERVER_MESSAGE_ESCAPE_CONTROL_END ) ) << "16 waits for the output step";
    ServerSendQueued();
    EXPECT_EQ( 0, ServerQueuedCount() ) << "nobody to tell: it counts as sent";
    EXPECT_EQ( 0, server.nc.send_blocked );
}

TEST_F( EscapeMessages, ARefusedMessageStaysPendingAndTheLatestWins ) {
    // With every slot full, the start message cannot leave. Queuing the end message then replaces
    // it rather than adding a second, so one message waits.
    ASSERT_NO_FATAL_FAILURE( FillOutgoing() );
    ASSERT_EQ( SUCCESS, ServerQueueSendTypeOnly( socket_, SERVER_MESSAGE_ESCAPE_CONTROL_START ) );
    ServerSendQueued();
    EXPECT_EQ( 1, WaitingCount( socket_, SERVER_MESSAGE_ESCAPE_CONTROL_START ) ) << "no slot: pending";
    EXPECT_EQ( 1, server.nc.send_blocked ) << "a refusal does not hold the world";
    ASSERT_EQ( SUCCESS, ServerQueueSendTypeOnly( socket_, SERVER_MESSAGE_ESCAPE_CONTROL_END ) );
    EXPECT_EQ( 0, WaitingCount( socket_, SERVER_MESSAGE_ESCAPE_CONTROL_START ) ) << "16 did not replace 15";
    EXPECT_EQ( 1, WaitingCount( socket_, SERVER_MESSAGE_ESCAPE_CONTROL_END ) );
    ServerSendQueued();
    EXPECT_EQ( 1, WaitingCount( socket_, SERVER_MESSAGE_ESCAPE_CONTROL_END ) ) << "still no slot";
    ASSERT_NO_FATAL_FAILURE( FreeOneFiller() );
    // The refusal flag is reset by hand before the retry, so the last pass tries the slot that
    // FreeOneFiller just freed.
    server.nc.send_blocked = 0;
    ServerSendQueued();
    EXPECT_EQ( 0, ServerQueuedCount() ) << "a later pass sends it";
    // Exactly one end message reached a slot and no start message did, which shows that the
    // replaced message was dropped, not merely delayed.
    EXPECT_EQ( 1, Queued( SERVER_MESSAGE_ESCAPE_CONTROL_END ) );
    EXPECT_EQ( 0, Queued( SERVER_MESSAGE_ESCAPE_CONTROL_START ) ) << "the replaced 15 never goes out";
}

TEST_F( EscapeMessages, ASpellLoopingCancelCannotEndTheGame ) {
    ASSERT_NO_FATAL_FAILURE( FillOutgoing() );
    // Non-default placement values are set first, so the -1 read afterwards shows that the escape
    // cleared them.
    socket_->placement_hand = HAND_RIGHT;
    socket_->placement_rotation = 4;
    // A thousand escapes against full slots still leave a single waiting end message and nothing
    // in a slot: repeated escapes do not grow the queue.
    for ( int32_t i = 0; i < 1000; i++ ) {
        ASSERT_EQ( SUCCESS, ServerEscapeControl( socket_ ) );
    }
    ServerSendQueued();
    EXPECT_EQ( -1, socket_->placement_hand );
    EXPECT_EQ( -1, socket_->placement_rotation );
    EXPECT_EQ( 1, ServerQueuedCount() ) << "more than the last 16 waits";
    EXPECT_EQ( 1, WaitingCount( socket_, SERVER_MESSAGE_ESCAPE_CONTROL_END ) );
    EXPECT_EQ( 0, Queued( SERVER_MESSAGE_ESCAPE_CONTROL_END ) );
}

TEST_F( EscapeMessages, TheOutputStepSendsWhenASlotIsFree ) {
    ASSERT_NO_FATAL_FAILURE( FillOutgoing() );
    ASSERT_NO_FATAL_FAILURE( FreeOneFiller() );
    // A main action is set before the escape, so the last check can show that the escape leaves it
    // in place while the end message goes out through the freed slot.
    socket_->custom_action_right = ACTION_DIG;
    ASSERT_EQ( SUCCESS, ServerEscapeControl( socket_ ) );
    ServerSendQueued();
    EXPECT_EQ( 0, ServerQueuedCount() );
    EXPECT_EQ( 1, Queued( SERVER_MESSAGE_ESCAPE_CONTROL_END ) );
    EXPECT_EQ( ACTION_DIG, socket_->custom_action_right ) << "the main actions stay";
}


// --- Spells that handle items ---------------------------------------------------------------

const int32_t kHumanType = 1;
const int32_t kAppleType = 3;
const int32_t kBackpackType = 5;
const int32_t kTreeType = 6;

// A right-handed player whose model may hold and wear; apples that may be
// held and packed, backpacks that may be worn; trees that may not be held.
class VmItems : public ScriptingWorld {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( ScriptingWorld::SetUp() );
        // AddPlayer gives a fresh player for each test; the remaining setup changes only its
        // model, its body and the model subtypes of the item types.
        socket_ = AddPlayer();
        ASSERT_NE( nullptr, socket_ );
        // The passes send to the player: the client end is back.
        server.nc.transport_type = fixture_transport_;
        // The human model gains the parent hold and wear bits on top of its own, while the other
        // three models are overwritten outright; the tree gets 0, so nothing can hold it.
        ServerModelsGetSubtype( kHumanType, 0 )->capabilities |= CAP_PARENT_HOLD | CAP_PARENT_WEAR;
        ServerModelsGetSubtype( kAppleType, 0 )->capabilities = CAP_CHILD_HOLD | CAP_CHILD_CONTAIN;
        ServerModelsGetSubtype( kBackpackType, 0 )->capabilities = CAP_CHILD_HOLD | CAP_CHILD_WEAR;
        ServerModelsGetSubtype( kTreeType, 0 )->capabilities = 0;
        Body( socket_ )->flags |= ENTITY_FLAG_RIGHT_HANDED;
        Body( socket_ )->capabilities &= ~CAP_PARENT_HOLD;  // reach 2 blocks
        // One step runs before each test body, after all the capability and flag changes above.
        Step();
    }

    // An entity of the type in the chunk dx chunks east of the player's, at
    // the player's height, east of the player by `east` blocks inside its
    // own chunk (clamped to the chunk); it does not fall.
    neid_t Spawn( int32_t type, int32_t dx, float east, uint32_t capabilities ) {
        const neid_t player = socket_->monster_neid;
        Chunk3d *chunk = player.chunk;
        // Each pass follows one neighbour link of the chunk. A missing neighbour fails the
        // expectation and returns a neid with a null chunk and index -1.
        for ( int32_t i = 0; i < dx; i++ ) {
            chunk = chunk->neighbourhood.data[ 14 ];
            EXPECT_NE( nullptr, chunk ) << "no chunk " << i + 1 << " east";
            if ( chunk == nullptr ) {
                return neid_t{ nullptr, -1, 0 };
            }
        }
        const entity_t *body = NeidToEcCore( &player );
        float position[ 3 ] = { body->position[ 0 ] + east, body->position[ 1 ], body->position[ 2 ] };
        // Positions are chunk-local (the hearing test in the lists file adds 16 per chunk
        // coordinate), so in another chunk `east` is taken from that chunk's origin. For example,
        // Spawn( kAppleType, 1, 15.0f, … ) puts x at 15 in the next chunk.
        if ( dx > 0 ) {
            position[ 0 ] = east;
        }
        const float orientation[ 4 ] = { 0.0f, 0.0f, 1.0f, 0.0f };
        const float speed[ 3 ] = { 0.0f, 0.0f, 0.0f };
        neid_t neid = { nullptr, -1, 0 };
        int32_t result = 0;
        EXPECT_EQ( SUCCESS, ChunkAddEntity( true, false, type, 0, chunk, position, orientation, speed, &neid,
                                            &result ) );
        entity_t *e = NeidToEcCore( &neid );
        // Zero gravity keeps the item where it was put. The capabilities argument replaces
        // whatever the new entity got from its model.
        e->gravity = 0;
        e->capabilities = (int32_t)capabilities;
        return neid;
    }

    // Types the line and, before the body's next step runs it, makes the
    // target (may be NULL) the new thread's selection; the console it added.
    std::string Cast( const char *line, const neid_t *target ) {
        const int32_t before = ConsoleLineCount( socket_ );
        // Type returns the compiler's text; an empty string means the line compiled and a thread
        // was started on the body.
        const std::string compiled = Type( socket_, line );
        EXPECT_EQ( "", compiled ) << line;
        entity_t *body = Body( socket_ );
        EXPECT_GT( MArraySize( &body->thread_pointers ), 0 ) << line;
        // The target is registered as a handle of the player's body and appended to the newest
        // thread's selections before Step runs that thread; with a null target the thread keeps
        // its own selection.
        if ( target != nullptr && MArraySize( &body->thread_pointers ) > 0 ) {
            vm_thread_context_sentient_t *thread =
                MARRAY_AT( &body->thread_pointers, vm_thread_context_sentient_t *, MArraySize( &body->thread_pointers ) - 1 );
            int32_t handle = -1;
            EXPECT_EQ( SUCCESS, InsertEntityHandle( &socket_->monster_neid, target, &handle ) );
            selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
            item.entity_handle = handle;
            EXPECT_EQ( SUCCESS, MArrayAppend( &thread->selected_items, &item ) );
            thread->active_item = 1;
        }
        Step();
        // Only the console text added after `before` is returned, so each call sees just its own
        // spell's output.
        return ConsoleSince( socket_, before );
    }

    void Hold( const neid_t *item, int32_t hand ) {
        // The hold link is created directly, skipping any spell, to set up a held item.
        ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &socket_->monster_neid, item,
                                                     LINK_HOLD, hand ) );
    }
    // The entity held in the hand is item.
    bool Holds( const neid_t *item, int32_t hand ) {
        return EntityIsHoldingInHand( Body( socket_ ), item, hand );
    }

    InteractiveSocket *socket_ = nullptr;
};

TEST_F( VmItems, TakeAppliesTheBodysCapabilitiesAndAdjacency ) {
    const neid_t apple = Spawn( kAppleType, 0, 0.5f, CAP_CHILD_HOLD | CAP_CHILD_CONTAIN );
    // A second take of the item already in that hand prints nothing, so take treats it as done
    // rather than as an error.
    EXPECT_EQ( "You take an apple.\n", Cast( "take( left hand )", &apple ) );
    EXPECT_TRUE( Holds( &apple, HAND_LEFT ) );
    EXPECT_EQ( "", Cast( "take( left hand )", &apple ) ) << "already in that hand: nothing";

    const neid_t tree = Spawn( kTreeType, 0, 1.0f, 0 );
    EXPECT_EQ( "Error in 'take': you can not take the tree.\nSpell stopped.\n", Cast( "take( right hand )", &tree ) );
    EXPECT_EQ( nullptr, EntityGetHeldInHand( Body( socket_ ), HAND_RIGHT ).chunk );

    const neid_t self = socket_->monster_neid;
    // The player's own body is refused like any item that cannot be held, and it gains no parent
    // link.
    EXPECT_EQ( "Error in 'take': you can not take the human.\nSpell stopped.\n", Cast( "take( right hand )", &self ) )
        << "a body never holds itself";
    EXPECT_EQ( 0, MArraySize( &Body( socket_ )->parent_links ) );
}

TEST_F( VmItems, FarTakesInTheNextChunkOnlyAndEatNeedsReach ) {
    // Two chunks away, take refuses with a reach error, while is_reachable only sets the test
    // false, so the spell goes on to its message.
    const neid_t far = Spawn( kAppleType, 2, 0.5f, CAP_CHILD_HOLD );
    EXPECT_EQ( "Error in 'take': you can not reach the apple.\nSpell stopped.\n", Cast( "take( right hand )", &far ) );
    EXPECT_EQ( "out of reach",
               Cast( "is_reachable; if true go to label( end ); message text( \"out of reach\" ); show message;",
                     &far ) )
        << "two chunks away: false, and no error";

    const neid_t next = Spawn( kAppleType, 1, 15.0f, CAP_CHILD_HOLD );
    const neid_t pear = Spawn( kAppleType, 1, 14.0f, CAP_CHILD_HOLD );
    // Both apples lie in the next chunk; take accepts the one at 15 while eat refuses the one at
    // 14, so eat checks reach and take checks only chunk adjacency.
    EXPECT_EQ( "Error in 'eat': can not reach the apple.\nSpell stopped.\n", Cast( "eat", &pear ) );
    EXPECT_EQ( "You take an apple.\n", Cast( "take( right hand )", &next ) ) << "far, but in the next chunk";

    // The eater is within its own reach, but is no food of its own.
    Body( socket_ )->hunger = 30000;
    EXPECT_EQ( "Error in 'eat': you can not eat yourself.\nSpell stopped.\n", Cast( "select self; eat", nullptr ) );
    // Hunger is raised first, so a successful eat of the body itself would show as a lower value.
    EXPECT_GE( Body( socket_ )->hunger, 30000 ) << "the player ate of itself";
}

TEST_F( VmItems, HandOperands ) {
    const neid_t apple = Spawn( kAppleType, 0, 0.5f, CAP_CHILD_HOLD | CAP_CHILD_CONTAIN );
    const neid_t box = Spawn( kBackpackType, 0, 0.25f, CAP_PARENT_CONTAIN | CAP_CHILD_WEAR | CAP_CHILD_CONTAIN );
    struct Case {
        const char *line;
        const char *shown;
    } cases[] = {
        { "drop( any hand )", "Error in 'drop': invalid hand set identifier '3'.\nSpell stopped.\n" },
        { "take( any hand )", "Error in 'take': invalid hand set identifier '3'.\nSpell stopped.\n" },
        { "put on( any hand )", "Error in 'put on': invalid hand set identifier '3'.\nSpell stopped.\n" },
        { "put into( 1, any hand )", "Error in 'put into': invalid hand set identifier '3'.\nSpell stopped.\n" },
        { "drop( left hand )", "Error in 'drop': you do not hold anything.\nSpell stopped.\n" },
        { "put into( 77, left hand )", "Error in 'put into': can't find container '77'.\nSpell stopped.\n" },
        { "pack( left hand )", "" },
    };
    for ( const Case &c : cases ) {
        EXPECT_EQ( c.shown, Cast( c.line, &apple ) ) << c.line;
    }
    // Pack takes "any hand": the hand that holds something.
    Hold( &apple, HAND_LEFT );
    // The box is worn with hand -1, since a wear link names no hand; pack then finds the worn
    // container itself.
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &socket_->monster_neid, &box, LINK_WEAR,
                                                 -1 ) );
    EXPECT_EQ( "You put the apple into the backpack.\n", Cast( "pack( any hand )", nullptr ) );
    EXPECT_FALSE( Holds( &apple, HAND_LEFT ) );
    EXPECT_EQ( "", Cast( "pack( any hand )", nullptr ) ) << "an empty hand: nothing, no error";
}

TEST_F( VmItems, FindFreeHand ) {
    const neid_t apple = Spawn( kAppleType, 0, 0.5f, CAP_CHILD_HOLD );
    const neid_t pear = Spawn( kAppleType, 0, -0.5f, CAP_CHILD_HOLD );
    // The hand found is dropped from: the answer shows in what is said.
    const char *line = "h : hand = left hand; find_free_hand( h, %d ); drop( h )";
    char zero[ 128 ];
    char one[ 128 ];
    snprintf( zero, sizeof( zero ), line, 0 );
    snprintf( one, sizeof( one ), line, 1 );
    EXPECT_EQ( "Error in 'drop': you do not hold anything.\nSpell stopped.\n", Cast( zero, nullptr ) )
        << "both free: the dominant right hand, free";
    Hold( &apple, HAND_LEFT );
    EXPECT_EQ( "You drop the apple.\n", Cast( one, &apple ) ) << "N = 1: the hand holding the active entity";
    EXPECT_FALSE( Holds( &apple, HAND_LEFT ) );
    Hold( &apple, HAND_LEFT );
    Hold( &pear, HAND_RIGHT );
    // With both hands full and N = 0, find_free_hand yields 3, which drop refuses as a hand set
    // identifier.
    EXPECT_EQ( "Error in 'drop': invalid hand set identifier '3'.\nSpell stopped.\n", Cast( zero, nullptr ) )
        << "both full: 3";
    EXPECT_EQ( "Error in 'find_free_hand': no active entity.\nSpell stopped.\n", Cast( one, nullptr ) );
}

TEST_F( VmItems, AHandsSpellRunsAsThePlayersCommand ) {
    // Hands are numbered from 1 and the per-hand arrays from 0, hence HAND_RIGHT - 1.
    ASSERT_EQ( SUCCESS, MStringCopyChars( &socket_->hand_spell[ HAND_RIGHT - 1 ], "message text( \"zap\" ); show message" ) );
    const int32_t before = ConsoleLineCount( socket_ );
    MString error;
    MStringInit( &error );
    ASSERT_EQ( SUCCESS, doAction( &error, &server.simulation_thread, &socket_->monster_neid, nullptr,
                                  ACTION_TRIGGER_PRIMARY, nullptr, nullptr, socket_, nullptr ) );
    EXPECT_STREQ( "", MStringText( &error ) );
    MStringDestroy( &error );
    // The trigger marks the right hand busy for HAND_BUSY_TICKS and starts one thread, but prints
    // nothing until the body's next step.
    EXPECT_EQ( HAND_BUSY_TICKS, Body( socket_ )->hand_busy_ticks[ HAND_RIGHT - 1 ] );
    EXPECT_EQ( 1, Threads( socket_ ) ) << "started, to run at the body's next step";
    Step();
    EXPECT_EQ( "zap", ConsoleSince( socket_, before ) );
}

TEST( VmItemRows, TheEightItemInstructionsHaveTheirOwnHandlers ) {
    vm_handler_table_t table;
    VmHandlerTableInit( &table );
    ASSERT_EQ( SUCCESS, SentientHandlerTableCreate( &table ) );
    // Each of the opcodes from 121 to 128 must have a handler other than the not-available one.
    for ( int32_t op = 121; op <= 128; op++ ) {
        EXPECT_NE( &vmSentientNotAvailable, table.entries[ op ].handler ) << "opcode " << op;
    }
    VmHandlerTableDestroy( &table );
}

}  // namespace
