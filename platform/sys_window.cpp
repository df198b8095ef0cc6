#include "sys_window.h"

#include <GL/glew.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "sys_video_scope.h"

// ---------------------------------------------------------------------------
// Physical keys
//
// One row per key the game knows: its USB HID usage id (the position on the
// keyboard, which is also SDL's scan code), its set-1 scan code (0xE0xx for the
// extended keys) and the virtual key of a US layout. Letters, digits and the
// punctuation keys are looked up again by what the layout prints (below), so
// that their virtual key follows the layout as the desktop's does.
// ---------------------------------------------------------------------------

namespace {

struct physical_key_t {
    uint16_t usage;
    uint16_t scan_code;
    uint8_t virtual_key;
};

const physical_key_t physical_keys[] = {
    { 4, 0x1E, 'A' },   { 5, 0x30, 'B' },   { 6, 0x2E, 'C' },   { 7, 0x20, 'D' },   { 8, 0x12, 'E' },
    { 9, 0x21, 'F' },   { 10, 0x22, 'G' },  { 11, 0x23, 'H' },  { 12, 0x17, 'I' },  { 13, 0x24, 'J' },
    { 14, 0x25, 'K' },  { 15, 0x26, 'L' },  { 16, 0x32, 'M' },  { 17, 0x31, 'N' },  { 18, 0x18, 'O' },
    { 19, 0x19, 'P' },  { 20, 0x10, 'Q' },  { 21, 0x13, 'R' },  { 22, 0x1F, 'S' },  { 23, 0x14, 'T' },
    { 24, 0x16, 'U' },  { 25, 0x2F, 'V' },  { 26, 0x11, 'W' },  { 27, 0x2D, 'X' },  { 28, 0x15, 'Y' },
    { 29, 0x2C, 'Z' },
    { 30, 0x02, '1' },  { 31, 0x03, '2' },  { 32, 0x04, '3' },  { 33, 0x05, '4' },  { 34, 0x06, '5' },
    { 35, 0x07, '6' },  { 36, 0x08, '7' },  { 37, 0x09, '8' },  { 38, 0x0A, '9' },  { 39, 0x0B, '0' },
    { 40, 0x1C, VK_RETURN },
    { 41, 0x01, VK_ESCAPE },
    { 42, 0x0E, VK_BACK },
    { 43, 0x0F, VK_TAB },
    { 44, 0x39, VK_SPACE },
    { 45, 0x0C, VK_OEM_MINUS },
    { 46, 0x0D, VK_OEM_PLUS },
    { 47, 0x1A, VK_OEM_4 },
    { 48, 0x1B, VK_OEM_6 },
    { 49, 0x2B, VK_OEM_5 },
    { 50, 0x2B, VK_OEM_5 },  // the ISO key right of the quote sits where the US backslash is
    { 51, 0x27, VK_OEM_1 },
    { 52, 0x28, VK_OEM_7 },
    { 53, 0x29, VK_OEM_3 },
    { 54, 0x33, VK_OEM_COMMA },
    { 55, 0x34, VK_OEM_PERIOD },
    { 56, 0x35, VK_OEM_2 },
    { 57, 0x3A, VK_CAPITAL },
    { 58, 0x3B, VK_F1 },          { 59, 0x3C, VK_F1 + 1 },      { 60, 0x3D, VK_F1 + 2 },
    { 61, 0x3E, VK_F1 + 3 },      { 62, 0x3F, VK_F1 + 4 },      { 63, 0x40, VK_F1 + 5 },
    { 64, 0x41, VK_F1 + 6 },      { 65, 0x42, VK_F1 + 7 },      { 66, 0x43, VK_F1 + 8 },
    { 67, 0x44, VK_F10 },         { 68, 0x57, VK_F11 },         { 69, 0x58, VK_F12 },
    { 70, 0xE037, VK_SNAPSHOT },
    { 71, 0x46, VK_SCROLL },
    { 72, 0x45, VK_PAUSE },
    { 73, 0xE052, VK_INSERT },
    { 74, 0xE047, VK_HOME },
    { 75, 0xE049, VK_PRIOR },
    { 76, 0xE053, VK_DELETE },
    { 77, 0xE04F, VK_END },
    { 78, 0xE051, VK_NEXT },
    { 79, 0xE04D, VK_RIGHT },
    { 80, 0xE04B, VK_LEFT },
    { 81, 0xE050, VK_DOWN },
    { 82, 0xE048, VK_UP },
    { 83, 0xE045, VK_NUMLOCK },
    { 84, 0xE035, VK_DIVIDE },
    { 85, 0x37, VK_MULTIPLY },
    { 86, 0x4A, VK_SUBTRACT },
    { 87, 0x4E, VK_ADD },
    { 88, 0xE01C, VK_RETURN },
    { 89, 0x4F, VK_NUMPAD0 + 1 },  { 90, 0x50, VK_NUMPAD0 + 2 },  { 91, 0x51, VK_NUMPAD0 + 3 },
    { 92, 0x4B, VK_NUMPAD0 + 4 },  { 93, 0x4C, VK_NUMPAD0 + 5 },  { 94, 0x4D, VK_NUMPAD0 + 6 },
    { 95, 0x47, VK_NUMPAD0 + 7 },  { 96, 0x48, VK_NUMPAD0 + 8 },  { 97, 0x49, VK_NUMPAD0 + 9 },
    { 98, 0x52, VK_NUMPAD0 },
    { 99, 0x53, VK_DECIMAL },
    { 100, 0x56, VK_OEM_102 },
    { 101, 0xE05D, VK_APPS },
    { 224, 0x1D, VK_CONTROL },
    { 225, 0x2A, VK_SHIFT },
    { 226, 0x38, VK_MENU },
    { 227, 0xE05B, VK_LWIN },
    { 228, 0xE01D, VK_CONTROL },
    { 229, 0x36, VK_SHIFT },
    { 230, 0xE038, VK_MENU },
    { 231, 0xE05C, VK_RWIN },
};

const physical_key_t *PhysicalKeyFromUsage( uint32_t usage ) {
    for ( const physical_key_t &key : physical_keys ) {
        if ( key.usage == usage ) {
            return &key;
        }
    }
    return nullptr;
}

const physical_key_t *PhysicalKeyFromScanCode( uint32_t scan_code ) {
    for ( const physical_key_t &key : physical_keys ) {
        if ( key.scan_code == scan_code ) {
            return &key;
        }
    }
    return nullptr;
}

// The virtual key of a layout's character on a letter, digit or punctuation
// key; 0 when the character has none of its own.
uint32_t VirtualKeyOfCharacter( uint32_t character ) {
    if ( character >= 'a' && character <= 'z' ) {
        return character - 'a' + 'A';
    }
    if ( ( character >= 'A' && character <= 'Z' ) || ( character >= '0' && character <= '9' ) ) {
        return character;
    }
    switch ( character ) {
        case ';': return VK_OEM_1;
        case '=': return VK_OEM_PLUS;
        case ',': return VK_OEM_COMMA;
        case '-': return VK_OEM_MINUS;
        case '.': return VK_OEM_PERIOD;
        case '/': return VK_OEM_2;
        case '`': return VK_OEM_3;
        case '[': return VK_OEM_4;
        case '\\': return VK_OEM_5;
        case ']': return VK_OEM_6;
        case '\'': return VK_OEM_7;
        default: return 0;
    }
}

bool FollowsLayout( uint32_t usage ) {
    // Letters, digits and the punctuation block; the rest keeps its meaning on
    // every layout.
    return ( usage >= 4 && usage <= 39 ) || ( usage >= 45 && usage <= 56 ) || usage == 100;
}

}  // namespace

