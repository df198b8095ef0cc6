// The grid of each chunk's resting bodies: where it files them, and that
// every collision question answers through it exactly as the walk over all
// bodies does (the grid switched off), in the same order, with the same
// pushes, after bodies come to rest, start moving, change chunk, are
// removed, are put in containers, pile up in one place or stand where no
// cell is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cs_envelope.h"
#include "s_chunk_is_specific.h"
#include "s_entity.h"
#include "s_entity_index.h"
#include "s_eyeline.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_collision.h"
#include "s_sim_thread.h"
#include "s_vision.h"
#include "test_sim_collision_support.h"
#include "test_support.h"
#include "test_world_support.h"

namespace {

vec3_t V( float x, float y, float z ) { return vec3_t{ x, y, z }; }

envelope_t Box( const bounds_t &b ) {
    const angle_axis_t upright = { 0.0f, { 0, 1, 0 } };
    envelope_t e;
    bounds_and_angle_axis_to_envelope( &b, &upright, &e );
    return e;
}

bool SameBits( float a, float b ) { return std::memcmp( &a, &b, sizeof( a ) ) == 0; }

// One collision question's whole answer.
struct Answer {
    int32_t status;
    int32_t result;
    vec3_t correction;
    vec3_t position;
    neid_t hit;
    std::vector<neid_t> contacts;
};

// What differs between two answers, empty when none.
std::string Difference( const Answer &a, const Answer &b ) {
    if ( a.status != b.status || a.result != b.result ) {
        return "result " + std::to_string( a.result ) + " against " + std::to_string( b.result );
    }
    if ( !SameBits( a.correction.x, b.correction.x ) || !SameBits( a.correction.y, b.correction.y ) ||
         !SameBits( a.correction.z, b.correction.z ) ) {
        return "correction";
    }
    if ( !SameBits( a.position.x, b.position.x ) || !SameBits( a.position.y, b.position.y ) ||
         !SameBits( a.position.z, b.position.z ) ) {
        return "position";
    }
    if ( a.hit.chunk != b.hit.chunk || a.hit.entity_idx != b.hit.entity_idx || a.hit.list != b.hit.list ) {
        return "entity hit";
    }
    if ( a.contacts.size() != b.contacts.size() ) {
        return "contact count " + std::to_string( a.contacts.size() ) + " against " +
               std::to_string( b.contacts.size() );
    }
    for ( size_t i = 0; i < a.contacts.size(); i++ ) {
        if ( a.contacts[ i ].chunk != b.contacts[ i ].chunk || a.contacts[ i ].entity_idx != b.contacts[ i ].entity_idx ||
             a.contacts[ i ].list != b.contacts[ i ].list ) {
            return "contact " + std::to_string( i );
        }
    }
    return "";
}

class SpatialIndexTest : public EntityNeighbourhoodTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( EntityNeighbourhoodTest::SetUp() );
        // Every gather checks first that the grid files each body where it is.
        entity_index_verify = true;
    }
    void TearDown() override {
        entity_index_verify = false;
        entity_index_enabled = true;
        EntityNeighbourhoodTest::TearDown();
    }

    // One question, with the grid or walking every body.
    Answer Ask( bool grid, const envelope_t &body, const envelope_t *proximity, vec3_t at, bool correct,
                bool with_contacts ) {
        entity_index_enabled = grid;
        Answer a = { -1, -1, V( 0, 0, 0 ), at, { nullptr, -1, 0 }, {} };
        vec3_t climb = V( 0, 0, 0 );
        float fraction = 0.0f;
        const vec3_t motion = V( 0.05f, -0.02f, 0.0f );
        a.status = EntityCollision( hood_, &motion, &ignore_, &body, proximity, &a.position,
                                    correct ? &a.correction : nullptr, &a.hit, correct, &climb, &fraction, false,
                                    with_contacts ? &contacts_ : nullptr, &a.result );
        for ( int32_t i = 0; with_contacts && i < MArraySize( &contacts_ ); i++ ) {
            a.contacts.push_back( MARRAY_AT( &contacts_, neid_t, i ) );
        }
        entity_index_enabled = true;
        return a;
    }

    // Every question of the probe set asked both ways; the differences
    // found, named by the situation. Also the cells' questions and the
    // gathered bodies of the middle chunk.
    void ExpectSameAnswers( const char *situation ) {
        const envelope_t body = Box( kHumanBox );
        const bounds_t wide = { -0.35f, -0.05f, -0.35f, 0.35f, 1.85f, 0.35f };
        const envelope_t proximity = Box( wide );
        int32_t differences = 0;
        int32_t collisions = 0;
        for ( int32_t k = 0; k < 14; k++ ) {
            for ( int32_t i = 0; i < 14; i++ ) {
                // Over the centre chunk and into its neighbours, on the ground
                // and a little above it.
                const vec3_t at = V( 13.3f + 1.63f * (float)i, 16.0f + 0.35f * (float)( ( i + k ) % 3 ),
                                     13.1f + 1.71f * (float)k );
                for ( int32_t mode = 0; mode < 4; mode++ ) {
                    const envelope_t *p = mode == 1 ? &proximity : nullptr;
                    const bool correct = mode != 2;
                    const bool contacts = mode != 3;
                    const Answer grid = Ask( true, body, p, at, correct, contacts );
                    const Answer walk = Ask( false, body, p, at, correct, contacts );
                    collisions += walk.result != COLLISION_RESULT_FREE;
                    const std::string d = Difference( grid, walk );
                    if ( !d.empty() && differences++ < 5 ) {
                        ADD_FAILURE() << situation << ": at (" << at.x << ", " << at.y << ", " << at.z
                                      << ") mode " << mode << ": " << d;
                    }
                }
            }
        }
        EXPECT_GT( collisions, 0 ) << situation << ": the probes meet some bodies";
        // Eyelines from eyes among the bodies (the centre chunk's frame),
        // looking every way, near and far.
        int32_t seen = 0;
        for ( int32_t k = 0; k < 6; k++ ) {
            for ( int32_t i = 0; i < 6; i++ ) {
                const vec3_t eye = V( -2.5f + 4.1f * (float)i, 1.6f, -2.3f + 3.9f * (float)k );
                for ( int32_t d = 0; d < 8; d++ ) {
                    const float angle = 0.785398f * (float)d;
                    const vec3_t direction = V( std::cos( angle ) * 0.98f, -0.198997f, std::sin( angle ) * 0.98f );
                    for ( const float reach : { 3.0f, 40.0f } ) {
                        EyelineResult grid;
                        EyelineResult walk;
                        entity_index_enabled = true;
                        FindEntityOnEyelineRay( hood_, nullptr, &eye, &direction, reach, &grid );
                        entity_index_enabled = false;
                        FindEntityOnEyelineRay( hood_, nullptr, &eye, &direction, reach, &walk );
                        entity_index_enabled = true;
                        for ( int32_t slot = 0; slot < EYELINE_SLOTS; slot++ ) {
                            const eyeline_entity_hit_t &a = grid.hits[ slot ];
                            const eyeline_entity_hit_t &b = walk.hits[ slot ];
                            seen += b.neid.chunk != nullptr;
                            if ( ( a.neid.chunk != b.neid.chunk || a.neid.entity_idx != b.neid.entity_idx ||
                                   a.neid.list != b.neid.list || a.triangle_idx != b.triangle_idx ||
                                   !SameBits( a.distance, b.distance ) ) &&
                                 differences++ < 5 ) {
                                ADD_FAILURE() << situation << ": eyeline from (" << eye.x << ", " << eye.z
                                              << ") way " << d << " reach " << reach << " slot " << slot;
                            }
                        }
                    }
                }
            }
        }
        EXPECT_GT( seen, 0 ) << situation << ": the eyelines meet some bodies";
        for ( int32_t y = 15; y <= 19; y++ ) {
            for ( int32_t z = 14; z <= 34; z += 2 ) {
                for ( int32_t x = 14; x <= 34; x++ ) {
                    entity_index_enabled = true;
                    const bool grid = BlockIsOccupiedByEntity( hood_, x, y, z, TR_TERRAIN_ROCK );
                    entity_index_enabled = false;
                    const bool walk = BlockIsOccupiedByEntity( hood_, x, y, z, TR_TERRAIN_ROCK );
                    entity_index_enabled = true;
                    if ( grid != walk && differences++ < 5 ) {
                        ADD_FAILURE() << situation << ": cell (" << x << ", " << y << ", " << z << ") held " << grid
                                      << " by the grid, " << walk << " by the walk";
                    }
                }
            }
        }
        block_occupants_t with_grid;
        block_occupants_t walked;
        BlockOccupantsInit( &with_grid );
        BlockOccupantsInit( &walked );
        EXPECT_EQ( SUCCESS, BlockOccupantsGather( &with_grid, hood_ ) );
        entity_index_enabled = false;
        EXPECT_EQ( SUCCESS, BlockOccupantsGather( &walked, hood_ ) );
        entity_index_enabled = true;
        EXPECT_EQ( 0, std::memcmp( with_grid.rows, walked.rows, sizeof( walked.rows ) ) ) << situation;
        ASSERT_EQ( MArraySize( &walked.bodies ), MArraySize( &with_grid.bodies ) ) << situation;
        for ( int32_t i = 0; i < MArraySize( &walked.bodies ); i++ ) {
            EXPECT_EQ( 0, std::memcmp( &MARRAY_AT( &walked.bodies, block_occupant_t, i ),
                                       &MARRAY_AT( &with_grid.bodies, block_occupant_t, i ), sizeof( block_occupant_t ) ) )
                << situation << ": gathered body " << i << " in the same order";
        }
        BlockOccupantsDestroy( &with_grid );
        BlockOccupantsDestroy( &walked );
        EXPECT_EQ( 0, differences ) << situation;
        for ( int32_t n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
            for ( int32_t list : { NEID_LIST_VOLATILE, NEID_LIST_STABLE } ) {
                EXPECT_TRUE( ChunkEntityIndexIsCurrent( &chunks_[ n ], list ) ) << situation << ": chunk " << n;
            }
        }
    }

    // A field of crates and humans over the centre chunk and its sides, at
    // rest (stable) or moving, from a fixed sequence.
    void AddField( int32_t count ) {
        uint32_t r = 12345u;
        auto next = [ & ]() {
            r = r * 1103515245u + 12345u;
            return (float)( ( r >> 8 ) & 0xFFFF ) / 65536.0f;
        };
        for ( int32_t i = 0; i < count; i++ ) {
            const vec3_t at = V( 12.0f + 24.0f * next(), 16.0f + ( i % 5 == 0 ? 1.0f : 0.0f ), 12.0f + 24.0f * next() );
            const bool human = i % 7 == 0;
            Add( human ? kHuman : kCrate, 0, at, i % 4 == 0 ? NEID_LIST_VOLATILE : NEID_LIST_STABLE );
        }
    }

  public:
    // For the steps of a table, which act from outside the fixture.
    Chunk3d *ChunkAt( int32_t n ) { return &chunks_[ n ]; }
    entity_t *AddBody( vec3_t p, uint8_t list ) { return Add( kCrate, 0, p, list ); }
    World *TheWorld() { return world(); }
    neid_t StableOf( int32_t n, int32_t i ) { return neid_t{ &chunks_[ n ], i, (uint8_t)NEID_LIST_STABLE }; }
    neid_t VolatileOf( int32_t n, int32_t i ) { return neid_t{ &chunks_[ n ], i, (uint8_t)NEID_LIST_VOLATILE }; }
    MArray *Stable( int32_t n ) { return &chunks_[ n ].persistent.stable_entities; }
    MArray *Volatile( int32_t n ) { return &chunks_[ n ].persistent.volatile_entities; }

    // The stable-list indices the grid files in a bucket of a chunk.
    std::vector<int32_t> Bucket( int32_t n, int32_t bucket ) {
        uint32_t types = 0;
        EXPECT_TRUE( ChunkEntityIndexTypes( &chunks_[ n ], NEID_LIST_STABLE, &types ) );
        const chunk_entity_index_t *index = &chunks_[ n ].entity_index[ NEID_LIST_STABLE ];
        std::vector<int32_t> found;
        for ( int32_t k = index->starts[ bucket ]; k < index->starts[ bucket + 1 ]; k++ ) {
            found.push_back( MARRAY_AT( &index->order, int32_t, k ) );
        }
        return found;
    }
};

