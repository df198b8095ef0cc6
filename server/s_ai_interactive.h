// The player's hold on the player's entity: once per simulation step of the
// entity, the socket's realtime input becomes the entity's commands.
//
//   socket (realtime input)          entity commands
//   motion_flags  MOVE_FLAG_*   ->   motion        replaced: the keys held now
//   pitch_delta   degrees       ->   e_delta_tilt  added: walking takes it
//   yaw_delta     degrees       ->   e_delta_turn  replaced (walking takes it
//                                                  each step it runs), and
//                                    turn_from_player = 1
//
// The socket's two deltas are emptied every step, applied or not, so that
// mouse movement made while motion input was off is not replayed later.
//
// Least form until the players' commands and replays land: no replay record
// is synchronised and the socket has no queue of typed commands yet.
#pragma once

#include <cstdint>

#include "cs_move_flags.h"
#include "s_chunk_3d.h"

struct InteractiveSocket;

// Applies the socket's realtime input to the entity neid (the socket's
// player entity, which must be set). 0/1.
int32_t AIInteractive( InteractiveSocket *socket, const neid_t *neid );
