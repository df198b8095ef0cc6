// Collision: calls per second of EnvelopeConvexCollision for two turned
// boxes (about half of the pairs overlapping, each overlap with its push-out),
// beside the textbook test of two boxes on the same pairs: the 15 axes (3 + 3
// face normals, 9 edge cross products) each projected without pruning, the
// least depth giving the push.
//
// Each iteration times both sides on the same 1024 pairs, one after the
// other, with the same clock; the counters are medians over the iterations:
// calls_per_second (ours), anchor_calls_per_second and ratio_to_anchor =
// ours / anchor's.
//
// Block pieces: bodies standing on or against blocks (16 turns about y of a
// 0.6 x 1.8 x 0.6 body, the plain cube and seven other forms of the
// catalogue, offsets around the top of the block), each ask answered by
// EnvelopeConvexCollisionKept, whose plans for these few pairs of shapes stay
// kept as they do for bodies at rest. Its anchor is the full test
// (EnvelopeConvexCollision without a push) on the same asks; the answers
// must be the same, or the run is reported as an error.
//
// ComplexCollision2PressedAgainstAWall and ...Turning: walkers pressed at
// slants against a wall, against the same walk on open ground (below).
//
// ComplexCollision2: a box falling onto flat terrain among 50 crates spread
// over the neighbourhood (256 starting points, a quarter of them landing this
// step), terrain and entities evaluated. Its anchor answers the same
// question without the culling: the box at its target tested with the
// 15-axis test against every one of the 50 crates and against every solid
// cell under its bounds as a unit cube.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_support.h"
#include "cs_cube_manipulation.h"
#include "cs_envelope.h"
#include "cs_process.h"
#include "cs_terrain.h"
#include "s_entity.h"
#include "s_entity_server_model.h"
#include "s_main.h"
#include "s_world_generation.h"
#include "cs_error.h"
#include "cs_threads.h"
#include "s_sim_collision.h"

