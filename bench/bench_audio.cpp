// One audio frame of a busy place: UpdateAudioRendering over 500 looping
// sound trackers spread over the chunk window's slots, every one playing, so
// each is found by its buffer id, given its pair for the listener and set on
// its voice. The mixer is stepped by hand here: SDL's thread does not compete.
//
// Anchor, in the same run and timed alone after each frame: the same 500
// sources in a plain array beside their voices, each pair computed by the
// same law and set on the same voice. The update adds the walk over the
// slots, the status read and the descriptor search (a walk down from the
// id's own index, at most linear): the goal is update <= 2 x anchor.
//
// Reported: the medians of both sides in microseconds per frame, and their
// ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "c_audio_session.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "sys_audio.h"

namespace {

constexpr double kGoalRatio = 2.0;
constexpr int32_t kTrackers = 500;
constexpr int32_t kSlots = 27;
constexpr int32_t kTimedIterations = 2000;

struct Source {
    float position[ 3 ];
    sys_audio_buffer_t *voice;
};

void Put16( std::vector<uint8_t> &b, uint32_t v ) {
    b.push_back( (uint8_t)v );
    b.push_back( (uint8_t)( v >> 8 ) );
}

void Put32( std::vector<uint8_t> &b, uint32_t v ) {
    Put16( b, v & 0xFFFF );
    Put16( b, v >> 16 );
}

// A one-second mono tone as a WAVE file.
bool WriteTone( const std::string &path ) {
    const uint32_t frames = 44100;
    std::vector<uint8_t> b;
    b.insert( b.end(), { 'R', 'I', 'F', 'F' } );
    Put32( b, 36 + frames * 2 );
    b.insert( b.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' } );
    Put32( b, 16 );
    Put16( b, 1 );
    Put16( b, 1 );
    Put32( b, 44100 );
    Put32( b, 88200 );
    Put16( b, 2 );
    Put16( b, 16 );
    b.insert( b.end(), { 'd', 'a', 't', 'a' } );
    Put32( b, frames * 2 );
    for ( uint32_t f = 0; f < frames; f++ ) Put16( b, ( f / 50 ) % 2 ? 6000u : (uint32_t)( 65536 - 6000 ) );
    FILE *file = fopen( path.c_str(), "wb" );
    if ( file == nullptr ) return false;
    const bool written = fwrite( b.data(), 1, b.size(), file ) == b.size();
    return fclose( file ) == 0 && written;
}

// The session with one sound, the listener and 500 started trackers.
bool AudioFrameUp( std::vector<Source> *sources ) {
    BenchCoreUp();
    const std::string folder =
        ( std::filesystem::temp_directory_path() / ( "bench_audio_" + std::to_string( getpid() ) ) ).string();
    std::error_code error;
    std::filesystem::create_directories( folder, error );
    if ( error ) return false;
    const std::string tone = folder + "/tone.wav";
    bool up = WriteTone( tone );
    SysAudioSetManualMixing( true );
    AudioSessionInit();
    bool ok = false;
    MString name;
    MStringInit( &name );
    up = up && MStringCopyChars( &name, tone.c_str() ) == SUCCESS && AudioSessionLoadSound( &name, 1 ) == SUCCESS &&
         audio_session.sounds[ 0 ].resource_id == 1 && AudioSessionWindowContextCreate( &ok ) == SUCCESS && ok;
    MStringDestroy( &name );
    std::filesystem::remove_all( folder );
    if ( !up ) return false;

    ClientEntitiesInit();
    if ( ClientEntitiesCreate( kSlots ) != SUCCESS ) return false;
    entity_record_t listener = {};
    const float fields[ 8 ] = { 3.0f, 1.5f, -2.0f, 30.0f, 0.0f, 1.0f, 0.0f, 10.0f };
    memcpy( listener.bytes, fields, sizeof( fields ) );
    if ( MArrayAppend( &MonsterListEntry( 13 )->list_volatile, &listener ) != SUCCESS ) return false;
    client_entities.own_slot = 13;
    client_entities.own_position = 0;
    uint32_t random = 2463534242u;
    auto next = [ &random ]() {
        random ^= random << 13, random ^= random >> 17, random ^= random << 5;
        return (float)( random % 20001 ) / 100.0f - 100.0f;  // -100 .. 100 blocks
    };
    for ( int32_t i = 0; i < kTrackers; i++ ) {
        sound_tracker tracker = {};
        const int32_t resource_id = 1;
        memcpy( tracker.carried_16 + 8, &resource_id, 4 );
        tracker.carried_8[ 0 ] = 1;
        MArray *sounds = &MonsterListEntry( i % kSlots )->list_sounds;
        tracker.tracking_id = sounds->nb_elements;
        tracker.position[ 0 ] = next();
        tracker.position[ 1 ] = next();
        tracker.position[ 2 ] = next();
        tracker.buffer_descriptor_id = BUFFER_DESCRIPTOR_ID_NOT_STARTED;
        if ( MArrayAppend( sounds, &tracker ) != SUCCESS ) return false;
    }
    client.state = CLIENT_STATE_PLAYING;
    if ( UpdateAudioRendering() != SUCCESS ) return false;
    // The anchor's array: the same sources beside the same voices.
    for ( int32_t s = 0; s < kSlots; s++ ) {
        const MArray *sounds = &MonsterListEntry( s )->list_sounds;
        for ( int32_t i = 0; i < sounds->nb_elements; i++ ) {
            const sound_tracker *tracker = &MARRAY_AT( sounds, sound_tracker, i );
            int32_t index = -1;
            buffer_descriptor_t *descriptor = AudioSessionFindBufferDescriptor( tracker->buffer_descriptor_id, &index );
            if ( descriptor == nullptr ) return false;
            sources->push_back(
                { { tracker->position[ 0 ], tracker->position[ 1 ], tracker->position[ 2 ] }, descriptor->handle } );
        }
    }
    return (int32_t)sources->size() == kTrackers;
}

void AudioFrameDown() {
    AudioSessionHardSuspendTrackers();
    AudioSessionWindowContextDestroy();
    AudioSessionDestroy();
    ClientEntitiesDestroy();
}

void AnchorFrame( const std::vector<Source> &sources ) {
    for ( const Source &source : sources ) {
        uint16_t left = 0;
        uint16_t right = 0;
        ComputeSoundAttenuation( source.position, &left, &right );
        ApplySoundAttenuation( source.voice, left, right );
    }
}

void BM_AudioFrame( benchmark::State &state ) {
    std::vector<Source> sources;
    if ( !AudioFrameUp( &sources ) ) {
        state.SkipWithError( "the audio session or its trackers could not come up" );
        AudioFrameDown();
        return;
    }
    std::vector<double> update;
    std::vector<double> anchor;
    bool failed = false;
    for ( auto _ : state ) {
        auto start = std::chrono::steady_clock::now();
        failed = failed || UpdateAudioRendering() != SUCCESS;
        update.push_back( Seconds( start ) * 1e6 );
        start = std::chrono::steady_clock::now();
        AnchorFrame( sources );
        anchor.push_back( Seconds( start ) * 1e6 );
    }
    // Every tracker still plays at its own voice: the frames did the work.
    int32_t playing = 0;
    for ( int32_t s = 0; s < kSlots; s++ ) {
        const MArray *sounds = &MonsterListEntry( s )->list_sounds;
        for ( int32_t i = 0; i < sounds->nb_elements; i++ ) {
            playing += MARRAY_AT( sounds, sound_tracker, i ).buffer_descriptor_id >= 0 ? 1 : 0;
        }
    }
    AudioFrameDown();
    if ( failed || playing != kTrackers ) {
        state.SkipWithError( "a frame failed or a tracker stopped" );
        return;
    }
    const double update_us = Median( update );
    const double anchor_us = Median( anchor );
    state.counters[ "update_us" ] = update_us;
    state.counters[ "anchor_us" ] = anchor_us;
    state.counters[ "ratio" ] = anchor_us > 0.0 ? update_us / anchor_us : 0.0;
    state.counters[ "goal_ratio" ] = kGoalRatio;
}
BENCHMARK( BM_AudioFrame )->Unit( benchmark::kMicrosecond )->Iterations( kTimedIterations );

}  // namespace
