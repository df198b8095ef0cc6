// The simulation pass as the main loop runs it (the clock, then WorldSimulate)
// in a new game's generated world around the first spawn point (2038, 2038),
// with its trees, grass, stones and animals.
//
// One player: ticks per second; the goal is sixty times real time, 4,000 (a
// tick is 15 ms). Four players apart from each other, with 100 humans around them
// whose script threads the main procedure started: the 99th percentile of
// the pass time; the goal is 2 ms. There is no outside anchor for a pass of
// our world: each figure is reported with its goal and the ratio to it.
//
// The same four players and 100 humans, each also running a spell of about
// 100 instructions every tick (its own position and yaw, a counting loop, its
// children listed through a filter and a sort, the first kept): the 99th
// percentile of the pass time against the same 2 ms, and the mean against
// 1 ms.
//
// Where the time goes: the entity records that the collision walks read per
// pass, and a hash of the state of every entity of the four players' cubes
// (type, variant, flags, position, orientation, speed, body position, chunk
// and list order) after the timed passes. The same tick-spell case runs a
// second time with the grid of resting bodies switched off (every question
// walks the whole lists, as before the grid): its records per pass and its
// hash stand beside the grid's, and the hashes must be equal (the grid
// changes no answer, order or push); a difference is reported as an error.
//
// Hostile play: two players side by side who type the hostile-spell
// generator's spells (tests/hostile_spell.h) as the hostile-play test does,
// a new one every few passes, each stopped and deleted after its lifetime.
// The 99th percentile of the pass time against the tick-spell case's,
// measured in the same run (measured first when that case was filtered out):
// the goal is at most twice it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_mutex_array.h"
#include "cs_network.h"
#include "cs_ms_edit.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_vm_base.h"
#include "s_ai.h"
#include "s_chunk_is_specific.h"
#include "s_entity_index.h"
#include "s_entity_scripting.h"
#include "s_entity_server_model.h"
#include "s_game_saver.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_collision.h"
#include "s_vm_thread_context_sentient.h"
#include "s_world_generation.h"

#include "bench_support.h"
#include "../tests/hostile_spell.h"

namespace {

// Each chunk of the playing players' cubes once, in the cubes' order.
template <typename Visit> void ForEachPlayersChunk( Visit visit ) {
    World *world = &server.world;
    std::vector<const Chunk3d *> seen;
    for ( int32_t s = 0; s < INTERACTIVE_SOCKET_QTY; s++ ) {
        const InteractiveSocket *socket = &world->interactive_sockets[ s ];
        if ( socket->state != IS_STATE_PLAYING || socket->active_context_p == nullptr ) {
            continue;
        }
        for ( Chunk3d *chunk : socket->active_context_p->chunks ) {
            if ( chunk == nullptr || std::find( seen.begin(), seen.end(), chunk ) != seen.end() ) {
                continue;
            }
            seen.push_back( chunk );
            visit( chunk );
        }
    }
}

constexpr double kGoalTicksPerSecond = 4000.0;
constexpr double kGoalP99Milliseconds = 2.0;
constexpr double kGoalMeanMilliseconds = 1.0;
constexpr int32_t kScriptedEntities = 100;
constexpr int32_t kWarmUpPasses = 128;

// About 100 instructions a run: 5 locals, 4 getters after "select self" and
// "get position", 28 rounds of 3 in the loop, then (the getters leave a
// position selected, and only an entity has children) "select self" again, a
// filter, a sort, the list, the first kept and the wait that ends the tick's
// run.
constexpr const char *kTickSpell = R"(script bench tick spell()
{
    x : float = 0.0;
    y : float = 0.0;
    z : float = 0.0;
    w : float = 0.0;
    n : number = 0;
    select self;
    get position;
    get x( x );
    get y( y );
    get z( z );
    get yaw( w );
  count >
    increase number( n );
    is less than number( n, 28 );
    if true go to label( count );
    select self;
    filter alive( keep matching );
    sort( by distance, small first );
    list children;
    selection keep first( 1 );
    wait ticks( 1 );
}
)";