namespace {

// The three rate counters of a benchmark that times ours and the anchor on
// the same calls, each from the median of its iterations.
void CountRatesAgainstAnchor( benchmark::State &state, double calls, const std::vector<double> &ours,
                              const std::vector<double> &theirs ) {
    const double our_rate = calls / Median( ours );
    const double their_rate = calls / Median( theirs );
    state.counters[ "calls_per_second" ] = our_rate;
    state.counters[ "anchor_calls_per_second" ] = their_rate;
    state.counters[ "ratio_to_anchor" ] = our_rate / their_rate;
}

struct Pair {
    envelope_t a;
    envelope_t b;
    vec3_t offset;
};

std::vector<Pair> MakePairs() {
    std::mt19937 random( 7 );
    std::uniform_real_distribution<float> unit( -1.0f, 1.0f );
    std::vector<Pair> pairs( 1024 );
    for ( Pair &pair : pairs ) {
        auto turn = [ & ]() {
            float x = unit( random ), y = unit( random ) + 2.0f, z = unit( random );
            float length = std::sqrt( x * x + y * y + z * z );
            return angle_axis_t{ 180.0f * unit( random ), { x / length, y / length, z / length } };
        };
        const bounds_t body = { -0.3f, 0.0f, -0.3f, 0.3f, 1.7f, 0.3f };
        const bounds_t crate = { -0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f };
        angle_axis_t ta = turn();
        angle_axis_t tb = turn();
        bounds_and_angle_axis_to_envelope( &body, &ta, &pair.a );
        bounds_and_angle_axis_to_envelope( &crate, &tb, &pair.b );
        pair.offset = { 1.1f * unit( random ), 1.4f * unit( random ), 1.1f * unit( random ) };
    }
    return pairs;
}

// The anchor: two boxes, 15 axes, no pruning, no early exit order tricks
// beyond stopping at the first gap.
bool BoxSat15( const envelope_t &a, const vec3_t &offset, const envelope_t &b, vec3_t *push ) {
    vec3_t axes[ 15 ];
    int n = 0;
    vec3_t ea[ 3 ], eb[ 3 ];
    static const int other[ 3 ] = { 1, 2, 4 };
    for ( int k = 0; k < 3; k++ ) {
        ea[ k ] = { a.vertices[ other[ k ] ].x - a.vertices[ 0 ].x, a.vertices[ other[ k ] ].y - a.vertices[ 0 ].y,
                    a.vertices[ other[ k ] ].z - a.vertices[ 0 ].z };
        eb[ k ] = { b.vertices[ other[ k ] ].x - b.vertices[ 0 ].x, b.vertices[ other[ k ] ].y - b.vertices[ 0 ].y,
                    b.vertices[ other[ k ] ].z - b.vertices[ 0 ].z };
        axes[ n++ ] = ea[ k ];
        axes[ n++ ] = eb[ k ];
    }
    for ( int i = 0; i < 3; i++ ) {
        for ( int j = 0; j < 3; j++ ) {
            vec3_t c = { ea[ i ].y * eb[ j ].z - ea[ i ].z * eb[ j ].y, ea[ i ].z * eb[ j ].x - ea[ i ].x * eb[ j ].z,
                         ea[ i ].x * eb[ j ].y - ea[ i ].y * eb[ j ].x };
            float length = std::sqrt( c.x * c.x + c.y * c.y + c.z * c.z );
            if ( length > 1e-4f ) {
                axes[ n++ ] = c;
            }
        }
    }
    float least = 1e30f;
    vec3_t least_axis = { 0, 0, 0 };
    for ( int k = 0; k < n; k++ ) {
        const vec3_t u = axes[ k ];
        const float inverse = 1.0f / std::sqrt( u.x * u.x + u.y * u.y + u.z * u.z );
        const vec3_t axis = { u.x * inverse, u.y * inverse, u.z * inverse };
        float lo_a = 1e30f, hi_a = -1e30f, lo_b = 1e30f, hi_b = -1e30f;
        for ( int i = 0; i < 8; i++ ) {
            float pa = ( a.vertices[ i ].x + offset.x ) * axis.x + ( a.vertices[ i ].y + offset.y ) * axis.y +
                       ( a.vertices[ i ].z + offset.z ) * axis.z;
            float pb = b.vertices[ i ].x * axis.x + b.vertices[ i ].y * axis.y + b.vertices[ i ].z * axis.z;
            lo_a = std::min( lo_a, pa );
            hi_a = std::max( hi_a, pa );
            lo_b = std::min( lo_b, pb );
            hi_b = std::max( hi_b, pb );
        }
        const float up = hi_b - lo_a;    // A out along +axis
        const float down = hi_a - lo_b;  // A out along -axis
        const float depth = std::min( up, down );
        if ( depth < 0.0001220703125f ) {
            return false;
        }
        if ( depth < least ) {
            least = depth;
            least_axis = up < down ? axis : vec3_t{ -axis.x, -axis.y, -axis.z };
        }
    }
    const float length = least + 0.000244140625f;
    *push = { least_axis.x * length, least_axis.y * length, least_axis.z * length };
    return true;
}

void BM_EnvelopeConvexCollision( benchmark::State &state ) {
    static const std::vector<Pair> pairs = MakePairs();
    std::vector<double> ours;
    std::vector<double> theirs;
    int64_t our_hits = 0;
    int64_t their_hits = 0;
    for ( auto _ : state ) {
        vec3_t sum = { 0, 0, 0 };
        auto start = std::chrono::steady_clock::now();
        for ( const Pair &pair : pairs ) {
            vec3_t push;
            if ( EnvelopeConvexCollision( &pair.a, &pair.offset, &pair.b, &push ) ) {
                our_hits++;
                sum.x += push.x;
            }
        }
        const double our_seconds = Seconds( start );
        start = std::chrono::steady_clock::now();
        for ( const Pair &pair : pairs ) {
            vec3_t push;
            if ( BoxSat15( pair.a, pair.offset, pair.b, &push ) ) {
                their_hits++;
                sum.y += push.x;
            }
        }
        const double their_seconds = Seconds( start );
        benchmark::DoNotOptimize( sum );
        state.SetIterationTime( our_seconds );
        ours.push_back( our_seconds );
        theirs.push_back( their_seconds );
    }
    const double calls = (double)pairs.size();
    CountRatesAgainstAnchor( state, calls, ours, theirs );
    state.counters[ "overlapping_share" ] = (double)our_hits / ( calls * (double)ours.size() );
    state.counters[ "anchor_overlapping_share" ] = (double)their_hits / ( calls * (double)theirs.size() );
}
BENCHMARK( BM_EnvelopeConvexCollision )->UseManualTime()->Unit( benchmark::kMicrosecond );

void CoreUp() {
    static bool up = false;
    if ( !up ) {
        up = true;
        BenchCoreUp();
        EnvelopeStaticInit();
        MArrayInit( &app.blocks );
        if ( CubeDefsCreate() != SUCCESS ) {
            abort();
        }
        WorldInit( &server.world );  // the tunables: gravity
    }
}

// 27 chunks of air over a rock floor (top at y = 16) and 50 crates.
struct Scene {
    Chunk3d chunks[ CHUNK3D_NEIGHBOURHOOD ];
    Chunk3d *hood[ CHUNK3D_NEIGHBOURHOOD ];
    std::vector<entity_t *> crates;
    std::vector<vec3_t> crate_positions;  // neighbourhood coordinates
    MArray contacts;
    MArray ignore;
    const bounds_t crate_box = { -0.5f, 0.0f, -0.5f, 0.5f, 1.0f, 0.5f };

