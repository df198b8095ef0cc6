// Games: new game, load, respawn, save and quit with the players, the active
// context that follows the joining player, and the player's body spawned and
// bound; the bodies of the position reset and the stop message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cs_analytics.h"
#include "cs_marray_uint8.h"
#include "cs_process.h"
#include "cs_ms_symbol_table.h"
#include "cs_time.h"
#include "s_active_domain.h"
#include "s_chunk_is_specific.h"
#include "s_entity_link.h"
#include "s_entity_modify.h"
#include "s_entity_scripting.h"
#include "s_server_messages.h"
#include "s_sim_hands.h"
#include "s_sim_sleep.h"
#include "s_vm_item_handling.h"
#include "test_altered_data.h"
#include "test_client_support.h"
#include "test_scripting_support.h"

namespace {

std::vector<int32_t> Words( const uint8_t *bytes, int32_t size ) {
    std::vector<int32_t> words;
    for ( int32_t i = 0; i < size; i += 4 ) {
        words.push_back( (int32_t)MArrayUint8LoadLE( bytes + i, 4 ) );
    }
    return words;
}

}  // namespace

// --- Message bodies ------------------------------------------------------------------

TEST( ServerMessages, PositionResetAlignsTheSpawnWithEveryLevel ) {
    // ((s >> l) << l) - s for l = 1 .. 6, worked out by hand.
    struct Row {
        const char *fault;
        int32_t s;
        int32_t levels[ 6 ];
    } rows[] = {
        { "an odd spawn coordinate", 5, { -1, -1, -5, -5, -5, -5 } },
        { "a negative coordinate needs an arithmetic shift", -3, { -1, -1, -5, -13, -29, -61 } },
        { "the first spawn chunk 127", 127, { -1, -3, -7, -15, -31, -63 } },
        { "a coordinate aligned on every level", 64, { 0, 0, 0, 0, 0, 0 } },
        { "the world's origin", 0, { 0, 0, 0, 0, 0, 0 } },
    };
    for ( const Row &r : rows ) {
        for ( int32_t l = 1; l <= 6; l++ ) {
            EXPECT_EQ( r.levels[ l - 1 ], PositionResetAlignment( r.s, l ) ) << r.fault << ", level " << l;
        }
    }
}

TEST( ServerMessages, PositionResetBodyIsTheTypeAnd27Words ) {
    struct Row {
        const char *fault;
        ucid_t spawn;
        bool has_body;
        ucid_t body;
        std::vector<int32_t> words;
    } rows[] = {
        { "a new game at chunk (127, 3, 127)",
          { 127, 3, 127, 0 },
          false,
          {},
          { 10, 3, 3, 3, 1, 1, 1, 0, 0, 0, -1, -1, -1, -3, -3, -3, -7, -3, -7, -15, -3, -15, -31, -3, -31, -63, -3, -63 } },
        { "a saved body two chunks east and one below the spawn",
          { 5, 2, -3, 0 },
          true,
          { 7, 1, -3, 0 },
          { 10, 3, 3, 3, 1, 1, 1, 2, -1, 0, -1, 0, -1, -1, -2, -1, -5, -2, -5, -5, -2, -13, -5, -2, -29, -5, -2, -61 } },
    };
    for ( const Row &r : rows ) {
        uint8_t bytes[ SERVER_MESSAGE_POSITION_RESET_SIZE ];
        memset( bytes, 0xA5, sizeof( bytes ) );
        ServerMessagePositionReset( &r.spawn, r.has_body ? &r.body : nullptr, bytes );
        EXPECT_EQ( 112, SERVER_MESSAGE_POSITION_RESET_SIZE );
        EXPECT_EQ( r.words, Words( bytes, (int32_t)sizeof( bytes ) ) ) << r.fault;
    }
    uint8_t stop[ SERVER_MESSAGE_STOP_SIZE ];
    ServerMessageStop( stop );
    EXPECT_EQ( std::vector<int32_t>( { 11 } ), Words( stop, 4 ) );
}

// --- Games with a client ------------------------------------------------------------
//
// The requests are direct calls on a socket that OpenInteractiveSocket opened,
// as the message interpretation makes them; what the server sends is read by
// a scripted client on the message layer.

namespace {

class Games : public ClientWorld {
  protected:
    void SetUp() override {
        ClientWorld::SetUp();
        if ( HasFatalFailure() ) {
            return;
        }
        log_path_ = TestTempDir() + "/server.log";
        server.log = fopen( log_path_.c_str(), "w+" );
        ASSERT_NE( nullptr, server.log );
    }

    void TearDown() override {
        EndGameAndLeave();
        if ( server.log != nullptr ) {
            fclose( server.log );
            server.log = nullptr;
        }
        if ( analytics_up_ ) {
            AnalyticsDestroy();
            MStringDestroy( &app.path_analytics );
            MStringInit( &app.path_analytics );
        }
        ScriptingWorld::TearDown();
    }

    InteractiveSocket *Connect() {
        InteractiveSocket *socket = nullptr;
        EXPECT_EQ( SUCCESS, OpenInteractiveSocket( LOCAL_CLIENT_PEER_ID, &socket ) );
        EXPECT_NE( nullptr, socket );
        return socket;
    }

    void Request( InteractiveSocket *socket, int32_t mode ) {
        bool invalid = true;
        ASSERT_EQ( SUCCESS, ServerLoadRequest( socket, mode, &invalid ) ) << ErrorText();
        ASSERT_FALSE( invalid ) << "mode " << mode;
    }

    // What the server sent so far reaches the client: a few rounds of the
    // message layer, each with a server pass (which sends nothing of its own
    // while nobody plays, and ends a saved game).
    void Deliver() { client_.Pump( 3 ); }

    // The game's own messages, in order: the sensors, the HUD tree and the
    // HUD messages that stream beside them every pass are left out.
    std::vector<int32_t> Types() {
        std::vector<int32_t> types;
        for ( const ReceivedMessage &m : client_.Received() ) {
            const bool streamed = m.type == 0 || m.type == 1 || m.type == 2 || m.type == 3 || m.type == 5 ||
                                  m.type == 7 || m.type == 8;
            if ( !streamed ) {
                types.push_back( m.type );
            }
        }
        return types;
    }

    // The join message's work: joining, the context prepared.
    void Join( InteractiveSocket *socket ) {
        ASSERT_EQ( IS_STATE_CONNECTED, socket->state );
        socket->state = IS_STATE_JOINING;
        ASSERT_EQ( SUCCESS, InteractiveSocketPrepareActiveContextInitial( socket ) ) << ErrorText();
    }

    // The ready message's work: the kept body or a new one, bound; false when
    // no body could be placed.
    bool Ready( InteractiveSocket *socket ) {
        neid_t body = socket->monster_neid;
        if ( ! NeidIsValid( &body ) ) {
            EXPECT_EQ( SUCCESS, InteractiveSocketSpawnPlayerAtSpawnLocation( socket, &body ) ) << ErrorText();
            if ( ! NeidIsValid( &body ) ) {
                return false;
            }
        }
        EXPECT_EQ( SUCCESS, InteractiveSocketAssignMonster( socket, &body ) );
        world()->state = WORLD_STATE_RUNNING;
        return true;
    }

    // A new game played by a connected socket (a new one by default).
    InteractiveSocket *Play( InteractiveSocket *socket = nullptr ) {
        if ( socket == nullptr ) {
            socket = Connect();
        }
        if ( socket == nullptr ) {
            return nullptr;
        }
        Request( socket, SERVER_LOAD_NEW_GAME );
        Join( socket );
        EXPECT_TRUE( Ready( socket ) );
        Deliver();
        client_.Forget();
        return socket;
    }

    // The body dies: the socket is let go as the pass after a death does.
    void Die( InteractiveSocket *socket ) {
        const neid_t body = socket->monster_neid;
        ASSERT_EQ( SUCCESS, EntityModifyRemoveFlagInteractive( &body, MAKE_NON_INTERACTIVE_ON_DEATH ) );
        ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
        ASSERT_EQ( IS_STATE_CONNECTED, socket->state );
        ASSERT_EQ( WORLD_STATE_SUSPENDED, world()->state );
    }

    static void ExpectEveryChunkToBeSent( const InteractiveSocket *socket, const char *when ) {
        int32_t marked = 0;
        for ( int32_t level = 0; level < 7; level++ ) {
            for ( int32_t cell = 0; cell < 729; cell++ ) {
                marked += socket->eye_chunk_flags[ level ][ cell ] == 1 ? 1 : 0;
            }
        }
        EXPECT_EQ( 7 * 729, marked ) << when << ": not every chunk around the player is sent whole";
    }

    std::string Log() {
        fflush( server.log );
        return TestReadFile( log_path_ );
    }

    std::vector<uint8_t> SaveFile() { return TestReadBytes( GamesFolder() + "/shadow.sav" ); }

