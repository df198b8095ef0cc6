// The player's interface instructions: paths, player variables, menus, descriptions, hotbar, speed, hands, main actions and the context menu.
//
// Most of them need the player's connection (the environment's message_data)
// and refuse "must be called from an interactive entity" without one; the
// description instructions and "action" / "action on selection" also serve
// any scripted entity. The instructions that answer key presses switch their
// thread to quiet mode, so that a refusal reads as a plain sentence.
//
// What a script may grow here is bounded: a path holds at most 100 handles,
// a connection at most 256 player variables, and a stored text at most
// 65,536 bytes (s_interactive_socket.h).
//
// Server thread only.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_ms_symbol.h"
#include "cs_ms_vm_base.h"
#include "cs_mstring.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_vm_thread_context_sentient.h"

struct InteractiveSocket;
struct EyelineResult;
struct simulation_thread_t;

// EntitySpellDescribe's kinds.
#define SPELL_DESCRIBE_NAME 0
#define SPELL_DESCRIBE_BRIEF 1

// "set_main_action" refuses the put down action: the hand trigger would
// start a placement that its own trigger can never finish.
#define HUD_PUT_DOWN_NOT_MAIN "put down can not be a main action"

// Installs this module's handlers into the sentient rows (SentientRowSet,
// s_vm_sensors.h).
void VmHudInstall( vm_instruction_t *rows );

// list (vm_tmp_entity_t) becomes the targets of the handles, in order, up to
// the first handle that no longer resolves among the entity's. 0/1.
int32_t ListNeids( MArray *list, const neid_t *entity, const MArray *handles );

// --- Spells of an entity ---------------------------------------------------------------

// Appends the name of every script definition of the entity's own scripts
// (use_written_spells false) or written spells, in symbol-table order, except
// the running command's "_interactive". The array is not emptied. 0/1.
int32_t ParserListFunctions( const entity_t *entity, MArray *names, bool use_written_spells );
// True when the chosen set defines the script; *spell (may be NULL) the definition.
bool EntitySpellFind( const entity_t *entity, const MString *name, bool use_written_spells, const symbol_t **spell );
// SPELL_DESCRIBE_NAME: target becomes the name. SPELL_DESCRIBE_BRIEF: the
// script's description from the chosen set, or for the own set from the
// common scripts when the entity does not define it. The caller makes sure
// one of them does (fatal otherwise). 0/1.
int32_t EntitySpellDescribe( MString *target, bool use_written_spells, int32_t mode, const entity_t *entity,
                             const MString *name );
// The chosen set's icon of the script, or the default spell icon when it has
// none or the set does not define it (*found false). 0/1 (always 0).
int32_t EntitySpellGetTextureResourceId( const entity_t *entity, const MString *name, int32_t *texture_id,
                                         bool *found, bool use_written_spells );
// names becomes the entity's spells of the chosen set, unless error already
// holds a text (then it is only emptied). 0/1.
int32_t InteractionListSpells( const entity_t *entity, MArray *names, bool use_written_spells, const MString *error );
// Nothing when error holds a text; an empty name gives the default icon;
// otherwise EntitySpellGetTextureResourceId, and for an unknown name with an
// error text given "spell '%s' not found" there. 0/1.
int32_t InteractionSpellGetTextureResourceId( const MString *name, int32_t *texture_id, bool use_written_spells,
                                              MString *error, const entity_t *entity );

// --- Hands -------------------------------------------------------------------------------

// The common body of "action" and "action on selection": the action on what
// hand holds, or on every entity of the thread's selection. Refusals go to the
// thread's error text. 0/1.
int32_t vmAction2( InteractiveSocket *socket, vm_thread_context_sentient_t *thread, const neid_t *actor,
                   simulation_thread_t *context, int32_t hand, int32_t action, bool on_selection );
// The "more actions" menu of the player's main hand, built in the connection's
// own menu and sent. A menu already under construction there is left alone
// (nothing is sent). 0/1.
int32_t InteractiveSocketBuildAndSendContextMenu( InteractiveSocket *socket, const neid_t *player,
                                                  simulation_thread_t *context, const EyelineResult *eyeline );
