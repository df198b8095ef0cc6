#include "c_audio_session.h"

#include "cs_error.h"

static const error_module_t error_module[] = { "client\\c_audio_session.cpp" };

audio_session_t audio_session;

void AudioSessionInit( void ) {
    MArrayCreate( &audio_session.descriptors, (int32_t)sizeof( audio_buffer_descriptor_t ), nullptr );
    audio_session.next_id = 0;
}

void AudioSessionDestroy( void ) {
    MArrayDestroy( &audio_session.descriptors );
    AudioSessionInit();
}

audio_buffer_descriptor_t *AudioSessionFindBufferDescriptor( int32_t id, int32_t *index ) {
    *index = -1;
    for ( int32_t i = 0; i < audio_session.descriptors.nb_elements; i++ ) {
        audio_buffer_descriptor_t *descriptor = &MARRAY_AT( &audio_session.descriptors, audio_buffer_descriptor_t, i );
        if ( descriptor->id == id ) {
            *index = i;
            return descriptor;
        }
    }
    return nullptr;
}

int32_t AudioSessionPlaySound( int32_t sound_resource, uint8_t loop, int32_t start_offset, float attenuation, float pan,
                               int32_t *id, uint8_t tracked, uint8_t *started ) {
    (void)attenuation;
    (void)pan;
    *id = BUFFER_DESCRIPTOR_ID_NOT_STARTED;
    *started = 0;
    if ( audio_session.descriptors.element_size == 0 ) {
        AudioSessionInit();
    }
    // Finished buffers that nobody tracks go first.
    for ( int32_t i = audio_session.descriptors.nb_elements - 1; i >= 0; i-- ) {
        const audio_buffer_descriptor_t *descriptor =
            &MARRAY_AT( &audio_session.descriptors, audio_buffer_descriptor_t, i );
        if ( !descriptor->tracked && !descriptor->playing ) {
            MArrayRemoveRange( &audio_session.descriptors, i, i );
        }
    }
    if ( sound_resource < 0 ) {
        return SUCCESS;
    }
    audio_buffer_descriptor_t descriptor = {};
    descriptor.id = audio_session.next_id;
    descriptor.sound_resource = sound_resource;
    descriptor.position = start_offset;
    descriptor.playing = 1;
    descriptor.loop = loop;
    descriptor.tracked = tracked;
    if ( MArrayAppend( &audio_session.descriptors, &descriptor ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    audio_session.next_id = audio_session.next_id == INT32_MAX ? 0 : audio_session.next_id + 1;
    *id = descriptor.id;
    *started = 1;
    return SUCCESS;
}

int32_t AudioSessionStopSound( int32_t *id, int32_t *position, uint8_t *was_playing ) {
    if ( was_playing != nullptr ) {
        *was_playing = 0;
    }
    if ( *id == BUFFER_DESCRIPTOR_ID_NOT_STARTED || *id == BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED ) {
        return SUCCESS;
    }
    int32_t index = -1;
    audio_buffer_descriptor_t *descriptor = AudioSessionFindBufferDescriptor( *id, &index );
    if ( descriptor == nullptr ) {
        *id = BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED;
        return SUCCESS;
    }
    if ( descriptor->playing ) {
        if ( position != nullptr ) {
            *position = descriptor->position;
        }
        if ( was_playing != nullptr ) {
            *was_playing = 1;
        }
        *id = BUFFER_DESCRIPTOR_ID_NOT_STARTED;
    } else {
        *id = BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED;
    }
    MArrayRemoveRange( &audio_session.descriptors, index, index );
    return SUCCESS;
}

void AudioSessionSuspendSound( int32_t *id ) {
    if ( *id < 0 ) {
        return;
    }
    int32_t index = -1;
    audio_buffer_descriptor_t *descriptor = AudioSessionFindBufferDescriptor( *id, &index );
    if ( descriptor == nullptr ) {
        *id = BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED;
        return;
    }
    if ( descriptor->playing ) {
        descriptor->playing = 0;
        return;
    }
    MArrayRemoveRange( &audio_session.descriptors, index, index );
    *id = BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED;
}

void AudioSessionResumeSound( int32_t *id, uint8_t loop ) {
    if ( *id < 0 ) {
        return;
    }
    int32_t index = -1;
    audio_buffer_descriptor_t *descriptor = AudioSessionFindBufferDescriptor( *id, &index );
    if ( descriptor == nullptr || descriptor->playing ) {
        *id = BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED;
        return;
    }
    descriptor->playing = 1;
    descriptor->loop = loop;
}

int32_t AudioSessionBufferCount( void ) {
    return audio_session.descriptors.nb_elements;
}
