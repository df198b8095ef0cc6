// The script threads of entities as a whole: starting one (a typed command,
// an event's handler, a main procedure), aborting those that run an old
// version of a script, appending script text to an entity's own parser, and
// the once-per-step hold of a player on the player's entity (motion input,
// replays and the queue of typed commands).
//
// Server thread only, except that a creature made by world generation may
// start its main procedure on the saver (never at once).
#pragma once

#include <cstdint>

#include "cs_move_flags.h"
#include "cs_mstring.h"
#include "cs_ms_parser.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_vm_thread_context_sentient.h"

struct InteractiveSocket;
struct simulation_thread_t;

// Threads one entity may run at once.
#define ENTITY_THREADS_MAX 10
#define ENTITY_BRAIN_TOO_BUSY "Brain is too busy.\n"
#define ENTITY_ASLEEP "You can not do things while sleeping.\n"
#define ENTITY_SCRIPT_UPDATED "Script is updated, execution of its old version is aborted.\n"
#define REPLAY_FINISHED "Replay finished.\n"
// What a player who types while a replay drives the body reads.
#define REPLAY_COMMANDS_IGNORED "Commands are ignored while a replay runs.\n"
// The one-shot name an appended multi-line text is compiled under.
#define ENTITY_UPDATE_SCRIPT_NAME "__update"

// What an entity's own parser may hold: scripts and code words. A compile
// that would go past either is undone with this text.
#define ENTITY_PARSER_SCRIPTS_MAX 256
#define ENTITY_PARSER_CODE_WORDS_MAX 65536
#define ENTITY_PARSER_FULL "the entity can not hold more spells"

// Starts the script at address (object-space bit for the entity's own code)
// on a new thread of a sentient entity, which owns the handle
// event_param_entity_handle (-1: none) from now on. action_on_return is
// ACTION_ON_RETURN_CLEAR_EVENT (an event's handler), _REMOVE_SCRIPT (a typed
// command's one-shot script) or _RELAUNCH (a main procedure). run_now runs
// it at once, in the simulation step simulation_thread (which it needs);
// otherwise at the entity's next step.
// Refusals are results, with their text in error_message (when given):
// ENTITY_ASLEEP for an unconscious entity, ENTITY_BRAIN_TOO_BUSY with
// ENTITY_THREADS_MAX threads; a refused typed command's one-shot script
// leaves the parser, and a refused start releases the handle it was given.
// 0, or 1 when the program failed.
int32_t EntityStartThread( const neid_t *neid, int32_t address, int32_t action_on_return,
                           int32_t event_param_entity_handle, int32_t run_now, MString *error_message,
                           simulation_thread_t *simulation_thread );
// Aborts, in order, every thread of the entity whose call stack holds the
// script address (the exact word, space bit included): it ends as its action
// says (a main procedure starts again at its entry). A player is told
// ENTITY_SCRIPT_UPDATED per abort. 0/1.
int32_t EntityAbortThreadsUnderIp( const neid_t *neid, int32_t script_address );
// Aborts every thread of the entity, the last first, without relaunch; each
// ends, releases what it holds and goes back to the pool. 0/1.
int32_t EntityAbortAllThreads( const neid_t *neid );

// Compiles a script file into the entity's own parser behind the sentient
// library. Compile errors (and ENTITY_PARSER_FULL) go to error_message and
// leave the parser as it was. 0/1.
int32_t EntityModifyAppendScript( const neid_t *neid, const MString *path, MString *error_message );
// The same for a text, compiled as ENTITY_UPDATE_SCRIPT_NAME; a text that
// fails to link changes nothing. 0/1.
int32_t EntityModifyAppendScriptMultiline( const neid_t *neid, const MString *text, MString *error_message );
// The scripts an entity's parser defines (global script definitions).
int32_t EntityParserScriptCount( const parser_t *parser );
// Whether the parser keeps within ENTITY_PARSER_SCRIPTS_MAX and
// ENTITY_PARSER_CODE_WORDS_MAX.
bool EntityParserWithinLimits( const parser_t *parser );

// Once per simulation step of a player's entity, before its scripts: the
// replay's motion record (replaying) or the recording of the live one, the
// record applied to the entity's commands while motion input is on (the
// head tilt adds up until walking takes it; the turn replaces the last one),
// the record's two deltas emptied, the queued commands recorded or replayed
// and each started as a typed command (InteractiveSocketSingleCommand), the
// queue emptied, and a replay that ran out of records ended with
// REPLAY_FINISHED on the console. 0/1.
int32_t AIInteractive( InteractiveSocket *socket, const neid_t *neid );
// Steps 5 to 7 of AIInteractive alone: the queue recorded (or, replaying,
// what the player typed dropped with REPLAY_COMMANDS_IGNORED on the console
// and the replay's commands due now moved into it), each queued command
// started, the queue emptied. 0/1.
int32_t AIInteractiveTakeCommands( InteractiveSocket *socket, const neid_t *neid );
