// Kills a game at random moments while a player walks through new chunks and
// the saver commits behind it, and checks after every kill that the save file
// opens, every record in it reads back, and it holds exactly one commit: the
// last one the game reported, or the one it was making. Never a mix of two.
//
// The child process makes a new game in a fresh games folder, then walks its
// player one chunk along +x per step. Each step is one tick: the context
// follows the player, the saver is handed the tick as its save limit (the
// chunks left behind are saved and unloaded), and once the run is over the
// child reports the tick with the count and a digest of the chunk records
// the file now holds. The parent compares the file it finds with that report.
// Once every trial is over (no fork follows: the parent's world has threads
// of its own), the parent makes one world and loads into it every entity of
// every file left behind, and checks that their relations are paired: each
// link, handle and terrain link names an entity (or a block's chunk) the file
// holds, and that other end names it back. The loader would drop an unpaired
// half with a log line; here none may be found.
// The number of trials is VELDMOOR_WORLD_CRASH_TRIALS (default 6: each trial
// starts a game, which takes seconds under the sanitizers);
// scripts/crash_test runs more.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "cs_mutex_array.h"
#include "s_chunk_is_specific.h"
#include "s_entity_link.h"
#include "s_game_saver.h"
#include "s_persistent_data_3d.h"
#include "s_savefile.h"
#include "test_crash_support.h"
#include "test_world_support.h"

namespace {

// What the child reports after each finished commit.
struct walk_report_t {
    int64_t tick;
    int64_t records;
    uint64_t digest;
};

// The chunk records of a save file's tree, in the tree's own order: how many
// and a digest of which ones (each record named by its path from the top).
void TreeRecords( const savefile_node_t *node, uint64_t path, int64_t *records, uint64_t *digest ) {
    if ( node == nullptr ) {
        return;
    }
    if ( node->offset != 0 ) {
        (*records)++;
        *digest = ( *digest ^ path ) * 1099511628211ull;
    }
    for ( int32_t i = 0; i < 8; i++ ) {
        TreeRecords( node->children[ i ], path * 9 + (uint64_t)i + 1, records, digest );
    }
}

void SaveFileRecords( const SaveFile *sf, int64_t *records, uint64_t *digest ) {
    *records = 0;
    *digest = 1469598103934665603ull;
    for ( int32_t i = 0; i < sf->configuration.nb_top; i++ ) {
        TreeRecords( &sf->tree[ i ], (uint64_t)i + 1, records, digest );
    }
}

// Reads every record of the tree back; false at the first one that fails.
bool ReadEveryRecord( SaveFile *sf, const savefile_node_t *node, ucid_t ucid, std::string *where ) {
    if ( node == nullptr ) {
        return true;
    }
    if ( node->offset != 0 ) {
        bool found = false;
        bool ok = false;
        if ( SaveFileReadChunkPayload( sf, &ucid, 0, &found, &ok ) != SUCCESS || ! ok ||
             found != ( node->size > SAVEFILE_RECORD_START_SIZE ) ) {
            *where = "record (" + std::to_string( ucid.cx ) + ", " + std::to_string( ucid.cy ) + ", " +
                     std::to_string( ucid.cz ) + ", " + std::to_string( ucid.m ) + ") does not read back";
            return false;
        }
    }
    for ( int32_t i = 0; i < 8; i++ ) {
        const ucid_t child = { (int16_t)( ucid.cx * 2 + ( i & 1 ) ), (int16_t)( ucid.cy * 2 + ( ( i >> 1 ) & 1 ) ),
                               (int16_t)( ucid.cz * 2 + ( i >> 2 ) ), (int16_t)( ucid.m - 1 ) };
        if ( ! ReadEveryRecord( sf, node->children[ i ], child, where ) ) {
            return false;
        }
    }
    return true;
}

// The game of the child: the world fixture, set up after the fork so that
// its threads (the saver, the workers) belong to the child.
class WalkingGame : public TestWorld {
  public:
    void TestBody() override {}

  private:
    MString folder_text_;

  public:

