// The audio session: the client's whole sound output, on the main thread only.
//
// It holds the sound device of the client window, the device's primary buffer
// in its fixed stereo format, a table of at most 100 sounds preloaded from
// WAVE files and keyed by resource id, and one secondary buffer per playing
// sound, each tracked by a buffer descriptor with a small id. Callers keep
// ids: 0 or more names a live descriptor, BUFFER_DESCRIPTOR_ID_NOT_STARTED
// (-1) a sound not started yet (or stopped while playing, to start again),
// BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED (-2) one that played to its end and
// will not start again. A new descriptor takes the smallest id no live one
// has, and the descriptors stay sorted by id.
//
// Volume and pan travel as an attenuation pair: left ear then right ear, in
// hundredths of a decibel, 0 full loudness, 10000 or more silent.
//
// The sound trackers of the chunks around the player are heard from the
// player's entity: UpdateAudioRendering starts them, steers them and reaps
// them once per frame while the game plays.
#pragma once

#include <cstdint>
#include <cstdio>

#include "c_sound.h"
#include "cs_manifest.h"
#include "cs_marray.h"
#include "cs_mstring.h"
#include "sys_audio.h"

#define BUFFER_DESCRIPTOR_ID_NOT_STARTED ( -1 )
#define BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED ( -2 )

#define AUDIO_SESSION_SOUNDS_MAX 100
#define AUDIO_SESSION_SOUND_LIST "data\\sounds\\generic.lst"
#define AUDIO_SESSION_ATTENUATION_SILENT 10000
// What the client log says of a sound that cannot be played, once per resource id.
#define AUDIO_SESSION_UNPLAYABLE_FORMAT "Sound %d cannot be played: %s.\n"

struct buffer_descriptor_t {
    sys_audio_buffer_t *handle;  // owned; never null in a stored descriptor
    int32_t id;
    uint8_t external_control;  // its starter stops and reaps it; a play never reaps it
    uint8_t suspended;         // stopped by a pause, to play again at the resume
};

struct audio_session_t {
    sys_audio_device_t *device;            // while the window context exists
    sys_audio_primary_t *primary_buffer;   // likewise
    MArray buffer_descriptors;             // buffer_descriptor_t, strictly increasing ids
    int32_t nb_sounds;                     // used slots of sounds, in loading order
    int32_t samples_per_second;            // 44100
    int32_t bits_per_sample;               // 16
    int32_t buffer_duration_max_in_bytes;  // 1,058,400: twelve seconds
    sound_t sounds[ AUDIO_SESSION_SOUNDS_MAX ];
    // What creation was given: names resolve against the manifest, and load
    // and play problems go to the log.
    const Manifest *manifest;
    FILE *log_file;
    MArray unplayable_reported;  // int32 resource ids whose refusal is logged already
};

extern audio_session_t audio_session;

// Defaults: no device, no sounds, no descriptors.
void AudioSessionInit( void );
// Builds the sound table from "data\sounds\generic.lst" against the manifest
// (kept for later loads); refused files are logged to log_file (may be null).
// A name the manifest lacks ends the load with "resource '%s' not found in the
// manifest" in error, result 0. Non-zero when the list cannot be read, a 101st
// sound is asked for, or memory runs out.
int32_t AudioSessionCreate( const Manifest *manifest, FILE *log_file, MString *error );
// A file of the manifest, or every numbered file of a wildcard name (quantity
// 1 to 99, variants 01 to 99, each under its own id). A name that is neither,
// or a variant without an id, leaves the manifest message in error, result 0.
int32_t AudioSessionLoadSoundOrSoundWildcard( const MString *name, MString *error );
// One WAVE file into the next slot, which stays spent even when the file is
// refused (logged "Failed to load sound file \"%s\": %s\n"). Fails when the
// table is full.
int32_t AudioSessionLoadSound( const MString *file_name, int32_t resource_id );

// The device, its primary buffer and the silent one-second first buffer
// (id 0, playing). *ok false when any of them cannot be had. 0/1.
int32_t AudioSessionWindowContextCreate( bool *ok );
// Releases every buffer, the primary buffer and the device.
void AudioSessionWindowContextDestroy( void );
bool AudioSessionHasWindowContext( void );
// Frees the sound table and the descriptors; the window context must be gone.
void AudioSessionDestroy( void );

// One mono buffer of size bytes into *target (null on entry), started once
// when play_now. *ok false when it cannot be had or started.
void audio_session_create_secondary_buffer( sys_audio_device_t *device, sys_audio_buffer_t **target,
                                            int32_t samples_per_second, uint16_t bits_per_sample, int32_t size,
                                            bool play_now, bool *ok );
// The descriptor with that id, or null (*index -1). The ids only grow along
// the array.
buffer_descriptor_t *AudioSessionFindBufferDescriptor( int32_t id, int32_t *index );
// Plays a table sound in a new buffer from start_position (bytes). Reaps
// finished buffers nobody controls first. *ok tells the sound exists and its
// buffer was had and filled; *id is given only when it started. Without a
// device: nothing, *ok false. 0/1 (1: memory).
int32_t AudioSessionPlaySound( int32_t resource_id, bool looping, uint32_t start_position,
                               uint16_t left_attenuation, uint16_t right_attenuation, int32_t *id,
                               bool external_control, bool *ok );
// -1 and -2: nothing. A playing (or pause-suspended) buffer gives -1, its
// cursor in *play_position and *was_playing true; a finished one -2. The
// buffer is released. Without a device the id stays as it is. Always 0.
int32_t AudioSessionStopSound( int32_t *id, uint32_t *play_position, bool *was_playing );
// Volume and pan of the buffer from the pair.
int32_t ApplySoundAttenuation( sys_audio_buffer_t *buffer, uint16_t left_attenuation,
                               uint16_t right_attenuation );
// Applies the pair to a live id's buffer, or reaps it (-2) once it finished.
// Without a device: nothing. 0.
int32_t AudioSessionSetAttenuation( int32_t *id, uint16_t left_attenuation, uint16_t right_attenuation );
// Appends the listing of the buffers and the chunk sound lists. 0/1.
int32_t AudioSessionDump( MString *output );

// At a pause: a playing buffer stops and is kept; a finished one is released
// and its id becomes -2.
void AudioSessionSuspendSound( int32_t *id );
// At a start: a kept buffer plays again from where it stopped. One that is
// gone, or plays already, counts as finished (-2).
void AudioSessionResumeSound( int32_t *id, uint8_t loop );
// Before the window context goes: every tracker that plays (or was paused
// while playing) goes back to -1 with its cursor as start offset, a finished
// one to -2.
void AudioSessionHardSuspendTrackers( void );
// A play that reported ok false: the client log says so once per resource id.
void AudioSessionReportUnplayable( int32_t resource_id );
// Buffers in the session.
int32_t AudioSessionBufferCount( void );

// --- Positional sound --------------------------------------------------------

// The pair for a source at that position heard by the player's entity: 0, 0
// without one; 10000, 10000 for a non-finite position or beyond 100 dB.
void ComputeSoundAttenuation( const float source[ 3 ], uint16_t *left_attenuation, uint16_t *right_attenuation );
// Once per frame; acts only while the game plays: starts the trackers at -1
// (not without a device), steers the live ones, reaps finished ones to -2. A
// tracker whose sound cannot be played becomes -2. 0/1.
int32_t UpdateAudioRendering( void );
