// The start-up self-tests of the containers: memory sizes against the tracked
// allocator (with the developer flag), the hash table's behaviour and the ring
// buffer's file test. Each function is one report group (see
// cs_unit_tests_context.h); 1 only when a group could not run.
#pragma once

#include <cstdint>

struct UnitTestsContext;

// "MString" with the sub-test "MStringMemorySize" (developer flag only).
int32_t MStringUnitTests( UnitTestsContext *context );
// "MVariant" with the sub-test "MVariantMemorySize" (developer flag only).
int32_t MVariantUnitTests( UnitTestsContext *context );
// "MArray" with "MArrayMemorySize" and its sub-tests "MArrayMemorySize - Scalar"
// and "MArrayMemorySize - String" (developer flag only).
int32_t MArrayUnitTests( UnitTestsContext *context );
// "MTree" with "MTreeMemorySize" and its sub-test "MTreeMemorySize - String"
// (developer flag only).
int32_t MTreeUnitTests( UnitTestsContext *context );
// "MHashTable": adds, lookups and removals of string elements; with the
// developer flag also "MHashTableMemorySize" and three runs of its sub-test
// "MHashTableMemorySize - String".
int32_t MHashTableUnitTests( UnitTestsContext *context );
// "MCircular" (file tests only): an array and a three-slot ring of texts
// written to "mcircular.out.txt" and compared with "mcircular.ref.txt".
int32_t MCircularUnitTests( UnitTestsContext *context );
