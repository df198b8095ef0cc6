// JSON read and write throughput against nlohmann-json on the same document.
//
// The document is about 1 MB of what the game writes: an object holding an
// array of entity records (names, identifiers, fixed-point positions, flags,
// tags and a nested statistics object), laid out by our own writer. Both
// libraries parse that same text and write their own trees back to text in
// memory. The *_Ratio benchmarks time both sides in one loop and report
// veldmoor_MBps, nlohmann_MBps and speedup (ours over theirs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "cs_error.h"
#include "cs_json.h"
#include "cs_threads.h"

namespace {

void CoreUp() {
    static bool up = false;
    if ( !up ) {
        up = true;
        ThreadManagerInit();
        ErrorInit();
        if ( ThreadManagerCreate() != SUCCESS || ErrorCreate() != SUCCESS ) {
            abort();
        }
    }
}

void InsertNumber( JsonValue *container, const char *key, int32_t value ) {
    JsonModifyOrInsertElementFX( container, key, JSON_VALUE_TYPE_NUMBER, value, NULL, NULL );
}

void InsertText( JsonValue *container, const char *key, const char *text ) {
    JsonModifyOrInsertElementFX( container, key, JSON_VALUE_TYPE_STRING, -1, text, NULL );
}

void MakeContainer( JsonValue *value, int32_t type ) {
    JsonValueInit( value );
    JsonValueCreate( value );
    value->type = type;
}

// One entity record; the values vary with i so that no two records are alike.
void BuildEntity( JsonValue *entities, int32_t i ) {
    static const char *const tags[] = { "wood", "stone", "burning", "wet", "sentient", "flying", "holy", "cursed" };
    JsonValue entity;
    MakeContainer( &entity, JSON_VALUE_TYPE_OBJECT );
    char text[ 64 ];
    snprintf( text, sizeof( text ), "entity_%05d", i );
    InsertText( &entity, "name", text );
    snprintf( text, sizeof( text ), "%08x-%04x-4%03x-8%03x-%012x", (unsigned)( i * 2654435761u ), i & 0xFFFF,
              ( i * 7 ) & 0xFFF, ( i * 13 ) & 0xFFF, (unsigned)( i * 40503u ) );
    InsertText( &entity, "uuid", text );
    InsertNumber( &entity, "type", 1 + i % 31 );
    JsonValue position;
    MakeContainer( &position, JSON_VALUE_TYPE_ARRAY );
    for ( int32_t axis = 0; axis < 3; axis++ ) {
        InsertNumber( &position, NULL, ( i * 7919 + axis * 104729 ) % 2000000 - 1000000 );
    }
    JsonModifyOrInsertElementFX( &entity, "position", JSON_VALUE_TYPE_ARRAY, -1, NULL, &position );
    JsonValueDestroy( &position );
    JsonModifyOrInsertElementFX( &entity, "alive", i % 3 ? JSON_VALUE_TYPE_TRUE : JSON_VALUE_TYPE_FALSE, -1, NULL,
                                 NULL );
    JsonModifyOrInsertElementFX( &entity, "owner", JSON_VALUE_TYPE_NULL, -1, NULL, NULL );
    JsonValue tag_list;
    MakeContainer( &tag_list, JSON_VALUE_TYPE_ARRAY );
    for ( int32_t t = 0; t < 1 + i % 4; t++ ) {
        InsertText( &tag_list, NULL, tags[ ( i + t * 3 ) % 8 ] );
    }
    JsonModifyOrInsertElementFX( &entity, "tags", JSON_VALUE_TYPE_ARRAY, -1, NULL, &tag_list );
    JsonValueDestroy( &tag_list );
    JsonValue stats;
    MakeContainer( &stats, JSON_VALUE_TYPE_OBJECT );
    InsertNumber( &stats, "health", ( i * 37 ) % 32768 );
    InsertNumber( &stats, "hunger", ( i * 53 ) % 32768 );
    InsertNumber( &stats, "spirit", ( i * 71 ) % 32768 );
    InsertText( &stats, "note", i % 5 ? "steady" : "a \"quoted\" remark\twith escapes\\" );
    JsonModifyOrInsertElementFX( &entity, "stats", JSON_VALUE_TYPE_OBJECT, -1, NULL, &stats );
    JsonValueDestroy( &stats );
    JsonModifyOrInsertElementFX( entities, NULL, JSON_VALUE_TYPE_OBJECT, -1, NULL, &entity );
    JsonValueDestroy( &entity );
}

// The benchmark document, built once, and its text as our writer lays it out.
struct Document {
    JsonValue tree;
    std::string text;
    nlohmann::json theirs;
    Document() {
        CoreUp();
        MakeContainer( &tree, JSON_VALUE_TYPE_OBJECT );
        InsertText( &tree, "format", "veldmoor-bench" );
        InsertNumber( &tree, "version", 3 );
        JsonValue entities;
        MakeContainer( &entities, JSON_VALUE_TYPE_ARRAY );
        MString out;
        MStringInit( &out );
        // Grow the document in steps until it passes 1 MB.
        for ( int32_t count = 0;; ) {
            for ( int32_t k = 0; k < 256; k++ ) {
                BuildEntity( &entities, count++ );
            }
            JsonValue probe;
            MakeContainer( &probe, JSON_VALUE_TYPE_OBJECT );
            JsonValueCopy( &probe, &tree );
            JsonModifyOrInsertElementFX( &probe, "entities", JSON_VALUE_TYPE_ARRAY, -1, NULL, &entities );
            JsonValueToString( &probe, &out, NULL );
            JsonValueDestroy( &probe );
            if ( out.len >= 1000000 ) {
                break;
            }
        }
        JsonModifyOrInsertElementFX( &tree, "entities", JSON_VALUE_TYPE_ARRAY, -1, NULL, &entities );
        JsonValueDestroy( &entities );
        JsonValueToString( &tree, &out, NULL );
        text.assign( MStringText( &out ), (size_t)out.len );
        MStringDestroy( &out );
        theirs = nlohmann::json::parse( text );
    }
};

Document &Doc() {
    static Document document;
    return document;
}

double ReadOurs( const std::string &text ) {
    JsonValue value;
    MakeContainer( &value, JSON_VALUE_TYPE_OBJECT );
    int32_t error_type = JSON_ERROR_NONE;
    auto start = std::chrono::steady_clock::now();
    JsonValueReadText( &value, text.data(), (uint32_t)text.size(), "bench", NULL, &error_type );
    auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize( value.values.nb_elements );
    if ( error_type != JSON_ERROR_NONE ) {
        abort();
    }
    JsonValueDestroy( &value );
    return std::chrono::duration<double>( end - start ).count();
}

double ReadTheirs( const std::string &text ) {
    auto start = std::chrono::steady_clock::now();
    nlohmann::json parsed = nlohmann::json::parse( text );
    auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize( parsed.size() );
    return std::chrono::duration<double>( end - start ).count();
}

double WriteOurs( const JsonValue *tree, MString *out ) {
    auto start = std::chrono::steady_clock::now();
    JsonValueToString( tree, out, NULL );
    auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize( out->len );
    return std::chrono::duration<double>( end - start ).count();
}

double WriteTheirs( const nlohmann::json &tree ) {
    auto start = std::chrono::steady_clock::now();
    std::string out = tree.dump( 2 );
    auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize( out.size() );
    return std::chrono::duration<double>( end - start ).count();
}

void SetThroughput( benchmark::State &state, double ours_seconds, double theirs_seconds ) {
    double megabytes = (double)Doc().text.size() * (double)state.iterations() / 1e6;
    state.counters[ "veldmoor_MBps" ] = megabytes / ours_seconds;
    state.counters[ "nlohmann_MBps" ] = megabytes / theirs_seconds;
    state.counters[ "speedup" ] = theirs_seconds / ours_seconds;
    state.counters[ "document_bytes" ] = (double)Doc().text.size();
}

void BM_JsonReadRatio( benchmark::State &state ) {
    const std::string &text = Doc().text;
    double ours = 0.0;
    double theirs = 0.0;
    for ( auto _ : state ) {
        double a = ReadOurs( text );
        double b = ReadTheirs( text );
        ours += a;
        theirs += b;
        state.SetIterationTime( a );
    }
    SetThroughput( state, ours, theirs );
}
BENCHMARK( BM_JsonReadRatio )->UseManualTime()->Unit( benchmark::kMillisecond );

void BM_JsonWriteRatio( benchmark::State &state ) {
    MString out;
    MStringInit( &out );
    double ours = 0.0;
    double theirs = 0.0;
    for ( auto _ : state ) {
        double a = WriteOurs( &Doc().tree, &out );
        double b = WriteTheirs( Doc().theirs );
        ours += a;
        theirs += b;
        state.SetIterationTime( a );
    }
    MStringDestroy( &out );
    SetThroughput( state, ours, theirs );
}
BENCHMARK( BM_JsonWriteRatio )->UseManualTime()->Unit( benchmark::kMillisecond );

void BM_JsonRead_Veldmoor( benchmark::State &state ) {
    const std::string &text = Doc().text;
    for ( auto _ : state ) {
        state.SetIterationTime( ReadOurs( text ) );
    }
    state.SetBytesProcessed( (int64_t)text.size() * state.iterations() );
}
BENCHMARK( BM_JsonRead_Veldmoor )->UseManualTime()->Unit( benchmark::kMillisecond );

void BM_JsonRead_Nlohmann( benchmark::State &state ) {
    const std::string &text = Doc().text;
    for ( auto _ : state ) {
        state.SetIterationTime( ReadTheirs( text ) );
    }
    state.SetBytesProcessed( (int64_t)text.size() * state.iterations() );
}
BENCHMARK( BM_JsonRead_Nlohmann )->UseManualTime()->Unit( benchmark::kMillisecond );

void BM_JsonWrite_Veldmoor( benchmark::State &state ) {
    MString out;
    MStringInit( &out );
    for ( auto _ : state ) {
        state.SetIterationTime( WriteOurs( &Doc().tree, &out ) );
    }
    MStringDestroy( &out );
    state.SetBytesProcessed( (int64_t)Doc().text.size() * state.iterations() );
}
BENCHMARK( BM_JsonWrite_Veldmoor )->UseManualTime()->Unit( benchmark::kMillisecond );

void BM_JsonWrite_Nlohmann( benchmark::State &state ) {
    for ( auto _ : state ) {
        state.SetIterationTime( WriteTheirs( Doc().theirs ) );
    }
    state.SetBytesProcessed( (int64_t)Doc().text.size() * state.iterations() );
}
BENCHMARK( BM_JsonWrite_Nlohmann )->UseManualTime()->Unit( benchmark::kMillisecond );

}  // namespace
