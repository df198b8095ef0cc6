// Hostile play in a running game: what players type, as the game's own main
// loop runs the passes (the client's messages, the simulation, the packets to
// a client end that acknowledges them) with the chunk saver writing behind
// them. Lines that once ended the server (names of 16 KB in the spell
// editor's instructions, fire bound beside creatures), two players whose
// contexts come and go beside each other, and two players typing the
// hostile-spell generator's spells (tests/hostile_spell.h) for 2,000 passes,
// and again with debug instructions on for several seeds, a body carried over
// a chunk edge in the other player's step among them; a body possessed in
// another chunk; and every play the hostile-play search once stopped on
// (fuzz/hostile_scene.h): nothing may end the server or fail a pass, and what
// the spells leave behind may grow only with what they legitimately made.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cs_ms_edit.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_vm_base.h"
#include "cs_mutex_array.h"
#include "cs_network.h"
#include "../fuzz/hostile_scene.h"
#include "hostile_spell.h"
#include "s_active_context.h"
#include "s_ai.h"
#include "s_entity_link.h"
#include "s_entity_modify.h"
#include "s_entity_scripting.h"
#include "s_entity_server_model.h"
#include "s_game_saver.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_heat.h"
#include "s_sim_walking.h"
#include "s_vm_spell_edit.h"
#include "test_spell_support.h"
#include "test_support.h"

namespace {

// What a run of two players typing hostile spells leaves to check: the
// time of each pass, the spells each player got to run, and the memory
// after the warm-up.
struct Pooled {
    int32_t entities, chunks3d, chunks2d;
};
struct HostileRun {
    std::vector<double> milliseconds;
    int64_t outstanding_warm = 0;
    int64_t outstanding_late = 0;  // at three quarters of the passes
    Pooled pooled_warm = {};
    int32_t typed[ 2 ] = {}, refused[ 2 ] = {}, rejoined[ 2 ] = {};
};

// A name as long as a spell makes one from a literal: 4,095 bytes doubled
// twice.
const char kSixteenKilobyteName[] = "n : text = \"%s\"; append text( n, n ); append text( n, n ); ";
const size_t kLiteralBytes = 4095;

class HostilePlay : public SpellWorld {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( SpellWorld::SetUp() );
        // The server always writes its log; spells and repairs reach it.
        log_ = tmpfile();
        ASSERT_NE( nullptr, log_ );
        kept_log_ = server.log;
        server.log = log_;
        server.nc.transport_type = fixture_transport_;  // the passes send to the players
        // The players' client end takes what the server sends and
        // acknowledges it, so that the server's transmissions end.
        NetworkInit( &client_ );
        ASSERT_EQ( SUCCESS, NetworkCreate( &client_, nullptr, ClientReceive, NETWORK_ROLE_CLIENT,
                                           MUTEX_CLIENT_TRANSPORT_RING ) );
        client_made_ = true;
        NetworksConnect( &server.nc, &client_ );
    }

    void TearDown() override {
        if ( client_made_ ) {
            server.nc.transport.peer = nullptr;
            NetworkDestroy( &client_ );
            client_made_ = false;
        }
        SpellWorld::TearDown();
        server.log = kept_log_;
        if ( log_ != nullptr ) {
            fclose( log_ );
        }
    }

    static int32_t ClientReceive( const uint8_t *payload, int32_t size ) { return SUCCESS; }

    // One pass as the server's main loop runs it, then the client's frame.
    // A game just made is started first, as the player's start message does.
    int32_t MainLoopPass() {
        if ( world()->state == WORLD_STATE_SUSPENDED ) {
            world()->state = WORLD_STATE_RUNNING;
        }
        if ( ServerRunPass() != SUCCESS ) {
            return 1;
        }
        SendPackets( &server.nc );
        client_.current_tick++;
        if ( ReceivePackets( &client_ ) != SUCCESS ) {
            return 1;
        }
        SendPackets( &client_ );
        return SUCCESS;
    }

    void Passes( int32_t n ) {
        for ( int32_t i = 0; i < n; i++ ) {
            ASSERT_EQ( SUCCESS, MainLoopPass() ) << "pass " << i << ": " << ErrorText();
        }
    }

    // What the server logged so far.
    std::string Logged() {
        fflush( log_ );
        const long end = ftell( log_ );
        std::string text( (size_t)std::max( 0L, end ), '\0' );
        rewind( log_ );
        text.resize( fread( text.data(), 1, text.size(), log_ ) );
        fseek( log_, 0, SEEK_END );
        return text;
    }

    // The spell editor's "examined handle" names the player's own body.
    void ExamineSelf( InteractiveSocket *socket ) {
        const neid_t body = socket->monster_neid;
        int32_t handle = -1;
        ASSERT_EQ( SUCCESS, InsertEntityHandle( &body, &body, &handle ) );
        ASSERT_EQ( SUCCESS, SpellEditSetPlayerNumber( socket, SPELL_EDIT_VARIABLE_EXAMINED, handle ) );
        ASSERT_EQ( SUCCESS, SpellEditSetPlayerNumber( socket, "active tab", 0 ) );
    }

    // Types the line and runs passes until its thread is gone (at most
    // max_passes); what the console showed.
    std::string TypeAndRun( InteractiveSocket *socket, const std::string &line, int32_t max_passes = 8 ) {
        const int32_t before = ConsoleLineCount( socket );
        const int32_t threads = Threads( socket );
        Type( socket, line.c_str() );
        // The game's steps without the pass's output, which would send the
        // console lines on to the client before they are read here.
        for ( int32_t i = 0; i < max_passes && Threads( socket ) > threads; i++ ) {
            Step( 1 );
        }
        return ConsoleSince( socket, before );
    }

