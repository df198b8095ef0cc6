// FileIo: reads whole text files into one fixed buffer, for the script
// toolchain, which loads many small sources one after the other and wants no
// allocation per file.
#pragma once

#include <cstdint>

#include "cs_mstring.h"

#define FILE_IO_BUFFER_SIZE 256000

struct FileIo {
    uint8_t *data;          // FILE_IO_BUFFER_SIZE bytes once created; the text is not NUL-terminated
    int32_t size;           // bytes read by the last successful read
    MString error_message;  // the last problem, "'%s': %s" (file name, reason)
    MString file_name;
};

// Null buffer, size 0, both strings empty.
void FileIoInit( FileIo *io );
// FileIoInit, then the buffer. 0 or 1 (memory).
int32_t FileIoCreate( FileIo *io );
// Reads the file named path (NULL empties file_name) into data. Returns 0 also
// when the file has a problem: then error_message holds it and size is left as
// it was. Reasons: "failed to open file", "failed to seek", "failed to tell",
// "file too big", "failed to read", "failed to close on read".
int32_t FileIoRead( FileIo *io, const MString *path );
// Frees the buffer and both strings, then FileIoInit.
void FileIoDestroy( FileIo *io );
