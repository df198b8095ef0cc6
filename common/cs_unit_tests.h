// The self-tests that every start runs before anything else is built on the
// machine's arithmetic and containers, and the floor operations they vouch for.
#pragma once

#include <cmath>
#include <cstdint>

struct UnitTestsContext;

// Floor toward minus infinity into an int32: -0.5 gives -1, where a plain cast
// would give 0. Block and chunk coordinates of negative positions rely on it.
#define FLOORD_INT32( value ) ( (int32_t)std::floor( (double)( value ) ) )
#define FLOOR_INT32( value ) ( (int32_t)std::floor( (float)( value ) ) )

// Runs every group in order into the context's report ("Common unit tests" is
// the last line) and writes the report to the context's file. 1 when a group
// could not run, or with "Error during unit tests." when a check failed.
int32_t CommonUnitTests( UnitTestsContext *context );

// "Platform rounding, double-to-int32 conversions, and shifts": 46 checks.
int32_t PlatformUnitTests( UnitTestsContext *context );
// "Geometry" with the sub-group "CrossProduct" (9 checks) and, once start-up
// has built the block-form catalogue, "BlockFormCatalogue" (its self-check).
int32_t GeometryUnitTests( UnitTestsContext *context );