    [[noreturn]] void WalkForever( const std::string &folder, int report ) {
        SetUp();
        if ( ::testing::Test::HasFatalFailure() ) {
            _exit( 2 );
        }
        // The save file goes to the folder the parent watches.
        MStringInit( &folder_text_ );
        if ( MStringCopyChars( &folder_text_, folder.c_str() ) != SUCCESS ) {
            _exit( 3 );
        }
        server.games_folder = &folder_text_;
        InteractiveSocket *socket = AddPlayer();
        if ( socket == nullptr || ::testing::Test::HasFailure() || ! NeidIsValid( &socket->monster_neid ) ) {
            _exit( 4 );
        }
        neid_t walker = socket->monster_neid;
        for ( ;; ) {
            if ( walker.chunk->ucid.cx + 6 >= world()->chunks_x[ 0 ] ) {
                // The world's edge: nothing new to walk into, wait for the kill.
                pause();
                continue;
            }
            world()->tick++;
            const ucid_t next = { (int16_t)( walker.chunk->ucid.cx + 1 ), walker.chunk->ucid.cy,
                                  walker.chunk->ucid.cz, 0 };
            NeidToEcCore( &walker )->position[ 0 ] += 16.0f;
            if ( ChunkMoveEntityWrapper( socket, &walker, &next ) != SUCCESS ) {
                _exit( 5 );
            }
            socket->monster_neid = walker;
            if ( InteractiveSocketMoveActiveContext( socket, &walker, false ) != SUCCESS ) {
                _exit( 6 );
            }
            if ( GameSaverCommitConfiguration( world()->tick ) != SUCCESS ) {
                _exit( 7 );
            }
            GameSaverWake();
            GameSaverWaitIdle();
            if ( GameSaverFailed() ) {
                _exit( 8 );
            }
            walk_report_t r = { world()->tick, 0, 0 };
            MutexLock( MUTEX_SAVER_FILE_ACCESS );
            SaveFileRecords( &server.savefile, &r.records, &r.digest );
            MutexUnlock( MUTEX_SAVER_FILE_ACCESS );
            if ( write( report, &r, sizeof( r ) ) != (ssize_t)sizeof( r ) ) {
                _exit( 9 );
            }
        }
    }
};

// --- The relations of a file's entities ----------------------------------------------------

// The level-0 records of a save file read into the world's pools: each
// chunk's payload as the saver loads it, relations in their saved form.
class LoadedRecords {
  public:
    ~LoadedRecords() {
        for ( auto &entry : chunks_ ) {
            EntityArrayEmpty( &entry.second->stable_entities );
            EntityArrayEmpty( &entry.second->volatile_entities );
            PersistentData3dDestroy( entry.second );
            delete entry.second;
        }
    }

    // Reads every level-0 record with data under node; false with a reason
    // at the first one that does not read or deserialize.
    bool Load( SaveFile *sf, const savefile_node_t *node, ucid_t ucid, std::string *why ) {
        if ( node == nullptr ) {
            return true;
        }
        if ( ucid.m == 0 && node->offset != 0 && node->size > SAVEFILE_RECORD_START_SIZE ) {
            bool found = false;
            bool ok = false;
            if ( SaveFileReadChunkPayload( sf, &ucid, GAME_SAVER_MIN_PAYLOAD_LEVEL0, &found, &ok ) != SUCCESS || ! ok ||
                 ! found ) {
                *why = "chunk " + Name( ucid ) + " does not read back";
                return false;
            }
            PersistentData3d *data = new PersistentData3d;
            PersistentData3dInit( data );
            chunks_[ Key( ucid ) ] = data;
            int32_t cursor = 0;
            bool valid = false;
            if ( PersistentData3dCreate( data ) != SUCCESS ||
                 PersistentData3dDeserialize( data, &sf->load_buffer, &cursor, &valid, true ) != SUCCESS || ! valid ) {
                *why = "chunk " + Name( ucid ) + " holds a payload its reader refuses";
                return false;
            }
        }
        for ( int32_t i = 0; ucid.m > 0 && i < 8; i++ ) {
            const ucid_t child = { (int16_t)( ucid.cx * 2 + ( i & 1 ) ), (int16_t)( ucid.cy * 2 + ( ( i >> 1 ) & 1 ) ),
                                   (int16_t)( ucid.cz * 2 + ( i >> 2 ) ), (int16_t)( ucid.m - 1 ) };
            if ( ! Load( sf, node->children[ i ], child, why ) ) {
                return false;
            }
        }
        return true;
    }

