// MFile: one open file with the name it was opened with, its size and its
// access type, and the whole-file reads and writes built on it.
//
// Problems of the file itself (cannot open, read, write, size or close) are
// never failures: they are appended as a message to the caller's error text
// (may be NULL, then they are dropped) and the call returns SUCCESS. Callers
// look at the error text after every call and stop at the first problem. Only
// a failure of the program itself (memory, formatting) returns 1 with a trace.
//
// A file opened MFILE_ACCESS_TYPE_WRITE_NEW never touches the file of that name
// while it is written: the bytes go to a temporary file in the same folder,
// which MFileClose flushes to the disk and renames over the name. A write that
// failed, a close that failed, or MFileDiscard remove the temporary file, so a
// good file is never replaced by a truncated one (configuration, replays,
// analytics events and model files are all written this way). A process killed
// in the middle leaves its temporary file behind; start-up removes those.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_mstring.h"

// Access types, with the C runtime mode each one opens with:
#define MFILE_ACCESS_TYPE_READ 0           // "rb"  existing file, read only
#define MFILE_ACCESS_TYPE_WRITE_NEW 1      // "wb"  created or replaced at close, write only
#define MFILE_ACCESS_TYPE_FULL_EXISTING 2  // "r+b" existing file, read and write
#define MFILE_ACCESS_TYPE_FULL_NEW 3       // "w+b" created or truncated, read and write

struct MFile {
    FILE *handle;         // NULL while closed
    MString name;         // the path as the caller spelled it
    int64_t size;         // bytes; -1 until determined (a new write-only file starts at 0)
    uint8_t access_type;  // MFILE_ACCESS_TYPE_*
    bool write_failed;    // a write of a WRITE_NEW file failed: its close keeps the old file
    MString temp_name;    // WRITE_NEW: the temporary file the bytes go to; empty otherwise
};

// --- Lifecycle ---------------------------------------------------------------

// No handle, empty names, size -1.
void MFileInit( MFile *file );
// Empties the names (keeping their storage), handle NULL, size -1. The file
// must already be closed.
void MFileReset( MFile *file );
// Closes a file that is still open (dropping its problems; a WRITE_NEW file is
// discarded, not committed) and frees both names.
void MFileDestroy( MFile *file );
bool MFileIsOpened( const MFile *file );

// --- Open and close ----------------------------------------------------------

// The file must be closed. name NULL gives the empty name. A file that cannot
// be opened leaves handle NULL and appends the access type's message.
int32_t MFileOpen( MFile *file, const MString *name, uint8_t access_type, MString *error );
// Closes the handle; a WRITE_NEW file is flushed to the disk and renamed over
// its name unless a write failed. A failing close appends "Error while closing
// the file '%s'.". The record is reset in any case.
int32_t MFileClose( MFile *file, MString *error );
// Closes a WRITE_NEW file without replacing the file of that name (the
// temporary file is removed). Other access types are simply closed.
void MFileDiscard( MFile *file );

// --- Size, read, write -------------------------------------------------------

// Seek to the end, read the position, seek back to the start; size is set only
// when all three worked.
int32_t MFileDetermineSize( MFile *file, MString *error );
// Opens for reading, measures, closes. *size is written only without a problem.
int32_t MFileSizeClosed( const MString *name, int64_t *size, MString *error );
// Exactly count (> 0) bytes into buffer (not NULL). A short read appends the
// end-of-file message when the end was reached, else the read message.
int32_t MFileRead( MFile *file, void *buffer, int64_t count, MString *error );
// count 0 writes nothing. A short write appends "Error while writing to file
// '%s'."; while size is known it grows by count.
int32_t MFileWrite( MFile *file, const void *bytes, int64_t count, MString *error );

// --- Whole files -------------------------------------------------------------

// buffer is a byte array whose element count is the room available; its
// storage receives the file and the array is not resized. A file larger than
// the room appends "'%s' file is too large: %lld > %lld". *size_read is set
// only without a problem. An empty file reads as 0 bytes.
int32_t MFileReadFull( const MString *name, MArray *buffer, uint32_t *size_read, MString *error );
// Writes the first size bytes of the byte array's storage as the whole new
// content of the file (through a temporary file, see above).
int32_t MFileWriteFull( const MString *name, const MArray *buffer, uint32_t size, MString *error );

// --- Temporary files left by a killed write ----------------------------------

// True for a name of the form "<name>.tmp-<digits>-<digits>", which only the
// temporary files of MFILE_ACCESS_TYPE_WRITE_NEW have.
bool MFileIsTemporaryName( const char *name );
// Removes the temporary files that a killed write left in the folder (not in
// its sub-folders). Only for a folder no running writer uses: the appdata
// folders once the single-instance lock is held. *removed counts the files
// removed; a file that cannot be removed is told in the error text (may be
// NULL) and the others are still tried. 0/1.
int32_t MFileRemoveStaleTemporaries( const MString *folder, int32_t *removed, MString *error );
