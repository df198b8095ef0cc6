// The chunk saver thread: runs asked for by wakes, the save limit, and the
// round trip of a chunk through the save file, all through the thread as the
// server drives it (order, commit, wake, wait).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "cs_mutex_array.h"
#include "cs_mworker.h"
#include "s_entity.h"
#include "s_entity_modify.h"
#include "cs_terrain.h"
#include "s_chunk_is_specific.h"
#include "s_entity_link.h"
#include "s_game_saver.h"
#include "s_entity_server_model.h"
#include "s_persistent_data_3d.h"
#include "s_sim_solid.h"
#include "test_entity_support.h"
#include "test_world_support.h"

namespace {

// A level-0 chunk across the terrain's surface: rock, soil and air.
const ucid_t surface_chunk = { 127, 28, 127, 0 };

// The node of the chunk in the octree, or null; only while the saver idles.
Chunk3d *FindNode( World *world, const ucid_t &ucid ) {
    const int32_t shift = CHUNK_MIPMAP_LEVELS - ucid.m;
    Chunk3d *node = &MARRAY_AT( &world->tree3d_top_level, Chunk3d,
                                ( ucid.cx >> shift ) + 4 * ( ( ucid.cy >> shift ) + ( ucid.cz >> shift ) ) );
    for ( int32_t m = CHUNK_MIPMAP_LEVELS - 1; node != nullptr && m >= ucid.m; m-- ) {
        const int32_t bit = m - ucid.m;
        const int32_t child = ( ( ucid.cx >> bit ) & 1 ) | ( ( ( ucid.cy >> bit ) & 1 ) << 1 ) |
                              ( ( ( ucid.cz >> bit ) & 1 ) << 2 );
        node = ChunkLinkLoad( node->children[ child ] );
    }
    return node;
}

std::vector<uint8_t> PayloadBytes( const Chunk3d *chunk ) {
    ByteArray bytes;
    EXPECT_EQ( SUCCESS, PersistentData3dSerialize( &chunk->persistent, &bytes.array, chunk->ucid.m == 0 ) );
    return bytes.Bytes();
}

class GameSaverTest : public TestWorld {
  protected:
    // The surface chunk with all its layers, asked for and waited on as a
    // player's context would.
    void LoadSurfaceChunk( Chunk3d **chunk ) {
        ASSERT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &surface_chunk, CHUNK_GET_MODE_ORDER_PREFETCH, chunk,
                                                        CHUNK3D_LAYERS_ALL, 10 ) );
        ASSERT_EQ( SUCCESS, ChunkPrefetchStall( TIMESTAMP_INVALID ) );
        *chunk = Find( surface_chunk );
        ASSERT_NE( nullptr, *chunk );
    }

    void NewSaveFile() {
        TestText games( GamesFolder() );
        const world_sizes_t c = WorldSizesOfNewGame();
        bool created = false;
        bool ok = false;
        ASSERT_EQ( SUCCESS, GameSaverNew( &games.s, &c, &created, &ok ) );
        ASSERT_TRUE( created );
        ASSERT_TRUE( ok );
    }

    // Orders the chunk with its terrain at the timestamp and has the saver
    // load or generate it (nothing is unloaded).
    void Request( const ucid_t &ucid, int64_t timestamp ) {
        Chunk3d *chunk = nullptr;
        ASSERT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_ORDER_PREFETCH, &chunk,
                                                        CHUNK3D_LAYER_TERRAIN, timestamp ) );
        ASSERT_EQ( SUCCESS, ChunkPrefetchStall( TIMESTAMP_INVALID ) );
    }

    // Gets the level-0 chunk (127, 1, 127) with all its layers in the mode at
    // the timestamp, as the server thread does.
    void Get( int32_t mode, int64_t timestamp ) {
        const ucid_t ucid = { 127, 1, 127, 0 };
        Chunk3d *chunk = nullptr;
        ASSERT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, mode, &chunk, CHUNK3D_LAYERS_ALL, timestamp ) );
        ASSERT_NE( nullptr, chunk );
    }

    // The node of the chunk in the octree, or null; only while the saver idles.
    Chunk3d *Find( const ucid_t &ucid ) { return FindNode( world(), ucid ); }

    static std::vector<uint32_t> Blocks( const Chunk3d *chunk ) {
        const uint32_t *b = (const uint32_t *)chunk->persistent.block_array.elements;
        return std::vector<uint32_t>( b, b + chunk->persistent.block_array.nb_elements );
    }

    // Loads the surface chunk, changes one block (a generated chunk would not
    // have it), gives it the entity layer so that it is saved, and returns its
    // blocks as changed.
    std::vector<uint32_t> LoadAndChangeSurfaceChunk( int64_t timestamp ) {
        Request( surface_chunk, timestamp );
        Chunk3d *chunk = Find( surface_chunk );
        EXPECT_NE( nullptr, chunk );
        if ( chunk == nullptr ) {
            return {};
        }
        uint32_t *b = (uint32_t *)chunk->persistent.block_array.elements;
        int32_t other = 1;
        while ( other < 4096 && b[ other ] == b[ 0 ] ) {
            other++;
        }
        EXPECT_LT( other, 4096 ) << "the surface chunk must hold two kinds of block";
        b[ 0 ] = b[ other < 4096 ? other : 0 ];
        Chunk3dAddLayers( chunk, CHUNK3D_LAYER_ENTITIES );
        return Blocks( chunk );
    }

    std::vector<uint8_t> SaveFileBytes() { return TestReadBytes( GamesFolder() + "/shadow.sav" ); }

    int64_t RecordOffset( const ucid_t &ucid ) {
        MutexLock( MUTEX_SAVER_FILE_ACCESS );
        const savefile_node_t *node = SaveFileFindChunkNode( &server.savefile, &ucid );
        const int64_t offset = node != nullptr ? node->offset : 0;
        MutexUnlock( MUTEX_SAVER_FILE_ACCESS );
        return offset;
    }
};

