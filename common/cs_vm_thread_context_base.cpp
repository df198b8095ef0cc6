/*
 * Sets up, resets, starts, saves and reloads the base record of a script thread, and applies the
 * outcome of instructions that span several ticks. Init and Create prepare a record once; each
 * reuse then goes through InitScalar, which clears per-run state, and StartScalar, which opens the
 * outermost frame. Serialize writes the fields in a fixed order and Deserialize reads them back in
 * that same order. Deserialize then checks the result through IsConsistent, whose frame walk is
 * FramesAreConsistent. MultiTickInit and MultiTickEnd bracket one handler call of an instruction
 * that may have to run again on a later tick.
 */
#include "cs_vm_thread_context_base.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_managed_var.h"

static const error_module_t error_module[] = { "common\\cs_vm_thread_context_base.cpp" };

// Bits a code address or a variable reference never carries.
#define STRAY_BITS ( ~(uint32_t)( ADDR_OBJECT_SPACE | ADDR_INDEX_MASK ) )

// The arrays and strings are initialized first because InitScalar, called last, empties them.
void vm_thread_context_base_tInit( vm_thread_context_base_t *context ) {
    MArrayInit( &context->stack_trace );
    MArrayInit( &context->strings );
    MStringInit( &context->message );
    MStringInit( &context->error_message );
    MStringInit( &context->last_error_message );
    // Reset leaves these as they are; a new record starts them at zero.
    context->ip = 0;
    for ( int32_t i = 0; i < VM_STACK_SIZE; i++ ) {
        context->stack[ i ] = 0;
    }
    context->sp = 0;
    context->bp = 0;
    context->action_on_return = ACTION_ON_RETURN_CLEAR_EVENT;
    context->executed = 0;
    context->words = NULL;
    vm_thread_context_base_tInitScalar( context );
}

// stack_trace gets no class methods since its entries are plain int32; strings gets the MString
// methods, so its elements are managed through them.
int32_t vm_thread_context_base_tCreate( vm_thread_context_base_t *context ) {
    vm_thread_context_base_tInit( context );
    MArrayCreate( &context->strings, sizeof( MString ), &mstring_class_methods );
    MArrayCreate( &context->stack_trace, sizeof( int32_t ), NULL );
    return SUCCESS;
}

void vm_thread_context_base_tInitScalar( vm_thread_context_base_t *context ) {
    context->state = THREAD_STOPPED;
    context->test = 0;
    context->error_flag = 0;
    context->error_mode = ERROR_MODE_NEVER;
    context->texture_id = -1;
    context->quiet = 0;
    context->budget = VM_DEFAULT_BUDGET;
    MArrayEmpty( &context->stack_trace );
    MStringEmpty( &context->message );
    MArrayEmpty( &context->strings );
    MStringEmpty( &context->error_message );
}

