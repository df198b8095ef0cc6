// Reading the names in a folder: the analytics module looks for the event
// files an earlier run left, so that a new run never writes over them.
#pragma once

#include <cstdint>

// Called once per entry; the name is the entry's own name (no folder part) and
// lives only for the call.
typedef void ( *sys_folder_visit_t )( void *context, const char *name );

// Visits every entry of the folder except "." and "..", in no particular
// order. The path is spelled as the game spells it ("\" or "/"). 0, or the
// platform's error number when the folder cannot be read.
int32_t SysFolderListNames( const char *path, sys_folder_visit_t visit, void *context );
