// Interactive sockets: the four player slots of the server.
//
// A socket is everything the server keeps about one player between two
// ticks: its state, its active context and player entity, the HUD messages
// and console lines queued for its client (one queue, in the order they were
// said), its six sensors, the HUD elements, the hotbar with its selection,
// the spells prepared in the two hands, the server menu shown, the player's
// variables and the replay recording of its input.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_hud_element.h"
#include "cs_marray.h"
#include "cs_menu_definition.h"
#include "cs_mhashtable.h"
#include "cs_mstring.h"
#include "cs_server_hud_message.h"
#include "cs_ucid.h"
#include "cs_vm_messages.h"
#include "cs_uuid.h"
#include "s_active_context.h"
#include "s_chunk_3d.h"
#include "s_eyeline.h"
#include "s_vision.h"
#include "s_replay_sequence.h"

#define INTERACTIVE_SOCKET_QTY 4

#define IS_STATE_EMPTY 0
#define IS_STATE_RESTORED 1
#define IS_STATE_CONNECTED 2
#define IS_STATE_JOINING 3
#define IS_STATE_PLAYING 4
#define IS_STATE_STOPPING 5

// Border flags of a lookup: the chunk lies on that face of the 9 x 9 x 9 cube.
#define IS_LOOKUP_BORDER_X_LOW 0x01
#define IS_LOOKUP_BORDER_X_HIGH 0x02
#define IS_LOOKUP_BORDER_Y_LOW 0x04
#define IS_LOOKUP_BORDER_Y_HIGH 0x08
#define IS_LOOKUP_BORDER_Z_LOW 0x10
#define IS_LOOKUP_BORDER_Z_HIGH 0x20

// Why a socket stops (stopping_reason).
#define MAKE_NON_INTERACTIVE_ON_EXIT 0  // the player left; the entity stays in the world
#define MAKE_NON_INTERACTIVE_ON_DEATH 1  // the player's entity died

// The most console lines a socket takes between two sends of its console.
#define IS_CONSOLE_LINES_PER_SEND 256

// The two arrays of entity handle ids a socket holds for its player's entity.
#define IS_HANDLE_ARRAYS 2

// The hotbar: ten shortcuts, each a spell or an item of the inventory.
#define HOTBAR_SHORTCUT_QTY 10
#define SHORTCUT_TYPE_EMPTY ( -1 )
#define SHORTCUT_TYPE_SPELL 0
#define SHORTCUT_TYPE_ITEM 1
#define HOTBAR_NO_SELECTION ( -1 )

struct shortcut_t {
    MString name;              // the spell's name (spell) or the item's
    int32_t icon_resource_id;  // -1: none
    int32_t type;              // SHORTCUT_TYPE_*
    Uuid item_uuid;            // item: the entity the shortcut takes into the hand
};

// A shortcut's type operations. Serialized form (little-endian):
//
//   MString  name               int32 length, then length + 1 bytes when length > 0
//   int32    icon_resource_id
//   int32    type
//   uint32   item_uuid w0, w1, w2, w3
//
// Empty name, everything else zero.
void shortcut_tInit( shortcut_t *shortcut );
// No icon, no kind (SHORTCUT_TYPE_EMPTY). Always 0.
int32_t shortcut_tCreate( shortcut_t *shortcut );
void shortcut_tDestroy( shortcut_t *shortcut );
int32_t shortcut_tSerialize( const shortcut_t *shortcut, MArray *bytes );
// A short part clears *valid and the read stops there; does not set *valid
// on entry. 0/1.
int32_t shortcut_tDeserialize( shortcut_t *shortcut, const MArray *bytes, int32_t *cursor, bool *valid );
int32_t shortcut_tCopy( shortcut_t *target, const shortcut_t *source );
// One "% *s: " label per field at the indentation; only the name's text is
// written (at indentation + 4); no line ends.
void shortcut_tDump( const shortcut_t *shortcut, int32_t indentation, FILE *file );
// Names, icons, kinds and uuids all equal.
bool shortcut_tIsEqual( const shortcut_t *a, const shortcut_t *b );
// sizeof( shortcut_t ) plus the name's heap bytes.
int32_t shortcut_tMemorySize( const shortcut_t *shortcut );
extern const ClassMethods shortcut_t_class_methods;

