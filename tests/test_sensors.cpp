// The sensors and the HUD on the wire: what a scripted client receives after
// the server's passes, decoded from the bytes it got.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cs_marray_uint8.h"
#include "cs_menu_definition.h"
#include "cs_server_hud_message.h"
#include "s_chunk_is_specific.h"
#include "s_entity_modify.h"
#include "s_entity_scripting.h"
#include "s_gen_entity_placement.h"
#include "s_hud.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sensor.h"
#include "s_send_queue.h"
#include "s_sim_hands.h"
#include "s_sim_sleep.h"
#include "s_vision.h"
#include "s_vm_thread_context_sentient.h"
#include "test_client_support.h"
#include "test_scripting_support.h"

namespace {

int32_t I32( const std::vector<uint8_t> &b, size_t at ) { return (int32_t)MArrayUint8LoadLE( b.data() + at, 4 ); }
int64_t I64( const std::vector<uint8_t> &b, size_t at ) { return (int64_t)MArrayUint8LoadLE( b.data() + at, 8 ); }

// The position of an eye message: x, y, z relative to the spawn, level.
using EyeKey = std::tuple<int32_t, int32_t, int32_t, int32_t>;
EyeKey KeyOf( const ReceivedMessage &m ) { return { I32( m.bytes, 4 ), I32( m.bytes, 8 ), I32( m.bytes, 12 ), I32( m.bytes, 16 ) }; }

class Sensors : public ClientWorld {
  protected:
    // A client's socket with a new game, joining (its context around the spawn).
    InteractiveSocket *Joining() {
        InteractiveSocket *socket = nullptr;
        EXPECT_EQ( SUCCESS, OpenInteractiveSocket( LOCAL_CLIENT_PEER_ID, &socket ) );
        if ( socket == nullptr ) {
            return nullptr;
        }
        bool invalid = true;
        EXPECT_EQ( SUCCESS, ServerLoadRequest( socket, SERVER_LOAD_NEW_GAME, &invalid ) ) << ErrorText();
        socket->state = IS_STATE_JOINING;
        EXPECT_EQ( SUCCESS, InteractiveSocketPrepareActiveContextInitial( socket ) ) << ErrorText();
        return socket;
    }

    // The ready: a body bound; the world runs.
    void Ready( InteractiveSocket *socket ) {
        neid_t body = socket->monster_neid;
        if ( !NeidIsValid( &body ) ) {
            ASSERT_EQ( SUCCESS, InteractiveSocketSpawnPlayerAtSpawnLocation( socket, &body ) ) << ErrorText();
        }
        ASSERT_TRUE( NeidIsValid( &body ) );
        ASSERT_EQ( SUCCESS, InteractiveSocketAssignMonster( socket, &body ) );
        world()->state = WORLD_STATE_RUNNING;
    }

    // A playing socket whose whole context has reached the client; the
    // world suspended, so that nothing moves unless a test moves it.
    InteractiveSocket *PlayingStill() {
        InteractiveSocket *socket = Joining();
        if ( socket == nullptr ) {
            return nullptr;
        }
        Ready( socket );
        world()->state = WORLD_STATE_SUSPENDED;
        EXPECT_TRUE( client_.PumpUntil( [ this ] { return Count( SERVER_MESSAGE_EYE_SENSOR ) == 2401; }, 400 ) );
        client_.Pump( 3 );
        client_.Forget();
        return socket;
    }

    int32_t Count( int32_t type ) const {
        int32_t n = 0;
        for ( const ReceivedMessage &m : client_.Received() ) {
            n += m.type == type ? 1 : 0;
        }
        return n;
    }

    std::vector<ReceivedMessage> OfType( int32_t type ) const {
        std::vector<ReceivedMessage> out;
        for ( const ReceivedMessage &m : client_.Received() ) {
            if ( m.type == type ) {
                out.push_back( m );
            }
        }
        return out;
    }

