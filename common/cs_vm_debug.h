// Base instructions, properties: print, set and get a host variable by name
// (opcodes 81 .. 89). Hosts expose some of their own variables to scripts as
// a debugging and tuning aid; the environment's VmPropertyGetPointer resolves
// a name to the variable's address and MVariant type (MTYPE_INT32,
// MTYPE_UINT32, MTYPE_FLOAT, MTYPE_STRING (an MString), MTYPE_BOOL (a bool),
// MTYPE_UINT16), or type -1 for an unknown name. These instructions check the
// type and read or write the variable in place; the host decides what the
// variable means.
//
// Unknown names, type mismatches and out-of-range values are script errors.
#pragma once

#include <cstdint>

#include "cs_ms_vm_base.h"

#define VM_OP_PROPERTY_PRINT 81
#define VM_OP_PROPERTY_SETI 82
#define VM_OP_PROPERTY_SETB 83
#define VM_OP_PROPERTY_SETF 84
#define VM_OP_PROPERTY_SETS 85
#define VM_OP_PROPERTY_GETI 86
#define VM_OP_PROPERTY_GETB 87
#define VM_OP_PROPERTY_GETF 88
#define VM_OP_PROPERTY_GETS 89

// What the lookup callback stores for a name it does not know.
#define VM_PROPERTY_UNKNOWN -1

// Error texts show at most this many bytes of a property name ("..." marks a
// cut): a script may pass any text as a name, and the shown text must stay
// within the formatting limit. Names are quoted as every message quotes a
// player's text (MStringQuote).
#define VM_PROPERTY_NAME_SHOWN_MAX MSTRING_QUOTED_MAX

// Looks a property up: *pointer receives the variable's address when its type
// is expected_type, or when int32 is expected and the property is uint16 or
// uint32; *actual_type receives the property's type (-1: unknown name). When
// error is given, an unknown name writes "property '%s' does not exist" and a
// mismatch "invalid type '%s' for property '%s', expected: '%s'" into it
// (leaving *pointer NULL). A NULL lookup knows no names. 0/1 (formatting).
int32_t VmPropertyGetPointerWrapper( void *object_pointer, const MString *name, void **pointer,
                                     int32_t expected_type, int32_t *actual_type, MString *error,
                                     vm_property_get_pointer_t lookup );

int32_t vmPropertyPrint( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmPropertySetI( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmPropertySetB( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmPropertySetF( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmPropertySetS( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmPropertyGetI( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmPropertyGetB( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmPropertyGetF( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmPropertyGetS( vm_thread_context_base_t *context, vmh_specific_context *env );
