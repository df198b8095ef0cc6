// Vision and hearing: the visible-cube iterator, reach, the filters and sort
// keys of entity lists, "list visible" and the player's real sensor.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "s_active_context.h"
#include "s_chunk_is_specific.h"
#include "s_chunk_sounds.h"
#include "s_entity.h"
#include "s_entity_filters.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_server_model.h"
#include "s_eyeline.h"
#include "s_interactive_socket.h"
#include "s_vision.h"
#include "test_entity_support.h"
#include "test_support.h"

namespace {

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

// Passes only when the statement, run in a separate death-test process, makes that process exit
// with code 1 and writes a message matching "Unexpected error"; any other exit code or message
// fails the expectation.
#define EXPECT_FATAL( statement ) EXPECT_EXIT( statement, ::testing::ExitedWithCode( 1 ), "Unexpected error" )

// Entity type ids used as plain items: apples as loose or listed entities, the backpack as
// something held, and the box as something contained in the held backpack.
const int32_t kApple = 3;
const int32_t kBox = 4;
const int32_t kBackpack = 5;
const int32_t kBlood = 13;  // its model is decorative

// What the sensor step leaves of the vision once the position message has
// carried it at tick, the eye then centred on the cube's centre: the records,
// the count, the self index and the removed chunks emptied.
void VisionTaken( InteractiveSocket *socket, int64_t tick ) {
    // Does by hand what a send does to the vision, so the next sensor call is judged against this
    // tick and centre, as it would be after a real send.
    socket_vision_t *vision = &socket->vision;
    // Emptying the record list is how tests check that a later sensor call sent nothing; the
    // removed-chunk list is cleared for the same reason.
    MArrayEmpty( &vision->is_visible_entities );
    MArrayEmpty( &vision->removed_chunks );
    // -1 means the player's own entity has no record in the list; a later sensor call sets it only
    // if it sends that record.
    vision->visible_entities_self_idx = -1;
    vision->nb_visible_entities = 0;
    // Later partial sends keep only entities whose last_move_tick is strictly greater than this
    // tick; a tick of 0 is treated like nothing sent yet, so the next call sends everything.
    vision->vision_last_sent_tick = tick;
    // The next sensor step compares this centre with the context's current one to decide which
    // chunks entered or left the view.
    vision->vision_last_sent_ucid = socket->active_context_p->center_ucid;
}

// The level-0 cell of grid coordinates (i, j, k) of a 9 x 9 x 9 cube.
int32_t Cell( int32_t i, int32_t j, int32_t k ) { return i + 9 * j + 81 * k; }

// --- The visible cube --------------------------------------------------------------

class VisibleCube : public CoreTest {
  protected:
    // Each test gets a fresh context whose centre is a valid chunk id, because
    // VisibleCubeIteratorInit is fatal on a context without a centre.
    void SetUp() override {
        CoreTest::SetUp();
        context_ = new ActiveContext;
        ActiveContextInit( context_ );
        context_->center_ucid = { 10, 10, 10, 0 };
    }
    // Frees the context created in SetUp.
    void TearDown() override { delete context_; }

    // A distinct non-null chunk pointer per cell; the iterator never reads it.
    Chunk3d *Fake( int32_t cell ) { return reinterpret_cast<Chunk3d *>( &fakes_[ cell ] ); }

    // Collects (idx, i, j, k) for every cell the iterator visits, in visit order. Init already
    // stands on the first loaded inner cell (it is fatal when there is none), so a do-while reads
    // that cell before the first Next.
    std::vector<std::tuple<int, int, int, int>> Walk() {
        std::vector<std::tuple<int, int, int, int>> visited;
        VisibleCubeIterator it;
        VisibleCubeIteratorInit( &it, context_ );
        do {
            // The iterator must hand back the very chunk pointer stored at the cell index it
            // reports; distinct fake pointers per cell make a mismatch visible.
            EXPECT_EQ( Fake( it.idx ), it.wt );
            visited.emplace_back( it.idx, it.i, it.j, it.k );
        } while ( VisibleCubeIteratorNext( &it, context_ ) );
        // The result is also kept in visible_ for tests that inspect it later.
        return visible_ = visited;
    }

    ActiveContext *context_ = nullptr;
    // One byte per cell is enough: only the addresses are used, and they differ for every cell.
    char fakes_[ ACTIVE_TOTAL_CUBE_SIZE ] = {};
    std::vector<std::tuple<int, int, int, int>> visible_;
};

// Cell(i, j, k) = i + 9j + 81k, so (7, 7, 7) is 7 + 63 + 567 = 637, (2, 1, 1) is 92, (1, 2, 1) is
// 100 and (1, 1, 2) is 172. Only cells with every coordinate from 1 to 7 are visited, so a cell on
// the outer ring, such as (0, 4, 4), is skipped even when loaded.
TEST_F( VisibleCube, VisitsTheLoadedInnerCellsInOrder ) {
    struct Case {
        const char *name;
        std::vector<std::tuple<int, int, int>> loaded;
        std::vector<std::tuple<int, int, int, int>> expected;  // idx, i, j, k
    };
    const Case cases[] = {
        { "a cube whose only chunk is (7, 7, 7) iterates once", { { 7, 7, 7 } }, { { 637, 7, 7, 7 } } },
        { "the first cell is (1, 1, 1), index 91", { { 1, 1, 1 } }, { { 91, 1, 1, 1 } } },
        { "i fastest, then j, then k",
          { { 1, 1, 2 }, { 1, 2, 1 }, { 2, 1, 1 } },
          { { 92, 2, 1, 1 }, { 100, 1, 2, 1 }, { 172, 1, 1, 2 } } },
        { "the outer ring of the 9 x 9 x 9 context is not seen",
          { { 0, 4, 4 }, { 8, 4, 4 }, { 4, 0, 4 }, { 4, 8, 4 }, { 4, 4, 0 }, { 4, 4, 8 }, { 4, 4, 4 } },
          { { 364, 4, 4, 4 } } },
    };
    for ( const Case &c : cases ) {
        // Every cell is cleared before each case so that chunks loaded for an earlier case are not
        // seen again.
        for ( int32_t cell = 0; cell < ACTIVE_CONTEXT_CELLS; cell++ ) {
            context_->chunks[ cell ] = nullptr;
        }
        for ( const auto &[ i, j, k ] : c.loaded ) {
            context_->chunks[ Cell( i, j, k ) ] = Fake( Cell( i, j, k ) );
        }
        EXPECT_EQ( c.expected, Walk() ) << c.name;
    }
}

// With every cell loaded, only the inner 7 x 7 x 7 = 343 cells are visited, from index 91 at (1,
// 1, 1) to 637 at (7, 7, 7).
TEST_F( VisibleCube, AFullCubeIs343Chunks ) {
    for ( int32_t cell = 0; cell < ACTIVE_TOTAL_CUBE_SIZE; cell++ ) {
        context_->chunks[ cell ] = Fake( cell );
    }
    const auto visited = Walk();
    ASSERT_EQ( 343u, visited.size() );
    EXPECT_EQ( std::make_tuple( 91, 1, 1, 1 ), visited.front() );
    EXPECT_EQ( std::make_tuple( 637, 7, 7, 7 ), visited.back() );
    VisibleCubeIterator it;
    VisibleCubeIteratorInit( &it, context_ );
    // Runs the iterator to its end; one more Next must still return false rather than wrap around
    // or move past the cube.
    while ( VisibleCubeIteratorNext( &it, context_ ) ) {
    }
    EXPECT_FALSE( VisibleCubeIteratorNext( &it, context_ ) ) << "an iterator at its end stays there";
}

TEST_F( VisibleCube, BrokenInvariantsAreFatal ) {
    // (0, 0, 0) lies on the outer ring, so the cube holds a loaded chunk but none inside the
    // visited 7 x 7 x 7 part, and Init must stop the process.
    context_->chunks[ Cell( 0, 0, 0 ) ] = Fake( 0 );
    VisibleCubeIterator it;
    EXPECT_FATAL( VisibleCubeIteratorInit( &it, context_ ) ) << "no loaded chunk inside the cube";
    // An inner chunk is loaded first, so the invalid centre is the only reason left for the second
    // fatal exit.
    context_->chunks[ Cell( 4, 4, 4 ) ] = Fake( Cell( 4, 4, 4 ) );
    context_->center_ucid = { -1, -1, -1, -1 };
    EXPECT_FATAL( VisibleCubeIteratorInit( &it, context_ ) ) << "a context without a centre";
}

// --- World fixture -------------------------------------------------------------------

// Every holding group of a model variant given one hold vector for the
// test's length; the model is as loaded again afterwards.
class HoldVector {
  public:
    // Only model subtype 0 of the given type is changed; the new vector is written to its root
    // group and, recursively, to every group below it.
    HoldVector( int32_t type, float x, float y, float z ) {
        model_subtype_t *v = ServerModelsGetSubtype( type, 0 );
        Set( &v->root_group, x, y, z );
    }
    // Puts back the hold vector saved for each group touched, so later tests see the model as it
    // was loaded.
    ~HoldVector() {
        for ( auto &[ group, saved ] : saved_ ) {
            group->hold_x = saved[ 0 ];
            group->hold_y = saved[ 1 ];
            group->hold_z = saved[ 2 ];
        }
    }