// Where bodies are filed: cells of 4 blocks, x fastest, then y, then z; a
// position outside the chunk or not finite in the spare bucket.
TEST_F( SpatialIndexTest, FilingByPosition ) {
    // Chunk 13 spans 16 .. 32 on each axis of the neighbourhood.
    Add( kCrate, 0, V( 16.5f, 16.5f, 16.5f ), NEID_LIST_STABLE );  // 0: local (0.5, 0.5, 0.5), cell 0
    Add( kCrate, 0, V( 31.9f, 20.0f, 24.0f ), NEID_LIST_STABLE );  // 1: local (15.9, 4, 8): 3 + 4 + 32 = 39
    Add( kCrate, 0, V( 19.99f, 16.0f, 16.0f ), NEID_LIST_STABLE ); // 2: local (3.99, 0, 0): cell 0
    Add( kCrate, 0, V( 20.0f, 16.0f, 16.0f ), NEID_LIST_STABLE );  // 3: local (4, 0, 0): cell 1
    Add( kCrate, 0, V( 24.0f, 31.9f, 31.9f ), NEID_LIST_STABLE );  // 4: local (8, 15.9, 15.9): 2 + 12 + 48 = 62
    entity_t *outside = Add( kCrate, 0, V( 16.5f, 16.5f, 16.5f ), NEID_LIST_STABLE );  // 5
    entity_t *nan = Add( kCrate, 0, V( 16.5f, 16.5f, 16.5f ), NEID_LIST_STABLE );      // 6
    entity_t *far = Add( kCrate, 0, V( 16.5f, 16.5f, 16.5f ), NEID_LIST_STABLE );      // 7
    entity_t *typeless = Add( kCrate, 0, V( 16.5f, 16.5f, 16.5f ), NEID_LIST_STABLE ); // 8
    outside->position[ 0 ] = 16.0f;  // one past the last block: the chunk beside's
    nan->position[ 1 ] = std::numeric_limits<float>::quiet_NaN();
    far->position[ 2 ] = -1e30f;
    typeless->type = 0;  // a record never used
    Add( kCrate, 0, V( 16.5f, 16.5f, 16.5f ), NEID_LIST_VOLATILE );  // moving: never filed
    ChunkEntityIndexStale( &chunks_[ 13 ] );

    EXPECT_EQ( ( std::vector<int32_t>{ 0, 2 } ), Bucket( 13, 0 ) );
    EXPECT_EQ( ( std::vector<int32_t>{ 3 } ), Bucket( 13, 1 ) );
    EXPECT_EQ( ( std::vector<int32_t>{ 1 } ), Bucket( 13, 39 ) );
    EXPECT_EQ( ( std::vector<int32_t>{ 4 } ), Bucket( 13, 62 ) );
    EXPECT_EQ( ( std::vector<int32_t>{ 5, 6, 7, 8 } ), Bucket( 13, ENTITY_INDEX_SPARE ) );
    EXPECT_EQ( 9, chunks_[ 13 ].entity_index[ NEID_LIST_STABLE ].starts[ ENTITY_INDEX_BUCKETS ] ) << "every stable body, once";
    EXPECT_EQ( 1u << kCrate, chunks_[ 13 ].entity_index[ NEID_LIST_STABLE ].types ) << "the filed types";

    struct Row {
        const char *name;
        float low[ 3 ], high[ 3 ];
        std::vector<int32_t> indices;
    } rows[] = {
        { "cell 0 alone, with the spare bucket", { 0, 0, 0 }, { 3.9f, 3.9f, 3.9f }, { 0, 2, 5, 6, 7, 8 } },
        { "cells 0 and 1 merged into the list's order", { 1, 0, 0 }, { 4.5f, 1, 1 }, { 0, 2, 3, 5, 6, 7, 8 } },
        { "a box beyond the chunk: the spare bucket only", { 17, 0, 0 }, { 20, 4, 4 }, { 5, 6, 7, 8 } },
        { "a box below the chunk", { 0, -9, 0 }, { 16, -0.5f, 16 }, { 5, 6, 7, 8 } },
        { "the whole chunk", { -50, -50, -50 }, { 50, 50, 50 }, { 0, 1, 2, 3, 4, 5, 6, 7, 8 } },
        { "the far corner", { 6, 13, 13 }, { 9, 17, 17 }, { 4, 5, 6, 7, 8 } },
    };
    for ( const Row &row : rows ) {
        entity_index_gather_t gather;
        ASSERT_TRUE( ChunkEntityIndexGather( &chunks_[ 13 ], NEID_LIST_STABLE, row.low, row.high, &gather ) ) << row.name;
        EXPECT_EQ( row.indices, std::vector<int32_t>( gather.indices, gather.indices + gather.count ) ) << row.name;
    }
    entity_index_gather_t gather;
    const float low[ 3 ] = { 0, std::numeric_limits<float>::quiet_NaN(), 0 };
    const float high[ 3 ] = { 4, 4, 4 };
    EXPECT_FALSE( ChunkEntityIndexGather( &chunks_[ 13 ], NEID_LIST_STABLE, low, high, &gather ) ) << "a box not finite walks the list";
    // Answers stay those of the walk with these bodies about.
    typeless->type = kCrate;  // the walk's own model lookup needs a real type
    ChunkEntityIndexStale( &chunks_[ 13 ] );
    ExpectSameAnswers( "bodies outside the chunk and not finite" );
}

