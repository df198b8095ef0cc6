// The sound output end to end on SDL's own thread: SDL's disk driver writes
// what the mixer gives it to a file, as fast as it can (no real-time pacing),
// while the session on this thread starts and steers a looping tone. The file
// shows each ear at its level.
#include <cmath>
#include <filesystem>

#include "sys_thread.h"
#include "test_audio_support.h"

namespace {

using namespace audio_test;

class AudioDiskTest : public CoreTest {};

TEST_F( AudioDiskTest, AToneOnTheRightIsLouderInTheRightEar ) {
    const std::string folder = TestTempDir();
    const std::string output = folder + "/out.raw";
    setenv( "SDL_AUDIODRIVER", "disk", 1 );
    setenv( "SDL_DISKAUDIOFILE", output.c_str(), 1 );
    setenv( "SDL_DISKAUDIODELAY", "0", 1 );
    SysAudioSetManualMixing( false );
    AudioSessionInit();
    bool ok = false;
    ASSERT_EQ( SUCCESS, AudioSessionWindowContextCreate( &ok ) ) << ErrorText();
    ASSERT_TRUE( ok );
    AudioLoad( WriteWave( folder, "tone.wav", MonoWave( 4410, 10000 ) ), 3 );
    const float origin[ 3 ] = { 0, 0, 0 };
    ListenerUp( 1, origin );
    const float right_side[ 3 ] = { 10, 0, 0 };
    AddTracker( 0, 3, true, right_side );
    client.state = CLIENT_STATE_PLAYING;
    ASSERT_EQ( SUCCESS, UpdateAudioRendering() );
    ASSERT_GE( Tracker( 0, 0 ).buffer_descriptor_id, 0 );

    // Frames keep steering the tone while SDL's thread mixes it, until the
    // file holds two seconds after the tone started (a generous time-out).
    std::error_code error;
    const uintmax_t start = std::filesystem::file_size( output, error );
    const uintmax_t wanted = ( error ? 0 : start ) + 2 * 44100 * 4;
    for ( int32_t waited = 0; waited < 120000; waited++ ) {
        ASSERT_EQ( SUCCESS, UpdateAudioRendering() );
        const uintmax_t size = std::filesystem::file_size( output, error );
        if ( !error && size >= wanted ) break;
        SysSleepMilliseconds( 1 );
    }
    AudioSessionHardSuspendTrackers();
    AudioSessionWindowContextDestroy();  // SDL's thread ends here
    AudioSessionDestroy();
    ListenerDown();
    unsetenv( "SDL_DISKAUDIOFILE" );
    unsetenv( "SDL_DISKAUDIODELAY" );
    setenv( "SDL_AUDIODRIVER", "dummy", 1 );

    const std::vector<uint8_t> bytes = TestReadBytes( output );
    ASSERT_GE( bytes.size(), wanted ) << "the disk driver wrote in time";
    double left = 0.0;
    double right = 0.0;
    for ( size_t at = 0; at + 4 <= bytes.size(); at += 4 ) {
        const int16_t l = (int16_t)( bytes[ at ] | bytes[ at + 1 ] << 8 );
        const int16_t r = (int16_t)( bytes[ at + 2 ] | bytes[ at + 3 ] << 8 );
        left += (double)l * l;
        right += (double)r * r;
    }
    ASSERT_GT( left, 0.0 ) << "the tone was heard";
    // Left at -38 dB, right at -20 dB: 18 dB apart, a ratio of 10^0.9.
    const double ratio = std::sqrt( right / left );
    RecordProperty( "right_to_left_rms_ratio", std::to_string( ratio ) );
    EXPECT_NEAR( 7.943, ratio, 7.943 * 0.05 );
}

}  // namespace
