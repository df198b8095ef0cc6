/*
 * Mixes sound in software on top of SDL audio. A device opens one SDL output stream and keeps a
 * list of voices, the buffers made on it; SDL's callback (or SysAudioDeviceMix, when manual mixing
 * is on) sums every playing mono 16-bit voice into interleaved stereo 16-bit frames. Every buffer
 * field the mixer reads or moves is changed under the device's mutex. Volume and pan are stored as
 * levels and turned into two linear gains whenever they change, so the mixing loop only
 * multiplies. Manual mixing must be chosen before a device is created, because creation alone
 * decides whether SDL's playback starts.
 */
#include "sys_audio.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

// One mono 16-bit sound: size is an even byte count and cursor an even byte offset, stepped by 2
// per frame, so every two-byte read stays inside bytes.
struct sys_audio_buffer_t {
    sys_audio_device_t *device;
    uint8_t *bytes;
    uint32_t size;
    // Under the device's lock: the mixing thread moves the cursor and ends a
    // buffer that does not loop.
    uint32_t cursor;
    bool playing;
    bool looping;
    // Levels as given by the caller; gain_left and gain_right are derived from them by
    // BufferUpdateGains and are the only values the mixer uses.
    int32_t volume;
    int32_t pan;
    float gain_left;
    float gain_right;
};

struct sys_audio_device_t {
    SDL_AudioDeviceID id;
    std::mutex lock;
    // Registered buffers, not owned: creation adds them, SysAudioBufferRelease removes them, and
    // device release only detaches them.
    std::vector<sys_audio_buffer_t *> voices;
    std::vector<float> mix;  // the callback's float frames, kept between calls
};

struct sys_audio_primary_t {
    sys_audio_device_t *device;
};

// Read only by SysAudioDeviceCreate, so changing it affects later devices, not open ones.
static std::atomic<bool> manual_mixing{ false };

void SysAudioSetManualMixing( bool manual ) {
    manual_mixing.store( manual );
}

// --- Mixing ------------------------------------------------------------------

static float LevelGain( int32_t level ) {
    // A level is hundredths of a decibel: 0 gives 1.0, -600 gives 10^-0.3, about 0.5, and -2000
    // gives 0.1.
    return (float)pow( 10.0, (double)level / 2000.0 );
}

static void BufferUpdateGains( sys_audio_buffer_t *buffer ) {
    // Pan only lowers the opposite side: volume 0 with pan 1000 gives left -1000 (gain about 0.32)
    // and right 0 (gain 1.0).
    const int32_t left = buffer->volume - std::max( 0, buffer->pan );
    const int32_t right = buffer->volume - std::max( 0, -buffer->pan );
    buffer->gain_left = LevelGain( left );
    buffer->gain_right = LevelGain( right );
}

// Under the lock.
static void MixLocked( sys_audio_device_t *device, int16_t *out, int32_t frames ) {
    // Reuses the vector's storage between calls; frames*2 floats, zeroed, for left and right of
    // each frame.
    device->mix.assign( (size_t)frames * 2, 0.0f );
    float *mix = device->mix.data();
    for ( sys_audio_buffer_t *voice : device->voices ) {
        if ( !voice->playing ) {
            continue;
        }
        for ( int32_t f = 0; f < frames; f++ ) {
            int16_t sample;
            // Copied bytewise because bytes carries no alignment promise for int16_t.
            memcpy( &sample, voice->bytes + voice->cursor, 2 );
            mix[ 2 * f ] += (float)sample * voice->gain_left;
            mix[ 2 * f + 1 ] += (float)sample * voice->gain_right;
            voice->cursor += 2;
            // The end is seen at once, not at the next call: a caller that
            // stepped exactly to the end finds the buffer finished.
            if ( voice->cursor >= voice->size ) {
                voice->cursor = 0;
                if ( !voice->looping ) {
                    voice->playing = false;
                    // The rest of this voice's frames in this call add nothing, so a one-shot
                    // sound ends mid-block without repeating.
                    break;
                }
            }
        }
    }
    for ( int32_t i = 0; i < frames * 2; i++ ) {
        // Clamped first because several voices can sum past the int16_t range; lrintf then rounds
        // to the nearest sample.
        const float value = std::min( 32767.0f, std::max( -32768.0f, mix[ i ] ) );
        out[ i ] = (int16_t)lrintf( value );
    }
}