    void WriteSaveFile( const std::vector<uint8_t> &bytes ) {
        FILE *f = fopen( ( GamesFolder() + "/shadow.sav" ).c_str(), "wb" );
        ASSERT_NE( nullptr, f );
        ASSERT_EQ( bytes.size(), fwrite( bytes.data(), 1, bytes.size(), f ) );
        fclose( f );
    }

    std::string AnalyticsUp() {
        const std::string folder = TestTempDir() + "/analytics";
        std::filesystem::create_directories( folder );
        AnalyticsDestroy();
        EXPECT_EQ( SUCCESS, MStringCopyChars( &app.path_analytics, folder.c_str() ) );
        EXPECT_EQ( SUCCESS, AnalyticsCreate() ) << ErrorText();
        analytics_up_ = true;
        return folder;
    }

    std::string log_path_;
    bool analytics_up_ = false;
};

uint32_t U32( const std::vector<uint8_t> &b, size_t at ) { return (uint32_t)MArrayUint8LoadLE( b.data() + at, 4 ); }
int32_t I16( const std::vector<uint8_t> &b, size_t at ) { return (int16_t)MArrayUint8LoadLE( b.data() + at, 2 ); }

std::vector<uint8_t> Bytes( const std::vector<uint8_t> &b, size_t at, size_t n ) {
    return std::vector<uint8_t>( b.begin() + at, b.begin() + at + n );
}

}  // namespace

TEST_F( Games, NewGameSendsThePositionResetAroundTheSpawn ) {
    InteractiveSocket *socket = Connect();
    ASSERT_NE( nullptr, socket );
    EXPECT_EQ( IS_STATE_CONNECTED, socket->state );
    EXPECT_EQ( LOCAL_CLIENT_PEER_ID, socket->peer_id );
    EXPECT_EQ( 1, socket->ui_changed ) << "the first interface goes out whole";
    EXPECT_EQ( 21, MArraySize( &socket->hud_elements ) );
    socket->vision.vision_last_sent_tick = 77;
    socket->eye_chunk_flags[ 0 ][ 0 ] = 0;
    socket->eye_chunk_flags[ 6 ][ 728 ] = 0;
    Request( socket, SERVER_LOAD_NEW_GAME );
    EXPECT_EQ( WORLD_STATE_SUSPENDED, world()->state );
    EXPECT_EQ( IS_STATE_CONNECTED, socket->state );
    EXPECT_EQ( 127, socket->spawn_ucid.cx ) << "block column 2038 lies in chunk 127";
    EXPECT_EQ( 127, socket->spawn_ucid.cz );
    EXPECT_EQ( 0, socket->vision.vision_last_sent_tick ) << "the client of a new game has seen nothing";
    EXPECT_EQ( -1, socket->vision.vision_last_sent_ucid.cx );
    ExpectEveryChunkToBeSent( socket, "a new game" );
    Deliver();
    ASSERT_EQ( std::vector<int32_t>( { 10 } ), Types() );
    const std::vector<uint8_t> &m = client_.Received()[ 0 ].bytes;
    ASSERT_EQ( 112u, m.size() );
    EXPECT_EQ( std::vector<uint8_t>( { 0x0A, 0, 0, 0 } ), Bytes( m, 0, 4 ) );
    const int32_t head[ 9 ] = { 3, 3, 3, 1, 1, 1, 0, 0, 0 };
    for ( int32_t i = 0; i < 9; i++ ) {
        EXPECT_EQ( head[ i ], (int32_t)U32( m, 4 + 4 * i ) ) << "word " << i + 1;
    }
    const int32_t x_and_z[ 6 ] = { -1, -3, -7, -15, -31, -63 };
    for ( int32_t l = 1; l <= 6; l++ ) {
        const size_t at = 40 + 12 * ( l - 1 );
        EXPECT_EQ( x_and_z[ l - 1 ], (int32_t)U32( m, at ) ) << "x at level " << l;
        EXPECT_EQ( x_and_z[ l - 1 ], (int32_t)U32( m, at + 8 ) ) << "z at level " << l;
        const int32_t y = (int32_t)U32( m, at + 4 );
        EXPECT_TRUE( y <= 0 && y > -( 1 << l ) ) << "y at level " << l << ": " << y;
    }
}

TEST_F( Games, GameSaveRightAfterANewGameWritesTheHeaderAndStopsTheClient ) {
    const std::string analytics = AnalyticsUp();
    InteractiveSocket *socket = Connect();
    ASSERT_NE( nullptr, socket );
    Request( socket, SERVER_LOAD_NEW_GAME );
    Pass();  // the load record is made; a suspended game's clock stays
    Deliver();
    client_.Forget();
    EXPECT_EQ( "Saving... done.\n", Run( socket, "game_save" ) );
    EXPECT_EQ( WORLD_STATE_SAVING, world()->state );
    Deliver();
    EXPECT_EQ( std::vector<int32_t>( { 11 } ), Types() ) << "the client goes back to its main menu";
    Pass();
    EXPECT_EQ( WORLD_STATE_NONE, world()->state ) << "nobody plays: the pass ends the game";

    std::vector<std::string> files;
    for ( const auto &entry : std::filesystem::directory_iterator( analytics ) ) {
        files.push_back( entry.path().string() );
    }
    ASSERT_EQ( 1u, files.size() );
    const nlohmann::json event = nlohmann::json::parse( TestReadFile( files[ 0 ] ), nullptr, false );
    EXPECT_EQ( "run_end", event[ "name" ] );
    EXPECT_EQ( 22u, event[ "data" ][ "server_load" ].size() );

    const std::vector<uint8_t> b = SaveFile();
    ASSERT_GE( b.size(), 288u );
    EXPECT_EQ( "VLD save", std::string( b.begin(), b.begin() + 8 ) );
    const uint32_t configuration[ 13 ] = { 0, 0, 1, 4, 1, 4, 6, 256, 64, 256, 16, 16, 16 };
    for ( int32_t i = 0; i < 13; i++ ) {
        EXPECT_EQ( configuration[ i ], U32( b, 8 + 4 * i ) ) << "offset " << 8 + 4 * i;
    }
    EXPECT_EQ( std::vector<uint8_t>( { 0x00, 0x00, 0xD0, 0x40 } ), Bytes( b, 60, 4 ) ) << "6.5 degrees";
    EXPECT_EQ( std::vector<uint8_t>( { 0x01, 0, 0, 0 } ), Bytes( b, 64, 4 ) ) << "day 1";
    EXPECT_EQ( std::vector<uint8_t>( { 0x00, 0x00, 0x80, 0x3E } ), Bytes( b, 68, 4 ) ) << "a quarter of the day";
    EXPECT_EQ( std::vector<uint8_t>( { 1, 0, 0, 0, 0, 0, 0, 0 } ), Bytes( b, 72, 8 ) ) << "tick 1";
    EXPECT_EQ( 1u, U32( b, 104 ) ) << "step counter";
    EXPECT_EQ( 0, b[ 108 ] ) << "no fast-forward";
    EXPECT_EQ( std::vector<uint8_t>( { 0x7B, 0, 0, 0 } ), Bytes( b, 109, 4 ) ) << "slot 0: the local client";
    EXPECT_EQ( 127, I16( b, 113 ) );
    EXPECT_EQ( 127, I16( b, 117 ) );
    EXPECT_EQ( 0, I16( b, 119 ) );
    float x = 0.0f;
    memcpy( &x, b.data() + 121, 4 );
    EXPECT_EQ( 6.5f, x ) << "block 6 of chunk 127, at its middle";
    EXPECT_EQ( 1u, U32( b, 133 ) ) << "a human";
    EXPECT_EQ( std::vector<uint8_t>( { 0xFF, 0xFF, 0xFF, 0xFF } ), Bytes( b, 145, 4 ) ) << "no body yet";
    for ( size_t slot : { 153u, 197u, 241u } ) {
        EXPECT_EQ( std::vector<uint8_t>( { 0xFF, 0xFF, 0xFF, 0xFF } ), Bytes( b, slot, 4 ) ) << "slot at " << slot;
    }
    EXPECT_EQ( std::vector<uint8_t>( { 0, 0, 0 } ), Bytes( b, 285, 3 ) );
}

namespace {

// The world's settings that a spell or the debugger can change, as text
// ("gravity 0.002205"), in one line, so that a mismatch names them all.
std::string Settings( const World *w ) {
    char text[ 256 ];
    snprintf( text, sizeof( text ),
              "gravity %g, bind transfer %u, healing %d, hunger %d, sleep statistics %d, saving %d, "
              "waking on sound %d, fast-forward %d",
              (double)w->gravity, (unsigned)w->bind_transfer_amount, (int)w->enable_healing,
              (int)w->enable_hunger_evolution, (int)w->enable_sleep_statistics, (int)w->save_enabled,
              (int)w->wake_on_sound, (int)w->fast_forward );
    return text;
}

const char *const kDefaultSettings = "gravity 0.002205, bind transfer 2560, healing 1, hunger 1, sleep statistics 0, "
                                     "saving 1, waking on sound 1, fast-forward 0";

}  // namespace