    // A player whose body died joins again at the column, as a new player
    // joins.
    void Rejoin( InteractiveSocket *socket, int32_t x, int32_t z ) {
        InteractiveSocketClearOldActiveContext( socket, nullptr );
        socket->monster_neid = { nullptr, -1, 0 };
        socket->state = IS_STATE_CONNECTED;
        JoinSocket( socket, x, z );
    }

    // The player leaves the game as save and quit lets a player go: the body
    // stays in the world, the context lets its chunks go.
    void Leave( InteractiveSocket *socket ) {
        const neid_t body = socket->monster_neid;
        ASSERT_EQ( SUCCESS, EntityModifyRemoveFlagInteractive( &body, MAKE_NON_INTERACTIVE_ON_EXIT ) );
        InteractiveSocketClearOldActiveContext( socket, nullptr );
        socket->monster_neid = { nullptr, -1, 0 };
        socket->state = IS_STATE_EMPTY;
    }

    // The chunks of the context's simulated 7 x 7 x 7.
    static std::vector<Chunk3d *> InnerChunks( const InteractiveSocket *socket ) {
        std::vector<Chunk3d *> inner;
        for ( int32_t k = 1; k < ACTIVE_CUBE_SIDE - 1; k++ ) {
            for ( int32_t j = 1; j < ACTIVE_CUBE_SIDE - 1; j++ ) {
                for ( int32_t i = 1; i < ACTIVE_CUBE_SIDE - 1; i++ ) {
                    Chunk3d *chunk = socket->active_context_p->chunks[ i + 9 * j + 81 * k ];
                    if ( chunk != nullptr ) {
                        inner.push_back( chunk );
                    }
                }
            }
        }
        return inner;
    }

    // Relations between entities (not with terrain) of the chunks: all of
    // them, or only those in their offline form.
    static int32_t EntityLinks( const std::vector<Chunk3d *> &chunks, bool only_offline = false ) {
        int32_t count = 0;
        for ( Chunk3d *chunk : chunks ) {
            for ( MArray *list : { &chunk->persistent.volatile_entities, &chunk->persistent.stable_entities } ) {
                for ( int32_t i = 0; i < MArraySize( list ); i++ ) {
                    const entity_t *e = MARRAY_AT( list, entity_t *, i );
                    for ( const MArray *links : { &e->parent_links, &e->child_links } ) {
                        for ( int32_t k = 0; k < MArraySize( links ); k++ ) {
                            const entity_link_t *link = &MARRAY_AT( links, entity_link_t, k );
                            const bool counted = !( link->type & LINKS_CLASS_TERRAIN ) &&
                                                 !( only_offline && link->multilink.online );
                            count += counted ? 1 : 0;
                        }
                    }
                }
            }
        }
        return count;
    }

    static int32_t OfflineEntityLinks( const std::vector<Chunk3d *> &chunks ) {
        return EntityLinks( chunks, true );
    }

    // Outstanding tracked bytes of the server thread and the saver.
    static int64_t Outstanding() {
        int32_t allocations = 0, releases = 0;
        uint64_t allocated = 0, released = 0;
        AllocationTotals( &allocations, &releases, &allocated, &released );
        return (int64_t)( allocated - released );
    }

    // What the world's pools hand out: entities, 3D and column chunks,
    // script threads. What spells make legitimately lives there.
    Pooled PooledCounts() {
        return { world()->entity_pool.total_count, world()->chunk3d_pool.total_count,
                 world()->chunk2d_pool.total_count };
    }

    // Two players (this one at the spawn, a second beside it) type the
    // hostile-spell generator's spells (seeds seed and seed + 1) for the
    // passes; nothing may end the server or fail a pass.
    void TypeHostileSpells( uint64_t seed, int32_t passes, HostileRun *run );

    // The player types "possess" on a wolf beside it in the step that one of
    // the two (the player's body, or the wolf) reaches its death level, and
    // three passes run. The wolf's reference as spawned, and its identity,
    // go to the two outputs.
    void PossessAWolfWhileOneDies( bool the_player_dies, neid_t *wolf_out, Uuid *wolf_id_out ) {
        ASSERT_NO_FATAL_FAILURE( Passes( 1 ) );
        const neid_t wolf = ScriptingWorld::Spawn( socket_, ENTITY_TYPE_WOLF, 1.0f );
        ASSERT_TRUE( NeidIsValid( &wolf ) );
        *wolf_out = wolf;
        *wolf_id_out = E( wolf )->uuid;
        vm_thread_context_sentient_t *thread = Typed( "possess" );
        ASSERT_NE( nullptr, thread );
        ASSERT_NO_FATAL_FAILURE( Select( thread, wolf ) );
        entity_t *dying = the_player_dies ? Body( socket_ ) : E( wolf );
        dying->damaged = (uint16_t)ServerModelsGetSubtype( dying->type, dying->model_variant )->death_level;
        ASSERT_NO_FATAL_FAILURE( Passes( 3 ) );
    }

    FILE *log_ = nullptr;
    FILE *kept_log_ = nullptr;
    network_connection_t client_;
    bool client_made_ = false;
};

