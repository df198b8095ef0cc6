#include "cs_vm_thread_context_base.h"

#include "cs_error.h"
#include "cs_managed_var.h"

static const error_module_t error_module[] = { "common\\cs_vm_thread_context_base.cpp" };

// Bits a code address or a variable reference never carries.
#define STRAY_BITS ( ~(uint32_t)( ADDR_OBJECT_SPACE | ADDR_INDEX_MASK ) )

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

int32_t vm_thread_context_base_tStartScalar( vm_thread_context_base_t *context, int32_t entry, int32_t action ) {
    context->state = THREAD_RUNNING;
    context->ip = entry;
    context->stack[ 0 ] = -1;
    context->stack[ 1 ] = -1;
    context->sp = 2;
    context->bp = 0;
    context->action_on_return = action;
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

static int32_t AppendInt32( MArray *bytes, int32_t value ) {
    uint32_t v = (uint32_t)value;
    uint8_t out[ 4 ] = { (uint8_t)v, (uint8_t)( v >> 8 ), (uint8_t)( v >> 16 ), (uint8_t)( v >> 24 ) };
    return MArrayAppendMany( bytes, out, 4 );
}

static int32_t AppendByte( MArray *bytes, uint8_t value ) {
    return MArrayAppendMany( bytes, &value, 1 );
}

// Reads `count` bytes at the cursor when they are there; clears *valid
// otherwise.
static const uint8_t *ReadBytes( const MArray *bytes, int32_t *cursor, int32_t count, bool *valid ) {
    if ( *cursor < 0 || (int64_t)bytes->nb_elements - *cursor < count ) {
        *valid = false;
        return NULL;
    }
    const uint8_t *at = (const uint8_t *)bytes->elements + *cursor;
    *cursor += count;
    return at;
}

static int32_t DecodeInt32( const uint8_t *at ) {
    return (int32_t)( (uint32_t)at[ 0 ] | ( (uint32_t)at[ 1 ] << 8 ) | ( (uint32_t)at[ 2 ] << 16 ) |
                      ( (uint32_t)at[ 3 ] << 24 ) );
}

static bool ReadInt32( const MArray *bytes, int32_t *cursor, int32_t *value, bool *valid ) {
    const uint8_t *at = ReadBytes( bytes, cursor, 4, valid );
    if ( at == NULL ) {
        return false;
    }
    *value = DecodeInt32( at );
    return true;
}

static bool ReadByte( const MArray *bytes, int32_t *cursor, uint8_t *value, bool *valid ) {
    const uint8_t *at = ReadBytes( bytes, cursor, 1, valid );
    if ( at == NULL ) {
        return false;
    }
    *value = *at;
    return true;
}

int32_t vm_thread_context_base_tSerialize( const vm_thread_context_base_t *context, MArray *bytes ) {
    int32_t result = AppendInt32( bytes, context->state );
    if ( result == SUCCESS ) {
        result = AppendInt32( bytes, context->ip );
    }
    for ( int32_t i = 0; i < VM_STACK_SIZE && result == SUCCESS; i++ ) {
        result = AppendInt32( bytes, context->stack[ i ] );
    }
    if ( result == SUCCESS ) {
        result = AppendInt32( bytes, context->sp );
    }
    if ( result == SUCCESS ) {
        result = AppendInt32( bytes, context->bp );
    }
    if ( result == SUCCESS ) {
        result = AppendInt32( bytes, context->action_on_return );
    }
    if ( result == SUCCESS ) {
        result = MArraySerialize( &context->stack_trace, bytes );
    }
    if ( result == SUCCESS ) {
        result = MStringSerialize( &context->message, bytes );
    }
    if ( result == SUCCESS ) {
        result = AppendInt32( bytes, context->test );
    }
    if ( result == SUCCESS ) {
        result = AppendInt32( bytes, context->error_flag );
    }
    if ( result == SUCCESS ) {
        result = AppendByte( bytes, context->error_mode );
    }
    if ( result == SUCCESS ) {
        result = MArraySerialize( &context->strings, bytes );
    }
    if ( result == SUCCESS ) {
        result = AppendInt32( bytes, context->texture_id );
    }
    if ( result == SUCCESS ) {
        result = MStringSerialize( &context->error_message, bytes );
    }
    if ( result == SUCCESS ) {
        result = MStringSerialize( &context->last_error_message, bytes );
    }
    if ( result == SUCCESS ) {
        result = AppendByte( bytes, context->quiet );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vm_thread_context_base_tDeserialize( vm_thread_context_base_t *context, const MArray *bytes,
                                             int32_t *cursor, bool *valid ) {
    if ( !ReadInt32( bytes, cursor, &context->state, valid ) || !ReadInt32( bytes, cursor, &context->ip, valid ) ) {
        return SUCCESS;
    }
    // The whole stack must be there before any slot is taken.
    const uint8_t *stack = ReadBytes( bytes, cursor, VM_STACK_SIZE * 4, valid );
    if ( stack == NULL ) {
        return SUCCESS;
    }
    for ( int32_t i = 0; i < VM_STACK_SIZE; i++ ) {
        context->stack[ i ] = DecodeInt32( stack + 4 * i );
    }
    if ( !ReadInt32( bytes, cursor, &context->sp, valid ) || !ReadInt32( bytes, cursor, &context->bp, valid ) ||
         !ReadInt32( bytes, cursor, &context->action_on_return, valid ) ) {
        return SUCCESS;
    }
    // The array and string readers set the flag on entry; it was true here.
    if ( MArrayDeserialize( &context->stack_trace, bytes, cursor, valid ) != SUCCESS ) {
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
    if ( !*valid || !ReadInt32( bytes, cursor, &context->test, valid ) ||
         !ReadInt32( bytes, cursor, &context->error_flag, valid ) ||
         !ReadByte( bytes, cursor, &context->error_mode, valid ) ) {
        return SUCCESS;
    }
    if ( MArrayDeserialize( &context->strings, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*valid || !ReadInt32( bytes, cursor, &context->texture_id, valid ) ) {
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
    if ( !*valid || !ReadByte( bytes, cursor, &context->quiet, valid ) ) {
        return SUCCESS;
    }
    if ( !vm_thread_context_base_tIsConsistent( context ) ) {
        *valid = false;
    }
    return SUCCESS;
}

// The frames of a thread that runs or waits: bp chain from the current frame
// down to the outermost one, each frame's slots inside the one above, one
// stack_trace entry per frame, references without stray bits.
static bool FramesAreConsistent( const vm_thread_context_base_t *context ) {
    if ( context->sp < 2 || context->bp >= context->sp ) {
        return false;
    }
    if ( ( (uint32_t)context->ip & STRAY_BITS ) != 0 ) {
        return false;
    }
    int32_t frames = 0;
    int32_t top = context->sp;  // first slot above the frame being checked
    int32_t bp = context->bp;
    for ( ;; ) {
        if ( bp < 0 || bp + 2 > top ) {
            return false;
        }
        for ( int32_t slot = bp + 2; slot < top; slot++ ) {
            int32_t reference = context->stack[ slot ];
            if ( reference != -1 && ( (uint32_t)reference & STRAY_BITS ) != 0 ) {
                return false;
            }
        }
        frames++;
        if ( bp == 0 ) {
            break;
        }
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
    if ( context->stack[ 0 ] != -1 || context->stack[ 1 ] != -1 ) {
        return false;
    }
    return frames == context->stack_trace.nb_elements;
}

bool vm_thread_context_base_tIsConsistent( const vm_thread_context_base_t *context ) {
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
    return FramesAreConsistent( context );
}

// --- Multi-tick instructions -------------------------------------------------

int32_t MultiTickInit( const vm_thread_context_base_t *context ) {
    M_ASSERT( context->state == THREAD_RUNNING || context->state == THREAD_RUNNING_AFTER_WAIT );
    return context->state;
}

void MultiTickEnd( vm_thread_context_base_t *context, int32_t multitick_control, int32_t instruction_length ) {
    switch ( multitick_control ) {
        case MULTITICK_FINISHED:
            M_ASSERT( context->state == THREAD_RUNNING );
            break;
        case MULTITICK_MORE_TICKS:
            context->ip -= instruction_length;
            context->state = THREAD_WAITING_FIRST;
            break;
        case MULTITICK_FINISHED_AFTER_WAIT:
            M_ASSERT( context->state == THREAD_RUNNING_AFTER_WAIT );
            context->state = THREAD_RUNNING;
            break;
        default:
            M_ASSERT( multitick_control == MULTITICK_FINISHED || multitick_control == MULTITICK_MORE_TICKS ||
                      multitick_control == MULTITICK_FINISHED_AFTER_WAIT );
            break;
    }
}