    // Every relation of every entity and every terrain link of every chunk,
    // followed to its other end and back. The unpaired ones, described; the
    // counts of entities and of relations followed.
    std::vector<std::string> Unpaired( int64_t *entities, int64_t *relations ) {
        std::vector<std::string> problems;
        for ( auto &entry : chunks_ ) {
            const ucid_t ucid = UcidOf( entry.first );
            for ( uint8_t list : { (uint8_t)NEID_LIST_VOLATILE, (uint8_t)NEID_LIST_STABLE } ) {
                const MArray *entities_of = List( entry.second, list );
                for ( int32_t i = 0; i < entities_of->nb_elements; i++ ) {
                    (*entities)++;
                    const eid_t x = { ucid, i, list };
                    CheckEntity( x, MARRAY_AT( entities_of, const entity_t *, i ), &problems, relations );
                }
            }
            const MArray *links = &entry.second->links_to_entities;
            for ( int32_t k = 0; k < links->nb_elements; k++ ) {
                (*relations)++;
                const entity_link_t *link = &MARRAY_AT( links, const entity_link_t, k );
                const entity_t *child = Find( link->multilink.link.eid );
                bool back = false;
                for ( int32_t j = 0; child != nullptr && j < child->parent_links.nb_elements; j++ ) {
                    const entity_link_t *p = &MARRAY_AT( &child->parent_links, const entity_link_t, j );
                    back |= ( p->type & link->type ) && p->multilink.is_block &&
                            UcidIsEqual( &p->multilink.link.blac.ucid, &ucid );
                }
                if ( ! back ) {
                    problems.push_back( "a terrain link of chunk " + Name( ucid ) + " to " +
                                        Name( link->multilink.link.eid ) + ( child ? " is not linked back" : " names no entity" ) );
                }
            }
        }
        return problems;
    }

  private:
    typedef std::tuple<int, int, int> key_t;
    std::map<key_t, PersistentData3d *> chunks_;

    static key_t Key( const ucid_t &u ) { return key_t( u.cx, u.cy, u.cz ); }
    static ucid_t UcidOf( const key_t &k ) {
        return ucid_t{ (int16_t)std::get<0>( k ), (int16_t)std::get<1>( k ), (int16_t)std::get<2>( k ), 0 };
    }
    static std::string Name( const ucid_t &u ) {
        return std::to_string( u.cx ) + "." + std::to_string( u.cy ) + "." + std::to_string( u.cz ) + "." +
               std::to_string( u.m );
    }
    static std::string Name( const eid_t &e ) {
        return "entity " + std::to_string( e.entity_idx ) + ( e.list ? "s" : "v" ) + " of chunk " + Name( e.ucid );
    }
    static const MArray *List( const PersistentData3d *data, uint8_t list ) {
        return list == NEID_LIST_STABLE ? &data->stable_entities : &data->volatile_entities;
    }
    static bool Names( const multilink_t &m, const eid_t &x ) {
        return ! m.online && ! m.is_block && m.link.eid.entity_idx == x.entity_idx && m.link.eid.list == x.list &&
               UcidIsEqual( &m.link.eid.ucid, &x.ucid );
    }

    const PersistentData3d *Chunk( const ucid_t &u ) const {
        if ( u.m != 0 ) {
            return nullptr;
        }
        const auto found = chunks_.find( Key( u ) );
        return found == chunks_.end() ? nullptr : found->second;
    }
    // The entity an offline reference names in the file, or null.
    const entity_t *Find( const eid_t &e ) const {
        const PersistentData3d *data = Chunk( e.ucid );
        if ( data == nullptr || e.list > 1 ) {
            return nullptr;
        }
        const MArray *list = List( data, e.list );
        if ( e.entity_idx < 0 || e.entity_idx >= list->nb_elements ) {
            return nullptr;
        }
        return MARRAY_AT( list, const entity_t *, e.entity_idx );
    }
    // Whether links holds an entry of a type in `type` naming x.
    static bool LinksBack( const MArray *links, int32_t type, const eid_t &x ) {
        for ( int32_t k = 0; k < links->nb_elements; k++ ) {
            const entity_link_t *l = &MARRAY_AT( links, const entity_link_t, k );
            if ( ( l->type & type ) && Names( l->multilink, x ) ) {
                return true;
            }
        }
        return false;
    }

