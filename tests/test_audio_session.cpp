// The audio session: the WAVE loader's checks, the sound table and its list,
// buffer ids, volume and pan, the positional law, the per-frame update and
// the dump, over a device that only the test advances.
#include <cmath>
#include <limits>

#include "c_snd_format_wave.h"
#include "test_audio_support.h"

namespace {

using namespace audio_test;

// Every format refusal ends with the format the loader was asked for, the 16 bits and 44100 Hz
// passed to it below with one channel, so each format row appends this tail.
const char *const kFormatTail = " instead of 1 channels(s), 16 bits @ 44100 Hz)";

// --- WAVE files ----------------------------------------------------------------------

class WaveLoadTest : public CoreTest {};

// One loader case: a name to report, a wave built from MonoWave( 100 ) with one field changed, and
// the exact error text expected, which is empty when the file must load.
struct WaveRow {
    const char *name;  // the fault a wrong outcome would show
    Wave wave;
    std::string message;  // "" loads
};

std::vector<WaveRow> WaveRows() {
    std::vector<WaveRow> rows;
    // Each row starts from the same valid mono wave, so the single change made by its lambda
    // decides the outcome.
    auto row = [ &rows ]( const char *name, std::function<void( Wave & )> change, const std::string &message ) {
        Wave wave = MonoWave( 100 );
        change( wave );
        rows.push_back( { name, wave, message } );
    };
    row( "canonical mono 16-bit 44100 Hz loads", []( Wave & ) {}, "" );
    // The stereo header stays self-consistent (block align 4, byte rate 176400 = 44100 × 4), so
    // only the format check can refuse it, not the redundancy check.
    row( "stereo is refused with its format", []( Wave &w ) { w.channels = 2, w.block_align = 4, w.byte_rate = 176400; },
         std::string( "unexpected format (2 channels(s), 16 bits @ 44100 Hz" ) + kFormatTail );
    // Byte rate 44100 = 22050 × 2 keeps the header consistent, leaving the rate as the only thing
    // the format check can object to.
    row( "22050 Hz is refused with its rate", []( Wave &w ) { w.rate = 22050, w.byte_rate = 44100; },
         std::string( "unexpected format (1 channels(s), 16 bits @ 22050 Hz" ) + kFormatTail );
    // Block align 1 and byte rate 44100 agree with 8 bits, so the header passes the redundancy
    // check and is refused only for its format.
    row( "8 bits show as derived from block align", []( Wave &w ) { w.block_align = 1, w.bits = 8, w.byte_rate = 44100; },
         std::string( "unexpected format (1 channels(s), 8 bits @ 44100 Hz" ) + kFormatTail );
    // Only the channel count changes, yet the message shows 0 bits, so the bit count it prints is
    // not the raw bits field.
    row( "no channels fails the format check", []( Wave &w ) { w.channels = 0; },
         std::string( "unexpected format (0 channels(s), 0 bits @ 44100 Hz" ) + kFormatTail );
    // An 18-byte fmt chunk instead of 16: the loader must skip the two extra bytes to reach the
    // 'data' header.
    row( "an 18-byte fmt chunk moves 'data' and loads", []( Wave &w ) { w.fmt_size = 18; }, "" );
    // A LIST chunk sits where 'data' is expected, and the loader refuses it instead of skipping
    // ahead to 'data'.
    row( "a LIST chunk before 'data' is not searched past",
         []( Wave &w ) { w.between = { 'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O' }; },
         "unexpected 'data' chunk id" );
    // The loader is given 1058400 bytes as its maximum, so exactly that many sample bytes load,
    // while two more bytes, one more 16-bit frame, are refused.
    row( "exactly the largest sound loads", []( Wave &w ) { w.samples.assign( 1058400, 0 ); }, "" );
    row( "two bytes more than the largest", []( Wave &w ) { w.samples.assign( 1058402, 0 ); }, "maximum size exceeded" );
    // A RIFF size one below what the chunks need is refused, while a size 100 above it, as if more
    // chunks followed, still loads.
    row( "RIFF size one short", []( Wave &w ) { w.riff_size_delta = -1; }, "invalid RIFF chunk size" );
    row( "RIFF size larger (trailing chunks) loads", []( Wave &w ) { w.riff_size_delta = 100; }, "" );
    // An empty data chunk and one cut short fail at the same step, after the header has already
    // been accepted.
    row( "data size 0", []( Wave &w ) { w.samples.clear(); }, "failed to read sound data" );
    row( "a file cut inside the samples", []( Wave &w ) { w.cut = 1; }, "failed to read sound data" );
    // The redundant fields must match block align 2 of a mono 16-bit wave: bits 8 disagrees, and
    // so does byte rate 88201 against 44100 × 2.
    row( "bits field against block align", []( Wave &w ) { w.bits = 8; }, "header redundancy checks failed" );
    row( "byte rate against block align", []( Wave &w ) { w.byte_rate = 88201; }, "header redundancy checks failed" );
    row( "not RIFF", []( Wave &w ) { w.riff[ 0 ] = 'X'; }, "unexpected chunk id(s)" );
    row( "no fmt", []( Wave &w ) { w.fmt[ 3 ] = '_'; }, "unexpected chunk id(s)" );
    // Any format code other than PCM is refused; 3 is used here.
    row( "not PCM", []( Wave &w ) { w.audio_format = 3; }, "unexpected audio format" );
    // These two rows differ only in how much of a sample-less file is cut, so the header read and
    // the 'data' header read each get checked.
    row( "a header cut in the fmt chunk", []( Wave &w ) { w.samples.clear(), w.cut = 20; },
         "failed to read file header or format chunk header" );
    row( "a 'data' header cut short", []( Wave &w ) { w.samples.clear(), w.cut = 5; },
         "failed to read 'data' chunk header" );
    // A huge fmt size sends the skip to 'data' past the end of the file, so the next read finds no
    // complete 'data' header.
    row( "an fmt size pointing past the end", []( Wave &w ) { w.fmt_size = 0xFFFFFFF0u; },
         "failed to read 'data' chunk header" );
    return rows;
}

// The loader returns SUCCESS for every row and reports a refusal only through the error text. That
// text starts as "left over", so a load that succeeds must leave it empty.
TEST_F( WaveLoadTest, EveryCheckInOrderWithItsMessage ) {
    const std::string folder = TestTempDir();
    for ( const WaveRow &row : WaveRows() ) {
        const std::string path = WriteWave( folder, "sound.wav", row.wave );
        // Each row gets a fresh record, so nothing left over from an earlier row can satisfy the
        // checks.
        sound_t sound = {};
        sound.nb_channels = -7;  // untouched by a refusal before the samples
        sound.resource_id = RESOURCE_ID_INVALID;
        TestText name( path );
        TestText error( "left over" );
        ASSERT_EQ( SUCCESS, SoundFormatWaveLoad( &sound, &name.s, 16, 44100, 1058400, &error.s ) ) << row.name;
        EXPECT_EQ( row.message, MStringText( &error.s ) ) << row.name;
        if ( row.message.empty() ) {
            ASSERT_NE( nullptr, sound.sound_pointer ) << row.name;
            EXPECT_EQ( (int32_t)row.wave.samples.size(), sound.byte_duration ) << row.name;
            EXPECT_EQ( 0, memcmp( row.wave.samples.data(), sound.sound_pointer, row.wave.samples.size() ) ) << row.name;
            EXPECT_EQ( 1, sound.nb_channels ) << row.name;
        } else if ( row.message == "failed to read sound data" ) {
            EXPECT_EQ( nullptr, sound.sound_pointer ) << row.name;
            EXPECT_EQ( (int32_t)row.wave.DataSize(), sound.byte_duration ) << row.name << ": the size stays set";
        } else {
            EXPECT_EQ( -7, sound.nb_channels ) << row.name << ": the record is untouched";
            EXPECT_EQ( nullptr, sound.sound_pointer ) << row.name;
        }
        // SoundFree runs after every row, loaded or refused, including records whose pointer is
        // still null.
        SoundFree( &sound );
    }
    // A missing file is also reported through the error text, with SUCCESS still returned.
    sound_t sound = {};
    TestText missing( folder + "/none.wav" );
    TestText error;
    ASSERT_EQ( SUCCESS, SoundFormatWaveLoad( &sound, &missing.s, 16, 44100, 1058400, &error.s ) );
    EXPECT_STREQ( "failed to open file", MStringText( &error.s ) );
}

// SoundAllocate sets byte_duration to exactly the bytes requested, and SoundFree sets the pointer
// back to null.
TEST_F( WaveLoadTest, AllocateSizesTheSamples ) {
    sound_t sound = {};
    ASSERT_EQ( SUCCESS, SoundAllocate( &sound, 6 ) );
    EXPECT_EQ( 6, sound.byte_duration );
    ASSERT_NE( nullptr, sound.sound_pointer );
    memset( sound.sound_pointer, 0x5A, 6 );  // the sanitizer sees all six bytes are ours
    SoundFree( &sound );
    EXPECT_EQ( nullptr, sound.sound_pointer );
    sound_t full = {};
    ASSERT_EQ( SUCCESS, SoundAllocate( &full, 4 ) );
    // Allocating into a record that still holds samples aborts with a message naming
    // sound_pointer, instead of replacing the samples.
    EXPECT_DEATH( SoundAllocate( &full, 4 ), "sound_pointer" );
    SoundFree( &full );
}

// --- The session ---------------------------------------------------------------------

class AudioSessionTest : public CoreTest {
  protected:
    // Each test gets its own folder and log file, a session started by AudioUp that writes its
    // messages to that log, and a playing client state, because trackers do not start while
    // paused.
    void SetUp() override {
        CoreTest::SetUp();
        folder_ = TestTempDir();
        log_path_ = folder_ + "/client.log";
        log_ = fopen( log_path_.c_str(), "wb" );
        ASSERT_NE( nullptr, log_ );
        ASSERT_NO_FATAL_FAILURE( AudioUp( log_ ) );
        client.state = CLIENT_STATE_PLAYING;
    }
    // TearDown undoes SetUp in reverse order and turns automatic mixing back on for the tests that
    // follow.
    void TearDown() override {
        AudioDown();
        if ( listener_up_ ) ListenerDown();
        fclose( log_ );
        SysAudioSetManualMixing( false );
    }
    // A mono sound of frames frames loaded under that id.
    void Load( int32_t resource_id, int32_t frames, int16_t amplitude = 8000 ) {
        // The file is named after the id, so each loaded sound has its own file in the folder.
        const std::string path = WriteWave( folder_, "s" + std::to_string( resource_id ) + ".wav", MonoWave( frames, amplitude ) );
        ASSERT_NO_FATAL_FAILURE( AudioLoad( path, resource_id ) );
    }
    // Plays from byte offset start. The id and ok start at -9 and false, so a call that sets
    // neither of them shows up as a failure.
    int32_t Play( int32_t resource_id, bool looping, bool external, uint32_t start = 0 ) {
        int32_t id = -9;
        bool ok = false;
        EXPECT_EQ( SUCCESS, AudioSessionPlaySound( resource_id, looping, start, 0, 0, &id, external, &ok ) );
        EXPECT_TRUE( ok ) << resource_id;
        return id;
    }
    // Lists the ids in array order. The tests compare them with sorted lists, which relies on ids
    // being inserted in order.
    std::vector<int32_t> LiveIds() {
        std::vector<int32_t> ids;
        for ( int32_t i = 0; i < audio_session.buffer_descriptors.nb_elements; i++ ) {
            ids.push_back( MARRAY_AT( &audio_session.buffer_descriptors, buffer_descriptor_t, i ).id );
        }
        return ids;
    }
    // Flushes first, so everything the session wrote to log_ is in the file before it is read.
    std::string Log() {
        fflush( log_ );
        return TestReadFile( log_path_ );
    }
    // Replaces any earlier listener, so each row hears from its own position, angle, axis and
    // pitch. listener_up_ tells TearDown to take the listener down.
    void Listener( const float position[ 3 ], float angle = 0.0f, const float axis[ 3 ] = nullptr, float pitch = 0.0f ) {
        if ( listener_up_ ) ListenerDown();
        ASSERT_NO_FATAL_FAILURE( ListenerUp( 2, position, angle, axis, pitch ) );
        listener_up_ = true;
    }

