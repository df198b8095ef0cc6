// A player's hands: the hand triggers that the client sends with every
// frame's motion input, turned into actions on what the player looks at;
// the hotbar's shortcuts, which put a spell or an item of the inventory into
// the main hand; and the small inventory moves that selecting needs (taking
// an item into a hand, packing what a hand holds), with the server menu's
// closing, which falling asleep needs.
//
// Hands are numbered 1 (left) and 2 (right); the main hand is the right one
// for an entity with ENTITY_FLAG_RIGHT_HANDED, else the left one. Hand h's
// busy counter is hand_busy_ticks[ h - 1 ] and its prepared spell the
// socket's hand_spell[ h - 1 ].
//
// doAction keeps the timing (a busy hand does nothing, a primary or tertiary
// action makes the hand busy for 33 ticks), chooses the hand's action from
// the players' action table and performs or describes it.
//
// Server thread only. Refusals are texts for the player or the script, not
// failures; failures return 1 with the function's frame on the error trace.
#pragma once

#include <cstdint>

#include "cs_menu_definition.h"
#include "cs_mstring.h"
#include "cs_uuid.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_sim_sleep.h"
#include "s_sim_thread.h"
#include "s_vm_sentient.h"
#include "s_vm_thread_context_sentient.h"

struct InteractiveSocket;
struct EyelineResult;

// Hand trigger bits of the motion input.
#define HAND_TRIGGER_PRIMARY 0x1000    // trigger 0: the main hand's action
#define HAND_TRIGGER_SECONDARY 0x2000  // trigger 1: the main hand's other actions
#define HAND_TRIGGER_TERTIARY 0x4000   // trigger 2: the other hand's action
#define HAND_TRIGGERS ( HAND_TRIGGER_PRIMARY | HAND_TRIGGER_SECONDARY | HAND_TRIGGER_TERTIARY )
#define ACTION_TRIGGER_PRIMARY 0
#define ACTION_TRIGGER_SECONDARY 1
#define ACTION_TRIGGER_TERTIARY 2

#define HAND_LEFT 1
#define HAND_RIGHT 2
// A hand that has acted rests this many ticks.
#define HAND_BUSY_TICKS 33

// Capability bits of the inventory moves.
#define CAP_CHILD_CONTAIN ( 1u << 0 )
#define CAP_CHILD_HOLD ( 1u << 1 )
#define CAP_CHILD_WEAR ( 1u << 2 )
#define CAP_PARENT_CONTAIN ( 1u << 3 )
#define CAP_PARENT_HOLD ( 1u << 4 )
#define CAP_PARENT_WEAR ( 1u << 5 )

#define HANDS_ASLEEP_TEXT SLEEP_ASLEEP_ACTION_TEXT
#define HANDS_ITEM_NOT_FOUND_TEXT "Could not find this entity in inventory"
#define HANDS_FREE_FIRST_FORMAT ".\nYou should free your %s hand first"
#define HANDS_BAD_SLOT_TEXT "The shortcut slot must be between 0 and 9"
// The secondary trigger's description.
#define HANDS_MORE_ACTIONS_TEXT "more actions"

// HAND_RIGHT for a right-handed entity, else HAND_LEFT.
int32_t EntityGetMainHand( const entity_t *entity );
// The entity held in the hand (its first hold link keyed by the hand), or a
// reference with a null chunk.
neid_t EntityGetHeldInHand( const entity_t *entity, int32_t hand );

// The hand triggers of the player's entity (neid) for this step: asleep, a
// console line; falling asleep, the attempt abandoned and the triggered
// hands made busy; else each triggered action in the order 0, 1, 2, its
// description on the console with a capital and ".\n". 0/1.
int32_t InteractiveSocketUserAction( InteractiveSocket *socket, const neid_t *neid, simulation_thread_t *context );

// Selects hotbar slot 0 .. 9 (cycle false), or steps the selection by +1 or
// -1 with wrapping (cycle true; from none, +1 gives 0 and -1 gives 9). The
// main hand is freed first, then given the slot's spell or item; selecting
// the selected slot again deselects it. Refusals go to the thread's error
// text and leave the selection: a slot outside 0 .. 9, a hand that cannot
// be freed, an item no longer in the inventory, a take refused. 0/1.
int32_t InteractiveSocketShortcutSelect( simulation_thread_t *context, vm_thread_context_sentient_t *thread,
                                         InteractiveSocket *socket, int32_t slot, bool cycle );

