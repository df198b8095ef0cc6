/*
 * Reads a mono PCM WAVE file into a sound_t. SoundFormatWaveLoad opens the file, passes it to
 * WaveLoadOpened and closes it whatever that returns. WaveLoadOpened checks the fixed header,
 * seeks past the fmt chunk to the 'data' header, checks the sizes, and only then allocates and
 * reads the samples. Each rejection writes a message and returns that write's own result.
 */
#include "c_snd_format_wave.h"

#include "cs_error.h"
#include "sys_file.h"

static const error_module_t error_module[] = { "client\\c_snd_format_wave.cpp" };

#define WAVE_HEADER_SIZE 36
#define WAVE_DATA_HEADER_SIZE 8

// Builds the value byte by byte, little-endian, so the result does not depend on the host's byte
// order.
static uint32_t Load16( const uint8_t *at ) {
    return (uint32_t)at[ 0 ] | (uint32_t)at[ 1 ] << 8;
}

static uint32_t Load32( const uint8_t *at ) {
    return (uint32_t)at[ 0 ] | (uint32_t)at[ 1 ] << 8 | (uint32_t)at[ 2 ] << 16 | (uint32_t)at[ 3 ] << 24;
}

static bool HasId( const uint8_t *at, const char *id ) {
    return at[ 0 ] == (uint8_t)id[ 0 ] && at[ 1 ] == (uint8_t)id[ 1 ] && at[ 2 ] == (uint8_t)id[ 2 ] &&
           at[ 3 ] == (uint8_t)id[ 3 ];
}

// The checks in their order; the first that fails leaves its message. The file
// is open on entry and closed by the caller.
static int32_t WaveLoadOpened( FILE *file, sound_t *sound, uint16_t expected_bits, int32_t expected_rate,
                               uint32_t max_data_size, MString *error ) {
    uint8_t header[ WAVE_HEADER_SIZE ];
    if ( SysFileRead( file, header, sizeof( header ) ) != sizeof( header ) ) {
        return MStringCopyChars( error, "failed to read file header or format chunk header" );
    }
    if ( !HasId( header, "RIFF" ) || !HasId( header + 8, "WAVE" ) || !HasId( header + 12, "fmt " ) ) {
        return MStringCopyChars( error, "unexpected chunk id(s)" );
    }
    const uint32_t riff_size = Load32( header + 4 );
    const uint32_t fmt_size = Load32( header + 16 );
    const uint32_t audio_format = Load16( header + 20 );
    const uint32_t channels = Load16( header + 22 );
    const uint32_t rate = Load32( header + 24 );
    const uint32_t byte_rate = Load32( header + 28 );
    const uint32_t block_align = Load16( header + 32 );
    const uint32_t bits_field = Load16( header + 34 );
    if ( audio_format != 1 ) {
        return MStringCopyChars( error, "unexpected audio format" );
    }
    // Without channels there are no bits to speak of: the message shows 0.
    const uint16_t bits = channels == 0 ? 0 : (uint16_t)( block_align * 8 / channels );
    // With block_align 2 and one channel, bits is 2 * 8 / 1 = 16, which must equal expected_bits.
    if ( channels != 1 || rate != (uint32_t)expected_rate || bits != expected_bits ) {
        return MStringPrintf2( true, error,
                               "unexpected format (%d channels(s), %d bits @ %d Hz instead of %d channels(s), %d bits @ "
                               "%d Hz)",
                               (int)channels, (int)bits, (int)rate, 1, (int)expected_bits, (int)expected_rate );
    }
    // The product is taken in 64 bits so it cannot wrap. For example, at 22050 Hz a block_align of
    // 2 requires a byte_rate of exactly 44100.
    if ( bits != bits_field || (uint64_t)block_align * rate != byte_rate ) {
        return MStringCopyChars( error, "header redundancy checks failed" );
    }
    // The fmt chunk body starts at offset 20. A fmt size of 16 puts the 'data' header at 36, right
    // after the bytes already read; a size of 18 skips two extra bytes.
    if ( SysFileSeek( file, 20 + (int64_t)fmt_size, SYS_FILE_SEEK_SET ) != 0 ) {
        return MStringCopyChars( error, "failed to seek 'data' chunk header" );
    }
    uint8_t data_header[ WAVE_DATA_HEADER_SIZE ];
    if ( SysFileRead( file, data_header, sizeof( data_header ) ) != sizeof( data_header ) ) {
        return MStringCopyChars( error, "failed to read 'data' chunk header" );
    }
    if ( !HasId( data_header, "data" ) ) {
        return MStringCopyChars( error, "unexpected 'data' chunk id" );
    }
    const uint32_t data_size = Load32( data_header + 4 );
    // Checked before any allocation, so an oversized declared size never reaches SoundAllocate.
    if ( data_size > max_data_size ) {
        return MStringCopyChars( error, "maximum size exceeded" );
    }
    // In 64 bits: a fmt size near 4 GiB must not wrap into a small sum.
    if ( (uint64_t)riff_size < (uint64_t)fmt_size + 20 + data_size ) {
        return MStringCopyChars( error, "invalid RIFF chunk size" );
    }
    // The format fields are written only after every check has passed, so a rejected file leaves
    // the sound untouched.
    sound->nb_channels = (int32_t)channels;
    sound->samples_per_second = (int32_t)rate;
    sound->bits_per_sample = (int32_t)bits;
    if ( SoundAllocate( sound, (int32_t)data_size ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // An empty data chunk counts as unreadable samples.
    if ( data_size == 0 || SysFileRead( file, sound->sound_pointer, data_size ) != data_size ) {
        SoundFree( sound );
        return MStringCopyChars( error, "failed to read sound data" );
    }
    return SUCCESS;
}

int32_t SoundFormatWaveLoad( sound_t *sound, const MString *file_name, uint16_t expected_bits_per_sample,
                             int32_t expected_samples_per_second, uint32_t max_data_size, MString *error ) {
    // The error text starts empty, so an empty error with a zero result means the sound was
    // loaded.
    MStringEmpty( error );
    FILE *file = SysFileOpen( MStringText( file_name ), "rb" );
    if ( file == nullptr ) {
        // An unopenable file is reported like any other problem in the file: the message is
        // written and the result stays 0.
        if ( MStringCopyChars( error, "failed to open file" ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    const int32_t result =
        WaveLoadOpened( file, sound, expected_bits_per_sample, expected_samples_per_second, max_data_size, error );
    SysFileClose( file );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
