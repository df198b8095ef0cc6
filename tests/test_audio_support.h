// The audio session brought up for a test: WAVE files written into the
// test's own folder, a device on SDL's dummy driver (the test programs run
// with SDL_AUDIODRIVER=dummy) that only the test advances, and a listener and
// sound trackers in the client's chunk lists.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "c_audio_session.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "sys_audio.h"
#include "test_support.h"

namespace audio_test {

// A WAVE file field by field, so that a test can spoil any of them.
struct Wave {
    char riff[ 4 ] = { 'R', 'I', 'F', 'F' };
    int64_t riff_size_delta = 0;  // added to fmt size + 20 + data size
    char wave[ 4 ] = { 'W', 'A', 'V', 'E' };
    char fmt[ 4 ] = { 'f', 'm', 't', ' ' };
    uint32_t fmt_size = 16;
    uint16_t audio_format = 1;
    uint16_t channels = 1;
    uint32_t rate = 44100;
    uint32_t byte_rate = 88200;
    uint16_t block_align = 2;
    uint16_t bits = 16;
    std::vector<uint8_t> between;  // after the fmt chunk, before 'data'
    char data[ 4 ] = { 'd', 'a', 't', 'a' };
    std::vector<uint8_t> samples;
    int64_t data_size = -1;  // -1: the samples' size
    size_t cut = 0;          // bytes removed from the end

    uint32_t DataSize() const { return data_size < 0 ? (uint32_t)samples.size() : (uint32_t)data_size; }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> b;
        auto id = [ &b ]( const char *four ) { b.insert( b.end(), four, four + 4 ); };
        id( riff );
        PutLE( b, (uint64_t)( (int64_t)fmt_size + 20 + DataSize() + riff_size_delta ), 4 );
        id( wave );
        id( fmt );
        PutLE( b, fmt_size, 4 );
        PutLE( b, audio_format, 2 );
        PutLE( b, channels, 2 );
        PutLE( b, rate, 4 );
        PutLE( b, byte_rate, 4 );
        PutLE( b, block_align, 2 );
        PutLE( b, bits, 2 );
        for ( uint32_t i = 16; i < fmt_size && i < 64; i++ ) b.push_back( 0 );  // a larger size lies
        b.insert( b.end(), between.begin(), between.end() );
        id( data );
        PutLE( b, DataSize(), 4 );
        b.insert( b.end(), samples.begin(), samples.end() );
        b.resize( b.size() - cut );
        return b;
    }
};

// frames mono samples: a square wave of that amplitude and period (in frames).
inline std::vector<uint8_t> Tone( int32_t frames, int16_t amplitude, int32_t period = 100 ) {
    std::vector<uint8_t> bytes;
    for ( int32_t f = 0; f < frames; f++ ) {
        PutLE( bytes, (uint16_t)( f % period < period / 2 ? amplitude : -amplitude ), 2 );
    }
    return bytes;
}

// A file of that wave in the test's folder; its path.
inline std::string WriteWave( const std::string &folder, const std::string &name, const Wave &wave ) {
    const std::string path = folder + "/" + name;
    WriteFileBytes( path, wave.Bytes() );
    return path;
}

inline Wave MonoWave( int32_t frames, int16_t amplitude = 8000 ) {
    Wave wave;
    wave.samples = Tone( frames, amplitude );
    return wave;
}

// The session with its defaults and a hand-stepped device; loads go to log.
inline void AudioUp( FILE *log ) {
    SysAudioSetManualMixing( true );
    AudioSessionInit();
    audio_session.log_file = log;
    bool ok = false;
    ASSERT_EQ( SUCCESS, AudioSessionWindowContextCreate( &ok ) ) << ErrorText();
    ASSERT_TRUE( ok ) << "the dummy driver opens";
}

inline void AudioDown() {
    AudioSessionHardSuspendTrackers();
    AudioSessionWindowContextDestroy();
    AudioSessionDestroy();
}

