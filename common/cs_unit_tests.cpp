// The start-up self-test runner, and the platform and geometry groups.
#include "cs_unit_tests.h"

#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_log.h"
#include "cs_mpool.h"
#include "cs_ms_unit_tests.h"
#include "cs_mworker.h"
#include "cs_process.h"
#include "cs_unit_tests_containers.h"
#include "cs_unit_tests_context.h"

static const error_module_t error_module[] = { "common\\cs_unit_tests.cpp", "Error during unit tests." };

// The kind pushed when checks failed without any runner error.
#define ERROR_KIND_UNIT_TESTS_FAILED 100

// --- Platform ------------------------------------------------------------------

int32_t PlatformUnitTests( UnitTestsContext *context ) {
    static const char *const name = "Platform rounding, double-to-int32 conversions, and shifts";
    M_ASSERT( context != NULL );
    UnitTestsGroupBegin( context );
    // With flags 0 the group begins and ends at once, running no checks.
    if ( context->flags == 0 ) {
        return UnitTestsGroupEnd( context, name );
    }
    // Read through volatile so the machine, not the compiler, does the work.
    volatile int32_t minus_1 = -1, minus_2 = -2, minus_3 = -3, minus_16 = -16, minus_17 = -17;
    volatile int32_t minus_256 = -256, minus_257 = -257, minus_5 = -5, plus_15 = 15, plus_16 = 16;
    volatile int32_t int_min = INT32_MIN, int_max = INT32_MAX;
    volatile uint32_t one = 1u, top_bit = 0x80000000u;
    // Right shifts of a negative int32 must be arithmetic: -3 >> 1 is -2 (the floor of -1.5) and
    // -17 >> 4 is -2. The chunk-parent rule relies on this for negative coordinates.
    UNIT_TEST_CHECK( context, name, ( minus_1 >> 1 ) == -1 );
    UNIT_TEST_CHECK( context, name, ( minus_2 >> 1 ) == -1 );
    UNIT_TEST_CHECK( context, name, ( minus_3 >> 1 ) == -2 );
    UNIT_TEST_CHECK( context, name, ( minus_16 >> 4 ) == -1 );
    UNIT_TEST_CHECK( context, name, ( minus_17 >> 4 ) == -2 );
    UNIT_TEST_CHECK( context, name, ( plus_15 >> 4 ) == 0 );
    UNIT_TEST_CHECK( context, name, ( plus_16 >> 4 ) == 1 );
    UNIT_TEST_CHECK( context, name, ( minus_1 >> 31 ) == -1 );
    UNIT_TEST_CHECK( context, name, ( int_min >> 31 ) == -1 );
    UNIT_TEST_CHECK( context, name, ( int_max >> 30 ) == 1 );
    UNIT_TEST_CHECK( context, name, ( one << 31 ) == 0x80000000u );
    UNIT_TEST_CHECK( context, name, ( top_bit >> 31 ) == 1u );
    UNIT_TEST_CHECK( context, name, ( minus_256 >> 8 ) == -1 );
    UNIT_TEST_CHECK( context, name, ( minus_257 >> 8 ) == -2 );
    // The shift is done on the unsigned bit pattern, then cast back, so -5 doubled reads as -10.
    UNIT_TEST_CHECK( context, name, (int32_t)( (uint32_t)minus_5 << 1 ) == -10 );

    volatile double d_1_5 = 1.5, d_m1_5 = -1.5, d_m0_5 = -0.5, d_0_999 = 0.999, d_m0_999 = -0.999;
    volatile double d_2 = 2.0, d_m2 = -2.0, d_max = 2147483647.0, d_min = -2147483648.0;
    volatile double d_1e9 = 1e9, d_m1e9 = -1e9, d_half = 0.5;
    volatile float f_2_5 = 2.5f, f_m2_5 = -2.5f, f_2_24 = 16777216.0f;
    // Casts truncate toward zero: -1.5 gives -1 and -0.999 gives 0, unlike the floors checked
    // below.
    UNIT_TEST_CHECK( context, name, (int32_t)d_1_5 == 1 );
    UNIT_TEST_CHECK( context, name, (int32_t)d_m1_5 == -1 );
    UNIT_TEST_CHECK( context, name, (int32_t)d_m0_5 == 0 );
    UNIT_TEST_CHECK( context, name, (int32_t)d_0_999 == 0 );
    UNIT_TEST_CHECK( context, name, (int32_t)d_m0_999 == 0 );
    UNIT_TEST_CHECK( context, name, (int32_t)d_2 == 2 );
    UNIT_TEST_CHECK( context, name, (int32_t)d_m2 == -2 );
    // Both int32 extremes are exact doubles, so they convert without overflow.
    UNIT_TEST_CHECK( context, name, (int32_t)d_max == INT32_MAX );
    UNIT_TEST_CHECK( context, name, (int32_t)d_min == INT32_MIN );
    UNIT_TEST_CHECK( context, name, (int32_t)d_1e9 == 1000000000 );
    UNIT_TEST_CHECK( context, name, (int32_t)d_m1e9 == -1000000000 );
    UNIT_TEST_CHECK( context, name, (int32_t)( d_half + d_half ) == 1 );
    UNIT_TEST_CHECK( context, name, (int32_t)f_2_5 == 2 );
    UNIT_TEST_CHECK( context, name, (int32_t)f_m2_5 == -2 );
    // 16777216 is 2 to the 24th, up to which every integer is exact in float.
    UNIT_TEST_CHECK( context, name, (int32_t)f_2_24 == 16777216 );

    // Floors: toward minus infinity, for doubles and for floats.
    static const double values[ 8 ] = { -1.5, -1.0, -0.5, 0.0, 0.5, 1.0, 1.5, 2.0 };
    static const int32_t floors[ 8 ] = { -2, -1, -1, 0, 0, 1, 1, 2 };
    // -0.5 floors to -1 where a cast gives 0, so that row tells FLOORD_INT32 apart from plain
    // truncation.
    for ( int32_t i = 0; i < 8; i++ ) {
        volatile double value = values[ i ];
        UNIT_TEST_CHECK( context, name, FLOORD_INT32( value ) == floors[ i ] );
    }
    // All eight values are exact in float, so the float floors must match the same table.
    for ( int32_t i = 0; i < 8; i++ ) {
        volatile float value = (float)values[ i ];
        UNIT_TEST_CHECK( context, name, FLOOR_INT32( value ) == floors[ i ] );
    }
    return UnitTestsGroupEnd( context, name );
}

