// UiHarness: the real client, windowed, for the interface's tests.
//
// One client per test program (a display test on a 1920 x 1080 x 24 screen):
// the application made in a folder of its own with the game data linked in
// (interface picture i a solid 64 x 64 square of (3i + 2, 128, 64), the title
// screen's backdrop a solid (16, 16, 16): UI_HARNESS_PICTURE_COLOUR),
// the settings asking for a 1920 x 1080 window, the client created as the game
// creates it (window, graphics, fonts, the game's own window procedure), and
// a ScriptedServer joined to its end of the message layer on the memory
// transport. Sound goes to SDL's dummy driver and message boxes to standard
// error (SDL_AUDIODRIVER=dummy and VELDMOOR_HEADLESS, set here when missing).
//
// A suite derives from UiHarness; SetUpTestSuite makes the client once,
// TearDownTestSuite destroys it. Each test starts from what the previous one
// left, except that SetUp gives the window back its 1920 x 1080 size and
// forgets what the server end received.
//
// Input goes in as the window system delivers it: SDL events pushed on the
// queue, which the platform layer turns into WM_ messages for WndProc during
// the next Frames().
//
//   KeyDown( scan ) / KeyUp( scan ) / Key( scan )
//                          a key by its USB scan code (SDL_SCANCODE_*); Key
//                          presses and releases across one frame each
//   Text( utf8 )           a typed text (one WM_CHAR per character)
//   MouseMove( x, y )      the pointer to window pixels (origin top-left)
//   MouseButton( button, down )
//                          SDL_BUTTON_LEFT, _RIGHT, _MIDDLE, _X1, _X2
//   Wheel( notches )       positive away from the player
//   Resize( w, h )         the window's client area asked to that size; the
//                          frames that follow apply what the window became
//   PumpWindow()           every waiting message through WndProc, no frame
//                          and no input step between them
//   Frames( n )            n turns of the game's loop (LoopTurn)
//   LoopTurn()             one turn as the game's loop runs it: every waiting
//                          message, the input acting in turn between them
//                          (ClientTakeWindowMessages), the pending size, one
//                          frame, then the server end passes its packets;
//                          true when the loop would end there (F10, closed)
//
// Readers:
//
//   ConsoleText()          every console line joined
//   Ui()                   the interface state (client.ui_state)
//   ServerCommands()       the command texts the server end received
//   ClientQueue()          the client's own command queue
//   Pixel( x, y )          the colour of a drawing pixel (origin bottom left)
//                          of the last frame, read before its swap
//   CountColour( x0, y0, x1, y1, rgb, tolerance )
//                          pixels in [x0, x1) x [y0, y1) within the tolerance
//                          per channel (2 unless a test says otherwise)
//
// The last frame's pixels are read whole by the frame-drawn hook, so Pixel
// and CountColour cost no GL call of their own.
#pragma once

#include <gtest/gtest.h>

#include <GL/glew.h>
#include <SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "c_console.h"
#include "c_gal.h"
#include "c_main.h"
#include "c_window_procedure.h"
#include "cs_error.h"
#include "cs_process.h"
#include "sys_window.h"
#include "test_client_support.h"
#include "test_support.h"

#define UI_HARNESS_WIDTH 1920
#define UI_HARNESS_HEIGHT 1080
#define UI_HARNESS_COLOUR_TOLERANCE 2

using UiRgb = std::array<int, 3>;

// The solid colour of interface picture i in the harness's data.
inline UiRgb UI_HARNESS_PICTURE_COLOUR( int32_t i ) { return { 3 * i + 2, 128, 64 }; }
#define UI_HARNESS_MAIN_SCREEN_COLOUR ( UiRgb{ 16, 16, 16 } )

