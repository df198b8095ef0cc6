// Workers: long-lived threads that sleep until their owner gives them a job.
//
//   worker 0  the client's chunk mesh builder   mutexes 0, 1, 2, 3     thread id 2
//   worker 1  the server's chunk saver          mutexes 4, 5, 6, 7     thread id 3
//   worker 2  the worker self-test              mutexes 15, 16, 17, 18 thread id 4
//
// Owner and worker hand three numbered mutexes (A, B, C) back and forth like a
// baton; between two activations the owner holds A and B and the worker holds
// C. One hand-over cycle, the worker blocked on A at W1:
//
//   owner                         worker
//   O1 unlock A                   W1 lock A
//                                 W2 unlock C
//   O2 lock C
//   O3 unlock B                   W3 lock B
//                                 W4 unlock A
//   O4 lock A
//   O5 unlock C                   W5 lock C
//                                 W6 lock S; STOPPING: unlock S, leave holding B and C
//                                 W7 unlock S
//                                 W8 unlock B
//   O6 lock B
//
// The owner gets past O6 only after the worker has read the state at W6, so a
// wake-up is neither lost nor seen twice, and no event or condition variable
// is needed. thread_state is read and written only under the state mutex S.
//
// Worker thread function:
//
//   MWorkerStart( id, thread_id ); preparation;
//   while ( MWorkerWait( id ) ) { one job }
//   MWorkerEnd( id );
//
// A job's data travel through structures with numbered mutexes of their own,
// never through the worker record. Every misuse of the protocol is fatal.
#pragma once

#include <cstdint>

struct UnitTestsContext;

constexpr int32_t worker_thread_qty = 3;

#define WORKER_ID_MESH_BUILDER 0
#define WORKER_ID_SAVER 1
#define WORKER_ID_SELF_TEST 2

#define WORKER_THREAD_STATE_STOPPED 0
#define WORKER_THREAD_STATE_STARTED 1                // registered, before its first wait
#define WORKER_THREAD_STATE_IDLE 2                   // waits for a job
#define WORKER_THREAD_STATE_BUSY 3                   // runs a job
#define WORKER_THREAD_STATE_BUSY_REQUEUED 4          // runs, one more job asked for
#define WORKER_THREAD_STATE_BUSY_AWAITED 5           // runs, the owner waits for idle
#define WORKER_THREAD_STATE_BUSY_REQUEUED_AWAITED 6  // both
#define WORKER_THREAD_STATE_STOPPING 7               // told to stop

#define WORKER_ACTIVATE_WAKE 0
#define WORKER_ACTIVATE_WAIT 1
#define WORKER_ACTIVATE_STOP 2

// How often and how long the owner looks for a freshly started worker to go idle.
#define WORKER_START_POLL_MILLISECONDS 10
#define WORKER_START_TIMEOUT_MILLISECONDS 5000

struct MWorker {
    int32_t thread_state_mutex;  // S; -1 while not started
    int32_t thread_state;        // WORKER_THREAD_STATE_*, guarded by S
    int32_t handoff_a;
    int32_t handoff_b;
    int32_t handoff_c;
};

// worker_thread_qty records, made by start-up; NULL before and after.
extern MWorker *workers;

// Allocates the table, every worker not started. 0/1.
int32_t MWorkerTableCreate( void );
// Frees the table; every worker must have been stopped. Harmless without one.
void MWorkerTableDestroy( void );

// --- Owner side ----------------------------------------------------------------

// Starts the worker thread on start (no argument) and returns once it is idle;
// 5 s without that is fatal. A thread that cannot be started fails the call
// and leaves the worker not started. 0/1.
int32_t VLD_master_start_worker( void ( *start )( void * ), int32_t worker_id, int32_t thread_state_mutex,
                                 int32_t handoff_a, int32_t handoff_b, int32_t handoff_c );
// WAKE: one more job (a busy worker runs at most one more, however often it
// is woken). WAIT: returns once every job asked for is done and the worker is
// idle. STOP (idle only, so after a WAIT): ends the thread; the worker can then
// be started again.
void VLD_activate_worker2( int32_t worker_id, int32_t mode );
// The state as it is now (it may change as soon as it is read).
int32_t MWorkerGetState( int32_t worker_id );

// --- Worker side (on the worker thread) ----------------------------------------

// Registers the thread in its descriptor and takes C.
void MWorkerStart( int32_t worker_id, int32_t thread_id );
// true: run one job now; false: leave the loop and call MWorkerEnd.
bool MWorkerWait( int32_t worker_id );
// Gives the hand-off mutexes back; the thread function returns right after.
void MWorkerEnd( int32_t worker_id );

// --- Self-test -----------------------------------------------------------------

// The five sleeps of one run of worker 2, in milliseconds.
struct mworker_test_configuration_t {
    uint32_t worker_before_wait;
    uint32_t worker_per_job;
    uint32_t worker_before_end;
    uint32_t owner_after_start;
    uint32_t owner_after_wake;
};

// One start, wake, wait and stop of worker 2 ("SingleConfiguration"). The
// argument is an mworker_test_configuration_t. 1 only when the worker could
// not be started.
int32_t MWorkerUnitTestsSingleConfiguration( UnitTestsContext *context, void *configuration );
// "MWorker": the 32 timing configurations with the long sweep flag (else only
// the first), then 20 more runs without sleeps, each a sub-test.
int32_t MWorkerUnitTests( UnitTestsContext *context );
