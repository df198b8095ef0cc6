// The uniform block form of a chunk: every reader sees the words a full array
// would hold, a write expands it into storage of its own without changing any
// other block, liquid comes on its own, a chunk record taken again from the
// pool keeps nothing of its last chunk, and the saved bytes are the full
// form's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cs_terrain.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_gen_terrain.h"
#include "s_main.h"
#include "s_sim_terrain.h"
#include "test_support.h"
#include "test_world_support.h"

namespace {

constexpr uint32_t AIR = TR_TERRAIN_AIR;
constexpr uint32_t WATER = TR_TERRAIN_WATER;
constexpr uint32_t ROCK = TR_TERRAIN_ROCK;
constexpr int kCells = 4096;

class CompactChunks : public TestWorld {
  protected:
    // A level-0 node of a column whose floor is 30 everywhere, brought to
    // terrain: cy 4 (blocks 64 to 79) is sky, cy 3 (48 to 63) sea, and cy 0
    // (0 to 15) under a column marked solid up to 30 is rock.
    Chunk3d *Generate( int cx, int cy, int cz ) {
        Chunk2d *col = UniformColumn( cx, cz, 0, 30, 0 );
        if ( col == nullptr ) {
            return nullptr;
        }
        ucid_t ucid = { (int16_t)cx, (int16_t)cy, (int16_t)cz, 0 };
        Chunk3d *chunk = nullptr;
        EXPECT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, 0, 0 ) );
        if ( chunk == nullptr ) {
            return nullptr;
        }
        EXPECT_EQ( SUCCESS, Chunk3dGenerateTerrain( chunk, 0 ) );
        return chunk;
    }

    // A node that holds the uniform form: a record reused from the pool keeps
    // its own storage and is filled in place, so records are taken (and
    // kept) until a new one comes, along x from cx.
    Chunk3d *UniformNode( int cx, int cy, int cz ) {
        for ( int i = 0; i < 64; i++ ) {
            Chunk3d *chunk = Generate( cx + i, cy, cz );
            if ( chunk == nullptr || PersistentData3dBlocksAreUniform( &chunk->persistent, nullptr ) ) {
                return chunk;
            }
        }
        return nullptr;
    }

    // As the saver frees a node: the requests' timestamps applied first, so
    // that none waits for a freed record.
    void Free( Chunk3d *chunk ) {
        ChunkTimestampsApply( false );
        ChunkTimestampsApply( true );
        Chunk3dUnlink( chunk );
        Chunk3dFree( chunk );
    }
};

// Cells whose word differs from the expected one, read the way the
// simulation reads them and the way the tests and tools index the array.
int WrongCells( const Chunk3d *chunk, uint32_t word, int except = -1, uint32_t except_word = 0 ) {
    const uint32_t *blocks = PersistentData3dBlocks( &chunk->persistent );
    if ( blocks == nullptr ) {
        return kCells;
    }
    int wrong = 0;
    for ( int k = 0; k < kCells; k++ ) {
        const uint32_t expected = k == except ? except_word : word;
        wrong += blocks[ k ] != expected || MARRAY_AT( &chunk->persistent.block_array, uint32_t, k ) != expected;
    }
    return wrong;
}

// The payload of a full-form chunk of one block everywhere, made by hand.
std::vector<uint8_t> FullFormPayload( uint32_t word, uint32_t quantity, bool full ) {
    PersistentData3d data;
    PersistentData3dInit( &data );
    EXPECT_EQ( SUCCESS, PersistentData3dCreate( &data ) );
    EXPECT_EQ( SUCCESS, PersistentData3dPrepareBlocks( &data ) );
    for ( int k = 0; k < kCells; k++ ) {
        MARRAY_AT( &data.block_array, uint32_t, k ) = word;
        MARRAY_AT( &data.liquid_qty, uint32_t, k ) = quantity;
    }
    MArray bytes;
    MArrayInit( &bytes );
    MArrayCreate( &bytes, 1, NULL );
    EXPECT_EQ( SUCCESS, PersistentData3dSerialize( &data, &bytes, full ) );
    std::vector<uint8_t> payload( (const uint8_t *)bytes.elements, (const uint8_t *)bytes.elements + bytes.nb_elements );
    MArrayDestroy( &bytes );
    PersistentData3dDestroy( &data );
    return payload;
}

