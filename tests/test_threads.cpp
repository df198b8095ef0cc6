// Thread descriptors, the tracked allocator and the platform thread calls.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <sys/resource.h>

#include "cs_error.h"
#include "cs_threads.h"
#include "sys_thread.h"
#include "test_support.h"

// GCC marks an AddressSanitizer build with a macro, clang through __has_feature.
#if defined( __SANITIZE_ADDRESS__ )
#define TEST_UNDER_ASAN 1
#elif defined( __has_feature )
#if __has_feature( address_sanitizer )
// The flag is always defined as 0 or 1, so `#if !TEST_UNDER_ASAN` and `#if TEST_UNDER_ASAN` below
// can test it without a `defined` check.
#define TEST_UNDER_ASAN 1
#endif
#endif
#ifndef TEST_UNDER_ASAN
#define TEST_UNDER_ASAN 0
#endif

namespace {

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

// Holds the four counter fields of one descriptor, so whole tables of them can be compared field
// by field or with memcmp.
struct Counters {
    int32_t allocation_count;
    int32_t release_count;
    uint64_t allocated_bytes;
    uint64_t released_bytes;
};

// Copies every slot's counters at a single moment; tests take a copy before and after a call and
// compare them slot by slot.
void Snapshot( Counters out[ THREAD_ID_QTY ] ) {
    for ( int i = 0; i < THREAD_ID_QTY; i++ ) {
        out[ i ] = { thread_descriptors[ i ].allocation_count, thread_descriptors[ i ].release_count,
                     thread_descriptors[ i ].allocated_bytes, thread_descriptors[ i ].released_bytes };
    }
}

// A slot keeps the identifier of a thread that ended; the kernel may hand that
// identifier to a later thread, which would then count in the slot.
void ReleaseSlot( int32_t slot ) {
    // Zeroing the stored identifier unbinds the slot, so counts from a later unrelated thread
    // cannot land in it.
    thread_descriptors[ slot ].os_thread_id = 0;
}

class Threads : public CoreTest {};

TEST_F( Threads, InitRegistersOnlyTheCallingThreadAsMain ) {
    // The body runs in a death-test child, so the destroy and re-init there never touch the
    // parent's table; std::_Exit skips destructors and atexit handlers, so the exit code reflects
    // only `ok`.
    EXPECT_EXIT(
        {
            ThreadManagerDestroy();
            ThreadManagerInit();
            bool ok = thread_descriptors[ THREAD_ID_MAIN ].os_thread_id == SysThreadCurrentId() &&
                      MThreadGetId() == THREAD_ID_MAIN;
            for ( int i = 1; i < THREAD_ID_QTY; i++ ) {
                // Every slot other than the main one must come back unbound, uncounted and without
                // a log file.
                ok = ok && thread_descriptors[ i ].os_thread_id == 0 && thread_descriptors[ i ].allocation_count == 0 &&
                     thread_descriptors[ i ].logfile == nullptr;
            }
            std::_Exit( ok ? 0 : 3 );
        },
        ::testing::ExitedWithCode( 0 ), "" );
}

// Each descriptor's key must start empty but already hold the full scratch reserve.
TEST_F( Threads, CreateReservesTheScratchKeyOfEveryDescriptor ) {
    for ( int i = 0; i < THREAD_ID_QTY; i++ ) {
        EXPECT_EQ( thread_descriptors[ i ].json_key.size_max, THREAD_JSON_SCRATCH_RESERVE ) << "descriptor " << i;
        EXPECT_EQ( thread_descriptors[ i ].json_key.len, 0 );
    }
}

TEST_F( Threads, DestroyTwiceIsHarmlessAndCreateRestores ) {
    // Destroy must free each key's text and zero its capacity; a second destroy on the cleared
    // table has to be a no-op, and Create must restore the reserve so later tests find it.
    ThreadManagerDestroy();
    for ( int i = 0; i < THREAD_ID_QTY; i++ ) {
        EXPECT_EQ( thread_descriptors[ i ].json_key.text, nullptr );
        EXPECT_EQ( thread_descriptors[ i ].json_key.size_max, 0 );
    }
    ThreadManagerDestroy();
    ASSERT_EQ( ThreadManagerCreate(), SUCCESS );
    // Slot 4 serves as a sample that the reserve is back.
    EXPECT_EQ( thread_descriptors[ 4 ].json_key.size_max, THREAD_JSON_SCRATCH_RESERVE );
}

TEST_F( Threads, RegisteredWorkerCountsInItsOwnDescriptorOnly ) {
    Counters before[ THREAD_ID_QTY ];
    Counters after_alloc[ THREAD_ID_QTY ];
    Counters after_free[ THREAD_ID_QTY ];
    int32_t seen_id = -1;
    // All three snapshots are taken inside the worker, between its own calls, so nothing else runs
    // between the allocation and the count it leaves.
    std::thread worker( [ & ] {
        MThreadStart( THREAD_ID_WORKER_0 );
        seen_id = MThreadGetId();
        Snapshot( before );
        void *block = TrackedMalloc( 100 );
        Snapshot( after_alloc );
        TrackedFree( block );
        Snapshot( after_free );
    } );
    worker.join();
    // Unbound only after join, so later tests cannot have a reused kernel identifier counted in
    // this slot.
    ReleaseSlot( THREAD_ID_WORKER_0 );

    EXPECT_EQ( seen_id, THREAD_ID_WORKER_0 );
    for ( int i = 0; i < THREAD_ID_QTY; i++ ) {
        // Only the worker's slot may move: for a 100-byte block, one allocation of 100 bytes, then
        // one release of 100 bytes; every other slot stays equal.
        int changed = i == THREAD_ID_WORKER_0 ? 1 : 0;
        EXPECT_EQ( after_alloc[ i ].allocation_count, before[ i ].allocation_count + changed ) << "descriptor " << i;
        EXPECT_EQ( after_alloc[ i ].allocated_bytes, before[ i ].allocated_bytes + 100u * changed ) << i;
        EXPECT_EQ( after_alloc[ i ].release_count, before[ i ].release_count ) << i;
        EXPECT_EQ( after_free[ i ].release_count, before[ i ].release_count + changed ) << i;
        EXPECT_EQ( after_free[ i ].released_bytes, before[ i ].released_bytes + 100u * changed ) << i;
    }
}

TEST_F( Threads, ThreadWithoutDescriptorChangesNoCounter ) {
    Counters before[ THREAD_ID_QTY ];
    Counters after[ THREAD_ID_QTY ];
    int32_t seen_id = 0;
    Snapshot( before );
    // This thread never calls MThreadStart, so it has no slot and MThreadGetId gives -1.
    std::thread stranger( [ & ] {
        seen_id = MThreadGetId();
        void *block = TrackedMalloc( 64 );
        TrackedFree( block );
        // Freeing null here changes nothing, unlike on the main thread, where it counts a release.
        TrackedFree( nullptr );
    } );
    stranger.join();
    Snapshot( after );
    EXPECT_EQ( seen_id, -1 );
    // A bytewise comparison of every slot proves none of the counters moved.
    EXPECT_EQ( 0, memcmp( before, after, sizeof( before ) ) );
}

// Two threads bind the same slot in turn; the second count being one higher shows MThreadStart
// keeps the earlier counts rather than resetting them.
TEST_F( Threads, ReRegisteringASlotContinuesItsCounters ) {
    int32_t count_first = 0;
    std::thread first( [ & ] {
        MThreadStart( THREAD_ID_WORKER_2 );
        TrackedFree( TrackedMalloc( 8 ) );
        count_first = thread_descriptors[ THREAD_ID_WORKER_2 ].allocation_count;
    } );
    first.join();
    int32_t count_second = 0;
    std::thread second( [ & ] {
        MThreadStart( THREAD_ID_WORKER_2 );
        TrackedFree( TrackedMalloc( 8 ) );
        count_second = thread_descriptors[ THREAD_ID_WORKER_2 ].allocation_count;
    } );
    second.join();
    ReleaseSlot( THREAD_ID_WORKER_2 );
    EXPECT_EQ( count_second, count_first + 1 );
}

struct SizeCase {
    const char *name;
    uint32_t size;
};

// Each size must give a 16-byte-aligned block that reports exactly the size asked for, including 0
// and sizes on either side of 16.
TEST_F( Threads, BlocksAreSixteenByteAlignedAndRememberTheirSize ) {
    const SizeCase cases[] = {
        { "zero bytes still gives a block", 0 },     { "one byte", 1 },
        { "just under the alignment", 15 },           { "exactly the alignment", 16 },
        { "just over the alignment", 17 },            { "odd size", 100 },
        { "a page", 4096 },                           { "large block", 1u << 20 },
    };
    for ( const SizeCase &c : cases ) {
        void *block = TrackedMalloc( c.size );
        ASSERT_NE( block, nullptr ) << c.name;
        EXPECT_EQ( (uintptr_t)block % 16, 0u ) << c.name;
        EXPECT_EQ( TrackedBlockSize( block ), c.size ) << c.name;
        // Writing the full requested size checks that the whole size is usable.
        memset( block, 0xAB, c.size );  // the whole size is usable
        TrackedFree( block );
    }
}

// Worked example: asking for 100 bytes must raise the total by exactly 100, not by a size rounded
// up to the 16-byte alignment, and freeing must bring it back.
TEST_F( Threads, AllocationAndReleaseBalanceTheTotal ) {
    int64_t before = ThreadManagerGetTotalAllocatedMemory();
    void *block = TrackedMalloc( 100 );
    EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory(), before + 100 );
    TrackedFree( block );
    EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory(), before );
}