// A new game starts from the world's default settings, whatever the game
// before it set; a loaded one from what its file kept (the clock) and the
// defaults for the rest, as the program just started would load it.
TEST_F( Games, ANewGameStartsFromTheDefaultsAndALoadFromWhatItKept ) {
    server.settings.debug_instructions = true;
    InteractiveSocket *socket = Play();
    ASSERT_NE( nullptr, socket );
    ASSERT_EQ( kDefaultSettings, Settings( world() ) );
    // The first game: every setting changed by the spells a player types,
    // and the night fast-forwarded while the player sleeps.
    for ( const char *spell :
          { "property_setf( \"gravity\", 0.0 )", "property_seti( \"bind transfer amount\", 7 )",
            "property_setb( \"enable_healing\", no )", "property_setb( \"enable_hunger_evolution\", no )",
            "property_setb( \"enable_sleep_statistics\", yes )", "debug( \"save disable\", 0 )",
            "debug( \"wake on sound disable\", 0 )" } ) {
        ASSERT_EQ( "", Type( socket, spell ) ) << spell;
    }
    Deliver();
    EntitySetUnconscious( NeidToEcCore( &socket->monster_neid ) );
    UpdateSleepFastForward();
    EXPECT_EQ( "gravity 0, bind transfer 7, healing 0, hunger 0, sleep statistics 1, saving 0, waking on sound 0, "
               "fast-forward 1",
               Settings( world() ) );
    ASSERT_EQ( SUCCESS, ServerWorldSaveAndQuit() );
    ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
    Deliver();

    Request( socket, SERVER_LOAD_NEW_GAME );
    EXPECT_EQ( kDefaultSettings, Settings( world() ) ) << "the new game floats on the old one's settings";
    Join( socket );
    ASSERT_TRUE( Ready( socket ) );
    Deliver();
    // The second game: gravity and healing off again and the time of day
    // set; saved and loaded.
    for ( const char *spell : { "property_setf( \"gravity\", 0.0 )", "property_setb( \"enable_healing\", no )",
                                "property_setf( \"daytime\", 0.75 )" } ) {
        ASSERT_EQ( "", Type( socket, spell ) ) << spell;
    }
    Deliver();
    ASSERT_EQ( 0.0f, world()->gravity );
    ASSERT_FALSE( world()->enable_healing );
    const float saved_daytime = world()->daytime;
    ASSERT_GE( saved_daytime, 0.75f );
    ASSERT_EQ( SUCCESS, ServerWorldSaveAndQuit() );
    ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
    Deliver();
    Request( socket, SERVER_LOAD_SAVED_GAME );
    EXPECT_EQ( kDefaultSettings, Settings( world() ) ) << "the loaded game keeps what the run set, not what it saved";
    EXPECT_EQ( saved_daytime, world()->daytime ) << "the time of day is the file's";
}

TEST_F( Games, LoadingWithoutAFileStopsTheClientAndTheNextRequestIsTaken ) {
    InteractiveSocket *socket = Connect();
    ASSERT_NE( nullptr, socket );
    Request( socket, SERVER_LOAD_SAVED_GAME );
    EXPECT_EQ( "There is no saved game.\n", ConsoleSince( socket, 0 ) );
    EXPECT_EQ( WORLD_STATE_NONE, world()->state );
    Deliver();
    EXPECT_EQ( std::vector<int32_t>( { 11 } ), Types() );
    client_.Forget();
    Request( socket, SERVER_LOAD_NEW_GAME );
    EXPECT_EQ( WORLD_STATE_SUSPENDED, world()->state );
    Deliver();
    EXPECT_EQ( std::vector<int32_t>( { 10 } ), Types() );
}

TEST_F( Games, SavedPlayersAreCheckedAndTheDeadOneSpawnsAtItsSpawn ) {
    // A game whose player spawned at column (100, 3000) and died there.
    InteractiveSocket *socket = Connect();
    ASSERT_NE( nullptr, socket );
    Request( socket, SERVER_LOAD_NEW_GAME );
    ASSERT_EQ( SUCCESS, InteractiveSocketAssignOriginalSpawnPosition( socket, 100, 3000 ) );
    Join( socket );
    ASSERT_TRUE( Ready( socket ) );
    ASSERT_NO_FATAL_FAILURE( Die( socket ) );
    ASSERT_EQ( SUCCESS, ServerWorldSaveAndQuit() );
    ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
    const std::vector<uint8_t> saved = SaveFile();
    ASSERT_EQ( 0x7Bu, U32( saved, 109 ) ) << "the dead player keeps its place";
    ASSERT_EQ( 0xFFFFFFFFu, U32( saved, 145 ) ) << "without a body";
    ASSERT_EQ( 6, I16( saved, 113 ) ) << "100 = 16 x 6 + 4";
    Deliver();

    const uint32_t nan_bits = 0x7FC00000u;
    struct Row {
        const char *fault;
        size_t at;          // a field of slot 0, from the header's start
        uint32_t value;
        int32_t bytes;
        bool dropped;
    } rows[] = {
        { "the dead player lost its spawn", 0, 0, 0, false },
        { "a body of type 0 was taken", 133, 0, 4, true },
        { "a body that cannot carry a player was taken (a tree)", 133, 6, 4, true },
        { "a spawn chunk outside the world was taken", 113, 300, 2, true },
        { "a spawn offset NaN was taken", 125, nan_bits, 4, true },
    };
    for ( const Row &r : rows ) {
        std::vector<uint8_t> file = saved;
        if ( r.bytes > 0 ) {
            MArrayUint8StoreLE( file.data() + r.at, r.value, r.bytes );
        }
        ASSERT_NO_FATAL_FAILURE( WriteSaveFile( file ) );
        client_.Forget();
        const std::string log_before = Log();
        socket->eye_chunk_flags[ 2 ][ 5 ] = 0;
        Request( socket, SERVER_LOAD_SAVED_GAME );
        ASSERT_EQ( WORLD_STATE_SUSPENDED, world()->state ) << r.fault;
        ExpectEveryChunkToBeSent( socket, r.fault );
        const std::string logged = Log().substr( log_before.size() );
        EXPECT_EQ( r.dropped, logged.find( "Saved player 0 of the save file is not usable: dropped." ) !=
                                  std::string::npos )
            << r.fault << ": " << logged;
        EXPECT_EQ( r.dropped ? 127 : 6, socket->spawn_ucid.cx ) << r.fault;
        EXPECT_EQ( r.dropped ? 127 : 187, socket->spawn_ucid.cz ) << r.fault;
        EXPECT_EQ( 1, socket->player_entity_type ) << r.fault;
        EXPECT_EQ( -1, socket->monster_eid.entity_idx ) << r.fault;
        Deliver();
        ASSERT_EQ( std::vector<int32_t>( { 10 } ), Types() ) << r.fault;
        // The body spawns anew at the spawn the player has now.
        Join( socket );
        ASSERT_TRUE( Ready( socket ) ) << r.fault;
        EXPECT_TRUE( UcidIsEqual( &socket->spawn_ucid, &socket->monster_neid.chunk->ucid ) ) << r.fault;
        ASSERT_EQ( SUCCESS, ServerWorldSaveAndQuit() );
        ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
        Deliver();
    }
}

TEST_F( Games, EveryConnectedSocketOfANewGameCanSpawn ) {
    InteractiveSocket *first = Connect();
    InteractiveSocket *second = Connect();
    ASSERT_TRUE( first != nullptr && second != nullptr );
    Request( second, SERVER_LOAD_NEW_GAME );
    Deliver();
    EXPECT_EQ( std::vector<int32_t>( { 10, 10 } ), Types() ) << "a position reset for each";
    for ( InteractiveSocket *socket : { first, second } ) {
        EXPECT_EQ( 1, socket->player_entity_type ) << "socket " << InteractiveSocketGetIndex( socket );
        EXPECT_EQ( 127, socket->spawn_ucid.cx ) << "socket " << InteractiveSocketGetIndex( socket );
    }
    Join( second );
    ASSERT_TRUE( Ready( second ) ) << "the requester of the game had no body to spawn";
    EXPECT_EQ( 1, NeidToEcCore( &second->monster_neid )->type );
}