// Loads the file into the next slot under that id.
inline void AudioLoad( const std::string &path, int32_t resource_id ) {
    TestText name( path.c_str() );
    ASSERT_EQ( SUCCESS, AudioSessionLoadSound( &name.s, resource_id ) ) << ErrorText();
}

// Advances the output by frames, as SDL's thread would; what it heard.
inline std::vector<int16_t> Step( int32_t frames ) {
    std::vector<int16_t> out( (size_t)frames * 2 );
    SysAudioDeviceMix( audio_session.device, out.data(), frames );
    return out;
}

// The silent first buffer of a window context plays one second.
inline void PlayOutFirstBuffer() {
    Step( 44100 );
}

// Play state and cursor of a live id's buffer.
inline bool Playing( int32_t id ) {
    int32_t index = -1;
    buffer_descriptor_t *descriptor = AudioSessionFindBufferDescriptor( id, &index );
    if ( descriptor == nullptr ) return false;
    uint32_t status = 0;
    SysAudioBufferGetStatus( descriptor->handle, &status );
    return ( status & SYS_AUDIO_STATUS_PLAYING ) != 0;
}

inline uint32_t Cursor( int32_t id ) {
    int32_t index = -1;
    buffer_descriptor_t *descriptor = AudioSessionFindBufferDescriptor( id, &index );
    uint32_t cursor = 0xFFFFFFFFu;
    if ( descriptor != nullptr ) SysAudioBufferGetCurrentPosition( descriptor->handle, &cursor );
    return cursor;
}

// --- The listener and the trackers ------------------------------------------

// Chunk lists of `slots` slots; the player's entity in slot 0 at that position,
// turned by angle degrees about the axis, head pitched by pitch degrees.
inline void ListenerUp( int32_t slots, const float position[ 3 ], float angle = 0.0f, const float axis[ 3 ] = nullptr,
                        float pitch = 0.0f ) {
    ClientEntitiesInit();
    ASSERT_EQ( SUCCESS, ClientEntitiesCreate( slots ) );
    entity_record_t record = {};
    const float default_axis[ 3 ] = { 0.0f, 1.0f, 0.0f };
    const float *a = axis != nullptr ? axis : default_axis;
    const float fields[ 8 ] = { position[ 0 ], position[ 1 ], position[ 2 ], angle, a[ 0 ], a[ 1 ], a[ 2 ], pitch };
    memcpy( record.bytes, fields, sizeof( fields ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &MonsterListEntry( 0 )->list_volatile, &record ) );
    client_entities.own_slot = 0;
    client_entities.own_position = 0;
}

inline void ListenerDown() {
    ClientEntitiesDestroy();
    MArrayDestroy( &client_entities.highlighted_primitives );
    MArrayDestroy( &client_entities.virtual_entities );
}

// A new tracker of that resource at that position, not started; its index.
inline int32_t AddTracker( int32_t slot, int32_t resource_id, bool looping, const float position[ 3 ] ) {
    sound_tracker tracker = {};
    memcpy( tracker.carried_16 + 8, &resource_id, 4 );
    tracker.carried_8[ 0 ] = looping ? 1 : 0;
    MArray *sounds = &MonsterListEntry( slot )->list_sounds;
    tracker.tracking_id = sounds->nb_elements;
    memcpy( tracker.position, position, sizeof( tracker.position ) );
    tracker.buffer_descriptor_id = BUFFER_DESCRIPTOR_ID_NOT_STARTED;
    tracker.start_offset = 0;
    EXPECT_EQ( SUCCESS, MArrayAppend( sounds, &tracker ) );
    return tracker.tracking_id;
}

inline sound_tracker &Tracker( int32_t slot, int32_t i ) {
    return MARRAY_AT( &MonsterListEntry( slot )->list_sounds, sound_tracker, i );
}

}  // namespace audio_test