// Each cell is read for the reach of the types filed in it: a large body
// widens the search around its own cell only, never the cells of small
// bodies elsewhere in the chunk.
TEST_F( SpatialIndexTest, EachCellReadForItsOwnTypesReach ) {
    // Local positions in chunk 13, which spans 16 .. 32 of the neighbourhood.
    Add( kCrate, 0, V( 17.0f, 17.0f, 17.0f ), NEID_LIST_STABLE );  // 0: (1, 1, 1), cell 0
    Add( kCrate, 0, V( 25.0f, 17.0f, 17.0f ), NEID_LIST_STABLE );  // 1: (9, 1, 1), cell 2
    Add( kHuman, 0, V( 29.0f, 17.0f, 17.0f ), NEID_LIST_STABLE );  // 2: (13, 1, 1), cell 3
    Add( kCrate, 0, V( 21.0f, 17.0f, 25.0f ), NEID_LIST_STABLE );  // 3: (5, 1, 9), cell 1 + 32
    ChunkEntityIndexStale( &chunks_[ 13 ] );
    uint32_t types = 0;
    ASSERT_TRUE( ChunkEntityIndexTypes( &chunks_[ 13 ], NEID_LIST_STABLE, &types ) );
    EXPECT_EQ( ( 1u << kCrate ) | ( 1u << kHuman ), types );
    const chunk_entity_index_t *index = &chunks_[ 13 ].entity_index[ NEID_LIST_STABLE ];
    EXPECT_EQ( 1u << kCrate, index->cell_types[ 0 ] );
    EXPECT_EQ( 0u, index->cell_types[ 1 ] );
    EXPECT_EQ( 1u << kCrate, index->cell_types[ 2 ] );
    EXPECT_EQ( 1u << kHuman, index->cell_types[ 3 ] );
    EXPECT_EQ( 1u << kCrate, index->cell_types[ 33 ] );

    // A crate reaches 1, a human 5; half a block of margin.
    float reach[ ENTITY__TYPE_MAX + 1 ];
    for ( float &r : reach ) {
        r = -1.0f;
    }
    reach[ kCrate ] = 1.0f;
    reach[ kHuman ] = 5.0f;
    struct Row {
        const char *name;
        float centre[ 3 ];
        std::vector<int32_t> indices;
    } rows[] = {
        // The human's 5.5 reaches 13 from 8; the crates' 1.5 reach 9 but not 4.
        { "between the small cells, the large body's cell read", { 8.0f, 1.0f, 1.0f }, { 1, 2 } },
        { "beside a crate, the large body out of its reach", { 2.5f, 1.0f, 1.0f }, { 0 } },
        { "a crate across a z side", { 5.0f, 1.0f, 7.6f }, { 3 } },
        { "a cell read, its crate 2.5 away", { 3.5f, 1.0f, 3.0f }, {} },
        { "the large body only, its crate neighbour too far", { 11.0f, 1.0f, 6.0f }, { 2 } },
        { "on the crate of cell 2, the large body beside", { 9.0f, 1.0f, 1.0f }, { 1, 2 } },
        { "high above the chunk", { 8.0f, 40.0f, 8.0f }, {} },
    };
    for ( const Row &row : rows ) {
        entity_index_gather_t gather;
        ASSERT_TRUE( ChunkEntityIndexGatherNear( &chunks_[ 13 ], NEID_LIST_STABLE, row.centre, reach, 0.5f, &gather ) )
            << row.name;
        EXPECT_EQ( row.indices, std::vector<int32_t>( gather.indices, gather.indices + gather.count ) ) << row.name;
    }
    entity_index_gather_t gather;
    const float centre[ 3 ] = { 7.0f, 1.0f, 1.0f };
    reach[ kHuman ] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE( ChunkEntityIndexGatherNear( &chunks_[ 13 ], NEID_LIST_STABLE, centre, reach, 0.5f, &gather ) )
        << "a reach not finite walks the list";
    reach[ kHuman ] = 5.0f;
    const float nowhere[ 3 ] = { 7.0f, std::numeric_limits<float>::infinity(), 1.0f };
    EXPECT_FALSE( ChunkEntityIndexGatherNear( &chunks_[ 13 ], NEID_LIST_STABLE, nowhere, reach, 0.5f, &gather ) )
        << "a centre not finite walks the list";

    // Humans made wide as trees (a reach of about 5 blocks) among a field of
    // crates: every question answers as the walk over all bodies.
    const bounds_t giant = { -2.5f, 0.0f, -2.5f, 2.5f, 2.0f, 2.5f };
    SetBox( kHuman, giant, std::sqrt( 6.25f + 4.0f + 6.25f ) );
    AddField( 200 );
    ExpectSameAnswers( "wide bodies among small ones" );
    for ( int32_t i = 0; i < 40; i++ ) {
        Add( kCrate, 0, V( 16.5f + 0.37f * (float)i, 16.0f, 30.5f - 0.31f * (float)i ), NEID_LIST_STABLE );
    }
    ExpectSameAnswers( "wide bodies among a row of crates" );
    SetBox( kHuman, kHumanBox, std::sqrt( 0.09f + 3.24f + 0.09f ) );
}