// --- Lines that ended the server ----------------------------------------------------------

TEST_F( HostilePlay, ANameOf16KilobytesIsQuotedCutInEveryRefusal ) {
    ASSERT_NO_FATAL_FAILURE( ExamineSelf( socket_ ) );
    ASSERT_EQ( "", Compile( socket_->monster_neid, "script known() {\n    v : text = \"\";\n    show message;\n}\n" ) );
    ASSERT_NO_FATAL_FAILURE( Passes( 1 ) );
    // Every refusal quotes the name's first 200 bytes and "...".
    const std::string cut = std::string( 200, 'w' ) + "...";
    const std::string stopped = ".\nSpell stopped.\n";
    struct Row {
        std::string call;
        std::string shown;
    } rows[] = {
        { "remove_var( n, \"v\", 0 )", "Error in 'remove_var': can not find the script '" + cut + "'" + stopped },
        { "remove_line( n, 0 )", "Error in 'remove_line': can not find the script '" + cut + "'" + stopped },
        { "edit( n, 0, 0, \"nop\" )",
          "Error in 'edit': unexpected spell editor error: can not find the script '" + cut + "'" + stopped },
        { "reset_var( n, \"v\", 0, \"1\" )", "Error in 'reset_var': can not find the script '" + cut + "'" + stopped },
        { "rename_script( n, \"x\" )", "Error in 'rename_script': can not find the script '" + cut + "'" + stopped },
        // The quiet instructions: the message alone, capitalised.
        { "remove_script( n )", "Can not find the script '" + cut + "'.\n" },
        { "prepare_spell( any hand, n )", "Unknown spell '" + cut + "'.\n" },
        { "select self; activate( n )", "Script '" + cut + "' not found.\n" },
        { "shortcut_define( 1, n )", "Error in 'shortcut_define': unknown spell '" + cut + "'" + stopped },
        { "z : number = 0; player get number( n, z )",
          "Error in 'player get number': '" + cut + "': not found" + stopped },
        { "player set text( n, \"x\" ); player set number( n, 1 )",
          "Error in 'player set number': '" + cut + "': 'number' expected" + stopped },
        // A value no literal can hold makes no declaration line.
        { "reset_var( \"known\", \"v\", 0, n )",
          "Error in 'reset_var': could not set the variable value, check the format: Function or variable not "
          "found.\n" +
              stopped },
    };
    char prefix[ sizeof( kSixteenKilobyteName ) + kLiteralBytes ];
    snprintf( prefix, sizeof( prefix ), kSixteenKilobyteName, std::string( kLiteralBytes, 'w' ).c_str() );
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.shown, TypeAndRun( socket_, prefix + r.call ) ) << r.call;
        ASSERT_FALSE( HasFatalFailure() ) << r.call;
    }
    // The game goes on.
    ASSERT_NO_FATAL_FAILURE( Passes( 3 ) );
}

TEST_F( HostilePlay, FireBoundBesideCreaturesKeepsEveryMassANumber ) {
    // The line that once gave a creature a NaN mass some hundred passes on:
    // binders of fire beside the body set the grass alight; grass that burnt
    // its last handed its block 0 / 0, and the terrain carried the NaN to the
    // creatures standing there.
    for ( int32_t i = 0; i < 4; i++ ) {
        ScriptingWorld::Spawn( socket_, ENTITY_TYPE_WILD_SNORKELING, 2.0f + (float)i );
    }
    EXPECT_EQ( "", Type( socket_, "amount : number = 10; d : float = 2.0; s : float = 0.0; set element( fire ); "
                                  "again > select self; select position around( d, s, s, s ); draw( amount ); bind; "
                                  "yield; go to label( again )" ) );
    int32_t creatures = 0;
    for ( int32_t pass = 0; pass < 300; pass++ ) {
        ASSERT_NO_FATAL_FAILURE( Step( 1 ) ) << "pass " << pass;
        creatures = 0;
        for ( Chunk3d *chunk : InnerChunks( socket_ ) ) {
            for ( MArray *list : { &chunk->persistent.volatile_entities, &chunk->persistent.stable_entities } ) {
                for ( int32_t i = 0; i < MArraySize( list ); i++ ) {
                    const entity_t *e = MARRAY_AT( list, entity_t *, i );
                    ASSERT_TRUE( EntityMattersAreNumbers( &e->matters ) )
                        << "pass " << pass << ": an entity of type " << e->type << " holds no number";
                    creatures += e->type == ENTITY_TYPE_WILD_SNORKELING ? 1 : 0;
                }
            }
        }
    }
    EXPECT_GT( creatures, 0 ) << "the creatures are gone: nothing was tried";
    const std::string logged = Logged();
    EXPECT_EQ( std::string::npos, logged.find( "no number" ) )
        << "a repair had to step in: " << logged.substr( 0, 400 );
    EXPECT_EQ( std::string::npos, logged.find( "cannot walk" ) ) << logged.substr( 0, 400 );
}

// --- Lines the hostile-play search found ---------------------------------------------------

