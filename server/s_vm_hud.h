// The player's interface instructions: paths, player variables, menus, descriptions, hotbar, speed, hands, main actions and the context menu.
// Server thread only.
#pragma once

#include "cs_ms_vm_base.h"

// Installs this module's handlers into the sentient rows (SentientRowSet,
// s_vm_sensors.h).
void VmHudInstall( vm_instruction_t *rows );
