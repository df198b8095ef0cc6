// Relations whose other half lies in a chunk out of every player's reach: the
// body on the near side changes chunk or list, is compacted, wakes what rests
// on it, is removed or picked up, or holds and is held by handles, and the
// pair stays whole in its offline form, the far half changed in the far
// chunk, whether that chunk is still in memory or was saved and freed. What
// the game then saves, it loads back with the same relations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "s_active_context.h"
#include "s_chunk_is_specific.h"
#include "s_entity_link.h"
#include "s_entity_queries.h"
#include "s_game_saver.h"
#include "s_main.h"
#include "s_sim_hands.h"
#include "s_sim_living.h"
#include "s_sim_thread.h"
#include "s_vm_item_handling.h"
#include "test_logged_world.h"

namespace {

const int32_t kApple = 3;
const int32_t kWolf = 9;  // sentient: only such bodies hold handles

// One relation between the near body and the far one, as the near body sees
// it: a link of a type with the near body as parent or child, or a handle
// that the near (far) body holds on the other.
enum Side { kNearParent, kNearChild, kNearHolds, kFarHolds };
struct Relation {
    int32_t type;  // the link type; 0 for a handle
    Side side;
};

struct Row {
    const char *name;
    std::vector<Relation> before;
    std::vector<Relation> after;  // what must be left, whole on both sides
    int32_t dead_handles_on_far;  // handles of the far body left dead
    int32_t near_others = 0;      // relations of the near body with others
};

class FarRelations : public LoggedTestWorld, public ::testing::WithParamInterface<bool> {
  protected:
    static Chunk3d *InContext( InteractiveSocket *socket, const ucid_t &ucid ) {
        const int32_t cell = ActiveContextCellIndex( socket->active_context_p, &ucid );
        return cell < 0 ? nullptr : socket->active_context_p->chunks[ cell ];
    }

    static neid_t Add( Chunk3d *chunk, bool stable, float x, int32_t type = kApple ) {
        const float position[ 3 ] = { x, 8.0f, 8.0f };
        const float orientation[ 4 ] = { 0.0f, 1.0f, 0.0f, 0.0f };
        const float speed[ 3 ] = { 0.0f, 0.0f, 0.0f };
        neid_t neid = { nullptr, -1, 0 };
        int32_t result = -1;
        EXPECT_EQ( SUCCESS, ChunkAddEntity( true, stable, type, 0, chunk, position, orientation, speed, &neid,
                                            &result ) );
        EXPECT_EQ( SPAWN_RESULT_OK, result );
        return neid;
    }

    // The reference of the record with that id among the chunk's lists, or
    // an empty one.
    static neid_t Find( Chunk3d *chunk, const Uuid &uuid ) {
        for ( uint8_t list = 0; list < 2 && chunk != nullptr; list++ ) {
            const MArray *entities =
                list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities : &chunk->persistent.volatile_entities;
            for ( int32_t i = 0; i < entities->nb_elements; i++ ) {
                if ( UuidIsEqual( &MARRAY_AT( entities, entity_t *, i )->uuid, &uuid ) ) {
                    return neid_t{ chunk, i, list };
                }
            }
        }
        return neid_t{ nullptr, -1, 0 };
    }

    // The record with that id in the column's chunks that are in memory, the
    // saver idle so that none is freed under the search.
    static neid_t FindInColumn( int16_t cx, int16_t cz, const Uuid &uuid ) {
        GameSaverWaitIdle();
        for ( int16_t cy = 0; cy < server.world.chunks_y[ 0 ]; cy++ ) {
            const ucid_t ucid = { cx, cy, cz, 0 };
            Chunk3d *chunk = nullptr;
            if ( Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_GET, &chunk, CHUNK3D_LAYERS_ALL,
                                             server.world.tick ) != SUCCESS ) {
                continue;
            }
            const neid_t found = Find( chunk, uuid );
            if ( found.chunk != nullptr ) {
                return found;
            }
        }
        return neid_t{ nullptr, -1, 0 };
    }

    // The reference of the record with that id in the player's context, or
    // an empty one.
    static neid_t InReach( InteractiveSocket *socket, const Uuid &uuid ) {
        for ( int32_t cell = 0; cell < ACTIVE_TOTAL_CUBE_SIZE; cell++ ) {
            const neid_t found = Find( socket->active_context_p->chunks[ cell ], uuid );
            if ( found.chunk != nullptr ) {
                return found;
            }
        }
        return neid_t{ nullptr, -1, 0 };
    }

    // The player takes the item into its right hand with the hand code, as a
    // pass carries it out.
    static void TakeInRightHand( InteractiveSocket *socket, const neid_t &item ) {
        simulation_thread_t *context = &server.simulation_thread;
        context->parent_is = socket;
        MString error;
        MStringInit( &error );
        const neid_t taker = socket->monster_neid;
        ASSERT_EQ( SUCCESS, TakeDirect( socket, context, &error, &taker, &item, HAND_RIGHT ) ) << ErrorText();
        EXPECT_TRUE( MStringIsEmpty( &error ) ) << MStringText( &error );
        MStringDestroy( &error );
        ASSERT_EQ( SUCCESS, SimulationThreadPostProcessing( context, socket ) ) << ErrorText();
        context->parent_is = nullptr;
    }

