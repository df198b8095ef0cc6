// What the game writes, it reads back: a new game played around the spawn as
// a new player plays it, saved and quitted, then loaded, and every chunk the
// save wrote compared with what was saved. Not among the threaded programs:
// the saver's races are checked by the saver's and the walk's own suites, and
// a whole game takes too long under the thread checker.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "s_game_saver.h"
#include "s_main.h"
#include "s_persistent_data_3d.h"
#include "test_logged_world.h"

namespace {

class WorldRoundTrip : public LoggedTestWorld {
  protected:
    // Every level-0 node under a node of the octree; only while the saver idles.
    static void EachLeaf( Chunk3d *node, const std::function<void( Chunk3d * )> &visit ) {
        if ( node->ucid.m == 0 ) {
            visit( node );
            return;
        }
        for ( Chunk3d *const &link : node->children ) {
            Chunk3d *child = ChunkLinkLoad( link );
            if ( child != nullptr ) {
                EachLeaf( child, visit );
            }
        }
    }

    static std::vector<uint32_t> Blocks( const Chunk3d *chunk ) {
        const uint32_t *b = (const uint32_t *)chunk->persistent.block_array.elements;
        return std::vector<uint32_t>( b, b + chunk->persistent.block_array.nb_elements );
    }

    static int32_t Entities( const Chunk3d *chunk ) {
        return chunk->persistent.stable_entities.nb_elements + chunk->persistent.volatile_entities.nb_elements;
    }

    // The chunk's payload as the saver writes it.
    static std::vector<uint8_t> Payload( const Chunk3d *chunk ) {
        ByteArray bytes;
        EXPECT_EQ( SUCCESS, PersistentData3dSerialize( &chunk->persistent, &bytes.array, true ) );
        return bytes.Bytes();
    }
};

// A new game played as a new player starts it: the player goes from the spawn
// north over the house, while the saver unloads the chunks left behind and
// loads those ahead; the bushes there hold their berries, some past their
// chunk's faces. Save and quit, then load: every chunk that held entities
// comes back from the file byte for byte, blocks and entities, and the log
// refuses nothing.
TEST_F( WorldRoundTrip, APlayedWorldAroundTheSpawnComesBackWhole ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    Step( 1 );
    entity_t *walker = NeidToEcCore( &socket->monster_neid );
    const ucid_t start = socket->monster_neid.chunk->ucid;
    // Up over the trees and the house's roof (100 x 0.25 = 25 blocks), on
    // to the north (-z) at a run's speed (180 x 0.25 = 45 blocks: from the
    // spawn chunk past the house's, three chunks north; a little farther on
    // something stands higher than the flight), then still for 20 passes.
    walker->gravity = 0;
    for ( int32_t pass = 0; pass < 300; pass++ ) {
        ASSERT_TRUE( NeidIsValid( &socket->monster_neid ) ) << "the player lives on at pass " << pass;
        walker = NeidToEcCore( &socket->monster_neid );
        walker->speed[ 0 ] = 0.0f;
        walker->speed[ 1 ] = pass < 100 ? 0.25f : 0.0f;
        walker->speed[ 2 ] = pass < 100 || pass >= 280 ? 0.0f : -0.25f;
        ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
        ASSERT_FALSE( GameSaverFailed() );
    }
    EXPECT_LE( socket->monster_neid.chunk->ucid.cz, start.cz - 3 ) << "the player reached the house";
    ReleasePlayers();
    GameSaverWaitIdle();

    struct Saved {
        ucid_t ucid;
        std::vector<uint32_t> blocks;
        int32_t entities;
        std::vector<uint8_t> payload;
    };
    std::vector<Saved> chunks;
    int32_t entities = 0;
    int32_t past_a_face = 0;
    for ( int32_t i = 0; i < world()->tree3d_top_level.nb_elements; i++ ) {
        EachLeaf( &MARRAY_AT( &world()->tree3d_top_level, Chunk3d, i ), [ & ]( Chunk3d *c ) {
            if ( ( Chunk3dGetLayers( c ) & CHUNK3D_LAYERS_ALL ) != CHUNK3D_LAYERS_ALL ) {
                return;  // terrain only: never saved, made again alike
            }
            const int32_t n = Entities( c );
            chunks.push_back( { c->ucid, Blocks( c ), n, Payload( c ) } );
            entities += n;
            for ( const MArray *list : { &c->persistent.stable_entities, &c->persistent.volatile_entities } ) {
                for ( int32_t k = 0; k < list->nb_elements; k++ ) {
                    const float *p = MARRAY_AT( list, const entity_t *, k )->position;
                    past_a_face += p[ 0 ] < 0.0f || p[ 0 ] >= 16.0f || p[ 1 ] < 0.0f || p[ 1 ] >= 16.0f ||
                                   p[ 2 ] < 0.0f || p[ 2 ] >= 16.0f;
                }
            }
        } );
    }
    // At least the 7 x 7 x 7 chunks the player's last context simulated.
    ASSERT_GE( chunks.size(), 343u );
    ASSERT_GT( entities, 0 );
    EXPECT_GT( past_a_face, 0 ) << "berries that their bushes hold past a face, as the game leaves them";
    SaveAndQuit();
    ASSERT_FALSE( GameSaverFailed() );

    socket->state = IS_STATE_CONNECTED;
    ASSERT_EQ( SUCCESS, ServerLoadOrNewOrRespawn( SERVER_LOAD_SAVED_GAME ) ) << ErrorText();
    ASSERT_EQ( WORLD_STATE_SUSPENDED, world()->state ) << "the game loads";
    for ( const Saved &saved : chunks ) {
        Chunk3d *chunk = nullptr;
        ASSERT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &saved.ucid, CHUNK_GET_MODE_ORDER_PREFETCH, &chunk,
                                                        CHUNK3D_LAYERS_ALL, 5 ) );
    }
    ASSERT_EQ( SUCCESS, ChunkPrefetchStall( TIMESTAMP_INVALID ) );
    int32_t differing = 0;
    int32_t entities_back = 0;
    for ( const Saved &saved : chunks ) {
        Chunk3d *chunk = nullptr;
        ASSERT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &saved.ucid, CHUNK_GET_MODE_GET, &chunk, CHUNK3D_LAYERS_ALL,
                                                        5 ) );
        ASSERT_NE( nullptr, chunk );
        const std::string id = std::to_string( saved.ucid.cx ) + "." + std::to_string( saved.ucid.cy ) + "." +
                               std::to_string( saved.ucid.cz );
        EXPECT_EQ( saved.blocks, Blocks( chunk ) ) << id;
        const int32_t n = Entities( chunk );
        EXPECT_EQ( saved.entities, n ) << id;
        entities_back += n;
        if ( saved.payload != Payload( chunk ) && differing++ < 5 ) {
            ADD_FAILURE() << id << ": its payload differs from what was saved";
        }
    }
    EXPECT_EQ( 0, differing );
    EXPECT_EQ( entities, entities_back ) << chunks.size() << " chunks compared";
    const std::string text = Log();
    EXPECT_EQ( std::string::npos, text.find( "generated again" ) ) << text;
    EXPECT_EQ( std::string::npos, text.find( "Dropped" ) ) << text;
}

}  // namespace
