// Model description files ("main.json") through the model loader, then the
// steps the renderer takes from an accepted model.
#include <cstdlib>

#include "cs_model_io.h"
#include "fuzz_support.h"
#include "s_matter_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    FuzzCoreUp();
    // Built once per process and reused by every input: the matter table and one ModelIO, with any
    // failure aborting.
    static ModelIO *mio = [] {
        // Model files name their matters through the table start-up builds.
        if ( MatterStaticCreate() != SUCCESS ) {
            abort();
        }
        // Static, so the pointer the lambda returns stays valid after it returns.
        static ModelIO names;
        ModelIOInit( &names );
        if ( ModelIOCreate( &names ) != SUCCESS ) {
            abort();
        }
        return &names;
    }();
    const std::string written = FuzzWriteFile( "main.json", data, size );
    FuzzText path( written.data(), written.size() );
    Model model;
    ModelInit( &model );
    ModelCreate( &model );
    model.generator_type = -1;
    FuzzText error;
    if ( ModelLoad( mio, &model, &path.s, &error.s ) != SUCCESS ) {
        abort();
    }
    // A non-SUCCESS ModelLoad aborts, so a refused file shows only in the error text; only a model
    // loaded with an empty error text is finalized.
    if ( MStringIsEmpty( &error.s ) ) {
        for ( int32_t i = 0; i < model.model_subtypes.nb_elements; i++ ) {
            MArray steps, triangles;
            // Fresh arrays for each subtype, so one subtype's finalize leaves nothing for the
            // next.
            MArrayCreate( &steps, sizeof( skeleton_step_t ), nullptr );
            MArrayCreate( &triangles, sizeof( model_vertex_block_t ), nullptr );
            if ( ModelSubtypeFinalize( &MARRAY_AT( &model.model_subtypes, model_subtype_t, i ), &steps,
                                       &triangles ) != SUCCESS ) {
                abort();
            }
            MArrayDestroy( &steps );
            MArrayDestroy( &triangles );
        }
    }
    ModelDestroy( &model );
    return 0;
}
