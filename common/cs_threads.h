// Thread descriptors and the tracked allocator.
//
// Five threads of our own may run; each registers in a numbered descriptor and
// every allocation of the game goes through TrackedMalloc/TrackedFree, which
// count per thread so that the self-tests can compare records' memory sizes
// with what was really allocated.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_json.h"
#include "cs_mstring.h"

#define THREAD_ID_QTY 5

#define THREAD_ID_MAIN 0
#define THREAD_ID_SERVER 1
#define THREAD_ID_WORKER_0 2
#define THREAD_ID_WORKER_1 3
#define THREAD_ID_WORKER_2 4

struct thread_descriptor_t {
    uint32_t os_thread_id;  // 0 = slot free
    FILE *logfile;
    int32_t allocation_count;
    int32_t release_count;
    uint64_t allocated_bytes;
    uint64_t released_bytes;
    // Scratch key for JSON object insertions on this thread, 720 bytes reserved
    // at start-up so that short keys need no allocation.
    MString json_key;
};

#define THREAD_JSON_SCRATCH_RESERVE 720

extern thread_descriptor_t thread_descriptors[ THREAD_ID_QTY ];

void ThreadManagerInit( void );
int32_t ThreadManagerCreate( void );
int32_t ThreadDescriptorCreate( thread_descriptor_t *descriptor );
void ThreadManagerDestroy( void );
void MThreadStart( int32_t thread_id );
int32_t MThreadFork( void ( *start )( void * ), void *argument );
void MThreadEnableLogfile( FILE *file );
void MThreadDisableLogfile( void );
// The descriptor index of the calling thread, or -1 when it has none.
int32_t MThreadGetId( void );

// Blocks are 16-byte aligned. The calling thread's descriptor counts the call
// (also a failed allocation, with the size asked for); a thread without
// descriptor changes no counter. TrackedFree( NULL ) counts a release of 0 bytes.
void *TrackedMalloc( uint32_t size );
void TrackedFree( void *pointer );
// The size asked for when the block was allocated.
uint32_t TrackedBlockSize( const void *pointer );
int64_t ThreadManagerGetTotalAllocatedMemory( void );
