// Byte arrays filled from files.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

// Reads a whole file into a byte array (element size 1, no type operations),
// whose capacity becomes exactly the file's size and whose count the size.
// File problems are appended to the error text: one found before the read
// (open, size) leaves the array as it was, a failed read leaves it empty. A
// file of 2 GB or more fails with "Cannot process a file larger than 2 GB.".
// An empty file gives an empty array.
int32_t MArrayUint8ReadFromFile( MArray *array, const MString *name, MString *error );
