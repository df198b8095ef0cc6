// Multi-tick instructions: one tick of work on every element of a selection,
// paid from the caster's spirit.
#include "s_vm_multitick.h"

#include <cstdint>

#include "cs_error.h"
#include "s_vm_sentient.h"

static const error_module_t error_module[] = { "server\\s_vm_multitick.cpp" };

uint16_t MultiTickPayment( uint16_t spirit ) {
    // The scale is read in single precision first, then widened: the sum and
    // the product are double, the cut is a truncation toward zero.
    const float x = (float)spirit * ( 1.0f / 32768.0f );
    double part = (double)x + 0.25;
    if ( part > 1.0 ) {
        part = 1.0;
    }
    return (uint16_t)( part * MULTITICK_PAYMENT_SCALE );
}

// Bookkeeping back to idle: what a finished, failed or abandoned instruction
// leaves behind.
static void MultiTickResetBookkeeping( const neid_t *entity_ref, vm_thread_context_sentient_t *thread ) {
    SelectionEmpty2( entity_ref, &thread->new_selection );
    thread->multitick_spirit = 0;
    SelectionIteratorReset( thread );
}

void MultiTickAbandon( const neid_t *entity_ref, vm_thread_context_sentient_t *thread ) {
    MultiTickResetBookkeeping( entity_ref, thread );
    if ( thread->base.state == THREAD_RUNNING_AFTER_WAIT ) {
        thread->base.state = THREAD_RUNNING;
    }
}

// Whether the walk has an element left after its place; moves only the
// look-ahead cursor.
static bool SelectionHasMore( const neid_t *entity_ref, vm_thread_context_sentient_t *thread,
                              int32_t allowed_outputs ) {
    return SelectionIteratorGetNext2( entity_ref->chunk, entity_ref, thread, allowed_outputs, NULL, NULL, NULL,
                                      true ) != 0;
}

// The tick's payment taken from the entity's spirit: paid in full even when
// the spirit was lower.
static void MultiTickPay( const neid_t *entity_ref, vm_thread_context_sentient_t *thread ) {
    entity_t *entity = NeidToEcCore( entity_ref );
    const uint16_t amount = MultiTickPayment( entity->spirit );
    entity->spirit = amount < entity->spirit ? (uint16_t)( entity->spirit - amount ) : 0;
    // A step that never charges must not wrap the account round to nothing.
    const uint64_t total = (uint64_t)thread->multitick_spirit + amount;
    thread->multitick_spirit = total > UINT32_MAX ? UINT32_MAX : (uint32_t)total;
}

// The selection becomes what the ticks built.
static void MultiTickReplaceSelection( const neid_t *entity_ref, vm_thread_context_sentient_t *thread ) {
    SelectionEmpty2( entity_ref, &thread->selected_items );
    thread->active_item = 1;
    // Both arrays hold selected_item_t: swapping the records hands over the
    // elements and their storage, and leaves new_selection empty.
    const MArray emptied = thread->selected_items;
    thread->selected_items = thread->new_selection;
    thread->new_selection = emptied;
}

