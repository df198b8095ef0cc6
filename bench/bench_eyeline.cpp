// The eyeline: time per call of FindEntityOnEyeline for a human looking about
// among 100 entities, all within its 12-block reach, spread over the 27
// chunks of its neighbourhood (the loaded models of humans, apples, crates,
// wolves, grass and books, turned at random). 256 look directions, each a
// random turn and a tilt between -30 and +30 degrees.
//
// The anchor answers the same question without the bounding-sphere culling:
// the textbook ray cast that poses and tests every triangle of every entity,
// keeping the nearest hit within the reach for both slots.
//
// Each iteration times both sides on the same 256 directions, one after the
// other, with the same clock; the counters are medians over the iterations:
// ns_per_call (ours), anchor_ns_per_call, ratio_to_anchor = anchor's time /
// ours (above 1: ours is faster), and the share of calls that hit something.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_support.h"
#include "cs_error.h"
#include "s_entity.h"
#include "s_entity_server_model.h"
#include "s_eyeline.h"
#include "s_main.h"
#include "s_world_generation.h"

namespace {

double Median( std::vector<double> values ) {
    std::sort( values.begin(), values.end() );
    return values[ values.size() / 2 ];
}

struct Scene {
    Chunk3d chunks[ CHUNK3D_NEIGHBOURHOOD ];
    Chunk3d *hood[ CHUNK3D_NEIGHBOURHOOD ];
    entity_t *looker = nullptr;
    std::vector<entity_t *> entities;  // the 100 others
    std::vector<vec3_t> centres;       // in the looker's chunk frame
    bool ready = false;

    static entity_t *NewEntity( int32_t type ) {
        entity_t *entity = new entity_t;
        entity_tInit( entity );
        entity_tCreate( entity );
        entity->type = type;
        entity->model_variant = 0;
        entity->body_position = BODY_POSITION_UPRIGHT;
        entity->orientation[ 0 ] = 0.0f;
        entity->orientation[ 1 ] = 0.0f;
        entity->orientation[ 2 ] = 1.0f;
        entity->orientation[ 3 ] = 0.0f;
        return entity;
    }