    // A move of the context hands the saver a limit past the chunk's last
    // request: it is written and freed.
    void SaveOutOfMemory( const ucid_t &ucid ) {
        ASSERT_EQ( SUCCESS, ChunkPrefetchStall( world()->tick + 1 ) );
        Chunk3d *still = nullptr;
        ASSERT_EQ( SUCCESS,
                   Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_GET, &still, CHUNK3D_LAYERS_ALL, world()->tick ) );
        ASSERT_EQ( nullptr, still ) << "the far chunk left memory";
    }

    // Save and quit, then the saved game loaded again for the socket's player.
    void SaveQuitAndLoad( InteractiveSocket *socket ) {
        ReleasePlayers();
        GameSaverWaitIdle();
        SaveAndQuit();
        ASSERT_FALSE( GameSaverFailed() );
        socket->state = IS_STATE_CONNECTED;
        ASSERT_EQ( SUCCESS, ServerLoadOrNewOrRespawn( SERVER_LOAD_SAVED_GAME ) ) << ErrorText();
    }

    // The chunks, in that order, read from the save file: ordered, waited
    // for, then got.
    static void LoadChunks( const std::vector<ucid_t> &ucids, std::vector<Chunk3d *> *loaded ) {
        for ( const ucid_t &ucid : ucids ) {
            Chunk3d *chunk = nullptr;
            ASSERT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_ORDER_PREFETCH, &chunk,
                                                            CHUNK3D_LAYERS_ALL, 5 ) );
        }
        ASSERT_EQ( SUCCESS, ChunkPrefetchStall( TIMESTAMP_INVALID ) );
        for ( const ucid_t &ucid : ucids ) {
            Chunk3d *chunk = nullptr;
            ASSERT_EQ( SUCCESS,
                       Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_GET, &chunk, CHUNK3D_LAYERS_ALL, 5 ) );
            ASSERT_NE( nullptr, chunk );
            loaded->push_back( chunk );
        }
    }

    // The server refused nothing it read or wrote.
    void ExpectNothingDropped() {
        const std::string text = Log();
        EXPECT_EQ( std::string::npos, text.find( "Dropped" ) ) << text;
    }

    static void Link( const neid_t &near, const neid_t &far, const Relation &r, int32_t handle_id ) {
        if ( r.type != 0 ) {
            // Without a simulation context the pair is made offline on both
            // sides, as a chunk gone out of reach leaves it.
            const neid_t &parent = r.side == kNearParent ? near : far;
            const neid_t &child = r.side == kNearParent ? far : near;
            ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( nullptr, &parent, &child, r.type, -1 ) );
            return;
        }
        const neid_t &holder = r.side == kNearHolds ? near : far;
        const neid_t &target = r.side == kNearHolds ? far : near;
        entity_handle_t eh;
        memset( (void *)&eh, 0, sizeof( eh ) );
        eh.multilink = MultilinkOfflineEntity( &target.chunk->ucid, target.entity_idx, target.list );
        eh.handle_id = handle_id;
        eh.count = 1;
        const multilink_t erp = MultilinkOfflineEntity( &holder.chunk->ucid, holder.entity_idx, holder.list );
        ASSERT_EQ( SUCCESS, MArrayAppend( &NeidToEcCore( &holder )->links_ref_child, &eh ) );
        ASSERT_EQ( SUCCESS, MArrayAppend( &NeidToEcCore( &target )->links_ref_parent, &erp ) );
    }

    // How many entries of one record name the other, offline, for the
    // relation; online entries into the far chunk are counted apart.
    static int32_t Halves( const neid_t &of, const neid_t &naming, const Relation &r, bool near_side ) {
        const entity_t *m = NeidToEcCore( &of );
        const bool holds = r.side == ( near_side ? kNearHolds : kFarHolds );
        int32_t count = 0;
        if ( r.type == 0 ) {
            if ( holds ) {
                for ( int32_t i = 0; i < MArraySize( &m->links_ref_child ); i++ ) {
                    count += EidIsEqualToNeid( &MARRAY_AT( &m->links_ref_child, entity_handle_t, i ).multilink,
                                               &naming );
                }
            } else {
                for ( int32_t i = 0; i < m->links_ref_parent.nb_elements; i++ ) {
                    count += EidIsEqualToNeid( &MARRAY_AT( &m->links_ref_parent, multilink_t, i ), &naming );
                }
            }
            return count;
        }
        const bool is_parent = r.side == ( near_side ? kNearParent : kNearChild );
        const MArray *links = is_parent ? &m->child_links : &m->parent_links;
        for ( int32_t i = 0; i < links->nb_elements; i++ ) {
            const entity_link_t *link = &MARRAY_AT( links, entity_link_t, i );
            count += link->type == r.type && EidIsEqualToNeid( &link->multilink, &naming );
        }
        return count;
    }

    static int32_t Entries( const entity_t *m ) {
        return m->child_links.nb_elements + m->parent_links.nb_elements + m->links_ref_parent.nb_elements +
               MArraySize( &m->links_ref_child );
    }

    static int32_t DeadHandles( const entity_t *m ) {
        int32_t count = 0;
        for ( int32_t i = 0; i < MArraySize( &m->links_ref_child ); i++ ) {
            const multilink_t *ml = &MARRAY_AT( &m->links_ref_child, entity_handle_t, i ).multilink;
            count += ( ml->online && ml->link.neid.chunk == nullptr ) || ( !ml->online && ml->link.eid.entity_idx < 0 );
        }
        return count;
    }

    // Both bodies hold exactly the row's relations left, each half naming the
    // other where it is now; a removed near body leaves nothing on the far one
    // but dead handles.
    static void ExpectWhole( const Row &row, const neid_t &near, const neid_t &far, const char *when ) {
        ASSERT_NE( nullptr, far.chunk ) << row.name << " " << when << ": the far body is there";
        const entity_t *m_far = NeidToEcCore( &far );
        EXPECT_EQ( row.dead_handles_on_far, DeadHandles( m_far ) ) << row.name << " " << when;
        if ( row.after.empty() && near.chunk == nullptr ) {
            EXPECT_EQ( row.dead_handles_on_far, Entries( m_far ) ) << row.name << " " << when;
            return;
        }
        ASSERT_NE( nullptr, near.chunk ) << row.name << " " << when << ": the near body is there";
        for ( const Relation &r : row.after ) {
            EXPECT_EQ( 1, Halves( near, far, r, true ) ) << row.name << " " << when << ": near half of type " << r.type;
            EXPECT_EQ( 1, Halves( far, near, r, false ) ) << row.name << " " << when << ": far half of type " << r.type;
        }
        EXPECT_EQ( (int32_t)row.after.size() + row.near_others, Entries( NeidToEcCore( &near ) ) )
            << row.name << " " << when;
        EXPECT_EQ( (int32_t)row.after.size() + row.dead_handles_on_far, Entries( m_far ) ) << row.name << " " << when;
    }
};

