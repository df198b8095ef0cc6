#include "s_vm_thread_context_sentient.h"

#include "cs_error.h"

void vm_thread_context_sentient_tInit( vm_thread_context_sentient_t *context ) {
    vm_thread_context_base_tInit( &context->base );
    MArrayInit( &context->selected_items );
    context->selected_items_iterator = -1;
    context->selected_items_counter = -1;
}

int32_t vm_thread_context_sentient_tCreate( vm_thread_context_sentient_t *context ) {
    vm_thread_context_sentient_tInit( context );
    vm_thread_context_base_tCreate( &context->base );
    MArrayCreate( &context->selected_items, (int32_t)sizeof( selected_item_t ), NULL );
    return SUCCESS;
}

void vm_thread_context_sentient_tDestroy( vm_thread_context_sentient_t *context ) {
    vm_thread_context_base_tDestroy( &context->base );
    MArrayDestroy( &context->selected_items );
    vm_thread_context_sentient_tInit( context );
}

const ClassMethods vm_thread_context_sentient_class_methods = {
    CLASS_METHOD( initializer, vm_thread_context_sentient_tInit ),
    CLASS_METHOD( constructor, vm_thread_context_sentient_tCreate ),
    CLASS_METHOD( destructor, vm_thread_context_sentient_tDestroy ),
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL };
