// What a fatal-error report needs from the platform: where the program is
// loaded and the return addresses of the current stack.
#pragma once

#include <cstdint>

// The address at which the program's own image is loaded; 0 when unknown.
uint64_t SysDebugModuleBase( void );

// Fills addresses with up to capacity return addresses of the calling thread's
// stack, innermost first (the first is inside this function); returns how many.
// 0 means no back-trace could be taken.
int32_t SysDebugStackBackTrace( void **addresses, int32_t capacity );
