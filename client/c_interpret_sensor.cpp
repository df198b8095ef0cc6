/*
 * Applies one server message to the client. ClientInterpretMessage reads the type from the first
 * four bytes, wraps the rest as a byte view, and Dispatch hands it to a handler chosen by that
 * type. Each handler checks the client state and the message's shape before it changes anything. A
 * message it will not apply is refused whole through Refuse or marked malformed through the valid
 * flag; both are logged and reported with one console line, and a nonzero result is kept for
 * failures of the client's own steps. Chunk messages go into the mesh builder's message buffer,
 * entity messages change the shared lists under their mutex, and sound and HUD messages change
 * their lists, while menu and game-state messages move the UI and the client state.
 */
#include "c_interpret_sensor.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "c_audio_session.h"
#include "c_client_configuration.h"
#include "c_client_world.h"
#include "c_console.h"
#include "c_main.h"
#include "c_menu.h"
#include "c_monster_list_entry.h"
#include "c_stable_renderer.h"
#include "c_transactional_hud_element.h"
#include "c_ui_state.h"
#include "cs_control_definition.h"
#include "cs_error.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"
#include "cs_mutex_array.h"
#include "cs_server_hud_message.h"

static const error_module_t error_module[] = { "client\\c_interpret_sensor.cpp" };

// Counts refused messages and messages too short to hold a type; a body found malformed without a
// refusal is logged but not counted.
int32_t client_refused_messages = 0;