TEST_F( Games, AnAbsentPlayersPlaceAndBodyOutliveASaveAndQuit ) {
    InteractiveSocket *socket = Connect();
    ASSERT_NE( nullptr, socket );
    Request( socket, SERVER_LOAD_NEW_GAME );
    ASSERT_EQ( SUCCESS, ServerWorldSaveAndQuit() );
    ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
    Deliver();
    // The file's player 0 is another peer (7), whose body is entity 42 of
    // chunk (130, 20, 125).
    std::vector<uint8_t> file = SaveFile();
    MArrayUint8StoreLE( file.data() + 109, 7, 4 );
    MArrayUint8StoreLE( file.data() + 137, 130, 2 );
    MArrayUint8StoreLE( file.data() + 139, 20, 2 );
    MArrayUint8StoreLE( file.data() + 141, 125, 2 );
    MArrayUint8StoreLE( file.data() + 145, 42, 4 );
    ASSERT_NO_FATAL_FAILURE( WriteSaveFile( file ) );
    Request( socket, SERVER_LOAD_SAVED_GAME );
    InteractiveSocket *absent = &world()->interactive_sockets[ 3 ];
    EXPECT_EQ( IS_STATE_RESTORED, absent->state ) << "the last free socket keeps the absent player's place";
    EXPECT_EQ( 7, absent->peer_id );
    EXPECT_FALSE( NeidIsValid( &absent->monster_neid ) ) << "no context holds its chunk yet";
    ASSERT_EQ( SUCCESS, ServerWorldSaveAndQuit() );
    ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
    EXPECT_EQ( IS_STATE_EMPTY, absent->state );
    EXPECT_EQ( -1, absent->peer_id );
    const std::vector<uint8_t> b = SaveFile();
    EXPECT_EQ( 0x7Bu, U32( b, 109 ) ) << "slot 0: the connected player";
    EXPECT_EQ( 7u, U32( b, 241 ) ) << "slot 3: the absent player lost its place";
    EXPECT_EQ( 130, I16( b, 241 + 28 ) );
    EXPECT_EQ( 42u, U32( b, 241 + 36 ) ) << "the absent player lost its body";
}

TEST_F( Games, RequestsThatDoNotFitTheGameAreAnsweredNotAsserted ) {
    InteractiveSocket *socket = Connect();
    ASSERT_NE( nullptr, socket );
    // A respawn at the main menu.
    Request( socket, SERVER_LOAD_RESPAWN );
    EXPECT_EQ( "There is no game to respawn.\n", ConsoleSince( socket, 0 ) );
    EXPECT_EQ( WORLD_STATE_NONE, world()->state );
    Deliver();
    EXPECT_EQ( std::vector<int32_t>( { 11 } ), Types() );
    client_.Forget();

    // A player in the game: another client's new game or respawn is refused.
    ASSERT_EQ( socket, Play( socket ) );
    InteractiveSocket *other = Connect();
    ASSERT_NE( nullptr, other );
    struct Row {
        int32_t mode;
        const char *text;
    } rows[] = {
        { SERVER_LOAD_NEW_GAME, "A game is already running.\n" },
        { SERVER_LOAD_SAVED_GAME, "A game is already running.\n" },
        { SERVER_LOAD_RESPAWN, "There is no game to respawn.\n" },
    };
    for ( const Row &r : rows ) {
        const int32_t lines = ConsoleLineCount( other );
        Request( other, r.mode );
        EXPECT_EQ( r.text, ConsoleSince( other, lines ) ) << r.mode;
        EXPECT_EQ( WORLD_STATE_RUNNING, world()->state ) << r.mode;
        EXPECT_EQ( IS_STATE_PLAYING, socket->state ) << r.mode;
        Deliver();
        EXPECT_EQ( std::vector<int32_t>( { 11 } ), Types() ) << r.mode;
        client_.Forget();
    }
    // From a socket that is not connected, or with a mode past 2: invalid.
    bool invalid = false;
    ASSERT_EQ( SUCCESS, ServerLoadRequest( socket, SERVER_LOAD_NEW_GAME, &invalid ) );
    EXPECT_TRUE( invalid ) << "a playing socket's load request";
    invalid = false;
    ASSERT_EQ( SUCCESS, ServerLoadRequest( other, 3, &invalid ) );
    EXPECT_TRUE( invalid ) << "mode 3";
    EXPECT_EQ( WORLD_STATE_RUNNING, world()->state );
}

TEST_F( Games, DeathThenNewGameSavesTheOldGameWithoutStoppingTheClient ) {
    const std::string analytics = AnalyticsUp();
    InteractiveSocket *socket = Play();
    ASSERT_NE( nullptr, socket );
    Pass();  // the load record is made
    const ucid_t spawn = socket->spawn_ucid;
    ASSERT_NO_FATAL_FAILURE( Die( socket ) );
    Deliver();
    client_.Forget();

    // The respawn after a death: a position reset, the vision afresh.
    socket->vision.vision_last_sent_tick = 55;
    socket->eye_chunk_flags[ 3 ][ 100 ] = 0;
    Request( socket, SERVER_LOAD_RESPAWN );
    EXPECT_EQ( WORLD_STATE_SUSPENDED, world()->state );
    EXPECT_EQ( 0, socket->vision.vision_last_sent_tick );
    ExpectEveryChunkToBeSent( socket, "a respawn" );
    EXPECT_TRUE( UcidIsEqual( &spawn, &socket->spawn_ucid ) ) << "the player keeps its spawn";
    Deliver();
    EXPECT_EQ( std::vector<int32_t>( { 10 } ), Types() );
    client_.Forget();
    Join( socket );
    ASSERT_TRUE( Ready( socket ) );
    ASSERT_NO_FATAL_FAILURE( Die( socket ) );
    Deliver();
    client_.Forget();

    // Died again; now a new game: the old one is saved and quit first (its
    // "run_end" goes out), quietly.
    ASSERT_TRUE( std::filesystem::is_empty( analytics ) );
    Request( socket, SERVER_LOAD_NEW_GAME );
    EXPECT_EQ( WORLD_STATE_SUSPENDED, world()->state );
    EXPECT_FALSE( std::filesystem::is_empty( analytics ) ) << "the old game was not saved and quit";
    Deliver();
    EXPECT_EQ( std::vector<int32_t>( { 10 } ), Types() ) << "no stop message before the new game's reset";
    EXPECT_EQ( 0, ConsoleLineCount( socket ) ) << ConsoleSince( socket, 0 );
    EXPECT_EQ( 1, socket->player_entity_type );
}

// What belonged to a body or a game ends with it. A placement lasts only
// while its item stays in the hand; a respawned body starts with empty hands
// and no menu open; a new game or a load starts the hotbar and the hands'
// main actions as a new connection has them, in the same run as after a
// restart.
class GamesLeftovers : public Games {
  protected:
    static int32_t OtherHand( int32_t hand ) { return hand == HAND_LEFT ? HAND_RIGHT : HAND_LEFT; }

    // One server pass with the client's end taking what it sent.
    void Passes( int32_t n ) { client_.Pump( n ); }

    // The typed line, run by the body's next steps.
    void Typed( InteractiveSocket *socket, const char *line ) {
        ASSERT_EQ( "", Type( socket, line ) ) << line;
        Passes( 2 );
    }

    int32_t MainHand( InteractiveSocket *socket ) { return EntityGetMainHand( Body( socket ) ); }
    std::string HandWord( InteractiveSocket *socket, bool main = true ) {
        const int32_t hand = main ? MainHand( socket ) : OtherHand( MainHand( socket ) );
        return hand == HAND_RIGHT ? "right hand" : "left hand";
    }