class UiHarness : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        setenv( "SDL_AUDIODRIVER", "dummy", 0 );
        setenv( "VELDMOOR_HEADLESS", "1", 0 );
        namespace fs = std::filesystem;
        folder_ = TestTempDir();
        const fs::path source( TestSourceDir() );
        if ( !MakeSolidData( source, fs::path( folder_ ) ) ) {
            return;
        }
        fs::create_directory_symlink( source / "dev_data", fs::path( folder_ ) / "dev_data" );
        previous_folder_ = fs::current_path();
        fs::current_path( folder_ );
        AppInit();
        if ( AppCreate() != SUCCESS ) {
            problem_ = "the application could not be created: " + std::string( ErrorText() );
            return;
        }
        app_up_ = true;
        fs::create_directories( fs::path( folder_ ) / "appdata" );
        WriteFile( fs::path( folder_ ) / "appdata" / "client_config.json",
                   "{\"video_fullscreen\": false, \"video_width\": 1920, \"video_height\": 1080}" );
        ErrorDestroy();
        ErrorCreate();
        ClientInit( &client );
        client.window_procedure = WndProc;
        if ( ClientCreate( &client ) != SUCCESS ) {
            problem_ = "the client could not be created: " + std::string( ErrorText() );
            return;
        }
        client_up_ = true;
        // Mesa's software driver keeps a few bytes to the end of the process;
        // kept loaded, its allocations stay under the platform's suppressions.
        dl_iterate_phdr( PinDriver, nullptr );
        client_frame_drawn = ReadFrame;
        server_ = new ScriptedServer;
    }

    static void TearDownTestSuite() {
        client_frame_drawn = nullptr;
        if ( server_ != nullptr ) {
            server_->Leave();
            delete server_;
            server_ = nullptr;
        }
        if ( client_up_ ) {
            ClientDestroy( &client );
            client_up_ = false;
        }
        if ( app_up_ ) {
            AppDestroy();
            app_up_ = false;
        }
        if ( !previous_folder_.empty() ) {
            std::filesystem::current_path( previous_folder_ );
        }
    }

  protected:
    void SetUp() override {
        ASSERT_TRUE( client_up_ ) << problem_;
        if ( !server_joined_ ) {
            server_->Join( &client.connection );
            server_joined_ = true;
        }
        if ( client.screen_ref.width != UI_HARNESS_WIDTH || client.screen_ref.height != UI_HARNESS_HEIGHT ) {
            Resize( UI_HARNESS_WIDTH, UI_HARNESS_HEIGHT );
            WaitForSize( UI_HARNESS_WIDTH, UI_HARNESS_HEIGHT );
        }
        server_->Forget();
    }

    // --- Input --------------------------------------------------------------------

    static void KeyDown( SDL_Scancode scan ) { PushKey( SDL_KEYDOWN, scan ); }
    static void KeyUp( SDL_Scancode scan ) { PushKey( SDL_KEYUP, scan ); }
    static void Key( SDL_Scancode scan ) {
        KeyDown( scan );
        Frames( 1 );
        KeyUp( scan );
        Frames( 1 );
    }

    static void Text( const std::string &utf8 ) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        event.text.windowID = WindowId();
        ASSERT_LT( utf8.size(), sizeof( event.text.text ) );
        memcpy( event.text.text, utf8.c_str(), utf8.size() + 1 );
        ASSERT_EQ( 1, SDL_PushEvent( &event ) ) << SDL_GetError();
    }

    static void MouseMove( int32_t x, int32_t y ) {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.windowID = WindowId();
        event.motion.x = x;
        event.motion.y = y;
        event.motion.xrel = x - mouse_x_;
        event.motion.yrel = y - mouse_y_;
        mouse_x_ = x;
        mouse_y_ = y;
        ASSERT_EQ( 1, SDL_PushEvent( &event ) ) << SDL_GetError();
    }

    static void MouseButton( uint8_t button, bool down ) {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = WindowId();
        event.button.button = button;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = mouse_x_;
        event.button.y = mouse_y_;
        ASSERT_EQ( 1, SDL_PushEvent( &event ) ) << SDL_GetError();
    }

    static void Wheel( int32_t notches ) {
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.windowID = WindowId();
        event.wheel.y = notches;
        event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        ASSERT_EQ( 1, SDL_PushEvent( &event ) ) << SDL_GetError();
    }

    // The window asked for a new client area; X applies it in its own time,
    // so a test waits for the size it expects (WaitForSize).
    static void Resize( int32_t width, int32_t height ) {
        SDL_Window *window = SDL_GL_GetCurrentWindow();
        ASSERT_NE( nullptr, window );
        SDL_SetWindowSize( window, width, height );
    }

    // Frames until the client applied that size; false after a generous
    // number of frames (no wall-clock wait: every frame yields to X).
    static bool WaitForSize( int32_t width, int32_t height, int32_t frames = 2000 ) {
        for ( int32_t i = 0; i < frames; i++ ) {
            Frames( 1 );
            if ( client.screen_ref.width == width && client.screen_ref.height == height ) {
                return true;
            }
        }
        return false;
    }

    // Every waiting message through WndProc, as if all had come at once; no
    // frame and no input step runs (a test that calls a handler itself sees
    // the keys pressed together).
    static void PumpWindow() {
        int32_t exit_code = 0;
        do {
            while ( ClientPumpWindowMessages( &exit_code ) ) {
            }
        } while ( ClientWindowInputWaiting() );
    }

    static void Frames( int32_t n ) {
        for ( int32_t i = 0; i < n; i++ ) {
            LoopTurn();
        }
    }

    // One turn of the game's loop: every waiting message, the input acting
    // in turn between them, then, unless a key or the window asked to quit,
    // the pending size and one frame. Returns whether the loop would end.
    static bool LoopTurn() {
        bool closed = false;
        int32_t exit_code = 0;
        uint8_t quit = 0;
        EXPECT_EQ( SUCCESS, ClientTakeWindowMessages( &closed, &exit_code, &quit ) ) << ErrorText();
        if ( closed || quit ) {
            return true;
        }
        EXPECT_EQ( SUCCESS, ClientApplyPendingSize() ) << ErrorText();
        EXPECT_EQ( SUCCESS, ClientMainLoop( &quit ) ) << ErrorText();
        server_->Pump( 1 );
        return quit != 0;
    }

    // --- Readers --------------------------------------------------------------------

    static std::string ConsoleText() {
        return ::ConsoleText();
    }

    static ui_state_t &Ui() { return client.ui_state; }

    static std::vector<std::string> ServerCommands() {
        std::vector<std::string> texts;
        for ( const ReceivedMessage &message : server_->Received() ) {
            if ( message.type == TEST_CLIENT_MESSAGE_COMMAND && message.bytes.size() > 4 ) {
                texts.emplace_back( (const char *)message.bytes.data() + 4 );
            }
        }
        return texts;
    }

    static std::vector<std::string> ClientQueue() {
        std::vector<std::string> texts;
        const MString *items = (const MString *)client.command_queue.elements;
        for ( int32_t i = 0; i < client.command_queue.nb_elements; i++ ) {
            texts.emplace_back( MStringText( &items[ i ] ) );
        }
        return texts;
    }

    static UiRgb Pixel( int32_t x, int32_t y ) {
        if ( x < 0 || y < 0 || x >= frame_width_ || y >= frame_height_ ) {
            ADD_FAILURE() << "pixel (" << x << ", " << y << ") outside the last frame of " << frame_width_ << " x "
                          << frame_height_;
            return { -1, -1, -1 };
        }
        const size_t at = 4 * ( (size_t)y * (size_t)frame_width_ + (size_t)x );
        return { frame_[ at ], frame_[ at + 1 ], frame_[ at + 2 ] };
    }

    static int64_t CountColour( int32_t x0, int32_t y0, int32_t x1, int32_t y1, UiRgb rgb,
                                int tolerance = UI_HARNESS_COLOUR_TOLERANCE ) {
        int64_t count = 0;
        for ( int32_t y = y0 < 0 ? 0 : y0; y < y1 && y < frame_height_; y++ ) {
            for ( int32_t x = x0 < 0 ? 0 : x0; x < x1 && x < frame_width_; x++ ) {
                const size_t at = 4 * ( (size_t)y * (size_t)frame_width_ + (size_t)x );
                if ( abs( frame_[ at ] - rgb[ 0 ] ) <= tolerance && abs( frame_[ at + 1 ] - rgb[ 1 ] ) <= tolerance &&
                     abs( frame_[ at + 2 ] - rgb[ 2 ] ) <= tolerance ) {
                    count++;
                }
            }
        }
        return count;
    }

    static ScriptedServer &Server() { return *server_; }

    // One message from the scripted server, then the frames that take it in.
    static void SendFromServer( const server_bytes::Bytes &m ) {
        ASSERT_EQ( SUCCESS, StartLongTransmission( Server().End(), m.b.data(), m.size(), TRANSMISSION_PRIORITY_NORMAL ) );
        Frames( 4 );
    }

    // The client, asked to join, told its window is centred on the origin:
    // it now waits for the chunks.
    static void JoinAtTheOrigin() {
        const int32_t centre[ 3 ] = { 0, 0, 0 };
        const int32_t offsets[ 6 ][ 3 ] = {};
        client.state = CLIENT_STATE_PREJOINING;
        ASSERT_NO_FATAL_FAILURE( SendFromServer( server_bytes::PositionReset( centre, offsets ) ) );
        ASSERT_EQ( CLIENT_STATE_JOINING, client.state );
    }

  private:
    static int PinDriver( struct dl_phdr_info *info, size_t, void * ) {
        const char *name = info->dlpi_name;
        if ( name != nullptr && strstr( name, "_dri.so" ) != nullptr ) {
            dlopen( name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE );
        }
        return 0;
    }

    // The game data as links into the repository's, but for the interface
    // pictures and the title screen's backdrop, which the assets script
    // writes as solid colours in place of their links.
    static bool MakeSolidData( const std::filesystem::path &source, const std::filesystem::path &target ) {
        namespace fs = std::filesystem;
        const fs::path data = target / "data";
        fs::create_directories( data / "images" / "ui" );
        for ( const fs::directory_entry &entry : fs::directory_iterator( source / "data" ) ) {
            if ( entry.path().filename() != "images" ) {
                fs::create_symlink( entry.path(), data / entry.path().filename() );
            }
        }
        for ( const fs::directory_entry &entry : fs::directory_iterator( source / "data" / "images" ) ) {
            if ( entry.path().filename() != "ui" ) {
                fs::create_symlink( entry.path(), data / "images" / entry.path().filename() );
            }
        }
        for ( const fs::directory_entry &entry : fs::directory_iterator( source / "data" / "images" / "ui" ) ) {
            fs::create_symlink( entry.path(), data / "images" / "ui" / entry.path().filename() );
        }
        const std::string command = "python3 '" + ( source / "scripts" / "make_assets.py" ).string() +
                                    "' --solid-interface '" + target.string() + "'";
        if ( system( command.c_str() ) != 0 ) {
            problem_ = "the solid interface pictures could not be written: " + command;
            return false;
        }
        return true;
    }

    static uint32_t WindowId() {
        SDL_Window *window = SDL_GL_GetCurrentWindow();
        return window != nullptr ? SDL_GetWindowID( window ) : 0;
    }

    static void PushKey( uint32_t type, SDL_Scancode scan ) {
        SDL_Event event{};
        event.type = type;
        event.key.windowID = WindowId();
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = scan;
        event.key.keysym.sym = SDL_GetKeyFromScancode( scan );
        ASSERT_EQ( 1, SDL_PushEvent( &event ) ) << SDL_GetError();
    }

    // The default frame buffer as drawn, bottom row first.
    static void ReadFrame() {
        frame_width_ = client.screen_ref.width;
        frame_height_ = client.screen_ref.height;
        frame_.assign( 4 * (size_t)frame_width_ * (size_t)frame_height_, 0 );
        glBindFramebuffer( GL_READ_FRAMEBUFFER, 0 );
        glReadBuffer( GL_BACK );
        glPixelStorei( GL_PACK_ALIGNMENT, 1 );
        glReadPixels( 0, 0, frame_width_, frame_height_, GL_RGBA, GL_UNSIGNED_BYTE, frame_.data() );
    }

    static inline std::string folder_;
    static inline std::filesystem::path previous_folder_;
    static inline std::string problem_ = "the harness was not set up";
    static inline bool app_up_ = false;
    static inline bool client_up_ = false;
    static inline bool server_joined_ = false;
    static inline ScriptedServer *server_ = nullptr;
    static inline int32_t mouse_x_ = 0;
    static inline int32_t mouse_y_ = 0;
    static inline std::vector<uint8_t> frame_;
    static inline int32_t frame_width_ = 0;
    static inline int32_t frame_height_ = 0;
};