// One output buffer of a socket: a whole server message (int32 type first)
// that waits for the message layer.
#define SENSOR_EMPTY 0
#define NEW_DATA_AVAILABLE 1
struct Sensor {
    int32_t data_status;  // SENSOR_EMPTY or NEW_DATA_AVAILABLE; never empty dyndata while new
    MArray dyndata;       // bytes
};

// A socket's six sensors, in this order.
#define SENSOR_EYE 0
#define SENSOR_POSITION_AND_ENTITIES 1
#define SENSOR_EYE_BLOCKWISE 2
#define SENSOR_SOUND 3
#define SENSOR_SERVER_MENU 4
#define SENSOR_TIME 5
#define IS_SENSOR_QTY 6

// Empty status, no buffer; allocates nothing.
void SensorInit( Sensor *sensor );

// The face of a block the player's hand would dig or place against, as the
// client draws it: the fourth point counts only for a quad. 52 bytes, copied
// as bytes.
struct highlighted_primitive_t {
    uint8_t is_quad;
    uint8_t padding[ 3 ];
    float points[ 4 ][ 3 ];  // in the chunk's frame
};
static_assert( sizeof( highlighted_primitive_t ) == 52, "a highlighted primitive is 52 bytes" );

// The eye sensor's marks: per mipmap level, per cell of the 9 x 9 x 9 cube
// around eye_centre_ucid (index z * 81 + y * 9 + x), 1 while the chunk must
// still be sent whole.
#define IS_EYE_LEVELS 7
#define IS_EYE_CUBE_CELLS 729