int32_t SysKeyboardTranslateUsage( uint32_t usage, uint32_t layout_character, uint32_t *virtual_key,
                                   uint32_t *scan_code ) {
    const physical_key_t *key = PhysicalKeyFromUsage( usage );
    if ( key == nullptr ) {
        return 0;
    }
    *scan_code = key->scan_code;
    *virtual_key = key->virtual_key;
    if ( FollowsLayout( usage ) ) {
        uint32_t from_layout = VirtualKeyOfCharacter( layout_character );
        if ( from_layout != 0 ) {
            *virtual_key = from_layout;
        }
    }
    return 1;
}

uint32_t SysKeyboardScanCodeToCharacter( uint32_t scan_code ) {
    const physical_key_t *key = PhysicalKeyFromScanCode( scan_code );
    if ( key == nullptr ) {
        return 0;
    }
    // SDL knows the layout only while its video system runs; the help texts
    // are built before the window starts it.
    SysVideoScope video;
    if ( !video.up ) {
        return 0;
    }
    SDL_Keycode code = SDL_GetKeyFromScancode( (SDL_Scancode)key->usage );
    // Key codes of printable keys are the characters themselves; the others
    // carry SDLK_SCANCODE_MASK.
    if ( code <= 0 || ( code & SDLK_SCANCODE_MASK ) != 0 || code < 0x20 || code == 0x7F ) {
        return 0;
    }
    if ( code >= 'a' && code <= 'z' ) {
        return (uint32_t)( code - 'a' + 'A' );
    }
    return (uint32_t)code;
}

void SysKeyboardLayoutHold( bool held ) {
    static std::optional<SysVideoScope> hold;
    if ( held && !hold ) {
        hold.emplace();
    } else if ( !held ) {
        hold.reset();
    }
}

// ---------------------------------------------------------------------------
// The window and its message queue
// ---------------------------------------------------------------------------

struct sys_window_t {
    SDL_Window *window;
    SDL_GLContext context;
    sys_window_procedure_t procedure;
    void *user_data;
};

