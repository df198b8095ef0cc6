// The server command host: a player's one-line server command ("$pause"),
// compiled as a one-shot script into the server's command parser and run at
// once, outside any entity, on a thread from the host's pool.
//
// Execution environment of a command (vmh_specific_context, in field order):
//
//   handlers           the server table: the 90 base rows, then the 7 commands
//   parser_object      none: commands have no object code space
//   parser_common      the server's command parser
//   VmDetachOneThread  DetachOneThreadServer
//   VmRelaunchThread   none          VmClearEvent  none
//   thread_context     the command's thread
//   object_pointer     none
//   VmShowMessage      the console of the player who sent the command (nothing
//                      without one); message_data is that socket or NULL
//   VmLogMessage       VmLogMessageServer, to the server log
//   VmSecondsToTicks   0 for every number of seconds: a command cannot wait
//   world_context      none
//   menu_tree          the own menu of the connection that sent the command;
//                      none without a connection
//   random_state       the host's own xorshift128 state for commands
//   VmMenuClear        does nothing
//   VmMenuSend         InteractiveSocketSendMenuAndEmpty: to that player
//   VmPropertyGetPointer  no property exists: every name gives type -1
//
// A command runs within the one call of ServerSingleCommand. One still
// waiting when its run is over ("wait ticks( 5 )") is aborted there: its
// one-shot script leaves the parser, its context goes back to the pool and
// the player reads "Server commands can not wait.\n". The list of command
// threads is empty after every command.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_ms_vm_base.h"
#include "cs_mstring.h"

struct InteractiveSocket;

// The message types the commands send to the client.
#define SERVER_MESSAGE_STOP 11
#define SERVER_MESSAGE_PAUSE 12
#define SERVER_MESSAGE_START 13

#define SERVER_COMMANDS_CAN_NOT_WAIT_TEXT "Server commands can not wait.\n"

// Compiles the text (without its "$") into the command parser and runs it.
// A compile error goes, with ".\n", to the socket's console (socket may be
// NULL) and starts no thread. Command errors are script errors shown on the
// console. Non-zero only when the program failed (memory, a failed save or a
// failed replay file operation). 0/1.
int32_t ServerSingleCommand( InteractiveSocket *socket, const MString *text );

// The VmDetachOneThread of command threads: the thread leaves the host's list
// (one not there is a fatal assertion). Its context returns to the pool only
// when ServerSingleCommand's run is over, since the machine still reads the
// ended thread. Always 0.
int32_t DetachOneThreadServer( vm_thread_context_base_t *thread, void *object_pointer );
// "[% 6lld] " with the world's tick, then the formatted text, to the log.
// 0, or 1 when the write failed.
int32_t VmLogMessageServer( FILE *file, const char *format, ... ) __attribute__( ( format( printf, 2, 3 ) ) );

// The server handler table: the base rows, then vmPause .. vmWakeUpForce. 0/1.
int32_t ServerHandlerTableCreate( vm_handler_table_t *table );

// The first socket in IS_STATE_PLAYING, else NULL.
InteractiveSocket *ServerFirstPlayingSocket( void );

// With a playing socket: SERVER_MESSAGE_START queued for it (ServerQueueSend)
// and the world running. Without one nothing is sent and the world keeps its
// state: a client that is still joining is started by its ready message. 0/1.
int32_t ServerStartOrResume( void );

// SERVER_MESSAGE_PAUSE queued (ServerQueueSend) and the world suspended. 0/1.
int32_t ServerAndClientPause( void );

// What "$pause", "$replay_step" and "$wake_up_force" answer when nobody plays.
#define SERVER_NO_ACTIVE_PLAYER "there is no active player"

// The seven commands, opcodes 90 .. 96.
int32_t vmPause( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmGameSave( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmReplayRecord( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmReplaySave( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmReplayLoad( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmReplayStep( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmWakeUpForce( vm_thread_context_base_t *context, vmh_specific_context *env );

// Writes the replay file of a playing socket (nothing for another) and posts
// it as an analytics event; a problem with the file or the post is written
// into error. 0/1.
int32_t InteractiveSocketSaveReplaySequence( InteractiveSocket *socket, MString *error );
// InteractiveSocketSaveReplaySequence for the four sockets in order; it stops
// at the first failure (returned) or the first problem (left in error). 0/1.
int32_t InteractiveSocketsSaveReplaySequences( InteractiveSocket *sockets, MString *error );
