// The simulation pass: the day clock, the periods of the chunk steps, the
// controls tutorial on tick 1, entities stepped once per tick through every
// context that holds them, the stable lists' slow clock, and the main loop's
// part of a pass (clock, simulation, the stop after a failed save).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cs_marray_uint8.h"
#include "s_chunk_is_specific.h"
#include "s_chunk_sounds.h"
#include "s_entity_queries.h"
#include "s_entity_server_model.h"
#include "s_game_saver.h"
#include "s_main.h"
#include "s_sim_world.h"
#include "test_entity_support.h"

namespace {

// Entity type of every body these tests spawn, always with subtype 0; one test raises that
// subtype's max_age.
const int32_t kApple = 3;

// --- Clock and periods, without a world -----------------------------------------------------

TEST( DayClock, AmbientTemperatureFollowsTheDaytime ) {
    // The rows fit a triangle between 5 at 0.2 and 20 at 0.7, changing 30 degrees per whole day of
    // distance: 0.45 is a quarter day up (5 + 7.5 = 12.5), 0.95 a quarter day down, and midnight
    // lies 0.2 from the coldest point (5 + 0.2 × 30 = 11).
    struct Case {
        const char *name;
        float daytime;
        float expected;
    } cases[] = {
        { "coldest at 0.2", 0.2f, 5.0f },
        { "warmest half a day later", 0.7f, 20.0f },
        { "half way up", 0.45f, 12.5f },
        { "half way down, across the wrap of d", 0.95f, 12.5f },
        { "midnight is 0.2 from the coldest", 0.0f, 11.0f },
    };
    for ( const Case &c : cases ) {
        // The tolerance of 2e-5 allows for float rounding in the daytime arithmetic.
        EXPECT_NEAR( c.expected, AmbientTemperatureOfDaytime( c.daytime ), 2e-5f ) << c.name;
    }
}

TEST( DayClock, AdvancesByTheTickIncrement ) {
    struct Case {
        const char *name;
        int32_t day;
        float daytime;
        int32_t increment;
        int32_t expected_day;
        float expected_daytime;
    } cases[] = {
        { "one tick", 3, 0.5f, 1, 3, 0.5f + 1.04167e-5f },
        { "fast-forward: twice as far per pass", 3, 0.5f, 2, 3, 0.5f + 2.0f * 1.04167e-5f },
        { "no increment, no time", 3, 0.5f, 0, 3, 0.5f },
        { "reaching 1.0 starts the next day", 3, 1.0f - 1.04167e-5f, 1, 4, 0.0f },
        { "passing 1.0 keeps the remainder", 3, 0.999995f, 2, 4, 0.999995f + 2.0f * 1.04167e-5f - 1.0f },
    };
    // The world is zeroed once and reused by every row, so each row sets the three fields the
    // clock reads and all others stay 0.
    World world;
    memset( (void *)&world, 0, sizeof( world ) );
    for ( const Case &c : cases ) {
        world.day = c.day;
        world.daytime = c.daytime;
        world.tick_increment = c.increment;
        // Each unit of tick_increment adds 1.04167e-5 of a day; in the last row 0.999995 +
        // 2.08334e-5 = 1.0000158, so the day goes to 4 and the daytime keeps the remainder 1.58e-5
        // instead of dropping to 0.
        WorldAdvanceDayClock( &world );
        EXPECT_EQ( c.expected_day, world.day ) << c.name;
        EXPECT_NEAR( c.expected_daytime, world.daytime, 1e-7f ) << c.name;
        EXPECT_GE( world.daytime, 0.0f ) << c.name;
        // The daytime must stay in [0, 1) after a wrap, including when it lands exactly on 1.0.
        EXPECT_LT( world.daytime, 1.0f ) << c.name;
        // The clock also recomputes the ambient temperature from the new daytime, so the two never
        // disagree.
        EXPECT_NEAR( AmbientTemperatureOfDaytime( world.daytime ), world.ambient_temperature, 1e-6f ) << c.name;
    }
}

TEST( DayClock, TerrainPhysicsCatchesUpOnTheDayClock ) {
    struct Case {
        const char *name;
        chunk_date_t last;
        int32_t day;
        float daytime;
        float expected;
    } cases[] = {
        { "never ran: 60 seconds", { 0, 0.0f }, 7, 0.5f, 60.0f },
        { "1.5 days ago", { 3, 0.25f }, 4, 0.75f, 129600.0f },
        { "twice in one pass: nothing elapsed", { 4, 0.75f }, 4, 0.75f, 0.0f },
        { "a day less a quarter", { 2, 0.75f }, 3, 0.5f, 64800.0f },
        { "day 0 at a later daytime has run", { 0, 0.5f }, 0, 0.75f, 21600.0f },
    };
    for ( const Case &c : cases ) {
        // A day counts as 86400 seconds: {3, 0.25} to day 4 at 0.75 is 1.5 days, 129600 s; {2,
        // 0.75} to day 3 at 0.5 is 0.75 day, 64800 s. Only the all-zero date means never ran and
        // gives a fixed 60 s; {0, 0.5} is a real date.
        EXPECT_FLOAT_EQ( c.expected, ChunkTerrainPhysicsElapsedSeconds( &c.last, c.day, c.daytime ) ) << c.name;
    }
}

// --- Chunk periods in a new game's world --------------------------------------------------

class ChunkPeriods : public TestEntityWorld {
  protected:
    // A body at rest in the chunk's stable list, stepped only on its phase.
    entity_t *Resting( Chunk3d *chunk ) {
        const float at[ 3 ] = { 8.0f, 8.0f, 8.0f };
        entity_t *e = RestingAt( chunk, at, 0 );
        // The rows set the world's tick to 1000 or more, so this body is always behind the clock
        // when its chunk's stable pass comes.
        e->last_simulation_tick = 1;
        return e;
    }

