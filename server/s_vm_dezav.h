// Dezav: drawing, storing and extracting energy, binders, anchors, manifestation, pushes, flags, activation, possession and learning.
// Server thread only.
#pragma once

#include "cs_ms_vm_base.h"

// Installs this module's handlers into the sentient rows (SentientRowSet,
// s_vm_sensors.h).
void VmDezavInstall( vm_instruction_t *rows );
