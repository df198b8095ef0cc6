// Hands, reach, worn containers, the player actions and the item instructions of spells.
// Server thread only.
#pragma once

#include "cs_ms_vm_base.h"

// Installs this module's handlers into the sentient rows (SentientRowSet,
// s_vm_sensors.h).
void VmItemHandlingInstall( vm_instruction_t *rows );
