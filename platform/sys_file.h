// Files and folders: the game's only door to the C runtime's and POSIX's file
// calls.
//
// Paths arrive as the game spells them, with "/" or "\" between the parts
// (manifest names and list files keep their backslashes, because they are keys
// and are shown to the player). Every function here turns "\" into "/" on its
// own copy right before the system sees the path, so nothing above this layer
// ever rewrites a name.
//
// Results of the int32 functions are 0 on success and the platform's error
// number otherwise, unless a function says else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#define SYS_FILE_SEEK_SET 0
#define SYS_FILE_SEEK_END 2

// Outcomes of SysFolderCreate, so callers can word their messages without
// knowing the platform's error numbers.
#define SYS_FOLDER_CREATED 0
#define SYS_FOLDER_ALREADY_EXISTS 1  // something (folder or file) has that name
#define SYS_FOLDER_PARENT_MISSING 2  // a folder on the way does not exist (or is a file)
#define SYS_FOLDER_FAILED 3          // anything else; the error number says what

// mode is one of the C runtime's binary modes: "rb", "wb", "r+b", "w+b". Only
// a regular file is opened: a folder, pipe, socket or device is refused at once
// (a pipe would otherwise block the open until someone writes to it). Null
// when the file cannot be opened, with errno set.
FILE *SysFileOpen( const char *path, const char *mode );
// Creates a new file for writing that must not exist yet ("wb" semantics
// otherwise). Null on failure; *already_exists tells whether the name was taken.
FILE *SysFileCreateExclusive( const char *path, bool *already_exists );
int32_t SysFileClose( FILE *file );

// Bytes actually moved; fewer than asked means an error or the end of file.
size_t SysFileRead( FILE *file, void *buffer, size_t count );
size_t SysFileWrite( FILE *file, const void *bytes, size_t count );
// True once a read hit the end of the file.
bool SysFileAtEnd( FILE *file );

int32_t SysFileSeek( FILE *file, int64_t offset, int32_t origin );
// The current position, or -1.
int64_t SysFileTell( FILE *file );

// Hands the C runtime's buffer to the system.
int32_t SysFileFlush( FILE *file );
// Flush, then asks the system to put the file's bytes on the disk, so that a
// rename after it never exposes a file whose contents are still in flight.
int32_t SysFileSync( FILE *file );

// Flush, then asks the system to start writing the file's bytes to the disk
// without waiting for them, so that a later SysFileSync finds less to do. A
// hint: it promises nothing about what is on the disk.
int32_t SysFileStartWriteback( FILE *file );

// Replaces `to` (if it exists) by `from` in one step.
int32_t SysFileRename( const char *from, const char *to );
int32_t SysFileRemove( const char *path );

// The system's description of an error number ("Permission denied"), cut to
// fit size bytes with its NUL.
void SysErrorDescribe( uint32_t error, char *text, size_t size );
// The absolute path of the working folder into text (size bytes with the
// NUL). 0, or the platform's error number with text empty.
int32_t SysCurrentFolder( char *text, size_t size );

// A number that differs between two processes running at the same time.
uint32_t SysFileProcessTag( void );

// Creates one folder (not its parents) with default permissions. Returns one
// of SYS_FOLDER_*; *error_code receives the platform's error number.
int32_t SysFolderCreate( const char *path, uint32_t *error_code );
// 0 when the path could be looked at; *is_folder tells what it is. Otherwise
// the platform's error number, also in *error_code.
int32_t SysPathGetKind( const char *path, bool *is_folder, uint32_t *error_code );