  private:
    void Set( triangle_group_t *group, float x, float y, float z ) {
        // The old vector is recorded before it is overwritten.
        saved_[ group ] = { group->hold_x, group->hold_y, group->hold_z };
        group->hold_x = x;
        group->hold_y = y;
        group->hold_z = z;
        // Child groups sit inline in the children_groups array, so each one is addressed in place
        // and changed there.
        for ( int32_t i = 0; i < group->children_groups.nb_elements; i++ ) {
            Set( &MARRAY_AT( &group->children_groups, triangle_group_t, i ), x, y, z );
        }
    }
    std::map<triangle_group_t *, std::vector<float>> saved_;
};

// A list of filters or sort orders for one call.
struct Filters {
    // Owns an MArray of filter_t built from the list; it is destroyed when the object goes out of
    // scope, so it must outlive the call that reads it.
    MArray a;
    Filters( std::initializer_list<filter_t> filters ) {
        MArrayCreate( &a, sizeof( filter_t ), nullptr );
        for ( const filter_t &f : filters ) {
            MArrayAppend( &a, &f );
        }
    }
    ~Filters() { MArrayDestroy( &a ); }
};

struct Sorts {
    MArray a;
    // Every order sorts by distance; the byte is its direction, and the tests use 0 for nearest
    // first and 1 for farthest first.
    explicit Sorts( std::initializer_list<uint8_t> directions ) {
        MArrayCreate( &a, sizeof( sort_t ), nullptr );
        for ( uint8_t d : directions ) {
            sort_t s = { SORT_TYPE_DISTANCE, d };
            MArrayAppend( &a, &s );
        }
    }
    ~Sorts() { MArrayDestroy( &a ); }
};

struct TmpList {
    MArray a;
    // The array is created with vm_tmp_entity_class_methods, so its elements are managed through
    // those methods when the array is emptied or destroyed.
    TmpList() { MArrayCreate( &a, sizeof( vm_tmp_entity_t ), &vm_tmp_entity_class_methods ); }
    ~TmpList() { MArrayDestroy( &a ); }
    // Returns the neid of every entry in list order, which is the order the tests compare against.
    std::vector<neid_t> Neids() const {
        std::vector<neid_t> out;
        for ( int32_t i = 0; i < a.nb_elements; i++ ) {
            out.push_back( VmTmpEntityGetNeid( &MARRAY_AT( &a, vm_tmp_entity_t, i ) ) );
        }
        return out;
    }
};

// A 64-bit value is split into two 32-bit halves: for example 0x100000002 gives value_lo 2 and
// value_hi 1, and the default -1 sets every bit of both halves. remove sets negate, so the filter
// drops what it would otherwise keep.
filter_t Filter( uint8_t type, bool remove = false, int64_t value = -1, int32_t link_key = -1 ) {
    filter_t f = {};
    f.value_lo = (int32_t)(uint32_t)( (uint64_t)value & 0xFFFFFFFFu );
    f.value_hi = (int32_t)(uint32_t)( (uint64_t)value >> 32 );
    f.link_key = link_key;
    f.type = type;
    f.negate = remove ? 1 : 0;
    return f;
}

// The float's bits, not its value, are stored in value_lo, and value_hi is zeroed; the filter
// reads the distance back in the same way.
filter_t CloserThan( float r ) {
    filter_t f = Filter( FILTER_TYPE_CLOSER_THAN );
    memcpy( &f.value_lo, &r, 4 );
    f.value_hi = 0;
    return f;
}

// Two neids name the same entity when chunk, entity index and list all match.
bool Same( const neid_t &a, const neid_t &b ) {
    return a.chunk == b.chunk && a.entity_idx == b.entity_idx && a.list == b.list;
}

class Vision : public TestEntityWorld {
  protected:
    // An entity at a position of its chunk.
    neid_t At( Chunk3d *chunk, uint8_t list, int32_t type, float x, float y, float z, uint64_t flags = 0 ) {
        // Creates the entity with Bare and then sets its position inside the chunk; coordinates
        // run from 0 to 16 along each axis of the chunk.
        const neid_t neid = Bare( chunk, list, type, flags );
        entity_t *e = E( neid );
        e->position[ 0 ] = x;
        e->position[ 1 ] = y;
        e->position[ 2 ] = z;
        return neid;
    }

    // Socket 0's context holds exactly the chunks of the map whose offsets
    // from centre lie within the 9 x 9 x 9 cube.
    InteractiveSocket *Centre( ucid_t centre ) {
        // Always socket 0. Every context cell is cleared first, so chunks from an earlier call
        // never remain; for kCentre (100, 30, 100) the chunks kept are those with x and z from 96
        // to 104 and y from 26 to 34, and these are passed to Play along with the centre.
        InteractiveSocket *socket = &world()->interactive_sockets[ 0 ];
        for ( int32_t c = 0; c < ACTIVE_CONTEXT_CELLS; c++ ) {
            socket->active_context_p->chunks[ c ] = nullptr;
        }
        std::vector<Chunk3d *> inside;
        for ( auto &[ key, chunk ] : chunks_ ) {
            const auto &[ x, y, z ] = key;
            if ( abs( x - centre.cx ) <= 4 && abs( y - centre.cy ) <= 4 && abs( z - centre.cz ) <= 4 ) {
                inside.push_back( chunk );
            }
        }
        return Play( 0, centre, inside );
    }

    // Memoised per coordinate, so repeated calls with the same coordinates return the same chunk
    // and Centre finds it in chunks_.
    Chunk3d *Chunk( int x, int y, int z ) {
        auto &slot = chunks_[ { x, y, z } ];
        if ( slot == nullptr ) {
            slot = Leaf( x, y, z );
        }
        return slot;
    }

