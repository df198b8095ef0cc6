// Replay sequences and replay files (layout in the header).
#include "s_replay_sequence.h"

#include <cstring>

#include "cs_analytics.h"
#include "cs_base64.h"
#include "cs_error.h"
#include "cs_json.h"
#include "cs_marray_uint8.h"
#include "cs_mfile.h"

// Records a player's motions and the commands issued each tick while the mode is RECORD, and hands
// them back tick by tick while it is REPLAY. A byte budget, checked by ReplaySequenceTake, ends a
// recording that grows too large. ReplaySequenceSave writes the file as two length-prefixed
// blocks, first the motions and then the commands, in the order ReplaySequenceLoad reads them.
// PostSavedFile sends the saved file, base64-encoded, to analytics. File problems come back as
// text in *error with a return of 0; a return of 1 means an internal failure and carries a trace.
static const error_module_t error_module[] = { "server\\s_replay_sequence.cpp" };

// --- Records ----------------------------------------------------------------------------

static int32_t ReplayMotionSerialize( const replay_motion_t *motion, MArray *bytes ) {
    // Flags, pitch and yaw, 4 bytes each, in the same order Deserialize reads them.
    if ( MArrayUint8AppendUint32( bytes, motion->motion_flags ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, motion->pitch_delta ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, motion->yaw_delta ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Nothing is checked between the reads: a short input is reported only through *valid, and the
// return is always 0.
static int32_t ReplayMotionDeserialize( replay_motion_t *motion, const MArray *bytes, int32_t *cursor, bool *valid ) {
    MArrayUint8ReadUint32( bytes, cursor, valid, &motion->motion_flags );
    MArrayUint8ReadFloat( bytes, cursor, valid, &motion->pitch_delta );
    MArrayUint8ReadFloat( bytes, cursor, valid, &motion->yaw_delta );
    return SUCCESS;
}

// Motions are plain values; the table gives only the serializer and the deserializer and leaves
// every other slot NULL.
static const ClassMethods replay_motion_class_methods = {
    NULL, NULL, NULL, CLASS_METHOD( serializer, ReplayMotionSerialize ),
    CLASS_METHOD( deserializer, ReplayMotionDeserialize ), NULL, NULL, NULL, NULL };

static void ReplayCommandEntryInit( ReplayCommandEntry *entry ) {
    entry->tick = 0;
    MStringInit( &entry->text );
}

static void ReplayCommandEntryDestroy( ReplayCommandEntry *entry ) { MStringDestroy( &entry->text ); }

// The tick travels as uint64; the cast keeps its bits, so the reader's cast back yields the same
// int64.
static int32_t ReplayCommandEntrySerialize( const ReplayCommandEntry *entry, MArray *bytes ) {
    if ( MArrayUint8AppendUint64( bytes, (uint64_t)entry->tick ) != SUCCESS ||
         MStringSerialize( &entry->text, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The text is read with its own flag so that a refused text can only clear the caller's *valid,
// never set it back to true.
static int32_t ReplayCommandEntryDeserialize( ReplayCommandEntry *entry, const MArray *bytes, int32_t *cursor,
                                              bool *valid ) {
    uint64_t tick = 0;
    if ( !MArrayUint8ReadUint64( bytes, cursor, valid, &tick ) ) {
        *valid = false;
        return SUCCESS;
    }
    entry->tick = (int64_t)tick;
    bool text_valid = true;
    if ( MStringDeserialize( &entry->text, bytes, cursor, &text_valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !text_valid ) {
        *valid = false;
    }
    return SUCCESS;
}

// The tick is copied before the text, so a failed copy leaves the target holding the new tick.
static int32_t ReplayCommandEntryCopy( ReplayCommandEntry *target, const ReplayCommandEntry *source ) {
    target->tick = source->tick;
    if ( MStringCopy( &target->text, &source->text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static bool ReplayCommandEntryCompare( const ReplayCommandEntry *a, const ReplayCommandEntry *b ) {
    return a->tick == b->tick && MStringIsEqual( &a->text, &b->text );
}

static int32_t ReplayCommandEntryMemorySize( const ReplayCommandEntry *entry ) {
    // Counts the text through MStringMemorySize in place of its inline header.
    return (int32_t)sizeof( *entry ) - (int32_t)sizeof( entry->text ) + MStringMemorySize( &entry->text );
}

static void ReplayCommandEntryDump( const ReplayCommandEntry *entry, int32_t indentation, FILE *file ) {
    (void)entry;
    (void)indentation;
    (void)file;
}

// ClassMethodSucceed stands as the constructor: an entry needs nothing beyond what Init gives it.
const ClassMethods replay_command_entry_class_methods = {
    CLASS_METHOD( initializer, ReplayCommandEntryInit ),
    ClassMethodSucceed,
    CLASS_METHOD( destructor, ReplayCommandEntryDestroy ),
    CLASS_METHOD( serializer, ReplayCommandEntrySerialize ),
    CLASS_METHOD( deserializer, ReplayCommandEntryDeserialize ),
    CLASS_METHOD( copy_operator, ReplayCommandEntryCopy ),
    CLASS_METHOD( dumper, ReplayCommandEntryDump ),
    CLASS_METHOD( comparator, ReplayCommandEntryCompare ),
    CLASS_METHOD( memory_size, ReplayCommandEntryMemorySize ) };

// --- The sequence ---------------------------------------------------------------------

void ReplaySequenceInit( ReplaySequence *sequence ) {
    // The arrays are left as bare headers here; only Create gives them their element sizes and
    // classes.
    sequence->mode = REPLAY_MODE_OFF;
    MStringInit( &sequence->file_name );
    MArrayInit( &sequence->commands );
    sequence->command_index = 0;
    MArrayInit( &sequence->replay_motion_flags );
    sequence->motion_flag_index = 0;
    MArrayInit( &sequence->buffer );
    sequence->recorded_bytes = 0;
    sequence->record_bytes_max = REPLAY_RECORD_BYTES_MAX;
}

// The arrays are made before the name is copied, so a failed copy still leaves a sequence that
// Destroy can take apart. A NULL name leaves the name empty.
int32_t ReplaySequenceCreate( ReplaySequence *sequence, const MString *file_name, int32_t mode ) {
    MArrayCreate( &sequence->commands, (int32_t)sizeof( ReplayCommandEntry ), &replay_command_entry_class_methods );
    MArrayCreate( &sequence->replay_motion_flags, (int32_t)sizeof( replay_motion_t ), &replay_motion_class_methods );
    MArrayCreate( &sequence->buffer, 1, NULL );
    sequence->mode = mode;
    sequence->command_index = 0;
    sequence->motion_flag_index = 0;
    sequence->recorded_bytes = 0;
    sequence->record_bytes_max = REPLAY_RECORD_BYTES_MAX;
    if ( file_name == NULL ) {
        MStringEmpty( &sequence->file_name );
        return SUCCESS;
    }
    if ( MStringCopy( &sequence->file_name, file_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void ReplaySequenceDestroy( ReplaySequence *sequence ) {
    MStringDestroy( &sequence->file_name );
    MArrayDestroy( &sequence->commands );
    MArrayDestroy( &sequence->replay_motion_flags );
    MArrayDestroy( &sequence->buffer );
    // Returns the sequence to Init's state, so it can be created again.
    ReplaySequenceInit( sequence );
}

// Keeps the mode, the file name and the byte limit. It resets both read positions and the budget,
// so a new recording counts from zero.
void ReplaySequenceEmpty( ReplaySequence *sequence ) {
    MArrayEmpty( &sequence->commands );
    MArrayEmpty( &sequence->replay_motion_flags );
    sequence->command_index = 0;
    sequence->motion_flag_index = 0;
    sequence->recorded_bytes = 0;
}

// Whether a record of that many bytes still fits the recording; one that does
// not ends it.
static bool ReplaySequenceTake( ReplaySequence *sequence, int64_t bytes ) {
    // With a limit of 1000 and 990 bytes already recorded, a 12-byte record gives 1002 > 1000:
    // nothing is counted and the mode drops to OFF, so SyncCommands records no further commands.
    if ( sequence->recorded_bytes + bytes > sequence->record_bytes_max ) {
        sequence->mode = REPLAY_MODE_OFF;
        return false;
    }
    sequence->recorded_bytes += bytes;
    return true;
}

// A motion over the budget is dropped and the call still returns 0; only a failed append returns
// 1. The mode is not checked here.
int32_t ReplaySequenceRecordMotion( ReplaySequence *sequence, uint32_t motion_flags, float pitch_delta,
                                    float yaw_delta ) {
    const replay_motion_t motion = { motion_flags, pitch_delta, yaw_delta };
    if ( !ReplaySequenceTake( sequence, (int64_t)sizeof( replay_motion_t ) ) ) {
        return SUCCESS;
    }
    if ( MArrayAppend( &sequence->replay_motion_flags, &motion ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// In REPLAY mode, moves every stored command whose tick is at or below the given tick into the
// empty queue, in stored order. The index advances, so each command is handed out once: with
// stored ticks 5, 5, 7, tick 5 yields two, tick 6 none and tick 7 the third. In RECORD mode,
// stores each queued command under the current tick.
int32_t ReplaySequenceSyncCommands( ReplaySequence *sequence, MArray *queue, int64_t tick ) {
    if ( sequence->mode == REPLAY_MODE_REPLAY ) {
        M_ASSERT( MArrayIsEmpty( queue ) );
        while ( sequence->command_index < MArraySize( &sequence->commands ) ) {
            const ReplayCommandEntry *entry =
                &MARRAY_AT( &sequence->commands, ReplayCommandEntry, sequence->command_index );
            if ( (uint64_t)entry->tick > (uint64_t)tick ) {
                break;
            }
            if ( MArrayAppend( queue, &entry->text ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            sequence->command_index++;
        }
    } else if ( sequence->mode == REPLAY_MODE_RECORD ) {
        for ( int32_t i = 0; i < MArraySize( queue ); i++ ) {
            // In the file: the tick, the text's length, its bytes and a NUL.
            const int32_t length = MARRAY_AT( queue, MString, i ).len;
            // An 8-byte tick plus a 4-byte length make the 12. The text "say hi" (6 bytes) costs
            // 12 + 7 = 19, and an empty text costs 12.
            if ( !ReplaySequenceTake( sequence, 12 + ( length > 0 ? (int64_t)length + 1 : 0 ) ) ) {
                break;
            }
            // A temporary entry; its text is destroyed on both the failure path and the success
            // path.
            ReplayCommandEntry entry;
            ReplayCommandEntryInit( &entry );
            entry.tick = tick;
            if ( MStringCopy( &entry.text, &MARRAY_AT( queue, MString, i ) ) != SUCCESS ||
                 MArrayAppend( &sequence->commands, &entry ) != SUCCESS ) {
                ReplayCommandEntryDestroy( &entry );
                ERROR_PUSH_TRACE();
                return 1;
            }
            ReplayCommandEntryDestroy( &entry );
        }
    }
    return SUCCESS;
}

// --- The file -------------------------------------------------------------------------

// Serialises the array into the buffer and writes the buffer's length, then
// the buffer.
static int32_t MArraySerializeStream( const MArray *array, MFile *stream, MArray *buffer, MString *error ) {
    // The buffer is shared scratch, so it is emptied first. The length goes out as 4 little-endian
    // bytes, and the body is written only if that first write left no problem text.
    MArrayEmpty( buffer );
    if ( MArraySerialize( array, buffer ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    uint8_t length[ 4 ];
    MArrayUint8StoreLE( length, (uint32_t)MArraySize( buffer ), 4 );
    if ( MFileWrite( stream, length, 4, error ) != SUCCESS ||
         ( MStringIsEmpty( error ) && MFileWrite( stream, buffer->elements, MArraySize( buffer ), error ) != SUCCESS ) ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Reads an int32 length and that many bytes into the buffer, then the array
// from them. A length beyond the file's end is a malformed block: nothing is
// allocated for it.
static int32_t MArrayDeserializeStream( MArray *array, MFile *stream, int64_t *left, MArray *buffer, MString *error ) {
    // *left holds the bytes the file still has, so a corrupt length is refused before anything is
    // allocated. With 100 bytes left, 96 remain after the length; a length of 200 then gives the
    // error text.
    uint8_t length_bytes[ 4 ];
    if ( *left < 4 ) {
        // Returns what the append returns: 0 with the text set, or 1 if appending itself fails.
        return MStringAppendChars( error, REPLAY_DESERIALIZATION_ERROR_TEXT );
    }
    if ( MFileRead( stream, length_bytes, 4, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    *left -= 4;
    const int32_t length = (int32_t)MArrayUint8LoadLE( length_bytes, 4 );
    if ( length < 0 || (int64_t)length > *left ) {
        return MStringAppendChars( error, REPLAY_DESERIALIZATION_ERROR_TEXT );
    }
    MArrayEmpty( buffer );
    if ( length > 0 ) {
        if ( MArrayAppendManyEmpty( buffer, length ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( MFileRead( stream, buffer->elements, length, error ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( error ) ) {
            return SUCCESS;
        }
    }
    *left -= length;
    // The array is read from the start of the buffer; bytes left after its end are not checked.
    int32_t cursor = 0;
    bool valid = true;
    if ( MArrayDeserialize( array, buffer, &cursor, &valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !valid ) {
        return MStringAppendChars( error, REPLAY_DESERIALIZATION_ERROR_TEXT );
    }
    return SUCCESS;
}

// Opened as a new file and written as motions, then commands. The file is closed only when every
// step succeeded; otherwise it is discarded. A failure adds a trace entry before returning 1.
int32_t ReplaySequenceSave( ReplaySequence *sequence, MString *error ) {
    MFile stream;
    MFileInit( &stream );
    if ( MFileOpen( &stream, &sequence->file_name, MFILE_ACCESS_TYPE_WRITE_NEW, error ) != SUCCESS ) {
        MFileDestroy( &stream );
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t result = SUCCESS;
    // An open that reports a problem through *error still returns 0; then nothing is written.
    if ( MStringIsEmpty( error ) ) {
        result = MArraySerializeStream( &sequence->replay_motion_flags, &stream, &sequence->buffer, error );
        if ( result == SUCCESS && MStringIsEmpty( error ) ) {
            result = MArraySerializeStream( &sequence->commands, &stream, &sequence->buffer, error );
        }
        // A problem keeps the old file: the temporary one is thrown away.
        if ( result == SUCCESS && MStringIsEmpty( error ) ) {
            result = MFileClose( &stream, error );
        } else {
            MFileDiscard( &stream );
        }
    }
    MFileDestroy( &stream );
    MArrayEmpty( &sequence->buffer );
    if ( result != SUCCESS ) {
        ErrorAppendTraceEntry( "ReplaySequenceSave", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

// Posts an object holding replay_binary_size and replay_binary_data. The size is taken while the
// file is closed; a problem reported there returns 0 with its text.
int32_t ReplaySequencePostSavedFile( ReplaySequence *sequence, MString *error ) {
    int64_t size = 0;
    if ( MFileSizeClosed( &sequence->file_name, &size, error ) != SUCCESS ) {
        ErrorAppendTraceEntry( "ReplaySequencePostSavedFile", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    MString encoded;
    MStringInit( &encoded );
    JsonValue data;
    JsonValueInit( &data );
    int32_t result = SUCCESS;
    // A file too large to post whole still says how large it was.
    if ( size <= REPLAY_POST_BYTES_MAX ) {
        MArray bytes;
        MArrayCreate( &bytes, 1, NULL );
        uint32_t read = 0;
        // The cast is safe in range because size is at most REPLAY_POST_BYTES_MAX on this path.
        result = MArrayAppendManyEmpty( &bytes, (int32_t)size );
        if ( result == SUCCESS ) {
            result = MFileReadFull( &sequence->file_name, &bytes, &read, error );
        }
        if ( result == SUCCESS && MStringIsEmpty( error ) ) {
            // The file may have changed under us; post what was read.
            result = Base64Encode( (const uint8_t *)bytes.elements, (int32_t)read, &encoded );
            size = read;
        }
        MArrayDestroy( &bytes );
    }
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        // A file over REPLAY_POST_BYTES_MAX is posted with its size and an empty data string. A
        // size above INT32_MAX is sent as INT32_MAX.
        const int32_t clamped = size > INT32_MAX ? INT32_MAX : (int32_t)size;
        result = JsonValueCreate( &data );
        // The value is made an object before the two fields are inserted into it.
        data.type = JSON_VALUE_TYPE_OBJECT;
        if ( result == SUCCESS ) {
            result = JsonModifyOrInsertElementFX( &data, "replay_binary_size", JSON_VALUE_TYPE_NUMBER, clamped,
                                                  NULL, NULL );
        }
        if ( result == SUCCESS ) {
            result = JsonModifyOrInsertElementFX( &data, "replay_binary_data", JSON_VALUE_TYPE_STRING, -1,
                                                  MStringText( &encoded ), NULL );
        }
        if ( result == SUCCESS ) {
            result = AnalyticsPost( REPLAY_POST_EVENT, &data, error );
        }
    }
    JsonValueDestroy( &data );
    MStringDestroy( &encoded );
    if ( result != SUCCESS ) {
        ErrorAppendTraceEntry( "ReplaySequencePostSavedFile", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

int32_t ReplaySequenceLoad( ReplaySequence *sequence, MString *error ) {
    // Read into fresh arrays: a bad file leaves the recording as it was.
    MArray motions;
    MArray commands;
    MArrayCreate( &motions, (int32_t)sizeof( replay_motion_t ), &replay_motion_class_methods );
    MArrayCreate( &commands, (int32_t)sizeof( ReplayCommandEntry ), &replay_command_entry_class_methods );
    MFile stream;
    MFileInit( &stream );
    int32_t result = MFileOpen( &stream, &sequence->file_name, MFILE_ACCESS_TYPE_READ, error );
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        result = MFileDetermineSize( &stream, error );
        // left counts down through both blocks, so a length that runs past the file's end is
        // caught.
        int64_t left = stream.size;
        if ( result == SUCCESS && MStringIsEmpty( error ) ) {
            result = MArrayDeserializeStream( &motions, &stream, &left, &sequence->buffer, error );
        }
        if ( result == SUCCESS && MStringIsEmpty( error ) ) {
            result = MArrayDeserializeStream( &commands, &stream, &left, &sequence->buffer, error );
        }
        // A problem reported on close is dropped: by this point both blocks have been read whole.
        if ( result == SUCCESS ) {
            MString close_problem;
            MStringInit( &close_problem );
            result = MFileClose( &stream, &close_problem );
            MStringDestroy( &close_problem );
        }
    }
    MFileDestroy( &stream );
    MArrayEmpty( &sequence->buffer );
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        // On success the new arrays move into the sequence and the old ones end up in the locals,
        // which the two Destroy calls free. Replay then starts from the first motion and command.
        MArray swap = sequence->replay_motion_flags;
        sequence->replay_motion_flags = motions;
        motions = swap;
        swap = sequence->commands;
        sequence->commands = commands;
        commands = swap;
        sequence->mode = REPLAY_MODE_REPLAY;
        sequence->command_index = 0;
        sequence->motion_flag_index = 0;
    }
    MArrayDestroy( &motions );
    MArrayDestroy( &commands );
    if ( result != SUCCESS ) {
        ErrorAppendTraceEntry( "ReplaySequenceLoad", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}
