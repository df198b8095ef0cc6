// The machine's description that the "app_start" analytics event carries.
#pragma once

#include <cstdint>

#include "cs_mstring.h"

struct JsonValue;

#define SYSTEM_CPU_BRAND_UNDETERMINED "Undetermined"

struct system_info_t {
    int32_t cpu_number_of_logical_processors;
    int16_t cpu_architecture;  // the code the operating system reports (SYS_INFO_ARCHITECTURE_*)
    int64_t ram_size;          // total physical memory in MiB (bytes >> 20)
    MString cpu_brand;
};

void SystemInfoInit( system_info_t *info );
void SystemInfoDestroy( system_info_t *info );
// Reads the machine: the processor's brand string cut at its first NUL and
// trimmed of blanks ("Undetermined" when the processor does not tell), the
// logical processors, the architecture code and the memory. 0/1.
int32_t SystemGetInfo( system_info_t *info );
// Inserts under key, in the object, a new object {"ram_size" (its low 32
// bits), "cpu_brand", "cpu_number_of_logical_processors", "cpu_architecture"}
// in this order; an existing member of that name is replaced. 0/1.
int32_t SystemWriteJson( const system_info_t *info, JsonValue *object, const MString *key );