struct InteractiveSocket {
    int32_t state;  // IS_STATE_*
    uint8_t debug;  // the application's debug flag: dump files
    MString replay_path;
    ActiveContext *active_context_p;  // the socket's anchor in the active domain
    neid_t monster_neid;              // the player's entity; no chunk: none
    // Console lines taken and refused since the last send of the console
    // (InteractiveSocketConsoleSent): a spell that prints in a loop must not
    // grow a player's outgoing lines without a bound.
    int32_t console_lines_unsent;
    int32_t console_lines_dropped;
    // server_hud_message_t, oldest first: the notices and the console lines
    // (type HUD_MESSAGE_TYPE_CONSOLE) in one queue, so that one message
    // keeps them in the order they were said.
    MArray hud_messages;
    int32_t stopping_reason;          // MAKE_NON_INTERACTIVE_*
    ucid_t spawn_ucid;                // removal records are relative to it
    MArray removed_entities[ 2 ];     // eid_t, [ NEID_LIST_* ]: removals seen by the player
    MArray handle_ids[ IS_HANDLE_ARRAYS ];  // int32 handle ids held on behalf of the player's entity
    MArray hotbar_item_uuids;         // Uuid of the item shortcuts of the hotbar
    uint8_t hand_changed[ 2 ];        // the hand's display must be refreshed
    uint8_t entity_moved;             // monster_neid changed
    uint8_t vision_reset;             // the player's body changed: rebuild what it sees
    float spawn_offset[ 3 ];          // where the player's entity appears, inside spawn_ucid
    int32_t player_entity_type;       // the type the player's entity is created as
    uint64_t prefetch_signature;      // extension flags of the last prefetch ordered
    int32_t peer_id;                  // the connection's peer; -1: none
    eid_t monster_eid;                // the saved player entity of a loaded game; index -1: none
    EyelineResult eyeline;            // what the player pointed at in the last sensor pass
    shortcut_t hotbar[ HOTBAR_SHORTCUT_QTY ];
    int32_t selected_shortcut;        // HOTBAR_NO_SELECTION or 0 .. 9
    MString hand_spell[ 2 ];          // [ hand - 1 ]: the spell the hand's trigger casts; empty: none
    int32_t hand_spell_icon[ 2 ];     // its icon resource id; -1: none
    uint8_t ui_changed;               // the hotbar or the hands must be shown again
    menu_definition_t menu;           // the server menu the player sees; no root: closed
    uint8_t menu_open;                // a server menu is shown
    // The player's realtime input (cs_move_flags.h), taken by AIInteractive
    // once per step of the player's entity.
    uint32_t motion_flags;   // MOVE_FLAG_* of the latest input
    float pitch_delta;       // head tilt asked since the entity last took it, degrees
    float yaw_delta;         // turn asked likewise, degrees
    uint8_t motion_enabled;  // 1: the input drives the entity; 0: its scripts do
    socket_vision_t vision;           // what the player's real sensor gathers between sends
    int32_t eye_chunk_flags[ IS_EYE_LEVELS ][ IS_EYE_CUBE_CELLS ];
    ucid_t eye_centre_ucid;  // the level-0 chunk the marks are centred on; any part < 0: none
    // The socket's output buffers: IS_SENSOR_QTY of them once created
    // (SENSOR_*), NULL and 0 before and after.
    Sensor *sensors;
    int32_t nb_sensors;
    // Messages from this player that the server refused; it stops at the
    // largest int64 rather than wrap (InteractiveSocketCountInvalidMessage).
    int64_t invalid_message_count;
    MArray hud_elements;         // hud_element_t: the player's HUD, 21 once a client connects
    MArray hud_messages_buffer;  // bytes: the body of the last HUD-messages message built
    // The block face the hand would act on: kind 0 none (the list empty),
    // else 1 or 2; only the first face a pass finds is kept.
    int32_t highlight_mode;
    ucid_t highlighted_primitive_ucid;
    MArray highlighted_primitives;  // highlighted_primitive_t
    // Appended to the player's glimpse line; nothing sets it yet.
    MString glimpse_line;
    // The player's input recorded for the replay file (recording from the
    // socket's creation), or the recording being replayed.
    ReplaySequence replay_sequence;
    // The menu the player's scripts are building (the entity host's
    // menu_tree), sent and emptied by their "menu_send".
    menu_definition_t own_menu;
    // Typed command texts (MString) waiting for the next step of the player's
    // entity, at most INTERACTIVE_SOCKET_COMMAND_QUEUE_MAX.
    MArray command_queue;
    // Hands and placement. A hand's main action (ACTION_NONE, 1: none); the
    // hand whose held entity is being put down and its placement rotation
    // 0 .. 11, both -1 while no placement is in progress.
    int32_t custom_action_left;
    int32_t custom_action_right;
    int32_t placement_hand;
    int32_t placement_rotation;
    Uuid placement_uuid;      // the entity being put down, while a placement is in progress
    // [ trigger ]: 1 while the press of the primary or tertiary trigger that
    // put an item into its empty hand is still held; that press does nothing
    // more until it is let go.
    uint8_t press_filled_hand[ 3 ];
    MArray action_options;    // action_option_t: the actions offered to the hand last asked about
    MArray virtual_entities;  // virtual_entity_t: client-only entities drawn for this player
    // The interface state the player's interface scripts keep (s_vm_hud). The
    // two navigation paths are handle_ids[ 0 ] and [ 1 ]: each entry holds
    // one reference on its handle.
    MVariantHashTable interactive_variables;  // MVariant by name: int32 or text
    int32_t interactive_variable_count;       // names in interactive_variables
};

// One action offered to a hand (EntitySetActionList).
struct action_option_t {
    int32_t action;        // 1 .. 22
    int32_t availability;  // ACTION_AVAILABILITY_*, never none
    int32_t priority;
};

// A client-only entity: the placement preview (kind 1), the entity held in
// a hand (kind 0).
struct virtual_entity_t {
    int32_t kind;
    ucid_t ucid;  // mipmap level 0
    vec3_t position;
    angle_axis_t orientation;
    int32_t entity_type;
    int32_t model_variant;
    int32_t display_flag;
};

// Typed commands one step takes; later ones before the step are dropped.
#define INTERACTIVE_SOCKET_COMMAND_QUEUE_MAX 3
#define INTERACTIVE_SOCKET_COMMAND_QUEUE_FULL_TEXT "Too many commands at once, ignored.\n"

