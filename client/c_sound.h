// One sound of the audio session's table: the sample bytes of a mono PCM
// file kept in memory, with the format the file declared.
#pragma once

#include <cstdint>

struct sound_t {
    int32_t nb_channels;         // always 1 once loaded
    int32_t samples_per_second;  // the session's rate once loaded
    int32_t bits_per_sample;     // the session's width once loaded
    int32_t byte_duration;       // sample bytes
    uint8_t *sound_pointer;      // the samples (tracked allocation), null while empty
    int32_t resource_id;         // what play requests name; RESOURCE_ID_INVALID while unplayable
};

// Sets byte_duration to size and allocates the samples; the sound must hold
// none yet. On a failed allocation byte_duration stays set, the pointer null,
// and "Memory allocation error." is on the trace. 0/1.
int32_t SoundAllocate( sound_t *sound, int32_t size );
// Frees the samples; the pointer becomes null.
void SoundFree( sound_t *sound );
