// Folders, and the comparison of two files that the file-based self-tests use.
#pragma once

#include <cstdint>

#include "cs_mstring.h"

// Makes sure a folder exists, creating it (not its parents) when needed. A
// problem is appended to the error text and the call still returns 0:
//   "parent directory for '%s' could not be found"
//   "could not create '%s' directory (error %lu)"
//   "could not access '%s' directory (error %lu)"
//   "'%s' already exists and it is not a directory"
int32_t FileSystemCreateOrCheckDirectory( const MString *path, MString *error );

// *identical tells whether both files hold the same bytes (two empty files are
// identical). Problems opening, sizing, reading or closing either file go to
// the error text, and *identical is then left as it was.
int32_t FileSystemCompareTwoFiles( const MString *name_a, const MString *name_b, bool *identical,
                                   MString *error );
