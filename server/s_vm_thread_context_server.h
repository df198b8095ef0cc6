// The thread of a one-line server command: the base context and nothing else.
// Records come from the server command host's pool (s_vm_server).
//
// Serialized form: that of the base context (vm_thread_context_base_tSerialize).
// Copying, dumping and sizing a command thread are not supported: a command
// lives within one call of ServerSingleCommand and is never copied or saved
// with the world.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_vm_thread_context_base.h"

struct vm_thread_context_server_t {
    vm_thread_context_base_t base;
};

void vm_thread_context_server_tInit( vm_thread_context_server_t *context );
// Initializer, reset and base constructor. 0/1.
int32_t vm_thread_context_server_tCreate( vm_thread_context_server_t *context );
void vm_thread_context_server_tDestroy( vm_thread_context_server_t *context );
// The base form. 0/1.
int32_t vm_thread_context_server_tSerialize( const vm_thread_context_server_t *context, MArray *bytes );
// The base form; bad input clears *valid. 0/1.
int32_t vm_thread_context_server_tDeserialize( vm_thread_context_server_t *context, const MArray *bytes,
                                               int32_t *cursor, bool *valid );
// Same record only.
bool vm_thread_context_server_tCompare( const vm_thread_context_server_t *a, const vm_thread_context_server_t *b );

extern const ClassMethods vm_thread_context_server_class_methods;
