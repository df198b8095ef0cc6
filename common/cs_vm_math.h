// Base instructions, numbers: assigning, counting, adding and comparing
// numbers (int32), fractionals (float) and custom values, random numbers and
// the period wrap of "constrain" (opcodes 8, 9, 11 and 27 .. 50).
//
// Numbers wrap in 32-bit two's complement without a check. Fractionals are
// single-precision IEEE: overflow gives an infinity and every comparison with
// a NaN (equality included) gives 0. Comparisons leave 1 or 0 in the thread's
// `test`, which the conditional jumps read.
#pragma once

#include <cstdint>

#include "cs_ms_vm_base.h"

#define VM_OP_SET_NUMBER 8
#define VM_OP_SET_FRACTIONAL 9
#define VM_OP_SET_VALUE 11
#define VM_OP_INCREASE_NUMBER 27
#define VM_OP_INCREASE_FRACTIONAL 28
#define VM_OP_DECREASE_NUMBER 29
#define VM_OP_DECREASE_FRACTIONAL 30
#define VM_OP_ADD_NUMBER 31
#define VM_OP_ADD_FRACTIONAL 32
#define VM_OP_SUBTRACT_NUMBER 33
#define VM_OP_SUBTRACT_FRACTIONAL 34
#define VM_OP_IS_EQUAL_TO_BOOLEAN 35
#define VM_OP_IS_EQUAL_TO_NUMBER 36
#define VM_OP_IS_LESS_THAN_NUMBER 37
#define VM_OP_IS_LESS_THAN_OR_EQUAL_TO_NUMBER 38
#define VM_OP_IS_GREATER_THAN_NUMBER 39
#define VM_OP_IS_GREATER_THAN_OR_EQUAL_TO_NUMBER 40
#define VM_OP_IS_EQUAL_TO_FRACTIONAL 41
#define VM_OP_IS_LESS_THAN_FRACTIONAL 42
#define VM_OP_IS_LESS_THAN_OR_EQUAL_TO_FRACTIONAL 43
#define VM_OP_IS_GREATER_THAN_FRACTIONAL 44
#define VM_OP_IS_GREATER_THAN_OR_EQUAL_TO_FRACTIONAL 45
#define VM_OP_IS_EQUAL_TO_CUSTOM 46
#define VM_OP_INSPECT 47
#define VM_OP_RANDOM_INTEGER 48
#define VM_OP_RANDOM_FRACTIONAL 49
#define VM_OP_CONSTRAIN 50

// How many whole periods "constrain" steps through one at a time. A value
// further from the range is first brought within one period of it with a
// floating remainder, so neither an infinite nor a huge value can keep the
// thread in the loop; closer values give exactly the step-by-step result.
#define VM_CONSTRAIN_STEPS_MAX 64

int32_t vmSetNumber( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmSetFractional( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmSetValue( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIncreaseNumber( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIncreaseFractional( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmDecreaseNumber( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmDecreaseFractional( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmAddNumber( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmAddFractional( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmSubtractNumber( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmSubtractFractional( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIsEqualToBoolean( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIsEqualToNumber( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIsLessThanNumber( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIsLessThanOrEqualToNumber( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIsGreaterThanNumber( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIsGreaterThanOrEqualToNumber( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIsEqualToFractional( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIsLessThanFractional( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIsLessThanOrEqualToFractional( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIsGreaterThanFractional( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIsGreaterThanOrEqualToFractional( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIsEqualToCustom( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmInspect( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmRandomInteger( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmRandomFractional( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmConstrain( vm_thread_context_base_t *context, vmh_specific_context *env );

// --- The pure rules, shared with the hosts' own instructions ---------------------

// "random integer": 0 for a maximum of 1 or less (the state is not advanced),
// else one step of the generator modulo the maximum.
int32_t VmRandomInteger( uint32_t *random_state, int32_t maximum );
// "random fractional": one step of the generator scaled to [0, max( 0, maximum )].
float VmRandomFractional( uint32_t *random_state, float maximum );
// "constrain": wraps *value into lo .. hi by whole periods (hi - lo). Returns
// false, leaving *value, when the range is empty, reversed or has a NaN bound.
// A NaN or infinite value is left as it is; with an infinite period a value
// outside the range is clamped to it.
bool VmConstrain( float *value, float lo, float hi );
// The "inspect" description of a custom value. 0/1.
int32_t VmInspectCustom( const MCustomVariable *custom, MString *text );
