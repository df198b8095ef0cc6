// The list of linked entities: time per LinkFilterAndSort over an entity's
// 500 child links, with three filters (contained, closer than 12 blocks, not
// alive), one distance sort and a limit of 10. The children stand at random
// in the owner's chunk; about half are alive.
//
// The anchor does the same work the textbook way: every link's target tested
// with the same three checks written out, every survivor collected with its
// key, the whole list stable-sorted by key and cut to 10.
//
// Each iteration times both sides on the same links, 64 lists each, one after
// the other with the same clock; the counters are medians over the
// iterations: us_per_list (ours; goal at most 100), anchor_us_per_list,
// ratio_to_anchor = anchor's time / ours (above 1: ours is faster),
// ns_per_entity (ours, per link examined) and the length of the list.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "s_entity_link.h"
#include "s_entity_server_model.h"
#include "s_main.h"
#include "s_vm_sentient.h"
#include "s_world_generation.h"

namespace {

const int32_t kChildren = 500;
const int32_t kLists = 64;
const float kRange = 12.0f;

double Median( std::vector<double> values ) {
    std::sort( values.begin(), values.end() );
    return values[ values.size() / 2 ];
}

struct Scene {
    Chunk3d chunk;
    neid_t owner = { nullptr, -1, 0 };
    MArray links;    // entity_link_t
    MArray filters;  // filter_t
    MArray sorts;    // sort_t
    bool ready = false;