  public:
    // An apple in the chunk's stable list at the position, weightless so
    // that nothing moves it, with the flags added (a sentient one gets its
    // scripting part, without handlers).
    static entity_t *RestingAt( Chunk3d *chunk, const float at[ 3 ], uint64_t flags ) {
        const float still[ 3 ] = { 0.0f, 0.0f, 0.0f };
        const float upright[ 4 ] = { 0.0f, 0.0f, 1.0f, 0.0f };
        neid_t neid = { nullptr, -1, 0 };
        int32_t result = -1;
        // Both the call's status and its spawn result are checked, since each can report a failure
        // on its own.
        EXPECT_EQ( SUCCESS, ChunkAddEntity( true, true, kApple, 0, chunk, at, upright, still, &neid, &result ) );
        EXPECT_EQ( SPAWN_RESULT_OK, result );
        entity_t *e = NeidToEcCore( &neid );
        e->flags |= flags;
        if ( flags & ENTITY_FLAG_SENTIENT ) {
            EXPECT_EQ( SUCCESS, EntityModifyMakeSentientDirect( e, 0 ) );
        }
        for ( int32_t &handler : e->event_handlers ) {
            handler = -1;
        }
        // Without gravity the body stays at its spawn point, so a step changes its counter and not
        // its place.
        e->gravity = 0;
        e->conscious = 1;
        return e;
    }
};

// The rows show the phases: at (1, 0, 0) the terrain runs when the counter is 255 mod 256 and the
// stable list when it is 63 mod 64; at (0, 1, 0) cy moves the terrain to 192 but leaves the stable
// phase at 0. Since 255 = 3 × 64 + 63 and 192 = 3 × 64, each terrain pass also falls on a stable
// pass.
TEST_F( ChunkPeriods, StaggerPicksTheTerrainAndStablePasses ) {
    struct Case {
        const char *name;
        int cx, cy, cz;
        int32_t counter;
        bool terrain;
        bool stable;
    } cases[] = {
        { "(1, 0, 0) runs its terrain at 255", 1, 0, 0, 255, true, true },
        { "and again 256 passes later", 1, 0, 0, 511, true, true },
        { "not one pass early", 1, 0, 0, 254, false, false },
        { "nor one late", 1, 0, 0, 256, false, false },
        { "its stable list at 63 mod 64", 1, 0, 0, 63, false, true },
        { "and at 127", 1, 0, 0, 127, false, true },
        { "not at 64", 1, 0, 0, 64, false, false },
        { "(0, 1, 0): cy shifts the terrain to 192", 0, 1, 0, 192, true, true },
        { "cy does not shift the stable phase", 0, 1, 0, 0, false, true },
        { "nor is its terrain at 255", 0, 1, 0, 255, false, false },
    };
    SimulationContext context;
    world()->day = 9;
    world()->daytime = 0.625f;
    for ( const Case &c : cases ) {
        Chunk3d *chunk = Leaf( c.cx, c.cy, c.cz );
        ASSERT_NE( nullptr, chunk ) << c.name;
        // With its blocks, which the terrain physics works on.
        const ucid_t ucid = chunk->ucid;
        // Loading the terrain layer gives the terrain physics blocks to work on when its phase
        // comes.
        ASSERT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk,
                                                        CHUNK3D_LAYER_TERRAIN, 0 ) );
        entity_t *resting = Resting( chunk );
        const uint16_t steps = resting->step_counter;
        // The all-zero date is reset each row so the check below can tell whether this row's pass
        // ran the terrain.
        chunk->persistent.last_simulation_date = { 0, 0.0f };
        world()->tick = 1000 + c.counter;
        // The phase is taken from simulated_tick_count, not from the tick, which the rows keep far
        // ahead.
        world()->simulated_tick_count = c.counter;
        context.center = chunk;
        context.neighbourhood[ CHUNK3D_SELF_SLOT ] = chunk;
        context.parent_is = &world()->interactive_sockets[ 0 ];
        // The context holds only the centre in its self slot; the other neighbourhood slots keep
        // what earlier rows left.
        ASSERT_EQ( SUCCESS, ChunkSimulate( &context, context.parent_is ) ) << c.name;
        // A terrain pass stamps the chunk with the world's date, day 9 at 0.625; otherwise the
        // zero date stays.
        EXPECT_EQ( c.terrain ? 9u : 0u, chunk->persistent.last_simulation_date.day ) << c.name;
        EXPECT_EQ( c.terrain ? 0.625f : 0.0f, chunk->persistent.last_simulation_date.daytime ) << c.name;
        // The resting body is stepped once on a stable pass and not at all otherwise.
        EXPECT_EQ( c.stable ? steps + 1 : steps, resting->step_counter ) << c.name;
        // Out of the way of the next row.
        resting->last_simulation_tick = world()->tick;
        resting->position[ 1 ] = 8.0f;
    }
}

