// The movement flag word of the client's realtime input: what the player's
// keys and buttons ask of the player's body, one bit each. The client sets
// them from its key table every frame; the server copies the word into the
// player entity's commands (AIInteractive) and walking, jumping, crouching
// and the hand triggers read it there (as MOTION_* and HAND_TRIGGER_*, the
// same bits). Bits 0x0010 and 0x0020 are never sent.
#pragma once

#define MOVE_FLAG_STRAFE_LEFT 0x0001    // A
#define MOVE_FLAG_STRAFE_RIGHT 0x0002   // D
#define MOVE_FLAG_FORWARD 0x0004        // W
#define MOVE_FLAG_BACKWARD 0x0008       // S
#define MOVE_FLAG_JUMP 0x0040           // Space
#define MOVE_FLAG_CROUCH 0x0080         // Ctrl
#define MOVE_FLAG_ROTATE_1 0x0100       // O, debug only
#define MOVE_FLAG_ROTATE_2 0x0200       // P, debug only
#define MOVE_FLAG_ROTATE_3 0x0400       // ']', debug only
#define MOVE_FLAG_ROTATE_4 0x0800       // '[', debug only
#define MOVE_FLAG_TRIGGER_LEFT 0x1000   // left mouse button: the main hand acts
#define MOVE_FLAG_TRIGGER_RIGHT 0x2000  // right mouse button: the main hand's menu
#define MOVE_FLAG_TRIGGER_OTHER 0x4000  // Shift: the other hand acts
