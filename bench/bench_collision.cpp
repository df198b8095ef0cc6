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
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "cs_envelope.h"
#include "cs_error.h"
#include "cs_threads.h"
#include "s_sim_collision.h"

namespace {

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

double Seconds( std::chrono::steady_clock::time_point start ) {
    return std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count();
}

double Median( std::vector<double> values ) {
    std::sort( values.begin(), values.end() );
    const size_t n = values.size();
    return n % 2 == 1 ? values[ n / 2 ] : 0.5 * ( values[ n / 2 - 1 ] + values[ n / 2 ] );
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
    const double our_rate = calls / Median( ours );
    const double their_rate = calls / Median( theirs );
    state.counters[ "calls_per_second" ] = our_rate;
    state.counters[ "anchor_calls_per_second" ] = their_rate;
    state.counters[ "ratio_to_anchor" ] = our_rate / their_rate;
    state.counters[ "overlapping_share" ] = (double)our_hits / ( calls * (double)ours.size() );
    state.counters[ "anchor_overlapping_share" ] = (double)their_hits / ( calls * (double)theirs.size() );
}
BENCHMARK( BM_EnvelopeConvexCollision )->UseManualTime()->Unit( benchmark::kMicrosecond );

}  // namespace