int64_t LE( const std::vector<uint8_t> &bytes, size_t at, int count ) {
    uint64_t value = 0;
    for ( int i = count - 1; i >= 0; i-- ) {
        value = ( value << 8 ) | bytes.at( at + (size_t)i );
    }
    return (int64_t)value;
}

// --- Runs ---------------------------------------------------------------------------------

TEST_F( GameSaverTest, WaitingOnAnIdleSaverReturnsAtOnceWithoutARun ) {
    const int32_t runs = server.game_saver.run_count.load();
    GameSaverWaitIdle();
    GameSaverWaitIdle();
    EXPECT_EQ( runs, server.game_saver.run_count.load() );
    EXPECT_EQ( WORKER_THREAD_STATE_IDLE, MWorkerGetState( WORKER_ID_SAVER ) );
}

// The first run is held at its first step (mutex 13) while the wakes arrive:
// the second wake asks for one more run, the third for nothing more.
TEST_F( GameSaverTest, TwoWakesMakeTwoRunsAndMoreWakesNoThird ) {
    struct Row {
        int wakes;
        int runs;
        const char *name;
    } rows[] = {
        { 1, 1, "one wake, one run" },
        { 2, 2, "a wake during a run adds one run" },
        { 4, 2, "more wakes during the run add no third" },
    };
    for ( const Row &row : rows ) {
        const int32_t before = server.game_saver.run_count.load();
        MutexLock( MUTEX_SAVER_CONFIGURATION );
        for ( int i = 0; i < row.wakes; i++ ) {
            GameSaverWake();
        }
        MutexUnlock( MUTEX_SAVER_CONFIGURATION );
        GameSaverWaitIdle();
        EXPECT_EQ( row.runs, server.game_saver.run_count.load() - before ) << row.name;
    }
}

// --- The save file through the saver --------------------------------------------------------

TEST_F( GameSaverTest, AnUnloadedChunkIsSavedAndComesBackFromTheFile ) {
    NewSaveFile();
    NewGame();
    const std::vector<uint32_t> changed = LoadAndChangeSurfaceChunk( 10 );
    world()->tick = 4321;
    ASSERT_EQ( SUCCESS, ChunkPrefetchStall( 11 ) );
    EXPECT_EQ( nullptr, Find( surface_chunk ) ) << "requested before the limit: unloaded";
    EXPECT_FALSE( GameSaverFailed() );
    EXPECT_NE( 0, RecordOffset( surface_chunk ) ) << "written, since it had both layers";
    EXPECT_EQ( 4321, LE( SaveFileBytes(), 72, 8 ) ) << "the commit wrote the tick handed over with it";

    Request( surface_chunk, 20 );
    Chunk3d *chunk = Find( surface_chunk );
    ASSERT_NE( nullptr, chunk );
    EXPECT_EQ( CHUNK3D_LAYERS_ALL, Chunk3dGetLayers( chunk ) ) << "loaded, not generated";
    EXPECT_EQ( changed, Blocks( chunk ) );
}

TEST_F( GameSaverTest, WithSavingDisabledAnUnloadedChunkIsNotWrittenAndComesBackGenerated ) {
    NewSaveFile();
    NewGame();
    const std::vector<uint32_t> changed = LoadAndChangeSurfaceChunk( 10 );
    world()->save_enabled = false;
    ASSERT_EQ( SUCCESS, ChunkPrefetchStall( 11 ) );
    EXPECT_EQ( nullptr, Find( surface_chunk ) ) << "unloaded all the same";
    EXPECT_FALSE( GameSaverFailed() ) << "not writing is no failure";
    EXPECT_EQ( 0, RecordOffset( surface_chunk ) );
    world()->save_enabled = true;

    Request( surface_chunk, 20 );
    Chunk3d *chunk = Find( surface_chunk );
    ASSERT_NE( nullptr, chunk );
    EXPECT_EQ( CHUNK3D_LAYER_TERRAIN, Chunk3dGetLayers( chunk ) & CHUNK3D_LAYERS_ALL ) << "generated again";
    EXPECT_NE( changed, Blocks( chunk ) );
}

TEST_F( GameSaverTest, ARecordWithABadPayloadIsDroppedAndTheChunkGeneratedAgain ) {
    struct Row {
        size_t at;  // from the payload's start
        uint32_t value;
        const char *name;
    } rows[] = {
        { 0, 0x7f001000u, "a block count past the payload's end" },
        { 0, 5, "a block array of 5 words, the rest read out of step" },
        { 4, 3, "a block array of 3-byte elements" },
    };
    NewSaveFile();
    NewGame();
    int64_t timestamp = 10;
    for ( const Row &row : rows ) {
        const std::vector<uint32_t> changed = LoadAndChangeSurfaceChunk( timestamp );
        ASSERT_EQ( SUCCESS, ChunkPrefetchStall( timestamp + 1 ) );
        const int64_t record = RecordOffset( surface_chunk );
        ASSERT_NE( 0, record ) << row.name;
        std::vector<uint8_t> bytes = SaveFileBytes();
        for ( int i = 0; i < 4; i++ ) {
            bytes[ (size_t)record + 80 + row.at + (size_t)i ] = (uint8_t)( row.value >> ( 8 * i ) );
        }
        WriteFileBytes( GamesFolder() + "/shadow.sav", bytes );

        Request( surface_chunk, timestamp + 2 );
        Chunk3d *chunk = Find( surface_chunk );
        ASSERT_NE( nullptr, chunk ) << row.name << ": a bad record never leaves the chunk missing";
        EXPECT_EQ( CHUNK3D_LAYER_TERRAIN, Chunk3dGetLayers( chunk ) & CHUNK3D_LAYERS_ALL ) << row.name;
        EXPECT_EQ( 4096, chunk->persistent.block_array.nb_elements ) << row.name;
        EXPECT_NE( changed, Blocks( chunk ) ) << row.name << ": generated, not read";
        EXPECT_EQ( 0, chunk->persistent.stable_entities.nb_elements ) << row.name;
        // Unloaded again (without writing: it lacks the entity layer) for the next row.
        ASSERT_EQ( SUCCESS, ChunkPrefetchStall( timestamp + 3 ) );
        timestamp += 10;
    }
}

// A payload that reads well but whose block array is not 4096 words: the
// generators and the simulation index it by cell, so it is dropped too.
TEST_F( GameSaverTest, APayloadWithAShortBlockArrayIsDropped ) {
    NewSaveFile();
    NewGame();
    LoadAndChangeSurfaceChunk( 10 );
    ASSERT_EQ( SUCCESS, ChunkPrefetchStall( 11 ) );
    const int64_t record = RecordOffset( surface_chunk );
    ASSERT_NE( 0, record );
    const std::vector<uint8_t> file = SaveFileBytes();
    const size_t payload_start = (size_t)record + 80;
    const size_t payload_size = (size_t)LE( file, (size_t)record, 4 ) - 80;
    std::vector<uint8_t> crafted;
    PutInt32( crafted, 5 );
    PutInt32( crafted, 4 );
    crafted.insert( crafted.end(), file.begin() + (long)payload_start + 8, file.begin() + (long)payload_start + 28 );
    crafted.insert( crafted.end(), file.begin() + (long)payload_start + 8 + 4 * 4096,
                    file.begin() + (long)( payload_start + payload_size ) );
    MutexLock( MUTEX_SAVER_FILE_ACCESS );
    bool ok = false;
    ASSERT_EQ( SUCCESS,
               SaveFileWriteChunk( &server.savefile, &surface_chunk, crafted.data(), (int32_t)crafted.size(), &ok ) );
    SaveFileCommit( &server.savefile, &ok );
    MutexUnlock( MUTEX_SAVER_FILE_ACCESS );
    ASSERT_TRUE( ok );

    Request( surface_chunk, 20 );
    Chunk3d *chunk = Find( surface_chunk );
    ASSERT_NE( nullptr, chunk );
    EXPECT_EQ( CHUNK3D_LAYER_TERRAIN, Chunk3dGetLayers( chunk ) & CHUNK3D_LAYERS_ALL ) << "generated, not read";
    EXPECT_EQ( 4096, chunk->persistent.block_array.nb_elements );
}

