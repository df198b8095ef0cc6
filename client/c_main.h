// The client: the record of the main thread's half of the game, its creation,
// its per-frame loop and its destruction; the game keys, the client's
// commands and game requests, and the drawing entry.
//
// Client messages built here (little-endian, type first; the server reads
// them as it reads every client message):
//
//   CLIENT_MESSAGE_CONNECT    int32 1                                4 bytes
//   CLIENT_MESSAGE_LOAD_GAME  int32 2, int32 game mode               8 bytes
//                             (0 new game, 1 the saved game, 2 respawn)
//   CLIENT_MESSAGE_REALTIME   int32 5, uint32 movement flags,        16 bytes
//                             float pitch delta, float yaw delta
//   CLIENT_MESSAGE_COMMAND    int32 6, the text, one NUL             text + 5
//
// A command is never sent empty (the server would refuse it) nor longer than
// CLIENT_COMMAND_LENGTH_MAX bytes (refused here with "Command too long, not
// sent.\n"). A command or game request that the message layer refuses (all its
// outgoing slots in flight) waits in the pending queue, in order, and goes
// out in a later frame; later requests queue behind it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "c_bbox.h"
#include "c_client_configuration.h"
#include "c_console.h"
#include "c_gal.h"
#include "c_input_mouse.h"
#include "c_screen_ref.h"
#include "c_ui_state.h"
#include "c_video_mode.h"
#include "cs_configuration.h"
#include "cs_manifest.h"
#include "cs_marray.h"
#include "cs_menu_definition.h"
#include "cs_mpool.h"
#include "cs_ms_parser.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_vm_base.h"
#include "cs_model_io.h"
#include "cs_mstring.h"
#include "cs_mtimer.h"
#include "cs_network.h"
#include "sys_window.h"

// Frames run back to back when the display does not wait for vertical sync;
// this keeps an idle client from taking a whole core. The entry's loop sleeps
// out the rest of it after each frame (ClientFrameIdleFloor); a benchmark
// turns it off.
#define CLIENT_FRAME_MIN_MILLISECONDS 8
// The text cursor blinks over this many frames, drawn during the first half.
#define CLIENT_TEXT_CURSOR_BLINK_FRAMES 60
// How many past frames keep their movement count (about 20 s at 120 fps).
#define CLIENT_MOVEMENT_HISTORY_FRAMES 2400
#define CLIENT_GRAPHICS_FAILED_TEXT "Could not initialize graphics."
#define CLIENT_WINDOW_TOO_LARGE_FORMAT \
    "The window (%d x %d) is larger than the graphics can draw: the picture keeps to %d x %d.\n"
#define CLIENT_SOUND_FAILED_TEXT "Could not initialize sound."
#define CLIENT_VIDEO_MODE_FAILED_TEXT "Failed to switch video mode.\n"
#define CLIENT_MODELS_LIST_FILE "data\\models\\models.lst"
// The global keys of the frame, by virtual-key code.
#define CLIENT_KEY_FEEDBACK 0x70     // F1
#define CLIENT_KEY_QUIT 0x79         // F10
#define CLIENT_KEY_FULL_SCREEN 0x7A  // F11
#define CLIENT_KEY_CONSOLE 0xC0      // back-quote
#define CLIENT_MANIFEST_FILE "data\\manifest.txt"

#define CLIENT_MESSAGE_CONNECT 1
#define CLIENT_MESSAGE_LOAD_GAME 2
#define CLIENT_MESSAGE_JOIN 3
#define CLIENT_MESSAGE_READY 4
#define CLIENT_MESSAGE_REALTIME 5
#define CLIENT_MESSAGE_COMMAND 6

#define GAME_MODE_NEW 0
#define GAME_MODE_LOAD 1
#define GAME_MODE_RESPAWN 2

#define CLIENT_STATE_DISCONNECTED 1
#define CLIENT_STATE_CONNECTING 2
#define CLIENT_STATE_CONNECTED 3
#define CLIENT_STATE_PREJOINING 4
#define CLIENT_STATE_JOINING 5
#define CLIENT_STATE_RENDERING 6
#define CLIENT_STATE_READY 7
#define CLIENT_STATE_PLAYING 8
#define CLIENT_STATE_PAUSED 9

