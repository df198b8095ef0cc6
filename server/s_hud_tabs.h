// The universal menu's tabs that describe the examined entity: health,
// dezav and skills (the inventory tab is in s_universal_menu.h). Each adds
// its content inside the menu's open content stack; problems for the player
// go to error, and the build then stops without sending.
//
// Server thread only.
#pragma once

#include <cstdint>

#include "cs_menu_definition.h"
#include "cs_mstring.h"
#include "s_entity.h"

struct InteractiveSocket;

// The content area every tab fills, inside the content stack's paddings.
#define TAB_CONTENT_WIDTH 1560
#define TAB_CONTENT_HEIGHT 820

// The examined entity's condition sheet. 0/1.
int32_t TabHealth( InteractiveSocket *socket, entity_t *player, entity_t *examined, int32_t examined_handle,
                   menu_definition_t *menu, MString *error );
// The examined entity's spells and the door to the spell editor. 0/1.
int32_t TabDezav( InteractiveSocket *socket, entity_t *player, entity_t *examined, int32_t examined_handle,
                  menu_definition_t *menu, MString *error );
// The skill families and the examined entity's levels. 0/1.
int32_t TabSkills( InteractiveSocket *socket, entity_t *examined, menu_definition_t *menu, MString *error );

// The attribute's category as an icon-and-label row. With not_zero given it
// receives whether the value is not 0, and a 0 then adds nothing (only the
// afflictions worth naming show). 0/1.
int32_t MenuDefinitionAddHealthLine( menu_definition_t *menu, const entity_t *entity, int32_t attribute,
                                     bool *not_zero );
// "name: N%" of a value 0 .. 32768, as the player perceives it. 0/1.
int32_t MenuDefinitionAddStatLine( menu_definition_t *menu, const char *name, int32_t value );
// "AFFLICTIONS": the wounds and the poison that are not 0, else "No
// afflictions". 0/1.
int32_t MenuAfflictions( menu_definition_t *menu, const entity_t *entity );

// The examined entity's own spells ("KNOWN SPELLS" for the player itself,
// else "ENCHANTMENTS") and the row that adds one, or for an entity that holds
// no spells the row that enchants it. A spell the store lacks ends the pane
// with the reason in error. 0/1.
int32_t SpellOverviewLeftPane( InteractiveSocket *socket, entity_t *player, entity_t *examined,
                               int32_t examined_handle, menu_definition_t *menu, MString *error );
// "WRITTEN SPELLS": the spells written on the examined entity; one whose
// script is missing ends the pane with the reason in error. 0/1.
int32_t SpellOverviewLeftPaneWrittenSpells( InteractiveSocket *socket, entity_t *player, entity_t *examined,
                                            int32_t examined_handle, menu_definition_t *menu, MString *error );
// "SPELL DETAILS" of the previewed spell, or the hint to pick one. 0/1.
int32_t SpellOverviewRightPane( InteractiveSocket *socket, entity_t *player, entity_t *examined,
                                int32_t examined_handle, menu_definition_t *menu, bool written, MString *error );
