// The client's instruction set: what the client's own scripts (menu buttons,
// console commands starting with "!", the first command "autoexec client")
// may call.
//
//   opcodes    0 .. 89    the base instructions, described as in every set
//              90 .. 115  the client's own, below: category 7, icon
//                         "unknown.png", no parameter names, no help text
//   categories 0 .. 6     the base list files
//              7          the one line of the client list files
//
// The names and parameters of the client's own are the table
// client_instructions (c_client_instruction_set.cpp); what each does is its
// native's (c_vm_client).
//
#pragma once

#include <cstdint>

#include "cs_ms_instruction_set.h"

#define CLIENT_INSTRUCTION_QTY ( INSTRUCTION_SET_BASE_INSTRUCTION_QTY + INSTRUCTION_SET_CLIENT_INSTRUCTION_QTY )
#define CLIENT_CATEGORY_QTY ( INSTRUCTION_SET_BASE_CATEGORY_QTY + INSTRUCTION_SET_CLIENT_CATEGORY_QTY )
#define CLIENT_INSTRUCTION_CATEGORY 7

#define CLIENT_OPCODE_EXIT 90
#define CLIENT_OPCODE_MENU_CANCEL 91
#define CLIENT_OPCODE_MENU_OK 92
#define CLIENT_OPCODE_GAME_NEW 93
#define CLIENT_OPCODE_GAME_LOAD 94
#define CLIENT_OPCODE_RESPAWN 95
#define CLIENT_OPCODE_MENU_OPTIONS 96
#define CLIENT_OPCODE_MENU_FEEDBACK 97
#define CLIENT_OPCODE_MENU_FEEDBACK_SEND 98
#define CLIENT_OPCODE_CREDITS 99
#define CLIENT_OPCODE_MENU_MAIN 100
#define CLIENT_OPCODE_APPLY_VIDEO_SETTINGS 101
#define CLIENT_OPCODE_MODEL_EDITOR 102
#define CLIENT_OPCODE_AUDIO_DUMP 103
#define CLIENT_OPCODE_HISTORY 104
#define CLIENT_OPCODE_MODEL_LOAD 105
#define CLIENT_OPCODE_MODEL_SAVE 106
#define CLIENT_OPCODE_CONFIG_SETB 107
#define CLIENT_OPCODE_CONFIG_SETI 108
#define CLIENT_OPCODE_CONFIG_SETI_T 109
#define CLIENT_OPCODE_CONFIG_SAVE 110
#define CLIENT_OPCODE_MENU_ADJUST_NUMBER 111
#define CLIENT_OPCODE_SET_VISIBLE_CHUNK 112
#define CLIENT_OPCODE_SET_COLOR 113
#define CLIENT_OPCODE_DEBUG 114
#define CLIENT_OPCODE_OPEN_URL 115

// Name and parameter types of opcodes 90 .. 115, in order.
struct client_instruction_t {
    const char *name;
    int32_t parameter_types[ 4 ];
};
extern const client_instruction_t client_instructions[ INSTRUCTION_SET_CLIENT_INSTRUCTION_QTY ];

// Fills an empty, created set with the 116 descriptions and 8 categories. A
// list file that cannot be read leaves *files_read false and returns 0 at once
// (the client must not start). A list of another length than its layer's is
// installation data the categories cannot be filed under: the load fails with
// "category list '%s' has %d lines, %d expected" on the trace. 0/1.
int32_t ClientInstructionSetLoad( InstructionSet *set, bool *files_read );
