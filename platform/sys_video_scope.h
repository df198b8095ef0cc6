// The SDL video system for the length of one query: started here only when
// nothing has started it already (the window, a held display), and then
// stopped again. Shared by the platform layer's own sources.
#pragma once

#include <SDL.h>

struct SysVideoScope {
    bool started_here = false;
    bool up = false;
    SysVideoScope() {
        started_here = SDL_WasInit( SDL_INIT_VIDEO ) == 0;
        up = !started_here || SDL_InitSubSystem( SDL_INIT_VIDEO ) == 0;
        if ( started_here && !up ) {
            started_here = false;
        }
    }
    ~SysVideoScope() {
        if ( started_here ) {
            SDL_QuitSubSystem( SDL_INIT_VIDEO );
            if ( SDL_WasInit( SDL_INIT_EVERYTHING ) == 0 ) {
                // The last SDL user: also release what SDL keeps beside its
                // subsystems (its desktop-bus connection among others).
                SDL_Quit();
            }
        }
    }
};
