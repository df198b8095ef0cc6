// "list visible" sorting 500 entities: the time of one call of the list's
// walk of the visible cube (VMSensorVisionAllChunks) for a human among 500
// apples spread over the 27 chunks around it, with one distance sort order
// and a maximum of 50 (so the ten nearest are kept), no filter.
//
// The anchor does the same work the textbook way: the same walk of the cube,
// the same decorative-model test and the same rounded squared distances, every
// candidate gathered into a std::vector, std::stable_sort on the key (ties in
// the order met), then cut to ten. Both give the same ten entities.
//
// Each iteration times both sides, one after the other, with the same clock;
// the counters are medians over the iterations: us_per_call (ours),
// anchor_us_per_call and ratio_to_anchor = ours / anchor's (below 1: faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_support.h"
#include "cs_error.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_entity_filters.h"
#include "s_entity_server_model.h"
#include "s_game_saver.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_vision.h"
#include "s_world_generation.h"

namespace {

constexpr int32_t kEntities = 500;
constexpr int32_t kMaximum = 50;
constexpr int32_t kApple = 3;
const ucid_t kCentre = { 100, 30, 100, 0 };

struct Scene {
    InteractiveSocket *socket = nullptr;
    neid_t owner = { nullptr, -1, 0 };
    std::vector<Chunk3d *> chunks;
};

bool MakeEntity( Chunk3d *chunk, int32_t type, float x, float y, float z, neid_t *out ) {
    entity_t *entity = nullptr;
    if ( WorldEntityAllocate( &server.world, &entity ) != SUCCESS ) {
        return false;
    }
    entity->type = type;
    entity->flags = 0;
    entity->matters.mass = 1.0f;
    entity->position[ 0 ] = x;
    entity->position[ 1 ] = y;
    entity->position[ 2 ] = z;
    MArray *list = &chunk->persistent.volatile_entities;
    if ( MArrayAppend( list, &entity ) != SUCCESS ) {
        return false;
    }
    *out = { chunk, list->nb_elements - 1, NEID_LIST_VOLATILE };
    return true;
}

// A new game, the 27 chunks around kCentre held by socket 0's context, the
// human in the middle chunk and the apples around it.
bool SceneCreate( Scene *scene, const MString *games ) {
    World *world = &server.world;
    const int32_t created = BenchWorldCreate( games );
    bool ready = false;
    if ( created != SUCCESS || WorldTopLevelLoadOrGenerate( world, &ready ) != SUCCESS || !ready ) {
        return false;
    }
    world->state = WORLD_STATE_SUSPENDED;
    GameSaverWaitIdle();
    InteractiveSocket *socket = &world->interactive_sockets[ 0 ];
    socket->state = IS_STATE_PLAYING;
    socket->active_context_p->center_ucid = kCentre;
    for ( int dz = -1; dz <= 1; dz++ ) {
        for ( int dy = -1; dy <= 1; dy++ ) {
            for ( int dx = -1; dx <= 1; dx++ ) {
                const ucid_t ucid = { (int16_t)( kCentre.cx + dx ), (int16_t)( kCentre.cy + dy ),
                                      (int16_t)( kCentre.cz + dz ), 0 };
                Chunk3d *chunk = nullptr;
                if ( Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, 0, 0 ) != SUCCESS ||
                     chunk == nullptr ) {
                    return false;
                }
                Chunk3dAddLayers( chunk, CHUNK3D_LAYER_ENTITIES );
                socket->active_context_p->chunks[ ActiveContextCellIndex( socket->active_context_p, &ucid ) ] = chunk;
                chunk->simulated_interactive_sockets_mask |= 1;
                scene->chunks.push_back( chunk );
            }
        }
    }
    if ( !MakeEntity( scene->chunks[ CHUNK3D_SELF_SLOT ], ENTITY_TYPE_HUMAN, 8.0f, 8.0f, 8.0f, &scene->owner ) ) {
        return false;
    }
    std::mt19937 random( 25 );
    std::uniform_real_distribution<float> offset( 0.0f, 16.0f );
    for ( int32_t i = 0; i < kEntities; i++ ) {
        neid_t apple;
        Chunk3d *chunk = scene->chunks[ (size_t)i % scene->chunks.size() ];
        if ( !MakeEntity( chunk, kApple, offset( random ), offset( random ), offset( random ), &apple ) ) {
            return false;
        }
    }
    scene->socket = socket;
    return true;
}

void SceneDestroy( Scene *scene ) {
    World *world = &server.world;
    if ( scene->socket != nullptr ) {
        for ( int32_t c = 0; c < ACTIVE_CONTEXT_CELLS; c++ ) {
            scene->socket->active_context_p->chunks[ c ] = nullptr;
        }
        scene->socket->state = IS_STATE_EMPTY;
    }
    if ( world->state != WORLD_STATE_NONE ) {
        world->state = WORLD_STATE_SAVING;
        GameSaverSaveAllAndClose();
        world->state = WORLD_STATE_NONE;
    }
    WorldDestroy( world );
}