    void CheckEntity( const eid_t &x, const entity_t *m, std::vector<std::string> *problems,
                      int64_t *relations ) const {
        auto unpaired = [ & ]( const std::string &what, const eid_t &other, bool exists ) {
            problems->push_back( what + " of " + Name( x ) + " to " + Name( other ) +
                                 ( exists ? " is not linked back" : " names no entity" ) );
        };
        for ( int32_t i = 0; i < m->parent_links.nb_elements; i++ ) {
            (*relations)++;
            const entity_link_t *link = &MARRAY_AT( &m->parent_links, const entity_link_t, i );
            if ( link->multilink.is_block ) {
                const blac_t &block = link->multilink.link.blac;
                const PersistentData3d *data = Chunk( block.ucid );
                if ( data == nullptr || ! LinksBack( &data->links_to_entities, link->type, x ) ) {
                    problems->push_back( "a terrain parent link of " + Name( x ) + " to chunk " + Name( block.ucid ) +
                                         ( data ? " is not linked back" : ", which the file does not hold" ) );
                }
                continue;
            }
            const entity_t *parent = Find( link->multilink.link.eid );
            if ( parent == nullptr || ! LinksBack( &parent->child_links, link->type, x ) ) {
                unpaired( "a parent link", link->multilink.link.eid, parent != nullptr );
            }
        }
        for ( int32_t i = 0; i < m->child_links.nb_elements; i++ ) {
            (*relations)++;
            const entity_link_t *link = &MARRAY_AT( &m->child_links, const entity_link_t, i );
            const entity_t *child = link->multilink.is_block ? nullptr : Find( link->multilink.link.eid );
            if ( child == nullptr || ! LinksBack( &child->parent_links, link->type, x ) ) {
                unpaired( "a child link", link->multilink.link.eid, child != nullptr );
            }
        }
        for ( int32_t i = 0; i < m->links_ref_child.nb_elements; i++ ) {
            const entity_handle_t *handle = &MARRAY_AT( &m->links_ref_child, const entity_handle_t, i );
            if ( handle->multilink.link.eid.entity_idx < 0 ) {
                continue;  // a dead handle names no one
            }
            (*relations)++;
            const entity_t *target = Find( handle->multilink.link.eid );
            bool back = false;
            for ( int32_t k = 0; target != nullptr && k < target->links_ref_parent.nb_elements; k++ ) {
                back |= Names( MARRAY_AT( &target->links_ref_parent, const multilink_t, k ), x );
            }
            if ( ! back ) {
                unpaired( "a handle", handle->multilink.link.eid, target != nullptr );
            }
        }
        for ( int32_t i = 0; i < m->links_ref_parent.nb_elements; i++ ) {
            (*relations)++;
            const multilink_t *holder_link = &MARRAY_AT( &m->links_ref_parent, const multilink_t, i );
            const entity_t *holder = Find( holder_link->link.eid );
            bool back = false;
            for ( int32_t k = 0; holder != nullptr && k < holder->links_ref_child.nb_elements; k++ ) {
                back |= Names( MARRAY_AT( &holder->links_ref_child, const entity_handle_t, k ).multilink, x );
            }
            if ( ! back ) {
                unpaired( "a handle holder entry", holder_link->link.eid, holder != nullptr );
            }
        }
    }
};

// A world in the parent, made once every child is gone, whose pools take
// the records read back.
class CheckingWorld : public TestWorld {
  public:
    void TestBody() override {}
    void Up() { SetUp(); }
    void Down() { TearDown(); }
};

int32_t CrashTrials() {
    const char *text = getenv( "VELDMOOR_WORLD_CRASH_TRIALS" );
    const int32_t trials = text != NULL ? atoi( text ) : 6;
    return trials > 0 ? trials : 6;
}

class WorldCrashTest : public CoreTest {};

TEST_F( WorldCrashTest, EveryKillOfAWalkLeavesTheLastCommitOrTheOneInFlight ) {
    const std::string root = TestTempDir();
    std::mt19937 random( 20261213 );
    // The kill comes after 1 to 3 reports and a random part of a step's time,
    // measured as the trials go (a trial killed while the game starts would
    // spend its seconds on a folder with no commit in it).
    std::uniform_int_distribution<int> reports_first( 1, 3 );
    std::uniform_real_distribution<double> part_of_step( 0.0, 1.5 );
    double step_seconds = 0.1;
    int32_t in_flight_found = 0;
    int32_t last_found = 0;
    int64_t longest_walk = 0;
    const int32_t trials = CrashTrials();
    const world_sizes_t c = WorldSizesOfNewGame();
    std::vector<std::string> opened;  // the folders whose file opened
    for ( int32_t trial = 0; trial < trials; trial++ ) {
        const std::string folder = root + "/trial" + std::to_string( trial );
        std::filesystem::create_directories( folder );
        walk_report_t last = { 0, 0, 0 };
        ASSERT_NO_FATAL_FAILURE( KillWhileWorking<walk_report_t>(
            [ &folder ]( int fd ) {
                WalkingGame game;
                game.WalkForever( folder, fd );
            },
            reports_first( random ), &step_seconds, part_of_step( random ), &last, trial ) );

        SaveFile sf;
        SaveFileInit( &sf );
        struct Closer {
            SaveFile *sf;
            ~Closer() { SaveFileDestroy( sf ); }
        } closer{ &sf };
        TestText folder_text( folder );
        bool exists = false;
        bool ok = false;
        ASSERT_EQ( SUCCESS, SaveFileOpenExisting( &sf, &folder_text.s, &c, &exists, &ok ) );
        if ( ! exists ) {
            EXPECT_EQ( 0, last.tick ) << "trial " << trial << ": a reported commit must leave a file";
            continue;
        }
        ASSERT_TRUE( ok ) << "trial " << trial << ": the file must open after a kill";
        savefile_world_state_t state = {};
        SaveFileGetWorldState( &sf, &state );
        int64_t records = 0;
        uint64_t digest = 0;
        SaveFileRecords( &sf, &records, &digest );
        if ( last.tick != 0 ) {
            // The game's steps go one tick at a time; the commit in flight is
            // the next tick's.
            ASSERT_TRUE( state.tick == last.tick || state.tick == last.tick + 1 )
                << "trial " << trial << ": the file holds tick " << state.tick << ", last reported " << last.tick;
            if ( state.tick == last.tick ) {
                EXPECT_EQ( last.records, records ) << "trial " << trial << ": the records of another commit";
                EXPECT_EQ( last.digest, digest ) << "trial " << trial << ": the records of another commit";
                last_found++;
            } else {
                // Chunks only join the file as the walk goes on.
                EXPECT_GE( records, last.records ) << "trial " << trial << ": a commit lost records";
                in_flight_found++;
            }
            longest_walk = std::max( longest_walk, last.tick );
        }
        for ( int32_t i = 0; i < c.nb_top; i++ ) {
            const ucid_t top = { (int16_t)( i % c.top_x ), (int16_t)( ( i / c.top_x ) % c.top_y ),
                                 (int16_t)( i / ( c.top_x * c.top_y ) ), (int16_t)c.nb_levels };
            std::string where;
            ASSERT_TRUE( ReadEveryRecord( &sf, &sf.tree[ i ], top, &where ) ) << "trial " << trial << ": " << where;
        }
        opened.push_back( folder );
    }

    // Every file's entities in one world, and their relations followed.
    const auto check_start = std::chrono::steady_clock::now();
    CheckingWorld checking;
    checking.Up();
    ASSERT_FALSE( ::testing::Test::HasFatalFailure() );
    int64_t entities = 0;
    int64_t relations = 0;
    for ( size_t f = 0; f < opened.size(); f++ ) {
        SaveFile sf;
        SaveFileInit( &sf );
        TestText folder_text( opened[ f ] );
        bool exists = false;
        bool ok = false;
        ASSERT_EQ( SUCCESS, SaveFileOpenExisting( &sf, &folder_text.s, &c, &exists, &ok ) );
        ASSERT_TRUE( exists && ok ) << opened[ f ];
        {
            LoadedRecords loaded;
            for ( int32_t i = 0; i < c.nb_top; i++ ) {
                const ucid_t top = { (int16_t)( i % c.top_x ), (int16_t)( ( i / c.top_x ) % c.top_y ),
                                     (int16_t)( i / ( c.top_x * c.top_y ) ), (int16_t)c.nb_levels };
                std::string why;
                EXPECT_TRUE( loaded.Load( &sf, &sf.tree[ i ], top, &why ) ) << opened[ f ] << ": " << why;
            }
            const std::vector<std::string> problems = loaded.Unpaired( &entities, &relations );
            for ( size_t k = 0; k < problems.size() && k < 5; k++ ) {
                ADD_FAILURE() << opened[ f ] << ": " << problems[ k ];
            }
            EXPECT_EQ( 0u, problems.size() ) << opened[ f ] << ": relations without their other half";
        }
        SaveFileDestroy( &sf );
    }
    checking.Down();
    std::printf( "%lld entities read back from %d files, %lld relations followed, in %.1f s\n", (long long)entities,
                 (int)opened.size(), (long long)relations,
                 std::chrono::duration<double>( std::chrono::steady_clock::now() - check_start ).count() );
    if ( ! opened.empty() ) {
        EXPECT_GT( entities, 0 ) << "the files hold no entity: the relations were not tested";
    }
    std::printf( "%d trials: %d found the last reported commit, %d the one in flight; longest walk to tick %lld\n",
                 (int)trials, (int)last_found, (int)in_flight_found, (long long)longest_walk );
    EXPECT_GT( last_found + in_flight_found, 0 ) << "no commit was ever reported: the trials tested nothing";
}

}  // namespace
