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

// The range type of that id in parser_common's set, NULL when the set has
// no range type of that id (then the value is taken as it stands). The id may
// come with a value from a save file: one outside the set is no range.
static const VmType *VmRangeType( const vmh_specific_context *env, int32_t type_id ) {
    if ( env->parser_common == NULL || env->parser_common->instruction_set == NULL ) {
        return NULL;
    }
    const InstructionSet *set = env->parser_common->instruction_set;
    const int32_t index = type_id - VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_FIRST;
    if ( index < 0 || index >= MArraySize( &set->instruction_custom_vm_types ) ) {
        return NULL;
    }
    const VmType *type = InstructionSetGetVmTypeByVariableType( set, type_id );
    return type->type == VM_TYPE_RANGE ? type : NULL;
}

// The type the instruction at ip declares for parameter k (1 = the first).
static int32_t VmParameterType( const vm_thread_context_base_t *context, const vmh_specific_context *env,
                                int32_t k ) {
    if ( env->parser_common == NULL || env->parser_common->instruction_set == NULL || k < 1 ||
         k > VM_MAX_NB_PARAMS ) {
        return 0;
    }
    const InstructionSet *set = env->parser_common->instruction_set;
    const int32_t opcode = VmSentientOpcode( context, env );
    if ( opcode < 0 || opcode >= InstructionSetInstructionCount( set ) ) {
        return 0;
    }
    return InstructionSetGetDescription( set, opcode )->parameter_types[ k - 1 ];
}

// A range operand as it arrives: a literal or a variable of the range's base
// kind is a plain number (bounded by the parameter's declared type), a named
// value of the range a custom one (bounded by its own type).
struct range_operand_t {
    bool is_float;
    int32_t integer;
    float fraction;
    const VmType *type;  // NULL: no bounds known
};

static bool VmOperandRangeRead( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                                range_operand_t *out ) {
    const MVariant *variant = VmOperandVariant( context, env, k, MTYPE_INT32 );
    if ( variant != NULL ) {
        *out = { false, variant->value.as_int32, 0.0f, VmRangeType( env, VmParameterType( context, env, k ) ) };
        return true;
    }
    variant = VmOperandVariant( context, env, k, MTYPE_FLOAT );
    if ( variant != NULL ) {
        *out = { true, 0, variant->value.as_float, VmRangeType( env, VmParameterType( context, env, k ) ) };
        return true;
    }
    int64_t bits = 0;
    int32_t type_id = 0;
    if ( !VmOperandCustom( context, env, k, &bits, &type_id ) ) {
        return false;
    }
    const VmType *type = VmRangeType( env, type_id );
    if ( type != NULL && type->base_type == VM_TYPE_RANGE_BASE_FLOAT ) {
        *out = { true, 0, CustomValueToFloat( bits ), type };
    } else {
        *out = { false, CustomValueToInt32( bits ), 0.0f, type };
    }
    return true;
}

// Below the lower bound: the lower bound, else the smaller of the value and
// the upper bound. NaN is not below the lower bound and not smaller than the
// upper: it becomes the upper bound, as any value that is not smaller does.
static float VmClampFloat( float v, const VmType *type ) {
    float low = 0.0f;
    float high = 0.0f;
    if ( type->base_type == VM_TYPE_RANGE_BASE_FLOAT ) {
        memcpy( &low, &type->range_min, sizeof( low ) );
        memcpy( &high, &type->range_max, sizeof( high ) );
    } else {
        low = (float)type->range_min;
        high = (float)type->range_max;
    }
    return v < low ? low : ( v < high ? v : high );
}

bool VmOperandRangeInt( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                        int32_t *value ) {
    range_operand_t r;
    if ( !VmOperandRangeRead( context, env, k, &r ) ) {
        return false;
    }
    if ( r.is_float ) {
        float v = r.type != NULL ? VmClampFloat( r.fraction, r.type ) : r.fraction;
        // Unbounded, a value beyond int32 (or NaN) would be no number at all.
        if ( !( v > -2147483520.0f && v < 2147483520.0f ) ) {
            v = 0.0f;
        }
        *value = (int32_t)v;
        return true;
    }
    int32_t v = r.integer;
    if ( r.type != NULL && r.type->base_type == VM_TYPE_RANGE_BASE_FLOAT ) {
        *value = (int32_t)VmClampFloat( (float)v, r.type );
        return true;
    }
    if ( r.type != NULL ) {
        v = v < r.type->range_min ? r.type->range_min : ( v < r.type->range_max ? v : r.type->range_max );
    }
    *value = v;
    return true;
}

bool VmOperandRangeFloat( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                          float *value ) {
    range_operand_t r;
    if ( !VmOperandRangeRead( context, env, k, &r ) ) {
        return false;
    }
    float v = r.is_float ? r.fraction : (float)r.integer;
    if ( r.type != NULL ) {
        v = VmClampFloat( v, r.type );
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
