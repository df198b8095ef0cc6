// The save file as loading a saved game meets it: the input is "shadow.sav"
// of a games folder of its own, opened for the world's configuration
// {256, 64, 256, 6} (header, journal check, offset table, record starts,
// catalog). When it opens, the fuzzer reads what a load reads: the header's
// world state, the record of every top-level chunk and a few records below,
// each through the chunk payload reader as the saver does (terrain only above
// level 0, terrain and entities at level 0).
//
// A refused file must leave the file as it was; whatever the input, nothing
// is allocated past its size (ASan's allocator limit watches that), and every
// entity record and thread context read goes back to its pool.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "s_game_saver.h"
#include "s_persistent_data_3d.h"
#include "s_savefile.h"
#include "world_host.h"

namespace {

// Records read below the top level: enough to reach level 0 through a chain
// of ancestors, few enough to keep an input fast.
#define DEEP_RECORDS 8

void Fail( const char *what ) {
    fprintf( stderr, "savefile: %s\n", what );
    abort();
}

const std::string &GamesFolder() {
    static const std::string folder = [] {
        const std::string path = FuzzTempDir() + "/savefile_games";
        std::filesystem::create_directories( path );
        return path;
    }();
    return folder;
}

world_sizes_t Configuration() {
    world_sizes_t c = {};
    c.nb_chunks_x = 256;
    c.nb_chunks_y = 64;
    c.nb_chunks_z = 256;
    c.nb_levels = 6;
    WorldStructureComputeTopLevelSizes( &c );
    return c;
}

// One record through the payload reader, as GameSaverLoadChunk reads it.
void ReadRecord( SaveFile *savefile, const ucid_t &ucid ) {
    const bool level0 = ucid.m == 0;
    bool found = false;
    bool ok = false;
    if ( SaveFileReadChunkPayload( savefile, &ucid, level0 ? GAME_SAVER_MIN_PAYLOAD_LEVEL0 : GAME_SAVER_MIN_PAYLOAD,
                                   &found, &ok ) != SUCCESS ) {
        Fail( "the record reader failed on memory" );
    }
    if ( !found ) {
        return;
    }
    if ( !ok ) {
        Fail( "a record found but not ok" );
    }
    PersistentData3d data;
    PersistentData3dInit( &data );
    if ( PersistentData3dCreate( &data ) != SUCCESS ) {
        Fail( "create" );
    }
    int32_t cursor = 0;
    bool valid = false;
    if ( PersistentData3dDeserializeChunk( &data, &ucid, &savefile->load_buffer, &cursor, &valid, level0 ) !=
         SUCCESS ) {
        Fail( "the payload reader failed on memory" );
    }
    if ( cursor < 0 || cursor > savefile->load_buffer.nb_elements ) {
        Fail( "cursor left the record" );
    }
    EntityArrayEmpty( &data.stable_entities );
    EntityArrayEmpty( &data.volatile_entities );
    PersistentData3dDestroy( &data );
}

// The records under a node, depth first, up to the budget.
void CollectDeep( const savefile_node_t *node, const ucid_t &id, std::vector<ucid_t> *out ) {
    for ( int32_t c = 0; c < 8 && (int32_t)out->size() < DEEP_RECORDS; c++ ) {
        const savefile_node_t *child = node->children[ c ];
        if ( child == nullptr || child->offset == 0 ) {
            continue;
        }
        const ucid_t child_id = { (int16_t)( 2 * id.cx + ( c & 1 ) ), (int16_t)( 2 * id.cy + ( ( c >> 1 ) & 1 ) ),
                                  (int16_t)( 2 * id.cz + ( ( c >> 2 ) & 1 ) ), (int16_t)( id.m - 1 ) };
        out->push_back( child_id );
        CollectDeep( child, child_id, out );
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    World *world = FuzzWorldUp();
    const std::string &folder = GamesFolder();
    std::error_code ignored;
    std::filesystem::remove( folder + "/" SAVEFILE_NAME ".journal", ignored );
    std::filesystem::remove( folder + "/" SAVEFILE_NAME ".new", ignored );
    const std::string path = folder + "/" SAVEFILE_NAME;
    {
        FILE *file = fopen( path.c_str(), "wb" );
        if ( file == nullptr || ( size > 0 && fwrite( data, 1, size, file ) != size ) || fclose( file ) != 0 ) {
            Fail( "cannot write the input" );
        }
    }
    FuzzText games( folder.c_str(), folder.size() );
    const world_sizes_t c = Configuration();
    SaveFile savefile;
    SaveFileInit( &savefile );
    bool exists = false;
    bool ok = false;
    if ( SaveFileOpenExisting( &savefile, &games.s, &c, &exists, &ok ) != SUCCESS ) {
        Fail( "the open failed on memory" );
    }
    if ( !exists ) {
        Fail( "the file written is not there" );
    }
    if ( ok ) {
        savefile_world_state_t state;
        SaveFileGetWorldState( &savefile, &state );
        std::vector<ucid_t> deep;
        for ( int16_t cz = 0; cz < c.top_z; cz++ ) {
            for ( int16_t cy = 0; cy < c.top_y; cy++ ) {
                for ( int16_t cx = 0; cx < c.top_x; cx++ ) {
                    const ucid_t top = { cx, cy, cz, (int16_t)c.nb_levels };
                    ReadRecord( &savefile, top );
                    const savefile_node_t *node = SaveFileFindChunkNode( &savefile, &top );
                    if ( node != nullptr ) {
                        CollectDeep( node, top, &deep );
                    }
                }
            }
        }
        for ( const ucid_t &ucid : deep ) {
            ReadRecord( &savefile, ucid );
        }
    } else {
        // Refused: the file is as it was.
        FILE *file = fopen( path.c_str(), "rb" );
        std::vector<uint8_t> now( size + 1 );
        const size_t read = file == nullptr ? 0 : fread( now.data(), 1, now.size(), file );
        if ( file != nullptr ) {
            fclose( file );
        }
        if ( read != size || ( size > 0 && memcmp( now.data(), data, size ) != 0 ) ) {
            Fail( "a refused file was changed" );
        }
    }
    SaveFileDestroy( &savefile );
    if ( world->entity_pool.total_count != 0 || world->thread_context_pool.total_count != 0 ) {
        Fail( "records not given back to their pools" );
    }
    return 0;
}