#define CLIENT_COMMAND_LENGTH_MAX 1000
#define CLIENT_COMMAND_TOO_LONG_TEXT "Command too long, not sent.\n"
// Requests waiting beyond this many are dropped, with a notice: a server that
// never takes them again must not grow the client without end.
#define CLIENT_PENDING_MAX 1000
#define CLIENT_PENDING_DROPPED_TEXT "The server does not take requests; one was dropped.\n"

// Pseudo keys of the wheel, in codes the desktop leaves unassigned.
#define VK_WHEEL_TOWARDS_USER 0x3A
#define VK_WHEEL_AWAY_FROM_USER 0x3B
#define CLIENT_WHEEL_STEP 120

#define CAMERA_MODE_FIRST_PERSON 0
#define CAMERA_MODE_ORBIT 1
#define CAMERA_MODE_FREE 2

// Sleep state of the player's entity, from the server's time message.
#define SLEEP_STATE_NOT_REPORTED 0
#define SLEEP_STATE_AWAKE 1
#define SLEEP_STATE_ASLEEP 2

// The frame-time filter: the most recent frame durations whose total stays
// within FILTERED_SUM_WINDOW seconds (the newest always kept), at most
// FILTERED_SUM_SAMPLES of them. The fps line shows samples / sum.
#define FILTERED_SUM_SAMPLES 64
#define FILTERED_SUM_WINDOW 0.25
#define FILTERED_SUM_TOLERANCE 1e-9

struct FilteredSum {
    double samples[ FILTERED_SUM_SAMPLES ];
    uint8_t empty;
    int32_t head;  // next slot to write
    int32_t tail;  // oldest sample
    double sum;
};

void FilteredSumInit( FilteredSum *filter );
void FilteredSumRemoveUntilSumBelow( FilteredSum *filter, double value );
// Drops what falls out of the window, then appends dt (seconds).
void FilteredSumAddFrame( FilteredSum *filter, double dt );
int32_t FilteredSumCount( const FilteredSum *filter );

// What DrawScreen draws under the overlay.
#define CLIENT_PICTURE_MODEL_EDITOR 0
#define CLIENT_PICTURE_MAIN_MENU 1
#define CLIENT_PICTURE_WORLD 2
#define CLIENT_PICTURE_NONE 3  // playing or paused while the player sleeps

// The grey behind the main menu's picture: 32 / 255 in each channel.
#define CLIENT_MAIN_MENU_GREY ( 32.0f / 255.0f )

// What the client sends the server every playing frame: the movement keys
// held and the mouse's turn since the last packet.
struct realtime_input_t {
    uint32_t movement_flags;  // MOVE_FLAG_*, set by the game keys
    float pitch_delta;        // summed by the window procedure
    float yaw_delta;
};

// All three words zero.
void RealtimeInputClear( realtime_input_t *input );

// Where the overlay draws, the whole window; changed is set with each new size.
struct client_viewport_t {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    uint8_t changed;
};

struct client_t {
    // +1 at the end of every frame; "age" is its low half. The mesh builder
    // logs, and so reads it, while the main thread counts: relaxed atomic.
    std::atomic<uint64_t> frame_counter;
    network_connection_t connection;  // the client's end of the message layer
    realtime_input_t realtime_input;  // sent to the server each frame while playing
    // The movement flags that the input steps between two frames found (a
    // key tapped and released between frames); the next packet carries them.
    uint32_t movement_flags_between_frames;
    std::atomic<int32_t> state;     // CLIENT_STATE_*; the mesh builder ends the join
    // Set by the entry before ClientCreate: the game window's procedure.
    sys_window_procedure_t window_procedure;
    sys_window_t *window;

