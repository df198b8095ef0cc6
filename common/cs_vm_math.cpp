/*
 * Carries out the number, fractional and custom-value instructions of the base table: assigning,
 * counting, adding, comparing, random numbers, inspect and constrain. Each handler looks up its
 * operand variables by index and required variant type through VmOperandVariant, and stops the
 * thread through VmThreadDamaged before moving ip when any lookup fails. On success it writes into
 * operand 1 (or into context->test for comparisons) and moves ip past the opcode and one word per
 * operand. The pure rules (VmRandomInteger, VmRandomFractional, VmConstrain, VmInspectCustom) take
 * no thread context, and the random handlers advance the generator state held in
 * env->random_state.
 */
#include "cs_vm_math.h"

#include <cmath>

#include "cs_error.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_vm_type.h"
#include "cs_uuid.h"
#include "cs_vm_flow.h"

static const error_module_t error_module[] = { "common\\cs_vm_math.cpp" };

// The operands of a one- or two-parameter instruction, of one variant type;
// false when the code names no such variable (damaged code).
static inline bool VmOperand1( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t type,
                               MVariant **a ) {
    *a = VmOperandVariant( context, env, 1, type );
    return *a != NULL;
}

static inline bool VmOperands2( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t type,
                                MVariant **a, MVariant **b ) {
    // Both operands must have the same variant type; inspect needs a text and a custom value, so
    // it calls VmOperandPair directly.
    return VmOperandPair( context, env, type, type, a, b );
}

// Two's complement wrap without signed overflow.
static inline int32_t VmWrapAdd( int32_t a, int32_t b ) {
    // Adding as unsigned makes overflow wrap instead of being undefined: 2147483647 + 1 gives
    // -2147483648.
    return (int32_t)( (uint32_t)a + (uint32_t)b );
}

static inline int32_t VmWrapSubtract( int32_t a, int32_t b ) {
    return (int32_t)( (uint32_t)a - (uint32_t)b );
}

// --- Set -------------------------------------------------------------------------

int32_t vmSetNumber( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a, *b;
    if ( !VmOperands2( context, env, MTYPE_INT32, &a, &b ) ) {
        return VmThreadDamaged( context, env );
    }
    // Operand 1 is the destination and operand 2 the source; both were checked to be int32
    // variables, so the copy never mixes union members.
    a->value.as_int32 = b->value.as_int32;
    // The opcode and two operand words make 3. ip moves only after both lookups succeed, so
    // damaged code leaves ip on the instruction.
    context->ip += 3;
    return SUCCESS;
}

int32_t vmSetFractional( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a, *b;
    if ( !VmOperands2( context, env, MTYPE_FLOAT, &a, &b ) ) {
        return VmThreadDamaged( context, env );
    }
    a->value.as_float = b->value.as_float;
    context->ip += 3;
    return SUCCESS;
}

int32_t vmSetValue( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a, *b;
    if ( !VmOperands2( context, env, MTYPE_CUSTOM_VARIABLE, &a, &b ) ) {
        return VmThreadDamaged( context, env );
    }
    // Type id, data length and data: the value owns no memory.
    a->value.as_custom = b->value.as_custom;
    context->ip += 3;
    return SUCCESS;
}

// --- Counting and adding -------------------------------------------------------------

int32_t vmIncreaseNumber( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a;
    if ( !VmOperand1( context, env, MTYPE_INT32, &a ) ) {
        return VmThreadDamaged( context, env );
    }
    // Wraps like addition: -2147483648 only comes from 2147483647 + 1.
    a->value.as_int32 = VmWrapAdd( a->value.as_int32, 1 );
    context->ip += 2;
    return SUCCESS;
}

int32_t vmIncreaseFractional( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a;
    if ( !VmOperand1( context, env, MTYPE_FLOAT, &a ) ) {
        return VmThreadDamaged( context, env );
    }
    // Single precision rounds small steps away: 16777216.0f + 1.0f stays 16777216.0f.
    a->value.as_float = a->value.as_float + 1.0f;
    context->ip += 2;
    return SUCCESS;
}