    // The body moved one chunk along x (dx +1 or -1), its context following.
    void MoveBodyX( InteractiveSocket *socket, int32_t dx ) {
        neid_t body = socket->monster_neid;
        const ucid_t at = body.chunk->ucid;
        const ucid_t next = { (int16_t)( at.cx + dx ), at.cy, at.cz, 0 };
        NeidToEcCore( &body )->position[ 0 ] += 16.0f * (float)dx;
        ASSERT_EQ( SUCCESS, ChunkMoveEntityWrapper( socket, &body, &next ) );
        socket->monster_neid = body;
        ASSERT_EQ( SUCCESS, InteractiveSocketMoveActiveContext( socket, &body, false ) );
    }
};

// The HUD messages of a message 8: count, element size, and the records.
struct HudBatch {
    int32_t count = -1;
    int32_t element_size = -1;
    std::vector<std::pair<int32_t, std::string>> records;  // type, text
};

HudBatch DecodeHud( const ReceivedMessage &m ) {
    HudBatch batch;
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    EXPECT_EQ( SUCCESS, MArrayAppendMany( &bytes, m.bytes.data(), (int32_t)m.bytes.size() ) );
    batch.count = I32( m.bytes, 4 );
    batch.element_size = I32( m.bytes, 8 );
    int32_t cursor = 12;
    bool valid = true;
    for ( int32_t i = 0; i < batch.count && valid; i++ ) {
        server_hud_message_t message;
        server_hud_message_tInit( &message );
        server_hud_message_tCreate( &message );
        EXPECT_EQ( SUCCESS, server_hud_message_tDeserialize( &message, &bytes, &cursor, &valid ) );
        batch.records.emplace_back( message.type, MStringText( &message.text ) );
        server_hud_message_tDestroy( &message );
    }
    EXPECT_TRUE( valid );
    EXPECT_EQ( (int32_t)m.bytes.size(), cursor ) << "bytes after the last record";
    MArrayDestroy( &bytes );
    return batch;
}

// The HUD tree of a message 7: the root's kind, alignments, background and
// its children's kinds and texts.
struct HudTree {
    int32_t root_type = -1;
    int32_t h = -1, v = -1, background = -2;
    int32_t is_update = -1, next_id = -1;
    std::vector<int32_t> child_types;
};

HudTree DecodeTree( const ReceivedMessage &m ) {
    HudTree out;
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    EXPECT_EQ( SUCCESS, MArrayAppendMany( &bytes, m.bytes.data(), (int32_t)m.bytes.size() ) );
    menu_definition_t tree;
    menu_definition_tInit( &tree );
    menu_definition_tCreate( &tree );
    int32_t cursor = 4;
    bool valid = true;
    EXPECT_EQ( SUCCESS, menu_definition_tDeserialize( &tree, &bytes, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_EQ( (int32_t)m.bytes.size(), cursor );
    out.is_update = tree.is_update;
    out.next_id = tree.next_auto_id;
    struct Walk {
        HudTree *out;
    } walk = { &out };
    MTreeForEach(
        &tree.tree,
        []( const MTreeNodeVisit *visit, void *context ) -> int32_t {
            HudTree *t = ( (Walk *)context )->out;
            const control_definition_t *c = (const control_definition_t *)visit->data;
            if ( visit->depth == 0 ) {
                t->root_type = c->type;
                t->h = c->horizontal_alignment;
                t->v = c->vertical_alignment;
                t->background = c->image_resource_id;
            } else {
                t->child_types.push_back( c->type );
            }
            return 0;
        },
        &walk );
    menu_definition_tDestroy( &tree );
    MArrayDestroy( &bytes );
    return out;
}

}  // namespace

// --- The eye ---------------------------------------------------------------------------

TEST_F( Sensors, AJoinStreamsEveryChunkOnceFinestFirst ) {
    InteractiveSocket *socket = Joining();
    ASSERT_NE( nullptr, socket );
    client_.Forget();
    ASSERT_TRUE( client_.PumpUntil( [ this ] { return Count( SERVER_MESSAGE_EYE_SENSOR ) >= 2401; }, 400 ) );
    client_.Pump( 3 );
    const std::vector<ReceivedMessage> eyes = OfType( SERVER_MESSAGE_EYE_SENSOR );
    ASSERT_EQ( 2401u, eyes.size() ) << "7 levels of 7 x 7 x 7, and nothing twice";
    EXPECT_EQ( 16404u, eyes[ 0 ].bytes.size() );
    EXPECT_EQ( 0, I32( eyes[ 0 ].bytes, 16 ) ) << "the finest level first";
    std::set<EyeKey> seen;
    int32_t previous_level = 0;
    int32_t outside = 0;
    int32_t outside_level6 = 0;
    const ucid_t spawn = socket->spawn_ucid;
    for ( const ReceivedMessage &m : eyes ) {
        ASSERT_EQ( 16404u, m.bytes.size() );
        EXPECT_TRUE( seen.insert( KeyOf( m ) ).second ) << "a chunk sent twice";
        const int32_t l = I32( m.bytes, 16 );
        EXPECT_GE( l, previous_level ) << "a coarser level before a finer one";
        previous_level = l;
        const ucid_t absolute = { (int16_t)( I32( m.bytes, 4 ) + ( spawn.cx >> l ) ),
                                  (int16_t)( I32( m.bytes, 8 ) + ( spawn.cy >> l ) ),
                                  (int16_t)( I32( m.bytes, 12 ) + ( spawn.cz >> l ) ), (int16_t)l };
        if ( !UcidIsInWorld( world(), &absolute ) ) {
            outside++;
            outside_level6 += l == 6 ? 1 : 0;
            EXPECT_TRUE( std::all_of( m.bytes.begin() + 20, m.bytes.end(), []( uint8_t b ) { return b == 0; } ) )
                << "a chunk outside the world carries zeros";
        }
    }
    // At level 6 the world is 4 chunks wide: of x and z (1 - 3 .. 1 + 3 around
    // the spawn's 127 >> 6 = 1) only 0 .. 3 lie inside, so at least
    // 343 - 4 x 4 x 7 = 231 chunks of that level lie outside.
    EXPECT_GE( outside_level6, 231 );
    EXPECT_GE( outside, outside_level6 );
    EXPECT_EQ( 0, Count( SERVER_MESSAGE_POSITION_AND_ENTITIES_SENSOR ) ) << "a joining player gets only terrain";
}

// Every chunk of the world arrives with its own blocks, byte for byte as its
// block array holds them, little-endian; also the chunks that the layer
// refused at first (it takes 60 low-priority messages at a time, so every
// pass of a join leaves one in the eye sensor for the next).
TEST_F( Sensors, AJoinCarriesEachChunksOwnBlocks ) {
    InteractiveSocket *socket = Joining();
    ASSERT_NE( nullptr, socket );
    client_.Forget();
    client_.Pump( 1 );
    EXPECT_EQ( NEW_DATA_AVAILABLE, socket->sensors[ SENSOR_EYE ].data_status )
        << "the first pass's refused chunk waits in the sensor";
    ASSERT_TRUE( client_.PumpUntil( [ this ] { return Count( SERVER_MESSAGE_EYE_SENSOR ) >= 2401; }, 400 ) );
    const ActiveContext *context = socket->active_context_p;
    const ucid_t spawn = socket->spawn_ucid;
    ASSERT_TRUE( context->center_ucid.cx == spawn.cx && context->center_ucid.cy == spawn.cy &&
                 context->center_ucid.cz == spawn.cz );
    int32_t compared = 0;
    for ( const ReceivedMessage &m : OfType( SERVER_MESSAGE_EYE_SENSOR ) ) {
        ASSERT_EQ( 16404u, m.bytes.size() );
        const int32_t l = I32( m.bytes, 16 );
        // Positions are relative to the spawn, the context's centre: its
        // cube's cell is the position plus 4 on each axis.
        const int32_t cell = l * 729 + ( I32( m.bytes, 12 ) + 4 ) * 81 + ( I32( m.bytes, 8 ) + 4 ) * 9 +
                             ( I32( m.bytes, 4 ) + 4 );
        const Chunk3d *chunk = context->chunks[ cell ];
        if ( chunk == nullptr || !PersistentData3dHasBlocks( &chunk->persistent ) ) {
            continue;  // outside the world: its zeros are checked with the join
        }
        int32_t wrong = -1;
        for ( int32_t b = 0; b < 4096 && wrong < 0; b++ ) {
            if ( I32( m.bytes, 20 + 4 * (size_t)b ) != MARRAY_AT( &chunk->persistent.block_array, int32_t, b ) ) {
                wrong = b;
            }
        }
        EXPECT_EQ( -1, wrong ) << "chunk " << I32( m.bytes, 4 ) << " " << I32( m.bytes, 8 ) << " "
                               << I32( m.bytes, 12 ) << " level " << l << ": its first wrong block";
        compared++;
    }
    // Level 0 lies wholly inside the world around the spawn: at least its
    // 343 chunks were compared.
    EXPECT_GE( compared, 343 );
}

TEST_F( Sensors, AOneChunkMoveSendsOnlyTheNewFace ) {
    InteractiveSocket *socket = PlayingStill();
    ASSERT_NE( nullptr, socket );
    // 127 -> 128 moves the centre of every level; 128 -> 129 only level 0's.
    ASSERT_EQ( 127, socket->monster_neid.chunk->ucid.cx ) << "the spawn column 2038 is in chunk 127";
    ASSERT_NO_FATAL_FAILURE( MoveBodyX( socket, 1 ) );
    client_.Pump( 10 );
    client_.Forget();
    int32_t level1_before[ 729 ];
    memcpy( level1_before, socket->eye_chunk_flags[ 1 ], sizeof( level1_before ) );
    ASSERT_NO_FATAL_FAILURE( MoveBodyX( socket, 1 ) );
    client_.Pump( 10 );
    const std::vector<ReceivedMessage> eyes = OfType( SERVER_MESSAGE_EYE_SENSOR );
    ASSERT_EQ( 49u, eyes.size() ) << "the 7 x 7 face that came into view";
    for ( const ReceivedMessage &m : eyes ) {
        EXPECT_EQ( 0, I32( m.bytes, 16 ) );
        EXPECT_EQ( 2 + 3, I32( m.bytes, 4 ) ) << "the face 3 chunks ahead of the body, 2 chunks from the spawn";
    }
    EXPECT_EQ( 0, memcmp( level1_before, socket->eye_chunk_flags[ 1 ], sizeof( level1_before ) ) )
        << "level 1's centre did not move: its marks stay";
}

// A chunk the message layer refused while the player lived waits in the eye
// sensor. Whatever ends that game for the player (a death, a save and stop),
// the next join (a respawn, a new game, a load) starts with a chunk of its
// own window, and nothing of the game before reaches it. The refusal is
// forced, not waited for: the client's end acknowledges nothing during the
// pass after a one-chunk move, so the layer takes its 60 low-priority
// messages and refuses the next, which stays in the sensor.
TEST_F( Sensors, NoChunkOfTheGameBeforeReachesTheNextJoin ) {
    struct Row {
        const char *what;
        bool dies;  // else the game is saved and stopped
        int32_t mode;
    };
    const Row rows[] = {
        { "a death, then a respawn", true, SERVER_LOAD_RESPAWN },
        { "a death, then a new game", true, SERVER_LOAD_NEW_GAME },
        { "a save and stop, then a load", false, SERVER_LOAD_SAVED_GAME },
    };
    InteractiveSocket *socket = PlayingStill();
    ASSERT_NE( nullptr, socket );
    for ( const Row &row : rows ) {
        ASSERT_NO_FATAL_FAILURE( MoveBodyX( socket, 1 ) );
        Pass();
        const Sensor *eye = &socket->sensors[ SENSOR_EYE ];
        ASSERT_EQ( NEW_DATA_AVAILABLE, eye->data_status ) << row.what << ": no chunk was refused";
        ASSERT_EQ( EYE_SENSOR_MESSAGE_SIZE, MArraySize( &eye->dyndata ) ) << row.what;
        if ( row.dies ) {
            const neid_t body = socket->monster_neid;
            world()->state = WORLD_STATE_RUNNING;
            ASSERT_EQ( SUCCESS, EntityModifyRemoveFlagInteractive( &body, MAKE_NON_INTERACTIVE_ON_DEATH ) );
            ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
            ASSERT_EQ( WORLD_STATE_SUSPENDED, world()->state ) << row.what;
        } else {
            ASSERT_EQ( SUCCESS, ServerWorldSaveAndQuit() ) << ErrorText();
            ASSERT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
            ASSERT_EQ( WORLD_STATE_NONE, world()->state ) << row.what;
        }
        ASSERT_EQ( IS_STATE_CONNECTED, socket->state ) << row.what;
        for ( int32_t s = 0; s < IS_SENSOR_QTY; s++ ) {
            EXPECT_EQ( SENSOR_EMPTY, socket->sensors[ s ].data_status ) << row.what << ": sensor " << s;
        }
        // What the layer took before the end arrives (the client drops it);
        // then the player comes back.
        client_.Pump( 10 );
        client_.Forget();
        bool invalid = true;
        ASSERT_EQ( SUCCESS, ServerLoadRequest( socket, row.mode, &invalid ) ) << ErrorText();
        ASSERT_FALSE( invalid ) << row.what;
        socket->state = IS_STATE_JOINING;
        ASSERT_EQ( SUCCESS, InteractiveSocketPrepareActiveContextInitial( socket ) ) << ErrorText();
        // The join's eye: the saved body of a load, else the spawn.
        const ucid_t spawn = socket->spawn_ucid;
        const ucid_t centre = NeidIsValid( &socket->monster_neid ) ? socket->monster_neid.chunk->ucid : spawn;
        ASSERT_TRUE( client_.PumpUntil( [ this ] { return Count( SERVER_MESSAGE_EYE_SENSOR ) >= 2401; }, 400 ) )
            << row.what;
        client_.Pump( 3 );
        const std::vector<ReceivedMessage> eyes = OfType( SERVER_MESSAGE_EYE_SENSOR );
        EXPECT_EQ( 2401u, eyes.size() ) << row.what << ": the new window's chunks, each once, and nothing else";
        std::set<EyeKey> seen;
        int32_t outside = 0;
        for ( size_t n = 0; n < eyes.size(); n++ ) {
            const int32_t l = I32( eyes[ n ].bytes, 16 );
            // The position from the join's eye at the chunk's level: the
            // visible cube is -3 .. 3 on each axis.
            const int32_t d[ 3 ] = { I32( eyes[ n ].bytes, 4 ) + ( spawn.cx >> l ) - ( centre.cx >> l ),
                                     I32( eyes[ n ].bytes, 8 ) + ( spawn.cy >> l ) - ( centre.cy >> l ),
                                     I32( eyes[ n ].bytes, 12 ) + ( spawn.cz >> l ) - ( centre.cz >> l ) };
            const bool inside = std::abs( d[ 0 ] ) <= 3 && std::abs( d[ 1 ] ) <= 3 && std::abs( d[ 2 ] ) <= 3;
            if ( !inside ) {
                outside++;
                ADD_FAILURE() << row.what << ": message " << n << " is chunk " << d[ 0 ] << " " << d[ 1 ] << " "
                              << d[ 2 ] << " of level " << l << " from the join's eye, outside its window";
            }
            EXPECT_TRUE( seen.insert( KeyOf( eyes[ n ] ) ).second ) << row.what << ": a chunk sent twice";
        }
        EXPECT_EQ( 0, outside ) << row.what;
        EXPECT_EQ( 0, I32( eyes[ 0 ].bytes, 16 ) ) << row.what << ": the join opens with the finest level";
        // Playing again, the whole window delivered: the next row's move.
        ASSERT_NO_FATAL_FAILURE( Ready( socket ) );
        world()->state = WORLD_STATE_SUSPENDED;
        client_.Pump( 10 );
        client_.Forget();
    }
}

// --- Block updates --------------------------------------------------------------------------

TEST_F( Sensors, BlockUpdatesGoOneByOneBelowTwentyAndWholeFromThere ) {
    InteractiveSocket *socket = PlayingStill();
    ASSERT_NE( nullptr, socket );
    ActiveContext *context = socket->active_context_p;
    Chunk3d *centre = context->chunks[ ACTIVE_CENTRE_CELL ];
    // Level 1: the level-1 chunk one step along +x of the centre's.
    Chunk3d *coarse = context->chunks[ 729 + ACTIVE_CENTRE_CELL + 1 ];
    ASSERT_TRUE( centre != nullptr && coarse != nullptr );
    const ucid_t spawn = socket->spawn_ucid;

    auto Change = []( Chunk3d *chunk, int32_t n ) {
        for ( uint32_t i = 0; i < (uint32_t)n; i++ ) {
            const uint32_t index = 100 + i;
            ASSERT_EQ( SUCCESS, MArrayAppend( &chunk->blockwise_notifications, &index ) );
        }
    };

    // 19 changes: one message 2 of 8 + 19 x 24 bytes.
    ASSERT_NO_FATAL_FAILURE( Change( centre, 19 ) );
    client_.Pump( 2 );
    std::vector<ReceivedMessage> updates = OfType( SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR );
    ASSERT_EQ( 1u, updates.size() );
    ASSERT_EQ( 8u + 456u, updates[ 0 ].bytes.size() );
    EXPECT_EQ( 19, I32( updates[ 0 ].bytes, 4 ) );
    const std::vector<uint8_t> &r = updates[ 0 ].bytes;
    EXPECT_EQ( centre->ucid.cx - spawn.cx, I32( r, 8 ) );
    EXPECT_EQ( centre->ucid.cy - spawn.cy, I32( r, 12 ) );
    EXPECT_EQ( centre->ucid.cz - spawn.cz, I32( r, 16 ) );
    EXPECT_EQ( 0, I32( r, 20 ) );
    EXPECT_EQ( 100, I32( r, 24 ) );
    EXPECT_EQ( MARRAY_AT( &centre->persistent.block_array, int32_t, 100 ), I32( r, 28 ) );
    EXPECT_EQ( 118, I32( r, 8 + 18 * 24 + 16 ) ) << "the last record's block index";
    EXPECT_EQ( 0, Count( SERVER_MESSAGE_EYE_SENSOR ) );
    EXPECT_TRUE( MArrayIsEmpty( &centre->blockwise_notifications ) );

    struct Row {
        const char *fault;
        int32_t changes;
        bool resend_flag;
    } rows[] = {
        { "twenty changes went one by one", 20, false },
        { "a chunk the terrain marked for a full resend lost its changes", 3, true },
    };
    for ( const Row &row : rows ) {
        client_.Forget();
        ASSERT_NO_FATAL_FAILURE( Change( centre, row.changes ) );
        if ( row.resend_flag ) {
            centre->flags |= CHUNK_FLAG_TERRAIN_RESEND;
        }
        client_.Pump( 3 );
        EXPECT_EQ( 0, Count( SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR ) ) << row.fault;
        const std::vector<ReceivedMessage> eyes = OfType( SERVER_MESSAGE_EYE_SENSOR );
        ASSERT_EQ( 1u, eyes.size() ) << row.fault;
        EXPECT_EQ( EyeKey( centre->ucid.cx - spawn.cx, centre->ucid.cy - spawn.cy, centre->ucid.cz - spawn.cz, 0 ),
                   KeyOf( eyes[ 0 ] ) )
            << row.fault;
        EXPECT_FALSE( centre->flags & CHUNK_FLAG_TERRAIN_RESEND ) << row.fault;
    }

    // Nothing changed: no message 2.
    client_.Forget();
    client_.Pump( 2 );
    EXPECT_EQ( 0, Count( SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR ) );

    // A level-1 change is read from level 1's own cube.
    ASSERT_NO_FATAL_FAILURE( Change( coarse, 1 ) );
    client_.Pump( 2 );
    updates = OfType( SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR );
    ASSERT_EQ( 1u, updates.size() ) << "a level-1 change was not found";
    ASSERT_EQ( 8u + 24u, updates[ 0 ].bytes.size() );
    EXPECT_EQ( coarse->ucid.cx - ( spawn.cx >> 1 ), I32( updates[ 0 ].bytes, 8 ) );
    EXPECT_EQ( 1, I32( updates[ 0 ].bytes, 20 ) );
    EXPECT_EQ( MARRAY_AT( &coarse->persistent.block_array, int32_t, 100 ), I32( updates[ 0 ].bytes, 28 ) );
}

TEST_F( Sensors, BlockUpdatesReachTheWholeSevenCubeAndNoFurther ) {
    InteractiveSocket *socket = PlayingStill();
    ASSERT_NE( nullptr, socket );
    ActiveContext *context = socket->active_context_p;
    const ucid_t spawn = socket->spawn_ucid;
    const ucid_t eye = socket->monster_neid.chunk->ucid;
    ASSERT_TRUE( context->center_ucid.cx == eye.cx && context->center_ucid.cy == eye.cy &&
                 context->center_ucid.cz == eye.cz && context->center_ucid.m == 0 );
    // Level 0 around the eye: the 7 x 7 x 7's corners, listed in the scan's
    // order (z, then y, then x), and the context's cells just outside it.
    struct Row {
        int32_t dx, dy, dz;
        bool inside;
    } rows[] = {
        { -3, -3, -3, true }, { 3, -3, -3, true }, { -3, 3, -3, true }, { 3, 3, 3, true },
        { -4, 0, 0, false },  { 4, 0, 0, false },  { 0, -4, 0, false }, { 0, 0, 4, false },
    };
    std::vector<Chunk3d *> chunks;
    for ( const Row &row : rows ) {
        Chunk3d *chunk = context->chunks[ ACTIVE_CENTRE_CELL + row.dz * 81 + row.dy * 9 + row.dx ];
        ASSERT_NE( nullptr, chunk ) << row.dx << " " << row.dy << " " << row.dz;
        ASSERT_TRUE( PersistentData3dHasBlocks( &chunk->persistent ) );
        const uint32_t index = 7;
        ASSERT_EQ( SUCCESS, MArrayAppend( &chunk->blockwise_notifications, &index ) );
        chunks.push_back( chunk );
    }
    client_.Pump( 2 );
    const std::vector<ReceivedMessage> updates = OfType( SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR );
    ASSERT_EQ( 1u, updates.size() );
    const std::vector<uint8_t> &r = updates[ 0 ].bytes;
    ASSERT_EQ( 8u + 4u * 24u, r.size() ) << "only the four corners are the eye's";
    EXPECT_EQ( 4, I32( r, 4 ) );
    for ( int32_t n = 0; n < 8; n++ ) {
        const Row &row = rows[ n ];
        if ( !row.inside ) {
            EXPECT_EQ( 1, MArraySize( &chunks[ n ]->blockwise_notifications ) )
                << "a change outside the eye's cube was taken: " << row.dx << " " << row.dy << " " << row.dz;
            continue;
        }
        const int32_t at = 8 + 24 * n;
        EXPECT_EQ( eye.cx + row.dx - spawn.cx, I32( r, at ) ) << "record " << n;
        EXPECT_EQ( eye.cy + row.dy - spawn.cy, I32( r, at + 4 ) ) << "record " << n;
        EXPECT_EQ( eye.cz + row.dz - spawn.cz, I32( r, at + 8 ) ) << "record " << n;
        EXPECT_EQ( 0, I32( r, at + 12 ) ) << "record " << n;
        EXPECT_EQ( 7, I32( r, at + 16 ) ) << "record " << n;
        EXPECT_EQ( MARRAY_AT( &chunks[ n ]->persistent.block_array, int32_t, 7 ), I32( r, at + 20 ) ) << "record " << n;
        EXPECT_TRUE( MArrayIsEmpty( &chunks[ n ]->blockwise_notifications ) ) << "record " << n;
    }
}

// --- Sound ------------------------------------------------------------------------------------

TEST_F( Sensors, SoundsGoWithTheirChunkAndLeaveIt ) {
    InteractiveSocket *socket = PlayingStill();
    ASSERT_NE( nullptr, socket );
    ActiveContext *context = socket->active_context_p;
    // Two chunks of the inner cube with pending notifications: a removal (8
    // bytes) in the centre, an update (20 bytes) one chunk up.
    Chunk3d *centre = context->chunks[ ACTIVE_CENTRE_CELL ];
    Chunk3d *above = context->chunks[ ACTIVE_CENTRE_CELL + 9 ];
    ASSERT_TRUE( centre != nullptr && above != nullptr );
    const std::vector<uint8_t> removal = { 3, 0, 0, 0, 9, 0, 0, 0 };
    std::vector<uint8_t> update( 20, 0x5A );
    update[ 0 ] = 1;
    update[ 1 ] = update[ 2 ] = update[ 3 ] = 0;
    ASSERT_EQ( SUCCESS, MArrayAppendMany( &centre->sound_notifications, removal.data(), 8 ) );
    centre->sound_notification_count = 1;
    ASSERT_EQ( SUCCESS, MArrayAppendMany( &above->sound_notifications, update.data(), 20 ) );
    above->sound_notification_count = 1;
    client_.Forget();
    ASSERT_TRUE( client_.PumpUntil( [ this ] { return Count( SERVER_MESSAGE_SOUND_SENSOR ) >= 1; } ) );
    client_.Pump( 2 );
    const std::vector<ReceivedMessage> sounds = OfType( SERVER_MESSAGE_SOUND_SENSOR );
    ASSERT_EQ( 1u, sounds.size() ) << "no chunk, no message";
    const std::vector<uint8_t> &m = sounds[ 0 ].bytes;
    ASSERT_EQ( 8u + 12u + 8u + 12u + 20u, m.size() );
    EXPECT_EQ( 2, I32( m, 4 ) );
    const ucid_t spawn = socket->spawn_ucid;
    auto I16 = [ & ]( size_t at ) { return (int32_t)(int16_t)MArrayUint8LoadLE( m.data() + at, 2 ); };
    // z, then y, then x: the centre before the chunk above it.
    EXPECT_EQ( centre->ucid.cx - spawn.cx, I16( 8 ) );
    EXPECT_EQ( centre->ucid.cy - spawn.cy, I16( 10 ) );
    EXPECT_EQ( centre->ucid.cz - spawn.cz, I16( 12 ) );
    EXPECT_EQ( 0, I16( 14 ) );
    EXPECT_EQ( 1, I32( m, 16 ) );
    EXPECT_EQ( removal, std::vector<uint8_t>( m.begin() + 20, m.begin() + 28 ) );
    EXPECT_EQ( above->ucid.cy - spawn.cy, I16( 30 ) );
    EXPECT_EQ( update, std::vector<uint8_t>( m.begin() + 40, m.end() ) );
    EXPECT_EQ( 0, centre->sound_notification_count );
    EXPECT_TRUE( MArrayIsEmpty( &above->sound_notifications ) );
}

// --- Position and entities, time --------------------------------------------------------------

TEST_F( Sensors, PositionAndEntitiesCarriesTheTickAndSixArrays ) {
    InteractiveSocket *socket = Joining();
    ASSERT_NE( nullptr, socket );
    ASSERT_NO_FATAL_FAILURE( Ready( socket ) );
    client_.Forget();
    const uint64_t first_tick = world()->tick + 1;  // the first pass after the ready
    ASSERT_TRUE( client_.PumpUntil( [ this ] { return Count( SERVER_MESSAGE_POSITION_AND_ENTITIES_SENSOR ) >= 1; } ) );
    std::vector<ReceivedMessage> ones = OfType( SERVER_MESSAGE_POSITION_AND_ENTITIES_SENSOR );
    const std::vector<uint8_t> &first = ones[ 0 ].bytes;
    EXPECT_EQ( (int64_t)first_tick, I64( first, 4 ) );
    EXPECT_GE( I32( first, 12 ), 0 ) << "the player sees itself in its first message";

    // Nothing new in view (the world stands): 76 + six empty arrays.
    world()->state = WORLD_STATE_SUSPENDED;
    ASSERT_TRUE( client_.PumpUntil( [ this ] { return Count( SERVER_MESSAGE_EYE_SENSOR ) >= 2401; }, 400 ) );
    client_.Pump( 3 );
    client_.Forget();
    client_.Pump( 3 );
    ones = OfType( SERVER_MESSAGE_POSITION_AND_ENTITIES_SENSOR );
    ASSERT_GE( ones.size(), 1u );
    const std::vector<uint8_t> &idle = ones.back().bytes;
    ASSERT_EQ( 124u, idle.size() );
    EXPECT_EQ( -1, I32( idle, 12 ) );
    const int32_t sizes[ 6 ] = { 52, 60, 16, 16, 8, 92 };
    for ( int32_t a = 0; a < 6; a++ ) {
        EXPECT_EQ( 0, I32( idle, 76 + 8 * a ) ) << "array " << a;
        EXPECT_EQ( sizes[ a ], I32( idle, 80 + 8 * a ) ) << "array " << a;
    }
    EXPECT_EQ( (int64_t)world()->tick, (int64_t)socket->vision.vision_last_sent_tick );
    const std::vector<ReceivedMessage> times = OfType( SERVER_MESSAGE_TIME_SENSOR );
    ASSERT_GE( times.size(), 1u );
    EXPECT_EQ( 1, I32( times.back().bytes, 8 ) ) << "awake";
}

TEST_F( Sensors, AnUnconsciousPlayerGetsOnlyTheTimeAndTheTerrain ) {
    InteractiveSocket *socket = PlayingStill();
    ASSERT_NE( nullptr, socket );
    NeidToEcCore( &socket->monster_neid )->conscious = 0;
    client_.Pump( 5 );
    client_.Forget();
    // A change next to the centre, and the centre marked for the eye.
    Chunk3d *beside = socket->active_context_p->chunks[ ACTIVE_CENTRE_CELL + 1 ];
    const uint32_t index = 7;
    ASSERT_EQ( SUCCESS, MArrayAppend( &beside->blockwise_notifications, &index ) );
    socket->eye_chunk_flags[ 0 ][ 4 * 81 + 4 * 9 + 4 ] = 1;
    client_.Pump( 5 );
    int32_t times = 0;
    for ( const ReceivedMessage &m : client_.Received() ) {
        EXPECT_TRUE( m.type == SERVER_MESSAGE_TIME_SENSOR || m.type == SERVER_MESSAGE_EYE_SENSOR ) << m.type;
        if ( m.type == SERVER_MESSAGE_TIME_SENSOR ) {
            times++;
            ASSERT_EQ( 12u, m.bytes.size() );
            EXPECT_EQ( std::vector<uint8_t>( { 2, 0, 0, 0 } ), std::vector<uint8_t>( m.bytes.begin() + 8, m.bytes.end() ) );
        }
    }
    EXPECT_GE( times, 4 );
    EXPECT_EQ( 1, Count( SERVER_MESSAGE_EYE_SENSOR ) ) << "the eye streams on";
    EXPECT_EQ( 1, MArraySize( &beside->blockwise_notifications ) ) << "no block updates read while unconscious";
}

TEST_F( Sensors, ARefusedPositionHoldsTheTickUntilTheClientKeepsUp ) {
    InteractiveSocket *socket = PlayingStill();
    ASSERT_NE( nullptr, socket );
    world()->state = WORLD_STATE_RUNNING;
    client_.Forget();
    // The client stops acknowledging: the server's passes fill every slot.
    int32_t passes = 0;
    while ( server.nc.send_blocked != 1 && passes < 300 ) {
        Pass();
        passes++;
    }
    ASSERT_EQ( 1, server.nc.send_blocked ) << "the layer never refused";
    const uint64_t held = world()->tick;
    for ( int32_t i = 0; i < 5; i++ ) {
        Pass();
    }
    EXPECT_EQ( held, world()->tick ) << "the clock ran ahead of the client";
    ASSERT_TRUE( client_.PumpUntil( [ & ] { return world()->tick > held + 2; }, 100 ) );
    client_.Pump( 3 );
    // Every tick reached the client once, in order: the refused message went
    // before anything new.
    const std::vector<ReceivedMessage> ones = OfType( SERVER_MESSAGE_POSITION_AND_ENTITIES_SENSOR );
    ASSERT_GE( ones.size(), 3u );
    bool saw_held = false;
    for ( size_t i = 0; i < ones.size(); i++ ) {
        saw_held = saw_held || I64( ones[ i ].bytes, 4 ) == (int64_t)held;
        if ( i > 0 ) {
            EXPECT_EQ( I64( ones[ i - 1 ].bytes, 4 ) + 1, I64( ones[ i ].bytes, 4 ) ) << "at " << i;
        }
    }
    EXPECT_TRUE( saw_held );
}

// --- The HUD ------------------------------------------------------------------------------------

TEST_F( Sensors, HudMessagesGoAsOneBatchPerPassInOrder ) {
    InteractiveSocket *socket = PlayingStill();
    ASSERT_NE( nullptr, socket );
    ASSERT_EQ( SUCCESS, InteractiveSocketConsoleLog2( socket, "first\n" ) );
    ASSERT_EQ( SUCCESS, InteractiveSocketConsoleLog2( socket, "second\n" ) );
    ASSERT_TRUE( client_.PumpUntil( [ this ] { return Count( SERVER_MESSAGE_HUD_MESSAGES ) >= 1; } ) );
    client_.Pump( 3 );
    std::vector<ReceivedMessage> batches = OfType( SERVER_MESSAGE_HUD_MESSAGES );
    ASSERT_EQ( 1u, batches.size() );
    const HudBatch batch = DecodeHud( batches[ 0 ] );
    EXPECT_EQ( 2, batch.count );
    EXPECT_EQ( 48, batch.element_size ) << "the record's size in memory";
    ASSERT_EQ( 2u, batch.records.size() );
    EXPECT_EQ( std::make_pair( 1, std::string( "first\n" ) ), batch.records[ 0 ] );
    EXPECT_EQ( std::make_pair( 1, std::string( "second\n" ) ), batch.records[ 1 ] );

    client_.Forget();
    client_.Pump( 2 );
    EXPECT_EQ( 0, Count( SERVER_MESSAGE_HUD_MESSAGES ) ) << "nothing queued, nothing sent";

    // A vision reset clears what the client shows: one type-6 record.
    world()->state = WORLD_STATE_RUNNING;
    socket->vision_reset = 1;
    ASSERT_TRUE( client_.PumpUntil( [ this ] { return Count( SERVER_MESSAGE_HUD_MESSAGES ) >= 1; } ) );
    world()->state = WORLD_STATE_SUSPENDED;
    client_.Pump( 3 );
    batches = OfType( SERVER_MESSAGE_HUD_MESSAGES );
    ASSERT_EQ( 1u, batches.size() );
    const HudBatch cleared = DecodeHud( batches[ 0 ] );
    int32_t clears = 0;
    for ( const auto &rec : cleared.records ) {
        clears += rec.first == 6 ? 1 : 0;
    }
    EXPECT_EQ( 1, clears );
}

TEST_F( Sensors, AHudBatchPastTheTransmissionLimitIsSplitInOrder ) {
    InteractiveSocket *socket = PlayingStill();
    ASSERT_NE( nullptr, socket );
    std::string line( 65536, 'x' );
    for ( int32_t i = 0; i < 256; i++ ) {
        const std::string number = std::to_string( i );
        std::string text = line;
        memcpy( &text[ 0 ], number.data(), number.size() );
        text[ number.size() ] = ':';
        ASSERT_EQ( SUCCESS, InteractiveSocketConsoleLog2( socket, text.c_str() ) );
    }
    client_.Pump( 1 );
    ASSERT_TRUE( client_.PumpUntil( [ this ] {
        int32_t total = 0;
        for ( const ReceivedMessage &m : OfType( SERVER_MESSAGE_HUD_MESSAGES ) ) {
            total += I32( m.bytes, 4 );
        }
        return total >= 256;
    } ) );
    const std::vector<ReceivedMessage> batches = OfType( SERVER_MESSAGE_HUD_MESSAGES );
    // 256 records of 65,561 bytes: 45 fit below 3,000,000 bytes, so six messages.
    EXPECT_EQ( 6u, batches.size() );
    int32_t next = 0;
    for ( const ReceivedMessage &m : batches ) {
        EXPECT_LE( m.bytes.size(), 3000000u );
        for ( const auto &rec : DecodeHud( m ).records ) {
            EXPECT_EQ( std::to_string( next ) + ":", rec.second.substr( 0, rec.second.find( ':' ) + 1 ) );
            next++;
        }
    }
    EXPECT_EQ( 256, next );
}

TEST_F( Sensors, TheHudTreeGoesWhenItChanged ) {
    InteractiveSocket *socket = Joining();
    ASSERT_NE( nullptr, socket );
    EXPECT_EQ( 1, socket->ui_changed ) << "a connected socket's interface goes out whole";
    // Without a body: an empty root.
    client_.Forget();
    ASSERT_EQ( SUCCESS, ServerSendUIData( InteractiveSocketGetIndex( socket ) ) );
    ASSERT_TRUE( client_.PumpUntil( [ this ] { return Count( SERVER_MESSAGE_UI_DATA ) >= 1; } ) );
    std::vector<ReceivedMessage> trees = OfType( SERVER_MESSAGE_UI_DATA );
    ASSERT_EQ( 1u, trees.size() );
    HudTree tree = DecodeTree( trees[ 0 ] );
    EXPECT_EQ( CONTROL_STACK_HORIZONTAL, tree.root_type );
    EXPECT_TRUE( tree.child_types.empty() );

    ASSERT_NO_FATAL_FAILURE( Ready( socket ) );
    world()->state = WORLD_STATE_SUSPENDED;
    socket->ui_changed = 1;
    client_.Forget();
    ASSERT_TRUE( client_.PumpUntil( [ this ] { return Count( SERVER_MESSAGE_UI_DATA ) >= 1; }, 400 ) );
    client_.Pump( 3 );
    trees = OfType( SERVER_MESSAGE_UI_DATA );
    ASSERT_EQ( 1u, trees.size() );
    tree = DecodeTree( trees[ 0 ] );
    EXPECT_EQ( CONTROL_STACK_HORIZONTAL, tree.root_type );
    EXPECT_EQ( 0, tree.h );
    EXPECT_EQ( 1, tree.v );
    EXPECT_EQ( -1, tree.background );
    EXPECT_EQ( 0, tree.is_update );
    EXPECT_EQ( 1000, tree.next_id );
    EXPECT_EQ( 21u, tree.child_types.size() ) << "one control per HUD element";
    EXPECT_EQ( 0, socket->ui_changed );

    client_.Forget();
    client_.Pump( 2 );
    EXPECT_EQ( 0, Count( SERVER_MESSAGE_UI_DATA ) ) << "unchanged: not sent again";
}

// An unconscious body that is carried across chunks: no position message
// takes the chunks that left its view (the sensors skip it), so they add up
// until it wakes instead of tripping over a list that is not empty.
TEST_F( Sensors, ChunksLeftWhileUnconsciousAddUp ) {
    InteractiveSocket *socket = PlayingStill();
    ASSERT_NE( nullptr, socket );
    // A vision reached the client: it has a view to drop.
    world()->state = WORLD_STATE_RUNNING;
    client_.Pump( 2 );
    world()->state = WORLD_STATE_SUSPENDED;
    ASSERT_GT( socket->vision.vision_last_sent_tick, 0 );
    ASSERT_TRUE( MArrayIsEmpty( &socket->vision.removed_chunks ) );
    for ( int32_t step = 0; step < 2; step++ ) {
        ASSERT_NO_FATAL_FAILURE( MoveBodyX( socket, -1 ) );
        ASSERT_EQ( SUCCESS, InteractiveSocketRealSensorClearOldChunks( socket ) );
        // Each move from where a vision was last sent (a second move before
        // the next vision sends the whole view instead: the pass's own test).
        socket->vision.vision_last_sent_ucid = socket->monster_neid.chunk->ucid;
        EXPECT_EQ( 49 * ( step + 1 ), MArraySize( &socket->vision.removed_chunks ) ) << "move " << step;
    }
    // Awake again, its next position message carries both faces.
    client_.Forget();
    client_.Pump( 6 );
    std::vector<int32_t> removed;
    for ( const ReceivedMessage &m : OfType( SERVER_MESSAGE_POSITION_AND_ENTITIES_SENSOR ) ) {
        int32_t at = 76;
        for ( int32_t a = 0; a < 4; a++ ) {
            at += 8 + I32( m.bytes, at ) * I32( m.bytes, at + 4 );
        }
        EXPECT_EQ( 8, I32( m.bytes, at + 4 ) );
        if ( I32( m.bytes, at ) != 0 ) {
            removed.push_back( I32( m.bytes, at ) );
        }
    }
    EXPECT_EQ( std::vector<int32_t>( { 98 } ), removed );
    EXPECT_TRUE( MArrayIsEmpty( &socket->vision.removed_chunks ) );
}

// --- The view after sleep and possession -----------------------------------------------------

namespace {

// What the client holds of the entities it was told of, as its lists keep
// them (by index): per chunk (relative to the spawn, level), the (list, index)
// slots. A position message takes out its removed entities, then its removed
// chunks whole, then puts in its records.
using ChunkKey = std::tuple<int32_t, int32_t, int32_t, int32_t>;
using HeldView = std::map<ChunkKey, std::set<std::pair<int32_t, int32_t>>>;

ChunkKey KeyAt( const std::vector<uint8_t> &b, size_t at ) {
    return { (int16_t)MArrayUint8LoadLE( b.data() + at, 2 ), (int16_t)MArrayUint8LoadLE( b.data() + at + 2, 2 ),
             (int16_t)MArrayUint8LoadLE( b.data() + at + 4, 2 ), (int16_t)MArrayUint8LoadLE( b.data() + at + 6, 2 ) };
}

void ApplyPosition( HeldView *held, const ReceivedMessage &m ) {
    const std::vector<uint8_t> &b = m.bytes;
    size_t at = POSITION_AND_ENTITIES_HEADER_SIZE;
    for ( int32_t skip = 0; skip < 2; skip++ ) {  // highlighted primitives, virtual entities
        at += 8 + (size_t)I32( b, at ) * (size_t)I32( b, at + 4 );
    }
    for ( int32_t list = 0; list < 2; list++ ) {
        const int32_t count = I32( b, at ), size = I32( b, at + 4 );
        at += 8;
        for ( int32_t e = 0; e < count; e++, at += (size_t)size ) {
            ( *held )[ KeyAt( b, at ) ].erase( { list, I32( b, at + 8 ) } );
        }
    }
    const int32_t chunks = I32( b, at );
    at += 8;
    for ( int32_t c = 0; c < chunks; c++, at += 8 ) {
        held->erase( KeyAt( b, at ) );
    }
    const int32_t records = I32( b, at ), size = I32( b, at + 4 );
    at += 8;
    for ( int32_t r = 0; r < records; r++, at += (size_t)size ) {
        ( *held )[ KeyAt( b, at + 68 ) ].insert( { b[ at + 80 ], I32( b, at + 76 ) } );
    }
}

}  // namespace

// A client's socket of a new game whose join has streamed the whole context,
// the world running: held follows every position message from the first.
class SensorsView : public Sensors {
  protected:
    InteractiveSocket *PlayingWatched() {
        InteractiveSocket *socket = Joining();
        if ( socket == nullptr ) {
            return nullptr;
        }
        Ready( socket );
        EXPECT_TRUE( RoundsUntil( [ this ] { return eyes_ == 2401; }, 400 ) );
        Rounds( 3 );
        return socket;
    }

    // One pass; the client applies what it received, then forgets it.
    // What the last pass sent is still on its way: the client takes it.
    // The world held still for two passes: the client takes what the last
    // running pass sent, and nothing new moves.
    void Settle() {
        const int32_t state = world()->state;
        world()->state = WORLD_STATE_SUSPENDED;
        Rounds( 2 );
        world()->state = state;
    }

    void Round() {
        client_.Pump( 1 );
        Take();
    }

    void Take() {
        for ( const ReceivedMessage &m : OfType( SERVER_MESSAGE_POSITION_AND_ENTITIES_SENSOR ) ) {
            ApplyPosition( &held_, m );
        }
        eyes_ += Count( SERVER_MESSAGE_EYE_SENSOR );
        console_ += ConsoleReceived();
        client_.Forget();
    }

    void Rounds( int32_t n ) {
        for ( int32_t i = 0; i < n; i++ ) {
            Round();
        }
    }

    bool RoundsUntil( const std::function<bool()> &done, int32_t rounds = 200 ) {
        for ( int32_t i = 0; i < rounds && !done(); i++ ) {
            Round();
        }
        return done();
    }

    // The entities of the player's visible cube that the client does not
    // hold (those in closed containers are never sent), and how many there are.
    std::pair<int32_t, int32_t> MissingInView( const InteractiveSocket *socket ) {
        Settle();
        int32_t missing = 0, total = 0;
        const ucid_t *spawn = &socket->spawn_ucid;
        VisibleCubeIterator it;
        VisibleCubeIteratorInit( &it, socket->active_context_p );
        do {
            const ucid_t *u = &it.wt->ucid;
            const ChunkKey key = { u->cx - spawn->cx, u->cy - spawn->cy, u->cz - spawn->cz, 0 };
            const auto found = held_.find( key );
            for ( int32_t list = 0; list < 2; list++ ) {
                const MArray *entities =
                    list == 1 ? &it.wt->persistent.stable_entities : &it.wt->persistent.volatile_entities;
                for ( int32_t idx = 0; idx < entities->nb_elements; idx++ ) {
                    if ( MARRAY_AT( entities, entity_t *, idx )->flags & ENTITY_FLAG_IN_OPAQUE_CONTAINER ) {
                        continue;
                    }
                    total++;
                    missing += found == held_.end() || found->second.count( { list, idx } ) == 0 ? 1 : 0;
                }
            }
        } while ( VisibleCubeIteratorNext( &it, socket->active_context_p ) );
        return { missing, total };
    }

    // Asleep, as the end of its countdown leaves a tired body (rested, it
    // would wake at its next living step).
    static void Sleep( const neid_t *body ) {
        entity_t *entity = NeidToEcCore( body );
        entity->sleepy = 32768;
        ASSERT_EQ( SUCCESS, EntityTryToSleep2( entity, nullptr, nullptr ) );
        EntitySleepCountdown( entity, 100000 );  // a day's worth of ticks: the countdown ends
        ASSERT_EQ( 0, entity->conscious );
    }

    // The body carried to the ground one chunk further along x, as a push
    // or a fall across the border leaves it; the context follows it in the
    // pass.
    void CarryBodyX( InteractiveSocket *socket ) {
        neid_t body = socket->monster_neid;
        entity_t *entity = NeidToEcCore( &body );
        const ucid_t at = body.chunk->ucid;
        ucid_t next = { -1, -1, -1, -1 };
        float in_next[ 3 ] = {};
        ASSERT_EQ( SUCCESS, GetPositionOnTopGlobal( entity->type, entity->model_variant,
                                                    ( at.cx + 1 ) * 16 + (int32_t)entity->position[ 0 ],
                                                    at.cz * 16 + (int32_t)entity->position[ 2 ], &next, in_next ) );
        ASSERT_EQ( at.cx + 1, next.cx );
        ASSERT_LE( abs( next.cy - at.cy ), 1 );
        for ( int32_t a = 0; a < 3; a++ ) {
            const int32_t d = a == 0 ? 1 : a == 1 ? next.cy - at.cy : 0;
            entity->position[ a ] = in_next[ a ] + 16.0f * (float)d;
        }
        ASSERT_EQ( SUCCESS, ChunkMoveEntityWrapper( socket, &body, &next ) );
        socket->monster_neid = body;
    }

    // The player's body types "possess" with the entity its handle names selected.
    void Possess( InteractiveSocket *socket, int32_t handle ) {
        ASSERT_EQ( "", Type( socket, "possess" ) );
        MArray *threads = &NeidToEcCore( &socket->monster_neid )->thread_pointers;
        ASSERT_GT( MArraySize( threads ), 0 );
        vm_thread_context_sentient_t *thread =
            MARRAY_AT( threads, vm_thread_context_sentient_t *, MArraySize( threads ) - 1 );
        selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
        item.entity_handle = handle;
        ASSERT_EQ( SUCCESS, MArrayAppend( &thread->selected_items, &item ) );
        thread->active_item = 1;
    }

    HeldView held_;
    int32_t eyes_ = 0;  // eye messages received
    std::string console_;  // the console lines received
};

// One game: the player's body carried a chunk, awake then asleep; then two
// wolves beside it possessed, one awake, one asleep. Each time the client
// ends up holding every entity of the view.
TEST_F( SensorsView, ASleepingBodyCarriedOrPossessedWakesToEverythingInView ) {
    InteractiveSocket *socket = PlayingWatched();
    ASSERT_NE( nullptr, socket );
    ASSERT_FALSE( HasFatalFailure() );
    const auto conscious = [ socket ] { return NeidToEcCore( &socket->monster_neid )->conscious != 0; };
    struct Row {
        const char *name;
        bool asleep;
    };
    const Row rows[] = {
        { "an awake body carried one chunk", false },
        { "a sleeping body carried one chunk, then woken", true },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.name );
        if ( row.asleep ) {
            ASSERT_NO_FATAL_FAILURE( Sleep( &socket->monster_neid ) );
            ASSERT_TRUE( RoundsUntil( [ & ] { return !conscious(); }, 20 ) );
        }
        ASSERT_NO_FATAL_FAILURE( CarryBodyX( socket ) );
        // A pass in which the view follows the body, asleep or awake.
        Round();
        ASSERT_EQ( !row.asleep, conscious() );
        if ( row.asleep ) {
            // Its landing may wake it; else a disturbance does.
            ASSERT_EQ( SUCCESS, EntityWakeUpOrAbandonSleepingIfNeeded( &socket->monster_neid ) );
            ASSERT_TRUE( RoundsUntil( conscious, 20 ) );
        }
        Rounds( 2 );
        const auto [ missing, total ] = MissingInView( socket );
        EXPECT_GT( total, 1000 ) << "a cube of the generated world";
        EXPECT_EQ( 0, missing ) << "of " << total;
    }

    // Two wolves beside the player: the first possessed awake, the second
    // asleep. The player holds a handle on the first, the first on the second.
    neid_t wolves[ 2 ];
    for ( int32_t w = 0; w < 2; w++ ) {
        const neid_t me = socket->monster_neid;
        const float offset[ 3 ] = { 2.0f, 0.0f, w == 0 ? 1.5f : -1.5f };
        const float still[ 3 ] = {}, orientation[ 4 ] = { 0.0f, 0.0f, 1.0f, 0.0f };
        int32_t result = -1;
        ASSERT_EQ( SUCCESS, Spawn2( true, false, ENTITY_TYPE_WOLF, 0, &result, &wolves[ w ], me.chunk,
                                    NeidToEcCore( &me )->position, still, offset, orientation, false, false, true ) );
        ASSERT_EQ( SPAWN_RESULT_OK, result );
    }
    int32_t first = -1, second_from_first = -1;
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &socket->monster_neid, &wolves[ 0 ], &first ) );
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &wolves[ 0 ], &wolves[ 1 ], &second_from_first ) );
    const auto body = [ socket ] { return NeidToEcCore( &socket->monster_neid ); };

    // The control: an awake wolf possessed.
    ASSERT_NO_FATAL_FAILURE( Possess( socket, first ) );
    ASSERT_TRUE( RoundsUntil( [ & ] { return body()->type == ENTITY_TYPE_WOLF; }, 10 ) ) << console_;
    Rounds( 3 );
    std::pair<int32_t, int32_t> seen = MissingInView( socket );
    EXPECT_GT( seen.second, 1000 ) << "a cube of the generated world";
    EXPECT_EQ( 0, seen.first ) << "an awake wolf possessed, of " << seen.second;

    // The second wolf falls asleep, is possessed, and wakes. The sounds
    // around would wake it at any time: it sleeps through them ("wake on
    // sound disable") until the test wakes it.
    world()->wake_on_sound = false;
    const neid_t sleeper = EntityGetEntityFromHandle( &socket->monster_neid, second_from_first );
    ASSERT_NE( nullptr, sleeper.chunk );
    // A body going slack settles a little, which jolts it awake at its next
    // step: once it lies still, it is put to sleep again.
    ASSERT_NO_FATAL_FAILURE( Sleep( &sleeper ) );
    {
        entity_t *wolf = NeidToEcCore( &sleeper );
        float y = -1.0f;
        ASSERT_TRUE( RoundsUntil(
            [ & ] {
                const bool still = wolf->position[ 1 ] == y;
                y = wolf->position[ 1 ];
                return still;
            },
            300 ) );
    }
    const neid_t settled = EntityGetEntityFromHandle( &socket->monster_neid, second_from_first );
    ASSERT_NE( nullptr, settled.chunk );
    ASSERT_NO_FATAL_FAILURE( Sleep( &settled ) );
    const neid_t asleep = EntityGetEntityFromHandle( &socket->monster_neid, second_from_first );
    ASSERT_NE( nullptr, asleep.chunk );
    ASSERT_EQ( 0, NeidToEcCore( &asleep )->conscious );
    ASSERT_NO_FATAL_FAILURE( Possess( socket, second_from_first ) );
    console_.clear();
    // The pass that hands the player the sleeping wolf ends with it asleep.
    Round();
    ASSERT_EQ( ENTITY_TYPE_WOLF, body()->type ) << console_;
    ASSERT_EQ( NeidToEcCore( &asleep ), body() ) << "the possession did not take" << console_;
    ASSERT_EQ( 0, body()->conscious ) << "it woke in the pass it was taken";
    Round();
    ASSERT_EQ( SUCCESS, EntityWakeUpOrAbandonSleepingIfNeeded( &socket->monster_neid ) );
    ASSERT_TRUE( RoundsUntil( [ & ] { return body()->conscious != 0; }, 20 ) );
    Rounds( 2 );
    seen = MissingInView( socket );
    EXPECT_GT( seen.second, 1000 ) << "a cube of the generated world";
    EXPECT_EQ( 0, seen.first ) << "a sleeping wolf possessed, then woken, of " << seen.second;
}