namespace {

// One system event can become several messages (a key-down and its
// character), so translated messages wait in a small ring.
const int32_t QUEUE_SIZE = 64;

struct message_queue_t {
    sys_message_t messages[ QUEUE_SIZE ];
    int32_t head;
    int32_t count;
};

message_queue_t queue;
sys_window_t *the_window = nullptr;
bool quit_posted = false;
int32_t quit_code = 0;
bool video_up = false;

void QueuePush( uint32_t message, uint64_t wparam, int64_t lparam ) {
    if ( queue.count == QUEUE_SIZE ) {
        // A burst larger than the ring: the oldest input is the least useful.
        queue.head = ( queue.head + 1 ) % QUEUE_SIZE;
        queue.count--;
    }
    sys_message_t &slot = queue.messages[ ( queue.head + queue.count ) % QUEUE_SIZE ];
    slot.window = the_window;
    slot.message = message;
    slot.wparam = wparam;
    slot.lparam = lparam;
    queue.count++;
}

bool QueuePop( sys_message_t *message ) {
    if ( queue.count == 0 ) {
        return false;
    }
    *message = queue.messages[ queue.head ];
    queue.head = ( queue.head + 1 ) % QUEUE_SIZE;
    queue.count--;
    return true;
}

int64_t PointLparam( int32_t x, int32_t y ) {
    return (int64_t)( ( (uint32_t)(uint16_t)(int16_t)y << 16 ) | (uint32_t)(uint16_t)(int16_t)x );
}

void CopyError( char *error_text, uint32_t error_size, const char *what ) {
    if ( error_text != nullptr && error_size > 0 ) {
        snprintf( error_text, error_size, "%s: %s", what, SDL_GetError() );
    }
}

void TranslateKey( const SDL_KeyboardEvent &event ) {
    uint32_t virtual_key;
    uint32_t scan_code;
    SDL_Keycode layout_code = event.keysym.sym;
    uint32_t layout_character =
        ( layout_code > 0 && ( layout_code & SDLK_SCANCODE_MASK ) == 0 ) ? (uint32_t)layout_code : 0;
    if ( !SysKeyboardTranslateUsage( (uint32_t)event.keysym.scancode, layout_character, &virtual_key,
                                     &scan_code ) ) {
        return;
    }
    bool released = event.type == SDL_KEYUP;
    uint16_t modifiers = event.keysym.mod;
    bool alt_held = ( modifiers & KMOD_ALT ) != 0;
    bool control_held = ( modifiers & KMOD_CTRL ) != 0;
    // The desktop sends the SYS variants for keys pressed with Alt (unless
    // Control is held too), for Alt itself and for F10.
    bool system_key = virtual_key == VK_F10 || virtual_key == VK_MENU || ( alt_held && !control_held );
    uint32_t lparam = 1u | ( ( scan_code & 0xFFu ) << KEY_LPARAM_SCAN_SHIFT );
    if ( ( scan_code & 0xFF00u ) == 0xE000u ) {
        lparam |= KEY_LPARAM_EXTENDED;
    }
    if ( alt_held ) {
        lparam |= KEY_LPARAM_ALT_HELD;
    }
    if ( released ) {
        lparam |= KEY_LPARAM_WAS_DOWN | KEY_LPARAM_RELEASED;
    } else if ( event.repeat != 0 ) {
        lparam |= KEY_LPARAM_WAS_DOWN;
    }
    uint32_t message = released ? ( system_key ? WM_SYSKEYUP : WM_KEYUP ) : ( system_key ? WM_SYSKEYDOWN : WM_KEYDOWN );
    QueuePush( message, virtual_key, (int64_t)lparam );
    // Text input carries no control characters; typing still expects these.
    if ( !released && !alt_held && !control_held ) {
        switch ( virtual_key ) {
            case VK_BACK: QueuePush( WM_CHAR, 8, (int64_t)lparam ); break;
            case VK_TAB: QueuePush( WM_CHAR, 9, (int64_t)lparam ); break;
            case VK_RETURN: QueuePush( WM_CHAR, 13, (int64_t)lparam ); break;
            case VK_ESCAPE: QueuePush( WM_CHAR, 27, (int64_t)lparam ); break;
            default: break;
        }
    }
}

void TranslateText( const char *text ) {
    const uint8_t *cursor = (const uint8_t *)text;
    while ( *cursor != 0 ) {
        uint32_t code_point = *cursor;
        int32_t extra = 0;
        if ( code_point >= 0xF0 ) {
            code_point &= 0x07;
            extra = 3;
        } else if ( code_point >= 0xE0 ) {
            code_point &= 0x0F;
            extra = 2;
        } else if ( code_point >= 0xC0 ) {
            code_point &= 0x1F;
            extra = 1;
        } else if ( code_point >= 0x80 ) {
            cursor++;  // a stray continuation byte: skip it
            continue;
        }
        cursor++;
        bool complete = true;
        for ( int32_t i = 0; i < extra; i++ ) {
            if ( ( *cursor & 0xC0 ) != 0x80 ) {
                complete = false;
                break;
            }
            code_point = ( code_point << 6 ) | ( *cursor & 0x3F );
            cursor++;
        }
        if ( complete ) {
            QueuePush( WM_CHAR, code_point, 1 );
        }
    }
}

uint64_t MouseButtonFlags( uint32_t state ) {
    // The MK_* flags that mouse messages carry in wparam.
    uint64_t flags = 0;
    if ( state & SDL_BUTTON_LMASK ) flags |= 0x0001;
    if ( state & SDL_BUTTON_RMASK ) flags |= 0x0002;
    if ( state & SDL_BUTTON_MMASK ) flags |= 0x0010;
    if ( state & SDL_BUTTON_X1MASK ) flags |= 0x0020;
    if ( state & SDL_BUTTON_X2MASK ) flags |= 0x0040;
    return flags;
}

void TranslateButton( const SDL_MouseButtonEvent &event ) {
    bool down = event.type == SDL_MOUSEBUTTONDOWN;
    int64_t lparam = PointLparam( event.x, event.y );
    switch ( event.button ) {
        case SDL_BUTTON_LEFT: QueuePush( down ? WM_LBUTTONDOWN : WM_LBUTTONUP, 0, lparam ); break;
        case SDL_BUTTON_RIGHT: QueuePush( down ? WM_RBUTTONDOWN : WM_RBUTTONUP, 0, lparam ); break;
        case SDL_BUTTON_MIDDLE: QueuePush( down ? WM_MBUTTONDOWN : WM_MBUTTONUP, 0, lparam ); break;
        case SDL_BUTTON_X1: QueuePush( down ? WM_XBUTTONDOWN : WM_XBUTTONUP, (uint64_t)XBUTTON1 << 16, lparam ); break;
        case SDL_BUTTON_X2: QueuePush( down ? WM_XBUTTONDOWN : WM_XBUTTONUP, (uint64_t)XBUTTON2 << 16, lparam ); break;
        default: break;
    }
}

void TranslateWindowEvent( const SDL_WindowEvent &event ) {
    bool minimized = the_window != nullptr && ( SDL_GetWindowFlags( the_window->window ) & SDL_WINDOW_MINIMIZED ) != 0;
    switch ( event.event ) {
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            uint32_t flags = the_window != nullptr ? SDL_GetWindowFlags( the_window->window ) : 0;
            uint64_t kind = ( flags & SDL_WINDOW_MAXIMIZED ) ? SIZE_MAXIMIZED : SIZE_RESTORED;
            uint32_t size = ( (uint32_t)(uint16_t)event.data2 << 16 ) | (uint16_t)event.data1;
            QueuePush( WM_SIZE, kind, (int64_t)size );
            break;
        }
        case SDL_WINDOWEVENT_MINIMIZED: QueuePush( WM_SIZE, SIZE_MINIMIZED, 0 ); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            QueuePush( WM_ACTIVATE, (uint64_t)WA_ACTIVE | ( (uint64_t)( minimized ? 1 : 0 ) << 16 ), 0 );
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            QueuePush( WM_ACTIVATE, (uint64_t)WA_INACTIVE | ( (uint64_t)( minimized ? 1 : 0 ) << 16 ), 0 );
            break;
        case SDL_WINDOWEVENT_CLOSE: QueuePush( WM_CLOSE, 0, 0 ); break;
        default: break;
    }
}

