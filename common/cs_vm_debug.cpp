#include "cs_vm_debug.h"

#include <cstdio>
#include <cstring>

#include "cs_error.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_vm_type.h"
#include "cs_vm_flow.h"

static const error_module_t error_module[] = { "common\\cs_vm_debug.cpp" };

// Types a host may give a property.
#define VM_PROPERTY_TYPE_IS_KNOWN( type ) ( ( type ) >= MTYPE_INT32 && ( type ) <= MTYPE_UINT16 )

// How many bytes of a name error texts show, and whether that is a cut. A cut
// never splits a UTF-8 sequence.
static int32_t VmPropertyNameShownLength( const MString *name, bool *cut ) {
    const char *text = MStringText( name );
    int32_t length = name->len;
    *cut = length > VM_PROPERTY_NAME_SHOWN_MAX;
    if ( !*cut ) {
        return length;
    }
    length = VM_PROPERTY_NAME_SHOWN_MAX;
    while ( length > 0 && ( (uint8_t)text[ length ] & 0xC0 ) == 0x80 ) {
        length--;
    }
    return length;
}

// The name as error texts show it, written over shown. 0/1.
static int32_t VmPropertyShownName( const MString *name, MString *shown ) {
    bool cut = false;
    const int32_t length = VmPropertyNameShownLength( name, &cut );
    if ( MStringPrintf2( true, shown, "%.*s%s", (int)length, MStringText( name ), cut ? "..." : "" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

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
    if ( error == NULL ) {
        return SUCCESS;
    }
    MString shown;
    MStringInit( &shown );
    int32_t result = VmPropertyShownName( name, &shown );
    if ( result == SUCCESS ) {
        if ( type == VM_PROPERTY_UNKNOWN ) {
            result = MStringPrintf2( true, error, "property '%s' does not exist", MStringText( &shown ) );
        } else {
            result = MStringPrintf2( true, error, "invalid type '%s' for property '%s', expected: '%s'",
                                     MVariantGetTypeName( expected_type ), MStringText( &shown ),
                                     MVariantGetTypeName( type ) );
        }
    }
    MStringDestroy( &shown );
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

// The operands of a set or get instruction: the name and the value variable.
static bool VmPropertyOperands( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t value_type,
                                const MString **name, MVariant **value ) {
    const MVariant *name_variable = VmOperandVariant( context, env, 1, MTYPE_STRING );
    *value = VmOperandVariant( context, env, 2, value_type );
    if ( name_variable == NULL || *value == NULL ) {
        return false;
    }
    *name = &name_variable->value.as_string;
    return true;
}

// "property_seti" refuses a number its property's type cannot hold.
static int32_t VmPropertyOutOfRange( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t number,
                                     const char *type_name, const MString *name ) {
    MString shown;
    MStringInit( &shown );
    int32_t result = VmPropertyShownName( name, &shown );
    if ( result == SUCCESS ) {
        result = VmScriptError( context, env, VM_OP_PROPERTY_SETI,
                                "value '%d' is out of range for property '%s' ( type = %s )", number,
                                MStringText( &shown ), type_name );
    }
    MStringDestroy( &shown );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// "property_geti" refuses a uint32 that no number can hold.
static int32_t VmPropertyTooLarge( vm_thread_context_base_t *context, vmh_specific_context *env, uint32_t stored,
                                   const MString *name ) {
    MString shown;
    MStringInit( &shown );
    int32_t result = VmPropertyShownName( name, &shown );
    if ( result == SUCCESS ) {
        result = VmScriptError( context, env, VM_OP_PROPERTY_GETI,
                                "value '%u' for property '%s' ( type = uint32 ) is too large to be retrieved", stored,
                                MStringText( &shown ) );
    }
    MStringDestroy( &shown );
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
    const MVariant *name_variable = VmOperandVariant( context, env, 1, MTYPE_STRING );
    if ( name_variable == NULL ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 2;
    const MString *name = &name_variable->value.as_string;
    void *address = NULL;
    int32_t type = VM_PROPERTY_UNKNOWN;
    if ( env->VmPropertyGetPointer != NULL ) {
        env->VmPropertyGetPointer( env->object_pointer, name, &address, &type );
    }
    if ( type == VM_PROPERTY_UNKNOWN ) {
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
    char printed[ 64 ];
    const MString *text_value = NULL;
    switch ( type ) {
        case MTYPE_INT32:
            snprintf( printed, sizeof( printed ), "%d", *(const int32_t *)address );
            break;
        case MTYPE_UINT32:
            snprintf( printed, sizeof( printed ), "%u", *(const uint32_t *)address );
            break;
        case MTYPE_FLOAT:
            snprintf( printed, sizeof( printed ), "%.4f", (double)*(const float *)address );
            break;
        case MTYPE_STRING:
            text_value = (const MString *)address;
            printed[ 0 ] = '\0';
            break;
        case MTYPE_BOOL:
            snprintf( printed, sizeof( printed ), "%s", *(const bool *)address ? "true" : "false" );
            break;
        default:  // MTYPE_UINT16
            snprintf( printed, sizeof( printed ), "%d", (int)*(const uint16_t *)address );
            break;
    }
    MString line;
    MStringInit( &line );
    int32_t result = MStringAppend( &line, name );
    if ( result == SUCCESS ) {
        result = MStringAppendChars( &line, text_value != NULL ? " = \"" : " = " );
    }
    if ( result == SUCCESS ) {
        result = text_value != NULL ? MStringAppend( &line, text_value ) : MStringAppendChars( &line, printed );
    }
    if ( result == SUCCESS ) {
        result = MStringAppendChars( &line, text_value != NULL ? "\"\n" : "\n" );
    }
    if ( result == SUCCESS ) {
        result = env->VmShowMessage( env->message_data, &line );
    }
    MStringDestroy( &line );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Set -------------------------------------------------------------------------------

int32_t vmPropertySetI( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MString *name;
    MVariant *value;
    if ( !VmPropertyOperands( context, env, MTYPE_INT32, &name, &value ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    void *pointer;
    int32_t type;
    if ( VmPropertyLookup( context, env, VM_OP_PROPERTY_SETI, MTYPE_INT32, name, &pointer, &type ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( pointer == NULL ) {
        return SUCCESS;
    }
    const int32_t number = value->value.as_int32;
    switch ( type ) {
        case MTYPE_INT32:
            *(int32_t *)pointer = number;
            return SUCCESS;
        case MTYPE_UINT16:
            // Unsigned, so negative numbers are refused too.
            if ( (uint32_t)number > 65535u ) {
                return VmPropertyOutOfRange( context, env, number, "uint16", name );
            }
            *(uint16_t *)pointer = (uint16_t)number;
            return SUCCESS;
        default:
            M_ASSERT( type == MTYPE_UINT32 );
            if ( number < 0 ) {
                return VmPropertyOutOfRange( context, env, number, "uint32", name );
            }
            *(uint32_t *)pointer = (uint32_t)number;
            return SUCCESS;
    }
}

int32_t vmPropertySetB( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MString *name;
    MVariant *value;
    if ( !VmPropertyOperands( context, env, MTYPE_CUSTOM_VARIABLE, &name, &value ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    void *pointer;
    int32_t type;
    if ( VmPropertyLookup( context, env, VM_OP_PROPERTY_SETB, MTYPE_BOOL, name, &pointer, &type ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( pointer != NULL ) {
        *(bool *)pointer = CustomValueToInt32( MCustomVariableGetValue( &value->value.as_custom ) ) == BOOLEAN_YES;
    }
    return SUCCESS;
}

int32_t vmPropertySetF( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MString *name;
    MVariant *value;
    if ( !VmPropertyOperands( context, env, MTYPE_FLOAT, &name, &value ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    void *pointer;
    int32_t type;
    if ( VmPropertyLookup( context, env, VM_OP_PROPERTY_SETF, MTYPE_FLOAT, name, &pointer, &type ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( pointer != NULL ) {
        *(float *)pointer = value->value.as_float;
    }
    return SUCCESS;
}

int32_t vmPropertySetS( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MString *name;
    MVariant *value;
    if ( !VmPropertyOperands( context, env, MTYPE_STRING, &name, &value ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    void *pointer;
    int32_t type;
    if ( VmPropertyLookup( context, env, VM_OP_PROPERTY_SETS, MTYPE_STRING, name, &pointer, &type ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( pointer != NULL && MStringCopy( (MString *)pointer, &value->value.as_string ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Get -------------------------------------------------------------------------------

int32_t vmPropertyGetI( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MString *name;
    MVariant *value;
    if ( !VmPropertyOperands( context, env, MTYPE_INT32, &name, &value ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    void *pointer;
    int32_t type;
    if ( VmPropertyLookup( context, env, VM_OP_PROPERTY_GETI, MTYPE_INT32, name, &pointer, &type ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( pointer == NULL ) {
        return SUCCESS;
    }
    switch ( type ) {
        case MTYPE_INT32:
            value->value.as_int32 = *(const int32_t *)pointer;
            return SUCCESS;
        case MTYPE_UINT16:
            value->value.as_int32 = (int32_t)*(const uint16_t *)pointer;
            return SUCCESS;
        default: {
            M_ASSERT( type == MTYPE_UINT32 );
            const uint32_t stored = *(const uint32_t *)pointer;
            if ( stored > (uint32_t)INT32_MAX ) {
                return VmPropertyTooLarge( context, env, stored, name );
            }
            value->value.as_int32 = (int32_t)stored;
            return SUCCESS;
        }
    }
}

int32_t vmPropertyGetB( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MString *name;
    MVariant *value;
    if ( !VmPropertyOperands( context, env, MTYPE_CUSTOM_VARIABLE, &name, &value ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    void *pointer;
    int32_t type;
    if ( VmPropertyLookup( context, env, VM_OP_PROPERTY_GETB, MTYPE_BOOL, name, &pointer, &type ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( pointer != NULL ) {
        // The variable keeps its type id; only the enumerated value changes.
        MCustomVariableSetValue( &value->value.as_custom,
                                 CustomValueFromOrdinal( *(const bool *)pointer ? BOOLEAN_YES : BOOLEAN_NO ) );
    }
    return SUCCESS;
}

int32_t vmPropertyGetF( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MString *name;
    MVariant *value;
    if ( !VmPropertyOperands( context, env, MTYPE_FLOAT, &name, &value ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    void *pointer;
    int32_t type;
    if ( VmPropertyLookup( context, env, VM_OP_PROPERTY_GETF, MTYPE_FLOAT, name, &pointer, &type ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( pointer != NULL ) {
        value->value.as_float = *(const float *)pointer;
    }
    return SUCCESS;
}

int32_t vmPropertyGetS( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MString *name;
    MVariant *value;
    if ( !VmPropertyOperands( context, env, MTYPE_STRING, &name, &value ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    void *pointer;
    int32_t type;
    if ( VmPropertyLookup( context, env, VM_OP_PROPERTY_GETS, MTYPE_STRING, name, &pointer, &type ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( pointer != NULL && MStringCopy( &value->value.as_string, (const MString *)pointer ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