    Scene() {
        CoreUp();
        for ( int n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
            Chunk3dInit( &chunks[ n ] );
            if ( Chunk3dCreate( &chunks[ n ] ) != SUCCESS ||
                 PersistentData3dPrepareBlocks( &chunks[ n ].persistent ) != SUCCESS ) {
                abort();
            }
            for ( int i = 0; i < PERSISTENT_DATA_3D_BLOCKS; i++ ) {
                const bool floor = ( n / 3 ) % 3 == 0 && i / 16 % 16 == 15;
                MARRAY_AT( &chunks[ n ].persistent.block_array, int32_t, i ) =
                    floor ? TR_TERRAIN_ROCK : TR_TERRAIN_AIR;
            }
            Chunk3dAddLayers( &chunks[ n ], CHUNK3D_LAYERS_ALL );
            hood[ n ] = &chunks[ n ];
        }
        // One crate variant of the known box, in place of a loaded model.
        ServerModelsInit();
        server_model_t *model = nullptr;
        if ( ServerModelsCreate() != SUCCESS ) {
            abort();
        }
        model = ServerModelsGet( 4 );
        if ( MArrayAppendEmpty( &model->base_model.model_subtypes ) != SUCCESS ||
             MArrayAppendEmpty( &model->server_model_subtypes ) != SUCCESS ) {
            abort();
        }
        ServerModelsGetSubtype( 4, 0 )->collision_level = 0;
        server_model_subtype_t *sms = ServerModelsGetServerSubtype( 4, 0 );
        sms->bounds_upright = crate_box;
        sms->bounds_lying = crate_box;
        sms->max_radius = 1.2247449f;
        std::mt19937 random( 50 );
        std::uniform_real_distribution<float> spread( 12.0f, 36.0f );
        for ( int k = 0; k < 50; k++ ) {
            entity_t *entity = new entity_t;
            entity_tInit( entity );
            entity_tCreate( entity );
            entity->type = 4;
            entity->model_variant = 0;
            entity->body_position = BODY_POSITION_UPRIGHT;
            const vec3_t p = { spread( random ), 16.0f, spread( random ) };
            const int n = ( (int)p.z / 16 ) * 9 + 3 + (int)p.x / 16;
            entity->position[ 0 ] = p.x - 16.0f * (float)( n % 3 );
            entity->position[ 1 ] = 0.0f;
            entity->position[ 2 ] = p.z - 16.0f * (float)( n / 9 );
            const float turn[ 4 ] = { 360.0f * (float)k / 50.0f, 0.0f, 1.0f, 0.0f };
            for ( int c = 0; c < 4; c++ ) {
                entity->orientation[ c ] = turn[ c ];
            }
            MArrayAppend( &chunks[ n ].persistent.volatile_entities, &entity );
            crates.push_back( entity );
            crate_positions.push_back( p );
        }
        MArrayInit( &contacts );
        MArrayCreate( &contacts, (int32_t)sizeof( neid_t ), NULL );
        MArrayInit( &ignore );
        MArrayCreate( &ignore, (int32_t)sizeof( entity_t * ), NULL );
    }
};

// The anchor's question: is the box at the target free, and if not, the
// pushes out of everything it overlaps.
int32_t NaiveQuery( const Scene &scene, const envelope_t &box, const vec3_t &target, vec3_t *push_sum ) {
    int32_t hits = 0;
    for ( size_t k = 0; k < scene.crates.size(); k++ ) {
        envelope_t crate;
        const entity_t *e = scene.crates[ k ];
        const angle_axis_t turn = { e->orientation[ 0 ],
                                    { e->orientation[ 1 ], e->orientation[ 2 ], e->orientation[ 3 ] } };
        bounds_and_angle_axis_to_envelope( &scene.crate_box, &turn, &crate );
        const vec3_t relative = { target.x - scene.crate_positions[ k ].x, target.y - scene.crate_positions[ k ].y,
                                  target.z - scene.crate_positions[ k ].z };
        vec3_t push;
        if ( BoxSat15( box, relative, crate, &push ) ) {
            hits++;
            push_sum->x += push.x;
        }
    }
    bounds_t b;
    envelope_compute_bounds( &box, &b );
    static const bounds_t unit = { 0, 0, 0, 1, 1, 1 };
    static const angle_axis_t none = { 0.0f, { 0, 1, 0 } };
    envelope_t cube;
    bounds_and_angle_axis_to_envelope( &unit, &none, &cube );
    for ( int y = (int)( target.y + b.min_y ); y <= (int)( target.y + b.max_y ); y++ ) {
        for ( int z = (int)( target.z + b.min_z ); z <= (int)( target.z + b.max_z ); z++ ) {
            for ( int x = (int)( target.x + b.min_x ); x <= (int)( target.x + b.max_x ); x++ ) {
                const Chunk3d *chunk = scene.hood[ ( z / 16 ) * 9 + ( y / 16 ) * 3 + x / 16 ];
                const int32_t value = MARRAY_AT( &chunk->persistent.block_array, int32_t,
                                                 ( x & 15 ) + 16 * ( y & 15 ) + 256 * ( z & 15 ) );
                if ( ( value & 0xFF ) < 3 ) {
                    continue;
                }
                const vec3_t relative = { target.x - (float)x, target.y - (float)y, target.z - (float)z };
                vec3_t push;
                if ( BoxSat15( box, relative, cube, &push ) ) {
                    hits++;
                    push_sum->y += push.y;
                }
            }
        }
    }
    return hits;
}

// One scene for the process: it brings the core and the models up.
Scene &SharedScene() {
    static Scene scene;
    return scene;
}

void BM_ComplexCollision2( benchmark::State &state ) {
    Scene &scene = SharedScene();
    std::mt19937 random( 9 );
    std::uniform_real_distribution<float> spread( 1.0f, 15.0f );
    std::uniform_real_distribution<float> height( 0.0f, 0.4f );
    struct Start {
        vec3_t position;  // inside the centre chunk
    };
    std::vector<Start> starts( 256 );
    for ( Start &s : starts ) {
        s.position = { spread( random ), height( random ), spread( random ) };
    }
    const bounds_t body = { -0.3f, 0.0f, -0.3f, 0.3f, 1.7f, 0.3f };
    const angle_axis_t upright = { 0.0f, { 0, 1, 0 } };
    const vec3_t fall = { 0.0f, -0.1f, 0.0f };
    const vec3_t axis = { 0, 1, 0 };
    envelope_t box;
    bounds_and_angle_axis_to_envelope( &body, &upright, &box );
    std::vector<double> ours;
    std::vector<double> theirs;
    for ( auto _ : state ) {
        vec3_t sum = { 0, 0, 0 };
        auto start = std::chrono::steady_clock::now();
        for ( const Start &s : starts ) {
            float turn = 0.0f;
            vec3_t speed, displacement, climb;
            complex_collision_info_t info;
            if ( ComplexCollision2( scene.hood, &s.position, &upright, &body, &body, &fall, &turn, &axis, &speed,
                                    &displacement, true, true, true, &scene.ignore, &info, &climb,
                                    &scene.contacts ) != SUCCESS ) {
                abort();
            }
            sum.x += displacement.y;
        }
        const double our_seconds = Seconds( start );
        start = std::chrono::steady_clock::now();
        for ( const Start &s : starts ) {
            const vec3_t target = { s.position.x + 16.0f + fall.x, s.position.y + 16.0f + fall.y,
                                    s.position.z + 16.0f + fall.z };
            sum.z += (float)NaiveQuery( scene, box, target, &sum );
        }
        const double their_seconds = Seconds( start );
        benchmark::DoNotOptimize( sum );
        state.SetIterationTime( our_seconds );
        ours.push_back( our_seconds );
        theirs.push_back( their_seconds );
    }
    const double calls = (double)starts.size();
    CountRatesAgainstAnchor( state, calls, ours, theirs );
}
BENCHMARK( BM_ComplexCollision2 )->UseManualTime()->Unit( benchmark::kMicrosecond );

// A walking body pressed against a wall: 64 walkers along a wall four
// blocks high, each a hair off its face, walking at 1/32 block a pass into
// it at 5.7, 10, 30 and 60 degrees from square either way (gravity on),
// terrain and entities evaluated as for a player. Its anchor is the same
// walk on the open ground beside it, where nothing is met.
//
// ComplexCollision2PressedAgainstAWall: the walkers face the wall square
// and do not turn. ...Turning: as a player walks with W held and the mouse
// moving, each walker faces the way it walks, turns by 3 degrees (either
// way) in the pass and goes at its walk's pace.
void PressedAgainstAWall( benchmark::State &state, bool turning ) {
    Scene &scene = SharedScene();
    // The wall at x = 44 of the neighbourhood, z 0 .. 16, y 16 .. 20, away
    // from the crates (12 .. 36).
    Chunk3d *wall_chunk = scene.hood[ 0 * 9 + 1 * 3 + 2 ];
    const auto set_wall = [ & ]( int32_t value ) {
        for ( int y = 0; y < 4; y++ ) {
            for ( int z = 0; z < 16; z++ ) {
                MARRAY_AT( &wall_chunk->persistent.block_array, int32_t, 12 + 16 * y + 256 * z ) = value;
            }
        }
    };
    set_wall( TR_TERRAIN_ROCK );
    const bounds_t body = { -0.3f, 0.0f, -0.3f, 0.3f, 1.8f, 0.3f };
    const bounds_t extended = { -0.35f, -0.05f, -0.35f, 0.35f, 1.85f, 0.35f };
    const vec3_t axis = { 0, 1, 0 };
    const float pace = 0.03125f;
    const float slants[] = { 5.7f, -5.7f, 10.0f, -10.0f, 30.0f, -30.0f, 60.0f, -60.0f };
    struct Walker {
        vec3_t position;  // relative to the centre chunk
        vec3_t motion;
        angle_axis_t orientation;
        float turn;
    };
    std::vector<Walker> pressed;
    std::vector<Walker> open;
    for ( int k = 0; k < 64; k++ ) {
        const float degrees = slants[ k % 8 ];
        const float slant = degrees * 3.14159265f / 180.0f;
        const vec3_t motion = { pace * std::cos( slant ), -0.002205f, pace * std::sin( slant ) };
        const float z = 2.0f + 12.0f * (float)k / 64.0f - 16.0f;
        // Forward is -z: a body facing (cos s, 0, sin s) is turned by
        // -(90 + s) degrees about y; its box then reaches
        // 0.3 (|cos| + |sin|) of its yaw along x.
        const float yaw = turning ? -( 90.0f + degrees ) : 0.0f;
        const float yaw_radians = yaw * 3.14159265f / 180.0f;
        const float reach_x =
            turning ? 0.3f * ( std::fabs( std::cos( yaw_radians ) ) + std::fabs( std::sin( yaw_radians ) ) ) : 0.3f;
        const angle_axis_t orientation = { yaw, { 0, 1, 0 } };
        const float turn = turning ? ( k % 16 < 8 ? 3.0f : -3.0f ) : 0.0f;
        pressed.push_back( { { 44.0f - reach_x - 0.000244140625f - 16.0f, 0.0f, z }, motion, orientation, turn } );
        open.push_back( { { 40.0f - 16.0f, 0.0f, z }, motion, orientation, turn } );
    }
    const auto walk = [ & ]( const std::vector<Walker> &walkers, vec3_t *sum ) {
        for ( const Walker &w : walkers ) {
            float turn = w.turn;
            vec3_t speed, displacement, climb;
            complex_collision_info_t info;
            if ( ComplexCollision2( scene.hood, &w.position, &w.orientation, &body, &extended, &w.motion, &turn,
                                    &axis, &speed, &displacement, true, true, true, &scene.ignore, &info, &climb,
                                    &scene.contacts, turning ? pace : 0.0f ) != SUCCESS ) {
                abort();
            }
            sum->x += displacement.x;
            sum->y += turn;
            sum->z += displacement.z;
        }
    };
    std::vector<double> ours;
    std::vector<double> theirs;
    for ( auto _ : state ) {
        vec3_t sum = { 0, 0, 0 };
        auto start = std::chrono::steady_clock::now();
        walk( pressed, &sum );
        const double our_seconds = Seconds( start );
        start = std::chrono::steady_clock::now();
        walk( open, &sum );
        const double their_seconds = Seconds( start );
        benchmark::DoNotOptimize( sum );
        state.SetIterationTime( our_seconds );
        ours.push_back( our_seconds );
        theirs.push_back( their_seconds );
    }
    set_wall( TR_TERRAIN_AIR );
    CountRatesAgainstAnchor( state, (double)pressed.size(), ours, theirs );
}

void BM_ComplexCollision2PressedAgainstAWall( benchmark::State &state ) { PressedAgainstAWall( state, false ); }
BENCHMARK( BM_ComplexCollision2PressedAgainstAWall )->UseManualTime()->Unit( benchmark::kMicrosecond );

void BM_ComplexCollision2PressedAgainstAWallTurning( benchmark::State &state ) { PressedAgainstAWall( state, true ); }
BENCHMARK( BM_ComplexCollision2PressedAgainstAWallTurning )->UseManualTime()->Unit( benchmark::kMicrosecond );

struct PieceAsk {
    envelope_t body;
    const envelope_t *piece;
    vec3_t offset;
};

std::vector<PieceAsk> MakePieceAsks() {
    CoreUp();
    std::mt19937 random( 11 );
    std::uniform_real_distribution<float> across( -0.4f, 1.4f );
    std::uniform_real_distribution<float> height( 0.9f, 1.05f );
    const bounds_t body = { -0.3f, 0.0f, -0.3f, 0.3f, 1.8f, 0.3f };
    std::vector<envelope_t> bodies;
    for ( int k = 0; k < 16; k++ ) {
        const angle_axis_t turn = { 22.5f * (float)k + 3.0f, { 0.0f, 1.0f, 0.0f } };
        envelope_t e;
        bounds_and_angle_axis_to_envelope( &body, &turn, &e );
        bodies.push_back( e );
    }
    // The plain cube, and seven other forms that have a solid of their own.
    std::vector<const envelope_t *> pieces = { &CubeDefsGet( FORM_FULL_CUBE )->envelope };
    for ( int32_t f = 1; f < CUBE_DEFS_QTY && pieces.size() < 8; f += 13 ) {
        if ( CubeDefsGet( f )->envelope.nb_vertices > 0 ) {
            pieces.push_back( &CubeDefsGet( f )->envelope );
        }
    }
    std::vector<PieceAsk> asks( 4096 );
    for ( size_t i = 0; i < asks.size(); i++ ) {
        // Half of the asks against the plain cube, as on most ground.
        const envelope_t *piece = i % 2 == 0 ? pieces[ 0 ] : pieces[ 1 + ( i / 2 ) % ( pieces.size() - 1 ) ];
        asks[ i ] = PieceAsk{ bodies[ ( i * 7 ) % bodies.size() ], piece,
                              { across( random ), height( random ), across( random ) } };
    }
    return asks;
}

void BM_BlockPieces( benchmark::State &state ) {
    static const std::vector<PieceAsk> asks = MakePieceAsks();
    std::vector<double> ours;
    std::vector<double> theirs;
    int64_t hits = 0;
    for ( auto _ : state ) {
        std::vector<uint8_t> our_answers( asks.size() );
        std::vector<uint8_t> their_answers( asks.size() );
        auto start = std::chrono::steady_clock::now();
        for ( size_t i = 0; i < asks.size(); i++ ) {
            our_answers[ i ] = EnvelopeConvexCollisionKept( &asks[ i ].body, &asks[ i ].offset, asks[ i ].piece );
        }
        const double our_seconds = Seconds( start );
        start = std::chrono::steady_clock::now();
        for ( size_t i = 0; i < asks.size(); i++ ) {
            their_answers[ i ] =
                EnvelopeConvexCollision( &asks[ i ].body, &asks[ i ].offset, asks[ i ].piece, nullptr );
        }
        const double their_seconds = Seconds( start );
        if ( our_answers != their_answers ) {
            state.SkipWithError( "a kept plan answered differently from the full test" );
            return;
        }
        for ( uint8_t answer : our_answers ) {
            hits += answer;
        }
        state.SetIterationTime( our_seconds );
        ours.push_back( our_seconds );
        theirs.push_back( their_seconds );
    }
    const double calls = (double)asks.size();
    CountRatesAgainstAnchor( state, calls, ours, theirs );
    state.counters[ "overlapping_share" ] = (double)hits / ( calls * (double)ours.size() );
}
BENCHMARK( BM_BlockPieces )->UseManualTime()->Unit( benchmark::kMicrosecond );

}  // namespace
