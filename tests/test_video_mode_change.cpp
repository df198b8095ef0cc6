// The video-mode change without GL: the window's two halves replaced by
// stand-ins, and worker 0 running a stand-in job in place of the mesh
// builder. The change must find the worker idle (its pending wake served
// too) before anything is released, must not wake it while the graphics are
// rebuilt, and reports a switch only when the graphics came back whole and
// sound works. Also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "c_graphics.h"
#include "c_main.h"
#include "c_stable_renderer.h"
#include "c_video_mode.h"
#include "cs_error.h"
#include "cs_mutex_array.h"
#include "cs_mworker.h"
#include "cs_threads.h"
#include "sys_thread.h"
#include "test_support.h"

namespace {

// --- The stand-in job on worker 0 ---------------------------------------------

std::atomic<int32_t> jobs_started{ 0 };
std::atomic<int32_t> jobs_finished{ 0 };
std::atomic<bool> job_running{ false };
std::atomic<bool> jobs_released{ true };

// Each job holds on until the test lets jobs end.
void StandInEntryPoint( void * ) {
    MWorkerStart( WORKER_ID_MESH_BUILDER, THREAD_ID_WORKER_0 );
    while ( MWorkerWait( WORKER_ID_MESH_BUILDER ) ) {
        job_running.store( true );
        jobs_started.fetch_add( 1 );
        while ( !jobs_released.load() ) {
            SysSleepMilliseconds( 1 );
        }
        jobs_finished.fetch_add( 1 );
        job_running.store( false );
    }
    MWorkerEnd( WORKER_ID_MESH_BUILDER );
}

// Waits (1 ms steps, at most a minute) until the condition holds.
template <typename Condition>
bool WaitFor( Condition condition ) {
    for ( int32_t i = 0; i < 60000; i++ ) {
        if ( condition() ) {
            return true;
        }
        SysSleepMilliseconds( 1 );
    }
    return condition();
}

// --- The window's halves as stand-ins --------------------------------------------

struct seen_t {
    bool job_running;
    int32_t jobs_started;
    int32_t jobs_finished;
    int32_t worker_state;
};

struct stand_in_t {
    int32_t destroyed = 0;
    int32_t created = 0;
    seen_t at_destroy = {};
    seen_t at_create = {};
    // What the creation reports.
    int32_t result = SUCCESS;
    std::string error_text;
    bool audio = true;
};

stand_in_t stand_in;

seen_t SeeWorker( void ) {
    seen_t seen = {};
    seen.job_running = job_running.load();
    seen.jobs_started = jobs_started.load();
    seen.jobs_finished = jobs_finished.load();
    seen.worker_state = workers != nullptr && MeshBuilderThreadRuns() ? MWorkerGetState( WORKER_ID_MESH_BUILDER ) : -1;
    return seen;
}

void StandInDestroy( void ) {
    stand_in.destroyed++;
    stand_in.at_destroy = SeeWorker();
}

int32_t StandInCreate( MString *error, bool *audio_available ) {
    stand_in.created++;
    stand_in.at_create = SeeWorker();
    *audio_available = stand_in.audio;
    if ( !stand_in.error_text.empty() ) {
        EXPECT_EQ( SUCCESS, MStringCopyChars( error, stand_in.error_text.c_str() ) );
    }
    if ( stand_in.result != SUCCESS ) {
        ErrorAppendTraceEntry( "the stand-in window failed", "test", "ClientWindowCreate", 1 );
    }
    return stand_in.result;
}

// A display running at 60 Hz, whatever the machine has.
int32_t SixtyHertz( void *, video_display_mode_t *mode, char *, uint32_t ) {
    *mode = { 1920, 1080, 60, 32 };
    return SUCCESS;
}
bool NoModes( void *, int32_t, video_display_mode_t * ) {
    return false;
}

class VideoModeChange : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        stand_in = stand_in_t();
        const graphics_window_steps_t steps = { StandInDestroy, StandInCreate };
        ChangeVideoModeSetSteps( &steps );
        const video_mode_source_t source = { SixtyHertz, NoModes, nullptr, nullptr };
        VideoModesSetSource( &source );
        client.mega_force_upload = false;
        client.display_frequency = 75;
        jobs_started.store( 0 );
        jobs_finished.store( 0 );
        jobs_released.store( true );
    }
    void TearDown() override {
        jobs_released.store( true );
        if ( MeshBuilderThreadRuns() ) {
            MeshBuilderStop();
        }
        if ( made_workers_ ) {
            MWorkerTableDestroy();
        }
        ChangeVideoModeSetSteps( nullptr );
        VideoModesSetSource( nullptr );
    }
    void StartStandInWorker() {
        if ( workers == nullptr ) {
            ASSERT_EQ( SUCCESS, MWorkerTableCreate() );
            made_workers_ = true;
        }
        ASSERT_EQ( SUCCESS, VLD_master_start_worker( StandInEntryPoint, WORKER_ID_MESH_BUILDER, MUTEX_WORKER_0_STATE,
                                                     MUTEX_WORKER_0_HANDOFF_A, MUTEX_WORKER_0_HANDOFF_B,
                                                     MUTEX_WORKER_0_HANDOFF_C ) );
    }
    bool made_workers_ = false;
};