TEST_F( HostilePlay, APossessedBodyInAnotherChunkTakesThePlayersContextAlong ) {
    // "possess" on a wolf in another chunk once stopped the server at the
    // end of the step: the player's context was re-ordered around the
    // centre the player's new body was not in. The context follows the body
    // as after a walk: one chunk east, then four (loaded, not simulated).
    ASSERT_NO_FATAL_FAILURE( Passes( 1 ) );
    for ( const int32_t east : { 1, 4 } ) {
        neid_t wolf = ScriptingWorld::Spawn( socket_, ENTITY_TYPE_WOLF, 1.0f );
        ASSERT_TRUE( NeidIsValid( &wolf ) );
        ASSERT_TRUE( E( wolf )->flags & ENTITY_FLAG_SENTIENT ) << "a wolf can be possessed";
        const ActiveContext *context = socket_->active_context_p;
        Chunk3d *there = context->chunks[ ( ACTIVE_CUBE_RADIUS + east ) + 9 * ACTIVE_CUBE_RADIUS + 81 * ACTIVE_CUBE_RADIUS ];
        ASSERT_NE( nullptr, there ) << east;
        const ucid_t wanted = there->ucid;
        ASSERT_EQ( SUCCESS, ChunkMoveEntity( &wolf, there, false ) ) << ErrorText();
        vm_thread_context_sentient_t *thread = Typed( "possess" );
        ASSERT_NE( nullptr, thread );
        ASSERT_NO_FATAL_FAILURE( Select( thread, wolf ) );
        ASSERT_NO_FATAL_FAILURE( Passes( 3 ) ) << east << " chunks east";
        EXPECT_EQ( ENTITY_TYPE_WOLF, Body( socket_ )->type ) << east << ": the player did not take the wolf";
        EXPECT_TRUE( UcidIsEqual( &wanted, &socket_->monster_neid.chunk->ucid ) ) << east;
        EXPECT_TRUE( UcidIsEqual( &socket_->active_context_p->center_ucid, &socket_->monster_neid.chunk->ucid ) )
            << east << ": the context did not follow the new body";
    }
    ASSERT_NO_FATAL_FAILURE( Passes( 10 ) );
}

TEST_F( HostilePlay, APlayerWhoDiesInTheStepOfItsPossessionStaysDead ) {
    // "possess" on a wolf in the step the player's body dies of its wounds
    // (a bite at the death level) once stopped the server: the possession
    // came after the death had let the body go, and let go of it again.
    // The death stands; the wolf stays nobody's.
    neid_t wolf = { nullptr, -1, 0 };
    Uuid wolf_id = {};
    ASSERT_NO_FATAL_FAILURE( PossessAWolfWhileOneDies( true, &wolf, &wolf_id ) );
    EXPECT_NE( IS_STATE_PLAYING, socket_->state ) << "the player's body did not die";
    int32_t wolves = 0, taken = 0;
    for ( const MArray *list : { &wolf.chunk->persistent.volatile_entities, &wolf.chunk->persistent.stable_entities } ) {
        for ( int32_t i = 0; i < MArraySize( list ); i++ ) {
            const entity_t *e = MARRAY_AT( list, const entity_t *, i );
            if ( memcmp( &e->uuid, &wolf_id, sizeof( wolf_id ) ) == 0 ) {
                wolves++;
                taken += ( e->flags & ENTITY_FLAG_INTERACTIVE ) ? 1 : 0;
            }
        }
    }
    EXPECT_EQ( 1, wolves ) << "the wolf left its chunk";
    EXPECT_EQ( 0, taken ) << "a dead player took the wolf";
}

TEST_F( HostilePlay, AWolfThatDiesInTheStepOfItsPossessionIsNotTaken ) {
    // "possess" on a wolf in the step the wolf dies of its wounds once gave
    // the player the carcass as its body, and the server stopped on a body
    // that is not sentient. The player keeps its own body.
    const Uuid own_id = Body( socket_ )->uuid;
    neid_t wolf = { nullptr, -1, 0 };
    Uuid wolf_id = {};
    ASSERT_NO_FATAL_FAILURE( PossessAWolfWhileOneDies( false, &wolf, &wolf_id ) );
    ASSERT_EQ( IS_STATE_PLAYING, socket_->state ) << "the player's own body died";
    ASSERT_TRUE( NeidIsValid( &socket_->monster_neid ) );
    EXPECT_EQ( 0, memcmp( &Body( socket_ )->uuid, &own_id, sizeof( own_id ) ) ) << "the player took the carcass";
    EXPECT_NE( 0u, Body( socket_ )->flags & ENTITY_FLAG_SENTIENT );
}

TEST_F( HostilePlay, APlayerCannotPossessAnotherPlayersBody ) {
    // "possess" on the second player's body once gave both connections one
    // body: when it died, the second one played on with a corpse and the
    // server stopped. The spell is refused and each keeps its own.
    InteractiveSocket *second = AddPlayer( SERVER_SPAWN_BLOCK_X + 3, SERVER_SPAWN_BLOCK_Z + 1 );
    ASSERT_NE( nullptr, second );
    ASSERT_NO_FATAL_FAILURE( Passes( 1 ) );
    const neid_t own = socket_->monster_neid;
    const neid_t others = second->monster_neid;
    const int32_t before = ConsoleLineCount( socket_ );
    vm_thread_context_sentient_t *thread = Typed( "possess" );
    ASSERT_NE( nullptr, thread );
    ASSERT_NO_FATAL_FAILURE( Select( thread, others ) );
    ASSERT_NO_FATAL_FAILURE( Step( 2 ) );
    EXPECT_EQ( "Error in 'possess': can not possess another player's body.\nSpell stopped.\n",
               ConsoleSince( socket_, before ) );
    EXPECT_EQ( E( own ), Body( socket_ ) ) << "the player left its own body";
    EXPECT_EQ( E( others ), Body( second ) ) << "the second player lost its body";
    // The second player's body dies; the first plays on.
    Body( second )->damaged = (uint16_t)ServerModelsGetSubtype( Body( second )->type, 0 )->death_level;
    ASSERT_NO_FATAL_FAILURE( Passes( 3 ) );
    EXPECT_NE( IS_STATE_PLAYING, second->state );
    EXPECT_EQ( IS_STATE_PLAYING, socket_->state );
}