TEST_F( ChunkPeriods, NoCentreNothingToDo ) {
    SimulationContext context;
    context.center = nullptr;
    // A context with no centre chunk returns SUCCESS without doing anything.
    EXPECT_EQ( SUCCESS, ChunkSimulate( &context, &world()->interactive_sockets[ 0 ] ) );
}

// --- Whole passes with players -----------------------------------------------------------

// Messages waiting in the server's send queue with these three words.
int32_t QueuedMessages( int32_t a, int32_t b, int32_t c ) {
    int32_t count = 0;
    for ( int32_t i = 0; i < ServerQueuedCount(); i++ ) {
        const pending_send_t *entry = ServerQueuedAt( i );
        // Only 12-byte payloads, three 32-bit words, can match; messages of any other size are
        // skipped.
        if ( MArraySize( &entry->payload ) != 12 ) {
            continue;
        }
        const uint8_t *p = (const uint8_t *)entry->payload.elements;
        if ( (int32_t)MArrayUint8LoadUint32( p ) == a && (int32_t)MArrayUint8LoadUint32( p + 4 ) == b &&
             (int32_t)MArrayUint8LoadUint32( p + 8 ) == c ) {
            count++;
        }
    }
    // The count is of what still waits in the queue, so it grows across passes until the queue is
    // sent.
    return count;
}

class WorldPass : public TestEntityWorld {
  protected:
    // A new game at tick 1, as AddPlayer makes it (not TestEntityWorld's
    // bare top levels at tick 0).
    void SetUp() override { TestWorld::SetUp(); }

    // The entity is resolved from the socket's handle on every call rather than kept between
    // passes.
    entity_t *Monster( InteractiveSocket *socket ) { return NeidToEcCore( &socket->monster_neid ); }
};