    // Ordered by (x, y, z); Centre and VisionEyeline::Build search it.
    std::map<std::tuple<int, int, int>, Chunk3d *> chunks_;
};

// Every chunk built by these tests lies near this chunk.
const ucid_t kCentre = { 100, 30, 100, 0 };

// --- Reach ---------------------------------------------------------------------------

TEST_F( Vision, ReachIsStrictlyBelowTwoOrThreePointThreeHands ) {
    // Human subtype 0 gets a hold vector of length 0.7 for this test only; the destructor restores
    // it when the test returns.
    HoldVector hands( ENTITY_TYPE_HUMAN, 0.7f, 0.0f, 0.0f );
    Chunk3d *chunk = Chunk( kCentre.cx, kCentre.cy, kCentre.cz );
    Chunk3d *east = Chunk( kCentre.cx + 1, kCentre.cy, kCentre.cz );
    Chunk3d *far = Chunk( kCentre.cx + 2, kCentre.cy, kCentre.cz );
    const neid_t holder = At( chunk, NEID_LIST_VOLATILE, ENTITY_TYPE_HUMAN, 0.0f, 8.0f, 8.0f );
    E( holder )->capabilities = CAP_PARENT_HOLD;
    const neid_t plain = At( chunk, NEID_LIST_VOLATILE, ENTITY_TYPE_HUMAN, 0.0f, 8.0f, 8.0f );
    // With a hand reach of 0.7, a holder reaches 3.3 x 0.7 = 2.31 blocks by sight, while an entity
    // without CAP_PARENT_HOLD uses a flat 2.0 whatever its hands.
    ASSERT_EQ( 0.7f, EntityGetHandReach( E( holder ), 3 ) ) << "the fixture's hold vector";
    EXPECT_FLOAT_EQ( 2.31f, EntityGetVisionReach( E( holder ) ) ) << "3.3 x the hand reach 0.7";
    EXPECT_EQ( 2.0f, EntityGetVisionReach( E( plain ) ) ) << "without CAP_PARENT_HOLD";

    struct Case {
        const char *name;
        neid_t acting;
        Chunk3d *chunk;
        float x, y, z;
        bool within;
    };
    // Reach is strict: a distance equal to the reach is out. The neighbour case puts the apple at
    // -14 + 16 - 2 + 0.5 = 0.5 in the east chunk, which is 16 + 0.5 - 0 = 16.5 blocks from the
    // holder at x = 0, far beyond 2.31.
    const Case cases[] = {
        { "holder: 2.31 exactly is out", holder, chunk, 2.31f, 8.0f, 8.0f, false },
        { "holder: 2.30 is in", holder, chunk, 2.30f, 8.0f, 8.0f, true },
        { "holder: 2.2 is in, along y", holder, chunk, 0.0f, 10.2f, 8.0f, true },
        { "plain: 2.0 exactly is out", plain, chunk, 2.0f, 8.0f, 8.0f, false },
        { "plain: 1.99 is in", plain, chunk, 1.99f, 8.0f, 8.0f, true },
        { "plain: 2.05 is out (the hands do not count)", plain, chunk, 2.05f, 8.0f, 8.0f, false },
        { "a neighbour chunk is 16 blocks along", holder, east, -14.0f + 16.0f - 2.0f + 0.5f, 8.0f, 8.0f, false },
        { "two chunks away is never within reach", holder, far, 0.0f, 8.0f, 8.0f, false },
    };
    for ( const Case &c : cases ) {
        // A new apple is added in the stable list for each case; earlier apples stay but do not
        // affect the pair being tested.
        const neid_t other = At( c.chunk, NEID_LIST_STABLE, kApple, c.x, c.y, c.z );
        EXPECT_EQ( c.within, EntityIsWithinVisionReach( &c.acting, &other ) ) << c.name;
    }
    // From x = 15.5 in the chunk to 0.5 in its east neighbour: one block.
    const neid_t edge = At( chunk, NEID_LIST_VOLATILE, ENTITY_TYPE_HUMAN, 15.5f, 8.0f, 8.0f );
    // Distance across the border is 16 + 0.5 - 15.5 = 1.0, within either reach, and the check must
    // give the same answer in both directions.
    const neid_t across = At( east, NEID_LIST_VOLATILE, kApple, 0.5f, 8.0f, 8.0f );
    EXPECT_TRUE( EntityIsWithinVisionReach( &edge, &across ) ) << "across the chunk border";
    EXPECT_TRUE( EntityIsWithinVisionReach( &across, &edge ) ) << "and back";
}

// The index is (dx + 1) + 3 (dy + 1) + 9 (dz + 1) over the 3 x 3 x 3 block around the first
// entity's chunk: same chunk 1 + 3 + 9 = 13, -y gives 1 + 0 + 9 = 10, +z gives 22. A chunk two
// steps away on any axis is not a neighbour and gives -1.
TEST_F( Vision, NeighbourIndexOfTwoEntities ) {
    const neid_t a = At( Chunk( 50, 20, 50 ), NEID_LIST_VOLATILE, kApple, 1, 1, 1 );
    struct Case {
        const char *name;
        int dx, dy, dz;
        int32_t expected;
    };
    const Case cases[] = {
        { "same chunk", 0, 0, 0, 13 },      { "+x", 1, 0, 0, 14 },     { "-y", 0, -1, 0, 10 },
        { "+z", 0, 0, 1, 22 },              { "all +1", 1, 1, 1, 26 }, { "all -1", -1, -1, -1, 0 },
        { "two along x: not adjacent", 2, 0, 0, -1 }, { "two below: not adjacent", 0, -2, 0, -1 },
    };
    for ( const Case &c : cases ) {
        const neid_t b = At( Chunk( 50 + c.dx, 20 + c.dy, 50 + c.dz ), NEID_LIST_STABLE, kApple, 2, 2, 2 );
        EXPECT_EQ( c.expected, GetNeighbourIdxNeids( &a, &b ) ) << c.name;
    }
}

// --- Filters and sort keys -----------------------------------------------------------

TEST_F( Vision, FiltersPassOnlyWhatEveryFilterKeeps ) {
    Chunk3d *chunk = Chunk( kCentre.cx, kCentre.cy, kCentre.cz );
    // The owner is the entity the filters run for: the SELF filter, distances and handles are
    // measured from it.
    const neid_t owner = At( chunk, NEID_LIST_VOLATILE, ENTITY_TYPE_HUMAN, 8, 8, 8, ENTITY_FLAG_SENTIENT );
    const neid_t apple = At( chunk, NEID_LIST_VOLATILE, kApple, 10.4f, 8, 8 );
    const neid_t wolf = At( chunk, NEID_LIST_STABLE, ENTITY_TYPE_WOLF, 8, 8, 10.5f, ENTITY_FLAG_ALIVE );
    const neid_t bush = At( chunk, NEID_LIST_STABLE, ENTITY_TYPE_YEW_BUSH, 8, 8, 8,
                            ENTITY_FLAG_ALIVE | ENTITY_FLAG_ROOTED );
    const neid_t blood = At( chunk, NEID_LIST_STABLE, kBlood, 8, 8, 8 );
    const neid_t held = At( chunk, NEID_LIST_VOLATILE, kBackpack, 8, 8, 8 );
    // Only the wolf has CAP_PARENT_HOLD, so the capability filter passes it and fails the apple.
    E( wolf )->capabilities = CAP_PARENT_HOLD;
    SimulationContext sim;
    // The owner holds the backpack under key 1, which makes the backpack not free moving.
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &sim, &owner, &held, LINK_HOLD, 1 ) );
    int32_t handle = -1;
    // Gives the owner a handle that names the apple; the by-entity filter resolves its value
    // through the owner's handles.
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &owner, &apple, &handle ) );
    ASSERT_GE( handle, 0 );

    struct Case {
        const char *name;
        std::vector<filter_t> filters;
        neid_t tested;
        int32_t provenance;
        int32_t link_key;
        bool passes;
    };
    // Provenance codes, as named by the relation test below: 0x10000 is plain seen, 0x20000 seen
    // on the eyeline out of reach, 0x80000 reachable on the eyeline. REACHABLE keeps 0x40000 and
    // 0x80000 only.
    const int32_t seen = VISION_RELATION_SEEN;
    // Every filter in the list must keep the entity, so a keep and a remove of the same kind pass
    // nothing. Closer-than is strict: the apple is 10.4 - 8 = 2.4 away and passes, the wolf 10.5 -
    // 8 = 2.5 away does not. A holding-hand key of 3 matches the link key 2 when the hold bit is
    // set; other values need the keys to be equal.
    const Case cases[] = {
        { "no filter passes", {}, apple, seen, -1, true },
        { "a decorative model never passes", {}, blood, VISION_RELATION_REACHABLE, -1, false },
        { "self keeps the owner", { Filter( FILTER_TYPE_SELF ) }, owner, seen, -1, true },
        { "self keeps nothing else", { Filter( FILTER_TYPE_SELF ) }, apple, seen, -1, false },
        { "removing self drops the owner", { Filter( FILTER_TYPE_SELF, true ) }, owner, seen, -1, false },
        { "keep and remove self together: nothing",
          { Filter( FILTER_TYPE_SELF ), Filter( FILTER_TYPE_SELF, true ) }, owner, seen, -1, false },
        { "reachable drops 0x10000", { Filter( FILTER_TYPE_REACHABLE ) }, apple, 0x10000, -1, false },
        { "reachable drops 0x20000", { Filter( FILTER_TYPE_REACHABLE ) }, apple, 0x20000, -1, false },
        { "reachable keeps 0x40000", { Filter( FILTER_TYPE_REACHABLE ) }, apple, 0x40000, -1, true },
        { "reachable keeps 0x80000", { Filter( FILTER_TYPE_REACHABLE ) }, apple, 0x80000, -1, true },
        { "alive", { Filter( FILTER_TYPE_ALIVE ) }, wolf, seen, -1, true },
        { "alive drops an apple", { Filter( FILTER_TYPE_ALIVE ) }, apple, seen, -1, false },
        { "threatening: a wolf", { Filter( FILTER_TYPE_THREATENING ) }, wolf, seen, -1, true },
        { "threatening: not a rooted bush", { Filter( FILTER_TYPE_THREATENING ) }, bush, seen, -1, false },
        { "closer than 2.5: 2.4 away", { CloserThan( 2.5f ) }, apple, seen, -1, true },
        { "closer than 2.5: exactly 2.5 is not", { CloserThan( 2.5f ) }, wolf, seen, -1, false },
        { "entity type", { Filter( FILTER_TYPE_ENTITY_TYPE, false, ENTITY_TYPE_WOLF ) }, wolf, seen, -1, true },
        { "entity type mismatch", { Filter( FILTER_TYPE_ENTITY_TYPE, false, ENTITY_TYPE_WOLF ) }, apple, seen, -1,
          false },
        { "flag in common", { Filter( FILTER_TYPE_FLAG, false, (int64_t)ENTITY_FLAG_ROOTED ) }, bush, seen, -1, true },
        { "no flag in common", { Filter( FILTER_TYPE_FLAG, false, (int64_t)ENTITY_FLAG_ROOTED ) }, wolf, seen, -1,
          false },
        { "capability", { Filter( FILTER_TYPE_CAPABILITY, false, CAP_PARENT_HOLD ) }, wolf, seen, -1, true },
        { "capability missing", { Filter( FILTER_TYPE_CAPABILITY, false, CAP_PARENT_HOLD ) }, apple, seen, -1,
          false },
        { "link type: the provenance's bits", { Filter( FILTER_TYPE_LINK_TYPE, false, LINK_WEAR | LINK_HOLD ) },
          apple, LINK_HOLD, -1, true },
        { "link type: no bit in common", { Filter( FILTER_TYPE_LINK_TYPE, false, LINK_WEAR ) }, apple, LINK_HOLD,
          -1, false },
        { "holding hand 3 takes either hand", { Filter( FILTER_TYPE_HOLDING_HAND, false, LINK_HOLD, 3 ) }, apple,
          LINK_HOLD, 2, true },
        { "holding hand 1 is not hand 2", { Filter( FILTER_TYPE_HOLDING_HAND, false, LINK_HOLD, 1 ) }, apple,
          LINK_HOLD, 2, false },
        { "holding hand needs the hold bit", { Filter( FILTER_TYPE_HOLDING_HAND, false, LINK_HOLD, 3 ) }, apple,
          LINK_WEAR, 2, false },
        { "holding hand, other value: key must match",
          { Filter( FILTER_TYPE_HOLDING_HAND, false, LINK_WEAR, 3 ) }, apple, LINK_WEAR, 2, false },
        { "free moving: a loose apple", { Filter( FILTER_TYPE_FREE_MOVING ) }, apple, seen, -1, true },
        { "free moving: not a held backpack", { Filter( FILTER_TYPE_FREE_MOVING ) }, held, seen, -1, false },
        { "edible with every digestion bit", { Filter( FILTER_TYPE_EDIBLE, false, -1 ) }, apple, seen, -1, true },
        { "edible with none", { Filter( FILTER_TYPE_EDIBLE, false, 0 ) }, apple, seen, -1, false },
        { "by entity: the owner's handle names it", { Filter( FILTER_TYPE_ENTITY, false, handle ) }, apple, seen,
          -1, true },
        { "by entity: another entity", { Filter( FILTER_TYPE_ENTITY, false, handle ) }, wolf, seen, -1, false },
        { "by entity: an unknown handle", { Filter( FILTER_TYPE_ENTITY, false, handle + 5 ) }, apple, seen, -1,
          false },
        { "by entity: a negative handle", { Filter( FILTER_TYPE_ENTITY, false, -1 ) }, apple, seen, -1, false },
    };
    // A fresh filter array is built and destroyed around each call, so no filter from an earlier
    // case stays in it.
    for ( const Case &c : cases ) {
        MArray filters;
        MArrayCreate( &filters, sizeof( filter_t ), nullptr );
        for ( const filter_t &f : c.filters ) {
            MArrayAppend( &filters, &f );
        }
        EXPECT_EQ( c.passes, EntityIsFilterOk( &filters, &c.tested, c.provenance, c.link_key, &owner ) ) << c.name;
        MArrayDestroy( &filters );
    }
    // Releases the handle and the hold link made above, so neither outlives the test's entities.
    EntityHandleReduceCount( &owner, handle );
    EntityChildLinkBreakAllOfType( &owner, LINK_HOLD );
}

TEST_F( Vision, AFilterTypeBeyondTheTableIsFatal ) {
    Chunk3d *chunk = Chunk( kCentre.cx, kCentre.cy, kCentre.cz );
    const neid_t owner = At( chunk, NEID_LIST_VOLATILE, ENTITY_TYPE_HUMAN, 8, 8, 8 );
    // A filter type one past FILTER_TYPE_MAX has no entry in the filter table, and the check must
    // stop the process rather than read beyond it.
    Filters filters( { Filter( FILTER_TYPE_MAX + 1 ) } );
    EXPECT_FATAL( EntityIsFilterOk( &filters.a, &owner, VISION_RELATION_SEEN, -1, &owner ) );
}