// --- Menus ----------------------------------------------------------------------------------

namespace {

// A menu of one label whose text makes its message 4 exactly `size` bytes.
void MenuOfMessageSize( menu_definition_t *menu, int32_t size ) {
    MString text;
    MStringInit( &text );
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    // The size with an empty label; a text of n characters adds n + 1 (its NUL).
    MenuDefinitionEmpty( menu );
    ASSERT_EQ( SUCCESS, SimpleMenuStart( menu, 600, 400 ) );
    ASSERT_EQ( SUCCESS, SimpleMenuAddLabelWidth( menu, &text, 600 ) );
    ASSERT_EQ( SUCCESS, menu_definition_tSerialize( menu, &bytes ) );
    const int32_t empty = 4 + MArraySize( &bytes );
    const std::string long_text( (size_t)( size - empty - 1 ), 'm' );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &text, long_text.c_str() ) );
    MenuDefinitionEmpty( menu );
    ASSERT_EQ( SUCCESS, SimpleMenuStart( menu, 600, 400 ) );
    ASSERT_EQ( SUCCESS, SimpleMenuAddLabelWidth( menu, &text, 600 ) );
    MArrayEmpty( &bytes );
    ASSERT_EQ( SUCCESS, menu_definition_tSerialize( menu, &bytes ) );
    ASSERT_EQ( size, 4 + MArraySize( &bytes ) );
    MArrayDestroy( &bytes );
    MStringDestroy( &text );
}

}  // namespace