    // The body takes the entity (a link made as the body's step makes it).
    void Link( InteractiveSocket *socket, const neid_t &item, int32_t type, int32_t key ) {
        ServerGetNeighbourhoodByUcid( &socket->monster_neid.chunk->ucid, server.simulation_thread.neighbourhood );
        server.simulation_thread.center = socket->monster_neid.chunk;
        EXPECT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &socket->monster_neid, &item, type,
                                                     key ) );
    }

    // An entity of the type spawned beside the body and put in its hand.
    neid_t InHand( InteractiveSocket *socket, int32_t type, int32_t hand ) {
        neid_t item = Spawn( socket, type, 1.0f );
        EXPECT_TRUE( NeidIsValid( &item ) );
        Link( socket, item, LINK_HOLD, hand );
        return item;
    }

    // The main hand's item starts being put down.
    void StartPlacement( InteractiveSocket *socket, int32_t type ) {
        InHand( socket, type, MainHand( socket ) );
        Typed( socket, ( "action( " + HandWord( socket ) + ", put down action )" ).c_str() );
        ASSERT_EQ( 0, socket->placement_rotation ) << "the placement did not start";
        ASSERT_EQ( MainHand( socket ), socket->placement_hand );
    }

    // A trigger of the player (the left button: primary) with nothing in
    // front: the refusal it leaves.
    std::string Click( InteractiveSocket *socket, int32_t trigger = ACTION_TRIGGER_PRIMARY ) {
        entity_t *body = Body( socket );
        body->hand_busy_ticks[ 0 ] = 0;
        body->hand_busy_ticks[ 1 ] = 0;
        ServerGetNeighbourhoodByUcid( &socket->monster_neid.chunk->ucid, server.simulation_thread.neighbourhood );
        server.simulation_thread.center = socket->monster_neid.chunk;
        EyelineResult nothing;
        EyelineResultReset( &nothing );
        MString error;
        MStringInit( &error );
        EXPECT_EQ( SUCCESS, doAction( &error, &server.simulation_thread, &socket->monster_neid, &nothing, trigger,
                                      nullptr, nullptr, socket, nullptr ) )
            << ErrorText();
        const std::string text = MStringText( &error );
        MStringDestroy( &error );
        return text;
    }

    void Respawn( InteractiveSocket *socket ) {
        ASSERT_NO_FATAL_FAILURE( Die( socket ) );
        Deliver();
        Request( socket, SERVER_LOAD_RESPAWN );
        Join( socket );
        ASSERT_TRUE( Ready( socket ) );
        Deliver();
    }

    // The body's handle on the entity, as a menu's button names it.
    int32_t HandleOn( InteractiveSocket *socket, const neid_t &entity ) {
        int32_t handle = -1;
        EXPECT_EQ( SUCCESS, InsertEntityHandle( &socket->monster_neid, &entity, &handle ) );
        return handle;
    }

    // The player types possess with the entity selected, as the menus'
    // buttons do; the console lines that reached the client from then on
    // (what the client received before is forgotten).
    std::string Possess( InteractiveSocket *socket, const neid_t &entity ) {
        return Possess( socket, "select_id( " + std::to_string( HandleOn( socket, entity ) ) + " ); possess" );
    }
    std::string Possess( InteractiveSocket *socket, const std::string &line ) {
        client_.Forget();
        EXPECT_EQ( "", Type( socket, line.c_str() ) );
        Passes( 3 );
        Deliver();
        return ConsoleReceived();
    }

    // The server menus that reached the client, as it reads them: the number
    // of controls of each, in order; 0 for the empty definition that closes
    // the menu (its tree, after the message type and the node size, says it
    // has no root).
    std::vector<size_t> MenusReceived() {
        std::vector<size_t> menus;
        for ( const ReceivedMessage &m : client_.Received() ) {
            if ( m.type == SERVER_MESSAGE_SERVER_MENU ) {
                EXPECT_GE( m.bytes.size(), 12u );
                const bool has_root = m.bytes.size() >= 12 && U32( m.bytes, 8 ) != 0;
                menus.push_back( has_root ? ScriptedClient::Menu( m ).size() : 0 );
            }
        }
        return menus;
    }

    // The connection's state of a body and of a game as a new connection
    // starts it.
    static void ExpectStartingHandsAndHotbar( const InteractiveSocket *socket, const std::string &when ) {
        EXPECT_EQ( -1, socket->placement_rotation ) << when;
        EXPECT_EQ( -1, socket->placement_hand ) << when;
        for ( int32_t hand = 0; hand < 2; hand++ ) {
            EXPECT_EQ( "", std::string( MStringText( &socket->hand_spell[ hand ] ) ) ) << when << ", hand " << hand;
            EXPECT_EQ( -1, socket->hand_spell_icon[ hand ] ) << when << ", hand " << hand;
        }
        EXPECT_EQ( 1, socket->custom_action_left ) << when;
        EXPECT_EQ( 1, socket->custom_action_right ) << when;
        EXPECT_EQ( 0, socket->menu_open ) << when;
        EXPECT_EQ( -1, socket->selected_shortcut ) << when;
        for ( int32_t slot = 0; slot < 10; slot++ ) {
            EXPECT_EQ( -1, socket->hotbar[ slot ].type ) << when << ", slot " << slot + 1;
        }
    }
};

TEST_F( GamesLeftovers, APlacementEndsWhenItsItemLeavesTheHand ) {
    InteractiveSocket *socket = Play();
    ASSERT_NE( nullptr, socket );
    const int32_t apple = 3;
    const int32_t backpack = 5;
    struct Row {
        const char *way;
        bool leaves;
        std::function<void()> leave;
    } rows[] = {
        { "dropped", true,
          [ & ] { Typed( socket, ( "action( " + HandWord( socket ) + ", drop action )" ).c_str() ); } },
        { "packed", true,
          [ & ] {
              neid_t pack = Spawn( socket, backpack, 1.0f );
              Link( socket, pack, LINK_WEAR, -1 );
              Typed( socket, ( "action( " + HandWord( socket ) + ", pack action )" ).c_str() );
          } },
        { "eaten", true,
          [ & ] { Typed( socket, ( "action( " + HandWord( socket ) + ", eat held action )" ).c_str() ); } },
        { "swapped by a hotbar selection", true,
          [ & ] {
              const neid_t other = InHand( socket, apple, OtherHand( MainHand( socket ) ) );
              ASSERT_EQ( SUCCESS, InteractiveSocketShortcutDefineItem( socket, 4, &other ) );
              Typed( socket, "shortcut_select( 5 )" );
          } },
    };
    for ( const Row &r : rows ) {
        ASSERT_NO_FATAL_FAILURE( StartPlacement( socket, apple ) ) << r.way;
        const Uuid placed = socket->placement_uuid;
        ASSERT_NO_FATAL_FAILURE( r.leave() ) << r.way;
        const neid_t held = EntityGetHeldInHand( Body( socket ), MainHand( socket ) );
        if ( r.leaves ) {
            ASSERT_FALSE( NeidIsValid( &held ) && UuidIsEqual( &NeidToEcCore( &held )->uuid, &placed ) )
                << r.way << ": the item is still in the hand";
        }
        Passes( 1 );
        EXPECT_EQ( -1, socket->placement_rotation ) << r.way;
        EXPECT_EQ( -1, socket->placement_hand ) << r.way;
        if ( !NeidIsValid( &held ) ) {
            EXPECT_EQ( "nothing to do", Click( socket ) ) << r.way;
        }
        // Whatever the hand holds now is let go for the next row.
        if ( NeidIsValid( &held ) ) {
            Typed( socket, ( "action( " + HandWord( socket ) + ", drop action )" ).c_str() );
        }
    }
}

TEST_F( GamesLeftovers, ARespawnNewGameAndLoadStartTheHandsAfresh ) {
    InteractiveSocket *socket = Play();
    ASSERT_NE( nullptr, socket );
    // Death in the middle of a placement, with a spell in the other hand, a
    // main action and a server menu open; then the respawn.
    ASSERT_NO_FATAL_FAILURE( StartPlacement( socket, 3 ) );
    Typed( socket, ( "prepare_spell( " + HandWord( socket, false ) + ", \"hello\" )" ).c_str() );
    ASSERT_FALSE( MStringIsEmpty( &socket->hand_spell[ OtherHand( MainHand( socket ) ) - 1 ] ) );
    Typed( socket, ( "set_main_action( " + HandWord( socket, false ) + ", dig action )" ).c_str() );
    Typed( socket, "player_menu" );
    ASSERT_EQ( 1, socket->menu_open ) << "no menu open before the death";
    ASSERT_NO_FATAL_FAILURE( Respawn( socket ) );
    ExpectStartingHandsAndHotbar( socket, "after a respawn" );
    EXPECT_EQ( "nothing to do", Click( socket ) );
    const int32_t menus = WaitingCount( socket, 4 );
    EXPECT_EQ( "", Click( socket, ACTION_TRIGGER_SECONDARY ) );
    EXPECT_EQ( menus + 1, WaitingCount( socket, 4 ) ) << "the right button opened no menu after the respawn";

    // A hotbar slot and a main action, then save and stop and a new game.
    const neid_t shovel = InHand( socket, 16, MainHand( socket ) );
    ASSERT_EQ( SUCCESS, InteractiveSocketShortcutDefineItem( socket, 4, &shovel ) );
    Typed( socket, ( "set_main_action( " + HandWord( socket ) + ", dig action )" ).c_str() );
    Typed( socket, ( "prepare_spell( " + HandWord( socket, false ) + ", \"hello\" )" ).c_str() );
    ASSERT_EQ( 1, socket->hotbar[ 4 ].type );
    ASSERT_EQ( SUCCESS, ServerWorldSaveAndQuit() );
    ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
    Deliver();
    Request( socket, SERVER_LOAD_NEW_GAME );
    ExpectStartingHandsAndHotbar( socket, "a new game in the same run" );
    Join( socket );
    ASSERT_TRUE( Ready( socket ) );
    Deliver();
    EXPECT_EQ( "nothing to do", Click( socket ) ) << "the old game's main action";

    // A load in the same run gives what a load after a restart gives: the
    // saved player record holds no hands, so the starting ones.
    Typed( socket, ( "prepare_spell( " + HandWord( socket, false ) + ", \"hello\" )" ).c_str() );
    Typed( socket, ( "set_main_action( " + HandWord( socket ) + ", dig action )" ).c_str() );
    ASSERT_EQ( SUCCESS, ServerWorldSaveAndQuit() );
    ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
    Deliver();
    Request( socket, SERVER_LOAD_SAVED_GAME );
    ExpectStartingHandsAndHotbar( socket, "a load in the same run" );
}

