// The spell instruction "list visible" among 500 entities: a sentient human
// in the middle of the 27 loaded chunks of a player's visible cube, 500 apples
// spread over them, and before every list the three filters and the sort
// order a spell would add (remove itself, remove the living, keep what is
// closer than 20 blocks; nearest first) with a list limit of 10. One list is
// the whole instruction: the eyeline search, the walk of the cube through
// the filters into the sorted list, and the selection made of handles.
//
// The anchor does the same work the textbook way: the same eyeline search,
// every entity of the cube judged within the caster's reach or not (what the
// "reachable" filter reads) and tested with the same checks written out, every
// survivor collected with its rounded squared distance, the whole list
// stable-sorted and cut to 10, and a handle taken on each of the ten (the
// previous ten released).
//
// Each iteration times both sides, 32 lists each, one after the other with
// the same clock; the counters are medians over the iterations: us_per_list
// (ours; goal at most 100), anchor_us_per_list, ratio_to_anchor = anchor's
// time / ours (above 1: ours is faster) and the length of the list.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "cs_error.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_entity_filters.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_server_model.h"
#include "s_eyeline.h"
#include "s_game_saver.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_thread.h"
#include "s_vision.h"
#include "s_vm_sentient.h"
#include "s_world_generation.h"

namespace {

constexpr int32_t kEntities = 500;
constexpr int32_t kLists = 32;
constexpr int32_t kLimit = 10;
constexpr float kRange = 20.0f;
constexpr int32_t kApple = 3;
constexpr int32_t kListVisible = 150;
const ucid_t kCentre = { 100, 30, 100, 0 };

struct Scene {
    InteractiveSocket *socket = nullptr;
    neid_t owner = { nullptr, -1, 0 };
    std::vector<Chunk3d *> chunks;
    vm_thread_context_sentient_t *thread = nullptr;
};

bool MakeEntity( Chunk3d *chunk, int32_t type, float x, float y, float z, uint64_t flags, neid_t *out ) {
    entity_t *entity = nullptr;
    if ( WorldEntityAllocate( &server.world, &entity ) != SUCCESS ) {
        return false;
    }
    entity->type = type;
    entity->flags = flags;
    entity->matters.mass = 1.0f;
    entity->orientation[ 2 ] = 1.0f;
    entity->position[ 0 ] = x;
    entity->position[ 1 ] = y;
    entity->position[ 2 ] = z;
    if ( ( flags & ENTITY_FLAG_SENTIENT ) && EntityModifyMakeSentientDirect( entity, 0 ) != SUCCESS ) {
        return false;
    }
    MArray *list = &chunk->persistent.volatile_entities;
    if ( MArrayAppend( list, &entity ) != SUCCESS ) {
        return false;
    }
    *out = { chunk, list->nb_elements - 1, NEID_LIST_VOLATILE };
    return true;
}

// A new game, the 27 chunks around kCentre held by socket 0's context, the
// human in the middle chunk, the apples around it (one in five alive).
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
    if ( !MakeEntity( scene->chunks[ CHUNK3D_SELF_SLOT ], ENTITY_TYPE_HUMAN, 8.0f, 8.0f, 8.0f,
                      ENTITY_FLAG_SENTIENT, &scene->owner ) ) {
        return false;
    }
    std::mt19937 random( 25 );
    std::uniform_real_distribution<float> offset( 0.0f, 16.0f );
    for ( int32_t i = 0; i < kEntities; i++ ) {
        neid_t apple;
        Chunk3d *chunk = scene->chunks[ (size_t)i % scene->chunks.size() ];
        const uint64_t flags = i % 5 == 0 ? ENTITY_FLAG_ALIVE : 0;
        if ( !MakeEntity( chunk, kApple, offset( random ), offset( random ), offset( random ), flags, &apple ) ) {
            return false;
        }
    }
    if ( WorldThreadContextAllocate( world, &scene->thread ) != SUCCESS ) {
        return false;
    }
    scene->socket = socket;
    return true;
}

