// In-game spell editing: spells, parameters, lines, calls, labels and variables changed from the editor's menus.
#include "s_vm_spell_edit.h"

#include "s_vm_sensors.h"

void VmSpellEditInstall( vm_instruction_t *rows ) { (void)rows; }
