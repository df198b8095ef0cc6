// The save file: chunk records written in one commit and read back, against a
// plain append-only file of the same payloads written and synced once and
// read back (the anchor: the least any format can do with the same bytes).
// Ours also pays, once after the last commit, the checkpoint that folds its
// log into the file (as save and quit would), so that no work it put off
// is left out of its time; syncs_per_commit counts the syncs of its commits;
// and the file's size after rounds of re-saving every chunk at changed sizes,
// against the bytes of the live records (goal: under 2 x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "cs_mutex_array.h"
#include "s_savefile.h"

namespace {

// A level-0 payload: four arrays of 4096 words with their starts, the date and
// three empty lists: about 64 KiB.
constexpr int32_t kPayloadBase = 4 * ( 8 + 4 * 4096 ) + 8 + 3 * 8;
constexpr int32_t kChunksPerCommit = 64;

ucid_t ChunkOf( int32_t i ) {
    return { (int16_t)( 100 + i % 16 ), (int16_t)( 28 + ( i / 16 ) % 4 ), (int16_t)( 100 + i / 64 ), 0 };
}

std::string BenchFolder() {
    const std::string folder =
        ( std::filesystem::temp_directory_path() / ( "veldmoor_bench_savefile_" + std::to_string( getpid() ) ) )
            .string();
    std::filesystem::remove_all( folder );
    std::filesystem::create_directories( folder );
    return folder;
}

bool OpenNew( SaveFile *sf, const std::string &folder ) {
    MString text;
    MStringInit( &text );
    MStringCopyChars( &text, folder.c_str() );
    std::filesystem::remove( folder + "/shadow.sav" );
    const world_sizes_t c = WorldSizesOfNewGame();
    bool created = false;
    bool ok = false;
    const int32_t result = SaveFileCreateNew( sf, &text, &c, &created, &ok );
    MStringDestroy( &text );
    return result == SUCCESS && ok;
}

double Elapsed( std::chrono::steady_clock::time_point start ) { return Seconds( start ); }

// The save file's closing takes mutex 14: the mutex table once per program.
bool MutexesUp() {
    BenchCoreUp();
    static const bool up = MutexArrayCreate() == SUCCESS;
    return up;
}

// Ours: one commit of kChunksPerCommit records, then each read back.
double SaveAndReload( SaveFile *sf, const std::vector<std::vector<uint8_t>> &payloads, bool *ok ) {
    const auto start = std::chrono::steady_clock::now();
    for ( int32_t i = 0; i < kChunksPerCommit && *ok; i++ ) {
        const ucid_t ucid = ChunkOf( i );
        SaveFileWriteChunk( sf, &ucid, payloads[ i ].data(), (int32_t)payloads[ i ].size(), ok );
    }
    SaveFileCommit( sf, ok );
    for ( int32_t i = 0; i < kChunksPerCommit && *ok; i++ ) {
        const ucid_t ucid = ChunkOf( i );
        bool found = false;
        SaveFileReadChunkPayload( sf, &ucid, 0, &found, ok );
        *ok = *ok && found && sf->load_buffer.nb_elements == (int32_t)payloads[ i ].size();
        benchmark::DoNotOptimize( sf->load_buffer.elements );
    }
    return Elapsed( start );
}

// The anchor: the same payloads appended to a file, synced once, read back.
double AppendAndReload( const std::string &path, const std::vector<std::vector<uint8_t>> &payloads,
                        std::vector<uint8_t> *buffer, bool *ok ) {
    const auto start = std::chrono::steady_clock::now();
    FILE *file = fopen( path.c_str(), "w+b" );
    if ( file == nullptr ) {
        *ok = false;
        return 0.0;
    }
    std::vector<long> offsets;
    for ( const std::vector<uint8_t> &p : payloads ) {
        offsets.push_back( ftell( file ) );
        *ok = *ok && fwrite( p.data(), 1, p.size(), file ) == p.size();
    }
    *ok = *ok && fflush( file ) == 0 && fsync( fileno( file ) ) == 0;
    for ( size_t i = 0; i < payloads.size() && *ok; i++ ) {
        buffer->resize( payloads[ i ].size() );
        *ok = fseek( file, offsets[ i ], SEEK_SET ) == 0 &&
              fread( buffer->data(), 1, buffer->size(), file ) == buffer->size();
        benchmark::DoNotOptimize( buffer->data() );
    }
    fclose( file );
    return Elapsed( start );
}

std::vector<std::vector<uint8_t>> Payloads( std::mt19937 *random, int32_t count ) {
    std::uniform_int_distribution<int32_t> extra( 0, 2048 );
    std::vector<std::vector<uint8_t>> payloads( (size_t)count );
    for ( std::vector<uint8_t> &p : payloads ) {
        p.assign( (size_t)( kPayloadBase + 4 * extra( *random ) ), (uint8_t)( *random )() );
    }
    return payloads;
}

void BM_SaveFileSaveAndReload( benchmark::State &state ) {
    if ( !MutexesUp() ) {
        state.SkipWithError( "no mutexes" );
        return;
    }
    const std::string folder = BenchFolder();
    SaveFile sf;
    SaveFileInit( &sf );
    if ( !OpenNew( &sf, folder ) ) {
        state.SkipWithError( "the save file could not be made" );
        return;
    }
    std::mt19937 random( 7 );
    std::vector<uint8_t> buffer;
    double ours = 0.0;
    double anchor = 0.0;
    int64_t chunks = 0;
    int64_t commits = 0;
    bool ok = true;
    const int64_t syncs_before = sf.sync_count;
    for ( auto _ : state ) {
        const std::vector<std::vector<uint8_t>> payloads = Payloads( &random, kChunksPerCommit );
        ours += SaveAndReload( &sf, payloads, &ok );
        anchor += AppendAndReload( folder + "/anchor.bin", payloads, &buffer, &ok );
        chunks += kChunksPerCommit;
        commits++;
        if ( !ok ) {
            state.SkipWithError( "a write or read failed" );
            break;
        }
    }
    const int64_t commit_syncs = sf.sync_count - syncs_before;
    const auto checkpoint_start = std::chrono::steady_clock::now();
    SaveFileCheckpoint( &sf, &ok );
    const double checkpoint = Elapsed( checkpoint_start );
    ours += checkpoint;
    SaveFileDestroy( &sf );
    std::filesystem::remove_all( folder );
    const double ours_rate = ours > 0.0 ? (double)chunks / ours : 0.0;
    const double anchor_rate = anchor > 0.0 ? (double)chunks / anchor : 0.0;
    state.counters[ "chunks_per_s" ] = ours_rate;
    state.counters[ "anchor_append_chunks_per_s" ] = anchor_rate;
    state.counters[ "ratio" ] = anchor_rate > 0.0 ? ours_rate / anchor_rate : 0.0;
    state.counters[ "syncs_per_commit" ] = commits > 0 ? (double)commit_syncs / (double)commits : 0.0;
    state.counters[ "final_checkpoint_ms" ] = 1000.0 * checkpoint;
}
BENCHMARK( BM_SaveFileSaveAndReload )->Unit( benchmark::kMillisecond )->Iterations( 20 );

// 20 rounds of one commit that re-saves every chunk at a new size; the file
// against the records that are live at the end.
void BM_SaveFileSizeAfterResaves( benchmark::State &state ) {
    if ( !MutexesUp() ) {
        state.SkipWithError( "no mutexes" );
        return;
    }
    const int32_t chunk_count = 256;
    double ratio = 0.0;
    double file_mib = 0.0;
    for ( auto _ : state ) {
        const std::string folder = BenchFolder();
        SaveFile sf;
        SaveFileInit( &sf );
        if ( !OpenNew( &sf, folder ) ) {
            state.SkipWithError( "the save file could not be made" );
            return;
        }
        std::mt19937 random( 11 );
        bool ok = true;
        int64_t live = 0;
        for ( int32_t round = 0; round < 20 && ok; round++ ) {
            const std::vector<std::vector<uint8_t>> payloads = Payloads( &random, chunk_count );
            live = 0;
            for ( int32_t i = 0; i < chunk_count && ok; i++ ) {
                const ucid_t ucid = ChunkOf( i );
                SaveFileWriteChunk( &sf, &ucid, payloads[ i ].data(), (int32_t)payloads[ i ].size(), &ok );
                live += 80 + (int64_t)payloads[ i ].size();
            }
            SaveFileCommit( &sf, &ok );
        }
        const int64_t size = (int64_t)std::filesystem::file_size( folder + "/shadow.sav" );
        ratio = (double)size / (double)live;
        file_mib = (double)size / ( 1024.0 * 1024.0 );
        SaveFileDestroy( &sf );
        std::filesystem::remove_all( folder );
        if ( !ok ) {
            state.SkipWithError( "a write failed" );
            return;
        }
    }
    state.counters[ "file_MiB" ] = file_mib;
    state.counters[ "file_over_live_records" ] = ratio;
    state.counters[ "goal_under" ] = 2.0;
}
BENCHMARK( BM_SaveFileSizeAfterResaves )->Unit( benchmark::kMillisecond )->Iterations( 1 );

}  // namespace