// --- Two players' contexts --------------------------------------------------------------------

TEST_F( HostilePlay, APlayerKeepsTheChunksAroundItWhileAnotherWalks ) {
    // The second player far away (its context shares no chunk): when it walks
    // into the next chunk it hands the saver a newer limit; the first
    // player's chunks, requested when it joined, must not be written and
    // freed under it (their relations are online: the saver stopped the
    // server on them).
    InteractiveSocket *walker = AddPlayer( SERVER_SPAWN_BLOCK_X + 160, SERVER_SPAWN_BLOCK_Z );
    ASSERT_NE( nullptr, walker );
    ASSERT_NO_FATAL_FAILURE( Passes( 2 ) );
    const Chunk3d *start = walker->monster_neid.chunk;
    walker->motion_enabled = 1;
    walker->motion_flags = MOTION_FORWARD;
    for ( int32_t i = 0; i < 600 && walker->monster_neid.chunk == start; i++ ) {
        ASSERT_EQ( SUCCESS, MainLoopPass() ) << ErrorText();
    }
    ASSERT_NE( start, walker->monster_neid.chunk ) << "the walker did not reach the next chunk";
    walker->motion_flags = 0;
    GameSaverWaitIdle();
    const ActiveContext *context = socket_->active_context_p;
    for ( int32_t i = 0; i < ACTIVE_CONTEXT_CELLS; i++ ) {
        const Chunk3d *cell = context->chunks[ i ];
        if ( cell != nullptr ) {
            ASSERT_EQ( i, ActiveContextCellIndex( context, &cell->ucid ) ) << "cell " << i << " was freed";
            ASSERT_NE( 0, Chunk3dGetLayers( cell ) ) << "cell " << i << " was emptied";
        }
    }
    ASSERT_NO_FATAL_FAILURE( Passes( 20 ) );
}

TEST_F( HostilePlay, ABodyThatCrossesAChunkEdgeInAnotherPlayersStepTakesItsContextAlong ) {
    // The second player a chunk and a half from the first: its body lies in
    // the first player's cube, so it steps in the first player's step, and
    // the edge it flies up through is crossed before its own step begins.
    // Its own step must find its context where the body is, never stop the
    // server.
    InteractiveSocket *flyer = AddPlayer( SERVER_SPAWN_BLOCK_X + 24, SERVER_SPAWN_BLOCK_Z );
    ASSERT_NE( nullptr, flyer );
    ASSERT_LT( InteractiveSocketGetIndex( socket_ ), InteractiveSocketGetIndex( flyer ) )
        << "the case needs the flyer's step after the other's";
    ASSERT_NO_FATAL_FAILURE( Passes( 2 ) );
    EnableDebugInstructions( true );
    ASSERT_EQ( "", Type( flyer, "fly" ) );
    ASSERT_NO_FATAL_FAILURE( Passes( 2 ) );
    ASSERT_EQ( 1, NeidToEcCore( &flyer->monster_neid )->flying );
    flyer->motion_enabled = 1;
    flyer->motion_flags = MOTION_UP;
    const int32_t first_cy = flyer->monster_neid.chunk->ucid.cy;
    // The flyer's context, moving up, lets go of its lowest chunks, many of
    // which the first player's context holds: they stay online, seen at the
    // end of the pass, before the first player's next step could bring
    // them back.
    int32_t kept_online = 0;
    for ( int32_t i = 0; i < 2000 && flyer->monster_neid.chunk->ucid.cy < first_cy + 2; i++ ) {
        ASSERT_GE( ActiveContextCellIndex( socket_->active_context_p, &flyer->monster_neid.chunk->ucid ), 0 )
            << "the case is not made: the flyer left the first player's cube";
        const ucid_t flyer_centre = flyer->active_context_p->center_ucid;
        std::vector<const Chunk3d *> online;
        for ( const Chunk3d *chunk : socket_->active_context_p->chunks ) {
            if ( chunk != nullptr && chunk->ucid.m == 0 && ( chunk->flags & CHUNK_FLAG_LINKS_ONLINE ) ) {
                online.push_back( chunk );
            }
        }
        ASSERT_EQ( SUCCESS, MainLoopPass() ) << "pass " << i << ": " << ErrorText();
        ASSERT_TRUE( UcidIsEqual( &flyer->active_context_p->center_ucid, &flyer->monster_neid.chunk->ucid ) )
            << "pass " << i << ": the flyer's context did not follow its body";
        ASSERT_TRUE( UcidIsEqual( &socket_->active_context_p->center_ucid, &socket_->monster_neid.chunk->ucid ) );
        if ( UcidIsEqual( &flyer_centre, &flyer->active_context_p->center_ucid ) ) {
            continue;
        }
        for ( const Chunk3d *chunk : online ) {
            const bool let_go = ActiveContextCellIndex( flyer->active_context_p, &chunk->ucid ) < 0 &&
                                abs( chunk->ucid.cy - flyer_centre.cy ) <= ACTIVE_CUBE_RADIUS &&
                                abs( chunk->ucid.cx - flyer_centre.cx ) <= ACTIVE_CUBE_RADIUS &&
                                abs( chunk->ucid.cz - flyer_centre.cz ) <= ACTIVE_CUBE_RADIUS;
            if ( let_go ) {
                EXPECT_TRUE( chunk->flags & CHUNK_FLAG_LINKS_ONLINE )
                    << "pass " << i << ": the flyer took a chunk of the first player's offline";
                kept_online++;
            }
        }
    }
    ASSERT_EQ( first_cy + 2, flyer->monster_neid.chunk->ucid.cy ) << "the flyer did not rise two chunks";
    EXPECT_GT( kept_online, 0 ) << "the case is not made: the flyer let go of no chunk the first player holds";
    flyer->motion_flags = 0;
    ASSERT_NO_FATAL_FAILURE( Passes( 10 ) );
}

