// The client's script natives, opcodes 90 .. 115 of the client's instruction
// set, and the client's handler table (the 90 base rows, then these 26).
//
// Natives that are here now: "exit", "game_new", "game_load", "respawn",
// "config_setb", "config_seti", "config_seti_t", "config_save" and
// "open url". Every other raises the script error "instruction '%s' is not
// available yet" with its name, until the part of the client it drives lands.
#pragma once

#include <cstdint>

#include "cs_ms_vm_base.h"

// The handler table by opcode (116 rows). 0/1.
int32_t ClientHandlerTableCreate( vm_handler_table_t *table );

int32_t vmExit( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmGameNew( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmGameLoad( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmRespawn( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmConfigSetB( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmConfigSetI( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmConfigSetIT( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmConfigSave( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmOpenUrl( vm_thread_context_base_t *context, vmh_specific_context *env );
