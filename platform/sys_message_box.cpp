#include "sys_message_box.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>

bool SysMessageBoxIsHeadless( void ) {
    return getenv( "VELDMOOR_HEADLESS" ) != nullptr;
}

static void WriteToStandardError( const char *text, const char *caption ) {
    fprintf( stderr, "%s\n%s\n", caption, text );
    fflush( stderr );
}

int32_t SysMessageBox( const char *text, const char *caption ) {
    if ( SysMessageBoxIsHeadless() ) {
        WriteToStandardError( text, caption );
        return SYS_MESSAGE_BOX_TO_STDERR;
    }
    // SDL opens its own connection to the display for the box; when there is no
    // display it refuses, and the text must still reach someone.
    if ( SDL_ShowSimpleMessageBox( SDL_MESSAGEBOX_WARNING, caption, text, nullptr ) != 0 ) {
        WriteToStandardError( text, caption );
        return SYS_MESSAGE_BOX_TO_STDERR;
    }
    return SYS_MESSAGE_BOX_SHOWN;
}