TEST_F( GameSaverTest, SaveAllCommitsTheWorldStateAndThePlayersThenCloses ) {
    NewSaveFile();
    NewGame();
    std::vector<uint8_t> players( SAVEFILE_PLAYERS * SAVEFILE_PLAYER_SIZE );
    for ( size_t i = 0; i < players.size(); i++ ) {
        players[ i ] = (uint8_t)( 3 * i + 1 );
    }
    GameSaverHandOverPlayers( players.data() );
    world()->tick = 777;
    world()->day = 2;
    world()->simulated_tick_count = 55;
    SaveAndQuit();
    EXPECT_FALSE( SaveFileIsOpen( &server.savefile ) );
    const std::vector<uint8_t> f = SaveFileBytes();
    ASSERT_GE( f.size(), 424u );
    EXPECT_EQ( 2, LE( f, 64, 4 ) );
    EXPECT_EQ( 777, LE( f, 72, 8 ) );
    EXPECT_EQ( 55, LE( f, 104, 4 ) );
    EXPECT_EQ( players, std::vector<uint8_t>( f.begin() + 109, f.begin() + 285 ) );

    TestText games( GamesFolder() );
    const world_sizes_t c = WorldSizesOfNewGame();
    bool exists = false;
    bool ok = false;
    ASSERT_EQ( SUCCESS, GameSaverOpenExisting( &games.s, &c, &exists, &ok ) );
    EXPECT_TRUE( exists );
    EXPECT_TRUE( ok ) << "what save-and-quit left opens again";
}

// Save-and-quit on a game already saved and closed has nothing left to do:
// the file keeps what the first one committed.
TEST_F( GameSaverTest, ASecondSaveAllAfterTheFirstChangesNothing ) {
    NewSaveFile();
    NewGame();
    ASSERT_NO_FATAL_FAILURE( Get( CHUNK_GET_MODE_PERFORM_PREFETCH, 0 ) );
    ASSERT_EQ( SUCCESS, GameSaverSaveAllAndClose() );
    const std::vector<uint8_t> first = SaveFileBytes();
    ASSERT_GT( first.size(), 424u ) << "the generated chunk and its ancestors were saved";
    ASSERT_EQ( SUCCESS, GameSaverSaveAllAndClose() );
    EXPECT_FALSE( SaveFileIsOpen( &server.savefile ) );
    EXPECT_EQ( first, SaveFileBytes() );
    world()->state = WORLD_STATE_NONE;
}

// A chunk the server thread got stays named by its timestamp order until the
// next walk stamps it. Save-and-quit frees the chunk: no order of the closed
// game may reach the next one, whose first walk would stamp a freed node.
TEST_F( GameSaverTest, SaveAllLeavesNoOrderOfTheClosedGame ) {
    NewSaveFile();
    NewGame();
    ASSERT_NO_FATAL_FAILURE( Get( CHUNK_GET_MODE_PERFORM_PREFETCH, 0 ) );
    ASSERT_NO_FATAL_FAILURE( Get( CHUNK_GET_MODE_GET, 5 ) );
    ASSERT_FALSE( MArrayIsEmpty( &world()->timestamp_orders ) ) << "the get left its order for the next walk";
    ASSERT_EQ( SUCCESS, GameSaverSaveAllAndClose() );
    EXPECT_TRUE( MArrayIsEmpty( &world()->timestamp_orders ) );
    EXPECT_TRUE( MArrayIsEmpty( &world()->prefetch_timestamp_orders ) );
    world()->state = WORLD_STATE_NONE;
}

// Entities that generation makes on the saver draw their uuids from the
// saver's own generator: the world's random state is the server thread's.
TEST_F( GameSaverTest, TheSaverDrawsFromItsOwnGenerator ) {
    NewGame();
    EXPECT_EQ( world()->random_state, GameSaverRandomStateOfThread() ) << "the server thread draws from the world's";
    EXPECT_NE( server.game_saver.random_state, world()->random_state );
    uint32_t before[ 4 ];
    memcpy( before, world()->random_state, sizeof( before ) );
    Request( surface_chunk, 10 );
    EXPECT_EQ( 0, memcmp( before, world()->random_state, sizeof( before ) ) )
        << "a saver run leaves the world's random state alone";
    EXPECT_TRUE( server.game_saver.random_seeded );
}