std::vector<uint8_t> Payload( const PersistentData3d *data, bool full ) {
    MArray bytes;
    MArrayInit( &bytes );
    MArrayCreate( &bytes, 1, NULL );
    EXPECT_EQ( SUCCESS, PersistentData3dSerialize( data, &bytes, full ) );
    std::vector<uint8_t> payload( (const uint8_t *)bytes.elements, (const uint8_t *)bytes.elements + bytes.nb_elements );
    MArrayDestroy( &bytes );
    return payload;
}

TEST_F( CompactChunks, UniformChunksReadAsTheirOneBlock ) {
    NewGame();
    struct Case {
        const char *name;
        int cx, cy, cz;
        uint32_t word;
    } cases[] = {
        { "sky over the column: all air", 20, 4, 30, AIR },
        { "below the sea over a low column: all water", 21, 3, 30, WATER },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.name );
        Chunk3d *chunk = UniformNode( c.cx, c.cy, c.cz );
        ASSERT_NE( nullptr, chunk );
        uint32_t word = 0;
        ASSERT_TRUE( PersistentData3dBlocksAreUniform( &chunk->persistent, &word ) ) << "held in the uniform form";
        EXPECT_EQ( c.word, word );
        EXPECT_TRUE( PersistentData3dHasBlocks( &chunk->persistent ) );
        EXPECT_EQ( 0, WrongCells( chunk, c.word ) );
        // The shared words are no storage of the chunk's.
        EXPECT_EQ( PersistentData3dMemorySize( &chunk->persistent ),
                   (int32_t)sizeof( PersistentData3d ) + ( c.word == WATER ? kCells * 4 : 0 ) );
    }
}

TEST_F( CompactChunks, OneChangedBlockExpandsTheChunkAndNothingElseMoves ) {
    NewGame();
    Chunk3d *chunk = UniformNode( 20, 4, 30 );
    Chunk3d *other = UniformNode( 20, 4, 33 );
    ASSERT_TRUE( chunk && other );
    ASSERT_TRUE( PersistentData3dBlocksAreUniform( &other->persistent, nullptr ) );
    struct Case {
        const char *name;
        int cell;
        uint32_t word;
    } cases[] = {
        { "the first cell", 0, ROCK },
        { "a middle cell", 5 + 16 * 6 + 256 * 7, WATER },
        { "the last cell", kCells - 1, ROCK },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.name );
        // A node of its own for each row: the first write is what expands.
        Chunk3d *node = UniformNode( 20, 4, 40 + (int)( &c - cases ) );
        ASSERT_NE( nullptr, node );
        ASSERT_TRUE( PersistentData3dBlocksAreUniform( &node->persistent, nullptr ) );
        uint32_t *blocks = PersistentData3dBlocksForWrite( &node->persistent );
        ASSERT_NE( nullptr, blocks );
        blocks[ c.cell ] = c.word;
        EXPECT_FALSE( PersistentData3dBlocksAreUniform( &node->persistent, nullptr ) );
        EXPECT_EQ( 0, WrongCells( node, AIR, c.cell, c.word ) ) << "a block lost or changed by the expansion";
        EXPECT_EQ( PersistentData3dMemorySize( &node->persistent ), (int32_t)sizeof( PersistentData3d ) + kCells * 4 );
        EXPECT_EQ( 0, WrongCells( other, AIR ) ) << "the shared words must not change";
        Free( node );
    }
    // Through the terrain modification the players and scripts use.
    MString error;
    MStringInit( &error );
    EXPECT_EQ( SUCCESS, ChunkModifyTerrain( &server.simulation_thread, chunk, 100, TR_TERRAIN_ROCK, 0, 0, NULL, &error ) );
    EXPECT_EQ( 0u, MStringLengthChars( &error ) );
    MStringDestroy( &error );
    EXPECT_EQ( 0, WrongCells( chunk, AIR, 100, ROCK ) );
    EXPECT_EQ( 0, WrongCells( other, AIR ) );
}

TEST_F( CompactChunks, LiquidComesToAUniformChunkOnItsOwn ) {
    NewGame();
    Chunk3d *chunk = UniformNode( 20, 4, 30 );
    ASSERT_NE( nullptr, chunk );
    PersistentData3d *data = &chunk->persistent;
    ASSERT_FALSE( PersistentData3dHasLiquid( data ) ) << "sky holds no liquid array";
    ASSERT_EQ( SUCCESS, PersistentData3dPrepareLiquid( data ) );
    MARRAY_AT( &data->liquid_qty, uint32_t, 77 ) = 250;
    int wrong = 0;
    for ( int k = 0; k < kCells; k++ ) {
        wrong += PersistentData3dLiquidAt( data, k ) != ( k == 77 ? 250u : 0u );
    }
    EXPECT_EQ( 0, wrong );
    EXPECT_TRUE( PersistentData3dBlocksAreUniform( data, nullptr ) ) << "liquid alone does not expand the blocks";
    EXPECT_EQ( 0, WrongCells( chunk, AIR ) );
}

