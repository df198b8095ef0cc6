// ScriptingWorld: TestWorld with what spell tests need.
//
//   Type( socket, line )      the player's typed line, as the command message
//                             hands it over ("$" lines go to the server
//                             command host); the console lines it added
//   Run( socket, command )    a server command as typed after "$" (socket may
//                             be NULL); the console lines it added; no command
//                             thread may outlive it
//   ConsoleSince( socket, n ) the console lines from line n on, joined
//   Body / Threads / Code / Symbols
//                             the player's entity, its thread count, its
//                             parser's code words and symbols
//   StartRunning()            the game started as the player's start message
//                             does
//
// Messages to the client count as sent (no client end), and a command's end
// removes its script, as the application's start-up arranges.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cs_marray_uint8.h"
#include "cs_menu_definition.h"
#include "cs_ms_edit.h"
#include "cs_ms_vm_base.h"
#include "cs_network.h"
#include "s_entity_scripting.h"
#include "s_interactive_socket.h"
#include "s_vm_server.h"
#include "test_world_support.h"

class ScriptingWorld : public TestWorld {
  protected:
    void SetUp() override {
        TestWorld::SetUp();
        VmSetScriptRemover( ParserRemoveSymbol );
        fixture_transport_ = server.nc.transport_type;
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
    }

    void TearDown() override {
        server.pause_after_step = false;
        server.nc.transport_type = fixture_transport_;
        TestWorld::TearDown();
    }

    std::string Type( InteractiveSocket *socket, const char *typed ) {
        const int32_t before = MArraySize( &socket->console_lines );
        MString text;
        MStringInit( &text );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &text, typed ) );
        EXPECT_EQ( SUCCESS, InteractiveSocketTypedCommand( socket, &text ) ) << typed << ": " << ErrorText();
        MStringDestroy( &text );
        return ConsoleSince( socket, before );
    }

    std::string Run( InteractiveSocket *socket, const char *command ) {
        const int32_t before = socket != nullptr ? MArraySize( &socket->console_lines ) : 0;
        MString text;
        MStringInit( &text );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &text, command ) );
        EXPECT_EQ( SUCCESS, ServerSingleCommand( socket, &text ) ) << command << ": " << ErrorText();
        MStringDestroy( &text );
        EXPECT_EQ( 0, MArraySize( &world()->server_host.command_threads ) )
            << command << ": a command thread outlived its command";
        return socket != nullptr ? ConsoleSince( socket, before ) : std::string();
    }

    std::string ConsoleSince( InteractiveSocket *socket, int32_t before ) {
        std::string shown;
        for ( int32_t i = before; i < MArraySize( &socket->console_lines ); i++ ) {
            shown += MStringText( &MARRAY_AT( &socket->console_lines, MString, i ) );
        }
        return shown;
    }

    entity_t *Body( InteractiveSocket *socket ) { return NeidToEcCore( &socket->monster_neid ); }
    int32_t Threads( InteractiveSocket *socket ) { return MArraySize( &Body( socket )->thread_pointers ); }
    int32_t Code( InteractiveSocket *socket ) { return Body( socket )->parser.byte_code.nb_elements; }
    int32_t Symbols( InteractiveSocket *socket ) { return SymbolTableCount( &Body( socket )->parser.symbol_table ); }

    void StartRunning() {
        bool sent = false;
        ASSERT_EQ( SUCCESS, ServerStartOrResume( &sent ) );
        ASSERT_TRUE( sent );
        ASSERT_EQ( WORLD_STATE_RUNNING, world()->state );
    }

    // The fixture's own network end, for what runs a simulation pass (the
    // pass sends to the players).
    int32_t fixture_transport_ = NETWORK_TRANSPORT_NONE;
};

// One control of a menu as the client would read it from message 4, in the
// tree's pre-order.
struct DecodedControl {
    int32_t depth;
    int32_t type;  // CONTROL_*
    std::string text;
    std::string action;
    int32_t width, height;
    int32_t horizontal_alignment;
    int32_t image_resource_id;
    int32_t padding[ 4 ];  // left, right, top, bottom
    int32_t x, y;
    int32_t scrollable;
};

// A server menu message (int32 4, then the menu): its controls, and its
// is_update in *is_update. A message that does not read back fails the test.
inline std::vector<DecodedControl> DecodeMenuMessage( const MArray *message, int32_t *is_update = nullptr ) {
    std::vector<DecodedControl> controls;
    int32_t cursor = 0;
    bool valid = true;
    int32_t type = -1;
    EXPECT_TRUE( MArrayUint8ReadInt32( message, &cursor, &valid, &type ) );
    EXPECT_EQ( 4, type ) << "not a server menu message";
    menu_definition_t menu;
    menu_definition_tInit( &menu );
    menu_definition_tCreate( &menu );
    EXPECT_EQ( SUCCESS, menu_definition_tDeserialize( &menu, message, &cursor, &valid ) );
    EXPECT_TRUE( valid ) << "the menu message does not read back";
    EXPECT_EQ( MArraySize( message ), cursor ) << "bytes after the menu";
    if ( is_update != nullptr ) {
        *is_update = menu.is_update;
    }
    MTreeForEach(
        &menu.tree,
        []( const MTreeNodeVisit *visit, void *out ) -> int32_t {
            const control_definition_t *c = (const control_definition_t *)visit->data;
            DecodedControl d;
            d.depth = visit->depth;
            d.type = c->type;
            d.text = MStringText( &c->text );
            d.action = MStringText( &c->action );
            d.width = c->width_ref;
            d.height = c->height_ref;
            d.horizontal_alignment = c->horizontal_alignment;
            d.image_resource_id = c->image_resource_id;
            d.padding[ 0 ] = c->padding_left;
            d.padding[ 1 ] = c->padding_right;
            d.padding[ 2 ] = c->padding_top;
            d.padding[ 3 ] = c->padding_bottom;
            d.x = c->x_ref;
            d.y = c->y_ref;
            d.scrollable = c->scrollable;
            static_cast<std::vector<DecodedControl> *>( out )->push_back( d );
            return 0;
        },
        &controls );
    menu_definition_tDestroy( &menu );
    return controls;
}

// How many messages of that type the server's network end holds in its
// outgoing slots (messages whose body is the type alone or more).
inline int32_t QueuedServerMessages( int32_t type ) {
    int32_t count = 0;
    for ( int32_t i = 0; i < MArraySize( &server.nc.outgoing ); i++ ) {
        const outgoing_transmission_t *slot = &MARRAY_AT( &server.nc.outgoing, outgoing_transmission_t, i );
        if ( slot->id >= 0 && MArraySize( &slot->payload ) >= 4 &&
             (int32_t)MArrayUint8LoadLE( (const uint8_t *)slot->payload.elements, 4 ) == type ) {
            count++;
        }
    }
    return count;
}
