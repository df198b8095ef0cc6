// Byte arrays filled from files.
#include "cs_marray_uint8.h"

#include "cs_error.h"
#include "cs_mfile.h"

static const error_module_t error_module[] = { "common\\cs_marray_uint8.cpp",
                                               "Cannot process a file larger than 2 GB." };

// Array counts are int32: a file that does not fit one is refused up front.
#define MARRAY_UINT8_FILE_SIZE_LIMIT 0x80000000LL

int32_t MArrayUint8ReadFromFile( MArray *array, const MString *name, MString *error ) {
    MFile file;
    MString problem;
    MFileInit( &file );
    MStringInit( &problem );
    int32_t result = MFileOpen( &file, name, MFILE_ACCESS_TYPE_READ, &problem );
    bool too_large = false;
    if ( result == SUCCESS && MFileIsOpened( &file ) ) {
        result = MFileDetermineSize( &file, &problem );
        if ( result == SUCCESS && MStringIsEmpty( &problem ) ) {
            const int64_t size = file.size;
            if ( size >= MARRAY_UINT8_FILE_SIZE_LIMIT ) {
                too_large = true;
            } else {
                M_ASSERT( array->element_size == 1 );
                M_ASSERT( array->class_methods.initializer == NULL && array->class_methods.destructor == NULL &&
                          array->class_methods.copy_operator == NULL );
                result = MArraySetSize( array, (int32_t)size );
                if ( result == SUCCESS && size > 0 ) {
                    result = MFileRead( &file, array->elements, size, &problem );
                }
                // A short read must not leave half a file looking like a whole one.
                array->nb_elements = ( result == SUCCESS && MStringIsEmpty( &problem ) ) ? (int32_t)size : 0;
            }
        }
        // The file is closed in every case, also after a problem.
        const int32_t close_result = MFileClose( &file, &problem );
        if ( result == SUCCESS ) {
            result = close_result;
        }
    }
    if ( result == SUCCESS && !MStringIsEmpty( &problem ) && error != NULL ) {
        result = MStringAppend( error, &problem );
    }
    MStringDestroy( &problem );
    MFileDestroy( &file );
    if ( too_large ) {
        ERROR_PUSH( 100 );
        return 1;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