void TranslateEvent( const SDL_Event &event ) {
    switch ( event.type ) {
        case SDL_QUIT:
            // Also what a termination signal becomes: end as if the window closed.
            QueuePush( WM_CLOSE, 0, 0 );
            break;
        case SDL_WINDOWEVENT: TranslateWindowEvent( event.window ); break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: TranslateKey( event.key ); break;
        case SDL_TEXTINPUT: TranslateText( event.text.text ); break;
        case SDL_MOUSEMOTION:
            QueuePush( WM_MOUSEMOVE, MouseButtonFlags( event.motion.state ), PointLparam( event.motion.x, event.motion.y ) );
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: TranslateButton( event.button ); break;
        case SDL_MOUSEWHEEL: {
            int32_t notches = event.wheel.y;
            if ( event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ) {
                notches = -notches;
            }
            int32_t delta = notches * WHEEL_DELTA;
            if ( delta > INT16_MAX ) delta = INT16_MAX;
            if ( delta < INT16_MIN ) delta = INT16_MIN;
            QueuePush( WM_MOUSEWHEEL, (uint64_t)(uint16_t)(int16_t)delta << 16, 0 );
            break;
        }
        default: break;
    }
}

// Switching the keyboard's Caps Lock off for real takes the X keyboard
// extension; it is looked up at run time so that the game neither links nor
// needs X on a desktop without it.
typedef int ( *xkb_lock_modifiers_t )( void *display, unsigned int device, unsigned int affect, unsigned int values );
typedef int ( *x_flush_t )( void *display );

