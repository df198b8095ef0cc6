// Workers: the hand-over protocol between an owner and its worker thread —
// start, wake, wait, stop and restart — and the misuses that must stop the game.
//
// Jobs block on a gate the test opens, so every state the test looks at is one
// the worker must be in, whatever the scheduling; nothing here depends on time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cs_error.h"
#include "cs_mutex_array.h"
#include "cs_mworker.h"
#include "cs_threads.h"
#include "sys_thread.h"
#include "test_support.h"

namespace {

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

// Counters shared by the test thread and the worker thread, hence atomics the test can poll. SetUp
// resets the first three before each test; thread_runs is never reset, so a test compares it with
// the value it read at its own start.
std::atomic<int32_t> jobs_started{ 0 };
std::atomic<int32_t> jobs_done{ 0 };
std::atomic<bool> gate_open{ false };
std::atomic<int32_t> thread_runs{ 0 };  // thread functions that reached their end

// Polls once a millisecond until the counter reaches at least value. There is no time limit, so a
// worker that never gets there leaves the test hanging rather than failing.
void WaitFor( const std::atomic<int32_t> &counter, int32_t value ) {
    while ( counter.load() < value ) {
        SysSleepMilliseconds( 1 );
    }
}

// Registers as the self-test worker on the second worker thread, then treats each true return of
// MWorkerWait as one job: it counts the start, spins until the test opens the gate, and counts the
// end. A false return leaves the loop, and thread_runs rises only after MWorkerEnd, which tells
// the test the thread function has really finished.
void GatedWorker( void * ) {
    MWorkerStart( WORKER_ID_SELF_TEST, THREAD_ID_WORKER_2 );
    while ( MWorkerWait( WORKER_ID_SELF_TEST ) ) {
        jobs_started++;
        while ( !gate_open.load() ) {
            SysSleepMilliseconds( 1 );
        }
        jobs_done++;
    }
    MWorkerEnd( WORKER_ID_SELF_TEST );
    thread_runs++;
}

// A worker that registers but never waits: its owner must give up.
void SilentWorker( void * ) {
    // Never calls MWorkerWait or MWorkerEnd, so the owner's start waits in vain. It is started
    // only inside a death test, whose child process takes this endless thread down with it.
    MWorkerStart( WORKER_ID_SELF_TEST, THREAD_ID_WORKER_2 );
    for ( ;; ) {
        SysSleepMilliseconds( 100 );
    }
}

class MWorkerTest : public ::testing::Test {
  protected:
    // The worker table is made once per process: workers stays set across tests, so later tests
    // skip MWorkerTableCreate.
    void SetUp() override {
        TestCoreUp();
        if ( workers == nullptr ) {
            ASSERT_EQ( MWorkerTableCreate(), 0 );
        }
        // Every test starts with no job counted and the gate shut, so a woken job blocks until the
        // test opens it.
        jobs_started = 0;
        jobs_done = 0;
        gate_open = false;
    }
    // An ASSERT inside a helper leaves only the helper, so after a failed start the calling test
    // carries on with its next steps.
    void Start() {
        ASSERT_EQ( VLD_master_start_worker( GatedWorker, WORKER_ID_SELF_TEST, MUTEX_WORKER_2_STATE,
                                            MUTEX_WORKER_2_HANDOFF_A, MUTEX_WORKER_2_HANDOFF_B,
                                            MUTEX_WORKER_2_HANDOFF_C ),
                   0 );
    }
    // Waits before stopping because a stop that finds the worker not idle is fatal, as
    // StopWithoutWaitOnABusyWorkerIsFatal shows. If a job is running, the gate must already be
    // open, or the wait never returns.
    void StopAfterWait() {
        VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAIT );
        VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_STOP );
    }
};

// This holds in any test order because each test stops its worker, which puts thread_state_mutex
// back to -1, and death tests change only their child process.
TEST_F( MWorkerTest, TableStartsWithEveryWorkerStopped ) {
    for ( int32_t i = 0; i < worker_thread_qty; i++ ) {
        EXPECT_EQ( workers[ i ].thread_state_mutex, -1 ) << "worker " << i;
        EXPECT_EQ( MWorkerGetState( i ), WORKER_THREAD_STATE_STOPPED ) << "worker " << i;
    }
}

TEST_F( MWorkerTest, StartReturnsWithTheWorkerIdle ) {
    Start();
    // The start returns only once the worker sits in its wait, so the state can be read at once
    // without polling.
    EXPECT_EQ( MWorkerGetState( WORKER_ID_SELF_TEST ), WORKER_THREAD_STATE_IDLE );
    EXPECT_EQ( jobs_started.load(), 0 ) << "starting must not run a job";
    StopAfterWait();
}

