// ScriptingWorld: TestWorld with what spell tests need.
//
//   Type( socket, line )      the player's typed line, as the command message
//                             hands it over (ServerProcessCommand: "$" lines
//                             go to the server command host), and the queue
//                             taken at once as the body's step takes it; the
//                             console lines it added. A suspended game counts
//                             as running for the intake, as Step runs it. A
//                             line longer than a command message holds (the
//                             hostile tests' long names) goes to the body's
//                             queue as the intake would put it there
//   WaitingMessage( socket, type )
//                             the newest message of that type waiting in the
//                             server's send queue for the socket (NULL: none);
//                             WaitingCount( socket, type ) how many wait
//   Run( socket, command )    a server command as typed after "$" (socket may
//                             be NULL); the console lines it added; no command
//                             thread may outlive it
//   ConsoleSince( socket, n ) the console lines (HUD messages of type
//                             HUD_MESSAGE_TYPE_CONSOLE) from line n on, joined
//   Body / Threads / Code / Symbols
//                             the player's entity, its thread count, its
//                             parser's code words and symbols
//   StartRunning()            the game started as the player's start message
//                             does
//   Compile( entity, source ) the source appended to an entity's own parser
//                             as a spell edit appends it; the error text
//   Spawn( socket, type )     an entity of that model type placed near the
//                             player's entity; its reference
//   StartScript( entity, name, run_now, refusal )
//                             the entity's own script (else the library's) of
//                             that name started on a new thread (an event
//                             handler's end action); 0/1, the refusal text
//   ThreadsOf / SelectionOf / HandlesOf / HandleCount( entity, id )
//                             an entity's thread count, the selection size of
//                             its thread i, its handle records and the use
//                             count of one (-1: no such handle)
//   EnableDebugInstructions( on )
//                             the server switch the debug instructions read
//
// Messages to the client count as sent (no client end), and a command's end
// removes its script, as the application's start-up arranges.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <functional>
#include <string>
#include <vector>

#include "cs_analytics.h"

#include "cs_marray_uint8.h"
#include "cs_menu_definition.h"
#include "cs_ms_edit.h"
#include "cs_ms_vm_base.h"
#include "cs_network.h"
#include "cs_ms_symbol_table.h"
#include "s_active_context.h"
#include "s_chunk_is_specific.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_client_messages.h"
#include "s_interactive_socket.h"
#include "s_send_queue.h"
#include "s_vm_server.h"
#include "test_world_support.h"

// Every entity the socket's context holds, in every chunk it has, stable
// and volatile alike, with its chunk.
inline void ForEachEntityInContext( const InteractiveSocket *socket,
                                   const std::function<void( const Chunk3d *, const entity_t * )> &visit ) {
    for ( Chunk3d *chunk : socket->active_context_p->chunks ) {
        if ( chunk == nullptr ) {
            continue;
        }
        for ( const MArray *list : { &chunk->persistent.volatile_entities, &chunk->persistent.stable_entities } ) {
            for ( int32_t i = 0; i < MArraySize( list ); i++ ) {
                visit( chunk, MARRAY_AT( list, entity_t *, i ) );
            }
        }
    }
}

class ScriptingWorld : public TestWorld {
  protected:
    void SetUp() override {
        TestWorld::SetUp();
        VmSetScriptRemover( ParserRemoveSymbol );
        fixture_transport_ = server.nc.transport_type;
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
    }

    void TearDown() override {
        if ( analytics_up_ ) {
            AnalyticsDestroy();
            MStringDestroy( &app.path_analytics );
            MStringInit( &app.path_analytics );
            analytics_up_ = false;
        }
        server.settings.debug_instructions = false;
        server.pause_after_step = false;
        server.nc.transport_type = fixture_transport_;
        TestWorld::TearDown();
    }