// Each key is the squared distance rounded half up, (int)(d squared + 0.5). From the owner at x =
// 15: 13.5 gives 2.25 and key 2; adding 0.5 on y gives 2.25 + 0.25 = 2.5 and key 3. Distances
// across chunks add 16 per chunk step, so x = 1 in the east chunk is 2 away and its key is 4.
TEST_F( Vision, SortKeysAreRoundedSquaredDistances ) {
    Chunk3d *chunk = Chunk( kCentre.cx, kCentre.cy, kCentre.cz );
    Chunk3d *east = Chunk( kCentre.cx + 1, kCentre.cy, kCentre.cz );
    Chunk3d *below = Chunk( kCentre.cx, kCentre.cy - 1, kCentre.cz );
    const neid_t owner = At( chunk, NEID_LIST_VOLATILE, ENTITY_TYPE_HUMAN, 15.0f, 8.0f, 8.0f );
    struct Case {
        const char *name;
        Chunk3d *chunk;
        float x, y, z;
        int32_t key;
    };
    const Case cases[] = {
        { "itself: 0", chunk, 15.0f, 8.0f, 8.0f, 0 },
        { "d^2 2.25 rounds down to 2", chunk, 13.5f, 8.0f, 8.0f, 2 },
        { "d^2 2.5 rounds up to 3", chunk, 13.5f, 8.5f, 8.0f, 3 },
        { "d^2 6.25 gives 6", chunk, 15.0f, 8.0f, 10.5f, 6 },
        { "next chunk along x: 16 + 1 - 15 = 2, key 4", east, 1.0f, 8.0f, 8.0f, 4 },
        { "chunk below: -16 + 15 - 8 = -9 on y, key 81", below, 15.0f, 15.0f, 8.0f, 81 },
    };
    // One ascending and one descending order; each gets its own key, and the descending one is not
    // negated, so the direction must be applied when the list is sorted.
    Sorts two( { 0, 1 } );
    for ( const Case &c : cases ) {
        const neid_t other = At( c.chunk, NEID_LIST_STABLE, kApple, c.x, c.y, c.z );
        vm_tmp_entity_t entry;
        vm_tmp_entity_tCreate( &entry );
        // A key left from an earlier use; Get_Sort_Keys must replace it, since exactly two keys,
        // one per order, must remain afterwards.
        MArrayAppendInt32( &entry.keys, 99 );  // stale keys go first
        VmTmpEntitySetNeid( &entry, &other );
        ASSERT_EQ( SUCCESS, Get_Sort_Keys( &two.a, &entry, &owner ) );
        ASSERT_EQ( 2, entry.keys.nb_elements ) << c.name << ": one key per sort order";
        EXPECT_EQ( c.key, MARRAY_AT( &entry.keys, int32_t, 0 ) ) << c.name;
        EXPECT_EQ( c.key, MARRAY_AT( &entry.keys, int32_t, 1 ) ) << c.name << ": a descending order keeps the key";
        vm_tmp_entity_tDestroy( &entry );
    }
}

// --- "list visible" ------------------------------------------------------------------

TEST_F( Vision, ListCaps ) {
    struct Case {
        const char *name;
        int32_t maximum;
        int32_t sorts;
        int32_t cap;
    };
    // Unsorted lists take the maximum up to 100, with zero or any negative maximum counting as
    // 100. With at least one sort order, no maximum gives only the single best entity, 50 gives 10
    // and 5 gives 5.
    const Case cases[] = {
        { "no maximum, unsorted: 100", 0, 0, 100 },
        { "no maximum, one criterion: the single best", 0, 1, 1 },
        { "maximum 50 with a criterion: 10", 50, 1, 10 },
        { "maximum 50 unsorted: 50", 50, 0, 50 },
        { "maximum 150 unsorted: 100", 150, 0, 100 },
        { "maximum 5 with two criteria: 5", 5, 2, 5 },
        { "maximum 1 unsorted: 1", 1, 0, 1 },
        { "a negative maximum counts as none, unsorted", -3, 0, 100 },
        { "a negative maximum counts as none, sorted", -3, 1, 1 },
        { "the most negative maximum", INT32_MIN, 0, 100 },
    };
    for ( const Case &c : cases ) {
        EXPECT_EQ( c.cap, ListVisibleCap( c.maximum, c.sorts ) ) << c.name;
    }
}

TEST_F( Vision, ListVisibleKeepsTheFirstOrTheNearest ) {
    Chunk3d *chunk = Chunk( kCentre.cx, kCentre.cy, kCentre.cz );
    Chunk3d *far = Chunk( kCentre.cx + 3, kCentre.cy, kCentre.cz );
    const neid_t owner = At( chunk, NEID_LIST_VOLATILE, ENTITY_TYPE_HUMAN, 0.5f, 8.0f, 8.0f );
    // 120 apples in the volatile list at x = 1.5 + i / 10 (i from 0), and 30
    // more in the stable list; the stable ones are the nearest of all.
    std::vector<neid_t> volatile_apples;
    // These apples stand four or more blocks from the owner, since they are 4 blocks away along z
    // alone, so none of them is nearest.
    for ( int32_t i = 0; i < 120; i++ ) {
        volatile_apples.push_back( At( chunk, NEID_LIST_VOLATILE, kApple, 1.5f + 0.1f * (float)i, 8.0f, 12.0f ) );
    }
    std::vector<neid_t> stable_apples;
    // Stable apple i is 0.05 i blocks from the owner along z; apple 0 stands at the owner's own
    // position, distance 0.
    for ( int32_t i = 0; i < 30; i++ ) {
        stable_apples.push_back( At( chunk, NEID_LIST_STABLE, kApple, 0.5f, 8.0f, 8.0f + 0.05f * (float)i ) );
    }
    // Three chunks along x, which is still inside the 9 x 9 x 9 context set up by Centre, so it is
    // listed: 1 owner + 120 + 30 + 1 = 152 entities in all.
    const neid_t farthest = At( far, NEID_LIST_VOLATILE, kApple, 15.5f, 8.0f, 8.0f );
    InteractiveSocket *socket = Centre( kCentre );
    TmpList list;
    Filters none( {} );
    Filters not_self( { Filter( FILTER_TYPE_SELF, true ) } );
    Sorts unsorted( {} );
    Sorts nearest( { 0 } );
    Sorts farthest_first( { 1 } );

    // With no sort order, the first 100 entities met are kept: the owner, then volatile apples 0
    // to 98. All stable apples and the far apple come after the cap.
    ASSERT_EQ( SUCCESS, VMSensorVisionAllChunks( &owner, &list.a, &none.a, &unsorted.a,
                                                 ListVisibleCap( 0, 0 ), socket, nullptr ) );
    auto found = list.Neids();
    ASSERT_EQ( 100u, found.size() ) << "unsorted without a maximum: 100 of the 152";
    EXPECT_TRUE( Same( owner, found[ 0 ] ) ) << "the running entity is listed too, in its place";
    for ( int32_t i = 1; i < 100; i++ ) {
        EXPECT_TRUE( Same( volatile_apples[ i - 1 ], found[ i ] ) ) << "iterator order at " << i;
    }

    // Removing self leaves stable apple 0, at distance 0 with key 0, as the single nearest.
    ASSERT_EQ( SUCCESS, VMSensorVisionAllChunks( &owner, &list.a, &not_self.a, &nearest.a, ListVisibleCap( 0, 1 ),
                                                 socket, nullptr ) );
    found = list.Neids();
    ASSERT_EQ( 1u, found.size() ) << "one criterion, no maximum: only the nearest";
    EXPECT_TRUE( Same( stable_apples[ 0 ], found[ 0 ] ) );

    // No filter here, so the owner is listed too; descending by distance, the apple three chunks
    // along comes first.
    ASSERT_EQ( SUCCESS, VMSensorVisionAllChunks( &owner, &list.a, &none.a, &farthest_first.a,
                                                 ListVisibleCap( 0, 1 ), socket, nullptr ) );
    found = list.Neids();
    ASSERT_EQ( 1u, found.size() );
    EXPECT_TRUE( Same( farthest, found[ 0 ] ) ) << "descending: the farthest, three chunks along";

    // ListVisibleCap(50, 1) is 10, so only ten entries remain after sorting.
    ASSERT_EQ( SUCCESS, VMSensorVisionAllChunks( &owner, &list.a, &not_self.a, &nearest.a,
                                                 ListVisibleCap( 50, 1 ), socket, nullptr ) );
    found = list.Neids();
    ASSERT_EQ( 10u, found.size() ) << "a maximum of 50 with a criterion: at most 10";
    // Stable apple i lies 0.05 i away: keys (int)(0.0025 i^2 + 0.5) are 0 up
    // to i = 14, so the ten nearest all tie at 0 and keep their order.
    for ( int32_t i = 0; i < 10; i++ ) {
        EXPECT_TRUE( Same( stable_apples[ i ], found[ i ] ) ) << "ties keep iterator order at " << i;
        // The key stored in entry i must be its rounded squared distance; 0 for all ten.
        EXPECT_EQ( 0, MARRAY_AT( &MARRAY_AT( &list.a, vm_tmp_entity_t, i ).keys, int32_t, 0 ) ) << "key at " << i;
    }
}