// The bytes a generated world leaves in the save file: a square of surface
// chunks around the first spawn point, generated with their entities (grass,
// stones, branches, bushes with their berries, trees), unloaded through the
// saver, and each record's payload read back. The hash was taken from the
// game before entity records were made cheaper to set up, and again when the
// yew berries on the bushes became a rich plant (their records hold their
// matter), and again when only the clod of earth stayed placeable (the
// generated stones, branches and berries lost the mark in their flags): a
// change of the generated entities or of their stored form shows here.
TEST_F( GameSaverTest, AGeneratedSquareSavesToTheBytesItAlwaysHad ) {
    NewSaveFile();
    NewGame();
    std::vector<ucid_t> ids;
    for ( int cz = 126; cz <= 128; cz++ ) {
        for ( int cx = 126; cx <= 128; cx++ ) {
            const ucid_t column_id = { (int16_t)cx, -1, (int16_t)cz, 0 };
            Chunk2d *column = nullptr;
            ASSERT_EQ( SUCCESS, Chunk2dGetOrLoadOrGenerate( &column_id, CHUNK_GET_MODE_PERFORM_PREFETCH, &column,
                                                            CHUNK2D_LAYERS_ALL, 10 ) );
            ASSERT_NE( nullptr, column );
            for ( int cy = column->terrain_y_min >> 4; cy <= column->terrain_y_max >> 4; cy++ ) {
                const ucid_t id = { (int16_t)cx, (int16_t)cy, (int16_t)cz, 0 };
                Chunk3d *chunk = nullptr;
                ASSERT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &id, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk,
                                                                CHUNK3D_LAYERS_ALL, 10 ) );
                ASSERT_NE( nullptr, chunk );
                ids.push_back( id );
            }
        }
    }
    const int32_t entities = world()->entity_pool.total_count;
    ASSERT_GT( entities, 1000 ) << "the square must hold vegetation to compare";
    ASSERT_EQ( SUCCESS, ChunkPrefetchStall( 11 ) );
    ASSERT_FALSE( GameSaverFailed() );
    EXPECT_EQ( 0, world()->entity_pool.total_count ) << "every chunk unloaded, its entities given back";
    // FNV-1a over each chunk's id, payload size and payload, in request order.
    uint64_t hash = 14695981039346656037ull;
    const auto mix = [ &hash ]( const void *data, size_t size ) {
        for ( size_t i = 0; i < size; i++ ) {
            hash = ( hash ^ ( (const uint8_t *)data )[ i ] ) * 1099511628211ull;
        }
    };
    int64_t bytes = 0;
    for ( const ucid_t &id : ids ) {
        bool found = false;
        bool ok = false;
        MutexLock( MUTEX_SAVER_FILE_ACCESS );
        const int32_t read = SaveFileReadChunkPayload( &server.savefile, &id, 0, &found, &ok );
        const int32_t size = server.savefile.load_buffer.nb_elements;
        mix( &id, sizeof( id ) );
        mix( &size, sizeof( size ) );
        mix( server.savefile.load_buffer.elements, (size_t)size );
        MutexUnlock( MUTEX_SAVER_FILE_ACCESS );
        ASSERT_EQ( SUCCESS, read );
        ASSERT_TRUE( found && ok ) << id.cx << "." << id.cy << "." << id.cz;
        bytes += size;
    }
    EXPECT_EQ( 17542497397648742554ull, hash )
        << ids.size() << " chunks, " << entities << " entities, " << bytes << " bytes";
}