// Each row: what the pair holds, the operation on the near body, and what is
// left of it. The far chunk lies 6 chunks along x from the player's, outside
// its context (offsets -4 to 4); with the parameter set it is saved and freed
// before the operations, which load it back.
TEST_P( FarRelations, EveryOperationKeepsThePairWhole ) {
    const bool saved_out = GetParam();
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    const neid_t player = socket->monster_neid;
    Chunk3d *here = player.chunk;
    ucid_t beside_ucid = here->ucid;
    beside_ucid.cx = (int16_t)( beside_ucid.cx + 1 );
    Chunk3d *beside = InContext( socket, beside_ucid );
    ASSERT_NE( nullptr, beside );
    ucid_t far_ucid = here->ucid;
    far_ucid.cx = (int16_t)( far_ucid.cx + 6 );
    ASSERT_EQ( nullptr, InContext( socket, far_ucid ) );
    Chunk3d *far_chunk = Chunk3dReachOffline( &far_ucid );
    ASSERT_NE( nullptr, far_chunk );

    const std::vector<Row> rows = {
        { "chunk change", { { LINK_TOUCH, kNearParent }, { LINK_JOIN, kNearChild } },
          { { LINK_TOUCH, kNearParent }, { LINK_JOIN, kNearChild } }, 0 },
        { "list change", { { LINK_JOIN, kNearParent }, { LINK_TOUCH, kNearChild } },
          { { LINK_JOIN, kNearParent }, { LINK_TOUCH, kNearChild } }, 0 },
        { "compaction", { { LINK_TOUCH, kNearParent }, { 0, kFarHolds } },
          { { LINK_TOUCH, kNearParent }, { 0, kFarHolds } }, 0 },
        { "support wake", { { LINK_SUPPORT, kNearParent }, { LINK_JOIN, kNearParent } },
          { { LINK_JOIN, kNearParent } }, 0 },
        { "removal", { { LINK_JOIN, kNearParent }, { LINK_TOUCH, kNearChild }, { 0, kFarHolds } }, {}, 1 },
        { "pick-up", { { LINK_TOUCH, kNearChild }, { LINK_TOUCH, kNearParent }, { LINK_JOIN, kNearChild } },
          { { LINK_JOIN, kNearChild } }, 0, 1 },  // and the hand that holds it
        { "handle", { { 0, kNearHolds }, { 0, kFarHolds } }, { { 0, kFarHolds } }, 0 },
    };
    const size_t kCompaction = 2, kSupportWake = 3;
    // The body the compaction row removes comes first in the volatile list,
    // and the compaction row's own body last, so that it fills the slot.
    neid_t gap = Add( here, false, 1.0f );
    std::vector<Uuid> near_ids( rows.size() ), far_ids( rows.size() );
    for ( size_t k : { 0, 1, 3, 4, 5, 6, 2 } ) {
        auto holds = [ & ]( Side side ) {
            for ( const Relation &r : rows[ k ].before ) {
                if ( r.type == 0 && r.side == side ) {
                    return kWolf;
                }
            }
            return kApple;
        };
        const neid_t near = Add( here, k == kSupportWake, 2.0f + (float)k, holds( kNearHolds ) );
        const neid_t far = Add( far_chunk, false, 2.0f + (float)k, holds( kFarHolds ) );
        near_ids[ k ] = NeidToEcCore( &near )->uuid;
        far_ids[ k ] = NeidToEcCore( &far )->uuid;
        for ( size_t j = 0; j < rows[ k ].before.size(); j++ ) {
            ASSERT_NO_FATAL_FAILURE( Link( near, far, rows[ k ].before[ j ], (int32_t)j ) );
        }
    }
    here->flags &= ~CHUNK_FLAG_LINKS_ONLINE;
    for ( size_t k = 0; k < rows.size(); k++ ) {
        ASSERT_NO_FATAL_FAILURE( ExpectWhole( { rows[ k ].name, rows[ k ].before, rows[ k ].before, 0 },
                                              Find( here, near_ids[ k ] ), Find( far_chunk, far_ids[ k ] ),
                                              "before" ) );
    }
    if ( saved_out ) {
        ASSERT_NO_FATAL_FAILURE( SaveOutOfMemory( far_ucid ) );
    }

    // The operations, one per row.
    neid_t n = Find( here, near_ids[ kCompaction ] );
    ASSERT_EQ( here->persistent.volatile_entities.nb_elements - 1, n.entity_idx );
    ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &gap ) );
    ASSERT_EQ( gap.chunk, nullptr );
    n = Find( here, near_ids[ 0 ] );
    ASSERT_EQ( SUCCESS, ChunkMoveEntity( &n, beside, false ) );
    n = Find( here, near_ids[ 1 ] );
    ASSERT_EQ( SUCCESS, ChunkChangeEntityStableStatus( &n, true ) );
    n = Find( here, near_ids[ kSupportWake ] );
    ASSERT_EQ( NEID_LIST_STABLE, n.list );
    ASSERT_EQ( SUCCESS, ChunkChangeEntityStableStatus( &n, false ) );
    n = Find( here, near_ids[ 4 ] );
    ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &n ) );
    ASSERT_NO_FATAL_FAILURE( TakeInRightHand( socket, Find( here, near_ids[ 5 ] ) ) );
    n = Find( here, near_ids[ 6 ] );
    ASSERT_EQ( SUCCESS, ChunkMoveEntity( &n, beside, false ) );
    EntityHandleReduceCount( &n, 0 );

    far_chunk = Chunk3dReachOffline( &far_ucid );
    ASSERT_NE( nullptr, far_chunk );
    std::vector<ucid_t> near_ucids;
    for ( size_t k = 0; k < rows.size(); k++ ) {
        // Wherever the near body is now, in the player's context.
        const neid_t near = InReach( socket, near_ids[ k ] );
        ASSERT_NO_FATAL_FAILURE( ExpectWhole( rows[ k ], near, Find( far_chunk, far_ids[ k ] ), "after" ) );
        if ( near.chunk != nullptr ) {
            near_ucids.push_back( near.chunk->ucid );
        }
    }

    // Save and quit, load: the same relations, offline as the file holds them.
    ASSERT_NO_FATAL_FAILURE( SaveQuitAndLoad( socket ) );
    near_ucids.push_back( far_ucid );
    std::vector<Chunk3d *> loaded;
    ASSERT_NO_FATAL_FAILURE( LoadChunks( near_ucids, &loaded ) );
    for ( size_t k = 0; k < rows.size(); k++ ) {
        neid_t near = { nullptr, -1, 0 };
        for ( size_t i = 0; i + 1 < loaded.size() && near.chunk == nullptr; i++ ) {
            near = Find( loaded[ i ], near_ids[ k ] );
        }
        ASSERT_NO_FATAL_FAILURE( ExpectWhole( rows[ k ], near, Find( loaded.back(), far_ids[ k ] ), "loaded" ) );
    }
    ExpectNothingDropped();
}

