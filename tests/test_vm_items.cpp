// Spells that handle items (find_free_hand, drop, pack, take, put into, put
// on, eat, is_reachable) run by a player's body, and the escape-control
// messages that a refused send leaves pending on the player's connection.
#include <gtest/gtest.h>

#include <string>

#include "cs_marray_uint8.h"
#include "cs_network.h"
#include "s_entity_link.h"
#include "s_entity_server_model.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_hands.h"
#include "s_vm_item_handling.h"
#include "test_scripting_support.h"

namespace {

// --- Escape-control messages --------------------------------------------------------------

class EscapeMessages : public ScriptingWorld {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( ScriptingWorld::SetUp() );
        socket_ = &world()->interactive_sockets[ 0 ];
        saved_state_ = socket_->state;
        socket_->state = IS_STATE_CONNECTED;
    }
    void TearDown() override {
        socket_->state = saved_state_;
        socket_->pending_escape_message = 0;
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
        ScriptingWorld::TearDown();
    }

    // The client end is back; every outgoing slot taken by filler messages.
    void FillOutgoing() {
        server.nc.transport_type = fixture_transport_;
        const uint8_t filler[ 4 ] = { 99, 0, 0, 0 };
        int32_t queued = 0;
        while ( StartLongTransmission( &server.nc, filler, 4, TRANSMISSION_PRIORITY_NORMAL ) == SUCCESS ) {
            queued++;
        }
        ASSERT_EQ( NETWORK_OUTGOING_SLOTS, queued );
    }
    // One filler acknowledged, as the client's answer would.
    void FreeOneFiller() {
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
    InteractiveSocketSendOrPend( socket_, SERVER_MESSAGE_ESCAPE_CONTROL_START );
    EXPECT_EQ( 0, socket_->pending_escape_message );
}

TEST_F( EscapeMessages, ARefusedMessageStaysPendingAndTheLatestWins ) {
    ASSERT_NO_FATAL_FAILURE( FillOutgoing() );
    InteractiveSocketSendOrPend( socket_, SERVER_MESSAGE_ESCAPE_CONTROL_START );
    EXPECT_EQ( SERVER_MESSAGE_ESCAPE_CONTROL_START, socket_->pending_escape_message ) << "no slot: pending";
    InteractiveSocketSendOrPend( socket_, SERVER_MESSAGE_ESCAPE_CONTROL_END );
    EXPECT_EQ( SERVER_MESSAGE_ESCAPE_CONTROL_END, socket_->pending_escape_message ) << "16 replaces 15";
    InteractiveSocketsSendPending();
    EXPECT_EQ( SERVER_MESSAGE_ESCAPE_CONTROL_END, socket_->pending_escape_message ) << "still no slot";
    ASSERT_NO_FATAL_FAILURE( FreeOneFiller() );
    InteractiveSocketsSendPending();
    EXPECT_EQ( 0, socket_->pending_escape_message ) << "a later pass sends it";
    EXPECT_EQ( 1, Queued( SERVER_MESSAGE_ESCAPE_CONTROL_END ) );
    EXPECT_EQ( 0, Queued( SERVER_MESSAGE_ESCAPE_CONTROL_START ) ) << "the replaced 15 never goes out";
}

TEST_F( EscapeMessages, ASpellLoopingCancelCannotEndTheGame ) {
    ASSERT_NO_FATAL_FAILURE( FillOutgoing() );
    socket_->placement_hand = HAND_RIGHT;
    socket_->placement_rotation = 4;
    for ( int32_t i = 0; i < 1000; i++ ) {
        ServerEscapeControl( socket_ );
    }
    EXPECT_EQ( -1, socket_->placement_hand );
    EXPECT_EQ( -1, socket_->placement_rotation );
    EXPECT_EQ( SERVER_MESSAGE_ESCAPE_CONTROL_END, socket_->pending_escape_message );
    EXPECT_EQ( 0, Queued( SERVER_MESSAGE_ESCAPE_CONTROL_END ) );
}

TEST_F( EscapeMessages, ASlotFreeSendsAtOnce ) {
    ASSERT_NO_FATAL_FAILURE( FillOutgoing() );
    ASSERT_NO_FATAL_FAILURE( FreeOneFiller() );
    socket_->custom_action_right = ACTION_DIG;
    ServerEscapeControl( socket_ );
    EXPECT_EQ( 0, socket_->pending_escape_message );
    EXPECT_EQ( 1, Queued( SERVER_MESSAGE_ESCAPE_CONTROL_END ) );
    EXPECT_EQ( ACTION_DIG, socket_->custom_action_right ) << "the main actions stay";
}

}  // namespace
