/*
 * Checks each client payload against the form of its type before the server uses it, and takes in
 * the text of command messages. ClientMessageRead decodes the little-endian fields into a
 * client_message_t and returns the first refusal it meets. ServerRefuseClientMessage records a
 * refusal: it raises the socket's count and client_messages_refused, and logs the clause from
 * ClientRefusalText. ServerProcessCommand checks a command's bytes with CommandTextLength, copies
 * the text up to its NUL and routes it by its first character, the world's state and then the
 * socket's state. ServerClientSocket finds the local client's socket by its peer id.
 */
#include "s_client_messages.h"

#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"
#include "cs_mstring.h"
#include "cs_utf8.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_vm_server.h"

static const error_module_t error_module[] = { "server\\s_client_messages.cpp" };

// A plain global, raised in this file only by ServerRefuseClientMessage.
int64_t client_messages_refused = 0;

// A code outside the known ones falls to "refused", so any int32 maps to a string and the log line
// always has its clause.
const char *ClientRefusalText( int32_t refusal ) {
    switch ( refusal ) {
        case CLIENT_REFUSAL_NONE: return "accepted";
        case CLIENT_REFUSAL_TOO_SHORT: return "too short for its type";
        case CLIENT_REFUSAL_UNKNOWN_TYPE: return "no such message type";
        case CLIENT_REFUSAL_NO_SOCKET: return "the client has not connected";
        case CLIENT_REFUSAL_WRONG_SIZE: return "wrong size for its type";
        case CLIENT_REFUSAL_BAD_MODE: return "no such game mode";
        case CLIENT_REFUSAL_NOT_FINITE: return "a look delta that is not a number";
        case CLIENT_REFUSAL_MALFORMED_COMMAND: return "malformed command";
        case CLIENT_REFUSAL_BAD_UTF8: return "a command that does not start with a UTF-8 character";
        case CLIENT_REFUSAL_CONNECTED: return "the client is connected already";
        case CLIENT_REFUSAL_GAME_IN_PROGRESS: return "a connection while a game is in progress";
        case CLIENT_REFUSAL_NO_FREE_SOCKET: return "every player slot is taken";
        case CLIENT_REFUSAL_JOIN_STATE: return "a join from a player who is not waiting to join";
        case CLIENT_REFUSAL_READY_STATE: return "a ready from a player who is not joining";
        case CLIENT_REFUSAL_LOAD_STATE: return "a game asked for by a player who is in one";
        default: return "refused";
    }
}

// The four bytes are read as a little-endian uint32 and their bit pattern is copied into a float
// with memcpy, so no cast reinterprets the integer as a float; bytes 00 00 80 3F give 0x3F800000,
// which is 1.0f.
static float LoadFloat( const uint8_t *at ) {
    const uint32_t bits = (uint32_t)MArrayUint8LoadLE( at, 4 );
    float value = 0.0f;
    memcpy( &value, &bits, 4 );
    return value;
}

int32_t ClientMessageRead( const uint8_t *payload, int32_t size, bool has_socket, int32_t world_state,
                           client_message_t *message ) {
    *message = client_message_t{};
    message->type = -1;
    message->size = size;
    if ( size < 4 ) {
        return CLIENT_REFUSAL_TOO_SHORT;
    }
    message->type = (int32_t)MArrayUint8LoadLE( payload, 4 );
    // This check comes before the range check: type 9 from a client with no socket is refused as
    // NO_SOCKET (3), not UNKNOWN_TYPE (2).
    if ( !has_socket && message->type != CLIENT_MESSAGE_CONNECT ) {
        return CLIENT_REFUSAL_NO_SOCKET;
    }
    if ( message->type < CLIENT_MESSAGE_CONNECT || message->type > CLIENT_MESSAGE_COMMAND ) {
        return CLIENT_REFUSAL_UNKNOWN_TYPE;
    }
    if ( message->type == CLIENT_MESSAGE_LOAD_GAME ) {
        // A load holds only the type word and one int32 mode, at offset 4.
        if ( size != CLIENT_MESSAGE_LOAD_GAME_SIZE ) {
            return CLIENT_REFUSAL_WRONG_SIZE;
        }
        message->mode = (int32_t)MArrayUint8LoadLE( payload + 4, 4 );
        if ( message->mode < SERVER_LOAD_NEW_GAME || message->mode > SERVER_LOAD_RESPAWN ) {
            return CLIENT_REFUSAL_BAD_MODE;
        }
    }
    if ( message->type == CLIENT_MESSAGE_REALTIME ) {
        // The client streams input while it plays; a packet that was on its
        // way when the game paused or stopped arrives late and means nothing.
        if ( world_state != WORLD_STATE_RUNNING ) {
            message->dropped = true;
            return CLIENT_REFUSAL_NONE;
        }
        // The size is checked only after the world's state, so a realtime packet of any size that
        // arrives in a paused world is dropped, not refused.
        if ( size != CLIENT_MESSAGE_REALTIME_SIZE ) {
            return CLIENT_REFUSAL_WRONG_SIZE;
        }
        // The body lies at offsets 4 (flags), 8 (pitch) and 12 (yaw).
        message->motion_flags = (uint32_t)MArrayUint8LoadLE( payload + 4, 4 );
        message->pitch_delta = LoadFloat( payload + 8 );
        message->yaw_delta = LoadFloat( payload + 12 );
        // A sum that became NaN or infinite would turn the player's body into
        // nothing the simulation can place.
        if ( !std::isfinite( message->pitch_delta ) || !std::isfinite( message->yaw_delta ) ) {
            return CLIENT_REFUSAL_NOT_FINITE;
        }
    }
    // Connect, join, ready and command pass here whatever their size; a command's text is checked
    // by ServerProcessCommand.
    return CLIENT_REFUSAL_NONE;
}

