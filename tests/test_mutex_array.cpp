// The numbered mutex array: ownership, nesting and misuse.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cs_error.h"
#include "cs_mutex_array.h"
#include "cs_threads.h"
#include "sys_thread.h"
#include "test_support.h"

namespace {

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

// Fixture with no members of its own; the tests below lock numbers without creating anything, so
// the mutex array is expected to exist when each test starts.
class MutexArray : public CoreTest {};

TEST_F( MutexArray, EveryNumberLocksAndUnlocks ) {
    // The count is pinned at 26, so a change to the number of mutexes fails here before the loop
    // walks the new range.
    EXPECT_EQ( MUTEX_QTY, 26 );
    for ( int32_t number = 0; number < MUTEX_QTY; number++ ) {
        // Held here, the number keeps another thread out; released, it lets
        // that thread in. A number that shared or missed its mutex would show.
        std::atomic<bool> other_has_it{ false };
        // Taken before the thread starts, so the thread's own MutexLock has to block until the
        // unlock below.
        MutexLock( number );
        std::thread other( [ & ] {
            MutexLock( number );
            other_has_it = true;
            MutexUnlock( number );
        } );
        // The 5 ms pause gives the other thread time to reach its MutexLock; the check can only
        // catch a mutex that fails to block, since a pass does not prove the thread got that far.
        SysSleepMilliseconds( 5 );
        EXPECT_FALSE( other_has_it.load() ) << "mutex " << number << " let a second thread in";
        // Unlocking before the join matters: joining first would wait forever on a thread that
        // waits on this held mutex.
        MutexUnlock( number );
        other.join();
        EXPECT_TRUE( other_has_it.load() ) << "mutex " << number;
    }
}

TEST_F( MutexArray, LocksNestOnTheOwnerAndNeedAsManyUnlocks ) {
    std::atomic<bool> other_has_it{ false };
    // Two locks by the same thread must both return without deadlock, leaving a nesting count of
    // two.
    MutexLock( MUTEX_TIMERS );
    MutexLock( MUTEX_TIMERS );
    std::thread other( [ & ] {
        MutexLock( MUTEX_TIMERS );
        other_has_it = true;
        MutexUnlock( MUTEX_TIMERS );
    } );
    // Count drops from two to one; the owner still holds it.
    MutexUnlock( MUTEX_TIMERS );
    // Still held once: the other thread must be waiting. A broken count would let
    // it through during this pause; a correct one can never fail here.
    SysSleepMilliseconds( 20 );
    EXPECT_FALSE( other_has_it.load() );
    // Count reaches zero, so the waiting thread gets in and the join below can return.
    MutexUnlock( MUTEX_TIMERS );
    other.join();
    EXPECT_TRUE( other_has_it.load() );
}

// Two spawned threads plus the main thread each add 20000, so 60000 results only if no increment
// is lost between a read and its write.
TEST_F( MutexArray, MutexGuardsAgainstLostUpdates ) {
    int64_t counter = 0;
    auto add = [ & ] {
        for ( int i = 0; i < 20000; i++ ) {
            MutexLock( MUTEX_CONSOLE_LOG );
            counter++;
            MutexUnlock( MUTEX_CONSOLE_LOG );
        }
    };
    std::thread a( add );
    std::thread b( add );
    add();
    a.join();
    b.join();
    EXPECT_EQ( counter, 60000 );
}

TEST_F( MutexArray, UnlockByAnotherThreadIsFatal ) {
    // The child process must exit with code 1 and print a report naming MutexUnlock and the failed
    // not-owner check.
    EXPECT_EXIT(
        {
            MutexLock( MUTEX_ANALYTICS );
            std::thread thief( [] { MutexUnlock( MUTEX_ANALYTICS ); } );
            thief.join();
        },
        ::testing::ExitedWithCode( 1 ),
        "Unexpected error(.|\n)*Function: MutexUnlock(.|\n)*result != SYS_THREAD_ERROR_NOT_OWNER" );
}

// A mutex that was never locked has no owner, so unlocking it fails the same not-owner check.
TEST_F( MutexArray, UnlockOfAMutexNobodyHoldsIsFatal ) {
    EXPECT_EXIT( MutexUnlock( MUTEX_CLIENT_COMMAND_QUEUE ), ::testing::ExitedWithCode( 1 ),
                 "result != SYS_THREAD_ERROR_NOT_OWNER" );
}

// The owner thread ends while still holding the mutex; the next lock must stop on the abandoned
// result inside MutexLock.
TEST_F( MutexArray, LockAfterTheOwnerEndedHoldingItIsFatal ) {
    EXPECT_EXIT(
        {
            std::thread owner( [] { MutexLock( MUTEX_CHUNK_PREFETCH ); } );
            owner.join();
            MutexLock( MUTEX_CHUNK_PREFETCH );
        },
        ::testing::ExitedWithCode( 1 ), "Function: MutexLock(.|\n)*result != SYS_THREAD_ERROR_ABANDONED" );
}

struct BadNumberCase {
    const char *name;
    int32_t number;
};

// MUTEX_QTY is the first number past the end, -1 tests the lower bound and 1 << 20 a value far
// beyond; lock and unlock both have to refuse each one with the range check.
TEST_F( MutexArray, NumbersOutsideTheArrayAreFatal ) {
    const BadNumberCase cases[] = {
        { "one past the last mutex", MUTEX_QTY },
        { "negative", -1 },
        { "far too large", 1 << 20 },
    };
    for ( const BadNumberCase &c : cases ) {
        EXPECT_EXIT( MutexLock( c.number ), ::testing::ExitedWithCode( 1 ),
                     "Function: MutexLock(.|\n)*number >= 0 && number < mutex_count" )
            << c.name;
        EXPECT_EXIT( MutexUnlock( c.number ), ::testing::ExitedWithCode( 1 ),
                     "Function: MutexUnlock(.|\n)*number >= 0 && number < mutex_count" )
            << c.name;
    }
}

// After destroy, even number 0 fails the range check, so no lock can reach a freed mutex.
TEST_F( MutexArray, LockBeforeCreationIsFatal ) {
    EXPECT_EXIT(
        {
            MutexArrayDestroy();
            MutexLock( 0 );
        },
        ::testing::ExitedWithCode( 1 ), "number >= 0 && number < mutex_count" );
}

// A second destroy must do nothing; create must add one pointer per mutex to the main thread's
// tracked bytes, e.g. 26 pointers of 8 bytes give 208, and destroy must return the total to what
// it was.
TEST_F( MutexArray, DestroyTwiceIsHarmlessAndTheHandleTableIsTracked ) {
    MutexArrayDestroy();
    MutexArrayDestroy();
    uint64_t allocated = thread_descriptors[ THREAD_ID_MAIN ].allocated_bytes;
    int64_t total = ThreadManagerGetTotalAllocatedMemory();
    ASSERT_EQ( MutexArrayCreate(), SUCCESS );
    EXPECT_EQ( thread_descriptors[ THREAD_ID_MAIN ].allocated_bytes - allocated, MUTEX_QTY * sizeof( void * ) );
    MutexArrayDestroy();
    EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory(), total );
    // Created again so the array exists and works when the test ends, as the other tests expect.
    ASSERT_EQ( MutexArrayCreate(), SUCCESS );
    MutexLock( MUTEX_TIMERS );
    MutexUnlock( MUTEX_TIMERS );
}

}  // namespace