TEST_F( Vision, TiesKeepTheOrderTheIteratorMetThem ) {
    Chunk3d *chunk = Chunk( kCentre.cx, kCentre.cy, kCentre.cz );
    Chunk3d *next = Chunk( kCentre.cx + 1, kCentre.cy, kCentre.cz );
    // The owner stands at x = 14 near the +x border, so x = 0 in the next chunk is 16 + 0 - 14 =
    // 2.0 blocks away.
    const neid_t owner = At( chunk, NEID_LIST_VOLATILE, ENTITY_TYPE_HUMAN, 14.0f, 8.0f, 8.0f );
    // Keys: stable 2.1 away -> (int)(4.41 + 0.5) = 4; volatile 2.0 away in the
    // next chunk -> 4; volatile 1.0 away -> 1; stable 3.0 away -> 9.
    const neid_t tie_first = At( chunk, NEID_LIST_STABLE, kApple, 14.0f, 10.1f, 8.0f );
    const neid_t nearest = At( chunk, NEID_LIST_VOLATILE, kApple, 13.0f, 8.0f, 8.0f );
    const neid_t farther = At( chunk, NEID_LIST_STABLE, kApple, 14.0f, 8.0f, 11.0f );
    const neid_t tie_second = At( next, NEID_LIST_VOLATILE, kApple, 0.0f, 8.0f, 8.0f );
    InteractiveSocket *socket = Centre( kCentre );
    TmpList list;
    Filters not_self( { Filter( FILTER_TYPE_SELF, true ) } );
    Sorts nearest_first( { 0 } );
    // Removing self leaves the four apples, and a maximum of 10 with one order keeps all of them.
    ASSERT_EQ( SUCCESS, VMSensorVisionAllChunks( &owner, &list.a, &not_self.a, &nearest_first.a,
                                                 ListVisibleCap( 10, 1 ), socket, nullptr ) );
    const auto found = list.Neids();
    ASSERT_EQ( 4u, found.size() );
    EXPECT_TRUE( Same( nearest, found[ 0 ] ) );
    // The chunk at x 100 comes before the one at x 101 in the cube's order, and the sort keeps the
    // order of equal keys, so the stable apple is first even though the volatile one is exactly
    // nearer.
    EXPECT_TRUE( Same( tie_first, found[ 1 ] ) ) << "met first (its chunk comes first in the cube)";
    EXPECT_TRUE( Same( tie_second, found[ 2 ] ) ) << "exactly nearer, but the same rounded key and met later";
    EXPECT_TRUE( Same( farther, found[ 3 ] ) );
}

// The owner has no CAP_PARENT_HOLD, so its reach is 2.0: the close apple 1 block away is
// reachable, the apple 4 blocks along z is not, and the remote apple two chunks along is not.
TEST_F( Vision, RelationCodesFollowReachAndEyeline ) {
    Chunk3d *chunk = Chunk( kCentre.cx, kCentre.cy, kCentre.cz );
    Chunk3d *far = Chunk( kCentre.cx + 2, kCentre.cy, kCentre.cz );
    const neid_t owner = At( chunk, NEID_LIST_VOLATILE, ENTITY_TYPE_HUMAN, 8.0f, 8.0f, 8.0f );
    const neid_t close = At( chunk, NEID_LIST_VOLATILE, kApple, 9.0f, 8.0f, 8.0f );
    const neid_t away = At( chunk, NEID_LIST_VOLATILE, kApple, 8.0f, 8.0f, 12.0f );
    const neid_t remote = At( far, NEID_LIST_VOLATILE, kApple, 8.0f, 8.0f, 8.0f );
    InteractiveSocket *socket = Centre( kCentre );
    Sorts unsorted( {} );
    struct Case {
        const char *name;
        filter_t filter;
        const neid_t *eyeline;
        std::vector<neid_t> expected;
    };
    // The eyeline argument names the entity treated as on the owner's eyeline, which changes its
    // relation code. The owner itself, at distance 0, is reachable; the last case keeps only code
    // 0x10000, so entities that are reachable or on the eyeline are dropped.
    const Case cases[] = {
        { "reachable: the owner itself and the close apple", Filter( FILTER_TYPE_REACHABLE ), nullptr,
          { owner, close } },
        { "reachable and on the eyeline (0x80000) still reachable", Filter( FILTER_TYPE_REACHABLE ), &close,
          { owner, close } },
        { "on the eyeline out of reach (0x20000) is not reachable", Filter( FILTER_TYPE_REACHABLE ), &away,
          { owner, close } },
        { "the eyeline code for the link-type test: 0x20000 and 0x80000",
          Filter( FILTER_TYPE_LINK_TYPE, false,
                  VISION_RELATION_SEEN_ON_EYELINE | VISION_RELATION_REACHABLE_ON_EYELINE ),
          &remote, { remote } },
        { "plain seen (0x10000): those out of reach, off the eyeline",
          Filter( FILTER_TYPE_LINK_TYPE, false, VISION_RELATION_SEEN ), &close, { away, remote } },
    };
    for ( const Case &c : cases ) {
        Filters filters( { c.filter } );
        TmpList list;
        // A maximum of 100 with no sort order keeps every entity; this chunk set has only four.
        ASSERT_EQ( SUCCESS, VMSensorVisionAllChunks( &owner, &list.a, &filters.a, &unsorted.a, 100, socket,
                                                     c.eyeline ) );
        const auto found = list.Neids();
        ASSERT_EQ( c.expected.size(), found.size() ) << c.name;
        for ( size_t i = 0; i < found.size(); i++ ) {
            EXPECT_TRUE( Same( c.expected[ i ], found[ i ] ) ) << c.name << " at " << i;
        }
    }
}

// --- The player's real sensor ----------------------------------------------------------

uint8_t Byte( const visible_entity_t *record, int32_t offset ) { return ( (const uint8_t *)record )[ offset ]; }

// Reads a field of the given type at a byte offset of the record, so the layout is checked by
// offset rather than through the struct's member names.
template <typename T>
T Field( const visible_entity_t *record, int32_t offset ) {
    T value;
    // memcpy reads the bytes whatever the field's alignment and without viewing the record through
    // another type.
    memcpy( &value, (const uint8_t *)record + offset, sizeof( T ) );
    return value;
}

TEST_F( Vision, RecordLayoutWithZeroPadding ) {
    Chunk3d *chunk = Chunk( kCentre.cx, kCentre.cy, kCentre.cz );
    const neid_t player = At( chunk, NEID_LIST_VOLATILE, ENTITY_TYPE_HUMAN, 8, 8, 8,
                              ENTITY_FLAG_SENSOR_VISION | ENTITY_FLAG_INTERACTIVE );
    const neid_t wolf = At( chunk, NEID_LIST_STABLE, ENTITY_TYPE_WOLF, 1.25f, 2.5f, 3.75f );
    entity_t *w = E( wolf );
    // Angle followed by an axis; the record keeps all four floats, from offset 12 to 24.
    const float orientation[ 4 ] = { 90.0f, 0.0f, 1.0f, 0.0f };
    memcpy( w->orientation, orientation, sizeof( orientation ) );
    w->head_tilt = -0.5f;
    for ( int32_t i = 0; i < ENTITY_WALK_STATE_VALUES; i++ ) {
        // walk_state[ i ] is 10 + i, so each walk value found in the record shows which index it
        // came from.
        w->walk_state[ i ] = 10.0f + (float)i;
    }
    w->model_variant = 0;
    w->icon_variant = 1;
    InteractiveSocket *socket = Centre( kCentre );
    socket->monster_neid = player;
    // Record chunk coordinates are relative to this chunk: 100 - 98 = 2, 30 - 29 = 1, 100 - 103 =
    // -3.
    socket->spawn_ucid = { 98, 29, 103, 0 };
    // Dirty storage: a record that skipped its padding would show these bytes.
    visible_entity_t dirty;
    memset( &dirty, 0xAB, sizeof( dirty ) );
    MArray *list = &socket->vision.is_visible_entities;
    // Appending and then emptying fills the array's first slot with 0xAB bytes before the sensor
    // writes its records over it.
    ASSERT_EQ( SUCCESS, MArrayAppend( list, &dirty ) );
    MArrayEmpty( list );
    // true sends every entity of the chunk whatever it last moved; the player, in the volatile
    // list, comes first and the wolf, in the stable list, second.
    ASSERT_EQ( SUCCESS, ISSensorVisionOneChunk( list, chunk, socket, true ) );
    ASSERT_EQ( 2, list->nb_elements );
    const visible_entity_t *r = &MARRAY_AT( list, visible_entity_t, 1 );
    EXPECT_EQ( 1.25f, Field<float>( r, 0 ) );
    EXPECT_EQ( 2.5f, Field<float>( r, 4 ) );
    EXPECT_EQ( 3.75f, Field<float>( r, 8 ) );
    EXPECT_EQ( 90.0f, Field<float>( r, 12 ) );
    EXPECT_EQ( 1.0f, Field<float>( r, 20 ) );
    EXPECT_EQ( -0.5f, Field<float>( r, 28 ) );
    // Only walk values 1 to 6 are stored, six floats from offset 32 to 52.
    EXPECT_EQ( 11.0f, Field<float>( r, 32 ) ) << "the pose starts at the second walk value";
    EXPECT_EQ( 16.0f, Field<float>( r, 52 ) ) << "and ends at the seventh";
    EXPECT_EQ( ENTITY_TYPE_WOLF, Field<int32_t>( r, 56 ) );
    EXPECT_EQ( 0, Field<int32_t>( r, 60 ) );
    EXPECT_EQ( 1, Field<int32_t>( r, 64 ) ) << "stable list";
    EXPECT_EQ( 2, Field<int16_t>( r, 68 ) ) << "cx 100 less the reference 98";
    EXPECT_EQ( 1, Field<int16_t>( r, 70 ) );
    EXPECT_EQ( -3, Field<int16_t>( r, 72 ) );
    EXPECT_EQ( 0, Field<int16_t>( r, 74 ) ) << "level 0";
    EXPECT_EQ( 0, Field<int32_t>( r, 76 ) ) << "first of the stable list";
    // Offsets 80 and 84 each hold a one-byte field followed by three padding bytes, checked below,
    // and the int32 at 88 carries the value 1.
    EXPECT_EQ( 1, Byte( r, 80 ) );
    EXPECT_EQ( 0, Byte( r, 84 ) ) << "not the player's";
    EXPECT_EQ( 1, Field<int32_t>( r, 88 ) );
    // Both records, the player's and the wolf's, must have zero in every padding byte despite the
    // 0xAB left in storage.
    for ( const int32_t offset : { 81, 82, 83, 85, 86, 87 } ) {
        EXPECT_EQ( 0, Byte( r, offset ) ) << "padding byte " << offset;
        EXPECT_EQ( 0, Byte( &MARRAY_AT( list, visible_entity_t, 0 ), offset ) ) << "padding byte " << offset;
    }
    EXPECT_EQ( 1, Byte( &MARRAY_AT( list, visible_entity_t, 0 ), 84 ) ) << "the player's own entity";
    // The player's own record sits at index 0 of the list, and both entities are counted.
    EXPECT_EQ( 0, socket->vision.visible_entities_self_idx );
    EXPECT_EQ( 2, socket->vision.nb_visible_entities );
}