TEST_F( WorldPass, ControlsTutorialOncePerPlayingConnectionOnTickOne ) {
    struct Case {
        const char *name;
        int32_t players;
        int32_t expected;
    } cases[] = {
        { "one player, one message", 1, 1 },
    };
    for ( const Case &c : cases ) {
        for ( int32_t i = 0; i < c.players; i++ ) {
            ASSERT_NE( nullptr, AddPlayer() );
        }
        // AddPlayer leaves the new game at tick 1.
        ASSERT_EQ( 1, world()->tick );
        Step( 1 );
        EXPECT_EQ( 1, world()->tick ) << "the starting pass simulates tick 1";
        // One tutorial is queued per playing connection on tick 1.
        EXPECT_EQ( c.expected, QueuedMessages( SERVER_MESSAGE_CLIENT_MENU, CLIENT_MENU_CONTROLS_TUTORIAL, 1 ) )
            << c.name;
        Step( 3 );
        EXPECT_EQ( 4, world()->tick );
        // The count is unchanged because the first message is still queued and no second one was
        // added.
        EXPECT_EQ( c.expected, QueuedMessages( SERVER_MESSAGE_CLIENT_MENU, CLIENT_MENU_CONTROLS_TUTORIAL, 1 ) )
            << c.name << ": no more after tick 1";
    }
}

TEST_F( WorldPass, TwoPlayersTwoTutorialsAndOneStepPerEntity ) {
    InteractiveSocket *a = AddPlayer();
    InteractiveSocket *b = AddPlayer();
    ASSERT_NE( nullptr, a );
    ASSERT_NE( nullptr, b );
    // Both stand at the same spawn: their cubes are the same chunks.
    ASSERT_TRUE( UcidIsEqual( &a->active_context_p->center_ucid, &b->active_context_p->center_ucid ) );
    entity_t *ma = Monster( a );
    entity_t *mb = Monster( b );
    const uint16_t sa = ma->step_counter;
    const uint16_t sb = mb->step_counter;
    Step( 1 );
    EXPECT_EQ( 2, QueuedMessages( SERVER_MESSAGE_CLIENT_MENU, CLIENT_MENU_CONTROLS_TUTORIAL, 1 ) );
    // Being held by two contexts must not step the entity twice in one pass.
    EXPECT_EQ( sa + 1, ma->step_counter ) << "two contexts over its chunk, one step";
    EXPECT_EQ( sb + 1, mb->step_counter );
    Step( 5 );
    EXPECT_EQ( sa + 6, ma->step_counter );
    EXPECT_EQ( sb + 6, mb->step_counter );
    // The first pass stepped it at tick 1, the next five at ticks 2 to 6.
    EXPECT_EQ( 6, ma->last_simulation_tick );
}

TEST_F( WorldPass, NobodyPlayingNothingMoves ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    Step( 2 );
    const float daytime = world()->daytime;
    const int32_t day = world()->day;
    entity_t *m = Monster( socket );
    const uint16_t steps = m->step_counter;
    // With no connection in the playing state the pass does no simulation.
    socket->state = IS_STATE_JOINING;
    Step( 3 );
    EXPECT_EQ( 5, world()->tick ) << "the main loop's clock still runs";
    EXPECT_EQ( daytime, world()->daytime ) << "the day clock stands";
    EXPECT_EQ( day, world()->day );
    // The monster is not stepped while nobody plays.
    EXPECT_EQ( steps, m->step_counter ) << "no chunk is stepped";
    socket->state = IS_STATE_PLAYING;
    Step( 1 );
    // Exact equality holds because the pass adds the same float increment the expectation adds.
    EXPECT_EQ( daytime + 1.04167e-5f, world()->daytime ) << "playing again, the clock goes on";
    EXPECT_EQ( steps + 1, m->step_counter );
}

TEST_F( WorldPass, DaytimeGrowsOncePerPassWhateverThePlayers ) {
    ASSERT_NE( nullptr, AddPlayer() );
    ASSERT_NE( nullptr, AddPlayer() );
    Step( 1 );  // the starting pass: no increment yet
    world()->daytime = 0.45f;
    Step( 1 );
    // The advance is per pass, not per player or per context.
    EXPECT_EQ( 0.45f + 1.04167e-5f, world()->daytime ) << "two players, one advance";
    // 0.45 is a quarter day above the coldest point, 12.5 degrees, and one tick adds far less than
    // the 1e-3 tolerance.
    EXPECT_NEAR( 12.5f, world()->ambient_temperature, 1e-3f );
    world()->fast_forward = true;
    Step( 1 );
    world()->fast_forward = false;
    // Fast-forward doubles the increment for that pass.
    EXPECT_EQ( ( 0.45f + 1.04167e-5f ) + 2.0f * 1.04167e-5f, world()->daytime ) << "fast-forward: two ticks";
}