TEST_F( Sensors, ClientMenuAndEscapeControlGoAsTheirFewBytes ) {
    InteractiveSocket *socket = PlayingStill();
    ASSERT_NE( nullptr, socket );
    ASSERT_EQ( SUCCESS, ServerTriggerClientMenu( socket, 7 ) );
    ASSERT_EQ( SUCCESS, ServerEscapeControl( socket ) );
    ASSERT_TRUE( client_.PumpUntil( [ this ] { return Count( 16 ) >= 1; } ) );
    const std::vector<ReceivedMessage> menus = OfType( 17 );
    ASSERT_EQ( 1u, menus.size() );
    EXPECT_EQ( std::vector<uint8_t>( { 0x11, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0 } ), menus[ 0 ].bytes );
    EXPECT_EQ( std::vector<uint8_t>( { 0x10, 0, 0, 0 } ), OfType( 16 )[ 0 ].bytes ) << "no rotation: still sent";
    EXPECT_EQ( -1, socket->placement_hand );
    EXPECT_EQ( -1, socket->placement_rotation );
}

TEST_F( Sensors, ServerMenusTakeOneRoad ) {
    InteractiveSocket *socket = PlayingStill();
    ASSERT_NE( nullptr, socket );
    entity_t *body = NeidToEcCore( &socket->monster_neid );
    body->flags |= ENTITY_FLAG_STARTING_SLEEP;

    // An empty definition closes the menu: no root, the attempt to sleep kept.
    menu_definition_t menu;
    menu_definition_tInit( &menu );
    menu_definition_tCreate( &menu );
    ASSERT_EQ( SUCCESS, InteractiveSocketSendMenu2( socket, &menu, nullptr ) );
    ASSERT_TRUE( client_.PumpUntil( [ this ] { return Count( SERVER_MESSAGE_SERVER_MENU ) >= 1; } ) );
    const std::vector<uint8_t> closed = OfType( SERVER_MESSAGE_SERVER_MENU )[ 0 ].bytes;
    ASSERT_GE( closed.size(), 12u );
    EXPECT_EQ( (int32_t)sizeof( control_definition_t ), I32( closed, 4 ) );
    EXPECT_EQ( 0, I32( closed, 8 ) ) << "a closing menu has no root";
    EXPECT_TRUE( body->flags & ENTITY_FLAG_STARTING_SLEEP ) << "an empty menu touched the sleeping attempt";
    EXPECT_EQ( 0, socket->menu_open );

    // A menu with nodes cancels it.
    ASSERT_EQ( SUCCESS, SimpleMenuStart( &menu, 600, 400 ) );
    ASSERT_EQ( SUCCESS, InteractiveSocketSendMenu2( socket, &menu, nullptr ) );
    EXPECT_FALSE( body->flags & ENTITY_FLAG_STARTING_SLEEP ) << "a shown menu left the player falling asleep";
    EXPECT_EQ( 1, socket->menu_open );

    // The player's own menu: once sent, the next build's ids start at 1000.
    menu_definition_t *own = &socket->own_menu;
    ASSERT_EQ( SUCCESS, SimpleMenuStart( own, 600, 400 ) );
    for ( int32_t i = 0; i < 5; i++ ) {
        MenuGetAutoId( own );
    }
    ASSERT_EQ( 1005, own->next_auto_id );
    ASSERT_EQ( SUCCESS, InteractiveSocketSendOwnMenuAndEmpty( socket, nullptr ) );
    EXPECT_TRUE( MenuDefinitionIsEmpty( own ) );
    EXPECT_EQ( 1000, MenuGetAutoId( own ) );
    EXPECT_EQ( 0, own->is_update );
    MenuDefinitionEmpty( own );

    // Too large for one transmission: refused with its text, nothing queued;
    // one byte less goes.
    struct Row {
        int32_t size;
        const char *error;
        int32_t queued;
    } rows[] = {
        { 3000001, "the menu is too large", 0 },
        { 3000000, "", 1 },
    };
    for ( const Row &row : rows ) {
        client_.Pump( 3 );
        ASSERT_EQ( 0, ServerQueuedCount() );
        ASSERT_NO_FATAL_FAILURE( MenuOfMessageSize( &menu, row.size ) );
        MString error;
        MStringInit( &error );
        ASSERT_EQ( SUCCESS, InteractiveSocketSendMenu2( socket, &menu, &error ) );
        EXPECT_EQ( std::string( row.error ), MStringText( &error ) ) << row.size;
        EXPECT_EQ( row.queued, ServerQueuedCount() ) << row.size;
        EXPECT_EQ( SENSOR_EMPTY, socket->sensors[ SENSOR_SERVER_MENU ].data_status );
        MStringDestroy( &error );
    }
    client_.Pump( 3 );
    menu_definition_tDestroy( &menu );
}