    // Written by the window procedure and the keyboard, read by the frame.
    uint8_t keys[ 256 ];         // by virtual-key code; non-zero while down
    int32_t caps_lock_reset;     // set while Caps Lock is being switched back off
    int32_t typed_character;     // the last character typed, 0 when none
    int32_t typed_char_companion;
    uint8_t mouse_look;          // the window has the focus: mouse moves turn the view; 1 at start
    uint8_t recentre_pending;    // the next mouse move only re-centres the cursor
    uint8_t minimized;
    uint8_t being_resized;   // between the start and the end of a size-and-move drag
    uint8_t size_pending;    // a size message waits for the next frame (ClientApplyPendingSize)
    int16_t pending_width;   // the latest size reported
    int16_t pending_height;
    int32_t mouse_x;
    int32_t mouse_y;
    uint16_t wheel_step;  // CLIENT_WHEEL_STEP
    int32_t wheel_sum;    // wheel travel since it was last consumed
    uint8_t menu_mouse_still;
    uint8_t cursor_restore_pending;  // put the cursor back as it was when the window is activated again
    uint8_t cursor_shown_before;     // its state when the window lost the focus

    // Read by the window procedure and the keyboard.
    // The window's drawable size (width, height) and the used area that the
    // interface and the fonts follow (used_height); zero until the first size.
    screen_ref_t screen_ref;
    uint8_t size_applied;        // ClientResize has applied a size (fonts follow from the second)
    client_viewport_t overlay_viewport;
    uint8_t mesh_builder_started;  // worker 0 runs; ClientDestroy stops it only then
    double frame_start_time;       // the frame's start, seconds of the monotonic clock
    MArray model_names;            // MString: the lines of the models list
    ModelIO model_io;              // reads the client models' descriptions
    // The two profiling timers creation takes for the frame and the drawing;
    // given back to the pool by destruction (null while not taken).
    MTimer *profile_timers[ 2 ];
    uint8_t texture_manager_created;  // by this client's creation, so its destruction frees it
    uint8_t textures_created;
    int32_t key_repeat_enabled;  // the model editor: held keys repeat (the key handler reads it)

    int32_t fps_line;  // 0 or 1
    uint8_t debug;     // the application's debug flag, copied at initialisation
    FILE *log_file;    // "client.log"
    uint8_t escape_control;
    int32_t sleep_state;  // SLEEP_STATE_*
    int32_t camera_mode;
    float orbit_distance;
    float orbit_angle;
    float free_camera_pitch;
    float free_camera_yaw;
    float free_camera_roll;
    float free_camera_position[ 3 ];
    // The own entity's position in the client's frame while the server names
    // one (the entity lists join here); own_entity_valid 0 otherwise.
    uint8_t own_entity_valid;
    float own_entity_position[ 3 ];

    FilteredSum frame_times;
    uint64_t last_frame_counter;  // clock (ns) at the previous DrawScreen

    VideoModes video_modes;
    Manifest manifest;  // the data folder's resources: sounds and textures by id
    Configuration configuration;
    ClientConfigurationValues configuration_values;
    InstructionSet instruction_set;
    vm_handler_table_t handlers;  // 116 rows by opcode

    ui_state_t ui_state;  // the console, the menus and everything else of the interface
    MArray command_queue;  // MString: commands waiting for the script host; mutex 24

    // The script host: one-line commands run to their end within the frame.
    uint32_t random_state[ 4 ];  // xorshift128
    parser_t parser;             // the client library; a command's script joins it for its run
    parser_t scratch_parser;     // where a command is compiled first
    MArray active_threads;       // vm_thread_context_client_t *, the contexts taken
    MPool thread_contexts;       // vm_thread_context_client_t, 8 per sub-pool
    menu_definition_t script_menu;  // what menu instructions build; never sent

    // Graphics settings that scripts reach as properties. The mesh builder
    // never reads the mipmap bounds here: it reads the clamped copies that
    // ClientPublishWorkerSettings publishes after each frame's commands.
    float daytime;          // fraction of the day
    bool daytime_auto;      // the day cycle drives sky, ambient and saturation
    float saturation;
    int32_t video_fullscreen;       // -1 = not chosen
    int32_t video_mode_index;       // -1 = not chosen
    int32_t video_frequency_index;  // -1 = not chosen
    MString feedback_text;
    float fog_1;  // fog start distance
    float fog_2;  // fog end distance
    int32_t mipmap_min;
    int32_t mipmap_max;
    // Level-0 cells drawn alone, as offsets from the window's centre: x_min,
    // x_max, y_min, y_max, z_min, z_max; off while any min exceeds its max.
    int32_t visible_chunk_override[ 6 ];
    int32_t age;  // the frame counter's low 32 bits while a command runs
    MArray pending;        // uint8: [int32 size][message] requests the message layer refused
    int32_t pending_count;