// A player's sight sends what moved since its last send. A list whose
// latest move is known to be no later is only counted; whatever the lists
// go through, the sight sends what the walk over every record sends.
TEST_F( SpatialIndexTest, SightSendsWhatTheWalkOverEveryRecordSends ) {
    AddField( 80 );
    ASSERT_GT( MArraySize( Volatile( 13 ) ), 2 );
    ASSERT_GT( MArraySize( Stable( 13 ) ), 3 );
    for ( int32_t n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
        for ( MArray *list : { Volatile( n ), Stable( n ) } ) {
            for ( int32_t i = 0; i < MArraySize( list ); i++ ) {
                MARRAY_AT( list, entity_t *, i )->last_move_tick = 3 + i % 7;  // 3 .. 9
            }
        }
    }
    InteractiveSocket *socket = &world()->interactive_sockets[ 0 ];
    socket->monster_neid = { nullptr, -1, 0 };
    socket->spawn_ucid = chunks_[ 13 ].ucid;
    socket->vision.vision_last_sent_tick = 10;
    const int64_t tick_before = server.world.tick;
    const int32_t resting_size = MArraySize( Stable( 13 ) );

    struct Sent {
        std::vector<std::pair<int32_t, int32_t>> records;  // list, index, in the order sent
        int32_t counted;
    };
    auto sight = [ & ]( bool grid ) {
        entity_index_enabled = grid;
        socket_vision_t *vision = &socket->vision;
        MArrayEmpty( &vision->is_visible_entities );
        vision->nb_visible_entities = 0;
        vision->visible_entities_self_idx = -1;
        EXPECT_EQ( SUCCESS, ISSensorVisionOneChunk( &vision->is_visible_entities, &chunks_[ 13 ], socket, false ) );
        Sent sent = { {}, vision->nb_visible_entities };
        for ( int32_t i = 0; i < MArraySize( &vision->is_visible_entities ); i++ ) {
            const visible_entity_t *r = &MARRAY_AT( &vision->is_visible_entities, visible_entity_t, i );
            sent.records.push_back( { r->list, r->entity_idx } );
        }
        entity_index_enabled = true;
        return sent;
    };
    // A step's registration, each on a pass of its own.
    auto registered = [ & ]( neid_t neid, int64_t tick ) {
        server.world.tick = tick;
        simulation_thread_t thread;
        SimulationThreadInit( &thread );
        ASSERT_EQ( SUCCESS, SimulationThreadCreate( &thread ) );
        EXPECT_EQ( SUCCESS, SimulationThreadRegisterForPostProcessing( &thread, &neid, NeidToEcCore( &neid ),
                                                                       ENTITY_STATE_UPDATED, NULL ) );
        SimulationThreadDestroy( &thread );
    };
    struct Step {
        const char *situation;
        std::function<void()> apply;
        std::vector<std::pair<int32_t, int32_t>> expected;  // in the walk's order
    } steps[] = {
        { "nothing moved since the send at 10", [] {}, {} },
        { "two bodies' steps registered at 11",
          [ & ] {
              registered( VolatileOf( 13, 1 ), 11 );
              registered( StableOf( 13, 2 ), 11 );
          },
          { { 0, 1 }, { 1, 2 } } },
        { "sent at 11: nothing new", [ & ] { socket->vision.vision_last_sent_tick = 11; }, {} },
        // The last resting body leaves (no other takes its place), and the
        // moving body registered at 12 comes to rest in its place: the
        // resting list keeps its size and storage, and only the change of
        // list tells it that a body of 12 joined. The last moving body takes
        // the place of the one that came to rest, marked as moved at 12.
        { "one comes to rest at 12 as another leaves",
          [ & ] {
              registered( VolatileOf( 13, 0 ), 12 );
              neid_t leaving = StableOf( 13, resting_size - 1 );
              NeidToEcCore( &leaving )->position[ 0 ] = 8.0f;  // inside the chunk beside
              ASSERT_EQ( SUCCESS, ChunkMoveEntity( &leaving, &chunks_[ 14 ], false ) );
              neid_t resting = VolatileOf( 13, 0 );
              ASSERT_EQ( SUCCESS, ChunkChangeEntityStableStatus( &resting, true ) );
              ASSERT_EQ( resting_size, MArraySize( Stable( 13 ) ) );
          },
          { { 0, 0 }, { 1, resting_size - 1 } } },
        { "sent at 12, then a step at 13 in the moving list", [ & ] {
              socket->vision.vision_last_sent_tick = 12;
              registered( VolatileOf( 13, 0 ), 13 );
          },
          { { 0, 0 } } },
    };
    for ( Step &step : steps ) {
        step.apply();
        if ( HasFatalFailure() ) {
            break;
        }
        const Sent grid = sight( true );
        const Sent walk = sight( false );
        EXPECT_EQ( step.expected, walk.records ) << step.situation << ": the walk";
        EXPECT_EQ( walk.records, grid.records ) << step.situation;
        EXPECT_EQ( walk.counted, grid.counted ) << step.situation << ": every body counted";
        EXPECT_EQ( MArraySize( Volatile( 13 ) ) + MArraySize( Stable( 13 ) ), grid.counted ) << step.situation;
        // A second look through the grid knows both lists' latest moves.
        const Sent again = sight( true );
        EXPECT_EQ( walk.records, again.records ) << step.situation << ": looked again";
        EXPECT_TRUE( ChunkEntityIndexNothingMovedSince( &chunks_[ 13 ], NEID_LIST_STABLE, 13 ) )
            << step.situation << ": the resting list's latest move is known";
    }
    server.world.tick = tick_before;
}