static void SDLCALL DeviceCallback( void *user_data, Uint8 *stream, int length ) {
    sys_audio_device_t *device = (sys_audio_device_t *)user_data;
    std::lock_guard<std::mutex> hold( device->lock );
    // Length is in bytes of stereo 16-bit frames: 4096 bytes gives 1024 frames, valid because the
    // device was opened allowing no format change.
    MixLocked( device, (int16_t *)(void *)stream, length / ( 2 * (int)sizeof( int16_t ) ) );
}

// The manual path: out must hold frames*2 samples, and this must run under no other hold of the
// device's lock.
void SysAudioDeviceMix( sys_audio_device_t *device, int16_t *out, int32_t frames ) {
    std::lock_guard<std::mutex> hold( device->lock );
    MixLocked( device, out, frames );
}

// --- Device ------------------------------------------------------------------

// SDL's audio with the driver it picks, or, when none works and nobody
// named one, its dummy driver: a machine without a sound card still plays,
// silently.
static int32_t AudioSubsystemUp( void ) {
    // Returns 0 when audio is up, 1 otherwise.
    if ( SDL_InitSubSystem( SDL_INIT_AUDIO ) == 0 ) {
        return 0;
    }
    if ( SDL_getenv( "SDL_AUDIODRIVER" ) != nullptr ) {
        return 1;
    }
    // The hint is reset after the try so it cannot force the dummy driver on any later start of
    // the subsystem.
    SDL_SetHintWithPriority( SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE );
    const int result = SDL_InitSubSystem( SDL_INIT_AUDIO );
    SDL_ResetHint( SDL_HINT_AUDIODRIVER );
    return result == 0 ? 0 : 1;
}

int32_t SysAudioDeviceCreate( sys_audio_device_t **device ) {
    *device = nullptr;
    if ( AudioSubsystemUp() != 0 ) {
        return 1;
    }
    sys_audio_device_t *created = new ( std::nothrow ) sys_audio_device_t;
    if ( created == nullptr ) {
        SDL_QuitSubSystem( SDL_INIT_AUDIO );
        return 1;
    }
    SDL_AudioSpec wanted;
    SDL_zero( wanted );
    wanted.freq = SYS_AUDIO_SAMPLE_RATE;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = SYS_AUDIO_CHANNELS;
    wanted.samples = 1024;
    wanted.callback = DeviceCallback;
    wanted.userdata = created;
    SDL_AudioSpec obtained;
    // No change allowed: SDL converts to what the hardware takes, so the mix
    // is always this one format.
    created->id = SDL_OpenAudioDevice( nullptr, 0, &wanted, &obtained, 0 );
    if ( created->id == 0 ) {
        delete created;
        SDL_QuitSubSystem( SDL_INIT_AUDIO );
        return 1;
    }
    // In manual mode the device stays paused, so the callback never runs and mixing comes only
    // from SysAudioDeviceMix.
    if ( !manual_mixing.load() ) {
        SDL_PauseAudioDevice( created->id, 0 );
    }
    *device = created;
    return 0;
}

void SysAudioDeviceRelease( sys_audio_device_t *device ) {
    if ( device == nullptr ) {
        return;
    }
    // Closing waits for SDL's thread: no callback runs after this.
    SDL_CloseAudioDevice( device->id );
    for ( sys_audio_buffer_t *voice : device->voices ) {
        // Buffers stay allocated; with device cleared, SysAudioBufferRelease skips the voice list
        // and only frees memory.
        voice->device = nullptr;  // a leak is the caller's; no dangling device
    }
    delete device;
    SDL_QuitSubSystem( SDL_INIT_AUDIO );
    // SDL as a whole is shut down only when no other subsystem is still up.
    if ( SDL_WasInit( SDL_INIT_EVERYTHING ) == 0 ) {
        SDL_Quit();
    }
}