// A world with a new game in a games folder of its own (several benchmark
// programs may run at once), its players standing at the columns given.
class BenchGame : public BenchPlayingGame {
  public:
    bool Start( const std::vector<std::pair<int32_t, int32_t>> &spawns ) {
        return BenchPlayingGame::Start( spawns, "simulation" );
    }

    // Humans with their main procedure's threads, spread over a grid above
    // each player's chunk; they fall, land and stand.
    bool AddScriptedEntities( int32_t count ) {
        World *world = &server.world;
        int32_t players = 0;
        while ( players < INTERACTIVE_SOCKET_QTY && world->interactive_sockets[ players ].state == IS_STATE_PLAYING ) {
            players++;
        }
        for ( int32_t k = 0; k < count; k++ ) {
            const neid_t player = world->interactive_sockets[ k % players ].monster_neid;
            const entity_t *m = NeidToEcCore( &player );
            const int32_t slot = k / players;
            const float at[ 3 ] = { 1.5f + 3.0f * (float)( slot % 5 ), m->position[ 1 ] + 3.0f,
                                    1.5f + 3.0f * (float)( slot / 5 % 5 ) };
            const float still[ 3 ] = { 0.0f, 0.0f, 0.0f };
            const float upright[ 4 ] = { 0.0f, 0.0f, 1.0f, 0.0f };
            neid_t neid = { nullptr, -1, 0 };
            int32_t result = -1;
            if ( ChunkAddEntity( false, false, ENTITY_TYPE_HUMAN, 0, player.chunk, at, upright, still, &neid,
                                 &result ) != SUCCESS ) {
                return false;
            }
            if ( result == SPAWN_RESULT_OK ) {
                added_++;
            }
        }
        return true;
    }

    int32_t Added() const { return added_; }

    // The humans added so far (not the players' bodies), where they stand now
    // (they move between the lists as they fall and come to rest, so the
    // references are found again).
    static std::vector<neid_t> Humans() {
        std::vector<neid_t> found;
        ForEachPlayersChunk( [&]( Chunk3d *chunk ) {
            MArray *lists[ 2 ] = { &chunk->persistent.volatile_entities, &chunk->persistent.stable_entities };
            for ( int32_t list = 0; list < 2; list++ ) {
                for ( int32_t i = 0; i < MArraySize( lists[ list ] ); i++ ) {
                    const entity_t *e = MARRAY_AT( lists[ list ], entity_t *, i );
                    if ( e->type == ENTITY_TYPE_HUMAN && ( e->flags & ENTITY_FLAG_INTERACTIVE ) == 0 ) {
                        found.push_back( { chunk, i, (uint8_t)( list == 0 ? NEID_LIST_VOLATILE : NEID_LIST_STABLE ) } );
                    }
                }
            }
        } );
        return found;
    }

  private:
    int32_t added_ = 0;
};