// The same answers, in the same order, as the walk over all bodies, while
// the bodies change in every way the pass changes them.
TEST_F( SpatialIndexTest, AnswersAsTheWalkOverAllBodies ) {
    AddField( 160 );
    ExpectSameAnswers( "a field at rest" );

    struct Step {
        const char *situation;
        void ( *apply )( SpatialIndexTest *t );
    } steps[] = {
        { "a moving body comes to rest",
          []( SpatialIndexTest *t ) {
              ASSERT_GT( MArraySize( t->Volatile( 13 ) ), 0 );
              neid_t neid = t->VolatileOf( 13, 0 );
              ASSERT_EQ( SUCCESS, ChunkChangeEntityStableStatus( &neid, true ) );
          } },
        { "two moving bodies step, noted by the grid",
          []( SpatialIndexTest *t ) {
              ASSERT_GT( MArraySize( t->Volatile( 13 ) ), 2 );
              for ( int32_t i : { 0, 2 } ) {
                  const neid_t neid = t->VolatileOf( 13, i );
                  entity_t *e = NeidToEcCore( &neid );
                  // Over a cell side, as a step's motion moves it.
                  e->position[ 0 ] = std::fmod( e->position[ 0 ] + 4.5f, 16.0f );
                  e->position[ 2 ] = std::fmod( e->position[ 2 ] + 2.25f, 16.0f );
                  EntityIndexNoteMoved( &neid );
              }
          } },
        { "every moving body steps: the grid files again",
          []( SpatialIndexTest *t ) {
              for ( int32_t n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
                  for ( int32_t i = 0; i < MArraySize( t->Volatile( n ) ); i++ ) {
                      const neid_t neid = t->VolatileOf( n, i );
                      entity_t *e = NeidToEcCore( &neid );
                      e->position[ 0 ] = std::fmod( e->position[ 0 ] + 6.5f, 16.0f );
                      e->position[ 1 ] += 0.25f;
                      EntityIndexNoteMoved( &neid );
                  }
              }
          } },
        { "a resting body starts moving",
          []( SpatialIndexTest *t ) {
              ASSERT_GT( MArraySize( t->Stable( 13 ) ), 2 );
              neid_t neid = t->StableOf( 13, 1 );
              ASSERT_EQ( SUCCESS, ChunkChangeEntityStableStatus( &neid, false ) );
          } },
        { "a body crosses into the chunk beside",
          []( SpatialIndexTest *t ) {
              // The last resting body of the centre moved 3 blocks past its
              // x side, as a step's chunk change carries it.
              ASSERT_GT( MArraySize( t->Stable( 13 ) ), 0 );
              neid_t neid = t->StableOf( 13, MArraySize( t->Stable( 13 ) ) - 1 );
              entity_t *e = NeidToEcCore( &neid );
              e->position[ 0 ] = 3.0f;
              EntityIndexNoteMoved( &neid );
              ASSERT_EQ( SUCCESS, ChunkMoveEntity( &neid, t->ChunkAt( 14 ), false ) );
              ASSERT_EQ( SUCCESS, ChunkChangeEntityStableStatus( &neid, true ) );
          } },
        { "bodies removed during the pass",
          []( SpatialIndexTest *t ) {
              for ( int32_t n : { 13, 12, 16 } ) {
                  if ( MArraySize( t->Stable( n ) ) < 2 ) {
                      continue;
                  }
                  const neid_t neid = t->StableOf( n, 0 );
                  entity_t *e = NeidToEcCore( &neid );
                  ASSERT_EQ( SUCCESS, EntityRemoveOneAndMoveLinks( t->Stable( n ), &neid, false, true ) );
                  EntityEmptyLinksAndSounds( e );
                  WorldEntityFree( t->TheWorld(), e );
              }
          } },
        { "bodies inside a closed container",
          []( SpatialIndexTest *t ) {
              for ( int32_t i = 0; i < MArraySize( t->Stable( 13 ) ); i += 3 ) {
                  MARRAY_AT( t->Stable( 13 ), entity_t *, i )->flags |= ENTITY_FLAG_IN_OPAQUE_CONTAINER;
              }
          } },
        { "a pile of a hundred in one block",
          []( SpatialIndexTest *t ) {
              for ( int32_t i = 0; i < 100; i++ ) {
                  t->AddBody( V( 24.5f, 16.0f + 0.01f * (float)i, 24.5f ), NEID_LIST_STABLE );
              }
          } },
        { "a pile of a thousand in one block",
          []( SpatialIndexTest *t ) {
              for ( int32_t i = 0; i < 900; i++ ) {
                  t->AddBody( V( 20.5f, 16.0f + 0.001f * (float)i, 27.5f ), NEID_LIST_STABLE );
              }
          } },
    };
    for ( const Step &step : steps ) {
        step.apply( this );
        if ( HasFatalFailure() ) {
            return;
        }
        ExpectSameAnswers( step.situation );
    }
}