int32_t SysAudioDeviceBufferCount( sys_audio_device_t *device ) {
    std::lock_guard<std::mutex> hold( device->lock );
    return (int32_t)device->voices.size();
}

int32_t SysAudioPrimaryBufferCreate( sys_audio_device_t *device, sys_audio_primary_t **primary ) {
    *primary = nullptr;
    if ( device == nullptr ) {
        return 1;
    }
    *primary = new ( std::nothrow ) sys_audio_primary_t{ device };
    return *primary == nullptr ? 1 : 0;
}

int32_t SysAudioPrimaryBufferSetFormat( sys_audio_primary_t *primary, int32_t channels, int32_t samples_per_second,
                                        int32_t bits_per_sample ) {
    (void)primary;
    // Nothing is configured here: the call only reports whether the asked format equals the one
    // fixed format.
    return channels == SYS_AUDIO_CHANNELS && samples_per_second == SYS_AUDIO_SAMPLE_RATE &&
                   bits_per_sample == SYS_AUDIO_BITS
               ? 0
               : 1;
}

void SysAudioPrimaryBufferRelease( sys_audio_primary_t *primary ) {
    delete primary;
}

// --- Buffers -------------------------------------------------------------------

int32_t SysAudioBufferCreate( sys_audio_device_t *device, int32_t channels, int32_t samples_per_second,
                              int32_t bits_per_sample, int32_t size, sys_audio_buffer_t **buffer ) {
    *buffer = nullptr;
    // Only mono 16-bit buffers at the device rate are accepted; the even-size rule is what lets
    // the mixer read two bytes at any cursor.
    if ( device == nullptr || channels != 1 || bits_per_sample != 16 || samples_per_second != SYS_AUDIO_SAMPLE_RATE ||
         size < SYS_AUDIO_BUFFER_BYTES_MIN || size > SYS_AUDIO_BUFFER_BYTES_MAX || size % 2 != 0 ) {
        return 1;
    }
    sys_audio_buffer_t *created = new ( std::nothrow ) sys_audio_buffer_t;
    if ( created == nullptr ) {
        return 1;
    }
    // Value-initialized, so a buffer played before it is written sounds silent.
    created->bytes = new ( std::nothrow ) uint8_t[ (size_t)size ]();
    if ( created->bytes == nullptr ) {
        delete created;
        return 1;
    }
    created->device = device;
    created->size = (uint32_t)size;
    created->cursor = 0;
    created->playing = false;
    created->looping = false;
    created->volume = 0;
    created->pan = 0;
    BufferUpdateGains( created );
    {
        std::lock_guard<std::mutex> hold( device->lock );
        // The voice limit is checked under the lock after allocating, so a refused buffer is freed
        // here.
        if ( device->voices.size() >= SYS_AUDIO_VOICES_MAX ) {
            delete[] created->bytes;
            delete created;
            return 1;
        }
        device->voices.push_back( created );
    }
    *buffer = created;
    return 0;
}

void SysAudioBufferRelease( sys_audio_buffer_t *buffer ) {
    if ( buffer == nullptr ) {
        return;
    }
    if ( buffer->device != nullptr ) {
        std::lock_guard<std::mutex> hold( buffer->device->lock );
        std::vector<sys_audio_buffer_t *> &voices = buffer->device->voices;
        voices.erase( std::remove( voices.begin(), voices.end(), buffer ), voices.end() );
    }
    delete[] buffer->bytes;
    delete buffer;
}

int32_t SysAudioBufferLock( sys_audio_buffer_t *buffer, uint32_t offset, uint32_t count, void **part1,
                            uint32_t *bytes1, void **part2, uint32_t *bytes2 ) {
    *part1 = nullptr;
    *bytes1 = 0;
    *part2 = nullptr;
    *bytes2 = 0;
    std::lock_guard<std::mutex> hold( buffer->device->lock );
    // Refused while playing, so the mixer never reads bytes being written. Wrapping example: size
    // 1000, offset 800, count 400 gives part1 at 800 with 200 bytes and part2 at the start with
    // 200 bytes.
    if ( buffer->playing || offset >= buffer->size || count > buffer->size || count == 0 ) {
        return 1;
    }
    *part1 = buffer->bytes + offset;
    *bytes1 = std::min( count, buffer->size - offset );
    if ( *bytes1 < count ) {
        *part2 = buffer->bytes;
        *bytes2 = count - *bytes1;
    }
    return 0;
}

