#include "s_interactive_socket.h"

#include "cs_error.h"
#include "s_main.h"

static const error_module_t error_module[] = { "server\\s_interactive_socket.cpp" };

void InteractiveSocketInit( InteractiveSocket *socket ) {
    socket->state = IS_STATE_EMPTY;
    socket->debug = 0;
    MStringInit( &socket->replay_path );
    socket->active_context_p = NULL;
    socket->monster_neid = { NULL, -1, 0 };
    MArrayInit( &socket->console_lines );
    MArrayInit( &socket->hud_messages );
}

int32_t InteractiveSocketCreate( InteractiveSocket *socket, uint8_t debug, const MString *replay_path ) {
    InteractiveSocketInit( socket );
    socket->debug = debug;
    MArrayCreate( &socket->console_lines, (int32_t)sizeof( MString ), &mstring_class_methods );
    MArrayCreate( &socket->hud_messages, (int32_t)sizeof( MString ), &mstring_class_methods );
    if ( MStringCopy( &socket->replay_path, replay_path ) != SUCCESS ) {
        InteractiveSocketDestroy( socket );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void InteractiveSocketDestroy( InteractiveSocket *socket ) {
    MStringDestroy( &socket->replay_path );
    MArrayDestroy( &socket->console_lines );
    MArrayDestroy( &socket->hud_messages );
    InteractiveSocketInit( socket );
}

static bool SocketIsPlaying( const InteractiveSocket *socket ) {
    return socket->state == IS_STATE_JOINING || socket->state == IS_STATE_PLAYING ||
           socket->state == IS_STATE_STOPPING;
}

int32_t FindInteractiveSocketsByUcid( const ucid_t *ucid, interactive_socket_lookup_t *results, bool all ) {
    World *world = &server.world;
    int32_t count = 0;
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &world->interactive_sockets[ i ];
        if ( ! SocketIsPlaying( socket ) || socket->active_context_p == NULL ) {
            continue;
        }
        const ucid_t *center_ucid = &socket->active_context_p->center_ucid;
        M_ASSERT( center_ucid->m == 0 );
        const int32_t cell = ActiveContextCellIndex( socket->active_context_p, ucid );
        if ( cell < 0 ) {
            continue;
        }
        const int32_t dx = (int32_t)ucid->cx - ( (int32_t)center_ucid->cx >> ucid->m );
        const int32_t dy = (int32_t)ucid->cy - ( (int32_t)center_ucid->cy >> ucid->m );
        const int32_t dz = (int32_t)ucid->cz - ( (int32_t)center_ucid->cz >> ucid->m );
        int32_t flags = 0;
        flags |= dx == -ACTIVE_CUBE_RADIUS ? IS_LOOKUP_BORDER_X_LOW : 0;
        flags |= dx == ACTIVE_CUBE_RADIUS ? IS_LOOKUP_BORDER_X_HIGH : 0;
        flags |= dy == -ACTIVE_CUBE_RADIUS ? IS_LOOKUP_BORDER_Y_LOW : 0;
        flags |= dy == ACTIVE_CUBE_RADIUS ? IS_LOOKUP_BORDER_Y_HIGH : 0;
        flags |= dz == -ACTIVE_CUBE_RADIUS ? IS_LOOKUP_BORDER_Z_LOW : 0;
        flags |= dz == ACTIVE_CUBE_RADIUS ? IS_LOOKUP_BORDER_Z_HIGH : 0;
        results[ count ].socket = socket;
        results[ count ].cell_index = cell;
        results[ count ].border_flags = flags;
        count++;
        if ( ! all ) {
            break;
        }
    }
    return count;
}

int32_t InteractiveSocketConsoleLog2( InteractiveSocket *socket, const char *text ) {
    if ( socket == NULL ) {
        return SUCCESS;
    }
    M_ASSERT( socket->state >= IS_STATE_CONNECTED );
    MString line;
    MStringInit( &line );
    if ( MStringCopyChars( &line, text ) != SUCCESS || MArrayAppend( &socket->console_lines, &line ) != SUCCESS ) {
        MStringDestroy( &line );
        ERROR_PUSH_TRACE();
        return 1;
    }
    MStringDestroy( &line );
    return SUCCESS;
}