TEST_F( Vision, ClosedContainersHideWhatTheyHold ) {
    Chunk3d *chunk = Chunk( kCentre.cx, kCentre.cy, kCentre.cz );
    const neid_t stranger = At( chunk, NEID_LIST_VOLATILE, ENTITY_TYPE_HUMAN, 3, 8, 8 );
    const neid_t player = At( chunk, NEID_LIST_VOLATILE, ENTITY_TYPE_HUMAN, 8, 8, 8,
                              ENTITY_FLAG_SENSOR_VISION | ENTITY_FLAG_INTERACTIVE );
    const neid_t bag = At( chunk, NEID_LIST_VOLATILE, kBackpack, 8, 8, 8 );
    const neid_t box = At( chunk, NEID_LIST_VOLATILE, kBox, 8, 8, 8 );
    const neid_t loose = At( chunk, NEID_LIST_STABLE, kApple, 5, 8, 8 );
    const neid_t elsewhere = At( chunk, NEID_LIST_STABLE, kApple, 5, 8, 8 );
    InteractiveSocket *socket = Centre( kCentre );
    socket->monster_neid = player;
    SimulationContext sim;
    // The player holds the bag, and the bag contains the box, so the box is inside a closed
    // container carried by the player.
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &sim, &player, &bag, LINK_HOLD, 1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &sim, &bag, &box, LINK_CONTAIN, -1 ) );
    // Marked as in an interactive entity's inventory, but the stranger's.
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &sim, &stranger, &elsewhere, LINK_HOLD, 1 ) );
    // The flag alone does not make the record's byte 1: the apple is held by the stranger, not by
    // the socket's player.
    E( elsewhere )->flags |= ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE;
    MArray *list = &socket->vision.is_visible_entities;
    ASSERT_EQ( SUCCESS, ISSensorVisionOneChunk( list, chunk, socket, true ) );
    // Records are keyed by (list, entity index), so the expected map can be written without
    // relying on the order of the records.
    std::map<std::pair<int, int>, int> self_byte;  // (list, index) -> byte 84
    for ( int32_t i = 0; i < list->nb_elements; i++ ) {
        const visible_entity_t *r = &MARRAY_AT( list, visible_entity_t, i );
        // Byte 84 is 1 for the player's own entity and for what the player holds directly.
        self_byte[ { r->list, r->entity_idx } ] = r->self_or_inventory;
    }
    // The stranger, player, bag and box are volatile entities 0 to 3 and the two apples stable
    // entities 0 and 1; the box is not among the records.
    const std::map<std::pair<int, int>, int> expected = {
        { { 0, stranger.entity_idx }, 0 }, { { 0, player.entity_idx }, 1 }, { { 0, bag.entity_idx }, 1 },
        { { 1, loose.entity_idx }, 0 },    { { 1, elsewhere.entity_idx }, 0 },
    };
    EXPECT_EQ( expected, self_byte ) << "the box in the held bag is not sent; the held bag is, with byte 1";
    EXPECT_EQ( 6, socket->vision.nb_visible_entities ) << "the hidden box is still counted";
    // The stranger's record comes first, so the player's own record is at index 1.
    EXPECT_EQ( 1, socket->vision.visible_entities_self_idx );
    // Links are broken child to parent, container first, so none outlives the test's entities.
    EntityChildLinkBreakAllOfType( &bag, LINK_CONTAIN );
    EntityChildLinkBreakAllOfType( &player, LINK_HOLD );
    EntityChildLinkBreakAllOfType( &stranger, LINK_HOLD );
}

TEST_F( Vision, OnlyChangedEntitiesUnlessSentWhole ) {
    Chunk3d *chunk = Chunk( kCentre.cx, kCentre.cy, kCentre.cz );
    const neid_t player = At( chunk, NEID_LIST_VOLATILE, ENTITY_TYPE_HUMAN, 8, 8, 8, ENTITY_FLAG_SENSOR_VISION );
    const neid_t old = At( chunk, NEID_LIST_VOLATILE, kApple, 1, 8, 8 );
    const neid_t at_send = At( chunk, NEID_LIST_VOLATILE, kApple, 2, 8, 8 );
    const neid_t after = At( chunk, NEID_LIST_STABLE, kApple, 3, 8, 8 );
    const neid_t wrapped = At( chunk, NEID_LIST_STABLE, kApple, 4, 8, 8 );
    // Only ticks strictly greater than the last sent tick of 10 are sent: 3, 9 and 10 are not, 11
    // is.
    E( player )->last_move_tick = 3;
    E( old )->last_move_tick = 9;
    E( at_send )->last_move_tick = 10;
    E( after )->last_move_tick = 11;
    E( wrapped )->last_move_tick = -1;  // compared unsigned: the largest tick
    InteractiveSocket *socket = Centre( kCentre );
    socket->monster_neid = player;
    // A non-zero last sent tick makes this a partial send; a tick of 0 would send everything.
    socket->vision.vision_last_sent_tick = 10;
    MArray *list = &socket->vision.is_visible_entities;
    // false sends only entities that moved since the last send, yet all five entities are still
    // counted.
    ASSERT_EQ( SUCCESS, ISSensorVisionOneChunk( list, chunk, socket, false ) );
    std::set<std::pair<int, int>> sent;
    for ( int32_t i = 0; i < list->nb_elements; i++ ) {
        const visible_entity_t *r = &MARRAY_AT( list, visible_entity_t, i );
        sent.insert( { r->list, r->entity_idx } );
    }
    const std::set<std::pair<int, int>> expected = { { 1, after.entity_idx }, { 1, wrapped.entity_idx } };
    EXPECT_EQ( expected, sent ) << "only ticks strictly after the last send";
    EXPECT_EQ( 5, socket->vision.nb_visible_entities );
    // The player last moved at tick 3, so its record was not sent and no self index is set.
    EXPECT_EQ( -1, socket->vision.visible_entities_self_idx ) << "the player did not move";
}

TEST_F( Vision, ANewPlayerWithoutALastCentreSeesEverything ) {
    Chunk3d *chunk = Chunk( kCentre.cx, kCentre.cy, kCentre.cz );
    Chunk3d *east = Chunk( kCentre.cx + 1, kCentre.cy, kCentre.cz );
    const neid_t player = At( chunk, NEID_LIST_VOLATILE, ENTITY_TYPE_HUMAN, 8, 8, 8, ENTITY_FLAG_SENSOR_VISION );
    At( east, NEID_LIST_STABLE, kApple, 1, 8, 8 );
    InteractiveSocket *socket = Centre( kCentre );
    socket->monster_neid = player;
    socket_vision_t *vision = &socket->vision;
    // A negative x in the last sent centre means no cube has been sent to this socket yet.
    ASSERT_FALSE( vision->vision_last_sent_ucid.cx >= 0 ) << "a new socket has no last centre";
    ASSERT_EQ( 0, vision->vision_last_sent_tick );
    // With nothing sent, no chunk can leave the view, so the removed list stays empty.
    ASSERT_EQ( SUCCESS, InteractiveSocketRealSensorClearOldChunks( socket ) );
    EXPECT_EQ( 0, vision->removed_chunks.nb_elements ) << "nothing sent, nothing to drop";
    // The last sent tick of 0 counts as nothing sent, so even a partial send gives both entities,
    // the player and the apple in the east chunk.
    ASSERT_EQ( SUCCESS, ISSensorVisionAndHearingAllChunks( &vision->is_visible_entities, socket, false ) );
    EXPECT_EQ( 2, vision->is_visible_entities.nb_elements );
    // Stands in for the send that follows the sensor step, recording tick 7 and the current
    // centre.
    VisionTaken( socket, 7 );
    EXPECT_TRUE( UcidIsEqual( &kCentre, &vision->vision_last_sent_ucid ) );
    EXPECT_EQ( 7, vision->vision_last_sent_tick );
    EXPECT_EQ( -1, vision->visible_entities_self_idx );
}

TEST_F( Vision, TheTargetAndWhetherItIsWithinReach ) {
    Chunk3d *chunk = Chunk( kCentre.cx, kCentre.cy, kCentre.cz );
    const neid_t player = At( chunk, NEID_LIST_VOLATILE, ENTITY_TYPE_HUMAN, 8, 8, 8 );
    const neid_t near = At( chunk, NEID_LIST_STABLE, kApple, 9.5f, 8, 8 );
    const neid_t beyond = At( chunk, NEID_LIST_VOLATILE, kApple, 8, 8, 10.5f );
    InteractiveSocket *socket = Centre( kCentre );
    socket->monster_neid = player;
    // The apple 1.5 blocks away becomes the target, with its index, its list (1 for stable) and
    // its chunk id.
    ISSensorVisionSetTarget( socket, &player, &near );
    EXPECT_EQ( near.entity_idx, socket->vision.target.entity_idx );
    EXPECT_EQ( 1, socket->vision.target.list );
    EXPECT_TRUE( UcidIsEqual( &kCentre, &socket->vision.target.ucid ) );
    EXPECT_EQ( 1, socket->vision.target_in_reach );
    // 2.5 blocks, beyond the plain reach of 2.0: still the target, but out of reach.
    ISSensorVisionSetTarget( socket, &player, &beyond );
    EXPECT_EQ( beyond.entity_idx, socket->vision.target.entity_idx );
    EXPECT_EQ( 0, socket->vision.target.list );
    EXPECT_EQ( 0, socket->vision.target_in_reach ) << "2.5 blocks: beyond 2.0";
    // A neid with a null chunk and index -1 clears the target and its reach flag.
    const neid_t none = { nullptr, -1, 0 };
    ISSensorVisionSetTarget( socket, &player, &none );
    EXPECT_EQ( -1, socket->vision.target.entity_idx );
    EXPECT_EQ( 0, socket->vision.target_in_reach );
}