// A menu on the player's screen belongs to the body it was built for: its
// buttons name that body's handles ("select_id( %d ); ..."), which a click
// would run on the next body. A possession, and the release back to the
// first body, close it on the client before the body changes.
TEST_F( GamesLeftovers, APossessionAndItsReleaseCloseTheMenuShown ) {
    InteractiveSocket *socket = Play();
    ASSERT_NE( nullptr, socket );
    const neid_t first = socket->monster_neid;
    const Uuid first_id = Body( socket )->uuid;
    const neid_t wolf = Spawn( socket, ENTITY_TYPE_WOLF, 1.5f );
    ASSERT_TRUE( NeidIsValid( &wolf ) );
    const Uuid wolf_id = NeidToEcCore( &wolf )->uuid;
    struct Row {
        const char *step;
        neid_t to;
        Uuid id;
    } rows[] = {
        { "the possession of the wolf", wolf, wolf_id },
        { "the release back to the first body", first, first_id },
    };
    for ( const Row &r : rows ) {
        Typed( socket, "player_menu" );
        Deliver();
        ASSERT_EQ( 1, socket->menu_open ) << r.step;
        ASSERT_FALSE( MenusReceived().empty() ) << r.step;
        ASSERT_GT( MenusReceived().back(), 0u ) << r.step << ": no menu on the client's screen";
        EXPECT_EQ( "", Possess( socket, r.to ) ) << r.step;
        ASSERT_TRUE( UuidIsEqual( &Body( socket )->uuid, &r.id ) ) << r.step << ": the body did not change";
        EXPECT_EQ( std::vector<size_t>( { 0 } ), MenusReceived() ) << r.step << ": the client's menu was not closed";
        EXPECT_EQ( 0, socket->menu_open ) << r.step;
        client_.Forget();
    }
}

// The body the player already drives is no other body: possessing it hands
// nothing over, and the hands, the path and the main actions stay, as does
// the menu shown.
TEST_F( GamesLeftovers, PossessingTheBodyItDrivesChangesNothing ) {
    InteractiveSocket *socket = Play();
    ASSERT_NE( nullptr, socket );
    const entity_t *body = Body( socket );
    const int32_t main = MainHand( socket );
    const int32_t other = OtherHand( main );
    Typed( socket, ( "prepare_spell( " + HandWord( socket ) + ", \"hello\" )" ).c_str() );
    Typed( socket, ( "set_main_action( " + HandWord( socket, false ) + ", dig action )" ).c_str() );
    Typed( socket, "player_menu" );
    Typed( socket, "select self; push_path( 0 )" );
    Deliver();
    ASSERT_EQ( "hello", std::string( MStringText( &socket->hand_spell[ main - 1 ] ) ) );
    ASSERT_EQ( ACTION_DIG, other == HAND_LEFT ? socket->custom_action_left : socket->custom_action_right );
    ASSERT_EQ( 1, MArraySize( &socket->handle_ids[ 0 ] ) );
    ASSERT_EQ( 1, socket->menu_open );
    EXPECT_EQ( "", Possess( socket, std::string( "select self; possess" ) ) );
    EXPECT_EQ( body, Body( socket ) );
    EXPECT_EQ( "hello", std::string( MStringText( &socket->hand_spell[ main - 1 ] ) ) ) << "the hand's spell went";
    EXPECT_EQ( ACTION_DIG, other == HAND_LEFT ? socket->custom_action_left : socket->custom_action_right )
        << "the main action went";
    EXPECT_EQ( 1, MArraySize( &socket->handle_ids[ 0 ] ) ) << "the path's entry went";
    EXPECT_EQ( 1, socket->menu_open ) << "the menu's mark went";
    EXPECT_EQ( std::vector<size_t>(), MenusReceived() ) << "the client was told of a change";
}

// Two players die and the first asks for the respawn: both join again with
// new bodies, and each starts as a new body does, the second as much as the
// first: its client sent everything afresh, its hands empty, no menu open,
// and its right button opens a menu.
TEST_F( GamesLeftovers, EveryPlayerWhoRespawnsStartsWithEmptyHands ) {
    InteractiveSocket *first = Connect();
    InteractiveSocket *second = Connect();
    ASSERT_TRUE( first != nullptr && second != nullptr );
    ASSERT_EQ( &world()->interactive_sockets[ 0 ], first );
    Request( first, SERVER_LOAD_NEW_GAME );
    for ( InteractiveSocket *socket : { first, second } ) {
        Join( socket );
        ASSERT_TRUE( Ready( socket ) );
    }
    Deliver();
    for ( InteractiveSocket *socket : { first, second } ) {
        Typed( socket, ( "prepare_spell( " + HandWord( socket, false ) + ", \"hello\" )" ).c_str() );
        Typed( socket, ( "set_main_action( " + HandWord( socket ) + ", dig action )" ).c_str() );
        Typed( socket, "player_menu" );
        ASSERT_EQ( 1, socket->menu_open );
    }
    // Both die in the same pass.
    for ( InteractiveSocket *socket : { first, second } ) {
        const neid_t body = socket->monster_neid;
        ASSERT_EQ( SUCCESS, EntityModifyRemoveFlagInteractive( &body, MAKE_NON_INTERACTIVE_ON_DEATH ) );
    }
    ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
    ASSERT_EQ( WORLD_STATE_SUSPENDED, world()->state );
    Deliver();
    for ( InteractiveSocket *socket : { first, second } ) {
        socket->vision.vision_last_sent_tick = 55;
        socket->eye_chunk_flags[ 3 ][ 100 ] = 0;
    }
    Request( first, SERVER_LOAD_RESPAWN );
    for ( InteractiveSocket *socket : { first, second } ) {
        const std::string who = "socket " + std::to_string( InteractiveSocketGetIndex( socket ) );
        EXPECT_EQ( 0, socket->vision.vision_last_sent_tick ) << who;
        ExpectEveryChunkToBeSent( socket, who.c_str() );
    }
    for ( InteractiveSocket *socket : { first, second } ) {
        Join( socket );
        ASSERT_TRUE( Ready( socket ) );
    }
    Deliver();
    for ( InteractiveSocket *socket : { first, second } ) {
        const std::string who = "socket " + std::to_string( InteractiveSocketGetIndex( socket ) );
        ExpectStartingHandsAndHotbar( socket, "after a respawn, " + who );
        EXPECT_EQ( "nothing to do", Click( socket ) ) << who << ": the old body's main action";
        const int32_t menus = WaitingCount( socket, SERVER_MESSAGE_SERVER_MENU );
        EXPECT_EQ( "", Click( socket, ACTION_TRIGGER_SECONDARY ) ) << who;
        EXPECT_EQ( menus + 1, WaitingCount( socket, SERVER_MESSAGE_SERVER_MENU ) )
            << who << ": the right button opened no menu after the respawn";
    }
}

// Whose body casts the possession takes the creature, whichever player's
// pass steps the caster: a second player beside the first is stepped in the
// first one's pass. It takes the wolf; the first player keeps its body.
TEST_F( GamesLeftovers, ASecondPlayerBesideTheFirstPossessesAWolf ) {
    InteractiveSocket *first = Connect();
    InteractiveSocket *second = Connect();
    ASSERT_TRUE( first != nullptr && second != nullptr );
    Request( first, SERVER_LOAD_NEW_GAME );
    for ( InteractiveSocket *socket : { first, second } ) {
        Join( socket );
        ASSERT_TRUE( Ready( socket ) );
    }
    Deliver();
    // Beside: the second body's chunk is the first one's or a neighbour, in
    // the cube the first player's pass steps.
    const ucid_t a = first->monster_neid.chunk->ucid;
    const ucid_t b = second->monster_neid.chunk->ucid;
    ASSERT_LE( std::abs( a.cx - b.cx ) + std::abs( a.cy - b.cy ) + std::abs( a.cz - b.cz ), 1 );
    const Uuid first_id = Body( first )->uuid;
    const neid_t wolf = Spawn( second, ENTITY_TYPE_WOLF, 1.5f );
    ASSERT_TRUE( NeidIsValid( &wolf ) );
    const Uuid wolf_id = NeidToEcCore( &wolf )->uuid;
    EXPECT_EQ( "", Possess( second, wolf ) );
    EXPECT_TRUE( UuidIsEqual( &Body( second )->uuid, &wolf_id ) ) << "the second player did not take the wolf";
    EXPECT_EQ( ENTITY_TYPE_WOLF, Body( second )->type );
    EXPECT_TRUE( UuidIsEqual( &Body( first )->uuid, &first_id ) ) << "the first player lost its body";
    EXPECT_EQ( IS_STATE_PLAYING, first->state );
    EXPECT_EQ( IS_STATE_PLAYING, second->state );
    Passes( 5 );
    EXPECT_TRUE( UcidIsEqual( &second->active_context_p->center_ucid, &second->monster_neid.chunk->ucid ) );
}

