// In-game spell editing: spells, parameters, lines, calls, labels and variables changed from the editor's menus.
// Server thread only.
#pragma once

#include "cs_ms_vm_base.h"

// Installs this module's handlers into the sentient rows (SentientRowSet,
// s_vm_sensors.h).
void VmSpellEditInstall( vm_instruction_t *rows );