// Generated vegetation comes without script records; a generated stone that
// a spell makes sentient gets them then, and the save file keeps each as it
// is: after an unload and a load the stone has its parser and skill set
// again, every other record still none.
TEST_F( GameSaverTest, AGeneratedEntityMadeSentientKeepsItsScriptsThroughTheFileTheOthersStayWithout ) {
    NewSaveFile();
    NewGame();
    Chunk3d *chunk = nullptr;
    ASSERT_NO_FATAL_FAILURE( LoadSurfaceChunk( &chunk ) );
    ASSERT_EQ( CHUNK3D_LAYERS_ALL, Chunk3dGetLayers( chunk ) );
    const auto each = [ & ]( Chunk3d *c, const auto &visit ) {
        for ( uint8_t list : { (uint8_t)NEID_LIST_VOLATILE, (uint8_t)NEID_LIST_STABLE } ) {
            MArray *entities =
                list == NEID_LIST_STABLE ? &c->persistent.stable_entities : &c->persistent.volatile_entities;
            for ( int32_t i = 0; i < MArraySize( entities ); i++ ) {
                visit( neid_t{ c, i, list }, MARRAY_AT( entities, entity_t *, i ) );
            }
        }
    };
    int32_t generated = 0;
    neid_t chosen = { nullptr, -1, 0 };
    each( chunk, [ & ]( const neid_t &n, const entity_t *e ) {
        generated++;
        // A wolf comes sentient; grass, stones, branches and bushes do not.
        EXPECT_EQ( ( e->flags & ENTITY_FLAG_SENTIENT ) == 0, EntitySentientIsNull( e ) ) << EntityGetName( e );
        EXPECT_EQ( ( e->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) == 0, EntityWrittenSpellsIsNull( e ) )
            << EntityGetName( e );
        // Nothing of a fresh record is on the heap but what it holds: an
        // array it never filled has no storage.
        for ( const MArray *a : { &e->parent_links, &e->child_links, &e->links_ref_parent, &e->sounds, &e->tags } ) {
            if ( a->nb_elements == 0 ) {
                EXPECT_EQ( nullptr, a->elements ) << EntityGetName( e );
            }
        }
        if ( chosen.chunk == nullptr && ( e->flags & ENTITY_FLAG_SENTIENT ) == 0 &&
             e->child_links.nb_elements == 0 && e->parent_links.nb_elements == 0 ) {
            chosen = n;
        }
    } );
    ASSERT_GT( generated, 10 ) << "the surface chunk must hold vegetation";
    ASSERT_NE( nullptr, chosen.chunk ) << "a loose generated entity to make sentient";
    const Uuid uuid = NeidToEcCore( &chosen )->uuid;
    const int32_t type = NeidToEcCore( &chosen )->type;
    ASSERT_EQ( SUCCESS, EntityModifyAddFlag( ENTITY_FLAG_SENTIENT, &chosen ) );
    ASSERT_FALSE( EntitySentientIsNull( NeidToEcCore( &chosen ) ) );

    ASSERT_EQ( SUCCESS, ChunkPrefetchStall( 11 ) );
    ASSERT_EQ( nullptr, Find( surface_chunk ) ) << "unloaded through the file";
    ASSERT_FALSE( GameSaverFailed() );
    Request( surface_chunk, 20 );
    chunk = Find( surface_chunk );
    ASSERT_NE( nullptr, chunk );
    int32_t loaded = 0;
    int32_t sentient = 0;
    each( chunk, [ & ]( const neid_t &, const entity_t *e ) {
        loaded++;
        if ( memcmp( &e->uuid, &uuid, sizeof( uuid ) ) == 0 ) {
            sentient++;
            EXPECT_EQ( type, e->type );
            EXPECT_NE( 0u, e->flags & ENTITY_FLAG_SENTIENT );
            EXPECT_FALSE( EntitySentientIsNull( e ) );
            EXPECT_NE( nullptr, e->parser.instruction_set ) << "loaded with a parser set up for the scripts";
            EXPECT_NE( 0, e->skill_set.words.element_size );
            EXPECT_NE( 0, e->thread_pointers.element_size );
            return;
        }
        EXPECT_EQ( ( e->flags & ENTITY_FLAG_SENTIENT ) == 0, EntitySentientIsNull( e ) ) << EntityGetName( e );
    } );
    EXPECT_EQ( generated, loaded );
    EXPECT_EQ( 1, sentient );
}

// A saved entity record that reads whole but holds a value no entity of ours
// has (here a type 0 written over the first stable record's) costs that
// entity, not the chunk: the load keeps the chunk's blocks as changed and its
// other entities, the list's last record in the dropped one's slot, and the
// log names the dropped record.
TEST_F( GameSaverTest, ADamagedEntityRecordCostsThatEntityNotItsChunk ) {
    ServerLogFile log;
    NewSaveFile();
    NewGame();
    Chunk3d *chunk = nullptr;
    ASSERT_NO_FATAL_FAILURE( LoadSurfaceChunk( &chunk ) );
    uint32_t *b = (uint32_t *)chunk->persistent.block_array.elements;
    b[ 0 ] = b[ 0 ] == (uint32_t)TR_TERRAIN_AIR ? (uint32_t)TR_TERRAIN_ROCK : (uint32_t)TR_TERRAIN_AIR;
    const std::vector<uint32_t> changed = Blocks( chunk );
    const auto types = []( const MArray *list ) {
        std::vector<int32_t> t;
        for ( int32_t i = 0; i < list->nb_elements; i++ ) {
            t.push_back( MARRAY_AT( list, const entity_t *, i )->type );
        }
        return t;
    };
    std::vector<int32_t> stable = types( &chunk->persistent.stable_entities );
    const std::vector<int32_t> moving = types( &chunk->persistent.volatile_entities );
    ASSERT_GE( stable.size(), 2u ) << "the surface chunk must hold vegetation";
    ASSERT_EQ( SUCCESS, ChunkPrefetchStall( 11 ) );
    ASSERT_EQ( nullptr, Find( surface_chunk ) ) << "unloaded through the file";

    // The first stable record's type: the payload's four block arrays and
    // the date (65576 bytes), the list's count, then 8 bytes of flags.
    const int64_t record = RecordOffset( surface_chunk );
    ASSERT_NE( 0, record );
    std::vector<uint8_t> bytes = SaveFileBytes();
    const size_t type_at = (size_t)record + 80 + 65576 + 4 + 8;
    ASSERT_EQ( stable[ 0 ], LE( bytes, type_at, 4 ) ) << "the first stable record's type where it was worked out";
    for ( int i = 0; i < 4; i++ ) {
        bytes[ type_at + (size_t)i ] = 0;
    }
    WriteFileBytes( GamesFolder() + "/shadow.sav", bytes );

    Request( surface_chunk, 20 );
    chunk = Find( surface_chunk );
    ASSERT_NE( nullptr, chunk );
    EXPECT_EQ( CHUNK3D_LAYERS_ALL, Chunk3dGetLayers( chunk ) & CHUNK3D_LAYERS_ALL ) << "read, not generated";
    EXPECT_EQ( changed, Blocks( chunk ) ) << "the blocks as the player left them";
    // The last record takes the first one's slot.
    stable[ 0 ] = stable.back();
    stable.pop_back();
    EXPECT_EQ( stable, types( &chunk->persistent.stable_entities ) );
    EXPECT_EQ( moving, types( &chunk->persistent.volatile_entities ) );
    const std::string text = log.Text();
    const char *dropped = "Dropped entity 0s (type 0) in chunk 127.28.127.0: its saved record holds an unknown type.\n";
    EXPECT_NE( std::string::npos, text.find( dropped ) ) << text;
    EXPECT_EQ( std::string::npos, text.find( "generated again" ) ) << text;
}

