// Opening an address in the player's browser.
//
// Only web addresses leave the game: "http://" or "https://" followed by at
// least one character, under MSHELL_URL_LENGTH_MAX bytes, with no control
// character or blank. The address goes to the launcher as one argument; no
// shell ever reads it.
#pragma once

#include <cstdint>

#define MSHELL_URL_LENGTH_MAX 250

// Hands the address to the desktop; 0 when that worked.
typedef int32_t ( *mshell_launcher_t )( const char *url );

// Opens the address; *opened false (and nothing launched) when the address is
// refused or the launcher failed. Cannot fail otherwise.
void MShellOpen( const char *url, bool *opened );
// Whether MShellOpen would hand this address on.
bool MShellUrlIsAccepted( const char *url );
// Replaces the launcher (NULL: the desktop's, SysOpenUrl). Tests count calls here.
void MShellSetLauncher( mshell_launcher_t launcher );