// Runs in a death-test child: one allocation that cannot succeed, then exit code
// 0 when it returned null and was counted with the size asked for.
[[noreturn]] void FailOneHugeAllocationAndExit() {
#if !TEST_UNDER_ASAN
    // A 1 GiB address-space cap makes the request below fail. It is skipped under
    // AddressSanitizer, whose shadow memory needs far more address space than this.
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = 1ull << 30;
    setrlimit( RLIMIT_AS, &limit );
#endif
    // This size is far above the 1 GiB cap and above the 64 MiB limit that AddressSanitizer is
    // given in the test.
    const uint32_t size = 0xFFFFFFF0u;
    // The counters are read before the call, so the check compares only the change the call made.
    int32_t count = thread_descriptors[ THREAD_ID_MAIN ].allocation_count;
    uint64_t bytes = thread_descriptors[ THREAD_ID_MAIN ].allocated_bytes;
    void *block = TrackedMalloc( size );
    // A failed request must still add one allocation and the full requested size to the main slot.
    bool ok = block == nullptr && thread_descriptors[ THREAD_ID_MAIN ].allocation_count == count + 1 &&
              thread_descriptors[ THREAD_ID_MAIN ].allocated_bytes == bytes + size;
    std::_Exit( ok ? 0 : 3 );
}

