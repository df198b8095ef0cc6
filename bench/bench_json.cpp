// JSON read and write throughput against nlohmann-json on the same document.
//
// The document is about 1 MB of what the game writes: an object holding an
// array of entity records (names, identifiers, fixed-point positions, flags,
// tags and a nested statistics object), laid out by our own writer. Both
// libraries parse that same text and write their own trees back to text in
// memory. The *_Ratio benchmarks time both sides in one loop, on the same
// work, and report veldmoor_MBps, nlohmann_MBps and speedup (ours over theirs,
// from the summed times of both sides).
//
// Heap: warm for both sides. Each side's tree (and each written text) is
// freed outside the timed region at the end of every iteration and the next
// iteration allocates again from the same process heap, with glibc's default
// settings for both; no side keeps memory from one iteration to the next. The
// minor page faults each side causes per iteration are reported beside the
// times (read_faults_*), so a side that gives its pages back and faults them
// in again shows it.
//
// Writers: both write into a fresh buffer each iteration (our MString and
// nlohmann's std::string both start empty and grow), each in its own layout
// (ours: the game's format; theirs: dump with an indent of 2); each side's
// own byte count is reported (veldmoor_bytes, nlohmann_bytes).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "bench_support.h"
#include "cs_error.h"
#include "cs_json.h"
#include "cs_threads.h"

namespace {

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
        BenchCoreUp();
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

long MinorFaults() {
    struct rusage usage;
    getrusage( RUSAGE_SELF, &usage );
    return usage.ru_minflt;
}

// One timed read; `faults` gathers the page faults of the timed part.
double ReadOurs( const std::string &text, long *faults, int32_t *memory_size ) {
    JsonValue value;
    MakeContainer( &value, JSON_VALUE_TYPE_OBJECT );
    int32_t error_type = JSON_ERROR_NONE;
    long faults_before = MinorFaults();
    auto start = std::chrono::steady_clock::now();
    JsonValueReadText( &value, text.data(), (uint32_t)text.size(), "bench", NULL, &error_type );
    auto end = std::chrono::steady_clock::now();
    *faults += MinorFaults() - faults_before;
    benchmark::DoNotOptimize( JsonLength( &value ) );
    if ( error_type != JSON_ERROR_NONE ) {
        abort();
    }
    *memory_size = JsonValueMemorySize( &value );
    JsonValueDestroy( &value );
    return std::chrono::duration<double>( end - start ).count();
}

double ReadTheirs( const std::string &text, long *faults ) {
    nlohmann::json parsed;
    long faults_before = MinorFaults();
    auto start = std::chrono::steady_clock::now();
    parsed = nlohmann::json::parse( text );
    auto end = std::chrono::steady_clock::now();
    *faults += MinorFaults() - faults_before;
    benchmark::DoNotOptimize( parsed.size() );
    return std::chrono::duration<double>( end - start ).count();
}

// Into a fresh text: `out` is empty and without a buffer when the clock starts.
double WriteOurs( const JsonValue *tree, size_t *bytes ) {
    MString out;
    MStringInit( &out );
    auto start = std::chrono::steady_clock::now();
    JsonValueToString( tree, &out, NULL );
    auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize( out.len );
    *bytes = (size_t)out.len;
    MStringDestroy( &out );
    return std::chrono::duration<double>( end - start ).count();
}

double WriteTheirs( const nlohmann::json &tree, size_t *bytes ) {
    std::string out;
    auto start = std::chrono::steady_clock::now();
    out = tree.dump( 2 );
    auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize( out.size() );
    *bytes = out.size();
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
    long our_faults = 0;
    long their_faults = 0;
    int32_t memory_size = 0;
    for ( auto _ : state ) {
        double a = ReadOurs( text, &our_faults, &memory_size );
        double b = ReadTheirs( text, &their_faults );
        ours += a;
        theirs += b;
        state.SetIterationTime( a );
    }
    SetThroughput( state, ours, theirs );
    double iterations = (double)state.iterations();
    state.counters[ "read_faults_veldmoor" ] = (double)our_faults / iterations;
    state.counters[ "read_faults_nlohmann" ] = (double)their_faults / iterations;
    // The parsed tree's memory size (node records plus every heap byte it
    // owns) for each byte of text.
    state.counters[ "tree_bytes_per_text_byte" ] = (double)memory_size / (double)text.size();
}
BENCHMARK( BM_JsonReadRatio )->UseManualTime()->Unit( benchmark::kMillisecond );

void BM_JsonWriteRatio( benchmark::State &state ) {
    double ours = 0.0;
    double theirs = 0.0;
    size_t our_bytes = 0;
    size_t their_bytes = 0;
    for ( auto _ : state ) {
        double a = WriteOurs( &Doc().tree, &our_bytes );
        double b = WriteTheirs( Doc().theirs, &their_bytes );
        ours += a;
        theirs += b;
        state.SetIterationTime( a );
    }
    double iterations = (double)state.iterations();
    // Each side is measured on the bytes it wrote itself.
    state.counters[ "veldmoor_MBps" ] = (double)our_bytes * iterations / 1e6 / ours;
    state.counters[ "nlohmann_MBps" ] = (double)their_bytes * iterations / 1e6 / theirs;
    state.counters[ "veldmoor_bytes" ] = (double)our_bytes;
    state.counters[ "nlohmann_bytes" ] = (double)their_bytes;
    // Time for the same tree, whatever each layout's size.
    state.counters[ "speedup" ] = theirs / ours;
}
BENCHMARK( BM_JsonWriteRatio )->UseManualTime()->Unit( benchmark::kMillisecond );

}  // namespace