// One match of FindInteractiveSocketsByUcid.
struct interactive_socket_lookup_t {
    InteractiveSocket *socket;
    int32_t cell_index;    // into the socket's active context
    int32_t border_flags;  // IS_LOOKUP_BORDER_*
};

// Empty, state IS_STATE_EMPTY, no context, no entity; allocates nothing.
void InteractiveSocketInit( InteractiveSocket *socket );
// A usable empty socket with its replay file's path. On failure it is left
// as after Init. 0/1.
int32_t InteractiveSocketCreate( InteractiveSocket *socket, uint8_t debug, const MString *replay_path );
void InteractiveSocketDestroy( InteractiveSocket *socket );
// For every socket in a playing state (joining, playing, stopping) whose
// active context cube holds ucid (within 4 chunks of its centre at ucid's
// level): one result; with all false only the first. Returns the count.
int32_t FindInteractiveSocketsByUcid( const ucid_t *ucid, interactive_socket_lookup_t *results, bool all );
// The socket in state joining, playing or stopping whose player entity is
// neid, else NULL.
InteractiveSocket *FindInteractiveSocketByNeid( const neid_t *neid );
// Makes neid (valid) the socket's player entity: the entity becomes
// interactive and everything it contains, holds or wears (recursively) is
// flagged as in a player's inventory; the socket plays, its entity-moved mark
// is cleared, its queued commands are dropped and its realtime input starts
// empty and enabled; a walker's motion commands (motion bits, tilt, turn,
// speed mode) are cleared, any other body keeps them; an awake entity ends a
// fast-forward in progress. 0.
int32_t InteractiveSocketAssignMonster( InteractiveSocket *socket, const neid_t *neid );
// Clears the hotbar's item shortcuts that name the item (the shortcut becomes
// empty and the interface is marked changed).
void HotbarRemoveItemShortcuts( InteractiveSocket *socket, const Uuid *uuid );
// Keeps the hotbar's selection in step with the player's main hand: a
// prepared spell selects its spell shortcut (-1 when none holds it; the hand
// then holds nothing), a held item the first item shortcut of its uuid (-1
// when none), an empty hand leaves the selection alone. A change marks the
// interface changed.
void HotbarAdjustShortcutSelection( InteractiveSocket *socket, const entity_t *player );
// The first spell shortcut (0 .. 9) holding the spell, -1 when none; item and
// empty shortcuts never match. NULL name: the empty name.
int32_t HotbarFindSpell( const InteractiveSocket *socket, const MString *name );
// The first spell shortcut holding old_name takes new_name (NULL: empty) and
// the interface is marked changed. 0/1.
int32_t HotbarRenameSpell( InteractiveSocket *socket, const MString *old_name, const MString *new_name );
// Each hand spell named old_name takes new_name (NULL: empty), left hand
// first. 0/1.
int32_t HandbarRenameSpell( InteractiveSocket *socket, const MString *old_name, const MString *new_name );
// Each hand spell of that name is forgotten (empty, no icon).
void HandbarForgetSpell( InteractiveSocket *socket, const MString *name );
// Appends a console line to a socket's HUD messages (type
// HUD_MESSAGE_TYPE_CONSOLE, anchor 0, resources and id -1); NULL does
// nothing; a socket that is not connected is fatal. Past IS_CONSOLE_LINES_PER_SEND lines since
// the last send the line is dropped and counted (the first drop of a send is
// noted in the server log); that is still 0. 0/1.
int32_t InteractiveSocketConsoleLog2( InteractiveSocket *socket, const char *text );
// The console has gone out to the player: the count starts again, and the
// lines dropped since the previous send are counted in the server log.
void InteractiveSocketConsoleSent( InteractiveSocket *socket );
// A client holds the socket: connected, joining, playing or stopping.
bool InteractiveSocketIsConnected( const InteractiveSocket *socket );
// Counts one refused message of the player; at the largest int64 the count
// stays there.
void InteractiveSocketCountInvalidMessage( InteractiveSocket *socket );
// Empties and frees the socket's sensors (nothing when it has none).
void InteractiveSocketSensorDestroy( InteractiveSocket *socket );
// The socket's place among the world's four, 0 to 3.
int32_t InteractiveSocketGetIndex( const InteractiveSocket *socket );

