// What every fuzz target shares: the core services brought up once, the
// input as a byte array or as a file, and a sink for dumps.
//
// The targets run from the repository root (scripts/fuzz does so), because
// the readers find data/ and dev_data/ relative to it; VELDMOOR_SOURCE_DIR,
// when set, is changed into first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_mstring.h"

// Thread descriptors, the error trace, the mutex array and headless message
// boxes, once per process. Safe to call from every input.
void FuzzCoreUp();

// An owned byte array holding a copy of the input.
struct FuzzBytes {
    MArray array;
    FuzzBytes( const uint8_t *data, size_t size );
    ~FuzzBytes();
};

// An owned MString holding the characters as given (no NUL needed).
struct FuzzText {
    MString s;
    FuzzText();
    FuzzText( const char *chars, size_t size );
    ~FuzzText();
};

// A folder of this process's own (removed at exit), for readers that take a
// path. FuzzWriteFile replaces the named file in it with exactly these bytes
// and returns its full path.
const std::string &FuzzTempDir();
std::string FuzzWriteFile( const char *name, const uint8_t *data, size_t size );

// A stream that swallows what dumpers write.
FILE *FuzzNullFile();