TEST_F( Games, AJoinWithASavedBodyCentresOnIt ) {
    InteractiveSocket *socket = Play();
    ASSERT_NE( nullptr, socket );
    // The body walks two chunks east before the game is saved.
    neid_t body = socket->monster_neid;
    const ucid_t spawn = socket->spawn_ucid;
    for ( int32_t step = 1; step <= 2; step++ ) {
        const ucid_t next = { (int16_t)( spawn.cx + step ), spawn.cy, spawn.cz, 0 };
        NeidToEcCore( &body )->position[ 0 ] += 16.0f;  // one chunk east, as the move reckons it
        ASSERT_EQ( SUCCESS, ChunkMoveEntityWrapper( socket, &body, &next ) );
        socket->monster_neid = body;
        ASSERT_EQ( SUCCESS, InteractiveSocketMoveActiveContext( socket, &body, false ) );
    }
    const int32_t index = body.entity_idx;
    ASSERT_EQ( SUCCESS, ServerWorldSaveAndQuit() );
    ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
    const std::vector<uint8_t> saved = SaveFile();
    Deliver();

    struct Row {
        const char *fault;
        int32_t saved_index;  // the body's index the file holds
        bool found;
    } rows[] = {
        { "the saved body was not taken back", index, true },
        { "a body its chunk lacks was taken", 5000, false },
    };
    for ( const Row &r : rows ) {
        std::vector<uint8_t> file = saved;
        MArrayUint8StoreLE( file.data() + 145, (uint32_t)r.saved_index, 4 );
        ASSERT_NO_FATAL_FAILURE( WriteSaveFile( file ) );
        client_.Forget();
        Request( socket, SERVER_LOAD_SAVED_GAME );
        Deliver();
        ASSERT_EQ( std::vector<int32_t>( { 10 } ), Types() ) << r.fault;
        const std::vector<uint8_t> &m = client_.Received()[ 0 ].bytes;
        EXPECT_EQ( 2u, U32( m, 28 ) ) << r.fault << ": the saved body lies two chunks east of the spawn";
        EXPECT_EQ( 0u, U32( m, 32 ) ) << r.fault;
        EXPECT_EQ( 0u, U32( m, 36 ) ) << r.fault;
        const std::string log_before = Log();
        Join( socket );
        EXPECT_EQ( -1, socket->monster_eid.entity_idx ) << r.fault;
        const ucid_t east = { (int16_t)( spawn.cx + 2 ), spawn.cy, spawn.cz, 0 };
        const ucid_t *centre = &socket->active_context_p->center_ucid;
        if ( r.found ) {
            EXPECT_TRUE( UcidIsEqual( &east, centre ) ) << r.fault << ": the join centres on the saved body";
            ASSERT_TRUE( NeidIsValid( &socket->monster_neid ) ) << r.fault;
            EXPECT_TRUE( UcidIsEqual( &east, &socket->monster_neid.chunk->ucid ) ) << r.fault;
            EXPECT_EQ( index, socket->monster_neid.entity_idx ) << r.fault;
            EXPECT_EQ( 1, NeidToEcCore( &socket->monster_neid )->type ) << r.fault;
        } else {
            EXPECT_FALSE( NeidIsValid( &socket->monster_neid ) ) << r.fault;
            EXPECT_TRUE( UcidIsEqual( &spawn, centre ) ) << r.fault << ": the player spawns anew at its spawn";
            EXPECT_NE( std::string::npos, Log().substr( log_before.size() ).find( "is not in the world" ) )
                << r.fault;
        }
        ASSERT_TRUE( Ready( socket ) ) << r.fault;
        EXPECT_TRUE( UcidIsEqual( r.found ? &east : &spawn, &socket->monster_neid.chunk->ucid ) ) << r.fault;
        ASSERT_EQ( SUCCESS, ServerWorldSaveAndQuit() );
        ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
        Deliver();
    }
}

// A game saved while its player slept, loaded again later in the same run:
// the player who wakes is told of the night since the load, not of the one
// the earlier game began. The real-time counter is a stand-in.
namespace {
int64_t stand_in_count = 0;
int64_t StandInCounter() { return stand_in_count; }
}  // namespace

TEST_F( Games, AWakeAfterALoadCountsTheNightFromTheLoad ) {
    ASSERT_GT( performance_frequency, 0.0 ) << "the counter's frequency was not read";
    const int64_t second = (int64_t)performance_frequency;
    sleep_statistics_counter = StandInCounter;
    struct Restore {
        ~Restore() { sleep_statistics_counter = MTimeGetCount; }
    } restore;
    InteractiveSocket *socket = Play();
    ASSERT_NE( nullptr, socket );
    // The player falls asleep at tick 5000, 7 s into the run; the night runs
    // on to tick 8000, and the game is saved.
    world()->tick = 5000;
    stand_in_count = 7 * second;
    EntitySetUnconscious( NeidToEcCore( &socket->monster_neid ) );
    UpdateSleepFastForward();
    ASSERT_TRUE( world()->fast_forward );
    world()->tick = 8000;
    ASSERT_EQ( SUCCESS, ServerWorldSaveAndQuit() );
    ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
    Deliver();
    const std::vector<uint8_t> saved = SaveFile();
    ASSERT_EQ( 1, saved[ 108 ] ) << "saved fast-forwarding";

    // Loaded 100 s into the run; 9600 ticks later, 30 s on, the player wakes.
    stand_in_count = 100 * second;
    Request( socket, SERVER_LOAD_SAVED_GAME );
    Join( socket );
    ASSERT_TRUE( NeidIsValid( &socket->monster_neid ) ) << "the sleeping body was not taken back";
    ASSERT_TRUE( Ready( socket ) );
    entity_t *body = NeidToEcCore( &socket->monster_neid );
    ASSERT_FALSE( body->conscious );
    EXPECT_TRUE( world()->fast_forward ) << "the night goes on after the load";
    world()->tick = 8000 + 9600;
    stand_in_count = 130 * second;
    world()->enable_sleep_statistics = true;
    body->flags |= ENTITY_FLAG_CANNOT_SLEEP;
    const int32_t before = ConsoleLineCount( socket );
    ASSERT_EQ( SUCCESS, EntityMakeAwake( &socket->monster_neid, body, socket ) );
    const std::vector<std::string> lines = ConsoleLines( socket, before );
    ASSERT_EQ( 2u, lines.size() );
    EXPECT_EQ( "Time elapsed: 30.000 second(s). Ticks elapsed: 9600.\nSpeed: 320.0 TPS ( 4.8x ).\n", lines[ 0 ] );
    // Laps: one when the night began, one at the load.
    EXPECT_EQ( 0u, lines[ 1 ].find( "Sliced profile: " ) ) << lines[ 1 ];
    EXPECT_NE( std::string::npos, lines[ 1 ].find( "( 2 calls )\n" ) ) << lines[ 1 ];
}

TEST_F( Games, AVirtualEntityTravelsRelativeToTheSpawnChunk ) {
    InteractiveSocket *socket = Play();
    ASSERT_NE( nullptr, socket );
    const ucid_t spawn = socket->spawn_ucid;
    const ucid_t there = { (int16_t)( spawn.cx + 2 ), spawn.cy, spawn.cz, 0 };
    const vec3_t position = { 1.5f, 2.25f, 3.0f };
    const angle_axis_t orientation = { 90.0f, { 0.0f, 1.0f, 0.0f } };
    MArrayEmpty( &socket->virtual_entities );
    ASSERT_EQ( SUCCESS, InteractiveSocketAppendVirtualEntity( socket, 1, &there, &position, &orientation, 27, 2, 5 ) );
    MArray bytes;
    MArrayInit( &bytes );
    ASSERT_EQ( SUCCESS, MArrayCreate( &bytes, 1, nullptr ) );
    ASSERT_EQ( SUCCESS, InteractiveSocketSerializeVirtualEntities( socket, &bytes ) );
    ASSERT_EQ( 8 + 60, MArraySize( &bytes ) );
    const std::vector<uint8_t> b( (uint8_t *)bytes.elements, (uint8_t *)bytes.elements + 68 );
    MArrayDestroy( &bytes );
    EXPECT_EQ( 1u, U32( b, 0 ) ) << "one element";
    EXPECT_EQ( 60u, U32( b, 4 ) ) << "of 60 bytes";
    const uint32_t words[ 7 ] = { 27, 2, 1, 2, 0, 0, 0 };  // type, variant, kind, chunk 2, 0, 0, level 0
    for ( int32_t i = 0; i < 7; i++ ) {
        EXPECT_EQ( words[ i ], U32( b, 8 + 4 * i ) ) << "offset " << 4 * i;
    }
    EXPECT_EQ( std::vector<uint8_t>( { 0x00, 0x00, 0xC0, 0x3F } ), Bytes( b, 8 + 28, 4 ) ) << "x 1.5";
    EXPECT_EQ( std::vector<uint8_t>( { 0x00, 0x00, 0x10, 0x40 } ), Bytes( b, 8 + 32, 4 ) ) << "y 2.25";
    EXPECT_EQ( std::vector<uint8_t>( { 0x00, 0x00, 0xB4, 0x42 } ), Bytes( b, 8 + 40, 4 ) ) << "angle 90";
    EXPECT_EQ( std::vector<uint8_t>( { 0x00, 0x00, 0x80, 0x3F } ), Bytes( b, 8 + 48, 4 ) ) << "axis y 1";
    EXPECT_EQ( 5u, U32( b, 8 + 56 ) ) << "display state";
}

// --- Spawning and binding -------------------------------------------------------------