void SwitchSystemCapsLockOff( void ) {
    SDL_SetModState( (SDL_Keymod)( SDL_GetModState() & ~KMOD_CAPS ) );
    if ( the_window == nullptr ) {
        return;
    }
    SDL_SysWMinfo info;
    SDL_VERSION( &info.version );
    if ( !SDL_GetWindowWMInfo( the_window->window, &info ) || info.subsystem != SDL_SYSWM_X11 ) {
        return;
    }
    static void *x11 = nullptr;
    static xkb_lock_modifiers_t lock_modifiers = nullptr;
    static x_flush_t flush = nullptr;
    if ( x11 == nullptr ) {
        x11 = dlopen( "libX11.so.6", RTLD_LAZY | RTLD_LOCAL );
        if ( x11 == nullptr ) {
            return;
        }
        lock_modifiers = (xkb_lock_modifiers_t)dlsym( x11, "XkbLockModifiers" );
        flush = (x_flush_t)dlsym( x11, "XFlush" );
    }
    if ( lock_modifiers == nullptr || flush == nullptr ) {
        return;
    }
    const unsigned int use_core_keyboard = 0x0100;
    const unsigned int lock_mask = 1u << 1;
    lock_modifiers( info.info.x11.display, use_core_keyboard, lock_mask, 0 );
    flush( info.info.x11.display );
}

}  // namespace

namespace {

// The last SDL user also releases what SDL keeps beside its subsystems (its
// desktop-bus connection among others).
void VideoStop( void ) {
    SDL_QuitSubSystem( SDL_INIT_VIDEO );
    if ( SDL_WasInit( SDL_INIT_EVERYTHING ) == 0 ) {
        SDL_Quit();
    }
}

// Starts the video system for a window or the loader's probe; 1 with the
// reason when there is no display to draw on.
bool DrawsNowhere( const char *driver ) {
    return driver == nullptr || strcmp( driver, "offscreen" ) == 0 || strcmp( driver, "dummy" ) == 0;
}

int32_t VideoStart( char *error_text, uint32_t error_size ) {
    if ( SDL_InitSubSystem( SDL_INIT_VIDEO ) != 0 ) {
        CopyError( error_text, error_size, "could not start the video system" );
        return 1;
    }
    if ( DrawsNowhere( SDL_GetCurrentVideoDriver() ) && getenv( "SDL_VIDEODRIVER" ) == nullptr ) {
        // Started again after a window closed (a video-mode change), SDL's own
        // pick can pass the desktop by and land on a driver that draws
        // nowhere, while the desktop's driver named outright comes up: ask
        // for those by name before giving up.
        // A few rounds: the desktop's driver has been seen to refuse one
        // start and take the next.
        static const char *const desktop_drivers[] = { "x11", "wayland" };
        bool started = false;
        for ( int32_t round = 0; round < 8 && !started; round++ ) {
            for ( const char *name : desktop_drivers ) {
                SDL_QuitSubSystem( SDL_INIT_VIDEO );
                SDL_SetHint( SDL_HINT_VIDEODRIVER, name );
                started = SDL_InitSubSystem( SDL_INIT_VIDEO ) == 0;
                SDL_SetHint( SDL_HINT_VIDEODRIVER, nullptr );
                if ( started ) {
                    break;
                }
            }
        }
        if ( SDL_WasInit( SDL_INIT_VIDEO ) == 0 && SDL_InitSubSystem( SDL_INIT_VIDEO ) != 0 ) {
            CopyError( error_text, error_size, "could not start the video system" );
            return 1;
        }
    }
    const char *driver = SDL_GetCurrentVideoDriver();
    if ( DrawsNowhere( driver ) ) {
        // Without a display SDL falls back to drivers that draw nowhere; the
        // game has no use for an invisible window.
        if ( error_text != nullptr && error_size > 0 ) {
            snprintf( error_text, error_size, "no display could be opened (video driver '%s')",
                      driver != nullptr ? driver : "none" );
        }
        VideoStop();
        return 1;
    }
    return 0;
}

// The context every window of the game asks for: OpenGL 3.3, core profile,
// forward compatible, double-buffered, 24 depth and 8 stencil bits. No alpha
// bits are demanded: the frame is composed in our own frame buffers.
void SetContextAttributes( void ) {
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute( SDL_GL_CONTEXT_MAJOR_VERSION, 3 );
    SDL_GL_SetAttribute( SDL_GL_CONTEXT_MINOR_VERSION, 3 );
    SDL_GL_SetAttribute( SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE );
    SDL_GL_SetAttribute( SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG );
    SDL_GL_SetAttribute( SDL_GL_DOUBLEBUFFER, 1 );
    SDL_GL_SetAttribute( SDL_GL_DEPTH_SIZE, 24 );
    SDL_GL_SetAttribute( SDL_GL_STENCIL_SIZE, 8 );
    SDL_GL_SetAttribute( SDL_GL_ALPHA_SIZE, 0 );
}

// Loads the GL entry points for the current context and drops the errors the
// probing leaves behind: the drawing code checks glGetError after its own
// calls and must not inherit them. 0, or 1 with GLEW's reason.
int32_t LoadEntryPoints( char *error_text, uint32_t error_size ) {
    glewExperimental = GL_TRUE;
    GLenum glew_result = glewInit();
    if ( glew_result != GLEW_OK ) {
        if ( error_text != nullptr && error_size > 0 ) {
            snprintf( error_text, error_size, "could not load the OpenGL entry points: %s",
                      (const char *)glewGetErrorString( glew_result ) );
        }
        return 1;
    }
    while ( glGetError() != GL_NO_ERROR ) {
    }
    return 0;
}

// The display switched to the mode of exactly this size (and rate, when one
// is given) for a full-screen window; false when the display has no such mode
// or refuses it.
bool SwitchToFullScreen( SDL_Window *window, int32_t width, int32_t height, int32_t frequency ) {
    const int display = SDL_GetWindowDisplayIndex( window );
    SDL_DisplayMode wanted = { 0, width, height, frequency, nullptr };
    SDL_DisplayMode closest;
    if ( display < 0 || SDL_GetClosestDisplayMode( display, &wanted, &closest ) == nullptr ||
         closest.w != width || closest.h != height ) {
        return false;
    }
    if ( SDL_SetWindowDisplayMode( window, &closest ) != 0 ) {
        return false;
    }
    return SDL_SetWindowFullscreen( window, SDL_WINDOW_FULLSCREEN ) == 0;
}

// The GL driver stays loaded once a context has used it: the next window (a
// video-mode change) finds it in place instead of loading it again, and what
// the driver keeps to itself until the process ends (Mesa's software
// rasteriser keeps a few bytes from its first draw) stays attributed to it in
// the leak checker's report, where the suppressions below leave it out.
int PinGlDriverModule( struct dl_phdr_info *info, size_t, void * ) {
    const char *name = info->dlpi_name;
    if ( name != nullptr && strstr( name, "_dri.so" ) != nullptr ) {
        dlopen( name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE );
    }
    return 0;
}

void PinGlDriver( void ) {
    dl_iterate_phdr( PinGlDriverModule, nullptr );
}

}  // namespace

