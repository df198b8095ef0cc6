// Selection, lists, senses and getters of spells (see the header).
#include "s_vm_sensors.h"

#include <cstring>

#include "cs_error.h"
#include "cs_mcustomvariable.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_parser.h"
#include "cs_ms_vm_type.h"
#include "s_entity_scripting.h"
#include "s_sentient_instruction_set.h"

static const error_module_t error_module[] = { "server\\s_vm_sensors.cpp" };

// --- Handler conventions ----------------------------------------------------------------

void VmSentientSkip( vm_thread_context_base_t *context, const vmh_specific_context *env ) {
    const int32_t opcode = VmSentientOpcode( context, env );
    M_ASSERT( opcode >= 0 && opcode < env->handlers->count );
    context->ip += 1 + env->handlers->entries[ opcode ].operand_words;
}

bool VmOperandInt( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                   int32_t *value ) {
    const MVariant *variant = VmOperandVariant( context, env, k, MTYPE_INT32 );
    if ( variant == NULL ) {
        return false;
    }
    *value = variant->value.as_int32;
    return true;
}

bool VmOperandFloat( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                     float *value ) {
    const MVariant *variant = VmOperandVariant( context, env, k, MTYPE_FLOAT );
    if ( variant == NULL ) {
        return false;
    }
    *value = variant->value.as_float;
    return true;
}

MString *VmOperandText( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k ) {
    MVariant *variant = VmOperandVariant( context, env, k, MTYPE_STRING );
    return variant != NULL ? &variant->value.as_string : NULL;
}

bool VmOperandCustom( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                      int64_t *value, int32_t *type_id ) {
    const MVariant *variant = VmOperandVariant( context, env, k, MTYPE_CUSTOM_VARIABLE );
    if ( variant == NULL ) {
        return false;
    }
    *value = MCustomVariableGetValue( &variant->value.as_custom );
    if ( type_id != NULL ) {
        *type_id = variant->value.as_custom.type;
    }
    return true;
}

bool VmOperandOrdinal( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                       int32_t *ordinal ) {
    int64_t value = 0;
    if ( !VmOperandCustom( context, env, k, &value, NULL ) ) {
        return false;
    }
    *ordinal = (int32_t)CustomValueHighWord( value );
    return true;
}

// The range type that the instruction set declares for parameter k of the
// instruction at ip; NULL when it declares none (then the value is taken as
// it stands).
static const VmType *VmParameterRangeType( const vm_thread_context_base_t *context, const vmh_specific_context *env,
                                           int32_t k ) {
    if ( env->parser_common == NULL || env->parser_common->instruction_set == NULL || k < 1 ||
         k > VM_MAX_NB_PARAMS ) {
        return NULL;
    }
    const InstructionSet *set = env->parser_common->instruction_set;
    const int32_t opcode = VmSentientOpcode( context, env );
    if ( opcode < 0 || opcode >= InstructionSetInstructionCount( set ) ) {
        return NULL;
    }
    const int32_t type_id = InstructionSetGetDescription( set, opcode )->parameter_types[ k - 1 ];
    const int32_t index = type_id - VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_FIRST;
    if ( index < 0 || index >= MArraySize( &set->instruction_custom_vm_types ) ) {
        return NULL;
    }
    const VmType *type = InstructionSetGetVmTypeByVariableType( set, type_id );
    return type->type == VM_TYPE_RANGE ? type : NULL;
}

// A range operand arrives as its base kind (a literal or a number or
// fractional variable) or, for a named value of the range, as a custom value:
// its value as a double, false when the operand is neither.
static bool VmRangeOperandValue( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                                 bool is_float, double *value ) {
    const MVariant *variant = VmOperandVariant( context, env, k, is_float ? MTYPE_FLOAT : MTYPE_INT32 );
    if ( variant != NULL ) {
        *value = is_float ? (double)variant->value.as_float : (double)variant->value.as_int32;
        return true;
    }
    variant = VmOperandVariant( context, env, k, MTYPE_CUSTOM_VARIABLE );
    if ( variant == NULL ) {
        return false;
    }
    const int64_t bits = MCustomVariableGetValue( &variant->value.as_custom );
    *value = is_float ? (double)CustomValueToFloat( bits ) : (double)CustomValueToInt32( bits );
    return true;
}