// A player looking along -z from half a block above its position, at a human
// standing 1.5 blocks in front; an apple behind the player.
class VisionEyeline : public Vision {
  protected:
    // The orientation is angle 0 about the y axis; with it the player looks towards -z, where the
    // target stands at z = 6.5, 1.5 blocks away.
    void Build() {
        chunk_ = Chunk( kCentre.cx, kCentre.cy, kCentre.cz );
        player_ = At( chunk_, NEID_LIST_VOLATILE, ENTITY_TYPE_HUMAN, 8.0f, 8.0f, 8.0f, ENTITY_FLAG_SENSOR_VISION );
        const float eye[ 3 ] = { 0.0f, 0.5f, 0.0f };
        const float facing[ 4 ] = { 0.0f, 0.0f, 1.0f, 0.0f };
        memcpy( E( player_ )->eye, eye, sizeof( eye ) );
        memcpy( E( player_ )->orientation, facing, sizeof( facing ) );
        // Standing, as a player does: the interface describes what its hands
        // would do from there.
        E( player_ )->body_position = BODY_POSITION_UPRIGHT;
        // The target stands in the stable list with the player's orientation.
        target_ = At( chunk_, NEID_LIST_STABLE, ENTITY_TYPE_HUMAN, 8.0f, 8.0f, 6.5f );
        memcpy( E( target_ )->orientation, facing, sizeof( facing ) );
        // Made of meat, as a human is: the player's glimpse line tells what
        // a body without life in front of it is made of.
        E( target_ )->matters.matter1.matter_id = MATTER_MEAT;
        // Three blocks behind the player along +z, so it is not on the eyeline while the player
        // faces -z.
        behind_ = At( chunk_, NEID_LIST_STABLE, kApple, 8.0f, 8.0f, 11.0f );
        socket_ = Centre( kCentre );
        socket_->monster_neid = player_;
        // Records' chunk coordinates are taken relative to kCentre, so chunks are given as offsets
        // from it.
        socket_->spawn_ucid = kCentre;
        socket_->vision.vision_last_sent_ucid = kCentre;
        // The simulation context of the player's chunk.
        for ( int32_t n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
            const auto found =
                chunks_.find( { kCentre.cx + n % 3 - 1, kCentre.cy + n / 3 % 3 - 1, kCentre.cz + n / 9 - 1 } );
            sim_.neighbourhood[ n ] = found == chunks_.end() ? nullptr : found->second;
        }
        sim_.center = chunk_;
    }

    Chunk3d *chunk_ = nullptr;
    neid_t player_ = { nullptr, -1, 0 };
    neid_t target_ = { nullptr, -1, 0 };
    neid_t behind_ = { nullptr, -1, 0 };
    InteractiveSocket *socket_ = nullptr;
    SimulationContext sim_;
};

TEST_F( VisionEyeline, TheRealSensorKeepsTheTargetAndSendsTheCube ) {
    Build();
    socket_vision_t *vision = &socket_->vision;
    // The last sent tick is still 0, so the whole cube is sent: the player first (volatile list),
    // then the target and the apple behind.
    ASSERT_EQ( SUCCESS, RealSensorVisionAndHearing( socket_, &player_, &sim_, false ) );
    EXPECT_TRUE( Same( target_, socket_->eyeline.hits[ EYELINE_SLOT_ANY ].neid ) ) << "the interface got the eyeline";
    EXPECT_EQ( target_.entity_idx, vision->target.entity_idx );
    EXPECT_EQ( 1, vision->target.list );
    EXPECT_TRUE( UcidIsEqual( &kCentre, &vision->target.ucid ) );
    EXPECT_EQ( 1, vision->target_in_reach ) << "1.5 blocks: within 2.0";
    EXPECT_EQ( 3, vision->is_visible_entities.nb_elements ) << "nothing sent yet: every entity";
    EXPECT_EQ( 0, vision->visible_entities_self_idx );

    // Farther off: still the target, no longer within reach.
    E( target_ )->position[ 2 ] = 5.5f;
    VisionTaken( socket_, 20 );
    ASSERT_EQ( SUCCESS, RealSensorVisionAndHearing( socket_, &player_, &sim_, false ) );
    EXPECT_EQ( target_.entity_idx, vision->target.entity_idx );
    EXPECT_EQ( 0, vision->target_in_reach ) << "2.5 blocks";
    EXPECT_EQ( 0, vision->is_visible_entities.nb_elements ) << "nothing moved since tick 20";
    EXPECT_EQ( 3, vision->nb_visible_entities );

    // Turned around: the apple behind is too small to stop the ray at its
    // height, so nothing is pointed at.
    const float turned[ 4 ] = { 180.0f, 0.0f, 1.0f, 0.0f };
    memcpy( E( player_ )->orientation, turned, sizeof( turned ) );
    // Lowering the apple 6 blocks below the player's feet puts it under the ray from the eye, so
    // the eyeline finds nothing.
    E( behind_ )->position[ 1 ] = 2.0f;
    VisionTaken( socket_, 20 );
    ASSERT_EQ( SUCCESS, RealSensorVisionAndHearing( socket_, &player_, &sim_, false ) );
    EXPECT_EQ( -1, vision->target.entity_idx );
    EXPECT_EQ( 0, vision->target_in_reach );
}

TEST_F( VisionEyeline, ListVisibleMarksTheEntityInFront ) {
    Build();
    struct Case {
        const char *name;
        std::vector<filter_t> filters;
        int32_t sorts;  // ascending distance orders
        int32_t maximum;
        Chunk3d *thread_centre;
        std::vector<neid_t> expected;
    };
    // A maximum of -5 with one order keeps only the nearest apart from the player: the target, 1.5
    // away, before the apple 3 away. Unsorted, a negative maximum keeps all three and 2 keeps the
    // first two, in list order.
    const Case cases[] = {
        { "in front and within reach: 0x80000",
          { Filter( FILTER_TYPE_LINK_TYPE, false, VISION_RELATION_REACHABLE_ON_EYELINE ) }, 0, 0, chunk_,
          { target_ } },
        { "the neighbourhood gathered from the contexts when the step simulates another chunk",
          { Filter( FILTER_TYPE_LINK_TYPE, false, VISION_RELATION_REACHABLE_ON_EYELINE ) }, 0, 0, nullptr,
          { target_ } },
        { "a negative maximum with a sort order: the nearest one", { Filter( FILTER_TYPE_SELF, true ) }, 1, -5,
          chunk_, { target_ } },
        { "a negative maximum unsorted: all of them", {}, 0, -1, chunk_, { player_, target_, behind_ } },
        { "a maximum of 2 unsorted", {}, 0, 2, chunk_, { player_, target_ } },
    };
    for ( const Case &c : cases ) {
        MArray filters;
        MArrayCreate( &filters, sizeof( filter_t ), nullptr );
        for ( const filter_t &f : c.filters ) {
            MArrayAppend( &filters, &f );
        }
        Sorts none( {} );
        Sorts one( { 0 } );
        TmpList list;
        // A null centre makes the call gather the neighbourhood from the contexts instead of from
        // sim_, and it must still find the target on the eyeline.
        sim_.center = c.thread_centre;
        ASSERT_EQ( SUCCESS, ListVisibleFilterAndSort( &player_, &list.a, &filters, c.sorts ? &one.a : &none.a,
                                                      c.maximum, &sim_, socket_ ) )
            << c.name;
        const auto found = list.Neids();
        ASSERT_EQ( c.expected.size(), found.size() ) << c.name;
        for ( size_t i = 0; i < found.size(); i++ ) {
            EXPECT_TRUE( Same( c.expected[ i ], found[ i ] ) ) << c.name << " at " << i;
        }
        MArrayDestroy( &filters );
    }
}

// The world's own pass: the player's senses run in it, and what they gathered
// is taken at the end of the pass as a send would.
class VisionInTheWorld : public TestWorld {};

TEST_F( VisionInTheWorld, EachPassSeesWhatThePlayerPointsAt ) {
    // AddPlayer adds the socket's player, and one pass of the world runs its sensors and then
    // takes what they gathered.
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
    socket_vision_t *vision = &socket->vision;
    // After a pass, the last sent tick and centre match the world's tick and the player's chunk,
    // and the lists are already emptied.
    EXPECT_EQ( world()->tick, vision->vision_last_sent_tick );
    EXPECT_TRUE( UcidIsEqual( &socket->monster_neid.chunk->ucid, &vision->vision_last_sent_ucid ) );
    EXPECT_EQ( 0, vision->is_visible_entities.nb_elements ) << "taken by the end of the pass";
    EXPECT_EQ( -1, vision->visible_entities_self_idx );
    EXPECT_EQ( 0, vision->removed_chunks.nb_elements );

    // A body 1.5 blocks along the player's line of sight, a little below it.
    const neid_t player = socket->monster_neid;
    vec3_t eye, direction;
    // The body is placed 1.5 blocks along the eye direction and 0.4 lower, close enough to be
    // within the 2.0 reach.
    EntityGetEyeline( NeidToEcCore( &player ), &eye, &direction );
    const float at[ 3 ] = { eye.x + 1.5f * direction.x, eye.y + 1.5f * direction.y - 0.4f,
                            eye.z + 1.5f * direction.z };
    for ( float v : at ) {
        ASSERT_TRUE( v >= 0.0f && v < 16.0f ) << "the spawn keeps the body in the player's chunk";
    }
    // Made as the game makes a body: a pool slot keeps what the entity freed
    // there last left in it (its variant, its flags), and which entity that
    // was depends on what the saver and the generation freed meanwhile.
    const float still[ 3 ] = { 0.0f, 0.0f, 0.0f };
    neid_t body = { nullptr, -1, 0 };
    int32_t spawned = SPAWN_RESULT_FAILED;
    // The body is added with the player's orientation and no velocity, and the chunk reports
    // whether the spawn succeeded.
    ASSERT_EQ( SUCCESS, ChunkAddEntity( true, true, ENTITY_TYPE_HUMAN, 0, player.chunk, at,
                                        NeidToEcCore( &player )->orientation, still, &body, &spawned ) );
    ASSERT_EQ( SPAWN_RESULT_OK, spawned );
    // The body's index is kept so that the next pass's target can be compared with it.
    const int32_t index = body.entity_idx;
    ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
    // The next pass's sensor must take the body as the target, in the stable list and within
    // reach.
    EXPECT_EQ( index, vision->target.entity_idx ) << "the pass's sensor found it on the eyeline";
    EXPECT_EQ( 1, vision->target.list );
    EXPECT_EQ( 1, vision->target_in_reach );
}