// An entity's step runs down what it carries on the tick.
TEST_F( WorldPass, EntityStepsOnTheWorldsTicks ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    Step( 1 );
    ServerModelsGetSubtype( kApple, 0 )->max_age = 1000;  // 1,000 ms: 66 ticks
    const neid_t player = socket->monster_neid;
    const entity_t *m = NeidToEcCore( &player );
    // Above the player's head, nothing else in the way.
    const float at[ 3 ] = { m->position[ 0 ], m->position[ 1 ] + 4.0f, m->position[ 2 ] };
    const float still[ 3 ] = { 0.0f, 0.0f, 0.0f };
    const float upright[ 4 ] = { 0.0f, 0.0f, 1.0f, 0.0f };
    neid_t apple = { nullptr, -1, 0 };
    int32_t result = -1;
    // Placed in the player's chunk so the apple is inside the player's active context.
    ChunkAddEntity( true, false, kApple, 0, player.chunk, at, upright, still, &apple, &result );
    ASSERT_EQ( SPAWN_RESULT_OK, result );
    entity_t *temporary = NeidToEcCore( &apple );
    temporary->flags |= ENTITY_FLAG_TEMPORARY;
    temporary->capabilities &= ~(int32_t)CAP_STABLE;  // stepped every pass, even at rest
    // With creation at tick 1 and a life of 66 ticks, the apple must still exist at tick 67 and be
    // gone at tick 68.
    temporary->creation_tick = world()->tick;  // 1
    // A destroyed entity's record goes back to the pool and may be reused in
    // the same pass: after its end the apple is looked for, never read.
    const auto apple_in_context = [ & ]() {
        const ActiveContext *context = socket->active_context_p;
        for ( int32_t i = 0; i < ACTIVE_TOTAL_CUBE_SIZE; i++ ) {
            const Chunk3d *chunk = context->chunks[ i ];
            if ( chunk == nullptr ) {
                continue;
            }
            for ( const MArray *list : { &chunk->persistent.volatile_entities, &chunk->persistent.stable_entities } ) {
                for ( int32_t k = 0; k < list->nb_elements; k++ ) {
                    const entity_t *e = MARRAY_AT( list, entity_t *, k );
                    // A reused record at the same address would also have to be a temporary apple
                    // created on tick 1 to match, and only entries still held in a chunk list are
                    // dereferenced.
                    if ( e == temporary && e->type == kApple && ( e->flags & ENTITY_FLAG_TEMPORARY ) &&
                         e->creation_tick == 1 ) {
                        return true;
                    }
                }
            }
        }
        return false;
    };
    // 66 passes after the first take the tick from 1 to 67, an age of 66 ticks.
    Step( 66 );
    EXPECT_EQ( 67, world()->tick );
    ASSERT_TRUE( apple_in_context() ) << "66 ticks old it lives";
    EXPECT_LT( temporary->damaged, 32768 ) << "its landing may have bruised it, no more";
    Step( 1 );
    EXPECT_FALSE( apple_in_context() ) << "at the first tick past 66 it is destroyed";
}

}  // namespace