// --- What the game writes, it reads back --------------------------------------------------------

class GameSaverEntities : public TestEntityWorld {
  protected:
    void SetUp() override {
        TestEntityWorld::SetUp();
        if ( HasFatalFailure() ) {
            return;
        }
        TestText games( GamesFolder() );
        const world_sizes_t c = WorldSizesOfNewGame();
        bool created = false;
        bool ok = false;
        ASSERT_EQ( SUCCESS, GameSaverNew( &games.s, &c, &created, &ok ) );
        ASSERT_TRUE( created && ok );
    }

    neid_t Add( Chunk3d *chunk, bool stable, int32_t type, const float position[ 3 ] ) {
        const float turn[ 4 ] = { 0.0f, 0.0f, 1.0f, 0.0f };
        const float still[ 3 ] = { 0.0f, 0.0f, 0.0f };
        neid_t neid = { nullptr, -1, 0 };
        int32_t result = -1;
        EXPECT_EQ( SUCCESS, ChunkAddEntity( false, stable, type, 0, chunk, position, turn, still, &neid, &result ) );
        EXPECT_EQ( 0, result );
        return neid;
    }

    // Socket 0 stops playing: its context lets the chunk go, as a player
    // leaving does, and the chunk's relations go offline.
    void LetGo( Chunk3d *chunk ) {
        InteractiveSocket *socket = &world()->interactive_sockets[ 0 ];
        for ( int32_t c = 0; c < ACTIVE_CONTEXT_CELLS; c++ ) {
            socket->active_context_p->chunks[ c ] = nullptr;
        }
        socket->state = IS_STATE_EMPTY;
        chunk->simulated_interactive_sockets_mask = 0;
        Chunk3dConvertLinksToOffline( chunk );
    }
};