TEST_F( CompactChunks, ARecordFromThePoolKeepsNothingOfItsLastChunk ) {
    NewGame();
    struct Case {
        const char *name;
        int first_cy;  // the chunk the record held first
        int then_cy;   // the chunk it holds next
        uint32_t then_word;
    } cases[] = {
        { "own storage, then sky: every block air", 1, 4, AIR },
        { "sky, then rock: every block rock", 4, 0, ROCK },
        { "sea, then sky: every block air", 3, 4, AIR },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.name );
        // The next chunk's ancestors first, so that it takes no record but
        // the one given back.
        ASSERT_NE( nullptr, Generate( 41, c.then_cy, 40 ) );
        Chunk3d *first = Generate( 40, c.first_cy, 40 );
        ASSERT_NE( nullptr, first );
        if ( c.first_cy == 1 ) {
            // Blocks 16 to 31 over a floor of 30: rock, soil and water.
            ASSERT_FALSE( PersistentData3dBlocksAreUniform( &first->persistent, nullptr ) );
        }
        Free( first );
        Chunk3d *then = Generate( 40, c.then_cy, 40 );
        ASSERT_NE( nullptr, then );
        EXPECT_EQ( first, then ) << "the record given back last comes out first";
        EXPECT_EQ( 0, WrongCells( then, c.then_word ) ) << "a stale block of the record's last chunk";
        Free( then );
    }
}

TEST_F( CompactChunks, EachFormSavesAndLoadsAsTheFullForm ) {
    NewGame();
    struct Case {
        const char *name;
        int cx, cy, cz;
        uint32_t word;
        uint32_t quantity;
    } cases[] = {
        { "uniform air", 20, 4, 30, AIR, 0 },
        { "uniform water", 21, 3, 30, WATER, 1000 },
    };
    for ( const Case &c : cases ) {
        for ( bool full : { true, false } ) {
            SCOPED_TRACE( std::string( c.name ) + ( full ? ", full payload" : ", blocks only" ) );
            Chunk3d *chunk = UniformNode( c.cx, c.cy, c.cz );
            ASSERT_NE( nullptr, chunk );
            const std::vector<uint8_t> expected = FullFormPayload( c.word, c.quantity, full );
            // The block array's start and 4096 words, then the rest.
            ASSERT_GE( expected.size(), (size_t)( 8 + kCells * 4 ) );
            EXPECT_EQ( expected, Payload( &chunk->persistent, full ) ) << "compact form saved";

            // Read back into a record that still holds the uniform form (a
            // record reused from the pool): the shared words stay as they are.
            Chunk3d *other = UniformNode( c.cx, c.cy, c.cz + 1 );
            ASSERT_NE( nullptr, other );
            MArray bytes;
            MArrayInit( &bytes );
            MArrayCreate( &bytes, 1, NULL );
            ASSERT_EQ( SUCCESS, MArrayAppendMany( &bytes, expected.data(), (int32_t)expected.size() ) );
            PersistentData3d loaded;
            PersistentData3dInit( &loaded );
            ASSERT_EQ( SUCCESS, PersistentData3dCreate( &loaded ) );
            ASSERT_TRUE( PersistentData3dSetUniformBlocks( &loaded, ROCK ) );
            int32_t cursor = 0;
            bool valid = false;
            ASSERT_EQ( SUCCESS, PersistentData3dDeserialize( &loaded, &bytes, &cursor, &valid, full ) );
            EXPECT_TRUE( valid );
            EXPECT_FALSE( PersistentData3dBlocksAreUniform( &loaded, nullptr ) ) << "loaded into storage of its own";
            EXPECT_EQ( expected, Payload( &loaded, full ) ) << "loaded and saved again";
            Chunk3d *rock = UniformNode( c.cx, 0, c.cz + 2 );
            ASSERT_NE( nullptr, rock );
            EXPECT_EQ( 0, WrongCells( rock, ROCK ) ) << "the load wrote into the shared rock";
            EXPECT_EQ( 0, WrongCells( other, c.word ) );
            MArrayDestroy( &bytes );
            PersistentData3dDestroy( &loaded );
            Free( chunk );
            Free( other );
            Free( rock );
        }
    }
}

}  // namespace