// Opens the outermost frame: stack[0] and stack[1] at -1 mean no return address and no caller, sp
// 2 makes slot 2 the first parameter or local, and bp is 0. The entry is appended rather than set,
// so callers reset with InitScalar first. From a reset record the trace then holds exactly this
// one entry, which matches the one frame the consistency check counts.
int32_t vm_thread_context_base_tStartScalar( vm_thread_context_base_t *context, int32_t entry, int32_t action ) {
    context->state = THREAD_RUNNING;
    context->ip = entry;
    context->stack[ 0 ] = -1;
    context->stack[ 1 ] = -1;
    context->sp = 2;
    context->bp = 0;
    context->action_on_return = action;
    // On failure the state, ip and frame are already set. VmSingleCommandStartThread, for one,
    // ends such a context instead of running it.
    if ( MArrayAppendInt32( &context->stack_trace, entry ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void vm_thread_context_base_tDestroy( vm_thread_context_base_t *context ) {
    MStringDestroy( &context->message );
    MArrayDestroy( &context->strings );
    MArrayDestroy( &context->stack_trace );
    MStringDestroy( &context->error_message );
    MStringDestroy( &context->last_error_message );
}

// --- Serialized form ---------------------------------------------------------

int32_t vm_thread_context_base_tSerialize( const vm_thread_context_base_t *context, MArray *bytes ) {
    // Each step runs only while all earlier ones succeeded, in the order that Deserialize reads
    // back. Bytes appended before a failing step are not taken back.
    int32_t result = MArrayUint8AppendInt32( bytes, context->state );
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendInt32( bytes, context->ip );
    }
    for ( int32_t i = 0; i < VM_STACK_SIZE && result == SUCCESS; i++ ) {
        result = MArrayUint8AppendInt32( bytes, context->stack[ i ] );
    }
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendInt32( bytes, context->sp );
    }
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendInt32( bytes, context->bp );
    }
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendInt32( bytes, context->action_on_return );
    }
    if ( result == SUCCESS ) {
        result = MArraySerialize( &context->stack_trace, bytes );
    }
    if ( result == SUCCESS ) {
        result = MStringSerialize( &context->message, bytes );
    }
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendInt32( bytes, context->test );
    }
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendInt32( bytes, context->error_flag );
    }
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendUint8( bytes, context->error_mode );
    }
    if ( result == SUCCESS ) {
        result = MArraySerialize( &context->strings, bytes );
    }
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendInt32( bytes, context->texture_id );
    }
    if ( result == SUCCESS ) {
        result = MStringSerialize( &context->error_message, bytes );
    }
    if ( result == SUCCESS ) {
        result = MStringSerialize( &context->last_error_message, bytes );
    }
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendUint8( bytes, context->quiet );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vm_thread_context_base_tDeserialize( vm_thread_context_base_t *context, const MArray *bytes,
                                             int32_t *cursor, bool *valid ) {
    // The head is read whatever flag comes in (the array reader after it
    // sets the flag afresh), so it answers to a flag of its own.
    bool read = true;
    if ( !MArrayUint8ReadInt32( bytes, cursor, &read, &context->state ) ||
         !MArrayUint8ReadInt32( bytes, cursor, &read, &context->ip ) ) {
        *valid = false;
        return SUCCESS;
    }
    // The whole stack must be there before any slot is taken.
    int32_t at = *cursor;
    // Slots go into a local copy, and the cursor moves only after all 220 slots are read. A short
    // input therefore leaves context->stack and *cursor as they were.
    int32_t stack[ VM_STACK_SIZE ];
    for ( int32_t i = 0; i < VM_STACK_SIZE; i++ ) {
        MArrayUint8ReadInt32( bytes, &at, &read, &stack[ i ] );
    }
    if ( !read ) {
        *valid = false;
        return SUCCESS;
    }
    memcpy( context->stack, stack, sizeof( stack ) );
    *cursor = at;
    if ( !MArrayUint8ReadInt32( bytes, cursor, &read, &context->sp ) ||
         !MArrayUint8ReadInt32( bytes, cursor, &read, &context->bp ) ||
         !MArrayUint8ReadInt32( bytes, cursor, &read, &context->action_on_return ) ) {
        *valid = false;
        return SUCCESS;
    }
    // The array and string readers set the flag on entry.
    if ( MArrayDeserialize( &context->stack_trace, bytes, cursor, valid ) != SUCCESS ) {
        // A return of 1 is a program failure such as running out of memory. Bad input instead
        // returns 0 with *valid cleared, and the fields read so far are kept.
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( MStringDeserialize( &context->message, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MArrayUint8ReadInt32( bytes, cursor, valid, &context->test ) ||
         !MArrayUint8ReadInt32( bytes, cursor, valid, &context->error_flag ) ||
         !MArrayUint8ReadUint8( bytes, cursor, valid, &context->error_mode ) ) {
        return SUCCESS;
    }
    if ( MArrayDeserialize( &context->strings, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MArrayUint8ReadInt32( bytes, cursor, valid, &context->texture_id ) ) {
        return SUCCESS;
    }
    if ( MStringDeserialize( &context->error_message, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( MStringDeserialize( &context->last_error_message, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MArrayUint8ReadUint8( bytes, cursor, valid, &context->quiet ) ) {
        return SUCCESS;
    }
    // Each field may be in range on its own and still disagree with the others, for example a bp
    // chain that does not match stack_trace.
    if ( !vm_thread_context_base_tIsConsistent( context ) ) {
        *valid = false;
    }
    return SUCCESS;
}

// The frames of a thread that runs or waits: bp chain from the current frame
// down to the outermost one, each frame's slots inside the one above, one
// stack_trace entry per frame, references without stray bits.
static bool FramesAreConsistent( const vm_thread_context_base_t *context ) {
    // With sp below 2 there is no room for the outermost frame's two marker slots.
    if ( context->sp < 2 || context->bp >= context->sp ) {
        return false;
    }
    if ( ( (uint32_t)context->ip & STRAY_BITS ) != 0 ) {
        return false;
    }
    int32_t frames = 0;
    int32_t top = context->sp;  // first slot above the frame being checked
    int32_t bp = context->bp;
    // Each pass checks the slots bp + 2 .. top - 1 of one frame, then steps to the caller.
    // Example: with sp 9, bp 5 and stack[6] 0, slots 7 and 8 are checked first. The frame at 0,
    // with top 5, then checks slots 2 to 4 and ends the walk. That makes two frames, so
    // stack_trace must hold two entries.
    for ( ;; ) {
        if ( bp < 0 || bp + 2 > top ) {
            return false;
        }
        for ( int32_t slot = bp + 2; slot < top; slot++ ) {
            int32_t reference = context->stack[ slot ];
            // Reserved -1 slots are skipped. Every filled slot must be free of stray bits, as ip,
            // return addresses and stack_trace entries must be.
            if ( reference != -1 && ( (uint32_t)reference & STRAY_BITS ) != 0 ) {
                return false;
            }
        }
        frames++;
        if ( bp == 0 ) {
            break;
        }
        // In every frame but the outermost, stack[bp] is the return address and must be a code
        // address.
        if ( ( (uint32_t)context->stack[ bp ] & STRAY_BITS ) != 0 ) {
            return false;
        }
        int32_t caller_bp = context->stack[ bp + 1 ];
        // Strictly lower, so the walk ends.
        if ( caller_bp < 0 || caller_bp >= bp ) {
            return false;
        }
        top = bp;
        bp = caller_bp;
    }
    // The outermost frame's markers are checked only here, because the walk stops at bp 0 before
    // reading them.
    if ( context->stack[ 0 ] != -1 || context->stack[ 1 ] != -1 ) {
        return false;
    }
    return frames == context->stack_trace.nb_elements;
}

bool vm_thread_context_base_tIsConsistent( const vm_thread_context_base_t *context ) {
    // sp may equal VM_STACK_SIZE, which is a full stack. A bp equal to sp passes here, but the
    // frame walk refuses it.
    if ( context->sp < 0 || context->sp > VM_STACK_SIZE || context->bp < 0 || context->bp > context->sp ) {
        return false;
    }
    if ( context->action_on_return < 0 || context->action_on_return >= ACTION_ON_RETURN_QTY ) {
        return false;
    }
    if ( context->error_mode < ERROR_MODE_NEVER || context->error_mode > ERROR_MODE_ALWAYS ) {
        return false;
    }
    if ( ( context->test != 0 && context->test != 1 ) || ( context->error_flag != 0 && context->error_flag != 1 ) ||
         context->quiet > 1 ) {
        return false;
    }
    // An array read back carries its own element size, and MARRAY_AT below reads int32 entries, so
    // any other size is refused first.
    if ( context->stack_trace.element_size != (int32_t)sizeof( int32_t ) ) {
        return false;
    }
    for ( int32_t i = 0; i < context->stack_trace.nb_elements; i++ ) {
        if ( ( (uint32_t)MARRAY_AT( &context->stack_trace, const int32_t, i ) & STRAY_BITS ) != 0 ) {
            return false;
        }
    }
    // A stopped thread is restarted before it runs again: only a thread that
    // runs or waits has frames to trust.
    if ( context->state < 0 ) {
        return true;
    }
    // Any state of 0 or more reaches the frame walk, waiting counts included.
    return FramesAreConsistent( context );
}

// --- Multi-tick instructions -------------------------------------------------

int32_t MultiTickInit( const vm_thread_context_base_t *context ) {
    // THREAD_RUNNING and THREAD_RUNNING_AFTER_WAIT equal MULTITICK_FIRST_ENTRY and
    // MULTITICK_REENTERED, so the state serves as the control value unchanged.
    M_ASSERT( context->state == THREAD_RUNNING || context->state == THREAD_RUNNING_AFTER_WAIT );
    return context->state;
}

void MultiTickEnd( vm_thread_context_base_t *context, int32_t multitick_control, int32_t instruction_length ) {
    switch ( multitick_control ) {
        case MULTITICK_FINISHED:
            M_ASSERT( context->state == THREAD_RUNNING );
            break;
        case MULTITICK_MORE_TICKS:
            // ip stands past the instruction here, and stepping back makes it run again. Example:
            // an instruction at 40 of length 3 leaves ip at 43. ip goes back to 40 and the state
            // becomes 2, which is one more tick of waiting.
            context->ip -= instruction_length;
            context->state = THREAD_WAITING_FIRST;
            break;
        case MULTITICK_FINISHED_AFTER_WAIT:
            M_ASSERT( context->state == THREAD_RUNNING_AFTER_WAIT );
            // Back to 0, so the thread's next multi-tick instruction starts as a first entry.
            context->state = THREAD_RUNNING;
            break;
        default:
            // Reached only with a value none of the cases take, so the assertion always fails
            // here.
            M_ASSERT( multitick_control == MULTITICK_FINISHED || multitick_control == MULTITICK_MORE_TICKS ||
                      multitick_control == MULTITICK_FINISHED_AFTER_WAIT );
            break;
    }
}
