/*
 * MShellOpen checks the address with MShellUrlIsAccepted and only then hands it to the launcher
 * set by MShellSetLauncher, or to SysOpenUrl while none is set; *opened is true only when that
 * launcher returns 0.
 */
#include "cs_win_shell.h"

#include <cstring>

#include "sys_window.h"

// NULL means SysOpenUrl, chosen afresh at each MShellOpen.
static mshell_launcher_t mshell_launcher = NULL;

bool MShellUrlIsAccepted( const char *url ) {
    if ( url == NULL ) {
        return false;
    }
    const size_t length = strlen( url );
    if ( length >= MSHELL_URL_LENGTH_MAX ) {
        return false;
    }
    size_t scheme = 0;
    if ( strncmp( url, "https://", 8 ) == 0 ) {
        scheme = 8;
    } else if ( strncmp( url, "http://", 7 ) == 0 ) {
        scheme = 7;
    } else {
        return false;
    }
    if ( length == scheme ) {
        return false;
    }
    // An opener that reads its argument as options or as several words must
    // get nothing it could take for either.
    for ( size_t i = 0; i < length; i++ ) {
        const unsigned char c = (unsigned char)url[ i ];
        if ( c <= 0x20 || c == 0x7F ) {
            return false;
        }
    }
    return true;
}

void MShellOpen( const char *url, bool *opened ) {
    *opened = false;
    if ( !MShellUrlIsAccepted( url ) ) {
        return;
    }
    const mshell_launcher_t launcher = mshell_launcher != NULL ? mshell_launcher : SysOpenUrl;
    *opened = launcher( url ) == 0;
}

void MShellSetLauncher( mshell_launcher_t launcher ) {
    mshell_launcher = launcher;
}