bool VmOperandRangeInt( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                        int32_t *value ) {
    const VmType *type = VmParameterRangeType( context, env, k );
    if ( type != NULL && type->base_type == VM_TYPE_RANGE_BASE_FLOAT ) {
        float clamped = 0.0f;
        if ( ! VmOperandRangeFloat( context, env, k, &clamped ) ) {
            return false;
        }
        *value = (int32_t)clamped;
        return true;
    }
    double read = 0.0;
    if ( ! VmRangeOperandValue( context, env, k, false, &read ) ) {
        return false;
    }
    int32_t v = (int32_t)read;
    if ( type != NULL ) {
        v = v < type->range_min ? type->range_min : ( v < type->range_max ? v : type->range_max );
    }
    *value = v;
    return true;
}

bool VmOperandRangeFloat( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                          float *value ) {
    const VmType *type = VmParameterRangeType( context, env, k );
    if ( type != NULL && type->base_type != VM_TYPE_RANGE_BASE_FLOAT ) {
        int32_t clamped = 0;
        if ( ! VmOperandRangeInt( context, env, k, &clamped ) ) {
            return false;
        }
        *value = (float)clamped;
        return true;
    }
    double read = 0.0;
    if ( ! VmRangeOperandValue( context, env, k, true, &read ) ) {
        return false;
    }
    float v = (float)read;
    if ( type != NULL ) {
        float low = 0.0f;
        float high = 0.0f;
        memcpy( &low, &type->range_min, sizeof( low ) );
        memcpy( &high, &type->range_max, sizeof( high ) );
        // NaN is not below the lower bound and not smaller than the upper:
        // it becomes the upper bound, as any value that is not smaller does.
        v = v < low ? low : ( v < high ? v : high );
    }
    *value = v;
    return true;
}

bool VmResultInt( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                  int32_t value ) {
    MVariant *variant = VmOperandVariant( context, env, k, MTYPE_INT32 );
    if ( variant == NULL ) {
        return false;
    }
    variant->value.as_int32 = value;
    return true;
}

bool VmResultFloat( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                    float value ) {
    MVariant *variant = VmOperandVariant( context, env, k, MTYPE_FLOAT );
    if ( variant == NULL ) {
        return false;
    }
    variant->value.as_float = value;
    return true;
}

selected_item_t *VmActiveItem( vm_thread_context_sentient_t *thread ) {
    const int32_t active = thread->active_item;
    if ( active < 1 || active > MArraySize( &thread->selected_items ) ) {
        return NULL;
    }
    return &MARRAY_AT( &thread->selected_items, selected_item_t, active - 1 );
}

bool VmActiveEntity( const vmh_specific_context *env, vm_thread_context_sentient_t *thread, neid_t *out ) {
    const selected_item_t *item = VmActiveItem( thread );
    if ( item == NULL || item->selected_item_type != SELECTED_ITEM_TYPE_ENTITY ) {
        return false;
    }
    const neid_t target = EntityGetEntityFromHandle( VmSentientOwner( env ), item->entity_handle );
    if ( target.chunk == NULL ) {
        return false;
    }
    *out = target;
    return true;
}

// --- Selection, in front and around, volume expansions ----------------------------------

static void VmSelectionInstall( vm_instruction_t *rows ) { (void)rows; }

// --- Lists, senses, tests, filters, sorts and getters -----------------------------------

static void VmListsInstall( vm_instruction_t *rows ) { (void)rows; }

// --- Handler rows ------------------------------------------------------------------------

void SentientRowSet( vm_instruction_t *rows, int32_t opcode, vm_handler_t handler ) {
    M_ASSERT( opcode >= INSTRUCTION_SET_BASE_INSTRUCTION_QTY && opcode < SENTIENT_INSTRUCTION_QTY );
    M_ASSERT( rows[ opcode - INSTRUCTION_SET_BASE_INSTRUCTION_QTY ].opcode == opcode );
    rows[ opcode - INSTRUCTION_SET_BASE_INSTRUCTION_QTY ].handler = handler;
}

void VmSensorsInstall( vm_instruction_t *rows ) {
    VmSelectionInstall( rows );
    VmListsInstall( rows );
}