// --- The player's interface state ---------------------------------------------------

// Growth that the player's scripts control is bounded.
#define IS_PATH_LENGTH_MAX 100
#define IS_PATH_FULL_TEXT "path is full"
#define IS_INTERACTIVE_VARIABLES_MAX 256
#define IS_TOO_MANY_VARIABLES_TEXT "too many player variables"
// A stored player text obeys the scripts' text limit.
#define IS_VARIABLE_TEXT_MAX VM_TEXT_LENGTH_MAX
#define IS_TEXT_TOO_LONG "text is too long"
// The icon a spell without one of its own shows (must be in the manifest).
#define DEFAULT_SPELL_ICON "data\\images\\ui\\grimoire.png"

// The manifest id of DEFAULT_SPELL_ICON.
int32_t DefaultSpellIconResourceId( void );
// The four empty texts "open spell", "preview spell", "open discipline" and
// "open skill" in the socket's player variables. 0/1.
int32_t InteractiveSocketCreateAllInteractiveVariables( InteractiveSocket *socket );
// Stores the text under the name, replacing whatever was there (another kind
// too). A new name beyond IS_INTERACTIVE_VARIABLES_MAX is refused with its
// text in error (when given). 0/1.
int32_t InteractiveSocketSetTextVariable( InteractiveSocket *socket, const char *name, const MString *text,
                                          MString *error );
// The same for a number. 0/1.
int32_t InteractiveSocketSetNumberVariable( InteractiveSocket *socket, const char *name, int32_t value,
                                            MString *error );
// The number variable `name` into *value: "'%s': not found" or "'%s':
// 'number' expected" (the name quoted) in error when it is missing or a text,
// *value untouched. The error text is required for those two. 0, or 1 when
// the error text could not be written.
int32_t InteractiveSocketGetNumberVariable( const InteractiveSocket *socket, const MString *name, int32_t *value,
                                            MString *error );
// The text variable `name` copied into *value: "'%s': not found" or "'%s':
// 'text' expected" in error likewise. 0/1.
int32_t InteractiveSocketGetTextVariable( const InteractiveSocket *socket, const MString *name, MString *value,
                                          MString *error );
// The menu action that moves the spell editor to the state (the name of an
// IS_MENU_STATE_* constant as the scripts know it) with the extra value and
// rebuilds the menu; it replaces *action. NULL action: nothing. 0/1.
int32_t InteractiveSocketGetSpellEditorMenuRefreshAction( MString *action, const char *state_name, int32_t extra );
// Appends the menu action that opens the spell named by the script variable
// open_spell in the spell editor. NULL action: nothing. 0/1.
int32_t InteractiveSocketGetSpellEditorOpenSpellAction( MString *action );
// The entity whose handle (among the player entity's) the number variable
// `name` holds: "'%s': not found", "'%s': 'number' expected" or "can't find
// the entity" in error (left empty on success). *handle is -1 unless the
// variable was read. 0/1.
int32_t InteractiveSocketGetEntityFromHandle( InteractiveSocket *socket, const neid_t *player, const char *name,
                                              neid_t *out, int32_t *handle, MString *error );
// Hotbar slot 0 .. 9 becomes the item: every other item slot of the same id
// is emptied first (its name kept). 0/1.
int32_t InteractiveSocketShortcutDefineItem( InteractiveSocket *socket, int32_t slot, const neid_t *item );
// Hotbar slot 0 .. 9 becomes the spell when the player entity's own scripts
// define it (*found) without parameters (*usable); every other spell slot of
// that name is emptied first. Otherwise nothing changes. 0/1.
int32_t InteractiveSocketShortcutDefineSpell( InteractiveSocket *socket, int32_t slot, const MString *name,
                                              bool *found, bool *usable );