    // How many entities of the type the socket's context holds.
    static int32_t CountOfTypeInContext( const InteractiveSocket *socket, int32_t type ) {
        int32_t count = 0;
        ForEachEntityInContext( socket,
                                [ & ]( const Chunk3d *, const entity_t *e ) { count += e->type == type ? 1 : 0; } );
        return count;
    }

    std::string Type( InteractiveSocket *socket, const char *typed ) {
        const int32_t before = ConsoleLineCount( socket );
        const std::string bytes = std::string( typed ) + '\0';
        const int32_t state = world()->state;
        if ( typed[ 0 ] != '$' && state == WORLD_STATE_SUSPENDED ) {
            world()->state = WORLD_STATE_RUNNING;
        }
        int32_t refusal = CLIENT_REFUSAL_NONE;
        if ( bytes.size() <= CLIENT_COMMAND_BYTES_MAX || typed[ 0 ] == '$' ) {
            EXPECT_EQ( SUCCESS, ServerProcessCommand( (const uint8_t *)bytes.data(), (int32_t)bytes.size(), socket,
                                                      &refusal ) )
                << typed << ": " << ErrorText();
        } else {
            MString text;
            MStringInit( &text );
            EXPECT_EQ( SUCCESS, MStringCopyChars( &text, typed ) );
            EXPECT_EQ( SUCCESS, InteractiveSocketQueueCommand( socket, &text ) ) << ErrorText();
            MStringDestroy( &text );
        }
        EXPECT_EQ( CLIENT_REFUSAL_NONE, refusal ) << typed;
        if ( typed[ 0 ] != '$' && world()->state == WORLD_STATE_RUNNING ) {
            world()->state = state;
        }
        // The body takes its queue at its next step; taken here, the command
        // is compiled and started (or refused) before Type returns, and its
        // thread still runs with the next step.
        if ( NeidIsValid( &socket->monster_neid ) ) {
            EXPECT_EQ( SUCCESS, AIInteractiveTakeCommands( socket, &socket->monster_neid ) ) << ErrorText();
        }
        return ConsoleSince( socket, before );
    }