int32_t vmDecreaseNumber( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a;
    if ( !VmOperand1( context, env, MTYPE_INT32, &a ) ) {
        return VmThreadDamaged( context, env );
    }
    a->value.as_int32 = VmWrapSubtract( a->value.as_int32, 1 );
    context->ip += 2;
    return SUCCESS;
}

int32_t vmDecreaseFractional( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a;
    if ( !VmOperand1( context, env, MTYPE_FLOAT, &a ) ) {
        return VmThreadDamaged( context, env );
    }
    a->value.as_float = a->value.as_float - 1.0f;
    context->ip += 2;
    return SUCCESS;
}

int32_t vmAddNumber( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a, *b;
    if ( !VmOperands2( context, env, MTYPE_INT32, &a, &b ) ) {
        return VmThreadDamaged( context, env );
    }
    a->value.as_int32 = VmWrapAdd( a->value.as_int32, b->value.as_int32 );
    context->ip += 3;
    return SUCCESS;
}

int32_t vmAddFractional( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a, *b;
    if ( !VmOperands2( context, env, MTYPE_FLOAT, &a, &b ) ) {
        return VmThreadDamaged( context, env );
    }
    a->value.as_float = a->value.as_float + b->value.as_float;
    context->ip += 3;
    return SUCCESS;
}

int32_t vmSubtractNumber( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a, *b;
    if ( !VmOperands2( context, env, MTYPE_INT32, &a, &b ) ) {
        return VmThreadDamaged( context, env );
    }
    a->value.as_int32 = VmWrapSubtract( a->value.as_int32, b->value.as_int32 );
    context->ip += 3;
    return SUCCESS;
}

int32_t vmSubtractFractional( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a, *b;
    if ( !VmOperands2( context, env, MTYPE_FLOAT, &a, &b ) ) {
        return VmThreadDamaged( context, env );
    }
    a->value.as_float = a->value.as_float - b->value.as_float;
    context->ip += 3;
    return SUCCESS;
}

// --- Comparisons ---------------------------------------------------------------------

// Any value other than "yes" counts as no.
static inline bool VmBooleanIsYes( const MCustomVariable *custom ) {
    // Only the yes value counts, so two different values that are both not yes compare as equal.
    return CustomValueToInt32( MCustomVariableGetValue( custom ) ) == BOOLEAN_YES;
}

int32_t vmIsEqualToBoolean( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a, *b;
    if ( !VmOperands2( context, env, MTYPE_CUSTOM_VARIABLE, &a, &b ) ) {
        return VmThreadDamaged( context, env );
    }
    // Compares truth, not raw values: yes against yes gives 1, and yes against any other value
    // gives 0.
    context->test = VmBooleanIsYes( &a->value.as_custom ) == VmBooleanIsYes( &b->value.as_custom ) ? 1 : 0;
    context->ip += 3;
    return SUCCESS;
}

// The number comparisons differ only in their operator.
#define VM_COMPARE_HANDLER( function, variant_type, member, op )                              \
    int32_t function( vm_thread_context_base_t *context, vmh_specific_context *env ) {         \
        MVariant *a, *b;                                                                       \
        if ( !VmOperands2( context, env, variant_type, &a, &b ) ) {                            \
            return VmThreadDamaged( context, env );                                            \
        }                                                                                      \
        context->test = ( a->value.member op b->value.member ) ? 1 : 0;                        \
        context->ip += 3;                                                                      \
        return SUCCESS;                                                                        \
    }

// Signed comparisons, so -1 < 0 sets test to 1.
VM_COMPARE_HANDLER( vmIsEqualToNumber, MTYPE_INT32, as_int32, == )
VM_COMPARE_HANDLER( vmIsLessThanNumber, MTYPE_INT32, as_int32, < )
VM_COMPARE_HANDLER( vmIsLessThanOrEqualToNumber, MTYPE_INT32, as_int32, <= )
VM_COMPARE_HANDLER( vmIsGreaterThanNumber, MTYPE_INT32, as_int32, > )
VM_COMPARE_HANDLER( vmIsGreaterThanOrEqualToNumber, MTYPE_INT32, as_int32, >= )
// IEEE comparisons: false whenever a NaN takes part.
VM_COMPARE_HANDLER( vmIsEqualToFractional, MTYPE_FLOAT, as_float, == )
VM_COMPARE_HANDLER( vmIsLessThanFractional, MTYPE_FLOAT, as_float, < )
VM_COMPARE_HANDLER( vmIsLessThanOrEqualToFractional, MTYPE_FLOAT, as_float, <= )
VM_COMPARE_HANDLER( vmIsGreaterThanFractional, MTYPE_FLOAT, as_float, > )
VM_COMPARE_HANDLER( vmIsGreaterThanOrEqualToFractional, MTYPE_FLOAT, as_float, >= )