namespace {

// One message while it is applied.
struct interpret_t {
    // The whole message with its type, so handlers read fixed fields at offsets from its start:
    // offset 4 is the first byte after the type.
    const uint8_t *payload;
    int32_t size;
    int32_t type;
    MArray view;  // the body, owned by nobody
    // Read position within view, advanced by the deserialisers; a body is complete only when the
    // cursor ends equal to view.nb_elements.
    int32_t cursor;
    // Cleared by a deserialiser or a size check when the body does not parse; the message is then
    // reported as malformed rather than refused.
    bool valid;
    // Text a handler leaves to be shown after the message; ClientInterpretMessage prints it behind
    // the interpret error text, and only when the message was neither refused nor malformed.
    MString error;
    const char *refusal;  // why the message is refused whole, NULL while it is not
};

// Keeps the first reason only, so the log names what stopped the message first. It returns SUCCESS
// because a refusal is reported as a refused message, not as a failure of the interpretation,
// which lets handlers return it directly.
int32_t Refuse( interpret_t *it, const char *why ) {
    if ( it->refusal == nullptr ) {
        it->refusal = why;
    }
    return SUCCESS;
}

// The unsigned field is taken as signed, so an all-ones field reads as -1, which the target index
// below compares against.
int32_t LoadI32( const uint8_t *at ) {
    return (int32_t)MArrayUint8LoadUint32( at );
}

// Cast to signed so that chunk coordinates below zero come back negative.
int16_t LoadI16( const uint8_t *at ) {
    return (int16_t)MArrayUint8LoadLE( at, 2 );
}

// memcpy because the field may sit at any byte offset; the bytes are taken in the machine's own
// order.
float LoadF32( const uint8_t *at ) {
    float value;
    memcpy( &value, at, 4 );
    return value;
}

void StoreF32( uint8_t *at, float value ) {
    memcpy( at, &value, 4 );
}

// Records this place in the error trace and fails the caller with 1; it is used for failures of
// the client's own steps, not for refusals.
#define STEP_FAIL()         \
    do {                    \
        ERROR_PUSH_TRACE(); \
        return 1;           \
    } while ( 0 )

// The player's own position as the frame reads it (the F3 line and its
// movement count, the free camera's start): the volatile record the own
// entity reference designates, while it designates one that is there. Run
// after every message that changes the lists or the reference.
void PublishOwnEntity( void ) {
    const int32_t slot = client_entities.own_slot;
    const int32_t position = client_entities.own_position;
    // Cleared before the checks, so every early return leaves the frame with no position rather
    // than a stale one.
    client.own_entity_valid = 0;
    // Negative values, a slot past the entries or a position past the volatile list all leave
    // nothing published.
    if ( slot < 0 || position < 0 || slot >= client_entities.entries.nb_elements ) {
        return;
    }
    const MArray *list = &MonsterListEntry( slot )->list_volatile;
    if ( position >= list->nb_elements ) {
        return;
    }
    const entity_record_t *record = &MARRAY_AT( list, entity_record_t, position );
    for ( int32_t axis = 0; axis < 3; axis++ ) {
        client.own_entity_position[ axis ] = EntityRecordPosition( record, axis );
    }
    client.own_entity_valid = 1;
}

// --- Menus -------------------------------------------------------------------

// A menu that paused the game closes first (resuming it): a menu that does
// not pause must never leave the game paused by one no longer shown.
int32_t CloseAPausingMenu( void ) {
    if ( client.ui_state.pausing_menu_open && QuitMenuActual() != SUCCESS ) STEP_FAIL();
    return SUCCESS;
}

// A menu's opening command: one for the server, or one of the two client
// commands a server menu may run (ServerMenuClientCommandAllowed). Server
// menus come from spells: any other client command is refused with a
// console line.
int32_t RunOnOpenCommand( const MString *command ) {
    // A definition with no opening command runs nothing.
    if ( MStringIsEmpty( command ) ) {
        return SUCCESS;
    }
    // A refused command is logged and skipped, and the menu is still shown.
    if ( !ServerMenuClientCommandAllowed( MStringText( command ) ) ) {
        if ( ConsoleLog( SERVER_MENU_REFUSAL_TEXT ) != SUCCESS ) STEP_FAIL();
        return SUCCESS;
    }
    if ( DispatchCommand( command, false ) != SUCCESS ) STEP_FAIL();
    return SUCCESS;
}

// Shows a menu that does not pause the game, with the opening command of its
// definition (NULL: none).
int32_t ShowNonPausingMenu( int32_t menu_id, const menu_definition_t *definition ) {
    if ( CloseAPausingMenu() != SUCCESS ) STEP_FAIL();
    if ( OpenMenuById( menu_id ) != SUCCESS ) STEP_FAIL();
    // Cleared after OpenMenuById, whatever that set, because this menu does not pause.
    client.ui_state.pausing_menu_open = 0;
    // A movement held when the menu opens does not carry on while the menu takes the input.
    client.realtime_input.movement_flags = 0;
    if ( definition != nullptr ) {
        if ( MStringCopy( &client.ui_state.menu.on_open_command, &definition->on_open_command ) != SUCCESS ) STEP_FAIL();
        if ( RunOnOpenCommand( &client.ui_state.menu.on_open_command ) != SUCCESS ) STEP_FAIL();
    }
    return SUCCESS;
}

// The body into a definition; a short or malformed one clears the valid flag
// and leaves the definition empty.
int32_t InterpretMenu( interpret_t *it, menu_definition_t *definition ) {
    // Emptied first, so a deserialiser that stops part way cannot leave a mix of the old tree and
    // the new one.
    MenuDefinitionEmpty( definition );
    it->valid = true;
    if ( menu_definition_tDeserialize( definition, &it->view, &it->cursor, &it->valid ) != SUCCESS ) STEP_FAIL();
    // Bytes left over after the definition make the body malformed: the definition must fill the
    // body exactly.
    if ( it->valid && it->cursor != it->view.nb_elements ) {
        it->valid = false;
    }
    if ( !it->valid ) {
        MenuDefinitionEmpty( definition );
    }
    return SUCCESS;
}

int32_t InterpretServerMenu( interpret_t *it ) {
    // The states compare in order, so every state from CLIENT_STATE_CONNECTED onward accepts a
    // server menu.
    if ( client.state < CLIENT_STATE_CONNECTED ) return Refuse( it, "a server menu before the connection" );
    // Read straight into the server slot: a malformed body leaves that slot empty, not as it was
    // before.
    menu_definition_t *definition = &client.ui_state.menu_definitions[ UI_MENU_SLOT_SERVER ];
    if ( InterpretMenu( it, definition ) != SUCCESS ) STEP_FAIL();
    if ( !it->valid ) {
        return SUCCESS;
    }
    if ( MenuDefinitionIsEmpty( definition ) ) {
        // An empty tree closes the server's own menu only. The server answers
        // every "menu_close" with one, also the one the player's Escape sent
        // as it closed the menu here: at a few frames a second that answer
        // comes after the next Escape has opened the pause menu, and closing
        // whatever is shown then shut the pause menu under the player's
        // "$pause" (whose answer the client then undid with a second one).
        // A client menu shown now is the player's, and no menu shown is
        // nothing to close (closing none would also let go of a pause made
        // with the Pause key).
        if ( client.ui_state.menu_id == MENU_ID_SERVER && QuitMenuActual() != SUCCESS ) STEP_FAIL();
        return SUCCESS;
    }
    if ( ShowNonPausingMenu( MENU_ID_SERVER, definition ) != SUCCESS ) STEP_FAIL();
    return SUCCESS;
}

// The heads-up display: kept in its definition slot, its root made to span
// the used area, and copied into the shown HUD menu, which the overlay draws
// while the game runs. The UI mode and the open menu stay as they are.
int32_t InterpretHudMenu( interpret_t *it ) {
    if ( client.state < CLIENT_STATE_CONNECTED ) return Refuse( it, "a heads-up display before the connection" );
    // Read aside: a refused display leaves the one shown as it was.
    menu_definition_t received;
    menu_definition_tInit( &received );
    menu_definition_tCreate( &received );
    int32_t result = InterpretMenu( it, &received );
    bool show = false;
    if ( result == SUCCESS && it->valid ) {
        const char *why = nullptr;
        // The finalising step may still refuse a tree that parsed, and it gives the reason it
        // refuses.
        if ( !MenuDefinitionFinalizeHud( &received, client.screen_ref.width_ref, &why ) ) {
            Refuse( it, why );
        } else {
            // The slot changes only after the tree has parsed and been finalised; the shown HUD is
            // then rebuilt from the slot.
            result = menu_definition_tCopy( &client.ui_state.menu_definitions[ UI_MENU_SLOT_HUD ], &received );
            show = result == SUCCESS;
        }
    }
    // Destroyed on every path before the failure test, so a failed copy does not leak the received
    // tree.
    menu_definition_tDestroy( &received );
    if ( result != SUCCESS ) STEP_FAIL();
    if ( show ) {
        menu_t *hud = &client.ui_state.hud_menu;
        hud->standard_id = -1;
        if ( MenuCopyFromDefinition2( hud, &client.ui_state.menu_definitions[ UI_MENU_SLOT_HUD ] ) != SUCCESS ) STEP_FAIL();
    }
    return SUCCESS;
}

int32_t InterpretClientMenu( interpret_t *it ) {
    // Exactly three fields of four bytes: the type, the menu id and the pause flag.
    if ( it->size != 12 ) return Refuse( it, "a client menu of the wrong size" );
    const int32_t menu_id = LoadI32( it->payload + 4 );
    const int32_t pause = LoadI32( it->payload + 8 );
    // Only ids 1 to 9 are opened; 0 or 10 is refused.
    if ( menu_id < 1 || menu_id > 9 ) return Refuse( it, "a client menu id outside 1 to 9" );
    // The help menu opens once. Once the flag is set it is skipped silently; if the flag cannot be
    // set or saved, the menu is not shown and the error text is reported after the message.
    if ( menu_id == MENU_ID_HELP ) {
        if ( client.configuration_values.tutorial_001_controls_seen ) {
            return SUCCESS;
        }
        if ( ClientConfigurationSetBool( "tutorial_001_controls_seen", true, &it->error ) != SUCCESS ) STEP_FAIL();
        if ( MStringIsEmpty( &it->error ) &&
             ConfigurationSave( &client.configuration, &it->error ) != SUCCESS ) {
            STEP_FAIL();
        }
        if ( !MStringIsEmpty( &it->error ) ) {
            return SUCCESS;
        }
    }
    // A menu that pauses by itself, or one the server pauses, takes the
    // pausing menu's place without closing it first: that close would send
    // a resume, and the world would run until the pause came back, though
    // both menus want it still.
    if ( menu_id != MENU_ID_MAIN && menu_id != MENU_ID_OPTIONS && menu_id != MENU_ID_FEEDBACK &&
         menu_id != MENU_ID_FEEDBACK_SEND && pause == 0 && CloseAPausingMenu() != SUCCESS ) {
        STEP_FAIL();
    }
    if ( OpenMenuById( menu_id ) != SUCCESS ) STEP_FAIL();
    // The server's pause holds while this menu shows (its closing lifts it)
    // and is asked once, whatever the menus did before.
    if ( pause != 0 ) {
        client.ui_state.pause_held = 1;
        if ( UiPauseFollow() != SUCCESS ) STEP_FAIL();
    }
    return SUCCESS;
}

// --- Game states ---------------------------------------------------------------

void ForEachSoundTracker( void ( *apply )( sound_tracker *tracker ) ) {
    // Visits every tracker of every slot, in slot order; a pause suspends all sounds with it and a
    // start resumes them.
    for ( int32_t s = 0; s < client_entities.entries.nb_elements; s++ ) {
        MArray *sounds = &MonsterListEntry( s )->list_sounds;
        for ( int32_t i = 0; i < sounds->nb_elements; i++ ) {
            apply( &MARRAY_AT( sounds, sound_tracker, i ) );
        }
    }
}

void SuspendTracker( sound_tracker *tracker ) {
    AudioSessionSuspendSound( &tracker->buffer_descriptor_id );
}

void ResumeTracker( sound_tracker *tracker ) {
    AudioSessionResumeSound( &tracker->buffer_descriptor_id, tracker->carried_8[ 0 ] );
}

int32_t ClientHandleAcceptConnection( interpret_t *it ) {
    // Only while connecting; an accept that comes after the state has moved on is refused.
    if ( client.state != CLIENT_STATE_CONNECTING ) return Refuse( it, "an accepted connection while not connecting" );
    if ( ConsoleLog( "connected.\n" ) != SUCCESS ) STEP_FAIL();
    client.state = CLIENT_STATE_CONNECTED;
    UiPauseForget();
    if ( OpenMenuById( MENU_ID_MAIN ) != SUCCESS ) STEP_FAIL();
    return SUCCESS;
}

int32_t ClientHandleStop( interpret_t *it ) {
    // A save that follows a death stops a game the client has left already:
    // still the main menu.
    if ( client.state < CLIENT_STATE_CONNECTED ) return Refuse( it, "a stop outside a game" );
    if ( ConsoleLog( "Game stopped.\n" ) != SUCCESS ) STEP_FAIL();
    client.state = CLIENT_STATE_CONNECTED;
    UiPauseForget();
    // Cleared as after a death, so escape control started by the server does not outlive the game.
    client.escape_control = 0;
    if ( OpenMenuById( MENU_ID_MAIN ) != SUCCESS ) STEP_FAIL();
    return SUCCESS;
}

int32_t ClientHandleSuspend( interpret_t *it ) {
    // Only PLAYING becomes PAUSED; a second pause while paused is refused.
    if ( client.state != CLIENT_STATE_PLAYING ) return Refuse( it, "a pause while not playing" );
    client.state = CLIENT_STATE_PAUSED;
    ForEachSoundTracker( SuspendTracker );
    // A pausing menu closed before this answer came: the game runs again.
    if ( UiPauseAnswered( true ) != SUCCESS ) STEP_FAIL();
    return SUCCESS;
}

int32_t ClientHandleStart( interpret_t *it ) {
    // Accepted from READY and from PAUSED only; a start while playing is refused.
    if ( client.state != CLIENT_STATE_PAUSED && client.state != CLIENT_STATE_READY ) {
        return Refuse( it, "a start while neither ready nor paused" );
    }
    client.state = CLIENT_STATE_PLAYING;
    // Cleared so that the next position message sets them again from its own content.
    client_world.own_entity_found = 0;
    client_world.highlight = 0;
    MArrayEmpty( &client_entities.highlighted_primitives );
    ForEachSoundTracker( ResumeTracker );
    // A pausing menu opened before this answer came, or shown while the game
    // loaded: the game pauses for it.
    if ( UiPauseAnswered( false ) != SUCCESS ) STEP_FAIL();
    return SUCCESS;
}

int32_t InterpretTime( interpret_t *it ) {
    // Outside a game, a time message is dropped silently, neither applied nor refused.
    if ( client.state != CLIENT_STATE_PLAYING && client.state != CLIENT_STATE_PAUSED ) {
        return SUCCESS;
    }
    // Twelve bytes: the type, the time of day as a float at 4 and the sleep state at 8; bytes
    // after these are ignored.
    if ( it->size < 12 ) return Refuse( it, "a time message too short" );
    // The overlay's clock reads the world's copy; the day cycle of the 3D
    // pass (sky, ambient colour, saturation) and the scripts' "daytime" read
    // the client's.
    client_world.time_of_day = LoadF32( it->payload + 4 );
    client.daytime = client_world.time_of_day;
    client.sleep_state = LoadI32( it->payload + 8 );
    return SUCCESS;
}

int32_t InterpretServerRemoveInteractiveEntity( interpret_t *it ) {
    // A wrong size marks the body malformed rather than refusing it, so it is logged but not
    // counted.
    if ( it->size != 8 ) {
        it->valid = false;
        return SUCCESS;
    }
    const int32_t reason = LoadI32( it->payload + 4 );
    // A pausing menu still open resumes the game before it ends.
    if ( reason == REMOVE_ON_DEATH && CloseAPausingMenu() != SUCCESS ) STEP_FAIL();
    // The result is kept and tested only after PublishOwnEntity, so the published position is
    // cleared even when clearing the lists fails.
    const int32_t cleared = MonsterListClearAllChunks();
    PublishOwnEntity();
    if ( cleared != SUCCESS ) STEP_FAIL();
    client.sleep_state = SLEEP_STATE_NOT_REPORTED;
    client.state = CLIENT_STATE_CONNECTED;
    // Nothing of the ended life's pause or of its placement carries over:
    // the next life's first Escape opens the pause menu.
    UiPauseForget();
    client.escape_control = 0;
    // HUD notices and chunk messages still waiting in the buffer belong to the ended life and are
    // dropped.
    TransactionalHudClear();
    MessageBufferPurge( &message_buffer );
    // The death menu is shown only for REMOVE_ON_DEATH, after the state has been reset, with no
    // opening command.
    if ( reason == REMOVE_ON_DEATH && ShowNonPausingMenu( MENU_ID_DEATH, nullptr ) != SUCCESS ) STEP_FAIL();
    return SUCCESS;
}

int32_t InterpretServerError( interpret_t *it ) {
    // As with the removal above, a wrong size is malformed, not refused.
    if ( it->size != 8 ) {
        it->valid = false;
        return SUCCESS;
    }
    // The text is built in it->error only to print it, then emptied so that ClientInterpretMessage
    // does not report it a second time.
    if ( MStringPrintf2( true, &it->error, "Server reported error %d.\n", (int)LoadI32( it->payload + 4 ) ) != SUCCESS ||
         ConsoleLog2( MStringText( &it->error ), TIMESTAMP_CURRENT_FRAME ) != SUCCESS ) {
        STEP_FAIL();
    }
    MStringEmpty( &it->error );
    return SUCCESS;
}

// --- Chunks --------------------------------------------------------------------

int32_t BufferChunkMessage( interpret_t *it ) {
    // Whole chunks stream while the client joins and plays; block changes
    // only reach a player who plays.
    if ( it->type == SERVER_MESSAGE_EYE_SENSOR && client.state != CLIENT_STATE_JOINING &&
         client.state != CLIENT_STATE_PLAYING && client.state != CLIENT_STATE_PAUSED ) {
        return Refuse( it, "a chunk outside a join or a game" );
    }
    if ( it->type == SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR && client.state != CLIENT_STATE_PLAYING ) {
        return Refuse( it, "block updates while not playing" );
    }
    if ( it->type == SERVER_MESSAGE_EYE_SENSOR ) {
        // A whole chunk has the fixed EYE_SENSOR_SIZE and names its level at offset 16.
        if ( it->size != EYE_SENSOR_SIZE ) return Refuse( it, "a chunk of the wrong size" );
        const int32_t level = LoadI32( it->payload + 16 );
        if ( level < 0 || level >= CLIENT_WINDOW_LEVELS ) return Refuse( it, "a chunk of no level" );
    } else {
        if ( it->size < 8 ) return Refuse( it, "block updates too short" );
        const int32_t count = LoadI32( it->payload + 4 );
        // With a record size R, three records need exactly 8 + 3R bytes; the product is taken in
        // 64 bits so that a huge count cannot wrap into a size that matches.
        if ( count < 0 || (int64_t)it->size != 8 + (int64_t)count * BLOCK_UPDATE_RECORD_SIZE ) {
            return Refuse( it, "block updates whose count disagrees with their size" );
        }
        // Each record's level at 12 and block index at 16 are checked before any record is
        // buffered, so one bad record refuses the whole set.
        for ( int32_t r = 0; r < count; r++ ) {
            const uint8_t *record = it->payload + 8 + r * BLOCK_UPDATE_RECORD_SIZE;
            const int32_t level = LoadI32( record + 12 );
            const int32_t block = LoadI32( record + 16 );
            if ( level < 0 || level >= CLIENT_WINDOW_LEVELS || block < 0 || block >= CLIENT_CHUNK_BLOCKS ) {
                return Refuse( it, "a block update outside any chunk" );
            }
        }
    }
    bool dropped = false;
    // A full buffer does not fail; it sets dropped, and the chunk message is refused.
    if ( AddMessageToBuffer( &message_buffer, it->payload, it->size, &dropped ) != SUCCESS ) STEP_FAIL();
    if ( dropped ) return Refuse( it, "a chunk message the mesh builder has no room for" );
    return SUCCESS;
}

int32_t ClientHandlePositionReset( interpret_t *it ) {
    // Only while loading; the reset builds the chunk window and moves the client on to joining.
    if ( client.state != CLIENT_STATE_PREJOINING ) return Refuse( it, "a position reset while not loading" );
    if ( it->size != POSITION_RESET_SIZE ) return Refuse( it, "a position reset of the wrong size" );
    // The radius sits at offsets 4, 8 and 12 and the hysteresis at 16, 20 and 24; the centres
    // follow at 28, twelve bytes per level.
    int32_t radius[ 3 ];
    int32_t hysteresis[ 3 ];
    for ( int32_t a = 0; a < 3; a++ ) {
        radius[ a ] = LoadI32( it->payload + 4 + 4 * a );
        hysteresis[ a ] = LoadI32( it->payload + 16 + 4 * a );
    }
    const char *why = nullptr;
    // The sizes are checked before anything changes, so a refused reset leaves the old window and
    // the old state.
    if ( !ClientWorldSizesAcceptable( &client_world, hysteresis, radius, &why ) ) return Refuse( it, why );
    // The buffer is created by the first reset and kept for later ones.
    if ( message_buffer.data == nullptr && MessageBufferCreate( &message_buffer, MESSAGE_BUFFER_SIZE ) != SUCCESS ) {
        STEP_FAIL();
    }
    window_centre_t centre;
    // Every centre is read and range-checked before the mesh builder is made to wait, so a refusal
    // changes nothing.
    for ( int32_t m = 0; m < CLIENT_WINDOW_LEVELS; m++ ) {
        for ( int32_t a = 0; a < 3; a++ ) {
            centre.c[ a ][ m ] = LoadI32( it->payload + 28 + 12 * m + 4 * a );
            // Chunk ids travel in 16 bits: the window finds chunks by the low
            // 16 bits of their coordinates, and the mesh sets place levels
            // by these entries, which must not overflow there.
            if ( centre.c[ a ][ m ] < INT16_MIN || centre.c[ a ][ m ] > INT16_MAX ) {
                return Refuse( it, "a position reset outside the chunk range" );
            }
        }
    }
    // The mesh builder reads its copy of the window unlocked: it rests while
    // the window is made and its centres replaced.
    MeshBuilderWaitIdle();
    MutexLock( MUTEX_CLIENT_CHUNK_WINDOW );
    client_world.receiver_centre = centre;
    client_world.worker_centre = centre;
    MutexUnlock( MUTEX_CLIENT_CHUNK_WINDOW );
    if ( ClientWorldChunksCreate( &client_world, hysteresis, radius ) != SUCCESS ) STEP_FAIL();
    // As after a death, the result is tested only after the own position has been cleared.
    const int32_t cleared = MonsterListClearAllChunks();
    PublishOwnEntity();
    if ( cleared != SUCCESS ) STEP_FAIL();
    // The bounds change under the window mutex, like the centres above.
    MutexLock( MUTEX_CLIENT_CHUNK_WINDOW );
    ClientWorldBoundsUpdate( &client_world );
    MutexUnlock( MUTEX_CLIENT_CHUNK_WINDOW );
    // Chunks still waiting belong to the game before: stored through the new
    // centres they would land in the wrong slots and count towards this join.
    MessageBufferPurge( &message_buffer );
    if ( MessageBufferJoinReset( &message_buffer, client_world.slot_count ) != SUCCESS ) STEP_FAIL();
    // A four-byte join request that holds only the client message type, sent now or queued.
    uint8_t join[ 4 ];
    MArrayUint8StoreLE( join, (uint32_t)CLIENT_MESSAGE_JOIN, 4 );
    if ( ClientSendOrQueue( join, 4 ) != SUCCESS ) STEP_FAIL();
    // JOINING is set only after the request is sent or queued; a failure there leaves the client
    // loading.
    client.state = CLIENT_STATE_JOINING;
    if ( ConsoleLog( "loaded.\n" ) != SUCCESS || ConsoleLog( "Joining... " ) != SUCCESS ) STEP_FAIL();
    return SUCCESS;
}

// --- Entities ------------------------------------------------------------------

#define PE_SELF_IDX 12
// Byte offsets into the position message, counted from its type: the eye offset as three floats,
// the target's chunk id as four 16-bit values with its index after it, and the highlight with its
// chunk.
#define PE_EYE 16
#define PE_TARGET_CHUNK 28
#define PE_TARGET_INDEX 36
#define PE_TARGET_STABLE 40
#define PE_HIGHLIGHT 48
#define PE_HIGHLIGHT_CHUNK 52
#define PE_TEMPERATURE 64
#define PE_ENERGY_16 68
#define PE_ENERGY 72
// The fixed header's length; the six arrays begin after it, at view cursor 72, because the view
// skips the four type bytes.
#define PE_HEADER 76

// What a position message removes and shows, read aside before anything is applied.
struct entity_arrays_t {
    MArray removed_volatile;
    MArray removed_stable;
    MArray removed_chunks;
    MArray visible;
};

// Steps 5 to 13, under mutex 11.
int32_t ApplyEntities( interpret_t *it, const entity_arrays_t *arrays, int32_t self_idx ) {
    // Reset here and set by any removed chunk that the worker also holds; it decides whether the
    // refresh at the end is sent.
    client_world.entities_changed = 0;
    int32_t disagreements = 0;
    // Disagreements from the removals and from the additions add up in one count, and any at all
    // refuses the message, though only after it has been applied in full.
    MonsterListRemoveMonster( &arrays->removed_volatile, false, &disagreements );
    MonsterListRemoveMonster( &arrays->removed_stable, true, &disagreements );
    for ( int32_t c = 0; c < arrays->removed_chunks.nb_elements; c++ ) {
        // Eight bytes per chunk id: x, y, z and level, 16 bits each.
        const uint8_t *ucid = (const uint8_t *)arrays->removed_chunks.elements + 8 * c;
        const int16_t x = LoadI16( ucid ), y = LoadI16( ucid + 2 ), z = LoadI16( ucid + 4 ), m = LoadI16( ucid + 6 );
        const int32_t slot = ClientWorldReceiverSlot( &client_world, x, y, z, m );
        // A chunk no longer in the receiver's window has nothing to clear.
        if ( slot < 0 ) {
            continue;
        }
        if ( MonsterListClearChunkVolatileStableAndSounds( slot ) != SUCCESS ) STEP_FAIL();
        // The worker's slot can differ from the receiver's or be missing; only a chunk the worker
        // holds is marked for the mesh builder.
        const int32_t worker_slot = ClientWorldWorkerSlot( &client_world, x, y, z, m );
        if ( worker_slot >= 0 ) {
            ClientWorldStatusOr( &client_world, worker_slot, CHUNK_STATUS_STABLE_ENTITIES_CHANGED );
            client_world.entities_changed = 1;
        }
    }
    // The window shifts to the own entity's chunk before the visible records are placed, so the
    // records are looked up in the shifted window.
    if ( self_idx >= 0 ) {
        const entity_record_t *self = &MARRAY_AT( &arrays->visible, entity_record_t, self_idx );
        ClientWorldShiftWindow( &client_world, EntityRecordChunk( self, 0 ), EntityRecordChunk( self, 1 ),
                                EntityRecordChunk( self, 2 ), true );
    }
    for ( int32_t i = 0; i < arrays->visible.nb_elements; i++ ) {
        const entity_record_t *record = &MARRAY_AT( &arrays->visible, entity_record_t, i );
        const int32_t slot = ClientWorldReceiverSlot( &client_world, EntityRecordChunk( record, 0 ),
                                                      EntityRecordChunk( record, 1 ), EntityRecordChunk( record, 2 ),
                                                      EntityRecordChunk( record, 3 ) );
        // A record outside the window is dropped; for the own entity this refuses the message,
        // while the rest is still applied.
        if ( slot < 0 ) {
            if ( i == self_idx ) {
                Refuse( it, "the player's own entity outside the window" );
            }
            continue;
        }
        bool disagrees = false;
        if ( MonsterListAddOrUpdateMonster( slot, record, i == self_idx, &disagrees ) != SUCCESS ) STEP_FAIL();
        if ( disagrees ) {
            disagreements++;
        }
    }
    if ( disagreements > 0 ) {
        Refuse( it, "entities whose list disagrees with the one holding them" );
    }
    // Set here but not cleared here; ClientHandleStart clears it.
    if ( client_entities.own_slot >= 0 && client_entities.own_position >= 0 ) {
        client_world.own_entity_found = 1;
    }
    client_world.highlight = LoadI32( it->payload + PE_HIGHLIGHT );
    MArray *primitives = &client_entities.highlighted_primitives;
    if ( primitives->nb_elements > 0 ) {
        int32_t base[ 3 ];
        for ( int32_t a = 0; a < 3; a++ ) {
            // Points arrive relative to the highlighted chunk. Chunk 2 with visible_terrain 10 on
            // an axis adds (2 + 10) * 16 = 192 to that coordinate.
            base[ a ] = ( LoadI32( it->payload + PE_HIGHLIGHT_CHUNK + 4 * a ) + client_world.visible_terrain[ a ] ) * 16;
        }
        for ( int32_t p = 0; p < primitives->nb_elements; p++ ) {
            uint8_t *primitive = (uint8_t *)primitives->elements + (size_t)p * HIGHLIGHT_PRIMITIVE_SIZE;
            // A nonzero first byte marks four points, otherwise three; each point is three floats,
            // and the first starts at byte 4.
            const int32_t points = primitive[ 0 ] ? 4 : 3;
            for ( int32_t q = 0; q < points; q++ ) {
                for ( int32_t a = 0; a < 3; a++ ) {
                    uint8_t *at = primitive + 4 + 12 * q + 4 * a;
                    StoreF32( at, LoadF32( at ) + (float)base[ a ] );
                }
            }
        }
    }
    // Cleared first and set only when a record with the index is found, so a target missing from
    // this message is not kept.
    client_entities.target_slot = -1;
    client_entities.target_position = -1;
    const int32_t target_index = LoadI32( it->payload + PE_TARGET_INDEX );
    if ( target_index != -1 ) {
        const uint8_t *ucid = it->payload + PE_TARGET_CHUNK;
        const int32_t slot =
            ClientWorldReceiverSlot( &client_world, LoadI16( ucid ), LoadI16( ucid + 2 ), LoadI16( ucid + 4 ), LoadI16( ucid + 6 ) );
        if ( slot >= 0 ) {
            const monster_list_entry_t *entry = MonsterListEntry( slot );
            // A nonzero byte at PE_TARGET_STABLE searches the stable list instead of the volatile
            // one.
            const MArray *list = it->payload[ PE_TARGET_STABLE ] ? &entry->list_stable : &entry->list_volatile;
            // Linear search by entity index; the first match wins.
            for ( int32_t i = 0; i < list->nb_elements; i++ ) {
                if ( EntityRecordIndex( &MARRAY_AT( list, entity_record_t, i ) ) == target_index ) {
                    client_entities.target_slot = slot;
                    client_entities.target_position = i;
                    break;
                }
            }
        }
    }
    if ( client_world.entities_changed ) {
        uint8_t refresh[ 4 ];
        MArrayUint8StoreLE( refresh, (uint32_t)MESH_MESSAGE_REFRESH, 4 );
        bool dropped = false;
        // Never waits: the mesh builder may be waiting for the lists. A
        // dropped refresh leaves the marks set for the next one.
        if ( AddMessageToBuffer( &message_buffer, refresh, 4, &dropped ) != SUCCESS ) STEP_FAIL();
    }
    return SUCCESS;
}

int32_t InterpretPositionAndEntitiesSensor( interpret_t *it ) {
    // Outside PLAYING, the message is dropped silently.
    if ( client.state != CLIENT_STATE_PLAYING ) {
        return SUCCESS;
    }
    if ( it->size < PE_HEADER ) return Refuse( it, "a position message shorter than its header" );
    if ( !ClientWorldExists( &client_world ) ) return Refuse( it, "a position message without a window" );
    entity_arrays_t arrays;
    MArrayCreate( &arrays.removed_volatile, EID_SIZE, nullptr );
    MArrayCreate( &arrays.removed_stable, EID_SIZE, nullptr );
    MArrayCreate( &arrays.removed_chunks, 8, nullptr );
    MArrayCreate( &arrays.visible, ENTITY_RECORD_SIZE, nullptr );
    // Read aside first: a malformed message changes nothing.
    MArray highlighted;
    MArray virtual_entities;
    MArrayCreate( &highlighted, HIGHLIGHT_PRIMITIVE_SIZE, nullptr );
    MArrayCreate( &virtual_entities, VIRTUAL_ENTITY_SIZE, nullptr );
    // The order in which the arrays follow the header in the body.
    MArray *order[ 6 ] = { &highlighted, &virtual_entities, &arrays.removed_volatile, &arrays.removed_stable,
                           &arrays.removed_chunks, &arrays.visible };
    int32_t result = SUCCESS;
    it->cursor = PE_HEADER - 4;
    for ( MArray *array : order ) {
        if ( result != SUCCESS || !it->valid ) {
            break;
        }
        const int32_t element_size = array->element_size;
        result = MArrayDeserialize( array, &it->view, &it->cursor, &it->valid );
        // An array that comes back with another element size is malformed: the record access below
        // depends on the sizes created here.
        if ( array->element_size != element_size ) {
            it->valid = false;
        }
    }
    // Read whatever the body held (the header fits, since the size was checked) and used only
    // after the checks pass.
    const int32_t self_idx = LoadI32( it->payload + PE_SELF_IDX );
    // -1 means no own entity among the visible records; any other value must index one of them.
    if ( result == SUCCESS && it->valid && ( self_idx < -1 || self_idx >= arrays.visible.nb_elements ) ) {
        Refuse( it, "the player's own entity is not among the visible ones" );
    } else if ( result == SUCCESS && it->valid && self_idx >= 0 &&
                EntityRecordChunk( &MARRAY_AT( &arrays.visible, entity_record_t, self_idx ), 3 ) != 0 ) {
        // The window centres on a chunk of level 0.
        Refuse( it, "the player's own entity in a chunk of another level" );
    }
    // Only a message that passed every check is applied. The swaps hand the new arrays to
    // client_entities and the old ones back to the locals, which are destroyed below.
    if ( result == SUCCESS && it->valid && it->refusal == nullptr ) {
        MArray swap = client_entities.highlighted_primitives;
        client_entities.highlighted_primitives = highlighted;
        highlighted = swap;
        swap = client_entities.virtual_entities;
        client_entities.virtual_entities = virtual_entities;
        virtual_entities = swap;
        for ( int32_t a = 0; a < 3; a++ ) {
            client_entities.eye_offset[ a ] = LoadF32( it->payload + PE_EYE + 4 * a );
        }
        MutexLock( MUTEX_CLIENT_ENTITY_LISTS );
        result = ApplyEntities( it, &arrays, self_idx );
        MutexUnlock( MUTEX_CLIENT_ENTITY_LISTS );
        // Also after a failure: what was applied stays applied.
        PublishOwnEntity();
        // Temperature and energy are taken only when applying the entities succeeded.
        if ( result == SUCCESS ) {
            client_world.temperature = LoadF32( it->payload + PE_TEMPERATURE );
            client_entities.energy_16[ 0 ] = (uint16_t)MArrayUint8LoadLE( it->payload + PE_ENERGY_16, 2 );
            client_entities.energy_16[ 1 ] = (uint16_t)MArrayUint8LoadLE( it->payload + PE_ENERGY_16 + 2, 2 );
            client_entities.energy = LoadI32( it->payload + PE_ENERGY );
            // What the energy bars show.
            client.energy_values[ HUD_ENERGY_STAMINA ] = client_entities.energy_16[ 0 ];
            client.energy_values[ HUD_ENERGY_SPIRIT ] = client_entities.energy_16[ 1 ];
            client.energy_value_2 = (uint32_t)client_entities.energy;
        }
    }
    MArrayDestroy( &highlighted );
    MArrayDestroy( &virtual_entities );
    MArrayDestroy( &arrays.removed_volatile );
    MArrayDestroy( &arrays.removed_stable );
    MArrayDestroy( &arrays.removed_chunks );
    MArrayDestroy( &arrays.visible );
    if ( result != SUCCESS ) STEP_FAIL();
    return SUCCESS;
}

// --- Sounds --------------------------------------------------------------------

#define SOUND_NEW 0
#define SOUND_UPDATE 1
#define SOUND_MOVE 2
#define SOUND_REMOVE 3
#define SOUND_NEW_TOO 4
// A chunk header: four 16-bit coordinates and a 32-bit count of notifications.
#define SOUND_CHUNK_HEADER_SIZE 12

// Bytes of each notification kind, counting the kind field itself; -1 marks a kind the parser does
// not know.
int32_t SoundNotificationSize( int32_t kind ) {
    switch ( kind ) {
        case SOUND_NEW:
        case SOUND_NEW_TOO: return 48;
        case SOUND_UPDATE: return 20;
        case SOUND_MOVE: return 36;
        case SOUND_REMOVE: return 8;
        default: return -1;
    }
}

// A moved sound's buffer waiting for its tracker in the destination slot, found there by the
// tracking id the move gives.
struct sound_attach_t {
    int32_t slot;
    int32_t tracking_id;
    int32_t buffer_descriptor_id;
};

// The destination chunk of a move: this chunk plus the offset, on 16 bits.
void MoveDestination( const int16_t chunk[ 4 ], const uint8_t *notification, int16_t out[ 4 ] ) {
    for ( int32_t a = 0; a < 3; a++ ) {
        out[ a ] = (int16_t)( chunk[ a ] + (int16_t)LoadI32( notification + 8 + 4 * a ) );
    }
    out[ 3 ] = chunk[ 3 ];
}

// The floats start 4 bytes into the given block; each axis adds (chunk + visible_terrain) * 16, as
// the highlight points do.
void SoundPosition( const int16_t chunk[ 4 ], const uint8_t *updateable, float position[ 3 ] ) {
    for ( int32_t a = 0; a < 3; a++ ) {
        position[ a ] = LoadF32( updateable + 4 + 4 * a ) + (float)( ( chunk[ a ] + client_world.visible_terrain[ a ] ) * 16 );
    }
}

// The whole message against the lists as they are: every read inside the
// message, every kind known, every chunk in the window and every tracking id
// in step with the list it names (a tracker's id is its index, so a list is
// followed by its length alone).
const char *CheckSoundMessage( const uint8_t *payload, int32_t size ) {
    if ( size < 8 ) return "a sound message shorter than its header";
    const int32_t chunks = LoadI32( payload + 4 );
    if ( chunks < 0 ) return "a sound message with a negative chunk count";
    // Lengths are followed per slot, starting from the list's present length and changed as new,
    // removed and moved notifications would change it, so the check follows the message in order
    // without touching the lists.
    std::unordered_map<int32_t, int32_t> lengths;
    auto length_of = [ &lengths ]( int32_t slot ) -> int32_t & {
        auto found = lengths.find( slot );
        if ( found == lengths.end() ) {
            found = lengths.emplace( slot, MonsterListEntry( slot )->list_sounds.nb_elements ).first;
        }
        return found->second;
    };
    // A 64-bit offset, so adding a size cannot wrap before the sum is compared with the message
    // size.
    int64_t at = 8;
    for ( int32_t c = 0; c < chunks; c++ ) {
        if ( at + SOUND_CHUNK_HEADER_SIZE > size ) return "a sound message cut in a chunk header";
        int16_t chunk[ 4 ];
        for ( int32_t i = 0; i < 4; i++ ) {
            chunk[ i ] = LoadI16( payload + at + 2 * i );
        }
        const int32_t count = LoadI32( payload + at + 8 );
        at += SOUND_CHUNK_HEADER_SIZE;
        if ( count < 0 ) return "a sound chunk with a negative count";
        const int32_t slot = ClientWorldReceiverSlot( &client_world, chunk[ 0 ], chunk[ 1 ], chunk[ 2 ], chunk[ 3 ] );
        if ( slot < 0 ) return "sounds of a chunk outside the window";
        for ( int32_t n = 0; n < count; n++ ) {
            if ( at + 4 > size ) return "a sound message cut in a notification";
            const int32_t kind = LoadI32( payload + at );
            const int32_t notification_size = SoundNotificationSize( kind );
            if ( notification_size < 0 ) return "a sound notification of no known kind";
            if ( at + notification_size > size ) return "a sound message cut in a notification";
            const uint8_t *notification = payload + at;
            at += notification_size;
            int32_t &length = length_of( slot );
            if ( kind == SOUND_NEW || kind == SOUND_NEW_TOO ) {
                // A new tracker's id must equal the length at that point: with three trackers, the
                // next new one must carry 3, and the length becomes 4.
                if ( LoadI32( notification + 32 ) != length ) return "a new sound out of step with its list";
                length++;
            } else if ( kind == SOUND_UPDATE ) {
                const int32_t id = LoadI32( notification + 4 );
                if ( id < 0 || id >= length ) return "an update of a sound the list does not hold";
            } else if ( kind == SOUND_REMOVE ) {
                const int32_t id = LoadI32( notification + 4 );
                if ( id < 0 || id >= length ) return "a removal of a sound the list does not hold";
                length--;
            } else {
                const int32_t id = LoadI32( notification + 4 );
                if ( id < 0 || id >= length ) return "a move of a sound the list does not hold";
                int16_t destination[ 4 ];
                MoveDestination( chunk, notification, destination );
                const int32_t new_slot = ClientWorldReceiverSlot( &client_world, destination[ 0 ], destination[ 1 ],
                                                                  destination[ 2 ], destination[ 3 ] );
                if ( new_slot < 0 ) return "a sound moved out of the window";
                if ( new_slot == slot ) {
                    // A destination with another chunk id that maps to this same slot is refused.
                    if ( memcmp( destination, chunk, sizeof( chunk ) ) != 0 ) return "a sound moved onto its own slot";
                    const int32_t new_id = LoadI32( notification + 20 );
                    if ( new_id < 0 || new_id >= length ) return "a move in place of a sound the list does not hold";
                } else {
                    length--;
                }
            }
        }
    }
    // Trailing bytes refuse the message: the notifications must fill it exactly.
    if ( at != size ) return "a sound message longer than its notifications";
    return nullptr;
}

int32_t InterpretSoundSensor( interpret_t *it ) {
    if ( client.state != CLIENT_STATE_PLAYING ) {
        return SUCCESS;
    }
    if ( !ClientWorldExists( &client_world ) ) return Refuse( it, "a sound message without a window" );
    // Checked whole first. The walk below then trusts every offset, kind and id, so it must step
    // through the message exactly as CheckSoundMessage does.
    const char *why = CheckSoundMessage( it->payload, it->size );
    if ( why != nullptr ) return Refuse( it, why );
    std::vector<sound_attach_t> attachments;
    const uint8_t *payload = it->payload;
    const int32_t chunks = LoadI32( payload + 4 );
    int32_t at = 8;
    for ( int32_t c = 0; c < chunks; c++ ) {
        int16_t chunk[ 4 ];
        for ( int32_t i = 0; i < 4; i++ ) {
            chunk[ i ] = LoadI16( payload + at + 2 * i );
        }
        const int32_t count = LoadI32( payload + at + 8 );
        at += SOUND_CHUNK_HEADER_SIZE;
        const int32_t slot = ClientWorldReceiverSlot( &client_world, chunk[ 0 ], chunk[ 1 ], chunk[ 2 ], chunk[ 3 ] );
        // The slot is in the window, since the check found it.
        MArray *sounds = &MonsterListEntry( slot )->list_sounds;
        for ( int32_t n = 0; n < count; n++ ) {
            const uint8_t *notification = payload + at;
            const int32_t kind = LoadI32( notification );
            at += SoundNotificationSize( kind );
            if ( kind == SOUND_NEW || kind == SOUND_NEW_TOO ) {
                sound_tracker tracker;
                // The two carried blocks are kept as they come. The position block starts at the
                // tracking id at 32, so its floats lie at 36 to 48.
                memcpy( tracker.carried_16, notification + 8, 16 );
                memcpy( tracker.carried_8, notification + 24, 8 );
                tracker.tracking_id = LoadI32( notification + 32 );
                SoundPosition( chunk, notification + 32, tracker.position );
                // A new tracker has no buffer yet and starts at offset 0.
                tracker.buffer_descriptor_id = BUFFER_DESCRIPTOR_ID_NOT_STARTED;
                tracker.start_offset = 0;
                if ( MArrayAppend( sounds, &tracker ) != SUCCESS ) STEP_FAIL();
            } else if ( kind == SOUND_UPDATE ) {
                sound_tracker *tracker = &MARRAY_AT( sounds, sound_tracker, MonsterListFindSound( sounds, LoadI32( notification + 4 ) ) );
                SoundPosition( chunk, notification + 4, tracker->position );
            } else if ( kind == SOUND_REMOVE ) {
                const int32_t i = MonsterListFindSound( sounds, LoadI32( notification + 4 ) );
                sound_tracker *tracker = &MARRAY_AT( sounds, sound_tracker, i );
                if ( AudioSessionStopSound( &tracker->buffer_descriptor_id, nullptr, nullptr ) != SUCCESS ) STEP_FAIL();
                MonsterListDetachSound( sounds, i );
            } else {
                int16_t destination[ 4 ];
                MoveDestination( chunk, notification, destination );
                const int32_t new_slot = ClientWorldReceiverSlot( &client_world, destination[ 0 ], destination[ 1 ],
                                                                  destination[ 2 ], destination[ 3 ] );
                // Within one slot the tracker keeps its buffer, and only its position changes,
                // from the floats after offset 20.
                if ( new_slot == slot ) {
                    sound_tracker *tracker =
                        &MARRAY_AT( sounds, sound_tracker, MonsterListFindSound( sounds, LoadI32( notification + 20 ) ) );
                    SoundPosition( chunk, notification + 20, tracker->position );
                    continue;
                }
                // Across slots the source tracker is detached now and its buffer is remembered,
                // since the destination tracker may appear later in the message.
                const int32_t i = MonsterListFindSound( sounds, LoadI32( notification + 4 ) );
                attachments.push_back(
                    { new_slot, LoadI32( notification + 20 ), MARRAY_AT( sounds, sound_tracker, i ).buffer_descriptor_id } );
                MonsterListDetachSound( sounds, i );
            }
        }
    }
    // The moved sources' buffers go to their trackers in the new chunks,
    // whichever came first in the message. A buffer left without one stops.
    for ( sound_attach_t &attachment : attachments ) {
        MArray *sounds = &MonsterListEntry( attachment.slot )->list_sounds;
        const int32_t i = MonsterListFindSound( sounds, attachment.tracking_id );
        if ( i >= 0 ) {
            MARRAY_AT( sounds, sound_tracker, i ).buffer_descriptor_id = attachment.buffer_descriptor_id;
        } else if ( AudioSessionStopSound( &attachment.buffer_descriptor_id, nullptr, nullptr ) != SUCCESS ) {
            STEP_FAIL();
        }
    }
    return SUCCESS;
}

// --- Heads-up display ------------------------------------------------------------

#define HUD_TYPE_CONSOLE 0
#define HUD_TYPE_CONSOLE_SHOWN 1
#define HUD_TYPE_NOTIFICATION 2
#define HUD_TYPE_MAJOR_ALERT 3
#define HUD_TYPE_STATUS 4
#define HUD_TYPE_REMOVE 5
// Types 0 to 6. ClientHandleServerHudMessage refuses any other before applying one, so the default
// case below sees only HUD_TYPE_CLEAR.
#define HUD_TYPE_CLEAR 6

// An id of 0 always makes a new element; another id updates the element holding it in the anchor's
// container, or appends one.
int32_t HudAddOrUpdate( const server_hud_message_t *message, int32_t death ) {
    MArray *container = HudContainerByAnchor( message->anchor );
    int32_t i = message->id != 0 ? HudContainerFind( container, message->id ) : -1;
    if ( i < 0 && TransactionalHudAppend( container, message->anchor, &i ) != SUCCESS ) STEP_FAIL();
    transactional_hud_element_t *element = &MARRAY_AT( container, transactional_hud_element_t, i );
    // Every field is overwritten, so an update also restarts the element's lifetime.
    element->id = message->id;
    element->target_death_timestamp = death;
    element->icon_resource = message->icon_resource;
    // Each notice also goes to the console with a line break, after the kind prefix that
    // ApplyHudMessage wrote.
    if ( MStringCopy( &element->text, &message->text ) != SUCCESS ||
         ConsoleLog2( MStringText( &message->text ), TIMESTAMP_CONSOLE_ONLY ) != SUCCESS ||
         ConsoleLog2( "\n", TIMESTAMP_CONSOLE_ONLY ) != SUCCESS ) {
        STEP_FAIL();
    }
    return SUCCESS;
}

int32_t ClientRemoveHudMessage( MArray *container, int32_t id ) {
    const int32_t i = HudContainerFind( container, id );
    // A missing id is shown as a console line and skipped, not refused.
    if ( i < 0 ) {
        char line[ 64 ];
        snprintf( line, sizeof( line ), "$$$ Could not find HUD element #%d.\n", (int)id );
        if ( ConsoleLog2( line, TIMESTAMP_CURRENT_FRAME ) != SUCCESS ) STEP_FAIL();
        return SUCCESS;
    }
    MArrayRemoveRange( container, i, i );
    return SUCCESS;
}

int32_t ApplyHudMessage( const server_hud_message_t *message ) {
    switch ( message->type ) {
        case HUD_TYPE_CONSOLE:
            if ( ConsoleLog2( MStringText( &message->text ), TIMESTAMP_CONSOLE_ONLY ) != SUCCESS ) STEP_FAIL();
            break;
        case HUD_TYPE_CONSOLE_SHOWN:
            if ( ConsoleLog2( MStringText( &message->text ), TIMESTAMP_CURRENT_FRAME ) != SUCCESS ) STEP_FAIL();
            break;
        case HUD_TYPE_NOTIFICATION:
            if ( ConsoleLog2( "Notification: ", TIMESTAMP_CONSOLE_ONLY ) != SUCCESS ||
                 HudAddOrUpdate( message, HudDeathFrame( HUD_LIFETIME_NOTIFICATION ) ) != SUCCESS ) {
                STEP_FAIL();
            }
            break;
        case HUD_TYPE_MAJOR_ALERT:
            if ( ConsoleLog2( "Major alert: ", TIMESTAMP_CONSOLE_ONLY ) != SUCCESS ||
                 HudAddOrUpdate( message, HudDeathFrame( HUD_LIFETIME_MAJOR_ALERT ) ) != SUCCESS ) {
                STEP_FAIL();
            }
            break;
        case HUD_TYPE_STATUS:
            if ( ConsoleLog2( "Status info: ", TIMESTAMP_CONSOLE_ONLY ) != SUCCESS ||
                 HudAddOrUpdate( message, HUD_DEATH_NEVER ) != SUCCESS ) {
                STEP_FAIL();
            }
            break;
        case HUD_TYPE_REMOVE:
            if ( ClientRemoveHudMessage( HudContainerByAnchor( message->anchor ), message->id ) != SUCCESS ) STEP_FAIL();
            break;
        default: TransactionalHudClear(); break;
    }
    // -1 means no sound. The sound plays for every type, a clear or a removal included.
    if ( message->sound_resource != -1 ) {
        int32_t id = BUFFER_DESCRIPTOR_ID_NOT_STARTED;
        bool ok = false;
        if ( AudioSessionPlaySound( message->sound_resource, false, 0, 0, 0, &id, false, &ok ) != SUCCESS ) STEP_FAIL();
        // A sound the server names and this client cannot play is skipped.
        if ( !ok && AudioSessionHasWindowContext() ) {
            AudioSessionReportUnplayable( message->sound_resource );
        }
    }
    // Only the three effects there are: another number is ignored.
    if ( message->type != HUD_TYPE_CLEAR && message->short_sfx >= SHORT_SFX_HURT &&
         message->short_sfx <= SHORT_SFX_WAKE ) {
        ui_state_t *ui = &client.ui_state;
        // A cancel of 0 starts the effect, restarting it if it already plays; a cancel affects
        // only the effect with the same number.
        if ( message->short_sfx_cancel == 0 ) {
            ui->short_sfx_type = message->short_sfx;
            ui->short_sfx_ending = 0;
            ui->short_sfx_restart = 1;
        } else if ( ui->short_sfx_type == message->short_sfx ) {
            // Cancelled before it was ever drawn: nothing to play backward.
            if ( ui->short_sfx_restart ) {
                ui->short_sfx_type = 0;
            } else {
                // An effect already drawn gets its ending, restarted from its beginning.
                ui->short_sfx_ending = 1;
                ui->short_sfx_restart = 1;
            }
        }
    }
    return SUCCESS;
}

int32_t ClientHandleServerHudMessage( interpret_t *it ) {
    MArray messages;
    MArrayCreate( &messages, (int32_t)sizeof( server_hud_message_t ), &server_hud_message_t_class_methods );
    int32_t result = MArrayDeserialize( &messages, &it->view, &it->cursor, &it->valid );
    // The array must fill the body exactly; bytes left over make it malformed.
    if ( result == SUCCESS && it->valid && it->cursor != it->view.nb_elements ) {
        it->valid = false;
    }
    if ( result == SUCCESS && it->valid ) {
        // Checked whole before any of it shows.
        for ( int32_t i = 0; i < messages.nb_elements && it->refusal == nullptr; i++ ) {
            const server_hud_message_t *message = &MARRAY_AT( &messages, server_hud_message_t, i );
            if ( message->type < HUD_TYPE_CONSOLE || message->type > HUD_TYPE_CLEAR ) {
                Refuse( it, "a heads-up-display message of no known type" );
            } else if ( message->type >= HUD_TYPE_NOTIFICATION && message->type <= HUD_TYPE_REMOVE &&
                        HudContainerByAnchor( message->anchor ) == nullptr ) {
                Refuse( it, "a heads-up-display notice for no anchor" );
            }
        }
        // Applied in order; a failure stops the rest, and the messages before it stay applied.
        for ( int32_t i = 0; i < messages.nb_elements && it->refusal == nullptr && result == SUCCESS; i++ ) {
            result = ApplyHudMessage( &MARRAY_AT( &messages, server_hud_message_t, i ) );
        }
    }
    MArrayDestroy( &messages );
    if ( result != SUCCESS ) STEP_FAIL();
    return SUCCESS;
}

// --- Dispatch --------------------------------------------------------------------

int32_t Dispatch( interpret_t *it ) {
    switch ( it->type ) {
        case SERVER_MESSAGE_EYE_SENSOR:
        case SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR: return BufferChunkMessage( it );
        case SERVER_MESSAGE_POSITION_AND_ENTITIES_SENSOR: return InterpretPositionAndEntitiesSensor( it );
        case SERVER_MESSAGE_SOUND_SENSOR: return InterpretSoundSensor( it );
        case SERVER_MESSAGE_SERVER_MENU: return InterpretServerMenu( it );
        case SERVER_MESSAGE_TIME_SENSOR: return InterpretTime( it );
        case SERVER_MESSAGE_UI_DATA: return InterpretHudMenu( it );
        case SERVER_MESSAGE_HUD_MESSAGES: return ClientHandleServerHudMessage( it );
        case SERVER_MESSAGE_ACCEPT_CONNECTION: return ClientHandleAcceptConnection( it );
        case SERVER_MESSAGE_POSITION_RESET: return ClientHandlePositionReset( it );
        case SERVER_MESSAGE_STOP: return ClientHandleStop( it );
        case SERVER_MESSAGE_PAUSE: return ClientHandleSuspend( it );
        case SERVER_MESSAGE_START: return ClientHandleStart( it );
        // The two escape-control messages take no body check, so any size is accepted.
        case SERVER_MESSAGE_ESCAPE_CONTROL_START: client.escape_control = 1; return SUCCESS;
        case SERVER_MESSAGE_ESCAPE_CONTROL_END: client.escape_control = 0; return SUCCESS;
        case SERVER_MESSAGE_CLIENT_MENU: return InterpretClientMenu( it );
        case SERVER_MESSAGE_REMOVE_INTERACTIVE_ENTITY: return InterpretServerRemoveInteractiveEntity( it );
        case SERVER_MESSAGE_ERROR: return InterpretServerError( it );
        // A type the client does not know is refused.
        default: return Refuse( it, "a message of no type the client knows" );
    }
}

}  // namespace

