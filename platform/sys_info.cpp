/*
 * Reads facts about the machine and its clocks from the processor, the kernel and the C library:
 * the CPU brand, the processor count, the architecture, the physical memory, the UTC time and the
 * monotonic clock's resolution. Each function stands alone, with no shared state. On failure a
 * function gives a neutral value (0, 1 or unknown) or an errno number.
 */
#include "sys_info.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#if defined( __x86_64__ ) || defined( __i386__ )
#include <cpuid.h>
#endif

// 1 January 1601 lies 11,644,473,600 seconds before 1 January 1970.
#define SYS_INFO_SECONDS_1601_TO_1970 11644473600ull

#if defined( __x86_64__ ) || defined( __i386__ )

bool SysInfoCpuBrand( char brand[ SYS_INFO_CPU_BRAND_SIZE ] ) {
    memset( brand, 0, SYS_INFO_CPU_BRAND_SIZE );
    // The brand leaves exist only when the highest extended leaf reaches 0x80000004; the memset
    // before this makes a refusal leave brand empty.
    if ( __get_cpuid_max( 0x80000000u, NULL ) < 0x80000004u ) {
        return false;
    }
    for ( uint32_t i = 0; i < 3; i++ ) {
        unsigned int registers[ 4 ];
        // Each leaf returns 16 brand bytes in register order, so three calls fill bytes 0 to 47.
        __cpuid( 0x80000002u + i, registers[ 0 ], registers[ 1 ], registers[ 2 ], registers[ 3 ] );
        memcpy( brand + 16 * i, registers, 16 );
    }
    return true;
}

#else

// Processors without a brand instruction: the kernel's "model name" line.
bool SysInfoCpuBrand( char brand[ SYS_INFO_CPU_BRAND_SIZE ] ) {
    memset( brand, 0, SYS_INFO_CPU_BRAND_SIZE );
    FILE *file = fopen( "/proc/cpuinfo", "r" );
    if ( file == NULL ) {
        return false;
    }
    char line[ 512 ];
    bool found = false;
    while ( !found && fgets( line, sizeof( line ), file ) != NULL ) {
        if ( strncmp( line, "model name", 10 ) != 0 ) {
            continue;
        }
        const char *colon = strchr( line, ':' );
        if ( colon == NULL ) {
            continue;
        }
        const char *text = colon + 1;
        // The text starts right after the colon, keeping any space there; the length stops at the
        // newline and is capped so that the last byte stays zero from the memset.
        size_t length = strcspn( text, "\n" );
        if ( length > SYS_INFO_CPU_BRAND_SIZE - 1 ) {
            length = SYS_INFO_CPU_BRAND_SIZE - 1;
        }
        memcpy( brand, text, length );
        found = length > 0;
    }
    fclose( file );
    return found;
}

#endif

int32_t SysInfoLogicalProcessorCount( void ) {
    long count = sysconf( _SC_NPROCESSORS_ONLN );
    // sysconf may give -1 or 0, so the result is lifted to at least one processor.
    return count >= 1 ? (int32_t)count : 1;
}

uint16_t SysInfoArchitecture( void ) {
    struct utsname name;
    if ( uname( &name ) == 0 ) {
        const char *machine = name.machine;
        if ( strcmp( machine, "x86_64" ) == 0 || strcmp( machine, "amd64" ) == 0 ) {
            return SYS_INFO_ARCHITECTURE_AMD64;
        }
        if ( strcmp( machine, "aarch64" ) == 0 || strcmp( machine, "arm64" ) == 0 ) {
            return SYS_INFO_ARCHITECTURE_ARM64;
        }
        if ( strcmp( machine, "ia64" ) == 0 ) {
            return SYS_INFO_ARCHITECTURE_IA64;
        }
        // Checked after the exact arm64 name, so arm64 maps to ARM64 while names such as armv7l
        // fall to ARM.
        if ( strncmp( machine, "arm", 3 ) == 0 ) {
            return SYS_INFO_ARCHITECTURE_ARM;
        }
        // Matches "i", any one character, then "86": i386, i586 and i686 all give X86.
        if ( machine[ 0 ] == 'i' && strcmp( machine + 2, "86" ) == 0 ) {
            return SYS_INFO_ARCHITECTURE_X86;
        }
    }
    return SYS_INFO_ARCHITECTURE_UNKNOWN;
}

uint64_t SysInfoTotalMemoryBytes( void ) {
    long pages = sysconf( _SC_PHYS_PAGES );
    long page_size = sysconf( _SC_PAGESIZE );
    if ( pages <= 0 || page_size <= 0 ) {
        return 0;
    }
    // Multiplied in 64 bits: 2,097,152 pages of 4,096 bytes give 8,589,934,592 even where long
    // holds 32 bits.
    return (uint64_t)pages * (uint64_t)page_size;
}

int32_t SysUtcTimeNow( sys_utc_time_t *time ) {
    struct timespec now;
    if ( clock_gettime( CLOCK_REALTIME, &now ) != 0 ) {
        return errno;
    }
    struct tm broken;
    if ( gmtime_r( &now.tv_sec, &broken ) == NULL ) {
        return EOVERFLOW;
    }
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted to calendar numbering.
    time->year = broken.tm_year + 1900;
    time->month = broken.tm_mon + 1;
    time->day = broken.tm_mday;
    time->hour = broken.tm_hour;
    time->minute = broken.tm_min;
    time->second = broken.tm_sec;
    time->millisecond = (int32_t)( now.tv_nsec / 1000000 );
    return 0;
}

int32_t SysUtcMillisecondsSince1601( uint64_t *milliseconds ) {
    struct timespec now;
    if ( clock_gettime( CLOCK_REALTIME, &now ) != 0 ) {
        return errno;
    }
    // A time before 1970 would wrap in the unsigned sum below, so it is refused.
    if ( now.tv_sec < 0 ) {
        return EOVERFLOW;
    }
    *milliseconds = ( (uint64_t)now.tv_sec + SYS_INFO_SECONDS_1601_TO_1970 ) * 1000ull + (uint64_t)now.tv_nsec / 1000000ull;
    return 0;
}

int32_t SysTimerPeriodBounds( uint32_t *minimum_ms, uint32_t *maximum_ms ) {
    struct timespec resolution;
    if ( clock_getres( CLOCK_MONOTONIC, &resolution ) != 0 ) {
        return errno;
    }
    uint64_t nanoseconds = (uint64_t)resolution.tv_sec * 1000000000ull + (uint64_t)resolution.tv_nsec;
    // Rounded up to whole milliseconds: 1 ns gives 1 and 1,500,000 ns gives 2; a zero resolution
    // is lifted to 1 below.
    uint64_t minimum = ( nanoseconds + 999999ull ) / 1000000ull;
    *minimum_ms = minimum < 1 ? 1 : (uint32_t)minimum;
    *maximum_ms = 1000000;
    return 0;
}

// The kernel's high-resolution timers already wake sleepers to the clock's
// resolution: there is no period to raise, and nothing to give back.
int32_t SysTimerPeriodBegin( uint32_t period_ms ) {
    // Only a zero period is refused, the same rule as in SysTimerPeriodEnd, so every accepted
    // begin has an accepted end.
    return period_ms == 0 ? EINVAL : 0;
}

int32_t SysTimerPeriodEnd( uint32_t period_ms ) {
    return period_ms == 0 ? EINVAL : 0;
}