    std::string Run( InteractiveSocket *socket, const char *command ) {
        const int32_t before = socket != nullptr ? ConsoleLineCount( socket ) : 0;
        MString text;
        MStringInit( &text );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &text, command ) );
        EXPECT_EQ( SUCCESS, ServerSingleCommand( socket, &text ) ) << command << ": " << ErrorText();
        MStringDestroy( &text );
        EXPECT_EQ( 0, MArraySize( &world()->server_host.command_threads ) )
            << command << ": a command thread outlived its command";
        return socket != nullptr ? ConsoleSince( socket, before ) : std::string();
    }

    // The application's analytics, writing into a fresh folder of the test
    // until it ends.
    void AnalyticsUp() {
        analytics_folder_ = TestTempDir();
        AnalyticsDestroy();
        ASSERT_EQ( SUCCESS, MStringCopyChars( &app.path_analytics, analytics_folder_.c_str() ) );
        ASSERT_EQ( SUCCESS, AnalyticsCreate() ) << ErrorText();
        analytics_up_ = true;
    }

    // The analytics events written since AnalyticsUp, in file order.
    std::vector<nlohmann::ordered_json> AnalyticsEvents() const {
        std::vector<std::string> files;
        for ( const auto &entry : std::filesystem::directory_iterator( analytics_folder_ ) ) {
            files.push_back( entry.path().string() );
        }
        std::sort( files.begin(), files.end() );
        std::vector<nlohmann::ordered_json> events;
        for ( const std::string &file : files ) {
            events.push_back( nlohmann::ordered_json::parse( TestReadFile( file ), nullptr, false ) );
        }
        return events;
    }

    std::string ConsoleSince( InteractiveSocket *socket, int32_t before ) {
        std::string shown;
        for ( const std::string &line : ConsoleLines( socket, before ) ) {
            shown += line;
        }
        return shown;
    }

    entity_t *Body( InteractiveSocket *socket ) { return NeidToEcCore( &socket->monster_neid ); }
    int32_t Threads( InteractiveSocket *socket ) { return MArraySize( &Body( socket )->thread_pointers ); }
    int32_t Code( InteractiveSocket *socket ) { return Body( socket )->parser.byte_code.nb_elements; }
    int32_t Symbols( InteractiveSocket *socket ) { return SymbolTableCount( &Body( socket )->parser.symbol_table ); }

    void StartRunning() {
        ASSERT_EQ( SUCCESS, ServerStartOrResume() );
        ASSERT_EQ( WORLD_STATE_RUNNING, world()->state ) << "nobody plays: nothing to start";
    }

    // The player's body is what the spells of the player expect: a human,
    // sentient and right-handed.
    InteractiveSocket *AddScriptingPlayer() {
        InteractiveSocket *socket = AddPlayer();
        if ( socket != nullptr ) {
            const entity_t *body = Body( socket );
            EXPECT_EQ( 1, body->type ) << "the player's body is a human";
            EXPECT_TRUE( body->flags & ENTITY_FLAG_SENTIENT ) << "the player's body runs spells";
            EXPECT_TRUE( body->flags & ENTITY_FLAG_RIGHT_HANDED ) << "the player's body is right-handed";
        }
        return socket;
    }

    std::string Compile( const neid_t &entity, const char *source ) {
        MString text;
        MString error;
        MStringInit( &text );
        MStringInit( &error );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &text, source ) );
        EXPECT_EQ( SUCCESS, EntityModifyAppendScriptMultiline( &entity, &text, &error ) ) << ErrorText();
        std::string shown = MStringText( &error );
        MStringDestroy( &text );
        MStringDestroy( &error );
        return shown;
    }

    // Another entity beside the player's, dx blocks along x inside the
    // player's chunk (clamped to it).
    neid_t Spawn( InteractiveSocket *socket, int32_t type, float dx = 2.0f ) {
        neid_t neid = { nullptr, -1, 0 };
        const entity_t *body = Body( socket );
        float offset[ 3 ] = { body->position[ 0 ] + dx, body->position[ 1 ] + 0.5f, body->position[ 2 ] };
        offset[ 0 ] = offset[ 0 ] < 0.5f ? 0.5f : offset[ 0 ] > 15.5f ? 15.5f : offset[ 0 ];
        int32_t result = SPAWN_RESULT_FAILED;
        EXPECT_EQ( SUCCESS, ActiveContextAddEntityMultiAttempt( type, socket->active_context_p, offset, 0.0f, &neid,
                                                                &result ) )
            << ErrorText();
        EXPECT_EQ( SPAWN_RESULT_OK, result ) << "no room for a " << EntityTypeGetName( type );
        return neid;
    }

    int32_t StartScript( const neid_t &entity, const char *name, int32_t run_now = 0,
                         std::string *refusal = nullptr ) {
        MString script_name;
        MStringInit( &script_name );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &script_name, name ) );
        entity_t *e = NeidToEcCore( &entity );
        int32_t address = -1;
        const symbol_t *own =
            SymbolTableFindDefinition( &e->parser.symbol_table, &script_name, SYMBOL_TYPE_FUNCTION, GLOBAL_SCOPE_IP );
        if ( own != nullptr ) {
            address = own->resolving_value | ADDR_OBJECT_SPACE;
        } else {
            const symbol_t *common = SymbolTableFindDefinition( &EntityScriptsCommonParser()->symbol_table,
                                                                &script_name, SYMBOL_TYPE_FUNCTION, GLOBAL_SCOPE_IP );
            EXPECT_NE( nullptr, common ) << "no script " << name;
            address = common != nullptr ? common->resolving_value : -1;
        }
        MStringDestroy( &script_name );
        if ( address < 0 ) {
            return 1;
        }
        MString error;
        MStringInit( &error );
        const int32_t result = EntityStartThread( &entity, address, ACTION_ON_RETURN_CLEAR_EVENT, -1, run_now, &error,
                                                  &server.simulation_thread );
        if ( refusal != nullptr ) {
            *refusal = MStringText( &error );
        }
        MStringDestroy( &error );
        return result;
    }

    int32_t ThreadsOf( const neid_t &entity ) { return MArraySize( &NeidToEcCore( &entity )->thread_pointers ); }
    vm_thread_context_sentient_t *ThreadOf( const neid_t &entity, int32_t i ) {
        return MARRAY_AT( &NeidToEcCore( &entity )->thread_pointers, vm_thread_context_sentient_t *, i );
    }
    int32_t SelectionOf( const neid_t &entity, int32_t i ) { return MArraySize( &ThreadOf( entity, i )->selected_items ); }
    int32_t HandlesOf( const neid_t &entity ) { return MArraySize( &NeidToEcCore( &entity )->links_ref_child ); }
    int32_t HandleCount( const neid_t &entity, int32_t handle_id ) {
        const entity_t *e = NeidToEcCore( &entity );
        const int32_t i = EntityFindHandleIndexById( e, handle_id );
        return i < 0 ? -1 : MARRAY_AT( &e->links_ref_child, entity_handle_t, i ).count;
    }

    void EnableDebugInstructions( bool on ) { server.settings.debug_instructions = on; }

    // The fixture's own network end, for what runs a simulation pass (the
    // pass sends to the players).
    int32_t fixture_transport_ = NETWORK_TRANSPORT_NONE;
    bool analytics_up_ = false;
    std::string analytics_folder_;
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
    std::string drag;  // drag action
    std::string drop;  // drop action
    int32_t mask;      // drag_target_zone_mask
    int32_t zone;      // drop_zone_id
    int32_t style;
    int32_t id;
    int32_t vertical_alignment;
    int32_t spacing[ 2 ];  // x, y
    int32_t selectable;
    int32_t background;  // a stack's background: its image_resource_id
    // The spell editor's fields and lists.
    int32_t enabled;
    int32_t nb_decimals;
    int32_t selected_entry;
    std::vector<std::string> entries;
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
            d.drag = MStringText( &c->drag_action );
            d.drop = MStringText( &c->drop_action );
            d.mask = c->drag_target_zone_mask;
            d.zone = c->drop_zone_id;
            d.style = c->style;
            d.id = c->id;
            d.vertical_alignment = c->vertical_alignment;
            d.spacing[ 0 ] = c->spacing_x;
            d.spacing[ 1 ] = c->spacing_y;
            d.selectable = c->selectable;
            d.background = c->image_resource_id;
            d.enabled = c->enabled;
            d.nb_decimals = c->nb_decimals;
            d.selected_entry = c->selected_entry;
            for ( int32_t e = 0; e < MArraySize( &c->entries ); e++ ) {
                d.entries.emplace_back( MStringText( &MARRAY_AT( &c->entries, const MString, e ) ) );
            }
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

// The newest message of that type waiting in the server's send queue for the
// socket; NULL when none waits. Valid until the queue changes.
inline const MArray *WaitingMessage( const InteractiveSocket *socket, int32_t type ) {
    const MArray *found = nullptr;
    for ( int32_t i = 0; i < ServerQueuedCount(); i++ ) {
        const pending_send_t *entry = ServerQueuedAt( i );
        if ( entry->socket_index == InteractiveSocketGetIndex( socket ) && entry->type == type ) {
            found = &entry->payload;
        }
    }
    return found;
}

// How many messages of that type wait for the socket.
inline int32_t WaitingCount( const InteractiveSocket *socket, int32_t type ) {
    int32_t count = 0;
    for ( int32_t i = 0; i < ServerQueuedCount(); i++ ) {
        const pending_send_t *entry = ServerQueuedAt( i );
        count += entry->socket_index == InteractiveSocketGetIndex( socket ) && entry->type == type ? 1 : 0;
    }
    return count;
}
