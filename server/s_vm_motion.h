// Motion instructions: the body's moves, turns, attacks and waking.
// Server thread only.
#pragma once

#include "cs_ms_vm_base.h"

// Installs this module's handlers into the sentient rows (SentientRowSet,
// s_vm_sensors.h).
void VmMotionInstall( vm_instruction_t *rows );
