// Hands, reach, worn containers, the player actions and the item instructions of spells.
#include "s_vm_item_handling.h"

#include "s_vm_sensors.h"

void VmItemHandlingInstall( vm_instruction_t *rows ) { (void)rows; }