TEST_F( HostilePlay, APlayerWhoLeavesLeavesTheOthersRelationsOnline ) {
    // Two players a chunk and a half apart: most chunks are in both contexts.
    // When one leaves, its context takes offline the relations of the chunks
    // it alone held; those the other context holds stay online, seen before
    // any step of the other player could bring them back.
    InteractiveSocket *stays = AddPlayer( SERVER_SPAWN_BLOCK_X + 24, SERVER_SPAWN_BLOCK_Z );
    ASSERT_NE( nullptr, stays );
    ASSERT_NO_FATAL_FAILURE( Passes( 3 ) );
    ASSERT_EQ( 0, OfflineEntityLinks( InnerChunks( stays ) ) );
    std::vector<Chunk3d *> shared, alone;
    for ( Chunk3d *chunk : socket_->active_context_p->chunks ) {
        if ( chunk == nullptr || chunk->ucid.m != 0 ) {
            continue;
        }
        const int32_t cell = ActiveContextCellIndex( stays->active_context_p, &chunk->ucid );
        ( cell >= 0 && stays->active_context_p->chunks[ cell ] == chunk ? shared : alone ).push_back( chunk );
    }
    ASSERT_FALSE( alone.empty() ) << "the case is not made: the leaver holds no chunk of its own";
    int32_t shared_inner = 0;
    for ( Chunk3d *chunk : InnerChunks( stays ) ) {
        shared_inner += std::count( shared.begin(), shared.end(), chunk ) > 0 ? 1 : 0;
    }
    ASSERT_GT( shared_inner, 0 ) << "the case is not made: the contexts share no simulated chunk";
    ASSERT_GT( EntityLinks( InnerChunks( stays ) ), 0 ) << "the case is not made: no relation to keep online";
    ASSERT_NO_FATAL_FAILURE( Leave( socket_ ) );
    EXPECT_EQ( 0, OfflineEntityLinks( InnerChunks( stays ) ) )
        << "the leaver took relations offline that the other player's context holds";
    for ( Chunk3d *chunk : shared ) {
        EXPECT_TRUE( chunk->flags & CHUNK_FLAG_LINKS_ONLINE ) << "a chunk the other player holds went offline";
    }
    for ( Chunk3d *chunk : alone ) {
        EXPECT_FALSE( chunk->flags & CHUNK_FLAG_LINKS_ONLINE ) << "a chunk only the leaver held stayed online";
    }
    ASSERT_NO_FATAL_FAILURE( Passes( 1 ) );
    EXPECT_EQ( 0, OfflineEntityLinks( InnerChunks( stays ) ) );
    ASSERT_NO_FATAL_FAILURE( Passes( 30 ) );
}

// --- Two players typing hostile spells -----------------------------------------------

// Passes of the long run, and the first ones that only warm up (the pools,
// the loaded chunks and the console grow to their working size).
const int32_t kPasses = 2000;
const int32_t kWarmUpPasses = 300;
// A player types a new spell every this many passes, and stops it (aborts
// its threads and deletes it, as the spell editor does) after its lifetime.
const int32_t kTypingInterval = 4;
const int32_t kSpellLifetime = 48;
const int32_t kCallsPerSpell = 24;
// Memory beyond the warm-up: a generous allowance per entity and per chunk
// the pools hand out more, and a fixed slack for the rest (texts, lists and
// spells in flight). A connection that keeps what it sent until the client
// acknowledges it, or a list that only grows, goes past it. A body that a
// spell carries into ground no one saw before makes the world load, generate
// and save that ground, and the bytes the world keeps end one step higher
// (seed 86's first player, carried off at pass 1,008, ends some 40 MB over the
// warm-up); what still grows over the last quarter of the passes is held to
// its own, tighter bound.
const int64_t kSlackBytes = 48ll << 20;
const int64_t kLateGrowthBytes = 8ll << 20;
const int64_t kBytesPerEntity = 8ll << 10;
const int64_t kBytesPerChunk = 128ll << 10;

struct TypedSpell {
    int32_t address;  // in the body's object space
    int32_t typed_at;
};

struct Typist {
    InteractiveSocket *socket;
    int32_t x, z;  // its spawn column
    HostileChooser choose;
    std::vector<TypedSpell> spells;
    int32_t made = 0;
    int32_t typed = 0;
    int32_t refused = 0;
    int32_t rejoined = 0;
};

