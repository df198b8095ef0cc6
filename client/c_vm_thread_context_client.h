// The thread of a one-line client command: the base context and nothing else.
// Records come from the client script host's pool (c_vm_client).
//
// Serialized form: that of the base context (vm_thread_context_base_tSerialize).
// Copying, dumping and sizing a command thread are not supported: a command
// lives within one call of ClientSingleCommand and is never copied or saved
// with a game.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_vm_thread_context_base.h"

struct vm_thread_context_client_t {
    vm_thread_context_base_t base;
};

void vm_thread_context_client_tInit( vm_thread_context_client_t *context );
// Initializer, reset and base constructor. 0/1.
int32_t vm_thread_context_client_tCreate( vm_thread_context_client_t *context );
void vm_thread_context_client_tDestroy( vm_thread_context_client_t *context );
// The base form. 0/1.
int32_t vm_thread_context_client_tSerialize( const vm_thread_context_client_t *context, MArray *bytes );
// The base form; bad input clears *valid. 0/1.
int32_t vm_thread_context_client_tDeserialize( vm_thread_context_client_t *context, const MArray *bytes,
                                               int32_t *cursor, bool *valid );
// Same record only.
bool vm_thread_context_client_tIsEqual( const vm_thread_context_client_t *a, const vm_thread_context_client_t *b );

extern const ClassMethods vm_thread_context_client_class_methods;
