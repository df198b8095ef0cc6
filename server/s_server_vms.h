// The world's two script hosts and their libraries.
//
// A host is an instruction set and a common parser. The sentient host
// (entities' scripts) holds the whole sentient set, so that the spells of
// items and creatures compile against every instruction an entity may call;
// the server-command host holds the server command set (97 instructions).
//
// Libraries, compiled once when the world is created:
//   sentient   "data\scripts\core_sentient.lst" and every model's main script,
//              in entity-type order; each main script must define the
//              parameterless script "<model name>_main"
//   server     "data\scripts\core_server.lst", only when the sentient library
//              left no problem
// Script problems go to the caller's error text; the world is still made.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_manifest.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_parser.h"
#include "cs_ms_vm_base.h"
#include "cs_mpool.h"
#include "cs_mstring.h"

#define MAIN_SCRIPT_SUFFIX "_main"

struct ServerScriptHost {
    InstructionSet instruction_set;
    parser_t common_parser;  // the library every script of the host sees
    FILE *log_file;          // the server log, or NULL; not owned
    // The host's handler table, built by the host's runner on its first run
    // (server thread only) and freed with the host; empty until then.
    vm_handler_table_t handlers;
    // The server-command host only (s_vm_server): the second parser every
    // command is compiled through, the pool of command threads, the threads
    // running now (vm_thread_context_server_t *) and the commands' own
    // random state.
    parser_t command_scratch_parser;
    MPool command_thread_pool;
    MArray command_threads;
    uint32_t command_random_state[ 4 ];
};

void ServerScriptHostInit( ServerScriptHost *host );
// The server command set and an empty common parser that writes to the log
// (may be NULL) and dumps with the debug flag. 0/1.
int32_t ServerScriptHostCreate( ServerScriptHost *host, FILE *log_file, uint8_t debug );
// The same with the sentient instruction set (descriptions, categories and
// value types). 0/1, with a trace frame when the category lists cannot be read.
int32_t ServerScriptHostCreateSentient( ServerScriptHost *host, FILE *log_file, uint8_t debug );
void ServerScriptHostDestroy( ServerScriptHost *host );

// Compiles the two libraries (see above) into the hosts' common parsers.
// option is the dump flag handed to the compiler. Non-zero only for an
// internal failure. 0/1.
int32_t ServerVmsLoadAll( ServerScriptHost *sentient, ServerScriptHost *server_commands, const Manifest *manifest,
                          uint8_t option, MString *error_text );