void SceneDestroy( Scene *scene ) {
    World *world = &server.world;
    if ( scene->thread != nullptr ) {
        SelectionEmpty2( &scene->owner, &scene->thread->selected_items );
        EntityScriptsFreeThread( scene->thread );
    }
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

// What the spell's filter and sort instructions leave for the list.
bool AddFiltersAndSort( vm_thread_context_sentient_t *thread ) {
    float range = kRange;
    int32_t bits = 0;
    memcpy( &bits, &range, sizeof( bits ) );
    const sort_t nearest = { SORT_TYPE_DISTANCE, 0 };
    thread->list_limit = kLimit;
    return FiltersAdd( FILTER_TYPE_SELF, -1, -1, FILTER_ACTION_REMOVE_MATCHING, &thread->filters,
                       &thread->base.error_message ) == SUCCESS &&
           FiltersAdd( FILTER_TYPE_ALIVE, -1, -1, FILTER_ACTION_REMOVE_MATCHING, &thread->filters,
                       &thread->base.error_message ) == SUCCESS &&
           FiltersAdd( FILTER_TYPE_CLOSER_THAN, -1, bits, 1, &thread->filters, &thread->base.error_message ) ==
               SUCCESS &&
           MArrayAppend( &thread->sorts, &nearest ) == SUCCESS;
}

struct Candidate {
    int32_t key;
    neid_t neid;
};

// The anchor: the same eyeline, then gather, stable sort, cut, take handles.
void AnchorListVisible( const Scene &scene, std::vector<Candidate> *out, MArray *selection ) {
    Chunk3d *neighbourhood[ CHUNK3D_NEIGHBOURHOOD ];
    ServerGetNeighbourhoodByUcid( &scene.owner.chunk->ucid, neighbourhood );
    EyelineResult eyeline;
    EyelineResultReset( &eyeline );
    FindEntityOnEyeline( neighbourhood, NeidToEcCore( &scene.owner ), VISION_EYELINE_REACH, &eyeline );
    benchmark::DoNotOptimize( eyeline.hits[ EYELINE_SLOT_ANY ].neid.entity_idx );
    out->clear();
    const float r2 = kRange * kRange;
    const ActiveContext *context = scene.socket->active_context_p;
    VisibleCubeIterator it;
    VisibleCubeIteratorInit( &it, context );
    int32_t reachable = 0;
    do {
        const MArray *list = &it.wt->persistent.volatile_entities;
        for ( int32_t idx = 0; idx < list->nb_elements; idx++ ) {
            const entity_t *e = MARRAY_AT( list, entity_t *, idx );
            const neid_t neid = { it.wt, idx, NEID_LIST_VOLATILE };
            reachable += EntityIsWithinVisionReach( &scene.owner, &neid ) ? 1 : 0;
            if ( ( ServerModelsGetSubtype( e->type, e->model_variant )->flags & ENTITY_FLAG_DECORATIVE ) ||
                 ( neid.chunk == scene.owner.chunk && idx == scene.owner.entity_idx ) ||
                 ( e->flags & ENTITY_FLAG_ALIVE ) ) {
                continue;
            }
            float d[ 3 ];
            EntityDistanceVector( &scene.owner, &neid, d );
            const float d2 = d[ 0 ] * d[ 0 ] + d[ 1 ] * d[ 1 ] + d[ 2 ] * d[ 2 ];
            if ( !( d2 < r2 ) ) {
                continue;
            }
            out->push_back( { (int32_t)( d2 + 0.5f ), neid } );
        }
    } while ( VisibleCubeIteratorNext( &it, context ) );
    benchmark::DoNotOptimize( reachable );
    std::stable_sort( out->begin(), out->end(),
                      []( const Candidate &a, const Candidate &b ) { return a.key < b.key; } );
    if ( out->size() > (size_t)kLimit ) {
        out->resize( kLimit );
    }
    SelectionEmpty2( &scene.owner, selection );
    for ( const Candidate &c : *out ) {
        selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
        if ( InsertEntityHandle( &scene.owner, &c.neid, &item.entity_handle ) != SUCCESS ||
             MArrayAppend( selection, &item ) != SUCCESS ) {
            abort();
        }
    }
}

bool SameResult( const Scene &scene, const std::vector<Candidate> &anchor ) {
    const MArray *selection = &scene.thread->selected_items;
    if ( selection->nb_elements != (int32_t)anchor.size() ) {
        return false;
    }
    for ( int32_t i = 0; i < selection->nb_elements; i++ ) {
        const neid_t ours =
            EntityGetEntityFromHandle( &scene.owner, MARRAY_AT( selection, selected_item_t, i ).entity_handle );
        if ( ours.chunk != anchor[ i ].neid.chunk || ours.entity_idx != anchor[ i ].neid.entity_idx ) {
            return false;
        }
    }
    return true;
}

void BM_ListVisibleInstruction500( benchmark::State &state ) {
    BenchWorldCoreUp();
    MString games;
    if ( !BenchWorldSettingsAndGamesFolder( &games ) ) {
        state.SkipWithError( "no games folder" );
        return;
    }
    Scene scene;
    const vm_handler_table_t *table = SentientHostHandlerTable();
    if ( !SceneCreate( &scene, &games ) || table == nullptr ) {
        state.SkipWithError( "the scene could not be built" );
        SceneDestroy( &scene );
        MStringDestroy( &games );
        return;
    }
    // The instruction as the loop hands it over: its word, the environment of
    // the entity's thread, the step's context (outside any chunk's step).
    static const int32_t words[ 1 ] = { kListVisible };
    simulation_thread_t step;
    SimulationThreadInit( &step );
    vmh_specific_context env;
    EntityScriptsEnvironment( &scene.owner, scene.thread, table, &env );
    env.message_data = scene.socket;
    env.world_context = &step;
    const vm_handler_t list_visible = table->entries[ kListVisible ].handler;
    MArray anchor_selection;
    MArrayCreate( &anchor_selection, sizeof( selected_item_t ), &selected_item_class_methods );
    std::vector<Candidate> anchor;
    anchor.reserve( kEntities + 1 );
    std::vector<double> ours, theirs;
    for ( auto _ : state ) {
        auto start = std::chrono::steady_clock::now();
        for ( int32_t n = 0; n < kLists; n++ ) {
            scene.thread->base.words = words;
            scene.thread->base.executed = 0;
            if ( !AddFiltersAndSort( scene.thread ) || list_visible( &scene.thread->base, &env ) != SUCCESS ||
                 MArraySize( &scene.thread->filters ) != 0 ) {
                state.SkipWithError( "the list failed" );
                return;
            }
        }
        const double our_seconds = Seconds( start );
        start = std::chrono::steady_clock::now();
        for ( int32_t n = 0; n < kLists; n++ ) {
            AnchorListVisible( scene, &anchor, &anchor_selection );
            benchmark::DoNotOptimize( anchor.data() );
        }
        const double their_seconds = Seconds( start );
        state.SetIterationTime( our_seconds );
        ours.push_back( our_seconds );
        theirs.push_back( their_seconds );
    }
    if ( !SameResult( scene, anchor ) ) {
        state.SkipWithError( "the two lists differ" );
    }
    const double our_us = 1e6 * Median( ours ) / kLists;
    const double their_us = 1e6 * Median( theirs ) / kLists;
    state.counters[ "us_per_list" ] = our_us;
    state.counters[ "anchor_us_per_list" ] = their_us;
    state.counters[ "ratio_to_anchor" ] = their_us / our_us;
    state.counters[ "list_length" ] = (double)MArraySize( &scene.thread->selected_items );
    SelectionEmpty2( &scene.owner, &anchor_selection );
    MArrayDestroy( &anchor_selection );
    SceneDestroy( &scene );
    MStringDestroy( &games );
}
BENCHMARK( BM_ListVisibleInstruction500 )->UseManualTime()->Unit( benchmark::kMicrosecond );

}  // namespace
