// Motion instructions: the body's moves, turns, attacks and waking.
#include "s_vm_motion.h"

#include "s_vm_sensors.h"

void VmMotionInstall( vm_instruction_t *rows ) { (void)rows; }
