// A player crossing the world in a straight line, pass after pass, while the
// real saver thread generates the chunks ahead and saves those left behind.
// Run under ThreadSanitizer too: the simulation pass and the saver's entity
// generation (which looks at the entity lists of loaded neighbours) must
// never touch the same lists at once.
#include <gtest/gtest.h>

#include "s_game_saver.h"
#include "s_main.h"
#include "test_world_support.h"

namespace {

class WorldWalk : public TestWorld {};

TEST_F( WorldWalk, APlayerCrossesChunksWhileTheSaverWorksBehindAndAhead ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    Step( 1 );
    entity_t *walker = NeidToEcCore( &socket->monster_neid );
    const ucid_t start = socket->monster_neid.chunk->ucid;
    // Up over the trees first, then straight on along +x: the body glides
    // (no weight, nothing to brake it in the air) as fast as a run.
    walker->gravity = 0;
    for ( int32_t pass = 0; pass < 360; pass++ ) {
        walker->speed[ 0 ] = pass < 40 ? 0.0f : 0.3f;
        walker->speed[ 1 ] = pass < 40 ? 0.25f : 0.0f;
        walker->speed[ 2 ] = 0.0f;
        // Each move of the context hands the saver the chunks left behind
        // (saved and unloaded) and the new ones ahead, and goes on without
        // waiting for it.
        ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
        ASSERT_FALSE( GameSaverFailed() );
    }
    const ucid_t end = socket->monster_neid.chunk->ucid;
    EXPECT_GE( end.cx, start.cx + 5 ) << "96 blocks along x: the context moved five times or more";
    EXPECT_EQ( start.cz, end.cz ) << "a straight line";
    EXPECT_TRUE( UcidIsEqual( &end, &socket->active_context_p->center_ucid ) );
    GameSaverWaitIdle();
}

}  // namespace