// A chunk whose stable list keeps its size and storage while one body
// leaves it for the chunk beside and another comes to rest in it: only the
// change of chunk tells the grid.
TEST_F( SpatialIndexTest, ChangeOfChunkRefilesTheGrid ) {
    Add( kCrate, 0, V( 20.5f, 16.0f, 20.5f ), NEID_LIST_STABLE );
    Add( kCrate, 0, V( 30.5f, 16.0f, 20.5f ), NEID_LIST_STABLE );
    Add( kCrate, 0, V( 24.5f, 16.0f, 28.5f ), NEID_LIST_VOLATILE );
    // A grid that missed the change fails the answers below, not an assertion.
    entity_index_verify = false;
    const envelope_t body = Box( kHumanBox );
    const vec3_t near_moved = V( 24.5f, 16.0f, 28.5f - 0.7f );
    // The grid filed as the bodies stand now; the moving body is met in its list.
    const Answer before = Ask( true, body, nullptr, near_moved, true, true );
    EXPECT_EQ( COLLISION_RESULT_COLLISION, before.result );
    EXPECT_EQ( NEID_LIST_VOLATILE, before.hit.list );

    // The body at x 30.5 crosses into the +x chunk...
    neid_t leaving = StableOf( 13, 1 );
    NeidToEcCore( &leaving )->position[ 0 ] = 0.5f;
    ASSERT_EQ( SUCCESS, ChunkMoveEntity( &leaving, &chunks_[ 14 ], false ) );
    // ...and the moving one comes to rest in the centre: the stable list has
    // two bodies again, in the same storage.
    neid_t resting = VolatileOf( 13, 0 );
    ASSERT_EQ( SUCCESS, ChunkChangeEntityStableStatus( &resting, true ) );
    ASSERT_EQ( 2, MArraySize( Stable( 13 ) ) );

    const Answer grid = Ask( true, body, nullptr, near_moved, true, true );
    EXPECT_EQ( COLLISION_RESULT_COLLISION, grid.result ) << "the body that came to rest is met";
    EXPECT_EQ( &chunks_[ 13 ], grid.hit.chunk );
    EXPECT_EQ( 1, grid.hit.entity_idx ) << "at the end of the stable list";
    EXPECT_EQ( "", Difference( grid, Ask( false, body, nullptr, near_moved, true, true ) ) );
    EXPECT_TRUE( ChunkEntityIndexIsCurrent( &chunks_[ 13 ], NEID_LIST_STABLE ) );
    EXPECT_TRUE( ChunkEntityIndexIsCurrent( &chunks_[ 14 ], NEID_LIST_STABLE ) );
}

}  // namespace