TEST_F( Games, ASpawnLandingInTheNeighbourRecentresBeforeTheSpellsAreAppended ) {
    InteractiveSocket *socket = Connect();
    ASSERT_NE( nullptr, socket );
    Request( socket, SERVER_LOAD_NEW_GAME );
    socket->spawn_offset[ 0 ] = 15.5f;  // the first candidate, 2 blocks east, lies in the next chunk
    Join( socket );
    ActiveContext *context = socket->active_context_p;
    const ucid_t spawn = socket->spawn_ucid;
    // Only the chunks of the next column east are simulated: the spawn point
    // itself is refused.
    for ( int32_t i = 0; i < ACTIVE_TOTAL_CUBE_SIZE; i++ ) {
        Chunk3d *chunk = context->chunks[ i ];
        if ( chunk != nullptr ) {
            chunk->simulated_interactive_sockets_mask = chunk->ucid.cx == spawn.cx + 1 ? 1 : 0;
        }
    }
    neid_t body = { nullptr, -1, 0 };
    ASSERT_EQ( SUCCESS, InteractiveSocketSpawnPlayerAtSpawnLocation( socket, &body ) ) << ErrorText();
    ASSERT_TRUE( NeidIsValid( &body ) );
    EXPECT_EQ( spawn.cx + 1, body.chunk->ucid.cx );
    EXPECT_TRUE( UcidIsEqual( &body.chunk->ucid, &context->center_ucid ) ) << "the context follows the body";
    EXPECT_EQ( body.chunk, context->chunks[ ACTIVE_CENTRE_CELL ] );
    // The starting spells are the body's own.
    MString name;
    MStringInit( &name );
    for ( const char *spell : { "hello", "look around", "pull closer" } ) {
        ASSERT_EQ( SUCCESS, MStringCopyChars( &name, spell ) );
        EXPECT_NE( nullptr, SymbolTableFindFunctionSymbol( &NeidToEcCore( &body )->parser.symbol_table, &name ) )
            << spell;
    }
    MStringDestroy( &name );
    EXPECT_EQ( SUCCESS, InteractiveSocketAssignMonster( socket, &body ) );
    world()->state = WORLD_STATE_RUNNING;
}

TEST_F( Games, BindingFlagsTheInventoryAndDropsCommandsTypedBefore ) {
    InteractiveSocket *socket = Connect();
    ASSERT_NE( nullptr, socket );
    Request( socket, SERVER_LOAD_NEW_GAME );
    Join( socket );
    neid_t body = { nullptr, -1, 0 };
    ASSERT_EQ( SUCCESS, InteractiveSocketSpawnPlayerAtSpawnLocation( socket, &body ) ) << ErrorText();
    ASSERT_TRUE( NeidIsValid( &body ) );
    // Worn: a backpack with an apple inside; held: a box; lying beside: an apple.
    auto place = [ & ]( int32_t type ) {
        neid_t neid = { nullptr, -1, 0 };
        int32_t result = SPAWN_RESULT_FAILED;
        EXPECT_EQ( SUCCESS, ActiveContextAddEntityMultiAttempt( type, socket->active_context_p, socket->spawn_offset,
                                                                0.0f, &neid, &result ) );
        EXPECT_EQ( SPAWN_RESULT_OK, result );
        return neid;
    };
    const neid_t backpack = place( 5 );
    const neid_t inside = place( 3 );
    const neid_t held = place( 4 );
    const neid_t beside = place( 3 );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &body, &backpack, LINK_WEAR, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &backpack, &inside, LINK_CONTAIN, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &body, &held, LINK_HOLD, 1 ) );
    MString typed;
    MStringInit( &typed );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &typed, "say( \"typed too early\" )" ) );
    ASSERT_EQ( SUCCESS, InteractiveSocketQueueCommand( socket, &typed ) );
    MStringDestroy( &typed );
    ASSERT_EQ( 1, MArraySize( &socket->command_queue ) );
    NeidToEcCore( &body )->commands.motion = 0x4;
    NeidToEcCore( &body )->commands.e_delta_turn = 12.0f;

    ASSERT_EQ( SUCCESS, InteractiveSocketAssignMonster( socket, &body ) );
    world()->state = WORLD_STATE_RUNNING;
    EXPECT_EQ( IS_STATE_PLAYING, socket->state );
    EXPECT_EQ( 0, MArraySize( &socket->command_queue ) ) << "a command typed before the bind ran";
    struct Row {
        const char *what;
        neid_t neid;
        bool flagged;
    } rows[] = {
        { "the worn backpack", backpack, true },
        { "the apple inside the worn backpack", inside, true },
        { "the held box", held, true },
        { "the apple lying beside", beside, false },
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.flagged, ( NeidToEcCore( &r.neid )->flags & ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE ) != 0 )
            << r.what;
    }
    const entity_commands_t *commands = &NeidToEcCore( &body )->commands;
    EXPECT_EQ( 0, commands->motion ) << "a walker's motion before the bind stayed";
    EXPECT_EQ( 0.0f, commands->e_delta_turn );
}

TEST_F( Games, BindingABodyThatDoesNotWalkKeepsItsMotion ) {
    InteractiveSocket *socket = Play();
    ASSERT_NE( nullptr, socket );
    ASSERT_TRUE( NeidToEcCore( &socket->monster_neid )->flags & ENTITY_FLAG_ACTOR_WALK ) << "a human walks";
    // A second player takes a body that does not walk (a box).
    InteractiveSocket *other = Connect();
    ASSERT_NE( nullptr, other );
    const neid_t box = Spawn( socket, 4 );
    ASSERT_TRUE( NeidIsValid( &box ) );
    entity_t *entity = NeidToEcCore( &box );
    ASSERT_FALSE( entity->flags & ENTITY_FLAG_ACTOR_WALK );
    entity->commands.motion = 0x4;
    entity->commands.e_delta_turn = 3.0f;
    entity->commands.speed_mode = 1;
    other->state = IS_STATE_JOINING;
    ASSERT_EQ( SUCCESS, InteractiveSocketAssignMonster( other, &box ) );
    EXPECT_EQ( 0x4, entity->commands.motion );
    EXPECT_EQ( 3.0f, entity->commands.e_delta_turn );
    EXPECT_EQ( 1, entity->commands.speed_mode );
    ASSERT_EQ( SUCCESS, EntityModifyRemoveFlagInteractive( &box, MAKE_NON_INTERACTIVE_ON_EXIT ) );
    other->state = IS_STATE_CONNECTED;
}

TEST_F( Games, NoRoomAtTheSpawnSaysSoAndEndsTheGame ) {
    InteractiveSocket *socket = Connect();
    ASSERT_NE( nullptr, socket );
    Request( socket, SERVER_LOAD_NEW_GAME );
    Join( socket );
    Deliver();
    client_.Forget();
    for ( int32_t i = 0; i < ACTIVE_TOTAL_CUBE_SIZE; i++ ) {
        if ( socket->active_context_p->chunks[ i ] != nullptr ) {
            socket->active_context_p->chunks[ i ]->simulated_interactive_sockets_mask = 0;
        }
    }
    EXPECT_FALSE( Ready( socket ) );
    EXPECT_EQ( "Could not place the player.\n", ConsoleSince( socket, 0 ) );
    EXPECT_EQ( WORLD_STATE_SAVING, world()->state ) << "the game was not saved and quit";
    EXPECT_EQ( IS_STATE_CONNECTED, socket->state );
    Deliver();
    EXPECT_EQ( std::vector<int32_t>( { 11 } ), Types() );
    Pass();
    EXPECT_EQ( WORLD_STATE_NONE, world()->state );
}

// The game's data with starting spells that do not compile.
class GamesWithBrokenStartingSpells : public Games {
  protected:
    std::string DataRoot() override {
        data_.MakeReal( "scripts" );
        data_.Write( "scripts/sample-own.sigil", "script broken()( \"\", \"\" )\n{\n    no such thing;\n}\n" );
        return data_.Root();
    }

  private:
    AlteredData data_;
};

TEST_F( GamesWithBrokenStartingSpells, ThePlayerReadsTheCompilersMessageAndTheGameEnds ) {
    InteractiveSocket *socket = Connect();
    ASSERT_NE( nullptr, socket );
    Request( socket, SERVER_LOAD_NEW_GAME );
    Join( socket );
    Deliver();
    client_.Forget();
    ActiveContext *context = socket->active_context_p;
    EXPECT_FALSE( Ready( socket ) );
    const std::string shown = ConsoleSince( socket, 0 );
    EXPECT_NE( std::string::npos, shown.find( "unknown script 'no such thing'" ) ) << shown;
    ASSERT_GE( shown.size(), 2u );
    EXPECT_EQ( ".\n", shown.substr( shown.size() - 2 ) ) << shown;
    EXPECT_EQ( WORLD_STATE_SAVING, world()->state );
    Deliver();
    EXPECT_EQ( std::vector<int32_t>( { 11 } ), Types() );
    for ( int32_t i = 0; i < ACTIVE_CONTEXT_CELLS; i++ ) {
        ASSERT_EQ( nullptr, context->chunks[ i ] ) << "the joining player's context still holds cell " << i;
    }
}
