// The sentient instruction set: every instruction a spell running on an
// entity may call, the categories the spell editor shows them in, and the
// value types of their parameters.
//
//   opcodes    0 .. 89    the base instructions of every set (their own table)
//              90 .. 245  the sentient instructions, table below in the .cpp
//   categories 0 .. 6     base list files; 3, 4, 5 renamed after the skills
//                         "Invocation", "Arithmancy", "Expression"
//              7 .. 20    sentient list files; 8 .. 17 carry the skill names
//   types      7000 .. 7003  the base types (InstructionSetConfigure)
//              7004 .. 7030  the sentient value types, appended in id order,
//                            with 7003 narrowed to 0.1 .. 1440 seconds
//
// Building the set, in this order (SentientInstructionSetBuild does all three
// for callers that have no server command set to interleave):
//
//   SentientInstructionSetLoad        descriptions and categories
//   InstructionSetConfigure           the four base types
//   SentientInstructionSetConfigure   the sentient types
//
// Help texts and icons belong only to names of blank-separated words: a name
// with an underscore is a plumbing instruction the interface scripts call, and
// the spell editor never offers it. An icon is a file name under
// "data\images\sigilcode\", "unknown.png" where there is no picture.
//
// Handlers. The sentient host runs opcode k through row k of its handler
// table: the 90 base rows, then one row per sentient instruction, each
// reading one operand word per parameter. Each handler module installs its
// rows; a row no module installs keeps the stand-in handler, which stops its
// thread with the script error "instruction '%s' is not available yet"
// (every instruction of the set has its own handler today).
#pragma once

#include <cstdint>

#include "cs_ms_instruction_set.h"
#include "cs_ms_vm_base.h"

// The whole set.
#define SENTIENT_INSTRUCTION_QTY ( INSTRUCTION_SET_BASE_INSTRUCTION_QTY + INSTRUCTION_SET_SENTIENT_INSTRUCTION_QTY )
#define SENTIENT_CATEGORY_QTY ( INSTRUCTION_SET_BASE_CATEGORY_QTY + INSTRUCTION_SET_SENTIENT_CATEGORY_QTY )

// The base categories that take the names of the skills granting them.
#define SENTIENT_CATEGORY_INVOCATION 3
#define SENTIENT_CATEGORY_ARITHMANCY 4
#define SENTIENT_CATEGORY_EXPRESSION 5

// The sentient value types, in the order they are appended.
#define VARIABLE_TYPE_ELEMENT 7004
#define VARIABLE_TYPE_MOTION 7005
#define VARIABLE_TYPE_ENTITY__TYPE 7006
#define VARIABLE_TYPE_HAND 7007
#define VARIABLE_TYPE_MATTER 7008
#define VARIABLE_TYPE_LINK 7009
#define VARIABLE_TYPE_FLAG 7010
#define VARIABLE_TYPE_CAPABILITY 7011
#define VARIABLE_TYPE_FILTER_ACTION 7012
#define VARIABLE_TYPE_SORT_TYPE 7013
#define VARIABLE_TYPE_SORT_ORDER 7014
#define VARIABLE_TYPE_SOUND 7015
#define VARIABLE_TYPE_REFERENCE 7016
#define VARIABLE_TYPE_TERRAIN 7017
#define VARIABLE_TYPE_SURFACE 7018
#define VARIABLE_TYPE_SURFACE_ORIENTATION 7019
#define VARIABLE_TYPE_ACTION 7020
#define VARIABLE_TYPE_ATTRIBUTE 7021
#define VARIABLE_TYPE_BODY_POSITION 7022
#define VARIABLE_TYPE_AMOUNT_OF_ENERGY 7023
#define VARIABLE_TYPE_SELECTION_DISTANCE 7024
#define VARIABLE_TYPE_SELECTION_SHIFT 7025
#define VARIABLE_TYPE_EXPANSION_RADIUS 7026
#define VARIABLE_TYPE_SELECTION_QUANTITY 7027
#define VARIABLE_TYPE_TURN_SPEED 7028
#define VARIABLE_TYPE_TURN_ANGLE 7029
#define VARIABLE_TYPE_HEAD_TILT_ANGLE 7030
#define SENTIENT_VM_TYPE_QTY 31  // 7000 .. 7030

// The wait duration of the sentient set, in seconds.
#define SENTIENT_WAIT_DURATION_MIN 0.1f
#define SENTIENT_WAIT_DURATION_MAX 1440.0f
#define SENTIENT_WAIT_DURATION_DEFAULT 1.0f

// Fills an empty, created set with the 246 descriptions and the 21
// categories. A list file that cannot be read leaves *files_read false and
// returns 0 at once with the set partly filled; the caller must then give up
// (the server does not start without its lists). 0/1.
int32_t SentientInstructionSetLoad( InstructionSet *set, bool *files_read );
// Appends the types 7004 .. 7030 to a set that holds exactly the base types
// 7000 .. 7003, and narrows 7003. 0/1.
int32_t SentientInstructionSetConfigure( InstructionSet *set );
// The three building steps on an empty, created set. *files_read as for
// SentientInstructionSetLoad; when false, no type is configured. 0/1.
int32_t SentientInstructionSetBuild( InstructionSet *set, bool *files_read );

// The sentient host's whole table: the base rows, then one row per sentient
// instruction, named as the set names it and reading one operand word per
// parameter of its description. 0/1.
int32_t SentientHandlerTableCreate( vm_handler_table_t *table );
// What the stand-in handler of a sentient instruction not built yet does:
// moves ip past the instruction and stops the thread with a script error,
// whatever the script's error control says. 0/1.
int32_t vmSentientNotAvailable( vm_thread_context_base_t *context, vmh_specific_context *env );