    std::string folder_;
    std::string log_path_;
    FILE *log_ = nullptr;
    bool listener_up_ = false;
};

// Buffer 0 plays one silent second: it is still playing after 44099 frames, stops one frame later,
// and only zeros are heard.
TEST_F( AudioSessionTest, TheWindowContextStartsWithTheSilentFirstBuffer ) {
    EXPECT_TRUE( AudioSessionHasWindowContext() );
    ASSERT_EQ( std::vector<int32_t>{ 0 }, LiveIds() );
    EXPECT_TRUE( Playing( 0 ) );
    const std::vector<int16_t> heard = Step( 44099 );
    EXPECT_TRUE( Playing( 0 ) ) << "88,200 bytes last one second";
    for ( int16_t sample : heard ) ASSERT_EQ( 0, sample ) << "the first buffer is never filled";
    Step( 1 );
    EXPECT_FALSE( Playing( 0 ) );
}

TEST_F( AudioSessionTest, IdsAreTheSmallestFreeAndFinishedOnesAreReaped ) {
    Load( 5, 1000 );
    Load( 6, 50 );
    PlayOutFirstBuffer();
    // The finished first buffer is nobody's: the first play reaps it.
    std::vector<int32_t> ids;
    // Four external looping plays take ids 0 to 3, with 0 reused from the reaped first buffer.
    for ( int32_t i = 0; i < 4; i++ ) ids.push_back( Play( 5, true, true ) );
    EXPECT_EQ( ( std::vector<int32_t>{ 0, 1, 2, 3 } ), ids );
    int32_t id = 2;
    ASSERT_EQ( SUCCESS, AudioSessionStopSound( &id, nullptr, nullptr ) );
    ASSERT_EQ( ( std::vector<int32_t>{ 0, 1, 3 } ), LiveIds() );
    int32_t at = -1;
    // Stopping id 2 leaves a gap, so id 3 is found at index 2. Ids that are absent or negative
    // return null, and the first of these leaves at at -1.
    EXPECT_EQ( nullptr, AudioSessionFindBufferDescriptor( 2, &at ) ) << "a gap is not found";
    EXPECT_EQ( -1, at );
    ASSERT_NE( nullptr, AudioSessionFindBufferDescriptor( 3, &at ) );
    EXPECT_EQ( 2, at ) << "an id past a gap sits below its own index";
    EXPECT_EQ( nullptr, AudioSessionFindBufferDescriptor( 4, &at ) );
    EXPECT_EQ( nullptr, AudioSessionFindBufferDescriptor( -1, &at ) );
    // The smallest free id fills the gap, and the array stays sorted by id.
    EXPECT_EQ( 2, Play( 5, true, true ) ) << "{0, 1, 3} gives 2";
    int32_t index = -1;
    ASSERT_NE( nullptr, AudioSessionFindBufferDescriptor( 2, &index ) );
    EXPECT_EQ( 2, index ) << "inserted between 1 and 3";
    id = 3;
    ASSERT_EQ( SUCCESS, AudioSessionStopSound( &id, nullptr, nullptr ) );
    EXPECT_EQ( 3, Play( 5, true, true ) ) << "{0, 1, 2} gives 3";

    // A finished buffer nobody controls is reaped by the next play and its id
    // reused; one under external control survives every play.
    for ( int32_t stop : { 1, 2, 3 } ) {
        // stop is a copy taken from the list, so when the stop rewrites the id, the list is not
        // changed.
        ASSERT_EQ( SUCCESS, AudioSessionStopSound( &stop, nullptr, nullptr ) );
    }
    // Two 50-frame sounds play, the first without and the second with external control. After
    // Step( 50 ) both are finished, and the next play reaps only the first, reusing id 1.
    EXPECT_EQ( 1, Play( 6, false, false ) );
    EXPECT_EQ( 2, Play( 6, false, true ) );
    Step( 50 );
    EXPECT_FALSE( Playing( 1 ) );
    EXPECT_FALSE( Playing( 2 ) );
    EXPECT_EQ( 1, Play( 5, true, false ) ) << "the finished id 1 went and came back";
    // These three plays pass over id 2, which is kept under external control, and take 3, 4 and 5.
    for ( int32_t i = 0; i < 3; i++ ) Play( 5, true, false );
    ASSERT_NE( nullptr, AudioSessionFindBufferDescriptor( 2, &index ) ) << "external control keeps it";
    EXPECT_EQ( ( std::vector<int32_t>{ 0, 1, 2, 3, 4, 5 } ), LiveIds() );
}

TEST_F( AudioSessionTest, StopsRewriteTheIdAndTellWhereItStood ) {
    Load( 5, 1000 );
    Load( 6, 50 );
    PlayOutFirstBuffer();
    struct Row {
        const char *name;
        int32_t id;
        int32_t expected;
    };
    // An id of -1 or -2 names no buffer: the stop leaves it as it is, reports not playing, and
    // leaves the position at its sentinel.
    for ( const Row &row : { Row{ "not started", -1, -1 }, Row{ "already finished", -2, -2 } } ) {
        int32_t id = row.id;
        bool was_playing = true;
        uint32_t position = 77;
        ASSERT_EQ( SUCCESS, AudioSessionStopSound( &id, &position, &was_playing ) );
        EXPECT_EQ( row.expected, id ) << row.name;
        EXPECT_FALSE( was_playing ) << row.name;
        EXPECT_EQ( 77u, position ) << row.name;
    }
    // The first play reaps the finished buffer 0, so these two take ids 0 and 1.
    int32_t finished = Play( 6, false, true );
    int32_t playing = Play( 5, true, true );
    Step( 60 );  // 50 frames end the short one; the long one is 120 bytes in
    bool was_playing = true;
    uint32_t position = 0;
    ASSERT_EQ( SUCCESS, AudioSessionStopSound( &finished, &position, &was_playing ) );
    EXPECT_EQ( -2, finished );
    EXPECT_FALSE( was_playing );
    // Stopping the looping sound sets its id to -1, where the finished one got -2, and reports its
    // cursor.
    ASSERT_EQ( SUCCESS, AudioSessionStopSound( &playing, &position, &was_playing ) );
    EXPECT_EQ( -1, playing );
    EXPECT_TRUE( was_playing );
    EXPECT_EQ( 120u, position );
    EXPECT_EQ( std::vector<int32_t>{}, LiveIds() ) << "both buffers released, the first one reaped";
}

// The rows show the mapping. Volume is minus the smaller attenuation, and pan is left minus right:
// 1500 and 300 give -300 and 1200. An ear at 10000 pans fully away from it, and with both ears at
// 10000 or more the volume is -10000 and the pan 0.
TEST_F( AudioSessionTest, AttenuationsBecomeVolumeAndPan ) {
    struct Row {
        uint16_t left, right;
        int32_t volume, pan;
    };
    const Row rows[] = {
        { 0, 0, 0, 0 },
        { 1500, 300, -300, 1200 },
        { 10000, 200, -200, 10000 },
        { 200, 10000, -200, -10000 },
        { 12000, 10000, -10000, 0 },
    };
    sys_audio_buffer_t *buffer = nullptr;
    ASSERT_EQ( 0, SysAudioBufferCreate( audio_session.device, 1, 44100, 16, 8, &buffer ) );
    for ( const Row &row : rows ) {
        ApplySoundAttenuation( buffer, row.left, row.right );
        // Both start at 1, so a getter that writes nothing fails the row.
        int32_t volume = 1;
        int32_t pan = 1;
        SysAudioBufferGetVolume( buffer, &volume );
        SysAudioBufferGetPan( buffer, &pan );
        EXPECT_EQ( row.volume, volume ) << row.left << ", " << row.right;
        EXPECT_EQ( row.pan, pan ) << row.left << ", " << row.right;
    }
    SysAudioBufferRelease( buffer );
}

TEST_F( AudioSessionTest, TheMixerGivesEachEarItsLevel ) {
    // Volume -2000 and pan +1800: the left ear at -38 dB, the right at -20 dB.
    sys_audio_buffer_t *buffer = nullptr;
    // A 4-byte buffer holds two mono frames, which play in a loop below.
    ASSERT_EQ( 0, SysAudioBufferCreate( audio_session.device, 1, 44100, 16, 4, &buffer ) );
    void *part1, *part2;
    uint32_t bytes1, bytes2;
    ASSERT_EQ( 0, SysAudioBufferLock( buffer, 0, 4, &part1, &bytes1, &part2, &bytes2 ) );
    const int16_t samples[ 2 ] = { 20000, -20000 };
    memcpy( part1, samples, 4 );
    ASSERT_EQ( 0, SysAudioBufferUnlock( buffer, part1, bytes1, part2, bytes2 ) );
    ASSERT_EQ( 0, SysAudioBufferSetVolume( buffer, -2000 ) );
    ASSERT_EQ( 0, SysAudioBufferSetPan( buffer, 1800 ) );
    // Out-of-range values are refused and leave the earlier settings in place, as the heard levels
    // confirm.
    EXPECT_NE( 0, SysAudioBufferSetVolume( buffer, 1 ) );
    EXPECT_NE( 0, SysAudioBufferSetPan( buffer, -10001 ) );
    ASSERT_EQ( 0, SysAudioBufferPlay( buffer, SYS_AUDIO_PLAY_LOOPING ) );
    EXPECT_NE( 0, SysAudioBufferLock( buffer, 0, 4, &part1, &bytes1, &part2, &bytes2 ) ) << "no write while playing";
    PlayOutFirstBuffer();
    // Step returns interleaved left and right samples, so two frames give four values.
    const std::vector<int16_t> heard = Step( 2 );
    // 20000 * 10^-1.9 = 251.8 and 20000 * 10^-1 = 2000.
    EXPECT_EQ( ( std::vector<int16_t>{ 252, 2000, -252, -2000 } ), heard );
    SysAudioBufferRelease( buffer );
}

// The rows follow 2000·log10(distance) for both ears, clamped at 0 within one block, plus 1800 on
// the far ear when the source is fully to the side. For example, distance 2 gives 602, distance 16
// gives 2408, and 10 to the right gives 2000 and 3800.
TEST_F( AudioSessionTest, ThePositionalLaw ) {
    struct Row {
        const char *name;
        float source[ 3 ];
        uint16_t left, right;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // At 45 degrees ahead and to the right, distance √2 gives 301 and the far ear adds 527 rather
    // than 1800. At 31623 both ears reach 9000 and the far ear's 10800 is held at 10000. From
    // 100000 on, and for NaN or infinite coordinates, both ears are at 10000.
    const Row rows[] = {
        { "right side: the left ear 18 dB further", { 10, 0, 0 }, 3800, 2000 },
        { "left side", { -10, 0, 0 }, 2000, 3800 },
        { "straight ahead", { 0, 0, -10 }, 2000, 2000 },
        { "straight behind", { 0, 0, 10 }, 2000, 2000 },
        { "straight above", { 0, 10, 0 }, 2000, 2000 },
        { "ahead right at 45 degrees", { 1, 0, -1 }, 828, 301 },
        { "inside one block", { 0.5f, 0, 0 }, 1800, 0 },
        { "one block", { 0, 0, -1 }, 0, 0 },
        { "distance 2", { 0, 0, -2 }, 602, 602 },
        { "distance 16", { 0, 0, -16 }, 2408, 2408 },
        { "distance 100", { 0, 0, -100 }, 4000, 4000 },
        { "31,623 at the side: the far ear capped", { 31623, 0, 0 }, 10000, 9000 },
        { "100,000: silent", { 0, 0, -100000 }, 10000, 10000 },
        { "beyond: silent", { 0, 0, 1e7f }, 10000, 10000 },
        { "a NaN coordinate is silent", { nan, 0, 0 }, 10000, 10000 },
        { "an infinite coordinate is silent", { 0, std::numeric_limits<float>::infinity(), 0 }, 10000, 10000 },
    };
    // At angle 0 the listener faces -z with +x on its right, as the straight-ahead and right-side
    // rows show.
    const float origin[ 3 ] = { 0, 0, 0 };
    Listener( origin );
    for ( const Row &row : rows ) {
        uint16_t left = 1;
        uint16_t right = 1;
        ComputeSoundAttenuation( row.source, &left, &right );
        EXPECT_EQ( row.left, left ) << row.name;
        EXPECT_EQ( row.right, right ) << row.name;
    }

    // Turned 90 degrees about +y the player looks along -x with -z on the
    // right; with the head up, a source up and to the right is less to the
    // side. A listener elsewhere hears relative to itself.
    const float up_axis[ 3 ] = { 0, 1, 0 };
    struct Turned {
        const char *name;
        float position[ 3 ];
        float angle, pitch;
        float source[ 3 ];
        uint16_t left, right;
    };
    // The turned rows reuse the same numbers. At 10√2 the level head puts the source fully to the
    // side, giving 2301 and 4101. With pitch 90 the far ear adds only 527, giving 2828. A listener
    // at x = 100 hears x = 110 like the plain right-side row.
    const Turned turned[] = {
        { "turned: -x is ahead", { 0, 0, 0 }, 90, 0, { -10, 0, 0 }, 2000, 2000 },
        { "turned: ahead and right", { 0, 0, 0 }, 90, 0, { -1, 0, -1 }, 828, 301 },
        { "turned: behind and left", { 0, 0, 0 }, 90, 0, { 1, 0, 1 }, 301, 828 },
        { "level head: up-right is at the side", { 0, 0, 0 }, 0, 0, { 10, 10, 0 }, 4101, 2301 },
        { "head up: up-right is 45 degrees off", { 0, 0, 0 }, 0, 90, { 10, 10, 0 }, 2828, 2301 },
        { "a listener away from the origin", { 100, 0, 0 }, 0, 0, { 110, 0, 0 }, 3800, 2000 },
        { "a NaN pitch is silent", { 0, 0, 0 }, 0, nan, { 10, 0, 0 }, 10000, 10000 },
    };
    for ( const Turned &row : turned ) {
        Listener( row.position, row.angle, up_axis, row.pitch );
        uint16_t left = 1;
        uint16_t right = 1;
        ComputeSoundAttenuation( row.source, &left, &right );
        EXPECT_EQ( row.left, left ) << row.name;
        EXPECT_EQ( row.right, right ) << row.name;
    }

    // With no own slot the session has no listener, so the source is heard unattenuated in both
    // ears.
    client_entities.own_slot = -1;
    uint16_t left = 1;
    uint16_t right = 1;
    const float source[ 3 ] = { 10, 0, 0 };
    ComputeSoundAttenuation( source, &left, &right );
    EXPECT_EQ( 0, left ) << "no listener: full loudness";
    EXPECT_EQ( 0, right );
}

TEST_F( AudioSessionTest, TrackersStartPlayingAndAreReapedFrameByFrame ) {
    Load( 5, 1000 );
    Load( 6, 50 );
    const float origin[ 3 ] = { 0, 0, 0 };
    Listener( origin );
    const float right_side[ 3 ] = { 10, 0, 0 };
    AddTracker( 1, 5, true, right_side );
    AddTracker( 1, 6, false, origin );
    PlayOutFirstBuffer();

    // While paused, the update starts nothing and the tracker stays at -1.
    client.state = CLIENT_STATE_PAUSED;
    ASSERT_EQ( SUCCESS, UpdateAudioRendering() );
    EXPECT_EQ( -1, Tracker( 1, 0 ).buffer_descriptor_id ) << "not while paused";
    client.state = CLIENT_STATE_PLAYING;
    ASSERT_EQ( SUCCESS, UpdateAudioRendering() );
    // The first playing update starts both trackers: the looping one on reaped id 0 and the short
    // one on id 1. The right-side attenuations 3800 and 2000 become volume -2000 and pan 1800.
    const int32_t looping = Tracker( 1, 0 ).buffer_descriptor_id;
    const int32_t once = Tracker( 1, 1 ).buffer_descriptor_id;
    EXPECT_EQ( 0, looping ) << "the finished first buffer was reaped";
    EXPECT_EQ( 1, once );
    int32_t index = -1;
    buffer_descriptor_t *descriptor = AudioSessionFindBufferDescriptor( looping, &index );
    ASSERT_NE( nullptr, descriptor );
    EXPECT_EQ( 1, descriptor->external_control );
    int32_t volume = 0;
    int32_t pan = 0;
    SysAudioBufferGetVolume( descriptor->handle, &volume );
    SysAudioBufferGetPan( descriptor->handle, &pan );
    EXPECT_EQ( -2000, volume );
    EXPECT_EQ( 1800, pan );

    // The 50-frame sound is still playing after 49 frames. After one more frame, the next update
    // marks its tracker -2 and releases its buffer.
    Step( 49 );
    ASSERT_EQ( SUCCESS, UpdateAudioRendering() );
    EXPECT_EQ( once, Tracker( 1, 1 ).buffer_descriptor_id ) << "one frame before its end";
    Step( 1 );
    ASSERT_EQ( SUCCESS, UpdateAudioRendering() );
    EXPECT_EQ( -2, Tracker( 1, 1 ).buffer_descriptor_id ) << "the frame after its end";
    EXPECT_EQ( nullptr, AudioSessionFindBufferDescriptor( once, &index ) );
    EXPECT_EQ( looping, Tracker( 1, 0 ).buffer_descriptor_id );

    // The source moves to the other side: the next frame follows it.
    Tracker( 1, 0 ).position[ 0 ] = -10.0f;
    ASSERT_EQ( SUCCESS, UpdateAudioRendering() );
    descriptor = AudioSessionFindBufferDescriptor( looping, &index );
    SysAudioBufferGetPan( descriptor->handle, &pan );
    EXPECT_EQ( -1800, pan );
    // 2000 frames is twice the length of the 1000-frame loop, yet the loop keeps its id.
    Step( 2000 );
    ASSERT_EQ( SUCCESS, UpdateAudioRendering() );
    EXPECT_EQ( looping, Tracker( 1, 0 ).buffer_descriptor_id ) << "a looping sound never ends by itself";
}

TEST_F( AudioSessionTest, AWindowChangeRestartsPlayingTrackersFromTheirCursor ) {
    Load( 5, 1000 );
    Load( 6, 50 );
    const float origin[ 3 ] = { 0, 0, 0 };
    Listener( origin );
    AddTracker( 1, 5, true, origin );
    AddTracker( 1, 6, false, origin );
    AddTracker( 1, 5, true, origin );
    PlayOutFirstBuffer();
    ASSERT_EQ( SUCCESS, UpdateAudioRendering() );
    Step( 300 );  // the short one ends; the long ones are 600 bytes in
    // The third is paused (the game's pause) before the window goes.
    AudioSessionSuspendSound( &Tracker( 1, 2 ).buffer_descriptor_id );

    // The trackers are suspended while their buffers still exist, so the 600-byte cursor of each
    // playing or paused one is kept in start_offset with its id back at -1. Destroying the context
    // then releases the buffers.
    AudioSessionHardSuspendTrackers();
    AudioSessionWindowContextDestroy();
    EXPECT_EQ( -1, Tracker( 1, 0 ).buffer_descriptor_id );
    EXPECT_EQ( 600, Tracker( 1, 0 ).start_offset );
    EXPECT_EQ( -2, Tracker( 1, 1 ).buffer_descriptor_id ) << "a finished one stays finished";
    EXPECT_EQ( -1, Tracker( 1, 2 ).buffer_descriptor_id ) << "a paused one is not finished";
    EXPECT_EQ( 600, Tracker( 1, 2 ).start_offset );

    // No window context (it did not come back): the trackers wait, and
    // play, stop and attenuation do nothing.
    ASSERT_EQ( SUCCESS, UpdateAudioRendering() );
    EXPECT_EQ( -1, Tracker( 1, 0 ).buffer_descriptor_id );
    int32_t id = 7;
    bool ok = true;
    // Without a context, a play reports ok false and id -1 rather than an error.
    ASSERT_EQ( SUCCESS, AudioSessionPlaySound( 5, false, 0, 0, 0, &id, false, &ok ) );
    EXPECT_FALSE( ok );
    EXPECT_EQ( -1, id );
    id = 3;
    ASSERT_EQ( SUCCESS, AudioSessionStopSound( &id, nullptr, nullptr ) );
    EXPECT_EQ( 3, id );
    ASSERT_EQ( SUCCESS, AudioSessionSetAttenuation( &id, 0, 0 ) );
    EXPECT_EQ( 3, id );
    EXPECT_EQ( "", Log() ) << "waiting for a device is not a refusal";

    bool up = false;
    // A new context brings a new buffer 0. The next update restarts every -1 tracker from its
    // start_offset, which goes back to 0, and the finished tracker stays -2.
    ASSERT_EQ( SUCCESS, AudioSessionWindowContextCreate( &up ) );
    ASSERT_TRUE( up );
    ASSERT_EQ( SUCCESS, UpdateAudioRendering() );
    for ( int32_t i : { 0, 2 } ) {
        const int32_t restarted = Tracker( 1, i ).buffer_descriptor_id;
        ASSERT_GE( restarted, 1 ) << "id 0 is the new first buffer";
        EXPECT_TRUE( Playing( restarted ) );
        EXPECT_EQ( 600u, Cursor( restarted ) ) << i;
        EXPECT_EQ( 0, Tracker( 1, i ).start_offset );
    }
    EXPECT_EQ( -2, Tracker( 1, 1 ).buffer_descriptor_id );
}

TEST_F( AudioSessionTest, ASoundTheClientCannotPlayIsSkippedAndSaidOnce ) {
    const std::string refused = WriteWave( folder_, "slow.wav", [] {
        Wave w = MonoWave( 10 );
        w.rate = 22050, w.byte_rate = 44100;
        return w;
    }() );
    // A refused load still spends a table slot, marked RESOURCE_ID_INVALID, and writes a single
    // line to the log.
    AudioLoad( refused, 8 );
    EXPECT_EQ( 1, audio_session.nb_sounds ) << "the slot is spent";
    EXPECT_EQ( RESOURCE_ID_INVALID, audio_session.sounds[ 0 ].resource_id );
    EXPECT_EQ( "Failed to load sound file \"" + refused + "\": unexpected format (1 channels(s), 16 bits @ 22050 Hz" +
                   kFormatTail + "\n",
               Log() );
    const float origin[ 3 ] = { 0, 0, 0 };
    Listener( origin );
    // The first update marks all three trackers -2: one names the refused sound 8, and two name
    // 99, which was never loaded. The second update finds nothing to start, and the message for 99
    // is logged only once, even though two trackers named it.
    AddTracker( 1, 8, false, origin );
    AddTracker( 1, 99, true, origin );
    AddTracker( 1, 99, true, origin );
    ASSERT_EQ( SUCCESS, UpdateAudioRendering() );
    for ( int32_t i = 0; i < 3; i++ ) EXPECT_EQ( -2, Tracker( 1, i ).buffer_descriptor_id ) << i;
    ASSERT_EQ( SUCCESS, UpdateAudioRendering() );
    const std::string log = Log();
    EXPECT_NE( std::string::npos, log.find( "Sound 8 cannot be played: no loaded sound has that id.\n" ) );
    EXPECT_EQ( log.find( "Sound 99 cannot be played" ), log.rfind( "Sound 99 cannot be played" ) ) << log;
    EXPECT_NE( std::string::npos, log.find( "Sound 99 cannot be played" ) );
}

TEST_F( AudioSessionTest, TheDump ) {
    Load( 7, 1000 );
    const float origin[ 3 ] = { 0, 0, 0 };
    Listener( origin );
    PlayOutFirstBuffer();
    // Both trackers are added after buffer 0 finished but before any update, so neither has
    // started.
    AddTracker( 1, 7, true, origin );
    AddTracker( 0, 7, true, origin );
    MString dump;
    MStringInit( &dump );
    ASSERT_EQ( SUCCESS, AudioSessionDump( &dump ) );
    EXPECT_STREQ( "Secondary audio buffers:\n[  0] id=  0: STOPPED\nChunk sound lists:\n"
                  "Handle ?.?.?.?:0 {7} has not started yet\nHandle ?.?.?.?:0 {7} has not started yet\n",
                  MStringText( &dump ) );
    client.state = CLIENT_STATE_PAUSED;
    MStringEmpty( &dump );
    ASSERT_EQ( SUCCESS, AudioSessionDump( &dump ) );
    EXPECT_NE( nullptr, strstr( MStringText( &dump ), "Handle ?.?.?.?:0 {7} is paused while not started\n" ) );
    client.state = CLIENT_STATE_PLAYING;
    // Emptying entry 0's sound list leaves a single tracker. The update starts it on reaped id 0
    // under external control, and the dump line shows the buffer's index and id.
    MArrayEmpty( &MonsterListEntry( 0 )->list_sounds );
    ASSERT_EQ( SUCCESS, UpdateAudioRendering() );
    MStringEmpty( &dump );
    ASSERT_EQ( SUCCESS, AudioSessionDump( &dump ) );
    EXPECT_STREQ( "Secondary audio buffers:\n[  0] id=  0, external_control: PLAYING\nChunk sound lists:\n"
                  "Handle ?.?.?.?:0 {7} is playing at buffer [0]=0\n",
                  MStringText( &dump ) );
    // Finished trackers say nothing; without buffers the two headings meet.
    AudioSessionHardSuspendTrackers();
    // The remaining tracker is marked finished after the suspend, so the dump leaves it out.
    Tracker( 1, 0 ).buffer_descriptor_id = -2;
    AudioSessionWindowContextDestroy();
    MStringEmpty( &dump );
    ASSERT_EQ( SUCCESS, AudioSessionDump( &dump ) );
    EXPECT_STREQ( "Secondary audio buffers:\nChunk sound lists:\n", MStringText( &dump ) );
    // A null output string is accepted.
    ASSERT_EQ( SUCCESS, AudioSessionDump( nullptr ) );
    MStringDestroy( &dump );
}

// --- The sound table ---------------------------------------------------------------

class SoundTableTest : public CoreTest {
  protected:
    // The session is destroyed before manifest_, which audio_session.manifest points at in the
    // wildcard test.
    void TearDown() override {
        AudioSessionDestroy();
        ManifestDestroy( &manifest_ );
    }
    Manifest manifest_;
};

// The manifest lists alone.wav first, so its resource id is 0 and tone-a01 to tone-a12 get 1 to
// 12. File n holds 10n frames, which is 20n bytes.
TEST_F( SoundTableTest, AWildcardLoadsEachNumberUnderItsOwnId ) {
    const std::string folder = TestTempDir();
    std::string list;
    list += folder + "/alone.wav\n";
    for ( int32_t n = 1; n <= 12; n++ ) {
        char name[ 32 ];
        snprintf( name, sizeof( name ), "tone-a%02d.wav", n );
        WriteWave( folder, name, MonoWave( 10 * n ) );
        list += folder + "/" + name + "\n";
    }
    WriteWave( folder, "alone.wav", MonoWave( 4 ) );
    WriteFile( folder + "/manifest.txt", list );
    ManifestInit( &manifest_ );
    TestText list_path( folder + "/manifest.txt" );
    ASSERT_EQ( SUCCESS, ManifestCreate( &manifest_, &list_path.s ) ) << ErrorText();
    AudioSessionInit();
    audio_session.manifest = &manifest_;

    TestText wildcard( folder + "/tone-a**.wav" );
    TestText error;
    // The wildcard loads every listed file it matches, each under its own manifest id, into
    // consecutive slots.
    ASSERT_EQ( SUCCESS, AudioSessionLoadSoundOrSoundWildcard( &wildcard.s, &error.s ) ) << ErrorText();
    EXPECT_STREQ( "", MStringText( &error.s ) );
    ASSERT_EQ( 12, audio_session.nb_sounds );
    for ( int32_t n = 1; n <= 12; n++ ) {
        EXPECT_EQ( n, audio_session.sounds[ n - 1 ].resource_id ) << "line n of the manifest";
        EXPECT_EQ( 20 * n, audio_session.sounds[ n - 1 ].byte_duration ) << "file number n";
    }
    TestText alone( folder + "/alone.wav" );
    ASSERT_EQ( SUCCESS, AudioSessionLoadSoundOrSoundWildcard( &alone.s, &error.s ) );
    EXPECT_EQ( 0, audio_session.sounds[ 12 ].resource_id );

    // A name missing from the manifest, plain or wildcard, is refused through the error text
    // without spending a slot.
    for ( const std::string &missing : { folder + "/gone.wav", folder + "/gone-a**.wav" } ) {
        TestText name( missing );
        ASSERT_EQ( SUCCESS, AudioSessionLoadSoundOrSoundWildcard( &name.s, &error.s ) );
        EXPECT_EQ( "resource '" + missing + "' not found in the manifest", MStringText( &error.s ) );
        EXPECT_EQ( 13, audio_session.nb_sounds ) << "no slot spent on a name";
        MStringEmpty( &error.s );
    }
    // The table holds 100: the 101st load fails.
    for ( int32_t i = 13; i < AUDIO_SESSION_SOUNDS_MAX; i++ ) {
        ASSERT_EQ( SUCCESS, AudioSessionLoadSound( &alone.s, 0 ) );
    }
    EXPECT_NE( SUCCESS, AudioSessionLoadSound( &alone.s, 0 ) );
}

TEST_F( SoundTableTest, TheGamesListLoadsWhole ) {
    ManifestInit( &manifest_ );
    // The game's own manifest is read from data\manifest.txt relative to the working directory.
    // Every file it lists must load, with nothing logged.
    ASSERT_EQ( SUCCESS, ManifestCreate( &manifest_, MSTRING_LITERAL( "data\\manifest.txt" ) ) ) << ErrorText();
    AudioSessionInit();
    const std::string folder = TestTempDir();
    FILE *log = fopen( ( folder + "/client.log" ).c_str(), "wb" );
    TestText error;
    ASSERT_EQ( SUCCESS, AudioSessionCreate( &manifest_, log, &error.s ) ) << ErrorText();
    fclose( log );
    EXPECT_STREQ( "", MStringText( &error.s ) );
    EXPECT_EQ( "", TestReadFile( folder + "/client.log" ) ) << "every listed file loads";
    // Two alerts, two falls, four steps, three eating and three cutting sounds.
    ASSERT_EQ( 14, audio_session.nb_sounds );
    TestText step( "data\\sounds\\walking\\step-a03.wav" );
    // Slot 6 must hold step-a03 under the id the manifest gives it.
    EXPECT_EQ( ManifestGetResourceId( &manifest_, &step.s ), audio_session.sounds[ 6 ].resource_id );
    for ( int32_t i = 0; i < audio_session.nb_sounds; i++ ) {
        EXPECT_NE( RESOURCE_ID_INVALID, audio_session.sounds[ i ].resource_id ) << i;
    }
}

}  // namespace

namespace {

class AudioDeviceTest : public CoreTest {};

TEST_F( AudioDeviceTest, NoOutputMeansNoWindowContext ) {
    // SDL_AUDIODRIVER is saved here and restored afterwards, so the unknown driver set below does
    // not reach later tests.
    const std::string driver = getenv( "SDL_AUDIODRIVER" ) != nullptr ? getenv( "SDL_AUDIODRIVER" ) : "";
    setenv( "SDL_AUDIODRIVER", "no-such-driver", 1 );
    AudioSessionInit();
    bool ok = true;
    // Under an unknown driver, creation still returns SUCCESS and reports the missing device
    // through ok. Destroying the session afterwards is allowed even though no context exists.
    ASSERT_EQ( SUCCESS, AudioSessionWindowContextCreate( &ok ) );
    EXPECT_FALSE( ok ) << "creation then reports \"Could not initialize sound.\"";
    EXPECT_FALSE( AudioSessionHasWindowContext() );
    AudioSessionWindowContextDestroy();
    AudioSessionDestroy();
    if ( driver.empty() ) {
        unsetenv( "SDL_AUDIODRIVER" );
    } else {
        setenv( "SDL_AUDIODRIVER", driver.c_str(), 1 );
    }
}

}  // namespace
