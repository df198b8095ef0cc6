// One-line commands on pooled script threads (see the header).
#include "cs_vm_single_command.h"

#include "cs_error.h"
#include "cs_ms_parser_drivers.h"
#include "cs_vm_flow.h"

static const error_module_t error_module[] = { "common\\cs_vm_single_command.cpp" };

// Pushes one trace entry per name, in the given order, and returns 1 so a caller can return its
// result at once. VmSingleCommandRun passes all three run names when the thread's run fails. For
// earlier failures it passes only the single-command name.
static int32_t VmSingleCommandFail( const char *const *names, int32_t count ) {
    for ( int32_t i = 0; i < count; i++ ) {
        ErrorAppendTraceEntry( names[ i ], error_module[ 0 ], __func__, (uint16_t)__LINE__ );
    }
    return 1;
}

// Compares pointers, not contents, and gives the index of the first match or -1. Callers use it to
// ask whether a run has already detached the thread.
static int32_t VmSingleCommandListed( const MArray *threads, const vm_thread_context_base_t *thread ) {
    for ( int32_t i = 0; i < MArraySize( threads ); i++ ) {
        if ( MARRAY_AT( threads, vm_thread_context_base_t *, i ) == thread ) {
            return i;
        }
    }
    return -1;
}

int32_t VmSingleCommandDetach( MArray *threads, vm_thread_context_base_t *thread ) {
    const int32_t local_idx = VmSingleCommandListed( threads, thread );
    M_ASSERT( local_idx != -1 );
    MArrayRemoveRange( threads, local_idx, local_idx );
    return SUCCESS;
}

// The thread leaves the list (when it is still there) and its context goes
// back to the pool: only once nothing runs on it any more.
static void VmSingleCommandEnd( const vm_single_command_host_t *host, vm_thread_context_base_t *thread ) {
    // The run may already have taken the thread off the list through the host's detach callback.
    // VmSingleCommandDetach asserts on an unlisted thread, so it is called only when the thread is
    // still listed.
    if ( VmSingleCommandListed( host->threads, thread ) != -1 ) {
        VmSingleCommandDetach( host->threads, thread );
    }
    vm_thread_context_base_tInitScalar( thread );
    MPoolFree( host->pool, thread );
}

int32_t VmSingleCommandStartThread( const vm_single_command_host_t *host, int32_t entry,
                                    vm_thread_context_base_t **thread ) {
    *thread = NULL;
    void *element = NULL;
    if ( MPoolAllocate( host->pool, &element, NULL ) != SUCCESS ) {
        return VmSingleCommandFail( &host->start_name, 1 );
    }
    vm_thread_context_base_t *context = (vm_thread_context_base_t *)element;
    // Pooled memory may still hold an earlier command's record. The reset empties stack_trace, so
    // the entry that StartScalar appends is its only one.
    vm_thread_context_base_tInitScalar( context );
    if ( MArrayAppend( host->threads, &context ) != SUCCESS ) {
        // The context is not listed yet, so it goes straight back to the pool rather than through
        // VmSingleCommandEnd.
        MPoolFree( host->pool, context );
        return VmSingleCommandFail( &host->start_name, 1 );
    }
    if ( vm_thread_context_base_tStartScalar( context, entry, ACTION_ON_RETURN_REMOVE_SCRIPT ) != SUCCESS ) {
        // The context is already listed, so VmSingleCommandEnd both unlists and frees it, and a
        // failed start leaves nothing taken.
        VmSingleCommandEnd( host, context );
        return VmSingleCommandFail( &host->start_name, 1 );
    }
    *thread = context;
    return SUCCESS;
}

int32_t VmSingleCommandRun( const vm_single_command_host_t *host, const MString *text ) {
    const char *const run_names[] = { host->execute_name, host->start_name, host->single_name };
    MString error;
    MStringInit( &error );
    int32_t entry = 0;
    if ( ParserAppendInteractive( host->parser, NULL, host->scratch_parser, text, &entry, host->manifest, &error ) !=
         SUCCESS ) {
        MStringDestroy( &error );
        return VmSingleCommandFail( run_names + 2, 1 );
    }
    // A compiler message refuses the command without counting as a failure. A message "X" is shown
    // as "X.\n" and 0 is returned, unless the append or the show fails.
    if ( !MStringIsEmpty( &error ) ) {
        const int32_t shown = MStringAppendChars( &error, ".\n" ) == SUCCESS &&
                                      host->show( host->show_data, MStringText( &error ) ) == SUCCESS
                                  ? SUCCESS
                                  : 1;
        MStringDestroy( &error );
        return shown == SUCCESS ? SUCCESS : VmSingleCommandFail( run_names + 2, 1 );
    }
    MStringDestroy( &error );

    vm_thread_context_base_t *thread = NULL;
    if ( VmSingleCommandStartThread( host, entry, &thread ) != SUCCESS ) {
        return VmSingleCommandFail( run_names + 2, 1 );
    }
    vmh_specific_context env;
    host->environment( host->environment_data, thread, &env );
    // A thread just started is runnable.
    M_ASSERT( ( thread->state == THREAD_RUNNING || thread->state == THREAD_RUNNING_AFTER_WAIT ) && "has_next" );
    if ( VmHostRunThread( thread, &env, 0 ) != SUCCESS ) {
        VmSingleCommandEnd( host, thread );
        return VmSingleCommandFail( run_names, 3 );
    }
    // A command that waits would never run again: it is ended here, so that
    // neither its script nor its context stays behind.
    int32_t result = SUCCESS;
    // A command that ran to its end has been detached by now, so one still listed stopped in a
    // wait. A waiting state (2 or more) is set back to running before the abort. The host's text
    // is shown only when the abort succeeded.
    if ( VmSingleCommandListed( host->threads, thread ) != -1 ) {
        if ( thread->state >= THREAD_WAITING_FIRST ) {
            thread->state = THREAD_RUNNING;
        }
        result = vmAbort2( thread, &env, 1 );
        if ( result == SUCCESS ) {
            result = host->show( host->show_data, host->can_not_wait_text );
        }
    }
    // This runs after both outcomes, so after every command the list of command threads is empty
    // and the context is back in the pool.
    VmSingleCommandEnd( host, thread );
    if ( result != SUCCESS ) {
        return VmSingleCommandFail( run_names, 3 );
    }
    return SUCCESS;
}