    Scene() {
        BenchWorldCoreUp();
        MString games;
        if ( !BenchWorldSettingsAndGamesFolder( &games ) ) {
            return;
        }
        const int32_t created = BenchWorldCreate( &games );
        MStringDestroy( &games );
        if ( created != SUCCESS ) {
            return;
        }
        for ( int n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
            Chunk3dInit( &chunks[ n ] );
            if ( Chunk3dCreate( &chunks[ n ] ) != SUCCESS ) {
                return;
            }
            hood[ n ] = &chunks[ n ];
        }
        looker = NewEntity( 1 );
        looker->position[ 0 ] = 8.0f;
        looker->position[ 1 ] = 2.0f;
        looker->position[ 2 ] = 8.0f;
        looker->eye[ 1 ] = 1.6f;
        MArrayAppend( &chunks[ CHUNK3D_SELF_SLOT ].persistent.volatile_entities, &looker );
        static const int32_t types[] = { 1, 3, 4, 9, 11, 29 };
        std::mt19937 random( 100 );
        std::uniform_real_distribution<float> unit( -1.0f, 1.0f );
        std::uniform_real_distribution<float> turn( 0.0f, 360.0f );
        const vec3_t eye = { 8.0f, 3.6f, 8.0f };
        while ( entities.size() < 100 ) {
            // Within 10 blocks of the eye: in reach whatever the model's radius.
            const vec3_t v = { 10.0f * unit( random ), 3.0f * unit( random ), 10.0f * unit( random ) };
            if ( v.x * v.x + v.y * v.y + v.z * v.z > 100.0f || v.x * v.x + v.z * v.z < 1.0f ) {
                continue;
            }
            const vec3_t c = { eye.x + v.x, eye.y - 1.6f + v.y, eye.z + v.z };
            const int dx = c.x < 0.0f ? 0 : ( c.x < 16.0f ? 1 : 2 );
            const int dy = c.y < 0.0f ? 0 : ( c.y < 16.0f ? 1 : 2 );
            const int dz = c.z < 0.0f ? 0 : ( c.z < 16.0f ? 1 : 2 );
            const int n = dx + 3 * dy + 9 * dz;
            entity_t *entity = NewEntity( types[ entities.size() % 6 ] );
            entity->position[ 0 ] = c.x - 16.0f * (float)( dx - 1 );
            entity->position[ 1 ] = c.y - 16.0f * (float)( dy - 1 );
            entity->position[ 2 ] = c.z - 16.0f * (float)( dz - 1 );
            entity->orientation[ 0 ] = turn( random );
            MArray *list = entities.size() % 2 ? &chunks[ n ].persistent.stable_entities
                                                : &chunks[ n ].persistent.volatile_entities;
            MArrayAppend( list, &entity );
            entities.push_back( entity );
            centres.push_back( c );
        }
        ready = true;
    }
};

// The anchor: every triangle of every entity, no sphere.
int32_t EveryTriangle( const Scene &scene, float reach, EyelineResult *result ) {
    vec3_t eye;
    vec3_t direction;
    EntityGetEyeline( scene.looker, &eye, &direction );
    float any = FLT_MAX;
    float blocking = FLT_MAX;
    int32_t found = 0;
    for ( size_t k = 0; k < scene.entities.size(); k++ ) {
        const entity_t *e = scene.entities[ k ];
        int32_t triangle = -1;
        vec3_t normal;
        const float t = EyelineRayIntersectsEntity( e, &scene.centres[ k ], &eye, &direction, &triangle, &normal );
        if ( t < 0.0f || t > reach ) {
            continue;
        }
        found = 1;
        if ( t < any ) {
            any = t;
            result->hits[ EYELINE_SLOT_ANY ].distance = t;
            result->hits[ EYELINE_SLOT_ANY ].triangle_idx = triangle;
        }
        if ( t < blocking && ServerModelsGetSubtype( e->type, 0 )->collision_level == 0 ) {
            blocking = t;
            result->hits[ EYELINE_SLOT_BLOCKING ].distance = t;
        }
    }
    return found;
}

void BM_FindEntityOnEyeline( benchmark::State &state ) {
    static Scene scene;
    if ( !scene.ready ) {
        state.SkipWithError( "the world or the scene could not be made" );
        return;
    }
    struct Look {
        float angle;
        float tilt;
    };
    std::mt19937 random( 256 );
    std::uniform_real_distribution<float> turn( 0.0f, 360.0f );
    std::uniform_real_distribution<float> tilt( -30.0f, 30.0f );
    std::vector<Look> looks( 256 );
    for ( Look &look : looks ) {
        look = { turn( random ), tilt( random ) };
    }
    std::vector<double> ours;
    std::vector<double> theirs;
    int64_t our_hits = 0;
    int64_t their_hits = 0;
    EyelineResult result;
    for ( auto _ : state ) {
        auto start = std::chrono::steady_clock::now();
        for ( const Look &look : looks ) {
            scene.looker->orientation[ 0 ] = look.angle;
            scene.looker->head_tilt = look.tilt;
            FindEntityOnEyeline( scene.hood, scene.looker, EYELINE_REACH, &result );
            our_hits += EyelineHitIsEmpty( &result.hits[ EYELINE_SLOT_ANY ] ) ? 0 : 1;
            benchmark::DoNotOptimize( result.hits[ EYELINE_SLOT_ANY ].distance );
        }
        const double our_seconds = Seconds( start );
        start = std::chrono::steady_clock::now();
        for ( const Look &look : looks ) {
            scene.looker->orientation[ 0 ] = look.angle;
            scene.looker->head_tilt = look.tilt;
            their_hits += EveryTriangle( scene, EYELINE_REACH, &result );
            benchmark::DoNotOptimize( result.hits[ EYELINE_SLOT_ANY ].distance );
        }
        const double their_seconds = Seconds( start );
        ours.push_back( our_seconds );
        theirs.push_back( their_seconds );
        state.SetIterationTime( our_seconds );
    }
    const double calls = (double)looks.size();
    const double our_ns = Median( ours ) / calls * 1e9;
    const double their_ns = Median( theirs ) / calls * 1e9;
    state.counters[ "ns_per_call" ] = our_ns;
    state.counters[ "anchor_ns_per_call" ] = their_ns;
    state.counters[ "ratio_to_anchor" ] = their_ns / our_ns;
    state.counters[ "hit_share" ] = (double)our_hits / ( calls * (double)ours.size() );
    state.counters[ "anchor_hit_share" ] = (double)their_hits / ( calls * (double)theirs.size() );
}
BENCHMARK( BM_FindEntityOnEyeline )->UseManualTime()->Unit( benchmark::kMicrosecond );

}  // namespace