int32_t SysGraphicsCoreCreate( bool *ready, char *error_text, uint32_t error_size ) {
    *ready = false;
    if ( VideoStart( error_text, error_size ) != 0 ) {
        return 0;
    }
    SetContextAttributes();
    // A window that is never shown, holding a context just long enough for
    // the loader to find the driver's entry points.
    SDL_Window *probe = SDL_CreateWindow( "FAKE", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN );
    if ( probe == nullptr ) {
        CopyError( error_text, error_size, "could not open the probe window" );
    } else {
        SDL_GLContext context = SDL_GL_CreateContext( probe );
        if ( context == nullptr ) {
            CopyError( error_text, error_size, "could not create an OpenGL 3.3 core context" );
        } else {
            *ready = LoadEntryPoints( error_text, error_size ) == 0;
            PinGlDriver();
            SDL_GL_MakeCurrent( probe, nullptr );
            SDL_GL_DeleteContext( context );
        }
        SDL_DestroyWindow( probe );
    }
    VideoStop();
    return 0;
}

namespace {
int32_t video_holds = 0;
}  // namespace

void SysVideoHold( bool hold ) {
    if ( hold ) {
        if ( SDL_WasInit( SDL_INIT_VIDEO ) != 0 && SDL_InitSubSystem( SDL_INIT_VIDEO ) == 0 ) {
            video_holds++;
        }
    } else if ( video_holds > 0 ) {
        video_holds--;
        VideoStop();
    }
}

int32_t SysWindowCreate( const char *title, int32_t width, int32_t height, sys_window_procedure_t procedure,
                         void *user_data, sys_window_t **window, char *error_text, uint32_t error_size ) {
    sys_window_options_t options = {};
    options.centred = true;
    options.width = width;
    options.height = height;
    return SysWindowCreateWith( title, &options, procedure, user_data, window, nullptr, error_text, error_size ) ==
                   SYS_WINDOW_CREATED
               ? 0
               : 1;
}

bool SysWindowExists( void ) {
    return the_window != nullptr;
}

