#include "cs_ms_vm_base.h"

#include <cstring>

#include "cs_error.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_symbol_table.h"
#include "cs_threads.h"
#include "cs_var_manager.h"

static const error_module_t error_module[] = { "common\\cs_ms_vm_base.cpp" };

// Bits that no code address and no variable reference carries.
#define VM_STRAY_BITS ( ~(uint32_t)( ADDR_OBJECT_SPACE | ADDR_INDEX_MASK ) )

static const char vm_budget_text[] = "The spell was running for too long, it failed.\n";
MSTRING_LITERAL_DEFINE( vm_spell_stopped_text, "Spell stopped.\n" );
// Shown when a thread reaches code that no compiler wrote: a damaged save
// file or a jump out of its script.
MSTRING_LITERAL_DEFINE( vm_damaged_text, "The spell is damaged, it failed.\n" );

// Set once at start-up, read by every host thread afterwards.
static vm_script_remover_t vm_script_remover = NULL;

void VmSetScriptRemover( vm_script_remover_t remover ) {
    vm_script_remover = remover;
}

// --- Handler tables ----------------------------------------------------------

void VmHandlerTableInit( vm_handler_table_t *table ) {
    table->count = 0;
    table->entries = NULL;
}

int32_t VmHandlerTableCreate( vm_handler_table_t *table, const vm_instruction_t *base, int32_t base_count,
                              const vm_instruction_t *host, int32_t host_count ) {
    M_ASSERT( base_count >= 0 && host_count >= 0 && base_count + host_count > 0 );
    const int32_t count = base_count + host_count;
    vm_instruction_t *entries = (vm_instruction_t *)TrackedMalloc( (uint32_t)( count * sizeof( vm_instruction_t ) ) );
    if ( entries == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    for ( int32_t i = 0; i < base_count; i++ ) {
        entries[ i ] = base[ i ];
    }
    for ( int32_t i = 0; i < host_count; i++ ) {
        entries[ base_count + i ] = host[ i ];
    }
    // The opcodes of the compiled code are the instruction set's indices: a
    // row out of place would run the wrong instruction for every script.
    for ( int32_t i = 0; i < count; i++ ) {
        M_ASSERT( entries[ i ].opcode == i );
        M_ASSERT( entries[ i ].handler != NULL );
        M_ASSERT( entries[ i ].operand_words >= 0 );
    }
    table->count = count;
    table->entries = entries;
    return SUCCESS;
}

void VmHandlerTableDestroy( vm_handler_table_t *table ) {
    TrackedFree( table->entries );
    VmHandlerTableInit( table );
}

int32_t VmInstructionLength( const vm_handler_table_t *table, const int32_t *words, int32_t available ) {
    if ( available < 1 ) {
        return -1;
    }
    const int32_t opcode = words[ 0 ];
    if ( opcode < 0 || opcode >= table->count ) {
        return -1;
    }
    const vm_instruction_t *instruction = &table->entries[ opcode ];
    if ( 1 + instruction->operand_words > available ) {
        return -1;
    }
    if ( instruction->variable_length != NULL ) {
        const int32_t length = instruction->variable_length( words, available );
        return length >= 1 + instruction->operand_words && length <= available ? length : -1;
    }
    return 1 + instruction->operand_words;
}

bool VmInstructionFits( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t length ) {
    const parser_t *space = VmCodeSpace( env, context->ip );
    return length >= 1 && (int64_t)ADDR_INDEX( context->ip ) + length <= space->byte_code.nb_elements;
}

// --- Messages ------------------------------------------------------------------

int32_t VmContextStackTraceDump( const vm_thread_context_base_t *context, const vmh_specific_context *env,
                                 MString *out ) {
    for ( int32_t i = 0; i < context->stack_trace.nb_elements; i++ ) {
        const int32_t entry = MARRAY_AT( &context->stack_trace, const int32_t, i );
        const bool object_space = ADDR_IS_OBJECT_SPACE( entry );
        const parser_t *space = VmCodeSpace( env, entry );
        M_ASSERT( space != NULL );
        const symbol_t *script = SymbolTableFindScriptByAddress( &space->symbol_table, ADDR_INDEX( entry ) );
        M_ASSERT( script != NULL );
        if ( MStringPrintf2( false, out, "%c.%d : %s\n", object_space ? 'O' : 'C', ADDR_INDEX( entry ),
                             MStringText( &script->name ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t ContextFormatErrorMessage( vm_thread_context_base_t *context, vmh_specific_context *env,
                                   int32_t instruction_id ) {
    M_ASSERT( !MStringIsEmpty( &context->error_message ) );
    M_ASSERT( env->parser_common != NULL && env->parser_common->instruction_set != NULL );
    const InstructionSet *set = env->parser_common->instruction_set;
    M_ASSERT( instruction_id >= 0 && instruction_id < InstructionSetInstructionCount( set ) );
    MString *text = &context->error_message;
    int32_t result;
    if ( context->quiet ) {
        MStringCapitalize( text );
        result = MStringPrintf2( true, text, "%s.\n", MStringText( text ) );
    } else {
        const Callable *instruction = InstructionSetGetDescription( set, instruction_id );
        result = MStringPrintf2( true, text, "Error in '%s': %s.\n", MStringText( &instruction->name ),
                                 MStringText( text ) );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    context->error_flag = 1;
    return SUCCESS;
}

// --- Leaving frames ----------------------------------------------------------

// The end action of a thread whose outermost frame returned for good.
static int32_t VmEndThread( vm_thread_context_base_t *context, vmh_specific_context *env, uint8_t no_relaunch ) {
    const int32_t entry = MARRAY_AT( &context->stack_trace, const int32_t, 0 );
    MArrayEmpty( &context->stack_trace );
    context->state = THREAD_STOPPED;
    switch ( context->action_on_return ) {
        case ACTION_ON_RETURN_REMOVE_SCRIPT: {
            M_ASSERT( vm_script_remover != NULL );
            MString problem;
            MStringInit( &problem );
            int32_t result;
            if ( ADDR_IS_OBJECT_SPACE( entry ) ) {
                result = vm_script_remover( env->parser_common, env->parser_object, ADDR_INDEX( entry ), &problem );
            } else {
                result = vm_script_remover( NULL, env->parser_common, ADDR_INDEX( entry ), &problem );
            }
            if ( result != SUCCESS ) {
                MStringDestroy( &problem );
                ERROR_PUSH_TRACE();
                return 1;
            }
            // Our own one-shot script: removing it is never refused, so a text
            // here is a dump the remover could not write. A diagnostic: it is
            // logged (a failed log write is dropped) and the thread still ends.
            if ( !MStringIsEmpty( &problem ) && env->VmLogMessage != NULL ) {
                (void)env->VmLogMessage( env->log_file, "%s\n", MStringText( &problem ) );
            }
            MStringDestroy( &problem );
            break;
        }
        case ACTION_ON_RETURN_CLEAR_EVENT:
            M_ASSERT( env->VmClearEvent != NULL );
            env->VmClearEvent( env->object_pointer, entry );
            break;
        case ACTION_ON_RETURN_RELAUNCH:
            M_ASSERT( no_relaunch != 0 );
            break;
        default:
            M_ASSERT( context->action_on_return == ACTION_ON_RETURN_REMOVE_SCRIPT ||
                      context->action_on_return == ACTION_ON_RETURN_CLEAR_EVENT ||
                      context->action_on_return == ACTION_ON_RETURN_RELAUNCH );
            break;
    }
    env->VmDetachOneThread( env->thread_context, env->object_pointer );
    return SUCCESS;
}

int32_t vmReturn2( vm_thread_context_base_t *context, uint8_t *popped, vmh_specific_context *env,
                   uint8_t no_relaunch ) {
    for ( int32_t slot = context->bp + 2; slot < context->sp; slot++ ) {
        const int32_t reference = context->stack[ slot ];
        if ( reference == -1 ) {
            continue;
        }
        parser_t *owner = VmVariableParser( env, reference );
        M_ASSERT( owner != NULL );
        VarManagerDecreaseCount( owner, ADDR_INDEX( reference ) );
    }
    if ( context->bp != 0 ) {
        M_ASSERT( context->stack_trace.nb_elements > 1 );
        MArrayTruncate( &context->stack_trace, context->stack_trace.nb_elements - 1 );
        const int32_t bp = context->bp;
        context->sp = bp;
        context->ip = context->stack[ bp ];
        context->bp = context->stack[ bp + 1 ];
        *popped = 1;
        return SUCCESS;
    }
    M_ASSERT( context->stack_trace.nb_elements == 1 );
    *popped = 0;
    // The frame's variables are given back: a thread that ends or starts
    // again must not give them back twice.
    context->sp = 2;
    if ( context->action_on_return == ACTION_ON_RETURN_RELAUNCH && no_relaunch == 0 ) {
        M_ASSERT( env->VmRelaunchThread != NULL );
        if ( env->VmRelaunchThread( env->thread_context, env->object_pointer ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( VmEndThread( context, env, no_relaunch ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmAbort2( vm_thread_context_base_t *context, vmh_specific_context *env, uint8_t no_relaunch ) {
    if ( context->state == THREAD_STOPPED ) {
        return SUCCESS;
    }
    uint8_t popped = 1;
    while ( popped ) {
        if ( vmReturn2( context, &popped, env, no_relaunch ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- The loop ----------------------------------------------------------------

// The thread reached a word that no compiler wrote. Its frames cannot be
// trusted to give their variables back, so it is not unwound: it stops, the
// player is told, and the host lets it go.
int32_t VmThreadDamaged( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->state = THREAD_STOPPED;
    context->executed = -1;
    MArrayEmpty( &context->stack_trace );
    if ( env->VmShowMessage( env->message_data, vm_damaged_text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    env->VmDetachOneThread( env->thread_context, env->object_pointer );
    return SUCCESS;
}

static int32_t VmBudgetExhausted( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MString text;
    MStringInit( &text );
    int32_t result = MStringCopyChars( &text, vm_budget_text );
    if ( result == SUCCESS ) {
        result = VmContextStackTraceDump( context, env, &text );
    }
    if ( result == SUCCESS ) {
        result = env->VmShowMessage( env->message_data, &text );
    }
    MStringDestroy( &text );
    if ( result == SUCCESS ) {
        result = vmAbort2( context, env, 0 );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    context->executed = -1;
    return SUCCESS;
}

// A script error is pending after an instruction. *stop tells whether it
// ended the thread (error mode "never").
static int32_t VmScriptErrorRaised( vm_thread_context_base_t *context, vmh_specific_context *env, bool *stop ) {
    *stop = false;
    if ( MStringCopy( &context->last_error_message, &context->error_message ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( context->error_mode != ERROR_MODE_NEVER ) {
        return SUCCESS;
    }
    *stop = true;
    if ( env->VmShowMessage( env->message_data, &context->error_message ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !context->quiet && env->VmShowMessage( env->message_data, vm_spell_stopped_text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( vmAbort2( context, env, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    context->executed = -1;
    return SUCCESS;
}

// The rare ends of an instruction, after the budget: a pending script error,
// a thread that ended or started a wait. *again tells whether the loop may go
// on with the next instruction. 0/1.
static int32_t VmAfterInstruction( vm_thread_context_base_t *context, vmh_specific_context *env, bool *again ) {
    *again = false;
    if ( context->error_flag != 0 ) {
        bool stop = false;
        if ( VmScriptErrorRaised( context, env, &stop ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( stop ) {
            return SUCCESS;
        }
    }
    const int32_t state = context->state;
    if ( state < 0 ) {
        context->executed = -1;
        return SUCCESS;
    }
    if ( state >= THREAD_WAITING_FIRST ) {
        context->state = state - 1;
        context->executed = -1;
        return SUCCESS;
    }
    *again = true;
    return SUCCESS;
}

// The code space that a code address lies in, or NULL when the address has
// bits no compiler sets or names a space this host does not have.
static inline const parser_t *VmRunSpace( const vmh_specific_context *env, uint32_t ip ) {
    if ( ( ip & VM_STRAY_BITS ) != 0 ) {
        return NULL;
    }
    return ( ip & ADDR_OBJECT_SPACE ) ? env->parser_object : env->parser_common;
}

// The high bits of an address: the space bit and any stray bits.
#define VM_SPACE_BITS( ip ) ( (uint32_t)( ip ) & ~(uint32_t)ADDR_INDEX_MASK )

// The frames the loop pushes carry the name of its public entry.
#define VM_LOOP_PUSH_TRACE() \
    ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "ThreadExecuteVmInstructions" )

// The loop. It is written once and compiled twice, for hosts with an object
// space (one instruction per call) and without one, so that neither copy
// tests which it is at every instruction.
[[gnu::always_inline]] static inline int32_t VmRunInstructions( vm_thread_context_base_t *context,
                                                                vmh_specific_context *env, bool one_instruction ) {
    // The table is fixed for the run.
    const vm_instruction_t *const entries = env->handlers->entries;
    const uint32_t entry_count = (uint32_t)env->handlers->count;
    // The space of the running code is looked up here, and again only when ip
    // leaves it: a call or a return across spaces. Its code is read afresh at
    // every instruction, since a handler may have grown the parser.
    uint32_t space_bits = VM_SPACE_BITS( context->ip );
    const parser_t *space = VmRunSpace( env, (uint32_t)context->ip );
    if ( space == NULL ) [[unlikely]] {
        return VmThreadDamaged( context, env );
    }
    for ( ;; ) {
        // Compiled code always passes these checks; they keep a damaged save
        // file or a jump out of its script from reading or calling outside
        // the code and the handler table. The index of an ip in another
        // space, or with stray bits, keeps bits that put it past the end of
        // any code, so the range test alone sends it to the slow path.
        const uint32_t ip = (uint32_t)context->ip;
        const uintptr_t index = ip ^ space_bits;
        const uintptr_t length = (uint32_t)space->byte_code.nb_elements;
        if ( index >= length ) [[unlikely]] {
            if ( VM_SPACE_BITS( ip ) != space_bits ) {
                space = VmRunSpace( env, ip );
                if ( space != NULL ) {
                    space_bits = VM_SPACE_BITS( ip );
                    continue;
                }
            }
            return VmThreadDamaged( context, env );
        }
        const int32_t *words = (const int32_t *)space->byte_code.elements + index;
        const uint32_t opcode = (uint32_t)words[ 0 ];
        if ( opcode >= entry_count ) [[unlikely]] {
            return VmThreadDamaged( context, env );
        }
        const vm_instruction_t *instruction = &entries[ opcode ];
        if ( (uint32_t)instruction->operand_words >= length - index ) [[unlikely]] {
            return VmThreadDamaged( context, env );
        }
        const vm_handler_t handler = instruction->handler;

        if ( context->error_message.len != 0 ) [[unlikely]] {
            MStringEmpty( &context->error_message );
        }
        context->words = words;
        if ( handler( context, env ) != SUCCESS ) [[unlikely]] {
            VM_LOOP_PUSH_TRACE();
            return 1;
        }

        // The budget comes first: an error raised by the instruction that used
        // it up is not reported.
        if ( ++context->executed >= context->budget ) [[unlikely]] {
            if ( VmBudgetExhausted( context, env ) != SUCCESS ) {
                VM_LOOP_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
        // One test for the usual case: no error pending, still running.
        if ( context->error_flag != 0 || (uint32_t)context->state > THREAD_RUNNING_AFTER_WAIT ) [[unlikely]] {
            bool again = false;
            if ( VmAfterInstruction( context, env, &again ) != SUCCESS ) {
                VM_LOOP_PUSH_TRACE();
                return 1;
            }
            if ( !again ) {
                return SUCCESS;
            }
        }
        if ( one_instruction ) {
            return SUCCESS;
        }
    }
}

int32_t ThreadExecuteVmInstructions( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    M_ASSERT( context->state == THREAD_RUNNING || context->state == THREAD_RUNNING_AFTER_WAIT );
    // An entity's parser may move between two instructions (its host reloads
    // parser_object), so with an object space one instruction runs per call.
    if ( env->parser_object != NULL ) {
        return VmRunInstructions( context, env, true );
    }
    return VmRunInstructions( context, env, false );
}

int32_t VmHostRunThread( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t elapsed_ticks ) {
    if ( context->state < 0 ) {
        return SUCCESS;
    }
    if ( context->state >= THREAD_WAITING_FIRST ) {
        const int64_t left = (int64_t)context->state - elapsed_ticks;
        if ( left > 0 ) {
            context->state = (int32_t)left;
            return SUCCESS;
        }
        context->state = THREAD_RUNNING_AFTER_WAIT;
    }
    context->executed = 0;
    env->thread_context = context;
    do {
        if ( ThreadExecuteVmInstructions( context, env ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } while ( context->executed >= 0 && context->state >= 0 && context->state < THREAD_WAITING_FIRST );
    return SUCCESS;
}

// --- Checks for stored scripts and threads -----------------------------------

void ParserValidateCode( const parser_t *parser, const vm_handler_table_t *table, bool *valid ) {
    const int32_t *code = (const int32_t *)parser->byte_code.elements;
    const int32_t code_length = parser->byte_code.nb_elements;
    for ( int32_t i = 0; i < parser->symbol_table.table.nb_elements; i++ ) {
        const symbol_t *symbol = &MARRAY_AT( &parser->symbol_table.table, const symbol_t, i );
        if ( symbol->supertype != SYMBOL_ENTRY_SUPERTYPE_DEFINITION || symbol->scope_ip != GLOBAL_SCOPE_IP ||
             symbol->symbol_type != SYMBOL_TYPE_FUNCTION ) {
            continue;
        }
        const int64_t end = (int64_t)symbol->resolving_value + symbol->size;
        if ( symbol->resolving_value < 1 || symbol->size < 1 || end > code_length ) {
            *valid = false;
            return;
        }
        for ( int32_t at = symbol->resolving_value; at < end; ) {
            const int32_t length = VmInstructionLength( table, code + at, (int32_t)( end - at ) );
            if ( length < 1 ) {
                *valid = false;
                return;
            }
            at += length;
        }
    }
}

// Whether `address` names an instruction of the table inside its space.
static bool VmAddressIsInstruction( int32_t address, const parser_t *parser_object, const parser_t *parser_common,
                                    const vm_handler_table_t *table ) {
    if ( ( (uint32_t)address & VM_STRAY_BITS ) != 0 ) {
        return false;
    }
    const parser_t *space = ADDR_IS_OBJECT_SPACE( address ) ? parser_object : parser_common;
    if ( space == NULL ) {
        return false;
    }
    const int32_t index = ADDR_INDEX( address );
    const int32_t code_length = space->byte_code.nb_elements;
    if ( index >= code_length ) {
        return false;
    }
    return VmInstructionLength( table, (const int32_t *)space->byte_code.elements + index, code_length - index ) >= 1;
}

static bool VmReferenceIsLive( int32_t reference, const parser_t *parser_object, const parser_t *parser_common ) {
    const parser_t *owner = ADDR_IS_OBJECT_SPACE( reference ) ? parser_object : parser_common;
    if ( owner == NULL ) {
        return false;
    }
    const int32_t id = ADDR_INDEX( reference );
    return id < owner->var_manager.list.nb_elements &&
           MARRAY_AT( &owner->var_manager.list, const MManagedVar, id ).count > 0;
}

void VmContextValidate( const vm_thread_context_base_t *context, const parser_t *parser_object,
                        const parser_t *parser_common, const vm_handler_table_t *table, bool *valid ) {
    if ( !vm_thread_context_base_tIsConsistent( context ) ) {
        *valid = false;
        return;
    }
    if ( context->state < 0 ) {
        return;
    }
    if ( !VmAddressIsInstruction( context->ip, parser_object, parser_common, table ) ) {
        *valid = false;
        return;
    }
    for ( int32_t i = 0; i < context->stack_trace.nb_elements; i++ ) {
        const int32_t entry = MARRAY_AT( &context->stack_trace, const int32_t, i );
        const parser_t *space = ADDR_IS_OBJECT_SPACE( entry ) ? parser_object : parser_common;
        if ( space == NULL || SymbolTableFindScriptByAddress( &space->symbol_table, ADDR_INDEX( entry ) ) == NULL ) {
            *valid = false;
            return;
        }
    }
    // The frames are consistent (checked above): walk them from the top.
    int32_t top = context->sp;
    int32_t bp = context->bp;
    for ( ;; ) {
        for ( int32_t slot = bp + 2; slot < top; slot++ ) {
            const int32_t reference = context->stack[ slot ];
            if ( reference != -1 && !VmReferenceIsLive( reference, parser_object, parser_common ) ) {
                *valid = false;
                return;
            }
        }
        if ( bp == 0 ) {
            break;
        }
        if ( !VmAddressIsInstruction( context->stack[ bp ], parser_object, parser_common, table ) ) {
            *valid = false;
            return;
        }
        top = bp;
        bp = context->stack[ bp + 1 ];
    }
}
