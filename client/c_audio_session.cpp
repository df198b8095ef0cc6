/*
 * Runs the client's sound output around one global audio_session record. The record holds a fixed
 * table of loaded sounds, filled at creation from a list file resolved through the manifest, and a
 * window context made of a device, a primary buffer and an array of secondary-buffer descriptors.
 * Each play makes a fresh secondary buffer holding a copy of one sound and files it under the
 * smallest free id. This keeps the ids strictly growing along the array, so a lookup can walk down
 * from the id. Entity sound trackers hold such an id or one of two sentinels, and
 * UpdateAudioRendering starts them and reapplies distance and direction attenuation. The session
 * is initialised and created, the window context comes and goes inside that, and Destroy expects
 * the context gone.
 */
#include "c_audio_session.h"

#include <cmath>
#include <cstring>

#include "c_main.h"
#include "c_monster_list_entry.h"
#include "c_snd_format_wave.h"
#include "cs_error.h"
#include "cs_log.h"
#include "cs_marray_string.h"
#include "cs_quaternions.h"

static const error_module_t error_module[] = { "client\\c_audio_session.cpp" };

audio_session_t audio_session;

// --- Record ------------------------------------------------------------------

void AudioSessionInit( void ) {
    audio_session.device = nullptr;
    audio_session.primary_buffer = nullptr;
    MArrayInit( &audio_session.buffer_descriptors );
    audio_session.nb_sounds = 0;
    // These settings serve every buffer: 16-bit samples at 44100 per second, and a cap of 1058400
    // bytes, which is 12 × 44100 × 2, twelve seconds of the mono 16-bit buffers the session makes.
    audio_session.samples_per_second = 44100;
    audio_session.bits_per_sample = 16;
    audio_session.buffer_duration_max_in_bytes = 1058400;
    // Every slot starts empty with an invalid id.
    for ( sound_t &sound : audio_session.sounds ) {
        sound.sound_pointer = nullptr;
        sound.resource_id = RESOURCE_ID_INVALID;
    }
    audio_session.manifest = nullptr;
    audio_session.log_file = nullptr;
    // MArrayInit leaves element_size 0, which AudioSessionArraysCreate takes as not yet created.
    MArrayInit( &audio_session.unplayable_reported );
}