// The whole cube around kCentre plus the slab beyond its +x face, one apple
// per chunk, each last moved at tick 5; a sound handle in a chunk entering
// the view and in one already seen.
class VisionCube : public Vision {
  protected:
    void Build() {
        // x from -3 to 4 and y, z from -3 to 3 give 8 x 7 x 7 = 392 chunks, one volatile apple
        // each, all last moved at tick 5 so a partial send after tick 10 skips them.
        for ( int z = -3; z <= 3; z++ ) {
            for ( int y = -3; y <= 3; y++ ) {
                for ( int x = -3; x <= 4; x++ ) {
                    Chunk3d *c = Chunk( kCentre.cx + x, kCentre.cy + y, kCentre.cz + z );
                    ASSERT_NE( nullptr, c );
                    E( At( c, NEID_LIST_VOLATILE, kApple, 4, 4, 4 ) )->last_move_tick = 5;
                }
            }
        }
        // x + 4 lies in the cube around kCentre.cx + 1 but outside the one around kCentre, so this
        // chunk enters the view when the context moves.
        entering_ = Chunk( kCentre.cx + 4, kCentre.cy + 1, kCentre.cz - 2 );
        seen_ = Chunk( kCentre.cx, kCentre.cy, kCentre.cz );
        // The player walked one chunk towards +x.
        player_ = At( Chunk( kCentre.cx + 1, kCentre.cy, kCentre.cz ), NEID_LIST_STABLE, ENTITY_TYPE_HUMAN, 1, 8, 8,
                      ENTITY_FLAG_SENSOR_VISION );
        E( player_ )->last_move_tick = 5;
    }

    // Adds a looping sound, then clears the chunk's notifications so that any notification found
    // later comes from the sensor re-posting it.
    void AddSound( Chunk3d *chunk ) {
        sound_handle_t sound = {};
        sound.snd = 1;
        sound.loop = 1;
        const float position[ 3 ] = { 1, 2, 3 };
        int32_t id = -1;
        ASSERT_EQ( SUCCESS, ChunkAddSoundEvent2( chunk, &sound, position, -1, 0, -1, &id ) );
        MArrayEmpty( &chunk->sound_notifications );
        chunk->sound_notification_count = 0;
    }

    Chunk3d *entering_ = nullptr;
    Chunk3d *seen_ = nullptr;
    neid_t player_ = { nullptr, -1, 0 };
};

TEST_F( VisionCube, OneChunkTowardsPlusX ) {
    Build();
    ASSERT_FALSE( HasFatalFailure() );
    InteractiveSocket *socket = Centre( kCentre );
    socket->monster_neid = player_;
    // Record and removed-chunk coordinates are taken relative to this chunk.
    socket->spawn_ucid = { 90, 20, 95, 0 };
    socket_vision_t *vision = &socket->vision;
    vision->vision_last_sent_ucid = kCentre;
    vision->vision_last_sent_tick = 10;

    // Before the context moves: the old cube's i = 1 slab leaves the view.
    ASSERT_EQ( SUCCESS, InteractiveSocketRealSensorClearOldChunks( socket ) );
    // The old cube's i = 1 slab is the 7 x 7 = 49 chunks at x = 97; relative to the reference
    // chunk that is 97 - 90 = 7.
    ASSERT_EQ( 49, vision->removed_chunks.nb_elements );
    std::set<std::pair<int, int>> yz;
    for ( int32_t n = 0; n < 49; n++ ) {
        const ucid_t u = MARRAY_AT( &vision->removed_chunks, ucid_t, n );
        EXPECT_EQ( 100 - 3 - 90, u.cx ) << "x of the old i = 1, relative to the reference chunk";
        EXPECT_EQ( 0, u.m );
        yz.insert( { u.cy, u.cz } );
    }
    EXPECT_EQ( 49u, yz.size() );
    // The smallest (y, z) pair in the removed slab is (27 - 20, 97 - 95) = (7, 2).
    EXPECT_EQ( std::make_pair( 30 - 3 - 20, 100 - 3 - 95 ), *yz.begin() );
    MArrayEmpty( &vision->removed_chunks );

    // The context follows the player.
    const ucid_t moved = { (int16_t)( kCentre.cx + 1 ), kCentre.cy, kCentre.cz, 0 };
    // The context now centres on x = 101, so x = 98 to 104 is visible and 104 is the new i = 7
    // slab.
    socket = Centre( moved );
    AddSound( entering_ );
    AddSound( seen_ );
    MArray *list = &vision->is_visible_entities;
    // Apples last moved at tick 5 and the last send was at tick 10, so only chunks that entered
    // the view are sent in full: 49 apples at x = 104, which is 14 relative to the reference
    // chunk.
    ASSERT_EQ( SUCCESS, ISSensorVisionAndHearingAllChunks( list, socket, false ) );
    // Every visible entity is counted even when not sent: 343 apples and the player.
    EXPECT_EQ( 343 + 1, vision->nb_visible_entities ) << "every entity of the cube is counted";
    ASSERT_EQ( 49, list->nb_elements ) << "only the chunks with i = 7 are sent in full";
    for ( int32_t n = 0; n < list->nb_elements; n++ ) {
        EXPECT_EQ( 100 + 4 - 90, MARRAY_AT( list, visible_entity_t, n ).cx );
    }
    EXPECT_EQ( -1, vision->visible_entities_self_idx );
    EXPECT_EQ( 1, entering_->sound_notification_count ) << "the sounds of a chunk entering the view are re-posted";
    EXPECT_EQ( SOUND_NOTIFICATION_NEW_SIZE, entering_->sound_notifications.nb_elements );
    EXPECT_EQ( 0, seen_->sound_notification_count ) << "a chunk already in view keeps its sounds";

    // What the sender does, then a reset: everything again, the player's own included.
    VisionTaken( socket, 12 );
    EXPECT_EQ( 0, list->nb_elements );
    EXPECT_EQ( 0, vision->nb_visible_entities );
    EXPECT_EQ( 12, vision->vision_last_sent_tick );
    EXPECT_TRUE( UcidIsEqual( &moved, &vision->vision_last_sent_ucid ) );
    ASSERT_EQ( SUCCESS, ISSensorVisionAndHearingAllChunks( list, socket, true ) );
    EXPECT_EQ( 344, list->nb_elements );
    ASSERT_GE( vision->visible_entities_self_idx, 0 );
    const visible_entity_t *self = &MARRAY_AT( list, visible_entity_t, vision->visible_entities_self_idx );
    EXPECT_EQ( player_.entity_idx, self->entity_idx );
    EXPECT_EQ( 1, self->list );
    EXPECT_EQ( 1, self->self_or_inventory );
    EXPECT_EQ( 1, seen_->sound_notification_count ) << "a reset re-posts every chunk's sounds";

    // Nothing sent yet counts as a reset too.
    VisionTaken( socket, 0 );
    ASSERT_EQ( SUCCESS, ISSensorVisionAndHearingAllChunks( list, socket, false ) );
    EXPECT_EQ( 344, list->nb_elements );
    VisionTaken( socket, 12 );

    // A vision reset lists every chunk of the cube to drop.
    ASSERT_EQ( SUCCESS, InteractiveSocketRealSensorClearAllChunks( socket ) );
    EXPECT_EQ( 343, vision->removed_chunks.nb_elements );
    MArrayEmpty( &vision->removed_chunks );
    // Without ENTITY_FLAG_SENSOR_VISION the reset lists no chunk to drop.
    E( player_ )->flags &= ~ENTITY_FLAG_SENSOR_VISION;
    ASSERT_EQ( SUCCESS, InteractiveSocketRealSensorClearAllChunks( socket ) );
    EXPECT_EQ( 0, vision->removed_chunks.nb_elements ) << "a body without senses sees nothing to drop";
}

TEST_F( VisionCube, MovesTowardsMinusYAndPlusZ ) {
    Build();
    ASSERT_FALSE( HasFatalFailure() );
    // Last sent two chunks higher and one chunk further along -z than now.
    const ucid_t before = { (int16_t)( kCentre.cx + 1 ), (int16_t)( kCentre.cy + 2 ), (int16_t)( kCentre.cz - 1 ), 0 };
    // The cube moves from y 32 and z 99 to y 30 and z 100: y 27 and 28 and z 103 come into view.
    const ucid_t now = { (int16_t)( kCentre.cx + 1 ), kCentre.cy, kCentre.cz, 0 };
    InteractiveSocket *socket = Centre( now );
    socket->monster_neid = player_;
    // With kCentre as reference, the new chunks have y offsets -3 and -2 and a z offset of 3.
    socket->spawn_ucid = kCentre;
    socket->vision.vision_last_sent_ucid = before;
    socket->vision.vision_last_sent_tick = 10;
    MArray *list = &socket->vision.is_visible_entities;
    // Apples last moved at tick 5 and the player too, so only the apples of entering chunks are
    // sent.
    ASSERT_EQ( SUCCESS, ISSensorVisionAndHearingAllChunks( list, socket, false ) );
    // New: j <= 2 (two slabs below) or k = 7 (one slab ahead): 2 x 49 + 49 - 2 x 7 = 133.
    EXPECT_EQ( 133, list->nb_elements );
    for ( int32_t n = 0; n < list->nb_elements; n++ ) {
        const visible_entity_t *r = &MARRAY_AT( list, visible_entity_t, n );
        EXPECT_TRUE( r->cy <= -2 || r->cz == 3 ) << "record " << n;
    }
}

}  // namespace