    static entity_t *NewEntity( int32_t type, float x, float y, float z, uint64_t flags ) {
        entity_t *entity = new entity_t;
        entity_tInit( entity );
        entity_tCreate( entity );
        entity->type = type;
        entity->model_variant = 0;
        entity->flags = flags;
        entity->position[ 0 ] = x;
        entity->position[ 1 ] = y;
        entity->position[ 2 ] = z;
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
        Chunk3dInit( &chunk );
        if ( Chunk3dCreate( &chunk ) != SUCCESS ) {
            return;
        }
        MArray *list = &chunk.persistent.volatile_entities;
        entity_t *o = NewEntity( 1, 8.0f, 8.0f, 8.0f, 0 );
        MArrayAppend( list, &o );
        owner = { &chunk, 0, NEID_LIST_VOLATILE };
        MArrayCreate( &links, (int32_t)sizeof( entity_link_t ), NULL );
        MArrayCreate( &filters, (int32_t)sizeof( filter_t ), NULL );
        MArrayCreate( &sorts, (int32_t)sizeof( sort_t ), NULL );
        static const int32_t types[] = { 3, 4, 9, 11, 29 };
        std::mt19937 random( 500 );
        std::uniform_real_distribution<float> offset( 0.0f, 15.99f );
        for ( int32_t k = 0; k < kChildren; k++ ) {
            const uint64_t alive = random() % 2 ? ENTITY_FLAG_ALIVE : 0;
            entity_t *child = NewEntity( types[ k % 5 ], offset( random ), offset( random ), offset( random ), alive );
            MArrayAppend( list, &child );
            const neid_t neid = { &chunk, k + 1, NEID_LIST_VOLATILE };
            entity_link_t link;
            memset( (void *)&link, 0, sizeof( link ) );
            // One link in ten is a hold, which the first filter drops.
            link.type = k % 10 == 0 ? LINK_HOLD : LINK_CONTAIN;
            link.extra = k % 10 == 0 ? 1 : -1;
            link.multilink = MultilinkOnlineEntity( &neid );
            MArrayAppend( &links, &link );
        }
        MString error;
        MStringInit( &error );
        float range = kRange;
        int32_t range_bits = 0;
        memcpy( &range_bits, &range, sizeof( range_bits ) );
        FiltersAdd( FILTER_TYPE_LINK_TYPE, -1, LINK_CONTAIN, 1, &filters, &error );
        FiltersAdd( FILTER_TYPE_CLOSER_THAN, -1, range_bits, 1, &filters, &error );
        FiltersAdd( FILTER_TYPE_ALIVE, -1, 0, FILTER_ACTION_REMOVE_MATCHING, &filters, &error );
        ready = MStringIsEmpty( &error ) && MArraySize( &filters ) == 3;
        MStringDestroy( &error );
        const sort_t by_distance = { SORT_TYPE_DISTANCE, 0 };
        MArrayAppend( &sorts, &by_distance );
    }
};

struct Candidate {
    neid_t entity;
    int32_t key;
};

// The anchor: test everything, collect every survivor, sort it all, cut.
void TextbookList( const Scene &scene, std::vector<Candidate> *out ) {
    out->clear();
    const entity_t *o = NeidToEcCore( &scene.owner );
    const float r2 = kRange * kRange;
    for ( int32_t i = 0; i < MArraySize( &scene.links ); i++ ) {
        const entity_link_t *link = &MARRAY_AT( &scene.links, entity_link_t, i );
        const neid_t target = link->multilink.link.neid;
        const entity_t *e = NeidToEcCore( &target );
        if ( ServerModelsGetSubtype( e->type, e->model_variant )->flags & ENTITY_FLAG_DECORATIVE ) {
            continue;
        }
        if ( !( link->type & LINK_CONTAIN ) || ( e->flags & ENTITY_FLAG_ALIVE ) ) {
            continue;
        }
        const float dx = e->position[ 0 ] - o->position[ 0 ];
        const float dy = e->position[ 1 ] - o->position[ 1 ];
        const float dz = e->position[ 2 ] - o->position[ 2 ];
        const float d2 = dx * dx + dy * dy + dz * dz;
        if ( !( d2 < r2 ) ) {
            continue;
        }
        out->push_back( { target, (int32_t)( d2 + 0.5f ) } );
    }
    std::stable_sort( out->begin(), out->end(),
                      []( const Candidate &a, const Candidate &b ) { return a.key < b.key; } );
    if ( out->size() > LIST_LIMIT_SORTED ) {
        out->resize( LIST_LIMIT_SORTED );
    }
}

void BM_LinkFilterAndSort( benchmark::State &state ) {
    static Scene scene;
    if ( !scene.ready ) {
        state.SkipWithError( "the world or the scene could not be made" );
        return;
    }
    MArray out;
    MArrayCreate( &out, (int32_t)sizeof( vm_tmp_entity_t ), &vm_tmp_entity_class_methods );
    std::vector<Candidate> anchor_out;
    anchor_out.reserve( kChildren );
    std::vector<double> ours;
    std::vector<double> theirs;
    bool same = true;
    for ( auto _ : state ) {
        auto start = std::chrono::steady_clock::now();
        for ( int32_t n = 0; n < kLists; n++ ) {
            if ( LinkFilterAndSort( &scene.owner, &scene.links, &out, &scene.filters, &scene.sorts, 10 ) != SUCCESS ) {
                state.SkipWithError( "LinkFilterAndSort failed" );
                return;
            }
            benchmark::DoNotOptimize( out.nb_elements );
        }
        const double our_seconds = Seconds( start );
        start = std::chrono::steady_clock::now();
        for ( int32_t n = 0; n < kLists; n++ ) {
            TextbookList( scene, &anchor_out );
            benchmark::DoNotOptimize( anchor_out.data() );
        }
        const double their_seconds = Seconds( start );
        ours.push_back( our_seconds );
        theirs.push_back( their_seconds );
        state.SetIterationTime( our_seconds );
    }
    // Both sides must have listed the same entities in the same order.
    same = (size_t)MArraySize( &out ) == anchor_out.size();
    for ( size_t i = 0; same && i < anchor_out.size(); i++ ) {
        same = MARRAY_AT( &out, vm_tmp_entity_t, i ).entity.entity_idx == anchor_out[ i ].entity.entity_idx;
    }
    if ( !same ) {
        state.SkipWithError( "the two lists differ" );
    }
    const double our_us = Median( ours ) / kLists * 1e6;
    const double their_us = Median( theirs ) / kLists * 1e6;
    state.counters[ "us_per_list" ] = our_us;
    state.counters[ "anchor_us_per_list" ] = their_us;
    state.counters[ "ratio_to_anchor" ] = their_us / our_us;
    state.counters[ "ns_per_entity" ] = our_us * 1000.0 / kChildren;
    state.counters[ "list_length" ] = (double)MArraySize( &out );
    MArrayDestroy( &out );
}
BENCHMARK( BM_LinkFilterAndSort )->UseManualTime()->Unit( benchmark::kMicrosecond );

}  // namespace
