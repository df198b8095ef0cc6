// The number instructions on hand-assembled code in the base test host:
// wrap-around arithmetic, IEEE fractionals and their NaN comparisons,
// booleans and custom values, "inspect", the random instructions with the
// xorshift128 start words, and "constrain" with ordinary, far, infinite and NaN values.
#include "vm_base_test_host.h"

#include <cmath>
#include <limits>

#include "cs_vm_math.h"

using namespace vm_test;

namespace {

// Exercises the virtual machine's number, fractional, boolean and custom-value instructions, along
// with "inspect", the random instructions and "constrain". Most cases build a fresh Host, make
// operand variables with Int, Float, Custom or Text, and run a short instruction list through
// Execute or ExecuteWithTest. They then read the outcome back through IntOf, FloatOf, CustomOf,
// TextOf, thread.test or the shown text. Some cases call RandomStateNext, VmRandomInteger or
// VmConstrain directly, with a local state or value. The last tests run the same code on two
// hosts, one where the loop runs the instructions itself and one yardstick built with the third
// constructor flag set, and require equal Snapshot results.
const float inf = std::numeric_limits<float>::infinity();
// A quiet NaN, used where every ordered or equality comparison must come out false.
const float nan_value = std::numeric_limits<float>::quiet_NaN();
// The two ends of the int32_t range; in two's complement int_max + 1 lands on int_min and int_min
// - 1 on int_max.
const int32_t int_max = std::numeric_limits<int32_t>::max();
const int32_t int_min = std::numeric_limits<int32_t>::min();

// Adds nothing to VmBaseTest; each case builds its own Host so no variables or shown text carry
// over between cases.
class VmMathTest : public VmBaseTest {};

// =============================================================================
// Numbers
// =============================================================================

struct NumberCase {
    // Streamed with a failed expectation; each text names what must have gone wrong if the check
    // fails.
    const char *fault;
    int32_t opcode;
    // First operand, which also receives the result of the arithmetic instructions.
    int32_t a;
    int32_t b;
    // Expected value of the first operand afterwards, or, for comparisons, the expected test flag.
    int32_t result;
};

TEST_F( VmMathTest, NumberArithmeticWrapsInTwosComplement ) {
    // Worked wraps: 2147483647 + 1 gives -2147483648, and 0 - (-2147483648) cannot be represented,
    // so it wraps back to -2147483648.
    const NumberCase cases[] = {
        { "set number", VM_OP_SET_NUMBER, 3, -9, -9 },
        { "add", VM_OP_ADD_NUMBER, 2, 3, 5 },
        { "add past the largest number did not wrap", VM_OP_ADD_NUMBER, int_max, 1, int_min },
        { "add below the lowest number did not wrap", VM_OP_ADD_NUMBER, int_min, -1, int_max },
        { "subtract", VM_OP_SUBTRACT_NUMBER, 2, 3, -1 },
        { "subtract past the lowest number did not wrap", VM_OP_SUBTRACT_NUMBER, int_min, 1, int_max },
        { "subtract of the lowest number did not wrap", VM_OP_SUBTRACT_NUMBER, 0, int_min, int_min },
    };
    for ( const NumberCase &c : cases ) {
        Host host;
        // The id is kept because the result is read back from this same variable.
        const int32_t a = host.Int( c.a );
        // ASSERT ends the test on a failed run, so later checks never read a variable the
        // instruction did not reach.
        ASSERT_EQ( host.Execute( { c.opcode, a, host.Int( c.b ), INSTR_RETURN } ), SUCCESS ) << c.fault;
        EXPECT_EQ( host.IntOf( a ), c.result ) << c.fault;
        // An empty shown text means the wrap raised no message and did not stop the thread.
        EXPECT_EQ( host.shown, "" ) << c.fault;
    }
}

TEST_F( VmMathTest, IncreaseAndDecreaseWrap ) {
    // These instructions take one operand, so b is unused and left 0.
    const NumberCase cases[] = {
        { "increase", VM_OP_INCREASE_NUMBER, 41, 0, 42 },
        { "increase of the largest number did not wrap", VM_OP_INCREASE_NUMBER, int_max, 0, int_min },
        { "decrease", VM_OP_DECREASE_NUMBER, 0, 0, -1 },
        { "decrease of the lowest number did not wrap", VM_OP_DECREASE_NUMBER, int_min, 0, int_max },
    };
    for ( const NumberCase &c : cases ) {
        Host host;
        const int32_t a = host.Int( c.a );
        // Only one operand word precedes INSTR_RETURN.
        ASSERT_EQ( host.Execute( { c.opcode, a, INSTR_RETURN } ), SUCCESS ) << c.fault;
        EXPECT_EQ( host.IntOf( a ), c.result ) << c.fault;
    }
}

TEST_F( VmMathTest, NumberComparisonsAreSigned ) {
    // -1 > 1 gives 0 only under a signed comparison; read as unsigned, -1 is 0xFFFFFFFF and would
    // exceed 1.
    const NumberCase cases[] = {
        { "equal", VM_OP_IS_EQUAL_TO_NUMBER, 7, 7, 1 },
        { "not equal", VM_OP_IS_EQUAL_TO_NUMBER, 7, -7, 0 },
        { "less: negative below positive", VM_OP_IS_LESS_THAN_NUMBER, -1, 1, 1 },
        { "less: equal is not less", VM_OP_IS_LESS_THAN_NUMBER, 3, 3, 0 },
        { "less or equal", VM_OP_IS_LESS_THAN_OR_EQUAL_TO_NUMBER, 3, 3, 1 },
        { "less or equal: lowest below largest", VM_OP_IS_LESS_THAN_OR_EQUAL_TO_NUMBER, int_min, int_max, 1 },
        { "greater: compared unsigned", VM_OP_IS_GREATER_THAN_NUMBER, -1, 1, 0 },
        { "greater", VM_OP_IS_GREATER_THAN_NUMBER, 2, 1, 1 },
        { "greater or equal", VM_OP_IS_GREATER_THAN_OR_EQUAL_TO_NUMBER, 1, 1, 1 },
        { "greater or equal: smaller", VM_OP_IS_GREATER_THAN_OR_EQUAL_TO_NUMBER, 0, 1, 0 },
    };
    for ( const NumberCase &c : cases ) {
        // Each case runs with the test flag preset to 0 and again to 1, so a comparison that only
        // sets or only clears the flag fails one of the two runs.
        for ( int32_t before : { 0, 1 } ) {
            Host host;
            // ExecuteWithTest presets thread.test to before; the comparison writes its answer
            // there, not into a variable.
            ASSERT_EQ( host.ExecuteWithTest( { c.opcode, host.Int( c.a ), host.Int( c.b ), INSTR_RETURN }, before ),
                       SUCCESS )
                << c.fault;
            EXPECT_EQ( host.thread.test, c.result ) << c.fault;
        }
    }
}

// =============================================================================
// Fractionals
// =============================================================================

struct FractionalCase {
    const char *fault;
    int32_t opcode;
    float a;
    float b;
    // For comparison cases this holds 0 or 1, later cast to the expected test flag.
    float result;
};

TEST_F( VmMathTest, FractionalArithmeticIsSinglePrecisionIeee ) {
    // 3.0e38 + 3.0e38 exceeds the largest float (about 3.4e38) and must give infinity. 16777216 +
    // 1 needs 25 significant bits, so single precision rounds it back to 16777216, while double
    // arithmetic would keep 16777217.
    const FractionalCase cases[] = {
        { "set fractional", VM_OP_SET_FRACTIONAL, 1.0f, -0.5f, -0.5f },
        { "add", VM_OP_ADD_FRACTIONAL, 0.25f, 0.5f, 0.75f },
        { "add overflow is not infinite", VM_OP_ADD_FRACTIONAL, 3.0e38f, 3.0e38f, inf },
        { "subtract", VM_OP_SUBTRACT_FRACTIONAL, 1.0f, 0.25f, 0.75f },
        { "single precision rounding", VM_OP_ADD_FRACTIONAL, 16777216.0f, 1.0f, 16777216.0f },
    };
    for ( const FractionalCase &c : cases ) {
        Host host;
        const int32_t a = host.Float( c.a );
        ASSERT_EQ( host.Execute( { c.opcode, a, host.Float( c.b ), INSTR_RETURN } ), SUCCESS ) << c.fault;
        EXPECT_EQ( host.FloatOf( a ), c.result ) << c.fault;
    }
    // One-operand instructions; b is unused. Infinity plus one stays infinity.
    const FractionalCase unary[] = {
        { "increase", VM_OP_INCREASE_FRACTIONAL, 1.5f, 0, 2.5f },
        { "decrease", VM_OP_DECREASE_FRACTIONAL, 1.5f, 0, 0.5f },
        { "increase of infinity", VM_OP_INCREASE_FRACTIONAL, inf, 0, inf },
    };
    for ( const FractionalCase &c : unary ) {
        Host host;
        const int32_t a = host.Float( c.a );
        ASSERT_EQ( host.Execute( { c.opcode, a, INSTR_RETURN } ), SUCCESS ) << c.fault;
        EXPECT_EQ( host.FloatOf( a ), c.result ) << c.fault;
    }
}

TEST_F( VmMathTest, FractionalComparisonsWithNaNAreFalse ) {
    // IEEE rules apply: any comparison with NaN is false, NaN is not equal to itself, and 0.0 ==
    // -0.0 is true, hence the expected 1 for the two zeroes.
    const FractionalCase cases[] = {
        { "equal", VM_OP_IS_EQUAL_TO_FRACTIONAL, 0.5f, 0.5f, 1 },
        { "NaN equal to itself", VM_OP_IS_EQUAL_TO_FRACTIONAL, nan_value, nan_value, 0 },
        { "less", VM_OP_IS_LESS_THAN_FRACTIONAL, -inf, 0.0f, 1 },
        { "less with NaN", VM_OP_IS_LESS_THAN_FRACTIONAL, nan_value, 1.0f, 0 },
        { "less or equal", VM_OP_IS_LESS_THAN_OR_EQUAL_TO_FRACTIONAL, 1.0f, 1.0f, 1 },
        { "less or equal with NaN", VM_OP_IS_LESS_THAN_OR_EQUAL_TO_FRACTIONAL, 1.0f, nan_value, 0 },
        { "greater", VM_OP_IS_GREATER_THAN_FRACTIONAL, 2.0f, 1.0f, 1 },
        { "greater with NaN", VM_OP_IS_GREATER_THAN_FRACTIONAL, nan_value, 1.0f, 0 },
        { "greater or equal", VM_OP_IS_GREATER_THAN_OR_EQUAL_TO_FRACTIONAL, 1.0f, 1.0f, 1 },
        { "greater or equal with NaN", VM_OP_IS_GREATER_THAN_OR_EQUAL_TO_FRACTIONAL, nan_value, 1.0f, 0 },
        { "zeroes of both signs not equal", VM_OP_IS_EQUAL_TO_FRACTIONAL, 0.0f, -0.0f, 1 },
    };
    for ( const FractionalCase &c : cases ) {
        Host host;
        // Presets the flag to the opposite of the expected answer, e.g. expected 1 gives before 0,
        // so an instruction that leaves the flag untouched fails.
        const int32_t before = 1 - (int32_t)c.result;
        ASSERT_EQ( host.ExecuteWithTest( { c.opcode, host.Float( c.a ), host.Float( c.b ), INSTR_RETURN }, before ),
                   SUCCESS )
            << c.fault;
        // The float result 0 or 1 is cast back to the flag's integer type.
        EXPECT_EQ( host.thread.test, (int32_t)c.result ) << c.fault;
    }
}

// =============================================================================
// Booleans and custom values
// =============================================================================

TEST_F( VmMathTest, BooleansCompareByYesOrNot ) {
    // Each case pairs two boolean words with the expected test flag. The "unknown value" case
    // expects 7 and BOOLEAN_NO to compare equal, so any word other than BOOLEAN_YES counts as no.
    const struct {
        const char *fault;
        uint32_t a;
        uint32_t b;
        int32_t test;
    } cases[] = {
        { "both yes", BOOLEAN_YES, BOOLEAN_YES, 1 },
        { "both no", BOOLEAN_NO, BOOLEAN_NO, 1 },
        { "yes and no", BOOLEAN_YES, BOOLEAN_NO, 0 },
        { "an unknown value did not count as no", 7, BOOLEAN_NO, 1 },
        { "zero did not count as no", 0, BOOLEAN_YES, 0 },
    };
    for ( const auto &c : cases ) {
        Host host;
        // Custom(type, word) makes a custom variable of that type holding one data word.
        ASSERT_EQ( host.Execute( { VM_OP_IS_EQUAL_TO_BOOLEAN, host.Custom( VARIABLE_TYPE_BOOLEAN, c.a ),
                                   host.Custom( VARIABLE_TYPE_BOOLEAN, c.b ), INSTR_RETURN } ),
                   SUCCESS )
            << c.fault;
        EXPECT_EQ( host.thread.test, c.test ) << c.fault;
    }
}

TEST_F( VmMathTest, CustomValuesCompareTypeLengthAndBothWords ) {
    // Operand a is fixed as type 7002 with upper word 3 and lower word 9. Each unequal case
    // changes exactly one of type, upper or lower word, so an equal result shows that part was
    // skipped.
    const struct {
        const char *fault;
        int32_t type_b;
        uint32_t high_b;
        uint32_t low_b;
        int32_t test;
    } cases[] = {
        { "identical", 7002, 3, 9, 1 },
        { "type ignored", 7001, 3, 9, 0 },
        { "upper word ignored", 7002, 2, 9, 0 },
        { "lower word ignored", 7002, 3, 8, 0 },
    };
    for ( const auto &c : cases ) {
        Host host;
        // The three-argument Custom takes type, upper word and lower word, matching words[1] and
        // words[0] in the "set value" test.
        ASSERT_EQ( host.Execute( { VM_OP_IS_EQUAL_TO_CUSTOM, host.Custom( 7002, 3, 9 ),
                                   host.Custom( c.type_b, c.high_b, c.low_b ), INSTR_RETURN } ),
                   SUCCESS )
            << c.fault;
        EXPECT_EQ( host.thread.test, c.test ) << c.fault;
    }
}

TEST_F( VmMathTest, SetValueCopiesTheWholeCustomValue ) {
    Host host;
    // The destination starts with a different type and words, so each field checked below proves
    // it was overwritten.
    const int32_t a = host.Custom( 7000, 1, 0 );
    ASSERT_EQ( host.Execute( { VM_OP_SET_VALUE, a, host.Custom( 8123, 0xABCD, 0x1234 ), INSTR_RETURN } ), SUCCESS );
    const MCustomVariable value = host.CustomOf( a );
    EXPECT_EQ( value.type, 8123 );
    // Eight bytes, the two 32-bit data words.
    EXPECT_EQ( value.data_length, 8 );
    EXPECT_EQ( value.data.words[ 1 ], 0xABCDu );
    EXPECT_EQ( value.data.words[ 0 ], 0x1234u );
}

// The cases pin the ranges: 0 is unspecified, 1 to 5 built-in, 6 unknown, 7000 to 7999 instruction
// set, 8000 to 9999 parser, and anything else, including 7 and negatives, an unknown range. Only
// the custom ranges report the length.
TEST_F( VmMathTest, InspectDescribesTheTypeIdRange ) {
    const struct {
        int32_t type_id;
        const char *text;
    } cases[] = {
        { 0, "unspecified ( unexpected )" },
        { 1, "built-in 1 ( unexpected )" },
        { 5, "built-in 5 ( unexpected )" },
        { 6, "unknown ( unexpected )" },
        { 7000, "custom [ instruction set ] 7000, length = 8" },
        { 7999, "custom [ instruction set ] 7999, length = 8" },
        { 8000, "custom [ parser ] 8000, length = 8" },
        { 9999, "custom [ parser ] 9999, length = 8" },
        { 10000, "unknown range for type id 10000 ( unexpected )" },
        { 7, "unknown range for type id 7 ( unexpected )" },
        { -3, "unknown range for type id -3 ( unexpected )" },
    };
    for ( const auto &c : cases ) {
        Host host;
        // The text starts non-empty, so the exact comparison below shows inspect replaces it
        // rather than appending.
        const int32_t text = host.Text( "previous text" );
        ASSERT_EQ( host.Execute( { VM_OP_INSPECT, text, host.Custom( c.type_id, 1 ), INSTR_RETURN } ), SUCCESS );
        // These cases carry no fault text, so the type id is streamed instead.
        EXPECT_EQ( host.TextOf( text ), c.text ) << "type id " << c.type_id;
    }
}

// =============================================================================
// Random numbers
// =============================================================================

TEST_F( VmMathTest, RandomIntegerFromTheXorshiftStartWords ) {
    Host host;
    // Starts at -1 so an untouched variable cannot pass the check.
    const int32_t a = host.Int( -1 );
    ASSERT_EQ( host.Execute( { VM_OP_RANDOM_INTEGER, a, host.Int( 10 ), INSTR_RETURN } ), SUCCESS );
    EXPECT_EQ( host.IntOf( a ), 6 ) << "first draw from the xorshift128 start words";
    // Replays one generator step from the start words; the host's whole state must match, showing
    // exactly one draw was taken.
    uint32_t state[ 4 ] = { RANDOM_SEED_X, RANDOM_SEED_Y, RANDOM_SEED_Z, RANDOM_SEED_W };
    RandomStateNext( state );
    EXPECT_EQ( memcmp( state, host.random_state, sizeof( state ) ), 0 ) << "the generator did not advance once";
}

TEST_F( VmMathTest, RandomIntegerWithAMaximumOfOneOrLessGivesZeroWithoutADraw ) {
    // Maximums of 1 or less, down to int_min, must write 0 and take no draw.
    for ( int32_t maximum : { 1, 0, -1, -10, int_min } ) {
        Host host;
        const int32_t a = host.Int( 99 );
        ASSERT_EQ( host.Execute( { VM_OP_RANDOM_INTEGER, a, host.Int( maximum ), INSTR_RETURN } ), SUCCESS );
        EXPECT_EQ( host.IntOf( a ), 0 ) << "maximum " << maximum;
        // Only the first state word is compared against its start value.
        EXPECT_EQ( host.random_state[ 0 ], RANDOM_SEED_X ) << "maximum " << maximum << " advanced the generator";
    }
}

TEST_F( VmMathTest, RandomIntegerStaysBelowItsMaximum ) {
    // Calls VmRandomInteger directly with a local state, bypassing the host.
    uint32_t state[ 4 ] = { RANDOM_SEED_X, RANDOM_SEED_Y, RANDOM_SEED_Z, RANDOM_SEED_W };
    bool seen[ 2 ] = {};
    // Two hundred rounds, each drawing once below 2 and once below int_max.
    for ( int32_t i = 0; i < 200; i++ ) {
        const int32_t value = VmRandomInteger( state, 2 );
        ASSERT_TRUE( value == 0 || value == 1 );
        // Safe to index here because the assertion above has already stopped any value outside 0
        // and 1.
        seen[ value ] = true;
        const int32_t large = VmRandomInteger( state, int_max );
        ASSERT_GE( large, 0 );
        ASSERT_LT( large, int_max );
    }
    // With a maximum of 2, both 0 and 1 must turn up, so the draw is not stuck on one value.
    EXPECT_TRUE( seen[ 0 ] && seen[ 1 ] );
}

TEST_F( VmMathTest, RandomFractionalScalesOneDraw ) {
    const struct {
        const char *fault;
        float maximum;
        bool zero;
    } cases[] = {
        { "ordinary maximum", 10.0f, false },
        { "negative maximum did not give 0", -10.0f, true },
        { "NaN maximum did not give 0", nan_value, true },
        { "zero maximum", 0.0f, true },
    };
    for ( const auto &c : cases ) {
        Host host;
        const int32_t a = host.Float( -1.0f );
        ASSERT_EQ( host.Execute( { VM_OP_RANDOM_FRACTIONAL, a, host.Float( c.maximum ), INSTR_RETURN } ), SUCCESS );
        uint32_t state[ 4 ] = { RANDOM_SEED_X, RANDOM_SEED_Y, RANDOM_SEED_Z, RANDOM_SEED_W };
        const uint32_t output = RandomStateNext( state );
        EXPECT_EQ( memcmp( state, host.random_state, sizeof( state ) ), 0 ) << c.fault << ": not exactly one draw";
        // The draw is scaled in double and rounded to float. For example, output 2147483648 with
        // maximum 10 gives 0.5 x 10 = 5.0.
        const float expected = c.zero ? 0.0f : (float)( (double)output / 4294967296.0 * (double)c.maximum );
        EXPECT_EQ( host.FloatOf( a ), expected ) << c.fault;
        // Also holds for every zero case, since the expected value is never negative.
        EXPECT_GE( host.FloatOf( a ), 0.0f ) << c.fault;
    }
}

// =============================================================================
// Constrain
// =============================================================================

struct ConstrainCase {
    const char *fault;
    // The value is moved into [lo, hi] by whole periods of hi - lo.
    float value;
    float lo;
    float hi;
    float result;
};

TEST_F( VmMathTest, ConstrainWrapsByWholePeriods ) {
    // With period 360: 370 - 360 = 10, -30 + 360 = 330, 1090 - 3 x 360 = 10 and -1070 + 3 x 360 =
    // 10. With range [-180, 180], -200 + 360 = 160. The cases at 0 and 360 keep both bounds
    // unchanged.
    const ConstrainCase cases[] = {
        { "one period above", 370.0f, 0.0f, 360.0f, 10.0f },
        { "one period below", -30.0f, 0.0f, 360.0f, 330.0f },
        { "the upper bound moved", 360.0f, 0.0f, 360.0f, 360.0f },
        { "the lower bound moved", 0.0f, 0.0f, 360.0f, 0.0f },
        { "inside", 123.5f, 0.0f, 360.0f, 123.5f },
        { "several periods above", 1090.0f, 0.0f, 360.0f, 10.0f },
        { "several periods below", -1070.0f, 0.0f, 360.0f, 10.0f },
        { "negative range", -200.0f, -180.0f, 180.0f, 160.0f },
        { "lo itself", -180.0f, -180.0f, 180.0f, -180.0f },
    };
    for ( const ConstrainCase &c : cases ) {
        Host host;
        const int32_t v = host.Float( c.value );
        ASSERT_EQ( host.Execute( { VM_OP_CONSTRAIN, v, host.Float( c.lo ), host.Float( c.hi ), INSTR_RETURN } ),
                   SUCCESS )
            << c.fault;
        EXPECT_EQ( host.FloatOf( v ), c.result ) << c.fault;
        // Valid ranges show no message.
        EXPECT_EQ( host.shown, "" ) << c.fault;
    }
}

TEST_F( VmMathTest, ConstrainNeverLoopsOnHugeOrInfiniteValues ) {
    // Exact results: a far value keeps its exact remainder. 3.0e38f is
    // M x 2^104 and leaves 152 modulo 360 (-152 below zero, one period up
    // 208); 1.0e9f is a whole number; 7.5e20f and 5 - 1 are whole multiples of
    // the period 2^-23 of [1, 1.0000001f]; 360 x 10^6 + 90 rounds to the float
    // 360000096, which leaves 96.
    const ConstrainCase cases[] = {
        { "huge value", 3.0e38f, 0.0f, 360.0f, 152.0f },
        { "huge negative value", -3.0e38f, 0.0f, 360.0f, 208.0f },
        { "value where a period step is lost in rounding", 1.0e9f, 0.0f, 1.0f, 0.0f },
        { "tiny period", 5.0f, 1.0f, 1.0000001f, 1.0f },
        { "tiny period far away", -7.5e20f, 1.0f, 1.0000001f, 1.0f },
        { "a million periods and a quarter turn", 360.0f * 1000000.0f + 90.0f, 0.0f, 360.0f, 96.0f },
    };
    for ( const ConstrainCase &c : cases ) {
        float value = c.value;
        // VmConstrain changes the value in place and returns true for each of these valid ranges.
        ASSERT_TRUE( VmConstrain( &value, c.lo, c.hi ) ) << c.fault;
        EXPECT_EQ( value, c.result ) << c.fault;
    }
}

TEST_F( VmMathTest, ConstrainOfNonFiniteValuesAndRanges ) {
    // An infinite value stays as it is. With an infinite period, a value below lo is clamped to lo
    // and a value inside stays put. The period 3.0e38 - (-3.0e38) overflows to infinity, so 3.4e38
    // is clamped to hi.
    const ConstrainCase cases[] = {
        { "infinite value changed", inf, 0.0f, 360.0f, inf },
        { "negative infinite value changed", -inf, 0.0f, 360.0f, -inf },
        { "value below an infinite period not clamped", -1.0f, 0.0f, inf, 0.0f },
        { "value inside an infinite period moved", 5.0f, -inf, inf, 5.0f },
        { "value above a period too large for a float not clamped", 3.4e38f, -3.0e38f, 3.0e38f, 3.0e38f },
    };
    for ( const ConstrainCase &c : cases ) {
        float value = c.value;
        ASSERT_TRUE( VmConstrain( &value, c.lo, c.hi ) ) << c.fault;
        EXPECT_EQ( value, c.result ) << c.fault;
    }
    // NaN never equals itself, so EXPECT_EQ cannot check it and std::isnan is used instead.
    float value = nan_value;
    ASSERT_TRUE( VmConstrain( &value, 0.0f, 360.0f ) );
    EXPECT_TRUE( std::isnan( value ) ) << "a NaN value must be left as it is";
}

TEST_F( VmMathTest, ConstrainRefusesEmptyReversedAndNaNRanges ) {
    // lo == hi, lo > hi, a NaN bound, and inf - inf, which gives a NaN period, are all refused.
    const ConstrainCase cases[] = {
        { "empty range", 5.0f, 10.0f, 10.0f, 5.0f },
        { "reversed range", 5.0f, 10.0f, 0.0f, 5.0f },
        { "NaN lower bound", 5.0f, nan_value, 10.0f, 5.0f },
        { "NaN upper bound", 5.0f, 0.0f, nan_value, 5.0f },
        { "both bounds infinite the same way", 5.0f, inf, inf, 5.0f },
    };
    for ( const ConstrainCase &c : cases ) {
        Host host;
        const int32_t v = host.Float( c.value );
        ASSERT_EQ( host.Execute( { VM_OP_CONSTRAIN, v, host.Float( c.lo ), host.Float( c.hi ), INSTR_RETURN } ),
                   SUCCESS )
            << c.fault;
        // A refused range leaves the value untouched.
        EXPECT_EQ( host.FloatOf( v ), c.result ) << c.fault << ": the value changed";
        // Execute still returns SUCCESS; the refusal shows up as a shown message and a stopped
        // thread instead.
        EXPECT_EQ( host.shown, Stopped( "constrain", "invalid range" ) ) << c.fault;
        EXPECT_EQ( host.thread.state, THREAD_STOPPED ) << c.fault;
    }
}

// =============================================================================
// The loop's own instructions against their handlers
// =============================================================================

struct RunCase {
    // Named in every failure message, together with the operand kind and padding.
    const char *name;
    int32_t opcode;
    // Turned into variables of each operand kind by StartOnOperands, first operand first.
    std::vector<Value> operands;
    Value result;     // of the first operand afterwards (when test is -1)
    int32_t test;     // the comparison's result, or -1
};

// Short names for the boolean words used in the table below.
const uint32_t yes = BOOLEAN_YES;
const uint32_t no = BOOLEAN_NO;

// Every number instruction the loop runs itself, with values worked out by
// hand; each runs on operands of every kind, once by the loop and once by
// its handler, and the two must leave everything the same.
const RunCase run_cases[] = {
    { "set number", VM_OP_SET_NUMBER, { NumberValue( 3 ), NumberValue( -9 ) }, NumberValue( -9 ), -1 },
    { "set fractional", VM_OP_SET_FRACTIONAL, { FractionalValue( 1.0f ), FractionalValue( -0.5f ) },
      FractionalValue( -0.5f ), -1 },
    { "set value", VM_OP_SET_VALUE, { CustomValue( 7000, 1 ), CustomValue( 8123, 0xABCD, 0x1234 ) },
      CustomValue( 8123, 0xABCD, 0x1234 ), -1 },
    { "increase number wraps", VM_OP_INCREASE_NUMBER, { NumberValue( int_max ) }, NumberValue( int_min ), -1 },
    { "decrease number", VM_OP_DECREASE_NUMBER, { NumberValue( 0 ) }, NumberValue( -1 ), -1 },
    { "increase fractional", VM_OP_INCREASE_FRACTIONAL, { FractionalValue( 1.5f ) }, FractionalValue( 2.5f ), -1 },
    { "decrease fractional", VM_OP_DECREASE_FRACTIONAL, { FractionalValue( 1.5f ) }, FractionalValue( 0.5f ), -1 },
    { "add number wraps", VM_OP_ADD_NUMBER, { NumberValue( int_max ), NumberValue( 1 ) }, NumberValue( int_min ), -1 },
    { "subtract number", VM_OP_SUBTRACT_NUMBER, { NumberValue( 2 ), NumberValue( 3 ) }, NumberValue( -1 ), -1 },
    { "add fractional", VM_OP_ADD_FRACTIONAL, { FractionalValue( 0.25f ), FractionalValue( 0.5f ) },
      FractionalValue( 0.75f ), -1 },
    { "subtract fractional", VM_OP_SUBTRACT_FRACTIONAL, { FractionalValue( 1.0f ), FractionalValue( 0.25f ) },
      FractionalValue( 0.75f ), -1 },
    { "booleans: an unknown value is no", VM_OP_IS_EQUAL_TO_BOOLEAN,
      { CustomValue( VARIABLE_TYPE_BOOLEAN, 7 ), CustomValue( VARIABLE_TYPE_BOOLEAN, no ) }, {}, 1 },
    { "booleans: yes and no", VM_OP_IS_EQUAL_TO_BOOLEAN,
      { CustomValue( VARIABLE_TYPE_BOOLEAN, yes ), CustomValue( VARIABLE_TYPE_BOOLEAN, no ) }, {}, 0 },
    { "equal numbers", VM_OP_IS_EQUAL_TO_NUMBER, { NumberValue( 7 ), NumberValue( 7 ) }, {}, 1 },
    { "less: signed", VM_OP_IS_LESS_THAN_NUMBER, { NumberValue( -1 ), NumberValue( 1 ) }, {}, 1 },
    { "less or equal", VM_OP_IS_LESS_THAN_OR_EQUAL_TO_NUMBER, { NumberValue( 4 ), NumberValue( 3 ) }, {}, 0 },
    { "greater: signed", VM_OP_IS_GREATER_THAN_NUMBER, { NumberValue( -1 ), NumberValue( 1 ) }, {}, 0 },
    { "greater or equal", VM_OP_IS_GREATER_THAN_OR_EQUAL_TO_NUMBER, { NumberValue( 1 ), NumberValue( 1 ) }, {}, 1 },
    { "equal fractionals: NaN", VM_OP_IS_EQUAL_TO_FRACTIONAL, { FractionalValue( nan_value ), FractionalValue( nan_value ) },
      {}, 0 },
    { "less fractional", VM_OP_IS_LESS_THAN_FRACTIONAL, { FractionalValue( -inf ), FractionalValue( 0.0f ) }, {}, 1 },
    { "less or equal fractional", VM_OP_IS_LESS_THAN_OR_EQUAL_TO_FRACTIONAL,
      { FractionalValue( 1.0f ), FractionalValue( 1.0f ) }, {}, 1 },
    { "greater fractional: NaN", VM_OP_IS_GREATER_THAN_FRACTIONAL, { FractionalValue( nan_value ), FractionalValue( 1.0f ) },
      {}, 0 },
    { "greater or equal fractional", VM_OP_IS_GREATER_THAN_OR_EQUAL_TO_FRACTIONAL,
      { FractionalValue( 2.0f ), FractionalValue( 1.0f ) }, {}, 1 },
    { "equal customs: the lower word differs", VM_OP_IS_EQUAL_TO_CUSTOM,
      { CustomValue( 7002, 3, 9 ), CustomValue( 7002, 3, 8 ) }, {}, 0 },
    { "equal customs", VM_OP_IS_EQUAL_TO_CUSTOM, { CustomValue( 7002, 3, 9 ), CustomValue( 7002, 3, 9 ) }, {}, 1 },
};

TEST_F( VmMathTest, NumberInstructionsRunByTheLoopMatchTheirHandlers ) {
    {
        // Sanity check on the setup: the default host must run "add number" inside the loop, and
        // the yardstick must not, or the comparison below would test nothing.
        Host ours;
        Host yardstick( false, false, true );
        ASSERT_NE( ours.table.run_kinds[ VM_OP_ADD_NUMBER ], 0 ) << "the loop does not run \"add number\" itself";
        ASSERT_EQ( yardstick.table.run_kinds[ VM_OP_ADD_NUMBER ], 0 ) << "the yardstick does not call the handler";
    }
    for ( const RunCase &c : run_cases ) {
        for ( OperandKind kind : every_operand_kind ) {
            // Object-kind operands need a host built with an object space.
            const bool object = kind == OperandKind::object;
            // The comparison must overwrite the test flag whatever it was.
            for ( int32_t variant = 0; variant < 4; variant++ ) {
                // Bit 0 of the variant picks the preset test flag, and bit 1 whether the code is
                // padded.
                const int32_t before = variant & 1;
                const bool padded = ( variant & 2 ) != 0;
                // Non-comparisons do not produce the flag, so only the preset-0 variants run for
                // them.
                if ( c.test < 0 && before == 1 ) {
                    continue;
                }
                Host ours( object );
                Host yardstick( object, false, true );
                // The returned words are the operand ids; words[0] names the variable the result
                // is read from.
                const std::vector<int32_t> words = StartOnOperands( ours, kind, c.opcode, c.operands );
                StartOnOperands( yardstick, kind, c.opcode, c.operands );
                // Both hosts are padded the same way so their snapshots stay comparable.
                if ( padded ) {
                    PadCode( ours );
                    PadCode( yardstick );
                }
                ours.thread.test = yardstick.thread.test = before;
                // The first run must stop at the yield, leaving the thread in
                // THREAD_RUNNING_AFTER_WAIT with the instruction's effects visible.
                ASSERT_EQ( RunFor( ours, kind ), SUCCESS ) << c.name;
                ASSERT_EQ( RunFor( yardstick, kind ), SUCCESS ) << c.name;
                const std::string where = std::string( c.name ) + ", " + OperandKindName( kind ) + " operands" +
                                          ( padded ? ", padded" : "" );
                EXPECT_EQ( ours.thread.state, THREAD_RUNNING_AFTER_WAIT ) << where << ": did not reach the yield";
                if ( c.test >= 0 ) {
                    EXPECT_EQ( ours.thread.test, c.test ) << where;
                } else {
                    EXPECT_TRUE( Holds( OperandVariable( ours, words[ 0 ] ), c.result ) ) << where;
                }
                // The snapshots compare the full run state, so any side effect the loop takes
                // differently from the handler shows up here.
                EXPECT_EQ( ours.Snapshot(), yardstick.Snapshot() ) << where << ": the loop and the handler differ";
                // A second run carries both hosts past the yield to the return, where they must
                // still agree.
                ASSERT_EQ( RunFor( ours, kind ), SUCCESS ) << where;
                ASSERT_EQ( RunFor( yardstick, kind ), SUCCESS ) << where;
                EXPECT_EQ( ours.thread.state, THREAD_STOPPED ) << where;
                EXPECT_EQ( ours.Snapshot(), yardstick.Snapshot() ) << where << ": after the end";
            }
        }
    }
}

// A sum over a counting loop (s = s + i; increase i; i < n; if true go back),
// where the loop runs the step after the addition on the variable the
// addition found: the same as the handlers, with the budget ending after
// each of the loop's instructions in turn (a few "nop" first move the end),
// and with the step on the number added, on another one, or on the sum of a
// number added to itself.
TEST_F( VmMathTest, ASumLoopRunByTheLoopMatchesItsHandlersWhereverTheBudgetEnds ) {
    // The sum and the counter are globals, which outlive the thread the
    // budget stops; the bound is a local.
    const int32_t n = ADDR_IN_STACK | 2;
    // Each host must hand out ids 0 and 1 to its first two globals; the asserts below check this
    // before the code uses them.
    const int32_t s = 0;  // the first two globals of a new host
    const int32_t i = 1;
    const struct {
        const char *name;
        int32_t added;    // the addition's second operand
        // In the last two loops i is never increased, so i < n stays true and only the budget can
        // end the loop.
        int32_t stepped;  // the step's operand
    } loops[] = {
        { "s = s + i, increase i", i, i },
        { "s = s + i, increase s", i, s },
        { "s = s + s, increase s", s, s },
    };
    for ( const auto &loop : loops ) {
        for ( int32_t nops = 0; nops < 4; nops++ ) {
            RunState states[ 2 ];
            for ( int32_t side = 0; side < 2; side++ ) {
                // Side 0 runs instructions in the loop and side 1 is the yardstick that calls the
                // handlers.
                Host host( false, false, side == 1 );
                // s starts at 1 and i at 0.
                ASSERT_EQ( s, host.Int( 1 ) );
                ASSERT_EQ( i, host.Int( 0 ) );
                // Each leading nop shifts every later instruction by one word, moving which
                // instruction the budget ends on.
                std::vector<int32_t> words( (size_t)nops, VM_OP_NOP );
                // The addition comes after two words of alloc and three of createi.
                const int32_t loop_start = nops + 5;
                // The jump operand is relative: loop_start - (nops + 13) is 5 - 13 = -8 for every
                // count of nops.
                const std::vector<int32_t> body = {
                    VM_OP_ALLOC, 1,                              // nops + 0
                    VM_OP_CREATEI, n, 5000,                      // nops + 2
                    VM_OP_ADD_NUMBER, s, loop.added,             // nops + 5: loop
                    VM_OP_INCREASE_NUMBER, loop.stepped,         // nops + 8
                    VM_OP_IS_LESS_THAN_NUMBER, i, n,             // nops + 10
                    VM_OP_IF_TRUE_GO_TO_LABEL, loop_start - ( nops + 13 ),  // nops + 13
                    VM_OP_YIELD,
                    INSTR_RETURN,
                };
                words.insert( words.end(), body.begin(), body.end() );
                host.Start( host.Script( words ) );
                ASSERT_EQ( host.Run(), SUCCESS );
                // rfind from position 0 returning 0 means the shown text begins with the too-long
                // message.
                EXPECT_EQ( 0u, host.shown.rfind( "The spell was running for too long, it failed.\n", 0 ) )
                    << loop.name << ", " << nops << " nops: " << host.shown;
                EXPECT_EQ( THREAD_STOPPED, host.thread.state );
                states[ side ] = host.Snapshot();
            }
            // The whole snapshot, globals included, must agree between the loop and the handlers.
            EXPECT_EQ( states[ 0 ], states[ 1 ] ) << loop.name << ", " << nops << " nops: the loop and the handlers differ";
        }
    }
}

// Operands that name no variable of the instruction's type: the loop must
// leave them to the handler, which calls the spell damaged.
TEST_F( VmMathTest, DamagedOperandsOfTheLoopsInstructionsReachTheHandler ) {
    // object_space chooses whether the host gets an object space; operand builds the damaged
    // operand word in that host.
    struct Damage {
        const char *name;
        bool object_space;
        int32_t ( *operand )( Host &host );
    };
    // Each entry is one way an operand can fail to name a usable variable: outside the stack
    // frame, past the variable or object lists, carrying bit 31 on a valid id, of the wrong type,
    // after its count is dropped, or in an object space the host lacks.
    const Damage damages[] = {
        { "a stack slot outside the frame", false, []( Host & ) { return ADDR_IN_STACK | 40; } },
        { "an id past the variable list", false, []( Host & ) { return 5000; } },
        { "an id with a stray bit", false, []( Host &h ) { return (int32_t)0x80000000u | h.Int( 1 ); } },
        { "a variable of another type", false, []( Host &h ) { return h.Text( "x" ); } },
        { "a freed variable", false,
          []( Host &h ) {
              const int32_t id = h.Int( 5 );
              VarManagerDecreaseCount( &h.common, id );
              return id;
          } },
        { "an object-space variable without an object space", false,
          []( Host & ) { return ADDR_OBJECT_SPACE | 0; } },
        { "an object-space id past the object's list", true, []( Host & ) { return ADDR_OBJECT_SPACE | 3; } },
    };
    for ( const RunCase &c : run_cases ) {
        for ( const Damage &d : damages ) {
            // Each operand position is damaged in turn, with the others left sound.
            for ( size_t position = 0; position < c.operands.size(); position++ ) {
                RunState states[ 2 ];
                for ( int32_t side = 0; side < 2; side++ ) {
                    Host host( d.object_space, false, side == 1 );
                    // The sound operands first, so that none takes the place
                    // of a freed variable.
                    std::vector<int32_t> words = { c.opcode };
                    for ( size_t j = 0; j < c.operands.size(); j++ ) {
                        // A 0 stands in at the damaged position until the damaged word replaces it
                        // below.
                        words.push_back( j == position ? 0 : MakeVariable( &host.common, c.operands[ j ] ) );
                    }
                    // Offset by one because words[0] is the opcode.
                    words[ 1 + position ] = d.operand( host );
                    words.push_back( INSTR_RETURN );
                    host.Start( host.Script( words ) );
                    PadCode( host );
                    ASSERT_EQ( host.Run(), SUCCESS );
                    // Every damage must end the spell with exactly this message, whichever side
                    // runs the instruction.
                    EXPECT_EQ( host.shown, "The spell is damaged, it failed.\n" )
                        << c.name << ", operand " << position + 1 << ": " << d.name;
                    states[ side ] = host.Snapshot();
                }
                // Both sides must also leave the same state behind after the failure.
                EXPECT_EQ( states[ 0 ], states[ 1 ] ) << c.name << ", operand " << position + 1 << ": " << d.name;
            }
        }
    }
}

}  // namespace