// --- Geometry ------------------------------------------------------------------

// Three products of the Vec3Cross that the texture coordinates and the meshes
// use, whose components are exact in single precision, so they are fixed
// whatever the build.
static int32_t GeometryUnitTestsCrossProduct( UnitTestsContext *context, void * ) {
    static const char *const name = "CrossProduct";
    struct case_t {
        vec3_t a;
        vec3_t b;
        vec3_t expected;
    };
    // Third case traced: (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3).
    static const case_t cases[ 3 ] = {
        { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } },     // x × y = z: handedness
        { { 0, 1, 0 }, { 0, 0, 1 }, { 1, 0, 0 } },     // y × z = x: component order
        { { 1, 2, 3 }, { 4, 5, 6 }, { -3, 6, -3 } },   // signs of the mixed terms
    };
    UnitTestsGroupBegin( context );
    for ( const case_t &c : cases ) {
        const vec3_t out = Vec3Cross( &c.a, &c.b );
        // Exact equality holds because every product and difference here is a small integer, which
        // is exact in float.
        UNIT_TEST_CHECK( context, name, out.x == c.expected.x );
        UNIT_TEST_CHECK( context, name, out.y == c.expected.y );
        UNIT_TEST_CHECK( context, name, out.z == c.expected.z );
    }
    return UnitTestsGroupEnd( context, name );
}

