// The player's interface instructions: paths, player variables, menus, descriptions, hotbar, speed, hands, main actions and the context menu.
#include "s_vm_hud.h"

#include "s_vm_sensors.h"

void VmHudInstall( vm_instruction_t *rows ) { (void)rows; }