struct Candidate {
    int32_t key;
    neid_t neid;
};

// The anchor: gather, stable sort, cut.
void AnchorListVisible( const Scene &scene, std::vector<Candidate> *out ) {
    out->clear();
    const ActiveContext *context = scene.socket->active_context_p;
    VisibleCubeIterator it;
    VisibleCubeIteratorInit( &it, context );
    do {
        for ( int32_t idx = 0; idx < it.wt->persistent.volatile_entities.nb_elements; idx++ ) {
            const entity_t *e = MARRAY_AT( &it.wt->persistent.volatile_entities, entity_t *, idx );
            if ( ServerModelsGetSubtype( e->type, e->model_variant )->flags & ENTITY_FLAG_DECORATIVE ) {
                continue;
            }
            const neid_t neid = { it.wt, idx, NEID_LIST_VOLATILE };
            float d[ 3 ];
            EntityDistanceVector( &scene.owner, &neid, d );
            out->push_back( { (int32_t)( d[ 0 ] * d[ 0 ] + d[ 1 ] * d[ 1 ] + d[ 2 ] * d[ 2 ] + 0.5f ), neid } );
        }
    } while ( VisibleCubeIteratorNext( &it, context ) );
    std::stable_sort( out->begin(), out->end(),
                      []( const Candidate &a, const Candidate &b ) { return a.key < b.key; } );
    if ( out->size() > (size_t)LIST_VISIBLE_MAX_SORTED ) {
        out->resize( LIST_VISIBLE_MAX_SORTED );
    }
}

bool SameResult( const MArray *list, const std::vector<Candidate> &anchor ) {
    if ( list->nb_elements != (int32_t)anchor.size() ) {
        return false;
    }
    for ( int32_t i = 0; i < list->nb_elements; i++ ) {
        const neid_t ours = VmTmpEntityGetNeid( &MARRAY_AT( list, vm_tmp_entity_t, i ) );
        if ( ours.chunk != anchor[ i ].neid.chunk || ours.entity_idx != anchor[ i ].neid.entity_idx ) {
            return false;
        }
    }
    return true;
}

void BM_ListVisibleSort500( benchmark::State &state ) {
    BenchWorldCoreUp();
    MString games;
    if ( !BenchWorldSettingsAndGamesFolder( &games ) ) {
        state.SkipWithError( "no games folder" );
        return;
    }
    Scene scene;
    if ( !SceneCreate( &scene, &games ) ) {
        state.SkipWithError( "the scene could not be built" );
        SceneDestroy( &scene );
        MStringDestroy( &games );
        return;
    }
    MArray list, filters, sorts;
    MArrayCreate( &list, sizeof( vm_tmp_entity_t ), &vm_tmp_entity_class_methods );
    MArrayCreate( &filters, sizeof( filter_t ), nullptr );
    MArrayCreate( &sorts, sizeof( sort_t ), nullptr );
    const sort_t nearest = { SORT_TYPE_DISTANCE, 0 };
    MArrayAppend( &sorts, &nearest );
    const int32_t cap = ListVisibleCap( kMaximum, 1 );
    std::vector<Candidate> anchor;
    anchor.reserve( kEntities + 1 );
    std::vector<double> ours, theirs;
    for ( auto _ : state ) {
        auto start = std::chrono::steady_clock::now();
        if ( VMSensorVisionAllChunks( &scene.owner, &list, &filters, &sorts, cap, scene.socket, nullptr ) !=
             SUCCESS ) {
            abort();
        }
        const double our_seconds = Seconds( start );
        start = std::chrono::steady_clock::now();
        AnchorListVisible( scene, &anchor );
        const double their_seconds = Seconds( start );
        benchmark::DoNotOptimize( list.elements );
        benchmark::DoNotOptimize( anchor.data() );
        state.SetIterationTime( our_seconds );
        ours.push_back( our_seconds );
        theirs.push_back( their_seconds );
    }
    if ( !SameResult( &list, anchor ) ) {
        state.SkipWithError( "the two lists differ" );
    }
    const double our_us = 1e6 * Median( ours );
    const double their_us = 1e6 * Median( theirs );
    state.counters[ "us_per_call" ] = our_us;
    state.counters[ "anchor_us_per_call" ] = their_us;
    state.counters[ "ratio_to_anchor" ] = our_us / their_us;
    state.counters[ "entities" ] = kEntities + 1;
    MArrayDestroy( &list );
    MArrayDestroy( &filters );
    MArrayDestroy( &sorts );
    SceneDestroy( &scene );
    MStringDestroy( &games );
}
BENCHMARK( BM_ListVisibleSort500 )->UseManualTime()->Unit( benchmark::kMicrosecond );

}  // namespace
