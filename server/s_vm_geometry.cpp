// Geometry of spells: positions, directions and angles of the selection read back.
#include "s_vm_geometry.h"

#include "s_vm_sensors.h"

void VmGeometryInstall( vm_instruction_t *rows ) { (void)rows; }
