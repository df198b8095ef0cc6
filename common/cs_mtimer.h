// Profiling timers: a pool of MTIMER_QTY timers shared by every thread. A
// long-lived owner (the client, the server thread, the server's load
// measurement, the prefetch, the chunk saver) takes one with
// MTimeGetTimerAndStart and, when it ends, gives it back with
// MTimeReleaseTimer. The free list is the only shared state, guarded by
// mutex 10; a taken timer belongs to its owner's thread.
//
// Times are in counter ticks (cs_time.h): divide by performance_frequency for
// seconds.
#pragma once

#include <cstdint>

#include "cs_mstring.h"

#define MTIMER_QTY 16
#define MTIMER_SLICE_QTY 16
// Slices that the sliced profile prints.
#define MTIMER_SLICE_PRINTED 8

struct MTimer {
    int64_t start_count;  // counter at the last start or lap
    // Slice 0 accumulates the laps of MTimerAddSlice; the owner may use the
    // others for measurements of its own.
    int64_t slices[ MTIMER_SLICE_QTY ];
    int32_t slice_count;    // laps counted by MTimerAddSlice
    int32_t current_slice;  // the slice an owner is timing, for owners that time sections themselves
    MTimer *next;           // next free timer while in the free list
};

// Reads the counter frequency, clears every timer's slices and chains all
// MTIMER_QTY timers into the free list in address order; the period flag
// is cleared. Under mutex 10, which must exist.
void MTimeInit( void );
// Takes the head of the free list into *timer and sets its start_count to
// now. An empty list is a fatal assertion.
void MTimeGetTimerAndStart( MTimer **timer );
// Clears the laps and slices and puts the timer back at the head of the free
// list. A timer that is not one of the pool's, or that is already free, is a
// fatal assertion.
void MTimeReleaseTimer( MTimer *timer );
// A lap. The first (no lap counted yet) clears the slices and starts from
// now; every later one adds the time since the last lap to slice 0. Both
// count one lap.
void MTimerAddSlice( MTimer *timer );
// "Sliced profile: " and slices 0 to 7 in seconds as "%.3f ", then
// "; total = %.3f ( %d calls )\n" with their sum and the laps, written over
// text. 0/1.
int32_t MTimerPrintSliceStatistics( const MTimer *timer, MString *text );