// The block-form catalogue that start-up built: its invariants re-checked as
// one test, the problems written to the log.
static int32_t GeometryUnitTestsBlockForms( UnitTestsContext *context, void * ) {
    static const char *const name = "BlockFormCatalogue";
    UnitTestsGroupBegin( context );
    MString problems;
    MStringInit( &problems );
    // Only a return of exactly 1 passes. Whatever text the check leaves in problems is logged when
    // there is a log file, and the string is destroyed on every path.
    const int32_t catalogue_ok = CubeDefsSelfCheck( &problems );
    UNIT_TEST_CHECK( context, name, catalogue_ok == 1 );
    if ( !MStringIsEmpty( &problems ) && context->file != NULL ) {
        LogMString( context->file, &problems );
    }
    MStringDestroy( &problems );
    return UnitTestsGroupEnd( context, name );
}

int32_t GeometryUnitTests( UnitTestsContext *context ) {
    static const char *const name = "Geometry";
    M_ASSERT( context != NULL );
    UnitTestsGroupBegin( context );
    // With flags 0 neither sub-test runs.
    if ( context->flags == 0 ) {
        return UnitTestsGroupEnd( context, name );
    }
    // A nonzero result returns 1 at once, before the catalogue sub-test and before
    // UnitTestsGroupEnd.
    if ( UnitTestsRunSubTest( context, GeometryUnitTestsCrossProduct, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Start-up builds the catalogue before the self-tests; a run without one
    // (a tool, a test of the runner) has nothing to check.
    if ( MArraySize( &app.blocks ) > 0 &&
         UnitTestsRunSubTest( context, GeometryUnitTestsBlockForms, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return UnitTestsGroupEnd( context, name );
}

// --- Runner --------------------------------------------------------------------

struct unit_tests_group_t {
    // The group's entry point; UnitTestsRunGroup calls it with the context that the runner passes
    // down.
    int32_t ( *run )( UnitTestsContext *context );
};

// Adapts a group function to the sub-test signature; the void argument is a pointer to an entry of
// the runner's static table.
static int32_t UnitTestsRunGroup( UnitTestsContext *context, void *argument ) {
    const unit_tests_group_t *group = (const unit_tests_group_t *)argument;
    if ( group->run( context ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t CommonUnitTests( UnitTestsContext *context ) {
    static const char *const name = "Common unit tests";
    // Groups run in table order, and the first sub-test run that returns nonzero ends the loop, so
    // the later groups do not run.
    static const unit_tests_group_t groups[] = {
        { PlatformUnitTests },   { MStringUnitTests },    { MVariantUnitTests }, { MArrayUnitTests },
        { MTreeUnitTests },      { MPoolUnitTests },      { MHashTableUnitTests }, { MCircularUnitTests },
        { MWorkerUnitTests },    { GeometryUnitTests },   { ParserUnitTests },
    };
    M_ASSERT( context != NULL );
    UnitTestsGroupBegin( context );
    int32_t result = SUCCESS;
    if ( context->flags != 0 ) {
        for ( const unit_tests_group_t &group : groups ) {
            // &group points into the static table, so it stays valid for the whole sub-test.
            if ( UnitTestsRunSubTest( context, UnitTestsRunGroup, (void *)&group ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                result = 1;
                break;
            }
        }
    }
    // The group is ended only when every run returned 0, and a failure to end it also counts as an
    // error.
    if ( result == SUCCESS && UnitTestsGroupEnd( context, name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        result = 1;
    }
    // A person reading the log sees what ran and what failed.
    if ( context->file != NULL ) {
        LogMString( context->file, &context->report );
    }
    // Errors from the runs or from ending the group already carry a trace, so they return 1
    // without a new kind.
    if ( result != SUCCESS ) {
        return 1;
    }
    // Checks that failed while every run returned 0 show only in all_passed, which becomes error
    // kind ERROR_KIND_UNIT_TESTS_FAILED.
    if ( !context->all_passed ) {
        ERROR_PUSH( ERROR_KIND_UNIT_TESTS_FAILED );
        return 1;
    }
    return SUCCESS;
}