// Sends own_menu (InteractiveSocketSendMenu2, error as there) and, once
// sent, empties it (no nodes, update flag 0, automatic ids from 1000 again);
// a failure leaves it as it was. 0/1.
int32_t InteractiveSocketSendOwnMenuAndEmpty( InteractiveSocket *socket, MString *error );
// The player's universal menu (s_universal_menu.h), built into menu, which
// must be the socket's own_menu, and queued with is_update set from the
// flag. With error already holding a text only the tree is emptied. The
// examined entity ("examined handle"), the "active tab" (0 to 3, else
// "unknown tab '%d'") and the tab's own problems go to error: the tree is
// emptied, nothing is sent, the menu's handles stay as they were, and the
// result is still 0. A caller without an error text (NULL) gets the same,
// with the reason in the server log. 0/1.
int32_t UniversalMenu2( InteractiveSocket *socket, void *host_context, const neid_t *player,
                        menu_definition_t *menu, MString *error, uint8_t is_update );

// --- The player's typed commands ---------------------------------------------------

// Compiles one typed line as the one-shot script "interactivetmp" into the
// player entity's own parser (behind the sentient library) and starts it on a
// new thread of the entity, which runs at the entity's next step and whose
// end removes the script. A line that does not compile puts its message and
// ".\n" on the player's console and starts nothing; a refused start ("Brain
// is too busy.\n") puts the entity's text there and the script leaves the
// parser again. Either way the command succeeded: the player reads why. 0,
// or 1 when the program failed (memory, a console write).
int32_t InteractiveSocketSingleCommand( InteractiveSocket *socket, const neid_t *player, const MString *command );
// Queues a typed command for the next step of the player's entity
// (AIInteractive); a full queue drops it and tells the player so
// (INTERACTIVE_SOCKET_COMMAND_QUEUE_FULL_TEXT). 0/1.
int32_t InteractiveSocketQueueCommand( InteractiveSocket *socket, const MString *command );
// Switches whether the player's motion input drives the entity: off clears
// the entity's motion bits; on clears its pending turn and turn mode, so that
// a turn a spell left there gives way to the player's. 0.
int32_t InteractiveSocketSetMotionEnabled( InteractiveSocket *socket, bool enabled );
// HUD message types: a console line, and the simulation's own.
#define HUD_MESSAGE_TYPE_CONSOLE 1
#define HUD_MESSAGE_TYPE_REMOVE 5
#define HUD_MESSAGE_TYPE_CLEAR 6
// Queues a heads-up-display notice for a connected, joining or playing
// socket (another state queues nothing); its type follows from the anchor:
// 0 -> 0, 3 and 6 -> 2, 4 and 5 -> 4, 7 -> 3 (any other anchor is fatal).
// NULL socket: nothing. text NULL: none. 0/1.
int32_t InteractiveSocketHudMessage( InteractiveSocket *socket, int32_t anchor, const char *text,
                                     int32_t sound_resource, int32_t icon_resource, int32_t id, int32_t short_sfx,
                                     uint8_t short_sfx_cancel );
// Queues the removal (type 5) of the socket's notice of that kind carrying
// id; the socket must be connected, joining or playing. 0/1.
int32_t InteractiveSocketHudMessageRemove( InteractiveSocket *socket, int32_t kind, int32_t id );
// Queues the clearing (type 6) of every notice the client shows, and marks
// the interface changed: the player's body changed. The socket must be
// connected, joining or playing. 0/1.
int32_t InteractiveSocketHudMessageClear( InteractiveSocket *socket );

// --- The active context that follows the player ------------------------------------
//
// The context is centred on the chunk of the player's entity. Moving it first
// lets go of the old cube (the socket's simulation bit, and the relations of
// the level-0 chunks that fall out of reach go offline), then requests the new
// one: when the player jumped by more than one chunk an order-only pass puts
// every missing chunk on the saver's list and wakes it, so that the filling
// pass that follows waits for the saver at most once.

// Sets the centre when one is given (NULL keeps it; a player entity must then
// lie in the centre chunk) and requests the context around it in the mode
// (ActiveContextOrderPrefetch); on success the signature is kept. 0/1.
int32_t InteractiveSocketOrderPrefetch( InteractiveSocket *socket, const ucid_t *new_centre, uint64_t signature,
                                        int32_t mode );