// The search of an item by its uuid through an inventory is
// EntityFindByUuidInInventory (s_vm_sentient.h).
// The item into the acting entity's free hand (what the hand held is packed
// first): the item leaves every other binding (container, wearer, other
// hand, anchor, fire) and lets go of what it held; the hand's prepared spell
// is cleared; "You take a book out of the backpack.\n" (or "... off the
// human.") on the console. Refusals in error_message. 0/1.
int32_t TakeDirect( InteractiveSocket *socket, simulation_thread_t *context, MString *error_message,
                    const neid_t *actor, const neid_t *item, int32_t hand );
// Packs what the hand holds into the first backpack the acting entity wears;
// a free hand stays free, nothing written. Refusals in error_message. 0/1.
int32_t FreeHand( simulation_thread_t *context, MString *error_message, InteractiveSocket *socket,
                  const neid_t *actor, int32_t hand );

// The action of trigger 0 .. 2 (0 and 1 the main hand, 2 the other hand) on
// target (may be NULL). Exactly one mode: perform (error_message given, no
// description) or describe (description and icon given). Performing with a
// busy hand does nothing; the primary and tertiary triggers make the hand
// busy for HAND_BUSY_TICKS. The text is the name of what the hand does: its
// prepared spell, "more actions" for trigger 1 (after the held entity's name
// and ": "), else the chosen action's; "..." follows while the hand is busy
// (describe mode). Describing a dig or a place also marks the block it would
// change (InteractiveSocketSetHighlightedPrimitiveIfFirst), and a held entity
// is drawn in the hand (InteractiveSocketAppendHeldPreview) unless the
// action's handler showed its own preview; preview_flag ends at 1 once one
// handler of the pass did. 0/1.
int32_t doAction( MString *error_message, simulation_thread_t *context, const neid_t *player,
                  const EyelineResult *target, int32_t trigger, MString *description, int32_t *icon,
                  InteractiveSocket *socket, uint8_t *preview_flag );

// The highlight kinds of the block a dig or a place would change.
#define HIGHLIGHT_NONE 0
#define HIGHLIGHT_IN_REACH 1
#define HIGHLIGHT_OUT_OF_REACH 2
// Kind 0 of the client-only entities: the entity held in a hand.
#define VIRTUAL_ENTITY_HELD 0
// Marks the block the eyeline hit (its face, its chunk and the kind) when
// there is one, the kind is not HIGHLIGHT_NONE and nothing is marked yet in
// this pass. 0/1.
int32_t InteractiveSocketSetHighlightedPrimitiveIfFirst( InteractiveSocket *socket, const EyelineResult *target,
                                                         int32_t kind );
// The held entity drawn in the player's hand for this pass: a client-only
// entity of kind 0 at the eye offset plus (-0.55 left / 0.55 right,
// -0.3 c - b s, b c - 0.3 s), t the head tilt, s = sin t, c = cos t,
// b = -0.8 - the held model's upright min z, turned by the orientation and
// added to the player's position; turned by the orientation, the tilt and
// the hand's holding point. A model without a holding point for the hand
// shows nothing (logged). 0/1.
int32_t InteractiveSocketAppendHeldPreview( InteractiveSocket *socket, const neid_t *player, const neid_t *held,
                                            int32_t hand );

// Empties the socket's server menu, marks it closed, clears the menu the
// player entity's scripts are building and sends the empty menu. 0/1.
int32_t InteractiveSocketCloseMenu( InteractiveSocket *socket );
// The one road of every server menu to the player: message 4
// (SERVER_MESSAGE_SERVER_MENU: int32 4, then the serialized menu definition)
// is made in the socket's menu sensor and handed to the send queue, where it
// replaces a menu of the socket that still waits; it notes whether a menu is
// open, and a menu with nodes cancels the player entity's attempt to fall
// asleep (one without nodes closes the menu and leaves the attempt alone).
// A menu too large for one transmission is not sent: the server log says "a
// menu of %d bytes is too large to send" and error (when given) takes
// SERVER_MENU_TOO_LARGE_TEXT; that is still 0. The socket must be connected.
// 0/1.
int32_t InteractiveSocketSendMenu2( InteractiveSocket *socket, const menu_definition_t *menu, MString *error );
#define SERVER_MENU_TOO_LARGE_TEXT "the menu is too large"
#define SERVER_MESSAGE_SERVER_MENU 4