void OnePlayer( benchmark::State &state, bool grid ) {
    struct GridSwitch {
        explicit GridSwitch( bool on ) { entity_index_enabled = on; }
        ~GridSwitch() { entity_index_enabled = true; }
    } grid_switch( grid );
    BenchGame game;
    if ( !game.Start( { { SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z } } ) ) {
        state.SkipWithError( "the game could not start" );
        return;
    }
    for ( int32_t i = 0; i < kWarmUpPasses; i++ ) {
        if ( !BenchGame::Pass() ) {
            state.SkipWithError( "a warm-up pass failed" );
            return;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const int64_t records_before = entity_index_records_read;
    const int64_t built_before = collision_body_envelopes_built;
    const int64_t pairs_before = collision_body_pairs_tested;
    const int64_t shadowed_before = collision_body_pairs_shadowed;
    int64_t passes = 0;
    for ( auto _ : state ) {
        if ( !BenchGame::Pass() ) {
            state.SkipWithError( "a pass failed" );
            return;
        }
        passes++;
    }
    const double rate = (double)passes / Seconds( start );
    state.counters[ "entity_records_per_pass" ] =
        passes > 0 ? (double)( entity_index_records_read - records_before ) / (double)passes : 0.0;
    // The pairs of bodies that reached the full test, how many the
    // shadows settled before it, and the body envelopes built meanwhile.
    if ( passes > 0 ) {
        state.counters[ "body_pairs_per_pass" ] = (double)( collision_body_pairs_tested - pairs_before ) / (double)passes;
        state.counters[ "body_pairs_shadowed_per_pass" ] =
            (double)( collision_body_pairs_shadowed - shadowed_before ) / (double)passes;
        state.counters[ "body_envelopes_built_per_pass" ] =
            (double)( collision_body_envelopes_built - built_before ) / (double)passes;
    }
    state.counters[ "ticks_per_second" ] = rate;
    state.counters[ "goal_ticks_per_second" ] = kGoalTicksPerSecond;
    state.counters[ "ratio_to_goal" ] = rate / kGoalTicksPerSecond;
    const ActiveContext *context = server.world.interactive_sockets[ 0 ].active_context_p;
    // What a pass steps: every moving body, one resting body in 64.
    double volatile_entities = 0.0;
    double stable_entities = 0.0;
    for ( int32_t k = 1; k <= 7; k++ ) {
        for ( int32_t j = 1; j <= 7; j++ ) {
            for ( int32_t i = 1; i <= 7; i++ ) {
                const Chunk3d *chunk = context->chunks[ i + 9 * j + 81 * k ];
                if ( chunk != nullptr ) {
                    volatile_entities += (double)MArraySize( &chunk->persistent.volatile_entities );
                    stable_entities += (double)MArraySize( &chunk->persistent.stable_entities );
                }
            }
        }
    }
    state.counters[ "moving_entities" ] = volatile_entities;
    state.counters[ "resting_entities" ] = stable_entities;
}
void BM_WorldSimulateOnePlayer( benchmark::State &state ) { OnePlayer( state, true ); }
BENCHMARK( BM_WorldSimulateOnePlayer )->Unit( benchmark::kMicrosecond )->MinTime( 3.0 );
// A fixed count of passes, for counting instructions (a profiler's run).
BENCHMARK( BM_WorldSimulateOnePlayer )->Name( "BM_WorldSimulateOnePlayerCounted" )->Iterations( 300 );
// The same walking the whole lists: the figures before the grid.
void BM_WorldSimulateOnePlayerWholeWalk( benchmark::State &state ) { OnePlayer( state, false ); }
BENCHMARK( BM_WorldSimulateOnePlayerWholeWalk )->Unit( benchmark::kMicrosecond )->MinTime( 3.0 );

void BM_WorldSimulateFourPlayersScripted( benchmark::State &state ) {
    BenchGame game;
    // Far enough apart (8 chunks and more) that the four cubes do not overlap.
    if ( !game.Start( { { 2038, 2038 }, { 2038 + 160, 2038 }, { 2038, 2038 + 160 }, { 2038 + 160, 2038 + 160 } } ) ||
         !game.AddScriptedEntities( kScriptedEntities ) ) {
        state.SkipWithError( "the game could not start" );
        return;
    }
    for ( int32_t i = 0; i < kWarmUpPasses; i++ ) {
        if ( !BenchGame::Pass() ) {
            state.SkipWithError( "a warm-up pass failed" );
            return;
        }
    }
    std::vector<double> milliseconds;
    for ( auto _ : state ) {
        const auto start = std::chrono::steady_clock::now();
        if ( !BenchGame::Pass() ) {
            state.SkipWithError( "a pass failed" );
            return;
        }
        milliseconds.push_back( Seconds( start ) * 1000.0 );
    }
    std::sort( milliseconds.begin(), milliseconds.end() );
    const double p99 = milliseconds.empty() ? 0.0 : milliseconds[ ( milliseconds.size() * 99 ) / 100 ];
    state.counters[ "p99_ms" ] = p99;
    state.counters[ "median_ms" ] = Median( milliseconds );
    state.counters[ "goal_p99_ms" ] = kGoalP99Milliseconds;
    state.counters[ "ratio_to_goal" ] = p99 / kGoalP99Milliseconds;
    state.counters[ "scripted_entities" ] = (double)game.Added();
}
BENCHMARK( BM_WorldSimulateFourPlayersScripted )->Unit( benchmark::kMicrosecond )->Iterations( 4000 );

// Compiles the spell into each human's own parser and starts it beside the
// human's main procedure, relaunched at each return as a main procedure is.
// The refusal or compile error, empty when every human runs it.
std::string StartTickSpell( const std::vector<neid_t> &humans ) {
    MString text;
    MString error;
    MString name;
    MStringInit( &text );
    MStringInit( &error );
    MStringInit( &name );
    std::string problem;
    if ( MStringCopyChars( &text, kTickSpell ) != SUCCESS || MStringCopyChars( &name, "bench tick spell" ) != SUCCESS ) {
        problem = "out of memory";
    }
    for ( const neid_t &human : humans ) {
        if ( !problem.empty() ) {
            break;
        }
        if ( EntityModifyAppendScriptMultiline( &human, &text, &error ) != SUCCESS || !MStringIsEmpty( &error ) ) {
            problem = "the spell did not compile: " + std::string( MStringText( &error ) );
            break;
        }
        const symbol_t *spell = SymbolTableFindDefinition( &NeidToEcCore( &human )->parser.symbol_table, &name,
                                                           SYMBOL_TYPE_FUNCTION, GLOBAL_SCOPE_IP );
        if ( spell == nullptr ) {
            problem = "the compiled spell has no definition";
            break;
        }
        if ( EntityStartThread( &human, spell->resolving_value | ADDR_OBJECT_SPACE, ACTION_ON_RETURN_RELAUNCH, -1, 0,
                                &error, nullptr ) != SUCCESS ||
             !MStringIsEmpty( &error ) ) {
            problem = "the spell did not start: " + std::string( MStringText( &error ) );
        }
    }
    MStringDestroy( &text );
    MStringDestroy( &error );
    MStringDestroy( &name );
    return problem;
}

// The first script error any human's thread met (a relaunch keeps the last
// error text), and the number of threads seen.
std::string ThreadErrors( const std::vector<neid_t> &humans, int32_t *threads ) {
    *threads = 0;
    for ( const neid_t &human : humans ) {
        const entity_t *e = NeidToEcCore( &human );
        for ( int32_t i = 0; i < MArraySize( &e->thread_pointers ); i++ ) {
            const vm_thread_context_sentient_t *t =
                MARRAY_AT( &e->thread_pointers, vm_thread_context_sentient_t *, i );
            ( *threads )++;
            if ( !MStringIsEmpty( &t->base.last_error_message ) ) {
                return MStringText( &t->base.last_error_message );
            }
        }
    }
    return "";
}

// FNV-1a over the bytes given, carried on from hash.
uint64_t HashBytes( uint64_t hash, const void *bytes, size_t count ) {
    const uint8_t *b = (const uint8_t *)bytes;
    for ( size_t i = 0; i < count; i++ ) {
        hash = ( hash ^ b[ i ] ) * 1099511628211ull;
    }
    return hash;
}

// The state of every entity of the players' cubes, chunk by chunk in the
// cubes' order (each chunk once), each list in its order; the number of
// entities hashed.
uint64_t WorldStateHash( int64_t *entities ) {
    uint64_t hash = 14695981039346656037ull;
    *entities = 0;
    ForEachPlayersChunk( [&]( Chunk3d *chunk ) {
        hash = HashBytes( hash, &chunk->ucid, sizeof( chunk->ucid ) );
        const MArray *lists[ 2 ] = { &chunk->persistent.volatile_entities, &chunk->persistent.stable_entities };
        for ( int32_t list = 0; list < 2; list++ ) {
            const int32_t count = MArraySize( lists[ list ] );
            hash = HashBytes( hash, &count, sizeof( count ) );
            for ( int32_t i = 0; i < count; i++ ) {
                const entity_t *e = MARRAY_AT( lists[ list ], entity_t *, i );
                hash = HashBytes( hash, &e->type, sizeof( e->type ) );
                hash = HashBytes( hash, &e->model_variant, sizeof( e->model_variant ) );
                hash = HashBytes( hash, &e->flags, sizeof( e->flags ) );
                hash = HashBytes( hash, e->position, sizeof( e->position ) );
                hash = HashBytes( hash, e->orientation, sizeof( e->orientation ) );
                hash = HashBytes( hash, e->speed, sizeof( e->speed ) );
                hash = HashBytes( hash, &e->body_position, sizeof( e->body_position ) );
                ( *entities )++;
            }
        }
    } );
    return hash;
}

// The hash of the last tick-spell case run with the grid and without it (0
// until each ran).
uint64_t state_hash_with_grid = 0;
uint64_t state_hash_whole_walk = 0;

// The tick-spell case's pass p99 of this run (0 until it ran), the anchor of
// the hostile case.
double tick_spell_p99_ms = 0.0;

// The 99th percentile of the samples (sorted here), 0 for none.
double P99( std::vector<double> samples ) {
    if ( samples.empty() ) {
        return 0.0;
    }
    std::sort( samples.begin(), samples.end() );
    return samples[ ( samples.size() * 99 ) / 100 ];
}

// The tick-spell case: four players, 100 humans each running the tick spell
// beside its main procedure. Passes timed one by one into milliseconds
// (before them the warm-up); the first problem met, empty when none.
std::string TickSpellPasses( BenchGame &game, int64_t passes, std::vector<double> *milliseconds ) {
    if ( !game.Start( { { 2038, 2038 }, { 2038 + 160, 2038 }, { 2038, 2038 + 160 }, { 2038 + 160, 2038 + 160 } } ) ||
         !game.AddScriptedEntities( kScriptedEntities ) ) {
        return "the game could not start";
    }
    const std::string refused = StartTickSpell( BenchGame::Humans() );
    if ( !refused.empty() ) {
        return refused;
    }
    for ( int32_t i = 0; i < kWarmUpPasses; i++ ) {
        if ( !BenchGame::Pass() ) {
            return "a warm-up pass failed";
        }
    }
    for ( int64_t i = 0; i < passes; i++ ) {
        const auto start = std::chrono::steady_clock::now();
        if ( !BenchGame::Pass() ) {
            return "a pass failed";
        }
        milliseconds->push_back( Seconds( start ) * 1000.0 );
    }
    return "";
}

void FourPlayersTickSpell( benchmark::State &state, bool grid ) {
    // The grid is switched on again however the case ends.
    struct GridSwitch {
        explicit GridSwitch( bool on ) { entity_index_enabled = on; }
        ~GridSwitch() { entity_index_enabled = true; }
    } grid_switch( grid );
    BenchGame game;
    std::vector<double> milliseconds;
    const std::string problem = TickSpellPasses( game, 0, &milliseconds );
    if ( !problem.empty() ) {
        state.SkipWithError( problem.c_str() );
        return;
    }
    // A spell stopped by a script error would leave little to measure.
    int32_t threads = 0;
    const std::string failed = ThreadErrors( BenchGame::Humans(), &threads );
    if ( !failed.empty() ) {
        state.SkipWithError( ( "the spell met a script error: " + failed ).c_str() );
        return;
    }
    const int64_t records_before = entity_index_records_read;
    for ( auto _ : state ) {
        const auto start = std::chrono::steady_clock::now();
        if ( !BenchGame::Pass() ) {
            state.SkipWithError( "a pass failed" );
            return;
        }
        milliseconds.push_back( Seconds( start ) * 1000.0 );
    }
    const double p99 = P99( milliseconds );
    const double records = (double)( entity_index_records_read - records_before );
    int64_t hashed = 0;
    const uint64_t hash = WorldStateHash( &hashed );
    // A human at rest steps (and runs its threads) once in 64 passes, as any
    // resting body does: how many humans stepped, hence ran the spell, is
    // counted over 64 more passes, untimed (the walk would disturb the timed
    // passes' caches).
    double stepped = 0.0;
    double moving = 0.0;
    for ( int32_t i = 0; i < 64; i++ ) {
        if ( !BenchGame::Pass() ) {
            state.SkipWithError( "a pass failed" );
            return;
        }
        for ( const neid_t &human : BenchGame::Humans() ) {
            stepped += NeidToEcCore( &human )->last_simulation_tick == server.world.tick ? 1.0 : 0.0;
            moving += human.list == NEID_LIST_VOLATILE ? 1.0 : 0.0;
        }
    }
    state.counters[ "spell_runs_per_pass" ] = stepped / 64.0;
    state.counters[ "moving_humans" ] = moving / 64.0;
    double sum = 0.0;
    for ( const double ms : milliseconds ) {
        sum += ms;
    }
    if ( grid ) {
        tick_spell_p99_ms = p99;
    }
    state.counters[ "entity_records_per_pass" ] = milliseconds.empty() ? 0.0 : records / (double)milliseconds.size();
    state.counters[ "hashed_entities" ] = (double)hashed;
    state.counters[ "passes" ] = (double)( kWarmUpPasses + (int64_t)milliseconds.size() );
    ( grid ? state_hash_with_grid : state_hash_whole_walk ) = hash;
    char label[ 64 ];
    snprintf( label, sizeof( label ), "state_hash=%016llx", (unsigned long long)hash );
    state.SetLabel( label );
    state.counters[ "p99_ms" ] = p99;
    state.counters[ "mean_ms" ] = milliseconds.empty() ? 0.0 : sum / (double)milliseconds.size();
    state.counters[ "goal_mean_ms" ] = kGoalMeanMilliseconds;
    state.counters[ "median_ms" ] = Median( milliseconds );
    state.counters[ "goal_p99_ms" ] = kGoalP99Milliseconds;
    state.counters[ "ratio_to_goal" ] = p99 / kGoalP99Milliseconds;
    state.counters[ "scripted_entities" ] = (double)game.Added();
    state.counters[ "threads" ] = (double)threads;
    const std::string still = ThreadErrors( BenchGame::Humans(), &threads );
    if ( !still.empty() ) {
        state.SkipWithError( ( "the spell met a script error: " + still ).c_str() );
    }
}
void BM_WorldSimulateFourPlayersTickSpell( benchmark::State &state ) { FourPlayersTickSpell( state, true ); }
BENCHMARK( BM_WorldSimulateFourPlayersTickSpell )->Unit( benchmark::kMicrosecond )->Iterations( 4000 );

// The same case walking the whole lists: the figures before the grid, and
// its hash against the grid's.
void BM_WorldSimulateFourPlayersTickSpellWholeWalk( benchmark::State &state ) {
    FourPlayersTickSpell( state, false );
    if ( state_hash_with_grid != 0 && state_hash_whole_walk != state_hash_with_grid ) {
        state.SkipWithError( "the state hash differs from the grid's: the grid changed an answer" );
    }
}
BENCHMARK( BM_WorldSimulateFourPlayersTickSpellWholeWalk )->Unit( benchmark::kMicrosecond )->Iterations( 4000 );

// --- Hostile play ----------------------------------------------------------------------------

constexpr int64_t kTimedPasses = 4000;
constexpr double kGoalRatioToTickSpell = 2.0;
// As the hostile-play test types: a new spell every 4 passes per player, of
// about 24 calls, stopped and deleted after 48 passes.
constexpr int32_t kTypingInterval = 4;
constexpr int32_t kSpellLifetime = 48;
constexpr int32_t kCallsPerSpell = 24;

// A client end on the server's memory transport: it receives what the
// server sent and acknowledges it, so that the server's long transmissions
// end as a connected client's do.
class BenchClientEnd {
  public:
    bool Connect() {
        NetworkInit( &client_ );
        if ( NetworkCreate( &client_, nullptr, Receive, NETWORK_ROLE_CLIENT, MUTEX_CLIENT_TRANSPORT_RING ) !=
             SUCCESS ) {
            return false;
        }
        made_ = true;
        NetworksConnect( &server.nc, &client_ );
        return true;
    }
    // The server's packets out, the client's frame, the acknowledgements in.
    bool Exchange() {
        SendPackets( &server.nc );
        client_.current_tick++;
        if ( ReceivePackets( &client_ ) != SUCCESS ) {
            return false;
        }
        SendPackets( &client_ );
        server.nc.current_tick++;
        return ReceivePackets( &server.nc ) == SUCCESS;
    }
    ~BenchClientEnd() {
        if ( made_ ) {
            server.nc.transport.peer = nullptr;
            NetworkDestroy( &client_ );
        }
    }

  private:
    static int32_t Receive( const uint8_t *payload, int32_t size ) { return SUCCESS; }
    network_connection_t client_;
    bool made_ = false;
};

struct HostileTypist {
    int32_t socket_index;
    int32_t x, z;  // its spawn column
    HostileChooser choose;
    std::vector<std::pair<int32_t, int64_t>> spells;  // object-space address, pass typed at
    int32_t made = 0;
    int64_t typed = 0;
};

// The player's body died: it joins again at its column, as a player joins.
bool HostileRejoin( InteractiveSocket *socket, int32_t x, int32_t z ) {
    InteractiveSocketClearOldActiveContext( socket, nullptr );
    socket->monster_neid = { nullptr, -1, 0 };
    socket->state = IS_STATE_CONNECTED;
    neid_t neid = { nullptr, -1, 0 };
    if ( InteractiveSocketAssignOriginalSpawnPosition( socket, x, z ) != SUCCESS ) {
        return false;
    }
    socket->state = IS_STATE_JOINING;
    return InteractiveSocketPrepareActiveContextInitial( socket ) == SUCCESS &&
           InteractiveSocketSpawnPlayerAtSpawnLocation( socket, &neid ) == SUCCESS &&
           InteractiveSocketAssignMonster( socket, &neid ) == SUCCESS;
}

// What a typist does before pass `pass`: stops and deletes its spells past
// their lifetime, and on its turn appends a new spell as the spell editor
// does and types its name (the pass takes the typed line). False on a
// failure of the game's own.
bool HostileType( HostileTypist *t, int64_t pass ) {
    InteractiveSocket *socket = &server.world.interactive_sockets[ t->socket_index ];
    if ( socket->state != IS_STATE_PLAYING ) {
        t->spells.clear();
        return HostileRejoin( socket, t->x, t->z );
    }
    const neid_t body = socket->monster_neid;
    for ( size_t i = 0; i < t->spells.size(); ) {
        if ( pass - t->spells[ i ].second < kSpellLifetime ) {
            i++;
            continue;
        }
        MString problem;
        MStringInit( &problem );
        const bool removed =
            EntityAbortThreadsUnderIp( &body, t->spells[ i ].first ) == SUCCESS &&
            ParserRemoveSymbol( EntityScriptsCommonParser(), &NeidToEcCore( &body )->parser,
                                ADDR_INDEX( t->spells[ i ].first ), &problem ) == SUCCESS;
        MStringDestroy( &problem );
        if ( !removed ) {
            return false;
        }
        t->spells.erase( t->spells.begin() + (ptrdiff_t)i );
    }
    if ( pass % kTypingInterval != 0 ) {
        return true;
    }
    std::string name = "hostile";
    for ( int32_t n = t->made++;; n /= 26 ) {
        name += (char)( 'a' + n % 26 );
        if ( n < 26 ) {
            break;
        }
    }
    const std::string spell = HostileSpell( EntityScriptsInstructionSet(), t->choose, name, kCallsPerSpell );
    MString text;
    MString error;
    MStringInit( &text );
    MStringInit( &error );
    bool ok = MStringCopyChars( &text, spell.c_str() ) == SUCCESS &&
              EntityModifyAppendScriptMultiline( &body, &text, &error ) == SUCCESS;
    if ( ok && MStringIsEmpty( &error ) ) {
        const symbol_t *defined = NULL;
        ok = MStringCopyChars( &text, name.c_str() ) == SUCCESS;
        if ( ok ) {
            defined = SymbolTableFindDefinition( &NeidToEcCore( &body )->parser.symbol_table, &text,
                                                 SYMBOL_TYPE_FUNCTION, GLOBAL_SCOPE_IP );
        }
        if ( defined != NULL ) {
            t->spells.push_back( { defined->resolving_value | ADDR_OBJECT_SPACE, pass } );
            ok = InteractiveSocketQueueCommand( socket, &text ) == SUCCESS;
            t->typed++;
        }
    }
    MStringDestroy( &text );
    MStringDestroy( &error );
    return ok;
}

void BM_WorldSimulateTwoPlayersTypingHostileSpells( benchmark::State &state ) {
    // The anchor first, when its own case did not run before in this run.
    if ( tick_spell_p99_ms == 0.0 ) {
        BenchGame anchor;
        std::vector<double> milliseconds;
        const std::string problem = TickSpellPasses( anchor, kTimedPasses, &milliseconds );
        if ( !problem.empty() ) {
            state.SkipWithError( ( "the tick-spell anchor: " + problem ).c_str() );
            return;
        }
        tick_spell_p99_ms = P99( milliseconds );
    }
    // A typed command's one-shot script leaves with its thread, as the
    // application's start-up arranges.
    VmSetScriptRemover( ParserRemoveSymbol );
    BenchGame game;
    if ( !game.Start( { { 2038, 2038 }, { 2038 + 20, 2038 + 12 } } ) ) {
        state.SkipWithError( "the game could not start" );
        return;
    }
    // The players' client end takes what the spells send and acknowledges
    // it between passes (untimed, as the tick-spell case sends nothing).
    BenchClientEnd client;
    if ( !client.Connect() ) {
        state.SkipWithError( "the client end could not be made" );
        return;
    }
    std::vector<HostileTypist> typists = { { 0, 2038, 2038, HostileChooser( 86 ), {} },
                                           { 1, 2038 + 20, 2038 + 12, HostileChooser( 87 ), {} } };
    int64_t pass = 0;
    for ( ; pass < kWarmUpPasses; pass++ ) {
        for ( HostileTypist &t : typists ) {
            if ( !HostileType( &t, pass ) ) {
                state.SkipWithError( "typing failed" );
                return;
            }
        }
        if ( !BenchGame::Pass() || !client.Exchange() ) {
            state.SkipWithError( "a warm-up pass failed" );
            return;
        }
    }
    std::vector<double> milliseconds;
    for ( auto _ : state ) {
        state.PauseTiming();
        for ( HostileTypist &t : typists ) {
            if ( !HostileType( &t, pass ) ) {
                state.SkipWithError( "typing failed" );
                return;
            }
        }
        if ( !client.Exchange() ) {
            state.SkipWithError( "the client end failed" );
            return;
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if ( !BenchGame::Pass() ) {
            state.SkipWithError( "a pass failed" );
            return;
        }
        milliseconds.push_back( Seconds( start ) * 1000.0 );
        pass++;
    }
    const double p99 = P99( milliseconds );
    state.counters[ "p99_ms" ] = p99;
    state.counters[ "median_ms" ] = Median( milliseconds );
    state.counters[ "tick_spell_p99_ms" ] = tick_spell_p99_ms;
    state.counters[ "ratio_to_tick_spell" ] = tick_spell_p99_ms > 0.0 ? p99 / tick_spell_p99_ms : 0.0;
    state.counters[ "goal_ratio" ] = kGoalRatioToTickSpell;
    state.counters[ "spells_typed" ] = (double)( typists[ 0 ].typed + typists[ 1 ].typed );
}
BENCHMARK( BM_WorldSimulateTwoPlayersTypingHostileSpells )->Unit( benchmark::kMicrosecond )->Iterations( kTimedPasses );

}  // namespace
