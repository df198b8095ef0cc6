// Replay sequences: the input of one player socket, recorded tick by tick
// (motion) and command by command, written to and read back from the
// socket's replay file "player_%d.replay" in the games folder.
//
// Replay file (little-endian, two blocks one after the other):
//
//   int32   block 1 length
//   block 1 the motion records as a serialised array:
//             int32 count, int32 element size 12,
//             count x { uint32 flags, float pitch delta, float yaw delta }
//   int32   block 2 length
//   block 2 the commands as a serialised array:
//             int32 count, int32 element size 24,
//             per entry: int64 tick, int32 text length L, and when L is not
//             0, L bytes of text and one NUL byte
//
// The element sizes are the records' sizes in this program (12 and 24); a file
// whose arrays declare other sizes does not load. A file is outside input:
// every length and count is checked against the bytes left before anything is
// allocated, and a bad file is a problem in the error text, never a failure.
// Files are written to a temporary file in the same folder and renamed over
// the old one, so a crash never leaves half a replay where a whole one was.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

#define REPLAY_MODE_OFF 0
#define REPLAY_MODE_RECORD 1
#define REPLAY_MODE_REPLAY 2

#define REPLAY_DESERIALIZATION_ERROR_TEXT "Array deserialization error.\n"

// One tick of a player's motion input, copied as bytes.
struct replay_motion_t {
    uint32_t motion_flags;
    float pitch_delta;
    float yaw_delta;
};
static_assert( sizeof( replay_motion_t ) == 12, "a motion record is 12 bytes" );

struct ReplayCommandEntry {
    int64_t tick;  // the server tick at which the command ran
    MString text;
};
static_assert( sizeof( ReplayCommandEntry ) == 24, "a command entry is 24 bytes" );
extern const ClassMethods replay_command_entry_class_methods;

// A recording grows by a motion record every tick and by every command; at
// this many bytes of records it stops (REPLAY_MODE_OFF) rather than take the
// server's memory over a long game. "replay_record" starts a new one.
#define REPLAY_RECORD_BYTES_MAX ( 64 * 1024 * 1024 )

struct ReplaySequence {
    int32_t mode;  // REPLAY_MODE_*
    MString file_name;
    MArray commands;  // ReplayCommandEntry, in the order they ran
    int32_t command_index;        // replaying: the next entry to hand out
    MArray replay_motion_flags;   // replay_motion_t, one per recorded tick
    int32_t motion_flag_index;    // replaying: the next motion record
    MArray buffer;                // bytes: one serialised block at a time
    int64_t recorded_bytes;       // recording: the bytes its records take in the file
    int64_t record_bytes_max;     // REPLAY_RECORD_BYTES_MAX (tests lower it)
};

void ReplaySequenceInit( ReplaySequence *sequence );
// Copies the name (NULL: empty), types the arrays and sets the mode. 0/1.
int32_t ReplaySequenceCreate( ReplaySequence *sequence, const MString *file_name, int32_t mode );
void ReplaySequenceDestroy( ReplaySequence *sequence );
// Empties both recordings, the positions in them and the recorded size.
void ReplaySequenceEmpty( ReplaySequence *sequence );

// Recording: appends one motion record; a record past record_bytes_max
// stops the recording instead (the mode becomes REPLAY_MODE_OFF). 0/1.
int32_t ReplaySequenceRecordMotion( ReplaySequence *sequence, uint32_t motion_flags, float pitch_delta,
                                    float yaw_delta );
// Per tick, with the queue of command texts (MString): recording appends each
// queued text with the tick (the queue is left as it is); replaying moves the
// entries due at this tick (tick at most the current, unsigned) into the queue,
// which must be empty. A command past record_bytes_max stops the recording
// as a motion record does. 0/1.
int32_t ReplaySequenceSyncCommands( ReplaySequence *sequence, MArray *queue, int64_t tick );

// Writes the file: both blocks, through a temporary file. Problems (a folder
// that cannot be written) go to the error text. 0/1.
int32_t ReplaySequenceSave( ReplaySequence *sequence, MString *error );
// The analytics event "assertion_replay_sequence" that carries a saved replay
// file: "replay_binary_size" (the file's size, at most 2147483647) and
// "replay_binary_data" (the whole file in URL-safe base64 with "=" padding,
// or "" when the file is larger than REPLAY_POST_BYTES_MAX).
#define REPLAY_POST_EVENT "assertion_replay_sequence"
#define REPLAY_POST_BYTES_MAX 900000

// Posts the sequence's saved file, read again from disk, as REPLAY_POST_EVENT.
// A file that cannot be measured or read, and a post that could not be
// written, are problems in the error text (nothing posted for the first
// two). 0/1.
int32_t ReplaySequencePostSavedFile( ReplaySequence *sequence, MString *error );

// Reads the file into both arrays and switches to replaying from the start.
// Problems (missing, short or malformed file) go to the error text and leave
// the mode as it was. 0/1.
int32_t ReplaySequenceLoad( ReplaySequence *sequence, MString *error );
