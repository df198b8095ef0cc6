/*
 * Manages the sample buffer of a sound_t. SoundAllocate takes a tracked allocation of the given
 * size, and SoundFree releases it.
 */
#include "c_sound.h"

#include "cs_error.h"
#include "cs_threads.h"

static const error_module_t error_module[] = { "client\\c_sound.cpp" };

int32_t SoundAllocate( sound_t *s, int32_t size ) {
    M_ASSERT( ! s->sound_pointer );
    s->byte_duration = size;
    // A size of zero or less allocates nothing and succeeds with a null pointer.
    s->sound_pointer = size > 0 ? (uint8_t *)TrackedMalloc( (uint32_t)size ) : nullptr;
    if ( size > 0 && s->sound_pointer == nullptr ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    return SUCCESS;
}

void SoundFree( sound_t *sound ) {
    if ( sound->sound_pointer != nullptr ) {
        TrackedFree( sound->sound_pointer );
        sound->sound_pointer = nullptr;
    }
}