TEST_F( Threads, FailedAllocationIsStillCounted ) {
    // The child makes the allocation fail: under AddressSanitizer through its
    // options (read at start-up, so they go into the environment the child is
    // started with), otherwise through a cap on the address space.
#if TEST_UNDER_ASAN
    const char *old_options = getenv( "ASAN_OPTIONS" );
    // The existing options are kept and the two settings are appended. allocator_may_return_null
    // makes the sanitizer return null instead of aborting, and the 64 MiB cap makes the huge
    // request fail.
    std::string saved = old_options ? old_options : "";
    setenv( "ASAN_OPTIONS", ( saved + ":allocator_may_return_null=1:max_allocation_size_mb=64" ).c_str(), 1 );
#endif
    EXPECT_EXIT( FailOneHugeAllocationAndExit(), ::testing::ExitedWithCode( 0 ), "" );
#if TEST_UNDER_ASAN
    // Puts the parent's environment back as it was, removing the variable if it was not set
    // before.
    if ( old_options ) {
        setenv( "ASAN_OPTIONS", saved.c_str(), 1 );
    } else {
        unsetenv( "ASAN_OPTIONS" );
    }
#endif
}

TEST_F( Threads, FreeingNullCountsAReleaseOfNoBytes ) {
    // On the main thread, freeing null counts one release but adds no bytes.
    int32_t releases = thread_descriptors[ THREAD_ID_MAIN ].release_count;
    uint64_t released = thread_descriptors[ THREAD_ID_MAIN ].released_bytes;
    TrackedFree( nullptr );
    EXPECT_EQ( thread_descriptors[ THREAD_ID_MAIN ].release_count, releases + 1 );
    EXPECT_EQ( thread_descriptors[ THREAD_ID_MAIN ].released_bytes, released );
}

// The block is 32 bytes, so its header is read again on the second free.
TEST_F( Threads, FreeingABlockTwiceIsFatal ) {
    // Our own check reports it; under AddressSanitizer the sanitizer sees the
    // read of the freed header first and ends the process itself.
    EXPECT_DEATH(
        {
            void *block = TrackedMalloc( 32 );
            TrackedFree( block );
            TrackedFree( block );
        },
        "Unexpected error|heap-use-after-free" );
}

struct BadIdCase {
    const char *name;
    int32_t thread_id;
};

TEST_F( Threads, StartWithANumberOutsideTheTableIsFatal ) {
    // The cases cover one past the end, -1, a large value and INT32_MIN, so both sides of the
    // range check are exercised.
    const BadIdCase cases[] = {
        { "one past the last slot", THREAD_ID_QTY },
        { "negative", -1 },
        { "far too large", 1000 },
        { "most negative", INT32_MIN },
    };
    for ( const BadIdCase &c : cases ) {
        // `(.|\n)*` lets the pattern span the lines of the error report, since `.` does not match
        // a newline.
        EXPECT_EXIT( MThreadStart( c.thread_id ), ::testing::ExitedWithCode( 1 ),
                     "Unexpected error(.|\n)*Function: MThreadStart(.|\n)*thread_id >= 0 && thread_id < THREAD_ID_QTY" )
            << c.name;
    }
}