// The descriptor array and the reported ids take their element sizes once;
// a session only initialised has neither.
static int32_t AudioSessionArraysCreate( void ) {
    // Both AudioSessionCreate and AudioSessionWindowContextCreate call this; whichever comes first
    // creates the arrays, and the second finds element_size set and skips them.
    if ( audio_session.buffer_descriptors.element_size == 0 &&
         MArrayCreate( &audio_session.buffer_descriptors, (int32_t)sizeof( buffer_descriptor_t ), nullptr ) !=
             SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( audio_session.unplayable_reported.element_size == 0 &&
         MArrayCreate( &audio_session.unplayable_reported, (int32_t)sizeof( int32_t ), nullptr ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static buffer_descriptor_t *DescriptorAt( int32_t index ) {
    return &MARRAY_AT( &audio_session.buffer_descriptors, buffer_descriptor_t, index );
}

static void DescriptorRemove( int32_t index ) {
    // The system buffer is released before the entry goes; later entries shift down one index with
    // their ids unchanged, so the ids still grow along the array.
    SysAudioBufferRelease( DescriptorAt( index )->handle );
    MArrayRemoveRange( &audio_session.buffer_descriptors, index, index );
}

static bool BufferPlaying( sys_audio_buffer_t *buffer ) {
    uint32_t status = 0;
    // The call's return is not read: a failed status query leaves status 0, which counts as not
    // playing.
    SysAudioBufferGetStatus( buffer, &status );
    return ( status & SYS_AUDIO_STATUS_PLAYING ) != 0;
}

// --- Sound table -------------------------------------------------------------

int32_t AudioSessionLoadSound( const MString *file_name, int32_t resource_id ) {
    // The table is a fixed array, so a sound beyond AUDIO_SESSION_SOUNDS_MAX is an error.
    if ( audio_session.nb_sounds == AUDIO_SESSION_SOUNDS_MAX ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The slot is counted before the load, so even a failed one is freed by the SoundFree loop in
    // AudioSessionDestroy.
    sound_t *sound = &audio_session.sounds[ audio_session.nb_sounds ];
    sound->resource_id = RESOURCE_ID_INVALID;
    audio_session.nb_sounds++;
    MString problem;
    MStringInit( &problem );
    if ( SoundFormatWaveLoad( sound, file_name, (uint16_t)audio_session.bits_per_sample,
                              audio_session.samples_per_second,
                              (uint32_t)audio_session.buffer_duration_max_in_bytes, &problem ) != SUCCESS ) {
        MStringDestroy( &problem );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A file the loader could only describe as a problem is logged and keeps its slot with an
    // invalid id; AudioSessionPlaySound then never finds it, and the list goes on.
    if ( !MStringIsEmpty( &problem ) ) {
        if ( audio_session.log_file != nullptr ) {
            LogPrintf( audio_session.log_file, "Failed to load sound file \"%s\": %s\n", MStringText( file_name ),
                       MStringText( &problem ) );
            LogFlush( audio_session.log_file );
        }
    } else {
        sound->resource_id = resource_id;
    }
    MStringDestroy( &problem );
    return SUCCESS;
}

static int32_t ManifestMiss( const MString *name, MString *error ) {
    if ( MStringPrintf2( true, error, MANIFEST_RESOURCE_NOT_FOUND_FORMAT, MStringText( name ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t AudioSessionLoadSoundOrSoundWildcard( const MString *name, MString *error ) {
    const Manifest *manifest = audio_session.manifest;
    M_ASSERT( manifest != nullptr );
    // A name the manifest knows directly loads as one sound under its own id.
    const int32_t resource_id = ManifestGetResourceId( manifest, name );
    if ( resource_id != RESOURCE_ID_INVALID ) {
        if ( AudioSessionLoadSound( name, resource_id ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // The list is game data: a name the manifest does not know is the
    // player's installation at fault, said in words instead of a crash.
    const manifest_wildcard_t *wildcard =
        (const manifest_wildcard_t *)MHashTableGet2( &manifest->wildcards, name, NULL, NULL, NULL );
    // A wildcard stands for quantity variants; a quantity outside 1 to MANIFEST_VARIANT_MAX is
    // treated like an unknown name.
    if ( wildcard == nullptr || wildcard->quantity < 1 || wildcard->quantity > MANIFEST_VARIANT_MAX ) {
        return ManifestMiss( name, error );
    }
    MString variant;
    MStringInit( &variant );
    for ( int32_t k = 0; k < wildcard->quantity; k++ ) {
        int32_t variant_id = RESOURCE_ID_INVALID;
        // Variant k's name and id come back through variant and variant_id, and the one string is
        // reused across the loop.
        if ( ManifestFindAlternateNameDirect( manifest, &variant_id, name, &variant, k ) != SUCCESS ) {
            MStringDestroy( &variant );
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( variant_id == RESOURCE_ID_INVALID ) {
            // A missing variant stops the wildcard with a message in error, while the variants
            // before it stay loaded; the return is the result of writing that message, so a
            // written message returns SUCCESS.
            const int32_t result = ManifestMiss( &variant, error );
            MStringDestroy( &variant );
            return result;
        }
        if ( AudioSessionLoadSound( &variant, variant_id ) != SUCCESS ) {
            MStringDestroy( &variant );
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    MStringDestroy( &variant );
    return SUCCESS;
}

static int32_t AudioSessionSoundsLoad( MString *error ) {
    // This runs only on an empty table, since the list fills slots from index 0.
    M_ASSERT( audio_session.nb_sounds == 0 );
    MArray lines;
    if ( MArrayCreate( &lines, (int32_t)sizeof( MString ), &mstring_class_methods ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    bool read = false;
    // A false read means the file was not read through, which fails the whole list.
    if ( MArrayStringAppendFromFile( &lines, MSTRING_LITERAL( AUDIO_SESSION_SOUND_LIST ), &read ) != SUCCESS ||
         !read ) {
        MArrayDestroy( &lines );
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < lines.nb_elements; i++ ) {
        if ( AudioSessionLoadSoundOrSoundWildcard( &MARRAY_AT( &lines, MString, i ), error ) != SUCCESS ) {
            MArrayDestroy( &lines );
            ERROR_PUSH_TRACE();
            return 1;
        }
        // A line that only left a message in error ends the list with SUCCESS; the caller finds
        // the message in its text, and the sounds loaded before it stay.
        if ( error != nullptr && !MStringIsEmpty( error ) ) {
            break;
        }
    }
    MArrayDestroy( &lines );
    return SUCCESS;
}

int32_t AudioSessionCreate( const Manifest *manifest, FILE *log_file, MString *error ) {
    if ( AudioSessionArraysCreate() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MArrayEmpty( &audio_session.buffer_descriptors );
    audio_session.manifest = manifest;
    audio_session.log_file = log_file;
    // Without the caller's text the manifest's message still needs a home.
    MString own_error;
    MStringInit( &own_error );
    // With no caller text, the first manifest miss still stops the list, but its message is
    // discarded with own_error and creation reports SUCCESS.
    const int32_t result = AudioSessionSoundsLoad( error != nullptr ? error : &own_error );
    MStringDestroy( &own_error );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void AudioSessionDestroy( void ) {
    // Destroy needs the window context torn down first: no device, no primary buffer and no
    // secondary buffers.
    M_ASSERT( !AudioSessionHasWindowContext() );
    M_ASSERT( audio_session.primary_buffer == NULL );
    const bool no_secondary_buffers = audio_session.buffer_descriptors.nb_elements == 0;
    M_ASSERT( no_secondary_buffers );
    // Every counted slot is freed, including those whose load left an invalid id.
    for ( int32_t i = 0; i < audio_session.nb_sounds; i++ ) {
        SoundFree( &audio_session.sounds[ i ] );
        audio_session.sounds[ i ].resource_id = RESOURCE_ID_INVALID;
    }
    audio_session.nb_sounds = 0;
    MArrayDestroy( &audio_session.buffer_descriptors );
    MArrayDestroy( &audio_session.unplayable_reported );
    audio_session.manifest = nullptr;
    audio_session.log_file = nullptr;
}

// --- Window context --------------------------------------------------------------

void audio_session_create_secondary_buffer( sys_audio_device_t *device, sys_audio_buffer_t **target,
                                            int32_t samples_per_second, uint16_t bits_per_sample, int32_t size,
                                            bool play_now, bool *ok ) {
    *ok = false;
    M_ASSERT( *target == NULL );
    // There is one channel, so every secondary buffer is mono and its size is in bytes. If
    // creation fails, target goes back to null. If only the start fails, target keeps the buffer
    // and ok stays false, so the caller must release it.
    if ( SysAudioBufferCreate( device, 1, samples_per_second, bits_per_sample, size, target ) != 0 ) {
        *target = nullptr;
        return;
    }
    if ( play_now && SysAudioBufferPlay( *target, 0 ) != 0 ) {
        return;
    }
    *ok = true;
}

int32_t AudioSessionWindowContextCreate( bool *ok ) {
    *ok = false;
    // Failures of the system layer below return SUCCESS with ok false, so a client without sound
    // goes on; only the array operations fail the call.
    if ( AudioSessionArraysCreate() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    M_ASSERT( audio_session.device == nullptr );
    if ( SysAudioDeviceCreate( &audio_session.device ) != 0 ) {
        audio_session.device = nullptr;
        return SUCCESS;
    }
    if ( SysAudioPrimaryBufferCreate( audio_session.device, &audio_session.primary_buffer ) != 0 ) {
        audio_session.primary_buffer = nullptr;
        return SUCCESS;
    }
    // The primary format is 2 channels at the session's rate and sample size.
    if ( SysAudioPrimaryBufferSetFormat( audio_session.primary_buffer, 2, audio_session.samples_per_second,
                                         audio_session.bits_per_sample ) != 0 ) {
        return SUCCESS;
    }
    buffer_descriptor_t first = {};
    bool had = false;
    // The first buffer is one second long, 44100 × 16 / 8 = 88200 bytes with the defaults, and it
    // starts at once.
    audio_session_create_secondary_buffer( audio_session.device, &first.handle, audio_session.samples_per_second,
                                           (uint16_t)audio_session.bits_per_sample,
                                           audio_session.samples_per_second * audio_session.bits_per_sample / 8,
                                           true, &had );
    if ( !had ) {
        // A buffer had but not started has no descriptor to go with.
        SysAudioBufferRelease( first.handle );
        return SUCCESS;
    }
    // It takes id 0 as the only descriptor, not under external control.
    first.id = 0;
    first.external_control = 0;
    M_ASSERT( audio_session.buffer_descriptors.nb_elements == 0 );
    if ( MArrayAppend( &audio_session.buffer_descriptors, &first ) != SUCCESS ) {
        SysAudioBufferRelease( first.handle );
        ERROR_PUSH_TRACE();
        return 1;
    }
    *ok = true;
    return SUCCESS;
}

void AudioSessionWindowContextDestroy( void ) {
    // Descriptors exist only with a device, so without one there are none to release.
    if ( audio_session.device != nullptr ) {
        for ( int32_t i = 0; i < audio_session.buffer_descriptors.nb_elements; i++ ) {
            buffer_descriptor_t *buffer_descriptor = DescriptorAt( i );
            M_ASSERT( buffer_descriptor->handle );
            SysAudioBufferRelease( buffer_descriptor->handle );
        }
        MArrayEmpty( &audio_session.buffer_descriptors );
    }
    // A context that came up only halfway has a device without the rest.
    SysAudioPrimaryBufferRelease( audio_session.primary_buffer );
    audio_session.primary_buffer = nullptr;
    SysAudioDeviceRelease( audio_session.device );
    audio_session.device = nullptr;
}

bool AudioSessionHasWindowContext( void ) {
    // The asserts hold the pairing: a device comes with a primary buffer, and no device means
    // neither a primary buffer nor descriptors.
    if ( audio_session.device != nullptr ) {
        M_ASSERT( audio_session.primary_buffer != NULL );
        return true;
    }
    M_ASSERT( audio_session.primary_buffer == NULL );
    const bool no_secondary_buffers = audio_session.buffer_descriptors.nb_elements == 0;
    M_ASSERT( no_secondary_buffers );
    return false;
}

// --- Buffers ---------------------------------------------------------------------

buffer_descriptor_t *AudioSessionFindBufferDescriptor( int32_t id, int32_t *index ) {
    *index = -1;
    // Ids are 0 or more and grow strictly along the array, so id sits at an
    // index of at most id: walking down from there finds it at once while the
    // ids are dense, and stops at the first smaller id when it is absent.
    const int32_t count = audio_session.buffer_descriptors.nb_elements;
    // Example: ids 0, 1 and 3 sit at indices 0 to 2. Asking for 3 starts at index 2 and finds it.
    // Asking for 2 also starts at index 2 (id 3), steps to index 1 (id 1 < 2) and stops with null
    // and index -1.
    if ( id < 0 || count == 0 ) {
        return nullptr;
    }
    for ( int32_t i = id < count - 1 ? id : count - 1; i >= 0; i-- ) {
        buffer_descriptor_t *descriptor = DescriptorAt( i );
        if ( descriptor->id == id ) {
            *index = i;
            return descriptor;
        }
        if ( descriptor->id < id ) {
            break;
        }
    }
    return nullptr;
}

int32_t ApplySoundAttenuation( sys_audio_buffer_t *buffer, uint16_t left_attenuation,
                               uint16_t right_attenuation ) {
    const int32_t left = left_attenuation;
    const int32_t right = right_attenuation;
    int32_t volume;
    int32_t pan;
    // Both sides silent gives the silent volume, centred. With one side silent, the other side's
    // attenuation sets the volume and the pan goes fully to that other side. Otherwise the smaller
    // attenuation sets the volume and the difference sets the pan: left 300 and right 100 give
    // volume -100 and pan 200.
    if ( left >= AUDIO_SESSION_ATTENUATION_SILENT && right >= AUDIO_SESSION_ATTENUATION_SILENT ) {
        volume = -AUDIO_SESSION_ATTENUATION_SILENT;
        pan = 0;
    } else if ( left >= AUDIO_SESSION_ATTENUATION_SILENT ) {
        volume = -right;
        pan = SYS_AUDIO_PAN_RIGHT;
    } else if ( right >= AUDIO_SESSION_ATTENUATION_SILENT ) {
        volume = -left;
        pan = SYS_AUDIO_PAN_LEFT;
    } else {
        volume = -( left < right ? left : right );
        pan = left - right;
    }
    // A failure here only trips the asserts; the function returns SUCCESS in every case.
    const bool volume_set = SysAudioBufferSetVolume( buffer, volume ) == 0;
    M_ASSERT( volume_set );
    const bool pan_set = SysAudioBufferSetPan( buffer, pan ) == 0;
    M_ASSERT( pan_set );
    return SUCCESS;
}

int32_t AudioSessionPlaySound( int32_t resource_id, bool looping, uint32_t start_position,
                               uint16_t left_attenuation, uint16_t right_attenuation, int32_t *id,
                               bool external_control, bool *ok ) {
    *ok = false;
    *id = BUFFER_DESCRIPTOR_ID_NOT_STARTED;
    // No window context (one that did not come back after a video-mode
    // change): nothing plays, and trackers wait for a device.
    if ( audio_session.device == nullptr ) {
        return SUCCESS;
    }
    const sound_t *sound_to_play = nullptr;
    // The first slot with the id wins. An id that no slot carries returns SUCCESS with ok false,
    // which the tracker update reports as unplayable.
    for ( int32_t i = 0; i < audio_session.nb_sounds; i++ ) {
        if ( audio_session.sounds[ i ].resource_id == resource_id ) {
            sound_to_play = &audio_session.sounds[ i ];
            break;
        }
    }
    if ( sound_to_play == nullptr ) {
        return SUCCESS;
    }
    // Reap and choose in one pass: the ids grow strictly along the array, so
    // the first index whose id differs from it is the smallest free id, and
    // the new descriptor belongs there.
    int32_t chosen = -1;
    for ( int32_t e = 0; e < audio_session.buffer_descriptors.nb_elements; ) {
        buffer_descriptor_t *descriptor = DescriptorAt( e );
        sys_audio_buffer_t *secondary_buffer = descriptor->handle;
        M_ASSERT( secondary_buffer );
        // Example: ids 0, 1 and 3 with nothing reaped: index 2 holds id 3, so chosen is 2 and the
        // new descriptor goes between 1 and 3. Removals happen only at e, never before chosen, so
        // the ids before chosen stay 0 to chosen - 1.
        if ( chosen < 0 && descriptor->id != e ) {
            chosen = e;
        }
        // Buffers under external control are left for their tracker to end; the others go once
        // they stop playing.
        if ( !descriptor->external_control && !BufferPlaying( secondary_buffer ) ) {
            DescriptorRemove( e );
            continue;  // index e again
        }
        e++;
    }
    // When every id matches its index, the new id is the next one and is appended at the end.
    if ( chosen < 0 ) {
        chosen = audio_session.buffer_descriptors.nb_elements;
    }
    M_ASSERT( sound_to_play->byte_duration <= audio_session.buffer_duration_max_in_bytes );
    buffer_descriptor_t descriptor = {};
    bool had = false;
    // The buffer is made stopped and sized to the whole sound; a failed make leaves the handle
    // null, with nothing to release.
    audio_session_create_secondary_buffer( audio_session.device, &descriptor.handle, audio_session.samples_per_second,
                                           (uint16_t)audio_session.bits_per_sample, sound_to_play->byte_duration,
                                           false, &had );
    if ( !had ) {
        return SUCCESS;
    }
    descriptor.id = chosen;
    descriptor.external_control = external_control ? 1 : 0;
    descriptor.suspended = 0;
    // Inserting at chosen keeps the ids growing along the array.
    if ( MArrayInsert( &audio_session.buffer_descriptors, chosen, &descriptor ) != SUCCESS ) {
        SysAudioBufferRelease( descriptor.handle );
        ERROR_PUSH_TRACE();
        return 1;
    }
    sys_audio_buffer_t *buffer = descriptor.handle;
    // A buffer that cannot be filled or started goes at once: kept, one under
    // external control would stay until the window goes, one more per retry.
    auto drop = [ chosen ]() { DescriptorRemove( chosen ); };
    void *part1 = nullptr;
    void *part2 = nullptr;
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
    const uint32_t size = (uint32_t)sound_to_play->byte_duration;
    // The lock may hand back the region in two parts; the sound is copied across both, in order.
    if ( SysAudioBufferLock( buffer, 0, size, &part1, &bytes1, &part2, &bytes2 ) != 0 ) {
        drop();
        return SUCCESS;
    }
    memcpy( part1, sound_to_play->sound_pointer, bytes1 );
    if ( part2 != nullptr ) {
        memcpy( part2, sound_to_play->sound_pointer + bytes1, bytes2 );
    }
    // ok turns true once this unlock succeeds. A later failure still drops the buffer but leaves
    // ok true with the id still not started, so the tracker update tries the sound again. A
    // failure before this point gives ok false, and the tracker gives the sound up.
    if ( SysAudioBufferUnlock( buffer, part1, bytes1, part2, bytes2 ) != 0 ) {
        drop();
        return SUCCESS;
    }
    *ok = true;
    // The cursor is set to 0 before the attenuation; start_position then moves it when a
    // hard-suspended tracker resumes mid-sound.
    if ( SysAudioBufferSetCurrentPosition( buffer, 0 ) != 0 ) {
        drop();
        return SUCCESS;
    }
    ApplySoundAttenuation( buffer, left_attenuation, right_attenuation );
    if ( start_position != 0 && SysAudioBufferSetCurrentPosition( buffer, start_position ) != 0 ) {
        drop();
        return SUCCESS;
    }
    // Only a successful start hands out chosen as the id.
    if ( SysAudioBufferPlay( buffer, looping ? SYS_AUDIO_PLAY_LOOPING : 0 ) != 0 ) {
        drop();
        return SUCCESS;
    }
    *id = chosen;
    return SUCCESS;
}

int32_t AudioSessionStopSound( int32_t *id, uint32_t *play_position, bool *was_playing ) {
    if ( was_playing != nullptr ) {
        *was_playing = false;
    }
    // Sentinel ids have no buffer; without a device nothing is done and the id stays as it was.
    if ( *id == BUFFER_DESCRIPTOR_ID_NOT_STARTED || *id == BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED ) {
        return SUCCESS;
    }
    if ( audio_session.device == nullptr ) {
        return SUCCESS;
    }
    int32_t index = -1;
    // The asserts require the id to be on file with a buffer.
    buffer_descriptor_t *descriptor = AudioSessionFindBufferDescriptor( *id, &index );
    const bool found_buffer_descriptor = descriptor != nullptr;
    M_ASSERT( found_buffer_descriptor );
    sys_audio_buffer_t *secondary_buffer = descriptor->handle;
    M_ASSERT( secondary_buffer );
    // A buffer the pause stopped still has its sound ahead of it.
    if ( BufferPlaying( secondary_buffer ) || descriptor->suspended ) {
        // The position is read only when asked for, and then was_playing must be given as well.
        if ( play_position != nullptr ) {
            const bool position_read = SysAudioBufferGetCurrentPosition( secondary_buffer, play_position ) == 0;
            M_ASSERT( position_read );
            M_ASSERT( was_playing );
            *was_playing = true;
        }
        // The id goes back to not started, so the tracker can begin again, from the saved position
        // if the caller keeps it.
        const bool stopped = SysAudioBufferStop( secondary_buffer ) == 0;
        M_ASSERT( stopped );
        *id = BUFFER_DESCRIPTOR_ID_NOT_STARTED;
    } else {
        *id = BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED;
    }
    // In either case the descriptor and its buffer go.
    DescriptorRemove( index );
    return SUCCESS;
}

int32_t AudioSessionSetAttenuation( int32_t *buffer_descriptor_id, uint16_t left_attenuation,
                                    uint16_t right_attenuation ) {
    M_ASSERT( *buffer_descriptor_id != BUFFER_DESCRIPTOR_ID_NOT_STARTED );
    M_ASSERT( *buffer_descriptor_id != BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED );
    if ( audio_session.device == nullptr ) {
        return SUCCESS;
    }
    int32_t index = -1;
    buffer_descriptor_t *descriptor = AudioSessionFindBufferDescriptor( *buffer_descriptor_id, &index );
    const bool found_buffer_descriptor = descriptor != nullptr;
    M_ASSERT( found_buffer_descriptor );
    sys_audio_buffer_t *secondary_buffer = descriptor->handle;
    M_ASSERT( secondary_buffer );
    // A buffer that stopped by itself is over: it is removed and its tracker marked finished, so
    // the update skips it from then on.
    if ( BufferPlaying( secondary_buffer ) ) {
        ApplySoundAttenuation( secondary_buffer, left_attenuation, right_attenuation );
    } else {
        DescriptorRemove( index );
        *buffer_descriptor_id = BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED;
    }
    return SUCCESS;
}

void AudioSessionSuspendSound( int32_t *id ) {
    // Ids handed out are 0 or more, so a negative id names no buffer.
    if ( *id < 0 || audio_session.device == nullptr ) {
        return;
    }
    int32_t index = -1;
    buffer_descriptor_t *descriptor = AudioSessionFindBufferDescriptor( *id, &index );
    if ( descriptor == nullptr ) {
        *id = BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED;
        return;
    }
    // A playing buffer is stopped but kept with its position, and suspended is set so the stop and
    // the resume know it; a stopped one has already finished.
    if ( BufferPlaying( descriptor->handle ) ) {
        SysAudioBufferStop( descriptor->handle );
        descriptor->suspended = 1;
        return;
    }
    DescriptorRemove( index );
    *id = BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED;
}

void AudioSessionResumeSound( int32_t *id, uint8_t loop ) {
    if ( *id < 0 || audio_session.device == nullptr ) {
        return;
    }
    int32_t index = -1;
    buffer_descriptor_t *descriptor = AudioSessionFindBufferDescriptor( *id, &index );
    // A missing buffer, or one already playing, ends the tracker's id as finished.
    if ( descriptor == nullptr || BufferPlaying( descriptor->handle ) ) {
        *id = BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED;
        return;
    }
    descriptor->suspended = 0;
    // The play result is not read.
    SysAudioBufferPlay( descriptor->handle, loop ? SYS_AUDIO_PLAY_LOOPING : 0 );
}

static void HardSuspendTracker( sound_tracker *tracker ) {
    uint32_t position = 0;
    bool was_playing = false;
    AudioSessionStopSound( &tracker->buffer_descriptor_id, &position, &was_playing );
    // Only a buffer that was playing gives a position; it becomes start_offset, so the next start
    // continues from there.
    if ( was_playing ) {
        tracker->start_offset = (int32_t)position;
    }
}

// With a device, every tracker of every entity loses its buffer. A playing one goes back to not
// started with its position saved, and a finished one is marked finished; UpdateAudioRendering
// restarts the former while the client plays.
void AudioSessionHardSuspendTrackers( void ) {
    for ( int32_t s = 0; s < client_entities.entries.nb_elements; s++ ) {
        MArray *sounds = &MonsterListEntry( s )->list_sounds;
        for ( int32_t i = 0; i < sounds->nb_elements; i++ ) {
            HardSuspendTracker( &MARRAY_AT( sounds, sound_tracker, i ) );
        }
    }
}

void AudioSessionReportUnplayable( int32_t resource_id ) {
    MArray *reported = &audio_session.unplayable_reported;
    // Each resource id is logged once per session, so one already on file returns at once.
    for ( int32_t i = 0; i < reported->nb_elements; i++ ) {
        if ( MARRAY_AT( reported, int32_t, i ) == resource_id ) {
            return;
        }
    }
    // Out of memory the line is only said again next time.
    if ( reported->element_size != 0 ) {
        MArrayAppend( reported, &resource_id );
    }
    bool in_table = false;
    // The log names the reason: a table entry with the id means its buffer was refused, and no
    // entry means the id was never loaded.
    for ( int32_t i = 0; i < audio_session.nb_sounds; i++ ) {
        in_table = in_table || audio_session.sounds[ i ].resource_id == resource_id;
    }
    if ( audio_session.log_file != nullptr ) {
        LogPrintf( audio_session.log_file, AUDIO_SESSION_UNPLAYABLE_FORMAT, (int)resource_id,
                   in_table ? "its buffer was refused" : "no loaded sound has that id" );
        LogFlush( audio_session.log_file );
    }
}

int32_t AudioSessionBufferCount( void ) {
    return audio_session.buffer_descriptors.nb_elements;
}

// --- Dump ------------------------------------------------------------------------

int32_t AudioSessionDump( MString *output ) {
    // A null output means no dump and SUCCESS.
    if ( output == nullptr ) {
        return SUCCESS;
    }
    if ( MStringAppendChars( output, "Secondary audio buffers:\n" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < audio_session.buffer_descriptors.nb_elements; i++ ) {
        const buffer_descriptor_t *descriptor = DescriptorAt( i );
        sys_audio_buffer_t *secondary_buffer = descriptor->handle;
        M_ASSERT( secondary_buffer );
        // One line per descriptor, e.g. "[  2] id=  3, external_control: PLAYING".
        if ( MStringPrintf2( false, output, "[%3d] id=%3d%s: %s\n", (int)i, (int)descriptor->id,
                             descriptor->external_control ? ", external_control" : "",
                             BufferPlaying( secondary_buffer ) ? "PLAYING" : "STOPPED" ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( MStringAppendChars( output, "Chunk sound lists:\n" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const bool playing = client.state == CLIENT_STATE_PLAYING;
    for ( int32_t s = 0; s < client_entities.entries.nb_elements; s++ ) {
        const MArray *sounds = &MonsterListEntry( s )->list_sounds;
        for ( int32_t j = 0; j < sounds->nb_elements; j++ ) {
            const sound_tracker *tracker = &MARRAY_AT( sounds, sound_tracker, j );
            int32_t resource_id;
            // The tracker's resource id is stored as 4 bytes at offset 8 of carried_16, read by
            // memcpy as in TrackerResource.
            memcpy( &resource_id, tracker->carried_16 + 8, 4 );
            const int32_t b = tracker->buffer_descriptor_id;
            int32_t result = SUCCESS;
            // Finished trackers print nothing; a live one shows the index where its id was found,
            // or -1 if it is absent.
            if ( b == BUFFER_DESCRIPTOR_ID_NOT_STARTED ) {
                result = MStringPrintf2( false, output,
                                         playing ? "Handle ?.?.?.?:%d {%d} has not started yet\n"
                                                 : "Handle ?.?.?.?:%d {%d} is paused while not started\n",
                                         (int)j, (int)resource_id );
            } else if ( b != BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED ) {
                int32_t index = -1;
                AudioSessionFindBufferDescriptor( b, &index );
                result = MStringPrintf2( false, output, "Handle ?.?.?.?:%d {%d} is %s at buffer [%d]=%d\n", (int)j,
                                         (int)resource_id, playing ? "playing" : "paused", (int)index, (int)b );
            }
            if ( result != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    return SUCCESS;
}

// --- Positional sound ------------------------------------------------------------

// The player's entity as the last position message gave it, or null.
static const entity_record_t *Listener( void ) {
    // own_slot picks the entity entry and own_position the record in its volatile list; either one
    // unset or out of range means no listener.
    const int32_t slot = client_entities.own_slot;
    const int32_t position = client_entities.own_position;
    if ( slot < 0 || position < 0 || slot >= client_entities.entries.nb_elements ) {
        return nullptr;
    }
    const MArray *list = &MonsterListEntry( slot )->list_volatile;
    if ( position >= list->nb_elements ) {
        return nullptr;
    }
    return &MARRAY_AT( list, entity_record_t, position );
}

static float RecordFloat( const entity_record_t *record, int32_t offset ) {
    float value;
    // memcpy reads the 4 bytes at the offset without assuming the record's alignment.
    memcpy( &value, record->bytes + offset, 4 );
    return value;
}

static float Dot( const vec3_t &a, const vec3_t &b ) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

void ComputeSoundAttenuation( const float source[ 3 ], uint16_t *left_attenuation, uint16_t *right_attenuation ) {
    *left_attenuation = 0;
    *right_attenuation = 0;
    // Every number below comes from the server; one that is not finite must
    // not reach a conversion to an integer. Such a source is not heard.
    float numbers[ 11 ] = { source[ 0 ], source[ 1 ], source[ 2 ] };
    const entity_record_t *listener = Listener();
    // numbers holds the source, then the listener's eight record floats: position at 3 to 5,
    // rotation angle at 6, axis at 7 to 9 and head pitch in degrees at 10; without a listener they
    // are 0.
    for ( int32_t i = 0; i < 8; i++ ) {
        // position, rotation, head pitch
        numbers[ 3 + i ] = listener != nullptr ? RecordFloat( listener, 4 * i ) : 0.0f;
    }
    for ( float number : numbers ) {
        if ( !std::isfinite( number ) ) {
            *left_attenuation = AUDIO_SESSION_ATTENUATION_SILENT;
            *right_attenuation = AUDIO_SESSION_ATTENUATION_SILENT;
            return;
        }
    }
    if ( listener == nullptr ) {
        return;  // full loudness, centred
    }
    const vec3_t d = { source[ 0 ] - numbers[ 3 ], source[ 1 ] - numbers[ 4 ], source[ 2 ] - numbers[ 5 ] };
    // The squared distance is floored at 1e-6, so log10 never sees 0.
    float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
    if ( d2 < 0.000001f ) {
        d2 = 0.000001f;
    }
    // 10 log10 of the squared distance is 20 log10 of the distance. At distance 10, d2 is 100 and
    // a is 20, so base is 2000. Within distance 1 the clamp makes a 0, and past a distance of
    // 100000 a exceeds 100 and the source is silent.
    double a = 10.0 * log10( (double)d2 );
    if ( a < 0.0 ) {
        a = 0.0;
    }
    if ( !( a <= 100.0 ) ) {  // also an infinite distance
        *left_attenuation = AUDIO_SESSION_ATTENUATION_SILENT;
        *right_attenuation = AUDIO_SESSION_ATTENUATION_SILENT;
        return;
    }
    // base is in hundredths and at most 10000, so it fits the uint16 outputs.
    const int32_t base = (int32_t)( a * 100.0 );
    angle_axis_t orientation;
    orientation.angle = numbers[ 6 ];
    orientation.axis = { numbers[ 7 ], numbers[ 8 ], numbers[ 9 ] };
    // With pitch 0 the look vector is (0, 0, -1); the rotation turns it and the x axis into the
    // listener's forward and right axes.
    const float pitch = numbers[ 10 ] * (float)M_PI / 180.0f;
    const vec3_t look = { 0.0f, sinf( pitch ), -cosf( pitch ) };
    const vec3_t right_of_look = { 1.0f, 0.0f, 0.0f };
    vec3_t f_axis;
    vec3_t r_axis;
    Vec3RotateByAngleAxis( &orientation, &look, &f_axis );
    Vec3RotateByAngleAxis( &orientation, &right_of_look, &r_axis );
    const float f = Dot( d, f_axis );
    const float r = Dot( d, r_axis );
    // h is the part of d in the plane of the forward and right axes, and c is the cosine between h
    // and forward; c stays 1 when h is too short to give a direction.
    const vec3_t h = { r * r_axis.x + f * f_axis.x, r * r_axis.y + f * f_axis.y, r * r_axis.z + f * f_axis.z };
    const float h_length = sqrtf( Dot( h, h ) );
    float c = 1.0f;
    if ( !( h_length < 0.001f ) ) {
        c = Dot( h, f_axis ) / h_length;
    }
    // A degenerate rotation axis gives no direction at all: heard centred.
    if ( !std::isfinite( c ) ) {
        c = 1.0f;
    }
    // side runs from 0, for a source straight ahead or behind, to 1800 for one straight to a side.
    // Example: a source 10 to the listener's right gives base 2000, c 0 and side 1800, so left is
    // 3800 and right 2000 unless capped at the silent level.
    const int32_t side = (int32_t)( ( 1.0f - fabsf( c ) ) * 1800.0f );
    // Comparing side with the silent level minus base picks the cap before any sum can pass it.
    const int32_t far = side > AUDIO_SESSION_ATTENUATION_SILENT - base ? AUDIO_SESSION_ATTENUATION_SILENT
                                                                      : base + side;
    // r >= 0 puts the source on the right, so the left ear gets the larger attenuation.
    if ( r >= 0.0f ) {
        *left_attenuation = (uint16_t)far;
        *right_attenuation = (uint16_t)base;
    } else {
        *left_attenuation = (uint16_t)base;
        *right_attenuation = (uint16_t)far;
    }
}

static int32_t TrackerResource( const sound_tracker *tracker ) {
    int32_t resource_id;
    memcpy( &resource_id, tracker->carried_16 + 8, 4 );
    return resource_id;
}

int32_t UpdateAudioRendering( void ) {
    // Trackers are started and attenuated only while the client plays.
    if ( client.state != CLIENT_STATE_PLAYING ) {
        return SUCCESS;
    }
    for ( int32_t s = 0; s < client_entities.entries.nb_elements; s++ ) {
        MArray *sounds = &MonsterListEntry( s )->list_sounds;
        for ( int32_t i = 0; i < sounds->nb_elements; i++ ) {
            sound_tracker *tracker = &MARRAY_AT( sounds, sound_tracker, i );
            // Finished trackers are never touched again.
            if ( tracker->buffer_descriptor_id == BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED ) {
                continue;
            }
            uint16_t left = 0;
            uint16_t right = 0;
            // The attenuation is worked out for every live tracker and used either for the start
            // or for the update.
            ComputeSoundAttenuation( tracker->position, &left, &right );
            if ( tracker->buffer_descriptor_id == BUFFER_DESCRIPTOR_ID_NOT_STARTED ) {
                // Without a device the tracker waits for one.
                if ( audio_session.device == nullptr ) {
                    continue;
                }
                const int32_t resource_id = TrackerResource( tracker );
                int32_t id = BUFFER_DESCRIPTOR_ID_NOT_STARTED;
                bool ok = false;
                // external_control true keeps PlaySound's reaping away from tracker buffers; they
                // go only through SetAttenuation here, a stop or a suspend. A nonzero carried_8[0]
                // makes the sound loop, and start_offset resumes a hard-suspended sound.
                if ( AudioSessionPlaySound( resource_id, tracker->carried_8[ 0 ] != 0, (uint32_t)tracker->start_offset,
                                            left, right, &id, true, &ok ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
                // The server names a sound this client cannot play: it is not
                // heard, and never asked for again.
                if ( !ok ) {
                    tracker->buffer_descriptor_id = BUFFER_DESCRIPTOR_ID_ALREADY_FINISHED;
                    AudioSessionReportUnplayable( resource_id );
                    continue;
                }
                // ok can also mean filled but not started, which leaves the id not started; the
                // next update then retries from the beginning.
                tracker->start_offset = 0;
                tracker->buffer_descriptor_id = id;
            } else if ( AudioSessionSetAttenuation( &tracker->buffer_descriptor_id, left, right ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    return SUCCESS;
}