namespace {

// --- Sounds ------------------------------------------------------------------------------

TEST_F( WorldPass, SoundsAreHeardOnceLoopsEveryPass ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    Step( 1 );
    Chunk3d *chunk = socket->monster_neid.chunk;
    const ucid_t u = chunk->ucid;
    sound_handle_t once;
    memset( (void *)&once, 0, sizeof( once ) );
    once.snd = 41;
    // The one-off sound stays valid for 100 ticks, so only being heard can remove it.
    once.last = world()->tick + 100;
    // Copies of once: the loop differs in its resource and loop flag, the stale one in its
    // resource and last tick.
    sound_handle_t loop = once;
    loop.snd = 42;
    loop.loop = 1;
    sound_handle_t stale = once;
    stale.snd = 43;
    stale.last = world()->tick;  // obsolete from the next tick on
    const float p_once[ 3 ] = { 3.7f, 5.2f, 15.9f };
    const float p_loop[ 3 ] = { 0.0f, 0.5f, 9.0f };
    const float p_stale[ 3 ] = { 1.0f, 1.0f, 1.0f };
    ASSERT_EQ( SUCCESS, ChunkAddSoundEvent2( chunk, &once, p_once, -1, 0, -1, nullptr ) );
    ASSERT_EQ( SUCCESS, ChunkAddSoundEvent2( chunk, &loop, p_loop, -1, 0, -1, nullptr ) );
    ASSERT_EQ( SUCCESS, ChunkAddSoundEvent2( chunk, &stale, p_stale, -1, 0, -1, nullptr ) );
    // By this pass the stale sound's last tick has passed, so it is dropped before the listeners
    // collect events.
    Step( 1 );
    // The pass's events are the previous tick's once the lists swapped.
    const MArray *heard = socket->active_context_p->previous_ai_sound_events;
    ASSERT_EQ( 2, MArraySize( heard ) ) << "the stale one was removed before anything was heard";
    std::vector<ai_sound_event_t> events;
    for ( int32_t i = 0; i < MArraySize( heard ); i++ ) {
        events.push_back( MARRAY_AT( heard, ai_sound_event_t, i ) );
    }
    // The order of the two heard events is not fixed, so the one-off sound's index is found first.
    const int32_t first = events[ 0 ].sound_resource_id == 41 ? 0 : 1;
    // A chunk spans 16 blocks, and the sound's chunk-local x of 3.7 is truncated to block 3: cx ×
    // 16 + 3.
    EXPECT_EQ( u.cx * 16 + 3, events[ first ].x ) << "global block of the sound: truncated";
    EXPECT_EQ( u.cy * 16 + 5, events[ first ].y );
    EXPECT_EQ( u.cz * 16 + 15, events[ first ].z );
    EXPECT_EQ( 42, events[ 1 - first ].sound_resource_id );
    EXPECT_EQ( u.cz * 16 + 9, events[ 1 - first ].z );
    // The current list is emptied after the swap, ready to collect the next pass's events.
    EXPECT_EQ( 0, MArraySize( socket->active_context_p->ai_sound_events ) ) << "emptied for the next pass";
    Step( 1 );
    heard = socket->active_context_p->previous_ai_sound_events;
    // The one-off sound was removed once heard, while the loop is heard again.
    ASSERT_EQ( 1, MArraySize( heard ) ) << "a one-off sound is heard once";
    EXPECT_EQ( 42, MARRAY_AT( heard, ai_sound_event_t, 0 ).sound_resource_id ) << "a loop every pass";
}

// --- Following the player ------------------------------------------------------------------

TEST_F( WorldPass, ANewSignatureReordersWithoutMovingTheContext ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    Step( 1 );
    const uint64_t signature = EntityPrefetchSignature( &socket->monster_neid );
    ASSERT_EQ( signature, socket->prefetch_signature );
    std::vector<Chunk3d *> cells( socket->active_context_p->chunks,
                                  socket->active_context_p->chunks + ACTIVE_CONTEXT_CELLS );
    // Flipping the low six bits makes the stored signature differ from the monster's real one.
    socket->prefetch_signature = signature ^ 0x3Fu;
    Step( 1 );
    // The pass notices the mismatch and stores the recomputed signature.
    EXPECT_EQ( EntityPrefetchSignature( &socket->monster_neid ), socket->prefetch_signature );
    // The same chunks fill the cells, so the context only reorders and does not move.
    EXPECT_TRUE( std::equal( cells.begin(), cells.end(), socket->active_context_p->chunks ) )
        << "order only: no cell changes";
}

TEST_F( WorldPass, TheContextFollowsThePlayerIntoTheNextChunk ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    Step( 1 );
    const ucid_t before = socket->active_context_p->center_ucid;
    entity_t *m = Monster( socket );
    // Weightless, drifting over the chunk's +x face.
    m->gravity = 0;
    // Chunk-local x runs to 16, so the body starts 0.05 short of the +x face and the two passes
    // carry it over.
    m->position[ 0 ] = 15.95f;
    m->position[ 1 ] += 3.0f;
    m->speed[ 0 ] = 0.2f;
    m->speed[ 1 ] = 0.0f;
    m->speed[ 2 ] = 0.0f;
    Step( 2 );
    // The pass itself moves the context, leaving no pending move flag on the socket.
    ASSERT_EQ( 0, socket->entity_moved ) << "the move was taken care of in the pass";
    const ucid_t after = socket->active_context_p->center_ucid;
    EXPECT_EQ( before.cx + 1, after.cx );
    EXPECT_EQ( before.cy, after.cy );
    EXPECT_EQ( before.cz, after.cz );
    EXPECT_TRUE( UcidIsEqual( &after, &socket->monster_neid.chunk->ucid ) );
    // After the move the centre cell holds the chunk the monster now lives in.
    EXPECT_EQ( socket->monster_neid.chunk, socket->active_context_p->chunks[ ACTIVE_CENTRE_CELL ] );
    Step( 1 );  // a pass in the new chunk finds everything in place
}

TEST_F( WorldPass, VisionResetIsDoneInThePass ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    socket->vision_reset = 1;
    Step( 1 );
    // The flag is cleared by the pass that handles it.
    EXPECT_EQ( 0, socket->vision_reset );
}

// --- The stable list's slow clock --------------------------------------------------------------

TEST_F( WorldPass, ARestingBodyCatchesUpSixtyFourTicksAtOnce ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    Step( 1 );
    // Hung in the air over the player, weightless: nothing moves it.
    const entity_t *m = Monster( socket );
    const float at[ 3 ] = { m->position[ 0 ], m->position[ 1 ] + 6.0f, m->position[ 2 ] };
    entity_t *e = ChunkPeriods::RestingAt( socket->monster_neid.chunk, at,
                                           ENTITY_FLAG_SENTIENT | ENTITY_FLAG_ENERGY_CONTAINER );
    // Marking it simulated now means its first step depends only on its chunk's stable phase.
    e->last_simulation_tick = world()->tick;
    int32_t passes = 0;
    // The stable phase can be up to 63 passes away, so at most 64 passes are tried.
    while ( e->step_counter == 0 && passes < 64 ) {
        Step( 1 );
        passes++;
    }
    ASSERT_EQ( 1, e->step_counter ) << "a stable body steps within 64 passes";
    const int64_t stepped_at = e->last_simulation_tick;
    e->hand_busy_ticks[ 0 ] = 33;
    e->hand_busy_ticks[ 1 ] = 100;
    e->damaged = 32600;
    // Sixty-three passes stay short of the next phase, 64 passes after the last step.
    Step( 63 );
    EXPECT_EQ( 1, e->step_counter ) << "not before its phase comes round";
    Step( 1 );
    EXPECT_EQ( 2, e->step_counter );
    // One step covers all 64 ticks, so the timers below fall by 64 at once.
    EXPECT_EQ( stepped_at + 64, e->last_simulation_tick );
    EXPECT_EQ( 0, e->hand_busy_ticks[ 0 ] ) << "33 less 64 stops at 0";
    // 100 less 64 leaves 36.
    EXPECT_EQ( 36, e->hand_busy_ticks[ 1 ] );
    // The energy container is expected to end at 32768 from 32600 in a single catch-up step.
    EXPECT_EQ( 32768, e->damaged ) << "a free energy container at 32600 ends at 32768";
}

// --- The main loop's pass ---------------------------------------------------------------------

TEST_F( WorldPass, TheClockRunsOnlyWhileTheWorldRuns ) {
    ASSERT_NE( nullptr, AddPlayer() );
    Step( 1 );
    ASSERT_EQ( WORLD_STATE_RUNNING, world()->state );
    struct Case {
        const char *name;
        int32_t state;
        bool fast_forward;
        int32_t send_blocked;
        int64_t tick_step;
        int32_t counter_step;
    } cases[] = {
        { "running: one tick, one step", WORLD_STATE_RUNNING, false, 0, 1, 1 },
        { "fast-forward: two ticks, still one step", WORLD_STATE_RUNNING, true, 0, 2, 1 },
        { "suspended: the clock stands", WORLD_STATE_SUSPENDED, false, 0, 0, 0 },
        { "the client behind: the clock stands", WORLD_STATE_RUNNING, false, 1, 0, 0 },
        { "an acknowledgement came, not yet a sensor: still", WORLD_STATE_RUNNING, false, 2, 0, 0 },
    };
    for ( const Case &c : cases ) {
        world()->state = c.state;
        world()->fast_forward = c.fast_forward;
        // send_blocked is a field of the global server, so the rows also leave it set for later
        // code.
        server.nc.send_blocked = c.send_blocked;
        const int64_t tick = world()->tick;
        const int32_t counter = world()->simulated_tick_count;
        const uint16_t steps = Monster( &world()->interactive_sockets[ 0 ] )->step_counter;
        // ServerRunPass is the main loop's whole pass: clock, then simulation and output.
        ASSERT_EQ( SUCCESS, ServerRunPass() ) << c.name;
        EXPECT_EQ( tick + c.tick_step, world()->tick ) << c.name;
        // Fast-forward moves the tick by two but counts one simulated tick, so chunk phases move
        // once per pass.
        EXPECT_EQ( counter + c.counter_step, world()->simulated_tick_count ) << c.name;
        EXPECT_EQ( steps + c.counter_step, Monster( &world()->interactive_sockets[ 0 ] )->step_counter )
            << c.name << ": simulated exactly when the clock moved";
    }
    // The last rows leave fast-forward, the send block and the world state changed; these lines
    // put all three back.
    world()->fast_forward = false;
    server.nc.send_blocked = 0;
    world()->state = WORLD_STATE_RUNNING;
}

TEST_F( WorldPass, AFailedSaveStopsTheGameWithItsText ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    Step( 1 );
    ConsoleClear( socket );
    // The saver's flag is atomic, and here the test sets it directly instead of running a failing
    // save.
    server.game_saver.failed.store( true );
    // The pass's simulation step; the pass's output would send the line on.
    ServerAdvanceClock();
    ASSERT_EQ( SUCCESS, ServerSimulatePass() );
    EXPECT_EQ( WORLD_STATE_SUSPENDED, world()->state ) << "nothing more is played that could not be kept";
    ASSERT_EQ( 1, ConsoleLineCount( socket ) );
    EXPECT_STREQ( GAME_SAVER_FAILURE_TEXT, ConsoleLine( socket, 0 ).c_str() );
    const int64_t tick = world()->tick;
    // This full pass also sends the waiting console line, leaving the console empty.
    ASSERT_EQ( SUCCESS, ServerRunPass() );
    EXPECT_EQ( tick, world()->tick ) << "the game stays stopped";
    ASSERT_EQ( SUCCESS, ServerSimulatePass() );
    // A second simulation pass after the stop adds no new line.
    EXPECT_EQ( 0, ConsoleLineCount( socket ) ) << "told once";
    // Reset because the saver lives in the global server and would otherwise stop later games.
    server.game_saver.failed.store( false );
}

}  // namespace

TEST_F( WorldPass, ADyingPlayerIsToldAndItsSensesRest ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    Step( 2 );
    const int64_t sent_tick = socket->vision.vision_last_sent_tick;
    EXPECT_LT( 0, sent_tick ) << "a living player's sensor runs every pass";
    entity_t *monster = Monster( socket );
    // Damage equal to the subtype's death_level already counts as death.
    monster->damaged = ServerModelsGetSubtype( monster->type, monster->model_variant )->death_level;
    const int32_t lines = ConsoleLineCount( socket );
    Step( 1 );
    // The player's connection moves to stopping in the same pass as the death.
    EXPECT_EQ( IS_STATE_STOPPING, socket->state ) << "the body's death lets the player go";
    ASSERT_EQ( lines + 1, ConsoleLineCount( socket ) );
    // The death is told by one console line with a trailing newline.
    EXPECT_STREQ( "You die.\n", ConsoleLine( socket, lines ).c_str() );
    EXPECT_EQ( sent_tick, socket->vision.vision_last_sent_tick ) << "the sensor ran for a dead player";
}