int32_t vmIsEqualToCustom( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a, *b;
    if ( !VmOperands2( context, env, MTYPE_CUSTOM_VARIABLE, &a, &b ) ) {
        return VmThreadDamaged( context, env );
    }
    const MCustomVariable *x = &a->value.as_custom;
    const MCustomVariable *y = &b->value.as_custom;
    // All 8 data bytes are compared as two words, together with the type id and data length; a
    // difference in any of the four gives test 0.
    context->test = ( x->type == y->type && x->data_length == y->data_length &&
                      x->data.words[ 0 ] == y->data.words[ 0 ] && x->data.words[ 1 ] == y->data.words[ 1 ] )
                        ? 1
                        : 0;
    context->ip += 3;
    return SUCCESS;
}

// --- Inspect -------------------------------------------------------------------------

int32_t VmInspectCustom( const MCustomVariable *custom, MString *text ) {
    const int32_t id = custom->type;
    int32_t result;
    // Checked in this order: 0 first, then the built-in range, unknown, then the instruction-set
    // and parser custom ranges, with any other id falling through to the last branch.
    if ( id == 0 ) {
        result = MStringCopyChars( text, "unspecified ( unexpected )" );
    } else if ( id >= VARIABLE_TYPE_NUMBER && id <= VARIABLE_TYPE_LABEL ) {
        result = MStringPrintf2( true, text, "built-in %d ( unexpected )", id );
    } else if ( id == VARIABLE_TYPE_UNKNOWN ) {
        result = MStringCopyChars( text, "unknown ( unexpected )" );
    } else if ( VariableTypeIsCustomInstructionSet( id ) ) {
        result = MStringPrintf2( true, text, "custom [ instruction set ] %d, length = %d", id, custom->data_length );
    } else if ( VariableTypeIsCustomParser( id ) ) {
        result = MStringPrintf2( true, text, "custom [ parser ] %d, length = %d", id, custom->data_length );
    } else {
        result = MStringPrintf2( true, text, "unknown range for type id %d ( unexpected )", id );
    }
    // On a formatting failure a trace is pushed and 1 is returned, so the text may hold a partial
    // result.
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmInspect( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *text, *custom;
    if ( !VmOperandPair( context, env, MTYPE_STRING, MTYPE_CUSTOM_VARIABLE, &text, &custom ) ) {
        return VmThreadDamaged( context, env );
    }
    // ip moves before the text is written, so a failure returns 1 with ip already on the next
    // instruction.
    context->ip += 3;
    if ( VmInspectCustom( &custom->value.as_custom, &text->value.as_string ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Random numbers ----------------------------------------------------------------

int32_t VmRandomInteger( uint32_t *random_state, int32_t maximum ) {
    // A maximum of 1, 0 or below returns 0 without calling the generator, so the state only
    // advances when there is a real choice.
    if ( maximum <= 1 ) {
        return 0;
    }
    // The generator output is reduced modulo the maximum: a maximum of 10 and an output of 37 give
    // 7.
    return (int32_t)( RandomStateNext( random_state ) % (uint32_t)maximum );
}

float VmRandomFractional( uint32_t *random_state, float maximum ) {
    const uint32_t output = RandomStateNext( random_state );
    // A NaN maximum fails the comparison and gives 0, as a negative one does.
    const double scale = maximum > 0.0f ? (double)maximum : 0.0;
    // output / 2^32 lies in [0, 1), scaled by the maximum: a maximum of 2.0 and an output of 2^31
    // give 1.0. Rounding to float can reach the maximum itself.
    return (float)( (double)output / 4294967296.0 * scale );
}

int32_t vmRandomInteger( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a, *maximum;
    if ( !VmOperands2( context, env, MTYPE_INT32, &a, &maximum ) ) {
        return VmThreadDamaged( context, env );
    }
    // Every host owns a generator; a host without one is our own mistake.
    M_ASSERT( env->random_state != NULL );
    // env->random_state is shared by every random instruction of this host, so each call changes
    // later results.
    a->value.as_int32 = VmRandomInteger( env->random_state, maximum->value.as_int32 );
    context->ip += 3;
    return SUCCESS;
}

int32_t vmRandomFractional( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a, *maximum;
    if ( !VmOperands2( context, env, MTYPE_FLOAT, &a, &maximum ) ) {
        return VmThreadDamaged( context, env );
    }
    M_ASSERT( env->random_state != NULL );
    a->value.as_float = VmRandomFractional( env->random_state, maximum->value.as_float );
    context->ip += 3;
    return SUCCESS;
}

// --- Constrain -------------------------------------------------------------------------

bool VmConstrain( float *value, float lo, float hi ) {
    const float period = hi - lo;
    // Written so that a NaN bound (which makes the period NaN) is refused too.
    if ( !( period > 0.0f ) ) {
        return false;
    }
    float v = *value;
    // An infinite or NaN value can't be wrapped by periods and is returned unchanged with true.
    if ( !std::isfinite( v ) ) {
        return true;
    }
    if ( std::isinf( period ) ) {
        // The bounds are so far apart (or infinite) that a period step would
        // overflow: the nearest bound is the only sensible answer.
        if ( v < lo ) {
            *value = lo;
        } else if ( v > hi ) {
            *value = hi;
        }
        return true;
    }
    // Computed in double, so v - lo can't overflow even when v = 3e38 and lo = -3e38.
    const double distance = (double)v - (double)lo;
    // The far branch starts above 64 periods: lo = 0, hi = 10, v = 1000 gives distance 1000 > 640,
    // and fmod gives remainder 0, so v becomes 0. A negative distance keeps a negative remainder,
    // which the loop below lifts.
    if ( std::fabs( distance ) > (double)period * VM_CONSTRAIN_STEPS_MAX ) {
        // Far away: keep only the remainder, which leaves v within one period
        // of lo. The exact double remainder then needs at most a step or two.
        v = (float)( (double)lo + std::fmod( distance, (double)period ) );
    }
    // Near values step one period at a time: lo = 0, hi = 10, v = -3 becomes 7; v = 25 becomes 15,
    // then 5 in the next loop.
    for ( int32_t i = 0; lo > v && i < VM_CONSTRAIN_STEPS_MAX; i++ ) {
        v = v + period;
    }
    for ( int32_t i = 0; v > hi && i < VM_CONSTRAIN_STEPS_MAX; i++ ) {
        v = v - period;
    }
    // Only a period below the precision of the values can leave v outside;
    // the range still holds.
    if ( v > hi ) {
        // The bounds themselves belong to the range: v equal to hi or lo is kept as it is.
        v = hi;
    }
    *value = v > lo ? v : lo;
    return true;
}

int32_t vmConstrain( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    // The one handler with three operands, so it fetches them one by one instead of through
    // VmOperands2.
    MVariant *v = VmOperandVariant( context, env, 1, MTYPE_FLOAT );
    const MVariant *lo = VmOperandVariant( context, env, 2, MTYPE_FLOAT );
    const MVariant *hi = VmOperandVariant( context, env, 3, MTYPE_FLOAT );
    if ( v == NULL || lo == NULL || hi == NULL ) {
        return VmThreadDamaged( context, env );
    }
    // Opcode plus three operands. ip moves before the range check, so a script error for a bad
    // range leaves ip on the next instruction, and the thread's error mode decides what follows.
    context->ip += 4;
    if ( !VmConstrain( &v->value.as_float, lo->value.as_float, hi->value.as_float ) ) {
        // For example lo = 5 and hi = 5, or hi below lo; the variable keeps its old value.
        return VmScriptError( context, env, VM_OP_CONSTRAIN, "invalid range" );
    }
    return SUCCESS;
}
