/*
 * Runs the script instructions that print, set and get properties of a host object. The host's
 * lookup callback in env turns a name into an address and a type. VmPropertyGetPointerWrapper
 * accepts or refuses that type and writes the refusal text into the thread's error message, which
 * VmPropertyLookup raises as a script error. The eight set and get instructions share
 * VmPropertyAccess, which reads both operands, moves ip past the instruction, looks the property
 * up and calls the move function from the instruction's table row. Integer properties load widened
 * to 64 bits and store only when in range.
 */
#include "cs_vm_debug.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cs_error.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_vm_type.h"
#include "cs_vm_flow.h"

static const error_module_t error_module[] = { "common\\cs_vm_debug.cpp" };

// Types a host may give a property.
#define VM_PROPERTY_TYPE_IS_KNOWN( type ) ( ( type ) >= MTYPE_INT32 && ( type ) <= MTYPE_UINT16 )

// Passes only when the host reports the expected type, or, for an expected int32, a uint32 or
// uint16: asking int32 finds a uint16 property, while asking uint32 never finds an int32 one. A
// NULL lookup counts as an unknown name. *actual_type is always written; *pointer is NULL unless
// the type passed.
int32_t VmPropertyGetPointerWrapper( void *object_pointer, const MString *name, void **pointer,
                                     int32_t expected_type, int32_t *actual_type, MString *error,
                                     vm_property_get_pointer_t lookup ) {
    void *address = NULL;
    int32_t type = VM_PROPERTY_UNKNOWN;
    if ( lookup != NULL ) {
        lookup( object_pointer, name, &address, &type );
    }
    *actual_type = type;
    *pointer = NULL;
    const bool accepted =
        type != VM_PROPERTY_UNKNOWN &&
        ( type == expected_type || ( expected_type == MTYPE_INT32 && ( type == MTYPE_UINT16 || type == MTYPE_UINT32 ) ) );
    if ( accepted ) {
        *pointer = address;
        return SUCCESS;
    }
    // Without an error text a refusal still returns 0; the caller tells it apart by the NULL
    // pointer.
    if ( error == NULL ) {
        return SUCCESS;
    }
    MStringQuoted shown;
    int32_t result = SUCCESS;
    if ( type == VM_PROPERTY_UNKNOWN ) {
        result = MStringPrintf2( true, error, "property '%s' does not exist", MStringQuote( name, &shown ) );
    } else {
        result = MStringPrintf2( true, error, "invalid type '%s' for property '%s', expected: '%s'",
                                 MVariantGetTypeName( expected_type ), MStringQuote( name, &shown ),
                                 MVariantGetTypeName( type ) );
    }
    // Only a failure to write the message gives 1; a refusal itself gives 0 with the message set.
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The property behind a name, of the type the instruction works with.
// *pointer stays NULL when a script error was raised (unknown name, wrong
// type). 0/1.
static int32_t VmPropertyLookup( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                 int32_t expected_type, const MString *name, void **pointer, int32_t *type ) {
    *pointer = NULL;
    // Relies on context->error_message being empty on entry: any text in it afterwards is taken as
    // this lookup's refusal and formatted as a script error.
    if ( VmPropertyGetPointerWrapper( env->object_pointer, name, pointer, expected_type, type,
                                      &context->error_message, env->VmPropertyGetPointer ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( &context->error_message ) ) {
        *pointer = NULL;
        if ( ContextFormatErrorMessage( context, env, opcode ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- Integer properties ------------------------------------------------------------------
//
// int32, uint32 and uint16 properties all meet a script as a number: each
// type's width and sign decide which numbers "property_seti" may store and
// which stored values "property_geti" can give back.

static const char vm_property_out_of_range[] = "value '%" PRId64 "' is out of range for property '%s' ( type = %s )";
static const char vm_property_too_large[] =
    "value '%" PRId64 "' for property '%s' ( type = %s ) is too large to be retrieved";

// The stored value, whatever the width.
static int64_t VmPropertyIntegerLoad( const void *address, int32_t type ) {
    switch ( type ) {
        case MTYPE_INT32:
            // Widened to 64 bits so a uint32 keeps its value: 0xFFFFFFFF loads as 4294967295, not
            // -1.
            return *(const int32_t *)address;
        case MTYPE_UINT32:
            return *(const uint32_t *)address;
        default:
            M_ASSERT( type == MTYPE_UINT16 );
            return *(const uint16_t *)address;
    }
}

// Stores a number; false, storing nothing, when the type cannot hold it.
static bool VmPropertyIntegerStore( void *address, int32_t type, int32_t number ) {
    switch ( type ) {
        case MTYPE_INT32:
            *(int32_t *)address = number;
            return true;
        case MTYPE_UINT16:
            // Unsigned, so negative numbers are refused too.
            if ( (uint32_t)number > 65535u ) {
                return false;
            }
            *(uint16_t *)address = (uint16_t)number;
            return true;
        default:
            M_ASSERT( type == MTYPE_UINT32 );
            // Any non-negative int32 fits in 32 unsigned bits, so the sign is the only test.
            if ( number < 0 ) {
                return false;
            }
            *(uint32_t *)address = (uint32_t)number;
            return true;
    }
}

// Refuses a number the property cannot take or give: `format` is one of the
// two texts above. 0/1.
static int32_t VmPropertyIntegerError( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                       const char *format, int64_t number, const MString *name, int32_t type ) {
    MStringQuoted shown;
    const int32_t result = VmScriptError( context, env, opcode, format, number, MStringQuote( name, &shown ),
                                          MVariantGetTypeName( type ) );
    // Only a failing VmScriptError is turned into 1 with a trace.
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

/*
====================
vmPropertyPrint

Shows "name = value" through VmShowMessage. The text is put together by appends
rather than formatted whole: the name and a text value may be as long
as any script text.
====================
*/
int32_t vmPropertyPrint( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    // Operand 1 must be a string variable; a NULL result means the operands are unusable and the
    // thread is treated as damaged.
    const MVariant *name_variable = VmOperandVariant( context, env, 1, MTYPE_STRING );
    if ( name_variable == NULL ) {
        return VmThreadDamaged( context, env );
    }
    // ip moves past the instruction and its one operand before the lookup, so each later return
    // leaves it on the next instruction.
    context->ip += 2;
    const MString *name = &name_variable->value.as_string;
    void *address = NULL;
    int32_t type = VM_PROPERTY_UNKNOWN;
    // The host is asked directly, with no expected type, because any type it reports can be
    // printed.
    if ( env->VmPropertyGetPointer != NULL ) {
        env->VmPropertyGetPointer( env->object_pointer, name, &address, &type );
    }
    if ( type == VM_PROPERTY_UNKNOWN ) {
        // The wrapper is called with a NULL lookup only to write the "does not exist" text, which
        // is then raised as a script error; the instruction still returns 0.
        if ( VmPropertyGetPointerWrapper( env->object_pointer, name, &address, MTYPE_INT32, &type,
                                          &context->error_message, NULL ) != SUCCESS ||
             ContextFormatErrorMessage( context, env, VM_OP_PROPERTY_PRINT ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Hosts give only the types listed: anything else is a host's bug.
    M_ASSERT( VM_PROPERTY_TYPE_IS_KNOWN( type ) );
    M_ASSERT( address != NULL );
    // 64 bytes hold every case: the longest is a float near its maximum, 39 digits plus a sign and
    // ".0000", which is 45 characters.
    char printed[ 64 ];
    const MString *text_value = NULL;
    switch ( type ) {
        case MTYPE_FLOAT:
            snprintf( printed, sizeof( printed ), "%.4f", (double)*(const float *)address );
            break;
        case MTYPE_STRING:
            text_value = (const MString *)address;
            // A text value is appended straight from the host's MString below, so printed stays
            // empty and is not used.
            printed[ 0 ] = '\0';
            break;
        case MTYPE_BOOL:
            snprintf( printed, sizeof( printed ), "%s", *(const bool *)address ? "true" : "false" );
            break;
        default:
            // VmPropertyIntegerLoad accepts int32, uint32 and uint16 only, asserting on anything
            // else.
            snprintf( printed, sizeof( printed ), "%" PRId64, VmPropertyIntegerLoad( address, type ) );
            break;
    }
    MString line;
    MStringInit( &line );
    int32_t result = MStringAppend( &line, name );
    if ( result == SUCCESS ) {
        // A text is quoted and a number is not: name "title" with text abc gives title = "abc" and
        // a newline, while an int 7 under "count" gives count = 7.
        result = MStringAppendChars( &line, text_value != NULL ? " = \"" : " = " );
    }
    if ( result == SUCCESS ) {
        result = text_value != NULL ? MStringAppend( &line, text_value ) : MStringAppendChars( &line, printed );
    }
    if ( result == SUCCESS ) {
        result = MStringAppendChars( &line, text_value != NULL ? "\"\n" : "\n" );
    }
    // Each step runs only if all the steps before it succeeded, so the first failure is the one
    // passed up.
    if ( result == SUCCESS ) {
        result = env->VmShowMessage( env->message_data, &line );
    }
    // The line is released on every path, whether or not the message was shown.
    MStringDestroy( &line );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Set and get -------------------------------------------------------------------------
//
// The eight instructions share one body (VmPropertyAccess): operand 1 names
// the property, operand 2 is the script's variable, and a row of the table
// below gives the variable's variant kind, the property type looked up and
// the move between the two. A move runs only once the lookup found a property
// of that type; it may still refuse a value with a script error. 0/1.

typedef int32_t ( *vm_property_move_t )( vm_thread_context_base_t *context, vmh_specific_context *env,
                                         int32_t opcode, const MString *name, MVariant *value, void *address,
                                         int32_t type );

static int32_t VmPropertySetNumber( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                    const MString *name, MVariant *value, void *address, int32_t type ) {
    // VmOperandPair already checked that operand 2 is an int32 variable.
    const int32_t number = value->value.as_int32;
    if ( !VmPropertyIntegerStore( address, type, number ) ) {
        // A refused number leaves the property unchanged; it is widened to int64 to match the
        // message's PRId64.
        return VmPropertyIntegerError( context, env, opcode, vm_property_out_of_range, number, name, type );
    }
    return SUCCESS;
}

static int32_t VmPropertySetBoolean( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                     const MString *name, MVariant *value, void *address, int32_t type ) {
    *(bool *)address = CustomValueToInt32( MCustomVariableGetValue( &value->value.as_custom ) ) == BOOLEAN_YES;
    return SUCCESS;
}

static int32_t VmPropertySetFractional( vm_thread_context_base_t *context, vmh_specific_context *env,
                                        int32_t opcode, const MString *name, MVariant *value, void *address,
                                        int32_t type ) {
    *(float *)address = value->value.as_float;
    return SUCCESS;
}

static int32_t VmPropertySetText( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                  const MString *name, MVariant *value, void *address, int32_t type ) {
    // The host's MString receives a copy of the script's text; only a failing copy gives 1.
    if ( MStringCopy( (MString *)address, &value->value.as_string ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t VmPropertyGetNumber( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                    const MString *name, MVariant *value, void *address, int32_t type ) {
    const int64_t stored = VmPropertyIntegerLoad( address, type );
    // Only a uint32 can exceed the limit: 3000000000 is above 2147483647 and is refused, leaving
    // the variable as it was, while a uint16 always fits.
    if ( stored > INT32_MAX ) {
        return VmPropertyIntegerError( context, env, opcode, vm_property_too_large, stored, name, type );
    }
    value->value.as_int32 = (int32_t)stored;
    return SUCCESS;
}

static int32_t VmPropertyGetBoolean( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                     const MString *name, MVariant *value, void *address, int32_t type ) {
    // The variable keeps its type id; only the enumerated value changes.
    MCustomVariableSetValue( &value->value.as_custom,
                             CustomValueFromOrdinal( *(const bool *)address ? BOOLEAN_YES : BOOLEAN_NO ) );
    return SUCCESS;
}

static int32_t VmPropertyGetFractional( vm_thread_context_base_t *context, vmh_specific_context *env,
                                        int32_t opcode, const MString *name, MVariant *value, void *address,
                                        int32_t type ) {
    value->value.as_float = *(const float *)address;
    return SUCCESS;
}

static int32_t VmPropertyGetText( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                  const MString *name, MVariant *value, void *address, int32_t type ) {
    if ( MStringCopy( &value->value.as_string, (const MString *)address ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

struct vm_property_instruction_t {
    int32_t opcode;
    int32_t operand_type;   // the script variable's variant kind
    int32_t property_type;  // what the lookup asks for (int32 also finds uint32 and uint16)
    vm_property_move_t move;
};

// Index: opcode - VM_OP_PROPERTY_SETI.
static const vm_property_instruction_t vm_property_instructions[] = {
    { VM_OP_PROPERTY_SETI, MTYPE_INT32, MTYPE_INT32, VmPropertySetNumber },
    { VM_OP_PROPERTY_SETB, MTYPE_CUSTOM_VARIABLE, MTYPE_BOOL, VmPropertySetBoolean },
    { VM_OP_PROPERTY_SETF, MTYPE_FLOAT, MTYPE_FLOAT, VmPropertySetFractional },
    { VM_OP_PROPERTY_SETS, MTYPE_STRING, MTYPE_STRING, VmPropertySetText },
    { VM_OP_PROPERTY_GETI, MTYPE_INT32, MTYPE_INT32, VmPropertyGetNumber },
    { VM_OP_PROPERTY_GETB, MTYPE_CUSTOM_VARIABLE, MTYPE_BOOL, VmPropertyGetBoolean },
    { VM_OP_PROPERTY_GETF, MTYPE_FLOAT, MTYPE_FLOAT, VmPropertyGetFractional },
    { VM_OP_PROPERTY_GETS, MTYPE_STRING, MTYPE_STRING, VmPropertyGetText },
};
// The table must have one row per opcode from SETI to GETS; the assert in VmPropertyAccess checks
// that each row sits at its opcode's offset.
static_assert( sizeof( vm_property_instructions ) / sizeof( vm_property_instructions[ 0 ] ) ==
                   VM_OP_PROPERTY_GETS - VM_OP_PROPERTY_SETI + 1,
               "one row per set and get instruction" );

static int32_t VmPropertyAccess( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode ) {
    // The opcode's distance from VM_OP_PROPERTY_SETI picks the row; the assert catches a row that
    // does not match.
    const vm_property_instruction_t *row = &vm_property_instructions[ opcode - VM_OP_PROPERTY_SETI ];
    M_ASSERT( row->opcode == opcode );
    MVariant *name_variable, *value;
    // Both operands are fetched with their kinds checked, operand 1 as a string and operand 2 as
    // the row's kind; either failing marks the thread damaged.
    if ( !VmOperandPair( context, env, MTYPE_STRING, row->operand_type, &name_variable, &value ) ) {
        return VmThreadDamaged( context, env );
    }
    // ip moves past the opcode and its two operands before the lookup, so the early return for a
    // refused property also leaves ip on the next instruction.
    context->ip += 3;
    const MString *name = &name_variable->value.as_string;
    void *address;
    int32_t type;
    if ( VmPropertyLookup( context, env, opcode, row->property_type, name, &address, &type ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A NULL address means a script error was already raised; the instruction ends with 0 and no
    // move.
    if ( address == NULL ) {
        return SUCCESS;
    }
    // The move's result is returned as is, including a script error it raised itself.
    return row->move( context, env, opcode, name, value, address, type );
}

// Each of the eight entry points only names its opcode for VmPropertyAccess.
int32_t vmPropertySetI( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return VmPropertyAccess( context, env, VM_OP_PROPERTY_SETI );
}

int32_t vmPropertySetB( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return VmPropertyAccess( context, env, VM_OP_PROPERTY_SETB );
}

int32_t vmPropertySetF( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return VmPropertyAccess( context, env, VM_OP_PROPERTY_SETF );
}

int32_t vmPropertySetS( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return VmPropertyAccess( context, env, VM_OP_PROPERTY_SETS );
}

int32_t vmPropertyGetI( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return VmPropertyAccess( context, env, VM_OP_PROPERTY_GETI );
}

int32_t vmPropertyGetB( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return VmPropertyAccess( context, env, VM_OP_PROPERTY_GETB );
}

int32_t vmPropertyGetF( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return VmPropertyAccess( context, env, VM_OP_PROPERTY_GETF );
}

int32_t vmPropertyGetS( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return VmPropertyAccess( context, env, VM_OP_PROPERTY_GETS );
}
