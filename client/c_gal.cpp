#include "c_gal.h"

#include "cs_error.h"

static const error_module_t error_module[] = { "client\\c_gal.cpp" };

void TocInit( toc_t *toc ) {
    MArrayInit( &toc->tpts );
    toc->has_gpu_resources = 0;
    toc->valid_toc = 0;
    toc->current_tpt = -1;
}

void TocDestroy( toc_t *toc ) {
    MArrayDestroy( &toc->tpts );
    TocInit( toc );
}

void TocReset( toc_t *toc ) {
    if ( toc->tpts.element_size == 0 ) {
        MArrayCreate( &toc->tpts, 1, nullptr );
    }
    MArrayEmpty( &toc->tpts );
    toc->valid_toc = 0;
    toc->current_tpt = -1;
}

void GalTocAllocateResources( toc_t *toc, int32_t with_gpu_resources ) {
    M_ASSERT( toc->has_gpu_resources == 0 );
    // The graphics layer creates the vertex array and its buffers here once
    // the drawing passes land; chunk containers ask for none.
    (void)with_gpu_resources;
}