INSTANTIATE_TEST_SUITE_P( FarChunk, FarRelations, ::testing::Values( false, true ),
                          []( const ::testing::TestParamInfo<bool> &info ) {
                              return std::string( info.param ? "SavedOutOfMemory" : "InMemory" );
                          } );

// The links of the type of the body, online or offline, that name the other
// where it is now.
int32_t LinksNaming( const entity_t *m, const neid_t &other, int32_t type ) {
    int32_t count = 0;
    for ( const MArray *links : { &m->child_links, &m->parent_links } ) {
        for ( int32_t i = 0; i < links->nb_elements; i++ ) {
            const entity_link_t *link = &MARRAY_AT( links, entity_link_t, i );
            count += link->type == type && ( link->multilink.online ? NeidIsEqual( &link->multilink, &other )
                                                                     : EidIsEqualToNeid( &link->multilink, &other ) );
        }
    }
    return count;
}

// The body's join partner, as one half of the pair names it: 1 when exactly
// one join of the body names the other where it is now (online or offline).
int32_t JoinsNaming( const entity_t *m, const neid_t &other ) { return LinksNaming( m, other, LINK_JOIN ); }

class FarRelationsInPlay : public FarRelations {
  protected:
    // Two apples placed over each other by the player, as a structure's loot
    // is placed over an item in the way, joined at their first step: their
    // ids.
    void PlaceJoinedApples( InteractiveSocket *socket, Uuid *a_id, Uuid *b_id ) {
        Chunk3d *here = socket->monster_neid.chunk;
        const float *p = NeidToEcCore( &socket->monster_neid )->position;
        const float x = p[ 0 ] < 8.0f ? p[ 0 ] + 1.0f : p[ 0 ] - 1.0f;
        const neid_t first = Add( here, false, x );
        const neid_t second = Add( here, false, x );
        for ( const neid_t &n : { first, second } ) {
            entity_t *m = NeidToEcCore( &n );
            m->position[ 1 ] = p[ 1 ] + 1.0f;
            m->position[ 2 ] = p[ 2 ];
            m->flags |= ENTITY_FLAG_CREATE_JOIN_LINKS_ON_FIRST_SIMULATION;
        }
        *a_id = NeidToEcCore( &first )->uuid;
        *b_id = NeidToEcCore( &second )->uuid;
        ASSERT_NO_FATAL_FAILURE( Step( 2 ) );
        const neid_t na = InReach( socket, *a_id ), nb = InReach( socket, *b_id );
        ASSERT_NE( nullptr, na.chunk );
        ASSERT_NE( nullptr, nb.chunk );
        ASSERT_EQ( 1, JoinsNaming( NeidToEcCore( &na ), nb ) ) << "the two apples joined";
    }
};

