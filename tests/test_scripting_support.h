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
