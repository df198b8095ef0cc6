/*
 * Gathers a description of the machine into a system_info_t and writes it out as a JSON object.
 * SystemInfoInit prepares the struct, and SystemGetInfo fills every field from the platform
 * queries. SystemWriteJson copies the fields into a temporary object and inserts that object under
 * the caller's key. SystemInfoDestroy frees the brand string and resets the fields as Init does.
 */
#include "cs_system.h"

#include "cs_error.h"
#include "cs_json.h"
#include "sys_info.h"

static const error_module_t error_module[] = { "common\\cs_system.cpp" };

void SystemInfoInit( system_info_t *info ) {
    info->cpu_number_of_logical_processors = 0;
    info->cpu_architecture = 0;
    info->ram_size = 0;
    MStringInit( &info->cpu_brand );
}

void SystemInfoDestroy( system_info_t *info ) {
    MStringDestroy( &info->cpu_brand );
    // Re-initialising after the free leaves the fields as SystemInfoInit sets them.
    SystemInfoInit( info );
}

int32_t SystemGetInfo( system_info_t *info ) {
    char brand[ SYS_INFO_CPU_BRAND_SIZE ];
    bool told = SysInfoCpuBrand( brand );
    // The buffer's last byte is forced to NUL whatever the platform wrote, so the copy below stops
    // inside brand.
    brand[ SYS_INFO_CPU_BRAND_SIZE - 1 ] = '\0';
    if ( MStringCopyChars( &info->cpu_brand, told ? brand : SYSTEM_CPU_BRAND_UNDETERMINED ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MStringTrim( &info->cpu_brand );
    info->cpu_number_of_logical_processors = SysInfoLogicalProcessorCount();
    info->cpu_architecture = (int16_t)SysInfoArchitecture();
    // Bytes become MiB by dropping 20 bits: 17179869184 bytes give 16384.
    info->ram_size = (int64_t)( SysInfoTotalMemoryBytes() >> 20 );
    return SUCCESS;
}

static int32_t SystemInsertNumber( JsonValue *object, const char *key, int32_t number ) {
    return JsonModifyOrInsertElementFX( object, key, JSON_VALUE_TYPE_NUMBER, number, NULL, NULL );
}

int32_t SystemWriteJson( const system_info_t *info, JsonValue *object, const MString *key ) {
    JsonValue local;
    JsonValueInit( &local );
    JsonValueCreate( &local );
    local.type = JSON_VALUE_TYPE_OBJECT;
    // result stays 0 unless an insertion fails; the chain below stops at its first failure, so the
    // later members are not written.
    int32_t result = SUCCESS;
    // The analytics numbers are int32: the memory goes in as its low 32 bits.
    if ( SystemInsertNumber( &local, "ram_size", (int32_t)(uint32_t)( (uint64_t)info->ram_size & 0xFFFFFFFFu ) ) !=
             SUCCESS ||
         JsonModifyOrInsertElementFX( &local, "cpu_brand", JSON_VALUE_TYPE_STRING, -1, MStringText( &info->cpu_brand ),
                                      NULL ) != SUCCESS ||
         SystemInsertNumber( &local, "cpu_number_of_logical_processors", info->cpu_number_of_logical_processors ) !=
             SUCCESS ||
         SystemInsertNumber( &local, "cpu_architecture", (int32_t)(uint16_t)info->cpu_architecture ) != SUCCESS ||
         JsonModifyOrInsertElementFX( object, MStringText( key ), JSON_VALUE_TYPE_OBJECT, -1, NULL, &local ) !=
             SUCCESS ) {
        ERROR_PUSH_TRACE();
        result = 1;
    }
    // Reached on every path, so the temporary object is destroyed whether or not the insertions
    // succeeded.
    JsonValueDestroy( &local );
    return result;
}
