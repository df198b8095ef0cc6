// The server command instruction set: what a player's one-line server command
// ("$pause") may call.
//
//   opcodes    0 .. 89   the base instructions, described as in every set
//              90 .. 96  the server commands, below; no parameters, no help
//                        text, icon "unknown.png", category 7
//   categories 0 .. 6    the base list files, names as the list gives them
//                        (unlike the sentient set, nothing is renamed here)
//              7         the one line of the server list files
//   types      7000 .. 7003 only, appended by InstructionSetConfigure; the
//              wait duration keeps its base range 0 .. 1,000,000,000
//
// The server builds it before the sentient set (ServerCreate): load this set,
// load the sentient set, then configure both.
#pragma once

#include <cstdint>

#include "cs_ms_instruction_set.h"

#define SERVER_INSTRUCTION_QTY ( INSTRUCTION_SET_BASE_INSTRUCTION_QTY + INSTRUCTION_SET_SERVER_INSTRUCTION_QTY )
#define SERVER_CATEGORY_QTY ( INSTRUCTION_SET_BASE_CATEGORY_QTY + INSTRUCTION_SET_SERVER_CATEGORY_QTY )
#define SERVER_COMMAND_CATEGORY 7

#define SERVER_OPCODE_PAUSE 90
#define SERVER_OPCODE_GAME_SAVE 91
#define SERVER_OPCODE_REPLAY_RECORD 92
#define SERVER_OPCODE_REPLAY_SAVE 93
#define SERVER_OPCODE_REPLAY_LOAD 94
#define SERVER_OPCODE_REPLAY_STEP 95
#define SERVER_OPCODE_WAKE_UP_FORCE 96

// The names of opcodes 90 .. 96, in order.
extern const char *const server_command_names[ INSTRUCTION_SET_SERVER_INSTRUCTION_QTY ];

// Fills an empty, created set with the 97 descriptions and 8 categories. A
// list file that cannot be read leaves *files_read false and returns 0 at
// once with the set partly filled; the caller must give up. A list of the
// wrong length is installation data the descriptions cannot be filed under:
// the load fails with "category list '%s' has %d lines, %d expected" on the
// trace. 0/1.
int32_t ServerInstructionSetLoad( InstructionSet *set, bool *files_read );
