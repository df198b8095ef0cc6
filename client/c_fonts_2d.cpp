#include "c_fonts_2d.h"

#include "cs_error.h"

font_manager_t font_manager;

int32_t FontManagerCreate( MString *error ) {
    (void)error;
    MArrayInit( &font_manager.faces );
    font_manager.created = true;
    return SUCCESS;
}

int32_t FontManagerReload( MString *error ) {
    (void)error;
    return SUCCESS;
}

void FontManagerDestroy( void ) {
    if ( !font_manager.created ) {
        return;
    }
    MArrayDestroy( &font_manager.faces );
    font_manager.created = false;
}
