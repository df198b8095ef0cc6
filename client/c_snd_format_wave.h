// WAVE sound files: RIFF PCM as the audio session plays it.
//
// The part of the file that is read (little-endian):
//   0   "RIFF"
//   4   uint32 RIFF chunk size, at least fmt size + 20 + data size
//   8   "WAVE"
//   12  "fmt "
//   16  uint32 fmt chunk size; the 'data' chunk starts at 20 + this size
//   20  uint16 audio format, 1 (PCM)
//   22  uint16 channel count, 1
//   24  uint32 sample rate
//   28  uint32 byte rate = block align * sample rate
//   32  uint16 block align; block align * 8 / channels gives the bits
//   34  uint16 bits per sample, the same bits again
//   20 + fmt size   "data", uint32 data size, then the sample bytes
// Fmt bytes past the first 16 are skipped; no other chunk may stand between
// 'fmt ' and 'data', and what follows the samples is ignored.
#pragma once

#include <cstdint>

#include "c_sound.h"
#include "cs_mstring.h"

// Fills sound from the file, which must be mono at the expected rate and
// bits with at most max_data_size sample bytes. A problem in the file replaces
// the error text with its message and the result is still 0; the sound is then
// untouched, or (the samples could not be read) left with byte_duration set and
// no samples. Non-zero only when the message cannot be written or the samples
// cannot be allocated.
int32_t SoundFormatWaveLoad( sound_t *sound, const MString *file_name, uint16_t expected_bits_per_sample,
                             int32_t expected_samples_per_second, uint32_t max_data_size, MString *error );
