#include "s_active_context.h"

#include "cs_error.h"

static const error_module_t error_module[] = { "server\\s_active_context.cpp" };

void ActiveContextInit( ActiveContext *context ) {
    for ( int32_t i = 0; i < ACTIVE_CONTEXT_CELLS; i++ ) {
        context->chunks[ i ] = NULL;
    }
    context->center_ucid = { -1, -1, -1, -1 };
}

void ActiveAnchorInit( ActiveAnchor *anchor ) { ActiveContextInit( &anchor->context ); }

int32_t ActiveAnchorCreate( ActiveAnchor *anchor ) {
    ActiveContextInit( &anchor->context );
    return SUCCESS;
}

const ClassMethods active_anchor_class_methods = {
    CLASS_METHOD( initializer, ActiveAnchorInit ),
    CLASS_METHOD( constructor, ActiveAnchorCreate ),
    CLASS_METHOD( destructor, ClassMethodNoOp ),
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL };

int32_t ActiveContextCellIndex( const ActiveContext *context, const ucid_t *ucid ) {
    const ucid_t *center = &context->center_ucid;
    M_ASSERT( center->m == 0 );
    M_ASSERT( ucid->m >= 0 && ucid->m <= CHUNK_MIPMAP_LEVELS );
    const int32_t dx = (int32_t)ucid->cx - ( (int32_t)center->cx >> ucid->m );
    const int32_t dy = (int32_t)ucid->cy - ( (int32_t)center->cy >> ucid->m );
    const int32_t dz = (int32_t)ucid->cz - ( (int32_t)center->cz >> ucid->m );
    if ( dx < -ACTIVE_CUBE_RADIUS || dx > ACTIVE_CUBE_RADIUS || dy < -ACTIVE_CUBE_RADIUS ||
         dy > ACTIVE_CUBE_RADIUS || dz < -ACTIVE_CUBE_RADIUS || dz > ACTIVE_CUBE_RADIUS ) {
        return -1;
    }
    return ucid->m * ACTIVE_TOTAL_CUBE_SIZE + ( dz + 4 ) * 81 + ( dy + 4 ) * 9 + ( dx + 4 );
}
