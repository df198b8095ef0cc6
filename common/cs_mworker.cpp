// Workers and their self-test. See cs_mworker.h for the hand-over cycle.
#include "cs_mworker.h"

#include <atomic>

#include "cs_error.h"
#include "cs_mutex_array.h"
#include "cs_threads.h"
#include "cs_unit_tests_context.h"
#include "sys_thread.h"

static const error_module_t error_module[] = { "common\\cs_mworker.cpp" };

MWorker *workers = NULL;

int32_t MWorkerTableCreate( void ) {
    M_ASSERT( workers == NULL );
    workers = (MWorker *)TrackedMalloc( (uint32_t)( worker_thread_qty * sizeof( MWorker ) ) );
    if ( workers == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    for ( int32_t i = 0; i < worker_thread_qty; i++ ) {
        workers[ i ].thread_state_mutex = -1;
        workers[ i ].thread_state = WORKER_THREAD_STATE_STOPPED;
        workers[ i ].handoff_a = -1;
        workers[ i ].handoff_b = -1;
        workers[ i ].handoff_c = -1;
    }
    return SUCCESS;
}

void MWorkerTableDestroy( void ) {
    if ( workers == NULL ) {
        return;
    }
    // A worker still running would go on using the record.
    for ( int32_t i = 0; i < worker_thread_qty; i++ ) {
        M_ASSERT( workers[ i ].thread_state_mutex == -1 );
    }
    TrackedFree( workers );
    workers = NULL;
}

static MWorker *MWorkerGet( int32_t worker_id ) {
    M_ASSERT( worker_id >= 0 && worker_id < worker_thread_qty );
    M_ASSERT( workers != NULL );
    return &workers[ worker_id ];
}

// --- Hand-over cycle -----------------------------------------------------------

// Owner's half, O1 to O6: entered holding A and B, left holding A and B.
static void MWorkerOwnerCycle( const MWorker *worker ) {
    MutexUnlock( worker->handoff_a );  // O1
    MutexLock( worker->handoff_c );    // O2
    MutexUnlock( worker->handoff_b );  // O3
    MutexLock( worker->handoff_a );    // O4
    MutexUnlock( worker->handoff_c );  // O5
    MutexLock( worker->handoff_b );    // O6
}

// Worker's half, W1 to W8: entered holding C. false: the owner said stop, and
// the worker holds B and C for MWorkerEnd to give back.
static bool MWorkerWorkerCycle( MWorker *worker ) {
    MutexLock( worker->handoff_a );    // W1
    MutexUnlock( worker->handoff_c );  // W2
    MutexLock( worker->handoff_b );    // W3
    MutexUnlock( worker->handoff_a );  // W4
    MutexLock( worker->handoff_c );    // W5
    MutexLock( worker->thread_state_mutex );  // W6
    if ( worker->thread_state == WORKER_THREAD_STATE_STOPPING ) {
        MutexUnlock( worker->thread_state_mutex );
        return false;
    }
    MutexUnlock( worker->thread_state_mutex );  // W7
    MutexUnlock( worker->handoff_b );           // W8
    return true;
}

// --- Owner side ----------------------------------------------------------------

int32_t VLD_master_start_worker( void ( *start )( void * ), int32_t worker_id, int32_t thread_state_mutex,
                                 int32_t handoff_a, int32_t handoff_b, int32_t handoff_c ) {
    MWorker *worker = MWorkerGet( worker_id );
    M_ASSERT( start != NULL );
    M_ASSERT( worker->thread_state_mutex == -1 );
    // One mutex in two roles would deadlock the first cycle.
    M_ASSERT( thread_state_mutex != handoff_a && thread_state_mutex != handoff_b &&
              thread_state_mutex != handoff_c && handoff_a != handoff_b && handoff_a != handoff_c &&
              handoff_b != handoff_c );
    worker->thread_state_mutex = thread_state_mutex;
    worker->handoff_a = handoff_a;
    worker->handoff_b = handoff_b;
    worker->handoff_c = handoff_c;
    worker->thread_state = WORKER_THREAD_STATE_STOPPED;
    MutexLock( handoff_a );
    MutexLock( handoff_b );
    if ( MThreadFork( start, NULL ) != SUCCESS ) {
        // No thread will ever take the baton: give it back and leave the worker
        // startable, so the caller may try again.
        MutexUnlock( handoff_b );
        MutexUnlock( handoff_a );
        worker->thread_state_mutex = -1;
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t wait_duration_ms = 0;
    for ( ;; ) {
        MutexLock( thread_state_mutex );
        const bool idle = worker->thread_state == WORKER_THREAD_STATE_IDLE;
        MutexUnlock( thread_state_mutex );
        if ( idle ) {
            return SUCCESS;
        }
        SysSleepMilliseconds( WORKER_START_POLL_MILLISECONDS );
        wait_duration_ms += WORKER_START_POLL_MILLISECONDS;
        M_ASSERT( wait_duration_ms < 5000 );
    }
}

void VLD_activate_worker2( int32_t worker_id, int32_t mode ) {
    MWorker *worker = MWorkerGet( worker_id );
    M_ASSERT( worker->thread_state_mutex != -1 );
    const int32_t s = worker->thread_state_mutex;
    switch ( mode ) {
        case WORKER_ACTIVATE_WAKE: {
            MutexLock( s );
            const int32_t thread_state = worker->thread_state;
            bool was_idle = false;
            if ( thread_state == WORKER_THREAD_STATE_IDLE ) {
                worker->thread_state = WORKER_THREAD_STATE_BUSY;
                was_idle = true;
            } else if ( thread_state == WORKER_THREAD_STATE_BUSY ||
                        thread_state == WORKER_THREAD_STATE_BUSY_REQUEUED ) {
                worker->thread_state = WORKER_THREAD_STATE_BUSY_REQUEUED;
            } else {
                M_ASSERT( thread_state == WORKER_THREAD_STATE_IDLE );
            }
            MutexUnlock( s );
            // A busy worker picks the extra job up at its next wait, without a cycle.
            if ( was_idle ) {
                MWorkerOwnerCycle( worker );
            }
            break;
        }
        case WORKER_ACTIVATE_WAIT: {
            MutexLock( s );
            const int32_t thread_state = worker->thread_state;
            if ( thread_state == WORKER_THREAD_STATE_IDLE ) {
                MutexUnlock( s );
                return;
            }
            if ( thread_state == WORKER_THREAD_STATE_BUSY ) {
                worker->thread_state = WORKER_THREAD_STATE_BUSY_AWAITED;
            } else if ( thread_state == WORKER_THREAD_STATE_BUSY_REQUEUED ) {
                worker->thread_state = WORKER_THREAD_STATE_BUSY_REQUEUED_AWAITED;
            } else {
                M_ASSERT( thread_state == WORKER_THREAD_STATE_BUSY ||
                          thread_state == WORKER_THREAD_STATE_BUSY_REQUEUED );
            }
            MutexUnlock( s );
            // Returns once the worker ran out of jobs and completed the first of
            // its two idle cycles.
            MWorkerOwnerCycle( worker );
            MutexLock( s );
            M_ASSERT( worker->thread_state == WORKER_THREAD_STATE_IDLE );
            MutexUnlock( s );
            break;
        }
        case WORKER_ACTIVATE_STOP: {
            MutexLock( s );
            M_ASSERT( worker->thread_state == WORKER_THREAD_STATE_IDLE );
            worker->thread_state = WORKER_THREAD_STATE_STOPPING;
            MutexUnlock( s );
            // O6 gets B back from MWorkerEnd.
            MWorkerOwnerCycle( worker );
            MutexLock( s );
            M_ASSERT( worker->thread_state == WORKER_THREAD_STATE_STOPPED );
            worker->thread_state_mutex = -1;
            MutexUnlock( worker->handoff_b );
            MutexUnlock( worker->handoff_a );
            MutexUnlock( s );
            break;
        }
        default:
            M_ASSERT( mode == WORKER_ACTIVATE_WAKE || mode == WORKER_ACTIVATE_WAIT || mode == WORKER_ACTIVATE_STOP );
    }
}

int32_t MWorkerGetState( int32_t worker_id ) {
    MWorker *worker = MWorkerGet( worker_id );
    const int32_t s = worker->thread_state_mutex;
    if ( s == -1 ) {
        return WORKER_THREAD_STATE_STOPPED;
    }
    MutexLock( s );
    const int32_t state = worker->thread_state;
    MutexUnlock( s );
    return state;
}

// --- Worker side ---------------------------------------------------------------

void MWorkerStart( int32_t worker_id, int32_t thread_id ) {
    MWorker *worker = MWorkerGet( worker_id );
    MThreadStart( thread_id );
    MutexLock( worker->thread_state_mutex );
    M_ASSERT( worker->thread_state == WORKER_THREAD_STATE_STOPPED );
    MutexLock( worker->handoff_c );
    worker->thread_state = WORKER_THREAD_STATE_STARTED;
    MutexUnlock( worker->thread_state_mutex );
}

bool MWorkerWait( int32_t worker_id ) {
    MWorker *worker = MWorkerGet( worker_id );
    MutexLock( worker->thread_state_mutex );
    int32_t cycles = 0;
    switch ( worker->thread_state ) {
        case WORKER_THREAD_STATE_STARTED:
        case WORKER_THREAD_STATE_BUSY:
            cycles = 1;
            break;
        case WORKER_THREAD_STATE_BUSY_REQUEUED:
            worker->thread_state = WORKER_THREAD_STATE_BUSY;
            MutexUnlock( worker->thread_state_mutex );
            return true;
        case WORKER_THREAD_STATE_BUSY_AWAITED:
            // The first cycle lets the waiting owner go, the second waits for a job.
            cycles = 2;
            break;
        case WORKER_THREAD_STATE_BUSY_REQUEUED_AWAITED:
            worker->thread_state = WORKER_THREAD_STATE_BUSY_AWAITED;
            MutexUnlock( worker->thread_state_mutex );
            return true;
        default:
            M_ASSERT( 0 );
    }
    worker->thread_state = WORKER_THREAD_STATE_IDLE;
    MutexUnlock( worker->thread_state_mutex );
    for ( int32_t cycle = 0; cycle < cycles; cycle++ ) {
        if ( !MWorkerWorkerCycle( worker ) ) {
            return false;
        }
    }
    return true;
}

void MWorkerEnd( int32_t worker_id ) {
    MWorker *worker = MWorkerGet( worker_id );
    MutexLock( worker->thread_state_mutex );
    M_ASSERT( worker->thread_state == WORKER_THREAD_STATE_STOPPING );
    worker->thread_state = WORKER_THREAD_STATE_STOPPED;
    // Read before B goes back: from then on the owner may reuse the record.
    const int32_t s = worker->thread_state_mutex;
    const int32_t c = worker->handoff_c;
    const int32_t b = worker->handoff_b;
    MutexUnlock( s );
    MutexUnlock( c );
    MutexUnlock( b );
}

// --- Self-test -----------------------------------------------------------------

// The running configuration, read by worker 2's thread. Written by the owner
// before the thread starts and read-only while it runs.
static std::atomic<uint32_t> mworker_test_sleeps[ 3 ];
// What worker 2's thread did in the current run: the jobs it ran, and whether
// it left its loop and reached its end.
static std::atomic<int32_t> mworker_test_jobs_run;
static std::atomic<bool> mworker_test_reached_end;
#define MWORKER_TEST_BEFORE_WAIT 0
#define MWORKER_TEST_PER_JOB 1
#define MWORKER_TEST_BEFORE_END 2

static void MWorkerUnitTestsSleep( uint32_t milliseconds ) {
    if ( milliseconds > 0 ) {
        SysSleepMilliseconds( milliseconds );
    }
}

static void MWorkerUnitTestsThread( void * ) {
    MWorkerStart( WORKER_ID_SELF_TEST, THREAD_ID_WORKER_2 );
    MWorkerUnitTestsSleep( mworker_test_sleeps[ MWORKER_TEST_BEFORE_WAIT ].load() );
    while ( MWorkerWait( WORKER_ID_SELF_TEST ) ) {
        mworker_test_jobs_run++;
        MWorkerUnitTestsSleep( mworker_test_sleeps[ MWORKER_TEST_PER_JOB ].load() );
    }
    MWorkerUnitTestsSleep( mworker_test_sleeps[ MWORKER_TEST_BEFORE_END ].load() );
    // Set before the hand-off mutexes go back, so the owner's stop sees it.
    mworker_test_reached_end = true;
    MWorkerEnd( WORKER_ID_SELF_TEST );
}

int32_t MWorkerUnitTestsSingleConfiguration( UnitTestsContext *context, void *configuration ) {
    static const char *const name = "SingleConfiguration";
    M_ASSERT( context != NULL && configuration != NULL );
    const mworker_test_configuration_t *sleeps = (const mworker_test_configuration_t *)configuration;
    UnitTestsGroupBegin( context );
    if ( context->flags == 0 ) {
        return UnitTestsGroupEnd( context, name );
    }
    mworker_test_sleeps[ MWORKER_TEST_BEFORE_WAIT ].store( sleeps->worker_before_wait );
    mworker_test_sleeps[ MWORKER_TEST_PER_JOB ].store( sleeps->worker_per_job );
    mworker_test_sleeps[ MWORKER_TEST_BEFORE_END ].store( sleeps->worker_before_end );
    mworker_test_jobs_run = 0;
    mworker_test_reached_end = false;
    if ( VLD_master_start_worker( MWorkerUnitTestsThread, WORKER_ID_SELF_TEST, MUTEX_WORKER_2_STATE,
                                  MUTEX_WORKER_2_HANDOFF_A, MUTEX_WORKER_2_HANDOFF_B,
                                  MUTEX_WORKER_2_HANDOFF_C ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MWorkerUnitTestsSleep( sleeps->owner_after_start );
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAKE );
    MWorkerUnitTestsSleep( sleeps->owner_after_wake );
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_WAIT );
    VLD_activate_worker2( WORKER_ID_SELF_TEST, WORKER_ACTIVATE_STOP );
    // A broken step of the protocol is fatal; what is left to see is the end
    // state: one wake ran exactly one job, the thread left its loop and ended,
    // and the worker is stopped and free to be started again.
    UNIT_TEST_CHECK( context, name,
                     mworker_test_jobs_run.load() == 1 && mworker_test_reached_end.load() &&
                         MWorkerGetState( WORKER_ID_SELF_TEST ) == WORKER_THREAD_STATE_STOPPED &&
                         workers[ WORKER_ID_SELF_TEST ].thread_state_mutex == -1 );
    return UnitTestsGroupEnd( context, name );
}

#define MWORKER_TEST_SWEEP_SLEEP_MS 500
#define MWORKER_TEST_EXTRA_RUNS 20

int32_t MWorkerUnitTests( UnitTestsContext *context ) {
    static const char *const name = "MWorker";
    M_ASSERT( context != NULL );
    UnitTestsGroupBegin( context );
    if ( context->flags == 0 ) {
        return UnitTestsGroupEnd( context, name );
    }
    const int32_t first = ( context->flags & UNIT_TESTS_FLAG_LONG_WORKER_SWEEP ) ? 31 : 0;
    for ( int32_t n = first; n >= 0; n-- ) {
        mworker_test_configuration_t sleeps;
        sleeps.worker_before_wait = ( n & 16 ) ? MWORKER_TEST_SWEEP_SLEEP_MS : 0;
        sleeps.worker_per_job = ( n & 8 ) ? MWORKER_TEST_SWEEP_SLEEP_MS : 0;
        sleeps.worker_before_end = ( n & 4 ) ? MWORKER_TEST_SWEEP_SLEEP_MS : 0;
        sleeps.owner_after_start = ( n & 2 ) ? MWORKER_TEST_SWEEP_SLEEP_MS : 0;
        sleeps.owner_after_wake = ( n & 1 ) ? MWORKER_TEST_SWEEP_SLEEP_MS : 0;
        if ( UnitTestsRunSubTest( context, MWorkerUnitTestsSingleConfiguration, &sleeps ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    for ( int32_t run = 0; run < MWORKER_TEST_EXTRA_RUNS; run++ ) {
        mworker_test_configuration_t sleeps = { 0, 0, 0, 0, 0 };
        if ( UnitTestsRunSubTest( context, MWorkerUnitTestsSingleConfiguration, &sleeps ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return UnitTestsGroupEnd( context, name );
}