int32_t SysWindowCreateWith( const char *title, const sys_window_options_t *options, sys_window_procedure_t procedure,
                             void *user_data, sys_window_t **window, bool *full_screen_refused, char *error_text,
                             uint32_t error_size ) {
    *window = nullptr;
    if ( full_screen_refused != nullptr ) {
        *full_screen_refused = false;
    }
    if ( the_window != nullptr ) {
        if ( error_text != nullptr && error_size > 0 ) {
            snprintf( error_text, error_size, "the game window is already open" );
        }
        return SYS_WINDOW_FAILED_ALREADY_OPEN;
    }
    if ( VideoStart( error_text, error_size ) != 0 ) {
        return SYS_WINDOW_FAILED_NO_DISPLAY;
    }
    video_up = true;
    SetContextAttributes();

    sys_window_t *made = new ( std::nothrow ) sys_window_t();
    if ( made == nullptr ) {
        if ( error_text != nullptr && error_size > 0 ) {
            snprintf( error_text, error_size, "out of memory" );
        }
        SysWindowDestroy( nullptr );
        return SYS_WINDOW_FAILED_WINDOW;
    }
    made->procedure = procedure;
    made->user_data = user_data;
    const int x = options->centred ? (int)SDL_WINDOWPOS_CENTERED : options->x;
    const int y = options->centred ? (int)SDL_WINDOWPOS_CENTERED : options->y;
    made->window = SDL_CreateWindow( title, x, y, options->width, options->height,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN );
    if ( made->window == nullptr ) {
        CopyError( error_text, error_size, "could not open the window" );
        delete made;
        SysWindowDestroy( nullptr );
        return SYS_WINDOW_FAILED_WINDOW;
    }
    the_window = made;
    if ( options->full_screen &&
         !SwitchToFullScreen( made->window, options->width, options->height, options->frequency ) ) {
        // The window stays, windowed at the mode's size: the game plays on.
        SDL_SetWindowFullscreen( made->window, 0 );
        SDL_SetWindowSize( made->window, options->width, options->height );
        if ( full_screen_refused != nullptr ) {
            *full_screen_refused = true;
        }
    }
    made->context = SDL_GL_CreateContext( made->window );
    if ( made->context == nullptr ) {
        CopyError( error_text, error_size, "could not create an OpenGL 3.3 core context" );
        SysWindowDestroy( made );
        return SYS_WINDOW_FAILED_CONTEXT;
    }
    // Every context gets its own look-up: a driver may hand another context
    // other entry points.
    if ( LoadEntryPoints( error_text, error_size ) != 0 ) {
        SysWindowDestroy( made );
        return SYS_WINDOW_FAILED_ENTRY_POINTS;
    }
    PinGlDriver();
    // Vertical sync where available; the frame loop does not rely on it.
    SDL_GL_SetSwapInterval( 1 );
    SDL_StartTextInput();

    if ( procedure != nullptr ) {
        sys_min_max_info_t limits = { 0, 0 };
        procedure( made, WM_GETMINMAXINFO, 0, (int64_t)(intptr_t)&limits );
        if ( limits.min_track_width > 0 || limits.min_track_height > 0 ) {
            SDL_SetWindowMinimumSize( made->window, limits.min_track_width > 0 ? limits.min_track_width : 1,
                                      limits.min_track_height > 0 ? limits.min_track_height : 1 );
        }
    }
    *window = made;
    return SYS_WINDOW_CREATED;
}

void SysWindowDestroy( sys_window_t *window ) {
    if ( window != nullptr ) {
        if ( window->context != nullptr ) {
            SDL_GL_DeleteContext( window->context );
        }
        if ( window->window != nullptr ) {
            SDL_DestroyWindow( window->window );
        }
        if ( the_window == window ) {
            the_window = nullptr;
        }
        delete window;
    }
    if ( video_up && the_window == nullptr ) {
        SDL_StopTextInput();
        VideoStop();
        video_up = false;
        queue.head = 0;
        queue.count = 0;
    }
}

void *SysWindowUserData( sys_window_t *window ) {
    return window != nullptr ? window->user_data : nullptr;
}

int32_t SysWindowPeekMessage( sys_message_t *message ) {
    if ( QueuePop( message ) ) {
        return 1;
    }
    if ( video_up ) {
        SDL_Event event;
        while ( SDL_PollEvent( &event ) ) {
            TranslateEvent( event );
            if ( QueuePop( message ) ) {
                return 1;
            }
        }
    }
    if ( quit_posted ) {
        quit_posted = false;
        message->window = nullptr;
        message->message = WM_QUIT;
        message->wparam = (uint64_t)(int64_t)quit_code;
        message->lparam = 0;
        return 1;
    }
    return 0;
}

intptr_t SysWindowDispatchMessage( const sys_message_t *message ) {
    sys_window_t *window = message->window;
    if ( window == nullptr || window->procedure == nullptr ) {
        return 0;
    }
    return window->procedure( window, message->message, message->wparam, message->lparam );
}

void SysWindowPostQuitMessage( int32_t exit_code ) {
    quit_posted = true;
    quit_code = exit_code;
}

intptr_t SysWindowDefaultProcedure( sys_window_t *window, uint32_t message, uint64_t wparam, int64_t lparam ) {
    // Everything the desktop would do by default (moving, sizing, closing) the
    // system already did before the event reached us.
    return 0;
}

void SysWindowGetClientSize( sys_window_t *window, int32_t *width, int32_t *height ) {
    *width = 0;
    *height = 0;
    if ( window != nullptr && window->window != nullptr ) {
        int w = 0;
        int h = 0;
        SDL_GL_GetDrawableSize( window->window, &w, &h );
        *width = w;
        *height = h;
    }
}

