// The clock: the high-resolution counter and its frequency, UTC time stamps,
// and the request for a 1 ms system timer period.
//
// A time in seconds is a counter value divided by performance_frequency; an
// elapsed time is the difference of two counter values divided by it. The
// client frame and the server pass measure their durations that way from a
// profiling timer's start_count (cs_mtimer.h).
#pragma once

#include <cstdint>

#include "cs_mstring.h"
#include "sys_info.h"

// The counter is SysClockNanoseconds: a tick is a nanosecond.
#define MTIME_COUNTER_FREQUENCY 1e9

// Counter ticks per second; set by MTimeInit and read-only afterwards.
extern double performance_frequency;
// Set when MTimeCreate raised the system timer period to 1 ms.
extern bool timer_period_raised;

// The counter's current value, in ticks.
int64_t MTimeGetCount( void );
// The current time in seconds: the counter's value / performance_frequency.
double MTimeGet( void );

// Raises the system timer period to 1 ms when the platform's smallest period is
// exactly 1 ms; otherwise leaves it alone and succeeds. 0/1.
int32_t MTimeCreate( void );
// Gives back the period that MTimeCreate raised, if any.
void MTimeDestroy( void );

// "%04d%02d%02d-%02d%02d%02d%03d" (year, month, day, hour, minute, second,
// millisecond), 18 characters, written over text. A NULL text does nothing.
// 0/1.
int32_t UtcTimeToMString( MString *text, const sys_utc_time_t *time );
// The current UTC time in that form. A NULL text does nothing. 0/1.
int32_t GetUtcTimeAsString( MString *text );
// Milliseconds since 1 January 1601, 00:00 UTC.
uint64_t GetUtcTimeAsEpoch( void );
