/*
 * Adapts the base VM thread context to the client's one-shot command threads. Each lifecycle and
 * serialization function forwards to the matching base function on the single embedded field. On a
 * failed create or serialize step, a trace entry naming the function and line is pushed and 1 is
 * returned. The class-method table at the end is how generic containers such as the host's pool
 * reach these functions. Equality is by address only.
 */
#include "c_vm_thread_context_client.h"

#include <cstdio>

#include "cs_error.h"

// The module name attached to every trace entry pushed below.
static const error_module_t error_module[] = { "client\\c_vm_thread_context_client.cpp" };

void vm_thread_context_client_tInit( vm_thread_context_client_t *context ) {
    vm_thread_context_base_tInit( &context->base );
}

int32_t vm_thread_context_client_tCreate( vm_thread_context_client_t *context ) {
    // Initializing and resetting before the base create means the destroy on failure acts on
    // initialised fields, not on whatever the record held before.
    vm_thread_context_base_tInit( &context->base );
    vm_thread_context_base_tInitScalar( &context->base );
    if ( vm_thread_context_base_tCreate( &context->base ) != SUCCESS ) {
        vm_thread_context_base_tDestroy( &context->base );
        ErrorAppendTraceEntry( "vm_thread_context_client_tCreate", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

void vm_thread_context_client_tDestroy( vm_thread_context_client_t *context ) {
    vm_thread_context_base_tDestroy( &context->base );
}

int32_t vm_thread_context_client_tSerialize( const vm_thread_context_client_t *context, MArray *bytes ) {
    // Output is exactly the base's bytes, so a reader needs nothing client-specific to parse it.
    if ( vm_thread_context_base_tSerialize( &context->base, bytes ) != SUCCESS ) {
        ErrorAppendTraceEntry( "vm_thread_context_client_tSerialize", error_module[ 0 ], __func__,
                               (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

int32_t vm_thread_context_client_tDeserialize( vm_thread_context_client_t *context, const MArray *bytes,
                                               int32_t *cursor, bool *valid ) {
    // The cursor and validity flag go straight to the base, which advances and sets them.
    if ( vm_thread_context_base_tDeserialize( &context->base, bytes, cursor, valid ) != SUCCESS ) {
        ErrorAppendTraceEntry( "vm_thread_context_client_tDeserialize", error_module[ 0 ], __func__,
                               (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

bool vm_thread_context_client_tIsEqual( const vm_thread_context_client_t *a, const vm_thread_context_client_t *b ) {
    // Two distinct records with identical state still compare unequal.
    return a == b;
}

// A command thread is never copied, dumped or sized: reaching one is a bug.
static int32_t vm_thread_context_client_tCopy( void *target, const void *source ) {
    (void)target;
    (void)source;
    M_ASSERT( 0 );
    return 1;
}

static void vm_thread_context_client_tDump( const void *element, int32_t indentation, FILE *file ) {
    (void)element;
    (void)indentation;
    (void)file;
    M_ASSERT( 0 );
}

static int32_t vm_thread_context_client_tMemorySize( const void *element ) {
    (void)element;
    M_ASSERT( 0 );
    return 0;
}

// Registers the functions above. The copy, dump and memory-size slots point at the asserting
// stubs.
const ClassMethods vm_thread_context_client_class_methods = {
    CLASS_METHOD( initializer, vm_thread_context_client_tInit ),
    CLASS_METHOD( constructor, vm_thread_context_client_tCreate ),
    CLASS_METHOD( destructor, vm_thread_context_client_tDestroy ),
    CLASS_METHOD( serializer, vm_thread_context_client_tSerialize ),
    CLASS_METHOD( deserializer, vm_thread_context_client_tDeserialize ),
    vm_thread_context_client_tCopy,
    vm_thread_context_client_tDump,
    CLASS_METHOD( comparator, vm_thread_context_client_tIsEqual ),
    vm_thread_context_client_tMemorySize };
