#include "sys_debug.h"

#include <dlfcn.h>
#include <execinfo.h>

uint64_t SysDebugModuleBase( void ) {
    // This function is linked into the program itself, so the object that holds
    // it is the program's image.
    Dl_info info;
    if ( dladdr( (void *)&SysDebugModuleBase, &info ) == 0 ) {
        return 0;
    }
    return (uint64_t)(uintptr_t)info.dli_fbase;
}

int32_t SysDebugStackBackTrace( void **addresses, int32_t capacity ) {
    if ( addresses == nullptr || capacity <= 0 ) {
        return 0;
    }
    int count = backtrace( addresses, capacity );
    return count < 0 ? 0 : count;
}