// Empties every cell of the context: each chunk loses the socket's bit, and a
// level-0 chunk more than 4 chunks from the new centre on some axis (every
// one without a new centre) has its relations turned offline. A context that
// has a centre must hold the centre's chunk in its middle cell.
void InteractiveSocketClearOldActiveContext( InteractiveSocket *socket, const ucid_t *new_centre );
// Re-centres the context on the chunk of the player's entity neid: an
// order-only pass, a commit and a wake when forced or when the chunk moved by
// more than one on some axis; then a filling pass, a commit and a wake. 0/1.
int32_t InteractiveSocketMoveActiveContext( InteractiveSocket *socket, const neid_t *neid, bool force );
// The first spawn of a game: standing on the terrain at block column (x, z),
// as a human; the player's vision starts afresh. 0/1.
int32_t InteractiveSocketAssignOriginalSpawnPosition( InteractiveSocket *socket, int32_t x, int32_t z );
// Drops everything about the world that still waits for the player's
// client: the message of each of the six sensors (a chunk, entities, block
// changes, sounds, the time), the entities, removals and chunks the vision
// gathered and its target, the removals seen, and the hand's highlighted
// face and client-only entities. The game's other messages (the send queue,
// the HUD messages and console lines) are not the world's and stay. Where a
// connection stops (InteractiveSocketStopFinalize) and where it starts
// afresh: nothing of a game before reaches a join.
void InteractiveSocketDropUnsentWorld( InteractiveSocket *socket );
// The player's client starts from nothing: what waited for it is dropped
// (InteractiveSocketDropUnsentWorld), and the next sensors send every chunk
// around it whole and report every entity it sees.
void InteractiveSocketVisionStartAfresh( InteractiveSocket *socket );
// The body a saved player id names, reached through the players' contexts:
// true with *out_neid when a context holds its chunk and the entity there is
// sentient and nobody's body yet; else false and no entity.
bool InteractiveSocketFindSavedBody( const eid_t *eid, neid_t *out_neid );
// At join, for a socket without a player entity: the context around the
// saved body's chunk (monster_eid holds one) or else the spawn chunk ordered,
// waited for and filled; the saved body is then the socket's monster_neid and
// monster_eid holds none. A saved body the context lacks is dropped with a
// log line and the context moves to the spawn chunk, where the player
// spawns anew. 0/1.
int32_t InteractiveSocketPrepareActiveContextInitial( InteractiveSocket *socket );
// Creates the player's entity near the spawn position (the context must be
// centred on the spawn chunk), moves the context onto its chunk when the
// placement landed in another, and gives it the starting spells
// ("data\scripts\sample-own.sigil", and "data\scripts\sample-own-debug.sigil"
// with the debug flag). *out_neid: the entity. When no place is found, or the
// starting spells do not compile, no body is left: the player reads "Could
// not place the player.\n" or the compiler's message, the game is saved and
// quit (the client is sent back to its menu) and *out_neid holds none, which
// the caller must check. 0/1.
int32_t InteractiveSocketSpawnPlayerAtSpawnLocation( InteractiveSocket *socket, neid_t *out_neid );
// A client's connection takes the first empty socket: connected, with the
// peer id, IS_HUD_ELEMENT_QTY empty HUD elements and its interface to be sent
// whole, no saved body. *out_socket NULL when all four are taken (the caller
// refuses the connection). A failed append leaves the socket empty. 0/1.
#define IS_HUD_ELEMENT_QTY 21
int32_t OpenInteractiveSocket( int32_t peer_id, InteractiveSocket **out_socket );
// The id of the one local client.
#define LOCAL_CLIENT_PEER_ID 123
// The 27 neighbours of a level-0 chunk (slot (dx + 1) + 3 (dy + 1) + 9 (dz + 1)),
// gathered from every playing socket's context that holds the chunk; a slot
// that no context holds stays NULL. At least one context must hold the chunk.
void ServerGetNeighbourhoodByUcid( const ucid_t *ucid, Chunk3d *neighbourhood[ CHUNK3D_NEIGHBOURHOOD ] );

