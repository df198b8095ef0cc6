// Geometry of spells: positions, directions and angles of the selection read back.
// Server thread only.
#pragma once

#include "cs_ms_vm_base.h"

// Installs this module's handlers into the sentient rows (SentientRowSet,
// s_vm_sensors.h).
void VmGeometryInstall( vm_instruction_t *rows );
