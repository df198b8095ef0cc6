// The player's universal menu: the full-screen menu with the quick-launch
// bar, the tab strip and the open tab, rebuilt from scratch by every command
// that asks for it (UniversalMenu2, s_interactive_socket.h), and the
// inventory tab that moves items between hands, worn containers and the
// ground.
//
// The menu keeps no state of its own. A build reads the player's variables,
// the two container paths (handle_ids[ LIST_* ] of the socket), the hotbar
// and the world; every control that reacts carries command texts which the
// client sends back unchanged as the player's commands. They are ordinary
// Sigilcode lines the player could type, so they grant nothing more.
//
// Entities appear in commands as handles of the player's entity: every
// entity a build shows gets one through EntityInsertMenuEntityHandle, which
// lists it in the entity's menu_entity_handles; the next build releases the
// whole list first (VmMenuClearSentient). A handle in a command is thus
// valid until the menu it came from is rebuilt.
//
// Drag and drop: a control with a drag mask and a drag action can be dragged
// onto a control whose drop zone shares a bit with the mask; the client then
// sends drag action, ";" and drop action as one command. The zones:
//
//   4   DROP_ZONE_HAND             the two hand slots of HOLDING
//   8   DROP_ZONE_QUICK_LAUNCH     the ten quick-launch slots
//   16  DROP_ZONE_WEARING          the open level of WEARING
//   32  DROP_ZONE_WEARING_OUTER    containers of WEARING, outer path levels
//   64  DROP_ZONE_AROUND           the open level of AROUND YOU
//   128 DROP_ZONE_AROUND_OUTER     containers of AROUND YOU, outer path levels
//
// Server thread only.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_menu_definition.h"
#include "cs_mstring.h"
#include "s_chunk_3d.h"
#include "s_entity.h"

struct InteractiveSocket;

// The tabs, as "active tab" holds them (the scripts' TAB_* globals agree).
#define TAB_INVENTORY 0
#define TAB_HEALTH 1
#define TAB_DEZAV 2
#define TAB_SKILLS 3
#define UNKNOWN_TAB_TEXT "unknown tab '%d'"

// The two lists that open containers, and the ids of their scrolling areas.
#define LIST_WEARING 0
#define LIST_AROUND_YOU 1

#define DROP_ZONE_HAND 4
#define DROP_ZONE_QUICK_LAUNCH 8
#define DROP_ZONE_WEARING 16
#define DROP_ZONE_WEARING_OUTER 32
#define DROP_ZONE_AROUND 64
#define DROP_ZONE_AROUND_OUTER 128

// Drag masks: a quick-launch slot and a held entity reach every zone; a worn
// entity every zone but the open WEARING level; an entity around the player
// neither the hotbar nor the open AROUND YOU level.
#define DRAG_MASK_ANYWHERE 252
#define DRAG_MASK_WEARING 236
#define DRAG_MASK_AROUND_YOU 180

// The frame and the content's look.
#define UNIVERSAL_MENU_WIDTH 1728
#define UNIVERSAL_MENU_HEIGHT 1080
#define UNIVERSAL_MENU_CONTENT_STYLE( tab ) ( 0x40 | ( 1 << ( 8 + ( tab ) ) ) )

// The drag action of every entity the menu shows, and of the quick-launch slots.
#define MENU_ENTITY_DRAG_ACTION "name : text = \"\"; select_id( %d )"
#define QUICK_LAUNCH_DRAG_ACTION "name : text = \"\"; select_hybrid_shortcut( %d, name )"
#define QUICK_LAUNCH_DROP_ACTION "shortcut_define( %d, name ); universal menu update;"

// The tab strip's actions, top to bottom.
#define TAB_ACTION_INVENTORY "player set number( \"active tab\", TAB_INVENTORY ); universal menu"
#define TAB_ACTION_HEALTH                                                                                          \
    "player set number( \"active tab\", TAB_HEALTH ); player set text( \"preview spell\", \"\" ); player set text( " \
    "\"open spell\", \"\" ); universal menu"
#define TAB_ACTION_DEZAV                                                                                          \
    "player set number( \"active tab\", TAB_DEZAV ); player set text( \"preview spell\", \"\" ); player set text( " \
    "\"open spell\", \"\" ); universal menu"
#define TAB_ACTION_SKILLS                                                                                         \
    "player set number( \"active tab\", TAB_SKILLS ); player set text( \"open discipline\", \"\" ); player set " \
    "text( \"open skill\", \"\" ); universal menu"

