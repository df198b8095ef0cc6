// Files: open, size, read, write, close, and whole-file reads and writes.
#include "cs_mfile.h"

#include <atomic>
#include <cstring>

#include "cs_error.h"
#include "cs_marray_string.h"
#include "sys_file.h"
#include "sys_folder_list.h"

static const error_module_t error_module[] = { "common\\cs_mfile.cpp" };

static const char *const mfile_open_modes[] = { "rb", "wb", "r+b", "w+b" };

// One message per access type, indexed by the access type value like mfile_open_modes; each takes
// the file's name as its only %s.
static const char *const mfile_open_messages[] = {
    "Error while opening for reading the existing file '%s'.",
    "Error while creating / opening for writing the file '%s'.",
    "Error while opening for full access the existing file '%s'.",
    "Error while creating / opening for full access the file '%s'.",
};

// Distinguishes the temporary files of one process from one another; the
// process tag in the name keeps two running instances apart.
static std::atomic<uint32_t> mfile_temp_counter{ 0 };

// A temporary file is named "<name>" MFILE_TEMP_MARKER "<process tag>-<number>".
#define MFILE_TEMP_MARKER ".tmp-"

// Tries this many temporary names before giving up on a folder.
#define MFILE_TEMP_ATTEMPTS 16

// Appends one of this module's messages, formatted with the file's name.
static int32_t MFileReport( MString *error, const char *format, const MString *name ) {
    // A NULL error text drops the message, but the call still reports SUCCESS, so a caller that
    // passes NULL must test the outcome itself (MFileIsOpened, the size left at -1).
    if ( error == NULL ) {
        return SUCCESS;
    }
    // Only a failure to format the message is a program failure and returns 1; the file problem
    // itself never is.
    if ( MStringPrintf2( false, error, format, MStringText( name ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void MFileInit( MFile *file ) {
    // A closed record: NULL handle, size unknown (-1), read access and no failed write, so
    // MFileReset and MFileDestroy may run on it at once.
    file->handle = NULL;
    MStringInit( &file->name );
    file->size = -1;
    file->access_type = MFILE_ACCESS_TYPE_READ;
    file->write_failed = false;
    MStringInit( &file->temp_name );
}

void MFileReset( MFile *file ) {
    M_ASSERT( file->handle == NULL );
    // The file name keeps its storage for the next open; temp_name, by contrast, is freed just
    // below.
    MStringEmpty( &file->name );
    file->size = -1;
    file->write_failed = false;
    // Freed, not emptied: owners that only know about `name` destroy just that.
    MStringDestroy( &file->temp_name );
}

void MFileDestroy( MFile *file ) {
    // An open file is discarded rather than closed, so a WRITE_NEW file that was never closed
    // leaves the file of its name untouched.
    if ( file->handle != NULL ) {
        MFileDiscard( file );
    }
    MStringDestroy( &file->name );
    MStringDestroy( &file->temp_name );
    // Re-initialising after the destroys leaves a record that can be opened again or destroyed
    // twice.
    MFileInit( file );
}

bool MFileIsOpened( const MFile *file ) {
    return file->handle != NULL;
}

// A new write-only file starts life under a temporary name beside its final
// name, so the rename at close lands on the same file system.
static int32_t MFileOpenTemporary( MFile *file ) {
    // Each attempt draws a fresh number from the shared atomic counter, so two threads never build
    // the same name, and the exclusive create refuses a name that already exists on the disk.
    for ( int32_t attempt = 0; attempt < MFILE_TEMP_ATTEMPTS; attempt++ ) {
        const uint32_t number = mfile_temp_counter.fetch_add( 1 );
        // For example name "cfg.ini", process tag 1234 and counter 7 give "cfg.ini.tmp-1234-7",
        // which MFileIsTemporaryName recognises later.
        if ( MStringPrintf2( true, &file->temp_name, "%s" MFILE_TEMP_MARKER "%u-%u", MStringText( &file->name ),
                             (unsigned)SysFileProcessTag(), (unsigned)number ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        bool already_exists = false;
        file->handle = SysFileCreateExclusive( MStringText( &file->temp_name ), &already_exists );
        // A failure for any reason other than an existing name is not retried: another name in the
        // same folder would fail the same way.
        if ( file->handle != NULL || !already_exists ) {
            break;
        }
    }
    // After sixteen clashes or another failure, temp_name is left empty again; MFileOpen then sees
    // a NULL handle and reports the WRITE_NEW open message. The return is still SUCCESS because
    // only formatting is a program failure.
    if ( file->handle == NULL ) {
        MStringDestroy( &file->temp_name );
    }
    return SUCCESS;
}

int32_t MFileOpen( MFile *file, const MString *name, uint8_t access_type, MString *error ) {
    M_ASSERT( file->handle == NULL );
    M_ASSERT( access_type <= MFILE_ACCESS_TYPE_FULL_NEW );
    // The name is stored first so that every later message, including a failed open, can quote it.
    if ( MStringCopy( &file->name, name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // State left from an earlier use of the record is cleared, so a reused MFile starts with no
    // failed write and an unknown size.
    file->access_type = access_type;
    file->write_failed = false;
    file->size = -1;
    if ( access_type == MFILE_ACCESS_TYPE_WRITE_NEW ) {
        // An empty name has no folder to put the temporary file in; it is as
        // unopenable as it would be for any other access type.
        if ( !MStringIsEmpty( &file->name ) && MFileOpenTemporary( file ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } else {
        // The other three access types open the name itself with the C mode at the same index.
        file->handle = SysFileOpen( MStringText( &file->name ), mfile_open_modes[ access_type ] );
    }
    // A failed open is a problem, not a failure: the message goes to the caller's text and SUCCESS
    // is returned, so callers must check MFileIsOpened before using the file.
    if ( file->handle == NULL ) {
        if ( MFileReport( error, mfile_open_messages[ access_type ], &file->name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( access_type == MFILE_ACCESS_TYPE_WRITE_NEW ) {
        // The temporary file was just created, so its size is known to be 0 and MFileWrite can
        // keep it up to date from here.
        file->size = 0;
    }
    return SUCCESS;
}

int32_t MFileClose( MFile *file, MString *error ) {
    // Closing a record that was never opened, or whose open failed, only resets it and reports
    // nothing.
    if ( file->handle == NULL ) {
        MFileReset( file );
        return SUCCESS;
    }
    bool problem = false;
    // Sync, close and rename run in this order so that the name only ever points at bytes already
    // on the disk; each step runs only while the previous ones kept the file.
    if ( !MStringIsEmpty( &file->temp_name ) ) {
        // Only a complete file replaces the old one. A write that failed has
        // already been reported; its bytes are simply not kept.
        bool keep = !file->write_failed;
        if ( keep && SysFileSync( file->handle ) != 0 ) {
            keep = false;
            problem = true;
        }
        // The close is evaluated before `keep`, so the handle is released even when the file is
        // being dropped.
        if ( SysFileClose( file->handle ) != 0 && keep ) {
            keep = false;
            problem = true;
        }
        if ( keep && SysFileRename( MStringText( &file->temp_name ), MStringText( &file->name ) ) != 0 ) {
            keep = false;
            problem = true;
        }
        if ( !keep ) {
            // The temporary file is removed whenever it is not renamed, whether a write, the sync,
            // the close or the rename failed; any earlier file under the name stays as it was.
            SysFileRemove( MStringText( &file->temp_name ) );
        }
    } else if ( SysFileClose( file->handle ) != 0 ) {
        problem = true;
    }
    // The handle is cleared before reporting, so the record counts as closed even if formatting
    // the message fails.
    file->handle = NULL;
    int32_t result = SUCCESS;
    if ( problem ) {
        result = MFileReport( error, "Error while closing the file '%s'.", &file->name );
    }
    // Reset runs on every path, which frees temp_name and readies the record for another open.
    MFileReset( file );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void MFileDiscard( MFile *file ) {
    if ( file->handle != NULL ) {
        // Errors of the close are ignored here: discarding reports nothing.
        SysFileClose( file->handle );
        file->handle = NULL;
        if ( !MStringIsEmpty( &file->temp_name ) ) {
            // Only a temporary-backed file is removed; for other access types whatever was written
            // through the handle stays in the named file.
            SysFileRemove( MStringText( &file->temp_name ) );
        }
    }
    MFileReset( file );
}

int32_t MFileDetermineSize( MFile *file, MString *error ) {
    M_ASSERT( file->handle != NULL );
    // The three steps stop at the first that fails, and its message names which one; file->size is
    // written only after all three succeed.
    const char *message = NULL;
    int64_t position = -1;
    if ( SysFileSeek( file->handle, 0, SYS_FILE_SEEK_END ) != 0 ) {
        message = "Error while trying to seek the end of file '%s'.";
    } else if ( ( position = SysFileTell( file->handle ) ) < 0 ) {
        message = "Error while trying to determine the position in file '%s'.";
    } else if ( SysFileSeek( file->handle, 0, SYS_FILE_SEEK_SET ) != 0 ) {
        // Seeking back to the start leaves the file ready for a read of the whole content, as
        // MFileReadFull does right after.
        message = "Error while trying to seek the beginning of file '%s'.";
    }
    if ( message != NULL ) {
        if ( MFileReport( error, message, &file->name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    file->size = position;
    return SUCCESS;
}

// Ends a whole-file operation: a problem met on the way goes to the caller's
// text, if any, unless something failed outright; the local text and the file
// are released in every case. Returns 1 when result already failed or the
// hand-over does, else 0.
static int32_t MFileWholeEnd( MFile *file, MString *problem, MString *error, int32_t result ) {
    // A problem is handed over only if no program failure happened; after a failure the message
    // would be incomplete context and is dropped with the local text.
    if ( result == SUCCESS && !MStringIsEmpty( problem ) && error != NULL ) {
        result = MStringAppend( error, problem );
    }
    MStringDestroy( problem );
    // Destroying the file also discards it if it is somehow still open, so every whole-file path
    // ends with nothing held.
    MFileDestroy( file );
    return result;
}

int32_t MFileSizeClosed( const MString *name, int64_t *size, MString *error ) {
    MFile file;
    MString problem;
    MFileInit( &file );
    MStringInit( &problem );
    // Stays -1 unless the size was measured; it is copied out only when no problem was recorded.
    int64_t measured = -1;
    int32_t result = MFileOpen( &file, name, MFILE_ACCESS_TYPE_READ, &problem );
    // When the open failed, problem already holds its message and the measure and close are
    // skipped.
    if ( result == SUCCESS && MFileIsOpened( &file ) ) {
        result = MFileDetermineSize( &file, &problem );
        measured = file.size;
        // Close is attempted even after a failed measure so the handle is released; the first
        // program failure wins.
        const int32_t close_result = MFileClose( &file, &problem );
        if ( result == SUCCESS ) {
            result = close_result;
        }
    }
    // A problem from the close also keeps *size unwritten, so the caller's value is never set from
    // a file that misbehaved.
    if ( result == SUCCESS && MStringIsEmpty( &problem ) ) {
        *size = measured;
    }
    if ( MFileWholeEnd( &file, &problem, error, result ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MFileRead( MFile *file, void *buffer, int64_t count, MString *error ) {
    M_ASSERT( file->handle != NULL );
    M_ASSERT( file->access_type != MFILE_ACCESS_TYPE_WRITE_NEW );
    M_ASSERT( count > 0 );
    M_ASSERT( buffer != NULL );
    // The read advances the file position by the bytes actually read, even when fewer than count
    // arrive.
    const size_t read = SysFileRead( file->handle, buffer, (size_t)count );
    if ( read == (size_t)count ) {
        return SUCCESS;
    }
    // The end-of-file flag tells a file shorter than expected apart from an error of the device.
    const char *message = SysFileAtEnd( file->handle ) ? "Unexpected end of file while reading from file '%s'."
                                                        : "Error while reading from file '%s'.";
    if ( MFileReport( error, message, &file->name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MFileWrite( MFile *file, const void *bytes, int64_t count, MString *error ) {
    M_ASSERT( file->handle != NULL );
    M_ASSERT( file->access_type != MFILE_ACCESS_TYPE_READ );
    M_ASSERT( count >= 0 );
    if ( count == 0 ) {
        return SUCCESS;
    }
    M_ASSERT( bytes != NULL );
    if ( SysFileWrite( file->handle, bytes, (size_t)count ) != (size_t)count ) {
        // The flag stays set until the record is reset, so a later close of a WRITE_NEW file drops
        // its temporary file even if later writes succeed.
        file->write_failed = true;
        if ( MFileReport( error, "Error while writing to file '%s'.", &file->name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Size is tracked only while known: a WRITE_NEW file starts at 0, so writes of 10 then 5 bytes
    // leave 15; other access types stay at -1 until MFileDetermineSize.
    if ( file->size >= 0 ) {
        file->size += count;
    }
    return SUCCESS;
}

int32_t MFileReadFull( const MString *name, MArray *buffer, uint32_t *size_read, MString *error ) {
    M_ASSERT( buffer != NULL && buffer->element_size == 1 );
    MFile file;
    MString problem;
    MFileInit( &file );
    MStringInit( &problem );
    int64_t size = -1;
    int32_t result = MFileOpen( &file, name, MFILE_ACCESS_TYPE_READ, &problem );
    if ( result == SUCCESS && MFileIsOpened( &file ) ) {
        result = MFileDetermineSize( &file, &problem );
        if ( result == SUCCESS && MStringIsEmpty( &problem ) ) {
            size = file.size;
            // The room is the array's element count, not its capacity: a 300-byte file into an
            // array of 256 elements gives the too-large message and reads nothing.
            const int64_t room = buffer->nb_elements;
            if ( size > room ) {
                // The formatting result becomes the result, so only a formatting failure turns
                // this problem into a program failure.
                result = MStringPrintf2( false, &problem, "'%s' file is too large: %lld > %lld",
                                         MStringText( name ), (long long)size, (long long)room );
            } else if ( size > 0 ) {
                M_ASSERT( buffer->elements != NULL );
                result = MFileRead( &file, buffer->elements, size, &problem );
            }
        }
        // Close runs after any problem once the file is open, so the handle is never left behind.
        const int32_t close_result = MFileClose( &file, &problem );
        if ( result == SUCCESS ) {
            result = close_result;
        }
    }
    if ( result == SUCCESS && MStringIsEmpty( &problem ) ) {
        *size_read = (uint32_t)size;
    }
    if ( MFileWholeEnd( &file, &problem, error, result ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MFileWriteFull( const MString *name, const MArray *buffer, uint32_t size, MString *error ) {
    M_ASSERT( buffer != NULL && buffer->element_size == 1 );
    // The bound is the array's capacity, so bytes beyond the element count may be written.
    M_ASSERT( (int64_t)size <= (int64_t)buffer->nb_elements_max );
    MFile file;
    MString problem;
    MFileInit( &file );
    MStringInit( &problem );
    int32_t result = MFileOpen( &file, name, MFILE_ACCESS_TYPE_WRITE_NEW, &problem );
    if ( result == SUCCESS && MFileIsOpened( &file ) ) {
        result = MFileWrite( &file, buffer->elements, size, &problem );
        if ( result == SUCCESS ) {
            // Close is skipped after a program failure; MFileWholeEnd then destroys the record,
            // which discards the temporary file. After a write problem, close still runs and
            // itself drops the temporary file because write_failed is set.
            result = MFileClose( &file, &problem );
        }
    }
    if ( MFileWholeEnd( &file, &problem, error, result ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Temporary files left by a killed write ----------------------------------

// Digits from text up to the first character that is not one; NULL when there
// are none.
static const char *MFileSkipDigits( const char *text ) {
    const char *at = text;
    // For "12-3" this returns a pointer to the '-', for "x" NULL, since no digit was consumed.
    while ( *at >= '0' && *at <= '9' ) {
        at++;
    }
    return at != text ? at : NULL;
}

bool MFileIsTemporaryName( const char *name ) {
    if ( name == NULL ) {
        return false;
    }
    // The last marker: a final name may itself hold ".tmp-".
    const char *marker = NULL;
    // Each search restarts one character after the last match, so overlapping or repeated markers
    // are all visited and the last one wins.
    for ( const char *found = strstr( name, MFILE_TEMP_MARKER ); found != NULL;
          found = strstr( found + 1, MFILE_TEMP_MARKER ) ) {
        marker = found;
    }
    // A marker at the very start leaves no final name before it, which a temporary name always
    // has.
    if ( marker == NULL || marker == name ) {
        return false;
    }
    // For "a.tmp-12-3", the tag digits "12" end at '-', and the number digits "3" must run to the
    // end: "a.tmp-12" and "a.tmp-12-3x" are both rejected.
    const char *tag_end = MFileSkipDigits( marker + strlen( MFILE_TEMP_MARKER ) );
    if ( tag_end == NULL || *tag_end != '-' ) {
        return false;
    }
    const char *number_end = MFileSkipDigits( tag_end + 1 );
    return number_end != NULL && *number_end == 0;
}

// Names are gathered during the listing and removed only after it, so the folder is not changed
// while it is being listed.
struct mfile_sweep_t {
    MArray names;  // MString: the temporary files found
    MString scratch;
    // The first failure to store a name; later names are then ignored.
    int32_t result;
};

static void MFileSweepVisit( void *context, const char *name ) {
    mfile_sweep_t *sweep = (mfile_sweep_t *)context;
    // Once a failure is latched, no more names are appended, and the caller stops before removing
    // anything.
    if ( sweep->result == SUCCESS && MFileIsTemporaryName( name ) ) {
        sweep->result = MArrayStringAppendChars( &sweep->names, name, &sweep->scratch );
    }
}

int32_t MFileRemoveStaleTemporaries( const MString *folder, int32_t *removed, MString *error ) {
    *removed = 0;
    mfile_sweep_t sweep;
    MArrayCreate( &sweep.names, sizeof( MString ), &mstring_class_methods );
    MStringInit( &sweep.scratch );
    sweep.result = SUCCESS;
    // A folder that cannot be read holds nothing we could remove; whatever is
    // wrong with it is told by the step that uses it.
    SysFolderListNames( MStringText( folder ), MFileSweepVisit, &sweep );
    int32_t result = sweep.result;
    MString path;
    MStringInit( &path );
    // The loop ends at the first program failure; a file that cannot be removed only adds a
    // message and the others are still tried.
    for ( int32_t i = 0; i < sweep.names.nb_elements && result == SUCCESS; i++ ) {
        const MString *name = &MARRAY_AT( &sweep.names, MString, i );
        // The path is rebuilt for each name (first argument true), joining the folder and the
        // listed name with '/'.
        result = MStringPrintf2( true, &path, "%s/%s", MStringText( folder ), MStringText( name ) );
        if ( result != SUCCESS ) {
            break;
        }
        const int32_t removal = SysFileRemove( MStringText( &path ) );
        // Only removals that succeed are counted; with a NULL error text a failed removal is
        // neither counted nor told.
        if ( removal == 0 ) {
            ( *removed )++;
        } else if ( error != NULL ) {
            // The message carries the value SysFileRemove returned, so the system's error code
            // reaches the caller's text.
            result = MStringPrintf2( false, error, "Could not remove the temporary file '%s' (error %lu).",
                                     MStringText( &path ), (unsigned long)removal );
        }
    }
    // Both the path and the collected names are freed on every path, including after a failure.
    MStringDestroy( &path );
    MStringDestroy( &sweep.scratch );
    MArrayDestroy( &sweep.names );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
