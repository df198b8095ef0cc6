#include "cs_threads.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "cs_error.h"
#include "sys_thread.h"

static const error_module_t error_module[] = { "common\\cs_threads.cpp", "Failed to start thread." };

thread_descriptor_t thread_descriptors[ THREAD_ID_QTY ];

// Every tracked block starts with this header so that TrackedFree learns the
// size without asking the C runtime, and so that the block handed out keeps
// malloc's 16-byte alignment.
//
//   bytes 0..3   uint32 size asked for
//   bytes 4..7   uint32 TRACKED_BLOCK_LIVE while allocated, TRACKED_BLOCK_FREED after
//   bytes 8..15  zero
#define TRACKED_HEADER_SIZE 16u
#define TRACKED_BLOCK_LIVE 0x4B4F4C42u   // "BLOK"
#define TRACKED_BLOCK_FREED 0x45455246u  // "FREE"

struct tracked_header_t {
    uint32_t size;
    uint32_t state;
    uint64_t reserved;
};
static_assert( sizeof( tracked_header_t ) == TRACKED_HEADER_SIZE, "the header keeps blocks 16-byte aligned" );

// Another thread may register in a slot while this one searches, so the word
// is read and written whole.
static uint32_t LoadOsThreadId( int32_t slot ) {
    return std::atomic_ref<uint32_t>( thread_descriptors[ slot ].os_thread_id ).load( std::memory_order_relaxed );
}

static void StoreOsThreadId( int32_t slot, uint32_t id ) {
    std::atomic_ref<uint32_t>( thread_descriptors[ slot ].os_thread_id ).store( id, std::memory_order_relaxed );
}

int32_t MThreadGetId( void ) {
    uint32_t id = SysThreadCurrentId();
    for ( int32_t slot = 0; slot < THREAD_ID_QTY; slot++ ) {
        if ( LoadOsThreadId( slot ) == id ) {
            return slot;
        }
    }
    return -1;
}

void ThreadManagerInit( void ) {
    for ( int32_t slot = 0; slot < THREAD_ID_QTY; slot++ ) {
        thread_descriptor_t *descriptor = &thread_descriptors[ slot ];
        StoreOsThreadId( slot, 0 );
        descriptor->logfile = NULL;
        descriptor->allocation_count = 0;
        descriptor->release_count = 0;
        descriptor->allocated_bytes = 0;
        descriptor->released_bytes = 0;
        descriptor->json_key.len = 0;
        descriptor->json_key.size_max = 0;
        descriptor->json_key.text = NULL;
    }
    StoreOsThreadId( THREAD_ID_MAIN, SysThreadCurrentId() );
}

static void ThreadDescriptorFreeMembers( thread_descriptor_t *descriptor ) {
    if ( descriptor->json_key.size_max > 0 ) {
        TrackedFree( descriptor->json_key.text );
    }
    descriptor->json_key.len = 0;
    descriptor->json_key.size_max = 0;
    descriptor->json_key.text = NULL;
}

// Gives the string a buffer of exactly size bytes, keeping as much of its text
// as fits before the NUL.
static int32_t ReserveKeepingText( MString *string, int32_t size ) {
    M_ASSERT( string->size_max >= 0 && size > 0 );
    char *buffer = (char *)TrackedMalloc( (uint32_t)size );
    if ( buffer == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    int32_t kept = string->len < size - 1 ? string->len : size - 1;
    if ( kept > 0 && string->text != NULL ) {
        memcpy( buffer, string->text, (size_t)kept );
    } else {
        kept = 0;
    }
    buffer[ kept ] = '\0';
    if ( string->size_max > 0 ) {
        TrackedFree( string->text );
    }
    string->text = buffer;
    string->len = kept;
    string->size_max = size;
    return SUCCESS;
}

int32_t ThreadDescriptorCreate( thread_descriptor_t *descriptor ) {
    if ( ReserveKeepingText( &descriptor->json_key, THREAD_JSON_SCRATCH_RESERVE ) != SUCCESS ) {
        ThreadDescriptorFreeMembers( descriptor );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ThreadManagerCreate( void ) {
    for ( int32_t slot = 0; slot < THREAD_ID_QTY; slot++ ) {
        if ( ThreadDescriptorCreate( &thread_descriptors[ slot ] ) != SUCCESS ) {
            ThreadManagerDestroy();
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

void ThreadManagerDestroy( void ) {
    for ( int32_t slot = 0; slot < THREAD_ID_QTY; slot++ ) {
        ThreadDescriptorFreeMembers( &thread_descriptors[ slot ] );
    }
}

void MThreadStart( int32_t thread_id ) {
    M_ASSERT( thread_id >= 0 && thread_id < THREAD_ID_QTY );
    // A new thread in a used slot takes it over and continues its counters.
    StoreOsThreadId( thread_id, SysThreadCurrentId() );
}

int32_t MThreadFork( void ( *start )( void * ), void *argument ) {
    if ( SysThreadStartDetached( start, argument ) != 0 ) {
        ERROR_PUSH( 100 );
        return 1;
    }
    return SUCCESS;
}

void MThreadEnableLogfile( FILE *file ) {
    int32_t thread_id = MThreadGetId();
    if ( thread_id < 0 ) {
        return;
    }
    M_ASSERT( thread_descriptors[ thread_id ].logfile == NULL );
    thread_descriptors[ thread_id ].logfile = file;
}

void MThreadDisableLogfile( void ) {
    int32_t thread_id = MThreadGetId();
    if ( thread_id < 0 ) {
        return;
    }
    thread_descriptors[ thread_id ].logfile = NULL;
}

void *TrackedMalloc( uint32_t size ) {
    // size_t arithmetic: a uint32 size plus the header cannot wrap.
    tracked_header_t *header = (tracked_header_t *)malloc( (size_t)size + TRACKED_HEADER_SIZE );
    int32_t thread_id = MThreadGetId();
    if ( thread_id >= 0 ) {
        thread_descriptors[ thread_id ].allocation_count++;
        thread_descriptors[ thread_id ].allocated_bytes += size;
    }
    if ( header == NULL ) {
        return NULL;
    }
    header->size = size;
    header->state = TRACKED_BLOCK_LIVE;
    header->reserved = 0;
    return header + 1;
}

uint32_t TrackedBlockSize( const void *pointer ) {
    if ( pointer == NULL ) {
        return 0;
    }
    const tracked_header_t *header = (const tracked_header_t *)pointer - 1;
    M_ASSERT( header->state == TRACKED_BLOCK_LIVE );
    return header->size;
}

void TrackedFree( void *pointer ) {
    uint32_t size = 0;
    tracked_header_t *header = NULL;
    if ( pointer != NULL ) {
        header = (tracked_header_t *)pointer - 1;
        // A block freed twice, or one that never came from TrackedMalloc, would
        // corrupt the counts that the self-tests rely on.
        M_ASSERT( header->state == TRACKED_BLOCK_LIVE );
        size = header->size;
        header->state = TRACKED_BLOCK_FREED;
    }
    int32_t thread_id = MThreadGetId();
    if ( thread_id >= 0 ) {
        thread_descriptors[ thread_id ].release_count++;
        thread_descriptors[ thread_id ].released_bytes += size;
    }
    free( header );
}

int64_t ThreadManagerGetTotalAllocatedMemory( void ) {
    uint64_t allocated = 0;
    uint64_t released = 0;
    for ( int32_t slot = 0; slot < THREAD_ID_QTY; slot++ ) {
        allocated += thread_descriptors[ slot ].allocated_bytes;
        released += thread_descriptors[ slot ].released_bytes;
    }
    return (int64_t)( allocated - released );
}
