// World shaping and debug tools: terrain volume and surface, the global map, identification reports and debug instructions.
#include "s_vm_direct_debug.h"

#include "s_vm_sensors.h"

void VmDirectDebugInstall( vm_instruction_t *rows ) { (void)rows; }