// Two apples placed over each other, as a structure's loot is placed over an
// item in the way, join at their first step. The player takes one with the
// hand code and flies with it 6 chunks along x, over three borders and more,
// and back: the join goes offline with the chunk left behind, its far half
// follows every border the carried apple crosses (that chunk saved, freed and
// loaded back as it goes), and it comes online again on the way back. The
// server lives on, and a save and load give the same join.
TEST_F( FarRelationsInPlay, AJoinedItemCarriedSixChunksAwayAndBack ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
    const ucid_t start = socket->monster_neid.chunk->ucid;
    Uuid a_id = {}, b_id = {};
    ASSERT_NO_FATAL_FAILURE( PlaceJoinedApples( socket, &a_id, &b_id ) );
    neid_t na = InReach( socket, a_id ), nb = InReach( socket, b_id );
    ASSERT_EQ( 1, JoinsNaming( NeidToEcCore( &nb ), na ) );
    ASSERT_NO_FATAL_FAILURE( TakeInRightHand( socket, na ) );

    // Up over the trees, then along +x at a run's speed until 6 chunks away,
    // then back to the start chunk.
    entity_t *walker = NeidToEcCore( &socket->monster_neid );
    walker->gravity = 0;
    int32_t farthest = 0;
    bool offline_seen = false;
    bool going = true;
    int32_t pass = 0;
    for ( ; pass < 1200; pass++ ) {
        ASSERT_TRUE( NeidIsValid( &socket->monster_neid ) ) << "the player lives on at pass " << pass;
        walker = NeidToEcCore( &socket->monster_neid );
        const int32_t dx = socket->monster_neid.chunk->ucid.cx - start.cx;
        farthest = dx > farthest ? dx : farthest;
        if ( dx >= 6 ) {
            going = false;
        }
        if ( !going && dx == 0 && pass > 60 ) {
            break;
        }
        walker->speed[ 0 ] = pass < 40 ? 0.0f : ( going ? 0.3f : -0.3f );
        walker->speed[ 1 ] = pass < 40 ? 0.25f : 0.0f;
        walker->speed[ 2 ] = 0.0f;
        ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
        ASSERT_FALSE( GameSaverFailed() );
        const neid_t held = EntityGetHeldInHand( NeidToEcCore( &socket->monster_neid ), HAND_RIGHT );
        ASSERT_NE( nullptr, held.chunk ) << "the apple stays in the hand at pass " << pass;
        const entity_t *m = NeidToEcCore( &held );
        ASSERT_EQ( 1, m->child_links.nb_elements + m->parent_links.nb_elements - 1 ) << "its join, at pass " << pass;
        for ( const MArray *links : { &m->child_links, &m->parent_links } ) {
            for ( int32_t i = 0; i < links->nb_elements; i++ ) {
                offline_seen |= !MARRAY_AT( links, entity_link_t, i ).multilink.online;
            }
        }
    }
    ASSERT_LT( pass, 1200 ) << "back at the start";
    EXPECT_EQ( 6, farthest );
    EXPECT_TRUE( offline_seen ) << "the join went offline on the way";
    ASSERT_NO_FATAL_FAILURE( Step( 2 ) );
    na = InReach( socket, a_id );
    nb = InReach( socket, b_id );
    ASSERT_NE( nullptr, na.chunk );
    ASSERT_NE( nullptr, nb.chunk );
    EXPECT_EQ( 1, JoinsNaming( NeidToEcCore( &na ), nb ) );
    EXPECT_EQ( 1, JoinsNaming( NeidToEcCore( &nb ), na ) );
    const std::vector<ucid_t> ucids = { na.chunk->ucid, nb.chunk->ucid };

    ASSERT_NO_FATAL_FAILURE( SaveQuitAndLoad( socket ) );
    std::vector<Chunk3d *> loaded;
    ASSERT_NO_FATAL_FAILURE( LoadChunks( ucids, &loaded ) );
    na = Find( loaded[ 0 ], a_id );
    nb = Find( loaded[ 1 ], b_id );
    ASSERT_NE( nullptr, na.chunk );
    ASSERT_NE( nullptr, nb.chunk );
    EXPECT_EQ( 1, JoinsNaming( NeidToEcCore( &na ), nb ) );
    EXPECT_EQ( 1, JoinsNaming( NeidToEcCore( &nb ), na ) );
    ExpectNothingDropped();
}

// Whether every join of the body is offline (its partner out of reach).
bool JoinsAllOffline( const entity_t *m ) {
    for ( const MArray *links : { &m->child_links, &m->parent_links } ) {
        for ( int32_t i = 0; i < links->nb_elements; i++ ) {
            const entity_link_t *link = &MARRAY_AT( links, entity_link_t, i );
            if ( link->type == LINK_JOIN && link->multilink.online ) {
                return false;
            }
        }
    }
    return true;
}

