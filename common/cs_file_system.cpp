// Folders, and the byte-by-byte comparison of two files.
#include "cs_file_system.h"

#include <cstring>

#include "cs_error.h"
#include "cs_mfile.h"
#include "sys_file.h"

// Path only; every push in this file is a trace frame.
static const error_module_t error_module[] = { "common\\cs_file_system.cpp" };

// Block size of the comparison; two such buffers live on the stack.
#define FILE_SYSTEM_COMPARE_BLOCK 8192

int32_t FileSystemCreateOrCheckDirectory( const MString *path, MString *error ) {
    const char *name = MStringText( path );
    uint32_t error_code = 0;
    const int32_t created = SysFolderCreate( name, &error_code );
    int32_t result = SUCCESS;
    // A problem sets result only through the formatting call. So the function returns 1 only when
    // writing the message fails, and with a NULL error a problem is not reported at all.
    if ( created == SYS_FOLDER_PARENT_MISSING ) {
        if ( error != NULL ) {
            result = MStringPrintf2( false, error, "parent directory for '%s' could not be found", name );
        }
    } else if ( created == SYS_FOLDER_FAILED ) {
        if ( error != NULL ) {
            result = MStringPrintf2( false, error, "could not create '%s' directory (error %lu)", name,
                                     (unsigned long)error_code );
        }
    } else {
        // Created now or there already: only a folder will do.
        bool is_folder = false;
        // Reached both when the folder was just made and when the name already existed; only the
        // kind check tells a folder from a plain file of that name.
        if ( SysPathGetKind( name, &is_folder, &error_code ) != 0 ) {
            if ( error != NULL ) {
                result = MStringPrintf2( false, error, "could not access '%s' directory (error %lu)", name,
                                         (unsigned long)error_code );
            }
        } else if ( !is_folder && error != NULL ) {
            result = MStringPrintf2( false, error, "'%s' already exists and it is not a directory", name );
        }
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Opens one file of the comparison and measures it. A problem leaves it closed.
static int32_t FileSystemOpenMeasured( MFile *file, const MString *name, MString *problem ) {
    if ( MFileOpen( file, name, MFILE_ACCESS_TYPE_READ, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // MFileOpen can return 0 without opening, with the reason in problem, so the size is asked
    // only of an opened file.
    if ( MFileIsOpened( file ) && MFileDetermineSize( file, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Reads count bytes of both files and compares them; *same is false at the
// first difference. Problems of either read go into problem.
static int32_t FileSystemCompareBlock( MFile *a, MFile *b, uint8_t *block_a, uint8_t *block_b, int64_t count,
                                       bool *same, MString *problem ) {
    // The second file is read only when the first read returned 0. A read that returns 0 but adds
    // to problem still reaches memcmp, and the caller then discards that result.
    if ( MFileRead( a, block_a, count, problem ) != SUCCESS || MFileRead( b, block_b, count, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *same = memcmp( block_a, block_b, (size_t)count ) == 0;
    return SUCCESS;
}

int32_t FileSystemCompareTwoFiles( const MString *name_a, const MString *name_b, bool *identical,
                                   MString *error ) {
    MFile file_a;
    MFile file_b;
    MString problem;
    MFileInit( &file_a );
    MFileInit( &file_b );
    MStringInit( &problem );
    int32_t result = FileSystemOpenMeasured( &file_a, name_a, &problem );
    // The second file is opened only when the first opened without any message.
    if ( result == SUCCESS && MStringIsEmpty( &problem ) ) {
        result = FileSystemOpenMeasured( &file_b, name_b, &problem );
    }
    bool same = false;
    if ( result == SUCCESS && MStringIsEmpty( &problem ) ) {
        // Different sizes settle it without reading. Two empty files have equal sizes and no block
        // to read, so they come out identical.
        same = file_a.size == file_b.size;
        if ( same ) {
            uint8_t block_a[ FILE_SYSTEM_COMPARE_BLOCK ];
            uint8_t block_b[ FILE_SYSTEM_COMPARE_BLOCK ];
            int64_t left = file_a.size;
            while ( result == SUCCESS && MStringIsEmpty( &problem ) && same && left > 0 ) {
                // Two 20,000-byte files are read in blocks of 8192, 8192 and 3616 bytes, stopping
                // early after the first block that differs.
                const int64_t count = left < FILE_SYSTEM_COMPARE_BLOCK ? left : FILE_SYSTEM_COMPARE_BLOCK;
                result = FileSystemCompareBlock( &file_a, &file_b, block_a, block_b, count, &same, &problem );
                left -= count;
            }
        }
    }
    // Taken before the closes, because they may add to problem.
    const bool compared = result == SUCCESS && MStringIsEmpty( &problem );
    // Each close may add its own message.
    const int32_t close_a = MFileClose( &file_a, &problem );
    const int32_t close_b = MFileClose( &file_b, &problem );
    if ( result == SUCCESS ) {
        // A close failure counts only when nothing failed earlier; of the two, file A's code wins.
        result = close_a != SUCCESS ? close_a : close_b;
    }
    if ( result == SUCCESS && compared ) {
        *identical = same;
    }
    // Messages reach the caller's error text only when nothing returned 1; with a NULL error they
    // are dropped.
    if ( result == SUCCESS && !MStringIsEmpty( &problem ) && error != NULL ) {
        result = MStringAppend( error, &problem );
    }
    // Reached on every path, so both files and the message buffer are released even after a
    // failure.
    MStringDestroy( &problem );
    MFileDestroy( &file_a );
    MFileDestroy( &file_b );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
