// Start-up shared by the benchmark programs: the thread manager and the error
// log that every core call leans on. Header-only on purpose: each bench/bench_*.cpp
// is a program of its own, so a shared .cpp here would become one too.
#ifndef BENCH_SUPPORT_H
#define BENCH_SUPPORT_H

#include <cstdlib>

#include "cs_error.h"
#include "cs_threads.h"

// Brings the core up once per program; later calls return the first outcome.
inline bool BenchCoreCreate() {
    static const bool up = [] {
        ThreadManagerInit();
        ErrorInit();
        return ThreadManagerCreate() == SUCCESS && ErrorCreate() == SUCCESS;
    }();
    return up;
}

// For the programs with nothing to report when the core cannot come up.
inline void BenchCoreUp() {
    if ( !BenchCoreCreate() ) {
        abort();
    }
}

#endif
