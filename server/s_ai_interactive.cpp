#include "s_ai_interactive.h"

#include "cs_error.h"
#include "s_entity.h"
#include "s_interactive_socket.h"

static const error_module_t error_module[] = { "server\\s_ai_interactive.cpp" };

int32_t AIInteractive( InteractiveSocket *socket, const neid_t *neid ) {
    M_ASSERT( NeidIsValid( &socket->monster_neid ) );
    entity_t *entity = NeidToEcCore( neid );
    if ( socket->motion_enabled ) {
        entity_commands_t *commands = &entity->commands;
        // A head tilt waits for the walking step, which may skip a step
        // (asleep, carried); a turn is the player's answer to what they see
        // now. Walking takes the turn every step it runs, but a player's body
        // that does not walk this step (carried, anchored by another's spell)
        // leaves it there: the new turn replaces it rather than stopping the
        // server over the player's mouse.
        commands->e_delta_tilt += socket->pitch_delta;
        commands->e_delta_turn = socket->yaw_delta;
        commands->turn_from_player = 1;
        commands->motion = (int32_t)socket->motion_flags;
    }
    socket->pitch_delta = 0.0f;
    socket->yaw_delta = 0.0f;
    return SUCCESS;
}
