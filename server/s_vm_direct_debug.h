// World shaping and debug tools: terrain volume and surface, the global map, identification reports and debug instructions.
// Server thread only.
#pragma once

#include "cs_ms_vm_base.h"

// Installs this module's handlers into the sentient rows (SentientRowSet,
// s_vm_sensors.h).
void VmDirectDebugInstall( vm_instruction_t *rows );