// Returns 1 only when the client's own steps fail (the console, the log, allocations); refused and
// malformed messages return 0.
int32_t ClientInterpretMessage( const uint8_t *payload, int32_t size ) {
    // Fewer than four bytes cannot hold a type: the message is counted, logged and reported
    // without dispatch.
    if ( size < 4 ) {
        if ( client.log_file != nullptr ) {
            LogPrintf( client.log_file, "Refused a server message of %d bytes: too short for its type.\n", (int)size );
        }
        client_refused_messages++;
        if ( ConsoleLog2( SERVER_MESSAGE_INTERPRET_ERROR_TEXT "\n", TIMESTAMP_CURRENT_FRAME ) != SUCCESS ) STEP_FAIL();
        return SUCCESS;
    }
    interpret_t it;
    it.payload = payload;
    it.size = size;
    it.type = LoadI32( payload );
    MArrayInit( &it.view );
    // The view points into payload without owning it, and it is reset with MArrayInit after
    // dispatch so that it no longer refers to the message.
    it.view.elements = (void *)( payload + 4 );
    it.view.nb_elements = size - 4;
    it.view.nb_elements_max = size - 4;
    it.view.element_size = 1;
    it.cursor = 0;
    it.valid = true;
    MStringInit( &it.error );
    it.refusal = nullptr;
    // Saved before dispatch, because handlers change the state; the log names the state the
    // message arrived in.
    const int32_t state = client.state;
    int32_t result = Dispatch( &it );
    MArrayInit( &it.view );
    // A refusal is counted and a malformed body is not, but both show the same console line.
    if ( result == SUCCESS && ( it.refusal != nullptr || !it.valid ) ) {
        client_refused_messages += it.refusal != nullptr ? 1 : 0;
        if ( client.log_file != nullptr ) {
            LogPrintf( client.log_file, "Refused server message of type %d (%d bytes) in the '%s' state: %s.\n", (int)it.type,
                       (int)size, ClientStateName( state ), it.refusal != nullptr ? it.refusal : "malformed body" );
        }
        result = ConsoleLog2( SERVER_MESSAGE_INTERPRET_ERROR_TEXT "\n", TIMESTAMP_CURRENT_FRAME );
    } else if ( result == SUCCESS && !MStringIsEmpty( &it.error ) ) {
        result = ConsoleLog2( SERVER_MESSAGE_INTERPRET_ERROR_TEXT ": ", TIMESTAMP_CURRENT_FRAME );
        if ( result == SUCCESS ) {
            result = ConsoleLog2( MStringText( &it.error ), TIMESTAMP_CURRENT_FRAME );
        }
    }
    MStringDestroy( &it.error );
    if ( result != SUCCESS ) STEP_FAIL();
    return SUCCESS;
}
