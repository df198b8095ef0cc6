// One-line commands run as one-shot scripts: the steps that the server's
// command host and the client's script host share.
//
// A command text is wrapped as the script "interactivetmp" and compiled into
// the host's parser through its scratch parser; a compiler message goes to
// the host's console with ".\n" behind it and the command counts as done.
// Otherwise a context is taken from the host's pool (its first member is a
// vm_thread_context_base_t), listed, reset and started with the action on
// return that removes the one-shot script, and run to its end at once.
//
// Neither host ever runs a thread again once its command is over: a command
// that is still waiting then ("yield", "wait ticks( 5 )") is aborted, its
// script leaves the parser, the host's own "can not wait" text is shown and
// its context goes back to the pool. The list of command threads is empty
// after every command.
//
// The detach callback of such a host only takes the thread off the list: the
// machine still reads an ended thread, so the context returns to the pool
// when the command's run is over.
#pragma once

#include <cstdint>

#include "cs_manifest.h"
#include "cs_marray.h"
#include "cs_mpool.h"
#include "cs_ms_parser.h"
#include "cs_ms_vm_base.h"
#include "cs_mstring.h"

struct vm_single_command_host_t {
    parser_t *parser;          // where the one-shot script is appended
    parser_t *scratch_parser;  // the compilation space
    const Manifest *manifest;  // may be NULL
    MPool *pool;               // the contexts
    MArray *threads;           // the listed contexts, as pointers
    const char *can_not_wait_text;
    // The names of the three steps on the error trace: the whole command, the
    // start of its thread, its run.
    const char *single_name;
    const char *start_name;
    const char *execute_name;
    // Shows a text on the host's console. 0/1.
    int32_t ( *show )( void *show_data, const char *text );
    void *show_data;
    // Fills the execution environment for a run of the thread.
    void ( *environment )( void *environment_data, vm_thread_context_base_t *thread, vmh_specific_context *env );
    void *environment_data;
};

// Takes a context from the pool, lists it, resets it and starts it at entry
// (the script is removed when it returns). The pool grows by a sub-pool when
// every context is taken. 0/1; on failure nothing is taken.
int32_t VmSingleCommandStartThread( const vm_single_command_host_t *host, int32_t entry,
                                    vm_thread_context_base_t **thread );
// Compiles and runs one command (see the header comment). Non-zero only for
// a failure of the program (memory, a failing handler). 0/1.
int32_t VmSingleCommandRun( const vm_single_command_host_t *host, const MString *text );
// The detach step: the thread leaves the list; one that is not listed is a
// fatal assertion. Always 0.
int32_t VmSingleCommandDetach( MArray *threads, vm_thread_context_base_t *thread );