TEST_F( Threads, ForkRunsTheStartFunctionWithItsArgument ) {
    // Both outlive the test: nobody joins the started thread.
    static std::atomic<int32_t> received;
    // Both are static so the captureless lambda can reach them and convert to a plain function
    // pointer.
    static int32_t argument = 42;
    received.store( 0 );
    ASSERT_EQ( MThreadFork( []( void *p ) { received.store( *(int32_t *)p ); }, &argument ), SUCCESS );
    // The value is polled every millisecond until the thread stores it; 42 is non-zero, so the
    // loop ends once the argument has arrived.
    while ( received.load() == 0 ) {
        SysSleepMilliseconds( 1 );
    }
    EXPECT_EQ( received.load(), 42 );
}

TEST_F( Threads, LogfileIsSetOnceAndClearedPerThread ) {
    std::string path = TestTempDir() + "/thread.log";
    FILE *file = fopen( path.c_str(), "w" );
    ASSERT_NE( file, nullptr );
    // Enable binds the file to the calling thread's slot, here the main one, and Disable clears
    // it.
    MThreadEnableLogfile( file );
    EXPECT_EQ( thread_descriptors[ THREAD_ID_MAIN ].logfile, file );
    MThreadDisableLogfile();
    EXPECT_EQ( thread_descriptors[ THREAD_ID_MAIN ].logfile, nullptr );

    // A thread without descriptor touches nobody's log file.
    std::thread stranger( [ & ] { MThreadEnableLogfile( file ); } );
    stranger.join();
    for ( int i = 0; i < THREAD_ID_QTY; i++ ) {
        EXPECT_EQ( thread_descriptors[ i ].logfile, nullptr ) << i;
    }
    fclose( file );
}

// A second Enable on the same thread hits the check that the slot's log file is still NULL.
// Running it in a child keeps stderr out of the parent's main descriptor.
TEST_F( Threads, SecondLogfileOnTheSameThreadIsFatal ) {
    EXPECT_EXIT(
        {
            MThreadEnableLogfile( stderr );
            MThreadEnableLogfile( stderr );
        },
        ::testing::ExitedWithCode( 1 ), "thread_descriptors\\[ thread_id \\]\\.logfile == NULL" );
}

// The identifier must be non-zero, the same on repeated calls, and different on another thread.
TEST( SysThread, IdentifiersAreNonZeroStableAndDistinctPerThread ) {
    uint32_t mine = SysThreadCurrentId();
    EXPECT_NE( mine, 0u );
    EXPECT_EQ( SysThreadCurrentId(), mine );
    uint32_t other = 0;
    std::thread t( [ & ] { other = SysThreadCurrentId(); } );
    t.join();
    EXPECT_NE( other, 0u );
    EXPECT_NE( other, mine );
}

TEST( SysThread, JoinableThreadRunsAndIsJoined ) {
    // The flag is a static atomic so the captureless start function can set it; joining first
    // makes the read see the store.
    static std::atomic<int32_t> ran{ 0 };
    sys_thread_handle_t handle = 0;
    ASSERT_EQ( SysThreadStartJoinable( []( void * ) { ran.store( 1 ); }, nullptr, &handle ), 0 );
    EXPECT_EQ( SysThreadJoin( handle ), 0 );
    EXPECT_EQ( ran.load(), 1 );
}

TEST( SysThread, ClockNeverGoesBackAndSleepLastsAtLeastItsTime ) {
    // A thousand back-to-back reads must never decrease.
    uint64_t previous = SysClockNanoseconds();
    for ( int i = 0; i < 1000; i++ ) {
        uint64_t now = SysClockNanoseconds();
        ASSERT_GE( now, previous );
        previous = now;
    }
    uint64_t start = SysClockNanoseconds();
    SysSleepMilliseconds( 2 );
    // 2 ms is 2,000,000 ns; the sleep may run longer but never shorter.
    EXPECT_GE( SysClockNanoseconds() - start, 2000000u );
}

// The lock is recursive: two acquires by one owner need two releases before another thread can
// take it, otherwise the join below would block.
TEST( SysThread, PrivateLockNestsOnItsOwner ) {
    SysPrivateLockAcquire( SYS_PRIVATE_LOCK_ERROR_TEXT );
    SysPrivateLockAcquire( SYS_PRIVATE_LOCK_ERROR_TEXT );
    SysPrivateLockRelease( SYS_PRIVATE_LOCK_ERROR_TEXT );
    SysPrivateLockRelease( SYS_PRIVATE_LOCK_ERROR_TEXT );
    // Another thread can take it now.
    bool taken = false;
    std::thread t( [ & ] {
        SysPrivateLockAcquire( SYS_PRIVATE_LOCK_ERROR_TEXT );
        taken = true;
        SysPrivateLockRelease( SYS_PRIVATE_LOCK_ERROR_TEXT );
    } );
    t.join();
    EXPECT_TRUE( taken );
}

}  // namespace
