// What the machine is, what time it is, and the system timer period: the
// game's only door to the platform's system information and wall clock.
//
// The high-resolution counter itself is SysClockNanoseconds (sys_thread.h).
#pragma once

#include <cstdint>

// 48 bytes of brand text and a NUL.
#define SYS_INFO_CPU_BRAND_SIZE 49

// Architecture codes in the numbering the analytics events report.
#define SYS_INFO_ARCHITECTURE_X86 0
#define SYS_INFO_ARCHITECTURE_ARM 5
#define SYS_INFO_ARCHITECTURE_IA64 6
#define SYS_INFO_ARCHITECTURE_AMD64 9
#define SYS_INFO_ARCHITECTURE_ARM64 12
#define SYS_INFO_ARCHITECTURE_UNKNOWN 0xFFFF

// The processor's brand string, NUL-terminated and untrimmed (it may be
// padded with blanks). false, with brand empty, when the processor does not
// tell its brand.
bool SysInfoCpuBrand( char brand[ SYS_INFO_CPU_BRAND_SIZE ] );
// Logical processors available to the process; at least 1.
int32_t SysInfoLogicalProcessorCount( void );
// One of the SYS_INFO_ARCHITECTURE_ codes.
uint16_t SysInfoArchitecture( void );
// Total physical memory in bytes; 0 when it cannot be read.
uint64_t SysInfoTotalMemoryBytes( void );

// A moment of Coordinated Universal Time, broken down.
struct sys_utc_time_t {
    int32_t year;         // e.g. 2024
    int32_t month;        // 1 to 12
    int32_t day;          // 1 to 31
    int32_t hour;         // 0 to 23
    int32_t minute;       // 0 to 59
    int32_t second;       // 0 to 60 (a leap second)
    int32_t millisecond;  // 0 to 999
};

// The current UTC time. 0, or the platform's error number.
int32_t SysUtcTimeNow( sys_utc_time_t *time );
// Milliseconds since 1 January 1601, 00:00 UTC. 0, or the platform's error
// number.
int32_t SysUtcMillisecondsSince1601( uint64_t *milliseconds );

// The system timer: the shortest and longest period in milliseconds that the
// platform's timed waits and sleeps can be set to. 0, or the platform's error
// number.
int32_t SysTimerPeriodBounds( uint32_t *minimum_ms, uint32_t *maximum_ms );
// Asks for timed waits with the given period, and gives the request back.
// Each begin needs its end with the same period. 0, or the platform's error
// number.
int32_t SysTimerPeriodBegin( uint32_t period_ms );
int32_t SysTimerPeriodEnd( uint32_t period_ms );