int32_t MultiTickMaster( vm_thread_context_sentient_t *thread, const neid_t *entity_ref, simulation_thread_t *sim,
                         int32_t *multitick_control, MString *error_text, vmh_specific_context *env,
                         MultiTickStepEntity entity_step, MultiTickStepTerrain terrain_step,
                         MultiTickStepPosition position_step, int32_t allowed_outputs, bool replace_selection,
                         int32_t target, void *extra ) {
    M_ASSERT( ( allowed_outputs & SELECTION_ITERATOR_ENTITY ) == 0 || entity_step != NULL );
    M_ASSERT( ( allowed_outputs & SELECTION_ITERATOR_TERRAIN ) == 0 || terrain_step != NULL );
    M_ASSERT( ( allowed_outputs & SELECTION_ITERATOR_POSITION ) == 0 || position_step != NULL );
    int32_t result = SUCCESS;

    if ( *multitick_control == MULTITICK_FIRST_ENTRY ) {
        // Only a thread read from a save file can start an instruction with
        // bookkeeping left over; it is dropped rather than trusted.
        if ( !MArrayIsEmpty( &thread->new_selection ) || thread->selected_items_iterator != -1 ) {
            MultiTickResetBookkeeping( entity_ref, thread );
        }
        if ( !SelectionHasMore( entity_ref, thread, allowed_outputs ) ) {
            SelectionIteratorReset( thread );
            *multitick_control = MULTITICK_NOTHING;
            goto reload;
        }
        thread->multitick_progress = 0;
    } else {
        // A walk that reached its end last tick left its cursor there (step 7
        // below): nothing is left and the instruction finishes unpaid.
        const bool finished = thread->selected_items_iterator != -1 ||
                              !SelectionHasMore( entity_ref, thread, allowed_outputs ) ||
                              ( target > 0 && thread->multitick_progress >= target );
        if ( finished ) {
            if ( replace_selection ) {
                MultiTickReplaceSelection( entity_ref, thread );
            }
            thread->multitick_spirit = 0;
            SelectionIteratorReset( thread );
            *multitick_control = MULTITICK_DONE;
            goto reload;
        }
    }

    {
        MultiTickPay( entity_ref, thread );
        SelectionIteratorReset( thread );
        const int32_t n = SelectionIteratorNbElements( entity_ref->chunk, entity_ref, thread, allowed_outputs );
        const uint16_t step_share = (uint16_t)( thread->multitick_spirit / (uint32_t)( n > 1 ? n : 1 ) );

        neid_t element_entity = {};
        selection_terrain_t element_terrain = {};
        selection_position_t element_position = {};
        neid_t *entity_output =
            ( allowed_outputs & ( SELECTION_ITERATOR_ENTITY | SELECTION_ITERATOR_POSITION ) ) ? &element_entity : NULL;
        selection_terrain_t *terrain_output = ( allowed_outputs & SELECTION_ITERATOR_TERRAIN ) ? &element_terrain : NULL;
        bool wants_more = false;
        for ( ;; ) {
            const int32_t kind = SelectionIteratorGetNext( entity_ref->chunk, entity_ref, thread, allowed_outputs,
                                                           entity_output, terrain_output, &element_position );
            if ( kind == 0 ) {
                break;
            }
            // The step before may have moved the entity.
            entity_t *entity = NeidToEcCore( entity_ref );
            int32_t done = 0;
            int32_t failed = SUCCESS;
            switch ( kind ) {
                case SELECTION_ITERATOR_ENTITY:
                    failed = entity_step( sim, thread, entity_ref, entity, &element_entity, error_text,
                                          &thread->new_selection, &done, step_share, extra );
                    break;
                case SELECTION_ITERATOR_TERRAIN:
                    failed = terrain_step( sim, thread, entity_ref, entity, &element_terrain, error_text,
                                           &thread->new_selection, &done, step_share, extra );
                    break;
                case SELECTION_ITERATOR_POSITION:
                    failed = position_step( sim, thread, entity_ref, entity, &element_position, error_text,
                                            &thread->new_selection, &done, step_share, extra );
                    break;
                default: M_ASSERT( 0 );
            }
            if ( failed != SUCCESS ) {
                ERROR_PUSH_TRACE();
                result = 1;
                goto reload;
            }
            if ( error_text->len != 0 ) {
                MultiTickAbandon( entity_ref, thread );
                goto reload;
            }
            if ( done != MULTITICK_ELEMENT_DONE ) {
                wants_more = true;
            }
        }
        if ( wants_more ) {
            SelectionIteratorReset( thread );
        }
        *multitick_control = MULTITICK_AGAIN;
    }

reload:
    // A step may have moved the entity's record to another chunk: the parser
    // the machine reads next must be the one of the record as it is now.
    VmhSpecificContextReloadParserObject( env );
    return result;
}