void HostilePlay::TypeHostileSpells( uint64_t seed, int32_t passes, HostileRun *run ) {
    InteractiveSocket *second = AddPlayer( SERVER_SPAWN_BLOCK_X + 20, SERVER_SPAWN_BLOCK_Z + 12 );
    ASSERT_NE( nullptr, second );
    ASSERT_NO_FATAL_FAILURE( Passes( 1 ) );
    std::vector<Typist> typists = { { socket_, SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z, HostileChooser( seed ), {} },
                                    { second, SERVER_SPAWN_BLOCK_X + 20, SERVER_SPAWN_BLOCK_Z + 12,
                                      HostileChooser( seed + 1 ), {} } };
    const InstructionSet *set = EntityScriptsInstructionSet();
    for ( int32_t pass = 0; pass < passes; pass++ ) {
        for ( Typist &t : typists ) {
            if ( t.socket->state != IS_STATE_PLAYING ) {
                // The body died: the player joins again.
                t.spells.clear();
                t.rejoined++;
                ASSERT_NO_FATAL_FAILURE( Rejoin( t.socket, t.x, t.z ) ) << "seed " << seed << ", pass " << pass;
                continue;
            }
            const neid_t body = t.socket->monster_neid;
            // Spells past their lifetime are stopped and deleted.
            for ( size_t i = 0; i < t.spells.size(); ) {
                if ( pass - t.spells[ i ].typed_at < kSpellLifetime ) {
                    i++;
                    continue;
                }
                ASSERT_EQ( SUCCESS, EntityAbortThreadsUnderIp( &body, t.spells[ i ].address ) ) << ErrorText();
                MString problem;
                MStringInit( &problem );
                EXPECT_EQ( SUCCESS, ParserRemoveSymbol( EntityScriptsCommonParser(), &NeidToEcCore( &body )->parser,
                                                        ADDR_INDEX( t.spells[ i ].address ), &problem ) )
                    << ErrorText();
                MStringDestroy( &problem );
                t.spells.erase( t.spells.begin() + (ptrdiff_t)i );
            }
            if ( pass % kTypingInterval != 0 ) {
                continue;
            }
            // A new spell, appended as the spell editor appends one, then
            // its name typed.
            std::string name = "hostile";
            for ( int32_t n = t.made++;; n /= 26 ) {
                name += (char)( 'a' + n % 26 );
                if ( n < 26 ) {
                    break;
                }
            }
            const std::string text = HostileSpell( set, t.choose, name, kCallsPerSpell );
            if ( !Compile( body, text.c_str() ).empty() ) {
                t.refused++;
                continue;
            }
            TestText wanted( name );
            const symbol_t *spell = SymbolTableFindDefinition( &NeidToEcCore( &body )->parser.symbol_table, &wanted.s,
                                                               SYMBOL_TYPE_FUNCTION, GLOBAL_SCOPE_IP );
            ASSERT_NE( nullptr, spell ) << name;
            t.spells.push_back( { spell->resolving_value | ADDR_OBJECT_SPACE, pass } );
            if ( Type( t.socket, name.c_str() ).empty() ) {
                t.typed++;
            } else {
                t.refused++;
            }
        }
        const auto start = std::chrono::steady_clock::now();
        const int32_t result = MainLoopPass();
        run->milliseconds.push_back(
            std::chrono::duration<double, std::milli>( std::chrono::steady_clock::now() - start ).count() );
        ASSERT_EQ( SUCCESS, result ) << "seed " << seed << ", pass " << pass << ": " << ErrorText();
        // The consoles went out with the pass.
        for ( Typist &t : typists ) {
            ConsoleClear( t.socket );
            MArrayEmpty( &t.socket->hud_messages );
            InteractiveSocketConsoleSent( t.socket );
        }
        if ( pass == passes * 3 / 4 ) {
            run->outstanding_late = Outstanding();
        }
        if ( pass == kWarmUpPasses ) {
            run->outstanding_warm = Outstanding();
            run->pooled_warm = PooledCounts();
        }
    }
    for ( size_t i = 0; i < typists.size(); i++ ) {
        run->typed[ i ] = typists[ i ].typed;
        run->refused[ i ] = typists[ i ].refused;
        run->rejoined[ i ] = typists[ i ].rejoined;
    }
}

TEST_F( HostilePlay, TwoPlayersTypeHostileSpellsPassAfterPass ) {
    HostileRun run;
    ASSERT_NO_FATAL_FAILURE( TypeHostileSpells( 86, kPasses, &run ) );
    const int64_t outstanding_warm = run.outstanding_warm;
    const Pooled pooled_warm = run.pooled_warm;
    std::vector<double> sorted = run.milliseconds;
    std::sort( sorted.begin(), sorted.end() );
    const double p99 = sorted[ sorted.size() * 99 / 100 ];
    const int64_t outstanding = Outstanding();
    const Pooled pooled = PooledCounts();
    printf( "%d passes: p99 %.2f ms, slowest %.2f ms; spells typed %d + %d (refused %d + %d, rejoined %d + %d)\n",
            kPasses, p99, sorted.back(), run.typed[ 0 ], run.typed[ 1 ], run.refused[ 0 ], run.refused[ 1 ],
            run.rejoined[ 0 ], run.rejoined[ 1 ] );
    printf( "outstanding %.1f -> %.1f MB; entities %d -> %d, chunks %d -> %d, columns %d -> %d\n",
            outstanding_warm / 1048576.0, outstanding / 1048576.0, pooled_warm.entities, pooled.entities,
            pooled_warm.chunks3d, pooled.chunks3d, pooled_warm.chunks2d, pooled.chunks2d );
    RecordProperty( "pass_p99_ms", std::to_string( p99 ) );
    EXPECT_GT( run.typed[ 0 ] + run.typed[ 1 ], kPasses / kTypingInterval )
        << "too few spells ran for the run to mean much";
    const int64_t allowed = kSlackBytes +
                            std::max( 0, pooled.entities - pooled_warm.entities ) * kBytesPerEntity +
                            std::max( 0, pooled.chunks3d - pooled_warm.chunks3d ) * kBytesPerChunk +
                            std::max( 0, pooled.chunks2d - pooled_warm.chunks2d ) * kBytesPerChunk;
    EXPECT_LE( outstanding - outstanding_warm, allowed ) << "memory grew past what the spells made";
    EXPECT_LE( outstanding - run.outstanding_late, kLateGrowthBytes ) << "memory still grows pass after pass";
    // The repairs of bodies and blocks that hold no number are for faults
    // that got past: none may have had to step in.
    const std::string logged = Logged();
    EXPECT_EQ( std::string::npos, logged.find( "no number" ) ) << logged.substr( 0, 600 );
    EXPECT_EQ( std::string::npos, logged.find( "cannot walk" ) ) << logged.substr( 0, 600 );
}

// The same two players in a game whose debug instructions are on, so that
// their spells teleport, fly and lie down the bodies too, each seed a game of
// its own: a body that another player's step carried into another chunk
// once stopped the server here.
const int32_t kSeededPasses = 400;

class HostileSeeds : public HostilePlay, public ::testing::WithParamInterface<uint64_t> {};

TEST_P( HostileSeeds, TwoPlayersTypeHostileSpellsWithDebugInstructions ) {
    EnableDebugInstructions( true );
    HostileRun run;
    ASSERT_NO_FATAL_FAILURE( TypeHostileSpells( GetParam(), kSeededPasses, &run ) );
    printf( "seed %llu, %d passes: spells typed %d + %d (refused %d + %d, rejoined %d + %d)\n",
            (unsigned long long)GetParam(), kSeededPasses, run.typed[ 0 ], run.typed[ 1 ], run.refused[ 0 ],
            run.refused[ 1 ], run.rejoined[ 0 ], run.rejoined[ 1 ] );
    EXPECT_GT( run.typed[ 0 ] + run.typed[ 1 ], kSeededPasses / kTypingInterval )
        << "too few spells ran for the run to mean much";
    const std::string logged = Logged();
    EXPECT_EQ( std::string::npos, logged.find( "no number" ) ) << logged.substr( 0, 600 );
    EXPECT_EQ( std::string::npos, logged.find( "cannot walk" ) ) << logged.substr( 0, 600 );
}

INSTANTIATE_TEST_SUITE_P( Seeds, HostileSeeds, ::testing::Values( 1, 5, 9 ) );

// --- The hostile-play search's kept inputs ---------------------------------------------------

// Every input the hostile-play search (fuzz/fuzz_hostile_spell.cpp) once
// stopped on, each played again on the same stage in a new game of its own:
// the first player typing, the second three blocks east, a creature and an
// item beside them, a wolf in the far cell of the context.
std::vector<std::string> KeptPlayNames() {
    std::vector<std::string> names;
    for ( const auto &input : FuzzRegressionInputs( "hostile_spell" ) ) {
        names.push_back( input.first );
    }
    return names;
}

class HostileKeptPlays : public HostilePlay, public ::testing::WithParamInterface<std::string> {};

TEST_P( HostileKeptPlays, RunToTheirEnd ) {
    std::vector<uint8_t> bytes;
    for ( const auto &input : FuzzRegressionInputs( "hostile_spell" ) ) {
        if ( input.first == GetParam() ) {
            bytes = input.second;
        }
    }
    InteractiveSocket *second = AddPlayer( SERVER_SPAWN_BLOCK_X + 3, SERVER_SPAWN_BLOCK_Z + 1 );
    ASSERT_NE( nullptr, second );
    ASSERT_NO_FATAL_FAILURE( Passes( 1 ) );
    HostileScene scene;
    scene.players[ 0 ] = socket_;
    scene.players[ 1 ] = second;
    const int32_t columns[ 2 ][ 2 ] = { { SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z },
                                        { SERVER_SPAWN_BLOCK_X + 3, SERVER_SPAWN_BLOCK_Z + 1 } };
    std::copy( &columns[ 0 ][ 0 ], &columns[ 0 ][ 0 ] + 4, &scene.columns[ 0 ][ 0 ] );
    HostilePlayText play;
    if ( !HostilePlayParse( bytes.data(), bytes.size(), &play ) ) {
        HostileChooser choose( bytes.data(), bytes.size() );
        play = HostileDrawPlay( EntityScriptsInstructionSet(), choose, 6 );
    }
    ASSERT_FALSE( play.turns.empty() ) << "no turn to play";
    std::string failure;
    EXPECT_EQ( SUCCESS, HostileScenePlay( &scene, play, &failure ) ) << failure;
    ASSERT_NO_FATAL_FAILURE( Passes( 3 ) );
}

INSTANTIATE_TEST_SUITE_P( Kept, HostileKeptPlays, ::testing::ValuesIn( KeptPlayNames() ),
                          []( const ::testing::TestParamInfo<std::string> &info ) {
                              return std::filesystem::path( info.param ).filename().string();
                          } );

}  // namespace