// --- Escape control and client-only entities ----------------------------------------

// The messages that switch the client's Escape key to cancelling a placement
// and back; their body is the int32 type alone.
#define SERVER_MESSAGE_ESCAPE_CONTROL_START 15
#define SERVER_MESSAGE_ESCAPE_CONTROL_END 16
// Appends a client-only entity to the socket's list (a chunk of another level
// than 0 is fatal). The list holds one display pass: whoever describes the
// hands for a pass empties it first. 0/1.
int32_t InteractiveSocketAppendVirtualEntity( InteractiveSocket *socket, int32_t kind, const ucid_t *ucid,
                                              const vec3_t *position, const angle_axis_t *orientation,
                                              int32_t entity_type, int32_t model_variant, int32_t display_flag );
// A client-only entity on the wire (60 bytes, little-endian), an element of
// the position-and-entities message's virtual entities:
//
//   0   int32     entity type
//   4   int32     model variant
//   8   int32     kind: 0 held in a hand, 1 a put-down preview
//   12  3 x int32 chunk x, y, z less the socket's spawn chunk
//   24  int32     level, always 0
//   28  3 x float position inside that chunk
//   40  4 x float orientation: angle, then axis x, y, z, as given
//   56  int32     display state
#define VIRTUAL_ENTITY_WIRE_SIZE 60
void VirtualEntityWrite( const virtual_entity_t *entity, const ucid_t *spawn,
                         uint8_t out[ VIRTUAL_ENTITY_WIRE_SIZE ] );
// The socket's virtual entities as a serialized array: int32 count, int32
// element size 60, then each record as above. 0/1.
int32_t InteractiveSocketSerializeVirtualEntities( const InteractiveSocket *socket, MArray *bytes );
// Ends a placement in progress: both placement fields -1 and message 16
// queued for the client (ServerQueueSend: it replaces a waiting 15 or 16, so a
// spell that cancels in a loop leaves one). The hands' main actions stay. 0/1.
int32_t ServerEscapeControl( InteractiveSocket *socket );
// A placement lasts as long as the entity it started with stays in its
// hand: once that hand is empty or holds something else (dropped, packed,
// eaten, thrown, taken by a hotbar selection or a spell), the placement ends
// as Escape ends it (ServerEscapeControl). Nothing while no placement is in
// progress or without a body. 0/1.
int32_t InteractiveSocketPlacementFollowsHand( InteractiveSocket *socket, const neid_t *player );
// A hand that holds an entity casts no spell: a spell prepared in it is
// forgotten (empty, no icon, the interface marked changed). However the hold
// came about (a possessed body's own hand, a spell's), the hand's spell and
// its item never meet.
void InteractiveSocketHandSpellGivesWay( InteractiveSocket *socket, const entity_t *player, int32_t hand );
// The body the connection drove is no longer its body (a death, a possession
// or its release, a respawn, a load): what the connection kept for that body
// starts again as a new connection's. A placement in progress ends (message
// 16 when the client is connected); both hands lose their spells and icons
// and go back to no main action; the offered actions, the hotbar's selection
// and the open-menu mark (and the menu being built) are cleared; the two
// navigation paths give their handles back to the body that holds them (the
// connection's body while it still has one; without one the body took them
// along) and are emptied; "examined handle", when present, names nothing
// (-1). The interface is marked changed. 0/1.
int32_t InteractiveSocketBodyStartAfresh( InteractiveSocket *socket );
// A game ends and another begins (a new game, a load): besides the body's
// state above, the hotbar's ten slots are empty again and nothing is
// selected, as at the connection's creation. 0/1.
int32_t InteractiveSocketGameStartAfresh( InteractiveSocket *socket );
// InteractiveSocketGameStartAfresh for every socket: the start of a new game
// or of a load. 0/1.
int32_t InteractiveSocketsGameStartAfresh( void );

// The percentage 0 .. 100 a player perceives of an attribute value
// 0 .. 32768 (above is fatal): rounded, but only 0 shows 0 and only 32768
// shows 100.
uint8_t PercentPerceptual( int32_t value );