InteractiveSocket *ServerClientSocket( void ) {
    // The first slot in index order that matches wins; the >= comparison takes IS_STATE_CONNECTED
    // and every state after it in the enum's order.
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &server.world.interactive_sockets[ i ];
        if ( socket->state >= IS_STATE_CONNECTED && socket->peer_id == LOCAL_CLIENT_PEER_ID ) {
            return socket;
        }
    }
    return NULL;
}

void ServerRefuseClientMessage( InteractiveSocket *socket, int32_t type, int32_t size, int32_t refusal ) {
    // The socket is NULL for a refusal before the connection; then only the server's total rises.
    if ( socket != NULL ) {
        socket->invalid_message_count++;
    }
    client_messages_refused++;
    // With no log open, the counts still rise.
    if ( server.log != NULL ) {
        LogPrintf( server.log, "Refused client message of type %d (%d bytes): %s.\n", (int)type, (int)size,
                   ClientRefusalText( refusal ) );
    }
}

// The command's text as it came: a NUL within the bytes, not first, and no
// more than CLIENT_COMMAND_BYTES_MAX bytes up to it; then a first character
// that is UTF-8. The length of the text, or -1 with *refusal set.
static int32_t CommandTextLength( const uint8_t *bytes, int32_t count, int32_t *refusal ) {
    if ( count <= 0 || count > CLIENT_COMMAND_BYTES_MAX ) {
        *refusal = CLIENT_REFUSAL_MALFORMED_COMMAND;
        return -1;
    }
    // The NUL must lie within the count bytes and not at byte 0, which would be empty text:
    // "look\0" with count 5 finds the NUL at index 4, so the length is 4.
    const void *nul = memchr( bytes, 0, (size_t)count );
    if ( nul == NULL || nul == bytes ) {
        *refusal = CLIENT_REFUSAL_MALFORMED_COMMAND;
        return -1;
    }
    const int32_t length = (int32_t)( (const uint8_t *)nul - bytes );
    const char *cursor = (const char *)bytes;
    bool success = true;
    // Only the first code point is decoded, bounded by the NUL; the bytes after it are not checked
    // here.
    Utf8ArrayReadCodePoint( &cursor, (const char *)bytes + length, &success );
    if ( !success ) {
        *refusal = CLIENT_REFUSAL_BAD_UTF8;
        return -1;
    }
    return length;
}

static int32_t ProcessCommandText( const MString *text, InteractiveSocket *socket ) {
    // The text is never empty here (CommandTextLength refuses an empty one), so index 0 is a real
    // character.
    if ( MStringText( text )[ 0 ] == '$' ) {
        MString server_command;
        MStringInit( &server_command );
        // Everything after the '$' is copied; "$" alone gives an empty server command. The copy is
        // destroyed on success and failure alike.
        int32_t result = MStringCopyChars( &server_command, MStringText( text ) + 1 );
        if ( result == SUCCESS ) {
            result = ServerSingleCommand( socket, &server_command );
        }
        MStringDestroy( &server_command );
        return result;
    }
    // The world's state is tested before the socket's, so a playing socket in a paused world is
    // still told there is no active player.
    if ( server.world.state != WORLD_STATE_RUNNING ) {
        return InteractiveSocketConsoleLog2( socket, SERVER_NO_ACTIVE_PLAYER_TEXT );
    }
    if ( socket->state == IS_STATE_PLAYING ) {
        return InteractiveSocketQueueCommand( socket, text );
    }
    // A client that is still joining closes its menus as it goes: nothing to
    // say about that one.
    if ( strcmp( MStringText( text ), "menu_close" ) == 0 ) {
        return SUCCESS;
    }
    return InteractiveSocketConsoleLog2( socket, SERVER_PLAYER_NOT_ACCEPTING_TEXT );
}

int32_t ServerProcessCommand( const uint8_t *bytes, int32_t count, InteractiveSocket *socket, int32_t *refusal ) {
    M_ASSERT( socket != NULL );
    *refusal = CLIENT_REFUSAL_NONE;
    const int32_t length = CommandTextLength( bytes, count, refusal );
    if ( length < 0 ) {
        // A malformed command is still a success for the program; only a failed console write
        // makes it return 1.
        if ( InteractiveSocketConsoleLog2( socket, SERVER_MALFORMED_COMMAND_TEXT ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    MString text;
    MStringInit( &text );
    // Exactly length bytes are copied: the NUL and any bytes after it are left out.
    int32_t result = MStringAppendCharsN( &text, (const char *)bytes, length );
    if ( result == SUCCESS ) {
        result = ProcessCommandText( &text, socket );
    }
    MStringDestroy( &text );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