TEST_F( VideoModeChange, WaitsForTheBuildersJobAndItsPendingWakeAndWakesItNotAgain ) {
    ASSERT_NO_FATAL_FAILURE( StartStandInWorker() );
    jobs_released.store( false );
    // A job under way and a wake that came while it ran: both belong to the
    // graphics about to go.
    VLD_activate_worker2( WORKER_ID_MESH_BUILDER, WORKER_ACTIVATE_WAKE );
    ASSERT_TRUE( WaitFor( [] { return jobs_started.load() == 1; } ) );
    VLD_activate_worker2( WORKER_ID_MESH_BUILDER, WORKER_ACTIVATE_WAKE );

    std::atomic<bool> returned{ false };
    // Lets the jobs end only once the change waits for the builder, or has
    // come back without waiting: a change that does not wait meets the job
    // still running, every time.
    std::thread releaser( [ &returned ] {
        for ( ;; ) {
            const int32_t state = MWorkerGetState( WORKER_ID_MESH_BUILDER );
            if ( returned.load() || state == WORKER_THREAD_STATE_BUSY_AWAITED ||
                 state == WORKER_THREAD_STATE_BUSY_REQUEUED_AWAITED ) {
                break;
            }
            SysSleepMilliseconds( 1 );
        }
        jobs_released.store( true );
    } );
    TestText error;
    bool switched = false;
    const int32_t result = ChangeVideoMode( &error.s, &switched );
    returned.store( true );
    releaser.join();
    ASSERT_EQ( SUCCESS, result ) << ErrorText();

    ASSERT_EQ( 1, stand_in.destroyed );
    EXPECT_FALSE( stand_in.at_destroy.job_running ) << "the window went while the builder was still at work";
    EXPECT_EQ( 2, stand_in.at_destroy.jobs_finished ) << "the wake left pending was not served before the teardown";
    EXPECT_EQ( WORKER_THREAD_STATE_IDLE, stand_in.at_destroy.worker_state );
    ASSERT_EQ( 1, stand_in.created );
    EXPECT_EQ( 2, stand_in.at_create.jobs_started ) << "the builder was woken while the graphics were rebuilt";
    EXPECT_EQ( WORKER_THREAD_STATE_IDLE, stand_in.at_create.worker_state );
    EXPECT_EQ( 2, jobs_started.load() ) << "the change woke the builder";
    EXPECT_TRUE( switched );
}

TEST_F( VideoModeChange, WithoutTheBuildersThreadTheChangeRunsAtOnce ) {
    ASSERT_FALSE( MeshBuilderThreadRuns() );
    TestText error;
    bool switched = false;
    ASSERT_EQ( SUCCESS, ChangeVideoMode( &error.s, &switched ) ) << ErrorText();
    EXPECT_EQ( 1, stand_in.destroyed );
    EXPECT_EQ( 1, stand_in.created );
    EXPECT_TRUE( switched );
}

// What the creation reports decides the switch, the refresh rate and the
// upload mark.
TEST_F( VideoModeChange, SwitchedOnlyWithWholeGraphicsAndSound ) {
    struct row_t {
        const char *name;
        int32_t result;
        const char *error_text;
        bool audio;
        int32_t expected_result;
        bool expected_switched;
        int32_t expected_frequency;  // the record held 75 before
        bool expected_upload_mark;
    };
    const row_t rows[] = {
        { "graphics and sound back: switched, the display's 60 Hz read", SUCCESS, "", true, SUCCESS, true, 60, true },
        { "no sound device: not switched, the rate kept", SUCCESS, "", false, SUCCESS, false, 75, true },
        { "a shader that does not compile: not switched", SUCCESS, "standard.frag: 0:1: syntax error", true, SUCCESS,
          false, 75, true },
        { "a failed creation: the failure, nothing marked", 1, "", true, 1, false, 75, false },
    };
    for ( const row_t &row : rows ) {
        SetUp();
        stand_in.result = row.result;
        stand_in.error_text = row.error_text;
        stand_in.audio = row.audio;
        TestText error;
        bool switched = !row.expected_switched;
        const size_t trace_before = std::string( ErrorText() ).size();
        EXPECT_EQ( row.expected_result, ChangeVideoMode( &error.s, &switched ) ) << row.name;
        EXPECT_EQ( row.expected_switched, switched ) << row.name;
        EXPECT_EQ( row.expected_frequency, client.display_frequency ) << row.name;
        EXPECT_EQ( row.expected_upload_mark, client.mega_force_upload ) << row.name;
        EXPECT_EQ( row.error_text, error.str() ) << row.name;
        if ( row.expected_result != SUCCESS ) {
            const std::string trace = std::string( ErrorText() ).substr( trace_before );
            EXPECT_NE( trace.find( "ClientWindowCreate" ), std::string::npos ) << row.name << "\n" << trace;
            EXPECT_NE( trace.find( "Function: ChangeVideoMode" ), std::string::npos ) << row.name << "\n" << trace;
        }
    }
}

}  // namespace