void SysWindowSetCursorPosition( sys_window_t *window, int32_t x, int32_t y ) {
    if ( window != nullptr && window->window != nullptr ) {
        SDL_WarpMouseInWindow( window->window, x, y );
    }
}

namespace {
int32_t cursor_display_counter = 0;
uint64_t cursor_calls = 0;
}  // namespace

int32_t SysWindowShowCursor( bool shown ) {
    cursor_calls++;
    const bool was_visible = cursor_display_counter >= 0;
    cursor_display_counter += shown ? 1 : -1;
    const bool visible = cursor_display_counter >= 0;
    if ( visible != was_visible && SDL_WasInit( SDL_INIT_VIDEO ) != 0 ) {
        SDL_ShowCursor( visible ? SDL_ENABLE : SDL_DISABLE );
    }
    return cursor_display_counter;
}

bool SysWindowIsCursorShown( void ) {
    return cursor_display_counter >= 0;
}

uint64_t SysWindowShowCursorCalls( void ) {
    return cursor_calls;
}

int32_t SysWindowCursorCount( void ) {
    return cursor_display_counter;
}

int32_t SysWindowSetFullScreen( sys_window_t *window, bool full_screen, char *error_text, uint32_t error_size ) {
    if ( window == nullptr || window->window == nullptr ) {
        return 1;
    }
    if ( SDL_SetWindowFullscreen( window->window, full_screen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0 ) != 0 ) {
        CopyError( error_text, error_size, "could not switch the window's full-screen mode" );
        return 1;
    }
    return 0;
}

void SysDisplayModes( sys_display_mode_t *modes, int32_t capacity, int32_t *count, sys_display_mode_t *desktop ) {
    *count = 0;
    *desktop = { 0, 0, 0 };
    const bool started_here = SDL_WasInit( SDL_INIT_VIDEO ) == 0;
    if ( started_here && SDL_InitSubSystem( SDL_INIT_VIDEO ) != 0 ) {
        return;
    }
    const char *driver = SDL_GetCurrentVideoDriver();
    if ( driver != nullptr && strcmp( driver, "offscreen" ) != 0 && strcmp( driver, "dummy" ) != 0 ) {
        SDL_DisplayMode mode;
        if ( SDL_GetDesktopDisplayMode( 0, &mode ) == 0 ) {
            *desktop = { mode.w, mode.h, mode.refresh_rate };
        }
        const int total = SDL_GetNumDisplayModes( 0 );
        for ( int i = 0; i < total && *count < capacity; i++ ) {
            if ( SDL_GetDisplayMode( 0, i, &mode ) == 0 ) {
                modes[ *count ] = { mode.w, mode.h, mode.refresh_rate };
                ( *count )++;
            }
        }
    }
    if ( started_here ) {
        SDL_QuitSubSystem( SDL_INIT_VIDEO );
    }
}

int32_t SysOpenUrl( const char *url ) {
    char *const arguments[] = { (char *)"xdg-open", (char *)url, nullptr };
    pid_t pid = 0;
    if ( posix_spawnp( &pid, "xdg-open", nullptr, nullptr, arguments, environ ) != 0 ) {
        return 1;
    }
    // The opener hands the address over and ends; the game does not wait for
    // it. An opener that has already ended is collected here.
    int status = 0;
    waitpid( pid, &status, WNOHANG );
    return 0;
}

int32_t SysWindowSetSwapInterval( int32_t interval ) {
    return SDL_GL_SetSwapInterval( interval ) == 0 ? 0 : 1;
}

void SysWindowSwapBuffers( sys_window_t *window ) {
    if ( window != nullptr && window->window != nullptr ) {
        SDL_GL_SwapWindow( window->window );
    }
}

bool SysKeyboardCapsLockIsOn( void ) {
    return ( SDL_GetModState() & KMOD_CAPS ) != 0;
}

void SysKeyboardSendCapsLockPress( void ) {
    // Only ever used to switch the lock off again after the player's press.
    SwitchSystemCapsLockOff();
    uint32_t lparam = 1u | ( 0x3Au << KEY_LPARAM_SCAN_SHIFT );
    QueuePush( WM_KEYDOWN, VK_CAPITAL, (int64_t)lparam );
    QueuePush( WM_KEYUP, VK_CAPITAL, (int64_t)( lparam | KEY_LPARAM_WAS_DOWN | KEY_LPARAM_RELEASED ) );
}

// Under the leak checker of the test builds: allocations that system libraries
// keep until the process ends and never hand back (the desktop bus that the
// video system talks to for input methods and the screen saver, and the bytes
// Mesa's software GL driver keeps from its first mipmap generation). They are not
// ours to free; the checker still reports every leak of the game itself.
extern "C" __attribute__( ( visibility( "default" ), used ) ) const char *__lsan_default_suppressions( void ) {
    return "leak:libdbus-1.so\n"
           "leak:_dri.so\n";
}

extern "C" __attribute__( ( visibility( "default" ), used ) ) const char *__lsan_default_options( void ) {
    return "print_suppressions=0";
}
