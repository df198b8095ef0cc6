// Dezav: drawing, storing and extracting energy, binders, anchors, manifestation, pushes, flags, activation, possession and learning.
#include "s_vm_dezav.h"

#include "s_vm_sensors.h"

void VmDezavInstall( vm_instruction_t *rows ) { (void)rows; }
