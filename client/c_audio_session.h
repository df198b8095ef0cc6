// The audio session as the client core drives it: one buffer descriptor per
// sound that plays, found by its id. Until the sound output lands, a
// descriptor stands in for its secondary buffer: it remembers its sound, its
// play position, whether it loops and whether it plays; nothing reaches the
// speakers and a sound never ends by itself.
#pragma once

#include <cstdint>

#include "cs_marray.h"

#define BUFFER_DESCRIPTOR_ID_NOT_STARTED ( -1 )
#define BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED ( -2 )

struct audio_buffer_descriptor_t {
    int32_t id;
    int32_t sound_resource;
    int32_t position;  // play position in bytes
    uint8_t playing;
    uint8_t loop;
    uint8_t tracked;  // a tracker keeps the id; else the session releases it once finished
};

struct audio_session_t {
    MArray descriptors;  // audio_buffer_descriptor_t
    int32_t next_id;
};

extern audio_session_t audio_session;

void AudioSessionInit( void );
void AudioSessionDestroy( void );
// The descriptor with that id, or NULL (*index -1).
audio_buffer_descriptor_t *AudioSessionFindBufferDescriptor( int32_t id, int32_t *index );
// Plays a sound in a new buffer. A negative resource is no sound: *id -1 and
// *started 0. 0/1.
int32_t AudioSessionPlaySound( int32_t sound_resource, uint8_t loop, int32_t start_offset, float attenuation, float pan,
                               int32_t *id, uint8_t tracked, uint8_t *started );
// Nothing for -1 and -2. A playing buffer reports its position, stops and its
// id becomes -1; one that no longer plays makes it -2. Then the buffer is
// released. A descriptor that is gone counts as finished. 0/1.
int32_t AudioSessionStopSound( int32_t *id, int32_t *position, uint8_t *was_playing );
// At a pause: a playing buffer stops and is kept; one that no longer plays is
// released and its id becomes -2.
void AudioSessionSuspendSound( int32_t *id );
// At a start: a kept buffer plays again from where it stopped. One that is
// gone, or plays already, counts as finished (-2).
void AudioSessionResumeSound( int32_t *id, uint8_t loop );
// Buffers in the session.
int32_t AudioSessionBufferCount( void );
