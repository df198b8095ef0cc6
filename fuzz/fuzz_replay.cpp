// Replay files: the input is a player's "player_%d.replay" in a folder of its
// own, read by ReplaySequenceLoad into a fresh sequence that is recording one
// motion record, as a socket's sequence is when replay_load meets it.
//
// A refused file leaves a problem in the error text and the sequence as it
// was (still recording, its record kept). A file that loads is replaying from
// its start; it is written back by ReplaySequenceSave and read again, and the
// second reading must hold the same records as the first. Whatever the input,
// the reader allocates nothing past its size (ASan's allocator limit watches
// that) and fails only on memory.
#include <cstdlib>
#include <cstring>
#include <string>

#include "cs_threads.h"
#include "fuzz_support.h"
#include "s_replay_sequence.h"

namespace {

void Fail( const char *what ) {
    fprintf( stderr, "replay: %s\n", what );
    abort();
}

const replay_motion_t kept = { 0x81u, -0.25f, 90.0f };

// A sequence reading from the named file, recording, with one motion record.
void Open( ReplaySequence *sequence, const std::string &path ) {
    FuzzText name( path.data(), path.size() );
    ReplaySequenceInit( sequence );
    if ( ReplaySequenceCreate( sequence, &name.s, REPLAY_MODE_RECORD ) != SUCCESS ||
         ReplaySequenceRecordMotion( sequence, kept.motion_flags, kept.pitch_delta, kept.yaw_delta ) != SUCCESS ) {
        Fail( "create" );
    }
}

// Loads the sequence's file; true when it loaded.
bool Load( ReplaySequence *sequence ) {
    MString error;
    MStringInit( &error );
    if ( ReplaySequenceLoad( sequence, &error ) != SUCCESS ) {
        Fail( "the reader failed on memory" );
    }
    const bool loaded = MStringIsEmpty( &error );
    MStringDestroy( &error );
    if ( loaded ) {
        if ( sequence->mode != REPLAY_MODE_REPLAY || sequence->command_index != 0 ||
             sequence->motion_flag_index != 0 ) {
            Fail( "a loaded file does not replay from its start" );
        }
    } else if ( sequence->mode != REPLAY_MODE_RECORD || MArraySize( &sequence->commands ) != 0 ||
                MArraySize( &sequence->replay_motion_flags ) != 1 ||
                memcmp( &MARRAY_AT( &sequence->replay_motion_flags, replay_motion_t, 0 ), &kept, sizeof( kept ) ) !=
                    0 ) {
        Fail( "a refused file changed the recording" );
    }
    if ( MArraySize( &sequence->buffer ) != 0 ) {
        Fail( "the read buffer was left full" );
    }
    return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    FuzzCoreUp();
    if ( MThreadGetId() < 0 ) {
        MThreadStart( THREAD_ID_SERVER );
    }
    ReplaySequence sequence;
    Open( &sequence, FuzzWriteFile( "player_0.replay", data, size ) );
    if ( Load( &sequence ) ) {
        // Every record read is one the writer can write and the reader read back.
        const std::string again = FuzzTempDir() + "/player_1.replay";
        FuzzText name( again.data(), again.size() );
        MString error;
        MStringInit( &error );
        if ( MStringCopy( &sequence.file_name, &name.s ) != SUCCESS ||
             ReplaySequenceSave( &sequence, &error ) != SUCCESS || !MStringIsEmpty( &error ) ) {
            Fail( "a loaded replay could not be written back" );
        }
        MStringDestroy( &error );
        ReplaySequence reread;
        Open( &reread, again );
        if ( !Load( &reread ) ) {
            Fail( "a replay written back does not load" );
        }
        if ( !MArrayIsEqual( &reread.replay_motion_flags, &sequence.replay_motion_flags ) ||
             !MArrayIsEqual( &reread.commands, &sequence.commands ) ) {
            Fail( "a replay written back reads differently" );
        }
        ReplaySequenceDestroy( &reread );
    }
    ReplaySequenceDestroy( &sequence );
    return 0;
}