TEST_F( MWorkerTest, WaitOnAnIdleWorkerReturnsAtOnce ) {
    Start();
    // Two waits in a row on an idle worker must both return without a wake having run anything.
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAIT );
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAIT );
    EXPECT_EQ( MWorkerGetState( WORKER_ID_SELF_TEST ), WORKER_THREAD_STATE_IDLE );
    EXPECT_EQ( jobs_started.load(), 0 );
    StopAfterWait();
}

TEST_F( MWorkerTest, OneWakeRunsOneJob ) {
    Start();
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAKE );
    // Waiting for the count proves the worker took the wake; before that, the state could still
    // read idle.
    WaitFor( jobs_started, 1 );
    EXPECT_EQ( MWorkerGetState( WORKER_ID_SELF_TEST ), WORKER_THREAD_STATE_BUSY );
    // The gate must open before the wait: the job cannot end while the gate is shut, and the wait
    // would block for good.
    gate_open = true;
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAIT );
    EXPECT_EQ( jobs_done.load(), 1 ) << "wait must return only after the job ended";
    EXPECT_EQ( jobs_started.load(), 1 ) << "a wake must be seen exactly once";
    EXPECT_EQ( MWorkerGetState( WORKER_ID_SELF_TEST ), WORKER_THREAD_STATE_IDLE );
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_STOP );
}

TEST_F( MWorkerTest, TwoWakesDuringAJobQueueExactlyOneMore ) {
    Start();
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAKE );
    WaitFor( jobs_started, 1 );
    // The job from the first wake is still held at the gate, so this wake can only be queued.
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAKE );
    EXPECT_EQ( MWorkerGetState( WORKER_ID_SELF_TEST ), WORKER_THREAD_STATE_BUSY_REQUEUED );
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAKE );
    EXPECT_EQ( MWorkerGetState( WORKER_ID_SELF_TEST ), WORKER_THREAD_STATE_BUSY_REQUEUED )
        << "a second wake while busy must not queue a second job";
    // With the gate open, the queued job runs straight through as well, so the one wait covers
    // both jobs.
    gate_open = true;
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAIT );
    EXPECT_EQ( jobs_done.load(), 2 ) << "the original job and exactly one requeued job";
    EXPECT_EQ( MWorkerGetState( WORKER_ID_SELF_TEST ), WORKER_THREAD_STATE_IDLE );
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_STOP );
}

TEST_F( MWorkerTest, WaitMarksABusyWorkerAwaitedUntilItsJobsEnd ) {
    Start();
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAKE );
    WaitFor( jobs_started, 1 );
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAKE );
    // The owner blocks in the wait; another thread watches the state it leaves
    // behind and only then lets the jobs finish.
    std::atomic<int32_t> seen_state{ -1 };
    // The owner blocks in the wait below while the gate is shut. This thread watches for the
    // awaited state and only then opens the gate; if the wait did not record that state, the gate
    // would stay shut and both threads would hang.
    std::thread opener( [ & ] {
        int32_t state;
        while ( ( state = MWorkerGetState( WORKER_ID_SELF_TEST ) ) != WORKER_THREAD_STATE_BUSY_REQUEUED_AWAITED ) {
            SysSleepMilliseconds( 1 );
        }
        seen_state = state;
        gate_open = true;
    } );
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAIT );
    opener.join();
    EXPECT_EQ( seen_state.load(), WORKER_THREAD_STATE_BUSY_REQUEUED_AWAITED );
    EXPECT_EQ( jobs_done.load(), 2 ) << "wait must cover the requeued job too";
    EXPECT_EQ( MWorkerGetState( WORKER_ID_SELF_TEST ), WORKER_THREAD_STATE_IDLE );
    // The worker is idle again and takes new work.
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAKE );
    // The gate is still open, so the job from the wake above finishes and this wait returns with a
    // third job done.
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAIT );
    EXPECT_EQ( jobs_done.load(), 3 );
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_STOP );
}

