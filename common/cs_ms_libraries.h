// Script libraries and the base instruction descriptions.
//
// Every host's common parser holds a library of Sigilcode routines that all
// of its scripts may call. A library is a list file, one source path per line,
// compiled file by file, merged and linked as one whole; a library that does
// not compile leaves its parser exactly as it was.
//
//   list file                           loaded into
//   data\scripts\core_client.lst        the client's common parser
//   data\scripts\core_sentient.lst      the server's common parser of entity scripts
//   data\scripts\core_server.lst        the server's common parser of commands
//   data\scripts\core_test.lst          the script self-test's common parser
//
// The 90 base instructions begin every instruction set at the same opcodes.
// Their descriptions (names, parameter types and names, help texts, icons and
// categories) are what the compiler recognises, the spell editor shows and the
// error messages name:
//
//   category  instructions
//   0         internal: "_halt0" .. "_createc", "nop" (no names, no help)
//   1         error control, waits by ticks, custom values, text tests
//   2         properties
//   3         flow: "return", "wait", the label jumps
//   4         numbers and fractionals
//   5         texts and messages
//   6         script menus
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_mstring.h"

struct InstructionSet;
struct Manifest;
struct parser_t;

#define CORE_CLIENT_LIBRARY_FILE "data\\scripts\\core_client.lst"
#define CORE_SENTIENT_LIBRARY_FILE "data\\scripts\\core_sentient.lst"
#define CORE_SERVER_LIBRARY_FILE "data\\scripts\\core_server.lst"
#define CORE_TEST_LIBRARY_FILE "data\\scripts\\core_test.lst"

// The compilation name a library is linked under.
#define CORE_LIBRARY_LINK_NAME "__common"

// Stores the 90 base descriptions, in opcode order, into a set whose base
// layer was appended (InstructionSetLoadAppend) and is still undescribed. 0/1.
int32_t InstructionSetSetBaseDescriptions( InstructionSet *set );
// The set emptied, then the base layer and one layer of its own (checked
// and appended as above), then the base descriptions. *read false when a
// list cannot be read: stop there. 0/1.
int32_t InstructionSetLoadBaseAndLayer( InstructionSet *set, int32_t nb_instructions, int32_t nb_categories,
                                        const char *names_file, const char *icons_file, bool *read );

// Loads a library into the target parser: the list file's lines are appended
// to `lines` (an array of MString; the file names already there, such as the
// models' main scripts, are compiled with the library), each file (blank lines
// skipped) is compiled alone into a scratch parser configured with the log
// file, the instruction set and the dump flag, and merged into the target,
// which is then linked under the name "__common". An unreadable list gives
// "Error while loading VM routines from '%s'", a compile or link problem its
// message, in *error; the target is then rolled back to what it was. The
// manifest (may be NULL) names script icons. Non-zero only for an internal
// failure (also rolled back). 0/1.
int32_t LoadVMRoutines( parser_t *target, const MString *list_path, MArray *lines, FILE *log_file,
                        InstructionSet *instruction_set, const Manifest *manifest, uint8_t dump_files,
                        MString *error );
