// Sound output: a small mixer over SDL2 shaped like the sound interface the
// audio session was written against. A device owns one output stream in a
// fixed stereo format; a buffer is one mono 16-bit sound that the device mixes
// while it plays.
//
// A buffer is a copy of its sample bytes, a play cursor in bytes, a playing
// and a looping flag, a volume and a pan:
//   volume  -10000 (silent) .. 0 (full), hundredths of a decibel
//   pan     -10000 (left only) .. 0 (centre) .. 10000 (right only)
// The level of the left ear is volume - max( 0, pan ), of the right ear
// volume - max( 0, -pan ), and an ear's gain is 10 ^ ( level / 2000 ). A
// buffer played without looping stops by itself at its end, its cursor back
// at 0; that is how a caller learns that it finished.
//
// SDL pulls the output on its own thread. Every buffer operation and the mix
// itself take the device's lock, so the callers stay on their own thread and
// need no lock of their own. The sample bytes are written only while the
// buffer is silent (a lock of a playing buffer is refused), so the mixing
// thread never reads bytes being written.
//
// With manual mixing switched on, a device is opened but never started: the
// output advances only through SysAudioDeviceMix, which the tests call to step
// the mixer by hand, frame by frame, with no clock involved.
//
// Results of the int32 functions: 0 on success, non-zero when refused.
#pragma once

#include <cstdint>

#define SYS_AUDIO_SAMPLE_RATE 44100
#define SYS_AUDIO_CHANNELS 2
#define SYS_AUDIO_BITS 16
#define SYS_AUDIO_VOLUME_MIN -10000
#define SYS_AUDIO_VOLUME_MAX 0
#define SYS_AUDIO_PAN_LEFT -10000
#define SYS_AUDIO_PAN_RIGHT 10000
// The largest buffer, and the most buffers one device holds at once.
#define SYS_AUDIO_BUFFER_BYTES_MIN 4
#define SYS_AUDIO_BUFFER_BYTES_MAX ( 16 * 1024 * 1024 )
#define SYS_AUDIO_VOICES_MAX 4096

// SysAudioBufferGetStatus
#define SYS_AUDIO_STATUS_PLAYING 0x1
#define SYS_AUDIO_STATUS_LOOPING 0x4
// SysAudioBufferPlay
#define SYS_AUDIO_PLAY_LOOPING 0x1

struct sys_audio_device_t;
struct sys_audio_primary_t;
struct sys_audio_buffer_t;

// Devices created from now on are stepped by SysAudioDeviceMix alone.
void SysAudioSetManualMixing( bool manual );

// Opens the default output at 44,100 Hz, signed 16 bits, 2 channels (SDL
// converts when the hardware wants otherwise). Non-zero, *device null, when
// no output can be opened.
int32_t SysAudioDeviceCreate( sys_audio_device_t **device );
// Every buffer must be released before.
void SysAudioDeviceRelease( sys_audio_device_t *device );
// Mixes the next frames of the output into out (2 int16 per frame, left
// then right) and advances every playing buffer, as SDL's thread would.
void SysAudioDeviceMix( sys_audio_device_t *device, int16_t *out, int32_t frames );
// Buffers the device holds.
int32_t SysAudioDeviceBufferCount( sys_audio_device_t *device );

// The device's output as a buffer of its own: its format can be asked for,
// and only the one the device was opened with is granted.
int32_t SysAudioPrimaryBufferCreate( sys_audio_device_t *device, sys_audio_primary_t **primary );
int32_t SysAudioPrimaryBufferSetFormat( sys_audio_primary_t *primary, int32_t channels, int32_t samples_per_second,
                                        int32_t bits_per_sample );
void SysAudioPrimaryBufferRelease( sys_audio_primary_t *primary );

// A silent, stopped buffer of size bytes, zeroed, cursor 0, volume 0, pan 0.
// Refused unless mono, 16 bits and the device's rate, an even size within the
// limits above, and room for one more buffer.
int32_t SysAudioBufferCreate( sys_audio_device_t *device, int32_t channels, int32_t samples_per_second,
                              int32_t bits_per_sample, int32_t size, sys_audio_buffer_t **buffer );
// Stops the buffer and frees it.
void SysAudioBufferRelease( sys_audio_buffer_t *buffer );
// Gives the bytes from offset on for count bytes: the first part up to the
// buffer's end, the second from its start (wrapping), *bytes2 0 when none.
// Refused while the buffer plays or for a range outside it.
int32_t SysAudioBufferLock( sys_audio_buffer_t *buffer, uint32_t offset, uint32_t count, void **part1,
                            uint32_t *bytes1, void **part2, uint32_t *bytes2 );
int32_t SysAudioBufferUnlock( sys_audio_buffer_t *buffer, void *part1, uint32_t bytes1, void *part2,
                              uint32_t bytes2 );
// Plays from the cursor; SYS_AUDIO_PLAY_LOOPING starts again at 0 at the end.
int32_t SysAudioBufferPlay( sys_audio_buffer_t *buffer, uint32_t flags );
// Stops where it is; the cursor stays.
int32_t SysAudioBufferStop( sys_audio_buffer_t *buffer );
int32_t SysAudioBufferGetStatus( sys_audio_buffer_t *buffer, uint32_t *status );
int32_t SysAudioBufferGetCurrentPosition( sys_audio_buffer_t *buffer, uint32_t *play_cursor );
// Refused beyond the end; an odd position is taken down to its sample.
int32_t SysAudioBufferSetCurrentPosition( sys_audio_buffer_t *buffer, uint32_t position );
int32_t SysAudioBufferSetVolume( sys_audio_buffer_t *buffer, int32_t volume );
int32_t SysAudioBufferSetPan( sys_audio_buffer_t *buffer, int32_t pan );
int32_t SysAudioBufferGetVolume( sys_audio_buffer_t *buffer, int32_t *volume );
int32_t SysAudioBufferGetPan( sys_audio_buffer_t *buffer, int32_t *pan );