TEST_F( MWorkerTest, StopEndsTheThreadAndTheWorkerCanBeStartedAgain ) {
    const int32_t runs_before = thread_runs.load();
    // The gate stays open for all three rounds, so each wake's job finishes. jobs_done is not
    // reset between rounds, so it equals the round number.
    gate_open = true;
    for ( int32_t round = 1; round <= 3; round++ ) {
        Start();
        VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAKE );
        StopAfterWait();
        EXPECT_EQ( workers[ WORKER_ID_SELF_TEST ].thread_state_mutex, -1 ) << "round " << round;
        EXPECT_EQ( MWorkerGetState( WORKER_ID_SELF_TEST ), WORKER_THREAD_STATE_STOPPED ) << "round " << round;
        EXPECT_EQ( jobs_done.load(), round ) << "round " << round;
        // The test does not take the stop to wait for the thread function's end. It waits for
        // thread_runs to reach one more per round before it starts the worker again.
        WaitFor( thread_runs, runs_before + round );
    }
    // Every hand-off mutex went back: this thread can take and release them all.
    for ( int32_t number = MUTEX_WORKER_2_STATE; number <= MUTEX_WORKER_2_HANDOFF_C; number++ ) {
        MutexLock( number );
        MutexUnlock( number );
    }
}

TEST_F( MWorkerTest, ManyQuickCyclesLoseNoWake ) {
    gate_open = true;
    Start();
    // Two hundred back-to-back wake and wait pairs with the gate open; the ASSERT stops at the
    // first cycle whose job did not run.
    for ( int32_t i = 1; i <= 200; i++ ) {
        VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAKE );
        VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAIT );
        ASSERT_EQ( jobs_done.load(), i );
    }
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_STOP );
}

// --- Misuse --------------------------------------------------------------------

TEST_F( MWorkerTest, StopWithoutWaitOnABusyWorkerIsFatal ) {
    // This runs in a child process. The gate is shut, so the job is still running when the stop
    // arrives, and the stop trips the idle check.
    EXPECT_DEATH(
        {
            Start();
            VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAKE );
            WaitFor( jobs_started, 1 );
            VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_STOP );
        },
        "worker->thread_state == WORKER_THREAD_STATE_IDLE" );
}

TEST_F( MWorkerTest, StartingAStartedWorkerIsFatal ) {
    // The first start leaves thread_state_mutex set, so a second start on the same worker trips
    // the check that it is -1.
    EXPECT_DEATH(
        {
            Start();
            VLD_master_start_worker( GatedWorker, WORKER_ID_SELF_TEST, MUTEX_WORKER_2_STATE, MUTEX_WORKER_2_HANDOFF_A,
                                     MUTEX_WORKER_2_HANDOFF_B, MUTEX_WORKER_2_HANDOFF_C );
        },
        "worker->thread_state_mutex == -1" );
}

TEST_F( MWorkerTest, WorkerIdsOutOfRangeAreFatal ) {
    // worker_thread_qty is one past the last id and -1 is below the first. The test also takes 3
    // to be past the last id.
    EXPECT_DEATH( VLD_activate_worker2( worker_thread_qty, WORKER_ACTIVATE_WAKE ),
                  "worker_id >= 0 && worker_id < worker_thread_qty" );
    EXPECT_DEATH( VLD_activate_worker2( -1, WORKER_ACTIVATE_WAIT ), "worker_id >= 0 && worker_id < worker_thread_qty" );
    EXPECT_DEATH( MWorkerGetState( 3 ), "worker_id >= 0 && worker_id < worker_thread_qty" );
}

TEST_F( MWorkerTest, ActivatingAWorkerThatWasNeverStartedIsFatal ) {
    // Nothing in this process starts the saver worker, so its entry still has thread_state_mutex
    // -1.
    EXPECT_DEATH( VLD_activate_worker2( WORKER_ID_SAVER, WORKER_ACTIVATE_WAKE ), "thread_state_mutex != -1" );
}

TEST_F( MWorkerTest, MixingUpHandOffMutexesIsFatal ) {
    // Passing hand-off A twice is caught before any thread is started.
    EXPECT_DEATH( VLD_master_start_worker( GatedWorker, WORKER_ID_SELF_TEST, MUTEX_WORKER_2_STATE,
                                           MUTEX_WORKER_2_HANDOFF_A, MUTEX_WORKER_2_HANDOFF_A,
                                           MUTEX_WORKER_2_HANDOFF_C ),
                  "handoff_a != handoff_b" );
}

// Takes five seconds: the time the owner grants a fresh worker to go idle.
TEST_F( MWorkerTest, WorkerThatNeverWaitsMakesTheStartGiveUp ) {
    // SilentWorker registers but never waits, so the start's wait for an idle worker runs out at
    // 5000 ms and trips its check.
    EXPECT_DEATH( VLD_master_start_worker( SilentWorker, WORKER_ID_SELF_TEST, MUTEX_WORKER_2_STATE,
                                           MUTEX_WORKER_2_HANDOFF_A, MUTEX_WORKER_2_HANDOFF_B,
                                           MUTEX_WORKER_2_HANDOFF_C ),
                  "wait_duration_ms < 5000" );
}

}  // namespace