// The states the carry step leaves past a chunk's faces, each made through
// the game's own link creation, which carries the child at once: a yew
// berry its bush holds by fruit point 1, above the top face; a body standing
// on the far x face (where a body moved into the next chunk by a tiny
// negative offset lands) holding a book in its right hand, past that face,
// and wearing a backpack that holds an apple, above the top face; a stone it anchors by its thread 0 three blocks before, past
// the near z face. The chunk goes through the save file (saved, unloaded,
// loaded) and comes back byte for byte, and its relations come online whole.
TEST_F( GameSaverEntities, ChildrenPastAFaceComeBackFromTheFile ) {
    ServerLogFile log;
    // The surface chunk's terrain, made as the saver makes it, and an entity
    // layer with nothing in it yet.
    Chunk3d *chunk = nullptr;
    ASSERT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &surface_chunk, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk,
                                                    CHUNK3D_LAYER_TERRAIN, 0 ) );
    ASSERT_NE( nullptr, chunk );
    Chunk3dAddLayers( chunk, CHUNK3D_LAYER_ENTITIES );
    const ucid_t ucid = chunk->ucid;
    Play( 0, ucid, { chunk } );
    SimulationContext context;
    for ( int32_t n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
        context.neighbourhood[ n ] = ChunkLinkLoad( chunk->neighbourhood.data[ n ] );
    }
    context.center = chunk;

    const float at_bush[ 3 ] = { 8.0f, 15.5f, 8.0f };
    const float at_body[ 3 ] = { 16.0f, 15.9f, 1.0f };
    const neid_t bush = Add( chunk, true, ENTITY_TYPE_YEW_BUSH, at_bush );
    const neid_t berry = Add( chunk, true, ENTITY_TYPE_YEW_BERRY, at_bush );
    const neid_t body = Add( chunk, false, ENTITY_TYPE_HUMAN, at_body );
    const neid_t book = Add( chunk, false, 29, at_body );
    const neid_t backpack = Add( chunk, false, 5, at_body );
    const neid_t apple = Add( chunk, false, 3, at_body );
    const neid_t stone = Add( chunk, false, 31, at_body );
    ASSERT_NE( 0u, E( body )->flags & ENTITY_FLAG_SENTIENT );
    vm_thread_context_sentient_t *anchoring = Thread( body, 1, ACTION_ON_RETURN_RELAUNCH, THREAD_STOPPED );
    const int32_t anchor_key = E( body )->thread_pointers.nb_elements - 1;
    // As the anchoring spell leaves it: the offset seen from the body, no
    // turn, nothing else.
    memset( &anchoring->anchor_data, 0, sizeof( anchoring->anchor_data ) );
    anchoring->anchor_data.offset[ 2 ] = -3.0f;
    anchoring->anchor_data.rotation[ 2 ] = 1.0f;
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &context, &bush, &berry, LINK_HOLD, 1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &context, &body, &book, LINK_HOLD, 2 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &context, &body, &backpack, LINK_WEAR, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &context, &backpack, &apple, LINK_CONTAIN, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &context, &body, &stone, LINK_ANCHOR, anchor_key ) );
    // The bush's fruit point 1 is the model's node Fruit2 at (0.2, 0.75,
    // 0.25), which the game turns to (-0.25, 0.75, 0.2); the bush is not
    // turned: (8 - 0.25, 15.5 + 0.75, 8 + 0.2).
    EXPECT_EQ( 7.75f, E( berry )->position[ 0 ] );
    EXPECT_EQ( 16.25f, E( berry )->position[ 1 ] );
    EXPECT_EQ( 8.2f, E( berry )->position[ 2 ] );
    // The anchored stone: the body's place plus (0, 0, -3), nothing turned.
    EXPECT_EQ( 16.0f, E( stone )->position[ 0 ] );
    EXPECT_EQ( 15.9f, E( stone )->position[ 1 ] );
    EXPECT_EQ( -2.0f, E( stone )->position[ 2 ] );
    // The right hand's hold point lies 0.325 to the body's side: the book is
    // past the far x face, at about 16.325.
    EXPECT_GT( E( book )->position[ 0 ], 16.3f ) << "book past the far x face";
    // The wear point lies 0.2 above the body's place: about 16.1.
    for ( const neid_t &carried : { backpack, apple } ) {
        EXPECT_GT( E( carried )->position[ 1 ], 16.05f ) << EntityGetName( E( carried ) ) << " above the top face";
    }
    EXPECT_EQ( 0, memcmp( E( backpack )->position, E( apple )->position, sizeof( float[ 3 ] ) ) )
        << "what a backpack holds is where the backpack is";

    LetGo( chunk );
    const std::vector<uint8_t> saved = PayloadBytes( chunk );
    ASSERT_EQ( SUCCESS, ChunkPrefetchStall( 1 ) );
    ASSERT_FALSE( GameSaverFailed() );
    ASSERT_EQ( nullptr, FindNode( world(), ucid ) ) << "saved and unloaded";

    Chunk3d *loaded = nullptr;
    ASSERT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_ORDER_PREFETCH, &loaded,
                                                    CHUNK3D_LAYERS_ALL, 5 ) );
    ASSERT_EQ( SUCCESS, ChunkPrefetchStall( TIMESTAMP_INVALID ) );
    loaded = FindNode( world(), ucid );
    ASSERT_NE( nullptr, loaded );
    EXPECT_EQ( 2, loaded->persistent.stable_entities.nb_elements );
    EXPECT_EQ( 5, loaded->persistent.volatile_entities.nb_elements );
    EXPECT_EQ( saved, PayloadBytes( loaded ) ) << "every block and entity as it was saved";
    const entity_t *berry_back = MARRAY_AT( &loaded->persistent.stable_entities, entity_t *, berry.entity_idx );
    EXPECT_EQ( 16.25f, berry_back->position[ 1 ] );
    EXPECT_EQ( "", log.Text() ) << "nothing refused, nothing dropped";

    Play( 0, ucid, { loaded } );
    Chunk3dConvertLinksToOnline( loaded );
    EXPECT_NE( 0, loaded->flags & CHUNK_FLAG_LINKS_ONLINE ) << "every relation found its other half";
    EXPECT_EQ( 1, MARRAY_AT( &loaded->persistent.stable_entities, entity_t *, bush.entity_idx )
                      ->child_links.nb_elements );
    // The book it holds, the backpack it wears, the stone it anchors; the
    // apple is the backpack's.
    EXPECT_EQ( 3, MARRAY_AT( &loaded->persistent.volatile_entities, entity_t *, body.entity_idx )
                      ->child_links.nb_elements );
    EXPECT_EQ( 1, MARRAY_AT( &loaded->persistent.volatile_entities, entity_t *, backpack.entity_idx )
                      ->child_links.nb_elements );
    EXPECT_EQ( "", log.Text() );
    LetGo( loaded );
}

}  // namespace