    // The fixed image sets, texture ids by line of their list files (see
    // c_all_textures.h), and the main screen's backdrop (-1 while none).
    MArray textures_terrain;  // 3 x int32 per entry: top, side and bottom face
    MArray textures_ui;
    MArray textures_spell;
    MArray textures_sigilcode;
    MArray textures_category;
    MArray textures_script_extra;
    int32_t texture_main_screen;

    // What the graphics life keeps (c_graphics): the per-frame containers
    // (filled anew by each use: the entities and highlights, text and 2D
    // images, the model editor's ground), the debug texture (-1 none), the
    // sky ramp's rows and ambient colour, the overlay's three energy values,
    // the far plane, the display's refresh rate, and the mark that the drawn
    // terrain set must be uploaded again after a new context.
    toc_t toc_dynamic_3d;
    toc_t toc_dynamic_2d;
    toc_t toc_editor_terrain;
    int32_t texture_debug;
    float daytime_sky_colors[ 4 ][ 3 ];
    float ambient_color[ 3 ];
    uint16_t energy_values[ 2 ];
    uint32_t energy_value_2;
    float far_plane_distance;
    int32_t display_frequency;  // Hz; 0 when the display does not say
    bool mega_force_upload;

    // What the developer line shows besides the frame rate: two free debug
    // values (0 until something sets them) and the player's movement this
    // frame, the distance scaled by 67 x 128 / 15 and truncated.
    int32_t debug_values[ 2 ];
    int32_t movement_counter;
    // Each frame's movement count as the next frame starts, in a ring:
    // movement_history_next is where the next one goes (the oldest once the
    // ring has gone round).
    int32_t movement_history[ CLIENT_MOVEMENT_HISTORY_FRAMES ];
    int32_t movement_history_next;
};

extern client_t client;
// The whole window, {0, 0, width, height} with is_set 1, kept by ClientResize
// for every new size; icons and other 2D drawing clip to it. Unset (all zero)
// until the window has a size.
extern bbox_t screen_bbox;