// Two apples placed over each other join at their first step; a teleport
// order (as a spell's teleport leaves it for the pass) carries one of them 12
// chunks along x, out of every player's reach. A teleport leaves joins alone:
// the join goes offline on both sides and holds. The far chunk is saved out
// of memory and loaded back with it; the near apple then crosses a chunk
// border (the far half follows) and is removed (the far half goes). The
// server lives, and a save and load give the far apple back with no join.
TEST_F( FarRelationsInPlay, AJoinedBodyTeleportedFarKeepsItsJoin ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
    const ucid_t home = socket->monster_neid.chunk->ucid;
    Uuid a_id = {}, b_id = {};
    ASSERT_NO_FATAL_FAILURE( PlaceJoinedApples( socket, &a_id, &b_id ) );
    neid_t na = InReach( socket, a_id ), nb = InReach( socket, b_id );

    // The teleport order, carried out by the pass's post-processing.
    const ucid_t column = { (int16_t)( home.cx + 12 ), 0, home.cz, 0 };
    {
        simulation_thread_t *context = &server.simulation_thread;
        context->parent_is = socket;
        ASSERT_EQ( SUCCESS, SimulationThreadRegisterForPostProcessing( context, &na, NeidToEcCore( &na ),
                                                                       ENTITY_STATE_TELEPORT, &column ) );
        ASSERT_EQ( SUCCESS, SimulationThreadPostProcessing( context, socket ) ) << ErrorText();
        context->parent_is = nullptr;
    }
    ASSERT_EQ( nullptr, InReach( socket, a_id ).chunk ) << "the apple left the player's context";
    neid_t fa = FindInColumn( column.cx, column.cz, a_id );
    ASSERT_NE( nullptr, fa.chunk ) << "the apple is in the column it was sent to";
    const ucid_t far_ucid = fa.chunk->ucid;
    ASSERT_NO_FATAL_FAILURE( Step( 2 ) );

    // Both halves offline, each naming the other where it is.
    auto expect_pair = [ & ]( const char *when ) {
        nb = InReach( socket, b_id );
        ASSERT_NE( nullptr, nb.chunk ) << when;
        Chunk3d *far_chunk = Chunk3dReachOffline( &far_ucid );
        ASSERT_NE( nullptr, far_chunk ) << when;
        fa = Find( far_chunk, a_id );
        ASSERT_NE( nullptr, fa.chunk ) << when;
        EXPECT_EQ( 1, JoinsNaming( NeidToEcCore( &fa ), nb ) ) << when << ": the far half";
        EXPECT_EQ( 1, JoinsNaming( NeidToEcCore( &nb ), fa ) ) << when << ": the near half";
        EXPECT_TRUE( JoinsAllOffline( NeidToEcCore( &fa ) ) ) << when;
        EXPECT_TRUE( JoinsAllOffline( NeidToEcCore( &nb ) ) ) << when;
    };
    ASSERT_NO_FATAL_FAILURE( expect_pair( "after the teleport" ) );

    // The far chunk is written and freed, then read back.
    ASSERT_NO_FATAL_FAILURE( SaveOutOfMemory( far_ucid ) );
    ASSERT_NO_FATAL_FAILURE( expect_pair( "saved and loaded" ) );

    // The near apple crosses a border, as the pass moves a body that leaves
    // its chunk, and the far half follows.
    ucid_t beside_ucid = nb.chunk->ucid;
    beside_ucid.cx = (int16_t)( beside_ucid.cx + 1 );
    Chunk3d *beside = InContext( socket, beside_ucid );
    ASSERT_NE( nullptr, beside );
    ASSERT_EQ( SUCCESS, ChunkMoveEntity( &nb, beside, false ) );
    ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
    ASSERT_NO_FATAL_FAILURE( expect_pair( "after the near apple moved" ) );
    ASSERT_TRUE( UcidIsEqual( &beside_ucid, &nb.chunk->ucid ) );

    // It goes: the far half goes with it.
    ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &nb ) );
    ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
    fa = Find( Chunk3dReachOffline( &far_ucid ), a_id );
    ASSERT_NE( nullptr, fa.chunk );
    EXPECT_EQ( 0, Entries( NeidToEcCore( &fa ) ) ) << "the far apple kept a join to nothing";

    ASSERT_NO_FATAL_FAILURE( SaveQuitAndLoad( socket ) );
    std::vector<Chunk3d *> loaded;
    ASSERT_NO_FATAL_FAILURE( LoadChunks( { far_ucid }, &loaded ) );
    fa = Find( loaded[ 0 ], a_id );
    ASSERT_NE( nullptr, fa.chunk ) << "the far apple is saved";
    EXPECT_EQ( 0, Entries( NeidToEcCore( &fa ) ) );
    ExpectNothingDropped();
}

// A link query compares a child link whose partner lies out of every
// player's reach in its offline form (chunk id and place), without following
// it; an online one by reference.
class FarRelationQueries : public FarRelations {};

TEST_F( FarRelationQueries, ALinkQueryReadsAnOfflineLinkInPlace ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    Chunk3d *here = socket->monster_neid.chunk;
    ucid_t far_ucid = here->ucid;
    far_ucid.cx = (int16_t)( far_ucid.cx + 6 );
    ucid_t other_ucid = far_ucid;
    other_ucid.cx = (int16_t)( other_ucid.cx + 1 );
    Chunk3d *far_chunk = Chunk3dReachOffline( &far_ucid );
    ASSERT_NE( nullptr, far_chunk );
    Chunk3d *other_chunk = Chunk3dReachOffline( &other_ucid );
    ASSERT_NE( nullptr, other_chunk );
    // The far body and one at the same place of the list in another chunk.
    const MArray *far_list = &far_chunk->persistent.volatile_entities;
    const MArray *other_list = &other_chunk->persistent.volatile_entities;
    while ( other_list->nb_elements < far_list->nb_elements ) {
        Add( other_chunk, false, 3.0f );
    }
    while ( far_list->nb_elements < other_list->nb_elements ) {
        Add( far_chunk, false, 3.0f );
    }
    const neid_t far = Add( far_chunk, false, 2.0f );
    const neid_t same_place = Add( other_chunk, false, 2.0f );
    ASSERT_EQ( far.entity_idx, same_place.entity_idx );
    const neid_t striker = Add( here, false, 2.0f );
    const neid_t beside = Add( here, false, 3.0f );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( nullptr, &striker, &far, LINK_CUT, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &striker, &beside, LINK_TOUCH, -1 ) );
    here->flags &= ~CHUNK_FLAG_LINKS_ONLINE;
    const struct {
        const char *name;
        neid_t other;
        int32_t mask;
        bool expected;
    } rows[] = {
        { "an offline cut names the far body", far, LINK_CUT, true },
        { "an offline cut is no touch", far, LINK_TOUCH, false },
        { "the same place in another chunk is another body", same_place, LINK_CUT, false },
        { "an online touch names the body beside", beside, LINK_TOUCH | LINK_CUT, true },
        { "an online touch is no cut", beside, LINK_CUT, false },
    };
    const entity_t *m = NeidToEcCore( &striker );
    for ( const auto &r : rows ) {
        EXPECT_EQ( r.expected, EntitiesHaveLinkOfType( m, &r.other, r.mask ) ) << r.name;
    }
    // The far half goes with the near one.
    const Uuid far_id = NeidToEcCore( &far )->uuid;
    EntityChildLinkBreakAllOfType( &striker, LINK_CUT | LINK_TOUCH );
    const neid_t far_now = Find( Chunk3dReachOffline( &far_ucid ), far_id );
    ASSERT_NE( nullptr, far_now.chunk );
    EXPECT_EQ( 0, Entries( NeidToEcCore( &far_now ) ) );
}