// The three item-moving scripts: the dragged entity is the active selection.
// Each takes it into a free hand and, when the take refused, shows why; they
// end differently, and are sent as they stand.
#define INVENTORY_PUT_ON_SCRIPT                                                                                      \
    "hand : hand = any hand; find_free_hand( hand, 1 ); allow_errors( until check ); take( hand ); if error go to " \
    "label( finish ); put on( hand ); universal menu update; return; finish > error : text = \"\"; "                \
    "get_last_error( error ); message text( error ); message new line; show message; universal menu update"
#define INVENTORY_DROP_SCRIPT                                                                                        \
    "hand : hand = any hand; find_free_hand( hand, 1 ); allow_errors( until check ); take( hand ); if error go to " \
    "label( finish_from_inventory ); drop( hand ); universal menu update; return; finish_from_inventory > error : " \
    "text = \"\"; get_last_error( error ); message text( error ); message new line; show message; universal menu " \
    "update;"
#define INVENTORY_PUT_INTO_SCRIPT                                                                                    \
    "hand : hand = any hand; find_free_hand( hand, 1 ); allow_errors( until check ); take( hand ); if error go to " \
    "label( finish ); put into( %d, hand ); universal menu update; return; finish > error : text = \"\"; "          \
    "get_last_error( error ); message text( error ); message new line; show message; universal menu update; "

// --- Menu handles --------------------------------------------------------------------

// The player's handle on target (InsertEntityHandle: an existing one gets one
// more use), listed in the player entity's menu_entity_handles, into
// *handle. A full list (MENU_ENTITY_HANDLES_MAX) takes nothing: error (when
// given) becomes "too many menu entities", *handle -1, and the result is
// still 0. target must be a live entity. 0/1.
int32_t EntityInsertMenuEntityHandle( entity_t *player_entity, const neid_t *player, const neid_t *target,
                                      int32_t *handle, MString *error );
// The same, then the handle stored as the number variable "examined handle"
// (whose refusal, too many variables, goes to error as well; without an
// error text a refused handle or variable is simply not stored); the handle
// also into *handle when given (-1 after a refusal). 0/1.
int32_t InteractiveSocketSetExaminedHandle( InteractiveSocket *socket, const neid_t *player, const neid_t *target,
                                            MString *error, int32_t *handle = nullptr );

// --- Widgets -------------------------------------------------------------------------

// A button for an entity the menu shows, or without one (entity NULL) an
// empty drop target (AddDropZone, no text). The entity's button shows its
// icon and name, drags as MENU_ENTITY_DRAG_ACTION with the handle and, with
// an action suffix, clicks as "select_id( %d ); %s;" (no suffix: no click).
// Large: an icon-and-label row; small: a 40 x 40 image button. 0/1.
int32_t AddButtonForSelectedEntity( menu_definition_t *menu, const char *action_suffix, const MString *drop_action,
                                    bool large, const neid_t *entity, int32_t handle, int32_t drag_mask,
                                    int32_t drop_zone_id );
// The tab strip: a 34-wide vertical stack, an invisible 34 x 50 button, then
// one MenuAddTabButton per tab with the TAB_ACTION_* texts. 0/1.
int32_t TabSelector( menu_definition_t *menu );
// The quick-launch bar over the hotbar's ten slots. 0/1.
int32_t QuickLaunch( menu_definition_t *menu, const InteractiveSocket *socket );

// --- The inventory tab ---------------------------------------------------------------

// HOLDING, WEARING and AROUND YOU of the player (never of the examined
// entity). world_context is the calling host's simulation context, for what
// the player sees. Problems go to error. 0/1.
int32_t TabInventory( InteractiveSocket *socket, void *world_context, const neid_t *player, menu_definition_t *menu,
                      MString *error );
// The socket's path of list L checked against the world: the containers
// still where they were opened stay, the first one out of place and all
// after it are cut (their handles released), and so is everything from the
// first handle that no longer names an entity. list (vm_tmp_entity_t)
// becomes what stays, outermost first. 0/1.
int32_t ListUpdatedPath( InteractiveSocket *socket, void *world_context, const neid_t *player, int32_t list_id,
                         MArray *list, MString *error );
// The manifest id of the list's icon.
int32_t ListGetIconResourceId( int32_t list_id );
// target becomes INVENTORY_PUT_INTO_SCRIPT with the container's handle. 0/1.
int32_t ListFormatPutIntoAction( MString *target, int32_t container_handle );