// Every field empty; cannot fail.
void ClientInit( client_t *client_record );
// The camera, wheel and frame-time defaults that creation sets.
void ClientFrameDefaults( client_t *client_record );
// Everything the client needs, in a fixed order (see c_main.cpp); ends
// disconnected with the mesh builder waiting and "autoexec client" queued.
// The cursor is shown whatever the outcome. On failure ClientDestroy must
// still run. 0/1.
int32_t ClientCreate( client_t *client_record );
// The steps of the creation that set up the script vocabulary and the
// configuration, for the start-up and its tests. 0/1.
int32_t ClientCreateInstructionSet( client_t *client_record );
int32_t ClientCreateConfiguration( client_t *client_record, const MString *folder );
// One frame. Clears *quit first and sets it when the player asked to quit. 0/1.
int32_t ClientMainLoop( uint8_t *quit );
// The frame's input steps alone: the queued commands (step 2), the keys
// (steps 3 to 8) and, with a menu open, the interface's hover and close (step
// 13 but for the caret's blink). The game's loop runs it between two frames
// each time the window's input goes on past what one step may see at once
// (ClientTakeWindowMessages): a second press, a second character, a key after
// a character, the release of a key just pressed. Each piece of input thus
// acts, in order, before the next comes in, and a queue of keys costs no
// drawing. *quit as ClientMainLoop gives it. 0, or 1 with the trace
// ("ClientInputStep").
int32_t ClientInputStep( uint8_t *quit );
// Frees what ClientCreate made; harmless on a client that was only initialised.
void ClientDestroy( client_t *client_record );
// One whole client message (int32 type first), normal priority; a refused
// one waits in the pending queue. 0/1.
int32_t ClientSendOrQueue( const uint8_t *payload, int32_t size );
// A new size for the drawable area; zero or unchanged sizes do nothing. A
// size after the first reloads the fonts; a font problem goes to the error
// text. Frame buffers that cannot be completed at the size fail the call with
// "Could not initialize graphics.". 0/1.
int32_t ClientResize( uint16_t width, uint16_t height, MString *error );
// The graphics' step of a resize (GalCreateForResolution); tests put in a
// stand-in, for frame buffers that cannot be completed (null brings the real
// one back).
typedef int32_t ( *client_resolution_step_t )( int32_t width, int32_t height, int32_t field_of_view, bool *ok );
void ClientResizeSetResolutionStep( client_resolution_step_t step );
// The fonts' step of a resize (FontManagerReload), replaceable the same way.
typedef int32_t ( *client_font_reload_step_t )( MString *error );
void ClientResizeSetFontReloadStep( client_font_reload_step_t step );
// The window procedure's side of size changes. X11 has no modal size-and-move
// loop, and a resize reloads the fonts (most of a second), so size messages
// only note the latest size; the entry applies it once per frame, before the
// frame, and never during a size-and-move drag.
void ClientWindowSizeMessage( int16_t width, int16_t height );
void ClientWindowSizeMoveBegin( void );
void ClientWindowSizeMoveEnd( void );
// Applies the noted size when one waits and no drag is under way. A failure
// is the client's error, not a crash: "Could not initialize graphics." goes to
// the console and the client log with the trace, and the result is 1, on
// which the entry ends its loop in order. 0/1.
int32_t ClientApplyPendingSize( void );
// F11: flips "video_fullscreen" in "client_config.json", saves it, then
// re-creates the window in the new mode. *success says whether the new mode
// works; a configuration that cannot be edited or saved clears it and changes
// nothing more. 0/1.
int32_t ClientToggleFullScreen( uint8_t *success );
// Sleeps out what is left of CLIENT_FRAME_MIN_MILLISECONDS since the frame
// began (nothing when the floor is off).
void ClientFrameIdleFloor( void );
extern bool client_frame_idle_floor;

// --- Commands and game requests ----------------------------------------------

// Echoes and sends one command (see the header comment for what is refused).
// NULL is the empty command. 0/1.
int32_t ClientSendCommand( const MString *command );
// Sends "$pause": the server pauses or resumes. 0/1.
int32_t TriggerPause( void );
// In CLIENT_STATE_CONNECTED only: asks for a game (GAME_MODE_*), writes
// "Loading... " and goes to CLIENT_STATE_PREJOINING. In any other state the
// report "can not start or load game in the '%s' client state" goes into error
// (when given) and nothing happens. 0/1.
int32_t ClientLoadGame( int32_t game_mode, MString *error );
// "disconnected" ... "paused"; any other value is a bug.
const char *ClientStateName( int32_t state );
// Sends what waits in the pending queue while the message layer takes it. 0/1.
int32_t ClientSendPending( void );

// --- Keys ----------------------------------------------------------------------

// Turns the wheel sum into at most one pseudo key; less than a step is kept.
void ProcessMouseWheel( void );
// The game's keys: movement flags, commands, camera, pause. 0/1.
int32_t ProcessKeysInGame( void );

// --- Drawing -------------------------------------------------------------------

// Which picture the frame draws for the client's state.
int32_t ClientPictureChoice( void );
// The frame-time step of DrawScreen at clock now (ns).
void DrawScreenFrameTime( uint64_t now_ns );
// The title screen's picture: the grey clear, then the backdrop stretched
// over the centred 16:9 area (nothing more while no graphics or backdrop are
// up). 0/1.
int32_t DrawMainMenuBackground( void );
// One picture, the overlay, the frame time, the swap. 0/1.
int32_t DrawScreen( void );
// Called by DrawScreen with the frame drawn, just before the swap; NULL (the
// game's value) calls nothing. The interface tests read pixels here.
typedef void ( *client_frame_drawn_t )( void );
extern client_frame_drawn_t client_frame_drawn;
// The window in the configured video mode. A graphics problem goes to error
// (result 0); *audio_available says whether sound can play. 0/1.
int32_t ClientWindowCreate( MString *error, bool *audio_available );
void ClientWindowDestroy( void );