// Every body of the player's context of the type, by reference.
std::vector<neid_t> OfType( InteractiveSocket *socket, int32_t type ) {
    std::vector<neid_t> found;
    for ( int32_t cell = 0; cell < ACTIVE_TOTAL_CUBE_SIZE; cell++ ) {
        Chunk3d *chunk = socket->active_context_p->chunks[ cell ];
        for ( uint8_t list = 0; list < 2 && chunk != nullptr; list++ ) {
            const MArray *entities =
                list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities : &chunk->persistent.volatile_entities;
            for ( int32_t i = 0; i < entities->nb_elements; i++ ) {
                if ( MARRAY_AT( entities, entity_t *, i )->type == type ) {
                    found.push_back( neid_t{ chunk, i, list } );
                }
            }
        }
    }
    return found;
}

int32_t TouchesOf( const entity_t *m ) {
    int32_t count = 0;
    for ( const MArray *links : { &m->child_links, &m->parent_links } ) {
        for ( int32_t i = 0; i < links->nb_elements; i++ ) {
            count += MARRAY_AT( links, entity_link_t, i ).type == LINK_TOUCH;
        }
    }
    return count;
}

// A touch of the body, online or offline, that names the other where it is.
int32_t TouchesNaming( const entity_t *m, const neid_t &other ) { return LinksNaming( m, other, LINK_TOUCH ); }

