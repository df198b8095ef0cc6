// The chunk meshes built on worker 0's own thread while the main thread
// plays: it feeds block changes, marks a chunk's stable entities and posts
// the refresh (mutex 11), and takes each finished mega set (mutex 12) and
// reads it, while the builder rewrites the other. No graphics: the swap is
// the hand-over alone, without the upload. This program also runs under
// ThreadSanitizer, which must stay silent.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "c_chunk_meshes.h"
#include "c_client_world.h"
#include "c_interpret_sensor.h"
#include "c_main.h"
#include "c_stable_renderer.h"
#include "cs_cube_manipulation.h"
#include "cs_mutex_array.h"
#include "cs_mworker.h"
#include "cs_terrain.h"
#include "test_client_support.h"
#include "test_support.h"

namespace {

using namespace server_bytes;

constexpr int32_t kRadius = 1;
constexpr int32_t kHysteresis = 1;

int32_t Vertices( const toc_t *toc ) {
    int32_t n = 0;
    for ( int32_t p = 0; p < toc->tpts.nb_elements; p++ ) n += TptVertexCount( &MARRAY_AT( &toc->tpts, tpt_t, p ) );
    return n;
}

class ChunkMeshesThread : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        app.debug = 0;
        if ( workers == nullptr ) {
            ASSERT_EQ( SUCCESS, MWorkerTableCreate() );
            made_workers_ = true;
        }
        ASSERT_NO_FATAL_FAILURE( GameClientUp() );
        ASSERT_NO_FATAL_FAILURE( MeshTerrainUp() );
        server_.Join( &client.connection );
        ASSERT_EQ( SUCCESS, MeshBuilderStart() );
    }

    void TearDown() override {
        MeshBuilderStop();
        server_.Leave();
        MeshTerrainDown();
        GameClientDown();
        if ( made_workers_ ) {
            MWorkerTableDestroy();
        }
    }

    void Feed( const Bytes &m ) {
        ASSERT_EQ( SUCCESS, ClientInterpretMessage( m.b.data(), m.size() ) ) << ErrorText();
    }
    void Frame() { ASSERT_EQ( SUCCESS, ClientChunkUpdateRun() ) << ErrorText(); }
    bool FramesUntil( const std::function<bool()> &done ) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds( 120 );
        while ( !done() && std::chrono::steady_clock::now() < give_up ) {
            Frame();
            if ( HasFatalFailure() ) return false;
            std::this_thread::yield();
        }
        return done();
    }

    ScriptedServer server_;
    bool made_workers_ = false;
};

TEST_F( ChunkMeshesThread, TheBuilderBuildsWhileTheMainThreadSwapsAndMarks ) {
    // One joined window of air for every row below.
    const int32_t centre[ 3 ] = { 0, 0, 0 };
    const int32_t offsets[ 6 ][ 3 ] = {};
    client.state = CLIENT_STATE_PREJOINING;
    ASSERT_NO_FATAL_FAILURE( Feed( PositionReset( centre, offsets, kRadius, kHysteresis ) ) );
    // The join brings the visible chunks (the margin stays without data).
    for ( int32_t m = 0; m < 7; m++ )
        for ( int32_t z = -kRadius; z <= kRadius; z++ )
            for ( int32_t y = -kRadius; y <= kRadius; y++ )
                for ( int32_t x = -kRadius; x <= kRadius; x++ ) {
                    ASSERT_NO_FATAL_FAILURE( Feed( Chunk( x, y, z, m, TR_TERRAIN_AIR ) ) );
                }
    ASSERT_TRUE( FramesUntil( [] { return client.state == CLIENT_STATE_READY; } ) ) << client.state;
    // The ready follows a run that built the join's set: ready to be drawn.
    MeshBuilderWaitIdle();
    EXPECT_TRUE( MegaTocsSwap() );
    EXPECT_EQ( 1, client_world.mega_tocs[ 1 - client_world.mega_back_index ][ MEGA_TOC_TERRAIN ].valid_toc );
    ASSERT_NO_FATAL_FAILURE( Feed( Message( SERVER_MESSAGE_START ) ) );
    ASSERT_EQ( CLIENT_STATE_PLAYING, client.state );

    // Row 1: rock blocks two apart, one per step, in the centre chunk; every
    // step the main thread also marks that chunk's stable entities and
    // takes whatever set is ready, reading it while the builder goes on.
    const int32_t slot = ClientWorldWorkerSlot( &client_world, 0, 0, 0, 0 );
    ASSERT_GE( slot, 0 );
    const int32_t steps = 6;
    int32_t swaps = 0;
    for ( int32_t step = 1; step <= steps; step++ ) {
        const int32_t block = 2 * step + 16 * 5 + 256 * 5;
        ASSERT_NO_FATAL_FAILURE( Feed( Message( SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR )
                                           .I32( 1 ).I32( 0 ).I32( 0 ).I32( 0 ).I32( 0 ).I32( block )
                                           .I32( TR_TERRAIN_ROCK ) ) );
        MutexLock( MUTEX_CLIENT_ENTITY_LISTS );
        ClientWorldStatusOr( &client_world, slot, CHUNK_DIRTY_STABLE_ENTITIES );
        const uint8_t refresh[ 4 ] = { MESH_MESSAGE_REFRESH, 0, 0, 0 };
        bool dropped = false;
        ASSERT_EQ( SUCCESS, AddMessageToBuffer( &message_buffer, refresh, 4, &dropped ) );
        MutexUnlock( MUTEX_CLIENT_ENTITY_LISTS );
        ASSERT_NO_FATAL_FAILURE( Frame() );
        for ( int32_t spin = 0; spin < 50; spin++ ) {
            if ( MegaTocsSwap() ) {
                swaps++;
                const toc_t *front = &client_world.mega_tocs[ 1 - client_world.mega_back_index ][ MEGA_TOC_TERRAIN ];
                EXPECT_EQ( 1, front->valid_toc );
                EXPECT_EQ( 0, Vertices( front ) % 24 ) << "whole rock blocks only";
            }
            std::this_thread::yield();
        }
    }
    // Row 2: once the builder has caught up, the last set holds the six
    // rocks, six faces each, and no mark is left.
    MeshBuilderWaitIdle();
    ASSERT_NO_FATAL_FAILURE( Frame() );
    MeshBuilderWaitIdle();
    if ( MegaTocsSwap() ) swaps++;
    EXPECT_GE( swaps, 1 );
    EXPECT_EQ( 0, client_world.mega_ready );
    const toc_t *front = &client_world.mega_tocs[ 1 - client_world.mega_back_index ][ MEGA_TOC_TERRAIN ];
    EXPECT_EQ( steps * 6 * 4, Vertices( front ) );
    EXPECT_EQ( 0, ClientWorldStatusGet( &client_world, slot ) ) << "every mark taken by a rebuild";
    EXPECT_EQ( 1, MARRAY_AT( &client_chunk_tocs, toc_t, 2 * slot ).valid_toc );
}

}  // namespace