int32_t SysAudioBufferUnlock( sys_audio_buffer_t *buffer, void *part1, uint32_t bytes1, void *part2,
                              uint32_t bytes2 ) {
    const uint8_t *begin = buffer->bytes;
    const uint8_t *end = buffer->bytes + buffer->size;
    const uint8_t *first = (const uint8_t *)part1;
    // Only checks that the parts lie within the buffer; the caller wrote in place, so nothing is
    // copied.
    if ( first < begin || first + bytes1 > end || ( part2 != nullptr && part2 != begin ) || bytes2 > buffer->size ) {
        return 1;
    }
    return 0;
}

int32_t SysAudioBufferPlay( sys_audio_buffer_t *buffer, uint32_t flags ) {
    std::lock_guard<std::mutex> hold( buffer->device->lock );
    // The cursor is left as it is, so a stopped buffer resumes where it stopped; call
    // SetCurrentPosition(0) to restart.
    buffer->looping = ( flags & SYS_AUDIO_PLAY_LOOPING ) != 0;
    buffer->playing = true;
    return 0;
}

int32_t SysAudioBufferStop( sys_audio_buffer_t *buffer ) {
    std::lock_guard<std::mutex> hold( buffer->device->lock );
    buffer->playing = false;
    return 0;
}

int32_t SysAudioBufferGetStatus( sys_audio_buffer_t *buffer, uint32_t *status ) {
    std::lock_guard<std::mutex> hold( buffer->device->lock );
    *status = 0;
    if ( buffer->playing ) {
        *status |= SYS_AUDIO_STATUS_PLAYING;
        // Looping is reported only together with playing.
        if ( buffer->looping ) {
            *status |= SYS_AUDIO_STATUS_LOOPING;
        }
    }
    return 0;
}

int32_t SysAudioBufferGetCurrentPosition( sys_audio_buffer_t *buffer, uint32_t *play_cursor ) {
    std::lock_guard<std::mutex> hold( buffer->device->lock );
    *play_cursor = buffer->cursor;
    return 0;
}

int32_t SysAudioBufferSetCurrentPosition( sys_audio_buffer_t *buffer, uint32_t position ) {
    std::lock_guard<std::mutex> hold( buffer->device->lock );
    if ( position >= buffer->size ) {
        return 1;
    }
    // Rounded down to a sample boundary: position 7 becomes 6.
    buffer->cursor = position & ~1u;
    return 0;
}

int32_t SysAudioBufferSetVolume( sys_audio_buffer_t *buffer, int32_t volume ) {
    // Range checked before taking the lock, so a refused value leaves volume and gains unchanged.
    if ( volume < SYS_AUDIO_VOLUME_MIN || volume > SYS_AUDIO_VOLUME_MAX ) {
        return 1;
    }
    std::lock_guard<std::mutex> hold( buffer->device->lock );
    buffer->volume = volume;
    BufferUpdateGains( buffer );
    return 0;
}

int32_t SysAudioBufferSetPan( sys_audio_buffer_t *buffer, int32_t pan ) {
    if ( pan < SYS_AUDIO_PAN_LEFT || pan > SYS_AUDIO_PAN_RIGHT ) {
        return 1;
    }
    std::lock_guard<std::mutex> hold( buffer->device->lock );
    buffer->pan = pan;
    BufferUpdateGains( buffer );
    return 0;
}

int32_t SysAudioBufferGetVolume( sys_audio_buffer_t *buffer, int32_t *volume ) {
    std::lock_guard<std::mutex> hold( buffer->device->lock );
    *volume = buffer->volume;
    return 0;
}

int32_t SysAudioBufferGetPan( sys_audio_buffer_t *buffer, int32_t *pan ) {
    std::lock_guard<std::mutex> hold( buffer->device->lock );
    *pan = buffer->pan;
    return 0;
}