// One player stands on the ground; another flies up six chunks over it and
// is hurt on its way down: the drop flies on down with the body's speed. The
// flyer steps into it (the touch is the flyer's: blood never runs the touch
// pass) and holds still, so the touch holds while the drop falls five
// chunks to the ground beside the first player. The flyer then leaves the
// game: its body stays up there, in a chunk out of every player's reach, and
// the touch goes offline on both sides; that chunk is even saved out of
// memory. The drop's time runs out by the player on the ground: it goes, and
// the far half of its touch goes with it in the far chunk. The server lives,
// and a save and load give the flyer's body back with no touch.
TEST_F( FarRelationsInPlay, ABloodDropDriesUpWhileItsToucherIsOutOfReach ) {
    InteractiveSocket *flyer = AddPlayer();
    ASSERT_NE( nullptr, flyer );
    InteractiveSocket *walker = AddPlayer( SERVER_SPAWN_BLOCK_X + 3, SERVER_SPAWN_BLOCK_Z );
    ASSERT_NE( nullptr, walker );
    ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
    const int32_t ground_cy = walker->monster_neid.chunk->ucid.cy;
    auto global_y = []( const neid_t &n ) { return 16.0f * n.chunk->ucid.cy + NeidToEcCore( &n )->position[ 1 ]; };
    // Up to the middle of the sixth chunk over the walker's.
    entity_t *player = NeidToEcCore( &flyer->monster_neid );
    player->gravity = 0;
    int32_t pass = 0;
    for ( ; pass < 800 && global_y( flyer->monster_neid ) < 16.0f * ( ground_cy + 6 ) + 8.0f; pass++ ) {
        player = NeidToEcCore( &flyer->monster_neid );
        player->speed[ 0 ] = 0.0f;
        player->speed[ 1 ] = 0.25f;
        player->speed[ 2 ] = 0.0f;
        ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
    }
    ASSERT_EQ( ground_cy + 6, flyer->monster_neid.chunk->ucid.cy ) << "the flyer is up";
    player = NeidToEcCore( &flyer->monster_neid );
    player->speed[ 1 ] = 0.0f;
    ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
    ASSERT_TRUE( OfType( flyer, ENTITY_TYPE_BLOOD ).empty() );
    {
        simulation_thread_t *context = &server.simulation_thread;
        context->parent_is = flyer;
        const neid_t victim = flyer->monster_neid;
        // Hurt on its way down: the blood flies on with the body's speed.
        NeidToEcCore( &victim )->speed[ 1 ] = -0.2f;
        ASSERT_EQ( SUCCESS, EntityReceivePhysicalDamage( &victim, DAMAGE_KIND_HIT, 10, context ) ) << ErrorText();
        ASSERT_EQ( SUCCESS, SimulationThreadPostProcessing( context, flyer ) ) << ErrorText();
        context->parent_is = nullptr;
    }
    std::vector<neid_t> drops = OfType( flyer, ENTITY_TYPE_BLOOD );
    ASSERT_EQ( 1u, drops.size() ) << "the flyer bleeds";
    const Uuid drop_id = NeidToEcCore( &drops[ 0 ] )->uuid;

    // A step towards the drop, level, until the flyer touches it.
    for ( pass = 0; pass < 20 && TouchesOf( NeidToEcCore( &flyer->monster_neid ) ) == 0; pass++ ) {
        player = NeidToEcCore( &flyer->monster_neid );
        drops = OfType( flyer, ENTITY_TYPE_BLOOD );
        ASSERT_EQ( 1u, drops.size() );
        const entity_t *drop = NeidToEcCore( &drops[ 0 ] );
        const float dx = 16.0f * ( drops[ 0 ].chunk->ucid.cx - flyer->monster_neid.chunk->ucid.cx ) +
                         drop->position[ 0 ] - player->position[ 0 ];
        const float dz = 16.0f * ( drops[ 0 ].chunk->ucid.cz - flyer->monster_neid.chunk->ucid.cz ) +
                         drop->position[ 2 ] - player->position[ 2 ];
        const float d = std::sqrt( dx * dx + dz * dz );
        player->speed[ 0 ] = d > 0.3f ? 0.3f * dx / d : 0.0f;
        player->speed[ 1 ] = 0.0f;
        player->speed[ 2 ] = d > 0.3f ? 0.3f * dz / d : 0.0f;
        ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
    }
    ASSERT_EQ( 1, TouchesOf( NeidToEcCore( &flyer->monster_neid ) ) ) << "the flyer touches its blood";
    player = NeidToEcCore( &flyer->monster_neid );
    player->speed[ 0 ] = player->speed[ 1 ] = player->speed[ 2 ] = 0.0f;

    // Still, the flyer keeps the touch while the drop falls to the ground,
    // within the walker's reach.
    auto drop_now = [ & ]() {
        const std::vector<neid_t> found = OfType( walker, ENTITY_TYPE_BLOOD );
        if ( !found.empty() ) {
            return found[ 0 ];
        }
        const std::vector<neid_t> up = OfType( flyer, ENTITY_TYPE_BLOOD );
        return up.empty() ? neid_t{ nullptr, -1, 0 } : up[ 0 ];
    };
    neid_t drop = drop_now();
    float drop_y = global_y( drop );
    for ( pass = 0; pass < 1000; pass++ ) {
        ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
        drop = drop_now();
        ASSERT_NE( nullptr, drop.chunk ) << "the drop is there at pass " << pass;
        const float y = global_y( drop );
        if ( y == drop_y && drop.chunk->ucid.cy <= ground_cy + 1 ) {
            break;  // at rest on the ground
        }
        drop_y = y;
    }
    ASSERT_LE( drop.chunk->ucid.cy, ground_cy + 1 ) << "the drop fell to the ground";
    ASSERT_EQ( 1, TouchesNaming( NeidToEcCore( &flyer->monster_neid ), drop ) ) << "the touch held all the way";
    ASSERT_EQ( 1, TouchesNaming( NeidToEcCore( &drop ), flyer->monster_neid ) );

    // The flyer leaves the game: its body stays where it hovers, out of the
    // walker's reach, and the touch goes offline on both sides.
    const neid_t flyer_body = flyer->monster_neid;
    const Uuid flyer_id = NeidToEcCore( &flyer_body )->uuid;
    const ucid_t far_ucid = flyer_body.chunk->ucid;
    ASSERT_GE( far_ucid.cy - walker->monster_neid.chunk->ucid.cy, 5 );
    ASSERT_EQ( SUCCESS, EntityModifyRemoveFlagInteractive( &flyer_body, MAKE_NON_INTERACTIVE_ON_EXIT ) );
    InteractiveSocketClearOldActiveContext( flyer, nullptr );
    flyer->monster_neid = { nullptr, -1, 0 };
    flyer->state = IS_STATE_EMPTY;
    ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
    ASSERT_EQ( nullptr, InContext( walker, far_ucid ) ) << "the flyer's body is out of every player's reach";
    // Its chunk is written and freed.
    ASSERT_NO_FATAL_FAILURE( SaveOutOfMemory( far_ucid ) );
    drop = drop_now();
    ASSERT_NE( nullptr, drop.chunk );
    ASSERT_TRUE( UuidIsEqual( &drop_id, &NeidToEcCore( &drop )->uuid ) );
    {
        const entity_t *m = NeidToEcCore( &drop );
        ASSERT_EQ( 1, m->parent_links.nb_elements + m->child_links.nb_elements );
        const entity_link_t *touch =
            &MARRAY_AT( m->parent_links.nb_elements ? &m->parent_links : &m->child_links, entity_link_t, 0 );
        EXPECT_EQ( LINK_TOUCH, touch->type );
        EXPECT_FALSE( touch->multilink.online ) << "the touch went offline";
        const neid_t body = Find( Chunk3dReachOffline( &far_ucid ), flyer_id );
        ASSERT_NE( nullptr, body.chunk );
        EXPECT_EQ( 1, TouchesNaming( NeidToEcCore( &body ), drop ) ) << "the far half names the drop";
        EXPECT_EQ( 1, TouchesNaming( m, body ) ) << "the near half names the body";
    }

    // Its time runs out (the world's clock moves on by its whole lifetime,
    // as a long wait would): it goes, and the touch with it on both sides.
    world()->tick += 4001;
    for ( pass = 0; pass < 10 && !OfType( walker, ENTITY_TYPE_BLOOD ).empty(); pass++ ) {
        ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
    }
    ASSERT_TRUE( OfType( walker, ENTITY_TYPE_BLOOD ).empty() ) << "the drop dried up";
    {
        const neid_t body = Find( Chunk3dReachOffline( &far_ucid ), flyer_id );
        ASSERT_NE( nullptr, body.chunk );
        EXPECT_EQ( 0, TouchesOf( NeidToEcCore( &body ) ) ) << "the far half of the touch went with the drop";
    }

    ASSERT_NO_FATAL_FAILURE( SaveQuitAndLoad( walker ) );
    std::vector<Chunk3d *> loaded;
    ASSERT_NO_FATAL_FAILURE( LoadChunks( { far_ucid }, &loaded ) );
    const neid_t back = Find( loaded[ 0 ], flyer_id );
    ASSERT_NE( nullptr, back.chunk ) << "the flyer's body is saved";
    EXPECT_EQ( 0, TouchesOf( NeidToEcCore( &back ) ) );
    ExpectNothingDropped();
}

}  // namespace
