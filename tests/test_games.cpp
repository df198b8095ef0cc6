// Games: new game, load, respawn, save and quit with the players, the active
// context that follows the joining player, and the player's body spawned and
// bound; the bodies of the position reset and the stop message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cs_marray_uint8.h"
#include "s_server_messages.h"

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
